#include "platform/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <utility>

namespace cc::files {

std::string ReadOutcome::Reason() const {
  switch (status) {
    case ReadStatus::Ok: return "no error";
    case ReadStatus::NotRegular: return "not a regular file";
    case ReadStatus::TooLarge: return "file too large";
    case ReadStatus::Missing:
    case ReadStatus::Failed: break;
  }
  return std::generic_category().message(error ? error : EIO);
}

InputFile::~InputFile() { Close(); }

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      memory_(std::move(other.memory_)),
      data_(std::exchange(other.data_, nullptr)),
      inMemory_(std::exchange(other.inMemory_, false)),
      size_(other.size_),
      cap_(other.cap_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    memory_ = std::move(other.memory_);
    data_ = std::exchange(other.data_, nullptr);
    inMemory_ = std::exchange(other.inMemory_, false);
    size_ = other.size_;
    cap_ = other.cap_;
  }
  return *this;
}

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_.reset();
  data_ = nullptr;
  inMemory_ = false;
  size_ = 0;
}

ReadOutcome InputFile::OpenMemory(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                  uint64_t maxBytes) {
  Close();
  if (!bytes) return {ReadStatus::Missing, ENOENT};
  const std::span<const uint8_t> view(*bytes);
  return OpenMemory(view, std::move(bytes), maxBytes);
}

ReadOutcome InputFile::OpenMemory(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner,
                                  uint64_t maxBytes) {
  Close();
  if (bytes.size() > maxBytes) return {ReadStatus::TooLarge, EFBIG};
  size_ = bytes.size();
  cap_ = maxBytes;
  memory_ = std::move(owner);
  data_ = bytes.data();
  inMemory_ = true;
  return {};
}

ReadOutcome InputFile::Open(const std::string& path, uint64_t maxBytes) {
  Close();
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
  // waiting; the type check below then refuses it. Regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return {ReadStatus::Missing, err};
    if (err == EISDIR) return {ReadStatus::NotRegular, err};
    return {ReadStatus::Failed, err};
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return {ReadStatus::Failed, err};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {ReadStatus::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
  }
  if (st.st_size < 0 || uint64_t(st.st_size) > maxBytes) {
    ::close(fd);
    return {ReadStatus::TooLarge, EFBIG};
  }
  // Reads block as usual from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  size_ = uint64_t(st.st_size);
  cap_ = maxBytes;
  return {};
}

bool InputFile::Status(struct stat& st) const { return fd_ >= 0 && ::fstat(fd_, &st) == 0; }

int64_t InputFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  if (inMemory_) {
    if (offset >= size_) return 0;
    const size_t n = size_t(std::min<uint64_t>(count, size_ - offset));
    if (n) std::memcpy(buffer, data_ + offset, n);
    return int64_t(n);
  }
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    return int64_t(n);
  }
}

namespace {

template <class Buffer>
ReadOutcome readAll(const InputFile& f, uint64_t cap, Buffer& out) {
  out.clear();
  if (!f.IsOpen()) return {ReadStatus::Failed, EBADF};
  // Bytes in memory cannot change: one copy, without filling the buffer
  // first.
  if (f.InMemory()) {
    if (f.Size() > cap) return {ReadStatus::TooLarge, EFBIG};
    const std::span<const uint8_t> bytes = f.Bytes();
    if constexpr (std::is_same_v<Buffer, std::string>)
      out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    else
      out.assign(bytes.begin(), bytes.end());
    return {};
  }
  // The size seen at opening sizes the buffer; a file that changes while it
  // is read is followed up to the cap.
  out.resize(size_t(f.Size()));
  uint64_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (done > cap) {
        out.clear();
        return {ReadStatus::TooLarge, EFBIG};
      }
      // At the size expected, a small read past it tells the end from a
      // file that grew, so that a whole file is not held twice over (the
      // buffer doubled, zero-filled) only to learn that it has ended.
      if (done == uint64_t(f.Size())) {
        char probe[4096];
        const int64_t n = f.ReadAt(done, probe, sizeof probe);
        if (n < 0) {
          const int err = errno;
          out.clear();
          return {ReadStatus::Failed, err};
        }
        if (n == 0) break;
        out.insert(out.end(), probe, probe + n);
        done += uint64_t(n);
        continue;
      }
      // One byte past what is expected: the end, or a file that grew.
      const size_t grow = size_t(std::min<uint64_t>(std::max<uint64_t>(done, 65536), cap + 1 - done));
      out.resize(size_t(done) + grow);
    }
    const int64_t n = f.ReadAt(done, out.data() + done, out.size() - size_t(done));
    if (n < 0) {
      const int err = errno;
      out.clear();
      return {ReadStatus::Failed, err};
    }
    if (n == 0) break;
    done += uint64_t(n);
  }
  if (done > cap) {
    out.clear();
    return {ReadStatus::TooLarge, EFBIG};
  }
  out.resize(size_t(done));
  return {};
}

}  // namespace

ReadOutcome InputFile::ReadAll(std::vector<uint8_t>& out) const { return readAll(*this, cap_, out); }
ReadOutcome InputFile::ReadAll(std::string& out) const { return readAll(*this, cap_, out); }

ReadOutcome ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out) {
  InputFile f;
  if (ReadOutcome r = f.Open(path, maxBytes); !r) {
    out.clear();
    return r;
  }
  return f.ReadAll(out);
}

ReadOutcome ReadWholeFile(const std::string& path, uint64_t maxBytes, std::string& out) {
  InputFile f;
  if (ReadOutcome r = f.Open(path, maxBytes); !r) {
    out.clear();
    return r;
  }
  return f.ReadAll(out);
}

}  // namespace cc::files
