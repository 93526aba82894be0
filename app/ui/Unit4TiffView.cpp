#include "app/ui/Unit4TiffView.h"

#include <QEvent>
#include <QFrame>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/raster/GisLayerPixel.h"
#include "engine/raster/GisLayerTIFF.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/window/GisViewerWnd.h"

namespace {

// Values read at most to tell a grid of whole numbers from one of values
// between them.
constexpr int64_t kFloatScanValues = int64_t(1) << 22;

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

// Tells the view when its control is shown.
class T_ShowWatch : public QObject {
public:
  T_ShowWatch(QObject* parent, std::function<void()> shown)
      : QObject(parent), shown_(std::move(shown)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) shown_();
    return false;
  }

private:
  std::function<void()> shown_;
};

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
  wnd_->installEventFilter(new T_ShowWatch(wnd_, [this] {
    if (OnShown) OnShown();
  }));
}

// The control is a child of its parent, which deletes it.
TTiffView::~TTiffView() = default;

QWidget* TTiffView::Widget() const { return wnd_; }
bool TTiffView::IsEmpty() const { return wnd_->Viewer().getIsEmpty(); }
double TTiffView::Zoom() const { return wnd_->Viewer().Zoom; }
void TTiffView::SetZoom(double zoom) { wnd_->Viewer().setZoom(zoom); }
void TTiffView::Close() { wnd_->Viewer().Close(); }

void TTiffView::FitToLayer() {
  TGIS_Viewer& v = wnd_->Viewer();
  if (!v.Layers.empty()) v.setVisibleExtent(v.Layers.front()->ProjectedExtent);
}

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

bool TTiffView::IsGrid(int index) const {
  const TGIS_LayerPixel* l = PixelLayer(wnd_, index);
  return l && l->IsGridImage;
}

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
  // Decided by the values, whatever the format: a grid holding a value
  // between whole numbers (among the rows read, see kFloatScanValues) is
  // coloured by zones of equal width, one of whole numbers a zone a value.
  TGIS_LayerPixel* l = PixelLayer(wnd_, index);
  if (!l || !l->IsGridImage) return false;
  auto fraction = [](double v) { return std::isfinite(v) && v != std::trunc(v); };
  if (fraction(l->MinZ) || fraction(l->MaxZ)) return true;
  auto* tiff = dynamic_cast<TGIS_LayerTIFF*>(l);
  // Integer samples hold whole numbers only: nothing to read.
  if (tiff && tiff->SampleFormat != 3) return false;
  const int32_t w = tiff ? tiff->PageWidth : l->BitWidth;
  const int32_t h = tiff ? tiff->PageHeight : l->BitHeight;
  if (w <= 0 || h <= 0) return false;
  // Every row of a grid up to kFloatScanValues cells, else rows spread
  // evenly over it.
  const int64_t rows = std::clamp<int64_t>(kFloatScanValues / w, 1, h);
  const float noData = l->NoDataValue;
  std::vector<float> row(static_cast<size_t>(w));
  for (int64_t i = 0; i < rows; ++i) {
    const int32_t r = int32_t(rows == h ? i : i * (h - 1) / std::max<int64_t>(rows - 1, 1));
    const int32_t n = l->getNativeLine(row, r, 0, w);
    for (int32_t k = 0; k < n; ++k) {
      const float v = row[size_t(k)];
      if (v != noData && fraction(v)) return true;
    }
  }
  return false;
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
