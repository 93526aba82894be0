// Rendering parameters of layers: the parameter groups (render, line, area,
// marker, label and chart for vector layers, pixel for raster layers), the
// sections that bundle them with the conditions under which they apply, and
// the list of sections a layer draws with.
//
// Every object carries a change serial that grows by one per change, so that
// holders see that something changed; a group's change also moves its
// section's serial. Groups and sections load from and save to the
// configuration (GisIni.h) under keys "Group.Key"; bad values keep the
// current value, and a file that holds only some keys keeps the rest.
//
// Edits of vector groups made through a section reached through a shape are
// copy-on-write: the first one gives the shape a section of its own (a copy
// of the layer's) and that and all later edits go there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisBaseObject.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisGdi.h"
#include "engine/core/GisGraphics.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisParamsSyntax.h"

class TGIS_SqlQuery;
class TGIS_SymbolAbstract;
class TGIS_ParamsSection;
class TGIS_ParamsSectionVector;

// Text forms (SaveToStrings) are written as lines directly; false saves
// through an in-memory ini file as before (the same text, slower; for tests).
void GisParamsSaveAsLines(bool on);

// A group that holds the values it is made with saves the texts of those
// values made once, and a load skips the keys that hold them; false saves
// and loads every key on its own (the same results, slower; for tests).
void GisParamsSavedDefaults(bool on);

// The rows of a group's keys (GisParams.cpp): each one saved, loaded and
// compared with another group's on its own. A load may skip the rows that
// hold the texts of the values the group is made with while the group
// still holds those values.
struct GisParamsRows;
template <class S>
struct GisParamsMadeLines;
#define GIS_PARAMS_ROWS(Class)                     \
  friend struct GisParamsRows;                     \
  void saveRows(TGIS_Ini& ini) const;              \
  void loadRows(TGIS_Ini& ini, bool skipDefaults); \
  bool sameRows(const Class& other) const;

// The value of an empty chart item, and the open upper zoom and scale limit.
constexpr double GIS_PARAMS_EMPTY = 1.7e308;

// A compiled expression (filter, render value, chart value) with the text it
// was compiled from. Query is none for an empty entry.
struct TGIS_SqlQueryDeleter {
  void operator()(TGIS_SqlQuery* query) const noexcept;
};
using TGIS_SqlQueryPtr = std::unique_ptr<TGIS_SqlQuery, TGIS_SqlQueryDeleter>;

struct TGIS_ParamsExpression {
  std::string Text;
  TGIS_SqlQueryPtr Query;
};

// What the parameters need of a shape: the section in effect for it (which
// the shape links to itself), whether it owns a section, and taking a
// section as its own. Shapes are base objects, and the shapes' root class
// derives from this one: a shape object then carries one table pointer,
// not two (a layer may hold millions of them).
class IGIS_ParamsShape : public TGIS_BaseObject {
public:
  ~IGIS_ParamsShape() override = default;
  virtual TGIS_ParamsSectionVector* getParams() = 0;
  virtual bool getLocalParams() const = 0;
  virtual void SetParamsInternal(std::unique_ptr<TGIS_ParamsSectionVector> section) = 0;
};

// ============================================================ base classes

class TGIS_ParamsAbstract : public TObject {
public:
  TGIS_ParamsAbstract() = default;
  TGIS_ParamsAbstract(const TGIS_ParamsAbstract&) = delete;
  TGIS_ParamsAbstract& operator=(const TGIS_ParamsAbstract&) = delete;

  // Change serial: 1 for every new object, copies included; it only grows
  // (wrapping past the 32-bit range), so holders compare it for equality.
  int32_t Serial = 1;

  void Touch() {
    Serial = int32_t(uint32_t(Serial) + 1u);
    touched_ = true;
  }

  // Copies the fields of a source of the same class (or a descendant) and
  // touches; a source of another class only touches.
  virtual void Assign(const TGIS_ParamsAbstract& source);
  // A new object of the same class holding this one's values.
  std::unique_ptr<TGIS_ParamsAbstract> CreateCopy() const;

