// Paths, folders, the current-folder lock and the names of backup and
// temporary files.
//
// Stored paths may use '\' or '/' as separators (files written on other
// systems carry '\'); paths built here use '/'. Comparisons are case-sensitive,
// as the file system is. A server address ("scheme://"), a text with a
// carriage return and an inline parameter text of a database layer are not
// file paths: the routines pass them through unchanged. What a text names is
// decided by one record (cc::files::PathName, platform/PathName.h), which
// these routines ask.
#pragma once

#include <string>

// Absolute form of `path`, resolved against `base` when that folder exists,
// else against the current folder. "." and ".." are resolved by text, runs of
// separators count as one, '\' is taken as '/', a trailing separator stays.
// A "?" and what follows it (picture options) are kept unchanged.
std::string GetPathAbsolute(const std::string& base, const std::string& path);

// `path` relative to the folder `base` when the two share more than the
// root; otherwise the absolute path.
std::string GetPathRelative(const std::string& base, const std::string& path);

// Takes the current-folder lock and makes the folder of the file current.
// Answers the previous current folder, or the empty text (and no lock is
// held) when the file or its folder does not exist.
std::string ChangeDir(const std::string& path);
// Makes the text from ChangeDir current again and releases the lock; an
// empty text does nothing.
void RestoreDir(const std::string& saved);

// Folder of an existing file, absolute, with a trailing '/'; else empty.
std::string GetFileDir(const std::string& path);
// True when the text is not empty and names an existing folder.
bool CheckDir(const std::string& dir);

std::string GetCurrentDirEx();
bool SetCurrentDirEx(const std::string& dir);
// Expansion of a name against the current folder.
std::string ExpandFileNameEx(const std::string& path);

// No short names here: the path unchanged.
std::string GetShortPath(const std::string& path);
// The extension with its dot (from the last '.' after the last separator):
// ".shp" for "a/roads.shp"; empty when the name has none.
std::string ExtractFileExt(const std::string& path);
// Trimmed path without its extension (from the last '.' after the last
// separator).
std::string GetPathNoExt(const std::string& path);
// Trimmed file-name part of the path without its extension.
std::string GetFileNameNoExt(const std::string& path);
// True when a regular file stands at the path (links followed; a FIFO, a
// folder or a loop of links is none). Never blocks.
bool GisFileExists(const std::string& path);
// The file beside path whose name is path's with the extension ext (".dbf")
// in any case of letters: ROADS.DBF beside ROADS.SHP. Path's name with ext
// as given when the folder holds no such name.
std::string GisSiblingPath(const std::string& path, const std::string& ext);
// "roads.shp" gives "roads.~shp"; a name without extension gets ".~".
std::string GetBackupName(const std::string& path);
// The path followed by "~tmp".
std::string GetTemporaryName(const std::string& path);
// Modification time as a date-time value (days since 1899-12-30, local
// time); -1 when the file does not exist.
double GisFileAge(const std::string& path);

// The engine's shared files folder: "<common>/RodadUVO" where <common> is
// $CC_COMMON_FILES_DIR when set, else $XDG_DATA_HOME (or ~/.local/share).
std::string GetPathCommonFiles();
// Text of the file found first: `name` beside the program, then in
// `subfolder` of the shared files folder. Empty when neither exists, when
// reading fails, or when `name` is not a plain file name (a name with a
// separator, "." or "..") so that a name taken from a file cannot leave
// those folders.
std::string GetCommonFilesItem(const std::string& subfolder, const std::string& name);
// Writes the text to `name` in `subfolder` of the shared files folder
// (folders are made as needed); an empty text deletes that file instead.
// Throws std::runtime_error when writing fails or the name is not plain.
void SetCommonFilesItem(const std::string& subfolder, const std::string& name,
                        const std::string& text);
// "DataDir" of section "Samples8" of "RodadUVO.ini" in the user's
// configuration folder ($XDG_CONFIG_HOME or ~/.config), followed by '/'.
std::string GisSamplesDataDir();

// Folder of the running program, with a trailing '/'.
std::string GisProgramDir();
