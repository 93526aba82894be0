// ArcView 3 projects (".APR"): an object database written as text. Every
// object is a block opened by a line "(Class.number" and closed by ")";
// its lines are "\tKey:\tvalue". The project's active view lists its themes
// ("Theme:" lines, top first); a theme names its source object s, and the
// block "(FN." s + 2 holds the data file; the symbol and colour blocks that
// follow a theme's file give its style.
//
// The file is indexed once (class, number and lines of the blocks of the
// classes read), so themes that are missing or out of order cost no second
// reading.
#include <algorithm>
#include <cmath>
#include <climits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "engine/core/GisDefs.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisResource.h"
#include "engine/viewer/GisImportProject.h"
#include "engine/viewer/GisImportProject/ImportSupport.h"
#include "engine/viewer/GisViewer.h"
#include "platform/Limits.h"

using namespace gis_import;

namespace {

// The classes of objects the import reads; others are not kept.
enum class Cls : uint8_t { Project, View, FTheme, ITheme, FN, BShSym, BLnSym, BMkSym, TClr, Other };

Cls classOf(std::string_view name) {
  static const std::pair<std::string_view, Cls> known[] = {
      {"Project", Cls::Project}, {"View", Cls::View},     {"FTheme", Cls::FTheme},
      {"ITheme", Cls::ITheme},   {"FN", Cls::FN},         {"BShSym", Cls::BShSym},
      {"BLnSym", Cls::BLnSym},   {"BMkSym", Cls::BMkSym}, {"TClr", Cls::TClr}};
  for (const auto& [n, c] : known)
    if (n == name) return c;
  return Cls::Other;
}

struct Block {
  Cls cls = Cls::Other;
  int32_t number = 0;
  uint32_t first = 0, end = 0;  // the lines inside: [first, end)
};

// The blocks of the classes read, in file order. A block ends at its ")"
// line or where the next block opens (blocks do not nest).
std::vector<Block> indexBlocks(const std::vector<std::string_view>& lines) {
  std::vector<Block> blocks;
  bool open = false;  // the last block kept is still open
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string t = Trim(lines[i]);
    if (t.size() > 1 && t[0] == '(') {
      if (open) blocks.back().end = uint32_t(i);
      open = false;
      const size_t dot = t.find('.');
      const Cls cls = classOf(std::string_view(t).substr(1, dot == std::string::npos ? std::string::npos : dot - 1));
      if (cls == Cls::Other) continue;
      Block b;
      b.cls = cls;
      b.number = dot == std::string::npos ? 0 : int32_t(ToInt(std::string_view(t).substr(dot + 1)));
      b.first = uint32_t(i + 1);
      b.end = uint32_t(lines.size());
      blocks.push_back(b);
      open = true;
    } else if (t == ")" && open) {
      blocks.back().end = uint32_t(i);
      open = false;
    }
  }
  return blocks;
}

