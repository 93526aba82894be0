#include "engine/formats/exchange/vpf/GisLayerVPF.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "engine/core/GisPaths.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "engine/formats/exchange/vpf/GisFileVPF.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

namespace {

// The name in folder (ending in "/") spelled any way; none when absent.
std::optional<std::string> findIn(const cc::files::OpenInfo& info, const std::string& folder,
                                  const std::string& name) {
  for (const std::string& n : info.Source()->List(folder))
    if (cc::SameName(n, name)) return folder + n;
  return std::nullopt;
}

// A folder path below folder, one name after the other ("a\\b" or "a/b").
std::optional<std::string> findFolder(const cc::files::OpenInfo& info, std::string folder, const std::string& rel) {
  size_t from = 0;
  while (from <= rel.size()) {
    size_t to = rel.find_first_of("/\\", from);
    if (to == std::string::npos) to = rel.size();
    const std::string part = rel.substr(from, to - from);
    from = to + 1;
    if (part.empty()) continue;
    if (part == "..") {
      std::string f = folder.substr(0, folder.size() - 1);
      const size_t s = f.find_last_of('/');
      folder = s == std::string::npos ? std::string() : f.substr(0, s + 1);
      continue;
    }
    const auto found = findIn(info, folder, part);
    if (!found) return std::nullopt;
    folder = *found + "/";
  }
  return folder;
}

std::vector<uint8_t> readBytes(const cc::files::OpenInfo& info, const std::string& path) {
  cc::files::InputFile f = GisOpenThrough(info, path, cc::limits::MaxWholeFileBytes);
  std::vector<uint8_t> b;
  if (!f.ReadAll(b)) throw EFOpenError("cannot read " + path);
  return b;
}

// The table at folder/name with its index (the name's last letter replaced
// by "x") when there is one; none when the table is absent.
std::unique_ptr<T_Table> openTable(const cc::files::OpenInfo& info, const std::string& folder,
                                   const std::string& name) {
  const auto path = findIn(info, folder, name);
  if (!path) return nullptr;
  std::string ix = name;
  ix.back() = 'x';
  const auto ixPath = findIn(info, folder, ix);
  return std::make_unique<T_Table>(*path, readBytes(info, *path),
                                   ixPath ? readBytes(info, *ixPath) : std::vector<uint8_t>());
}

// One value description.
struct T_CHAR {
  std::string Table, Attribute, Value, Description;
};

// One join-table row.
struct T_Join {
  int32_t RowId = 0, FeatureId = 0, TileId = 0, PrimId = 0;
};

std::string valueText(const T_VPFValue& v) {
  if (v.Null) return std::string();
  if (v.IsText) return v.Text;
  if (v.Number == std::floor(v.Number) && std::fabs(v.Number) < 1e15) return std::to_string(int64_t(v.Number));
  return GisTrimBlanks(fmt::format("{}", v.Number));
}

// A date column's text (YYYYMMDD, optionally followed by hhmmss) as days
// and the fraction of the day; none when it is no date.
std::optional<double> vpfDate(const std::string& t) {
  auto digits = [&](size_t from, size_t n, int32_t& out) {
    if (t.size() < from + n) return false;
    out = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int32_t y, m, d, hh = 0, mm = 0, ss = 0;
  double days;
  if (!digits(0, 4, y) || !digits(4, 2, m) || !digits(6, 2, d) || !GisDbfEncodeDate(y, m, d, days))
    return std::nullopt;
  if (digits(8, 2, hh) && digits(10, 2, mm) && digits(12, 2, ss) && hh < 24 && mm < 60 && ss < 60)
    days += (hh * 3600.0 + mm * 60.0 + ss) / 86400.0;
  return days;
}

// Value descriptions (CHAR.VDT, INT.VDT) of the folder: table, column,
// value and description, upper-cased but the description.
std::vector<T_CHAR> parseCHARTable(const cc::files::OpenInfo& info, const std::string& folder) {
  std::vector<T_CHAR> vdt;
  for (const char* v : {"char.vdt", "int.vdt"}) {
    const auto t = openTable(info, folder, v);
    if (!t) continue;
    const int32_t ct = t->FindColumn("table"), ca = t->FindColumn("attribute"), cv = t->FindColumn("value"),
                  cd = t->FindColumn("description");
    if (ct < 0 || ca < 0 || cv < 0 || cd < 0) continue;
    std::vector<T_VPFValue> row;
    for (int32_t i = 0; i < t->RowCount(); ++i) {
      t->ReadRowAt(i, row);
      vdt.push_back({GisUpperCase(GisTrimBlanks(valueText(row[size_t(ct)]))),
                     GisUpperCase(GisTrimBlanks(valueText(row[size_t(ca)]))),
                     GisUpperCase(GisTrimBlanks(valueText(row[size_t(cv)]))),
                     GisTrimBlanks(valueText(row[size_t(cd)]))});
    }
  }
  return vdt;
}

// Tile folders by tile id from ../TILEREF/TILEREF.AFT; none for a
// coverage without one (its primitives lie beside the feature table).
std::map<int32_t, std::string> parseTileTable(const cc::files::OpenInfo& info, const std::string& folder) {
  std::map<int32_t, std::string> tileFolders;
  const auto tilerefFolder = findFolder(info, folder, "../tileref");
  if (!tilerefFolder) return tileFolders;
  const auto t = openTable(info, *tilerefFolder, "tileref.aft");
  if (!t) return tileFolders;
  const int32_t cid = t->FindColumn("id"), cname = t->FindColumn("tile_name");
  std::vector<T_VPFValue> row;
  for (int32_t i = 0; cid >= 0 && cname >= 0 && i < t->RowCount(); ++i) {
    t->ReadRowAt(i, row);
    if (const auto f = findFolder(info, folder, valueText(row[size_t(cname)])))
      tileFolders[row[size_t(cid)].Int()] = *f;
  }
  return tileFolders;
}

// The join table of the feature table (ROADL.LFT: ROADL.LJT), by feature
// id; the first row of a feature id wins.
std::map<int32_t, T_Join> parseJoinTable(const cc::files::OpenInfo& info, const std::string& folder,
                                         const std::string& name, const std::string& primColumn) {
  std::map<int32_t, T_Join> joins;
  const std::string jt = name.substr(0, name.size() >= 2 ? name.size() - 2 : 0) + "jt";
  const auto t = openTable(info, folder, jt);
  if (!t) return joins;
  const int32_t ci = t->FindColumn("id"), cf = t->FindColumn("feature_id"), ct = t->FindColumn("tile_id"),
                cp = t->FindColumn(primColumn);
  std::vector<T_VPFValue> row;
  for (int32_t i = 0; cf >= 0 && cp >= 0 && i < t->RowCount(); ++i) {
    t->ReadRowAt(i, row);
    T_Join j;
    j.RowId = ci >= 0 ? row[size_t(ci)].Int() : i + 1;
    j.FeatureId = row[size_t(cf)].Int();
    j.TileId = ct >= 0 ? row[size_t(ct)].Int() : 1;
    j.PrimId = row[size_t(cp)].Int();
    joins.emplace(j.FeatureId, j);
  }
  return joins;
}

}  // namespace

TGIS_LayerVPF::TGIS_LayerVPF() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeInMemory);
}

