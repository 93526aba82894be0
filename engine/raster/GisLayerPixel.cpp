// The pixel layer's model: construction, set-up, placement (world files and
// MapInfo raster registration), the Z range shared between grids, the band
// map, the in-memory forms and their rows, and grid extraction.
#include "engine/raster/GisLayerPixel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/core/GisTokenizer.h"
#include "engine/raster/GisFileTAB.h"
#include "platform/Limits.h"

namespace {

// Ground metres per degree along the equator, for hill shading of
// geographic rasters.
constexpr double MetresPerDegree = 40000000.0 / 360.0;
// The no-data value of in-memory grid cells.
constexpr float InMemoryNoData = 32768.0f;


}  // namespace

// ------------------------------------------------------------ zone lines

T_ParseZones::T_ParseZones(const std::string& line) {
  // Splits at commas, keeping double-quoted text whole, and removes the quotes. A trailing BGR or
  // RGB marker stays in Tokens but is left out of Count. For example, "10,20,30,BGR" gives four
  // tokens, Count 3 and RGBOrder false.
  TGIS_Tokenizer t;
  t.ExecuteEx(line, ',', '"');
  for (auto& s : t.Result) Tokens.push_back(TGIS_Tokenizer::trimQuotes(s));
  Count = int32_t(Tokens.size());
  if (Count > 0) {
    const std::string& last = Tokens.back();
    if (GisSameText(last, "BGR")) {
      RGBOrder = false;
      --Count;
    } else if (GisSameText(last, "RGB")) {
      --Count;
    }
  }
}

// ------------------------------------------------------------ life cycle

TGIS_LayerPixel::TGIS_LayerPixel() {
  // The pixel section must be installed before NoDataValue is read from its grid no-value.
  ParamsList->SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
  FileScale = 1.0;
  NoDataValue = float(getPixelParams()->getPixel()->getGridNoValue());
  BandMap = {0, 1, 2};
  initRgbCB();
}

TGIS_LayerPixel::~TGIS_LayerPixel() = default;

TGIS_ParamsSectionPixel* TGIS_LayerPixel::getPixelParams() {
  // Null when Params is not a pixel section; setGridImage checks for that.
  return dynamic_cast<TGIS_ParamsSectionPixel*>(Params);
}

void TGIS_LayerPixel::initRgbCB() {
  BandMap = {0, 1, 2};
  for (int k = 0; k < 3; ++k) setBandRgbCB(k);
}

void TGIS_LayerPixel::resetBandRgbCB(int32_t k) {
  if (k < 0 || k > 2) return;
  // Zeroes channel k in every entry of the lookup table; k outside 0..2 is ignored.
  for (auto& e : BandLookup) e[size_t(k)] = 0;
}

void TGIS_LayerPixel::setBandRgbCB(int32_t k) {
  if (k < 0 || k > 2) return;
  // A table not yet made maps every channel so already.
  if (!BandLookup.made()) return;
  for (int i = 0; i < 256; ++i) BandLookup[size_t(i)][size_t(k)] = uint8_t(i);
}

// Pixel sizes are derived only when both dimensions are known. PixelSizeY is negative because rows
// run downward: an extent of 0..200 by 0..100 over 200 × 100 pixels gives 1 and -1.
void TGIS_LayerPixel::setExtent(const TGIS_Extent& extent) {
  TGIS_LayerAbstract::setExtent(extent);
  if (BitWidth != 0 && BitHeight != 0) {
    PixelSizeX = (extent.XMax - extent.XMin) / BitWidth;
    PixelSizeY = -(extent.YMax - extent.YMin) / BitHeight;
  }
  // An extent narrower than 360 units is taken as degrees. For example, a pixel of 0.001 gives a
  // shadow factor of about 111.1 metres.
  ShadowFactor = (extent.XMax - extent.XMin) >= 360 ? PixelSizeX : PixelSizeX * MetresPerDegree;
}

