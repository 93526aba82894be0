// The window layer: kind names, change-event semantics, guarded handlers,
// reassignable handlers, the image control, trees, scroll boxes and modal
// windows.
#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "platform/widgets/DialogsScripted.h"
#include "platform/vcl/Controls.h"

namespace {

// Installs scripted dialogs for one test and puts the previous ones back.
class ScriptedDialogs {
public:
  // Creates a fresh TDialogsScripted and keeps a raw pointer to it before the unique_ptr is moved
  // away, because after the move `d` is empty. SetCurrent hands back whichever dialogs were
  // installed before, and the destructor puts them back.
  ScriptedDialogs() {
    auto d = std::make_unique<TDialogsScripted>();
    dialogs = d.get();
    previous_ = TDialogs::SetCurrent(std::move(d));
  }
  // Restores the previous dialogs when the test ends, so later tests do not record into this
  // test's scripted instance.
  ~ScriptedDialogs() { TDialogs::SetCurrent(std::move(previous_)); }
  // Non-owning pointer. It stays valid only while this object lives, because the destructor
  // replaces the current dialogs with the previous ones.
  TDialogsScripted* dialogs;

private:
  // Holds the dialogs that were current before the constructor ran, which may be empty.
  std::unique_ptr<TDialogs> previous_;
};

// Returns a w by h bitmap in which every pixel is `colour`. It gives the image control a picture
// whose pixels can be checked after painting.
Bitmap24 Solid(int w, int h, uint32_t colour) {
  Bitmap24 b(w, h);
  b.Fill(colour);
  return b;
}

}  // namespace