void TGIS_LayerVPF::setUp() {
  TGIS_LayerVector::setUp();
  readLastUid_ = 0;
  if (Path.empty()) return;
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxWholeFileBytes);
  cc::files::InputFile main = GisTakeMainFile(*info);
  std::vector<uint8_t> bytes;
  if (!main.ReadAll(bytes)) throw EFOpenError("cannot read " + info->Path());
  const std::string folder = cc::files::FolderOf(info->Path());
  const std::string name = cc::files::NameOf(info->Path());
  const std::string ext = GisUpperCase(name.size() >= 4 ? name.substr(name.size() - 4) : name);
  FeatureKind = ext == ".LFT" ? 1 : ext == ".AFT" ? 2 : ext == ".TFT" ? 3 : 0;

  // The feature table and its index.
  std::string ix = name;
  ix.back() = 'x';
  const auto ixPath = findIn(*info, folder, ix);
  const T_Table features(info->Path(), std::move(bytes), ixPath ? readBytes(*info, *ixPath) : std::vector<uint8_t>());

  // Value descriptions of this feature table.
  const std::vector<T_CHAR> vdt = parseCHARTable(*info, folder);
  const std::string tableName = GisUpperCase(name);
  auto translateAttribute = [&](const std::string& column, const std::string& value) {
    const std::string c = GisUpperCase(column), v = GisUpperCase(value);
    for (const T_CHAR& d : vdt)
      if (d.Table == tableName && d.Attribute == c && d.Value == v) return d.Description;
    return value;
  };

  // Tiles: their folders by tile id; a coverage without a tile reference
  // keeps its primitives beside the feature table.
  const std::map<int32_t, std::string> tileFolders = parseTileTable(*info, folder);
  const char* primName = FeatureKind == 1 ? "edg" : FeatureKind == 3 ? "txt" : FeatureKind == 2 ? "fac" : "end";
  const std::string primColumn = std::string(primName) + "_id";
  std::map<int32_t, std::unique_ptr<T_Table>> primitives;
  auto primitiveTable = [&](int32_t tile) -> const T_Table* {
    auto it = primitives.find(tile);
    if (it != primitives.end()) return it->second.get();
    std::string f = folder;
    if (!tileFolders.empty()) {
      const auto tf = tileFolders.find(tile);
      if (tf == tileFolders.end()) return nullptr;
      f = tf->second;
    }
    return (primitives[tile] = openTable(*info, f, primName)).get();
  };

  // A feature class whose rows have no primitive table at all (in no tile,
  // nor beside the feature table) is damaged: refused naming the table
  // that is missing, rather than opened as a layer of no shape.
  if (FeatureKind != 2 && features.RowCount() > 0) {
    bool any = false;
    if (tileFolders.empty()) {
      any = primitiveTable(1) != nullptr;
    } else {
      for (const auto& [tile, f] : tileFolders)
        if (primitiveTable(tile)) {
          any = true;
          break;
        }
    }
    if (!any) {
      const std::string missing = (tileFolders.empty() ? folder : tileFolders.begin()->second) + primName;
      throw EGIS_Exception(GIS_RS_ERR_FILEMAPPING, missing, 0);
    }
  }

  // The join table: feature id to tile and primitive.
  const std::map<int32_t, T_Join> joins = parseJoinTable(*info, folder, name, primColumn);

  // Fields: one per column of the feature table.
  const std::vector<T_VPFColumn>& cols = features.Columns();
  for (const T_VPFColumn& c : cols) {
    if (FindField(c.Name) >= 0 || std::string_view("CBZYX").find(c.Type) != std::string_view::npos) continue;
    if (!vdt.empty() || c.Type == 'T') AddField(c.Name, gisFieldTypeString, 1, 0);
    else if (c.Type == 'D') AddField(c.Name, gisFieldTypeDate, 15, 0);
    else if (c.Type == 'F' || c.Type == 'R') AddField(c.Name, gisFieldTypeFloat, 10, 4);
    else if (c.Type == 'I' || c.Type == 'S' || c.Type == 'K') AddField(c.Name, gisFieldTypeNumber, 10, 0);
  }
  if (FeatureKind == 3 && FindField("String") < 0) AddField("String", gisFieldTypeString, 1, 0);
  SupportedShapes = {FeatureKind == 1 ? gisShapeTypeArc : gisShapeTypePoint};

  const int32_t cId = features.FindColumn("id"), cTile = features.FindColumn("tile_id"),
                cPrim = features.FindColumn(primColumn);
  std::vector<T_VPFValue> row, prim;
  TGIS_Extent extent = GisNoWorld();
  bool first = true;
  for (int32_t i = 0; FeatureKind != 2 && i < features.RowCount(); ++i) {
    features.ReadRowAt(i, row);
    int32_t tile = cTile >= 0 && !row[size_t(cTile)].Null ? row[size_t(cTile)].Int() : 1;
    int32_t primId = cPrim >= 0 && !row[size_t(cPrim)].Null ? row[size_t(cPrim)].Int() : -1;
    if (cPrim < 0 && cId >= 0) {
      const auto j = joins.find(row[size_t(cId)].Int());
      if (j != joins.end()) tile = j->second.TileId, primId = j->second.PrimId;
    }
    const T_Table* t = primitiveTable(tile);
    // A feature without its primitive gives no shape.
    if (!t || primId < 1 || !t->ReadRow(primId, prim)) continue;
    const int32_t cCoord = t->FindColumn(FeatureKind == 1 ? "coordinates" : FeatureKind == 3 ? "shape_line" : "coordinate");
    if (cCoord < 0 || prim[size_t(cCoord)].Points.empty()) continue;
    const std::vector<TGIS_Point3D>& pts = prim[size_t(cCoord)].Points;
    // The feature's uid is its row's place, whatever rows before it gave.
    loadingUid_ = i + 1;
    TGIS_Shape* s = CreateShape(FeatureKind == 1 ? gisShapeTypeArc : gisShapeTypePoint);
    loadingUid_ = 0;
    s->Lock(gisLockProjection);
    s->AddPart();
    if (FeatureKind == 1) {
      for (const TGIS_Point3D& p : pts) s->AddPoint(TGIS_Point{p.X, p.Y});
    } else {
      s->AddPoint(TGIS_Point{pts[0].X, pts[0].Y});
    }
    s->Unlock();
    for (size_t c = 0; c < cols.size(); ++c) {
      if (row[c].Null || !row[c].Points.empty() || FindField(cols[c].Name) < 0) continue;
      const std::string v = translateAttribute(cols[c].Name, valueText(row[c]));
      if (v.empty()) continue;
      try {
        if (cols[c].Type == 'D' && vdt.empty()) {
          // YYYYMMDD, then hhmmss when present; a text that is no date is
          // no value.
          if (const auto d = vpfDate(v)) SetField(s, cols[c].Name, TGIS_Variant::Date(*d));
          continue;
        }
        SetField(s, cols[c].Name, TGIS_Variant(v));
      } catch (const EGIS_Exception&) {
        // A value the field cannot hold is no value.
      }
    }
    if (FeatureKind == 3) {
      const int32_t cs = t->FindColumn("string");
      if (cs >= 0 && !prim[size_t(cs)].Null) SetField(s, "String", TGIS_Variant(prim[size_t(cs)].Text));
      s->getParams()->getLabels()->setField("String");
      if (pts.size() >= 2) {
        double a = std::atan2(pts[1].Y - pts[0].Y, pts[1].X - pts[0].X);
        if (a < 0) a += 2 * M_PI;
        s->getParams()->getLabels()->Rotate = a;
      }
    }
    extent = first ? s->getExtent() : GisMaxExtent(extent, s->getExtent());
    first = false;
  }
  if (!first) setExtent(extent);
  FileInfo = "VPF (Vector Product Format)";
  // The file's date and the last uid read, for a later revert.
  if (const double age = GisFileAge(Path); age >= 0) OpenTime = age;
  readLastUid_ = GetLastUid();
  IsModified = false;
}

