// ArcExplorer projects (".AEP"): an ini file. Section "MAP" counts the
// layers ("LAYERCOUNT"); section "MAPLAYER<i>" gives layer i (0 on top):
// "BASE" (unused^file^name, the file under "WORKSPACE"), "SYMBOL" (ten
// "^"-separated values) and, for label renderers, "RENDERERTYPE",
// "RENDERERFIELD" and "RENDERER". A section without "BASE" ends the list;
// a project without one of the sections its count promises is refused.
#include <algorithm>

#include "engine/core/GisDefs.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisImportProject.h"
#include "engine/viewer/GisImportProject/ImportSupport.h"
#include "engine/viewer/GisViewer.h"
#include "platform/Limits.h"

using namespace gis_import;

namespace {

// The "^"-separated values of a key; missing ones are empty.
std::vector<std::string> fields(const std::string& text, size_t count) {
  std::vector<std::string> out;
  size_t b = 0;
  while (out.size() < count) {
    const size_t e = text.find('^', b);
    out.push_back(text.substr(std::min(b, text.size()), e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  out.resize(count);
  return out;
}

// The value of key on the text's last line when the text ends inside that
// line (no line end after it): where a project was cut. Answers false when
// the last line is another key's, or ends with its line end.
bool cutInside(const ProjectText& project, const std::string& key, std::string& value) {
  if (project.lines.empty() || !project.text) return false;
  const std::string_view last = project.lines.back();
  const std::string_view all = *project.text;
  if (last.data() + last.size() != all.data() + all.size()) return false;
  const size_t eq = last.find('=');
  if (eq == std::string_view::npos || !GisSameText(GisTrimBlanks(last.substr(0, eq)), key)) return false;
  value = GisTrimBlanks(last.substr(eq + 1));
  return true;
}

struct LayerEntry {
  std::string file, name, named;
  std::vector<std::string> symbol;  // ten values
  std::string rendererType, rendererField;
  std::vector<std::string> renderer;  // eleven values
};

TGIS_MarkerStyle markerStyle(int64_t s, TGIS_MarkerStyle def) {
  switch (s) {
    case 0: return gisMarkerStyleCircle;
    case 1: return gisMarkerStyleBox;
    case 2: return gisMarkerStyleTriangleUp;
    case 3: return gisMarkerStyleDiagCross;
    default: return def;
  }
}

void applyStyle(const LayerEntry& e, TGIS_ParamsSectionVector& p) {
  const auto colour = [](const std::string& v) {
    return TGIS_ImportProject::arcViewToRGBColor(ToInt(v));
  };
  const std::vector<std::string>& s = e.symbol;
  const int32_t size = int32_t(-ToInt(s[6]));
  const int64_t style = ToInt(s[4]);
  const std::string kind = Trim(s[3]);
  if (kind == "2") {
    TGIS_ParamsArea& a = *p.getArea();
    a.setOutlineWidth(size);
    a.setColor(colour(s[0]));
    a.setOutlineColor(colour(s[5]));
    if (style >= bsSolid && style <= bsDiagCross) a.setPattern(TBrushStyle(style));
  } else if (kind == "1") {
    TGIS_ParamsLine& l = *p.getLine();
    l.setWidth(size);
    l.setColor(colour(s[0]));
    l.setOutlineColor(colour(s[5]));
    if (style >= psSolid && style <= psInsideFrame) l.setStyle(TPenStyle(style));
  } else if (kind == "0") {
    TGIS_ParamsMarker& m = *p.getMarker();
    m.setSize(size);
    m.setColor(colour(s[0]));
    m.setStyle(markerStyle(style, m.getStyle()));
    m.setOutlineWidth(-1);
    m.setOutlineColor(0);
  }
  const std::string type = Trim(e.rendererType);
  if (type != "3" && type != "4") return;
  const std::vector<std::string>& r = e.renderer;
  TGIS_ParamsLabel& l = *p.getLabels();
  TGIS_ParamsFont font = l.getFont();
  if (!Trim(r[0]).empty()) font.Name = Trim(r[0]);
  font.Size = int32_t(-ToInt(r[1]));
  font.Style = 0;
  if (Trim(r[2]) == "1") font.Style |= GisFontStyleBit(fsBold);
  if (Trim(r[3]) == "1") font.Style |= GisFontStyleBit(fsItalic);
  const TColor text = colour(type == "3" ? r[6] : r[10]);
  font.Color = text;
  l.setFont(font);
  l.setColor(text);
  l.setField(Trim(e.rendererField));
  l.setPattern(bsClear);
  l.setOutlinePattern(bsClear);
  l.setOutlineStyle(psClear);
  if (type == "4" && Trim(r[5]) == "1") {
    l.setPattern(bsSolid);
    l.setColor(colour(r[4]));
  }
}

}  // namespace

void TGIS_ImportProject::importFromArcExplorer_2x(const std::string& path) {
  const ProjectText project = ReadProject(path, source_);
  viewer_->Close();
  const int32_t lineCount = int32_t(std::min<size_t>(project.lines.size(), INT32_MAX));
  TGIS_IniFile ini;
  try {
    ini.SetStrings(TGIS_Strings(project.lines.begin(), project.lines.end()));
  } catch (const EGIS_Exception& e) {
    // A section given twice.
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, e.ErrorCode);
  }
  if (project.hasNul || !ini.ValueExists("MAP", "LAYERCOUNT"))
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, lineCount);
  const int64_t count = ToInt(ini.ReadString("MAP", "LAYERCOUNT", "0"));
  // The name of the text's last section: a project that ends inside a
  // section was cut there when that section lacks what it must hold.
  std::string lastSection;
  for (const std::string_view line : project.lines) {
    const std::string t = GisTrimBlanks(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
      lastSection = GisTrimBlanks(std::string_view(t).substr(1, t.size() - 2));
  }
  // A text ending inside a line whose value cannot be whole there: an
  // empty count, or a BASE before the "^" that ends its file name.
  std::string cutValue;
  if (GisSameText(lastSection, "MAP") && cutInside(project, "LAYERCOUNT", cutValue) && cutValue.empty())
    GisRaiseBadFormat(path);

  std::vector<LayerEntry> entries;
  for (int64_t i = 0; i < count; ++i) {
    const std::string section = "MAPLAYER" + std::to_string(i);
    // The count promises its sections: a project without one of them was
    // cut, and opening the layers before it would lose the rest unseen.
    if (!ini.SectionExists(section)) GisRaiseBadFormat(path);
    if (!ini.ValueExists(section, "BASE")) {
      // A section without BASE ends the list, unless the text ends inside
      // it: then it was cut before its BASE line.
      if (GisSameText(lastSection, section)) GisRaiseBadFormat(path);
      break;
    }
    if (entries.size() >= size_t(cc::limits::MaxImportLayers))
      throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, lineCount);
    // The text ends inside this section's BASE line before its file name
    // is whole: cut there (an empty BASE on a line of its own names no
    // file, and the layer is left out).
    if (GisSameText(lastSection, section) && cutInside(project, "BASE", cutValue) &&
        std::count(cutValue.begin(), cutValue.end(), '^') < 2)
      GisRaiseBadFormat(path);
    LayerEntry e;
    const std::vector<std::string> base = fields(ini.ReadString(section, "BASE", ""), 3);
    e.named = Trim(base[1]);
    e.name = Trim(base[2]);
    std::string workspace = Trim(ini.ReadString(section, "WORKSPACE", ""));
    // An empty workspace leaves the file beside the project.
    if (!workspace.empty() && workspace != "\\" && workspace.back() != '\\' &&
        workspace.back() != '/')
      workspace += "\\";
    e.file = e.named.empty() ? std::string() : workspace + e.named;
    e.symbol = fields(ini.ReadString(section, "SYMBOL", ""), 10);
    ini.ReadString(section, "VISIBLE", "");  // read, not applied
    e.rendererType = ini.ReadString(section, "RENDERERTYPE", "");
    e.rendererField = ini.ReadString(section, "RENDERERFIELD", "");
    e.renderer = fields(ini.ReadString(section, "RENDERER", ""), 11);
    entries.push_back(std::move(e));
  }

  // From the last section to the first, so that section 0 ends on top.
  LayerList layers(*viewer_, source_);
  for (size_t k = entries.size(); k-- > 0;) {
    const LayerEntry& e = entries[k];
    if (e.file.empty()) continue;
    TGIS_LayerAbstract* layer = layers.Add(e.name, ResolvePath(project, e.file, *source_), e.file);
    if (!layer) continue;
    if (TGIS_ParamsSectionVector* p = VectorParams(*layer)) applyStyle(e, *p);
  }
  viewer_->FullExtent();
  viewer_->Update();
  layers.Finish();
}
