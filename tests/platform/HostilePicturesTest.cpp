// Small files that claim huge pictures, and cut files that end in a proper
// end marker. Each must fail with the reader's own error, in a child
// process held to 64 MB more than it started with and to one second; the
// same files seed the picture fuzz target (fuzz/seeds/picture_loaders).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Picture.h"

#include "PictureFiles.h"
#include "support/BoundedChild.h"

namespace fs = std::filesystem;

namespace {

using namespace pictest;

using test_support::kSanitized;

void Put16(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  Put16(d, at, v);
  Put16(d, at + 2, v >> 16);
}

// 118 bytes: a 4-bit bitmap of 65536 x 6103 with 15 palette entries and
// four bytes of pixels, uncompressed or run-length encoded.
std::vector<uint8_t> HugeBmp(uint32_t compression) {
  std::vector<uint8_t> d(118, 0);
  d[0] = 'B';
  d[1] = 'M';
  Put32(d, 2, 118);
  Put32(d, 10, 114);  // pixels after 15 palette entries
  Put32(d, 14, 40);
  Put32(d, 18, 65536);
  Put32(d, 22, 6103);
  Put16(d, 26, 1);
  Put16(d, 28, 4);
  Put32(d, 30, compression);
  Put32(d, 46, 15);
  if (compression == 2) {  // one run, then the end of the bitmap
    d[114] = 4;
    d[115] = 0x12;
    d[116] = 0;
    d[117] = 1;
  }
  return d;
}

// 250 bytes: a grey TIFF of 20000 x 20000 in one strip; or another size
// and sample layout in a file of another length.
std::vector<uint8_t> HugeTiff(uint16_t compression, uint32_t side = 20000, uint16_t bits = 8,
                              uint16_t samples = 1, size_t fileBytes = 250) {
  std::vector<uint8_t> d(fileBytes, 0);
  d[0] = 'I';
  d[1] = 'I';
  Put16(d, 2, 42);
  Put32(d, 4, 8);
  const struct { uint16_t tag, type; uint32_t value; } tags[] = {
      {256, 4, side}, {257, 4, side},    {258, 3, bits},  {259, 3, compression},
      {262, 3, uint32_t(samples >= 3 ? 2 : 1)},      {273, 4, 140},
      {277, 3, samples}, {278, 4, side}, {279, 4, uint32_t(fileBytes - 140)},
  };
  Put16(d, 8, uint16_t(std::size(tags)));
  size_t at = 10;
  for (const auto& t : tags) {
    Put16(d, at, t.tag);
    Put16(d, at + 2, t.type);
    Put32(d, at + 4, 1);
    if (t.type == 3) Put16(d, at + 8, t.value); else Put32(d, at + 8, t.value);
    at += 12;
  }
  Put32(d, at, 0);  // no next directory; the strip follows at 140
  if (compression == 8) {  // a zlib stream start, then nothing useful
    d[140] = 0x78;
    d[141] = 0x9C;
  }
  return d;
}

size_t FindMarker(const std::vector<uint8_t>& d, uint8_t lo, uint8_t hi) {
  for (size_t i = 2; i + 9 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] >= lo && d[i + 1] <= hi) return i;
  return 0;
}

// About 1.8 KB: the progressive fixture claiming 65500 x 6106, with a
// comment segment in front to make up the size.
std::vector<uint8_t> HugeProgressiveJpeg() {
  std::vector<uint8_t> d = ReadBytes(kData + "progressive.jpg");
  const size_t sof = FindMarker(d, 0xC2, 0xC2);
  if (sof == 0) return {};
  d[sof + 5] = uint8_t(6106 >> 8);
  d[sof + 6] = uint8_t(6106 & 0xFF);
  d[sof + 7] = uint8_t(65500 >> 8);
  d[sof + 8] = uint8_t(65500 & 0xFF);
  std::vector<uint8_t> com = {0xFF, 0xFE, 0x03, 0xA0};  // 926 bytes of comment
  com.resize(2 + 0x3A0, 'x');
  d.insert(d.begin() + 2, com.begin(), com.end());
  return d;
}

// A JPEG whose scan data is cut at `keep` bytes, then closed by an end marker.
std::vector<uint8_t> CutWithEnd(const std::string& name, double keep) {
  std::vector<uint8_t> d = ReadBytes(kData + name);
  d.resize(size_t(double(d.size()) * keep));
  d.push_back(0xFF);
  d.push_back(0xD9);
  return d;
}

enum Result { kRefused = 0, kLoaded = 1, kOther = 2, kOutOfMemory = 3, kTooSlow = 4 };

