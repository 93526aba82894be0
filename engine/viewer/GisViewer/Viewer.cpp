// Viewer state: creation and destruction, the layer list, extents, settings
// and Locate.
#include <atomic>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/viewer/GisViewer.h"
#include "platform/dataaccess/DbSession.h"

namespace {

// The hatch tiled over selected shapes: a diagonal line every fourth pixel
// on a transparent ground.
gdi::Image selectedFill() {
  // The 8×8 tile starts fully transparent, and HasAlpha makes that alpha count. Row 0 marks x=0
  // and x=4, row 1 marks x=3 and x=7, and so on, so each row shifts the mark one pixel left.
  // Because 8 is a multiple of 4, the lines join across tile edges.
  gdi::Image img(8, 8, 0x00000000u);
  img.HasAlpha = true;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      if ((x + y) % 4 == 0) img.Row(y)[x] = 0xFF808080u;
  return img;
}

// The value of "Layer" in connection text written inline (key=value lines).
std::string inlineLayerParam(const std::string& text) {
  // Text with no line break is read as a plain path, not as parameters, and yields an empty name;
  // so even the single line "Layer=Roads" gives nothing.
  if (text.find('\r') == std::string::npos && text.find('\n') == std::string::npos) return {};
  size_t pos = 0;
  // The test uses <= so that a last line with no break after it is still read. A "\r\n" pair
  // leaves an empty line between its two characters; that line has no '=' and is passed over. For
  // "Path=a.shp\nLayer = Roads " the second line matches and gives "Roads", trimmed on both sides.
  // The first matching key wins.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string::npos && GisSameText(GisTrimBlanks(line.substr(0, eq)), "Layer"))
      return GisTrimBlanks(line.substr(eq + 1));
    pos = end + 1;
  }
  return {};
}


}  // namespace

// Each constructor runs doCreate before setting Device. The bitmap and metafile forms keep a raw
// pointer to the caller's object and build a TGIS_GDI over it; the viewer does not own that
// object.
TGIS_Viewer::TGIS_Viewer() {
  doCreate();
  Device = gisDeviceWindow;
}

TGIS_Viewer::TGIS_Viewer(TGIS_Bitmap& bitmap) {
  doCreate();
  Device = gisDeviceBitmap;
  DeviceBitmap = &bitmap;
  BitmapGdi = std::make_unique<TGIS_GDI>(bitmap);
}

TGIS_Viewer::TGIS_Viewer(TGIS_Metafile& metafile) {
  doCreate();
  Device = gisDeviceMetafile;
  Metafile = &metafile;
  MetafileGdi = std::make_unique<TGIS_GDI>(metafile);
}

// StopToken goes first. HourglassCount > 0 means the viewer dies inside a busy period, so the
// thread's stop test saved when that period began is put back. doDestroy is skipped when it has
// already run (Destroying is set).
TGIS_Viewer::~TGIS_Viewer() {
  // Gone while busy: its stop test must not outlive it.
  StopToken.reset();
  if (HourglassCount > 0) cc::db::SetThreadStopTest(std::move(SavedStopTest));
  if (!Destroying) doDestroy();
}

namespace {
// The factory is process-wide and atomic, so setting it and creating viewers on different threads
// do not race. It reaches only viewers created after it is set.
std::atomic<TGIS_ViewerEditorFactory> editorFactory{nullptr};
}  // namespace

// Passing null removes the factory, and later viewers get the plain IGIS_ViewerEditor.
void GisSetViewerEditorFactory(TGIS_ViewerEditorFactory factory) { editorFactory = factory; }

