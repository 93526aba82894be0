// The layer's attribute values in columns of slots; see the header.
#include "engine/vector/GisFieldValues.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr uint8_t typeByte(TGIS_VariantType t) { return uint8_t(t); }
constexpr uint8_t EMPTY = typeByte(TGIS_VariantType::Empty);
constexpr uint8_t TEXT = typeByte(TGIS_VariantType::String);

// Garbage left by replaced and erased texts is collected when there is
// more of it than this and more than there are live texts.
constexpr size_t COMPACT_AT = size_t(1) << 20;

// The out-of-order uids are merged into the sorted list when they number
// at least this and a sixteenth of it.
constexpr size_t MERGE_AT = 256;

}  // namespace

// ============================================================ rows

uint32_t TGIS_FieldValues::findRow(int32_t uid) const {
  if (cachedRow_ != NO_ROW && cachedUid_ == uid) return cachedRow_;
  uint32_t row = NO_ROW;
  // A walk in uid order asks for the entry after the last one found.
  const size_t next = cachedPos_ + 1;
  auto at = next < sorted_.size() && sorted_[next].first == uid
                ? sorted_.begin() + std::ptrdiff_t(next)
                : std::lower_bound(sorted_.begin(), sorted_.end(), uid,
                                   [](const auto& e, int32_t u) { return e.first < u; });
  if (at != sorted_.end() && at->first == uid) {
    row = at->second;
    cachedPos_ = size_t(at - sorted_.begin());
  } else if (!late_.empty()) {
    auto it = late_.find(uid);
    if (it != late_.end()) row = it->second;
  }
  if (row != NO_ROW) {
    cachedUid_ = uid;
    cachedRow_ = row;
  }
  return row;
}

uint32_t TGIS_FieldValues::rowFor(int32_t uid) {
  // A uid above every one held (each new feature) needs no search.
  const bool above = (sorted_.empty() || uid > sorted_.back().first) &&
                     (late_.empty() || uid > late_.rbegin()->first);
  uint32_t row = above ? NO_ROW : findRow(uid);
  if (row != NO_ROW) return row;
  if (!freeRows_.empty()) {
    row = freeRows_.back();
    freeRows_.pop_back();
  } else {
    if (rowCount_ == NO_ROW) throw std::length_error("too many attribute rows");
    row = rowCount_++;
  }
  if (sorted_.empty() || uid > sorted_.back().first) {
    sorted_.emplace_back(uid, row);
    cachedPos_ = sorted_.size() - 1;
  } else {
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), uid,
                               [](const auto& e, int32_t u) { return e.first < u; });
    if (at != sorted_.end() && at->first == uid) {
      // An erased uid written again.
      at->second = row;
      --erasedInSorted_;
    } else {
      late_.emplace(uid, row);
      if (late_.size() >= MERGE_AT && late_.size() * 16 >= sorted_.size()) mergeLate();
    }
  }
  cachedUid_ = uid;
  cachedRow_ = row;
  return row;
}

void TGIS_FieldValues::mergeLate() {
  std::vector<std::pair<int32_t, uint32_t>> merged;
  merged.reserve(sorted_.size() - erasedInSorted_ + late_.size());
  auto late = late_.begin();
  for (const auto& e : sorted_) {
    for (; late != late_.end() && late->first < e.first; ++late) merged.emplace_back(*late);
    if (e.second != NO_ROW) merged.push_back(e);
  }
  for (; late != late_.end(); ++late) merged.emplace_back(*late);
  sorted_.swap(merged);
  late_.clear();
  erasedInSorted_ = 0;
}

// ============================================================ values

TGIS_Variant TGIS_FieldValues::Get(int32_t uid, int32_t index) const {
  if (index < 0 || size_t(index) >= columns_.size()) return {};
  const uint32_t row = findRow(uid);
  if (row == NO_ROW) return {};
  const Column& c = columns_[size_t(index)];
  if (row >= c.Types.size()) return {};
  const uint64_t p = c.Payload[row];
  switch (TGIS_VariantType(c.Types[row])) {
    case TGIS_VariantType::Empty: return {};
    case TGIS_VariantType::Null: return TGIS_Variant::Null();
    case TGIS_VariantType::Boolean: return TGIS_Variant(p != 0);
    case TGIS_VariantType::Integer: return TGIS_Variant(int32_t(int64_t(p)));
    case TGIS_VariantType::Int64: return TGIS_Variant(int64_t(p));
    case TGIS_VariantType::Double: return TGIS_Variant(std::bit_cast<double>(p));
    case TGIS_VariantType::Currency: return TGIS_Variant::CurrencyScaled(int64_t(p));
    case TGIS_VariantType::Date: return TGIS_Variant::Date(std::bit_cast<double>(p));
    case TGIS_VariantType::String: return TGIS_Variant(text(p));
  }
  return {};
}

