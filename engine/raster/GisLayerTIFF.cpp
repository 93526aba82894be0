// The TIFF layer: header and directories, pages and pyramids, placement by
// world file or GeoTIFF tags, rows through the decoders, elevation grids.
#include "engine/raster/GisLayerTIFF.h"
#include "engine/viewer/GisRegistredLayers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "platform/Limits.h"
#include "platform/Processors.h"

namespace {

constexpr char UnsupportedText[] = "0997 Unsupported TIFF format";
// Pixels of a page side at most; rows are allocated from it.
constexpr int64_t MaxPageSide = int64_t(1) << 24;
// Rows looked at for the Z range and for the 16-bit colour divider.
constexpr int32_t MinMaxRows = 900;
// Directories of at most this many entries are searched entry by entry.
constexpr size_t LinearTagLookup = 32;
constexpr int32_t DividerRows = 200;
// Decoded bytes a page may claim for each byte of the file (LZW expands
// at most about 3,600 times).
constexpr int64_t MaxBytesPerStoredByte = 8192;
// Tile columns of a page at most: each has its decoder while rows are read.
constexpr int64_t MaxTileColumns = 65536;
// Largest tag value array read (strip tables of huge files included).
constexpr size_t MaxTagValues = size_t(1) << 24;
// The Software text shown at most.
constexpr size_t MaxSoftwareBytes = 50;
// No-data value of grids unless configured.
constexpr float DefaultGridNoData = -32767.0f;

// NewSubfileType: the directory is a transparency mask.
constexpr uint32_t SubfileMask = 4;

enum : uint16_t {
  TagNewSubfileType = 254,
  TagImageWidth = 256,
  TagImageLength = 257,
  TagBitsPerSample = 258,
  TagCompression = 259,
  TagPhotometric = 262,
  TagFillOrder = 266,
  TagStripOffsets = 273,
  TagSamplesPerPixel = 277,
  TagRowsPerStrip = 278,
  TagStripByteCounts = 279,
  TagPlanarConfig = 284,
  TagT6Options = 293,
  TagSoftware = 305,
  TagPredictor = 317,
  TagColorMap = 320,
  TagTileWidth = 322,
  TagTileLength = 323,
  TagTileOffsets = 324,
  TagTileByteCounts = 325,
  TagExtraSamples = 338,
  TagSampleFormat = 339,
  TagJPEGTables = 347,
  TagModelPixelScale = 33550,
  TagModelTiepoint = 33922,
  TagModelTransformation = 34264,
  TagGeoKeyDirectory = 34735,
  TagGdalNoData = 42113,
};

// GeoKey GTRasterTypeGeoKey and its value for point samples.
constexpr uint64_t KeyRasterType = 1025;
constexpr uint64_t RasterPixelIsPoint = 2;
// Bytes of the no-data text read at most.
constexpr size_t MaxNoDataText = 64;

size_t typeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

}  // namespace

TGIS_LayerTIFF::TGIS_LayerTIFF() {
  WordDivider = 1;
  ctorNoData_ = NoDataValue;
  SubType.insert(gisLayerSubTypePersistent);
}

TGIS_LayerTIFF::~TGIS_LayerTIFF() { Dormant(); }

void TGIS_LayerTIFF::unsupported(const std::string& reason) const {
  throw EGIS_Exception(UnsupportedText, Path, 0, reason.empty() ? std::string() : ": " + reason);
}

namespace {

// The names of the compressions a page may name, for the message that
// refuses one.
std::string CompressionName(uint64_t code) {
  static const struct {
    uint64_t code;
    const char* name;
  } names[] = {
      {3, "CCITT Group 3"},        {8, "Deflate"},          {9, "JBIG"},
      {32766, "NeXT"},             {32809, "ThunderScan"},  {32946, "Deflate"},
      {34661, "JBIG"},             {34676, "SGILog"},       {34677, "SGILog24"},
      {34712, "JPEG 2000"},        {34887, "LERC"},         {34925, "LZMA"},
      {50000, "ZSTD"},             {50001, "WebP"},         {52546, "JPEG XL"},
  };
  for (const auto& n : names)
    if (n.code == code) return "compression " + std::to_string(code) + " (" + n.name + ")";
  return "compression " + std::to_string(code);
}

}  // namespace

uint16_t TGIS_LayerTIFF::swap16(uint16_t v) const {
  return BigEndian ? uint16_t((v >> 8) | (v << 8)) : v;
}

uint32_t TGIS_LayerTIFF::swap32(uint32_t v) const {
  return BigEndian ? __builtin_bswap32(v) : v;
}

TStream& TGIS_LayerTIFF::stream() const {
  if (!FileStream) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
  return *FileStream;
}

void TGIS_LayerTIFF::readFully(uint64_t offset, void* buffer, size_t bytes) const {
  TStream& s = stream();
  if (bytes == 0) return;
  if (offset > uint64_t(INT64_MAX) || s.Seek(int64_t(offset), soBeginning) != int64_t(offset) ||
      s.Read(buffer, int64_t(bytes)) != int64_t(bytes))
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
}

// ------------------------------------------------------------ directories

int32_t TGIS_LayerTIFF::getPagesCount() {
  PageOffsets.clear();
  std::set<uint32_t> seen;
  const int64_t size = stream().getSize();
  uint32_t off = FirstIFD;
  // The chain ends at 0, past the end of the file, at a directory already
  // visited (a cycle) or at the page limit.
  while (off != 0 && int64_t(off) + 2 <= size && int32_t(PageOffsets.size()) < GisTIFFMaxPages &&
         seen.insert(off).second) {
    uint16_t count = 0;
    readFully(off, &count, 2);
    count = swap16(count);
    const uint64_t nextAt = uint64_t(off) + 2 + 12 * uint64_t(count);
    // Transparency masks (NewSubfileType bit 4) are not pages of their own.
    if (!isMaskDirectory(off, count, size)) PageOffsets.push_back(off);
    if (int64_t(nextAt) + 4 > size) break;
    uint32_t next = 0;
    readFully(nextAt, &next, 4);
    off = swap32(next);
  }
  return int32_t(PageOffsets.size());
}

bool TGIS_LayerTIFF::isMaskDirectory(uint32_t off, uint16_t count, int64_t size) const {
  if (count == 0 || count > GisTIFFMaxTags || int64_t(off) + 2 + 12 * int64_t(count) > size)
    return false;
  std::vector<uint8_t> raw(size_t(count) * 12);
  readFully(uint64_t(off) + 2, raw.data(), raw.size());
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &raw[i * 12];
    uint16_t tag, type;
    std::memcpy(&tag, e, 2);
    std::memcpy(&type, e + 2, 2);
    if (swap16(tag) != TagNewSubfileType) continue;
    uint32_t v;
    if (swap16(type) == 3) {
      uint16_t h;
      std::memcpy(&h, e + 8, 2);
      v = swap16(h);
    } else {
      std::memcpy(&v, e + 8, 4);
      v = swap32(v);
    }
    return (v & SubfileMask) != 0;
  }
  return false;
}

bool TGIS_LayerTIFF::loadIFD(uint32_t offset) {
  Alive();
  Tags.clear();
  rawValues_.clear();
  tagOrder_.clear();
  uint16_t count = 0;
  readFully(offset, &count, 2);
  count = swap16(count);
  TagCount = count;
  if (count == 0 || count > GisTIFFMaxTags) return false;
  std::vector<uint8_t> raw(size_t(count) * 12);
  const int64_t size = stream().getSize();
  if (int64_t(offset) + 2 + int64_t(raw.size()) > size) return false;
  readFully(uint64_t(offset) + 2, raw.data(), raw.size());
  Tags.resize(count);
  rawValues_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &raw[i * 12];
    TGIS_FileTIFF_Tag t;
    std::memcpy(&t.Tag, e, 2);
    std::memcpy(&t.Type, e + 2, 2);
    std::memcpy(&t.Count, e + 4, 4);
    std::memcpy(&t.Value, e + 8, 4);
    t.Tag = swap16(t.Tag);
    t.Type = swap16(t.Type);
    t.Count = swap32(t.Count);
    std::memcpy(rawValues_[i].data(), e + 8, 4);
    if (t.Type == 3 && t.Count < 3 && BigEndian) {
      const uint16_t lo = swap16(uint16_t(t.Value & 0xFFFF));
      const uint16_t hi = swap16(uint16_t(t.Value >> 16));
      t.Value = uint32_t(lo) | uint32_t(hi) << 16;
    } else if (t.Type == 3 && t.Count < 3) {
      // Already right: the low half is the first value.
    } else {
      t.Value = swap32(t.Value);
    }
    Tags[i] = t;
  }
  // A page asks for some fifty tags: past a few dozen entries (damaged
  // directories run to thousands) they are found by halving.
  if (count > LinearTagLookup) {
    // By tag, entries of one tag in the file's order: two stable counting
    // passes over the tag's bytes, low then high (no comparisons; a
    // damaged page is loaded again for each page switch).
    std::vector<std::pair<uint16_t, int32_t>> low(count);
    tagOrder_.resize(count);
    std::array<uint32_t, 257> at{};
    for (size_t i = 0; i < count; ++i) ++at[size_t(Tags[i].Tag & 0xFF) + 1];
    for (size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    for (size_t i = 0; i < count; ++i) low[at[Tags[i].Tag & 0xFF]++] = {Tags[i].Tag, int32_t(i)};
    at.fill(0);
    for (const auto& e : low) ++at[size_t(e.first >> 8) + 1];
    for (size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    for (const auto& e : low) tagOrder_[at[e.first >> 8]++] = e;
  }
  // Tiled pages: where the tile offsets are (the tables are read by
  // choosePage).
  const int32_t ti = getTagTiff(TagTileOffsets);
  TileOffsetsPosition = ti >= 0 ? Tags[size_t(ti)].Value : 0;
  return true;
}

int32_t TGIS_LayerTIFF::getTagTiff(uint16_t tag) const {
  if (!tagOrder_.empty() && tagOrder_.size() == Tags.size()) {
    // The first entry of the tag, as the walk below finds it.
    const auto it = std::lower_bound(tagOrder_.begin(), tagOrder_.end(), std::pair<uint16_t, int32_t>{tag, -1});
    return it != tagOrder_.end() && it->first == tag ? it->second : -1;
  }
  for (size_t i = 0; i < Tags.size(); ++i)
    if (Tags[i].Tag == tag) return int32_t(i);
  return -1;
}

std::vector<uint8_t> TGIS_LayerTIFF::tagBytes(int32_t index, size_t limit) const {
  std::vector<uint8_t> out;
  if (index < 0) return out;
  const TGIS_FileTIFF_Tag& t = Tags[size_t(index)];
  const size_t es = typeSize(t.Type);
  if (es == 0) return out;
  const uint64_t want = uint64_t(std::min<uint64_t>(t.Count, limit)) * es;
  if (want == 0) return out;
  if (uint64_t(t.Count) * es <= 4) {
    out.assign(rawValues_[size_t(index)].begin(), rawValues_[size_t(index)].begin() + want);
    return out;
  }
  const int64_t size = stream().getSize();
  const uint64_t at = swap32(*reinterpret_cast<const uint32_t*>(rawValues_[size_t(index)].data()));
  if (at >= uint64_t(size)) return out;
  const uint64_t n = std::min<uint64_t>(want, uint64_t(size) - at);
  out.resize(size_t(n));
  readFully(at, out.data(), out.size());
  out.resize(out.size() / es * es);
  return out;
}

std::vector<uint64_t> TGIS_LayerTIFF::tagValues(int32_t index, size_t limit) const {
  if (index < 0) return {};
  const uint16_t type = Tags[size_t(index)].Type;
  if (type != 1 && type != 3 && type != 4 && type != 7) return {};
  return unsignedValues(type, tagBytes(index, limit));
}

std::vector<uint64_t> TGIS_LayerTIFF::valuesAt(uint16_t type, uint64_t offset,
                                               size_t count) const {
  if (type != 1 && type != 3 && type != 4 && type != 7) return {};
  const size_t es = typeSize(type);
  const int64_t size = stream().getSize();
  if (count == 0 || offset >= uint64_t(size)) return {};
  std::vector<uint8_t> b(size_t(std::min<uint64_t>(uint64_t(count) * es, uint64_t(size) - offset)));
  readFully(offset, b.data(), b.size());
  b.resize(b.size() / es * es);
  return unsignedValues(type, b);
}

std::vector<uint64_t> TGIS_LayerTIFF::unsignedValues(uint16_t type,
                                                     const std::vector<uint8_t>& b) const {
  std::vector<uint64_t> out;
  const size_t es = typeSize(type);
  out.reserve(b.size() / es);
  for (size_t i = 0; i + es <= b.size(); i += es) {
    if (es == 1) {
      out.push_back(b[i]);
    } else if (es == 2) {
      uint16_t v;
      std::memcpy(&v, &b[i], 2);
      out.push_back(swap16(v));
    } else {
      uint32_t v;
      std::memcpy(&v, &b[i], 4);
      out.push_back(swap32(v));
    }
  }
  return out;
}

// The first value of an entry, read where it lies (tagValues(index, 1)
// without the vectors: a page asks for a dozen of these).
uint64_t TGIS_LayerTIFF::tagValue(uint16_t tag, uint64_t fallback) const {
  const int32_t index = getTagTiff(tag);
  if (index < 0) return fallback;
  const TGIS_FileTIFF_Tag& t = Tags[size_t(index)];
  if (t.Type != 1 && t.Type != 3 && t.Type != 4 && t.Type != 7) return fallback;
  const size_t es = typeSize(t.Type);
  if (t.Count == 0) return fallback;
  uint8_t b[4] = {};
  if (uint64_t(t.Count) * es <= 4) {
    std::memcpy(b, rawValues_[size_t(index)].data(), es);
  } else {
    const int64_t size = stream().getSize();
    uint32_t raw;
    std::memcpy(&raw, rawValues_[size_t(index)].data(), 4);
    const uint64_t at = swap32(raw);
    if (at >= uint64_t(size) || uint64_t(size) - at < es) return fallback;
    readFully(at, b, es);
  }
  if (es == 1) return b[0];
  if (es == 2) {
    uint16_t v;
    std::memcpy(&v, b, 2);
    return swap16(v);
  }
  uint32_t v;
  std::memcpy(&v, b, 4);
  return swap32(v);
}

std::vector<double> TGIS_LayerTIFF::tagDoubles(int32_t index, size_t limit) const {
  std::vector<double> out;
  if (index < 0 || Tags[size_t(index)].Type != 12) return out;
  const std::vector<uint8_t> b = tagBytes(index, limit);
  out.reserve(b.size() / 8);
  for (size_t i = 0; i + 8 <= b.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, &b[i], 8);
    if (BigEndian) v = __builtin_bswap64(v);
    out.push_back(std::bit_cast<double>(v));
  }
  return out;
}

