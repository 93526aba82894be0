// The attribute values a vector layer keeps in memory: for each uid that
// has any, one row; for each field (by its index in the layer's field
// list), one column of slots. A slot is a type byte and eight bytes of
// payload (the number, or where the text lies in the store's own text
// blocks), so a row of a few fields costs a few dozen bytes and no
// allocation of its own.
//
// A slot never written reads as Empty (the field keeps its stored value);
// every other variant kind, Null included, reads back exactly as written.
//
// Rows are found by uid: uids that arrive in ascending order (every import
// and every new feature) are appended to a sorted list; the rare uid that
// comes out of order waits in a small map until the two are merged. A
// row whose uid is erased is reused by the next new uid.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/GisVariant.h"

class TGIS_FieldValues {
public:
  // The value of field index for uid: Empty when none was written.
  TGIS_Variant Get(int32_t uid, int32_t index) const;
  // Writes the value of field index for uid (an Empty value included: the
  // slot then reads as never written).
  void Set(int32_t uid, int32_t index, const TGIS_Variant& value);
  // Forgets every value of uid.
  void Erase(int32_t uid);
  void Clear();
  void Swap(TGIS_FieldValues& other) noexcept;

private:
  static constexpr uint32_t NO_ROW = UINT32_MAX;

  struct Column {
    std::vector<uint8_t> Types;     // TGIS_VariantType by row; Empty past the end
    std::vector<uint64_t> Payload;  // the value's bits by row
  };

  uint32_t findRow(int32_t uid) const;
  uint32_t rowFor(int32_t uid);
  void mergeLate();

  // Texts: a 32-bit length then the bytes, in blocks of BLOCK_SIZE (a longer
  // text gets a block of its own); the payload is block << 32 | offset.
  static constexpr size_t BLOCK_SIZE = 64 * 1024;
  uint64_t putText(std::string_view text);
  std::string_view text(uint64_t payload) const;
  void dropText(uint64_t payload);
  void compactTexts();

  std::vector<Column> columns_;
  // (uid, row) ascending by uid; a row of NO_ROW marks an erased uid
  std::vector<std::pair<int32_t, uint32_t>> sorted_;
  size_t erasedInSorted_ = 0;
  std::map<int32_t, uint32_t> late_;
  std::vector<uint32_t> freeRows_;
  uint32_t rowCount_ = 0;
  mutable int32_t cachedUid_ = 0;
  mutable uint32_t cachedRow_ = NO_ROW;
  // where in sorted_ the last uid was found (a hint, checked before use)
  mutable size_t cachedPos_ = SIZE_MAX - 1;

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t current_ = SIZE_MAX;  // the block texts are appended to
  size_t used_ = 0;            // bytes used of the current block
  size_t liveText_ = 0, deadText_ = 0;
};
