// Rendering parameters: the saved text of every group, load(save(x)) == x,
// the change serial, copy-on-write through shapes, zone lists, sections and
// the section list, and bad configuration values.
#include "engine/core/GisParams.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "support/TestFiles.h"

namespace {

// The saved text of a group, one line per entry.
std::string savedText(const TGIS_ParamsSpecific& g) {
  TGIS_Strings lines;
  g.SaveToStrings(lines);
  std::string t;
  // Every line is followed by a newline, including the blank line a group saves last, so a group's
  // text ends in "\n\n".
  for (auto& l : lines) t += l + "\n";
  return t;
}

// Joins lines the same way as savedText, but for a whole list, so the section header lines are
// included.
std::string listText(const TGIS_ParamsList& list) {
  TGIS_Strings lines;
  list.SaveToStrings(lines);
  std::string t;
  for (auto& l : lines) t += l + "\n";
  return t;
}

// A shape that owns a section of its own once the parameters give it one.
class FakeShape : public IGIS_ParamsShape {
public:
  // layerSection belongs to the layer and is not owned here; getParams returns it until
  // SetParamsInternal gives the shape a section of its own.
  explicit FakeShape(TGIS_ParamsSectionVector* layerSection) : layer(layerSection) {}
  TGIS_ParamsSectionVector* getParams() override {
    // The shape's own section wins once it exists; marking the returned section with this shape is
    // what lets an edit made through it end up in a copy handed to SetParamsInternal, as the
    // copy-on-write test checks.
    TGIS_ParamsSectionVector* s = own ? own.get() : layer;
    s->Shape = this;
    return s;
  }
  bool getLocalParams() const override { return own != nullptr; }
  // Takes ownership of the copy the parameters make; made counts the copies, so tests can check
  // that repeated edits make only one.
  void SetParamsInternal(std::unique_ptr<TGIS_ParamsSectionVector> section) override {
    own = std::move(section);
    ++made;
  }
  // Not owned, and never freed by the shape.
  TGIS_ParamsSectionVector* layer;
  std::unique_ptr<TGIS_ParamsSectionVector> own;
  int made = 0;
};

// A parameter list of either kind, as a layer sets it up.
std::unique_ptr<TGIS_ParamsList> listOfKind(bool pixel) {
  // SetUp gives the list its main section, of the chosen kind, so the list saves a "[RodadUVO
  // Layer]" section with that kind's keys.
  auto list = std::make_unique<TGIS_ParamsList>();
  if (pixel)
    list->SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
  else
    list->SetUp(std::make_unique<TGIS_ParamsSectionVector>());
  return list;
}

}  // namespace

// ============================================================ saved text

TEST(Params, NewGroupsSaveTheirDefaults) {
  struct Case {
    const char* name;
    std::unique_ptr<TGIS_ParamsSpecific> group;
    const char* text;
  };
  // Each group writes its keys with its own prefix and sorted by key, then one blank line; every
  // value here is the default a newly built group holds.
  Case cases[] = {
      {"render", std::make_unique<TGIS_ParamsRender>(),
       "Render.Chart=\n"
       "Render.ColorDefault=NAVY\n"
       "Render.EndColor=GREEN\n"
       "Render.EndColorEx=WHITE\n"
       "Render.EndSize=480\n"
       "Render.EndSizeEx=480\n"
       "Render.Expression=\n"
       "Render.MaxVal=0\n"
       "Render.MaxValEx=0\n"
       "Render.MinVal=0\n"
       "Render.MinValEx=0\n"
       "Render.Round=0\n"
       "Render.SizeDefault=120\n"
       "Render.StartColor=WHITE\n"
       "Render.StartColorEx=RED\n"
       "Render.StartSize=1\n"
       "Render.StartSizeEx=1\n"
       "Render.Zones=0\n"
       "Render.ZonesEx=0\n"
       "\n"},
      {"line", std::make_unique<TGIS_ParamsLine>(),
       "Line.Bitmap=\n"
       "Line.Color=$10101\n"
       "Line.OutlineBitmap=\n"
       "Line.OutlineColor=$10101\n"
       "Line.OutlinePattern=SOLID\n"
       "Line.OutlineStyle=SOLID\n"
       "Line.OutlineWidth=0\n"
       "Line.Pattern=SOLID\n"
       "Line.ShowLegend=NO\n"
       "Line.SmartSize=-1\n"
       "Line.SmartSizeField=\n"
       "Line.Style=SOLID\n"
       "Line.Symbol=\n"
       "Line.SymbolGap=0\n"
       "Line.SymbolRotate=0\n"
       "Line.Width=1\n"
       "\n"},
      {"area", std::make_unique<TGIS_ParamsArea>(),
       "Area.Bitmap=\n"
       "Area.Color=GRAY\n"
       "Area.OutlineBitmap=\n"
       "Area.OutlineColor=$10101\n"
       "Area.OutlineGap=0\n"
       "Area.OutlinePattern=SOLID\n"
       "Area.OutlineRotate=0\n"
       "Area.OutlineStyle=SOLID\n"
       "Area.OutlineSymbol=\n"
       "Area.OutlineWidth=1\n"
       "Area.Pattern=SOLID\n"
       "Area.ShowLegend=NO\n"
       "Area.SmartSize=-1\n"
       "Area.SmartSizeField=\n"
       "Area.Symbol=\n"
       "Area.SymbolGap=120\n"
       "Area.SymbolRotate=0\n"
       "Area.SymbolSize=120\n"
       "\n"},
      {"marker", std::make_unique<TGIS_ParamsMarker>(),
       "Marker.Bitmap=\n"
       "Marker.Color=RED\n"
       "Marker.OutlineBitmap=\n"
       "Marker.OutlineColor=$10101\n"
       "Marker.OutlinePattern=SOLID\n"
       "Marker.OutlineWidth=0\n"
       "Marker.Pattern=SOLID\n"
       "Marker.ShowLegend=NO\n"
       "Marker.Size=100\n"
       "Marker.SmartSize=-1\n"
       "Marker.SmartSizeField=\n"
       "Marker.Style=BOX\n"
       "Marker.Symbol=\n"
       "Marker.SymbolRotate=0\n"
       "\n"},
      {"label", std::make_unique<TGIS_ParamsLabel>(),
       "Label.Alignment=SINGLE\n"
       "Label.Allocator=YES\n"
       "Label.Bitmap=\n"
       "Label.Color=YELLOW\n"
       "Label.Duplicates=YES\n"
       "Label.Field=\n"
       "Label.Font.Color=$10101\n"
       "Label.Font.Name=Arial\n"
       "Label.Font.Size=8\n"
       "Label.Font.Style=NORMAL\n"
       "Label.Height=1500\n"
       "Label.OutlineBitmap=\n"
       "Label.OutlineColor=$10101\n"
       "Label.OutlinePattern=SOLID\n"
       "Label.OutlineStyle=CLEAR\n"
       "Label.OutlineWidth=1\n"
       "Label.Pattern=TRANSPARENT\n"
       "Label.Position=UPRIGHT\n"
       "Label.Rotate=0\n"
       "Label.ShowLegend=NO\n"
       "Label.SmartSize=0\n"
       "Label.SmartSizeField=\n"
       "Label.Value=\n"
       "Label.Visible=YES\n"
       "Label.Width=1500\n"
       "\n"},
      {"chart", std::make_unique<TGIS_ParamsChart>(),
       "Chart.Legend=\n"
       "Chart.ShowLegend=NO\n"
       "Chart.Size=250\n"
       "Chart.Style=PIE\n"
       "Chart.Values=\n"
       "\n"},
      {"pixel", std::make_unique<TGIS_ParamsPixel>(),
       "Pixel.Blue=0\n"
       "Pixel.BlueBand=0\n"
       "Pixel.Brightness=0\n"
       "Pixel.Contrast=0\n"
       "Pixel.GrayScale=NO\n"
       "Pixel.Green=0\n"
       "Pixel.GreenBand=0\n"
       "Pixel.GridBand=0\n"
       "Pixel.GridNoValue=32768\n"
       "Pixel.GridShadow=YES\n"
       "Pixel.Histogram=NO\n"
       "Pixel.HistogramPath=\n"
       "Pixel.Inversion=NO\n"
       "Pixel.Page=0\n"
       "Pixel.Red=0\n"
       "Pixel.RedBand=0\n"
       "\n"},
  };
  // The case name is added to the failure message so it shows which group's text differs.
  for (auto& c : cases) EXPECT_EQ(savedText(*c.group), c.text) << c.name;
}

TEST(Params, NewSectionsAndListsSaveEveryKey) {
  // The section keys have no prefix; the open limits are written 1.7E308.
  TGIS_ParamsList pixels;
  pixels.SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
  // Section-level keys carry no group prefix.
  std::string sectionKeys =
      "MaxScale=1.7E308\n"
      "MaxZoom=1.7E308\n"
      "MinScale=0\n"
      "MinZoom=0\n";
  TGIS_ParamsPixel pixel;
  // The pixel group's text without its last "\n", which drops the group's blank line; the whole
  // section is sorted by key (Legend, the Max and Min limits, the Pixel keys, then Style and
  // Visible) and ends in one blank line.
  std::string pixelText = savedText(pixel);
  // Legend and the pixel keys, then the limits, then Style and Visible.
  EXPECT_EQ(listText(pixels), "[RodadUVO Layer]\nLegend=\n" + sectionKeys +
                                  pixelText.substr(0, pixelText.size() - 1) +
                                  "Style=\nVisible=YES\n\n");

  // A vector section writes all six groups even when none was touched,
  // and the filter.
  TGIS_ParamsList vectors;
  vectors.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
  // The added section is saved under the numbered header "[RodadUVO Layer 1]".
  vectors.Add();
  TGIS_Strings lines;
  vectors.SaveToStrings(lines);
  ASSERT_GT(lines.size(), 100u);
  EXPECT_EQ(lines[0], "[RodadUVO Layer]");
  size_t second = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "[RodadUVO Layer 1]") second = i;
  ASSERT_GT(second, 0u);
  // Both sections hold the same keys: 19 + 16 + 18 + 14 + 25 + 5 group
  // keys, 7 section keys and Query.
  EXPECT_EQ(second, 1u + 97u + 8u + 1u);
  // Both sections have the same length, so the total is exactly twice the index of the second
  // header.
  EXPECT_EQ(lines.size(), 2 * second);
  // The keys are looked up only in the first section's lines, from just after its header to the
  // second header.
  for (const char* key : {"Query=", "Style=", "Visible=YES", "Render.Round=0", "Line.Width=1",
                          "Area.Color=GRAY", "Marker.Size=100", "Label.Visible=YES",
                          "Chart.Size=250"})
    EXPECT_NE(std::find(lines.begin() + 1, lines.begin() + long(second), key),
              lines.begin() + long(second))
        << key;
}

// ============================================================ round trips

