// The viewer host of a program with windows: the busy protocol over the
// toolkit's event loop (platform/qt/BusyInputQt). Only code that links the
// Qt platform library (the window control, tests) includes this header;
// the viewer library itself stays free of it.
#pragma once

#include "engine/core/GisDefs.h"
#include "engine/viewer/GisViewerHost.h"
#include "platform/qt/BusyInputQt.h"

class TGIS_ViewerHostQt : public IGIS_ViewerHost {
public:
  uint32_t TickCount() override { return SystemTickCount(); }
  int16_t GetScreenCursor() override { return busyqt::WaitCursorShown() ? crHourGlass : crDefault; }
  void SetScreenCursor(int16_t cursor) override { busyqt::SetWaitCursor(cursor == crHourGlass); }
  void HoldInput(bool hold, bool consumeEsc) override {
    if (hold)
      busyqt::Begin(consumeEsc);
    else
      busyqt::End();
  }
  bool PollEsc() override { return busyqt::Poll(); }
};
