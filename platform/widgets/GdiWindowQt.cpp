/*
 * Passes invalidation on as a widget repaint: the given rectangle, or the whole widget.
 */
#include "platform/widgets/GdiWindowQt.h"

namespace gdi {

void QtWindow::Invalidate(const Rect* area) {
  if (!widget_) return;
  if (area)
    widget_->update(QRect(area->Left, area->Top, area->Right - area->Left, area->Bottom - area->Top));
  else
    widget_->update();
}

}  // namespace gdi
