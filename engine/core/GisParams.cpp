#include "engine/core/GisParams.h"

#include <algorithm>
#include <cmath>

#include "engine/core/GisSqlQuery.h"

namespace {

const char* const kLayerSection = "RodadUVO Layer";

// Compiles an expression; the query error raises out and nothing is kept.
TGIS_ParamsExpression compile(const std::string& text) {
  TGIS_ParamsExpression e;
  e.Query.reset(new TGIS_SqlQuery());
  e.Query->Prepare(text);
  e.Text = text;
  return e;
}

// Cut at every ':'; a last empty item is dropped ("" gives no item).
std::vector<std::string> splitItems(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t b = 0;
  for (;;) {
    size_t e = text.find(':', b);
    if (e == std::string::npos) {
      items.push_back(text.substr(b));
      break;
    }
    items.push_back(text.substr(b, e - b));
    b = e + 1;
  }
  if (items.back().empty()) items.pop_back();
  return items;
}

// Setter protocol of the vector groups: the copy-on-write target, compare,
// store, touch group and section.
template <class G, class T>
void setOn(G* target, T G::*field, const T& value) {
  if (target->*field == value) return;
  target->*field = value;
  target->Touch();
}

}  // namespace

void TGIS_SqlQueryDeleter::operator()(TGIS_SqlQuery* query) const noexcept { delete query; }

// ============================================================ base classes

void TGIS_ParamsAbstract::Assign(const TGIS_ParamsAbstract&) { Touch(); }

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsAbstract::CreateCopy() const {
  std::unique_ptr<TGIS_ParamsAbstract> copy = NewInstance();
  copy->Assign(*this);
  return copy;
}

void TGIS_ParamsSpecific::Touch() {
  TGIS_ParamsAbstract::Touch();
  if (Section) Section->Touch();
}

void TGIS_ParamsSpecific::LoadFromStrings(const TGIS_Strings& lines) {
  TGIS_Strings text;
  text.reserve(lines.size() + 1);
  text.push_back(std::string("[") + kLayerSection + "]");
  text.insert(text.end(), lines.begin(), lines.end());
  TGIS_Ini ini(nullptr, "");
  ini.getIniFile().SetStrings(text);
  ini.SetLayer(nullptr);
  LoadFromIni(ini);
}

void TGIS_ParamsSpecific::SaveToStrings(TGIS_Strings& lines) const {
  TGIS_Ini ini(nullptr, "");
  SaveToIni(ini);
  TGIS_Strings all;
  ini.getIniFile().GetStrings(all);
  // Without the section line.
  if (!all.empty()) lines.insert(lines.end(), all.begin() + 1, all.end());
}

void TGIS_ParamsVector::Assign(const TGIS_ParamsAbstract& source) {
  prepareParams()->assignInternal(source);
}

void TGIS_ParamsVector::assignInternal(const TGIS_ParamsAbstract& source) {
  TGIS_ParamsAbstract::Assign(source);
}

TGIS_ParamsSectionVector* TGIS_ParamsVector::prepareParamsVector() {
  auto* section = dynamic_cast<TGIS_ParamsSectionVector*>(Section);
  if (!section || !section->Shape) return nullptr;
  IGIS_ParamsShape* shape = section->Shape;
  if (shape->getLocalParams()) return shape->getParams();
  auto own = std::make_unique<TGIS_ParamsSectionVector>();
  own->Shape = shape;
  own->assignInternal(*section);
  TGIS_ParamsSectionVector* result = own.get();
  shape->SetParamsInternal(std::move(own));
  return result;
}

TGIS_ParamsVector* TGIS_ParamsVector::prepareGroup(GroupKind kind) {
  if (!Section || !Section->Shape) return this;
  TGIS_ParamsSectionVector* own = prepareParamsVector();
  if (!own) return this;
  std::unique_ptr<TGIS_ParamsVector>& slot = own->groups_[kind];
  if (!slot) {
    // The shape's section lacks this group (always so for Render, which a
    // shape's section does not inherit): the copy becomes its group, so the
    // edit is kept by the shape.
    std::unique_ptr<TGIS_ParamsVector> copy = GisParamsCopy(*this);
    copy->Section = own;
    slot = std::move(copy);
  }
  return slot.get();
}

// ============================================================ render

TGIS_ParamsRender::TGIS_ParamsRender() = default;
TGIS_ParamsRender::~TGIS_ParamsRender() = default;

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsRender::NewInstance() const {
  return std::make_unique<TGIS_ParamsRender>();
}

TGIS_ParamsRender* TGIS_ParamsRender::prepareParams() {
  return static_cast<TGIS_ParamsRender*>(prepareGroup(gkRender));
}

void TGIS_ParamsRender::setExpression(const std::string& text) {
  TGIS_ParamsRender* t = prepareParams();
  if (t->expression_.Query ? t->expression_.Text == text : text.empty()) return;
  // Compiled apart first: a text that does not compile leaves the valid
  // expression in place.
  TGIS_ParamsExpression fresh;
  if (!text.empty()) fresh = compile(text);
  t->expression_ = std::move(fresh);
  t->Touch();
}

void TGIS_ParamsRender::setChart(const std::string& text) {
  TGIS_ParamsRender* t = prepareParams();
  if (text == t->chart_) return;
  t->chartList_.clear();
  bool anyItem = false;
  for (const std::string& item : splitItems(text)) {
    if (item.empty() && t->chartList_.size() >= 2) {
      t->chartList_.emplace_back();
      continue;
    }
    std::string source = item.empty() ? std::string("0") : item;
    anyItem = anyItem || !item.empty();
    try {
      t->chartList_.push_back(compile(source));
    } catch (const EGIS_Exception&) {
      t->chartList_.push_back(compile("0"));
    }
  }
  t->chart_ = anyItem ? text : std::string();
  t->Touch();
}

#define GIS_RENDER_SET(Name, field, Type) \
  void TGIS_ParamsRender::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsRender::field, v); }

GIS_RENDER_SET(MinVal, minVal_, double)
GIS_RENDER_SET(MaxVal, maxVal_, double)
GIS_RENDER_SET(Zones, zones_, int32_t)
GIS_RENDER_SET(MinValEx, minValEx_, double)
GIS_RENDER_SET(MaxValEx, maxValEx_, double)
GIS_RENDER_SET(ZonesEx, zonesEx_, int32_t)
GIS_RENDER_SET(SizeDefault, sizeDefault_, int32_t)
GIS_RENDER_SET(ColorDefault, colorDefault_, TColor)
GIS_RENDER_SET(StartSize, startSize_, int32_t)
GIS_RENDER_SET(EndSize, endSize_, int32_t)
GIS_RENDER_SET(StartColor, startColor_, TColor)
GIS_RENDER_SET(EndColor, endColor_, TColor)
GIS_RENDER_SET(StartSizeEx, startSizeEx_, int32_t)
GIS_RENDER_SET(EndSizeEx, endSizeEx_, int32_t)
GIS_RENDER_SET(StartColorEx, startColorEx_, TColor)
GIS_RENDER_SET(EndColorEx, endColorEx_, TColor)
GIS_RENDER_SET(Round, round_, int32_t)
#undef GIS_RENDER_SET

