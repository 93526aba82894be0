// Coverage of filled polygons under a world transform, against cairo
// (python3-cairo, antialiasing off): catches turned or mirrored drawing.
#include "engine/core/GisGdi.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <cmath>
#include <string>

namespace {

// Fills the polygon (even-odd) under the transform on a 64 x 64 mask and
// prints its rows as '0' and '1'.
constexpr const char* kCairoFill = R"PY(
import sys
try:
    import cairo
except ImportError:
    print("missing")
    sys.exit(0)
m = [float(v) for v in sys.argv[1].split(",")]
pts = [float(v) for v in sys.argv[2].split(",")]
s = cairo.ImageSurface(cairo.FORMAT_A8, 64, 64)
cr = cairo.Context(s)
cr.set_antialias(cairo.ANTIALIAS_NONE)
cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
cr.set_matrix(cairo.Matrix(m[0], m[1], m[2], m[3], m[4], m[5]))
cr.move_to(pts[0], pts[1])
for i in range(2, len(pts), 2):
    cr.line_to(pts[i], pts[i + 1])
cr.close_path()
cr.fill()
s.flush()
d = s.get_data()
st = s.get_stride()
print("".join("1" if d[y * st + x] else "0" for y in range(64) for x in range(64)))
)PY";

std::string join(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

}  // namespace

TEST(GdiCairo, FilledPolygonCoverageUnderATurn) {
  // A five-pointed star (it crosses itself: even-odd leaves a hole) and an
  // L shape, each turned 30 degrees about the middle of the picture.
  const std::vector<std::vector<TPoint>> shapes = {
      {{32, 4}, {48, 58}, {6, 24}, {58, 24}, {16, 58}},
      {{10, 8}, {30, 8}, {30, 40}, {54, 40}, {54, 56}, {10, 56}}};
  const double a = M_PI / 6;
  gdi::XForm x{float(std::cos(a)), float(std::sin(a)), float(-std::sin(a)), float(std::cos(a)), 0, 0};
  x.Dx = float(32 - 32 * x.M11 - 32 * x.M21);
  x.Dy = float(32 - 32 * x.M12 - 32 * x.M22);
  for (const auto& pts : shapes) {
    TGIS_GDI g(64, 64);
    g.SetGraphicsMode(gdi::GM_ADVANCED);
    g.SetWorldTransform(x);
    g.Pen.setStyle(psClear);
    g.Brush.setColor(0x0000FF);
    g.Polygon(pts);
    g.getCanvas().Flush();

    std::vector<double> flat;
    for (auto& p : pts) flat.insert(flat.end(), {double(p.X), double(p.Y)});
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c", kCairoFill,
             QString::fromStdString(join({x.M11, x.M12, x.M21, x.M22, x.Dx, x.Dy})),
             QString::fromStdString(join(flat))});
    ASSERT_TRUE(p.waitForFinished(60000));
    std::string mask = p.readAllStandardOutput().trimmed().toStdString();
    if (mask == "missing" || p.exitCode() != 0) {
      GTEST_SKIP() << "python3-cairo is not installed (scripts/install-deps.sh adds it)";
    }
    ASSERT_EQ(mask.size(), 64u * 64u);
    int ours = 0, theirs = 0, differ = 0;
    for (int y = 0; y < 64; ++y)
      for (int xx = 0; xx < 64; ++xx) {
        bool o = g.getImage()->ColorAt(xx, y) == 0x0000FF;
        bool t = mask[size_t(y * 64 + xx)] == '1';
        ours += o;
        theirs += t;
        differ += o != t;
      }
    EXPECT_GT(theirs, 300);
    // Edge pixels may fall either way; a turn or a mirror would differ by
    // hundreds.
    EXPECT_LE(differ, theirs / 100 + 8) << "ours " << ours << " cairo " << theirs;
  }
}