void TGIS_FieldValues::Set(int32_t uid, int32_t index, const TGIS_Variant& value) {
  if (index < 0) return;
  uint32_t row;
  if (value.IsEmpty()) {
    // Nothing to keep: a slot that exists is cleared.
    row = findRow(uid);
    if (row == NO_ROW) return;
  } else {
    row = rowFor(uid);
  }
  if (columns_.size() <= size_t(index)) columns_.resize(size_t(index) + 1);
  Column& c = columns_[size_t(index)];
  if (c.Types.size() <= row) {
    if (value.IsEmpty()) return;
    if (c.Types.size() == row) {
      c.Types.push_back(EMPTY);
      c.Payload.push_back(0);
    } else {
      c.Types.resize(size_t(row) + 1, EMPTY);
      c.Payload.resize(size_t(row) + 1, 0);
    }
  }
  uint64_t p = 0;
  const TGIS_VariantType t = value.VarType();
  switch (t) {
    case TGIS_VariantType::Empty:
    case TGIS_VariantType::Null: break;
    case TGIS_VariantType::Boolean: p = value.AsBoolean() ? 1 : 0; break;
    case TGIS_VariantType::Integer:
    case TGIS_VariantType::Int64: p = uint64_t(value.AsInt64()); break;
    case TGIS_VariantType::Currency: p = uint64_t(value.AsCurrencyScaled()); break;
    case TGIS_VariantType::Double:
    case TGIS_VariantType::Date: p = std::bit_cast<uint64_t>(value.AsDouble()); break;
    case TGIS_VariantType::String: p = putText(value.AsString()); break;
  }
  const uint8_t oldType = c.Types[row];
  const uint64_t oldPayload = c.Payload[row];
  c.Types[row] = typeByte(t);
  c.Payload[row] = p;
  if (oldType == TEXT) dropText(oldPayload);
  if (deadText_ > COMPACT_AT && deadText_ > liveText_) compactTexts();
}

void TGIS_FieldValues::Erase(int32_t uid) {
  const uint32_t row = findRow(uid);
  if (row == NO_ROW) return;
  for (Column& c : columns_) {
    if (row >= c.Types.size()) continue;
    if (c.Types[row] == TEXT) dropText(c.Payload[row]);
    c.Types[row] = EMPTY;
    c.Payload[row] = 0;
  }
  auto at = std::lower_bound(sorted_.begin(), sorted_.end(), uid,
                             [](const auto& e, int32_t u) { return e.first < u; });
  if (at != sorted_.end() && at->first == uid) {
    at->second = NO_ROW;
    ++erasedInSorted_;
    while (!sorted_.empty() && sorted_.back().second == NO_ROW) {
      sorted_.pop_back();
      --erasedInSorted_;
    }
    if (erasedInSorted_ > MERGE_AT && erasedInSorted_ * 2 > sorted_.size()) mergeLate();
  } else {
    late_.erase(uid);
  }
  freeRows_.push_back(row);
  cachedRow_ = NO_ROW;
  if (deadText_ > COMPACT_AT && deadText_ > liveText_) compactTexts();
}

void TGIS_FieldValues::Clear() {
  TGIS_FieldValues fresh;
  Swap(fresh);
}

void TGIS_FieldValues::Swap(TGIS_FieldValues& other) noexcept { std::swap(*this, other); }

// ============================================================ texts

namespace {

std::string_view textIn(const std::vector<std::unique_ptr<char[]>>& blocks, uint64_t payload) {
  const char* p = blocks[size_t(payload >> 32)].get() + (payload & 0xffffffffu);
  uint32_t n;
  std::memcpy(&n, p, 4);
  return {p + 4, n};
}

}  // namespace

uint64_t TGIS_FieldValues::putText(std::string_view s) {
  if (s.size() > UINT32_MAX - 4) throw std::length_error("attribute text too long");
  const size_t need = 4 + s.size();
  size_t block, offset = 0;
  if (need > BLOCK_SIZE / 4) {
    // A long text has a block of its own, freed with it.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(need));
    block = blocks_.size() - 1;
  } else {
    if (current_ == SIZE_MAX || used_ + need > BLOCK_SIZE) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(BLOCK_SIZE));
      current_ = blocks_.size() - 1;
      used_ = 0;
    }
    block = current_;
    offset = used_;
    used_ += need;
  }
  if (block > UINT32_MAX) throw std::length_error("too many attribute texts");
  char* p = blocks_[block].get() + offset;
  const uint32_t n = uint32_t(s.size());
  std::memcpy(p, &n, 4);
  if (n) std::memcpy(p + 4, s.data(), n);
  liveText_ += need;
  return (uint64_t(block) << 32) | offset;
}

std::string_view TGIS_FieldValues::text(uint64_t payload) const { return textIn(blocks_, payload); }

void TGIS_FieldValues::dropText(uint64_t payload) {
  const size_t need = 4 + text(payload).size();
  liveText_ -= need;
  if (need > BLOCK_SIZE / 4) blocks_[size_t(payload >> 32)].reset();
  else deadText_ += need;
}

void TGIS_FieldValues::compactTexts() {
  std::vector<std::unique_ptr<char[]>> old;
  old.swap(blocks_);
  current_ = SIZE_MAX;
  used_ = 0;
  liveText_ = deadText_ = 0;
  for (Column& c : columns_)
    for (size_t r = 0; r < c.Types.size(); ++r)
      if (c.Types[r] == TEXT) c.Payload[r] = putText(textIn(old, c.Payload[r]));
}
