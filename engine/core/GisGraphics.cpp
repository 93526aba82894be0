/*
 * Loads and saves bitmaps and recorded pictures, adapts an outside stream to TStream, and lays out
 * and draws text through the drawing backend. A metafile records on a canvas that getCanvas starts
 * on demand and PostCanvas ends. Every load, save, resize or copy ends the recording first, so the
 * picture is complete and the next drawing begins a fresh canvas. GisLayoutText breaks text into
 * lines from measured character widths. DrawText uses those lines either to report the size the
 * text needs or to draw it, turned, with an optional halo, and puts the surface's state back
 * afterwards.
 */
#include "engine/core/GisGraphics.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "platform/qt/GdiSurface.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

// False for a missing path, a failed stat or anything other than a regular file, such as a
// directory.
bool isRegularFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads 64 KB at a time until Read returns zero or less; a negative count ends the data like end
// of stream.
std::string readAll(TStream& stream) {
  std::string data;
  char buf[65536];
  for (;;) {
    int64_t n = stream.Read(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, size_t(n));
  }
  return data;
}

// The extension without its dot, lower-cased.
std::string lowerExt(const std::string& path) {
  const std::string e = ExtractFileExt(path);
  return e.empty() ? e : GisLowerCase(e.substr(1));
}

}  // namespace

// ------------------------------------------------------------ bitmap

void TGIS_Bitmap::LoadFromFile(const std::string& path) {
  // The path is made absolute first, so error messages and path_ carry the full path.
  std::string abs = GetPathAbsolute("", path);
  gdi::Image img;
  std::string reason;
  if (!gdi::LoadImageFile(abs, img, reason)) {
    // A loader reason of "format" raises a bad-format error; any other failure becomes an open
    // error.
    if (reason == "format") GisRaiseBadFormat(abs);
    throw EFOpenError("Cannot open file \"" + abs + "\"");
  }
  // The image and path are replaced only after a successful load, so a failed load keeps the
  // previous picture.
  image_ = std::move(img);
  path_ = abs;
}

void TGIS_Bitmap::LoadFromStream(TStream& stream) {
  gdi::Image img;
  // The whole stream is read into memory before decoding; a decoding failure raises bad format
  // with an empty name.
  if (!gdi::LoadImageBytes(readAll(stream), img)) GisRaiseBadFormat("");
  image_ = std::move(img);
  path_.clear();
}

void TGIS_Bitmap::LoadFromClipboardFormat() {
  image_ = gdi::ClipboardImage();
  // The picture no longer comes from a file, so the old path is dropped.
  path_.clear();
}

void TGIS_Bitmap::LoadFromResourceName(const std::string& name) {
  gdi::Image img;
  if (!gdi::LoadImageResource(name, img)) GisRaiseBadFormat(name);
  image_ = std::move(img);
  path_.clear();
}

// A numeric ID is looked up as its decimal name, e.g. 101 as "101".
void TGIS_Bitmap::LoadFromResourceID(int32_t id) { LoadFromResourceName(std::to_string(id)); }

void TGIS_Bitmap::SaveToFile(const std::string& path) const {
  // The format is the extension upper-cased in ASCII ("png" gives "PNG"), or "BMP" when there is
  // none; the path is not made absolute here.
  std::string ext = lowerExt(path);
  std::string fmt = ext.empty() ? "BMP" : ext;
  for (auto& c : fmt)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  if (!gdi::SaveImageFile(image_, path, fmt))
    throw EFCreateError("Cannot write file \"" + path + "\"");
}

void TGIS_Bitmap::Assign(const TGIS_Bitmap& source) {
  if (&source == this) return;
  image_ = source.image_;
  path_ = source.path_;
}

// ------------------------------------------------------------ metafile

TGIS_Metafile::TGIS_Metafile() : picture_(gdi::CreatePicture()) {}

// Ends any open recording so the picture is finished before it goes.
TGIS_Metafile::~TGIS_Metafile() { PostCanvas(); }

gdi::Backend* TGIS_Metafile::getCanvas() {
  // While recording, the same canvas is returned; after an End, a new one starts at the current
  // width_ and height_.
  if (!picture_->Recording()) canvas_ = picture_->Begin(width_, height_);
  return canvas_;
}

