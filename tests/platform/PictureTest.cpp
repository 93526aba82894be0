/*
 * Tests of picture loading and saving. Fixture files (BMP, JPEG, TIFF, PNG) are decoded through
 * TPicture, or through a registered format's open function, and Diff compares their pixels with
 * PPM references read by ReadPpm. Crafted, cut or corrupted bytes must raise EPictureError and
 * leave the picture as it was; ExpectRefused checks both. The Pictures fixture registers the
 * formats before each test and gives each test a temporary folder of its own, removed afterwards.
 * Where ImageMagick's convert or djpeg is installed, the results are also checked against it.
 */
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

#include <sys/stat.h>

#include "platform/Picture.h"
#include "platform/pictures/PictureCodecs.h"

#include "PictureFiles.h"

namespace fs = std::filesystem;

namespace {

using namespace pictest;

// A binary PPM (P6, maxval 255) as written by convert and djpeg.
Bitmap24 ReadPpm(const std::string& path) {
  const std::vector<uint8_t> d = ReadBytes(path);
  // Starts past the two-byte "P6" magic; the magic itself is only checked once the three numbers
  // are read.
  size_t pos = 2;
  int fields[3] = {};
  // Reads width, height and maxval in that order, skipping blanks before each. On a failed parse
  // from_chars leaves ptr at b, so pos stays put and the field keeps its 0.
  for (int& v : fields) {
    while (pos < d.size() && (d[pos] == ' ' || d[pos] == '\n' || d[pos] == '\r' || d[pos] == '\t')) ++pos;
    const char* b = reinterpret_cast<const char*>(d.data()) + pos;
    const auto r = std::from_chars(b, b + (d.size() - pos), v);
    pos += size_t(r.ptr - b);
  }
  // Skips the single whitespace byte that follows maxval; the pixel bytes start right after it.
  ++pos;
  EXPECT_TRUE(d.size() >= 2 && d[0] == 'P' && d[1] == '6') << path;
  EXPECT_EQ(fields[2], 255) << path;
  Bitmap24 bmp(fields[0], fields[1]);
  // For the 37 x 11 fixtures that is 37 * 11 * 3 = 1221 pixel bytes after the header.
  EXPECT_EQ(d.size(), pos + size_t(fields[0]) * fields[1] * 3) << path;
  // The pos + 2 guard stops a short file from being read past its end; the mismatch has already
  // been reported above.
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x, pos += 3)
      if (pos + 2 < d.size()) bmp.SetPixel(x, y, Bitmap24::RGB(d[pos], d[pos + 1], d[pos + 2]));
  return bmp;
}

// First differing pixel, for a readable failure.
std::string Diff(const Bitmap24& a, const Bitmap24& b) {
  // Sizes are compared first, so Pixel is never asked for a point outside the smaller bitmap.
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
  // An empty text means equal, which is why the tests compare Diff with "".
  return "";
}

// Errors from LoadFromFile propagate, so callers may expect a throw or wrap the call.
Bitmap24 Load(const std::string& path) {
  TPicture pic;
  pic.LoadFromFile(path);
  return pic.ToBitmap();
}

