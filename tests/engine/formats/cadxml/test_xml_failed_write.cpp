// A GPX or KML write that fails inside the document (the source breaks
// while it is walked) raises and leaves the old file as it was, with no
// temporary file beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A source whose walk breaks after its first shape.
class BreakingSource : public TGIS_LayerVector {
public:
  int steps = 0;
  void MoveNext() override {
    if (++steps == 2) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, "source", 0);
    TGIS_LayerVector::MoveNext();
  }
};

void fill(TGIS_LayerVector& l) {
  l.AddField("name", gisFieldTypeString, 10, 0);
  for (int32_t i = 0; i < 3; ++i) {
    TGIS_Shape* s = l.CreateShape(i == 1 ? gisShapeTypeArc : gisShapeTypePoint);
    s->AddPart();
    s->AddPoint(TGIS_Point{double(i), double(i)});
    if (i == 1) s->AddPoint(TGIS_Point{5, 5});
    l.SetField(s, "name", TGIS_Variant("s" + std::to_string(i)));
  }
}

}  // namespace

TEST(XmlLayersFailedWrite, ABrokenWriteKeepsTheOldFile) {
  const std::string dir = exchange_test::TempDir() + "/xml_failed_write";
  fs::create_directories(dir);
  struct Case {
    const char* file;
    std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  };
  const Case cases[] = {
      {"old.gpx", [] { return std::make_unique<TGIS_LayerGPX>(); }},
      {"old.kml", [] { return std::make_unique<TGIS_LayerKML>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    fs::remove(path);
    TGIS_LayerVector good;
    fill(good);
    {
      std::unique_ptr<TGIS_LayerVector> out = c.make();
      out->Path = path;
      out->UseConfig = false;
      out->ImportLayer(&good, GisWholeWorld(), gisShapeTypeUnknown, "", false);
    }
    const std::string old = exchange_test::ReadText(path);
    ASSERT_NE(old.find("s2"), std::string::npos);

    BreakingSource broken;
    fill(broken);
    std::unique_ptr<TGIS_LayerVector> out = c.make();
    out->Path = path;
    out->UseConfig = false;
    EXPECT_NE(exchange_test::ErrorOf(
                  [&] { out->ImportLayer(&broken, GisWholeWorld(), gisShapeTypeUnknown, "", false); }),
              "");
    EXPECT_EQ(exchange_test::ReadText(path), old);
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find("~tmp"), std::string::npos) << e.path();
  }
}
