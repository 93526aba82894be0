// Symbols drawn by several threads at once: one symbol object of the shared
// list, prepared at other sizes and angles on each thread and drawn onto
// each thread's own surface, draws there what one thread drawing the same
// preparation alone draws.
#include "engine/core/GisSymbol.h"

#include "engine/core/GisDefs.h"
#include "platform/GdiRecorder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using core_test::freshDir;

constexpr int kThreads = 4;
constexpr int kRounds = 40;
constexpr int kSide = 72;

// One preparation of the symbol: its size (negative: pixels), angle, map
// rotation and position.
struct Look {
  int32_t Size;
  double Angle;
  double Rotation;
  TGIS_LabelPosition Position;
};

const std::vector<Look> kLooks = {
    {-40, 0, 0, gisLabelPositionMiddleCenter},   {-23, 0.7, 0, gisLabelPositionUpLeft},
    {-61, -1.9, 0.3, gisLabelPositionDownRight}, {-12, 2.6, -0.4, gisLabelPositionMiddleLeft},
    {-33, M_PI / 2, 0, gisLabelPositionUpCenter}, {-50, 4.0, 1.1, gisLabelPositionMiddleRight},
};

// What a drawing left on its surface: the pixels of a painted bitmap, or a
// text of the recorded operations (what they draw, not the serial numbers
// of the pens, brushes and fonts made for them).
std::string recorded(const std::vector<gdi::RecordedOp>& ops) {
  std::string s;
  auto num = [&](int64_t v) { s += std::to_string(v) + ','; };
  for (const gdi::RecordedOp& op : ops) {
    s += op.Name + ':';
    for (const gdi::Point& p : op.Points) num(p.X), num(p.Y);
    num(op.Pen.Style), num(op.Pen.Width), num(op.Pen.Colour);
    num(op.Brush.Style), num(op.Brush.Colour);
    s += op.Font.Face + ',';
    num(op.Font.Height), num(op.Font.Orientation);
    num(op.Area.Left), num(op.Area.Top), num(op.Area.Right), num(op.Area.Bottom);
    s += op.Text + ',';
    num(op.TextColor), num(op.TextAlign);
    s += ';';
  }
  return s;
}

std::string painted(const gdi::Image& img) {
  return std::string(reinterpret_cast<const char*>(img.Pixels.data()),
                     img.Pixels.size() * sizeof(uint32_t));
}

// Prepares the symbol on a surface of the calling thread, draws it at a few
// anchors and along a line through the surface, and gives what the surface
// holds after.
std::string drawOnce(TGIS_SymbolAbstract& sym, const Look& look, bool pixels) {
  const std::vector<TPoint> line = {{-10, 8}, {kSide + 10, kSide - 20}, {20, kSide - 5}};
  const int32_t anchors[][2] = {{kSide / 2, kSide / 2}, {9, 61}, {kSide - 3, 4}};
  auto draw = [&](TGIS_GDI& g) {
    TGIS_SymbolViewer viewer;
    viewer.Canvas = &g;
    viewer.RotationAngle = look.Rotation;
    viewer.DrawBuffer = line;
    sym.Prepare(&viewer, look.Size, 0x0000C0, 0x00A000, look.Angle, -4, look.Position, nullptr);
    for (const auto& a : anchors) sym.Draw(a[0], a[1]);
    DrawLine(&viewer, &sym, int32_t(line.size()));
    sym.Unprepare();
  };
  if (pixels) {
    TGIS_Bitmap bmp;
    bmp.setImage(gdi::Image(kSide, kSide, 0xFFFFFFFFu));
    {
      TGIS_GDI g(bmp);
      draw(g);
    }
    return painted(bmp.getImage());
  }
  gdi::RecorderBackend rec(kSide, kSide);
  TGIS_GDI g(rec);
  draw(g);
  return recorded(rec.Ops);
}

// A small picture: a dark frame with a diagonal, on a clear ground.
std::string writePicture(const fs::path& p) {
  TGIS_Bitmap bmp;
  gdi::Image img(12, 8, 0xFFFFFFFFu);
  for (int32_t x = 0; x < 12; ++x) img.Row(0)[x] = img.Row(7)[x] = 0xFF202080u;
  for (int32_t y = 0; y < 8; ++y) img.Row(y)[0] = img.Row(y)[11] = img.Row(y)[y] = 0xFF802020u;
  bmp.setImage(img);
  bmp.SaveToFile(p.string());
  return p.string();
}

}  // namespace

// Every kind of symbol, taken by name from one list by every thread (the
// first takes make it), prepared at its own size, angle, rotation and
// position on each thread, drawn at anchors and along a line many times
// onto each thread's own surface: every drawing equals the drawing of the
// same preparation made by one thread alone. With a thread dropping the
// symbols' caches all the while, CGM files are read again in the middle of
// the others' drawings and still draw the same.
TEST(SymbolThreads, ThreadsDrawingOneSymbolDrawWhatOneThreadDraws) {
  auto dir = freshDir("symbol-threads");
  const std::string picture = writePicture(dir / "frame.bmp");
  const std::string data = (fs::path(CC_TEST_DATA) / "symbols").string();
  struct Case {
    std::string Name;
    bool Pixels;      // painted bitmaps, or recorded operations
    bool ClearCache;  // one more thread drops the list's caches meanwhile
  };
  const std::vector<Case> cases = {
      {data + "/shapes_binary.cgm", true, false},
      {data + "/graph_text.cgm", false, false},
      {data + "/shapes_text.cgm", true, true},
      {data + "/graph_binary.cgm", false, true},
      {"Face:74", false, false},
      {picture, true, false},
      {"<[90T 2W 30T 1W]>", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // What one thread draws alone, from a symbol of its own.
    std::vector<std::string> alone;
    {
      TGIS_SymbolList own;
      TGIS_SymbolAbstract* sym = own.Prepare(c.Name);
      ASSERT_NE(sym, nullptr);
      for (const Look& look : kLooks) alone.push_back(drawOnce(*sym, look, c.Pixels));
    }
    for (size_t k = 1; k < alone.size(); ++k) ASSERT_NE(alone[k], alone[0]) << "look " << k;

    TGIS_SymbolList list;
    std::atomic<bool> drawing{true};
    std::atomic<int> wrong{0};
    std::vector<TGIS_SymbolAbstract*> taken(kThreads, nullptr);
    std::mutex firstWrongLock;
    std::string firstWrong;
    std::barrier start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int r = 0; r < kRounds; ++r) {
          TGIS_SymbolAbstract* sym = list.Prepare(c.Name);
          if (!sym) {
            ++wrong;
            continue;
          }
          if (r == 0) taken[t] = sym;
          const size_t k = size_t(t + r) % kLooks.size();
          if (drawOnce(*sym, kLooks[k], c.Pixels) != alone[k] && wrong++ == 0) {
            std::lock_guard<std::mutex> hold(firstWrongLock);
            firstWrong = "thread " + std::to_string(t) + " round " + std::to_string(r) +
                         " look " + std::to_string(k);
          }
        }
      });
    }
    std::thread clearing;
    if (c.ClearCache)
      clearing = std::thread([&] {
        while (drawing) {
          list.ClearCache();
          std::this_thread::yield();
        }
      });
    start.arrive_and_wait();
    for (std::thread& th : threads) th.join();
    drawing = false;
    if (clearing.joinable()) clearing.join();
    EXPECT_EQ(wrong.load(), 0) << "first: " << firstWrong;
    // All took the one object the list keeps for the name.
    for (TGIS_SymbolAbstract* s : taken) EXPECT_EQ(s, list.Prepare(c.Name));
  }
}
