// The paint pipeline: targets and the ghost, the layer walk, blending of
// semi-transparent layers, label and chart caches, the selection, printer
// and export tiles, and the invalidation requests.
//
// The viewer's pictures are 32-bit (0xAARRGGBB); only the three colour
// bytes count, and black in a cache or in the transparency picture means
// "nothing drawn here".
#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "engine/core/GisResource.h"
#include "engine/viewer/GisViewer.h"

namespace {

// Only the three colour bytes are tested, so a pixel whose colour bytes are all zero counts as
// "nothing drawn", whatever its alpha byte holds.
constexpr uint32_t RGB_MASK = 0x00FFFFFFu;

// Picture of w x h for a surface, reusing the old one when it fits.
void ensureSurface(std::unique_ptr<TGIS_GDI>& gdi, int32_t w, int32_t h, int32_t ppi) {
  // Negative sizes are clamped to zero before they are compared with the old picture or passed to
  // a new surface.
  w = std::max(0, w);
  h = std::max(0, h);
  gdi::Image* img = gdi ? gdi->getImage() : nullptr;
  // A new surface is made only when there is none, it has no picture, or the size differs; a
  // picture of the same size keeps its pixels, and a ghost reused by PaintFull depends on that.
  if (!img || img->Width != w || img->Height != h) gdi = std::make_unique<TGIS_GDI>(w, h);
  // The pixels per inch are set on every call, even when the old surface is kept.
  gdi->Font.setPixelsPerInch(ppi);
}

void fillImage(TGIS_GDI& gdi, uint32_t argb) {
  // Queued canvas drawing is flushed before the pixels are written directly, so the fill is not
  // mixed with pending drawing.
  gdi.getCanvas().Flush();
  if (gdi::Image* img = gdi.getImage()) std::fill(img->Pixels.begin(), img->Pixels.end(), argb);
}

// Copies the non-black pixels of src onto dst.
void overlay(const gdi::Image& src, gdi::Image& dst) {
  // Only the area the two pictures share is walked, so pictures of different sizes cannot be read
  // or written past their ends.
  const int32_t w = std::min(src.Width, dst.Width), h = std::min(src.Height, dst.Height);
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* s = src.Row(y);
    uint32_t* d = dst.Row(y);
    // Each copied pixel gets a full alpha byte, e.g. 0x00102030 becomes 0xFF102030; a source pixel
    // with black colour bytes leaves the destination as it was.
    for (int32_t x = 0; x < w; ++x)
      if (s[x] & RGB_MASK) d[x] = 0xFF000000u | (s[x] & RGB_MASK);
  }
}

// Whole part of v within one period of w (the remainder after whole
// periods, toward zero); 0 for a value that is no number.
int64_t phase(double v, int32_t w) {
  // NaN, infinity and a period of zero or less all give 0.
  if (!std::isfinite(v) || w <= 0) return 0;
  // fmod keeps the sign of the truncated value: v = 1234.7, w = 256 gives 1234 - 4*256 = 210, and
  // v = -1234.7 gives -210.
  return int64_t(std::fmod(std::trunc(v), double(w)));
}

// Restores the paint fields however PaintFull ends.
struct PaintScope {
  TGIS_Viewer& v;
  TGIS_Device device;
  bool completed = false;
  // The destructor runs on a normal return and when an exception leaves PaintFull; it puts back
  // the device captured at construction, clears the per-paint flags, and undoes the InPaintCount
  // increment made just before the scope was built.
  ~PaintScope() {
    // A paint cut short leaves a ghost that must not be reused.
    if (!completed) v.CachedViewport.X = v.SavedViewport.X + 1;
    v.Device = device;
    v.MinimumPaint = false;
    v.FullRedraw = false;
    v.PreviousDevice = gisDeviceUnknown;
    v.TransparencyBaseDevice = gisDeviceUnknown;
    v.DrawMode = gisDrawAll;
    // The tile loops move Viewport tile by tile, so the viewport saved before the paint is put
    // back here.
    v.Viewport = v.SavedViewport;
    v.InPaintCount -= 1;
  }
};

}  // namespace

// ------------------------------------------------------------ canvas

