// Printing and export: PrintBmp at a larger size is the screen's picture
// scaled; a PDF printed through Qt renders (pdftoppm) to the same picture;
// a print that fails still ends its document and restores the view; exports
// of degenerate extents write nothing.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPrinterInfo>

#include <cmath>
#include <cstdlib>

#include "LayerFileSupport.h"
#include "engine/viewer/window/GisPrinterQt.h"
#include "platform/qt/GdiSurface.h"

using namespace viewer_test;

namespace {

constexpr TColor RED = 0x0000FF, BLUE = 0xFF0000, GREEN = 0x00C000;

// A printer on a picture that counts the document calls.
class ImagePrinter : public TGIS_Printer {
public:
  ImagePrinter(int32_t w, int32_t h) : page(w, h, 0xFFFFFFFFu) {}
  bool getInstalled() const override { return true; }
  gdi::Backend* getHandle() override { return backend.get(); }
  int32_t getPPI() const override { return 96; }
  int32_t getPageWidth() const override { return page.Width; }
  int32_t getPageHeight() const override { return page.Height; }
  TPoint getPageSize() const override { return TPoint{page.Width, page.Height}; }
  TRect getPrintArea() const override { return TRect{0, 0, page.Width, page.Height}; }
  bool getAborted() const override { return false; }
  int32_t getCopies() const override { return 1; }
  void setCopies(int32_t) override {}
  TPrinterOrientation getOrientation() const override { return poPortrait; }
  void setOrientation(TPrinterOrientation) override {}
  int32_t getPageNumber() const override { return 1; }
  bool getPrinting() override { return printing; }
  std::string getTitle() const override { return title; }
  void setTitle(const std::string& t) override { title = t; }
  void Abort() override {}
  void BeginDoc() override {
    ++begins;
    printing = true;
    backend = gdi::CreateImageBackend(page);
  }
  void EndDoc() override {
    ++ends;
    printing = false;
    backend.reset();
  }
  void NewPage() override {}

  gdi::Image page;
  std::unique_ptr<gdi::Backend> backend;
  bool printing = false;
  int begins = 0, ends = 0;
  std::string title;
};

// A map of three coloured areas whose edges fall between pixels.
void addMap(TGIS_Viewer& v) {
  v.BigExtentMargin = 0;
  v.Add(new PatternLayer("land", GisExtent(0, 0, 1000, 750), BLUE));
  v.Add(new PatternLayer("field", GisExtent(123.4, 200.7, 456.3, 600.2), RED));
  v.Add(new PatternLayer("wood", GisExtent(700.5, 50.5, 950.1, 301.9), GREEN));
  v.FullExtent();
}

// Pixels of big that match no pixel of small around the place they scale
// to (one pixel either way: edges may round apart).
int64_t mismatches(const gdi::Image& big, const gdi::Image& small, int32_t offX = 0,
                   int32_t offY = 0, int32_t w = -1, int32_t h = -1) {
  if (w < 0) w = big.Width;
  if (h < 0) h = big.Height;
  int64_t bad = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = rgb(big, x + offX, y + offY);
      const int32_t sx = int32_t(int64_t(x) * small.Width / w);
      const int32_t sy = int32_t(int64_t(y) * small.Height / h);
      bool found = false;
      for (int32_t dy = -1; dy <= 1 && !found; ++dy)
        for (int32_t dx = -1; dx <= 1 && !found; ++dx) {
          const int32_t px = std::clamp(sx + dx, 0, small.Width - 1);
          const int32_t py = std::clamp(sy + dy, 0, small.Height - 1);
          found = rgb(small, px, py) == c;
        }
      if (!found) ++bad;
    }
  return bad;
}

class Printing : public TestFormats {};

}  // namespace

