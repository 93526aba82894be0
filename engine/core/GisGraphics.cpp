#include "engine/core/GisGraphics.h"

#include "engine/core/GisPaths.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

constexpr int kImageAllocationLimitMB = 1024;

bool isRegularFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

QByteArray readAll(TStream& stream) {
  QByteArray data;
  char buf[65536];
  for (;;) {
    int64_t n = stream.Read(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, qsizetype(n));
  }
  return data;
}

QImage decode(QIODevice* dev) {
  QImageReader reader(dev);
  reader.setAllocationLimit(kImageAllocationLimitMB);
  reader.setAutoTransform(false);
  return reader.read();
}

std::string lowerExt(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t sep = path.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && sep > dot)) return "";
  std::string e = path.substr(dot + 1);
  for (auto& c : e)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return e;
}

}  // namespace

// ------------------------------------------------------------ bitmap

void TGIS_Bitmap::LoadFromFile(const std::string& path) {
  std::string abs = GetPathAbsolute("", path);
  if (!isRegularFile(abs)) throw EFOpenError("Cannot open file \"" + abs + "\"");
  QFile f(QString::fromStdString(abs));
  if (!f.open(QIODevice::ReadOnly)) throw EFOpenError("Cannot open file \"" + abs + "\"");
  QImage img = decode(&f);
  if (img.isNull()) GisRaiseBadFormat(abs);
  image_ = std::move(img);
  path_ = abs;
}

void TGIS_Bitmap::LoadFromStream(TStream& stream) {
  QByteArray data = readAll(stream);
  QBuffer buf(&data);
  buf.open(QIODevice::ReadOnly);
  QImage img = decode(&buf);
  if (img.isNull()) GisRaiseBadFormat("");
  image_ = std::move(img);
  path_.clear();
}

void TGIS_Bitmap::LoadFromClipboardFormat() {
  QImage img;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    img = app->clipboard()->image();
  image_ = std::move(img);
  path_.clear();
}

void TGIS_Bitmap::LoadFromResourceName(const std::string& name) {
  QImage img(QString::fromStdString(":/" + name));
  if (img.isNull()) GisRaiseBadFormat(name);
  image_ = std::move(img);
  path_.clear();
}

void TGIS_Bitmap::LoadFromResourceID(int32_t id) { LoadFromResourceName(std::to_string(id)); }

void TGIS_Bitmap::SaveToFile(const std::string& path) const {
  std::string ext = lowerExt(path);
  QByteArray fmt = ext.empty() ? QByteArray("BMP") : QByteArray::fromStdString(ext).toUpper();
  if (!image_.save(QString::fromStdString(path), fmt.constData()))
    throw EFCreateError("Cannot write file \"" + path + "\"");
}

void TGIS_Bitmap::Assign(const TGIS_Bitmap& source) {
  if (&source == this) return;
  image_ = source.image_;
  path_ = source.path_;
}

// ------------------------------------------------------------ metafile

TGIS_Metafile::TGIS_Metafile() = default;

TGIS_Metafile::~TGIS_Metafile() { PostCanvas(); }

QPainter* TGIS_Metafile::getCanvas() {
  if (!canvas_) {
    picture_ = QPicture();
    picture_.setBoundingRect(QRect(0, 0, width_, height_));
    canvas_ = std::make_unique<QPainter>(&picture_);
    canvas_->setRenderHint(QPainter::SmoothPixmapTransform, true);
  }
  return canvas_.get();
}

void TGIS_Metafile::PostCanvas() {
  if (canvas_) {
    canvas_->end();
    canvas_.reset();
  }
}

void TGIS_Metafile::SetWidth(int32_t width) {
  PostCanvas();
  width_ = std::max(0, width);
}

void TGIS_Metafile::SetHeight(int32_t height) {
  PostCanvas();
  height_ = std::max(0, height);
}

void TGIS_Metafile::LoadFromFile(const std::string& path) {
  std::string abs = GetPathAbsolute("", path);
  std::string ext = lowerExt(abs);
  // Windows metafiles have no reader here.
  if (ext == "wmf" || ext == "emf") GisRaiseBadFormat(abs);
  if (!isRegularFile(abs)) throw EFOpenError("Cannot open file \"" + abs + "\"");
  PostCanvas();
  QPicture pic;
  if (!pic.load(QString::fromStdString(abs))) GisRaiseBadFormat(abs);
  picture_ = pic;
  width_ = pic.boundingRect().width();
  height_ = pic.boundingRect().height();
  path_ = abs;
}

void TGIS_Metafile::LoadFromStream(TStream& stream) {
  QByteArray data = readAll(stream);
  QBuffer buf(&data);
  buf.open(QIODevice::ReadOnly);
  PostCanvas();
  QPicture pic;
  if (!pic.load(&buf)) GisRaiseBadFormat("");
  picture_ = pic;
  width_ = pic.boundingRect().width();
  height_ = pic.boundingRect().height();
  path_.clear();
}

