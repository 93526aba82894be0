#include "app/ui/Unit4TiffView.h"

#include <QFrame>

#include "engine/raster/GisLayerPixel.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/window/GisViewerWnd.h"

namespace {

TGIS_LayerPixel* PixelLayer(TGIS_ViewerWnd* wnd, int index) {
  if (index < 0) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  auto& layers = wnd->Viewer().Layers;
  if (size_t(index) >= layers.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return dynamic_cast<TGIS_LayerPixel*>(layers[size_t(index)]);
}

}  // namespace

TTiffView::TTiffView(QWidget* parent) : wnd_(new TGIS_ViewerWnd(parent)) {
  wnd_->setObjectName("GIS");
  wnd_->setFrameShape(QFrame::NoFrame);
  wnd_->setMode(gisZoom);
  wnd_->OnMouseWheelUp = [this](TObject*) {
    if (OnWheelUp) OnWheelUp();
  };
  wnd_->OnMouseWheelDown = [this](TObject*) {
    if (OnWheelDown) OnWheelDown();
  };
  wnd_->OnError = [this](TObject*, const std::string& message) {
    if (OnError) OnError(message);
  };
}

// The control is a child of its parent, which deletes it.
TTiffView::~TTiffView() = default;

QWidget* TTiffView::Widget() const { return wnd_; }
bool TTiffView::IsEmpty() const { return wnd_->Viewer().getIsEmpty(); }
double TTiffView::Zoom() const { return wnd_->Viewer().Zoom; }
void TTiffView::SetZoom(double zoom) { wnd_->Viewer().setZoom(zoom); }
void TTiffView::Close() { wnd_->Viewer().Close(); }

bool TTiffView::Open(const std::string& path) {
  TGIS_Viewer& v = wnd_->Viewer();
  std::unique_ptr<TGIS_LayerAbstract> layer = GisCreateLayer("Tif", path);
  if (!layer) return false;
  TGIS_LayerAbstract* added = layer.get();
  v.Add(added);
  layer.release();  // the viewer owns it now
  v.setVisibleExtent(added->ProjectedExtent);
  return true;
}

int TTiffView::LayerCount() const { return int(wnd_->Viewer().Layers.size()); }
bool TTiffView::IsPixel(int index) const { return PixelLayer(wnd_, index) != nullptr; }

void TTiffView::SetShadow(int index, bool on) {
  if (TGIS_LayerPixel* l = PixelLayer(wnd_, index))
    l->getPixelParams()->getPixel()->setGridShadow(on);
}

bool TTiffView::ValueRange(int index, double& lowest, double& highest) const {
  TGIS_LayerPixel* l = PixelLayer(wnd_, index);
  if (!l) return false;
  lowest = l->MinZ;
  highest = l->MaxZ;
  return true;
}

void TTiffView::SetZones(int index, const std::vector<std::string>& lines) {
  if (TGIS_LayerPixel* l = PixelLayer(wnd_, index)) {
    TGIS_ParamsZoneList& zones = l->getPixelParams()->getPixel()->getAltitudeMapZones();
    zones.Clear();
    zones.Assign(lines);
  }
}

void TTiffView::Update() { wnd_->Viewer().Update(); }

void TTiffView::ExportBitmap(const std::string& file, int w, int h) {
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(w, h, 0xFFFFFFFFu));
  wnd_->Viewer().PrintBmp(&bmp);
  bmp.SaveToFile(file);
}
