/*
 * Opens MrSID and JPEG 2000 images through a decoder library loaded at run time, and serves them
 * as 24-bit colour rows or, once a grid band is chosen, as that band's values. All layers share
 * the library and its entry points through sid(), bound once under its mutex and unloaded when the
 * last counted layer is destroyed. reloadLibrary opens the image handle, allocateStrip hands the
 * library a buffer, and loadStrip fills it with rows at the current zoom. getLine and
 * getNativeLine copy out of that strip, reloading it when a request falls outside it.
 */
#include "engine/raster/mrsid/GisLayerMrSID.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/raster/mrsid/kvzMrSID4Api.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/raster/GisDecoderLibrary.h"
#include "platform/Limits.h"

namespace {

constexpr char LibraryName[] = "kvzMrSID4.dll";
// Widest image taken (8-byte values: rows stay within 32-bit sizes).
constexpr int32_t MaxWidth = 100 * 1000 * 1000;

// State shared by the whole process: the loaded module, its entry points and the count of live
// layers. lib and users are read and changed only while lock is held.
struct SidLibrary {
  std::mutex lock;
  std::unique_ptr<cc::DynamicLibrary> lib;
  int32_t users = 0;
  decltype(&kvzMrSID_InitSID) InitSID = nullptr;
  decltype(&kvzMrSID_FreeSID) FreeSID = nullptr;
  decltype(&kvzMrSID_ImageWidth) ImageWidth = nullptr;
  decltype(&kvzMrSID_ImageHeight) ImageHeight = nullptr;
  decltype(&kvzMrSID_NumBands) NumBands = nullptr;
  decltype(&kvzMrSID_DataType) DataType = nullptr;
  decltype(&kvzMrSID_ColorSpace) ColorSpace = nullptr;
  decltype(&kvzMrSID_ImageResX) ImageResX = nullptr;
  decltype(&kvzMrSID_ImageResY) ImageResY = nullptr;
  decltype(&kvzMrSID_ImageOriginX) ImageOriginX = nullptr;
  decltype(&kvzMrSID_ImageOriginY) ImageOriginY = nullptr;
  decltype(&kvzMrSID_MaxZoomLevel) MaxZoomLevel = nullptr;
  decltype(&kvzMrSID_SetZoom) SetZoom = nullptr;
  decltype(&kvzMrSID_SetBuffer) SetBuffer = nullptr;
  decltype(&kvzMrSID_LoadStrip) LoadStrip = nullptr;
  decltype(&kvzMrSID_SetBands) SetBands = nullptr;
  decltype(&kvzMrSID_SetGridBand) SetGridBand = nullptr;
  decltype(&kvzMrSID_MinValue) MinValue = nullptr;
  decltype(&kvzMrSID_MaxValue) MaxValue = nullptr;
  decltype(&kvzMrSID_NoDataValue) NoDataValue = nullptr;
  decltype(&kvzMrSID_GetMetadata) GetMetadata = nullptr;
};

// A function-local static, so the shared state is built on first use.
SidLibrary& sid() {
  static SidLibrary l;
  return l;
}

// Reads a T from bytes that may be unaligned by copying them, in the machine's own byte order.
template <class T>
T le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Each layer adds itself to users here; the destructor takes it away again and unloads the library
// when the count reaches zero.
TGIS_LayerMrSID::TGIS_LayerMrSID() {
  SubType.insert(gisLayerSubTypePersistent);
  IncrementalPaint = false;
  const std::lock_guard<std::mutex> guard(sid().lock);
  ++sid().users;
  counted_ = true;
}

TGIS_LayerMrSID::~TGIS_LayerMrSID() {
  // The qualified call runs this class's Dormant, freeing the handle before the library can be
  // unloaded below.
  TGIS_LayerMrSID::Dormant();
  SidLibrary& l = sid();
  const std::lock_guard<std::mutex> guard(l.lock);
  if (counted_ && --l.users == 0) l.lib.reset();
}

// Bytes per stored value for each data type valueAt reads: types 1 and 2 take one byte, 3 and 4
// two, 5 to 7 four and 8 eight. Any other type gives 0, which setUp and getNativeLine treat as
// unreadable.
int32_t TGIS_LayerMrSID::valueSize(int32_t dataType) {
  switch (dataType) {
    case 1: case 2: return 1;
    case 3: case 4: return 2;
    case 5: case 6: case 7: return 4;
    case 8: return 8;
    default: return 0;
  }
}

// Binds every entry point once; later calls return early while lib is set. lib is stored only
// after all binds have run, so a bind that throws leaves lib empty.
void TGIS_LayerMrSID::bindLibrary() {
  SidLibrary& l = sid();
  const std::lock_guard<std::mutex> guard(l.lock);
  if (l.lib) return;
  std::unique_ptr<cc::DynamicLibrary> lib = GisLoadDecoderLibrary(LibraryName);
  auto bind = [&](auto& fn, const char* name) { GisBindDecoderFunction(*lib, LibraryName, fn, name); };
  bind(l.InitSID, "kvzMrSID_InitSID");
  bind(l.FreeSID, "kvzMrSID_FreeSID");
  bind(l.ImageWidth, "kvzMrSID_ImageWidth");
  bind(l.ImageHeight, "kvzMrSID_ImageHeight");
  bind(l.NumBands, "kvzMrSID_NumBands");
  bind(l.DataType, "kvzMrSID_DataType");
  bind(l.ColorSpace, "kvzMrSID_ColorSpace");
  bind(l.ImageResX, "kvzMrSID_ImageResX");
  bind(l.ImageResY, "kvzMrSID_ImageResY");
  bind(l.ImageOriginX, "kvzMrSID_ImageOriginX");
  bind(l.ImageOriginY, "kvzMrSID_ImageOriginY");
  bind(l.MaxZoomLevel, "kvzMrSID_MaxZoomLevel");
  bind(l.SetZoom, "kvzMrSID_SetZoom");
  bind(l.SetBuffer, "kvzMrSID_SetBuffer");
  bind(l.LoadStrip, "kvzMrSID_LoadStrip");
  bind(l.SetBands, "kvzMrSID_SetBands");
  bind(l.SetGridBand, "kvzMrSID_SetGridBand");
  bind(l.MinValue, "kvzMrSID_MinValue");
  bind(l.MaxValue, "kvzMrSID_MaxValue");
  bind(l.NoDataValue, "kvzMrSID_NoDataValue");
  bind(l.GetMetadata, "kvzMrSID_GetMetadata");
  l.lib = std::move(lib);
}

// Opens the image handle if the layer is closed, after making sure the library is bound. It also
// gives the new handle the grid band and strip buffer that Dormant dropped.
void TGIS_LayerMrSID::reloadLibrary() {
  bindLibrary();
  if (Opened) return;
  SidLibrary& l = sid();
  const std::string path = GetShortPath(Path);
  // A negative handle means failure; the first try uses an empty password.
  int32_t h = l.InitSID(path.c_str(), "");
  if (h < 0) {
    // The password stored under the layer's name, else asked for; one
    // asked for that opens the image is stored for the next time.
    try {
      std::string password = GisPasswordList()->Get(Name, "password");
      bool asked = false;
      if (password.empty() && OnPassword) {
        OnPassword(this, "password", password);
        asked = true;
      }
      h = l.InitSID(path.c_str(), password.c_str());
      // A password is stored only when it was asked for, is not empty and actually opened the
      // image.
      if (h >= 0 && asked && !password.empty()) GisPasswordList()->Add(Name, "password", password);
    } catch (const std::exception&) {
      // Any exception while reading or asking for the password is reported as a password error.
      throw EGIS_Exception(GIS_RS_ERR_FILEPASSWORD, Path, 0);
    }
  }
  if (h < 0) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
  Handle = h;
  Opened = true;
  ZoomFactor = 1;
  // The grid band is 1-based in the layer and 0-based in the library.
  if (GridMode) l.SetGridBand(Handle, GridBandInUse - 1);
  // On a reopen the strip buffer is allocated again; on the first open StripRowBytes is still 0,
  // and setUp allocates the buffer instead.
  if (!StripBuffer.empty() || StripRowBytes > 0) allocateStrip();
}

void TGIS_LayerMrSID::allocateStrip() {
  // The buffer budget divided by one row's bytes, kept between 1 and the image height. Example: a
  // budget of 3,000,000 bytes and a row of 30,000 bytes give 100 rows.
  const int32_t rows = std::clamp(GisMrSIDStripBytes / std::max(1, StripRowBytes), 1, std::max(1, BitHeight));
  const size_t bytes = size_t(StripRowBytes) * size_t(rows);
  // The buffer only grows; a larger one from before is kept.
  if (StripBuffer.size() < bytes) StripBuffer.assign(bytes, 0);
  StripRows = rows;
  // A row of -1 marks the strip as empty, so the next read loads it.
  Strip.row = -1;
  // The library decodes strips into this buffer; any nonzero reply is a failure.
  if (sid().SetBuffer(Handle, StripBuffer.data(), StripBuffer.size()) != 0)
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, LibraryName, 0);
}

