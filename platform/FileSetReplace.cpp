#include "platform/FileSetReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <deque>
#include <stdexcept>

#include "platform/FileRead.h"
#include "platform/FileReplace.h"
#include "platform/Limits.h"

namespace cc::files {

namespace {

namespace steps = replace_steps;

// The second line of the header is what only this writer puts there.
constexpr char kJournalHeader[] = "file set journal 2\nwritten by the set replacement of this program\n";

// How the old file of an entry was kept.
enum class Kept : char {
  Nothing = '0',  // there was no old file
  Backup = '1',   // under the format's backup name, which stays
  Aside = '2',    // under "<name>~old", removed once the set is replaced
};

// Which file a name holds: its device and inode.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};

struct Entry {
  std::string name;    // the final name, without the folder
  std::string backup;  // where the old file was kept, without the folder
  Kept kept = Kept::Nothing;
  FileId made;  // the new file (the temporary, renamed over the name)
  FileId old;   // the kept old file (its backup)
};

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Names an old file is set aside under: "<name>~old", then "<name>~old1"
// to "<name>~old9" where a file nobody knows (never ours to remove) holds
// the first.
constexpr int kAsideNames = 10;
std::string asideName(const std::string& path, int k = 0) {
  return path + "~old" + (k == 0 ? std::string() : std::to_string(k));
}
bool isAsideName(const std::string& name, const std::string& of) {
  for (int k = 0; k < kAsideNames; ++k)
    if (name == asideName(of, k)) return true;
  return false;
}

// Temporary names: "<name>~tmp", then "<name>~tmp1" to "<name>~tmp9" where
// another user's file holds the first (in a shared folder the owner can
// neither remove it nor write through it). The journal identifies the
// files made there, so the undoing finds them under any of these names.
constexpr int kTemporaryNames = 10;
std::string temporaryName(const std::string& path, int k) {
  return TemporaryName(path) + (k == 0 ? std::string() : std::to_string(k));
}

// Creates path's first temporary name not held by another user's file;
// answers its descriptor, the name in tmp. A file of the user's own there
// still fails the save, naming it.
int createTemporary(const std::string& path, const std::string& modeFrom, std::string& tmp) {
  for (int k = 0;; ++k) {
    tmp = temporaryName(path, k);
    try {
      return replace_steps::CreateTemporary(tmp, modeFrom);
    } catch (const ReplaceError& x) {
      struct stat st;
      const bool strangers = x.error() == EEXIST && ::lstat(tmp.c_str(), &st) == 0 && st.st_uid != ::geteuid();
      if (!strangers || k + 1 == kTemporaryNames) throw;
    }
  }
}

// A name the journal may hold: one item of the folder, nothing outside it.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool idOf(const std::string& path, FileId& id) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

void putNumber(std::string& text, uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  text.append(buf, r.ptr);
}

// Names are bytes: each is ended by a NUL, which no name holds; then the
// mark of what was kept and the two file identities as decimal numbers.
std::string journalText(const std::vector<Entry>& entries) {
  std::string text = kJournalHeader;
  for (const Entry& e : entries) {
    text += e.name;
    text += '\0';
    text += e.backup;
    text += '\0';
    text += char(e.kept);
    for (const uint64_t v : {e.made.dev, e.made.ino, e.old.dev, e.old.ino}) {
      text += ' ';
      putNumber(text, v);
    }
    text += '\n';
  }
  return text;
}

bool parseJournal(const std::string& text, std::vector<Entry>& entries) {
  const std::string header = kJournalHeader;
  if (text.compare(0, header.size(), header) != 0) return false;
  size_t at = header.size();
  while (at < text.size()) {
    Entry e;
    const size_t end1 = text.find('\0', at);
    if (end1 == std::string::npos) return false;
    e.name = text.substr(at, end1 - at);
    const size_t end2 = text.find('\0', end1 + 1);
    const size_t eol = end2 == std::string::npos ? end2 : text.find('\n', end2 + 1);
    if (eol == std::string::npos || eol < end2 + 2) return false;
    e.backup = text.substr(end1 + 1, end2 - end1 - 1);
    const char kept = text[end2 + 1];
    if (kept != char(Kept::Nothing) && kept != char(Kept::Backup) && kept != char(Kept::Aside))
      return false;
    e.kept = Kept(kept);
    const char* p = text.data() + end2 + 2;
    const char* const end = text.data() + eol;
    for (uint64_t* v : {&e.made.dev, &e.made.ino, &e.old.dev, &e.old.ino}) {
      if (p == end || *p != ' ') return false;
      const auto r = std::from_chars(p + 1, end, *v);
      if (r.ec != std::errc() || r.ptr == p + 1) return false;
      p = r.ptr;
    }
    if (p != end) return false;
    if (!plainName(e.name) || (e.kept != Kept::Nothing && !plainName(e.backup))) return false;
    entries.push_back(std::move(e));
    at = eol + 1;
  }
  return !entries.empty();
}

// What a name of an entry holds now.
enum class Holds { Nothing, Made, Old, Other };

Holds holds(const std::string& path, const Entry& e) {
  FileId id;
  if (!idOf(path, id)) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT ? Holds::Nothing : Holds::Other;
  }
  if (id == e.made) return Holds::Made;
  if (e.kept != Kept::Nothing && id == e.old) return Holds::Old;
  return Holds::Other;
}

// Whether a name holds another user's file (or link, or folder): never
// one a save of the journal's owner made or kept, so never ours to move or
// remove.
bool strangers(const std::string& path, uid_t owner) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid != owner;
}

