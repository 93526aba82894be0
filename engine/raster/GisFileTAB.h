// MapInfo table files: the ".tab" header (table kind, code page, data file,
// coordinate system line, field or control point lines) and the raster
// registration read from its control points; the ".id" record index.
#pragma once

#include <optional>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisTypes.h"

class TGIS_LayerPixel;

// What a table's field definitions are read into: the field list of the
// vector layer that shows the table.
class IGIS_TabFieldSink {
public:
  virtual ~IGIS_TabFieldSink() = default;
  virtual void ClearFields() = 0;
  // Adds a field as saved in the file; raises on a bad definition (a
  // duplicate name). A binary width above 0 says the values are stored as
  // binary numbers of that many bytes. A date of binary width 8 is a
  // date-time (the date, then the milliseconds of the day); a text of
  // binary width 4 is a time of day (milliseconds); a number of binary
  // width 8 a 64-bit integer.
  virtual void AddFieldInternal(const std::string& name, TGIS_FieldType type, int32_t width,
                                int32_t decimals, int32_t binaryWidth) = 0;
  // A definition of a type the reader does not know. A sink that sees the
  // data file's own descriptors keeps its place (its bytes, as text); here
  // it adds nothing.
  virtual void AddUnknownField(const std::string& name, const std::string& type) {
    (void)name;
    (void)type;
  }
};

class TGIS_FileTAB {
public:
  // The flag is not used.
  TGIS_FileTAB(const std::string& path, int32_t flag);
  // Over the file's text, already read (path names it in messages).
  TGIS_FileTAB(const std::string& path, std::string text);

  // Loads and parses the file: 0 other, 1 native, 2 dBASE, 3 raster.
  // Raises the text-structure error with the path and the lines taken; a
  // file that ends before the field lines its Fields line counts, or
  // inside the last of them (no line end, not closed by ";"), raises the
  // bad-format error with the path.
  int32_t Prerecognize();
  // Replaces the layer's fields by the definitions (after Prerecognize gave
  // 1 or 2). Raises the text-structure error with the path and the line.
  void ReadFieldsStructure(IGIS_TabFieldSink& layer);
  // Sets the layer's extent from the control points (after Prerecognize
  // gave 3); the layer's BitWidth and BitHeight must be known.
  void ReadRaster(TGIS_LayerPixel& layer);

  const std::string& getPath() const { return path_; }
  int32_t getTableType() const { return tableType_; }
  int32_t getCodePage() const { return codePage_; }
  // The character set the Type line names ("WindowsCyrillic", ...), empty
  // when it names none.
  const std::string& getCharset() const { return charset_; }
  const std::string& getDataFileName() const { return dataFile_; }
  const std::string& getCoordSys() const { return coordSys_; }
  const std::vector<std::string>& getDefinitionLines() const { return definition_; }
  int32_t getLineCount() const { return lineCount_; }
  // Whether a Fields line with its count was read (after Prerecognize).
  bool getFieldsCounted() const { return fieldsCounted_; }

private:
  void readFields(std::vector<std::string>& lines, size_t& at);
  void readControlPoints(std::vector<std::string>& lines, size_t& at);

  std::string path_;
  std::optional<std::string> text_;
  std::vector<std::string> definition_;
  int32_t lineCount_ = 0;
  int32_t recorded_ = 0;  // line count before the definition lines
  bool lastUnterminated_ = false;  // the text's last line has no line end
  bool fieldsCounted_ = false;  // a Fields line with its count was read
  int32_t tableType_ = 0;
  int32_t codePage_ = 0;
  std::string charset_;
  std::string dataFile_;
  std::string coordSys_;
};

// The ".id" file of a native table: little-endian 32-bit offsets of each
// record's object in the ".map" file (record numbers from 1), read through
// the buffered stream it is (FlushBuffer discards what was read ahead).
class TGIS_FileTAB_ID : public TGIS_BufferedFileStream {
public:
  TGIS_FileTAB_ID(const std::string& path, bool writable);
  // Over a file already open (taken over).
  TGIS_FileTAB_ID(const std::string& path, cc::files::InputFile file);
  // The file has no header; one that ends inside an entry was cut there
  // (bad-format error).
  void ReadHeader();
  // 0 above the record count; a short read raises the bad-format error.
  uint32_t ReadRecord(int32_t record);
  int32_t getRecordCount() const { return count_; }

private:
  int32_t count_ = 0;
  uint32_t last_ = 0;
};
