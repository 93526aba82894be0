// The drawing surface: raster operations, bitmap transfers, the zoom frame,
// pens, brushes and fonts with their cache, point counts, regions and text
// layout (fixed metrics through the recording backend).
#include "engine/core/GisDefs.h"
#include "engine/core/GisGdi.h"
#include "engine/core/GisPaths.h"
#include "platform/GdiRecorder.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <functional>
#include <set>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <type_traits>

#include "platform/qt/GdiQt.h"

namespace fs = std::filesystem;

namespace {

// The expected result of a binary raster operation, bit by bit: the
// operation's value minus one is its truth table over (pen, destination).
uint32_t rop2Expected(int rop, uint32_t pen, uint32_t dst) {
  uint32_t out = 0;
  for (int b = 0; b < 24; ++b) {
    int p = (pen >> b) & 1, d = (dst >> b) & 1;
    out |= uint32_t(((rop - 1) >> ((p << 1) | d)) & 1) << b;
  }
  return out;
}

TGIS_Bitmap bitmapOf(int w, int h, std::initializer_list<gdi::Color> colours) {
  gdi::Image img(w, h);
  int i = 0;
  for (gdi::Color c : colours) {
    uint32_t argb = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    img.Pixels[size_t(i++)] = argb;
  }
  TGIS_Bitmap b;
  b.setImage(img);
  return b;
}

const gdi::Color kDst[4] = {0xF0F0F0, 0x0F0F0F, 0xFFFFFF, 0x000000};
constexpr gdi::Color kPen = 0xCCCCCC;

}  // namespace

TEST(Gdi, PenRasterOperationsTruthTables) {
  const TPenMode modes[16] = {pmBlack,       pmNotMerge,   pmMaskNotPen, pmNotCopy,
                              pmMaskPenNot,  pmNot,        pmXor,        pmNotMask,
                              pmMask,        pmNotXor,     pmNop,        pmMergeNotPen,
                              pmCopy,        pmMergePenNot, pmMerge,     pmWhite};
  for (int rop = 1; rop <= 16; ++rop) {
    ASSERT_EQ(int(GisPenModeToRop2(modes[rop - 1])), rop);
    for (bool lines : {true, false}) {
      TGIS_Bitmap bmp = bitmapOf(2, 2, {kDst[0], kDst[1], kDst[2], kDst[3]});
      {
        TGIS_GDI g(bmp);
        g.Pen.setColor(kPen);
        g.Pen.setMode(modes[rop - 1]);
        if (lines) {
          // Two rows of two pixels: the last pixel of each line is left out.
          for (int y = 0; y < 2; ++y) {
            g.MoveTo(0, y);
            g.LineTo(2, y);
          }
        } else {
          // A filled rectangle without outline covers one pixel less.
          g.Pen.setStyle(psClear);
          g.Brush.setColor(kPen);
          g.Rectangle(0, 0, 3, 3);
        }
      }
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bmp.getImage().ColorAt(i % 2, i / 2), rop2Expected(rop, kPen, kDst[i]))
            << "rop " << rop << (lines ? " lines" : " fill") << " pixel " << i;
    }
  }
}

