// Spatial relations: a DE-9IM pattern is checked cell by cell, each cell by
// a test chosen for the pair of shape kinds, stopping at the first cell that
// fails; the named predicates are fixed patterns. A prepared shape keeps its
// contour (with the classification picture) between relations, so a layer
// query tests many shapes against one polygon cheaply. Also the points where
// two shapes meet.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopologyModel.h"

namespace {

// Indexes the nine pattern characters in row order: the row is the first shape's interior,
// boundary or exterior, the column the second's. For example, IE = 2 pairs the first interior with
// the second exterior.
enum Cell { II = 0, IB, IE, BI, BB, BE, EI, EB, EE };

// Ranks the shape kinds so that Relate and GetCrossings can put the lower-ranked operand first.
// Ranks 2 and 3 count as point-like, 4 as arc and 5 as polygon. Any other kind gets 0, which makes
// Relate return false and GetCrossings return null.
int32_t kindRank(const TGIS_Shape* s) {
  switch (s->getShapeType()) {
    case gisShapeTypePoint:
      return 2;
    case gisShapeTypeMultiPoint:
      return 3;
    case gisShapeTypeArc:
      return 4;
    case gisShapeTypePolygon:
      return 5;
    default:
      return 0;
  }
}

double dist(const TGIS_Point& a, const TGIS_Point& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

// Normalised pattern character: 'T', 'F', '0', '1', '2', or 0 (no condition).
char norm(char c) {
  // '*' and any unlisted character map to 0, so walkPattern skips that cell.
  switch (c) {
    case 'T':
    case 't':
      return 'T';
    case 'F':
    case 'f':
      return 'F';
    case '0':
    case '1':
    case '2':
      return c;
    default:
      return 0;
  }
}

// Walks the first nine characters of a pattern; the cell test answers for
// each conditioned cell.
template <class F> bool walkPattern(const std::string& p, F&& cell) {
  // Only the first nine characters count, and a shorter pattern leaves the remaining cells
  // unconditioned, so "T" tests II alone. Cells run in order and the walk stops at the first
  // failure, so lazily computed values may never be built.
  const size_t n = std::min<size_t>(9, p.size());
  for (size_t k = 0; k < n; ++k) {
    const char c = norm(p[k]);
    if (!c) continue;
    if (!cell(static_cast<int32_t>(k), c)) return false;
  }
  return true;
}

// A plain cell: 'T' holds when v, 'F' when not v; a dimension character
// holds when v and the cell's dimension is one of dims.
bool plain(char c, bool v, const char* dims) {
  // The dims list gives the dimensions the cell can have. For example, plain('1', v, "1") returns
  // v, while plain('2', true, "0") returns false. An empty list fails every dimension character,
  // which suits cells that are always empty.
  if (c == 'T') return v;
  if (c == 'F') return !v;
  for (const char* d = dims; *d; ++d)
    if (*d == c) return v;
  return false;
}

std::string transpose(const std::string& pattern) {
  // Pads to nine with '*' and then swaps rows and columns. For example, "T*F**F" (Within) becomes
  // "T*****FF" (Contains), because r[6] takes p[2] and r[7] takes p[5]. Trailing '*' are trimmed,
  // so a pattern with no conditions comes back empty, which Relate accepts as true.
  std::string p = pattern.substr(0, std::min<size_t>(9, pattern.size()));
  p.resize(9, '*');
  std::string r(9, '*');
  for (int32_t k = 0; k < 9; ++k) r[k] = p[(k % 3) * 3 + k / 3];
  while (!r.empty() && r.back() == '*') r.pop_back();
  return r;
}

// The points a relation takes of a point operand.
std::vector<TGIS_Point> pointsOf(const TGIS_Shape* s) {
  // Every vertex of every part, in part order, with duplicates kept.
  std::vector<TGIS_Point> out;
  for (int32_t p = 0; p < s->GetNumParts(); ++p)
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) out.push_back(s->GetPoint(p, i));
  return out;
}

// A working copy of a contour (without its picture), noded instead of the
// cached one so that the cache keeps its vertices.
std::unique_ptr<T_Contour> copyContour(const T_Contour& c) {
  // Each part's Area is copied across after AppendCopy. A part is selected only when one exists,
  // and the extent is recomputed over the copied parts.
  auto r = std::make_unique<T_Contour>();
  r->IsPolygon = c.IsPolygon;
  r->Tolerance = c.Tolerance;
  r->BoundaryTolerance = c.BoundaryTolerance;
  for (const auto& p : c.Parts) {
    T_ContourPart* q = r->AppendCopy(*p, false);
    q->Area = p->Area;
  }
  if (!r->Parts.empty()) r->SelectPart(0);
  r->RecomputeExtent();
  return r;
}

// Ends of the open chains of an arc contour (ends farther apart than the
// vertex tolerance).
struct ArcEnds {
  // Holds the first and last vertices of each open part, compared by address.
  std::unordered_set<const T_Vertex*> Ends;
  bool AnyOpen = false;
  // A part is skipped when it has no first vertex, has only one vertex, or closes within vt, so a
  // ring contributes no ends.
  ArcEnds(const T_Contour& c, double vt) {
    for (const auto& p : c.Parts) {
      const T_Vertex* first = p->First;
      const T_Vertex* last = first;
      for (const T_Vertex* v : p->walk()) last = v;
      if (!first || first == last || dist(first->Pos, last->Pos) <= vt) continue;
      Ends.insert(first);
      Ends.insert(last);
      AnyOpen = true;
    }
  }
  // A null vertex is never an end.
  bool has(const T_Vertex* v) const { return v && Ends.count(v) != 0; }
};

// The first vertex of contour c along v's node chain (a few steps at most).
const T_Vertex* partnerIn(const T_Vertex* v, const T_Contour* c) {
  // Follows the Partner ring for at most three steps and stops on getting back to v. Returns null
  // when no vertex of c is met in that span.
  int32_t k = 0;
  for (const T_Vertex* q = v->Partner; q && q != v && k < 3; q = q->Partner, ++k)
    if (q->Owner == c) return q;
  return nullptr;
}

}  // namespace