TGIS_GDI* TGIS_Viewer::getCanvas() {
  // The DC surface is a raw pointer set by setDCDevice or the print code; the other surfaces are
  // owned. A big image is drawn through the window, else the metafile, else the bitmap surface.
  // Unknown devices give null, so callers must test the result.
  switch (Device) {
    case gisDeviceWindow: return WindowGdi.get();
    case gisDeviceDC: return DCGdi;
    case gisDeviceBitmap: return BitmapGdi.get();
    case gisDeviceGhost: return GhostGdi.get();
    case gisDeviceGhostLabel: return GhostLabelGdi.get();
    case gisDeviceGhostChart: return GhostChartGdi.get();
    case gisDeviceTransparent: return TransparentGdi.get();
    case gisDeviceBigImage:
      if (WindowGdi) return WindowGdi.get();
      if (MetafileGdi) return MetafileGdi.get();
      return BitmapGdi.get();
    case gisDeviceMetafile: return MetafileGdi.get();
    default: return nullptr;
  }
}

// With a null dc the pointer, size and offset are still overwritten, but Device stays as it was.
void TGIS_Viewer::setDCDevice(TGIS_GDI* dc, TPoint size, TPoint offset) {
  DCGdi = dc;
  DCSize = size;
  PrintOffset = offset;
  if (dc) Device = gisDeviceDC;
}

// ------------------------------------------------------------ requests

void TGIS_Viewer::Update() {
  // The label area is cleared first so the deep invalidation that follows places labels from
  // scratch.
  LabelsArea->Reset();
  InvalidateExtent(getVisibleExtent(), true);
  updateWindow();
}

void TGIS_Viewer::Invalidate() {
  // Requests made during a paint are dropped; offscreen bitmap and metafile targets never need a
  // window repaint.
  if (getInPaint()) return;
  if (Device == gisDeviceBitmap || Device == gisDeviceMetafile) return;
  invalidateWindow(nullptr, !FullPaint && !MinimumPaint);
  // Subscribers hear a no-world extent here, i.e. "everything", unless the viewer has no layers to
  // show.
  if (!getIsEmpty()) notifyLocked(GisNoWorld(), false);
}

void TGIS_Viewer::InvalidateExtent(const TGIS_Extent& extent, bool deep) {
  // Printer, bitmap and metafile targets are painted on demand only, so invalidation means nothing
  // for them.
  if (Device == gisDeviceDC || Device == gisDeviceBitmap || Device == gisDeviceMetafile) return;
  if (deep) {
    // A deep request under FullPaint invalidates the whole window through Invalidate; the
    // rectangle path below is then skipped.
    setDirectPaint();
    if (FullPaint) Invalidate();
  }
  if (!deep || !FullPaint) {
    if (Device == gisDeviceWindow) {
      if (getIsEmpty()) {
        invalidateWindow(nullptr, true);
      } else {
        TRect r = MapToScreenRect(extent);
        // A 2-pixel margin covers pixels that rounding leaves at the extent's edges: a screen
        // rectangle 10,10,50,50 invalidates 8,8,52,52.
        r.Left -= 2;
        r.Top -= 2;
        r.Right += 2;
        r.Bottom += 2;
        invalidateWindow(&r, true);
      }
    }
  }
  // Every request that gets past the device check reaches the subscribers with the extent and the
  // deep flag.
  notifyLocked(extent, deep);
}

void TGIS_Viewer::PaintMinimum() {
  if (getInPaint() || getIsBusy()) return;
  // PaintScope clears MinimumPaint when the paint ends.
  MinimumPaint = true;
  PaintFull();
}

// ------------------------------------------------------------ PaintFull