  virtual void LoadFromIni(TGIS_Ini& ini) = 0;
  virtual void SaveToIni(TGIS_Ini& ini) const = 0;

  // A text of parameters loaded makes a section and its groups, and drops
  // them with the list: the thread keeps the room of dropped objects for
  // the next ones of the same size.
  static void* operator new(size_t bytes);
  static void operator delete(void* p, size_t bytes) noexcept;

protected:
  // The virtual constructor: a new object of this class with its defaults.
  virtual std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const = 0;
  // Touched at least once: Serial alone cannot say so, since a holder may
  // write back a serial it saved.
  bool everTouched() const { return touched_; }

private:
  bool touched_ = false;
};

// CreateCopy with the source's static type.
template <class T>
std::unique_ptr<T> GisParamsCopy(const T& source) {
  return std::unique_ptr<T>(static_cast<T*>(source.CreateCopy().release()));
}

// A group of one section.
class TGIS_ParamsSpecific : public TGIS_ParamsAbstract {
public:
  // The owning section, not owned; none for a free-standing group.
  TGIS_ParamsSection* Section = nullptr;

  // Touches this group and its section: the touch of every setter.
  void Touch();

  // The text form of one group: "Group.Key=value" lines. Loading leaves
  // keys that are missing as they are and the caller's lines unchanged;
  // saving appends the sorted lines and one empty line.
  virtual void LoadFromStrings(const TGIS_Strings& lines);
  virtual void SaveToStrings(TGIS_Strings& lines) const;
};

// The vector groups: copy-on-write through shapes.
class TGIS_ParamsVector : public TGIS_ParamsSpecific {
public:
  // Copies into prepareParams(): copy-on-write, like the setters.
  void Assign(const TGIS_ParamsAbstract& source) override;
  // Copies without copy-on-write; the base only touches.
  virtual void assignInternal(const TGIS_ParamsAbstract& source);
  // The shape's own section when this group's section was reached through
  // a shape (made, as a copy of the layer's section without its filter and
  // Render group, on first use); none otherwise.
  TGIS_ParamsSectionVector* prepareParamsVector();
  // The object a setter changes: this group, or its counterpart in the
  // shape's own section (a copy of this group made and stored there when
  // the section lacks it).
  virtual TGIS_ParamsVector* prepareParams() = 0;

protected:
  enum GroupKind { gkRender, gkLine, gkArea, gkMarker, gkLabels, gkChart, gkCount };
  TGIS_ParamsVector* prepareGroup(GroupKind kind);
};

// ============================================================ render

class TGIS_ParamsRender : public TGIS_ParamsVector {
public:
  TGIS_ParamsRender();
  ~TGIS_ParamsRender() override;

  void assignInternal(const TGIS_ParamsAbstract& source) override;
  TGIS_ParamsRender* prepareParams() override;
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  // The expression's text; empty when there is none.
  const std::string& getExpression() const { return expression_.Text; }
  // The compiled expression, or none.
  TGIS_SqlQuery* getExpressionQuery() const { return expression_.Query.get(); }
  // Compiles the text; a text that does not compile raises the query error
  // and leaves the expression as it was. An empty text removes it.
  void setExpression(const std::string& text);

  // Chart value expressions separated by ':'.
  const std::string& getChart() const { return chart_; }
  // One entry per item: the first two (minimum and maximum) empty become
  // "0", later empty ones have no query, items that do not compile "0".
  const std::vector<TGIS_ParamsExpression>& getChartExpressions() const { return chartList_; }
  void setChart(const std::string& text);

