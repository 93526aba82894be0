#include "app/ui/Languages.h"

#include <QAbstractButton>
#include <QLabel>


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include "app/ui/UiParts.h"
#include "app/ui/Unit1.h"
#include "app/ui/Unit3.h"
#include "platform/CodePage.h"
#include "platform/widgets/Dialogs.h"
#include "platform/FileRead.h"
#include "platform/FileReplace.h"
#include "platform/Text.h"
#include "platform/vcl/Controls.h"

namespace {

// While the writer runs, windows made for the occasion keep their design
// texts: re-labelling asks are ignored.
bool g_writing = false;

std::set<std::string>& Reported() {
  static std::set<std::string> files;
  return files;
}

std::map<int, TLanguageWindowMaker>& Makers() {
  static std::map<int, TLanguageWindowMaker> makers;
  return makers;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::set<std::string> SkipNames(const std::string& skipList) {
  std::set<std::string> names;
  size_t pos = 0;
  for (;;) {
    const size_t bar = skipList.find('|', pos);
    if (bar == std::string::npos) break;
    if (bar > pos) names.insert(skipList.substr(pos, bar - pos));
    pos = bar + 1;
  }
  return names;
}

// The window's controls, depth first in the order they were made; windows
// of their own (dialogs owned by this one, pop-ups) are not entered.
void CollectControls(const QObject* parent, std::vector<QWidget*>& out) {
  for (QObject* child : parent->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow()) continue;
    out.push_back(w);
    CollectControls(w, out);
  }
}

std::vector<QWidget*> Controls(QWidget* window) {
  std::vector<QWidget*> out;
  CollectControls(window, out);
  return out;
}

QWidget* FindControl(const std::vector<QWidget*>& controls, const std::string& name) {
  const QString n = QString::fromStdString(name);
  for (QWidget* w : controls)
    if (w->objectName() == n) return w;
  return nullptr;
}

bool IsCaptionKind(const std::string& kind) {
  return kind == "TLabel" || kind == "TTabSheet" || kind == "TButton" || kind == "TRadioButton" ||
         kind == "TCheckBox";
}

std::string CaptionOf(QWidget* w) {
  if (auto* page = dynamic_cast<TTabSheet*>(w)) return page->Caption();
  if (auto* label = qobject_cast<QLabel*>(w)) return StdText(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return StdText(button->text());
  return {};
}

void SetCaptionOf(QWidget* w, const std::string& caption) {
  if (auto* page = dynamic_cast<TTabSheet*>(w)) page->SetCaption(caption);
  else if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(VclText(caption));
    // A label placed by hand grows to a longer text of another language,
    // so that no text is cut off.
    if (!label->wordWrap() && label->pixmap().isNull() && label->parentWidget() &&
        !label->parentWidget()->layout()) {
      const QSize need = label->sizeHint();
      if (need.width() > label->width() || need.height() > label->height())
        label->resize(std::max(label->width(), need.width()),
                      std::max(label->height(), need.height()));
    }
  }
  else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(VclText(caption));
}

// Line breaks of a text as the file writes them.
std::string EncodeBreaks(std::string text) {
  text = ReplaceAll(text, "\n", "<br>");
  text = ReplaceAll(text, "\r", "<br>");
  text = ReplaceAll(text, "\r\n", "<br>");
  return ReplaceAll(text, "<br><br>", "<br>");
}

// Items are single lines in the file.
std::string ItemLine(std::string item) {
  for (char& c : item)
    if (c == '\r' || c == '\n') c = ' ';
  return "\t\t" + item;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

// Level of every node, so that icons follow the tree's shape: the top
// level shows icon 1, the level below 2, deeper levels 0.
void SetTreeIcons(TTreeView* tree) {
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* it, int level) {
    tree->SetImageIndex(it, level == 0 ? 1 : level == 1 ? 2 : 0);
    for (int i = 0; i < it->childCount(); ++i) walk(it->child(i), level + 1);
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
}

// An empty tree is built from the text; a tree with nodes keeps its nodes
// and takes the text's node names where both have a node at the same place,
// so a language switch renames the step tree's groups without dropping the
// steps recorded under them.
void ApplyTree(TTreeView* tree, const std::string& text) {
  if (tree->topLevelItemCount() == 0) {
    tree->LoadFromText(text);
  } else {
    TTreeView parsed;
    parsed.LoadFromText(text);
    std::function<void(QTreeWidgetItem*, QTreeWidgetItem*)> rename = [&](QTreeWidgetItem* to,
                                                                         QTreeWidgetItem* from) {
      to->setText(0, from->text(0));
      for (int i = 0; i < std::min(to->childCount(), from->childCount()); ++i)
        rename(to->child(i), from->child(i));
    };
    for (int i = 0; i < std::min(tree->topLevelItemCount(), parsed.topLevelItemCount()); ++i)
      rename(tree->topLevelItem(i), parsed.topLevelItem(i));
  }
  tree->FullExpand();
  SetTreeIcons(tree);
}

void Report(QWidget* window, const std::string& path, const std::string& text) {
  if (!Reported().insert(path).second) return;
  QWidget* owner = Form1 ? static_cast<QWidget*>(Form1) : window;
  TDialogs::Current().ShowMessage(owner, text);
}

std::string Reason(int err) { return std::generic_category().message(err); }

// Reads the whole file; false with the reason when it cannot be read. A
// pipe standing at the name must not hold the program: only regular files
// are read.
bool ReadFile(const std::string& path, std::string& data, std::string& reason, bool& missing) {
  const cc::files::ReadOutcome r = cc::files::ReadWholeFile(path, kLanguageMaxFile, data);
  missing = r.status == cc::files::ReadStatus::Missing && r.error == ENOENT;
  switch (r.status) {
    case cc::files::ReadStatus::Ok: return true;
    case cc::files::ReadStatus::NotRegular: reason = "não é um arquivo comum"; break;
    case cc::files::ReadStatus::TooLarge: reason = "arquivo grande demais"; break;
    case cc::files::ReadStatus::Missing:
    case cc::files::ReadStatus::Failed: reason = Reason(r.error); break;
  }
  return false;
}

// Writes beside the file under a temporary name, then renames into place.
void WriteFileReplacing(const std::string& path, const std::string& data) {
  try {
    cc::files::ReplaceFile(path, data.data(), data.size());
  } catch (const cc::files::ReplaceError& e) {
    throw std::runtime_error("Não foi possível gravar o arquivo " + path + ": " + Reason(e.error()));
  }
}

}  // namespace

std::string LanguageFilePath(const std::string& exeDir, const std::string& code) {
  return exeDir + code + ".txt";
}

std::vector<std::string> LanguageSection(QWidget* window, const std::string& skipList) {
  const std::set<std::string> skip = SkipNames(skipList);
  std::vector<std::string> lines;
  lines.push_back(window->objectName().toStdString() + ": " + window->windowTitle().toStdString());
  for (QWidget* w : Controls(window)) {
    const std::string kind = VclClassOf(w);
    const std::string name = w->objectName().toStdString();
    std::string text;
    std::vector<std::string> items;
    if (IsCaptionKind(kind)) {
      text = CaptionOf(w);
      // A caption without a letter ("0", "--", "1-256") shows a value, not
      // words: it needs no translation, and reading it back would wipe the
      // value a window has just shown (an image's size, a count).
      const QString q = QString::fromStdString(text);
      if (std::none_of(q.begin(), q.end(), [](QChar c) { return c.isLetter(); })) continue;
    } else if (kind == "TComboBox") {
      auto* combo = dynamic_cast<TComboBox*>(w);
      if (!combo) continue;
      text = combo->Text();
      items = combo->Items();
    } else if (kind == "TListBox") {
      auto* list = dynamic_cast<TListBox*>(w);
      if (!list || list->Count() == 0) continue;
      items = list->Items();
    } else if (kind == "TTreeView") {
      auto* tree = dynamic_cast<TTreeView*>(w);
      if (!tree) continue;
      text = ReplaceAll(Trim(tree->SaveToText()), "\t", "<tab>");
    } else {
      continue;
    }
    if (name.empty() || skip.count(name)) continue;
    lines.push_back("\t" + name + ": " + EncodeBreaks(text));
    for (const std::string& item : items) lines.push_back(ItemLine(item));
  }
  lines.push_back("ENDFORM");
  return lines;
}

void ApplyLanguageText(const std::string& fileText, QWidget* window, const std::string& skipList) {
  if (!window) return;
  const std::vector<std::string> lines = SplitLines(Trim(fileText));
  const std::string head = window->objectName().toStdString() + ":";
  if (head.size() == 1) return;

  // The window's block: from its header to the "ENDFORM" line. A block
  // that reaches the next window's header (a line not indented) or the end
  // of the file first has no end and is read as empty.
  size_t first = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (StartsWith(lines[i], head)) {
      first = i;
      break;
    }
  if (first == lines.size()) return;
  size_t end = lines.size();
  for (size_t i = first + 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (Trim(line) == "ENDFORM") {
      end = i;
      break;
    }
    if (!line.empty() && line[0] != '\t' && line[0] != ' ') return;
  }
  if (end == lines.size()) return;

  const std::string& header = lines[first];
  if (header.size() <= kLanguageMaxLine) {
    const size_t colon = header.find(':');
    window->setWindowTitle(QString::fromStdString(colon + 2 <= header.size() ? header.substr(colon + 2) : ""));
  }

  const std::set<std::string> skip = SkipNames(skipList);
  const std::vector<QWidget*> controls = Controls(window);
  auto isItem = [&](size_t i) { return i < end && StartsWith(lines[i], "\t\t"); };
  size_t i = first + 1;
  auto skipItems = [&] {
    while (isItem(i)) ++i;
  };
  // The next item line, or false past the entry's items; overlong items
  // are passed over.
  auto nextItem = [&](std::string& item) {
    while (isItem(i)) {
      const std::string& line = lines[i++];
      if (line.size() > kLanguageMaxLine) continue;
      item = line;
      return true;
    }
    return false;
  };

  while (i < end) {
    const std::string& line = lines[i++];
    if (line.size() > kLanguageMaxLine) {
      skipItems();
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      skipItems();
      continue;
    }
    const std::string name = Trim(line.substr(0, colon));
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    value = ReplaceAll(ReplaceAll(value, "<br>", "\n"), "<tab>", "\t");
    QWidget* w = name.empty() ? nullptr : FindControl(controls, name);
    if (!w || skip.count(name)) {
      skipItems();
      continue;
    }
    const std::string kind = VclClassOf(w);
    if (IsCaptionKind(kind)) {
      SetCaptionOf(w, value);
      skipItems();
    } else if (kind == "TListBox" && dynamic_cast<TListBox*>(w)) {
      auto* list = dynamic_cast<TListBox*>(w);
      list->ClearItems();
      std::string item;
      while (nextItem(item)) list->AddItem(ReplaceAll(item, "\t\t", ""));
    } else if (kind == "TComboBox" && dynamic_cast<TComboBox*>(w)) {
      auto* combo = dynamic_cast<TComboBox*>(w);
      combo->ClearItems();
      std::string item;
      while (nextItem(item)) combo->AddItem(ReplaceAll(item, "\t", ""));
      combo->SetText(value);
    } else if (kind == "TTreeView" && dynamic_cast<TTreeView*>(w)) {
      ApplyTree(dynamic_cast<TTreeView*>(w), value);
      skipItems();
    } else {
      skipItems();
    }
  }
}

bool ApplyLanguageFile(const std::string& exeDir, const std::string& code, QWidget* window,
                       const std::string& skipList) {
  const std::string path = LanguageFilePath(exeDir, code);
  std::string data, reason;
  bool missing = false;
  if (!ReadFile(path, data, reason, missing)) {
    Report(window, path,
           missing ? "Arquivo de idioma não encontrado: " + path +
                         "\r\nAs janelas mantêm os textos originais."
                   : "Não foi possível ler o arquivo de idioma " + path + ": " + reason +
                         "\r\nAs janelas mantêm os textos originais.");
    return false;
  }
  // Files are Windows-1252; one saved as UTF-8 with its mark is read as such.
  static const std::string bom = "\xEF\xBB\xBF";
  const std::string text = StartsWith(data, bom)
                               ? QString::fromUtf8(data.data() + 3, qsizetype(data.size() - 3)).toStdString()
                               : Cp1252ToUtf8(data);
  ApplyLanguageText(text, window, skipList);
  return true;
}

void WriteLanguageFileFor(TForm1& main, const std::string& code, const std::string& skipList) {
  struct Writing {
    Writing() { g_writing = true; }
    ~Writing() { g_writing = false; }
  } writing;

  std::vector<std::string> lines;
  auto add = [&](QWidget* window) {
    const std::vector<std::string> section = LanguageSection(window, skipList);
    lines.insert(lines.end(), section.begin(), section.end());
  };

  // The main window as designed: a fresh one, made hidden for the occasion,
  // so texts switched to another language and the images opened now stay
  // out of the file. It must not become the program's main window.
  {
    TForm1* const current = Form1;
    std::unique_ptr<TForm1> fresh;
    try {
      fresh = std::make_unique<TForm1>(nullptr, main.ExeDir);
    } catch (...) {
      Form1 = current;
      throw;
    }
    Form1 = current;
    add(fresh.get());
  }
  for (const auto& [order, make] : Makers()) {
    if (!make) continue;
    std::unique_ptr<TForm> window = make();
    if (window) add(window.get());
  }

  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  WriteFileReplacing(LanguageFilePath(main.ExeDir, code), Utf8ToCp1252(text));
  TDialogs::Current().ShowMessage(&main, "Arquivo gerado com sucesso!");
}

void RegisterLanguageWindow(int order, TLanguageWindowMaker make) { Makers()[order] = std::move(make); }

void UnregisterLanguageWindow(int order) { Makers().erase(order); }

void ResetLanguageReports() { Reported().clear(); }

void RegisterLanguages() {
  // The identification window does not register itself for the writer.
  RegisterLanguageWindow(3, []() -> std::unique_ptr<TForm> {
    if (!Form1) return nullptr;
    return std::make_unique<TForm3>(*Form1);
  });
  WindowOpeners().ApplyLanguage = [](TForm1& main, const std::string& code, TForm* window,
                                     const std::string& skipList) {
    if (g_writing || !window) return true;
    return ApplyLanguageFile(main.ExeDir, code, window, skipList);
  };
  WindowOpeners().WriteLanguageFile = [](TForm1& main, const std::string& code,
                                         const std::string& skipList) {
    WriteLanguageFileFor(main, code, skipList);
  };
}