void TGIS_LayerPixel::setUp() {
  TGIS_LayerAbstract::setUp();
  IsNativeGrid = IsGridImage;
  // The format-specific set-up runs before the defaults below, which fill only what it left at 0.
  setUpInternal();
  if (PageCount == 0) {
    PageCount = 1;
    CurrentPage = 1;
  }
  if (CurrentPage == 0) CurrentPage = 1;
  if (BandsCount == 0) BandsCount = 3;
  if (FileWidth == 0) FileWidth = BitWidth;
  if (FileHeight == 0) FileHeight = BitHeight;

  // The placement point is the centre of the upper-left pixel: the world
  // file's origin (kept as a degenerate extent) or (0, 0).
  TGIS_Point p{0, 0};
  // Degenerate means no world at all, or the point extent that setWorldFile writes.
  const bool degenerate = GisIsNoWorld(Extent) || Extent.XMin == Extent.XMax;
  // Without pixel sizes, unit pixels are used and the origin stays (0, 0).
  if (PixelSizeX == 0 || PixelSizeY == 0) {
    PixelSizeX = 1;
    PixelSizeY = -1;
  } else if (degenerate && !GisIsNoWorld(Extent)) {
    p = GisPoint(Extent.XMin, Extent.YMax);
  }
  if (degenerate) {
    // Example: origin (100, 50), pixel sizes 2 and -2, and a 10 × 5 file give xmin 99, ymax 51,
    // xmax 119 and ymin 41.
    const double xmin = p.X - PixelSizeX / 2;
    const double ymax = p.Y - PixelSizeY / 2;
    const double xmax = xmin + double(FileWidth) * PixelSizeX;
    const double ymin = ymax + double(FileHeight) * PixelSizeY;
    // Through the base, so that pixel sizes follow the extent.
    Extent = GisNoWorld();
    setExtent(GisExtent(xmin, ymin, xmax, ymax));
  }
  // A format that placed itself by writing Extent (its own header) is seen
  // by a viewer through the projected extent too: a pixel layer's is its
  // extent.
  ProjectedExtent = Extent;
  // Images of fewer than 24 bits per pixel go through makeBitmapPaletteSafe.
  if (BitsPerPixel < 24) makeBitmapPaletteSafe();
  // Makes every pixel layer of the viewer dormant, this one included, which releases their file
  // streams until Alive reopens them.
  if (Viewer) {
    for (TGIS_LayerAbstract* l : Viewer->Layers)
      if (l->isPixelLayer()) l->Dormant();
    Dormant();
  }
  // A grid gets metres when its units are undefined, and a default FileInfo; an image gets only a
  // default Caption.
  if (IsGridImage) {
    setGridImage(true);
    if (Units.getUnits() == gisUnitsTypeUndefined) Units.setUnits(gisUnitsTypeMeter);
    if (FileInfo.empty())
      FileInfo = "Generic Pixel-Grid Layer\r\n" + std::to_string(BitWidth) + " x " +
                 std::to_string(BitHeight);
  } else if (Caption.empty()) {
    Caption = "Generic Pixel Layer\r\n" + std::to_string(BitWidth) + " x " +
              std::to_string(BitHeight);
  }
}