class Pictures : public ::testing::Test {
protected:
  void SetUp() override {
    // Runs before every test so that each starts from the built-in format table; the PNG test that
    // replaces an entry restores it the same way.
    InitPictureFormats();
    // The random seed and the test's name make the folder distinct per test and per run with a
    // different seed.
    dir_ = fs::temp_directory_path() /
           ("pictest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // remove_all also takes away the FIFOs and folders some tests create inside.
  void TearDown() override { fs::remove_all(dir_); }
  std::string Temp(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Expects EPictureError (never a crash) for these bytes under this name.
void ExpectRefused(const std::string& path, const std::vector<uint8_t>& bytes, const char* why) {
  WriteBytes(path, bytes);
  TPicture pic;
  // A 2 x 2 picture is loaded first so that a failed load can be told apart from an empty one.
  pic.Assign(Bitmap24(2, 2));
  EXPECT_THROW(pic.LoadFromFile(path), EPictureError) << why;
  EXPECT_EQ(pic.Width(), 2) << "a failed load leaves the picture as it was: " << why;
}

}  // namespace

TEST_F(Pictures, BitmapsOfEveryDepthMatchImageMagick) {
  // Bit depths 24, 8, 4, 1, 16 and 32, plus 8-bit run-length; each .bmp has a .ppm of the same
  // name.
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
  // Offset 22 holds the height; a negative height marks rows stored top row first.
  std::memcpy(&d[22], &neg, 4);
  // Keeps the 14-byte file header and 40-byte info header; the rows are taken to start right at
  // byte 54.
  std::vector<uint8_t> flipped(d.begin(), d.begin() + 54);
  // Copies the rows last to first, so the top-down file shows the same picture as the original.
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
  // Offset 10 says the pixels start at 54 + 16, after four 4-byte palette entries; the header
  // gives width 6, height 3, one plane, 4 bits, compression 2 (RLE4) and 4 colours used.
  WriteBytes(Temp("rle4.bmp"), d);
  const Bitmap24 b = Load(Temp("rle4.bmp"));
  // Pixels hold red in the low byte, so blue is 0xFF0000.
  const uint32_t K = 0, R = 0x0000FF, G = 0x00FF00, B = 0xFF0000;
  // Rows are listed top first. The bottom row gets 1 2 1 2 1 and its x 5 stays black. The middle
  // row gets the literal 3 1 2, and the delta moves from x 3 to x 4 one row up, leaving x 3..5
  // black. The top row gets blue at x 4 and 5 only.
  const uint32_t want[3][6] = {{K, K, K, K, B, B}, {B, R, G, K, K, K}, {R, G, R, G, R, K}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.Pixel(x, y), want[y][x]) << x << "," << y;
}

TEST_F(Pictures, SavedBitmapRoundTripsAndIsReadByImageMagick) {
  const Bitmap24 src = ReadPpm(kData + "rgb24.ppm");
  const std::string path = Temp("saved.bmp");
  SaveBitmapFile(src, path);
  // Saving goes through a temporary file named path + "~tmp", which must be gone once the save
  // succeeds.
  EXPECT_FALSE(fs::exists(path + "~tmp"));
  // 54 header bytes plus 11 rows of 112 padded bytes.
  EXPECT_EQ(fs::file_size(path), 54u + 112u * 11u);
  EXPECT_EQ(Diff(Load(path), src), "");
  const std::vector<uint8_t> head = ReadBytes(path);
  // Offset 28 is the bit count and 22 the low byte of the height; a positive 11 means bottom-up
  // rows.
  EXPECT_EQ(head[28], 24);  // 24 bits, bottom-up (positive height)
  EXPECT_EQ(head[22], 11);
  // ImageMagick reads the same pixels back.
  const std::string ppm = Temp("saved.ppm");
  const std::string cmd = "convert '" + path + "' -depth 8 '" + ppm + "' 2>/dev/null";
  // The ImageMagick check is skipped when convert is missing or fails.
  if (std::system(cmd.c_str()) == 0) {
    EXPECT_EQ(Diff(ReadPpm(ppm), src), "");
  }
}

TEST_F(Pictures, SaveReplacesOnlyOnSuccess) {
  const std::string path = Temp("keep.bmp");
  WriteBytes(path, {'o', 'l', 'd'});
  // An empty bitmap is refused and the old 3-byte file is left as it was.
  EXPECT_THROW(SaveBitmapFile(Bitmap24(), path), EPictureError);
  EXPECT_EQ(ReadBytes(path).size(), 3u);
  // A folder in the way of the temporary file: the old file stays whole.
  fs::create_directory(path + "~tmp");
  EXPECT_THROW(SaveBitmapFile(Bitmap24(4, 4), path), EPictureError);
  EXPECT_EQ(ReadBytes(path).size(), 3u);
  fs::remove(path + "~tmp");
  SaveBitmapFile(Bitmap24(4, 4), path);
  EXPECT_EQ(Load(path).Width(), 4);
  // A missing parent folder is an error too, not a silent no-op.
  EXPECT_THROW(SaveBitmapFile(Bitmap24(4, 4), Temp("no/such/folder/x.bmp")), EPictureError);
}

TEST_F(Pictures, MalformedBitmapsAreRefused) {
  const std::vector<uint8_t> good = ReadBytes(kData + "rgb24.bmp");
  const std::vector<uint8_t> pal = ReadBytes(kData + "pal8.bmp");
  const std::vector<uint8_t> rle = ReadBytes(kData + "rle8.bmp");
  // Both helpers work on a copy: with overwrites bytes at an offset, and cut keeps the first n
  // bytes.
  auto with = [](std::vector<uint8_t> d, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), d.begin() + long(at));
    return d;
  };
  auto cut = [](std::vector<uint8_t> d, size_t n) { d.resize(n); return d; };
  // Offsets are little-endian fields of the header: 10 pixel offset, 14 info header size, 18
  // width, 22 height, 26 planes, 28 bit count, 30 compression, 46 colours used. For example
  // 0x0186A0 is 100000, 0x0101 is 257, and {0, 0x10, 0, 0} with {0, 0, 2, 0} gives 4096 x 131072.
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
  // The one path is overwritten for each case.
  for (const auto& c : cases) ExpectRefused(Temp("bad.bmp"), c.bytes, c.why);
}

TEST_F(Pictures, SizeCapIsCheckedBeforeAllocating) {
  std::vector<uint8_t> d = ReadBytes(kData + "rgb24.bmp");
  // 100000 x 100000 x 3 bytes is 3e10, far past 32 bits, so the size must be refused before any
  // allocation.
  const int32_t side = 100000;
  std::memcpy(&d[18], &side, 4);
  std::memcpy(&d[22], &side, 4);
  WriteBytes(Temp("huge.bmp"), d);
  try {
    TPicture pic;
    pic.LoadFromFile(Temp("huge.bmp"));
    FAIL() << "no error";
  } catch (const EPictureError& e) {
    // The message must give both the cause and the file's name.
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("huge.bmp"), std::string::npos) << e.what();
  }
  int w = 0, h = 0;
  // The header-only size reader refuses the same file.
  EXPECT_FALSE(ReadPictureSize(Temp("huge.bmp"), w, h));
}