TEST_F(Printing, PrintBmpIsTheScreenPictureScaled) {
  TGIS_Bitmap screen;
  screen.setImage(gdi::Image(640, 480));
  TGIS_Viewer v(screen);
  addMap(v);
  v.PaintFull();
  const TGIS_Extent shown = v.getVisibleExtent();
  EXPECT_EQ(rgb(screen.getImage(), 200, 200), 0xFF0000u) << "the field is painted";

  // The application's 300 dpi export of a 640 x 480 view.
  TGIS_Bitmap big;
  big.setImage(gdi::Image(300 * 640 / 96, 300 * 480 / 96));
  ASSERT_EQ(big.getWidth(), 2000);
  ASSERT_EQ(big.getHeight(), 1500);
  v.PrintBmp(&big);
  EXPECT_EQ(mismatches(big.getImage(), screen.getImage()), 0);
  // Each colour covers the scaled area it covers on the screen.
  EXPECT_EQ(rgb(big.getImage(), 625, 625), 0xFF0000u);
  EXPECT_EQ(rgb(big.getImage(), 1600, 1100), 0x00C000u);
  EXPECT_EQ(rgb(big.getImage(), 100, 100), 0x0000FFu);
  // The view is as it was.
  EXPECT_EQ(v.Device, gisDeviceBitmap);
  EXPECT_EQ(v.DCGdi, nullptr);
  EXPECT_TRUE(GisIsSameExtent(v.getVisibleExtent(), shown));
}

TEST_F(Printing, PrintBmpSizesAnEmptyBitmapFromTheView) {
  TGIS_Viewer v;
  v.SetBounds(800, 400);
  v.BigExtentMargin = 0;
  v.Add(new PatternLayer("wide", GisExtent(0, 0, 200, 100), RED));
  v.FullExtent();
  TGIS_Bitmap b;
  v.PrintBmp(&b);
  EXPECT_EQ(b.getWidth(), 800);
  EXPECT_EQ(b.getHeight(), 400);
  EXPECT_EQ(rgb(b.getImage(), 400, 200), 0xFF0000u);
  // A viewer without layers shows nothing to size from.
  TGIS_Viewer empty;
  empty.SetBounds(800, 400);
  TGIS_Bitmap none;
  empty.PrintBmp(&none);
  EXPECT_TRUE(none.Empty());
  v.PrintBmp(nullptr);
}

// A recorded picture of the view: sized like PrintBmp's bitmap, complete
// after the call, and played back it gives PrintBmp's picture. The
// clipboard takes the same picture as pixels and as a drawing.
TEST_F(Printing, PrintWmfRecordsThePrintBmpPictureAndTheClipboardTakesIt) {
  TGIS_Bitmap screen;
  screen.setImage(gdi::Image(320, 240));
  TGIS_Viewer v(screen);
  addMap(v);
  v.PaintFull();
  TGIS_Bitmap bmp;
  v.PrintBmp(&bmp);
  ASSERT_EQ(bmp.getWidth(), 320);

  struct Case {
    const char* what;
    int32_t w, h;  // the metafile's size before
    int32_t wantW, wantH;
  };
  const Case cases[] = {
      {"empty: the view's size", 0, 0, 320, 240},
      {"width given", 640, 0, 640, 480},
      {"both given", 160, 120, 160, 120},
  };
  for (const Case& c : cases) {
    TGIS_Metafile mf;
    mf.SetWidth(c.w);
    mf.SetHeight(c.h);
    v.PrintWmf(&mf);
    EXPECT_EQ(mf.getWidth(), c.wantW) << c.what;
    EXPECT_EQ(mf.getHeight(), c.wantH) << c.what;
    EXPECT_FALSE(mf.hasCanvas()) << c.what << ": the recording is complete";
    EXPECT_GT(mf.getPicture().Size(), 0u) << c.what;
    TGIS_Bitmap played;
    played.setImage(gdi::Image(c.wantW, c.wantH, 0xFFFFFFFFu));
    {
      TGIS_GDI g(played);
      g.Draw(0, 0, mf);
    }
    EXPECT_EQ(mismatches(played.getImage(), bmp.getImage()), 0) << c.what;
  }
  EXPECT_EQ(v.Device, gisDeviceBitmap);
  v.PrintWmf(nullptr);

  QGuiApplication::clipboard()->clear();
  v.PrintClipboard();
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_TRUE(mime->hasFormat("image/svg+xml"));
  const QImage pasted = QGuiApplication::clipboard()->image();
  ASSERT_EQ(pasted.width(), 320);
  ASSERT_EQ(pasted.height(), 240);
  gdi::Image pastedImage(320, 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) pastedImage.Row(y)[x] = pasted.pixel(x, y);
  EXPECT_EQ(mismatches(pastedImage, bmp.getImage()), 0);
}

