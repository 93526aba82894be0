#include "platform/FileSetReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/FileRead.h"
#include "platform/FileReplace.h"
#include "platform/Limits.h"

namespace cc::files {

namespace {

namespace steps = replace_steps;

constexpr char kJournalHeader[] = "file set journal 1\n";

// How the old file of an entry was kept.
enum class Kept : char {
  Nothing = '0',  // there was no old file
  Backup = '1',   // under the format's backup name, which stays
  Aside = '2',    // under "<name>~old", removed once the set is replaced
};

struct Entry {
  std::string name;    // the final name, without the folder
  std::string backup;  // where the old file was kept, without the folder
  Kept kept = Kept::Nothing;
};

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string asideName(const std::string& path) { return path + "~old"; }

// A name the journal may hold: one item of the folder, nothing outside it.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Names are bytes: each is ended by a NUL, which no name holds.
std::string journalText(const std::vector<Entry>& entries) {
  std::string text = kJournalHeader;
  for (const Entry& e : entries) {
    text += e.name;
    text += '\0';
    text += e.backup;
    text += '\0';
    text += char(e.kept);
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
    // After the backup: the mark of what was kept and the line end.
    if (end2 == std::string::npos || end2 + 2 >= text.size() || text[end2 + 2] != '\n') return false;
    e.backup = text.substr(end1 + 1, end2 - end1 - 1);
    const char kept = text[end2 + 1];
    if (kept != char(Kept::Nothing) && kept != char(Kept::Backup) && kept != char(Kept::Aside))
      return false;
    e.kept = Kept(kept);
    if (!plainName(e.name) || (e.kept != Kept::Nothing && !plainName(e.backup))) return false;
    entries.push_back(std::move(e));
    at = end2 + 3;
  }
  return !entries.empty();
}

// Puts the old set back: every kept file over its name, a new file that
// had no old one removed, the temporaries removed; the folder synced; the
// journal removed last, so that a kill on the way leaves it for the next
// try. Each step may be repeated: a backup already put back is no more at
// its name.
void undo(const std::string& folder, const std::vector<Entry>& entries, const std::string& journal) {
  const ReplaceSyscalls& sys = ReplaceCalls();
  for (const Entry& e : entries) {
    const std::string path = inFolder(folder, e.name);
    if (e.kept == Kept::Nothing) {
      // EISDIR: a folder stands at the name, so no new file took it.
      if (sys.unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
        throw ReplaceError(ReplaceError::Step::Rename, errno, path);
    } else {
      const std::string kept = inFolder(folder, e.backup);
      if (sys.rename(kept.c_str(), path.c_str()) != 0 && errno != ENOENT)
        throw ReplaceError(ReplaceError::Step::Rename, errno, path);
      // The same file under both names: the rename left the second one.
      if (e.kept == Kept::Aside) sys.unlink(kept.c_str());
    }
    sys.unlink(TemporaryName(path).c_str());
  }
  steps::SyncFolder(journal, true);
  if (sys.unlink(journal.c_str()) != 0 && errno != ENOENT)
    throw ReplaceError(ReplaceError::Step::Rename, errno, journal);
  steps::SyncFolder(journal, false);
}

}  // namespace

std::string FileSetJournalName(const std::string& firstPath) { return firstPath + "~set"; }

bool RecoverFileSet(const std::string& firstPath) {
  const std::string journal = FileSetJournalName(firstPath);
  std::string text;
  const ReadOutcome r = ReadWholeFile(journal, limits::MaxFileSetJournalBytes, text);
  if (r.status == ReadStatus::Missing) return false;
  if (!r) throw ReplaceError(ReplaceError::Step::Rename, r.error ? r.error : EINVAL, journal);
  std::vector<Entry> entries;
  if (!parseJournal(text, entries) || entries.front().name != baseName(firstPath))
    throw ReplaceError(ReplaceError::Step::Rename, EBADMSG, journal);
  undo(steps::FolderOf(firstPath), entries, journal);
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
  RecoverFileSet(paths_.front());
  // Names set aside by a save killed after its commit point.
  for (size_t i = 0; i < paths_.size(); ++i)
    if (backups_[i].empty()) ReplaceCalls().unlink(asideName(paths_[i]).c_str());
  try {
    for (const std::string& p : paths_) {
      temps_.push_back(TemporaryName(p));
      fds_.push_back(steps::CreateTemporary(temps_.back(), p));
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
      const int fd = fds_[i];
      fds_[i] = -1;
      steps::SyncAndClose(fd, temps_[i]);
    }
    for (size_t i = 0; i < paths_.size(); ++i) {
      Entry& e = entries[i];
      e.name = baseName(paths_[i]);
      struct stat st;
      if (::lstat(paths_[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string kept = backups_[i].empty() ? asideName(paths_[i]) : backups_[i];
      steps::KeepBackup(paths_[i], kept);
      e.backup = baseName(kept);
      e.kept = backups_[i].empty() ? Kept::Aside : Kept::Backup;
    }
    const std::string text = journalText(entries);
    ReplaceFile(journal, text.data(), text.size());
    steps::SyncFolder(journal, true);
  } catch (...) {
    // Nothing has taken a name yet: the old set stands as it was.
    for (const Entry& e : entries)
      if (e.kept == Kept::Aside) sys.unlink(inFolder(folder, e.backup).c_str());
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
  steps::SyncFolder(journal, false);
  for (const Entry& e : entries)
    if (e.kept == Kept::Aside) sys.unlink(inFolder(folder, e.backup).c_str());
}

}  // namespace cc::files
