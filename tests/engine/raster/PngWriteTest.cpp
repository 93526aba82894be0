// Building, editing and writing: blank images, the chunk rules, scanlines,
// the encoder's filters and IDAT sizes, and what we write checked by
// pngcheck and read back through libpng.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/raster/PngTestSupport.h"

using namespace pngtest;

namespace {

// pngcheck's verdict on a file; skipped with a visible line when the tool is
// missing.
bool HavePngcheck() { return std::system("command -v pngcheck >/dev/null 2>&1") == 0; }

// Writes the bytes to one fixed temporary path, overwritten on each call, and runs pngcheck -v on
// it with stderr merged into the returned text. rc receives pclose's wait status, which is 0 when
// pngcheck exits cleanly.
std::string PngcheckOutput(const std::vector<uint8_t>& bytes, int& rc) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "cc_png_write_test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "out.png").string();
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const std::string cmd = "pngcheck -v '" + path + "' 2>&1";
  std::string out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    rc = pclose(p);
  }
  return out;
}

// The filter byte of every row of a non-interlaced image.
std::vector<uint8_t> RowFilters(const std::vector<uint8_t>& file, size_t rowBytes) {
  // Joins the data of every IDAT before inflating, since one zlib stream may span several chunks.
  std::vector<uint8_t> z;
  for (const RawChunk& c : ChunksOf(file))
    if (c.name == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  const std::vector<uint8_t> raw = Inflate(z);
  std::vector<uint8_t> filters;
  // Each row is its filter byte followed by rowBytes of data, so filter bytes sit every rowBytes +
  // 1 bytes. E.g. 40 RGB pixels at 8 bits give 120 bytes and a stride of 121.
  for (size_t i = 0; i < raw.size(); i += rowBytes + 1) filters.push_back(raw[i]);
  return filters;
}

}  // namespace

