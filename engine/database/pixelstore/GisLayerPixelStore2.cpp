// The tile-store raster layers and the older store.
#include "engine/database/pixelstore/GisLayerPixelStore2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/core/GisIniFiles.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisSqlLayerShared.h"
#include "engine/raster/GisPngImage.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"
#include "platform/pictures/PictureCodecs.h"

namespace {

// Grid samples of a missing cell read as this value. prepareMinMaxZ skips it so that the fill
// never becomes the grid's minimum or maximum.
constexpr float kFill = TGIS_FilePixelStoreAbstract2::FillValue;
constexpr int32_t kCell = TGIS_FilePixelStoreAbstract2::CellSize;
// The older store's cell sides and level factors believed, at most.
constexpr int32_t kMaxOldCellSide = 8192;
// Open clamps MaxFactor into [1, 1 << 24]. SetScopeEx doubles MaxFactor when no scale is given,
// and 2 << 24 still fits an int32_t.
constexpr int32_t kMaxOldFactor = 1 << 24;
// This is the number of decoded older-store cells fetch keeps. When the list is full, the least
// recently used one is dropped from the back.
constexpr size_t kOldCacheSize = 15;

// A bitmap as the pixel layer's in-memory image.
void Present(TGIS_LayerPixel& l, const Bitmap24& b) {
  // The layer draws from InMemoryBitmap, so the grid is cleared. Each row takes Width × 3 bytes
  // straight from the scan line; for example, a 512-pixel row is 1536 bytes.
  l.HasInMemoryBitmap = true;
  l.InMemoryGrid.clear();
  l.InMemoryBitmap.resize(size_t(b.Height()));
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto& row = l.InMemoryBitmap[size_t(y)];
    row.resize(size_t(b.Width()) * 3);
    std::memcpy(row.data(), b.ScanLine(y), row.size());
  }
}

// The read error naming the connection file, and what went wrong below it
// (the database, a table), when known.
[[noreturn]] void ReadError(const std::string& path, const std::string& cause = {}) {
  // GetSafeSQLPath shapes the path for the message. A cause, when given, follows it after "; ".
  if (cause.empty()) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, GetSafeSQLPath(path), 0);
  throw EGIS_Exception(GIS_RS_ERR_FILEREAD, GetSafeSQLPath(path), 0, "; " + cause);
}

// True when a file at the path exists (a connection file to be read).
bool Exists(const std::string& path) {
  // Because of the error_code overload, a path that cannot be examined counts as absent instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::exists(GetPathAbsolute("", path), ec);
}

}  // namespace

// ------------------------------------------------------------ second generation

TGIS_LayerPixelStoreAbstract2::TGIS_LayerPixelStoreAbstract2() {
  SubType.insert(gisLayerSubTypePersistent);
}

// OnPassword holds the layer's handler; clearing it stops a store that outlives the layer from
// reaching it.
TGIS_LayerPixelStoreAbstract2::~TGIS_LayerPixelStoreAbstract2() {
  // The store never calls back into a layer that is gone.
  if (store_) store_->OnPassword = nullptr;
}

void TGIS_LayerPixelStoreAbstract2::setUp() {
  // A parameter text in place of a path names no file to configure.
  GisSqlLayerConfigOfText(*this);
  // A file that names no store of this generation is no connection file
  // of it (the factory hands such files to this class).
  if (Exists(Path) && store_->doPrerecognize(Path) == 0)
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, Path, 0);
  // Any failure from here on is raised as the read error naming Path, with the failure's text as
  // the cause.
  try {
    TGIS_FilePixelStoreAbstract2& s = *store_;
    s.Path = Path;
    s.PasswordSection = Name;
    s.OnPassword = OnPassword;
    s.Open();
    // PixelSize is square: X grows right and Y grows down the image, hence the negative Y size.
    const double p = s.PixelSize;
    const TGIS_Extent e = s.StoreExtent;
    PixelSizeX = p;
    PixelSizeY = -p;
    if (p > 0) {
      // Width in pixels is the extent divided by the pixel size, truncated and clamped to [0,
      // INT32_MAX]. For example, a span of 1000 at a pixel of 0.3 gives 3333.
      BitWidth = int32_t(std::clamp(std::trunc((e.XMax - e.XMin) / p), 0.0, double(INT32_MAX)));
      BitHeight = int32_t(std::clamp(std::trunc((e.YMax - e.YMin) / p), 0.0, double(INT32_MAX)));
      // Every frame the pixel layer draws is one cell, so the file frame is 512 × 512 whatever the
      // raster's size.
      FileWidth = FileHeight = kCell;
    } else {
      // A pixel size that is zero, negative or NaN leaves a raster with no pixels.
      BitWidth = BitHeight = FileWidth = FileHeight = 0;
    }
    BitsPerPixel = 24;
    DisplayBits = 24;
    RowBytes = FileWidth * 3;
    DisplayRowBytes = FileWidth * 3;
    IsGridImage = s.IsGrid;
    // A FileInfo already set is kept.
    if (FileInfo.empty())
      FileInfo = std::string(s.IsGrid ? "PixelStore2 Grid Layer" : "PixelStore2 Image Layer") + "\r\n" +
                 std::to_string(BitWidth) + " x " + std::to_string(BitHeight);
    // The whole raster's extent, so that the pixel layer's set-up places
    // nothing itself.
    Extent = e;
    // The pixel layer's set-up runs after the sizes above are in place. The extent and pixel sizes
    // are then assigned again, so they stay the store's values.
    TGIS_LayerPixel::setUp();
    TGIS_LayerAbstract::setExtent(e);
    ProjectedExtent = e;
    PixelSizeX = p;
    PixelSizeY = -p;
    // Grids need MinZ/MaxZ, which prepareMinMaxZ reads from a coarse walk over the whole raster.
    if (s.IsGrid) prepareMinMaxZ();
  } catch (const std::exception& ex) {
    ReadError(Path, ex.what());
  }
}

