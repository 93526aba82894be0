// What a path text names (a file, a connection's parameter text, a server
// address) is decided once; every public function that asks gives the same
// answer, and the layer factory makes the same layer of it as before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/core/GisPaths.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisLayerSql.h"
#include "engine/database/pixelstore/GisLayerPixelStore2.h"
#include "engine/formats/exchange/e00/GisLayerE00.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/wms/GisLayerWMS.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/PathName.h"
#include "support/InFolder.h"
#include "support/SqlLayerFixture.h"

namespace fs = std::filesystem;
using cc::files::PathKind;
using cc::files::PathName;

namespace {

enum class Made { None, Shp, E00, Sql, Pixels, Wms };

Made madeOf(const TGIS_LayerAbstract* l) {
  if (!l) return Made::None;
  if (dynamic_cast<const TGIS_LayerSHP*>(l)) return Made::Shp;
  if (dynamic_cast<const TGIS_LayerE00*>(l)) return Made::E00;
  if (dynamic_cast<const TGIS_LayerSqlAbstract*>(l)) return Made::Sql;
  if (dynamic_cast<const TGIS_LayerPixelStoreAbstract2*>(l)) return Made::Pixels;
  if (dynamic_cast<const TGIS_LayerWMS*>(l)) return Made::Wms;
  return Made::None;
}

}  // namespace

TEST(PathKinds, EveryFunctionAndTheFactoryTakeTheOneDecision) {
  GisRegisterLayerFormats();
  const fs::path dir = test_support::TestTempRoot() / ("cc-path-kinds-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "maps");
  const std::string d = fs::canonical(dir).string();
  std::ofstream(dir / "roads.shp") << "not yet a shapefile";
  std::ofstream(dir / "conn.kvzls") << "[RodadUVO Layer]\nStorage=Native\nLayer=roads\nDialect=SQLITE\nADO=x\n";
  std::ofstream(dir / "Storage=T.kvzls") << "[RodadUVO Layer]\nStorage=Native\nLayer=t\nDialect=SQLITE\nADO=x\n";
  const test_support::InFolder here(d);

  struct Case {
    const char* text;
    PathKind kind;
    std::string absolute;  // GetPathAbsolute's answer
    Made made;             // what the factory makes of it
  } cases[] = {
      {"roads.shp", PathKind::File, d + "/roads.shp", Made::Shp},
      {"/no/such/folder/roads.shp", PathKind::File, "/no/such/folder/roads.shp", Made::Shp},
      {"~/roads.shp", PathKind::File, d + "/~/roads.shp", Made::Shp},
      {"maps/../roads.shp", PathKind::File, d + "/roads.shp", Made::Shp},
      {"cover.e00?pal", PathKind::File, d + "/cover.e00?pal", Made::E00},
      {"conn.kvzls", PathKind::File, d + "/conn.kvzls", Made::Sql},
      {"Storage=Native\\nLayer=roads\\nDialect=SQLITE\\nADO=x", PathKind::Parameters,
       "Storage=Native\\nLayer=roads\\nDialect=SQLITE\\nADO=x", Made::Sql},
      {"[RodadUVO Layer]\r\nStorage=Native\r\nLayer=roads\r\nDialect=SQLITE\r\nADO=x", PathKind::Parameters,
       "[RodadUVO Layer]\r\nStorage=Native\r\nLayer=roads\r\nDialect=SQLITE\r\nADO=x", Made::Sql},
      {"Storage=PixelStore2\\nLayer=img\\nDialect=SQLITE\\nADO=x", PathKind::Parameters,
       "Storage=PixelStore2\\nLayer=img\\nDialect=SQLITE\\nADO=x", Made::Pixels},
      // A carriage return without a storage: no file, no layer.
      {"roads\r.shp", PathKind::Parameters, "roads\r.shp", Made::None},
      {"http://maps.example/wms?LAYERS=a&FORMAT=png", PathKind::Address,
       "http://maps.example/wms?LAYERS=a&FORMAT=png", Made::Wms},
      {"HTTP://maps.example/wms?SERVICE=WMS", PathKind::Address, "HTTP://maps.example/wms?SERVICE=WMS", Made::Wms},
      // The map service layer speaks plain HTTP only.
      {"https://maps.example/wms", PathKind::Address, "https://maps.example/wms", Made::None},
      // Names that read as an address or as parameters but are files.
      {"maps/http://host/x.shp", PathKind::File, d + "/maps/http:/host/x.shp", Made::Shp},
      {"Storage=T.kvzls", PathKind::File, d + "/Storage=T.kvzls", Made::Sql},
      {"a\\\\nStorage=x.shp", PathKind::File, d + "/a/nStorage=x.shp", Made::Shp},
      {" Storage=x.shp", PathKind::File, d + "/ Storage=x.shp", Made::Shp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const PathName name(c.text);
    ASSERT_EQ(name.Kind(), c.kind);
    const bool file = c.kind == PathKind::File;
    EXPECT_EQ(IsEmbeddedSQLPath(c.text), name.IsEmbeddedSql());
    EXPECT_EQ(IsServerPath(c.text), !file);
    EXPECT_EQ(GisIsServerPath(c.text), c.kind == PathKind::Address);
    EXPECT_EQ(GetPathAbsolute("", c.text), c.absolute);
    if (!file) {
      // Passed through by every path routine, whatever the base.
      EXPECT_EQ(GetPathAbsolute(d + "/maps", c.text), c.text);
      EXPECT_EQ(GetPathRelative(d, c.text), c.text);
      EXPECT_EQ(GetFileDir(c.text), "");
    }

    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("x", c.text);
    EXPECT_EQ(madeOf(l.get()), c.made);
    if (!l) continue;
    // A file's layer has its absolute path without the options; any other
    // text stays the layer's Path as given.
    EXPECT_EQ(l->Path, file ? name.File() : std::string(c.text));
    if (file) {
      EXPECT_EQ(l->Path.front(), '/');
    }
  }
  fs::remove_all(dir);
}
