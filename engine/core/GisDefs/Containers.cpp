// Lists, stacks, the two hash maps and the password store.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFoldedText.h"
#include "platform/Text.h"

// Changes ASCII a–z only; any other byte, including each byte of a multibyte UTF-8 character, is
// copied unchanged.
std::string GisUpperCase(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

std::string GisLowerCase(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

bool GisSameText(std::string_view a, std::string_view b) { return cc::folded::sameNoCase(a, b); }

std::string GisTrimBlanks(std::string_view text) { return Trim(text); }

// The sort is stable, so items that VarCompare ranks equal keep their previous order.
void TGIS_VariantList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [](const TGIS_Variant& a, const TGIS_Variant& b) {
    return VarCompare(a, b) < 0;
  });
}

// An empty stack yields nullptr, the same as a stored null pointer, so the result alone cannot
// tell the two cases apart.
void* TGIS_Stack::Pop() {
  if (items_.empty()) return nullptr;
  void* p = items_.back();
  items_.pop_back();
  return p;
}

int32_t TGIS_StackInteger::Pop() {
  if (items_.empty()) return 0;
  int32_t v = items_.back();
  items_.pop_back();
  return v;
}

// ---------------------------------------------------------------- hashing

namespace {

// Built once on first use; 0xEDB88320 is the reflected CRC-32 polynomial, so each entry is the CRC
// of one byte value.
const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// Clamps to 8..24 and returns 2^level, so bucket counts are powers of two from 256 to 16777216;
// HashFor relies on that to pick a bucket by masking with the count minus one.
int32_t bucketsFor(int32_t level) {
  if (level < 8) level = 8;
  if (level > 24) level = 24;  // 16 M buckets at most
  return int32_t(1) << level;
}

// Growth of a bucket's array: a quarter above 64, 16 from 9 to 64, else 4.
template <class V> void reserveMore(V& v) {
  // Grows only a full array; capacity 100 grows to 125, 20 to 36 and 0 to 4.
  if (v.size() < v.capacity()) return;
  size_t cap = v.capacity();
  size_t delta = cap > 64 ? cap / 4 : (cap > 8 ? 16 : 4);
  v.reserve(cap + delta);
}

}  // namespace

uint32_t GisHashOfText(std::string_view text) {
  const auto& t = crcTable();
  uint32_t h = 0;
  // Table-driven CRC update starting from zero with no final inversion, so results differ from the
  // usual CRC-32 of the same bytes.
  for (unsigned char c : text) h = t[(c ^ h) & 0xFF] ^ (h >> 8);
  return h;
}

TGIS_HashList::TGIS_HashList() : buckets_(size_t(bucketsFor(8))) {}

TGIS_HashList::~TGIS_HashList() { Clear(); }

void TGIS_HashList::setHashLevel(int32_t level) {
  const int32_t n = bucketsFor(level);
  if (n == int32_t(buckets_.size()) || level == int32_t(buckets_.size())) return;
  // Items already stored stay where they are; callers set the level first.
  buckets_.resize(size_t(n));
}

int32_t TGIS_HashList::HashFor(const TGIS_Variant& key) const {
  // Keys are hashed and compared by their text form, so two variants that convert to the same text
  // are one key.
  return int32_t(GisHashOfText(VarToStr(key)) & uint32_t(buckets_.size() - 1));
}

// bucket is set even on a miss, and Add and setData pass it straight to AddItem; position is set
// only on a hit.
bool TGIS_HashList::FindItem(const TGIS_Variant& key, int32_t& bucket, int32_t& position) const {
  const std::string k = VarToStr(key);
  bucket = int32_t(GisHashOfText(k) & uint32_t(buckets_.size() - 1));
  const auto& b = buckets_[size_t(bucket)];
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i].KeyText == k) {
      position = int32_t(i);
      return true;
    }
  return false;
}

void TGIS_HashList::AddItem(int32_t bucket, const TGIS_Variant& key, TObject* data) {
  auto& b = buckets_.at(size_t(bucket));
  // Reserving through reserveMore before push_back keeps growth to the small steps described above
  // rather than the vector's own growth policy.
  reserveMore(b);
  b.push_back({key, VarToStr(key), data});
  ++count_;
}

