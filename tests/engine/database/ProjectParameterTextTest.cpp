// A project may name a SQL layer by a connection's parameter text (NAME=VALUE
// lines naming a Storage, "\n" between them) in place of a path: the
// project opens it as the layer factory does, strict or not, and a missing
// file beside it is still passed over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/core/GisDefs.h"
#include "engine/database/GisLayerSql.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "support/SqlLayerFixture.h"

namespace fs = std::filesystem;

TEST(ProjectParameterText, ALayerNamedByItsParameterTextOpens) {
  const fs::path dir = test_support::TestTempRoot() / ("cc-project-params-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  GisRegisterLayerFormats();
  const std::string db = (dir / "layers.sqlite").string();
  const std::string lines = "Storage=Native\nLayer=PARCELS\nDialect=SQLITE\nDriverName=Sqlite\nDatabase=" + db + "\n";
  const std::string connection = (dir / "parcels.kvzls").string();
  std::ofstream(connection) << "[RodadUVO Layer]\n" << lines;
  test_support::ImportShapefile<TGIS_LayerSqlAbstract>(connection, "polygons");

  // The lines as one project value: "\n" for each line break.
  std::string inline_;
  for (char c : lines) inline_ += c == '\n' ? std::string("\\n") : std::string(1, c);
  const std::string project = (dir / "map.kvzgp").string();
  std::ofstream(project) << "[RodadUVO]\r\n[RodadUVO Layer1]\r\nName=parcels\r\nPath=" << inline_
                         << "\r\n[RodadUVO Layer2]\r\nPath=gone.shp\r\n";

  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    TGIS_Bitmap bmp;
    bmp.setImage(gdi::Image(50, 50));
    TGIS_Viewer v(bmp);
    TGIS_ViewerHostNull host;
    v.setHost(&host);
    if (strict) {
      // The missing file reports; the database layer is there all the same.
      EXPECT_THROW(v.Open(project, true), EGIS_Exception);
    } else {
      EXPECT_NO_THROW(v.Open(project, false));
    }
    ASSERT_EQ(v.Layers.size(), 1u);
    auto* l = dynamic_cast<TGIS_LayerSqlAbstract*>(v.Layers[0]);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Name, "parcels");
    int32_t shapes = 0;
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) ++shapes;
    EXPECT_GT(shapes, 0);
    v.Close();
  }
  fs::remove_all(dir);
}
