/*
 * Places cross-shaped markers on a picture in a scroll box and lets the user move, resize and
 * delete them. A left click on the picture adds a marker centred on the click, made from a cached
 * PNG of a cross. TCompHandle owns the markers in creation order, the selected one and eight
 * square handles around it. Dragging a marker moves it, dragging a handle reshapes it, and a right
 * click removes it. Each marker paints the picture and the earlier markers beneath it, so its
 * transparent pixels show what lies under it.
 */
#include "app/ui/Tcomphandle.h"

#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/qt/Bitmap24Qt.h"
#include "platform/NumText.h"

// ---- Marker control -------------------------------------------------------------------

TMarkerImage::TMarkerImage(QWidget* parent, TCompHandle& handler)
    : TImage(parent, ""), handler_(handler) {}

// Builds what the control shows: a white canvas at least 1 by 1, the picture at its offset from
// this control, each visible earlier marker that overlaps, and this marker last. Stopping the loop
// at this marker keeps later markers above earlier ones.
Bitmap24 TMarkerImage::Composite() const {
  Bitmap24 canvas(std::max(width(), 1), std::max(height(), 1));
  canvas.Fill(0xFFFFFF);
  // The picture beneath, at natural size in its control's top-left corner.
  if (const TImage* image = handler_.Image) {
    if (const TGraphic* g = image->Picture().Graphic())
      g->Draw(canvas, image->x() - x(), image->y() - y());
  }
  // The markers placed before this one, then this one, stretched as shown.
  auto draw = [&](const TMarkerImage* m) {
    if (const TGraphic* g = m->Picture().Graphic()) {
      const int left = m->x() - x(), top = m->y() - y();
      g->StretchDraw(canvas, left, top, left + m->width(), top + m->height());
    }
  };
  for (TMarkerImage* m : handler_.LiveMarkers()) {
    if (m == this) break;
    if (!m->isHidden() && m->geometry().intersects(geometry())) draw(m);
  }
  draw(this);
  return canvas;
}

// An empty picture paints nothing; otherwise the composite is rebuilt on every paint.
void TMarkerImage::paintEvent(QPaintEvent*) {
  if (Picture().Empty()) return;
  const Bitmap24 shown = Composite();
  QPainter p(this);
  p.drawImage(QPoint(0, 0), Bitmap24ToQImage(shown));
}

// ---- Handler ----------------------------------------------------------------------------

TCompHandle::TCompHandle(TScrollBox* parent, TImage* image, TLabel* countLabel)
    : Image(image), Parent(parent), CountLabel(countLabel) {
  // Index and Tag of each handle: 0 is top-left, then clockwise through edge midpoints and corners
  // to 7 on the left edge, as ShowHandles places them.
  static const TCursor cursors[8] = {crSizeNWSE, crSizeNS, crSizeNESW, crSizeWE,
                                     crSizeNWSE, crSizeNS, crSizeNESW, crSizeWE};
  QWidget* content = Parent ? Parent->Content() : nullptr;
  for (int i = 0; i < 8; ++i) {
    auto* h = new TShape(content, "");
    h->resize(HandleSize, HandleSize);
    h->PenColor = 0x000000;
    h->BrushColor = 0x000000;
    h->Tag = i;
    SetCursor(h, cursors[i]);
    h->hide();
    h->OnMouseDown = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
      HandleMouseDown(s, b, sh, x, y);
    };
    h->OnMouseMove = [this](QWidget* s, int sh, int x, int y) { HandleMouseMove(s, sh, x, y); };
    h->OnMouseUp = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
      HandleMouseUp(s, b, sh, x, y);
    };
    Handles[size_t(i)] = h;
  }
  if (Image) {
    Image->OnMouseDown = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
      ImageMouseDown(s, b, sh, x, y);
    };
  }
}

// The lists hold guarded pointers, so an entry whose control is already gone is null, and deleting
// it does nothing.
TCompHandle::~TCompHandle() {
  for (auto& h : Handles) delete h.data();
  for (auto it = Markers.rbegin(); it != Markers.rend(); ++it) delete it->data();
  Markers.clear();
}

