// The viewer's view of a printing device: page metrics in device pixels and
// in twips, copies, title and the document calls. Printing code (the
// viewer's Print) sees only this class; the device behind it is the
// platform's (the window library's printer, engine/viewer/window), so the
// engine needs no printing library. The canvas is valid between BeginDoc
// and EndDoc.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/GisGraphics.h"
#include "engine/core/GisTypes.h"
#include "platform/Gdi.h"

enum TPrinterOrientation : uint8_t { poPortrait, poLandscape };

class TGIS_Printer {
public:
  virtual ~TGIS_Printer() = default;

  // False when there is no device to print on.
  virtual bool getInstalled() const = 0;
  // The page's drawing surface while a document is open; none otherwise.
  virtual gdi::Backend* getHandle() = 0;
  // Pixels per inch of the device.
  virtual int32_t getPPI() const = 0;
  // Printable pixels.
  virtual int32_t getPageWidth() const = 0;
  virtual int32_t getPageHeight() const = 0;
  // The whole sheet in device pixels.
  virtual TPoint getPageSize() const = 0;
  // The printable area on the sheet in device pixels.
  virtual TRect getPrintArea() const = 0;
  virtual bool getAborted() const = 0;
  virtual int32_t getCopies() const = 0;
  virtual void setCopies(int32_t n) = 0;
  virtual TPrinterOrientation getOrientation() const = 0;
  virtual void setOrientation(TPrinterOrientation o) = 0;
  virtual int32_t getPageNumber() const = 0;
  virtual void setPageNumber(int32_t) {}
  virtual bool getPrinting() = 0;
  virtual std::string getTitle() const = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual bool getPreview() const { return false; }
  virtual void Abort() = 0;
  virtual void BeginDoc() = 0;
  virtual void EndDoc() = 0;
  virtual void NewPage() = 0;

  TPoint getPageSizeAsTwips() const;
  TRect getPrintAreaAsTwips() const;
  // Twips to device pixels: a negative value is pixels already, 0 stays 0,
  // a positive size is at least one pixel.
  int32_t TwipsToX(int32_t t) const;
  int32_t TwipsToY(int32_t t) const { return TwipsToX(t); }
};

class TGIS_Metafile;

// Pages rendered into recorded pictures at screen resolution instead of a
// device: one picture per page, the current one replaced by NewPage. With
// a printer, the page metrics are the printer's brought to screen
// resolution; without one (or with one not installed), a letter-size page.
class TGIS_PrinterPreview : public TGIS_Printer {
public:
  // The printer is kept, not owned; none gives the built-in page.
  explicit TGIS_PrinterPreview(TGIS_Printer* printer = nullptr, int32_t screenPPI = 96);
  ~TGIS_PrinterPreview() override;

  // The current page's picture; none before the first page.
  TGIS_Metafile* getPage() { return page_.get(); }

  bool getInstalled() const override { return true; }
  gdi::Backend* getHandle() override;
  int32_t getPPI() const override { return ppi_; }
  int32_t getPageWidth() const override;
  int32_t getPageHeight() const override;
  TPoint getPageSize() const override;
  TRect getPrintArea() const override;
  bool getAborted() const override { return aborted_; }
  int32_t getCopies() const override { return printer_ ? printer_->getCopies() : 1; }
  void setCopies(int32_t n) override {
    if (printer_) printer_->setCopies(n);
  }
  TPrinterOrientation getOrientation() const override {
    return printer_ ? printer_->getOrientation() : orientation_;
  }
  void setOrientation(TPrinterOrientation o) override;
  int32_t getPageNumber() const override { return pageNumber_; }
  // Clamped to 1..9999.
  void setPageNumber(int32_t n) override;
  bool getPrinting() override { return printing_; }
  std::string getTitle() const override { return printer_ ? printer_->getTitle() : title_; }
  void setTitle(const std::string& t) override;
  bool getPreview() const override { return true; }
  void Abort() override;
  void BeginDoc() override;
  void EndDoc() override;
  void NewPage() override;

private:
  // Device pixels to screen pixels.
  int32_t toScreen(int32_t v) const;

  TGIS_Printer* printer_ = nullptr;
  std::unique_ptr<TGIS_Metafile> page_;
  int32_t ppi_ = 96;
  TPrinterOrientation orientation_ = poPortrait;
  int32_t pageNumber_ = 1;
  bool aborted_ = false;
  bool printing_ = false;
  std::string title_;
};

// The program's current printer, made by the factory the window layer
// installs; none without one (a program without windows cannot print on
// paper).
using TGIS_PrinterFactory = std::function<std::unique_ptr<TGIS_Printer>()>;
void GisSetPrinterFactory(TGIS_PrinterFactory factory);
std::unique_ptr<TGIS_Printer> GisCreateCurrentPrinter();

// Writers of exported images by extension: the factory gets the path, the
// size in pixels and the resolution, and returns the writer (see
// IGIS_BigImage in GisViewer.h) or none for an extension it does not know.
class IGIS_ImageWriter;
using TGIS_ImageWriterFactory = std::function<std::unique_ptr<IGIS_ImageWriter>(
    const std::string& path, int32_t width, int32_t height, int32_t quality, int32_t dpi)>;
void GisSetImageWriterFactory(TGIS_ImageWriterFactory factory);
std::unique_ptr<IGIS_ImageWriter> GisCreateImageWriter(const std::string& path, int32_t width,
                                                       int32_t height, int32_t quality,
                                                       int32_t dpi);

// The engine's own raster writers (installed by the raster library): the
// writer of a path's extension made for the fitted extent and sub-format,
// or none for an extension they do not write; and the capability list of
// that writer (none for such an extension). Export tries them before the
// image-writer factory above.
using TGIS_PixelWriterFactory = std::function<std::unique_ptr<IGIS_ImageWriter>(
    const std::string& path, const TGIS_Extent& extent, int32_t width, int32_t height,
    int32_t quality, int32_t subFormat, int32_t dpi)>;
using TGIS_PixelCapabilitiesFactory =
    std::function<std::optional<std::vector<std::unique_ptr<TGIS_PixelCapabilities>>>(
        const std::string& path)>;
void GisSetPixelWriterFactory(TGIS_PixelWriterFactory create,
                              TGIS_PixelCapabilitiesFactory capabilities);

// A store of grid values written tile by tile (the database raster stores):
// tiles of at most 512 x 512 cells, (x, y) their upper-left cell.
class IGIS_GridWriter {
public:
  virtual ~IGIS_GridWriter() = default;
  virtual void WriteGrid(int32_t x, int32_t y, const TGIS_GridArray& grid) = 0;
  virtual void FinalizeWrite() = 0;
};
// The store for a path, or none when no store accepts it.
using TGIS_GridWriterFactory = std::function<std::unique_ptr<IGIS_GridWriter>(
    const std::string& path, const TGIS_Extent& extent, int32_t width, int32_t height,
    int32_t quality, int32_t subFormat, int32_t dpi)>;
void GisSetGridWriterFactory(TGIS_GridWriterFactory factory);