void TGIS_ParamsRender::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsRender*>(&source); s && s != this) {
    setExpression(s->expression_.Text);
    setChart(s->chart_);
    minVal_ = s->minVal_;
    maxVal_ = s->maxVal_;
    zones_ = s->zones_;
    minValEx_ = s->minValEx_;
    maxValEx_ = s->maxValEx_;
    zonesEx_ = s->zonesEx_;
    sizeDefault_ = s->sizeDefault_;
    colorDefault_ = s->colorDefault_;
    startSize_ = s->startSize_;
    endSize_ = s->endSize_;
    startColor_ = s->startColor_;
    endColor_ = s->endColor_;
    startSizeEx_ = s->startSizeEx_;
    endSizeEx_ = s->endSizeEx_;
    startColorEx_ = s->startColorEx_;
    endColorEx_ = s->endColorEx_;
    round_ = s->round_;
  }
  TGIS_ParamsVector::assignInternal(source);
}

void TGIS_ParamsRender::LoadFromIni(TGIS_Ini& ini) {
  setExpression(ini.ReadString("Render.Expression", expression_.Text));
  setChart(ini.ReadString("Render.Chart", chart_));
  setMinVal(ini.ReadFloat("Render.MinVal", minVal_));
  setMaxVal(ini.ReadFloat("Render.MaxVal", maxVal_));
  setZones(ini.ReadInteger("Render.Zones", zones_));
  setMinValEx(ini.ReadFloat("Render.MinValEx", minValEx_));
  setMaxValEx(ini.ReadFloat("Render.MaxValEx", maxValEx_));
  setZonesEx(ini.ReadInteger("Render.ZonesEx", zonesEx_));
  setSizeDefault(ini.ReadInteger("Render.SizeDefault", sizeDefault_));
  setColorDefault(ini.ReadColor("Render.ColorDefault", colorDefault_));
  setStartSize(ini.ReadInteger("Render.StartSize", startSize_));
  setEndSize(ini.ReadInteger("Render.EndSize", endSize_));
  setStartColor(ini.ReadColor("Render.StartColor", startColor_));
  setEndColor(ini.ReadColor("Render.EndColor", endColor_));
  setStartSizeEx(ini.ReadInteger("Render.StartSizeEx", startSizeEx_));
  setEndSizeEx(ini.ReadInteger("Render.EndSizeEx", endSizeEx_));
  setStartColorEx(ini.ReadColor("Render.StartColorEx", startColorEx_));
  setEndColorEx(ini.ReadColor("Render.EndColorEx", endColorEx_));
  setRound(ini.ReadInteger("Render.Round", round_));
}

void TGIS_ParamsRender::SaveToIni(TGIS_Ini& ini) const {
  ini.WriteString("Render.Expression", expression_.Text);
  ini.WriteString("Render.Chart", chart_);
  ini.WriteFloat("Render.MinVal", minVal_);
  ini.WriteFloat("Render.MaxVal", maxVal_);
  ini.WriteInteger("Render.Zones", zones_);
  ini.WriteFloat("Render.MinValEx", minValEx_);
  ini.WriteFloat("Render.MaxValEx", maxValEx_);
  ini.WriteInteger("Render.ZonesEx", zonesEx_);
  ini.WriteInteger("Render.SizeDefault", sizeDefault_);
  ini.WriteColor("Render.ColorDefault", colorDefault_);
  ini.WriteInteger("Render.StartSize", startSize_);
  ini.WriteInteger("Render.EndSize", endSize_);
  ini.WriteColor("Render.StartColor", startColor_);
  ini.WriteColor("Render.EndColor", endColor_);
  ini.WriteInteger("Render.StartSizeEx", startSizeEx_);
  ini.WriteInteger("Render.EndSizeEx", endSizeEx_);
  ini.WriteColor("Render.StartColorEx", startColorEx_);
  ini.WriteColor("Render.EndColorEx", endColorEx_);
  ini.WriteInteger("Render.Round", round_);
}

// ============================================================ features

TGIS_ParamsFeature::~TGIS_ParamsFeature() = default;

#define GIS_FEATURE_SET(Name, field, Type) \
  void TGIS_ParamsFeature::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsFeature::field, v); }

GIS_FEATURE_SET(ShowLegend, showLegend_, bool)
GIS_FEATURE_SET(SmartSize, smartSize_, int32_t)
GIS_FEATURE_SET(SmartSizeField, smartSizeField_, const std::string&)
GIS_FEATURE_SET(Pattern, pattern_, TBrushStyle)
GIS_FEATURE_SET(OutlineStyle, outlineStyle_, TPenStyle)
GIS_FEATURE_SET(OutlineWidth, outlineWidth_, int32_t)
GIS_FEATURE_SET(OutlinePattern, outlinePattern_, TBrushStyle)
#undef GIS_FEATURE_SET

void TGIS_ParamsFeature::setColor(TColor v) {
  setOn(prepareParams(), &TGIS_ParamsFeature::color_, TColor(GisSafeColor(v)));
}

void TGIS_ParamsFeature::setOutlineColor(TColor v) {
  setOn(prepareParams(), &TGIS_ParamsFeature::outlineColor_, TColor(GisSafeColor(v)));
}

namespace {

// The bitmap setters: the very object held changes nothing; otherwise the
// group keeps its own copy of the given picture, or none.
void putBitmap(TGIS_ParamsFeature* target, std::unique_ptr<TGIS_Bitmap>& held,
               const TGIS_Bitmap* v) {
  if (held.get() == v) return;
  std::unique_ptr<TGIS_Bitmap> copy;
  if (v) {
    copy = std::make_unique<TGIS_Bitmap>();
    copy->Assign(*v);
  }
  held = std::move(copy);
  target->Touch();
}

}  // namespace

void TGIS_ParamsFeature::setBitmap(const TGIS_Bitmap* v) {
  TGIS_ParamsFeature* t = prepareParams();
  putBitmap(t, t->bitmap_, v);
}

void TGIS_ParamsFeature::setOutlineBitmap(const TGIS_Bitmap* v) {
  TGIS_ParamsFeature* t = prepareParams();
  putBitmap(t, t->outlineBitmap_, v);
}

void TGIS_ParamsFeature::loadBitmap(TGIS_Ini& ini, const std::string& key) {
  std::unique_ptr<TGIS_Bitmap> b = ini.ReadBitmap(key, bitmap_.get());
  setBitmap(b.get());
}

void TGIS_ParamsFeature::loadOutlineBitmap(TGIS_Ini& ini, const std::string& key) {
  std::unique_ptr<TGIS_Bitmap> b = ini.ReadBitmap(key, outlineBitmap_.get());
  setOutlineBitmap(b.get());
}

void TGIS_ParamsFeature::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsFeature*>(&source); s && s != this) {
    showLegend_ = s->showLegend_;
    smartSize_ = s->smartSize_;
    smartSizeField_ = s->smartSizeField_;
    color_ = s->color_;
    pattern_ = s->pattern_;
    outlineStyle_ = s->outlineStyle_;
    outlineWidth_ = s->outlineWidth_;
    outlineColor_ = s->outlineColor_;
    outlinePattern_ = s->outlinePattern_;
    auto copyBitmap = [](std::unique_ptr<TGIS_Bitmap>& to, const TGIS_Bitmap* from) {
      if (!from) {
        to.reset();
        return;
      }
      if (!to) to = std::make_unique<TGIS_Bitmap>();
      to->Assign(*from);
    };
    copyBitmap(bitmap_, s->bitmap_.get());
    copyBitmap(outlineBitmap_, s->outlineBitmap_.get());
  }
  TGIS_ParamsVector::assignInternal(source);
}

