// Topology engine: the ring model (contours of rings or chains of vertices
// linked both ways), the working tolerance, orientation and nesting of
// rings, cutting of self-crossing rings, point tests, noding of two
// contours against each other with labelled edges and node groups, and the
// overlays (union, intersection, difference, symmetrical difference) of two
// shapes of any kinds and of a whole list of shapes.
//
// Every contour keeps its vertices in an arena of its own, so that building
// and freeing a contour costs a few large allocations instead of one per
// vertex, and a million-vertex overlay stays small.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisTypes.h"
#include "engine/vector/GisShape.h"

class T_Contour;
struct T_ContourPart;
struct T_Vertex;
struct T_Edge;
struct T_CrossVertexDescriptor;
struct T_NodeGroup;

// Labels of an edge against the other operand.
constexpr uint8_t T_LABEL_NONE = 0;
constexpr uint8_t T_LABEL_INSIDE = 1;
constexpr uint8_t T_LABEL_OUTSIDE = 2;
constexpr uint8_t T_LABEL_SHARED = 3;
constexpr uint8_t T_LABEL_SHARED_OPPOSITE = 4;

// Size of the classification picture of a prepared polygon, and its margin.
constexpr int32_t T_RASTER_SIZE = 512;
constexpr int32_t T_RASTER_MARGIN = 2;
constexpr uint8_t T_RASTER_INSIDE = 0;
constexpr uint8_t T_RASTER_OUTLINE = 128;
constexpr uint8_t T_RASTER_OUTSIDE = 255;

// Bounds that keep every repeated step finite on near-degenerate input;
// reaching one ends the operation with GIS_RS_ERR_TOPOLOGY_CANTBEFIXED.
constexpr int32_t T_NEST_RESTART_LIMIT = 256;
constexpr int32_t T_NODING_PASS_LIMIT = 16;
constexpr int32_t T_SPLIT_LOOP_LIMIT_FACTOR = 4;
// Pairs of rings the nesting of a polygon of n rings may compare in all once
// partly overlapping rings made it restart: T_NEST_COMPARE_FACTOR * n * n +
// T_NEST_COMPARE_SLACK (one full pass compares fewer than n * n / 2).
constexpr int64_t T_NEST_COMPARE_FACTOR = 4;
constexpr int64_t T_NEST_COMPARE_SLACK = 4096;
// Vertices the noding of two contours of a and b edges may insert in all:
// T_NODING_INSERT_FACTOR * a * b + a + b + T_NODING_INSERT_SLACK. Each pair
// of edges meets in at most two points of either, so only rounding on
// near-degenerate input (overflowing or cancelling coordinates) goes past it.
constexpr int64_t T_NODING_INSERT_FACTOR = 4;
constexpr int64_t T_NODING_INSERT_SLACK = 64;

// An owning list of shapes: the pieces of a split.
using TObjectList = std::vector<std::unique_ptr<TGIS_Shape>>;

// Process-wide default of ForceFix for topologies made afterwards.
extern bool GisTopologyForceShapeFixing;

// A thread keeps its last few repairs (FixShape of a polygon or arc with no
// layer), each under the shape's geometry and every setting the repair
// reads, and gives a repair asked again of the same input what it gave
// then; set, every repair is made afresh (the plain path the kept answers
// are checked against).
extern bool T_RepairMemoOff;

class TGIS_Topology : public TObject {
public:
  TGIS_Topology();
  ~TGIS_Topology() override;
  TGIS_Topology(const TGIS_Topology&) = delete;
  TGIS_Topology& operator=(const TGIS_Topology&) = delete;

