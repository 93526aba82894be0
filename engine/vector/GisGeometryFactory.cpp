// Geometry encodings: WKT, WKB, GDO and VAR readers and writers.
#include "engine/vector/GisGeometryFactory.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstring>
#include <numbers>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisTopology.h"
#include "platform/Limits.h"

namespace {

// Read by normalise on each call. Being atomic, a hook stored by GisSetFixShapeHook on one thread
// is seen whole by readers on another.
std::atomic<TGIS_FixShapeHook> g_fixShape{nullptr};

// Every byte reader reports truncated or inconsistent input through this one throw. The catch-all
// overloads further down turn it into a null result.
[[noreturn]] void badGeometry() { throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "", 0); }

// ============================================================ record view

// A shape's stored geometry read from its record bytes: no lock, no
// projection, no change to the shape.
struct RecordView {
  // A copy of the shape's geometry record. starts and pts point into this vector, so they are
  // valid only while this view lives.
  std::vector<uint8_t> bytes;
  TGIS_ShapeType type = gisShapeTypeUnknown;
  // parts and points stay 0 when the record is empty, too short or inconsistent. Every writer
  // below then returns empty output.
  int32_t parts = 0;
  int32_t points = 0;
  const uint8_t* starts = nullptr;
  const uint8_t* pts = nullptr;

  // Record layout: a 32-byte box, the counts at offset 32 (and 36 for parts), then 4-byte part
  // starts, then 16-byte X,Y points. Example: a polygon of 2 parts and 9 points needs
  // GIS_SHAPE_PARTS_HEADER + 8 bytes of head and 144 bytes of points; any less and the view stays
  // empty.
  explicit RecordView(const TGIS_Shape& s) : bytes(s.getGeometry()), type(s.getShapeType()) {
    if (s.getIsEmpty() || bytes.empty()) return;
    const uint8_t* b = bytes.data();
    switch (type) {
      case gisShapeTypePoint:
        // A point record is just its 16 bytes of X and Y, as ShapeBuilder::make writes it.
        if (bytes.size() < GIS_SHAPE_POINT_SIZE) return;
        parts = 1;
        points = 1;
        pts = b;
        break;
      case gisShapeTypeMultiPoint: {
        if (bytes.size() < GIS_SHAPE_MULTIPOINT_HEADER) return;
        int32_t n;
        std::memcpy(&n, b + 32, 4);
        // The bound divides rather than multiplies, so a huge n cannot overflow. Example: 100
        // bytes past the header allow at most 6 points.
        if (n < 0 || size_t(n) > (bytes.size() - GIS_SHAPE_MULTIPOINT_HEADER) / 16) return;
        // An empty multipoint has no part at all.
        parts = n > 0 ? 1 : 0;
        points = n;
        pts = b + GIS_SHAPE_MULTIPOINT_HEADER;
        break;
      }
      case gisShapeTypeArc:
      case gisShapeTypePolygon: {
        if (bytes.size() < GIS_SHAPE_PARTS_HEADER) return;
        int32_t np, n;
        std::memcpy(&np, b + 32, 4);
        std::memcpy(&n, b + 36, 4);
        if (np < 0 || n < 0) return;
        const size_t head = GIS_SHAPE_PARTS_HEADER + 4 * size_t(np);
        // head is computed in size_t, so 4 * np cannot overflow a 32-bit count.
        if (head > bytes.size() || size_t(n) > (bytes.size() - head) / 16) return;
        parts = np;
        points = n;
        starts = b + GIS_SHAPE_PARTS_HEADER;
        pts = b + head;
        break;
      }
      default:
        return;
    }
  }

  // part must be below parts. A stored start is clamped into 0..points, so a corrupt start never
  // reads past the last point.
  int32_t start(int32_t part) const {
    if (!starts) return 0;
    int32_t v;
    std::memcpy(&v, starts + 4 * size_t(part), 4);
    return std::clamp(v, 0, points);
  }
  // A part runs from its start to the next part's start, or to the end. Example: starts {0,5} with
  // 9 points give sizes 5 and 4. Starts out of order give 0, never a negative size. Without starts
  // (point, multipoint) all points form one part.
  int32_t size(int32_t part) const {
    if (!starts) return points;
    const int32_t e = part + 1 < parts ? start(part + 1) : points;
    return std::max(0, e - start(part));
  }
  // memcpy is used because the record bytes carry no alignment for doubles.
  TGIS_Point point(int32_t index) const {
    TGIS_Point p;
    std::memcpy(&p.X, pts + 16 * size_t(index), 8);
    std::memcpy(&p.Y, pts + 16 * size_t(index) + 8, 8);
    return p;
  }
  // The raw 16-byte-per-point bytes of a part; the WKB writer copies them unchanged.
  const uint8_t* pointBytes(int32_t part) const { return pts + 16 * size_t(start(part)); }
};

// Ring roles by nesting, whatever the direction the rings run in: a ring
// inside an even number of other rings is outer, one inside an odd number
// is a hole of the smallest ring holding it (so an island in a hole is an
// outer ring again). Groups come in ring order of their outer rings, each
// with its holes in ring order.
struct RingGroup {
  // Index of the outer ring's part. holes holds the part indices of its holes.
  int32_t ring;
  std::vector<int32_t> holes;
};

// Twice the signed area, with every vertex taken relative to the first to keep large coordinates
// from cancelling. The modulo closes the ring. Example: (0,0),(1,0),(1,1),(0,1) sums 0+1+1+0 = 2.
// Callers use only the magnitude, so the factor 2 and the direction do not matter.
double shoelace(const RecordView& v, int32_t part) {
  const int32_t s = v.start(part), n = v.size(part);
  if (n == 0) return 0;
  const TGIS_Point o = v.point(s);
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TGIS_Point a = v.point(s + i);
    const TGIS_Point b = v.point(s + (i + 1) % n);
    sum += (a.X - o.X) * (b.Y - o.Y) - (b.X - o.X) * (a.Y - o.Y);
  }
  return sum;
}

// Even-odd test of a point against one ring: 1 inside, 0 outside, -1 on its
// boundary (within eps).
int insideRing(const RecordView& v, int32_t part, const TGIS_Point& p, double eps) {
  const int32_t s = v.start(part), n = v.size(part);
  bool in = false;
  // j trails i, so the pairs cover every edge, including the one from the last vertex back to the
  // first.
  for (int32_t i = 0, j = n - 1; i < n; j = i++) {
    const TGIS_Point a = v.point(s + i), b = v.point(s + j);
    // A point whose GisLine2Point result against any edge is at or below eps counts as on the
    // boundary. The scan stops there.
    if (GisLine2Point(a, b, p) <= eps) return -1;
    // Half-open straddle test: a vertex lying exactly at p.Y counts for one edge only. b.Y - a.Y
    // is never zero inside the division, because the edge straddles p.Y. Each crossing to the
    // right of p flips the parity.
    if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) + a.X)
      in = !in;
  }
  return in ? 1 : 0;
}

// Whether ring r lies inside ring o: decided by the first of r's vertices,
// then of its edges' midpoints, that is off o's boundary (a hole may touch
// its outer ring).
bool ringInside(const RecordView& v, int32_t r, int32_t o, double eps) {
  const int32_t s = v.start(r), n = v.size(r);
  // The first vertex clearly inside or outside o decides. Vertices on o's boundary are passed
  // over, so a hole touching its outer ring still counts as inside.
  for (int32_t i = 0; i < n; ++i) {
    const int k = insideRing(v, o, v.point(s + i), eps);
    if (k >= 0) return k == 1;
  }
  // Reached only when every vertex lies on o's boundary. Edge midpoints then decide. The closing
  // edge is not tried here.
  for (int32_t i = 0; i + 1 < n; ++i) {
    const TGIS_Point a = v.point(s + i), b = v.point(s + i + 1);
    const int k = insideRing(v, o, {(a.X + b.X) / 2, (a.Y + b.Y) / 2}, eps);
    if (k >= 0) return k == 1;
  }
  // A ring lying wholly on o's boundary is not inside it.
  return false;
}

