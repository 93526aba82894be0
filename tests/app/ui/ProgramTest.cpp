// The real program starts headless from a folder without its resources and
// keeps running until it is stopped (it reads no command line, so the test
// stops it).
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/UiFixture.h"

using ui_test::ExpectProgramKeepsRunning;

TEST(Program, StartsFromAnyFolderAndRuns) {
  const QString exe = CC_BINARY_DIR "/app/ui/colony-counter";
  if (!QFileInfo::exists(exe)) GTEST_SKIP() << "program not built";
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  ExpectProgramKeepsRunning(exe, elsewhere.path());
}
