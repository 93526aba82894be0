// Fuzzes the ini reader and the value parsers: any bytes load or fail with
// the engine's error, the written form is stable under a reload, and every
// value parses without raising; texts the writers make read back the same.
// The same text also loads as the rendering parameters of a vector and of a
// raster layer, whose saved text loads back to the same text.
#include "engine/core/GisDefs.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisTokenizer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// Sets the count of a list the target keeps from one input to the next,
// keeping the room of the strings it drops for when it grows again: an
// input that ends with more allocations than frees is run a second time by
// libFuzzer, looking for a leak.
void resizeKept(TGIS_Strings& list, size_t count) {
  thread_local TGIS_Strings spare;
  while (list.size() > count) {
    spare.push_back(std::move(list.back()));
    list.pop_back();
  }
  while (list.size() < count) {
    if (spare.empty()) {
      list.emplace_back();
    } else {
      list.push_back(std::move(spare.back()));
      spare.pop_back();
    }
  }
}

void values(const std::string& v) {
  std::string out;
  int32_t i = ParamInteger(v, 7);
  ConstructParamInteger(i, out);
  check(ParamInteger(out, 0) == i);
  TColor c = ParamColor(v, 0x123456);
  out.clear();
  ConstructParamColor(c, out);
  check(ParamColor(out, 0) == GisSafeColor(c));
  double f = ParamFloat(v, 1.5);
  out = DotFloatToStr(f);
  double back = ParamFloat(out, -1);
  check(back == f || (f != f && back == -1) || std::abs(back - f) <= std::abs(f) * 1e-14);
  TFontStyles fs = ParamFontStyle(v, 0);
  out.clear();
  ConstructParamFontStyle(fs, out);
  check(ParamFontStyle(out, 0) == (fs & 0x0F));
  TGIS_LabelPositions lp = ParamPosition(v, 0x10);
  out.clear();
  ConstructParamPosition(lp, out);
  check(ParamPosition(out, 0x10) == (lp ? TGIS_LabelPositions(lp & 0x3FF) : TGIS_LabelPositions(0x10)));
  std::string s = ParamString(v, "d");
  std::string enc = ConstructParamString(s);
  std::string dec = ParamString(enc, "d");
  // Only a lone LF is lost, and a CR comes back as CR LF.
  std::string norm;
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '\n') continue;
    norm += s[k];
    if (s[k] == '\r') norm += '\n';
  }
  if (!enc.empty() && enc != "nil") check(dec == norm);
  (void)ParamBoolean(v, true);
  (void)ParamFontCharset(v, 1);
  (void)ParamPattern(v, bsSolid);
  (void)ParamPen(v, psSolid);
  (void)ParamMarker(v, gisMarkerStyleBox);
  (void)ParamAlignment(v, gisLabelAlignmentSingle);
  TGIS_Units u;
  ParamUnits(v, u);
  TGIS_Tokenizer t;
  t.Execute(v, ",;: ", true);
  t.ExecuteEx(v, ',', '"');
}

// A text that loads (an expression or filter that does not compile, or a
// section given twice, raise the engine's error) saves a text that loads
// again without error and saves the same. Legend captions are left out of
// the comparison: their rule drops one empty last item per load.
template <class Section>
void params(const TGIS_Strings& lines) {
  TGIS_ParamsList list;
  list.SetUp(std::make_unique<Section>());
  try {
    list.LoadFromStrings(lines);
  } catch (const EGIS_Exception&) {
    return;
  }
  // The lines and the text keep their room from one input to the next.
  thread_local TGIS_Strings saved;
  list.SaveToLines(saved);
  TGIS_ParamsList again;
  again.SetUp(std::make_unique<Section>());
  again.LoadFromStrings(saved);
  // The second save as one text: the same lines, each ended by CR LF.
  thread_local std::string twice;
  again.SaveToText(twice);
  // Mostly the text is the lines joined, and no line holds a CR: then
  // the walk below would pass, and one comparison of the whole text tells
  // it. Anything else is walked line by line.
  thread_local std::string joined;
  joined.clear();
  for (const std::string& line : saved) {
    joined += line;
    joined += "\r\n";
  }
  if (twice == joined) {
    size_t crs = 0;
    const char* const end = twice.data() + twice.size();
    for (const char* p = twice.data(); (p = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)))); ++p)
      ++crs;
    if (crs == saved.size()) return;
  }
  std::string_view rest(twice);
  for (const std::string& line : saved) {
    const size_t end = rest.find("\r\n");
    check(end != std::string_view::npos);
    if (line.rfind("Chart.Legend=", 0) != 0) check(rest.substr(0, end) == line);
    rest.remove_prefix(end + 2);
  }
  check(rest.empty());
}

// Every key the parameters save (and the first zone keys), given the
// input's lines as values in turn.
template <class Section>
void keyed(const TGIS_Strings& values) {
  static const TGIS_Strings keys = [] {
    TGIS_ParamsList list;
    list.SetUp(std::make_unique<Section>());
    TGIS_Strings saved, k;
    list.SaveToStrings(saved);
    for (auto& line : saved)
      if (line.find('=') != std::string::npos) k.push_back(line.substr(0, line.find('=')));
    for (const char* zone : {"Pixel.AltitudeMapZone1", "Pixel.AltitudeMapZone2", "Pixel.TransparentZone1"})
      k.push_back(zone);
    return k;
  }();
  // The lines are made in the room of the last input's.
  thread_local TGIS_Strings text;
  resizeKept(text, values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::string& line = text[i];
    line.assign(keys[i % keys.size()]);
    line += '=';
    line += values[i];
  }
  params<Section>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The lines are made in the room of the last input's.
  size_t count = 1;
  for (const char c : text) count += c == '\n' || c == '\r';
  thread_local TGIS_Strings lines;
  resizeKept(lines, count);
  size_t b = 0, n = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      lines[n++].assign(text.substr(b, i - b));
      b = i + 1;
    }
  TGIS_IniFile ini;
  try {
    ini.SetStrings(lines);
  } catch (const EGIS_Exception&) {
  }
  TGIS_Strings written;
  ini.GetStrings(written);
  TGIS_IniFile again;
  again.SetStrings(written);
  check(again.GetText() == ini.GetText());

  TGIS_Strings sections;
  ini.ReadSections(sections);
  for (auto& s : sections) {
    TGIS_Strings kv;
    ini.ReadSectionValues(s, kv);
    std::string value;
    for (auto& line : kv) {
      value.assign(line, line.find('=') + 1);
      values(value);
    }
  }
  // The typed accessor over the same text.
  TGIS_Ini cfg(nullptr, "");
  try {
    cfg.getIniFile().SetStrings(lines);
  } catch (const EGIS_Exception&) {
  }
  cfg.SetLayer(nullptr);
  std::vector<std::string> zones;
  cfg.ReadZone("Zone", zones);
  cfg.WriteZone("Zone", zones);
  std::vector<std::string> back;
  cfg.ReadZone("Zone", back);
  check(back == zones);

  params<TGIS_ParamsSectionVector>(lines);
  params<TGIS_ParamsSectionPixel>(lines);
  keyed<TGIS_ParamsSectionVector>(lines);
  keyed<TGIS_ParamsSectionPixel>(lines);
  return 0;
}