// Loads the file in a child process bounded to 64 MB more address space
// than it has (not under AddressSanitizer, whose shadow memory counts) and
// to one second.
Result LoadInChild(const std::string& path, std::string& message) {
  // The alarm makes a hang fail the test instead of blocking it.
  const auto child = test_support::RunBoundedChild(uint64_t(64) << 20, 10, [&](std::string& what) {
    Result r = kOther;
    const auto start = std::chrono::steady_clock::now();
    try {
      TPicture pic;
      pic.LoadFromFile(path);
      r = kLoaded;
    } catch (const EPictureError& e) {
      what = e.what();
      r = what.find("memory") != std::string::npos ? kOutOfMemory : kRefused;
    } catch (const std::exception& e) {
      what = e.what();
    }
    if (r == kRefused && std::chrono::steady_clock::now() - start > std::chrono::seconds(1))
      r = kTooSlow;
    return int(r);
  });
  message = child.Message;
  if (child.Signal) {
    message += " (killed by signal " + std::to_string(child.Signal) + ")";
    return kOther;
  }
  return child.Code == 255 ? kOther : Result(child.Code);
}

}  // namespace

TEST(HostilePictures, FailWithTheReadersErrorInBoundedTimeAndMemory) {
  const fs::path dir = fs::temp_directory_path() / ("hostile-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const struct { const char* name; std::vector<uint8_t> bytes; const char* reason; } cases[] = {
      {"huge-rgb.bmp", HugeBmp(0), "cut short"},
      {"huge-rle4.bmp", HugeBmp(2), "too short"},
      {"huge.tif", HugeTiff(1), "too short"},
      {"huge-deflate.tif", HugeTiff(8), "too short"},
      // 4 megapixels fit 10 000 bytes, but not at eight bytes a pixel.
      {"wide-samples.tif", HugeTiff(8, 2000, 16, 4, 10000), "too short"},
      {"huge-progressive.jpg", HugeProgressiveJpeg(), "too short"},
      {"cut-then-end.jpg", CutWithEnd("photo420.jpg", 0.6), "ends before"},
      {"cut-progressive-then-end.jpg", CutWithEnd("progressive.jpg", 0.6), "ends before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    ASSERT_LT(c.bytes.size(), 10u * 1024u);
    const std::string path = (dir / c.name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    std::string message;
    const Result r = LoadInChild(path, message);
    EXPECT_EQ(r, kRefused) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find(c.name), std::string::npos) << message;
  }
  EXPECT_EQ(HugeProgressiveJpeg().size() / 100, 18u);  // the size the case is about
  fs::remove_all(dir);
}

// The same files are committed as seeds of the picture fuzz target (the
// first byte picks the format by its place in the registry); with
// CC_WRITE_FUZZ_SEEDS=1 in the environment this test writes them afresh.
TEST(HostilePictures, FuzzSeedsAreTheseFiles) {
  const fs::path folder = fs::path(CC_SOURCE_DIR) / "fuzz" / "seeds" / "picture_loaders";
  const bool write = std::getenv("CC_WRITE_FUZZ_SEEDS") != nullptr;
  const auto index = [](const char* name) {
    const auto& e = PictureFormats().Entries();
    for (size_t i = 0; i < e.size(); ++i)
      if (e[i].name == name) return uint8_t(i);
    return uint8_t(0xFF);
  };
  const struct { const char* name; const char* format; std::vector<uint8_t> bytes; } seeds[] = {
      {"huge-rgb-bmp", "BMP", HugeBmp(0)},
      {"huge-rle4-bmp", "BMP", HugeBmp(2)},
      {"huge-tif", "TIFF", HugeTiff(1)},
      {"huge-deflate-tif", "TIFF", HugeTiff(8)},
      {"wide-samples-tif", "TIFF", HugeTiff(8, 2000, 16, 4, 10000)},
      {"huge-progressive-jpg", "JPEG", HugeProgressiveJpeg()},
      {"cut-then-end-jpg", "JPEG", CutWithEnd("photo420.jpg", 0.6)},
      {"cut-progressive-then-end-jpg", "JPEG", CutWithEnd("progressive.jpg", 0.6)},
  };
  if (write) fs::create_directories(folder);
  for (const auto& s : seeds) {
    std::vector<uint8_t> b{index(s.format)};
    ASSERT_NE(b[0], 0xFF) << s.format;
    b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    const std::string path = (folder / s.name).string();
    if (write)
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    EXPECT_EQ(ReadBytes(path), b) << path << " (CC_WRITE_FUZZ_SEEDS=1 writes it)";
  }
}