std::vector<RingGroup> groupRings(const RecordView& v) {
  const size_t n = size_t(std::max(0, v.parts));
  std::vector<double> area(n);
  std::vector<TGIS_Extent> box(n);
  double span = 0;
  // One pass per ring collects its absolute area and its bounding box. Empty rings keep an
  // inverted box.
  for (int32_t r = 0; r < v.parts; ++r) {
    area[size_t(r)] = std::fabs(shoelace(v, r));
    TGIS_Extent& b = box[size_t(r)];
    b = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int32_t i = 0; i < v.size(r); ++i) {
      const TGIS_Point p = v.point(v.start(r) + i);
      b.XMin = std::min(b.XMin, p.X);
      b.YMin = std::min(b.YMin, p.Y);
      b.XMax = std::max(b.XMax, p.X);
      b.YMax = std::max(b.YMax, p.Y);
    }
    // span is the largest coordinate magnitude of any non-empty ring.
    if (v.size(r) > 0)
      span = std::max({span, std::fabs(b.XMin), std::fabs(b.XMax), std::fabs(b.YMin), std::fabs(b.YMax)});
  }
  // The tolerance scales with the coordinates. Example: coordinates near 500000 give eps = 5e-8.
  const double eps = span * 1e-13;
  // Larger rings first: a ring's holders all come before it. Rings already
  // placed are entered in a grid over the whole box, in every cell their
  // box meets, so that a ring meets only the rings near its centre as
  // candidate holders (a polygon of thousands of holes stays fast).
  std::vector<int32_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = int32_t(k);
  // Falling area; stable, so rings of equal area keep their ring order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return area[size_t(a)] > area[size_t(b)]; });
  // The grid's extent covers the non-empty rings only.
  TGIS_Extent all{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (size_t r = 0; r < n; ++r)
    if (v.size(int32_t(r)) > 0) {
      all.XMin = std::min(all.XMin, box[r].XMin);
      all.YMin = std::min(all.YMin, box[r].YMin);
      all.XMax = std::max(all.XMax, box[r].XMax);
      all.YMax = std::max(all.YMax, box[r].YMax);
    }
  // Cells per side grow with the square root of the ring count, from 1 to 256. Example: 100 rings
  // give a 10 x 10 grid; 10000 rings give 100 x 100.
  const int32_t cells = std::clamp(int32_t(std::sqrt(double(n))), 1, 256);
  // A zero width or height (all x or all y equal) sends every coordinate to cell 0.
  const double cw = (all.XMax - all.XMin) / cells, ch = (all.YMax - all.YMin) / cells;
  // The clamp keeps XMax, which maps exactly to cells, inside the last column.
  auto column = [&](double x) {
    return cw > 0 ? std::clamp(int32_t((x - all.XMin) / cw), 0, cells - 1) : 0;
  };
  auto row = [&](double y) {
    return ch > 0 ? std::clamp(int32_t((y - all.YMin) / ch), 0, cells - 1) : 0;
  };
  std::vector<std::vector<int32_t>> grid(size_t(cells) * size_t(cells));
  // parent stays -1 for a ring held by none. depth counts the rings holding it.
  std::vector<int32_t> parent(n, -1);
  std::vector<int32_t> depth(n, 0);
  for (size_t k = 0; k < n; ++k) {
    const int32_t r = order[k];
    const TGIS_Extent& br = box[size_t(r)];
    // An empty ring gets no parent and stays at depth 0, so it becomes a group with no holes.
    if (v.size(r) == 0) continue;
    // Candidates in the cell of the ring's centre, smallest first (entered
    // in order of falling area); the first that holds it is its parent.
    const auto& here = grid[size_t(row((br.YMin + br.YMax) / 2)) * size_t(cells) +
                            size_t(column((br.XMin + br.XMax) / 2))];
    // Walks the cell from its newest entry. Entries come in falling area, so the first holder
    // found is the smallest one: the ring directly enclosing r.
    for (size_t m = here.size(); m-- > 0;) {
      const int32_t o = here[m];
      const TGIS_Extent& bo = box[size_t(o)];
      // A holder needs a strictly larger area and a box containing r's box. Two rings of equal
      // area never hold each other.
      if (!(area[size_t(o)] > area[size_t(r)]) || br.XMin < bo.XMin || br.XMax > bo.XMax ||
          br.YMin < bo.YMin || br.YMax > bo.YMax)
        continue;
      if (ringInside(v, r, o, eps)) {
        parent[size_t(r)] = o;
        depth[size_t(r)] = depth[size_t(o)] + 1;
        break;
      }
    }
    // r is entered in every cell its box meets, so smaller rings centred anywhere under it find
    // it.
    for (int32_t y = row(br.YMin); y <= row(br.YMax); ++y)
      for (int32_t x = column(br.XMin); x <= column(br.XMax); ++x)
        grid[size_t(y) * size_t(cells) + size_t(x)].push_back(r);
  }
  std::vector<RingGroup> groups;
  std::vector<int32_t> groupOf(n, -1);
  // Even depth makes an outer ring. Groups follow ring order, not area order.
  for (int32_t r = 0; r < v.parts; ++r)
    if (depth[size_t(r)] % 2 == 0) {
      groupOf[size_t(r)] = int32_t(groups.size());
      groups.push_back({r, {}});
    }
  for (int32_t r = 0; r < v.parts; ++r)
    if (depth[size_t(r)] % 2 == 1) groups[size_t(groupOf[size_t(parent[size_t(r)])])].holes.push_back(r);
  return groups;
}

// ============================================================ WKT writing

// The general form of the engine's number text (as GisFloatToStrGeneral
// writes it: exponent form below 1E-4 and from 1E15, trailing zeros
// dropped) made from the shortest digits that read back to the same
// double. Where 15 digits read back these are the same digits, so the text
// is the 15-digit text; elsewhere it has the 16 or 17 digits needed.
void appendNumber(std::string& out, double v) {
  // NaN and infinities go to the engine's general formatter.
  if (!std::isfinite(v)) {
    out += GisFloatToStrGeneral(v, 15);
    return;
  }
  // Zero and negative zero both write "0".
  if (v == 0) {
    out += '0';
    return;
  }
  char buf[64];
  // to_chars without a precision gives the shortest digits that read back to v, in the form
  // d.ddde±xx. Example: 0.1 gives "1e-01".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* e = std::find(buf, r.ptr, 'e');
  char mant[32];
  int n = 0;
  // Keeps only the digits, dropping the sign and the point.
  for (const char* c = buf; c < e; ++c)
    if (*c >= '0' && *c <= '9') mant[n++] = *c;
  while (n > 1 && mant[n - 1] == '0') --n;
  int exp = 0;
  // from_chars rejects a leading '+', so it is stepped over.
  std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp);
  if (v < 0) out += '-';
  // Exponent form. Example: 1.5e20 becomes "1.5E20", and 1e-5 becomes "1E-5".
  if (exp >= 15 || exp < -4) {
    out += mant[0];
    if (n > 1) {
      out += '.';
      out.append(mant + 1, size_t(n - 1));
    }
    out += 'E';
    out += std::to_string(exp);
  } else if (exp < 0) {
    out += "0.";
    out.append(size_t(-exp - 1), '0');
    out.append(mant, size_t(n));
  } else if (n <= exp + 1) {
    out.append(mant, size_t(n));
    out.append(size_t(exp + 1 - n), '0');
  } else {
    out.append(mant, size_t(exp + 1));
    out += '.';
    out.append(mant + exp + 1, size_t(n - exp - 1));
  }
}