TEST_F(Printing, APrintedPdfRendersToThePrintBmpPicture) {
  if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
  const std::string pdf = file("map.pdf");
  TGIS_PrinterQt printer(pdf, 96);
  // Always into the PDF file, also where a printer is installed.
  printer.printer().setOutputFormat(QPrinter::PdfFormat);
  printer.printer().setOutputFileName(QString::fromStdString(pdf));
  ASSERT_TRUE(printer.getInstalled());
  const int32_t W = printer.getPageWidth(), H = printer.getPageHeight();
  const TRect area = printer.getPrintArea();
  ASSERT_GT(W, 300);
  ASSERT_GT(H, 300);

  TGIS_Bitmap screen;
  screen.setImage(gdi::Image(640, 480));
  TGIS_Viewer v(screen);
  addMap(v);
  int before = 0, after = 0;
  v.OnBeforePrint = [&](TObject*, TGIS_Printer*) { ++before; };
  v.OnAfterPrint = [&](TObject*, TGIS_Printer*) { ++after; };
  v.Print(&printer);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_FALSE(printer.getTitle().empty()) << "the program's name stands for an empty title";
  ASSERT_TRUE(std::filesystem::exists(pdf));

  // The reference: PrintBmp of the page's printable size.
  TGIS_Bitmap ref;
  ref.setImage(gdi::Image(W, H));
  v.PrintBmp(&ref);

  const std::string cmd = "pdftoppm -r 96 -png -aa no -aaVector no -singlefile '" + pdf + "' '" +
                          file("page") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  gdi::Image page;
  std::string reason;
  ASSERT_TRUE(gdi::LoadImageFile(file("page.png"), page, reason)) << reason;
  ASSERT_GE(page.Width, area.Left + W);
  ASSERT_GE(page.Height, area.Top + H);
  // Tolerance: every rendered pixel of the printable area has the colour of
  // the bitmap at the same place or one pixel away (edges of areas may
  // round apart between the two renderers); nothing else differs.
  EXPECT_EQ(mismatches(page, ref.getImage(), area.Left, area.Top, W, H), 0);
  int64_t red = 0, green = 0;
  for (int32_t y = 0; y < page.Height; ++y)
    for (int32_t x = 0; x < page.Width; ++x) {
      red += rgb(page, x, y) == 0xFF0000u;
      green += rgb(page, x, y) == 0x00C000u;
    }
  EXPECT_GT(red, W * H / 20) << "the field is on the page";
  EXPECT_GT(green, W * H / 40) << "the wood is on the page";
}

TEST_F(Printing, AFailedPrintEndsItsDocumentAndRestoresTheView) {
  TGIS_Bitmap screen;
  screen.setImage(gdi::Image(200, 150));
  TGIS_Viewer v(screen);
  addMap(v);
  const TGIS_Extent shown = v.getVisibleExtent();
  v.PrinterModeForceBitmap = false;
  auto* field = static_cast<PatternLayer*>(v.Layers[1]);
  field->throwInPaint = true;
  ImagePrinter p(400, 300);
  EXPECT_THROW(v.Print(&p), std::runtime_error);
  EXPECT_EQ(p.begins, 1);
  EXPECT_EQ(p.ends, 1);
  EXPECT_EQ(v.Device, gisDeviceBitmap);
  EXPECT_EQ(v.DCGdi, nullptr);
  EXPECT_EQ(v.InPaintCount, 0);
  EXPECT_EQ(v.HourglassCount, 0);
  EXPECT_FALSE(v.PrinterModeForceBitmap);
  EXPECT_TRUE(GisIsSameExtent(v.getVisibleExtent(), shown));

  // Printed again, the page shows the map.
  field->throwInPaint = false;
  field->Active = true;
  v.PrintTitle = "Map";
  v.PrintSubtitle = "north";
  v.Print(&p);
  EXPECT_EQ(p.ends, 2);
  EXPECT_EQ(p.title, "Map [north]");
  EXPECT_EQ(rgb(p.page, 130, 170), 0xFF0000u) << "the field below the title bands";
  EXPECT_EQ(rgb(p.page, 200, 4), 0xFFFFFFu) << "the title band";
}