  double getMinVal() const { return minVal_; }
  void setMinVal(double v);
  double getMaxVal() const { return maxVal_; }
  void setMaxVal(double v);
  int32_t getZones() const { return zones_; }
  void setZones(int32_t v);
  double getMinValEx() const { return minValEx_; }
  void setMinValEx(double v);
  double getMaxValEx() const { return maxValEx_; }
  void setMaxValEx(double v);
  int32_t getZonesEx() const { return zonesEx_; }
  void setZonesEx(int32_t v);
  int32_t getSizeDefault() const { return sizeDefault_; }
  void setSizeDefault(int32_t v);
  TColor getColorDefault() const { return colorDefault_; }
  void setColorDefault(TColor v);
  int32_t getStartSize() const { return startSize_; }
  void setStartSize(int32_t v);
  int32_t getEndSize() const { return endSize_; }
  void setEndSize(int32_t v);
  TColor getStartColor() const { return startColor_; }
  void setStartColor(TColor v);
  TColor getEndColor() const { return endColor_; }
  void setEndColor(TColor v);
  int32_t getStartSizeEx() const { return startSizeEx_; }
  void setStartSizeEx(int32_t v);
  int32_t getEndSizeEx() const { return endSizeEx_; }
  void setEndSizeEx(int32_t v);
  TColor getStartColorEx() const { return startColorEx_; }
  void setStartColorEx(TColor v);
  TColor getEndColorEx() const { return endColorEx_; }
  void setEndColorEx(TColor v);
  int32_t getRound() const { return round_; }
  void setRound(int32_t v);

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  GIS_PARAMS_ROWS(TGIS_ParamsRender)
  TGIS_ParamsExpression expression_;
  std::string chart_;
  std::vector<TGIS_ParamsExpression> chartList_;
  double minVal_ = 0;
  double maxVal_ = 0;
  int32_t zones_ = 0;
  double minValEx_ = 0;
  double maxValEx_ = 0;
  int32_t zonesEx_ = 0;
  int32_t sizeDefault_ = 120;
  TColor colorDefault_ = 0x800000;
  int32_t startSize_ = 1;
  int32_t endSize_ = 480;
  TColor startColor_ = 0xFFFFFF;
  TColor endColor_ = 0x8000;
  int32_t startSizeEx_ = 1;
  int32_t endSizeEx_ = 480;
  TColor startColorEx_ = 0xFF;
  TColor endColorEx_ = 0xFFFFFF;
  int32_t round_ = 0;
};

// ============================================================ features

// Properties common to every drawn feature kind. Sizes are twips when
// positive and pixels when negative.
class TGIS_ParamsFeature : public TGIS_ParamsVector {
public:
  ~TGIS_ParamsFeature() override;

  void assignInternal(const TGIS_ParamsAbstract& source) override;

  bool getShowLegend() const { return showLegend_; }
  void setShowLegend(bool v);
  int32_t getSmartSize() const { return smartSize_; }
  void setSmartSize(int32_t v);
  const std::string& getSmartSizeField() const { return smartSizeField_; }
  void setSmartSizeField(const std::string& v);
  TColor getColor() const { return color_; }
  void setColor(TColor v);
  // The group's own copy of the fill picture, or none.
  TGIS_Bitmap* getBitmap() const { return bitmap_.get(); }
  // Keeps a copy of the given picture (none removes it); the caller keeps
  // its object.
  void setBitmap(const TGIS_Bitmap* v);
  TBrushStyle getPattern() const { return pattern_; }
  void setPattern(TBrushStyle v);
  TPenStyle getOutlineStyle() const { return outlineStyle_; }
  void setOutlineStyle(TPenStyle v);
  int32_t getOutlineWidth() const { return outlineWidth_; }
  void setOutlineWidth(int32_t v);
  TColor getOutlineColor() const { return outlineColor_; }
  void setOutlineColor(TColor v);
  TGIS_Bitmap* getOutlineBitmap() const { return outlineBitmap_.get(); }
  void setOutlineBitmap(const TGIS_Bitmap* v);
  TBrushStyle getOutlinePattern() const { return outlinePattern_; }
  void setOutlinePattern(TBrushStyle v);

  TGIS_ParamsFeature* prepareParams() override = 0;

protected:
  bool showLegend_ = false;
  int32_t smartSize_ = 0;
  std::string smartSizeField_;
  TColor color_ = 0;
  std::unique_ptr<TGIS_Bitmap> bitmap_;
  TBrushStyle pattern_ = bsSolid;
  TPenStyle outlineStyle_ = psSolid;
  int32_t outlineWidth_ = 0;
  TColor outlineColor_ = 0;
  std::unique_ptr<TGIS_Bitmap> outlineBitmap_;
  TBrushStyle outlinePattern_ = bsSolid;
};

