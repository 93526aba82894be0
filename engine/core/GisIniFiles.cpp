#include "engine/core/GisIniFiles.h"

#include "engine/core/GisDateText.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisFoldedText.h"
#include "engine/core/GisKeptScratch.h"
#include "engine/core/GisStreams.h"
#include "platform/Limits.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Calls f(line, index) for each line of the text (lines end at CR, LF or
// CR LF), as views into the text: nothing is copied.
template <class F>
void forEachLine(std::string_view text, F&& f) {
  size_t i = 0, n = text.size(), index = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
    f(text.substr(i, j - i), index++);
    if (j < n && text[j] == '\r' && j + 1 < n && text[j + 1] == '\n')
      i = j + 2;
    else
      i = j + 1;
  }
}

}  // namespace

namespace {

// The parsing helpers walk pointers and make their views directly: they run
// for every line of every text read, and an index or a checked substr per
// byte or part costs several times the plain step in checked builds.
std::string_view trimmed(std::string_view s) {
  const char* b = s.data();
  const char* e = b + s.size();
  while (b != e && uint8_t(*b) <= ' ') ++b;
  while (e != b && uint8_t(e[-1]) <= ' ') --e;
  return std::string_view(b, size_t(e - b));
}

// The bytes between the first and the last of a view of at least two.
std::string_view inner(std::string_view v) { return std::string_view(v.data() + 1, v.size() - 2); }

// Values a read would change are written enclosed in double quotes, and
// read without them: a value with a blank (any byte up to the blank) at
// either end, which reading trims, and a value that already reads as one
// so enclosed (in double or single quotes, as other programs writing ini
// files enclose values). Any other value, a value in quotes without such
// blanks inside included, is written and read as it stands, as files
// written before read.
bool isQuote(char c) { return c == '"' || c == '\''; }

bool enclosed(std::string_view v) { return v.size() >= 2 && isQuote(v.front()) && v.back() == v.front(); }

bool needsQuotesInside(std::string_view v) {
  for (;;) {
    if (v.empty()) return false;
    if (uint8_t(v.front()) <= ' ' || uint8_t(v.back()) <= ' ') return true;
    if (!enclosed(v)) return false;
    v = inner(v);
  }
}


// Most values need none: told by their first and last bytes.
inline bool needsQuotes(std::string_view v) {
  if (v.empty()) return false;
  if (uint8_t(v.front()) > ' ' && uint8_t(v.back()) > ' ' && !isQuote(v.front())) return false;
  return needsQuotesInside(v);
}

// The value a written value stands for.
std::string_view unquoted(std::string_view v) {
  if (enclosed(v) && needsQuotes(inner(v))) return inner(v);
  return v;
}

}  // namespace

// Names are hashed and compared eight bytes at a time, ASCII lower-case
// letters made upper-case in the whole word at once (a key is hashed at
// every lookup and write).
using cc::folded::foldWord;
using cc::folded::load8;
using cc::folded::sameNoCase;
using cc::folded::wordAt;

size_t TGIS_IniFile::NoCaseHash::operator()(std::string_view s) const {
  uint64_t h = 14695981039346656037ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    h = (h ^ foldWord(wordAt(s.data() + i, 8))) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  if (i < s.size()) h = (h ^ foldWord(wordAt(s.data() + i, s.size() - i))) * 0x9E3779B97F4A7C15ull;
  // Every byte reaches the low bits the tables use.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return size_t(h);
}

bool TGIS_IniFile::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  return sameNoCase(a, b);
}

size_t TGIS_IniFile::Section::slotOf(std::string_view key, size_t hash) const {
  const size_t mask = probes.size() - 1;
  const uint32_t* const slots = probes.data();
  const Item* const first = items.data();
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t s = slots[i];
    if (s == 0) return i;
    const Item& item = first[s - 1];
    if (item.hash == hash && sameNoCase(this->key(item), key)) return i;
  }
}

void TGIS_IniFile::Section::rehash(size_t count) {
  size_t n = 16;
  while (n < 2 * count) n *= 2;
  probes.assign(n, 0);
  const size_t mask = n - 1;
  for (size_t k = 0; k < items.size(); ++k) {
    size_t i = items[k].hash & mask;
    while (probes[i] != 0) i = (i + 1) & mask;
    probes[i] = uint32_t(k + 1);
  }
}

// Frees a slot and moves back the entries after it that would otherwise
// no longer be found from their home slot.
void TGIS_IniFile::Section::eraseSlot(size_t slot) {
  const size_t mask = probes.size() - 1;
  size_t i = slot;
  for (size_t j = (i + 1) & mask; probes[j] != 0; j = (j + 1) & mask) {
    const size_t home = items[probes[j] - 1].hash & mask;
    // The entry at j stays when its home lies cyclically in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    probes[i] = probes[j];
    i = j;
  }
  probes[i] = 0;
}

void TGIS_IniFile::Section::reserve(size_t count, size_t bytes) {
  // At least the room a section written key by key starts with: a kept
  // section, empty or small before, takes the next small one as it is.
  count = std::max<size_t>(count, 16);
  items.reserve(count);
  text.reserve(std::max<size_t>(bytes, 256));
  if (2 * count > probes.size()) rehash(count);
}

size_t TGIS_IniFile::Section::append(std::string_view bytes) {
  const size_t at = text.size();
  text.append(bytes);
  return at;
}

void TGIS_IniFile::Section::compact() {
  if (unused < 4096 || unused < text.size() / 2) return;
  std::string packed;
  packed.reserve(text.size() - unused);
  for (Item& item : items) {
    const size_t k = packed.size();
    packed.append(text, item.keyAt, item.keyLength);
    const size_t v = packed.size();
    packed.append(text, item.valueAt, item.valueLength);
    item.keyAt = k;
    item.valueAt = v;
  }
  text = std::move(packed);
  unused = 0;
}

const TGIS_IniFile::Section::Item* TGIS_IniFile::Section::find(std::string_view key) const {
  if (probes.empty()) return nullptr;
  const uint32_t s = probes[slotOf(key, NoCaseHash()(key))];
  return s == 0 ? nullptr : &items[s - 1];
}

namespace {

uint32_t length32(size_t n) {
  // A text longer than any file the engine reads or writes cannot be held.
  if (n > UINT32_MAX) throw std::length_error("ini value too long");
  return uint32_t(n);
}

}  // namespace

