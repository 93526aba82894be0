#include "engine/raster/ecw/GisLayerECW.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/raster/GisDecoderLibrary.h"
#include "platform/Limits.h"

namespace {

constexpr char LibraryName[] = "NCSEcw.dll";
// A streamed view with no news for this long (days: 21.6 s) is asked for
// again, at most MaxRetries times.
constexpr double RefreshTimeout = 0.00025;
constexpr int32_t MaxRetries = 4;
// Rows of the view made when rows are read without one.
constexpr int32_t DefaultViewRows = 64;

struct EcwLibrary {
  std::mutex lock;
  std::unique_ptr<cc::DynamicLibrary> lib;
  decltype(&NCScbmOpenFileView) open = nullptr;
  decltype(&NCScbmOpenFileViewMemory) openMemory = nullptr;  // optional
  decltype(&NCScbmCloseFileViewEx) close = nullptr;
  decltype(&NCScbmGetViewFileInfo) fileInfo = nullptr;
  decltype(&NCScbmGetViewInfo) viewInfo = nullptr;
  decltype(&NCScbmSetFileView) setView = nullptr;
  decltype(&NCScbmReadViewLineBGR) readLine = nullptr;
};

EcwLibrary& ecw() {
  static EcwLibrary l;
  return l;
}

bool isJpeg2000(const uint8_t* p, size_t n) {
  static const uint8_t jp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static const uint8_t j2k[] = {0xFF, 0x4F, 0xFF, 0x51};
  return (n >= sizeof jp2 && std::memcmp(p, jp2, sizeof jp2) == 0) ||
         (n >= sizeof j2k && std::memcmp(p, j2k, sizeof j2k) == 0);
}

// JPEG 2000 boxes and codestream segments walked for their lengths, at
// most (a larger file is not checked further).
constexpr int32_t MaxDeclaredParts = 1 << 20;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// True when the codestream between begin and end is shorter than its own
// segments declare: a main-header segment or a tile-part (its Psot) runs
// past the end. A tile-part of length 0 runs to the end of the codestream.
bool codestreamShort(const cc::files::InputFile& f, uint64_t begin, uint64_t end) {
  auto read = [&](uint64_t at, uint8_t* b, size_t n) {
    return at <= end && n <= end - at && f.ReadAt(at, b, n) == int64_t(n);
  };
  uint8_t h[12];
  if (!read(begin, h, 2)) return true;
  if (h[0] != 0xFF || h[1] != 0x4F) return false;  // not a codestream: the decoder says so
  uint64_t pos = begin + 2;
  for (int32_t i = 0; i < MaxDeclaredParts; ++i) {
    if (pos == end) return false;  // no end marker: what is there is whole
    if (!read(pos, h, 2)) return true;
    if (h[0] != 0xFF) return false;  // not a marker: the decoder says so
    const uint8_t m = h[1];
    if (m == 0xD9) return false;  // end of codestream
    if (m == 0x90) {              // a tile-part: SOT, Lsot, Isot, Psot
      if (!read(pos, h, 10)) return true;
      const uint32_t psot = be32(h + 6);
      if (psot == 0) return false;
      if (psot > end - pos) return true;
      pos += psot;
      continue;
    }
    if (m >= 0x30 && m <= 0x3F) {  // markers without a segment
      pos += 2;
      continue;
    }
    if (!read(pos + 2, h, 2)) return true;
    const uint32_t len = uint32_t(h[0]) << 8 | h[1];
    if (len < 2) return false;
    if (len > end - pos - 2) return true;
    pos += 2 + len;
  }
  return false;
}

// True when a JP2 file (boxes) or a bare codestream is shorter than it
// declares: a box longer than what follows it, or a codestream (the file,
// or the contents of its jp2c box) cut inside a segment or a tile-part.
bool jpeg2000Short(const cc::files::InputFile& f) {
  const uint64_t size = f.Size();
  uint8_t h[16];
  if (size < 4 || f.ReadAt(0, h, 4) != 4) return true;
  if (h[0] == 0xFF && h[1] == 0x4F) return codestreamShort(f, 0, size);
  uint64_t pos = 0;
  for (int32_t i = 0; i < MaxDeclaredParts && pos < size; ++i) {
    if (size - pos < 8 || f.ReadAt(pos, h, 8) != 8) return true;
    uint64_t len = be32(h), head = 8;
    if (len == 1) {
      if (size - pos < 16 || f.ReadAt(pos + 8, h + 8, 8) != 8) return true;
      len = uint64_t(be32(h + 8)) << 32 | be32(h + 12);
      head = 16;
    } else if (len == 0) {
      len = size - pos;  // the last box runs to the end of the file
    }
    if (len < head) return false;  // not a box: the decoder says so
    if (len > size - pos) return true;
    if (std::memcmp(h + 4, "jp2c", 4) == 0 && codestreamShort(f, pos + head, pos + len)) return true;
    pos += len;
  }
  return false;
}

double daysNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count() / 86400.0;
}