class TGIS_ParamsLine : public TGIS_ParamsFeature {
public:
  TGIS_ParamsLine();

  void assignInternal(const TGIS_ParamsAbstract& source) override;
  TGIS_ParamsLine* prepareParams() override;
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  TPenStyle getStyle() const { return style_; }
  void setStyle(TPenStyle v);
  TGIS_SymbolAbstract* getSymbol() const { return symbol_; }
  void setSymbol(TGIS_SymbolAbstract* v);
  int32_t getWidth() const { return width_; }
  void setWidth(int32_t v);
  int32_t getSymbolGap() const { return symbolGap_; }
  void setSymbolGap(int32_t v);
  double getSymbolRotate() const { return symbolRotate_; }
  void setSymbolRotate(double v);
  // Not persisted.
  const std::string& getOutlineStyleEx() const { return outlineStyleEx_; }
  void setOutlineStyleEx(const std::string& v);

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  GIS_PARAMS_ROWS(TGIS_ParamsLine)
  TPenStyle style_ = psSolid;
  TGIS_SymbolAbstract* symbol_ = nullptr;
  int32_t width_ = 1;
  int32_t symbolGap_ = 0;
  double symbolRotate_ = 0;
  std::string outlineStyleEx_;
};

class TGIS_ParamsArea : public TGIS_ParamsFeature {
public:
  TGIS_ParamsArea();

  void assignInternal(const TGIS_ParamsAbstract& source) override;
  TGIS_ParamsArea* prepareParams() override;
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  TGIS_SymbolAbstract* getSymbol() const { return symbol_; }
  void setSymbol(TGIS_SymbolAbstract* v);
  int32_t getSymbolSize() const { return symbolSize_; }
  void setSymbolSize(int32_t v);
  double getSymbolRotate() const { return symbolRotate_; }
  void setSymbolRotate(double v);
  int32_t getSymbolGap() const { return symbolGap_; }
  void setSymbolGap(int32_t v);
  // Not persisted.
  const std::string& getOutlineStyleEx() const { return outlineStyleEx_; }
  void setOutlineStyleEx(const std::string& v);
  TGIS_SymbolAbstract* getOutlineSymbol() const { return outlineSymbol_; }
  void setOutlineSymbol(TGIS_SymbolAbstract* v);
  int32_t getOutlineSymbolGap() const { return outlineSymbolGap_; }
  void setOutlineSymbolGap(int32_t v);
  double getOutlineSymbolRotate() const { return outlineSymbolRotate_; }
  void setOutlineSymbolRotate(double v);

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  GIS_PARAMS_ROWS(TGIS_ParamsArea)
  TGIS_SymbolAbstract* symbol_ = nullptr;
  int32_t symbolSize_ = 120;
  double symbolRotate_ = 0;
  int32_t symbolGap_ = 120;
  std::string outlineStyleEx_;
  TGIS_SymbolAbstract* outlineSymbol_ = nullptr;
  int32_t outlineSymbolGap_ = 0;
  double outlineSymbolRotate_ = 0;
};

class TGIS_ParamsMarker : public TGIS_ParamsFeature {
public:
  TGIS_ParamsMarker();

  void assignInternal(const TGIS_ParamsAbstract& source) override;
  TGIS_ParamsMarker* prepareParams() override;
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  TGIS_MarkerStyle getStyle() const { return style_; }
  void setStyle(TGIS_MarkerStyle v);
  TGIS_SymbolAbstract* getSymbol() const { return symbol_; }
  void setSymbol(TGIS_SymbolAbstract* v);
  double getSymbolRotate() const { return symbolRotate_; }
  void setSymbolRotate(double v);
  int32_t getSize() const { return size_; }
  void setSize(int32_t v);

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  GIS_PARAMS_ROWS(TGIS_ParamsMarker)
  TGIS_MarkerStyle style_ = gisMarkerStyleBox;
  TGIS_SymbolAbstract* symbol_ = nullptr;
  double symbolRotate_ = 0;
  int32_t size_ = 100;
};

