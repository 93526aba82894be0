/*
 * The viewer's printer over QPrinter and the export image writers over Qt image formats. The
 * printer uses the system default printer, else a PDF file, else stays not installed. BeginDoc
 * opens one PageBackend whose painter spans the whole document; NewPage advances the page, and
 * EndDoc, Abort or the destructor finish the document. Image writers collect tiles into an
 * in-memory QImage, encode it once at FinalizeWrite and then replace the target file.
 * GisInstallQtPrinting registers both as the program's factories.
 */
#include "engine/viewer/window/GisPrinterQt.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPageLayout>
#include <QPrinterInfo>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/core/GisResource.h"
#include "engine/viewer/GisViewer.h"
#include "platform/FileReplace.h"
#include "platform/Limits.h"
#include "platform/qt/GdiQt.h"

// The page's surface: the painter stays open across primitives and is
// ended only with the document (ending a painter on a printer ends its
// document).
class TGIS_PrinterQt::PageBackend : public gdi::QtBackend {
public:
  PageBackend(QPrinter* p, int32_t w, int32_t h) : QtBackend(p, w, h, false) {}
  // Flush is a no-op so the viewer's flushes between primitives leave the painter open; only
  // Finish ends it, which ends the printer's document.
  void Flush() override {}
  void Finish() { QtBackend::Flush(); }
};

TGIS_PrinterQt::TGIS_PrinterQt(const std::string& pdfFallback, int32_t dpi) {
  if (SystemPrinterInstalled()) {
    printer_ = std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    installed_ = true;
  } else {
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // With no printer and no PDF path, installed_ stays false; BeginDoc then makes no backend, and
    // getHandle returns null.
    if (!pdfFallback.empty()) {
      printer_->setOutputFormat(QPrinter::PdfFormat);
      printer_->setOutputFileName(QString::fromStdString(pdfFallback));
      installed_ = true;
    }
  }
  // A dpi of zero or less keeps QPrinter's own resolution.
  if (dpi > 0) printer_->setResolution(dpi);
}

TGIS_PrinterQt::~TGIS_PrinterQt() {
  // A document still open when the printer is destroyed is finished.
  if (backend_) backend_->Finish();
}

bool TGIS_PrinterQt::SystemPrinterInstalled() { return !QPrinterInfo::availablePrinters().isEmpty(); }

gdi::Backend* TGIS_PrinterQt::getHandle() { return backend_.get(); }

int32_t TGIS_PrinterQt::getPageWidth() const {
  // Width and height are the printable rectangle in device pixels at the current resolution.
  // getPageSize gives the full paper instead, and getPrintArea gives the printable rectangle with
  // its offset, with exclusive right and bottom.
  return printer_->pageLayout().paintRectPixels(printer_->resolution()).width();
}

int32_t TGIS_PrinterQt::getPageHeight() const {
  return printer_->pageLayout().paintRectPixels(printer_->resolution()).height();
}

TPoint TGIS_PrinterQt::getPageSize() const {
  const QRect r = printer_->pageLayout().fullRectPixels(printer_->resolution());
  return TPoint{r.width(), r.height()};
}