void TGIS_IniFile::Section::put(std::string_view key, std::string_view value, bool oneSpan) {
  // A value taken from this section's own text is copied first: appending
  // may move the text. A line read (one span) is the caller's text, never
  // the section's.
  if (!oneSpan && !text.empty() && value.data() >= text.data() && value.data() <= text.data() + text.size()) {
    const std::string own(value);
    put(key, own);
    return;
  }
  const size_t hash = NoCaseHash()(key);
  size_t slot = size_t(-1);  // where the key would go, while no rehash moves it
  if (!probes.empty()) {
    slot = slotOf(key, hash);
    const uint32_t s = probes.data()[slot];
    if (s != 0) {
      Item& item = items[s - 1];
      if (value.size() <= item.valueLength) {
        // Written over the old value, in its place.
        text.replace(item.valueAt, value.size(), value);
        unused += item.valueLength - value.size();
      } else {
        unused += item.valueLength;
        item.valueAt = append(value);
      }
      item.valueLength = uint32_t(value.size());
      compact();
      return;
    }
  }
  // A section written key by key starts with room for a few keys.
  if (items.empty() && items.capacity() == 0) {
    reserve(16, 256);
    slot = size_t(-1);
  }
  if (2 * (items.size() + 1) > probes.size()) {
    rehash(items.size() + 1);
    slot = size_t(-1);
  }
  const size_t i = slot != size_t(-1) ? slot : slotOf(key, hash);
  Item item;
  item.hash = hash;
  item.keyLength = length32(key.size());
  item.valueLength = length32(value.size());
  if (oneSpan) {
    // The key, the bytes between and the value copied at once; the bytes
    // between are held by no item.
    const size_t between = size_t(value.data() - key.data()) - key.size();
    item.keyAt = append(std::string_view(key.data(), key.size() + between + value.size()));
    item.valueAt = item.keyAt + key.size() + between;
    unused += between;
  } else {
    item.keyAt = append(key);
    item.valueAt = append(value);
  }
  items.push_back(item);
  probes.data()[i] = uint32_t(items.size());
}

// The last item takes the place of the removed one.
void TGIS_IniFile::Section::removeAt(size_t pos) {
  const Item gone = items[pos];
  eraseSlot(slotOf(key(gone), gone.hash));
  const size_t last = items.size() - 1;
  if (pos != last) {
    probes[slotOf(key(items[last]), items[last].hash)] = uint32_t(pos + 1);
    items[pos] = items[last];
  }
  items.pop_back();
  unused += size_t(gone.keyLength) + gone.valueLength;
  compact();
}

bool TGIS_IniFile::Section::remove(std::string_view key) {
  if (probes.empty()) return false;
  const uint32_t s = probes[slotOf(key, NoCaseHash()(key))];
  if (s == 0) return false;
  removeAt(s - 1);
  return true;
}

TGIS_IniFile::TGIS_IniFile(const std::string& fileName) : fileName_(fileName) { LoadValues(); }

TGIS_IniFile::TGIS_IniFile(const std::string& fileName, bool load) : fileName_(fileName) {
  if (load) LoadValues();
}

TGIS_IniFile::~TGIS_IniFile() { Clear(); }

void TGIS_IniFile::Clear() {
  cache_ = nullptr;
  cacheName_.clear();
  dropSections();
}

namespace {

// Room of a kept section past which it is given back instead.
constexpr size_t kKeptSections = 16;
constexpr size_t kKeptSectionItems = 1024;
constexpr size_t kKeptSectionBytes = 64 * 1024;

template <class T>
bool onHeap(const T& s) {
  const void* p = s.data();
  return s.capacity() > 0 && (p < static_cast<const void*>(&s) || p >= static_cast<const void*>(&s + 1));
}

template <class T>
void hideRoom(const T& s, size_t extra) {
  if (onHeap(s)) GisKeptHide(s.data(), s.capacity() * sizeof(*s.data()) + extra);
}

template <class T>
void showRoom(const T& s, size_t extra) {
  if (onHeap(s)) GisKeptShow(s.data(), s.capacity() * sizeof(*s.data()) + extra);
}

}  // namespace

namespace {
// Set once the thread's kept sections are gone: a file dropped later, at
// the thread's end, frees its sections.
thread_local bool keptSectionsGone = false;
// The least room of a section's name: a section kept by the thread takes
// the numbered layer sections' names ("RodadUVO Layer 12") without growing.
constexpr size_t kSectionNameRoom = 32;
}  // namespace

void TGIS_IniFile::Section::hide() const {
  hideRoom(name, 1);
  hideRoom(text, 1);
  hideRoom(items, 0);
  hideRoom(probes, 0);
}

void TGIS_IniFile::Section::show() const {
  showRoom(name, 1);
  showRoom(text, 1);
  showRoom(items, 0);
  showRoom(probes, 0);
}

std::vector<std::unique_ptr<TGIS_IniFile::Section>>* TGIS_IniFile::keptSections() {
  struct Kept {
    std::vector<std::unique_ptr<Section>> sections;
    ~Kept() {
      keptSectionsGone = true;
      for (auto& s : sections) s->show();
    }
  };
  if (keptSectionsGone) return nullptr;
  static thread_local Kept kept;
  return &kept.sections;
}

std::unique_ptr<TGIS_IniFile::Section> TGIS_IniFile::takeSection() {
  auto* kept = keptSections();
  if (!kept || kept->empty()) return std::make_unique<Section>();
  std::unique_ptr<Section> s = std::move(kept->back());
  kept->pop_back();
  s->show();
  return s;
}

void TGIS_IniFile::keepSection(std::unique_ptr<Section> s) {
  auto* kept = keptSections();
  if (!kept || kept->size() >= kKeptSections || s->items.capacity() > kKeptSectionItems ||
      s->text.capacity() > kKeptSectionBytes || s->probes.size() > 2 * kKeptSectionItems)
    return;
  // Emptied as a new section is: no name, no keys, every slot free.
  s->name.clear();
  s->text.clear();
  s->items.clear();
  if (!s->probes.empty()) std::memset(s->probes.data(), 0, s->probes.size() * sizeof(uint32_t));
  s->unused = 0;
  s->hide();
  kept->push_back(std::move(s));
}

void TGIS_IniFile::dropSections() {
  for (auto& sec : order_) keepSection(std::move(sec));
  order_.clear();
  sectionProbes_.clear();
}

void TGIS_IniFile::LoadValues() {
  if (fileName_.empty()) {
    Clear();
    return;
  }
  // Only a regular file of a bounded size is read (a FIFO, a device or a
  // folder at the name fails at once), and its text is parsed in place.
  std::string text;
  if (!GisReadExistingFile(fileName_, cc::limits::MaxIniFileBytes, text)) {
    Clear();
    return;
  }
  Clear();
  Section* cur = nullptr;
  forEachLine(text, [&](std::string_view line, size_t i) { addLine(line, i, cur); });
}

