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
// by "x") when there is one; none when the table is absent. The table reads
// its rows from the file as they are asked for.
std::unique_ptr<T_Table> openTable(const cc::files::OpenInfo& info, const std::string& folder,
                                   const std::string& name) {
  const auto path = findIn(info, folder, name);
  if (!path) return nullptr;
  std::string ix = name;
  ix.back() = 'x';
  const auto ixPath = findIn(info, folder, ix);
  return std::make_unique<T_Table>(*path, GisOpenThrough(info, *path, cc::limits::MaxLayerFileBytes),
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

// One tile of the tile reference: its folder (empty: none found) and the
// face of its bounding rectangle.
struct T_Tile {
  int32_t Id = 0;
  std::string Folder;
  int32_t FaceId = -1;
  bool HasExtent = false;
  TGIS_Extent Extent = GisNoWorld();
};

// The tiles of ../TILEREF/TILEREF.AFT by tile id; tile 0 stands for the
// whole coverage. Empty for a coverage without one (its primitives lie
// beside the feature table).
struct T_TileMgr {
  std::vector<T_Tile> Tiles;
  std::string TilerefFolder;
  bool Tiled() const { return Tiles.size() > 1; }
  const T_Tile* Find(int32_t id) const {
    return id > 0 && size_t(id) < Tiles.size() && Tiles[size_t(id)].Id == id ? &Tiles[size_t(id)] : nullptr;
  }
};

T_TileMgr parseTileTable(const cc::files::OpenInfo& info, const std::string& folder) {
  T_TileMgr mgr;
  const auto tilerefFolder = findFolder(info, folder, "../tileref");
  if (!tilerefFolder) return mgr;
  const auto t = openTable(info, *tilerefFolder, "tileref.aft");
  if (!t) return mgr;
  mgr.TilerefFolder = *tilerefFolder;
  const int32_t cid = t->FindColumn("id"), cname = t->FindColumn("tile_name"), cface = t->FindColumn("fac_id");
  std::vector<T_VPFValue> row;
  for (int32_t i = 0; cid >= 0 && cname >= 0 && i < t->RowCount(); ++i) {
    t->ReadRowAt(i, row);
    const int32_t id = row[size_t(cid)].Int();
    // Tile ids index the tiles; one beyond any row count is damage.
    if (id < 1 || id > t->RowCount() + 1) continue;
    if (mgr.Tiles.size() <= size_t(id)) mgr.Tiles.resize(size_t(id) + 1);
    T_Tile& tile = mgr.Tiles[size_t(id)];
    tile.Id = id;
    if (const auto f = findFolder(info, folder, valueText(row[size_t(cname)]))) tile.Folder = *f;
    tile.FaceId = cface >= 0 && !row[size_t(cface)].Null ? row[size_t(cface)].Int() : id + 1;
  }
  if (mgr.Tiles.empty()) mgr.Tiles.resize(1);
  return mgr;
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

// The text feature's label rotation: the direction of its first two points.
double textRotation(const std::vector<TGIS_Point3D>& pts) {
  if (pts.size() < 2) return 0;
  double a = std::atan2(pts[1].Y - pts[0].Y, pts[1].X - pts[0].X);
  if (a < 0) a += 2 * M_PI;
  return a;
}

}  // namespace

struct TGIS_LayerVPF::State {
  std::shared_ptr<cc::files::OpenInfo> info;
  std::string folder, tableName;
  std::unique_ptr<T_Table> features;
  std::vector<T_CHAR> vdt;
  T_TileMgr tiles;
  const char* primName = "end";
  // Primitive tables by tile id (1 for a coverage without tiles); none
  // for a tile without one.
  std::map<int32_t, std::unique_ptr<T_Table>> primitives;
  std::map<int32_t, T_Join> joins;
  int32_t cId = -1, cTile = -1, cPrim = -1;
  // The cursor: the next feature row, the extent of the pass (in the
  // layer's units; whole world: no tile skipped).
  int32_t next = 0;
  TGIS_Extent passExtent = GisWholeWorld();
  // The feature row read last and its primitive row, for the values.
  int32_t rowUid = 0;
  std::vector<T_VPFValue> row, prim;
  int32_t primTile = -1;
  std::unique_ptr<TGIS_Shape> point, arc;
  int64_t primitivesRead = 0;

  const T_Table* primitiveTable(int32_t tile) const {
    const auto it = primitives.find(tile);
    return it == primitives.end() ? nullptr : it->second.get();
  }
  bool described(const std::string& column) const {
    const std::string c = GisUpperCase(column);
    for (const T_CHAR& d : vdt)
      if (d.Table == tableName && d.Attribute == c) return true;
    return false;
  }
  // The description of a column's value; none when it has none.
  std::optional<std::string> translateAttribute(const std::string& column, const std::string& value) const {
    const std::string c = GisUpperCase(column), v = GisUpperCase(value);
    for (const T_CHAR& d : vdt)
      if (d.Table == tableName && d.Attribute == c && d.Value == v) return d.Description;
    return std::nullopt;
  }
};

TGIS_LayerVPF::TGIS_LayerVPF() : s_(std::make_unique<State>()) {
  SubType.insert(gisLayerSubTypePersistent);
  s_->point = GisCreateShape(gisShapeTypePoint, nullptr, {}, false, -1, nullptr);
  s_->arc = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, -1, nullptr);
}

TGIS_LayerVPF::~TGIS_LayerVPF() = default;

int32_t TGIS_LayerVPF::getTileCount() const { return int32_t(s_->tiles.Tiles.size()); }

bool TGIS_LayerVPF::getTileExtent(int32_t tile, TGIS_Extent& extent) const {
  if (tile < 0 || size_t(tile) >= s_->tiles.Tiles.size() || !s_->tiles.Tiles[size_t(tile)].HasExtent) return false;
  extent = s_->tiles.Tiles[size_t(tile)].Extent;
  return true;
}

int64_t TGIS_LayerVPF::getPrimitivesRead() const { return s_->primitivesRead; }

void TGIS_LayerVPF::loadTileExtent(const std::string& tilerefFolder) {
  T_TileMgr& mgr = s_->tiles;
  const auto fbr = openTable(*s_->info, tilerefFolder, "fbr");
  if (!fbr) return;
  const int32_t cid = fbr->FindColumn("id"), c0 = fbr->FindColumn("xmin"), c1 = fbr->FindColumn("ymin"),
                c2 = fbr->FindColumn("xmax"), c3 = fbr->FindColumn("ymax");
  if (c0 < 0 || c1 < 0 || c2 < 0 || c3 < 0) return;
  // Rectangles by face id (the row's id, else its place from 1).
  std::map<int32_t, TGIS_Extent> faces;
  std::vector<T_VPFValue> row;
  for (int32_t i = 0; i < fbr->RowCount(); ++i) {
    fbr->ReadRowAt(i, row);
    auto v = [&](int32_t c) {
      const double d = row[size_t(c)].Number;
      return std::fabs(d) < 1e-10 ? 0.0 : d;
    };
    TGIS_Extent e;
    e.XMin = v(c0), e.YMin = v(c1), e.XMax = v(c2), e.YMax = v(c3);
    if (!(e.XMin <= e.XMax && e.YMin <= e.YMax)) continue;
    faces[cid >= 0 ? row[size_t(cid)].Int() : i + 1] = e;
  }
  // Tile 0: the union of the tiles' extents.
  T_Tile& whole = mgr.Tiles[0];
  whole.Id = 0;
  whole.Folder.clear();
  for (size_t t = 1; t < mgr.Tiles.size(); ++t) {
    T_Tile& tile = mgr.Tiles[t];
    const auto f = faces.find(tile.FaceId);
    if (tile.Id != int32_t(t) || f == faces.end()) continue;
    tile.Extent = f->second;
    tile.HasExtent = true;
    whole.Extent = whole.HasExtent ? GisMaxExtent(whole.Extent, tile.Extent) : tile.Extent;
    whole.HasExtent = true;
  }
}

void TGIS_LayerVPF::setUp() {
  TGIS_LayerVector::setUp();
  State& st = *s_;
  st.features.reset();
  st.primitives.clear();
  st.rowUid = 0;
  if (Path.empty()) return;
  st.info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  const std::string folder = cc::files::FolderOf(st.info->Path());
  const std::string name = cc::files::NameOf(st.info->Path());
  st.folder = folder;
  const std::string ext = GisUpperCase(name.size() >= 4 ? name.substr(name.size() - 4) : name);
  FeatureKind = ext == ".LFT" ? 1 : ext == ".AFT" ? 2 : ext == ".TFT" ? 3 : 0;

  // The feature table and its index.
  std::string ix = name;
  ix.back() = 'x';
  const auto ixPath = findIn(*st.info, folder, ix);
  std::vector<uint8_t> index = ixPath ? readBytes(*st.info, *ixPath) : std::vector<uint8_t>();
  st.features = std::make_unique<T_Table>(st.info->Path(), GisTakeMainFile(*st.info), std::move(index));

  // Value descriptions of this feature table.
  st.vdt = parseCHARTable(*st.info, folder);
  st.tableName = GisUpperCase(name);

  // Tiles: their folders and extents; a coverage without a tile reference
  // keeps its primitives beside the feature table.
  st.tiles = parseTileTable(*st.info, folder);
  if (!st.tiles.TilerefFolder.empty()) loadTileExtent(st.tiles.TilerefFolder);
  st.primName = FeatureKind == 1 ? "edg" : FeatureKind == 3 ? "txt" : FeatureKind == 2 ? "fac" : "end";
  const std::string primColumn = std::string(st.primName) + "_id";
  if (st.tiles.Tiled()) {
    for (const T_Tile& t : st.tiles.Tiles)
      if (t.Id > 0 && !t.Folder.empty())
        if (auto table = openTable(*st.info, t.Folder, st.primName)) st.primitives[t.Id] = std::move(table);
  } else if (auto table = openTable(*st.info, folder, st.primName)) {
    st.primitives[1] = std::move(table);
  }
  // A feature class whose rows have no primitive table at all (in no tile,
  // nor beside the feature table) is damaged: refused naming the table
  // that is missing, rather than opened as a layer of no shape.
  if (FeatureKind != 2 && st.features->RowCount() > 0 && st.primitives.empty()) {
    std::string where = folder;
    for (const T_Tile& t : st.tiles.Tiles)
      if (t.Id > 0 && !t.Folder.empty()) {
        where = t.Folder;
        break;
      }
    throw EGIS_Exception(GIS_RS_ERR_FILEMAPPING, where + st.primName, 0);
  }

  // The join table: feature id to tile and primitive.
  st.joins = parseJoinTable(*st.info, folder, name, primColumn);

  // Fields: one per column of the feature table; the columns the value
  // descriptions describe are text, as their descriptions are.
  for (const T_VPFColumn& c : st.features->Columns()) {
    if (FindField(c.Name) >= 0 || std::string_view("CBZYX").find(c.Type) != std::string_view::npos) continue;
    // The fields live in the file (saved): their values come from the rows.
    auto add = [&](TGIS_FieldType type, int32_t width, int32_t decimals) {
      AddFieldInternal(c.Name, type, width, decimals, true, 0);
    };
    if (c.Type == 'T' || st.described(c.Name))
      add(gisFieldTypeString, c.Type == 'T' && c.Count > 0 && !st.described(c.Name) ? c.Count : 254, 0);
    else if (c.Type == 'D') add(gisFieldTypeDate, 15, 0);
    else if (c.Type == 'F' || c.Type == 'R') add(gisFieldTypeFloat, 10, 4);
    else if (c.Type == 'I' || c.Type == 'S' || c.Type == 'K') add(gisFieldTypeNumber, 10, 0);
  }
  if (FeatureKind == 3 && FindField("String") < 0) AddFieldInternal("String", gisFieldTypeString, 1, 0, true, 0);
  SupportedShapes = {FeatureKind == 1 ? gisShapeTypeArc : gisShapeTypePoint};
  st.cId = st.features->FindColumn("id");
  st.cTile = st.features->FindColumn("tile_id");
  st.cPrim = st.features->FindColumn(primColumn);

  // The extent: the tiles' union, or, without tile extents, that of the
  // shapes, found by one pass that keeps none of them.
  TGIS_Extent extent = GisNoWorld();
  bool any = false;
  if (!st.tiles.Tiles.empty() && st.tiles.Tiles[0].HasExtent) {
    extent = st.tiles.Tiles[0].Extent;
    any = true;
  } else {
    for (int32_t uid = 1; FeatureKind != 2 && uid <= st.features->RowCount(); ++uid) {
      TGIS_Shape* s = readFeature(uid, false);
      if (!s || s->getIsEmpty()) continue;
      extent = any ? GisMaxExtent(extent, s->getExtent()) : s->getExtent();
      any = true;
    }
  }
  if (any) setExtent(extent);
  st.rowUid = 0;
  st.next = 0;
  FileInfo = "VPF (Vector Product Format)";
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  IsModified = false;
}

TGIS_Shape* TGIS_LayerVPF::beginShape(int32_t uid) {
  TGIS_Shape* s = FeatureKind == 1 ? s_->arc.get() : s_->point.get();
  s->Recreate(nullptr, {}, false, uid, this);
  s->Lock(gisLockProjection);
  s->Reset();
  return s;
}

void TGIS_LayerVPF::endShape(TGIS_Shape* shape) {
  if (shape) shape->Unlock();
}

TGIS_Shape* TGIS_LayerVPF::loadFeatPrim(int32_t uid, int32_t tile, int32_t primId, bool skipTiles) {
  State& st = *s_;
  if (FeatureKind == 2 || primId < 1) return nullptr;
  const T_Table* t = nullptr;
  if (st.tiles.Tiled()) {
    const T_Tile* info = st.tiles.Find(tile);
    if (!info) return nullptr;
    // A tile that misses the pass's extent is skipped unread.
    if (skipTiles && info->HasExtent && !GisIsWholeWorld(st.passExtent) &&
        !GisIsCommonExtent(info->Extent, st.passExtent))
      return nullptr;
    t = st.primitiveTable(tile);
  } else {
    t = st.primitiveTable(1);
  }
  ++st.primitivesRead;
  if (!t || !t->ReadRow(primId, st.prim)) return nullptr;
  st.primTile = tile;
  const int32_t cCoord =
      t->FindColumn(FeatureKind == 1 ? "coordinates" : FeatureKind == 3 ? "shape_line" : "coordinate");
  if (cCoord < 0 || st.prim[size_t(cCoord)].Points.empty()) return nullptr;
  const std::vector<TGIS_Point3D>& pts = st.prim[size_t(cCoord)].Points;
  TGIS_Shape* s = beginShape(uid);
  s->AddPart();
  if (FeatureKind == 1) {
    for (const TGIS_Point3D& p : pts) s->AddPoint(TGIS_Point{p.X, p.Y});
  } else {
    s->AddPoint(TGIS_Point{pts[0].X, pts[0].Y});
  }
  endShape(s);
  if (FeatureKind == 3) {
    s->getParams()->getLabels()->setField("String");
    s->getParams()->getLabels()->Rotate = textRotation(pts);
  }
  return s;
}

TGIS_Shape* TGIS_LayerVPF::readFeature(int32_t uid, bool skipTiles) {
  State& st = *s_;
  st.rowUid = 0;
  st.primTile = -1;
  if (!st.features || !st.features->ReadRowAt(uid - 1, st.row)) return nullptr;
  st.rowUid = uid;
  int32_t tile = st.cTile >= 0 && !st.row[size_t(st.cTile)].Null ? st.row[size_t(st.cTile)].Int() : 1;
  int32_t primId = st.cPrim >= 0 && !st.row[size_t(st.cPrim)].Null ? st.row[size_t(st.cPrim)].Int() : -1;
  if (st.cPrim < 0 && st.cId >= 0) {
    const auto j = st.joins.find(st.row[size_t(st.cId)].Int());
    if (j != st.joins.end()) tile = j->second.TileId, primId = j->second.PrimId;
  }
  return loadFeatPrim(uid, tile, primId, skipTiles);
}

void TGIS_LayerVPF::checkFilesForRevert() {
  if (Path.empty() || !s_->features) return;
  const bool fromSource = FileSource && FileSource != cc::files::DiskFiles();
  if (!fromSource) fileToRevertFrom();
  // The files must still read through the layer's source.
  cc::files::OpenInfo info(Path, cc::limits::MaxLayerFileBytes, cc::files::Access::Read, FileSource);
  cc::files::InputFile f = GisTakeMainFile(info);
  uint8_t head[4];
  if (f.ReadAt(0, head, sizeof head) != int64_t(sizeof head)) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
}

void TGIS_LayerVPF::RevertAll() {
  checkFilesForRevert();
  TGIS_LayerVector::RevertAll();
}

void TGIS_LayerVPF::revertShape(int32_t uid) {
  checkFilesForRevert();
  TGIS_LayerVector::revertShape(uid);
}

void TGIS_LayerVPF::rawRewind() {
  s_->next = 0;
  // The pass's extent in the layer's own units.
  const TGIS_Extent e = getCursorExtent();
  s_->passExtent = GisIsWholeWorld(e) || GisIsNoWorld(e) ? GisWholeWorld() : unprojectExtent(e);
}

bool TGIS_LayerVPF::rawNext(TGIS_Shape*& shape) {
  shape = nullptr;
  if (!s_->features || s_->next >= s_->features->RowCount()) return false;
  ++s_->next;
  shape = readFeature(s_->next, true);
  return true;
}

bool TGIS_LayerVPF::rawRead(int32_t uid, TGIS_Shape*& shape) {
  shape = nullptr;
  if (!s_->features || uid < 1 || uid > s_->features->RowCount()) return true;
  shape = readFeature(uid, false);
  return true;
}

TGIS_Variant TGIS_LayerVPF::getFieldInternal(int32_t uid, const std::string& storedName) {
  State& st = *s_;
  if (!st.features || uid < 1) return {};
  if (st.rowUid != uid) {
    // The row of another feature: read again (its primitive too, for the
    // text of a text feature).
    if (FeatureKind == 3) readFeature(uid, false);
    else if (st.features->ReadRowAt(uid - 1, st.row)) st.rowUid = uid, st.primTile = -1;
    if (st.rowUid != uid) return {};
  }
  if (FeatureKind == 3 && GisUpperCase(storedName) == "STRING") {
    const T_Table* t = st.primTile >= 0 ? st.primitiveTable(st.tiles.Tiled() ? st.primTile : 1) : nullptr;
    const int32_t cs = t ? t->FindColumn("string") : -1;
    if (cs >= 0 && !st.prim[size_t(cs)].Null && !st.prim[size_t(cs)].Text.empty())
      return TGIS_Variant(st.prim[size_t(cs)].Text);
    return {};
  }
  const int32_t c = st.features->FindColumn(storedName);
  if (c < 0) return {};
  const T_VPFColumn& col = st.features->Columns()[size_t(c)];
  const T_VPFValue& v = st.row[size_t(c)];
  if (v.Null || !v.Points.empty()) return {};
  const std::string text = valueText(v);
  if (st.described(col.Name)) {
    if (const auto d = st.translateAttribute(col.Name, text)) return TGIS_Variant(*d);
    return text.empty() ? TGIS_Variant() : TGIS_Variant(text);
  }
  switch (col.Type) {
    case 'T': return text.empty() ? TGIS_Variant() : TGIS_Variant(text);
    case 'D': {
      // YYYYMMDD, then hhmmss when present; a text that is no date is no
      // value.
      if (const auto d = vpfDate(text)) return TGIS_Variant::Date(*d);
      return {};
    }
    case 'F': case 'R': return TGIS_Variant(v.Number);
    case 'I': case 'S': case 'K': return TGIS_Variant(int64_t(v.Number));
    default: return text.empty() ? TGIS_Variant() : TGIS_Variant(text);
  }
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