void TGIS_LayerMrSID::setUp() {
  const std::string ext = GisUpperCase(ExtractFileExt(Path));
  {
    const FilesInfoScope files(*this, cc::limits::MaxLayerFileBytes);
    if (!FilesInfo || !FilesInfo->HasFile()) openMainStream();
    uint8_t head[4] = {};
    const int64_t n = FilesInfo->File().ReadAt(0, head, sizeof head);
    // Only a .sid file must begin with the four bytes msid; files with other extensions are left
    // to the library.
    if (ext == ".SID" && (n < 4 || std::memcmp(head, "msid", 4) != 0)) GisRaiseBadFormat(Path);
    // The wrapper reads files by their path: from the disk only.
    if (FileSource && FileSource != cc::files::DiskFiles()) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
  }
  reloadLibrary();
  SidLibrary& l = sid();
  const int32_t w = l.ImageWidth(Handle), h = l.ImageHeight(Handle);
  if (w <= 0 || h <= 0 || w > MaxWidth) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
  BitWidth = w;
  BitHeight = h;
  static const struct {
    const char* ext;
    const char* world;
  } worlds[] = {{".SID", ".sdw"}, {".JPF", ".jfw"}, {".JPX", ".jxw"}, {".J2X", ".jxw"}, {".JPC", ".jcw"},
                {".J2C", ".jcw"}, {".J2K", ".jkw"}, {".JP2", ".j2w"}};
  for (const auto& wf : worlds)
    if (ext == wf.ext) setWorldFile(wf.world);
  // Without a world file or a registration (no pixel size): the pixel size
  // and the centre of the top-left pixel from the image.
  if (PixelSizeX == 0 || PixelSizeY == 0) {
    PixelSizeX = l.ImageResX(Handle);
    const double ry = l.ImageResY(Handle);
    // A positive y resolution is made negative, so that y falls as rows go down; the extent starts
    // as the single point of the origin.
    PixelSizeY = ry > 0 ? -ry : ry;
    const double ox = l.ImageOriginX(Handle), oy = l.ImageOriginY(Handle);
    Extent = GisExtent(ox, oy, ox, oy);
  }
  const std::string description = ext == ".SID" ? "MrSID Format (SID)" : "JPEG 2000 File Format (via MrSID Layer)";
  NumBands = l.NumBands(Handle);
  ColorSpace = l.ColorSpace(Handle);
  DataType = l.DataType(Handle);
  const int32_t size = valueSize(DataType);
  // An unknown data type or no bands makes the image unreadable.
  if (size == 0 || NumBands <= 0) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
  // A strip row takes 3 bytes a pixel for types up to 4, 4 for types 5 to 7 and 8 for type 8, so a
  // row fits three colour bytes or one grid value of any type. Example: width 1000 and type 7 give
  // 4000 bytes.
  StripRowBytes = w * (DataType <= 4 ? 3 : DataType <= 7 ? 4 : 8);
  StripByteMap = {0, 1, 2};
  allocateStrip();
  ZoomFactor = 1;
  // Capping the level at 30 keeps 1 << level within int32.
  MaxZoomLevel = std::clamp(l.MaxZoomLevel(Handle), 0, 30);
  BitsPerPixel = 24;
  RowBytes = w * 3;
  BitmapHeader = gdi::DibInfo{};
  BitmapHeader.BitCount = 24;
  DisplayBits = 24;
  DisplayRowBytes = int32_t(gdi::DibInfo::Stride(BitWidth, 24));
  BandsCount = NumBands;
  NoDataValue = float(GridNoData);
  // This has to run after reloadLibrary sets Opened, because applyBandParams does nothing on a
  // closed layer.
  applyBandParams();
  TGIS_LayerPixel::setUp();
  stampOpenTime();
  FileInfo = description + "\r\n" + std::to_string(w) + " x " + std::to_string(h) + "; 24 bit\r\n";
}

