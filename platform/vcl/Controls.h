// A thin layer over Qt Widgets with the window library's conventions that
// the application's windows rely on:
//  - every control keeps its design name (objectName) and its kind name
//    ("TLabel", "TButton", ...), so that language files can find controls by
//    name and exact kind;
//  - event handlers are reassignable std::function members (OnClick,
//    OnChange, OnMouseDown/Move/Up, ...) whose first argument is the sender;
//    a handler may replace itself or another handler while it runs;
//  - change events fire as the window library fired them: an edit's,
//    track bar's, check box's and radio button's change fires also when the
//    program sets the value; a combo box's only on a user's choice;
//  - every handler runs through VclInvoke, so an exception thrown by a
//    handler is shown through TDialogs::ShowException and never crosses Qt's
//    event loop;
//  - modal windows open at their owner's position.
// Everything else is plain Qt: use it directly.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>
#include <QMouseEvent>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Picture.h"

// ---- Events -----------------------------------------------------------------

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// Shift state bits, as the window library's TShiftState.
enum : int { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };

using TNotifyEvent = std::function<void(QWidget* sender)>;
using TMouseEvent = std::function<void(QWidget* sender, TMouseButton button, int shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(QWidget* sender, int shift, int x, int y)>;

// Runs a handler; an exception escaping it is shown through
// TDialogs::Current().ShowException (an exception that is not a
// std::exception with an empty message) and swallowed. Returns false when
// the handler threw. The one place where handler errors are caught.
bool VclInvoke(QWidget* sender, const std::function<void()>& handler);
// Turns an escaped error's message into the text shown (the program puts
// the library's messages into the interface's language); unset, the
// message is shown as it is.
std::function<std::string(const std::string& message)>& VclErrorText();

// Calls an event member if assigned. The handler is copied first, so it may
// reassign the member while running.
template <class Fn, class... Args>
void VclFire(QWidget* sender, const Fn& member, Args... args) {
  if (!member) return;
  Fn copy = member;
  VclInvoke(sender, [&] { copy(sender, args...); });
}

// Connects a Qt signal (a menu action's triggered, a timer's timeout ...) to
// a handler run through VclInvoke, for the places that use Qt directly.
template <class Sender, class Signal, class Fn>
QMetaObject::Connection VclConnect(Sender* sender, Signal signal, QWidget* owner, Fn fn) {
  return QObject::connect(sender, signal, owner, [owner, fn](auto&&... args) {
    VclInvoke(owner, [&] { fn(args...); });
  });
}

int VclShiftState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);
TMouseButton VclButton(Qt::MouseButton b);

// ---- Names, kinds, colours and cursors --------------------------------------------

// The kind name a control was made as ("TLabel"); "" for plain Qt widgets.
std::string VclClassOf(const QObject* object);
void SetVclClass(QObject* object, const char* kind);
// The first descendant of root (root included) with that object name, or
// nullptr.
QWidget* FindComponent(QWidget* root, const std::string& name);

// 0x00BBGGRR <-> QColor.
QColor VclColor(uint32_t bgr);
uint32_t VclColorValue(const QColor& c);
// Text colour of a label, button, check box ...
void SetFontColor(QWidget* w, uint32_t bgr);
uint32_t FontColor(const QWidget* w);
// Background colour (solid fill).
void SetBackgroundColor(QWidget* w, uint32_t bgr);

enum TCursor { crDefault, crArrow, crHandPoint, crCross, crSizeNWSE, crSizeNS, crSizeNESW,
               crSizeWE, crHourGlass, crSizeAll };
void SetCursor(QWidget* w, TCursor cursor);
TCursor GetCursor(const QWidget* w);

// Shows the hourglass for as long as it lives.
class TBusyCursor {
public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Window library captions use "\r\n" for line breaks; Qt wants "\n".
QString VclText(const std::string& caption);
std::string StdText(const QString& text);

// ---- Mouse events shared by every control -----------------------------------------

// Adds the mouse events and the common properties to a Qt widget class.
// OnClick here is a left-button press and release inside the control
// (buttons, check boxes and radio buttons have their own click semantics).
template <class QBase>
class TVclControl : public QBase {
public:
  template <class... A>
  explicit TVclControl(A&&... a) : QBase(std::forward<A>(a)...) {
    QBase::setMouseTracking(true);
  }

