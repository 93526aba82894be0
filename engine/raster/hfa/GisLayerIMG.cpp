/*
 * Reads IMG files with a node-tree header. readFileInfo checks the header tag, walks the tree from
 * the root and builds one Band per layer node, with its block table, statistics, void value,
 * colour table or spill-file layout. setUp then shows either one band as a grid (finishGrid) or a
 * colour or palette image (finishImage), and works out a stretch for each band. Rows come from
 * getImgLineSegment, which loads a whole row of blocks per band into cache_ through loadBlockRow;
 * compressed blocks are decoded by decompressBlock. setupParams switches the shown band or the
 * image bands from the pixel parameters, and GisRegisterLayerIMG registers the format with its tag
 * check.
 */
#include "engine/raster/hfa/GisLayerIMG.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

constexpr char UnsupportedText[] = "0997 Unsupported IMG format";
constexpr char Tag[] = "EHFA_HEADER_TAG";
// Each tree node record is this many bytes: the name at offset 24 (up to 64 bytes) and the type at
// 88 (up to 32 bytes).
constexpr size_t EntryBytes = 124;
// The block-state data is a 22-byte head that starts with the record count, followed by 14-byte
// records.
constexpr size_t EdmsHead = 22, EdmsRecord = 14;
constexpr uint32_t MaxColumnRows = 65536;

template <class T>
T le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bits per cell of the pixel types read (0 for the others: complex).
int32_t cellBits(int32_t type) {
  switch (type) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: case 4: return 8;
    case 5: case 6: return 16;
    case 7: case 8: case 9: return 32;
    case 10: return 64;
    default: return 0;
  }
}
// Sub-byte types give 0 bytes; callers check for that before using the result.
int32_t cellBytes(int32_t type) { return cellBits(type) / 8; }

// Callers reach this only for types 3 to 10; type 10 and anything else falls to the 8-byte double
// case.
float cellValue(const uint8_t* p, int32_t type) {
  switch (type) {
    case 3: return float(p[0]);
    case 4: return float(int8_t(p[0]));
    case 5: return float(le<uint16_t>(p));
    case 6: return float(le<int16_t>(p));
    case 7: return float(le<uint32_t>(p));
    case 8: return float(le<int32_t>(p));
    case 9: return le<float>(p);
    default: return float(le<double>(p));
  }
}

struct Node {
  uint32_t next = 0, child = 0, dataOffset = 0, dataSize = 0;
  std::string name, type;
};

}  // namespace

TGIS_LayerIMG::TGIS_LayerIMG() = default;
TGIS_LayerIMG::~TGIS_LayerIMG() { Dormant(); }