void TGIS_Viewer::doCreate() {
  // The host is taken from the default once, at creation; a later GisSetViewerDefaultHost does not
  // reach this viewer.
  Host = GisViewerDefaultHost();
  LabelsArea = std::make_unique<TGIS_LabelsArea>(this);
  GhostGdi = std::make_unique<TGIS_GDI>(0, 0);
  GhostLabelGdi = std::make_unique<TGIS_GDI>(0, 0);
  GhostChartGdi = std::make_unique<TGIS_GDI>(0, 0);
  TransparentGdi = std::make_unique<TGIS_GDI>(0, 0);
  // One load of the atomic, then a plain call (clang finds the call on the
  // atomic itself ambiguous).
  const TGIS_ViewerEditorFactory factory = editorFactory.load();
  // A missing factory, or one returning null, falls back to the base editor. Editor is therefore
  // never null after doCreate, which Close and Delete rely on when they call it unchecked.
  Editor = factory ? factory(*this) : nullptr;
  if (!Editor) Editor = std::make_unique<IGIS_ViewerEditor>();
  // Extent stays the no-world value until a layer supplies one. RestrictedExtent starts as the
  // whole world, so RecalcExtent's intersection clips nothing until setRestrictedExtent is called.
  Extent = GisNoWorld();
  RestrictedExtent = GisWholeWorld();
  Zoom = GIS_VIEWER_DEFAULT_ZOOM;
  setRotationAngle(0);
  CodePage = 0;
  setOutCodePage(0);
  PrintTitleFont.setName("Arial");
  PrintTitleFont.setStyle(GisFontStyleBit(fsBold));
  PrintTitleFont.setSize(18);
  PrintSubtitleFont.setName("Arial");
  PrintSubtitleFont.setStyle(GisFontStyleBit(fsBold));
  PrintSubtitleFont.setSize(14);
  PrintFooterFont.setName("Arial");
  PrintFooterFont.setStyle(0);
  PrintFooterFont.setSize(10);
  SelectionPattern.setImage(selectedFill());
}

// Destroying is set first, so setColor and the Update at the end of Close do nothing during
// teardown. Subscribers are swapped into a local list before they are told, so one that calls
// UnSubscribe from NotifyDestroy edits the emptied member rather than the list being walked.
void TGIS_Viewer::doDestroy() {
  Destroying = true;
  std::vector<IGIS_Subscribe*> subs;
  subs.swap(Subscribers);
  for (IGIS_Subscribe* s : subs) s->NotifyDestroy();
  Close();
  while (!Layers.empty()) deleteLayer(Layers.back());
  ProjectFile.reset();
  Projection.reset();
}

void TGIS_Viewer::setWindowSurface(gdi::Backend* canvas) {
  // The old GDI goes before the new one is made. A null canvas leaves no window surface, and
  // updateWindow then does nothing.
  WindowGdi.reset();
  if (canvas) {
    WindowGdi = std::make_unique<TGIS_GDI>(*canvas);
    SetBounds(canvas->Width(), canvas->Height());
  }
}

void TGIS_Viewer::invalidateWindow(const TRect*, bool) {
  // Only marks the window dirty; the rectangle and erase flag are not used here. The repaint
  // itself waits for updateWindow or for whatever the OnInvalidate handler does.
  windowInvalid_ = true;
  if (OnInvalidate) OnInvalidate(this);
}

void TGIS_Viewer::updateWindow() {
  // Without a window control the pending repaint runs at once on the
  // window surface, when there is one.
  if (!windowInvalid_ || Device != gisDeviceWindow || !WindowGdi) return;
  windowInvalid_ = false;
  PaintFull();
}

// ------------------------------------------------------------ layer list