// This moves the cursor's current cell into the layer's in-memory image or grid. haveCell_ and
// cellExtent_ let Locate reuse the cell while a point stays inside it.
void TGIS_LayerPixelStoreAbstract2::prepareCell() {
  const TGIS_PixelStoreCell2 c = store_->CurrentCell();
  cellExtent_ = c.Extent;
  haveCell_ = true;
  if (store_->IsGrid) {
    HasInMemoryBitmap = false;
    InMemoryGrid = c.Grid->Grid;
  } else {
    Present(*this, *c.Bitmap);
  }
  FileWidth = FileHeight = kCell;
  // This re-prepares the layer's internal state for the 512 × 512 frame just loaded.
  setUpInternal();
}

void TGIS_LayerPixelStoreAbstract2::prepareMinMaxZ() {
  float lo = 3.4e38f, hi = -3.4e38f;
  const double w = Extent.XMax - Extent.XMin;
  if (w > 0) {
    // A scale of 500 / width sizes the whole extent to about 500 screen pixels, so only coarse
    // cells are read. For example, a width of 100000 gives a screen pixel of 200 units; at a pixel
    // size of 1, factor 128 is the coarsest level not above it.
    store_->SetScope(Extent, 500 / w);
    for (store_->MoveFirst(); !store_->Eof(); store_->MoveNext()) {
      const TGIS_GridClass& g = *store_->CurrentCell().Grid;
      for (const auto& row : g.Grid)
        for (float v : row) {
          // The fill of missing cells is no value of the grid: coarser
          // levels carry it where the cells ran out.
          if (v == NoDataValue || v == kFill || !std::isfinite(v)) continue;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
    }
  }
  // No usable sample was found, so both bounds are 0.
  if (lo > hi) lo = hi = 0;
  MinZ = lo;
  MaxZ = hi;
  // The walk moved the cursor without loading a cell. Locate therefore re-scopes instead of
  // trusting its last cell.
  haveCell_ = false;
}

void TGIS_LayerPixelStoreAbstract2::Draw() {
  DrawResult = false;
  // Without a viewer or a positive zoom there is nothing to scale the scope by.
  if (!Viewer || !(Viewer->Zoom > 0)) return;
  if (Viewer->MinimumPaint && !IncrementalPaint) return;
  // The visible extent and zoom in the layer's coordinates.
  double zoom = Viewer->Zoom;
  // extentInLayer turns the drawn extent into layer coordinates and adjusts zoom through the
  // pointer. The result is cut to the raster.
  const TGIS_Extent visible = GisCommonExtent(extentInLayer(drawExtent(), &zoom), Extent);
  if (GisIsNoWorld(visible)) return;
  const TGIS_Extent whole = Extent;
  store_->SetScope(visible, zoom);
  for (store_->MoveFirst(); !store_->Eof(); store_->MoveNext()) {
    // Each cell is loaded into the in-memory image and then drawn at its own extent. DrawResult is
    // true when any cell drew.
    prepareCell();
    DrawResult = drawInternalPS(cellExtent_, false) || DrawResult;
  }
  // The layer's extent is the whole raster again after the walk.
  Extent = whole;
}

bool TGIS_LayerPixelStoreAbstract2::getNativeValue(const TPoint& pixel, std::vector<double>& values) {
  values.clear();
  // Only a grid store has native values. They come from the cell last loaded, with the pixel given
  // in that cell's 512 × 512 frame.
  if (!store_->IsGrid || InMemoryGrid.empty()) return false;
  if (pixel.Y < 0 || size_t(pixel.Y) >= InMemoryGrid.size() || pixel.X < 0 ||
      size_t(pixel.X) >= InMemoryGrid[size_t(pixel.Y)].size())
    return false;
  values.push_back(InMemoryGrid[size_t(pixel.Y)][size_t(pixel.X)]);
  return true;
}

bool TGIS_LayerPixelStoreAbstract2::Locate(const TGIS_Point& point, std::array<uint8_t, 3>& rgb,
                                           TGIS_DoubleArray& values, bool& transparent) {
  values.clear();
  transparent = false;
  if (!(point.X >= Extent.XMin && point.X <= Extent.XMax && point.Y >= Extent.YMin &&
        point.Y <= Extent.YMax))
    return false;
  if (Viewer && Viewer->MinimumPaint && !IncrementalPaint) return false;
  // Cells are taken half-open: X in [min, max) and Y in (min, max]. A point on a shared border
  // therefore belongs to the cell right of it or below it, never to two.
  auto inCell = [&] {
    return haveCell_ && point.X >= cellExtent_.XMin && point.X < cellExtent_.XMax &&
           point.Y > cellExtent_.YMin && point.Y <= cellExtent_.YMax;
  };
  if (!inCell()) {
    haveCell_ = false;
    // One screen pixel per stored pixel selects level 1. Without a viewer, the scope is the whole
    // raster.
    double zoom = 1 / store_->PixelSize;
    // The visible extent and zoom in the layer's coordinates.
    const TGIS_Extent area = Viewer ? GisCommonExtent(extentInLayer(drawExtent(), &zoom), Extent) : Extent;
    const double scale = zoom;
    store_->SetScope(area, scale);
    for (store_->MoveFirst(); !store_->Eof(); store_->MoveNext()) {
      const TGIS_Extent e = store_->CurrentCell().Extent;
      // The walk stops at the first cell holding the point. If none holds it, inCell stays false
      // and the point is not located.
      if (point.X >= e.XMin && point.X < e.XMax && point.Y > e.YMin && point.Y <= e.YMax) {
        prepareCell();
        break;
      }
    }
    if (!inCell()) return false;
  }
  // The point in the frame where the cell is the image at the layer's
  // top-left corner, one cell pixel a stored pixel.
  const double k = kCell / (cellExtent_.XMax - cellExtent_.XMin) * store_->PixelSize;
  const TGIS_Point moved{(point.X - cellExtent_.XMin) * k + Extent.XMin,
                         Extent.YMax - (cellExtent_.YMax - point.Y) * k};
  // The frame must hold the whole cell, however small the raster is.
  const TGIS_Extent whole = Extent;
  // The frame is 512 stored pixels square, hung from the raster's top-left corner.
  Extent = GisExtent(whole.XMin, whole.YMax - kCell * store_->PixelSize,
                     whole.XMin + kCell * store_->PixelSize, whole.YMax);
  bool found = false;
  try {
    // The base Locate reads the in-memory cell through the temporary frame. Extent is restored on
    // both the normal and the exception path.
    found = TGIS_LayerPixel::Locate(moved, rgb, values, transparent);
  } catch (...) {
    Extent = whole;
    throw;
  }
  Extent = whole;
  return found;
}

bool TGIS_LayerPixelStoreAbstract2::GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid) {
  if (Viewer && Viewer->MinimumPaint && !IncrementalPaint) return false;
  if (grid.empty()) return false;
  const TGIS_Extent cut = GisCommonExtent(extent, Extent);
  if (GisIsNoWorld(cut) || !(cut.XMax > cut.XMin)) return false;
  const TGIS_Extent whole = Extent;
  const double px = PixelSizeX, py = PixelSizeY;
  bool any = false;
  // The scale is the grid's outer size over the cut's width. The level is chosen by SetScope.
  store_->SetScope(cut, double(grid.size()) / (cut.XMax - cut.XMin));
  try {
    for (store_->MoveFirst(); !store_->Eof(); store_->MoveNext()) {
      prepareCell();
      // Each cell is presented as a raster of its own: its extent, and a pixel of its width over
      // 512. The base GetGrid then fills the part of the grid the cell covers.
      Extent = cellExtent_;
      PixelSizeX = (cellExtent_.XMax - cellExtent_.XMin) / kCell;
      PixelSizeY = -PixelSizeX;
      // The call comes before "|| any", so every cell is applied even after an earlier one
      // succeeded.
      any = TGIS_LayerPixel::GetGrid(extent, grid) || any;
      Extent = whole;
    }
  } catch (...) {
    Extent = whole;
    PixelSizeX = px, PixelSizeY = py;
    throw;
  }
  Extent = whole;
  PixelSizeX = px, PixelSizeY = py;
  return any;
}

