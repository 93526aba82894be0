// The engine's message catalogue: one named text per message (error
// templates, busy texts, dialog captions, names of EPSG areas of use), each
// holding its English default until an application loads a translation.
// Error templates begin with a four-digit number and a blank. Code reads a
// variable whenever it needs the text; a translation may replace it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#define GIS_RS(var, group, key, text) extern std::string var;
#include "engine/core/GisResourceData.inc"
#undef GIS_RS

// One catalogue entry, in the order handlers are offered the entries.
struct TGIS_ResourceEntry {
  std::string* Text;          // the variable
  const char* Name;           // the variable's name
  const char* Group;          // "", "BTN", "ERR", "GENERAL", "LEGEND", ...
  const char* Key;            // lookup identifier in translations
  const char* EnglishDefault;
};

// The catalogue's entries (759).
const std::vector<TGIS_ResourceEntry>& GisResourceEntries();

// Lookup handler: may replace _original, the variable's text, given its
// lookup identifier.
using TGIS_GetLocalizedString = std::function<void(std::string& _original, const std::string& _key)>;

// Without a handler every variable gets its English default; with one the
// handler is offered every variable in catalogue order. Subscribers are
// notified afterwards.
void GisLocalizedStrings(const TGIS_GetLocalizedString& handler);

// Loads NAME=VALUE lines held in one text (names compared without regard to
// case; "\n" in a value is a CR). Entries the text lacks keep their text
// and, when missingNamesPath is not empty, are written to that file as
// NAME=VALUE lines (the file is deleted first, and not written when nothing
// is missing). Raises EGIS_Exception when that file cannot be written.
void GisLocalizedStringsFromString(std::string_view text, const std::string& missingNamesPath);

// The same from one section of an ini file (a missing file or section loads
// nothing). A name that is no regular file (a folder, a FIFO, a device) or
// an ini larger than cc::limits::MaxIniFileBytes raises EGIS_Exception with
// the read-error text before any text changes.
void GisLocalizedStringsFromFile(const std::string& iniPath, const std::string& section,
                                 const std::string& missingNamesPath);

// Font character set of the current language: GIS_RS_CHARSET read as a
// charset keyword or number, 1 (the default set) when it is neither.
int32_t GisLocalizedCharset();

// Handlers called after every catalogue (re)load, so that open windows can
// refresh their captions. A handler is a function over an object; it is
// compared by its function alone, so UnSubscribe removes it for every
// object it was subscribed with.
using TGIS_LocalizedNotifcationProc = void (*)(void* _object);

class TGIS_LocalizedNotifcation {
public:
  void Subscribe(void* object, TGIS_LocalizedNotifcationProc proc);
  void UnSubscribe(TGIS_LocalizedNotifcationProc proc);
  // Subscribes a method of an object: Subscribe<&T::Refresh>(obj).
  template <auto Method, class T> void Subscribe(T* object) { Subscribe(object, &thunk<Method, T>); }
  template <auto Method, class T> void UnSubscribe() { UnSubscribe(&thunk<Method, T>); }
  // Calls every subscription present when it starts, in subscription order.
  void Update();
  int32_t getCount() const { return int32_t(subs_.size()); }
  void Clear() { subs_.clear(); }

private:
  template <auto Method, class T> static void thunk(void* o) { (static_cast<T*>(o)->*Method)(); }
  struct Sub {
    void* Object;
    TGIS_LocalizedNotifcationProc Proc;
  };
  std::vector<Sub> subs_;
};

// The process-wide notification list.
TGIS_LocalizedNotifcation& LocalizedNotifcation();

// Decoding and encoding of catalogue values in NAME=VALUE text.
std::string GisResourceDecodeValue(std::string_view value);
std::string GisResourceEncodeValue(std::string_view text);
