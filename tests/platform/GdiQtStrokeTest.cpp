// Polygons filled and outlined straight in the picture against the painter
// drawing the same rings: the same pixels for every ring, whole or cut by
// the picture's edges or a clip rectangle, with either fill rule.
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

constexpr uint32_t WHITE = 0xFFFFFFFFu, PEN = 0xFF102030u, FILL = 0xFF0000FFu;

using Ring = std::vector<gdi::Point>;

struct Scene {
  int w = 97, h = 61;
  const QRect* clip = nullptr;
  bool fill = true, outline = true;
  Qt::FillRule rule = Qt::OddEvenFill;
  QImage::Format format = QImage::Format_RGB32;
};

QPolygon polygonOf(const Ring& ring) {
  QPolygon poly;
  for (const auto& pt : ring) poly << QPoint(pt.X, pt.Y);
  return poly;
}

// The ring as the painter draws it: aliased, a cosmetic one-pixel pen.
QImage painterDraws(const Ring& ring, const Scene& sc) {
  QImage img(sc.w, sc.h, sc.format);
  img.fill(WHITE);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  if (sc.clip) p.setClipRegion(QRegion(*sc.clip));
  QPen pen{QColor::fromRgb(PEN), 1};
  pen.setCosmetic(true);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(sc.outline ? pen : QPen(Qt::NoPen));
  p.setBrush(sc.fill ? QBrush(QColor::fromRgb(FILL)) : QBrush(Qt::NoBrush));
  p.drawPolygon(polygonOf(ring), sc.rule);
  return img;
}

// The same drawn here; a fill we decline is left to the painter, as the
// backend does. Sets declined when it was.
QImage weDraw(const Ring& ring, const Scene& sc, bool& declined) {
  QImage img(sc.w, sc.h, sc.format);
  img.fill(WHITE);
  gdi::StrokeTarget t;
  t.Bits = reinterpret_cast<uint32_t*>(img.bits());
  t.Stride = img.bytesPerLine() / 4;
  t.Width = sc.w;
  t.Height = sc.h;
  t.Clip = {0, 0, sc.w, sc.h};
  if (sc.clip) {
    const QRect c = sc.clip->intersected(QRect(0, 0, sc.w, sc.h));
    t.Clip = {c.left(), c.top(), c.right() + 1, c.bottom() + 1};
  }
  declined = false;
  if (sc.fill &&
      !gdi::FillPolygon(t, ring.data(), ring.size(), sc.rule == Qt::WindingFill, FILL)) {
    declined = true;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (sc.clip) p.setClipRegion(QRegion(*sc.clip));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgb(FILL));
    p.drawPolygon(polygonOf(ring), sc.rule);
  }
  if (sc.outline) gdi::StrokeClosedPolygon(t, ring.data(), ring.size(), PEN);
  return img;
}

std::string describe(const Ring& ring) {
  std::string s;
  for (const auto& p : ring) s += "(" + std::to_string(p.X) + "," + std::to_string(p.Y) + ")";
  return s;
}

enum Kind { Small, Scattered, Steps, Edges, Far, Huge, Kinds };
const char* const kindNames[] = {"small", "scattered", "steps", "edges", "far", "huge"};

