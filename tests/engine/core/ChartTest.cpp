// Pie and bar charts read from the recording backend, and two golden
// pictures of our own (a chart and a turned label).
#include "engine/core/GisGdi.h"
#include "platform/GdiRecorder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr double kNone = 1.7e308;  // the parameters' empty field

std::vector<gdi::RecordedOp> chart(TGIS_ChartStyle style, std::vector<double> values,
                                   int32_t size = 100) {
  gdi::RecorderBackend rec;
  TGIS_GDI g(rec);
  DrawChart(g, {200, 200}, size, style, values);
  return rec.Ops;
}

using Pts = std::vector<gdi::Point>;

}  // namespace

TEST(Chart, PieSlices) {
  const gdi::Point box0{150, 150}, box1{250, 250};
  {
    auto ops = chart(gisChartStylePie, {0, 0, 1, 1});
    ASSERT_EQ(ops.size(), 2u);
    // Right half from the top to the bottom in red, the left half in lime
    // closing exactly at the top.
    EXPECT_EQ(ops[0].Points, (Pts{box0, box1, {200, 300}, {200, 100}}));
    EXPECT_EQ(ops[0].Brush.Colour, 0x0000FFu);
    EXPECT_EQ(ops[1].Points, (Pts{box0, box1, {200, 100}, {200, 300}}));
    EXPECT_EQ(ops[1].Brush.Colour, 0x00FF00u);
    EXPECT_EQ(ops[0].Pen.Colour, 0x010101u);
    EXPECT_EQ(ops[0].Pen.Style, gdi::PS_SOLID);
  }
  {
    auto ops = chart(gisChartStylePie, {0, 0, 5});  // one full disc
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Points, (Pts{box0, box1, {200, 100}, {200, 100}}));
  }
  {
    auto ops = chart(gisChartStylePie, {0, 0, 3, kNone, 1});
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].Points, (Pts{box0, box1, {100, 200}, {200, 100}}));
    EXPECT_EQ(ops[1].Points, (Pts{box0, box1, {200, 100}, {100, 200}}));
    EXPECT_EQ(ops[1].Brush.Colour, 0xFF0000u);  // the colour of its position
  }
  {
    // A slice too small to move its end is skipped; the last one closes.
    auto ops = chart(gisChartStylePie, {0, 0, 1000, 1, 1000});
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1].Points[2], (gdi::Point{200, 100}));
    EXPECT_EQ(ops[1].Brush.Colour, 0xFF0000u);
  }
  EXPECT_TRUE(chart(gisChartStylePie, {0, 0}).empty());
  EXPECT_TRUE(chart(gisChartStylePie, {0, 0, 0, -1}).empty());
}

TEST(Chart, Bars) {
  {
    auto ops = chart(gisChartStyleBar, {0, 10, 5, 10});
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].Name, "LineTo");  // the base line
    EXPECT_EQ(ops[0].Points, (Pts{{140, 250}, {260, 250}}));
    EXPECT_EQ(ops[1].Points, (Pts{{150, 200}, {190, 200}, {190, 250}, {150, 250}}));
    EXPECT_EQ(ops[2].Points, (Pts{{200, 150}, {240, 150}, {240, 250}, {200, 250}}));
    EXPECT_EQ(ops[1].Brush.Colour, 0x0000FFu);
    EXPECT_EQ(ops[2].Brush.Colour, 0x00FF00u);
    EXPECT_EQ(ops[1].Pen.Style, gdi::PS_SOLID);
  }
  {
    auto ops = chart(gisChartStyleBar, {-5, 5, -5, 5});
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].Points, (Pts{{140, 200}, {260, 200}}));
    EXPECT_EQ(ops[1].Points[0].Y, 250);  // below the base line
    EXPECT_EQ(ops[2].Points[0].Y, 150);
  }
  {
    // Narrow bars have no outline; at most nine values are drawn, and the
    // ninth takes the first colour again.
    std::vector<double> v = {0, 1};
    for (int i = 0; i < 10; ++i) v.push_back(1);
    auto ops = chart(gisChartStyleBar, v, 20);
    ASSERT_EQ(ops.size(), 1u + 9u);
    EXPECT_EQ(ops[1].Pen.Style, gdi::PS_NULL);
    EXPECT_EQ(ops[9].Brush.Colour, 0x0000FFu);
    EXPECT_EQ(ops[8].Brush.Colour, 0x010101u);  // black drawn as (1, 1, 1)
  }
  EXPECT_TRUE(chart(gisChartStyleBar, {0, 0, 0}).empty());  // no range
}

