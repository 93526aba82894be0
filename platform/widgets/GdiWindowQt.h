// A widget as a window of the drawing surface: invalidating an area of the
// surface schedules a repaint of that area of the widget.
#pragma once

#include <QWidget>

#include "platform/Gdi.h"

namespace gdi {

// Kept, not owned: the widget must outlive the surface that uses it.
class QtWindow : public Window {
public:
  explicit QtWindow(QWidget* widget) : widget_(widget) {}
  void Invalidate(const Rect* area) override;

private:
  QWidget* widget_;
};

}  // namespace gdi
