// MapInfo workspaces (".WOR"): a text of MapBasic statements. The tables
// come from the "Open Table" lines, the layers from the "Map From" list (top
// layer first), their styles from the layer clauses of the second "Set Map"
// statement. Keywords are compared without case. Every line is read as if
// its statement started after one blank, so that indented and unindented
// lines give the same tokens.
#include <cctype>
#include <cmath>
#include <map>
#include <optional>

#include "engine/core/GisDefs.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/viewer/GisImportProject.h"
#include "engine/viewer/GisImportProject/ImportSupport.h"
#include "engine/viewer/GisViewer.h"
#include "platform/Limits.h"

using namespace gis_import;

namespace {

// Tables beyond this alias number are not looked at.
constexpr size_t kMostTables = 999;

// The tokens of lines, one line at a time (at most the line's length of
// them). The text and the list keep their room from line to line: most
// lines of a workspace are split so.
struct LineTokens {
  std::string text;
  std::vector<std::string> tokens;

  const std::vector<std::string>& Of(std::string_view line) {
    // The line without its blanks at both ends, behind one blank (the
    // separator the cursor starts on), made in one piece.
    size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    text.assign(1, ' ');
    text.append(line.substr(b, e - b));
    TokenCursor c{text, 0};
    tokens.clear();
    while (!c.AtEnd()) {
      std::string t = c.Next();
      if (t.empty() && c.AtEnd()) break;
      tokens.push_back(std::move(t));
    }
    return tokens;
  }
};

bool contains(const std::string& upperLine, std::string_view what) {
  return upperLine.find(what) != std::string::npos;
}

// True when line holds what (upper-case letters) in any case of its
// letters, as contains(Upper(line), what) without making the upper-case
// copy: every line of a workspace is looked at so.
bool containsNoCase(std::string_view line, std::string_view what) {
  if (what.empty()) return true;
  if (line.size() < what.size()) return false;
  const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  for (size_t i = 0; i + what.size() <= line.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && up(line[i + k]) == what[k]) ++k;
    if (k == what.size()) return true;
  }
  return false;
}

bool isNumber(const std::string& t) {
  if (t.empty()) return false;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i >= t.size()) return false;
  for (; i < t.size(); ++i)
    if (!(t[i] >= '0' && t[i] <= '9') && t[i] != '.') return false;
  return true;
}

// Three values after a keyword of a style clause, as written.
struct Triple {
  std::string v[3];
};

// What one "Layer n" clause of "Set Map" gives.
struct LayerSettings {
  bool read = false;
  std::string display;  // "ON", "OFF", "GLOBAL", "GRAPHIC" (upper case)
  std::optional<Triple> symbol, pen, brush, line;
  // Labels.
  bool hasLabel = false;
  std::string vertical, horizontal;  // ABOVE/BELOW, LEFT/RIGHT or empty
  std::string fontName;
  int64_t fontStyle = 0, fontSize = 0;
  std::optional<int64_t> foreColor, backColor;
  std::string with;  // the expression of the "With" line
  std::map<std::string, std::string> parallel;  // PARALLEL, AUTO, OVERLAP, ...
};

// The values of "Keyword (a, b, c)" clauses of a "Global" line.
void readGlobal(const std::vector<std::string>& t, LayerSettings& s) {
  bool pen = false;
  // Keywords compared in place, without an upper-case copy of each token.
  for (size_t i = 1; i < t.size(); ++i) {
    const std::string& k = t[i];
    const bool symbol = GisSameText(k, "SYMBOL"), penClause = GisSameText(k, "PEN"),
               brush = GisSameText(k, "BRUSH"), line = GisSameText(k, "LINE");
    if (!symbol && !penClause && !brush && !line) continue;
    Triple v;
    for (size_t j = 0; j < 3 && i + 1 + j < t.size(); ++j) v.v[j] = t[i + 1 + j];
    if (symbol) s.symbol = v;
    if (penClause) {
      s.pen = v;
      pen = true;
    }
    // A brush is read only with a pen before it.
    if (brush && pen) s.brush = v;
    if (line) s.line = v;
    i += 3;
  }
}

