// Path resolution, backup and temporary names, the current-folder lock and
// the shared files folder.
#include "engine/core/GisPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace core_test;

namespace {

// Restores the process's working folder when the guard goes out of scope, because the tests below
// change it through SetCurrentDirEx or ChangeDir and later tests run in the same process. The
// folder is read once, when the guard is built.
struct CwdGuard {
  std::string saved = GetCurrentDirEx();
  ~CwdGuard() { SetCurrentDirEx(saved); }
};


// Splits one table row on tab characters. std::getline drops a final empty field, so a row ending
// in a tab gets an empty field appended: "abs\t/usr\tx\t" yields "abs", "/usr", "x" and then "",
// which passes the size check of four.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, '\t')) out.push_back(f);
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

}  // namespace

// Expected values come from Python's os.path (tests/data/core2/make_paths_table.py).
TEST(Paths, AbsoluteAndRelativeMatchPythonTable) {
  CwdGuard g;
  // Relative bases in the table are resolved against the working folder, so it is fixed before any
  // row is read; the test stops if the folder cannot be set.
  ASSERT_TRUE(SetCurrentDirEx("/usr/share"));
  std::ifstream in(std::string(CC_TEST_DATA) + "/core2/paths_table.tsv");
  ASSERT_TRUE(in) << "missing paths_table.tsv";
  std::string line;
  int rows = 0;
  // Each row holds a kind, a base, a path and the expected result. Only the kind "abs" goes to
  // GetPathAbsolute; any other kind is checked with GetPathRelative.
  while (std::getline(in, line)) {
    auto f = splitTabs(line);
    ASSERT_EQ(f.size(), 4u) << line;
    if (f[0] == "abs")
      EXPECT_EQ(GetPathAbsolute(f[1], f[2]), f[3]) << "base '" << f[1] << "' path '" << f[2] << "'";
    else
      EXPECT_EQ(GetPathRelative(f[1], f[2]), f[3]) << "base '" << f[1] << "' path '" << f[2] << "'";
    ++rows;
  }
  // Without this check, an empty table file would pass without testing anything.
  EXPECT_GT(rows, 0);
}

// A server URL, a text containing a carriage return, parameter text with a Storage key and an
// empty string are not file paths, so both functions must return each of them unchanged.
TEST(Paths, NonFilePathsPassUnchanged) {
  for (std::string p : {std::string("http://host/wms?x=1"), std::string("a\rb"),
                        std::string("Storage=Native\\nLayer=roads"), std::string("")}) {
    EXPECT_EQ(GetPathAbsolute("/usr", p), p);
    EXPECT_EQ(GetPathRelative("/usr", p), p);
  }
  // A blank Storage is no parameter text: it is a (strange) file name.
  EXPECT_NE(GetPathAbsolute("/usr", "Storage= \\nLayer=x"), "Storage= \\nLayer=x");
}

// Only the part before "?" is resolved: "../layer.shp" against "/usr/lib" becomes
// "/usr/layer.shp", while "1/../x" after the question mark is kept as written.
TEST(Paths, QueryPartIsKept) {
  EXPECT_EQ(GetPathAbsolute("/usr/lib", "../layer.shp?param=1/../x"),
            "/usr/layer.shp?param=1/../x");
}

// The backup name puts "~" after the last dot of the file name, or appends ".~" when there is
// none. A dot in a folder name ("/d.x/file") is not an extension, and a backslash also ends a
// folder.
TEST(Paths, NamesOfFiles) {
  struct Case { const char* in; const char* backup; const char* noExt; const char* nameNoExt; const char* ext; };
  const Case cases[] = {
      {"/data/roads.shp", "/data/roads.~shp", "/data/roads", "roads", ".shp"},
      {"/data/project", "/data/project.~", "/data/project", "project", ""},
      {"c:\\a\\b.tif", "c:\\a\\b.~tif", "c:\\a\\b", "b", ".tif"},
      {"c:/a/b.tif", "c:/a/b.~tif", "c:/a/b", "b", ".tif"},
      {"/d.x/file", "/d.x/file.~", "/d.x/file", "file", ""},
      {"a.b.c", "a.b.~c", "a.b", "a.b", ".c"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ExtractFileExt(c.in), c.ext) << c.in;
    EXPECT_EQ(GetBackupName(c.in), c.backup) << c.in;
    EXPECT_EQ(GetPathNoExt(c.in), c.noExt) << c.in;
    EXPECT_EQ(GetFileNameNoExt(c.in), c.nameNoExt) << c.in;
  }
  // Spaces around the path are trimmed before the extension is cut.
  EXPECT_EQ(GetPathNoExt("  /a/b.txt  "), "/a/b");
  // The temporary name appends "~tmp" to the whole name, extension included.
  EXPECT_EQ(GetTemporaryName("/a/b.ini"), "/a/b.ini~tmp");
}

