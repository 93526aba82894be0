/*
 * Reads and writes the shapefile main and index files over a buffered stream. The shared base
 * decodes the 100-byte header, where the file code, reserved words, length and Z/M range are
 * big-endian and the version, type code and extent are little-endian. Main-file reading goes in
 * pairs: TryReadRecord stores the record header in record_ and recordCode_, then TryReadOffset
 * reads that record's body into a reused buffer and checks it against its counts. The index reader
 * derives its entry count from the file size and seeks to each entry on demand.
 */
#include "engine/formats/exchange/shapefile/GisFileSHP.h"

#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeBytes.h"

namespace {

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

}  // namespace

// Each kind and its Z and M variants (code plus 10, plus 20) give one two-dimensional type; the
// null code 0 and any other code give unknown.
TGIS_ShapeType GisShpCodeToShapeType(int32_t code) {
  switch (code) {
    case 1: case 11: case 21: return gisShapeTypePoint;
    case 3: case 13: case 23: return gisShapeTypeArc;
    case 5: case 15: case 25: return gisShapeTypePolygon;
    case 8: case 18: case 28: return gisShapeTypeMultiPoint;
    default: return gisShapeTypeUnknown;
  }
}

// ---------------------------------------------------------------- common

TGIS_FileSHPInternal::TGIS_FileSHPInternal(const std::string& path, bool writable,
                                           TGIS_ReadWriteEvent readEvent,
                                           TGIS_ReadWriteEvent writeEvent)
    : TGIS_BufferedFileStream(path, writable, readEvent, writeEvent) {}

TGIS_FileSHPInternal::TGIS_FileSHPInternal(const std::string& path, cc::files::InputFile file,
                                           TGIS_ReadWriteEvent readEvent)
    : TGIS_BufferedFileStream(path, std::move(file), std::move(readEvent)) {}

TGIS_FileSHPInternal::~TGIS_FileSHPInternal() = default;

void TGIS_FileSHPInternal::badFormat() const {
  throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, getPath(), 0);
}

void TGIS_FileSHPInternal::readExact(void* buffer, int64_t count) {
  if (Read(buffer, count) != count) badFormat();
}

int32_t TGIS_FileSHPInternal::readIntegerBE() {
  uint32_t v = 0;
  readExact(&v, 4);
  return int32_t(swap32(v));
}
void TGIS_FileSHPInternal::writeIntegerBE(int32_t v) {
  const uint32_t b = swap32(uint32_t(v));
  WriteBuffer(&b, 4);
}
// The little-endian helpers copy bytes as they lie in memory, so they match the file order on a
// little-endian host.
int32_t TGIS_FileSHPInternal::readIntegerLE() {
  int32_t v = 0;
  readExact(&v, 4);
  return v;
}
void TGIS_FileSHPInternal::writeIntegerLE(int32_t v) { WriteBuffer(&v, 4); }
double TGIS_FileSHPInternal::readDoubleBE() {
  uint64_t b = 0;
  readExact(&b, 8);
  b = swap64(b);
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}
void TGIS_FileSHPInternal::writeDoubleBE(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  b = swap64(b);
  WriteBuffer(&b, 8);
}
double TGIS_FileSHPInternal::readDoubleLE() {
  double v = 0;
  readExact(&v, 8);
  return v;
}
void TGIS_FileSHPInternal::writeDoubleLE(double v) { WriteBuffer(&v, 8); }

TGIS_Extent TGIS_FileSHPInternal::ReadExtent() {
  TGIS_Extent e;
  e.XMin = readDoubleLE();
  e.YMin = readDoubleLE();
  e.XMax = readDoubleLE();
  e.YMax = readDoubleLE();
  return e;
}

void TGIS_FileSHPInternal::WriteExtent(const TGIS_Extent& e) {
  writeDoubleLE(e.XMin);
  writeDoubleLE(e.YMin);
  writeDoubleLE(e.XMax);
  writeDoubleLE(e.YMax);
}

// Null gives 0; every type not listed, unknown included, is written as 1.
int32_t TGIS_FileSHPInternal::ShapeTypeToInt(TGIS_ShapeType type) {
  switch (type) {
    case gisShapeTypeMultiPoint: return 8;
    case gisShapeTypeArc: return 3;
    case gisShapeTypePolygon: return 5;
    case gisShapeTypeNull: return 0;
    default: return 1;
  }
}

