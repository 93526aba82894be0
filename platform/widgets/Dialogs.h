// The program's dialogs behind one seam: a Qt implementation for the
// desktop and a scripted one for tests. Every window and the image engine
// ask for files, colours, texts and confirmations through TDialogs::Current().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QWidget;

class TDialogs {
public:
  // Message-box flags and answers, with the values the window code uses.
  enum : int { MB_OK = 0, MB_OKCANCEL = 1, MB_YESNOCANCEL = 3, MB_YESNO = 4,
               MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
               MB_ICONINFORMATION = 0x40 };
  enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

  virtual ~TDialogs() = default;

  // Filters use the "Description|*.a;*.b|Other|*.c" form. Each returns false
  // when the user cancels and then leaves its output untouched. A folder
  // given on input (files' first entry, or file) is where the dialog starts;
  // a file given to SaveFile is proposed as the name.
  virtual bool OpenFiles(QWidget* owner, const std::string& title, const std::string& filter,
                         bool multiSelect, std::vector<std::string>& files) = 0;
  virtual bool SaveFile(QWidget* owner, const std::string& title, const std::string& filter,
                        const std::string& defaultExt, std::string& file) = 0;
  virtual bool ChooseFolder(QWidget* owner, const std::string& title, std::string& folder) = 0;
  // Colours are 0x00BBGGRR.
  virtual bool ChooseColor(QWidget* owner, uint32_t& color) = 0;
  virtual bool InputQuery(QWidget* owner, const std::string& caption, const std::string& prompt,
                          std::string& value) = 0;
  virtual void ShowMessage(QWidget* owner, const std::string& text) = 0;
  // Returns one of the ID* answers.
  virtual int MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                         int flags) = 0;
  // The application's display of an exception that reached the event loop.
  virtual void ShowException(QWidget* owner, const std::string& message) = 0;

  // The dialogs in use; the Qt ones unless a test installed others.
  static TDialogs& Current();
  // Installs another implementation; returns the one it replaces.
  static std::unique_ptr<TDialogs> SetCurrent(std::unique_ptr<TDialogs> dialogs);
};
