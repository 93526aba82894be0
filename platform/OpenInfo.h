// What a format is handed to identify and open a file: the path, the first
// bytes, the main file already open (taken over by the reader, never opened
// a second time), the access wanted, and the names in the file's folder,
// listed once and matched without regard to case, so that the files beside
// the main one (ROADS.DBF beside roads.shp) are found without a probe per
// name.
//
// Every file goes through a FileSource: the disk (regular files only,
// opened without blocking, within a cap) or a set of files in memory, so
// that tests and fuzzers feed the readers without touching the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileRead.h"
#include "platform/FormatRegistry.h"
#include "platform/PathName.h"

namespace cc::files {

// Where files come from.
class FileSource {
public:
  virtual ~FileSource() = default;
  // Opens the file at path (at most maxBytes) into out.
  virtual ReadOutcome Open(const std::string& path, uint64_t maxBytes, InputFile& out) const = 0;
  // The names (not paths) of the entries of a folder ("" is the current
  // one); empty when it cannot be listed.
  virtual std::vector<std::string> List(const std::string& folder) const = 0;
  // True when a regular file stands at path (the default opens it).
  virtual bool IsFile(const std::string& path) const;
  // The name of the entry of folder (as List takes it) that is name as
  // spelled, else the first in List's order that same takes for it; none
  // when there is none. The default lists the folder; a source that can
  // look a name up answers without building the list.
  virtual std::optional<std::string> FindEntry(const std::string& folder, std::string_view name,
                                           bool (*same)(std::string_view, std::string_view)) const;
  // True when the files are held by the source itself and have no place on
  // the disk: no date, no journal and no file beside them there to look at.
  virtual bool InMemory() const { return false; }
};

// The one rule by which every source finds a name in a folder: the entry
// spelled as asked when there is one, else the least entry (in byte order,
// the order of a listing of the disk) that same takes for it. Entries are
// offered one by one, in any order.
class EntryChoice {
public:
  EntryChoice(std::string_view name, bool (*same)(std::string_view, std::string_view))
      : name_(name), same_(same) {}
  void Offer(std::string_view entry);
  // True once the name as spelled was offered: nothing can beat it.
  bool Exact() const { return exact_; }
  std::optional<std::string> Chosen() const;

private:
  std::string_view name_;
  bool (*same_)(std::string_view, std::string_view);
  bool exact_ = false;
  std::optional<std::string> best_;
};

// The disk, through InputFile.
const std::shared_ptr<const FileSource>& DiskFiles();

// Files held in memory under their paths. The folders on the way to a
// path are entries of the folders above them, as on the disk, so a name is
// found in another case in the same way along the whole path.
class MemoryFiles : public FileSource {
public:
  void Add(const std::string& path, std::vector<uint8_t> bytes);
  // Bytes the caller keeps alive, unchanged, as long as this set or any
  // file opened from it is in use (a fuzz input): read in place, never
  // copied.
  void AddView(const std::string& path, std::span<const uint8_t> bytes);
  ReadOutcome Open(const std::string& path, uint64_t maxBytes, InputFile& out) const override;
  std::vector<std::string> List(const std::string& folder) const override;
  bool IsFile(const std::string& path) const override;
  std::optional<std::string> FindEntry(const std::string& folder, std::string_view name,
                                   bool (*same)(std::string_view, std::string_view)) const override;
  bool InMemory() const override { return true; }

private:
  struct Entry {
    std::shared_ptr<const void> owner;  // none for bytes the caller keeps
    std::span<const uint8_t> bytes;
  };
  std::map<std::string, Entry, std::less<>> files_;
};

// The files a layer held in memory wrote on the disk, read back whole just
// after they were written and kept, over the layer's own source: a path
// kept here is read from here (a failure as well), any other from below.
// Nothing is asked of the disk afterwards.
class WrittenOver : public FileSource {
public:
  // Over below; over another WrittenOver, over what that one lies on, with
  // the files it kept (so that saves made one after another do not pile up
  // every earlier version).
  explicit WrittenOver(std::shared_ptr<const FileSource> below);
  // Reads the file at path from the disk now (within maxBytes) and keeps
  // its bytes, or the failure.
  void Take(const std::string& path, uint64_t maxBytes);
  ReadOutcome Open(const std::string& path, uint64_t maxBytes, InputFile& out) const override;
  std::vector<std::string> List(const std::string& folder) const override;
  bool IsFile(const std::string& path) const override;
  bool InMemory() const override { return true; }

private:
  std::shared_ptr<const FileSource> below_;
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> kept_;
  std::map<std::string, ReadOutcome> failed_;
};

enum class Access { Read, Update };

// The folder part of a path with its separator ("" for a bare name), and
// the name part.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

class OpenInfo {
public:
  // Opens the main file at once (within maxBytes) and reads its first
  // bytes; a path that cannot be opened gives an OpenInfo without a file,
  // whose Outcome says why. source: none means the disk.
  OpenInfo(std::string path, uint64_t maxBytes, Access access = Access::Read,
           std::shared_ptr<const FileSource> source = nullptr);

