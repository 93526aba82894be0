/*
 * Path and file helpers for a POSIX system: the current folder, absolute and relative paths, name
 * and extension pieces, file tests and age, and items read from or written to a per-user common
 * files folder. The current folder is process-wide, so ChangeDir and ExpandFileNameEx hold the
 * recursive lock from cc::files::FolderLock. ChangeDir keeps that lock on success until the
 * matching RestoreDir releases it. Paths are handled with '/', and slashes() turns backslashes
 * into slashes where a text may hold either.
 */
#include "engine/core/GisPaths.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisIniFiles.h"
#include "platform/FileRead.h"
#include "platform/OpenInfo.h"
#include "platform/PathName.h"
#include "platform/FileReplace.h"
#include "platform/Limits.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Recursive, so a thread holding it through ChangeDir can call ExpandFileNameEx or ChangeDir again
// without blocking itself.
std::recursive_mutex& folderLock() { return cc::files::FolderLock(); }

bool isSep(char c) { return c == '/' || c == '\\'; }

std::string currentDir() { return cc::files::CurrentFolder(); }

std::string slashes(std::string s) {
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool isDir(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Unlike GisFileExists, anything that exists and is not a folder counts here, so devices and pipes
// pass too.
bool isFile(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Position of the extension's '.' in the last name of the path, or npos.
size_t extensionDot(const std::string& p) {
  // A '.' before the last separator belongs to a folder name: "a.b/c" has no extension, while
  // "dir/.profile" gives the dot of ".profile".
  size_t dot = p.find_last_of('.');
  if (dot == std::string::npos) return dot;
  size_t sep = p.find_last_of("/\\");
  if (sep != std::string::npos && sep > dot) return std::string::npos;
  return dot;
}

bool isPlainName(const std::string& name) {
  // Rejecting separators, NUL, "." and ".." keeps the name inside the folder it is joined to.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == 0) return false;
  return true;
}

std::string homeDir() {
  const char* h = getenv("HOME");
  return h && *h ? std::string(h) : std::string("/");
}

}  // namespace

std::string GetCurrentDirEx() { return currentDir(); }

bool SetCurrentDirEx(const std::string& dir) { return chdir(slashes(dir).c_str()) == 0; }

std::string ExpandFileNameEx(const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(folderLock());
  return cc::files::ExpandAgainst(currentDir(), path);
}

bool CheckDir(const std::string& dir) { return !dir.empty() && isDir(slashes(dir)); }

std::string GetPathAbsolute(const std::string& base, const std::string& path) {
  return cc::files::PathName(path, base).Absolute();
}

// Texts that PathName classes as parameters or addresses are returned unchanged; otherwise both
// texts are made absolute, base is given a trailing '/', and the shared leading part is replaced
// by "../" steps.
std::string GetPathRelative(const std::string& base, const std::string& path) {
  const cc::files::PathName name(path);
  if (name.IsParameters() || name.IsAddress()) return path;
  std::string b = GetPathAbsolute("", base);
  if (b.empty() || !isSep(b.back())) b += '/';
  const std::string p = name.Absolute();
  size_t n = std::min(b.size(), p.size());
  size_t i = 0, afterSep = 0;
  bool onlySeps = true;
  for (; i < n && b[i] == p[i]; ++i) {
    if (isSep(b[i]))
      afterSep = i + 1;
    else
      onlySeps = false;
  }
  // No shared separator, or a shared part made only of separators such as the root "/", gives the
  // absolute path instead of a chain of "../".
  if (afterSep == 0 || onlySeps) return p;
  // The common part must end at a separator of the path too.
  std::string out;
  // One "../" for each separator left in base: base "/data/maps/" and path "/data/img/a.png" share
  // "/data/", leave "maps/", and give "../img/a.png".
  for (size_t k = afterSep; k < b.size(); ++k)
    if (isSep(b[k])) out += "../";
  return out + p.substr(afterSep);
}

// Returns the previous folder with the lock still held, to be handed to RestoreDir; an empty
// result means nothing changed and the lock is not held.
std::string ChangeDir(const std::string& path) {
  std::string dir = GetFileDir(path);
  if (dir.empty()) return std::string();
  // Locked before the current folder is read, so no other thread holding the lock can move it
  // between the read and chdir.
  folderLock().lock();
  std::string old = currentDir();
  if (chdir(dir.c_str()) != 0) {
    folderLock().unlock();
    return std::string();
  }
  return old;
}

void RestoreDir(const std::string& saved) {
  if (saved.empty()) return;
  if (chdir(saved.c_str()) != 0) {
    // The folder vanished meanwhile; the lock is released all the same.
  }
  // Unlocks once for each successful ChangeDir; an empty saved text returns above without
  // unlocking, which matches ChangeDir's failure cases.
  folderLock().unlock();
}

// Gives the absolute folder with a trailing '/', or empty unless the path names an existing
// non-folder inside an existing folder.
std::string GetFileDir(const std::string& path) {
  const cc::files::PathName name(path);
  if (!name.IsFile()) return std::string();
  const std::string abs = name.Absolute();
  if (!isFile(abs)) return std::string();
  size_t sep = abs.find_last_of('/');
  std::string dir = abs.substr(0, sep + 1);
  return isDir(dir) ? dir : std::string();
}

std::string GetShortPath(const std::string& path) { return path; }

std::string ExtractFileExt(const std::string& path) {
  const size_t dot = extensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string GetPathNoExt(const std::string& path) {
  // Blanks are trimmed here but not in ExtractFileExt.
  std::string p = GisTrimBlanks(path);
  size_t dot = extensionDot(p);
  return dot == std::string::npos ? p : p.substr(0, dot);
}

bool GisFileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Swaps the extension, then looks in the folder for a name that matches exactly, else one that
// matches ignoring case. With "Map.shp" and ".shx", it gives "Map.SHX" if only that file exists,
// and the built "Map.shx" when nothing matches.
std::string GisSiblingPath(const std::string& path, const std::string& ext) {
  const std::string base = GetPathNoExt(path);
  const std::string given = base + ext;
  const size_t sep = base.find_last_of('/');
  const std::string folder = sep == std::string::npos ? std::string() : base.substr(0, sep + 1);
  const std::string wanted = given.substr(folder.size());
  std::string other;
  for (const std::string& n : cc::files::DiskFiles()->List(folder)) {
    // An exact match wins even after a match differing only in case was seen.
    if (n == wanted) return given;
    if (other.empty() && GisSameText(n, wanted)) other = folder + n;
  }
  return other.empty() ? given : other;
}

std::string GetFileNameNoExt(const std::string& path) {
  std::string p = GisTrimBlanks(path);
  size_t sep = p.find_last_of("/\\");
  std::string name = sep == std::string::npos ? p : p.substr(sep + 1);
  // Only the last dot of the name counts: "archive.tar.gz" gives "archive.tar", and ".profile"
  // gives an empty name.
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string GetBackupName(const std::string& path) {
  size_t dot = extensionDot(path);
  // "map.shp" becomes "map.~shp", and "README" becomes "README.~".
  if (dot == std::string::npos) return path + ".~";
  return path.substr(0, dot) + ".~" + path.substr(dot + 1);
}

std::string GetTemporaryName(const std::string& path) { return cc::files::TemporaryName(path); }

double GisFileAge(const std::string& path) {
  struct stat st;
  // -1 when stat cannot read the file.
  if (path.empty() || stat(slashes(path).c_str(), &st) != 0) return -1.0;
  time_t t = st.st_mtim.tv_sec;
  struct tm lt;
  localtime_r(&t, &lt);
  // Local wall-clock seconds since the Unix epoch, then days since 1899-12-30.
  double local = double(t) + double(lt.tm_gmtoff) + st.st_mtim.tv_nsec / 1e9;
  // 25569 is the day count of 1970-01-01 from that origin, so a file changed at local midnight
  // starting 1970-01-02 gives 25570.0.
  return local / 86400.0 + 25569.0;
}

std::string GetPathCommonFiles() {
  // Tried in order: CC_COMMON_FILES_DIR, then XDG_DATA_HOME if it is absolute, then .local/share
  // under the home folder.
  std::string common;
  if (const char* e = getenv("CC_COMMON_FILES_DIR"); e && *e) {
    common = e;
  } else if (const char* x = getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') {
    common = x;
  } else {
    common = homeDir() + "/.local/share";
  }
  while (common.size() > 1 && isSep(common.back())) common.pop_back();
  // Trailing separators were dropped above, so "/srv/data/" and "/srv/data" give the same folder.
  return slashes(common) + "/RodadUVO";
}

std::string GisProgramDir() {
  std::vector<char> buf(4096);
  // One byte of the buffer is held back; readlink does not end the text, so its length n builds
  // the string, and a failure gives "./".
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "./";
  std::string exe(buf.data(), size_t(n));
  return exe.substr(0, exe.find_last_of('/') + 1);
}

namespace {
bool readRegularFile(const std::string& path, std::string& out) {
  return bool(cc::files::ReadWholeFile(path, cc::limits::MaxCommonFileItemBytes, out));
}
}  // namespace

// The program folder is tried before the common files subfolder, so a file beside the executable
// takes precedence. A missing file, a read failure or any exception gives empty text, the same as
// an empty file.
std::string GetCommonFilesItem(const std::string& subfolder, const std::string& name) {
  if (!isPlainName(name)) return std::string();
  try {
    std::string text;
    if (readRegularFile(GisProgramDir() + name, text)) return text;
    std::string p = GetPathCommonFiles() + "/" + slashes(subfolder) + "/" + name;
    if (readRegularFile(p, text)) return text;
  } catch (...) {
  }
  return std::string();
}

void SetCommonFilesItem(const std::string& subfolder, const std::string& name,
                        const std::string& text) {
  if (!isPlainName(name)) throw std::runtime_error("Invalid file name \"" + name + "\"");
  std::string dir = GetPathCommonFiles() + "/" + slashes(subfolder);
  std::string p = dir + "/" + name;
  // Empty text means delete, and a file that is already missing is not an error.
  if (text.empty()) {
    if (unlink(p.c_str()) != 0 && errno != ENOENT)
      throw std::runtime_error("Cannot delete \"" + p + "\"");
    return;
  }
  // Make every missing folder on the way.
  std::string acc;
  for (size_t i = 0; i <= dir.size(); ++i) {
    // Each '/' after position 0 ends a prefix to create, and the whole folder follows at the end;
    // starting past 0 skips the root "/", and EEXIST is accepted if the folder appeared meanwhile.
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      acc = dir.substr(0, i);
      if (!isDir(acc) && mkdir(acc.c_str(), 0777) != 0 && errno != EEXIST)
        throw std::runtime_error("Cannot create folder \"" + acc + "\"");
    }
  }
  try {
    cc::files::ReplaceFile(p, text.data(), text.size());
  } catch (const cc::files::ReplaceError& e) {
    // A ReplaceError becomes a runtime_error whose text tells whether creating or writing the file
    // failed.
    throw std::runtime_error((e.step() == cc::files::ReplaceError::Step::Create ? "Cannot create \""
                                                                                 : "Cannot write \"") +
                             p + "\": " + e.Reason());
  }
}

std::string GisSamplesDataDir() {
  std::string cfg;
  if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/')
    cfg = x;
  else
    cfg = homeDir() + "/.config";
  try {
    TGIS_IniFile ini(cfg + "/RodadUVO.ini");
    // A missing or empty DataDir gives "/", and so does any exception from opening or reading the
    // ini file.
    return ini.ReadString("Samples8", "DataDir", "") + "/";
  } catch (...) {
    return "/";
  }
}