namespace {

// The fixed seed 16 makes every round repeat exactly, so the round number in a SCOPED_TRACE points
// at a case that can be run again.
struct Rng {
  std::mt19937 g{16};
  int32_t i32() { return int32_t(g()); }
  int32_t in(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(g); }
  bool flip() { return g() & 1; }
  // Values that DotFloatToStr writes with few digits.
  double real() { return in(-100000, 100000) / 100.0; }
  // One pick in ten is GIS_RENDER_COLOR; the others are 24-bit values taken from the generator's
  // low bits.
  TColor color() { return in(0, 9) == 0 ? GIS_RENDER_COLOR : TColor(g() & 0xFFFFFF); }
  // As with colors, one pick in ten is GIS_RENDER_SIZE; the others lie between -500 and 5000.
  int32_t size() { return in(0, 9) == 0 ? GIS_RENDER_SIZE : in(-500, 5000); }
  // Text that survives the file: no blank at either end, line breaks only
  // as CR LF (a lone LF is not kept by the format), not "nil".
  std::string text(bool allowEmpty = true) {
    // There are twelve fragments, matching in(0, 11); they cover backslashes, escape-like text, CR
    // LF, "=", ":", ";", brackets, blanks and a non-ASCII letter.
    static const char* parts[] = {"a", "B", "\\", "\\n", "\r\n", "=", ":", " ", "é", "x y", "[s]", ";"};
    std::string s;
    // Up to six fragments; with allowEmpty false at least one is picked, but trimming can still
    // leave the text empty, which is why there is a fallback below.
    int n = in(allowEmpty ? 0 : 1, 6);
    for (int k = 0; k < n; ++k) s += parts[in(0, 11)];
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // For example, a single " " fragment trims to "", which becomes "t".
    if (s.empty() && !allowEmpty) s = "t";
    return s;
  }
  std::string expression() {
    // The six expressions match in(0, 5); the empty one means no expression.
    static const char* e[] = {"", "POP", "A + B * 2", "NAME LIKE 'a%'", "X BETWEEN 1 AND 5", "[my field] / 3"};
    return e[in(0, 5)];
  }
};

// Fake symbols: names resolve to fixed addresses and back. Only the
// pointers are used, never what they point at.
char gSymbolStore[3];
// Distinct addresses inside gSymbolStore serve as symbol identities; i must be between 0 and 2.
TGIS_SymbolAbstract* fakeSymbol(int i) {
  return reinterpret_cast<TGIS_SymbolAbstract*>(&gSymbolStore[i]);
}
// Names in the same order as the indexes of fakeSymbol, so the index of a name is the index of its
// pointer.
const char* const kSymbolNames[3] = {"Arial:65", "Wingdings:74", "star"};

class SymbolHooks {
public:
  SymbolHooks() {
    // Name to pointer; a name that is not in the table resolves to nullptr.
    GisSetSymbolResolver([](const std::string& name) -> TGIS_SymbolAbstract* {
      for (int i = 0; i < 3; ++i)
        if (name == kSymbolNames[i]) return fakeSymbol(i);
      return nullptr;
    });
    // Pointer to name, with fromFile always false; together with the resolver, a symbol field
    // saves as its name and loads back as the same pointer.
    GisSetSymbolNameHook([](TGIS_SymbolAbstract* s, bool& fromFile) {
      fromFile = false;
      for (int i = 0; i < 3; ++i)
        if (s == fakeSymbol(i)) return std::string(kSymbolNames[i]);
      // A pointer that is not in the table gets an empty name.
      return std::string();
    });
  }
  // Removes both hooks, so tests that run later do not see the fake symbols.
  ~SymbolHooks() {
    GisSetSymbolResolver(nullptr);
    GisSetSymbolNameHook(nullptr);
  }
};

// k == 3 gives no symbol, so about a quarter of the picks test a null symbol's round trip.
TGIS_SymbolAbstract* randomSymbol(Rng& r) {
  int k = r.in(0, 3);
  return k == 3 ? nullptr : fakeSymbol(k);
}

// Sets every field of the shared feature base from raw enum values: brush patterns 0 to 7 and pen
// styles 0 to 5.
void randomFeature(TGIS_ParamsFeature& f, Rng& r) {
  f.setShowLegend(r.flip());
  f.setSmartSize(r.size());
  f.setSmartSizeField(r.text());
  f.setColor(r.color());
  f.setPattern(TBrushStyle(r.in(0, 7)));
  f.setOutlineStyle(TPenStyle(r.in(0, 5)));
  f.setOutlineWidth(r.size());
  f.setOutlineColor(r.color());
  f.setOutlinePattern(TBrushStyle(r.in(0, 7)));
}

// Compares one getter on both objects and names that getter in the failure message.
#define EXPECT_SAME(a, b, getter) EXPECT_EQ((a).getter(), (b).getter()) << #getter

// outlineStyle is false for markers, whose outline style is not saved and so cannot come back.
void expectFeature(const TGIS_ParamsFeature& a, const TGIS_ParamsFeature& b, bool outlineStyle) {
  EXPECT_SAME(a, b, getShowLegend);
  EXPECT_SAME(a, b, getSmartSize);
  EXPECT_SAME(a, b, getSmartSizeField);
  EXPECT_SAME(a, b, getColor);
  EXPECT_SAME(a, b, getPattern);
  if (outlineStyle) {
    EXPECT_SAME(a, b, getOutlineStyle);
  }
  EXPECT_SAME(a, b, getOutlineWidth);
  EXPECT_SAME(a, b, getOutlineColor);
  EXPECT_SAME(a, b, getOutlinePattern);
}

template <class G>
std::unique_ptr<G> reloaded(const G& g) {
  // Saves g and loads the lines into a new G; a field that the save leaves out therefore comes
  // back as its default rather than g's value.
  TGIS_Strings lines;
  g.SaveToStrings(lines);
  auto back = std::make_unique<G>();
  back->LoadFromStrings(lines);
  return back;
}

}  // namespace

TEST(Params, RandomGroupsReadBackEqual) {
  SymbolHooks hooks;
  Rng r;
  // 150 rounds of random values; the check at the end of the loop stops at the first round that
  // fails.
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    TGIS_ParamsRender rd;
    rd.setExpression(r.expression());
    // The chart text is either empty or a fixed four-item text whose first item is empty.
    rd.setChart(r.in(0, 1) ? ":100:POP:AREA" : "");
    rd.setMinVal(r.real());
    rd.setMaxVal(r.real());
    rd.setZones(r.i32());
    rd.setMinValEx(r.real());
    rd.setMaxValEx(r.real());
    rd.setZonesEx(r.i32());
    rd.setSizeDefault(r.size());
    rd.setColorDefault(r.color());
    rd.setStartSize(r.size());
    rd.setEndSize(r.size());
    rd.setStartColor(r.color());
    rd.setEndColor(r.color());
    rd.setStartSizeEx(r.size());
    rd.setEndSizeEx(r.size());
    rd.setStartColorEx(r.color());
    rd.setEndColorEx(r.color());
    rd.setRound(r.i32());
    auto rb = reloaded(rd);
    // The two string getters are compared in one loop through member-function pointers.
    for (auto get : {&TGIS_ParamsRender::getExpression, &TGIS_ParamsRender::getChart})
      EXPECT_EQ((rb.get()->*get)(), (rd.*get)());
    EXPECT_SAME(*rb, rd, getMinVal);
    EXPECT_SAME(*rb, rd, getMaxVal);
    EXPECT_SAME(*rb, rd, getZones);
    EXPECT_SAME(*rb, rd, getMinValEx);
    EXPECT_SAME(*rb, rd, getMaxValEx);
    EXPECT_SAME(*rb, rd, getZonesEx);
    EXPECT_SAME(*rb, rd, getSizeDefault);
    EXPECT_SAME(*rb, rd, getColorDefault);
    EXPECT_SAME(*rb, rd, getStartSize);
    EXPECT_SAME(*rb, rd, getEndSize);
    EXPECT_SAME(*rb, rd, getStartColor);
    EXPECT_SAME(*rb, rd, getEndColor);
    EXPECT_SAME(*rb, rd, getStartSizeEx);
    EXPECT_SAME(*rb, rd, getEndSizeEx);
    EXPECT_SAME(*rb, rd, getStartColorEx);
    EXPECT_SAME(*rb, rd, getEndColorEx);
    EXPECT_SAME(*rb, rd, getRound);
    // Only the number of compiled chart expressions is compared; the objects themselves belong to
    // each group.
    EXPECT_EQ(rb->getChartExpressions().size(), rd.getChartExpressions().size());

    TGIS_ParamsLine ln;
    randomFeature(ln, r);
    ln.setStyle(TPenStyle(r.in(0, 5)));
    ln.setSymbol(randomSymbol(r));
    ln.setWidth(r.size());
    ln.setSymbolGap(r.i32());
    ln.setSymbolRotate(r.real());
    auto lb = reloaded(ln);
    expectFeature(*lb, ln, true);
    EXPECT_SAME(*lb, ln, getStyle);
    EXPECT_SAME(*lb, ln, getSymbol);
    EXPECT_SAME(*lb, ln, getWidth);
    EXPECT_SAME(*lb, ln, getSymbolGap);
    EXPECT_SAME(*lb, ln, getSymbolRotate);

    TGIS_ParamsArea ar;
    randomFeature(ar, r);
    ar.setSymbol(randomSymbol(r));
    ar.setSymbolSize(r.size());
    ar.setSymbolRotate(r.real());
    ar.setSymbolGap(r.i32());
    ar.setOutlineSymbol(randomSymbol(r));
    ar.setOutlineSymbolGap(r.i32());
    ar.setOutlineSymbolRotate(r.real());
    auto ab = reloaded(ar);
    expectFeature(*ab, ar, true);
    EXPECT_SAME(*ab, ar, getSymbol);
    EXPECT_SAME(*ab, ar, getSymbolSize);
    EXPECT_SAME(*ab, ar, getSymbolRotate);
    EXPECT_SAME(*ab, ar, getSymbolGap);
    EXPECT_SAME(*ab, ar, getOutlineSymbol);
    EXPECT_SAME(*ab, ar, getOutlineSymbolGap);
    EXPECT_SAME(*ab, ar, getOutlineSymbolRotate);

    TGIS_ParamsMarker mk;
    randomFeature(mk, r);
    mk.setStyle(TGIS_MarkerStyle(r.in(0, 7)));
    mk.setSymbol(randomSymbol(r));
    mk.setSymbolRotate(r.real());
    mk.setSize(r.size());
    auto mb = reloaded(mk);
    expectFeature(*mb, mk, false);  // the marker's outline style has no key
    EXPECT_SAME(*mb, mk, getStyle);
    EXPECT_SAME(*mb, mk, getSymbol);
    EXPECT_SAME(*mb, mk, getSymbolRotate);
    EXPECT_SAME(*mb, mk, getSize);

    TGIS_ParamsLabel lab;
    randomFeature(lab, r);
    lab.setVisible(r.flip());
    lab.setAllocator(r.flip());
    lab.setDuplicates(r.flip());
    lab.setField(r.text());
    lab.setValue(r.text());
    lab.setAlignment(TGIS_LabelAlignment(r.in(0, 4)));
    lab.setPosition(TGIS_LabelPositions(r.in(1, 0x3FF)));  // the empty set reads as the default
    TGIS_ParamsFont font;
    // The font name is always non-empty here.
    font.Name = r.text(false);
    font.Size = r.in(-100, 100);
    font.Style = TFontStyles(r.in(0, 15));
    font.Color = r.color();
    lab.setFont(font);
    lab.setHeight(r.size());
    lab.setWidth(r.size());
    // The label's rotation is a public field rather than a setter.
    lab.Rotate = r.real();
    auto bb = reloaded(lab);
    expectFeature(*bb, lab, true);
    EXPECT_SAME(*bb, lab, getVisible);
    EXPECT_SAME(*bb, lab, getAllocator);
    EXPECT_SAME(*bb, lab, getDuplicates);
    EXPECT_SAME(*bb, lab, getField);
    EXPECT_SAME(*bb, lab, getValue);
    EXPECT_SAME(*bb, lab, getAlignment);
    EXPECT_SAME(*bb, lab, getPosition);
    EXPECT_SAME(*bb, lab, getHeight);
    EXPECT_SAME(*bb, lab, getWidth);
    // The font is compared as a whole: name, size, style and color.
    EXPECT_EQ(bb->getFont(), lab.getFont());
    EXPECT_EQ(bb->Rotate, lab.Rotate);

    TGIS_ParamsChart ch;
    ch.setShowLegend(r.flip());
    ch.setStyle(TGIS_ChartStyle(r.in(0, 1)));
    ch.setSize(r.size());
    // Values are "0:" and a number, then up to four more items, one in four of them empty; every
    // number is written by DotFloatToStr.
    std::string values = "0:" + DotFloatToStr(r.real());
    for (int k = r.in(0, 4); k > 0; --k)
      values += ":" + (r.in(0, 3) ? DotFloatToStr(r.real()) : std::string());
    ch.setValues(values);
    // Legend items without separators of their own: a text ending in two
    // separators loses one per save, as the legend rule drops one empty
    // last item at a time.
    auto item = [&r] {
      std::string t = r.text();
      t.erase(std::remove(t.begin(), t.end(), ':'), t.end());
      while (!t.empty() && t.back() == ' ') t.pop_back();
      return t;
    };
    // The fixed "min:max:" prefix, followed by two random items.
    ch.setLegend("min:max:" + item() + ":" + item());
    auto cb = reloaded(ch);
    EXPECT_SAME(*cb, ch, getShowLegend);
    EXPECT_SAME(*cb, ch, getStyle);
    EXPECT_SAME(*cb, ch, getSize);
    EXPECT_SAME(*cb, ch, getValuesArray);
    EXPECT_SAME(*cb, ch, getLegend);

    TGIS_ParamsPixel px;
    px.setPage(r.i32());
    // Bands below -1 are stored as -1, so the round trip compares the stored values; -3 and -2
    // come back as -1.
    px.setRedBand(r.in(-3, 9));
    px.setGreenBand(r.in(-3, 9));
    px.setBlueBand(r.in(-3, 9));
    px.setGridBand(r.in(-3, 9));
    px.setGridNoValue(r.real());
    px.setGridShadow(r.flip());
    // Color adjustments outside -100 to 100 are clamped when set, for example 250 becomes 100, and
    // the reloaded group must match the clamped value.
    px.setGreen(r.in(-300, 300));
    px.setBlue(r.in(-300, 300));
    px.setRed(r.in(-300, 300));
    px.setBrightness(r.in(-300, 300));
    px.setContrast(r.in(-300, 300));
    px.setInversion(r.flip());
    px.setGrayScale(r.flip());
    px.setHistogram(r.flip());
    px.setHistogramPath(r.text());
    // Each of the seven zone lists gets zero to four random lines.
    for (auto* zl : {&px.getTransparentZones(), &px.getGrayMapZones(), &px.getRedMapZones(),
                     &px.getGreenMapZones(), &px.getBlueMapZones(), &px.getFullRGBMapZones(),
                     &px.getAltitudeMapZones()})
      for (int k = r.in(0, 4); k > 0; --k) zl->Add(r.text());
    auto pb = reloaded(px);
    for (auto get : {&TGIS_ParamsPixel::getPage, &TGIS_ParamsPixel::getRedBand,
                     &TGIS_ParamsPixel::getGreenBand, &TGIS_ParamsPixel::getBlueBand,
                     &TGIS_ParamsPixel::getGridBand, &TGIS_ParamsPixel::getGreen,
                     &TGIS_ParamsPixel::getBlue, &TGIS_ParamsPixel::getRed,
                     &TGIS_ParamsPixel::getBrightness, &TGIS_ParamsPixel::getContrast})
      EXPECT_EQ((pb.get()->*get)(), (px.*get)());
    for (auto get : {&TGIS_ParamsPixel::getGridShadow, &TGIS_ParamsPixel::getInversion,
                     &TGIS_ParamsPixel::getGrayScale, &TGIS_ParamsPixel::getHistogram})
      EXPECT_EQ((pb.get()->*get)(), (px.*get)());
    EXPECT_SAME(*pb, px, getGridNoValue);
    EXPECT_SAME(*pb, px, getHistogramPath);
    // Const references, so that the comparisons below only read the zone lists.
    const TGIS_ParamsPixel& cpx = px;
    const TGIS_ParamsPixel& cpb = *pb;
    EXPECT_EQ(cpb.getTransparentZones().getLines(), cpx.getTransparentZones().getLines());
    EXPECT_EQ(cpb.getGrayMapZones().getLines(), cpx.getGrayMapZones().getLines());
    EXPECT_EQ(cpb.getRedMapZones().getLines(), cpx.getRedMapZones().getLines());
    EXPECT_EQ(cpb.getGreenMapZones().getLines(), cpx.getGreenMapZones().getLines());
    EXPECT_EQ(cpb.getBlueMapZones().getLines(), cpx.getBlueMapZones().getLines());
    EXPECT_EQ(cpb.getFullRGBMapZones().getLines(), cpx.getFullRGBMapZones().getLines());
    EXPECT_EQ(cpb.getAltitudeMapZones().getLines(), cpx.getAltitudeMapZones().getLines());
    // Stops after the first round that fails, so one broken key does not repeat 150 times in the
    // output.
    if (HasFailure()) break;
  }
}