// ============================================================ preparation

void TGIS_Topology::RelatePrepare(const TGIS_Shape* shape) {
  // Drops any cached contour and the transposed-pattern memo. The contour is built later, on the
  // first relation that uses this shape. Shapes are matched by pointer, so the same pointer keeps
  // using the contour built earlier until this is called again; passing nullptr clears the
  // preparation.
  PreparedContour.reset();
  LastPattern.clear();
  LastTransposed.clear();
  PreparedShape = shape;
}

namespace {

// The contour of one relation operand: the prepared one when it exists,
// else a new one (cached when the shape is the prepared shape).
struct Operand {
  const TGIS_Shape* Shape = nullptr;
  T_Contour* C = nullptr;
  std::unique_ptr<T_Contour> Own;
  std::unique_ptr<TGIS_Shape> Substitute;
};

}  // namespace

// Builds the operand's contour; a working copy when it is to be noded.
static bool relateContour(TGIS_Topology& t, Operand& o, bool forNoding, bool& usedCache) {
  // False means the contour has no vertices. With forNoding set, the prepared contour is copied,
  // because noding would add vertices to the cache. usedCache becomes true only when a contour
  // built by an earlier relation is reused.
  const bool poly = o.Shape->getShapeType() == gisShapeTypePolygon;
  if (o.Shape == t.PreparedShape) {
    if (!t.PreparedContour) {
      t.PreparedContour = poly ? t.CreatePolygon(o.Shape, false, true) : t.CreateArc(o.Shape, false);
      t.PreparedContour->Cached = true;
    } else {
      usedCache = true;
    }
    if (!forNoding) {
      o.C = t.PreparedContour.get();
    } else {
      o.Own = copyContour(*t.PreparedContour);
      o.C = o.Own.get();
    }
  } else {
    o.Own = poly ? t.CreatePolygon(o.Shape, false, false) : t.CreateArc(o.Shape, false);
    o.C = o.Own.get();
  }
  return o.C->VertexTotal() > 0;
}

// ============================================================ relate