void TGIS_LayerPixel::setWorldFile(const std::string& extension) {
  // The files beside the picture through its open-info record: names
  // matched without case, regular files only, never a blocking open.
  const std::shared_ptr<cc::files::OpenInfo> info =
      FilesInfo ? FilesInfo
                : std::make_shared<cc::files::OpenInfo>(Path, 0, cc::files::Access::Read, FileSource);
  std::string world, text;
  bool found = false;
  try {
    // Reads the sibling with the given extension, up to the sidecar byte limit.
    found = GisReadSibling(*info, extension, cc::limits::MaxSidecarBytes, world, text);
  } catch (const std::exception&) {
    found = true;  // there but unreadable: defaults below
    text.clear();
  }
  if (found) {
    // A, D, B, E, C, F: one number per line; blanks and CRs are skipped.
    double v[6] = {0, 0, 0, 0, 0, 0};
    size_t pos = 0;
    int n = 0;
    // Reads up to six lines and stops at the first one that is not a finite number; an empty text
    // gives n = 0.
    for (; n < 6; ++n) {
      if (pos > text.size()) break;
      size_t lf = text.find('\n', pos);
      if (lf == std::string::npos) lf = text.size();
      std::string line;
      for (size_t i = pos; i < lf; ++i)
        if (text[i] != '\r' && text[i] != ' ' && text[i] != '\t') line += text[i];
      pos = lf + 1;
      double d = 0;
      if (!DotTryStrToFloat(line, d) || !std::isfinite(d)) break;
      v[n] = d;
    }
    PixelSizeX = v[0];
    PixelSizeY = v[3];
    // With fewer than six values, both pixel sizes become 0 and the extent is left as it was, so
    // no .tab file is tried and setUp falls back to unit pixels.
    if (n < 6) {
      PixelSizeX = 0;
      PixelSizeY = 0;
      return;
    }
    // A direct write: through setExtent both pixel sizes would become 0.
    Extent = GisExtent(v[4], v[5], v[4], v[5]);
    ProjectedExtent = Extent;
    return;
  }
  std::string tab;
  bool haveTab = false;
  if (TabPath.empty()) {
    haveTab = GisReadSibling(*info, ".tab", cc::limits::MaxLayerHeaderBytes, tab, text);
  } else {
    // The registration file that named this picture, through the same source.
    tab = TabPath;
    cc::files::InputFile f;
    const cc::files::ReadOutcome r = info->OpenPath(tab, cc::limits::MaxLayerHeaderBytes, f);
    // Any status but Missing counts as present; a failed open then goes through GisOpenThrough.
    haveTab = r.status != cc::files::ReadStatus::Missing;
    if (haveTab) {
      if (!r) f = GisOpenThrough(*info, tab, cc::limits::MaxLayerHeaderBytes);
      if (const cc::files::ReadOutcome read = f.ReadAll(text); !read)
        GisRaiseFileMapping(tab, 0, read.Reason());
    }
  }
  if (haveTab) {
    TGIS_FileTAB f(tab, std::move(text));
    // Only a raster table (type 3) places the layer; other tables fall through to the zero extent.
    if (f.Prerecognize() == 3) {
      f.ReadRaster(*this);
      return;
    }
  }
  // A zero extent gives pixel sizes of 0, which setUp turns into unit pixels with the upper-left
  // pixel centred at (0, 0).
  setExtent(GisExtent(0, 0, 0, 0));
}

void TGIS_LayerPixel::attachViewer() {
  TGIS_LayerAbstract::attachViewer();
  // The Z ranges are shared only between grid layers of the same viewer.
  if (!Viewer || !IsGridImage) return;
  // The ranges meet in metres, each layer's in its values' own units (the
  // coordinates' units say nothing of the heights: a geographic grid's
  // heights are no degrees).
  auto metresPer = [](const TGIS_LayerPixel& l) {
    return l.ZUnits.IsLinear() ? double(l.ZUnits.getFactor()) : 1.0;
  };
  const double f = metresPer(*this);
  std::vector<TGIS_LayerPixel*> grids;
  for (TGIS_LayerAbstract* l : Viewer->Layers) {
    auto* g = dynamic_cast<TGIS_LayerPixel*>(l);
    if (g && g != this && g->IsGridImage) grids.push_back(g);
  }
  // Grids whose minimum is above this layer's are lowered to it. At the first grid whose minimum
  // is at or below this layer's, this layer takes that value and stops; later grids are untouched.
  // For example, with this at 0 and grids at 10, -5 and 3, the first becomes 0, this takes -5, and
  // the third keeps 3.
  for (TGIS_LayerPixel* g : grids) {
    const double fg = metresPer(*g);
    if (MinZ * f >= g->MinZ * fg) {
      MinZ = float(g->MinZ * fg / f);
      break;
    }
    g->MinZ = float(MinZ * f / fg);
  }
  // The same walk for the maximum: grids with a lower maximum are raised to this layer's, until
  // the first one at or above it, whose value this layer takes.
  for (TGIS_LayerPixel* g : grids) {
    const double fg = metresPer(*g);
    if (MaxZ * f > g->MaxZ * fg) {
      g->MaxZ = float(MaxZ * f / fg);
      continue;
    }
    MaxZ = float(g->MaxZ * fg / f);
    break;
  }
}

