/*
 * Holds the display parameters of a map layer's sections and their groups (render, line, area,
 * marker, label, chart, pixel) and moves them to and from ini-style text. Each group lists its
 * keys once as an X-macro of rows, from which one macro makes its load, save and compare, and
 * every key also has a fixed row in one shared table, so a load walks a section's keys once.
 * Setters on a vector group go through prepareGroup, which first gives a shape its own section and
 * group and then edits that copy. GisParamsRows records once per class what a fresh group saves,
 * so unchanged groups write one block and loads skip rows that still hold the made values.
 * TGIS_ParamsList keeps numbered sections, puts the selected one into a caller's slot, and saves
 * through per-thread written lines unless that path is off or fails.
 */
#include "engine/core/GisParams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>
#include <typeinfo>

#include "engine/core/GisKeptScratch.h"
#include "engine/core/GisSqlQuery.h"

namespace {

// The section name whose header line, '[' + name + ']', LoadFromStrings puts first and loadLines
// looks for among the given lines.
const char* const kLayerSection = "RodadUVO Layer";

// Room a saved section of parameters starts with: a vector layer's whole
// set (105 keys in about 1.8 KB of keys and values) is saved without
// growing; a pixel layer's (23 keys) takes part of it.
constexpr size_t kSectionKeys = 112;
// Only the fallback ini-file paths pass these to ReserveNewSections: a specific group's
// SaveToStrings and the list's SaveToStrings.
constexpr size_t kSectionBytes = 2048;

// The text form of a save written as lines directly, without an ini
// file's tables and sort (see TGIS_IniLines); false, with the lines
// untouched, where the save's writes need the ini file's rules: the caller
// saves through the ini file then. Tests turn it off to compare.
bool& savesAsLines() {
  // Process-wide and read by saveDirect at the start of every save; GisParamsSaveAsLines sets it
  // for all threads.
  static bool on = true;
  return on;
}

// Room the written lines start with, per section: a vector layer's whole
// set (105 keys in 1.5 KB, their values in about 300 bytes), a pixel
// layer's or a group's (up to 23 keys).
struct LinesRoom {
  // How many keys, how many bytes of key text and how many bytes of value text ReserveNewSections
  // makes room for, ahead of the writes.
  size_t keys, keyBytes, valueBytes;
};
// The list's saves take kVectorLines unless its first section is a pixel section; a single group's
// SaveToStrings always takes kSmallLines.
constexpr LinesRoom kVectorLines = {112, 1600, 512};
constexpr LinesRoom kSmallLines = {32, 512, 256};

// The written lines a thread keeps between saves, and the in-memory
// configuration that writes them: their room is made once.
struct KeptLines {
  // The lines that SaveToIni writes into, cleared by release() after each save.
  TGIS_IniLines Lines;
  // Built on the first save of a thread and kept, so the configuration is set up once per thread
  // rather than once per save.
  std::optional<TGIS_Ini> Ini;
  bool Busy = false;
  // Frees the slot and clears the lines for the next save; the TGIS_Ini in Ini stays built.
  void release() {
    Busy = false;
    Lines.Clear();
  }
};

// Saves into written lines and hands them to take (GetStrings or GetText).
template <class P, class Take>
bool saveDirect(const P& params, const LinesRoom& room, Take take) {
  // Off: false tells every caller to go the ini-file way instead.
  if (!savesAsLines()) return false;
  // One per thread, so saves running on different threads never share lines or configuration.
  thread_local KeptLines kept;
  GisKeptScratch<KeptLines> scratch(kept);
  TGIS_IniLines& direct = (*scratch).Lines;
  // Its file stays empty (every write goes to the lines): selecting the
  // layer again makes it as new.
  std::optional<TGIS_Ini>& held = (*scratch).Ini;
  // Emplaced on the thread's first save only; later saves reuse the same object.
  if (!held) held.emplace(nullptr, "");
  TGIS_Ini& ini = *held;
  // Selecting the layer again resets the in-memory configuration before each save, so nothing
  // written by the previous save reaches this one.
  ini.SetLayer(nullptr);
  // Room for the new section made ahead: with kVectorLines a whole vector layer's 105 keys are
  // written without growing.
  direct.ReserveNewSections(room.keys, room.keyBytes, room.valueBytes);
  // From here on every write of SaveToIni lands in direct, not in the configuration's empty file.
  ini.WriteLinesTo(&direct);
  params.SaveToIni(ini);
  // The result of take is the result of the save: false, when GetStrings or GetText can't give the
  // form, makes the caller fall back to saving through a full ini file.
  return take(direct);
}

// The in-memory configuration a thread reads texts of parameters through;
// emptied after each read.
struct KeptIni {
  // Kept per thread by loadLines; filled with the lines to read on each call.
  std::optional<TGIS_Ini> Ini;
  bool Busy = false;
  // Empties the file the last read loaded, so the next read starts from nothing while the TGIS_Ini
  // object itself stays.
  void release() {
    Busy = false;
    if (Ini) Ini->getIniFile().Clear();
  }
};

// Appends the lines, or with `from` replaces the lines from there on.
template <class P>
bool saveLines(const P& params, TGIS_Strings& lines, bool firstHeader, const LinesRoom& room,
               size_t from = size_t(-1)) {
  // from left at size_t(-1) appends to lines; SaveToLines passes 0, which replaces the lines from
  // the first one on.
  return saveDirect(params, room,
                    [&](const TGIS_IniLines& direct) { return direct.GetStrings(lines, firstHeader, from); });
}

// Compiles an expression; the query error raises out and nothing is kept.
TGIS_ParamsExpression compile(const std::string& text) {
  // The expression is built locally and returned only once Prepare has succeeded.
  TGIS_ParamsExpression e;
  e.Query.reset(new TGIS_SqlQuery());
  // Prepare throws on a text that does not compile, before Text is set, so no half-made expression
  // leaves this function.
  e.Query->Prepare(text);
  e.Text = text;
  return e;
}

// Cut at every ':'; a last empty item is dropped ("" gives no item).
std::vector<std::string> splitItems(const std::string& text) {
  // Examples: 'a:b' gives a, b; 'a:b:' gives a, b; 'a::b' gives a, empty, b; ':' gives one empty
  // item, because only the last empty item is dropped.
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t b = 0;
  for (;;) {
    size_t e = text.find(':', b);
    if (e == std::string::npos) {
      items.push_back(text.substr(b));
      break;
    }
    items.push_back(text.substr(b, e - b));
    b = e + 1;
  }
  // back() is safe here: a non-empty text always pushes at least one item before this line.
  if (items.back().empty()) items.pop_back();
  return items;
}

// Setter protocol of the vector groups: the copy-on-write target, compare,
// store, touch group and section.
template <class G, class T>
void setOn(G* target, T G::*field, const T& value) {
  // An equal value returns before the store, so setting the same value again neither touches the
  // group nor bumps its section.
  if (target->*field == value) return;
  target->*field = value;
  // On a specific group Touch also reaches its Section (see TGIS_ParamsSpecific::Touch), so the
  // section sees every group change.
  target->Touch();
}

// Each group lists its keys once, as rows X(Kind, key, value, setter):
// LoadFromIni reads every row through TGIS_Ini::Read<Kind> with the value
// as default and hands the result to the setter; SaveToIni writes the value
// through TGIS_Ini::Write<Kind>, in the same order.
template <class T>
const T& iniArg(const T& v) {
  return v;
}
// Where a read gives an owned bitmap, the setter gets its raw pointer and makes its own copy
// (putBitmap); the read result is freed at the end of that statement.
const TGIS_Bitmap* iniArg(const std::unique_ptr<TGIS_Bitmap>& b) { return b.get(); }

// A setter for a row whose field is stored as it is read.
template <class T>
auto assignTo(T& field) {
  // Captures the field by reference; in the label rows the lambda is made and called within the
  // same statement, so it never outlives the group.
  return [&field](const T& v) { field = v; };
}

// The room of dropped parameter objects a thread keeps, by size (a few
// classes: the sections and their groups), up to kKeep of each; hidden
// while kept.
struct KeptObjects {
  // At most 16 distinct object sizes get a room; blocks of any further size go straight back to
  // the global allocator.
  static constexpr size_t kSizes = 16;
  // Each room keeps up to 32 freed blocks; a 33rd of the same size is freed for real.
  static constexpr size_t kKeep = 32;
  struct Room {
    size_t bytes = 0;
    size_t count = 0;
    void* kept[kKeep];
  };
  // Rooms are filled front to back; only the first used of them are in use.
  Room rooms[kSizes];
  size_t used = 0;