// ============================================================ label, chart

// TFontPitch comes from the drawing surface (GisGdi.h).

// The font of labels: face, size in points, styles, colour, character set
// and pitch, at a resolution. Height is the character height in pixels,
// negative, as the drawing surface takes it.
struct TGIS_ParamsFont {
  std::string Name = "Arial";
  int32_t Size = 8;
  TFontStyles Style = 0;
  TColor Color = 0x010101;
  uint8_t Charset = 1;
  TFontPitch Pitch = fpDefault;
  int32_t PixelsPerInch = 96;

  int32_t getHeight() const;
  friend bool operator==(const TGIS_ParamsFont&, const TGIS_ParamsFont&) = default;
};

class TGIS_ParamsLabel : public TGIS_ParamsFeature {
public:
  TGIS_ParamsLabel();

  void assignInternal(const TGIS_ParamsAbstract& source) override;
  TGIS_ParamsLabel* prepareParams() override;
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  bool getVisible() const { return visible_; }
  void setVisible(bool v);
  bool getAllocator() const { return allocator_; }
  void setAllocator(bool v);
  bool getDuplicates() const { return duplicates_; }
  void setDuplicates(bool v);
  const std::string& getField() const { return field_; }
  void setField(const std::string& v);
  const std::string& getValue() const { return value_; }
  void setValue(const std::string& v);
  TGIS_LabelAlignment getAlignment() const { return alignment_; }
  void setAlignment(TGIS_LabelAlignment v);
  TGIS_LabelPositions getPosition() const { return position_; }
  void setPosition(TGIS_LabelPositions v);
  const TGIS_ParamsFont& getFont() const { return font_; }
  // Takes the font (its colour made safe) unless it equals the current one.
  void setFont(const TGIS_ParamsFont& v);
  int32_t getHeight() const { return height_; }
  void setHeight(int32_t v);
  int32_t getWidth() const { return width_; }
  void setWidth(int32_t v);

  // Label rotation: a plain field, no setter and no touch.
  double Rotate = 0;

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  GIS_PARAMS_ROWS(TGIS_ParamsLabel)
  bool visible_ = true;
  bool allocator_ = true;
  bool duplicates_ = true;
  std::string field_;
  std::string value_;
  TGIS_LabelAlignment alignment_ = gisLabelAlignmentSingle;
  TGIS_LabelPositions position_ = GisLabelPositionBit(gisLabelPositionUpRight);
  TGIS_ParamsFont font_;
  int32_t height_ = 1500;
  int32_t width_ = 1500;
};

class TGIS_ParamsChart : public TGIS_ParamsFeature {
public:
  TGIS_ParamsChart() = default;

  void assignInternal(const TGIS_ParamsAbstract& source) override;
  TGIS_ParamsChart* prepareParams() override;
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  TGIS_ChartStyle getStyle() const { return style_; }
  void setStyle(TGIS_ChartStyle v);
  int32_t getSize() const { return size_; }
  void setSize(int32_t v);
  // Index 0 the minimum, 1 the maximum, then the data values;
  // GIS_PARAMS_EMPTY marks an empty item.
  const std::vector<double>& getValuesArray() const { return values_; }
  // The values as text, joined by ':'.
  std::string getValues() const;
  void setValues(const std::string& text);
  const std::string& getLegend() const { return legend_; }
  void setLegend(const std::string& text);

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  GIS_PARAMS_ROWS(TGIS_ParamsChart)
  TGIS_ChartStyle style_ = gisChartStylePie;
  int32_t size_ = 250;
  std::string legend_;
  std::vector<double> values_;
};

// ============================================================ pixel

// An ordered list of text lines that reports every change.
class TGIS_ParamsZoneList {
public:
  std::function<void()> OnChange;