bool TGIS_LayerPixelStoreAbstract2::GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) {
  if (Viewer && Viewer->MinimumPaint && !IncrementalPaint) return false;
  if (bitmap.Empty()) return false;
  const TGIS_Extent cut = GisCommonExtent(extent, Extent);
  if (GisIsNoWorld(cut) || !(cut.XMax > cut.XMin)) return false;
  const TGIS_Extent whole = Extent;
  const double px = PixelSizeX, py = PixelSizeY;
  bool any = false;
  // The scale is bitmap pixels per unit of the requested extent, not of the cut.
  store_->SetScope(cut, double(bitmap.Width()) / (extent.XMax - extent.XMin));
  try {
    for (store_->MoveFirst(); !store_->Eof(); store_->MoveNext()) {
      prepareCell();
      Extent = cellExtent_;
      PixelSizeX = (cellExtent_.XMax - cellExtent_.XMin) / kCell;
      PixelSizeY = -PixelSizeX;
      // As in GetGrid, the call is evaluated first so every cell paints its share of the bitmap.
      any = TGIS_LayerPixel::GetBitmapInternal(extent, bitmap) || any;
      Extent = whole;
    }
  } catch (...) {
    Extent = whole;
    PixelSizeX = px, PixelSizeY = py;
    throw;
  }
  Extent = whole;
  PixelSizeX = px, PixelSizeY = py;
  return any;
}

