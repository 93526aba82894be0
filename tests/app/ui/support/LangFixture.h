// A program folder of its own per test (the language files and workbooks
// are written there), scripted dialogs, and the language and export hooks
// registered as the program entry registers them.
#pragma once

#include <fstream>
#include <iterator>

#include "app/ui/Languages.h"
#include "app/ui/Unit2.h"
#include "app/ui/Unit3.h"
#include "app/ui/Unit4.h"
#include "app/ui/Unit5.h"
#include "UiFixture.h"

namespace lang_test {

using namespace ui_test;

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

class ProgramFolderTest : public ScriptedTest {
protected:
  ProgramFolderTest() : ScriptedTest("cc_lang") {}

  void SetUp() override {
    ScriptedTest::SetUp();
    exeDir = tmp.string() + "/";
    ResetLanguageReports();
    // As the program's entry does.
    RegisterUnit2();
    RegisterUnit3();
    RegisterUnit4();
    RegisterLanguages();
    RegisterUnit5();
    savedOpener_ = SpreadsheetOpener();
    // Nothing is ever opened by a test.
    SpreadsheetOpener() = [this](const std::string& path) {
      opened.push_back(path);
      return openerAnswer;
    };
  }

  void TearDown() override {
    main.reset();
    for (int order : {2, 3, 4, 5}) UnregisterLanguageWindow(order);
    SpreadsheetOpener() = savedOpener_;
    ResetLanguageReports();
    ScriptedTest::TearDown();
  }

  // The main window, with the hidden export window of the program's start.
  TForm1& MakeMain(bool atStart = true) {
    main = std::make_unique<TForm1>(nullptr, exeDir);
    if (atStart && WindowOpeners().AtStart) WindowOpeners().AtStart(*main);
    return *main;
  }

  void CopyLanguageFiles() {
    for (const char* name : {"pt-br.txt", "en.txt"})
      fs::copy_file(kResources + name, tmp / name, fs::copy_options::overwrite_existing);
  }

  std::string exeDir;
  std::unique_ptr<TForm1> main;
  std::vector<std::string> opened;
  bool openerAnswer = true;

private:
  TSpreadsheetOpener savedOpener_;
};

}  // namespace lang_test