void TGIS_Viewer::PaintFull() {
  // Re-entrant paints, e.g. from an event handler below, return at once.
  if (InPaintCount >= 1) return;
  PaintVisibleExtent = getVisibleExtent();
  if (FullPaint && !MinimumPaint) LabelsArea->Reset();
  const int32_t w = getClientWidth(), h = getClientHeight();
  if (w <= 0 || h <= 0) return;
  // The events compare against the zoom and extent of the last paint, before these are updated;
  // the extent event is held back when the zoom changed, so a zoom reports only OnZoomChange.
  if (OnZoomChange && Zoom != PaintedZoom) OnZoomChange(this);
  if (OnVisibleExtentChange && !GisIsSameExtent(PaintVisibleExtent, PaintedExtent) &&
      Zoom == PaintedZoom)
    OnVisibleExtentChange(this);
  if (OnBeforePaint) OnBeforePaint(this);
  PaintedZoom = Zoom;
  PaintedExtent = PaintVisibleExtent;
  // The count is raised before the scope exists; from here on the scope's destructor lowers it
  // again.
  InPaintCount += 1;
  // SavedViewport is the origin the tile loops add their offsets to, and the value the scope puts
  // back.
  SavedViewport = Viewport;
  {
    // Device, flags, viewport and the paint count come back on every exit.
    PaintScope scope{*this, Device};
    const int32_t ppi = getPPI();
    GhostGdi->Font.setPixelsPerInch(ppi);

    TRect r{};
    // Window with caching: the ghost keeps the cached layers of the last complete paint and is
    // reused only for the same size and viewport; a pan of one pixel changes CachedViewport and
    // forces a full redraw into a resized ghost. A minimum paint leaves CachedViewport alone.
    if (Device == gisDeviceWindow && CachedPaint) {
      gdi::Image* g = GhostGdi->getImage();
      const bool reuse = g && g->Width == w && g->Height == h && CachedViewport.X == Viewport.X &&
                         CachedViewport.Y == Viewport.Y;
      if (!reuse) {
        FullRedraw = true;
        ensureSurface(GhostGdi, w, h, ppi);
      }
      PreviousDevice = gisDeviceWindow;
      Device = gisDeviceGhost;
      if (!MinimumPaint) CachedViewport = Viewport;
    } else if (Device == gisDeviceDC && CachedPaint) {
      // A printer page goes through bitmap tiles when forced, when any active layer is not opaque
      // (Transparency != 100), uses addition or asks for bitmap printing, or when a
      // semi-transparent selection has shapes to show; blending needs a picture to read back.
      bool tiles = PrinterModeForceBitmap;
      for (TGIS_LayerAbstract* l : Layers)
        if (l->Active && (l->Transparency != 100 || l->Addition != 0 || l->NeedsBitmapPrint))
          tiles = true;
      if (SelectionTransparency != 100)
        for (TGIS_LayerAbstract* l : Layers)
          if (IGIS_LayerVectorHooks* v = l->asVector(); v && v->HasSelectedShapes()) tiles = true;
      if (tiles) {
        // Printer tiles are squares of PrinterTileSize, drawn into the ghost and then stretched
        // onto the page.
        ensureSurface(GhostGdi, PrinterTileSize, PrinterTileSize, ppi);
        r = getClipRect(true);
        PreviousDevice = gisDeviceDC;
        Device = gisDeviceGhost;
      }
      // Without tiles the device stays DC and frame draws straight onto the page.
      FullRedraw = true;
    } else if (Device == gisDeviceBigImage && BigImage) {
      // Export tiles match the writer's tile size, so each drawn ghost is one tile of the file.
      ensureSurface(GhostGdi, BigImage->getTileWidth(), BigImage->getTileHeight(), ppi);
      r = getClipRect(true);
      PreviousDevice = gisDeviceBigImage;
      Device = gisDeviceGhost;
      FullRedraw = true;
    } else {
      FullRedraw = true;
    }

    if (FullRedraw) {
      if (Device == gisDeviceGhost && PreviousDevice == gisDeviceDC)
        printerTiles(r);
      else if (Device == gisDeviceGhost && PreviousDevice == gisDeviceBigImage)
        exportTiles(r);
      else
        frame();
    }

    // Only the cached window path reaches this block: tile paths end with Device set back by their
    // own restore. The layers above the cached ones are drawn onto the ghost, the result is copied
    // to the window, and the ghost gets its cached pixels back.
    if (Device == gisDeviceGhost && PreviousDevice != gisDeviceDC &&
        PreviousDevice != gisDeviceBigImage) {
      DrawMode = gisDrawTop;
      GhostGdi->getCanvas().Flush();
      // A copy of the pixels, taken after a flush so it holds everything frame drew.
      const gdi::Image cached = *GhostGdi->getImage();
      if (OnPaint)
        OnPaint(this);
      else
        Draw();
      DrawMode = gisDrawAll;
      const TRect cr = getClipRect(true);
      Device = PreviousDevice;
      // Only the clip rectangle is copied from the ghost to the real window surface.
      if (TGIS_GDI* c = getCanvas()) c->CopyRect(cr, *GhostGdi, cr);
      // The ghost keeps the cached layers only.
      GhostGdi->getCanvas().Flush();
      gdi::Image* g = GhostGdi->getImage();
      // The snapshot is copied back only when the ghost still has the same number of pixels, so a
      // ghost resized during the draw is not overrun.
      if (g && g->Pixels.size() == cached.Pixels.size())
        std::copy(cached.Pixels.begin(), cached.Pixels.end(), g->Pixels.begin());
    }
    // Set only after every step succeeded; an exception leaves it false and the scope marks the
    // ghost stale.
    scope.completed = true;
  }
  // Whoever reads the target's pixels next sees the whole paint.
  if (TGIS_GDI* c = getCanvas()) c->getCanvas().Flush();
  if (OnAfterPaint) OnAfterPaint(this);
  // The list is copied so a subscriber may subscribe or unsubscribe from inside NotifyPaint
  // without upsetting the loop.
  const std::vector<IGIS_Subscribe*> subs = Subscribers;
  for (IGIS_Subscribe* s : subs) s->NotifyPaint();
}

