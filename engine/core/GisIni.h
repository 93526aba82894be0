// Typed access to the configuration of layers and projects.
//
// TGIS_Ini reads and writes one layer's sections of an ini file (the layer's
// own ".ini" file, or a text form of parameters): the main section
// "RodadUVO Layer" and the parameter sections "RodadUVO Layer 1", 2...
// TGIS_IniProject does the same in a project file, where layer N owns
// "RodadUVO LayerN" and "RodadUVO LayerN M", and the project its own
// section "RodadUVO". Values are written and read in the syntax of
// GisParamsSyntax.h; a missing key reads as "nil", so the caller's default
// stays.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/GisDefs.h"
#include "engine/core/GisGraphics.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisParamsSyntax.h"

// What the configuration needs of a layer: its name, its path and whether
// it is stored in projects.
class IGIS_IniLayer {
public:
  virtual ~IGIS_IniLayer() = default;
  virtual std::string getName() const = 0;
  virtual std::string getPath() const = 0;
  virtual bool IsPersistent() const = 0;
};

// What a project needs of the viewer: its layers, bottom layer first.
class IGIS_IniViewer {
public:
  virtual ~IGIS_IniViewer() = default;
  virtual int32_t getLayersCount() const = 0;
  virtual IGIS_IniLayer* getLayer(int32_t index) const = 0;
};

// How a symbol is written: its name, and whether it was read from a file
// (a picture or CGM symbol, whose name is a path). The symbol list
// registers this at start-up; without it symbols write the empty text.
using TGIS_SymbolNameHook = std::function<std::string(TGIS_SymbolAbstract* symbol, bool& fromFile)>;
void GisSetSymbolNameHook(TGIS_SymbolNameHook hook);

// Loads of parameters find the values of their known keys by one walk of
// a section's keys (TGIS_Ini::KnownKeys); false looks every key up (the
// same values, slower; for tests).
void GisIniWalkKnownKeys(bool on);

constexpr int32_t GIS_INI_MAX_INDEX = 999999;
constexpr int32_t GIS_INI_NO_LAYER = 2147483647;

class TGIS_Ini : public TObject {
public:
  // Opens the file (made absolute; a missing file gives an empty content;
  // an empty path an in-memory one) and selects the layer's sections.
  // A file that holds a section twice raises EGIS_Exception.
  TGIS_Ini(IGIS_IniLayer* layer, const std::string& path);
  // readFile false: the content starts empty and Reread leaves it so (the
  // configuration of a layer whose files are not on the disk); a save
  // still writes the path.
  TGIS_Ini(IGIS_IniLayer* layer, const std::string& path, bool readFile);
  ~TGIS_Ini() override;

  void SetLayer(IGIS_IniLayer* layer);
  // Makes parameter section `index` current (its name is set even when the
  // answer is false, so that writes create it); true when it exists.
  bool SetSection(int32_t index);
  // Erases parameter sections 1, 2... up to the first missing or empty one.
  void ClearSections();
  // Reads the file again; selection and modified mark stay.
  void Reread();
  // Writes a modified file: the previous file is kept under its backup
  // name, the new text goes to "<name>~tmp" and is renamed into place.
  void Save();

  // The current section name (empty: reads give defaults, writes do
  // nothing); may be set directly.
  const std::string& getCurrentSection() const { return section_; }
  void setCurrentSection(const std::string& name) {
    section_ = name;
    absentPrefix_ = {};
    known_ = nullptr;
  }
  int32_t getSectionsCount() const { return sectionsCount_; }
  int32_t getSectionIndex() const { return sectionIndex_; }
  int32_t getLayerNumber() const { return layerNumber_; }
  bool getModified() const { return modified_; }
  void setModified(bool m) { modified_ = m; }
  bool getRelativePaths() const { return relativePaths_; }
  void setRelativePaths(bool v) { relativePaths_ = v; }
  const std::string& getPath() const { return path_; }
  TGIS_IniFile& getIniFile() { return *ini_; }
  // Writes go to the lines instead of the file from now on (a save into an
  // empty in-memory configuration that only writes); null: to the file.
  void WriteLinesTo(TGIS_IniLines* lines) { lines_ = lines; }