// A text form written as lines directly is the text the ini file gives for
// the same save: vector and pixel lists of one to four sections (zone lists
// of up to 12 lines, so that "Zone10" sorts before "Zone2"), and the groups
// alone, without their header; each saved again, with the thread's kept key
// order, after other saves.
TEST(Params, SavedLinesEqualTheIniFilesText) {
  SymbolHooks hooks;
  Rng r;
  // Saves once with the line-writing path on and once with it off, and expects identical lines;
  // the flag is set back to true afterwards.
  auto both = [](auto& params) {
    TGIS_Strings fast, plain;
    params.SaveToStrings(fast);
    GisParamsSaveAsLines(false);
    params.SaveToStrings(plain);
    GisParamsSaveAsLines(true);
    EXPECT_EQ(fast, plain);
    // The size is returned so a caller can check that a whole list was written.
    return fast.size();
  };
  // A list's lines saved in place of the lines of the saves before (of
  // the other kind of list: longer, shorter), written directly and through
  // the ini file: the lines SaveToStrings gives.
  TGIS_Strings kept;
  // kept lives outside the loop, so each SaveToLines overwrites the lines of the previous save,
  // which was longer or shorter.
  auto replaced = [&kept](const TGIS_ParamsList& list) {
    TGIS_Strings want;
    list.SaveToStrings(want);
    list.SaveToLines(kept);
    EXPECT_EQ(kept, want);
    // plain starts with two stale lines, which the save must replace rather than append to.
    TGIS_Strings plain = {"old", std::string(40, 'x')};
    GisParamsSaveAsLines(false);
    list.SaveToLines(plain);
    GisParamsSaveAsLines(true);
    EXPECT_EQ(plain, want);
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TGIS_ParamsList vec;
    vec.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
    // Zero to three sections are added, so lists have one to four sections.
    for (int n = r.in(0, 3); n > 0; --n) vec.Add();
    for (int i = 0; i < vec.getCount(); ++i) {
      auto* s = static_cast<TGIS_ParamsSectionVector*>(vec.getItem(i));
      s->setStyle(r.text());
      s->setLegend(r.text());
      s->setMinZoom(r.real());
      randomFeature(*s->getLine(), r);
      randomFeature(*s->getArea(), r);
      randomFeature(*s->getMarker(), r);
      s->getLabels()->setField(r.text());
      s->getMarker()->setSymbol(randomSymbol(r));
      s->getRender()->setExpression(r.expression());
    }
    // More than 100 lines shows that every group of the vector section was written.
    EXPECT_GT(both(vec), size_t(100));
    // The text form: the same lines, each followed by CR LF, through the
    // written lines and through the ini file.
    auto asText = [](const TGIS_ParamsList& list) {
      TGIS_Strings lines;
      list.SaveToStrings(lines);
      std::string joined;
      // The text form ends every line, including the last, in CR LF; both outputs start as "old",
      // so they must be replaced rather than appended to.
      for (const std::string& l : lines) joined += l + "\r\n";
      std::string fast = "old", plain = "old";
      list.SaveToText(fast);
      GisParamsSaveAsLines(false);
      list.SaveToText(plain);
      GisParamsSaveAsLines(true);
      EXPECT_EQ(fast, joined);
      EXPECT_EQ(plain, joined);
    };
    asText(vec);
    TGIS_ParamsList pix;
    pix.SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
    for (int n = r.in(0, 3); n > 0; --n) pix.Add();
    for (int i = 0; i < pix.getCount(); ++i) {
      auto* p = static_cast<TGIS_ParamsSectionPixel*>(pix.getItem(i))->getPixel();
      p->setRed(r.in(-100, 100));
      p->setHistogramPath(r.text());
      // Up to 12 altitude zones, so the keys Zone10 to Zone12 can occur and sort before Zone2.
      for (int n = r.in(0, 12); n > 0; --n) p->getAltitudeMapZones().Add(r.text());
      for (int n = r.in(0, 2); n > 0; --n) p->getTransparentZones().Add(r.text());
    }
    both(pix);
    asText(pix);
    // vec and then pix, one after the other, so that each save replaces lines of the other kind of
    // list in kept.
    replaced(vec);
    replaced(pix);
    auto* s = static_cast<TGIS_ParamsSectionVector*>(vec.getItem(0));
    // Groups saved on their own, without a section header.
    both(*s->getLine());
    both(*s->getLabels());
    both(*s->getRender());
    both(*static_cast<TGIS_ParamsSectionPixel*>(pix.getItem(0))->getPixel());
  }
}

TEST(Params, RandomListsReadBackEqual) {
  Rng r;
  for (int round = 0; round < 20; ++round) {
    TGIS_ParamsList list;
    list.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
    for (int n = r.in(0, 3); n > 0; --n) list.Add();
    // Texts are never empty here: an empty text reads as "keep", so in a
    // further section it keeps item 0's text.
    auto expression = [&r] {
      std::string e;
      while (e.empty()) e = r.expression();
      return e;
    };
    for (int i = 0; i < list.getCount(); ++i) {
      auto* s = static_cast<TGIS_ParamsSectionVector*>(list.getItem(i));
      s->setStyle(r.text(false));
      s->setVisible(r.flip());
      double a = r.real(), b = r.real();
      if (std::fabs(a) > std::fabs(b)) std::swap(a, b);  // loading orders them
      s->setMinZoom(a);
      s->setMaxZoom(b);
      // Halving a and doubling b keeps the scale pair in the same order by size as the zoom pair,
      // so loading does not swap them.
      s->setMinScale(a / 2);
      s->setMaxScale(b * 2);
      s->setLegend(r.text(false));
      s->setQuery(expression());
      s->getLine()->setWidth(r.size());
      s->getLabels()->setField(r.text(false));
      s->getRender()->setExpression(expression());
    }
    // The reference text is taken before the reload and compared with the reloaded list's text.
    std::string text = listText(list);
    TGIS_ParamsList back;
    back.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
    TGIS_Strings lines;
    list.SaveToStrings(lines);
    back.LoadFromStrings(lines);
    EXPECT_EQ(back.getCount(), list.getCount());
    EXPECT_EQ(listText(back), text);
    // Beyond the whole-text comparison, the last section's filter, zoom and label field are
    // checked directly.
    auto* s0 = static_cast<TGIS_ParamsSectionVector*>(list.getItem(list.getCount() - 1));
    auto* b0 = static_cast<TGIS_ParamsSectionVector*>(back.getItem(back.getCount() - 1));
    EXPECT_EQ(b0->getQuery(), s0->getQuery());
    EXPECT_EQ(b0->getMinZoom(), s0->getMinZoom());
    EXPECT_EQ(b0->getLabels()->getField(), s0->getLabels()->getField());
  }
}

// A section list reads lines with or without the main section's header;
// lines before any header belong to the main section, and an error names
// the line counting the header the text lacks.
TEST(Params, ListLoadsLinesWithOrWithoutHeader) {
  struct Case {
    TGIS_Strings lines;
    int32_t width;      // of the main section
    size_t sections;    // 0: the load raises
    std::string where;  // in the message
  };
  const std::vector<Case> cases = {
      {{"Line.Width=7", "[RodadUVO Layer 1]", "Line.Width=9"}, 7, 2, ""},
      {{" [rodaduvo layer] ", "Line.Width=8"}, 8, 1, ""},
      {{"Line.Width=3", "[RodadUVO Layer 1]", "[RodadUVO Layer 1]"}, 0, 0, "line 4"},
      {{"[RodadUVO Layer]", "[RodadUVO Layer]"}, 0, 0, "line 2"},
  };
  for (const Case& c : cases) {
    TGIS_ParamsList list;
    list.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
    // A section count of 0 marks a case whose load must raise with the expected line number in its
    // message.
    if (c.sections == 0) {
      try {
        list.LoadFromStrings(c.lines);
        ADD_FAILURE() << c.where << ": no error";
      } catch (const EGIS_Exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
      }
      continue;
    }
    list.LoadFromStrings(c.lines);
    EXPECT_EQ(size_t(list.getCount()), c.sections);
    auto* main = static_cast<TGIS_ParamsSectionVector*>(list.getItem(0));
    EXPECT_EQ(main->getLine()->getWidth(), c.width);
  }
}

TEST(Params, LoadFromStringsKeepsWhatIsMissing) {
  TGIS_ParamsLine line;
  line.setStyle(psDash);
  line.setOutlineWidth(7);
  TGIS_Strings lines = {"Line.Width=30", "Line.Color=RED"};
  line.LoadFromStrings(lines);
  EXPECT_EQ(line.getWidth(), 30);
  // Colors keep red in the low byte, so RED reads as 0xFF.
  EXPECT_EQ(line.getColor(), 0xFFu);
  EXPECT_EQ(line.getStyle(), psDash);
  EXPECT_EQ(line.getOutlineWidth(), 7);
  // The caller's lines are not changed by loading.
  EXPECT_EQ(lines, (TGIS_Strings{"Line.Width=30", "Line.Color=RED"}));

  // "nil" keeps the current value, as files written before rely on; in
  // upper case it is a text like any other.
  line.setSmartSizeField("POP");
  // "nil" leaves both the text key and the integer key at their current values.
  line.LoadFromStrings({"Line.SmartSizeField=nil", "Line.Width=nil"});
  EXPECT_EQ(line.getSmartSizeField(), "POP");
  EXPECT_EQ(line.getWidth(), 30);
  line.LoadFromStrings({"Line.SmartSizeField=NIL"});
  EXPECT_EQ(line.getSmartSizeField(), "NIL");

  TGIS_Strings out;
  line.SaveToStrings(out);
  // Saving writes every key, starting with Bitmap in sorted order, and ends with the blank line.
  EXPECT_EQ(out.front(), "Line.Bitmap=");
  EXPECT_EQ(out.back(), "");
}

// ============================================================ serial