  ~KeptObjects() {
    // Set first, so any delete run during or after this destructor skips the rooms and frees
    // directly.
    gone() = true;
    for (size_t i = 0; i < used; ++i)
      for (size_t k = 0; k < rooms[i].count; ++k) {
        // Each kept block is shown again before it is freed, undoing the GisKeptHide done when it
        // was kept.
        GisKeptShow(rooms[i].kept[k], rooms[i].bytes);
        ::operator delete(rooms[i].kept[k]);
      }
  }
  // Set once the thread's rooms are gone (an object dropped later, at the
  // thread's exit, goes back to the allocator).
  static bool& gone() {
    // A trivially destroyed flag, still readable while the thread's other thread_locals are being
    // destroyed.
    thread_local bool g = false;
    return g;
  }
  static KeptObjects* mine() {
    // After the thread's rooms are destroyed, callers get nullptr and use the global allocator
    // rather than a destroyed object.
    if (gone()) return nullptr;
    thread_local KeptObjects k;
    return &k;
  }
  // Linear search over at most 16 rooms. With make set, a missing size takes the next free room;
  // nullptr comes back when make is false or all 16 rooms hold other sizes.
  Room* room(size_t bytes, bool make) {
    for (size_t i = 0; i < used; ++i)
      if (rooms[i].bytes == bytes) return &rooms[i];
    if (!make || used == kSizes) return nullptr;
    rooms[used].bytes = bytes;
    return &rooms[used++];
  }
};

// Every load reads its keys from one table of all the keys of parameters
// (made at first use from each group's list, at the group's first row): a
// section's keys are walked once per load, not looked up one by one. A
// LoadFromIni names its group's list `names` and first row `base`.
const TGIS_IniFile::KeyTable& knownKeys();

// The row of a key in a list; a key the list lacks does not compile.
template <size_t N>
constexpr size_t keyRow(const std::string_view (&names)[N], std::string_view key) {
  // Constant-evaluated, since each caller binds the result to a constexpr row; the throw below
  // then makes a key that no list has fail to compile.
  for (size_t i = 0; i < N; ++i)
    if (names[i] == key) return i;
  throw "a key of no list";
}

template <size_t Row>
std::string_view knownKey() {
  // The key's text as stored in the shared table, for a row fixed at compile time.
  return knownKeys().Key(Row);
}

// Saves and loads use the texts of the values a group is made with.
bool& usesSavedDefaults() {
  // Process-wide. When off, GisParamsRows neither writes made blocks nor skips rows, and
  // loadAsMade always declines; GisParamsSavedDefaults sets it.
  static bool on = true;
  return on;
}

// Floats compare by their bits: 0 and -0 save different texts.
template <class T>
bool sameValue(const T& a, const T& b) {
  return a == b;
}
// Bitwise compare for doubles: unlike ==, 0.0 and -0.0 differ, and a NaN equals a NaN that has the
// same bits.
bool sameValue(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A row is loaded unless the loading group's rows are those of `rows`
// (skipping is allowed), the field still holds the value the group is made
// with and the section holds that value's text.
#define GIS_INI_NAME(Kind, key, value, setter) std::string_view(key),
// Example: a Render group whose MinVal still holds the made value, in a section that holds the
// made text under Render.MinVal, skips the read and the setter. Any other case reads with the
// current value as default and calls the setter, so setter rules and copy-on-write apply to the
// loaded value.
#define GIS_INI_LOAD(Kind, key, value, setter)                                     \
  {                                                                                \
    constexpr size_t row = keyRow(names, key);                                     \
    if (!rows || !sameValue(value, rows->fresh.value) ||                           \
        !rows->holds(ini, keys, base + row, row))                                  \
      setter(iniArg(ini.Read##Kind(keys.Key(base + row), value)));                 \
  }
// A row that holds the value its group is made with writes that value's
// text made once, where writing it as a string stores it as it is.
#define GIS_INI_SAVE(Kind, key, value, setter)                                   \
  {                                                                              \
    constexpr size_t row = keyRow(names, key);                                   \
    if (rows && row < rows->plain.size() && sameValue(value, rows->fresh.value)) \
      ini.WriteString(key, rows->plain[row]);                                    \
    else                                                                         \
      ini.Write##Kind(key, value);                                               \
  }
// Chains one sameValue per row after 'true', so sameRows is true only where every row's value
// matches.
#define GIS_INI_SAME(Kind, key, value, setter) &&sameValue(value, other.value)

// The functions over a group's rows, for its class, list of rows, names
// and first row in the table of known keys.
#define GIS_PARAMS_ROW_FUNCTIONS(Class, ROWS, kNames, kBase)                   \
  void Class::loadRows(TGIS_Ini& ini, bool skipDefaults) {                    \
    constexpr const auto& names = kNames;                                     \
    constexpr size_t base = kBase;                                            \
    const auto* rows = skipDefaults ? &GisParamsRows::of<Class>() : nullptr; \
    const TGIS_IniFile::KeyTable& keys = knownKeys();                         \
    ROWS(GIS_INI_LOAD)                                                        \
  }                                                                           \
  void Class::saveRows(TGIS_Ini& ini) const {                                 \
    constexpr const auto& names = kNames;                                     \
    const auto* rows = GisParamsRows::saving<Class>();                        \
    ROWS(GIS_INI_SAVE)                                                        \
  }                                                                           \
  bool Class::sameRows(const Class& other) const { return true ROWS(GIS_INI_SAME); }

}  // namespace

// What a group of each class saves while it holds the values it is made
// with, made once by its own key-by-key save: a group that still holds them
// writes them as one block, and a load skips the rows that find them.
struct GisParamsRows {
  // Made once per class G by of<G>(): fresh is a newly made group, block is that group's
  // key-by-key save captured, and the two flags record whether loads may trust those texts.
  template <class G>
  struct Defaults {
    G fresh;
    TGIS_IniBlock block;
    // Views into block's values; block belongs to the same object, which of<G>() keeps until the
    // program ends, so the views stay valid.
    std::vector<std::string_view> texts;  // each row's, in block
    // Each row's text where writing it as a string stores it as it is
    // (the rows before the first that does not).
    std::vector<std::string> plain;
    // A fresh group that loads the texts, or a section without its keys,
    // stays as it was made.
    bool skipsLoads = false;
    bool skipsAbsent = false;
    Defaults();
    // The section holds the row's text at the key (the table's row), or
    // lacks the key.
    bool holds(const TGIS_Ini& ini, const TGIS_IniFile::KeyTable& keys, size_t tableRow, size_t row) const {
      // A row past the made texts, or a key the walk can't answer, has to be read. A value with
      // null data stands for a key the section lacks, and that counts as holding only where
      // skipsAbsent showed an absent key leaves the group as made.
      std::string_view v;
      if (row >= texts.size() || !ini.KnownValueAt(keys, tableRow, v)) return false;
      return v.data() ? v == texts[row] : skipsAbsent;
    }
  };

  template <class G>
  static const Defaults<G>& of() {
    // Function-local static: made on the first call for each class, with any concurrent first
    // calls waiting for it to finish.
    static const Defaults<G> d;
    return d;
  }

  // A load may skip rows: not where a setter would give a shape its own
  // section first.
  template <class G>
  static bool skips(const G& g) {
    if (!usesSavedDefaults()) return false;
    // Setters call prepareParams() before they compare, so even an equal value gives a shape its
    // own section; skipping rows would skip that step, so such groups read every row.
    if constexpr (std::is_base_of_v<TGIS_ParamsSpecific, G>)
      if (g.Section && g.Section->Shape) return false;
    return of<G>().skipsLoads;
  }

  // The texts a key-by-key save of a group may take, none while they are
  // made.
  template <class G>
  static bool& making() {
    // Per thread: only the thread constructing Defaults<G> sees it set.
    thread_local bool on = false;
    return on;
  }
  template <class G>
  static const Defaults<G>* saving() {
    // While the class's defaults are being made, of<G>() must not be called: it would re-enter the
    // construction of its own static.
    if (making<G>() || !usesSavedDefaults()) return nullptr;
    return &of<G>();
  }

  template <class G>
  static void save(const G& g, TGIS_Ini& ini) {
    if (usesSavedDefaults()) {
      const Defaults<G>& d = of<G>();
      // Equal to a fresh group in every row: one block write replaces one write per key.
      if (g.sameRows(d.fresh)) {
        ini.WriteBlock(d.block);
        return;
      }
    }
    // Changed groups are saved key by key, where each row that still holds its made value writes
    // the made text.
    g.saveRows(ini);
  }

  // What a group not made yet saves.
  template <class G>
  static void saveFresh(TGIS_Ini& ini) {
    // Saves without making the group, so the section stays lazy; with saved defaults off, a
    // temporary G is made and saved instead.
    if (usesSavedDefaults())
      ini.WriteBlock(of<G>().block);
    else
      G().SaveToIni(ini);
  }
};

// Saves a fresh group key by key into written lines and captures them as the block; keeps each
// row's text, and the leading texts that can be written as plain strings; then loads the texts
// back into a second fresh group, and a section lacking the keys into a third, to learn whether
// skipping rows or absent keys leaves a group exactly as made.
template <class G>
GisParamsRows::Defaults<G>::Defaults() {
  // The group's own saves and loads meanwhile take nothing made here.
  struct Making {
    // Set for the whole constructor; the guard's destructor clears it even if a step below throws.
    Making() { making<G>() = true; }
    ~Making() { making<G>() = false; }
  } guard;
  TGIS_IniLines lines;
  {
    TGIS_Ini ini(nullptr, "");
    ini.SetLayer(nullptr);
    ini.WriteLinesTo(&lines);
    // With making set, saveRows writes every row through Write of its kind and never reaches
    // of<G>().
    fresh.saveRows(ini);
  }
  // The captured values become the block that save and saveFresh write for unchanged groups.
  lines.Capture(block);
  for (size_t i = 0; i < block.size(); ++i) texts.push_back(block.value(i));
  for (std::string_view t : texts) {
    // plain stops at the first text holding CR, LF or backslash, so plain[row] still lines up with
    // row; later rows are saved by kind.
    if (t.find_first_of("\r\n\\") != std::string_view::npos) break;
    plain.emplace_back(t);
  }
  TGIS_Strings text;
  // Lines that can't be given as strings leave both flags false, so loads of this class read every
  // row.
  if (!lines.GetStrings(text)) return;
  TGIS_Ini back(nullptr, "");
  back.getIniFile().SetStrings(text);
  back.SetLayer(nullptr);
  // Loaded without skipping, so every row's read and setter run against the made texts.
  G loaded;
  {
    TGIS_Ini::KnownKeys known(back, knownKeys());
    loaded.loadRows(back, false);
  }
  // Serial unchanged and all rows equal: reading the made texts touched nothing, so a load may
  // skip rows that find them.
  skipsLoads = loaded.Serial == fresh.Serial && loaded.sameRows(fresh);
  TGIS_Ini none(nullptr, "");
  // A section holding a line, but none of this group's keys.
  none.getIniFile().SetStrings({"[RodadUVO Layer]", "-=-"});
  none.SetLayer(nullptr);
  G untouched;
  {
    TGIS_Ini::KnownKeys known(none, knownKeys());
    untouched.loadRows(none, false);
  }
  // Only where made texts can be skipped, and a section lacking every key also leaves the group as
  // made, may holds() count a missing key as held.
  skipsAbsent = skipsLoads && untouched.Serial == fresh.Serial && untouched.sameRows(fresh);
}

// Switches the written-lines save on or off for every thread; off, each save takes the ini-file
// way.
void GisParamsSaveAsLines(bool on) { savesAsLines() = on; }

// Switches the made-defaults blocks, the skipped rows and the as-made list load on or off for
// every thread.
void GisParamsSavedDefaults(bool on) { usesSavedDefaults() = on; }

void TGIS_SqlQueryDeleter::operator()(TGIS_SqlQuery* query) const noexcept { delete query; }

// ============================================================ base classes

void* TGIS_ParamsAbstract::operator new(size_t bytes) {
  // A kept block of exactly this size is reused, the last kept first; no room is made here, so a
  // size never freed uses the global allocator.
  if (KeptObjects* k = KeptObjects::mine())
    if (KeptObjects::Room* r = k->room(bytes, false); r && r->count > 0) {
      void* p = r->kept[--r->count];
      // Shown again before it is handed out, undoing the hide done when it was kept.
      GisKeptShow(p, bytes);
      return p;
    }
  return ::operator new(bytes);
}

void TGIS_ParamsAbstract::operator delete(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (KeptObjects* k = KeptObjects::mine())
    if (KeptObjects::Room* r = k->room(bytes, true); r && r->count < KeptObjects::kKeep) {
      GisKeptHide(p, bytes);
      r->kept[r->count++] = p;
      return;
    }
  ::operator delete(p);
}

// The base copies nothing but touches, so every Assign chain that ends here marks the target
// changed.
void TGIS_ParamsAbstract::Assign(const TGIS_ParamsAbstract&) { Touch(); }

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsAbstract::CreateCopy() const {
  // NewInstance gives the source's own class, so the dynamic casts in Assign find the same type
  // and copy every field.
  std::unique_ptr<TGIS_ParamsAbstract> copy = NewInstance();
  copy->Assign(*this);
  return copy;
}

void TGIS_ParamsSpecific::Touch() {
  TGIS_ParamsAbstract::Touch();
  // A group held by a section also marks that section changed.
  if (Section) Section->Touch();
}

// The lines are bare keys, as SaveToStrings writes them; the layer section's header goes first so
// the ini reads them inside that section.
void TGIS_ParamsSpecific::LoadFromStrings(const TGIS_Strings& lines) {
  TGIS_Strings text;
  text.reserve(lines.size() + 1);
  text.push_back(std::string("[") + kLayerSection + "]");
  text.insert(text.end(), lines.begin(), lines.end());
  TGIS_Ini ini(nullptr, "");
  ini.getIniFile().SetStrings(text);
  ini.SetLayer(nullptr);
  LoadFromIni(ini);
}

// firstHeader false leaves the header out. The fallback saves through a whole ini file and drops
// its first line, the header, before appending the rest.
void TGIS_ParamsSpecific::SaveToStrings(TGIS_Strings& lines) const {
  // Without the section line.
  if (saveLines(*this, lines, false, kSmallLines)) return;
  TGIS_Ini ini(nullptr, "");
  ini.getIniFile().ReserveNewSections(kSectionKeys, kSectionBytes);
  SaveToIni(ini);
  TGIS_Strings all;
  ini.getIniFile().GetStrings(all);
  // An empty save appends nothing.
  if (!all.empty()) lines.insert(lines.end(), all.begin() + 1, all.end());
}

void TGIS_ParamsVector::Assign(const TGIS_ParamsAbstract& source) {
  // Edits go to the copy-on-write target: on a shape without its own section, prepareParams first
  // gives it one.
  prepareParams()->assignInternal(source);
}

void TGIS_ParamsVector::assignInternal(const TGIS_ParamsAbstract& source) {
  // Ends in the base Assign, which touches this group once.
  TGIS_ParamsAbstract::Assign(source);
}

TGIS_ParamsSectionVector* TGIS_ParamsVector::prepareParamsVector() {
  // Only a vector section can be copied for a shape; any other section, or none, gives nullptr and
  // callers edit the group in place.
  auto* section = dynamic_cast<TGIS_ParamsSectionVector*>(Section);
  if (!section || !section->Shape) return nullptr;
  IGIS_ParamsShape* shape = section->Shape;
  // The shape already owns a section: edits go there and nothing is copied.
  if (shape->getLocalParams()) return shape->getParams();
  // The shape's new section copies the layer's. Shape is set before the copy, so assignInternal
  // leaves out the query and the Render group.
  auto own = std::make_unique<TGIS_ParamsSectionVector>();
  own->Shape = shape;
  own->assignInternal(*section);
  TGIS_ParamsSectionVector* result = own.get();
  // Ownership passes to the shape; the returned pointer stays valid for as long as the shape keeps
  // that section.
  shape->SetParamsInternal(std::move(own));
  return result;
}

TGIS_ParamsVector* TGIS_ParamsVector::prepareGroup(GroupKind kind) {
  // A group outside any shape edits itself.
  if (!Section || !Section->Shape) return this;
  TGIS_ParamsSectionVector* own = prepareParamsVector();
  if (!own) return this;
  std::unique_ptr<TGIS_ParamsVector>& slot = own->groups_[kind];
  if (!slot) {
    // The shape's section lacks this group (always so for Render, which a
    // shape's section does not inherit): the copy becomes its group, so the
    // edit is kept by the shape.
    std::unique_ptr<TGIS_ParamsVector> copy = GisParamsCopy(*this);
    // The copy is tied to the shape's section, so its later touches reach that section and not the
    // layer's.
    copy->Section = own;
    slot = std::move(copy);
  }
  return slot.get();
}

// ============================================================ render

TGIS_ParamsRender::TGIS_ParamsRender() = default;
TGIS_ParamsRender::~TGIS_ParamsRender() = default;

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsRender::NewInstance() const {
  return std::make_unique<TGIS_ParamsRender>();
}

TGIS_ParamsRender* TGIS_ParamsRender::prepareParams() {
  return static_cast<TGIS_ParamsRender*>(prepareGroup(gkRender));
}

void TGIS_ParamsRender::setExpression(const std::string& text) {
  TGIS_ParamsRender* t = prepareParams();
  // The same text with a compiled query, or an empty text with no query, changes nothing and
  // touches nothing.
  if (t->expression_.Query ? t->expression_.Text == text : text.empty()) return;
  // Compiled apart first: a text that does not compile leaves the valid
  // expression in place.
  TGIS_ParamsExpression fresh;
  // An empty text leaves fresh without a query, which clears the expression.
  if (!text.empty()) fresh = compile(text);
  t->expression_ = std::move(fresh);
  t->Touch();
}

void TGIS_ParamsRender::setChart(const std::string& text) {
  TGIS_ParamsRender* t = prepareParams();
  // Compares with chart_, which is emptied when no item has text, so such a text is compiled again
  // on every call.
  if (text == t->chart_) return;
  // The list is rebuilt from scratch: no compiled item of the previous chart survives.
  t->chartList_.clear();
  bool anyItem = false;
  for (const std::string& item : splitItems(text)) {
    // From the third item on, an empty item keeps an empty expression; an empty first or second
    // item compiles as '0'. Example: 'a::b' gives a, 0, b; 'a:b::c' gives a, b, empty, c.
    if (item.empty() && t->chartList_.size() >= 2) {
      t->chartList_.emplace_back();
      continue;
    }
    std::string source = item.empty() ? std::string("0") : item;
    anyItem = anyItem || !item.empty();
    // An item that fails to compile is replaced by a compiled '0', so the list keeps one entry per
    // item and a bad item raises nothing.
    try {
      t->chartList_.push_back(compile(source));
    } catch (const EGIS_Exception&) {
      t->chartList_.push_back(compile("0"));
    }
  }
  // The text is kept only where some item has text: '::' leaves chart_ empty, while the list holds
  // two compiled '0' entries.
  t->chart_ = anyItem ? text : std::string();
  t->Touch();
}

// Each plain render setter runs the setOn protocol on the copy-on-write target.
#define GIS_RENDER_SET(Name, field, Type) \
  void TGIS_ParamsRender::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsRender::field, v); }

GIS_RENDER_SET(MinVal, minVal_, double)
GIS_RENDER_SET(MaxVal, maxVal_, double)
GIS_RENDER_SET(Zones, zones_, int32_t)
GIS_RENDER_SET(MinValEx, minValEx_, double)
GIS_RENDER_SET(MaxValEx, maxValEx_, double)
GIS_RENDER_SET(ZonesEx, zonesEx_, int32_t)
GIS_RENDER_SET(SizeDefault, sizeDefault_, int32_t)
GIS_RENDER_SET(ColorDefault, colorDefault_, TColor)
GIS_RENDER_SET(StartSize, startSize_, int32_t)
GIS_RENDER_SET(EndSize, endSize_, int32_t)
GIS_RENDER_SET(StartColor, startColor_, TColor)
GIS_RENDER_SET(EndColor, endColor_, TColor)
GIS_RENDER_SET(StartSizeEx, startSizeEx_, int32_t)
GIS_RENDER_SET(EndSizeEx, endSizeEx_, int32_t)
GIS_RENDER_SET(StartColorEx, startColorEx_, TColor)
GIS_RENDER_SET(EndColorEx, endColorEx_, TColor)
GIS_RENDER_SET(Round, round_, int32_t)
#undef GIS_RENDER_SET

void TGIS_ParamsRender::assignInternal(const TGIS_ParamsAbstract& source) {
  // Self-assignment, or a source of another class, copies nothing but still touches through the
  // base. Expression and chart go through their setters to be compiled; the plain fields are
  // copied without touching, and the base Assign touches once at the end.
  if (auto* s = dynamic_cast<const TGIS_ParamsRender*>(&source); s && s != this) {
    setExpression(s->expression_.Text);
    setChart(s->chart_);
    minVal_ = s->minVal_;
    maxVal_ = s->maxVal_;
    zones_ = s->zones_;
    minValEx_ = s->minValEx_;
    maxValEx_ = s->maxValEx_;
    zonesEx_ = s->zonesEx_;
    sizeDefault_ = s->sizeDefault_;
    colorDefault_ = s->colorDefault_;
    startSize_ = s->startSize_;
    endSize_ = s->endSize_;
    startColor_ = s->startColor_;
    endColor_ = s->endColor_;
    startSizeEx_ = s->startSizeEx_;
    endSizeEx_ = s->endSizeEx_;
    startColorEx_ = s->startColorEx_;
    endColorEx_ = s->endColorEx_;
    round_ = s->round_;
  }
  TGIS_ParamsVector::assignInternal(source);
}

// The row order is the order of the keys in a save and of this group's rows in the known-keys
// table; adding, removing or moving a row shifts every later base, which knownKeys checks on first
// use.
#define GIS_RENDER_INI(X)                                         \
  X(String, "Render.Expression", expression_.Text, setExpression) \
  X(String, "Render.Chart", chart_, setChart)                     \
  X(Float, "Render.MinVal", minVal_, setMinVal)                   \
  X(Float, "Render.MaxVal", maxVal_, setMaxVal)                   \
  X(Integer, "Render.Zones", zones_, setZones)                    \
  X(Float, "Render.MinValEx", minValEx_, setMinValEx)             \
  X(Float, "Render.MaxValEx", maxValEx_, setMaxValEx)             \
  X(Integer, "Render.ZonesEx", zonesEx_, setZonesEx)              \
  X(Integer, "Render.SizeDefault", sizeDefault_, setSizeDefault)  \
  X(Color, "Render.ColorDefault", colorDefault_, setColorDefault) \
  X(Integer, "Render.StartSize", startSize_, setStartSize)        \
  X(Integer, "Render.EndSize", endSize_, setEndSize)              \
  X(Color, "Render.StartColor", startColor_, setStartColor)       \
  X(Color, "Render.EndColor", endColor_, setEndColor)             \
  X(Integer, "Render.StartSizeEx", startSizeEx_, setStartSizeEx)  \
  X(Integer, "Render.EndSizeEx", endSizeEx_, setEndSizeEx)        \
  X(Color, "Render.StartColorEx", startColorEx_, setStartColorEx) \
  X(Color, "Render.EndColorEx", endColorEx_, setEndColorEx)       \
  X(Integer, "Render.Round", round_, setRound)

namespace {
// kRenderBase is 0: render's 19 keys take table rows 0 to 18.
constexpr std::string_view kRenderNames[] = {GIS_RENDER_INI(GIS_INI_NAME)};
constexpr size_t kRenderBase = 0;
}  // namespace

// Makes loadRows, saveRows and sameRows of the render group from its rows.
GIS_PARAMS_ROW_FUNCTIONS(TGIS_ParamsRender, GIS_RENDER_INI, kRenderNames, kRenderBase)

void TGIS_ParamsRender::LoadFromIni(TGIS_Ini& ini) {
  // Holds the walk of the section's keys against the table for as long as the rows load (see
  // knownKeys).
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  // Rows that find their made texts are skipped only where GisParamsRows::skips allows it.
  loadRows(ini, GisParamsRows::skips(*this));
}

// An unchanged group writes the made block, a changed one key by key.
void TGIS_ParamsRender::SaveToIni(TGIS_Ini& ini) const { GisParamsRows::save(*this, ini); }

// ============================================================ features

TGIS_ParamsFeature::~TGIS_ParamsFeature() = default;

#define GIS_FEATURE_SET(Name, field, Type) \
  void TGIS_ParamsFeature::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsFeature::field, v); }

