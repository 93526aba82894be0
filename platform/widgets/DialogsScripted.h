// Dialogs for tests: every dialog answers from a queue the test filled in
// advance, and every message, box and exception shown is recorded. A dialog
// asked with nothing queued for it answers as if cancelled (a message box:
// OK for an OK-only box, otherwise Cancel/No) and is noted in Unexpected.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/widgets/Dialogs.h"

class TDialogsScripted : public TDialogs {
public:
  // One dialog as it was asked: which kind, its title or caption, and its
  // text, prompt or filter.
  struct Call {
    std::string kind;  // "OpenFiles", "SaveFile", "ChooseFolder", "ChooseColor",
                       // "InputQuery", "ShowMessage", "MessageBox", "ShowException"
    std::string title;
    std::string text;
    int flags = 0;
    std::string defaultExt;
    bool multiSelect = false;
    std::string start;  // the folder or file a file dialog was given on input
  };

  // Answers, consumed in order, one queue per kind. std::nullopt = Cancel.
  void QueueOpenFiles(std::vector<std::string> files) { open_.push_back(std::move(files)); }
  void QueueOpenCancel() { open_.push_back(std::nullopt); }
  void QueueSaveFile(std::string file) { save_.push_back(std::move(file)); }
  void QueueSaveCancel() { save_.push_back(std::nullopt); }
  void QueueFolder(std::string folder) { folder_.push_back(std::move(folder)); }
  void QueueFolderCancel() { folder_.push_back(std::nullopt); }
  void QueueColor(uint32_t color) { color_.push_back(color); }
  void QueueColorCancel() { color_.push_back(std::nullopt); }
  void QueueInput(std::string value) { input_.push_back(std::move(value)); }
  void QueueInputCancel() { input_.push_back(std::nullopt); }
  void QueueMessageBoxAnswer(int id) { box_.push_back(id); }

  // What was shown, in order.
  std::vector<Call> Calls;
  std::vector<std::string> Messages;    // ShowMessage texts
  std::vector<Call> Boxes;              // MessageBox calls
  std::vector<std::string> Exceptions;  // ShowException messages
  std::vector<std::string> Unexpected;  // kinds asked with an empty queue

  // True when every queued answer was used.
  bool AllAnswered() const {
    return open_.empty() && save_.empty() && folder_.empty() && color_.empty() &&
           input_.empty() && box_.empty();
  }
  void ClearRecords() {
    Calls.clear(); Messages.clear(); Boxes.clear(); Exceptions.clear(); Unexpected.clear();
  }

  bool OpenFiles(QWidget* owner, const std::string& title, const std::string& filter,
                 bool multiSelect, std::vector<std::string>& files) override;
  bool SaveFile(QWidget* owner, const std::string& title, const std::string& filter,
                const std::string& defaultExt, std::string& file) override;
  bool ChooseFolder(QWidget* owner, const std::string& title, std::string& folder) override;
  bool ChooseColor(QWidget* owner, uint32_t& color) override;
  bool InputQuery(QWidget* owner, const std::string& caption, const std::string& prompt,
                  std::string& value) override;
  void ShowMessage(QWidget* owner, const std::string& text) override;
  int MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                 int flags) override;
  void ShowException(QWidget* owner, const std::string& message) override;

private:
  template <class T> bool Take(std::deque<std::optional<T>>& q, const char* kind, T& out);

  std::deque<std::optional<std::vector<std::string>>> open_;
  std::deque<std::optional<std::string>> save_, folder_, input_;
  std::deque<std::optional<uint32_t>> color_;
  std::deque<int> box_;
};