void TGIS_LayerPixel::applyConfigOptions(TGIS_Ini& ini) {
  TGIS_LayerAbstract::applyConfigOptions(ini);
  // The stored page, or the current one when none is stored.
  setPage(ini.ReadInteger("CurrentPage", CurrentPage));
}

void TGIS_LayerPixel::storeConfigOptions(TGIS_Ini& ini) {
  TGIS_LayerAbstract::storeConfigOptions(ini);
  ini.WriteInteger("CurrentPage", CurrentPage);
}

void TGIS_LayerPixel::setGridImage(bool on) {
  TGIS_ParamsSectionPixel* sp = getPixelParams();
  if (!sp) return;
  TGIS_ParamsPixel& p = *sp->getPixel();
  // Nothing changes when both the flag and the band already match.
  if (on == IsGridImage && p.getGridBand() == GridBand) return;
  IsGridImage = on;
  if (on) {
    // A band outside 1..BandsCount falls back to 1; for example, GridBand 5 with 3 bands becomes
    // 1.
    if (GridBand > BandsCount || GridBand < 1) GridBand = 1;
    p.setGridBand(GridBand);
  } else {
    p.setGridBand(0);
  }
  setupParams();
}

double TGIS_LayerPixel::setFileScale(double, double) { return 1.0; }

void TGIS_LayerPixel::getAsyncState(bool&, bool& complete, bool& pending) {
  // Reading here is synchronous: always complete, never pending.
  complete = true;
  pending = false;
}

void TGIS_LayerPixel::setLineFuncAddr(T_GetLineFunc& reader) {
  // A reader that is already set is kept; otherwise 8-bit images get get8BLine.
  if (reader) return;
  reader = (BitsPerPixel == 8) ? &TGIS_LayerPixel::get8BLine : &TGIS_LayerPixel::getLine;
}

void TGIS_LayerPixel::Paint() {
  // Nothing is drawn without a viewer or at zoom 0; a paint handler, when set, replaces Draw.
  if (!Viewer || Viewer->Zoom == 0) return;
  if (OnPaintLayer) OnPaintLayer(Viewer, this);
  else Draw();
}

void TGIS_LayerPixel::Alive() {
  TGIS_LayerAbstract::Alive();
  // The stream is reopened only when it is closed and a path is known; if no file can be opened,
  // FileStream stays null, and readDoubleLE and readDoubleBE then raise the bad-format error.
  if (FileStream || Path.empty()) return;
  cc::files::OpenInfo info(Path, cc::limits::MaxLayerFileBytes, cc::files::Access::Read, FileSource);
  if (info.HasFile()) FileStream = std::make_unique<TGIS_BufferedFileStream>(Path, info.TakeFile());
}

std::unique_ptr<TGIS_BufferedFileStream> TGIS_LayerPixel::openMainStream() {
  // Takes the file that FilesInfo already holds, or opens Path afresh.
  if (FilesInfo && FilesInfo->HasFile())
    return std::make_unique<TGIS_BufferedFileStream>(Path, GisTakeMainFile(*FilesInfo));
  cc::files::OpenInfo info(Path, cc::limits::MaxLayerFileBytes, cc::files::Access::Read, FileSource);
  return std::make_unique<TGIS_BufferedFileStream>(Path, GisTakeMainFile(info));
}