GIS_FEATURE_SET(ShowLegend, showLegend_, bool)
GIS_FEATURE_SET(SmartSize, smartSize_, int32_t)
GIS_FEATURE_SET(SmartSizeField, smartSizeField_, const std::string&)
GIS_FEATURE_SET(Pattern, pattern_, TBrushStyle)
GIS_FEATURE_SET(OutlineStyle, outlineStyle_, TPenStyle)
GIS_FEATURE_SET(OutlineWidth, outlineWidth_, int32_t)
GIS_FEATURE_SET(OutlinePattern, outlinePattern_, TBrushStyle)
#undef GIS_FEATURE_SET

void TGIS_ParamsFeature::setColor(TColor v) {
  // The color is made safe before the compare, so a color that GisSafeColor maps onto the stored
  // one changes nothing.
  setOn(prepareParams(), &TGIS_ParamsFeature::color_, TColor(GisSafeColor(v)));
}

void TGIS_ParamsFeature::setOutlineColor(TColor v) {
  setOn(prepareParams(), &TGIS_ParamsFeature::outlineColor_, TColor(GisSafeColor(v)));
}

namespace {

// The bitmap setters: the very object held changes nothing; otherwise the
// group keeps its own copy of the given picture, or none.
void putBitmap(TGIS_ParamsFeature* target, std::unique_ptr<TGIS_Bitmap>& held,
               const TGIS_Bitmap* v) {
  // Only the same object is a no-op: a different bitmap holding the same picture is still copied
  // and touches the group.
  if (held.get() == v) return;
  std::unique_ptr<TGIS_Bitmap> copy;
  if (v) {
    copy = std::make_unique<TGIS_Bitmap>();
    copy->Assign(*v);
  }
  // The old bitmap is replaced only after the copy is made, so a throw in Assign leaves the held
  // one in place.
  held = std::move(copy);
  target->Touch();
}

}  // namespace