TGIS_IniFile::Section* TGIS_IniFile::findSection(std::string_view name) const {
  // A layer without a configuration file asks an empty one for every
  // option it has: no name to hash then.
  if (order_.empty()) return nullptr;
  const size_t hash = NoCaseHash()(name);
  if (sectionProbes_.empty()) {
    for (const auto& sec : order_)
      if (sec->nameHash == hash && sameNoCase(sec->name, name)) return sec.get();
    return nullptr;
  }
  const size_t mask = sectionProbes_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t s = sectionProbes_[i];
    if (s == 0) return nullptr;
    Section* sec = order_[s - 1].get();
    if (sec->nameHash == hash && sameNoCase(sec->name, name)) return sec;
  }
}

void TGIS_IniFile::indexSections() {
  sectionProbes_.clear();
  if (order_.size() <= kScanSections) return;
  size_t slots = 32;
  while (slots < 2 * order_.size()) slots *= 2;
  sectionProbes_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t k = 0; k < order_.size(); ++k) {
    size_t i = order_[k]->nameHash & mask;
    while (sectionProbes_[i] != 0) i = (i + 1) & mask;
    sectionProbes_[i] = length32(k + 1);
  }
}

TGIS_IniFile::Section* TGIS_IniFile::addSection(std::string_view name) {
  std::unique_ptr<Section> sec = takeSection();
  // A kept section takes any usual name into the room it has.
  if (sec->name.capacity() < kSectionNameRoom) sec->name.reserve(std::max(name.size(), kSectionNameRoom));
  sec->name = name;
  sec->nameHash = NoCaseHash()(name);
  if (newCount_ > 0) sec->reserve(newCount_, newBytes_);
  Section* p = sec.get();
  order_.push_back(std::move(sec));
  if (order_.size() > kScanSections) {
    if (2 * order_.size() > sectionProbes_.size()) {
      indexSections();
    } else {
      const size_t mask = sectionProbes_.size() - 1;
      size_t i = p->nameHash & mask;
      while (sectionProbes_[i] != 0) i = (i + 1) & mask;
      sectionProbes_[i] = length32(order_.size());
    }
  }
  return p;
}

void TGIS_IniFile::SetStrings(const TGIS_Strings& lines, std::string_view firstLine) {
  Clear();
  // The lines after each header tell at most how many keys and bytes its
  // section takes: room for them is made at once, instead of growing.
  thread_local GisKeptList<std::pair<size_t, size_t>, 4096> kept;
  GisKeptScratch<GisKeptList<std::pair<size_t, size_t>, 4096>> scratch(kept);
  std::vector<std::pair<size_t, size_t>>& room = (*scratch).Items;  // per header, in order
  // The counts of the section being measured are kept apart and stored
  // at the next header and at the end.
  bool inSection = false;
  size_t keys = 0, bytes = 0;
  auto measure = [&](std::string_view raw) {
    // Most lines start with a key's first byte: counted whole (room is all
    // this tells), without a trim.
    if (!raw.empty() && uint8_t(raw[0]) > ' ' && raw[0] != '[') {
      ++keys;
      bytes += raw.size();
      return;
    }
    const std::string_view line = trimmed(raw);
    const size_t n = line.size();
    if (n >= 2 && line.data()[0] == '[' && line.data()[n - 1] == ']') {
      if (inSection) room.emplace_back(keys, bytes);
      inSection = true;
      keys = bytes = 0;
    } else if (n != 0) {
      ++keys;
      bytes += n;
    }
  };
  if (!firstLine.empty()) measure(firstLine);
  for (const std::string& l : lines) measure(l);
  if (inSection) room.emplace_back(keys, bytes);
  Section* cur = nullptr;
  size_t made = 0;
  auto add = [&](std::string_view raw, size_t index) {
    Section* before = cur;
    addLine(raw, index, cur);
    if (cur != before && made < room.size()) {
      cur->reserve(room[made].first, room[made].second);
      ++made;
    }
  };
  const size_t first = firstLine.empty() ? 0 : 1;
  if (first) add(firstLine, 0);
  size_t index = first;
  for (const std::string& l : lines) add(l, index++);
}

void TGIS_IniFile::addLine(std::string_view raw, size_t index, Section*& cur) {
  const std::string_view line = trimmed(raw);
  if (line.empty()) return;
  const char* const b = line.data();
  const char* const e = b + line.size();
  if (*b == ';') return;
  if (line.size() >= 2 && *b == '[' && e[-1] == ']') {
    const std::string_view name = trimmed(inner(line));
    if (findSection(name)) {
      // A section given twice cannot be read one way or the other: stop
      // with a message naming the file and the line instead of failing
      // silently. What was read before the header stays.
      GisRaiseFileStructure(fileName_, int32_t(std::min<size_t>(index + 1, INT32_MAX)));
    }
    cur = addSection(name);
    return;
  }
  if (!cur) return;
  const char* const eq = static_cast<const char*>(std::memchr(b, '=', line.size()));
  if (!eq) return;
  const char* ke = eq;
  while (ke != b && uint8_t(ke[-1]) <= ' ') --ke;
  const char* vb = eq + 1;
  while (vb != e && uint8_t(*vb) <= ' ') ++vb;
  // Key and value lie in the line in that order: stored as one span.
  cur->put(std::string_view(b, size_t(ke - b)), unquoted(std::string_view(vb, size_t(e - vb))), true);
}

namespace {

// Case-insensitive order of the whole lines "key=value" (ASCII letters
// folded, bytes compared unsigned), without making the lines: stable and the
// same on every machine.
uint8_t folded(char c) { return uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c); }

// A key and its value as the written form sorts them.
struct Entry {
  std::string_view key, value;
};

bool lessLineNoCase(const Entry& a, const Entry& b) {
  const size_t na = a.key.size() + 1 + a.value.size();
  const size_t nb = b.key.size() + 1 + b.value.size();
  auto at = [](const Entry& p, size_t i) {
    const size_t k = p.key.size();
    return folded(i < k ? p.key[i] : i == k ? '=' : p.value[i - k - 1]);
  };
  const size_t n = std::min(na, nb);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = at(a, i), y = at(b, i);
    if (x != y) return x < y;
  }
  return na < nb;
}

// The same order, mostly decided by the keys alone (the keys of a section
// differ without regard to case): at the first byte where they differ, or,
// when one is the start of the other, at the '=' that ends the shorter.
bool lessItemNoCase(const Entry& a, const Entry& b) {
  const std::string_view x = a.key;
  const std::string_view y = b.key;
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t cx = folded(x[i]), cy = folded(y[i]);
    if (cx != cy) return cx < cy;
  }
  const uint8_t next = x.size() > n ? folded(x[n]) : y.size() > n ? folded(y[n]) : uint8_t('=');
  // Equal keys, or an '=' inside the longer one: the whole lines decide.
  if (next == '=') return lessLineNoCase(a, b);
  return x.size() < y.size() ? uint8_t('=') < next : next < uint8_t('=');
}

