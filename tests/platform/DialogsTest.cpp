// The dialogs seam: the filter conversion, the Qt message boxes' answers,
// and the scripted dialogs tests rely on.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/widgets/DialogsQt.h"
#include "platform/widgets/DialogsScripted.h"

// Each case is "description|pattern" pairs in, Qt filter text out: semicolons between patterns
// become spaces, parentheses in a description become brackets, pairs are joined with ";;", and a
// pair with an empty pattern or no pattern at all is dropped, so "Dangling description" yields "".
TEST(DialogFilter, ConvertsPairsToQtForm) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"", ""},
      {"Bitmap|*.bmp", "Bitmap (*.bmp)"},
      {"Imagens|*.jpg;*.jpeg;*.bmp|Todos|*.*", "Imagens (*.jpg *.jpeg *.bmp);;Todos (*.*)"},
      {"Planilha (*.xls)|*.xls", "Planilha [*.xls] (*.xls)"},
      {"Sem padrão||Bitmap|*.bmp", "Bitmap (*.bmp)"},
      {"Dangling description", ""},
      {"A|*.a; *.b ;", "A (*.a *.b)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConvertDialogFilter(c.in).toStdString(), c.out) << c.in;
}

// Presses the message box's button of the given role once it is shown.
static void PressWhenShown(QMessageBox::StandardButton which) {
  // A zero-delay timer fires only once the event loop runs, which here is the nested loop of the
  // modal box, so the click lands while MessageBox is still blocking.
  QTimer::singleShot(0, [which] {
    // Only the first visible message box found is pressed; the case's flags must show a button of
    // the requested role, since button(which) is clicked without a check.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        box->button(which)->click();
        return;
      }
  });
}

TEST(DialogsQt, MessageBoxAnswersMapToIds) {
  TDialogsQt d;
  struct Case { int flags; QMessageBox::StandardButton press; int id; };
  const Case cases[] = {
      {TDialogs::MB_YESNO | TDialogs::MB_ICONQUESTION, QMessageBox::Yes, TDialogs::IDYES},
      {TDialogs::MB_YESNO, QMessageBox::No, TDialogs::IDNO},
      {TDialogs::MB_YESNOCANCEL, QMessageBox::Cancel, TDialogs::IDCANCEL},
      {TDialogs::MB_OKCANCEL, QMessageBox::Ok, TDialogs::IDOK},
      {TDialogs::MB_OK | TDialogs::MB_ICONERROR, QMessageBox::Ok, TDialogs::IDOK},
  };
  // The press is armed before each call, because MessageBox does not return until a button is
  // clicked.
  for (const Case& c : cases) {
    PressWhenShown(c.press);
    EXPECT_EQ(d.MessageBox(nullptr, "Continuar?", "Pergunta", c.flags), c.id) << c.flags;
  }
}

// Queued answers are handed out in the order queued: the second OpenFiles takes the queued cancel.
TEST(DialogsScripted, AnswersInOrderAndCancelsWhenEmpty) {
  TDialogsScripted d;
  d.QueueOpenFiles({"/a/x.jpg", "/a/y.bmp"});
  d.QueueOpenCancel();
  d.QueueSaveFile("/b/out.bmp");
  d.QueueColor(0x0000FF);
  d.QueueInput("12");
  d.QueueMessageBoxAnswer(TDialogs::IDYES);

  // The "keep" entry shows that an answer replaces the whole output list, while a cancel leaves it
  // untouched.
  std::vector<std::string> files{"keep"};
  EXPECT_TRUE(d.OpenFiles(nullptr, "Abrir", "Imagens|*.jpg", true, files));
  EXPECT_EQ(files, (std::vector<std::string>{"/a/x.jpg", "/a/y.bmp"}));
  files = {"keep"};
  EXPECT_FALSE(d.OpenFiles(nullptr, "Abrir", "", true, files));
  EXPECT_EQ(files, std::vector<std::string>{"keep"}) << "a cancel leaves the output alone";

  std::string name = "old";
  EXPECT_TRUE(d.SaveFile(nullptr, "Salvar", "Bitmap|*.bmp", "bmp", name));
  EXPECT_EQ(name, "/b/out.bmp");
  uint32_t colour = 0;
  EXPECT_TRUE(d.ChooseColor(nullptr, colour));
  EXPECT_EQ(colour, 0x0000FFu);
  std::string value = "5";
  EXPECT_TRUE(d.InputQuery(nullptr, "Cap", "Prompt", value));
  EXPECT_EQ(value, "12");
  EXPECT_EQ(d.MessageBox(nullptr, "Sim?", "C", TDialogs::MB_YESNO), TDialogs::IDYES);
  // Every queued answer has been used here, so nothing remains for the calls below.
  EXPECT_TRUE(d.AllAnswered());
  EXPECT_TRUE(d.Unexpected.empty());

  // Nothing queued: cancelled, and noted.
  name = "old";
  // With nothing queued, each call is noted in Unexpected by its kind: SaveFile cancels, a yes/no
  // box answers IDNO, and an OK box answers IDOK.
  EXPECT_FALSE(d.SaveFile(nullptr, "Salvar", "", "", name));
  EXPECT_EQ(name, "old");
  EXPECT_EQ(d.MessageBox(nullptr, "Sim?", "C", TDialogs::MB_YESNO), TDialogs::IDNO);
  EXPECT_EQ(d.MessageBox(nullptr, "Ok", "C", TDialogs::MB_OK), TDialogs::IDOK);
  EXPECT_EQ(d.Unexpected, (std::vector<std::string>{"SaveFile", "MessageBox", "MessageBox"}));

  d.ShowMessage(nullptr, "Olá");
  d.ShowException(nullptr, "Falhou");
  EXPECT_EQ(d.Messages, std::vector<std::string>{"Olá"});
  EXPECT_EQ(d.Exceptions, std::vector<std::string>{"Falhou"});
  // Boxes holds all three message boxes, the answered one and the two unexpected ones; Calls logs
  // every call from the first OpenFiles to the last ShowException.
  ASSERT_EQ(d.Boxes.size(), 3u);
  EXPECT_EQ(d.Boxes[0].text, "Sim?");
  EXPECT_EQ(d.Calls.front().kind, "OpenFiles");
  EXPECT_TRUE(d.Calls.front().multiSelect);
  EXPECT_EQ(d.Calls.back().kind, "ShowException");
}

TEST(DialogsCurrent, SetCurrentSwapsAndReturnsPrevious) {
  auto mine = std::make_unique<TDialogsScripted>();
  TDialogsScripted* raw = mine.get();
  // SetCurrent takes the new instance and hands back the one it replaces, so putting `before` back
  // returns ours to `back`, and later tests see the earlier dialogs again.
  std::unique_ptr<TDialogs> before = TDialogs::SetCurrent(std::move(mine));
  EXPECT_EQ(&TDialogs::Current(), raw);
  TDialogs::Current().ShowMessage(nullptr, "x");
  EXPECT_EQ(raw->Messages.size(), 1u);
  std::unique_ptr<TDialogs> back = TDialogs::SetCurrent(std::move(before));
  EXPECT_EQ(back.get(), raw);
}
