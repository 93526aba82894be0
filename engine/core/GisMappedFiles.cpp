/*
 * Implements the format readers' file streams. The base class builds line and token reading on a
 * per-byte nextByte. The buffered stream keeps filePos_ just past its buffered block, so its
 * logical position is always filePos_ - bufCount_ + bufPos_. The mapped stream reads through a
 * process-wide registry of read-only mappings, one per absolute path, reference-counted under one
 * mutex. Both streams write straight to the file through pwriteAll and hand the OnWrite hook a
 * copy of the bytes before writing them.
 */
#include "engine/core/GisMappedFiles.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "platform/FileReplace.h"
#include "platform/Limits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loops until count bytes are read, retrying on EINTR, and answers how many arrived. A short
// answer means end of file or an error; this function raises nothing.
int64_t preadAll(int fd, void* buffer, int64_t count, int64_t offset) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t r = pread(fd, p + done, size_t(count - done), off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  return done;
}

// Writes all bytes at offset through the replace helpers' system calls
// (the streams write the temporary files of a save; a test makes any call
// fail there). A failure raises the file error naming the file and the
// system's reason (no space left, a quota, an I/O error): the whole count
// is written or nothing is answered.
int64_t pwriteAll(int fd, const void* buffer, int64_t count, int64_t offset, const std::string& path) {
  // WriteAll takes no offset and writes at the descriptor's current position, so the seek places
  // it first.
  if (::lseek(fd, off_t(offset), SEEK_SET) < 0) GisRaiseFileWrite(path, errno);
  try {
    cc::files::replace_steps::WriteAll(fd, buffer, size_t(count), path);
  } catch (const cc::files::ReplaceError& e) {
    GisRaiseFileWrite(path, e.error());
  }
  return count;
}

// Writable opens truncate an existing file and create a missing one. Read-only opens also succeed
// on a directory, which the fstat check then refuses.
int openFile(const std::string& path, bool writable) {
  int fd = writable ? open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                    : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) GisRaiseFileMapping(path, 0, SystemErrorMessage());
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    // The message is taken before close, which may change errno.
    std::string sys = SystemErrorMessage();
    close(fd);
    GisRaiseFileMapping(path, 0, sys);
  }
  return fd;
}

}  // namespace

// ------------------------------------------------------------ abstract

TGIS_StreamAbstract::TGIS_StreamAbstract(const std::string& path, bool /*writable*/,
                                         TGIS_ReadWriteEvent readEvent,
                                         TGIS_ReadWriteEvent writeEvent)
    : OnRead(std::move(readEvent)), OnWrite(std::move(writeEvent)), path_(path) {}

// Goes through the virtual Read, so a subclass's hook sees each byte singly.
int TGIS_StreamAbstract::nextByte() {
  uint8_t b;
  return Read(&b, 1) == 1 ? b : -1;
}

// For example, "ab\r\ncd" gives "ab" and then "cd". After 1024 stored bytes it stops without
// consuming a terminator, so the next call continues the same line.
std::string TGIS_StreamAbstract::ReadLine() {
  std::string out;
  while (out.size() < MaxTextPiece) {
    int c = nextByte();
    if (c < 0 || c == 0 || c == 10 || c == 26) break;
    if (c == 13) continue;
    out += char(c);
  }
  return out;
}

std::string TGIS_StreamAbstract::ReadToken() {
  std::string out;
  while (out.size() < MaxTextPiece) {
    int c = nextByte();
    if (c < 0) break;
    if (c == 26) {
      // Ctrl-Z ends the text: later tokens are empty and Eof holds, so a
      // reader looping until the end stops here.
      Seek(0, soEnd);
      break;
    }
    // Leading separators are skipped. The separator after a token is consumed, so "  foo bar"
    // gives "foo" and then "bar".
    if (c == 0 || c == 9 || c == 10 || c == 13 || c == 32) {
      if (out.empty()) continue;
      break;
    }
    out += char(c);
  }
  return out;
}

