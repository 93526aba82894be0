// Printing and image export: the viewer draws its layers on a printer page,
// on any drawing surface, on a bitmap, or into an image file tile by tile.
// Each job switches the viewer's device and restores the whole paint state
// afterwards, however the job ends.
#include <cmath>
#include <filesystem>

#include "engine/core/GisFormat.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/viewer/GisViewer.h"
#include "platform/Limits.h"
#include "platform/qt/GdiSurface.h"

namespace {

// Shown when printing is asked for and no printer exists.
const char* const NO_PRINTER = "No printer is installed";

// Function-local statics are built on first use; each factory stays empty until a setter stores
// one, and callers test for emptiness before calling.
TGIS_PrinterFactory& printerFactory() {
  static TGIS_PrinterFactory f;
  return f;
}

TGIS_ImageWriterFactory& writerFactory() {
  static TGIS_ImageWriterFactory f;
  return f;
}

// The pixel writer factory and its capability factory are stored and replaced together.
struct PixelWriters {
  TGIS_PixelWriterFactory create;
  TGIS_PixelCapabilitiesFactory capabilities;
};
PixelWriters& pixelWriters() {
  static PixelWriters f;
  return f;
}

TGIS_GridWriterFactory& gridWriterFactory() {
  static TGIS_GridWriterFactory f;
  return f;
}

// Grid export tiles: cells a side.
constexpr int32_t GridTileCells = 512;

// 1440 twips per inch, with a missing resolution taken as 96 ppi: 850 pixels at 300 ppi give 4080
// twips.
int32_t twips(int32_t v, int32_t ppi) {
  return GisScreenRound(double(v) * 1440.0 / (ppi > 0 ? ppi : 96));
}

// An extent of finite numbers with some width or height.
bool exportable(const TGIS_Extent& e) {
  // A no-world or non-finite extent fails; one non-zero side suffices, so a vertical line extent
  // passes.
  if (GisIsNoWorld(e)) return false;
  const double v[4] = {e.XMin, e.YMin, e.XMax, e.YMax};
  for (double c : v)
    if (!std::isfinite(c)) return false;
  return e.XMax - e.XMin > 0 || e.YMax - e.YMin > 0;
}

std::string programName() {
  std::error_code ec;
  // The name comes from the process's executable link; when it cannot be read the title is
  // "program".
  const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("program") : p.filename().string();
}

}  // namespace

// ------------------------------------------------------------ printer

TPoint TGIS_Printer::getPageSizeAsTwips() const {
  // Page size and print area are reported in twips at the printer's resolution.
  const TPoint s = getPageSize();
  return TPoint{twips(s.X, getPPI()), twips(s.Y, getPPI())};
}

TRect TGIS_Printer::getPrintAreaAsTwips() const {
  const TRect r = getPrintArea();
  const int32_t ppi = getPPI();
  return TRect{twips(r.Left, ppi), twips(r.Top, ppi), twips(r.Right, ppi), twips(r.Bottom, ppi)};
}

int32_t TGIS_Printer::TwipsToX(int32_t t) const {
  // A negative value is returned negated as a pixel count; INT32_MIN maps to INT32_MAX because its
  // negation would overflow.
  if (t < 0) return t == INT32_MIN ? INT32_MAX : -t;
  if (t == 0) return 0;
  const double v = double(t) * getPPI();
  // Any positive amount up to one pixel's twips gives at least 1 pixel: at 600 ppi, t = 1 gives 1
  // and t = 1440 gives 600.
  return v <= 1440 ? 1 : GisScreenRound(v / 1440.0);
}

void GisSetPrinterFactory(TGIS_PrinterFactory factory) { printerFactory() = std::move(factory); }

std::unique_ptr<TGIS_Printer> GisCreateCurrentPrinter() {
  // Without a factory there is no printer, and Print reports that none is installed.
  return printerFactory() ? printerFactory()() : nullptr;
}

