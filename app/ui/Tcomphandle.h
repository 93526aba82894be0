// Manual colony markers: each left click on a picture places a translucent
// cross centred on the click, a right click on a marker removes it, a marker
// can be dragged and resized with eight handles, and a label shows how many
// markers there are. The markers live only on screen.
#pragma once

#include <QPointer>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Bitmap24.h"
#include "platform/Picture.h"
#include "platform/vcl/Controls.h"

class QTemporaryDir;
class TCompHandle;

// A marker: an image control whose picture (a cross with alpha) is drawn
// over the picture beneath it and the markers placed before it.
class TMarkerImage : public TImage {
public:
  TMarkerImage(QWidget* parent, TCompHandle& handler);
  // What the marker shows: the pictures beneath, with its own blended on.
  Bitmap24 Composite() const;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  TCompHandle& handler_;
};

class TCompHandle {
public:
  struct TIntPoint {
    int32_t X = 0;
    int32_t Y = 0;
  };

  static constexpr int32_t DefaultRadius = 16;
  static constexpr uint32_t DefaultColor = 0x000000FF;  // red
  static constexpr int32_t DefaultTransparency = 80;
  // Largest radius and opacity taken from the settings.
  static constexpr int32_t MaxRadius = 500;
  static constexpr int32_t MaxTransparency = 100;
  static constexpr int HandleSize = 5;

  // parent: the scroll box holding the picture; the markers and handles go
  // on its content, in the picture's coordinates. The picture's mouse press
  // becomes ImageMouseDown.
  TCompHandle(TScrollBox* parent, TImage* image, TLabel* countLabel);
  ~TCompHandle();
  TCompHandle(const TCompHandle&) = delete;
  TCompHandle& operator=(const TCompHandle&) = delete;

  // ---- Fields ---------------------------------------------------------------------
  std::array<QPointer<TShape>, 8> Handles;  // 0 top-left, clockwise to 7 left-centre
  TIntPoint PressPoint;        // where the selected marker was pressed
  TIntPoint HandlePressPoint;  // last press or release on a handle
  int32_t Radius = DefaultRadius;
  QPointer<TImage> Selected;  // the selected marker, or none
  TImage* Image = nullptr;
  std::vector<QPointer<TMarkerImage>> Markers;  // in creation order
  TScrollBox* Parent = nullptr;
  TLabel* CountLabel = nullptr;
  uint32_t MarkerColor = DefaultColor;  // 0x00BBGGRR
  int32_t Transparency = DefaultTransparency;  // opacity in percent

  // ---- Settings (clamped) ---------------------------------------------------------
  // Values of 1 or less are ignored; larger ones are limited to MaxRadius.
  void SetRadius(int32_t r);
  // Values of 1 or less are ignored; larger ones are limited to 100.
  void SetTransparency(int32_t percent);

  // ---- Operations ------------------------------------------------------------------
  void ImageMouseDown(QWidget* sender, TMouseButton button, int shift, int x, int y);
  // A marker of (2r + 1) pixels square at (left, top) in the content's
  // coordinates; the count follows.
  TMarkerImage* AddMarker(int32_t left, int32_t top, int32_t r);
  void MarkerMouseDown(QWidget* sender, TMouseButton button, int shift, int x, int y);
  void MarkerMouseMove(QWidget* sender, int shift, int x, int y);
  void MarkerMouseUp(QWidget* sender, TMouseButton button, int shift, int x, int y);
  void HandleMouseDown(QWidget* sender, TMouseButton button, int shift, int x, int y);
  void HandleMouseMove(QWidget* sender, int shift, int x, int y);
  void HandleMouseUp(QWidget* sender, TMouseButton button, int shift, int x, int y);
  void ShowHandles(bool on);
  int MarkerCount() const;
  // The live markers, in creation order.
  std::vector<TMarkerImage*> LiveMarkers() const;

  // ---- Marker pictures ----------------------------------------------------------------
  // Opacity byte of the cross: trunc(p * 255 * 0.01), p limited to 0 .. 100.
  static uint8_t MarkerAlpha(int32_t transparency);
  // Writes the marker picture as a PNG file, RGB with alpha, 16 bits per
  // sample: the rows and columns r - 1 .. r + 1 in the colour with the
  // marker's alpha, every other pixel white and clear. Throws EPictureError.
  static void WriteMarkerPng(const std::string& path, int32_t r, uint32_t color,
                             int32_t transparency);
  // The marker picture as the picture registry loads it (one file per
  // kind of marker, loaded once).
  const TPicture& MarkerPicture(int32_t r, uint32_t color, int32_t transparency);

private:
  void UpdateCount();
  void PlaceHandle(int index, int left, int top);

  std::unique_ptr<QTemporaryDir> pictureDir_;
  std::map<std::tuple<int32_t, uint32_t, int32_t>, TPicture> pictures_;
};