// With resize off, an array longer than count keeps its extra bytes untouched. The answer may be
// short at the end of the file.
int64_t TGIS_StreamAbstract::ReadBytes(std::vector<uint8_t>& bytes, int64_t count, bool resize) {
  if (count <= 0) {
    if (resize) bytes.clear();
    return 0;
  }
  if (resize) bytes.resize(size_t(count));
  if (int64_t(bytes.size()) < count) throw EReadError("Array too small for the read");
  return Read(bytes.data(), count);
}

// ------------------------------------------------------------ buffered

TGIS_BufferedFileStream::TGIS_BufferedFileStream(const std::string& path, bool writable,
                                                 TGIS_ReadWriteEvent readEvent,
                                                 TGIS_ReadWriteEvent writeEvent)
    : TGIS_StreamAbstract(path, writable, std::move(readEvent), std::move(writeEvent)),
      writable_(writable) {
  // The open truncated the file, so the size is normally 0. The fstat result is not checked.
  if (writable) {
    fd_ = openFile(path, writable);
    struct stat st;
    fstat(fd_, &st);
    size_ = int64_t(st.st_size);
  } else {
    const cc::files::ReadOutcome r = in_.Open(path, cc::limits::MaxLayerFileBytes);
    if (!r) GisRaiseFileMapping(path, 0, r.Reason());
    size_ = int64_t(in_.Size());
  }
}

TGIS_BufferedFileStream::TGIS_BufferedFileStream(const std::string& path, cc::files::InputFile file,
                                                 TGIS_ReadWriteEvent readEvent)
    : TGIS_StreamAbstract(path, false, std::move(readEvent), nullptr),
      in_(std::move(file)),
      writable_(false) {
  // An InputFile that is not open is reported with the generic bad-descriptor message.
  if (!in_.IsOpen()) GisRaiseFileMapping(path, 0, std::generic_category().message(EBADF));
  size_ = int64_t(in_.Size());
}

// Written streams read back through their own descriptor. Read streams loop on InputFile::ReadAt,
// which moves no shared position, and stop at the first zero or negative answer.
int64_t TGIS_BufferedFileStream::readAt(void* buffer, int64_t count, int64_t offset) {
  if (fd_ >= 0) return preadAll(fd_, buffer, count, offset);
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const int64_t r = in_.ReadAt(uint64_t(offset + done), p + done, size_t(count - done));
    if (r <= 0) break;
    done += r;
  }
  return done;
}

TGIS_BufferedFileStream::~TGIS_BufferedFileStream() {
  if (fd_ >= 0) close(fd_);
}

// A negative filePos_, left by a Seek before the start, reads nothing. For example, a 100-byte
// read file gets a 100-byte buffer and an empty one a 1-byte buffer. filePos_ then moves past the
// block just read.
bool TGIS_BufferedFileStream::refill() {
  bufPos_ = 0;
  bufCount_ = 0;
  if (filePos_ < 0) return false;
  if (!buffer_) {
    // Made at the first read, never larger than a file read (a written
    // one may grow) and not cleared: each refill writes what it hands out.
    bufSize_ = writable_ ? BufferSize : int32_t(std::clamp<int64_t>(size_, 1, BufferSize));
    buffer_.reset(new uint8_t[size_t(bufSize_)]);
  }
  int64_t n = readAt(buffer_.get(), bufSize_, filePos_);
  if (n <= 0) return false;
  bufCount_ = int32_t(n);
  filePos_ += n;
  return true;
}

int TGIS_BufferedFileStream::nextByte() {
  // With a read hook, bytes go through Read so the hook is called for every byte.
  if (OnRead) return TGIS_StreamAbstract::nextByte();
  if (bufPos_ >= bufCount_ && !refill()) return -1;
  return buffer_[size_t(bufPos_++)];
}