// Clears the target's clip rectangle with the background colour or the tile picture, then draws
// the layers chosen by DrawMode.
void TGIS_Viewer::frame() {
  TGIS_GDI* c = getCanvas();
  if (c) {
    const TRect clip = getClipRect(true);
    if (TilePicture.Empty()) {
      c->Brush.setStyle(bsSolid);
      c->Brush.setColor(Color);
      c->FillRect(clip);
    } else {
      const int32_t tw = TilePicture.getWidth(), th = TilePicture.getHeight();
      // Int(v) - Int(v / w) * w, kept within one tile for any viewport.
      const int64_t offX = phase(Viewport.X * Zoom, tw);
      const int64_t offY = phase(Viewport.Y * Zoom, th);
      // Each loop starts at the tile multiple at or before the clip edge, moved back by the phase:
      // tw = 64 and Viewport.X * Zoom = 1000.3 give offX = 1000 - 15*64 = 40, so with clip.Left =
      // 0 tiles start at x = -40, 24, 88, and follow the map as it pans.
      for (int64_t y = int64_t(clip.Top / th) * th - offY; y <= clip.Bottom; y += th)
        for (int64_t x = int64_t(clip.Left / tw) * tw - offX; x < clip.Right; x += tw)
          c->Draw(int32_t(x), int32_t(y), TilePicture);
    }
  }
  // While filling the window's ghost only the layers up to the highest cached one are drawn;
  // PaintFull adds the rest afterwards with gisDrawTop.
  DrawMode = (CachedPaint && PreviousDevice == gisDeviceWindow) ? gisDrawAllExceptTop : gisDrawAll;
  if (OnPaint)
    OnPaint(this);
  else
    Draw();
}

// ------------------------------------------------------------ tiles

void TGIS_Viewer::printerTiles(TRect r) {
  // In draft mode on a printer above 100 ppi the tiles are drawn at 100 ppi and stretched up: 600
  // ppi gives f = 1/6, an 4800-pixel-wide area shrinks to 800, and each 256-pixel tile covers 256
  // / f = 1536 printer pixels.
  PrintOffset = TPoint{0, 0};
  const double savedZoom = Zoom;
  const int32_t savedPPI = GhostGdi->Font.getPixelsPerInch();
  int32_t ppi = DCGdi ? DCGdi->Font.getPixelsPerInch() : savedPPI;
  double f = 1.0;
  if (ppi > 100 && PrinterModeDraft) {
    f = 100.0 / ppi;
    setZoom(Zoom * f);
    ppi = GisScreenRound(ppi * f);
    r = TRect{GisScreenRound(r.Left * f), GisScreenRound(r.Top * f), GisScreenRound(r.Right * f),
              GisScreenRound(r.Bottom * f)};
  }
  GhostGdi->Font.setPixelsPerInch(ppi);
  // The ghost was made square in PaintFull, so its width is the tile side for both axes.
  const int32_t t = std::max(1, GhostGdi->getImage()->Width);
  // Tiles per axis rounded up: an area of 1000 x 700 with t = 256 gives 4 * 3 = 12, the total
  // passed to BusyShake.
  const int32_t n = ((r.Bottom - r.Top - 1) / t + 1) * ((r.Right - r.Left - 1) / t + 1);
  BusyPrepare(this, GIS_RS_BUSY_PAINT);
  // Zoom, device and ghost come back even when drawing a tile throws; the ghost is replaced by an
  // empty picture, so the next cached window paint finds a size mismatch and redraws in full.
  // BusyRelease errors are swallowed because this runs in a destructor.
  struct Restore {
    TGIS_Viewer& v;
    double zoom;
    int32_t ppi;
    ~Restore() {
      if (v.Zoom != zoom) v.setZoom(zoom);
      v.Device = v.PreviousDevice;
      v.GhostGdi = std::make_unique<TGIS_GDI>(0, 0);
      v.GhostGdi->Font.setPixelsPerInch(ppi);
      try {
        v.BusyRelease(&v);
      } catch (...) {
      }
    }
  } restore{*this, savedZoom, savedPPI};
  int32_t count = 0;
  bool abort = false;
  std::vector<uint8_t> dib;
  for (int32_t y = r.Top; y < r.Bottom && !abort; y += t) {
    for (int32_t x = r.Left; x < r.Right && !abort; x += t) {
      // The tile's pixel offset from the area's corner becomes a map offset from the saved
      // viewport: with Zoom = 2 a tile 512 pixels right of the corner starts 256 map units to the
      // right.
      Viewport.Y = (y - r.Top) / Zoom + SavedViewport.Y;
      Viewport.X = (x - r.Left) / Zoom + SavedViewport.X;
      // Labels are placed anew for each tile, since each tile is a separate paint of the layers.
      LabelsArea->Reset();
      frame();
      if (DCGdi) {
        GhostGdi->getCanvas().Flush();
        const gdi::Image& g = *GhostGdi->getImage();
        // The device-independent bitmap has 24-bit rows padded to the stride and stored bottom-up;
        // each pixel is written blue, green, red from the low bytes of the ARGB value, dropping
        // alpha.
        const size_t stride = gdi::DibInfo::Stride(g.Width, 24);
        dib.assign(stride * size_t(g.Height), 0);
        for (int32_t row = 0; row < g.Height; ++row) {
          const uint32_t* s = g.Row(g.Height - 1 - row);  // bottom-up rows
          uint8_t* d = dib.data() + stride * size_t(row);
          for (int32_t col = 0; col < g.Width; ++col) {
            d[3 * col] = uint8_t(s[col]);
            d[3 * col + 1] = uint8_t(s[col] >> 8);
            d[3 * col + 2] = uint8_t(s[col] >> 16);
          }
        }
        gdi::DibInfo info;
        info.Width = g.Width;
        info.Height = g.Height;
        info.BitCount = 24;
        info.SizeImage = dib.size();
        // Tile positions and sides are scaled back by 1/f into printer pixels, so draft tiles fill
        // the same page area as full-resolution ones.
        const int32_t side = GisScreenRound(t / f);
        DCGdi->StretchDIBits(
            gdi::DestArea{GisScreenRound(x / f), GisScreenRound(y / f), side, side},
            gdi::SourceArea{0, 0, g.Width, g.Height}, dib.data(), info, DIB_RGB_COLORS, SRCCOPY);
      }
      ++count;
      // BusyShake can set abort, which ends both loops; the remaining tiles stay unprinted.
      BusyShake(this, count, n, abort);
    }
  }
}

