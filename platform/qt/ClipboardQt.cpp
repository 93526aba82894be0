// The clipboard's picture, through the running window application.
#include "platform/qt/GdiQt.h"
#include "platform/qt/GdiSurface.h"

#include <QClipboard>
#include <QGuiApplication>

namespace gdi {

Image ClipboardImage() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return Image();
  return FromQImage(app->clipboard()->image());
}

}  // namespace gdi
