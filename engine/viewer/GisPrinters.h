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
#include <string>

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