// Writes "x y" pairs joined by ", ", as WKT lists them.
void appendPoints(std::string& out, const RecordView& v, int32_t part) {
  const int32_t s = v.start(part), n = v.size(part);
  for (int32_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    const TGIS_Point p = v.point(s + i);
    appendNumber(out, p.X);
    out += ' ';
    appendNumber(out, p.Y);
  }
}

void appendRing(std::string& out, const RecordView& v, int32_t part) {
  out += '(';
  appendPoints(out, v, part);
  out += ')';
}

// ============================================================ shape builder

// Collects parts and points by the building rules of the four kinds (what
// AddPart and AddPoint do to a shape) and makes the shape from one record at
// the end: a million-vertex geometry costs one copy, not a million calls.
class ShapeBuilder {
public:
  explicit ShapeBuilder(TGIS_ShapeType type) : type_(type) {}

  // A point shape is empty until AddPart or AddPoint sets its single point. Every other kind is
  // empty until it has a point.
  bool getIsEmpty() const {
    return type_ == gisShapeTypePoint ? !hasPoint_ : pts_.empty();
  }
  int32_t parts() const { return int32_t(starts_.size()); }

  // Repeated AddPart calls with no points between make a single part. A start is pushed only when
  // the current part already holds points. Before any point, the start list is reset to one part
  // at 0.
  void AddPart() {
    switch (type_) {
      case gisShapeTypePoint:
        if (!hasPoint_) {
          // A point shape begun by AddPart alone reads as (0,0) until a point is written.
          single_ = {0, 0};
          hasPoint_ = true;
        }
        return;
      case gisShapeTypeMultiPoint:
        return;
      default:
        if (pts_.empty()) starts_.assign(1, 0);
        else if (int32_t(pts_.size()) != starts_.back()) starts_.push_back(int32_t(pts_.size()));
        return;
    }
  }

  // Each kind keeps the rules a shape applies to its own parts.
  void AddPoint(const TGIS_Point& q) {
    switch (type_) {
      case gisShapeTypePoint:
        single_ = q;
        hasPoint_ = true;
        return;
      case gisShapeTypeMultiPoint:
        pts_.push_back(q);
        return;
      // A line's first point is stored twice. The second point replaces the copy. Example: A gives
      // [A,A], B gives [A,B], C gives [A,B,C]. A line of one point stays a two-point segment.
      case gisShapeTypeArc: {
        if (starts_.empty()) AddPart();
        const size_t s = size_t(starts_.back()), size = pts_.size() - s;
        if (size == 0) {
          pts_.push_back(q);
        } else if (size == 2 && GisIsSamePoint(pts_[s], pts_[s + 1])) {
          pts_.pop_back();
        }
        pts_.push_back(q);
        return;
      }
      // Rings are kept closed. Each new point replaces the closing copy, and the first point is
      // appended again unless q equals it. Example: A gives [A,A], B gives [A,B,A], C gives
      // [A,B,C,A]; adding A then gives [A,B,C,A] again.
      case gisShapeTypePolygon: {
        if (starts_.empty()) AddPart();
        const size_t s = size_t(starts_.back()), size = pts_.size() - s;
        if (size == 0) {
          pts_.push_back(q);
          pts_.push_back(q);
          return;
        }
        const TGIS_Point f = pts_[s];
        pts_.back() = q;
        if (!GisIsSamePoint(q, f)) pts_.push_back(f);
        return;
      }
      default:
        return;
    }
  }

  std::unique_ptr<TGIS_Shape> make(const TGIS_ShapeOrigin& o) {
    // A part begun for a member without points (an empty line or ring at
    // the end of a collection) holds nothing: it is not a part.
    while (starts_.size() > 1 && starts_.back() == int32_t(pts_.size())) starts_.pop_back();
    // With a source or record to honour, or nothing to build, the shape is made by GisCreateShape,
    // then filled point by point under a lock.
    if (getIsEmpty() || o.Source || o.Record.Data) {
      // Empty, or a source or record to honour: the shape's own rules.
      auto shape = GisCreateShape(type_, o.Source, o.Record, o.Mapped, o.Uid, o.Layer);
      if (getIsEmpty()) return shape;
      shape->Lock(gisLockInternal);
      if (type_ == gisShapeTypePoint) {
        shape->AddPart();
        shape->AddPoint(single_);
      } else {
        // A multipoint has no starts: a single pass adds all its points to one part.
        for (size_t p = 0; p < std::max<size_t>(starts_.size(), 1); ++p) {
          shape->AddPart();
          const size_t b = starts_.empty() ? 0 : size_t(starts_[p]);
          const size_t e = p + 1 < starts_.size() ? size_t(starts_[p + 1]) : pts_.size();
          for (size_t i = b; i < e; ++i) shape->AddPoint(pts_[i]);
        }
      }
      shape->Unlock();
      return shape;
    }
    // Otherwise the record is written directly, in the layout RecordView reads: box, counts,
    // starts, 16-byte points.
    std::vector<uint8_t> rec;
    if (type_ == gisShapeTypePoint) {
      rec.resize(16);
      std::memcpy(rec.data(), &single_.X, 8);
      std::memcpy(rec.data() + 8, &single_.Y, 8);
    } else {
      // Keeps the point bytes of the record within a 32-bit size.
      if (pts_.size() > size_t(INT32_MAX) / 16) badGeometry();
      TGIS_Extent box{pts_[0].X, pts_[0].Y, pts_[0].X, pts_[0].Y};
      for (const TGIS_Point& p : pts_) {
        box.XMin = std::min(box.XMin, p.X);
        box.YMin = std::min(box.YMin, p.Y);
        box.XMax = std::max(box.XMax, p.X);
        box.YMax = std::max(box.YMax, p.Y);
      }
      const bool multi = type_ == gisShapeTypeMultiPoint;
      const size_t head = multi ? GIS_SHAPE_MULTIPOINT_HEADER : GIS_SHAPE_PARTS_HEADER + 4 * starts_.size();
      rec.resize(head + 16 * pts_.size());
      uint8_t* h = rec.data();
      const double b[4] = {box.XMin, box.YMin, box.XMax, box.YMax};
      std::memcpy(h, b, 32);
      const int32_t n = int32_t(pts_.size());
      if (multi) {
        std::memcpy(h + 32, &n, 4);
      } else {
        const int32_t np = int32_t(starts_.size());
        std::memcpy(h + 32, &np, 4);
        std::memcpy(h + 36, &n, 4);
        std::memcpy(h + 40, starts_.data(), 4 * starts_.size());
      }
      static_assert(sizeof(TGIS_Point) == 16);
      std::memcpy(h + head, pts_.data(), 16 * pts_.size());
    }
    // The new shape takes the record with no source and no mapping, but keeps the origin's uid and
    // layer.
    return GisCreateShape(type_, nullptr, {rec.data(), rec.size()}, false, o.Uid, o.Layer);
  }

  // Room for points a reader has checked against its input.
  void reserve(size_t n) { pts_.reserve(pts_.size() + n); }

private:
  TGIS_ShapeType type_;
  // hasPoint_ and single_ serve only the point kind. starts_ holds part offsets into pts_.
  bool hasPoint_ = false;
  TGIS_Point single_{0, 0};
  std::vector<int32_t> starts_;
  std::vector<TGIS_Point> pts_;
};

// ============================================================ WKT reading

class WktReader {
public:
  // The reader keeps a view and a reference: the text and the builder must outlive it.
  WktReader(std::string_view text, ShapeBuilder& shape) : t_(text), shape_(shape) {}

  // Reads a word up to a blank or '(' and folds ASCII letters to upper case. A word longer than 64
  // characters is cut there and so matches no known keyword.
  static std::string keyword(std::string_view t, size_t& i) {
    skip(t, i);
    std::string k;
    while (i < t.size() && !isBlank(t[i]) && t[i] != '(') {
      char c = t[i++];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      k += c;
      if (k.size() > 64) break;
    }
    skip(t, i);
    return k;
  }