bool TGIS_Topology::Relate(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& pattern) {
  // Null operands or unknown kinds give false, and an empty pattern gives true.
  if (!a || !b) return false;
  const int32_t ra = kindRank(a), rb = kindRank(b);
  if (!ra || !rb) return false;
  if (pattern.empty()) return true;
  std::string pat = pattern;
  // The lower-ranked shape goes first, so each test below covers only one ordering. The pattern is
  // transposed to match, with the last transposition kept for a repeated pattern.
  if (rb < ra) {
    std::swap(a, b);
    if (pattern != LastPattern) {
      LastPattern = pattern;
      LastTransposed = transpose(pattern);
    }
    pat = LastTransposed;
    if (pat.empty()) return true;
  }
  const TGIS_Shape* keepA = ShapeA;
  const TGIS_Shape* keepB = ShapeB;
  ShapeA = a;
  ShapeB = b;
  // Once an operand has a prepared contour, the tolerance is not recomputed, and the value from
  // the relation that built it stays in force.
  const bool cached = (a == PreparedShape && PreparedContour) || (b == PreparedShape && PreparedContour);
  if (!cached) computeTolerance();
  bool r = false;
  // The previous ShapeA and ShapeB are put back on both the normal and the exception path, so a
  // Relate nested inside GetCrossings leaves the caller's operands as they were.
  try {
    const int32_t ka = kindRank(a), kb = kindRank(b);
    // Because ka <= kb after the swap, kb <= 3 means both shapes are point-like.
    if (kb <= 3)
      r = relatePoints(a, b, pat);
    else if (kb == 4)
      r = ka <= 3 ? relatePointArc(a, b, pat) : relateArcs(a, b, pat);
    else
      r = ka <= 3 ? relatePointPolygon(a, b, pat)
                  : ka == 4 ? relateArcPolygon(a, b, pat) : relatePolygons(a, b, pat);
  } catch (const EGIS_Exception&) {
    ShapeA = keepA;
    ShapeB = keepB;
    throw;
  }
  ShapeA = keepA;
  ShapeB = keepB;
  return r;
}

// Points match when they lie within VertexTolerance. Points have no boundary, so every B cell is
// empty. For example, with a = {(0,0)} and b = {(0,0),(5,5)}, EI holds because (5,5) is unmatched,
// so Equality fails.
bool TGIS_Topology::relatePoints(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& pat) {
  const double vt = VertexTolerance;
  const std::vector<TGIS_Point> pa = pointsOf(a), pb = pointsOf(b);
  auto nearAny = [&](const TGIS_Point& p, const std::vector<TGIS_Point>& set) {
    for (const TGIS_Point& q : set)
      if (dist(p, q) <= vt) return true;
    return false;
  };
  return walkPattern(pat, [&](int32_t k, char c) {
    switch (k) {
      case II: {
        bool v = false;
        for (const TGIS_Point& p : pa) v = v || nearAny(p, pb);
        return plain(c, v, "0");
      }
      case IE: {
        bool v = false;
        for (const TGIS_Point& p : pa) v = v || !nearAny(p, pb);
        return plain(c, v, "0");
      }
      case EI: {
        bool v = false;
        for (const TGIS_Point& p : pb) v = v || !nearAny(p, pa);
        return plain(c, v, "0");
      }
      case EE:
        return plain(c, true, "2");
      default:
        return plain(c, false, "");
    }
  });
}

