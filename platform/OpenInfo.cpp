#include "platform/OpenInfo.h"

#include "platform/FormatRegistry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace cc::files {

namespace {

class Disk : public FileSource {
public:
  ReadOutcome Open(const std::string& path, uint64_t maxBytes, InputFile& out) const override {
    return out.Open(path, maxBytes);
  }
  std::vector<std::string> List(const std::string& folder) const override {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  bool IsFile(const std::string& path) const override {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
};

}  // namespace

bool FileSource::IsFile(const std::string& path) const {
  InputFile f;
  return bool(Open(path, UINT64_MAX, f));
}

std::optional<std::string> FileSource::FindEntry(const std::string& folder, std::string_view name,
                                             bool (*same)(std::string_view, std::string_view)) const {
  const std::vector<std::string> names = List(folder);
  if (std::find(names.begin(), names.end(), name) != names.end()) return std::string(name);
  for (const std::string& n : names)
    if (same(n, name)) return n;
  return std::nullopt;
}

const std::shared_ptr<const FileSource>& DiskFiles() {
  static const std::shared_ptr<const FileSource> disk = std::make_shared<Disk>();
  return disk;
}

void MemoryFiles::Add(const std::string& path, std::vector<uint8_t> bytes) {
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const std::span<const uint8_t> view(*owned);
  files_[path] = Entry{std::move(owned), view};
}

void MemoryFiles::AddView(const std::string& path, std::span<const uint8_t> bytes) {
  files_[path] = Entry{nullptr, bytes};
}

ReadOutcome MemoryFiles::Open(const std::string& path, uint64_t maxBytes, InputFile& out) const {
  const auto it = files_.find(path);
  if (it == files_.end()) {
    out.Close();
    return {ReadStatus::Missing, ENOENT};
  }
  return out.OpenMemory(it->second.bytes, it->second.owner, maxBytes);
}

bool MemoryFiles::IsFile(const std::string& path) const { return files_.count(path) != 0; }

std::vector<std::string> MemoryFiles::List(const std::string& folder) const {
  std::vector<std::string> names;
  // A folder's text ends with its '/' (or is empty); a path of it is that
  // text, then a name without one (compared in place, without taking every
  // path apart).
  if (!folder.empty() && folder.back() != '/') return names;
  for (const auto& [path, bytes] : files_)
    if (path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path.find('/', folder.size()) == std::string::npos)
      names.push_back(path.substr(folder.size()));
  return names;
}

std::optional<std::string> MemoryFiles::FindEntry(const std::string& folder, std::string_view name,
                                              bool (*same)(std::string_view, std::string_view)) const {
  // The entries List gives, looked at in place: the paths that begin with
  // the folder's text and hold no '/' after it, in the order of the map.
  if (!folder.empty() && folder.back() != '/') return std::nullopt;
  const auto inFolder = [&](const std::string& path) {
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path.find('/', folder.size()) == std::string::npos;
  };
  if (name.find('/') == std::string_view::npos) {
    std::string path;
    path.reserve(folder.size() + name.size());
    path.append(folder).append(name);
    if (files_.count(path)) return std::string(name);
  }
  for (auto it = files_.lower_bound(std::string_view(folder)); it != files_.end(); ++it) {
    const std::string& path = it->first;
    if (path.compare(0, folder.size(), folder) != 0) break;
    if (!inFolder(path)) continue;
    const std::string_view n = std::string_view(path).substr(folder.size());
    if (same(n, name)) return std::string(n);
  }
  return std::nullopt;
}

std::string FolderOf(const std::string& path) {
  const size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string NameOf(const std::string& path) {
  const size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

OpenInfo::OpenInfo(std::string path, uint64_t maxBytes, Access access,
                   std::shared_ptr<const FileSource> source)
    : path_(std::move(path)), access_(access), source_(source ? std::move(source) : DiskFiles()) {
  name_ = PathName(path_, std::string(), source_.get());
  openMain(maxBytes);
}

void OpenInfo::openMain(uint64_t maxBytes) {
  outcome_ = source_->Open(path_, maxBytes, file_);
  if (!outcome_) return;
  if (file_.InMemory()) {
    headInPlace_ = true;
    headAt_ = file_.Bytes().data();
    headSize_ = size_t(std::min<uint64_t>(headBytes, file_.Size()));
    headOwner_ = file_.Owner();
    return;
  }
  head_.resize(size_t(std::min<uint64_t>(headBytes, file_.Size())));
  const int64_t n = head_.empty() ? 0 : file_.ReadAt(0, head_.data(), head_.size());
  head_.resize(n > 0 ? size_t(n) : 0);
}

OpenInfo OpenInfo::Address(std::string address, std::shared_ptr<const FileSource> source) {
  OpenInfo info;
  info.source_ = source ? std::move(source) : DiskFiles();
  info.name_ = PathName(address, std::string(), info.source_.get());
  info.path_ = std::move(address);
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

InputFile OpenInfo::TakeFile() { return std::exchange(file_, InputFile()); }

const std::vector<std::string>& OpenInfo::FolderNames() const {
  if (!names_) names_ = source_->List(FolderOf(path_));
  return *names_;
}

std::optional<std::string> OpenInfo::InFolder(std::string_view name) const {
  const std::string folder = FolderOf(path_);
  // Files in memory are looked up by name; a folder of the disk is listed
  // once for every name asked about.
  if (!names_ && source_->InMemory()) {
    std::optional<std::string> entry = source_->FindEntry(folder, name, &SameName);
    if (entry) entry->insert(0, folder);
    return entry;
  }
  const std::vector<std::string>& names = FolderNames();
  if (std::find(names.begin(), names.end(), name) != names.end()) return folder + std::string(name);
  for (const std::string& n : names)
    if (SameName(n, name)) return folder + n;
  return std::nullopt;
}

std::optional<std::string> OpenInfo::Sibling(std::string_view ext) const {
  const std::string name = NameOf(path_);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return InFolder(stem + lower);
}

ReadOutcome OpenInfo::OpenPath(const std::string& path, uint64_t maxBytes, InputFile& out) const {
  return source_->Open(path, maxBytes, out);
}

}  // namespace cc::files