// The first bytes of the line "key=value", folded, as two numbers that
// compare as the bytes do (big-endian, zeros past the line's end): lines
// whose numbers differ are in the numbers' order; equal numbers leave the
// decision to the whole lines. Most keys of a section differ within their
// first 16 bytes, so most comparisons of a sort are two of numbers.
struct SortKey {
  uint64_t head, next;
  uint32_t item;
};

SortKey sortKeyOf(const Entry& e, uint32_t item) {
  uint8_t b[16] = {};
  const size_t k = e.key.size();
  const size_t n = std::min<size_t>(16, k + 1 + e.value.size());
  for (size_t i = 0; i < n; ++i) b[i] = folded(i < k ? e.key[i] : i == k ? '=' : e.value[i - k - 1]);
  uint64_t h = 0, x = 0;
  for (size_t i = 0; i < 8; ++i) h = (h << 8) | b[i];
  for (size_t i = 8; i < 16; ++i) x = (x << 8) | b[i];
  return SortKey{h, x, item};
}

// Turns the numbers off, for tests that compare the sort with the plain one.
bool& sortByKeyHeads() {
  static bool on = true;
  return on;
}

// The written order of a section's n lines, entry(i) giving line i's key
// and value: by the lines' heads, then the whole lines; equal lines keep
// the order of their items.
template <class F>
void writtenOrder(size_t n, F entry, std::vector<SortKey>& order) {
  const bool heads = sortByKeyHeads();
  order.resize(n);
  for (size_t i = 0; i < n; ++i)
    order[i] = heads ? sortKeyOf(entry(uint32_t(i)), uint32_t(i)) : SortKey{0, 0, uint32_t(i)};
  std::stable_sort(order.begin(), order.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return lessItemNoCase(entry(a.item), entry(b.item));
  });
}

// The sections in file order and each one's keys in written order: the one
// walk behind the lines of GetStrings and the text of GetText.
template <class Sections, class Head, class Item, class End>
void walkWritten(const Sections& sections, Head head, Item item, End end) {
  std::vector<SortKey> order;
  size_t most = 0;
  for (const auto& owned : sections) most = std::max(most, owned->items.size());
  order.reserve(most);
  for (const auto& owned : sections) {
    const auto* sec = owned.get();
    head(sec->name);
    auto entry = [sec](uint32_t i) {
      const auto& it = sec->items[i];
      return Entry{sec->key(it), sec->value(it)};
    };
    writtenOrder(sec->items.size(), entry, order);
    for (const SortKey& o : order) item(entry(o.item));
    end();
  }
}

}  // namespace

void GisIniSortByKeyHeads(bool on) { sortByKeyHeads() = on; }

void TGIS_IniFile::GetStrings(TGIS_Strings& lines) const {
  size_t total = lines.size();
  for (const auto& sec : order_) total += sec->items.size() + 2;
  lines.reserve(total);
  walkWritten(
      order_, [&](const std::string& name) { lines.push_back("[" + name + "]"); },
      [&](const Entry& item) {
        const bool quote = needsQuotes(item.value);
        std::string& l = lines.emplace_back();
        l.reserve(item.key.size() + 3 + item.value.size());
        l += item.key;
        l += '=';
        if (quote) l += '"';
        l += item.value;
        if (quote) l += '"';
      },
      [&] { lines.emplace_back(); });
}

std::string TGIS_IniFile::GetText() const {
  // The lines of GetStrings, written into the text at once.
  size_t bytes = 0;
  for (const auto& sec : order_) bytes += sec->name.size() + 6 + sec->text.size() + 5 * sec->items.size();
  std::string text;
  text.reserve(bytes);
  walkWritten(
      order_,
      [&](const std::string& name) {
        text += '[';
        text += name;
        text += "]\r\n";
      },
      [&](const Entry& item) {
        const bool quote = needsQuotes(item.value);
        text += item.key;
        text += '=';
        if (quote) text += '"';
        text += item.value;
        if (quote) text += '"';
        text += "\r\n";
      },
      [&] { text += "\r\n"; });
  return text;
}

void TGIS_IniFile::UpdateFile(const std::string& backup) {
  std::string target = fileName_;
  // Write through a symbolic link to the file it names.
  if (char* real = realpath(fileName_.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  const std::string text = GetText();
  // The backup is a courtesy: a save does not fail for it.
  GisReplaceFile(target, text.data(), text.size(), backup, true);
}

std::string TGIS_IniFile::ReadString(const std::string& section, std::string_view key,
                                     const std::string& def) {
  std::string_view v;
  return FindValue(section, key, v) ? std::string(v) : def;
}

bool TGIS_IniFile::FindValue(const std::string& section, std::string_view key,
                             std::string_view& value) {
  Section* sec;
  if (cache_ && section == cacheName_) {
    sec = cache_;
  } else {
    sec = findSection(section);
    if (!sec) return false;
    cache_ = sec;
    cacheName_ = section;
  }
  const Section::Item* item = sec->find(key);
  if (!item) return false;
  value = sec->value(*item);
  return true;
}

void TGIS_IniFile::WriteString(const std::string& section, std::string_view key,
                               std::string_view value) {
  // A run of writes to one section finds it once, as reads do.
  Section* sec = cache_ && section == cacheName_ ? cache_ : findSection(section);
  if (!sec) sec = addSection(section);
  if (sec != cache_) {
    cache_ = sec;
    cacheName_ = section;
  }
  sec->put(key, value);
}

int32_t TGIS_IniFile::ReadInteger(const std::string& section, const std::string& key,
                                  int32_t def) {
  std::string s = ReadString(section, key, "");
  int32_t v = 0;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  return (b != e && r.ec == std::errc() && r.ptr == e) ? v : def;
}

void TGIS_IniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

bool TGIS_IniFile::ReadBool(const std::string& section, const std::string& key, bool def) {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TGIS_IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

double TGIS_IniFile::ReadFloat(const std::string& section, const std::string& key, double def) {
  const std::string t = ReadString(section, key, "");
  double v = 0;
  if (GisTryStrToFloat(t, '.', v) || GisTryStrToFloat(t, ',', v)) return v;
  return def;
}

void TGIS_IniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, DotFloatToStr(value));
}

double TGIS_IniFile::ReadDateTime(const std::string& section, const std::string& key, double def) {
  double v = 0;
  const std::string t = ReadString(section, key, "");
  if (GisIsoStrToDateTime(t, v) || GisIsoStrToTime(t, v)) return v;
  return def;
}

double TGIS_IniFile::ReadDate(const std::string& section, const std::string& key, double def) {
  double v = 0;
  if (GisIsoStrToDateTime(ReadString(section, key, ""), v)) return std::floor(v);
  return def;
}

double TGIS_IniFile::ReadTime(const std::string& section, const std::string& key, double def) {
  double v = 0;
  const std::string t = ReadString(section, key, "");
  if (GisIsoStrToTime(t, v)) return v;
  if (GisIsoStrToDateTime(t, v)) return v - std::floor(v);
  return def;
}

void TGIS_IniFile::WriteDate(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, GisDateTimeToIsoStr(std::floor(value)));
}