  TGIS_BusyEvent OnBusy;
  double Tolerance = 0;
  bool ForceFix = false;
  T_Contour* ContourA = nullptr;
  T_Contour* ContourB = nullptr;
  const TGIS_Shape* ShapeA = nullptr;
  const TGIS_Shape* ShapeB = nullptr;
  const TGIS_Shape* PreparedShape = nullptr;
  std::string LastPattern, LastTransposed;
  std::unique_ptr<T_Contour> PreparedContour;
  uint8_t Operation = gisTopologyCombineTypeUnion;
  double EdgeTolerance = 0;
  double VertexTolerance = 0;
  int32_t CrossingCount = 0;
  int32_t BusyEnd = 0, BusyPos = 0, BusySpan = 0;
  bool BusyOn = false;
  bool Aborted = false;
  bool KeepTouches = false;
  // Bounds of the repeated steps (the named limits above by default).
  int32_t NestRestartLimit = T_NEST_RESTART_LIMIT;
  int32_t NodingPassLimit = T_NODING_PASS_LIMIT;
  // The nesting of a repair compares two rings whose edges keep apart by a
  // point test, and only rings that meet through an overlay; set, every
  // pair goes through the overlay (the slow path the quick one must agree
  // with).
  bool NestByOverlay = false;

  // A tolerance the caller sets (as does writing Tolerance itself). The
  // computations below only raise or clip it to their operands; the value
  // set stays known apart from what they leave (callerTolerance).
  void setTolerance(double value);
  double computeTolerance();
  // The same rule over boxes (computeTolerance gives those of ShapeA and
  // ShapeB).
  double computeToleranceFor(const TGIS_Extent* boxes, int32_t count);
  // Sets the tolerances to one computed from operands (not the caller's).
  void setComputedTolerance(double value);
  // The tolerance the caller set, by setTolerance or by writing Tolerance
  // (0 when none was), whatever earlier computations left in Tolerance: an
  // operation that takes its tolerance from its own operands alone starts
  // from it.
  double callerTolerance() const;
  // The tolerance fields as they stand, for an operation that puts them
  // back when it ends.
  struct ToleranceState {
    double Tolerance, Edge, Vertex, Computed, Caller;
  };
  ToleranceState toleranceState() const;
  void restoreTolerance(const ToleranceState& state);

  // ---------------------------------------------------------- overlays
  // New shapes owned by the caller, or nil. With fix, a polygon operand is
  // first repaired in place (it must be editable). Coordinates that are not
  // finite are refused with GIS_RS_ERR_GEOMETRY.
  std::unique_ptr<TGIS_Shape> Combine(TGIS_Shape* a, TGIS_Shape* b, bool fix,
                                      TGIS_TopologyCombineType operation);
  std::unique_ptr<TGIS_Shape> Union(TGIS_Shape* a, TGIS_Shape* b, bool fix = false);
  std::unique_ptr<TGIS_Shape> Intersection(TGIS_Shape* a, TGIS_Shape* b, bool fix = false);
  std::unique_ptr<TGIS_Shape> Difference(TGIS_Shape* a, TGIS_Shape* b, bool fix = false);
  std::unique_ptr<TGIS_Shape> SymmetricalDifference(TGIS_Shape* a, TGIS_Shape* b,
                                                    bool fix = false);
  std::unique_ptr<TGIS_Shape> UnionOnList(const std::vector<TGIS_Shape*>& list, bool flag = false);

  std::unique_ptr<TGIS_Shape> combinePolygons(const TGIS_Shape* a, const TGIS_Shape* b,
                                              uint8_t operation);
  std::unique_ptr<T_Contour> combineCPolygons(T_Contour* a, T_Contour* b, uint8_t operation);
  std::unique_ptr<TGIS_Shape> combineArcPolygon(const TGIS_Shape* arc, const TGIS_Shape* polygon,
                                                uint8_t operation);
  std::unique_ptr<TGIS_Shape> combineArcs(const TGIS_Shape* a, const TGIS_Shape* b,
                                          uint8_t operation);
  std::unique_ptr<T_Contour> combineCArcs(T_Contour* a, T_Contour* b, uint8_t operation);
  std::unique_ptr<TGIS_Shape> combinePointPolygon(const TGIS_Shape* points,
                                                  const TGIS_Shape* polygon, uint8_t operation);
  std::unique_ptr<TGIS_Shape> combinePointArc(const TGIS_Shape* points, const TGIS_Shape* arc,
                                              uint8_t operation);
  std::unique_ptr<TGIS_Shape> combineMultiPoints(const TGIS_Shape* a, const TGIS_Shape* b,
                                                 uint8_t operation);
  std::unique_ptr<TGIS_Shape> combinePointMPoint(const TGIS_Shape* p, const TGIS_Shape* m,
                                                 uint8_t operation);
  std::unique_ptr<TGIS_Shape> differenceMPointPoint(const TGIS_Shape* m, const TGIS_Shape* p);
  std::unique_ptr<TGIS_Shape> combinePoints(const TGIS_Shape* a, const TGIS_Shape* b,
                                            uint8_t operation);

