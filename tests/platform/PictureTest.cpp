#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Picture.h"
#include "platform/pictures/PictureCodecs.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(CC_TEST_DATA) + "/pictures/";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A binary PPM (P6, maxval 255) as written by convert and djpeg.
Bitmap24 ReadPpm(const std::string& path) {
  const std::vector<uint8_t> d = ReadBytes(path);
  size_t pos = 2;
  int fields[3] = {};
  for (int& v : fields) {
    while (pos < d.size() && (d[pos] == ' ' || d[pos] == '\n' || d[pos] == '\r' || d[pos] == '\t')) ++pos;
    const char* b = reinterpret_cast<const char*>(d.data()) + pos;
    const auto r = std::from_chars(b, b + (d.size() - pos), v);
    pos += size_t(r.ptr - b);
  }
  ++pos;
  EXPECT_TRUE(d.size() >= 2 && d[0] == 'P' && d[1] == '6') << path;
  EXPECT_EQ(fields[2], 255) << path;
  Bitmap24 bmp(fields[0], fields[1]);
  EXPECT_EQ(d.size(), pos + size_t(fields[0]) * fields[1] * 3) << path;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x, pos += 3)
      if (pos + 2 < d.size()) bmp.SetPixel(x, y, Bitmap24::RGB(d[pos], d[pos + 1], d[pos + 2]));
  return bmp;
}

// First differing pixel, for a readable failure.
std::string Diff(const Bitmap24& a, const Bitmap24& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return "size " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " vs " +
           std::to_string(b.Width()) + "x" + std::to_string(b.Height());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "pixel (%d, %d): %06X vs %06X", x, y, a.Pixel(x, y), b.Pixel(x, y));
        return buf;
      }
  return "";
}

Bitmap24 Load(const std::string& path) {
  TPicture pic;
  pic.LoadFromFile(path);
  return pic.ToBitmap();
}