TEST(Gdi, BitmapTransferOperations) {
  // A 2 x 2 top-down 24-bit bitmap of the pen pattern and its complement.
  const uint8_t rows[2][8] = {{0xCC, 0xCC, 0xCC, 0x33, 0x33, 0x33, 0, 0},
                              {0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0, 0}};
  const gdi::Color src[4] = {0xCCCCCC, 0x333333, 0xAAAAAA, 0x555555};
  gdi::DibInfo info{2, -2, 24, sizeof rows};
  struct Case {
    uint32_t rop;
    uint32_t (*f)(uint32_t, uint32_t);
  } cases[] = {{SRCCOPY, [](uint32_t s, uint32_t) { return s; }},
               {SRCAND, [](uint32_t s, uint32_t d) { return s & d; }},
               {SRCPAINT, [](uint32_t s, uint32_t d) { return s | d; }}};
  // Written by hand, and through the painter's composition modes (under a
  // world transform that is not quite the identity).
  for (bool painterPath : {false, true})
    for (auto& c : cases) {
      TGIS_Bitmap bmp = bitmapOf(2, 2, {kDst[0], kDst[1], kDst[2], kDst[3]});
      {
        TGIS_GDI g(bmp);
        if (painterPath) {
          gdi::XForm x;
          x.M11 = 1.0f + 1e-6f;
          g.SetWorldTransform(x);
        }
        EXPECT_EQ(g.StretchDIBits({0, 0, 2, 2}, {0, 0, 2, 2}, rows, info, DIB_RGB_COLORS, c.rop),
                  2);
      }
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bmp.getImage().ColorAt(i % 2, i / 2), c.f(src[i], kDst[i]) & 0xFFFFFF)
            << std::hex << c.rop << " pixel " << i << " painter " << painterPath;
    }
  // A buffer shorter than the bitmap, an unknown operation: nothing drawn.
  TGIS_Bitmap bmp = bitmapOf(2, 2, {0, 0, 0, 0});
  TGIS_GDI g(bmp);
  gdi::DibInfo shortInfo{2, -2, 24, 15};
  EXPECT_EQ(g.StretchDIBits({0, 0, 2, 2}, {0, 0, 2, 2}, rows, shortInfo, DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(g.StretchDIBits({0, 0, 2, 2}, {0, 0, 2, 2}, rows, info, DIB_RGB_COLORS, 0x00660046), 0);
  EXPECT_EQ(g.StretchDIBits({0, 0, 2, 2}, {1, 1, 2, 2}, rows, info, DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST(Gdi, BottomUpStripLandsUnderTheClipStretched) {
  // 4 x 2 pixels, bottom-up: the first row in memory is the picture's last.
  const gdi::Color top[4] = {0x000011, 0x000022, 0x000033, 0x000044};
  const gdi::Color bottom[4] = {0x110000, 0x220000, 0x330000, 0x440000};
  std::vector<uint8_t> bits(2 * 12);
  auto put = [&](int row, const gdi::Color* c) {
    for (int x = 0; x < 4; ++x) {
      bits[size_t(row * 12 + x * 3 + 0)] = uint8_t(c[x] >> 16);
      bits[size_t(row * 12 + x * 3 + 1)] = uint8_t(c[x] >> 8);
      bits[size_t(row * 12 + x * 3 + 2)] = uint8_t(c[x]);
    }
  };
  put(0, bottom);
  put(1, top);
  gdi::DibInfo info{4, 2, 24, bits.size()};
  for (bool painterPath : {false, true}) {
    TGIS_Bitmap bmp = bitmapOf(16, 16, {});
    {
      TGIS_GDI g(bmp);
      if (painterPath) {
        // A world transform sends the transfer through the painter.
        gdi::XForm id;
        id.Dx = 0.0f;
        id.M11 = 1.0f + 1e-6f;
        g.SetWorldTransform(id);
      }
      g.IntersectClipRect(4, 0, 16, 16);
      // 4 x 2 stretched to 8 x 4 at (2, 3): each source pixel becomes 2 x 2.
      EXPECT_EQ(g.StretchDIBits({2, 3, 8, 4}, {0, 0, 4, 2}, bits.data(), info, DIB_RGB_COLORS,
                                SRCCOPY),
                2);
    }
    const gdi::Image& img = bmp.getImage();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        gdi::Color want = 0;
        if (x >= 4 && x < 10 && y >= 3 && y < 7) want = ((y - 3) < 2 ? top : bottom)[(x - 2) / 2];
        if (!painterPath || (x != 4 && x != 9)) {  // the painter may round the edges
          EXPECT_EQ(img.ColorAt(x, y), want) << x << "," << y << " painter " << painterPath;
        }
      }
  }
}

TEST(Gdi, XorZoomFrameDrawnTwiceLeavesThePicture) {
  TGIS_Bitmap bmp = bitmapOf(20, 20, {});
  for (int i = 0; i < 400; ++i) bmp.getImage().Pixels[size_t(i)] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  const gdi::Image before = bmp.getImage();
  TGIS_GDI g(bmp);
  g.ZoomingColor = 0x123456;
  g.Pen.setMode(pmCopy);
  g.DrawZoomingFrame(3, 4, 15, 17);
  g.getCanvas().Flush();
  EXPECT_NE(bmp.getImage(), before);
  EXPECT_EQ(g.Pen.getMode(), pmCopy);
  // Corners are drawn once (lines leave out their last pixel).
  for (auto [x, y] : {std::pair{3, 4}, {3, 17}, {15, 17}, {15, 4}})
    EXPECT_EQ(bmp.getImage().ColorAt(x, y), before.ColorAt(x, y) ^ 0x123456u) << x << "," << y;
  g.DrawZoomingFrame(3, 4, 15, 17);
  g.getCanvas().Flush();
  EXPECT_EQ(bmp.getImage(), before);
  g.HideZoomingFrame(3, 4, 15, 17);
  g.HideZoomingFrame(3, 4, 15, 17);
  g.getCanvas().Flush();
  EXPECT_EQ(bmp.getImage(), before);
  // The viewer's pen: two pixels wide and dashed; and the dotted line.
  g.StartZooming();
  g.DrawZoomingFrame(2, 2, 18, 11);
  g.getCanvas().Flush();
  EXPECT_NE(bmp.getImage(), before);
  g.DrawZoomingFrame(2, 2, 18, 11);
  g.getCanvas().Flush();
  EXPECT_EQ(bmp.getImage(), before);
  g.DrawZoomingLine(1, 19, 18, 3);
  g.getCanvas().Flush();
  EXPECT_NE(bmp.getImage(), before);
  g.DrawZoomingLine(1, 19, 18, 3);
  g.getCanvas().Flush();
  EXPECT_EQ(bmp.getImage(), before);
}

TEST(Gdi, RectanglesLeaveOutRightAndBottom) {
  TGIS_Bitmap bmp = bitmapOf(10, 10, {});
  {
    TGIS_GDI g(bmp);
    g.Brush.setColor(0x0000FF);
    g.FillRect({2, 3, 6, 8});
    g.Brush.setStyle(bsClear);  // fills nothing visible
    g.FillRect({0, 0, 10, 10});
  }
  int n = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      if (bmp.getImage().ColorAt(x, y) == 0x0000FF) {
        ++n;
        EXPECT_TRUE(x >= 2 && x < 6 && y >= 3 && y < 8) << x << "," << y;
      }
  EXPECT_EQ(n, 4 * 5);
}

TEST(GdiObjects, PenCacheAndSelection) {
  gdi::RecorderBackend rec;
  TGIS_Pen pen;
  pen.setStyle(psClear);
  EXPECT_EQ(pen.getStyle(), 5);
  pen.SelectPen(rec);
  EXPECT_EQ(rec.CurrentPen().Style, gdi::PS_NULL);

  TGIS_Pen p;
  p.SelectPenEx(rec);
  p.SelectPenEx(rec);
  EXPECT_EQ(p.getCreated(), 1);  // unchanged: the cached pen again
  p.setWidth(1);                 // the value it has: nothing changes
  EXPECT_FALSE(p.getChanged());
  p.SelectPen(rec);
  EXPECT_EQ(p.getCreated(), 2);  // another kind: a new pen
  EXPECT_EQ(rec.CurrentPen().Colour, 0x010101u);  // black is drawn as (1, 1, 1)
  p.SelectPenEx(rec);
  EXPECT_EQ(rec.CurrentPen().Colour, 0x010101u);
  EXPECT_FALSE(rec.CurrentPen().Geometric);  // solid, width 1: a plain pen

  p.setWidth(0);
  p.SelectPenEx(rec);
  EXPECT_EQ(rec.CurrentPen().Style, gdi::PS_NULL);
  EXPECT_EQ(rec.CurrentPen().Width, 1);
  p.SelectPen(rec);
  EXPECT_EQ(rec.CurrentPen().Width, 0);  // cosmetic: one pixel
  EXPECT_EQ(rec.CurrentPen().Style, gdi::PS_SOLID);

  p.setWidth(2);
  p.SelectPenEx(rec);
  EXPECT_TRUE(rec.CurrentPen().Geometric);
  p.setWidth(1);
  p.setStyle(psDash);
  p.SelectPenEx(rec);
  EXPECT_TRUE(rec.CurrentPen().Geometric);
  p.setMode(pmXor);
  p.SelectPen(rec);
  EXPECT_EQ(rec.GetRop2(), gdi::Rop2::XorPen);

  // Switching kinds back and forth (lines and filled figures in turn)
  // takes the last pen of the kind again while nothing changed; a change
  // made meanwhile makes a new one that draws with it.
  TGIS_Pen q;
  q.setWidth(3);
  q.setColor(0x00FF00);
  q.SelectPenEx(rec);
  const uint64_t geometric = rec.CurrentPen().Serial;
  q.SelectPen(rec);
  const uint64_t cosmetic = rec.CurrentPen().Serial;
  EXPECT_NE(cosmetic, geometric);
  for (int i = 0; i < 3; ++i) {
    q.SelectPenEx(rec);
    EXPECT_EQ(rec.CurrentPen().Serial, geometric);
    EXPECT_TRUE(rec.CurrentPen().Geometric);
    q.SelectPen(rec);
    EXPECT_EQ(rec.CurrentPen().Serial, cosmetic);
    EXPECT_FALSE(rec.CurrentPen().Geometric);
  }
  EXPECT_EQ(q.getCreated(), 8);  // every switch selects another pen
  struct Change {
    const char* What;
    std::function<void()> Make;
    std::function<bool(const gdi::PenDesc&)> Shows;
  };
  const std::vector<Change> changes = {
      {"colour", [&] { q.setColor(0x0000FF); }, [](const gdi::PenDesc& d) { return d.Colour == 0x0000FFu; }},
      {"width", [&] { q.setWidth(5); }, [](const gdi::PenDesc& d) { return d.Width == 5; }},
      {"style", [&] { q.setStyle(psDash); }, [](const gdi::PenDesc& d) { return d.Style == gdi::PS_DASH; }},
  };
  for (const Change& c : changes) {
    q.SelectPen(rec);
    c.Make();
    q.SelectPenEx(rec);  // the geometric pen kept from before is out of date
    EXPECT_TRUE(c.Shows(rec.CurrentPen())) << c.What;
    EXPECT_NE(rec.CurrentPen().Serial, geometric) << c.What;
    q.SelectPen(rec);
    EXPECT_TRUE(c.Shows(rec.CurrentPen())) << c.What;
    EXPECT_NE(rec.CurrentPen().Serial, cosmetic) << c.What;
  }
  // Changes that show in the geometric pen alone (its end cap, its brush),
  // made while the cosmetic pen is selected, show there when the kind
  // switches back; the mode shows in the raster operation of either kind.
  const std::vector<Change> geometricOnly = {
      {"end cap", [&] { q.setEndCap(gdi::PS_ENDCAP_FLAT); },
       [](const gdi::PenDesc& d) { return d.EndCap == gdi::PS_ENDCAP_FLAT; }},
      {"brush", [&] { q.setLogBrush(TGIS_LogBrush{gdi::BS_HATCHED, 0x00FF00, 2, nullptr}); },
       [](const gdi::PenDesc& d) { return d.BrushStyle == gdi::BS_HATCHED && d.BrushHatch == 2u; }},
      {"colour", [&] { q.setColor(0xFF0000); },
       [](const gdi::PenDesc& d) { return d.Colour == 0xFF0000u; }},
  };
  for (const Change& c : geometricOnly) {
    q.SelectPenEx(rec);
    const uint64_t before = rec.CurrentPen().Serial;
    q.SelectPen(rec);
    c.Make();
    q.SelectPenEx(rec);
    EXPECT_TRUE(c.Shows(rec.CurrentPen())) << c.What;
    EXPECT_NE(rec.CurrentPen().Serial, before) << c.What;
  }
  q.SelectPenEx(rec);
  q.SelectPen(rec);
  q.setMode(pmXor);
  q.SelectPenEx(rec);
  EXPECT_EQ(rec.GetRop2(), gdi::Rop2::XorPen);
  q.setMode(pmCopy);
  q.SelectPen(rec);
  EXPECT_EQ(rec.GetRop2(), gdi::Rop2::CopyPen);

  // A few pens in turn, as a drawing of several figures repeated: each is
  // made once and taken again, with its own colour and width.
  TGIS_Pen r;
  const TColor colours[] = {0x0000FF, 0x00FF00, 0xFF0000};
  std::vector<uint64_t> serials;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 3; ++i) {
      r.setColor(colours[i]);
      r.setWidth(2 + i);
      r.SelectPenEx(rec);
      EXPECT_EQ(rec.CurrentPen().Colour, colours[i]);
      EXPECT_EQ(rec.CurrentPen().Width, 2 + i);
      if (round == 0)
        serials.push_back(rec.CurrentPen().Serial);
      else
        EXPECT_EQ(rec.CurrentPen().Serial, serials[size_t(i)]) << "round " << round << " pen " << i;
    }
  EXPECT_EQ(std::set<uint64_t>(serials.begin(), serials.end()).size(), 3u);
}

TEST(GdiObjects, BrushAndFont) {
  TGIS_Brush b;
  b.setStyle(bsCross);
  EXPECT_EQ(b.getWindowsStyle(), gdi::BS_HATCHED);
  EXPECT_EQ(b.getHatch(), 4u);
  EXPECT_EQ(b.getStyle(), bsCross);
  TGIS_Bitmap pattern = bitmapOf(2, 2, {1, 2, 3, 4});
  b.setBitmap(pattern);
  EXPECT_EQ(int(b.getStyle()), 3);
  gdi::RecorderBackend rec;
  b.SelectBrush(rec);
  b.SelectBrush(rec);
  EXPECT_EQ(b.getCreated(), 1);
  b.setColor(0);
  b.SelectBrush(rec);
  EXPECT_EQ(rec.CurrentBrush().Colour, 0u);  // the brush keeps pure black
  // A colour or style set and set back keeps the brush the device has; a
  // change that stays makes a new one.
  TGIS_Brush c;
  c.setColor(0x00FF00);
  c.SelectBrush(rec);
  const uint64_t brush = rec.CurrentBrush().Serial;
  const int32_t brushes = c.getCreated();
  c.setColor(0x0000FF);
  c.setStyle(bsClear);
  c.setColor(0x00FF00);
  c.setStyle(bsSolid);
  c.SelectBrush(rec);
  EXPECT_EQ(rec.CurrentBrush().Serial, brush);
  EXPECT_EQ(c.getCreated(), brushes);
  c.setColor(0x0000FF);
  c.SelectBrush(rec);
  EXPECT_NE(rec.CurrentBrush().Serial, brush);
  EXPECT_EQ(rec.CurrentBrush().Colour, 0x0000FFu);
  EXPECT_EQ(c.getCreated(), brushes + 1);
  c.setStyle(bsClear);
  c.SelectBrush(rec);
  EXPECT_EQ(rec.CurrentBrush().Style, gdi::BS_NULL);

  // A few brushes in turn, as a symbol's fills repeated at every anchor:
  // each is made once and taken again, with its own colour, style and
  // pattern; a brush of another description is never taken for it.
  TGIS_Brush e;
  const HBITMAP one = std::make_shared<const gdi::Image>(pattern.getImage());
  const HBITMAP two = std::make_shared<const gdi::Image>(bitmapOf(2, 2, {4, 3, 2, 1}).getImage());
  struct Fill {
    TColor Colour;
    TBrushStyle Style;
    HBITMAP Pattern;
    uint32_t Windows, Hatch;
  };
  const std::vector<Fill> fills = {
      {0x0000FF, bsSolid, nullptr, gdi::BS_SOLID, 0},  {0x00FF00, bsSolid, nullptr, gdi::BS_SOLID, 0},
      {0x0000FF, bsCross, nullptr, gdi::BS_HATCHED, 4}, {0x0000FF, bsHorizontal, nullptr, gdi::BS_HATCHED, 0},
      {0x0000FF, bsSolid, one, gdi::BS_PATTERN, 0}, {0x0000FF, bsSolid, two, gdi::BS_PATTERN, 0},
      {0x0000FF, bsClear, nullptr, gdi::BS_NULL, 0},
  };
  std::vector<uint64_t> made;
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < fills.size(); ++i) {
      const Fill& f = fills[i];
      e.setColor(f.Colour);
      if (f.Pattern)
        e.SetHbitmap(f.Pattern);
      else
        e.setStyle(f.Style);
      e.SelectBrush(rec);
      const gdi::BrushDesc& d = rec.CurrentBrush();
      EXPECT_EQ(d.Colour, f.Colour) << "round " << round << " brush " << i;
      EXPECT_EQ(d.Style, f.Windows) << "round " << round << " brush " << i;
      EXPECT_EQ(d.Hatch, f.Hatch) << "round " << round << " brush " << i;
      EXPECT_EQ(bool(d.Pattern), f.Pattern != nullptr) << "round " << round << " brush " << i;
      if (round == 0)
        made.push_back(d.Serial);
      else
        EXPECT_EQ(d.Serial, made[i]) << "round " << round << " brush " << i;
    }
  EXPECT_EQ(std::set<uint64_t>(made.begin(), made.end()).size(), fills.size());
  EXPECT_EQ(e.getCreated(), int32_t(fills.size()));

  // A brush of a large pattern picture is not kept once the brush moves
  // on: the picture goes with the last reference of its own.
  {
    TGIS_Brush g;
    std::weak_ptr<const gdi::Image> large;
    {
      const HBITMAP big = std::make_shared<const gdi::Image>(512, 512);
      large = big;
      g.SetHbitmap(big);
      g.SelectBrush(rec);
    }
    g.setStyle(bsSolid);
    g.setColor(0x00FF00);
    g.SelectBrush(rec);
    EXPECT_TRUE(large.expired()) << "a large pattern picture kept alive by a kept brush";
  }

  TGIS_Font f(96);
  EXPECT_EQ(f.getHeight(), -11);
  f.setPixelsPerInch(600);
  EXPECT_EQ(f.getHeight(), -67);
  EXPECT_EQ(f.getSize(), 8);
  f.setName("");
  EXPECT_EQ(f.getName(), "MS Sans Serif");
  f.setName(std::string(40, 'x'));
  EXPECT_EQ(f.SelectFont(nullptr)->Face.size(), 31u);
  f.SelectFont(&rec);
  EXPECT_EQ(f.getCreated(), 1);
  EXPECT_EQ(rec.CurrentFont().Weight, 700);  // bold by default
  f.setOrientation(900);
  f.SelectFont(&rec);
  EXPECT_EQ(f.getCreated(), 2);
  EXPECT_EQ(rec.CurrentFont().Orientation, 900);
  // The colour is no part of the logical font: a colour change alone, or a
  // value set and set back, selects the font the device has with the new
  // text colour; a change of any other attribute makes a new font.
  const uint64_t serial = rec.CurrentFont().Serial;
  f.setColor(0x0000FF);
  f.SelectFont(&rec);
  f.setOrientation(0);
  f.setOrientation(900);
  f.SelectFont(&rec);
  EXPECT_EQ(f.getCreated(), 2);
  EXPECT_EQ(rec.CurrentFont().Serial, serial);
  EXPECT_EQ(rec.SetTextColor(0), 0x0000FFu);
  const std::vector<std::function<void()>> changes = {
      [&] { f.setName("Other"); },
      [&] { f.setSize(f.getSize() + 1); },
      [&] { f.setOrientation(f.getOrientation() + 1); },
      [&] { f.setStyle(GisFontStyleBit(fsItalic)); },
      [&] { f.setStyle(GisFontStyleBit(fsUnderline)); },
      [&] { f.setStyle(GisFontStyleBit(fsStrikeOut)); },
      [&] { f.setStyle(GisFontStyleBit(fsBold)); },
      [&] { f.setCharset(uint8_t(f.getCharset() + 1)); },
      [&] { f.setPitch(fpFixed); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    const int32_t before = f.getCreated();
    changes[i]();
    f.setColor(TColor(i));
    f.SelectFont(&rec);
    EXPECT_EQ(f.getCreated(), before + 1) << "change " << i;
    EXPECT_NE(rec.CurrentFont().Serial, serial) << "change " << i;
  }
  EXPECT_EQ(MulDiv(8, 96, 72), 11);
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  EXPECT_EQ(ColorToRGB(0x80000008), 0u);  // window text is black
}

// Point counts and starts are checked against the arrays they index.
TEST(GdiPrimitives, CountsAreCutToTheArrays) {
  gdi::RecorderBackend rec;
  TGIS_GDI g(rec);
  const std::vector<TPoint> pts = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  g.Polyline(pts, TGIS_PointCount(2));
  g.Polyline(pts, TGIS_PointCount(100));
  g.PolylineEx(pts, TGIS_PointStart(3), TGIS_PointCount(5));
  g.PolylineEx(pts, TGIS_PointStart(9), TGIS_PointCount(1));  // nothing
  g.PolygonEx(pts, TGIS_PointStart(-1), TGIS_PointCount(2));  // nothing
  g.Polygon(pts);
  const std::vector<int32_t> parts = {3, 9, 7};
  g.PolyPolylineEx(pts, parts, TGIS_PartCount(5));
  ASSERT_EQ(rec.Ops.size(), 5u);
  EXPECT_EQ(rec.Ops[0].Points.size(), 2u);
  EXPECT_EQ(rec.Ops[1].Points.size(), 4u);
  EXPECT_EQ(rec.Ops[2].Points, (std::vector<gdi::Point>{{3, 3}}));
  EXPECT_EQ(rec.Ops[3].Name, "Polygon");
  EXPECT_EQ(rec.Ops[3].Points.size(), 4u);
  EXPECT_EQ(rec.Ops[4].Parts, (std::vector<int32_t>{3, 1}));
  // Swapped start and count do not compile.
  static_assert(!std::is_invocable_v<decltype(static_cast<void (TGIS_GDI::*)(
                                         std::span<const TPoint>, TGIS_PointStart, TGIS_PointCount)>(
                                         &TGIS_GDI::PolylineEx)),
                                     TGIS_GDI&, std::span<const TPoint>, TGIS_PointCount,
                                     TGIS_PointStart>);
  static_assert(!std::is_invocable_v<decltype(&TGIS_GDI::StretchDIBits), TGIS_GDI&,
                                     gdi::SourceArea, gdi::DestArea, const void*,
                                     const gdi::DibInfo&, uint32_t, uint32_t>);
  static_assert(!std::is_convertible_v<int, TGIS_PointCount>);
}

TEST(GdiPrimitives, PrimitivesSelectTheirPens) {
  gdi::RecorderBackend rec;
  TGIS_GDI g(rec);
  g.SetLinePen(0x00FF00, psSolid, nullptr, bsSolid, 3, 0, false);
  const std::vector<TPoint> pts = {{0, 0}, {10, 0}};
  g.Polyline(pts, TGIS_PointCount(2));
  EXPECT_TRUE(rec.Ops.back().Pen.Geometric);
  EXPECT_EQ(rec.Ops.back().Pen.Colour, 0x00FF00u);
  EXPECT_EQ(rec.Ops.back().Pen.EndCap, gdi::PS_ENDCAP_ROUND);
  g.SetLinePen(0x00FF00, psSolid, nullptr, bsSolid, 0, 0, false);  // width 0: a null pen
  g.Polyline(pts, TGIS_PointCount(2));
  EXPECT_EQ(rec.Ops.back().Pen.Style, gdi::PS_NULL);
  g.Brush.setColor(0x0000FF);
  g.Pen.setStyle(psDash);
  g.PolyPolyline(pts, std::vector<int32_t>{2}, TGIS_PartCount(1));
  EXPECT_EQ(rec.Ops.back().BkMode, gdi::OPAQUE);
  EXPECT_EQ(rec.Ops.back().BkColor, 0x0000FFu);
  EXPECT_EQ(rec.GetBkMode(), gdi::OPAQUE);  // restored (the default)
}

// Text at several points in one call gives, operation for operation, what
// TextOut at each in turn gives (font, text colour, background mode and
// colour, points), and leaves the background mode as TextOut does: for a
// clear and a filled brush, a font changed before, none or one point, and
// a background mode set by the caller.
TEST(GdiPrimitives, TextAtEachPointDrawsAsTextOutAtEach) {
  struct Case {
    TBrushStyle Brush;
    TColor BrushColour, FontColour;
    int32_t Height;
    int32_t CallerBkMode;
    std::vector<gdi::Point> At;
  };
  const std::vector<Case> cases = {
      {bsClear, 0x0000FF, 0x00FF00, 12, gdi::OPAQUE, {{1, 2}, {3, 2}, {2, 1}, {2, 3}}},
      {bsSolid, 0x123456, 0xFF0000, 30, gdi::TRANSPARENT, {{-5, 7}, {100, -100}}},
      {bsSolid, 0x00FF00, 0x00FF00, -8, gdi::OPAQUE, {{0, 0}}},
      {bsClear, 0xFFFFFF, 0x000000, 20, gdi::TRANSPARENT, {}},
      {bsCross, 0x654321, 0x0000FF, 9, gdi::OPAQUE, {{1, 1}, {1, 1}, {2, 2}, {-1, -1}, {0, 5}}},
  };
  auto draw = [](const Case& c, bool each) {
    gdi::RecorderBackend rec;
    TGIS_GDI g(rec);
    rec.SetBkMode(c.CallerBkMode);
    g.Brush.setStyle(c.Brush);
    g.Brush.setColor(c.BrushColour);
    g.Font.setColor(c.FontColour);
    g.Font.setSize(c.Height);
    if (each) {
      g.TextOutEach(c.At, "Ab");
    } else {
      for (const gdi::Point& p : c.At) g.TextOut(p.X, p.Y, "Ab");
    }
    return std::make_pair(rec.Ops, rec.GetBkMode());
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto [each, eachMode] = draw(cases[k], true);
    const auto [one, oneMode] = draw(cases[k], false);
    ASSERT_EQ(each.size(), cases[k].At.size()) << "case " << k;
    ASSERT_EQ(each.size(), one.size()) << "case " << k;
    for (size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(each[i].Name, one[i].Name) << "case " << k << " op " << i;
      EXPECT_EQ(each[i].Points, one[i].Points) << "case " << k << " op " << i;
      EXPECT_EQ(each[i].Text, one[i].Text) << "case " << k << " op " << i;
      EXPECT_EQ(each[i].Font.Height, one[i].Font.Height) << "case " << k << " op " << i;
      EXPECT_EQ(each[i].Font.Face, one[i].Font.Face) << "case " << k << " op " << i;
      EXPECT_EQ(each[i].TextColor, one[i].TextColor) << "case " << k << " op " << i;
      EXPECT_EQ(each[i].BkMode, one[i].BkMode) << "case " << k << " op " << i;
      EXPECT_EQ(each[i].BkColor, one[i].BkColor) << "case " << k << " op " << i;
    }
    EXPECT_EQ(eachMode, oneMode) << "case " << k;
    EXPECT_EQ(eachMode, cases[k].CallerBkMode) << "case " << k;
  }
}

TEST(GdiPrimitives, FillClipRgnTilesAndStopsOnAnEmptyBitmap) {
  gdi::RecorderBackend rec;
  TGIS_GDI g(rec);
  TGIS_Bitmap empty;
  auto t0 = std::chrono::steady_clock::now();
  g.FillClipRgn({0, 0, 100, 100}, empty);
  EXPECT_TRUE(rec.Ops.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  TGIS_Bitmap tile = bitmapOf(4, 3, {});
  g.FillClipRgn({0, 0, 8, 6}, tile);  // x 0, 4, 8 and y 0, 3, 6
  ASSERT_EQ(rec.Ops.size(), 9u);
  EXPECT_EQ(rec.Ops.back().Area, (gdi::Rect{8, 6, 12, 9}));
}

TEST(GdiRegions, CombineSelectAndClip) {
  HRGN a = TGIS_GDI::CreateRectRgn(0, 0, 10, 10);
  HRGN b = TGIS_GDI::CreateRectRgn(5, 5, 15, 15);
  HRGN x = TGIS_GDI::CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(TGIS_GDI::CombineRgn(x, a, b, gdi::RGN_XOR), gdi::COMPLEXREGION);
  EXPECT_TRUE(x->Contains(0, 0));
  EXPECT_FALSE(x->Contains(7, 7));
  EXPECT_TRUE(x->Contains(14, 14));
  int area = 0;
  for (auto& r : x->Rects()) area += (r.Right - r.Left) * (r.Bottom - r.Top);
  EXPECT_EQ(area, 100 + 100 - 2 * 25);
  HRGN none;
  EXPECT_TRUE(TGIS_GDI::DeleteObject(none));
  EXPECT_TRUE(TGIS_GDI::DeleteObject(a));
  EXPECT_FALSE(a);

  gdi::RecorderBackend rec;
  TGIS_GDI g(rec);
  g.BuildSelectionRegion(false, b, false);
  EXPECT_FALSE(g.SelectionRegion);
  EXPECT_FALSE(g.SelectionXorRegion);
  g.BuildSelectionRegion(false, b, true);
  g.BuildSelectionRegion(true, TGIS_GDI::CreateRectRgn(6, 6, 8, 8), false);
  ASSERT_TRUE(g.SelectionRegion);
  EXPECT_EQ(g.SelectionRegion->Box(), (gdi::Rect{5, 5, 15, 15}));
  TGIS_GDI::CombineRgn(g.SelectionRegion, g.SelectionRegion, g.SelectionXorRegion, gdi::RGN_XOR);
  EXPECT_FALSE(g.SelectionRegion->Contains(7, 7));
  g.SelectClipRgn(g.SelectionRegion);
  EXPECT_EQ(g.getClipRect(), (TRect{5, 5, 15, 15}));
  g.ResetSelectionRegion();
  EXPECT_FALSE(g.SelectionRegion);

  TGIS_Metafile mf;
  mf.SetWidth(10);
  mf.SetHeight(10);
  TGIS_GDI m(mf);
  EXPECT_EQ(m.getClipRect(), (TRect{0, 0, 32767, 32767}));
  // On a recording, boxes are given at the font's resolution.
  m.SelectClipRgn(TGIS_GDI::CreateRectRgn(2, 4, 6, 8));
  const int32_t dev = m.getCanvas().LogPixelsY();
  m.Font.setPixelsPerInch(dev * 2);
  EXPECT_EQ(m.getClipRect(), (TRect{4, 8, 12, 16}));
  TRect box;
  EXPECT_EQ(m.GetRgnBox(TGIS_GDI::CreateRectRgn(1, 1, 3, 3), box), gdi::SIMPLEREGION);
  EXPECT_EQ(box, (TRect{2, 2, 6, 6}));
}

TEST(GdiRegions, WidenedPathBecomesARegion) {
  TGIS_GDI g(40, 40);
  g.Pen.setWidth(4);
  g.BeginPath();
  g.MoveTo(5, 20);
  g.LineTo(35, 20);
  g.EndPath();
  g.Pen.SelectPenEx(g.getCanvas());
  g.WidenPath();
  g.BuildSelectionRegion(false, nullptr, true);
  ASSERT_TRUE(g.SelectionRegion);
  gdi::Rect box = g.SelectionRegion->Box();
  EXPECT_NEAR(box.Top, 18, 1);
  EXPECT_NEAR(box.Bottom, 22, 1);
  EXPECT_NEAR(box.Left, 5, 2);
  EXPECT_NEAR(box.Right, 35, 2);
}

// The recorder keeps its first MaxOps operations as it keeps them all;
// later ones are not kept, but their points, mapped, still shape a path.
TEST(GdiRegions, RecorderPastItsCapStillShapesPaths) {
  for (const size_t cap : {SIZE_MAX, size_t(2)}) {
    gdi::RecorderBackend rec(100, 100);
    rec.MaxOps = cap;
    gdi::XForm shift;
    shift.Dx = 10;
    rec.SetWorldTransform(shift);
    const gdi::Point a[] = {{1, 2}, {3, 4}}, b[] = {{5, 6}, {7, 8}, {9, 40}};
    const int32_t counts[] = {2, 1};
    rec.BeginPath();
    rec.Polyline(a, 2);
    rec.TextOut(20, 30, "x");
    rec.PolyPolygon(b, counts, 2);
    rec.EndPath();
    const gdi::Rect box = rec.PathToRegion().Box();
    EXPECT_EQ(box.Left, 11) << cap;
    EXPECT_EQ(box.Top, 2) << cap;
    EXPECT_EQ(box.Right, 30) << cap;
    EXPECT_EQ(box.Bottom, 40) << cap;
    ASSERT_EQ(rec.Ops.size(), cap == 2 ? 2u : 4u);
    EXPECT_EQ(rec.Ops[0].Name, "Polyline");
    EXPECT_EQ(rec.Ops[0].Points, (std::vector<gdi::Point>{{11, 2}, {13, 4}}));
    EXPECT_EQ(rec.Ops[1].Name, "TextOut");
    EXPECT_EQ(rec.Ops[1].Text, "x");
    EXPECT_EQ(rec.Ops[1].Points, (std::vector<gdi::Point>{{30, 30}}));
    EXPECT_TRUE(rec.Ops[1].InPath);
    // A figure of more points drawn outside a path leaves none of them to
    // the next path, past the cap as before it.
    const gdi::Point far[] = {{500, 500}, {600, 600}, {700, 700}, {800, 800}};
    rec.Polyline(far, 4);
    rec.BeginPath();
    rec.Polyline(a, 2);
    rec.EndPath();
    const gdi::Rect again = rec.PathToRegion().Box();
    EXPECT_EQ(again.Left, 11) << cap;
    EXPECT_EQ(again.Top, 2) << cap;
    EXPECT_EQ(again.Right, 13) << cap;
    EXPECT_EQ(again.Bottom, 4) << cap;
  }
}

// ------------------------------------------------------------ text

namespace {

struct TextCase {
  std::string text;
  int32_t width, alignment;
  bool draw;
  std::vector<std::pair<std::string, gdi::Point>> drawn;
  TRect measured;
};

std::vector<std::pair<std::string, gdi::Point>> drawnText(const gdi::RecorderBackend& rec) {
  std::vector<std::pair<std::string, gdi::Point>> out;
  for (auto& op : rec.Ops)
    if (op.Name == "TextOut" && !op.InPath) out.push_back({op.Text, op.Points[0]});
  return out;
}

}  // namespace

TEST(GdiText, LayoutWithFixedMetrics) {
  // Characters 10 pixels wide ('W' 30), lines 20 high; boxes start at (100, 50).
  const TextCase cases[] = {
      {"ab cd", 20, 1, true, {{"ab", {100, 50}}, {"cd", {100, 70}}}, {}},
      {"ab cd", 20, 0, true, {{"ab", {100, 50}}}, {}},
      {"ab cd", 20, 0, false, {}, {100, 50, 150, 70}},
      {"ab cd ef", 55, 2, true, {{"ab cd", {102, 50}}, {"ef", {117, 70}}}, {}},
      {"ab cd ef", 55, 3, true, {{"ab cd", {105, 50}}, {"ef", {135, 70}}}, {}},
      {"ab cd ef", 20, 4, true, {{"ab cd ef", {100, 50}}}, {}},
      {"ab cd ef", 55, 1, false, {}, {100, 50, 150, 90}},
      // A character wider than the box stands alone on its line, also later.
      {"aW", 20, 1, true, {{"a", {100, 50}}, {"W", {100, 70}}}, {}},
      {"Wa", 20, 1, true, {{"W", {100, 50}}, {"a", {100, 70}}}, {}},
      // Measuring: the wide character widens the box for the next lines.
      {"W a b", 20, 1, false, {}, {100, 50, 130, 90}},
      {"W a b", 20, 1, true, {{"W", {100, 50}}, {"a", {100, 70}}, {"b", {100, 90}}}, {}},
      // A text starting with a line feed keeps its following lines.
      {"\nab", 50, 1, true, {{"", {100, 50}}, {"ab", {100, 70}}}, {}},
      {"\nab", 50, 1, false, {}, {100, 50, 120, 90}},
      {"", 50, 1, false, {}, {100, 50, 100, 50}},
  };
  for (const TextCase& c : cases) {
    gdi::RecorderBackend rec;
    rec.WideChars = U"W";
    TGIS_GDI g(rec);
    TRect r{100, 50, 100 + c.width, 200};
    g.DrawText(c.text, r, c.alignment, 0, 0, false, c.draw);
    if (c.draw) {
      auto got = drawnText(rec);
      std::erase_if(got, [](auto& p) { return p.first.empty(); });
      auto want = c.drawn;
      std::erase_if(want, [](auto& p) { return p.first.empty(); });
      EXPECT_EQ(got, want) << c.text << " / " << c.alignment;
    } else {
      EXPECT_EQ(r, c.measured) << c.text << " / " << c.alignment;
      EXPECT_TRUE(drawnText(rec).empty());
    }
  }
}

TEST(GdiText, StopsAtTheBottomExceptWhenFollowing) {
  gdi::RecorderBackend rec;
  TGIS_GDI g(rec);
  TRect r{0, 0, 20, 45};  // room for two lines of 20
  g.DrawText("aa bb cc dd", r, 1, 0, 0, false, true);
  EXPECT_EQ(drawnText(rec).size(), 2u);
  // A long text of one unbreakable word in a narrow box ends quickly.
  std::string longWord(100000, 'x');
  TRect narrow{0, 0, 5, 10000000};
  auto t0 = std::chrono::steady_clock::now();
  g.DrawText(longWord, narrow, 1, 0, 0, false, false);
  EXPECT_EQ(narrow.Bottom, 100000 * 20);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(GdiText, RotationAndOutline) {
  gdi::RecorderBackend rec;
  TGIS_GDI g(rec);
  TRect r{10, 10, 200, 200};
  g.DrawText("ab", r, 4, 0, M_PI / 2, false, true);
  // A quarter turn clockwise on the screen: orientation -90 degrees.
  ASSERT_FALSE(drawnText(rec).empty());
  EXPECT_EQ(rec.Ops.back().Font.Orientation, -900);
  EXPECT_EQ(rec.GetGraphicsMode(), gdi::GM_COMPATIBLE);  // restored
  EXPECT_EQ(rec.GetBkMode(), gdi::OPAQUE);

  rec.Ops.clear();
  g.Pen.setColor(0x00FFFF);
  g.DrawText("ab", r, 4, 0, 0, true, true);
  std::vector<std::string> names = rec.Names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_TRUE(rec.Ops[0].InPath);  // the outline first, as a path
  auto stroke = std::find(names.begin(), names.end(), "StrokePath");
  ASSERT_NE(stroke, names.end());
  const auto& s = rec.Ops[size_t(stroke - names.begin())];
  EXPECT_EQ(s.Pen.Width, 3);
  EXPECT_EQ(s.Pen.Colour, 0x00FFFFu);
  EXPECT_EQ(names.back(), "TextOut");

  // Fonts without outlines: the text repeated around its place.
  gdi::RecorderBackend bitmapFont;
  bitmapFont.OutlineFont = false;
  TGIS_GDI b(bitmapFont);
  b.DrawText("ab", r, 4, 0, 0, true, true);
  EXPECT_EQ(drawnText(bitmapFont).size(), 9u + 1u);  // a 3 x 3 square, then the text
}

TEST(GdiText, TextOutBackgroundFollowsTheBrush) {
  gdi::RecorderBackend rec;
  TGIS_GDI g(rec);
  g.Brush.setColor(0x00FF00);
  g.TextOut(1, 2, "x");
  EXPECT_EQ(rec.Ops.back().BkMode, gdi::OPAQUE);
  EXPECT_EQ(rec.Ops.back().BkColor, 0x00FF00u);
  g.Brush.setStyle(bsClear);
  g.TextRect({0, 0, 1, 1}, 1, 2, "long text");
  EXPECT_EQ(rec.Ops.back().BkMode, gdi::TRANSPARENT);
  EXPECT_EQ(rec.GetBkMode(), gdi::OPAQUE);
  EXPECT_EQ(g.TextWidth("abc"), 30);
  EXPECT_EQ(g.TextHeight("abc"), 20);
}

// ------------------------------------------------------------ bitmaps by bytes

TEST(GdiBitmaps, FileNamesAreOpenedAsTheirBytes) {
  fs::path dir = fs::path(CC_BINARY_DIR) / "test-tmp" / "gdi" / "names";
  fs::remove_all(dir);
  fs::create_directories(dir);
  QImage img(3, 2, QImage::Format_RGB32);
  img.fill(qRgb(10, 20, 30));
  const std::string d = dir.string();
  ASSERT_TRUE(img.save(QString::fromStdString(d + "/plain.png"), "PNG"));
  std::ifstream in(d + "/plain.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A CP1252 e-acute and a byte that is no UTF-8 at all.
  for (std::string name : {std::string("caf\xE9.png"), std::string("bad\xFF\xFE.png")}) {
    std::string path = d + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    TGIS_Bitmap b;
    ASSERT_NO_THROW(b.LoadFromFile(path)) << name;
    EXPECT_EQ(b.getWidth(), 3);
    EXPECT_EQ(b.getImage().ColorAt(1, 1), 0x1E140Au);
    EXPECT_EQ(b.getPath(), path);
    std::string copy = d + "/copy\xE9.png";
    b.SaveToFile(copy);
    EXPECT_TRUE(fs::exists(fs::path(copy)));
  }
  // A folder and a missing file cannot be opened; a text file is no picture.
  TGIS_Bitmap b;
  EXPECT_THROW(b.LoadFromFile(d), EStreamError);
  EXPECT_THROW(b.LoadFromFile(d + "/none.png"), EStreamError);
  std::ofstream(d + "/text.png") << "hello";
  EXPECT_THROW(b.LoadFromFile(d + "/text.png"), EGIS_Exception);
}

TEST(GdiBitmaps, MetafileSurfaceRecordsReplaysAndExports) {
  TGIS_Metafile mf;
  mf.SetWidth(20);
  mf.SetHeight(10);
  {
    TGIS_GDI m(mf);
    m.Brush.setColor(0x00FF00);
    m.FillRect({0, 0, 10, 10});
  }
  TGIS_Bitmap out = bitmapOf(40, 20, {});
  {
    TGIS_GDI g(out);
    g.StretchDraw({0, 0, 40, 20}, mf);  // twice the size
  }
  EXPECT_EQ(out.getImage().ColorAt(15, 15), 0x00FF00u);
  EXPECT_EQ(out.getImage().ColorAt(25, 5), 0u);
  fs::path dir = fs::path(CC_BINARY_DIR) / "test-tmp" / "gdi" / "export";
  fs::create_directories(dir);
  for (auto [ext, magic] : {std::pair{"svg", "<?xml"}, {"pdf", "%PDF"}}) {
    std::string path = (dir / (std::string("m.") + ext)).string();
    mf.SaveToFile(path);
    std::ifstream in(path, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head.substr(0, std::strlen(magic)), magic) << ext;
  }
}

// Saving or resizing the metafile ends its canvas; a surface made on it
// before keeps drawing, onto the metafile's next canvas (never a freed one).
TEST(GdiBitmaps, MetafileSurfaceOutlivesTheMetafilesCanvas) {
  fs::path dir = fs::path(CC_BINARY_DIR) / "test-tmp" / "gdi" / "metafile-canvas";
  fs::create_directories(dir);
  struct Step {
    const char* what;
    std::function<void(TGIS_Metafile&)> end;
  };
  const Step steps[] = {
      {"resize", [](TGIS_Metafile& mf) { mf.SetWidth(20); }},
      {"save", [&](TGIS_Metafile& mf) { mf.SaveToFile((dir / "m.pic").string()); }},
      {"post", [](TGIS_Metafile& mf) { mf.PostCanvas(); }},
  };
  for (const Step& step : steps) {
    TGIS_Metafile mf;
    mf.SetWidth(20);
    mf.SetHeight(10);
    TGIS_GDI m(mf);
    m.Brush.setColor(0x0000FF);
    m.FillRect({0, 0, 20, 10});
    step.end(mf);
    EXPECT_FALSE(mf.hasCanvas()) << step.what;
    m.Brush.setColor(0x00FF00);
    m.FillRect({0, 0, 10, 10});
    m.Rectangle(12, 2, 18, 8);
    EXPECT_TRUE(mf.hasCanvas()) << step.what;
    EXPECT_EQ(&m.getCanvas(), mf.getCanvas()) << step.what;
    mf.PostCanvas();
    TGIS_Bitmap out = bitmapOf(20, 10, {});
    {
      TGIS_GDI g(out);
      g.StretchDraw({0, 0, 20, 10}, mf);
    }
    EXPECT_EQ(out.getImage().ColorAt(5, 5), 0x00FF00u) << step.what;
  }
}

TEST(Gdi, HatchesRunTheWayTheyAreNamed) {
  // Forward diagonals fall from left to right (each lit pixel has a lit
  // neighbour below right), backward ones rise.
  for (auto [style, dx] : {std::pair{bsFDiagonal, 1}, {bsBDiagonal, -1}}) {
    TGIS_Bitmap bmp = bitmapOf(16, 16, {});
    {
      TGIS_GDI g(bmp);
      g.Brush.setStyle(style);
      g.Brush.setColor(0xFFFFFF);
      g.FillRect({0, 0, 16, 16});
    }
    const gdi::Image& img = bmp.getImage();
    int lit = 0;
    for (int y = 2; y < 14; ++y)
      for (int x = 2; x < 14; ++x)
        if (img.ColorAt(x, y) == 0xFFFFFF) {
          ++lit;
          EXPECT_EQ(img.ColorAt(x + dx, y + 1), 0xFFFFFFu) << style << " " << x << "," << y;
        }
    EXPECT_GT(lit, 10) << style;
  }
}

TEST(Gdi, WorldTransformMovesDrawingWhileTheClipStaysInDeviceSpace) {
  TGIS_GDI g(20, 20);
  g.SetGraphicsMode(gdi::GM_ADVANCED);
  gdi::XForm shift;
  shift.Dx = 10;
  g.SetWorldTransform(shift);
  g.IntersectClipRect(0, 0, 12, 20);  // device columns 0 to 11
  g.Pen.setStyle(psClear);
  g.Brush.setColor(0x0000FF);
  g.Rectangle(0, 0, 6, 6);  // device columns 10 to 14 before the clip
  auto box = [&](gdi::Color c, int& n) {
    gdi::Rect b{99, 99, -1, -1};
    n = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        if (g.getImage()->ColorAt(x, y) == c) {
          ++n;
          b = {std::min(b.Left, x), std::min(b.Top, y), std::max(b.Right, x + 1),
               std::max(b.Bottom, y + 1)};
        }
    return b;
  };
  g.getCanvas().Flush();
  int n;
  EXPECT_EQ(box(0x0000FF, n), (gdi::Rect{10, 0, 12, 5}));
  EXPECT_EQ(n, 10);
  // A quarter turn multiplied on the left turns before the shift: a wide
  // rectangle becomes a tall one, clockwise on the screen.
  gdi::XForm quarter{0, 1, -1, 0, 0, 0};
  g.ModifyWorldTransform(quarter, gdi::MWT_LEFTMULTIPLY);
  g.SelectClipRgn(nullptr);
  g.Brush.setColor(0x00FF00);
  g.Rectangle(0, 0, 9, 3);
  g.getCanvas().Flush();
  gdi::Rect b = box(0x00FF00, n);
  EXPECT_GT(b.Bottom - b.Top, 2 * (b.Right - b.Left));
  EXPECT_LE(b.Right, 11);  // left of the origin at x = 10
  EXPECT_GE(b.Top, 0);
}

TEST(Gdi, LinesWrittenDirectlyMixWithPaintedShapes) {
  TGIS_Bitmap bmp = bitmapOf(10, 10, {});
  {
    TGIS_GDI g(bmp);
    g.Brush.setColor(0x0000FF);
    g.Pen.setStyle(psClear);
    g.Rectangle(0, 0, 4, 4);  // painted
    g.Pen.setStyle(psSolid);
    g.Pen.setColor(0x00FF00);
    g.MoveTo(0, 6);
    g.LineTo(9, 6);  // written directly
    g.Pen.setStyle(psClear);
    g.Rectangle(6, 0, 10, 4);  // painted again
    g.MoveTo(0, 8);
    g.Pen.setStyle(psSolid);
    g.LineTo(9, 8);
  }
  const gdi::Image& img = bmp.getImage();
  EXPECT_EQ(img.ColorAt(1, 1), 0x0000FFu);
  EXPECT_EQ(img.ColorAt(7, 1), 0x0000FFu);
  EXPECT_EQ(img.ColorAt(8, 6), 0x00FF00u);
  EXPECT_EQ(img.ColorAt(9, 6), 0u);  // the last pixel is left out
  EXPECT_EQ(img.ColorAt(8, 8), 0x00FF00u);
}

TEST(GdiBitmaps, ClipboardPicture) {
  QImage img(5, 4, QImage::Format_RGB32);
  img.fill(qRgb(200, 100, 50));
  QGuiApplication::clipboard()->setImage(img);
  TGIS_Bitmap b;
  b.LoadFromClipboardFormat();
  if (b.Empty()) GTEST_SKIP() << "this platform keeps no clipboard";
  EXPECT_EQ(b.getWidth(), 5);
  EXPECT_EQ(b.getImage().ColorAt(2, 2), 0x3264C8u);
  EXPECT_EQ(b.getPath(), "");
}

TEST(GdiRegions, InvalidateMarksTheWindow) {
  struct Fake : gdi::Window {
    std::vector<std::optional<gdi::Rect>> marked;
    void Invalidate(const gdi::Rect* r) override {
      marked.push_back(r ? std::optional(*r) : std::nullopt);
    }
  } w;
  EXPECT_TRUE(TGIS_GDI::InvalidateRect(&w, TRect{1, 2, 3, 4}, false));
  EXPECT_TRUE(TGIS_GDI::InvalidateRect(&w, nullptr, true));
  EXPECT_FALSE(TGIS_GDI::InvalidateRect(nullptr, nullptr, true));
  ASSERT_EQ(w.marked.size(), 2u);
  EXPECT_EQ(*w.marked[0], (gdi::Rect{1, 2, 3, 4}));
  EXPECT_FALSE(w.marked[1]);
}

TEST(Gdi, CosmeticDashesKeepTheirPixelLengths) {
  // Runs of lit and unlit pixels along a horizontal one-pixel line.
  auto runs = [](TPenStyle style) {
    TGIS_Bitmap bmp = bitmapOf(80, 3, {});
    {
      TGIS_GDI g(bmp);
      g.Pen.setColor(0xFFFFFF);
      g.Pen.setStyle(style);
      g.SetBkMode(gdi::TRANSPARENT);  // an opaque background fills the gaps
      g.MoveTo(0, 1);
      g.LineTo(72, 1);
    }
    std::vector<int> out;
    bool on = true;
    int n = 0;
    for (int x = 0; x < 72; ++x) {
      bool lit = bmp.getImage().ColorAt(x, 1) == 0xFFFFFF;
      if (lit != on) {
        out.push_back(n);
        n = 0;
        on = lit;
      }
      ++n;
    }
    out.push_back(n);
    return out;
  };
  EXPECT_EQ(runs(psDash), (std::vector<int>{18, 6, 18, 6, 18, 6}));
  EXPECT_EQ(runs(psDot), (std::vector<int>(24, 3)));
  EXPECT_EQ(runs(psDashDot), (std::vector<int>{9, 6, 3, 6, 9, 6, 3, 6, 9, 6, 3, 6}));
}

TEST(Gdi, DashGapsTakeTheBrushColourInPolyPolyline) {
  TGIS_Bitmap bmp = bitmapOf(40, 3, {});
  {
    TGIS_GDI g(bmp);
    g.Pen.setColor(0xFFFFFF);
    g.Pen.setStyle(psDash);
    g.Brush.setColor(0x0000FF);
    const std::vector<TPoint> pts = {{0, 1}, {30, 1}};
    g.PolyPolyline(pts, std::vector<int32_t>{2}, TGIS_PartCount(1));
  }
  EXPECT_EQ(bmp.getImage().ColorAt(5, 1), 0xFFFFFFu);
  EXPECT_EQ(bmp.getImage().ColorAt(20, 1), 0x0000FFu);  // a gap
  EXPECT_EQ(bmp.getImage().ColorAt(35, 1), 0u);
}