  // ---------------------------------------------------------- relations
  // DE-9IM patterns checked cell by cell (GisTopologyRelate.cpp).
  void RelatePrepare(const TGIS_Shape* shape);
  bool Relate(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& pattern);
  bool Equality(const TGIS_Shape* a, const TGIS_Shape* b);
  bool Disjoint(const TGIS_Shape* a, const TGIS_Shape* b);
  bool Intersect(const TGIS_Shape* a, const TGIS_Shape* b);
  bool Touch(const TGIS_Shape* a, const TGIS_Shape* b);
  bool Cross(const TGIS_Shape* a, const TGIS_Shape* b);
  bool Within(const TGIS_Shape* a, const TGIS_Shape* b);
  bool Contains(const TGIS_Shape* a, const TGIS_Shape* b);
  bool Overlap(const TGIS_Shape* a, const TGIS_Shape* b);
  bool relatePoints(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& pattern);
  bool relatePointArc(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& pattern);
  bool relatePointPolygon(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& pattern);
  bool relateArcs(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& pattern);
  bool relateArcPolygon(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& pattern);
  bool relatePolygons(const TGIS_Shape* a, const TGIS_Shape* b, const std::string& pattern);
  // A degenerate operand has no interior: the cells that ask for the first
  // (second) operand's interior must allow it empty; they are then cleared.
  static bool firstInteriorNotUsed(std::string& pattern);
  static bool secondInteriorNotUsed(std::string& pattern);
  // Points where two shapes meet, owned by the caller, or nil.
  std::unique_ptr<TGIS_PointList> GetCrossings(const TGIS_Shape* a, const TGIS_Shape* b);

  // ---------------------------------------------------------- repair
  // (GisShapeRepair.cpp)
  // The repaired shape: a new one owned by the result with createNew, else
  // the shape itself; empty for kinds other than arcs and polygons.
  TGIS_ShapeResult FixShape(TGIS_Shape* shape, bool createNew);
  TGIS_ShapeResult FixShapeEx(TGIS_Shape* shape, bool createNew, bool& changed);
  bool CheckShape(TGIS_Shape* polygon);
  int32_t PartStatus(const TGIS_Shape* polygon, int32_t part, int32_t& enclosing);
  TGIS_ShapeResult ClearShape(TGIS_Shape* shape, bool createNew);

  // ---------------------------------------------------------- arc tools
  // (GisArcTools.cpp). Lists hold shapes the tools do not own.
  TGIS_ShapeResult FindAndDeleteLoops(TGIS_Shape* shape, bool createNew);
  bool ArcFind(const TGIS_Shape* arc, const std::vector<TGIS_Shape*>& list, int32_t& index);
  int32_t FindSameOnList(const std::vector<TGIS_Shape*>& list, const TGIS_Shape* shape);
  std::unique_ptr<TGIS_Shape> ArcMakeConnected(const TGIS_Shape* arc,
                                               const std::vector<TGIS_Shape*>& list);
  std::unique_ptr<TGIS_Shape> ArcSplitOnCross(const TGIS_Shape* arc,
                                              const std::vector<TGIS_Shape*>& list);

  // ---------------------------------------------------------- constructions
  // (GisBuffer.cpp)
  // The pieces of a multipoint, arc or polygon cut by a line (owned by the
  // caller); empty when nothing can be cut (GisSplit.cpp).
  TObjectList SplitByArc(TGIS_Shape* shape, const TGIS_Shape* splitter, bool fix);
  std::unique_ptr<TGIS_Shape> ConvexHull(TGIS_Shape* a, TGIS_Shape* b, bool fix);
  std::unique_ptr<TGIS_Shape> MakeBuffer(TGIS_Shape* shape, int32_t segments, bool fix,
                                         double distance);
  // The same buffer built as the union of its circle and segment pieces,
  // a chunk of segments at a time: much slower, kept as the reference that
  // MakeBuffer's offset curve is checked against.
  std::unique_ptr<TGIS_Shape> MakeBufferByPieces(TGIS_Shape* shape, int32_t segments, bool fix,
                                                 double distance);

