/*
 * Gives readers one way to open a main file, keep its first bytes and find files beside it,
 * wherever the files are held. A FileSource opens, lists and tests paths. The disk, MemoryFiles
 * (bytes stored under a path) and WrittenOver (files a save wrote, read back into memory over
 * another source) implement it. EntryChoice picks one entry of a folder for a wanted name.
 * OpenInfo opens its path through a source when built, keeps the head of the file, lists its
 * folder at most once on demand and resolves sibling names against that listing. Folder texts end
 * with '/', or are empty for the current folder.
 */
#include "platform/OpenInfo.h"

#include "platform/FormatRegistry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace cc::files {

namespace {

// The disk as a FileSource: opening goes straight to InputFile, and listings come from the folder
// itself.
class Disk : public FileSource {
public:
  ReadOutcome Open(const std::string& path, uint64_t maxBytes, InputFile& out) const override {
    return out.Open(path, maxBytes);
  }
  std::vector<std::string> List(const std::string& folder) const override {
    std::vector<std::string> names;
    // An empty folder text means the current folder. A folder that cannot be opened lists nothing,
    // just as an empty folder does.
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // readdir gives no set order; sorting by bytes makes listings repeatable and matches the order
    // of the other sources.
    std::sort(names.begin(), names.end());
    return names;
  }
  bool IsFile(const std::string& path) const override {
    struct stat st;
    // Only a regular file counts, and stat follows symbolic links to decide.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
};

}  // namespace

// The fallback test opens the path with no size limit and keeps only whether that worked; each
// source in this file overrides it with a direct test.
bool FileSource::IsFile(const std::string& path) const {
  InputFile f;
  return bool(Open(path, UINT64_MAX, f));
}

std::optional<std::string> FileSource::FindEntry(const std::string& folder, std::string_view name,
                                             bool (*same)(std::string_view, std::string_view)) const {
  // The loop stops at an exact spelling. Otherwise EntryChoice sees every entry and keeps the
  // smallest that same accepts.
  EntryChoice choice(name, same);
  for (const std::string& n : List(folder)) {
    choice.Offer(n);
    if (choice.Exact()) break;
  }
  return choice.Chosen();
}

// An exact spelling wins and ends the choice. Otherwise the smallest, in byte order, of the
// entries same accepts is kept, so the answer does not depend on the order of offers. Example: if
// same accepts both "a.dbf" and "a.Dbf" for "A.DBF", "a.Dbf" is kept, since 'D' sorts before 'd'.
void EntryChoice::Offer(std::string_view entry) {
  if (exact_) return;
  if (entry == name_) {
    exact_ = true;
    best_ = std::string(entry);
    return;
  }
  if (same_(entry, name_) && (!best_ || entry < std::string_view(*best_))) best_ = std::string(entry);
}

std::optional<std::string> EntryChoice::Chosen() const { return best_; }

// One disk source serves the whole program. It is made on first use, and a function-local static
// is initialised only once, even with several threads.
const std::shared_ptr<const FileSource>& DiskFiles() {
  static const std::shared_ptr<const FileSource> disk = std::make_shared<Disk>();
  return disk;
}

void MemoryFiles::Add(const std::string& path, std::vector<uint8_t> bytes) {
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  // The bytes move into the shared vector before the span is taken, so the span points at storage
  // that stays put while the owner lives. Adding again under the same path replaces the entry.
  const std::span<const uint8_t> view(*owned);
  files_[path] = Entry{std::move(owned), view};
}

void MemoryFiles::AddView(const std::string& path, std::span<const uint8_t> bytes) {
  // No owner is kept, so the caller's bytes must outlive this entry.
  files_[path] = Entry{nullptr, bytes};
}

ReadOutcome MemoryFiles::Open(const std::string& path, uint64_t maxBytes, InputFile& out) const {
  const auto it = files_.find(path);
  if (it == files_.end()) {
    // out is closed first so it holds no file from an earlier open; a missing path then answers
    // Missing with ENOENT.
    out.Close();
    return {ReadStatus::Missing, ENOENT};
  }
  return out.OpenMemory(it->second.bytes, it->second.owner, maxBytes);
}

// Only added paths are files; a folder exists here only as the prefix of a path and never counts
// as a file.
bool MemoryFiles::IsFile(const std::string& path) const { return files_.count(path) != 0; }

namespace {

// The entry of folder that path lies in or under (its name, or the name of
// the sub-folder on its way); empty when the path is not under folder (a
// folder's text ends with its '/', or is empty for the current one).
std::string_view entryUnder(std::string_view path, std::string_view folder) {
  // Example: under folder "maps/", "maps/roads/a.shp" gives "roads" and "maps/a.shp" gives
  // "a.shp". The folder's own text, or a path outside it, gives nothing.
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return {};
  const std::string_view rest = path.substr(folder.size());
  return rest.substr(0, rest.find('/'));
}

}  // namespace

std::vector<std::string> MemoryFiles::List(const std::string& folder) const {
  std::vector<std::string> names;
  // Without its trailing '/', "maps" could match paths under "maps2/", so such a folder text lists
  // nothing.
  if (!folder.empty() && folder.back() != '/') return names;
  // The files of the folder and the folders below it, each once, sorted
  // as a listing of the disk is.
  for (auto it = files_.lower_bound(std::string_view(folder)); it != files_.end(); ++it) {
    const std::string& path = it->first;
    // files_ is sorted, so every path that starts with folder comes in one run from lower_bound,
    // and the first path without that prefix ends the run.
    if (path.compare(0, folder.size(), folder) != 0) break;
    const std::string_view n = entryUnder(path, folder);
    if (!n.empty()) names.emplace_back(n);
  }
  // Map order is not listing order once paths are cut at '/'. "a/b.txt" comes before "a/b/x"
  // because '.' sorts before '/', yet the entry "b" must come before "b.txt". Each file under a
  // sub-folder also yields that sub-folder's name again, hence the dedup.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<std::string> MemoryFiles::FindEntry(const std::string& folder, std::string_view name,
                                              bool (*same)(std::string_view, std::string_view)) const {
  // The entries List gives, looked at in place: the paths that begin with
  // the folder's text, in the order of the map (the choice does not depend
  // on it).
  if (!folder.empty() && folder.back() != '/') return std::nullopt;
  EntryChoice choice(name, same);
  // A name without '/' can be checked directly. A stored file folder + name, or any path under
  // folder + name + "/", is the exact entry that EntryChoice would choose, so no walk is needed.
  if (!name.empty() && name.find('/') == std::string_view::npos) {
    // The name as spelled: a file, or a folder some path lies under.
    std::string path;
    path.reserve(folder.size() + name.size() + 1);
    path.append(folder).append(name);
    if (files_.count(path)) return std::string(name);
    path += '/';
    const auto below = files_.lower_bound(std::string_view(path));
    if (below != files_.end() && below->first.compare(0, path.size(), path) == 0) return std::string(name);
  }
  // Otherwise every entry of the run is offered. Names repeat once for each file under a
  // sub-folder, which changes nothing, since EntryChoice keeps the smallest.
  for (auto it = files_.lower_bound(std::string_view(folder)); it != files_.end(); ++it) {
    const std::string& path = it->first;
    if (path.compare(0, folder.size(), folder) != 0) break;
    const std::string_view n = entryUnder(path, folder);
    if (!n.empty()) choice.Offer(n);
  }
  return choice.Chosen();
}

WrittenOver::WrittenOver(std::shared_ptr<const FileSource> below) {
  // Stacking on another WrittenOver copies its source below and its records, so reads never pass
  // through a chain of layers. Later Take calls on this object leave the older one unchanged. A
  // null source below means the disk.
  if (const auto* over = dynamic_cast<const WrittenOver*>(below.get())) {
    below_ = over->below_;
    kept_ = over->kept_;
    failed_ = over->failed_;
  } else {
    below_ = below ? std::move(below) : DiskFiles();
  }
}

void WrittenOver::Take(const std::string& path, uint64_t maxBytes) {
  InputFile file;
  // The file is read afresh and whole, up to maxBytes, straight through InputFile rather than
  // through the source below.
  ReadOutcome outcome = file.Open(path, maxBytes);
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  if (outcome) outcome = file.ReadAll(*bytes);
  // A failed read drops any kept bytes. A failure other than Missing is recorded, so Open reports
  // it instead of falling back to the source below.
  if (!outcome) {
    kept_.erase(path);
    // A file written and removed again (a save that failed put back what
    // stood there before) is not what the save left: the source below
    // answers for it, as before the save.
    if (outcome.status == ReadStatus::Missing)
      failed_.erase(path);
    else
      failed_[path] = outcome;
    return;
  }
  failed_.erase(path);
  kept_[path] = std::move(bytes);
}

ReadOutcome WrittenOver::Open(const std::string& path, uint64_t maxBytes, InputFile& out) const {
  // Order matters: a recorded failure hides both the kept bytes and the source below, and kept
  // bytes hide the source below.
  if (const auto it = failed_.find(path); it != failed_.end()) {
    out.Close();
    return it->second;
  }
  if (const auto it = kept_.find(path); it != kept_.end()) return out.OpenMemory(it->second, maxBytes);
  return below_->Open(path, maxBytes, out);
}

bool WrittenOver::IsFile(const std::string& path) const {
  // Answers as Open would: a path with a recorded failure is not a file, even where the source
  // below has one.
  if (failed_.count(path)) return false;
  return kept_.count(path) || below_->IsFile(path);
}

std::vector<std::string> WrittenOver::List(const std::string& folder) const {
  std::vector<std::string> names = below_->List(folder);
  // Kept files are added to the listing only for a folder text that is empty or ends in '/', the
  // form entryUnder needs.
  if (folder.empty() || folder.back() == '/')
    for (const auto& [path, bytes] : kept_)
      if (const std::string_view n = entryUnder(path, folder); !n.empty()) names.emplace_back(n);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string FolderOf(const std::string& path) {
  // The trailing '/' is kept: "data/roads.shp" gives "data/". A bare name gives the empty text of
  // the current folder, the form List and FindEntry expect.
  const size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string NameOf(const std::string& path) {
  const size_t sep = path.find_last_of('/');
  // The text after the last '/', or the whole path when it has none.
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

OpenInfo::OpenInfo(std::string path, uint64_t maxBytes, Access access,
                   std::shared_ptr<const FileSource> source)
    : path_(std::move(path)), access_(access), source_(source ? std::move(source) : DiskFiles()) {
  // name_ is built before the open. The open's result goes to outcome_ and is not thrown.
  name_ = PathName(path_, std::string(), source_.get());
  openMain(maxBytes);
}

void OpenInfo::openMain(uint64_t maxBytes) {
  outcome_ = source_->Open(path_, maxBytes, file_);
  if (!outcome_) return;
  // Bytes already in memory are not copied: the head points into them, and their owner is held
  // beside it.
  if (file_.InMemory()) {
    headInPlace_ = true;
    headAt_ = file_.Bytes().data();
    headSize_ = size_t(std::min<uint64_t>(headBytes, file_.Size()));
    headOwner_ = file_.Owner();
    return;
  }
  // From disk, at most headBytes from the start are read into head_. A failed or empty read leaves
  // head_ empty; a short read keeps what came.
  head_.resize(size_t(std::min<uint64_t>(headBytes, file_.Size())));
  const int64_t n = head_.empty() ? 0 : file_.ReadAt(0, head_.data(), head_.size());
  head_.resize(n > 0 ? size_t(n) : 0);
}

OpenInfo OpenInfo::Address(std::string address, std::shared_ptr<const FileSource> source) {
  OpenInfo info;
  info.source_ = source ? std::move(source) : DiskFiles();
  info.name_ = PathName(address, std::string(), info.source_.get());
  info.path_ = std::move(address);
  // An address is never opened. outcome_ says Missing, and the empty names_ list makes
  // FolderNames, InFolder and Sibling find nothing beside it.
  info.outcome_ = {ReadStatus::Missing, ENOENT};
  // Nothing beside an address.
  info.names_.emplace();
  return info;
}

OpenInfo OpenInfo::ForPath(std::string text, uint64_t maxBytes, Access access,
                           std::shared_ptr<const FileSource> source) {
  OpenInfo info;
  info.source_ = source ? std::move(source) : DiskFiles();
  info.access_ = access;
  info.name_ = PathName(std::move(text), std::string(), info.source_.get());
  // PathName decides whether the text names a file; only then is the file opened, as in the
  // constructor.
  if (info.name_.IsFile()) {
    info.path_ = info.name_.File();
    info.openMain(maxBytes);
  } else {
    // A parameter text or an address: nothing is opened or listed.
    info.path_ = info.name_.Text();
    info.outcome_ = {ReadStatus::Missing, ENOENT};
    info.names_.emplace();
  }
  return info;
}

// Moves the open file out and leaves a closed one behind; path_, outcome_ and the head stay as
// they were.
InputFile OpenInfo::TakeFile() { return std::exchange(file_, InputFile()); }

const std::vector<std::string>& OpenInfo::FolderNames() const {
  // The folder is listed on first use and the list is kept for every later call, so changes to the
  // folder after that are not seen.
  if (!names_) names_ = source_->List(FolderOf(path_));
  return *names_;
}

std::optional<std::string> OpenInfo::InFolder(std::string_view name) const {
  const std::string folder = FolderOf(path_);
  // Files in memory are looked up by name; a folder of the disk is listed
  // once for every name asked about.
  if (!names_ && source_->InMemory()) {
    // Before any listing exists, an in-memory source is asked about each name directly, which
    // avoids listing all its paths. Once names_ exists (an address, or a folder already listed),
    // the listing is used.
    std::optional<std::string> entry = source_->FindEntry(folder, name, &SameName);
    if (entry) entry->insert(0, folder);
    return entry;
  }
  EntryChoice choice(name, &SameName);
  for (const std::string& n : FolderNames()) {
    choice.Offer(n);
    if (choice.Exact()) break;
  }
  std::optional<std::string> entry = choice.Chosen();
  // The choice is a bare name; the folder's text goes in front so that the answer is a path
  // OpenPath can open.
  if (entry) entry->insert(0, folder);
  return entry;
}

std::optional<std::string> OpenInfo::Sibling(std::string_view ext) const {
  const std::string name = NameOf(path_);
  const size_t dot = name.rfind('.');
  // The stem is the main file's name up to its last dot, or the whole name when it has none. ext
  // is appended as given, lower-cased in ASCII, so it must carry its own dot: "data/Roads.SHP"
  // with ".DBF" asks InFolder for "Roads.dbf".
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return InFolder(stem + lower);
}

ReadOutcome OpenInfo::OpenPath(const std::string& path, uint64_t maxBytes, InputFile& out) const {
  // Other files open through the same source as the main file, so memory and written-over sources
  // apply to them too.
  return source_->Open(path, maxBytes, out);
}

}  // namespace cc::files