// A blank 11 x 11 RGBA image at 16 bits. Colour is held in a 24-bit DIB, and 8-bit alpha takes 11
// * 11 = 121 bytes. The low bytes of the 16-bit samples take one DIB stride per row.
TEST(PngBuild, BlankImages) {
  TPNGObject img(6, 16, 11, 11);
  const TChunkIHDR& h = *img.GetHeader();
  EXPECT_EQ(h.ImageData.BitsPerPixel(), 24);
  EXPECT_EQ(h.ImageAlpha.size(), 121u);
  EXPECT_EQ(h.ExtraImageData.size(), h.ImageData.Stride() * 11);
  // Scanline 0 is the DIB's last row, while alpha rows run top down: alpha row 3 starts at 3 * 11
  // = 33.
  EXPECT_EQ(img.GetScanline(0), h.ImageData.DibRow(10));
  EXPECT_EQ(img.GetAlphaScanline(0), h.ImageAlpha.data());
  EXPECT_EQ(img.GetAlphaScanline(3), h.ImageAlpha.data() + 33);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 33; ++x) ASSERT_EQ(img.GetScanline(y)[x], 0);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < img.Chunks.Count(); ++i) names.push_back(img.Chunks.GetItem(i)->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  TPNGObject pal(3, 4, 5, 5);
  names.clear();
  for (uint32_t i = 0; i < pal.Chunks.Count(); ++i) names.push_back(pal.Chunks.GetItem(i)->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
  // A blank 4-bit palette image gets a full palette of 2^4 = 16 entries.
  EXPECT_EQ(pal.Chunks.FindChunk<TChunkPLTE>()->Count, 16u);

  TPNGObject grey2(0, 2, 8, 8);
  // 2-bit grey is created at depth 4.
  EXPECT_EQ(grey2.GetHeader()->BitDepth, 4);

  // Colour type and depth pairs outside the PNG rules, and a zero width, are refused at
  // construction.
  const uint32_t bad[][2] = {{2, 4}, {3, 16}, {4, 2}, {5, 8}, {6, 4}, {0, 3}};
  for (auto [type, depth] : bad) EXPECT_THROW(TPNGObject(type, depth, 8, 8), EPNGInvalidSpec);
  EXPECT_THROW(TPNGObject(2, 8, 0, 8), EPNGInvalidSpec);
}

TEST(PngBuild, ChunkRules) {
  TPNGObject img(3, 8, 4, 4);
  // IDAT and a second PLTE cannot be added by hand, and gAMA only once.
  EXPECT_THROW(img.Chunks.Add<TChunkIDAT>(), EPngError);
  EXPECT_THROW(img.Chunks.Add<TChunkPLTE>(), EPngError);
  img.Chunks.Add<TChunkgAMA>();
  EXPECT_THROW(img.Chunks.Add<TChunkgAMA>(), EPngError);
  TChunktRNS* t = img.Chunks.Add<TChunktRNS>();
  // tRNS is placed right after PLTE, not at the end.
  EXPECT_EQ(t->GetIndex(), img.Chunks.FindChunk<TChunkPLTE>()->GetIndex() + 1);
  EXPECT_THROW(img.Chunks.Add<TChunktRNS>(), EPngError);
  TChunktEXt* text = img.AddtEXt("Title", "plate");
  // tEXt goes just before IEND, the last chunk, while gAMA stays at index 1, right after IHDR.
  EXPECT_EQ(text->GetIndex(), int(img.Chunks.Count()) - 2);
  EXPECT_EQ(img.Chunks.FindChunk<TChunkgAMA>()->GetIndex(), 1);

  TPNGObject empty;
  EXPECT_THROW(empty.AddtEXt("a", "b"), EPngError);
  // Without a header, adding text and reading a scanline are both refused.
  EXPECT_THROW(empty.GetScanline(0), EPNGHeaderNotPresent);

  // Sizes below 65535 are raised to it; larger ones are kept as given.
  img.SetMaxIdatSize(1000);
  EXPECT_EQ(img.MaxIdatSize, 65535);
  img.SetMaxIdatSize(70000);
  EXPECT_EQ(img.MaxIdatSize, 70000);
}

// Each fixture is saved twice, with Sub alone and with the filter set 0x1F. pngcheck checks the
// file when installed, and libpng's decoding is compared sample by sample with what the object
// holds after the save.
TEST(PngWrite, EveryFixtureRoundTripsThroughLibpngAndPngcheck) {
  const bool check = HavePngcheck();
  if (!check) std::printf("[  SKIPPED ] pngcheck not installed: written files not validated by it\n");
  const char* const files[] = {"t0d01n.png", "t0d02i.png", "t0d04n.png", "t0d08i.png", "t0d16n.png",
                               "t2d08n.png", "t2d16i.png", "t3d01i.png", "t3d02n.png", "t3d04i.png",
                               "t3d08n.png", "t4d08i.png", "t4d16n.png", "t6d08n.png", "t6d16i.png",
                               "trns_palette_partial.png", "trns_grey.png", "trns_rgb.png", "phys.png",
                               "adam7_1x1.png"};
  for (const char* name : files) {
    for (TFilters filters : {TFilters(FilterBit(pfSub)), TFilters(0x1F)}) {
      TPNGObject img;
      img.LoadFromFile(Fixture(name));
      img.Filters = filters;
      const std::vector<uint8_t> out = Save(img);
      if (check) {
        int rc = 0;
        const std::string report = PngcheckOutput(out, rc);
        EXPECT_EQ(rc, 0) << name << ":\n" << report;
      }
      const LibpngImage back = LibpngDecode(out);
      ASSERT_TRUE(back.ok) << name << ": " << back.error;
      ASSERT_EQ(back.width, uint32_t(img.GetWidth()));
      // imAdam7 must come out as libpng's interlace type 1, and anything else as 0.
      EXPECT_EQ(back.interlace, img.InterlaceMethod == imAdam7 ? 1 : 0) << name;
      const TChunkIHDR& h = *img.GetHeader();
      // What we hold now (a former 2-bit image is depth 4) is what libpng
      // reads; 16-bit samples are written with a low byte of 0.
      for (uint32_t y = 0; y < back.height; ++y)
        for (uint32_t x = 0; x < back.width; ++x)
          for (int c = 0; c < back.Channels(); ++c) {
            uint32_t ours = OurSample(img, x, y, c);
            // The written low byte is 0, so colour and grey keep only their high byte, while the
            // last channel of an alpha type is our 8-bit alpha moved up a byte. E.g. held 0x12AB
            // compares as 0x1200, alpha 0x7F as 0x7F00.
            if (h.BitDepth == 16) ours = (c == back.Channels() - 1 && (h.ColorType == 4 || h.ColorType == 6))
                                             ? ours << 8
                                             : ours & 0xFF00;
            // For grey written at depth 4, the held raw pixel is the expected sample as it is.
            if (h.ColorType == 0 && back.bitDepth == 4) ours = h.ImageData.RawPixel(int(x), int(y));
            ASSERT_EQ(back.Sample(x, y, c), ours) << name << " " << x << "," << y << " c" << c;
          }
    }
  }
}

// After the save the object holds depth 4 yet returns the same colours. A 4-bit grey g times 17
// gives its 8-bit grey, e.g. 15 * 17 = 255 and 5 * 17 = 85.
TEST(PngWrite, TwoBitGreySavedAsFourBitKeepsItsGreys) {
  TPNGObject img;
  img.LoadFromFile(Fixture("t0d02n.png"));
  std::vector<uint32_t> before;
  for (int x = 0; x < 13; ++x) before.push_back(img.GetPixels(x, 2));
  const std::vector<uint8_t> out = Save(img);
  EXPECT_EQ(img.GetHeader()->BitDepth, 4);
  const LibpngImage back = LibpngDecode(out);
  ASSERT_EQ(back.bitDepth, 4);
  for (int x = 0; x < 13; ++x) {
    EXPECT_EQ(img.GetPixels(x, 2), before[size_t(x)]);
    const uint32_t v = back.Sample(uint32_t(x), 2, 0) * 17;
    EXPECT_EQ(before[size_t(x)], Bitmap24::RGB(uint8_t(v), uint8_t(v), uint8_t(v)));
  }
}

// 40 x 6 RGB at 8 bits, so 120 bytes a row. A set of one filter gives that filter on every row
// (Paeth 4, Sub 1); an empty set gives None, 0.
TEST(PngWrite, FilterChoice) {
  TPNGObject img(2, 8, 40, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 40; ++x) img.SetPixels(x, y, Bitmap24::RGB(uint8_t(x * 6), uint8_t(y * 40), 7));
  img.Filters = FilterBit(pfPaeth);
  EXPECT_EQ(RowFilters(Save(img), 120), std::vector<uint8_t>(6, 4));
  img.Filters = 0;
  EXPECT_EQ(RowFilters(Save(img), 120), std::vector<uint8_t>(6, 0));
  img.Filters = FilterBit(pfSub);
  EXPECT_EQ(RowFilters(Save(img), 120), std::vector<uint8_t>(6, 1));
  // One pixel a row: Sub and Up reach the same count and the earlier, Sub,
  // is kept; a row where no filter counts anything is written with None,
  // which is not in the set.
  TPNGObject narrow(2, 8, 1, 3);
  narrow.SetPixels(0, 0, Bitmap24::RGB(5, 5, 5));
  narrow.SetPixels(0, 1, Bitmap24::RGB(5, 5, 5));
  narrow.SetPixels(0, 2, Bitmap24::RGB(1, 2, 3));
  narrow.Filters = FilterBit(pfSub) | FilterBit(pfUp);
  EXPECT_EQ(RowFilters(Save(narrow), 3), (std::vector<uint8_t>{1, 1, 0}));
}

// 220 x 230 RGB is 230 * (660 + 1) = 152,030 bytes before deflate, hence at least three IDATs.
// Every one but the last holds exactly the default 65535 bytes, and the last holds between 1 and
// 65535.
TEST(PngWrite, IdatChunksHoldMaxIdatSizeBytes) {
  // Noise does not compress: about 150 KB of data in chunks of 65535.
  TPNGObject img(2, 8, 220, 230);
  // Fixed seed, so the bytes are the same on every run.
  std::mt19937 rng(7);
  for (int y = 0; y < 230; ++y)
    for (int x = 0; x < 660; ++x) img.GetScanline(y)[x] = uint8_t(rng());
  const std::vector<uint8_t> out = Save(img);
  std::vector<size_t> sizes;
  for (const RawChunk& c : ChunksOf(out))
    if (c.name == "IDAT") sizes.push_back(c.data.size());
  ASSERT_GE(sizes.size(), 3u);
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 65535u);
  EXPECT_GT(sizes.back(), 0u);
  EXPECT_LE(sizes.back(), 65535u);
  TPNGObject back;
  Load(back, out);
  // Rows 0, 57, 114, 171 and 228 are compared after reloading.
  for (int y = 0; y < 230; y += 57)
    EXPECT_EQ(std::memcmp(back.GetScanline(y), img.GetScanline(y), 660), 0);
}

