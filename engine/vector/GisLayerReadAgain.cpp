#include "engine/vector/GisLayerReadAgain.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"

GisKeptFiles::GisKeptFiles(std::shared_ptr<const cc::files::FileSource> from)
    : from_(from ? std::move(from) : cc::files::DiskFiles()) {}

cc::files::ReadOutcome GisKeptFiles::Open(const std::string& path, uint64_t maxBytes,
                                          cc::files::InputFile& out) const {
  const std::lock_guard<std::mutex> hold(lock_);
  if (const auto it = files_.find(path); it != files_.end()) return out.OpenMemory(it->second, maxBytes);
  if (const auto it = failed_.find(path); it != failed_.end()) {
    out.Close();
    return it->second;
  }
  // The whole file is read now, so that an error of the source shows at
  // this open and the bytes stay as they were read.
  cc::files::InputFile file;
  cc::files::ReadOutcome outcome = from_->Open(path, maxBytes, file);
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  if (outcome) outcome = file.ReadAll(*bytes);
  if (!outcome) {
    out.Close();
    // A file that could not be read stays so (a reader that takes a missing
    // sibling for none must meet it missing again); one too large for this
    // cap may still be opened with a larger one.
    if (outcome.status != cc::files::ReadStatus::TooLarge) failed_[path] = outcome;
    return outcome;
  }
  files_[path] = bytes;
  return out.OpenMemory(std::move(bytes), maxBytes);
}

std::vector<std::string> GisKeptFiles::List(const std::string& folder) const {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto it = folders_.find(folder);
  if (it != folders_.end()) return it->second;
  return folders_[folder] = from_->List(folder);
}

void GisReadLayerAgain(TGIS_LayerVector& layer, std::unique_ptr<TGIS_LayerVector> fresh,
                       const std::function<void()>& beforeRead) {
  layer.dropLeftReadFiles();
  // A file on the disk that went or changed since it was read can no
  // longer say what the layer read: the edits stay.
  const bool fromDisk = !layer.FileSource || layer.FileSource == cc::files::DiskFiles();
  const bool dated = fromDisk && !layer.Path.empty() && layer.fileToRevertFrom();
  const double readTime = layer.OpenTime;
  const std::vector<TGIS_LayerVector::ReadFile> readFiles = layer.ReadFiles_;

  auto kept = std::make_shared<GisKeptFiles>(layer.FileSource);
  fresh->Path = layer.Path;
  fresh->UseConfig = false;
  fresh->CodePage = layer.CodePage;
  fresh->setOutCodePage(layer.getOutCodePage());
  fresh->FileSource = kept;
  fresh->Open();  // raises with the layer as it was
  fresh.reset();

  layer.TGIS_LayerVector::RevertAll();
  layer.ClearFields();
  if (beforeRead) beforeRead();
  layer.IsModified = false;
  layer.IsOpened = false;
  // The layer reads the kept bytes; its own source comes back after.
  struct Source {
    TGIS_LayerVector& layer;
    std::shared_ptr<const cc::files::FileSource> was;
    ~Source() { layer.FileSource = std::move(was); }
  } source{layer, layer.FileSource};
  layer.FileSource = kept;
  // The kept bytes are what the layer reads: nothing written meanwhile is
  // taken as its own save.
  layer.passFilesWritten();
  // The store is gone: a cancel from the viewer's busy handler would leave
  // the layer half read and unmodified, so this reading goes to the end
  // (the progress is still shown).
  struct Uncancelled {
    TGIS_Viewer* viewer;
    TGIS_BusyEvent was;
    ~Uncancelled() {
      if (viewer) viewer->OnBusy = std::move(was);
    }
  } uncancelled{layer.Viewer, layer.Viewer ? layer.Viewer->OnBusy : TGIS_BusyEvent()};
  if (layer.Viewer)
    layer.Viewer->OnBusy = [was = uncancelled.was](TObject* sender, int32_t pos, int32_t end, bool& abort) {
      if (was) was(sender, pos, end, abort);
      abort = false;
    };
  layer.Open();
  // The layer keeps the date compared above: the kept bytes are no older,
  // while the stamp its reading took comes after both parses, when the
  // file may have changed again; a later revert then refuses that file
  // rather than take it for the one read.
  if (dated) layer.OpenTime = readTime;
  // Likewise every file of the set: the second read, from the kept bytes,
  // noted none.
  if (dated) layer.ReadFiles_ = readFiles;
}