// Byte counts for a page without StripByteCounts (or TileByteCounts), as
// libtiff estimates them: an uncompressed strip holds its rows (cut at the
// end of the file); a compressed one runs to the next strip or the end.
std::vector<uint64_t> TGIS_LayerTIFF::estimateByteCounts(const std::vector<uint64_t>& offs,
                                                         int32_t planes) const {
  const uint64_t size = uint64_t(stream().getSize());
  const int32_t spp = planes > 1 ? 1 : SamplesPerPixel;
  const uint64_t rowBytes = (uint64_t(TileWidth) * uint64_t(spp) * uint64_t(BitsPerSample) + 7) / 8;
  std::vector<uint64_t> sorted(offs);
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint64_t> out(offs.size(), 0);
  for (size_t i = 0; i < offs.size(); ++i) {
    const uint64_t at = offs[i];
    if (at >= size) continue;
    uint64_t end = size;
    if (IsCompressed) {
      const auto nx = std::upper_bound(sorted.begin(), sorted.end(), at);
      if (nx != sorted.end()) end = std::min(end, *nx);
      out[i] = end - at;
    } else {
      const int64_t strip = int64_t(i) % (int64_t(TilesAcross) * TilesDown);
      int64_t rows = RowsPerStrip;
      if (!IsTiled) rows = std::min<int64_t>(rows, int64_t(PageHeight) - strip * RowsPerStrip);
      out[i] = std::min<uint64_t>(uint64_t(std::max<int64_t>(rows, 0)) * rowBytes, end - at);
    }
  }
  return out;
}

// The value of GTRasterTypeGeoKey, or 0 when the file has none.
uint64_t TGIS_LayerTIFF::rasterTypeKey() const {
  const auto keys = tagValues(getTagTiff(TagGeoKeyDirectory), 4 * 1024);
  if (keys.size() < 4) return 0;
  const size_t n = std::min<size_t>(keys[3], keys.size() / 4 - 1);
  for (size_t i = 1; i <= n; ++i)
    if (keys[4 * i] == KeyRasterType && keys[4 * i + 1] == 0) return keys[4 * i + 3];
  return 0;
}

// The no-data value the file states (the GDAL_NODATA text), when it is a
// number a sample can hold; "nan" needs none (such cells are void anyway).
bool TGIS_LayerTIFF::statedNoData(float& value) const {
  const auto b = tagBytes(getTagTiff(TagGdalNoData), MaxNoDataText);
  if (b.empty()) return false;
  std::string text(b.begin(), b.end());
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
  double v = 0;
  if (!DotTryStrToFloat(text, v) || !std::isfinite(v)) return false;
  if (std::fabs(v) > double(std::numeric_limits<float>::max())) return false;
  value = float(v);
  return true;
}

// ------------------------------------------------------------ opening

void TGIS_LayerTIFF::setUp() {
  // The picture and the files beside it through the open-info record: the
  // file the factory opened is taken over, never opened again.
  const FilesInfoScope files(*this, cc::limits::MaxLayerFileBytes);
  FileStream = std::make_unique<TGIS_BufferedFileStream>(FilesInfo->Path(), GisTakeMainFile(*FilesInfo));
  uint8_t head[8] = {};
  // Bytes that do not start as a TIFF are another file: the bad-format
  // error with its name. A TIFF of a kind not read is unsupported.
  if (FileStream->Read(head, 8) != 8) GisRaiseBadFormat(Path);
  ByteOrder = uint16_t(head[0] | head[1] << 8);
  HeaderValid = false;
  if (head[0] == 'I' && head[1] == 'I') BigEndian = false;
  else if (head[0] == 'M' && head[1] == 'M') BigEndian = true;
  else GisRaiseBadFormat(Path);
  std::memcpy(&Magic, head + 2, 2);
  std::memcpy(&FirstIFD, head + 4, 4);
  Magic = swap16(Magic);
  FirstIFD = swap32(FirstIFD);
  if (Magic == 43) unsupported("BigTIFF (64-bit offsets)");
  if (Magic != 42) unsupported("version " + std::to_string(Magic));
  HeaderValid = true;
  IsGridImage = false;
  IsGridTIFF = false;
  BandsCount = 3;

  PageCount = getPagesCount();
  if (PageCount == 0) unsupported();
  LevelCount = PageCount;
  LevelScale = 1.0;
  CurrentPage = 1;
  Opening = true;
  openRange_ = OpenRange{};
  // The grid's no-data value as it stands before the open (the default or
  // one configured): what a page chosen again at the end of the open starts
  // from, as the first choice did.
  const double noValueBefore = getPixelParams()->getPixel()->getGridNoValue();
  try {
    choosePage(1);
    isPyramid_ = false;
    if (PageCount > 1 && getPagesScales()) {
      isPyramid_ = true;
      LevelCount = int32_t(LevelScales.size());
      PageCount = 1;
      // Back to the full-size level, whose values give the Z range.
      setPageInternal(LevelPages.empty() ? 1 : LevelPages[0]);
      if (IsGridTIFF && CurrentPage != 1) {
        MaxZ = -3.4e38f;
        MinZ = 3.4e38f;
        prepareMinMaxZ(-1);
      }
    } else {
      LevelCount = 1;
      if (CurrentPage != 1) {
        closeCurrentPage();
        BitWidth = 0;
        BitHeight = 0;
        // A void marker the first range scan met is in the parameters now;
        // taken as a configured value it would push the file's stated
        // no-data value aside, and the stated cells would count in the
        // range. Page 1 is chosen as it was the first time.
        getPixelParams()->getPixel()->setGridNoValue(noValueBefore);
        choosePage(1);
      }
    }
  } catch (...) {
    Opening = false;
    throw;
  }
  Opening = false;
  TGIS_LayerPixel::setUp();
  // After the base step, which takes the moment of opening.
  stampOpenTime();
  Alive();
}

