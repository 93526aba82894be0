#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/FileRead.h"
#include "platform/FileSetReplace.h"
#include "platform/Limits.h"

namespace cc::files {

namespace {

constexpr size_t kSinkBuffer = size_t(1) << 16;

// The mark a temporary file carries while it is one (an extended
// attribute): a file found at a temporary name is ours to remove only with
// it.
constexpr char kTemporaryAttribute[] = "user.replace.temporary";
constexpr char kTemporaryMark[] = "a temporary file of the file replacement";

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

bool OwnTemporary(const std::string& tmp) {
  char mark[sizeof kTemporaryMark] = {};
  const ssize_t n = ::lgetxattr(tmp.c_str(), kTemporaryAttribute, mark, sizeof mark);
  return n == ssize_t(sizeof kTemporaryMark - 1) && std::memcmp(mark, kTemporaryMark, size_t(n)) == 0;
}

void ReleaseTemporary(const std::string& tmp) { ::lremovexattr(tmp.c_str(), kTemporaryAttribute); }

int CreateTemporary(const std::string& tmp, const std::string& modeFrom) {
  const ReplaceSyscalls& sys = ReplaceCalls();
  // What stands at the name goes only when it holds nothing of anyone's: a
  // temporary file an earlier save of ours left (it carries our mark, or
  // is empty: a save stopped between the create and the mark), or a link
  // (removed as a name, never followed), and only when it is this user's:
  // in a folder open to all, another user's link or empty file is theirs.
  // Anything else (a file of the user's, a folder) stays, and the
  // exclusive create fails naming it.
  struct stat there;
  if (::lstat(tmp.c_str(), &there) == 0 && there.st_uid == ::geteuid() &&
      (S_ISLNK(there.st_mode) || (S_ISREG(there.st_mode) && (there.st_size == 0 || OwnTemporary(tmp)))))
    sys.unlink(tmp.c_str());
  const int fd = sys.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw ReplaceError(ReplaceError::Step::Create, errno, tmp);
  // Best effort: a file system without extended attributes leaves the
  // file unmarked, and a save killed there leaves it for the user.
  ::fsetxattr(fd, kTemporaryAttribute, kTemporaryMark, sizeof kTemporaryMark - 1, 0);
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

void KeepBackup(const std::string& path, const std::string& backup, bool fresh) {
  const ReplaceSyscalls& sys = ReplaceCalls();
  if (!fresh && sys.unlink(backup.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
    throw ReplaceError(ReplaceError::Step::Backup, errno, backup);
  if (sys.link(path.c_str(), backup.c_str()) == 0) return;
  const int err = errno;
  if (err != EXDEV && err != EPERM && err != EMLINK && err != ENOTSUP && err != ENOSYS)
    throw ReplaceError(ReplaceError::Step::Backup, err, backup);
  std::vector<uint8_t> old;
  if (ReadOutcome r = ReadWholeFile(path, limits::MaxWholeFileBytes, old); !r)
    throw ReplaceError(ReplaceError::Step::Backup, r.error ? r.error : EIO, backup);
  if (!fresh) {
    try {
      ReplaceFile(backup, old.data(), old.size());
    } catch (const ReplaceError& e) {
      throw ReplaceError(ReplaceError::Step::Backup, e.error(), backup);
    }
    return;
  }
  // A copy under a name nobody holds: created exclusively, never through a
  // link, removed again when it cannot be completed.
  const int fd = sys.open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw ReplaceError(ReplaceError::Step::Backup, errno, backup);
  try {
    try {
      WriteAll(fd, old.data(), old.size(), backup);
    } catch (...) {
      sys.close(fd);
      throw;
    }
    SyncAndClose(fd, backup);
  } catch (const ReplaceError& e) {
    sys.unlink(backup.c_str());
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

std::string ReplacedName(const std::string& path) {
  constexpr std::string_view kTmp = "~tmp";
  return path.size() > kTmp.size() && path.ends_with(kTmp) ? path.substr(0, path.size() - kTmp.size()) : path;
}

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
  struct stat made {};
  ::fstat(fd, &made);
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
    // The file that took the name is no more a temporary one. (Stopped
    // before this, the file keeps a mark that only a temporary name reads.)
    steps::ReleaseTemporary(path);
  } catch (...) {
    if (fd >= 0) sys.close(fd);
    // Only the file made here goes, or a link put in its place (removed as
    // a name); a file another hand put there stays.
    struct stat now;
    if (::lstat(tmp.c_str(), &now) == 0 &&
        (S_ISLNK(now.st_mode) || (now.st_dev == made.st_dev && now.st_ino == made.st_ino)))
      sys.unlink(tmp.c_str());
    throw;
  }
  NoteFileWritten(path);
  // Best effort: a folder that cannot be synced (some file systems refuse)
  // still holds the renamed file; the data itself was synced before.
  steps::SyncFolder(path, false);
}

void ReplaceFile(const std::string& path, const void* data, size_t size, const std::string& backup,
                 BackupFailure onBackupFailure) {
  ReplaceFile(path, [&](ReplaceSink& out) { out.Write(data, size); }, backup, onBackupFailure);
}

}  // namespace cc::files