// ------------------------------------------------------------ line

TGIS_ParamsLine::TGIS_ParamsLine() {
  smartSize_ = -1;
  color_ = 0x010101;
  outlineColor_ = 0x010101;
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsLine::NewInstance() const {
  return std::make_unique<TGIS_ParamsLine>();
}

TGIS_ParamsLine* TGIS_ParamsLine::prepareParams() {
  return static_cast<TGIS_ParamsLine*>(prepareGroup(gkLine));
}

#define GIS_LINE_SET(Name, field, Type) \
  void TGIS_ParamsLine::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsLine::field, v); }
GIS_LINE_SET(Style, style_, TPenStyle)
GIS_LINE_SET(Symbol, symbol_, TGIS_SymbolAbstract*)
GIS_LINE_SET(Width, width_, int32_t)
GIS_LINE_SET(SymbolGap, symbolGap_, int32_t)
GIS_LINE_SET(SymbolRotate, symbolRotate_, double)
GIS_LINE_SET(OutlineStyleEx, outlineStyleEx_, const std::string&)
#undef GIS_LINE_SET

void TGIS_ParamsLine::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsLine*>(&source); s && s != this) {
    style_ = s->style_;
    symbol_ = s->symbol_;
    width_ = s->width_;
    symbolGap_ = s->symbolGap_;
    symbolRotate_ = s->symbolRotate_;
    outlineStyleEx_ = s->outlineStyleEx_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

void TGIS_ParamsLine::LoadFromIni(TGIS_Ini& ini) {
  setStyle(ini.ReadPen("Line.Style", style_));
  setWidth(ini.ReadInteger("Line.Width", width_));
  setColor(ini.ReadColor("Line.Color", color_));
  loadBitmap(ini, "Line.Bitmap");
  setPattern(ini.ReadPattern("Line.Pattern", pattern_));
  setSymbol(ini.ReadSymbol("Line.Symbol", symbol_));
  setSymbolGap(ini.ReadInteger("Line.SymbolGap", symbolGap_));
  setSymbolRotate(ini.ReadFloat("Line.SymbolRotate", symbolRotate_));
  setOutlineStyle(ini.ReadPen("Line.OutlineStyle", outlineStyle_));
  setOutlineWidth(ini.ReadInteger("Line.OutlineWidth", outlineWidth_));
  setOutlineColor(ini.ReadColor("Line.OutlineColor", outlineColor_));
  loadOutlineBitmap(ini, "Line.OutlineBitmap");
  setOutlinePattern(ini.ReadPattern("Line.OutlinePattern", outlinePattern_));
  setSmartSize(ini.ReadInteger("Line.SmartSize", smartSize_));
  setSmartSizeField(ini.ReadString("Line.SmartSizeField", smartSizeField_));
  setShowLegend(ini.ReadBoolean("Line.ShowLegend", showLegend_));
}

void TGIS_ParamsLine::SaveToIni(TGIS_Ini& ini) const {
  ini.WritePen("Line.Style", style_);
  ini.WriteInteger("Line.Width", width_);
  ini.WriteColor("Line.Color", color_);
  ini.WriteBitmap("Line.Bitmap", bitmap_.get());
  ini.WritePattern("Line.Pattern", pattern_);
  ini.WriteSymbol("Line.Symbol", symbol_);
  ini.WriteInteger("Line.SymbolGap", symbolGap_);
  ini.WriteFloat("Line.SymbolRotate", symbolRotate_);
  ini.WritePen("Line.OutlineStyle", outlineStyle_);
  ini.WriteInteger("Line.OutlineWidth", outlineWidth_);
  ini.WriteColor("Line.OutlineColor", outlineColor_);
  ini.WriteBitmap("Line.OutlineBitmap", outlineBitmap_.get());
  ini.WritePattern("Line.OutlinePattern", outlinePattern_);
  ini.WriteInteger("Line.SmartSize", smartSize_);
  ini.WriteString("Line.SmartSizeField", smartSizeField_);
  ini.WriteBoolean("Line.ShowLegend", showLegend_);
}

// ------------------------------------------------------------ area

TGIS_ParamsArea::TGIS_ParamsArea() {
  smartSize_ = -1;
  color_ = 0x808080;
  outlineWidth_ = 1;
  outlineColor_ = 0x010101;
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsArea::NewInstance() const {
  return std::make_unique<TGIS_ParamsArea>();
}

TGIS_ParamsArea* TGIS_ParamsArea::prepareParams() {
  return static_cast<TGIS_ParamsArea*>(prepareGroup(gkArea));
}

#define GIS_AREA_SET(Name, field, Type) \
  void TGIS_ParamsArea::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsArea::field, v); }
GIS_AREA_SET(Symbol, symbol_, TGIS_SymbolAbstract*)
GIS_AREA_SET(SymbolSize, symbolSize_, int32_t)
GIS_AREA_SET(SymbolRotate, symbolRotate_, double)
GIS_AREA_SET(SymbolGap, symbolGap_, int32_t)
GIS_AREA_SET(OutlineStyleEx, outlineStyleEx_, const std::string&)
GIS_AREA_SET(OutlineSymbol, outlineSymbol_, TGIS_SymbolAbstract*)
GIS_AREA_SET(OutlineSymbolGap, outlineSymbolGap_, int32_t)
GIS_AREA_SET(OutlineSymbolRotate, outlineSymbolRotate_, double)
#undef GIS_AREA_SET