  // One parenthesised list becomes one part. Members may be "x y" or "(x y)".
  void pointList(size_t& i) {
    open(i);
    shape_.AddPart();
    for (;;) {
      skip(t_, i);
      // A member written as "(x y)" (multipoints in the ISO form).
      if (i < t_.size() && t_[i] == '(') {
        ++i;
        point(i);
        skip(t_, i);
        // A bracketed member must close right after its two numbers.
        if (i >= t_.size() || t_[i] != ')') throw EAbort();
        ++i;
      } else {
        point(i);
      }
      if (endOrSeparator(i)) return;
    }
  }

  // Each inner point list becomes its own part.
  void partList(size_t& i) {
    open(i);
    for (;;) {
      pointList(i);
      if (endOrSeparator(i)) return;
    }
  }

  // All rings of all polygons become parts of one shape. Their grouping is lost here and later
  // recovered by normalise.
  void polygonList(size_t& i) {
    open(i);
    for (;;) {
      partList(i);
      if (endOrSeparator(i)) return;
    }
  }

private:
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static void skip(std::string_view t, size_t& i) {
    while (i < t.size() && isBlank(t[i])) ++i;
  }
  void open(size_t& i) {
    skip(t_, i);
    // Input that breaks the grammar ends with EAbort; the catch-all overload turns that into null.
    if (i >= t_.size() || t_[i] != '(') throw EAbort();
    ++i;
  }
  // After an item: ")" ends the list, any other single character separates.
  bool endOrSeparator(size_t& i) {
    skip(t_, i);
    // Running out of text before the list closes throws.
    if (i >= t_.size()) throw EAbort();
    return t_[i++] == ')';
  }
  // A token runs to a blank, a bracket or a comma. A leading '+' is dropped, since from_chars
  // rejects it.
  double number(size_t& i) {
    skip(t_, i);
    const size_t b = i;
    while (i < t_.size() && !isBlank(t_[i]) && t_[i] != ')' && t_[i] != ',' && t_[i] != '(') ++i;
    const char* s = t_.data() + b;
    const char* e = t_.data() + i;
    if (s < e && *s == '+') ++s;
    if (s == e) throw EAbort();
    // Only digits, point, sign and exponent letters pass. Words that from_chars would accept, such
    // as "inf" or "nan", are refused here.
    for (const char* c = s; c < e; ++c)
      if (!((*c >= '0' && *c <= '9') || *c == '.' || *c == 'e' || *c == 'E' || *c == '-' || *c == '+'))
        throw EAbort();
    double v = 0;
    auto r = std::from_chars(s, e, v);
    // The whole token must parse as one number.
    if (r.ec != std::errc() || r.ptr != e) throw EAbort();
    return v;
  }
  void point(size_t& i) {
    const double x = number(i);
    const double y = number(i);
    shape_.AddPoint({x, y});
  }

  std::string_view t_;
  ShapeBuilder& shape_;
};

// ============================================================ byte input

class Bytes {
public:
  Bytes(std::span<const uint8_t> d) : d_(d) {}
  // The bytes not yet read.
  size_t left() const { return d_.size() - i_; }
  size_t pos() const { return i_; }
  void seek(size_t i) {
    // Seeking to the very end is allowed; beyond it throws.
    if (i > d_.size()) badGeometry();
    i_ = i;
  }
  // Compared against left() rather than by adding to the position, so a huge n cannot wrap around.
  void need(size_t n) const {
    if (n > left()) badGeometry();
  }
  uint8_t u8() {
    need(1);
    return d_[i_++];
  }
  uint32_t u32(bool le = true) {
    need(4);
    // Built byte by byte in either order, so the result does not depend on the host's byte order.
    uint32_t v = le ? uint32_t(d_[i_]) | uint32_t(d_[i_ + 1]) << 8 | uint32_t(d_[i_ + 2]) << 16 |
                          uint32_t(d_[i_ + 3]) << 24
                    : uint32_t(d_[i_ + 3]) | uint32_t(d_[i_ + 2]) << 8 |
                          uint32_t(d_[i_ + 1]) << 16 | uint32_t(d_[i_]) << 24;
    i_ += 4;
    return v;
  }
  uint16_t u16() {
    need(2);
    // Always little-endian.
    uint16_t v = uint16_t(d_[i_] | d_[i_ + 1] << 8);
    i_ += 2;
    return v;
  }
  double f64(bool le = true) {
    need(8);
    uint8_t b[8];
    if (le) {
      std::memcpy(b, &d_[i_], 8);
    } else {
      // Big-endian input is reversed into host order before the bits are copied into a double.
      for (int k = 0; k < 8; ++k) b[k] = d_[i_ + 7 - size_t(k)];
    }
    i_ += 8;
    double v;
    std::memcpy(&v, b, 8);
    return v;
  }
  void skipBytes(size_t n) {
    need(n);
    i_ += n;
  }
  // A view of the next n bytes, consumed here; it points into the same input.
  std::span<const uint8_t> sub(size_t n) {
    need(n);
    auto s = d_.subspan(i_, n);
    i_ += n;
    return s;
  }

private:
  std::span<const uint8_t> d_;
  size_t i_ = 0;
};

// ============================================================ WKB reading

class WkbReader {
public:
  WkbReader(std::span<const uint8_t> d, ShapeBuilder& s) : in_(d), shape_(s) {}

  // Byte order and type; the Z and M flags of the extended and ISO forms
  // set how many ordinates each point carries (only X and Y are kept).
  static uint32_t baseType(uint32_t type, int& dims, bool& srid) {
    // Defaults: two ordinates, no SRID. The high flag bits may add Z, M and an SRID.
    dims = 2;
    srid = false;
    if (type & 0x20000000u) srid = true;
    if (type & 0x80000000u) ++dims;
    if (type & 0x40000000u) ++dims;
    // Clears the flag bits, leaving the type code.
    type &= 0x0FFFFFFFu;
    // ISO codes put dimensions in the thousands. Example: 3003 gives four ordinates and type 3.
    if (type >= 1000 && type < 4000) {
      const uint32_t d = type / 1000;
      dims = 2 + (d == 1 || d == 3 ? 1 : 0) + (d == 2 || d == 3 ? 1 : 0);
      type %= 1000;
    }
    return type;
  }

  uint32_t header() {
    // Every nested geometry carries its own byte order, so le_ is reset at each header.
    le_ = in_.u8() == 1;
    const uint32_t raw = in_.u32(le_);
    bool srid;
    const uint32_t t = baseType(raw, dims_, srid);
    // The SRID is read past and not kept.
    if (srid) in_.skipBytes(4);
    return t;
  }

  void expect(uint32_t type) {
    if (header() != type) badGeometry();
  }

  // With a minimum item size, n is bounded by the bytes left. Example: 100 bytes left with a
  // minimum of 21 allow at most 4 items. Zero leaves the check to the caller.
  uint32_t count(size_t minItemBytes) {
    const uint32_t n = in_.u32(le_);
    if (minItemBytes && n > in_.left() / minItemBytes) badGeometry();
    return n;
  }

  void points(uint32_t n) {
    // Each point takes 8 bytes per ordinate: 24 with Z. The check comes before reserve, so a
    // forged count cannot reserve huge memory.
    if (n > in_.left() / (8 * size_t(dims_))) badGeometry();
    shape_.reserve(n);
    for (uint32_t k = 0; k < n; ++k) readPoint();
  }

  void readPoint() {
    const double x = in_.f64(le_);
    const double y = in_.f64(le_);
    // Z and M are read past; only X and Y reach the builder.
    if (dims_ > 2) in_.skipBytes(8 * size_t(dims_ - 2));
    shape_.AddPoint({x, y});
  }