TRect TGIS_PrinterQt::getPrintArea() const {
  const QRect r = printer_->pageLayout().paintRectPixels(printer_->resolution());
  return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

TPrinterOrientation TGIS_PrinterQt::getOrientation() const {
  return printer_->pageLayout().orientation() == QPageLayout::Landscape ? poLandscape : poPortrait;
}

void TGIS_PrinterQt::setOrientation(TPrinterOrientation o) {
  printer_->setPageOrientation(o == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

void TGIS_PrinterQt::BeginDoc() {
  aborted_ = false;
  // printing_ follows installed_, so with no printer NewPage does nothing; pages are counted from
  // 1. The backend is sized to the printable area.
  printing_ = installed_;
  page_ = 1;
  if (installed_)
    backend_ = std::make_unique<PageBackend>(printer_.get(), getPageWidth(), getPageHeight());
}

void TGIS_PrinterQt::EndDoc() {
  if (backend_) {
    backend_->Finish();
    backend_.reset();
  }
  printing_ = false;
}

void TGIS_PrinterQt::NewPage() {
  if (!printing_) return;
  printer_->newPage();
  ++page_;
}

void TGIS_PrinterQt::Abort() {
  aborted_ = true;
  // The abort reaches QPrinter before EndDoc finishes the backend.
  printer_->abort();
  EndDoc();
}

// ------------------------------------------------------------ image writers

namespace {

// Exports are fed in tiles of at most 512 pixels a side.
constexpr int32_t EXPORT_TILE = 512;

class QtImageWriter : public IGIS_ImageWriter {
public:
  QtImageWriter(std::string path, QByteArray format, int32_t w, int32_t h, int32_t quality,
                int32_t dpi)
      : path_(std::move(path)), format_(std::move(format)), image_(w, h, QImage::Format_RGB32),
        quality_(quality), dpi_(dpi) {
    // The image starts white, so parts no tile covers export white.
    image_.fill(Qt::white);
  }
  int32_t getWidth() const override { return image_.width(); }
  int32_t getHeight() const override { return image_.height(); }
  int32_t getTileWidth() const override { return std::min(EXPORT_TILE, image_.width()); }
  int32_t getTileHeight() const override { return std::min(EXPORT_TILE, image_.height()); }
  void Write(int32_t x, int32_t y, const gdi::Image& tile) override {
    // Tile pixels outside the image, on either side, are skipped. Alpha is forced opaque because
    // the image is RGB32.
    for (int32_t r = 0; r < tile.Height && y + r < image_.height(); ++r) {
      if (y + r < 0) continue;
      auto* row = reinterpret_cast<uint32_t*>(image_.scanLine(y + r));
      for (int32_t c = 0; c < tile.Width && x + c < image_.width(); ++c)
        if (x + c >= 0) row[x + c] = 0xFF000000u | tile.Row(r)[c];
    }
  }
  void FinalizeWrite() override {
    // Converts dpi to dots per metre; for example, 300 dpi gives 300/0.0254 ≈ 11811.
    const int dpm = int(std::lround(dpi_ / 0.0254));
    image_.setDotsPerMeterX(dpm);
    image_.setDotsPerMeterY(dpm);
    // Encoding goes to memory first, so a failed encode throws before the target file is touched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter w(&buffer, format_);
    // A quality of zero or less leaves the writer's default; otherwise it is clamped to 1..100.
    if (quality_ > 0) w.setQuality(std::clamp(quality_, 1, 100));
    if (!w.write(image_))
      throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path_, 0, w.errorString().toStdString());
    cc::files::ReplaceFile(path_, bytes.constData(), size_t(bytes.size()));
  }

private:
  std::string path_;
  QByteArray format_;
  QImage image_;
  int32_t quality_;
  int32_t dpi_;
};

}  // namespace

std::unique_ptr<IGIS_ImageWriter> GisCreateQtImageWriter(const std::string& path, int32_t width,
                                                         int32_t height, int32_t quality,
                                                         int32_t dpi) {
  // Only the four lower-cased extensions are matched, so ".jpeg" or ".tiff" gives no writer. A
  // format this Qt build cannot write also gives none.
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  QByteArray format;
  if (ext == ".bmp") format = "bmp";
  else if (ext == ".png") format = "png";
  else if (ext == ".jpg") format = "jpg";
  else if (ext == ".tif") format = "tiff";
  else return nullptr;
  if (!QImageWriter::supportedImageFormats().contains(format)) return nullptr;
  // The pixel count is formed in 64 bits so a large width times height cannot overflow before the
  // limit check.
  if (width <= 0 || height <= 0 || int64_t(width) * height > cc::limits::MaxPicturePixels)
    throw EGIS_Exception(GIS_RS_ERR_IMAGETOBIG, path, 0);
  auto w = std::make_unique<QtImageWriter>(path, format, width, height, quality, dpi);
  // A QImage that could not be allocated is null with width 0, which this check reports as too
  // big.
  if (w->getWidth() != width) throw EGIS_Exception(GIS_RS_ERR_IMAGETOBIG, path, 0);
  return w;
}

void GisInstallQtPrinting(const std::string& pdfFallback) {
  // The path is captured by value, so every printer the factory makes falls back to the same PDF
  // file at 300 dpi.
  GisSetPrinterFactory([pdfFallback] { return std::make_unique<TGIS_PrinterQt>(pdfFallback); });
  GisSetImageWriterFactory(GisCreateQtImageWriter);
}