TEST(Params, EverySetterMovesTheSerialsOnlyOnChange) {
  SymbolHooks hooks;
  TGIS_ParamsSectionVector s;
  TGIS_ParamsSectionPixel p;
  TGIS_ParamsFont font;
  font.Size = 12;
  // Each change applied twice: the first moves the group and section
  // serials by one each, the second moves nothing.
  struct Case {
    const char* name;
    std::function<TGIS_ParamsSpecific*()> group;
    std::function<void()> change;
  };
  // Each lambda reaches its group through its section, so the group's Section link is the section
  // whose serial must move too.
  auto R = [&] { return s.getRender(); };
  auto L = [&] { return s.getLine(); };
  auto A = [&] { return s.getArea(); };
  auto M = [&] { return s.getMarker(); };
  auto B = [&] { return s.getLabels(); };
  auto C = [&] { return s.getChart(); };
  auto P = [&] { return p.getPixel(); };
  std::vector<Case> cases = {
      {"Render.Expression", R, [&] { R()->setExpression("POP > 10"); }},
      {"Render.Chart", R, [&] { R()->setChart("0:100:POP"); }},
      {"Render.MinVal", R, [&] { R()->setMinVal(1.5); }},
      {"Render.MaxVal", R, [&] { R()->setMaxVal(2.5); }},
      {"Render.Zones", R, [&] { R()->setZones(4); }},
      {"Render.MinValEx", R, [&] { R()->setMinValEx(1); }},
      {"Render.MaxValEx", R, [&] { R()->setMaxValEx(3); }},
      {"Render.ZonesEx", R, [&] { R()->setZonesEx(5); }},
      {"Render.SizeDefault", R, [&] { R()->setSizeDefault(7); }},
      {"Render.ColorDefault", R, [&] { R()->setColorDefault(0); }},  // stored as given
      {"Render.StartSize", R, [&] { R()->setStartSize(2); }},
      {"Render.EndSize", R, [&] { R()->setEndSize(3); }},
      {"Render.StartColor", R, [&] { R()->setStartColor(1); }},
      {"Render.EndColor", R, [&] { R()->setEndColor(2); }},
      {"Render.StartSizeEx", R, [&] { R()->setStartSizeEx(4); }},
      {"Render.EndSizeEx", R, [&] { R()->setEndSizeEx(5); }},
      {"Render.StartColorEx", R, [&] { R()->setStartColorEx(3); }},
      {"Render.EndColorEx", R, [&] { R()->setEndColorEx(4); }},
      {"Render.Round", R, [&] { R()->setRound(2); }},
      {"ShowLegend", L, [&] { L()->setShowLegend(true); }},
      {"SmartSize", L, [&] { L()->setSmartSize(5); }},
      {"SmartSizeField", L, [&] { L()->setSmartSizeField("F"); }},
      {"Color", L, [&] { L()->setColor(0xFF); }},
      {"Pattern", L, [&] { L()->setPattern(bsCross); }},
      {"OutlineStyle", L, [&] { L()->setOutlineStyle(psDot); }},
      {"OutlineWidth", L, [&] { L()->setOutlineWidth(3); }},
      {"OutlineColor", L, [&] { L()->setOutlineColor(0xFF00); }},
      {"OutlinePattern", L, [&] { L()->setOutlinePattern(bsClear); }},
      {"Line.Style", L, [&] { L()->setStyle(psDash); }},
      {"Line.Symbol", L, [&] { L()->setSymbol(fakeSymbol(0)); }},
      {"Line.Width", L, [&] { L()->setWidth(30); }},
      {"Line.SymbolGap", L, [&] { L()->setSymbolGap(9); }},
      {"Line.SymbolRotate", L, [&] { L()->setSymbolRotate(0.5); }},
      {"Line.OutlineStyleEx", L, [&] { L()->setOutlineStyleEx("x"); }},
      {"Area.Symbol", A, [&] { A()->setSymbol(fakeSymbol(1)); }},
      {"Area.SymbolSize", A, [&] { A()->setSymbolSize(9); }},
      {"Area.SymbolRotate", A, [&] { A()->setSymbolRotate(1); }},
      {"Area.SymbolGap", A, [&] { A()->setSymbolGap(9); }},
      {"Area.OutlineStyleEx", A, [&] { A()->setOutlineStyleEx("y"); }},
      {"Area.OutlineSymbol", A, [&] { A()->setOutlineSymbol(fakeSymbol(2)); }},
      {"Area.OutlineSymbolGap", A, [&] { A()->setOutlineSymbolGap(9); }},
      {"Area.OutlineSymbolRotate", A, [&] { A()->setOutlineSymbolRotate(2); }},
      {"Marker.Style", M, [&] { M()->setStyle(gisMarkerStyleCircle); }},
      {"Marker.Symbol", M, [&] { M()->setSymbol(fakeSymbol(0)); }},
      {"Marker.SymbolRotate", M, [&] { M()->setSymbolRotate(3); }},
      {"Marker.Size", M, [&] { M()->setSize(9); }},
      {"Label.Visible", B, [&] { B()->setVisible(false); }},
      {"Label.Allocator", B, [&] { B()->setAllocator(false); }},
      {"Label.Duplicates", B, [&] { B()->setDuplicates(false); }},
      {"Label.Field", B, [&] { B()->setField("NAME"); }},
      {"Label.Value", B, [&] { B()->setValue("v"); }},
      {"Label.Alignment", B, [&] { B()->setAlignment(gisLabelAlignmentCenter); }},
      {"Label.Position", B, [&] { B()->setPosition(1); }},
      {"Label.Font", B, [&] { B()->setFont(font); }},
      {"Label.Height", B, [&] { B()->setHeight(9); }},
      {"Label.Width", B, [&] { B()->setWidth(9); }},
      {"Chart.Style", C, [&] { C()->setStyle(gisChartStyleBar); }},
      {"Chart.Size", C, [&] { C()->setSize(9); }},
      {"Chart.Values", C, [&] { C()->setValues("0:100:5"); }},
      {"Chart.Legend", C, [&] { C()->setLegend("min:max:Roads"); }},
      {"Pixel.Page", P, [&] { P()->setPage(2); }},
      {"Pixel.RedBand", P, [&] { P()->setRedBand(2); }},
      {"Pixel.GreenBand", P, [&] { P()->setGreenBand(2); }},
      {"Pixel.BlueBand", P, [&] { P()->setBlueBand(2); }},
      {"Pixel.GridBand", P, [&] { P()->setGridBand(2); }},
      {"Pixel.GridNoValue", P, [&] { P()->setGridNoValue(-9999); }},
      {"Pixel.GridShadow", P, [&] { P()->setGridShadow(false); }},
      {"Pixel.Green", P, [&] { P()->setGreen(20); }},
      {"Pixel.Blue", P, [&] { P()->setBlue(20); }},
      {"Pixel.Red", P, [&] { P()->setRed(20); }},
      {"Pixel.Brightness", P, [&] { P()->setBrightness(20); }},
      {"Pixel.Contrast", P, [&] { P()->setContrast(20); }},
      {"Pixel.Inversion", P, [&] { P()->setInversion(true); }},
      {"Pixel.GrayScale", P, [&] { P()->setGrayScale(true); }},
      {"Pixel.Histogram", P, [&] { P()->setHistogram(true); }},
      {"Pixel.HistogramPath", P, [&] { P()->setHistogramPath("h"); }},
  };
  for (auto& c : cases) {
    TGIS_ParamsSpecific* g = c.group();
    TGIS_ParamsAbstract* sec = g->Section;
    ASSERT_NE(sec, nullptr);
    // The serials before the change; each must rise by exactly one.
    int32_t gs = g->Serial, ss = sec->Serial;
    c.change();
    EXPECT_EQ(g->Serial, gs + 1) << c.name;
    EXPECT_EQ(sec->Serial, ss + 1) << c.name;
    // The second call sets the value the group already holds, so neither serial may move.
    c.change();
    EXPECT_EQ(g->Serial, gs + 1) << c.name << " again";
    EXPECT_EQ(sec->Serial, ss + 1) << c.name << " again";
  }
}

TEST(Params, SerialRules) {
  TGIS_ParamsLine line;
  // A new group starts at serial 1.
  EXPECT_EQ(line.Serial, 1);
  line.setColor(0x010101);  // the current value after the black rule
  EXPECT_EQ(line.Serial, 1);
  line.setColor(0);  // black is stored as 0x010101, the current value
  EXPECT_EQ(line.Serial, 1);
  EXPECT_EQ(line.getColor(), 0x010101u);

  // A copy starts at 1 plus the touch of its assignment.
  line.setWidth(5);
  line.setWidth(6);
  // The source is at serial 3 after two width changes, but the copy is at 2: it starts at 1, and
  // the Assign adds one.
  auto copy = GisParamsCopy(line);
  EXPECT_EQ(copy->Serial, 2);
  EXPECT_EQ(copy->getWidth(), 6);

  // Font keys and the rotation load without a touch; other keys touch.
  TGIS_ParamsLabel label;
  label.LoadFromStrings({"Label.Font.Size=12", "Label.Font.Color=BLACK", "Label.Rotate=1.5"});
  EXPECT_EQ(label.getFont().Size, 12);
  EXPECT_EQ(label.getFont().Color, 0x010101u);
  EXPECT_EQ(label.Rotate, 1.5);
  EXPECT_EQ(label.Serial, 1);
  label.LoadFromStrings({"Label.Width=20"});
  // Width is not one of the keys exempt from touching, so this load moves the serial from 1 to 2.
  EXPECT_EQ(label.Serial, 2);

  // Pixel setters compare the raw value: -5 for a band of -1 stores -1
  // again and touches.
  TGIS_ParamsPixel px;
  // Trace: -5 is stored as -1 and touches (1 to 2); -5 again differs from the stored -1 and
  // touches (3); -1 matches and does not touch.
  px.setRedBand(-5);
  EXPECT_EQ(px.getRedBand(), -1);
  EXPECT_EQ(px.Serial, 2);
  px.setRedBand(-5);
  EXPECT_EQ(px.Serial, 3);
  px.setRedBand(-1);
  EXPECT_EQ(px.Serial, 3);

  // Zone lists: every change of a list touches the group and its section;
  // clearing an empty list is no change.
  TGIS_ParamsSectionPixel sec;
  TGIS_ParamsPixel* g = sec.getPixel();
  // The list is already empty, so clearing it does not count as a change.
  g->getAltitudeMapZones().Clear();
  EXPECT_EQ(g->Serial, 1);
  g->getAltitudeMapZones().Add("1,2,$FF0000");
  g->getAltitudeMapZones().Put(0, "1,3,$FF0000");
  g->getAltitudeMapZones().Delete(0);
  // One add, one put and one delete: three touches, from 1 to 4, and the section moves in step
  // with the group.
  EXPECT_EQ(g->Serial, 4);
  EXPECT_EQ(sec.Serial, 4);
  // Loading two lines into a list of one: a clear and two adds.
  g->getAltitudeMapZones().Add("x");
  g->LoadFromStrings({"Pixel.AltitudeMapZone1=a", "Pixel.AltitudeMapZone2=b"});
  // Trace: the Add makes 5, then the load clears (6) and adds two lines (7, 8).
  EXPECT_EQ(g->Serial, 8);
}

TEST(Params, PixelSetterRules) {
  TGIS_ParamsPixel px;
  px.setRed(150);
  px.setGreen(-101);
  px.setBlue(100);
  px.setBrightness(-100);
  px.setContrast(-250);
  px.setPage(-3);
  px.setGridBand(-7);
  px.setBlueBand(3);
  // Trace of the clamps: red 150 becomes 100, green -101 becomes -100, contrast -250 becomes -100,
  // page -3 becomes 0 and grid band -7 becomes -1, while blue band 3 and in-range values are kept.
  EXPECT_EQ(px.getRed(), 100);
  EXPECT_EQ(px.getGreen(), -100);
  EXPECT_EQ(px.getBlue(), 100);
  EXPECT_EQ(px.getBrightness(), -100);
  EXPECT_EQ(px.getContrast(), -100);
  EXPECT_EQ(px.getPage(), 0);
  EXPECT_EQ(px.getGridBand(), -1);
  EXPECT_EQ(px.getBlueBand(), 3);
  // Loading applies the same rules.
  px.LoadFromStrings({"Pixel.Red=-900", "Pixel.Page=-1", "Pixel.GreenBand=-2"});
  EXPECT_EQ(px.getRed(), -100);
  EXPECT_EQ(px.getPage(), 0);
  EXPECT_EQ(px.getGreenBand(), -1);
}

TEST(Params, AssignCopiesWhatTheClassesShare) {
  TGIS_ParamsMarker marker;
  marker.setColor(0x123456);
  marker.setPattern(bsCross);
  marker.setOutlineWidth(9);
  marker.setOutlineColor(0xFF);
  marker.setSmartSize(44);
  marker.setShowLegend(true);
  marker.setStyle(gisMarkerStyleCross);
  marker.setSize(77);
  TGIS_ParamsLine line;
  line.setStyle(psDot);
  line.setWidth(3);
  int32_t serial = line.Serial;
  // Assigning a group of another class copies only the fields of the feature base the two classes
  // share, and touches once.
  line.Assign(marker);
  EXPECT_EQ(line.getColor(), 0x123456u);
  EXPECT_EQ(line.getPattern(), bsCross);
  EXPECT_EQ(line.getOutlineWidth(), 9);
  EXPECT_EQ(line.getOutlineColor(), 0xFFu);
  EXPECT_EQ(line.getSmartSize(), 44);
  EXPECT_TRUE(line.getShowLegend());
  EXPECT_EQ(line.getStyle(), psDot);  // the line's own fields stay
  EXPECT_EQ(line.getWidth(), 3);
  EXPECT_EQ(line.Serial, serial + 1);

  // Another class altogether only touches.
  TGIS_ParamsRender render;
  // A render group shares none of those fields, so the Assign changes nothing but still touches.
  line.Assign(render);
  EXPECT_EQ(line.getColor(), 0x123456u);
  EXPECT_EQ(line.Serial, serial + 2);

  // Bitmaps are copied, not shared; a source without one frees the
  // target's.
  TGIS_Bitmap picture;
  picture.setImage(gdi::Image(2, 2));
  // setBitmap stores its own copy of the picture, not the pointer it is given.
  marker.setBitmap(&picture);
  ASSERT_NE(marker.getBitmap(), nullptr);
  EXPECT_NE(marker.getBitmap(), &picture);
  line.Assign(marker);
  ASSERT_NE(line.getBitmap(), nullptr);
  EXPECT_NE(line.getBitmap(), marker.getBitmap());
  EXPECT_EQ(line.getBitmap()->getWidth(), 2);
  // The source now has no bitmap, so the Assign leaves the target without one too.
  marker.setBitmap(nullptr);
  line.Assign(marker);
  EXPECT_EQ(line.getBitmap(), nullptr);
}

