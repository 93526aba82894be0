// Thematic rendering of the vector layer: sizes and colours computed from an
// expression over the attributes, applied to the current section around one
// shape, and the legend captions of the zones.
#include <cmath>
#include <algorithm>
#include <charconv>

#include "engine/core/GisParamsSyntax.h"
#include "engine/vector/GisLayerVector.h"

namespace {

// Marks a missing value: a chart expression left at BIG writes an empty field, a log range set to
// {BIG, BIG} has equal bounds so the defaults are used, and LegendInfo starts v at BIG and uses it
// as the step b of linear zones.
constexpr double BIG = 1.7e308;

struct Range {
  double lo, hi;
};
// Orders the two bounds, so a minimum set above the maximum still gives a usable range.
Range rangeOf(double a, double b) { return {std::min(a, b), std::max(a, b)}; }

// Maps v linearly from [lo, hi] onto [start, end] and rounds to the nearest integer; values
// outside the range extrapolate. For example, v 5, lo 0, hi 10, start 2 and end 12 give 2 + 5 = 7.
// The caller must keep hi different from lo.
int32_t interpolate(double v, double lo, double hi, int32_t start, int32_t end) {
  return start + int32_t(std::nearbyint((v - lo) * (end - start) / (hi - lo)));
}

// Interpolates each of the three low bytes on its own (shifts 0, 8 and 16) and clamps each to
// 0..255, so the byte above them comes out zero. For example, a byte going from 0 to 255 with v 5
// in 0..10 becomes 128.
TColor interpolateColor(double v, double lo, double hi, TColor start, TColor end) {
  TColor r = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t a = int32_t((start >> shift) & 0xFF), b = int32_t((end >> shift) & 0xFF);
    const int32_t c = std::clamp(interpolate(v, lo, hi, a, b), 0, 255);
    r |= TColor(c) << shift;
  }
  return r;
}

}  // namespace

// Each call sets the section's Shape back to null before returning it.
TGIS_ParamsSectionVector* TGIS_LayerVector::getParamsVector() const {
  auto* s = dynamic_cast<TGIS_ParamsSectionVector*>(Params);
  if (s) s->Shape = nullptr;
  return s;
}

