#include "app/ui/Unit4TiffView.h"

#include <QFrame>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/raster/GisLayerPixel.h"
#include "engine/raster/GisLayerTIFF.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/window/GisViewerWnd.h"

namespace {

// The engine's message for a TIFF form it does not read starts so.
constexpr std::string_view kUnsupportedTiff = "0997 ";

// The engine's error, as the page reports it: a TIFF form the engine does
// not read becomes TTiffUnsupported with the reason the engine gives.
[[noreturn]] void Rethrow(const EGIS_Exception& e) {
  const std::string& m = e.Message();
  if (m.compare(0, kUnsupportedTiff.size(), kUnsupportedTiff) != 0) throw e;
  // The reason follows the catalogue's text after ": ".
  const size_t colon = m.find(": ");
  throw TTiffUnsupported(m, colon == std::string::npos ? std::string() : m.substr(colon + 2));
}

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
  swapped_ = false;
  std::unique_ptr<TGIS_LayerAbstract> layer;
  try {
    layer = GisCreateLayer("Tif", path);
  } catch (const EGIS_Exception& e) {
    Rethrow(e);
  }
  if (!layer) return false;
  // The new layer is opened before the open one is let go: a file that
  // cannot be read leaves the view as it was.
  layer->Viewer = &v;
  try {
    layer->Open();
  } catch (const EGIS_Exception& e) {
    layer->Viewer = nullptr;
    Rethrow(e);
  } catch (...) {
    layer->Viewer = nullptr;
    throw;
  }
  v.Close();
  swapped_ = true;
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
  const float noData = l->NoDataValue;
  auto* tiff = dynamic_cast<TGIS_LayerTIFF*>(l);
  if (!tiff || !tiff->IsGridTIFF || (float(lowest) != noData && float(highest) != noData))
    return true;
  // The range was taken with the void marker among the values (the no-data
  // value became known later): the grid is read again without it.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  double lo = nan, hi = nan;
  std::vector<float> row(size_t(std::max(tiff->PageWidth, 0)));
  for (int32_t r = 0; r < tiff->PageHeight && !row.empty(); ++r) {
    const int32_t n = tiff->getNativeLine(row, r, 0, int32_t(row.size()));
    for (int32_t i = 0; i < n; ++i) {
      const float v = row[size_t(i)];
      if (v == noData || !std::isfinite(v)) continue;
      if (!(v >= lo)) lo = v;
      if (!(v <= hi)) hi = v;
    }
  }
  lowest = lo;
  highest = hi;
  return true;
}

bool TTiffView::IsFloatGrid(int index) const {
  auto* tiff = dynamic_cast<TGIS_LayerTIFF*>(PixelLayer(wnd_, index));
  return tiff && tiff->IsGridTIFF && tiff->SampleFormat == 3;
}

bool TTiffView::Shadow(int index) const {
  TGIS_LayerPixel* l = PixelLayer(wnd_, index);
  return l && l->getPixelParams()->getPixel()->getGridShadow();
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
