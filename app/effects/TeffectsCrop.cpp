// The interactive crop tool: a crosshair that follows the mouse over an image
// control's picture, two clicks for the corners, a confirmation, and the cut.
//
// Every line is drawn inverted, so the picture's pixels under the tool's
// lines are always the exclusive-or of what is drawn: the moving crosshair
// (when Crosshair is set) and, while only the first corner is chosen, the
// lines through that corner. Removing both gives back the untouched picture.
#include <cmath>
#include <utility>

#include "app/effects/Teffects.h"
#include "platform/widgets/Dialogs.h"
#include "platform/vcl/Controls.h"

void TEffects::AttachCrop(TImage& image, int32_t mode) {
  CropMode = mode;
  if (CropImage == &image) return;
  CropImage = &image;
  image.OnMouseDown = [this](QWidget*, TMouseButton button, int shift, int x, int y) {
    CropMouseDown(int32_t(button), shift, x, y);
  };
  image.OnMouseMove = [this](QWidget*, int shift, int x, int y) { CropMouseMove(shift, x, y); };
}

Bitmap24* TEffects::CropCanvas() {
  if (!CropImage) return nullptr;
  TPicture& picture = CropImage->Picture();
  if (picture.Empty()) return nullptr;
  auto* graphic = dynamic_cast<TBitmapGraphic*>(picture.Graphic());
  if (!graphic) {
    // Lines can only be drawn on a bitmap: the picture becomes one.
    picture.Assign(picture.ToBitmap());
    CropImage->PictureChanged();
    graphic = dynamic_cast<TBitmapGraphic*>(picture.Graphic());
    if (!graphic) return nullptr;
  }
  return &graphic->Bitmap();
}

void TEffects::InvertCross(int32_t x, int32_t y) {
  Bitmap24* canvas = CropCanvas();
  if (!canvas) return;
  canvas->InvertLine(0, y, CropImage->Width(), y);
  canvas->InvertLine(x, 0, x, CropImage->Height());
  CropImage->update();
}

void TEffects::EraseCrosshair() {
  if (!Crosshair.IsSet()) return;
  InvertCross(Crosshair.X, Crosshair.Y);
  Crosshair = TCropPoint();
}

void TEffects::ResetCrop() {
  EraseCrosshair();
  if (CropPoint1.IsSet() && !CropPoint2.IsSet()) InvertCross(CropPoint1.X, CropPoint1.Y);
  CropPoint1 = TCropPoint();
  CropPoint2 = TCropPoint();
}

void TEffects::CropMouseMove(int32_t, int32_t x, int32_t y) {
  if (!CropCanvas()) return;
  if (Crosshair.IsSet()) InvertCross(Crosshair.X, Crosshair.Y);
  InvertCross(x, y);
  Crosshair.X = x;
  Crosshair.Y = y;
}

Bitmap24 TEffects::CropBitmap(const Bitmap24& bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              int32_t mode) {
  const int32_t w = x2 - x1, h = y2 - y1;
  if (w <= 0 || h <= 0) return Bitmap24();
  Bitmap24 result(w, h);
  const int64_t cx = int64_t(std::trunc(x1 + w * 0.5));
  const int64_t cy = int64_t(std::trunc(y1 + h * 0.5));
  const double half = w * 0.5;
  const int64_t r2 = int64_t(std::trunc(half * half));
  for (int32_t y = y1; y < y2; ++y) {
    uint8_t* out = result.ScanLine(y - y1);
    const bool rowInside = y >= 0 && y < bmp.Height();
    const uint8_t* in = rowInside ? bmp.ScanLine(y) : nullptr;
    for (int32_t x = x1; x < x2; ++x, out += 3) {
      if (mode == 0) {
        const int64_t dx = cx - x, dy = cy - y;
        if (dx * dx + dy * dy > r2) continue;  // outside the circle: stays black
      }
      if (!in || x < 0 || x >= bmp.Width()) continue;
      const uint8_t* px = in + size_t(x) * 3;
      out[0] = px[0];
      out[1] = px[1];
      out[2] = px[2];
    }
  }
  return result;
}

void TEffects::CropMouseDown(int32_t, int32_t, int32_t x, int32_t y) {
  if (!CropCanvas()) return;
  // Removes the moving crosshair here, or leaves a mark where none was.
  InvertCross(x, y);
  if (!CropPoint1.IsSet()) {
    CropPoint1.X = x;
    CropPoint1.Y = y;
    return;
  }
  if (CropPoint2.IsSet()) return;

  CropPoint2.X = x;
  CropPoint2.Y = y;
  if (CropPoint2.X < CropPoint1.X) std::swap(CropPoint1.X, CropPoint2.X);
  if (CropPoint2.Y < CropPoint1.Y) std::swap(CropPoint1.Y, CropPoint2.Y);
  const int32_t x1 = CropPoint1.X, y1 = CropPoint1.Y, x2 = CropPoint2.X, y2 = CropPoint2.Y;

  // A selection without area (two clicks on one row, column or point) has
  // nothing to cut: the marks go and nothing is asked.
  const bool hasArea = x2 > x1 && y2 > y1;
  bool cut = false;
  if (hasArea) {
    InvertCross(x - 1, y - 1);
    cut = TDialogs::Current().MessageBox(OwnerForm, "Deseja efetuar o corte na área selecionada?",
                                         "Confirmação de Corte",
                                         TDialogs::MB_YESNO | TDialogs::MB_ICONQUESTION) ==
          TDialogs::IDYES;
    InvertCross(x - 1, y - 1);
  }
  // The lines through both corners: the first corner's mark goes, and the
  // second corner's lines come back as the crosshair drawn there.
  InvertCross(x1, y1);
  InvertCross(x2, y2);
  CropPoint1 = TCropPoint();
  CropPoint2 = TCropPoint();

  if (cut) {
    // The cut is taken from the picture without any line of the tool.
    EraseCrosshair();
    if (Bitmap24* canvas = CropCanvas()) {
      Bitmap24 result = CropBitmap(*canvas, x1, y1, x2, y2, CropMode);
      CropImage->AssignBitmap(result);
    }
  }
  CropImage->Click();
}