// ------------------------------------------------------------ older store

TGIS_PixelStore::TGIS_PixelStore(const std::string& connection, const TGIS_Point& cardinal)
    : connection_(GetDequotedStr(connection, '"')), cardinal_(cardinal) {}

TGIS_PixelStore::~TGIS_PixelStore() {
  if (conn_) conn_->Close();
}

void TGIS_PixelStore::Open(const std::string& folder) {
  // Opening again closes the previous connection first.
  if (conn_) conn_->Close();
  conn_ = std::make_unique<cc::ado::Connection>();
  conn_->BaseFolder = folder;
  // A store is only read: a SQLite database it names must be there (the
  // engine would make an empty file).
  GisSqlRequireDatabaseFile({"ADO=" + connection_}, GIS_SQL_ADO, folder, connection_);
  conn_->Open(connection_);
  cc::ado::Recordset rs;
  // Only the first master row is read. A store with no master row is refused.
  rs.Open("SELECT * FROM kvzGISPixelStore", conn_.get());
  if (rs.Eof()) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "Not exist", 0);
  auto& f = rs.GetFields();
  // A field reads as a number from Integer or Float, or from text with a dot decimal. Any other
  // type, or unparsable text, gives 0. A non-finite value raises an error naming the field.
  auto num = [&](const char* name) {
    const cc::db::DbValue v = f.Item(name).Value();
    double d = 0;
    if (v.Type == cc::db::DbType::Integer) d = double(v.Int);
    else if (v.Type == cc::db::DbType::Float) d = v.Float;
    else if (v.Type == cc::db::DbType::Text) DotTryStrToFloat(v.Text, d);
    if (!std::isfinite(d)) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, name, 0);
    return d;
  };
  Extent = GisExtent(num("XMin"), num("YMin"), num("XMax"), num("YMax"));
  const double cw = num("CellWidth"), ch = num("CellHeight");
  // Cell sides and level factors are checked before any cell is sized.
  if (!(cw >= 1 && cw <= kMaxOldCellSide && ch >= 1 && ch <= kMaxOldCellSide))
    throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "CellWidth", 0);
  CellWidth = int32_t(cw);
  CellHeight = int32_t(ch);
  PixelWidth = num("PixelWidth");
  PixelHeight = num("PixelHeight");
  // Clamping before conversion keeps an out-of-range double from reaching the int32_t cast.
  Compress = int32_t(std::clamp(num("Compress"), -1e9, 1e9));
  ImgType = int32_t(std::clamp(num("ImgType"), -1e9, 1e9));
  MaxFactor = int32_t(std::clamp(num("MaxFactor"), 1.0, double(kMaxOldFactor)));
  rs.Close();
}