// "Key:\tvalue" lines of a block: the value of key (quotes removed), or none.
std::optional<std::string> valueOf(const std::vector<std::string_view>& lines, const Block& b,
                                   std::string_view key) {
  for (size_t i = b.first; i < b.end; ++i) {
    const std::string t = Trim(lines[i]);
    if (t.size() <= key.size() || t.compare(0, key.size(), key) != 0 || t[key.size()] != ':')
      continue;
    std::string v = Trim(std::string_view(t).substr(key.size() + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::nullopt;
}

std::vector<std::string> valuesOf(const std::vector<std::string_view>& lines, const Block& b,
                                  std::string_view key) {
  std::vector<std::string> out;
  for (size_t i = b.first; i < b.end; ++i) {
    const std::string t = Trim(lines[i]);
    if (t.size() > key.size() && t.compare(0, key.size(), key) == 0 && t[key.size()] == ':')
      out.push_back(Trim(std::string_view(t).substr(key.size() + 1)));
  }
  return out;
}

// A colour channel written as "0x" and four hexadecimal digits (16 bits):
// its high byte, whatever the low one holds. A channel written otherwise
// (no "0x") above 255 is taken as 16 bits too, else as 8.
int64_t channel(const std::optional<std::string>& v) {
  if (!v) return 0;
  const std::string t = Trim(*v);
  const int64_t c = ToInt(t);
  const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  return hex || c > 255 ? (c >> 8) & 255 : c & 255;
}

// The transparent colour: named so, or with a "Transparent" key of a value
// other than 0.
bool transparent(const std::vector<std::string_view>& lines, const Block& b) {
  if (GisSameText(valueOf(lines, b, "Name").value_or(std::string()), "Transparent")) return true;
  const std::optional<std::string> t = valueOf(lines, b, "Transparent");
  return t && ToInt(*t) != 0;
}

enum class SymbolKind { None, Area, Line, Marker };

}  // namespace

void TGIS_ImportProject::importArcView_3x(const std::string& path) {
  const ProjectText project = ReadProject(path, source_);
  viewer_->Close();
  const std::vector<std::string_view>& lines = project.lines;
  const int32_t lineCount = int32_t(lines.size());
  const std::vector<Block> blocks = indexBlocks(lines);

  // The first block of a class and number.
  std::unordered_map<uint64_t, size_t> firstOf;
  auto key = [](Cls c, int64_t n) { return uint64_t(uint32_t(int32_t(n))) << 8 | uint64_t(c); };
  for (size_t k = blocks.size(); k-- > 0;)
    if (blocks[k].cls == Cls::View || blocks[k].cls == Cls::FTheme ||
        blocks[k].cls == Cls::ITheme || blocks[k].cls == Cls::FN)
      firstOf[key(blocks[k].cls, blocks[k].number)] = k;
  auto find = [&](Cls cls, int64_t n) -> const Block* {
    if (n < INT32_MIN || n > INT32_MAX) return nullptr;
    auto it = firstOf.find(key(cls, n));
    return it == firstOf.end() ? nullptr : &blocks[it->second];
  };

  // The active view: the project's "ActiveDoc", else (or when that is no
  // view) the first view of the file.
  const Block* projectBlock = nullptr;
  const Block* firstView = nullptr;
  for (const Block& b : blocks) {
    if (!projectBlock && b.cls == Cls::Project) projectBlock = &b;
    if (!firstView && b.cls == Cls::View) firstView = &b;
  }
  const Block* view = nullptr;
  if (projectBlock)
    if (std::optional<std::string> doc = valueOf(lines, *projectBlock, "ActiveDoc"))
      view = find(Cls::View, ToInt(*doc));
  if (!view) view = firstView;
  if (!view) throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, lineCount);

  const std::vector<std::string> themes = valuesOf(lines, *view, "Theme");
  if (themes.size() > size_t(cc::limits::MaxImportLayers))
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, lineCount);

  LayerList layers(*viewer_, source_);
  for (const std::string& themeText : themes) {
    const int64_t t = ToInt(themeText);
    const Block* theme = find(Cls::FTheme, t);
    const Block* image = find(Cls::ITheme, t);
    if (!theme || (image && image < theme)) theme = image;
    if (!theme) continue;  // a theme that is not there is passed over
    const std::string name = valueOf(lines, *theme, "Name").value_or(std::string());
    const int64_t source = ToInt(valueOf(lines, *theme, "Source").value_or("0"));
    const Block* fn = find(Cls::FN, source + 2);
    if (!fn) continue;
    std::string file = valueOf(lines, *fn, "Path").value_or(std::string());
    if (file.empty()) continue;

    // The style: the first symbol block after the file name (before the
    // next theme), then the colour blocks after it.
    SymbolKind kind = SymbolKind::None;
    const Block* symbol = nullptr;
    const Block* colours[2] = {nullptr, nullptr};
    const Block* endOfFile = blocks.data() + blocks.size();
    for (const Block* b = fn + 1; b < endOfFile; ++b) {
      if (b->cls == Cls::FTheme || b->cls == Cls::ITheme || b->cls == Cls::View) break;
      if (!symbol) {
        if (b->cls == Cls::BShSym) kind = SymbolKind::Area;
        if (b->cls == Cls::BLnSym) kind = SymbolKind::Line;
        if (b->cls == Cls::BMkSym) kind = SymbolKind::Marker;
        if (kind != SymbolKind::None) symbol = b;
        continue;
      }
      if (b->cls == Cls::TClr) {
        if (!colours[0]) {
          colours[0] = b;
        } else {
          colours[1] = b;
          break;
        }
      }
    }
    auto colourOf = [&](const Block* b) {
      return RgbColor(channel(valueOf(lines, *b, "Red")), channel(valueOf(lines, *b, "Green")),
                      channel(valueOf(lines, *b, "Blue")));
    };

    TGIS_LayerAbstract* layer = layers.Add("", ResolvePath(project, file, *source_), file);
    if (!layer) continue;
    // Each theme goes to the bottom (a higher z-order is deeper), so that
    // the first one ends on top.
    layer->Move(1000);
    TGIS_ParamsSectionVector* p = VectorParams(*layer);
    if (!p || !symbol) continue;
    // Channels that are not written are 0.
    const std::optional<TColor> colour = colours[0] ? colourOf(colours[0]) : RgbColor(0, 0, 0);
    switch (kind) {
      case SymbolKind::Marker: {
        TGIS_ParamsMarker& m = *p->getMarker();
        if (colour) m.setColor(*colour);
        m.setShowLegend(true);
        if (std::optional<std::string> s = valueOf(lines, *symbol, "Size")) {
          m.setStyle(gisMarkerStyleCircle);
          m.setSize(int32_t(-std::lround(std::clamp(ToFloat(*s), -1e6, 1e6))));
        }
        break;
      }
      case SymbolKind::Line: {
        TGIS_ParamsLine& l = *p->getLine();
        const double w = std::clamp(ToFloat(valueOf(lines, *symbol, "Width").value_or("0")), -1e6, 1e6);
        l.setWidth(w > 0 && w < 1 ? -1 : int32_t(-std::lround(w)));
        if (colour) l.setColor(*colour);
        l.setShowLegend(true);
        break;
      }
      case SymbolKind::Area: {
        TGIS_ParamsArea& a = *p->getArea();
        const int64_t style = ToInt(valueOf(lines, *symbol, "Style").value_or("0"));
        if ((style == 1 || style == 3) && colour) {
          a.setPattern(style == 1 ? bsSolid : bsDiagCross);
          a.setColor(*colour);
        } else {
          a.setPattern(bsClear);
        }
        a.setShowLegend(true);
        // The second colour, unless transparent, outlines the area.
        if (colours[1] && !transparent(lines, *colours[1])) a.setOutlineColor(colourOf(colours[1]));
        break;
      }
      case SymbolKind::None:
        break;
    }
  }
  viewer_->FullExtent();
  viewer_->Update();
  // A file without a project block is damaged, whatever it gave.
  if (!projectBlock) throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, lineCount);
  layers.Finish();
}
