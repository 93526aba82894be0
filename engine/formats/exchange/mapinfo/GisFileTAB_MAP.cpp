#include "engine/formats/exchange/mapinfo/GisFileTAB_MAP.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"

namespace {

constexpr int64_t kHeaderBytes = 512;
constexpr int32_t kPenDef = 1, kBrushDef = 2, kFontDef = 3, kSymbolDef = 4;
constexpr int32_t kFontNameBytes = 32;
constexpr int32_t kMaxPixelWidth = 8;

template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

}  // namespace

// ---------------------------------------------------------------- header

TGIS_FileTAB_MAPInternal::TGIS_FileTAB_MAPInternal(const std::string& path, bool writable)
    : TGIS_BufferedFileStream(path, writable) {}

TGIS_FileTAB_MAPInternal::TGIS_FileTAB_MAPInternal(const std::string& path, cc::files::InputFile file)
    : TGIS_BufferedFileStream(path, std::move(file)) {}

void TGIS_FileTAB_MAPInternal::badFormat() const {
  throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, getPath(), 0);
}

void TGIS_FileTAB_MAPInternal::readRaw(void* buffer, int64_t count) {
  if (Read(buffer, count) != count) badFormat();
}

TGIS_Point TGIS_FileTAB_MAPInternal::ConvertCoordinate(double x, double y) const {
  TGIS_Point p;
  if (Quadrant == 0 || Quadrant == 2 || Quadrant == 3)
    p.X = -(x + XDisplacement) / XScale;
  else
    p.X = (x - XDisplacement) / XScale;
  if (Quadrant == 0 || Quadrant == 3 || Quadrant == 4)
    p.Y = -(y + YDisplacement) / YScale;
  else
    p.Y = (y - YDisplacement) / YScale;
  return p;
}

void TGIS_FileTAB_MAPInternal::ReadHeader() {
  uint8_t h[kHeaderBytes];
  Seek(0, soBeginning);
  readRaw(h, kHeaderBytes);
  Version = get<int16_t>(h + 260);
  const int32_t box[4] = {get<int32_t>(h + 272), get<int32_t>(h + 276), get<int32_t>(h + 280),
                          get<int32_t>(h + 284)};
  const int32_t firstIndexBlock = get<int32_t>(h + 304);
  FirstToolBlock = get<int32_t>(h + 312);
  CoordPrecision = h[352];
  Quadrant = h[353];
  ToolBlockCount = get<int16_t>(h + 360);
  // The header places the spatial index and the first tool block: a file
  // that ends before either block is whole was cut (its styles would be
  // lost without a word).
  const auto beyondEnd = [&](int64_t block) { return block < 0 || block + GIS_MAP_BLOCK_SIZE > getSize(); };
  if (firstIndexBlock != 0 && beyondEnd(firstIndexBlock)) badFormat();
  if (ToolBlockCount != 0 && beyondEnd(FirstToolBlock)) badFormat();
  UnitsCode = h[367];
  XScale = get<double>(h + 368);
  YScale = get<double>(h + 376);
  XDisplacement = get<double>(h + 384);
  YDisplacement = get<double>(h + 392);
  for (int i = 0; i < 6; ++i) ProjectionParams[i] = Version > 200 ? get<double>(h + 400 + 8 * i) : 0;
  for (int i = 0; i < 3; ++i) DatumShift[i] = Version > 200 ? get<double>(h + 448 + 8 * i) : 0;
  for (int i = 0; i < 5; ++i) DatumParams[i] = Version > 200 ? get<double>(h + 472 + 8 * i) : 0;
  if (Version <= 100) {
    XScale = YScale = std::pow(10.0, CoordPrecision);
    XDisplacement = YDisplacement = 0;
  }
  const TGIS_Point lo = ConvertCoordinate(box[0], box[1]);
  const TGIS_Point hi = ConvertCoordinate(box[2], box[3]);
  Extent = {lo.X, lo.Y, hi.X, hi.Y};
  if (Extent.XMin > Extent.XMax) std::swap(Extent.XMin, Extent.XMax);
  if (Extent.YMin > Extent.YMax) std::swap(Extent.YMin, Extent.YMax);
  if (XDisplacement == 0 && YDisplacement == 0 && box[0] == 0 && box[1] == 0 && box[2] == 0 &&
      box[3] == 0)
    Extent = GisNoWorld();
  Pens.clear();
  Brushes.clear();
  Symbols.clear();
  ReadPenDef();
}