bool TGIS_Topology::relatePointArc(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& p0) {
  std::string pat = p0;
  Operand ob;
  ob.Shape = b;
  bool usedCache = false;
  if (!relateContour(*this, ob, false, usedCache)) {
    if (!secondInteriorNotUsed(pat)) return false;
    ob.Substitute = makeDArc(b);
    ob.Shape = ob.Substitute.get();
    ob.Own = CreateArc(ob.Shape, false);
    ob.C = ob.Own.get();
  }
  const T_Contour& c = *ob.C;
  const double vt = VertexTolerance;
  const std::vector<TGIS_Point> pts = pointsOf(a);
  std::vector<std::pair<TGIS_Point, TGIS_Point>> openEnds;
  // Records both end positions of each part whose ends lie farther apart than vt; closed parts
  // have no boundary.
  for (const auto& part : c.Parts) {
    const T_Vertex* last = part->First;
    for (const T_Vertex* v : part->walk()) last = v;
    if (dist(part->First->Pos, last->Pos) > vt) openEnds.push_back({part->First->Pos, last->Pos});
  }
  auto atEnd = [&](const TGIS_Point& p) {
    for (const auto& e : openEnds)
      if ((dist(p, e.first) <= vt) != (dist(p, e.second) <= vt)) return true;
    return false;
  };
  auto onArc = [&](const TGIS_Point& p) { return c.PointOnBoundary(p, -1); };
  return walkPattern(pat, [&](int32_t k, char ch) {
    switch (k) {
      case II: {
        bool v = false;
        // A point on the arc counts as meeting the interior unless it sits at an end.
        for (const TGIS_Point& p : pts) v = v || (onArc(p) && !atEnd(p));
        return plain(ch, v, "0");
      }
      case IB: {
        bool v = false;
        for (const TGIS_Point& p : pts) v = v || atEnd(p);
        return plain(ch, v, "0");
      }
      case IE: {
        bool v = false;
        for (const TGIS_Point& p : pts) v = v || !onArc(p);
        return plain(ch, v, "0");
      }
      // Finitely many points never cover an arc's interior, so EI always holds with dimension 1.
      case EI:
        return plain(ch, true, "1");
      case EB: {
        // Some end of an open part is met by no point.
        bool v = false;
        for (const auto& e : openEnds)
          for (const TGIS_Point& end : {e.first, e.second}) {
            bool met = false;
            for (const TGIS_Point& p : pts) met = met || dist(p, end) <= vt;
            v = v || !met;
          }
        return plain(ch, v, "0");
      }
      case EE:
        return plain(ch, true, "2");
      default:
        return plain(ch, false, "");
    }
  });
}

bool TGIS_Topology::relatePointPolygon(const TGIS_Shape* a, const TGIS_Shape* b,
                                       const std::string& p0) {
  std::string pat = p0;
  Operand ob;
  ob.Shape = b;
  bool usedCache = false;
  if (!relateContour(*this, ob, false, usedCache)) {
    if (!secondInteriorNotUsed(pat)) {
      if (usedCache) RelatePrepare(nullptr);
      return false;
    }
    ob.Substitute = makeDPoly(b);
    ob.Shape = ob.Substitute.get();
    ob.Own = CreatePolygon(ob.Shape, false, false);
    ob.C = ob.Own.get();
  }
  const T_Contour& c = *ob.C;
  // Where the points lie, found once for all cells: bit 0 outside, bit 1
  // on the boundary, bit 2 inside.
  int32_t found = -1;
  // Classifies the points the first time a cell asks and reuses the result afterwards. The
  // boundary test takes precedence over inside. For example, one point on the boundary and one
  // outside give found = 3, so any(1) is true and any(2) is false.
  auto any = [&](int8_t w) {
    if (found < 0) {
      found = 0;
      for (int32_t p = 0; p < a->GetNumParts(); ++p)
        for (int32_t i = 0; i < a->GetPartSize(p); ++i) {
          const TGIS_Point q = a->GetPoint(p, i);
          found |= c.PointOnBoundary(q, -1) ? 2 : c.PointInside(q, -1) ? 4 : 1;
        }
    }
    return (found & (1 << w)) != 0;
  };
  return walkPattern(pat, [&](int32_t k, char ch) {
    switch (k) {
      case II:
        return plain(ch, any(2), "0");
      case IB:
        return plain(ch, any(1), "0");
      case IE:
        return plain(ch, any(0), "0");
      // Finite points leave the polygon's interior and exterior two-dimensional and its boundary
      // one-dimensional.
      case EI:
      case EE:
        return plain(ch, true, "2");
      case EB:
        return plain(ch, true, "1");
      default:
        return plain(ch, false, "");
    }
  });
}

bool TGIS_Topology::firstInteriorNotUsed(std::string& pattern) {
  for (int32_t k : {II, IB, IE}) {
    if (k >= static_cast<int32_t>(pattern.size())) break;
    const char c = norm(pattern[static_cast<size_t>(k)]);
    if (c && c != 'F') return false;
    pattern[static_cast<size_t>(k)] = '*';
  }
  return true;
}