void TGIS_Viewer::exportTiles(TRect r) {
  // The tile size is the writer's, set on the ghost by PaintFull; the count of tiles is rounded up
  // per axis as in printerTiles.
  const int32_t tw = std::max(1, GhostGdi->getImage()->Width);
  const int32_t th = std::max(1, GhostGdi->getImage()->Height);
  const int32_t n = ((r.Bottom - r.Top - 1) / th + 1) * ((r.Right - r.Left - 1) / tw + 1);
  BusyPrepare(this, GIS_RS_BUSY_PAINT);
  // Device and ghost are put back on every exit, and the busy state is released with errors
  // swallowed.
  struct Restore {
    TGIS_Viewer& v;
    ~Restore() {
      v.Device = v.PreviousDevice;
      v.GhostGdi = std::make_unique<TGIS_GDI>(0, 0);
      try {
        v.BusyRelease(&v);
      } catch (...) {
      }
    }
  } restore{*this};
  int32_t count = 0;
  bool abort = false;
  for (int32_t y = r.Top; y < r.Bottom && !abort; y += th) {
    for (int32_t x = r.Left; x < r.Right && !abort; x += tw) {
      Viewport.Y = (y - r.Top) / Zoom + SavedViewport.Y;
      Viewport.X = (x - r.Left) / Zoom + SavedViewport.X;
      LabelsArea->Reset();
      frame();
      GhostGdi->getCanvas().Flush();
      // x and y are the tile's pixel position in the whole picture; the writer gets the full ghost
      // even for tiles at the right or bottom edge.
      if (BigImage) BigImage->Write(x, y, *GhostGdi->getImage());
      ++count;
      BusyShake(this, count, n, abort);
    }
  }
  // ExportToImage reads this flag after PaintFull to skip finishing the file.
  if (abort) BigImageStopped = true;
}

// ------------------------------------------------------------ Draw

bool TGIS_Viewer::layerVisible(TGIS_LayerAbstract* l) {
  // Inactive layers and layers without a known extent are never drawn; pixel layers are tested
  // against the extended visible extent.
  if (!l->Active || GisIsNoWorld(l->ProjectedExtent)) return false;
  const TGIS_Extent ve = l->isPixelLayer() ? getVisibleExtentEx() : getVisibleExtent();
  return GisIsCommonExtent(l->ProjectedExtent, ve);
}

