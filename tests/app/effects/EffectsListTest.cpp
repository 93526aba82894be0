// The image-processing object and its list of opened image files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/effects/Teffects.h"
#include "platform/widgets/DialogsScripted.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class EffectsList : public ::testing::Test {
protected:
  // The static local makes InitPictureFormats run once per process, in whichever test starts
  // first. The folder name joins the test's name and the process id, so tests and parallel runs
  // never share a folder; remove_all first clears any leftover.
  void SetUp() override {
    static bool formats = (InitPictureFormats(), true);
    (void)formats;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("cc_effects_list_") + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary, so the file is closed and complete before the path is returned.
  std::string Touch(const std::string& name, size_t bytes = 1) const {
    std::ofstream(Path(name), std::ios::binary) << std::string(bytes, 'x');
    return Path(name);
  }
  // A bitmap file with a recognisable pixel at each corner.
  std::string WriteBitmap(const std::string& name, int w, int h) const {
    // The red top-left and blue bottom-right pixels reveal a flipped or mirrored load.
    Bitmap24 bmp(w, h);
    bmp.Fill(Bitmap24::RGB(10, 20, 30));
    bmp.SetPixel(0, 0, Bitmap24::RGB(255, 0, 0));
    bmp.SetPixel(w - 1, h - 1, Bitmap24::RGB(0, 0, 255));
    TEffects::SaveBitmap(bmp, Path(name));
    return Path(name);
  }

  fs::path dir_;
};

TEST_F(EffectsList, NewObject) {
  TEffects fx;
  EXPECT_EQ(fx.OwnerForm, nullptr);
  EXPECT_EQ(fx.GetImageCount(), 0);
  for (auto p : {fx.CropPoint1, fx.CropPoint2, fx.Crosshair}) {
    EXPECT_EQ(p.X, -1);
    EXPECT_EQ(p.Y, -1);
  }
}

// Parts are split on '|' with spaces and tabs trimmed at their ends; parts that are not existing
// regular files are dropped, spaces inside a name are kept, and order is preserved.
TEST_F(EffectsList, SetImageFilesKeepsExistingTrimmedFiles) {
  const std::string a = Touch("a.bmp"), c = Touch("c b.jpg");
  fs::create_directories(Path("folder.bmp"));
  TEffects fx;
  fx.SetImageFiles("  " + a + "\t|" + Path("missing.bmp") + "|  " + c + "  ");
  ASSERT_EQ(fx.GetImageCount(), 2);
  EXPECT_EQ(fx.GetImagePath(0), a);
  EXPECT_EQ(fx.GetImagePath(1), c);
  EXPECT_EQ(fx.GetImageName(1), "c b.jpg");

  // Empty parts, a trailing bar, a folder and the empty text.
  fx.SetImageFiles("||" + c + "|" + Path("folder.bmp") + "|" + a + "|");
  // A second call replaces the list rather than appending to it, so the order is now c, then a.
  ASSERT_EQ(fx.GetImageCount(), 2);
  EXPECT_EQ(fx.GetImagePath(0), c);
  EXPECT_EQ(fx.GetImagePath(1), a);
  fx.SetImageFiles("");
  EXPECT_EQ(fx.GetImageCount(), 0);
}

// The picture is preset to 3 x 3 so that clearing it for an index outside the list shows.
TEST_F(EffectsList, IndexesOutsideTheListGiveEmptyTexts) {
  TEffects fx;
  fx.SetImageFiles(Touch("one.bmp"));
  for (int i : {-1, 1, 1000}) {
    EXPECT_EQ(fx.GetImagePath(i), "") << i;
    EXPECT_EQ(fx.GetImageName(i), "") << i;
    EXPECT_EQ(fx.GetImageInfo(i), "") << i;
  }
  TPicture pic;
  pic.Assign(Bitmap24(3, 3));
  fx.LoadImageFile(pic, 5);
  EXPECT_TRUE(pic.Empty());
}

