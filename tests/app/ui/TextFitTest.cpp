// Every caption of every window fits its control, in both languages: the
// text's width with the control's own font against the room the control
// gives it.
#include <QAbstractButton>
#include <QAction>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/Languages.h"
#include "app/ui/UiParts.h"
#include "app/ui/UiParts.h"
#include "app/ui/Unit2.h"
#include "app/ui/Unit3.h"
#include "app/ui/Unit4.h"
#include "app/ui/Unit5.h"
#include "support/UiFixture.h"

using namespace ui_test;

namespace {

// The widest line of a caption ("\r\n" or "\n" separated; '&' marks no
// letter in labels and buttons here).
int TextWidth(const QFontMetrics& fm, const QString& text) {
  int widest = 0;
  // Spaces at the end of a line show nothing.
  for (const QString& line : QString(text).replace("\r\n", "\n").split('\n'))
    widest = std::max(widest, fm.horizontalAdvance(line.trimmed()));
  return widest;
}

// Captions that do not fit: "window/control: text (needs n, has m)".
std::vector<std::string> CutTexts(QWidget* window) {
  std::vector<std::string> cut;
  const std::string win = window->objectName().toStdString();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    QString text;
    int room = 0;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      // Hidden labels hold texts for messages; they never show.
      if (l->isHidden() || l->wordWrap() || l->text().isEmpty() || !l->pixmap().isNull()) continue;
      text = l->text();
      room = l->contentsRect().width();
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      text = b->text();
      room = b->width() - 8;  // the frame and its margins
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
      text = c->text();
      room = c->width() - 20;  // the box and its gap
    } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
      text = r->text();
      room = r->width() - 20;
    } else {
      continue;
    }
    if (text.isEmpty() || w->objectName().isEmpty()) continue;
    const int need = TextWidth(QFontMetrics(w->font()), text);
    if (need > room)
      cut.push_back(win + "/" + w->objectName().toStdString() + ": " + text.toStdString() +
                    " (needs " + std::to_string(need) + ", has " + std::to_string(room) + ")");
  }
  return cut;
}

}  // namespace

// Labels placed by hand that run into a control beside them.
std::vector<std::string> Overlaps(QWidget* window) {
  std::vector<std::string> hit;
  for (QLabel* l : window->findChildren<QLabel*>()) {
    QWidget* parent = l->parentWidget();
    if (!parent || parent->layout() || l->isHidden() || l->text().isEmpty() ||
        l->objectName().isEmpty())
      continue;
    const QFontMetrics fm(l->font());
    QRect text = l->geometry();
    // The text and a little air before the next control.
    text.setWidth(std::min(text.width(), TextWidth(fm, l->text())) + 4);
    for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other == l || other->isHidden() || other->objectName().isEmpty()) continue;
      if (!qobject_cast<QLineEdit*>(other) && !qobject_cast<QAbstractButton*>(other) &&
          !qobject_cast<QComboBox*>(other))
        continue;
      if (text.intersects(other->geometry()))
        hit.push_back(l->objectName().toStdString() + " over " + other->objectName().toStdString());
    }
  }
  return hit;
}

// Visible children of the window that reach past its right edge (the
// identification window keeps two commands below its bottom edge on purpose).
std::vector<std::string> OutsideTheWindow(QWidget* window) {
  std::vector<std::string> out;
  for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isHidden() || w->objectName().isEmpty() || w->isWindow()) continue;
    if (w->x() < 0 || w->x() + w->width() > window->width())
      out.push_back(w->objectName().toStdString() + " at " + std::to_string(w->x()) + "+" +
                    std::to_string(w->width()) + " in " + std::to_string(window->width()));
  }
  return out;
}

class TextFit : public MainWindowTestBase, public ::testing::WithParamInterface<std::string> {
protected:
  TextFit() : MainWindowTestBase("cc_textfit") {}

  // The program's fonts, as it sets them before any window exists.
  void SetUp() override {
    appFont_ = QApplication::font();
    SetProgramFonts();
    MainWindowTestBase::SetUp();
  }

  void TearDown() override {
    MainWindowTestBase::TearDown();
    for (const char* face : {"Tahoma", "MS Sans Serif", "Arial"}) QFont::removeSubstitutions(face);
    QApplication::setFont(appFont_);
  }

  // Two plates listed, one under a long name, each counted, with a recipe
  // of every kind of step.
  void OpenCountedPlates() {
    const std::string longName = "placa-de-petri-diluicao-menos-dois-repeticao-tres-2024.jpg";
    fs::copy_file(kPlates + "plate2.jpg", tmp / longName);
    fs::copy_file(kPlates + "plate3.jpg", tmp / "p3.jpg");
    OpenFiles({Tmp(longName), Tmp("p3.jpg")});
    ASSERT_EQ(form->ListBox1->Count(), 2);
    form->RecordStep("BackgroundRestrain: 100", 1);
    form->RecordStep("Canny Edge Detection: 100 - 100", 2);  // the longest segmentation
    form->RecordStep("Hought Circle: 12 - 120", 3);
    form->ImageResults = {"157", "57"};
    form->BuildStepTree();
    QApplication::processEvents();
  }