void TGIS_LayerTIFF::choosePage(int32_t n) {
  if (n < 1 || n > int32_t(PageOffsets.size())) unsupported();
  CurrentPage = n;
  Decoders.clear();
  DecodeStates.clear();
  decodersPage_ = -1;
  rawRowIndex_ = -1;
  GridRowIndex = -1;
  if (!loadIFD(PageOffsets[size_t(n - 1)])) unsupported();

  const uint64_t w = tagValue(TagImageWidth, 0), h = tagValue(TagImageLength, 0);
  if (w == 0 || h == 0 || int64_t(w) > MaxPageSide || int64_t(h) > MaxPageSide) unsupported();
  PageWidth = int32_t(w);
  PageHeight = int32_t(h);

  // Compression.
  const uint64_t comp = tagValue(TagCompression, 1);
  FillOrder = int16_t(tagValue(TagFillOrder, 1));
  Predictor = false;
  switch (comp) {
    case 1: Compression = gisCompressionTypeNone; break;
    case 2: Compression = gisCompressionTypeCCITTHuffmanRLE; break;
    case 4:
      // Group 4 pages that may switch to uncompressed mode are not decoded
      // (nor are they plain bytes).
      if (tagValue(TagT6Options, 0) & 2) unsupported("Group 4 uncompressed mode (T6Options bit 1)");
      Compression = gisCompressionTypeCCITTFaxGroup4;
      break;
    case 5: Compression = gisCompressionTypeLZW; break;
    case 6: case 7: Compression = gisCompressionTypeJPEG; break;
    case 32773: Compression = gisCompressionTypePackBits; break;
    default: unsupported(CompressionName(comp));
  }
  IsCompressed = Compression != gisCompressionTypeNone;
  // The predictor is part of the LZW coding; other compressions store the
  // samples themselves and ignore the tag (as libtiff does).
  const uint64_t pred = Compression == gisCompressionTypeLZW ? tagValue(TagPredictor, 1) : 1;
  FloatPredictor = false;
  if (pred == 2) Predictor = true;
  else if (pred == 3) FloatPredictor = true;
  else if (pred != 1) unsupported("predictor " + std::to_string(pred));

  // Samples.
  if (getTagTiff(TagPhotometric) < 0) unsupported();
  Photometric = int32_t(tagValue(TagPhotometric, 0));
  SamplesPerPixel = int32_t(std::clamp<uint64_t>(tagValue(TagSamplesPerPixel, 1), 0, 1024));
  if (SamplesPerPixel < 1) unsupported();
  const auto bps = tagValues(getTagTiff(TagBitsPerSample), size_t(SamplesPerPixel));
  BitsPerSample = bps.empty() ? 1 : int32_t(std::min<uint64_t>(bps[0], 1024));
  for (uint64_t b : bps)
    if (int32_t(b) != BitsPerSample) unsupported("samples of different depths");
  SampleFormat = int32_t(tagValue(TagSampleFormat, 1));
  // The floating-point predictor is for floating-point samples only.
  if (FloatPredictor && (SampleFormat != 3 || (BitsPerSample != 32 && BitsPerSample != 64)))
    unsupported();
  // Differencing is defined on whole samples of 8 to 64 bits.
  if (Predictor && BitsPerSample != 8 && BitsPerSample != 16 && BitsPerSample != 32 &&
      BitsPerSample != 64)
    unsupported();
  HasExtraSamples = getTagTiff(TagExtraSamples) >= 0;
  ExtraBytes = 0;
  IsContiguous = tagValue(TagPlanarConfig, 1) != 2 || SamplesPerPixel == 1;
  HasNativeValues = false;
  IsGridTIFF = false;
  whiteIsZero_ = Photometric == 0;
  rawIsBGR_ = false;

  int32_t bits = 24;
  if (Compression == gisCompressionTypeJPEG) {
    // The tables go with every JPEG page, whatever its photometric value.
    JPEGTables = tagBytes(getTagTiff(TagJPEGTables), 1 << 20);
    for (size_t i = 0; i + 1 < JPEGTables.size(); ++i)
      if (JPEGTables[i] == 0xFF && JPEGTables[i + 1] == 0xD9) {
        JPEGTables.resize(i + 2);
        break;
      }
    if (!IsContiguous) unsupported("JPEG with separate planes");
    if (BitsPerSample != 8) unsupported("JPEG of " + std::to_string(BitsPerSample) + "-bit samples");
  } else {
    JPEGTables.clear();
  }
  if ((Compression == gisCompressionTypeCCITTHuffmanRLE ||
       Compression == gisCompressionTypeCCITTFaxGroup4) &&
      (BitsPerSample != 1 || SamplesPerPixel != 1))
    unsupported();

  switch (Photometric) {
    case 0:
    case 1:
      // Grey of several samples (grey and alpha, several bands of a grid):
      // the first sample is the image, the others are left aside.
      if (SamplesPerPixel > 1 && Compression == gisCompressionTypeJPEG)
        unsupported("JPEG grey of " + std::to_string(SamplesPerPixel) + " samples");
      if (BitsPerSample == 8 || (SamplesPerPixel == 1 && (BitsPerSample == 1 || BitsPerSample == 4))) {
        if (SampleFormat != 1)
          unsupported(std::to_string(BitsPerSample) + "-bit grey of sample format " +
                      std::to_string(SampleFormat));
        bits = BitsPerSample;
      } else {
        // A grid: the sample format decides the conversion.
        const bool ok = (BitsPerSample == 16 && (SampleFormat == 1 || SampleFormat == 2)) ||
                        (BitsPerSample == 32 && SampleFormat >= 1 && SampleFormat <= 3) ||
                        (BitsPerSample == 64 && SampleFormat == 3);
        if (!ok)
          unsupported(std::to_string(BitsPerSample) + "-bit samples of sample format " +
                      std::to_string(SampleFormat));
        IsGridTIFF = true;
        IsGridImage = true;
        bits = 24;
      }
      break;
    case 2:
    case 6:
      if (Photometric == 6 && Compression != gisCompressionTypeJPEG)
        unsupported("YCbCr without JPEG compression");
      if (SamplesPerPixel < 3 || SampleFormat != 1)
        unsupported("colour of " + std::to_string(SamplesPerPixel) + " samples of sample format " +
                    std::to_string(SampleFormat));
      if (BitsPerSample == 16 && Compression != gisCompressionTypeJPEG) {
        HasNativeValues = true;
        ExtraBytes = 3;
      } else if (BitsPerSample == 8) {
        ExtraBytes = SamplesPerPixel - 3;
      } else {
        unsupported("colour of " + std::to_string(BitsPerSample) + "-bit samples");
      }
      // JPEG colour: three components, or four (with alpha) stored as RGB.
      if (Compression == gisCompressionTypeJPEG && SamplesPerPixel != 3 &&
          !(SamplesPerPixel == 4 && Photometric == 2))
        unsupported("JPEG colour of " + std::to_string(SamplesPerPixel) + " samples");
      rawIsBGR_ = Compression == gisCompressionTypeJPEG && SamplesPerPixel == 3;
      bits = 24;
      break;
    case 3:
      if (SamplesPerPixel != 1 || SampleFormat != 1 ||
          !(BitsPerSample == 1 || BitsPerSample == 4 || BitsPerSample == 8))
        unsupported("palette of " + std::to_string(SamplesPerPixel) + " samples of " +
                    std::to_string(BitsPerSample) + " bits");
      bits = BitsPerSample;
      break;
    default:
      unsupported("photometric interpretation " + std::to_string(Photometric));
  }
  if (Compression == gisCompressionTypeJPEG && SamplesPerPixel == 1 && BitsPerSample != 8)
    unsupported("JPEG of " + std::to_string(BitsPerSample) + "-bit samples");

  BitsPerPixel = bits;
  BitmapHeader = gdi::DibInfo{};
  PaletteCount = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
  if (BitWidth == 0) {
    BitWidth = PageWidth;
    BitHeight = PageHeight;
  }
  RowBytes = int32_t((int64_t(PageWidth) * bits + 7) / 8);
  // No codec expands its data this much: a page claiming more is not real.
  const int64_t pageBytes =
      (int64_t(PageWidth) * SamplesPerPixel * BitsPerSample + 7) / 8 * int64_t(PageHeight);
  if (pageBytes / MaxBytesPerStoredByte > stream().getSize()) unsupported();

  // Strips or tiles.
  const int32_t planes = IsContiguous ? 1 : SamplesPerPixel;
  const int32_t offIdx = getTagTiff(TagStripOffsets);
  if (offIdx >= 0) {
    IsTiled = false;
    RowsPerStrip = int32_t(std::clamp<uint64_t>(tagValue(TagRowsPerStrip, uint64_t(PageHeight)),
                                                1, uint64_t(PageHeight)));
    TileWidth = PageWidth;
    TileLength = RowsPerStrip;
    TilesAcross = 1;
    TilesDown = (PageHeight + RowsPerStrip - 1) / RowsPerStrip;
  } else if (getTagTiff(TagTileOffsets) >= 0) {
    IsTiled = true;
    const uint64_t tw = tagValue(TagTileWidth, 0), tl = tagValue(TagTileLength, 0);
    if (tw == 0 || tl == 0 || int64_t(tw) > MaxPageSide || int64_t(tl) > MaxPageSide)
      unsupported();
    TileWidth = int32_t(tw);
    TileLength = int32_t(tl);
    RowsPerStrip = TileLength;
    if ((PageWidth + int64_t(TileWidth) - 1) / TileWidth > MaxTileColumns) unsupported();
    TilesAcross = int32_t((PageWidth + int64_t(TileWidth) - 1) / TileWidth);
    TilesDown = int32_t((PageHeight + int64_t(TileLength) - 1) / TileLength);
  } else {
    unsupported();
  }
  const int64_t needed = int64_t(TilesAcross) * TilesDown * planes;
  TileCount = int32_t(std::min<int64_t>(needed, INT32_MAX));
  const int32_t oi = IsTiled ? getTagTiff(TagTileOffsets) : offIdx;
  const int32_t ci = IsTiled ? getTagTiff(TagTileByteCounts) : getTagTiff(TagStripByteCounts);
  if (ci >= 0 && Tags[size_t(oi)].Count != Tags[size_t(ci)].Count) unsupported();
  if (int64_t(Tags[size_t(oi)].Count) < needed || uint64_t(needed) > MaxTagValues) unsupported();
  // Tile offsets stored apart are read at TileOffsetsPosition; a single
  // tile's (or two short ones) are the entry's value.
  const TGIS_FileTIFF_Tag& ot = Tags[size_t(oi)];
  const bool apart = uint64_t(ot.Count) * typeSize(ot.Type) > 4;
  const auto offs = IsTiled && apart ? valuesAt(ot.Type, TileOffsetsPosition, size_t(needed))
                                     : tagValues(oi, size_t(needed));
  if (int64_t(offs.size()) < needed) unsupported();
  std::vector<uint64_t> counts =
      ci >= 0 ? tagValues(ci, size_t(needed)) : estimateByteCounts(offs, planes);
  if (int64_t(counts.size()) < needed) unsupported();
  Strips.assign(size_t(needed), {});
  for (int64_t i = 0; i < needed; ++i) Strips[size_t(i)] = {offs[size_t(i)], counts[size_t(i)]};
  StripEntries = int32_t(needed);
  // A compressed strip is decoded whole into the decoder's cache; each tile
  // column has its decoder, so a row of tiles is held at once.
  if (IsCompressed) {
    const int32_t spp = IsContiguous ? SamplesPerPixel : 1;
    const int64_t stripBytes =
        (int64_t(TileWidth) * spp * BitsPerSample + 7) / 8 * int64_t(RowsPerStrip);
    if (stripBytes * int64_t(TilesAcross) > GisTIFFStripCacheBytes) unsupported();
  }

  // Palette.
  if (bits <= 8) {
    const int32_t ncolors = 1 << bits;
    const int32_t ci = getTagTiff(TagColorMap);
    // The page's colours: the first 3 x ncolors values of the map.
    const bool mapped = Photometric == 3 && ci >= 0 &&
                        int64_t(Tags[size_t(ci)].Count) >= 3 * ncolors &&
                        readColTabFromFile(3 * ncolors, Tags[size_t(ci)].Value);
    if (!mapped) {
      setBitmapPalette();
      if (bits == 8) IsGrayscale = true;
      if (whiteIsZero_) inversePalette();
    }
    DisplayBits = 24;
    DisplayRowBytes = BitWidth * 3;
    PaletteCount = 0;
  } else {
    DisplayBits = bits;
    DisplayRowBytes = RowBytes;
  }

  // Placement.
  if (PixelSizeX == 0 && PixelSizeY == 0) {
    // The page is placed anew: its rows run southwards until its own
    // placement says otherwise.
    rowsNorthward_ = false;
    setWorldFile(".tfw");
  }
  if (HasNativeValues) WordDivider = getWordDivider();
  const auto tie = tagDoubles(getTagTiff(TagModelTiepoint), 6);
  const auto matrix = tagDoubles(getTagTiff(TagModelTransformation), 16);
  HasTiePoints = tie.size() >= 6 || matrix.size() >= 16;
  if (PixelSizeX == 0 && PixelSizeY == 0) {
    // The upper-left corner of the image and the pixel size, from the tie
    // point and the pixel scale or from the transformation matrix.
    double x0 = 0, y0 = 0, sx = 0, sy = 0;
    const auto scale = tagDoubles(getTagTiff(TagModelPixelScale), 3);
    if (scale.size() >= 2 && scale[0] != 0 && scale[1] != 0 && tie.size() >= 6) {
      sx = scale[0];
      // A negative ScaleY is taken as its writer's slip of the sign, as
      // GDAL takes it: the rows still run southwards.
      sy = std::fabs(scale[1]);
      x0 = tie[3] - tie[0] * scale[0];
      y0 = tie[4] + tie[1] * sy;
    } else if (matrix.size() >= 16) {
      // X = m0 col + m1 row + m3, Y = m4 col + m5 row + m7. Only a scale and
      // a move can be placed by an extent (rows running northwards are a
      // picture upside down, read from its last row); turned or sheared
      // images, and those whose columns run westwards, are refused, not
      // placed wrong.
      if (matrix[1] != 0 || matrix[4] != 0) unsupported("a rotated or sheared ModelTransformationTag");
      if (!(matrix[0] > 0)) unsupported("a ModelTransformationTag whose columns run westwards");
      if (!(matrix[5] != 0)) unsupported("a ModelTransformationTag whose rows have no height");
      sx = matrix[0];
      sy = -matrix[5];
      x0 = matrix[3];
      y0 = matrix[7];
    }
    // Raster type PixelIsPoint: the tie point is the centre of its pixel.
    if (sx != 0 && sy != 0 && rasterTypeKey() == RasterPixelIsPoint) {
      x0 -= sx / 2;
      y0 += sy / 2;
    }
    // Rows running northwards (a negative step down the rows): the first
    // row is the southern edge; the picture is read from its last row, so
    // that it lies north up like any other.
    if (sy < 0 && std::isfinite(sy)) {
      rowsNorthward_ = true;
      sy = -sy;
      y0 += BitHeight * sy;
    }
    const double xmax = x0 + BitWidth * sx;
    const double ymin = y0 - BitHeight * sy;
    if (sx != 0 && sy != 0 && std::isfinite(sx) && std::isfinite(sy) && std::isfinite(x0) &&
        std::isfinite(y0) && std::isfinite(xmax) && std::isfinite(ymin)) {
      setExtent(GisExtent(std::min(x0, xmax), std::min(ymin, y0), std::max(x0, xmax),
                          std::max(ymin, y0)));
      PixelSizeX = sx;
      PixelSizeY = -sy;
    }
  }

  // Caption.
  std::string info = HasTiePoints ? "GeoTIFF - Tag Image File Format (TIF)\r\n"
                                  : "TIFF - Tag Image File Format (TIF)\r\n";
  const int32_t shownBits = HasNativeValues ? 48 : IsGridTIFF ? BitsPerSample : bits;
  info += std::to_string(BitWidth) + " x " + std::to_string(BitHeight) + "; " +
          std::to_string(shownBits) + " bit";
  if (HasTiePoints) info += " ";
  if (IsGrayscale) info += "; Grayscale";
  if (ExtraBytes > 0 && !HasNativeValues)
    info += "; " + std::to_string(ExtraBytes) + " byte(s) Alfa Associated";
  const char* cname = "Unknown";
  switch (Compression) {
    case gisCompressionTypeNone: cname = "None"; break;
    case gisCompressionTypePackBits: cname = "Packbits"; break;
    case gisCompressionTypeCCITTHuffmanRLE: cname = "CCITT Huffman RLE"; break;
    case gisCompressionTypeLZW: cname = "LZW"; break;
    case gisCompressionTypeCCITTFaxGroup4: cname = "CCITT Fax Group 4"; break;
    default: break;
  }
  info += "; Compression: ";
  info += cname;
  info += "; " + std::to_string(n) + "/" + std::to_string(PageCount) + " Page";
  const auto sw = tagBytes(getTagTiff(TagSoftware), MaxSoftwareBytes);
  if (!sw.empty()) {
    std::string s(sw.begin(), sw.end());
    s = s.substr(0, s.find('\0'));
    info += "\r\n +Software: " + s;
  }
  FileInfo = info;

  // Grids.
  if (IsGridTIFF) {
    TGIS_ParamsPixel& px = *getPixelParams()->getPixel();
    // A configured value wins; then the value the file states; then the
    // grids' default.
    float stated = 0;
    if (float(px.getGridNoValue()) != ctorNoData_) {
      NoDataValue = float(px.getGridNoValue());
    } else if (statedNoData(stated)) {
      NoDataValue = stated;
      px.setGridNoValue(NoDataValue);
    } else {
      NoDataValue = DefaultGridNoData;
      px.setGridNoValue(NoDataValue);
    }
    // The row buffer of the grid's sample size.
    GridRow16.assign(BitsPerSample == 16 ? size_t(PageWidth) : 0, 0);
    GridRow32.assign(BitsPerSample == 16 ? 0 : size_t(PageWidth), 0.0f);
    GridRowIndex = -1;
    // The value range is the full image's, read once: pyramid levels keep it
    // (a level's averaged or thinned values would shift the colours).
    if (!levelSwitch_) {
      // An open that chooses a page again (page 1 after the pages of a
      // file that is no pyramid were looked at) takes the range the first
      // choice found: the same rows of the same page, read from the same
      // no-data values, give the same range.
      const double noValue = px.getGridNoValue();
      const OpenRange& o = openRange_;
      if (Opening && o.page == n && std::bit_cast<uint32_t>(o.noData) == std::bit_cast<uint32_t>(NoDataValue) &&
          std::bit_cast<uint64_t>(o.noValue) == std::bit_cast<uint64_t>(noValue)) {
        MinZ = o.minZ;
        MaxZ = o.maxZ;
        NoDataValue = o.noDataAfter;
        if (std::bit_cast<uint64_t>(o.noValueAfter) != std::bit_cast<uint64_t>(noValue))
          px.setGridNoValue(o.noValueAfter);
        RangeThreadsUsed = o.threads;
      } else {
        const float noData = NoDataValue;
        MaxZ = -3.4e38f;
        MinZ = 3.4e38f;
        prepareMinMaxZ(-1);
        if (Opening)
          openRange_ = {n, noData, noValue, MinZ, MaxZ, NoDataValue, px.getGridNoValue(), RangeThreadsUsed};
      }
    }
    NoDataColor = 0;
    ZonesActive = false;
    MaskRed[0] = MaskGreen[0] = MaskBlue[0] = true;
  }
}