// A negative age, meaning no file, leaves OpenTime as it was.
void TGIS_LayerPixel::stampOpenTime() {
  // The file's own date-time (a day count, like every time stamp of the
  // engine), when there is a file.
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
}

void TGIS_LayerPixel::readMainFile(std::vector<uint8_t>& out, uint64_t maxBytes) {
  out.clear();
  std::shared_ptr<cc::files::OpenInfo> info = FilesInfo;
  if (!info || !info->HasFile())
    info = std::make_shared<cc::files::OpenInfo>(Path, maxBytes, cc::files::Access::Read, FileSource);
  cc::files::InputFile f = GisTakeMainFile(*info);
  // A file larger than maxBytes, or a failed read, raises the file-read error with Path.
  if (f.Size() > maxBytes) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
  if (!f.ReadAll(out)) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
}

void TGIS_LayerPixel::Dormant() {
  TGIS_LayerAbstract::Dormant();
  // Releases the stream; Alive reopens it.
  FileStream.reset();
}

// ------------------------------------------------------------ services

double TGIS_LayerPixel::readDoubleLE() {
  uint8_t b[8];
  if (!FileStream) GisRaiseBadFormat(Path);
  FileStream->ReadBuffer(b, 8);
  double d;
  // The bytes are copied in the host's order; readDoubleBE reverses them first.
  std::memcpy(&d, b, 8);
  return d;
}

double TGIS_LayerPixel::readDoubleBE() {
  uint8_t b[8];
  if (!FileStream) GisRaiseBadFormat(Path);
  FileStream->ReadBuffer(b, 8);
  std::reverse(b, b + 8);
  double d;
  std::memcpy(&d, b, 8);
  return d;
}

uint32_t TGIS_LayerPixel::SwapLongInt(uint32_t v) {
  // Reverses all four bytes, so 0x11223344 becomes 0x44332211.
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint32_t TGIS_LayerPixel::SwapShort2LongInt(uint32_t v) {
  // Swaps the bytes within each 16-bit half, so 0x11223344 becomes 0x22114433.
  return ((v >> 8) & 0x00FF00FFu) | ((v << 8) & 0xFF00FF00u);
}

// ------------------------------------------------------------ in memory

void TGIS_LayerPixel::resizeInMemory() {
  if (IsGridImage) {
    // A grid is rebuilt as BitHeight rows of BitWidth no-data cells, which discards earlier
    // values.
    InMemoryGrid.assign(size_t(BitHeight), TGIS_SingleArray(size_t(BitWidth), InMemoryNoData));
  } else {
    HasInMemoryBitmap = true;
    // Bitmap rows hold 3 bytes per pixel; resizing keeps the bytes that still fit and zeroes the
    // new ones.
    InMemoryBitmap.resize(size_t(BitHeight));
    for (auto& r : InMemoryBitmap) r.resize(size_t(BitWidth) * 3, 0);
  }
}

void TGIS_LayerPixel::putGridColor(uint8_t* px, float v) {
  uint32_t col;
  // A no-data cell gets NoDataColor, turns transparency on and resets the shadow state.
  if (v == NoDataValue) {
    col = NoDataColor;
    TransparencyActive = true;
    ShadowLastSlope = NoDataValue;
    ShadowLastValue = v;
  } else {
    col = getColorRamp(v);
  }
  // The colour's lowest byte goes to px[0]; for example, 0x112233 gives 0x33, 0x22 and 0x11.
  px[0] = uint8_t(col);
  px[1] = uint8_t(col >> 8);
  px[2] = uint8_t(col >> 16);
}

void TGIS_LayerPixel::setBitWidth(int32_t w) {
  // A negative size is ignored. A valid one sets the file size too and rebuilds the in-memory
  // store, so a grid loses its cells.
  if (w < 0) return;
  BitWidth = w;
  FileWidth = w;
  resizeInMemory();
}

void TGIS_LayerPixel::setBitHeight(int32_t h) {
  if (h < 0) return;
  BitHeight = h;
  FileHeight = h;
  resizeInMemory();
}

int32_t TGIS_LayerPixel::getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  if (offset < 0 || bytes <= 0 || row < 0) return 0;
  if (HasInMemoryBitmap) {
    if (size_t(row) >= InMemoryBitmap.size()) return 0;
    const auto& r = InMemoryBitmap[size_t(row)];
    // A row holds width x 3 bytes; nothing past its end is copied.
    const int64_t avail = int64_t(r.size()) - offset;
    const int32_t n = int32_t(std::clamp<int64_t>(avail, 0, bytes));
    if (n > 0) std::memcpy(buffer, r.data() + offset, size_t(n));
    return n;
  }
  if (!InMemoryGrid.empty()) {
    if (row >= FileHeight || size_t(row) >= InMemoryGrid.size()) return 0;
    const TGIS_SingleArray& cells = InMemoryGrid[size_t(row)];
    // For a grid, byte offsets and counts convert to pixels: offset 6 and bytes 9 cover pixels 2
    // through 4, clipped to FileWidth and the row's length.
    const int32_t first = offset / 3;
    const int32_t last = std::min<int32_t>({first + bytes / 3, FileWidth, int32_t(cells.size())});
    if (first >= last) return 0;
    return putGridRow(buffer, cells.data() + first, last - first);
  }
  // With neither in-memory form, no line is produced.
  return 0;
}