// Decodes a compressed block. A 13-byte head gives the minimum, the run count (-1 when there are
// no runs), the offset of the value area and the bits per value; the run counts lie between byte
// 13 and that offset. Returns false when any count or value would lie beyond n, or when the runs
// do not fill exactly cells cells.
bool TGIS_LayerIMG::decompressBlock(const uint8_t* p, size_t n, int32_t pixelType, float* out, size_t cells) {
  if (n < 13) return false;
  const int32_t minInt = le<int32_t>(p);
  const int32_t runs = le<int32_t>(p + 4);
  const int32_t dataOffset = le<int32_t>(p + 8);
  const int32_t bits = p[12];
  // The value area must start after the head and not beyond the end.
  if (dataOffset < 13 || size_t(dataOffset) > n) return false;
  if (!(bits == 0 || bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32))
    return false;
  const uint8_t* values = p + dataOffset;
  const size_t valueBytes = n - size_t(dataOffset);
  // Value k of the value area: sub-byte values least significant first,
  // wider ones big-endian.
  auto value = [&](size_t k, float& v) {
    uint32_t u = 0;
    // With zero bits, every value is the minimum itself.
    if (bits == 0) {
    } else if (bits < 8) {
      const size_t bit = k * size_t(bits);
      if (bit / 8 >= valueBytes) return false;
      // For example, with bits 4 and k 3 this reads bit 12: byte 1 shifted by 4, the high nibble
      // of the second byte.
      u = (values[bit / 8] >> (bit % 8)) & ((1u << bits) - 1);
    } else {
      const size_t b = size_t(bits / 8);
      if ((k + 1) * b > valueBytes) return false;
      // Wider values are assembled most significant byte first.
      for (size_t i = 0; i < b; ++i) u = u << 8 | values[k * b + i];
    }
    if (pixelType == 9) {
      // Floats: the value is added to the minimum's bits.
      const uint32_t sum = u + uint32_t(minInt);
      std::memcpy(&v, &sum, 4);
    } else {
      // The sum in the band's own type (a signed 16-bit band wraps).
      const int64_t sum = int64_t(u) + minInt;
      switch (pixelType) {
        case 3: v = float(uint8_t(sum)); break;
        case 4: v = float(int8_t(sum)); break;
        case 5: v = float(uint16_t(sum)); break;
        case 6: v = float(int16_t(sum)); break;
        case 7: v = float(uint32_t(sum)); break;
        case 8: v = float(int32_t(sum)); break;
        default: v = float(sum);
      }
    }
    return true;
  };
  size_t i = 0;
  // Without runs, cell i takes value i of the value area.
  if (runs == -1) {
    for (; i < cells; ++i)
      if (!value(i, out[i])) return false;
    return true;
  }
  if (runs < 0) return false;
  size_t at = 13;
  // A run's count starts in the low 6 bits of a byte whose top 2 bits give how many more bytes
  // follow, most significant first: 0x41 0x00 gives 256 cells.
  for (int32_t k = 0; k < runs && i < cells; ++k) {
    if (at >= size_t(dataOffset)) return false;
    const uint8_t c = p[at++];
    uint32_t count = c & 0x3F;
    for (int e = 0; e < (c >> 6); ++e) {
      if (at >= size_t(dataOffset)) return false;
      count = count << 8 | p[at++];
    }
    float v;
    // Run k takes value k of the value area.
    if (!value(size_t(k), v)) return false;
    // Counts past the end of the block are cut; runs that stop short make the final check fail.
    for (uint32_t j = 0; j < count && i < cells; ++j) out[i++] = v;
  }
  return i == cells;
}