void waitWhile(const std::atomic<bool>& flag) {
  while (flag.load(std::memory_order_acquire)) std::this_thread::yield();
}

}  // namespace

TGIS_LayerECW::TGIS_LayerECW() : Now(daysNow) {
  SubType.insert(gisLayerSubTypePersistent);
}

TGIS_LayerECW::~TGIS_LayerECW() { TGIS_LayerECW::Dormant(); }

void TGIS_LayerECW::bindLibrary() {
  EcwLibrary& l = ecw();
  const std::lock_guard<std::mutex> guard(l.lock);
  if (l.lib) return;
  std::unique_ptr<cc::DynamicLibrary> lib = GisLoadDecoderLibrary(LibraryName);
  auto bind = [&](auto& fn, const char* name) { GisBindDecoderFunction(*lib, LibraryName, fn, name); };
  bind(l.open, "NCScbmOpenFileView");
  bind(l.close, "NCScbmCloseFileViewEx");
  bind(l.fileInfo, "NCScbmGetViewFileInfo");
  bind(l.viewInfo, "NCScbmGetViewInfo");
  bind(l.setView, "NCScbmSetFileView");
  bind(l.readLine, "NCScbmReadViewLineBGR");
  l.openMemory = reinterpret_cast<decltype(l.openMemory)>(lib->Symbol("NCScbmOpenFileViewMemory"));
  l.lib = std::move(lib);
}

void TGIS_LayerECW::reloadLibrary() {
  bindLibrary();
  if (View) return;
  EcwLibrary& l = ecw();
  int code = -1;
  if (!memoryFile_.empty()) {
    if (l.openMemory) code = l.openMemory(memoryFile_.data(), memoryFile_.size(), &View);
  } else {
    code = l.open(GetShortPath(Path).c_str(), &View, Streamed ? refreshCallback : nullptr);
  }
  if (code != 0 || !View) {
    View = nullptr;
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 1);
  }
}