void TGIS_FileTAB_MAPInternal::ReadPenDef() {
  if (ToolBlockCount == 0) return;
  const int64_t keep = getPosition();
  Seek(int64_t(FirstToolBlock) + 8, soBeginning);
  ReadAllToolDefs();
  Seek(keep, soBeginning);
}

// ---------------------------------------------------------------- blocks

void TGIS_FileTAB_MAP::StartChain() { jumps_ = 0; }

void TGIS_FileTAB_MAP::followChain(int64_t p) {
  const int64_t size = getSize();
  const int64_t maxJumps = size / GIS_MAP_BLOCK_SIZE + 1;
  for (;;) {
    if (p < 1 || p > size) badFormat();
    const int64_t block = (p - 1) / GIS_MAP_BLOCK_SIZE * GIS_MAP_BLOCK_SIZE;
    Seek(block + 4, soBeginning);
    uint32_t v = 0;
    readRaw(&v, 4);
    // A chain never visits more blocks than the file holds: more is a loop.
    if (++jumps_ > maxJumps) badFormat();
    if (v & 0xC0000000u) {
      p += GIS_MAP_BLOCK_SIZE;  // no block address: the same place one block on
      continue;
    }
    if (v != 0 && int64_t(v) <= size)
      Seek(int64_t(v) + 8, soBeginning);
    else
      Seek(p, soBeginning);
    return;
  }
}

void TGIS_FileTAB_MAP::NextBlock(int32_t n) {
  const int64_t p = getPosition();
  if (n > 0) {
    const int64_t r = (p + n) % GIS_MAP_BLOCK_SIZE;
    if (r == 0 || r > n) return;
  } else if (n < 0) {
    if (p % GIS_MAP_BLOCK_SIZE != 0) return;
  }
  followChain(p);
}

void TGIS_FileTAB_MAP::Move(int64_t n) {
  while (n > 0) {
    const int64_t b = getPosition() % GIS_MAP_BLOCK_SIZE;
    if (b + n < GIS_MAP_BLOCK_SIZE) {
      Seek(n, soCurrent);
      return;
    }
    const int64_t before = getPosition();
    NextBlock(0);
    // The rest of this block, byte for byte: the section headers of
    // compressed objects (18 bytes) leave positions that are not a
    // multiple of 4.
    const int64_t step = GIS_MAP_BLOCK_SIZE - b;
    if (step == 0 && getPosition() == before) badFormat();  // no progress
    n -= step;
  }
}

template <class T>
T TGIS_FileTAB_MAP::readPrimitive() {
  NextBlock(int32_t(sizeof(T)));
  T v;
  readRaw(&v, sizeof(T));
  NextBlock(-1);
  return v;
}

uint8_t TGIS_FileTAB_MAP::ReadByte() { return readPrimitive<uint8_t>(); }
uint16_t TGIS_FileTAB_MAP::ReadWord() { return readPrimitive<uint16_t>(); }
int16_t TGIS_FileTAB_MAP::ReadSmallint() { return readPrimitive<int16_t>(); }
uint32_t TGIS_FileTAB_MAP::ReadLongword() { return readPrimitive<uint32_t>(); }
int32_t TGIS_FileTAB_MAP::ReadLongint() { return readPrimitive<int32_t>(); }
double TGIS_FileTAB_MAP::ReadDouble() { return readPrimitive<double>(); }

