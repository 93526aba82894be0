// What a path text names, decided in one place.
//
// The engine is handed path texts from dialogs, projects and connection
// files. A text is one of:
//   - a server address: a scheme of two or more letters, digits, '+', '-'
//     or '.' starting with a letter, then "://" ("http://host/wms?...");
//     never split at "?", never read;
//   - a database connection's parameter text: NAME=VALUE lines (a "\n" pair
//     counts as a line break, "\\" as one backslash) naming a non-blank
//     Storage, or any text holding a carriage return; never split, never
//     read. A text that reads as parameters but names an existing file
//     ("Storage=T.kvzls", a name holding '=') is that file;
//   - otherwise a file path, with options after a first "?" (a sub-layer,
//     a picture's options), made absolute once: against the given folder
//     when it exists, else the current folder; "." and ".." are resolved
//     by text, runs of separators count as one, '\' is taken as '/'. "~" is
//     a name like any other (no shell expands it here).
// On this system a "://" inside a path (after a folder named "maps:") is
// part of a file path: only a scheme at the start makes an address.
//
// The path routines of the core, the layer factory and the database layers
// all ask this record; none decides again.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cc::files {

class FileSource;

enum class PathKind {
  None,        // the empty text
  File,        // a file path, with or without "?" and options
  Parameters,  // a database connection's parameter text
  Address,     // a server address
};

class PathName {
public:
  PathName() = default;
  // Decides what text names. folder: the folder a relative file path is
  // taken against when that folder exists (else the current one). source:
  // where a file that the text may name is looked for (none: the disk).
  explicit PathName(std::string text, const std::string& folder = std::string(),
                    const FileSource* source = nullptr);

  PathKind Kind() const { return kind_; }
  bool IsFile() const { return kind_ == PathKind::File; }
  bool IsParameters() const { return kind_ == PathKind::Parameters; }
  bool IsAddress() const { return kind_ == PathKind::Address; }
  // A parameter text naming a Storage (an embedded database layer).
  bool IsEmbeddedSql() const { return kind_ == PathKind::Parameters && !storage_.empty(); }

  // The text as given.
  const std::string& Text() const { return text_; }
  // A file path: the part before the first "?" as given, its absolute
  // form, and the text after the "?" (HasOptions tells an empty one from
  // none). Empty for other kinds.
  const std::string& Given() const { return given_; }
  const std::string& File() const { return file_; }
  const std::string& Options() const { return options_; }
  bool HasOptions() const { return hasOptions_; }
  // What the path routines answer: a file's absolute path followed by its
  // "?" and options; any other text unchanged. From a name no longer
  // needed, the text is taken rather than copied.
  std::string Absolute() const&;
  std::string Absolute() &&;
  // A parameter text's Storage value, trimmed (empty for other kinds).
  const std::string& Storage() const { return storage_; }

private:
  PathKind kind_ = PathKind::None;
  std::string text_, given_, file_, options_, storage_;
  bool hasOptions_ = false;
};

// The parameter text rules: "\n" becomes CR LF, "\\" one backslash, any
// other backslash stays as written.
std::string DecodeParamEscapes(std::string_view text);
// Lines split at CR, LF or CR LF; a last empty line is left out.
std::vector<std::string> SplitParamLines(std::string_view text);
// The value of the first NAME=VALUE line whose name is name (without
// regard to case, not trimmed); empty when there is none.
std::string ParamLineValue(const std::vector<std::string>& lines, std::string_view name);

// The one process-wide lock held while the current folder is read or
// changed (re-entrant: a connection made inside a folder change resolves
// further paths).
std::recursive_mutex& FolderLock();
// The current folder (under the lock).
std::string CurrentFolder();
// path ('\' taken as '/') against the absolute folder dir, normalised by
// text; an absolute path is only normalised.
std::string ExpandAgainst(const std::string& dir, const std::string& path);

}  // namespace cc::files