TEST_F(Pictures, UnknownExtensionAndMissingFile) {
  WriteBytes(Temp("notes.txt"), {'h', 'i'});
  WriteBytes(Temp("noext"), {'h', 'i'});
  for (const std::string& p : {Temp("notes.txt"), Temp("noext"), Temp("missing.bmp"), Temp("missing.jpg"), dir_.string() + "/folder.bmp"}) {
    // Only the last path is made into a folder; the others are a text file, a file without
    // extension and two missing files.
    if (p.ends_with("folder.bmp")) fs::create_directory(p);
    TPicture pic;
    EXPECT_THROW(pic.LoadFromFile(p), EPictureError) << p;
    EXPECT_TRUE(pic.Empty());
    int w = -1, h = -1;
    EXPECT_FALSE(ReadPictureSize(p, w, h)) << p;
  }
}

TEST_F(Pictures, PipesAreRefusedWithoutBlocking) {
  for (const char* name : {"pipe.bmp", "pipe.jpg", "pipe.tif", "pipe.png"}) {
    // Opening a FIFO for reading waits for a writer, so the test only finishes if the loader
    // refuses it without reading.
    ASSERT_EQ(::mkfifo(Temp(name).c_str(), 0600), 0);
    TPicture pic;
    EXPECT_THROW(pic.LoadFromFile(Temp(name)), EPictureError) << name;
    int w, h;
    EXPECT_FALSE(ReadPictureSize(Temp(name), w, h)) << name;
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
  // The copy must stay whole when the original is cleared.
  TPicture c = a;
  a.Clear();
  EXPECT_TRUE(a.Empty());
  ASSERT_EQ(c.Width(), 3);
  EXPECT_EQ(c.ToBitmap(), b);
  // Natural size, clipped at every edge.
  Bitmap24 canvas(4, 3);
  canvas.Fill(0xFFFFFF);
  // Drawn at (-1, 2): source column 0 falls off the left edge and source row 1 below the 3-row
  // canvas. Source (1, 0) and (2, 0), both black, land on (0, 2) and (1, 2), and (2, 2) stays
  // white.
  c.Graphic()->Draw(canvas, -1, 2);
  EXPECT_EQ(canvas.Pixel(0, 2), 0u);
  EXPECT_EQ(canvas.Pixel(1, 2), 0u);
  EXPECT_EQ(canvas.Pixel(2, 2), 0xFFFFFFu);
  EXPECT_EQ(canvas.Pixel(0, 1), 0xFFFFFFu);
  // Stretched twice as large: each source pixel covers a 2 x 2 block.
  Bitmap24 big(6, 4);
  // Scaling 3 x 2 to 6 x 4: big (1, 1) comes from source (0, 0), red, and (4, 2) and (5, 3) from
  // source (2, 1), green.
  c.Graphic()->StretchDraw(big, 0, 0, 6, 4);
  EXPECT_EQ(big.Pixel(1, 1), 0x0000FFu);
  EXPECT_EQ(big.Pixel(2, 1), 0u);
  EXPECT_EQ(big.Pixel(4, 2), 0x00FF00u);
  EXPECT_EQ(big.Pixel(5, 3), 0x00FF00u);
}

namespace {

// Offset of the first frame header (SOF0..SOF2) of a JPEG file.
size_t FindSof(const std::vector<uint8_t>& d) {
  // Starts after the SOI marker; the bound keeps the bytes at offsets +5..+9 used by the callers
  // inside the file. A result of 0 means no frame header was found.
  for (size_t i = 2; i + 9 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] >= 0xC0 && d[i + 1] <= 0xC2) return i;
  return 0;
}

// Sets a tag of the first TIFF directory (little-endian file) to a LONG value.
void SetTiffTag(std::vector<uint8_t>& d, uint16_t tag, uint32_t value) {
  uint32_t ifd;
  // Offset 4 holds the first directory's offset. A directory starts with a 2-byte entry count
  // followed by 12-byte entries of tag, type, count and value.
  std::memcpy(&ifd, &d[4], 4);
  uint16_t count;
  std::memcpy(&count, &d[ifd], 2);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t* e = &d[ifd + 2 + i * 12];
    uint16_t t;
    std::memcpy(&t, e, 2);
    if (t != tag) continue;
    // Type 4 (LONG) with count 1 makes the 4-byte value fit inside the entry itself, whatever type
    // the tag had before.
    const uint16_t type = 4;
    const uint32_t one = 1;
    std::memcpy(e + 2, &type, 2);
    std::memcpy(e + 4, &one, 4);
    std::memcpy(e + 8, &value, 4);
    return;
  }
  ADD_FAILURE() << "tag " << tag << " not found";
}

}  // namespace

