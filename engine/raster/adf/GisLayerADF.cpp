/*
 * Opens an Arc/Info binary grid coverage and serves its cells one image row at a time. setUp reads
 * the small header, bounds and statistics files whole, checks their fields against one another and
 * against the size of the tile index, then keeps the index and tile data files open. Each request
 * for a row goes through lineToBuffer, which decodes every tile in that row of tiles into a block
 * TileHeight rows tall and remembers which tile row it holds. Integer tiles pass through
 * decodeIntTile's several codings; float tiles are raw big-endian values.
 */
#include "engine/raster/adf/GisLayerADF.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "engine/raster/GisTIFFDecoder.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

// Both the index file and the data file begin with a 100-byte header before their first entry.
constexpr size_t FileHeaderBytes = 100;
// The header, bounds and statistics files are refused above 64 KB, since they are read whole into
// memory.
constexpr uint64_t SmallFileBytes = 64 * 1024;

int32_t be32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
double beDouble(const uint8_t* p) {
  uint8_t b[8];
  // Reverses the bytes so memcpy yields the host's double, which assumes a little-endian host.
  for (int i = 0; i < 8; ++i) b[i] = p[7 - i];
  double d;
  std::memcpy(&d, b, 8);
  return d;
}

}  // namespace

TGIS_LayerADF::TGIS_LayerADF() = default;
TGIS_LayerADF::~TGIS_LayerADF() { Dormant(); }

void TGIS_LayerADF::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  // Whatever path setUp leaves by, including an exception, this guard drops FilesInfo.
  struct Release {
    TGIS_LayerADF* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  const std::string mainName = cc::files::NameOf(FilesInfo->Path());
  cc::files::InputFile main = GisTakeMainFile(*FilesInfo);
  // A file of the coverage by name: the main file when it is that one.
  auto open = [&](const char* name, bool required) -> cc::files::InputFile {
    // The file the user opened is moved out and reused for the first name that matches it; a later
    // request for the same name finds it closed and opens it again.
    if (cc::SameName(mainName, name) && main.IsOpen()) return std::move(main);
    const std::optional<std::string> p = FilesInfo->InFolder(name);
    if (!p) {
      if (required) GisRaiseBadFormat(Path);
      return {};
    }
    return GisOpenThrough(*FilesInfo, *p, cc::limits::MaxLayerFileBytes);
  };
  auto whole = [&](cc::files::InputFile f, size_t need) {
    std::vector<uint8_t> b;
    if (!f.IsOpen()) return b;
    if (f.Size() > SmallFileBytes) GisRaiseBadFormat(Path);
    if (!f.ReadAll(b)) raiseRead();
    if (b.size() < need) GisRaiseBadFormat(Path);
    return b;
  };
  // 308 bytes is the least that holds the last header field read, the four bytes at offset 304.
  const std::vector<uint8_t> hdr = whole(open("hdr.adf", true), 308);
  // Four doubles: xmin, ymin, xmax, ymax.
  const std::vector<uint8_t> bnd = whole(open("dblbnd.adf", true), 32);
  // Optional; when absent the vector is empty and the range below is left unset.
  const std::vector<uint8_t> sta = whole(open("sta.adf", false), 16);
  data_ = open("w001001.adf", true);
  index_ = open("w001001x.adf", true);

  CellType = be32(hdr.data() + 16);
  const double cellX = beDouble(hdr.data() + 256), cellY = beDouble(hdr.data() + 264);
  TilesPerRow = be32(hdr.data() + 288);
  TilesPerColumn = be32(hdr.data() + 292);
  TileWidth = be32(hdr.data() + 296);
  TileHeight = be32(hdr.data() + 304);
  const double xmin = beDouble(bnd.data()), ymin = beDouble(bnd.data() + 8);
  const double xmax = beDouble(bnd.data() + 16), ymax = beDouble(bnd.data() + 24);
  // The negated comparisons also reject NaN cell sizes and bounds, which would pass a plain <=
  // test.
  if ((CellType != 1 && CellType != 2) || !(cellX > 0) || !(cellY > 0) || TilesPerRow < 1 ||
      TilesPerColumn < 1 || TileWidth < 1 || TileHeight < 1 ||
      int64_t(TileWidth) * TileHeight > GisADFMaxTileCells || !(xmax > xmin) || !(ymax > ymin))
    GisRaiseBadFormat(Path);
  // Width and height are rounded to whole cells, so the extent set below is snapped: bounds 0 to
  // 1000 with 30-unit cells give 33 columns and a right edge at 990.
  const double w = std::round((xmax - xmin) / cellX), h = std::round((ymax - ymin) / cellY);
  if (!(w >= 1 && h >= 1 && w <= double(GisGridMaxSide) && h <= double(GisGridMaxSide)))
    GisRaiseBadFormat(Path);
  // The tiles must cover the grid, and every tile the grid uses needs its
  // index entry (a tile may be empty, so the data file bounds nothing
  // more).
  if (w > double(TilesPerRow) * TileWidth || h > double(TilesPerColumn) * TileHeight)
    GisRaiseBadFormat(Path);
  // The index must hold every tile up to the last one the grid uses, meaning all full rows of
  // tiles plus the used part of the last: h 300, TileHeight 256, TilesPerRow 4, w 500, TileWidth
  // 256 need 100 + 8 x 6 = 148 bytes.
  const int64_t tilesUsed = int64_t(std::ceil(h / TileHeight)) * TilesPerRow;
  if (double(index_.Size()) < FileHeaderBytes + 8.0 * double(tilesUsed - TilesPerRow + std::ceil(w / TileWidth)))
    GisRaiseBadFormat(Path);
  BitWidth = int32_t(w);
  BitHeight = int32_t(h);
  setExtent(GisExtent(xmin, ymin, xmin + w * cellX, ymin + h * cellY));
  heldTileRow_ = -1;
  // MinZ above MaxZ is kept whenever sta.adf is missing, or its range is inverted or NaN.
  MinZ = 1, MaxZ = 0;
  if (!sta.empty()) {
    MinZ = float(beDouble(sta.data()));
    MaxZ = float(beDouble(sta.data() + 8));
    if (!(MinZ <= MaxZ)) MinZ = 1, MaxZ = 0;
  }
  finishGrid(CellType == 1 ? GisADFIntNoData : GisADFFloatNoData, "Arc/Info Binary Grid (ADF)");
  FileInfo += CellType == 1 ? "; integers" : "; floats";
}