// Whether the entry's names hold the files the journal identifies, in a
// state that our save (or an undoing of it) leaves: a name without old file
// holds nothing or the file the save made; a name with one holds that old
// file again, or its backup holds it (the name then holds the new file,
// the old one where the backup is a copy, or nothing). Files that are not
// the ones recorded (a folder copied or moved after a killed save) make
// the journal another's: it is not acted on. A name without old file is
// free from the kill until the save's rename: another user's file put
// there (a sticky shared folder lets anyone add a name) is neither made
// nor kept by the save; the undoing leaves it alone, and it must not keep
// the owner's set mixed for good.
bool consistent(const std::string& folder, const Entry& e, uid_t owner) {
  const std::string path = inFolder(folder, e.name);
  const Holds now = holds(path, e);
  if (e.kept == Kept::Nothing)
    return now == Holds::Nothing || now == Holds::Made || (now == Holds::Other && strangers(path, owner));
  if (now == Holds::Old) return true;
  return holds(inFolder(folder, e.backup), e) == Holds::Old;
}

// Puts the old set back: every kept file over its name where the new one
// took it, a new file that had no old one removed, the temporaries removed;
// the folder synced; the journal removed last, so that a kill on the way
// leaves it for the next try. Only files the journal identifies are moved
// or removed, so each step may be repeated: a backup already put back is no
// more at its name.
void undo(const std::string& folder, const std::vector<Entry>& entries, const std::string& journal) {
  const ReplaceSyscalls& sys = ReplaceCalls();
  for (const Entry& e : entries) {
    const std::string path = inFolder(folder, e.name);
    const Holds now = holds(path, e);
    if (e.kept == Kept::Nothing) {
      if (now == Holds::Made && sys.unlink(path.c_str()) != 0 && errno != ENOENT)
        throw ReplaceError(ReplaceError::Step::Rename, errno, path);
    } else {
      const std::string kept = inFolder(folder, e.backup);
      if (holds(kept, e) == Holds::Old) {
        if (now == Holds::Made || now == Holds::Nothing) {
          if (sys.rename(kept.c_str(), path.c_str()) != 0 && errno != ENOENT)
            throw ReplaceError(ReplaceError::Step::Rename, errno, path);
        } else if (e.kept == Kept::Aside) {
          // The old file still stands at its name: the name set aside goes.
          sys.unlink(kept.c_str());
        }
      }
    }
    for (int k = 0; k < kTemporaryNames; ++k) {
      const std::string tmp = temporaryName(path, k);
      if (holds(tmp, e) == Holds::Made) sys.unlink(tmp.c_str());
    }
  }
  steps::SyncFolder(journal, true);
  if (sys.unlink(journal.c_str()) != 0 && errno != ENOENT)
    throw ReplaceError(ReplaceError::Step::Rename, errno, journal);
  steps::SyncFolder(journal, false);
}