// "Label Line <type> Position [Center] [Above|Below] [Left|Right]
// Font ("name", style, size, fore [, back]) Pen (...)".
void readLabel(const std::vector<std::string>& t, LayerSettings& s) {
  s.hasLabel = true;
  for (size_t i = 1; i < t.size(); ++i) {
    const std::string& k = t[i];
    if (GisSameText(k, "ABOVE") || GisSameText(k, "BELOW")) s.vertical = Upper(k);
    if (GisSameText(k, "LEFT") || GisSameText(k, "RIGHT")) s.horizontal = Upper(k);
    if (GisSameText(k, "FONT") && i + 3 < t.size()) {
      s.fontName = t[i + 1];
      s.fontStyle = ToInt(t[i + 2]);
      s.fontSize = ToInt(t[i + 3]);
      i += 3;
      if (i + 1 < t.size() && isNumber(t[i + 1])) {
        s.foreColor = ToInt(t[++i]);
        if (i + 1 < t.size() && isNumber(t[i + 1])) s.backColor = ToInt(t[++i]);
      }
    }
  }
}

// The expression after "With", as written.
std::string withExpression(std::string_view line) {
  const std::string t = Trim(line);
  return t.size() > 4 ? Trim(std::string_view(t).substr(4)) : std::string();
}

bool isIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || uint8_t(c) >= 0x80))
      return false;
  return true;
}

// The layer number of a "Layer n" clause line, or 0.
int64_t layerNumber(const std::vector<std::string>& t, std::string_view line) {
  if (t.size() < 2 || !GisSameText(t[0], "LAYER") || containsNoCase(line, "SET MAP")) return 0;
  for (char c : t[1])
    if (c < '0' || c > '9') return 0;
  return t[1].size() <= 9 ? ToInt(t[1]) : 0;
}

TPenStyle linePattern(int64_t p, TPenStyle def) {
  if (p == 3) return psDot;
  if (p >= 4 && p <= 13) return psDash;
  if (p >= 14 && p <= 19) return psDashDot;
  if (p >= 20 && p <= 25) return psDashDotDot;
  return def;
}

TBrushStyle brushPattern(int64_t p, TBrushStyle def) {
  static const TBrushStyle styles[] = {bsClear,     bsSolid,     bsHorizontal, bsVertical,
                                       bsBDiagonal, bsFDiagonal, bsCross,      bsDiagCross};
  return p >= 1 && p <= 8 ? styles[p - 1] : def;
}

TGIS_MarkerStyle markerShape(int64_t shape, TGIS_MarkerStyle def) {
  switch (shape) {
    case 32: return gisMarkerStyleCircle;
    case 34: return gisMarkerStyleBox;
    case 36: return gisMarkerStyleTriangleUp;
    case 37: return gisMarkerStyleTriangleDown;
    case 44: return gisMarkerStyleBox;
    case 50: return gisMarkerStyleDiagCross;
    case 56: return gisMarkerStyleCross;
    default: return def;
  }
}

TGIS_LabelPosition labelPosition(const std::string& v, const std::string& h) {
  if (v == "ABOVE") return h == "LEFT"    ? gisLabelPositionUpLeft
                          : h == "RIGHT" ? gisLabelPositionUpRight
                                         : gisLabelPositionUpCenter;
  if (v == "BELOW") return h == "LEFT"    ? gisLabelPositionDownLeft
                          : h == "RIGHT" ? gisLabelPositionDownRight
                                         : gisLabelPositionDownCenter;
  return h == "LEFT" ? gisLabelPositionMiddleLeft
         : h == "RIGHT" ? gisLabelPositionMiddleRight
                        : gisLabelPositionMiddleCenter;
}