void TGIS_FileSHPInternal::ReadHeader() {
  Seek(0, soBeginning);
  // Checked before reading, so a short file raises the bad-format error instead of failing inside
  // a read.
  if (getSize() < GIS_SHP_HEADER_SIZE) badFormat();
  FileCode = readIntegerBE();
  for (int32_t& w : Reserved) w = readIntegerBE();
  // The stored length counts 16-bit words; the unsigned cast keeps a count of 0x80000000 words at
  // 4 GiB rather than going negative.
  FileLength = int64_t(uint32_t(readIntegerBE())) * 2;
  Version = readIntegerLE();
  ShapeTypeCode = readIntegerLE();
  Extent = ReadExtent();
  for (uint32_t& w : ZMRange) w = uint32_t(readIntegerBE());
  // The header gives the file's length: a file shorter than that was cut
  // (an index would lose its last entries, a main file its last records).
  // Bytes after that length are left alone.
  if (FileLength > getSize()) badFormat();
}

void TGIS_FileSHPInternal::WriteHeader() {
  // The size is taken before seeking, and the length written is the whole stream in words: a
  // header-only file of 100 bytes gives 50.
  const int64_t size = getSize();
  Seek(0, soBeginning);
  writeIntegerBE(9994);
  for (int32_t w : Reserved) writeIntegerBE(w);
  writeIntegerBE(int32_t(size / 2));
  writeIntegerLE(1000);
  writeIntegerLE(ShapeTypeCode);
  WriteExtent(Extent);
  for (uint32_t w : ZMRange) writeIntegerBE(int32_t(w));
}

// ---------------------------------------------------------------- main file

bool GisShpBodyIsSound(TGIS_ShapeType type, const uint8_t* body, size_t size) {
  using gis_shape_bytes::rd32;
  switch (type) {
    case gisShapeTypePoint:
      return size >= GIS_SHAPE_POINT_SIZE;
    case gisShapeTypeMultiPoint: {
      if (size < GIS_SHAPE_MULTIPOINT_HEADER) return false;
      // The point count sits at byte 32. The product is taken in 64 bits so a huge count cannot
      // wrap, and the subtraction is safe because the size was checked above.
      const int32_t n = rd32(body + 32);
      return n >= 0 && uint64_t(n) * GIS_SHAPE_POINT_SIZE <= size - GIS_SHAPE_MULTIPOINT_HEADER;
    }
    case gisShapeTypeArc:
    case gisShapeTypePolygon: {
      if (size < GIS_SHAPE_PARTS_HEADER) return false;
      const int32_t p = rd32(body + 32);
      const int32_t n = rd32(body + 36);
      if (p < 0 || n < 0) return false;
      // For example, p = 1 and n = 2 need 4 + 32 bytes after the parts header.
      if (uint64_t(p) * 4 + uint64_t(n) * GIS_SHAPE_POINT_SIZE > size - GIS_SHAPE_PARTS_HEADER)
        return false;
      // Starting at 0 rejects a negative first start. For example, starts 0, 5 with n = 5 fail,
      // and any part at all fails when n = 0.
      int32_t last = 0;
      for (int32_t i = 0; i < p; ++i) {
        const int32_t start = rd32(body + GIS_SHAPE_PARTS_HEADER + 4 * size_t(i));
        if (start < last || start >= n) return false;
        last = start;
      }
      return true;
    }
    default:
      return true;  // unknown kinds are never mapped onto a shape
  }
}

bool TGIS_FileSHP::TryReadRecord(TGIS_RecordSHP& record) {
  // Record number and content length big-endian, the type code
  // little-endian.
  uint8_t b[12];
  // A short read answers false and leaves record_ as it was.
  if (Read(b, sizeof b) != int64_t(sizeof b)) return false;
  uint32_t v[3];
  std::memcpy(v, b, sizeof v);
  record_.RecordNumber = int32_t(swap32(v[0]));
  record_.ContentLength = int32_t(swap32(v[1]));
  recordCode_ = int32_t(v[2]);
  record_.ShapeType = GisShpCodeToShapeType(recordCode_);
  record = record_;
  return true;
}