void TGIS_LayerIMG::readFileInfo() {
  data_ = GisTakeMainFile(*FilesInfo);
  const uint64_t fileSize = data_.Size();
  // Kinds of data not read: the catalogue's unsupported text; a damaged
  // tree: the bad-format error naming the file.
  auto unsupported = [&]() { throw EGIS_Exception(UnsupportedText, Path, 0); };
  auto damaged = [&]() { GisRaiseBadFormat(Path); };
  uint8_t head[20];
  if (fileSize < 20) GisRaiseBadFormat(Path);
  readExactly(data_, 0, head, 20);
  // sizeof Tag includes the terminating zero, so 16 bytes are compared; the header record's offset
  // follows at byte 16.
  if (std::memcmp(head, Tag, sizeof Tag) != 0) GisRaiseBadFormat(Path);
  const uint32_t headerAt = le<uint32_t>(head + 16);
  // The header record is 18 bytes, and the root node's offset is at byte 8 of it.
  if (uint64_t(headerAt) + 18 > fileSize) damaged();
  uint8_t rec[18];
  readExactly(data_, headerAt, rec, 18);
  const uint32_t rootAt = le<uint32_t>(rec + 8);

  // Each node offset may be visited once, and no more than GisIMGMaxNodes nodes in all, so a
  // looping or oversized tree is reported as damaged instead of being walked without end.
  std::set<uint32_t> seen;
  auto node = [&](uint32_t at) {
    if (at == 0 || uint64_t(at) + EntryBytes > fileSize || !seen.insert(at).second ||
        int32_t(seen.size()) > GisIMGMaxNodes)
      damaged();
    uint8_t e[EntryBytes];
    readExactly(data_, at, e, EntryBytes);
    Node n;
    n.next = le<uint32_t>(e);
    n.child = le<uint32_t>(e + 12);
    n.dataOffset = le<uint32_t>(e + 16);
    n.dataSize = le<uint32_t>(e + 20);
    n.name.assign(reinterpret_cast<const char*>(e + 24), strnlen(reinterpret_cast<const char*>(e + 24), 64));
    n.type.assign(reinterpret_cast<const char*>(e + 88), strnlen(reinterpret_cast<const char*>(e + 88), 32));
    return n;
  };
  auto nodeData = [&](const Node& n) {
    if (uint64_t(n.dataOffset) + n.dataSize > fileSize) damaged();
    std::vector<uint8_t> b(n.dataSize);
    readExactly(data_, n.dataOffset, b.data(), b.size());
    return b;
  };
  auto children = [&](const Node& parent) {
    std::vector<Node> out;
    // Children are a chain of next links from the parent's child offset; offset 0 ends the chain.
    for (uint32_t at = parent.child; at != 0;) {
      out.push_back(node(at));
      at = out.back().next;
    }
    return out;
  };

  const Node root = node(rootAt);
  // map_ is reset, so the grid stays unplaced unless a map-info node gives a usable placement.
  map_ = MapInfo{};
  for (const Node& layer : children(root)) {
    // Only Eimg_Layer nodes become bands, in the order of the tree.
    if (layer.type != "Eimg_Layer") continue;
    const std::vector<uint8_t> d = nodeData(layer);
    if (d.size() < 20) damaged();
    Band b;
    b.width = le<int32_t>(d.data());
    b.height = le<int32_t>(d.data() + 4);
    b.pixelType = le<uint16_t>(d.data() + 10);
    b.blockWidth = le<int32_t>(d.data() + 12);
    b.blockHeight = le<int32_t>(d.data() + 16);
    // A type with no bit size is reported as unsupported rather than damaged.
    if (cellBits(b.pixelType) == 0) unsupported();
    // A block is capped at 2^24 cells, so the buffers for one block stay bounded.
    if (b.width < 1 || b.height < 1 || b.blockWidth < 1 || b.blockHeight < 1 ||
        int64_t(b.blockWidth) * b.blockHeight > (int64_t(1) << 24))
      damaged();
    for (const Node& c : children(layer)) {
      if (c.type == "Edms_State") {
        const std::vector<uint8_t> s = nodeData(c);
        if (s.size() < EdmsHead) damaged();
        const uint32_t n = le<uint32_t>(s.data());
        // Every record within the node's data before any is kept.
        if (uint64_t(n) * EdmsRecord + EdmsHead > s.size()) damaged();
        // Only the offset, size, valid flag and compressed flag of each record are kept.
        b.blocks.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* r = s.data() + EdmsHead + size_t(i) * EdmsRecord;
          b.blocks[i].offset = le<uint32_t>(r + 2);
          b.blocks[i].size = le<uint32_t>(r + 6);
          b.blocks[i].valid = le<uint16_t>(r + 10) != 0;
          b.blocks[i].compressed = le<uint16_t>(r + 12) != 0;
        }
      } else if (c.type == "Eprj_MapInfo") {
        const std::vector<uint8_t> m = nodeData(c);
        // The projection name, then three points of two doubles, each
        // after its count and offset.
        size_t p = 0;
        if (m.size() < 8) continue;
        // p skips the projection name, whose length is the first word. Each point is read 8 bytes
        // past p, and p then moves 24 bytes: v[0] and v[1] become the centre of the upper-left
        // cell, and v[4] and v[5] the cell sizes.
        p = 8 + le<uint32_t>(m.data());
        double v[6];
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
          if (p + 8 + 16 > m.size()) ok = false;
          else {
            v[2 * k] = le<double>(m.data() + p + 8);
            v[2 * k + 1] = le<double>(m.data() + p + 16);
            p += 24;
          }
        }
        // A zero cell size or a non-finite corner leaves the grid unplaced.
        if (ok && v[4] != 0 && v[5] != 0 && std::isfinite(v[0]) && std::isfinite(v[1])) {
          map_ = {true, v[0], v[1], std::fabs(v[4]), std::fabs(v[5])};
        }
      } else if (c.type == "Esta_Statistics") {
        const std::vector<uint8_t> st = nodeData(c);
        if (st.size() >= 16) {
          const double lo = le<double>(st.data()), hi = le<double>(st.data() + 8);
          // Statistics are kept only when both bounds are finite and ordered.
          if (std::isfinite(lo) && std::isfinite(hi) && lo <= hi) {
            b.hasStatistics = true;
            b.statMin = lo;
            b.statMax = hi;
          }
        }
      } else if (c.type == "Eimg_NonInitializedValue") {
        const std::vector<uint8_t> v = nodeData(c);
        if (v.size() >= 20) {
          // The value's type is at byte 16 and the value itself at byte 20; sub-byte types are
          // ignored.
          const int32_t t = le<uint16_t>(v.data() + 16);
          const int32_t nb = cellBytes(t);
          if (t >= 3 && nb > 0 && v.size() >= 20 + size_t(nb)) {
            b.hasNoData = true;
            b.noData = cellValue(v.data() + 20, t);
          }
        }
      } else if (c.type == "ImgExternalRaster") {
        // Blocks in the spill file: its name, the offsets of the valid
        // flags and of the data, the layers of the stack and this one's
        // place in it.
        const std::vector<uint8_t> x = nodeData(c);
        if (x.size() < 8) damaged();
        const uint32_t len = le<uint32_t>(x.data());
        const size_t p = 8 + size_t(len);
        // The name may be up to 4096 bytes, and the 24 bytes after it must be present; the stack's
        // data offset, count and index sit at p+8, p+16 and p+20.
        if (len > 4096 || p + 24 > x.size()) damaged();
        b.spillName.assign(reinterpret_cast<const char*>(x.data() + 8), strnlen(reinterpret_cast<const char*>(x.data() + 8), len));
        b.stackDataOffset = le<uint64_t>(x.data() + p + 8);
        b.stackCount = le<int32_t>(x.data() + p + 16);
        b.stackIndex = le<int32_t>(x.data() + p + 20);
        if (b.stackCount < 1 || b.stackIndex < 0 || b.stackIndex >= b.stackCount) damaged();
        b.external = true;
      } else if (c.type == "Edsc_Table" && c.name == "Descriptor_Table") {
        std::array<std::vector<double>, 3> rgb;
        for (const Node& col : children(c)) {
          const int k = col.name == "Red" ? 0 : col.name == "Green" ? 1 : col.name == "Blue" ? 2 : -1;
          if (k < 0 || col.type != "Edsc_Column") continue;
          const std::vector<uint8_t> cd = nodeData(col);
          if (cd.size() < 8) continue;
          // Each column is up to MaxColumnRows doubles, stored at the offset given in its second
          // word.
          const uint32_t rows = std::min(le<uint32_t>(cd.data()), MaxColumnRows);
          const uint32_t at = le<uint32_t>(cd.data() + 4);
          if (uint64_t(at) + uint64_t(rows) * 8 > fileSize) damaged();
          rgb[size_t(k)].resize(rows);
          if (rows) readExactly(data_, at, rgb[size_t(k)].data(), size_t(rows) * 8);
        }
        // All three columns must have the same non-zero length, or no palette is kept.
        if (!rgb[0].empty() && rgb[0].size() == rgb[1].size() && rgb[1].size() == rgb[2].size()) {
          b.hasPalette = true;
          b.palette.resize(rgb[0].size());
          for (size_t i = 0; i < rgb[0].size(); ++i)
            for (size_t k = 0; k < 3; ++k)
              b.palette[i][k] = uint8_t(std::clamp(std::lround(rgb[k][i] * 255), 0L, 255L));
        }
      }
    }
    // Counts round up to whole blocks: width 1000 with blockWidth 64 gives 16.
    const int64_t across = (b.width + b.blockWidth - 1) / b.blockWidth;
    const int64_t down = (b.height + b.blockHeight - 1) / b.blockHeight;
    if (b.external) {
      // The spill file (named in the record, else the .ige beside): raw
      // blocks, those of the stack's layers one after another per block.
      if (!spill_.IsOpen()) {
        std::optional<std::string> sp = FilesInfo->InFolder(cc::files::NameOf(b.spillName));
        if (!sp) sp = FilesInfo->Sibling(".ige");
        if (!sp) unsupported();
        spill_ = GisOpenThrough(*FilesInfo, *sp, cc::limits::MaxLayerFileBytes);
      }
      // The block size is in bits rounded up to bytes: 64 x 64 cells of 1 bit give 512 bytes.
      const uint64_t blockSize =
          (uint64_t(b.blockWidth) * uint64_t(b.blockHeight) * uint64_t(cellBits(b.pixelType)) + 7) / 8;
      // The end of the data is computed in double so that it cannot overflow.
      const double last = double(b.stackDataOffset) +
                          double(across * down * b.stackCount) * double(blockSize);
      if (last > double(spill_.Size()) || blockSize > 0xFFFFFFFFu) damaged();
      b.blocks.assign(size_t(across * down), Block{});
      for (size_t i = 0; i < b.blocks.size(); ++i) {
        // Blocks of the stack's layers are interleaved: this layer's block i is block i *
        // stackCount + stackIndex. With 3 layers, layer 1's block 2 is block 7.
        b.blocks[i].offset = b.stackDataOffset + (i * size_t(b.stackCount) + size_t(b.stackIndex)) * blockSize;
        b.blocks[i].size = uint32_t(blockSize);
        b.blocks[i].valid = true;
      }
    }
    // The block table must cover every block of the band, or the band is damaged.
    if (int64_t(b.blocks.size()) < across * down) damaged();
    Bands.push_back(std::move(b));
  }
  if (Bands.empty()) damaged();
  // Bands of different sizes cannot share one grid.
  for (const Band& b : Bands)
    if (b.width != Bands[0].width || b.height != Bands[0].height) unsupported();
  BitWidth = Bands[0].width;
  BitHeight = Bands[0].height;
  // One block-row cache per band, all starting empty.
  cache_.assign(Bands.size(), Cache{});
}