void TGIS_ParamsFeature::setBitmap(const TGIS_Bitmap* v) {
  // The bitmap goes to the copy-on-write target's field, which on a shape may belong to another
  // group object.
  TGIS_ParamsFeature* t = prepareParams();
  putBitmap(t, t->bitmap_, v);
}

void TGIS_ParamsFeature::setOutlineBitmap(const TGIS_Bitmap* v) {
  TGIS_ParamsFeature* t = prepareParams();
  putBitmap(t, t->outlineBitmap_, v);
}

void TGIS_ParamsFeature::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsFeature*>(&source); s && s != this) {
    showLegend_ = s->showLegend_;
    smartSize_ = s->smartSize_;
    smartSizeField_ = s->smartSizeField_;
    color_ = s->color_;
    pattern_ = s->pattern_;
    outlineStyle_ = s->outlineStyle_;
    outlineWidth_ = s->outlineWidth_;
    outlineColor_ = s->outlineColor_;
    outlinePattern_ = s->outlinePattern_;
    // Reuses the held bitmap object where there is one; a null source frees it.
    auto copyBitmap = [](std::unique_ptr<TGIS_Bitmap>& to, const TGIS_Bitmap* from) {
      if (!from) {
        to.reset();
        return;
      }
      if (!to) to = std::make_unique<TGIS_Bitmap>();
      to->Assign(*from);
    };
    copyBitmap(bitmap_, s->bitmap_.get());
    copyBitmap(outlineBitmap_, s->outlineBitmap_.get());
  }
  TGIS_ParamsVector::assignInternal(source);
}

// ------------------------------------------------------------ line

TGIS_ParamsLine::TGIS_ParamsLine() {
  // These values become the made texts that Defaults<TGIS_ParamsLine> captures on first use, so
  // changing them changes the saved block and what loads skip.
  smartSize_ = -1;
  color_ = 0x010101;
  outlineColor_ = 0x010101;
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsLine::NewInstance() const {
  return std::make_unique<TGIS_ParamsLine>();
}

TGIS_ParamsLine* TGIS_ParamsLine::prepareParams() {
  return static_cast<TGIS_ParamsLine*>(prepareGroup(gkLine));
}

#define GIS_LINE_SET(Name, field, Type) \
  void TGIS_ParamsLine::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsLine::field, v); }
GIS_LINE_SET(Style, style_, TPenStyle)
GIS_LINE_SET(Symbol, symbol_, TGIS_SymbolAbstract*)
GIS_LINE_SET(Width, width_, int32_t)
GIS_LINE_SET(SymbolGap, symbolGap_, int32_t)
GIS_LINE_SET(SymbolRotate, symbolRotate_, double)
GIS_LINE_SET(OutlineStyleEx, outlineStyleEx_, const std::string&)
#undef GIS_LINE_SET

void TGIS_ParamsLine::assignInternal(const TGIS_ParamsAbstract& source) {
  // Line's own fields first, then the Feature's, whose chain ends in the base touch.
  if (auto* s = dynamic_cast<const TGIS_ParamsLine*>(&source); s && s != this) {
    style_ = s->style_;
    // The symbol is shared by pointer, not copied.
    symbol_ = s->symbol_;
    width_ = s->width_;
    symbolGap_ = s->symbolGap_;
    symbolRotate_ = s->symbolRotate_;
    outlineStyleEx_ = s->outlineStyleEx_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

// Line.Bitmap's value is the raw pointer, so only a group without a bitmap matches a fresh line
// group in that row.
#define GIS_LINE_INI(X)                                                   \
  X(Pen, "Line.Style", style_, setStyle)                                  \
  X(Integer, "Line.Width", width_, setWidth)                              \
  X(Color, "Line.Color", color_, setColor)                                \
  X(Bitmap, "Line.Bitmap", bitmap_.get(), setBitmap)                      \
  X(Pattern, "Line.Pattern", pattern_, setPattern)                        \
  X(Symbol, "Line.Symbol", symbol_, setSymbol)                            \
  X(Integer, "Line.SymbolGap", symbolGap_, setSymbolGap)                  \
  X(Float, "Line.SymbolRotate", symbolRotate_, setSymbolRotate)           \
  X(Pen, "Line.OutlineStyle", outlineStyle_, setOutlineStyle)             \
  X(Integer, "Line.OutlineWidth", outlineWidth_, setOutlineWidth)         \
  X(Color, "Line.OutlineColor", outlineColor_, setOutlineColor)           \
  X(Bitmap, "Line.OutlineBitmap", outlineBitmap_.get(), setOutlineBitmap) \
  X(Pattern, "Line.OutlinePattern", outlinePattern_, setOutlinePattern)   \
  X(Integer, "Line.SmartSize", smartSize_, setSmartSize)                  \
  X(String, "Line.SmartSizeField", smartSizeField_, setSmartSizeField)    \
  X(Boolean, "Line.ShowLegend", showLegend_, setShowLegend)

namespace {
constexpr std::string_view kLineNames[] = {GIS_LINE_INI(GIS_INI_NAME)};
// Line's 16 keys follow render's 19: table rows 19 to 34.
constexpr size_t kLineBase = kRenderBase + std::size(kRenderNames);
}  // namespace

GIS_PARAMS_ROW_FUNCTIONS(TGIS_ParamsLine, GIS_LINE_INI, kLineNames, kLineBase)

void TGIS_ParamsLine::LoadFromIni(TGIS_Ini& ini) {
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  loadRows(ini, GisParamsRows::skips(*this));
}

void TGIS_ParamsLine::SaveToIni(TGIS_Ini& ini) const { GisParamsRows::save(*this, ini); }

// ------------------------------------------------------------ area

TGIS_ParamsArea::TGIS_ParamsArea() {
  smartSize_ = -1;
  color_ = 0x808080;
  outlineWidth_ = 1;
  outlineColor_ = 0x010101;
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsArea::NewInstance() const {
  return std::make_unique<TGIS_ParamsArea>();
}

TGIS_ParamsArea* TGIS_ParamsArea::prepareParams() {
  return static_cast<TGIS_ParamsArea*>(prepareGroup(gkArea));
}

#define GIS_AREA_SET(Name, field, Type) \
  void TGIS_ParamsArea::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsArea::field, v); }
GIS_AREA_SET(Symbol, symbol_, TGIS_SymbolAbstract*)
GIS_AREA_SET(SymbolSize, symbolSize_, int32_t)
GIS_AREA_SET(SymbolRotate, symbolRotate_, double)
GIS_AREA_SET(SymbolGap, symbolGap_, int32_t)
GIS_AREA_SET(OutlineStyleEx, outlineStyleEx_, const std::string&)
GIS_AREA_SET(OutlineSymbol, outlineSymbol_, TGIS_SymbolAbstract*)
GIS_AREA_SET(OutlineSymbolGap, outlineSymbolGap_, int32_t)
GIS_AREA_SET(OutlineSymbolRotate, outlineSymbolRotate_, double)
#undef GIS_AREA_SET

void TGIS_ParamsArea::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsArea*>(&source); s && s != this) {
    symbol_ = s->symbol_;
    symbolSize_ = s->symbolSize_;
    symbolRotate_ = s->symbolRotate_;
    symbolGap_ = s->symbolGap_;
    outlineStyleEx_ = s->outlineStyleEx_;
    outlineSymbol_ = s->outlineSymbol_;
    outlineSymbolGap_ = s->outlineSymbolGap_;
    outlineSymbolRotate_ = s->outlineSymbolRotate_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

// Area.OutlineGap and Area.OutlineRotate are the keys of outlineSymbolGap_ and
// outlineSymbolRotate_.
#define GIS_AREA_INI(X)                                                        \
  X(Color, "Area.Color", color_, setColor)                                     \
  X(Bitmap, "Area.Bitmap", bitmap_.get(), setBitmap)                           \
  X(Pattern, "Area.Pattern", pattern_, setPattern)                             \
  X(Symbol, "Area.Symbol", symbol_, setSymbol)                                 \
  X(Integer, "Area.SymbolSize", symbolSize_, setSymbolSize)                    \
  X(Integer, "Area.SymbolGap", symbolGap_, setSymbolGap)                       \
  X(Float, "Area.SymbolRotate", symbolRotate_, setSymbolRotate)                \
  X(Pen, "Area.OutlineStyle", outlineStyle_, setOutlineStyle)                  \
  X(Integer, "Area.OutlineWidth", outlineWidth_, setOutlineWidth)              \
  X(Color, "Area.OutlineColor", outlineColor_, setOutlineColor)                \
  X(Bitmap, "Area.OutlineBitmap", outlineBitmap_.get(), setOutlineBitmap)      \
  X(Pattern, "Area.OutlinePattern", outlinePattern_, setOutlinePattern)        \
  X(Symbol, "Area.OutlineSymbol", outlineSymbol_, setOutlineSymbol)            \
  X(Integer, "Area.OutlineGap", outlineSymbolGap_, setOutlineSymbolGap)        \
  X(Float, "Area.OutlineRotate", outlineSymbolRotate_, setOutlineSymbolRotate) \
  X(Integer, "Area.SmartSize", smartSize_, setSmartSize)                       \
  X(String, "Area.SmartSizeField", smartSizeField_, setSmartSizeField)         \
  X(Boolean, "Area.ShowLegend", showLegend_, setShowLegend)

namespace {
constexpr std::string_view kAreaNames[] = {GIS_AREA_INI(GIS_INI_NAME)};
// Area's 18 keys take table rows 35 to 52.
constexpr size_t kAreaBase = kLineBase + std::size(kLineNames);
}  // namespace

GIS_PARAMS_ROW_FUNCTIONS(TGIS_ParamsArea, GIS_AREA_INI, kAreaNames, kAreaBase)

void TGIS_ParamsArea::LoadFromIni(TGIS_Ini& ini) {
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  loadRows(ini, GisParamsRows::skips(*this));
}

void TGIS_ParamsArea::SaveToIni(TGIS_Ini& ini) const { GisParamsRows::save(*this, ini); }

// ------------------------------------------------------------ marker

TGIS_ParamsMarker::TGIS_ParamsMarker() {
  smartSize_ = -1;
  color_ = 0xFF;
  outlineColor_ = 0x010101;
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsMarker::NewInstance() const {
  return std::make_unique<TGIS_ParamsMarker>();
}

TGIS_ParamsMarker* TGIS_ParamsMarker::prepareParams() {
  return static_cast<TGIS_ParamsMarker*>(prepareGroup(gkMarker));
}

#define GIS_MARKER_SET(Name, field, Type) \
  void TGIS_ParamsMarker::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsMarker::field, v); }
GIS_MARKER_SET(Style, style_, TGIS_MarkerStyle)
GIS_MARKER_SET(Symbol, symbol_, TGIS_SymbolAbstract*)
GIS_MARKER_SET(SymbolRotate, symbolRotate_, double)
GIS_MARKER_SET(Size, size_, int32_t)
#undef GIS_MARKER_SET

