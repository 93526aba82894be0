/*
 * Helpers the program's windows share: font substitution and a font factory, artwork loading that
 * tolerates bad files, string replacement and a ".bmp" name rule, switching the window library's
 * translator, an overwrite prompt, and drawing a two-line owner-drawn list item. The only state
 * kept between calls is the translator SetLibraryLanguage installed, which each call replaces.
 * DrawIconListItem sizes and shortens its two text lines through ItemTextRoom and FitItemLine.
 */
#include "app/ui/UiParts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QFontMetrics>
#include <QPen>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/Picture.h"
#include "platform/widgets/Dialogs.h"

void SetProgramFonts() {
  // The windows were drawn for Windows' faces; installed ones stand in, so
  // that text metrics stay the same from machine to machine.
  QFont::insertSubstitutions("Tahoma", {"DejaVu Sans", "Liberation Sans"});
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans"});
  QFont::insertSubstitutions("Arial", {"Liberation Sans", "DejaVu Sans"});
  // Set after the substitutions, so the "Tahoma" request already resolves to an installed face.
  QApplication::setFont(QFont("Tahoma", 9));
}

QFont MakeFont(const char* family, int pixelSize, bool bold) {
  QFont f(family);
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  return f;
}

void LoadArtwork(TImage* image, const std::string& path) {
  std::error_code ec;
  // A missing path, or an error while checking it, leaves the control's current picture as it was;
  // only a decode failure clears it.
  if (!std::filesystem::exists(path, ec)) return;
  try {
    image->LoadFromFile(path);
  } catch (const EPictureError&) {
    image->ClearPicture();
  }
}

std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  // Each search starts past the last match, so matches never overlap: "aaa" with "aa" → "b" gives
  // "ba".
  for (;;) {
    const size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

bool SetLibraryLanguage(const std::string& code) {
  // Kept across calls so the previous translator is removed and freed first; languages never
  // stack, and "en" ends with none installed.
  static QTranslator* installed = nullptr;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (code == "en" || !QCoreApplication::instance()) return true;
  // "pt-br" -> "pt_BR", as the library names its translation files.
  QString locale = QString::fromStdString(code);
  if (const qsizetype dash = locale.indexOf('-'); dash >= 0)
    locale = locale.left(dash) + "_" + locale.mid(dash + 1).toUpper();
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* t = new QTranslator(QCoreApplication::instance());
  // Tries the "qtbase_" file, then "qt_". When both fail the old translator is already gone, so
  // the library falls back to its English texts.
  if (!t->load("qtbase_" + locale, dir) && !t->load("qt_" + locale, dir)) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  installed = t;
  return true;
}

bool MayReplace(QWidget* owner, const std::string& asked, const std::string& path,
                const std::string& question, const std::string& caption) {
  std::error_code ec;
  // A path equal to the dialog's answer was already confirmed by the dialog. An error while
  // checking counts as absent, so it returns true.
  if (path == asked || !std::filesystem::exists(std::filesystem::u8path(path), ec)) return true;
  return TDialogs::Current().MessageBox(owner, ReplaceAll(question, "%s", path), caption,
                                        TDialogs::MB_YESNO | TDialogs::MB_ICONWARNING) ==
         TDialogs::IDYES;
}

std::string WithBmpExtension(const std::string& name) {
  // The length check keeps substr in range: "img.BMP" stays as it is, and "a.bm" becomes
  // "a.bm.bmp".
  if (name.size() >= 4) {
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".bmp") return name;
  }
  return name + ".bmp";
}

TLabel* MakeTextHolder(QWidget* parent, const char* name, const std::string& text) {
  auto* label = new TLabel(parent, name);
  label->SetCaption(text);
  label->hide();
  return label;
}

TLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int x, int y) {
  auto* label = new TLabel(parent, name);
  label->SetCaption(caption);
  label->move(x, y);
  label->adjustSize();
  return label;
}

int Trunc(double v) { return int(std::trunc(v)); }

void DrawIconListItem(TListBox* list, QPainter& canvas, int index, const QRect& rect, int state,
                      const TPicture& icon) {
  const bool selected = state & odSelected;
  const int left = rect.left(), top = rect.top();
  const int right = rect.left() + rect.width(), bottom = rect.top() + rect.height();
  canvas.fillRect(rect, VclColor(selected ? 0xF6F4F3 : 0xECEAE9));
  canvas.setPen(VclColor(0xC0C0C0));
  // A grey line over a white one, at the item's bottom two rows, separates it from the next item.
  canvas.drawLine(left, bottom - 2, right - 1, bottom - 2);
  canvas.setPen(VclColor(0xFFFFFF));
  canvas.drawLine(left, bottom - 1, right - 1, bottom - 1);
  if (selected && (state & odFocused)) {
    QPen dotted(VclColor(0x000000));
    dotted.setStyle(Qt::DotLine);
    canvas.setPen(dotted);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(rect.adjusted(0, 0, -1, -1));
  }
  const QImage image = PictureToQImage(icon);
  // The icon sits at (4, 5); the text starts at 42, clear of it.
  if (!image.isNull()) canvas.drawImage(QPoint(left + 4, top + 5), image);

  const std::string item = list->Item(index);
  const size_t bar = item.find('|');
  // With no '|', substr(0, npos) keeps the whole item as the title, and the detail is empty.
  const std::string title = item.substr(0, bar);
  const std::string detail = bar == std::string::npos ? "" : item.substr(bar + 1);
  QFont font = MakeFont("Arial", 11, true);
  canvas.setPen(VclColor(selected ? 0x781110 : 0x000000));
  canvas.setFont(font);
  // Both lines share this width: a 240-pixel item leaves 196.
  const int room = ItemTextRoom(rect.width());
  canvas.drawText(QRect(left + 42, top + 2, room, 16), Qt::AlignLeft | Qt::AlignTop,
                  FitItemLine(font, title, room));
  font.setBold(false);
  canvas.setFont(font);
  canvas.drawText(QRect(left + 42, top + 18, room, 16), Qt::AlignLeft | Qt::AlignTop,
                  FitItemLine(font, detail, room));
}

// Items narrower than 44 pixels get 0 rather than a negative width.
int ItemTextRoom(int itemWidth) { return std::max(0, itemWidth - 44); }

QString FitItemLine(const QFont& font, const std::string& text, int room) {
  // Elided in the middle: a file name keeps its end and extension.
  return QFontMetrics(font).elidedText(QString::fromStdString(text), Qt::ElideMiddle, room);
}
