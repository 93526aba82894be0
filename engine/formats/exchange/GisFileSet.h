// Saving a set of files (.shp, .shx and .dbf; .tab, .map and .id; .mif and
// .mid) so that the set is never half replaced: every new file is written
// under its temporary name first, and only when all are complete and on the
// disk does each take its name. A failure before that removes the
// temporaries and leaves the old set as it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TGIS_FileSet {
public:
  // The final names of the set.
  explicit TGIS_FileSet(std::vector<std::string> paths);
  // Removes whatever temporaries are left (a save that failed).
  ~TGIS_FileSet();
  TGIS_FileSet(const TGIS_FileSet&) = delete;
  TGIS_FileSet& operator=(const TGIS_FileSet&) = delete;

  // The temporary name where file i is to be written.
  std::string TemporaryPath(size_t i) const;
  // Syncs every temporary file, then renames each over its final name and
  // syncs the folders. Raises EGIS_Exception (file write error) with the
  // name that failed.
  void Commit();

private:
  std::vector<std::string> paths_;
  bool committed_ = false;
};
