/*
 * Maps a VCL-style component model onto Qt widgets. Each control tags itself with a "vclClass"
 * property and, when named, an object name, which VclClassOf and FindComponent read back. Qt
 * signals and overridden events are forwarded to the control's On* handlers through VclFire, while
 * VclInvoke catches whatever a handler throws and shows it instead of letting it reach Qt's event
 * loop. Colours travel as integers with red in the low byte, and captions are converted between
 * CRLF line ends and Qt's LF at the boundary. TForm adds a one-shot hook that runs inside the next
 * modal loop.
 */
#include "platform/vcl/Controls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <exception>

#include "platform/qt/Bitmap24Qt.h"
#include "platform/widgets/Dialogs.h"

// ---- Handler invocation ------------------------------------------------------------

std::function<std::string(const std::string&)>& VclErrorText() {
  // Empty until the program sets it; when set, it rewrites an exception's message before it is
  // shown.
  static std::function<std::string(const std::string&)> text;
  return text;
}

// Returns true when the handler finishes normally. Otherwise it takes the message from what(), or
// an empty one for a non-standard exception, passes it through VclErrorText when set, shows it on
// the sender's window through the current dialogs and returns false.
bool VclInvoke(QWidget* sender, const std::function<void()>& handler) {
  std::string message;
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message.clear();
  }
  // If the translation itself throws, the untranslated message is kept.
  try {
    if (const auto& text = VclErrorText()) message = text(message);
  } catch (...) {
  }
  // Shown outside the catch block, so a handler that throws again while the
  // box is up cannot nest inside the exception's lifetime.
  QWidget* owner = sender ? sender->window() : nullptr;
  try {
    TDialogs::Current().ShowException(owner, message);
  } catch (...) {
    // Nothing may leave through Qt's event loop, not even a failing display.
  }
  return false;
}

