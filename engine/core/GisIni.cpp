#include "engine/core/GisIni.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"

#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kLayerSection = "RodadUVO Layer";
const char* const kProjectSection = "RodadUVO";

TGIS_SymbolNameHook& symbolNameHook() {
  static TGIS_SymbolNameHook h;
  return h;
}

// Appends the decimal digits of a number (what std::to_string gives).
void appendNumber(std::string& text, int32_t n) {
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  text.append(digits, r.ptr);
}

// Texts the thread builds names in: counting and clearing the sections of
// a configuration, and the keys of numbered lists, make no text of their
// own.
std::string& scratchName() {
  thread_local std::string name;
  return name;
}
std::string& scratchKey() {
  thread_local std::string key;
  return key;
}

bool exists(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0;
}

bool& walksKnownKeys() {
  static bool on = true;
  return on;
}

// The line a file writes for the key and value (the value in the quotes
// the written form puts around values a read would change otherwise).
std::string writtenLine(std::string_view key, std::string_view value) {
  TGIS_IniFile one;
  one.WriteString("-", key, value);
  TGIS_Strings lines;
  one.GetStrings(lines);
  return lines.size() > 1 ? lines[1] : std::string();
}

// The lines of a section as ReadSectionValues lists them, each in the
// form a file writes it: read back, they give the same values.
void writtenSectionLines(TGIS_IniFile& ini, const std::string& section, TGIS_Strings& lines) {
  lines.clear();
  TGIS_Strings keys;
  ini.ReadSection(section, keys);
  for (const std::string& key : keys) {
    std::string_view value;
    if (ini.FindValue(section, key, value)) lines.push_back(writtenLine(key, value));
  }
}

}  // namespace

void GisIniWalkKnownKeys(bool on) { walksKnownKeys() = on; }

void GisSetSymbolNameHook(TGIS_SymbolNameHook hook) { symbolNameHook() = std::move(hook); }

// ------------------------------------------------------------ TGIS_Ini

TGIS_Ini::TGIS_Ini(IGIS_IniLayer* layer, const std::string& path) : TGIS_Ini(layer, path, true) {}

TGIS_Ini::TGIS_Ini(IGIS_IniLayer* layer, const std::string& path, bool readFile) : readFile_(readFile) {
  path_ = GetPathAbsolute("", path);
  ini_ = std::make_unique<TGIS_IniFile>(path_, readFile_);
  SetLayer(layer);
}

TGIS_Ini::~TGIS_Ini() = default;

void TGIS_Ini::sectionName(int32_t layerNumber, int32_t index, std::string& name) const {
  if (layerNumber != 0 || index < 0 || index > GIS_INI_MAX_INDEX) {
    name.clear();
    return;
  }
  // The names of the first sections, made once: every load, save and count
  // of sections asks for them, one by one from the first.
  static const std::vector<std::string> first = [] {
    std::vector<std::string> names(16, std::string(kLayerSection));
    for (int32_t i = 1; i < int32_t(names.size()); ++i) {
      names[size_t(i)] += ' ';
      appendNumber(names[size_t(i)], i);
    }
    return names;
  }();
  if (size_t(index) < first.size()) {
    name.assign(first.data()[index]);
    return;
  }
  name.assign(kLayerSection);
  name += ' ';
  appendNumber(name, index);
}

void TGIS_Ini::countSections() {
  int32_t count = 0;
  std::string& name = scratchName();
  for (int32_t m = 0; m <= GIS_INI_MAX_INDEX; ++m) {
    sectionName(layerNumber_, m, name);
    if (name.empty()) break;
    if (!ini_->SectionHasKeys(name)) break;
    ++count;
    if (isProject_ && layerNumber_ == 0) break;
  }
  sectionsCount_ = count;
}