bool TGIS_LayerTIFF::readColTabFromFile(int32_t count, uint32_t offset) {
  const int32_t ci = getTagTiff(TagColorMap);
  if (ci < 0 || count < 3) return false;
  const auto cmap = valuesAt(Tags[size_t(ci)].Type, offset, size_t(count));
  if (int64_t(cmap.size()) < count) return false;
  const int32_t n = std::min(count / 3, 256);
  const size_t third = size_t(count / 3);
  for (int32_t i = 0; i < n; ++i)
    Palette[size_t(i)] = {uint8_t(cmap[2 * third + size_t(i)] >> 8),
                          uint8_t(cmap[third + size_t(i)] >> 8), uint8_t(cmap[size_t(i)] >> 8), 0};
  return true;
}

// ------------------------------------------------------------ pages

bool TGIS_LayerTIFF::getPagesScales() {
  const int32_t n = int32_t(PageOffsets.size());
  std::vector<std::pair<double, uint16_t>> levels;
  levels.push_back({1.0, 1});
  int32_t widest = BitWidth, widestH = BitHeight;
  const int32_t fullW = BitWidth;
  for (int32_t p = 2; p <= n; ++p) {
    try {
      setPageInternal(p);
    } catch (const EGIS_Exception&) {
      return false;  // a page that cannot be read: not a pyramid
    }
    levels.push_back({double(PageWidth) / fullW, uint16_t(p)});
    if (PageWidth > widest) {
      widest = PageWidth;
      widestH = PageHeight;
    }
  }
  LevelScale = levels.back().first;
  std::stable_sort(levels.begin(), levels.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  const double top = levels[0].first;
  for (auto& l : levels) l.first /= top;
  bool pyramid = true;
  for (size_t i = 1; i < levels.size(); ++i) {
    const double prev = levels[i - 1].first, cur = levels[i].first;
    if (cur < 0.8 * prev) continue;
    if (i >= 3 && cur == prev) continue;
    pyramid = false;
  }
  if (!pyramid) {
    LevelScale = 1.0;
    return false;
  }
  if (widest > fullW) {
    BitWidth = widest;
    BitHeight = widestH;
  }
  LevelScales.clear();
  LevelPages.clear();
  for (auto& l : levels) {
    LevelScales.push_back(l.first);
    LevelPages.push_back(l.second);
  }
  return true;
}

double TGIS_LayerTIFF::setFileScale(double screenSize, double fileSize) {
  if (!isPyramid_ || LevelScales.empty()) return LevelScale;
  size_t level = 0;
  const double r = fileSize != 0 ? screenSize / fileSize : 0;
  if (r > 0 && r < 1) {
    while (level + 1 < LevelScales.size() && LevelScales[level + 1] >= r) ++level;
  }
  const int32_t page = LevelPages[level];
  LevelScale = LevelScales[level];
  if (page != CurrentPage) setPageInternal(page);
  return LevelScale;
}

void TGIS_LayerTIFF::closeCurrentPage() {
  Decoders.clear();
  DecodeStates.clear();
  decodersPage_ = -1;
  Tags.clear();
  rawValues_.clear();
  tagOrder_.clear();
  Strips.clear();
  rawRowIndex_ = -1;
  GridRowIndex = -1;
  if (!isPyramid_) {
    PixelSizeX = 0;
    PixelSizeY = 0;
  }
  FileWidth = 0;
  FileHeight = 0;
}

void TGIS_LayerTIFF::setPage(int32_t n) {
  if (n < 1 || n > PageCount || n == CurrentPage) return;
  closeCurrentPage();
  BitWidth = 0;
  BitHeight = 0;
  Extent = GisNoWorld();
  choosePage(n);
  CurrentPage = n;
  FileWidth = BitWidth;
  FileHeight = BitHeight;
  if (PixelSizeX == 0 || PixelSizeY == 0) {
    PixelSizeX = 1;
    PixelSizeY = -1;
    setExtent(GisExtent(-0.5, -BitHeight + 0.5, BitWidth - 0.5, 0.5));
  } else if (Extent.XMin == Extent.XMax) {
    const double xmin = Extent.XMin - PixelSizeX / 2, ymax = Extent.YMax - PixelSizeY / 2;
    Extent = GisNoWorld();
    setExtent(GisExtent(xmin, ymax + BitHeight * PixelSizeY, xmin + BitWidth * PixelSizeX, ymax));
  }
  setUpInternal();
}

void TGIS_LayerTIFF::setPageInternal(int32_t n) {
  const double sx = PixelSizeX, sy = PixelSizeY;
  const TGIS_Extent ext = Extent;
  const int32_t fw = FileWidth, fh = FileHeight;
  const bool wasPyramid = isPyramid_;
  isPyramid_ = true;  // keep the placement
  closeCurrentPage();
  isPyramid_ = wasPyramid;
  // Pyramid levels keep the full size and the placement of the image.
  PixelSizeX = sx;
  PixelSizeY = sy;
  const bool opening = Opening;
  levelSwitch_ = true;
  try {
    choosePage(n);
  } catch (...) {
    levelSwitch_ = false;
    throw;
  }
  levelSwitch_ = false;
  if (!opening) {
    PixelSizeX = sx;
    PixelSizeY = sy;
    Extent = ext;
  }
  FileWidth = fw;
  FileHeight = fh;
  CurrentPage = n;
}

void TGIS_LayerTIFF::setupParams() {
  if (PageCount > 1) {
    const int32_t p = getPixelParams()->getPixel()->getPage();
    if (p >= 1 && p <= PageCount && p != CurrentPage) setPage(p);
  }
  TGIS_LayerPixel::setupParams();
}

void TGIS_LayerTIFF::Alive() {
  TGIS_LayerPixel::Alive();
  if (IsCompressed && !Opening && HeaderValid && !Strips.empty()) initDecoder();
}

void TGIS_LayerTIFF::Dormant() {
  Decoders.clear();
  DecodeStates.clear();
  decodersPage_ = -1;
  rawRowIndex_ = -1;
  GridRowIndex = -1;
  TGIS_LayerPixel::Dormant();
}

void TGIS_LayerTIFF::initDecoder() {
  if (int32_t(Decoders.size()) == TilesAcross && decodersPage_ == CurrentPage) return;
  if (!FileStream) {
    const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
    FileStream = std::make_unique<TGIS_BufferedFileStream>(info->Path(), GisTakeMainFile(*info));
  }
  Decoders.clear();
  DecodeStates.clear();
  const int32_t spp = IsContiguous ? SamplesPerPixel : 1;
  const int64_t rowBytes = (int64_t(TileWidth) * spp * BitsPerSample + 7) / 8;
  if (rowBytes > (int64_t(1) << 30)) unsupported();
  // The states first: each decoder works on its own, which stays in place.
  DecodeStates.resize(size_t(TilesAcross));
  for (int32_t i = 0; i < TilesAcross; ++i) {
    TGIS_FileTIFFDecodeState& s = DecodeStates[size_t(i)];
    s.Compression = Compression;
    s.PageCount = PageCount;
    s.CurrentPage = CurrentPage;
    s.Stream = FileStream.get();
    s.SharedStrips = &Strips;
    s.RowsPerStrip = RowsPerStrip;
    s.RowBytes = int32_t(rowBytes);
    // readRawRow takes of a tile row the bytes of its pixels within the
    // page (column 0's are the most, for the decoders of the side-by-side
    // range pass, which start from its state).
    const int64_t px = std::clamp<int64_t>(int64_t(PageWidth) - int64_t(i) * TileWidth, 0, TileWidth);
    s.RowDelivered = rowBytes > 0 ? int32_t(std::clamp<int64_t>((px * spp * BitsPerSample + 7) / 8, 1, rowBytes)) : 0;
    s.Width = TileWidth;
    s.Height = PageHeight;
    s.Tiled = IsTiled;
    s.Predictor = Predictor;
    s.FloatPredictor = FloatPredictor;
    s.FillOrder = FillOrder;
    s.SharedJPEGTables = &JPEGTables;
    s.SamplesPerPixel = spp;
    s.BitsPerSample = BitsPerSample;
    s.BigEndian = BigEndian;
    s.Photometric = Photometric;
    s.SwapRGB = false;
    // The read buffer starts with room for the column's first strip.
    s.ReadBufferSize = size_t(i) < Strips.size()
                           ? int32_t(std::min<uint64_t>(Strips[size_t(i)].Bytes, INT32_MAX))
                           : 0;
    auto d = std::make_unique<TGIS_FileTIFFDecoder>(s);
    d->SetUp();
    Decoders.push_back(std::move(d));
  }
  decodersPage_ = CurrentPage;
}

// ------------------------------------------------------------ rows

const std::vector<uint8_t>* TGIS_LayerTIFF::decodedLineOrNone(int32_t column, int32_t tile,
                                                               int32_t rowInTile) {
  TGIS_FileTIFFDecoder& d = *Decoders[size_t(column)];
  try {
    // A damaged strip or tile is no row, never a row of zeros.
    if (d.DecodeLine(rowInTile, tile) == 0) return nullptr;
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception&) {
    return nullptr;
  }
  return &d.State.Row;
}

const std::vector<uint8_t>& TGIS_LayerTIFF::readCompressedLineOnFly(int32_t column, int32_t tile,
                                                                   int32_t rowInTile) {
  const std::vector<uint8_t>* row = decodedLineOrNone(column, tile, rowInTile);
  if (!row) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
  return *row;
}

bool TGIS_LayerTIFF::readRawRow(int32_t row, int32_t plane, std::vector<uint8_t>& out) {
  return readRawRow(row, plane, out, 0, TilesAcross - 1);
}

void TGIS_LayerTIFF::tileColumns(int32_t x0, int32_t x1, int32_t& c0, int32_t& c1) const {
  if (!IsTiled || TileWidth <= 0 || TilesAcross <= 1) {
    c0 = 0, c1 = std::max(0, TilesAcross - 1);
    return;
  }
  x0 = std::clamp(x0, 0, std::max(0, PageWidth - 1));
  x1 = std::clamp(x1, x0 + 1, std::max(1, PageWidth));
  c0 = std::min(x0 / TileWidth, TilesAcross - 1);
  c1 = std::min((x1 - 1) / TileWidth, TilesAcross - 1);
}

bool TGIS_LayerTIFF::readRawRow(int32_t row, int32_t plane, std::vector<uint8_t>& out, int32_t c0,
                                int32_t c1, bool quiet) {
  if (row < 0 || row >= PageHeight) return false;
  // Rows are numbered from the north: a picture stored from the south is
  // read from its last row.
  if (rowsNorthward_) row = PageHeight - 1 - row;
  Alive();
  initDecoder();
  const int32_t spp = IsContiguous ? SamplesPerPixel : 1;
  const int64_t pageRow = (int64_t(PageWidth) * spp * BitsPerSample + 7) / 8;
  // The bytes of tile columns c0..c1 are written below (tile parts cover
  // the row); those of the others are left as they were.
  if (out.size() != size_t(pageRow)) out.resize(size_t(pageRow));
  const int32_t tileRow = row / RowsPerStrip, inTile = row % RowsPerStrip;
  const int32_t planeBase = plane * TilesAcross * TilesDown;
  const int64_t pixBits = int64_t(spp) * BitsPerSample;
  c0 = std::max(c0, 0), c1 = std::min(c1, TilesAcross - 1);
  for (int32_t c = c0; c <= c1; ++c) {
    ++TileRowsDecoded;
    const int32_t tile = planeBase + tileRow * TilesAcross + c;
    const std::vector<uint8_t>* row = quiet ? decodedLineOrNone(c, tile, inTile)
                                            : &readCompressedLineOnFly(c, tile, inTile);
    if (!row) return false;
    const std::vector<uint8_t>& decoded = *row;
    // The tile's part of the row: whole bytes where the tile starts on a
    // byte of the row, else bit by bit (sub-byte tiles whose width is no
    // multiple of 8 pixels, which libtiff reads with a warning).
    const int64_t x0 = int64_t(c) * TileWidth;
    const int64_t px = std::min<int64_t>(TileWidth, PageWidth - x0);
    const int64_t bitAt = x0 * pixBits;
    if (bitAt % 8 == 0) {
      const int64_t b0 = bitAt / 8;
      const int64_t nb = std::min<int64_t>((px * pixBits + 7) / 8, pageRow - b0);
      if (nb > 0) std::memcpy(out.data() + b0, decoded.data(), size_t(nb));
    } else {
      const uint8_t* in = decoded.data();
      for (int64_t i = 0, n = px * pixBits; i < n; ++i) {
        const int64_t o = bitAt + i;
        const uint8_t m = uint8_t(0x80u >> (o & 7));
        uint8_t& b = out[size_t(o >> 3)];
        b = (in[size_t(i >> 3)] >> (7 - (i & 7)) & 1) ? uint8_t(b | m) : uint8_t(b & ~m);
      }
    }
  }
  return true;
}

namespace {

// How the samples of a grid row lie, for reading them apart from the layer.
struct SampleLayout {
  int32_t bits = 16;
  int32_t format = 1;  // 1 unsigned, 2 signed, 3 float
  bool bigEndian = false;
};

double sampleOf(const SampleLayout& l, const uint8_t* p) {
  uint8_t b[8];
  const int n = l.bits / 8;
  for (int i = 0; i < n; ++i) b[i] = l.bigEndian ? p[n - 1 - i] : p[i];
  switch (l.bits) {
    case 16: {
      uint16_t v;
      std::memcpy(&v, b, 2);
      return l.format == 2 ? double(int16_t(v)) : double(v);
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, b, 4);
      if (l.format == 3) return double(std::bit_cast<float>(v));
      return l.format == 2 ? double(int32_t(v)) : double(v);
    }
    case 64: {
      uint64_t v;
      std::memcpy(&v, b, 8);
      return std::bit_cast<double>(v);
    }
    default:
      return 0;
  }
}

}  // namespace