void TGIS_LayerIMG::setCoordinate() {
  if (map_.present) placeByCentre(map_.ulx, map_.uly, map_.sizeX, map_.sizeY);
  else Extent = GisExtent(0, 0, 0, 0), PixelSizeX = PixelSizeY = 0;
  // A world file beside overrides the map information.
  if (FilesInfo->Sibling(".igw")) setWorldFile(".igw");
}

float TGIS_LayerIMG::bandNoData(const Band& b) {
  // A NaN void value matches no cell (NaN cells are voids anyway).
  return b.hasNoData && !std::isnan(b.noData) ? float(b.noData)
         : b.pixelType == 7 ? 0.0f
         : (b.pixelType == 8 || b.pixelType == 9) ? -2147483008.0f
                                                 : 32768.0f;
}

void TGIS_LayerIMG::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  // Release resets FilesInfo when setUp leaves, whether by return or by exception.
  struct Release {
    TGIS_LayerIMG* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  readFileInfo();
  setCoordinate();

  const int32_t n = int32_t(Bands.size());
  // Three or more bands of 8 or 16 bits are a colour image.
  const bool colours =
      std::all_of(Bands.begin(), Bands.end(), [](const Band& b) { return b.pixelType >= 3 && b.pixelType <= 6; });
  // One or two bands of 1 to 8 bits are a palette image of the first band:
  // its colour table, else grey.
  Band& first = Bands[0];
  // One or two bands whose first band has 8 bits or fewer are shown through that band's palette.
  const bool indexed = n <= 2 && first.pixelType <= 4;
  const std::string info = "IMG Erdas Layer";
  if (n >= 3 && colours) {
    // Three colour bands are shown in order; four or more show bands 3, 2 and 1 (0-based) as red,
    // green and blue.
    ImageBands = n == 3 ? std::array<int32_t, 3>{0, 1, 2} : std::array<int32_t, 3>{3, 2, 1};
  } else if (!indexed) {
    // A grid of the first band, its range from its statistics when it has
    // them.
    ShownBand = 0;
    setGridRange(first);
    // The grid path ends here; the stretches below apply only to images.
    finishGrid(bandNoData(first), info);
    return;
  } else {
    ImageBands = {0, 0, 0};
    if (!first.hasPalette) {
      // The pixel layer's default grey palette of the band's depth, black
      // shown as (1, 1, 1) as in every palette image (black is the
      // transparency masks' colour).
      PaletteCount = 1 << cellBits(first.pixelType);
      setBitmapPalette();
      makeBitmapPaletteSafe();
      first.palette.resize(size_t(PaletteCount));
      for (size_t i = 0; i < first.palette.size(); ++i)
        first.palette[i] = {Palette[i][2], Palette[i][1], Palette[i][0]};
      first.hasPalette = first.greyPalette = true;
    }
  }
  // The stretch of 8-bit bands shown as colours or grey: a value becomes
  // value x 255 / (the band's maximum), at most 255. The indexes of a
  // colour table are shown as they are.
  // 16-bit bands by the same rule, over their maximum: the statistics,
  // else the largest value of up to 900 rows spread over the band.
  for (size_t bi = 0; bi < Bands.size(); ++bi) {
    Band& b = Bands[bi];
    b.stretch = 1;
    const bool shownAsValues = !b.hasPalette || b.greyPalette;
    if ((b.pixelType == 3 || b.pixelType == 4) && shownAsValues && b.hasStatistics) {
      const long m = std::lround(b.statMax);
      // For example, statMax 100 gives a stretch of 2.55; maxima of 255 or more, or not above 0,
      // keep 1.
      if (m > 0 && m < 255) b.stretch = 255.0f / float(m);
    }
    if (b.pixelType == 5 || b.pixelType == 6) {
      // A maximum of 0 or less is replaced by 1, so the division in getLine never divides by zero.
      double m = b.hasStatistics ? double(std::lround(b.statMax)) : sampledMax(int32_t(bi));
      b.wideMax = m > 0 ? m : 1;
    }
  }
  // A colour or palette image.
  imageFile_ = true;
  defaultBands_ = ImageBands;
  finishImage(n, info);
  // The image's range is saved, to be restored when setupParams leaves the single-band view.
  imageMinZ_ = MinZ;
  imageMaxZ_ = MaxZ;
}