void TGIS_LayerECW::setUp() {
  const std::string ext = GisUpperCase(ExtractFileExt(Path));
  const bool remote = Path.find("://") != std::string::npos;
  const std::string description =
      ext == ".ECW" ? "Enhanced Compression Wavelet Format (ECW)" : "JPEG 2000 File Format (via ECW Layer)";
  Streamed = ext == ".ECW" && remote;
  const FilesInfoScope files(*this, cc::limits::MaxPictureFileBytes);
  if (!remote) {
    // A regular file (opened without blocking) that, unless it is an ECW
    // file, carries a JPEG 2000 signature.
    if (!FilesInfo || !FilesInfo->HasFile()) openMainStream();
    uint8_t head[12] = {};
    const int64_t n = FilesInfo->File().ReadAt(0, head, sizeof head);
    const bool jpeg2000 = isJpeg2000(head, n > 0 ? size_t(n) : 0);
    if (ext != ".ECW" && !jpeg2000) GisRaiseBadFormat(Path);
    // A file cut short would be decoded as blank or half a picture.
    if (jpeg2000 && jpeg2000Short(FilesInfo->File())) GisRaiseBadFormat(Path);
    // A file that is not on the disk is handed to the library as bytes.
    if (FileSource && FileSource != cc::files::DiskFiles()) readMainFile(memoryFile_, cc::limits::MaxPictureFileBytes);
  }
  reloadLibrary();
  try {
    BandList[0] = 0;
    BandList[1] = 1;
    BandList[2] = 2;
    FileViewInfo = nullptr;
    if (ecw().fileInfo(View, &FileViewInfo) != 0 || !FileViewInfo) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 3);
    const NCSFileViewFileInfo& fi = *FileViewInfo;
    if (fi.nSizeX == 0 || fi.nSizeY == 0 || fi.nSizeX > uint32_t(INT32_MAX / 4) || fi.nSizeY > uint32_t(INT32_MAX) ||
        fi.nBands == 0)
      throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 3);
    switch (fi.eCellSizeUnits) {
      case ECW_CELL_UNITS_METERS: Units.setUnits(gisUnitsTypeMeter); break;
      case ECW_CELL_UNITS_FEET: Units.setUnits(gisUnitsTypeFoot); break;
      case ECW_CELL_UNITS_FEET_US: Units.setUnits(gisUnitsTypeFootUS); break;
      default: Units.setUnits(gisUnitsTypeDegreeDecimal); break;
    }
    BitWidth = int32_t(fi.nSizeX);
    BitHeight = int32_t(fi.nSizeY);
    BitsPerPixel = 24;
    RowBytes = stride();
    BitmapHeader = gdi::DibInfo{};
    BitmapHeader.BitCount = 24;
    DisplayBits = 24;
    DisplayRowBytes = int32_t(gdi::DibInfo::Stride(BitWidth, 24));
    BandsCount = fi.nBands;
    BandsToRead = std::min<uint32_t>(fi.nBands, 3);
    RefreshNeeded = true;
    IsRemote = remote;
    IsAsync = Streamed;
    if (!remote) {
      static const struct {
        const char* ext;
        const char* world;
      } worlds[] = {{".ECW", ".eww"}, {".JPF", ".jfw"}, {".JPX", ".jxw"}, {".J2X", ".jxw"}, {".JPC", ".jcw"},
                    {".J2C", ".jcw"}, {".J2K", ".jkw"}, {".JP2", ".j2w"}};
      for (const auto& w : worlds)
        if (ext == w.ext) setWorldFile(w.world);
    }
    // Without a world file or a registration (no pixel size): the file's
    // own cell size and top-left corner.
    if (PixelSizeX == 0 || PixelSizeY == 0) {
      PixelSizeX = fi.fCellIncrementX;
      PixelSizeY = fi.fCellIncrementY > 0 ? -fi.fCellIncrementY : fi.fCellIncrementY;
      Extent = GisExtent(fi.fOriginX, fi.fOriginY + double(fi.nSizeY) * PixelSizeY,
                         fi.fOriginX + double(fi.nSizeX) * PixelSizeX, fi.fOriginY);
    }
    TGIS_LayerPixel::setUp();
    if (!remote) stampOpenTime();
    FileInfo = description + "\r\n" + std::to_string(BitWidth) + " x " + std::to_string(BitHeight) + "; 24 bit; " +
               std::to_string(BandsToRead) + " band(s)\r\n";
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception&) {
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 3);
  }
}

void TGIS_LayerECW::Alive() {
  TGIS_LayerPixel::Alive();
  if (!View && BitWidth > 0) reloadLibrary();
}

void TGIS_LayerECW::Dormant() {
  TGIS_LayerPixel::Dormant();
  if (View && ecw().lib) {
    waitWhile(Busy);
    if (Streamed) {
      NCSFileViewSetInfo* info = nullptr;
      ecw().viewInfo(View, &info);
    }
    ecw().close(View, 1);
  }
  View = nullptr;
  FileViewInfo = nullptr;
  Cancel = false;
  ViewSet = false;
  LineBuffer = {};
  LinesRead = LinesWanted = 0;
  ViewWidth = ViewRows = 0;
  RefreshNeeded = true;
}

int32_t TGIS_LayerECW::stride() const {
  const int32_t w = ViewWidth > 0 ? ViewWidth : BitWidth;
  return (w * 3 + 3) / 4 * 4;
}