// Each control is found by name from the form, and its kind must be its exact class name.
// TabSheet1 is parented on the page control and is still found from the form, so the lookup
// reaches below direct children. The form is also found by its own name.
TEST(Vcl, ControlsKeepNameAndExactKind) {
  TForm form(nullptr, "Form7");
  auto* page = new TPageControl(&form, "PageControl1");
  struct Case { QWidget* w; const char* name; const char* kind; };
  const Case cases[] = {
      {new TLabel(&form, "Label1"), "Label1", "TLabel"},
      {new TButton(&form, "Button1", "Ok"), "Button1", "TButton"},
      {new TCheckBox(&form, "CheckBox1"), "CheckBox1", "TCheckBox"},
      {new TRadioButton(&form, "RadioButton1"), "RadioButton1", "TRadioButton"},
      {new TEdit(&form, "Edit1"), "Edit1", "TEdit"},
      {new TComboBox(&form, "ComboBox1"), "ComboBox1", "TComboBox"},
      {new TListBox(&form, "ListBox1"), "ListBox1", "TListBox"},
      {new TTreeView(&form, "TreeView1"), "TreeView1", "TTreeView"},
      {new TTrackBar(&form, "TrackBar1"), "TrackBar1", "TTrackBar"},
      {new TTabSheet(page, "TabSheet1", "Page"), "TabSheet1", "TTabSheet"},
      {new TImage(&form, "Image1"), "Image1", "TImage"},
      {new TShape(&form, "Shape1"), "Shape1", "TShape"},
      {new TScrollBox(&form, "ScrollBox1"), "ScrollBox1", "TScrollBox"},
      {new TStringGrid(&form, "StringGrid1"), "StringGrid1", "TStringGrid"},
      {page, "PageControl1", "TPageControl"},
      {&form, "Form7", "TForm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindComponent(&form, c.name), c.w) << c.name;
    EXPECT_EQ(VclClassOf(c.w), c.kind) << c.name;
  }
  EXPECT_EQ(FindComponent(&form, "Nothing"), nullptr);
  // A widget that is not one of these controls has an empty kind.
  EXPECT_EQ(VclClassOf(new QLabel(&form)), "") << "plain Qt widgets have no kind";
}

// Which programmatic and user changes fire the change events.
TEST(Vcl, ChangeEventsFireAsTheWindowLibraryFiredThem) {
  TForm form;
  form.show();
  // One counter per control, so each block checks only its own handler.
  int edits = 0, combos = 0, tracks = 0, checks = 0, radios = 0, buttons = 0;

  auto* edit = new TEdit(&form, "Edit1");
  edit->OnChange = [&](QWidget*) { ++edits; };
  // A programmatic SetText fires OnChange once. The typed "3" below fires it again and appends to
  // "12".
  edit->SetText("12");  // by the program
  EXPECT_EQ(edits, 1);
  edit->show();
  edit->setFocus();
  QTest::keyClicks(edit, "3");  // typed
  EXPECT_EQ(edits, 2);
  EXPECT_EQ(edit->Text(), "123");

  auto* combo = new TComboBox(&form, "ComboBox1");
  combo->OnChange = [&](QWidget*) { ++combos; };
  combo->SetItems({"0", "-1", "-2"});
  // Text that matches no item leaves ItemIndex at -1 and is kept as typed.
  combo->SetText("Selecione uma opção");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "Selecione uma opção");
  // Unlike TEdit::SetText, a programmatic SetItemIndex fires no OnChange, so the counter stays 0.
  combo->SetItemIndex(1);  // by the program: silent
  EXPECT_EQ(combos, 0);
  EXPECT_EQ(combo->Text(), "-1");
  combo->show();
  combo->setFocus();
  // Key_Down moves the selection from index 1 to 2, and this user change fires OnChange once.
  QTest::keyClick(combo, Qt::Key_Down);  // the user's choice
  EXPECT_EQ(combos, 1);
  EXPECT_EQ(combo->ItemIndex(), 2);

  auto* track = new TTrackBar(&form, "TrackBar1");
  track->SetRange(0, 255);
  // The position is set before OnChange is assigned, so this move to 0 is not counted.
  track->SetPosition(0);
  track->OnChange = [&](QWidget*) { ++tracks; };
  track->SetPosition(100);
  EXPECT_EQ(tracks, 1);
  track->SetPosition(100);  // no change, no event
  EXPECT_EQ(tracks, 1);
  // This move from 100 to 0 is the second event. SetMin(1) then pushes the position from 0 to 1,
  // which is the third event, so the count is 3 and the position is 1.
  track->SetPosition(0);
  track->SetMin(1);  // the new range moves the position: the bar reports it
  EXPECT_EQ(tracks, 3);
  EXPECT_EQ(track->Position(), 1);

  auto* check = new TCheckBox(&form, "CheckBox1");
  check->OnClick = [&](QWidget*) { ++checks; };
  // Trace: the first true fires, the repeated true changes nothing, and false fires, giving 2
  // calls.
  check->SetChecked(true);
  check->SetChecked(true);
  check->SetChecked(false);
  EXPECT_EQ(checks, 2);

  auto* r1 = new TRadioButton(&form, "RadioButton1");
  auto* r2 = new TRadioButton(&form, "RadioButton2");
  r1->OnClick = [&](QWidget*) { ++radios; };
  r2->OnClick = [&](QWidget*) { radios += 10; };
  // r1's click adds 1 and r2's click adds 10. Because the two buttons share the form, checking r2
  // unchecks r1 without firing r1's handler, so the total is 11 rather than 12.
  r1->SetChecked(true);
  r2->SetChecked(true);  // r1 unchecks: only r2's click
  EXPECT_EQ(radios, 11);

  auto* button = new TButton(&form, "Button1", "Ok");
  button->OnClick = [&](QWidget*) { ++buttons; };
  button->show();
  // A real mouse click and a programmatic Click() each fire OnClick, giving 2.
  QTest::mouseClick(button, Qt::LeftButton);
  button->Click();
  EXPECT_EQ(buttons, 2);
}