// The folder holds roads.shp next to siblings whose names differ in case, so the lookup has to
// pick between spellings on a case-sensitive file system.
TEST(Paths, SiblingsAndRegularFiles) {
  const fs::path d = freshDir("siblings");
  std::ofstream(d / "roads.shp") << "x";
  std::ofstream(d / "ROADS.DBF") << "x";
  std::ofstream(d / "roads.shx") << "x";
  std::ofstream(d / "ROADS.SHX") << "x";
  const std::string shp = (d / "roads.shp").string();
  struct Case { const char* ext; const char* name; };
  const Case cases[] = {
      {".dbf", "ROADS.DBF"},  // found in another case
      {".shx", "roads.shx"},  // both there: the spelling asked for
      {".cpg", "roads.cpg"},  // none: the name asked for
  };
  // GisSiblingPath swaps the extension of shp. It prefers the exact spelling, then a spelling that
  // differs only in case, and otherwise returns the asked-for name even though no such file
  // exists.
  for (const Case& c : cases) EXPECT_EQ(GisSiblingPath(shp, c.ext), (d / c.name).string()) << c.ext;

  // Only a regular file counts; none of these blocks or fails.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  // A symbolic link to itself cannot be resolved; checking it must give false rather than loop.
  fs::create_symlink(d / "loop", d / "loop");
  // A link to a regular file counts as that file.
  fs::create_symlink(d / "roads.shp", d / "link");
  EXPECT_TRUE(GisFileExists(shp));
  EXPECT_TRUE(GisFileExists((d / "link").string()));
  for (const char* name : {"fifo", "loop", "nothing"}) EXPECT_FALSE(GisFileExists((d / name).string())) << name;
  // A folder and an empty path are not regular files.
  EXPECT_FALSE(GisFileExists(d.string()));
  EXPECT_FALSE(GisFileExists(""));
}

// ChangeDir takes a file path, moves to that file's folder and returns the previous working folder
// while holding a lock; RestoreDir moves back and releases the lock.
TEST(Paths, ChangeDirAndRestoreDir) {
  CwdGuard g;
  fs::path d = freshDir("chdir");
  fs::create_directories(d / "sub");
  std::ofstream(d / "sub" / "f.txt") << "x";
  std::string before = GetCurrentDirEx();

  std::string saved = ChangeDir((d / "sub" / "f.txt").string());
  ASSERT_EQ(saved, before);
  // The folder is compared with fs::canonical so that both sides are in resolved form.
  EXPECT_EQ(fs::path(GetCurrentDirEx()), fs::canonical(d / "sub"));
  // Re-entrant: the same thread may resolve paths meanwhile.
  EXPECT_EQ(GetPathAbsolute("", "f.txt"), fs::canonical(d / "sub" / "f.txt").string());
  // Another thread waits for the lock.
  bool otherDone = false;
  // While the main thread holds the lock, this thread's ChangeDir waits, so otherDone cannot be
  // set before RestoreDir(saved) is called below.
  std::thread t([&] {
    std::string s = ChangeDir((d / "sub" / "f.txt").string());
    otherDone = true;
    RestoreDir(s);
  });
  // The pause gives the thread time to reach ChangeDir; the check only shows that it has not got
  // past it yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(otherDone);
  // Releasing the lock lets the waiting thread change folder and restore it again. Each ChangeDir
  // is paired with its RestoreDir, so after join the original folder is current again.
  RestoreDir(saved);
  t.join();
  EXPECT_TRUE(otherDone);
  EXPECT_EQ(GetCurrentDirEx(), before);

  // A missing file: empty text, no lock held (another thread gets it at once).
  EXPECT_EQ(ChangeDir((d / "nothing.txt").string()), "");
  RestoreDir("");
  std::thread t2([&] { RestoreDir(ChangeDir((d / "sub" / "f.txt").string())); });
  t2.join();
}