  // A record of a server address: nothing is opened or listed.
  static OpenInfo Address(std::string address, std::shared_ptr<const FileSource> source = nullptr);

  // The record of a path text as the layer factory is handed it: what the
  // text names is decided once (PathName); a file is opened at its
  // absolute path (the part before any "?"), which becomes Path; a
  // parameter text or an address is kept as given and never read.
  static OpenInfo ForPath(std::string text, uint64_t maxBytes, Access access = Access::Read,
                          std::shared_ptr<const FileSource> source = nullptr);

  // What the path names, decided when the record was made.
  const PathName& Name() const { return name_; }
  PathKind Kind() const { return name_.Kind(); }

  const std::string& Path() const { return path_; }
  Access GetAccess() const { return access_; }
  const ReadOutcome& Outcome() const { return outcome_; }
  // Up to headBytes of the start of the file (empty without a file); bytes
  // in memory are seen in place.
  std::span<const uint8_t> Head() const {
    return headInPlace_ ? std::span<const uint8_t>(headAt_, headSize_) : std::span<const uint8_t>(head_);
  }
  static constexpr size_t headBytes = kIdentifyBytes;
  bool HasFile() const { return file_.IsOpen(); }
  // The main file while the record holds it, for a look before the open
  // (reads by position leave nothing to undo).
  const InputFile& File() const { return file_; }
  // The main file, handed over once; afterwards the record holds none.
  InputFile TakeFile();

  // The names of the main file's folder, read on first use and kept.
  const std::vector<std::string>& FolderNames() const;
  // The path of the file beside the main one whose name is the main name
  // with its extension replaced by ext (".dbf"), matched without case: the
  // name as spelled (lower-case ext) when present, else any spelling the
  // folder holds; none when the folder holds no such name.
  std::optional<std::string> Sibling(std::string_view ext) const;
  // The same for a name in the main file's folder ("roads.tif").
  std::optional<std::string> InFolder(std::string_view name) const;
  // Opens a file through the record's source (the path is taken as it is).
  ReadOutcome OpenPath(const std::string& path, uint64_t maxBytes, InputFile& out) const;
  const std::shared_ptr<const FileSource>& Source() const { return source_; }

private:
  OpenInfo() = default;
  void openMain(uint64_t maxBytes);

  PathName name_;
  std::string path_;
  Access access_ = Access::Read;
  std::shared_ptr<const FileSource> source_;
  ReadOutcome outcome_;
  InputFile file_;
  std::vector<uint8_t> head_;
  // The head of a file in memory, and what keeps its bytes alive.
  bool headInPlace_ = false;
  const uint8_t* headAt_ = nullptr;
  size_t headSize_ = 0;
  std::shared_ptr<const void> headOwner_;
  mutable std::optional<std::vector<std::string>> names_;
};

}  // namespace cc::files
