// Every writer that replaces a file goes through the one replacement: a
// kill at any moment leaves the complete old file or the complete new one,
// a folder that cannot be written gives the writer's error and keeps the old
// file, and a link planted at the temporary name is never written through.
// The same table of writers serves each check: the engine's picture, the
// PNG codec, the bitmap, the spreadsheet (with its backup), the ini file and
// the memory stream.
#include "engine/core/GisDefs.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisGraphics.h"
#include "engine/core/GisStreams.h"
#include "engine/raster/GisPngImage.h"
#include "platform/Bitmap24.h"
#include "platform/Picture.h"
#include "platform/Workbook.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace core_test;

namespace {

// One writer: writes version 0 or 1 of its content to a path.
struct Writer {
  std::string name;
  std::string ext;
  std::function<void(const std::string& path, int version)> write;
  // A piece of the error text the writer raises for a folder it cannot
  // write (its catalogue's or its program's message).
  std::string errorText;
  // The backup name the writer keeps the old file under ("" for none).
  std::function<std::string(const std::string& path)> backupOf = [](const std::string&) {
    return std::string();
  };
};

Bitmap24 makeBitmap(int version) {
  // Sizes differ, so no mix of the two can pass for either.
  Bitmap24 b(300 + version * 20, 200);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, uint32_t(x * 7 + y * 13 + version * 99) & 0xFFFFFF);
  return b;
}

Workbook makeWorkbook(int version) {
  Workbook wb;
  Worksheet& s = wb.AddSheet("placas");
  for (int r = 0; r < 200 + version * 50; ++r) {
    s.SetText(r, 0, "placa" + std::to_string(r) + ".jpg");
    s.SetNumber(r, 1, r * 1.5 + version);
  }
  return wb;
}

std::vector<std::string> iniLines(int version) {
  std::vector<std::string> lines;
  for (int s = 0; s < 40 + version * 10; ++s) {
    lines.push_back("[Section " + std::to_string(s) + "]");
    for (int k = 0; k < 30; ++k)
      lines.push_back("Key" + std::to_string(k) + "=value " + std::to_string(s * k + version));
  }
  return lines;
}

// The writers of the table. Objects are made once, before any fork, so a
// child only writes.
std::vector<Writer> writers() {
  auto bitmaps = std::make_shared<std::vector<Bitmap24>>();
  bitmaps->push_back(makeBitmap(0));
  bitmaps->push_back(makeBitmap(1));
  auto books = std::make_shared<std::vector<Workbook>>();
  books->push_back(makeWorkbook(0));
  books->push_back(makeWorkbook(1));
  auto streams = std::make_shared<std::vector<TMemoryStream>>(2);
  for (int v = 0; v < 2; ++v) {
    std::string bytes(200000 + v * 30000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31 + size_t(v) * 7) & 0xFF);
    (*streams)[size_t(v)].WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  // The engine's picture (the TIFF tab's view export) and the PNG codec.
  auto pictures = std::make_shared<std::vector<TGIS_Bitmap>>(2);
  auto pngs = std::make_shared<std::vector<std::unique_ptr<TPNGObject>>>();
  for (int v = 0; v < 2; ++v) {
    gdi::Image img(240 + v * 16, 160);
    for (int32_t y = 0; y < img.Height; ++y)
      for (int32_t x = 0; x < img.Width; ++x)
        img.Row(y)[x] = 0xFF000000u | (uint32_t(x * 5 + y * 11 + v * 70) * 2654435761u >> 8);
    (*pictures)[size_t(v)].setImage(img);
    auto png = std::make_unique<TPNGObject>(2, 8, 300 + v * 20, 200);
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 300 + v * 20; ++x)
        png->SetPixels(x, y, uint32_t(x * 7 + y * 13 + v * 99) * 2654435761u >> 8);
    pngs->push_back(std::move(png));
  }
  return {
      {"engine picture", ".ppm",
       [pictures](const std::string& p, int v) { (*pictures)[size_t(v)].SaveToFile(p); },
       "Cannot write file"},
      {"png object", ".png",
       [pngs](const std::string& p, int v) { (*pngs)[size_t(v)]->SaveToFile(p); },
       "0032 Error during writing file"},
      {"bitmap", ".bmp",
       [bitmaps](const std::string& p, int v) { SaveBitmapFile((*bitmaps)[size_t(v)], p); },
       "cannot create"},
      {"spreadsheet", ".xls",
       [books](const std::string& p, int v) { (*books)[size_t(v)].SaveXls(p, true); },
       "Cannot save the workbook", [](const std::string& p) { return Workbook::BackupName(p); }},
      {"ini", ".ini",
       [](const std::string& p, int v) {
         TGIS_IniFile ini(p);
         ini.SetStrings(iniLines(v));
         ini.UpdateFile(GetBackupName(p));
       },
       "0032 Error during writing file", [](const std::string& p) { return GetBackupName(p); }},
      {"memory stream", ".bin",
       [streams](const std::string& p, int v) { (*streams)[size_t(v)].SaveToFile(p); },
       "0032 Error during writing file"},
  };
}

std::string slurp(const std::string& p) { return readFile(fs::path(p)); }

// The bytes each writer writes for each version, written once beside.
std::vector<std::array<std::string, 2>> expectedContents(const std::vector<Writer>& ws,
                                                          const fs::path& dir) {
  std::vector<std::array<std::string, 2>> out;
  for (size_t w = 0; w < ws.size(); ++w) {
    std::array<std::string, 2> both;
    for (int v = 0; v < 2; ++v) {
      const std::string p = (dir / ("ref" + std::to_string(w) + "_" + std::to_string(v) + ws[w].ext)).string();
      ws[w].write(p, v);
      both[size_t(v)] = slurp(p);
    }
    EXPECT_NE(both[0], both[1]) << ws[w].name;
    out.push_back(both);
  }
  return out;
}

}  // namespace

