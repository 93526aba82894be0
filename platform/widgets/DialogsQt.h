// Dialogs on Qt Widgets: file, folder, colour and input dialogs and message
// boxes, with the window library's filter and answer conventions.
#pragma once

#include <QString>

#include "platform/widgets/Dialogs.h"

class TDialogsQt : public TDialogs {
public:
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
};

// "Images|*.jpg;*.bmp|All|*.*" -> "Images (*.jpg *.bmp);;All (*.*)".
// Pairs without a pattern are dropped; an empty filter gives "".
QString ConvertDialogFilter(const std::string& filter);
