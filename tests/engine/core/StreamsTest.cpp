// Buffered and mapped file streams: line and token readers, hooks, seeks,
// 64-bit sizes, shared views and files cut short while mapped.
#include "engine/core/GisDefs.h"
#include "engine/core/GisMappedFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/BoundedChild.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace core_test;

namespace {

template <class S> std::vector<std::string> allLines(S& s, int max = 100) {
  std::vector<std::string> out;
  while (!s.Eof() && max-- > 0) out.push_back(s.ReadLine());
  out.push_back(s.ReadLine());  // at the end: empty
  return out;
}

}  // namespace

TEST(Streams, LinesOverEveryLineEnd) {
  fs::path d = freshDir("lines");
  struct Case { std::string bytes; std::vector<std::string> lines; };
  const Case cases[] = {
      {std::string("ab\r\ncd\0ef", 9), {"ab", "cd", "ef", ""}},
      {"one\ntwo\n", {"one", "two", ""}},
      {"one\r\ntwo", {"one", "two", ""}},  // no final line end
      {"a\rb\n", {"ab", ""}},                // a lone CR is skipped
      {"x\x1Ay\n", {"x", "y", ""}},          // Ctrl-Z ends a line
      {"", {""}},
  };
  for (auto& c : cases) {
    std::string f = writeFile(d / "l.txt", c.bytes);
    TGIS_BufferedFileStream b(f);
    EXPECT_EQ(allLines(b), c.lines);
    TGIS_MappedStream m(f);
    EXPECT_EQ(allLines(m), c.lines);
  }
  // A long line comes in pieces of 1024 bytes, also across buffer refills.
  std::string f = writeFile(d / "long.txt", std::string(3000, 'x') + std::string(1500, 'y') + "\n");
  TGIS_BufferedFileStream b(f);
  EXPECT_EQ(b.ReadLine(), std::string(1024, 'x'));
  EXPECT_EQ(b.ReadLine(), std::string(1024, 'x'));
  EXPECT_EQ(b.ReadLine(), std::string(952, 'x') + std::string(72, 'y'));
  EXPECT_EQ(b.ReadLine(), std::string(1024, 'y'));
  EXPECT_EQ(b.ReadLine(), std::string(404, 'y'));
  EXPECT_TRUE(b.Eof());
}

TEST(Streams, Tokens) {
  fs::path d = freshDir("tokens");
  std::string f = writeFile(d / "t.txt", "\t x1  y\x1Az");
  TGIS_BufferedFileStream s(f);
  EXPECT_EQ(s.ReadToken(), "x1");
  EXPECT_EQ(s.ReadToken(), "y");
  EXPECT_EQ(s.ReadToken(), "");  // Ctrl-Z ends the text
  EXPECT_TRUE(s.Eof());
  std::string g = writeFile(d / "u.txt", std::string("a\vb\fc\r\n\0d", 9) + std::string(2000, 'q'));
  TGIS_BufferedFileStream u(g);
  EXPECT_EQ(u.ReadToken(), "a\vb\fc");
  EXPECT_EQ(u.ReadToken(), "d" + std::string(1023, 'q'));
  EXPECT_EQ(u.ReadToken(), std::string(977, 'q'));
}

