// The colony counter's program entry: explicit start-up of the libraries,
// the application object, the main window and the event loop.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QStandardPaths>

#include <exception>
#include <string>

#include "app/ui/Languages.h"
#include "app/ui/Startup.h"
#include "app/ui/UiParts.h"
#include "app/ui/Unit1.h"
#include "app/ui/Unit2.h"
#include "app/ui/Unit3.h"
#include "app/ui/Unit4.h"
#include "app/ui/Unit5.h"
#include "engine/coordsys/GisDatums.h"
#include "engine/coordsys/GisProjections.h"
#include "engine/core/GisCore.h"
#include "engine/raster/writers/GisPixelWriters.h"
#include "engine/database/pixelstore/GisPixelStoreWriters.h"
#include "engine/viewer/window/GisPrinterQt.h"
#include "platform/widgets/Dialogs.h"
#include "platform/vcl/Controls.h"

namespace {

// Handlers already run through VclInvoke; this catches whatever else a Qt
// event delivery throws, so nothing crosses the event loop.
class TApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    bool result = false;
    VclInvoke(qobject_cast<QWidget*>(receiver),
              [&] { result = QApplication::notify(receiver, event); });
    return result;
  }
};

// Where printing writes its PDF file when no printer is installed.
std::string PrintFallbackPath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  return (dir + "/colony-counter-print.pdf").toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  // Libraries first: picture formats before any window loads a picture.
  StartLibraries();

  TApplication app(argc, argv);
  QApplication::setApplicationName("colony-counter");
  QApplication::setApplicationDisplayName("Contador de Colônias");
  SetProgramFonts();
  // Printing goes to the system's printer; without one, to a PDF file in
  // the user's documents folder.
  GisInstallQtPrinting(PrintFallbackPath());
  // Map exports to ".tif", ".png", ".jpg" and ".bmp" go through the
  // engine's raster writers (georeferenced, LZW TIFF).
  GisInstallPixelWriters();
  // Grid exports, and image exports to ".kvzps" connection files, go to
  // the database tile stores.
  GisInstallPixelStoreWriters();
  // The program starts in Portuguese; so do the window library's dialogs.
  SetLibraryLanguage("pt-br");
  RegisterLanguages();
  RegisterUnit5();
  RegisterUnit4();
  RegisterUnit2();
  RegisterUnit3();
  TForm1::RegisterReplay();

  int result = 0;
  {
    TForm1 mainWindow;
    mainWindow.show();
    if (const auto& atStart = WindowOpeners().AtStart)
      VclInvoke(&mainWindow, [&] { atStart(mainWindow); });
    result = app.exec();
  }

  GisProjectionsDone();
  GisDatumsDone();
  GisCoreDone();
  return result;
}
