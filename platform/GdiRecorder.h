// A drawing backend that draws nothing and logs every primitive with its
// exact points, the selected pen and brush, and the raster operation. Text
// is measured with fixed metrics: every character CharWidth pixels wide
// (wide characters, given in WideChars, WideWidth), lines LineHeight high.
#pragma once

#include "platform/Gdi.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace gdi {

struct RecordedOp {
  std::string Name;          // "Polyline", "Polygon", "LineTo", "TextOut", ...
  std::vector<Point> Points;  // in device space (world transform applied)
  std::vector<int32_t> Parts;
  PenDesc Pen;
  BrushDesc Brush;
  FontDesc Font;
  Rop2 Rop = Rop2::CopyPen;
  BlitOp Blit = BlitOp::Copy;
  Rect Area;
  std::string Text;
  int32_t BkMode = OPAQUE;
  Color BkColor = 0;
  Color TextColor = 0;
  uint32_t TextAlign = 0;
  bool InPath = false;
};

class RecorderBackend : public Backend {
public:
  RecorderBackend(int32_t width = 1000, int32_t height = 1000) : width_(width), height_(height) {}

  std::vector<RecordedOp> Ops;
  // At most this many operations are kept in Ops (the first ones); later
  // ones are not kept, and their points are mapped only inside an open path
  // (for its region). Drawings that make thousands (a symbol repeated along
  // lines, fuzzed) then cost no memory.
  size_t MaxOps = SIZE_MAX;
  int32_t CharWidth = 10;
  int32_t LineHeight = 20;
  int32_t Ascent = 16;
  std::u32string WideChars;
  int32_t WideWidth = 30;
  bool OutlineFont = true;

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
  void BeginPath() override {
    inPath_ = true;
    pathPoints_.clear();
  }
  void EndPath() override { inPath_ = false; }
  void WidenPath() override { record("WidenPath", {}); }
  void StrokePath() override { record("StrokePath", {}); }
  Region PathToRegion() override;
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }

  // Names of the logged operations, in order.
  std::vector<std::string> Names() const;

private:
  // The operation made: a new one in Ops, or past MaxOps the one scratch
  // operation, which takes nothing but the mapped points of an open path
  // (no allocation once it has grown).
  RecordedOp& record(const char* name, const Point* pts, size_t count);
  RecordedOp& record(const char* name, std::initializer_list<Point> pts) {
    return record(name, pts.begin(), pts.size());
  }
  void recordParts(const char* name, const Point* pts, const int32_t* counts, size_t parts);
  Point map(Point p) const;
  void mapAll(const Point* pts, size_t count, std::vector<Point>& out) const;

  int32_t width_, height_;
  RecordedOp dropped_;  // scratch for the operations made past MaxOps
  bool inPath_ = false;
  std::vector<Point> pathPoints_;
};

}  // namespace gdi