bool TGIS_LayerADF::decodeIntTile(const uint8_t* rec, size_t size, float* cells) const {
  // Every cell starts out void, so a record that ends early, or a void run, leaves NoDataValue
  // behind.
  const size_t n = size_t(TileWidth) * size_t(TileHeight);
  std::fill(cells, cells + n, NoDataValue);
  if (size < 2) return false;
  const uint8_t type = rec[0];
  const size_t minSize = rec[1];
  // A declared base longer than the record, or longer than eight bytes, makes the record unusable.
  if (2 + minSize > size || minSize > 8) return false;
  // The tile's base value: a signed big-endian number of minSize bytes
  // (of eight, the first four).
  int64_t minimum = 0;
  const size_t mb = std::min<size_t>(minSize, 4);
  for (size_t i = 0; i < mb; ++i) minimum = minimum << 8 | rec[2 + i];
  // Sign-extends from the bytes actually read: two bytes 0xFF 0xFE give 65534, minus 65536, which
  // is -2.
  if (mb > 0 && (rec[2] & 0x80)) minimum -= int64_t(1) << (8 * mb);
  const uint8_t* p = rec + 2 + minSize;
  const size_t left = size - 2 - minSize;
  const float base = float(minimum);
  auto put = [&](size_t i, int64_t v) { cells[i] = float(v + minimum); };
  auto raw = [&](size_t bytesPerCell) { return left >= (n * bytesPerCell); };
  switch (type) {
    case 0x00:
      std::fill(cells, cells + n, base);
      return true;
    case 0x01:
      if (left < (n + 7) / 8) return false;
      // One bit per cell, most significant bit first within each byte.
      for (size_t i = 0; i < n; ++i) put(i, (p[i >> 3] >> (7 - (i & 7))) & 1);
      return true;
    case 0x04:
      if (left < (n + 1) / 2) return false;
      // Four bits per cell; the even cell takes the high nibble.
      for (size_t i = 0; i < n; ++i) put(i, (i & 1) ? (p[i >> 1] & 0x0F) : (p[i >> 1] >> 4));
      return true;
    case 0x08:
      if (!raw(1)) return false;
      for (size_t i = 0; i < n; ++i) put(i, p[i]);
      return true;
    case 0x10:
      if (!raw(2)) return false;
      for (size_t i = 0; i < n; ++i) put(i, be16(p + 2 * i));
      return true;
    case 0x20:
      if (!raw(4)) return false;
      for (size_t i = 0; i < n; ++i) put(i, be32(p + 4 * i));
      return true;
    case 0xCF:
    case 0xD7:
    case 0xDF: {
      // Marker m: 0x80 and above, 256 - m void cells; below, m cells: 16- or
      // 8-bit literals, or the minimum.
      const size_t lit = type == 0xCF ? 2 : type == 0xD7 ? 1 : 0;
      size_t i = 0, at = 0;
      while (i < n && at < left) {
        const uint8_t m = p[at++];
        if (m >= 0x80) {
          i += std::min<size_t>(256 - m, n - i);
          continue;
        }
        for (size_t k = 0; k < m && i < n; ++k, ++i) {
          if (lit == 0) {
            cells[i] = base;
            continue;
          }
          // A literal run that would read past the record fails the whole tile, while running out
          // of markers early just leaves the remaining cells void.
          if (at + lit > left) return false;
          put(i, lit == 2 ? be16(p + at) : p[at]);
          at += lit;
        }
      }
      return true;
    }
    case 0xE0:
    case 0xF0:
    case 0xF8:
    case 0xFC: {
      // Pairs: a count, then the value (32-bit or 16-bit signed, 8-bit
      // unsigned).
      const size_t vb = type == 0xE0 ? 4 : type == 0xF0 ? 2 : 1;
      size_t i = 0, at = 0;
      // Stops as soon as fewer bytes than one full count-and-value pair remain; any cells not yet
      // reached stay void.
      while (i < n && at + 1 + vb <= left) {
        const size_t count = p[at];
        const uint8_t* v = p + at + 1;
        const int64_t value = vb == 4 ? be32(v) : vb == 2 ? int16_t(be16(v)) : v[0];
        at += 1 + vb;
        for (size_t k = 0; k < count && i < n; ++k, ++i) put(i, value);
      }
      return true;
    }
    case 0xFF: {
      // A bilevel CCITT run-length image of the tile: set bits are the
      // minimum + 1.
      const int32_t rowBytes = (TileWidth + 7) / 8;
      // The CCITT decoder writes packed 1-bit rows, each padded to whole bytes.
      std::vector<uint8_t> bitsOut(size_t(rowBytes) * size_t(TileHeight), 0);
      bool corrupt = false;
      GisTIFFDecodeCCITT(p, left, false, false, TileWidth, TileHeight, rowBytes, bitsOut.data(), corrupt);
      for (int32_t r = 0; r < TileHeight; ++r)
        for (int32_t c = 0; c < TileWidth; ++c)
          put(size_t(r) * size_t(TileWidth) + size_t(c),
              (bitsOut[size_t(r) * size_t(rowBytes) + size_t(c >> 3)] >> (7 - (c & 7))) & 1);
      // Cells are filled from whatever was decoded even when the decoder flags damage; the false
      // result then makes the caller raise.
      return !corrupt;
    }
    default:
      // An unknown coding: a constant tile.
      std::fill(cells, cells + n, base);
      return true;
  }
}