bool TGIS_Topology::secondInteriorNotUsed(std::string& pattern) {
  // Checks the column II, BI and EI, that is, indices 0, 3 and 6.
  for (int32_t k : {II, BI, EI}) {
    if (k >= static_cast<int32_t>(pattern.size())) break;
    const char c = norm(pattern[static_cast<size_t>(k)]);
    if (c && c != 'F') return false;
    pattern[static_cast<size_t>(k)] = '*';
  }
  return true;
}

// Contours of two operands for a noded relation, with the substitutes of
// degenerate operands; false when the pattern asks for an interior that a
// degenerate operand lacks.
bool TGIS_Topology::relateOperands(const TGIS_Shape* a, const TGIS_Shape* b, std::string& pat,
                                   RelateOperands& ops) {
  for (int32_t i = 0; i < 2; ++i) {
    const TGIS_Shape* s = i == 0 ? a : b;
    auto& own = i == 0 ? ops.OwnA : ops.OwnB;
    auto& sub = i == 0 ? ops.SubA : ops.SubB;
    T_Contour*& c = i == 0 ? ops.A : ops.B;
    const bool poly = s->getShapeType() == gisShapeTypePolygon;
    Operand o;
    o.Shape = s;
    bool usedCache = false;
    if (relateContour(*this, o, true, usedCache)) {
      own = std::move(o.Own);
      c = own.get();
      continue;
    }
    if (!(i == 0 ? firstInteriorNotUsed(pat) : secondInteriorNotUsed(pat))) {
      if (s == PreparedShape) RelatePrepare(nullptr);
      return false;
    }
    sub = poly ? makeDPoly(s) : makeDArc(s);
    own = poly ? CreatePolygon(sub.get(), false, false) : CreateArc(sub.get(), false);
    c = own.get();
    if (c->VertexTotal() == 0) return false;
  }
  return true;
}

// Points the shared overlay at two contours, nodes them and labels each contour's edges against
// the other. The destructor restores the previous contours and frees the overlay. Callers declare
// it after their operands, so it is destroyed first, while those contours still exist.
class TGIS_Topology::NodedPair {
public:
  NodedPair(TGIS_Topology& t, T_Contour& a, T_Contour& b)
      : t_(t), oldA_(t.ContourA), oldB_(t.ContourB) {
    t.ContourA = &a;
    t.ContourB = &b;
    try {
      t.fixCrossVertices();
      t.LabelEdges(a, &b);
      t.LabelEdges(b, &a);
    } catch (...) {
      // A constructor that throws gets no destructor call, so the state is restored here.
      restore();
      throw;
    }
  }
  ~NodedPair() { restore(); }
  NodedPair(const NodedPair&) = delete;
  NodedPair& operator=(const NodedPair&) = delete;

private:
  void restore() {
    t_.ContourA = oldA_;
    t_.ContourB = oldB_;
    t_.freeOverlay();
  }
  TGIS_Topology& t_;
  T_Contour* oldA_;
  T_Contour* oldB_;
};

