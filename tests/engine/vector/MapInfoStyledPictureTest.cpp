// A MapInfo table whose objects carry their own pens, brushes, symbols and
// texts (made by ogr2ogr from OGR style strings, tests/data/exchange/
// mapinfo/tab_styled) drawn with the shapes' own parameters, against a
// picture of our own kept under tests/data/vectordraw.
#include <gtest/gtest.h>

#include "GoldenPicture.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"

TEST(MapInfoStyledPicture, StyledTableWithTextsGoldenPicture) {
  GisRegisterLayerFormats();
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(360, 400));
  TGIS_Viewer v(bmp);
  v.BigExtentMargin = 0;
  std::unique_ptr<TGIS_LayerAbstract> l =
      GisCreateLayer("styled", std::string(CC_TEST_DATA) + "/exchange/mapinfo/tab_styled.tab");
  ASSERT_NE(dynamic_cast<TGIS_LayerVector*>(l.get()), nullptr);
  auto* layer = static_cast<TGIS_LayerVector*>(l.get());
  layer->Open();
  // Markers big enough to see; the symbols' colours are their own.
  layer->getParamsVector()->getMarker()->setSize(-10);
  v.Add(std::move(l));
  v.setVisibleExtent(GisExtent(-5, -5, 85, 95));
  v.LabelsArea->Reset();
  v.PaintFull();
  // The green solid square, the red-outlined diagonal-cross one and the
  // empty one with its brown outline: colours of the shapes, not the layer.
  const gdi::Image& img = bmp.getImage();
  auto rgb = [&](double x, double y) {
    const TPoint p = v.MapToScreen(TGIS_Point{x, y});
    return img.Pixels[size_t(p.Y * img.Width + p.X)] & 0xFFFFFF;
  };
  EXPECT_EQ(rgb(10, 30), 0x00FF00u);
  EXPECT_EQ(rgb(50, 20.2), 0xFF0000u);
  // Text rasterising may move a few edge pixels between font builds.
  golden_test::expectLikeGolden(img, "mapinfo_styled", 60);
}
