// The importer's front (extensions, dispatch, token reader, colours) and
// what the three readers share.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/GisDefs.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisImportProject.h"
#include "engine/viewer/GisImportProject/ImportSupport.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"
#include "platform/Limits.h"

namespace gis_import {

ProjectText ReadProject(const std::string& path,
                        const std::shared_ptr<const cc::files::FileSource>& source) {
  ProjectText p;
  p.path = GetPathAbsolute("", path);
  p.folder = cc::files::FolderOf(p.path);
  cc::files::OpenInfo info(p.path, cc::limits::MaxImportProjectBytes, cc::files::Access::Read,
                           source);
  if (info.Outcome().status == cc::files::ReadStatus::Missing)
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, path, info.Outcome().error);
  cc::files::InputFile file = GisTakeMainFile(info);
  auto text = std::make_shared<std::string>();
  if (const cc::files::ReadOutcome r = file.ReadAll(*text); !r)
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, path, r.error);
  p.text = text;
  const std::string_view all(*text);
  p.hasNul = all.find('\0') != std::string_view::npos;
  const size_t cap = cc::limits::MaxImportLineChars;
  size_t b = 0;
  while (b < all.size()) {
    if (p.lines.size() >= kMostProjectLines)
      throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, int32_t(p.lines.size() + 1));
    size_t e = all.find_first_of("\r\n", b);
    if (e == std::string_view::npos) e = all.size();
    p.lines.push_back(all.substr(b, std::min(e - b, cap)));
    if (e < all.size() && all[e] == '\r' && e + 1 < all.size() && all[e + 1] == '\n') ++e;
    b = e + 1;
  }
  return p;
}

std::string TokenCursor::Next() {
  // The first character is the separator that ended the previous token.
  const size_t n = text.size();
  if (pos + 1 >= n) {
    pos = n;
    return std::string();
  }
  bool quoted = false;
  auto separator = [&](size_t i) {
    switch (text[i]) {
      case '\0':
      case '\t':
      case ',':
      case '"':
        return true;
      case ' ':
      case '(':
      case ')':
        return !quoted;
      case ':':
        // Drive letters and addresses stay whole inside a quotation.
        return !(quoted && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '\\'));
      default:
        return false;
    }
  };
  size_t i = pos + 1;
  for (; i < n && separator(i); ++i)
    if (text[i] == '"') quoted = true;
  const size_t start = i;
  while (i < n && !separator(i)) ++i;
  std::string token(text.substr(start, i - start));
  pos = quoted && i < n ? i + 1 : i;
  return token;
}

int64_t ToInt(std::string_view text) {
  const std::string t = Trim(text);
  int32_t v = 0;
  if (GisTryStrToInt(t, v)) return v;
  const double d = ToFloat(t);
  if (d >= -2147483648.0 && d <= 2147483647.0) return int64_t(std::llround(d));
  return 0;
}

double ToFloat(std::string_view text) {
  double v = 0;
  if (GisTryStrToFloat(Trim(text), '.', v) && std::isfinite(v)) return v;
  return 0;
}

std::string Upper(std::string_view text) { return GisUpperCase(text); }

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

namespace {

// The name of the folder's entry that matches name: as spelled, else in
// another case; empty when there is none.
std::string entryOf(const std::string& folder, const std::string& name,
                    const cc::files::FileSource& source) {
  return source.FindEntry(folder, name, [](std::string_view a, std::string_view b) { return GisSameText(a, b); })
      .value_or(std::string());
}

}  // namespace

std::string ResolvePath(const ProjectText& project, const std::string& name,
                        const cc::files::FileSource& source) {
  std::string n = Trim(name);
  if (n.empty()) return std::string();
  if (n.find("://") != std::string::npos || n.find('\r') != std::string::npos ||
      n.find('\n') != std::string::npos || n.find('\0') != std::string::npos)
    return std::string();
  std::replace(n.begin(), n.end(), '\\', '/');
  // A database layer's inline parameters ("[...]") are no file either, nor
  // is a connection file of the SQL layer or of the tile store (opening one
  // connects to its host or makes its database): projects name no database
  // layers.
  if (n.front() == '[') return std::string();
  const std::string ext = ExtractFileExt(n.substr(0, n.find('?')));
  if (GisSameText(ext, ".kvzls") || GisSameText(ext, ".kvzps")) return std::string();
  const std::string abs = GetPathAbsolute("", n.front() == '/' ? n : project.folder + n);
  if (abs.empty() || abs.front() != '/') return abs;
  // Each part of the path in the spelling its folder holds, where only the
  // case differs; from the first part that is not there on, as written.
  std::string out = "/";
  size_t b = 1;
  while (b < abs.size()) {
    size_t e = abs.find('/', b);
    if (e == std::string::npos) e = abs.size();
    const std::string part = abs.substr(b, e - b);
    const std::string entry = entryOf(out, part, source);
    if (entry.empty()) return out + abs.substr(b);
    out += entry;
    if (e < abs.size()) out += '/';
    b = e + 1;
  }
  return out;
}

