// The one way to read and the one way to replace a file.
#include "platform/FileRead.h"
#include "platform/FileReplace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace cc::files;

namespace {

class Files : public ::testing::Test {
protected:
  void SetUp() override {
    char base[] = "/tmp/cc-files-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    dir_ = base;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static void Put(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string Get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static ino_t Inode(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::string dir_;
};

}  // namespace

TEST_F(Files, ReadRefusesWhatIsNoRegularFileAtOnce) {
  Put(Path("plain"), "twelve bytes");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("folder"));
  struct Case {
    std::string path;
    uint64_t cap;
    ReadStatus status;
  } cases[] = {
      {Path("plain"), 12, ReadStatus::Ok},
      {Path("plain"), 11, ReadStatus::TooLarge},
      {Path("missing"), 100, ReadStatus::Missing},
      {Path("plain") + "/below", 100, ReadStatus::Missing},  // a file on the way
      {Path("fifo"), 100, ReadStatus::NotRegular},
      {Path("folder"), 100, ReadStatus::NotRegular},
      {"/dev/zero", 100, ReadStatus::NotRegular},
      {"/dev/null", 100, ReadStatus::NotRegular},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    std::string text = "stale";
    const ReadOutcome r = ReadWholeFile(c.path, c.cap, text);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_EQ(int(r.status), int(c.status)) << c.path << ": " << r.Reason();
    EXPECT_EQ(text, r ? "twelve bytes" : "") << c.path;
  }
  EXPECT_EQ((ReadOutcome{ReadStatus::NotRegular, 0}.Reason()), "not a regular file");
  EXPECT_EQ((ReadOutcome{ReadStatus::TooLarge, 0}.Reason()), "file too large");

  // Reads at an offset, and a file that grew past the cap after opening.
  InputFile f;
  ASSERT_TRUE(f.Open(Path("plain"), 20));
  char four[4];
  EXPECT_EQ(f.ReadAt(7, four, 4), 4);
  EXPECT_EQ(std::string(four, 4), "byte");
  EXPECT_EQ(f.ReadAt(12, four, 4), 0);
  Put(Path("plain"), std::string(30, 'x'));
  std::vector<uint8_t> bytes;
  EXPECT_EQ(int(f.ReadAll(bytes).status), int(ReadStatus::TooLarge));
  EXPECT_TRUE(bytes.empty());

  // A whole file is held once, not in a buffer grown past it to find its
  // end; one that grew within the cap after opening is read to its end.
  const std::string big(1 << 20, 'b');
  Put(Path("big"), big);
  InputFile g;
  ASSERT_TRUE(g.Open(Path("big"), 4u << 20));
  ASSERT_TRUE(g.ReadAll(bytes));
  EXPECT_EQ(bytes.size(), big.size());
  EXPECT_LT(bytes.capacity(), big.size() + big.size() / 2);
  Put(Path("big"), big + std::string(70000, 'c'));
  std::string grown;
  ASSERT_TRUE(g.ReadAll(grown));
  EXPECT_EQ(grown, big + std::string(70000, 'c'));
}

TEST_F(Files, ReplaceWritesSyncsAndKeepsPermissions) {
  const std::string p = Path("data.txt");
  ReplaceFile(p, "first", 5);
  EXPECT_EQ(Get(p), "first");
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ReplaceFile(p, [](ReplaceSink& out) {
    out.Write("sec", 3);
    out.Write(std::string(100000, 'o'));  // past the sink's buffer
    out.Write(std::string("nd"));
  });
  EXPECT_EQ(Get(p), "sec" + std::string(100000, 'o') + "nd");
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(p + "~tmp"));
  EXPECT_EQ(TemporaryName(p), p + "~tmp");
}