// Grid rows are read as little-endian samples in the machine's order.
static_assert(std::endian::native == std::endian::little);

void TGIS_LayerTIFF::convertLineToLE(uint8_t* row, size_t count) const {
  if (!BigEndian) return;
  const size_t sb = size_t(sampleBytes());
  for (size_t i = 0; i < count; ++i, row += sb) std::reverse(row, row + sb);
}

bool TGIS_LayerTIFF::readGridRow(int32_t row) { return readGridRow(row, 0, PageWidth); }

bool TGIS_LayerTIFF::readGridRow(int32_t row, int32_t x0, int32_t x1, bool quiet) {
  int32_t c0, c1;
  tileColumns(x0, x1, c0, c1);
  if (row == GridRowIndex && c0 >= gridCols_[0] && c1 <= gridCols_[1]) return true;
  row = std::clamp(row, 0, PageHeight - 1);
  if (row == GridRowIndex && c0 >= gridCols_[0] && c1 <= gridCols_[1]) return true;
  // Only the tiles of the columns asked for are decoded; a row held in
  // part grows by the tiles it lacks (and those between, so that what is
  // held stays one run of tile columns).
  int32_t held0 = 0, held1 = -1;
  if (row == GridRowIndex) {
    held0 = gridCols_[0], held1 = gridCols_[1];
    c0 = std::min(c0, held0), c1 = std::max(c1, held1);
  }
  const size_t sb = size_t(sampleBytes());
  const size_t spp = size_t(IsContiguous ? SamplesPerPixel : 1);
  const size_t stride = sb * spp;
  if (BitsPerSample == 16) GridRow16.resize(size_t(PageWidth));
  else GridRow32.resize(size_t(PageWidth));
  auto convert = [&](int32_t from, int32_t to) {  // tile columns from..to
    if (from > to) return true;
    if (!readRawRow(row, 0, rawPlane_, from, to, quiet)) return false;
    const int32_t tw = IsTiled && TilesAcross > 1 ? TileWidth : PageWidth;
    const int32_t a = from * tw, b = std::min(PageWidth, (to + 1) * tw);
    convertLineToLE(rawPlane_.data() + size_t(a) * stride, size_t(b - a) * spp);
    // The first sample of each pixel (pixels of several samples side by
    // side).
    const uint8_t* p = rawPlane_.data() + size_t(a) * stride;
    if (BitsPerSample == 16) {
      if (stride == 2)
        std::memcpy(GridRow16.data() + a, p, size_t(b - a) * 2);
      else
        for (int32_t i = a; i < b; ++i, p += stride) std::memcpy(&GridRow16[size_t(i)], p, 2);
    } else if (BitsPerSample == 32 && SampleFormat == 3 && stride == 4) {
      std::memcpy(GridRow32.data() + a, p, size_t(b - a) * 4);
      // Not-a-number cells are void like the no-data value.
      for (int32_t i = a; i < b; ++i)
        if (std::isnan(GridRow32[size_t(i)])) GridRow32[size_t(i)] = NoDataValue;
    } else {
      const SampleLayout native{BitsPerSample, SampleFormat, false};
      for (int32_t i = a; i < b; ++i, p += stride) {
        const float v = float(sampleOf(native, p));
        GridRow32[size_t(i)] = std::isnan(v) ? NoDataValue : v;
      }
    }
    return true;
  };
  if (held1 < held0) {
    if (!convert(c0, c1)) return false;
  } else {
    if (!convert(c0, held0 - 1) || !convert(held1 + 1, c1)) return false;
  }
  GridRowIndex = row;
  gridCols_ = {c0, c1};
  return true;
}

void TGIS_LayerTIFF::setLineFuncAddr(T_GetLineFunc& reader) {
  if (IsGridTIFF) reader = static_cast<T_GetLineFunc>(&TGIS_LayerTIFF::getGridLine);
  else if (BitsPerPixel == 8) reader = &TGIS_LayerPixel::get8BLine;
  else if (IsContiguous) reader = static_cast<T_GetLineFunc>(&TGIS_LayerTIFF::getLine);
  else reader = static_cast<T_GetLineFunc>(&TGIS_LayerTIFF::getLine2);
}