TEST_F(Printing, NoPrinterIsSaidClearly) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  v.Add(new PatternLayer("a", GisExtent(0, 0, 10, 10)));
  GisSetPrinterFactory(nullptr);
  try {
    v.Print(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(std::string(e.what()).find("No printer"), std::string::npos) << e.what();
  }
  if (!TGIS_PrinterQt::SystemPrinterInstalled()) {
    // Without a system printer and without a PDF file to fall back on.
    GisSetPrinterFactory([] { return std::make_unique<TGIS_PrinterQt>(); });
    EXPECT_THROW(v.Print(nullptr), EGIS_Exception);
    GisSetPrinterFactory(nullptr);
  }
  EXPECT_EQ(v.Device, gisDeviceWindow);
  EXPECT_EQ(v.CurrentPrinter, nullptr);
  // An empty viewer prints nothing but tells both events.
  TGIS_Viewer empty;
  ImagePrinter p(100, 100);
  int events = 0;
  empty.OnBeforePrint = empty.OnAfterPrint = [&](TObject*, TGIS_Printer*) { ++events; };
  empty.Print(&p);
  EXPECT_EQ(events, 2);
  EXPECT_EQ(p.begins, 0);
}

TEST_F(Printing, ExportWritesTheImageAndNothingForADegenerateExtent) {
  GisSetImageWriterFactory(GisCreateQtImageWriter);
  TGIS_Bitmap screen;
  screen.setImage(gdi::Image(200, 100));
  TGIS_Viewer v(screen);
  v.BigExtentMargin = 0;
  v.Add(new PatternLayer("land", GisExtent(0, 0, 200, 100), BLUE));
  v.Add(new PatternLayer("field", GisExtent(100, 0, 200, 50), RED));
  v.FullExtent();
  const TGIS_Extent shown = v.getVisibleExtent();

  // Both sizes 0: 1024 high, as wide as the extent's shape gives; 300 dpi.
  v.ExportToImage(file("map.png"), GisExtent(0, 0, 200, 100), 0, 0, 90, 0, 300);
  QImage img(QString::fromStdString(file("map.png")));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), 2048);
  EXPECT_EQ(img.height(), 1024);
  EXPECT_NEAR(img.dotsPerMeterX() * 0.0254, 300, 0.5);
  EXPECT_EQ(img.pixel(1500, 800) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(500, 300) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(v.Device, gisDeviceBitmap);
  EXPECT_TRUE(GisIsSameExtent(v.getVisibleExtent(), shown));
  EXPECT_EQ(v.getBusyText(), "");

  const double nan = std::nan("");
  const TGIS_Extent degenerate[] = {GisExtent(5, 5, 5, 5), GisNoWorld(), GisExtent(nan, 0, 10, 10),
                                    GisExtent(0, 0, INFINITY, 10)};
  for (const TGIS_Extent& e : degenerate) {
    v.ExportToImage(file("none.png"), e, 0, 0, 90, 0, 300);
    v.ExportToImage(file("none.png"), e, 100, 0, 90, 0, 300);
    EXPECT_FALSE(std::filesystem::exists(file("none.png")));
  }
  EXPECT_EQ(v.getBusyText(), "");
  EXPECT_EQ(v.HourglassCount, 0);
  // An extension no writer takes.
  try {
    v.ExportToImage(file("map.xyz"), GisExtent(0, 0, 200, 100), 100, 50, 90, 0, 96);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0036 ");
  }
  EXPECT_EQ(v.Device, gisDeviceBitmap);
  EXPECT_TRUE(GisIsSameExtent(v.getVisibleExtent(), shown));
  // A size no memory holds is refused before anything is drawn.
  try {
    v.ExportToImage(file("huge.png"), GisExtent(0, 0, 200, 100), 200000, 0, 90, 0, 96);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0130 ");
  }
  EXPECT_FALSE(std::filesystem::exists(file("huge.png")));
  // The fitted extent keeps a pixel of margin on each side.
  const TGIS_Extent f = TGIS_Viewer::FitExtent(GisExtent(0, 0, 100, 100), 102, 102);
  EXPECT_NEAR(f.XMin, -1, 1e-9);
  EXPECT_NEAR(f.YMax, 101, 1e-9);
  GisSetImageWriterFactory(nullptr);
}