void TGIS_PixelStore::SetScopeEx(const TGIS_Extent& extent, bool scaleGiven, double scale) {
  // Every early return below leaves eof_ set, so the walk yields no cell.
  eof_ = true;
  sparse_ = false;
  stored_.clear();
  if (extent.XMax == extent.XMin || extent.YMax == extent.YMin) return;
  if (!(PixelWidth > 0) || !(PixelHeight > 0)) return;
  int32_t f;
  double q;
  // With a scale, q is screen pixels per stored pixel and the search starts at MaxFactor. Without
  // one, the given value is q itself and the search starts at twice MaxFactor.
  if (scaleGiven) {
    f = MaxFactor;
    q = std::max(PixelWidth, PixelHeight) * scale;
  } else {
    f = 2 * MaxFactor;
    q = scale;
  }
  while (f > 1 && f > 1 / q) f >>= 1;
  Factor = std::max(1, f);
  // This truncates toward zero, then steps one lower for any negative value, and clamps to ±1e9.
  // For example, 2.7 gives 2 and -0.3 gives -1.
  auto cell = [](double v) {
    double t = std::trunc(v);
    if (v < 0) t -= 1;
    return int32_t(std::clamp(t, -1e9, 1e9));
  };
  // These are a cell's width and height in map units at the chosen factor. Cells are counted from
  // cardinal_, with rows growing upward.
  const double sx = PixelWidth * CellWidth * Factor, sy = PixelHeight * CellHeight * Factor;
  col0_ = cell((extent.XMin - cardinal_.X) / sx);
  col1_ = cell((extent.XMax - cardinal_.X) / sx);
  rowBottom_ = cell((extent.YMin - cardinal_.Y) / sy);
  rowTop_ = cell((extent.YMax - cardinal_.Y) / sy);
  // The walk stays within the raster's cells.
  const int32_t c0 = cell((Extent.XMin - cardinal_.X) / sx), c1 = cell((Extent.XMax - cardinal_.X) / sx);
  const int32_t r0 = cell((Extent.YMin - cardinal_.Y) / sy), r1 = cell((Extent.YMax - cardinal_.Y) / sy);
  // The scope is cut to the cells the raster's extent spans. An empty intersection leaves eof_
  // set.
  col0_ = std::max(col0_, c0);
  col1_ = std::min(col1_, c1);
  rowBottom_ = std::max(rowBottom_, r0);
  rowTop_ = std::min(rowTop_, r1);
  if (col0_ > col1_ || rowBottom_ > rowTop_) return;
  // Col starts one before col0_, so the first MoveNext lands on it, on the top row.
  Col = col0_ - 1;
  Row = rowTop_;
  // A scope too large to visit cell by cell walks only the cells the table holds. When none are
  // stored, there is nothing to walk.
  if ((int64_t(col1_) - col0_ + 1) * (int64_t(rowTop_) - rowBottom_ + 1) > cc::limits::MaxTileStoreWalkCells) {
    listStoredCells();
    if (stored_.empty()) return;
  }
  eof_ = false;
}

void TGIS_PixelStore::listStoredCells() {
  const int64_t cap = cc::limits::MaxTileStoreWalkCells;
  cc::ado::Recordset rs;
  // The order Row DESC, Col matches the dense walk. The limit of cap + 1 rows is enough to tell
  // when the cap is exceeded.
  rs.Open("SELECT Col, Row FROM kvzGISPixelStore_CELL WHERE Factor = " + std::to_string(Factor) +
              " AND Col >= " + std::to_string(col0_) + " AND Col <= " + std::to_string(col1_) +
              " AND Row >= " + std::to_string(rowBottom_) + " AND Row <= " + std::to_string(rowTop_) +
              " ORDER BY Row DESC, Col LIMIT " + std::to_string(cap + 1),
          conn_.get());
  auto num = [](const cc::db::DbValue& v) {
    // A non-integer value maps to INT64_MIN, which fails the range check below, so that row is
    // skipped.
    return v.Type == cc::db::DbType::Integer ? v.Int : int64_t(INT64_MIN);
  };
  for (; !rs.Eof(); rs.MoveNext()) {
    const int64_t c = num(rs.GetFields().Item("Col").Value()), r = num(rs.GetFields().Item("Row").Value());
    if (c < col0_ || c > col1_ || r < rowBottom_ || r > rowTop_) continue;
    // A key stored twice is walked once.
    if (!stored_.empty() && stored_.back() == std::pair<int32_t, int32_t>(int32_t(c), int32_t(r))) continue;
    // Holding more than the cap raises the read error, and the partial list is discarded.
    if (int64_t(stored_.size()) >= cap) {
      stored_.clear();
      throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0,
                           "; level " + std::to_string(Factor) + " holds more cells than a view can show");
    }
    stored_.emplace_back(int32_t(c), int32_t(r));
  }
  rs.Close();
  sparse_ = true;
  storedAt_ = 0;
}

void TGIS_PixelStore::MoveNext() {
  if (eof_) return;
  // A sparse walk takes the listed keys in order. A dense walk goes left to right along each row,
  // rows top down, ending below rowBottom_.
  if (sparse_) {
    if (storedAt_ >= stored_.size()) {
      eof_ = true;
      return;
    }
    Col = stored_[storedAt_].first;
    Row = stored_[storedAt_].second;
    ++storedAt_;
    fetch();
    return;
  }
  ++Col;
  if (Col > col1_) {
    Col = col0_;
    --Row;
  }
  if (Row < rowBottom_) {
    eof_ = true;
    return;
  }
  fetch();
}