uint32_t TGIS_FileTAB_MAP::ReadColor() {
  const uint32_t b0 = ReadByte(), b1 = ReadByte(), b2 = ReadByte();
  return b2 * 65536 + b1 * 256 + b0;
}

void TGIS_FileTAB_MAP::ReadRecord() {
  StartChain();
  ObjectType = ReadByte();
  RowId = ReadLongint();
  CenterX = CenterY = 0;
}

void TGIS_FileTAB_MAP::ReadCenter() {
  CenterX = ReadLongint();
  CenterY = ReadLongint();
}

void TGIS_FileTAB_MAP::ReadCenterFromBlock() {
  const int64_t keep = getPosition();
  if (keep < 1) badFormat();
  const int64_t block = (keep - 1) / GIS_MAP_BLOCK_SIZE * GIS_MAP_BLOCK_SIZE;
  Seek(block + 4, soBeginning);
  int32_t c[2];
  readRaw(c, 8);
  CenterX = c[0];
  CenterY = c[1];
  Seek(keep, soBeginning);
}

TGIS_Point TGIS_FileTAB_MAP::ReadCoordinate(bool compressed) {
  double x, y;
  if (compressed) {
    x = double(ReadSmallint()) + CenterX;
    y = double(ReadSmallint()) + CenterY;
  } else {
    x = ReadLongint();
    y = ReadLongint();
  }
  return ConvertCoordinate(x, y);
}

TGIS_Extent TGIS_FileTAB_MAP::ReadExtent(bool compressed) {
  const TGIS_Point a = ReadCoordinate(compressed);
  const TGIS_Point b = ReadCoordinate(compressed);
  return {a.X, a.Y, b.X, b.Y};
}

void TGIS_FileTAB_MAP::ReadAllToolDefs() {
  StartChain();
  // Every definition takes at least 8 bytes: the list cannot hold more.
  const int64_t maxDefs = getSize() / 8 + 1;
  for (int64_t n = 0; n < maxDefs; ++n) {
    if (getPosition() >= getSize()) return;
    const uint8_t type = ReadByte();
    switch (type) {
      case kPenDef: {
        TGIS_MapPenDef d;
        d.RefCount = ReadLongint();
        d.PixelWidth = ReadByte();
        d.Pattern = ReadByte();
        d.PointWidth = ReadByte();
        d.Color = ReadColor();
        if (d.PixelWidth >= kMaxPixelWidth) d.PixelWidth = 1;
        Pens.push_back(d);
        break;
      }
      case kBrushDef: {
        TGIS_MapBrushDef d;
        d.RefCount = ReadLongint();
        d.Pattern = ReadByte();
        d.Transparent = ReadByte();
        d.ForeColor = ReadColor();
        d.BackColor = ReadColor();
        Brushes.push_back(d);
        break;
      }
      case kFontDef:
        ReadLongint();
        for (int i = 0; i < kFontNameBytes; ++i) ReadByte();
        break;
      case kSymbolDef: {
        TGIS_MapSymbolDef d;
        d.RefCount = ReadLongint();
        d.Symbol = ReadWord();
        d.PointSize = ReadWord();
        ReadByte();
        d.Color = ReadColor();
        Symbols.push_back(d);
        break;
      }
      default:
        return;
    }
  }
}

// ---------------------------------------------------------------- sections

bool TGIS_FileTAB_MAP::IsCompressed(uint8_t t) {
  switch (t) {
    case 1: case 4: case 7: case 10: case 13: case 16: case 19: case 22: case 25:
    case 37: case 40: case 43: case 46: case 49:
      return true;
    default:
      return false;
  }
}

bool TGIS_FileTAB_MAP::HasLongSections(uint8_t t) { return t == 46 || t == 47 || t == 49 || t == 50; }