void TGIS_IniFile::WriteDateTime(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, GisDateTimeToIsoStr(value));
}

void TGIS_IniFile::WriteTime(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, GisTimeToIsoStr(value));
}

int64_t TGIS_IniFile::ReadBinaryStream(const std::string& section, const std::string& key, TStream& value) {
  const std::string t = ReadString(section, key, "");
  if (t.size() % 2 != 0) return 0;
  std::vector<uint8_t> bytes(t.size() / 2);
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = hex(t[2 * i]), lo = hex(t[2 * i + 1]);
    if (hi < 0 || lo < 0) return 0;
    bytes[i] = uint8_t(hi * 16 + lo);
  }
  if (bytes.empty()) return 0;
  value.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  value.Seek(-int64_t(bytes.size()), soCurrent);
  return int64_t(bytes.size());
}

void TGIS_IniFile::WriteBinaryStream(const std::string& section, const std::string& key, TStream& value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string t;
  uint8_t buf[4096];
  int64_t n;
  while ((n = value.Read(buf, sizeof buf)) > 0)
    for (int64_t i = 0; i < n; ++i) {
      t += digits[buf[i] >> 4];
      t += digits[buf[i] & 15];
    }
  WriteString(section, key, t);
}

void TGIS_IniFile::ReadSection(const std::string& section, TGIS_Strings& keys) const {
  keys.clear();
  if (const Section* sec = findSection(section))
    for (const Section::Item& item : sec->items) keys.emplace_back(sec->key(item));
}

TGIS_IniFile::KeyTable::KeyTable(const std::vector<std::string_view>& keys) {
  size_t longest = 0;
  for (std::string_view k : keys) longest = std::max(longest, k.size());
  stride_ = longest + 1;
  text_.assign(keys.size() * stride_, '\0');
  size_t slots = 16;
  while (slots < 2 * keys.size()) slots *= 2;
  probes_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t row = 0; row < keys.size(); ++row) {
    text_.replace(row * stride_, keys[row].size(), keys[row]);
    lengths_.push_back(length32(keys[row].size()));
    const size_t hash = NoCaseHash()(keys[row]);
    hashes_.push_back(hash);
    const size_t first = find(keys[row], hash);
    alias_.push_back(length32(first == std::string_view::npos ? row : first));
    if (first != std::string_view::npos) {
      aliased_ = true;
      continue;
    }
    size_t i = hash & mask;
    while (probes_[i] != 0) i = (i + 1) & mask;
    probes_[i] = length32(row + 1);
  }
}

size_t TGIS_IniFile::KeyTable::find(std::string_view key, size_t hash) const {
  const size_t mask = probes_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t s = probes_[i];
    if (s == 0) return std::string_view::npos;
    if (hashes_[s - 1] == hash && sameNoCase(Key(s - 1), key)) return s - 1;
  }
}

bool TGIS_IniFile::FindValues(std::string_view section, const KeyTable& table,
                              std::vector<std::string_view>& values) const {
  // Every row starts without data: copied at once from a list of empty
  // views the thread keeps, not filled view by view.
  thread_local std::vector<std::string_view> blank;
  if (blank.size() < table.size()) blank.resize(table.size());
  values.assign(blank.begin(), blank.begin() + ptrdiff_t(table.size()));
  const Section* sec = findSection(section);
  if (!sec) return false;
  // The rows the keys of the last walks over this table had, one list for
  // each count of keys and first and last key: a section written the same
  // way again finds each of its keys there, spelt as the table spells it,
  // without a lookup. Sections of one count with other keys (texts of
  // several kinds of layer, read in turn) keep lists of their own.
  struct Walk {
    const KeyTable* table = nullptr;
    size_t count = 0;
    size_t first = 0, last = 0;  // the hashes of the first and last keys
    std::vector<uint32_t> rows;
  };
  thread_local Walk walks[8];
  thread_local size_t nextWalk = 0;
  constexpr uint32_t kNoRow = UINT32_MAX;
  const size_t count = sec->items.size();
  const size_t first = count ? sec->items.front().hash : 0;
  const size_t last = count ? sec->items.back().hash : 0;
  Walk* walk = nullptr;
  for (Walk& w : walks)
    if (w.table == &table && w.count == count && w.first == first && w.last == last) walk = &w;
  if (!walk) {
    walk = &walks[nextWalk];
    nextWalk = (nextWalk + 1) % std::size(walks);
    walk->table = &table;
    walk->count = count;
    walk->first = first;
    walk->last = last;
    walk->rows.assign(count, kNoRow);
  }
  uint32_t* lastRow = walk->rows.data();
  std::string_view* const found = values.data();
  for (const Section::Item& item : sec->items) {
    const std::string_view key = sec->key(item);
    size_t row = *lastRow;
    if (row >= table.size() || table.Key(row) != key) {
      row = table.find(key, item.hash);
      *lastRow = row == std::string_view::npos ? kNoRow : uint32_t(row);
    }
    ++lastRow;
    if (row == std::string_view::npos) continue;
    std::string_view v = sec->value(item);
    // An empty value still points into the text: it is there.
    if (!v.data()) v = std::string_view(sec->text.data(), 0);
    found[row] = v;
  }
  if (table.aliased_)
    for (size_t row = 0; row < table.size(); ++row)
      if (table.alias_[row] != row) values[row] = values[table.alias_[row]];
  return true;
}

bool TGIS_IniFile::SectionHasKeyPrefix(std::string_view section, std::string_view prefix) const {
  const Section* sec = findSection(section);
  if (!sec || prefix.empty()) return sec && !sec->items.empty();
  // The first byte, folded as sameNoCase folds it, turns most keys away.
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  const char first = fold(prefix[0]);
  for (const Section::Item& item : sec->items)
    if (item.keyLength >= prefix.size() && fold(sec->text[item.keyAt]) == first &&
        sameNoCase(sec->key(item).substr(0, prefix.size()), prefix))
      return true;
  return false;
}