// Values of 1 or less are ignored and the old radius stays; larger ones are capped at MaxRadius.
// SetTransparency follows the same rule.
void TCompHandle::SetRadius(int32_t r) {
  if (r > 1) Radius = std::min(r, MaxRadius);
}

void TCompHandle::SetTransparency(int32_t percent) {
  if (percent > 1) Transparency = std::min(percent, MaxTransparency);
}

// The percentage maps straight to alpha, truncated: 50 gives 127.
uint8_t TCompHandle::MarkerAlpha(int32_t transparency) {
  const int32_t p = std::clamp(transparency, 0, MaxTransparency);
  return uint8_t(std::trunc(double(p) * 255 * 0.01));
}

// Writes a square PNG of side 2r + 1: two bars three pixels thick crossing at the centre, in the
// colour (red in the low byte, then green, then blue) and the alpha from MarkerAlpha, on
// transparent white. With r = 5 the side is 11 and the bars cover rows and columns 4 to 6; with r
// = 1 the whole square is filled.
void TCompHandle::WriteMarkerPng(const std::string& path, int32_t r, uint32_t color,
                                 int32_t transparency) {
  r = std::clamp(r, 1, MaxRadius);
  const int side = 2 * r + 1;
  QImage img(side, side, QImage::Format_RGBA64);
  const QRgba64 clear = QRgba64::fromRgba(255, 255, 255, 0);
  const QRgba64 cross = QRgba64::fromRgba(uint8_t(color & 0xFF), uint8_t(color >> 8 & 0xFF),
                                          uint8_t(color >> 16 & 0xFF), MarkerAlpha(transparency));
  for (int y = 0; y < side; ++y) {
    auto* row = reinterpret_cast<QRgba64*>(img.scanLine(y));
    const bool onRow = y >= r - 1 && y <= r + 1;
    for (int x = 0; x < side; ++x) row[x] = onRow || (x >= r - 1 && x <= r + 1) ? cross : clear;
  }
  QImageWriter writer(QString::fromStdString(path), "png");
  if (!writer.write(img))
    throw EPictureError("Não foi possível gravar a figura do marcador " + path + ": " +
                        writer.errorString().toStdString());
}

// The cache key holds the alpha, not the percentage, so percentages that truncate to the same
// alpha share one picture. A miss writes the PNG into a temporary folder made on first need, loads
// it and deletes the file, ignoring a failed delete. An invalid folder is dropped, so the next
// miss tries again.
const TPicture& TCompHandle::MarkerPicture(int32_t r, uint32_t color, int32_t transparency) {
  const auto key = std::make_tuple(r, color & 0xFFFFFF, int32_t(MarkerAlpha(transparency)));
  auto found = pictures_.find(key);
  if (found != pictures_.end()) return found->second;
  if (!pictureDir_) {
    pictureDir_ = std::make_unique<QTemporaryDir>();
    if (!pictureDir_->isValid()) {
      pictureDir_.reset();
      throw EPictureError("Não foi possível criar a pasta temporária dos marcadores.");
    }
  }
  const std::string path = pictureDir_->filePath(QStringLiteral("marker.png")).toStdString();
  WriteMarkerPng(path, r, color, transparency);
  TPicture picture;
  picture.LoadFromFile(path);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return pictures_.emplace(key, std::move(picture)).first->second;
}

std::vector<TMarkerImage*> TCompHandle::LiveMarkers() const {
  std::vector<TMarkerImage*> live;
  for (const auto& m : Markers)
    if (m) live.push_back(m.data());
  return live;
}

int TCompHandle::MarkerCount() const { return int(LiveMarkers().size()); }

void TCompHandle::UpdateCount() {
  if (CountLabel) CountLabel->SetCaption(IntToStr(MarkerCount()));
}

// The click comes in the picture's coordinates. Adding the picture's position and subtracting r
// centres the marker on it: a click at (40, 25) on a picture at (8, 8) with r = 5 gives left 43,
// top 28.
void TCompHandle::ImageMouseDown(QWidget*, TMouseButton button, int, int x, int y) {
  if (button != mbLeft || !Image) return;
  const int32_t r = Radius;
  TMarkerImage* marker = AddMarker(x + Image->Left() - r, y + Image->Top() - r, r);
  Selected = marker;
  ShowHandles(true);
  UpdateCount();
}