void TGIS_Viewer::Add(TGIS_LayerAbstract* layer) {
  // Null is ignored. Viewer is set before Open so the layer can reach its viewer while opening.
  if (!layer) return;
  layer->Viewer = this;
  // Until it is in the list, a failure hands the layer back to the caller
  // detached. A guard rather than a catch and a throw again: the error goes
  // up in one pass (a layer whose file is missing fails here, and a second
  // search for the handler cost as much as the first).
  struct Detach {
    // Any throw before the layer enters the list (naming, OnLayerAdd, Open, the duplicate check)
    // clears layer->Viewer, and the caller still owns the layer. After detach.layer is cleared,
    // later failures leave it attached and listed.
    TGIS_LayerAbstract* layer;
    ~Detach() {
      if (layer) layer->Viewer = nullptr;
    }
  } detach{layer};
  // Only an unnamed layer gets a derived name. An existing file gives its name without extension;
  // otherwise the inline "Layer" parameter is used; otherwise the path's name part is used, unless
  // that equals the whole path text. The resource default covers what remains, and the result is
  // made unique.
  if (layer->Name.empty()) {
    std::string name;
    if (GisFileExists(layer->Path)) {
      name = GetFileNameNoExt(layer->Path);
    } else {
      name = inlineLayerParam(layer->Path);
      if (name.empty()) {
        name = GetFileNameNoExt(layer->Path);
        if (name == layer->Path) name.clear();
      }
    }
    if (name.empty()) name = GIS_RS_GENERAL_DEFAULT_LAYERNAME;
    layer->setName(getUniqueLayerName(name));
  }
  // The handler runs before Open, so it sees the layer's name but an unopened layer.
  if (OnLayerAdd) OnLayerAdd(this, layer);
  if (!layer->IsOpened) layer->Open();
  if (layer->Caption.empty()) layer->Caption = layer->Name;
  // A name the caller set is never made unique, so a clash is caught here and the Detach guard
  // hands the layer back.
  if (Get(layer->Name)) throw EGIS_Exception(GIS_RS_ERR_LAYEREXIST, layer->Name, 0);
  detach.layer = nullptr;
  Layers.push_back(layer);
  // Project settings reach the layer only after it is listed: select the layer, then section 0,
  // then apply its projection.
  if (ProjectFile) {
    ProjectFile->SetLayer(layer);
    ProjectFile->SetSection(0);
    layer->applyConfigProjection(*ProjectFile);
  }
  // The extent is recalculated with the new layer before attachViewer runs. Setting the R-tree
  // flag to its own value applies it again now that the layer is attached.
  RecalcExtent();
  layer->attachViewer();
  if (IGIS_LayerVectorHooks* v = layer->asVector()) v->setUseRTree(v->getUseRTree());
  Modified = true;
}

TGIS_LayerAbstract* TGIS_Viewer::Add(std::unique_ptr<TGIS_LayerAbstract>&& layer) {
  // Ownership is released only after Add returns. If Add throws, the unique_ptr still holds the
  // layer and deletes it during unwinding; on success the viewer deletes it through deleteLayer.
  TGIS_LayerAbstract* l = layer.get();
  Add(l);
  return layer.release();
}

// Each retry cuts the previous " [k]" suffix by its length before adding " [k+1]". For example,
// with "Roads" and "Roads [1]" taken, the first retry gives "Roads [1]"; the second cuts 4
// characters and gives "Roads [2]".
std::string TGIS_Viewer::getUniqueLayerName(const std::string& name) const {
  std::string candidate = name;
  int32_t k = 0;
  while (Get(candidate)) {
    std::string base = candidate;
    if (k > 0) {
      size_t cut = (" [" + std::to_string(k) + "]").size();
      base = candidate.substr(0, candidate.size() - std::min(cut, candidate.size()));
    }
    ++k;
    candidate = base + " [" + std::to_string(k) + "]";
  }
  return candidate;
}

TGIS_LayerAbstract* TGIS_Viewer::Get(const std::string& name) const {
  // Returns the first layer in list order whose name matches by GisSameText, or null if none does.
  for (TGIS_LayerAbstract* l : Layers)
    if (GisSameText(l->Name, name)) return l;
  return nullptr;
}

void TGIS_Viewer::deleteLayer(TGIS_LayerAbstract* layer) {
  delete layer;  // its destructor takes it out of Layers
}

void TGIS_Viewer::Delete(const std::string& name) {
  // Delete compares names with ==, so the name must be given exactly as stored; a name that is not
  // found throws.
  TGIS_LayerAbstract* found = nullptr;
  for (TGIS_LayerAbstract* l : Layers)
    if (l->Name == name) {
      found = l;
      break;
    }
  if (!found) throw EGIS_Exception(GIS_RS_ERR_LAYERNOEXIST, name, 0);
  // An edit in progress on the layer ends while its shape still exists.
  if (Editor->getLayer() == found) Editor->EndEdit();
  if (OnLayerDelete) OnLayerDelete(this, found);
  deleteLayer(found);
  // The extent no longer holds the deleted layer.
  RecalcExtent();
  Modified = true;
}