// 2-bit palette image. Making entry 2's colour transparent writes a tRNS covering entries 0 to 2
// (three bytes), and the mode becomes ptmBit.
TEST(PngWrite, TransparencyEditing) {
  TPNGObject pal(3, 2, 4, 4);
  const TRGBQuad q = pal.GetHeader()->ImageData.ColorTable()[2];
  pal.SetTransparentColor(Bitmap24::RGB(q.Red, q.Green, q.Blue));
  const TChunktRNS* t = pal.Chunks.FindChunk<TChunktRNS>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Data.size(), 3u);
  EXPECT_EQ(pal.GetTransparencyMode(), ptmBit);
  EXPECT_EQ(pal.GetTransparentColor(), Bitmap24::RGB(q.Red, q.Green, q.Blue));
  // A colour the palette lacks is refused and changes nothing; a reader
  // would refuse the longer table it needs.
  TPNGObject fresh(3, 8, 4, 4);
  // A two-entry palette with PLTE's Count set to 2, so (1, 2, 3) matches no entry.
  fresh.DoSetPalette({TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}}, true);
  fresh.Chunks.FindChunk<TChunkPLTE>()->Count = 2;
  EXPECT_THROW(fresh.SetTransparentColor(Bitmap24::RGB(1, 2, 3)), EPngError);
  EXPECT_EQ(fresh.Chunks.FindChunk<TChunktRNS>(), nullptr);
  // After the refused call, the saved file still decodes with libpng.
  EXPECT_EQ(LibpngDecode(Save(fresh)).ok, true);

  TPNGObject rgba(6, 8, 2, 2);
  // RGBA already carries alpha, so a transparent colour is refused.
  EXPECT_THROW(rgba.SetTransparentColor(0), EPNGCannotChangeTransparent);
  TPNGObject rgb(2, 8, 2, 2);
  rgb.SetTransparentColor(Bitmap24::RGB(10, 20, 30));
  const LibpngImage back = LibpngDecode(Save(rgb));
  EXPECT_TRUE(back.ok);
  // CreateAlpha turns RGB into RGBA with every alpha at 255; RemoveTransparency turns it back into
  // RGB.
  rgb.CreateAlpha();
  EXPECT_EQ(rgb.GetHeader()->ColorType, COLOR_RGBALPHA);
  EXPECT_EQ(rgb.GetAlphaScanline(1)[1], 255);
  rgb.RemoveTransparency();
  EXPECT_EQ(rgb.GetHeader()->ColorType, COLOR_RGB);
}