// Writes the journal whole under its name (a temporary file synced and
// renamed), readable and writable by its owner alone whatever the process's
// file mask: a journal others may write is never acted upon.
void writeJournal(const std::string& journal, const std::string& text) {
  const ReplaceSyscalls& sys = ReplaceCalls();
  std::string tmp;
  int fd = createTemporary(journal, journal, tmp);
  struct stat made {};
  ::fstat(fd, &made);
  try {
    if (sys.fchmod(fd, S_IRUSR | S_IWUSR) != 0) throw ReplaceError(ReplaceError::Step::Write, errno, tmp);
    steps::WriteAll(fd, text.data(), text.size(), tmp);
    const int syncing = fd;
    fd = -1;
    steps::SyncAndClose(syncing, tmp);
    if (sys.rename(tmp.c_str(), journal.c_str()) != 0) throw ReplaceError(ReplaceError::Step::Rename, errno, journal);
  } catch (...) {
    if (fd >= 0) sys.close(fd);
    FileId id;
    if (idOf(tmp, id) && id == FileId{uint64_t(made.st_dev), uint64_t(made.st_ino)}) sys.unlink(tmp.c_str());
    throw;
  }
  steps::ReleaseTemporary(journal);
}

}  // namespace

std::string FileSetJournalName(const std::string& firstPath) { return firstPath + "~set"; }

