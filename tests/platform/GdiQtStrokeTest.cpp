// Polygon outlines written straight into the picture against the painter's
// own aliased one-pixel pen: the same pixels for every ring, whole or cut
// by the picture's edges or a clip rectangle.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/qt/GdiQtStroke.h"

namespace {

struct Lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  int in(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

constexpr int W = 97, H = 61;
constexpr uint32_t WHITE = 0xFFFFFFFFu, PEN = 0xFF102030u;

// A ring drawn as the painter draws it: filled (when a fill colour is
// given) and outlined with the one-pixel pen.
QImage painterRing(const std::vector<gdi::Point>& ring, const QRect* clip, uint32_t fill,
                   Qt::FillRule rule, QImage::Format format) {
  QImage img(W, H, format);
  img.fill(WHITE);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  if (clip) p.setClipRegion(QRegion(*clip));
  QPen pen{QColor::fromRgb(PEN), 1};
  pen.setCosmetic(true);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(fill ? QBrush(QColor::fromRgb(fill)) : QBrush(Qt::NoBrush));
  QPolygon poly;
  for (const auto& pt : ring) poly << QPoint(pt.X, pt.Y);
  p.drawPolygon(poly, rule);
  return img;
}

// The same filled by the painter without a pen and outlined here.
QImage ourRing(const std::vector<gdi::Point>& ring, const QRect* clip, uint32_t fill,
               Qt::FillRule rule, QImage::Format format) {
  QImage img(W, H, format);
  img.fill(WHITE);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  if (clip) p.setClipRegion(QRegion(*clip));
  if (fill) {
    QPolygon poly;
    for (const auto& pt : ring) poly << QPoint(pt.X, pt.Y);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgb(fill));
    p.drawPolygon(poly, rule);
  }
  gdi::StrokeTarget t;
  t.Bits = reinterpret_cast<uint32_t*>(img.bits());
  t.Stride = img.bytesPerLine() / 4;
  t.Width = W;
  t.Height = H;
  t.Clip = {0, 0, W, H};
  if (clip) {
    QRect c = clip->intersected(QRect(0, 0, W, H));
    t.Clip = {c.left(), c.top(), c.right() + 1, c.bottom() + 1};
  }
  gdi::StrokeClosedPolygon(t, ring.data(), ring.size(), PEN);
  p.end();
  return img;
}

std::string describe(const std::vector<gdi::Point>& ring) {
  std::string s;
  for (const auto& p : ring) s += "(" + std::to_string(p.X) + "," + std::to_string(p.Y) + ")";
  return s;
}

// Rings of the given kind, made from the seed.
std::vector<gdi::Point> makeRing(int kind, Lcg& r) {
  std::vector<gdi::Point> ring;
  switch (kind) {
    case 0: {  // small star-like rings, as map polygons at a small scale
      const int n = r.in(3, 24), cx = r.in(0, W), cy = r.in(0, H), rad = r.in(1, 14);
      for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n, rr = rad * (0.6 + 0.4 * (r.next() % 1000) / 1000.0);
        ring.push_back({cx + int(std::lround(rr * std::cos(a))),
                        cy + int(std::lround(rr * std::sin(a)))});
      }
      break;
    }
    case 1: {  // random points over and around the picture: spikes, crossings
      const int n = r.in(2, 12);
      for (int k = 0; k < n; ++k) ring.push_back({r.in(-30, W + 30), r.in(-30, H + 30)});
      break;
    }
    case 2: {  // short steps with repeats and reversals
      const int n = r.in(2, 30);
      gdi::Point p{r.in(-2, W + 1), r.in(-2, H + 1)};
      for (int k = 0; k < n; ++k) {
        ring.push_back(p);
        p.X += r.in(-2, 2);
        p.Y += r.in(-2, 2);
      }
      break;
    }
    case 4: {  // points on and around the picture's edges
      const int n = r.in(2, 10);
      const int xs[] = {-40, -3, -2, -1, 0, 1, 5, W - 2, W - 1, W, W + 1, W + 2, W + 40};
      const int ys[] = {-40, -3, -2, -1, 0, 1, 5, H - 2, H - 1, H, H + 1, H + 2, H + 40};
      for (int k = 0; k < n; ++k)
        ring.push_back({r.next() % 4 ? xs[r.next() % 13] : r.in(-5, W + 5),
                        r.next() % 4 ? ys[r.next() % 13] : r.in(-5, H + 5)});
      break;
    }
    default: {  // far points, cut by the picture
      const int n = r.in(3, 6), far = kind == 3 ? 5000 : 100000000;
      for (int k = 0; k < n; ++k)
        ring.push_back({int(r.next() % (2u * far)) - far, int(r.next() % (2u * far)) - far});
      break;
    }
  }
  if (r.next() % 3 == 0) ring.push_back(ring.front());  // written closed
  return ring;
}

}  // namespace