  int32_t getCount() const { return int32_t(lines_.size()); }
  // Raises EListError outside 0..Count-1.
  const std::string& Get(int32_t index) const;
  void Put(int32_t index, const std::string& line);
  void Add(const std::string& line);
  void Insert(int32_t index, const std::string& line);
  void Delete(int32_t index);
  // Reports a change only when there was something to clear.
  void Clear();
  // Replaces every line; one change.
  void Assign(const std::vector<std::string>& lines);
  const std::vector<std::string>& getLines() const { return lines_; }

private:
  void changed() {
    if (OnChange) OnChange();
  }
  std::vector<std::string> lines_;
};

class TGIS_ParamsPixel : public TGIS_ParamsSpecific {
public:
  TGIS_ParamsPixel();

  void Assign(const TGIS_ParamsAbstract& source) override;
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  int32_t getPage() const { return page_; }
  void setPage(int32_t v);
  int32_t getRedBand() const { return redBand_; }
  void setRedBand(int32_t v);
  int32_t getGreenBand() const { return greenBand_; }
  void setGreenBand(int32_t v);
  int32_t getBlueBand() const { return blueBand_; }
  void setBlueBand(int32_t v);
  int32_t getGridBand() const { return gridBand_; }
  void setGridBand(int32_t v);
  double getGridNoValue() const { return gridNoValue_; }
  void setGridNoValue(double v);
  bool getGridShadow() const { return gridShadow_; }
  void setGridShadow(bool v);
  int32_t getGreen() const { return green_; }
  void setGreen(int32_t v);
  int32_t getBlue() const { return blue_; }
  void setBlue(int32_t v);
  int32_t getRed() const { return red_; }
  void setRed(int32_t v);
  int32_t getBrightness() const { return brightness_; }
  void setBrightness(int32_t v);
  int32_t getContrast() const { return contrast_; }
  void setContrast(int32_t v);
  bool getInversion() const { return inversion_; }
  void setInversion(bool v);
  bool getGrayScale() const { return grayScale_; }
  void setGrayScale(bool v);
  bool getHistogram() const { return histogram_; }
  void setHistogram(bool v);
  const std::string& getHistogramPath() const { return histogramPath_; }
  void setHistogramPath(const std::string& v);

  TGIS_ParamsZoneList& getTransparentZones() { return transparentZones_; }
  TGIS_ParamsZoneList& getGrayMapZones() { return grayMapZones_; }
  TGIS_ParamsZoneList& getRedMapZones() { return redMapZones_; }
  TGIS_ParamsZoneList& getGreenMapZones() { return greenMapZones_; }
  TGIS_ParamsZoneList& getBlueMapZones() { return blueMapZones_; }
  TGIS_ParamsZoneList& getFullRGBMapZones() { return fullRGBMapZones_; }
  TGIS_ParamsZoneList& getAltitudeMapZones() { return altitudeMapZones_; }
  const TGIS_ParamsZoneList& getTransparentZones() const { return transparentZones_; }
  const TGIS_ParamsZoneList& getGrayMapZones() const { return grayMapZones_; }
  const TGIS_ParamsZoneList& getRedMapZones() const { return redMapZones_; }
  const TGIS_ParamsZoneList& getGreenMapZones() const { return greenMapZones_; }
  const TGIS_ParamsZoneList& getBlueMapZones() const { return blueMapZones_; }
  const TGIS_ParamsZoneList& getFullRGBMapZones() const { return fullRGBMapZones_; }
  const TGIS_ParamsZoneList& getAltitudeMapZones() const { return altitudeMapZones_; }

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  GIS_PARAMS_ROWS(TGIS_ParamsPixel)
  void doTransparentZonesChange() { Touch(); }
  void doGrayMapZonesChange() { Touch(); }
  void doRedMapZonesChange() { Touch(); }
  void doGreeenMapZonesChange() { Touch(); }
  void doBlueMapZonesChange() { Touch(); }
  void doFullRGBMapZonesChange() { Touch(); }
  void doAltitudMapZonesChange() { Touch(); }

