// What the viewer's busy protocol needs of the program around it: a tick
// count, the screen cursor, and the input of the top-level window. A batch
// job uses the null host (the system tick, no cursor, no input); the window
// control installs one over the toolkit's event loop; tests install one with
// a clock they move by hand.
#pragma once

#include <cstdint>

// Cursor identifiers as the viewer stores them.
constexpr int16_t crDefault = 0;
constexpr int16_t crHourGlass = -11;

class IGIS_ViewerHost {
public:
  virtual ~IGIS_ViewerHost() = default;
  // Milliseconds, 32 bits, wrapping.
  virtual uint32_t TickCount() = 0;
  virtual int16_t GetScreenCursor() = 0;
  virtual void SetScreenCursor(int16_t cursor) = 0;
  // Start (true) and end (false) of the outermost busy period. While held,
  // input to the program's windows is kept back; it arrives, in order,
  // after the end. With consumeEsc, Esc is taken out instead and reported
  // by PollEsc; without it Esc is held like any other key.
  virtual void HoldInput(bool hold, bool consumeEsc) = 0;
  // Lets pending events run (held input stays held) and reports whether Esc
  // was pressed since the previous poll.
  virtual bool PollEsc() = 0;
  // Waits on the calling thread (the pauses of a flashing shape).
  virtual void Sleep(uint32_t ms);
};

// The host of a viewer without any window.
class TGIS_ViewerHostNull : public IGIS_ViewerHost {
public:
  uint32_t TickCount() override;
  int16_t GetScreenCursor() override { return cursor_; }
  void SetScreenCursor(int16_t cursor) override { cursor_ = cursor; }
  void HoldInput(bool, bool) override {}
  bool PollEsc() override { return false; }

private:
  int16_t cursor_ = crDefault;
};

// The host new viewers take; the null host until the program sets another.
// The program keeps the object alive while viewers use it.
IGIS_ViewerHost* GisViewerDefaultHost();
void GisSetViewerDefaultHost(IGIS_ViewerHost* host);
