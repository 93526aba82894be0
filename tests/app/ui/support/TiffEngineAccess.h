// What the TIFF page tests read and set inside the map viewer, in a file of
// its own: the engine's declarations do not mix with the window layer's.
#pragma once

#include <QImage>

#include <array>
#include <string>
#include <vector>

class TGIS_ViewerWnd;

namespace tiff_test {

void RegisterLayerFormats();
// The viewer's drawing area, which receives the mouse.
QWidget* Viewport(TGIS_ViewerWnd* wnd);
// The altitude-zone lines and shading switch of the first layer.
std::vector<std::string> Zones(TGIS_ViewerWnd* wnd);
bool Shadow(TGIS_ViewerWnd* wnd);
// Sets the first layer's smallest and largest value.
void SetValueRange(TGIS_ViewerWnd* wnd, float lo, float hi);
float MaxValue(TGIS_ViewerWnd* wnd);
// Names v as the first layer's no-data value through the pixel layer's
// parameters and its own value, as a file that declares it would.
void SetNoData(TGIS_ViewerWnd* wnd, float v);
int GridWidth(TGIS_ViewerWnd* wnd);
// XMin, YMin, XMax, YMax.
std::array<double, 4> LayerExtent(TGIS_ViewerWnd* wnd);
std::array<double, 4> VisibleExtent(TGIS_ViewerWnd* wnd);
// The view drawn into a w x h picture.
QImage View(TGIS_ViewerWnd* wnd, int w, int h);

}  // namespace tiff_test