// ============================================================ render

TEST(Params, RenderChartExpressions) {
  TGIS_ParamsRender r;
  // "::" has only empty items: the stored text becomes empty, yet two expressions with the text
  // "0" and a compiled query remain.
  r.setChart("::");
  EXPECT_EQ(r.getChart(), "");
  ASSERT_EQ(r.getChartExpressions().size(), 2u);
  for (auto& e : r.getChartExpressions()) {
    EXPECT_EQ(e.Text, "0");
    EXPECT_NE(e.Query, nullptr);
  }

  // The text is kept as given, while the empty first item's expression has the text "0".
  r.setChart(":100:POP:AREA");
  EXPECT_EQ(r.getChart(), ":100:POP:AREA");
  std::vector<std::string> texts;
  for (auto& e : r.getChartExpressions()) texts.push_back(e.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"0", "100", "POP", "AREA"}));

  int32_t serial = r.Serial;
  // Setting the same chart text again does not touch.
  r.setChart(":100:POP:AREA");
  EXPECT_EQ(r.Serial, serial);

  // An empty data item has no expression; an item that does not compile
  // becomes the constant 0, and setChart never raises.
  r.setChart("0:9::A;B");
  ASSERT_EQ(r.getChartExpressions().size(), 4u);
  // Item 2 is the empty item, which has no query; item 3, "A;B", did not compile and has become
  // the text "0".
  EXPECT_EQ(r.getChartExpressions()[2].Query, nullptr);
  EXPECT_EQ(r.getChartExpressions()[3].Text, "0");
  EXPECT_EQ(r.getChart(), "0:9::A;B");

  r.setChart("");
  EXPECT_TRUE(r.getChartExpressions().empty());
}

TEST(Params, FailedExpressionKeepsTheValidOne) {
  TGIS_ParamsSectionVector s;
  TGIS_ParamsRender* r = s.getRender();
  r->setExpression("POP * 2");
  TGIS_SqlQuery* valid = r->getExpressionQuery();
  ASSERT_NE(valid, nullptr);
  int32_t serial = r->Serial, sectionSerial = s.Serial;
  // A failed compile leaves the text, the query object and both serials exactly as they were.
  EXPECT_THROW(r->setExpression("POP ; 2"), EGIS_Exception);
  EXPECT_EQ(r->getExpression(), "POP * 2");
  EXPECT_EQ(r->getExpressionQuery(), valid);
  EXPECT_EQ(r->Serial, serial);
  EXPECT_EQ(s.Serial, sectionSerial);
  // The same broken text again raises again instead of passing silently.
  EXPECT_THROW(r->setExpression("POP ; 2"), EGIS_Exception);

  // Removing the expression frees it and touches.
  r->setExpression("");
  // An empty expression frees the query and touches once; setting it empty a second time does not
  // touch.
  EXPECT_EQ(r->getExpressionQuery(), nullptr);
  EXPECT_EQ(r->Serial, serial + 1);
  r->setExpression("");
  EXPECT_EQ(r->Serial, serial + 1);

  // The message names the expression.
  try {
    r->setExpression("A ; B");
    FAIL();
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(std::string(e.what()).find("A ; B"), std::string::npos);
    // ErrorDetail holds the expression's raw text on its own.
    EXPECT_EQ(e.ErrorDetail, "A ; B");
  }

  // Loading raises and the keys after the expression are not read.
  TGIS_ParamsRender loaded;
  EXPECT_THROW(loaded.LoadFromStrings({"Render.Expression=A ; B", "Render.Round=5"}),
               EGIS_Exception);
  EXPECT_EQ(loaded.getRound(), 0);
  // The bad expression was not stored either, so the group keeps its empty default.
  EXPECT_EQ(loaded.getExpression(), "");

  // The filter of a vector section follows the same rule.
  s.setQuery("NAME = 'x'");
  // A filter that does not compile keeps the previous filter's text and its compiled query.
  EXPECT_THROW(s.setQuery("NAME = 'x' ;"), EGIS_Exception);
  EXPECT_EQ(s.getQuery(), "NAME = 'x'");
  EXPECT_NE(s.getQueryObject(), nullptr);
}

TEST(Params, RenderAssignCompilesItsOwnExpression) {
  TGIS_ParamsRender a, b;
  a.setExpression("POP / 2");
  a.setChart("0:9:POP");
  a.setZones(4);
  b.Assign(a);
  EXPECT_EQ(b.getExpression(), "POP / 2");
  ASSERT_NE(b.getExpressionQuery(), nullptr);
  // b's query is a separate object from a's, compiled from the copied text.
  EXPECT_NE(b.getExpressionQuery(), a.getExpressionQuery());
  EXPECT_EQ(b.getChartExpressions().size(), 3u);
  EXPECT_EQ(b.getZones(), 4);
}

// ============================================================ labels, charts

TEST(Params, ChartValuesAndLegend) {
  struct Case {
    const char* text;
    std::vector<double> values;
  };
  // Traced cases: two items alone give nothing; an empty middle item reads as GIS_PARAMS_EMPTY; a
  // non-number in the middle reads as 0; a trailing empty item is dropped; and "0:100:x" gives
  // nothing at all.
  const Case cases[] = {
      {"0:100:5::7", {0, 100, 5, GIS_PARAMS_EMPTY, 7}},
      {"0:100", {}},
      {"0:100:x", {}},
      {"0:100:x:3", {0, 100, 0, 3}},
      {"0:100:5:", {0, 100, 5}},
      {"::5", {GIS_PARAMS_EMPTY, GIS_PARAMS_EMPTY, 5}},
      {"", {}},
  };
  for (auto& c : cases) {
    TGIS_ParamsChart ch;
    ch.setValues(c.text);
    EXPECT_EQ(ch.getValuesArray(), c.values) << c.text;
  }
  TGIS_ParamsChart ch;
  EXPECT_EQ(ch.getValues(), "");
  ch.setValues("0:100:5::7");
  // The empty item is written back as 1.7E308, and setting that text again is no change.
  EXPECT_EQ(ch.getValues(), "0:100:5:1.7E308:7");
  int32_t serial = ch.Serial;
  ch.setValues("0:100:5:1.7E308:7");
  EXPECT_EQ(ch.Serial, serial);

  ch.setLegend("min:max:Roads:Rivers");
  EXPECT_EQ(ch.getLegend(), "min:max:Roads:Rivers");
  serial = ch.Serial;
  ch.setLegend("min:max:Roads:Rivers");
  EXPECT_EQ(ch.Serial, serial);
  // A legend with no items after "min:max" reads back as empty and touches once.
  ch.setLegend("min:max");
  EXPECT_EQ(ch.getLegend(), "");
  EXPECT_EQ(ch.Serial, serial + 1);
}

TEST(Params, LabelFont) {
  TGIS_ParamsLabel label;
  TGIS_ParamsFont f = label.getFont();
  EXPECT_EQ(f.Name, "Arial");
  EXPECT_EQ(f.Size, 8);
  EXPECT_EQ(f.getHeight(), -11);  // 8 points at 96 pixels per inch
  f.PixelsPerInch = 600;
  // 8 * 600 / 72 = 66.7, rounded to 67 and negated, in the same way that 8 * 96 / 72 = 10.7 gives
  // -11.
  EXPECT_EQ(f.getHeight(), -67);
  f.Size = INT32_MAX;
  // The product overflows an int32, and the height comes out clamped to -INT32_MAX.
  EXPECT_EQ(f.getHeight(), -INT32_MAX);

  TGIS_ParamsFont black = label.getFont();
  black.Color = 0;
  label.setFont(black);
  // Black in a font follows the same rule as other colors and is stored as 0x010101.
  EXPECT_EQ(label.getFont().Color, 0x010101u);
  label.setFont(label.getFont());
  // Only the first setFont changed anything, from 1 to 2; setting the font it already holds does
  // not touch.
  EXPECT_EQ(label.Serial, 2);
}

// ============================================================ copy-on-write

TEST(Params, EditsThroughAShapeGoToItsOwnSection) {
  TGIS_ParamsSectionVector layer;
  layer.setQuery("POP > 1");
  layer.getRender()->setExpression("POP");
  layer.getLine()->setColor(0xFF);
  FakeShape shape(&layer);
  int32_t layerSerial = layer.Serial;

  TGIS_ParamsSectionVector* through = shape.getParams();
  ASSERT_EQ(through, &layer);
  // The first edit through the shape copies the layer's section into the shape and applies the
  // width there; the layer keeps width 1 and its serial.
  through->getLine()->setWidth(30);
  EXPECT_EQ(layer.getLine()->getWidth(), 1);
  EXPECT_EQ(layer.Serial, layerSerial);
  ASSERT_NE(shape.own, nullptr);
  EXPECT_EQ(shape.made, 1);
  TGIS_ParamsSectionVector* own = shape.own.get();
  EXPECT_EQ(own->getLine()->getWidth(), 30);
  EXPECT_EQ(own->getLine()->getColor(), 0xFFu);  // the rest comes from the layer
  EXPECT_EQ(own->getQuery(), "");                // not the filter,
  EXPECT_FALSE(own->hasRender());                // and not the Render group

  // A second edit through the layer's section goes to the same copy.
  layer.Shape = &shape;
  // Shape is set again before this edit, which routes it to the existing copy: made stays at 1 and
  // the layer's area keeps its default.
  layer.getArea()->setColor(0xFF00);
  EXPECT_EQ(shape.made, 1);
  EXPECT_EQ(own->getArea()->getColor(), 0xFF00u);
  // 0x808080 is the gray of a new area group, which the layer still holds.
  EXPECT_EQ(layer.getArea()->getColor(), 0x808080u);

  // A Render edit through the shape is kept by the shape's section.
  layer.Shape = &shape;
  // The copy had no Render group, so this edit creates one in the copy, starting from the layer's
  // values (expression "POP") and linked to the copy.
  layer.getRender()->setZones(7);
  EXPECT_EQ(layer.getRender()->getZones(), 0);
  ASSERT_TRUE(own->hasRender());
  EXPECT_EQ(own->getRender()->getZones(), 7);
  EXPECT_EQ(own->getRender()->getExpression(), "POP");
  EXPECT_EQ(own->getRender()->Section, own);
  layer.Shape = &shape;
  layer.getRender()->setZones(8);
  EXPECT_EQ(own->getRender()->getZones(), 8);

  // Assigning a section reached through the shape copies into the shape's
  // section too.
  TGIS_ParamsSectionVector other;
  other.getMarker()->setSize(55);
  layer.Shape = &shape;
  // Assign copies the other section's groups into the shape's copy; the layer keeps its marker and
  // its filter.
  layer.Assign(other);
  EXPECT_EQ(own->getMarker()->getSize(), 55);
  EXPECT_EQ(layer.getMarker()->getSize(), 100);
  EXPECT_EQ(layer.getQuery(), "POP > 1");

  // Reached through the list, the section is edited in place.
  TGIS_ParamsList list;
  list.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
  FakeShape listed(static_cast<TGIS_ParamsSectionVector*>(list.getItem(0)));
  listed.getParams();
  auto* item = static_cast<TGIS_ParamsSectionVector*>(list.getItem(0));
  // Reached through the list, the section does not keep the shape's mark, so edits change the list
  // item itself and no copy is made.
  EXPECT_EQ(item->Shape, nullptr);
  item->getLine()->setWidth(9);
  EXPECT_EQ(item->getLine()->getWidth(), 9);
  EXPECT_EQ(listed.own, nullptr);
}

// ============================================================ zones

