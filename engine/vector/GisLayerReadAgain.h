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

private:
  std::shared_ptr<const cc::files::FileSource> from_;
  // A reader may open files from more than one thread.
  mutable std::mutex lock_;
  mutable std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files_;
  mutable std::map<std::string, cc::files::ReadOutcome> failed_;
  mutable std::map<std::string, std::vector<std::string>> folders_;
};

// Reads layer's file again (see above). fresh: a new, unopened layer of
// layer's class with the layer's reading settings; beforeRead: what the
// format clears of its own before layer reads again.
void GisReadLayerAgain(TGIS_LayerVector& layer, std::unique_ptr<TGIS_LayerVector> fresh,
                       const std::function<void()>& beforeRead = {});