TEST_F(Files, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  const std::string p = Path("keep.txt");
  Put(p, "old");
  // The producer fails half way: its own exception, nothing replaced.
  EXPECT_THROW(ReplaceFile(p, [](ReplaceSink& out) {
                 out.Write("partial", 7);
                 throw std::logic_error("producer gave up");
               }),
               std::logic_error);
  EXPECT_EQ(Get(p), "old");
  EXPECT_FALSE(fs::exists(p + "~tmp"));

  // A folder at the temporary name: the create step fails and names it.
  fs::create_directory(p + "~tmp");
  try {
    ReplaceFile(p, "new", 3);
    ADD_FAILURE() << "no exception";
  } catch (const ReplaceError& e) {
    EXPECT_EQ(int(e.step()), int(ReplaceError::Step::Create));
    EXPECT_EQ(e.path(), p + "~tmp");
    EXPECT_NE(std::string(e.what()).find(p + "~tmp"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Get(p), "old");
  fs::remove(p + "~tmp");

  // A folder at the name itself: the rename fails, the temporary file goes.
  fs::create_directory(Path("taken"));
  Put(Path("taken") + "/inside", "x");
  try {
    ReplaceFile(Path("taken"), "new", 3);
    ADD_FAILURE() << "no exception";
  } catch (const ReplaceError& e) {
    EXPECT_EQ(int(e.step()), int(ReplaceError::Step::Rename));
  }
  EXPECT_FALSE(fs::exists(Path("taken") + "~tmp"));
  EXPECT_EQ(Get(Path("taken") + "/inside"), "x");
}

// A file of the user's at the temporary name is never removed or written:
// the replacement fails naming it. A temporary file that a killed save of
// ours left carries our mark and is removed by the next save; the file
// that takes the name carries none.
TEST_F(Files, OnlyOurOwnTemporaryFileIsRemovedFromTheTemporaryName) {
  const std::string p = Path("notes.txt"), tmp = p + "~tmp";
  Put(p, "old");
  Put(tmp, "the user's");
  try {
    ReplaceFile(p, "new", 3);
    ADD_FAILURE() << "no exception";
  } catch (const ReplaceError& e) {
    EXPECT_EQ(int(e.step()), int(ReplaceError::Step::Create));
    EXPECT_EQ(e.path(), tmp);
    EXPECT_EQ(e.error(), EEXIST);
  }
  EXPECT_EQ(Get(p), "old");
  EXPECT_EQ(Get(tmp), "the user's");
  EXPECT_FALSE(replace_steps::OwnTemporary(tmp));

  fs::remove(tmp);
  const int fd = replace_steps::CreateTemporary(tmp, p);
  ASSERT_EQ(::write(fd, "part", 4), 4);
  ::close(fd);
  if (!replace_steps::OwnTemporary(tmp)) {
    std::printf("[  SKIPPED ] this file system keeps no mark on a temporary file\n");
    return;
  }
  ReplaceFile(p, "new", 3);
  EXPECT_EQ(Get(p), "new");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_FALSE(replace_steps::OwnTemporary(p));
}

TEST_F(Files, BackupIsALinkToTheOldFile) {
  const std::string p = Path("book.xls"), backup = Path("book.~xls");
  // No old file: no backup.
  ReplaceFile(p, "one", 3, backup);
  EXPECT_FALSE(fs::exists(backup));
  const ino_t first = Inode(p);
  Put(backup, "stale backup");
  ReplaceFile(p, "two", 3, backup);
  EXPECT_EQ(Get(p), "two");
  EXPECT_EQ(Get(backup), "one");
  EXPECT_EQ(Inode(backup), first);  // the old file itself, never absent from its name

  // A backup that cannot be made (a folder at its name) fails the
  // replacement, unless the caller lets it go.
  fs::remove(backup);
  fs::create_directory(backup);
  try {
    ReplaceFile(p, "three", 5, backup);
    ADD_FAILURE() << "no exception";
  } catch (const ReplaceError& e) {
    EXPECT_EQ(int(e.step()), int(ReplaceError::Step::Backup));
    EXPECT_EQ(e.path(), backup);
  }
  EXPECT_EQ(Get(p), "two");
  EXPECT_FALSE(fs::exists(p + "~tmp"));
  ReplaceFile(p, "three", 5, backup, BackupFailure::Ignored);
  EXPECT_EQ(Get(p), "three");
}

// Names are bytes: a Windows-1252 letter or a byte that is no UTF-8 at all
// reaches the system as given.
TEST_F(Files, NamesAreBytes) {
  for (const std::string& name : {std::string("placa\xE9.xls"), std::string("bad\xFF\xFE.bin")}) {
    const std::string p = Path(name);
    ReplaceFile(p, "v1", 2, Path(name + ".bak"));
    ReplaceFile(p, "v2", 2, Path(name + ".bak"));
    std::string got;
    ASSERT_TRUE(ReadWholeFile(p, 10, got)) << name;
    EXPECT_EQ(got, "v2");
    ASSERT_TRUE(ReadWholeFile(Path(name + ".bak"), 10, got)) << name;
    EXPECT_EQ(got, "v1");
    bool listed = false;
    for (const auto& e : fs::directory_iterator(dir_)) listed |= e.path().filename().string() == name;
    EXPECT_TRUE(listed) << "no file under the very bytes of the name";
  }
}