  // Raw text of a key of the current section; "nil" when missing.
  std::string ReadRaw(const std::string& key);

  // While it lives, reads of keys that begin with the prefix (without
  // regard to case) answer "nil" at once when the current section holds no
  // such key, as the lookups would: a group of parameters, mostly absent
  // from a short text, is not looked up key by key. A write or another
  // section ends it. The prefix must outlive it.
  class AbsentKeys {
  public:
    AbsentKeys(TGIS_Ini& ini, std::string_view prefix);
    ~AbsentKeys() { ini_.absentPrefix_ = before_; }
    AbsentKeys(const AbsentKeys&) = delete;
    AbsentKeys& operator=(const AbsentKeys&) = delete;

  private:
    TGIS_Ini& ini_;
    std::string_view before_;
  };

  // While it lives, reads of the table's keys (views its Key gave) in the
  // current section answer from one walk of the section's keys made at its
  // start, as the lookups would. Another one for the same table and section
  // inside it changes nothing. A write or another section ends it; the
  // table must outlive it.
  class KnownKeys {
  public:
    KnownKeys(TGIS_Ini& ini, const TGIS_IniFile::KeyTable& table);
    ~KnownKeys();
    KnownKeys(const KnownKeys&) = delete;
    KnownKeys& operator=(const KnownKeys&) = delete;

  private:
    TGIS_Ini& ini_;
    const TGIS_IniFile::KeyTable* before_;
    bool made_ = false;
  };

  // Writes the block's keys with their stored values (already in the form
  // a write stores them) to the current section, as writes of each in turn
  // would.
  void WriteBlock(const TGIS_IniBlock& block);
  // The stored value of a key of the KnownKeys table in effect, a view
  // without data when the current section lacks it; false when no table
  // is in effect or the key is not the table's.
  bool KnownValue(std::string_view key, std::string_view& value) const {
    if (!known_) return false;
    const size_t row = known_->RowOf(key);
    if (row == std::string_view::npos) return false;
    value = knownValues_[row];
    return true;
  }
  // The same for the key of a row of the table, given by its row.
  bool KnownValueAt(const TGIS_IniFile::KeyTable& table, size_t row, std::string_view& value) const {
    if (known_ != &table || row >= table.size()) return false;
    value = knownValues_.data()[row];
    return true;
  }

  TGIS_LabelAlignment ReadAlignment(std::string_view key, TGIS_LabelAlignment def);
  void WriteAlignment(std::string_view key, TGIS_LabelAlignment value);
  std::unique_ptr<TGIS_Bitmap> ReadBitmap(std::string_view key, const TGIS_Bitmap* def);
  void WriteBitmap(std::string_view key, const TGIS_Bitmap* value);
  bool ReadBoolean(std::string_view key, bool def);
  void WriteBoolean(std::string_view key, bool value);
  TGIS_ChartStyle ReadChart(std::string_view key, TGIS_ChartStyle def);
  void WriteChart(std::string_view key, TGIS_ChartStyle value);
  TColor ReadColor(std::string_view key, TColor def);
  void WriteColor(std::string_view key, TColor value);
  TGIS_LayerDormantMode ReadDormant(std::string_view key, TGIS_LayerDormantMode def);
  void WriteDormant(std::string_view key, TGIS_LayerDormantMode value);
  double ReadFloat(std::string_view key, double def);
  void WriteFloat(std::string_view key, double value);
  uint8_t ReadFontCharset(std::string_view key, uint8_t def);
  void WriteFontCharset(std::string_view key, uint8_t value);
  TFontStyles ReadFontStyle(std::string_view key, TFontStyles def);
  void WriteFontStyle(std::string_view key, TFontStyles value);
  int32_t ReadInteger(std::string_view key, int32_t def);
  void WriteInteger(std::string_view key, int32_t value);
  TGIS_MarkerStyle ReadMarker(std::string_view key, TGIS_MarkerStyle def);
  void WriteMarker(std::string_view key, TGIS_MarkerStyle value);
  TBrushStyle ReadPattern(std::string_view key, TBrushStyle def);
  void WritePattern(std::string_view key, TBrushStyle value);
  TPenStyle ReadPen(std::string_view key, TPenStyle def);
  void WritePen(std::string_view key, TPenStyle value);
  TGIS_LabelPositions ReadPosition(std::string_view key, TGIS_LabelPositions def);
  void WritePosition(std::string_view key, TGIS_LabelPositions value);
  std::string ReadString(std::string_view key, const std::string& def);
  void WriteString(std::string_view key, const std::string& value);
  TGIS_SymbolAbstract* ReadSymbol(std::string_view key, TGIS_SymbolAbstract* def);
  void WriteSymbol(std::string_view key, TGIS_SymbolAbstract* value);
  TGIS_Units& ReadUnits(std::string_view key, TGIS_Units& units);
  void WriteUnits(std::string_view key, const TGIS_Units& units);

