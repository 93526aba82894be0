// Replacing a set of files that belong together (a main file, its index and
// its table) so that after a failure, a kill or a power cut at any moment an
// open finds the whole old set or the whole new one, never a mix.
//
// The steps are those of ReplaceFile (FileReplace.h), for every file of the
// set, with a journal between them:
//
//   1. any unfinished earlier replacement of the set is undone first
//      (RecoverFileSet); then each "<name>~tmp" is created exclusively,
//      without following links, with the old file's permissions, and the
//      caller writes the new files there ("<name>~tmp1" ... "~tmp9" where
//      another user's file holds that name, which is never removed; a
//      file of the user's own there fails the save, naming it);
//   2. Commit: each temporary file is checked to be the one created (no
//      link put in its place), synced and closed;
//   3. each old file is kept under its backup name (a hard link, or a synced
//      copy where links are refused); a set without backups keeps it under
//      "<name>~old" (or "<name>~old1" ... when a file nobody knows holds
//      that name: it is never removed) until the commit is over;
//   4. the journal "<first name>~set" is written (itself replaced whole and
//      synced) naming every file, its backup, whether an old file was there
//      and which files (device and inode) the new file and the backup are:
//      from now on the set is unfinished;
//   5. each temporary file is renamed over its name; the folder is synced;
//   6. the journal is removed and the folder synced: this is the commit
//      point, the new set is whole; the names set aside are removed (each
//      only while it holds the old file the save kept there).
//
// State an open may find, by the last step done:
//
//   before 4      no journal: the old set (temporaries left over carry our
//                 mark and are removed by the next save; a name set aside
//                 stays, harmless);
//   4 to 5        journal: RecoverFileSet puts each backup back over its
//                 name, removes new files that had no old one and the
//                 temporaries, then the journal: the old set;
//   6             no journal: the new set.
//
// A journal is acted upon only when it belongs to the user recovering and
// is writable by no one else (the writer makes it readable and writable by
// its owner alone), its header is this writer's, it names exactly the set
// being opened with the backup names the format gives (or the names set
// aside), the names hold the files it identifies, as a save of ours leaves
// them (a folder copied after a killed save holds other files), and those
// files belong to the journal's owner. Another user's file at a name the
// save had freed or not yet taken (a temporary name, a name that had no
// old file, a backup name already put back) is neither made nor kept by
// the save: it is left where it is and the set put back around it; the
// next save then fails naming it where it may not be replaced. Everything
// else a journal holds
// (names, device and inode numbers) anyone who lists the folder can read,
// so a journal another user planted in a shared folder would otherwise
// make the owner's open remove the set. Anything else is refused, naming
// the journal (EPERM for one of another owner or writable by others,
// EBADMSG for one not ours by its content), and nothing is touched.
//
// A failure at any step before 6 puts the old set back the same way and
// raises ReplaceError; when even that fails, the journal stays, so that the
// next open finishes the undoing. All files of a set live in one folder;
// the journal names them without the folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cc::files {

// The journal of an unfinished replacement of the set whose first file is
// firstPath.
std::string FileSetJournalName(const std::string& firstPath);
// Whether anything (a file, a link, a folder) stands at that journal's
// name: a cheap test before an open names its whole set.
bool FileSetJournalPresent(const std::string& firstPath);

// What an open calls before reading a set: paths are its files as a save
// names them (the first names the journal), backups the backup names the
// format gives them (empty: none). When the journal of an unfinished
// replacement of exactly this set is there, the old set is put back (see
// above). Answers true when it undid a replacement. A journal that cannot
// be read, is not ours (by its owner, its permissions or its content) or
// names another set, or a step that fails, raises ReplaceError naming it.
bool RecoverFileSet(const std::vector<std::string>& paths, const std::vector<std::string>& backups = {});

// The files the replace helpers gave their names to (every ReplaceFile and
// every committed set), noted on the thread that wrote them, each with a
// number from one count shared by all threads. A layer whose files are
// held in memory learns so what its own save just wrote, to read that
// rather than the bytes it held before.
//
// The number of the last file noted on any thread (0: none yet).
uint64_t WrittenFilesMark();
// The paths written on this thread after mark, oldest first, each once.
// Only the latest kWrittenFilesKept are remembered.
std::vector<std::string> FilesWrittenSince(uint64_t mark);
inline constexpr size_t kWrittenFilesKept = 64;
// Notes path as written on this thread (the replace helpers call it once
// the new file holds the name).
void NoteFileWritten(const std::string& path);

class FileSetReplace {
public:
  // paths: the final names, the first one names the journal; backups: one
  // backup name per path (empty, or an empty name: no backup kept). Undoes
  // an unfinished earlier replacement, then creates the temporary files.
  // Raises ReplaceError (Step::Create) when one cannot be created, and
  // std::invalid_argument for names in different folders.
  explicit FileSetReplace(std::vector<std::string> paths, std::vector<std::string> backups = {});
  // Removes the temporary files when the set was not committed.
  ~FileSetReplace();
  FileSetReplace(const FileSetReplace&) = delete;
  FileSetReplace& operator=(const FileSetReplace&) = delete;

  size_t Size() const { return paths_.size(); }
  const std::string& Path(size_t i) const { return paths_.at(i); }
  // Where file i is to be written (the caller opens it by this name, writes
  // and closes it before Commit).
  const std::string& TemporaryPath(size_t i) const { return temps_.at(i); }
  // Replaces the set (steps 2 to 6). Raises ReplaceError with the file a
  // step failed on; the old set is then in place (or restored by the next
  // open, when the undoing itself failed).
  void Commit();

private:
  void discardTemporaries();

  std::vector<std::string> paths_;
  std::vector<std::string> backups_;
  std::vector<std::string> temps_;
  std::vector<int> fds_;
  // The files created at the temporary names (device, inode).
  std::vector<std::pair<uint64_t, uint64_t>> made_;
  bool committed_ = false;
};

}  // namespace cc::files