void GisSetImageWriterFactory(TGIS_ImageWriterFactory factory) {
  writerFactory() = std::move(factory);
}

void GisSetPixelWriterFactory(TGIS_PixelWriterFactory create,
                              TGIS_PixelCapabilitiesFactory capabilities) {
  pixelWriters() = {std::move(create), std::move(capabilities)};
}

void GisSetGridWriterFactory(TGIS_GridWriterFactory factory) {
  gridWriterFactory() = std::move(factory);
}

std::unique_ptr<IGIS_ImageWriter> GisCreateImageWriter(const std::string& path, int32_t width,
                                                       int32_t height, int32_t quality,
                                                       int32_t dpi) {
  return writerFactory() ? writerFactory()(path, width, height, quality, dpi) : nullptr;
}

// ------------------------------------------------------------ Print

void TGIS_Viewer::Print(TGIS_Printer* printer) {
  if (getInPaint()) return;
  std::unique_ptr<TGIS_Printer> owned;
  // A missing printer is made for this call only; CurrentPrinter is cleared at the end only in
  // that case, so a caller's printer stays set.
  if (!printer) {
    owned = GisCreateCurrentPrinter();
    printer = owned.get();
  }
  if (!printer || !printer->getInstalled()) throw EGIS_Exception(NO_PRINTER, "", 0);
  CurrentPrinter = printer;
  struct Finish {
    TGIS_Viewer& v;
    bool owned;
    ~Finish() {
      if (owned) v.CurrentPrinter = nullptr;
    }
  } finish{*this, owned != nullptr};
  if (OnBeforePrint) OnBeforePrint(this, printer);

  std::string title = PrintTitle;
  // "Roads" with subtitle "North" gives "Roads [North]"; a subtitle alone gives " [North]".
  if (!PrintSubtitle.empty()) title += " [" + PrintSubtitle + "]";
  if (title.empty()) title = programName();
  printer->setTitle(title);

  // The page number is read before BeginDoc and set again once printing starts.
  const int32_t page = printer->getPageNumber();
  DCSize = TPoint{printer->getPageWidth(), printer->getPageHeight()};

  // With no known map extent no document is begun; only the before and after events run.
  if (!GisIsNoWorld(Extent)) {
    const TGIS_Extent ve = getVisibleExtent();
    std::unique_ptr<T_paintState> state = storePaintState();
    // Whatever happens below, the document ends and the view comes back.
    struct Restore {
      TGIS_Viewer& v;
      TGIS_Printer* printer;
      std::unique_ptr<T_paintState>& state;
      bool forceBitmap;
      bool begun = false;
      // EndDoc is skipped when the document never began or the printer aborted; errors from ending
      // and restoring are swallowed because this runs in a destructor.
      ~Restore() {
        try {
          if (begun && !printer->getAborted()) printer->EndDoc();
        } catch (...) {
        }
        v.PrinterModeForceBitmap = forceBitmap;
        try {
          v.restorePaintState(state);
        } catch (...) {
        }
      }
    } restore{*this, printer, state, PrinterModeForceBitmap};
    // The page's surface goes first, before the document ends.
    std::unique_ptr<TGIS_GDI> dc;
    printer->BeginDoc();
    restore.begun = true;
    // The page surface exists only while the printer is printing and has a handle.
    if (printer->getPrinting() && printer->getHandle()) {
      printer->setPageNumber(page);
      dc = std::make_unique<TGIS_GDI>(*printer->getHandle());
      dc->Font.setPixelsPerInch(printer->getPPI());
      DCGdi = dc.get();
      Device = gisDeviceDC;
      dc->Brush.setStyle(bsSolid);
      // The page starts with a white brush and a solid black pen of one pixel.
      dc->Brush.setColor(GisSafeColor(0xFFFFFF));
      dc->Pen.setColor(0);
      dc->Pen.setWidth(1);
      dc->Pen.setStyle(psSolid);
      if (OnPrintPage) {
        // The handler sets last to false to ask for another page. In preview one page is drawn,
        // and the page number becomes 9999 when it was the last.
        for (;;) {
          bool last = true;
          OnPrintPage(this, printer, last);
          if (printer->getPreview()) {
            if (last) printer->setPageNumber(9999);
            break;
          }
          if (last || printer->getAborted()) break;
          printer->NewPage();
        }
      } else {
        // A band is the text height plus 10 percent: text 50 pixels high takes 55; empty text
        // takes none.
        auto band = [&](const std::string& text, TGIS_Font& font) {
          if (text.empty()) return 0;
          dc->Font.Assign(font);
          dc->Font.setPixelsPerInch(printer->getPPI());
          return dc->TextHeight(text) * 110 / 100;
        };
        const int32_t W = DCSize.X, H = DCSize.Y;
        const int32_t tH = band(PrintTitle, PrintTitleFont);
        const int32_t sH = band(PrintSubtitle, PrintSubtitleFont);
        const int32_t fH = band(PrintFooter, PrintFooterFont);
        auto draw = [&](const std::string& text, TGIS_Font& font, const TRect& r) {
          if (text.empty()) return;
          dc->Font.Assign(font);
          dc->Font.setPixelsPerInch(printer->getPPI());
          dc->SetBkMode(gdi::TRANSPARENT);
          // Text is centred in its band horizontally and vertically.
          const int32_t x = r.Left + (r.Right - r.Left - dc->TextWidth(text)) / 2;
          const int32_t y = r.Top + (r.Bottom - r.Top - dc->TextHeight(text)) / 2;
          dc->TextOut(x, y, text);
        };
        draw(PrintTitle, PrintTitleFont, TRect{0, 0, W, tH});
        draw(PrintSubtitle, PrintSubtitleFont, TRect{0, tH, W, tH + sH});
        draw(PrintFooter, PrintFooterFont, TRect{0, H - fH, W, H});
        double scale = 0;
        // The map fills the page between the title bands and the footer; a scale of 0 lets the
        // extent decide the scale.
        PrintRect(printer, TRect{0, tH + sH, W, H - fH}, ve, scale);
        printer->setPageNumber(9999);
      }
    }
    // DCGdi is cleared before dc is destroyed at the end of this block.
    DCGdi = nullptr;
  }
  if (OnAfterPrint) OnAfterPrint(this, printer);
}

