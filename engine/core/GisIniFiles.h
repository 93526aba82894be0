// The engine's in-memory ini file.
//
// The whole file lives in hash tables; sections and keys are matched without
// regard to ASCII case and keep the case of their first appearance. The
// written form is normalised: sections in the order they came into being,
// the keys of each section sorted case-insensitively, an empty line after
// every section, CR LF line ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using TGIS_Strings = std::vector<std::string>;

// The written form sorts a section's lines by their first bytes taken as
// numbers, then by the whole lines where those are equal; false sorts by the
// whole lines only (the same order, slower; for tests).
void GisIniSortByKeyHeads(bool on);

class TGIS_IniFile {
public:
  // Stores the name and loads the file as LoadValues does. A file that holds
  // one section twice fails with an EGIS_Exception naming file and line.
  explicit TGIS_IniFile(const std::string& fileName = std::string());
  // The name only: the content starts empty, whatever the file holds.
  TGIS_IniFile(const std::string& fileName, bool load);
  virtual ~TGIS_IniFile();
  TGIS_IniFile(const TGIS_IniFile&) = delete;
  TGIS_IniFile& operator=(const TGIS_IniFile&) = delete;

  const std::string& getFileName() const { return fileName_; }

  void Clear();
  // Reads the file (lines end at CR, LF or CR LF) when the name is set and
  // the file exists; otherwise clears the content. Only a regular file of
  // at most cc::limits::MaxIniFileBytes is read: anything else raises
  // EFOpenError naming the file and the reason.
  void LoadValues();
  // Replaces the whole content by the lines (after the first line, when
  // one is given: a section header the lines lack, with no copy of them).
  void SetStrings(const TGIS_Strings& lines, std::string_view firstLine = {});
  // Sections made from now on start with room for this many keys and bytes
  // of keys and values (a writer that knows its size grows nothing).
  void ReserveNewSections(size_t count, size_t bytes) {
    newCount_ = count;
    newBytes_ = bytes;
  }
  // Appends the written form to the lines.
  void GetStrings(TGIS_Strings& lines) const;
  // The written form as one text, every line followed by CR LF.
  std::string GetText() const;
  // Writes the written form to the file through the one file replacement
  // (GisReplaceFile): first to "<name>~tmp", synced, then renamed into
  // place, so a failure or a kill leaves the old file and the content. With
  // a backup name the old file is kept there where it can be (a link: the
  // name never stands empty); a backup that cannot be made does not stop
  // the write.
  void UpdateFile(const std::string& backup = std::string());

  std::string ReadString(const std::string& section, std::string_view key,
                         const std::string& def);
  // The stored value of the key, without a copy (valid until the content
  // changes); false when the section or the key does not exist.
  bool FindValue(const std::string& section, std::string_view key, std::string_view& value);
  void WriteString(const std::string& section, std::string_view key, std::string_view value);
  // Typed values on top of the texts, as the platform's ini files give them.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  bool ReadBool(const std::string& section, const std::string& key, bool def);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  // Numbers with '.' or ',' as decimal separator; written with '.'.
  double ReadFloat(const std::string& section, const std::string& key, double def);
  void WriteFloat(const std::string& section, const std::string& key, double value);
  // Date-time values (days since 1899-12-30) as ISO texts: dates
  // "YYYY-MM-DD", times "HH:MM:SS", both "YYYY-MM-DD HH:MM:SS". A text
  // that is none gives the default.
  double ReadDate(const std::string& section, const std::string& key, double def);
  double ReadDateTime(const std::string& section, const std::string& key, double def);
  double ReadTime(const std::string& section, const std::string& key, double def);
  void WriteDate(const std::string& section, const std::string& key, double value);
  void WriteDateTime(const std::string& section, const std::string& key, double value);
  void WriteTime(const std::string& section, const std::string& key, double value);
  // Bytes as pairs of hexadecimal digits. Writing takes the stream from its
  // position to its end; reading writes the bytes at the stream's position,
  // moves back to where they start and answers their number (0 for an
  // absent key or a text that is not hexadecimal).
  int64_t ReadBinaryStream(const std::string& section, const std::string& key, class TStream& value);
  void WriteBinaryStream(const std::string& section, const std::string& key, class TStream& value);