// Close ends any edit first. A SavedColor other than 2147483647 is restored.
void TGIS_Viewer::Close() {
  Editor->EndEdit();
  if (SavedColor != 2147483647) setColor(TColor(SavedColor));
  if (!Layers.empty()) {
    // The password list is cleared only when there were layers to close.
    if (TGIS_PasswordList* pl = GisPasswordList()) pl->Clear();
  }
  // Layers go last-first, and each reaches OnLayerDelete before it is deleted.
  while (!Layers.empty()) {
    TGIS_LayerAbstract* l = Layers.back();
    if (OnLayerDelete) OnLayerDelete(this, l);
    deleteLayer(l);
  }
  Extent = GisNoWorld();
  ProjectPath.clear();
  ProjectFile.reset();
  Zoom = GIS_VIEWER_DEFAULT_ZOOM;
  // Settings saved by a project configuration are put back once, and the flag is cleared. The
  // projection is cleared through the pointer overload with a null pointer.
  if (ConfigSaved) {
    setColor(TColor(ConfigSavedColor));
    setIncrementalPaint(ConfigSavedIncrementalPaint);
    CodePage = ConfigSavedCodePage;
    setOutCodePage(ConfigSavedOutCodePage);
    setProjection(static_cast<const TGIS_ProjectionAbstract*>(nullptr));
    Units.setUnits(gisUnitsTypeUndefined);
    ConfigSaved = false;
  }
  if (!Destroying) Update();
}

// ------------------------------------------------------------ extents

void TGIS_Viewer::RecalcExtent() {
  // origin is the map point at the screen's top-left before the change, or (0,0) when there was no
  // extent. Layers with a no-world projected extent add nothing to the union, and the union is
  // clipped to RestrictedExtent.
  TGIS_Point origin = GisIsNoWorld(Extent) ? GisPoint(0, 0) : ScreenToMap(TPoint{0, 0});
  const TGIS_Extent old = Extent;
  Extent = GisNoWorld();
  for (TGIS_LayerAbstract* l : Layers) {
    l->RecalcProjectedExtent();
    if (!GisIsNoWorld(l->ProjectedExtent)) Extent = GisMaxExtent(Extent, l->ProjectedExtent);
  }
  if (!GisIsNoWorld(Extent)) Extent = GisCommonExtent(RestrictedExtent, Extent);
  // Viewport keeps Y negated. On the first extent it starts at (XMin, -YMax); later it moves by
  // the shift in XMin and YMax, so the stored offset follows the new extent corner.
  if (!GisIsSameExtent(Extent, old)) {
    if (GisIsNoWorld(old)) {
      Viewport = GisPoint(Extent.XMin, -Extent.YMax);
    } else {
      Viewport.X += Extent.XMin - old.XMin;
      Viewport.Y += old.YMax - Extent.YMax;
    }
    if (OnExtentChange) OnExtentChange(this);
  }
  if (!GisIsNoWorld(Extent)) {
    // Keeps the old map point at screen (0,0). For example, if origin.X is 100 and the point now
    // under (0,0) has X 90, the viewport X rises by 10.
    TGIS_Point p = ScreenToMap(TPoint{0, 0});
    SetViewport(origin.X - p.X + Viewport.X, p.Y - origin.Y + Viewport.Y);
  }
}

double TGIS_Viewer::FullExtentZoom() {
  // The result is pixels per map unit that fit the whole extent. A positive margin enlarges the
  // extent by m percent; a negative one shrinks the client area by |m| percent, rounded. For
  // example, a client of 800×600, an extent of 400×200 and m=10 give 440×220, and min(800/440,
  // 600/220) ≈ 1.818.
  if (GisIsNoWorld(Extent)) return 1.0;
  double w = getClientWidth(), h = getClientHeight();
  double ew = std::fabs(Extent.XMax - Extent.XMin), eh = std::fabs(Extent.YMax - Extent.YMin);
  const int32_t m = BigExtentMargin;
  if (m >= 1) {
    ew += ew * m / 100.0;
    eh += eh * m / 100.0;
  } else if (m < 0) {
    w = std::nearbyint(w - w * std::abs(m) / 100.0);
    h = std::nearbyint(h - h * std::abs(m) / 100.0);
  }
  // With no layers, a client under one pixel, or a zero or infinite extent side, the zoom falls
  // back to 1.0.
  if (!Layers.empty() && w >= 1 && h >= 1 && ew > 0 && eh > 0 && std::isfinite(ew) &&
      std::isfinite(eh))
    return std::min(w / ew, h / eh);
  return 1.0;
}