TEST(Chart, HugeAndNonFiniteValuesAreNoValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {-8.5e307, -1.7e308, 8.5e307, nan, inf, -inf}) {
    auto bars = chart(gisChartStyleBar, {0, 10, bad, 5});
    ASSERT_EQ(bars.size(), 2u) << bad;
    // One bar, full width, half height, at the first place.
    EXPECT_EQ(bars[1].Points, (Pts{{150, 200}, {230, 200}, {230, 250}, {150, 250}})) << bad;
    EXPECT_EQ(bars[1].Brush.Colour, 0x00FF00u) << bad;
    auto pie = chart(gisChartStylePie, {0, 0, bad, 1});
    ASSERT_EQ(pie.size(), 1u) << bad;
    EXPECT_EQ(pie[0].Points[2], pie[0].Points[3]) << bad;  // the whole disc
  }
  // A range of non-finite values draws nothing.
  EXPECT_TRUE(chart(gisChartStyleBar, {nan, inf, 1}).empty());
}

// ------------------------------------------------------------ goldens

namespace {

// Compares with the golden picture, allowing `budget` differing pixels;
// UPDATE_GOLDENS=1 writes it anew.
void expectGolden(const TGIS_Bitmap& bmp, const std::string& name, int budget) {
  const gdi::Image& img = bmp.getImage();
  QImage q(reinterpret_cast<const uchar*>(img.Pixels.data()), img.Width, img.Height,
           img.Width * 4, QImage::Format_RGB32);
  std::string golden = std::string(CC_TEST_DATA) + "/gdi/" + name;
  if (getenv("UPDATE_GOLDENS")) {
    ASSERT_TRUE(q.save(QString::fromStdString(golden)));
  }
  QImage want(QString::fromStdString(golden));
  ASSERT_FALSE(want.isNull()) << golden;
  want = want.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(want.size(), q.size());
  int differ = 0;
  for (int y = 0; y < q.height(); ++y)
    for (int x = 0; x < q.width(); ++x)
      if ((q.pixel(x, y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF)) ++differ;
  if (differ > budget)
    q.save(QString::fromStdString(std::string(CC_BINARY_DIR) + "/actual_" + name));
  EXPECT_LE(differ, budget) << name;
}

}  // namespace

TEST(Chart, GoldenChart) {
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(96, 48, 0xFFFFFFFFu));
  {
    TGIS_GDI g(bmp);
    DrawChart(g, {24, 24}, 40, gisChartStylePie, std::vector<double>{0, 0, 3, 2, 1, 1});
    DrawChart(g, {70, 24}, 36, gisChartStyleBar, std::vector<double>{0, 0, 4, -2, 6, 3});
  }
  expectGolden(bmp, "chart_golden.png", 0);
}

TEST(Chart, GoldenTurnedLabel) {
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(96, 64, 0xFF3C78B4u));
  {
    TGIS_GDI g(bmp);
    g.Font.setName("DejaVu Sans");
    g.Font.setSize(9);
    g.Font.setColor(0x000000);
    g.Pen.setColor(0xFFFFFF);
    TRect r{12, 44, 96, 64};
    // Thirty degrees counter-clockwise, with its halo.
    g.DrawText("Plate 7", r, 4, 0, -M_PI / 6, true, true);
  }
  expectGolden(bmp, "label_golden.png", 40);
}
