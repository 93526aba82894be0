/*
 * Answers each dialog from a queue kept for its kind, and records every call before answering.
 * Take pops the front answer. A queued value is written to the output and returns true, while a
 * queued std::nullopt returns false as a cancel. An empty queue is noted in Unexpected and also
 * returns false, and in both false cases the output stays untouched. Message boxes draw answer ids
 * from their own queue.
 */
#include "platform/widgets/DialogsScripted.h"

namespace {
TDialogsScripted::Call MakeCall(const char* kind, const std::string& title,
                                const std::string& text, int flags = 0) {
  TDialogsScripted::Call c;
  c.kind = kind;
  c.title = title;
  c.text = text;
  c.flags = flags;
  return c;
}
}  // namespace

template <class T>
bool TDialogsScripted::Take(std::deque<std::optional<T>>& q, const char* kind, T& out) {
  if (q.empty()) {
    Unexpected.push_back(kind);
    return false;
  }
  std::optional<T> a = std::move(q.front());
  q.pop_front();
  if (!a) return false;
  out = std::move(*a);
  return true;
}

bool TDialogsScripted::OpenFiles(QWidget*, const std::string& title, const std::string& filter,
                                 bool multiSelect, std::vector<std::string>& files) {
  Call c = MakeCall("OpenFiles", title, filter);
  c.multiSelect = multiSelect;
  // Only the first entry is recorded as the start, the one a file dialog would open in.
  if (!files.empty()) c.start = files.front();
  Calls.push_back(c);
  std::vector<std::string> chosen;
  if (!Take(open_, "OpenFiles", chosen)) return false;
  files = std::move(chosen);
  return true;
}

bool TDialogsScripted::SaveFile(QWidget*, const std::string& title, const std::string& filter,
                                const std::string& defaultExt, std::string& file) {
  Call c = MakeCall("SaveFile", title, filter);
  c.defaultExt = defaultExt;
  c.start = file;
  Calls.push_back(c);
  return Take(save_, "SaveFile", file);
}

bool TDialogsScripted::ChooseFolder(QWidget*, const std::string& title, std::string& folder) {
  Calls.push_back(MakeCall("ChooseFolder", title, folder));
  return Take(folder_, "ChooseFolder", folder);
}

bool TDialogsScripted::ChooseColor(QWidget*, uint32_t& color) {
  Calls.push_back(MakeCall("ChooseColor", "", ""));
  return Take(color_, "ChooseColor", color);
}

bool TDialogsScripted::InputQuery(QWidget*, const std::string& caption, const std::string& prompt,
                                  std::string& value) {
  Calls.push_back(MakeCall("InputQuery", caption, prompt));
  return Take(input_, "InputQuery", value);
}

void TDialogsScripted::ShowMessage(QWidget*, const std::string& text) {
  // Shown messages take no answer, so they never touch a queue or Unexpected.
  Calls.push_back(MakeCall("ShowMessage", "", text));
  Messages.push_back(text);
}

int TDialogsScripted::MessageBox(QWidget*, const std::string& text, const std::string& caption,
                                 int flags) {
  Call c = MakeCall("MessageBox", caption, text, flags);
  Calls.push_back(c);
  Boxes.push_back(c);
  // With nothing queued, the box answers as if dismissed: 0x24 (Yes/No) gives IDNO, 0x00 gives
  // IDOK, and any other kind gives IDCANCEL.
  if (box_.empty()) {
    Unexpected.push_back("MessageBox");
    const int kind = flags & 0x0F;
    if (kind == MB_OK) return IDOK;
    return kind == MB_YESNO ? IDNO : IDCANCEL;
  }
  // A queued id is returned as given, without checking it against the box's buttons.
  const int id = box_.front();
  box_.pop_front();
  return id;
}

void TDialogsScripted::ShowException(QWidget*, const std::string& message) {
  Calls.push_back(MakeCall("ShowException", "", message));
  Exceptions.push_back(message);
}
