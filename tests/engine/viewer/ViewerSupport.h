// Layers and hosts for the viewer's tests: a layer that fills its
// projected extent with one colour, and a host with a clock moved by hand.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/viewer/GisViewer.h"

namespace viewer_test {

// Fills the screen rectangle of its extent with its colour.
class PatternLayer : public TGIS_LayerAbstract {
public:
  PatternLayer(const std::string& name, const TGIS_Extent& extent, TColor color = 0x0000FF)
      : ext(extent), color(color) {
    Name = name;
    UseConfig = false;
  }
  void setUp() override {
    TGIS_LayerAbstract::setUp();
    setExtent(ext);
  }
  void Paint() override {
    ++paints;
    if (beforePaint) beforePaint();
    TGIS_GDI* c = Viewer->getCanvas();
    TRect r = Viewer->MapToScreenRect(ProjectedExtent);
    c->Brush.setStyle(bsSolid);
    c->Brush.setColor(color);
    c->FillRect(r);
    if (throwInPaint) throw std::runtime_error("paint failed");
  }
  void PaintLabel() override { ++labels; }
  void PaintChart() override { ++charts; }
  void Dormant() override { ++dormants; }

  TGIS_Extent ext;
  TColor color;
  int paints = 0, labels = 0, charts = 0, dormants = 0;
  bool throwInPaint = false;
  std::function<void()> beforePaint;
};

class FakeHost : public IGIS_ViewerHost {
public:
  uint32_t TickCount() override { return tick; }
  int16_t GetScreenCursor() override { return cursor; }
  void SetScreenCursor(int16_t c) override {
    cursor = c;
    cursorSets.push_back(c);
  }
  void HoldInput(bool hold, bool) override { (hold ? holds : releases) += 1; }
  bool PollEsc() override {
    ++polls;
    bool e = esc;
    esc = false;
    return e;
  }
  uint32_t tick = 1000;
  int16_t cursor = crDefault;
  std::vector<int16_t> cursorSets;
  int holds = 0, releases = 0, polls = 0;
  bool esc = false;
};

// 0x00RRGGBB of a picture's pixel.
inline uint32_t rgb(const gdi::Image& img, int32_t x, int32_t y) {
  return img.Row(y)[x] & 0xFFFFFFu;
}

}  // namespace viewer_test