TGIS_Extent TGIS_PixelStore::CellExtent() const {
  const double sx = PixelWidth * CellWidth * Factor, sy = PixelHeight * CellHeight * Factor;
  // For example, with cardinal 0, PixelWidth 10, CellWidth 512 and Factor 1, sx is 5120, and Col 2
  // spans 10240 to 15360.
  return GisExtent(cardinal_.X + Col * sx, cardinal_.Y + Row * sy, cardinal_.X + (Col + 1) * sx,
                   cardinal_.Y + (Row + 1) * sy);
}

void TGIS_PixelStore::fetch() {
  // A cache hit moves the item to the front and copies its bitmap, without querying.
  for (auto it = cache_.begin(); it != cache_.end(); ++it)
    if (it->f == Factor && it->c == Col && it->r == Row) {
      cache_.splice(cache_.begin(), cache_, it);
      bitmap_ = cache_.front().bitmap;
      return;
    }
  // Only cache misses are counted.
  ++CellQueries;
  auto white = [&] {
    // A missing cell is white, at the store's cell size.
    bitmap_.SetSize(CellWidth, CellHeight);
    bitmap_.Fill(0xFFFFFF);
  };
  auto cacheIt = [&] {
    // Before the new cell goes to the front, the least recently used one is dropped once 15 are
    // held.
    if (cache_.size() >= kOldCacheSize) cache_.pop_back();
    cache_.push_front(Item{Factor, Col, Row, bitmap_});
  };
  cc::ado::Recordset rs;
  rs.Open("SELECT * FROM kvzGISPixelStore_CELL WHERE (Factor = " + std::to_string(Factor) +
              ") and (Col = " + std::to_string(Col) + " ) and (Row = " + std::to_string(Row) + ")",
          conn_.get());
  if (rs.Eof()) {
    // An absent row is cached as white, so the cell is not queried again while cached.
    white();
    cacheIt();
    return;
  }
  // The whole value at once: a stream over the field reads it from its start.
  const cc::db::DbValue img = rs.GetFields().Item("Img").Value();
  const cc::db::DbValue kind = rs.GetFields().Item("ImgType").Value();
  rs.Close();
  // An empty or NULL image is drawn white but not cached, so the next visit queries again.
  if (img.Type == cc::db::DbType::Null || img.Text.empty()) {
    white();
    return;
  }
  // A non-integer kind becomes -1, which falls to the branch that decodes nothing.
  const int64_t type = kind.Type == cc::db::DbType::Integer ? kind.Int : -1;
  const auto* data = reinterpret_cast<const uint8_t*>(img.Text.data());
  Bitmap24 b;
  try {
    // Kind 0 is BMP, 1 is JPEG and 2 is PNG, each decoded from the whole value.
    if (type == 0) {
      b = pictures::DecodeBmp(data, img.Text.size());
    } else if (type == 1) {
      b = pictures::DecodeJpeg(data, img.Text.size());
    } else if (type == 2) {
      TPNGObject png;
      png.LoadFromMemory(data, img.Text.size());
      b = png.ToBitmap();
    } else {
      return;  // another kind leaves the bitmap as it was
    }
  } catch (const std::exception&) {
    white();  // a cell that does not decode draws as a missing one
    return;
  }
  // A decoded image of another size is drawn white and not cached.
  if (b.Width() != CellWidth || b.Height() != CellHeight) {
    white();
    return;
  }
  bitmap_ = std::move(b);
  cacheIt();
}

// The older store is only read; each building, writing or converting call raises
// GIS_RS_ERR_UNIMPLEMENTED.
void TGIS_PixelStore::Build() { throw EGIS_Exception(GIS_RS_ERR_UNIMPLEMENTED, "", 0); }
void TGIS_PixelStore::Write() { throw EGIS_Exception(GIS_RS_ERR_UNIMPLEMENTED, "", 0); }
void TGIS_PixelStore::AddCell(const Bitmap24&, const TGIS_Extent&) {
  throw EGIS_Exception(GIS_RS_ERR_UNIMPLEMENTED, "", 0);
}
void TGIS_PixelStore::DeleteQuads() { throw EGIS_Exception(GIS_RS_ERR_UNIMPLEMENTED, "", 0); }
void TGIS_PixelStore::PrepareQuads() { throw EGIS_Exception(GIS_RS_ERR_UNIMPLEMENTED, "", 0); }
void TGIS_PixelStore::DeleteCell(const TGIS_Point&) { throw EGIS_Exception(GIS_RS_ERR_UNIMPLEMENTED, "", 0); }
void TGIS_PixelStore::Convert(int32_t, int32_t) { throw EGIS_Exception(GIS_RS_ERR_UNIMPLEMENTED, "", 0); }
void TGIS_PixelStore::ExportToImage(const std::string&, const TGIS_Extent&, double, int32_t) {
  throw EGIS_Exception(GIS_RS_ERR_UNIMPLEMENTED, "", 0);
}