  int Tag = 0;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  std::string Name() const { return QBase::objectName().toStdString(); }
  void SetName(const std::string& n) { QBase::setObjectName(QString::fromStdString(n)); }
  int Left() const { return QBase::x(); }
  int Top() const { return QBase::y(); }
  int Width() const { return QBase::width(); }
  int Height() const { return QBase::height(); }
  void SetLeft(int v) { QBase::move(v, QBase::y()); }
  void SetTop(int v) { QBase::move(QBase::x(), v); }
  void SetWidth(int v) { QBase::resize(v, QBase::height()); }
  void SetHeight(int v) { QBase::resize(QBase::width(), v); }
  void SetBounds(int l, int t, int w, int h) { QBase::setGeometry(l, t, w, h); }
  // Runs the click handler as the program would call it.
  void Click() { VclFire(this, OnClick); }

protected:
  // Controls whose OnClick comes from elsewhere turn this off.
  bool clickFromMouse_ = true;

  // The Qt class's own press handling; a control may keep some presses
  // from it.
  virtual void basePress(QMouseEvent* e) { QBase::mousePressEvent(e); }

  void mousePressEvent(QMouseEvent* e) override {
    basePress(e);
    pressed_ = e->button() == Qt::LeftButton;
    const QPoint p = e->position().toPoint();
    VclFire(this, OnMouseDown, VclButton(e->button()), VclShiftState(e->modifiers(), e->buttons()),
            p.x(), p.y());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QBase::mouseReleaseEvent(e);
    const QPoint p = e->position().toPoint();
    const bool click = pressed_ && e->button() == Qt::LeftButton && QBase::rect().contains(p);
    pressed_ = false;
    // The release handler may free the control (deleteLater) but not delete
    // it outright, so the click below still has a live sender.
    VclFire(this, OnMouseUp, VclButton(e->button()),
            VclShiftState(e->modifiers(), e->buttons() | e->button()), p.x(), p.y());
    if (click && clickFromMouse_) VclFire(this, OnClick);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QBase::mouseDoubleClickEvent(e);
    VclFire(this, OnDblClick);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    QBase::mouseMoveEvent(e);
    const QPoint p = e->position().toPoint();
    VclFire(this, OnMouseMove, VclShiftState(e->modifiers(), e->buttons()), p.x(), p.y());
  }
  void enterEvent(QEnterEvent* e) override {
    QBase::enterEvent(e);
    VclFire(this, OnMouseEnter);
  }
  void leaveEvent(QEvent* e) override {
    QBase::leaveEvent(e);
    VclFire(this, OnMouseLeave);
  }

private:
  bool pressed_ = false;
};

// ---- Controls ---------------------------------------------------------------------

class TLabel : public TVclControl<QLabel> {
public:
  explicit TLabel(QWidget* parent = nullptr, const std::string& name = "");
  std::string Caption() const { return StdText(text()); }
  void SetCaption(const std::string& c) { setText(VclText(c)); }
};

class TPanel : public TVclControl<QFrame> {
public:
  explicit TPanel(QWidget* parent = nullptr, const std::string& name = "");
};

class TBevel : public TVclControl<QFrame> {
public:
  explicit TBevel(QWidget* parent = nullptr, const std::string& name = "");
};

// OnClick: a click by the user, or Click().
class TButton : public TVclControl<QPushButton> {
public:
  explicit TButton(QWidget* parent = nullptr, const std::string& name = "",
                   const std::string& caption = "");
  std::string Caption() const { return StdText(text()); }
  void SetCaption(const std::string& c) { setText(VclText(c)); }
};

// OnClick: every change of Checked, by the user or by the program.
class TCheckBox : public TVclControl<QCheckBox> {
public:
  explicit TCheckBox(QWidget* parent = nullptr, const std::string& name = "",
                     const std::string& caption = "");
  std::string Caption() const { return StdText(text()); }
  void SetCaption(const std::string& c) { setText(VclText(c)); }
  bool Checked() const { return isChecked(); }
  void SetChecked(bool v) { setChecked(v); }
};

// OnClick: the button becoming checked, by the user or by the program.
class TRadioButton : public TVclControl<QRadioButton> {
public:
  explicit TRadioButton(QWidget* parent = nullptr, const std::string& name = "",
                        const std::string& caption = "");
  std::string Caption() const { return StdText(text()); }
  void SetCaption(const std::string& c) { setText(VclText(c)); }
  bool Checked() const { return isChecked(); }
  void SetChecked(bool v) { setChecked(v); }
};

// OnChange: every change of the text, typed or set by the program.
class TEdit : public TVclControl<QLineEdit> {
public:
  explicit TEdit(QWidget* parent = nullptr, const std::string& name = "",
                 const std::string& text = "");
  TNotifyEvent OnChange;
  std::string Text() const { return text().toStdString(); }
  void SetText(const std::string& t) { setText(QString::fromStdString(t)); }
};

// OnChange: only a choice made by the user (setting ItemIndex or Text from
// the program fires nothing). The text shown with no choice is the edit
// text ("Selecione uma opção").
class TComboBox : public TVclControl<QComboBox> {
public:
  explicit TComboBox(QWidget* parent = nullptr, const std::string& name = "");
  TNotifyEvent OnChange;
  std::vector<std::string> Items() const;
  void SetItems(const std::vector<std::string>& items);
  void AddItem(const std::string& item) { addItem(QString::fromStdString(item)); }
  void ClearItems() { clear(); }
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int i) { setCurrentIndex(i); }
  // The selected item's text, or the edit text when none is chosen.
  std::string Text() const;
  // Selects the item of that text, or shows the text with no choice.
  void SetText(const std::string& t);
};

