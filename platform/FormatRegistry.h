// A registry of file formats: the one place where a reader is chosen for a
// file. Each format gives one entry (its name, extensions, a cheap check on
// the first bytes, an open over the file's bytes, an optional writer and
// what it can do); one registration function per format puts it here.
// A file is matched by its content first and by its extension second, so a
// file whose extension lies still opens by what it holds.
//
// The registry is filled at start-up and only read afterwards; entries are
// not changed by use, so readers on several threads may share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cc {

using ByteView = std::span<const uint8_t>;

// What a format's identify check says about the first bytes of a file.
enum class FormatMatch { No, Maybe, Yes };

// What a format can do, as bit flags.
enum FormatCapability : uint32_t {
  kFormatReads = 1u << 0,
  kFormatWrites = 1u << 1,
  kFormatRaster = 1u << 2,
  kFormatVector = 1u << 3,
  kFormatAlpha = 1u << 4,
};

// How many bytes from the start of a file identify checks are given (at
// most; a shorter file gives fewer).
inline constexpr size_t kIdentifyBytes = 4096;

// Case-insensitive (ASCII) equality, for names and extensions.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

struct NoFormatExtras {};

// One format. `Object` is what opening gives (a picture, later a layer);
// `Extras` holds what one kind of format adds to every entry.
template <class Object, class Extras = NoFormatExtras>
struct FormatEntry : Extras {
  using ObjectType = Object;
  std::string name;                     // "JPEG"
  std::string description;              // "JPEG Image File"
  std::vector<std::string> extensions;  // without the dot, any case: {"jpg", "jpeg"}
  // The cheap check on the first bytes (at most kIdentifyBytes of them).
  std::function<FormatMatch(ByteView head)> identify;
  // Decodes the whole file; throws the reader's error.
  std::function<std::unique_ptr<Object>(ByteView data)> open;
  // Encodes an object as a whole file; empty when the format is read-only.
  std::function<std::vector<uint8_t>(const Object&)> write;
  uint32_t capabilities = kFormatReads;

  bool HasExtension(std::string_view ext) const {
    for (const std::string& e : extensions)
      if (SameName(e, ext)) return true;
    return false;
  }
  FormatMatch Identify(ByteView head) const {
    return identify ? identify(head.first(std::min(head.size(), kIdentifyBytes))) : FormatMatch::Maybe;
  }
};

template <class Entry>
class FormatRegistry {
public:
  // Adds a format, or replaces the one of the same name where it stood.
  void Register(Entry entry) {
    ++generation_;
    for (Entry& e : entries_)
      if (SameName(e.name, entry.name)) {
        e = std::move(entry);
        return;
      }
    entries_.push_back(std::move(entry));
  }
  void Clear() {
    ++generation_;
    entries_.clear();
  }
  // Counts the changes made by Register and Clear, so that a filler can
  // tell that the list is still the one it left.
  uint64_t Generation() const { return generation_; }
  const std::vector<Entry>& Entries() const { return entries_; }

  const Entry* Find(std::string_view name) const {
    for (const Entry& e : entries_)
      if (SameName(e.name, name)) return &e;
    return nullptr;
  }
  const Entry* ForExtension(std::string_view ext) const {
    if (ext.empty()) return nullptr;
    for (const Entry& e : entries_)
      if (e.HasExtension(ext)) return &e;
    return nullptr;
  }

  // The format for a file: the first whose content check says yes; else
  // the one its extension names, unless that one's check says no; else none.
  const Entry* Choose(ByteView head, std::string_view ext) const {
    const Entry* e = ChooseByContentThenExtension(head, ext);
    if (e && e->Identify(head) == FormatMatch::No) return nullptr;
    return e;
  }
  // The same, but the format the extension names takes the file whatever its
  // check says, so that its own open reports what is wrong with the file
  // (missing, damaged); none only when neither content nor extension
  // claims it.
  const Entry* ChooseByContentThenExtension(ByteView head, std::string_view ext) const {
    for (const Entry& e : entries_)
      if (e.Identify(head) == FormatMatch::Yes) return &e;
    return ForExtension(ext);
  }

private:
  std::vector<Entry> entries_;
  uint64_t generation_ = 0;
};

}  // namespace cc
