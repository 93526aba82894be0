// Compound files (OLE2 structured storage), the container of Excel 97-2003
// workbooks. The writer lays out a flat set of streams under the root
// storage; the reader lists and reads the streams of any compound file,
// treating the file as hostile.
#pragma once
#include "platform/Limits.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 <-> UTF-16 for names and texts stored in these files. The decoder
// is strict: false for malformed UTF-8, overlong forms or surrogates. The
// encoder writes U+FFFD for an unpaired surrogate.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Raised for a malformed compound file, or streams the writer cannot store.
class CompoundFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Builds a compound file (version 3, 512-byte sectors) holding streams
// directly under the root storage. No mini stream is written: a stream
// shorter than the 4096-byte cutoff is padded with zero bytes up to it,
// which readers of BIFF workbooks ignore. Files that need more than 109
// FAT sectors (streams over about 6.8 MB) get DIFAT sectors.
class CompoundFileWriter {
public:
  static constexpr size_t SectorSize = 512;
  static constexpr size_t MiniStreamCutoff = 4096;
  // Largest stream accepted: a version 3 file stores 32-bit stream sizes.
  static constexpr uint64_t MaxStreamSize = cc::limits::MaxCompoundStreamBytes;
  // Stream names: 1 to 31 UTF-16 characters, none of '/', '\\', ':', '!'.
  static constexpr size_t MaxNameLength = 31;

  // Adds a stream; throws CompoundFileError for a bad or duplicate name
  // (names compare case-insensitively) or an oversized stream.
  void AddStream(std::string_view name, std::vector<uint8_t> data);
  // The whole file.
  std::vector<uint8_t> Build() const;

private:
  struct Stream {
    std::u16string name;
    std::vector<uint8_t> data;
  };
  std::vector<Stream> streams_;
};

// Reads a compound file held in memory. Every sector number, size and chain
// is checked before use; a malformed file raises CompoundFileError.
class CompoundFileReader {
public:
  struct Entry {
    std::string path;  // names from the root, joined with '/', UTF-8
    bool storage = false;
    uint64_t size = 0;
  };

  explicit CompoundFileReader(std::vector<uint8_t> bytes);
  // Reads a regular file of at most cc::limits::MaxCompoundFileBytes whole;
  // anything else (missing, a folder, a FIFO, a device, too large) raises
  // CompoundFileError naming the file and the reason.
  static CompoundFileReader FromFile(const std::string& path);

  // Every storage and stream below the root, parents before children.
  const std::vector<Entry>& Entries() const { return entries_; }
  bool HasStream(std::string_view path) const;
  bool HasStorage(std::string_view path) const;
  // Names of the storages and streams directly inside a storage (empty
  // path: the root), in the directory's order (its tree read in order:
  // shorter names first, then by upper-case comparison), as a storage
  // enumerator lists them. A missing storage raises CompoundFileError.
  std::vector<std::string> ListStorage(std::string_view path) const;
  // The stream's bytes, exactly its recorded size.
  std::vector<uint8_t> ReadStream(std::string_view path) const;

private:
  struct DirEntry {
    std::u16string name;
    uint8_t type = 0;
    uint32_t left = 0, right = 0, child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
  };

  uint32_t sectorCount() const;
  const uint8_t* sector(uint32_t id) const;
  std::vector<uint32_t> chain(const std::vector<uint32_t>& table, uint32_t start,
                              uint32_t limit, const char* what) const;
  std::vector<uint8_t> readRegular(uint32_t start, uint64_t size) const;
  void walk(uint32_t id, const std::string& prefix, std::vector<bool>& seen, int depth);

  std::vector<uint8_t> bytes_;
  size_t sectorSize_ = 512;
  uint32_t miniCutoff_ = 4096;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  std::vector<DirEntry> dir_;
  std::vector<uint8_t> miniStream_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> entryIds_;  // directory index of each entry
};