// Owner drawing state of one item.
enum : int { odSelected = 1, odFocused = 2 };
class TListBox;
using TDrawItemEvent =
    std::function<void(TListBox* sender, QPainter& canvas, int index, const QRect& rect, int state)>;

// OnClick: a click on the list or a selection changed with the keyboard.
// OnDrawItem, when set, draws every item (fixed ItemHeight).
class TListBox : public TVclControl<QListWidget> {
public:
  explicit TListBox(QWidget* parent = nullptr, const std::string& name = "");
  ~TListBox() override;
  TDrawItemEvent OnDrawItem;
  std::vector<std::string> Items() const;
  void SetItems(const std::vector<std::string>& items);
  void AddItem(const std::string& item) { addItem(QString::fromStdString(item)); }
  std::string Item(int i) const;
  int Count() const { return count(); }
  void ClearItems() { clear(); }
  // -1 when nothing is selected.
  int ItemIndex() const;
  void SetItemIndex(int i);
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int h);

protected:
  void keyPressEvent(QKeyEvent* e) override;
  // A press below the last item keeps the selection, as in the window
  // library (Qt would clear it); the click still fires.
  void basePress(QMouseEvent* e) override;

private:
  friend class TListBoxDelegate;
  int itemHeight_ = 16;
};

// Tree with the window library's icon list and its text form: one node per
// line, each led by one tab per level below the top.
class TTreeView : public TVclControl<QTreeWidget> {
public:
  explicit TTreeView(QWidget* parent = nullptr, const std::string& name = "");
  // The icon list; an item's icon is an index into it (-1 none).
  std::vector<QIcon> Images;
  QTreeWidgetItem* AddChild(QTreeWidgetItem* parent, const std::string& text, int imageIndex);
  static int ImageIndex(const QTreeWidgetItem* item);
  void SetImageIndex(QTreeWidgetItem* item, int index);
  void FullExpand() { expandAll(); }
  void ClearItems() { clear(); }
  // Every node, depth first, in display order.
  std::vector<QTreeWidgetItem*> AllItems() const;
  // "Algorithm\r\n\tProcessing\r\n..." (CR LF after every line).
  std::string SaveToText() const;
  // Rebuilds the tree from that form (CR LF or LF); icons -1. A line deeper
  // than the one before by more than one level hangs under the last node.
  void LoadFromText(const std::string& text);
};

// OnChange: every change of Position, also when the program sets it or a
// new range moves it.
class TTrackBar : public TVclControl<QSlider> {
public:
  explicit TTrackBar(QWidget* parent = nullptr, const std::string& name = "");
  TNotifyEvent OnChange;
  int Position() const { return value(); }
  void SetPosition(int v) { setValue(v); }
  int Min() const { return minimum(); }
  int Max() const { return maximum(); }
  void SetMin(int v) { setMinimum(v); }
  void SetMax(int v) { setMaximum(v); }
  void SetRange(int lo, int hi) { setRange(lo, hi); }
};

class TPageControl;

// A page of a TPageControl; its Caption is the tab's text.
class TTabSheet : public TVclControl<QWidget> {
public:
  explicit TTabSheet(TPageControl* pages, const std::string& name, const std::string& caption);
  std::string Caption() const;
  void SetCaption(const std::string& c);
  int PageIndex() const;

private:
  TPageControl* pages_;
};

class TPageControl : public TVclControl<QTabWidget> {
public:
  explicit TPageControl(QWidget* parent = nullptr, const std::string& name = "");
  TNotifyEvent OnChange;
  int ActivePageIndex() const { return currentIndex(); }
  void SetActivePageIndex(int i) { setCurrentIndex(i); }
  TTabSheet* Page(int i) const;
  int PageCount() const { return count(); }
};