TEST(Vcl, MouseEventsAndClicksOnPlainControls) {
  TForm form;
  form.resize(200, 200);
  auto* label = new TLabel(&form, "Label1");
  label->SetBounds(10, 10, 80, 30);
  form.show();
  std::vector<std::string> log;
  label->OnClick = [&](QWidget*) { log.push_back("click"); };
  label->OnMouseDown = [&](QWidget*, TMouseButton b, int shift, int x, int y) {
    // Each line logs the button as an int, whether ssLeft is set in shift (1 or 0), and the
    // position. The expected log shows the left button as 0 with ssLeft set and the right button
    // as 1 without it.
    log.push_back("down " + std::to_string(int(b)) + " " + std::to_string(shift & ssLeft ? 1 : 0) +
                  " " + std::to_string(x) + "," + std::to_string(y));
  };
  label->OnMouseUp = [&](QWidget*, TMouseButton, int, int, int) { log.push_back("up"); };
  // The positions are relative to the label, so x,y come back as 5,7. After the right button goes
  // up, no "click" entry follows.
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 7));
  QTest::mouseClick(label, Qt::RightButton, {}, QPoint(5, 7));
  const std::vector<std::string> expected = {"down 0 1 5,7", "up", "click", "down 1 0 5,7", "up"};
  EXPECT_EQ(log, expected) << "a right click is no click";
}

// The crop tool and the markers swap handlers while one of them runs.
TEST(Vcl, HandlersMayReplaceThemselvesWhileRunning) {
  TButton button(nullptr, "Button1");
  std::vector<int> calls;
  // The handler assigns a new OnClick while it is still running. The rest of its body must still
  // execute (push 3), and only the next Click() runs the replacement, giving {1, 3, 2}.
  button.OnClick = [&](QWidget*) {
    calls.push_back(1);
    button.OnClick = [&](QWidget*) { calls.push_back(2); };
    calls.push_back(3);  // still running after its own replacement
  };
  button.Click();
  button.Click();
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 2}));
}

TEST(Vcl, ExceptionsFromHandlersAreShownAndStopAtTheHandler) {
  ScriptedDialogs s;
  TForm form;
  auto* button = new TButton(&form, "Button1");
  auto* edit = new TEdit(&form, "Edit1");
  // A std::exception thrown by a handler is shown through the dialogs with its what() text. The
  // int thrown by the edit is recorded as an empty string, and neither exception escapes the click
  // or SetText.
  button->OnClick = [](QWidget*) { throw std::runtime_error("'12 ' is not a valid integer value"); };
  edit->OnChange = [](QWidget*) { throw 42; };
  form.show();
  QTest::mouseClick(button, Qt::LeftButton);
  edit->SetText("x");
  EXPECT_EQ(s.dialogs->Exceptions,
            (std::vector<std::string>{"'12 ' is not a valid integer value", ""}));
  // VclInvoke returns true when the callable returns normally and false when it throws, here with
  // a null widget.
  EXPECT_TRUE(VclInvoke(nullptr, [] {}));
  EXPECT_FALSE(VclInvoke(nullptr, [] { throw std::logic_error("x"); }));
}

TEST(Vcl, QtSignalsConnectedThroughTheGuard) {
  ScriptedDialogs s;
  TForm form;
  QAction action("Escala Cinza", &form);
  int runs = 0;
  // VclConnect runs the slot under the same guard, so the exception thrown when the action
  // triggers is shown rather than propagating out of trigger().
  VclConnect(&action, &QAction::triggered, &form, [&](bool) {
    ++runs;
    throw std::runtime_error("from a menu");
  });
  action.trigger();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(s.dialogs->Exceptions, std::vector<std::string>{"from a menu"});
}

TEST(Vcl, ComboAndListItems) {
  TListBox list(nullptr, "ListBox1");
  // An empty list has no selection and reports -1.
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetItems({"a|1", "b|2", "c|3"});
  EXPECT_EQ(list.Count(), 3);
  list.SetItemIndex(2);
  EXPECT_EQ(list.ItemIndex(), 2);
  EXPECT_EQ(list.Item(1), "b|2");
  // An index past the last item returns an empty string rather than failing.
  EXPECT_EQ(list.Item(7), "");
  list.SetItemIndex(-1);
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetItemHeight(40);
  // The item height becomes each row's size hint.
  EXPECT_EQ(list.sizeHintForRow(0), 40);
}