// The picture is fetched first, so a failure throws before any control exists. Stretch lets the
// handles scale the cross, and appending the marker draws it above the earlier ones.
TMarkerImage* TCompHandle::AddMarker(int32_t left, int32_t top, int32_t r) {
  r = std::clamp(r, 1, MaxRadius);
  const TPicture& picture = MarkerPicture(r, MarkerColor, Transparency);
  auto* marker = new TMarkerImage(Parent ? Parent->Content() : nullptr, *this);
  marker->SetAutoSize(false);
  marker->SetStretch(true);
  SetCursor(marker, crHandPoint);
  marker->AssignPicture(picture);
  marker->SetBounds(left, top, 2 * r + 1, 2 * r + 1);
  marker->OnMouseDown = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
    MarkerMouseDown(s, b, sh, x, y);
  };
  marker->OnMouseUp = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
    MarkerMouseUp(s, b, sh, x, y);
  };
  marker->OnMouseMove = [this](QWidget* s, int sh, int x, int y) { MarkerMouseMove(s, sh, x, y); };
  marker->show();
  Markers.emplace_back(marker);
  if (Parent) Parent->UpdateRange();
  UpdateCount();
  return marker;
}

// A left press records the grab point in the marker's own coordinates and selects the sender. A
// sender that is not a marker selects nothing, which hides the handles. The marker is deleted only
// after its own event ends.
void TCompHandle::MarkerMouseDown(QWidget* sender, TMouseButton button, int, int x, int y) {
  auto* marker = dynamic_cast<TMarkerImage*>(sender);
  if (button == mbLeft) {
    PressPoint = {x, y};
    Selected = marker;
    ShowHandles(true);
  } else if (button == mbRight && marker) {
    auto it = std::find(Markers.begin(), Markers.end(), QPointer<TMarkerImage>(marker));
    if (it != Markers.end()) {
      Markers.erase(it);
      if (Selected == marker) Selected = nullptr;
      // The marker is inside its own event: it goes once the event is done.
      marker->hide();
      marker->deleteLater();
    }
    ShowHandles(false);
  }
  UpdateCount();
}

// Moves the selected marker, not the sender, so the grab point stays under the cursor. The handles
// hide during the drag and come back on release.
void TCompHandle::MarkerMouseMove(QWidget*, int shift, int x, int y) {
  if (!(shift & ssLeft)) return;
  for (auto& h : Handles)
    if (h) h->hide();
  TImage* m = Selected.data();
  if (!m || !Image) return;
  const int il = Image->Left(), it = Image->Top(), iw = Image->Width(), ih = Image->Height();
  int left = m->Left(), top = m->Top();
  // A new position is taken only if it starts before the picture's far edge; the marker is then
  // clamped inside the picture. With the picture at left 10 and width 100, an 11-wide marker ends
  // with a left between 10 and 99.
  const int newLeft = x + m->Left() - PressPoint.X;
  if (newLeft < il + iw) left = newLeft;
  const int newTop = y + m->Top() - PressPoint.Y;
  if (newTop < it + ih) top = newTop;
  if (left < il) left = il;
  if (top < it) top = it;
  if (left + m->Width() > il + iw) left = il + iw - m->Width();
  if (top + m->Height() > it + ih) top = it + ih - m->Height();
  m->move(left, top);
}

void TCompHandle::MarkerMouseUp(QWidget*, TMouseButton, int, int, int) { ShowHandles(true); }

void TCompHandle::HandleMouseDown(QWidget*, TMouseButton, int, int x, int y) {
  HandlePressPoint = {x, y};
}

void TCompHandle::HandleMouseUp(QWidget*, TMouseButton, int, int x, int y) {
  HandlePressPoint = {x, y};
  ShowHandles(true);
}