void TGIS_Viewer::PrintRect(TGIS_Printer* printer, const TRect& rect, const TGIS_Extent& extent,
                            double& scale) {
  if (!printer) return;
  // The printer's handle and resolution go to PrintDC, which returns early on a missing handle.
  PrintDC(printer->getHandle(), printer->getPPI(), rect, extent, scale);
}

void TGIS_Viewer::PrintDC(gdi::Backend* dc, int32_t ppi, const TRect& rect,
                          const TGIS_Extent& extent, double& scale) {
  if (!dc) return;
  // The backend is wrapped for this call only; a resolution of zero or less is taken as 96 ppi.
  TGIS_GDI gdi(*dc);
  gdi.Font.setPixelsPerInch(ppi > 0 ? ppi : 96);
  std::unique_ptr<T_paintState> state = storePaintState();
  struct Restore {
    TGIS_Viewer& v;
    TGIS_GDI& gdi;
    std::unique_ptr<T_paintState>& state;
    ~Restore() {
      gdi.SelectClipRgn(nullptr);
      try {
        v.restorePaintState(state);
      } catch (...) {
      }
    }
  } restore{*this, gdi, state};
  DCGdi = &gdi;
  Device = gisDeviceDC;
  // The offset stays zero while extent and scale are fitted to the rectangle's size, then moves to
  // its corner so drawing lands inside it.
  DCSize = TPoint{rect.Right - rect.Left, rect.Bottom - rect.Top};
  PrintOffset = TPoint{0, 0};
  setVisibleExtent(extent);
  // A positive scale overrides the one the extent gives; the scale used is written back for the
  // caller.
  if (scale > 1e-10) setScale(scale);
  scale = getScale();
  LabelsArea->Reset();
  PrintOffset = TPoint{rect.Left, rect.Top};
  // Drawing is clipped to the rectangle, and the restore removes the clip.
  gdi.IntersectClipRect(rect.Left, rect.Top, rect.Right, rect.Bottom);
  PaintFull();
  dc->Flush();
}