  QFont appFont_;
};

TEST_P(TextFit, EveryCaptionFitsItsControl) {
  RegisterLanguages();
  if (GetParam() == "en") form->Image16->Click();
  else form->Image15->Click();
  ASSERT_EQ(form->CurrentLanguage, GetParam());
  OpenCountedPlates();
  // The windows are the main window's children: one look covers them all.
  std::vector<std::unique_ptr<QWidget>> windows;
  windows.push_back(std::make_unique<TForm2>(*form));
  windows.push_back(std::make_unique<TForm3>(*form));
  windows.push_back(std::make_unique<TForm4>(*form));
  windows.push_back(std::make_unique<TForm5>(form.get()));
  for (auto& w : windows) w->show();
  QApplication::processEvents();
  const std::vector<std::string> cut = CutTexts(form.get());
  for (const std::string& c : cut) ADD_FAILURE() << GetParam() << " " << c;
  for (const std::string& c : Overlaps(form.get())) ADD_FAILURE() << GetParam() << " " << c;
  Snapshot(windows[0].get(), "textfit-filter-" + GetParam());
  Snapshot(windows[1].get(), "textfit-identify-" + GetParam());

  // The filter list's entries: title in bold over the description, beside
  // the icon.
  auto* filters = dynamic_cast<TForm2*>(windows[0].get());
  QFont font = MakeFont("Arial", 11, true);
  const int room = filters->ListBox1->viewport()->width() - 44;
  for (const std::string& item : filters->ListBox1->Items()) {
    const size_t bar = item.find('|');
    font.setBold(true);
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(QString::fromStdString(item.substr(0, bar))),
              room) << item;
    font.setBold(false);
    const std::string detail = bar == std::string::npos ? "" : item.substr(bar + 1);
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(QString::fromStdString(detail)), room)
        << GetParam() << " " << item;
  }

  // The histograms: the window widens for the wider one, and nothing of the
  // panel is cut off by the window's edge, in either state.
  for (QAction* histogram : {filters->Escalacinza1, filters->EscaladecorHSL1, filters->Escalacinza1}) {
    histogram->trigger();
    QApplication::processEvents();
    SCOPED_TRACE(histogram->text().toStdString());
    for (const std::string& c : OutsideTheWindow(filters)) ADD_FAILURE() << GetParam() << " " << c;
    for (const std::string& c : CutTexts(filters)) ADD_FAILURE() << GetParam() << " " << c;
    for (const std::string& c : Overlaps(filters)) ADD_FAILURE() << GetParam() << " " << c;
    EXPECT_GE(filters->width(), filters->Bevel3->x() + filters->Bevel3->width());
  }
  Snapshot(filters, "textfit-filter-hue-" + GetParam());
  for (auto& w : windows)
    for (const std::string& c : OutsideTheWindow(w.get())) ADD_FAILURE() << GetParam() << " " << c;

  // The step tree at the window's design size: every step reads in full;
  // a result too long for it keeps its count in sight.
  TTreeView* tree = form->ComponentTree;
  const QFontMetrics treeFont(tree->font());
  for (QTreeWidgetItem* item : tree->AllItems()) {
    const QString text = item->text(0);
    // The text's own part of the item, as the style lays it out.
    QStyleOptionViewItem opt;
    opt.initFrom(tree->viewport());
    opt.rect = tree->visualItemRect(item);
    opt.font = tree->font();
    opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    opt.decorationSize = tree->iconSize().isValid() ? tree->iconSize() : QSize(16, 16);
    opt.icon = item->icon(0);
    opt.text = QString(400, 'W');  // longer than any room: the rect is all the room there is
    const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    const int room =
        tree->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, tree).width() - 2 * margin;
    if (item->parent() && item->parent()->text(0) == "Results") {
      const QString shown = treeFont.elidedText(text, tree->textElideMode(), room);
      EXPECT_TRUE(shown.endsWith(": " + QString::fromStdString(
                                            form->ImageResults[size_t(item->parent()->indexOfChild(item))])))
          << GetParam() << " " << shown.toStdString();
    } else {
      EXPECT_LE(treeFont.horizontalAdvance(text), room) << GetParam() << " " << text.toStdString();
    }
  }
  Snapshot(form.get(), "textfit-main-" + GetParam());

  // The image list: a name too long for its item ends in sight, with an
  // ellipsis in its middle.
  const int listRoom = ItemTextRoom(form->ListBox1->viewport()->width());
  for (const std::string& item : form->ListBox1->Items()) {
    const std::string name = item.substr(0, item.find('|'));
    font.setBold(true);
    const QString shown = FitItemLine(font, name, listRoom);
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), listRoom) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".jpg")) << shown.toStdString();
    if (QFontMetrics(font).horizontalAdvance(QString::fromStdString(name)) > listRoom) {
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    }
  }
  windows.clear();
  UnregisterLanguageWindow(4);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, TextFit, ::testing::Values("pt-br", "en"));