void TGIS_ParamsArea::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsArea*>(&source); s && s != this) {
    symbol_ = s->symbol_;
    symbolSize_ = s->symbolSize_;
    symbolRotate_ = s->symbolRotate_;
    symbolGap_ = s->symbolGap_;
    outlineStyleEx_ = s->outlineStyleEx_;
    outlineSymbol_ = s->outlineSymbol_;
    outlineSymbolGap_ = s->outlineSymbolGap_;
    outlineSymbolRotate_ = s->outlineSymbolRotate_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

void TGIS_ParamsArea::LoadFromIni(TGIS_Ini& ini) {
  setColor(ini.ReadColor("Area.Color", color_));
  loadBitmap(ini, "Area.Bitmap");
  setPattern(ini.ReadPattern("Area.Pattern", pattern_));
  setSymbol(ini.ReadSymbol("Area.Symbol", symbol_));
  setSymbolSize(ini.ReadInteger("Area.SymbolSize", symbolSize_));
  setSymbolGap(ini.ReadInteger("Area.SymbolGap", symbolGap_));
  setSymbolRotate(ini.ReadFloat("Area.SymbolRotate", symbolRotate_));
  setOutlineStyle(ini.ReadPen("Area.OutlineStyle", outlineStyle_));
  setOutlineWidth(ini.ReadInteger("Area.OutlineWidth", outlineWidth_));
  setOutlineColor(ini.ReadColor("Area.OutlineColor", outlineColor_));
  loadOutlineBitmap(ini, "Area.OutlineBitmap");
  setOutlinePattern(ini.ReadPattern("Area.OutlinePattern", outlinePattern_));
  setOutlineSymbol(ini.ReadSymbol("Area.OutlineSymbol", outlineSymbol_));
  setOutlineSymbolGap(ini.ReadInteger("Area.OutlineGap", outlineSymbolGap_));
  setOutlineSymbolRotate(ini.ReadFloat("Area.OutlineRotate", outlineSymbolRotate_));
  setSmartSize(ini.ReadInteger("Area.SmartSize", smartSize_));
  setSmartSizeField(ini.ReadString("Area.SmartSizeField", smartSizeField_));
  setShowLegend(ini.ReadBoolean("Area.ShowLegend", showLegend_));
}

void TGIS_ParamsArea::SaveToIni(TGIS_Ini& ini) const {
  ini.WriteColor("Area.Color", color_);
  ini.WriteBitmap("Area.Bitmap", bitmap_.get());
  ini.WritePattern("Area.Pattern", pattern_);
  ini.WriteSymbol("Area.Symbol", symbol_);
  ini.WriteInteger("Area.SymbolSize", symbolSize_);
  ini.WriteInteger("Area.SymbolGap", symbolGap_);
  ini.WriteFloat("Area.SymbolRotate", symbolRotate_);
  ini.WritePen("Area.OutlineStyle", outlineStyle_);
  ini.WriteInteger("Area.OutlineWidth", outlineWidth_);
  ini.WriteColor("Area.OutlineColor", outlineColor_);
  ini.WriteBitmap("Area.OutlineBitmap", outlineBitmap_.get());
  ini.WritePattern("Area.OutlinePattern", outlinePattern_);
  ini.WriteSymbol("Area.OutlineSymbol", outlineSymbol_);
  ini.WriteInteger("Area.OutlineGap", outlineSymbolGap_);
  ini.WriteFloat("Area.OutlineRotate", outlineSymbolRotate_);
  ini.WriteInteger("Area.SmartSize", smartSize_);
  ini.WriteString("Area.SmartSizeField", smartSizeField_);
  ini.WriteBoolean("Area.ShowLegend", showLegend_);
}

// ------------------------------------------------------------ marker

TGIS_ParamsMarker::TGIS_ParamsMarker() {
  smartSize_ = -1;
  color_ = 0xFF;
  outlineColor_ = 0x010101;
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsMarker::NewInstance() const {
  return std::make_unique<TGIS_ParamsMarker>();
}

TGIS_ParamsMarker* TGIS_ParamsMarker::prepareParams() {
  return static_cast<TGIS_ParamsMarker*>(prepareGroup(gkMarker));
}

#define GIS_MARKER_SET(Name, field, Type) \
  void TGIS_ParamsMarker::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsMarker::field, v); }
GIS_MARKER_SET(Style, style_, TGIS_MarkerStyle)
GIS_MARKER_SET(Symbol, symbol_, TGIS_SymbolAbstract*)
GIS_MARKER_SET(SymbolRotate, symbolRotate_, double)
GIS_MARKER_SET(Size, size_, int32_t)
#undef GIS_MARKER_SET

void TGIS_ParamsMarker::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsMarker*>(&source); s && s != this) {
    style_ = s->style_;
    symbol_ = s->symbol_;
    symbolRotate_ = s->symbolRotate_;
    size_ = s->size_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

void TGIS_ParamsMarker::LoadFromIni(TGIS_Ini& ini) {
  setStyle(ini.ReadMarker("Marker.Style", style_));
  setSize(ini.ReadInteger("Marker.Size", size_));
  setColor(ini.ReadColor("Marker.Color", color_));
  loadBitmap(ini, "Marker.Bitmap");
  setPattern(ini.ReadPattern("Marker.Pattern", pattern_));
  setSymbol(ini.ReadSymbol("Marker.Symbol", symbol_));
  setSymbolRotate(ini.ReadFloat("Marker.SymbolRotate", symbolRotate_));
  setOutlineWidth(ini.ReadInteger("Marker.OutlineWidth", outlineWidth_));
  setOutlineColor(ini.ReadColor("Marker.OutlineColor", outlineColor_));
  loadOutlineBitmap(ini, "Marker.OutlineBitmap");
  setOutlinePattern(ini.ReadPattern("Marker.OutlinePattern", outlinePattern_));
  setSmartSize(ini.ReadInteger("Marker.SmartSize", smartSize_));
  setSmartSizeField(ini.ReadString("Marker.SmartSizeField", smartSizeField_));
  setShowLegend(ini.ReadBoolean("Marker.ShowLegend", showLegend_));
}

void TGIS_ParamsMarker::SaveToIni(TGIS_Ini& ini) const {
  ini.WriteMarker("Marker.Style", style_);
  ini.WriteInteger("Marker.Size", size_);
  ini.WriteColor("Marker.Color", color_);
  ini.WriteBitmap("Marker.Bitmap", bitmap_.get());
  ini.WritePattern("Marker.Pattern", pattern_);
  ini.WriteSymbol("Marker.Symbol", symbol_);
  ini.WriteFloat("Marker.SymbolRotate", symbolRotate_);
  ini.WriteInteger("Marker.OutlineWidth", outlineWidth_);
  ini.WriteColor("Marker.OutlineColor", outlineColor_);
  ini.WriteBitmap("Marker.OutlineBitmap", outlineBitmap_.get());
  ini.WritePattern("Marker.OutlinePattern", outlinePattern_);
  ini.WriteInteger("Marker.SmartSize", smartSize_);
  ini.WriteString("Marker.SmartSizeField", smartSizeField_);
  ini.WriteBoolean("Marker.ShowLegend", showLegend_);
}

// ============================================================ label

int32_t TGIS_ParamsFont::getHeight() const {
  // -MulDiv(Size, PixelsPerInch, 72): rounded half away from zero, held to
  // the 32-bit range.
  int64_t p = int64_t(Size) * int64_t(PixelsPerInch);
  int64_t q = (p >= 0 ? p + 36 : p - 36) / 72;
  q = std::clamp<int64_t>(q, -int64_t(INT32_MAX), int64_t(INT32_MAX));
  return int32_t(-q);
}

TGIS_ParamsLabel::TGIS_ParamsLabel() {
  color_ = 0xFFFF;
  pattern_ = bsClear;
  outlineStyle_ = psClear;
  outlineWidth_ = 1;
  outlineColor_ = 0x010101;
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsLabel::NewInstance() const {
  return std::make_unique<TGIS_ParamsLabel>();
}

TGIS_ParamsLabel* TGIS_ParamsLabel::prepareParams() {
  return static_cast<TGIS_ParamsLabel*>(prepareGroup(gkLabels));
}

#define GIS_LABEL_SET(Name, field, Type) \
  void TGIS_ParamsLabel::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsLabel::field, v); }
GIS_LABEL_SET(Visible, visible_, bool)
GIS_LABEL_SET(Allocator, allocator_, bool)
GIS_LABEL_SET(Duplicates, duplicates_, bool)
GIS_LABEL_SET(Field, field_, const std::string&)
GIS_LABEL_SET(Value, value_, const std::string&)
GIS_LABEL_SET(Alignment, alignment_, TGIS_LabelAlignment)
GIS_LABEL_SET(Position, position_, TGIS_LabelPositions)
GIS_LABEL_SET(Height, height_, int32_t)
GIS_LABEL_SET(Width, width_, int32_t)
#undef GIS_LABEL_SET

void TGIS_ParamsLabel::setFont(const TGIS_ParamsFont& v) {
  TGIS_ParamsLabel* t = prepareParams();
  if (t->font_ == v) return;
  t->font_ = v;
  t->font_.Color = GisSafeColor(v.Color);
  t->Touch();
}