TEST(Params, ZoneLists) {
  TGIS_ParamsPixel px;
  px.getAltitudeMapZones().Add("old");
  // Keys 1 and 2 without 3 give two lines; the numbering ends at a gap.
  px.LoadFromStrings({"Pixel.AltitudeMapZone1=100,200,$FF0000", "Pixel.AltitudeMapZone2=12,12,$007FFF,Ponto12",
                      "Pixel.AltitudeMapZone4=lost"});
  // Keys are read from 1 upward and the reading stops at the first missing number, so Zone4 is
  // never reached and the old line is replaced.
  EXPECT_EQ(px.getAltitudeMapZones().getLines(),
            (std::vector<std::string>{"100,200,$FF0000", "12,12,$007FFF,Ponto12"}));
  // Without key 1 the list keeps its lines.
  px.LoadFromStrings({"Pixel.AltitudeMapZone2=x"});
  // With key 1 missing, nothing is read and the two lines stay.
  EXPECT_EQ(px.getAltitudeMapZones().getCount(), 2);

  // Five lines saved, then three: exactly the keys 1 to 3 remain.
  TGIS_Ini ini(nullptr, "");
  for (int i = 0; i < 5; ++i) px.getGrayMapZones().Add("z" + std::to_string(i));
  px.SaveToIni(ini);
  px.getGrayMapZones().Assign({"a", "b", "c"});
  // The second save writes three lines and removes the keys 4 and 5 left by the first save.
  px.SaveToIni(ini);
  TGIS_Strings keys;
  ini.getIniFile().ReadSection(ini.getCurrentSection(), keys);
  std::vector<std::string> zoneKeys;
  for (auto& k : keys)
    if (k.rfind("Pixel.GrayMapZone", 0) == 0) zoneKeys.push_back(k);
  std::sort(zoneKeys.begin(), zoneKeys.end());
  EXPECT_EQ(zoneKeys, (std::vector<std::string>{"Pixel.GrayMapZone1", "Pixel.GrayMapZone2",
                                                "Pixel.GrayMapZone3"}));

  // An empty line does not cut the list short on saving.
  TGIS_ParamsPixel gaps;
  // An empty line in the middle must not end the numbering when it is saved.
  gaps.getAltitudeMapZones().Assign({"1,2,RED", "", "3,4,BLUE"});
  auto back = reloaded(gaps);
  EXPECT_EQ(back->getAltitudeMapZones().getLines(),
            (std::vector<std::string>{"1,2,RED", "", "3,4,BLUE"}));

  // A backslash in a line survives the double escaping.
  gaps.getAltitudeMapZones().Assign({"1,2,RED,C:\\maps\\a"});
  EXPECT_EQ(reloaded(gaps)->getAltitudeMapZones().Get(0), "1,2,RED,C:\\maps\\a");
  // Index 1 is past the single line, so Get raises rather than returning empty text.
  EXPECT_THROW(gaps.getAltitudeMapZones().Get(1), EListError);
}

TEST(Params, ManyZoneLinesStayLinear) {
  // A 16-bit grid gets one line per value.
  TGIS_ParamsPixel px;
  std::vector<std::string> lines;
  for (int i = 0; i < 65536; ++i)
    lines.push_back(std::to_string(i) + "," + std::to_string(i) + ",$" + std::to_string(i));
  px.getAltitudeMapZones().Assign(lines);
  // All 65536 lines must come back in their order after one save and load.
  auto back = reloaded(px);
  EXPECT_EQ(back->getAltitudeMapZones().getLines(), lines);
}

// ============================================================ sections, list

TEST(Params, SectionLimitsAreOrderedOnLoad) {
  TGIS_ParamsList list;
  list.SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
  list.LoadFromStrings({"MinScale=5000", "MaxScale=1000", "MinZoom=-3", "MaxZoom=2"});
  TGIS_ParamsSection* s = list.getItem(0);
  // Limits are ordered by size: scales 5000 and 1000 swap; zoom -3 is larger in size than 2, so
  // MinZoom becomes 2 and MaxZoom -3.
  EXPECT_EQ(s->getMinScale(), 1000);
  EXPECT_EQ(s->getMaxScale(), 5000);
  EXPECT_EQ(s->getMinZoom(), 2);
  EXPECT_EQ(s->getMaxZoom(), -3);
}

TEST(Params, ListOperations) {
  TGIS_ParamsSection* current = nullptr;
  // The list keeps current pointing at its selected section.
  TGIS_ParamsList list(&current);
  list.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
  EXPECT_EQ(list.getCount(), 1);
  EXPECT_EQ(list.getSelected(), 0);
  EXPECT_EQ(current, list.getItem(0));

  static_cast<TGIS_ParamsSectionVector*>(list.getItem(0))->getLine()->setWidth(12);
  // Add selects the new section; the new section also has width 12, like item 0.
  list.Add();
  EXPECT_EQ(list.getCount(), 2);
  EXPECT_EQ(list.getSelected(), 1);
  EXPECT_EQ(current, list.getItem(1));
  EXPECT_EQ(static_cast<TGIS_ParamsSectionVector*>(list.getItem(1))->getLine()->getWidth(), 12);

  list.setSelected(5);
  // An index out of range leaves the selection at 1.
  EXPECT_EQ(list.getSelected(), 1);
  list.setSelected(0);
  EXPECT_EQ(current, list.getItem(0));
  list.Delete();  // item 0 stays
  EXPECT_EQ(list.getCount(), 2);
  list.setSelected(1);
  list.Delete();
  EXPECT_EQ(list.getCount(), 1);
  EXPECT_EQ(list.getSelected(), 0);
  EXPECT_EQ(current, list.getItem(0));

  // getItem, setItem and Exchange raise EListError for any index outside 0 to count - 1.
  EXPECT_THROW(list.getItem(1), EListError);
  EXPECT_THROW(list.getItem(-1), EListError);
  TGIS_ParamsSectionVector other;
  EXPECT_THROW(list.setItem(3, other), EListError);
  EXPECT_THROW(list.Exchange(0, 2), EListError);

  // A setter of item 1's line group raises the list's serial by one.
  list.Add();
  int32_t serial = list.getSerial();
  static_cast<TGIS_ParamsSectionVector*>(list.getItem(1))->getLine()->setColor(0xFF00);
  // A change deep in one group of item 1 raises the list's serial by exactly one.
  EXPECT_EQ(list.getSerial(), serial + 1);

  list.Add();
  static_cast<TGIS_ParamsSectionVector*>(list.getItem(2))->setStyle("third");
  list.Exchange(1, 2);
  EXPECT_EQ(list.getItem(1)->getStyle(), "third");
  // The item at index 2 moved to index 1, while the selected index is still 2.
  EXPECT_EQ(list.getSelected(), 2);

  other.setLegend("L");
  list.setItem(1, other);
  EXPECT_EQ(list.getItem(1)->getLegend(), "L");

  TGIS_ParamsList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.getCount(), 3);
  EXPECT_EQ(listText(copy), listText(list));
  // Assign gives the copy its own sections with the same text, not pointers shared with the
  // source.
  EXPECT_NE(copy.getItem(1), list.getItem(1));

  list.Clear();
  // Clear leaves a single main section, selected and reported through current.
  EXPECT_EQ(list.getCount(), 1);
  EXPECT_EQ(current, list.getItem(0));
}

TEST(Params, ListLoading) {
  TGIS_ParamsList list;
  list.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
  list.Add();
  list.Add();
  // The list has three sections and the text holds two: afterwards the list has two, and the last
  // section loaded is selected.
  list.LoadFromStrings({"[RodadUVO Layer]", "Line.Width=40", "Line.Color=BLUE", "",
                        "[RodadUVO Layer 1]", "Line.Color=RED"});
  ASSERT_EQ(list.getCount(), 2);
  EXPECT_EQ(list.getSelected(), 1);
  auto* s0 = static_cast<TGIS_ParamsSectionVector*>(list.getItem(0));
  auto* s1 = static_cast<TGIS_ParamsSectionVector*>(list.getItem(1));
  EXPECT_EQ(s0->getLine()->getWidth(), 40);
  EXPECT_EQ(s0->getLine()->getColor(), 0xFF0000u);
  // Section 1 has no width key of its own, so it keeps the 40 it took from section 0; BLUE is
  // stored as 0xFF0000.
  EXPECT_EQ(s1->getLine()->getWidth(), 40);
  EXPECT_EQ(s1->getLine()->getColor(), 0xFFu);

  // Bare key lines load into item 0; the extra section stays, the caller's
  // lines are unchanged.
  TGIS_Strings bare = {"Visible=NO"};
  // Lines without a header load into item 0 and select it.
  list.LoadFromStrings(bare);
  EXPECT_FALSE(list.getItem(0)->getVisible());
  EXPECT_EQ(list.getCount(), 2);
  EXPECT_EQ(list.getSelected(), 0);
  EXPECT_EQ(bare, TGIS_Strings{"Visible=NO"});

  // The section line is found in any letter case and with blanks around.
  list.LoadFromStrings({"  [rodaduvo layer] ", "Legend=lower"});
  EXPECT_EQ(list.getItem(0)->getLegend(), "lower");

  // Saving replaces every extra section of the text.
  TGIS_Ini ini(nullptr, "");
  ini.getIniFile().SetStrings({"[RodadUVO Layer]", "a=1", "[RodadUVO Layer 1]", "b=1",
                               "[RodadUVO Layer 2]", "c=1", "[RodadUVO Layer 3]", "d=1"});
  ini.SetLayer(nullptr);
  list.Clear();
  // Saving a cleared list removes the sections numbered 1 to 3 from the ini text.
  list.SaveToIni(ini);
  TGIS_Strings sections;
  ini.getIniFile().ReadSections(sections);
  // Only the main section remains, and its keys that the parameters do not write are left in
  // place.
  EXPECT_EQ(sections, (TGIS_Strings{"RodadUVO Layer"}));
  EXPECT_EQ(ini.getIniFile().ReadString("RodadUVO Layer", "a", ""), "1");  // foreign keys stay

  // A query that does not compile raises out of the load.
  EXPECT_THROW(list.LoadFromStrings({"Query=A ; B"}), EGIS_Exception);
}

TEST(Params, BitmapsLoadFromFilesAndSaveTheirPath) {
  auto dir = core_test::freshDir("params-bitmaps");
  std::string file = (dir / "hatch.png").string();
  {
    TGIS_Bitmap made;
    // A 3 by 2 image saved as a file, which Area.Bitmap names by path.
    made.setImage(gdi::Image(3, 2, 0xFFFF0000u));
    made.SaveToFile(file);
  }

  TGIS_ParamsArea area;
  area.LoadFromStrings({"Area.Bitmap=" + file});
  ASSERT_NE(area.getBitmap(), nullptr);
  EXPECT_EQ(area.getBitmap()->getWidth(), 3);
  auto back = reloaded(area);
  ASSERT_NE(back->getBitmap(), nullptr);
  // The reloaded bitmap reports the same path, so a bitmap is saved as its file path.
  EXPECT_EQ(back->getBitmap()->getPath(), area.getBitmap()->getPath());

  // A missing file keeps a fresh copy of the bitmap held, and touches.
  TGIS_Bitmap* before = area.getBitmap();
  int32_t serial = area.Serial;
  area.LoadFromStrings({"Area.Bitmap=" + (dir / "missing.png").string()});
  ASSERT_NE(area.getBitmap(), nullptr);
  EXPECT_NE(area.getBitmap(), before);
  EXPECT_EQ(area.getBitmap()->getWidth(), 3);
  EXPECT_GT(area.Serial, serial);
  // Without a bitmap nothing changes.
  TGIS_ParamsArea none;
  none.LoadFromStrings({"Area.Bitmap=" + (dir / "missing.png").string()});
  EXPECT_EQ(none.getBitmap(), nullptr);
  EXPECT_EQ(none.Serial, 1);

  // The outline gap and rotation keys of areas.
  none.LoadFromStrings({"Area.OutlineGap=50", "Area.OutlineSymbolGap=60", "Area.OutlineRotate=2"});
  // The result is 50, the value of the saved key Area.OutlineGap, and not the 60 of
  // OutlineSymbolGap.
  EXPECT_EQ(none.getOutlineSymbolGap(), 50);
  EXPECT_EQ(none.getOutlineSymbolRotate(), 2);
  // A marker has no outline style key.
  TGIS_ParamsMarker marker;
  marker.LoadFromStrings({"Marker.OutlineStyle=DASH"});
  // The DASH value is not applied, so the marker keeps its solid outline.
  EXPECT_EQ(marker.getOutlineStyle(), psSolid);
}

// ============================================================ bad input

TEST(Params, BadValuesGiveTheDefault) {
  // Values no non-text kind accepts. Every key of every group gets each:
  // a non-text key keeps its default, a text key takes the text, and the
  // expression keys either compile or raise the query error.
  const char* bad[] = {"junk", "", "nil", "$", "::", "99999999999", "0x", "\\", "-", "YES:NO",
                       "$FFFFFFFFF", "1e", "RENDER:1", "\xff\xfe", "[x]"};
  // Keys whose value is free text, so any of the bad values is stored as given.
  const std::set<std::string> textKeys = {
      "Line.SmartSizeField", "Area.SmartSizeField", "Marker.SmartSizeField", "Label.SmartSizeField",
      "Label.Field",         "Label.Value",         "Label.Font.Name",       "Pixel.HistogramPath",
      "Render.Chart",        "Style",               "Legend"};
  const std::set<std::string> expressionKeys = {"Render.Expression", "Query"};
  // Float keys take a number too long for an integer.
  const std::set<std::string> floatKeys = {
      "Render.MinVal",       "Render.MaxVal",       "Render.MinValEx",     "Render.MaxValEx",
      "Line.SymbolRotate",   "Area.SymbolRotate",   "Area.OutlineRotate",  "Marker.SymbolRotate",
      "Label.Rotate",        "Pixel.GridNoValue",   "MinZoom",             "MaxZoom",
      "MinScale",            "MaxScale"};
  // Both kinds of list are checked, each with every key it saves.
  for (bool pixel : {false, true}) {
    auto make = [pixel] { return listOfKind(pixel); };
    TGIS_Strings defaults;
    make()->SaveToStrings(defaults);
    // Lines without "=" are headers or blank lines and are skipped.
    for (const std::string& line : defaults) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      for (const char* value : bad) {
        SCOPED_TRACE(key + "=" + value);
        // A new list for each key and value, so one bad value cannot affect the next.
        auto list = make();
        try {
          list->LoadFromStrings({key + "=" + value});
        } catch (const EGIS_Exception&) {
          // Only the two expression keys may raise; any other key that raises fails here.
          EXPECT_TRUE(expressionKeys.count(key));
          continue;
        }
        TGIS_Strings out;
        list->SaveToStrings(out);
        // Bad values may change a value but never the number of saved lines.
        ASSERT_EQ(out.size(), defaults.size());
        for (size_t i = 0; i < out.size(); ++i) {
          if (out[i] == defaults[i]) continue;
          std::string k = out[i].substr(0, out[i].find('='));
          // The long number is accepted only by float keys; for any other key, a changed line is a
          // failure.
          bool number = floatKeys.count(k) && std::string(value) == "99999999999";
          EXPECT_TRUE(k == key && (textKeys.count(k) || expressionKeys.count(k) || number))
              << out[i];
        }
      }
    }
  }
}

