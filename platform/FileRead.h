// One way to read a file: regular files only, opened without blocking (a
// FIFO at the name never holds the caller), with a size cap. The helpers
// answer an outcome instead of raising, so that every reader raises its own
// error with its own text.
//
// File names are bytes: they reach open(2) as given, never re-encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct stat;

namespace cc::files {

enum class ReadStatus {
  Ok,
  Missing,     // nothing at the name (or a folder on the way is missing)
  NotRegular,  // a folder, a FIFO, a device, a socket
  TooLarge,    // larger than the reader's cap
  Failed,      // open or read failed for another reason (errno in `error`)
};

struct ReadOutcome {
  ReadStatus status = ReadStatus::Ok;
  int error = 0;  // errno where the system gave one

  explicit operator bool() const { return status == ReadStatus::Ok; }
  // A short English reason ("not a regular file", "file too large", or the
  // system's text for errno).
  std::string Reason() const;
};

// A regular file open for reading, or bytes in memory read the same way
// (tests and fuzzers feed the readers so). Move-only; closes on destruction.
class InputFile {
public:
  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens the file; anything but a regular file of at most maxBytes fails.
  ReadOutcome Open(const std::string& path, uint64_t maxBytes);
  // Reads the bytes as if they were a file's (shared, never copied); more
  // than maxBytes gives TooLarge.
  ReadOutcome OpenMemory(std::shared_ptr<const std::vector<uint8_t>> bytes, uint64_t maxBytes);
  // The same for bytes that owner keeps alive (none: the caller keeps them
  // alive while the file or any view of it is in use).
  ReadOutcome OpenMemory(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner,
                         uint64_t maxBytes);
  bool IsOpen() const { return fd_ >= 0 || inMemory_; }
  // Bytes in memory are read in place: all of them, and what keeps them
  // alive (see OpenMemory); a file on the disk has none.
  bool InMemory() const { return inMemory_; }
  std::span<const uint8_t> Bytes() const { return {data_, size_t(inMemory_ ? size_ : 0)}; }
  const std::shared_ptr<const void>& Owner() const { return memory_; }
  // The size seen when the file was opened.
  uint64_t Size() const { return size_; }
  // Reads up to count bytes at offset; answers the number read (0 at the
  // end) or -1 with errno set.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t count) const;
  // Reads the whole file into out, never more than the cap given to Open
  // (a file that grows past it meanwhile gives TooLarge).
  ReadOutcome ReadAll(std::vector<uint8_t>& out) const;
  ReadOutcome ReadAll(std::string& out) const;
  // The status of the open file (its owner, permissions, device and
  // inode); false for bytes in memory or a closed file.
  bool Status(struct stat& st) const;
  void Close();

private:
  int fd_ = -1;
  std::shared_ptr<const void> memory_;
  const uint8_t* data_ = nullptr;
  bool inMemory_ = false;
  uint64_t size_ = 0;
  uint64_t cap_ = 0;
};

// Open and ReadAll in one call.
ReadOutcome ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out);
ReadOutcome ReadWholeFile(const std::string& path, uint64_t maxBytes, std::string& out);

}  // namespace cc::files