int32_t TGIS_Ini::findLayerNumber(IGIS_IniLayer* layer) {
  if (!layer) return 0;
  const std::string name = layer->getName();
  for (int32_t n = 1; n <= GIS_INI_MAX_INDEX; ++n) {
    std::string sec = getSectionName(n, 0);
    std::string stored = ini_->ReadString(sec, "Name", "");
    if (stored.empty()) stored = GetFileNameNoExt(ini_->ReadString(sec, "Path", ""));
    if (stored.empty()) break;
    if (stored == name || ParamString(stored, "") == name) return n;
  }
  return GIS_INI_NO_LAYER;
}

void TGIS_Ini::SetLayer(IGIS_IniLayer* layer) {
  if (!isProject_) {
    layerNumber_ = 0;
    countSections();
  } else {
    layerNumber_ = findLayerNumber(layer);
    if (layer)
      countSections();
    else
      sectionsCount_ = 1;
  }
  SetSection(0);
}

bool TGIS_Ini::SetSection(int32_t index) {
  absentPrefix_ = {};
  known_ = nullptr;
  sectionName(layerNumber_, index, section_);
  sectionIndex_ = index;
  return index >= 0 && index < sectionsCount_;
}

void TGIS_Ini::ClearSections() {
  known_ = nullptr;
  std::string& name = scratchName();
  for (int32_t m = 1; m <= GIS_INI_MAX_INDEX; ++m) {
    sectionName(layerNumber_, m, name);
    if (name.empty()) break;
    if (!ini_->SectionHasKeys(name)) break;
    ini_->EraseSection(name);
    modified_ = true;
  }
}

void TGIS_Ini::Reread() {
  known_ = nullptr;
  ini_ = std::make_unique<TGIS_IniFile>(path_, readFile_);
}

void TGIS_Ini::Save() {
  if (!modified_ || path_.empty()) return;
  // The previous file is kept under the backup name (none for a new file:
  // an older backup goes); the new text replaces the file as a whole.
  std::string backup = GetBackupName(path_);
  if (!exists(path_)) std::remove(backup.c_str());
  ini_->UpdateFile(backup);
  modified_ = false;
}

std::string TGIS_Ini::ReadRaw(const std::string& key) { return raw(key); }

const std::string& TGIS_Ini::raw(std::string_view key) {
  static const std::string nil = "nil";
  std::string_view v;
  if (section_.empty()) return nil;
  if (known_) {
    const size_t row = known_->RowOf(key);
    if (row != std::string_view::npos) {
      v = knownValues_[row];
      if (!v.data()) return nil;
      rawText_.assign(v);
      return rawText_;
    }
  }
  if (!absentPrefix_.empty() && key.size() >= absentPrefix_.size() &&
      GisSameText(key.substr(0, absentPrefix_.size()), absentPrefix_))
    return nil;
  if (!ini_->FindValue(section_, key, v)) return nil;
  // One buffer serves every read: no allocation once it has grown.
  rawText_.assign(v);
  return rawText_;
}

TGIS_Ini::AbsentKeys::AbsentKeys(TGIS_Ini& ini, std::string_view prefix)
    : ini_(ini), before_(ini.absentPrefix_) {
  if (!ini.section_.empty() && !prefix.empty() && !ini.ini_->SectionHasKeyPrefix(ini.section_, prefix))
    ini.absentPrefix_ = prefix;
}

TGIS_Ini::KnownKeys::KnownKeys(TGIS_Ini& ini, const TGIS_IniFile::KeyTable& table)
    : ini_(ini), before_(ini.known_) {
  if (ini.known_ == &table || ini.section_.empty() || !walksKnownKeys()) return;
  ini.ini_->FindValues(ini.section_, table, ini.knownValues_);
  ini.known_ = &table;
  made_ = true;
}

TGIS_Ini::KnownKeys::~KnownKeys() {
  // A write or another section meanwhile has ended it already.
  if (made_ && ini_.known_) ini_.known_ = before_;
}