void TGIS_Metafile::SaveToFile(const std::string& path) {
  PostCanvas();
  if (!picture_.save(QString::fromStdString(path)))
    throw EFCreateError("Cannot write file \"" + path + "\"");
}

void TGIS_Metafile::SaveToStream(TStream& stream) {
  PostCanvas();
  QByteArray data;
  QBuffer buf(&data);
  buf.open(QIODevice::WriteOnly);
  picture_.save(&buf);
  stream.WriteBuffer(data.constData(), data.size());
}

void TGIS_Metafile::Assign(TGIS_Metafile& source) {
  if (&source == this) return;
  source.PostCanvas();
  PostCanvas();
  picture_ = source.picture_;
  width_ = source.width_;
  height_ = source.height_;
  path_ = source.path_;
}

// ------------------------------------------------------------ outside stream

int64_t TGIS_OleStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  uint32_t done = 0;
  uint32_t n = uint32_t(std::min<int64_t>(count, INT32_MAX));
  int32_t hr = stream_->Read(buffer, n, &done);
  if (hr < 0) throw EOleError("Stream read failed", hr);
  return done;
}

int64_t TGIS_OleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  uint32_t done = 0;
  uint32_t n = uint32_t(std::min<int64_t>(count, INT32_MAX));
  int32_t hr = stream_->Write(buffer, n, &done);
  if (hr < 0) throw EOleError("Stream write failed", hr);
  return done;
}

int64_t TGIS_OleStream::Seek(int64_t offset, TSeekOrigin origin) {
  uint64_t pos = 0;
  int32_t hr = stream_->Seek(offset, int32_t(origin), &pos);
  if (hr < 0) throw EOleError("Stream seek failed", hr);
  return int64_t(pos);
}

// ------------------------------------------------------------ text layout