void TGIS_LayerVPF::RevertAll() {
  GisReadLayerAgain(*this, std::make_unique<TGIS_LayerVPF>());
}

void TGIS_LayerVPF::revertShape(int32_t uid) {
  TGIS_LayerVPF file;
  revertFromFile(uid, uid <= readLastUid_, file);
}

cc::FormatMatch GisIdentifyVPF(cc::ByteView head) {
  if (head.size() < 12) return cc::FormatMatch::No;
  size_t pos;
  bool be = false;
  if (head[4] == ';') pos = 5;
  else if ((head[4] == 'L' || head[4] == 'M' || head[4] == 'l' || head[4] == 'm') && head[5] == ';') {
    pos = 6;
    be = head[4] == 'M' || head[4] == 'm';
  } else {
    return cc::FormatMatch::No;
  }
  const uint32_t hl = be ? uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3]
                         : uint32_t(head[3]) << 24 | uint32_t(head[2]) << 16 | uint32_t(head[1]) << 8 | head[0];
  if (hl < 8 || hl > 65536) return cc::FormatMatch::No;
  // The header, as far as the first bytes hold it: printable text with its
  // description and narrative ended by ";" and a column "name=type".
  const size_t end = std::min(head.size(), size_t(hl) + 4);
  int semicolons = 0;
  bool eq = false;
  for (size_t i = pos; i < end; ++i) {
    const uint8_t c = head[i];
    if (c < 0x20 && c != '\r' && c != '\n' && c != '\t') return cc::FormatMatch::No;
    if (c == ';') ++semicolons;
    if (c == '=') eq = true;
  }
  return semicolons >= 2 && eq ? cc::FormatMatch::Yes : cc::FormatMatch::No;
}

void GisRegisterLayerVPF() {
  TGIS_LayerFormat f;
  f.name = "VPF";
  f.description = "Vector Product Format VPF";
  f.extensions = {"LFT", "PFT", "TFT"};
  f.identify = GisIdentifyVPF;
  f.capabilities = cc::kFormatReads | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerVPF>();
  };
  GisLayerFormats().Register(std::move(f));
}