// Moves the handle by the mouse's motion since the press and keeps its centre on the picture. It
// then rebuilds the selected marker's bounds from this handle and the one opposite.
void TCompHandle::HandleMouseMove(QWidget* sender, int shift, int x, int y) {
  if (!(shift & ssLeft)) return;
  auto* h = dynamic_cast<TShape*>(sender);
  if (!h || !Image) return;
  if (x == HandlePressPoint.X && y == HandlePressPoint.Y) return;

  const int il = Image->Left(), it = Image->Top(), iw = Image->Width(), ih = Image->Height();
  const int half = h->Width() / 2;
  int left = h->Left(), top = h->Top();
  const int newLeft = x + h->Left() - HandlePressPoint.X;
  if (newLeft < il + iw) left = newLeft;
  const int newTop = y + h->Top() - HandlePressPoint.Y;
  if (newTop < it + ih) top = newTop;
  // The handle's centre stays on the picture.
  if (left + half < il) left = il - half;
  if (top + half < it) top = it - half;
  if (il + iw < left + h->Width() - half) left = il + iw + half - h->Width();
  if (it + ih < top + h->Height() - half) top = it + ih + half - h->Height();
  h->move(left, top);

  TImage* m = Selected.data();
  if (!m) return;
  auto H = [this](int i) -> TShape& { return *Handles[size_t(i)]; };
  for (auto& hp : Handles)
    if (!hp) return;
  QRect r = m->geometry();
  // Handles 1 and 5 set the top and height, 3 and 7 the left and width, and 2 and 6 or 0 and 4 the
  // whole rectangle. Edges pass through the handle centres. A drag that would cross a handle over
  // its opposite one keeps the old bounds.
  switch (h->Tag) {
    case 1:
    case 5:
      if (H(1).Top() < H(5).Top()) {
        r.setTop(H(1).Top() + H(1).Height() / 2);
        r.setHeight(H(5).Top() - H(1).Top());
      }
      break;
    case 2:
    case 6:
      if (H(6).Left() < H(2).Left() && H(2).Top() < H(6).Top()) {
        r = QRect(H(6).Left() + H(6).Width() / 2, H(2).Top() + H(2).Height() / 2,
                  H(2).Left() - H(6).Left(), H(6).Top() - H(2).Top());
      }
      break;
    case 3:
    case 7:
      if (H(7).Left() < H(3).Left()) {
        r.setLeft(H(7).Left() + H(7).Width() / 2);
        r.setWidth(H(3).Left() - H(7).Left());
      }
      break;
    case 0:
    case 4:
      if (H(0).Left() < H(4).Left() && H(0).Top() < H(4).Top()) {
        r = QRect(H(0).Left() + H(0).Width() / 2, H(0).Top() + H(0).Height() / 2,
                  H(4).Left() - H(0).Left(), H(4).Top() - H(0).Top());
      }
      break;
    default:
      break;
  }
  // ShowHandles moves all eight handles to the new outline, so the others follow and the dragged
  // one is re-centred on its edge.
  m->setGeometry(r);
  m->update();
  ShowHandles(true);
}

// Raising keeps the handle above markers made after it.
void TCompHandle::PlaceHandle(int index, int left, int top) {
  if (TShape* h = Handles[size_t(index)]) {
    h->move(left, top);
    h->show();
    h->raise();
  }
}

void TCompHandle::ShowHandles(bool on) {
  TImage* m = Selected.data();
  if (!on || !m) {
    for (auto& h : Handles)
      if (h) h->hide();
    return;
  }
  const int L = m->Left(), T = m->Top(), W = m->Width(), H = m->Height();
  const int hw = HandleSize, hh = HandleSize;
  PlaceHandle(0, L - hw / 2, T - hh / 2);
  PlaceHandle(1, L + (W - hw) / 2, T - hh / 2);
  PlaceHandle(2, L + W - hw / 2, T - hh / 2);
  PlaceHandle(3, L + W - hw / 2, T + (H - hh) / 2);
  PlaceHandle(4, L + W - hw / 2, T + H - hh / 2);
  PlaceHandle(5, L + (W - hw) / 2, T + H - hh / 2);
  PlaceHandle(6, L - hw / 2, T + H - hh / 2);
  PlaceHandle(7, L - hw / 2, T + (H - hh) / 2);
}