void TGIS_ParamsLabel::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsLabel*>(&source); s && s != this) {
    visible_ = s->visible_;
    allocator_ = s->allocator_;
    duplicates_ = s->duplicates_;
    field_ = s->field_;
    value_ = s->value_;
    alignment_ = s->alignment_;
    position_ = s->position_;
    Rotate = s->Rotate;
    height_ = s->height_;
    width_ = s->width_;
    font_ = s->font_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

void TGIS_ParamsLabel::LoadFromIni(TGIS_Ini& ini) {
  setVisible(ini.ReadBoolean("Label.Visible", visible_));
  setAllocator(ini.ReadBoolean("Label.Allocator", allocator_));
  setDuplicates(ini.ReadBoolean("Label.Duplicates", duplicates_));
  setField(ini.ReadString("Label.Field", field_));
  setValue(ini.ReadString("Label.Value", value_));
  // The font keys and the rotation go straight to this group's own fields:
  // no copy-on-write and no touch.
  font_.Name = ini.ReadString("Label.Font.Name", font_.Name);
  font_.Size = ini.ReadInteger("Label.Font.Size", font_.Size);
  font_.Style = ini.ReadFontStyle("Label.Font.Style", font_.Style);
  font_.Color = ini.ReadColor("Label.Font.Color", font_.Color);
  setWidth(ini.ReadInteger("Label.Width", width_));
  setHeight(ini.ReadInteger("Label.Height", height_));
  setPosition(ini.ReadPosition("Label.Position", position_));
  setAlignment(ini.ReadAlignment("Label.Alignment", alignment_));
  Rotate = ini.ReadFloat("Label.Rotate", Rotate);
  setColor(ini.ReadColor("Label.Color", color_));
  loadBitmap(ini, "Label.Bitmap");
  setPattern(ini.ReadPattern("Label.Pattern", pattern_));
  setOutlineStyle(ini.ReadPen("Label.OutlineStyle", outlineStyle_));
  setOutlineWidth(ini.ReadInteger("Label.OutlineWidth", outlineWidth_));
  setOutlineColor(ini.ReadColor("Label.OutlineColor", outlineColor_));
  loadOutlineBitmap(ini, "Label.OutlineBitmap");
  setOutlinePattern(ini.ReadPattern("Label.OutlinePattern", outlinePattern_));
  setSmartSize(ini.ReadInteger("Label.SmartSize", smartSize_));
  setSmartSizeField(ini.ReadString("Label.SmartSizeField", smartSizeField_));
  setShowLegend(ini.ReadBoolean("Label.ShowLegend", showLegend_));
}

void TGIS_ParamsLabel::SaveToIni(TGIS_Ini& ini) const {
  ini.WriteBoolean("Label.Visible", visible_);
  ini.WriteBoolean("Label.Allocator", allocator_);
  ini.WriteBoolean("Label.Duplicates", duplicates_);
  ini.WriteString("Label.Field", field_);
  ini.WriteString("Label.Value", value_);
  ini.WriteString("Label.Font.Name", font_.Name);
  ini.WriteInteger("Label.Font.Size", font_.Size);
  ini.WriteFontStyle("Label.Font.Style", font_.Style);
  ini.WriteColor("Label.Font.Color", font_.Color);
  ini.WriteInteger("Label.Width", width_);
  ini.WriteInteger("Label.Height", height_);
  ini.WritePosition("Label.Position", position_);
  ini.WriteAlignment("Label.Alignment", alignment_);
  ini.WriteFloat("Label.Rotate", Rotate);
  ini.WriteColor("Label.Color", color_);
  ini.WriteBitmap("Label.Bitmap", bitmap_.get());
  ini.WritePattern("Label.Pattern", pattern_);
  ini.WritePen("Label.OutlineStyle", outlineStyle_);
  ini.WriteInteger("Label.OutlineWidth", outlineWidth_);
  ini.WriteColor("Label.OutlineColor", outlineColor_);
  ini.WriteBitmap("Label.OutlineBitmap", outlineBitmap_.get());
  ini.WritePattern("Label.OutlinePattern", outlinePattern_);
  ini.WriteInteger("Label.SmartSize", smartSize_);
  ini.WriteString("Label.SmartSizeField", smartSizeField_);
  ini.WriteBoolean("Label.ShowLegend", showLegend_);
}

// ============================================================ chart

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsChart::NewInstance() const {
  return std::make_unique<TGIS_ParamsChart>();
}

TGIS_ParamsChart* TGIS_ParamsChart::prepareParams() {
  return static_cast<TGIS_ParamsChart*>(prepareGroup(gkChart));
}

void TGIS_ParamsChart::setStyle(TGIS_ChartStyle v) {
  setOn(prepareParams(), &TGIS_ParamsChart::style_, v);
}

void TGIS_ParamsChart::setSize(int32_t v) { setOn(prepareParams(), &TGIS_ParamsChart::size_, v); }

std::string TGIS_ParamsChart::getValues() const {
  std::string text;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i) text += ':';
    text += DotFloatToStr(values_[i]);
  }
  return text;
}

void TGIS_ParamsChart::setValues(const std::string& text) {
  TGIS_ParamsChart* t = prepareParams();
  if (t->getValues() == text) return;
  std::vector<std::string> items = splitItems(text);
  std::vector<double> values;
  values.reserve(items.size());
  bool anyData = false;
  for (size_t i = 0; i < items.size(); ++i) {
    double v = GIS_PARAMS_EMPTY;
    if (!items[i].empty()) {
      if (DotTryStrToFloat(items[i], v)) {
        anyData = anyData || i >= 2;
      } else {
        v = 0;
      }
    }
    values.push_back(v);
  }
  if (!anyData) values.clear();
  t->values_ = std::move(values);
  t->Touch();
}

void TGIS_ParamsChart::setLegend(const std::string& text) {
  TGIS_ParamsChart* t = prepareParams();
  if (text == t->legend_) return;
  std::vector<std::string> items = splitItems(text);
  bool anyData = false;
  std::string legend;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) legend += ':';
    legend += items[i];
    anyData = anyData || (i >= 2 && !items[i].empty());
  }
  t->legend_ = anyData ? legend : std::string();
  t->Touch();
}

