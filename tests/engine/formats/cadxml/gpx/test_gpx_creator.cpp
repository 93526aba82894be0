// A save of a file read keeps the maker the file names (its root's
// "creator"); a file the layer writes anew names this program.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/formats/cadxml/gpx/GpxTestSupport.h"

TEST(GpxCreator, SaveKeepsTheCreatorOfTheFileRead) {
  const std::string dir = gpx_test::Folder("gpx_creator");
  const std::string path = dir + "/device.gpx";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gpx version=\"1.1\" creator=\"Device &amp; Co\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
         "  <wpt lat=\"1\" lon=\"2\"><name>a</name></wpt>\n"
         "</gpx>\n";
  {
    auto l = gpx_test::OpenGpx(path);
    l->SetField(l->GetShape(1), "name", TGIS_Variant(std::string("b")));
    l->SaveData();
  }
  const std::string text = exchange_test::ReadText(path);
  EXPECT_NE(text.find("creator=\"Device &amp; Co\""), std::string::npos) << text;
  EXPECT_EQ(text.find("RODADUVO"), std::string::npos) << text;
  // Saved once more, still the same maker.
  {
    auto l = gpx_test::OpenGpx(path);
    l->SetField(l->GetShape(1), "name", TGIS_Variant(std::string("c")));
    l->SaveData();
  }
  EXPECT_NE(exchange_test::ReadText(path).find("creator=\"Device &amp; Co\""), std::string::npos);

  // A new file, written from another layer, is ours.
  const std::string fresh = dir + "/fresh.gpx";
  std::filesystem::remove(fresh);
  auto source = gpx_test::OpenGpx(path);
  TGIS_LayerGPX out;
  out.Path = fresh;
  out.UseConfig = false;
  out.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_NE(exchange_test::ReadText(fresh).find("creator=\"RODADUVO\""), std::string::npos);
}