// A section's groups read their own keys whichever keys of the other groups
// the text holds, in any case: a list loads any subset of the saved keys
// as each group loaded alone does.
TEST(Params, GroupsReadTheirKeysWhateverElseTheTextHolds) {
  SymbolHooks hooks;
  std::mt19937 g(11);
  // Every key a vector section saves, with a value not its default.
  TGIS_ParamsSectionVector filled;
  filled.getLine()->setWidth(31);
  filled.getLine()->setColor(0x123456);
  filled.getArea()->setSymbolGap(77);
  filled.getMarker()->setSize(333);
  filled.getLabels()->setField("NAME");
  // Every field of the font is given a value that is not the default.
  filled.getLabels()->setFont(TGIS_ParamsFont{"Serif", 13, 0, 0x222222, 1, fpDefault, 96});
  filled.getChart()->setSize(444);
  filled.getRender()->setZones(6);
  filled.setStyle("st");
  TGIS_ParamsList source;
  source.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
  // setItem copies filled into the list, so its text has every key with these values.
  source.setItem(0, filled);
  TGIS_Strings all;
  source.SaveToStrings(all);
  std::vector<std::string> entries;
  for (const std::string& l : all)
    if (l.find('=') != std::string::npos) entries.push_back(l);
  // More than 100 key lines, one line per key of every group.
  ASSERT_GT(entries.size(), 100u);
  auto turned = [&](std::string key) {
    for (char& c : key)
      if (std::isalpha(uint8_t(c)) && g() % 2) c = char(c ^ 0x20);
    return key;
  };
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    // A few keys of one group, or of a few, or of all; names in any case.
    const int keep = round % 3 == 0 ? 1 : round % 3 == 1 ? 8 : 60;
    TGIS_Strings text;
    for (int k = 0; k < keep; ++k) {
      // Keys are picked with repetition, so a key may appear twice, and the later line decides.
      const std::string& e = entries[g() % entries.size()];
      const size_t eq = e.find('=');
      text.push_back(turned(e.substr(0, eq)) + e.substr(eq));
    }
    TGIS_ParamsList list;
    list.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
    list.LoadFromStrings(text);
    auto* loaded = static_cast<TGIS_ParamsSectionVector*>(list.getItem(0));
    TGIS_ParamsRender render;
    TGIS_ParamsLine line;
    TGIS_ParamsArea area;
    TGIS_ParamsMarker marker;
    TGIS_ParamsLabel label;
    TGIS_ParamsChart chart;
    const std::pair<TGIS_ParamsSpecific*, TGIS_ParamsSpecific*> groups[] = {
        {&render, loaded->getRender()}, {&line, loaded->getLine()},     {&area, loaded->getArea()},
        {&marker, loaded->getMarker()}, {&label, loaded->getLabels()}, {&chart, loaded->getChart()}};
    for (const auto& [alone, inList] : groups) {
      // Each group alone loads the whole text, including keys that are not its own, and must end
      // with the same saved text as its twin in the list.
      alone->LoadFromStrings(text);
      EXPECT_EQ(savedText(*inList), savedText(*alone));
    }
  }
  // The raster group too.
  TGIS_ParamsSectionPixel pixel;
  pixel.getPixel()->setRedBand(3);
  pixel.getPixel()->getTransparentZones().Add("1,2,3");
  // Keys in lower and upper case, a text with a key of another group, and a text with no pixel key
  // at all.
  for (const TGIS_Strings& text : {TGIS_Strings{"pixel.redband=3", "PIXEL.TRANSPARENTZONE1=a"},
                                   TGIS_Strings{"Style=x", "Pixel.GreenBand=2"}, TGIS_Strings{"Style=x"}}) {
    TGIS_ParamsList list;
    list.SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
    list.LoadFromStrings(text);
    TGIS_ParamsPixel alone;
    alone.LoadFromStrings(text);
    EXPECT_EQ(savedText(*static_cast<TGIS_ParamsSectionPixel*>(list.getItem(0))->getPixel()), savedText(alone));
  }
}

// Keys of a prefix the section lacks read as missing, keys of it in any
// case are found, and a write while the reads are skipped is read back.
TEST(Params, AbsentKeysSkipOnlyWhatTheSectionLacks) {
  TGIS_Ini ini(nullptr, "");
  ini.getIniFile().SetStrings({"[RodadUVO Layer]", "grp.Width=5", "Other.x=1"});
  ini.SetLayer(nullptr);
  {
    // The prefix "Grp." is present in the section as "grp.", so its keys are looked up in any
    // case, and a missing one still gives the default.
    TGIS_Ini::AbsentKeys present(ini, "Grp.");
    EXPECT_EQ(ini.ReadInteger("GRP.WIDTH", 1), 5);
    EXPECT_EQ(ini.ReadInteger("Grp.Height", 1), 1);
  }
  {
    // "None." keys read as missing, while keys of other prefixes are read as usual; a write made
    // inside the scope is read back.
    TGIS_Ini::AbsentKeys absent(ini, "None.");
    EXPECT_EQ(ini.ReadInteger("None.Width", 1), 1);
    EXPECT_EQ(ini.ReadInteger("Other.x", 0), 1);
    ini.WriteInteger("None.Width", 9);
    EXPECT_EQ(ini.ReadInteger("None.Width", 1), 9);
  }
  {
    TGIS_Ini::AbsentKeys absent(ini, "Miss.");
    // After switching to section 1, a key written there under the skipped prefix is still read
    // back.
    ini.SetSection(1);
    ini.WriteInteger("Miss.A", 4);
    EXPECT_EQ(ini.ReadInteger("Miss.A", 0), 4);
  }
}

// Loads find the values of the keys they know by one walk of a section's
// keys: the same values, serials and errors as a lookup of every key, for
// texts of every saved key (vector and pixel) in any case, given twice,
// left out, beside unknown keys and in numbered sections, with values of
// every kind (good, bad, empty, "nil", expressions that do not compile).
TEST(Params, LoadsByKeyWalkEqualKeyLookups) {
  SymbolHooks hooks;
  Rng r;
  static const char* values[] = {"7",   "-3",  "YES", "no",     "0x00FF00", "1.5",  "Bold:Italic",
                                 "RENDER", "",  "nil", "junk",  "A + B",    "((",   "Clear",
                                 "Dash", "Cross", "1:2:3", "a:b:c", "Top:Left", "99999999999", "=x"};
  // Every key the kind saves, plus a zone key and a key that no group knows.
  auto keysOf = [](auto fresh) {
    TGIS_ParamsList list;
    list.SetUp(std::move(fresh));
    TGIS_Strings saved, keys;
    list.SaveToStrings(saved);
    for (const std::string& line : saved)
      if (line.find('=') != std::string::npos) keys.push_back(line.substr(0, line.find('=')));
    keys.push_back("Pixel.TransparentZone1");
    keys.push_back("Unknown.Key");
    return keys;
  };
  const TGIS_Strings vectorKeys = keysOf(std::make_unique<TGIS_ParamsSectionVector>());
  const TGIS_Strings pixelKeys = keysOf(std::make_unique<TGIS_ParamsSectionPixel>());
  // About one letter in three has its case changed.
  auto recase = [&r](std::string key) {
    for (char& c : key)
      if (r.in(0, 2) == 0) c = char(std::isupper(uint8_t(c)) ? std::tolower(uint8_t(c)) : std::toupper(uint8_t(c)));
    return key;
  };
  auto text = [&](const TGIS_Strings& keys) {
    TGIS_Strings lines;
    // Zero to two numbered sections after the main one, whose header is present only half of the
    // time.
    const int sections = r.in(0, 2);
    for (int s = 0; s <= sections; ++s) {
      if (s > 0 || r.flip()) lines.push_back(s == 0 ? "[RodadUVO Layer]" : "[RodadUVO Layer " + std::to_string(s) + "]");
      for (const std::string& key : keys) {
        // Picks 0 to 2 leave the key out, 8 adds a second line in another case with blanks around
        // "=", and 9 changes the case of the key.
        const int pick = r.in(0, 9);
        if (pick < 3) continue;  // left out
        const std::string k = pick == 9 ? recase(key) : key;
        lines.push_back(k + "=" + values[r.in(0, int32_t(std::size(values)) - 1)]);
        if (pick == 8) lines.push_back(recase(key) + " = " + values[r.in(0, int32_t(std::size(values)) - 1)]);
      }
    }
    return lines;
  };
  struct Result {
    std::string error, saved;
    int32_t serial = 0;
    bool operator==(const Result&) const = default;
  };
  // Records the error text, the serial and the saved text; a load that raises still gets its
  // serial and text recorded.
  auto load = [](auto fresh, const TGIS_Strings& lines) {
    Result out;
    TGIS_ParamsList list;
    list.SetUp(std::move(fresh));
    try {
      list.LoadFromStrings(lines);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    out.serial = list.getSerial();
    list.SaveToText(out.saved);
    return out;
  };
  auto group = [](auto group, const TGIS_Strings& lines) {
    Result out;
    try {
      group->LoadFromStrings(lines);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    out.serial = group->Serial;
    out.saved = savedText(*group);
    return out;
  };
  // Runs once with the key walk on and once with it off, and restores the flag to true.
  auto both = [](auto run) {
    const Result walked = run();
    GisIniWalkKnownKeys(false);
    const Result looked = run();
    GisIniWalkKnownKeys(true);
    EXPECT_EQ(walked.error, looked.error);
    EXPECT_EQ(walked.serial, looked.serial);
    EXPECT_EQ(walked.saved, looked.saved);
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const TGIS_Strings v = text(vectorKeys), p = text(pixelKeys);
    both([&] { return load(std::make_unique<TGIS_ParamsSectionVector>(), v); });
    both([&] { return load(std::make_unique<TGIS_ParamsSectionPixel>(), p); });
    // Pixel keys loaded into a vector list, where most of them are keys that no group of that
    // section reads.
    both([&] { return load(std::make_unique<TGIS_ParamsSectionVector>(), p); });
    // Groups alone, without a header of their own.
    TGIS_Strings bare;
    // Header lines are dropped, since a group on its own reads bare key lines.
    for (const std::string& l : v)
      if (l.empty() || l[0] != '[') bare.push_back(l);
    both([&] { return group(std::make_unique<TGIS_ParamsLabel>(), bare); });
    both([&] { return group(std::make_unique<TGIS_ParamsArea>(), bare); });
    if (HasFailure()) break;
  }
}

// Groups that hold the values they are made with save those values' texts
// made once, and loads skip the keys that hold them: the same errors,
// serials, saved lines and texts (through the lines and through an ini
// file) as saving and loading every key on its own. Texts mix the saved
// defaults with other values, "-0", keys left out or in another case, and
// load into new lists, into lists already loaded, and into a section
// reached through a shape (which a change gives a section of its own).
TEST(Params, SavedDefaultsEqualKeyByKey) {
  SymbolHooks hooks;
  Rng r;
  // The reference lines are made with the saved-defaults path switched off, then the flag is
  // turned back on.
  auto defaultsOf = [](auto fresh) {
    TGIS_ParamsList list;
    list.SetUp(std::move(fresh));
    TGIS_Strings saved;
    GisParamsSavedDefaults(false);
    list.SaveToStrings(saved);
    GisParamsSavedDefaults(true);
    return saved;
  };
  const TGIS_Strings vectorDefaults = defaultsOf(std::make_unique<TGIS_ParamsSectionVector>());
  const TGIS_Strings pixelDefaults = defaultsOf(std::make_unique<TGIS_ParamsSectionPixel>());
  static const char* others[] = {"-0", "0", "1", "YES", "NO", "RED", "$10101", "", "nil", "junk", "1.5", "A + B", "Bold", "star"};
  auto text = [&](const TGIS_Strings& defaults) {
    TGIS_Strings lines;
    for (const std::string& line : defaults) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) {
        lines.push_back(line);
        continue;
      }
      std::string key = line.substr(0, eq);
      // Picks 5 and 6 leave the key out, 7 and 8 give another value, 9 lowercases the key, and the
      // rest keep the default line.
      const int pick = r.in(0, 9);
      if (pick == 5 || pick == 6) continue;  // left out
      if (pick == 9)
        for (char& c : key) c = char(std::tolower(uint8_t(c)));
      if (pick == 7 || pick == 8)
        lines.push_back(key + "=" + others[r.in(0, int32_t(std::size(others)) - 1)]);
      else
        lines.push_back(key + line.substr(eq));
    }
    return lines;
  };
  struct Result {
    std::string error, saved, lines, file;
    int32_t serial = 0;
    int made = 0;
    bool operator==(const Result&) const = default;
  };
  // Three outputs per load: the text form, the written lines and the text of an ini file the list
  // was saved into.
  auto finish = [](Result& out, const TGIS_ParamsList& list) {
    out.serial = list.getSerial();
    list.SaveToText(out.saved);
    TGIS_Strings lines;
    list.SaveToLines(lines);
    for (const std::string& l : lines) out.lines += l + "\n";
    TGIS_Ini ini(nullptr, "");
    list.SaveToIni(ini);
    out.file = ini.getIniFile().GetText();
  };
  auto load = [&](auto make, const std::vector<TGIS_Strings>& texts) {
    Result out;
    TGIS_ParamsList list;
    list.SetUp(make());
    for (const TGIS_Strings& t : texts) {
      try {
        list.LoadFromStrings(t);
      } catch (const std::exception& e) {
        out.error += e.what();
      }
    }
    finish(out, list);
    return out;
  };
  // The layer loads the first text on its own; the second text is then loaded through the shape,
  // which makes a copy if the load changes anything.
  auto throughShape = [&](const TGIS_Strings& first, const TGIS_Strings& second) {
    Result out;
    TGIS_ParamsSectionVector layer;
    TGIS_Ini a(nullptr, "");
    a.getIniFile().SetStrings(first);
    a.SetLayer(nullptr);
    try {
      layer.LoadFromIni(a);
    } catch (const std::exception& e) {
      out.error += e.what();
    }
    FakeShape shape(&layer);
    TGIS_Ini b(nullptr, "");
    b.getIniFile().SetStrings(second);
    b.SetLayer(nullptr);
    try {
      shape.getParams()->LoadFromIni(b);
    } catch (const std::exception& e) {
      out.error += e.what();
    }
    out.made = shape.made;
    // Both serials are added, so a change that lands in the wrong section still shows up in the
    // sum.
    out.serial = layer.Serial + (shape.own ? shape.own->Serial : 0);
    TGIS_ParamsList list;
    list.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
    // Whichever section holds the final values, the shape's copy if one was made, is saved through
    // a one-section list.
    list.setItem(0, shape.own ? *shape.own : layer);
    finish(out, list);
    return out;
  };
  auto both = [](auto run) {
    const Result kept = run();
    GisParamsSavedDefaults(false);
    const Result each = run();
    GisParamsSavedDefaults(true);
    EXPECT_EQ(kept.error, each.error);
    EXPECT_EQ(kept.serial, each.serial);
    EXPECT_EQ(kept.made, each.made);
    EXPECT_EQ(kept.saved, each.saved);
    EXPECT_EQ(kept.lines, each.lines);
    EXPECT_EQ(kept.file, each.file);
  };
  auto vector = [] { return std::make_unique<TGIS_ParamsSectionVector>(); };
  auto pixel = [] { return std::make_unique<TGIS_ParamsSectionPixel>(); };
  // The exact saved text of a new list, loaded once, is the case where the most keys hold their
  // made values.
  both([&] { return load(vector, {vectorDefaults}); });
  both([&] { return load(pixel, {pixelDefaults}); });
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const TGIS_Strings v1 = text(vectorDefaults), v2 = text(vectorDefaults);
    const TGIS_Strings p1 = text(pixelDefaults), p2 = text(pixelDefaults);
    both([&] { return load(vector, {v1}); });
    both([&] { return load(vector, {v1, v2}); });
    both([&] { return load(pixel, {p1}); });
    both([&] { return load(pixel, {p1, p2}); });
    both([&] { return throughShape(v1, v2); });
    if (HasFailure()) break;
  }
}