double TGIS_LayerECW::setFileScale(double screenSize, double fileSize) {
  double s = fileSize == 0 ? 1.0 : screenSize / fileSize;
  if (!(s > 0)) s = 1.0;
  s = std::min(s, 1.0);
  if (s != Scale) RefreshNeeded = true;
  Scale = s;
  return Scale;
}

void TGIS_LayerECW::setFileView(const TRect& rect) { setFileViewCode(rect); }

int32_t TGIS_LayerECW::setFileViewCode(const TRect& rect) {
  if (!View) reloadLibrary();
  LastRefreshTime = Now();
  if (!(rect == ViewRect)) {
    Retries = 0;
    ViewRect = rect;
  }
  const int32_t scaledW = std::max<int32_t>(1, int32_t(std::lround(BitWidth * Scale)));
  const int32_t scaledH = std::max<int32_t>(1, int32_t(std::lround(BitHeight * Scale)));
  const int32_t left = std::clamp(rect.Left, 0, scaledW - 1);
  const int32_t top = std::clamp(rect.Top, 0, scaledH - 1);
  const int32_t right = std::clamp(rect.Right, left, scaledW - 1);
  const int32_t bottom = std::clamp(rect.Bottom, top, scaledH - 1);
  const bool full = Scale == 1.0;
  TopRow = top;
  // At full scale one more column on the left, for the drawing's rounding.
  LeftColumn = full && left > 0 ? left - 1 : left;
  ViewRows = bottom - top + 1;
  ViewWidth = right - LeftColumn + 1;

  // The rectangle in file pixels.
  int32_t topY = int32_t(std::trunc(top / Scale));
  int32_t bottomY = int32_t(std::trunc(bottom / Scale));
  if (bottomY >= BitHeight) {
    const int32_t over = bottomY - (BitHeight - 1);
    bottomY = BitHeight - 1;
    topY = std::max(0, topY - over);
  }
  const int32_t leftX = std::min(int32_t(std::trunc(LeftColumn / Scale)), BitWidth - 1);
  const int32_t rightX = std::clamp(int32_t(std::trunc(right / Scale)), leftX, BitWidth - 1);
  topY = std::min(topY, bottomY);

  // The buffer holds every row at its stride (never less than the rows
  // written into it), and only grows.
  const size_t need = size_t(stride()) * size_t(ViewRows);
  if (LineBuffer.size() < need) LineBuffer.resize(need);
  LinesWanted = ViewRows;
  LinesRead = 0;
  WritePosition = 0;
  Incomplete = true;
  RefreshNeeded = true;
  NCSFileViewSetInfo* info = nullptr;
  if (ecw().viewInfo(View, &info) == 0 && info) info->pClientData = this;
  const int code = ecw().setView(View, BandsToRead, BandList, uint32_t(leftX), uint32_t(topY), uint32_t(rightX),
                                 uint32_t(bottomY), uint32_t(ViewWidth), uint32_t(ViewRows));
  ViewSet = true;
  if (code != 0) {
    ViewSet = false;
    LinesWanted = 0;
    // A local view the library refuses (a damaged file) will not come by
    // asking again: the read error, with the library's code.
    if (!Streamed) {
      Incomplete = false;
      RefreshNeeded = false;
      throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, code);
    }
    return code;
  }
  if (Streamed) return code;
  return refresh();
}

int TGIS_LayerECW::refreshCallback(NCSFileView* view) {
  NCSFileViewSetInfo* info = nullptr;
  if (!ecw().viewInfo || ecw().viewInfo(view, &info) != 0 || !info || !info->pClientData) return NCSECW_READ_OK;
  return static_cast<TGIS_LayerECW*>(info->pClientData)->refresh();
}

