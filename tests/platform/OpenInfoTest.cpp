// The open-info record: the main file opened once and handed over, its
// first bytes, the names beside it matched without case, the same from a
// set of files in memory as from the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/OpenInfo.h"
#include "support/InFolder.h"

namespace fs = std::filesystem;
using namespace cc::files;

namespace {

// A folder of this run's own, removed when the tests end.
const fs::path& root() {
  static const struct Root {
    fs::path path = fs::temp_directory_path() / ("cc_openinfo_" + std::to_string(::getpid()));
    ~Root() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } r;
  return r.path;
}

fs::path freshFolder(const std::string& name) {
  const fs::path d = root() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(OpenInfo, MemoryFolderListsTheNamesWhoseFolderItIs) {
  // A folder's list holds, once each and sorted as the disk's listing, the
  // name of every path in it and of every folder below it on the way to a
  // path (near names, a folder asked without its '/', paths that are
  // folders themselves and a doubled '/' included).
  const std::vector<std::string> paths = {"/fuzz/a.mif", "/fuzz/a.mid", "/fuzzy", "/fuzz/sub/b.tab", "/fuzz/",
                                          "/fuzz", "/c.txt", "bare", "/fuzz/.hidden", "/fuzz//x"};
  auto mem = std::make_shared<MemoryFiles>();
  for (const std::string& p : paths) mem->Add(p, bytes("x"));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/fuzz/", {".hidden", "a.mid", "a.mif", "sub"}},
      {"/fuzz", {}},
      {"/", {"c.txt", "fuzz", "fuzzy"}},
      {"", {"bare"}},
      {"/fuzz/sub/", {"b.tab"}},
      {"/fuzz//", {"x"}},
      {"/nothing/", {}},
      {"fuzz/", {}},
  };
  for (const auto& [folder, want] : cases) EXPECT_EQ(mem->List(folder), want) << "folder '" << folder << "'";
}

// A tree held in memory is listed and searched as the same tree on the
// disk: sub-folders are entries, a name in another case is found at every
// level, and where several entries differ from the name only by case the
// same one is chosen.
TEST(OpenInfo, MemoryFindsNamesAsTheDiskDoes) {
  const fs::path d = freshFolder("tree");
  const std::vector<std::string> files = {"Data/Roads.shp", "Data/roads.SHX", "Data/ROADS.dbf", "Data/Sub/x.tab",
                                          "data2/Roads.shp", "Ab.txt", "aB.txt", "AB.TXT.d/inner", "top.mif"};
  auto mem = std::make_shared<MemoryFiles>();
  const std::string base = d.string() + "/";
  for (const std::string& f : files) {
    fs::create_directories((d / f).parent_path());
    std::ofstream(d / f) << f;
    mem->Add(base + f, bytes(f));
  }
  for (const std::string folder : {"", "Data/", "data2/", "Data/Sub/", "AB.TXT.d/"}) {
    SCOPED_TRACE("folder '" + folder + "'");
    EXPECT_EQ(mem->List(base + folder), DiskFiles()->List(base + folder));
    for (const std::string name : {"data", "DATA", "Data", "data2", "DATA2", "roads.shp", "ROADS.SHP", "roads.shx",
                                   "roads.dbf", "sub", "SUB", "ab.txt", "AB.TXT", "aB.txt", "ab.txt.d", "x.TAB",
                                   "INNER", "top.MIF", "none"})
      for (auto same : {+[](std::string_view a, std::string_view b) { return cc::SameName(a, b); },
                        +[](std::string_view a, std::string_view b) { return a == b; }}) {
        SCOPED_TRACE("name '" + name + "'");
        EXPECT_EQ(mem->FindEntry(base + folder, name, same), DiskFiles()->FindEntry(base + folder, name, same));
      }
  }
  // Along a path written in another case, as a project names its files.
  EXPECT_EQ(mem->FindEntry(base, "DATA", &cc::SameName), "Data");
  EXPECT_EQ(mem->FindEntry(base + "Data/", "SUB", &cc::SameName), "Sub");
  EXPECT_EQ(mem->FindEntry(base, "ab.txt", &cc::SameName), "Ab.txt");
  // And through a record of a file in memory, as on the disk.
  for (const std::shared_ptr<const FileSource>& source : {std::shared_ptr<const FileSource>(mem), DiskFiles()}) {
    OpenInfo info(base + "Data/Roads.shp", 100, Access::Read, source);
    EXPECT_EQ(info.Sibling(".dbf"), base + "Data/ROADS.dbf");
    EXPECT_EQ(info.Sibling(".shx"), base + "Data/roads.SHX");
    EXPECT_EQ(info.InFolder("sub"), base + "Data/Sub");
  }
}

// Files in memory look a name up without listing the folder: the entry
// found is the one the folder's list gives (as spelled, else the first the
// comparison takes), for every folder and name, in any case.
TEST(OpenInfo, MemoryEntryIsTheOneTheListGives) {
  // Lists only: the lookup of any source, through List.
  struct Listed : FileSource {
    std::shared_ptr<const MemoryFiles> files;
    ReadOutcome Open(const std::string& path, uint64_t maxBytes, InputFile& out) const override {
      return files->Open(path, maxBytes, out);
    }
    std::vector<std::string> List(const std::string& folder) const override { return files->List(folder); }
  };
  const std::vector<std::string> paths = {"/fuzz/a.mif", "/fuzz/A.MID", "/fuzz/a.MID", "/fuzzy", "/fuzz/sub/b.tab",
                                          "/fuzz/", "/fuzz", "/c.txt", "bare", "/fuzz/.hidden", "/fuzz//x", "/fuzz/B.tab"};
  auto mem = std::make_shared<MemoryFiles>();
  for (const std::string& p : paths) mem->Add(p, bytes("x"));
  Listed listed;
  listed.files = mem;
  bool (*const sameNoCase)(std::string_view, std::string_view) = &cc::SameName;
  bool (*const exact)(std::string_view, std::string_view) = [](std::string_view a, std::string_view b) {
    return a == b;
  };
  for (const std::string folder : {"/fuzz/", "/fuzz", "/", "", "/fuzz/sub/", "/fuzz//", "/nothing/", "fuzz/", "/FUZZ/"})
    for (const std::string name : {"a.mif", "A.MIF", "a.mid", "A.MID", "b.tab", "sub", "sub/b.tab", "", "x", "fuzzy",
                                   "FUZZY", "c.txt", "BARE", ".HIDDEN", "nothing"})
      for (auto same : {sameNoCase, exact}) {
        SCOPED_TRACE("folder '" + folder + "', name '" + name + "'");
        EXPECT_EQ(mem->FindEntry(folder, name, same), listed.FindEntry(folder, name, same));
      }
  // Seen through a record of a file in memory, as on the disk.
  OpenInfo info("/fuzz/a.mif", 100, Access::Read, mem);
  EXPECT_EQ(info.Sibling(".mid"), "/fuzz/A.MID");
  EXPECT_EQ(info.InFolder("A.mif"), "/fuzz/a.mif");
  EXPECT_EQ(info.InFolder("b.TAB"), "/fuzz/B.tab");
  // A folder is an entry of the folder above it, as on the disk.
  EXPECT_EQ(info.InFolder("SUB"), "/fuzz/sub");
}

TEST(OpenInfo, DiskAndMemoryGiveTheSameRecord) {
  const fs::path d = freshFolder("same");
  std::ofstream(d / "roads.shp") << "MAIN FILE";
  std::ofstream(d / "ROADS.DBF") << "table";
  std::ofstream(d / "roads.shx") << "lower";
  std::ofstream(d / "ROADS.SHX") << "upper";
  auto mem = std::make_shared<MemoryFiles>();
  mem->Add("/m/roads.shp", bytes("MAIN FILE"));
  mem->Add("/m/ROADS.DBF", bytes("table"));
  mem->Add("/m/roads.shx", bytes("lower"));
  mem->Add("/m/ROADS.SHX", bytes("upper"));
  mem->Add("/other/roads.cpg", bytes("elsewhere"));

  struct Case {
    std::string folder;
    std::shared_ptr<const FileSource> source;
  };
  for (const Case& c : {Case{d.string() + "/", nullptr}, Case{"/m/", mem}}) {
    SCOPED_TRACE(c.folder);
    OpenInfo info(c.folder + "roads.shp", 1 << 20, Access::Read, c.source);
    ASSERT_TRUE(info.Outcome());
    EXPECT_EQ(std::string(info.Head().begin(), info.Head().end()), "MAIN FILE");
    // Found in another case; both spellings there: the one asked for; none.
    EXPECT_EQ(info.Sibling(".dbf"), c.folder + "ROADS.DBF");
    EXPECT_EQ(info.Sibling(".shx"), c.folder + "roads.shx");
    EXPECT_EQ(info.Sibling(".cpg"), std::nullopt);
    // The file is handed over once, already open.
    InputFile f = info.TakeFile();
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Size(), 9u);
    char b[4] = {};
    EXPECT_EQ(f.ReadAt(5, b, 4), 4);
    EXPECT_EQ(std::string(b, 4), "FILE");
    EXPECT_FALSE(info.TakeFile().IsOpen());
    InputFile s;
    ASSERT_TRUE(info.OpenPath(*info.Sibling(".dbf"), 100, s));
    EXPECT_EQ(s.Size(), 5u);
    EXPECT_EQ(info.OpenPath(*info.Sibling(".dbf"), 4, s).status, ReadStatus::TooLarge);
  }
}