TEST_F(Pictures, JpegPixelsEqualDjpeg) {
  for (const char* name : {"photo420", "photo422", "progressive", "gray"}) {
    const Bitmap24 got = Load(kData + name + ".jpg");
    EXPECT_EQ(Diff(got, ReadPpm(kData + std::string(name) + ".ppm")), "") << name;
  }
  // The same through ".JPEG".
  fs::copy_file(kData + "photo420.jpg", Temp("PHOTO.JPEG"));
  EXPECT_EQ(Diff(Load(Temp("PHOTO.JPEG")), ReadPpm(kData + "photo420.ppm")), "");
}

TEST_F(Pictures, JpegAgainstDjpegAtTestTime) {
  // The committed references came from djpeg; check against the djpeg of
  // this machine too when it is there.
  const std::string ppm = Temp("now.ppm");
  // -rgb -ppm writes the same kind of reference that ReadPpm parses.
  const std::string cmd = "djpeg -rgb -ppm -outfile '" + ppm + "' '" + kData + "photo420.jpg' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "djpeg not found";
  EXPECT_EQ(Diff(Load(kData + "photo420.jpg"), ReadPpm(ppm)), "");
}

TEST_F(Pictures, BadJpegsAreRefused) {
  const std::vector<uint8_t> good = ReadBytes(kData + "photo420.jpg");
  const size_t sof = FindSof(good);
  ASSERT_GT(sof, 0u);
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
  auto sized = [&](uint16_t w, uint16_t h) {
    std::vector<uint8_t> d = good;
    // In a frame header the big-endian height sits at +5 and the width at +7; +9 holds the
    // component count.
    d[sof + 5] = uint8_t(h >> 8); d[sof + 6] = uint8_t(h);
    d[sof + 7] = uint8_t(w >> 8); d[sof + 8] = uint8_t(w);
    return d;
  };
  std::vector<uint8_t> badComponents = good;
  // Seven components per pixel, which the decoder must refuse.
  badComponents[sof + 9] = 7;
  const struct { std::vector<uint8_t> bytes; const char* why; } cases[] = {
      {{}, "empty"},
      {{0xFF, 0xD8}, "only the start marker"},
      {cut(good.size() / 2), "cut in the scan"},
      {cut(good.size() - 2), "cut before the end marker only"},
      {cut(sof + 4), "cut in the frame header"},
      {{'G', 'I', 'F', '8'}, "not a JPEG"},
      {sized(0, 29), "zero width"},
      {sized(65500, 65500), "over the pixel cap"},
      {badComponents, "seven components"},
  };
  for (const auto& c : cases) {
    // The cut before the end marker alone still holds the whole image.
    if (std::string(c.why) == "cut before the end marker only") {
      WriteBytes(Temp("bad.jpg"), c.bytes);
      EXPECT_NO_THROW(Load(Temp("bad.jpg")));
      continue;
    }
    ExpectRefused(Temp("bad.jpg"), c.bytes, c.why);
  }
  try {
    Load(kData + "cmyk.jpg");
    ADD_FAILURE() << "CMYK loaded";
  } catch (const EPictureError& e) {
    // The refusal must name CMYK as the reason.
    EXPECT_NE(std::string(e.what()).find("CMYK"), std::string::npos) << e.what();
  }
}