// Builds the ss* bitmask from Qt's modifier and button flags; Shift held with the left button down
// gives ssShift | ssLeft.
int VclShiftState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
  int s = 0;
  if (mods & Qt::ShiftModifier) s |= ssShift;
  if (mods & Qt::AltModifier) s |= ssAlt;
  if (mods & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// Every button other than right and middle, including Qt::NoButton, counts as the left button.
TMouseButton VclButton(Qt::MouseButton b) {
  switch (b) {
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    default: return mbLeft;
  }
}

// ---- Names, kinds, colours, cursors, texts -------------------------------------------

std::string VclClassOf(const QObject* object) {
  // An untagged or null object gives an empty string.
  if (!object) return {};
  return object->property("vclClass").toString().toStdString();
}

void SetVclClass(QObject* object, const char* kind) { object->setProperty("vclClass", kind); }

// The root itself is checked before its descendants; among these the first match found by
// findChild wins.
QWidget* FindComponent(QWidget* root, const std::string& name) {
  if (!root) return nullptr;
  const QString n = QString::fromStdString(name);
  if (root->objectName() == n) return root;
  return root->findChild<QWidget*>(n, Qt::FindChildrenRecursively);
}

// The value packs red in bits 0-7, green in 8-15 and blue in 16-23, with the top byte ignored:
// 0x0000FF is pure red. VclColorValue packs the same way, so alpha is lost on the way back.
QColor VclColor(uint32_t bgr) {
  return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

uint32_t VclColorValue(const QColor& c) {
  return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

// All three text roles are set so that labels, buttons and edit fields all take the colour;
// FontColor reads back only WindowText.
void SetFontColor(QWidget* w, uint32_t bgr) {
  QPalette p = w->palette();
  const QColor c = VclColor(bgr);
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::ButtonText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

uint32_t FontColor(const QWidget* w) { return VclColorValue(w->palette().color(QPalette::WindowText)); }

void SetBackgroundColor(QWidget* w, uint32_t bgr) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, VclColor(bgr));
  w->setPalette(p);
  // Without this a child widget does not paint its Window role and the colour would not show.
  w->setAutoFillBackground(true);
}

// crDefault unsets the cursor so that the parent's shows through; a value with no case leaves the
// cursor as it was.
void SetCursor(QWidget* w, TCursor cursor) {
  switch (cursor) {
    case crDefault: w->unsetCursor(); break;
    case crArrow: w->setCursor(Qt::ArrowCursor); break;
    case crHandPoint: w->setCursor(Qt::PointingHandCursor); break;
    case crCross: w->setCursor(Qt::CrossCursor); break;
    case crSizeNWSE: w->setCursor(Qt::SizeFDiagCursor); break;
    case crSizeNS: w->setCursor(Qt::SizeVerCursor); break;
    case crSizeNESW: w->setCursor(Qt::SizeBDiagCursor); break;
    case crSizeWE: w->setCursor(Qt::SizeHorCursor); break;
    case crHourGlass: w->setCursor(Qt::WaitCursor); break;
    case crSizeAll: w->setCursor(Qt::SizeAllCursor); break;
  }
}

TCursor GetCursor(const QWidget* w) {
  // A widget with no cursor of its own reports crDefault; an arrow or any shape not listed reports
  // crArrow.
  if (!w->testAttribute(Qt::WA_SetCursor)) return crDefault;
  switch (w->cursor().shape()) {
    case Qt::PointingHandCursor: return crHandPoint;
    case Qt::CrossCursor: return crCross;
    case Qt::SizeFDiagCursor: return crSizeNWSE;
    case Qt::SizeVerCursor: return crSizeNS;
    case Qt::SizeBDiagCursor: return crSizeNESW;
    case Qt::SizeHorCursor: return crSizeWE;
    case Qt::WaitCursor: return crHourGlass;
    case Qt::SizeAllCursor: return crSizeAll;
    default: return crArrow;
  }
}

// The override cursors form a stack, so nested TBusyCursor objects restore in reverse order.
TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }

QString VclText(const std::string& caption) {
  QString s = QString::fromStdString(caption);
  // CRLF is replaced before the lone CR; the other order would turn each CRLF into two line
  // breaks. "a\r\nb\rc" becomes "a\nb\nc".
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

std::string StdText(const QString& text) {
  QString s = text;
  // Each LF becomes CRLF, so "a\r\nb" comes back unchanged from VclText and StdText.
  s.replace("\n", "\r\n");
  return s.toStdString();
}

// ---- Simple controls -----------------------------------------------------------------

namespace {
template <class W> void Init(W* w, const char* kind, const std::string& name) {
  SetVclClass(w, kind);
  // An empty name leaves Qt's object name as it is.
  if (!name.empty()) w->setObjectName(QString::fromStdString(name));
}
}  // namespace

TLabel::TLabel(QWidget* parent, const std::string& name) : TVclControl<QLabel>(parent) {
  Init(this, "TLabel", name);
}

TPanel::TPanel(QWidget* parent, const std::string& name) : TVclControl<QFrame>(parent) {
  Init(this, "TPanel", name);
}

TBevel::TBevel(QWidget* parent, const std::string& name) : TVclControl<QFrame>(parent) {
  Init(this, "TBevel", name);
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Sunken);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

TButton::TButton(QWidget* parent, const std::string& name, const std::string& caption)
    : TVclControl<QPushButton>(parent) {
  Init(this, "TButton", name);
  clickFromMouse_ = false;
  // Enter does not press the first button of a window.
  setAutoDefault(false);
  SetCaption(caption);
  // clicked is emitted for mouse, keyboard and programmatic clicks alike.
  connect(this, &QPushButton::clicked, this, [this] { VclFire(this, OnClick); });
}

TCheckBox::TCheckBox(QWidget* parent, const std::string& name, const std::string& caption)
    : TVclControl<QCheckBox>(parent) {
  Init(this, "TCheckBox", name);
  clickFromMouse_ = false;
  SetCaption(caption);
  // toggled is emitted in both directions and also for changes made in code, so OnClick fires for
  // each.
  connect(this, &QCheckBox::toggled, this, [this](bool) { VclFire(this, OnClick); });
}

TRadioButton::TRadioButton(QWidget* parent, const std::string& name, const std::string& caption)
    : TVclControl<QRadioButton>(parent) {
  Init(this, "TRadioButton", name);
  clickFromMouse_ = false;
  SetCaption(caption);
  // Only the button being checked fires, so switching within a group fires once, not once per
  // button.
  connect(this, &QRadioButton::toggled, this, [this](bool on) {
    if (on) VclFire(this, OnClick);
  });
}

TEdit::TEdit(QWidget* parent, const std::string& name, const std::string& text)
    : TVclControl<QLineEdit>(parent) {
  Init(this, "TEdit", name);
  SetText(text);
  // Connected after the initial SetText, so the constructor's text fires no OnChange; later text
  // changes, from code or the user, do.
  connect(this, &QLineEdit::textChanged, this, [this](const QString&) { VclFire(this, OnChange); });
}

TComboBox::TComboBox(QWidget* parent, const std::string& name) : TVclControl<QComboBox>(parent) {
  Init(this, "TComboBox", name);
  // activated comes only from the user's choice, so SetText and SetItems fire no OnChange.
  connect(this, &QComboBox::activated, this, [this](int) { VclFire(this, OnChange); });
}

std::vector<std::string> TComboBox::Items() const {
  std::vector<std::string> out;
  for (int i = 0; i < count(); ++i) out.push_back(itemText(i).toStdString());
  return out;
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
  clear();
  for (const auto& s : items) AddItem(s);
  // The new list starts with nothing selected.
  setCurrentIndex(-1);
}

std::string TComboBox::Text() const {
  // With nothing selected, the placeholder stands in for the text, which is where SetText keeps a
  // text that is not in the list.
  if (currentIndex() >= 0) return currentText().toStdString();
  return placeholderText().toStdString();
}

void TComboBox::SetText(const std::string& t) {
  // An unmatched text gives index -1, which clears the selection; SetText("x") with no item "x"
  // then makes Text() return "x".
  const int i = findText(QString::fromStdString(t), Qt::MatchExactly);
  setCurrentIndex(i);
  if (i < 0) setPlaceholderText(QString::fromStdString(t));
}

// ---- List box --------------------------------------------------------------------------

class TListBoxDelegate : public QStyledItemDelegate {
public:
  explicit TListBoxDelegate(TListBox* list) : QStyledItemDelegate(list), list_(list) {}
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    // With no OnDrawItem the standard painting is used.
    if (!list_->OnDrawItem) {
      QStyledItemDelegate::paint(p, opt, idx);
      return;
    }
    int state = 0;
    if (opt.state & QStyle::State_Selected) state |= odSelected;
    if (opt.state & QStyle::State_HasFocus) state |= odFocused;
    // The painter is saved and restored so that pen, brush or clip changes made by the handler do
    // not reach the next item.
    p->save();
    // A copy of the handler is called, so the handler may replace OnDrawItem while it runs;
    // VclInvoke keeps any exception out of the paint.
    const TDrawItemEvent draw = list_->OnDrawItem;
    VclInvoke(list_, [&] { draw(list_, *p, idx.row(), opt.rect, state); });
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    QSize s = QStyledItemDelegate::sizeHint(opt, idx);
    // Only the height is overridden; with uniform item sizes every row gets itemHeight_.
    s.setHeight(list_->itemHeight_);
    return s;
  }

private:
  TListBox* list_;
};

TListBox::TListBox(QWidget* parent, const std::string& name) : TVclControl<QListWidget>(parent) {
  Init(this, "TListBox", name);
  clickFromMouse_ = true;
  setItemDelegate(new TListBoxDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The window library's list boxes scroll only vertically.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

TListBox::~TListBox() = default;

std::vector<std::string> TListBox::Items() const {
  std::vector<std::string> out;
  for (int i = 0; i < count(); ++i) out.push_back(item(i)->text().toStdString());
  return out;
}

void TListBox::SetItems(const std::vector<std::string>& items) {
  clear();
  for (const auto& s : items) AddItem(s);
}

std::string TListBox::Item(int i) const {
  if (i < 0 || i >= count()) return {};
  return item(i)->text().toStdString();
}

int TListBox::ItemIndex() const {
  const auto sel = selectedItems();
  // Read from the selection rather than the current row, so a current row that is not selected
  // still gives -1.
  return sel.isEmpty() ? -1 : row(sel.first());
}

void TListBox::SetItemIndex(int i) {
  // Any index outside the list clears both the selection and the current row.
  if (i < 0 || i >= count()) {
    clearSelection();
    setCurrentRow(-1, QItemSelectionModel::Clear);
    return;
  }
  setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
}

void TListBox::SetItemHeight(int h) {
  itemHeight_ = h;
  // Lays the items out again so that the new height is asked for through sizeHint.
  doItemsLayout();
}

void TListBox::basePress(QMouseEvent* e) {
  // A press on empty space below the items stops here and never reaches the base handling.
  if (!indexAt(e->position().toPoint()).isValid()) return;
  TVclControl<QListWidget>::basePress(e);
}

void TListBox::keyPressEvent(QKeyEvent* e) {
  const int before = ItemIndex();
  TVclControl<QListWidget>::keyPressEvent(e);
  // OnClick fires only when the key actually moved the selection.
  if (ItemIndex() != before) VclFire(this, OnClick);
}

// ---- Tree view ------------------------------------------------------------------------------

TTreeView::TTreeView(QWidget* parent, const std::string& name) : TVclControl<QTreeWidget>(parent) {
  Init(this, "TTreeView", name);
  clickFromMouse_ = true;
  setHeaderHidden(true);
  setColumnCount(1);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int TTreeView::ImageIndex(const QTreeWidgetItem* item) {
  // The image index is kept in column 0's UserRole; an item never given one reports -1.
  const QVariant v = item->data(0, Qt::UserRole);
  return v.isValid() ? v.toInt() : -1;
}

void TTreeView::SetImageIndex(QTreeWidgetItem* item, int index) {
  item->setData(0, Qt::UserRole, index);
  // An index beyond Images is still stored but shows no icon.
  item->setIcon(0, index >= 0 && size_t(index) < Images.size() ? Images[size_t(index)] : QIcon());
}

QTreeWidgetItem* TTreeView::AddChild(QTreeWidgetItem* parent, const std::string& text,
                                     int imageIndex) {
  // A null parent makes a top-level item.
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, QString::fromStdString(text));
  SetImageIndex(item, imageIndex);
  return item;
}

std::vector<QTreeWidgetItem*> TTreeView::AllItems() const {
  std::vector<QTreeWidgetItem*> out;
  // Depth first, each item before its children.
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* it) {
    out.push_back(it);
    for (int i = 0; i < it->childCount(); ++i) walk(it->child(i));
  };
  for (int i = 0; i < topLevelItemCount(); ++i) walk(topLevelItem(i));
  return out;
}

std::string TTreeView::SaveToText() const {
  std::string out;
  // One line per item, indented by one tab per level and ended with CRLF: an item "a" with a child
  // "b" gives "a\r\n\tb\r\n".
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* it, int level) {
    out.append(size_t(level), '\t');
    out += it->text(0).toStdString();
    out += "\r\n";
    for (int i = 0; i < it->childCount(); ++i) walk(it->child(i), level + 1);
  };
  for (int i = 0; i < topLevelItemCount(); ++i) walk(topLevelItem(i), 0);
  return out;
}

void TTreeView::LoadFromText(const std::string& text) {
  clear();
  // stack[k] holds the last item placed at depth k, so the parent of a line at depth d is stack[d
  // - 1].
  std::vector<QTreeWidgetItem*> stack;  // last node per level
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Both LF and CRLF line ends are accepted.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t level = 0;
    while (level < line.size() && line[level] == '\t') ++level;
    const std::string caption = line.substr(level);
    // Only an empty line is skipped; a line of tabs alone still makes an item with an empty
    // caption.
    if (caption.empty() && level == line.size() && line.empty()) continue;
    // Too many tabs are clamped to one level below the last item: "a" followed by "\t\t\tb" makes
    // b a child of a.
    if (level > stack.size()) level = stack.size();
    QTreeWidgetItem* parent = level == 0 ? nullptr : stack[level - 1];
    QTreeWidgetItem* item = AddChild(parent, caption, -1);
    // Levels deeper than this line are dropped so that later lines cannot attach to a closed
    // branch.
    stack.resize(level);
    stack.push_back(item);
  }
}

