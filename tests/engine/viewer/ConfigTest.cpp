// Layer configuration files: options and projection read on open, the
// layer's own file written only when it is not kept in a project, and the
// projection loaded from a file owned by the layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ViewerSupport.h"

using namespace viewer_test;
namespace fs = std::filesystem;

namespace {

fs::path freshDir(const std::string& name) {
  fs::path p = fs::path(CC_BINARY_DIR) / "test-tmp" / "viewer" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FileLayer : public PatternLayer {
public:
  explicit FileLayer(const std::string& path) : PatternLayer("", GisExtent(0, 0, 10, 10)) {
    Path = path;
    UseConfig = true;
  }
};

}  // namespace

TEST(ViewerConfig, OpenReadsTheLayerFileAndWritesItBack) {
  GisProjectionsInit();
  const fs::path dir = freshDir("layer-ini");
  const std::string data = (dir / "roads.shp").string();
  {
    // Written by one layer...
    FileLayer a(data);
    a.ConfigInProject = false;
    a.Open();
    a.Caption = "Main roads";
    a.setTransparency(40);
    a.DormantMode = gisLayerDormantOff;
    TGIS_ProjectionPtr p = ProjectionList->FindEx("UTM")->CreateCopy();
    TGIS_ProjectionParams params;
    params.Zone = 33;
    p->SetUp(params);
    a.setProjection(std::move(p));
    a.WriteConfig();
    EXPECT_TRUE(a.MustSave());
    a.SaveAll();
    EXPECT_FALSE(a.MustSave());
  }
  const std::string text = readFile(dir / "roads.shp.ini");
  EXPECT_NE(text.find("Main roads"), std::string::npos) << text;
  // ...read by the next one when the viewer opens it.
  TGIS_Viewer v;
  auto* b = new FileLayer(data);
  v.Add(b);
  EXPECT_EQ(b->Name, "roads");
  EXPECT_EQ(b->Caption, "Main roads");
  EXPECT_EQ(b->Transparency, 40);
  EXPECT_EQ(b->DormantMode, gisLayerDormantOff);
  ASSERT_NE(b->Projection, nullptr);
  EXPECT_EQ(b->Projection->getCode(), "UTM");
  EXPECT_EQ(b->Projection->Zone, 33);
  // The layer owns its copy: the list's prototype is untouched.
  EXPECT_NE(b->Projection.get(), ProjectionList->FindEx("UTM"));
  EXPECT_EQ(ProjectionList->FindEx("UTM")->Zone, 0);
}

TEST(ViewerConfig, KeptInAProjectTheLayerFileIsNotWritten) {
  const fs::path dir = freshDir("in-project");
  const std::string data = (dir / "rivers.shp").string();
  FileLayer a(data);
  a.Open();
  ASSERT_NE(a.ConfigFile, nullptr);
  a.Caption = "Rivers";
  a.WriteConfig();  // no viewer, no project: nothing
  EXPECT_FALSE(a.MustSave());
  a.SaveAll();
  EXPECT_FALSE(fs::exists(dir / "rivers.shp.ini"));
  // Without a configuration at all nothing is read either.
  FileLayer b(data);
  b.UseConfig = false;
  b.Open();
  EXPECT_EQ(b.ConfigFile, nullptr);
}
