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
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

// ---------------------------------------------------------------- records

struct TGIS_Point {
  double X = 0;
  double Y = 0;
};

struct TGIS_Point3D {
  double X = 0;
  double Y = 0;
  double Z = 0;
  double M = 0;
};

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
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// -------------------------------------------------------- enumerations

enum TGIS_ShapeType : uint8_t {
  gisShapeTypeUnknown,
  gisShapeTypeDeleted,
  gisShapeTypePoint,
  gisShapeTypeMultiPoint,
  gisShapeTypeArc,
  gisShapeTypePolygon,
  gisShapeTypeNull
};
// A set of shape kinds, one bit a kind: a layer makes its set at every
// construction and open, and a tree of nodes cost an allocation a kind.
class TGIS_ShapeSet {
public:
  constexpr TGIS_ShapeSet() = default;
  constexpr TGIS_ShapeSet(std::initializer_list<TGIS_ShapeType> _kinds) {
    for (TGIS_ShapeType k : _kinds) insert(k);
  }
  constexpr void insert(TGIS_ShapeType _kind) { bits_[_kind >> 6] |= uint64_t(1) << (_kind & 63); }
  constexpr void erase(TGIS_ShapeType _kind) { bits_[_kind >> 6] &= ~(uint64_t(1) << (_kind & 63)); }
  constexpr size_t count(TGIS_ShapeType _kind) const { return size_t((bits_[_kind >> 6] >> (_kind & 63)) & 1); }
  constexpr void clear() { *this = TGIS_ShapeSet(); }
  constexpr bool empty() const { return *this == TGIS_ShapeSet(); }
  friend constexpr bool operator==(const TGIS_ShapeSet&, const TGIS_ShapeSet&) = default;

private:
  // (Every value of the kind's byte has its bit.)
  uint64_t bits_[4] = {};
};

enum TGIS_FieldType : uint8_t {
  gisFieldTypeString,
  gisFieldTypeNumber,
  gisFieldTypeFloat,
  gisFieldTypeBoolean,
  gisFieldTypeDate
};

// Units of measure: linear types 1..17, angular types 18..24.
enum TGIS_UnitsType : uint8_t {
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
// The layer's kinds, one bit a kind: every layer makes its set when it is
// constructed, and a tree of nodes cost an allocation a kind.
class TGIS_LayerSubType {
public:
  constexpr TGIS_LayerSubType() = default;
  constexpr TGIS_LayerSubType(std::initializer_list<TGIS_LayerSubTypeItem> _items) {
    for (TGIS_LayerSubTypeItem i : _items) insert(i);
  }
  constexpr void insert(TGIS_LayerSubTypeItem _item) { bits_ |= uint32_t(1) << _item; }
  constexpr void erase(TGIS_LayerSubTypeItem _item) { bits_ &= ~(uint32_t(1) << _item); }
  constexpr size_t count(TGIS_LayerSubTypeItem _item) const { return size_t((bits_ >> _item) & 1); }
  constexpr void clear() { bits_ = 0; }
  constexpr bool empty() const { return bits_ == 0; }
  friend constexpr bool operator==(const TGIS_LayerSubType&, const TGIS_LayerSubType&) = default;

private:
  uint32_t bits_ = 0;
};

enum TGIS_LabelAlignment : uint8_t {
  gisLabelAlignmentSingle,
  gisLabelAlignmentLeftJustify,
  gisLabelAlignmentCenter,
  gisLabelAlignmentRightJustify,
  gisLabelAlignmentFollow
};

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
