// Libraries loaded at run time (dlopen), for decoders the program does not
// link: a library is asked for by the name the layers know it by
// ("NCSEcw.dll"), which on this platform is the file "libNCSEcw.so". The
// file is looked for in the folders of the environment variable
// CC_LIBRARY_PATH (separated by ':'), then beside the program, then where
// the system looks for libraries.
#pragma once

#include <memory>
#include <string>

namespace cc {

class DynamicLibrary {
public:
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library of that name; none when it cannot be loaded, with the
  // system's reason in `error`.
  static std::unique_ptr<DynamicLibrary> Load(const std::string& name, std::string& error);
  // The file name on this platform: "NCSEcw.dll" gives "libNCSEcw.so".
  static std::string FileName(const std::string& name);

  // The address of an exported function or object; null when absent.
  void* Symbol(const std::string& name) const;
  // The file that was loaded.
  const std::string& Path() const { return path_; }

private:
  DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

}  // namespace cc