void TGIS_HashList::Add(const TGIS_Variant& key, TObject* data) {
  int32_t bucket, pos;
  // A duplicate key throws EAbort and leaves the list unchanged.
  if (FindItem(key, bucket, pos)) throw EAbort();
  AddItem(bucket, key, data);
}

bool TGIS_HashList::Find(const TGIS_Variant& key, TObject*& data) const {
  int32_t bucket, pos;
  // Cleared first, so a miss leaves data null.
  data = nullptr;
  if (!FindItem(key, bucket, pos)) return false;
  data = buckets_[size_t(bucket)][size_t(pos)].Data;
  return true;
}

// Returns null both for a missing key and for a key stored with null data.
TObject* TGIS_HashList::getData(const TGIS_Variant& key) const {
  TObject* d = nullptr;
  Find(key, d);
  return d;
}

void TGIS_HashList::setData(const TGIS_Variant& key, TObject* data) {
  int32_t bucket, pos;
  if (FindItem(key, bucket, pos))
    buckets_[size_t(bucket)][size_t(pos)].Data = data;
  else
    AddItem(bucket, key, data);
}

TObject* TGIS_HashList::Remove(const TGIS_Variant& key) {
  int32_t bucket, pos;
  if (!FindItem(key, bucket, pos)) return nullptr;
  // The object is handed back without being deleted, whatever OwnsObjects is set to.
  TObject* d = buckets_[size_t(bucket)][size_t(pos)].Data;
  DeleteItem(bucket, pos);
  return d;
}

void TGIS_HashList::DeleteItem(int32_t bucket, int32_t position) {
  auto& b = buckets_.at(size_t(bucket));
  if (position < 0 || size_t(position) >= b.size()) throw EListError("Hash item out of bounds");
  b.erase(b.begin() + position);
  --count_;
}

void TGIS_HashList::Clear() {
  inClear_ = true;
  for (auto& b : buckets_) {
    if (OwnsObjects)
      for (auto& item : b) delete item.Data;
    // Swapping with an empty vector frees each bucket's memory, which clear() alone would keep as
    // capacity.
    std::vector<TGIS_HashItem>().swap(b);
  }
  count_ = 0;
  inClear_ = false;
}

bool TGIS_HashList::ForEach(const TGIS_HashProc& proc, TObject* sender) {
  bool cont = true;
  inForEach_ = true;
  for (auto& b : buckets_) {
    // Walks each bucket from its last item to its first, so a callback that removes the current
    // item does not shift items still to be visited; setting cont to false stops the whole walk
    // and becomes the return value.
    for (size_t i = b.size(); i-- > 0 && cont;) {
      const TGIS_HashItem item = b[i];  // the callback may change the list
      proc(sender, item.Key, item.Data, cont);
      // If the callback shrank the bucket, the index is pulled back: with i at 2 and the bucket
      // cut to one item, i becomes 1 and the next step visits item 0.
      if (i > b.size()) i = b.size();
    }
    if (!cont) break;
  }
  inForEach_ = false;
  return cont;
}

TGIS_HashStringList::TGIS_HashStringList() : buckets_(size_t(bucketsFor(8))) {}

std::string TGIS_HashStringList::norm(const std::string& key) const {
  // Without CaseSensitive, keys are hashed in upper case so that "abc" and "ABC" land in the same
  // bucket, where FindItem then matches them with GisSameText.
  return CaseSensitive ? key : GisUpperCase(key);
}

void TGIS_HashStringList::setHashLevel(int32_t level) {
  const int32_t n = bucketsFor(level);
  if (n == int32_t(buckets_.size()) || level == int32_t(buckets_.size())) return;
  buckets_.resize(size_t(n));
}

int32_t TGIS_HashStringList::HashFor(const std::string& key) const {
  return int32_t(GisHashOfText(norm(key)) & uint32_t(buckets_.size() - 1));
}

bool TGIS_HashStringList::FindItem(const std::string& key, int32_t& bucket,
                                   int32_t& position) const {
  bucket = HashFor(key);
  const auto& b = buckets_[size_t(bucket)];
  for (size_t i = 0; i < b.size(); ++i)
    if (CaseSensitive ? b[i].Key == key : GisSameText(b[i].Key, key)) {
      position = int32_t(i);
      return true;
    }
  return false;
}

void TGIS_HashStringList::AddItem(int32_t bucket, const std::string& key, const std::string& data) {
  auto& b = buckets_.at(size_t(bucket));
  reserveMore(b);
  b.push_back({key, data});
  ++count_;
}