void TGIS_Ini::writeText(std::string_view key, const std::string& text) {
  absentPrefix_ = {};
  known_ = nullptr;
  if (section_.empty()) return;
  // Most texts need no escape: they are stored as they are, without the
  // escaped copy.
  std::string escaped;
  const bool plain = text.find_first_of("\r\n\\") == std::string::npos;
  if (!plain) escaped = ConstructParamString(text);
  const std::string_view value = plain ? std::string_view(text) : std::string_view(escaped);
  if (lines_)
    lines_->Write(section_, key, value);
  else
    ini_->WriteString(section_, key, value);
  modified_ = true;
}

void TGIS_Ini::WriteBlock(const TGIS_IniBlock& block) {
  if (block.keyEnds.empty()) return;
  absentPrefix_ = {};
  known_ = nullptr;
  if (section_.empty()) return;
  if (lines_) {
    lines_->Append(section_, block);
  } else {
    for (size_t i = 0; i < block.size(); ++i) ini_->WriteString(section_, block.key(i), block.value(i));
  }
  modified_ = true;
}

namespace {

// The path a text names, taken against the folder of the configuration at
// configPath (the current folder without one): the absolute path when
// something is there, otherwise the text itself. With `missing`, tells
// when nothing is there and the text read as a path of its own (what the
// bitmap reader looks at) names that same absolute path: a text without a
// '?' part and without separators to tidy, and no configuration folder.
std::string resolveAgainst(const std::string& configPath, const std::string& text, bool* missing) {
  if (text == "nil") return text;
  try {
    size_t q = text.find('?');
    std::string head = text.substr(0, q);
    std::string tail = q == std::string::npos ? std::string() : text.substr(q);
    // Files written by older versions carry each separator as a run of
    // backslashes: take any run of separators as one. Most names hold
    // neither a backslash nor a run of slashes: taken as they are, without
    // a walk byte by byte.
    std::string clean;
    if (head.find('\\') == std::string::npos && head.find("//") == std::string::npos) {
      clean = std::move(head);
    } else {
      for (char c : head) {
        char d = c == '\\' ? '/' : c;
        if (d == '/' && !clean.empty() && clean.back() == '/') continue;
        clean += d;
      }
    }
    if (clean.empty()) return text;
    std::string dir = configPath.empty() ? std::string() : configPath.substr(0, configPath.find_last_of('/') + 1);
    std::string abs = GetPathAbsolute(dir, clean);
    if (!exists(abs)) {
      if (missing) *missing = q == std::string::npos && dir.empty() && clean == text;
      return text;
    }
    return abs + tail;
  } catch (...) {
    return text;
  }
}

}  // namespace

std::string TGIS_Ini::ResolvePath(const std::string& text) const { return resolveAgainst(path_, text, nullptr); }

std::string TGIS_Ini::PathToWrite(const std::string& path) const {
  std::string p = path;
  if (p.find("://") == std::string::npos && p.find('\r') == std::string::npos)
    for (auto& c : p)
      if (c == '\\') c = '/';
  if (!relativePaths_ || path_.empty() || p.empty()) return p;
  std::string dir = path_.substr(0, path_.find_last_of('/') + 1);
  return GetPathRelative(dir, p);
}

#define GIS_INI_TYPED(Kind, Type)                                                        \
  Type TGIS_Ini::Read##Kind(std::string_view key, Type def) {                          \
    return Param##Kind(raw(key), def);                                               \
  }                                                                                      \
  void TGIS_Ini::Write##Kind(std::string_view key, Type value) {                       \
    std::string text;                                                                    \
    ConstructParam##Kind(value, text);                                                   \
    writeText(key, text);                                                                \
  }

GIS_INI_TYPED(Alignment, TGIS_LabelAlignment)
GIS_INI_TYPED(Chart, TGIS_ChartStyle)
GIS_INI_TYPED(Color, TColor)
GIS_INI_TYPED(Dormant, TGIS_LayerDormantMode)
GIS_INI_TYPED(Float, double)
GIS_INI_TYPED(FontCharset, uint8_t)
GIS_INI_TYPED(FontStyle, TFontStyles)
GIS_INI_TYPED(Integer, int32_t)
GIS_INI_TYPED(Marker, TGIS_MarkerStyle)
GIS_INI_TYPED(Pattern, TBrushStyle)
GIS_INI_TYPED(Pen, TPenStyle)
GIS_INI_TYPED(Position, TGIS_LabelPositions)
#undef GIS_INI_TYPED