void TGIS_PixelStore::Initialize(double pixelWidth, double pixelHeight) {
  // Open must have connected, and the master table must hold a row, before the sizes are stored.
  if (!conn_) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "Not initialized", 0);
  cc::ado::Recordset rs;
  rs.Open("SELECT * FROM kvzGISPixelStore", conn_.get());
  if (rs.Eof()) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "Not initialized", 0);
  rs.Close();
  // The master table has no key to update its row by; a store holds one
  // master row, so the statement names no row.
  conn_->Execute("UPDATE kvzGISPixelStore SET PixelWidth = ?, PixelHeight = ?",
                 {cc::db::DbFloat(pixelWidth), cc::db::DbFloat(pixelHeight)});
  // The members change only after the UPDATE has succeeded.
  PixelWidth = pixelWidth;
  PixelHeight = pixelHeight;
}

TPoint TGIS_PixelStore::getScopeInCells() const {
  // This is the scope's size in cells. For example, columns 3 to 5 and rows 0 to 1 give 3 × 2.
  return TPoint{col1_ - col0_ + 1, rowTop_ - rowBottom_ + 1};
}

TGIS_LayerPixelStore::TGIS_LayerPixelStore() { SubType.insert(gisLayerSubTypePersistent); }
TGIS_LayerPixelStore::~TGIS_LayerPixelStore() = default;

void TGIS_LayerPixelStore::setUp() {
  const std::string abs = GetPathAbsolute("", Path);
  TGIS_Strings lines;
  {
    // The ini file is read in its own block, so it is closed before the store connects.
    TGIS_IniFile ini(abs);
    ini.ReadSectionValues("RodadUVO Layer", lines);
  }
  const std::string cs = GisTrimBlanks(GisLinesValue(lines, "PixelStore"));
  // A file that names no store is no connection file of either kind.
  if (cs.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(abs, ec)) ReadError(Path);
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, Path, 0);
  }
  try {
    // An absent key reads as 0. Text that does not parse, or is not finite, raises the parameter
    // error naming the key.
    auto num = [&](const char* key) {
      double d = 0;
      const std::string t = GisTrimBlanks(GisLinesValue(lines, key));
      if (!t.empty() && (!DotTryStrToFloat(t, d) || !std::isfinite(d)))
        throw EGIS_Exception(GIS_RS_ERR_BADPARAM, key, 0);
      return d;
    };
    // The cardinal point is the origin that the store's cell columns and rows count from.
    store_ = std::make_unique<TGIS_PixelStore>(cs, GisPoint(num("CardinalPoint.X"), num("CardinalPoint.Y")));
    store_->Path = Path;
    // The database is resolved against the connection file's folder.
    store_->Open(GetFileDir(abs));
    TGIS_PixelStore& s = *store_;
    PixelSizeX = s.PixelWidth;
    PixelSizeY = -s.PixelHeight;
    // Sizes are set only for a positive pixel. Otherwise they stay as the layer had them.
    if (s.PixelWidth > 0) {
      BitWidth = int32_t(std::clamp(std::trunc((s.Extent.XMax - s.Extent.XMin) / s.PixelWidth), 0.0, 1e9));
      FileWidth = s.CellWidth;
    }
    if (s.PixelHeight > 0) {
      BitHeight = int32_t(std::clamp(std::trunc((s.Extent.YMax - s.Extent.YMin) / s.PixelHeight), 0.0, 1e9));
      FileHeight = s.CellHeight;
    }
    BitsPerPixel = 24;
    Extent = s.Extent;
    // As in the second generation, the extent and pixel sizes are assigned again after the pixel
    // layer's set-up.
    TGIS_LayerPixel::setUp();
    TGIS_LayerAbstract::setExtent(s.Extent);
    ProjectedExtent = s.Extent;
    PixelSizeX = s.PixelWidth;
    PixelSizeY = -s.PixelHeight;
  } catch (const std::exception& ex) {
    ReadError(Path, ex.what());
  }
}

void TGIS_LayerPixelStore::Draw() {
  DrawResult = false;
  if (!Viewer || !store_ || !(Viewer->Zoom > 0)) return;
  if (Viewer->MinimumPaint && !IncrementalPaint) return;
  // The visible extent and zoom in the layer's coordinates.
  double zoom = Viewer->Zoom;
  const TGIS_Extent visible = GisCommonExtent(extentInLayer(drawExtent(), &zoom), Extent);
  if (GisIsNoWorld(visible)) return;
  store_->SetScope(visible, zoom);
  for (store_->MoveFirst(); !store_->Eof(); store_->MoveNext()) {
    // Each cell becomes the in-memory image and is drawn at the cell extent the store computes.
    presentCell();
    DrawResult = drawInternalPS(store_->CellExtent(), false) || DrawResult;
  }
}