  // A fixed list of keys a reader asks for (the keys of a kind of
  // parameters), matched as the file matches keys. Their values in a
  // section come from one walk of the section's keys (FindValues) instead
  // of a lookup of every key, most of which a text lacks.
  class KeyTable {
  public:
    // Keys equal without regard to case share one row: the first one's.
    explicit KeyTable(const std::vector<std::string_view>& keys);
    size_t size() const { return lengths_.size(); }
    // The key of a row, as a view into the table's own text: the row of
    // such a view is found from where it points (RowOf).
    std::string_view Key(size_t row) const {
      return std::string_view(text_.data() + row * stride_, lengths_.data()[row]);
    }
    // The row of a view Key gave; npos for any other text.
    size_t RowOf(std::string_view key) const {
      const uintptr_t at = uintptr_t(key.data()) - uintptr_t(text_.data());
      if (at >= text_.size() || at % stride_ != 0) return std::string_view::npos;
      const size_t row = at / stride_;
      return key.size() == lengths_.data()[row] ? row : std::string_view::npos;
    }

  private:
    friend class TGIS_IniFile;
    // The row of a key given its hash (NoCaseHash), or npos.
    size_t find(std::string_view key, size_t hash) const;
    std::string text_;  // row r's key at r * stride_
    size_t stride_ = 1;
    std::vector<uint32_t> lengths_;
    std::vector<uint32_t> alias_;  // the row whose value a row takes
    bool aliased_ = false;         // some row takes another's
    std::vector<size_t> hashes_;
    std::vector<uint32_t> probes_;  // row + 1; 0 is a free slot
  };
  // The value of every row of the table in the section (valid until the
  // content changes), a view without data where the section lacks the key;
  // false, every row without data, when there is no such section.
  bool FindValues(std::string_view section, const KeyTable& table,
                  std::vector<std::string_view>& values) const;

  void ReadSection(const std::string& section, TGIS_Strings& keys) const;
  // True when the section exists and holds at least one key (what an empty
  // ReadSection tells, without copying the keys).
  bool SectionHasKeys(std::string_view section) const;
  // True when the section holds a key that begins with the prefix (without
  // regard to ASCII case).
  bool SectionHasKeyPrefix(std::string_view section, std::string_view prefix) const;
  void ReadSections(TGIS_Strings& sections) const;
  void ReadSectionValues(const std::string& section, TGIS_Strings& lines) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& key);
  // Deletes the keys of a numbered list: the prefix (any case) followed by
  // a digit from 1 to 9 and anything after it.
  void DeleteNumberedKeys(const std::string& section, std::string_view prefix);

private:
  // Names matched without regard to ASCII case, looked up as they are given
  // (no upper-cased copy for every read and write).
  struct NoCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  template <class T>
  using NoCaseMap = std::unordered_map<std::string, T, NoCaseHash, NoCaseEqual>;

  // A section's keys are found through an open-addressed table of item
  // numbers (linear probing, at most half full). Keys and values live in
  // one text per section, items hold their places in it: a key costs no
  // node and no string of its own, which matters when whole parameter sets
  // are saved and read back as text (a hundred keys and more, each time).
  struct Section {
    struct Item {
      size_t hash;  // of the key, without regard to case
      size_t keyAt, valueAt;
      uint32_t keyLength, valueLength;
    };
    std::string name;  // as written at its creation
    size_t nameHash = 0;  // of the name, without regard to case
    std::string text;  // the keys and values, in no order
    std::vector<Item> items;
    std::vector<uint32_t> probes;  // item number + 1; 0 is a free slot
    size_t unused = 0;             // bytes of the text no item holds
    // Items hold places inside the text: no checked substr.
    std::string_view key(const Item& item) const {
      return std::string_view(text.data() + item.keyAt, item.keyLength);
    }
    std::string_view value(const Item& item) const {
      return std::string_view(text.data() + item.valueAt, item.valueLength);
    }
    const Item* find(std::string_view key) const;
    // With oneSpan the key and the value are views into one text, the key
    // first (a line read): they are stored with one copy.
    void put(std::string_view key, std::string_view value, bool oneSpan = false);
    bool remove(std::string_view key);
    void removeAt(size_t item);
    // Room for this many keys and bytes of keys and values.
    void reserve(size_t count, size_t bytes);
    // The room hidden while the thread keeps the section, and shown again.
    void hide() const;
    void show() const;

  private:
    // The slot holding the key, or the free slot where it would go.
    size_t slotOf(std::string_view key, size_t hash) const;
    void rehash(size_t count);
    void eraseSlot(size_t slot);
    // Appends the bytes to the text; answers where they start.
    size_t append(std::string_view bytes);
    // Drops the bytes no item holds, once they are the larger part.
    void compact();
  };

  // Sections a thread keeps once their file drops them (emptied, their
  // room kept for the next file that makes sections): a configuration read
  // or written many times running makes its tables once.
  static std::vector<std::unique_ptr<Section>>* keptSections();
  static std::unique_ptr<Section> takeSection();
  static void keepSection(std::unique_ptr<Section> section);
  void dropSections();

  Section* findSection(std::string_view name) const;
  // One line of the file's text; index counts from 0 for error messages.
  void addLine(std::string_view raw, size_t index, Section*& cur);
  Section* addSection(std::string_view name);
  // The table of section numbers, made anew for the sections there are.
  void indexSections();

  std::string fileName_;
  // The sections in the order they came into being. A file of a few
  // sections finds them by a scan (no table to make for every small text
  // read); past kScanSections through an open-addressed table of their
  // numbers + 1 (0 a free slot), at most half full.
  static constexpr size_t kScanSections = 8;
  std::vector<std::unique_ptr<Section>> order_;
  std::vector<uint32_t> sectionProbes_;
  size_t newCount_ = 0, newBytes_ = 0;
  // The section last read or written, and the name it was asked by: a run
  // of reads of one section finds it once.
  mutable std::string cacheName_;
  mutable Section* cache_ = nullptr;
};