// Bytes the caller keeps (a fuzz input) are read where they lie: the
// record's head and the file's bytes are views of them, and every read
// gives what a copy of them in memory and on the disk gives.
TEST(OpenInfo, BytesKeptByTheCallerAreReadInPlace) {
  std::string text(5000, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  const std::vector<uint8_t> kept(text.begin(), text.end());
  const fs::path d = freshFolder("in_place");
  std::ofstream(d / "big.dat", std::ios::binary) << text;
  auto view = std::make_shared<MemoryFiles>();
  view->AddView("/v/big.dat", kept);
  view->AddView("/v/empty.dat", {});
  auto copy = std::make_shared<MemoryFiles>();
  copy->Add("/c/big.dat", kept);

  OpenInfo onDisk(d.string() + "/big.dat", 1 << 20);
  OpenInfo inView("/v/big.dat", 1 << 20, Access::Read, view);
  OpenInfo inCopy("/c/big.dat", 1 << 20, Access::Read, copy);
  for (const OpenInfo* info : {&inView, &inCopy}) {
    ASSERT_TRUE(info->Outcome());
    EXPECT_TRUE(std::equal(info->Head().begin(), info->Head().end(), onDisk.Head().begin(), onDisk.Head().end()));
    EXPECT_EQ(info->Head().size(), OpenInfo::headBytes);
  }
  EXPECT_EQ(inView.Head().data(), kept.data());
  EXPECT_FALSE(onDisk.File().InMemory());
  EXPECT_TRUE(onDisk.File().Bytes().empty());

  InputFile f = inView.TakeFile();
  ASSERT_TRUE(f.InMemory());
  EXPECT_EQ(f.Bytes().data(), kept.data());
  EXPECT_EQ(f.Bytes().size(), kept.size());
  // The head stays readable once the file is handed over.
  EXPECT_EQ(inView.Head().data(), kept.data());
  InputFile fromDisk = onDisk.TakeFile();
  for (const auto& [at, count] : std::vector<std::pair<uint64_t, size_t>>{{0, 10}, {4990, 20}, {5000, 4}, {9000, 1}}) {
    char a[32] = {}, b[32] = {};
    EXPECT_EQ(f.ReadAt(at, a, count), fromDisk.ReadAt(at, b, count)) << at;
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << at;
  }
  std::string all, allDisk;
  std::vector<uint8_t> allBytes;
  ASSERT_TRUE(f.ReadAll(all));
  ASSERT_TRUE(fromDisk.ReadAll(allDisk));
  ASSERT_TRUE(f.ReadAll(allBytes));
  EXPECT_EQ(all, text);
  EXPECT_EQ(allDisk, text);
  EXPECT_EQ(allBytes, kept);
  // A moved file keeps its bytes; a closed one has none.
  InputFile moved = std::move(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(moved.Bytes().data(), kept.data());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_TRUE(moved.Bytes().empty());
  // Over the cap, and an empty file (open, no bytes).
  InputFile capped, empty;
  EXPECT_EQ(view->Open("/v/big.dat", 4999, capped).status, ReadStatus::TooLarge);
  ASSERT_TRUE(view->Open("/v/empty.dat", 10, empty));
  EXPECT_TRUE(empty.IsOpen());
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_TRUE(empty.ReadAll(all));
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(view->List("/v/"), (std::vector<std::string>{"big.dat", "empty.dat"}));
}

TEST(OpenInfo, WhatCannotBeOpenedSaysWhy) {
  const fs::path d = freshFolder("why");
  ASSERT_EQ(::mkfifo((d / "fifo.shp").c_str(), 0600), 0);
  fs::create_directory(d / "folder.shp");
  std::ofstream(d / "big.shp") << "0123456789";
  const struct {
    const char* name;
    ReadStatus status;
  } cases[] = {
      {"fifo.shp", ReadStatus::NotRegular},
      {"folder.shp", ReadStatus::NotRegular},
      {"big.shp", ReadStatus::TooLarge},
      {"none.shp", ReadStatus::Missing},
  };
  for (const auto& c : cases) {
    OpenInfo info((d / c.name).string(), 4);
    EXPECT_EQ(info.Outcome().status, c.status) << c.name;
    EXPECT_FALSE(info.HasFile()) << c.name;
    EXPECT_TRUE(info.Head().empty()) << c.name;
  }
  // A server address is neither opened nor listed.
  const OpenInfo address = OpenInfo::Address("http://example/wms?a=b");
  EXPECT_FALSE(address.HasFile());
  EXPECT_TRUE(address.FolderNames().empty());
}

// What a path text names is decided once: the kind, the absolute file with
// its options, and the storage of a parameter text.
TEST(PathName, EachTextIsDecidedOnce) {
  const fs::path dir = freshFolder("kinds");
  const std::string d = dir.string(), up = dir.parent_path().string();
  std::ofstream(dir / "Storage=T.kvzls") << "[RodadUVO Layer]\n";
  const test_support::InFolder here(dir);
  struct Case {
    const char* text;
    PathKind kind;
    std::string file;      // the absolute file (files only)
    const char* options;   // the text after "?", or null for none
    const char* storage;   // a parameter text's Storage
  } cases[] = {
      {"", PathKind::None, "", nullptr, ""},
      {"/data/roads.shp", PathKind::File, "/data/roads.shp", nullptr, ""},
      {"roads.shp", PathKind::File, d + "/roads.shp", nullptr, ""},
      // No shell here: "~" is a folder's name like any other.
      {"~/roads.shp", PathKind::File, d + "/~/roads.shp", nullptr, ""},
      {"../x/./roads.shp", PathKind::File, up + "/x/roads.shp", nullptr, ""},
      {"a//b\\c.shp", PathKind::File, d + "/a/b/c.shp", nullptr, ""},
      {"cover.e00?pal", PathKind::File, d + "/cover.e00", "pal", ""},
      {"?pal", PathKind::File, d, "pal", ""},
      {"conn.kvzls", PathKind::File, d + "/conn.kvzls", nullptr, ""},
      {"Storage=Native\\nLayer=roads?x", PathKind::Parameters, "", nullptr, "Native"},
      {"Storage=Native\r\nLayer=roads", PathKind::Parameters, "", nullptr, "Native"},
      {"Storage=Native\nLayer=roads", PathKind::Parameters, "", nullptr, "Native"},
      {"[RodadUVO Layer]\\nStorage= PixelStore2 \\nLayer=img", PathKind::Parameters, "", nullptr,
       "PixelStore2"},
      // A carriage return is never in a file path, storage or not.
      {"roads\r.shp", PathKind::Parameters, "", nullptr, ""},
      // No Storage: a name holding '=' or a blank storage is a file.
      {"Storage= \\nLayer=x", PathKind::File, d + "/Storage= /nLayer=x", nullptr, ""},
      {"width=3.shp", PathKind::File, d + "/width=3.shp", nullptr, ""},
      // "\\" is one backslash: no line break, so no Storage line.
      {"a\\\\nStorage=x", PathKind::File, d + "/a/nStorage=x", nullptr, ""},
      // A name is never trimmed: " Storage" names no storage.
      {" Storage=x", PathKind::File, d + "/ Storage=x", nullptr, ""},
      // A file's name that reads as a parameter line is that file when it
      // is there, a parameter text when not.
      {"Storage=T.kvzls", PathKind::File, d + "/Storage=T.kvzls", nullptr, ""},
      {"Storage=U.kvzls", PathKind::Parameters, "", nullptr, "U.kvzls"},
      // The storage's name in any case; an escape inside it breaks it.
      {"STORAGE=Native\\nLayer=x", PathKind::Parameters, "", nullptr, "Native"},
      {"sToRaGe=Native", PathKind::Parameters, "", nullptr, "Native"},
      {"Stor\\nage=x", PathKind::File, d + "/Stor/nage=x", nullptr, ""},
      {"Storag=x", PathKind::File, d + "/Storag=x", nullptr, ""},
      {"\\data\\roads.shp", PathKind::File, "/data/roads.shp", nullptr, ""},
      {"http://maps.example/wms?LAYERS=a&FORMAT=png", PathKind::Address, "", nullptr, ""},
      {"HTTPS://maps.example/wms", PathKind::Address, "", nullptr, ""},
      {"svn+ssh://host/repo", PathKind::Address, "", nullptr, ""},
      // Names that look like addresses: no scheme at the start.
      {"maps/http://host/x.shp", PathKind::File, d + "/maps/http:/host/x.shp", nullptr, ""},
      {"c://data/x.shp", PathKind::File, d + "/c:/data/x.shp", nullptr, ""},
      {"http:/host/x.shp", PathKind::File, d + "/http:/host/x.shp", nullptr, ""},
      {"1http://host", PathKind::File, d + "/1http:/host", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PathName n(c.text);
    EXPECT_EQ(n.Kind(), c.kind);
    EXPECT_EQ(n.Text(), c.text);
    EXPECT_EQ(n.File(), c.file);
    EXPECT_EQ(n.HasOptions(), c.options != nullptr);
    EXPECT_EQ(n.Options(), c.options ? c.options : "");
    EXPECT_EQ(n.Storage(), c.storage);
    EXPECT_EQ(n.IsEmbeddedSql(), c.kind == PathKind::Parameters && *c.storage);
    EXPECT_EQ(n.Absolute(), c.kind != PathKind::File ? std::string(c.text)
                                                     : c.file + (c.options ? std::string("?") + c.options : ""));
    EXPECT_EQ(PathName(c.text).Absolute(), n.Absolute());
  }
}

// A relative file is taken against the given folder when it exists, else
// against the current one; an absolute path ignores the folder.
TEST(PathName, RelativeFilesAgainstAFolder) {
  const fs::path dir = freshFolder("against");
  fs::create_directories(dir / "base");
  const test_support::InFolder here(dir);
  EXPECT_EQ(PathName("x.ini", (dir / "base").string()).File(), (dir / "base" / "x.ini").string());
  EXPECT_EQ(PathName("x.ini", "base").File(), (dir / "base" / "x.ini").string());
  EXPECT_EQ(PathName("x.ini", (dir / "gone").string()).File(), (dir / "x.ini").string());
  EXPECT_EQ(PathName("/etc/x.ini", (dir / "base").string()).File(), "/etc/x.ini");
}

// The current folder, short or longer than a kilobyte, and names made
// absolute against it.
TEST(PathName, CurrentFolderOfAnyLength) {
  for (const size_t length : {size_t(0), size_t(1500), size_t(3500)}) {
    fs::path dir = freshFolder("deep");
    while (dir.string().size() < length) dir /= std::string(200, 'd');
    fs::create_directories(dir);
    const test_support::InFolder here(dir);
    EXPECT_EQ(CurrentFolder(), dir.string()) << length;
    EXPECT_EQ(PathName("x.ini").File(), (dir / "x.ini").string()) << length;
  }
}

// The record the factory makes opens a file at its absolute path, once,
// and never reads a parameter text or an address; the files a text may
// name are looked for in the record's source.
TEST(PathName, TheFactorysRecordOpensOnlyFiles) {
  auto files = std::make_shared<MemoryFiles>();
  files->Add("/mem/roads.shp", bytes("SHAPES"));
  // A name that reads as a parameter line, relative to the current folder.
  const std::string named = CurrentFolder() + "/Storage=T.kvzls";
  files->Add(named, bytes("[RodadUVO Layer]\n"));
  const OpenInfo file = OpenInfo::ForPath("/mem/./x/../roads.shp?sub", 1024, Access::Read, files);
  EXPECT_EQ(file.Kind(), PathKind::File);
  EXPECT_EQ(file.Path(), "/mem/roads.shp");
  EXPECT_TRUE(file.HasFile());
  EXPECT_EQ(file.Name().Options(), "sub");
  EXPECT_EQ(std::string(file.Head().begin(), file.Head().end()), "SHAPES");

  const OpenInfo fromMemory = OpenInfo::ForPath("Storage=T.kvzls", 1024, Access::Read, files);
  EXPECT_EQ(fromMemory.Kind(), PathKind::File);
  EXPECT_EQ(fromMemory.Path(), named);
  EXPECT_TRUE(fromMemory.HasFile());
  // On the disk no such file is there: the same text is parameters.
  ASSERT_FALSE(fs::exists("Storage=T.kvzls"));
  EXPECT_EQ(OpenInfo::ForPath("Storage=T.kvzls", 1024).Kind(), PathKind::Parameters);

  for (const char* text : {"Storage=Native\\nLayer=roads", "http://example/wms?a=b"}) {
    const OpenInfo other = OpenInfo::ForPath(text, 1024, Access::Read, files);
    EXPECT_NE(other.Kind(), PathKind::File) << text;
    EXPECT_EQ(other.Path(), text);
    EXPECT_FALSE(other.HasFile());
    EXPECT_TRUE(other.FolderNames().empty());
  }
}
