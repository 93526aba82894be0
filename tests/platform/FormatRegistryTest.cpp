// The registry of formats: how a file's format is chosen (content first,
// extension second), replacing an entry, and a picture format registered
// by a test and opened through the picture loader by its content.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/FormatRegistry.h"
#include "platform/Picture.h"

#include "PictureFiles.h"

namespace fs = std::filesystem;

namespace {

using namespace pictest;

struct Thing {
  std::string by;
};
using ThingFormat = cc::FormatEntry<Thing>;

ThingFormat Format(const std::string& name, std::vector<std::string> exts, std::string magic,
                   bool maybeWithoutMagic = false) {
  ThingFormat f;
  f.name = name;
  f.extensions = std::move(exts);
  f.identify = [magic, maybeWithoutMagic](cc::ByteView h) {
    if (h.size() >= magic.size() && std::memcmp(h.data(), magic.data(), magic.size()) == 0)
      return cc::FormatMatch::Yes;
    return maybeWithoutMagic ? cc::FormatMatch::Maybe : cc::FormatMatch::No;
  };
  f.open = [name](cc::ByteView) { return std::make_unique<Thing>(Thing{name}); };
  return f;
}

cc::ByteView Bytes(const std::string& s) {
  return cc::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST(FormatRegistry, ContentFirstThenExtension) {
  cc::FormatRegistry<ThingFormat> r;
  r.Register(Format("AAA", {"aaa"}, "AA!"));
  r.Register(Format("BBB", {"bbb", "b2"}, "BB!"));
  r.Register(Format("TXT", {"txt"}, "\xEF\xBB\xBF", true));  // no magic needed
  // want: Choose's answer; open: ChooseByContentThenExtension's, where the
  // format the extension names takes what no content check claims (its
  // own open then reports the file as damaged or missing).
  const struct { std::string head, ext; const char* want; const char* open; } cases[] = {
      {"AA!...", "aaa", "AAA", "AAA"},
      {"AA!...", "BBB", "AAA", "AAA"},  // content and extension disagree: content wins
      {"BB!...", "", "BBB", "BBB"},     // no extension at all
      {"BB!...", "txt", "BBB", "BBB"},
      {"plain", "TXT", "TXT", "TXT"},   // a maybe, named by its extension
      {"plain", "b2", nullptr, "BBB"},  // the named format says no
      {"plain", "zzz", nullptr, nullptr},  // nobody knows it
      {"", "aaa", nullptr, "AAA"},      // nothing to read: the extension
  };
  for (const auto& c : cases) {
    const ThingFormat* byExt = r.ChooseByContentThenExtension(Bytes(c.head), c.ext);
    if (c.open) {
      ASSERT_NE(byExt, nullptr) << c.head << " ." << c.ext;
      EXPECT_EQ(byExt->name, c.open) << c.head << " ." << c.ext;
    } else {
      EXPECT_EQ(byExt, nullptr) << c.head << " ." << c.ext;
    }
    const ThingFormat* f = r.Choose(Bytes(c.head), c.ext);
    if (!c.want) {
      EXPECT_EQ(f, nullptr) << c.head << " ." << c.ext;
    } else {
      ASSERT_NE(f, nullptr) << c.head << " ." << c.ext;
      EXPECT_EQ(f->name, c.want) << c.head << " ." << c.ext;
      EXPECT_EQ(f->open(Bytes(c.head))->by, c.want);
    }
  }
  // Replacing keeps the place and the count; lookups ignore case.
  r.Register(Format("bbb", {"bbb"}, "BX!"));
  ASSERT_EQ(r.Entries().size(), 3u);
  EXPECT_EQ(r.Entries()[1].name, "bbb");
  EXPECT_EQ(r.Choose(Bytes("BX!"), ""), r.Find("BBB"));
  EXPECT_EQ(r.Choose(Bytes("BB!"), "b2"), nullptr);
  EXPECT_EQ(r.ForExtension("AAA"), r.Find("aaa"));
}

// A format of one file and one line, as a new format is added: a dummy
// picture ("DUMY", width, height, then one grey byte per pixel).
TEST(FormatRegistry, DummyPictureFormatOpensByContent) {
  const fs::path dir = fs::temp_directory_path() / ("regtest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  PictureFormat dummy;
  dummy.name = "DUMMY";
  dummy.description = "Test pictures";
  dummy.extensions = {"dmy"};
  dummy.identify = [](cc::ByteView h) {
    return h.size() >= 4 && std::memcmp(h.data(), "DUMY", 4) == 0 ? cc::FormatMatch::Yes
                                                                    : cc::FormatMatch::No;
  };
  dummy.open = [](cc::ByteView d) -> std::unique_ptr<TGraphic> {
    if (d.size() < 6 || d.size() != 6 + size_t(d[4]) * d[5]) throw EPictureError("bad dummy");
    Bitmap24 b(d[4], d[5]);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const uint8_t v = d[6 + size_t(y) * b.Width() + size_t(x)];
        b.SetPixel(x, y, Bitmap24::RGB(v, v, v));
      }
    return std::make_unique<TBitmapGraphic>(std::move(b));
  };
  dummy.readSize = [](cc::ByteView d, int& w, int& h) {
    if (d.size() < 6) return false;
    w = d[4];
    h = d[5];
    return true;
  };
  RegisterPictureFormat(dummy);

  // Named as a bitmap, opened by what it holds.
  const std::string path = (dir / "looks-like.bmp").string();
  WriteBytes(path, {'D', 'U', 'M', 'Y', 3, 2, 0, 10, 20, 30, 40, 255});
  TPicture pic;
  pic.LoadFromFile(path);
  ASSERT_EQ(pic.Width(), 3);
  ASSERT_EQ(pic.Height(), 2);
  EXPECT_EQ(pic.ToBitmap().Pixel(2, 1), 0xFFFFFFu);
  EXPECT_EQ(pic.ToBitmap().Pixel(1, 0), Bitmap24::RGB(10, 10, 10));
  int w = 0, h = 0;
  EXPECT_TRUE(ReadPictureSize(path, w, h));
  EXPECT_EQ(w, 3);
  // And the other way round: a real bitmap named .dmy is a bitmap.
  fs::copy_file(kData + "rgb24.bmp", dir / "real.dmy");
  pic.LoadFromFile((dir / "real.dmy").string());
  EXPECT_EQ(pic.Width(), 37);
  // A JPEG named .png opens as the JPEG it is.
  fs::copy_file(kData + "photo420.jpg", dir / "photo.png");
  pic.LoadFromFile((dir / "photo.png").string());
  EXPECT_EQ(pic.Width(), 45);
  // A text file named .dmy: the dummy says no, and so does everyone else.
  WriteBytes((dir / "text.dmy").string(), {'h', 'e', 'l', 'l', 'o'});
  try {
    pic.LoadFromFile((dir / "text.dmy").string());
    ADD_FAILURE() << "text loaded";
  } catch (const EPictureError& e) {
    EXPECT_NE(std::string(e.what()).find("not a DUMMY file"), std::string::npos) << e.what();
  }
  InitPictureFormats();  // back to the built-in list
  EXPECT_EQ(PictureFormats().Find("DUMMY"), nullptr);
  EXPECT_THROW(pic.LoadFromFile(path), EPictureError);
  fs::remove_all(dir);
}

// Every registered picture format: its content check knows its own files
// and no other's, and its open refuses empty and foreign bytes cleanly. A
// format without a fixture here still meets the other formats' files.
TEST(FormatRegistry, EveryPictureFormatKnowsItsOwnFiles) {
  InitPictureFormats();
  const struct { const char* file; const char* format; } fixtures[] = {
      {"rgb24.bmp", "BMP"}, {"photo420.jpg", "JPEG"}, {"photo.tif", "TIFF"}, {"alpha.png", "PNG"}};
  ASSERT_GE(PictureFormats().Entries().size(), std::size(fixtures));
  for (const PictureFormat& f : PictureFormats().Entries()) {
    SCOPED_TRACE(f.name);
    EXPECT_FALSE(f.extensions.empty());
    EXPECT_TRUE(f.open);
    EXPECT_TRUE(f.capabilities & cc::kFormatReads);
    for (const auto& o : fixtures) {
      const std::vector<uint8_t> bytes = ReadBytes(kData + o.file);
      const bool mine = f.name == o.format;
      EXPECT_EQ(f.Identify(bytes) == cc::FormatMatch::Yes, mine) << o.file;
      if (!mine) EXPECT_THROW(f.open(bytes), EPictureError) << o.file;
      else EXPECT_FALSE(f.open(bytes)->Empty()) << o.file;
    }
    EXPECT_THROW(f.open(cc::ByteView()), EPictureError);
  }
  // The one writer round-trips through its own reader.
  const PictureFormat* bmp = PictureFormats().Find("BMP");
  ASSERT_TRUE(bmp && bmp->write);
  const auto src = bmp->open(ReadBytes(kData + "rgb24.bmp"));
  const std::vector<uint8_t> written = bmp->write(*src);
  EXPECT_EQ(written.size(), 54u + 112u * 11u);
  EXPECT_EQ(bmp->open(written)->ToBitmap(), src->ToBitmap());
}