// Walks a copy of the layer list and stops at the first layer whose dormant mode is off; other
// layers of exactly the same dynamic type become dormant, and the drawn layer itself only in
// aggressive mode.
void TGIS_Viewer::dormantAfter(TGIS_LayerAbstract* drawn) {
  const std::vector<TGIS_LayerAbstract*> ls = Layers;
  for (TGIS_LayerAbstract* l : ls) {
    if (l->DormantMode == gisLayerDormantOff) break;
    if (l != drawn && typeid(*l) == typeid(*drawn)) l->Dormant();
  }
  if (drawn->DormantMode == gisLayerDormantAgressive) drawn->Dormant();
}

void TGIS_Viewer::Draw() {
  // A zoom of zero, a negative one or NaN draws nothing.
  if (!(Zoom > 0) || getIsEmpty()) return;
  const int32_t count = int32_t(Layers.size());
  // top is the highest layer with CachedPaint, -1 when none; split is true when some layer lies
  // above it.
  int32_t top = -1;
  for (int32_t i = 0; i < count; ++i)
    if (Layers[size_t(i)]->CachedPaint) top = i;
  const bool split = top < count - 1;
  int32_t first = 0, last = count - 1;
  bool editing = true;
  // Five layers with 0..2 cached give top = 2: the cached pass draws 0..2, the top pass 3..4. With
  // layer 4 cached the cached pass draws all and the top pass none; with no cached layer the
  // cached pass draws none and the top pass all.
  switch (DrawMode) {
    case gisDrawAll: break;
    case gisDrawAllExceptTop:
      if (split) last = top;
      editing = false;
      break;
    case gisDrawTop:
      if (split) {
        first = top + 1;
      } else {
        first = 0;
        last = -1;
      }
      break;
  }

  // Caches exist only for ghost or bitmap targets outside the printer and export tile paths.
  CachesPrepared = PrepareCache() ? 1 : 0;
  bool stopped = false;
  try {
    for (int32_t i = first; i <= last && i < int32_t(Layers.size()); ++i) {
      TGIS_LayerAbstract* l = Layers[size_t(i)];
      if (layerVisible(l)) {
        // A minimum paint draws only layers that allow incremental painting, though dormancy is
        // still applied to every visible layer.
        if (!(MinimumPaint && !l->IncrementalPaint)) {
          // LockTransparent may point Device at the transparency picture; the layer, its charts
          // and labels go there and UnlockTransparent blends them down. A layer that throws is
          // deactivated, its blend finished, and the error passed on.
          const int32_t t = LockTransparent(l->Transparency, l->Addition);
          try {
            l->Paint();
            if (!l->LabelsOnTop) {
              l->PaintChart();
              l->PaintLabel();
            }
          } catch (...) {
            l->Active = false;
            UnlockTransparent(t);
            throw;
          }
          UnlockTransparent(t);
        }
        dormantAfter(l);
      } else if (l->DormantMode != gisLayerDormantOff) {
        l->Dormant();
      }
      // A true result stops the walk; the selection is still drawn, but caches, editing points and
      // on-top labels are skipped.
      if (HourglassShake()) {
        stopped = true;
        break;
      }
    }
  } catch (...) {
    // The selection is drawn even when a layer throws, so its regions are drawn and reset before
    // the error is passed on.
    DrawSelection();
    throw;
  }
  DrawSelection();
  if (stopped) return;
  // The label and chart pictures are laid over the target. Every pass but gisDrawTop ends here;
  // the top pass goes on to add editing points only.
  if (CachesPrepared) {
    PostCache(true);
    if (DrawMode != gisDrawTop) return;
  }
  if (MinimumPaint) return;
  // Editing points are left out of the cached pass so they are drawn on the top pass instead.
  if (editing && Editor->getInEdit()) Editor->DrawEditingPoints();
  if (CachesPrepared) return;
  // The charts, then the labels, of the layers that keep them on top; a
  // layer that fails is made inactive. False: the user stopped the drawing.
  auto onTop = [&](void (TGIS_LayerAbstract::*paint)(), bool labels) {
    for (int32_t i = first; i <= last && i < int32_t(Layers.size()); ++i) {
      TGIS_LayerAbstract* l = Layers[size_t(i)];
      if (!l->LabelsOnTop || !layerVisible(l)) continue;
      try {
        (l->*paint)();
      } catch (...) {
        l->Active = false;
        throw;
      }
      // Dormancy waits for the label pass, the last drawing of each on-top layer.
      if (labels) dormantAfter(l);
      if (HourglassShake()) return false;
    }
    return true;
  };
  // Charts of all on-top layers are drawn first and labels second, so every label lies above every
  // chart; the label pass is skipped when the user stopped the chart pass.
  if (onTop(&TGIS_LayerAbstract::PaintChart, false)) onTop(&TGIS_LayerAbstract::PaintLabel, true);
}

// ------------------------------------------------------------ blending