// ------------------------------------------------------------ files read

TGIS_LayerVector::ReadFile GisReadFileNow(const std::string& path) {
  TGIS_LayerVector::ReadFile f;
  f.Path = path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return f;
  f.Present = true;
  f.MTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
  f.Size = uint64_t(st.st_size);
  return f;
}

std::vector<TGIS_LayerVector::ReadFile> GisWrittenFilesNow(const std::vector<std::string>& paths) {
  std::vector<TGIS_LayerVector::ReadFile> out;
  for (const std::string& p : paths) out.push_back(GisReadFileNow(p));
  return out;
}

void GisTakeWrittenFiles(TGIS_LayerVector& layer, std::shared_ptr<const cc::files::FileSource> own,
                         std::vector<TGIS_LayerVector::ReadFile> written) {
  if (const auto* left = dynamic_cast<const GisReadFilesRecord*>(own.get())) own = left->Was();
  layer.FileSource = std::move(own);
  const bool fromDisk = !layer.FileSource || layer.FileSource == cc::files::DiskFiles();
  if (fromDisk && !layer.hasRawRecords()) layer.ReadFiles_ = std::move(written);
  else layer.ReadFiles_.clear();
  // The read from memory gave the layer no date of the disk's: a layer of
  // the disk holds what its written file holds, and takes that file's date
  // (the next revert compares it).
  if (fromDisk && !layer.Path.empty())
    if (const double age = GisFileAge(layer.Path); age >= 0) layer.OpenTime = age;
}

GisReadFilesRecord::GisReadFilesRecord(std::shared_ptr<const cc::files::FileSource> from)
    : was_(from), from_(from ? std::move(from) : cc::files::DiskFiles()) {}

cc::files::ReadOutcome GisReadFilesRecord::Open(const std::string& path, uint64_t maxBytes,
                                                cc::files::InputFile& out) const {
  {
    // Noted before the open: a change made while the file is read shows
    // as a change at the next revert.
    const std::lock_guard<std::mutex> hold(lock_);
    if (std::none_of(files_.begin(), files_.end(), [&](const auto& f) { return f.Path == path; }))
      files_.push_back(GisReadFileNow(path));
  }
  return from_->Open(path, maxBytes, out);
}

std::vector<std::string> GisReadFilesRecord::List(const std::string& folder) const {
  return from_->List(folder);
}

std::vector<TGIS_LayerVector::ReadFile> GisReadFilesRecord::Files() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return files_;
}

void TGIS_LayerVector::dropLeftReadFiles() {
  // A read that failed before setUp2 left its record in place of the
  // layer's source; what it noted says nothing of what the layer holds.
  if (const auto* left = dynamic_cast<const GisReadFilesRecord*>(FileSource.get())) {
    FileSource = left->Was();
    ReadFiles_.clear();
  }
}

void TGIS_LayerVector::startReadFiles() {
  dropLeftReadFiles();
  ReadFiles_.clear();
  // Only the disk has dates; a cursor layer reads its files long after the
  // open, and keeps no copy of them to revert from.
  if ((FileSource && FileSource != cc::files::DiskFiles()) || hasRawRecords()) return;
  // The factory's record opened the main file through the disk, and would
  // open the others so: the layer makes its own through the recording
  // source. A record without a file (an address) is left to the layer.
  if (OpenInfo && OpenInfo->HasFile() && OpenInfo->Source() == cc::files::DiskFiles()) OpenInfo.reset();
  FileSource = std::make_shared<GisReadFilesRecord>(FileSource);
}

void TGIS_LayerVector::takeReadFiles() {
  const auto* record = dynamic_cast<const GisReadFilesRecord*>(FileSource.get());
  if (!record) return;
  // A layer that turned out to keep its records in its files (known only
  // after its read) keeps no record either.
  if (!hasRawRecords()) ReadFiles_ = record->Files();
  FileSource = record->Was();
}

void TGIS_LayerVector::checkReadFiles() const {
  for (const ReadFile& f : ReadFiles_)
    if (!(GisReadFileNow(f.Path) == f))
      throw EGIS_Exception(GIS_RS_ERR_FILEREAD, f.Path, 0, "; the file changed since it was read");
}