// ---- Track bar ----------------------------------------------------------------------------

TTrackBar::TTrackBar(QWidget* parent, const std::string& name) : TVclControl<QSlider>(parent) {
  Init(this, "TTrackBar", name);
  setOrientation(Qt::Horizontal);
  setTickPosition(QSlider::TicksBelow);
  // Defaults of the window library's track bar: 0 to 10 with ticks below.
  setRange(0, 10);
  connect(this, &QSlider::valueChanged, this, [this](int) { VclFire(this, OnChange); });
}

// ---- Pages -----------------------------------------------------------------------------

TTabSheet::TTabSheet(TPageControl* pages, const std::string& name, const std::string& caption)
    : TVclControl<QWidget>(nullptr), pages_(pages) {
  Init(this, "TTabSheet", name);
  // addTab reparents the sheet into the page control, which is why it is created without a parent.
  pages_->addTab(this, VclText(caption));
}

std::string TTabSheet::Caption() const {
  // A sheet no longer in the page control has index -1 and an empty caption.
  const int i = PageIndex();
  return i < 0 ? std::string() : StdText(pages_->tabText(i));
}

void TTabSheet::SetCaption(const std::string& c) {
  const int i = PageIndex();
  if (i >= 0) pages_->setTabText(i, VclText(c));
}