TEST(Vcl, ListBoxClicksKeepTheSelectionBelowTheItems) {
  TListBox list(nullptr, "ListBox1");
  list.resize(120, 200);
  list.SetItemHeight(40);
  list.SetItems({"a", "b"});
  int clicks = 0;
  list.OnClick = [&](QWidget*) { ++clicks; };
  list.show();
  // With 40-pixel rows, y 50 falls in row 1 (40 to 79). The click at y 150 lies below both rows,
  // keeps the selection at 1, but still counts as a click.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, 50));
  EXPECT_EQ(list.ItemIndex(), 1);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, 150));
  EXPECT_EQ(list.ItemIndex(), 1);
  EXPECT_EQ(clicks, 2);
  list.setFocus();
  // Moving the selection with the keyboard also fires OnClick, bringing the count to 3.
  QTest::keyClick(&list, Qt::Key_Up);
  EXPECT_EQ(list.ItemIndex(), 0);
  EXPECT_EQ(clicks, 3);
}

TEST(Vcl, ListBoxOwnerDrawing) {
  TListBox list(nullptr, "ListBox1");
  list.resize(120, 130);
  list.SetItemHeight(40);
  list.SetItems({"a", "b"});
  list.SetItemIndex(1);
  // Each entry records the item index and only the odSelected bit of its state.
  std::vector<std::pair<int, int>> drawn;  // index, state
  list.OnDrawItem = [&](TListBox*, QPainter& p, int i, const QRect& r, int state) {
    drawn.emplace_back(i, state & odSelected);
    p.fillRect(r, i == 0 ? Qt::red : Qt::blue);
  };
  list.show();
  // Grabbing the viewport paints it, which calls OnDrawItem for each visible row.
  const QImage img = list.viewport()->grab().toImage();
  ASSERT_GE(drawn.size(), 2u);
  // y 20 lies in row 0 (red) and y 60 lies in row 1 (blue).
  EXPECT_EQ(img.pixelColor(10, 20), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(10, 60), QColor(Qt::blue));
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::make_pair(1, int(odSelected))), drawn.end());
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::make_pair(0, 0)), drawn.end());
}

TEST(Vcl, TreeTextFormRoundTrip) {
  TTreeView tree(nullptr, "ComponentTree");
  // A null parent adds a top-level node, and the third argument is the node's image index.
  QTreeWidgetItem* root = tree.AddChild(nullptr, "Algorithm", 1);
  QTreeWidgetItem* p = tree.AddChild(root, "Processing", 2);
  tree.AddChild(p, "Contrast: 50", 0);
  tree.AddChild(root, "Results", 2);
  const std::string text = tree.SaveToText();
  // Each node is written on its own line with one tab per depth level, and every line, including
  // the last, ends in CRLF.
  EXPECT_EQ(text, "Algorithm\r\n\tProcessing\r\n\t\tContrast: 50\r\n\tResults\r\n");
  EXPECT_EQ(TTreeView::ImageIndex(p), 2);

  TTreeView copy;
  copy.LoadFromText(text);
  EXPECT_EQ(copy.SaveToText(), text);
  // A line more than one level deeper hangs under the last node; LF alone works.
  copy.LoadFromText("A\n\t\t\tB\nC");
  // B is three tabs deep under a depth-0 node, so it is placed at depth 1 under A. The final "C"
  // without a line end is still read.
  EXPECT_EQ(copy.SaveToText(), "A\r\n\tB\r\nC\r\n");
  EXPECT_EQ(copy.AllItems().size(), 3u);
}

TEST(Vcl, ImageControlSizesAndShowsItsPicture) {
  TForm form;
  form.resize(300, 300);
  auto* image = new TImage(&form, "Image1");
  image->SetAutoSize(true);
  // With AutoSize on, the control takes the bitmap's 40x20 size.
  image->AssignBitmap(Solid(40, 20, Bitmap24::RGB(255, 0, 0)));
  EXPECT_EQ(image->size(), QSize(40, 20));

  // Stretched, with proportion kept inside a 100 x 100 control.
  image->SetAutoSize(false);
  image->SetBounds(0, 0, 100, 100);
  image->SetStretch(true);
  image->SetProportional(true);
  // A 40x20 picture (2:1) fitted into 100x100 becomes 100x50 at the top. Centering shifts it down
  // by (100 - 50) / 2 = 25.
  EXPECT_EQ(image->PictureRect(), QRect(0, 0, 100, 50));
  image->SetCenter(true);
  EXPECT_EQ(image->PictureRect(), QRect(0, 25, 100, 50));
  form.show();
  QImage shot = image->grab().toImage();
  // Pixel (50, 50) lies inside the centred rectangle, which spans y 25 to 74.
  EXPECT_EQ(shot.pixelColor(50, 50), QColor(255, 0, 0));

  // The control paints the picture as it is now, also after a change made
  // in place.
  auto* g = dynamic_cast<TBitmapGraphic*>(image->Picture().Graphic());
  ASSERT_NE(g, nullptr);
  // Filling the bitmap in place, without reassigning it, must show up on the next paint.
  g->Bitmap().Fill(Bitmap24::RGB(0, 0, 255));
  shot = image->grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 50), QColor(0, 0, 255));

  image->ClearPicture();
  EXPECT_TRUE(image->Picture().Empty());
  // An empty picture has an empty draw rectangle.
  EXPECT_EQ(image->PictureRect(), QRect());
}

