// dBASE III tables: the attribute table beside a shapefile (read and
// written) and the .dat/.dbf table of a MapInfo table (read only). The
// structure fills a field list; values are read one field at a time, on
// demand, through a cache holding the current record's values. A record's
// number is the uid of the shape it belongs to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisTypes.h"
#include "engine/core/GisVariant.h"

// What the table needs of a layer's field description.
struct TGIS_DbfFieldInfo {
  std::string Name;        // as stored in the file
  std::string NewName;     // current name
  std::string ExportName;  // name to write
  TGIS_FieldType FieldType = gisFieldTypeString;
  int32_t Width = 0;       // as stored
  int32_t NewWidth = 0;
  int32_t Decimal = 0;     // as stored
  int32_t NewDecimal = 0;
  int32_t BinaryWidth = 0;  // bytes of a binary field of a MapInfo .dat; 0 for dBASE
  bool Saved = false;
  bool Deleted = false;
  // Written under its export name as it stands (a field read from the
  // table being written over), not in capitals.
  bool KeepName = false;
};

// The field list the table reads into and writes from: the layer's, or a
// plain list (TGIS_DbfFieldList) for the table alone.
class TGIS_DbfFieldHost {
public:
  virtual ~TGIS_DbfFieldHost() = default;
  virtual void ClearFields() = 0;
  // Adds a field; false when a field of that name (case-insensitive, not
  // deleted) exists already.
  virtual bool AddFieldInternal(const TGIS_DbfFieldInfo& field) = 0;
  // Index of the field of that stored name (case-insensitive, deleted ones
  // left out), or -1.
  virtual int32_t FindFieldInternal(const std::string& name) const = 0;
  virtual int32_t FieldCount() const = 0;
  virtual TGIS_DbfFieldInfo& FieldInfo(int32_t index) = 0;
  // Code page of the file's texts and the one callers see (UTF-8: 65001).
  virtual int32_t getCodePage() const { return 1252; }
  virtual int32_t getOutCodePage() const { return 65001; }
};

class TGIS_DbfFieldList : public TGIS_DbfFieldHost {
public:
  void ClearFields() override { fields_.clear(); }
  bool AddFieldInternal(const TGIS_DbfFieldInfo& field) override;
  int32_t FindFieldInternal(const std::string& name) const override;
  int32_t FieldCount() const override { return int32_t(fields_.size()); }
  TGIS_DbfFieldInfo& FieldInfo(int32_t index) override { return fields_.at(size_t(index)); }
  int32_t getCodePage() const override { return CodePage; }
  int32_t getOutCodePage() const override { return OutCodePage; }

  int32_t CodePage = 1252;
  int32_t OutCodePage = 65001;

private:
  std::vector<TGIS_DbfFieldInfo> fields_;
};

// Gives the value of one field (by its index in the field list) of the
// record being written.
using TGIS_DbfValueSource = std::function<TGIS_Variant(int32_t fieldIndex)>;

class TGIS_FileDBF : public TGIS_BufferedFileStream {
public:
  static constexpr int32_t HeaderSize = 32;

  // Writable creates the file with an empty header; otherwise the file is
  // opened and its header and structure are read into the field list.
  TGIS_FileDBF(const std::string& path, TGIS_DbfFieldHost* layer, bool writable,
               TGIS_ReadWriteEvent readEvent = nullptr, TGIS_ReadWriteEvent writeEvent = nullptr);
  // Reads a table already open (taken over): header and structure as above.
  TGIS_FileDBF(const std::string& path, cc::files::InputFile file, TGIS_DbfFieldHost* layer,
               TGIS_ReadWriteEvent readEvent = nullptr);
  // A writable table ends with 0x1A.
  ~TGIS_FileDBF() override;