void TGIS_Viewer::FullExtent() {
  // Does nothing without layers; otherwise the viewport resets and the centre moves to the
  // extent's centre before the fitting zoom is set.
  if (Layers.empty()) return;
  Viewport = GisPoint(0, 0);
  Center = GisCenterPoint(Extent);
  setZoom(FullExtentZoom());
}

TGIS_Extent TGIS_Viewer::getVisibleExtent() {
  // During a paint, callers get the extent that paint is drawing, not one computed from the
  // current state.
  return getInPaint() ? PaintVisibleExtent : getVisibleExtentEx();
}

TGIS_Extent TGIS_Viewer::getVisibleExtentEx() { return drawnExtent(true); }

TGIS_Extent TGIS_Viewer::getTileExtent() { return drawnExtent(false); }

// The map under the clip rectangle of a device context (or of a drawing
// made for one), else under the whole client area.
TGIS_Extent TGIS_Viewer::drawnExtent(bool withPrintOffset) {
  // With no extent, the result is a zero extent rather than a mapped rectangle. Device contexts
  // and the ghost devices, or a previous DC or big-image device, use the clip rectangle; the
  // visible form passes true for the print offset and the tile form passes false.
  if (GisIsNoWorld(Extent)) return GisExtent(0, 0, 0, 0);
  TRect r;
  if (Device == gisDeviceDC || Device == gisDeviceGhostLabel || Device == gisDeviceGhostChart ||
      PreviousDevice == gisDeviceDC || PreviousDevice == gisDeviceBigImage)
    r = getClipRect(withPrintOffset);
  else
    r = TRect{0, 0, getClientWidth(), getClientHeight()};
  return ScreenToMapRect(r);
}

void TGIS_Viewer::setVisibleExtent(const TGIS_Extent& e) {
  // An empty viewer, or a rectangle that does not overlap Extent, is ignored.
  if (getIsEmpty()) return;
  if (!GisIsCommonExtent(e, Extent)) return;
  Center = GisCenterPoint(e);
  const double w = getClientWidth(), h = getClientHeight();
  const double ew = std::fabs(e.XMax - e.XMin), eh = std::fabs(e.YMax - e.YMin);
  double zx = 0, zy = 0;
  if (ew != 0) zx = w / ew;
  if (eh != 0) zy = h / eh;
  // Picks the smaller of the two scales so the whole rectangle fits, and uses the other axis when
  // one side is zero. For example, a client of 800×600 and a rectangle of 400×100 give zx=2 and
  // zy=6, so z=2.
  const double z = (eh != 0 && (ew == 0 || zx >= zy)) ? zy : zx;
  // A zero-sized rectangle leaves Zoom as it was but still recentres; the zoom is capped at 1e10.
  if (z > 0 && std::isfinite(z)) Zoom = std::min(z, 1e10);
  Reposition();
}

TGIS_Extent TGIS_Viewer::getBigExtentEx(double z) {
  TGIS_Extent r = Extent;
  const int32_t m = BigExtentMargin;
  // A negative margin adds |m|/2 percent of the screen, in map units at zoom z, to each side. For
  // example, m=-20, z=2 and a width of 800 give c=0.05, so 40 map units on each side. A zoom that
  // is not positive or not finite returns the extent unchanged.
  if (m < 0) {
    if (!(z > 0) || !std::isfinite(z)) return r;
    const double c = std::abs(m) / 100.0 / 2.0 / z;
    const double w = getClientWidth(), h = getClientHeight();
    r.XMin -= w * c;
    r.XMax += w * c;
    r.YMin -= h * c;
    r.YMax += h * c;
  } else if (m >= 1) {
    // A positive margin grows each side from the span; each bound is computed from the ones
    // already moved above it.
    const double e = m / 100.0 / 2.0;
    r.XMin = r.XMin - (r.XMax - r.XMin) * e;
    r.XMax = r.XMax + e * (r.XMax - r.XMin);
    r.YMin = r.YMin - e * (r.YMax - r.YMin);
    r.YMax = r.YMax + e * (r.YMax - r.YMin);
  }
  return r;
}

void TGIS_Viewer::setBigExtentMargin(int32_t m) { BigExtentMargin = std::clamp(m, -50, 50); }