// Two arcs meet in their interiors either along shared edges or at nodes that are not ends of open
// parts. Rings have no ends, so their B cells stay false.
bool TGIS_Topology::relateArcs(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& p0) {
  std::string pat = p0;
  RelateOperands ops;
  if (!relateOperands(a, b, pat, ops)) return false;
  T_Contour& A = *ops.A;
  T_Contour& B = *ops.B;
  const NodedPair noded(*this, A, B);
  const double vt = VertexTolerance;
  const ArcEnds ea(A, vt), eb(B, vt);
  auto interiorNode = [&]() {
    for (const auto& part : A.Parts)
      for (const T_Vertex* v : part->walk()) {
        if (!v->Partner || ea.has(v)) continue;
        const T_Vertex* q = partnerIn(v, &B);
        if (q && !eb.has(q)) return true;
      }
    return false;
  };
  // Ends of x's open parts lying on y's interior, or on y's ends.
  auto endsOn = [&](const ArcEnds& ex, const T_Contour* y, const ArcEnds& ey, bool onEnd) {
    for (const T_Vertex* v : ex.Ends) {
      if (!v->Partner) continue;
      const T_Vertex* q = partnerIn(v, y);
      if (q && ey.has(q) == onEnd) return true;
    }
    return false;
  };
  auto freeEnds = [&](const ArcEnds& ex) {
    for (const T_Vertex* v : ex.Ends)
      if (!v->Partner) return true;
    return false;
  };
  return walkPattern(pat, [&](int32_t k, char ch) {
    switch (k) {
      case II:
        // '0' asks for point contact with no shared edges. '1' asks for shared edges, and any
        // other condition accepts either kind of contact.
        if (ch == '0') return interiorNode() && !A.HasShared;
        if (ch == '1') return A.HasShared;
        return plain(ch, A.HasShared || interiorNode(), "");
      case IB:
        // IB holds when an end of B lies on A's interior, meaning its partner in A is not one of
        // A's ends.
        return plain(ch, endsOn(eb, &A, ea, false), "0");
      case IE:
        return plain(ch, A.SharedCount < A.EdgeCount, "1");
      case BI:
        return plain(ch, endsOn(ea, &B, eb, false), "0");
      case BB:
        return plain(ch, endsOn(ea, &B, eb, true), "0");
      case BE:
        // An end with no partner touches nothing of B, so it lies in B's exterior.
        return plain(ch, freeEnds(ea), "0");
      case EI:
        return plain(ch, B.SharedCount < B.EdgeCount, "1");
      case EB:
        return plain(ch, freeEnds(eb), "0");
      default:
        return plain(ch, true, "2");
    }
  });
}

bool TGIS_Topology::relateArcPolygon(const TGIS_Shape* a, const TGIS_Shape* b,
                                     const std::string& p0) {
  std::string pat = p0;
  RelateOperands ops;
  if (!relateOperands(a, b, pat, ops)) return false;
  T_Contour& A = *ops.A;
  T_Contour& B = *ops.B;
  const NodedPair noded(*this, A, B);
  const ArcEnds ea(A, VertexTolerance);
  // Nodes of the arc at the ends of its open parts (on the polygon's
  // boundary), and nodes elsewhere on the arc (its interior on the
  // boundary).
  bool endNode = false, innerNode = false;
  // Each noded vertex of the arc is sorted by whether it is an end of an open part.
  for (const auto& part : A.Parts)
    for (const T_Vertex* v : part->walk()) {
      if (!v->Partner) continue;
      (ea.has(v) ? endNode : innerNode) = true;
    }
  // An end of an open part off the boundary, on the side given by the label
  // of its edge.
  auto endSide = [&](uint8_t label) {
    for (const T_Vertex* v : ea.Ends) {
      if (v->Partner) continue;
      // A free end's side is read from the edge that leaves it when it starts a chain, and from
      // the edge that enters it otherwise.
      const uint8_t l = v->chainStart() ? v->LabelOut : v->LabelIn;
      if (l == label) return true;
    }
    return false;
  };
  return walkPattern(pat, [&](int32_t k, char ch) {
    switch (k) {
      case II:
        return plain(ch, A.HasInside, "1");
      case IB:
        return plain(ch, A.HasShared || innerNode, "1");
      case IE:
        return plain(ch, A.HasOutside, "1");
      case BI:
        return plain(ch, endSide(T_LABEL_INSIDE), "0");
      case BB:
        return plain(ch, endNode, "0");
      case BE:
        return plain(ch, endSide(T_LABEL_OUTSIDE), "0");
      case EI:
        // An arc never covers a polygon's interior.
        return plain(ch, true, "2");
      case EB:
        return plain(ch, B.SharedCount < B.EdgeCount, "1");
      default:
        return plain(ch, true, "2");
    }
  });
}

