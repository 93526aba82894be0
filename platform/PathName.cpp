#include "platform/PathName.h"

#include "platform/FormatRegistry.h"
#include "platform/OpenInfo.h"
#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace cc::files {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A scheme at the start followed by "://". One letter is a drive
// ("c://data" written with doubled separators), never a scheme.
bool startsWithScheme(std::string_view text) {
  const size_t p = text.find("://");
  if (p == std::string_view::npos || p < 2 || !isLetter(text[0])) return false;
  for (size_t i = 1; i < p; ++i) {
    const char c = text[i];
    if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool isFolder(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Whether an absolute path ('/' separators only) is its own normal form:
// no empty, "." or ".." name in it (a trailing '/' is kept as it is).
bool isNormalAbsolute(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  for (size_t i = 1; i < p.size();) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    const size_t n = j - i;
    if (n == 0 || (p[i] == '.' && (n == 1 || (n == 2 && p[i + 1] == '.')))) return false;
    i = j + 1;
  }
  return true;
}

// Lexical normalisation of an absolute path ('/' separators only). Most
// paths a layer resolves are already normal, and are given back as they
// are without being split.
std::string normalizeAbsolute(const std::string& p) {
  if (isNormalAbsolute(p)) return p;
  const bool trailing = !p.empty() && p.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) {
      std::string part = p.substr(i, j - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (part != ".") {
        parts.push_back(std::move(part));
      }
    }
    i = j;
  }
  std::string out;
  for (const std::string& s : parts) {
    out += '/';
    out += s;
  }
  if (out.empty()) return "/";
  if (trailing) out += '/';
  return out;
}

}  // namespace

std::recursive_mutex& FolderLock() {
  static std::recursive_mutex m;
  return m;
}

std::string CurrentFolder() {
  std::lock_guard<std::recursive_mutex> g(FolderLock());
  // Most folders fit the stack's buffer: every relative name a layer or a
  // configuration resolves asks for the folder.
  char small[1024];
  if (::getcwd(small, sizeof small)) return std::string(small);
  if (errno != ERANGE) return "/";
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE || buf.size() > (1u << 20)) return "/";
    buf.resize(buf.size() * 2);
  }
}

std::string ExpandAgainst(const std::string& dir, const std::string& path) {
  // The folder, a '/' and the path made in one text, its backslashes
  // turned in place; most such paths are normal and are given back as made.
  const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::string full;
  full.reserve((absolute ? 0 : dir.size() + 1) + path.size());
  if (!absolute) {
    full += dir;
    full += '/';
  }
  full += path;
  for (char& c : full)
    if (c == '\\') c = '/';
  if (isNormalAbsolute(full)) return full;
  return normalizeAbsolute(full);
}

namespace {

// Whether the text holds the word (lower-case ASCII letters) in any case.
bool holdsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && (text[i + k] | 0x20) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

std::string DecodeParamEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'n') {
        out += "\r\n";
        ++i;
        continue;
      }
      if (text[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::vector<std::string> SplitParamLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  return lines;
}

std::string ParamLineValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && SameName(std::string_view(line).substr(0, eq), name))
      return line.substr(eq + 1);
  }
  return std::string();
}

PathName::PathName(std::string text, const std::string& folder, const FileSource* source)
    : text_(std::move(text)) {
  if (text_.empty()) return;
  if (startsWithScheme(text_)) {
    kind_ = PathKind::Address;
    return;
  }
  if (text_.find('\r') == std::string::npos) {
    const size_t q = text_.find('?');
    given_ = text_.substr(0, q);
    if (q != std::string::npos) {
      hasOptions_ = true;
      options_ = text_.substr(q + 1);
    }
    if (!given_.empty() && (given_[0] == '/' || given_[0] == '\\')) {
      file_ = ExpandAgainst(std::string(), given_);
    } else {
      std::lock_guard<std::recursive_mutex> g(FolderLock());
      std::string cwd = CurrentFolder();
      const std::string base = slashes(folder);
      std::string dir = !base.empty() && isFolder(base) ? ExpandAgainst(cwd, base) : std::move(cwd);
      file_ = given_.empty() ? std::move(dir) : ExpandAgainst(dir, given_);
    }
    // Only a text with a NAME=VALUE line can name a Storage (the name's
    // letters stand in the text as they are: escapes make none).
    if (text_.find('=') != std::string::npos && holdsNoCase(text_, "storage"))
      storage_ = Trim(ParamLineValue(SplitParamLines(DecodeParamEscapes(text_)), "Storage"));
    // A name that reads as parameters ("Storage=T.kvzls") is the file it
    // names, when there is one.
    if (storage_.empty() || (!given_.empty() && (source ? source : DiskFiles().get())->IsFile(file_))) {
      storage_.clear();
      kind_ = PathKind::File;
      return;
    }
  } else {
    storage_ = Trim(ParamLineValue(SplitParamLines(DecodeParamEscapes(text_)), "Storage"));
  }
  kind_ = PathKind::Parameters;
  given_.clear();
  file_.clear();
  options_.clear();
  hasOptions_ = false;
}

std::string PathName::Absolute() const& {
  if (kind_ != PathKind::File) return text_;
  return hasOptions_ ? file_ + "?" + options_ : file_;
}

std::string PathName::Absolute() && {
  if (kind_ != PathKind::File) return std::move(text_);
  return hasOptions_ ? file_ + "?" + options_ : std::move(file_);
}

}  // namespace cc::files