// Must run before the picture is read, saved, resized or cloned; a surface drawing on this
// metafile then gets a new canvas on its next primitive.
void TGIS_Metafile::PostCanvas() {
  if (picture_->Recording()) picture_->End();
  canvas_ = nullptr;
}

void TGIS_Metafile::SetWidth(int32_t width) {
  // Ending the recording first makes the next canvas use the new size; a negative width is clamped
  // to 0.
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
  // A missing file is reported as an open error before any read; read failures are mapped to the
  // same error.
  if (!isRegularFile(abs)) throw EFOpenError("Cannot open file \"" + abs + "\"");
  TMemoryStream ms;
  try {
    ms.LoadFromFile(abs);
  } catch (const EStreamError&) {
    throw EFOpenError("Cannot open file \"" + abs + "\"");
  }
  LoadFromStream(ms);
  // Set after LoadFromStream, which clears the path.
  path_ = abs;
}

void TGIS_Metafile::LoadFromStream(TStream& stream) {
  std::string data = readAll(stream);
  // The stream is read in full before the recording is ended and the picture replaced.
  PostCanvas();
  if (!picture_->Load(data)) GisRaiseBadFormat("");
  // The size comes from the loaded picture, so the next canvas matches it.
  width_ = picture_->Width();
  height_ = picture_->Height();
  path_.clear();
}

void TGIS_Metafile::SaveToFile(const std::string& path) {
  TMemoryStream ms;
  const std::string ext = lowerExt(path);
  // Only svg and pdf are exported; any other extension, or none, writes the recording format.
  if (ext == "svg" || ext == "pdf") {
    // Files for other programs; the stream keeps the recording format.
    PostCanvas();
    std::string data;
    if (!picture_->Export(ext, data)) throw EFCreateError("Cannot write file \"" + path + "\"");
    ms.WriteBuffer(data.data(), int64_t(data.size()));
  } else {
    SaveToStream(ms);
  }
  try {
    ms.SaveToFile(path);
  } catch (const EStreamError&) {
    throw EFCreateError("Cannot write file \"" + path + "\"");
  }
}

void TGIS_Metafile::SaveToStream(TStream& stream) {
  PostCanvas();
  std::string data;
  picture_->Save(data);
  stream.WriteBuffer(data.data(), int64_t(data.size()));
}

void TGIS_Metafile::Assign(TGIS_Metafile& source) {
  if (&source == this) return;
  // Both recordings are ended so the clone is complete; the source starts a new canvas on its next
  // use.
  source.PostCanvas();
  PostCanvas();
  picture_ = source.picture_->Clone();
  width_ = source.width_;
  height_ = source.height_;
  path_ = source.path_;
}

// ------------------------------------------------------------ outside stream

int64_t TGIS_OleStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  uint32_t done = 0;
  // At most INT32_MAX bytes go per call, so a larger request returns a short count. A negative
  // result code throws; other codes pass.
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
  // The origin is passed on as its integer value.
  int32_t hr = stream_->Seek(offset, int32_t(origin), &pos);
  if (hr < 0) throw EOleError("Stream seek failed", hr);
  return int64_t(pos);
}

// ------------------------------------------------------------ text layout

namespace {

char32_t nextCodePoint(const std::string& s, size_t& i) { return gdi::NextCodePoint(s, i); }

bool isBlank(char32_t c) { return c == ' ' || c == '\t'; }
bool isBreak(char32_t c) { return c == '\r' || c == '\n'; }

// Widths from the surface's selected font.
class SurfaceMeasure : public TGIS_TextMeasure {
public:
  // The line height is read once, from the font selected at construction, so the font must be
  // selected first; without a surface, widths and height are 0.
  explicit SurfaceMeasure(gdi::Backend* surface) : s_(surface) {
    if (s_) height_ = s_->GetTextMetrics().Height;
  }
  double CharWidth(char32_t c) const override { return s_ ? s_->GetCharAdvance(c) : 0; }
  int32_t LineHeight() const override { return height_; }

private:
  gdi::Backend* s_;
  int32_t height_ = 0;
};

}  // namespace