int32_t TGIS_Viewer::LockTransparent(int32_t transparency, int32_t addition) {
  // The transparency sits in the low part and the addition in multiples of 256: transparency 60
  // with addition 20 gives 5180. An opaque layer without addition returns 100, as do targets that
  // cannot be read back, and is then drawn directly.
  const int32_t t = transparency + 256 * addition;
  if (t == 100) return 100;
  if (Device != gisDeviceGhost && Device != gisDeviceBitmap) return 100;
  TGIS_GDI* base = getCanvas();
  if (!base || !base->getImage()) return 100;
  const gdi::Image& img = *base->getImage();
  // The transparency picture matches the base picture and starts all black, i.e. nothing drawn.
  ensureSurface(TransparentGdi, img.Width, img.Height, base->Font.getPixelsPerInch());
  fillImage(*TransparentGdi, 0xFF000000u);
  // The selection regions move with the drawing, so shapes selected while the layer paints collect
  // on the transparency surface; UnlockTransparent moves them back.
  TransparentGdi->SelectionRegion = std::move(base->SelectionRegion);
  TransparentGdi->SelectionXorRegion = std::move(base->SelectionXorRegion);
  base->SelectionRegion = nullptr;
  base->SelectionXorRegion = nullptr;
  TransparencyBaseDevice = Device;
  Device = gisDeviceTransparent;
  return t;
}

void TGIS_Viewer::UnlockTransparent(int32_t t) {
  if (t == 100) return;
  // 5180 splits into T = 60 and A = 20; an addition above 100 is capped at 100.
  const int32_t T = t % 256;
  const int32_t A = std::min((t - T) / 256, 100);
  // The base is the bitmap when that was the device at lock time, otherwise the ghost.
  TGIS_GDI* base = (TransparencyBaseDevice == gisDeviceBitmap) ? BitmapGdi.get() : GhostGdi.get();
  if (base && base->getImage()) {
    base->getCanvas().Flush();
    TransparentGdi->getCanvas().Flush();
    gdi::Image& dst = *base->getImage();
    const gdi::Image& src = *TransparentGdi->getImage();
    // Lookup tables: B[i] = i * T / 100 and C[i] = i * A / 100, computed once per blend instead of
    // per channel.
    int32_t B[256], C[256];
    for (int32_t i = 0; i < 256; ++i) {
      B[i] = T * i / 100;
      C[i] = A * i / 100;
    }
    const int32_t w = std::min(src.Width, dst.Width), h = std::min(src.Height, dst.Height);
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* s = src.Row(y);
      uint32_t* d = dst.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        // Pixels the layer did not draw keep the base picture unchanged.
        if ((s[x] & RGB_MASK) == 0) continue;
        uint32_t out = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
          const int32_t sv = int32_t((s[x] >> shift) & 0xFF);
          const int32_t dv = int32_t((d[x] >> shift) & 0xFF);
          // Without addition each channel moves toward the layer by T percent: T = 60, source 200,
          // base 100 gives 100 + 120 - 60 = 160. With addition A = 20 it is 200 * 20 / 100 + 100 *
          // 60 / 100 = 40 + 60 = 100, capped at 255.
          const int32_t v = A == 0 ? dv + B[sv] - B[dv] : std::min(255, C[sv] + B[dv]);
          out |= uint32_t(std::clamp(v, 0, 255)) << shift;
        }
        d[x] = out;
      }
    }
    base->SelectionRegion = std::move(TransparentGdi->SelectionRegion);
    base->SelectionXorRegion = std::move(TransparentGdi->SelectionXorRegion);
    TransparentGdi->SelectionRegion = nullptr;
    TransparentGdi->SelectionXorRegion = nullptr;
  }
  // Device goes back to the base only when a lock set it; the base is then forgotten.
  if (TransparencyBaseDevice != gisDeviceUnknown) Device = TransparencyBaseDevice;
  TransparencyBaseDevice = gisDeviceUnknown;
}

// ------------------------------------------------------------ caches

bool TGIS_Viewer::PrepareCache() {
  // No caches for other targets, or while printer or export tiles are drawn.
  if (Device != gisDeviceGhost && Device != gisDeviceBitmap) return false;
  if (PreviousDevice == gisDeviceDC || PreviousDevice == gisDeviceBigImage) return false;
  TGIS_GDI* target = Device == gisDeviceBitmap ? BitmapGdi.get() : GhostGdi.get();
  if (!target || !target->getImage()) return false;
  const gdi::Image& img = *target->getImage();
  const int32_t ppi = target->Font.getPixelsPerInch();
  // Both caches are sized to the target and filled black, i.e. empty, and marked unmodified; the
  // LockCache calls set the flags.
  ensureSurface(GhostLabelGdi, img.Width, img.Height, ppi);
  ensureSurface(GhostChartGdi, img.Width, img.Height, ppi);
  fillImage(*GhostLabelGdi, 0xFF000000u);
  fillImage(*GhostChartGdi, 0xFF000000u);
  labelModified_ = false;
  chartModified_ = false;
  return true;
}

