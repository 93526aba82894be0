// ISO 8211 files (".ddf", the modules of a spatial data transfer): a data
// descriptive record (DDR) that names every field and its subfields with
// their formats, then data records (DR), each a leader, a directory of
// (tag, length, position) entries and a field area.
//
// The DDR is held whole; data records are read through a window of the file
// that moves along as records are read, so that a large module (the cells
// of an elevation model) is never held whole. Every number of a leader and
// a directory is checked against its record before use: a leader that does
// not parse, or a record length too short to hold a leader, ends reading; a
// directory entry or a field that lies outside its record is a damaged file
// (bad format, naming the file). Fields are handed out as byte ranges: those
// of the DDR valid while the reader lives, those of a data record until the
// next record is read. Values are fetched by subfield label through
// TGIS_FileSDTS_Occurrence, never by raw offsets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileRead.h"

// Subfield and field terminators.
inline constexpr uint8_t GisISO8211UnitTerminator = 0x1F;
inline constexpr uint8_t GisISO8211FieldTerminator = 0x1E;

// Map of a directory entry: widths of its tag, length and position.
struct TGIS_FileSDTS_DirEntryMap {
  int32_t SizeOfTag = 0;
  int32_t SizeOfPosition = 0;
  int32_t SizeOfLength = 0;
};

// One directory entry: the field's tag and bytes (terminator included).
struct TGIS_FileSDTS_DirEntry {
  std::string Tag;
  int32_t Length = 0;
  // The field's bytes (see the reader for how long they stay valid); empty
  // when the entry is absent.
  std::span<const uint8_t> Data;
};

// One subfield descriptor.
struct TGIS_FileSDTS_DDAField {
  std::string Label;
  // A, B, C, I, R, S or X (lower-case "z" is read as A).
  char Format = 'A';
  // 0: delimited by the unit terminator; for B the width counts bits.
  int32_t Width = 0;
  // Binary conversion form ("BI16", "BFP32", ...) a caller sets for this
  // subfield; empty: by Format.
  std::string Conversion;
};

// One data descriptive field.
struct TGIS_FileSDTS_DDAEntry {
  std::string Tag;
  std::string FieldControls;
  std::string Name;
  std::vector<TGIS_FileSDTS_DDAField> Fields;
};

// The subfield values of one occurrence of a field's subfield group.
class TGIS_FileSDTS_Occurrence {
public:
  // Raw bytes of each descriptor, in descriptor order.
  std::vector<std::string_view> Raw;
  const std::vector<TGIS_FileSDTS_DDAField>* Fields = nullptr;

  // Index of the subfield labelled so (exactly); -1 when none.
  int32_t Find(std::string_view label) const;
  // The text of a subfield (empty when absent).
  std::string Text(std::string_view label) const;
  // A subfield as an integer or real, through its conversion form or its
  // format; false (value unchanged) when absent, empty or not a number.
  bool Integer(std::string_view label, int32_t& v) const;
  bool Real(std::string_view label, double& v) const;
  // The same by descriptor index.
  bool RealAt(size_t i, double& v) const;
};

class TGIS_FileSDTS_ISO8211 {
public:
  // Parses the DDR of the file; a DDR that does not parse or lies outside
  // the file raises the bad-format error naming path. The reader reads the
  // file it is handed (an open file it owns, one it borrows, which must
  // outlive it, or bytes in memory).
  TGIS_FileSDTS_ISO8211(std::string path, cc::files::InputFile&& file);
  TGIS_FileSDTS_ISO8211(std::string path, const cc::files::InputFile& file);
  TGIS_FileSDTS_ISO8211(std::string path, std::vector<uint8_t> bytes);
  TGIS_FileSDTS_ISO8211(const TGIS_FileSDTS_ISO8211&) = delete;
  TGIS_FileSDTS_ISO8211& operator=(const TGIS_FileSDTS_ISO8211&) = delete;

  int32_t getDDREntries() const { return int32_t(ddrDirectory_.size()); }
  int32_t getDREntries() const { return getDDREntries() - 1; }
  int32_t getDDAEntries() const { return int32_t(dda_.size()); }
  bool getDirEntry(int32_t index, TGIS_FileSDTS_DirEntry& entry) const;
  bool getDirEntry2(std::string_view tag, TGIS_FileSDTS_DirEntry& entry) const;
  const std::vector<TGIS_FileSDTS_DDAEntry>& DDAEntries() const { return dda_; }
  // The description of the field tagged so; nullptr when none.
  TGIS_FileSDTS_DDAEntry* FindDDA(std::string_view tag);
  const TGIS_FileSDTS_DDAEntry* FindDDA(std::string_view tag) const;