// A scroll box: children go on Content() at absolute positions; the
// scrolled area grows to hold every visible child.
class TScrollBox : public TVclControl<QScrollArea> {
public:
  explicit TScrollBox(QWidget* parent = nullptr, const std::string& name = "");
  QWidget* Content() const { return widget(); }
  // The visible area, without frame and visible scroll bars.
  int ClientWidth() const;
  int ClientHeight() const;
  // Recomputes the scrolled area from the children.
  void UpdateRange();

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  bool updating_ = false;
};

enum TShapeType { stRectangle, stEllipse };

// A drawn shape: pen and brush colours (0x00BBGGRR), optional clear brush.
class TShape : public TVclControl<QWidget> {
public:
  explicit TShape(QWidget* parent = nullptr, const std::string& name = "");
  TShapeType Shape = stRectangle;
  uint32_t PenColor = 0;
  int PenWidth = 1;
  uint32_t BrushColor = 0xFFFFFF;
  bool BrushClear = false;

protected:
  void paintEvent(QPaintEvent* e) override;
};

// A graphic that can hand the display a QImage of its own, alpha included.
// Graphics without it are shown through TGraphic::ToBitmap.
class TQImageSource {
public:
  virtual ~TQImageSource() = default;
  virtual QImage ToQImage() const = 0;
};

// The picture as a QImage for display (alpha kept where the graphic
// offers it); null for an empty picture.
QImage PictureToQImage(const TPicture& picture);

// An image control holding a TPicture. AutoSize: the control takes the
// picture's natural size whenever the picture changes. Stretch: the picture
// fills the control (keeping its proportion when Proportional). Otherwise it
// is drawn at natural size in the top-left corner (centred with Center).
// The control shows the picture as it is at paint time; after changing the
// picture through Picture(), call PictureChanged() so that auto-size and
// display follow.
class TImage : public TVclControl<QWidget> {
public:
  explicit TImage(QWidget* parent = nullptr, const std::string& name = "");
  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }
  void PictureChanged();
  // Conveniences that call PictureChanged().
  void LoadFromFile(const std::string& path);  // picture unchanged on error
  void AssignBitmap(const Bitmap24& bmp);
  void AssignPicture(const TPicture& pic);
  void ClearPicture();

  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v) { stretch_ = v; update(); }
  bool Proportional() const { return proportional_; }
  void SetProportional(bool v) { proportional_ = v; update(); }
  bool Center() const { return center_; }
  void SetCenter(bool v) { center_ = v; update(); }
  // Where the picture is drawn inside the control.
  QRect PictureRect() const;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  TPicture picture_;
  bool autoSize_ = false;
  bool stretch_ = false;
  bool proportional_ = false;
  bool center_ = false;
  // Converted image of a non-bitmap graphic, keyed by the graphic it was made from.
  mutable const TGraphic* cachedFor_ = nullptr;
  mutable QImage cache_;
};

// A grid of texts, Cells(column, row); 5 x 5 unless resized.
class TStringGrid : public TVclControl<QTableWidget> {
public:
  explicit TStringGrid(QWidget* parent = nullptr, const std::string& name = "");
  int ColCount() const { return columnCount(); }
  int RowCount() const { return rowCount(); }
  void SetColCount(int n) { setColumnCount(n); }
  void SetRowCount(int n) { setRowCount(n); }
  // "" for an empty or missing cell.
  std::string Cells(int col, int row) const;
  // Ignored outside the grid.
  void SetCell(int col, int row, const std::string& text);
};

// A window. Close() ends a modal run; OnClose runs first, then the window
// hides. Esc does not close it (the window library's forms ignore it).
class TForm : public TVclControl<QDialog> {
public:
  explicit TForm(QWidget* owner = nullptr, const std::string& name = "");
  TNotifyEvent OnClose;
  TNotifyEvent OnShow;
  TNotifyEvent OnResize;
  std::string Caption() const { return windowTitle().toStdString(); }
  void SetCaption(const std::string& c) { setWindowTitle(QString::fromStdString(c)); }
  int ClientWidth() const { return width(); }
  int ClientHeight() const { return height(); }
  void SetClientSize(int w, int h) { resize(w, h); }
  // Places the window at its owner window's left and top and runs it
  // modally; returns when it is closed.
  int ShowModal();
  // A test or a caller may run code inside the modal loop: called once the
  // window is shown modally, before the user could act. Consumed by the
  // next ShowModal of any form.
  static void RunInsideNextModal(std::function<void(TForm&)> fn);

protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
};
