// Pie and bar charts drawn at a feature's chart point.
#include "engine/core/GisDefs.h"
#include "engine/core/GisGdi.h"

#include <cmath>

namespace {

// Fill colours of the data values, 0x00BBGGRR.
const TColor ChartColorTable[8] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF,
                                   0xFFFF00, 0x008000, 0xFFFFFF, 0x000000};
constexpr double kNoValue = 8.5e307;
constexpr int32_t kMaxDataValues = 9;

// A value drawn: finite and below the "no value" mark either way.
bool hasValue(double v) { return std::isfinite(v) && std::fabs(v) < kNoValue; }

int32_t roundToInt(double v) {
  double r = std::nearbyint(v);
  // The negated comparisons also send NaN to INT32_MIN; results outside the int32 range are
  // clamped.
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (!(r < 2147483647.0)) return INT32_MAX;
  return int32_t(r);
}

}  // namespace

void DrawChart(TGIS_GDI& gdi, TPoint centre, int32_t size, TGIS_ChartStyle style,
               std::span<const double> values) {
  if (values.size() < 3) return;
  const size_t lastIndex = values.size() - 1;
  // At most nine data values are drawn: with 12 or more values (lastIndex 11 and up) last is 10,
  // so only values[2..10] count; with 3 to 11 values every entry from index 2 does.
  const size_t last = lastIndex - 2 > size_t(kMaxDataValues - 1) ? 10 : lastIndex;
  // The first two entries are not data: in bar mode they seed the lower and upper bounds of the
  // scale, and the pie ignores them.
  double min = values[0], max = values[1];
  const int32_t cx = centre.X, cy = centre.Y, half = size / 2;

  gdi.Brush.setStyle(bsSolid);
  gdi.Pen.setColor(GisSafeColor(0));
  gdi.Pen.setWidth(1);

  // Pie state.
  double sum = 0, angle = -M_PI / 2;
  TPoint start{}, prev{};
  // Bar state.
  double range = 0;
  int32_t margin = 0, barWidth = 0, x0 = 0, baseY = 0;

  if (style == gisChartStylePie) {
    for (size_t i = 2; i <= last; ++i)
      if (hasValue(values[i]) && values[i] > 0) sum += values[i];
    start = {roundToInt(std::cos(angle) * size) + cx, roundToInt(std::sin(angle) * size) + cy};
    prev = start;
    gdi.Pen.setStyle(psSolid);
  } else {
    int32_t count = 0;
    for (size_t i = 2; i <= last; ++i) {
      double v = values[i];
      if (!hasValue(v)) continue;
      if (v > 0)
        max = std::max(max, v);
      else if (v < min)
        min = v;
      ++count;
    }
    range = std::fabs(min) + max;
    if (!(range != 0) || count == 0 || !std::isfinite(range)) return;
    // A fifth of each bar's slot is margin: size 40 and count 4 give a slot of 10, margin 2 and
    // barWidth 8.
    margin = roundToInt(double(size) / count * 1 / 5);
    barWidth = roundToInt(double(size) / count - margin);
    x0 = cx - half;
    // The baseline sits above the box bottom by min's share of the range: min -10, max 30, size
    // 40, cy 0 give baseY 10, so a bar of 30 reaches top -20 and one of -10 reaches the bottom at
    // 20.
    baseY = roundToInt(min / range * size) + cy + half;
    gdi.Pen.setStyle(psSolid);
    gdi.MoveTo(cx - half - margin, baseY);
    gdi.LineToEx(cx + half + margin, baseY);
    // Bars three pixels wide or less get no outline.
    gdi.Pen.setStyle(barWidth > 3 ? psSolid : psClear);
  }

  int32_t index = 0;
  for (size_t i = 2; i <= last; ++i) {
    // The ninth value takes the first colour again.
    gdi.Brush.setColor(GisSafeColor(ChartColorTable[(i - 2) % 8]));
    const double v = values[i];
    if (!hasValue(v)) continue;
    if (style == gisChartStylePie) {
      ++index;
      if (sum == 0 || v <= 0) continue;
      double a = v / sum * 2 * M_PI + angle;
      // The slice of the last index closes exactly on start, so rounding leaves no gap.
      TPoint end = i == last ? start
                             : TPoint{roundToInt(std::cos(a) * size) + cx,
                                      roundToInt(std::sin(a) * size) + cy};
      // A slice too small to move the rounded end point is skipped, unless it holds half the total
      // or more, since a lone full slice ends where it starts.
      if (end == prev && v / sum < 0.5) continue;
      gdi.Pie(cx - half, cy - half, cx + half, cy + half, end.X, end.Y, prev.X, prev.Y);
      angle = a;
      prev = end;
    } else {
      int32_t h = roundToInt(v / range * size);
      int32_t left = (barWidth + margin) * index + x0;
      int32_t right = left + barWidth;
      int32_t top = baseY - h;
      const TPoint bar[4] = {{left, top}, {right, top}, {right, baseY}, {left, baseY}};
      gdi.Polygon(bar);
      // index counts only drawn bars, so a missing value leaves no gap.
      ++index;
    }
  }
}