void applyStyle(const LayerSettings& s, TGIS_ParamsSectionVector& p) {
  if (s.line) {
    TGIS_ParamsLine& l = *p.getLine();
    const int64_t w = ToInt(s.line->v[0]);
    l.setWidth(int32_t(w > 9 ? std::lround(double(w) / 10) : -w));
    l.setStyle(linePattern(ToInt(s.line->v[1]), l.getStyle()));
    l.setColor(TGIS_ImportProject::mapInfoToRGBColor(ToInt(s.line->v[2])));
  }
  if (s.brush) {
    TGIS_ParamsArea& a = *p.getArea();
    a.setPattern(brushPattern(ToInt(s.brush->v[0]), a.getPattern()));
    a.setColor(TGIS_ImportProject::mapInfoToRGBColor(ToInt(s.brush->v[1])));
  }
  if (s.pen) {
    TGIS_ParamsArea& a = *p.getArea();
    a.setOutlineWidth(Trim(s.pen->v[2]) == "0" ? 0 : int32_t(-ToInt(s.pen->v[0])));
    a.setOutlineColor(TGIS_ImportProject::mapInfoToRGBColor(ToInt(s.pen->v[2])));
  }
  if (s.symbol) {
    TGIS_ParamsMarker& m = *p.getMarker();
    m.setStyle(markerShape(ToInt(s.symbol->v[0]), m.getStyle()));
    m.setColor(TGIS_ImportProject::mapInfoToRGBColor(ToInt(s.symbol->v[1])));
    m.setSize(int32_t(-ToInt(s.symbol->v[2])));
  }
  const auto flag = [&](const char* key) {
    auto it = s.parallel.find(key);
    return it != s.parallel.end() && it->second == "ON";
  };
  if (!s.hasLabel || !(s.display == "ON" || s.display == "GLOBAL") || !flag("AUTO")) return;
  TGIS_ParamsLabel& l = *p.getLabels();
  TGIS_ParamsFont font = l.getFont();
  if (!s.fontName.empty()) font.Name = s.fontName;
  font.Size = int32_t(-s.fontSize);
  static const TFontStyles styles[8] = {
      0,
      GisFontStyleBit(fsBold),
      GisFontStyleBit(fsItalic),
      TFontStyles(GisFontStyleBit(fsBold) | GisFontStyleBit(fsItalic)),
      GisFontStyleBit(fsUnderline),
      TFontStyles(GisFontStyleBit(fsBold) | GisFontStyleBit(fsUnderline)),
      TFontStyles(GisFontStyleBit(fsItalic) | GisFontStyleBit(fsUnderline)),
      TFontStyles(GisFontStyleBit(fsBold) | GisFontStyleBit(fsItalic) | GisFontStyleBit(fsUnderline))};
  const int64_t code = ((s.fontStyle % 256) + 256) % 256;
  font.Style = code < 8 ? styles[code] : font.Style;
  // The font's fore colour is the text's; a back colour (halo or box
  // styles) gives the label a solid background of that colour.
  if (s.foreColor) font.Color = TGIS_ImportProject::mapInfoToRGBColor(*s.foreColor);
  l.setFont(font);
  l.setAlignment(flag("PARALLEL") ? gisLabelAlignmentFollow : gisLabelAlignmentSingle);
  if (s.backColor) {
    const TColor back = TGIS_ImportProject::mapInfoToRGBColor(*s.backColor);
    l.setPattern(bsSolid);
    l.setColor(back);
    l.setOutlineColor(back);
  } else {
    l.setPattern(bsClear);
    l.setOutlinePattern(bsClear);
  }
  l.setOutlineStyle(psClear);
  l.setPosition(GisLabelPositionBit(labelPosition(s.vertical, s.horizontal)));
  if (isIdentifier(s.with)) l.setField(s.with);
}