  // Reads the next data record's directory into entries (exactly the
  // record's fields). False at the end of the file or at a leader that does
  // not parse (or a record length below a leader's); a directory or field
  // outside its record raises bad format.
  bool ReadNextRecord(std::vector<TGIS_FileSDTS_DirEntry>& entries);

  const std::string& Path() const { return path_; }
  // Bytes of the file.
  size_t Size() const { return size_t(size_); }
  char LeaderIdentifier() const { return leaderId_; }

  // The occurrences of a field's subfield group in the field's bytes: one
  // for a non-repeating field, as many as the bytes hold for a repeating
  // one (a group of fixed width counts whole groups only). Conversions set
  // on the descriptors decide the byte widths of B subfields.
  static std::vector<TGIS_FileSDTS_Occurrence> parseMultiple(const TGIS_FileSDTS_DDAEntry& dda,
                                                              std::span<const uint8_t> data);
  // The first occurrence only (empty Raw when the field holds none).
  static TGIS_FileSDTS_Occurrence parseSingle(const TGIS_FileSDTS_DDAEntry& dda,
                                              std::span<const uint8_t> data);
  // How many times the group repeats in the field.
  static int32_t numMultiple(const TGIS_FileSDTS_DDAEntry& dda, std::span<const uint8_t> data);

  // Converts a binary value by a conversion form ("BI8", "BUI8", "BI16",
  // "BUI16", "BI24", "BUI24", "BI32", "BUI32", "BUI", "B", "BFP32", "BFP64";
  // values most significant byte first), or a text by "I", "R" or "S". False
  // for an unknown form or a value of the wrong size.
  static bool convertFMT(std::string_view raw, std::string_view form, double& v);
  // Bits of a binary conversion form; 0 for any other.
  static int32_t bitLength(std::string_view form);

  // Parses format controls ("(A(4),I(6),3A)") into the Format and Width of
  // the descriptors, in order; false for controls that do not parse.
  static bool parseFormat(std::string_view controls, std::vector<TGIS_FileSDTS_DDAField>& fields);

private:
  // Parses the DDR (the constructors' common part).
  void readDDR();
  // The n bytes of the file from `at` in the window, moved there when they
  // are not; raises bad format when the file does not hold them. Bytes
  // handed out from the window before are valid until the next call.
  const uint8_t* load(uint64_t at, size_t n);
  // The directory of a record's bytes (its leader at 0): count entries from
  // dirStart, fields from fieldArea; false when one lies outside.
  static bool parseDirEntries(std::span<const uint8_t> record, size_t dirStart, size_t fieldArea,
                              const TGIS_FileSDTS_DirEntryMap& map, size_t count,
                              std::vector<TGIS_FileSDTS_DirEntry>& out);
  [[noreturn]] void bad() const;

  std::string path_;
  cc::files::InputFile owned_;
  const cc::files::InputFile* file_ = nullptr;
  uint64_t size_ = 0;
  // The DDR's bytes.
  std::vector<uint8_t> ddr_;
  // window_[0, windowBytes_) holds the file's bytes from windowAt_.
  std::vector<uint8_t> window_;
  uint64_t windowAt_ = 0;
  size_t windowBytes_ = 0;
  uint64_t cursor_ = 0;
  int32_t ddrLength_ = 0;
  char interchangeLevel_ = ' ', leaderId_ = ' ', extensionIndicator_ = ' ';
  int32_t fieldControlLength_ = 0;
  int32_t baseAddress_ = 0;
  std::string extendedCharset_;
  TGIS_FileSDTS_DirEntryMap map_;
  std::vector<TGIS_FileSDTS_DirEntry> ddrDirectory_;
  std::vector<TGIS_FileSDTS_DDAEntry> dda_;
  // Tags and lengths of a record with leader identifier "R": every later
  // record holds field data only, laid out by them.
  std::vector<TGIS_FileSDTS_DirEntry> saved_;
};