int64_t TGIS_BufferedFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The logical start, for the hook: for example, filePos_ 8192, bufCount_ 4096 and bufPos_ 10
  // give 4106.
  int64_t start = filePos_ - bufCount_ + bufPos_;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (bufPos_ >= bufCount_) {
      // Large reads skip the buffer.
      if (count - done >= BufferSize && filePos_ >= 0) {
        int64_t n = readAt(out + done, count - done, filePos_);
        bufPos_ = bufCount_ = 0;
        if (n <= 0) break;
        filePos_ += n;
        done += n;
        continue;
      }
      if (!refill()) break;
    }
    int64_t n = std::min<int64_t>(count - done, bufCount_ - bufPos_);
    std::memcpy(out + done, buffer_.get() + bufPos_, size_t(n));
    bufPos_ += int32_t(n);
    done += n;
  }
  // The hook's count is clamped to INT32_MAX, while the answer is the full number read.
  if (OnRead) OnRead(this, start, buffer, int32_t(std::min<int64_t>(done, INT32_MAX)));
  return done;
}

int64_t TGIS_BufferedFileStream::Write(const void* buffer, int64_t count) {
  if (!writable_) throw EWriteError("Stream write error: \"" + path_ + "\" is read-only");
  if (count <= 0) return 0;
  // The position is taken before the buffer is dropped. Read-ahead bytes may be stale after the
  // write, and filePos_ is reset below in any case.
  int64_t place = filePos_ - bufCount_ + bufPos_;
  bufPos_ = bufCount_ = 0;
  if (place < 0) throw EWriteError("Stream write error: negative position");
  int64_t written;
  if (OnWrite) {
    // The hook gets a copy and the copy is what is written, so the caller's buffer is never
    // touched.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer),
                              static_cast<const uint8_t*>(buffer) + count);
    OnWrite(this, place, copy.data(), int32_t(std::min<int64_t>(count, INT32_MAX)));
    written = pwriteAll(fd_, copy.data(), count, place, path_);
  } else {
    written = pwriteAll(fd_, buffer, count, place, path_);
  }
  if (place + written > size_) size_ = place + written;
  filePos_ = place + written;
  return written;
}

// From the end, a positive offset moves back. An unknown origin goes to 0. The target is not
// checked: a negative one makes later reads answer nothing.
int64_t TGIS_BufferedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t cur = filePos_ - bufCount_ + bufPos_;
  int64_t target;
  switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = cur + offset; break;
    case soEnd: target = size_ - offset; break;
    default: target = 0;
  }
  int64_t blockStart = filePos_ - bufCount_;
  // A target inside the buffered block just moves bufPos_: with the block at 4096..8192, seeking
  // to 5000 sets bufPos_ to 904. A target equal to filePos_ leaves the buffer drained, so the next
  // read refills from there.
  if (bufCount_ > 0 && target >= blockStart && target <= filePos_) {
    bufPos_ = int32_t(target - blockStart);
  } else {
    filePos_ = target;
    bufPos_ = bufCount_ = 0;
  }
  return target;
}

void TGIS_BufferedFileStream::SetSize(int64_t size) {
  if (!writable_) throw EWriteError("Stream write error: \"" + path_ + "\" is read-only");
  const int64_t cur = filePos_ - bufCount_ + bufPos_;
  if (size < 0) throw EWriteError("Stream write error: \"" + path_ + "\" cannot be resized");
  if (ftruncate(fd_, off_t(size)) != 0) GisRaiseFileWrite(path_, errno);
  size_ = size;
  bufPos_ = bufCount_ = 0;
  // The position survives a resize but never past the new end.
  filePos_ = std::min(cur, size);
}

bool TGIS_BufferedFileStream::Eof() { return filePos_ - bufCount_ + bufPos_ >= size_; }

// Besides emptying the buffer, the stream is rewound to byte 0.
void TGIS_BufferedFileStream::FlushBuffer() {
  filePos_ = 0;
  bufPos_ = bufCount_ = 0;
}

// ------------------------------------------------------------ shared views

struct T_sharedView {
  // The absolute path is the registry key. refCount counts the streams holding the view, and view
  // stays null for an empty file.
  std::string path;
  int32_t refCount = 0;
  int fd = -1;
  void* view = nullptr;
  int64_t size = 0;
};