int32_t TGIS_LayerPixel::getNativeLine(std::vector<float>& values, int32_t row, int32_t first,
                                       int32_t count) {
  if (values.empty() || first < 0) return 0;
  // Clips the count to what the file and values hold; for example, FileWidth 100, first 95 and
  // count 10 give 5.
  count = std::min(count, FileWidth - first);
  count = std::min<int32_t>(count, int32_t(values.size()));
  if (count <= 0) return 0;
  // In memory, cells outside the grid read as 0.
  if (!InMemoryGrid.empty()) {
    for (int32_t i = 0; i < count; ++i)
      values[size_t(i)] = (row >= 0 && row < FileHeight && size_t(row) < InMemoryGrid.size() &&
                           size_t(first + i) < InMemoryGrid[size_t(row)].size())
                              ? InMemoryGrid[size_t(row)][size_t(first + i)]
                              : 0.0f;
    return count;
  }
  if (!LineReader) return 0;
  // Asks the reader for the count scaled by FileScale, at least 1 pixel; the buffer has 3 bytes to
  // spare.
  const int32_t px = std::max<int32_t>(1, int32_t(std::lround(count * FileScale)));
  std::vector<uint8_t> buf(size_t(px) * 3 + 3, 0);
  resetShadow();
  const int32_t got = (this->*LineReader)(buf.data(), row, first * 3, px * 3) / 3;
  // GridBand 2 reads byte 1 and GridBand 3 reads byte 2; any other band reads byte 0.
  const size_t band = GridBand == 2 ? 1 : GridBand == 3 ? 2 : 0;
  const TGIS_ChannelTable& correction = CorrectionTable.view();
  for (int32_t i = 0; i < count; ++i) {
    // When the reader returned fewer pixels, the rest repeat the last one it returned, or pixel 0
    // of the zeroed buffer when it returned none.
    const int32_t j = std::min(i, std::max(got - 1, 0));
    uint8_t* p = &buf[size_t(j) * 3];
    // The corrected channels serve only the mask test; the stored value is the uncorrected byte of
    // the chosen band.
    const uint8_t b = correction[p[0]][0], g = correction[p[1]][1], r = correction[p[2]][2];
    const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
    // A colour that all three masks select becomes no-data, except pure black in a grid image.
    if (MaskRed[r] && MaskGreen[g] && MaskBlue[b] && !(IsGridImage && black))
      values[size_t(i)] = NoDataValue;
    else
      values[size_t(i)] = float(p[band]);
  }
  return count;
}