TEST(GdiQtStroke, RingsMatchThePaintersOnePixelPen) {
  Lcg r{12345};
  const QRect clips[] = {QRect(10, 7, 50, 30), QRect(-5, 20, 40, 100)};
  int failures = 0;
  for (int kind = 0; kind < 6; ++kind) {
    for (int i = 0; i < 4000; ++i) {
      const auto ring = makeRing(kind, r);
      const QRect* clip = i % 4 == 0 ? &clips[(i / 4) % 2] : nullptr;
      const uint32_t fill = i % 3 ? 0xFF0000FFu : 0;
      const Qt::FillRule rule = i % 2 ? Qt::WindingFill : Qt::OddEvenFill;
      const QImage::Format format = i % 5 ? QImage::Format_RGB32 : QImage::Format_ARGB32;
      const QImage want = painterRing(ring, clip, fill, rule, format),
                   got = ourRing(ring, clip, fill, rule, format);
      if (want != got && failures++ < 10) {
        ADD_FAILURE() << "kind " << kind << (clip ? " clipped" : "") << " ring "
                      << describe(ring);
      }
    }
  }
  EXPECT_EQ(failures, 0);
}



TEST(GdiQtStroke, FillsMatchThePainters) {
  Lcg r{777};
  int failures = 0, compared = 0;
  for (int kind = 0; kind < 6; ++kind) {
    for (int i = 0; i < 4000; ++i) {
      const auto ring = makeRing(kind, r);
      const Qt::FillRule rule = i % 2 ? Qt::WindingFill : Qt::OddEvenFill;
      QImage want(W, H, QImage::Format_RGB32), got(W, H, QImage::Format_RGB32);
      want.fill(WHITE);
      got.fill(WHITE);
      {
        QPainter p(&want);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgb(0xFF0000FFu));
        QPolygon poly;
        for (const auto& pt : ring) poly << QPoint(pt.X, pt.Y);
        p.drawPolygon(poly, rule);
      }
      gdi::StrokeTarget t;
      t.Bits = reinterpret_cast<uint32_t*>(got.bits());
      t.Stride = got.bytesPerLine() / 4;
      t.Width = W;
      t.Height = H;
      t.Clip = {0, 0, W, H};
      if (!gdi::FillPolygon(t, ring.data(), ring.size(), rule == Qt::WindingFill, 0xFF0000FFu))
        continue;
      ++compared;
      if (want != got && failures++ < 5) ADD_FAILURE() << "kind " << kind << " " << (rule == Qt::WindingFill ? "winding" : "odd-even") << " ring " << describe(ring);
    }
  }
  EXPECT_GT(compared, 5000);  // rings within the picture
  EXPECT_EQ(failures, 0);
}

TEST(GdiQtStroke, BigFillsMatchThePainters) {
  Lcg r{99};
  const int BW = 1500, BH = 1100;
  int failures = 0;
  for (int i = 0; i < 60; ++i) {
    std::vector<gdi::Point> ring;
    const int n = r.in(3, 40);
    if (i % 5 == 0) {
      const int x0 = r.in(0, BW - 1), y0 = r.in(0, BH - 1), x1 = r.in(0, BW - 1), y1 = r.in(0, BH - 1);
      ring = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    } else {
      for (int k = 0; k < n; ++k) ring.push_back({r.in(0, BW - 1), r.in(0, BH - 1)});
    }
    const Qt::FillRule rule = i % 2 ? Qt::WindingFill : Qt::OddEvenFill;
    QImage want(BW, BH, QImage::Format_RGB32), got(BW, BH, QImage::Format_RGB32);
    want.fill(WHITE);
    got.fill(WHITE);
    {
      QPainter p(&want);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgb(0xFF0000FFu));
      QPolygon poly;
      for (const auto& pt : ring) poly << QPoint(pt.X, pt.Y);
      p.drawPolygon(poly, rule);
    }
    gdi::StrokeTarget t;
    t.Bits = reinterpret_cast<uint32_t*>(got.bits());
    t.Stride = got.bytesPerLine() / 4;
    t.Width = BW;
    t.Height = BH;
    t.Clip = {0, 0, BW, BH};
    ASSERT_TRUE(gdi::FillPolygon(t, ring.data(), ring.size(), rule == Qt::WindingFill, 0xFF0000FFu));
    if (want != got && failures++ < 5) ADD_FAILURE() << i << " ring " << describe(ring);
  }
  EXPECT_EQ(failures, 0);
}
