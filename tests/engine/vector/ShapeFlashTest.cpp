// Flash: bounded blinking, and one picture on devices other than a window.
#include <gtest/gtest.h>

#include <string>

#include "engine/vector/GisShapeDrawFlash.h"

TEST(ShapeFlash, BlinkingNeverHoldsTheWindowLong) {
  struct Case {
    int32_t times, delay;
    int32_t rounds, pause;
  };
  const Case cases[] = {
      {3, 100, 3, 100},
      {50, 20000, 4, 500},  // once 20 rounds of 10 s pauses: 400 s blocked
      {20, 0, 20, 0},
      {-5, -5, 0, 0},
      {10, 300, 6, 300},
      {1, 1 << 30, 1, 500},
  };
  for (const Case& c : cases) {
    std::string trace;
    int64_t slept = 0;
    GisRunFlash(
        c.times, c.delay, true, [&](int32_t phase) { trace += char('0' + phase); },
        [&](int32_t ms) { slept += ms; }, [&] { trace += 'I'; });
    const TGIS_FlashPlan plan = GisFlashPlan(c.times, c.delay);
    EXPECT_EQ(plan.Rounds, c.rounds) << c.times << " " << c.delay;
    EXPECT_EQ(plan.PauseMs, c.pause) << c.times << " " << c.delay;
    EXPECT_LE(slept, GisFlashMaxTotalMs);
    std::string want;
    for (int32_t i = 0; i < c.rounds; ++i) want += "12";
    EXPECT_EQ(trace, want + "I");
  }
  std::string trace;
  GisRunFlash(50, 20000, false, [&](int32_t p) { trace += char('0' + p); },
              [&](int32_t) { trace += 'S'; }, [&] { trace += 'I'; });
  EXPECT_EQ(trace, "1");  // a bitmap or printer gets one picture
  EXPECT_EQ(GisFlashPhase(1).Color, TColor(0x0000FF));
  EXPECT_EQ(GisFlashPhase(2).OutlineColor, TColor(0x0000FF));
}