bool FileSetJournalPresent(const std::string& firstPath) {
  struct stat st;
  return ::lstat(FileSetJournalName(firstPath).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool RecoverFileSet(const std::vector<std::string>& paths, const std::vector<std::string>& backups) {
  if (paths.empty()) throw std::invalid_argument("an empty file set");
  const std::string journal = FileSetJournalName(paths.front());
  InputFile file;
  ReadOutcome r = file.Open(journal, limits::MaxFileSetJournalBytes);
  if (r.status == ReadStatus::Missing) return false;
  if (!r) throw ReplaceError(ReplaceError::Step::Rename, r.error ? r.error : EINVAL, journal);
  // Whose the journal is: the file read stands at its name (no link to
  // another), belongs to the user recovering and is writable by no one
  // else. Its content and the identities of the files it names are open to
  // anyone who can list the folder, so a journal another user put there (a
  // sticky shared folder lets anyone add a name, never remove another's
  // file) must not make the owner remove or move the set.
  struct stat read {}, named {};
  const bool trusted = file.Status(read) && ::lstat(journal.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
                       named.st_dev == read.st_dev && named.st_ino == read.st_ino &&
                       read.st_uid == ::geteuid() && (read.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!trusted) throw ReplaceError(ReplaceError::Step::Rename, EPERM, journal);
  std::string text;
  r = file.ReadAll(text);
  if (!r) throw ReplaceError(ReplaceError::Step::Rename, r.error ? r.error : EINVAL, journal);
  std::vector<Entry> entries;
  const std::string folder = steps::FolderOf(paths.front());
  bool ours = parseJournal(text, entries) && entries.size() == paths.size();
  // Exactly the set being opened, each old file under the name this
  // program gives its backup, and only files the journal identifies.
  for (size_t i = 0; ours && i < paths.size(); ++i) {
    const Entry& e = entries[i];
    const std::string backup = i < backups.size() ? baseName(backups[i]) : std::string();
    ours = steps::FolderOf(paths[i]) == folder && e.name == baseName(paths[i]) &&
           (e.kept == Kept::Nothing || (e.kept == Kept::Backup && !backup.empty() && e.backup == backup) ||
            (e.kept == Kept::Aside && isAsideName(e.backup, baseName(paths[i])))) &&
           consistent(folder, e, read.st_uid);
  }
  if (!ours) throw ReplaceError(ReplaceError::Step::Rename, EBADMSG, journal);
  // The files it would move or remove (those it identifies where a save
  // leaves them: the made or the old file at the name, the old one at its
  // backup name) belong to the journal's owner too: a journal of the
  // user's own beside another user's set is not acted on. Any other file
  // (another user's at a temporary name, at a name without old file, or at
  // a backup name the undoing already freed, even where it took the
  // number of a file removed before) is left where it is and does not stop
  // the owner's set from being put back.
  for (const Entry& e : entries) {
    const std::string path = inFolder(folder, e.name);
    const Holds now = holds(path, e);
    if ((now == Holds::Made || now == Holds::Old) && strangers(path, read.st_uid))
      throw ReplaceError(ReplaceError::Step::Rename, EPERM, journal);
    if (e.kept == Kept::Nothing) continue;
    const std::string kept = inFolder(folder, e.backup);
    if (holds(kept, e) == Holds::Old && strangers(kept, read.st_uid))
      throw ReplaceError(ReplaceError::Step::Rename, EPERM, journal);
  }
  undo(folder, entries, journal);
  return true;
}

FileSetReplace::FileSetReplace(std::vector<std::string> paths, std::vector<std::string> backups)
    : paths_(std::move(paths)), backups_(std::move(backups)) {
  if (paths_.empty()) throw std::invalid_argument("an empty file set");
  backups_.resize(paths_.size());
  const std::string folder = steps::FolderOf(paths_.front());
  for (size_t i = 0; i < paths_.size(); ++i) {
    if (steps::FolderOf(paths_[i]) != folder || !plainName(baseName(paths_[i])) ||
        (!backups_[i].empty() &&
         (steps::FolderOf(backups_[i]) != folder || !plainName(baseName(backups_[i])))))
      throw std::invalid_argument("the files of a set must lie in one folder: " + paths_[i]);
  }
  RecoverFileSet(paths_, backups_);
  try {
    for (const std::string& p : paths_) {
      std::string tmp;
      fds_.push_back(createTemporary(p, p, tmp));
      temps_.push_back(tmp);
      struct stat st {};
      ::fstat(fds_.back(), &st);
      made_.emplace_back(uint64_t(st.st_dev), uint64_t(st.st_ino));
    }
  } catch (...) {
    discardTemporaries();
    throw;
  }
}

FileSetReplace::~FileSetReplace() {
  if (!committed_) discardTemporaries();
}

void FileSetReplace::discardTemporaries() {
  const ReplaceSyscalls& sys = ReplaceCalls();
  for (size_t i = 0; i < temps_.size(); ++i) {
    if (i < fds_.size() && fds_[i] >= 0) sys.close(fds_[i]);
    if (i < fds_.size()) fds_[i] = -1;
    // Only the file made here goes, or a link put in its place (removed as
    // a name); a file another hand put there stays.
    FileId id;
    struct stat st;
    if ((i < made_.size() && idOf(temps_[i], id) && id == FileId{made_[i].first, made_[i].second}) ||
        (::lstat(temps_[i].c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
      sys.unlink(temps_[i].c_str());
  }
}

void FileSetReplace::Commit() {
  if (committed_) throw std::logic_error("a file set is committed once");
  const ReplaceSyscalls& sys = ReplaceCalls();
  const std::string folder = steps::FolderOf(paths_.front());
  const std::string journal = FileSetJournalName(paths_.front());
  std::vector<Entry> entries(paths_.size());

  try {
    for (size_t i = 0; i < paths_.size(); ++i) {
      // The file written must be the one created: nothing put in its place.
      struct stat mine, named;
      if (::fstat(fds_[i], &mine) != 0) throw ReplaceError(ReplaceError::Step::Write, errno, temps_[i]);
      if (::lstat(temps_[i].c_str(), &named) != 0)
        throw ReplaceError(ReplaceError::Step::Write, errno, temps_[i]);
      if (!S_ISREG(named.st_mode) || named.st_dev != mine.st_dev || named.st_ino != mine.st_ino)
        throw ReplaceError(ReplaceError::Step::Write, S_ISLNK(named.st_mode) ? ELOOP : EEXIST, temps_[i]);
      entries[i].made = {uint64_t(mine.st_dev), uint64_t(mine.st_ino)};
      const int fd = fds_[i];
      fds_[i] = -1;
      steps::SyncAndClose(fd, temps_[i]);
    }
    for (size_t i = 0; i < paths_.size(); ++i) {
      Entry& e = entries[i];
      e.name = baseName(paths_[i]);
      struct stat st;
      if (::lstat(paths_[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      std::string kept = backups_[i];
      if (kept.empty()) {
        // A name set aside is one nobody holds: a file found at it (the
        // user's, or one a killed save left) is never removed.
        for (int k = 0;; ++k) {
          kept = asideName(paths_[i], k);
          try {
            steps::KeepBackup(paths_[i], kept, true);
            break;
          } catch (const ReplaceError& x) {
            if (x.error() != EEXIST || k + 1 == kAsideNames)
              throw ReplaceError(ReplaceError::Step::Backup, x.error(), asideName(paths_[i]));
          }
        }
        e.kept = Kept::Aside;
      } else {
        steps::KeepBackup(paths_[i], kept);
        e.kept = Kept::Backup;
      }
      e.backup = baseName(kept);
      if (!idOf(kept, e.old)) throw ReplaceError(ReplaceError::Step::Backup, EEXIST, kept);
    }
    writeJournal(journal, journalText(entries));
    steps::SyncFolder(journal, true);
  } catch (...) {
    // Nothing has taken a name yet: the old set stands as it was.
    for (const Entry& e : entries)
      if (e.kept == Kept::Aside && holds(inFolder(folder, e.backup), e) == Holds::Old)
        sys.unlink(inFolder(folder, e.backup).c_str());
    sys.unlink(journal.c_str());
    discardTemporaries();
    throw;
  }

  try {
    for (size_t i = 0; i < paths_.size(); ++i)
      if (sys.rename(temps_[i].c_str(), paths_[i].c_str()) != 0)
        throw ReplaceError(ReplaceError::Step::Rename, errno, paths_[i]);
    steps::SyncFolder(journal, true);
    // The commit point.
    if (sys.unlink(journal.c_str()) != 0) throw ReplaceError(ReplaceError::Step::Rename, errno, journal);
  } catch (const ReplaceError&) {
    try {
      undo(folder, entries, journal);
    } catch (const ReplaceError&) {
      // The journal stays: the next open of the set puts the old one back.
    }
    discardTemporaries();
    throw;
  }
  committed_ = true;
  // The files that took their names are no more temporary ones.
  for (const std::string& p : paths_) steps::ReleaseTemporary(p);
  for (const std::string& p : paths_) NoteFileWritten(p);
  steps::SyncFolder(journal, false);
  for (const Entry& e : entries)
    if (e.kept == Kept::Aside && holds(inFolder(folder, e.backup), e) == Holds::Old)
      sys.unlink(inFolder(folder, e.backup).c_str());
}

// ------------------------------------------------------------ written files

namespace {

std::atomic<uint64_t> writtenCount{0};

struct Written {
  uint64_t number;
  std::string path;
};

// This thread's latest, oldest first.
std::deque<Written>& writtenHere() {
  thread_local std::deque<Written> written;
  return written;
}

}  // namespace

uint64_t WrittenFilesMark() { return writtenCount.load(std::memory_order_relaxed); }

void NoteFileWritten(const std::string& path) {
  std::deque<Written>& written = writtenHere();
  written.push_back({writtenCount.fetch_add(1, std::memory_order_relaxed) + 1, path});
  while (written.size() > kWrittenFilesKept) written.pop_front();
}

std::vector<std::string> FilesWrittenSince(uint64_t mark) {
  std::vector<std::string> paths;
  for (const Written& w : writtenHere())
    if (w.number > mark && std::find(paths.begin(), paths.end(), w.path) == paths.end()) paths.push_back(w.path);
  return paths;
}

}  // namespace cc::files