  void point() {
    expect(1);
    // Only the first point of a multipoint begins a part; the rest join it.
    if (shape_.getIsEmpty()) shape_.AddPart();
    readPoint();
  }
  void lineString() {
    expect(2);
    const uint32_t n = count(0);
    // Each line string begins its own part.
    shape_.AddPart();
    points(n);
  }
  void polygon() {
    expect(3);
    if (shape_.getIsEmpty()) shape_.AddPart();
    // Each ring needs at least its 4-byte point count.
    const uint32_t rings = count(4);
    for (uint32_t r = 0; r < rings; ++r) {
      shape_.AddPart();
      points(count(0));
    }
  }
  // Minimum sizes come from the callers: 21 for a member point (order, type, two doubles), 9 for a
  // line or polygon (order, type, count).
  void multi(uint32_t type, size_t minItem, void (WkbReader::*item)()) {
    expect(type);
    const uint32_t n = count(minItem);
    for (uint32_t k = 0; k < n; ++k) (this->*item)();
  }

  // The read position after the geometry.
  size_t end() const { return in_.pos(); }

private:
  Bytes in_;
  ShapeBuilder& shape_;
  bool le_ = true;
  int dims_ = 2;
};

// ============================================================ GDO

constexpr uint8_t GDO_TAIL[12] = {0xBC, 0x8C, 0xCF, 0x11, 0xAB, 0xDE, 0x08, 0x00, 0x36, 0x01, 0xB7, 0x69};

class GdoReader {
public:
  GdoReader(ShapeBuilder& s) : shape_(s) {}

  // Every geometry starts with a 16-byte header: a 2-byte type word, then 14 bytes skipped. Points
  // carry two doubles when alone and three (X, Y and a dropped Z) in lists.
  void geometry(Bytes& in, int depth) {
    const uint16_t type = in.u16();
    in.skipBytes(14);
    switch (type) {
      case 0xFFC0:
      case 0xFFC8:
      case 0xFFC9: {
        // A point starts a new part only for the first point, or inside a collection that opened a
        // new part per item.
        if (shape_.getIsEmpty() || newPart_) shape_.AddPart();
        const double x = in.f64(), y = in.f64();
        shape_.AddPoint({x, y});
        // Only the first complete label is kept.
        if (type == 0xFFC9 && !text_.Found) readText(in);
        break;
      }
      case 0xFFC1: {
        if (shape_.getIsEmpty() || newPart_) shape_.AddPart();
        // Two points of three doubles each.
        for (int k = 0; k < 2; ++k) xyz(in);
        break;
      }
      case 0xFFC2: {
        if (shape_.getIsEmpty() || newPart_) shape_.AddPart();
        pointsOf(in);
        break;
      }
      // This type always starts a part of its own.
      case 0xFFC3:
        shape_.AddPart();
        pointsOf(in);
        break;
      // Two length-prefixed items, read in turn.
      case 0xFFC5:
        item(in, depth);
        item(in, depth);
        break;
      case 0xFFC6: {
        const uint32_t n = itemCount(in);
        const bool was = newPart_;
        // Only a collection of more than one item gives each item a part of its own. The old
        // setting is restored after it, so nesting does not leak.
        if (n > 1) newPart_ = true;
        for (uint32_t k = 0; k < n; ++k) item(in, depth);
        newPart_ = was;
        break;
      }
      case 0xFFC7: {
        if (shape_.getIsEmpty()) shape_.AddPart();
        const double x = in.f64(), y = in.f64();
        // The third double is read past. The four corners follow from x, y, width and height.
        in.f64();
        const double w = in.f64(), h = in.f64();
        shape_.AddPoint({x, y});
        shape_.AddPoint({x + w, y});
        shape_.AddPoint({x + w, y + h});
        shape_.AddPoint({x, y + h});
        break;
      }
      // Each item of this collection opens its own part.
      case 0xFFCB: {
        const bool was = newPart_;
        newPart_ = true;
        const uint32_t n = itemCount(in);
        for (uint32_t k = 0; k < n; ++k) item(in, depth);
        newPart_ = was;
        break;
      }
      // Opens one part that all its items continue.
      case 0xFFCC: {
        shape_.AddPart();
        const uint32_t n = itemCount(in);
        for (uint32_t k = 0; k < n; ++k) item(in, depth);
        break;
      }
      default:
        // Unknown types add nothing. Their item's remaining bytes lie outside the span read.
        break;  // another type inside: skipped by its length
    }
  }

  // The label of the first text point: Z, rotation in degrees, 26 bytes,
  // the format byte, then the text (32-bit length, characters) and its
  // alignment. A text point cut short is still a point.
  struct TextPoint {
    // Found is set only when every field was read.
    bool Found = false;
    uint8_t Format = 0;
    double Degrees = 0;
    std::string Text;
    uint8_t Alignment = 0xFF;
  };
  const TextPoint& text() const { return text_; }

private:
  // Parses into a local copy. If the bytes run out, badGeometry's exception is caught and the
  // point stands without a label.
  void readText(Bytes& in) {
    TextPoint t;
    try {
      in.f64();
      t.Degrees = in.f64();
      in.skipBytes(26);
      t.Format = in.u8();
      const uint32_t n = in.u32();
      const auto chars = in.sub(n);
      t.Text.assign(chars.begin(), chars.end());
      t.Alignment = in.u8();
      t.Found = true;
    } catch (const EGIS_Exception&) {
      return;
    }
    text_ = std::move(t);
  }

  void xyz(Bytes& in) {
    // The Z ordinate is read and dropped.
    const double x = in.f64(), y = in.f64();
    in.f64();
    shape_.AddPoint({x, y});
  }
  void pointsOf(Bytes& in) {
    const uint32_t n = in.u32();
    // Points here are three doubles, 24 bytes each. The count is bounded by the bytes left.
    if (n > in.left() / 24) badGeometry();
    for (uint32_t k = 0; k < n; ++k) xyz(in);
  }
  uint32_t itemCount(Bytes& in) {
    const uint32_t n = in.u32();
    // Each item needs at least its 4-byte length.
    if (n > in.left() / 4) badGeometry();
    return n;
  }
  // A length-prefixed item: read within its own bytes, then continue after them.
  void item(Bytes& in, int depth) {
    // The depth limit bounds the recursion through nested items.
    if (depth >= cc::limits::MaxGdoNesting) badGeometry();
    const uint32_t len = in.u32();
    if (len > 0x7FFFFFFFu) badGeometry();
    // The item is read from its own sub-span. An item shorter than its type needs throws; a longer
    // one leaves its tail unread, and the outer reading goes on after it.
    Bytes inner(in.sub(len));
    geometry(inner, depth + 1);
  }

  ShapeBuilder& shape_;
  bool newPart_ = false;
  TextPoint text_;
};

// A text point's label goes into the shape's own parameters (the layer's
// section serves every other shape), when the layer does not ignore shape
// parameters and its label has no value of its own.
void applyTextLabel(TGIS_Shape& shape, const GdoReader::TextPoint& t, TGIS_LayerVectorContract* layer) {
  // Only a found label of format 1, read with a layer, is applied.
  if (!t.Found || t.Format != 1 || !layer) return;
  if (const auto* lv = dynamic_cast<const TGIS_LayerVector*>(layer); lv && lv->IgnoreShapeParams) return;
  // A label value already set on the shape wins.
  if (!shape.getParams()->getLabels()->getValue().empty()) return;
  // The shape gets parameters of its own before they are edited.
  shape.setLocalParams(true);
  TGIS_ParamsLabel* label = shape.getParams()->getLabels();
  // Degrees become radians with the sign flipped. Example: 90 gives -pi/2.
  label->Rotate = -(t.Degrees * std::numbers::pi / 180);
  label->setWidth(-1000);
  label->setValue(t.Text);
  static constexpr struct {
    uint8_t Alignment;
    TGIS_LabelPosition Position;
  } positions[] = {{0, gisLabelPositionMiddleCenter}, {1, gisLabelPositionMiddleLeft},
                   {2, gisLabelPositionMiddleRight},  {4, gisLabelPositionUpCenter},
                   {5, gisLabelPositionUpLeft},       {6, gisLabelPositionUpRight},
                   {8, gisLabelPositionDownCenter},   {9, gisLabelPositionDownLeft},
                   {10, gisLabelPositionDownRight}};
  // An alignment missing from the table leaves the label's position unchanged.
  for (const auto& p : positions)
    if (p.Alignment == t.Alignment) label->setPosition(GisLabelPositionBit(p.Position));
}