bool TGIS_IniFile::SectionHasKeys(std::string_view section) const {
  const Section* sec = findSection(section);
  return sec && !sec->items.empty();
}

void TGIS_IniFile::ReadSections(TGIS_Strings& sections) const {
  for (const auto& sec : order_) sections.push_back(sec->name);
}

void TGIS_IniFile::ReadSectionValues(const std::string& section, TGIS_Strings& lines) const {
  lines.clear();
  if (const Section* sec = findSection(section))
    for (const Section::Item& item : sec->items) {
      std::string& l = lines.emplace_back();
      l.reserve(item.keyLength + 1 + item.valueLength);
      l += sec->key(item);
      l += '=';
      l += sec->value(item);
    }
}

bool TGIS_IniFile::SectionExists(const std::string& section) const {
  return findSection(section) != nullptr;
}

bool TGIS_IniFile::ValueExists(const std::string& section, const std::string& key) const {
  const Section* sec = findSection(section);
  return sec && sec->find(key);
}

void TGIS_IniFile::EraseSection(const std::string& section) {
  Section* p = findSection(section);
  if (!p) return;
  auto it = std::find_if(order_.begin(), order_.end(), [p](const auto& sec) { return sec.get() == p; });
  std::unique_ptr<Section> gone = std::move(*it);
  order_.erase(it);
  indexSections();
  cache_ = nullptr;
  cacheName_.clear();
  keepSection(std::move(gone));
}

void TGIS_IniFile::DeleteKey(const std::string& section, const std::string& key) {
  if (Section* sec = findSection(section)) sec->remove(key);
}

void TGIS_IniFile::DeleteNumberedKeys(const std::string& section, std::string_view prefix) {
  Section* sec = findSection(section);
  if (!sec) return;
  // A removal moves the last item into the removed one's place, which is
  // then looked at again.
  for (size_t k = 0; k < sec->items.size();) {
    const std::string_view key = sec->key(sec->items[k]);
    // The digit after the prefix turns most keys away before the compare.
    if (key.size() > prefix.size() && uint8_t(key[prefix.size()] - '1') < 9 &&
        sameNoCase(key.substr(0, prefix.size()), prefix))
      sec->removeAt(k);
    else
      ++k;
  }
}

// ------------------------------------------------------------ written lines

namespace {

template <class S>
void hideLines(const S& s) {
  hideRoom(s.name, 1);
  hideRoom(s.keys, 1);
  hideRoom(s.values, 1);
  hideRoom(s.keyEnds, 0);
  hideRoom(s.valueEnds, 0);
}

template <class S>
void showLines(const S& s) {
  showRoom(s.name, 1);
  showRoom(s.keys, 1);
  showRoom(s.values, 1);
  showRoom(s.keyEnds, 0);
  showRoom(s.valueEnds, 0);
}

}  // namespace

TGIS_IniLines::~TGIS_IniLines() {
  for (size_t i = used_; i < sections_.size(); ++i) showLines(sections_[i]);
}

void TGIS_IniLines::Clear() {
  for (size_t i = 0; i < used_; ++i) {
    Section& s = sections_[i];
    s.name.clear();
    s.keys.clear();
    s.values.clear();
    s.keyEnds.clear();
    s.valueEnds.clear();
    s.numbered = false;
    hideLines(s);
  }
  used_ = 0;
  last_ = 0;
}

TGIS_IniLines::Section* TGIS_IniLines::sectionOf(std::string_view name) {
  // Mostly the name of the last write, as it was given then.
  if (last_ < used_ && (sections_[last_].name == name || sameNoCase(sections_[last_].name, name)))
    return &sections_[last_];
  for (size_t i = 0; i < used_; ++i)
    if (sameNoCase(sections_[i].name, name)) {
      last_ = i;
      return &sections_[i];
    }
  return nullptr;
}

TGIS_IniLines::Section* TGIS_IniLines::sectionFor(std::string_view name) {
  if (Section* s = sectionOf(name)) return s;
  Section* s;
  if (used_ < sections_.size()) {
    // The room of a section made before Clear.
    s = &sections_[used_];
    showLines(*s);
  } else {
    s = &sections_.emplace_back();
  }
  last_ = used_++;
  s->name = name;
  s->keys.reserve(newKeyBytes_);
  s->values.reserve(newValueBytes_);
  s->keyEnds.reserve(newCount_);
  s->valueEnds.reserve(newCount_);
  return s;
}

void TGIS_IniLines::Append(std::string_view section, const TGIS_IniBlock& block) {
  if (block.keyEnds.empty()) return;
  Section* s = sectionFor(section);
  s->numbered = s->numbered || block.numbered;
  const uint32_t k = length32(s->keys.size()), v = length32(s->values.size());
  s->keys.append(block.keys);
  s->values.append(block.values);
  length32(s->keys.size());
  length32(s->values.size());
  // The block's ends moved past the bytes before it; into an empty
  // section (the first block of a save) as they are.
  auto add = [](std::vector<uint32_t>& to, const std::vector<uint32_t>& from, uint32_t by) {
    const size_t at = to.size();
    to.insert(to.end(), from.begin(), from.end());
    if (by == 0) return;
    for (uint32_t *p = to.data() + at, *end = to.data() + to.size(); p != end; ++p) *p += by;
  };
  add(s->keyEnds, block.keyEnds, k);
  add(s->valueEnds, block.valueEnds, v);
}

void TGIS_IniLines::Capture(TGIS_IniBlock& block) const {
  block = TGIS_IniBlock();
  if (used_ == 0) return;
  const Section& s = sections_[0];
  block.keys = s.keys;
  block.values = s.values;
  block.keyEnds = s.keyEnds;
  block.valueEnds = s.valueEnds;
  block.numbered = block.keys.find_first_of("123456789") != std::string::npos;
}

namespace {

// Holds a digit from 1 to 9: eight bytes tested at once (every key of a
// save is tested as it is written).
bool holdsNumber(std::string_view key) {
  auto any = [](uint64_t x) { return cc::folded::bytesWithin(x, '1', '9') != 0; };
  const char* p = key.data();
  size_t n = key.size();
  for (; n >= 8; p += 8, n -= 8)
    if (any(load8(p))) return true;
  return n != 0 && any(wordAt(p, n));
}

}  // namespace

void TGIS_IniLines::Write(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = sectionFor(section);
  if (!s->numbered) s->numbered = holdsNumber(key);
  s->keys.append(key);
  s->values.append(value);
  s->keyEnds.push_back(length32(s->keys.size()));
  s->valueEnds.push_back(length32(s->values.size()));
}