int32_t TGIS_LayerTIFF::getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  if (offset < 0 || bytes <= 0 || row < 0 || PageHeight <= 0) return 0;
  row = std::min(row, PageHeight - 1);
  if (BitsPerPixel < 24) {
    // Only the tiles under the bytes asked for are decoded (pixels of one
    // sample; grey of several samples side by side takes whole rows).
    const bool apart = !(IsContiguous && SamplesPerPixel > 1) && BitsPerPixel > 0;
    int32_t c0 = 0, c1 = TilesAcross - 1;
    if (apart) {
      const int64_t x0 = int64_t(offset) * 8 / BitsPerPixel;
      const int64_t x1 = (int64_t(offset) + bytes) * 8 / BitsPerPixel + 1;
      tileColumns(int32_t(std::min<int64_t>(x0, PageWidth)), int32_t(std::min<int64_t>(x1, PageWidth)), c0, c1);
    }
    if (rawRowIndex_ != row || c0 < rawCols_[0] || c1 > rawCols_[1]) {
      if (rawRowIndex_ == row) c0 = std::min(c0, rawCols_[0]), c1 = std::max(c1, rawCols_[1]);
      else rawCols_ = {0, -1};
      if (rawCols_[1] < rawCols_[0]) {
        readRawRow(row, 0, rawRow_, c0, c1);
      } else {
        readRawRow(row, 0, rawRow_, c0, rawCols_[0] - 1);
        readRawRow(row, 0, rawRow_, rawCols_[1] + 1, c1);
      }
      // Grey of several samples side by side: the first of each pixel.
      if (IsContiguous && SamplesPerPixel > 1) {
        const size_t spp = size_t(SamplesPerPixel);
        for (size_t i = 0; i < size_t(PageWidth); ++i) rawRow_[i] = rawRow_[i * spp];
        rawRow_.resize(size_t(PageWidth));
      }
      rawRowIndex_ = row;
      rawCols_ = {c0, c1};
    }
    const int32_t n = std::clamp<int32_t>(int32_t(rawRow_.size()) - offset, 0, bytes);
    if (n > 0) std::memcpy(buffer, rawRow_.data() + offset, size_t(n));
    return n;
  }
  // 24-bit display rows: blue, green, red.
  if (!IsContiguous) return getLine2(buffer, row, offset, bytes);
  // Only the tiles under the pixels asked for are decoded.
  int32_t c0, c1;
  tileColumns(std::min(offset / 3, PageWidth), std::min<int32_t>(int32_t((int64_t(offset) + bytes + 2) / 3), PageWidth),
              c0, c1);
  if (rawRowIndex_ != row || c0 < rawCols_[0] || c1 > rawCols_[1]) {
    if (rawRowIndex_ == row) {
      c0 = std::min(c0, rawCols_[0]), c1 = std::max(c1, rawCols_[1]);
    } else {
      rawCols_ = {0, -1};
      rawRow_.assign(size_t(PageWidth) * 3, 0);
    }
    const size_t sb = size_t(BitsPerSample / 8);
    auto sample = [&](const uint8_t* p) { return sb == 1 ? *p : dividedSample(p); };
    const size_t stride = size_t(SamplesPerPixel) * sb;
    const int32_t tw = IsTiled && TilesAcross > 1 ? TileWidth : PageWidth;
    auto convert = [&](int32_t from, int32_t to) {  // tile columns from..to
      if (from > to) return;
      readRawRow(row, 0, rawPlane_, from, to);
      const int32_t a = from * tw, b = std::min(PageWidth, (to + 1) * tw);
      const uint8_t* p = rawPlane_.data() + size_t(a) * stride;
      uint8_t* o = rawRow_.data() + size_t(a) * 3;
      if (rawIsBGR_) {
        const size_t end = std::min(rawRow_.size(), rawPlane_.size());
        if (size_t(a) * 3 < end) std::memcpy(o, p, std::min(end, size_t(b) * 3) - size_t(a) * 3);
      } else if (sb == 1 && SamplesPerPixel == 3) {
        for (int32_t i = a; i < b; ++i, p += 3, o += 3) {
          o[0] = p[2];
          o[1] = p[1];
          o[2] = p[0];
        }
      } else {
        // Pixels of fewer than three samples (one deep sample, or grey
        // and alpha) show the grey of their first: the samples of the
        // pixels beside them, or bytes past the row, are no colour of
        // theirs. A row shorter than its pixels stops where it ends.
        const size_t gi = SamplesPerPixel >= 3 ? sb : 0, ri = SamplesPerPixel >= 3 ? 2 * sb : 0;
        const int32_t held = int32_t(std::min<size_t>(rawPlane_.size() / std::max<size_t>(stride, 1), size_t(b)));
        for (int32_t i = a; i < held; ++i, p += stride, o += 3) {
          o[0] = sample(p + ri);
          o[1] = sample(p + gi);
          o[2] = sample(p);
        }
      }
    };
    if (rawCols_[1] < rawCols_[0]) {
      convert(c0, c1);
    } else {
      convert(c0, rawCols_[0] - 1);
      convert(rawCols_[1] + 1, c1);
    }
    rawRowIndex_ = row;
    rawCols_ = {c0, c1};
  }
  const int32_t n = std::clamp<int32_t>(int32_t(rawRow_.size()) - offset, 0, bytes);
  if (n > 0) std::memcpy(buffer, rawRow_.data() + offset, size_t(n));
  return n;
}

uint8_t TGIS_LayerTIFF::dividedSample(const uint8_t* p) const {
  const uint16_t v = BigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  return uint8_t(std::min<uint32_t>(v / uint32_t(std::max(1, WordDivider)), 255));
}

int32_t TGIS_LayerTIFF::getLine2(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  if (IsContiguous || BitsPerPixel < 24) return getLine(buffer, row, offset, bytes);
  if (offset < 0 || bytes <= 0 || row < 0 || PageHeight <= 0) return 0;
  row = std::min(row, PageHeight - 1);
  if (rawRowIndex_ != row) {
    // Plane k (red, green, blue) lies after the strips or tiles of the
    // planes before it; its samples become the pixels' bytes 2 - k.
    const size_t sb = size_t(BitsPerSample / 8);
    rawRow_.assign(size_t(PageWidth) * 3, 0);
    for (int32_t k = 0; k < 3; ++k) {
      readRawRow(row, k, rawPlane_);
      const uint8_t* p = rawPlane_.data();
      for (int32_t i = 0; i < PageWidth; ++i, p += sb)
        rawRow_[size_t(i) * 3 + size_t(2 - k)] = sb == 1 ? *p : dividedSample(p);
    }
    rawRowIndex_ = row;
    rawCols_ = {0, TilesAcross - 1};
  }
  const int32_t n = std::clamp<int32_t>(int32_t(rawRow_.size()) - offset, 0, bytes);
  if (n > 0) std::memcpy(buffer, rawRow_.data() + offset, size_t(n));
  return n;
}

int32_t TGIS_LayerTIFF::getGridLine(uint8_t* buffer, int32_t row, int32_t offset,
                                    int32_t bytes) {
  if (!IsGridTIFF) return TGIS_LayerPixel::getGridLine(buffer, row, offset, bytes);
  resetShadow();
  if (offset < 0 || bytes <= 0 || row < 0) return 0;
  const int32_t first = offset / 3;
  const int32_t last = std::min<int32_t>(first + bytes / 3, PageWidth);
  if (first >= last) return 0;
  readGridRow(row, first, last);
  if (BitsPerSample != 16) return putGridRow(buffer, GridRow32.data() + first, last - first);
  gridValues_.resize(size_t(last - first));
  for (int32_t c = first; c < last; ++c) gridValues_[size_t(c - first)] = gridValue(c);
  return putGridRow(buffer, gridValues_.data(), last - first);
}

int32_t TGIS_LayerTIFF::getNativeLine(std::vector<float>& values, int32_t row, int32_t first,
                                      int32_t count) {
  if (!IsGridTIFF && !HasNativeValues)
    return TGIS_LayerPixel::getNativeLine(values, row, first, count);
  if (values.empty() || first < 0 || row < 0 || row >= PageHeight) return 0;
  if (IsGridTIFF) {
    count = std::min({count, PageWidth - first, int32_t(values.size())});
    if (count <= 0) return 0;
    readGridRow(row, first, first + count);
    for (int32_t i = 0; i < count; ++i) values[size_t(i)] = gridValue(first + i);
    return count;
  }
  // 16-bit colour: three samples a pixel in file order.
  count = std::min({count, PageWidth - first, int32_t(values.size() / 3)});
  if (count <= 0) return 0;
  std::vector<uint8_t> plane;
  for (int32_t k = 0; k < (IsContiguous ? 1 : 3); ++k) {
    readRawRow(row, k, plane);
    for (int32_t i = 0; i < count; ++i)
      for (int32_t s = 0; s < (IsContiguous ? 3 : 1); ++s) {
        const size_t at = IsContiguous ? (size_t(first + i) * SamplesPerPixel + s) * 2
                                       : size_t(first + i) * 2;
        const uint16_t v = BigEndian ? uint16_t(plane[at] << 8 | plane[at + 1])
                                     : uint16_t(plane[at + 1] << 8 | plane[at]);
        values[size_t(i) * 3 + size_t(IsContiguous ? s : k)] = float(int16_t(v));
      }
  }
  return count;
}

bool TGIS_LayerTIFF::getNativeValue(const TPoint& pt, std::vector<double>& values) {
  if (pt.X < 0 || pt.Y < 0 || pt.X >= PageWidth || pt.Y >= PageHeight) return false;
  if (IsGridTIFF) {
    readGridRow(pt.Y, pt.X, pt.X + 1);
    const float v = gridValue(pt.X);
    values.assign(1, v);
    return v != NoDataValue;
  }
  if (HasNativeValues) {
    std::vector<float> v(3);
    if (getNativeLine(v, pt.Y, pt.X, 1) != 1) return false;
    // Unsigned samples, blue, green, red.
    values = {double(uint16_t(int16_t(v[2]))), double(uint16_t(int16_t(v[1]))),
              double(uint16_t(int16_t(v[0])))};
    return true;
  }
  if (IsGridImage) {
    std::vector<float> v(1);
    if (TGIS_LayerPixel::getNativeLine(v, pt.Y, pt.X, 1) != 1 || v[0] == NoDataValue)
      return false;
    values.assign(1, v[0]);
    return true;
  }
  return false;
}

// ------------------------------------------------------------ statistics

int32_t TGIS_LayerTIFF::getWordDivider() {
  int32_t divider = 1;
  uint32_t limit = 255;
  const int32_t rows = std::min(PageHeight, DividerRows);
  std::vector<uint8_t> plane;
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t r = int32_t(int64_t(i) * PageHeight / rows);
    for (int32_t k = 0; k < (IsContiguous ? 1 : 3); ++k) {
      readRawRow(r, k, plane);
      for (size_t j = 0; j + 1 < plane.size(); j += 2) {
        const uint32_t v = BigEndian ? uint32_t(plane[j] << 8 | plane[j + 1])
                                     : uint32_t(plane[j + 1] << 8 | plane[j]);
        while (v > limit) {
          divider *= 2;
          limit = 2 * limit + 1;
        }
      }
    }
  }
  return divider;
}