void TGIS_HashStringList::Add(const std::string& key, const std::string& data) {
  int32_t bucket, pos;
  // Unlike TGIS_HashList::Add, a duplicate key is not an error: its data is replaced, and the key
  // keeps the spelling it was first added with.
  if (FindItem(key, bucket, pos))
    buckets_[size_t(bucket)][size_t(pos)].Data = data;
  else
    AddItem(bucket, key, data);
}

bool TGIS_HashStringList::Find(const std::string& key, std::string& data) const {
  int32_t bucket, pos;
  // Cleared first, so a miss returns an empty string, just as a key stored with empty data does.
  data.clear();
  if (!FindItem(key, bucket, pos)) return false;
  data = buckets_[size_t(bucket)][size_t(pos)].Data;
  return true;
}

std::string TGIS_HashStringList::getData(const std::string& key) const {
  std::string d;
  Find(key, d);
  return d;
}

void TGIS_HashStringList::setData(const std::string& key, const std::string& data) { Add(key, data); }

std::string TGIS_HashStringList::Remove(const std::string& key) {
  int32_t bucket, pos;
  if (!FindItem(key, bucket, pos)) return {};
  std::string d = buckets_[size_t(bucket)][size_t(pos)].Data;
  DeleteItem(bucket, pos);
  return d;
}

void TGIS_HashStringList::DeleteItem(int32_t bucket, int32_t position) {
  auto& b = buckets_.at(size_t(bucket));
  if (position < 0 || size_t(position) >= b.size()) throw EListError("Hash item out of bounds");
  b.erase(b.begin() + position);
  --count_;
}

void TGIS_HashStringList::Clear() {
  inClear_ = true;
  for (auto& b : buckets_) std::vector<TGIS_HashStrItem>().swap(b);
  count_ = 0;
  inClear_ = false;
}

bool TGIS_HashStringList::ForEach(const TGIS_HashStrProc& proc, TObject* sender) {
  bool cont = true;
  inForEach_ = true;
  for (auto& b : buckets_) {
    for (size_t i = b.size(); i-- > 0 && cont;) {
      const TGIS_HashStrItem item = b[i];
      proc(sender, item.Key, item.Data, cont);
      if (i > b.size()) i = b.size();
    }
    if (!cont) break;
  }
  inForEach_ = false;
  return cont;
}

// ---------------------------------------------------------------- passwords

void TGIS_PasswordList::Add(const std::string& section, const std::string& name,
                            const std::string& value) {
  // Empty values are ignored, so an entry cannot be blanked through Add.
  if (value.empty()) return;
  // Keys are "SECTION.NAME" in ASCII upper case, so "db" and "user" give "DB.USER"; "a.b" with "c"
  // and "a" with "b.c" give the same key.
  const std::string key = GisUpperCase(section + "." + name);
  // Linear search; an existing key keeps its place and takes the new value, and new keys go to the
  // end.
  for (auto& kv : items_)
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  items_.emplace_back(key, value);
}

std::string TGIS_PasswordList::Get(const std::string& section, const std::string& name) const {
  const std::string key = GisUpperCase(section + "." + name);
  for (const auto& kv : items_)
    if (kv.first == key) return kv.second;
  return {};
}

bool TGIS_PasswordList::Check(const std::string& section, const std::string& name,
                              const std::string& value) const {
  const std::string key = GisUpperCase(section + "." + name);
  for (const auto& kv : items_)
    if (kv.first == key) return kv.second == value;
  // A missing entry fails even when the value checked is empty.
  return false;
}

void TGIS_PasswordList::Merge(const TGIS_PasswordList* other) {
  // A null list or the list itself is ignored; otherwise the other list's values win and its new
  // keys are appended in its order.
  if (!other || other == this) return;
  for (const auto& kv : other->items_) {
    bool found = false;
    for (auto& mine : items_)
      if (mine.first == kv.first) {
        mine.second = kv.second;
        found = true;
        break;
      }
    if (!found) items_.push_back(kv);
  }
}

std::vector<std::string> TGIS_PasswordList::getStrings() const {
  std::vector<std::string> out;
  for (const auto& kv : items_) out.push_back(kv.first + "=" + kv.second);
  return out;
}
