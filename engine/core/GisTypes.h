// Value records, shared enumerations, dynamic arrays and event signatures of
// the map engine. Everything here is plain data; the helpers that work on it
// are declared in GisDefs.h.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

// Root of the engine's polymorphic objects (what owning containers free).
class TObject {
public:
  // The destructor is virtual so that an owning container deleting through a TObject pointer runs
  // the derived destructor; the copy members are declared default so objects stay copyable
  // alongside it.
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

// ---------------------------------------------------------------- records

struct TGIS_Point {
  // Every record here zero-initialises its members, so a value built without arguments is the
  // origin, or an extent collapsed onto it.
  double X = 0;
  double Y = 0;
};

struct TGIS_Point3D {
  double X = 0;
  double Y = 0;
  double Z = 0;
  double M = 0;
};

// The struct does not order its bounds: nothing here stops XMin from exceeding XMax.
struct TGIS_Extent {
  double XMin = 0;
  double YMin = 0;
  double XMax = 0;
  double YMax = 0;
};

struct TGIS_Extent3D {
  double XMin = 0;
  double YMin = 0;
  double ZMin = 0;
  double XMax = 0;
  double YMax = 0;
  double ZMax = 0;
};

struct TGIS_Line {
  TGIS_Point StartPoint;
  TGIS_Point EndPoint;
};

struct TGIS_Line3D {
  TGIS_Point3D StartPoint;
  TGIS_Point3D EndPoint;
};

// X is the longitude, Y the latitude; angles in radians.
struct TGIS_Coordinate {
  double X = 0;
  double Y = 0;
  double Z = 0;
};

using PGIS_Point = TGIS_Point*;
using PGIS_Point3D = TGIS_Point3D*;
using PGIS_Extent = TGIS_Extent*;
using PGIS_Extent3D = TGIS_Extent3D*;
using PGIS_Line = TGIS_Line*;
using PGIS_Line3D = TGIS_Line3D*;
using PGIS_Coordinate = TGIS_Coordinate*;

// Device pixel point and rectangle (integer screen coordinates).
struct TPoint {
  // Signed 32-bit, so points may lie left of or above the surface; the line drawing saturates
  // doubles into this range with GisRoundSat.
  int32_t X = 0;
  int32_t Y = 0;
  // Defaulted equality compares X, then Y; the symbol line code uses it to reject a degenerate
  // segment and a circle hit equal to the circle's centre.
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Stores edges, not a width and height; the line drawing widens getClipRect's result by a margin
// and treats Left..Right and Top..Bottom as the visible ranges.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// -------------------------------------------------------- enumerations

enum TGIS_ShapeType : uint8_t {
  // Values count up from 0 and the uint8_t base keeps them one byte, which TGIS_ByteSet requires
  // of a kind.
  gisShapeTypeUnknown,
  gisShapeTypeDeleted,
  gisShapeTypePoint,
  gisShapeTypeMultiPoint,
  gisShapeTypeArc,
  gisShapeTypePolygon,
  gisShapeTypeNull
};
// A set of values of a byte-sized enumeration, one bit a value: layers
// make their sets of shape kinds and of layer kinds at every construction
// and open, and a tree of nodes cost an allocation a value.
template <typename Kind>
class TGIS_ByteSet {
  // A one-byte kind has at most 256 values, exactly the 4 x 64 bits of bits_.
  static_assert(sizeof(Kind) == 1, "one bit for every value of a byte");

public:
  constexpr TGIS_ByteSet() = default;
  // A kind listed twice sets the same bit again, so {a, a} equals {a}.
  constexpr TGIS_ByteSet(std::initializer_list<Kind> _kinds) {
    for (Kind k : _kinds) insert(k);
  }
  // index >> 6 picks one of the four words and & 63 the bit inside it: value 70 lands in word 1,
  // bit 6.
  constexpr void insert(Kind _kind) { bits_[index(_kind) >> 6] |= uint64_t(1) << (index(_kind) & 63); }
  // Erasing an absent kind leaves the set unchanged.
  constexpr void erase(Kind _kind) { bits_[index(_kind) >> 6] &= ~(uint64_t(1) << (index(_kind) & 63)); }
  // Gives 0 or 1, as std::set::count does, so membership tests read as they would on a std::set.
  constexpr size_t count(Kind _kind) const { return size_t((bits_[index(_kind) >> 6] >> (index(_kind) & 63)) & 1); }
  constexpr void clear() { *this = TGIS_ByteSet(); }
  // Empty exactly when all four words are zero, found by comparing with a fresh set.
  constexpr bool empty() const { return *this == TGIS_ByteSet(); }
  // Compares the words member-wise: two sets are equal exactly when they hold the same kinds.
  friend constexpr bool operator==(const TGIS_ByteSet&, const TGIS_ByteSet&) = default;

private:
  // Going through uint8_t keeps every index in 0..255.
  static constexpr unsigned index(Kind _kind) { return unsigned(uint8_t(_kind)); }
  uint64_t bits_[4] = {};
};

// A set of shape kinds.
using TGIS_ShapeSet = TGIS_ByteSet<TGIS_ShapeType>;

enum TGIS_FieldType : uint8_t {
  gisFieldTypeString,
  gisFieldTypeNumber,
  gisFieldTypeFloat,
  gisFieldTypeBoolean,
  gisFieldTypeDate
};

// Units of measure: linear types 1..17, angular types 18..24.
enum TGIS_UnitsType : uint8_t {
  // The ranges stated above rest on this order, Linear (1) to MileNautical (17) and Angular (18)
  // to Grad (24); a value inserted mid-list shifts every later value.
  gisUnitsTypeUndefined,
  gisUnitsTypeLinear,
  gisUnitsTypeMeter,
  gisUnitsTypeKilometer,
  gisUnitsTypeFoot,
  gisUnitsTypeFootUS,
  gisUnitsTypeFootModifiedAmerican,
  gisUnitsTypeFootClarkes,
  gisUnitsTypeFootIndian,
  gisUnitsTypeLink,
  gisUnitsTypeLinkBenoit,
  gisUnitsTypeLinkSears,
  gisUnitsTypeChainBenoit,
  gisUnitsTypeChainSears,
  gisUnitsTypeYardIndian,
  gisUnitsTypeYardSears,
  gisUnitsTypeFathom,
  gisUnitsTypeMileNautical,
  gisUnitsTypeAngular,
  gisUnitsTypeRadian,
  gisUnitsTypeDegreeDecimal,
  gisUnitsTypeMinuteDecimal,
  gisUnitsTypeSecondDecimal,
  gisUnitsTypeGon,
  gisUnitsTypeGrad
};
// One more than Grad (24); it counts Undefined and both range markers and must grow with the
// enumeration.
constexpr int GIS_UNITS_TYPE_COUNT = 25;

enum TGIS_Device : uint8_t {
  gisDeviceUnknown,
  gisDeviceWindow,
  gisDeviceDC,
  gisDeviceBitmap,
  gisDeviceGhost,
  gisDeviceGhostLabel,
  gisDeviceGhostChart,
  gisDeviceTransparent,
  gisDeviceBigImage,
  gisDeviceMetafile
};

enum TGIS_LayerDormantMode : uint8_t {
  gisLayerDormantOff,
  gisLayerDormantStandard,
  gisLayerDormantAgressive
};

enum TGIS_LayerSubTypeItem : uint8_t {
  gisLayerSubTypePersistent,
  gisLayerSubTypeExportable,
  gisLayerSubTypeInMemory
};
// The layer's kinds.
using TGIS_LayerSubType = TGIS_ByteSet<TGIS_LayerSubTypeItem>;

enum TGIS_LabelAlignment : uint8_t {
  gisLabelAlignmentSingle,
  gisLabelAlignmentLeftJustify,
  gisLabelAlignmentCenter,
  gisLabelAlignmentRightJustify,
  gisLabelAlignmentFollow
};

// Each value is a bit number in TGIS_LabelPositions, so the order fixes each position's bit; all
// ten fit the 16 bits.
enum TGIS_LabelPosition : uint8_t {
  gisLabelPositionUpLeft,
  gisLabelPositionUpCenter,
  gisLabelPositionUpRight,
  gisLabelPositionMiddleLeft,
  gisLabelPositionMiddleCenter,
  gisLabelPositionMiddleRight,
  gisLabelPositionDownLeft,
  gisLabelPositionDownCenter,
  gisLabelPositionDownRight,
  gisLabelPositionFlow
};
// A set of label positions, one bit per value (16 bits as stored).
using TGIS_LabelPositions = uint16_t;
// Shifts 1 left by the value: MiddleCenter (4) gives 16 and Flow (9) gives 512; OR results
// together to form a set.
constexpr TGIS_LabelPositions GisLabelPositionBit(TGIS_LabelPosition p) {
  return TGIS_LabelPositions(1u << unsigned(p));
}

enum TGIS_Lock : uint8_t {
  gisLockNone,
  gisLockExtent,
  gisLockProjection,
  gisLockInternal,
  gisLockInternal2
};

enum TGIS_TopologyCombineType : uint8_t {
  gisTopologyCombineTypeUnion,
  gisTopologyCombineTypeIntersection,
  gisTopologyCombineTypeDifference,
  gisTopologyCombineTypeSymmetricalDifference
};

enum TGIS_InsideType : uint8_t {
  gisInsideTypeFull,
  gisInsideTypeCentroid,
  gisInsideTypePartial
};

enum TGIS_MarkerStyle : uint8_t {
  gisMarkerStyleBox,
  gisMarkerStyleCircle,
  gisMarkerStyleCross,
  gisMarkerStyleDiagCross,
  gisMarkerStyleTriangleUp,
  gisMarkerStyleTriangleDown,
  gisMarkerStyleTriangleLeft,
  gisMarkerStyleTriangleRight
};

enum TGIS_ChartStyle : uint8_t {
  gisChartStylePie,
  gisChartStyleBar
};

enum TGIS_CompressionType : uint8_t {
  gisCompressionTypeNone,
  gisCompressionTypeJPEG,
  gisCompressionTypePNG,
  gisCompressionTypePackBits,
  gisCompressionTypeRLE,
  gisCompressionTypeCCITTHuffmanRLE,
  gisCompressionTypeLZW,
  gisCompressionTypeCCITTFaxGroup3,
  gisCompressionTypeCCITTFaxGroup4
};

enum TGIS_LayerWMSImage : uint8_t {
  gisLayerWMSImageJPEG,
  gisLayerWMSImagePNG,
  gisLayerWMSImageGIF
};

enum TGIS_FileType : uint8_t {
  gisFileTypeAll,
  gisFileTypeProject,
  gisFileTypeVector,
  gisFileTypePixel,
  gisFileTypeGrid
};
using TGIS_FileTypes = std::set<TGIS_FileType>;

// ------------------------------------------------------- dynamic arrays

using TBytes = std::vector<uint8_t>;
using TGIS_SingleArray = std::vector<float>;
using TGIS_DoubleArray = std::vector<double>;
using TGIS_CardinalArray = std::vector<uint32_t>;
using TGIS_GridArray = std::vector<TGIS_SingleArray>;

// ------------------------------------------------------- event signatures
// Events are std::function members; the first argument is the sender.

using TGIS_BusyEvent = std::function<void(TObject* _sender, int32_t _pos, int32_t _end, bool& _abort)>;
using TGIS_HelpEvent = std::function<void(TObject* _sender, const std::string& _name)>;
using TGIS_ReadWriteEvent =
    std::function<void(TObject* _sender, int64_t _pos, void* _buffer, int32_t _count)>;
using TGIS_TemplateProducerEvent =
    std::function<std::string(TObject* _sender, const std::string& _token)>;
using TTemplateProducerCallBack = std::function<std::string(const std::string& _token)>;