void TGIS_LayerMrSID::setupParams() {
  TGIS_LayerPixel::setupParams();
  applyBandParams();
}

// A grid band of 1 or more switches to grid mode on that band, and one below 1 switches back to
// colour. A band past NumBands is ignored and the mode stays as it was. In colour mode the chosen
// bands are mapped to strip bytes.
void TGIS_LayerMrSID::applyBandParams() {
  TGIS_ParamsSectionPixel* sp = getPixelParams();
  if (!sp || !Opened) return;
  TGIS_ParamsPixel& p = *sp->getPixel();
  SidLibrary& l = sid();
  const bool wasGrid = GridMode;
  const int32_t band = p.getGridBand();
  if (band != GridBandInUse) {
    if (band < 1) {
      GridMode = false;
      GridBandInUse = 0;
    } else if (band <= NumBands) {
      GridMode = true;
      GridBandInUse = band;
      l.SetGridBand(Handle, band - 1);
    }
  }
  if (GridMode) {
    if (p.getGridNoValue() != GridNoData) GridNoData = p.getGridNoValue();
    // When 32768 is still the no-data value, the library's own no-data value is taken instead and
    // written back to the params.
    if (GridNoData == 32768.0) {
      GridNoData = l.NoDataValue(Handle);
      p.setGridNoValue(GridNoData);
    }
    NoDataValue = float(GridNoData);
    GridMin = l.MinValue(Handle);
    GridMax = l.MaxValue(Handle);
    IsGridImage = true;
    MinZ = float(GridMin);
    MaxZ = float(GridMax);
  } else {
    if (wasGrid) {
      // Passing -1 returns the library to colour output.
      l.SetGridBand(Handle, -1);
      IsGridImage = false;
    }
    StripByteMap = NumBands >= 3 ? std::array<int32_t, 3>{0, 1, 2} : std::array<int32_t, 3>{0, 0, 0};
    // Bands chosen as 1-based numbers: negative none, 0 (or past the
    // count) the default.
    auto choose = [&](int32_t v, int32_t dflt) {
      if (v < 0) return -1;
      if (v == 0 || v > NumBands) return dflt;
      return v - 1;
    };
    // The defaults with three or more bands are red 3, green 2 and blue 1 (0-based 2, 1, 0); with
    // one band, all three colours show band 1.
    const int32_t red = choose(p.getRedBand(), NumBands >= 3 ? 2 : 0);
    const int32_t green = choose(p.getGreenBand(), NumBands >= 2 ? 1 : 0);
    const int32_t blue = choose(p.getBlueBand(), 0);
    if (ColorSpace == 8) {
      // In colour space 8 the library delivers the chosen bands itself, so bytes 0, 1 and 2 feed
      // blue, green and red, and a band chosen as none stays empty.
      l.SetBands(Handle, red, green, blue);
      StripByteMap = {blue < 0 ? -1 : 0, green < 0 ? -1 : 1, red < 0 ? -1 : 2};
    } else {
      // A strip pixel holds three bytes: a band whose byte would lie past
      // them is shown as none, never read from the next pixel.
      const int32_t n = ColorSpace == 3 ? 3 : NumBands;
      // Band i lies at byte n - 1 - i of a pixel. Example: with n 3, blue 0, green 1 and red 2
      // give bytes 2, 1 and 0; with n 5, band 0 would be byte 4 and is shown as none.
      auto byteOf = [&](int32_t i) { return i < 0 || n - 1 - i < 0 || n - 1 - i > 2 ? -1 : n - 1 - i; };
      StripByteMap = {byteOf(blue), byteOf(green), byteOf(red)};
    }
  }
  // Any change in settings makes the loaded strip stale.
  Strip.row = -1;
  if (wasGrid != GridMode) {
    // After a mode switch the reader is cleared, so setLineFuncAddr picks getGridLine or getLine
    // again.
    LineReader = nullptr;
    setLineFuncAddr(LineReader);
  }
}