void TGIS_ParamsMarker::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsMarker*>(&source); s && s != this) {
    style_ = s->style_;
    symbol_ = s->symbol_;
    symbolRotate_ = s->symbolRotate_;
    size_ = s->size_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

// Marker rows have no outline style key, so outlineStyle_ is neither saved nor loaded for markers.
#define GIS_MARKER_INI(X)                                                   \
  X(Marker, "Marker.Style", style_, setStyle)                               \
  X(Integer, "Marker.Size", size_, setSize)                                 \
  X(Color, "Marker.Color", color_, setColor)                                \
  X(Bitmap, "Marker.Bitmap", bitmap_.get(), setBitmap)                      \
  X(Pattern, "Marker.Pattern", pattern_, setPattern)                        \
  X(Symbol, "Marker.Symbol", symbol_, setSymbol)                            \
  X(Float, "Marker.SymbolRotate", symbolRotate_, setSymbolRotate)           \
  X(Integer, "Marker.OutlineWidth", outlineWidth_, setOutlineWidth)         \
  X(Color, "Marker.OutlineColor", outlineColor_, setOutlineColor)           \
  X(Bitmap, "Marker.OutlineBitmap", outlineBitmap_.get(), setOutlineBitmap) \
  X(Pattern, "Marker.OutlinePattern", outlinePattern_, setOutlinePattern)   \
  X(Integer, "Marker.SmartSize", smartSize_, setSmartSize)                  \
  X(String, "Marker.SmartSizeField", smartSizeField_, setSmartSizeField)    \
  X(Boolean, "Marker.ShowLegend", showLegend_, setShowLegend)

namespace {
constexpr std::string_view kMarkerNames[] = {GIS_MARKER_INI(GIS_INI_NAME)};
// Marker's 14 keys take table rows 53 to 66.
constexpr size_t kMarkerBase = kAreaBase + std::size(kAreaNames);
}  // namespace

GIS_PARAMS_ROW_FUNCTIONS(TGIS_ParamsMarker, GIS_MARKER_INI, kMarkerNames, kMarkerBase)

void TGIS_ParamsMarker::LoadFromIni(TGIS_Ini& ini) {
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  loadRows(ini, GisParamsRows::skips(*this));
}

void TGIS_ParamsMarker::SaveToIni(TGIS_Ini& ini) const { GisParamsRows::save(*this, ini); }

// ============================================================ label

int32_t TGIS_ParamsFont::getHeight() const {
  // -MulDiv(Size, PixelsPerInch, 72): rounded half away from zero, held to
  // the 32-bit range.
  int64_t p = int64_t(Size) * int64_t(PixelsPerInch);
  // Half away from zero, by adding or taking off 36 before dividing: Size 10 at 96 pixels per inch
  // gives 960, and (960 + 36) / 72 = 13, so the height is -13; Size 3 at 12 gives 36, and (36 +
  // 36) / 72 = 1, so -1.
  int64_t q = (p >= 0 ? p + 36 : p - 36) / 72;
  // Held to plus or minus INT32_MAX rather than INT32_MIN, so negating always fits in 32 bits.
  q = std::clamp<int64_t>(q, -int64_t(INT32_MAX), int64_t(INT32_MAX));
  return int32_t(-q);
}

TGIS_ParamsLabel::TGIS_ParamsLabel() {
  color_ = 0xFFFF;
  pattern_ = bsClear;
  outlineStyle_ = psClear;
  outlineWidth_ = 1;
  outlineColor_ = 0x010101;
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsLabel::NewInstance() const {
  return std::make_unique<TGIS_ParamsLabel>();
}

TGIS_ParamsLabel* TGIS_ParamsLabel::prepareParams() {
  return static_cast<TGIS_ParamsLabel*>(prepareGroup(gkLabels));
}

#define GIS_LABEL_SET(Name, field, Type) \
  void TGIS_ParamsLabel::set##Name(Type v) { setOn(prepareParams(), &TGIS_ParamsLabel::field, v); }
GIS_LABEL_SET(Visible, visible_, bool)
GIS_LABEL_SET(Allocator, allocator_, bool)
GIS_LABEL_SET(Duplicates, duplicates_, bool)
GIS_LABEL_SET(Field, field_, const std::string&)
GIS_LABEL_SET(Value, value_, const std::string&)
GIS_LABEL_SET(Alignment, alignment_, TGIS_LabelAlignment)
GIS_LABEL_SET(Position, position_, TGIS_LabelPositions)
GIS_LABEL_SET(Height, height_, int32_t)
GIS_LABEL_SET(Width, width_, int32_t)
#undef GIS_LABEL_SET

void TGIS_ParamsLabel::setFont(const TGIS_ParamsFont& v) {
  TGIS_ParamsLabel* t = prepareParams();
  // Compares the font as given, before its color is made safe, while the stored font holds the
  // safe color.
  if (t->font_ == v) return;
  t->font_ = v;
  t->font_.Color = GisSafeColor(v.Color);
  t->Touch();
}

void TGIS_ParamsLabel::assignInternal(const TGIS_ParamsAbstract& source) {
  // Besides the setter-backed fields, copies the public Rotate and the whole font.
  if (auto* s = dynamic_cast<const TGIS_ParamsLabel*>(&source); s && s != this) {
    visible_ = s->visible_;
    allocator_ = s->allocator_;
    duplicates_ = s->duplicates_;
    field_ = s->field_;
    value_ = s->value_;
    alignment_ = s->alignment_;
    position_ = s->position_;
    Rotate = s->Rotate;
    height_ = s->height_;
    width_ = s->width_;
    font_ = s->font_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

// The font keys and the rotation go straight to this group's own fields:
// no copy-on-write and no touch.
#define GIS_LABEL_INI(X)                                                   \
  X(Boolean, "Label.Visible", visible_, setVisible)                        \
  X(Boolean, "Label.Allocator", allocator_, setAllocator)                  \
  X(Boolean, "Label.Duplicates", duplicates_, setDuplicates)               \
  X(String, "Label.Field", field_, setField)                               \
  X(String, "Label.Value", value_, setValue)                               \
  X(String, "Label.Font.Name", font_.Name, assignTo(font_.Name))           \
  X(Integer, "Label.Font.Size", font_.Size, assignTo(font_.Size))          \
  X(FontStyle, "Label.Font.Style", font_.Style, assignTo(font_.Style))     \
  X(Color, "Label.Font.Color", font_.Color, assignTo(font_.Color))         \
  X(Integer, "Label.Width", width_, setWidth)                              \
  X(Integer, "Label.Height", height_, setHeight)                           \
  X(Position, "Label.Position", position_, setPosition)                    \
  X(Alignment, "Label.Alignment", alignment_, setAlignment)                \
  X(Float, "Label.Rotate", Rotate, assignTo(Rotate))                       \
  X(Color, "Label.Color", color_, setColor)                                \
  X(Bitmap, "Label.Bitmap", bitmap_.get(), setBitmap)                      \
  X(Pattern, "Label.Pattern", pattern_, setPattern)                        \
  X(Pen, "Label.OutlineStyle", outlineStyle_, setOutlineStyle)             \
  X(Integer, "Label.OutlineWidth", outlineWidth_, setOutlineWidth)         \
  X(Color, "Label.OutlineColor", outlineColor_, setOutlineColor)           \
  X(Bitmap, "Label.OutlineBitmap", outlineBitmap_.get(), setOutlineBitmap) \
  X(Pattern, "Label.OutlinePattern", outlinePattern_, setOutlinePattern)   \
  X(Integer, "Label.SmartSize", smartSize_, setSmartSize)                  \
  X(String, "Label.SmartSizeField", smartSizeField_, setSmartSizeField)    \
  X(Boolean, "Label.ShowLegend", showLegend_, setShowLegend)

namespace {
constexpr std::string_view kLabelNames[] = {GIS_LABEL_INI(GIS_INI_NAME)};
// Label's 25 keys take table rows 67 to 91.
constexpr size_t kLabelBase = kMarkerBase + std::size(kMarkerNames);
}  // namespace

GIS_PARAMS_ROW_FUNCTIONS(TGIS_ParamsLabel, GIS_LABEL_INI, kLabelNames, kLabelBase)

void TGIS_ParamsLabel::LoadFromIni(TGIS_Ini& ini) {
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  loadRows(ini, GisParamsRows::skips(*this));
}

void TGIS_ParamsLabel::SaveToIni(TGIS_Ini& ini) const { GisParamsRows::save(*this, ini); }

// ============================================================ chart

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsChart::NewInstance() const {
  return std::make_unique<TGIS_ParamsChart>();
}

TGIS_ParamsChart* TGIS_ParamsChart::prepareParams() {
  return static_cast<TGIS_ParamsChart*>(prepareGroup(gkChart));
}

void TGIS_ParamsChart::setStyle(TGIS_ChartStyle v) {
  setOn(prepareParams(), &TGIS_ParamsChart::style_, v);
}

void TGIS_ParamsChart::setSize(int32_t v) { setOn(prepareParams(), &TGIS_ParamsChart::size_, v); }

// Joins the values in the dot form of DotFloatToStr with ':'; no values give an empty text.
std::string TGIS_ParamsChart::getValues() const {
  std::string text;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i) text += ':';
    text += DotFloatToStr(values_[i]);
  }
  return text;
}

void TGIS_ParamsChart::setValues(const std::string& text) {
  TGIS_ParamsChart* t = prepareParams();
  // Compared with the stored values' text form, so a text that formats the same, such as one
  // getValues gave, changes nothing.
  if (t->getValues() == text) return;
  std::vector<std::string> items = splitItems(text);
  std::vector<double> values;
  values.reserve(items.size());
  bool anyData = false;
  for (size_t i = 0; i < items.size(); ++i) {
    // An empty item stays GIS_PARAMS_EMPTY; a text that does not parse becomes 0.
    double v = GIS_PARAMS_EMPTY;
    if (!items[i].empty()) {
      if (DotTryStrToFloat(items[i], v)) {
        // Only a parsed number at the third item or later counts as data.
        anyData = anyData || i >= 2;
      } else {
        v = 0;
      }
    }
    values.push_back(v);
  }
  // Without data the list is emptied: '1:2' and '::' store no values, while '::5' stores empty,
  // empty, 5.
  if (!anyData) values.clear();
  t->values_ = std::move(values);
  t->Touch();
}

void TGIS_ParamsChart::setLegend(const std::string& text) {
  TGIS_ParamsChart* t = prepareParams();
  if (text == t->legend_) return;
  std::vector<std::string> items = splitItems(text);
  bool anyData = false;
  std::string legend;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) legend += ':';
    legend += items[i];
    // As with values, only a non-empty item from the third on is data: 'a:b:' stores '', and
    // '::c:' stores '::c' because the last empty item is dropped.
    anyData = anyData || (i >= 2 && !items[i].empty());
  }
  t->legend_ = anyData ? legend : std::string();
  t->Touch();
}

void TGIS_ParamsChart::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsChart*>(&source); s && s != this) {
    style_ = s->style_;
    size_ = s->size_;
    values_ = s->values_;
    legend_ = s->legend_;
  }
  TGIS_ParamsFeature::assignInternal(source);
}