int TTabSheet::PageIndex() const { return pages_->indexOf(const_cast<TTabSheet*>(this)); }

TPageControl::TPageControl(QWidget* parent, const std::string& name)
    : TVclControl<QTabWidget>(parent) {
  Init(this, "TPageControl", name);
  connect(this, &QTabWidget::currentChanged, this, [this](int) { VclFire(this, OnChange); });
}

// Null when the page at i is not a TTabSheet or i is out of range.
TTabSheet* TPageControl::Page(int i) const { return dynamic_cast<TTabSheet*>(widget(i)); }

// ---- Scroll box ----------------------------------------------------------------------------

namespace {
// The scrolled surface: watches its children so the scroll range follows them.
class TScrollContent : public QWidget {
public:
  explicit TScrollContent(TScrollBox* box) : box_(box) {}

protected:
  void childEvent(QChildEvent* e) override {
    QWidget::childEvent(e);
    if (e->child()->isWidgetType()) {
      // Added child widgets get the box as event filter, so that their moves, resizes and
      // visibility changes update the range.
      if (e->added()) e->child()->installEventFilter(box_);
      // Queued instead of run now, because the child may not be fully constructed or placed when
      // the child event arrives.
      QTimer::singleShot(0, box_, [b = box_] { b->UpdateRange(); });
    }
  }

private:
  TScrollBox* box_;
};
}  // namespace

