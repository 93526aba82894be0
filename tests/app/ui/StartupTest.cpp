// The program's library start-up leaves the engine ready for what project
// and layer files name: symbols resolve and save under their names.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>

#include "app/ui/Startup.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisSymbol.h"
#include "support/UiFixture.h"

namespace fs = std::filesystem;

TEST(Startup, SymbolsResolveAndSaveByName) {
  StartLibraries();
  // A font symbol and a line symbol: names, not files.
  for (const char* name : {"Wingdings:74", "<[8T 4W]>"}) {
    TGIS_SymbolAbstract* sym = ParamSymbol(name, nullptr);
    ASSERT_NE(sym, nullptr) << name;
    EXPECT_EQ(ParamSymbol(name, nullptr), sym) << name << ": one shared symbol per name";

    TGIS_ParamsMarker marker;
    marker.setSymbol(sym);
    TGIS_Ini ini(nullptr, "");
    ASSERT_FALSE(ini.getCurrentSection().empty());
    marker.SaveToIni(ini);
    EXPECT_EQ(ini.ReadRaw("Marker.Symbol"), name);

    TGIS_ParamsMarker back;
    back.LoadFromIni(ini);
    EXPECT_EQ(back.getSymbol(), sym) << name;
  }
  // A picture symbol is named by its file, written relative to the
  // configuration file and found again from there.
  const fs::path dir = ui_test::NewTestFolder("startup_symbol");
  QImage star(8, 8, QImage::Format_RGB32);
  star.fill(Qt::red);
  ASSERT_TRUE(star.save(QString::fromStdString((dir / "star.png").string())));
  TGIS_SymbolAbstract* picture = ParamSymbol((dir / "star.png").string(), nullptr);
  ASSERT_NE(picture, nullptr);
  {
    TGIS_ParamsMarker marker;
    marker.setSymbol(picture);
    TGIS_Ini ini(nullptr, (dir / "layer.ini").string());
    ini.setRelativePaths(true);
    marker.SaveToIni(ini);
    const std::string written = ini.ReadRaw("Marker.Symbol");
    EXPECT_EQ(written.find('/'), std::string::npos) << written;
    EXPECT_NE(written.find("star.png"), std::string::npos) << written;
    TGIS_ParamsMarker back;
    back.LoadFromIni(ini);
    EXPECT_EQ(back.getSymbol(), picture);
  }
  ui_test::RemoveTestFolder(dir);

  // An empty name still gives none, and "nil" the default.
  EXPECT_EQ(ParamSymbol("", nullptr), nullptr);
  TGIS_SymbolAbstract* def = ParamSymbol("Wingdings:74", nullptr);
  EXPECT_EQ(ParamSymbol("nil", def), def);
}
