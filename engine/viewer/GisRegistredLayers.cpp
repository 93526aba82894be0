/*
 * Turns the layer-format registry into layers and into file-dialog filter strings. CreateLayer
 * classifies a path once through an OpenInfo record, then picks a format by connection storage, by
 * server support, or by file content and then extension; it then sets the new layer's Path,
 * FileSource and OpenInfo. GisSupportedFiles merges the dialog tables from GisSetDialogTables with
 * masks derived from registered formats. It returns either a filter string of sorted,
 * de-duplicated entries after the group lines, or an extension-to-caption list. The registry and
 * the tables are function-local statics shared by all callers.
 */
#include "engine/viewer/GisRegistredLayers.h"

#include <algorithm>
#include <cctype>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "platform/FileRead.h"
#include "platform/Limits.h"

namespace {

// Splits on ';' and drops empty pieces: "*.shp;;*.SHX;" gives "*.shp" and "*.SHX". The loop runs
// until pos passes the size so a trailing piece is kept, and an empty mask gives no pieces.
std::vector<std::string> splitMask(const std::string& mask) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= mask.size()) {
    size_t end = mask.find(';', pos);
    if (end == std::string::npos) end = mask.size();
    if (end > pos) parts.push_back(mask.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// Empty masks are skipped, so they never add a leading or doubled separator.
void appendMask(std::string& to, const std::string& mask) {
  if (mask.empty()) return;
  if (!to.empty()) to += ';';
  to += mask;
}

// This case-insensitive ordering keeps dialog entries sorted and treats entries that differ only
// in case as duplicates.
bool lessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) <
           std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string GisFormatMask(const TGIS_LayerFormat& f) {
  // An explicit mask wins; otherwise one is built from the extensions, e.g. {"shp","dbf"} gives
  // "*.shp;*.dbf".
  if (!f.mask.empty()) return f.mask;
  std::string mask;
  for (const std::string& e : f.extensions) appendMask(mask, "*." + e);
  return mask;
}

// Falls back to the first piece of the full mask, or to an empty string when there is no piece.
std::string GisFormatCommonMask(const TGIS_LayerFormat& f) {
  if (f.commonMask) return *f.commonMask;
  const std::vector<std::string> parts = splitMask(GisFormatMask(f));
  return parts.empty() ? std::string() : parts.front();
}

std::vector<std::string> GisFormatSaveMasks(const TGIS_LayerFormat& f) {
  if (f.saveMasks) return *f.saveMasks;
  // A format without the write capability offers no save mask unless saveMasks is set explicitly,
  // which is checked first.
  if (!(f.capabilities & cc::kFormatWrites)) return {};
  const std::vector<std::string> parts = splitMask(GisFormatMask(f));
  if (parts.empty()) return {};
  return {parts.front()};
}

TGIS_LayerFormatRegistry& GisLayerFormats() {
  static TGIS_LayerFormatRegistry registry;
  return registry;
}

bool GisIsServerPath(const std::string& path) { return cc::files::PathName(path).IsAddress(); }

std::unique_ptr<TGIS_LayerAbstract> TGIS_RegistredLayers::CreateLayer(
    const std::string& name, const std::string& path,
    std::shared_ptr<const cc::files::FileSource> source) {
  const TGIS_LayerFormatRegistry& reg = GisLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> layer;
  // What the path names is decided once, by the record: a file is opened
  // at its absolute path, a parameter text or an address never is.
  auto info = std::make_shared<cc::files::OpenInfo>(cc::files::OpenInfo::ForPath(
      path, cc::limits::MaxLayerFileBytes, cc::files::Access::Read, source));
  const cc::files::PathName& what = info->Name();
  switch (what.Kind()) {
    case cc::files::PathKind::None:
      return nullptr;
    case cc::files::PathKind::Parameters: {
      // A database connection's parameter text: the entry of the connection
      // files of its storage takes it, pixel stores their own, every other
      // storage the SQL layers'. A text naming no storage is no layer.
      if (!what.IsEmbeddedSql()) return nullptr;
      // Storage names starting with PIXELSTORE, in any case, go to the KVZPS entry; all others go
      // to KVZLS.
      const bool pixels = GisUpperCase(what.Storage()).rfind("PIXELSTORE", 0) == 0;
      const TGIS_LayerFormat* f = reg.ForExtension(pixels ? "KVZPS" : "KVZLS");
      if (f && f->create) layer = f->create(*info, std::string());
      break;
    }
    case cc::files::PathKind::Address:
      // Server-capable formats are tried in registry order, and the first whose create returns a
      // layer is kept.
      for (const TGIS_LayerFormat& f : reg.Entries())
        if (f.serverPaths && f.create && (layer = f.create(*info, std::string()))) break;
      break;
    case cc::files::PathKind::File: {
      if (what.Given().empty()) return nullptr;
      const std::string ext = ExtractFileExt(what.Given());
      // Content is checked before the extension. The extension is passed without its leading dot,
      // or empty when the path has none.
      const TGIS_LayerFormat* f =
          reg.ChooseByContentThenExtension(info->Head(), ext.empty() ? ext : ext.substr(1));
      if (f && f->create) layer = f->create(*info, what.Options());
      break;
    }
  }
  if (!layer) return nullptr;
  // Non-file texts are stored as given. A file layer gets the record's file unless its format set
  // its own Path, and that Path is made absolute.
  if (!what.IsFile())
    layer->Path = what.Text();  // kept as given, never split
  else if (layer->Path.empty())
    layer->Path = what.File();
  else
    layer->Path = GetPathAbsolute("", layer->Path);  // data named elsewhere (a raster's table)
  layer->FileSource = source;
  // A layer whose data lies elsewhere (a raster named by a registration
  // file) makes its own record when it opens; an address or a parameter
  // text has nothing to read.
  if (what.IsFile() && info->Path() == layer->Path) layer->OpenInfo = std::move(info);
  layer->setName(name);
  return layer;
}

std::unique_ptr<TGIS_LayerAbstract> GisCreateLayer(const std::string& name, const std::string& path,
                                                   std::shared_ptr<const cc::files::FileSource> source) {
  TGIS_RegistredLayers r;
  return r.CreateLayer(name, path, std::move(source));
}

namespace {

struct DialogTables {
  std::vector<TGIS_DialogEntry> open, save;
};

DialogTables& dialogTables() {
  static DialogTables tables;
  return tables;
}

}  // namespace

void GisSetDialogTables(std::vector<TGIS_DialogEntry> open, std::vector<TGIS_DialogEntry> save) {
  dialogTables().open = std::move(open);
  dialogTables().save = std::move(save);
}

std::string GisSupportedFiles(const TGIS_FileTypes& types, bool save, bool asList) {
  // gisFileTypeAll in the set admits every kind.
  auto wanted = [&](TGIS_FileType k) { return types.count(gisFileTypeAll) || types.count(k); };
  std::vector<std::string> entries;  // sorted, no duplicates
  std::vector<std::string> lines;    // as added
  std::string kindMask[5], allMask, commonMask;

  auto add = [&](TGIS_FileType kind, const std::string& caption, const std::string& mask,
                 const std::string& common) {
    // An entry has the form caption (lowercase mask)|UPPERCASE MASK|, e.g. Shape (*.shp)|*.SHP|.
    const std::string e = caption + " (" + GisLowerCase(mask) + ")|" + GisUpperCase(mask) + "|";
    auto it = std::lower_bound(entries.begin(), entries.end(), e, lessNoCase);
    // An entry equal under lessNoCase is a duplicate and is not inserted again, but its list lines
    // and masks are still added below.
    const bool dup = it != entries.end() && !lessNoCase(e, *it);
    if (!dup) entries.insert(it, e);
    for (const std::string& part : splitMask(GisUpperCase(mask)))
      lines.push_back((part.rfind('*', 0) == 0 ? part.substr(1) : part) + "=" + caption + "|");
    appendMask(kindMask[kind], mask);
    appendMask(allMask, mask);
    appendMask(commonMask, common);
  };

  // The dialogs' own entries of the registered formats first, then those of
  // formats the tables do not name, derived from their registrations.
  const DialogTables& tables = dialogTables();
  std::set<std::string> named;
  // Formats named in either table are collected so that derived entries skip them even when only
  // the other table is shown.
  for (const auto* table : {&tables.open, &tables.save})
    for (const TGIS_DialogEntry& d : *table) named.insert(d.format);
  for (const TGIS_DialogEntry& d : save ? tables.save : tables.open)
    if (wanted(d.kind) && GisLayerFormats().Find(d.format)) add(d.kind, d.caption, d.mask, d.commonMask);
  for (const TGIS_LayerFormat& f : GisLayerFormats().Entries()) {
    if (!wanted(f.kind) || named.count(f.name)) continue;
    if (save) {
      for (const std::string& m : GisFormatSaveMasks(f))
        add(f.kind, f.saveCaption.empty() ? f.description : f.saveCaption, m, std::string());
    } else if (const std::string mask = GisFormatMask(f); !mask.empty()) {
      add(f.kind, f.description, mask, GisFormatCommonMask(f));
    }
  }

  std::string out;
  if (asList) {
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
  }
  std::vector<std::string> groups;
  // Group lines are built only for opening: common files, all files, then one line per wanted
  // kind.
  if (!save) {
    groups.push_back(GIS_RS_GENERAL_COMMONFILES + " (" + GisLowerCase(commonMask) + ")|" +
                     GisUpperCase(commonMask) + "|");
    groups.push_back(GIS_RS_GENERAL_ALLFILES + " (*.*)|*.*|");
    const std::pair<TGIS_FileType, const std::string*> g[] = {
        {gisFileTypeProject, &GIS_RS_GENERAL_ALLPROJECT},
        {gisFileTypeVector, &GIS_RS_GENERAL_ALLVECTOR},
        {gisFileTypeGrid, &GIS_RS_GENERAL_ALLGRID},
        {gisFileTypePixel, &GIS_RS_GENERAL_ALLPIXEL}};
    for (const auto& [k, caption] : g)
      if (wanted(k)) groups.push_back(*caption + "|" + kindMask[k] + "|");
  }
  for (const std::string& s : groups) out += s;
  for (const std::string& s : entries) out += s;
  // Line breaks are stripped from the filter string; the list form returned above keeps its CRLF
  // separators.
  out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }),
            out.end());
  return out;
}