  // Stores a value after its rule unless the raw value equals the current
  // one; touches on a store.
  template <class T, class Rule>
  void setRuled(T& field, T value, Rule rule);

  int32_t page_ = 0;
  int32_t redBand_ = 0;
  int32_t greenBand_ = 0;
  int32_t blueBand_ = 0;
  int32_t gridBand_ = 0;
  double gridNoValue_ = 32768;
  bool gridShadow_ = true;
  int32_t green_ = 0;
  int32_t blue_ = 0;
  int32_t red_ = 0;
  int32_t brightness_ = 0;
  int32_t contrast_ = 0;
  bool inversion_ = false;
  bool grayScale_ = false;
  bool histogram_ = false;
  std::string histogramPath_;
  TGIS_ParamsZoneList transparentZones_;
  TGIS_ParamsZoneList grayMapZones_;
  TGIS_ParamsZoneList redMapZones_;
  TGIS_ParamsZoneList greenMapZones_;
  TGIS_ParamsZoneList blueMapZones_;
  TGIS_ParamsZoneList fullRGBMapZones_;
  TGIS_ParamsZoneList altitudeMapZones_;
};

// ============================================================ sections

// The conditions under which a layer draws with a section: style name,
// visibility, zoom and scale limits, legend caption. Keys have no prefix.
class TGIS_ParamsSection : public TGIS_ParamsAbstract {
public:
  TGIS_ParamsSection() = default;

  // The shape this section was reached through (not owned); edits of its
  // vector groups then go to the shape's own section.
  IGIS_ParamsShape* Shape = nullptr;

  void Assign(const TGIS_ParamsAbstract& source) override;
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  const std::string& getStyle() const { return style_; }
  void setStyle(const std::string& v);
  bool getVisible() const { return visible_; }
  void setVisible(bool v);
  double getMinZoom() const { return minZoom_; }
  void setMinZoom(double v);
  double getMaxZoom() const { return maxZoom_; }
  void setMaxZoom(double v);
  double getMinScale() const { return minScale_; }
  void setMinScale(double v);
  double getMaxScale() const { return maxScale_; }
  void setMaxScale(double v);
  const std::string& getLegend() const { return legend_; }
  void setLegend(const std::string& v);

  // True while the section holds what it was made with: nothing has
  // touched it (a copy is touched by its assignment), it is no shape's,
  // and it has made none of its groups.
  virtual bool isAsMade() const { return !everTouched() && !Shape; }
  // Makes the groups a load of parameters makes; their values stay.
  virtual void makeGroups() {}

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  GIS_PARAMS_ROWS(TGIS_ParamsSection)
  std::string style_;
  bool visible_ = true;
  double minZoom_ = 0;
  double maxZoom_ = GIS_PARAMS_EMPTY;
  double minScale_ = 0;
  double maxScale_ = GIS_PARAMS_EMPTY;
  std::string legend_;
};

class TGIS_ParamsSectionVector : public TGIS_ParamsSection {
public:
  TGIS_ParamsSectionVector();
  ~TGIS_ParamsSectionVector() override;

  // Copies into the shape's own section when reached through a shape.
  void Assign(const TGIS_ParamsAbstract& source) override;
  // The filter and Render group only when this section has no Shape link;
  // the other groups and the section fields always.
  void assignInternal(const TGIS_ParamsAbstract& source);
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  // The filter: only shapes for which it holds draw with this section.
  const std::string& getQuery() const { return query_.Text; }
  TGIS_SqlQuery* getQueryObject() const { return query_.Query.get(); }
  // A text that does not compile raises the query error and leaves the
  // filter as it was; an empty text removes it.
  void setQuery(const std::string& text);

  // The groups, made with their defaults on first access.
  TGIS_ParamsRender* getRender();
  TGIS_ParamsLine* getLine();
  TGIS_ParamsArea* getArea();
  TGIS_ParamsMarker* getMarker();
  TGIS_ParamsLabel* getLabels();
  TGIS_ParamsChart* getChart();
  // Whether a group exists yet, without making it.
  bool hasRender() const { return groups_[0] != nullptr; }
  bool isAsMade() const override;
  void makeGroups() override;

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  friend class TGIS_ParamsVector;
  template <class T>
  T* group(int kind);