double TGIS_LayerMrSID::setFileScale(double screenSize, double fileSize) {
  if (!Opened) reloadLibrary();
  // The level is floor(log2) of the number of file pixels per screen pixel, capped by
  // MaxZoomLevel. Example: fileSize 8000 and screenSize 1000 give q 8, level 3, ZoomFactor 8 and a
  // scale of 0.125.
  const double q = screenSize > 0 ? std::trunc(fileSize / screenSize) : 1;
  int32_t level = q > 1 ? int32_t(std::floor(std::log2(q))) : 0;
  level = std::min(level, MaxZoomLevel);
  if ((1 << level) != ZoomFactor) {
    const int32_t set = std::clamp(sid().SetZoom(Handle, level), 0, 30);
    // If the library grants a lower level than asked for, that level becomes the new cap.
    if (set < level) MaxZoomLevel = set;
    level = set;
    ZoomFactor = 1 << level;
    Strip.row = -1;
  }
  const double result = 1.0 / ZoomFactor;
  // Strip rows are recomputed for the zoomed row at 3 bytes a pixel plus a margin of 3 pixels.
  // Example: 8000 at 0.125 gives (1000 + 3) * 3 = 3009 bytes.
  const int64_t rowBytes = (std::llround(fileSize * result + 3)) * 3;
  if (rowBytes > 0)
    StripRows = int32_t(std::clamp<int64_t>(int64_t(StripBuffer.size()) / rowBytes, 1,
                                            std::max<int64_t>(1, std::llround(result * BitHeight))));
  return result;
}

