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
  // Syncs every temporary file; keeps each old file under its backup name
  // (GetBackupName: "roads.~shp", a hard link, so the name never goes
  // missing); renames each temporary file over its final name, in order;
  // syncs the folders. A failed rename puts back the old files that were
  // already replaced and raises EGIS_Exception (file write error) with the
  // name that failed.
  void Commit(bool keepBackups = true);

private:
  std::vector<std::string> paths_;
  bool committed_ = false;
};
