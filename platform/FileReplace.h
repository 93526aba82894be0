// One way to replace a file, so that a failure, a kill or a power cut at any
// moment leaves either the complete old file or the complete new one under
// the name:
//
//   1. the temporary file is created at "<name>~tmp" exclusively, never
//      through a symbolic link, and marked as ours (an extended attribute,
//      taken off once it has the name); what stands there already is
//      removed only when it is a temporary file of ours (marked, or empty)
//      or a link, and anything else (a file of the user's, a folder) fails
//      the replacement naming it;
//   2. the new content is written and flushed to the disk (fsync); a
//      replaced file's permissions carry over;
//   3. where the format keeps a backup, the old file is linked under the
//      backup name (a hard link, so the name never disappears; a copy where
//      the file system has no hard links);
//   4. the temporary file is renamed over the name and the folder is synced.
//
// A failure at any step removes the temporary file, leaves the old file as
// it was and raises ReplaceError. File names are bytes, passed to the
// system as given. A layer made of several files replaces them as one set
// through FileSetReplace (FileSetReplace.h), built of the same steps.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cc::files {

class ReplaceError : public std::runtime_error {
public:
  enum class Step {
    Create,  // the temporary file could not be created
    Write,   // writing or flushing the temporary file failed
    Backup,  // the old file could not be kept under the backup name
    Rename,  // the temporary file could not take the name
  };
  ReplaceError(Step step, int error, std::string path);
  Step step() const { return step_; }
  int error() const { return error_; }
  // The name the failing step worked on (the temporary file, the backup or
  // the name being replaced).
  const std::string& path() const { return path_; }
  // The system's text for error().
  std::string Reason() const;

private:
  Step step_;
  int error_;
  std::string path_;
};

enum class BackupFailure;

// Where a producer writes the new content; buffered. Write raises
// ReplaceError (Step::Write) when the disk refuses.
class ReplaceSink {
public:
  void Write(const void* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  uint64_t Written() const { return written_; }

private:
  friend void ReplaceFile(const std::string&, const std::function<void(ReplaceSink&)>&,
                          const std::string&, BackupFailure);
  ReplaceSink(int fd, const std::string& path) : fd_(fd), path_(path) {}
  void flush();
  void writeAll(const uint8_t* p, size_t n);

  int fd_;
  const std::string& path_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
};

// The temporary name beside a file: the name followed by "~tmp".
std::string TemporaryName(const std::string& path);
// The name a temporary file stands in for (path less "~tmp"), for
// messages; any other path as it is.
std::string ReplacedName(const std::string& path);

// What a replacement does when the old file cannot be kept as the backup.
enum class BackupFailure {
  Fails,    // the replacement fails (the old file stays, nothing written)
  Ignored,  // the new file is written all the same
};

// Replaces the file at path by what produce writes. backup: where the old
// file is kept (empty: no backup; nothing is kept when no regular file
// stands at the name). An exception from produce removes the temporary file
// and propagates unchanged.
void ReplaceFile(const std::string& path, const std::function<void(ReplaceSink&)>& produce,
                 const std::string& backup = std::string(),
                 BackupFailure onBackupFailure = BackupFailure::Fails);
void ReplaceFile(const std::string& path, const void* data, size_t size,
                 const std::string& backup = std::string(),
                 BackupFailure onBackupFailure = BackupFailure::Fails);

// The system calls of the replace helpers (this one and FileSetReplace), in
// one table, so that a test can make any of them fail (no space, a failed
// sync, a refused rename) or stop the process at a chosen call. Reads go
// through FileRead and are not part of it.
struct ReplaceSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
};
// The table in use; a test swaps entries and puts SystemReplaceSyscalls()
// back when done.
ReplaceSyscalls& ReplaceCalls();
ReplaceSyscalls SystemReplaceSyscalls();

// The steps both replace helpers are made of. Each raises ReplaceError
// naming the file it worked on.
namespace replace_steps {
// The folder holding path ("." for a bare name).
std::string FolderOf(const std::string& path);
// Removes a stale temporary file of ours at tmp (a link there is removed as
// a name, never followed; anything else stays) and creates tmp
// exclusively, without following links, with the permissions of the
// regular file at modeFrom when there is one, marked as a temporary file
// of ours. Answers the open descriptor.
int CreateTemporary(const std::string& tmp, const std::string& modeFrom);
// Whether the regular file at tmp carries the mark of our temporary files.
bool OwnTemporary(const std::string& tmp);
// Takes the mark of a temporary file off the file at path (one that took
// its name).
void ReleaseTemporary(const std::string& path);
// Writes all bytes (Step::Write on failure; a write of 0 bytes counts as no
// space left).
void WriteAll(int fd, const void* data, size_t size, const std::string& path);
// fsync (a file system that cannot sync at all, EINVAL, is let go) and
// close; the descriptor is closed in every case.
void SyncAndClose(int fd, const std::string& path);
// Keeps the regular file at path under backup: a hard link, so the name
// never goes missing, or a synced copy where links are refused. fresh: the
// backup name must be free (Step::Backup with EEXIST when anything holds
// it); otherwise a file there is replaced.
void KeepBackup(const std::string& path, const std::string& backup, bool fresh = false);
// Syncs the folder holding path. Strict: a folder that cannot be opened or
// synced raises Step::Write; otherwise it is best effort.
void SyncFolder(const std::string& path, bool strict);
}  // namespace replace_steps

}  // namespace cc::files