double TGIS_LayerIMG::sampledMax(int32_t bi) {
  // Rows i * BitHeight / rows spread the samples evenly: with 1800 rows, every second row is read.
  const int32_t rows = std::min<int32_t>(BitHeight, 900);
  std::vector<float> row(static_cast<size_t>(BitWidth));
  double m = 0;
  for (int32_t i = 0; i < rows; ++i) {
    getImgLineSegment(bi, int32_t(int64_t(i) * BitHeight / rows), row.data());
    // m starts at 0, so negative values never lower it.
    for (float v : row) m = std::max(m, double(v));
  }
  return m;
}

void TGIS_LayerIMG::setGridRange(const Band& b) {
  if (b.hasStatistics) MinZ = float(b.statMin), MaxZ = float(b.statMax);
  else MinZ = 1, MaxZ = 0;  // scanned
}

void TGIS_LayerIMG::setupParams() {
  TGIS_ParamsSectionPixel* sp = getPixelParams();
  if (!imageFile_ && sp && !Bands.empty()) {
    // A grid file: "Pixel.GridBand" n shows band n (1-based), 0 the first.
    const int32_t g = sp->getPixel()->getGridBand();
    const int32_t want = g >= 1 && g <= int32_t(Bands.size()) ? g - 1 : 0;
    if (want != ShownBand) {
      const Band& b = Bands[size_t(want)];
      // The band's own void value, unless the user chose another.
      if (NoDataValue == bandNoData(Bands[size_t(ShownBand)])) {
        NoDataValue = bandNoData(b);
        sp->getPixel()->setGridNoValue(NoDataValue);
      }
      ShownBand = want;
      // The held row belongs to the old band.
      dropHeldRow();
      setGridRange(b);
      if (MinZ > MaxZ) {
        MinZ = 3.4e38f;
        MaxZ = -3.4e38f;
        prepareMinMaxZ(-1);
        if (MinZ > MaxZ) MinZ = MaxZ = 0;
      }
    }
  }
  if (imageFile_ && sp) {
    TGIS_ParamsPixel& p = *sp->getPixel();
    const int32_t n = int32_t(Bands.size());
    const int32_t g = p.getGridBand();
    // Band view is entered, or the band switched, only when the requested band differs from the
    // one shown.
    if (g >= 1 && g <= n && (!IsGridImage || ShownBand != g - 1)) {
      // One band through the colour ramp: its own range.
      ShownBand = g - 1;
      IsGridImage = true;
      NoDataValue = imageNoData_;
      dropHeldRow();
      MinZ = 3.4e38f;
      MaxZ = -3.4e38f;
      prepareMinMaxZ(-1);
      if (MinZ > MaxZ) MinZ = MaxZ = 0;
    } else if (g < 1 && IsGridImage) {
      IsGridImage = false;
      ShownBand = 0;
      dropHeldRow();
      MinZ = imageMinZ_;
      MaxZ = imageMaxZ_;
    }
    const int32_t bands[3] = {p.getRedBand(), p.getGreenBand(), p.getBlueBand()};
    for (size_t k = 0; k < 3; ++k)
      ImageBands[k] = bands[k] >= 1 ? std::min(bands[k], n) - 1 : defaultBands_[k];
  }
  T_GridRowsLayer::setupParams();
}

