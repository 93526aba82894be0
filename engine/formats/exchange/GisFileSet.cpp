#include "engine/formats/exchange/GisFileSet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "platform/FileReplace.h"

namespace {

void syncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (folder) return;
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path, errno);
  }
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // EINVAL: a file system that cannot sync; the renames still replace whole files.
  if (rc != 0 && err != EINVAL && !folder) throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path, err);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TGIS_FileSet::TGIS_FileSet(std::vector<std::string> paths) : paths_(std::move(paths)) {
  for (size_t i = 0; i < paths_.size(); ++i) ::unlink(TemporaryPath(i).c_str());
}

TGIS_FileSet::~TGIS_FileSet() {
  if (committed_) return;
  for (size_t i = 0; i < paths_.size(); ++i) ::unlink(TemporaryPath(i).c_str());
}

std::string TGIS_FileSet::TemporaryPath(size_t i) const { return cc::files::TemporaryName(paths_.at(i)); }

void TGIS_FileSet::Commit(bool keepBackups) {
  for (size_t i = 0; i < paths_.size(); ++i) syncPath(TemporaryPath(i), false);
  // hadOld[i]: the old file is kept under its backup name.
  // Without backups the old files are still linked aside, under
  // "<name>~old", until the set has been replaced, so that a failure can
  // put them back.
  auto backupOf = [&](size_t i) { return keepBackups ? GetBackupName(paths_[i]) : paths_[i] + "~old"; };
  std::vector<bool> hadOld(paths_.size(), false);
  for (size_t i = 0; i < paths_.size(); ++i) {
    const std::string backup = backupOf(i);
    ::unlink(backup.c_str());
    if (::access(paths_[i].c_str(), F_OK) != 0) continue;
    if (::link(paths_[i].c_str(), backup.c_str()) != 0) {
      const int err = errno;
      for (size_t j = 0; j < i; ++j)
        if (hadOld[j]) ::unlink(backupOf(j).c_str());
      throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, backup, err);
    }
    hadOld[i] = true;
  }
  for (size_t i = 0; i < paths_.size(); ++i) {
    if (::rename(TemporaryPath(i).c_str(), paths_[i].c_str()) == 0) continue;
    const int err = errno;
    // Put back what was replaced: the set stays the old one.
    for (size_t j = 0; j < i; ++j) {
      if (hadOld[j])
        ::rename(backupOf(j).c_str(), paths_[j].c_str());
      else
        ::unlink(paths_[j].c_str());
    }
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, paths_[i], err);
  }
  committed_ = true;
  if (!keepBackups)
    for (size_t i = 0; i < paths_.size(); ++i)
      if (hadOld[i]) ::unlink(backupOf(i).c_str());
  for (const std::string& p : paths_) syncPath(folderOf(p), true);
}