// Cells come from the edge labels and crossings, plus a test on each side of every shared edge.
bool TGIS_Topology::relatePolygons(const TGIS_Shape* a, const TGIS_Shape* b,
                                   const std::string& p0) {
  std::string pat = p0;
  RelateOperands ops;
  if (!relateOperands(a, b, pat, ops)) return false;
  T_Contour& A = *ops.A;
  T_Contour& B = *ops.B;
  const NodedPair noded(*this, A, B);
  // Along each shared edge, which interiors lie on either side: tested a
  // little off the edge's middle, even-odd over all rings, so that the
  // answer does not hang on how the rings run (a hole given the same way as
  // its outer ring is common in the files).
  bool same = false, aOnly = false, bOnly = false;
  for (const auto& part : A.Parts)
    for (const T_Vertex* v : part->walk()) {
      // The walk stops at the chain's last vertex, so v->Next is taken only where an edge follows.
      if (v->chainEnd()) break;
      if (v->LabelOut != T_LABEL_SHARED && v->LabelOut != T_LABEL_SHARED_OPPOSITE) continue;
      const TGIS_Point p = v->Pos, q = v->Next->Pos;
      const double len = dist(p, q);
      // Zero-length edges are skipped because len divides the normal.
      if (!(len > 0)) continue;
      // For example, an edge from (0,0) to (10,0) with EdgeTolerance 0.001 gives d = max(0.001,
      // 0.004) = 0.004, so the probes are (5, 0.004) and (5, -0.004).
      const double d = std::max(len * 1e-4, 4 * EdgeTolerance);
      const TGIS_Point m{(p.X + q.X) / 2, (p.Y + q.Y) / 2};
      const TGIS_Point nrm{-(q.Y - p.Y) / len * d, (q.X - p.X) / len * d};
      for (const TGIS_Point& x : {TGIS_Point{m.X + nrm.X, m.Y + nrm.Y}, TGIS_Point{m.X - nrm.X, m.Y - nrm.Y}}) {
        const bool ia = A.PointInside(x, -1), ib = B.PointInside(x, -1);
        same = same || (ia && ib);
        aOnly = aOnly || (ia && !ib);
        bOnly = bOnly || (ib && !ia);
      }
    }
  // B.HasInside feeds IE because, where B's boundary runs through A's interior, A's interior lies
  // on both sides of it and so partly outside B. A.HasInside feeds EI in the same way.
  const bool ii = A.HasInside || B.HasInside || same;
  const bool ie = A.HasOutside || B.HasInside || aOnly;
  const bool ei = B.HasOutside || A.HasInside || bOnly;
  return walkPattern(pat, [&](int32_t k, char ch) {
    switch (k) {
      case II:
        return plain(ch, ii, "2");
      case IB:
        return plain(ch, B.HasInside, "1");
      case IE:
        return plain(ch, ie, "2");
      case BI:
        return plain(ch, A.HasInside, "1");
      case BB:
        // '0' asks for crossings with no shared edge. Any other condition accepts either crossings
        // or shared edges.
        if (ch == '0') return CrossingCount >= 1 && !A.HasShared;
        return plain(ch, CrossingCount > 0 || A.HasShared, "1");
      case BE:
        return plain(ch, A.HasOutside, "1");
      case EI:
        return plain(ch, ei, "2");
      case EB:
        return plain(ch, B.HasOutside, "1");
      default:
        return plain(ch, true, "2");
    }
  });
}

// ============================================================ predicates

bool TGIS_Topology::Equality(const TGIS_Shape* a, const TGIS_Shape* b) {
  // Interiors meet, and neither shape has interior or boundary in the other's exterior.
  return Relate(a, b, "T*F**FF*");
}

bool TGIS_Topology::Disjoint(const TGIS_Shape* a, const TGIS_Shape* b) {
  // Interiors and boundaries meet in no combination.
  return Relate(a, b, "FF*FF");
}

bool TGIS_Topology::Intersect(const TGIS_Shape* a, const TGIS_Shape* b) {
  // Tries II, IB, BI and BB in turn, each as its own relation, and stops at the first that holds.
  return Relate(a, b, "T") || Relate(a, b, "*T") || Relate(a, b, "***T") || Relate(a, b, "****T");
}

bool TGIS_Topology::Touch(const TGIS_Shape* a, const TGIS_Shape* b) {
  // Interiors are disjoint while a boundary meets the other shape's boundary or interior.
  return Relate(a, b, "F***T") || Relate(a, b, "FT") || Relate(a, b, "F**T");
}