// Little-endian, byte by byte.
void putU32(std::vector<uint8_t>& o, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  o.insert(o.end(), b, b + 4);
}
void putF64(std::vector<uint8_t>& o, double v) {
  uint8_t b[8];
  std::memcpy(b, &v, 8);
  o.insert(o.end(), b, b + 8);
}
// The ID is written little-endian, so its first two bytes hold 0xFFC0 + k: the type word GdoReader
// reads. Example: k = 3 reads back as the ring type that always starts a part. The 12-byte tail
// completes the 16-byte header.
void putGdoId(std::vector<uint8_t>& o, uint32_t k) {
  putU32(o, 0x0FD2FFC0u + k);
  o.insert(o.end(), GDO_TAIL, GDO_TAIL + 12);
}
void putXYZ(std::vector<uint8_t>& o, const TGIS_Point& p) {
  putF64(o, p.X);
  putF64(o, p.Y);
  // Z is written as 0, giving 24 bytes per point, which pointsOf expects.
  putF64(o, 0.0);
}
void putGdoRing(std::vector<uint8_t>& o, const RecordView& v, int32_t part, uint32_t k) {
  putGdoId(o, k);
  const int32_t s = v.start(part), n = v.size(part);
  putU32(o, uint32_t(n));
  for (int32_t i = 0; i < n; ++i) putXYZ(o, v.point(s + i));
}
// 16 bytes of header, 4 of count, 24 per point. Example: a 5-point ring takes 140 bytes, the value
// its item's length prefix carries.
uint32_t gdoRingBytes(const RecordView& v, int32_t part) { return uint32_t(24 * v.size(part) + 20); }

// A type-5 pair: the outer ring as the first item, then a collection holding the holes as the
// second.
void putGdoBoundary(std::vector<uint8_t>& o, const RecordView& v, const RingGroup& g) {
  putGdoId(o, 5);
  putU32(o, gdoRingBytes(v, g.ring));
  putGdoRing(o, v, g.ring, 3);
  // The collection item's length: its own 16-byte header and 4-byte count, plus a length word and
  // the bytes of each hole.
  uint32_t holes = 20;
  for (int32_t h : g.holes) holes += 4 + gdoRingBytes(v, h);
  putU32(o, holes);
  putGdoId(o, 6);
  putU32(o, uint32_t(g.holes.size()));
  for (int32_t h : g.holes) {
    putU32(o, gdoRingBytes(v, h));
    putGdoRing(o, v, h, 3);
  }
}
// Example: an outer ring of 5 points and one hole of 4 points give 16+4+140+4+20+4+116 = 304.
uint32_t gdoBoundaryBytes(const RecordView& v, const RingGroup& g) {
  uint32_t n = 16 + 4 + gdoRingBytes(v, g.ring) + 4 + 20;
  for (int32_t h : g.holes) n += 4 + gdoRingBytes(v, h);
  return n;
}

// ============================================================ WKB writing

void putWkbHeader(std::vector<uint8_t>& o, uint32_t type) {
  // Byte order 1, little-endian, then the type.
  o.push_back(1);
  putU32(o, type);
}
void putWkbPoints(std::vector<uint8_t>& o, const RecordView& v, int32_t part) {
  const int32_t n = v.size(part);
  putU32(o, uint32_t(n));
  const uint8_t* p = v.pointBytes(part);
  // The stored 16-byte points are copied as they are.
  o.insert(o.end(), p, p + 16 * size_t(n));
}

// FixShape of a new topology, unless a hook is installed in its place.
void normalise(TGIS_Shape& s) {
  if (auto hook = g_fixShape.load()) {
    hook(s);
    return;
  }
  // A new topology is made for each call.
  TGIS_Topology topology;
  topology.FixShape(&s, false);
}

// Locks a shape while it is filled; unlocked on every way out.
struct FillLock {
  TGIS_Shape* s;
  explicit FillLock(TGIS_Shape* shape, TGIS_Lock level) : s(shape) { s->Lock(level); }
  // Clears the pointer before unlocking, so the destructor does not unlock a second time.
  void release() {
    if (s) {
      TGIS_Shape* t = s;
      s = nullptr;
      t->Unlock();
    }
  }
  ~FillLock() {
    if (s) s->Unlock();
  }
};

// Import: a temporary shape of the decoded geometry copied into this one.
template <class Create> void importInto(TGIS_Shape& shape, bool lockThis, Create create) {
  // Decoding runs before Reset. If it throws, the target shape is left as it was.
  std::unique_ptr<TGIS_Shape> tmp = create();
  shape.Reset();
  // A null result, such as GDO input that yields no shape, leaves the shape reset and empty.
  if (!tmp) return;
  FillLock tl(tmp.get(), gisLockProjection);
  // A geometry of a different kind is not imported. The shape stays empty.
  if (tmp->getShapeType() != shape.getShapeType()) return;
  const RecordView v(*tmp);
  std::unique_ptr<FillLock> sl;
  // Only the byte imports lock the target; WKT import fills it unlocked.
  if (lockThis) sl = std::make_unique<FillLock>(&shape, gisLockProjection);
  // Parts and points go through the shape's own AddPart and AddPoint, so its rules apply again.
  for (int32_t p = 0; p < v.parts; ++p) {
    shape.AddPart();
    const int32_t s = v.start(p), n = v.size(p);
    for (int32_t i = 0; i < n; ++i) shape.AddPoint(v.point(s + i));
  }
  if (sl) sl->release();
}

}  // namespace

void GisSetFixShapeHook(TGIS_FixShapeHook hook) { g_fixShape.store(hook); }
TGIS_FixShapeHook GisGetFixShapeHook() { return g_fixShape.load(); }

// Text of a single number, in the same form the WKT writer uses.
std::string GisWktNumber(double value) {
  std::string s;
  appendNumber(s, value);
  return s;
}

// ============================================================ readers

std::unique_ptr<TGIS_Shape> GisCreateShapeFromWKT(std::string_view wkt, const TGIS_ShapeOrigin& origin) {
  size_t i = 0;
  const std::string key = WktReader::keyword(wkt, i);
  TGIS_ShapeType type;
  // The nesting depth of the coordinate lists.
  int form;  // 0 point list, 1 part list, 2 polygon list
  if (key == "POINT") type = gisShapeTypePoint, form = 0;
  else if (key == "MULTIPOINT") type = gisShapeTypeMultiPoint, form = 0;
  else if (key == "LINESTRING") type = gisShapeTypeArc, form = 0;
  else if (key == "MULTILINESTRING") type = gisShapeTypeArc, form = 1;
  else if (key == "POLYGON") type = gisShapeTypePolygon, form = 1;
  else if (key == "MULTIPOLYGON") type = gisShapeTypePolygon, form = 2;
  else throw EGIS_Exception(GIS_RS_ERR_UNSUPPORTEDWKT, key, 0);

  ShapeBuilder b(type);
  WktReader r(wkt, b);
  // Text after the closing bracket is not looked at.
  if (form == 0) r.pointList(i);
  else if (form == 1) r.partList(i);
  else r.polygonList(i);
  auto shape = b.make(origin);
  // Rings of a multipolygon were flattened into parts, so shapes of two or more parts are
  // normalised to settle their holes.
  if (form == 2 && shape->GetNumParts() >= 2) normalise(*shape);
  return shape;
}