TEST(Streams, BufferedReadSeekWriteAndHooks) {
  fs::path d = freshDir("buffered");
  std::string content;
  for (int i = 0; i < 10000; ++i) content += char('a' + i % 26);
  std::string f = writeFile(d / "b.bin", content);

  std::vector<std::tuple<int64_t, int32_t>> calls;
  TGIS_BufferedFileStream s(f, false, [&](TObject*, int64_t pos, void* buf, int32_t count) {
    calls.emplace_back(pos, count);
    static_cast<char*>(buf)[0] = '#';  // a hook may change the bytes
  });
  EXPECT_EQ(s.Seek(0, soEnd), 10000);
  EXPECT_TRUE(s.Eof());
  s.setPosition(9996);
  char buf[10];
  EXPECT_EQ(s.Read(buf, 10), 4);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_tuple(int64_t(9996), int32_t(4)));
  EXPECT_EQ(buf[0], '#');
  // Seeks inside the buffered block and back out of it.
  s.setPosition(100);
  EXPECT_EQ(s.Read(buf, 3), 3);
  s.Seek(-2, soCurrent);
  EXPECT_EQ(s.getPosition(), 101);
  EXPECT_EQ(s.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf + 1, 1), std::string(1, content[102]));
  s.setPosition(8000);
  EXPECT_EQ(s.Read(buf, 1), 1);
  EXPECT_EQ(buf[0], '#');
  EXPECT_THROW(s.Write("x", 1), EStreamError);  // read-only
  s.FlushBuffer();
  EXPECT_EQ(s.getPosition(), 0);

  // Writing after a partial read lands at the current position.
  std::vector<int64_t> wpos;
  {
    TGIS_BufferedFileStream w((d / "w.bin").string(), true, nullptr,
                              [&](TObject*, int64_t pos, void* b, int32_t) {
                                wpos.push_back(pos);
                                static_cast<char*>(b)[0] = 'W';
                              });
    std::string src = "0123456789";
    w.Write(src.data(), 10);
    EXPECT_EQ(src, "0123456789");  // the caller's bytes stay
    w.setPosition(2);
    EXPECT_EQ(w.Read(buf, 3), 3);
    w.Write("xy", 2);
    EXPECT_EQ(w.getSize(), 10);
    w.Seek(0, soEnd);
    w.Write("!", 1);
    EXPECT_EQ(w.getSize(), 11);
  }
  EXPECT_EQ(wpos, (std::vector<int64_t>{0, 5, 10}));
  std::ifstream in(d / "w.bin", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "W1234Wy789W");
}

TEST(Streams, MappedReadsAndSharedViews) {
  fs::path d = freshDir("mapped");
  std::string f = writeFile(d / "m.bin", "0123456789");
  int before = GisSharedViewCount();
  {
    TGIS_MappedStream a(f);
    TGIS_MappedStream b((d / "." / "m.bin").string());  // same absolute path
    EXPECT_EQ(GisSharedViewCount(), before + 1);
    EXPECT_EQ(GisSharedViewRefCount(f), 2);
    EXPECT_EQ(a.getMemory(), b.getMemory());
    char buf[10];
    a.setPosition(6);
    EXPECT_THROW(a.Read(buf, 10), EGIS_Exception);  // more than what remains
    EXPECT_EQ(a.Read(buf, 4), 4);
    EXPECT_EQ(a.Read(buf, 4), 0);  // at the end
    a.setPosition(-1);
    EXPECT_THROW(a.Read(buf, 1), EGIS_Exception);
    EXPECT_THROW(a.Write("x", 1), EStreamError);
  }
  EXPECT_EQ(GisSharedViewCount(), before);
  // An empty file has no view but opens.
  std::string e = writeFile(d / "empty.bin", "");
  TGIS_MappedStream em(e);
  EXPECT_EQ(em.getSize(), 0);
  EXPECT_EQ(em.getMemory(), nullptr);
  EXPECT_TRUE(em.Eof());
}