class Pictures : public ::testing::Test {
protected:
  void SetUp() override {
    InitPictureFormats();
    dir_ = fs::temp_directory_path() /
           ("pictest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Temp(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Expects EPictureError (never a crash) for these bytes under this name.
void ExpectRefused(const std::string& path, const std::vector<uint8_t>& bytes, const char* why) {
  WriteBytes(path, bytes);
  TPicture pic;
  pic.Assign(Bitmap24(2, 2));
  EXPECT_THROW(pic.LoadFromFile(path), EPictureError) << why;
  EXPECT_EQ(pic.Width(), 2) << "a failed load leaves the picture as it was: " << why;
}

}  // namespace

TEST_F(Pictures, BitmapsOfEveryDepthMatchImageMagick) {
  for (const char* name : {"rgb24", "pal8", "rle8", "pal4", "bw1", "rgb16", "rgb32"}) {
    const Bitmap24 got = Load(kData + name + ".bmp");
    const Bitmap24 want = ReadPpm(kData + name + ".ppm");
    EXPECT_EQ(Diff(got, want), "") << name;
  }
}

TEST_F(Pictures, ExtensionIsCaseInsensitive) {
  fs::copy_file(kData + "rgb24.bmp", Temp("UPPER.BMP"));
  EXPECT_EQ(Diff(Load(Temp("UPPER.BMP")), ReadPpm(kData + "rgb24.ppm")), "");
}

TEST_F(Pictures, TopDownBitmapReadsLikeBottomUp) {
  std::vector<uint8_t> d = ReadBytes(kData + "rgb24.bmp");
  // Negate the height and reverse the rows.
  const int w = 37, h = 11, stride = (w * 3 + 3) & ~3;
  const int32_t neg = -h;
  std::memcpy(&d[22], &neg, 4);
  std::vector<uint8_t> flipped(d.begin(), d.begin() + 54);
  for (int r = h - 1; r >= 0; --r)
    flipped.insert(flipped.end(), d.begin() + 54 + r * stride, d.begin() + 54 + (r + 1) * stride);
  WriteBytes(Temp("topdown.bmp"), flipped);
  EXPECT_EQ(Diff(Load(Temp("topdown.bmp")), ReadPpm(kData + "rgb24.ppm")), "");
}

TEST_F(Pictures, Rle4WithDeltaAndLiteralRuns) {
  // 6 x 3, four colours; bottom row first.
  std::vector<uint8_t> d = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 16, 0, 0, 0,
                            40, 0, 0, 0, 6, 0, 0, 0, 3, 0, 0, 0, 1, 0, 4, 0, 2, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,
                            // palette: black, red, green, blue (B, G, R, 0)
                            0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0,
                            5, 0x12,              // bottom row: 1 2 1 2 1
                            0, 0,                 // end of line
                            0, 3, 0x31, 0x20,     // literal 3 1 2, padded
                            0, 2, 1, 1,           // move right 1, up 1
                            2, 0x33,              // top row: (3) at x 4, 5
                            0, 1};                // end of bitmap
  WriteBytes(Temp("rle4.bmp"), d);
  const Bitmap24 b = Load(Temp("rle4.bmp"));
  const uint32_t K = 0, R = 0x0000FF, G = 0x00FF00, B = 0xFF0000;
  const uint32_t want[3][6] = {{K, K, K, K, B, B}, {B, R, G, K, K, K}, {R, G, R, G, R, K}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.Pixel(x, y), want[y][x]) << x << "," << y;
}

TEST_F(Pictures, SavedBitmapRoundTripsAndIsReadByImageMagick) {
  const Bitmap24 src = ReadPpm(kData + "rgb24.ppm");
  const std::string path = Temp("saved.bmp");
  SaveBitmapFile(src, path);
  EXPECT_FALSE(fs::exists(path + "~tmp"));
  EXPECT_EQ(fs::file_size(path), 54u + 112u * 11u);
  EXPECT_EQ(Diff(Load(path), src), "");
  const std::vector<uint8_t> head = ReadBytes(path);
  EXPECT_EQ(head[28], 24);  // 24 bits, bottom-up (positive height)
  EXPECT_EQ(head[22], 11);
  // ImageMagick reads the same pixels back.
  const std::string ppm = Temp("saved.ppm");
  const std::string cmd = "convert '" + path + "' -depth 8 '" + ppm + "' 2>/dev/null";
  if (std::system(cmd.c_str()) == 0) {
    EXPECT_EQ(Diff(ReadPpm(ppm), src), "");
  }
}

TEST_F(Pictures, SaveReplacesOnlyOnSuccess) {
  const std::string path = Temp("keep.bmp");
  WriteBytes(path, {'o', 'l', 'd'});
  EXPECT_THROW(SaveBitmapFile(Bitmap24(), path), EPictureError);
  EXPECT_EQ(ReadBytes(path).size(), 3u);
  // A folder in the way of the temporary file: the old file stays whole.
  fs::create_directory(path + "~tmp");
  EXPECT_THROW(SaveBitmapFile(Bitmap24(4, 4), path), EPictureError);
  EXPECT_EQ(ReadBytes(path).size(), 3u);
  fs::remove(path + "~tmp");
  SaveBitmapFile(Bitmap24(4, 4), path);
  EXPECT_EQ(Load(path).Width(), 4);
  EXPECT_THROW(SaveBitmapFile(Bitmap24(4, 4), Temp("no/such/folder/x.bmp")), EPictureError);
}

TEST_F(Pictures, MalformedBitmapsAreRefused) {
  const std::vector<uint8_t> good = ReadBytes(kData + "rgb24.bmp");
  const std::vector<uint8_t> pal = ReadBytes(kData + "pal8.bmp");
  const std::vector<uint8_t> rle = ReadBytes(kData + "rle8.bmp");
  auto with = [](std::vector<uint8_t> d, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), d.begin() + long(at));
    return d;
  };
  auto cut = [](std::vector<uint8_t> d, size_t n) { d.resize(n); return d; };
  const struct { std::vector<uint8_t> bytes; const char* why; } cases[] = {
      {{}, "empty file"},
      {{'B', 'M', 1, 2}, "header cut short"},
      {with(good, 0, {'X', 'Y'}), "no signature"},
      {cut(good, 40), "info header cut short"},
      {cut(good, good.size() - 1), "pixels cut short"},
      {cut(pal, 100), "palette cut short"},
      {cut(rle, rle.size() - 30), "run-length data cut short"},
      {with(good, 14, {41, 0, 0, 0}), "unknown header size"},
      {with(good, 18, {0, 0, 0, 0}), "zero width"},
      {with(good, 18, {0xFF, 0xFF, 0xFF, 0xFF}), "negative width"},
      {with(good, 22, {0, 0, 0, 0}), "zero height"},
      {with(good, 26, {2, 0}), "two planes"},
      {with(good, 28, {0, 0}), "bit count 0"},
      {with(good, 28, {64, 0}), "bit count 64"},
      {with(good, 30, {4, 0, 0, 0}), "JPEG compression"},
      {with(good, 30, {1, 0, 0, 0}), "RLE8 on 24 bits"},
      {with(good, 10, {0xFF, 0xFF, 0xFF, 0x7F}), "pixel offset past the end"},
      {with(good, 10, {10, 0, 0, 0}), "pixel offset inside the header"},
      {with(pal, 46, {0x01, 0x01, 0, 0}), "257 palette entries"},
      {with(pal, 46, {0xFF, 0xFF, 0xFF, 0xFF}), "huge palette count"},
      // w * h * 3 overflows 32 bits; both sides over the cap.
      {with(good, 18, {0xA0, 0x86, 0x01, 0, 0xA0, 0x86, 0x01, 0}), "100000 x 100000"},
      {with(good, 18, {0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0, 0, 0}), "width 2^31-1"},
      {with(good, 18, {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}), "4096 x 131072"},
      {with(good, 18, {0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00}), "65536 x 32768 over the pixel cap"},
  };
  for (const auto& c : cases) ExpectRefused(Temp("bad.bmp"), c.bytes, c.why);
}

