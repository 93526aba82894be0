/*
 * Finds and opens a shared library. Candidate paths are built from CC_LIBRARY_PATH and the
 * program's folder, and the first readable one is opened; if none is readable, the bare file name
 * is passed to dlopen. The object keeps the handle until its destructor closes it, and Symbol
 * looks names up in it.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace cc {

namespace {

std::string programFolder() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // The folder is empty when readlink fails; otherwise it keeps its trailing '/', so the file name
  // is appended directly.
  if (n <= 0) return "";
  const std::string exe(buf.data(), size_t(n));
  return exe.substr(0, exe.find_last_of('/') + 1);
}

bool isFile(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

std::string DynamicLibrary::FileName(const std::string& name) {
  std::string stem = name;
  const size_t dot = stem.find_last_of('.');
  // A leading dot is not an extension; ".DLL" is matched in any case, so "NCSEcw.DLL" gives
  // "libNCSEcw.so" and "x.ecw" gives "libx.ecw.so".
  if (dot != std::string::npos && dot > 0) {
    std::string ext = stem.substr(dot);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == ".dll") stem.resize(dot);
  }
  return "lib" + stem + ".so";
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& name, std::string& error) {
  const std::string file = FileName(name);
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("CC_LIBRARY_PATH")) {
    const std::string list = env;
    size_t start = 0;
    // The "<=" also takes the part after the last ':'; empty parts, as in "a::b", are skipped.
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string folder = list.substr(start, end - start);
      if (!folder.empty()) candidates.push_back(folder + (folder.back() == '/' ? "" : "/") + file);
      start = end + 1;
    }
  }
  if (const std::string here = programFolder(); !here.empty()) candidates.push_back(here + file);
  error.clear();
  for (const std::string& c : candidates) {
    if (!isFile(c)) continue;
    // Clearing dlerror ensures the message read after a failed dlopen belongs to that call.
    dlerror();
    if (void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h, c));
    const char* e = dlerror();
    error = e ? e : file + ": cannot be loaded";
    // The first readable candidate decides the result: if it fails to load, later candidates and
    // the system search are not tried.
    return nullptr;
  }
  // Where the system looks (a bare name never reads the current folder).
  dlerror();
  if (void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h, file));
  const char* e = dlerror();
  error = e ? e : file + ": cannot be loaded";
  return nullptr;
}

void* DynamicLibrary::Symbol(const std::string& name) const {
  if (!handle_) return nullptr;
  return dlsym(handle_, name.c_str());
}

}  // namespace cc
