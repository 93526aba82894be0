/*
 * Reads and sets state inside a map viewer for the TIFF tests, always through the viewer's first
 * layer taken as a pixel layer. Most calls reach the altitude zones, shading, no-data value and
 * grid through that layer's pixel parameters, and read extents as four corner numbers.
 */
#include "app/ui/support/TiffEngineAccess.h"

#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/viewer/window/GisViewerWnd.h"

namespace tiff_test {
namespace {

TGIS_LayerPixel* First(TGIS_ViewerWnd* wnd) {
  return dynamic_cast<TGIS_LayerPixel*>(wnd->Viewer().Layers.at(0));
}

std::array<double, 4> Corners(const TGIS_Extent& e) { return {e.XMin, e.YMin, e.XMax, e.YMax}; }

}  // namespace

void RegisterLayerFormats() { GisRegisterLayerFormats(); }
QWidget* Viewport(TGIS_ViewerWnd* wnd) { return wnd->viewport(); }

std::vector<std::string> Zones(TGIS_ViewerWnd* wnd) {
  return First(wnd)->getPixelParams()->getPixel()->getAltitudeMapZones().getLines();
}

bool Shadow(TGIS_ViewerWnd* wnd) {
  return First(wnd)->getPixelParams()->getPixel()->getGridShadow();
}

void SetValueRange(TGIS_ViewerWnd* wnd, float lo, float hi) {
  First(wnd)->MinZ = lo;
  First(wnd)->MaxZ = hi;
}

float MaxValue(TGIS_ViewerWnd* wnd) { return First(wnd)->MaxZ; }

// The value is written both to the pixel parameters' grid and to the layer itself, so either place
// reports it.
void SetNoData(TGIS_ViewerWnd* wnd, float v) {
  First(wnd)->getPixelParams()->getPixel()->setGridNoValue(v);
  First(wnd)->NoDataValue = v;
}
int GridWidth(TGIS_ViewerWnd* wnd) { return First(wnd)->BitWidth; }

std::array<double, 4> LayerExtent(TGIS_ViewerWnd* wnd) {
  return Corners(First(wnd)->ProjectedExtent);
}

std::array<double, 4> VisibleExtent(TGIS_ViewerWnd* wnd) {
  return Corners(wnd->Viewer().getVisibleExtent());
}

// The picture starts all white, so anything the viewer leaves undrawn stays white. Each copied
// pixel has its top byte forced to 0xFF so the RGB32 image is opaque.
QImage View(TGIS_ViewerWnd* wnd, int w, int h) {
  TGIS_Bitmap b;
  b.setImage(gdi::Image(w, h, 0xFFFFFFFFu));
  wnd->Viewer().PrintBmp(&b);
  const gdi::Image& img = b.getImage();
  QImage out(img.Width, img.Height, QImage::Format_RGB32);
  for (int y = 0; y < img.Height; ++y)
    for (int x = 0; x < img.Width; ++x) out.setPixel(x, y, img.Row(y)[x] | 0xFF000000u);
  return out;
}

}  // namespace tiff_test
