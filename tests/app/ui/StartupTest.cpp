// The program's library start-up leaves the engine ready for what project
// and layer files name: symbols resolve and save under their names.
#include <gtest/gtest.h>

#include "app/ui/Startup.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisSymbol.h"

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
  // An empty name still gives none, and "nil" the default.
  EXPECT_EQ(ParamSymbol("", nullptr), nullptr);
  TGIS_SymbolAbstract* def = ParamSymbol("Wingdings:74", nullptr);
  EXPECT_EQ(ParamSymbol("nil", def), def);
}
