// The painter backend: a device context's state kept by us over a QPainter
// on a QImage (or a QPicture for recordings). Antialiasing is off; colours
// are opaque; pen raster operations map to the bitwise composition modes.
#pragma once

#include "platform/Gdi.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace gdi {

class QtBackend : public Backend {
public:
  // Draws on the image (kept, not owned). Images of 32-bit formats get the
  // exact bitmap transfers written by hand; others go through the painter.
  explicit QtBackend(QImage* image);
  // Draws on another paint device (a picture, a printer); not owned.
  QtBackend(QPaintDevice* device, int32_t width, int32_t height, bool metafile);
  ~QtBackend() override;

  int32_t SetBkMode(int32_t mode) override;
  Color SetBkColor(Color c) override;
  Rop2 SetRop2(Rop2 rop) override;
  void SetBrushOrg(int32_t x, int32_t y) override;
  bool SetWorldTransform(const XForm& x) override;
  void SelectPen(const PenDesc& pen) override;
  void SelectBrush(const BrushDesc& brush) override;
  void SelectFont(const FontDesc& font) override;

  void LineTo(int32_t x, int32_t y) override;
  void Polyline(const Point* pts, size_t count) override;
  void PolyPolyline(const Point* pts, const int32_t* counts, size_t parts) override;
  void Polygon(const Point* pts, size_t count) override;
  void PolyPolygon(const Point* pts, const int32_t* counts, size_t parts) override;
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  void Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
           int32_t y4) override;
  void FillRect(const Rect& r, const BrushDesc& brush) override;
  void FrameRect(const Rect& r, const BrushDesc& brush) override;
  int32_t StretchDIBits(DestArea dst, SourceArea src, const void* bits, const DibInfo& info,
                        BlitOp op) override;
  void DrawImage(const Rect& dst, const Image& img, const Rect& src, BlitOp op) override;
  void DrawPicture(const Picture& pic, const Rect& dst) override;
  void TextOut(int32_t x, int32_t y, const std::string& utf8) override;
  TextMetrics GetTextMetrics() override;
  std::vector<int32_t> GetTextExtents(const std::string& utf8) override;
  double GetCharAdvance(char32_t c) override;
  void BeginPath() override;
  void EndPath() override;
  void WidenPath() override;
  void StrokePath() override;
  Region PathToRegion() override;
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  bool IsMetafile() const override { return metafile_; }
  int32_t LogPixelsY() const override;
  void Flush() override;

  // The painter, begun when needed, with the whole state applied.
  QPainter& Painter();
  static QColor ToQColor(Color c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
  static QFont ToQFont(const FontDesc& f);

protected:
  void ApplyClip() override;

private:
  bool beginPainter();
  bool beginFigure();
  void applyPen();
  void applyBrush();
  void applyRop();
  bool skipDraw() const { return rop_ == Rop2::Nop; }
  // Solid one-pixel lines written straight into the picture; false when
  // the painter has to draw them.
  bool fastLines(const Point* pts, size_t count);
  // True when a figure may be written straight into the picture (a 32-bit
  // picture without transform, plain copy, at most one clip rectangle),
  // with the rectangle its pixels stay in.
  bool rawFigure(Rect& clip) const;
  template <class RowOf>
  void copy24(const Rect& d, SourceArea src, RowOf&& memRow, int64_t topRow,
              int32_t bitmapWidth);
  bool thinPen() const { return qpen_.isCosmetic() || qpen_.widthF() <= 1; }
  QBrush makeBrush(uint32_t style, Color colour, uint32_t hatch,
                   const std::shared_ptr<const Image>& pattern) const;
  // Runs f with the painter's transform reset (device space).
  template <class F> void inDeviceSpace(F&& f);
  bool rawTarget() const;
  // Destination rectangles of a transfer after the surface and clip.
  std::vector<Rect> blitRects(const Rect& dst) const;
  const QFontMetricsF& metrics();

  QImage* image_ = nullptr;
  QPaintDevice* device_ = nullptr;
  int32_t width_ = 0, height_ = 0;
  bool metafile_ = false;
  std::unique_ptr<QPainter> painter_;
  QPen qpen_;
  QBrush qbrush_;
  QFont qfont_;
  uint64_t penSerial_ = UINT64_MAX, brushSerial_ = UINT64_MAX, fontSerial_ = UINT64_MAX;
  std::unique_ptr<QFontMetricsF> fm_;
  std::unordered_map<char32_t, double> advances_;
  std::vector<QPoint> points_;  // a polygon's points for the painter
  bool backgroundStale_ = false;  // background mode or colour not yet given to the painter
  std::optional<QPainterPath> path_;  // open or closed path of the bracket
  bool pathOpen_ = false;
};

// A picture recorded as a QPicture.
class QtPicture : public Picture {
public:
  Backend* Begin(int32_t width, int32_t height) override;
  void End() override;
  bool Recording() const override { return backend_ != nullptr; }
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  size_t Size() const override { return picture_.size(); }
  bool Save(std::string& bytes) override;
  bool Load(const std::string& bytes) override;
  bool Export(const std::string& format, std::string& bytes) override;
  std::unique_ptr<Picture> Clone() const override;
  const QPicture& Recorded() const { return picture_; }

private:
  QPicture picture_;
  std::unique_ptr<QtBackend> backend_;
  int32_t width_ = 0, height_ = 0;
};

// An engine image seen as a QImage (shares the pixels, no copy).
QImage WrapImage(Image& img);
QImage WrapImage(const Image& img);
Image FromQImage(const QImage& img);

}  // namespace gdi
