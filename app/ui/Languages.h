// Language files: the windows' texts in another language, one file per
// language beside the program ("pt-br.txt", "en.txt"), Windows-1252 with
// CR LF line ends. One block per window:
//
//   Form5_1: Exportação de resultados
//   <tab>Button1: Exportar Resultados
//   <tab>ComboBox1: Selecione uma opção
//   <tab><tab>0
//   <tab><tab>-1
//   ENDFORM
//
// The block starts with the window's name and caption; each entry names a
// control and gives its text, line breaks written "<br>" and, in a tree,
// tabs "<tab>"; combo and list boxes follow with one line per item. Only
// labels, pages, buttons, radio buttons, check boxes, combo boxes, list
// boxes and trees are written and read, chosen by their exact kind name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Limits.h"

class QWidget;
class TForm;
class TForm1;

// Fills WindowOpeners().ApplyLanguage and WriteLanguageFile.
void RegisterLanguages();

// ExeDir + code + ".txt".
std::string LanguageFilePath(const std::string& exeDir, const std::string& code);

// The block of one window as the writer writes it (lines without their
// line ends, UTF-8): header, entries and item lines, "ENDFORM". Controls
// named in the skip list ("TotalCount|ComboBox1|") are left out, and so are
// captions without a letter, which show values rather than words.
std::vector<std::string> LanguageSection(QWidget* window, const std::string& skipList);

// Re-labels the window from the text of a language file (UTF-8). A window
// whose block is missing or lacks its "ENDFORM" keeps its texts; unknown
// names, lines without a name and overlong lines are skipped; controls
// named in the skip list keep their texts and items.
void ApplyLanguageText(const std::string& fileText, QWidget* window, const std::string& skipList);

// Reads exeDir + code + ".txt" and re-labels the window from it. A file
// that cannot be read leaves the window as it is: the program says so once
// per file (through the dialogs) and goes on. Returns whether the file was
// read.
bool ApplyLanguageFile(const std::string& exeDir, const std::string& code, QWidget* window,
                       const std::string& skipList);

// Writes exeDir + code + ".txt" with the blocks of the main window and of
// every window registered below, each as designed (windows made for the
// occasion are not re-labelled while the file is written). The file is
// written beside under a temporary name and renamed into place, so a
// failure leaves the earlier file as it was; throws std::runtime_error with
// the program's message on failure.
void WriteLanguageFileFor(TForm1& main, const std::string& code, const std::string& skipList);

// The windows the writer writes after the main window, by order (2 the
// filter window, 3 identification, 4 tools, 5 export); each unit registers
// a maker of a fresh, hidden window of its class (nullptr: none written).
using TLanguageWindowMaker = std::function<std::unique_ptr<TForm>()>;
void RegisterLanguageWindow(int order, TLanguageWindowMaker make);
void UnregisterLanguageWindow(int order);

// The text of a file that could not be read is reported once per file;
// tests start afresh with this.
void ResetLanguageReports();

// Limits of the reader: longer lines are skipped, larger files refused.
constexpr size_t kLanguageMaxLine = cc::limits::MaxLanguageLineBytes;
constexpr size_t kLanguageMaxFile = cc::limits::MaxLanguageFileBytes;