TEST_F(Pictures, CorruptJpegDataIsQuiet) {
  // Damage inside the entropy-coded data gives libjpeg warnings only; the
  // picture loads (or is refused), and nothing is printed.
  std::vector<uint8_t> d = ReadBytes(kData + "photo420.jpg");
  // XORs 8 bytes in the middle of the file, inside the entropy-coded data.
  for (size_t i = d.size() / 2; i < d.size() / 2 + 8; ++i) d[i] = uint8_t(d[i] ^ 0x5A);
  WriteBytes(Temp("noisy.jpg"), d);
  testing::internal::CaptureStderr();
  try {
    // 45 is photo420's width; a refusal is accepted too, as long as nothing reaches stderr.
    EXPECT_EQ(Load(Temp("noisy.jpg")).Width(), 45);
  } catch (const EPictureError&) {
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Pictures, TiffPhotographsMatchImageMagick) {
  const Bitmap24 want = ReadPpm(kData + "photo_tif.ppm");
  // The TIFF reference equals the bitmap one, so the TIFF fixtures hold the same picture.
  EXPECT_EQ(Diff(want, ReadPpm(kData + "rgb24.ppm")), "");
  EXPECT_EQ(Diff(Load(kData + "photo.tif"), want), "");
  EXPECT_EQ(Diff(Load(kData + "tiled.tif"), want), "");
  fs::copy_file(kData + "photo.tif", Temp("Photo.TIFF"));
  EXPECT_EQ(Diff(Load(Temp("Photo.TIFF")), want), "");
}

TEST_F(Pictures, BadTiffsAreRefusedQuietly) {
  const std::vector<uint8_t> good = ReadBytes(kData + "photo.tif");
  auto tagged = [&](uint16_t tag, uint32_t value) {
    std::vector<uint8_t> d = good;
    SetTiffTag(d, tag, value);
    return d;
  };
  // Tags changed here are 256 width, 257 height, 259 compression, 273 strip offsets and 277
  // samples per pixel. "MM" with 43 is a big-endian BigTIFF header, and 0xFFFF is a directory
  // offset past the 8-byte file.
  const struct { std::vector<uint8_t> bytes; const char* why; } cases[] = {
      {{}, "empty"},
      {{'I', 'I', 42, 0}, "header cut short"},
      {{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, "directory past the end"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 100), "cut in the strips"},
      {{'M', 'M', 0, 43, 0, 0, 0, 8}, "big TIFF header without data"},
      {tagged(256, 100000), "width 100000"},
      {tagged(257, 100000), "height 100000"},
      {tagged(259, 9999), "unknown compression"},
      {tagged(273, 0x7FFFFFF0), "strip offset past the end"},
      {tagged(277, 0), "no samples"},
  };
  for (const auto& c : cases) {
    // Stderr is captured per case, so the failing case is named.
    testing::internal::CaptureStderr();
    ExpectRefused(Temp("bad.tif"), c.bytes, c.why);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.why;
  }
}

TEST_F(Pictures, PngAlphaBlendsOverWhiteOrTheCanvas) {
  TPicture pic;
  pic.LoadFromFile(kData + "alpha.png");
  ASSERT_EQ(pic.Width(), 3);
  ASSERT_EQ(pic.Height(), 2);
  const Bitmap24 flat = pic.ToBitmap();
  EXPECT_EQ(flat.Pixel(0, 0), 0xFFFFFFu);                          // transparent red
  // Blue at alpha 127 over white: red and green are 255 * 128 / 255 = 128, blue stays 255.
  EXPECT_EQ(flat.Pixel(1, 0), Bitmap24::RGB(128, 128, 255));      // blue at alpha 127
  EXPECT_EQ(flat.Pixel(2, 0), Bitmap24::RGB(0, 255, 0));
  EXPECT_EQ(flat.Pixel(1, 1), Bitmap24::RGB(100, 100, 100));
  // Drawn at x 1: transparent red leaves (1, 0) black, and blue at alpha 127 over black gives 127
  // at (2, 0).
  Bitmap24 canvas(4, 2);  // black
  pic.Graphic()->Draw(canvas, 1, 0);
  EXPECT_EQ(canvas.Pixel(1, 0), 0u);
  EXPECT_EQ(canvas.Pixel(2, 0), Bitmap24::RGB(0, 0, 127));
  EXPECT_EQ(canvas.Pixel(3, 0), Bitmap24::RGB(0, 255, 0));
  EXPECT_EQ(canvas.Pixel(0, 1), 0u);
  // Stretched, still blended; and a copy keeps the alpha.
  const TPicture copy = pic;
  Bitmap24 big(6, 4);
  big.Fill(0xFFFFFF);
  copy.Graphic()->StretchDraw(big, 0, 0, 6, 4);
  EXPECT_EQ(big.Pixel(0, 0), 0xFFFFFFu);
  // Big (3, 1) comes from source (1, 0), blended over the white fill.
  EXPECT_EQ(big.Pixel(3, 1), Bitmap24::RGB(128, 128, 255));
  EXPECT_EQ(big.Pixel(5, 3), Bitmap24::RGB(100, 100, 100));
}

TEST_F(Pictures, BadPngsAreRefused) {
  const std::vector<uint8_t> good = ReadBytes(kData + "alpha.png");
  std::vector<uint8_t> huge = good;
  // Width and height follow the 8-byte signature, the chunk length and "IHDR", at bytes 16 and 20,
  // big-endian; 0x000186A0 is 100000.
  for (int i : {16, 20}) { huge[i] = 0; huge[i + 1] = 0x01; huge[i + 2] = 0x86; huge[i + 3] = 0xA0; }
  std::vector<uint8_t> badCrc = good;
  // IHDR's 13 data bytes end at 28, so its CRC starts at 29.
  badCrc[29] ^= 0xFF;  // IHDR's CRC
  const struct { std::vector<uint8_t> bytes; const char* why; } cases[] = {
      {{}, "empty"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 8), "signature only"},
      {std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), "cut short"},
      {huge, "100000 x 100000"},
      {badCrc, "bad header CRC"},
  };
  for (const auto& c : cases) ExpectRefused(Temp("bad.png"), c.bytes, c.why);
}