// Returns lines as byte offsets and lengths into the text, with pixel width and position.
// Alignment 2 centres each line and 3 aligns it right. Alignments 0 and 4 give one line.
std::vector<TGIS_TextLine> GisLayoutText(const std::string& text, const TGIS_TextMeasure& measure,
                                         int32_t width, int32_t alignment, bool growLimit) {
  struct Cp {
    size_t pos;
    char32_t c;
  };
  // Code points are decoded once with their byte offsets, so lines can be cut at characters but
  // reported in bytes.
  std::vector<Cp> cps;
  cps.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    cps.push_back({at, nextCodePoint(text, i)});
  }
  const size_t n = cps.size();
  auto bytePos = [&](size_t k) { return k < n ? cps[k].pos : text.size(); };
  // A negative width or alignment 4 turns wrapping off.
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
      // A blank marks a possible break, with the width before it, so the line ends before the
      // blank; a blank at the very first character never does.
      if (isBlank(c) && i > 0) {
        lastBreak = i;
        wAtBreak = w;
      }
      double nw = w + measure.CharWidth(c);
      // Half a pixel of slack: a width measured earlier was rounded to whole
      // pixels, and the text it was measured for must fit it again.
      if (!unlimited && nw > width + 0.5) {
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
    // When the overflow has no usable blank and is not the line's first character, stop and next
    // stay at i, so a long word is cut there and continues on the next line. Example: "ab cd"
    // where "ab c" fits ends at the blank, giving "ab" and "cd".
    if (why == LineBreak) {
      next = skipAfter(i);
    } else if (why == Overflow) {
      // A break at the line's start would give an empty line, so it is not used.
      if (lastBreak != SIZE_MAX && lastBreak > start) {
        stop = lastBreak;
        lw = wAtBreak;
        next = skipAfter(lastBreak);
      } else if (i == start) {
        // A character wider than the box stands alone on its line, like a
        // word: the blanks after it go too.
        stop = i + 1;
        next = skipAfter(i);
        lw = measure.CharWidth(cps[i].c);
      }
    }
    TGIS_TextLine line;
    line.Start = bytePos(start);
    line.Length = bytePos(stop) - line.Start;
    line.Width = int32_t(std::lround(lw));
    // Y is the line's index times the line height.
    line.Y = int32_t(lines.size()) * lineHeight;
    if (!unlimited) {
      if (alignment == 2)
        line.X = (width - line.Width) / 2;
      else if (alignment == 3)
        line.X = width - line.Width;
    }
    lines.push_back(line);
    // A line widened by a lone overlong character widens the box for the lines after it.
    if (growLimit && !unlimited) width = std::max(width, line.Width);
    // Single and Follow give one line: the first, and the whole text up to
    // its first line break without wrapping.
    if (alignment == 0 || alignment == 4) break;
    k = next;
  }
  return lines;
}