// Works out a size and a colour for the shape, or for value when shape is null (as LegendInfo
// calls it). It then writes them into every parameter of the current section that holds
// GIS_RENDER_SIZE or GIS_RENDER_COLOR, first keeping a copy of each group it changes. The section
// stays changed until unlockRender puts the copies back, so the two calls must be paired. Returns
// false only when the expression throws and a default is itself a placeholder.
bool TGIS_LayerVector::lockRender(TGIS_Shape* shape, double value) {
  TGIS_ParamsSectionVector* sec = getParamsVector();
  if (!sec) return true;
  TGIS_ParamsRender* r = sec->getRender();
  int32_t size = r->getSizeDefault();
  TColor color = r->getColorDefault();
  const Range r1 = rangeOf(r->getMinVal(), r->getMaxVal());
  const Range r2 = rangeOf(r->getMinValEx(), r->getMaxValEx());
  // Tolerance for values lying on a range edge. For example, a range 0..100 gives max(0, 1e-10,
  // 1e-13) = 1e-10.
  const double t = std::max({0.0, (r1.hi - r1.lo) / 1e12, (r2.hi - r2.lo) / 1e15});
  if (TGIS_SqlQuery* q = r->getExpressionQuery()) {
    try {
      // The span a value must fall in: the first range when it has zones, else the second, widened
      // to cover the second whenever that one has zones.
      Range all = r->getZones() != 0 ? r1 : r2;
      if (r->getZonesEx() != 0) all = {std::min(all.lo, r2.lo), std::max(all.hi, r2.hi)};
      double v = value;
      if (shape)
        v = q->ParseAsFloat(
            shape, all.lo - 1e7,
            [this](TObject* o, int32_t id) { return getBindedField(static_cast<TGIS_Shape*>(o), id); },
            [this](const std::string& n) { return bindField(n); });
      // v must lie in [all.lo, all.hi + t); anything else keeps the defaults.
      if (v >= all.lo && all.lo - t < v && v < all.hi + t) {
        // When v falls in both ranges, the first range wins.
        const bool first = r1.lo - t < v && v < r1.hi + t;
        Range rg = first ? r1 : r2;
        const int32_t z = first ? r->getZones() : r->getZonesEx();
        // s is 1 when both bounds are positive and -1 otherwise, so an all-negative range takes
        // logs of magnitudes.
        const double s = rg.lo > 0 && rg.hi > 0 ? 1 : -1;
        // A negative zone count means a logarithmic scale. For example, rg 1..1000 and v 100
        // become rg 0..3 and v 2. A range that crosses zero becomes {BIG, BIG} and so falls to the
        // defaults, and a v of the wrong sign becomes -307.
        if (z < 0) {
          if (rg.hi * s > 0 && rg.lo * s > 0) rg = {std::log10(rg.lo * s), std::log10(rg.hi * s)};
          else rg = {BIG, BIG};
          v = v * s > 0 ? std::log10(v * s) : -307;
        }
        if (z != 0) {
          // Equal bounds would divide by zero in interpolate.
          if (rg.hi == rg.lo) {
            size = r->getSizeDefault();
            color = r->getColorDefault();
          } else {
            color = interpolateColor(v, rg.lo, rg.hi, first ? r->getStartColor() : r->getStartColorEx(),
                                     first ? r->getEndColor() : r->getEndColorEx());
            size = interpolate(v, rg.lo, rg.hi, first ? r->getStartSize() : r->getStartSizeEx(),
                               first ? r->getEndSize() : r->getEndSizeEx());
          }
        }
      }
    } catch (...) {
      // With a placeholder as the default there is no real value to fall back on, so the shape is
      // reported as not rendered.
      if (r->getSizeDefault() == GIS_RENDER_SIZE || r->getColorDefault() == GIS_RENDER_COLOR) return false;
      size = r->getSizeDefault();
      color = r->getColorDefault();
    }
  }
  // Joins one field per chart expression with ':'. An expression without a query, or one that
  // gives BIG, leaves its field empty: the values 1, none and 2.5 give three fields with the
  // middle one empty.
  if (shape && !r->getChartExpressions().empty()) {
    std::string values;
    for (size_t i = 0; i < r->getChartExpressions().size(); ++i) {
      const TGIS_ParamsExpression& e = r->getChartExpressions()[i];
      double v = BIG;
      if (e.Query)
        v = e.Query->ParseAsFloat(
            shape, 0,
            [this](TObject* o, int32_t id) { return getBindedField(static_cast<TGIS_Shape*>(o), id); },
            [this](const std::string& n) { return bindField(n); });
      if (i) values += ':';
      if (v < BIG) values += DotFloatToStr(v);
    }
    sec->getChart()->setValues(values);
  }

  // Slots 0 to 4 hold line, area, marker, label and chart, in the order unlockRender restores
  // them; save copies a group only on its first change.
  SavedSerial_ = sec->Serial;
  for (auto& g : SavedGroups_) g.reset();
  auto save = [this](int k, const TGIS_ParamsAbstract& g) {
    if (!SavedGroups_[k]) SavedGroups_[k] = g.CreateCopy();
  };
  TGIS_ParamsLine* line = sec->getLine();
  // The comma operator saves the group before the value is overwritten.
  if (line->getWidth() == GIS_RENDER_SIZE) save(0, *line), line->setWidth(size);
  if (line->getColor() == GIS_RENDER_COLOR) save(0, *line), line->setColor(color);
  if (line->getOutlineWidth() == GIS_RENDER_SIZE) save(0, *line), line->setOutlineWidth(size);
  if (line->getOutlineColor() == GIS_RENDER_COLOR) save(0, *line), line->setOutlineColor(color);
  TGIS_ParamsArea* area = sec->getArea();
  if (area->getColor() == GIS_RENDER_COLOR) save(1, *area), area->setColor(color);
  if (area->getOutlineColor() == GIS_RENDER_COLOR) save(1, *area), area->setOutlineColor(color);
  if (area->getOutlineWidth() == GIS_RENDER_SIZE) save(1, *area), area->setOutlineWidth(size);
  TGIS_ParamsMarker* marker = sec->getMarker();
  if (marker->getSize() == GIS_RENDER_SIZE) save(2, *marker), marker->setSize(size);
  if (marker->getColor() == GIS_RENDER_COLOR) save(2, *marker), marker->setColor(color);
  if (marker->getOutlineColor() == GIS_RENDER_COLOR) save(2, *marker), marker->setOutlineColor(color);
  if (marker->getOutlineWidth() == GIS_RENDER_SIZE) save(2, *marker), marker->setOutlineWidth(size);
  TGIS_ParamsLabel* label = sec->getLabels();
  if (label->getColor() == GIS_RENDER_COLOR) save(3, *label), label->setColor(color);
  if (label->getOutlineColor() == GIS_RENDER_COLOR) save(3, *label), label->setOutlineColor(color);
  if (label->getOutlineWidth() == GIS_RENDER_SIZE) save(3, *label), label->setOutlineWidth(size);
  // The font is a copy, so it is written back only when one of its fields was a placeholder.
  TGIS_ParamsFont font = label->getFont();
  bool fontChanged = false;
  if (font.Size == GIS_RENDER_SIZE) font.Size = size, fontChanged = true;
  if (font.Color == GIS_RENDER_COLOR) font.Color = color, fontChanged = true;
  if (fontChanged) save(3, *label), label->setFont(font);
  TGIS_ParamsChart* chart = sec->getChart();
  if (chart->getSize() == GIS_RENDER_SIZE) save(4, *chart), chart->setSize(size);
  return true;
}

