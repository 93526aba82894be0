// The real program starts headless from a folder without its resources and
// keeps running until it is stopped (it reads no command line, so the test
// stops it).
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Program, StartsFromAnyFolderAndRuns) {
  const QString exe = CC_BINARY_DIR "/app/ui/colony-counter";
  if (!QFileInfo::exists(exe)) GTEST_SKIP() << "program not built";
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(elsewhere.path());
  program.start(exe, {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const bool ended = program.waitForFinished(2000);
  EXPECT_FALSE(ended) << "ended by itself with code " << program.exitCode() << ": "
                      << program.readAllStandardError().toStdString();
  if (program.state() != QProcess::NotRunning) {
    program.terminate();
    if (!program.waitForFinished(5000)) {
      program.kill();
      program.waitForFinished(5000);
    }
  }
}