  // ---------------------------------------------------------- helpers
  void addShape(TGIS_Shape* target, const TGIS_Shape* source, bool reversed);
  std::unique_ptr<TGIS_Shape> makeDPoly(const TGIS_Shape* shape) const;
  std::unique_ptr<TGIS_Shape> makeDArc(const TGIS_Shape* shape) const;

  // ---------------------------------------------------------- contours
  // With nestAlways, the rings are oriented and nested also when the shape
  // is marked as normal form.
  std::unique_ptr<T_Contour> CreatePolygon(const TGIS_Shape* shape, bool fix, bool withRaster,
                                           bool nestAlways = false);
  // The contour of rings given as points laid end to end (counts[k] points
  // for ring k, no closing points), read as CreatePolygon reads a fixed
  // polygon shape of those parts.
  std::unique_ptr<T_Contour> CreatePolygonRings(const TGIS_Point* pts, const int32_t* counts,
                                                int32_t parts);
  std::unique_ptr<T_Contour> CreateArc(const TGIS_Shape* shape, bool fix);
  // Orients and nests the rings of a polygon contour under construction.
  void OrientAndNest(T_Contour& c, bool fix);
  bool SplitSelfCrossings(T_Contour& c);

  // ---------------------------------------------------------- noding
  void fixCrossVertices();
  bool SameNode(const T_Vertex* a, const T_Vertex* b) const;
  void LinkNode(T_Vertex* a, T_Vertex* b);
  void UnlinkNode(T_Vertex* v);
  void createEdgesAndDfnSite(T_Contour& contour, T_Contour& other);
  void LabelEdges(T_Contour& contour, T_Contour* other);
  void addCrossVrtxDesc(T_Contour& contour);
  T_NodeGroup* getVdescriptors(T_Vertex* v);
  void computeEdgesAngles(T_NodeGroup& group);
  void freeDescriptors();

  // ---------------------------------------------------------- walking
  bool edgeRule(const T_Edge* edge, bool& forward) const;
  bool jumpAccordingToDesc(T_Vertex*& v, bool& forward);
  // Walks a ring of the result into part (its box left to the caller).
  void collectPolygonCPart(T_Vertex* v, bool forward, T_Contour& result, T_ContourPart& part);

private:
  struct OverlayState;
  std::unique_ptr<OverlayState> overlay_;
  // The last overlay's state, emptied, for the next one (a run of small
  // overlays then does not build and free its lists each time).
  std::unique_ptr<OverlayState> spareOverlay_;
  // The tolerance the last computation that changed it left (NaN once the
  // caller set one): Tolerance equal to it is a computed one, else the
  // caller's. A computation that leaves Tolerance as it was does not touch it.
  double computedTolerance_ = std::numeric_limits<double>::quiet_NaN();
  // The caller's tolerance while Tolerance holds a computed one.
  double callerTolerance_ = 0;
  void newOverlay();
  // Contours of the two operands of a noded relation (substitutes in place
  // of degenerate operands).
  struct RelateOperands {
    T_Contour* A = nullptr;
    T_Contour* B = nullptr;
    std::unique_ptr<T_Contour> OwnA, OwnB;
    std::unique_ptr<TGIS_Shape> SubA, SubB;
  };
  bool relateOperands(const TGIS_Shape* a, const TGIS_Shape* b, std::string& pattern,
                      RelateOperands& ops);
  void fireBusy(int32_t pos, int32_t end);
  void freeOverlay();
  // For the length of one relation: the two contours become the topology's
  // own, noded against each other with their edges labelled; the old
  // contours come back and the overlay is freed at the end.
  class NodedPair;
};

// Raises GIS_RS_ERR_GEOMETRY when a shape holds a coordinate that is NaN
// or infinite.
void GisTopologyCheckFinite(const TGIS_Shape* shape);
