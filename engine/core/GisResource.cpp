/*
 * Holds the message catalogue's variables and loads translations into them. The data include is
 * expanded twice: once to define each variable with its English default, and once to build the
 * entry table that points at those variables, so both follow the same order. Every load goes
 * through GisLocalizedStrings, which either resets each variable or offers it to a handler, then
 * calls the process-wide notification list. The string and file loaders reduce their input to
 * NAME=VALUE lines and pass them to loadFromLines, whose handler looks up each key and collects
 * the keys it could not fill.
 */
#include "engine/core/GisResource.h"

#include <cerrno>
#include <cstdio>

#include "engine/core/GisDefs.h"
#include "engine/core/GisParamsSyntax.h"
#include "platform/FileRead.h"
#include "platform/FileReplace.h"
#include "platform/Limits.h"

// The variables hold their English defaults from the start, so that a text
// read before the catalogue is (re)loaded is never empty.
#define GIS_RS(var, group, key, text) std::string var = text;
#include "engine/core/GisResourceData.inc"
#undef GIS_RS

// Built once, on the first call; each entry keeps the address of its variable, so writing through
// Text changes the very text the engine reads.
const std::vector<TGIS_ResourceEntry>& GisResourceEntries() {
  static const std::vector<TGIS_ResourceEntry> entries = {
#define GIS_RS(var, group, key, text) {&var, #var, group, key, text},
#include "engine/core/GisResourceData.inc"
#undef GIS_RS
  };
  return entries;
}

// Read on each call, so it follows the charset text of the latest load.
int32_t GisLocalizedCharset() { return ParamFontCharset(GIS_RS_CHARSET, 1); }

// One list for the whole process, created on the first call.
TGIS_LocalizedNotifcation& LocalizedNotifcation() {
  static TGIS_LocalizedNotifcation instance;
  return instance;
}

// Duplicates are not checked: subscribing the same pair twice makes Update call it twice.
void TGIS_LocalizedNotifcation::Subscribe(void* object, TGIS_LocalizedNotifcationProc proc) {
  subs_.push_back({object, proc});
}

// Walks backwards so that erasing an element does not shift the ones still to be checked; every
// subscription with this function goes, whatever its object.
void TGIS_LocalizedNotifcation::UnSubscribe(TGIS_LocalizedNotifcationProc proc) {
  for (size_t i = subs_.size(); i-- > 0;)
    if (subs_[i].Proc == proc) subs_.erase(subs_.begin() + std::ptrdiff_t(i));
}

void TGIS_LocalizedNotifcation::Update() {
  // Iterates a copy, so a handler that subscribes or unsubscribes during the call neither breaks
  // the loop nor changes who is called this time.
  const std::vector<Sub> current = subs_;
  for (const Sub& s : current)
    if (s.Proc) s.Proc(s.Object);
}

void GisLocalizedStrings(const TGIS_GetLocalizedString& handler) {
  const auto& entries = GisResourceEntries();
  if (!handler) {
    for (const auto& e : entries) *e.Text = e.EnglishDefault;
  } else {
    for (const auto& e : entries) {
      const std::string key = e.Key;
      handler(*e.Text, key);
    }
  }
  // Subscribers run after every variable has been set, also after a plain reset to the defaults.
  LocalizedNotifcation().Update();
}

// Reverses GisResourceEncodeValue: backslash followed by n becomes a single CR, any other
// backslash pair is copied as both characters, and a lone backslash at the end is kept; the text
// a\nb\t (literal backslashes) gives a, CR, b, backslash, t.
std::string GisResourceDecodeValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      if (v[i + 1] == 'n') {
        out += '\r';
      } else {
        out += v[i];
        out += v[i + 1];
      }
      ++i;
    } else {
      out += v[i];
    }
  }
  return out;
}