bool TGIS_Ini::ReadBoolean(std::string_view key, bool def) {
  return ParamBoolean(raw(key), def);
}

void TGIS_Ini::WriteBoolean(std::string_view key, bool value) {
  std::string text;
  ConstructParamBoolean(value, text);
  writeText(key, text);
}

std::string TGIS_Ini::ReadString(std::string_view key, const std::string& def) {
  return ParamString(raw(key), def);
}

void TGIS_Ini::WriteString(std::string_view key, const std::string& value) {
  writeText(key, value);
}

std::unique_ptr<TGIS_Bitmap> TGIS_Ini::ReadBitmap(std::string_view key, const TGIS_Bitmap* def) {
  // "nil" and the empty text name no path.
  const std::string& text = raw(key);
  if (text.empty() || text == "nil") return ParamBitmap(text, def);
  bool missing = false;
  const std::string path = resolveAgainst(path_, text, &missing);
  // Nothing at the absolute path the bitmap would load from: its default,
  // without making that path and looking there a second time.
  if (missing) return ParamBitmap(std::string(), def);
  return ParamBitmap(path, def);
}

void TGIS_Ini::WriteBitmap(std::string_view key, const TGIS_Bitmap* value) {
  std::string text;
  if (value && !value->getPath().empty()) text = PathToWrite(value->getPath());
  writeText(key, ConstructParamString(text));
}

TGIS_SymbolAbstract* TGIS_Ini::ReadSymbol(std::string_view key, TGIS_SymbolAbstract* def) {
  const std::string& text = raw(key);
  if (text.empty() || text == "nil") return ParamSymbol(text, def);
  return ParamSymbol(ResolvePath(text), def);
}

void TGIS_Ini::WriteSymbol(std::string_view key, TGIS_SymbolAbstract* value) {
  std::string text;
  if (value && symbolNameHook()) {
    bool fromFile = false;
    text = symbolNameHook()(value, fromFile);
    if (fromFile) text = PathToWrite(text);
  }
  writeText(key, ConstructParamString(text));
}

TGIS_Units& TGIS_Ini::ReadUnits(std::string_view key, TGIS_Units& units) {
  return ParamUnits(raw(key), units);
}

void TGIS_Ini::WriteUnits(std::string_view key, const TGIS_Units& units) {
  std::string text;
  ConstructParamUnits(units, text);
  writeText(key, text);
}

void TGIS_Ini::ReadZone(std::string_view key, std::vector<std::string>& list) {
  std::string& name = scratchKey();
  for (int32_t i = 1; i <= GIS_INI_MAX_INDEX; ++i) {
    name.assign(key);
    appendNumber(name, i);
    const std::string& text = raw(name);
    if (text == "nil") break;
    if (i == 1) list.clear();
    // Lines are stored escaped twice (the format of older files too):
    // undo both.
    list.push_back(ParamString(ParamString(text, ""), ""));
  }
}

void TGIS_Ini::WriteZone(std::string_view key, const std::vector<std::string>& list) {
  known_ = nullptr;
  if (section_.empty()) return;
  if (lines_)
    lines_->DeleteNumberedKeys(section_, key);
  else
    ini_->DeleteNumberedKeys(section_, key);
  int32_t n = int32_t(std::min<size_t>(list.size(), size_t(GIS_INI_MAX_INDEX)));
  std::string& name = scratchKey();
  for (int32_t i = 0; i < n; ++i) {
    name.assign(key);
    appendNumber(name, i + 1);
    writeText(name, ConstructParamString(list[size_t(i)]));
  }
}

// ------------------------------------------------------------ project

TGIS_IniProject::TGIS_IniProject(IGIS_IniLayer* layer, const std::string& path)
    : TGIS_Ini(nullptr, path) {
  isProject_ = true;
  SetLayer(layer);
}