TScrollBox::TScrollBox(QWidget* parent, const std::string& name) : TVclControl<QScrollArea>(parent) {
  Init(this, "TScrollBox", name);
  setFrameShape(QFrame::NoFrame);
  // The content's size is set only by UpdateRange, not by the viewport.
  setWidgetResizable(false);
  auto* content = new TScrollContent(this);
  content->setObjectName(QString::fromStdString(name.empty() ? "" : name + "Content"));
  setWidget(content);
  content->resize(1, 1);
}

int TScrollBox::ClientWidth() const {
  int w = width() - 2 * frameWidth();
  // The vertical scroll bar is subtracted only while it is visible.
  if (verticalScrollBar()->isVisible()) w -= verticalScrollBar()->width();
  return w;
}

int TScrollBox::ClientHeight() const {
  int h = height() - 2 * frameWidth();
  if (horizontalScrollBar()->isVisible()) h -= horizontalScrollBar()->height();
  return h;
}

void TScrollBox::UpdateRange() {
  // Resizing the content can send events that lead back here; such re-entry is ignored.
  if (updating_) return;
  updating_ = true;
  QRect bounds;
  for (QObject* o : widget()->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w && !w->isHidden()) bounds |= w->geometry();
  }
  // The content covers the visible children and at least the area inside the frame: a child at x =
  // 10 and 300 wide ends at 309, so a box 200 wide without frame gets content 310 wide and a
  // horizontal scroll bar.
  const int w = std::max(bounds.right() + 1, width() - 2 * frameWidth());
  const int h = std::max(bounds.bottom() + 1, height() - 2 * frameWidth());
  // Children above or left of the origin are not reachable by scrolling,
  // as in the window library.
  widget()->resize(std::max(w, 1), std::max(h, 1));
  updating_ = false;
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      // Only children of the content widget affect the range.
      if (watched->parent() == widget()) UpdateRange();
      break;
    default:
      break;
  }
  return TVclControl<QScrollArea>::eventFilter(watched, e);
}