namespace {

// The value-range pass over one grid row (or a tile's part of it), taken
// cell by cell in the file's order as the pass takes it: cells at the
// stated no-data value and not-a-number cells are left out; (beyond 16-bit
// grids) a cell at or beyond +-3.4e38 is the file's own void marker and
// becomes the no-data value; the others make the range. Parts of a row
// join left to right (joinRight), rows in order, so that the outcome is
// that of the one ordered loop.
struct CellRange {
  bool ok = true;    // the row's part was decoded whole
  bool any = false;  // some cell counts: lo and hi hold
  // The first cell equal to the least (the most) met: the sign of a zero
  // is the first one's.
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  int64_t extremes = 0;  // void-marker cells
  float firstExtreme = 0, lastExtreme = 0;
  bool distinct = false;         // extreme cells of more than one value
  bool nan = false;              // a not-a-number cell
  bool nanAfterExtreme = false;  // one after the last extreme cell
};

inline void takeCell(CellRange& c, float v, float stated, bool extremeOk) {
  if (v != v) {
    c.nan = true;
    if (c.extremes) c.nanAfterExtreme = true;
    return;
  }
  if (v == stated) return;
  if (extremeOk && std::fabs(v) >= 3.4e38f) {
    if (c.extremes == 0) c.firstExtreme = v;
    else if (v != c.firstExtreme) c.distinct = true;
    c.lastExtreme = v;
    c.nanAfterExtreme = false;
    ++c.extremes;
    return;
  }
  c.lo = std::min(c.lo, v);
  c.hi = std::max(c.hi, v);
  c.any = true;
}

// a := a followed by b.
void joinRight(CellRange& a, const CellRange& b) {
  a.ok = a.ok && b.ok;
  if (b.any) {
    a.lo = std::min(a.lo, b.lo);
    a.hi = std::max(a.hi, b.hi);
    a.any = true;
  }
  if (b.extremes) {
    if (a.extremes == 0) a.firstExtreme = b.firstExtreme;
    else if (a.distinct || b.firstExtreme != a.firstExtreme) a.distinct = true;
    a.distinct = a.distinct || b.distinct;
    a.lastExtreme = b.lastExtreme;
    a.nanAfterExtreme = b.nanAfterExtreme;
    a.extremes += b.extremes;
  } else if (b.nan && a.extremes) {
    a.nanAfterExtreme = true;
  }
  a.nan = a.nan || b.nan;
}

// The range of one grid row over the samples as stored, in plain loops over
// blocks of lanes (which the compiler turns into vector code).
constexpr size_t RangeLanes = 8;
// The vectoriser runs on these kernels whatever the build's level.
#if defined(__GNUC__) && !defined(__clang__)
#define CC_VECTORISE __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define CC_VECTORISE
#endif

// 16-bit samples in 16-bit lanes (eight or more a vector instruction):
// unsigned samples are taken less 32,768, so that one signed order serves
// both. With Skip, cells equal to `skip` (in the same terms) are left out.
// lo > hi when no cell counts (a cell that counts lies between them).
template <bool Unsigned, bool BigEndian, bool Skip>
CC_VECTORISE void rangeOf16(const uint8_t* p, size_t n, int16_t skip, int16_t& lo, int16_t& hi) {
  int16_t mn = INT16_MAX, mx = INT16_MIN;
  for (size_t i = 0; i < n; ++i) {
    uint16_t u;
    std::memcpy(&u, p + 2 * i, 2);
    if constexpr (BigEndian) u = uint16_t(u >> 8 | u << 8);
    if constexpr (Unsigned) u = uint16_t(u ^ 0x8000u);
    const int16_t v = int16_t(u);
    if constexpr (Skip) {
      // Masks rather than choices: the loop then takes vector code.
      const int16_t keep = int16_t(-int16_t(v != skip));  // all ones when the cell counts
      const int16_t a = int16_t((v & keep) | (INT16_MAX & ~keep));
      const int16_t b = int16_t((v & keep) | (INT16_MIN & ~keep));
      mn = a < mn ? a : mn;
      mx = b > mx ? b : mx;
    } else {
      mn = v < mn ? v : mn;
      mx = v > mx ? v : mx;
    }
  }
  lo = mn;
  hi = mx;
}

// The range of n 16-bit samples with the no-data value left out.
template <typename T>
void rangeOf16(const uint8_t* p, size_t n, bool bigEndian, float noData, CellRange& c) {
  constexpr bool U = std::is_unsigned_v<T>;
  constexpr int32_t bias = U ? 32768 : 0;
  // The no-data value as a sample, or none when no sample takes it.
  const int32_t tmin = std::numeric_limits<T>::min(), tmax = std::numeric_limits<T>::max();
  const bool skips = noData >= float(tmin) && noData <= float(tmax) &&
                     float(int32_t(noData)) == noData;
  const int16_t skip = skips ? int16_t(int32_t(noData) - bias) : 0;
  int16_t a, b;
  if (bigEndian) {
    if (skips) rangeOf16<U, true, true>(p, n, skip, a, b);
    else rangeOf16<U, true, false>(p, n, skip, a, b);
  } else {
    if (skips) rangeOf16<U, false, true>(p, n, skip, a, b);
    else rangeOf16<U, false, false>(p, n, skip, a, b);
  }
  if (a <= b) {
    c.lo = float(int32_t(a) + bias);
    c.hi = float(int32_t(b) + bias);
    c.any = true;
  }
}

// Float samples: the range of the cells that count (neither not-a-number,
// nor the no-data value, nor at or beyond +-3.4e38), whether a not-a-number
// cell is there, and whether an extreme cell other than the no-data value
// is (the caller then takes the samples cell by cell: such a cell changes
// the no-data value on the way).
struct FloatScan {
  float lo, hi;
  bool any, nan, extreme;
};

template <bool BigEndian>
CC_VECTORISE void scanFloat(const uint8_t* p, size_t n, float noData, FloatScan& out) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  float mn[RangeLanes], mx[RangeLanes];
  int32_t extreme[RangeLanes], nan[RangeLanes];
  for (size_t k = 0; k < RangeLanes; ++k) {
    mn[k] = inf;
    mx[k] = -inf;
    extreme[k] = 0;
    nan[k] = 0;
  }
  auto take = [&](size_t k, float v) {
    const bool big = std::fabs(v) >= 3.4e38f && v != noData;
    const bool counts = v == v && v != noData && !big;
    extreme[k] |= int32_t(big);
    nan[k] |= int32_t(v != v);
    const float a = counts ? v : inf, b = counts ? v : -inf;
    mn[k] = a < mn[k] ? a : mn[k];
    mx[k] = b > mx[k] ? b : mx[k];
  };
  size_t i = 0;
  for (; i + RangeLanes <= n; i += RangeLanes) {
    uint32_t u[RangeLanes];
    std::memcpy(u, p + 4 * i, sizeof u);
    float v[RangeLanes];
    for (size_t k = 0; k < RangeLanes; ++k) {
      uint32_t w = u[k];
      if constexpr (BigEndian) w = __builtin_bswap32(w);
      v[k] = std::bit_cast<float>(w);
    }
    for (size_t k = 0; k < RangeLanes; ++k) take(k, v[k]);
  }
  for (size_t k = 0; i < n; ++i, ++k) {
    uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    if constexpr (BigEndian) w = __builtin_bswap32(w);
    take(k, std::bit_cast<float>(w));
  }
  float a = inf, b = -inf;
  int32_t anyExtreme = 0, anyNan = 0;
  for (size_t k = 0; k < RangeLanes; ++k) {
    a = std::min(a, mn[k]);
    b = std::max(b, mx[k]);
    anyExtreme |= extreme[k];
    anyNan |= nan[k];
  }
  out.lo = a;
  out.hi = b;
  out.any = a <= b;
  out.nan = anyNan != 0;
  out.extreme = anyExtreme != 0;
}

// The quick scan of float samples: cells at the no-data value are made
// not-a-number (all bits set), and the least and the most are taken with
// comparisons that pass over not-a-number cells; whether a cell was not a
// number is kept apart. lo > hi when no cell counts. Void-marker cells (at
// or beyond +-3.4e38) are not told apart: the caller sees them at the ends.
template <bool BigEndian>
CC_VECTORISE void scanFloatQuick(const uint8_t* p, size_t n, float noData, float& lo, float& hi,
                                 bool& nan) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  float mn[RangeLanes], mx[RangeLanes];
  int32_t nn[RangeLanes];
  for (size_t k = 0; k < RangeLanes; ++k) {
    mn[k] = inf;
    mx[k] = -inf;
    nn[k] = 0;
  }
  auto take = [&](size_t k, uint32_t w) {
    const float v = std::bit_cast<float>(w);
    nn[k] |= int32_t(v != v);
    const float x = std::bit_cast<float>(w | (0u - uint32_t(v == noData)));
    mn[k] = x < mn[k] ? x : mn[k];
    mx[k] = x > mx[k] ? x : mx[k];
  };
  size_t i = 0;
  for (; i + RangeLanes <= n; i += RangeLanes) {
    uint32_t u[RangeLanes];
    std::memcpy(u, p + 4 * i, sizeof u);
    for (size_t k = 0; k < RangeLanes; ++k) {
      if constexpr (BigEndian) u[k] = __builtin_bswap32(u[k]);
      take(k, u[k]);
    }
  }
  for (size_t k = 0; i < n; ++i, ++k) {
    uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    if constexpr (BigEndian) w = __builtin_bswap32(w);
    take(k, w);
  }
  float a = inf, b = -inf;
  int32_t anyNan = 0;
  for (size_t k = 0; k < RangeLanes; ++k) {
    a = std::min(a, mn[k]);
    b = std::max(b, mx[k]);
    anyNan |= nn[k];
  }
  lo = a;
  hi = b;
  nan = anyNan != 0;
}

// The quick scan where no void marker lies among the cells that count (the
// common case, half the work a cell), else the full one.
void scanFloat(const uint8_t* p, size_t n, bool bigEndian, float noData, FloatScan& out) {
  float lo, hi;
  bool nan;
  if (bigEndian) scanFloatQuick<true>(p, n, noData, lo, hi, nan);
  else scanFloatQuick<false>(p, n, noData, lo, hi, nan);
  if (lo > -3.4e38f && hi < 3.4e38f) {
    out.lo = lo;
    out.hi = hi;
    out.any = lo <= hi;
    out.nan = nan;
    out.extreme = false;
    return;
  }
  if (bigEndian) scanFloat<true>(p, n, noData, out);
  else scanFloat<false>(p, n, noData, out);
}

// Rows of the value-range pass worked on side by side: a thread for every
// so many stored bytes at least (fewer gain nothing from a thread of their
// own).
constexpr uint64_t RangeBytesPerWorker = uint64_t(64) << 10;
// Threads the pass takes however busy the machine is (where the work
// needs them).
constexpr unsigned RangeThreadsWhenBusy = 2;
// Parts of rows (sampled rows x tile columns) held at most; beyond, the
// pass runs in order.
constexpr uint64_t MaxRangeParts = uint64_t(1) << 20;

// The range of `count` pixels of a decoded row part (the first sample of
// each, `stride` bytes apart) into c, as the ordered pass takes them.
void rangeOfCells(const SampleLayout& l, size_t stride, const uint8_t* p, size_t count,
                  float stated, CellRange& c) {
  const size_t sb = size_t(l.bits / 8);
  if (stride == sb && l.bits == 16) {
    if (l.format == 2) rangeOf16<int16_t>(p, count, l.bigEndian, stated, c);
    else rangeOf16<uint16_t>(p, count, l.bigEndian, stated, c);
    return;
  }
  if (stride == sb && l.bits == 32 && l.format == 3) {
    FloatScan f;
    scanFloat(p, count, l.bigEndian, stated, f);
    // A zero at an end keeps the sign of the first zero met: such parts,
    // and those with a void marker, are taken cell by cell.
    if (!f.extreme && !(f.any && (f.lo == 0 || f.hi == 0))) {
      if (f.any) {
        c.lo = f.lo;
        c.hi = f.hi;
        c.any = true;
      }
      c.nan = f.nan;
      return;
    }
  }
  const bool extremeOk = l.bits != 16;
  for (size_t i = 0; i < count; ++i, p += stride) takeCell(c, float(sampleOf(l, p)), stated, extremeOk);
}

}  // namespace