void TGIS_LayerMrSID::setLineFuncAddr(T_GetLineFunc& reader) {
  // A reader that is already set is kept; applyBandParams clears it on a mode switch so a new one
  // is picked.
  if (reader) return;
  reader = GridMode ? &TGIS_LayerPixel::getGridLine : &TGIS_LayerPixel::getLine;
}

// Loads rows from row onward at the current zoom, with the columns clamped to the zoomed width.
// The row count is limited by what fits the buffer at this pixel size, by StripRows and by the
// rows left. The strip's placement is recorded only after the library succeeds.
bool TGIS_LayerMrSID::loadStrip(int32_t row, int32_t column, int32_t columns, bool grid) {
  // Zoomed sizes round up: width 1001 at zoom 4 gives 251 columns.
  const int32_t zw = (BitWidth + ZoomFactor - 1) / ZoomFactor;
  const int32_t zh = (BitHeight + ZoomFactor - 1) / ZoomFactor;
  if (row < 0 || row >= zh || column < 0 || column >= zw) return false;
  columns = std::clamp(columns, 1, zw - column);
  // The rows that fit the buffer at this width, whatever the value size
  // (8-byte values take more than the image's 3 bytes a pixel).
  const int64_t pixelBytes = grid ? valueSize(DataType) : 3;
  const int64_t fit = int64_t(StripBuffer.size()) / (pixelBytes * columns);
  const int32_t rows = int32_t(std::min<int64_t>({fit, int64_t(std::max(1, StripRows)), int64_t(zh - row)}));
  if (rows < 1) return false;
  if (sid().LoadStrip(Handle, row, rows, column, columns) != 0) return false;
  Strip.row = row;
  Strip.rows = rows;
  Strip.column = column;
  Strip.columns = columns;
  Strip.zoom = ZoomFactor;
  Strip.grid = grid;
  return true;
}

double TGIS_LayerMrSID::valueAt(const uint8_t* p) const {
  // Any type past 7 is read as an 8-byte double.
  switch (DataType) {
    case 1: return p[0];
    case 2: return int8_t(p[0]);
    case 3: return le<uint16_t>(p);
    case 4: return le<int16_t>(p);
    case 5: return le<uint32_t>(p);
    case 6: return le<int32_t>(p);
    case 7: return le<float>(p);
    default: return le<double>(p);
  }
}

