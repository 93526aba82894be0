// Flash timing and colours (see GisShapeDrawFlash.h).
#include "engine/vector/GisShapeDrawFlash.h"

#include <algorithm>

TGIS_FlashPlan GisFlashPlan(int32_t times, int32_t delay) {
  TGIS_FlashPlan p;
  p.Rounds = std::clamp(times, 0, GisFlashMaxRounds);
  p.PauseMs = std::clamp(delay, 0, GisFlashMaxPauseMs);
  if (p.PauseMs > 0) {
    // Each round waits twice, so rounds are cut to fit GisFlashMaxTotalMs: fit = total / (2 *
    // pause), and at least one round is kept.
    const int32_t fit = GisFlashMaxTotalMs / (2 * p.PauseMs);
    p.Rounds = std::min(p.Rounds, std::max(fit, 1));
  }
  return p;
}

TGIS_FlashPhase GisFlashPhase(int32_t phase) {
  const TColor red = TColor(0x0000FF), yellow = TColor(0x00FFFF);
  // Phase 1 swaps the two colours of every other phase; the last two fields differ between the
  // phases too.
  if (phase == 1) return {red, yellow, -3, -5};
  return {yellow, red, -3, -8};
}

void GisRunFlash(int32_t times, int32_t delay, bool toWindow,
                 const std::function<void(int32_t)>& draw,
                 const std::function<void(int32_t)>& sleep,
                 const std::function<void()>& invalidate) {
  // Off the window the shape is drawn once in phase 1, with no pauses and no invalidation.
  if (!toWindow) {
    draw(1);
    return;
  }
  const TGIS_FlashPlan plan = GisFlashPlan(times, delay);
  for (int32_t i = 0; i < plan.Rounds; ++i) {
    draw(1);
    sleep(plan.PauseMs);
    draw(2);
    sleep(plan.PauseMs);
  }
  // An empty invalidate is skipped.
  if (invalidate) invalidate();
}