void TGIS_Viewer::setRestrictedExtent(const TGIS_Extent& e) {
  // Widens the given extent by one pixel's worth of map units (1/Zoom) on each side, then clips
  // Extent again.
  const double d = 1.0 / Zoom;
  RestrictedExtent = GisExtent(e.XMin - d, e.YMin - d, e.XMax + d, e.YMax + d);
  RecalcExtent();
}

bool TGIS_Viewer::getIsEmpty() const { return Layers.empty() || GisIsNoWorld(Extent); }

// ------------------------------------------------------------ settings

void TGIS_Viewer::setColor(TColor c) {
  // Ignored during destruction; a repaint follows only a real change.
  if (Destroying) return;
  if (c != Color) {
    Color = c;
    Update();
  }
}

void TGIS_Viewer::setProjection(const TGIS_ProjectionAbstract* p) {
  // The viewer keeps its own copy of the projection, and null clears it. The unique_ptr overload
  // below takes ownership instead.
  Projection = p ? p->CreateCopy() : nullptr;
}

void TGIS_Viewer::setProjection(std::unique_ptr<TGIS_ProjectionAbstract> p) {
  Projection = std::move(p);
}

void TGIS_Viewer::setSelectionTransparency(int32_t v) {
  SelectionTransparency = std::clamp(v, 0, 100);
}

void TGIS_Viewer::setPrinterTileSize(int32_t v) { PrinterTileSize = std::clamp(v, 128, 8192); }

void TGIS_Viewer::setOutCodePage(int32_t cp) {
  // Charset is derived from the code page and is recomputed only when the page changes.
  if (cp == OutCodePage) return;
  OutCodePage = cp;
  Charset = GisCharset(cp);
}

void TGIS_Viewer::setIncrementalPaint(bool v) {
  // Incremental paint requires full paint. Turning incremental on forces full paint on, and
  // turning full paint off forces incremental off. Neither call leads back into the other for the
  // value it sets, so they do not recurse.
  if (v) setFullPaint(true);
  IncrementalPaint = v;
}

void TGIS_Viewer::setFullPaint(bool v) {
  if (!v) setIncrementalPaint(false);
  FullPaint = v;
}

void TGIS_Viewer::setDeviceBitmap(TGIS_Bitmap* b) {
  // The GDI is rebuilt around the new bitmap; with null there is none.
  BitmapGdi.reset();
  DeviceBitmap = b;
  if (b) BitmapGdi = std::make_unique<TGIS_GDI>(*b);
}

void TGIS_Viewer::Subscribe(IGIS_Subscribe* s) {
  // Null and a second subscription of the same object are ignored, so UnSubscribe removes at most
  // one entry.
  if (!s) return;
  if (std::find(Subscribers.begin(), Subscribers.end(), s) == Subscribers.end())
    Subscribers.push_back(s);
}

void TGIS_Viewer::UnSubscribe(IGIS_Subscribe* s) {
  Subscribers.erase(std::remove(Subscribers.begin(), Subscribers.end(), s), Subscribers.end());
}

TGIS_ShapeAbstract* TGIS_Viewer::Locate(const TGIS_Point& point, double precision,
                                        bool visibleOnly) {
  // bestDistance starts near the double maximum so any finite hit qualifies. The result is null
  // when no layer finds a shape.
  TGIS_ShapeAbstract* best = nullptr;
  double bestDistance = 1.7e308;
  // Layers are walked from last to first, and inactive or non-vector layers are skipped.
  for (size_t i = Layers.size(); i-- > 0;) {
    TGIS_LayerAbstract* l = Layers[i];
    if (!l->Active) continue;
    IGIS_LayerVectorHooks* v = l->asVector();
    if (!v) continue;
    try {
      double distance = 0;
      int32_t part = 0;
      TGIS_Point proj;
      TGIS_ShapeAbstract* s = v->LocateEx(point, precision, -1, distance, part, proj, visibleOnly);
      // Because the test is <=, a tie goes to the layer scanned later, which is the one earlier in
      // Layers.
      if (s && distance <= bestDistance) {
        best = s;
        bestDistance = distance;
      }
    } catch (...) {
      // A layer that fails is passed over.
    }
  }
  return best;
}