// Charts are overlaid before labels so labels end on top; a cache nothing was locked into is not
// copied.
void TGIS_Viewer::PostCache(bool prepared) {
  if (!prepared) return;
  TGIS_GDI* target = nullptr;
  if (Device == gisDeviceGhost)
    target = GhostGdi.get();
  else if (Device == gisDeviceBitmap)
    target = BitmapGdi.get();
  if (!target || !target->getImage()) return;
  target->getCanvas().Flush();
  if (chartModified_) {
    GhostChartGdi->getCanvas().Flush();
    overlay(*GhostChartGdi->getImage(), *target->getImage());
  }
  if (labelModified_) {
    GhostLabelGdi->getCanvas().Flush();
    overlay(*GhostLabelGdi->getImage(), *target->getImage());
  }
}

// Returns the current device for UnlockCache and marks the label cache so PostCache overlays it.
TGIS_Device TGIS_Viewer::LockCacheLabel() {
  const TGIS_Device d = Device;
  Device = gisDeviceGhostLabel;
  labelModified_ = true;
  return d;
}

TGIS_Device TGIS_Viewer::LockCacheChart() {
  const TGIS_Device d = Device;
  Device = gisDeviceGhostChart;
  chartModified_ = true;
  return d;
}

void TGIS_Viewer::UnlockCache(TGIS_Device d) {
  // When Device is unknown it stays unknown instead of taking the saved value.
  if (Device != gisDeviceUnknown) Device = d;
}

// ------------------------------------------------------------ selection

void TGIS_Viewer::DrawSelection() {
  {
    // An empty selection returns before any transparency lock is taken.
    TGIS_GDI* c = getCanvas();
    if (!c || !c->SelectionRegion || c->SelectionRegion->Empty()) return;
  }
  // The canvas is looked up again after the lock, which may have moved Device and the selection
  // regions to the transparency surface.
  const int32_t t = LockTransparent(SelectionTransparency, 0);
  TGIS_GDI* c = getCanvas();
  // On every exit the clip is cleared, the blend finished, and the selection region of the canvas
  // current after the unlock, the base that got the regions back, is reset.
  struct Finally {
    TGIS_Viewer& v;
    TGIS_GDI* c;
    int32_t t;
    ~Finally() {
      c->SelectClipRgn(nullptr);
      v.UnlockTransparent(t);
      if (TGIS_GDI* cur = v.getCanvas()) cur->ResetSelectionRegion();
    }
  } fin{*this, c, t};
  HRGN region = c->SelectionRegion;
  // A second region is combined by XOR, so areas inside both regions are left unpainted.
  if (c->SelectionXorRegion) {
    HRGN x = std::make_shared<gdi::Region>();
    TGIS_GDI::CombineRgn(x, region, c->SelectionXorRegion, gdi::RGN_XOR);
    region = x;
  }
  c->SelectClipRgn(region);
  const TRect cr = getClipRect(true);
  c->IntersectClipRect(cr.Left, cr.Top, cr.Right, cr.Bottom);
  // A colour other than white with caching gives a solid fill of the clip; otherwise the pattern
  // is tiled, and a pattern below 2 pixels on a side draws nothing.
  if (SelectionColor != 0xFFFFFF && CachedPaint) {
    c->Brush.setStyle(bsSolid);
    c->Brush.setColor(GisSafeColor(SelectionColor));
    c->FillRect(c->getClipRect());
  } else {
    const int32_t pw = SelectionPattern.getWidth(), ph = SelectionPattern.getHeight();
    if (pw < 2 || ph < 2) return;
    const TGIS_Extent ve = getVisibleExtent();
    // The pattern is anchored at the map's top-left corner on screen, so it moves with the map
    // when it pans.
    const TGIS_Point o = MapToScreenEx(GisPoint(ve.XMin, ve.YMax));
    const int64_t x0 = phase(o.X, pw);
    const int64_t y0 = std::isfinite(o.Y) ? GisScreenRound(std::fmod(o.Y, ph)) : 0;
    const int32_t cw = getClientWidth(), ch = getClientHeight();
    for (int64_t y = y0; y <= ch; y += ph)
      for (int64_t x = x0; x <= cw; x += pw) c->Draw(int32_t(x), int32_t(y), SelectionPattern);
  }
}