  void ReadHeader();
  // Reads the descriptors. Header and record lengths must be positive and
  // hold the descriptors and their fields, and the file must hold every
  // record the header counts (bad-format error otherwise); an unknown type
  // letter raises GIS_RS_ERR_WRONGFIELD.
  void ReadStructure();
  void WriteHeader();
  void WriteStructure();
  // Unassigned for a record outside 1..RecordCount; Null for an empty
  // value. A float whose text is no number raises GIS_RS_ERR_FIELDNOEXIST
  // with the field's name; a record the file does not hold whole raises the
  // bad-format error with the table's path.
  TGIS_Variant GetField(int32_t record, const std::string& name, int32_t index);
  // True for a record another program marked deleted (flag '*'): it stays
  // in the file until a rewrite, but is no row of the table. Every reader
  // of a dBASE table passes such a record over, keeping the other records'
  // numbers.
  bool IsDeleted(int32_t record);
  // Appends a record. A text or number longer than its column widens the
  // column (up to 254 bytes) rather than losing characters or digits; a
  // number is written with the column's decimals. No value is written as
  // the column filled with blanks, which dBASE readers read as null.
  void AddRecord(const TGIS_DbfValueSource& values);
  // True once AddRecord wrote a text whose letters the table's code page
  // does not all hold (they were written as other characters).
  bool LettersLost() const { return lettersLost_; }
  // Raises the bad-format error with the table's path when the fields as
  // now defined (a MapInfo table's definitions replace the descriptors) run
  // past the record: their values would be read from the next record.
  void CheckFieldsFitRecord() const;

  int32_t getRecordCount() const;
  // The language driver mark (header byte 29): the code page of the texts
  // for a table without a .cpg file beside it; 0 names none.
  uint8_t getLanguageDriver() const { return header_[29]; }
  void setLanguageDriver(uint8_t mark) { header_[29] = mark; }
  int32_t getHeaderLength() const;
  int32_t getRecordLength() const;
  const uint8_t* getHeader() const { return header_; }
  // Takes bytes 12 to 31 of another table's header (flags and the
  // language driver mark), so that a table written over a read one keeps
  // what other programs read from them.
  void CopyHeaderTail(const TGIS_FileDBF& from) {
    for (int32_t i = 12; i < HeaderSize; ++i) header_[i] = from.header_[i];
  }

  // dBASE text of a value, as written (for tests of the formatting rules).
  // A number is written with the column's decimals, right-aligned; one
  // longer than the column (AddRecord widens the column first, so only at
  // the widest a column holds) is written in the shortest form that reads
  // back as the same number, else as a row of nines.
  static std::string FormatNumber(const TGIS_Variant& value, int32_t width, int32_t decimals);
  static std::string FormatFloat(const TGIS_Variant& value);

private:
  [[noreturn]] void badFormat() const;
  // A number's text with the decimals, before it meets a width; "" for
  // no value.
  static std::string numberText(const TGIS_Variant& value, int32_t decimals);
  // The width a number needs: its text with the decimals, or where that is
  // longer than any column, its shortest form.
  static size_t numberNeeds(const TGIS_Variant& value, int32_t decimals);
  // Widens a written column of a table being written: its descriptor, the
  // header's record length and every record written so far.
  void widenColumn(int32_t field, int32_t width);
  void setRecordCount(int32_t n);

  TGIS_DbfFieldHost* layer_;
  bool writable_;
  uint8_t header_[HeaderSize] = {};
  std::vector<TGIS_Variant> cache_;
  int32_t cachedRecord_ = -1;
  std::vector<int64_t> offsets_;
  std::string readBuffer_;
  bool lettersLost_ = false;
};

// The code page a language driver mark names, as other programs read it;
// 0 for a mark that names none (0 itself among them).
int32_t GisDbfCodePageOfLanguageDriver(uint8_t mark);
// The mark written for a code page; 0 where no mark names it (UTF-8).
uint8_t GisDbfLanguageDriverOfCodePage(int32_t codePage);
// The code page a .cpg text names (its first line; the forms "UTF-8",
// "65001", "1252", "CP1252", "WINDOWS-1252", "ANSI 1252", "ISO-8859-1",
// "ISO88591", "88591", "8859-1", "LATIN1" and the like, in any case); 0
// for a text that names none.
int32_t GisDbfCodePageNamed(std::string_view cpg);

// Days since 1899-12-30 of a calendar date; false for a date that does not
// exist (month 13, 30 February, year 0).
bool GisDbfEncodeDate(int32_t year, int32_t month, int32_t day, double& days);
void GisDbfDecodeDate(double days, int32_t& year, int32_t& month, int32_t& day);