// Restores each saved group but keeps the Serial the group has now across Assign. It then returns
// the section's Serial to the value lockRender recorded.
void TGIS_LayerVector::unlockRender() {
  TGIS_ParamsSectionVector* sec = getParamsVector();
  if (!sec) return;
  TGIS_ParamsAbstract* groups[5] = {sec->getLine(), sec->getArea(), sec->getMarker(), sec->getLabels(),
                                    sec->getChart()};
  for (int k = 0; k < 5; ++k) {
    if (SavedGroups_[k]) {
      const int32_t serial = groups[k]->Serial;
      groups[k]->Assign(*SavedGroups_[k]);
      groups[k]->Serial = serial;
      SavedGroups_[k].reset();
    }
  }
  sec->Serial = SavedSerial_;
}

// A positive index picks zone index of the first range; the index may run to |Zones| + 1, one past
// the last zone. A negative index picks zone -index of the second range. The method renders the
// section for the zone's start value into section and sets its legend caption.
bool TGIS_LayerVector::LegendInfo(int32_t index, TGIS_ParamsSectionVector& section) {
  TGIS_ParamsSectionVector* sec = getParamsVector();
  if (!sec) return false;
  TGIS_ParamsRender* r = sec->getRender();
  double v = BIG, a = 0, b = 0;
  // Linear zones start at mn + (mx - mn) / n * (k - 1): with mn 0, mx 100, z 4 and k 3 this gives
  // v 50, step a 25 and b BIG. Log zones space the starts evenly in log10: mn 1, mx 1000, z -3 and
  // k 2 give v 10, a 9 and b 900.
  auto zone = [&](double mn, double mx, int32_t z, int32_t k) {
    const int32_t n = std::abs(z);
    if (z > 0) {
      v = mn + (mx - mn) / n * (k - 1);
      a = std::fabs(mx - mn) / n;
      b = BIG;
      return true;
    }
    const double s = mx > 0 && mn > 0 ? 1 : -1;
    // A log range whose bounds differ in sign, or include zero, has no zones.
    if (!(mn * s > 0 && mx * s > 0)) return false;
    const double p = std::log10(mn * s), q = std::log10(mx * s);
    auto f = [&](int32_t i) { return std::pow(10.0, p + (q - p) / n * i); };
    v = f(k - 1) * s;
    if (n > 1) {
      b = std::fabs(f(n) - f(n - 1));
      a = std::fabs(f(1) - f(0));
    }
    return true;
  };
  bool applied = false;
  if (r->getZones() != 0 && index > 0 && std::abs(r->getZones()) + 1 >= index)
    applied = zone(r->getMinVal(), r->getMaxVal(), r->getZones(), index);
  else if (r->getZonesEx() != 0 && index < 0 && std::abs(r->getZonesEx()) >= -index)
    applied = zone(r->getMinValEx(), r->getMaxValEx(), r->getZonesEx(), -index);
  if (!applied) return false;
  // When lockRender refuses, section is left as it was but still gets a caption.
  if (lockRender(nullptr, v)) {
    section.Assign(*sec);
    unlockRender();
  }
  // d is the number of decimals, and a negative d rounds to tens, hundreds and so on. Without a
  // Round setting it comes from the smaller step: a step of 25 gives d 0, and a step of 0.25 gives
  // d 2.
  int32_t d;
  if (r->getRound() != 0) {
    d = r->getRound() < 0 ? r->getRound() + 1 : r->getRound();
  } else {
    const double m = std::min(a, b);
    d = m > 0 ? -int32_t(std::nearbyint(std::log10(m) - 1)) : 8;
  }
  std::string caption = "#ERR";
  if (std::isfinite(v) && v <= BIG) {
    const double e = std::pow(10.0, std::abs(d));
    double w = v;
    // Truncates toward zero to d decimals, or for a negative d to multiples of 10^|d|: v 1234 with
    // d -2 gives 1200.
    if (d < 0) w = std::trunc(v / e) * e;
    else if (d == 0) w = std::trunc(v);
    else w = std::trunc(v * e) / e;
    // Locale-free fixed and scientific forms ("%.*f", "%.*e").
    char buf[512];
    std::to_chars_result res{};
    // Ten or more decimals switch to scientific form with five decimals; fewer than one decimal
    // prints none.
    if (d >= 10) res = std::to_chars(buf, buf + sizeof buf, w, std::chars_format::scientific, 5);
    else res = std::to_chars(buf, buf + sizeof buf, w, std::chars_format::fixed, d < 1 ? 0 : d);
    if (std::isfinite(w) && res.ec == std::errc()) {
      caption.assign(buf, res.ptr);
      // The C form writes the exponent with at least two digits and a sign.
      const size_t at = caption.find('e');
      if (at != std::string::npos && caption.size() - at == 3) caption.insert(at + 2, "0");
    }
  }
  section.setLegend(caption);
  return true;
}
