// The database layers of other schemas (the OpenGIS layer, the warehouse
// layer, the tile store) opened from a parameter text in place of a path:
// the text names no file, and may hold a password, so writing, saving and
// closing the layer writes no configuration named after it, in the current
// folder or anywhere. SQLite, both back-ends; a relative database name, so
// that the current folder is where such a file would go.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/database/GisLayerSql.h"
#include "engine/database/GisLayerSqlGm.h"
#include "engine/database/GisLayerSqlOgis.h"
#include "engine/database/pixelstore/GisLayerPixelStore2.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;

struct Kind {
  const char* name;
  // The layer's lines up to its connection (which the test adds).
  const char* head;
  // Fills the database the lines name; the lines are written to a file
  // first, in the current folder.
  std::function<void(const std::string& file)> fill;
};

std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().lexically_relative(dir).string());
  return out;
}

struct InFolder {
  fs::path before = fs::current_path();
  explicit InFolder(const fs::path& p) { fs::current_path(p); }
  ~InFolder() { fs::current_path(before); }
};

void FillTiles(const std::string& file, bool dbx) {
  std::unique_ptr<TGIS_FilePixelStoreAbstract2> w;
  const TGIS_Extent e = GisExtent(1000, 4000, 2024, 5000);
  if (dbx) w = std::make_unique<TGIS_FilePixelStoreDbx2>(file, e, 512, 512, 100, 100, 96);
  else w = std::make_unique<TGIS_FilePixelStoreAdo2>(file, e, 512, 512, 100, 100, 96);
  Bitmap24 b(512, 512);
  b.Fill(Bitmap24::RGB(40, 100, 200));
  w->Write(0, 0, b);
  w->FinalizeWrite();
}

}  // namespace

TEST(DatabaseParameterTextConfig, NoConfigurationIsWrittenForAParameterText) {
  GisRegisterLayerFormats();
  if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  GisRegisterLayerSqlOgis();
  GisRegisterLayerSqlGm();
  const Kind kinds[] = {
      {"opengis", "Storage=OpenGisBlob\nLayer=ROADS\nDialect=SQLITE\n",
       [](const std::string& f) { test_support::ImportShapefile<TGIS_LayerSqlOgisAbstract>(f, "points"); }},
      {"warehouse", "Storage=Geomedia\nLayer=ROADS\nDialect=MSJET\n",
       [](const std::string& f) { test_support::ImportShapefile<TGIS_LayerSqlGmAbstract>(f, "points"); }},
      {"tiles", "Storage=PixelStore2\nLayer=TILES\nDialect=SQLITE\n", nullptr},
  };
  for (const Kind& k : kinds) {
    for (const bool dbx : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (dbx ? " dbx" : " ado"));
      const fs::path dir = fs::temp_directory_path() / ("cc-paramconfig-" + std::to_string(::getpid()) + "-" +
                                                        k.name + (dbx ? "-dbx" : "-ado"));
      fs::remove_all(dir);
      fs::create_directories(dir);
      {
        const InFolder here(dir);
        const std::string connection =
            dbx ? "DriverName=Sqlite\nDatabase=store.sqlite\n" : "ADO=Provider=SQLite;Data Source=store.sqlite\n";
        const std::string lines = std::string(k.head) + "Password=secret\n" + connection;
        {
          const std::string file = (dir / "fill.kvzls").string();
          std::ofstream(file) << "[RodadUVO Layer]\n" << lines;
          if (k.fill) k.fill(file);
          else FillTiles(file, dbx);
          fs::remove(file);
        }
        const std::set<std::string> before = Entries(dir);
        ASSERT_TRUE(before.count("store.sqlite"));
        {
          std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", lines);
          ASSERT_TRUE(l);
          EXPECT_EQ(lines, l->Path);
          l->ConfigInProject = false;  // the layer's own configuration
          ASSERT_NO_THROW(l->Open());
          l->Caption = "Roads";
          l->WriteConfig();
          EXPECT_NO_THROW(l->SaveAll());
          EXPECT_EQ("Roads", l->Caption);
        }
        // The database may keep a journal beside it for a moment: only the
        // names that came in and are not the database's own count.
        std::set<std::string> after = Entries(dir);
        for (auto it = after.begin(); it != after.end();)
          it = it->rfind("store.sqlite", 0) == 0 ? after.erase(it) : std::next(it);
        std::set<std::string> was = before;
        was.erase("store.sqlite");
        EXPECT_EQ(was, after);
        // A configuration named on purpose is kept and written.
        {
          std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", lines);
          l->ConfigName = (dir / "named").string();
          l->ConfigInProject = false;
          l->Open();
          l->Caption = "Named";
          l->WriteConfig();
          l->SaveAll();
        }
        EXPECT_TRUE(fs::exists(dir / "named.ini"));
        // Nothing named after the text went to the temporary folder either.
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
          EXPECT_EQ(e.path().filename().string().find("Password=secret"), std::string::npos) << e.path();
        // A layer of a real connection file keeps its configuration beside
        // that file, and reads it at the next open.
        const std::string file = (dir / "roads.kvzls").string();
        std::ofstream(file) << "[RodadUVO Layer]\n" << lines;
        {
          std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", file);
          ASSERT_TRUE(l);
          l->ConfigInProject = false;
          l->Open();
          l->Caption = "From the file";
          l->WriteConfig();
          l->SaveAll();
        }
        EXPECT_TRUE(fs::exists(file + ".ini"));
        {
          std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", file);
          l->ConfigInProject = false;
          l->Open();
          EXPECT_EQ("From the file", l->Caption);
        }
      }
      fs::remove_all(dir);
    }
  }
}