namespace {

struct ViewRegistry {
  std::mutex lock;
  std::vector<std::unique_ptr<T_sharedView>> views;
};

// The function-local static is built on first use and shared by all threads.
ViewRegistry& registry() {
  static ViewRegistry r;
  return r;
}

// A path already in the registry only gains a reference. Otherwise the file is opened, checked to
// be a regular file and mapped whole. On any failure the new entry is freed with its unique_ptr,
// never registered.
T_sharedView* acquireView(const std::string& path) {
  ViewRegistry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  // The registry lock first, then the current-folder lock inside.
  std::string abs = GetPathAbsolute("", path);
  for (auto& v : r.views)
    if (v->path == abs) {
      ++v->refCount;
      return v.get();
    }
  auto v = std::make_unique<T_sharedView>();
  v->path = abs;
  v->refCount = 1;
  // Without blocking: a FIFO at the name is refused below, not waited on.
  v->fd = open(abs.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (v->fd < 0) GisRaiseFileMapping(abs, 1000000, SystemErrorMessage());
  struct stat st;
  if (fstat(v->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (errno == 0 || S_ISDIR(st.st_mode)) errno = EISDIR;
    std::string sys = SystemErrorMessage();
    close(v->fd);
    GisRaiseFileMapping(abs, 1000000, sys);
  }
  v->size = int64_t(st.st_size);
  // An empty file is not mapped, since a zero-length mapping fails.
  if (v->size > 0) {
    void* p = mmap(nullptr, size_t(v->size), PROT_READ, MAP_SHARED, v->fd, 0);
    if (p == MAP_FAILED) {
      std::string sys = SystemErrorMessage();
      close(v->fd);
      GisRaiseFileMapping(abs, 3000000, sys);
    }
    v->view = p;
  }
  // Entries are held by unique_ptr, so returned pointers stay valid while the vector grows.
  r.views.push_back(std::move(v));
  return r.views.back().get();
}

// Answers false (errno set) when unmapping or closing failed.
bool releaseView(T_sharedView* view) noexcept {
  if (!view) return true;
  ViewRegistry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (--view->refCount > 0) return true;
  bool ok = true;
  int err = 0;
  if (view->view && munmap(view->view, size_t(view->size)) != 0) {
    ok = false;
    err = errno;
  }
  if (view->fd >= 0 && close(view->fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  r.views.erase(std::remove_if(r.views.begin(), r.views.end(),
                               [view](const auto& p) { return p.get() == view; }),
                r.views.end());
  if (!ok) errno = err;
  return ok;
}

}  // namespace

int32_t GisSharedViewCount() {
  std::lock_guard<std::mutex> g(registry().lock);
  return int32_t(registry().views.size());
}

int32_t GisSharedViewRefCount(const std::string& path) {
  std::lock_guard<std::mutex> g(registry().lock);
  // Lookups resolve the path as acquireView does, so relative and absolute names find the same
  // entry.
  std::string abs = GetPathAbsolute("", path);
  for (auto& v : registry().views)
    if (v->path == abs) return v->refCount;
  return 0;
}

// ------------------------------------------------------------ mapped stream

TGIS_MappedStream::TGIS_MappedStream(const std::string& path, bool writable,
                                     TGIS_ReadWriteEvent readEvent,
                                     TGIS_ReadWriteEvent writeEvent)
    : TGIS_StreamAbstract(path, writable, std::move(readEvent), std::move(writeEvent)) {
  // Writable streams get a new, truncated file of size 0 and no view. Read-only ones share the
  // registry's view of the file.
  if (writable) {
    fd_ = openFile(path, true);
  } else {
    view_ = acquireView(path);
    size_ = view_->size;
  }
}

// Failures here are dropped. After Close, fd_ is -1 and view_ is null, so nothing is released
// twice.
TGIS_MappedStream::~TGIS_MappedStream() {
  // A destructor cannot raise: Close reports failures.
  if (fd_ >= 0) close(fd_);
  releaseView(view_);
}

// All state is cleared before any error is raised, so a later Close or the destructor does nothing
// more. A close failure takes precedence over a release failure in the message.
void TGIS_MappedStream::Close() {
  bool ok = true;
  std::string sys;
  if (fd_ >= 0) {
    if (close(fd_) != 0) {
      ok = false;
      sys = SystemErrorMessage();
    }
    fd_ = -1;
  }
  T_sharedView* v = view_;
  view_ = nullptr;
  size_ = 0;
  pos_ = 0;
  cache_.clear();
  if (!releaseView(v) && ok) {
    ok = false;
    sys = SystemErrorMessage();
  }
  if (!ok) GisRaiseFileMapping(path_, 0, sys);
}

const uint8_t* TGIS_MappedStream::getMemory() const {
  return view_ ? static_cast<const uint8_t*>(view_->view) : nullptr;
}

int64_t TGIS_MappedStream::Read(void* buffer, int64_t count) {
  if (!view_) throw EReadError("Stream read error: \"" + path_ + "\" is write-only");
  // For example, with a size of 100: position 100 answers 0, while position 90 with count 20
  // raises bad format.
  if (pos_ >= size_) return 0;
  if (pos_ < 0 || count < 0 || count > size_ - pos_) GisRaiseBadFormat(path_);
  if (count == 0) return 0;
  // A short pread means the file shrank after it was mapped.
  if (preadAll(view_->fd, buffer, count, pos_) != count) GisRaiseBadFormat(path_);
  int64_t start = pos_;
  pos_ += count;
  if (OnRead) OnRead(this, start, buffer, int32_t(std::min<int64_t>(count, INT32_MAX)));
  return count;
}

// Refills a window of up to 4096 bytes starting at the position whenever the position leaves it.
// With a size of 10000 at position 9000, it reads 1000. A Seek back inside the window reuses the
// cached bytes.
int TGIS_MappedStream::nextByte() {
  if (OnRead || !view_) return TGIS_StreamAbstract::nextByte();
  if (pos_ >= size_) return -1;
  if (pos_ < 0) GisRaiseBadFormat(path_);
  int64_t off = pos_ - cacheStart_;
  if (off < 0 || off >= int64_t(cache_.size())) {
    int64_t want = std::min<int64_t>(4096, size_ - pos_);
    cache_.resize(size_t(want));
    int64_t got = preadAll(view_->fd, cache_.data(), want, pos_);
    if (got <= 0) {
      cache_.clear();
      GisRaiseBadFormat(path_);  // the file was cut short meanwhile
    }
    cache_.resize(size_t(got));
    cacheStart_ = pos_;
    off = 0;
  }
  ++pos_;
  return cache_[size_t(off)];
}

// Writes at pos_ and grows size_ when the write passes the old end.
int64_t TGIS_MappedStream::Write(const void* buffer, int64_t count) {
  if (fd_ < 0) throw EWriteError("Stream write error: \"" + path_ + "\" is read-only");
  if (count <= 0) return 0;
  if (pos_ < 0) throw EWriteError("Stream write error: negative position");
  int64_t written;
  if (OnWrite) {
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer),
                              static_cast<const uint8_t*>(buffer) + count);
    OnWrite(this, pos_, copy.data(), int32_t(std::min<int64_t>(count, INT32_MAX)));
    written = pwriteAll(fd_, copy.data(), count, pos_, path_);
  } else {
    written = pwriteAll(fd_, buffer, count, pos_, path_);
  }
  pos_ += written;
  lastWriteEnd_ = pos_;
  if (pos_ > size_) size_ = pos_;
  return written;
}

void TGIS_MappedStream::SetSize(int64_t size) {
  if (fd_ < 0) throw EWriteError("Stream write error: \"" + path_ + "\" is read-only");
  if (size < 0) throw EWriteError("Stream write error: \"" + path_ + "\" cannot be resized");
  if (ftruncate(fd_, off_t(size)) != 0) GisRaiseFileWrite(path_, errno);
  size_ = size;
  // The position is clamped to the new size.
  pos_ = std::min(pos_, size);
}

// Nothing is checked here. A negative position makes Read raise bad format and Write throw, and an
// origin not listed leaves the position as it was.
int64_t TGIS_MappedStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: pos_ = offset; break;
    case soCurrent: pos_ += offset; break;
    case soEnd: pos_ = size_ - offset; break;
  }
  return pos_;
}
