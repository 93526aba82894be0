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

// A layer whose configuration file holds none of its keys (most layers
// have no file at all) keeps its parameters without reading them key by
// key: what it ends with equals what loading them from that file gives,
// whatever the parameters held before (changed values, a second section,
// limits given the wrong way round, which the load swaps), for vector and
// pixel sections, with no file, a file of other sections, and a file with
// the layer's own keys.
TEST(ViewerConfig, ParamsOfAFileWithoutTheirKeysEqualTheirLoading) {
  const fs::path dir = freshDir("params-unread");
  const struct {
    const char* name;
    bool vector;
    std::function<void(TGIS_LayerAbstract&)> change;
  } states[] = {
      {"vector defaults", true, [](TGIS_LayerAbstract&) {}},
      {"pixel defaults", false, [](TGIS_LayerAbstract&) {}},
      {"vector values", true,
       [](TGIS_LayerAbstract& l) {
         auto* v = dynamic_cast<TGIS_ParamsSectionVector*>(l.Params);
         v->getArea()->setColor(TColor(0x123456));
         v->getLine()->setWidth(7);
         v->getLabels()->setField("NAME");
         v->getMarker()->setSize(-12);
         v->setVisible(false);
       }},
      {"pixel values", false,
       [](TGIS_LayerAbstract& l) {
         auto* p = dynamic_cast<TGIS_ParamsSectionPixel*>(l.Params);
         p->getPixel()->setRedBand(3);
         p->getPixel()->setGridNoValue(-99);
       }},
      {"zoom the wrong way round", true,
       [](TGIS_LayerAbstract& l) {
         l.Params->setMinZoom(10);
         l.Params->setMaxZoom(2);
       }},
      {"scale the wrong way round", false,
       [](TGIS_LayerAbstract& l) {
         l.Params->setMinScale(-5);
         l.Params->setMaxScale(1);
       }},
      {"a second section", true,
       [](TGIS_LayerAbstract& l) {
         l.ParamsList->Add();
         l.Params->setMinZoom(1);
       }},
  };
  const struct {
    const char* name;
    const char* text;  // nullptr: no file
  } files[] = {
      {"no file", nullptr},
      {"other sections", "[Other]\nArea.Color=RED\n[RodadUVO Layer 1]\n"},
      {"the layer's keys", "[RodadUVO Layer]\nArea.Color=RGB(1:2:3)\nPixel.RedBand=2\nMinZoom=5\nMaxZoom=1\n"},
  };
  int n = 0;
  for (const auto& f : files)
    for (const auto& s : states) {
      SCOPED_TRACE(std::string(f.name) + ", " + s.name);
      const fs::path data = dir / ("layer" + std::to_string(n++) + ".dat");
      if (f.text) std::ofstream(data.string() + ".ini", std::ios::binary) << f.text;
      auto make = [&]() {
        auto l = std::make_unique<FileLayer>(data.string());
        if (s.vector)
          l->ParamsList->SetUp(std::make_unique<TGIS_ParamsSectionVector>());
        else
          l->ParamsList->SetUp(std::make_unique<TGIS_ParamsSectionPixel>());
        l->Open();
        s.change(*l);
        return l;
      };
      auto read = make();
      read->ReadConfig();
      auto loaded = make();
      loaded->ParamsList->Clear();
      loaded->ConfigFile->SetLayer(loaded.get());
      loaded->ParamsList->LoadFromIni(*loaded->ConfigFile);
      TGIS_Strings a, b;
      read->ParamsList->SaveToStrings(a);
      loaded->ParamsList->SaveToStrings(b);
      EXPECT_EQ(a, b);
      EXPECT_EQ(read->ParamsList->getCount(), loaded->ParamsList->getCount());
    }
}