// Chart.Values goes through its text form getValues(), and its rows compare as strings with a
// fresh chart's.
#define GIS_CHART_INI(X)                                     \
  X(Chart, "Chart.Style", style_, setStyle)                  \
  X(Integer, "Chart.Size", size_, setSize)                   \
  X(String, "Chart.Values", getValues(), setValues)          \
  X(String, "Chart.Legend", legend_, setLegend)              \
  X(Boolean, "Chart.ShowLegend", showLegend_, setShowLegend)

namespace {
constexpr std::string_view kChartNames[] = {GIS_CHART_INI(GIS_INI_NAME)};
// Chart's 5 keys take table rows 92 to 96.
constexpr size_t kChartBase = kLabelBase + std::size(kLabelNames);
}  // namespace

GIS_PARAMS_ROW_FUNCTIONS(TGIS_ParamsChart, GIS_CHART_INI, kChartNames, kChartBase)

void TGIS_ParamsChart::LoadFromIni(TGIS_Ini& ini) {
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  loadRows(ini, GisParamsRows::skips(*this));
}

void TGIS_ParamsChart::SaveToIni(TGIS_Ini& ini) const { GisParamsRows::save(*this, ini); }

// ============================================================ pixel

const std::string& TGIS_ParamsZoneList::Get(int32_t index) const {
  // A bad index throws before anything is read.
  if (index < 0 || index >= getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return lines_[size_t(index)];
}

void TGIS_ParamsZoneList::Put(int32_t index, const std::string& line) {
  if (index < 0 || index >= getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  lines_[size_t(index)] = line;
  // Each successful change calls changed(); a failed bounds check throws first and changes
  // nothing.
  changed();
}

void TGIS_ParamsZoneList::Add(const std::string& line) {
  lines_.push_back(line);
  changed();
}

// Unlike the other index checks, index may equal the count, which appends.
void TGIS_ParamsZoneList::Insert(int32_t index, const std::string& line) {
  if (index < 0 || index > getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  lines_.insert(lines_.begin() + index, line);
  changed();
}

void TGIS_ParamsZoneList::Delete(int32_t index) {
  if (index < 0 || index >= getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  lines_.erase(lines_.begin() + index);
  changed();
}

void TGIS_ParamsZoneList::Clear() {
  // Clearing an empty list sends no change notice.
  if (lines_.empty()) return;
  lines_.clear();
  changed();
}

void TGIS_ParamsZoneList::Assign(const std::vector<std::string>& lines) {
  // Always notifies, even when the lines are equal or the list is given its own lines.
  if (&lines != &lines_) lines_ = lines;
  changed();
}

TGIS_ParamsPixel::TGIS_ParamsPixel() {
  // Each list's changes go to this group's handler for that list; the lambdas hold this, so they
  // fit this object alone.
  transparentZones_.OnChange = [this] { doTransparentZonesChange(); };
  grayMapZones_.OnChange = [this] { doGrayMapZonesChange(); };
  redMapZones_.OnChange = [this] { doRedMapZonesChange(); };
  greenMapZones_.OnChange = [this] { doGreeenMapZonesChange(); };
  blueMapZones_.OnChange = [this] { doBlueMapZonesChange(); };
  fullRGBMapZones_.OnChange = [this] { doFullRGBMapZonesChange(); };
  altitudeMapZones_.OnChange = [this] { doAltitudMapZonesChange(); };
}

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsPixel::NewInstance() const {
  return std::make_unique<TGIS_ParamsPixel>();
}

// Compares the raw value first, then stores what the rule makes of it and touches the group.
template <class T, class Rule>
void TGIS_ParamsPixel::setRuled(T& field, T value, Rule rule) {
  // The raw value decides, before the rule.
  if (field == value) return;
  // Example: with page_ at 0, setPage(-5) compares -5 with 0, stores 0 and touches, although the
  // stored value did not change.
  field = rule(value);
  Touch();
}

namespace {
auto keep = [](auto v) { return v; };
auto notNegative = [](int32_t v) { return v < 0 ? 0 : v; };
// band maps any negative band to -1, percent clamps to -100..100, and notNegative raises negatives
// to 0.
auto band = [](int32_t v) { return v < 0 ? -1 : v; };
auto percent = [](int32_t v) { return std::clamp(v, -100, 100); };
}  // namespace

void TGIS_ParamsPixel::setPage(int32_t v) { setRuled(page_, v, notNegative); }
void TGIS_ParamsPixel::setRedBand(int32_t v) { setRuled(redBand_, v, band); }
void TGIS_ParamsPixel::setGreenBand(int32_t v) { setRuled(greenBand_, v, band); }
void TGIS_ParamsPixel::setBlueBand(int32_t v) { setRuled(blueBand_, v, band); }
void TGIS_ParamsPixel::setGridBand(int32_t v) { setRuled(gridBand_, v, band); }
void TGIS_ParamsPixel::setGridNoValue(double v) { setRuled(gridNoValue_, v, keep); }
void TGIS_ParamsPixel::setGridShadow(bool v) { setRuled(gridShadow_, v, keep); }
void TGIS_ParamsPixel::setGreen(int32_t v) { setRuled(green_, v, percent); }
void TGIS_ParamsPixel::setBlue(int32_t v) { setRuled(blue_, v, percent); }
void TGIS_ParamsPixel::setRed(int32_t v) { setRuled(red_, v, percent); }
void TGIS_ParamsPixel::setBrightness(int32_t v) { setRuled(brightness_, v, percent); }
void TGIS_ParamsPixel::setContrast(int32_t v) { setRuled(contrast_, v, percent); }
void TGIS_ParamsPixel::setInversion(bool v) { setRuled(inversion_, v, keep); }
void TGIS_ParamsPixel::setGrayScale(bool v) { setRuled(grayScale_, v, keep); }
void TGIS_ParamsPixel::setHistogram(bool v) { setRuled(histogram_, v, keep); }
void TGIS_ParamsPixel::setHistogramPath(const std::string& v) {
  if (histogramPath_ == v) return;
  histogramPath_ = v;
  Touch();
}

// Pixel groups have no copy-on-write: Assign copies straight into this object. Each zone list's
// Assign notifies its handler before the base Assign runs.
void TGIS_ParamsPixel::Assign(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsPixel*>(&source); s && s != this) {
    page_ = s->page_;
    redBand_ = s->redBand_;
    greenBand_ = s->greenBand_;
    blueBand_ = s->blueBand_;
    gridBand_ = s->gridBand_;
    gridNoValue_ = s->gridNoValue_;
    gridShadow_ = s->gridShadow_;
    green_ = s->green_;
    blue_ = s->blue_;
    red_ = s->red_;
    brightness_ = s->brightness_;
    contrast_ = s->contrast_;
    inversion_ = s->inversion_;
    grayScale_ = s->grayScale_;
    histogram_ = s->histogram_;
    histogramPath_ = s->histogramPath_;
    // The lists are copied by lines, so each keeps its own OnChange tied to this group.
    transparentZones_.Assign(s->transparentZones_.getLines());
    grayMapZones_.Assign(s->grayMapZones_.getLines());
    redMapZones_.Assign(s->redMapZones_.getLines());
    greenMapZones_.Assign(s->greenMapZones_.getLines());
    blueMapZones_.Assign(s->blueMapZones_.getLines());
    fullRGBMapZones_.Assign(s->fullRGBMapZones_.getLines());
    altitudeMapZones_.Assign(s->altitudeMapZones_.getLines());
  }
  TGIS_ParamsSpecific::Assign(source);
}

namespace {

// A missing first key leaves the list as it is; otherwise the list is
// emptied and takes the numbered lines, each one a change. The first key
// is one of the known keys (`first`): a walk that found it missing saves
// the lookups.
void readZones(TGIS_Ini& ini, std::string_view key, std::string_view first, TGIS_ParamsZoneList& list) {
  std::string_view value;
  // The walk reports the first numbered key missing: the list stays as it was, without ReadZone's
  // lookups. Where KnownValue can't answer, ReadZone decides.
  if (ini.KnownValue(first, value) && !value.data()) return;
  // ReadZone gives no line only for a missing first key.
  std::vector<std::string> lines;
  ini.ReadZone(key, lines);
  // No lines read: the list keeps its current lines.
  if (lines.empty()) return;
  // Clear and the Adds notify once per line, plus once for clearing a non-empty list.
  list.Clear();
  for (const std::string& line : lines) list.Add(line);
}

}  // namespace

#define GIS_PIXEL_INI(X)                                             \
  X(Integer, "Pixel.Page", page_, setPage)                           \
  X(Integer, "Pixel.RedBand", redBand_, setRedBand)                  \
  X(Integer, "Pixel.GreenBand", greenBand_, setGreenBand)            \
  X(Integer, "Pixel.BlueBand", blueBand_, setBlueBand)               \
  X(Integer, "Pixel.GridBand", gridBand_, setGridBand)               \
  X(Float, "Pixel.GridNoValue", gridNoValue_, setGridNoValue)        \
  X(Boolean, "Pixel.GridShadow", gridShadow_, setGridShadow)         \
  X(Integer, "Pixel.Green", green_, setGreen)                        \
  X(Integer, "Pixel.Blue", blue_, setBlue)                           \
  X(Integer, "Pixel.Red", red_, setRed)                              \
  X(Integer, "Pixel.Brightness", brightness_, setBrightness)         \
  X(Integer, "Pixel.Contrast", contrast_, setContrast)               \
  X(Boolean, "Pixel.Inversion", inversion_, setInversion)            \
  X(Boolean, "Pixel.GrayScale", grayScale_, setGrayScale)            \
  X(Boolean, "Pixel.Histogram", histogram_, setHistogram)            \
  X(String, "Pixel.HistogramPath", histogramPath_, setHistogramPath)

// The numbered lists, in the order their first keys take in the table; GIS_ZONE_LOAD counts
// through them in this same order.
#define GIS_PIXEL_ZONES(X)                            \
  X("Pixel.TransparentZone", transparentZones_) \
  X("Pixel.GrayMapZone", grayMapZones_)         \
  X("Pixel.RedMapZone", redMapZones_)           \
  X("Pixel.GreenMapZone", greenMapZones_)       \
  X("Pixel.BlueMapZone", blueMapZones_)         \
  X("Pixel.FullRGBMapZone", fullRGBMapZones_)   \
  X("Pixel.AltitudeMapZone", altitudeMapZones_)
// zone starts at 0, so the n-th list finds its first key at table row kZoneBase + n.
#define GIS_ZONE_LOAD(key, list) readZones(ini, key, keys.Key(kZoneBase + zone++), list);
// Literal concatenation: 'Pixel.TransparentZone' becomes 'Pixel.TransparentZone1', the first
// numbered key.
#define GIS_ZONE_FIRST(key, list) std::string_view(key "1"),
#define GIS_ZONE_SAVE(key, list) ini.WriteZone(key, list.getLines());

namespace {
constexpr std::string_view kPixelNames[] = {GIS_PIXEL_INI(GIS_INI_NAME)};
// Pixel's 16 keys take table rows 97 to 112; the 7 zone first keys then take 113 to 119.
constexpr size_t kPixelBase = kChartBase + std::size(kChartNames);
// The first keys of the numbered lists.
constexpr std::string_view kZoneNames[] = {GIS_PIXEL_ZONES(GIS_ZONE_FIRST)};
constexpr size_t kZoneBase = kPixelBase + std::size(kPixelNames);
}  // namespace

GIS_PARAMS_ROW_FUNCTIONS(TGIS_ParamsPixel, GIS_PIXEL_INI, kPixelNames, kPixelBase)

void TGIS_ParamsPixel::LoadFromIni(TGIS_Ini& ini) {
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  // The rows go through their ruled setters, which touch; the zone lists load after them.
  loadRows(ini, GisParamsRows::skips(*this));
  const TGIS_IniFile::KeyTable& keys = knownKeys();
  size_t zone = 0;
  GIS_PIXEL_ZONES(GIS_ZONE_LOAD)
}

void TGIS_ParamsPixel::SaveToIni(TGIS_Ini& ini) const {
  // The rows' block or keys come first, then each list's numbered lines.
  GisParamsRows::save(*this, ini);
  GIS_PIXEL_ZONES(GIS_ZONE_SAVE)
}

// ============================================================ sections

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsSection::NewInstance() const {
  return std::make_unique<TGIS_ParamsSection>();
}

namespace {
template <class S, class T>
void setSection(S* s, T& field, const T& v) {
  if (field == v) return;
  field = v;
  s->Touch();
}
}  // namespace

void TGIS_ParamsSection::setStyle(const std::string& v) { setSection(this, style_, v); }
void TGIS_ParamsSection::setVisible(bool v) { setSection(this, visible_, v); }
void TGIS_ParamsSection::setMinZoom(double v) { setSection(this, minZoom_, v); }
void TGIS_ParamsSection::setMaxZoom(double v) { setSection(this, maxZoom_, v); }
void TGIS_ParamsSection::setMinScale(double v) { setSection(this, minScale_, v); }
void TGIS_ParamsSection::setMaxScale(double v) { setSection(this, maxScale_, v); }
void TGIS_ParamsSection::setLegend(const std::string& v) { setSection(this, legend_, v); }

void TGIS_ParamsSection::Assign(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsSection*>(&source); s && s != this) {
    style_ = s->style_;
    visible_ = s->visible_;
    minZoom_ = s->minZoom_;
    maxZoom_ = s->maxZoom_;
    minScale_ = s->minScale_;
    maxScale_ = s->maxScale_;
    legend_ = s->legend_;
  }
  TGIS_ParamsAbstract::Assign(source);
}

#define GIS_SECTION_INI(X)                     \
  X(String, "Style", style_, setStyle)         \
  X(Boolean, "Visible", visible_, setVisible)  \
  X(Float, "MinZoom", minZoom_, setMinZoom)    \
  X(Float, "MaxZoom", maxZoom_, setMaxZoom)    \
  X(Float, "MinScale", minScale_, setMinScale) \
  X(Float, "MaxScale", maxScale_, setMaxScale) \
  X(String, "Legend", legend_, setLegend)

namespace {
constexpr std::string_view kSectionNames[] = {GIS_SECTION_INI(GIS_INI_NAME)};
constexpr size_t kSectionBase = kZoneBase + std::size(kZoneNames);
}  // namespace

GIS_PARAMS_ROW_FUNCTIONS(TGIS_ParamsSection, GIS_SECTION_INI, kSectionNames, kSectionBase)

void TGIS_ParamsSection::LoadFromIni(TGIS_Ini& ini) {
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  loadRows(ini, GisParamsRows::skips(*this));
  // Limits given the wrong way round are swapped; the absolute values
  // decide.
  if (std::fabs(minZoom_) > std::fabs(maxZoom_)) {
    double lo = maxZoom_, hi = minZoom_;
    setMinZoom(lo);
    setMaxZoom(hi);
  }
  if (std::fabs(minScale_) > std::fabs(maxScale_)) {
    double lo = maxScale_, hi = minScale_;
    setMinScale(lo);
    setMaxScale(hi);
  }
}

void TGIS_ParamsSection::SaveToIni(TGIS_Ini& ini) const { GisParamsRows::save(*this, ini); }

// ------------------------------------------------------------ vector section

TGIS_ParamsSectionVector::TGIS_ParamsSectionVector() = default;
TGIS_ParamsSectionVector::~TGIS_ParamsSectionVector() = default;

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsSectionVector::NewInstance() const {
  return std::make_unique<TGIS_ParamsSectionVector>();
}

template <class T>
T* TGIS_ParamsSectionVector::group(int kind) {
  // Made on first request and tied to this section; here 0 to 5 are render, line, area, marker,
  // labels and chart.
  std::unique_ptr<TGIS_ParamsVector>& slot = groups_[kind];
  if (!slot) {
    slot = std::make_unique<T>();
    slot->Section = this;
  }
  return static_cast<T*>(slot.get());
}

TGIS_ParamsRender* TGIS_ParamsSectionVector::getRender() { return group<TGIS_ParamsRender>(0); }
TGIS_ParamsLine* TGIS_ParamsSectionVector::getLine() { return group<TGIS_ParamsLine>(1); }
TGIS_ParamsArea* TGIS_ParamsSectionVector::getArea() { return group<TGIS_ParamsArea>(2); }
TGIS_ParamsMarker* TGIS_ParamsSectionVector::getMarker() { return group<TGIS_ParamsMarker>(3); }
TGIS_ParamsLabel* TGIS_ParamsSectionVector::getLabels() { return group<TGIS_ParamsLabel>(4); }
TGIS_ParamsChart* TGIS_ParamsSectionVector::getChart() { return group<TGIS_ParamsChart>(5); }

void TGIS_ParamsSectionVector::setQuery(const std::string& text) {
  // The same text with a compiled query, or an empty text with none, changes and touches nothing.
  if (query_.Query ? query_.Text == text : text.empty()) return;
  // Compiled apart first: a text that does not compile leaves the valid
  // filter in place.
  TGIS_ParamsExpression fresh;
  if (!text.empty()) fresh = compile(text);
  query_ = std::move(fresh);
  Touch();
}

void TGIS_ParamsSectionVector::Assign(const TGIS_ParamsAbstract& source) {
  // getLine(), made here if missing, gives a group that can reach prepareParamsVector: on a shape
  // without its own section this makes one, and the copy goes there instead.
  TGIS_ParamsSectionVector* target = getLine()->prepareParamsVector();
  (target ? target : this)->assignInternal(source);
}

void TGIS_ParamsSectionVector::assignInternal(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsSectionVector*>(&source); s && s != this) {
    // A group the source has not made yet counts as a new one.
    auto from = [s](int kind, auto* fresh) -> const TGIS_ParamsAbstract& {
      // A group the source has not made is read from a freshly made one, so the target's group
      // goes back to made values.
      return s->groups_[kind] ? *s->groups_[kind] : *fresh;
    };
    // Only a section outside any shape copies the query and Render; a shape's section never takes
    // them (see prepareGroup).
    if (!Shape) {
      setQuery(s->query_.Text);
      TGIS_ParamsRender r;
      getRender()->assignInternal(from(0, &r));
    }
    TGIS_ParamsLine l;
    // Each group is made in this section if missing, then copied.
    getLine()->assignInternal(from(1, &l));
    TGIS_ParamsArea a;
    getArea()->assignInternal(from(2, &a));
    TGIS_ParamsMarker m;
    getMarker()->assignInternal(from(3, &m));
    TGIS_ParamsLabel b;
    getLabels()->assignInternal(from(4, &b));
    TGIS_ParamsChart c;
    getChart()->assignInternal(from(5, &c));
  }
  // Copies the section's own fields and touches once.
  TGIS_ParamsSection::Assign(source);
}

namespace {
// Query takes the table's last row, right after the section's 7 keys (120 to 126): row 127 of 128.
constexpr size_t kQueryRow = kSectionBase + std::size(kSectionNames);
}  // namespace

bool TGIS_ParamsSectionVector::isAsMade() const {
  // As made only where the base's check passes and no group has been made yet.
  if (!TGIS_ParamsSection::isAsMade()) return false;
  for (const auto& g : groups_)
    if (g) return false;
  return true;
}

// Makes all six groups, as a full load does; loadAsMade calls it so its shortcut leaves the same
// groups in place.
void TGIS_ParamsSectionVector::makeGroups() {
  getRender();
  getLine();
  getArea();
  getMarker();
  getLabels();
  getChart();
}

void TGIS_ParamsSectionVector::LoadFromIni(TGIS_Ini& ini) {
  // The section's keys are walked once for the section and all its groups.
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  // The section's rows load first, with their limit swap.
  TGIS_ParamsSection::LoadFromIni(ini);
  // The query is read with its current text as default and compiled by setQuery; a text that fails
  // to compile throws out of the load.
  setQuery(ini.ReadString(knownKey<kQueryRow>(), query_.Text));
  // Every group is made and loaded, so all six exist after any load.
  getRender()->LoadFromIni(ini);
  getLine()->LoadFromIni(ini);
  getArea()->LoadFromIni(ini);
  getMarker()->LoadFromIni(ini);
  getLabels()->LoadFromIni(ini);
  getChart()->LoadFromIni(ini);
}

void TGIS_ParamsSectionVector::SaveToIni(TGIS_Ini& ini) const {
  TGIS_ParamsSection::SaveToIni(ini);
  ini.WriteString("Query", query_.Text);
  // A group not made yet saves its defaults.
  auto save = [&](int kind, auto* type) {
    using G = std::remove_pointer_t<decltype(type)>;
    // A group not made yet is saved without being made, keeping the section lazy.
    if (groups_[kind])
      groups_[kind]->SaveToIni(ini);
    else
      GisParamsRows::saveFresh<G>(ini);
  };
  // The null pointers only carry each group's type into the lambda.
  save(0, static_cast<TGIS_ParamsRender*>(nullptr));
  save(1, static_cast<TGIS_ParamsLine*>(nullptr));
  save(2, static_cast<TGIS_ParamsArea*>(nullptr));
  save(3, static_cast<TGIS_ParamsMarker*>(nullptr));
  save(4, static_cast<TGIS_ParamsLabel*>(nullptr));
  save(5, static_cast<TGIS_ParamsChart*>(nullptr));
}

// ------------------------------------------------------------ pixel section

TGIS_ParamsSectionPixel::TGIS_ParamsSectionPixel() = default;
TGIS_ParamsSectionPixel::~TGIS_ParamsSectionPixel() = default;

std::unique_ptr<TGIS_ParamsAbstract> TGIS_ParamsSectionPixel::NewInstance() const {
  return std::make_unique<TGIS_ParamsSectionPixel>();
}

TGIS_ParamsPixel* TGIS_ParamsSectionPixel::getPixel() {
  // Made on first request and tied to this section, so its touches reach the section.
  if (!pixel_) {
    pixel_ = std::make_unique<TGIS_ParamsPixel>();
    pixel_->Section = this;
  }
  return pixel_.get();
}

void TGIS_ParamsSectionPixel::Assign(const TGIS_ParamsAbstract& source) {
  if (auto* s = dynamic_cast<const TGIS_ParamsSectionPixel*>(&source); s && s != this) {
    // A source without a pixel group resets ours to a new group's values.
    if (s->pixel_)
      getPixel()->Assign(*s->pixel_);
    else
      getPixel()->Assign(TGIS_ParamsPixel());
  }
  TGIS_ParamsSection::Assign(source);
}

void TGIS_ParamsSectionPixel::LoadFromIni(TGIS_Ini& ini) {
  TGIS_Ini::KnownKeys known(ini, knownKeys());
  TGIS_ParamsSection::LoadFromIni(ini);
  // The numbered zone keys, outside the table, are looked up only when the
  // section holds a key of the group's prefix.
  TGIS_Ini::AbsentKeys absent(ini, "Pixel.");
  getPixel()->LoadFromIni(ini);
}

void TGIS_ParamsSectionPixel::SaveToIni(TGIS_Ini& ini) const {
  TGIS_ParamsSection::SaveToIni(ini);
  if (pixel_)
    pixel_->SaveToIni(ini);
  else
    TGIS_ParamsPixel().SaveToIni(ini);
}

namespace {

const TGIS_IniFile::KeyTable& knownKeys() {
  // Built once on first call; later calls return the same table.
  static const TGIS_IniFile::KeyTable table = [] {
    // In the order of the lists' first rows.
    std::vector<std::string_view> keys;
    auto add = [&keys](const auto& names, size_t base) {
      // Each list must start where its base says; the bases are sums of the earlier lists' sizes,
      // so a mismatch aborts on first use instead of misreading keys.
      if (keys.size() != base) std::abort();
      keys.insert(keys.end(), std::begin(names), std::end(names));
    };
    add(kRenderNames, kRenderBase);
    add(kLineNames, kLineBase);
    add(kAreaNames, kAreaBase);
    add(kMarkerNames, kMarkerBase);
    add(kLabelNames, kLabelBase);
    add(kChartNames, kChartBase);
    add(kPixelNames, kPixelBase);
    add(kZoneNames, kZoneBase);
    add(kSectionNames, kSectionBase);
    // The rows: 19 render, 16 line, 18 area, 14 marker, 25 label, 5 chart, 16 pixel, 7 zone first
    // keys and 7 section keys make 127, so Query goes at 127.
    if (keys.size() != kQueryRow) std::abort();
    keys.push_back("Query");
    return TGIS_IniFile::KeyTable(keys);
  }();
  return table;
}

}  // namespace

// ============================================================ section list

// The lines a list of one new section of class S saves (each line its own
// string), and whether loading them into such a list leaves the section as
// it was made but for its groups: checked once, by such a load.
template <class S>
struct GisParamsMadeLines {
  TGIS_Strings lines;
  bool loadsAsMade = false;
  GisParamsMadeLines() {
    TGIS_ParamsList made;
    // A list of one new section of class S, saved as the strings a caller would get.
    made.SetUp(std::make_unique<S>());
    made.SaveToStrings(lines);
    TGIS_ParamsList loaded;
    loaded.SetUp(std::make_unique<S>());
    try {
      // loadLines, not LoadFromStrings: the latter calls loadAsMade, which asks of() for this very
      // object while it is still being made.
      loaded.loadLines(lines);
    } catch (const EGIS_Exception&) {
      // A load that throws leaves loadsAsMade false, which turns the shortcut off for S.
      return;
    }
    // A change of the section or of any group touches the section.
    TGIS_Strings again;
    loaded.SaveToStrings(again);
    // Besides one section whose Serial reads 1, saving again has to give the same lines, so a load
    // that changed or touched anything fails the check.
    loadsAsMade = loaded.getCount() == 1 && loaded.items_[0]->Serial == 1 && again == lines;
  }
  static const GisParamsMadeLines& of() {
    static const GisParamsMadeLines m;
    return m;
  }
};

// slot, where given, receives the selected section's pointer on every selection.
TGIS_ParamsList::TGIS_ParamsList(TGIS_ParamsSection** slot) : slot_(slot) {}

TGIS_ParamsList::~TGIS_ParamsList() = default;

size_t TGIS_ParamsList::checkIndex(int32_t index) const {
  if (index < 0 || index >= getCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return size_t(index);
}

void TGIS_ParamsList::SetUp(std::unique_ptr<TGIS_ParamsSection> section) {
  items_.push_back(std::move(section));
  setSelected(0);
}

void TGIS_ParamsList::setSelected(int32_t index) {
  // An out-of-range index is ignored: selected_ and the slot stay as they were.
  if (index < 0 || index >= getCount()) return;
  selected_ = index;
  if (slot_) *slot_ = items_[size_t(index)].get();
}

TGIS_ParamsSection* TGIS_ParamsList::getItem(int32_t index) {
  TGIS_ParamsSection* s = items_[checkIndex(index)].get();
  // Handing out an item clears its Shape, so setters on it edit the list's own section, not a
  // shape's copy.
  s->Shape = nullptr;
  return s;
}

void TGIS_ParamsList::setItem(int32_t index, const TGIS_ParamsSection& section) {
  TGIS_ParamsSection& item = *items_[checkIndex(index)];
  item.Shape = nullptr;  // the list's own section, not a shape's
  item.Assign(section);
}

int32_t TGIS_ParamsList::getSerial() const {
  // Summed as unsigned 32-bit values, so overflow wraps rather than being undefined.
  uint32_t sum = 0;
  for (auto& s : items_) sum += uint32_t(s->Serial);
  return int32_t(sum);
}

void TGIS_ParamsList::Assign(const TGIS_ParamsList& other) {
  // Self-assignment does nothing; otherwise every section is copied anew and the first is
  // selected. An empty source leaves an empty list, where setSelected(0) does nothing.
  if (&other == this) return;
  items_.clear();
  for (auto& s : other.items_) items_.push_back(GisParamsCopy(*s));
  setSelected(0);
}

// The first section is always kept, and selected.
void TGIS_ParamsList::Clear() {
  while (items_.size() > 1) items_.pop_back();
  setSelected(0);
}

void TGIS_ParamsList::Add() {
  // A new section copies the first one, not the selected one; on an empty list checkIndex throws.
  items_.push_back(GisParamsCopy(*items_[checkIndex(0)]));
  setSelected(getCount() - 1);
}

void TGIS_ParamsList::Delete() {
  // The first section can't be deleted; after a delete the first is selected.
  if (selected_ == 0) return;
  items_.erase(items_.begin() + checkIndex(selected_));
  setSelected(0);
}

void TGIS_ParamsList::Exchange(int32_t index1, int32_t index2) {
  // Only the order changes: selected_ keeps its index and the slot keeps its pointer.
  std::swap(items_[checkIndex(index1)], items_[checkIndex(index2)]);
}

void TGIS_ParamsList::LoadFromIni(TGIS_Ini& ini) {
  // Throws on an empty list; section 0 of the ini is loaded into the first item.
  checkIndex(0);
  setSelected(0);
  ini.SetSection(0);
  items_[0]->LoadFromIni(ini);
  // Sections 1 on are read while SetSection finds them, up to GIS_INI_MAX_INDEX. Each new item
  // copies item 0 as already loaded, so keys that section n lacks take section 0's values.
  for (int32_t n = 1; n <= GIS_INI_MAX_INDEX && ini.SetSection(n); ++n) {
    // Extra items are dropped only once a section 1 exists; text with section 0 alone leaves the
    // list's other items in place.
    if (n == 1) Clear();
    Add();
    items_[size_t(selected_)]->LoadFromIni(ini);
  }
}

void TGIS_ParamsList::SaveToIni(TGIS_Ini& ini) const {
  // ClearSections runs before any write; section i then holds item i.
  ini.ClearSections();
  for (int32_t i = 0; i < getCount(); ++i) {
    ini.SetSection(i);
    items_[size_t(i)]->SaveToIni(ini);
  }
}

bool TGIS_ParamsList::loadAsMade(const TGIS_Strings& lines) {
  // The shortcut needs saved defaults on and a list of exactly one section.
  if (!usesSavedDefaults() || items_.size() != 1) return false;
  TGIS_ParamsSection& section = *items_[0];
  const std::type_info& type = typeid(section);
  const TGIS_Strings* made;
  // typeid gives the exact class, so a subclass of either section always takes the full load.
  if (type == typeid(TGIS_ParamsSectionVector)) {
    const auto& m = GisParamsMadeLines<TGIS_ParamsSectionVector>::of();
    made = m.loadsAsMade ? &m.lines : nullptr;
  } else if (type == typeid(TGIS_ParamsSectionPixel)) {
    const auto& m = GisParamsMadeLines<TGIS_ParamsSectionPixel>::of();
    made = m.loadsAsMade ? &m.lines : nullptr;
  } else {
    return false;
  }
  // The lines have to match in count, then in every length, then in every byte, and the section
  // must still be as made.
  if (!made || lines.size() != made->size() || !section.isAsMade()) return false;
  // Lines saved from changed values mostly differ in length somewhere: the
  // lengths are all compared before any bytes.
  const std::string* const m = made->data();
  const std::string* const l = lines.data();
  const size_t n = lines.size();
  for (size_t i = 0; i < n; ++i)
    if (l[i].size() != m[i].size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (l[i] != m[i]) return false;
  // These are the lines a load would leave unchanged: selecting the first section and making its
  // groups gives the state a full load would reach, without parsing.
  setSelected(0);
  section.makeGroups();
  return true;
}

void TGIS_ParamsList::LoadFromStrings(const TGIS_Strings& lines) {
  if (!loadAsMade(lines)) loadLines(lines);
}

void TGIS_ParamsList::loadLines(const TGIS_Strings& lines) {
  static const std::string header = std::string("[") + kLayerSection + "]";
  bool found = false;
  for (const std::string& line : lines) {
    // Bytes up to and including space are trimmed from both ends before a line is compared with
    // the header.
    size_t b = 0, e = line.size();
    while (b < e && uint8_t(line[b]) <= ' ') ++b;
    while (e > b && uint8_t(line[e - 1]) <= ' ') --e;
    // Only a trimmed line of exactly the header's length is compared at all.
    if (e - b == header.size() && GisSameText(std::string_view(line.data() + b, e - b), header)) {
      found = true;
      break;
    }
  }
  // The thread's kept configuration is filled with these lines; KeptIni::release empties it again.
  thread_local KeptIni kept;
  GisKeptScratch<KeptIni> scratch(kept);
  std::optional<TGIS_Ini>& held = (*scratch).Ini;
  if (!held) held.emplace(nullptr, "");
  TGIS_Ini& ini = *held;
  // The header is handed to SetStrings only where no given line already is one.
  ini.getIniFile().SetStrings(lines, found ? std::string_view() : std::string_view(header));
  ini.SetLayer(nullptr);
  LoadFromIni(ini);
}

void TGIS_ParamsList::SaveToText(std::string& text) const {
  text.clear();
  // An empty list, or one whose first section is a vector section, takes the vector room.
  const bool pixel = !items_.empty() && dynamic_cast<const TGIS_ParamsSectionPixel*>(items_[0].get());
  if (saveDirect(*this, pixel ? kSmallLines : kVectorLines,
                 [&](const TGIS_IniLines& direct) { return direct.GetText(text, true); }))
    return;
  TGIS_Strings lines;
  SaveToStrings(lines);
  // The fallback ends every line with CR LF, the last one included.
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
}

void TGIS_ParamsList::SaveToLines(TGIS_Strings& lines) const {
  const bool pixel = !items_.empty() && dynamic_cast<const TGIS_ParamsSectionPixel*>(items_[0].get());
  // from 0 replaces all of lines; the fallback clears them and appends instead.
  if (saveLines(*this, lines, true, pixel ? kSmallLines : kVectorLines, 0)) return;
  lines.clear();
  // A qualified call: this class's SaveToStrings runs, not an override.
  TGIS_ParamsList::SaveToStrings(lines);
}

void TGIS_ParamsList::SaveToStrings(TGIS_Strings& lines) const {
  const bool pixel = !items_.empty() && dynamic_cast<const TGIS_ParamsSectionPixel*>(items_[0].get());
  // Appends to lines, the header included.
  if (saveLines(*this, lines, true, pixel ? kSmallLines : kVectorLines)) return;
  TGIS_Ini ini(nullptr, "");
  ini.getIniFile().ReserveNewSections(kSectionKeys, kSectionBytes);
  SaveToIni(ini);
  ini.getIniFile().GetStrings(lines);
}