bool TGIS_Viewer::printSize(int32_t& w, int32_t& h) {
  const TGIS_Extent ve = getVisibleExtent();
  const double dx = ve.XMax - ve.XMin, dy = ve.YMax - ve.YMin;
  // Both sizes zero use the window's client height.
  if (w == 0 && h == 0) h = getClientHeight();
  // A view without width or height gives no picture.
  if (!(dx > 0) || !(dy > 0) || !std::isfinite(dx) || !std::isfinite(dy)) return false;
  // An extent of 2000 x 1000 with h = 500 gives w = 1000.
  if (w == 0) w = GisScreenRound(dx / dy * h);
  if (h == 0) h = GisScreenRound(dy / dx * w);
  if (w <= 0 || h <= 0) return false;
  // Pictures above the platform's pixel limit are refused with an error instead of being
  // allocated.
  if (int64_t(w) * h > cc::limits::MaxPicturePixels)
    throw EGIS_Exception(GIS_RS_ERR_IMAGETOBIG, "", 0);
  return true;
}

void TGIS_Viewer::PrintBmp(TGIS_Bitmap* bitmap) {
  if (!bitmap) return;
  const TGIS_Extent ve = getVisibleExtent();
  int32_t w = bitmap->getWidth(), h = bitmap->getHeight();
  if (!printSize(w, h)) return;
  // A bitmap of another size is replaced by a white picture of the computed size.
  if (bitmap->getWidth() != w || bitmap->getHeight() != h)
    bitmap->setImage(gdi::Image(w, h, 0xFFFFFFFFu));
  TGIS_GDI canvas(*bitmap);
  double scale = 0;
  PrintDC(&canvas.getCanvas(), 96, TRect{0, 0, w, h}, ve, scale);
  canvas.getCanvas().Flush();
}

void TGIS_Viewer::PrintWmf(TGIS_Metafile* metafile) {
  if (!metafile) return;
  const TGIS_Extent ve = getVisibleExtent();
  int32_t w = metafile->getWidth(), h = metafile->getHeight();
  if (!printSize(w, h)) return;
  // Setting the size ends an earlier recording; the surface then records
  // anew over the whole picture, and posting the canvas completes it.
  metafile->SetWidth(w);
  metafile->SetHeight(h);
  struct Post {
    TGIS_Metafile& m;
    // post is declared before canvas, so PostCanvas runs after the canvas is gone.
    ~Post() { m.PostCanvas(); }
  } post{*metafile};
  TGIS_GDI canvas(*metafile);
  double scale = 0;
  // The metafile draws at the resolution its canvas reports.
  PrintDC(&canvas.getCanvas(), canvas.getCanvas().LogPixelsY(), TRect{0, 0, w, h}, ve, scale);
}

void TGIS_Viewer::PrintClipboard() {
  TGIS_Metafile metafile;
  PrintWmf(&metafile);
  // Nothing goes to the clipboard when no picture was made.
  if (metafile.getWidth() <= 0 || metafile.getHeight() <= 0) return;
  gdi::SetClipboardPicture(metafile.getPicture(), metafile.getWidth(), metafile.getHeight());
}

bool TGIS_Viewer::GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid) {
  bool any = false;
  // Every pixel layer is asked and may write into the same grid; true when any of them wrote.
  for (TGIS_LayerAbstract* l : Layers)
    if (l->isPixelLayer() && l->GetGrid(extent, grid)) any = true;
  return any;
}

// ------------------------------------------------------------ export