void TGIS_IniProject::sectionName(int32_t layerNumber, int32_t index, std::string& name) const {
  name.clear();
  if (layerNumber < 0 || layerNumber > GIS_INI_MAX_INDEX) return;
  if (layerNumber == 0) {
    name = kProjectSection;
    return;
  }
  if (index < 0 || index > GIS_INI_MAX_INDEX) return;
  name = kLayerSection;
  appendNumber(name, layerNumber);
  if (index > 0) {
    name += ' ';
    appendNumber(name, index);
  }
}

int32_t TGIS_IniProject::getPrjLayersCount() {
  int32_t last = 0;
  for (int32_t n = 1; n <= GIS_INI_MAX_INDEX; ++n) {
    if (ini_->ReadString(getSectionName(n, 0), "Path", "").empty()) break;
    last = n;
  }
  return last;
}

std::string TGIS_IniProject::getPrjLayerName(int32_t n) {
  return ini_->ReadString(getSectionName(n, 0), "Name", "");
}

std::string TGIS_IniProject::getPrjLayerPath(int32_t n) {
  return ParamString(ini_->ReadString(getSectionName(n, 0), "Path", ""), "");
}

std::string TGIS_IniProject::getPrjLayerConfig(int32_t n) {
  std::string sec = getSectionName(n, 0);
  if (ini_->ValueExists(sec, "Config")) return ini_->ReadString(sec, "Config", "");
  return getPrjLayerPath(n);
}

void TGIS_IniProject::BuildProject(const IGIS_IniViewer& viewer) {
  known_ = nullptr;
  TGIS_Strings names;
  ini_->ReadSections(names);
  TGIS_Strings out;
  TGIS_Strings values;
  out.push_back(std::string("[") + kProjectSection + "]");
  writtenSectionLines(*ini_, kProjectSection, values);
  out.insert(out.end(), values.begin(), values.end());

  int32_t c = 0;
  for (int32_t i = 0; i < viewer.getLayersCount(); ++i) {
    IGIS_IniLayer* layer = viewer.getLayer(i);
    if (!layer || !layer->IsPersistent()) continue;
    ++c;
    const std::string newMain = std::string(kLayerSection) + std::to_string(c);
    const std::string nameText = ConstructParamString(layer->getName());
    const std::string pathText = ConstructParamString(PathToWrite(layer->getPath()));
    int32_t n = findLayerNumber(layer);
    bool matched = false;
    if (n != GIS_INI_NO_LAYER && n > 0) {
      const std::string oldMain = getSectionName(n, 0);
      const std::string prefix = GisUpperCase(oldMain) + " ";
      for (auto& s : names) {
        if (GisSameText(s, kProjectSection)) continue;
        std::string key = GisUpperCase(GisTrimBlanks(s)) + " ";
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        matched = true;
        if (GisSameText(s, oldMain)) {
          ini_->WriteString(s, "Name", nameText);
          ini_->WriteString(s, "Path", pathText);
        }
        const std::string trimmed = GisTrimBlanks(s);
        std::string rest = trimmed.substr(std::min(oldMain.size(), trimmed.size()));
        out.push_back("[" + newMain + rest + "]");
        writtenSectionLines(*ini_, s, values);
        out.insert(out.end(), values.begin(), values.end());
      }
    }
    if (!matched) {
      out.push_back("[" + newMain + "]");
      out.push_back(writtenLine("Path", pathText));
      out.push_back(writtenLine("Name", nameText));
    }
  }
  for (auto& s : names) {
    if (GisSameText(s, kProjectSection)) continue;
    if (GisUpperCase(GisTrimBlanks(s)).compare(0, 14, "RODADUVO LAYER") == 0) continue;
    out.push_back("[" + s + "]");
    writtenSectionLines(*ini_, s, values);
    out.insert(out.end(), values.begin(), values.end());
  }
  ini_->SetStrings(out);
  modified_ = true;
}
