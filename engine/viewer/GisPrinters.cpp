/*
 * Implements the preview printer, which records pages as metafiles at screen resolution. When a
 * wrapped printer is installed, page metrics come from it, scaled from its PPI to the screen PPI,
 * and copies, orientation and title are forwarded to it; otherwise a letter page of 8.5 by 11
 * inches is computed from ppi_. BeginDoc resets the counter and calls NewPage, which replaces the
 * current metafile; EndDoc calls PostCanvas on the last page.
 */
#include "engine/viewer/GisPrinters.h"

#include <algorithm>
#include <cmath>

#include "engine/core/GisGraphics.h"

// A printer that reports itself not installed is dropped here, and a non-positive screen PPI falls
// back to 96.
TGIS_PrinterPreview::TGIS_PrinterPreview(TGIS_Printer* printer, int32_t screenPPI)
    : printer_(printer && printer->getInstalled() ? printer : nullptr),
      ppi_(screenPPI > 0 ? screenPPI : 96) {}

TGIS_PrinterPreview::~TGIS_PrinterPreview() = default;

int32_t TGIS_PrinterPreview::toScreen(int32_t v) const {
  const int32_t dev = printer_ ? printer_->getPPI() : 0;
  if (dev <= 0) return v;
  // The value is widened to 64 bits before multiplying so large values cannot overflow: 4800
  // device pixels at 600 PPI on a 96 PPI screen give 768. A device PPI of zero or less returns the
  // value unscaled.
  return int32_t(int64_t(v) * ppi_ / dev);
}

gdi::Backend* TGIS_PrinterPreview::getHandle() {
  // Asking for the canvas before BeginDoc creates a first page, and that also advances the page
  // number.
  if (!page_) NewPage();
  return page_->getCanvas();
}

int32_t TGIS_PrinterPreview::getPageWidth() const {
  if (printer_) return toScreen(printer_->getPageWidth());
  const double inches = getOrientation() == poLandscape ? 11 : 8.5;
  // The built-in page is reduced by a 20-pixel margin: a portrait page at 96 PPI is 8.5*96-20 =
  // 796 pixels wide.
  return int32_t(std::nearbyint(inches * ppi_ - 20));
}

int32_t TGIS_PrinterPreview::getPageHeight() const {
  if (printer_) return toScreen(printer_->getPageHeight());
  const double inches = getOrientation() == poLandscape ? 8.5 : 11;
  return int32_t(std::nearbyint(inches * ppi_ - 20));
}

TPoint TGIS_PrinterPreview::getPageSize() const {
  if (printer_) {
    const TPoint s = printer_->getPageSize();
    return TPoint{toScreen(s.X), toScreen(s.Y)};
  }
  const bool land = getOrientation() == poLandscape;
  return TPoint{int32_t(std::nearbyint((land ? 11 : 8.5) * ppi_)),
                int32_t(std::nearbyint((land ? 8.5 : 11) * ppi_))};
}

TRect TGIS_PrinterPreview::getPrintArea() const {
  if (printer_) {
    const TRect r = printer_->getPrintArea();
    return TRect{toScreen(r.Left), toScreen(r.Top), toScreen(r.Right), toScreen(r.Bottom)};
  }
  const TPoint s = getPageSize();
  // Right and Bottom are the sheet size minus 20, so the area is inset by 10 at the left and top
  // and by 20 at the right and bottom.
  return TRect{10, 10, s.X - 20, s.Y - 20};
}

void TGIS_PrinterPreview::setOrientation(TPrinterOrientation o) {
  if (printer_)
    printer_->setOrientation(o);
  else
    orientation_ = o;
}

void TGIS_PrinterPreview::setPageNumber(int32_t n) { pageNumber_ = std::clamp(n, 1, 9999); }

void TGIS_PrinterPreview::setTitle(const std::string& t) {
  if (printer_)
    printer_->setTitle(t);
  else
    title_ = t;
}

void TGIS_PrinterPreview::BeginDoc() {
  // The counter is zeroed here so that the NewPage call below numbers the first page 1.
  pageNumber_ = 0;
  aborted_ = false;
  printing_ = true;
  page_.reset();
  NewPage();
}

void TGIS_PrinterPreview::EndDoc() {
  if (page_) page_->PostCanvas();
  printing_ = false;
}

void TGIS_PrinterPreview::Abort() {
  aborted_ = true;
  EndDoc();
}

void TGIS_PrinterPreview::NewPage() {
  ++pageNumber_;
  page_ = std::make_unique<TGIS_Metafile>();
  page_->SetWidth(getPageWidth());
  page_->SetHeight(getPageHeight());
}
