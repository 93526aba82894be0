// Input held back while the engine is busy, over the toolkit's event loop.
// The header is free of Qt so that code above the platform can use it.
//
// While held (Begin .. End, nested), an application-wide filter takes Esc
// out of the queue (when asked to) and keeps every other key, mouse, wheel
// and close event aside; the outermost End posts the kept events again in
// their order. Poll lets the queue run under the filter, without timers
// (they wait for the event loop), and reports Esc. Queued calls posted to
// objects still run in a poll: the toolkit offers no way to keep them.
#pragma once

#include <cstdint>

namespace busyqt {

// Start of a busy period; consumeEsc: Esc is taken out and reported,
// otherwise it is held like other keys.
void Begin(bool consumeEsc);
// End of a busy period; the outermost one posts the held input again.
void End();
// Runs pending events except timers (held input stays held); true when
// Esc came since the previous poll.
bool Poll();
// Number of events held now (tests).
int32_t HeldCount();
// The wait cursor over the application, set once and taken back once.
void SetWaitCursor(bool on);
bool WaitCursorShown();

}  // namespace busyqt