namespace {

// Decodes one UTF-8 code point at i (a bad byte stands for itself).
char32_t nextCodePoint(const std::string& s, size_t& i) {
  unsigned char c = uint8_t(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (len == 1 || i + size_t(len) > s.size()) {
    ++i;
    return c;
  }
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char d = uint8_t(s[i + size_t(k)]);
    if ((d & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += size_t(len);
  return cp;
}

bool isBlank(char32_t c) { return c == ' ' || c == '\t'; }
bool isBreak(char32_t c) { return c == '\r' || c == '\n'; }

class QtMeasure : public TGIS_TextMeasure {
public:
  explicit QtMeasure(const QFont& f) : fm_(f) {}
  double CharWidth(char32_t c) const override {
    return fm_.horizontalAdvance(QString::fromUcs4(&c, 1));
  }
  int32_t LineHeight() const override { return int32_t(std::ceil(fm_.height())); }

private:
  QFontMetricsF fm_;
};

}  // namespace

std::vector<TGIS_TextLine> GisLayoutText(const std::string& text, const TGIS_TextMeasure& measure,
                                         int32_t width, int32_t alignment) {
  struct Cp {
    size_t pos;
    char32_t c;
  };
  std::vector<Cp> cps;
  cps.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    cps.push_back({at, nextCodePoint(text, i)});
  }
  const size_t n = cps.size();
  auto bytePos = [&](size_t k) { return k < n ? cps[k].pos : text.size(); };
  const bool unlimited = width < 0 || alignment == 4;
  const int32_t lineHeight = measure.LineHeight();

  std::vector<TGIS_TextLine> lines;
  size_t k = 0;
  while (k < n) {
    size_t start = k, i = k;
    size_t lastBreak = SIZE_MAX;
    double w = 0, wAtBreak = 0;
    enum { End, LineBreak, Overflow } why = End;
    for (; i < n; ++i) {
      char32_t c = cps[i].c;
      if (isBreak(c)) {
        why = LineBreak;
        break;
      }
      if (isBlank(c) && i > 0) {
        lastBreak = i;
        wAtBreak = w;
      }
      double nw = w + measure.CharWidth(c);
      if (!unlimited && nw > width) {
        why = Overflow;
        break;
      }
      w = nw;
    }
    size_t stop = i, next = i;
    double lw = w;
    auto skipAfter = [&](size_t at) {
      // The breaking character, the blanks and tabs after it, then one line
      // break (CR LF counts as one). After a line break no second break is
      // taken, so empty lines stay.
      size_t j = at;
      if (j < n && isBreak(cps[j].c)) {
        bool cr = cps[j].c == '\r';
        ++j;
        if (cr && j < n && cps[j].c == '\n') ++j;
        while (j < n && isBlank(cps[j].c)) ++j;
        return j;
      }
      ++j;
      while (j < n && isBlank(cps[j].c)) ++j;
      if (j < n && isBreak(cps[j].c)) {
        bool cr = cps[j].c == '\r';
        ++j;
        if (cr && j < n && cps[j].c == '\n') ++j;
      }
      return j;
    };
    if (why == LineBreak) {
      next = skipAfter(i);
    } else if (why == Overflow) {
      if (lastBreak != SIZE_MAX && lastBreak > start) {
        stop = lastBreak;
        lw = wAtBreak;
        next = skipAfter(lastBreak);
      } else if (i == start) {
        // A character wider than the box stands alone on its line.
        stop = next = i + 1;
        lw = measure.CharWidth(cps[i].c);
      }
    }
    TGIS_TextLine line;
    line.Start = bytePos(start);
    line.Length = bytePos(stop) - line.Start;
    line.Width = int32_t(std::lround(lw));
    line.Y = int32_t(lines.size()) * lineHeight;
    if (!unlimited) {
      if (alignment == 2)
        line.X = (width - line.Width) / 2;
      else if (alignment == 3)
        line.X = width - line.Width;
    }
    lines.push_back(line);
    if (alignment == 0) break;
    k = next;
  }
  return lines;
}

void DrawText(TGIS_TextCanvas& canvas, const std::string& text, TRect& rect, int32_t alignment,
              double angle, double angle2, bool outline, bool draw) {
  QFont font = canvas.Font;
  font.setStyleStrategy(QFont::NoAntialias);
  font.setKerning(false);
  QtMeasure qtMeasure(font);
  const TGIS_TextMeasure& m = canvas.Measure ? *canvas.Measure : qtMeasure;

  int32_t boxWidth = rect.Right - rect.Left;
  int32_t avail = (alignment == 4 || (alignment == 0 && !draw)) ? -1 : std::max(0, boxWidth);
  std::vector<TGIS_TextLine> lines = GisLayoutText(text, m, avail, alignment);

  if (!draw) {
    int32_t widest = 0;
    for (auto& l : lines) widest = std::max(widest, l.Width);
    rect.Right = rect.Left + widest;
    rect.Bottom = rect.Top + int32_t(lines.size()) * m.LineHeight();
    return;
  }
  QPainter* p = canvas.Painter;
  if (!p) return;
  p->save();
  p->setBackgroundMode(Qt::TransparentMode);
  p->setRenderHint(QPainter::Antialiasing, false);
  p->setRenderHint(QPainter::TextAntialiasing, false);
  p->setFont(font);
  QFontMetricsF fm(font);
  // The second angle turns the line; the first turns each character, so
  // characters are drawn one by one when the two differ.
  const double lineDegrees = angle2 * 180.0 / M_PI;
  const double charDegrees = (angle - angle2) * 180.0 / M_PI;
  const bool perChar = std::fabs(charDegrees) > 1e-6;
  const int32_t w = std::max(1, canvas.PixelsPerInch / 96);
  const QPointF base(0, fm.ascent());

  auto pieces = [&](const QString& s, const std::function<void(QPointF, const QString&)>& fn) {
    if (!perChar) {
      fn(base, s);
      return;
    }
    double adv = 0;
    for (char32_t c : s.toUcs4()) {
      QString one = QString::fromUcs4(&c, 1);
      p->save();
      p->translate(adv, 0);
      p->rotate(charDegrees);
      fn(base, one);
      p->restore();
      adv += fm.horizontalAdvance(one);
    }
  };

  for (auto& l : lines) {
    int32_t x = rect.Left + l.X;
    int32_t y = rect.Top + l.Y;
    if (alignment != 4 && y + m.LineHeight() > rect.Bottom) break;
    QString s = QString::fromUtf8(text.data() + l.Start, qsizetype(l.Length));
    p->save();
    p->translate(x, y);
    p->rotate(lineDegrees);
    if (outline) {
      if (!canvas.BitmapFont) {
        // Outline fonts: the text's outline stroked with a wide pen.
        QPen pen(canvas.PenColor, 3 * w);
        pen.setJoinStyle(Qt::RoundJoin);
        pieces(s, [&](QPointF at, const QString& t) {
          QPainterPath path;
          path.addText(at, font, t);
          p->strokePath(path, pen);
        });
      } else {
        // Other fonts: the text repeated around its place in the pen colour.
        p->setPen(canvas.PenColor);
        pieces(s, [&](QPointF at, const QString& t) {
          for (int d = 1; d <= w; ++d) {
            const int off[8][2] = {{-d, 0}, {d, 0}, {0, -d}, {0, d},
                                   {-d, -d}, {d, -d}, {-d, d}, {d, d}};
            for (int k = 0; k < (w > 1 ? 8 : 4); ++k)
              p->drawText(at + QPointF(off[k][0], off[k][1]), t);
          }
        });
      }
    }
    p->setPen(canvas.FontColor);
    pieces(s, [&](QPointF at, const QString& t) { p->drawText(at, t); });
    p->restore();
  }
  p->restore();
}
