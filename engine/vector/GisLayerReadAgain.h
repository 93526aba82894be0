// The revert-all of a layer that reads its whole file when it opens.
//
// The file is first read into fresh, a new layer of the layer's class set
// up to read what the layer read, and every file that read opens is kept in
// memory on the way (GisKeptFiles). Only when that read succeeds does the
// layer drop its store, its fields and its modified mark and read again,
// from the kept bytes: the second read meets neither an I/O error nor a
// file changed in between. A first read that fails (the file cannot be
// opened or read, or no longer parses) raises before anything is dropped,
// so the layer keeps its shapes, fields and modified mark. The price: the
// file is parsed twice, and for a moment the old store, the fresh layer and
// the kept files are held together.
//
// A layer read from the disk raises as well when its file went or changed
// since it was read (fileToRevertFrom); a layer read through a source of
// its own (FileSource, other than the disk) reads that source again.
//
// "Its file" is every file the read opened: the main one and the others of
// a set (a .mid, the tables of a library, the modules of a transfer, the
// record files of a county). While a load-all layer reads from the disk,
// its FileSource is a GisReadFilesRecord over the disk (TGIS_LayerVector::
// setUp to setUp2; the open-info record the factory made is dropped, so
// that the layer's opens all come through it), which notes each path
// opened as it was just before the open: present with its modification
// time and size, or missing. A file looked for only in the folder's
// listing (a sibling the listing did not hold) is not noted.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/vector/GisLayerVector.h"
#include "platform/OpenInfo.h"

// Files read once through another source (none: the disk) and then kept:
// every later open of the same path, and every later listing of the same
// folder, gives what the first one gave (a failure as well).
class GisKeptFiles final : public cc::files::FileSource {
public:
  explicit GisKeptFiles(std::shared_ptr<const cc::files::FileSource> from);
  cc::files::ReadOutcome Open(const std::string& path, uint64_t maxBytes,
                              cc::files::InputFile& out) const override;
  std::vector<std::string> List(const std::string& folder) const override;
  // Files kept from memory are still files in memory: a read again of a
  // layer held there asks the disk nothing, as its first read did.
  bool InMemory() const override { return from_->InMemory(); }

private:
  std::shared_ptr<const cc::files::FileSource> from_;
  // A reader may open files from more than one thread.
  mutable std::mutex lock_;
  mutable std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files_;
  mutable std::map<std::string, cc::files::ReadOutcome> failed_;
  mutable std::map<std::string, std::vector<std::string>> folders_;
};

// The disk (or the source given), noting every path opened through it.
class GisReadFilesRecord final : public cc::files::FileSource {
public:
  // from: the layer's FileSource as it was (none: the disk), given back by
  // Was.
  explicit GisReadFilesRecord(std::shared_ptr<const cc::files::FileSource> from);
  cc::files::ReadOutcome Open(const std::string& path, uint64_t maxBytes,
                              cc::files::InputFile& out) const override;
  std::vector<std::string> List(const std::string& folder) const override;
  bool InMemory() const override { return from_->InMemory(); }
  const std::shared_ptr<const cc::files::FileSource>& Was() const { return was_; }
  // The paths noted, each once, in the order of their first open.
  std::vector<TGIS_LayerVector::ReadFile> Files() const;

private:
  std::shared_ptr<const cc::files::FileSource> was_;
  std::shared_ptr<const cc::files::FileSource> from_;
  mutable std::mutex lock_;
  mutable std::vector<TGIS_LayerVector::ReadFile> files_;
};

// A path as it is now (present, time, size), as noted in a record.
TGIS_LayerVector::ReadFile GisReadFileNow(const std::string& path);

// The files a save wrote as it left them, taken just after the write and
// before the read that follows it.
std::vector<TGIS_LayerVector::ReadFile> GisWrittenFilesNow(const std::vector<std::string>& paths);

// After a layer read from memory the bytes a save wrote, because its files
// did not read back (GisReadAgainAfterSave): own, its source before that
// read, is put back (a recording source a failed read left there is
// dropped), and a layer of the disk watches the written files as the save
// left them, which is what it now holds.
void GisTakeWrittenFiles(TGIS_LayerVector& layer, std::shared_ptr<const cc::files::FileSource> own,
                         std::vector<TGIS_LayerVector::ReadFile> written);

// Reads layer's file again (see above). fresh: a new, unopened layer of
// layer's class with the layer's reading settings; beforeRead: what the
// format clears of its own before layer reads again.
void GisReadLayerAgain(TGIS_LayerVector& layer, std::unique_ptr<TGIS_LayerVector> fresh,
                       const std::function<void()>& beforeRead = {});