TGIS_Extent TGIS_Viewer::FitExtent(const TGIS_Extent& e, int32_t w, int32_t h) {
  // The zoom keeps one pixel free on each side, (w - 2) / dx, and the smaller of the two zooms
  // wins so the whole extent fits: 100 x 50 in 202 x 52 gives zx = 2, zy = 1, so z = 1 and a 202 x
  // 52 extent around the centre.
  const double dx = std::fabs(e.XMax - e.XMin), dy = std::fabs(e.YMax - e.YMin);
  double zx = 0, zy = 0;
  if (dx != 0) zx = (w - 2) / dx;
  if (dy != 0) zy = (h - 2) / dy;
  const double z = (dy != 0 && (dx == 0 || zx >= zy)) ? zy : zx;
  // An extent with no size gives a zero extent, which the callers reject.
  if (!(z > 0) || !std::isfinite(z)) return GisExtent(0, 0, 0, 0);
  const TGIS_Point c = GisCenterPoint(e);
  return GisExtent(c.X - w / 2.0 / z, c.Y - h / 2.0 / z, c.X + w / 2.0 / z, c.Y + h / 2.0 / z);
}

namespace {

// The size of an export (both 0: 1024 high; one 0: from the extent's
// shape) and the extent fitted to it; false when there is nothing to write.
bool exportSize(const TGIS_Extent& extent, int32_t& width, int32_t& height, TGIS_Extent& fitted) {
  const double dx = std::fabs(extent.XMax - extent.XMin), dy = std::fabs(extent.YMax - extent.YMin);
  // Both zero with an extent of 3000 x 1500 give 2048 x 1024; sizes of 2 or less are refused
  // because FitExtent takes 2 pixels off.
  if (width == 0 && height == 0) height = 1024;
  if (width == 0) {
    if (!(dy > 0)) return false;
    width = GisScreenRound(dx / dy * height);
  }
  if (height == 0) {
    if (!(dx > 0)) return false;
    height = GisScreenRound(dy / dx * width);
  }
  if (width <= 2 || height <= 2) return false;
  fitted = TGIS_Viewer::FitExtent(extent, width, height);
  return exportable(fitted);
}

}  // namespace

std::vector<std::unique_ptr<TGIS_PixelCapabilities>> TGIS_Viewer::ExportToImageCapabilities(
    const std::string& path) {
  // A missing factory or an empty answer counts as an unknown file type.
  if (pixelWriters().capabilities)
    if (auto list = pixelWriters().capabilities(path)) return std::move(*list);
  throw EGIS_Exception(GIS_RS_ERR_FILEEXTENSION, path, 0);
}

void TGIS_Viewer::ExportToGrid(const std::string& path, const TGIS_Extent& extent, int32_t width,
                               int32_t height, int32_t quality, int32_t subFormat) {
  if (getInPaint() || !exportable(extent)) return;
  LabelsArea->Reset();
  TGIS_Extent fitted;
  if (!exportSize(extent, width, height, fitted)) return;
  std::unique_ptr<IGIS_GridWriter> writer;
  if (gridWriterFactory())
    writer = gridWriterFactory()(path, fitted, width, height, quality, subFormat, 300);
  if (!writer) throw EGIS_Exception(GIS_RS_ERR_FILEEXTENSION, path, 0);
  BusyPrepare(this, GisFormat(GIS_RS_BUSY_EXPORT, {std::filesystem::path(path).filename().string()}));
  struct Release {
    TGIS_Viewer& v;
    ~Release() {
      try {
        v.BusyRelease(&v);
      } catch (...) {
      }
    }
  } release{*this};
  // Tiles rounded up per axis: 1000 x 600 cells give 2 * 2 = 4.
  const int32_t total = ((width - 1) / GridTileCells + 1) * ((height - 1) / GridTileCells + 1);
  // Tiles run by columns from the left and rows down from the top; edge tiles keep the full 512
  // cells and reach past the fitted extent.
  const double cw = (fitted.XMax - fitted.XMin) / width, ch = (fitted.YMax - fitted.YMin) / height;
  int32_t count = 0;
  for (int32_t c = 0; c < width; c += GridTileCells)
    for (int32_t r = 0; r < height; r += GridTileCells) {
      const TGIS_Extent tile = GisExtent(fitted.XMin + cw * c, fitted.YMax - ch * (r + GridTileCells),
                                         fitted.XMin + cw * (c + GridTileCells), fitted.YMax - ch * r);
      // Each cell starts at 32768.0f and keeps it where no layer writes.
      TGIS_GridArray grid(GridTileCells, TGIS_SingleArray(GridTileCells, 32768.0f));
      GetGrid(tile, grid);
      writer->WriteGrid(c, r, grid);
      ++count;
      bool abort = false;
      BusyShake(this, count, total, abort);
      // A stopped export returns without finishing the writer.
      if (abort) return;
    }
  // The paint count is raised while the writer finishes, so paint and export requests return early
  // meanwhile.
  ++InPaintCount;
  struct Count {
    TGIS_Viewer& v;
    ~Count() { --v.InPaintCount; }
  } inPaint{*this};
  writer->FinalizeWrite();
}