TEST_F(Printing, ThePreviewPrintsPagesIntoPicturesAtScreenResolution) {
  // No printer: the built-in letter page at 96 pixels per inch.
  TGIS_PrinterPreview preview(nullptr, 96);
  EXPECT_EQ(preview.getPageSize(), (TPoint{816, 1056}));
  EXPECT_EQ(preview.getPageWidth(), 796);
  EXPECT_EQ(preview.getPageHeight(), 1036);
  EXPECT_EQ(preview.getPrintArea(), (TRect{10, 10, 796, 1036}));
  preview.setOrientation(poLandscape);
  EXPECT_EQ(preview.getPageSize(), (TPoint{1056, 816}));
  preview.setOrientation(poPortrait);
  preview.setPageNumber(0);
  EXPECT_EQ(preview.getPageNumber(), 1);
  preview.setPageNumber(20000);
  EXPECT_EQ(preview.getPageNumber(), 9999);
  EXPECT_EQ(preview.TwipsToX(-7), 7);
  EXPECT_EQ(preview.TwipsToX(0), 0);

  // With a printer its metrics come to screen resolution.
  ImagePrinter device(600, 300);  // at 96 pixels per inch
  TGIS_PrinterPreview scaled(&device, 48);
  EXPECT_EQ(scaled.getPageWidth(), 300);
  EXPECT_EQ(scaled.getPageHeight(), 150);

  // The viewer's page loop prints one page per call on a preview.
  TGIS_Bitmap screen;
  screen.setImage(gdi::Image(200, 150));
  TGIS_Viewer v(screen);
  addMap(v);
  int calls = 0;
  const TGIS_Extent shownExtent = v.getVisibleExtent();
  v.OnPrintPage = [&](TObject* sender, TGIS_Printer* p, bool& last) {
    ++calls;
    double scale = 0;
    static_cast<TGIS_Viewer*>(sender)->PrintRect(
        p, TRect{0, 0, p->getPageWidth(), p->getPageHeight()}, shownExtent, scale);
    last = false;
  };
  preview.setPageNumber(3);
  v.Print(&preview);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(preview.getPageNumber(), 3) << "not the last page: the number of before";
  EXPECT_FALSE(preview.getPrinting());
  ASSERT_NE(preview.getPage(), nullptr);
  EXPECT_EQ(preview.getPage()->getWidth(), 796);
  // The recorded page, played back, shows the map.
  TGIS_Bitmap shown;
  shown.setImage(gdi::Image(796, 1036, 0xFFFFFFFFu));
  {
    TGIS_GDI g(shown);
    g.Draw(0, 0, *preview.getPage());
    g.getCanvas().Flush();
  }
  int64_t red = 0;
  for (int32_t y = 0; y < 1036; y += 4)
    for (int32_t x = 0; x < 796; x += 4) red += rgb(shown.getImage(), x, y) == 0xFF0000u;
  EXPECT_GT(red, 1000);
  // Without a page handler: the standard page, numbered last.
  v.OnPrintPage = nullptr;
  v.Print(&preview);
  EXPECT_EQ(preview.getPageNumber(), 9999);
}

TEST_F(Printing, PrintDCReturnsTheScaleItUsed) {
  TGIS_Viewer v;
  v.SetBounds(200, 100);
  v.BigExtentMargin = 0;
  v.Add(new PatternLayer("land", GisExtent(0, 0, 2000, 1000), BLUE));
  v.Add(new PatternLayer("dot", GisExtent(990, 490, 1010, 510), RED));
  v.FullExtent();
  gdi::Image paper(400, 300, 0xFFFFFFFFu);
  auto dc = gdi::CreateImageBackend(paper);
  double scale = 0;
  v.PrintDC(dc.get(), 96, TRect{0, 0, 400, 200}, GisExtent(0, 0, 2000, 1000), scale);
  dc->Flush();
  EXPECT_GT(scale, 0) << "the scale of the whole extent";
  EXPECT_EQ(rgb(paper, 200, 100), 0xFF0000u);
  EXPECT_EQ(rgb(paper, 206, 100), 0x0000FFu) << "the dot is 4 pixels wide";
  EXPECT_EQ(rgb(paper, 10, 10), 0x0000FFu);
  EXPECT_EQ(rgb(paper, 10, 250), 0xFFFFFFu) << "nothing below the rectangle";
  // A scale given is used, around the extent's centre.
  const double asked = scale * 4;
  double used = asked;
  v.PrintDC(dc.get(), 96, TRect{0, 0, 400, 200}, GisExtent(0, 0, 2000, 1000), used);
  dc->Flush();
  EXPECT_NEAR(used, asked, asked * 1e-9);
  EXPECT_EQ(rgb(paper, 200, 100), 0xFF0000u);
  EXPECT_EQ(rgb(paper, 206, 100), 0xFF0000u) << "the dot four times larger";
  EXPECT_EQ(v.Device, gisDeviceWindow);
  EXPECT_EQ(v.DCGdi, nullptr);
  v.PrintDC(nullptr, 96, TRect{0, 0, 1, 1}, GisExtent(0, 0, 1, 1), used);
}