void TGIS_FileTAB_MAP::CheckCount(int64_t count, int64_t itemBytes) {
  // An offset from the file may have put the position before the start or
  // past the end: nothing can be read there.
  const int64_t pos = getPosition();
  if (pos < 0 || pos > getSize()) badFormat();
  if (count < 0 || count > (getSize() - pos) / itemBytes) badFormat();
}

std::vector<TGIS_Point> TGIS_FileTAB_MAP::ReadVertices(int64_t count, bool compressed) {
  CheckCount(count, compressed ? 4 : 8);
  // A point takes 16 bytes in memory against 4 or 8 on disk, and a chain
  // may lead back over blocks already read: the vector grows with what is
  // really read instead of being sized from the count up front.
  constexpr int64_t kReserveLimit = 4096;
  std::vector<TGIS_Point> pts;
  pts.reserve(size_t(std::min(count, kReserveLimit)));
  // The values as ReadSmallint or ReadLongint would read them one by one,
  // but a block's run at a time: a value that would cross the block's end
  // starts the next block of the chain, and a read that ends on a block's
  // end moves on along the chain.
  const int64_t size = compressed ? 2 : 4;
  int64_t values = count * 2;
  uint8_t run[GIS_MAP_BLOCK_SIZE];
  bool haveX = false;
  double x = 0;
  while (values > 0) {
    int64_t here = (GIS_MAP_BLOCK_SIZE - getPosition() % GIS_MAP_BLOCK_SIZE) / size;
    if (here == 0) {
      NextBlock(int32_t(size));
      here = (GIS_MAP_BLOCK_SIZE - getPosition() % GIS_MAP_BLOCK_SIZE) / size;
      // A chain that leads nowhere leaves the value to a single read,
      // which answers as ReadSmallint or ReadLongint would.
      if (here == 0) here = 1;
    }
    const int64_t n = std::min(here, values);
    readRaw(run, n * size);
    NextBlock(-1);
    for (int64_t k = 0; k < n; ++k) {
      double v;
      if (compressed) {
        int16_t w;
        std::memcpy(&w, run + k * 2, 2);
        v = double(w) + (haveX ? CenterY : CenterX);
      } else {
        int32_t w;
        std::memcpy(&w, run + k * 4, 4);
        v = w;
      }
      if (!haveX) {
        x = v;
        haveX = true;
      } else {
        pts.push_back(ConvertCoordinate(x, v));
        haveX = false;
      }
    }
    values -= n;
  }
  return pts;
}

std::vector<TGIS_MapSection> TGIS_FileTAB_MAP::ReadSections(uint8_t type, int32_t count) {
  const bool longHeaders = HasLongSections(type);
  const bool compressed = IsCompressed(type);
  const int64_t headerSize = longHeaders ? 28 : 24;
  CheckCount(count, headerSize);
  std::vector<TGIS_MapSection> out(static_cast<size_t>(count));
  for (TGIS_MapSection& s : out) {
    s.VertexCount = longHeaders ? ReadLongint() : int32_t(ReadWord());
    s.HoleCount = ReadWord();
    s.Extent = ReadExtent(compressed);
    s.DataOffset = ReadLongint();
    const int64_t rel = int64_t(s.DataOffset) - int64_t(count) * headerSize;
    s.VertexStart = compressed ? (rel / 8) * 4 : (rel / 8) * 8;
    if (s.VertexCount < 0 || rel < 0) badFormat();
  }
  return out;
}

std::vector<TGIS_Point> TGIS_FileTAB_MAP::ReadSectionVertices(uint8_t type, const TGIS_MapSection& s,
                                                              int64_t afterHeaders) {
  const bool compressed = IsCompressed(type);
  // Each section is a walk of its own along the chain, bounded by itself:
  // a region of many rings may cross more blocks in all than the file holds.
  StartChain();
  Seek(afterHeaders, soBeginning);
  Move(s.VertexStart);
  // The count must fit in what the file holds before anything is allocated.
  return ReadVertices(s.VertexCount, compressed);
}