TGIS_RecordSHP TGIS_FileSHP::ReadRecord() {
  TGIS_RecordSHP r;
  if (!TryReadRecord(r)) badFormat();
  return r;
}

bool TGIS_FileSHP::TryReadOffset(TGIS_ShpBody& body) {
  body = {};
  // The content length counts the 2-word type code already read, so 10 words leave a 16-byte body,
  // the size of a point.
  int64_t size = int64_t(record_.ContentLength) * 2 - 4;
  if (record_.ContentLength < 0) size = 0;
  // Lengths of 0 or 1 word cannot hold the type code.
  const bool tooShort = record_.ContentLength >= 0 && record_.ContentLength < 2;
  if (tooShort || size >= cc::limits::MaxShpRecordBytes || getPosition() + size > getSize()) {
    // A rejected record releases the whole buffer, so one huge claimed length is not kept in
    // memory.
    recordBuffer_.clear();
    recordBuffer_.shrink_to_fit();
    bufferCapacity_ = 0;
    return false;
  }
  // The buffer grows to the largest body read so far (the vector's own
  // growth keeps that amortized); the read fills every byte handed out.
  if (size > bufferCapacity_) {
    recordBuffer_.resize(size_t(size));
    bufferCapacity_ = int32_t(size);
  }
  // A null shape (2 words) answers true with a body whose Data is null.
  if (size == 0) return true;
  if (Read(recordBuffer_.data(), size) != size) return false;
  // A null shape needs no body; any other kind's counts must fit it.
  if (recordCode_ != 0 && !GisShpBodyIsSound(record_.ShapeType, recordBuffer_.data(), size_t(size)))
    return false;
  // The body points into recordBuffer_, so the next TryReadOffset may move or overwrite it.
  body = {recordBuffer_.data(), size_t(size)};
  return true;
}

TGIS_ShpBody TGIS_FileSHP::ReadOffset() {
  TGIS_ShpBody body;
  if (!TryReadOffset(body)) badFormat();
  return body;
}

TGIS_Point TGIS_FileSHP::ReadPoint() {
  TGIS_Point p;
  p.X = readDoubleLE();
  p.Y = readDoubleLE();
  return p;
}

// ContentLength must already include the type code's 2 words.
void TGIS_FileSHP::WriteRecord(const TGIS_RecordSHP& record) {
  writeIntegerBE(record.RecordNumber);
  writeIntegerBE(record.ContentLength);
  writeIntegerLE(ShapeTypeToInt(record.ShapeType));
}

void TGIS_FileSHP::WritePoint(const TGIS_Point& ptg) {
  writeDoubleLE(ptg.X);
  writeDoubleLE(ptg.Y);
}

void TGIS_FileSHP::WriteGeometry(const TGIS_Shape& shape) {
  const std::vector<uint8_t> bytes = shape.getGeometry();
  // Only the parts and points follow; the type code came from WriteRecord.
  if (!bytes.empty()) WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// ---------------------------------------------------------------- index file

void TGIS_FileSHX::ReadHeader() {
  TGIS_FileSHPInternal::ReadHeader();
  firstEntry_ = getPosition();
  // Each entry is 8 bytes, so a 180-byte index holds 10 entries; a partial entry at the end is
  // dropped by the division.
  const int64_t n = (getSize() - GIS_SHP_HEADER_SIZE) / 8;
  count_ = n > INT32_MAX ? INT32_MAX : int32_t(n);
}

void TGIS_FileSHX::ReadRecord(int32_t index) {
  // Entries are numbered from 1.
  if (index < 1 || index > count_) badFormat();
  Seek(firstEntry_ + int64_t(index - 1) * 8, soBeginning);
  // The stored offset counts words; it is doubled to bytes.
  offset_ = int64_t(uint32_t(readIntegerBE())) * 2;
  contentLength_ = readIntegerBE();
}

void TGIS_FileSHX::WriteRecord(int64_t offsetBytes, const TGIS_RecordSHP& record) {
  // The offset is the record's byte position in the main file, halved to words; an odd offset
  // would lose its low bit.
  writeIntegerBE(int32_t(offsetBytes / 2));
  writeIntegerBE(record.ContentLength);
}