// Paths here need not exist, since ImagePaths is set directly; the name is the text after the last
// '/', empty for a trailing slash, and capped at 250.
TEST_F(EffectsList, ImageNames) {
  TEffects fx;
  fx.ImagePaths = {"/fotos/placa 1.jpg", "placa2.png", "/dir/", std::string(300, 'n'),
                   "/x/" + [] {
                     std::string s;
                     // Each "é" is two bytes in UTF-8, so 300 of them are 600 bytes.
                     for (int i = 0; i < 300; ++i) s += "\xC3\xA9";  // "é"
                     return s;
                   }()};
  EXPECT_EQ(fx.GetImageName(0), "placa 1.jpg");
  EXPECT_EQ(fx.GetImageName(1), "placa2.png");
  EXPECT_EQ(fx.GetImageName(2), "");
  EXPECT_EQ(fx.GetImageName(3), std::string(250, 'n'));
  // 250 characters, not 250 bytes: no character is cut in half.
  std::string e250;
  for (int i = 0; i < 250; ++i) e250 += "\xC3\xA9";
  EXPECT_EQ(fx.GetImageName(4), e250);
}

// The unit is picked from the raw size and rounding comes afterwards: 1048575 is one byte short of
// 1 MB, so it shows 1024 KB. TB is the top unit: 2^63 / 2^40 gives 8388608.
TEST_F(EffectsList, FormatFileSize) {
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {2560, "3 KB"},  // halves round away from zero
      {250880, "245 KB"},
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {int64_t(3) << 29, "2 GB"},
      {int64_t(1) << 40, "1 TB"},
      {int64_t(1) << 50, "1024 TB"},
      {INT64_MAX, "8388608 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(TEffects::FormatFileSize(c.size), c.text) << c.size;
}

// An empty path, a missing file and a folder all give 0.
TEST_F(EffectsList, GetImageFileSize) {
  EXPECT_EQ(TEffects::GetImageFileSize(""), 0);
  EXPECT_EQ(TEffects::GetImageFileSize(Path("missing")), 0);
  EXPECT_EQ(TEffects::GetImageFileSize(dir_.string()), 0);
  EXPECT_EQ(TEffects::GetImageFileSize(Touch("f.bin", 5000)), 5000);
}

// The second file is deleted only after the list is built, so the missing-file text is decided
// when the info is asked for.
TEST_F(EffectsList, InfoLine) {
  const std::string bmp = WriteBitmap("Placa.bmp", 4, 3);
  const std::string missing = Touch("gone.jpg");
  TEffects fx;
  fx.SetImageFiles(bmp + "|" + missing);
  ASSERT_EQ(fx.GetImageCount(), 2);
  fs::remove(missing);
  // 54-byte header and 3 rows of 12 bytes.
  EXPECT_EQ(fx.GetImageInfo(0), "BMP, 4 x 3 px, 90 B");
  EXPECT_EQ(fx.GetImageInfo(1), "Arquivo não encontrado.");
}

// The destination starts at 1 x 1 to show that the copy takes the picture's own size.
TEST_F(EffectsList, LoadAndCopyAtNaturalSize) {
  const std::string bmp = WriteBitmap("img.bmp", 5, 4);
  TEffects fx;
  fx.SetImageFiles(bmp);
  TPicture pic;
  fx.LoadImageFile(pic, 0);
  ASSERT_EQ(pic.Width(), 5);
  ASSERT_EQ(pic.Height(), 4);
  Bitmap24 copy(1, 1);
  TEffects::CopyImageToBitmap(pic, copy);
  ASSERT_EQ(copy.Width(), 5);
  ASSERT_EQ(copy.Height(), 4);
  EXPECT_EQ(copy.Pixel(0, 0), Bitmap24::RGB(255, 0, 0));
  EXPECT_EQ(copy.Pixel(4, 3), Bitmap24::RGB(0, 0, 255));
  EXPECT_EQ(copy.Pixel(2, 2), Bitmap24::RGB(10, 20, 30));

  // A file that disappeared: the loader's error, and the picture is cleared.
  fs::remove(bmp);
  EXPECT_THROW(fx.LoadImageFile(pic, 0), EPictureError);
  EXPECT_TRUE(pic.Empty());
}

// With keep set, a zero side is derived from 4:3: 133 gives 99.75, truncated to 99. With both
// sides given, the larger aspect-correct fit wins: 200 x 50 gives 200 x 150, and 10 x 90 gives 120
// x 90.
TEST_F(EffectsList, ResizeGraphicSizes) {
  struct Case {
    int w, h;
    bool keep;
    int ew, eh;
  } cases[] = {
      {200, 0, true, 200, 150},  {0, 150, true, 200, 150}, {200, 50, false, 200, 50},
      {200, 50, true, 200, 150}, {10, 90, true, 120, 90},  {133, 0, true, 133, 99},
      {0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    Bitmap24 bmp(400, 300);
    TEffects::ResizeGraphic(bmp, c.w, c.h, c.keep);
    EXPECT_EQ(bmp.Width(), c.ew) << c.w << "x" << c.h << " " << c.keep;
    EXPECT_EQ(bmp.Height(), c.eh) << c.w << "x" << c.h << " " << c.keep;
  }
  // A 0 x 0 source has no aspect to keep, so only the width is taken.
  Bitmap24 empty;
  TEffects::ResizeGraphic(empty, 100, 0, true);
  EXPECT_EQ(empty.Width(), 100);
  EXPECT_EQ(empty.Height(), 0);
}

// Corner pixels keep their colours when 2 x 2 is stretched to 4 x 4.
TEST_F(EffectsList, ResizeGraphicStretchesPixels) {
  Bitmap24 bmp(2, 2);
  bmp.SetPixel(0, 0, 0x0000FF);
  bmp.SetPixel(1, 0, 0x00FF00);
  bmp.SetPixel(0, 1, 0xFF0000);
  bmp.SetPixel(1, 1, 0xFFFFFF);
  TEffects::ResizeGraphic(bmp, 4, 4, false);
  ASSERT_EQ(bmp.Width(), 4);
  EXPECT_EQ(bmp.Pixel(0, 0), 0x0000FFu);
  EXPECT_EQ(bmp.Pixel(3, 0), 0x00FF00u);
  EXPECT_EQ(bmp.Pixel(0, 3), 0xFF0000u);
  EXPECT_EQ(bmp.Pixel(3, 3), 0xFFFFFFu);
}

TEST_F(EffectsList, SaveBitmapRoundTrip) {
  const std::string path = WriteBitmap("saved.bmp", 7, 3);
  TPicture pic;
  pic.LoadFromFile(path);
  Bitmap24 back = pic.ToBitmap();
  EXPECT_EQ(back.Width(), 7);
  EXPECT_EQ(back.Pixel(0, 0), Bitmap24::RGB(255, 0, 0));
  EXPECT_EQ(back.Pixel(6, 2), Bitmap24::RGB(0, 0, 255));
  // A folder that does not exist makes saving throw rather than fail silently.
  EXPECT_THROW(TEffects::SaveBitmap(back, Path("no/such/folder/x.bmp")), EPictureError);
}

// The open dialog: its filter, multiple selection, native paths kept as
// given ('\' is an ordinary character of a name here), and cancel.
TEST_F(EffectsList, OpenImagesThroughTheDialog) {
  auto scripted = std::make_unique<TDialogsScripted>();
  TDialogsScripted* dialogs = scripted.get();
  auto previous = TDialogs::SetCurrent(std::move(scripted));

  TEffects fx;
  fx.ImagePaths = {"/old.bmp"};
  // The queued selection replaces the old list. A '\' stays inside the name because names are
  // split only at '/'.
  dialogs->QueueOpenFiles({"/fotos/placa 1.jpg", "/fotos/a\\b.png"});
  EXPECT_TRUE(fx.OpenImages());
  ASSERT_EQ(fx.GetImageCount(), 2);
  EXPECT_EQ(fx.GetImagePath(1), "/fotos/a\\b.png");
  EXPECT_EQ(fx.GetImageName(1), "a\\b.png");
  ASSERT_EQ(dialogs->Calls.size(), 1u);
  EXPECT_EQ(dialogs->Calls[0].kind, "OpenFiles");
  EXPECT_EQ(dialogs->Calls[0].text, "Arquivos de imagens|*.bmp;*.jpg;*.jpeg;*.png;*.tif");
  EXPECT_TRUE(dialogs->Calls[0].multiSelect);

  // Cancel returns false and leaves the previous list untouched.
  dialogs->QueueOpenCancel();
  EXPECT_FALSE(fx.OpenImages());
  EXPECT_EQ(fx.GetImageCount(), 2);

  TDialogs::SetCurrent(std::move(previous));
}

}  // namespace