// Makes a vector layer draw every object with the layer's parameters
// instead of the styles stored with the objects, through the layer's own
// configuration option ("IgnoreShapeParams"); the options it does not
// name keep their values.
void ignoreShapeParams(TGIS_LayerAbstract& layer) {
  TGIS_Ini ini(&layer, std::string());
  ini.SetLayer(&layer);
  ini.SetSection(0);
  ini.WriteBoolean("IgnoreShapeParams", true);
  ini.WriteInteger("CodePage", layer.CodePage);
  ini.WriteInteger("OutCodePage", layer.OutCodePage);
  layer.applyConfigOptions(ini);
}

}  // namespace

void TGIS_ImportProject::importMapInfo_6x(const std::string& path) {
  const ProjectText project = ReadProject(path, source_);
  viewer_->Close();
  // A workspace is a text that starts with its "!Workspace" line.
  size_t first = 0;
  while (first < project.lines.size() && Trim(project.lines[first]).empty()) ++first;
  if (project.hasNul || first == project.lines.size() ||
      Upper(Trim(project.lines[first])).rfind("!WORKSPACE", 0) != 0)
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, int32_t(first + 1));
  const auto structure = [&](size_t line) {
    return EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path,
                          int32_t(std::min<size_t>(line + 1, INT32_MAX)));
  };

  // Tables: file and alias of every "Open Table" line before the map.
  struct Table {
    std::string file, alias;
    std::string upperAlias;  // for the search of a name within aliases
  };
  std::vector<Table> tables;
  LineTokens words;
  const size_t count = project.lines.size();
  size_t i = 0;
  for (; i < count; ++i) {
    const std::string_view line = project.lines[i];
    if (containsNoCase(line, "MAP FROM")) break;
    if (!containsNoCase(line, "OPEN TABLE") || tables.size() >= kMostTables) continue;
    const std::vector<std::string>& t = words.Of(project.lines[i]);
    if (t.size() < 3) continue;
    Table table;
    table.file = t[2];
    if (ExtractFileExt(table.file).empty()) {
      // No extension: the table beside the workspace, else its MIF export.
      const std::string tab = ResolvePath(project, table.file + ".tab", *source_);
      table.file += FileExists(tab, *source_) ? ".tab" : ".mif";
    }
    // Without "As", MapInfo names the table after its file.
    table.alias = t.size() >= 5 && GisSameText(t[3], "AS") ? t[4] : GetFileNameNoExt(t[2]);
    table.upperAlias = Upper(table.alias);
    tables.push_back(std::move(table));
  }

  // Layer names, top layer first.
  std::vector<std::string> names;
  if (i < count) {
    // t is the list of the line split last.
    const std::vector<std::string>& t = words.Of(project.lines[i]);
    size_t skip = 0;
    for (size_t k = 0; k + 1 < t.size(); ++k)
      if (GisSameText(t[k], "MAP") && GisSameText(t[k + 1], "FROM")) {
        skip = k + 2;
        break;
      }
    for (;;) {
      for (size_t k = skip; k < t.size(); ++k) {
        if (t[k].empty()) continue;
        if (names.size() >= size_t(cc::limits::MaxImportLayers)) throw structure(i);
        names.push_back(t[k]);
      }
      if (++i >= count || containsNoCase(project.lines[i], "POSITION")) break;
      words.Of(project.lines[i]);
      skip = 0;
    }
  }

  // Layer settings: the clauses of the second "Set Map" statement, by
  // their number. A thematic layer has a clause of its own ("Display
  // Value") but no name in the "Map From" list.
  const size_t mostClauses = 2 * names.size() + 1;
  // The clauses read, by their number (numbers only grow: a clause below
  // the next expected one is passed over); a number not read has the
  // defaults.
  std::vector<std::pair<size_t, LayerSettings>> clauses;
  int setMaps = 0;
  for (; i < count && setMaps < 2; ++i)
    if (containsNoCase(project.lines[i], "SET MAP")) ++setMaps;
  LayerSettings* cur = nullptr;
  int64_t expected = 1;
  size_t lastClause = 0, themes = 0;
  for (; i < count && setMaps == 2; ++i) {
    const std::string_view line = project.lines[i];
    const std::vector<std::string>& t = words.Of(line);
    if (t.empty()) continue;
    const std::string& key = t[0];
    if (GisSameText(key, "SET")) break;  // the next statement
    if (const int64_t n = layerNumber(t, line)) {
      cur = nullptr;
      if (n < expected) continue;
      if (n > int64_t(mostClauses)) break;
      cur = &clauses.emplace_back(size_t(n), LayerSettings()).second;
      cur->read = true;
      expected = n + 1;
      lastClause = size_t(n);
      continue;
    }
    if (!cur) continue;
    if (GisSameText(key, "DISPLAY") && t.size() > 1) {
      const std::string mode = Upper(t[1]);
      if (mode == "VALUE" && cur->display != "VALUE") ++themes;
      cur->display = mode;
    } else if (GisSameText(key, "GLOBAL")) {
      readGlobal(t, *cur);
    } else if (GisSameText(key, "LABEL")) {
      readLabel(t, *cur);
    } else if (GisSameText(key, "WITH")) {
      cur->with = withExpression(line);
    } else if (GisSameText(key, "PARALLEL")) {
      for (size_t k = 0; k + 1 < t.size(); k += 2) cur->parallel[Upper(t[k])] = Upper(t[k + 1]);
    }
  }
  // Each name's settings (1-based). When the statement counts one clause
  // more than the list per thematic clause, each theme stands above its
  // base table: the clause after a theme's is that table's, and the later
  // clauses belong to the names one place earlier. Otherwise each clause
  // is its own name's, a thematic one keeping the layer's defaults.
  static const LayerSettings defaults;
  std::vector<const LayerSettings*> settings(names.size() + 1, &defaults);
  const bool themesInserted = themes > 0 && lastClause == names.size() + themes;
  auto clause = clauses.cbegin();
  for (size_t n = 1, k = 1; n <= lastClause && k <= names.size(); ++n) {
    while (clause != clauses.cend() && clause->first < n) ++clause;
    const LayerSettings& c = clause != clauses.cend() && clause->first == n ? clause->second : defaults;
    if (c.display == "VALUE") {
      if (themesInserted) continue;
      ++k;  // its layer keeps its defaults
      continue;
    }
    settings[k++] = &c;
  }

  // Layers from the bottom (the last name) up, so the first name is on top.
  LayerList layers(*viewer_, source_);
  for (size_t k = names.size(); k-- > 0;) {
    const std::string& name = names[k];
    const Table* table = nullptr;
    for (const Table& tb : tables)
      if (GisSameText(tb.alias, name)) {
        table = &tb;
        break;
      }
    if (!table) {
      const std::string upName = Upper(name);
      for (const Table& tb : tables)
        if (contains(tb.upperAlias, upName)) {
          table = &tb;
          break;
        }
    }
    if (!table || table->file.empty()) continue;
    std::string layerName = name;
    for (size_t j = 0; j < k; ++j)
      if (GisSameText(names[j], name)) {
        layerName = name + "_" + std::to_string(k + 1);
        break;
      }
    const std::string file = ResolvePath(project, table->file, *source_);
    TGIS_LayerAbstract* layer = layers.Add(layerName, file, table->file);
    if (!layer) continue;
    TGIS_ParamsSectionVector* p = VectorParams(*layer);
    if (!p) continue;
    applyStyle(*settings[k + 1], *p);
    // "Display Global": the layer's style, not the objects' own.
    if (settings[k + 1]->display == "GLOBAL") ignoreShapeParams(*layer);
  }
  viewer_->RecalcExtent();
  viewer_->FullExtent();
  layers.Finish();
}
