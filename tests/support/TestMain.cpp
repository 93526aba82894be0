// Test main shared by every test program: a QApplication on whatever
// platform the environment names (ctest sets "offscreen"), with every
// picture format registered as the program registers them (the engine's PNG
// codec in the PNG entry).
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/Picture.h"
#include "engine/raster/GisPictureFormats.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  RegisterEnginePictureFormats();
  InitPictureFormats();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