void TGIS_IniLines::DeleteNumberedKeys(std::string_view section, std::string_view prefix) {
  Section* s = sectionOf(section);
  // A numbered key holds a digit.
  if (!s || !s->numbered) return;
  // The digit after the prefix turns most keys away before the compare.
  auto numbered = [prefix](std::string_view key) {
    return key.size() > prefix.size() && uint8_t(key[prefix.size()] - '1') < 9 &&
           sameNoCase(key.substr(0, prefix.size()), prefix);
  };
  const size_t n = s->keyEnds.size();
  bool any = false;
  // Each key's view made from its end and the end before it.
  const char* const keyText = s->keys.data();
  const uint32_t* const ends = s->keyEnds.data();
  for (size_t i = 0, k = 0; i < n && !any; k = ends[i], ++i)
    any = numbered(std::string_view(keyText + k, ends[i] - k));
  if (!any) return;
  // The keys left keep their order.
  Section kept;
  kept.name = s->name;
  kept.numbered = true;
  for (size_t i = 0, k = 0, v = 0; i < n; k = s->keyEnds[i], v = s->valueEnds[i], ++i) {
    const std::string_view key = std::string_view(s->keys).substr(k, s->keyEnds[i] - k);
    if (numbered(key)) continue;
    kept.keys.append(key);
    kept.values.append(std::string_view(s->values).substr(v, s->valueEnds[i] - v));
    kept.keyEnds.push_back(uint32_t(kept.keys.size()));
    kept.valueEnds.push_back(uint32_t(kept.values.size()));
  }
  *s = std::move(kept);
}

namespace {

// The largest written section a save keeps to copy when written again.
constexpr size_t kKeptWriteBytes = 64 * 1024;

// A section's key list with its written order, kept by the thread: the
// order holds for any values when no key holds '=' and no two keys are
// the same without regard to case (checked when the order is made), since
// the lines then differ within their keys or at the '=' after the shorter.
struct KeyOrder {
  std::string keys;
  std::vector<uint32_t> ends;  // key ends only
  std::vector<uint32_t> order;
  // The last written form of a lone section with these keys, and what it
  // was written from: a save that writes the same again (most saves of
  // parameters write their defaults) copies it.
  bool written = false;
  bool header = false;
  std::string name, values;
  std::vector<uint32_t> valueEnds;
  std::string text;  // the lines, each followed by CR LF
  std::vector<uint32_t> lineEnds;  // where each line ends in the text, before its CR LF
  // The same lone section as the one written last.
  bool sameWrite(const std::string& n, const std::string& v, const std::vector<uint32_t>& ends,
                 bool firstHeader) const {
    return written && header == firstHeader && v == values && n == name && ends == valueEnds;
  }
  // Keeps the written text (from) of the section, unless a value broke a
  // line (then nothing is kept).
  void keep(const std::string& n, const std::string& v, const std::vector<uint32_t>& ends, bool firstHeader,
            std::string_view from) {
    const size_t count = ends.size();
    written = false;
    lineEnds.clear();
    // Sections of parameters are a few kilobytes; a larger one (a long
    // legend, a text of the caller's) is not kept, nor held by the thread.
    if (from.size() > kKeptWriteBytes) {
      std::string().swap(text);
      std::string().swap(values);
      return;
    }
    // Each CR found by one search of the bytes; a line ends where an LF
    // follows it.
    const char* const b = from.data();
    const char* const e = b + from.size();
    for (const char* p = b; p != e;) {
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(e - p)));
      if (!cr) break;
      if (cr + 1 != e && cr[1] == '\n') {
        lineEnds.push_back(uint32_t(cr - b));
        p = cr + 2;
      } else {
        p = cr + 1;
      }
    }
    if (lineEnds.size() != count + 1 + firstHeader) return;
    text.assign(from);
    name = n;
    values = v;
    header = firstHeader;
    valueEnds = ends;
    written = true;
  }
};

constexpr size_t kKeyOrders = 8;
constexpr size_t kKeyOrderBytes = 64 * 1024;

struct KeyOrders {
  std::vector<KeyOrder> kept;
  size_t next = 0;
};

// One for both sinks: a text kept by a save as one text serves a save as
// lines.
KeyOrders& keyOrders() {
  thread_local KeyOrders memo;
  return memo;
}

}  // namespace

namespace {

// Where the written form goes: a line made of up to three parts, and
// going back to a mark when the writes need the ini file's rules.
// Lines a replacing save drops (the list was longer): the thread keeps
// their room for the lines later saves make, up to a bound.
TGIS_Strings& droppedLines() {
  thread_local TGIS_Strings dropped;
  return dropped;
}
constexpr size_t kDroppedLines = 4096;
// The least room of a written line's string (most lines of a parameter
// save are shorter).
constexpr size_t kLineRoom = 48;

// Writes a line's parts a, b, c (in double quotes when quote is set) and
// d at p, which has room for them; the place after them.
[[gnu::always_inline]] inline char* putLine(char* p, std::string_view a, char b, std::string_view c, char d,
                                            bool quote) {
  // An empty part may have no bytes to point at: nothing is copied.
  if (!a.empty()) std::memcpy(p, a.data(), a.size());
  p += a.size();
  if (b) *p++ = b;
  if (quote) *p++ = '"';
  if (!c.empty()) std::memcpy(p, c.data(), c.size());
  p += c.size();
  if (quote) *p++ = '"';
  if (d) *p++ = d;
  return p;
}

struct LinesSink {
  TGIS_Strings& lines;
  size_t end;  // lines from here on are replaced, their strings reused
  size_t mark() const { return end; }
  void back(size_t m) { end = m; }
  void room(size_t count, size_t) { lines.reserve(end + count); }
  // The string of the next line: one kept from before, a dropped line's or
  // a new one.
  [[gnu::always_inline]] std::string& next() {
    if (end == lines.size()) {
      TGIS_Strings& dropped = droppedLines();
      if (dropped.empty()) {
        lines.emplace_back();
      } else {
        lines.push_back(std::move(dropped.back()));
        dropped.pop_back();
      }
    }
    return lines.data()[end++];
  }
  // The parts a, b, c (in double quotes when quote is set) and d.
  [[gnu::always_inline]] void line(std::string_view a, char b = 0, std::string_view c = {}, char d = 0,
                                   bool quote = false) {
    // The line made at once in its room, its parts copied in place.
    std::string& l = next();
    const size_t n = a.size() + (b != 0) + c.size() + 2 * quote + (d != 0);
    // Every line's string has room of its own beyond the short-string
    // buffer, made with it: a dropped line is kept, and a later save finds
    // room for its short lines as for its long ones, so saves of one shape
    // make nothing new once the first has made its lines.
    if (l.capacity() < kLineRoom) l.reserve(std::max(n, kLineRoom));
    // Every byte is written below: the old ones need no clearing first.
    l.resize(n);
    putLine(l.data(), a, b, c, d, quote);
  }
  // The lines of a text, each followed by CR LF, ending at the ends: each
  // copied whole into its string.
  void copy(const std::string& text, const std::vector<uint32_t>& ends) {
    size_t b = 0;
    for (const uint32_t e : ends) {
      std::string& l = next();
      const size_t n = e - b;
      if (l.capacity() < kLineRoom) l.reserve(std::max(n, kLineRoom));
      l.resize(n);
      std::memcpy(l.data(), text.data() + b, n);
      b = e + 2;
    }
  }
  // Lines are not joined to be kept: a save as one text keeps its text
  // (one copy), which a later save as lines takes.
  static constexpr bool keeps = false;
  std::string_view since(size_t, std::string&) const { return {}; }
  // Ends the lines after the last one written.
  void finish() {
    TGIS_Strings& dropped = droppedLines();
    while (lines.size() > end) {
      if (dropped.size() < kDroppedLines && lines.back().capacity() > std::string().capacity()) dropped.push_back(std::move(lines.back()));
      lines.pop_back();
    }
  }
};

// The text is made as long as the room asked for at once, the lines are
// copied into it and it is cut to what they took at the end: no line
// grows it.
struct TextSink {
  std::string& text;
  size_t end;  // where the next line goes
  size_t mark() const { return end; }
  void back(size_t m) { end = m; }
  // Every line takes at most 5 bytes beside its parts.
  void room(size_t count, size_t bytes) { text.resize(end + bytes + 5 * count); }
  [[gnu::always_inline]] void line(std::string_view a, char b = 0, std::string_view c = {}, char d = 0,
                                   bool quote = false) {
    // The line's bytes written through one pointer into the room made.
    char* const start = text.data() + end;
    char* const p = putLine(start, a, b, c, d, quote);
    p[0] = '\r';
    p[1] = '\n';
    end += size_t(p + 2 - start);
  }
  void copy(const std::string& from, const std::vector<uint32_t>&) {
    std::memcpy(text.data() + end, from.data(), from.size());
    end += from.size();
  }
  static constexpr bool keeps = true;
  std::string_view since(size_t m, std::string&) const { return std::string_view(text).substr(m, end - m); }
  void finish() { text.resize(end); }
};

}  // namespace