int32_t TGIS_LayerMrSID::getLine(uint8_t* buffer, int32_t line, int32_t offset, int32_t bytes) {
  if (!Opened) reloadLibrary();
  if (line < 0 || offset < 0 || bytes < 3) return 0;
  // Offset and bytes count bytes at 3 a pixel; a request shorter than one pixel returns 0.
  const int32_t col = offset / 3;
  int32_t count = bytes / 3;
  const int32_t zw = (BitWidth + ZoomFactor - 1) / ZoomFactor;
  count = std::min(count, zw - col);
  if (count <= 0) return 0;
  // A strip is reused only if it holds colour data at this zoom and covers the row and every
  // requested column; otherwise it is reloaded starting at this row and column.
  if (Strip.grid || Strip.zoom != ZoomFactor || line < Strip.row || line >= Strip.row + Strip.rows ||
      col < Strip.column || col + count > Strip.column + Strip.columns) {
    if (!loadStrip(line, col, count, false)) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
  }
  const uint8_t* src =
      StripBuffer.data() + (size_t(line - Strip.row) * size_t(Strip.columns) + size_t(col - Strip.column)) * 3;
  for (int32_t i = 0; i < count; ++i, src += 3, buffer += 3)
    for (int32_t k = 0; k < 3; ++k) buffer[k] = StripByteMap[size_t(k)] < 0 ? 0 : src[StripByteMap[size_t(k)]];
  return count * 3;
}

// Gives the grid band's values as floats. first and count are positions in the zoomed image, and
// count is cut to values.size() and to the zoomed width.
int32_t TGIS_LayerMrSID::getNativeLine(std::vector<float>& values, int32_t row, int32_t first, int32_t count) {
  if (!GridMode) return TGIS_LayerPixel::getNativeLine(values, row, first, count);
  if (!Opened) reloadLibrary();
  const int32_t size = valueSize(DataType);
  count = std::min<int32_t>(count, int32_t(values.size()));
  const int32_t zw = (BitWidth + ZoomFactor - 1) / ZoomFactor;
  count = std::min(count, zw - first);
  if (count <= 0 || first < 0 || row < 0 || size == 0) return 0;
  if (!Strip.grid || Strip.zoom != ZoomFactor || row < Strip.row || row >= Strip.row + Strip.rows ||
      first < Strip.column || first + count > Strip.column + Strip.columns) {
    if (!loadStrip(row, first, count, true)) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
  }
  const uint8_t* src = StripBuffer.data() +
                       (size_t(row - Strip.row) * size_t(Strip.columns) + size_t(first - Strip.column)) * size_t(size);
  for (int32_t i = 0; i < count; ++i) values[size_t(i)] = float(valueAt(src + size_t(i) * size_t(size)));
  return count;
}

int32_t TGIS_LayerMrSID::getGridLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  std::vector<float> v(size_t(std::max(0, bytes / 3)));
  // Asks for bytes / 3 values, with offset counted in bytes at 3 a pixel; putGridRow turns them
  // into display bytes.
  const int32_t n = getNativeLine(v, row, offset / 3, int32_t(v.size()));
  return putGridRow(buffer, v.data(), n);
}

bool TGIS_LayerMrSID::getNativeValue(const TPoint& pt, std::vector<double>& values) {
  if (!GridMode) return false;
  std::vector<float> v(1);
  // The point's coordinates are divided by the zoom factor to index the zoomed image.
  if (getNativeLine(v, pt.Y / ZoomFactor, pt.X / ZoomFactor, 1) != 1) return false;
  // A cell equal to the no-data value (compared as float) gives no value.
  if (v[0] == float(GridNoData)) return false;
  values.assign(1, v[0]);
  return true;
}

void TGIS_LayerMrSID::Alive() {
  TGIS_LayerPixel::Alive();
  // Only a layer that was already set up (BitWidth set) is reopened.
  if (!Opened && BitWidth > 0) reloadLibrary();
}

void TGIS_LayerMrSID::Dormant() {
  TGIS_LayerPixel::Dormant();
  // The handle is freed only while the library is loaded; assigning an empty vector releases the
  // buffer's memory.
  if (Opened && sid().lib) sid().FreeSID(Handle);
  Handle = -1;
  Opened = false;
  StripBuffer = {};
  Strip.row = -1;
  // Resetting ZoomFactor to 1 matches the zoom of a newly opened handle.
  ZoomFactor = 1;
}

void GisRegisterLayerMrSID() {
  TGIS_LayerFormat f;
  f.name = "MRSID";
  f.description = "Lizardtech MrSID";
  f.extensions = {"SID"};
  f.identify = [](cc::ByteView head) {
    // A file without the msid bytes answers Maybe rather than No, leaving the decision to other
    // checks.
    return head.size() >= 4 && std::memcmp(head.data(), "msid", 4) == 0 ? cc::FormatMatch::Yes
                                                                          : cc::FormatMatch::Maybe;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerMrSID>();
  };
  GisLayerFormats().Register(std::move(f));
}
