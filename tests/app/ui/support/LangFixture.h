// A program folder of its own per test (the language files and workbooks
// are written there), scripted dialogs, and the language and export hooks
// registered as the program entry registers them.
#pragma once

#include <QApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/ui/Languages.h"
#include "app/ui/Unit1.h"
#include "app/ui/Unit2.h"
#include "app/ui/Unit3.h"
#include "app/ui/Unit4.h"
#include "app/ui/Unit5.h"
#include "platform/DialogsScripted.h"
#include "platform/Picture.h"

namespace lang_test {

namespace fs = std::filesystem;

inline const std::string kResources = CC_SOURCE_DIR "/app/resources/";

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

class ProgramFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitPictureFormats();
    auto d = std::make_unique<TDialogsScripted>();
    dialogs = d.get();
    previous_ = TDialogs::SetCurrent(std::move(d));
    static std::atomic<int> counter{0};
    tmp = fs::temp_directory_path() /
          ("cc_lang_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(tmp);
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
    WindowOpeners() = TWindowOpeners{};
    for (int order : {2, 3, 4, 5}) UnregisterLanguageWindow(order);
    SpreadsheetOpener() = savedOpener_;
    ResetLanguageReports();
    TDialogs::SetCurrent(std::move(previous_));
    std::error_code ec;
    fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(tmp, ec);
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

  std::string Tmp(const std::string& name) const { return (tmp / name).string(); }

  TDialogsScripted* dialogs = nullptr;
  fs::path tmp;
  std::string exeDir;
  std::unique_ptr<TForm1> main;
  std::vector<std::string> opened;
  bool openerAnswer = true;

private:
  std::unique_ptr<TDialogs> previous_;
  TSpreadsheetOpener savedOpener_;
};

}  // namespace lang_test