  TGIS_ParamsExpression query_;
  std::unique_ptr<TGIS_ParamsVector> groups_[6];
};

class TGIS_ParamsSectionPixel : public TGIS_ParamsSection {
public:
  TGIS_ParamsSectionPixel();
  ~TGIS_ParamsSectionPixel() override;

  void Assign(const TGIS_ParamsAbstract& source) override;
  void LoadFromIni(TGIS_Ini& ini) override;
  void SaveToIni(TGIS_Ini& ini) const override;

  TGIS_ParamsPixel* getPixel();
  bool isAsMade() const override { return TGIS_ParamsSection::isAsMade() && !pixel_; }
  void makeGroups() override { getPixel(); }

protected:
  std::unique_ptr<TGIS_ParamsAbstract> NewInstance() const override;

private:
  std::unique_ptr<TGIS_ParamsPixel> pixel_;
};

// ============================================================ section list

// A layer's ordered list of sections. Item 0, the layer's default section,
// always exists once SetUp has run.
class TGIS_ParamsList {
public:
  // `slot` is the owner's field of its current section (may be none);
  // selecting a section writes it there.
  explicit TGIS_ParamsList(TGIS_ParamsSection** slot = nullptr);
  virtual ~TGIS_ParamsList();
  TGIS_ParamsList(const TGIS_ParamsList&) = delete;
  TGIS_ParamsList& operator=(const TGIS_ParamsList&) = delete;

  // Appends the owner's default section and selects it.
  void SetUp(std::unique_ptr<TGIS_ParamsSection> section);

  int32_t getCount() const { return int32_t(items_.size()); }
  int32_t getSelected() const { return selected_; }
  // An index outside the list changes nothing.
  void setSelected(int32_t index);
  // The section with its Shape link cleared; raises EListError outside the
  // list.
  TGIS_ParamsSection* getItem(int32_t index);
  // Assigns the section into the one at the index; raises EListError
  // outside the list.
  void setItem(int32_t index, const TGIS_ParamsSection& section);
  // The sum of the sections' serials: it moves with any change.
  int32_t getSerial() const;

  // Replaces the sections with copies of the other list's.
  void Assign(const TGIS_ParamsList& other);
  // Removes every section but item 0.
  void Clear();
  // Appends a copy of item 0 and selects it.
  void Add();
  // Removes the selected section unless it is item 0; selects item 0.
  void Delete();
  void Exchange(int32_t index1, int32_t index2);

  // The ini must have selected a layer: its main section loads into item
  // 0, each further section into a copy of item 0.
  void LoadFromIni(TGIS_Ini& ini);
  // Every key of every section, section i into the layer's section i.
  void SaveToIni(TGIS_Ini& ini) const;
  // Bare key=value lines load into item 0; a text made by SaveToStrings
  // loads all its sections. The caller's lines stay unchanged.
  void LoadFromStrings(const TGIS_Strings& lines);
  virtual void SaveToStrings(TGIS_Strings& lines) const;
  // The lines this list's SaveToStrings gives, in place of the lines there
  // were: their strings keep their room, so that a caller saving again and
  // again into one list allocates nothing once it has grown.
  void SaveToLines(TGIS_Strings& lines) const;
  // The lines SaveToStrings gives as one text, each followed by CR LF.
  void SaveToText(std::string& text) const;

private:
  template <class S>
  friend struct GisParamsMadeLines;
  size_t checkIndex(int32_t index) const;
  // Loads the lines through an in-memory configuration.
  void loadLines(const TGIS_Strings& lines);
  // Where the list holds one section as it was made and the lines are
  // those such a list saves, leaves the list as loading them would (which
  // only makes the section's groups) and answers true.
  bool loadAsMade(const TGIS_Strings& lines);

  int32_t selected_ = 0;
  std::vector<std::unique_ptr<TGIS_ParamsSection>> items_;
  TGIS_ParamsSection** slot_;
};