TEST_F(Pictures, SizeCapIsCheckedBeforeAllocating) {
  std::vector<uint8_t> d = ReadBytes(kData + "rgb24.bmp");
  const int32_t side = 100000;
  std::memcpy(&d[18], &side, 4);
  std::memcpy(&d[22], &side, 4);
  WriteBytes(Temp("huge.bmp"), d);
  try {
    TPicture pic;
    pic.LoadFromFile(Temp("huge.bmp"));
    FAIL() << "no error";
  } catch (const EPictureError& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("huge.bmp"), std::string::npos) << e.what();
  }
  int w = 0, h = 0;
  EXPECT_FALSE(ReadPictureSize(Temp("huge.bmp"), w, h));
}

TEST_F(Pictures, UnknownExtensionAndMissingFile) {
  WriteBytes(Temp("notes.txt"), {'h', 'i'});
  WriteBytes(Temp("noext"), {'h', 'i'});
  for (const std::string& p : {Temp("notes.txt"), Temp("noext"), Temp("missing.bmp"), Temp("missing.jpg"), dir_.string() + "/folder.bmp"}) {
    if (p.ends_with("folder.bmp")) fs::create_directory(p);
    TPicture pic;
    EXPECT_THROW(pic.LoadFromFile(p), EPictureError) << p;
    EXPECT_TRUE(pic.Empty());
    int w = -1, h = -1;
    EXPECT_FALSE(ReadPictureSize(p, w, h)) << p;
  }
}

TEST_F(Pictures, HeaderSizeWithoutDecoding) {
  int w = 0, h = 0;
  ASSERT_TRUE(ReadPictureSize(kData + "rle8.bmp", w, h));
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 11);
}

TEST_F(Pictures, PictureCopiesAndDrawing) {
  Bitmap24 b(3, 2);
  b.SetPixel(0, 0, 0x0000FF);
  b.SetPixel(2, 1, 0x00FF00);
  TPicture a;
  a.Assign(b);
  TPicture c = a;
  a.Clear();
  EXPECT_TRUE(a.Empty());
  ASSERT_EQ(c.Width(), 3);
  EXPECT_EQ(c.ToBitmap(), b);
  // Natural size, clipped at every edge.
  Bitmap24 canvas(4, 3);
  canvas.Fill(0xFFFFFF);
  c.Graphic()->Draw(canvas, -1, 2);
  EXPECT_EQ(canvas.Pixel(0, 2), 0u);
  EXPECT_EQ(canvas.Pixel(1, 2), 0u);
  EXPECT_EQ(canvas.Pixel(2, 2), 0xFFFFFFu);
  EXPECT_EQ(canvas.Pixel(0, 1), 0xFFFFFFu);
  // Stretched twice as large: each source pixel covers a 2 x 2 block.
  Bitmap24 big(6, 4);
  c.Graphic()->StretchDraw(big, 0, 0, 6, 4);
  EXPECT_EQ(big.Pixel(1, 1), 0x0000FFu);
  EXPECT_EQ(big.Pixel(2, 1), 0u);
  EXPECT_EQ(big.Pixel(4, 2), 0x00FF00u);
  EXPECT_EQ(big.Pixel(5, 3), 0x00FF00u);
}