void TGIS_LayerPixelStore::presentCell() {
  Present(*this, store_->CellBitmap());
  // The frame is the cell bitmap's size; decoded and white cells are both CellWidth × CellHeight.
  FileWidth = store_->CellBitmap().Width();
  FileHeight = store_->CellBitmap().Height();
  cellExtent_ = store_->CellExtent();
  haveCell_ = true;
  setUpInternal();
}

bool TGIS_LayerPixelStore::Locate(const TGIS_Point& point, std::array<uint8_t, 3>& rgb, TGIS_DoubleArray& values,
                                  bool& transparent) {
  values.clear();
  transparent = false;
  if (!store_) return false;
  if (!(point.X >= Extent.XMin && point.X <= Extent.XMax && point.Y >= Extent.YMin && point.Y <= Extent.YMax))
    return false;
  if (Viewer && Viewer->MinimumPaint && !IncrementalPaint) return false;
  const TGIS_PixelStore& s = *store_;
  if (!(s.PixelWidth > 0) || !(s.PixelHeight > 0)) return false;
  auto inCell = [&] {
    return haveCell_ && point.X >= cellExtent_.XMin && point.X < cellExtent_.XMax && point.Y > cellExtent_.YMin &&
           point.Y <= cellExtent_.YMax;
  };
  if (!inCell()) {
    haveCell_ = false;
    // Taking the larger pixel side gives at most one screen pixel per stored pixel.
    double zoom = 1 / std::max(s.PixelWidth, s.PixelHeight);
    // The visible extent and zoom in the layer's coordinates.
    const TGIS_Extent area = Viewer ? GisCommonExtent(extentInLayer(drawExtent(), &zoom), Extent) : Extent;
    const double scale = zoom;
    store_->SetScope(area, scale);
    for (store_->MoveFirst(); !store_->Eof(); store_->MoveNext()) {
      const TGIS_Extent e = store_->CellExtent();
      if (point.X >= e.XMin && point.X < e.XMax && point.Y > e.YMin && point.Y <= e.YMax) {
        presentCell();
        break;
      }
    }
    if (!inCell()) return false;
  }
  // The point in the frame where the cell is the image at the layer's
  // top-left corner, one cell pixel a stored pixel.
  const double cw = cellExtent_.XMax - cellExtent_.XMin, chh = cellExtent_.YMax - cellExtent_.YMin;
  // X and Y scale separately, since the older store's cells and pixels need not be square.
  const TGIS_Point moved{(point.X - cellExtent_.XMin) * s.CellWidth / cw * s.PixelWidth + Extent.XMin,
                         Extent.YMax - (cellExtent_.YMax - point.Y) * s.CellHeight / chh * s.PixelHeight};
  // The frame must hold the whole cell, however small the raster is.
  const TGIS_Extent whole = Extent;
  // The frame spans one cell of stored pixels from the raster's top-left corner.
  Extent = GisExtent(whole.XMin, whole.YMax - s.CellHeight * s.PixelHeight, whole.XMin + s.CellWidth * s.PixelWidth,
                     whole.YMax);
  bool found = false;
  try {
    found = TGIS_LayerPixel::Locate(moved, rgb, values, transparent);
  } catch (...) {
    Extent = whole;
    throw;
  }
  Extent = whole;
  return found;
}

// ------------------------------------------------------------ registration

void GisRegisterLayerPixelStore() {
  TGIS_LayerFormat f;
  f.name = "KVZPS";
  f.description = "RodadUVO Pixel Store";
  f.extensions = {"KVZPS"};
  // A connection file: an ini text naming a store of either generation.
  f.identify = [](cc::ByteView head) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    return text.find("[RodadUVO Layer]") != std::string_view::npos && text.find("PixelStore") != std::string_view::npos
               ? cc::FormatMatch::Yes
               : cc::FormatMatch::No;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo& info, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    // Each probe builds an empty store whose recognition reads only the connection file. ADO is
    // tried first, then dbExpress, then the older store's PixelStore key.
    if (TGIS_FilePixelStoreAdo2().Prerecognize(info.Path())) return std::make_unique<TGIS_LayerPixelStoreAdo2>();
    if (TGIS_FilePixelStoreDbx2().Prerecognize(info.Path())) return std::make_unique<TGIS_LayerPixelStoreDbx2>();
    // The first generation names its database by PixelStore; a file that
    // names neither goes to the current generation, whose open says that it
    // is no connection file.
    std::string old;
    GetSQLParamFromPath(info.Path(), "PixelStore", old);
    if (!GisTrimBlanks(old).empty()) return std::make_unique<TGIS_LayerPixelStore>();
    return std::make_unique<TGIS_LayerPixelStoreAdo2>();
  };
  GisLayerFormats().Register(std::move(f));
}