TEST(Vcl, ScrollBoxRangeFollowsItsChildren) {
  TForm form;
  auto* box = new TScrollBox(&form, "ScrollBox1");
  box->SetBounds(0, 0, 200, 150);
  form.resize(220, 170);
  form.show();
  auto* child = new QWidget(box->Content());
  child->setGeometry(10, 10, 50, 50);
  child->show();
  // The content is never smaller than the box, so a small child still leaves it at 200x150.
  box->UpdateRange();
  EXPECT_EQ(box->Content()->size(), QSize(200, 150));
  child->setGeometry(300, 400, 50, 50);
  QApplication::processEvents();
  // After the child moves, the range follows without an explicit UpdateRange: 300 + 50 = 350 wide
  // and 400 + 50 = 450 high.
  EXPECT_EQ(box->Content()->size(), QSize(350, 450));
  // The client width excludes the vertical scroll bar.
  EXPECT_EQ(box->ClientWidth(), 200 - box->verticalScrollBar()->width());
}

TEST(Vcl, ModalWindowsOpenAtTheOwnersPositionAndRunCodeInside) {
  TForm owner(nullptr, "Form1");
  owner.move(120, 80);
  owner.show();
  auto* child = new TForm(&owner, "Form2");
  bool ran = false;
  bool closed = false;
  child->OnClose = [&](QWidget*) { closed = true; };
  // The callback runs while the next modal form is shown. The checks after ShowModal require that
  // the form has closed and OnClose has fired by the time ShowModal returns.
  TForm::RunInsideNextModal([&](TForm& f) {
    ran = true;
    EXPECT_EQ(&f, child);
    EXPECT_TRUE(f.isModal());
    EXPECT_EQ(f.pos(), owner.pos());
    // Esc must not close the form.
    QTest::keyClick(&f, Qt::Key_Escape);  // forms ignore Esc
    EXPECT_TRUE(f.isVisible());
  });
  child->ShowModal();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(child->isVisible());
}

TEST(Vcl, ColoursCursorsAndTexts) {
  TLabel label(nullptr, "Label6");
  SetFontColor(&label, 0x000080);
  EXPECT_EQ(FontColor(&label), 0x000080u);
  // The low byte of the colour value is red, so 0x000080 becomes QColor(0x80, 0, 0).
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0x80, 0, 0));
  EXPECT_EQ(GetCursor(&label), crDefault);
  SetCursor(&label, crHandPoint);
  EXPECT_EQ(GetCursor(&label), crHandPoint);
  // The Caption keeps CRLF as given, while the label displays plain LF line breaks.
  label.SetCaption("Abrir\r\nArquivo");
  EXPECT_EQ(label.text(), "Abrir\nArquivo");
  EXPECT_EQ(label.Caption(), "Abrir\r\nArquivo");

  TStringGrid grid;
  // A new grid has 5 columns and 5 rows. A write at (9, 9) lies outside them and is dropped, and a
  // cell never written reads as empty.
  EXPECT_EQ(grid.ColCount(), 5);
  EXPECT_EQ(grid.RowCount(), 5);
  grid.SetCell(3, 1, "3.39794000867204");
  grid.SetCell(9, 9, "ignored");
  EXPECT_EQ(grid.Cells(3, 1), "3.39794000867204");
  EXPECT_EQ(grid.Cells(0, 0), "");
}