// The exception text is the catalogue prefix followed by zlib's message and its code (-2).
// Afterwards, the same object saves with the valid level 9.
TEST(PngWrite, DeflateErrorsAreReported) {
  TPNGObject img(2, 8, 4, 4);
  img.CompressionLevel = 10;  // zlib refuses the level
  TMemoryStream m;
  try {
    img.SaveToStream(m);
    ADD_FAILURE() << "saved with an invalid level";
  } catch (const EPNGZLIBError& e) {
    EXPECT_EQ(std::string(e.what()), std::string(GisPngLang::EPNGZLIBCompressErrorText) + "stream error (-2)");
  }
  img.CompressionLevel = 9;
  EXPECT_TRUE(LibpngDecode(Save(img)).ok);
}

// Growing 3 x 2 to 5 x 4 keeps existing pixels and alpha at their coordinates; new alpha is 255
// and new pixels 0. A zero size throws and leaves the width as it was.
TEST(PngWrite, ResizeKeepsTopLeft) {
  TPNGObject img(6, 8, 3, 2);
  img.SetPixels(2, 1, Bitmap24::RGB(1, 2, 3));
  img.GetAlphaScanline(1)[2] = 77;
  img.Resize(5, 4);
  EXPECT_EQ(img.GetWidth(), 5);
  EXPECT_EQ(img.GetPixels(2, 1), Bitmap24::RGB(1, 2, 3));
  EXPECT_EQ(img.GetAlphaScanline(1)[2], 77);
  EXPECT_EQ(img.GetAlphaScanline(3)[4], 255);
  EXPECT_EQ(img.GetPixels(4, 3), 0u);
  EXPECT_THROW(img.Resize(0, 3), EPNGInvalidNewSize);
  EXPECT_EQ(img.GetWidth(), 5);
}

// Both tEXt and zTXt come back as TChunktEXt, in the order added, and an empty zTXt reads back as
// one space. The 3780 pixels per unit come back with unit utMeter.
TEST(PngWrite, TextAndPhysicalSizeRoundTrip) {
  TPNGObject img(0, 8, 2, 2);
  img.AddtEXt("Software", "colony counter");
  img.AddzTXt("Comment", std::string(3000, 'z'));
  img.AddzTXt("Empty", "");
  TChunkpHYs* p = img.GetPixelInformation();
  p->PPUnitX = 3780;
  p->PPUnitY = 3780;
  TPNGObject back;
  Load(back, Save(img));
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < back.Chunks.Count(); ++i)
    if (auto* t = dynamic_cast<TChunktEXt*>(back.Chunks.GetItem(i))) texts.push_back(t->Keyword + "=" + t->Text.substr(0, 3));
  EXPECT_EQ(texts, (std::vector<std::string>{"Software=col", "Comment=zzz", "Empty= "}));
  ASSERT_NE(back.Chunks.FindChunk<TChunkpHYs>(), nullptr);
  EXPECT_EQ(back.Chunks.FindChunk<TChunkpHYs>()->PPUnitX, 3780u);
  EXPECT_EQ(back.Chunks.FindChunk<TChunkpHYs>()->UnitType, utMeter);
}