void DrawText(TGIS_TextCanvas& canvas, const std::string& text, TRect& rect, int32_t alignment,
              double angle, double angle2, bool outline, bool draw) {
  gdi::Backend* surf = canvas.Surface;
  // A copy of the caller's font, without antialiasing and unturned, is used for measuring;
  // canvas.Font is reselected at the end.
  gdi::FontDesc font = canvas.Font;
  font.Antialiased = false;
  font.Orientation = 0;
  font.Serial = gdi::NewSerial();  // built anew: the caller may have changed any field
  if (surf) surf->SelectFont(font);
  SurfaceMeasure surfaceMeasure(surf);
  const TGIS_TextMeasure& m = canvas.Measure ? *canvas.Measure : surfaceMeasure;

  int32_t boxWidth = rect.Right - rect.Left;
  // -1 means no wrapping: always for Follow, and for Single when only measuring.
  int32_t avail = (alignment == 4 || (alignment == 0 && !draw)) ? -1 : std::max(0, boxWidth);
  std::vector<TGIS_TextLine> lines =
      GisLayoutText(text, m, avail, alignment, canvas.SurfaceRules && !draw);

  if (!draw) {
    int32_t widest = 0;
    for (auto& l : lines) widest = std::max(widest, l.Width);
    rect.Right = rect.Left + widest;
    // The height counts every line, although drawing stops at the box's bottom.
    rect.Bottom = rect.Top + int32_t(lines.size()) * m.LineHeight();
    return;
  }
  if (!surf) return;
  // The background mode, alignment, pen and raster operation are saved here and restored after
  // drawing.
  const int32_t oldBk = surf->SetBkMode(gdi::TRANSPARENT);
  const uint32_t oldAlign = surf->SetTextAlign(gdi::TA_TOP | gdi::TA_LEFT);
  const gdi::PenDesc oldPen = surf->CurrentPen();
  const gdi::Rop2 oldRop = surf->SetRop2(gdi::Rop2::CopyPen);

  // The second angle turns the line; the first turns each character, so
  // characters are drawn one by one when the two differ.
  const double lineDegrees = angle2 * 180.0 / M_PI;
  const double charDegrees = (angle - angle2) * 180.0 / M_PI;
  const bool perChar = std::fabs(charDegrees) > 1e-6;
  // The halo thickness grows with resolution by integer division: 96 gives 1, 150 gives 1, 192
  // gives 2.
  const int32_t w = std::max(1, canvas.PixelsPerInch / 96);
  const double lineRad = angle2;

  // Draws the piece at (x, y) (top left of the text, before turning),
  // character by character when they turn on their own.
  // The turned font is made once per angle, not per piece.
  gdi::FontDesc turned = font;
  // No real orientation equals INT32_MIN, so the first piece always sets the angle and a new
  // serial.
  turned.Orientation = INT32_MIN;
  auto pieces = [&](double x, double y, const std::string& s, int32_t dx, int32_t dy) {
    auto out = [&](double px, double py, double degrees, const std::string& t) {
      // Orientation in tenths of a degree, negated: 30 degrees gives -300.
      const int32_t orientation = int32_t(std::lround(-degrees * 10));
      if (turned.Orientation != orientation) {
        turned.Orientation = orientation;
        turned.Serial = gdi::NewSerial();
      }
      surf->SelectFont(turned);
      surf->TextOut(int32_t(std::lround(px)) + dx, int32_t(std::lround(py)) + dy, t);
    };
    if (!perChar) {
      out(x, y, lineDegrees, s);
      return;
    }
    // ext[k-1] is taken as the extent of the first k characters, placed along the line's direction
    // through cos and sin.
    auto ext = surf->GetTextExtents(s);
    size_t k = 0;
    for (size_t i = 0; i < s.size(); ++k) {
      size_t at = i;
      gdi::NextCodePoint(s, i);
      double adv = k == 0 ? 0 : ext[k - 1];
      out(x + adv * std::cos(lineRad), y + adv * std::sin(lineRad), lineDegrees + charDegrees,
          s.substr(at, i - at));
    }
  };

  for (auto& l : lines) {
    int32_t x = rect.Left + l.X;
    int32_t y = rect.Top + l.Y;
    // Lines reaching below the box are not drawn, except for Follow.
    if (alignment != 4 && y + m.LineHeight() > rect.Bottom) break;
    std::string s = text.substr(l.Start, l.Length);
    if (outline) {
      if (!canvas.BitmapFont) {
        // Outline fonts: the text's outline stroked with a wide pen.
        surf->BeginPath();
        pieces(x, y, s, 0, 0);
        surf->EndPath();
        gdi::PenDesc halo;
        halo.Geometric = true;
        halo.Width = 3 * w;
        halo.Colour = canvas.PenColor;
        halo.EndCap = gdi::PS_ENDCAP_ROUND;
        surf->SelectPen(halo);
        surf->StrokePath();
      } else {
        // Other fonts: the text repeated around its place in the pen colour.
        surf->SetTextColor(canvas.PenColor);
        if (canvas.SurfaceRules) {
          // A full square of offsets, including the centre, gives (2w+1)² copies (9 for w 1).
          // Otherwise each ring gives 4 offsets when w is 1, else 8 (16 for w 2).
          for (int dx = -w; dx <= w; ++dx)
            for (int dy = -w; dy <= w; ++dy) pieces(x, y, s, dx, dy);
        } else {
          for (int d = 1; d <= w; ++d) {
            const int off[8][2] = {{-d, 0}, {d, 0},   {0, -d}, {0, d},
                                   {-d, -d}, {d, -d}, {-d, d}, {d, d}};
            for (int k = 0; k < (w > 1 ? 8 : 4); ++k) pieces(x, y, s, off[k][0], off[k][1]);
          }
        }
      }
    }
    surf->SetTextColor(canvas.FontColor);
    pieces(x, y, s, 0, 0);
  }
  // The pen is restored too, since a halo selects its own.
  surf->SelectPen(oldPen);
  surf->SetRop2(oldRop);
  surf->SetTextAlign(oldAlign);
  surf->SetBkMode(oldBk);
  surf->SelectFont(canvas.Font);
}