// A child process writes the two versions in turn until it is killed at a
// random moment; each time the name holds one whole version.
TEST(FileWriters, KilledWriterLeavesTheOldOrTheNewFile) {
  const fs::path dir = freshDir("killed-writers");
  const std::vector<Writer> ws = writers();
  const auto expected = expectedContents(ws, dir);
  std::mt19937 rng(20261212);
  constexpr int kKills = 24;
  for (size_t w = 0; w < ws.size(); ++w) {
    const std::string path = (dir / ("target" + ws[w].ext)).string();
    ws[w].write(path, 0);
    int seen[2] = {0, 0};
    for (int i = 0; i < kKills; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        for (int v = 1;; v ^= 1) {
          try {
            ws[w].write(path, v);
          } catch (...) {
            _exit(3);
          }
        }
      }
      std::uniform_int_distribution<int> delay(200, 15000);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << ws[w].name << ": the writer stopped by itself";
      const std::string now = slurp(path);
      ASSERT_TRUE(fs::is_regular_file(path)) << ws[w].name << " kill " << i;
      const bool isOld = now == expected[w][0], isNew = now == expected[w][1];
      ASSERT_TRUE(isOld || isNew) << ws[w].name << " kill " << i << ": " << now.size() << " bytes";
      ++seen[isNew ? 1 : 0];
      // A backup, where the writer keeps one, is a whole version too.
      const std::string backup = ws[w].backupOf(path);
      if (!backup.empty() && fs::exists(backup)) {
        const std::string kept = slurp(backup);
        ASSERT_TRUE(kept == expected[w][0] || kept == expected[w][1]) << ws[w].name << " backup, kill " << i;
      }
    }
    // A stale temporary file left by the kill is no obstacle to the next write.
    ws[w].write(path, 1);
    EXPECT_EQ(slurp(path), expected[w][1]) << ws[w].name;
    EXPECT_FALSE(fs::exists(path + "~tmp")) << ws[w].name;
    std::printf("[   INFO   ] %s: %d kills left the first version, %d the second\n", ws[w].name.c_str(),
                seen[0], seen[1]);
  }
}

// A link planted at the temporary name is replaced, never written through:
// the file it points to stays as it was.
TEST(FileWriters, LinkAtTheTemporaryNameIsNotFollowed) {
  const fs::path dir = freshDir("planted-links");
  const std::vector<Writer> ws = writers();
  const auto expected = expectedContents(ws, dir);
  for (size_t w = 0; w < ws.size(); ++w) {
    const std::string path = (dir / ("target" + ws[w].ext)).string();
    const std::string victim = (dir / ("victim" + std::to_string(w))).string();
    writeFile(victim, "keep me");
    ws[w].write(path, 0);
    fs::create_symlink(victim, path + "~tmp");
    ws[w].write(path, 1);
    EXPECT_EQ(slurp(victim), "keep me") << ws[w].name;
    EXPECT_EQ(slurp(path), expected[w][1]) << ws[w].name;
    EXPECT_FALSE(fs::is_symlink(path + "~tmp")) << ws[w].name;
    // A dangling link is no way to create a file elsewhere either.
    const std::string nowhere = (dir / ("nowhere" + std::to_string(w))).string();
    fs::create_symlink(nowhere, path + "~tmp");
    ws[w].write(path, 0);
    EXPECT_FALSE(fs::exists(nowhere)) << ws[w].name;
    EXPECT_EQ(slurp(path), expected[w][0]) << ws[w].name;
  }
}

// A folder the writer may not write to: the writer's own error, and the old
// file stays whole. Permissions do not stop the superuser, so as root the
// writes run in a child that has given up root for an ordinary account.
TEST(FileWriters, ReadOnlyFolderGivesTheWritersErrorAndKeepsTheOldFile) {
  char base[] = "/tmp/cc-readonly-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  ::chmod(base, 0755);
  const fs::path dir = fs::path(base) / "locked";
  fs::create_directory(dir);
  const std::vector<Writer> ws = writers();
  std::vector<std::string> paths;
  for (size_t w = 0; w < ws.size(); ++w) {
    paths.push_back((dir / ("target" + ws[w].ext)).string());
    writeFile(paths.back(), "old " + ws[w].name);
  }
  ::chmod(dir.c_str(), 0555);
  const bool root = ::geteuid() == 0;
  bool skipped = false;
  for (size_t w = 0; w < ws.size() && !skipped; ++w) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        _exit(4);
      std::string message;
      int code = 1;
      try {
        ws[w].write(paths[w], 1);
      } catch (const std::exception& e) {
        message = e.what();
        code = 0;
      }
      if (!message.empty() && ::write(pipefd[1], message.data(), message.size()) < 0) code = 2;
      _exit(code);
    }
    ::close(pipefd[1]);
    std::string message;
    char buf[512];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) message.append(buf, size_t(n));
    ::close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 4) {
      skipped = true;
      break;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << ws[w].name << ": the write did not fail";
    EXPECT_NE(message.find(ws[w].errorText), std::string::npos) << ws[w].name << ": " << message;
    EXPECT_NE(message.find(paths[w]), std::string::npos) << ws[w].name << ": " << message;
    EXPECT_EQ(slurp(paths[w]), "old " + ws[w].name);
    EXPECT_FALSE(fs::exists(paths[w] + "~tmp"));
  }
  ::chmod(dir.c_str(), 0755);
  fs::remove_all(base);
  if (skipped) GTEST_SKIP() << "cannot give up root for an ordinary account here";
}