// A Bitmap24 becomes an RGB image, and a 4-bit DIB becomes a palette image.
TEST(PngWrite, AssignFromBitmapsAndCopies) {
  Bitmap24 bmp(3, 2);
  bmp.SetPixel(1, 1, Bitmap24::RGB(200, 100, 50));
  TPNGObject img;
  img.Assign(bmp);
  EXPECT_EQ(img.GetHeader()->ColorType, COLOR_RGB);
  EXPECT_EQ(img.GetPixels(1, 1), Bitmap24::RGB(200, 100, 50));
  TDibBitmap pal;
  pal.Create(9, 2, 4);
  pal.ColorTable()[3] = TRGBQuad{30, 20, 10, 0};
  pal.ScanLine(0)[4] = 0x03;  // pixel 9 of row 0... pixel 8 is the high nibble
  img.AssignHandle(pal, true, Bitmap24::RGB(10, 20, 30));
  EXPECT_EQ(img.GetHeader()->ColorType, COLOR_PALETTE);
  // Byte 4 of the 4-bit row holds pixels 8 and 9; pixel 8's high nibble is 0, so it reads as 0.
  EXPECT_EQ(img.GetPixels(8, 0), 0u);
  EXPECT_EQ(img.Chunks.FindChunk<TChunktRNS>()->Data.size(), 4u);
  // A copy has the same chunks and saves to identical bytes.
  TPNGObject copy(img);
  EXPECT_EQ(copy.Chunks.Count(), img.Chunks.Count());
  EXPECT_EQ(Save(copy), Save(img));
}

namespace {

// A transparent colour is written as the sample the image's pixels of that
// colour have at its depth: white is the top grey at depth 1, 2, 4, 8 and
// 16 and white in 16-bit colour, so white pixels (and no black ones) are
// transparent to libpng; blank grey images carry no PLTE, so pngcheck
// passes them.
TEST(PngWrite, TransparentColourMatchesThePixelsAtEveryDepth) {
  const bool check = HavePngcheck();
  if (!check) std::printf("[  SKIPPED ] pngcheck not installed: written files not validated by it\n");
  const uint32_t white = Bitmap24::RGB(255, 255, 255), black = 0;
  // Grey at every PNG depth, and RGB at 8 and 16 bits.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16},
                                                 {2, 8}, {2, 16}};
  for (const auto& [type, depth] : cases) {
    TPNGObject img(type, depth, 4, 2);
    for (int x = 0; x < 4; ++x) {
      img.SetPixels(x, 0, white);
      img.SetPixels(x, 1, black);
    }
    img.SetTransparentColor(white);
    EXPECT_EQ(img.GetTransparentColor(), white) << type << "/" << depth;
    const std::vector<uint8_t> out = Save(img);
    // No PLTE may appear in a grey or RGB file written here.
    for (const RawChunk& c : ChunksOf(out))
      EXPECT_NE(c.name, "PLTE") << "grey or colour image " << type << "/" << depth;
    if (check) {
      int rc = 0;
      const std::string report = PngcheckOutput(out, rc);
      EXPECT_EQ(rc, 0) << type << "/" << depth << ":\n" << report;
    }
    const LibpngImage back = LibpngDecode(out);
    ASSERT_TRUE(back.ok) << back.error;
    // libpng gives a grey key as one sample and an RGB key as three. Each channel of the first
    // white pixel must equal the key, and each channel of the first black pixel must differ.
    ASSERT_EQ(back.trnsKey.size(), type == 0 ? 1u : 3u);
    for (int c = 0; c < back.Channels(); ++c) {
      const uint32_t key = back.trnsKey[size_t(c)];
      EXPECT_EQ(back.Sample(0, 0, c), key) << type << "/" << depth << " white, channel " << c;
      EXPECT_NE(back.Sample(0, 1, c), key) << type << "/" << depth << " black, channel " << c;
    }
  }
}

}  // namespace
