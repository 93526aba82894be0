// Shapefile main (.shp) and index (.shx) files: the 100-byte header with its
// mixed byte orders, main-file records and index entries. The files know
// the format only; the shapefile layer decides what is read when and drives
// every write. Only two-dimensional geometry is written; Z and M files read
// through their X and Y values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisTypes.h"
#include "platform/Limits.h"

class TGIS_Shape;

inline constexpr int32_t GIS_SHP_HEADER_SIZE = 100;

// Shape type of a shapefile code: 1/11/21 point, 3/13/23 arc, 5/15/25
// polygon, 8/18/28 multipoint, anything else unknown.
TGIS_ShapeType GisShpCodeToShapeType(int32_t code);

class TGIS_FileSHPInternal : public TGIS_BufferedFileStream {
public:
  TGIS_FileSHPInternal(const std::string& path, bool writable, TGIS_ReadWriteEvent readEvent = nullptr,
                       TGIS_ReadWriteEvent writeEvent = nullptr);
  // Reads a file already open (taken over).
  TGIS_FileSHPInternal(const std::string& path, cc::files::InputFile file,
                       TGIS_ReadWriteEvent readEvent = nullptr);
  ~TGIS_FileSHPInternal() override;

  // Reads the 100 header bytes (the length is kept in bytes). A file too
  // short for a header, or shorter than the length its header gives,
  // raises the bad-format error.
  virtual void ReadHeader();
  // Writes the header with the stream's current size as the length.
  void WriteHeader();
  TGIS_Extent ReadExtent();
  void WriteExtent(const TGIS_Extent& extent);
  static int32_t ShapeTypeToInt(TGIS_ShapeType type);

  int32_t readIntegerBE();
  void writeIntegerBE(int32_t v);
  int32_t readIntegerLE();
  void writeIntegerLE(int32_t v);
  double readDoubleBE();
  void writeDoubleBE(double v);
  double readDoubleLE();
  void writeDoubleLE(double v);

  int32_t FileCode = 9994;
  int32_t Reserved[5] = {0, 0, 0, 0, 0};
  int64_t FileLength = 0;  // bytes
  int32_t Version = 1000;
  int32_t ShapeTypeCode = 0;
  TGIS_Extent Extent{};
  uint32_t ZMRange[8] = {0, 0, 0, 0, 0, 0, 0, 0};

protected:
  [[noreturn]] void badFormat() const;
  void readExact(void* buffer, int64_t count);

  std::vector<uint8_t> recordBuffer_;
  int32_t bufferCapacity_ = 0;
};

struct TGIS_RecordSHP {
  int32_t RecordNumber = 0;
  int32_t ContentLength = 0;  // 16-bit words: type code plus body
  TGIS_ShapeType ShapeType = gisShapeTypeUnknown;
};

// A record body mapped from the record buffer; valid until the next read.
struct TGIS_ShpBody {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  explicit operator bool() const { return Data != nullptr; }
};

class TGIS_FileSHP : public TGIS_FileSHPInternal {
public:
  using TGIS_FileSHPInternal::TGIS_FileSHPInternal;

  TGIS_RecordSHP ReadRecord();
  // The body of the record just read: empty for a null shape. The body must
  // lie inside the file and hold what its counts claim for its type (point
  // 16 bytes; multipoint 36 + 16 n; arc and polygon 40 + 4 p + 16 n with
  // part starts non-decreasing and below n); otherwise, and for a content
  // length below 2 words or a body of 32 MiB or more, the bad-format error.
  TGIS_ShpBody ReadOffset();
  // The same two reads answering false where those raise the bad-format
  // error, with nothing thrown: a damaged index may point most of its
  // entries at nothing, and a walk that passes over such entries goes on.
  bool TryReadRecord(TGIS_RecordSHP& record);
  bool TryReadOffset(TGIS_ShpBody& body);
  int32_t ReadNumParts() { return readIntegerLE(); }
  int32_t ReadNumPoints() { return readIntegerLE(); }
  TGIS_Point ReadPoint();

  void WriteRecord(const TGIS_RecordSHP& record);
  void WritePoint(const TGIS_Point& ptg);
  // The shape's parts block and points block as they are in the shape.
  void WriteGeometry(const TGIS_Shape& shape);

  const TGIS_RecordSHP& getRecord() const { return record_; }
  // The shape type code of the record just read, as stored.
  int32_t getRecordCode() const { return recordCode_; }

private:
  TGIS_RecordSHP record_;
  int32_t recordCode_ = 0;
};

// Checks a record body of a shapefile code against its counts; false when
// the counts claim more than the body holds.
bool GisShpBodyIsSound(TGIS_ShapeType type, const uint8_t* body, size_t size);

class TGIS_FileSHX : public TGIS_FileSHPInternal {
public:
  using TGIS_FileSHPInternal::TGIS_FileSHPInternal;

  void ReadHeader() override;
  // Entry index (from 1): offset in bytes and content length in words. An
  // index outside the entries raises the bad-format error.
  void ReadRecord(int32_t index);
  void WriteRecord(int64_t offsetBytes, const TGIS_RecordSHP& record);

  int32_t getCount() const { return count_; }
  int64_t getOffset() const { return offset_; }
  int32_t getContentLength() const { return contentLength_; }

private:
  int32_t count_ = 0;
  int64_t firstEntry_ = GIS_SHP_HEADER_SIZE;
  int64_t offset_ = 0;
  int32_t contentLength_ = 0;
};