bool FileExists(const std::string& path, const cc::files::FileSource& source) {
  if (path.empty()) return false;
  if (entryOf(cc::files::FolderOf(path), cc::files::NameOf(path), source).empty()) return false;
  cc::files::InputFile f;
  return bool(source.Open(path, cc::limits::MaxLayerFileBytes, f));
}

TColor RgbColor(int64_t r, int64_t g, int64_t b) {
  return ParamColor(std::to_string(r) + ":" + std::to_string(g) + ":" + std::to_string(b), 255);
}

LayerList::LayerList(TGIS_Viewer& viewer, std::shared_ptr<const cc::files::FileSource> source)
    : viewer_(viewer), source_(std::move(source)) {}

TGIS_LayerAbstract* LayerList::Add(const std::string& name, const std::string& path,
                                   const std::string& named) {
  auto missed = [&](const std::string& message) {
    errors_ += "\r" + message;
    return nullptr;
  };
  // A server address or a database text: not taken from a foreign project.
  if (path.empty()) return missed(EGIS_Exception(GIS_RS_ERR_FILEREAD, named, 0).Message());
  std::unique_ptr<TGIS_LayerAbstract> layer;
  try {
    layer = GisCreateLayer(name, path, source_);
    // No format of the registry takes the file: named, and the rest opens.
    if (!layer) return missed(EGIS_Exception(GIS_RS_ERR_FILEEXTENSION, path, 0).Message());
    // A raster table naming a connection file as its picture is no way
    // round: the layer would connect when added.
    const std::string ext = ExtractFileExt(layer->Path);
    if (GisSameText(ext, ".kvzps") || GisSameText(ext, ".kvzls"))
      return missed(EGIS_Exception(GIS_RS_ERR_FILEREAD, path, 0).Message());
    return viewer_.Add(std::move(layer));
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    return missed(e.what());
  }
}

void LayerList::Finish() const {
  if (!errors_.empty()) throw EGIS_Exception(GIS_RS_ERR_LAYERMISSED, errors_, 0);
}

TGIS_ParamsSectionVector* VectorParams(TGIS_LayerAbstract& layer) {
  if (layer.isPixelLayer()) return nullptr;
  return dynamic_cast<TGIS_ParamsSectionVector*>(layer.getParams());
}

}  // namespace gis_import

// ------------------------------------------------------------ the importer

TGIS_ImportProject::TGIS_ImportProject(TGIS_Viewer* viewer,
                                       std::shared_ptr<const cc::files::FileSource> source)
    : viewer_(viewer), source_(source ? std::move(source) : cc::files::DiskFiles()) {
  if (!viewer_) throw EGIS_Exception("x", "", 0);
}

bool TGIS_ImportProject::IsSupported(const std::string& path) const {
  const std::string ext = GisUpperCase(ExtractFileExt(path));
  return ext == ".WOR" || ext == ".APR" || ext == ".AEP";
}

void TGIS_ImportProject::Import(const std::string& path) {
  {
    cc::files::InputFile probe;
    const cc::files::ReadOutcome r =
        source_->Open(GetPathAbsolute("", path), cc::limits::MaxImportProjectBytes, probe);
    if (r.status == cc::files::ReadStatus::Missing)
      throw EGIS_Exception(GIS_RS_ERR_FILEREAD, path, r.error);
  }
  const std::string ext = GisUpperCase(ExtractFileExt(path));
  if (ext == ".WOR")
    importMapInfo_6x(path);
  else if (ext == ".APR")
    importArcView_3x(path);
  else if (ext == ".AEP")
    importFromArcExplorer_2x(path);
  else
    throw EGIS_Exception(GIS_RS_ERR_FILEEXTENSION, ExtractFileExt(path), 0);
}

std::string TGIS_ImportProject::getToken(std::string& line) {
  gis_import::TokenCursor c{line, 0};
  std::string token = c.Next();
  line.erase(0, std::min(c.pos, line.size()));
  if (line.size() > cc::limits::MaxImportLineChars) line.resize(cc::limits::MaxImportLineChars);
  return token;
}

TColor TGIS_ImportProject::mapInfoToRGBColor(int64_t color) {
  return gis_import::RgbColor(color / 65536, (color / 256) % 256, color % 256);
}

TColor TGIS_ImportProject::arcViewToRGBColor(int64_t color) {
  return gis_import::RgbColor(color & 255, (color >> 8) & 255, color >> 16);
}
