// The layer factory over the layer format registry: content before
// extension, sub-layer suffixes, server addresses, and the dialog filters.
#include <gtest/gtest.h>

#include "LayerFileSupport.h"
#include "engine/core/GisPaths.h"

using namespace viewer_test;

namespace {

class LayerFactory : public TestFormats {};

enum class Kind { None, File, Other };

Kind kindOf(const TGIS_LayerAbstract* l) {
  if (!l) return Kind::None;
  if (dynamic_cast<const FileLayer*>(l)) return Kind::File;
  if (dynamic_cast<const OtherLayer*>(l)) return Kind::Other;
  return Kind::None;
}

}  // namespace

TEST_F(LayerFactory, ContentDecidesBeforeTheExtension) {
  const std::string good = "TESTLAYER 0 0 10 10 ff\n";
  write("a.tly", good);
  write("B.TLY", good);
  write("disguised.oth", good);
  write("junk.tly", "not a layer\n");
  write("plain.oth", "whatever\n");
  write("c.xyz", "whatever\n");
  struct Case {
    const char* path;
    Kind kind;
    const char* pathEnd;  // the layer's Path ends so
  } cases[] = {
      {"a.tly", Kind::File, "/a.tly"},
      {"B.TLY", Kind::File, "/B.TLY"},                // extensions ignore case
      {"disguised.oth", Kind::File, "/disguised.oth"},  // the content wins
      // No content check says yes: the format the extension names takes it,
      // so that its own open reports what is wrong with the file.
      {"junk.tly", Kind::File, "/junk.tly"},
      {"plain.oth", Kind::Other, "/plain.oth"},
      {"c.xyz", Kind::None, ""},
      {"missing.oth", Kind::Other, "/missing.oth"},  // no content to read: the extension
      {"a.tly?pal", Kind::File, "/a.tly"},           // the sub-layer is cut off the path
  };
  for (const Case& c : cases) {
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("roads", file(c.path));
    EXPECT_EQ(kindOf(l.get()), c.kind) << c.path;
    if (!l) continue;
    EXPECT_EQ(l->Name, "roads");
    EXPECT_EQ(l->Path.front(), '/') << "absolute";
    EXPECT_TRUE(l->Path.ends_with(c.pathEnd)) << l->Path;
    EXPECT_FALSE(l->IsOpened);
  }
  auto sub = GisCreateLayer("", file("a.tly?pal"));
  ASSERT_EQ(kindOf(sub.get()), Kind::File);
  EXPECT_EQ(static_cast<FileLayer*>(sub.get())->sub, "pal");
  EXPECT_EQ(sub->Name, "");  // the viewer's Add names it
}

TEST_F(LayerFactory, ServerAddressesAreNeverSplitOrRead) {
  auto l = GisCreateLayer("wms", "HTTP://maps.example/wms?LAYERS=a&FORMAT=png");
  ASSERT_EQ(kindOf(l.get()), Kind::Other);
  EXPECT_EQ(l->Path, "HTTP://maps.example/wms?LAYERS=a&FORMAT=png");
  EXPECT_EQ(GisCreateLayer("x", "").get(), nullptr);
  EXPECT_EQ(GisCreateLayer("x", "?pal").get(), nullptr);
}

TEST_F(LayerFactory, AnOpenedLayerComesFromTheFile) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  v.Add(GisCreateLayer("", layerFile("roads.tly", GisExtent(1, 2, 3, 4), 0x123456)));
  ASSERT_EQ(v.Layers.size(), 1u);
  EXPECT_EQ(v.Layers[0]->Name, "roads");
  EXPECT_TRUE(GisIsSameExtent(v.Extent, GisExtent(1, 2, 3, 4)));
}

TEST_F(LayerFactory, DialogFiltersComeFromTheRegistry) {
  // Open dialog: common files, all files, the wanted groups, then the
  // formats sorted by their text.
  EXPECT_EQ(GisSupportedFiles({gisFileTypeAll}, false, false),
            "Common files (*.tly)|*.TLY|"
            "All Files (*.*)|*.*|"
            "All Project Files||"
            "All Vector Files|*.TLY;*.TLZ|"
            "All Grid Files||"
            "All Pixel Files|*.OTH|"
            "Other Pixels (*.oth)|*.OTH|"
            "Test Layer (*.tly;*.tlz)|*.TLY;*.TLZ|");
  EXPECT_EQ(GisSupportedFiles({gisFileTypePixel}, false, false),
            "Common files ()||All Files (*.*)|*.*|All Pixel Files|*.OTH|"
            "Other Pixels (*.oth)|*.OTH|");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeAll}, true, false), "Test Layer (*.tly)|*.TLY|");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeGrid}, true, false), "");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeAll}, false, true),
            ".TLY=Test Layer|\r\n.TLZ=Test Layer|\r\n.OTH=Other Pixels|\r\n");
}