// A ring of the kind within or around a w x h picture.
Ring makeRing(Kind kind, Lcg& r, int w, int h) {
  Ring ring;
  switch (kind) {
    case Small: {  // star-like rings, as map polygons at a small scale
      const int n = r.in(3, 24), cx = r.in(0, w), cy = r.in(0, h), rad = r.in(1, 14);
      for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n, rr = rad * (0.6 + 0.4 * r.in(0, 999) / 1000.0);
        ring.push_back({cx + int(std::lround(rr * std::cos(a))),
                        cy + int(std::lround(rr * std::sin(a)))});
      }
      break;
    }
    case Scattered: {  // points over and around the picture: spikes, crossings
      const int n = r.in(2, 12);
      for (int k = 0; k < n; ++k) ring.push_back({r.in(-30, w + 30), r.in(-30, h + 30)});
      break;
    }
    case Steps: {  // short steps with repeats and reversals
      const int n = r.in(2, 30);
      gdi::Point p{r.in(-2, w + 1), r.in(-2, h + 1)};
      for (int k = 0; k < n; ++k) {
        ring.push_back(p);
        p.X += r.in(-2, 2);
        p.Y += r.in(-2, 2);
      }
      break;
    }
    case Edges: {  // points on and around the picture's edges
      const int n = r.in(2, 10);
      const int xs[] = {-40, -3, -2, -1, 0, 1, 5, w - 2, w - 1, w, w + 1, w + 2, w + 40};
      const int ys[] = {-40, -3, -2, -1, 0, 1, 5, h - 2, h - 1, h, h + 1, h + 2, h + 40};
      for (int k = 0; k < n; ++k)
        ring.push_back({r.next() % 4 ? xs[r.next() % 13] : r.in(-5, w + 5),
                        r.next() % 4 ? ys[r.next() % 13] : r.in(-5, h + 5)});
      break;
    }
    default: {  // far points, cut by the picture
      const int n = r.in(3, 6), far = kind == Far ? 5000 : 100000000;
      for (int k = 0; k < n; ++k)
        ring.push_back({int(r.next() % (2u * far)) - far, int(r.next() % (2u * far)) - far});
      break;
    }
  }
  if (r.next() % 3 == 0) ring.push_back(ring.front());  // written closed
  return ring;
}

}  // namespace

TEST(GdiQtStroke, RingsMatchThePainter) {
  Lcg r{12345};
  const QRect clips[] = {QRect(10, 7, 50, 30), QRect(-5, 20, 40, 100)};
  int failures = 0, filledHere = 0;
  for (int kind = 0; kind < Kinds; ++kind) {
    for (int i = 0; i < 3000; ++i) {
      Scene sc;
      const Ring ring = makeRing(Kind(kind), r, sc.w, sc.h);
      sc.clip = i % 4 == 0 ? &clips[(i / 4) % 2] : nullptr;
      sc.fill = i % 3 != 0;
      sc.outline = i % 7 != 0;
      sc.rule = i % 2 ? Qt::WindingFill : Qt::OddEvenFill;
      sc.format = i % 5 ? QImage::Format_RGB32 : QImage::Format_ARGB32;
      bool declined;
      const QImage want = painterDraws(ring, sc), got = weDraw(ring, sc, declined);
      if (sc.fill && !declined) ++filledHere;
      if (want != got && failures++ < 10)
        ADD_FAILURE() << kindNames[kind] << (sc.clip ? ", clipped" : "")
                      << (sc.fill ? ", filled" : "") << (sc.outline ? ", outlined" : "")
                      << (sc.rule == Qt::WindingFill ? ", winding" : ", odd-even") << ": "
                      << describe(ring);
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(filledHere, 2000);  // the fills within the picture are ours
}

TEST(GdiQtStroke, LargeRingsAndRectanglesMatchThePainter) {
  // Long edges (their x summed over a thousand rows) and level and plumb
  // edges, in a picture of map size.
  Lcg r{99};
  int failures = 0;
  for (int i = 0; i < 40; ++i) {
    Scene sc;
    sc.w = 1500;
    sc.h = 1100;
    sc.rule = i % 2 ? Qt::WindingFill : Qt::OddEvenFill;
    Ring ring;
    if (i % 5 == 0) {
      const int x0 = r.in(0, sc.w - 1), y0 = r.in(0, sc.h - 1), x1 = r.in(0, sc.w - 1),
                y1 = r.in(0, sc.h - 1);
      ring = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    } else {
      const int n = r.in(3, 40);
      for (int k = 0; k < n; ++k) ring.push_back({r.in(0, sc.w - 1), r.in(0, sc.h - 1)});
    }
    bool declined;
    const QImage want = painterDraws(ring, sc), got = weDraw(ring, sc, declined);
    EXPECT_FALSE(declined);
    if (want != got && failures++ < 5) ADD_FAILURE() << describe(ring);
  }
  EXPECT_EQ(failures, 0);
}