// Texts with blanks at either end come back whole after a save and a load:
// through the text form (lines and one text), and through a layer's
// configuration file on the disk.
TEST(Params, TextsWithOuterBlanksComeBackWhole) {
  // Blanks at both ends, a leading tab, quotes around blanks, and an inner blank for comparison.
  const std::string texts[] = {"  pad  ", " lead", "trail ", "\tab", "\" q \"", "in side"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    TGIS_ParamsList pixel;
    pixel.SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
    auto* ps = static_cast<TGIS_ParamsSectionPixel*>(pixel.getItem(0));
    ps->getPixel()->setHistogramPath(t);
    ps->setStyle(t);
    ps->setLegend(t);
    TGIS_ParamsList vector;
    vector.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
    auto* vs = static_cast<TGIS_ParamsSectionVector*>(vector.getItem(0));
    vs->getLabels()->setValue(t);
    vs->getLabels()->setField(t);
    vs->getArea()->setSmartSizeField(t);
    auto check = [&](TGIS_ParamsList& px, TGIS_ParamsList& vx) {
      auto* p = static_cast<TGIS_ParamsSectionPixel*>(px.getItem(0));
      EXPECT_EQ(p->getPixel()->getHistogramPath(), t);
      EXPECT_EQ(p->getStyle(), t);
      EXPECT_EQ(p->getLegend(), t);
      auto* v = static_cast<TGIS_ParamsSectionVector*>(vx.getItem(0));
      EXPECT_EQ(v->getLabels()->getValue(), t);
      EXPECT_EQ(v->getLabels()->getField(), t);
      EXPECT_EQ(v->getArea()->getSmartSizeField(), t);
    };
    // The text form, as lines and as one text.
    TGIS_Strings pl, vl;
    pixel.SaveToStrings(pl);
    vector.SaveToStrings(vl);
    TGIS_ParamsList p2, v2;
    p2.SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
    v2.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
    p2.LoadFromStrings(pl);
    v2.LoadFromStrings(vl);
    check(p2, v2);
    std::string pt, vt;
    p2.SaveToText(pt);
    std::string first;
    for (const std::string& l : pl) first += l + "\r\n";
    // The reloaded list's text form equals the first save's lines joined with CR LF, so no blank
    // was lost or added.
    EXPECT_EQ(pt, first);
    // A configuration file on the disk.
    const std::filesystem::path d = core_test::freshDir("paramsblanks");
    {
      // The writers are closed at the end of this block, before the files are opened again to
      // read.
      TGIS_Ini ini(nullptr, (d / "p.ini").string());
      pixel.SaveToIni(ini);
      ini.Save();
      TGIS_Ini vini(nullptr, (d / "v.ini").string());
      vector.SaveToIni(vini);
      vini.Save();
    }
    // New Ini objects read the files back from the disk.
    TGIS_Ini pin(nullptr, (d / "p.ini").string());
    TGIS_Ini vin(nullptr, (d / "v.ini").string());
    TGIS_ParamsList p3, v3;
    p3.SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
    v3.SetUp(std::make_unique<TGIS_ParamsSectionVector>());
    p3.LoadFromIni(pin);
    v3.LoadFromIni(vin);
    check(p3, v3);
  }
}

// The text a new list saves, loaded into lists in any state (new, changed,
// changed and changed back, with groups made, with a second section),
// leaves the same saved text, serial, count and groups as loading every key
// on its own does.
TEST(Params, MadeTextLoadsAsEveryKeyWould) {
  using Change = std::function<void(TGIS_ParamsList&)>;
  auto vec = [](TGIS_ParamsList& l) { return static_cast<TGIS_ParamsSectionVector*>(l.getItem(0)); };
  auto pix = [](TGIS_ParamsList& l) { return static_cast<TGIS_ParamsSectionPixel*>(l.getItem(0)); };
  struct Case {
    const char* what;
    bool pixel;
    Change change;
  };
  const std::vector<Case> cases = {
      {"new vector", false, [](TGIS_ParamsList&) {}},
      {"new pixel", true, [](TGIS_ParamsList&) {}},
      {"hidden", false, [&](TGIS_ParamsList& l) { vec(l)->setVisible(false); }},
      {"zoom limits", true, [&](TGIS_ParamsList& l) { pix(l)->setMinZoom(2); }},
      {"style set", false, [&](TGIS_ParamsList& l) { vec(l)->setStyle("s"); }},
      {"style set and set back", false,
       [&](TGIS_ParamsList& l) {
         vec(l)->setStyle("s");
         vec(l)->setStyle("");
       }},
      {"a group made", false, [&](TGIS_ParamsList& l) { vec(l)->getArea(); }},
      {"a group changed", false, [&](TGIS_ParamsList& l) { vec(l)->getArea()->setColor(TColor(0x123456)); }},
      {"a filter", false, [&](TGIS_ParamsList& l) { vec(l)->setQuery("A > 1"); }},
      {"a copy of a changed section", false,
       [&](TGIS_ParamsList& l) {
         TGIS_ParamsSectionVector other;
         other.getLine()->setWidth(9);
         l.setItem(0, other);
       }},
      {"a second section", false, [](TGIS_ParamsList& l) { l.Add(); }},
      {"pixel changed", true, [&](TGIS_ParamsList& l) { pix(l)->getPixel()->setRed(20); }},
      {"pixel zone", true, [&](TGIS_ParamsList& l) { pix(l)->getPixel()->getTransparentZones().Add("1,2,3"); }},
      // A holder may write back a serial it saved: the section still holds
      // its changes.
      {"changed, its serial written back", false,
       [&](TGIS_ParamsList& l) {
         vec(l)->setVisible(false);
         vec(l)->setMinZoom(5);
         vec(l)->Serial = 1;
       }},
  };
  struct Result {
    std::string text;
    int32_t serial = 0, count = 0;
    bool groups = false;
  };
  // Saves the lines of a new list, applies the case's change to a second list, then loads those
  // lines once or twice.
  auto run = [&](const Case& c, int loads) {
    auto make = [&] { return listOfKind(c.pixel); };
    TGIS_Strings made;
    make()->SaveToStrings(made);
    auto list = make();
    c.change(*list);
    // The second load starts from a list the first load has already filled.
    for (int i = 0; i < loads; ++i) list->LoadFromStrings(made);
    Result r;
    list->SaveToText(r.text);
    r.serial = list->getSerial();
    r.count = list->getCount();
    // For vector lists, whether the Render group exists after the loads; pixel lists count as
    // true.
    r.groups = c.pixel ? true : vec(*list)->hasRender();
    return r;
  };
  for (const Case& c : cases)
    for (int loads = 1; loads <= 2; ++loads) {
      SCOPED_TRACE(std::string(c.what) + ", loads " + std::to_string(loads));
      const Result kept = run(c, loads);
      GisParamsSavedDefaults(false);
      const Result each = run(c, loads);
      GisParamsSavedDefaults(true);
      EXPECT_EQ(kept.text, each.text);
      EXPECT_EQ(kept.serial, each.serial);
      EXPECT_EQ(kept.count, each.count);
      EXPECT_EQ(kept.groups, each.groups);
      // Every vector case ends with a Render group, whichever path loaded it.
      EXPECT_TRUE(kept.groups);
    }
}

// A made text with one value changed, to another of the same length or
// not, loads that value: it loads as the same text after a comment line
// (which no made text holds) does, for every key of both kinds.
TEST(Params, MadeTextWithOneValueChangedLoadsIt) {
  for (const bool pixel : {false, true}) {
    auto make = [pixel] { return listOfKind(pixel); };
    TGIS_Strings made;
    make()->SaveToStrings(made);
    auto loadedText = [&](const TGIS_Strings& lines) {
      auto list = make();
      list->LoadFromStrings(lines);
      std::string text;
      list->SaveToText(text);
      return text;
    };
    const std::string madeText = loadedText(made);
    bool anyChanged = false;
    for (size_t i = 0; i < made.size(); ++i) {
      const size_t eq = made[i].find('=');
      // Skips headers, blank lines and keys with an empty value, which have no last character to
      // change.
      if (eq == std::string::npos || eq + 1 == made[i].size()) continue;
      for (const bool sameLength : {true, false}) {
        TGIS_Strings lines = made;
        std::string& value = lines[i];
        // The same length swaps the last character between '1' and '2'; the other length appends
        // '1'.
        if (sameLength)
          value.back() = value.back() == '1' ? '2' : '1';
        else
          value += '1';
        SCOPED_TRACE(value);
        const std::string direct = loadedText(lines);
        // A comment line makes the text differ from every made text, so this load cannot skip any
        // key.
        lines.push_back(";");
        EXPECT_EQ(direct, loadedText(lines));
        anyChanged = anyChanged || direct != madeText;
      }
    }
    // At least one changed value must give a different loaded text, so the comparison above does
    // not pass on equal texts alone.
    EXPECT_TRUE(anyChanged) << (pixel ? "pixel" : "vector");
  }
}