// GetFileDir returns the canonical folder of an existing file with a trailing "/". A missing file
// and a folder both give empty text.
TEST(Paths, FileDirAndCheckDir) {
  fs::path d = freshDir("filedir");
  std::ofstream(d / "a.txt") << "x";
  EXPECT_EQ(GetFileDir((d / "a.txt").string()), fs::canonical(d).string() + "/");
  EXPECT_EQ(GetFileDir((d / "missing.txt").string()), "");
  EXPECT_EQ(GetFileDir(d.string()), "");  // a folder is no file
  EXPECT_TRUE(CheckDir(d.string()));
  EXPECT_FALSE(CheckDir(""));
  EXPECT_FALSE(CheckDir((d / "a.txt").string()));
  EXPECT_GT(GisFileAge((d / "a.txt").string()), 40000.0);  // after the year 2009
  // A missing file gives the age -1.0.
  EXPECT_EQ(GisFileAge((d / "missing.txt").string()), -1.0);
}

// CC_COMMON_FILES_DIR sets the base folder. The shared folder is its RodadUVO subfolder, and each
// item is stored as the file section/name inside it.
TEST(Paths, CommonFilesItemsStayInTheirFolder) {
  fs::path d = freshDir("common");
  setenv("CC_COMMON_FILES_DIR", d.c_str(), 1);
  EXPECT_EQ(GetPathCommonFiles(), d.string() + "/RodadUVO");

  // The text is stored as given, CR LF included. Reading a name that was never stored gives empty
  // text.
  SetCommonFilesItem("SQLDialect", "MYSQL", "ENGINE=MYSQL\r\n");
  EXPECT_EQ(GetCommonFilesItem("SQLDialect", "MYSQL"), "ENGINE=MYSQL\r\n");
  EXPECT_EQ(GetCommonFilesItem("SQLDialect", "NONE"), "");

  // A name taken from a file must not lead out of the folder.
  std::ofstream(d / "secret.txt") << "secret";
  // Names with either kind of separator, dot segments, absolute paths and empty names are refused:
  // Get returns empty text and Set throws std::runtime_error, so secret.txt is never reached.
  for (const char* bad : {"../../secret.txt", "..", ".", "a/b", "..\\secret.txt", "/etc/passwd", ""})
    EXPECT_EQ(GetCommonFilesItem("SQLDialect", bad), "") << bad;
  EXPECT_THROW(SetCommonFilesItem("SQLDialect", "../x", "t"), std::runtime_error);

  // An empty text deletes the file.
  SetCommonFilesItem("SQLDialect", "MYSQL", "");
  // Setting an empty text removes the item's file instead of leaving an empty one.
  EXPECT_FALSE(fs::exists(d / "RodadUVO" / "SQLDialect" / "MYSQL"));
  // The variable is cleared so later tests use the default folder again.
  unsetenv("CC_COMMON_FILES_DIR");
}

// GisSamplesDataDir reads DataDir from the Samples8 section of RodadUVO.ini under XDG_CONFIG_HOME
// and appends a trailing slash.
TEST(Paths, SamplesDataDirFromUserIni) {
  fs::path d = freshDir("xdgconfig");
  std::ofstream(d / "RodadUVO.ini") << "[Samples8]\r\nDataDir=/data/samples\r\n";
  setenv("XDG_CONFIG_HOME", d.c_str(), 1);
  EXPECT_EQ(GisSamplesDataDir(), "/data/samples/");
  unsetenv("XDG_CONFIG_HOME");
}
