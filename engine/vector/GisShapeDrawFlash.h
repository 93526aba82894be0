// Flashing a shape: a copy drawn alternately in red and yellow. The pauses
// between the two pictures are what the user sees blink; the window is held
// for no longer than that blinking, which is bounded whatever the caller
// asks (at most GisFlashMaxRounds rounds, GisFlashMaxPauseMs a pause and
// GisFlashMaxTotalMs in all).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/GisGraphics.h"

inline constexpr int32_t GisFlashMaxRounds = 20;
inline constexpr int32_t GisFlashMaxPauseMs = 500;
inline constexpr int32_t GisFlashMaxTotalMs = 4000;

struct TGIS_FlashPlan {
  int32_t Rounds = 0;   // each round: phase 1, pause, phase 2, pause
  int32_t PauseMs = 0;
};

// The rounds and pause for a request of times flashes with delay ms each.
TGIS_FlashPlan GisFlashPlan(int32_t times, int32_t delay);

// The colours of a flash phase (1: red with a yellow outline, 2: yellow
// with a red outline) and the least sizes (negative: pixels).
struct TGIS_FlashPhase {
  TColor Color;
  TColor OutlineColor;
  int32_t MinLineWidth;   // -3: three pixels
  int32_t MarkerSize;     // -5 in phase 1 when smaller, -8 in phase 2
};
TGIS_FlashPhase GisFlashPhase(int32_t phase);

// Runs a flash: on a window the plan's rounds of draw(1), sleep, draw(2),
// sleep, then invalidate(); on other devices draw(1) once.
void GisRunFlash(int32_t times, int32_t delay, bool toWindow,
                 const std::function<void(int32_t phase)>& draw,
                 const std::function<void(int32_t ms)>& sleep,
                 const std::function<void()>& invalidate);