void TGIS_ParamsChart::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsChart*>(&source); s && s != this) {
    style_ = s->style_;
    size_ = s->size_;
    values_ = s->values_;
    legend_ = s->legend_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

void TGIS_ParamsChart::LoadFromIni(TGIS_Ini& ini) {
  setStyle(ini.ReadChart("Chart.Style", style_));
  setSize(ini.ReadInteger("Chart.Size", size_));
  setValues(ini.ReadString("Chart.Values", getValues()));
  setLegend(ini.ReadString("Chart.Legend", legend_));
  setShowLegend(ini.ReadBoolean("Chart.ShowLegend", showLegend_));
}

void TGIS_ParamsChart::SaveToIni(TGIS_Ini& ini) const {
  ini.WriteChart("Chart.Style", style_);
  ini.WriteInteger("Chart.Size", size_);
  ini.WriteString("Chart.Values", getValues());
  ini.WriteString("Chart.Legend", legend_);
  ini.WriteBoolean("Chart.ShowLegend", showLegend_);
}

// ============================================================ pixel

const std::string& TGIS_ParamsZoneList::Get(int32_t index) const {
  if (index < 0 || index >= getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return lines_[size_t(index)];
}

void TGIS_ParamsZoneList::Put(int32_t index, const std::string& line) {
  if (index < 0 || index >= getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  lines_[size_t(index)] = line;
  changed();
}

void TGIS_ParamsZoneList::Add(const std::string& line) {
  lines_.push_back(line);
  changed();
}

void TGIS_ParamsZoneList::Insert(int32_t index, const std::string& line) {
  if (index < 0 || index > getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  lines_.insert(lines_.begin() + index, line);
  changed();
}

void TGIS_ParamsZoneList::Delete(int32_t index) {
  if (index < 0 || index >= getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  lines_.erase(lines_.begin() + index);
  changed();
}

void TGIS_ParamsZoneList::Clear() {
  if (lines_.empty()) return;
  lines_.clear();
  changed();
}

void TGIS_ParamsZoneList::Assign(const std::vector<std::string>& lines) {
  if (&lines != &lines_) lines_ = lines;
  changed();
}

TGIS_ParamsPixel::TGIS_ParamsPixel() {
  transparentZones_.OnChange = [this] { doTransparentZonesChange(); };
  grayMapZones_.OnChange = [this] { doGrayMapZonesChange(); };
  redMapZones_.OnChange = [this] { doRedMapZonesChange(); };
  greenMapZones_.OnChange = [this] { doGreeenMapZonesChange(); };
  blueMapZones_.OnChange = [this] { doBlueMapZonesChange(); };
  fullRGBMapZones_.OnChange = [this] { doFullRGBMapZonesChange(); };
  altitudeMapZones_.OnChange = [this] { doAltitudMapZonesChange(); };
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsPixel::NewInstance() const {
  return std::make_unique<TGIS_ParamsPixel>();
}

template <class T, class Rule>
void TGIS_ParamsPixel::setRuled(T& field, T value, Rule rule) {
  // The raw value decides, before the rule.
  if (field == value) return;
  field = rule(value);
  Touch();
}

namespace {
auto keep = [](auto v) { return v; };
auto notNegative = [](int32_t v) { return v < 0 ? 0 : v; };
auto band = [](int32_t v) { return v < 0 ? -1 : v; };
auto percent = [](int32_t v) { return std::clamp(v, -100, 100); };
}  // namespace

void TGIS_ParamsPixel::setPage(int32_t v) { setRuled(page_, v, notNegative); }
void TGIS_ParamsPixel::setRedBand(int32_t v) { setRuled(redBand_, v, band); }
void TGIS_ParamsPixel::setGreenBand(int32_t v) { setRuled(greenBand_, v, band); }
void TGIS_ParamsPixel::setBlueBand(int32_t v) { setRuled(blueBand_, v, band); }
void TGIS_ParamsPixel::setGridBand(int32_t v) { setRuled(gridBand_, v, band); }
void TGIS_ParamsPixel::setGridNoValue(double v) { setRuled(gridNoValue_, v, keep); }
void TGIS_ParamsPixel::setGridShadow(bool v) { setRuled(gridShadow_, v, keep); }
void TGIS_ParamsPixel::setGreen(int32_t v) { setRuled(green_, v, percent); }
void TGIS_ParamsPixel::setBlue(int32_t v) { setRuled(blue_, v, percent); }
void TGIS_ParamsPixel::setRed(int32_t v) { setRuled(red_, v, percent); }
void TGIS_ParamsPixel::setBrightness(int32_t v) { setRuled(brightness_, v, percent); }
void TGIS_ParamsPixel::setContrast(int32_t v) { setRuled(contrast_, v, percent); }
void TGIS_ParamsPixel::setInversion(bool v) { setRuled(inversion_, v, keep); }
void TGIS_ParamsPixel::setGrayScale(bool v) { setRuled(grayScale_, v, keep); }
void TGIS_ParamsPixel::setHistogram(bool v) { setRuled(histogram_, v, keep); }
void TGIS_ParamsPixel::setHistogramPath(const std::string& v) {
  if (histogramPath_ == v) return;
  histogramPath_ = v;
  Touch();
}

void TGIS_ParamsPixel::Assign(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsPixel*>(&source); s && s != this) {
    page_ = s->page_;
    redBand_ = s->redBand_;
    greenBand_ = s->greenBand_;
    blueBand_ = s->blueBand_;
    gridBand_ = s->gridBand_;
    gridNoValue_ = s->gridNoValue_;
    gridShadow_ = s->gridShadow_;
    green_ = s->green_;
    blue_ = s->blue_;
    red_ = s->red_;
    brightness_ = s->brightness_;
    contrast_ = s->contrast_;
    inversion_ = s->inversion_;
    grayScale_ = s->grayScale_;
    histogram_ = s->histogram_;
    histogramPath_ = s->histogramPath_;
    transparentZones_.Assign(s->transparentZones_.getLines());
    grayMapZones_.Assign(s->grayMapZones_.getLines());
    redMapZones_.Assign(s->redMapZones_.getLines());
    greenMapZones_.Assign(s->greenMapZones_.getLines());
    blueMapZones_.Assign(s->blueMapZones_.getLines());
    fullRGBMapZones_.Assign(s->fullRGBMapZones_.getLines());
    altitudeMapZones_.Assign(s->altitudeMapZones_.getLines());
  }
  TGIS_ParamsSpecific::Assign(source);
}

namespace {

// A missing first key leaves the list as it is; otherwise the list is
// emptied and takes the numbered lines, each one a change.
void readZones(TGIS_Ini& ini, const std::string& key, TGIS_ParamsZoneList& list) {
  if (ini.ReadRaw(key + "1") == "nil") return;
  std::vector<std::string> lines;
  ini.ReadZone(key, lines);
  list.Clear();
  for (const std::string& line : lines) list.Add(line);
}

}  // namespace

void TGIS_ParamsPixel::LoadFromIni(TGIS_Ini& ini) {
  setPage(ini.ReadInteger("Pixel.Page", page_));
  setRedBand(ini.ReadInteger("Pixel.RedBand", redBand_));
  setGreenBand(ini.ReadInteger("Pixel.GreenBand", greenBand_));
  setBlueBand(ini.ReadInteger("Pixel.BlueBand", blueBand_));
  setGridBand(ini.ReadInteger("Pixel.GridBand", gridBand_));
  setGridNoValue(ini.ReadFloat("Pixel.GridNoValue", gridNoValue_));
  setGridShadow(ini.ReadBoolean("Pixel.GridShadow", gridShadow_));
  setGreen(ini.ReadInteger("Pixel.Green", green_));
  setBlue(ini.ReadInteger("Pixel.Blue", blue_));
  setRed(ini.ReadInteger("Pixel.Red", red_));
  setBrightness(ini.ReadInteger("Pixel.Brightness", brightness_));
  setContrast(ini.ReadInteger("Pixel.Contrast", contrast_));
  setInversion(ini.ReadBoolean("Pixel.Inversion", inversion_));
  setGrayScale(ini.ReadBoolean("Pixel.GrayScale", grayScale_));
  setHistogram(ini.ReadBoolean("Pixel.Histogram", histogram_));
  setHistogramPath(ini.ReadString("Pixel.HistogramPath", histogramPath_));
  readZones(ini, "Pixel.TransparentZone", transparentZones_);
  readZones(ini, "Pixel.GrayMapZone", grayMapZones_);
  readZones(ini, "Pixel.RedMapZone", redMapZones_);
  readZones(ini, "Pixel.GreenMapZone", greenMapZones_);
  readZones(ini, "Pixel.BlueMapZone", blueMapZones_);
  readZones(ini, "Pixel.FullRGBMapZone", fullRGBMapZones_);
  readZones(ini, "Pixel.AltitudeMapZone", altitudeMapZones_);
}

void TGIS_ParamsPixel::SaveToIni(TGIS_Ini& ini) const {
  ini.WriteInteger("Pixel.Page", page_);
  ini.WriteInteger("Pixel.RedBand", redBand_);
  ini.WriteInteger("Pixel.GreenBand", greenBand_);
  ini.WriteInteger("Pixel.BlueBand", blueBand_);
  ini.WriteInteger("Pixel.GridBand", gridBand_);
  ini.WriteFloat("Pixel.GridNoValue", gridNoValue_);
  ini.WriteBoolean("Pixel.GridShadow", gridShadow_);
  ini.WriteInteger("Pixel.Green", green_);
  ini.WriteInteger("Pixel.Blue", blue_);
  ini.WriteInteger("Pixel.Red", red_);
  ini.WriteInteger("Pixel.Brightness", brightness_);
  ini.WriteInteger("Pixel.Contrast", contrast_);
  ini.WriteBoolean("Pixel.Inversion", inversion_);
  ini.WriteBoolean("Pixel.GrayScale", grayScale_);
  ini.WriteBoolean("Pixel.Histogram", histogram_);
  ini.WriteString("Pixel.HistogramPath", histogramPath_);
  ini.WriteZone("Pixel.TransparentZone", transparentZones_.getLines());
  ini.WriteZone("Pixel.GrayMapZone", grayMapZones_.getLines());
  ini.WriteZone("Pixel.RedMapZone", redMapZones_.getLines());
  ini.WriteZone("Pixel.GreenMapZone", greenMapZones_.getLines());
  ini.WriteZone("Pixel.BlueMapZone", blueMapZones_.getLines());
  ini.WriteZone("Pixel.FullRGBMapZone", fullRGBMapZones_.getLines());
  ini.WriteZone("Pixel.AltitudeMapZone", altitudeMapZones_.getLines());
}

// ============================================================ sections

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsSection::NewInstance() const {
  return std::make_unique<TGIS_ParamsSection>();
}

namespace {
template <class S, class T>
void setSection(S* s, T& field, const T& v) {
  if (field == v) return;
  field = v;
  s->Touch();
}
}  // namespace

void TGIS_ParamsSection::setStyle(const std::string& v) { setSection(this, style_, v); }
void TGIS_ParamsSection::setVisible(bool v) { setSection(this, visible_, v); }
void TGIS_ParamsSection::setMinZoom(double v) { setSection(this, minZoom_, v); }
void TGIS_ParamsSection::setMaxZoom(double v) { setSection(this, maxZoom_, v); }
void TGIS_ParamsSection::setMinScale(double v) { setSection(this, minScale_, v); }
void TGIS_ParamsSection::setMaxScale(double v) { setSection(this, maxScale_, v); }
void TGIS_ParamsSection::setLegend(const std::string& v) { setSection(this, legend_, v); }

void TGIS_ParamsSection::Assign(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsSection*>(&source); s && s != this) {
    style_ = s->style_;
    visible_ = s->visible_;
    minZoom_ = s->minZoom_;
    maxZoom_ = s->maxZoom_;
    minScale_ = s->minScale_;
    maxScale_ = s->maxScale_;
    legend_ = s->legend_;
  }
  TGIS_ParamsAbstract::Assign(source);
}

void TGIS_ParamsSection::LoadFromIni(TGIS_Ini& ini) {
  setStyle(ini.ReadString("Style", style_));
  setVisible(ini.ReadBoolean("Visible", visible_));
  setMinZoom(ini.ReadFloat("MinZoom", minZoom_));
  setMaxZoom(ini.ReadFloat("MaxZoom", maxZoom_));
  setMinScale(ini.ReadFloat("MinScale", minScale_));
  setMaxScale(ini.ReadFloat("MaxScale", maxScale_));
  setLegend(ini.ReadString("Legend", legend_));
  // Limits given the wrong way round are swapped; the absolute values
  // decide.
  if (std::fabs(minZoom_) > std::fabs(maxZoom_)) {
    double lo = maxZoom_, hi = minZoom_;
    setMinZoom(lo);
    setMaxZoom(hi);
  }
  if (std::fabs(minScale_) > std::fabs(maxScale_)) {
    double lo = maxScale_, hi = minScale_;
    setMinScale(lo);
    setMaxScale(hi);
  }
}

void TGIS_ParamsSection::SaveToIni(TGIS_Ini& ini) const {
  ini.WriteString("Style", style_);
  ini.WriteBoolean("Visible", visible_);
  ini.WriteFloat("MinZoom", minZoom_);
  ini.WriteFloat("MaxZoom", maxZoom_);
  ini.WriteFloat("MinScale", minScale_);
  ini.WriteFloat("MaxScale", maxScale_);
  ini.WriteString("Legend", legend_);
}

// ------------------------------------------------------------ vector section

TGIS_ParamsSectionVector::TGIS_ParamsSectionVector() = default;
TGIS_ParamsSectionVector::~TGIS_ParamsSectionVector() = default;

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsSectionVector::NewInstance() const {
  return std::make_unique<TGIS_ParamsSectionVector>();
}

template <class T>
T* TGIS_ParamsSectionVector::group(int kind) {
  std::unique_ptr<TGIS_ParamsVector>& slot = groups_[kind];
  if (!slot) {
    slot = std::make_unique<T>();
    slot->Section = this;
  }
  return static_cast<T*>(slot.get());
}

TGIS_ParamsRender* TGIS_ParamsSectionVector::getRender() { return group<TGIS_ParamsRender>(0); }
TGIS_ParamsLine* TGIS_ParamsSectionVector::getLine() { return group<TGIS_ParamsLine>(1); }
TGIS_ParamsArea* TGIS_ParamsSectionVector::getArea() { return group<TGIS_ParamsArea>(2); }
TGIS_ParamsMarker* TGIS_ParamsSectionVector::getMarker() { return group<TGIS_ParamsMarker>(3); }
TGIS_ParamsLabel* TGIS_ParamsSectionVector::getLabels() { return group<TGIS_ParamsLabel>(4); }
TGIS_ParamsChart* TGIS_ParamsSectionVector::getChart() { return group<TGIS_ParamsChart>(5); }

void TGIS_ParamsSectionVector::setQuery(const std::string& text) {
  if (query_.Query ? query_.Text == text : text.empty()) return;
  // Compiled apart first: a text that does not compile leaves the valid
  // filter in place.
  TGIS_ParamsExpression fresh;
  if (!text.empty()) fresh = compile(text);
  query_ = std::move(fresh);
  Touch();
}

void TGIS_ParamsSectionVector::Assign(const TGIS_ParamsAbstract& source) {
  TGIS_ParamsSectionVector* target = getLine()->prepareParamsVector();
  (target ? target : this)->assignInternal(source);
}

void TGIS_ParamsSectionVector::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsSectionVector*>(&source); s && s != this) {
    // A group the source has not made yet counts as a new one.
    auto from = [s](int kind, auto* fresh) -> const TGIS_ParamsAbstract& {
      return s->groups_[kind] ? *s->groups_[kind] : *fresh;
    };
    if (!Shape) {
      setQuery(s->query_.Text);
      TGIS_ParamsRender r;
      getRender()->assignInternal(from(0, &r));
    }
    TGIS_ParamsLine l;
    getLine()->assignInternal(from(1, &l));
    TGIS_ParamsArea a;
    getArea()->assignInternal(from(2, &a));
    TGIS_ParamsMarker m;
    getMarker()->assignInternal(from(3, &m));
    TGIS_ParamsLabel b;
    getLabels()->assignInternal(from(4, &b));
    TGIS_ParamsChart c;
    getChart()->assignInternal(from(5, &c));
  }
  TGIS_ParamsSection::Assign(source);
}

void TGIS_ParamsSectionVector::LoadFromIni(TGIS_Ini& ini) {
  TGIS_ParamsSection::LoadFromIni(ini);
  setQuery(ini.ReadString("Query", query_.Text));
  getRender()->LoadFromIni(ini);
  getLine()->LoadFromIni(ini);
  getArea()->LoadFromIni(ini);
  getMarker()->LoadFromIni(ini);
  getLabels()->LoadFromIni(ini);
  getChart()->LoadFromIni(ini);
}

void TGIS_ParamsSectionVector::SaveToIni(TGIS_Ini& ini) const {
  TGIS_ParamsSection::SaveToIni(ini);
  ini.WriteString("Query", query_.Text);
  // A group not made yet saves its defaults.
  auto save = [&](int kind, const TGIS_ParamsVector& fresh) {
    (groups_[kind] ? *groups_[kind] : fresh).SaveToIni(ini);
  };
  save(0, TGIS_ParamsRender());
  save(1, TGIS_ParamsLine());
  save(2, TGIS_ParamsArea());
  save(3, TGIS_ParamsMarker());
  save(4, TGIS_ParamsLabel());
  save(5, TGIS_ParamsChart());
}

// ------------------------------------------------------------ pixel section

TGIS_ParamsSectionPixel::TGIS_ParamsSectionPixel() = default;
TGIS_ParamsSectionPixel::~TGIS_ParamsSectionPixel() = default;

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsSectionPixel::NewInstance() const {
  return std::make_unique<TGIS_ParamsSectionPixel>();
}

TGIS_ParamsPixel* TGIS_ParamsSectionPixel::getPixel() {
  if (!pixel_) {
    pixel_ = std::make_unique<TGIS_ParamsPixel>();
    pixel_->Section = this;
  }
  return pixel_.get();
}

void TGIS_ParamsSectionPixel::Assign(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsSectionPixel*>(&source); s && s != this) {
    if (s->pixel_)
      getPixel()->Assign(*s->pixel_);
    else
      getPixel()->Assign(TGIS_ParamsPixel());
  }
  TGIS_ParamsSection::Assign(source);
}

void TGIS_ParamsSectionPixel::LoadFromIni(TGIS_Ini& ini) {
  TGIS_ParamsSection::LoadFromIni(ini);
  getPixel()->LoadFromIni(ini);
}

void TGIS_ParamsSectionPixel::SaveToIni(TGIS_Ini& ini) const {
  TGIS_ParamsSection::SaveToIni(ini);
  if (pixel_)
    pixel_->SaveToIni(ini);
  else
    TGIS_ParamsPixel().SaveToIni(ini);
}

// ============================================================ section list

TGIS_ParamsList::TGIS_ParamsList(TGIS_ParamsSection** slot) : slot_(slot) {}

TGIS_ParamsList::~TGIS_ParamsList() = default;

size_t TGIS_ParamsList::checkIndex(int32_t index) const {
  if (index < 0 || index >= getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return size_t(index);
}

void TGIS_ParamsList::SetUp(std::unique_ptr<TGIS_ParamsSection> section) {
  items_.push_back(std::move(section));
  setSelected(0);
}

void TGIS_ParamsList::setSelected(int32_t index) {
  if (index < 0 || index >= getCount()) return;
  selected_ = index;
  if (slot_) *slot_ = items_[size_t(index)].get();
}

TGIS_ParamsSection* TGIS_ParamsList::getItem(int32_t index) {
  TGIS_ParamsSection* s = items_[checkIndex(index)].get();
  s->Shape = nullptr;
  return s;
}

void TGIS_ParamsList::setItem(int32_t index, const TGIS_ParamsSection& section) {
  items_[checkIndex(index)]->Assign(section);
}

int32_t TGIS_ParamsList::getSerial() const {
  uint32_t sum = 0;
  for (auto& s : items_) sum += uint32_t(s->Serial);
  return int32_t(sum);
}

void TGIS_ParamsList::Assign(const TGIS_ParamsList& other) {
  if (&other == this) return;
  items_.clear();
  for (auto& s : other.items_) items_.push_back(GisParamsCopy(*s));
  setSelected(0);
}

void TGIS_ParamsList::Clear() {
  while (items_.size() > 1) items_.pop_back();
  setSelected(0);
}

void TGIS_ParamsList::Add() {
  items_.push_back(GisParamsCopy(*items_[checkIndex(0)]));
  setSelected(getCount() - 1);
}

void TGIS_ParamsList::Delete() {
  if (selected_ == 0) return;
  items_.erase(items_.begin() + checkIndex(selected_));
  setSelected(0);
}

void TGIS_ParamsList::Exchange(int32_t index1, int32_t index2) {
  std::swap(items_[checkIndex(index1)], items_[checkIndex(index2)]);
}

void TGIS_ParamsList::LoadFromIni(TGIS_Ini& ini) {
  checkIndex(0);
  setSelected(0);
  ini.SetSection(0);
  items_[0]->LoadFromIni(ini);
  for (int32_t n = 1; n <= GIS_INI_MAX_INDEX && ini.SetSection(n); ++n) {
    if (n == 1) Clear();
    Add();
    items_[size_t(selected_)]->LoadFromIni(ini);
  }
}

void TGIS_ParamsList::SaveToIni(TGIS_Ini& ini) const {
  ini.ClearSections();
  for (int32_t i = 0; i < getCount(); ++i) {
    ini.SetSection(i);
    items_[size_t(i)]->SaveToIni(ini);
  }
}

void TGIS_ParamsList::LoadFromStrings(const TGIS_Strings& lines) {
  const std::string header = std::string("[") + kLayerSection + "]";
  bool found = false;
  for (const std::string& line : lines) {
    size_t b = 0, e = line.size();
    while (b < e && uint8_t(line[b]) <= ' ') ++b;
    while (e > b && uint8_t(line[e - 1]) <= ' ') --e;
    if (GisSameText(std::string_view(line).substr(b, e - b), header)) {
      found = true;
      break;
    }
  }
  TGIS_Strings text;
  text.reserve(lines.size() + 1);
  if (!found) text.push_back(header);
  text.insert(text.end(), lines.begin(), lines.end());
  TGIS_Ini ini(nullptr, "");
  ini.getIniFile().SetStrings(text);
  ini.SetLayer(nullptr);
  LoadFromIni(ini);
}

void TGIS_ParamsList::SaveToStrings(TGIS_Strings& lines) const {
  TGIS_Ini ini(nullptr, "");
  SaveToIni(ini);
  ini.getIniFile().GetStrings(lines);
}
