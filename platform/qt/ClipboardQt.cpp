// The clipboard's picture, through the running window application.
#include "platform/qt/GdiQt.h"
#include "platform/qt/GdiSurface.h"

#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QGuiApplication>

#include <memory>
#include <string>

namespace gdi {

// Returns a null image when no window application is running, for instance under a plain
// QCoreApplication or with none at all.
Image ClipboardImage() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return Image();
  return FromQImage(app->clipboard()->image());
}

// Renders the picture over white at the given pixel size and places it on the clipboard as image
// data. It also adds an SVG when exporting a copy works, so a paste target can choose raster or
// vector.
bool SetClipboardPicture(const Picture& picture, int32_t width, int32_t height) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || width <= 0 || height <= 0) return false;
  QImage pixels(width, height, QImage::Format_RGB32);
  pixels.fill(Qt::white);
  {
    QtBackend b(&pixels);
    b.DrawPicture(picture, Rect{0, 0, width, height});
    // Flush ends the painter before the pixels are handed over, so all of the drawing is in them.
    b.Flush();
  }
  auto* mime = new QMimeData;
  mime->setImageData(pixels);
  std::string svg;
  // Export ends any recording and so changes the picture, while `picture` is const here; a clone
  // is exported instead.
  if (std::unique_ptr<Picture> copy = picture.Clone(); copy && copy->Export("svg", svg))
    mime->setData("image/svg+xml", QByteArray(svg.data(), qsizetype(svg.size())));
  // The clipboard takes ownership of the mime data.
  app->clipboard()->setMimeData(mime);
  return true;
}

}  // namespace gdi