void TGIS_Viewer::ExportToImage(const std::string& path, const TGIS_Extent& extent, int32_t width,
                                int32_t height, int32_t quality, int32_t subFormat, int32_t dpi) {
  if (getInPaint() || !exportable(extent)) return;
  TGIS_Extent fitted;
  if (!exportSize(extent, width, height, fitted)) return;

  std::unique_ptr<IGIS_ImageWriter> writer;
  if (pixelWriters().create)
    writer = pixelWriters().create(path, fitted, width, height, quality, subFormat, dpi > 0 ? dpi : 96);
  if (!writer) writer = GisCreateImageWriter(path, width, height, quality, dpi > 0 ? dpi : 96);
  if (!writer) throw EGIS_Exception(GIS_RS_ERR_FILEEXTENSION, path, 0);
  LabelsArea->Reset();
  std::unique_ptr<T_paintState> state = storePaintState();
  // The painting goes tile by tile to the writer; the view's device and
  // extent come back at the end.
  struct Restore {
    TGIS_Viewer& v;
    std::unique_ptr<T_paintState>& state;
    bool busy = false;
    // On every exit the writer is detached, the busy state released if it was taken, and the saved
    // paint state put back.
    ~Restore() {
      v.BigImage = nullptr;
      try {
        if (busy) v.BusyRelease(&v);
      } catch (...) {
      }
      try {
        v.restorePaintState(state);
      } catch (...) {
      }
    }
  } restore{*this, state};
  BigImage = writer.get();
  BusyPrepare(this, GisFormat(GIS_RS_BUSY_EXPORT, {std::filesystem::path(path).filename().string()}));
  restore.busy = true;
  PrintOffset = TPoint{0, 0};
  // With this device PaintFull draws export tiles into the ghost and hands each to BigImage.
  Device = gisDeviceBigImage;
  // The drawing's pixels per inch are the file's resolution.
  if (TGIS_GDI* c = getCanvas()) c->Font.setPixelsPerInch(dpi > 0 ? dpi : 96);
  // The extent is set inside a lock that is released through unlockAndNotRedraw rather than a
  // plain unlock.
  Lock();
  setVisibleExtent(fitted);
  unlockAndNotRedraw();
  BigImageStopped = false;
  PaintFull();
  // Stopped by the busy event (Esc): the writer goes unfinished, so the
  // file or store it would replace stays as it was.
  if (BigImageStopped) return;
  // The paint count is raised while the writer finishes, so paints and exports requested meanwhile
  // return early.
  ++InPaintCount;
  struct Count {
    TGIS_Viewer& v;
    ~Count() { --v.InPaintCount; }
  } count{*this};
  writer->FinalizeWrite();
}