int32_t TGIS_LayerECW::refresh() {
  LinesRead = 0;
  Incomplete = true;
  LastRefreshTime = Now();
  WritePosition = 0;
  const size_t step = size_t(stride());
  for (int32_t i = 0; i < LinesWanted; ++i) {
    waitWhile(Busy);
    Busy.store(true, std::memory_order_release);
    if (WritePosition + step > LineBuffer.size() ||
        ecw().readLine(View, LineBuffer.data() + WritePosition) != NCSECW_READ_OK) {
      Busy.store(false, std::memory_order_release);
      break;
    }
    WritePosition += step;
    ++LinesRead;
    Busy.store(false, std::memory_order_release);
  }
  NCSFileViewSetInfo* info = nullptr;
  ecw().viewInfo(View, &info);
  if (info && !Streamed) info->nBlocksInView = info->nBlocksAvailable = 1;
  if (info && info->nBlocksAvailable == 0) {
    RefreshNeeded = true;
    LinesRead = 0;
  } else {
    RefreshNeeded = false;
  }
  Incomplete = !info || info->nBlocksAvailable != info->nBlocksInView;
  if (!Incomplete) ViewSet = false;
  WritePosition = 0;
  if (Cancel) {
    ViewSet = false;
    return NCSECW_READ_CANCELLED;
  }
  return NCSECW_READ_OK;
}

void TGIS_LayerECW::getAsyncState(bool& interrupted, bool& complete, bool& pending) {
  complete = !Incomplete;
  pending = RefreshNeeded;
  if (Streamed && Now() - LastRefreshTime > RefreshTimeout) {
    if (Retries > MaxRetries) {
      complete = true;
      interrupted = true;
      pending = false;
    } else {
      setFileViewCode(ViewRect);
      LastRefreshTime = Now();
      ++Retries;
    }
  }
  Cancel = interrupted;
}

int32_t TGIS_LayerECW::getLine(uint8_t* buffer, int32_t line, int32_t start, int32_t bytes) {
  if (bytes <= 0 || line < 0 || start < 0) return 0;
  const int32_t scaledH = std::max<int32_t>(1, int32_t(std::lround(BitHeight * Scale)));
  line = std::min(line, scaledH - 1);
  // Rows asked for outside the view (a single pixel, a dump): a view of
  // the rows from there at the current scale.
  const int32_t col = start / 3;
  if (!View || LinesWanted == 0 || line < TopRow || line >= TopRow + LinesRead || col < LeftColumn ||
      col + (bytes + 2) / 3 > LeftColumn + ViewWidth) {
    const int32_t scaledW = std::max<int32_t>(1, int32_t(std::lround(BitWidth * Scale)));
    setFileViewCode(TRect{0, line, scaledW - 1, std::min(line + DefaultViewRows - 1, scaledH - 1)});
  }
  std::memset(buffer, 0, size_t(bytes));
  if (line < TopRow || line >= TopRow + LinesRead) return bytes;
  const size_t rowStart = size_t(line - TopRow) * size_t(stride());
  const size_t offset = size_t(std::max(0, col - LeftColumn)) * 3;
  const size_t rowBytes = size_t(ViewWidth) * 3;
  if (offset >= rowBytes || rowStart + rowBytes > LineBuffer.size()) return bytes;
  const size_t n = std::min(size_t(bytes), rowBytes - offset);
  waitWhile(Busy);
  std::memcpy(buffer, LineBuffer.data() + rowStart + offset, n);
  return bytes;
}

void GisRegisterLayerECW() {
  TGIS_LayerFormat f;
  f.name = "JP2";
  f.description = "JPEG 2000";
  // ECW files come here too; the dialogs list them under their own entry.
  f.extensions = {"JP2", "J2K", "JPF", "JPX", "JPC", "J2C", "J2X", "ECW"};
  f.mask = "*.JP2;*.J2K;*.JPF;*.JPX;*.JPC";
  f.commonMask = "*.JP2";
  f.identify = [](cc::ByteView head) {
    return isJpeg2000(head.data(), head.size()) ? cc::FormatMatch::Yes : cc::FormatMatch::Maybe;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerECW>();
  };
  GisLayerFormats().Register(std::move(f));

  // The dialogs' entry of ECW files, which the entry above opens.
  TGIS_LayerFormat e;
  e.name = "ECW";
  e.description = "Enhanced Compressed Wavelet";
  e.extensions = {"ECW"};
  e.capabilities = cc::kFormatReads | cc::kFormatRaster;
  e.kind = gisFileTypePixel;
  GisLayerFormats().Register(std::move(e));
}