void TGIS_LayerIMG::loadBlockRow(int32_t bi, int32_t blockRow) {
  Band& b = Bands[size_t(bi)];
  Cache& c = cache_[size_t(bi)];
  // blockRow is cleared first, so a read error leaves the cache marked empty.
  c.blockRow = -1;
  const size_t bw = size_t(b.blockWidth), bh = size_t(b.blockHeight);
  const int32_t across = (BitWidth + b.blockWidth - 1) / b.blockWidth;
  const size_t cells = bw * bh;
  const size_t bits = size_t(cellBits(b.pixelType));
  // Cells of missing or invalid blocks stay NoDataValue in grid view and 0 in image view.
  c.cells.assign(bh * size_t(BitWidth), IsGridImage ? NoDataValue : 0.0f);
  blockCells_.resize(cells);
  const cc::files::InputFile& file = b.external ? spill_ : data_;
  for (int32_t k = 0; k < across; ++k) {
    const Block& blk = b.blocks[size_t(blockRow) * size_t(across) + size_t(k)];
    if (!blk.valid || blk.size == 0) continue;
    // The block's bounds are checked against the size of the file that holds it before the read.
    if (blk.offset + blk.size > file.Size()) raiseRead();
    raw_.resize(blk.size);
    readExactly(file, blk.offset, raw_.data(), raw_.size());
    if (blk.compressed) {
      if (!decompressBlock(raw_.data(), raw_.size(), b.pixelType, blockCells_.data(), cells)) raiseRead();
    } else if (bits < 8) {
      // Sub-byte cells, least significant bits first.
      if (raw_.size() < (cells * bits + 7) / 8) raiseRead();
      const uint32_t mask = (1u << bits) - 1;
      for (size_t i = 0; i < cells; ++i)
        blockCells_[i] = float((raw_[i * bits / 8] >> (i * bits % 8)) & mask);
    } else {
      const size_t nb = bits / 8;
      if (raw_.size() < cells * nb) raiseRead();
      if (b.pixelType == 9)  // little-endian floats as the machine holds them
        std::memcpy(blockCells_.data(), raw_.data(), cells * 4);
      else
        for (size_t i = 0; i < cells; ++i) blockCells_[i] = cellValue(raw_.data() + i * nb, b.pixelType);
    }
    const size_t c0 = size_t(k) * bw;
    // The last block column may reach past BitWidth; only its first cols columns are copied.
    const size_t cols = std::min(bw, size_t(BitWidth) - c0);
    for (size_t r = 0; r < bh; ++r)
      std::copy_n(blockCells_.begin() + int64_t(r * bw), cols, c.cells.begin() + int64_t(r * size_t(BitWidth) + c0));
  }
  c.blockRow = blockRow;
}