// LF characters are dropped and each CR is written as backslash-n, so a CR LF pair becomes one
// backslash-n and the value fits on one line; a lone LF is lost.
std::string GisResourceEncodeValue(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    if (c == '\n') continue;
    if (c == '\r')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

namespace {

// Breaks at CR, LF or CR LF, a CR LF pair counting as one break: "a\r\n\r\nb" gives a, an empty
// line, b. A trailing break adds no empty last line, and empty text gives no lines.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    lines.emplace_back(text.substr(i, j - i));
    if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
    i = j + 1;
  }
  return lines;
}

// Runs one load over NAME=VALUE lines and writes the missing-names file.
void loadFromLines(const std::vector<std::string>& lines, const std::string& missingPath) {
  std::vector<std::string> missing;
  const bool wantMissing = !missingPath.empty();
  // For each entry the handler scans all lines, comparing names without regard to case; lines
  // without '=' are skipped.
  GisLocalizedStrings([&](std::string& original, const std::string& key) {
    for (const std::string& line : lines) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      if (!GisSameText(std::string_view(line).substr(0, eq), key)) continue;
      std::string_view value = std::string_view(line).substr(eq + 1);
      if (!value.empty()) {
        original = GisResourceDecodeValue(value);
        return;
      }
      break;  // the first matching line decides, even when empty
    }
    // Reached when no line names the key or the first one that does has an empty value; the entry
    // keeps its current text, and that text is written out encoded.
    if (wantMissing) missing.push_back(key + "=" + GisResourceEncodeValue(original));
  });
  if (!wantMissing) return;
  // With nothing missing, an earlier missing-names file is removed; its absence is not an error.
  if (missing.empty()) {
    if (std::remove(missingPath.c_str()) != 0 && errno != ENOENT)
      throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, missingPath, errno);
    return;
  }
  try {
    // Each missing line ends in CR LF whatever the platform; a write failure becomes
    // EGIS_Exception with the error code.
    cc::files::ReplaceFile(missingPath, [&](cc::files::ReplaceSink& out) {
      for (const std::string& m : missing) {
        out.Write(m);
        out.Write("\r\n", 2);
      }
    });
  } catch (const cc::files::ReplaceError& e) {
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, missingPath, e.error());
  }
}

}  // namespace

void GisLocalizedStringsFromString(std::string_view text, const std::string& missingNamesPath) {
  loadFromLines(splitLines(text), missingNamesPath);
}

void GisLocalizedStringsFromFile(const std::string& iniPath, const std::string& section,
                                 const std::string& missingNamesPath) {
  std::vector<std::string> lines;
  // Only a regular file of a bounded size is read: a FIFO, a device or a
  // folder at the name fails at once with the read error, before any text
  // changes. A missing file loads nothing.
  std::string text;
  // A Missing status counts as success with nothing to read.
  const cc::files::ReadOutcome r = cc::files::ReadWholeFile(iniPath, cc::limits::MaxIniFileBytes, text);
  if (!r && r.status != cc::files::ReadStatus::Missing)
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, iniPath, r.error, ", " + r.Reason());
  if (r) {
    // Only the first section whose name matches without case is read: the next header after it
    // ends the scan, so a later section of the same name is ignored.
    bool inSection = false, done = false;
    for (const std::string& raw : splitLines(text)) {
      const std::string line = GisTrimBlanks(raw);
      // Blank lines and lines starting with ';' are skipped as comments.
      if (line.empty() || line[0] == ';') continue;
      if (line.front() == '[' && line.back() == ']') {
        if (inSection) done = true;
        if (done) break;
        inSection = GisSameText(GisTrimBlanks(line.substr(1, line.size() - 2)), section);
        continue;
      }
      if (!inSection) continue;
      // Blanks around the name and the value are trimmed, so "Key = Value" becomes Key=Value; a
      // line without '=' is kept but never matches a key.
      size_t eq = line.find('=');
      if (eq == std::string::npos)
        lines.emplace_back(line);
      else
        lines.push_back(GisTrimBlanks(line.substr(0, eq)) + "=" +
                        GisTrimBlanks(line.substr(eq + 1)));
    }
  }
  // Runs even when the file or section is missing: every entry is then offered, keeps its text,
  // and is listed as missing.
  loadFromLines(lines, missingNamesPath);
}