std::unique_ptr<TGIS_Shape> GisCreateShapeFromWKB(std::span<const uint8_t> wkb,
                                                  const TGIS_ShapeOrigin& origin) {
  // Five bytes hold the byte order and the type.
  if (wkb.size() < 5) badGeometry();
  // The type is read ahead only to pick the shape kind; the reader then reads the header again
  // from the start.
  Bytes peek(wkb);
  const bool le = peek.u8() == 1;
  int dims;
  bool srid;
  const uint32_t raw = peek.u32(le);
  const uint32_t t = WkbReader::baseType(raw, dims, srid);
  TGIS_ShapeType type;
  switch (t) {
    case 1: type = gisShapeTypePoint; break;
    case 2:
    case 5: type = gisShapeTypeArc; break;
    case 3:
    case 6: type = gisShapeTypePolygon; break;
    case 4: type = gisShapeTypeMultiPoint; break;
    default: throw EGIS_Exception(GIS_RS_ERR_UNSUPPORTEDWKB, "", int32_t(raw));
  }
  ShapeBuilder b(type);
  WkbReader r(wkb, b);
  switch (t) {
    case 1: r.point(); break;
    case 2: r.lineString(); break;
    case 3: r.polygon(); break;
    // Member geometries must each match the type that multi expects.
    case 4: r.multi(4, 21, &WkbReader::point); break;
    case 5: r.multi(5, 9, &WkbReader::lineString); break;
    case 6: r.multi(6, 9, &WkbReader::polygon); break;
  }
  auto shape = b.make(origin);
  // Only multipolygons of two or more parts are normalised.
  if (t == 6 && shape->GetNumParts() >= 2) normalise(*shape);
  return shape;
}

std::unique_ptr<TGIS_Shape> GisCreateShapeFromGDO(std::span<const uint8_t> gdo,
                                                  const TGIS_ShapeOrigin& origin) {
  // Sixteen bytes is one header.
  if (gdo.size() < 16) badGeometry();
  // The type word is little-endian.
  const uint16_t word = uint16_t(gdo[0] | gdo[1] << 8);
  TGIS_ShapeType type;
  switch (word) {
    case 0xFFC0:
    case 0xFFC8:
    case 0xFFC9: type = gisShapeTypePoint; break;
    case 0xFFC1:
    case 0xFFC2:
    case 0xFFCB: type = gisShapeTypeArc; break;
    case 0xFFC3:
    case 0xFFC5:
    case 0xFFC7:
    case 0xFFCC: type = gisShapeTypePolygon; break;
    // A collection's kind follows the layer's default shape type, and is a polygon without a
    // layer.
    case 0xFFC6: {
      type = gisShapeTypePolygon;
      if (origin.Layer) {
        switch (origin.Layer->getDefaultShapeType()) {
          case gisShapeTypePoint:
          case gisShapeTypeMultiPoint: type = gisShapeTypeMultiPoint; break;
          case gisShapeTypeArc: type = gisShapeTypeArc; break;
          default: break;
        }
      }
      break;
    }
    case 0xFFCA: return nullptr;
    default: throw EGIS_Exception(GIS_RS_ERR_UNSUPPORTEDGDO, "", int32_t(word));
  }
  ShapeBuilder b(type);
  Bytes in(gdo);
  GdoReader reader(b);
  reader.geometry(in, 0);
  // Input that produced no points gives null, not an empty shape.
  if (b.getIsEmpty()) return nullptr;
  auto shape = b.make(origin);
  // The label is applied before normalise, on the shape that will be returned.
  applyTextLabel(*shape, reader.text(), origin.Layer);
  // Normalised only when the type word combines several items into one polygon.
  if (type == gisShapeTypePolygon && shape->GetNumParts() >= 2 &&
      (word == 0xFFC5 || word == 0xFFC6 || word == 0xFFC7 || word == 0xFFCC))
    normalise(*shape);
  return shape;
}

// These overloads return null for any failure, including unsupported keywords and types.
std::unique_ptr<TGIS_Shape> GisCreateShapeFromWKT(std::string_view wkt) {
  try {
    return GisCreateShapeFromWKT(wkt, TGIS_ShapeOrigin{});
  } catch (...) {
    return nullptr;
  }
}
std::unique_ptr<TGIS_Shape> GisCreateShapeFromWKB(std::span<const uint8_t> wkb) {
  // Empty input gives null without being parsed.
  if (wkb.empty()) return nullptr;
  try {
    return GisCreateShapeFromWKB(wkb, TGIS_ShapeOrigin{});
  } catch (...) {
    return nullptr;
  }
}
std::unique_ptr<TGIS_Shape> GisCreateShapeFromGDO(std::span<const uint8_t> gdo) {
  if (gdo.empty()) return nullptr;
  try {
    return GisCreateShapeFromGDO(gdo, TGIS_ShapeOrigin{});
  } catch (...) {
    return nullptr;
  }
}

// ============================================================ writers

std::string GisExportToWKT(const TGIS_Shape& shape) {
  const RecordView v(shape);
  // A shape with no points, or an unreadable record, exports as empty text.
  if (v.points == 0) return {};
  std::string out;
  // Room for about 40 characters per point.
  out.reserve(size_t(v.points) * 40 + 32);
  switch (v.type) {
    case gisShapeTypePoint: {
      const TGIS_Point p = v.point(0);
      out = "POINT(";
      appendNumber(out, p.X);
      out += ' ';
      appendNumber(out, p.Y);
      out += ')';
      break;
    }
    case gisShapeTypeMultiPoint:
      out = "MULTIPOINT(";
      appendPoints(out, v, 0);
      out += ')';
      break;
    case gisShapeTypeArc:
      // A single part is written as LINESTRING, more as MULTILINESTRING.
      if (v.parts == 1) {
        out = "LINESTRING(";
        appendPoints(out, v, 0);
        out += ')';
      } else {
        out = "MULTILINESTRING(";
        for (int32_t p = 0; p < v.parts; ++p) {
          if (p) out += ", ";
          appendRing(out, v, p);
        }
        out += ')';
      }
      break;
    case gisShapeTypePolygon: {
      // One outer ring: a polygon, its holes after it; several: a
      // multipolygon of one polygon per outer ring.
      const auto groups = groupRings(v);
      auto appendGroup = [&](const RingGroup& g) {
        out += '(';
        appendRing(out, v, g.ring);
        for (int32_t h : g.holes) {
          out += ", ";
          appendRing(out, v, h);
        }
        out += ')';
      };
      // POLYGON is followed directly by the group's brackets, giving "POLYGON((...),(...))".
      if (groups.size() == 1) {
        out = "POLYGON";
        appendGroup(groups[0]);
      } else {
        out = "MULTIPOLYGON(";
        for (size_t g = 0; g < groups.size(); ++g) {
          if (g) out += ", ";
          appendGroup(groups[g]);
        }
        out += ')';
      }
      break;
    }
    default:
      return {};
  }
  return out;
}