void TGIS_LayerIMG::getImgLineSegment(int32_t bi, int32_t row, float* out) {
  const Band& b = Bands[size_t(bi)];
  const int32_t br = row / b.blockHeight;
  if (cache_[size_t(bi)].blockRow != br) loadBlockRow(bi, br);
  // The row's place within the cached block row is row modulo blockHeight.
  std::copy_n(cache_[size_t(bi)].cells.begin() + int64_t(row % b.blockHeight) * BitWidth, BitWidth, out);
}

void TGIS_LayerIMG::getImgGLineSegment(int32_t row, float* out) { getImgLineSegment(ShownBand, row, out); }

// Grid reads always come from ShownBand.
void TGIS_LayerIMG::readRow(int32_t row, float* out) { getImgGLineSegment(row, out); }

int32_t TGIS_LayerIMG::getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  if (IsGridImage) return T_GridRowsLayer::getLine(buffer, row, offset, bytes);
  if (row < 0 || row >= BitHeight || offset < 0 || bytes <= 0) return 0;
  const int32_t first = offset / 3;
  // The request is clipped to the row: offset 30 with bytes 3000 in a 100-wide row gives 90
  // pixels.
  const int32_t n = std::min<int32_t>(bytes / 3, BitWidth - first);
  if (n <= 0) return 0;
  for (int k = 0; k < 3; ++k) {
    rgb_[k].resize(size_t(BitWidth));
    getImgLineSegment(ImageBands[size_t(k)], row, rgb_[k].data());
  }
  const Band& b0 = Bands[size_t(ImageBands[0])];
  // A palette is used only for images of at most two bands, and through the first image band's
  // table.
  const bool palette = Bands.size() <= 2 && b0.hasPalette;
  // The byte of a value as stored (signed bytes as their two's complement),
  // stretched by its band.
  auto byteOf = [&](int k, int32_t i) {
    const Band& b = Bands[size_t(ImageBands[size_t(k)])];
    // wideMax is positive only for 16-bit bands (set in setUp): value 500 with wideMax 1000 gives
    // 127.
    if (b.wideMax > 0)
      return uint8_t(std::clamp(std::floor(double(rgb_[k][size_t(first + i)]) * 255 / b.wideMax), 0.0, 255.0));
    // Signed bytes keep their stored pattern, so -1 gives 255.
    const uint8_t v = uint8_t(int32_t(rgb_[k][size_t(first + i)]) & 0xFF);
    return b.stretch == 1 ? v : uint8_t(std::min(255.0f, float(v) * b.stretch));
  };
  for (int32_t i = 0; i < n; ++i) {
    uint8_t r, g, bl;
    if (palette) {
      const size_t v = byteOf(0, i);
      // Indexes past the end of the table give black.
      const std::array<uint8_t, 3> c = v < b0.palette.size() ? b0.palette[v] : std::array<uint8_t, 3>{0, 0, 0};
      r = c[0], g = c[1], bl = c[2];
    } else {
      r = byteOf(0, i);
      g = byteOf(1, i);
      bl = byteOf(2, i);
    }
    // Each pixel is written blue, green, red.
    buffer[i * 3] = bl;
    buffer[i * 3 + 1] = g;
    buffer[i * 3 + 2] = r;
  }
  return n * 3;
}

void GisRegisterLayerIMG() {
  TGIS_LayerFormat f;
  f.name = "IMG";
  f.description = "ERDAS IMAGINE Image File Format";
  f.extensions = {"IMG"};
  // A file is claimed only when its first bytes equal the tag, including its terminating zero.
  f.identify = [](cc::ByteView head) {
    return head.size() >= sizeof Tag && std::memcmp(head.data(), Tag, sizeof Tag) == 0 ? cc::FormatMatch::Yes
                                                                                       : cc::FormatMatch::No;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerIMG>();
  };
  GisLayerFormats().Register(std::move(f));
}
