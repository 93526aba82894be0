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

int systemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ReplaceSyscalls& callTable() {
  static ReplaceSyscalls table = SystemReplaceSyscalls();
  return table;
}

}  // namespace

ReplaceSyscalls SystemReplaceSyscalls() {
  return ReplaceSyscalls{systemOpen, ::write, ::fsync, ::close, ::fchmod, ::rename, ::link, ::unlink};
}

ReplaceSyscalls& ReplaceCalls() { return callTable(); }

namespace replace_steps {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int CreateTemporary(const std::string& tmp, const std::string& modeFrom) {
  const ReplaceSyscalls& sys = ReplaceCalls();
  // A temporary file left by an earlier failure is removed; whatever else
  // stands at its name (a folder) makes the exclusive create fail.
  sys.unlink(tmp.c_str());
  const int fd = sys.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw ReplaceError(ReplaceError::Step::Create, errno, tmp);
  // A replaced file keeps its permissions.
  struct stat st;
  if (::stat(modeFrom.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      sys.fchmod(fd, st.st_mode & 07777) != 0) {
    const int err = errno;
    sys.close(fd);
    sys.unlink(tmp.c_str());
    throw ReplaceError(ReplaceError::Step::Write, err, tmp);
  }
  return fd;
}

void WriteAll(int fd, const void* data, size_t size, const std::string& path) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t w = ReplaceCalls().write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw ReplaceError(ReplaceError::Step::Write, w < 0 ? errno : ENOSPC, path);
    p += w;
    size -= size_t(w);
  }
}

void SyncAndClose(int fd, const std::string& path) {
  const ReplaceSyscalls& sys = ReplaceCalls();
  // EINVAL: a file system that cannot sync at all; the rename still
  // replaces the file whole.
  if (sys.fsync(fd) != 0 && errno != EINVAL) {
    const int err = errno;
    sys.close(fd);
    throw ReplaceError(ReplaceError::Step::Write, err, path);
  }
  if (sys.close(fd) != 0) throw ReplaceError(ReplaceError::Step::Write, errno, path);
}

void KeepBackup(const std::string& path, const std::string& backup) {
  const ReplaceSyscalls& sys = ReplaceCalls();
  if (sys.unlink(backup.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
    throw ReplaceError(ReplaceError::Step::Backup, errno, backup);
  if (sys.link(path.c_str(), backup.c_str()) == 0) return;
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

void SyncFolder(const std::string& path, bool strict) {
  const ReplaceSyscalls& sys = ReplaceCalls();
  const std::string folder = FolderOf(path);
  const int fd = sys.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (strict) throw ReplaceError(ReplaceError::Step::Write, errno, folder);
    return;
  }
  const int rc = sys.fsync(fd);
  const int err = errno;
  sys.close(fd);
  if (strict && rc != 0 && err != EINVAL) throw ReplaceError(ReplaceError::Step::Write, err, folder);
}

}  // namespace replace_steps

ReplaceError::ReplaceError(Step step, int error, std::string path)
    : std::runtime_error(stepText(step) + " \"" + path + "\": " +
                         std::generic_category().message(error)),
      step_(step),
      error_(error),
      path_(std::move(path)) {}

std::string ReplaceError::Reason() const { return std::generic_category().message(error_); }

std::string TemporaryName(const std::string& path) { return path + "~tmp"; }

void ReplaceSink::writeAll(const uint8_t* p, size_t n) { replace_steps::WriteAll(fd_, p, n, path_); }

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
  namespace steps = replace_steps;
  const ReplaceSyscalls& sys = ReplaceCalls();
  const std::string tmp = TemporaryName(path);
  int fd = steps::CreateTemporary(tmp, path);
  try {
    ReplaceSink sink(fd, tmp);
    sink.buffer_.reserve(kSinkBuffer);
    produce(sink);
    sink.flush();
    const int syncing = fd;
    fd = -1;
    steps::SyncAndClose(syncing, tmp);

    struct stat st;
    if (!backup.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      try {
        steps::KeepBackup(path, backup);
      } catch (const ReplaceError&) {
        if (onBackupFailure == BackupFailure::Fails) throw;
      }
    }
    if (sys.rename(tmp.c_str(), path.c_str()) != 0)
      throw ReplaceError(ReplaceError::Step::Rename, errno, path);
  } catch (...) {
    if (fd >= 0) sys.close(fd);
    sys.unlink(tmp.c_str());
    throw;
  }
  // Best effort: a folder that cannot be synced (some file systems refuse)
  // still holds the renamed file; the data itself was synced before.
  steps::SyncFolder(path, false);
}

void ReplaceFile(const std::string& path, const void* data, size_t size, const std::string& backup,
                 BackupFailure onBackupFailure) {
  ReplaceFile(path, [&](ReplaceSink& out) { out.Write(data, size); }, backup, onBackupFailure);
}

}  // namespace cc::files