bool TGIS_Topology::Cross(const TGIS_Shape* a, const TGIS_Shape* b) {
  // A single point never crosses anything. Between shapes of the same kind, only two arcs can
  // cross, and only at isolated interior points.
  if (!a || !b) return false;
  if (a->getShapeType() == gisShapeTypePoint || b->getShapeType() == gisShapeTypePoint) return false;
  const int32_t ra = kindRank(a), rb = kindRank(b);
  if (ra == rb) return ra == 4 && Relate(a, b, "0");
  // Putting the lower rank first here keeps Relate from transposing "T*T".
  if (ra > rb) std::swap(a, b);
  return Relate(a, b, "T*T");
}

bool TGIS_Topology::Within(const TGIS_Shape* a, const TGIS_Shape* b) {
  return Relate(a, b, "T*F**F");
}

bool TGIS_Topology::Contains(const TGIS_Shape* a, const TGIS_Shape* b) {
  // Matches the transpose of the Within pattern.
  return Relate(a, b, "T*****FF");
}

bool TGIS_Topology::Overlap(const TGIS_Shape* a, const TGIS_Shape* b) {
  if (!a || !b) return false;
  const int32_t ra = kindRank(a), rb = kindRank(b);
  // Two arcs must share a one-dimensional interior, while other same-kind pairs need only meet.
  // Pairs of different kinds overlap only when both are point-like.
  if (ra == rb) return Relate(a, b, ra == 4 ? "1*T***T" : "T*T***T");
  if (ra >= 4 || rb >= 4) return false;
  return Relate(a, b, "T*T***T");
}

// ============================================================ crossings

std::unique_ptr<TGIS_PointList> TGIS_Topology::GetCrossings(const TGIS_Shape* a,
                                                            const TGIS_Shape* b) {
  if (!a || !b) return nullptr;
  if (!kindRank(a) || !kindRank(b)) return nullptr;
  const TGIS_Shape* target = a;
  const TGIS_Shape* probe = b;
  // The higher-ranked shape becomes the target, and the other shape is probed against it.
  if (kindRank(a) < kindRank(b)) std::swap(target, probe);
  const TGIS_Shape* keepA = ShapeA;
  const TGIS_Shape* keepB = ShapeB;
  ShapeA = target;
  ShapeB = probe;
  computeTolerance();
  auto list = std::make_unique<TGIS_PointList>();
  if (kindRank(probe) <= 3) {
    const int32_t rt = kindRank(target);
    // The target is prepared so that every one-point relation below reuses its contour. The
    // preparation stays set after the call returns.
    if (rt >= 4) RelatePrepare(target);
    for (const TGIS_Point& p : pointsOf(probe)) {
      // Between two sets of points, each probe point is listed once when it lies within
      // VertexTolerance of any target point.
      if (rt <= 3) {
        for (const TGIS_Point& q : pointsOf(target))
          if (dist(p, q) <= VertexTolerance) {
            list->Add(p);
            break;
          }
        continue;
      }
      auto pt = GisCreateShape(gisShapeTypePoint, nullptr, {}, false, -1, nullptr);
      pt->AddPart();
      pt->AddPoint(p);
      // A one-point shape is built for each probe point, and the point is listed when it meets the
      // target's interior.
      if (Relate(pt.get(), target, "T")) list->Add(p);
    }
  } else {
    auto ct = target->getShapeType() == gisShapeTypePolygon ? CreatePolygon(target, false, false)
                                                             : CreateArc(target, false);
    auto cp = probe->getShapeType() == gisShapeTypePolygon ? CreatePolygon(probe, false, false)
                                                           : CreateArc(probe, false);
    if (ct->VertexTotal() && cp->VertexTotal()) {
      T_Contour* keepCA = ContourA;
      T_Contour* keepCB = ContourB;
      ContourA = ct.get();
      ContourB = cp.get();
      // Fresh contours are noded together, and the vertices marked Crossing on the target contour
      // become the result.
      fixCrossVertices();
      for (const auto& part : ct->Parts)
        for (const T_Vertex* v : part->walk())
          if (v->Crossing) list->Add(v->Pos);
      freeOverlay();
      ContourA = keepCA;
      ContourB = keepCB;
    }
  }
  ShapeA = keepA;
  ShapeB = keepB;
  // When nothing is found, null is returned rather than an empty list.
  if (list->getCount() == 0) return nullptr;
  return list;
}