std::vector<uint8_t> GisExportToWKB(const TGIS_Shape& shape) {
  const RecordView v(shape);
  std::vector<uint8_t> o;
  if (v.points == 0) return o;
  switch (v.type) {
    case gisShapeTypePoint: {
      // 1 byte order, 4 type, 16 point.
      o.reserve(21);
      putWkbHeader(o, 1);
      const uint8_t* p = v.pointBytes(0);
      o.insert(o.end(), p, p + 16);
      break;
    }
    case gisShapeTypeMultiPoint: {
      // Each member point carries its own 5-byte header.
      o.reserve(9 + 21 * size_t(v.points));
      putWkbHeader(o, 4);
      putU32(o, uint32_t(v.points));
      for (int32_t i = 0; i < v.points; ++i) {
        putWkbHeader(o, 1);
        const uint8_t* p = v.pts + 16 * size_t(i);
        o.insert(o.end(), p, p + 16);
      }
      break;
    }
    case gisShapeTypeArc:
      o.reserve(9 + 9 * size_t(v.parts) + 16 * size_t(v.points));
      if (v.parts == 1) {
        putWkbHeader(o, 2);
        putWkbPoints(o, v, 0);
      } else {
        putWkbHeader(o, 5);
        putU32(o, uint32_t(v.parts));
        for (int32_t p = 0; p < v.parts; ++p) {
          putWkbHeader(o, 2);
          putWkbPoints(o, v, p);
        }
      }
      break;
    case gisShapeTypePolygon: {
      const auto groups = groupRings(v);
      o.reserve(9 + 9 * groups.size() + 4 * size_t(v.parts) + 16 * size_t(v.points));
      auto putGroup = [&](const RingGroup& g) {
        putWkbHeader(o, 3);
        // Ring count: the outer ring plus its holes.
        putU32(o, uint32_t(1 + g.holes.size()));
        putWkbPoints(o, v, g.ring);
        for (int32_t h : g.holes) putWkbPoints(o, v, h);
      };
      if (groups.size() == 1) {
        putGroup(groups[0]);
      } else {
        putWkbHeader(o, 6);
        putU32(o, uint32_t(groups.size()));
        for (const auto& g : groups) putGroup(g);
      }
      break;
    }
    default:
      break;
  }
  return o;
}

std::vector<uint8_t> GisExportToGDO(const TGIS_Shape& shape) {
  std::vector<uint8_t> o;
  if (shape.getIsEmpty()) return o;
  // Polygons are normalised on a private, detached copy: the caller's shape
  // (perhaps mapped, perhaps in a layer) stays as it is.
  std::unique_ptr<TGIS_Shape> fixed;
  if (shape.getShapeType() == gisShapeTypePolygon) {
    // The shape's record is copied into a shape with no layer and uid 0. normalise changes only
    // that copy.
    const std::vector<uint8_t> rec = shape.getGeometry();
    fixed = GisCreateShape(gisShapeTypePolygon, nullptr, {rec.data(), rec.size()}, false, 0, nullptr);
    normalise(*fixed);
  }
  const RecordView v(fixed ? *fixed : shape);
  if (v.points == 0) return o;
  switch (v.type) {
    case gisShapeTypePoint:
      // The point's ID gives word 0xFFC0 + 0, which the reader takes as a single point.
      putGdoId(o, 0);
      putXYZ(o, v.point(0));
      break;
    case gisShapeTypeMultiPoint:
      putGdoId(o, 6);
      putU32(o, uint32_t(v.points));
      for (int32_t i = 0; i < v.points; ++i) {
        // Each member is 40 bytes: a 16-byte header and 24 bytes of point.
        putU32(o, 40);
        putGdoId(o, 0);
        putXYZ(o, v.point(i));
      }
      break;
    case gisShapeTypeArc:
      if (v.parts == 1) {
        putGdoRing(o, v, 0, 2);
      } else {
        // Several lines go in a collection whose items each open a new part when read back.
        putGdoId(o, 0xB);
        putU32(o, uint32_t(v.parts));
        for (int32_t p = 0; p < v.parts; ++p) {
          putU32(o, gdoRingBytes(v, p));
          putGdoRing(o, v, p, 2);
        }
      }
      break;
    case gisShapeTypePolygon: {
      // A single ring is written as is, with no grouping.
      if (v.parts == 1) {
        putGdoRing(o, v, 0, 3);
        break;
      }
      const auto groups = groupRings(v);
      bool holes = false;
      for (const auto& g : groups) holes = holes || !g.holes.empty();
      // Exactly one outer ring with one hole is written as a pair alone.
      if (holes && v.parts == 2 && groups.size() == 1) {
        putGdoBoundary(o, v, groups[0]);
      } else if (holes) {
        putGdoId(o, 6);
        putU32(o, uint32_t(groups.size()));
        for (const auto& g : groups) {
          if (g.holes.empty()) {
            putU32(o, gdoRingBytes(v, g.ring));
            putGdoRing(o, v, g.ring, 3);
          } else {
            putU32(o, gdoBoundaryBytes(v, g));
            putGdoBoundary(o, v, g);
          }
        }
      } else {
        putGdoId(o, 6);
        putU32(o, uint32_t(v.parts));
        for (int32_t p = 0; p < v.parts; ++p) {
          putU32(o, gdoRingBytes(v, p));
          putGdoRing(o, v, p, 3);
        }
      }
      break;
    }
    default:
      break;
  }
  return o;
}

std::vector<uint8_t> GisExportToVAR(const TGIS_Shape& shape) {
  // VAR is the stored record itself.
  if (shape.getIsEmpty()) return {};
  return shape.getGeometry();
}

// ============================================================ imports

void GisImportFromWKT(TGIS_Shape& shape, std::string_view wkt) {
  importInto(shape, false, [&] {
    // The temporary shape takes uid -1 and the target's layer, so label and type choices match the
    // layer.
    return GisCreateShapeFromWKT(wkt, {nullptr, {}, false, -1, shape.getLayer()});
  });
}
void GisImportFromWKB(TGIS_Shape& shape, std::span<const uint8_t> wkb) {
  importInto(shape, true, [&] {
    return GisCreateShapeFromWKB(wkb, {nullptr, {}, false, -1, shape.getLayer()});
  });
}
void GisImportFromGDO(TGIS_Shape& shape, std::span<const uint8_t> gdo) {
  importInto(shape, true, [&] {
    return GisCreateShapeFromGDO(gdo, {nullptr, {}, false, -1, shape.getLayer()});
  });
}
void GisImportFromVAR(TGIS_Shape& shape, std::span<const uint8_t> var) {
  // The record replaces the geometry directly; uid and layer are kept.
  shape.Recreate(nullptr, {var.data(), var.size()}, false, shape.getUid(), shape.getLayer());
}

// ============================================================ shape operations

std::unique_ptr<TGIS_Shape> TGIS_Shape::CreateFromWKT(std::string_view wkt) const {
  // New shapes take this shape's layer and uid -1, with no source.
  return GisCreateShapeFromWKT(wkt, {nullptr, {}, false, -1, getLayer()});
}
std::unique_ptr<TGIS_Shape> TGIS_Shape::CreateFromWKB(std::span<const uint8_t> wkb) const {
  return GisCreateShapeFromWKB(wkb, {nullptr, {}, false, -1, getLayer()});
}
std::unique_ptr<TGIS_Shape> TGIS_Shape::CreateFromGDO(std::span<const uint8_t> gdo) const {
  return GisCreateShapeFromGDO(gdo, {nullptr, {}, false, -1, getLayer()});
}
// The member operations forward to the free functions above.
void TGIS_Shape::ImportFromWKT(std::string_view wkt) { GisImportFromWKT(*this, wkt); }
void TGIS_Shape::ImportFromWKB(std::span<const uint8_t> wkb) { GisImportFromWKB(*this, wkb); }
void TGIS_Shape::ImportFromGDO(std::span<const uint8_t> gdo) { GisImportFromGDO(*this, gdo); }
void TGIS_Shape::ImportFromVAR(std::span<const uint8_t> var) { GisImportFromVAR(*this, var); }
std::string TGIS_Shape::ExportToWKT() const { return GisExportToWKT(*this); }
std::vector<uint8_t> TGIS_Shape::ExportToWKB() const { return GisExportToWKB(*this); }
std::vector<uint8_t> TGIS_Shape::ExportToGDO() const { return GisExportToGDO(*this); }
std::vector<uint8_t> TGIS_Shape::ExportToVAR() const { return GisExportToVAR(*this); }
