// The label register measures a label's text on the surface it is drawn on,
// and the box so measured holds the whole text as drawn: no letter or word
// is lost at the box's end, whatever the face, size, resolution, alignment
// or halo.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/GisGdi.h"
#include "engine/viewer/GisLabelsArea.h"

namespace {

constexpr int kW = 420, kH = 60;
constexpr TColor kText = TColor(0x0000C0);
constexpr uint32_t kTextRgb = 0xC00000;

// Text pixels (exactly the font colour) of a surface, as a mask.
std::vector<bool> textMask(TGIS_GDI& g) {
  std::vector<bool> m(size_t(kW * kH));
  for (size_t i = 0; i < m.size(); ++i) m[i] = (g.getImage()->Pixels[i] & 0xFFFFFF) == kTextRgb;
  return m;
}

}  // namespace

TEST(LabelsMeasure, MeasuredBoxHoldsTheDrawnText) {
  const char* texts[] = {"Big field", "North",      "Tiny",        "Along the river",
                         "Wxyz Hamburg", "fiflffi", "Łódź", "Orchard Road"};
  for (int ppi : {96, 120})
    for (const char* face : {"DejaVu Sans", "Arial"})
      for (int points : {8, 9, 10})
        for (bool halo : {false, true})
          for (TGIS_LabelAlignment align : {gisLabelAlignmentSingle, gisLabelAlignmentCenter})
            for (const char* text : texts) {
              auto surface = [&] {
                auto g = std::make_unique<TGIS_GDI>(kW, kH);
                g->Font.setPixelsPerInch(ppi);
                g->Font.setName(face);
                g->Font.setSize(points);
                g->Font.setStyle(0);
                g->Font.setColor(kText);
                g->Pen.setColor(TColor(0x00FFFF));  // the halo
                g->Brush.setStyle(bsSolid);
                g->Brush.setColor(TColor(0xFFFFFF));
                g->FillRect(TRect{0, 0, kW, kH});
                g->Brush.setStyle(bsClear);
                return g;
              };
              TGIS_LabelsArea area(nullptr);
              // Drawn in the box the register measured ...
              auto fit = surface();
              const TPoint size = area.TextExtent(*fit, text, {kW - 40, kH - 10}, align);
              TRect box{20, 5, 20 + size.X, 5 + size.Y};
              area.TextOut(*fit, text, box, halo, align);
              // ... and from the same corner in a box with room to spare.
              auto wide = surface();
              TRect room{20, 5, kW, kH};
              area.TextOut(*wide, text, room, halo, gisLabelAlignmentLeftJustify);
              const std::string what = std::string(face) + " " + std::to_string(points) + " pt at " +
                                       std::to_string(ppi) + " ppi, halo " +
                                       std::to_string(halo) + ", alignment " +
                                       std::to_string(int(align)) + ": " + text;
              ASSERT_GT(size.X, 0) << what;
              EXPECT_TRUE(textMask(*fit) == textMask(*wide)) << what;
            }
}
