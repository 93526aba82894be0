// The viewer's printer over Qt's print support, and the image writers of
// exports over Qt's image formats. GisInstallQtPrinting makes both the
// program's defaults: the current printer is the system's default printer
// or, where none is installed, a PDF file at the path given.
#pragma once

#include <QPrinter>

#include <memory>
#include <string>

#include "engine/viewer/GisPrinters.h"

namespace gdi {
class QtBackend;
}

class TGIS_PrinterQt : public TGIS_Printer {
public:
  // The system's default printer; with none installed and a PDF path, a
  // PDF file there; with neither, a printer that is not installed.
  explicit TGIS_PrinterQt(const std::string& pdfFallback = std::string(), int32_t dpi = 300);
  ~TGIS_PrinterQt() override;

  // True when the system lists at least one printer.
  static bool SystemPrinterInstalled();
  QPrinter& printer() { return *printer_; }

  bool getInstalled() const override { return installed_; }
  gdi::Backend* getHandle() override;
  int32_t getPPI() const override { return printer_->resolution(); }
  int32_t getPageWidth() const override;
  int32_t getPageHeight() const override;
  TPoint getPageSize() const override;
  TRect getPrintArea() const override;
  bool getAborted() const override { return aborted_; }
  int32_t getCopies() const override { return printer_->copyCount(); }
  void setCopies(int32_t n) override { printer_->setCopyCount(n); }
  TPrinterOrientation getOrientation() const override;
  void setOrientation(TPrinterOrientation o) override;
  int32_t getPageNumber() const override { return page_; }
  void setPageNumber(int32_t) override {}
  bool getPrinting() override { return printing_; }
  std::string getTitle() const override { return printer_->docName().toStdString(); }
  void setTitle(const std::string& t) override { printer_->setDocName(QString::fromStdString(t)); }
  void Abort() override;
  void BeginDoc() override;
  void EndDoc() override;
  void NewPage() override;

private:
  class PageBackend;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<PageBackend> backend_;
  bool installed_ = false;
  bool printing_ = false;
  bool aborted_ = false;
  int32_t page_ = 0;
};

// Sets the program's current printer (see TGIS_PrinterQt) and the writers
// of ".bmp", ".png", ".jpg" and ".tif" exports.
void GisInstallQtPrinting(const std::string& pdfFallback);
// The writer of an exported image at the path, by its extension (".bmp",
// ".png", ".jpg", ".tif"); none for another extension.
std::unique_ptr<IGIS_ImageWriter> GisCreateQtImageWriter(const std::string& path, int32_t width,
                                                         int32_t height, int32_t quality,
                                                         int32_t dpi);
