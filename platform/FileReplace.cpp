#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/FileRead.h"
#include "platform/Limits.h"

namespace cc::files {

namespace {

constexpr size_t kSinkBuffer = size_t(1) << 16;

std::string stepText(ReplaceError::Step step) {
  switch (step) {
    case ReplaceError::Step::Create: return "cannot create";
    case ReplaceError::Step::Write: return "cannot write";
    case ReplaceError::Step::Backup: return "cannot keep the earlier file as";
    case ReplaceError::Step::Rename: return "cannot replace";
  }
  return "cannot write";
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Best effort: a folder that cannot be synced (some file systems refuse)
// still holds the renamed file; the data itself was synced before.
void syncFolder(const std::string& path) {
  const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Keeps the file at path under backup. A hard link leaves the name in place
// all the time; file systems without hard links get a synced copy.
void keepBackup(const std::string& path, const std::string& backup) {
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
    throw ReplaceError(ReplaceError::Step::Backup, errno, backup);
  if (::link(path.c_str(), backup.c_str()) == 0) return;
  const int err = errno;
  if (err != EXDEV && err != EPERM && err != EMLINK && err != ENOTSUP && err != ENOSYS)
    throw ReplaceError(ReplaceError::Step::Backup, err, backup);
  std::vector<uint8_t> old;
  if (ReadOutcome r = ReadWholeFile(path, limits::MaxWholeFileBytes, old); !r)
    throw ReplaceError(ReplaceError::Step::Backup, r.error ? r.error : EIO, backup);
  try {
    ReplaceFile(backup, old.data(), old.size());
  } catch (const ReplaceError& e) {
    throw ReplaceError(ReplaceError::Step::Backup, e.error(), backup);
  }
}

}  // namespace

ReplaceError::ReplaceError(Step step, int error, std::string path)
    : std::runtime_error(stepText(step) + " \"" + path + "\": " +
                         std::generic_category().message(error)),
      step_(step),
      error_(error),
      path_(std::move(path)) {}

std::string ReplaceError::Reason() const { return std::generic_category().message(error_); }

std::string TemporaryName(const std::string& path) { return path + "~tmp"; }

void ReplaceSink::writeAll(const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw ReplaceError(ReplaceError::Step::Write, w < 0 ? errno : ENOSPC, path_);
    p += w;
    n -= size_t(w);
  }
}

void ReplaceSink::flush() {
  if (buffer_.empty()) return;
  writeAll(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void ReplaceSink::Write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  written_ += size;
  if (buffer_.size() + size <= kSinkBuffer) {
    buffer_.insert(buffer_.end(), p, p + size);
    return;
  }
  flush();
  if (size >= kSinkBuffer) {
    writeAll(p, size);
  } else {
    buffer_.insert(buffer_.end(), p, p + size);
  }
}

void ReplaceFile(const std::string& path, const std::function<void(ReplaceSink&)>& produce,
                 const std::string& backup, BackupFailure onBackupFailure) {
  const std::string tmp = TemporaryName(path);
  // A temporary file left by an earlier failure is removed; whatever else
  // stands at its name (a folder) makes the exclusive create fail. A link
  // there is removed as a name, never followed.
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw ReplaceError(ReplaceError::Step::Create, errno, tmp);

  bool closed = false;
  auto discard = [&] {
    if (!closed) ::close(fd);
    closed = true;
    ::unlink(tmp.c_str());
  };
  try {
    // A replaced file keeps its permissions.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0)
      throw ReplaceError(ReplaceError::Step::Write, errno, tmp);
    ReplaceSink sink(fd, tmp);
    sink.buffer_.reserve(kSinkBuffer);
    produce(sink);
    sink.flush();
    // EINVAL: a file system that cannot sync at all; the rename still
    // replaces the file whole.
    if (::fsync(fd) != 0 && errno != EINVAL) throw ReplaceError(ReplaceError::Step::Write, errno, tmp);
    closed = true;
    if (::close(fd) != 0) throw ReplaceError(ReplaceError::Step::Write, errno, tmp);

    if (!backup.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      try {
        keepBackup(path, backup);
      } catch (const ReplaceError&) {
        if (onBackupFailure == BackupFailure::Fails) throw;
      }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0)
      throw ReplaceError(ReplaceError::Step::Rename, errno, path);
  } catch (...) {
    discard();
    throw;
  }
  syncFolder(path);
}

void ReplaceFile(const std::string& path, const void* data, size_t size, const std::string& backup,
                 BackupFailure onBackupFailure) {
  ReplaceFile(path, [&](ReplaceSink& out) { out.Write(data, size); }, backup, onBackupFailure);
}

}  // namespace cc::files
