// What the headless window tests share: scripted dialogs installed for the
// length of a test, a temporary folder of its own per test, the main window
// shown, mouse helpers, the plate photographs downscaled, and the start-up
// check of the real program.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/effects/Teffects.h"
#include "app/ui/Unit1.h"
#include "platform/widgets/DialogsScripted.h"
#include "platform/Picture.h"

namespace ui_test {

namespace fs = std::filesystem;

inline const std::string kResources = CC_SOURCE_DIR "/app/resources/";
// Four plate photographs at 612 x 612, made from the full-size ones by
// tests/data/plates/make_plates.py.
inline const std::string kPlates = CC_TEST_DATA "/plates/";

inline Bitmap24 LoadFile(const std::string& path) {
  TPicture p;
  p.LoadFromFile(path);
  return p.ToBitmap();
}

// The plate photograph `name` (without ".jpg") scaled to side x side.
inline Bitmap24 ScaledPlate(const std::string& name, int side) {
  InitPictureFormats();
  Bitmap24 b = LoadFile(kPlates + name + ".jpg");
  TEffects::ResizeGraphic(b, side, side, false);
  return b;
}

// A new empty folder <temp>/<prefix>_<pid>_<n>.
inline fs::path NewTestFolder(const std::string& prefix) {
  static std::atomic<int> counter{0};
  fs::path dir = fs::temp_directory_path() /
                 (prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  fs::create_directories(dir);
  return dir;
}

// Removes a test folder, also when a test left it read-only.
inline void RemoveTestFolder(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

inline void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// A click on item i of a list, as the user does it.
inline void ClickItem(TListBox* l, int i) {
  QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(i)).center());
}

// The mouse moved to p (widget coordinates) with `held` buttons down.
inline void MoveMouse(QWidget* w, QPoint p, Qt::MouseButtons held = Qt::NoButton) {
  QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, held,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// With CC_UI_SNAPSHOTS set to a folder, saves a picture of the window there
// for people to look at.
inline void Snapshot(QWidget* w, const std::string& name) {
  const QByteArray dir = qgetenv("CC_UI_SNAPSHOTS");
  if (dir.isEmpty()) return;
  QApplication::processEvents();
  w->grab().save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name) + ".png");
}

// The real program, started headless in `folder`, keeps running (it reads
// no command line, so it is stopped here).
inline void ExpectProgramKeepsRunning(const QString& exe, const QString& folder) {
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(folder);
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

// A window shown modally that nothing closes would hold its test for good
// (the user it waits for is a script). While one of these lives, such a
// window is reported as a failure once it has stayed open `limitMs`, and
// closed, so the test goes on and fails instead of hanging.
class ModalWatchdog : public QObject {
public:
  explicit ModalWatchdog(int limitMs) : limitMs_(limitMs) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  }
  ~ModalWatchdog() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }
  void SetLimit(int limitMs) { limitMs_ = limitMs; }

  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show || !o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    if (!w->isWindow() || !w->isModal()) return false;
    // Each showing has its own deadline: a window closed and shown again
    // is not cut short by the first one's.
    const int showing = w->property("cc_modal_showing").toInt() + 1;
    w->setProperty("cc_modal_showing", showing);
    QPointer<QWidget> window(w);
    QTimer::singleShot(limitMs_, this, [window, showing, limit = limitMs_] {
      if (!window || !window->isVisible() ||
          window->property("cc_modal_showing").toInt() != showing)
        return;
      ADD_FAILURE() << "window \"" << window->objectName().toStdString() << "\" ("
                    << window->windowTitle().toStdString() << ") was left open modally for "
                    << limit << " ms: nothing in the test answered it";
      window->close();
    });
    return false;
  }

private:
  int limitMs_;
};

// Scripted dialogs answer for the length of a test, which has a folder
// <temp>/<prefix>_<pid>_<n> of its own; window hooks are reset at the end.
class ScriptedTest : public ::testing::Test {
protected:
  explicit ScriptedTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    InitPictureFormats();
    auto d = std::make_unique<TDialogsScripted>();
    dialogs = d.get();
    previous_ = TDialogs::SetCurrent(std::move(d));
    tmp = NewTestFolder(prefix_);
    watchdog = std::make_unique<ModalWatchdog>(kModalLimitMs);
  }

  void TearDown() override {
    watchdog.reset();
    // A drive left for a window that never opened must not run inside
    // another test's window.
    TForm::RunInsideNextModal(nullptr);
    WindowOpeners() = TWindowOpeners{};
    TDialogs::SetCurrent(std::move(previous_));
    RemoveTestFolder(tmp);
  }

  std::string Tmp(const std::string& name) const { return (tmp / name).string(); }

  // How long a window may stay open modally before the test fails: far
  // beyond any window a test drives, short beside the test's time limit.
  static constexpr int kModalLimitMs = 30000;

  TDialogsScripted* dialogs = nullptr;
  fs::path tmp;
  std::unique_ptr<ModalWatchdog> watchdog;

private:
  std::string prefix_;
  std::unique_ptr<TDialogs> previous_;
};

// The main window on the program's resources, shown.
inline std::unique_ptr<TForm1> ShownMainWindow(const std::string& exeDir = kResources) {
  auto f = std::make_unique<TForm1>(nullptr, exeDir);
  f->show();
  QApplication::processEvents();
  return f;
}

// ScriptedTest with the main window shown.
class MainWindowTestBase : public ScriptedTest {
protected:
  using ScriptedTest::ScriptedTest;

  void SetUp() override {
    ScriptedTest::SetUp();
    form = ShownMainWindow();
  }

  void TearDown() override {
    form.reset();
    ScriptedTest::TearDown();
  }

  // Opens the files through "Abrir Arquivo", clicked.
  void OpenFiles(const std::vector<std::string>& files) {
    dialogs->QueueOpenFiles(files);
    Click(form->Label10);
  }

  std::unique_ptr<TForm1> form;
};

}  // namespace ui_test