void TGIS_LayerADF::lineToBuffer(int32_t row) {
  const int32_t tileRow = row / TileHeight;
  if (tileRow == heldTileRow_) return;
  // Cleared first, so an exception partway through never leaves a half-built block marked as held.
  heldTileRow_ = -1;
  const size_t tw = size_t(TileWidth), th = size_t(TileHeight);
  block_.assign(th * size_t(BitWidth), NoDataValue);
  tile_.resize(tw * th);
  // Tiles covering the grid's width, which can be fewer than TilesPerRow.
  const int32_t tiles = (BitWidth + TileWidth - 1) / TileWidth;
  for (int32_t k = 0; k < tiles; ++k) {
    const int64_t t = int64_t(tileRow) * TilesPerRow + k;
    uint8_t entry[8];
    const uint64_t at = FileHeaderBytes + 8 * uint64_t(t);
    // Past the index's end or empty: a tile without data.
    if (at + 8 > index_.Size()) continue;
    readExactly(index_, at, entry, 8);
    // Both index fields count 16-bit words, and the record itself begins 2 bytes after its offset.
    const int64_t offset = int64_t(be32(entry)) * 2, size = int64_t(be32(entry + 4)) * 2;
    if (size <= 0) continue;
    if (offset < 0 || uint64_t(offset) + 2 + uint64_t(size) > data_.Size()) raiseRead();
    raw_.resize(size_t(size));
    readExactly(data_, uint64_t(offset) + 2, raw_.data(), raw_.size());
    if (CellType == 2) {
      std::fill(tile_.begin(), tile_.end(), NoDataValue);
      // A float record shorter than the tile leaves its trailing cells void.
      const size_t cells = std::min(tile_.size(), raw_.size() / 4);
      for (size_t i = 0; i < cells; ++i) tile_[i] = floatAt(raw_.data() + 4 * i, true);
    } else if (!decodeIntTile(raw_.data(), raw_.size(), tile_.data())) {
      raiseRead();
    }
    const size_t c0 = size_t(k) * tw;
    // The last tile is clipped to the grid: BitWidth 500 and TileWidth 256 leave 244 columns of
    // tile 1.
    const size_t cols = std::min(tw, size_t(BitWidth) - c0);
    for (size_t r = 0; r < th; ++r)
      std::copy_n(tile_.begin() + int64_t(r * tw), cols, block_.begin() + int64_t(r * size_t(BitWidth) + c0));
  }
  heldTileRow_ = tileRow;
}

void TGIS_LayerADF::readRow(int32_t row, float* out) {
  lineToBuffer(row);
  // The block holds TileHeight rows, so the row's place inside its tile row selects the slice.
  std::copy_n(block_.begin() + int64_t(row % TileHeight) * BitWidth, BitWidth, out);
}

void GisRegisterLayerADF() {
  TGIS_LayerFormat f;
  f.name = "ADF";
  f.description = "Arcinfo Binary Grid";
  f.extensions = {"ADF"};
  // The coverage's header names itself; its other files are opened by
  // their extension.
  f.identify = [](cc::ByteView head) {
    // Files that do not begin with the coverage's header text still get Maybe, so any .adf of the
    // folder, not only hdr.adf, can open the coverage.
    return head.size() >= 8 && std::memcmp(head.data(), "GRID1.2", 7) == 0 ? cc::FormatMatch::Yes
                                                                           : cc::FormatMatch::Maybe;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypeGrid;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerADF>();
  };
  GisLayerFormats().Register(std::move(f));
}
