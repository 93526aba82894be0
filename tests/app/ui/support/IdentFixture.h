// A main window with scripted dialogs and the plate photographs, downscaled
// once per test program, for the identification window and replay tests.
#pragma once

#include <cstdlib>
#include <map>

#include "app/effects/TImageMatrix.h"
#include "UiFixture.h"

namespace ident_test {

using namespace ui_test;

// A folder of this test program, removed at exit.
inline const fs::path& ProgramTmp() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("cc_ident_" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("cc_ident_" + std::to_string(getpid())), ec);
    });
    return d;
  }();
  return dir;
}

// The plate photograph scaled to side x side pixels, as a bitmap file made
// once per program.
inline std::string Plate(const std::string& name, int side = 306) {
  static std::map<std::string, std::string> made;
  const std::string key = name + "@" + std::to_string(side);
  if (auto it = made.find(key); it != made.end()) return it->second;
  const Bitmap24 b = ScaledPlate(name, side);
  const std::string path = (ProgramTmp() / (name + "-" + std::to_string(side) + ".bmp")).string();
  SaveBitmapFile(b, path);
  made[key] = path;
  return path;
}

// What the circle count gives on a segmented bitmap; the bitmap becomes
// the stamped one.
inline int32_t DirectCircles(Bitmap24& bmp, int minR, int maxR) {
  TImageMatrix m;
  m.LoadFromBitmap(bmp);
  const int32_t n = TEffects::CountCircles(m, minR, maxR);
  m.SaveToBitmap(bmp);
  return n;
}

class MainWindowFixture : public MainWindowTestBase {
protected:
  MainWindowFixture() : MainWindowTestBase("cc_ident") {}

  // Opens the files through "Abrir Arquivo".
  void Open(const std::vector<std::string>& files) {
    dialogs->QueueOpenFiles(files);
    form->Label10->Click();
    ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  }

  // A filter applied to the working image and recorded, as the filter
  // window's "Aplicar Filtro" does.
  template <class Filter> void ApplyFilterStep(const std::string& step, Filter&& filter) {
    Bitmap24 preview;
    form->ExchangeImage(preview, 1);
    filter(preview);
    form->ExchangeImage(preview, 3);
    form->RecordStep(step, 1);
  }
};

}  // namespace ident_test