// Keys and their stored values in the order they were written, as one
// block that is written at once (TGIS_IniLines::Append): what a saver
// writes for values it holds the same every time is made once.
struct TGIS_IniBlock {
  std::string keys, values;  // one after another
  // Where each key ends in keys, and each value in values.
  std::vector<uint32_t> keyEnds, valueEnds;
  bool numbered = false;  // some key holds a digit from 1 to 9
  size_t size() const { return keyEnds.size(); }
  std::string_view key(size_t i) const {
    const size_t b = i == 0 ? 0 : keyEnds[i - 1];
    return std::string_view(keys).substr(b, keyEnds[i] - b);
  }
  std::string_view value(size_t i) const {
    const size_t b = i == 0 ? 0 : valueEnds[i - 1];
    return std::string_view(values).substr(b, valueEnds[i] - b);
  }
};

// The written form of sections made by writes alone, without the ini file's
// tables: a saver that only writes keys (the text form of a parameter set)
// keeps them here in the order written, and the lines come out as an
// TGIS_IniFile given the same writes would give them. Most savers write the
// same keys in the same order every time: the sorted order of the last few
// key lists is kept by the thread, so a save sorts nothing.
class TGIS_IniLines {
public:
  TGIS_IniLines() = default;
  ~TGIS_IniLines();
  TGIS_IniLines(const TGIS_IniLines&) = delete;
  TGIS_IniLines& operator=(const TGIS_IniLines&) = delete;

  // Forgets every write; the sections' room is kept (hidden until used
  // again) for the next writes.
  void Clear();
  // Sections made from now on start with room for this many keys and bytes
  // of keys and of values.
  void ReserveNewSections(size_t count, size_t keyBytes, size_t valueBytes) {
    newCount_ = count;
    newKeyBytes_ = keyBytes;
    newValueBytes_ = valueBytes;
  }
  void Write(std::string_view section, std::string_view key, std::string_view value);
  // The block's writes in turn, as Write would make them.
  void Append(std::string_view section, const TGIS_IniBlock& block);
  // The writes of the first section made since Clear, as a block (empty
  // when there is none).
  void Capture(TGIS_IniBlock& block) const;
  // As TGIS_IniFile::DeleteNumberedKeys.
  void DeleteNumberedKeys(std::string_view section, std::string_view prefix);
  // Appends the written form (without the first section's header line when
  // asked); false, with the lines untouched, when the writes need the ini
  // file's own rules: a key written twice in a section (any case), or a key
  // holding '='. The caller then writes through an TGIS_IniFile.
  // With `from` (at most the lines' count) the written form replaces the
  // lines from there on instead: the strings there keep their room, and the
  // lines end with the written form (untouched below `from` on false).
  bool GetStrings(TGIS_Strings& lines, bool firstHeader = true, size_t from = size_t(-1)) const;
  // The same lines appended to one text, each followed by CR LF.
  bool GetText(std::string& text, bool firstHeader = true) const;

private:
  template <class Sink>
  bool writeOut(Sink& out, bool firstHeader) const;
  struct Section {
    std::string name;
    std::string keys, values;  // the keys and the values, one after another
    // Where each key ends in keys, and each value in values: apart, so
    // that a save's key list and values are compared with the last ones
    // as whole arrays.
    std::vector<uint32_t> keyEnds, valueEnds;
    bool numbered = false;  // some key holds a digit from 1 to 9
  };
  Section* sectionOf(std::string_view name);
  // The section of the name, made when there is none.
  Section* sectionFor(std::string_view name);
  std::vector<Section> sections_;  // the first used_ hold the writes
  size_t used_ = 0;
  size_t last_ = 0;
  size_t newCount_ = 0, newKeyBytes_ = 0, newValueBytes_ = 0;
};