  // Numbered lists: key1, key2... A missing key1 leaves the list as it is.
  // Every line is written (an empty one as an empty value), so a list with
  // empty lines comes back whole.
  void ReadZone(std::string_view key, std::vector<std::string>& list);
  void WriteZone(std::string_view key, const std::vector<std::string>& list);

  // A stored path made absolute against the folder of this file when it
  // names an existing file or folder; otherwise the text as read. Runs of
  // backslashes count as one separator.
  std::string ResolvePath(const std::string& text) const;
  // A path as written: '/' separators, relative to the folder of this file
  // when RelativePaths is set.
  std::string PathToWrite(const std::string& path) const;

protected:
  std::string getSectionName(int32_t layerNumber, int32_t index) const {
    std::string name;
    sectionName(layerNumber, index, name);
    return name;
  }
  // Writes the name of a section into `name` (its room reused); empty when
  // there is no such section.
  virtual void sectionName(int32_t layerNumber, int32_t index, std::string& name) const;
  virtual void countSections();
  // Stores an already built text: escaped, then written to the current
  // section, which marks the file modified; nothing without a section.
  void writeText(std::string_view key, const std::string& text);
  // The raw text as ReadRaw gives it, in a buffer of this object: valid
  // until the next read.
  const std::string& raw(std::string_view key);
  std::string rawText_;
  // Set by AbsentKeys: the current section holds no key beginning with it.
  std::string_view absentPrefix_;
  // Set by KnownKeys: the table whose keys answer from knownValues_ (one
  // per row, without data where the section lacks the key).
  const TGIS_IniFile::KeyTable* known_ = nullptr;
  std::vector<std::string_view> knownValues_;
  int32_t findLayerNumber(IGIS_IniLayer* layer);

  std::unique_ptr<TGIS_IniFile> ini_;
  TGIS_IniLines* lines_ = nullptr;
  std::string section_;
  bool modified_ = false;
  bool relativePaths_ = true;
  std::string path_;
  bool readFile_ = true;
  int32_t sectionsCount_ = 0;
  int32_t sectionIndex_ = 0;
  int32_t layerNumber_ = 0;
  bool isProject_ = false;
};

class TGIS_IniProject : public TGIS_Ini {
public:
  TGIS_IniProject(IGIS_IniLayer* layer, const std::string& path);

  int32_t getPrjLayersCount();
  std::string getPrjLayerName(int32_t n);
  std::string getPrjLayerPath(int32_t n);
  std::string getPrjLayerConfig(int32_t n);
  // Rewrites the project from the viewer's persistent layers: renumbered
  // from 1 in the viewer's order, their sections carried along, sections of
  // layers that left dropped, foreign sections kept at the end.
  void BuildProject(const IGIS_IniViewer& viewer);

protected:
  void sectionName(int32_t layerNumber, int32_t index, std::string& name) const override;
};