bool TGIS_IniLines::GetStrings(TGIS_Strings& lines, bool firstHeader, size_t from) const {
  LinesSink sink{lines, std::min(from, lines.size())};
  const bool ok = writeOut(sink, firstHeader);
  sink.finish();
  return ok;
}

bool TGIS_IniLines::GetText(std::string& text, bool firstHeader) const {
  TextSink sink{text, text.size()};
  const bool ok = writeOut(sink, firstHeader);
  sink.finish();
  return ok;
}

template <class Sink>
bool TGIS_IniLines::writeOut(Sink& out, bool firstHeader) const {
  KeyOrders& memo = keyOrders();
  const size_t start = out.mark();
  size_t count = 0, bytes = 0;
  for (size_t si = 0; si < used_; ++si) {
    const Section& s = sections_[si];
    count += s.keyEnds.size() + 2;
    bytes += s.name.size() + s.keys.size() + s.values.size();
  }
  out.room(count, bytes);
  std::vector<SortKey> sorted;
  for (size_t si = 0; si < used_; ++si) {
    const Section& s = sections_[si];
    const size_t n = s.keyEnds.size();
    const uint32_t* const keyEnds = s.keyEnds.data();
    const uint32_t* const valueEnds = s.valueEnds.data();
    auto sameKeys = [&s](const KeyOrder& k) { return k.ends == s.keyEnds && k.keys == s.keys; };
    const std::vector<uint32_t>* order = nullptr;
    KeyOrder* found = nullptr;
    for (KeyOrder& k : memo.kept)
      if (sameKeys(k)) {
        order = &k.order;
        found = &k;
        break;
      }
    // A lone section written as the last time: its text again.
    const bool lone = used_ == 1;
    if (lone && found && found->sameWrite(s.name, s.values, s.valueEnds, firstHeader)) {
      out.copy(found->text, found->lineEnds);
      return true;
    }
    // The ends are the places in the texts, in order: views made directly.
    auto keyAt = [&s, keyEnds](size_t i) {
      const size_t b = i == 0 ? 0 : keyEnds[i - 1];
      return std::string_view(s.keys.data() + b, keyEnds[i] - b);
    };
    auto valueAt = [&s, valueEnds](size_t i) {
      const size_t b = i == 0 ? 0 : valueEnds[i - 1];
      return std::string_view(s.values.data() + b, valueEnds[i] - b);
    };
    std::vector<uint32_t> made;
    if (!order) {
      writtenOrder(n, [&](uint32_t i) { return Entry{keyAt(i), valueAt(i)}; }, sorted);
      bool plain = s.keys.find('=') == std::string::npos;
      for (size_t i = 1; plain && i < n; ++i)
        plain = !sameNoCase(keyAt(sorted[i - 1].item), keyAt(sorted[i].item));
      if (!plain) {
        out.back(start);
        return false;
      }
      made.resize(n);
      for (size_t i = 0; i < n; ++i) made[i] = sorted[i].item;
      if (s.keys.size() <= kKeyOrderBytes) {
        // At most kKeyOrders lists are kept; the oldest makes room.
        KeyOrder* k;
        if (memo.kept.size() < kKeyOrders) {
          k = &memo.kept.emplace_back();
        } else {
          k = &memo.kept[memo.next];
          memo.next = (memo.next + 1) % kKeyOrders;
        }
        k->keys = s.keys;
        k->ends = s.keyEnds;
        k->order = made;
        k->written = false;
        found = k;
      }
      order = &made;
    }
    const size_t from = out.mark();
    if (si > 0 || firstHeader) out.line("[", 0, s.name, ']');
    // Each line's key and value found from their ends and the ends before.
    const char* const keyText = s.keys.data();
    const char* const valueText = s.values.data();
    for (const uint32_t i : *order) {
      const uint32_t kb = i == 0 ? 0 : keyEnds[i - 1];
      const uint32_t vb = i == 0 ? 0 : valueEnds[i - 1];
      const std::string_view value(valueText + vb, valueEnds[i] - vb);
      out.line(std::string_view(keyText + kb, keyEnds[i] - kb), '=', value, 0, needsQuotes(value));
    }
    out.line({});
    if (Sink::keeps && lone && found) {
      thread_local std::string scratch;
      found->keep(s.name, s.values, s.valueEnds, firstHeader, out.since(from, scratch));
    }
  }
  return true;
}