// The ordered pass: rows one after the other through the layer's decoders.
void TGIS_LayerTIFF::rangeInOrder(const std::vector<int32_t>& rows, float stated) {
  // Rows of one sample a pixel, 16-bit or float, are ranged over their
  // samples as decoded; the others (and float rows holding an extreme
  // value) cell by cell as grid values.
  const bool direct = SamplesPerPixel == 1 && (BitsPerSample == 16 || (BitsPerSample == 32 && SampleFormat == 3));
  bool replaced = false;
  for (const int32_t r : rows) {
    // A damaged row stays out of the range; reading it raises the error.
    if (direct && !replaced) {
      try {
        if (!readRawRow(r, 0, rawPlane_, 0, TilesAcross - 1, true)) continue;
      } catch (const EGIS_Exception&) {
        continue;
      }
      const size_t n = std::min(size_t(PageWidth), rawPlane_.size() / size_t(sampleBytes()));
      CellRange c;
      bool ok = true;
      if (BitsPerSample == 16 && SampleFormat == 2) {
        rangeOf16<int16_t>(rawPlane_.data(), n, BigEndian, NoDataValue, c);
      } else if (BitsPerSample == 16) {
        rangeOf16<uint16_t>(rawPlane_.data(), n, BigEndian, NoDataValue, c);
      } else {
        FloatScan f;
        scanFloat(rawPlane_.data(), n, BigEndian, NoDataValue, f);
        // A float zero at an end keeps the sign of the first zero met: such
        // rows are taken cell by cell.
        ok = !f.extreme && !(f.any && (f.lo == 0 || f.hi == 0));
        c.any = f.any;
        c.lo = f.lo;
        c.hi = f.hi;
      }
      if (ok) {
        if (c.any) {
          MinZ = std::min(MinZ, c.lo);
          MaxZ = std::max(MaxZ, c.hi);
        }
        continue;
      }
      GridRowIndex = -1;
    }
    try {
      if (!readGridRow(r, 0, PageWidth, true)) continue;
    } catch (const EGIS_Exception&) {
      continue;
    }
    for (int32_t i = 0; i < PageWidth; ++i) {
      const float v = gridValue(i);
      if (v == NoDataValue || v == stated || std::isnan(v)) continue;
      if (BitsPerSample != 16 && (std::fabs(v) >= 3.4e38f)) {
        // An extreme value is the file's own void marker.
        NoDataValue = v;
        getPixelParams()->getPixel()->setGridNoValue(v);
        replaced = true;
        continue;
      }
      MinZ = std::min(MinZ, v);
      MaxZ = std::max(MaxZ, v);
    }
  }
}

// The pass side by side: each strip or tile holding sampled rows is a
// piece; the threads (the calling one among them) take the pieces in the
// file's order, each with a decoder of its own reading the file at offsets,
// and keep the range of each sampled row's part. The parts are then joined
// in the file's order, so the outcome is the ordered loop's. While the
// threads run, the layer, its strip table and its JPEG tables are only
// read. Answers false, having changed nothing, where the pass is better
// run in order.
bool TGIS_LayerTIFF::rangeInParallel(const std::vector<int32_t>& rows, float stated) {
  if (!IsCompressed || RangeThreads == 1 || rows.size() < 2 || BitsPerSample < 8 ||
      RowsPerStrip <= 0 || TilesAcross <= 0)
    return false;
  if (uint64_t(rows.size()) * uint64_t(TilesAcross) > MaxRangeParts) return false;
  try {
    Alive();
    initDecoder();
  } catch (const std::exception&) {
    return false;
  }
  const cc::files::InputFile* file = FileStream ? FileStream->File() : nullptr;
  if (Decoders.empty() || !file) return false;

  // The pieces: each strip or tile holding sampled rows. What they store
  // decides the threads before any piece is made (a small file takes the
  // ordered pass at once).
  uint64_t storedBytes = 0;
  size_t pieceCount = 0;
  for (size_t i = 0; i < rows.size();) {
    const int32_t tileRow = rows[i] / RowsPerStrip;
    size_t j = i + 1;
    while (j < rows.size() && rows[j] / RowsPerStrip == tileRow) ++j;
    for (int32_t c = 0; c < TilesAcross; ++c) {
      const int32_t tile = tileRow * TilesAcross + c;
      if (tile >= 0 && size_t(tile) < Strips.size()) storedBytes += Strips[size_t(tile)].Bytes;
    }
    pieceCount += size_t(TilesAcross);
    i = j;
  }
  // The work is the bytes the file holds: stated counts past its end (a
  // damaged header) would start threads for nothing.
  storedBytes = std::min<uint64_t>(storedBytes, file->Size());
  const bool bounded = RangeThreads <= 1;
  if (bounded && storedBytes / RangeBytesPerWorker + 1 < 2) return false;
  // Never more threads than processors, nor (left to the layer) than the
  // work needs, nor many more than the idle processors: threads on
  // processors that are busy already take more work and hardly less time.
  // Two still gain on a busy machine, whose scheduler shares processors
  // between sessions rather than threads.
  uint64_t threads = std::min<uint64_t>(cc::sys::Processors(), pieceCount);
  if (!bounded) {
    threads = std::min<uint64_t>(threads, uint64_t(RangeThreads));
  } else {
    threads = std::min<uint64_t>(threads, storedBytes / RangeBytesPerWorker + 1);
    threads = std::min<uint64_t>(threads, std::max(RangeThreadsWhenBusy, cc::sys::IdleProcessors()));
  }
  // Each thread's decoder holds a whole decoded strip or tile: together
  // they hold no more than a single decoder may.
  const uint64_t pieceBytes = uint64_t(std::max(Decoders[0]->State.RowBytes, 1)) * uint64_t(RowsPerStrip);
  threads = std::min<uint64_t>(threads, std::max<uint64_t>(1, uint64_t(GisTIFFStripCacheBytes) / pieceBytes));
  if (threads < 2) return false;

  // Its sampled rows are rows[first ..], and `parts` their ranges.
  struct Piece {
    int32_t tile = 0, column = 0;
    size_t first = 0, count = 0;
    std::vector<CellRange> parts;
  };
  std::vector<Piece> pieces;
  try {
    pieces.reserve(pieceCount);
    for (size_t i = 0; i < rows.size();) {
      const int32_t tileRow = rows[i] / RowsPerStrip;
      size_t j = i + 1;
      while (j < rows.size() && rows[j] / RowsPerStrip == tileRow) ++j;
      for (int32_t c = 0; c < TilesAcross; ++c) {
        Piece p;
        p.tile = tileRow * TilesAcross + c;
        p.column = c;
        p.first = i;
        p.count = j - i;
        p.parts.resize(p.count);
        pieces.push_back(std::move(p));
      }
      i = j;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }

  // A decoder per thread, set as the layer's, reading through the file.
  std::vector<std::unique_ptr<TGIS_FileTIFFDecoder>> decoders;
  for (uint64_t t = 0; t < threads; ++t) {
    auto d = std::make_unique<TGIS_FileTIFFDecoder>();
    d->State = Decoders[0]->State;
    d->State.Stream = nullptr;
    d->State.File = file;
    d->SetUp();
    decoders.push_back(std::move(d));
  }
  const int32_t tileWidth = TileWidth, pageWidth = PageWidth, rowsPerStrip = RowsPerStrip;
  const SampleLayout layout{BitsPerSample, SampleFormat, BigEndian};
  const size_t stride = size_t(sampleBytes()) * size_t(IsContiguous ? SamplesPerPixel : 1);
  std::atomic<size_t> next{0};
  // A row whose part cannot be read whole stays out as damaged, as in the
  // ordered loop; nothing leaves a thread.
  auto work = [&](TGIS_FileTIFFDecoder& d) {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
      Piece& p = pieces[k];
      try {
        const int64_t x0 = int64_t(p.column) * tileWidth;
        const size_t px = size_t(std::clamp<int64_t>(pageWidth - x0, 0, tileWidth));
        for (size_t i = 0; i < p.count; ++i) {
          CellRange& c = p.parts[i];
          try {
            c.ok = d.DecodeLine(rows[p.first + i] % rowsPerStrip, p.tile) != 0;
          } catch (...) {
            c.ok = false;
          }
          if (c.ok) rangeOfCells(layout, stride, d.State.Row.data(), px, stated, c);
        }
      } catch (...) {
        for (CellRange& c : p.parts) c.ok = false;
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    for (uint64_t t = 1; t < threads; ++t) {
      try {
        pool.emplace_back([&work, d = decoders[t].get()] { work(*d); });
      } catch (const std::system_error&) {
        break;
      }
    }
    work(*decoders[0]);
    RangeThreadsUsed = int32_t(pool.size() + 1);
  }  // the threads are joined here

  // The parts joined left to right, the rows in order.
  const size_t across = size_t(TilesAcross);
  for (size_t g = 0; g < pieces.size(); g += across) {
    for (size_t i = 0; i < pieces[g].count; ++i) {
      CellRange row = pieces[g].parts[i];
      for (size_t c = 1; c < across; ++c) joinRight(row, pieces[g + c].parts[i]);
      if (!row.ok) continue;
      if (row.any) {
        MinZ = std::min(MinZ, row.lo);
        MaxZ = std::max(MaxZ, row.hi);
      }
      if (row.extremes) {
        // As the ordered loop leaves it: the last void marker of the row,
        // unless a not-a-number cell after it (read as the no-data value
        // the row started with, when that was a marker) brings that back.
        const float start = NoDataValue;
        const float end = row.nanAfterExtreme && start != stated && !std::isnan(start)
                              ? start
                              : row.lastExtreme;
        NoDataValue = end;
        if (row.distinct || row.firstExtreme != start) getPixelParams()->getPixel()->setGridNoValue(end);
      }
    }
  }
  return true;
}

void TGIS_LayerTIFF::prepareMinMaxZ(double fraction) {
  int32_t count;
  if (fraction > 0 && fraction <= 1)
    count = std::max<int32_t>(1, int32_t(std::lround(fraction * PageHeight)));
  else
    count = std::min(PageHeight, MinMaxRows);
  count = std::min(count, PageHeight);
  const double step = double(PageHeight) / count;
  std::vector<int32_t> rows;
  rows.reserve(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i)
    rows.push_back(std::clamp(int32_t(step / 2 + i * step), 0, PageHeight - 1));
  // The no-data value the file states stays void when an extreme cell
  // takes its place: its cells never enter the range.
  const float stated = NoDataValue;
  if (!rangeInParallel(rows, stated)) {
    RangeThreadsUsed = 1;
    rangeInOrder(rows, stated);
  }
  GridRowIndex = -1;
}

// TIFF and GeoTIFF pictures and grids: classic TIFF in either byte order.
void GisRegisterLayerTIFF() {
  TGIS_LayerFormat f;
  f.name = "TIFF";
  f.description = "Tag Image File Format";
  f.extensions = {"TIF", "TIFF"};
  f.identify = [](cc::ByteView head) {
    if (head.size() < 4) return cc::FormatMatch::No;
    const bool ii = head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
    const bool mm = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42;
    return ii || mm ? cc::FormatMatch::Yes : cc::FormatMatch::No;
  };
  // Written by the program's view export (a bitmap saved as TIFF).
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerTIFF>();
  };
  GisLayerFormats().Register(std::move(f));
}