TEST_F(Pictures, PngSlotCanBeReplaced) {
  struct Fake : TGraphic {
    int Width() const override { return 7; }
    int Height() const override { return 1; }
    void LoadFromFile(const std::string&) override {}
    void Draw(Bitmap24&, int, int) const override {}
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<Fake>(); }
  };
  const PictureFormat* png = PictureFormats().Find("png");
  ASSERT_NE(png, nullptr);
  // The copy keeps name, extensions and content check, so only the decoder differs and Find still
  // reaches the entry.
  PictureFormat fake = *png;  // same name, extensions and content check
  fake.open = [](cc::ByteView) -> std::unique_ptr<TGraphic> { return std::make_unique<Fake>(); };
  const size_t count = PictureFormats().Entries().size();
  RegisterPictureFormat(fake);
  EXPECT_EQ(PictureFormats().Entries().size(), count) << "the entry is replaced, not added";
  TPicture pic;
  pic.LoadFromFile(kData + "alpha.png");
  EXPECT_EQ(pic.Width(), 7);
  // Restores the built-in PNG entry. The upper-case name fails because no such fixture file
  // exists, not because of the format.
  InitPictureFormats();
  EXPECT_THROW(pic.LoadFromFile(kData + "alpha.PNG"), EPictureError);  // no such file
  pic.LoadFromFile(kData + "alpha.png");
  EXPECT_EQ(pic.Width(), 3);
}