void TScrollBox::resizeEvent(QResizeEvent* e) {
  TVclControl<QScrollArea>::resizeEvent(e);
  // A larger box grows the content so that it still fills the view.
  UpdateRange();
}

// ---- Shape --------------------------------------------------------------------------------

TShape::TShape(QWidget* parent, const std::string& name) : TVclControl<QWidget>(parent) {
  Init(this, "TShape", name);
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QPen pen(VclColor(PenColor));
  pen.setWidth(PenWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(PenWidth > 0 ? pen : QPen(Qt::NoPen));
  p.setBrush(BrushClear ? QBrush(Qt::NoBrush) : QBrush(VclColor(BrushColor)));
  // The rectangle shrinks by half the pen width and one more pixel on the right and bottom so that
  // the whole outline stays inside: on a 50 x 50 widget with pen width 3 it spans 1..47. With pen
  // width 0 there is no pen and no inset.
  const int inset = PenWidth / 2;
  const QRect r = rect().adjusted(inset, inset, -inset - (PenWidth > 0 ? 1 : 0),
                                  -inset - (PenWidth > 0 ? 1 : 0));
  if (Shape == stEllipse) p.drawEllipse(r);
  else p.drawRect(r);
}

// ---- Image --------------------------------------------------------------------------------

QImage PictureToQImage(const TPicture& picture) {
  const TGraphic* g = picture.Graphic();
  if (!g || g->Empty()) return {};
  // A bitmap graphic is converted directly and a QImage source gives its own image; any other
  // graphic goes through ToBitmap.
  if (const auto* bg = dynamic_cast<const TBitmapGraphic*>(g)) return Bitmap24ToQImage(bg->Bitmap());
  if (const auto* src = dynamic_cast<const TQImageSource*>(g)) return src->ToQImage();
  return Bitmap24ToQImage(g->ToBitmap());
}

TImage::TImage(QWidget* parent, const std::string& name) : TVclControl<QWidget>(parent) {
  Init(this, "TImage", name);
  // Size of a new image before any picture.
  resize(105, 105);
}

void TImage::PictureChanged() {
  // Every change of picture drops the cached conversion, applies AutoSize and repaints.
  cachedFor_ = nullptr;
  cache_ = QImage();
  if (autoSize_ && !picture_.Empty()) resize(picture_.Width(), picture_.Height());
  update();
}

void TImage::LoadFromFile(const std::string& path) {
  picture_.LoadFromFile(path);
  PictureChanged();
}

void TImage::AssignBitmap(const Bitmap24& bmp) {
  picture_.Assign(bmp);
  PictureChanged();
}

void TImage::AssignPicture(const TPicture& pic) {
  picture_.Assign(pic);
  PictureChanged();
}

void TImage::ClearPicture() {
  picture_.Clear();
  PictureChanged();
}

void TImage::SetAutoSize(bool v) {
  // Turning AutoSize off leaves the current size.
  autoSize_ = v;
  if (v) PictureChanged();
}

QRect TImage::PictureRect() const {
  const int pw = picture_.Width(), ph = picture_.Height();
  if (pw <= 0 || ph <= 0) return {};
  if (!stretch_) {
    // Unstretched and uncentred, the picture sits at the top left at its own size and may be cut
    // off by the widget.
    if (!center_) return QRect(0, 0, pw, ph);
    return QRect((width() - pw) / 2, (height() - ph) / 2, pw, ph);
  }
  if (!proportional_) return rect();
  // Proportional: as large as fits, centred only when Center is on.
  const double sx = double(width()) / pw, sy = double(height()) / ph;
  const double s = std::min(sx, sy);
  // A 200 x 100 picture in a 100 x 100 widget scales by min(0.5, 1.0) = 0.5 to 100 x 50, placed at
  // y = 25 when centred.
  const int w = int(pw * s), h = int(ph * s);
  if (!center_) return QRect(0, 0, w, h);
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void TImage::paintEvent(QPaintEvent*) {
  const TGraphic* g = picture_.Graphic();
  if (!g || g->Empty()) return;
  QImage img;
  if (const auto* bg = dynamic_cast<const TBitmapGraphic*>(g)) {
    // A view on the bitmap's own rows: always shows the current pixels.
    const Bitmap24& b = bg->Bitmap();
    // Wraps the bitmap's three-byte B, G, R rows without copying, so changes to the bitmap show on
    // repaint without PictureChanged.
    img = QImage(b.Bits(), b.Width(), b.Height(), qsizetype(b.Stride()), QImage::Format_BGR888);
  } else {
    // Other graphics are converted once and reused until the graphic changes.
    if (cachedFor_ != g || cache_.isNull()) {
      cache_ = PictureToQImage(picture_);
      cachedFor_ = g;
    }
    img = cache_;
  }
  QPainter p(this);
  const QRect target = PictureRect();
  const bool scaled = target.size() != img.size();
  // Smoothing is used only when shrinking; enlarged pictures keep sharp pixels.
  p.setRenderHint(QPainter::SmoothPixmapTransform,
                  scaled && target.width() < img.width());
  p.drawImage(target, img);
}

// ---- String grid ------------------------------------------------------------------------

TStringGrid::TStringGrid(QWidget* parent, const std::string& name)
    : TVclControl<QTableWidget>(5, 5, parent) {
  // The grid starts with 5 columns and 5 rows.
  Init(this, "TStringGrid", name);
}

std::string TStringGrid::Cells(int col, int row) const {
  // Column comes first here but row first in Qt's item(); a cell never set, or out of range, reads
  // as empty.
  const QTableWidgetItem* it = item(row, col);
  return it ? it->text().toStdString() : std::string();
}

void TStringGrid::SetCell(int col, int row, const std::string& text) {
  // Out-of-range cells are ignored; a missing item is created on first write.
  if (col < 0 || row < 0 || col >= columnCount() || row >= rowCount()) return;
  QTableWidgetItem* it = item(row, col);
  if (!it) setItem(row, col, it = new QTableWidgetItem);
  it->setText(QString::fromStdString(text));
}

// ---- Form ---------------------------------------------------------------------------------

namespace {
std::function<void(TForm&)>& NextModalHook() {
  // Holds at most one pending hook, shared by all forms.
  static std::function<void(TForm&)> hook;
  return hook;
}
}  // namespace

TForm::TForm(QWidget* owner, const std::string& name) : TVclControl<QDialog>(owner) {
  Init(this, "TForm", name);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
}

void TForm::RunInsideNextModal(std::function<void(TForm&)> fn) { NextModalHook() = std::move(fn); }

int TForm::ShowModal() {
  // A form with an owner opens at the position of the owner's window.
  if (QWidget* owner = parentWidget()) move(owner->window()->pos());
  // The hook is taken and cleared before exec, so it runs once, and a modal opened inside it does
  // not run it again.
  if (auto hook = std::move(NextModalHook())) {
    NextModalHook() = nullptr;
    // Runs after exec has entered its loop; the form is then closed if still visible so that exec
    // returns.
    QTimer::singleShot(0, this, [this, hook] {
      VclInvoke(this, [&] { hook(*this); });
      if (isVisible()) close();
    });
  }
  return exec();
}

void TForm::closeEvent(QCloseEvent* e) {
  // OnClose fires before the dialog's own close handling.
  VclFire(this, OnClose);
  TVclControl<QDialog>::closeEvent(e);
}

void TForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // Escape is ignored here, so the dialog is not rejected by it and the key goes on to the
    // parent.
    e->ignore();
    return;
  }
  TVclControl<QDialog>::keyPressEvent(e);
}

void TForm::resizeEvent(QResizeEvent* e) {
  TVclControl<QDialog>::resizeEvent(e);
  // OnResize fires after the base class has handled the new size.
  VclFire(this, OnResize);
}

void TForm::showEvent(QShowEvent* e) {
  TVclControl<QDialog>::showEvent(e);
  // OnShow fires after the base class has shown the form.
  VclFire(this, OnShow);
}