TEST(Streams, MissingFilesRaiseWithThePath) {
  fs::path d = freshDir("missing");
  std::string f = (d / "none.bin").string();
  for (int kind = 0; kind < 2; ++kind) {
    try {
      if (kind == 0)
        TGIS_BufferedFileStream s(f);
      else
        TGIS_MappedStream s(f);
      FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
      EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("0030"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(TGIS_MappedStream s(d.string()), EFOpenError);  // a folder
}

// What is no regular file (a FIFO without a writer, a device, a folder, a
// loop of links) is refused at once by both read streams, with the path.
TEST(Streams, NoRegularFileIsRefusedWithoutWaiting) {
  fs::path d = freshDir("special");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", d / "zero");
  fs::create_symlink(d / "loop", d / "loop");
  fs::create_directory(d / "folder");
  for (const char* name : {"fifo", "zero", "loop", "folder"}) {
    const std::string f = (d / name).string();
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(std::string(name) + (kind ? " mapped" : " buffered"));
      const auto r = test_support::RunBoundedChild(64ull << 20, 2, [&](std::string& what) {
        try {
          if (kind == 0) TGIS_BufferedFileStream s(f);
          else TGIS_MappedStream s(f);
          what = "opened";
        } catch (const EFOpenError& e) {
          what = e.what();
        }
        return 0;
      });
      EXPECT_EQ(r.Signal, 0);
      EXPECT_NE(r.Message.find(f), std::string::npos) << r.Message;
    }
  }
}

// A file cut short by someone else while it is mapped gives an error, not
// a bus error.
TEST(Streams, FileTruncatedWhileMapped) {
  fs::path d = freshDir("truncated");
  std::string f = writeFile(d / "t.bin", std::string(64 * 1024, 'z'));
  TGIS_MappedStream m(f);
  TGIS_BufferedFileStream b(f);
  ASSERT_EQ(truncate(f.c_str(), 100), 0);
  std::vector<char> buf(8192);
  m.setPosition(40000);
  EXPECT_THROW(m.Read(buf.data(), 8192), EGIS_Exception);
  b.setPosition(40000);
  EXPECT_EQ(b.Read(buf.data(), 8192), 0);
  EXPECT_FALSE(b.Eof());  // the size known at opening
  m.setPosition(50000);
  EXPECT_THROW(m.ReadLine(), EGIS_Exception);
  m.setPosition(0);
  EXPECT_EQ(m.Read(buf.data(), 100), 100);
  m.setPosition(0);
  EXPECT_THROW(m.ReadLine(), EGIS_Exception);  // runs into the cut
}

// Sizes and positions beyond 4 GiB, on a sparse file that takes no disk.
TEST(Streams, FiveGigabyteSparseFile) {
  fs::path d = freshDir("sparse");
  std::string f = (d / "big.bin").string();
  const int64_t size = int64_t(5) << 30;
  int fd = open(f.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  const char tail[] = "line one\r\nlast";
  const int64_t at = size - int64_t(sizeof tail - 1);
  ASSERT_EQ(pwrite(fd, tail, sizeof tail - 1, at), ssize_t(sizeof tail - 1));
  ASSERT_EQ(pwrite(fd, "mid", 3, int64_t(4) << 30), 3);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_LT(int64_t(st.st_blocks) * 512, int64_t(1) << 20);  // sparse

  std::vector<std::pair<int64_t, int32_t>> hook;
  TGIS_BufferedFileStream b(f, false, [&](TObject*, int64_t p, void*, int32_t c) { hook.emplace_back(p, c); });
  EXPECT_EQ(b.getSize(), size);
  b.setPosition(at);
  EXPECT_EQ(b.ReadLine(), "line one");
  EXPECT_EQ(b.ReadLine(), "last");
  EXPECT_TRUE(b.Eof());
  ASSERT_FALSE(hook.empty());
  EXPECT_EQ(hook.front().first, at);  // the hook sees the 64-bit position

  TGIS_MappedStream m(f);
  EXPECT_EQ(m.getSize(), size);
  char buf[3];
  m.setPosition(int64_t(4) << 30);
  EXPECT_EQ(m.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "mid");
  m.Seek(4, soEnd);
  EXPECT_EQ(m.getPosition(), size - 4);
  EXPECT_EQ(m.ReadLine(), "last");
  fs::remove(f);
}

TEST(Streams, ReadBytes) {
  fs::path d = freshDir("bytes");
  std::string f = writeFile(d / "b.bin", "abcdef");
  TGIS_BufferedFileStream s(f);
  std::vector<uint8_t> v;
  EXPECT_EQ(s.ReadBytes(v, 4, true), 4);
  EXPECT_EQ(v.size(), 4u);
  EXPECT_EQ(s.ReadBytes(v, 4, false), 2);
  std::vector<uint8_t> small(1);
  EXPECT_THROW(s.ReadBytes(small, 4, false), EStreamError);
}