TEST_F(Pictures, HeaderSizesOfEveryFormat) {
  const struct { const char* file; int w, h; } cases[] = {
      {"rgb24.bmp", 37, 11}, {"bw1.bmp", 37, 11}, {"photo420.jpg", 45, 29},
      {"progressive.jpg", 45, 29}, {"photo.tif", 37, 11}, {"tiled.tif", 37, 11},
      {"alpha.png", 3, 2},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    EXPECT_TRUE(ReadPictureSize(kData + c.file, w, h)) << c.file;
    EXPECT_EQ(w, c.w) << c.file;
    EXPECT_EQ(h, c.h) << c.file;
  }
  // Headers that cannot be read.
  WriteBytes(Temp("cut.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
  WriteBytes(Temp("cut.png"), {0x89, 'P', 'N', 'G'});
  WriteBytes(Temp("cut.tif"), {'I', 'I'});
  for (const char* f : {"cut.jpg", "cut.png", "cut.tif"}) {
    int w = 0, h = 0;
    EXPECT_FALSE(ReadPictureSize(Temp(f), w, h)) << f;
  }
}

TEST_F(Pictures, EveryPrefixOfEveryFixtureIsSafe) {
  // Cut after every byte, decoded from memory: a clean error, never a
  // crash. Bitmaps, JPEG and PNG need every byte of their image data (a
  // baseline JPEG may lack its end marker; a progressive one must be
  // whole, since missing scans go unnoticed by the decoder), and a TIFF
  // does not need the tag values it does not read.
  const struct { const char* name; const char* format; size_t lastRefused; } cases[] = {
      {"rgb24.bmp", "BMP", 1285},         {"rle8.bmp", "BMP", 1437},
      {"pal4.bmp", "BMP", 337},           {"photo420.jpg", "JPEG", 661},
      {"gray.jpg", "JPEG", 428},          {"progressive.jpg", "JPEG", 872},
      {"photo.tif", "TIFF", 473},         {"tiled.tif", "TIFF", 871},
      {"alpha.png", "PNG", 304},
  };
  for (const auto& c : cases) {
    const PictureFormat* format = PictureFormats().Find(c.format);
    ASSERT_TRUE(format && format->open) << c.format;
    // Decodes from memory through the format's own open, without TPicture or a file.
    const auto decode = [&](const uint8_t* d, size_t n) { format->open(cc::ByteView(d, n)); };
    const std::vector<uint8_t> whole = ReadBytes(kData + c.name);
    // n stops one short of the file, so the whole file is never decoded here.
    for (size_t n = 0; n < whole.size(); ++n) {
      std::vector<uint8_t> part(whole.begin(), whole.begin() + long(n));
      part.shrink_to_fit();  // so that a read past the end is caught by sanitizers
      bool refused = false;
      try {
        decode(part.data(), part.size());
      } catch (const EPictureError&) {
        refused = true;
      }
      if (n <= c.lastRefused) {
        EXPECT_TRUE(refused) << c.name << " cut to " << n << " bytes";
      }
    }
  }
}

namespace {

// An uncompressed little-endian TIFF of 8-bit samples in one strip.
std::vector<uint8_t> PlainTiff(int w, int h, int samples, uint16_t orientation,
                               const std::vector<uint8_t>& pixels) {
  // Little-endian magic 42 with the first directory at offset 8.
  std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint16_t photometric = samples == 1 ? 1 : 2;
  // BitsPerSample 8, compression 1 (none), photometric 1 for grey or 2 for RGB, orientation as
  // given, and rows per strip equal to h, so one strip holds every row.
  const struct { uint16_t tag, type; uint32_t value; } tags[] = {
      {256, 4, uint32_t(w)}, {257, 4, uint32_t(h)}, {258, 3, 8}, {259, 3, 1},
      {262, 3, photometric}, {273, 4, 0},            {274, 3, orientation},
      {277, 3, uint32_t(samples)}, {278, 4, uint32_t(h)}, {279, 4, uint32_t(pixels.size())},
  };
  // Ten entries give 8 + 2 + 120 + 4 = 134, where the pixels start.
  const size_t count = std::size(tags), dataAt = 8 + 2 + count * 12 + 4;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  put(uint32_t(count), 2);
  for (const auto& t : tags) {
    put(t.tag, 2);
    put(t.type, 2);
    put(1, 4);
    // Each value fills the entry's 4-byte slot; in a little-endian file a SHORT value sits in the
    // low bytes. The strip offset points at the pixels appended below.
    put(t.tag == 273 ? uint32_t(dataAt) : t.value, 4);
  }
  // A next-directory offset of 0 ends the chain.
  put(0, 4);
  d.insert(d.end(), pixels.begin(), pixels.end());
  return d;
}

}  // namespace

// 8-bit RGB and grey strips are decoded row by row into the bitmap; other
// layouts (here the same pixels stored bottom row first) go through
// libtiff's RGBA interface. Both give the same picture.
TEST_F(Pictures, TiffRowsAndRgbaInterfaceAgree) {
  const int w = 5, h = 3;
  std::vector<uint8_t> grey, rgb;
  for (int i = 0; i < w * h; ++i) {
    grey.push_back(uint8_t(i * 17));
    // Values wrap through uint8_t: i = 14 and c = 2 give 364, stored as 108.
    for (int c = 0; c < 3; ++c) rgb.push_back(uint8_t(i * 16 + c * 70));
  }
  auto flipped = [&](const std::vector<uint8_t>& px, int samples) {
    std::vector<uint8_t> out;
    for (int y = h - 1; y >= 0; --y)
      out.insert(out.end(), px.begin() + y * w * samples, px.begin() + (y + 1) * w * samples);
    return out;
  };
  for (int samples : {1, 3}) {
    const std::vector<uint8_t>& px = samples == 1 ? grey : rgb;
    WriteBytes(Temp("top.tif"), PlainTiff(w, h, samples, 1, px));
    // Orientation 4 stores the bottom row first, so the flipped pixels show the same picture as
    // the top-down file.
    WriteBytes(Temp("bottom.tif"), PlainTiff(w, h, samples, 4, flipped(px, samples)));
    const Bitmap24 top = Load(Temp("top.tif")), bottom = Load(Temp("bottom.tif"));
    ASSERT_EQ(top.Width(), w);
    EXPECT_EQ(Diff(top, bottom), "") << samples << " samples";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &px[size_t(y * w + x) * samples];
        // A grey sample becomes equal red, green and blue.
        const uint32_t want = samples == 1 ? Bitmap24::RGB(p[0], p[0], p[0]) : Bitmap24::RGB(p[0], p[1], p[2]);
        EXPECT_EQ(top.Pixel(x, y), want) << x << "," << y << " of " << samples;
      }
  }
}

// The size comes from the first bytes of a file, or from the whole file
// when the header lies further in (a JPEG behind large metadata segments).
TEST_F(Pictures, HeaderSizeBehindLargeMetadata) {
  std::vector<uint8_t> d = ReadBytes(kData + "photo420.jpg");
  for (int i = 0; i < 3; ++i) {
    // The length field 0xFFF0 counts itself, so each segment is 2 marker bytes plus 65520.
    std::vector<uint8_t> app = {0xFF, 0xE1, 0xFF, 0xF0};  // 65520 bytes of APP1
    app.resize(2 + 0xFFF0, 'm');
    // Inserted right after SOI, three times, putting about 196 KB of metadata before the frame
    // header.
    d.insert(d.begin() + 2, app.begin(), app.end());
  }
  WriteBytes(Temp("metadata.jpg"), d);
  int w = 0, h = 0;
  ASSERT_TRUE(ReadPictureSize(Temp("metadata.jpg"), w, h));
  EXPECT_EQ(w, 45);
  EXPECT_EQ(h, 29);
  // The padded file still decodes to the same pixels.
  EXPECT_EQ(Diff(Load(Temp("metadata.jpg")), ReadPpm(kData + "photo420.ppm")), "");
}
