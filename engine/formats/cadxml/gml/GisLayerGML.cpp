#include "engine/formats/cadxml/gml/GisLayerGML.h"


#include <unordered_set>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/GisDateText.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/core/GisXML.h"
#include "engine/formats/cadxml/gml/GisGmlAxisOrder.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisTopology.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/CodePage.h"
#include "platform/DecimalText.h"
#include "platform/FileRead.h"
#include "platform/FileSetReplace.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"
#include "platform/Processors.h"
#include "platform/SaxReader.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Arcs and circles are stroked with this many segments per full turn.
constexpr int32_t kArcSegments = 40;

const char* const kGmlNamespace = "http://www.opengis.net/gml";
const char* const kEngineNamespace = "http://www.rodaduvo.com/gml";
const char* const kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A feature collection's element ("FeatureCollection" of WFS or GML, a
// WFS 2.0 "SimpleFeatureCollection", an application's "...FeatureCollection"):
// inside a member it holds features of its own.
bool isCollectionName(std::string_view local) { return endsWith(local, "FeatureCollection"); }

// A field's name made a valid XML name (each character no name holds an
// underscore; one before a name that would start with a digit).
std::string xmlName(const std::string& name) {
  std::string out = name.empty() || (name[0] >= '0' && name[0] <= '9') ? "_" : "";
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    out += letter || (!out.empty() && other) ? ch : '_';
  }
  return out;
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The part of a qualified name after its prefix.
std::string localOf(const std::string& qname) {
  const size_t c = qname.find(':');
  return c == std::string::npos ? qname : qname.substr(c + 1);
}

// Blanks and control characters dropped from both ends.
std::string_view trimmedView(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && uint8_t(s[a]) <= 32) ++a;
  while (b > a && uint8_t(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}
std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && uint8_t(s[a]) <= 32) ++a;
  while (b > a && uint8_t(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}

// One number of a coordinates text or a number value (no blanks in it),
// read as GisTryStrToFloat reads it with the separator '.': an optional
// sign, digits with at most one '.', at least one digit, an optional exponent;
// too large fails, too small is zero. A number of at most 19 digits whose
// digits make an integer of 53 bits and whose power of ten is within 22
// is that integer times or divided by the power, both exact, so the one
// rounding gives the nearest double as the exact reader does; any other
// number goes to the exact reader as it stands, without a copy.
bool coordinateNumber(std::string_view t, double& value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const size_t n = t.size();
  size_t i = 0;
  bool neg = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  const size_t from = i;
  uint64_t mantissa = 0;
  size_t digits = 0, fraction = 0;
  while (i < n && t[i] >= '0' && t[i] <= '9') {
    if (digits < 19) mantissa = mantissa * 10 + uint64_t(t[i] - '0');
    ++i, ++digits;
  }
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') {
      if (digits < 19) mantissa = mantissa * 10 + uint64_t(t[i] - '0');
      ++i, ++digits, ++fraction;
    }
  }
  if (digits == 0) return false;
  bool negExp = false;
  int64_t exponent = 0;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) negExp = t[i++] == '-';
    size_t expDigits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') {
      if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
      ++i, ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  const int64_t power = (negExp ? -exponent : exponent) - int64_t(fraction);
  if (digits <= 19 && mantissa <= (uint64_t(1) << 53) && power >= -22 && power <= 22) {
    const double m = double(mantissa);
    const double v = power < 0 ? m / kPowers[-power] : m * kPowers[power];
    value = neg ? -v : v;
    return true;
  }
  double v = 0;
  const auto r = std::from_chars(t.data() + from, t.data() + n, v);
  if (r.ec == std::errc::result_out_of_range) {
    if (!negExp) return false;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != t.data() + n) {
    return false;
  }
  value = neg ? -v : v;
  return true;
}

// The common number of a coordinates text read where it starts, at i: an
// optional sign, at most 19 digits with at most one '.' and at most 22 after
// it, their integer of 53 bits, no exponent, followed by the end or one of
// the separators (blank, comma, tab, line feed). True with i past it and its
// value, as coordinateNumber gives it; false, i unchanged, for anything else
// (coordinateNumber then reads the whole run up to the next separator).
bool plainCoordinate(std::string_view t, size_t& i, double& value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = t.data() + i;
  const char* const end = t.data() + t.size();
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  // The digits are counted once their run ends: more than 19 fail (the
  // integer may then have wrapped, but it is not used).
  uint64_t mantissa = 0;
  const char* const first = p;
  for (uint32_t d; p < end && (d = uint32_t(uint8_t(*p)) - '0') <= 9; ++p) mantissa = mantissa * 10 + d;
  size_t digits = size_t(p - first), fraction = 0;
  if (p < end && *p == '.') {
    const char* const dot = ++p;
    if (digits <= 19)
      for (uint32_t d; p < end && (d = uint32_t(uint8_t(*p)) - '0') <= 9; ++p) mantissa = mantissa * 10 + d;
    fraction = size_t(p - dot);
    digits += fraction;
  }
  if (digits == 0 || digits > 19 || fraction > 22 || mantissa > (uint64_t(1) << 53)) return false;
  if (p < end && *p != ' ' && *p != ',' && *p != '\t' && *p != '\n') return false;
  const size_t k = size_t(p - t.data());
  const double m = double(mantissa);
  const double v = fraction > 0 ? m / kPowers[fraction] : m * kPowers[0];
  value = neg ? -v : v;
  i = k;
  return true;
}

// The field type an XML Schema simple type names ("xsd:integer"): the
// prefix must stand for the XML Schema namespace. False for any other type
// (the geometry property, complex types).
bool schemaType(const std::string& localType, TGIS_FieldType& type) {
  static const std::map<std::string, TGIS_FieldType> types = {
      {"string", gisFieldTypeString}, {"integer", gisFieldTypeNumber}, {"decimal", gisFieldTypeNumber},
      {"int", gisFieldTypeNumber},    {"long", gisFieldTypeNumber},    {"short", gisFieldTypeNumber},
      {"boolean", gisFieldTypeBoolean}, {"float", gisFieldTypeFloat},  {"double", gisFieldTypeFloat},
      {"date", gisFieldTypeDate},       {"dateTime", gisFieldTypeDate}};
  const auto it = types.find(localType);
  if (it == types.end()) return false;
  type = it->second;
  return true;
}

// The GML namespace of any version ("http://www.opengis.net/gml",
// ".../gml/3.2").
bool isGmlUri(std::string_view uri) {
  constexpr std::string_view gml = "http://www.opengis.net/gml";
  return uri.size() >= gml.size() && uri.compare(0, gml.size(), gml) == 0 &&
         (uri.size() == gml.size() || uri[gml.size()] == '/');
}

// The GML elements the reader tells apart, found once per element from its
// local name: an element of the GML namespace, whatever its prefix, or one
// named "gml:" (Other for every other name).
enum class Tag : uint8_t {
  Other,
  CompositeCurve,
  CompositeSurface,
  Curve,
  LineString,
  LineStringSegment,
  LinearRing,
  MultiCurve,
  MultiGeometry,
  MultiLineString,
  MultiPoint,
  MultiPolygon,
  MultiSurface,
  OrientableCurve,
  Point,
  Polygon,
  Property,
  Ring,
  Surface,
  X,
  Y,
  Z,
  coord,
  coordinates,
  endAngle,
  exterior,
  featureMember,
  innerBoundaryIs,
  interior,
  outerBoundaryIs,
  pos,
  posList,
  radius,
  startAngle,
};

Tag tagOf(const std::string& local, bool gml) {
  static const std::unordered_map<std::string_view, Tag> tags = {
      {"CompositeCurve", Tag::CompositeCurve},
      {"CompositeSurface", Tag::CompositeSurface},
      {"Curve", Tag::Curve},
      {"LineString", Tag::LineString},
      {"LineStringSegment", Tag::LineStringSegment},
      {"LinearRing", Tag::LinearRing},
      {"MultiCurve", Tag::MultiCurve},
      {"MultiGeometry", Tag::MultiGeometry},
      {"MultiLineString", Tag::MultiLineString},
      {"MultiPoint", Tag::MultiPoint},
      {"MultiPolygon", Tag::MultiPolygon},
      {"MultiSurface", Tag::MultiSurface},
      {"OrientableCurve", Tag::OrientableCurve},
      {"Point", Tag::Point},
      {"Polygon", Tag::Polygon},
      {"Property", Tag::Property},
      {"Ring", Tag::Ring},
      {"Surface", Tag::Surface},
      {"X", Tag::X},
      {"Y", Tag::Y},
      {"Z", Tag::Z},
      {"coord", Tag::coord},
      {"coordinates", Tag::coordinates},
      {"endAngle", Tag::endAngle},
      {"exterior", Tag::exterior},
      {"featureMember", Tag::featureMember},
      {"innerBoundaryIs", Tag::innerBoundaryIs},
      {"interior", Tag::interior},
      {"outerBoundaryIs", Tag::outerBoundaryIs},
      {"pos", Tag::pos},
      {"posList", Tag::posList},
      {"radius", Tag::radius},
      {"startAngle", Tag::startAngle},
  };
  if (!gml) return Tag::Other;
  const auto it = tags.find(local);
  return it == tags.end() ? Tag::Other : it->second;
}

// Whether an element opens a feature, by its names: never, always, or
// unless a multi-line is open.
enum class FeatureKind : uint8_t { Never, Always, UnlessMultiLine };

// What the reader tells from an element's names alone, found once per
// element (or, for a document parsed ahead, once per name).
struct NameFacts {
  Tag tag = Tag::Other;
  bool gml = false;             // of the GML namespace, or the qualified name holds "gml:"
  bool featureMembers = false;  // the local name is "featureMembers"
  bool arcSegment = false;      // a curve segment given by control points
  FeatureKind feature = FeatureKind::Never;
  bool named = false;           // the schema names it a feature
  // A GML value of a feature's (its name, description or identifier).
  bool gmlValue = false;
  bool bounds = false;          // gml:boundedBy (or wfs:boundedBy)
};

}  // namespace

// ====================================================================== schema reading

namespace {

// Walks an XSD: the top-level element definitions (name and substitution
// group) and the element definitions inside complex types (name and type,
// the type taken from a simple type's restriction when the element has no
// type attribute).
class SchemaHandler : public T_SaxHandler {
public:
  struct TopElement {
    std::string name, group;
    // The substitution group is of a GML namespace, whatever its prefix
    // (told while the schema's declarations are in scope).
    bool gmlGroup = false;
  };
  std::vector<TopElement> top;
  std::vector<std::pair<std::string, TGIS_FieldType>> fields;

  void StartPrefixMapping(const std::string& p, const std::string& u) override { prefixes_[p].push_back(u); }
  void EndPrefixMapping(const std::string& p) override {
    auto it = prefixes_.find(p);
    if (it != prefixes_.end() && !it->second.empty()) it->second.pop_back();
  }

  void StartElement(const std::string& uri, const std::string& local, const std::string&,
                    const T_SaxAttributes& atts) override {
    T_SaxHandler::StartElement(uri, local, "", atts);
    const bool xsd = uri == kXsdNamespace;
    Frame f;
    f.name = xsd ? local : std::string();
    if (xsd && local == "element") {
      const std::string name = atts.getValueFromLocalName("name");
      if (stack_.size() == 1 && stack_.back().name == "schema") {
        const std::string group = atts.getValueFromLocalName("substitutionGroup");
        top.push_back({name, group, isGmlName(group)});
      }
      bool inComplex = false;
      for (const Frame& g : stack_)
        if (g.name == "complexType") inComplex = true;
      if (inComplex && !name.empty()) {
        f.field = true;
        f.fieldName = name;
        f.fieldType = atts.getValueFromLocalName("type");
      }
    } else if (xsd && local == "restriction") {
      // The nearest element definition without a type takes the base.
      for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
        if (it->field) {
          if (it->fieldType.empty()) it->fieldType = atts.getValueFromLocalName("base");
          break;
        }
    }
    stack_.push_back(std::move(f));
  }

  void EndElement(const std::string& uri, const std::string& local, const std::string& qname) override {
    T_SaxHandler::EndElement(uri, local, qname);
    if (stack_.empty()) return;
    const Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (!f.field) return;
    // A schema type the layer has no field type for (a time of day, a
    // duration, a URI) is kept as text at its place; types of other
    // namespaces (the geometry property) are no fields.
    TGIS_FieldType type = gisFieldTypeString;
    if (isXsdName(f.fieldType)) {
      schemaType(localOf(f.fieldType), type);
      fields.emplace_back(f.fieldName, type);
    }
  }

  // True when the qualified name's prefix stands for the XML Schema
  // namespace.
  bool isXsdName(const std::string& qname) const {
    const size_t c = qname.find(':');
    const std::string prefix = c == std::string::npos ? std::string() : qname.substr(0, c);
    return uriOf(prefix) == kXsdNamespace;
  }
  bool isGmlName(const std::string& qname) const {
    const size_t c = qname.find(':');
    if (c == std::string::npos) return false;
    const std::string prefix = qname.substr(0, c);
    const std::string uri = uriOf(prefix);
    return isGmlUri(uri) || (uri.empty() && prefix == "gml");
  }

private:
  struct Frame {
    std::string name;  // local name of an XSD element
    bool field = false;
    std::string fieldName, fieldType;
  };
  std::string uriOf(const std::string& prefix) const {
    const auto it = prefixes_.find(prefix);
    return it == prefixes_.end() || it->second.empty() ? std::string() : it->second.back();
  }
  std::vector<Frame> stack_;
  std::map<std::string, std::vector<std::string>> prefixes_;
};

}  // namespace

void TGIS_LayerGML::parseSchema(const std::string& path, const std::string& text) {
  SchemaHandler h;
  TGIS_XML xml(&h);
  try {
    xml.ParseText(text);
  } catch (const std::exception&) {
    // A schema that cannot be read types nothing: the document is read
    // without it. What was read before the failure still counts.
  }
  (void)path;
  // Feature names: the elements of the feature substitution group, then
  // the elements substituting for those.
  std::vector<std::string> a, b;
  for (const auto& e : h.top) {
    if (e.name.empty()) continue;
    const std::string local = localOf(e.group);
    if (e.gmlGroup && (local == "_Feature" || local == "AbstractFeature")) a.push_back(e.name);
  }
  for (const auto& e : h.top) {
    if (e.name.empty() || e.group.empty()) continue;
    for (const std::string& n : a)
      if (localOf(e.group) == n && std::find(a.begin(), a.end(), e.name) == a.end()) {
        b.push_back(e.name);
        break;
      }
  }
  featureNames_.insert(featureNames_.end(), a.begin(), a.end());
  featureNames_.insert(featureNames_.end(), b.begin(), b.end());
  // The first definition of a name wins (a set keeps large schemas linear).
  std::unordered_set<std::string> seen;
  for (const auto& s : schemaFields_) seen.insert(s.first);
  for (const auto& f : h.fields)
    if (seen.insert(f.first).second) schemaFields_.push_back(f);
}

// ====================================================================== document reading

// The reading pass: the SAX content handler over the layer's store.
struct TGIS_LayerGML::T_saxHandlerGML : public T_SaxHandler {
  TGIS_LayerGML& L;
  std::string path;

  explicit T_saxHandlerGML(TGIS_LayerGML& layer, std::string p) : L(layer), path(std::move(p)) {}

  // The line of the text being read, for its errors: as the parse ahead
  // recorded it with the text (-1: the parse is this thread's own).
  int64_t aheadLine = -1;
  int32_t textLine() const {
    return int32_t(std::min<int64_t>(aheadLine >= 0 ? aheadLine : cc::xml::CurrentLine(), INT32_MAX));
  }

  // ---- state
  bool insideFeature = false, insideGeometry = false;
  // Open multigeometries, nested ones each counted, and by nesting whether
  // each puts latitude (northing) first: its own srsName, else that of the
  // one around it. A member without a srsName of its own takes the axis
  // order of its collection.
  int32_t multiDepth = 0;
  std::vector<uint8_t> multiSwaps;
  // The srsName of the document's bounds (the Envelope in the root's
  // gml:boundedBy) puts latitude first: it holds for every geometry
  // without a srsName of its own, or of its collection. The depth of the
  // root's open gml:boundedBy (-1: none is open).
  bool documentSwap = false;
  int32_t documentBoundsDepth = -1;
  // The depth of the feature's open geometry element, the outermost one
  // (-1: none is open). What it holds is geometry: no element in it gives
  // the feature a value.
  int32_t geometryDepth = -1;
  bool fPoint = false, fMultiPoint = false, fLine = false, fMultiLine = false, fPolygon = false,
       fMultiPolygon = false, fRing = false, fArc = false, fCircle = false;
  bool readingCoords = false, insideCoord = false, pendingEmpty = false;
  // Blank text of an element with the pending flag, kept until the element
  // ends without a child element.
  bool blankKept = false;
  std::string blankText;
  // The tag of the element that started last, and of every open element
  // by depth.
  Tag qtag = Tag::Other;
  std::vector<Tag> tags;
  // By depth: the open element is a curve standing alone for a polygon's
  // ring (read as the one member of a ring).
  std::vector<uint8_t> ringCurves;
  bool isGml = false;
  std::string valueName;
  // The value named valueName is the feature's own property (false: it is
  // a value beside its properties, see placeOf).
  bool valueBeside = false;
  // The depth of the open feature's properties (its element's children).
  int32_t propertiesDepth = -1;
  // The dimension of the positions of the open element: its srsDimension,
  // else its parent's; dims keeps by depth the one each element found at
  // its start, given back at its end.
  int32_t srsDimension = 2;
  std::vector<int32_t> dims;
  TGIS_Point coord{0, 0};
  std::vector<TGIS_Point> coords;
  // The height of the open coord (coordHasZ: it gave one), and the heights
  // of coords.
  double coordZ = 0;
  bool coordHasZ = false;
  std::vector<double> coordsZ;
  TGIS_Shape* shape = nullptr;
  // The pairs of the open feature: the first pairsUsed; those beyond are
  // pairs let go of, kept with their strings' room for the next ones.
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t pairsUsed = 0;
  // By pair: a value beside the feature's properties (placeOf).
  std::vector<uint8_t> pairsBeside;
  // Shapes the open feature made (a feature without any keeps its values
  // on a shape of its own).
  int32_t featureShapes = 0;
  // The shapes of the open feature's multigeometry, each complete at its
  // member's end with the values read so far (how many pairs): at the
  // feature's end they take all of its values, those after the geometry
  // too.
  std::vector<std::pair<TGIS_Shape*, size_t>> memberShapes;
  int32_t seen = 0, total = 0;
  bool countOnly = false;
  // Elements started so far (the root is the first).
  int64_t starts = 0;
  // The extent of the complete shapes that have geometry (none yet while
  // hasExtent is false).
  TGIS_Extent extent{};
  bool hasExtent = false;
  // Element depth, and the depth of an open "featureMembers" (each child
  // of it is a feature; -1 when none is open).
  int32_t depth = 0, membersDepth = -1;
  // Open aggregates of surfaces and of curves (their members go into one
  // shape, nested ones too), and open composite curves and rings (their
  // members go into one part).
  int32_t surfacesDepth = 0, curvesDepth = 0, joinDepth = 0;
  // The kind flags and aggregate depths of the geometry being read when a
  // multigeometry started, one by nesting, given back at its end: each
  // member starts with none, and the kind of a member (a multipoint, say)
  // ends with that member, never making the members after it (or the next
  // feature's geometry) parts of it.
  struct Kinds {
    bool point, multiPoint, line, multiLine, polygon, multiPolygon, ring, arc, circle;
    int32_t surfaces, curves, joins;
  };
  std::vector<Kinds> multiKinds;
  // The next vertex starts a segment or member: it is left out when it
  // repeats the part's last vertex.
  bool joint = false;
  // An open curve segment given by control points ("Arc", "ArcString",
  // "Circle", "CircleByCenterPoint"): its points, stroked at its end.
  enum class ArcKind { None, Arcs, Circle, CircleByCenter, ArcByCenter } arcKind = ArcKind::None;
  std::vector<TGIS_Point> arcPoints;
  // The heights of arcPoints (0 where a point gave none).
  std::vector<double> arcHeights;
  // An arc by centre: its radius and its angles (degrees, counter-clockwise
  // from the first axis; the arc turns from the start to the end angle).
  double arcRadius = 0, arcStart = 0, arcEnd = 0;
  // The geometry's srsName puts latitude (northing) first.
  bool swapAxes = false;
  // An open orientable curve of orientation "-": its vertices, added in
  // reverse order at its end (one level; a reversed curve inside another
  // keeps its own direction).
  bool reversing = false;
  std::vector<TGIS_Point3D> reversed;
  // The vertex added last to the last part of a shape (no shape after a
  // new part or shape).
  const TGIS_Shape* lastShape = nullptr;
  TGIS_Point lastVertex{0, 0};
  // That vertex came without a height (the shape was 2-D then): a segment
  // of heights that starts at it gives it its height.
  bool lastFlat = false;
  void heightAtJoint(double z) {
    if (!lastFlat || !shape->getIs3D()) return;
    const int32_t n = shape->GetNumParts();
    shape->setPoint3D(n - 1, shape->GetPartSize(n - 1) - 1, {lastVertex.X, lastVertex.Y, z, 0});
    lastFlat = false;
  }
  // The text of the last character data, control characters dropped.
  std::string cleaned;
  // The numbers of one coordinates text (kept for the next), and the
  // points and heights of its tuples.
  std::vector<double> numbers, tupleXY, tupleZ;
  // The vertices of one coordinates text and their heights, added as a run.
  std::vector<TGIS_Point> runPoints;
  std::vector<double> runZ;
  // Field places by value name and whether it is a value beside the
  // properties, found once per name (-1: no field).
  struct Place {
    std::string name;
    bool beside;
    int32_t place;
  };
  std::vector<Place> places;
  // By field place: the value name of the values beside the properties
  // the field holds (empty: it holds properties).
  std::vector<std::string> besideFields;
  // One shape's values by field place: a text joined, a typed value the
  // last that is one; in the order the names first came.
  struct Merged {
    int32_t place;
    bool any;
    std::string text;
    TGIS_Variant value;
  };
  std::vector<Merged> merged;
  size_t mergedUsed = 0;
  // merged holds the first mergedPairs pairs of the open feature (SIZE_MAX:
  // none; pairs are only added until they are cleared), so the members of
  // a multigeometry share one merge.
  size_t mergedPairs = SIZE_MAX;
  // By depth, for a parse of the reader's own: the names of the elements
  // that started last there and what they tell; and what the names of the
  // open element there tell.
  struct Named {
    static constexpr uint32_t SIZE = 8;
    struct Known {
      std::string q, uri;
      NameFacts facts;
    } names[SIZE];
    uint32_t count = 0, next = 0;
  };
  std::vector<Named> named;
  std::vector<NameFacts> openFacts;
  // The depths named and openFacts take room for at their first element.
  static constexpr size_t NAMED_DEPTHS = 16;

  // Whether the open collection puts latitude first (none open: whether
  // the document's bounds do).
  bool collectionSwap() const { return multiSwaps.empty() ? documentSwap : multiSwaps.back() != 0; }

  bool anyKind() const {
    return fPoint || fMultiPoint || fLine || fMultiLine || fPolygon || fMultiPolygon || fRing || fArc || fCircle;
  }
  void clearKinds() { fPoint = fMultiPoint = fLine = fMultiLine = fPolygon = fMultiPolygon = fRing = fArc = fCircle = false; }
  Kinds kinds() const {
    return {fPoint, fMultiPoint, fLine, fMultiLine, fPolygon, fMultiPolygon, fRing, fArc, fCircle,
            surfacesDepth, curvesDepth, joinDepth};
  }
  void setKinds(const Kinds& k) {
    fPoint = k.point;
    fMultiPoint = k.multiPoint;
    fLine = k.line;
    fMultiLine = k.multiLine;
    fPolygon = k.polygon;
    fMultiPolygon = k.multiPolygon;
    fRing = k.ring;
    fArc = k.arc;
    fCircle = k.circle;
    surfacesDepth = k.surfaces;
    curvesDepth = k.curves;
    joinDepth = k.joins;
  }

  FeatureKind featureKind(const std::string& uri, const std::string& local, Tag t) const {
    // GML 3 writers put the feature member in their own namespace; a WFS
    // response holds each feature in a "member".
    if (t == Tag::featureMember || local == "featureMember") return FeatureKind::Always;
    if (local == "member" && uri.find("opengis.net/wfs") != std::string::npos) return FeatureKind::Always;
    if (std::find(L.featureNames_.begin(), L.featureNames_.end(), local) != L.featureNames_.end())
      return FeatureKind::Always;
    if (!endsWith(local, "Member")) return FeatureKind::Never;
    if (local == "geometryMember" || local == "polygonMember" || local == "pointMember") return FeatureKind::Never;
    // The members of GML 3 aggregates (surfaceMember, curveMember) and
    // line members are parts of a geometry, never features.
    if (local == "surfaceMember" || local == "curveMember" || local == "lineStringMember") return FeatureKind::Never;
    return FeatureKind::UnlessMultiLine;
  }
  bool isFeature(FeatureKind k) const {
    return k == FeatureKind::Always || (k == FeatureKind::UnlessMultiLine && !fMultiLine);
  }
  NameFacts factsOf(const std::string& uri, const std::string& local, const std::string& q) const {
    NameFacts f;
    // (A document that binds no namespace to "gml" is read by the name.)
    const bool gmlNamespace = isGmlUri(uri);
    f.tag = tagOf(local, gmlNamespace || q.compare(0, 4, "gml:") == 0);
    f.gml = gmlNamespace || q.find("gml:") != std::string::npos;
    f.featureMembers = local == "featureMembers";
    f.arcSegment = isArcSegment(local);
    f.feature = featureKind(uri, local, f.tag);
    f.named = std::find(L.featureNames_.begin(), L.featureNames_.end(), local) != L.featureNames_.end();
    f.gmlValue = f.gml && (local == "name" || local == "description" || local == "identifier");
    // (A WFS 2.0 response gives the document's bounds in its own namespace.)
    f.bounds = local == "boundedBy" && (f.gml || uri.rfind("http://www.opengis.net/wfs", 0) == 0);
    return f;
  }
  static bool isMultiGeometry(Tag t) { return t == Tag::MultiGeometry; }
  static bool isGeometry(Tag t) {
    return t == Tag::Point || t == Tag::MultiPoint || t == Tag::LineString || t == Tag::MultiLineString ||
           t == Tag::Polygon || t == Tag::MultiPolygon || t == Tag::Curve || t == Tag::LinearRing ||
           t == Tag::MultiSurface || t == Tag::MultiCurve || t == Tag::Surface || t == Tag::CompositeSurface ||
           t == Tag::CompositeCurve || t == Tag::OrientableCurve;
  }
  static bool isArcSegment(const std::string& local) {
    return local == "Arc" || local == "ArcString" || local == "Circle" || local == "CircleByCenterPoint" ||
           local == "ArcByCenterPoint";
  }

  void newShape(TGIS_ShapeType kind) {
    // A geometry that starts while the last one is still open ends it.
    if (shape) finish(shape);
    lastShape = nullptr;
    shape = L.CreateShape(kind);
    if (!shape) return;
    noteFeature(shape, insideFeature);
    if (insideFeature) ++featureShapes;
    shape->Lock(gisLockProjection);
    shape->Reset();
  }
  // The feature the shape comes from (none outside a feature).
  void noteFeature(const TGIS_Shape* s, bool inFeature) {
    const int32_t uid = s->getUid();
    if (uid < 0) return;
    L.shapeFeatures_.set(size_t(uid), inFeature && propertiesDepth >= 0 ? int32_t(L.featureStarts_.size()) - 1 : -1);
  }
  // A shape is complete (no more is added to it): unlocked, its extent
  // joins the extent of the shapes read.
  void finish(TGIS_Shape* s) {
    s->Unlock();
    // (As the document holds it: an edit from now on touches it.)
    s->clearTouched();
    if (s->getIsEmpty()) return;
    extent = hasExtent ? GisMaxExtent(extent, s->getExtent()) : s->getExtent();
    hasExtent = true;
  }

  void newPart() {
    if (!shape) return;
    const int32_t n = shape->GetNumParts();
    if (n > 0 && shape->GetPartSize(n - 1) == 0) return;
    shape->AddPart();
    lastShape = nullptr;
  }

  void geometryStep(Tag t, const std::string& local, bool arcSegment) {
    if (t == Tag::MultiPoint) {
      fMultiPoint = true;
      newShape(gisShapeTypeMultiPoint);
      newPart();
    } else if (t == Tag::Point) {
      if (fMultiPoint) {
        newPart();
      } else {
        fPoint = true;
        newShape(gisShapeTypePoint);
      }
    } else if (t == Tag::MultiLineString || t == Tag::MultiCurve) {
      // A nested aggregate adds its members to the open one.
      if (curvesDepth++ == 0) {
        fMultiLine = true;
        newShape(gisShapeTypeArc);
      }
    } else if (t == Tag::LineString || t == Tag::Curve || t == Tag::CompositeCurve) {
      // A curve or line directly inside the boundary of an open polygon
      // stands for its ring: a ring of that one member.
      const Tag parent = depth >= 1 ? tags[size_t(depth) - 1] : Tag::Other;
      if ((fPolygon || fMultiPolygon) && (parent == Tag::exterior || parent == Tag::interior ||
                                          parent == Tag::outerBoundaryIs || parent == Tag::innerBoundaryIs)) {
        ringCurves[size_t(depth)] = 1;
        ++joinDepth;
      }
      if (joinDepth > 0) {
        // A member of a composite curve or of a ring continues its part.
        joint = true;
      } else if (fMultiLine) {
        newPart();
      } else {
        fLine = true;
        newShape(gisShapeTypeArc);
        newPart();
      }
      if (t == Tag::CompositeCurve) ++joinDepth;
    } else if (t == Tag::LineStringSegment) {
      joint = true;
    } else if (arcSegment) {
      joint = true;
      if (local == "CircleByCenterPoint") fCircle = true;
      else fArc = true;
      arcKind = local == "Circle"                ? ArcKind::Circle
                : local == "CircleByCenterPoint" ? ArcKind::CircleByCenter
                : local == "ArcByCenterPoint"    ? ArcKind::ArcByCenter
                                                 : ArcKind::Arcs;
      arcPoints.clear();
      arcHeights.clear();
      arcRadius = arcStart = arcEnd = 0;
    } else if (t == Tag::MultiPolygon || t == Tag::MultiSurface || t == Tag::CompositeSurface) {
      if (surfacesDepth++ == 0) {
        fMultiPolygon = true;
        newShape(gisShapeTypePolygon);
      }
    } else if (t == Tag::Polygon || t == Tag::Surface) {
      if (fMultiPolygon) {
        newPart();
      } else {
        fPolygon = true;
        newShape(gisShapeTypePolygon);
      }
    } else if (t == Tag::LinearRing) {
      if (!fPolygon && !fMultiPolygon) {
        fRing = true;
        newShape(gisShapeTypePolygon);
      }
    } else if (t == Tag::Ring) {
      // A ring made of curves: one part.
      ++joinDepth;
    } else if (t == Tag::outerBoundaryIs || t == Tag::exterior || t == Tag::innerBoundaryIs ||
               t == Tag::interior) {
      newPart();
    } else if (t == Tag::coordinates || t == Tag::pos || t == Tag::posList || t == Tag::coord) {
      if (anyKind()) readingCoords = true;
      insideCoord = t == Tag::coord;
      coordZ = 0;
      coordHasZ = false;
    }
  }

  void StartElement(const std::string& uri, const std::string& local, const std::string& q,
                    const T_SaxAttributes& atts) override {
    T_SaxHandler::StartElement(uri, local, q, atts);
    if (countOnly) return;
    // What the names tell, kept by depth for the names met last there: an
    // element named as one of them (the records of a document are alike)
    // takes them again, and its end finds them with its depth.
    const size_t at = size_t(depth + 1);
    if (named.size() <= at) {
      // Room for a usual document's depths at once: an entry is some 650
      // bytes of names, and growing from one depth moved every entry's
      // names at each step down.
      if (named.capacity() <= at) {
        const size_t room = std::max<size_t>({NAMED_DEPTHS, 2 * named.capacity(), at + 1});
        named.reserve(room);
        openFacts.reserve(room);
      }
      named.resize(at + 1);
      openFacts.resize(at + 1);
    }
    Named& r = named[at];
    const NameFacts* facts = nullptr;
    for (uint32_t k = 0; k < r.count && !facts; ++k)
      if (r.names[k].q == q && r.names[k].uri == uri) facts = &r.names[k].facts;
    if (!facts) {
      Named::Known& n = r.names[r.next];
      n.q.assign(q);
      n.uri.assign(uri);
      n.facts = factsOf(uri, local, q);
      facts = &n.facts;
      r.next = (r.next + 1) % Named::SIZE;
      if (r.count < Named::SIZE) ++r.count;
    }
    openFacts[at] = *facts;
    startNamed(uri, local, q, *facts, atts);
  }

  // An element's start with what its names tell.
  void startNamed(const std::string& /*uri*/, const std::string& local, const std::string& q, const NameFacts& facts,
                  const T_SaxAttributes& atts) {
    if (countOnly) return;
    ++depth;
    ++starts;
    // A child element: the parent's blank text was layout, not a value.
    blankKept = false;
    const Tag t = facts.tag;
    qtag = t;
    if (tags.size() <= size_t(depth)) {
      tags.resize(size_t(depth) + 1);
      ringCurves.resize(size_t(depth) + 1);
    }
    tags[size_t(depth)] = t;
    ringCurves[size_t(depth)] = 0;
    if (dims.size() <= size_t(depth)) dims.resize(size_t(depth) + 1);
    dims[size_t(depth)] = srsDimension;
    isGml = facts.gml;
    if (depth == 2 && facts.bounds) {
      documentBoundsDepth = depth;
    } else if (isGml && depth == documentBoundsDepth + 1 && documentBoundsDepth >= 0 && local == "Envelope") {
      for (const auto& a : atts.items())
        if (a.LocalName == "srsName" && a.Uri != kXsiNamespace) documentSwap = GisGmlSwapAxes(a.Value);
    }
    // A collection in a member (a WFS answer to several queries) is no
    // feature: it holds features, each in a member of its own.
    if (insideFeature && propertiesDepth == depth + 1 && featureShapes == 0 && pairsUsed == 0 && !insideGeometry &&
        multiDepth == 0 && !L.featureStarts_.empty() && L.featureStarts_.back() == starts &&
        isCollectionName(local)) {
      insideFeature = false;
      propertiesDepth = -1;
      L.featureStarts_.pop_back();
      return;
    }
    // The root, a collection its schema names a feature, is none once one
    // of its members starts: each member is a feature of its own.
    if (insideFeature && propertiesDepth < 0 && depth == 2 &&
        (facts.featureMembers || isFeature(facts.feature)) && multiDepth == 0 && !insideGeometry) {
      insideFeature = false;
      clearPairs();
    }
    if (!insideFeature && facts.featureMembers) {
      membersDepth = depth;
      return;
    }
    // A feature of "featureMembers" (its own attributes are its values) or
    // a feature element.
    const bool listed = !insideFeature && membersDepth >= 0 && depth == membersDepth + 1;
    if (listed || (!insideFeature && isFeature(facts.feature))) {
      insideFeature = true;
      // A member element ("featureMember", "member") holds the feature
      // element; a listed or named feature is that element itself. The
      // root (a collection its schema names a feature) has no properties:
      // its name and description are the document's.
      propertiesDepth = depth <= 1 ? -1 : listed || facts.named ? depth + 1 : depth + 2;
      if (propertiesDepth >= 0) L.featureStarts_.push_back(listed || facts.named ? starts : starts + 1);
      featureShapes = 0;
      geometryDepth = -1;
      memberShapes.clear();
      clearPairs();
      if (shape) {
        finish(shape);
        shape = nullptr;
      }
      if (!listed) return;
    }
    if (!insideGeometry && isGeometry(t)) {
      insideGeometry = true;
      srsDimension = 2;
      swapAxes = collectionSwap();
      if (!insideFeature) clearPairs();
    } else if (isMultiGeometry(t)) {
      ++multiDepth;
      bool swap = collectionSwap();
      if (isGml)
        for (const auto& a : atts.items())
          if (a.LocalName == "srsName" && a.Uri != kXsiNamespace) swap = GisGmlSwapAxes(a.Value);
      multiSwaps.push_back(swap ? 1 : 0);
      swapAxes = swap;
      multiKinds.push_back(kinds());
      setKinds({});
    }
    if (insideFeature && geometryDepth < 0 && isGml && (isGeometry(t) || isMultiGeometry(t))) geometryDepth = depth;
    const bool values = geometryDepth < 0;
    if (!insideFeature && !insideGeometry) return;
    if (isGml) geometryStep(t, local, facts.arcSegment);
    if (t == Tag::OrientableCurve && !reversing && trimmed(atts.getValueFromLocalName("orientation")) == "-") {
      reversing = true;
      reversed.clear();
    }
    valueBeside = false;
    // xsi:nil marks an element without value: nothing is added for it.
    for (const auto& a : atts.items())
      if (a.Uri == kXsiNamespace && a.LocalName == "nil" && (a.Value == "true" || a.Value == "1")) {
        valueName.clear();
        pendingEmpty = false;
        return;
      }
    // The name, description and identifier GML gives every feature are
    // values beside its properties, named as those elements.
    const bool gmlValue = facts.gmlValue && values && insideFeature && depth == propertiesDepth;
    if (gmlValue) {
      valueName = local;
      valueBeside = true;
      pendingEmpty = true;
    }
    int32_t count = 0;
    for (const auto& a : atts.items())
      if (a.Uri != kXsiNamespace) ++count;
    if (count == 0) {
      if (gmlValue) {
      } else if (isGml || !values) {
        valueName.clear();
      } else {
        valueName = local;
        pendingEmpty = true;
      }
      return;
    }
    if (q == "g:PROPERTIES") return;
    // The text of an element with attributes is its own value too (a
    // measure with its unit), not the value of the element before it.
    if (gmlValue) {
    } else if (!isGml && values) {
      valueName = local;
      pendingEmpty = true;
    } else if (!values) {
      valueName.clear();
    }
    for (const auto& a : atts.items()) {
      if (a.Uri == kXsiNamespace) continue;
      if (a.LocalName == "srsDimension") {
        double d = 0;
        srsDimension = GisTryStrToFloat(trimmed(a.Value), '.', d) && d == std::floor(d) && d >= 1 && d <= 4
                           ? int32_t(d)
                           : 2;
        continue;
      }
      if (isGml) {
        if (a.LocalName == "srsName") swapAxes = GisGmlSwapAxes(a.Value);
        if (gmlValue && a.LocalName == "codeSpace") {
          std::string& codeSpace = local == "identifier" ? L.identifierCodeSpace_ : L.nameCodeSpace_;
          if (local != "description" && codeSpace.empty()) codeSpace = a.Value;
        }
        if (t == Tag::Property && values) {
          valueName = a.Value;
          pendingEmpty = true;
        }
        continue;
      }
      if (!values) continue;
      std::pair<std::string, std::string>& p = newPair(true);
      p.first.assign(local).append(1, '_').append(a.LocalName);
      p.second.assign(a.Value);
    }
  }

  // Adds the vertices of a coordinates text. The text may be the raw
  // character data: tab and line feed separate as blanks do. False, and
  // nothing done, for a text that holds another control character (the
  // caller drops those first) or only blanks (no text to the caller).
  bool addCoordinates(std::string_view text) {
    std::vector<double>& v = numbers;
    v.clear();
    bool any = false, bad = false;
    size_t i = 0;
    const size_t n = text.size();
    auto separator = [](char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; };
    // Two commas in one blank-free run: a tuple with a height.
    int32_t commas = 0;
    bool threeNumbers = false;
    while (i < n) {
      for (; i < n && separator(text[i]); ++i) {
        if (text[i] != ',') commas = 0;
        else if (++commas == 2) threeNumbers = true;
      }
      if (i < n) any = true;
      // Most numbers are read in the one pass that finds their end.
      if (!bad && i < n) {
        double d = 0;
        if (plainCoordinate(text, i, d)) {
          v.push_back(d);
          continue;
        }
      }
      size_t j = i;
      while (j < n && !separator(text[j])) {
        if (uint8_t(text[j]) < 32) return false;
        ++j;
      }
      if (j > i && !bad) {
        double d = 0;
        if (coordinateNumber(text.substr(i, j - i), d)) v.push_back(d);
        else bad = true;
      }
      i = j;
    }
    // Blanks alone are no text; a comma is.
    if (!any && text.find(',') == std::string_view::npos) return false;
    if (!shape) return true;
    if (shape->getIsEmpty() && shape->GetNumParts() == 0) shape->AddPart();
    if (bad) throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, textLine(), "; bad coordinate");
    // Tuples of a "coordinates" text with two or three numbers each; any
    // with three makes the geometry 3-D (the others at height 0).
    bool tupleHeights = false;
    const bool tuples = threeNumbers && qtag == Tag::coordinates && readTuples(text, tupleHeights);
    // A pos is one position: three numbers without a dimension are a height.
    const size_t group = tuples                                              ? 2
                         : srsDimension > 2                                  ? size_t(srsDimension)
                         : qtag == Tag::pos && srsDimension == 2 && v.size() == 3 ? 3
                                                                             : 2;
    const std::vector<double>& xy = tuples ? tupleXY : v;
    if (xy.size() % group != 0)
      throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, textLine(), "; incomplete coordinates");
    if ((tuples ? tupleHeights : group >= 3) && !shape->getIs3D()) shape->setIs3D(true);
    if (arcKind != ArcKind::None || reversing) {
      for (size_t k = 0; k + group <= xy.size(); k += group) {
        const TGIS_Point p = swapAxes ? TGIS_Point{xy[k + 1], xy[k]} : TGIS_Point{xy[k], xy[k + 1]};
        const double z = tuples ? tupleZ[k / 2] : group >= 3 ? xy[k + 2] : 0;
        // The control points of a curve segment wait for its end.
        if (arcKind != ArcKind::None) {
          arcPoints.push_back(p);
          arcHeights.push_back(z);
        } else {
          addVertex(p, z);
        }
      }
      return true;
    }
    // The whole text goes to the shape as one run, as addVertex of each
    // vertex would add it.
    const bool heights = shape->getIs3D();
    runPoints.clear();
    runZ.clear();
    for (size_t k = 0; k + group <= xy.size(); k += group) {
      runPoints.push_back(swapAxes ? TGIS_Point{xy[k + 1], xy[k]} : TGIS_Point{xy[k], xy[k + 1]});
      if (heights) runZ.push_back(tuples ? tupleZ[k / 2] : group >= 3 ? xy[k + 2] : 0);
    }
    addRun();
    return true;
  }

  // Adds runPoints (and runZ on a 3-D shape) to the last part as addVertex
  // of each would: the first one left out where it repeats the end of the
  // segment or member before.
  void addRun() {
    if (runPoints.empty()) return;
    size_t first = 0;
    if (joint) {
      joint = false;
      const TGIS_Point& p = runPoints.front();
      if (lastShape == shape && lastVertex.X == p.X && lastVertex.Y == p.Y) {
        const int32_t n = shape->GetNumParts();
        if (n > 0 && shape->GetPartSize(n - 1) > 0) {
          first = 1;
          if (!runZ.empty()) heightAtJoint(runZ.front());
        }
      }
    }
    if (first == runPoints.size()) return;
    const std::span<const TGIS_Point> pts(runPoints.data() + first, runPoints.size() - first);
    if (shape->getIs3D()) shape->AddPoints(pts, std::span<const double>(runZ.data() + first, pts.size()));
    else shape->AddPoints(pts);
    lastShape = shape;
    lastVertex = runPoints.back();
    lastFlat = !shape->getIs3D();
  }

  // The tuples of a "coordinates" text (blanks between tuples, commas
  // between a tuple's numbers) into tupleXY and tupleZ. False when a tuple
  // has other than two or three numbers: the text is then read as numbers
  // in pairs, as before.
  bool readTuples(std::string_view text, bool& heights) {
    tupleXY.clear();
    tupleZ.clear();
    heights = false;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
      while (i < n && blank(text[i])) ++i;
      if (i >= n) break;
      size_t j = i;
      while (j < n && !blank(text[j])) ++j;
      const std::string_view tuple = text.substr(i, j - i);
      double d[3] = {0, 0, 0};
      size_t count = 0, a = 0;
      while (true) {
        const size_t c = tuple.find(',', a);
        const std::string_view one = tuple.substr(a, c == std::string_view::npos ? std::string_view::npos : c - a);
        if (count == 3 || one.empty() || !coordinateNumber(one, d[count])) return false;
        ++count;
        if (c == std::string_view::npos) break;
        a = c + 1;
      }
      if (count < 2) return false;
      tupleXY.push_back(d[0]);
      tupleXY.push_back(d[1]);
      tupleZ.push_back(d[2]);
      heights = heights || count == 3;
      i = j;
    }
    return !tupleZ.empty();
  }

  // Adds a vertex to the last part; the first vertex of a segment or
  // member that repeats the end of the one before is the same point. (A
  // polygon's part reads back closed, so the last vertex added is kept
  // here; a new part or shape forgets it.)
  void addVertex(const TGIS_Point& p, double z = 0) {
    if (reversing) {
      if (joint) {
        joint = false;
        if (!reversed.empty() && reversed.back().X == p.X && reversed.back().Y == p.Y) return;
      }
      reversed.push_back({p.X, p.Y, z, 0});
      return;
    }
    if (joint) {
      joint = false;
      if (lastShape == shape && lastVertex.X == p.X && lastVertex.Y == p.Y) {
        const int32_t n = shape->GetNumParts();
        if (n > 0 && shape->GetPartSize(n - 1) > 0) {
          heightAtJoint(z);
          return;
        }
      }
    }
    if (shape->getIs3D()) shape->AddPoint3D({p.X, p.Y, z, 0});
    else shape->AddPoint(p);
    lastShape = shape;
    lastVertex = p;
    lastFlat = !shape->getIs3D();
  }

  // Strokes the arc from p0 through p1 to p2 (the whole circle through the
  // three points with full) into the last part, 40 segments per turn, the
  // ends exact. Three points on one line give the straight segments. The
  // heights z0, z1, z2 of the three points hold at them; a point between
  // two of them takes a height interpolated by its turn along the arc (a
  // full circle goes back from z2 to z0).
  void strokeArc(const TGIS_Point& p0, const TGIS_Point& p1, const TGIS_Point& p2, bool full, double z0 = 0,
                 double z1 = 0, double z2 = 0) {
    TGIS_Point c;
    double r = 0, start = 0, stop = 0;
    if (!GisCircleFrom3Points(p0, p1, p2, c, r, start, stop) || !(r > 0) || !std::isfinite(r)) {
      addVertex(p0, z0);
      addVertex(p1, z1);
      addVertex(p2, z2);
      return;
    }
    // From the first point to the third, the way that passes the second
    // (counter-clockwise when the second lies within the counter-clockwise
    // turn from the first to the third).
    const double a0 = std::atan2(p0.Y - c.Y, p0.X - c.X);
    auto turn = [&](const TGIS_Point& p) {
      return std::fmod(std::atan2(p.Y - c.Y, p.X - c.X) - a0 + 4 * kPi, 2 * kPi);
    };
    const double t1 = turn(p1), t2 = turn(p2);
    const bool ccw = t1 <= t2;
    const double sweep = full ? (ccw ? 2 * kPi : -2 * kPi) : (ccw ? t2 : t2 - 2 * kPi);
    const int32_t n = std::max<int32_t>(4, int32_t(std::lround(std::fabs(sweep) / (2 * kPi) * kArcSegments)));
    // The turns from p0 to p1 and to p2 along the sweep, and the whole.
    const double whole = std::fabs(sweep);
    const double s1 = ccw ? t1 : (t1 > 0 ? 2 * kPi - t1 : 0);
    const double s2 = full ? (ccw ? t2 : (t2 > 0 ? 2 * kPi - t2 : 0)) : whole;
    auto between = [](double za, double zb, double u, double from, double to) {
      return to > from ? za + (zb - za) * (u - from) / (to - from) : zb;
    };
    auto height = [&](double u) {
      if (u <= s1) return between(z0, z1, u, 0, s1);
      if (u <= s2) return between(z1, z2, u, s1, s2);
      return between(z2, z0, u, s2, whole);
    };
    addVertex(p0, z0);
    for (int32_t k = 1; k < n; ++k) {
      const double a = a0 + sweep * k / n;
      addVertex({c.X + r * std::cos(a), c.Y + r * std::sin(a)}, height(whole * k / n));
    }
    if (full) addVertex(p0, z0);
    else addVertex(p2, z2);
  }

  // The end of a curve segment given by control points: an arc through
  // every three points (each arc of an arc string starting where the one
  // before ends), or the circle through the first three.
  void endArcSegment() {
    const ArcKind kind = arcKind;
    arcKind = ArcKind::None;
    std::vector<TGIS_Point> pts;
    pts.swap(arcPoints);
    std::vector<double> zs;
    zs.swap(arcHeights);
    zs.resize(pts.size(), 0);
    if (!shape || kind == ArcKind::CircleByCenter) return;
    if (shape->GetNumParts() == 0) shape->AddPart();
    if (kind == ArcKind::ArcByCenter) {
      const double sweep = (arcEnd - arcStart) * kPi / 180;
      if (pts.empty() || !(arcRadius > 0) || !std::isfinite(arcRadius) || !std::isfinite(sweep) ||
          std::fabs(sweep) > 2 * kPi + 1e-9)
        return;
      const TGIS_Point c = pts[0];
      const double a0 = arcStart * kPi / 180;
      const int32_t n = std::max<int32_t>(4, int32_t(std::lround(std::fabs(sweep) / (2 * kPi) * kArcSegments)));
      for (int32_t k = 0; k <= n; ++k) {
        const double a = a0 + sweep * k / n;
        addVertex({c.X + arcRadius * std::cos(a), c.Y + arcRadius * std::sin(a)}, zs[0]);
      }
      return;
    }
    if (kind == ArcKind::Circle && pts.size() >= 3) {
      strokeArc(pts[0], pts[1], pts[2], true, zs[0], zs[1], zs[2]);
      return;
    }
    size_t k = 0;
    for (; k + 2 < pts.size(); k += 2) {
      strokeArc(pts[k], pts[k + 1], pts[k + 2], false, zs[k], zs[k + 1], zs[k + 2]);
      joint = true;
    }
    // Points that make no whole arc stay as they are.
    for (size_t i = k == 0 ? 0 : k + 1; i < pts.size(); ++i) addVertex(pts[i], zs[i]);
    joint = false;
  }

  // A circle by centre and radius: the whole circle into the last part.
  void buildCircle(std::string_view text) {
    double r = 0;
    if (!GisTryStrToFloat(text, '.', r) || !(r > 0) || !std::isfinite(r) || !shape || arcPoints.empty()) return;
    const TGIS_Point c = arcPoints[0];
    const double z = arcHeights.empty() ? 0 : arcHeights[0];
    arcPoints.clear();
    arcHeights.clear();
    if (shape->GetNumParts() == 0) shape->AddPart();
    // From angle 0 round to it again; the first point joins the segment
    // before when it ends there.
    const TGIS_Point first{c.X + r, c.Y};
    joint = true;
    addVertex(first, z);
    for (int32_t k = 1; k < kArcSegments; ++k) {
      const double a = 2 * kPi * k / kArcSegments;
      addVertex({c.X + r * std::cos(a), c.Y + r * std::sin(a)}, z);
    }
    addVertex(first, z);
  }

  void Characters(const std::string& raw) override {
    T_SaxHandler::Characters(raw);
    charactersView(raw);
  }
  // The text of Characters, also as the parse ahead plays it from its
  // block (no copy).
  void charactersView(std::string_view raw) {
    if (countOnly) return;
    // Coordinates are read from the text as it came, unless it holds
    // control characters to drop.
    if (readingCoords && !insideCoord && addCoordinates(raw)) return;
    // Layout between elements (blanks and control characters only) matters
    // only as the blank value of an element that waits for one.
    if (!(pendingEmpty && insideFeature) &&
        std::all_of(raw.begin(), raw.end(), [](char c) { return uint8_t(c) <= 32; }))
      return;
    // Control characters dropped into a buffer kept for the next text; tab,
    // line feed and carriage return are a value's own characters (as other
    // readers keep them). In coordinates tab and line feed are blanks and
    // a carriage return is dropped.
    std::string& untrimmed = cleaned;
    untrimmed.resize(raw.size());
    {
      char* out = untrimmed.data();
      const bool numbers = readingCoords && !insideCoord;
      for (const char c : raw) {
        if (uint8_t(c) >= 32) *out++ = c;
        else if (c == '\t' || c == '\n') *out++ = numbers ? ' ' : c;
        else if (c == '\r' && !numbers) *out++ = c;
      }
      untrimmed.resize(size_t(out - untrimmed.data()));
    }
    size_t from = 0, to = untrimmed.size();
    while (from < to && uint8_t(untrimmed[from]) <= 32) ++from;
    while (to > from && uint8_t(untrimmed[to - 1]) <= 32) --to;
    const std::string_view text = std::string_view(untrimmed).substr(from, to - from);
    if (!text.empty()) {
      if (insideCoord && insideFeature && insideGeometry) {
        double d = 0;
        if (qtag == Tag::X && GisTryStrToFloat(text, '.', d)) coord.X = d;
        if (qtag == Tag::Y && GisTryStrToFloat(text, '.', d)) coord.Y = d;
        if (qtag == Tag::Z && GisTryStrToFloat(text, '.', d)) {
          coordZ = d;
          coordHasZ = true;
        }
      }
      if (readingCoords && !insideCoord) {
        addCoordinates(text);
      } else if (arcKind == ArcKind::ArcByCenter &&
                 (qtag == Tag::radius || qtag == Tag::startAngle || qtag == Tag::endAngle)) {
        double d = 0;
        if (GisTryStrToFloat(text, '.', d))
          (qtag == Tag::radius ? arcRadius : qtag == Tag::startAngle ? arcStart : arcEnd) = d;
      } else if (fCircle && qtag == Tag::radius) {
        buildCircle(text);
      } else if (insideFeature && geometryDepth < 0) {
        addPair(valueName, untrimmed);
        pendingEmpty = false;
      }
    } else if (pendingEmpty && insideFeature) {
      blankKept = true;
      blankText = untrimmed;
      pendingEmpty = false;
    }
  }

  // A pair at the end of the list, its strings taken from the spare ones.
  std::pair<std::string, std::string>& newPair(bool beside) {
    if (pairsUsed == pairs.size()) {
      pairs.emplace_back();
      pairsBeside.push_back(0);
    }
    pairsBeside[pairsUsed] = beside ? 1 : 0;
    return pairs[pairsUsed++];
  }
  void clearPairs() {
    pairsUsed = 0;
    mergedPairs = SIZE_MAX;
  }

  void addPair(const std::string& name, const std::string& value) {
    if (name.empty()) return;
    std::pair<std::string, std::string>& p = newPair(valueBeside);
    p.first.assign(name);
    p.second.assign(value);
  }

  void EndElement(const std::string& uri, const std::string& local, const std::string& q) override {
    T_SaxHandler::EndElement(uri, local, q);
    // The end names the element that started last at this depth (the
    // parser has matched the tags).
    const NameFacts* facts = depth > 0 && size_t(depth) < openFacts.size() ? &openFacts[size_t(depth)] : nullptr;
    endNamed(uri, local, q, facts);
  }

  // An element's end; facts, when given, are what its names tell (else
  // found here as far as they are needed).
  void endNamed(const std::string& uri, const std::string& local, const std::string& q, const NameFacts* facts) {
    ++seen;
    if (L.Viewer && seen % 100 == 0) {
      bool abort = false;
      L.Viewer->BusyShake(&L, seen, total, abort);
      if (abort) countOnly = true;
    }
    if (countOnly) return;
    const int32_t endDepth = depth--;
    if (endDepth == geometryDepth) geometryDepth = -1;
    if (endDepth == documentBoundsDepth) documentBoundsDepth = -1;
    if (endDepth >= 0 && size_t(endDepth) < dims.size()) srsDimension = dims[size_t(endDepth)];
    // The tag found when the element started.
    const Tag t = endDepth >= 0 && size_t(endDepth) < tags.size() ? tags[size_t(endDepth)]
                  : facts                                          ? facts->tag
                                                                   : factsOf(uri, local, q).tag;
    if (blankKept) {
      blankKept = false;
      if (insideFeature) addPair(valueName, blankText);
    }
    pendingEmpty = false;
    if (t == Tag::coord && insideFeature && insideGeometry) {
      coords.push_back(swapAxes ? TGIS_Point{coord.Y, coord.X} : coord);
      coordsZ.push_back(coordZ);
      if (coordHasZ && shape && !shape->getIs3D()) shape->setIs3D(true);
      readingCoords = false;
    }
    if (isMultiGeometry(t)) {
      if (multiDepth > 0) --multiDepth;
      if (!multiSwaps.empty()) multiSwaps.pop_back();
      swapAxes = collectionSwap();
      if (!multiKinds.empty()) {
        setKinds(multiKinds.back());
        multiKinds.pop_back();
      }
      // A collection standing alone (outside any feature) was the whole
      // geometry.
      if (multiDepth == 0 && !insideFeature) {
        insideGeometry = false;
        clearKinds();
      }
      return;
    }
    if (t == Tag::coordinates || t == Tag::pos || t == Tag::posList) {
      readingCoords = false;
      return;
    }
    if (t == Tag::innerBoundaryIs || t == Tag::outerBoundaryIs || t == Tag::interior || t == Tag::exterior) {
      flushCoords();
      insideCoord = false;
      return;
    }
    if (arcKind != ArcKind::None && isGml && (facts ? facts->arcSegment : isArcSegment(local))) {
      endArcSegment();
      return;
    }
    if (membersDepth >= 0 && endDepth == membersDepth + 1 && insideFeature) {
      unprepareGeometry(true);
      return;
    }
    if (endDepth == membersDepth) {
      membersDepth = -1;
      return;
    }
    if (isFeature(facts ? facts->feature : featureKind(uri, local, t))) {
      unprepareGeometry(true);
      return;
    }
    if (t == Tag::Ring) {
      if (joinDepth > 0) --joinDepth;
      return;
    }
    if (t == Tag::OrientableCurve && reversing) {
      endReversed();
      return;
    }
    const bool surfaces = t == Tag::MultiPolygon || t == Tag::MultiSurface || t == Tag::CompositeSurface;
    const bool curves = t == Tag::MultiLineString || t == Tag::MultiCurve;
    if (surfaces && surfacesDepth > 0) --surfacesDepth;
    if (curves && curvesDepth > 0) --curvesDepth;
    if (t == Tag::CompositeCurve && joinDepth > 0) --joinDepth;
    // Vertices given one "gml:coord" at a time belong to the part that
    // ends here (each line of a multi-line its own).
    if (t == Tag::LineString || t == Tag::LinearRing || t == Tag::Point || t == Tag::Curve) flushCoords();
    // A curve that stood for a ring ends the ring; the polygon stays open.
    if ((t == Tag::Curve || t == Tag::CompositeCurve || t == Tag::LineString) && endDepth >= 0 &&
        size_t(endDepth) < ringCurves.size() && ringCurves[size_t(endDepth)]) {
      ringCurves[size_t(endDepth)] = 0;
      if (joinDepth > 0) --joinDepth;
      return;
    }
    const bool geometryEnd =
        t == Tag::MultiPoint || (t == Tag::Point && !fMultiPoint) ||
        ((t == Tag::LineString || t == Tag::Curve || t == Tag::CompositeCurve) && !fMultiLine && joinDepth == 0) ||
        ((t == Tag::Polygon || t == Tag::Surface) && !fMultiPolygon) || (curves && curvesDepth == 0) ||
        (surfaces && surfacesDepth == 0) || (t == Tag::LinearRing && fRing);
    if (geometryEnd) {
      if ((!insideFeature && (!fMultiPolygon || surfaces)) || multiDepth > 0) unprepareGeometry(false);
      return;
    }
    if (L.OnAfterAddingMember && !L.AddingMemberNames.empty())
      for (const std::string& n : L.AddingMemberNames)
        if (n == local) {
          const std::vector<std::pair<std::string, std::string>> now(pairs.begin(),
                                                                     pairs.begin() + ptrdiff_t(pairsUsed));
          L.OnAfterAddingMember(&L, local, now);
        }
  }

  // The end of a reversed orientable curve: its vertices from its end to
  // its start, joining the member before.
  void endReversed() {
    reversing = false;
    std::vector<TGIS_Point3D> pts;
    pts.swap(reversed);
    if (!shape || pts.empty()) return;
    if (shape->GetNumParts() == 0) shape->AddPart();
    joint = true;
    for (auto it = pts.rbegin(); it != pts.rend(); ++it) addVertex({it->X, it->Y}, it->Z);
    joint = false;
  }

  void flushCoords() {
    if (shape && !coords.empty()) {
      if (shape->GetNumParts() == 0) shape->AddPart();
      for (size_t k = 0; k < coords.size(); ++k) addVertex(coords[k], k < coordsZ.size() ? coordsZ[k] : 0);
    }
    coords.clear();
    coordsZ.clear();
  }

  // Ends the geometry (and, at a feature's end, the feature): the pairs go
  // to its shape. A feature that had no geometry keeps its own values on
  // a shape without geometry, never on the shape made before it.
  void unprepareGeometry(bool featureEnd) {
    const bool hadFeature = insideFeature;
    const bool insideMulti = multiDepth > 0;
    if (!insideMulti) insideFeature = insideGeometry = false;
    // The geometry (or the collection's member) has ended, and its kind
    // with it.
    clearKinds();
    surfacesDepth = curvesDepth = joinDepth = 0;
    // A reversed curve that was the geometry itself ends with it.
    if (reversing) endReversed();
    // A member's own srsName held for that member only.
    swapAxes = collectionSwap();
    arcKind = ArcKind::None;
    arcPoints.clear();
    arcHeights.clear();
    joint = false;
    if (!shape && featureEnd && hadFeature && featureShapes == 0 && pairsUsed > 0) {
      shape = L.CreateShape(gisShapeTypePoint);
      if (shape) {
        noteFeature(shape, hadFeature);
        shape->Lock(gisLockProjection);
      }
    }
    // The members of the feature's multigeometry take the values that
    // came after them.
    if (featureEnd) {
      for (const auto& [s, used] : memberShapes)
        if (used < pairsUsed) setPairs(s);
      memberShapes.clear();
    }
    if (shape) {
      setPairs(shape);
      if (insideMulti && hadFeature) memberShapes.emplace_back(shape, pairsUsed);
      flushCoords();
      if (!insideMulti) clearPairs();
      // The shape is complete: its buffers keep no room to grow.
      shape->ReleaseSlack();
      finish(shape);
      shape = nullptr;
    } else {
      coords.clear();
      coordsZ.clear();
      if (!insideMulti) clearPairs();
    }
  }

  static TGIS_Variant typed(TGIS_FieldType type, const std::string& text) {
    if (type == gisFieldTypeNumber || type == gisFieldTypeFloat) {
      // A whole number keeps every digit (beyond 2^53 a double would not).
      const std::string_view v = trimmedView(text);
      int64_t whole = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), whole);
      if (type == gisFieldTypeNumber && !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size())
        return TGIS_Variant(whole);
      // An integer beyond the 64-bit ones, of more digits than a double
      // keeps, stays its text, which the field takes whole (a fraction is
      // a real, as it was).
      // (Its significant digits are some of the text's digits: a text of
      // no more digits than a double keeps needs no canonical form.)
      if (type == gisFieldTypeNumber &&
          size_t(std::count_if(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) >
              cc::kDoubleDigits) {
        std::string canonical;
        if (cc::DecimalNeedsText(v, canonical) && canonical.find('.') == std::string::npos)
          return TGIS_Variant(std::string(v));
      }
      double d = 0;
      if (coordinateNumber(v, d)) return TGIS_Variant(d);
      return TGIS_Variant::Null();
    }
    const std::string t = trimmed(text);
    switch (type) {
      case gisFieldTypeBoolean: {
        const std::string l = lowerAscii(t);
        if (l == "true" || l == "1" || l == "t" || l == "y" || l == "yes") return TGIS_Variant(true);
        if (l == "false" || l == "0" || l == "f" || l == "n" || l == "no") return TGIS_Variant(false);
        return TGIS_Variant::Null();
      }
      case gisFieldTypeDate: {
        double days = 0;
        // A date, or a date and a time of day (xsd:dateTime, with the
        // fraction of its seconds; a zone is not kept).
        if (t.size() >= 19 && (t[10] == 'T' || t[10] == ' ')) {
          size_t end = 19;
          if (end < t.size() && t[end] == '.')
            while (end + 1 < t.size() && t[end + 1] >= '0' && t[end + 1] <= '9') ++end;
          if (end > 19) ++end;
          if (GisIsoStrToDateTime(t.substr(0, end), days) || GisIsoStrToDateTime(t.substr(0, 19), days))
            return TGIS_Variant::Date(days);
        }
        if (GisIsoStrToDateTime(t.substr(0, std::min<size_t>(t.size(), 10)), days))
          return TGIS_Variant::Date(days);
        return TGIS_Variant::Null();
      }
      default: return TGIS_Variant(text);
    }
  }

  // The field of a value name, made when missing (typed by the schema);
  // -1 for a name the layer cannot take.
  //
  // Values beside the feature's properties (an attribute's, named as its
  // element and the attribute: "roads_id" for gml:id on "roads"; the
  // feature's gml:name, gml:description and gml:identifier) never join
  // a property's values. Such a value takes the field of its own name while
  // no property of the document has that name (compared as fields are,
  // without regard to case); when one has (in the schema, or met in any
  // feature, before or after), the property keeps the name and the value
  // beside it takes the name followed by "_1" (or the first of "_2", "_3"...
  // that no field and no schema property has).
  int32_t placeOf(const std::string& name, bool beside) {
    for (const Place& p : places)
      if (p.beside == beside && p.name == name) return p.place;
    int32_t index = L.FindField(name);
    if (index >= 0 && beside != besideField(index)) {
      if (beside) {
        // A property has the name: the value beside takes another.
        index = makeField(freeName(name), true, name);
      } else {
        // A value beside the properties had the name first: its field is
        // renamed (its values stay), the property takes a field of its own.
        TGIS_FieldInfo* f = L.FieldInfo(index);
        const std::string renamed = freeName(besideFields[size_t(index)]);
        f->Name = f->NewName = renamed;
        L.fieldsChangedInPlace();
        index = makeField(name, false, name);
      }
    } else if (index < 0) {
      index = makeField(beside && schemaHas(name) ? freeName(name) : name, beside, name);
    }
    places.push_back({name, beside, index});
    return index;
  }
  bool besideField(int32_t index) const {
    return size_t(index) < besideFields.size() && !besideFields[size_t(index)].empty();
  }
  // The schema's property names in upper case, made at the first look-up
  // (the schema is read before the document).
  std::unordered_set<std::string> schemaNames;
  bool schemaNamesMade = false;
  bool schemaHas(const std::string& name) {
    if (!schemaNamesMade) {
      for (const auto& f : L.schemaFields_) schemaNames.insert(GisUpperCase(f.first));
      schemaNamesMade = true;
    }
    return schemaNames.count(GisUpperCase(name)) > 0;
  }
  std::string freeName(const std::string& name) {
    for (int32_t k = 1;; ++k) {
      std::string n = name + "_" + std::to_string(k);
      if (L.FindField(n) < 0 && !schemaHas(n)) return n;
    }
  }
  int32_t makeField(const std::string& name, bool beside, const std::string& valueName) {
    TGIS_FieldType type = gisFieldTypeString;
    if (!beside)
      for (const auto& f : L.schemaFields_)
        if (f.first == name) type = f.second;
    int32_t index = -1;
    try {
      L.AddFieldInternal(name, type, 1, 0, false, 0);
      index = L.FindField(name);
    } catch (const EGIS_Exception&) {
      index = -1;
    }
    if (index >= 0 && beside) {
      if (besideFields.size() <= size_t(index)) besideFields.resize(size_t(index) + 1);
      besideFields[size_t(index)] = valueName;
    }
    return index;
  }

  // Every pair set on the shape (addAtributesToShape), with one write per
  // field: texts joined in order, a typed field the last value that is one.
  void setPairs(TGIS_Shape* s) {
    mergePairs();
    for (size_t k = 0; k < mergedUsed; ++k) {
      const Merged& m = merged[k];
      if (!m.any) continue;
      if (L.FieldInfo(m.place)->FieldType == gisFieldTypeString) {
        // The shape is new (the pairs are set once, when its geometry
        // ends): it holds no value to join with.
        L.SetFieldAt(s, m.place, TGIS_Variant(std::string_view(m.text)));
      } else {
        L.SetFieldAt(s, m.place, m.value);
      }
    }
  }

  // The pairs merged by field into merged (unless they are already).
  void mergePairs() {
    if (mergedPairs == pairsUsed) return;
    mergedPairs = pairsUsed;
    mergedUsed = 0;
    for (size_t i = 0; i < pairsUsed; ++i) {
      const auto& [name, value] = pairs[i];
      const int32_t index = placeOf(name, pairsBeside[i] != 0);
      if (index < 0) continue;
      TGIS_FieldInfo* fi = L.FieldInfo(index);
      if (!fi || value.empty()) continue;
      size_t k = 0;
      while (k < mergedUsed && merged[k].place != index) ++k;
      if (k == mergedUsed) {
        if (k == merged.size()) merged.emplace_back();
        merged[k].place = index;
        merged[k].any = false;
        merged[k].text.clear();
        merged[k].value = TGIS_Variant();
        ++mergedUsed;
      }
      Merged& m = merged[k];
      if (fi->FieldType == gisFieldTypeString) {
        m.text += value;
        m.any = true;
        continue;
      }
      TGIS_Variant v = typed(fi->FieldType, value);
      if (v.IsEmptyOrNull()) continue;
      widenDecimals(index, value, v);
      m.value = std::move(v);
      m.any = true;
    }
  }

  // A number field keeps the decimals its values show (widened as a text
  // field is by its values), so that no value is rounded.
  // A value that is no integer of 64 bits (in exponent form, "1e300" or
  // "1e-7") makes it a field of reals too: its value is kept, not rounded
  // nor refused.
  void widenDecimals(int32_t index, const std::string& value, const TGIS_Variant& typedValue) {
    TGIS_FieldInfo* w = L.FieldInfo(index);
    if (!w || w->FieldType != gisFieldTypeNumber) return;
    const std::string_view t = trimmedView(value);
    const size_t dot = t.find('.');
    int32_t want = 0;
    if (dot != std::string_view::npos) {
      size_t digits = 0;
      for (size_t k = dot + 1; k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k) ++digits;
      want = int32_t(std::min<size_t>(digits, 15));
    }
    if (!typedValue.IsOrdinal() && !typedValue.IsString()) {
      const double d = typedValue.AsDouble();
      if (!(d == std::floor(d) && std::fabs(d) < 9.2233720368547758e18)) want = std::max(want, 1);
    }
    if (want > w->Decimal) w->Decimal = w->NewDecimal = want;
  }
};

namespace {

// Parses the document at path with handler until the handler stops it
// (StopParse); false when it is not well-formed before that. A document
// that is gone or cannot be read gives the handler nothing.
bool parseHead(T_SaxHandler& handler, const std::string& path) {
  cc::files::InputFile file;
  if (!file.Open(path, cc::limits::MaxLayerFileBytes)) return true;
  TGIS_XML xml(&handler);
  try {
    xml.ParseFile(file, path);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

class RootHandler : public T_SaxHandler {
public:
  std::string schemaLocation;
  int32_t count = 0;
  bool wholeDocument = false;
  bool found = false;
  void StartElement(const std::string& uri, const std::string& local, const std::string& q,
                    const T_SaxAttributes& atts) override {
    T_SaxHandler::StartElement(uri, local, q, atts);
    if (!found) {
      // The collection is the root, whatever its name: its location names
      // the schema.
      found = true;
      for (const auto& a : atts.items())
        if (a.LocalName == "schemaLocation") schemaLocation = a.Value;
      if (!wholeDocument) StopParse();
    }
  }
  void EndElement(const std::string& uri, const std::string& local, const std::string& q) override {
    T_SaxHandler::EndElement(uri, local, q);
    ++count;
  }
};

}  // namespace

// Documents of at least this many bytes are parsed on a thread of their
// own, ahead of the reading, when a processor is idle (0: every document,
// idle processor or not, as the tests take them). The hand-over of every
// event between the two threads adds about a fifteenth to the processor
// time of a read, for a wall time about two fifths lower on an idle
// machine; a program that would rather spend less than wait less sets
// INT64_MAX.
int64_t GisGmlParseAheadBytes = int64_t(8) << 20;

namespace {
// From this size on a document's tables by feature and by shape get their
// room before the read, a place for every kGmlFeatureBytes bytes.
constexpr uint64_t kGmlTablesFromSize = uint64_t(1) << 20;
constexpr uint64_t kGmlFeatureBytes = 128;
}  // namespace

namespace {

// The parse of a large document on a thread of its own, ahead of the
// reading. The parsing thread records the events the layer's reader takes
// (element starts with their attributes, element ends, texts) compactly in
// blocks and hands the blocks over in order; the reading thread plays them
// to the reader, which makes the shapes exactly as from a parse of its own.
// A name (namespace, local and qualified) goes over once, then by number.
// At most kAhead blocks wait, so a slow reader holds back the parse; a
// thread that has to wait for the other sleeps until half the queue has
// moved (kWake blocks), not until the next block: every sleep and wake
// is a switch of threads, which costs processor time of the system's
// own (a block at a time, about one switch for every 64 KB read). A
// failure of the parse reaches the reading thread after the events before
// it, as from the parse itself; a failure of the reader stops the parse.
class ParseAhead : public T_SaxHandler {
public:
  // Parses the file with xml (whose handler is this object) on a thread
  // of its own and plays its events to reader on the calling thread;
  // raises what the parse or the reader raised. False, and nothing done,
  // when no thread can be started.
  template <class Reader>
  bool Run(TGIS_XML& xml, const cc::files::InputFile& file, const std::string& name, Reader& reader) {
    block_.resize(kBlock + kSlack);
    used_ = 0;
    {
      std::thread parser;
      try {
        parser = std::thread([&] {
          std::exception_ptr failure;
          try {
            xml.ParseFile(file, name);
          } catch (const Cancelled&) {
          } catch (...) {
            failure = std::current_exception();
          }
          std::lock_guard<std::mutex> lock(m_);
          // A failure inside an event (no memory) may have left its record
          // half written: only whole records are played.
          block_.resize(std::min(whole_, used_));
          try {
            if (!block_.empty()) full_.push_back(std::move(block_));
          } catch (...) {
            if (!failure) failure = std::current_exception();
          }
          failure_ = failure;
          done_ = true;
          toReader_.notify_one();
        });
      } catch (const std::system_error&) {
        return false;
      }
      // The parse ends (stopped when the reader failed) before this
      // object, its file or its reader go.
      struct Join {
        ParseAhead& p;
        std::thread& t;
        ~Join() {
          {
            std::lock_guard<std::mutex> lock(p.m_);
            p.cancel_ = true;
          }
          p.toParser_.notify_one();
          t.join();
        }
      } join{*this, parser};
      play(reader);
    }
    if (failure_) std::rethrow_exception(failure_);
    return true;
  }

  // ---- the parsing thread's side: the events recorded.
  void StartElement(const std::string& uri, const std::string& local, const std::string& q,
                    const T_SaxAttributes& atts) override {
    const uint32_t id = nameId(uri, local, q);
    const auto& items = atts.items();
    attIds_.clear();
    for (const auto& a : items) attIds_.push_back(nameId(a.Uri, a.LocalName, a.QName));
    putByte('S');
    putNumber(id);
    putNumber(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      putNumber(attIds_[i]);
      putText(items[i].Value);
    }
    open_.push_back(id);
    handIfFull();
  }
  void EndElement(const std::string& uri, const std::string& local, const std::string& q) override {
    // The end names the element that started last (the parser has
    // matched the tags): its number, without comparing the names again.
    uint32_t id;
    if (!open_.empty()) {
      id = open_.back();
      open_.pop_back();
    } else {
      id = nameId(uri, local, q);
    }
    putByte('E');
    putNumber(id);
    handIfFull();
  }
  void Characters(const std::string& text) override {
    putByte('C');
    putNumber(uint64_t(cc::xml::CurrentLine()));
    putText(text);
    handIfFull();
  }

private:
  // Blocks small enough to stay in the processors' caches between the
  // two threads, and to come from the heap's own pages.
  static constexpr size_t kBlock = 64 * 1024;
  static constexpr size_t kSlack = 4096;
  static constexpr size_t kAhead = 8;
  static constexpr size_t kWake = kAhead / 2;
  struct Cancelled {};
  static constexpr uint32_t kNoName = UINT32_MAX;
  struct Recent {
    static constexpr uint32_t SIZE = 8;
    uint32_t ids[SIZE];
    uint32_t count = 0, next = 0;
    // The name met last at the depth.
    uint32_t last = kNoName;
  };
  struct Name {
    std::string uri, local, q;
    NameFacts facts;  // the player's
    // The name that came after this one at its depth the last time.
    uint32_t follow = kNoName;
  };

  // The records are written into the block's own bytes, past the first
  // used_ (the block is cut to them when it is handed over): room for n
  // more is made first, the block doubled when it has none.
  char* room(size_t n) {
    if (block_.size() - used_ < n) grow(n);
    return block_.data() + used_;
  }
  [[gnu::noinline]] void grow(size_t n) { block_.resize(std::max(2 * block_.size(), used_ + n)); }
  void putByte(char c) {
    *room(1) = c;
    ++used_;
  }
  void putNumber(uint64_t v) {
    char* const start = room(10);
    char* p = start;
    while (v >= 0x80) {
      *p++ = char(uint8_t(v) | 0x80);
      v >>= 7;
    }
    *p++ = char(v);
    used_ += size_t(p - start);
  }
  void putText(const std::string& t) {
    putNumber(t.size());
    std::memcpy(room(t.size()), t.data(), t.size());
    used_ += t.size();
  }

  // The number of a name; a name not seen before is recorded first, with
  // its number the next in order (the player numbers them alike). The name
  // that followed the last one at the same depth before (the records of a
  // document are alike), then the names met last there are tried before
  // the table.
  uint32_t nameId(const std::string& uri, const std::string& local, const std::string& q) {
    const size_t depth = open_.size();
    if (depth >= recent_.size()) recent_.resize(depth + 1);
    Recent& r = recent_[depth];
    // The qualified name and the namespace decide the local name (the
    // part of the qualified name after its prefix): two compares.
    if (r.last != kNoName) {
      const uint32_t f = names_[r.last].follow;
      if (f != kNoName && names_[f].q == q && names_[f].uri == uri) return r.last = f;
    }
    const uint32_t id = lookUp(r, uri, local, q);
    if (r.last != kNoName) names_[r.last].follow = id;
    return r.last = id;
  }
  uint32_t lookUp(Recent& r, const std::string& uri, const std::string& local, const std::string& q) {
    for (uint32_t k = 0; k < r.count; ++k) {
      const Name& n = names_[r.ids[k]];
      if (n.q == q && n.uri == uri) return r.ids[k];
    }
    key_.assign(q).append(1, '\x01').append(local).append(1, '\x01').append(uri);
    const auto [it, fresh] = ids_.try_emplace(key_, uint32_t(names_.size()));
    if (fresh) {
      names_.push_back({uri, local, q, {}});
      putByte('N');
      putText(uri);
      putText(local);
      putText(q);
    }
    r.ids[r.next] = it->second;
    r.next = (r.next + 1) % Recent::SIZE;
    if (r.count < Recent::SIZE) ++r.count;
    return it->second;
  }

  // After every event: the common case (room left, no cancel) inline, the
  // hand-over apart.
  void handIfFull() {
    whole_ = used_;
    if (used_ < kBlock && !cancel_.load(std::memory_order_relaxed)) return;
    handOver();
  }
  [[gnu::noinline]] void handOver() {
    if (cancel_.load(std::memory_order_relaxed)) throw Cancelled();
    std::string next;
    bool wakeReader = false;
    {
      std::unique_lock<std::mutex> lock(m_);
      if (full_.size() >= kAhead) toParser_.wait(lock, [&] { return cancel_ || full_.size() <= kAhead - kWake; });
      if (cancel_) throw Cancelled();
      block_.resize(used_);
      full_.push_back(std::move(block_));
      // Nothing of the block handed over is this side's any more (a
      // failure before the next block is ready hands over no bytes).
      block_.clear();
      used_ = whole_ = 0;
      wakeReader = full_.size() >= kWake;
      if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (wakeReader) toReader_.notify_one();
    next.clear();
    if (next.capacity() < kBlock + kSlack) next.reserve(kBlock + kSlack);
    block_ = std::move(next);
    block_.resize(kBlock + kSlack);
    used_ = whole_ = 0;
  }

  // ---- the reading thread's side: the blocks played in order.
  uint64_t getNumber(const char*& p) {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = uint8_t(*p++);
      v |= uint64_t(b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
  }
  std::string_view getText(const char*& p) {
    const size_t n = size_t(getNumber(p));
    const std::string_view t(p, n);
    p += n;
    return t;
  }

  // The reader takes each name's facts once (factsOf) and the events with
  // them (startNamed, endNamed), the texts as they are (charactersView,
  // a view into the block).
  template <class Reader> void play(Reader& reader) {
    std::vector<Name> names;
    std::vector<cc::xml::Attribute> attList;
    T_SaxAttributes atts;
    std::string block;
    while (true) {
      bool wakeParser;
      {
        std::unique_lock<std::mutex> lock(m_);
        // The block played last serves the parse again (a large one goes).
        if (block.capacity() != 0 && block.capacity() <= 2 * (kBlock + kSlack) && spare_.size() <= kAhead) {
          block.clear();
          spare_.push_back(std::move(block));
          block = std::string();
        }
        if (full_.empty()) toReader_.wait(lock, [&] { return done_ || full_.size() >= kWake; });
        if (full_.empty()) return;
        block = std::move(full_.front());
        full_.pop_front();
        wakeParser = full_.size() <= kAhead - kWake;
      }
      if (wakeParser) toParser_.notify_one();
      const char* p = block.data();
      const char* const end = p + block.size();
      while (p < end) {
        switch (*p++) {
          case 'N': {
            Name n;
            n.uri.assign(getText(p));
            n.local.assign(getText(p));
            n.q.assign(getText(p));
            n.facts = reader.factsOf(n.uri, n.local, n.q);
            names.push_back(std::move(n));
            break;
          }
          case 'S': {
            const Name& n = names[size_t(getNumber(p))];
            const size_t count = size_t(getNumber(p));
            // Most elements have no attributes, as had the one before:
            // the list is left as it is.
            if (count != 0 || atts.getLength() != 0) {
              attList.resize(count);
              for (size_t i = 0; i < count; ++i) {
                const Name& a = names[size_t(getNumber(p))];
                cc::xml::Attribute& d = attList[i];
                d.uri.assign(a.uri);
                d.localName.assign(a.local);
                d.qName.assign(a.q);
                d.value.assign(getText(p));
              }
              atts.assignFrom(attList);
            }
            reader.startNamed(n.uri, n.local, n.q, n.facts, atts);
            break;
          }
          case 'E': {
            const Name& n = names[size_t(getNumber(p))];
            reader.endNamed(n.uri, n.local, n.q, &n.facts);
            break;
          }
          default:  // 'C'
            reader.aheadLine = int64_t(getNumber(p));
            reader.charactersView(getText(p));
            break;
        }
      }
    }
  }

  // The block being filled, on the parsing thread, and its bytes of whole
  // records.
  std::string block_;
  size_t used_ = 0, whole_ = 0;
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<Name> names_;
  std::vector<Recent> recent_;

  std::vector<uint32_t> open_, attIds_;
  std::string key_;

  std::mutex m_;
  std::condition_variable toReader_, toParser_;
  std::deque<std::string> full_;
  std::vector<std::string> spare_;
  bool done_ = false;
  std::atomic<bool> cancel_{false};
  std::exception_ptr failure_;
};

}  // namespace

namespace {

// Prints of values and geometries: two alike (as a save compares them)
// give the same print.
uint64_t printMix(uint64_t h, uint64_t v) {
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  v ^= v >> 31;
  return (h ^ v) * 0x100000001B3ull + 0x7F4A7C15ull;
}

uint64_t printOfDouble(uint64_t h, double d) {
  // (0 and -0 alike, every NaN alike.)
  if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
  d += 0.0;
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  return printMix(h, bits);
}

uint64_t printOfText(uint64_t h, std::string_view t) {
  return printMix(printMix(h, t.size()), std::hash<std::string_view>()(t));
}

// Whether a document's bytes may be copied into a document the writer
// writes (UTF-8): its encoding is UTF-8 or US-ASCII, as it declares or
// as it is when it declares none (no UTF-16).
bool copiesAsWritten(std::string_view doc) {
  if (doc.size() >= 2 && (uint8_t(doc[0]) == 0xFE || uint8_t(doc[0]) == 0xFF)) return false;
  if (doc.substr(0, 4).find('\0') != std::string_view::npos) return false;
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") doc.remove_prefix(3);
  if (doc.substr(0, 5) != "<?xml") return true;
  const std::string_view decl = doc.substr(0, doc.find("?>"));
  const size_t e = decl.find("encoding");
  if (e == std::string_view::npos) return true;
  size_t i = decl.find_first_of("\"'", e);
  if (i == std::string_view::npos) return false;
  const size_t j = decl.find(decl[i], i + 1);
  if (j == std::string_view::npos) return false;
  const std::string name = lowerAscii(std::string(decl.substr(i + 1, j - i - 1)));
  return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii";
}

// A document in another encoding than UTF-8 (a single-byte one the reader
// decodes, or UTF-16 of either byte order) as a save that keeps its bytes
// works on it: in UTF-8, one character for each of the document's, its
// declaration's encoding blanked out (the same number of characters: the
// text then declares none, so UTF-8, and reads as the document did); and
// back, every character the same bytes as before, the declaration as it
// was.
struct DocumentEncoding {
  enum Kind { single, utf16le, utf16be } kind = single;
  // The name the document declares.
  std::string name;
  // Single-byte: by byte its code point (-1: undefined), and back.
  std::array<int32_t, 256> map{};
  std::unordered_map<uint32_t, uint8_t> back;
  // Where the declaration's encoding lies in the UTF-8 text (a BOM and
  // ASCII before it, as in any text a save makes of it) and its text.
  size_t declAt = 0;
  std::string declText;
  bool holds(uint32_t cp) const { return kind != single || back.count(cp) != 0; }
};

// The code point at text[i] (UTF-8; a byte that starts none: itself) and
// its length.
uint32_t codePointAt(std::string_view text, size_t i, size_t& len) {
  const uint8_t b = uint8_t(text[i]);
  len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > text.size()) {
    len = 1;
    return b;
  }
  uint32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (uint8_t(text[i + k]) & 0x3F);
  return cp;
}

// The document's bytes in UTF-8 as above; false where it is in UTF-8
// already (as it declares, or declaring none), or in an encoding this
// does not write back byte for byte.
bool decodeDocument(std::string_view doc, DocumentEncoding& e, std::string& utf8) {
  e = DocumentEncoding();
  const auto at = [&](size_t k) { return k < doc.size() ? uint8_t(doc[k]) : 0x100; };
  bool wide = true;
  if (at(0) == 0xFF && at(1) == 0xFE) e.kind = DocumentEncoding::utf16le;
  else if (at(0) == 0xFE && at(1) == 0xFF) e.kind = DocumentEncoding::utf16be;
  else if (at(0) == '<' && at(1) == 0 && at(2) == '?' && at(3) == 0) e.kind = DocumentEncoding::utf16le;
  else if (at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?') e.kind = DocumentEncoding::utf16be;
  else wide = false;
  if (wide) {
    e.name = "UTF-16";
    if (doc.size() % 2 != 0) return false;
    const bool le = e.kind == DocumentEncoding::utf16le;
    utf8.clear();
    utf8.reserve(doc.size());
    for (size_t k = 0; k < doc.size(); k += 2) {
      uint32_t u = le ? (at(k) | (at(k + 1) << 8)) : ((at(k) << 8) | at(k + 1));
      if (u >= 0xDC00 && u < 0xE000) return false;
      if (u >= 0xD800 && u < 0xDC00) {
        k += 2;
        if (k + 1 >= doc.size()) return false;
        const uint32_t lo = le ? (at(k) | (at(k + 1) << 8)) : ((at(k) << 8) | at(k + 1));
        if (lo < 0xDC00 || lo >= 0xE000) return false;
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      }
      AppendUtf8(utf8, u);
    }
  } else {
    if (doc.substr(0, 5) != "<?xml") return false;
  }
  // The declaration's encoding (ASCII in either form).
  const std::string_view text = wide ? std::string_view(utf8) : doc;
  const size_t lead = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  if (lead && !wide) return false;
  if (text.substr(lead, 5) != "<?xml") {
    // (UTF-16 told by its byte order mark alone: no declaration to blank.)
    if (!wide || !lead) return false;
    e.declAt = std::string_view::npos;
    return true;
  }
  const size_t declEnd = text.find("?>", lead);
  if (declEnd == std::string_view::npos) return false;
  size_t enc = text.find("encoding", lead);
  if (enc == std::string_view::npos || enc > declEnd) {
    if (!wide) return false;  // (UTF-8.)
    e.declAt = std::string_view::npos;
  } else {
    size_t from = enc;
    while (from > lead && (text[from - 1] == ' ' || text[from - 1] == '\t' || text[from - 1] == '\r' ||
                           text[from - 1] == '\n'))
      --from;
    const size_t q = text.find_first_of("\"'", enc);
    if (q == std::string_view::npos || q > declEnd) return false;
    const size_t q2 = text.find(text[q], q + 1);
    if (q2 == std::string_view::npos || q2 > declEnd) return false;
    e.name = std::string(text.substr(q + 1, q2 - q - 1));
    e.declAt = from;
    e.declText = std::string(text.substr(from, q2 + 1 - from));
  }
  if (!wide) {
    const std::string lower = lowerAscii(e.name);
    if (lower == "utf-8" || lower == "utf8" || lower.compare(0, 6, "utf-16") == 0) return false;
    if (!cc::xml::SingleByteTable(e.name.c_str(), e.map)) return false;
    bool singleByte = true;
    for (int b = 0; b < 256 && singleByte; ++b)
      // (Two bytes of one character would not come back as they were.)
      if (e.map[size_t(b)] >= 0 && !e.back.emplace(uint32_t(e.map[size_t(b)]), uint8_t(b)).second) singleByte = false;
    if (!singleByte) return false;
    utf8.clear();
    utf8.reserve(doc.size() + doc.size() / 8);
    for (const char c : doc) {
      const int32_t cp = e.map[uint8_t(c)];
      if (cp < 0) return false;
      AppendUtf8(utf8, uint32_t(cp));
    }
  }
  if (e.declAt != std::string_view::npos)
    std::fill(utf8.begin() + ptrdiff_t(e.declAt), utf8.begin() + ptrdiff_t(e.declAt + e.declText.size()), ' ');
  return true;
}

// Text written for a document of encoding e (UTF-8, a piece of content:
// elements with their texts): each character the encoding cannot hold, in
// a text or an attribute's value, as a character reference; one in a name
// (or anywhere else) refused, naming it.
std::string withReferences(std::string_view text, const DocumentEncoding& e, const std::string& path) {
  enum { content, tag, quoted, comment, instruction, cdata, declaration } state = content;
  char quote = 0;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    size_t len = 1;
    const uint32_t cp = uint8_t(c) < 0x80 ? uint8_t(c) : codePointAt(text, i, len);
    if (cp >= 0x80 && !e.holds(cp)) {
      if (state == content || state == quoted) {
        out += "&#" + std::to_string(cp) + ";";
        i += len;
        continue;
      }
      size_t from = i, to = i + len;
      const char* stops = " \t\r\n<>/=\"'";
      while (from > 0 && !std::strchr(stops, text[from - 1])) --from;
      while (to < text.size() && !std::strchr(stops, text[to])) ++to;
      throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path, 0,
                           "; the name " + std::string(text.substr(from, to - from)) +
                               " cannot be written in the document's encoding " + e.name +
                               ": give it a name of the characters that encoding holds");
    }
    switch (state) {
      case content:
        if (c == '<') {
          const std::string_view rest = text.substr(i);
          state = rest.substr(0, 4) == "<!--"        ? comment
                  : rest.substr(0, 9) == "<![CDATA[" ? cdata
                  : rest.substr(0, 2) == "<?"        ? instruction
                  : rest.substr(0, 2) == "<!"        ? declaration
                                                     : tag;
        }
        break;
      case tag:
        if (c == '"' || c == '\'') state = quoted, quote = c;
        else if (c == '>') state = content;
        break;
      case quoted:
        if (c == quote) state = tag;
        break;
      case comment:
        if (text.substr(i, 3) == "-->") state = content, len = 3;
        break;
      case instruction:
        if (text.substr(i, 2) == "?>") state = content, len = 2;
        break;
      case cdata:
        if (text.substr(i, 3) == "]]>") state = content, len = 3;
        break;
      case declaration:
        if (c == '>') state = content;
        break;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// The text a save made (UTF-8, of the document decoded by decodeDocument)
// in the document's encoding, its declaration as it was.
std::string encodeDocument(std::string_view utf8, const DocumentEncoding& e, const std::string& path) {
  std::string text(utf8);
  if (e.declAt != std::string_view::npos && e.declAt + e.declText.size() <= text.size())
    text.replace(e.declAt, e.declText.size(), e.declText);
  std::string out;
  out.reserve(e.kind == DocumentEncoding::single ? text.size() : text.size() * 2);
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const uint32_t cp = codePointAt(text, i, len);
    i += len;
    if (e.kind == DocumentEncoding::single) {
      const auto it = e.back.find(cp);
      if (it == e.back.end())
        throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path, 0,
                             "; a character cannot be written in the document's encoding " + e.name);
      out += char(it->second);
      continue;
    }
    auto unit = [&](uint32_t u) {
      if (e.kind == DocumentEncoding::utf16le) out += char(u & 0xFF), out += char(u >> 8);
      else out += char(u >> 8), out += char(u & 0xFF);
    };
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Where the document type declaration of a document (UTF-8 text) starts
// (npos: none before its root).
size_t doctypeAt(std::string_view text) {
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view rest = text.substr(at);
    if (rest.substr(0, 4) == "<!--") at = text.find("-->", at);
    else if (rest.substr(0, 2) == "<?") at = text.find("?>", at);
    else return rest.substr(0, 9) == "<!DOCTYPE" ? at : std::string_view::npos;
    if (at == std::string_view::npos) break;
  }
  return std::string_view::npos;
}

// From text[at] (past the quoted literals it holds) to the '>' that ends a
// markup declaration, or to the first of stops outside quotes.
size_t declarationEnd(std::string_view text, size_t at, const char* stops = ">") {
  for (char quote = 0; at < text.size(); ++at) {
    if (quote) {
      if (text[at] == quote) quote = 0;
    } else if (text[at] == '"' || text[at] == '\'') {
      quote = text[at];
    } else if (std::strchr(stops, text[at])) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The general entities the internal subset of the document type
// declaration at text[at] declares with a value of their own (the reader
// expands those), with their values. Those declared after a reference to a
// parameter entity are left out (the reader does not read it, nor what
// follows it), as are external ones (never fetched).
std::map<std::string, std::string, std::less<>> internalEntities(std::string_view text, size_t at) {
  std::map<std::string, std::string, std::less<>> out;
  size_t i = declarationEnd(text, at, "[>");
  if (i == std::string_view::npos || text[i] != '[') return out;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (++i; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (space(text[i])) {
      ++i;
    } else if (text[i] == ']' || text[i] == '%') {
      break;
    } else if (rest.substr(0, 4) == "<!--") {
      i = text.find("-->", i);
      if (i == std::string_view::npos) break;
      i += 3;
    } else if (rest.substr(0, 2) == "<?") {
      i = text.find("?>", i);
      if (i == std::string_view::npos) break;
      i += 2;
    } else if (rest.substr(0, 2) == "<!") {
      const size_t end = declarationEnd(text, i);
      if (end == std::string_view::npos) break;
      if (rest.substr(0, 8) == "<!ENTITY") {
        size_t k = i + 8;
        while (k < end && space(text[k])) ++k;
        if (k < end && text[k] != '%') {
          const size_t nameEnd = k;
          size_t n = nameEnd;
          while (n < end && !space(text[n])) ++n;
          size_t v = n;
          while (v < end && space(text[v])) ++v;
          if (v < end && (text[v] == '"' || text[v] == '\'')) {
            const size_t close = text.find(text[v], v + 1);
            if (close != std::string_view::npos && close < end)
              out.emplace(std::string(text.substr(k, n - k)), std::string(text.substr(v + 1, close - v - 1)));
          }
        }
      }
      i = end + 1;
    } else {
      break;
    }
  }
  return out;
}

// The first entity referred to in text (markup or an entity's value, UTF-8)
// that the reader does not expand (it passes over it): neither predefined
// nor one of entities, nor expanding to such ones only; "" for none.
std::string unexpandedEntity(std::string_view text, const std::map<std::string, std::string, std::less<>>& entities,
                             std::set<std::string, std::less<>>& sound, int depth = 0) {
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.substr(0, 4) == "<!--") i = text.find("-->", i);
    else if (rest.substr(0, 9) == "<![CDATA[") i = text.find("]]>", i);
    else if (rest.substr(0, 2) == "<?") i = text.find("?>", i);
    if (i == std::string_view::npos) break;
    if (text[i] != '&' || (i + 1 < text.size() && text[i + 1] == '#')) continue;
    const size_t end = text.find(';', i);
    if (end == std::string_view::npos) break;
    const std::string_view name = text.substr(i + 1, end - i - 1);
    i = end;
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos" || sound.count(name))
      continue;
    const auto it = entities.find(name);
    if (it == entities.end() || depth > 16) return std::string(name);
    std::string inner = unexpandedEntity(it->second, entities, sound, depth + 1);
    if (!inner.empty()) return inner;
    sound.emplace(name);
  }
  return "";
}

// Where the features of a document lie in its bytes, found without a
// parser (the document was read well-formed at the open and has not
// changed since): the elements counted as the reader counts them (the
// root 1, in document order), the feature of each count in starts from
// its start tag's first byte to its end tag's last, and of the features
// kept the start tags of the elements they lie in (root first). count
// gets the number of elements; parents the start tag of the element each
// feature lies in (none: the root), around the start tags of the elements
// between the root and that one (a collection in a member). False where
// the bytes hold what this does not read (a document type declaration) or
// end amiss.
// Where the parts of a document around its features lie (places in its
// bytes): by feature, its member element from its start tag's first byte
// to its end tag's last ({-1, -1}: the feature is the root's own child),
// whether that member holds other features too (a list of them), and the
// start tag's first byte of the collection the member lies in (the root's
// or one in a member); the root's start and end tags, its first
// "boundedBy" child (before any feature) with its name, and its last
// child holding features that is a member (not WFS additional objects).
struct DocumentLayout {
  std::vector<std::pair<int64_t, int64_t>> members;
  std::vector<uint8_t> listed;
  std::vector<int64_t> collections;
  int64_t root = -1, rootEnd = -1;
  std::pair<int64_t, int64_t> bounds{-1, -1};
  std::string boundsQ;
  std::pair<int64_t, int64_t> lastRootMember{-1, -1};
  // The elements whose start tag gives a number of features (a WFS
  // collection's numberMatched, numberReturned, or WFS 1.1's
  // numberOfFeatures): from their start tag's
  // first byte, to its end, to their end tag's end.
  struct Counted {
    int64_t from = -1, tagEnd = -1, to = -1;
  };
  std::vector<Counted> counted;
};

bool isMemberName(std::string_view local) {
  return local == "featureMember" || local == "member" || local == "featureMembers";
}

// The start tag that begins at place at of doc (to its '>' outside
// quoted values; "" when it does not end).
std::string_view startTagAt(std::string_view doc, int64_t at) {
  if (at < 0 || size_t(at) >= doc.size()) return {};
  char quote = 0;
  for (size_t j = size_t(at) + 1; j < doc.size(); ++j) {
    const char c = doc[j];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return doc.substr(size_t(at), j + 1 - size_t(at));
    }
  }
  return {};
}

bool scanFeatures(std::string_view doc, const TGIS_StoreVector<int64_t>& starts, const std::vector<uint8_t>& keep,
                  std::vector<std::pair<int64_t, int64_t>>& ranges,
                  std::vector<std::vector<std::pair<int64_t, int64_t>>>& within,
                  std::vector<std::pair<int64_t, int64_t>>& parents,
                  std::vector<std::vector<std::pair<int64_t, int64_t>>>& around, int64_t& count,
                  DocumentLayout* layout = nullptr) {
  const size_t n = doc.size();
  ranges.assign(starts.size(), {-1, -1});
  parents.assign(starts.size(), {-1, -1});
  within.assign(starts.size(), {});
  around.assign(starts.size(), {});
  std::vector<std::pair<int64_t, int64_t>> open;
  size_t next = 0, current = 0, featureDepth = 0;
  count = 0;
  // (For the layout: by depth, the features whose member is the element
  // open there; of the root's child open, its local name and whether it
  // holds a feature.)
  std::vector<std::vector<size_t>> waiting;
  std::vector<int64_t> countedAt;
  std::string rootChild;
  bool rootChildHolds = false, boundsOpen = false;
  if (layout) {
    *layout = DocumentLayout();
    layout->members.assign(starts.size(), {-1, -1});
    layout->listed.assign(starts.size(), 0);
    layout->collections.assign(starts.size(), -1);
  }
  auto nameOf = [&](size_t at) {
    const std::string_view tag = doc.substr(at + 1);
    return tag.substr(0, tag.find_first_of(" \t\r\n/>"));
  };
  auto localName = [](std::string_view q) {
    const size_t colon = q.find(':');
    return colon == std::string_view::npos ? q : q.substr(colon + 1);
  };
  size_t i = 0;
  while (i < n) {
    const void* lt = std::memchr(doc.data() + i, '<', n - i);
    if (!lt) break;
    i = size_t(static_cast<const char*>(lt) - doc.data());
    const std::string_view rest = doc.substr(i);
    auto skipTo = [&](const char* end, size_t from) {
      const size_t j = doc.find(end, from);
      if (j == std::string_view::npos) return false;
      i = j + std::strlen(end);
      return true;
    };
    if (rest.substr(0, 4) == "<!--") {
      if (!skipTo("-->", i + 4)) return false;
      continue;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      if (!skipTo("]]>", i + 9)) return false;
      continue;
    }
    if (rest.substr(0, 2) == "<?") {
      if (!skipTo("?>", i + 2)) return false;
      continue;
    }
    // The document type declaration before the root, its internal subset
    // with it (quoted literals, comments and instructions in it may hold
    // any of its delimiters).
    if (rest.substr(0, 9) == "<!DOCTYPE" && open.empty() && count == 0) {
      size_t j = i + 9;
      int depth = 0;
      bool closed = false;
      while (j < n && !closed) {
        const char c = doc[j];
        if (c == '"' || c == '\'') {
          const size_t q = doc.find(c, j + 1);
          if (q == std::string_view::npos) return false;
          j = q + 1;
        } else if (depth > 0 && doc.substr(j, 4) == "<!--") {
          const size_t q = doc.find("-->", j + 4);
          if (q == std::string_view::npos) return false;
          j = q + 3;
        } else if (depth > 0 && doc.substr(j, 2) == "<?") {
          const size_t q = doc.find("?>", j + 2);
          if (q == std::string_view::npos) return false;
          j = q + 2;
        } else {
          if (c == '[') ++depth;
          else if (c == ']') --depth;
          else if (c == '>' && depth == 0) closed = true;
          ++j;
        }
      }
      if (!closed) return false;
      i = j;
      continue;
    }
    if (rest.substr(0, 2) == "<!") return false;
    if (rest.substr(0, 2) == "</") {
      const size_t j = doc.find('>', i + 2);
      if (j == std::string_view::npos || open.empty()) return false;
      if (featureDepth != 0 && featureDepth == open.size()) {
        ranges[current].second = int64_t(j + 1);
        featureDepth = 0;
      }
      if (layout) {
        const size_t d = open.size() - 1;
        if (d < waiting.size()) {
          for (const size_t f : waiting[d]) {
            layout->members[f] = {open[d].first, int64_t(j + 1)};
            layout->listed[f] = waiting[d].size() > 1;
          }
          waiting[d].clear();
        }
        if (d == 1 && boundsOpen) {
          layout->bounds.second = int64_t(j + 1);
          boundsOpen = false;
        }
        if (d == 1 && rootChildHolds && isMemberName(localName(rootChild)))
          layout->lastRootMember = {open[d].first, int64_t(j + 1)};
        if (d == 0) layout->rootEnd = int64_t(i);
        if (d < countedAt.size() && countedAt[d] >= 0) {
          layout->counted[size_t(countedAt[d])].to = int64_t(j + 1);
          countedAt[d] = -1;
        }
      }
      open.pop_back();
      i = j + 1;
      continue;
    }
    // A start tag: to its '>' outside quoted values.
    const std::string_view tag = startTagAt(doc, int64_t(i));
    if (tag.empty()) return false;
    const size_t j = i + tag.size() - 1;
    const bool empty = doc[j - 1] == '/';
    ++count;
    if (next < starts.size() && count == starts[next]) {
      if (featureDepth != 0) return false;
      current = next++;
      ranges[current].first = int64_t(i);
      if (open.size() > 1) parents[current] = open.back();
      if (open.size() > 2) around[current].assign(open.begin() + 1, open.end() - 1);
      if (keep[current]) within[current] = open;
      if (empty) ranges[current].second = int64_t(j + 1);
      else featureDepth = open.size() + 1;
      if (layout && !open.empty()) {
        const size_t d = open.size() - 1;
        if (d == 0) {
          layout->collections[current] = open[0].first;
        } else {
          layout->collections[current] = open[d - 1].first;
          if (waiting.size() <= d) waiting.resize(d + 1);
          waiting[d].push_back(current);
        }
        rootChildHolds = true;
      }
    }
    if (layout && open.size() == 1 && !empty) {
      rootChild = std::string(nameOf(i));
      rootChildHolds = false;
      if (layout->bounds.first < 0 && next == 0 && localName(rootChild) == "boundedBy") {
        layout->bounds.first = int64_t(i);
        layout->boundsQ = rootChild;
        boundsOpen = true;
      }
    }
    if (layout && open.empty()) layout->root = int64_t(i);
    if (layout && !empty) {
      const std::string_view tag = doc.substr(i, j + 1 - i);
      if (countedAt.size() <= open.size()) countedAt.resize(open.size() + 1, -1);
      countedAt[open.size()] = -1;
      if (tag.find("numberMatched") != std::string_view::npos || tag.find("numberReturned") != std::string_view::npos ||
          tag.find("numberOfFeatures") != std::string_view::npos) {
        countedAt[open.size()] = int64_t(layout->counted.size());
        layout->counted.push_back({int64_t(i), int64_t(j + 1), -1});
      }
    }
    if (!empty) open.emplace_back(int64_t(i), int64_t(j + 1));
    i = j + 1;
  }
  return open.empty() && next == starts.size() && featureDepth == 0;
}

// A start tag's name, attributes (their values as written, a double
// quote escaped) and namespace declarations; false where a declaration
// holds a reference (left to the parser).
bool startTagParts(std::string_view tag, std::string& q, std::vector<T_SaxAttributes::Item>& atts,
                   std::vector<std::pair<std::string, std::string>>& decls) {
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  size_t k = 1;
  while (k < tag.size() && !blank(tag[k]) && tag[k] != '/' && tag[k] != '>') ++k;
  q = std::string(tag.substr(1, k - 1));
  atts.clear();
  decls.clear();
  while (true) {
    while (k < tag.size() && blank(tag[k])) ++k;
    if (k >= tag.size() || tag[k] == '/' || tag[k] == '>') return !q.empty();
    const size_t eq = tag.find('=', k);
    if (eq == std::string_view::npos) return false;
    size_t nameEnd = eq;
    while (nameEnd > k && blank(tag[nameEnd - 1])) --nameEnd;
    const std::string_view name = tag.substr(k, nameEnd - k);
    size_t v = eq + 1;
    while (v < tag.size() && blank(tag[v])) ++v;
    if (v >= tag.size() || (tag[v] != '"' && tag[v] != '\'')) return false;
    const size_t close = tag.find(tag[v], v + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view value = tag.substr(v + 1, close - v - 1);
    if (name == "xmlns" || name.substr(0, 6) == "xmlns:") {
      if (value.find('&') != std::string_view::npos) return false;
      decls.emplace_back(name.size() > 6 ? std::string(name.substr(6)) : std::string(), std::string(value));
    } else {
      T_SaxAttributes::Item item;
      item.QName = std::string(name);
      const size_t colon = item.QName.find(':');
      item.LocalName = colon == std::string::npos ? item.QName : item.QName.substr(colon + 1);
      for (const char ch : value)
        if (ch == '"') item.Value += "&quot;";
        else item.Value += ch;
      atts.push_back(std::move(item));
    }
    k = close + 1;
  }
}

// A value's print: none; a text or a flag by its text; a number by its
// value (a whole number a double holds as that double).
uint64_t valuePrint(const TGIS_Variant& v) {
  if (v.IsEmptyOrNull()) return printMix(0, 1);
  if (v.IsString()) return printOfText(2, v.StringView());
  if (v.IsBoolean()) return printOfText(2, v.AsString());
  if (v.IsOrdinal()) {
    const int64_t n = v.AsInt64();
    constexpr int64_t kExact = int64_t(1) << 53;
    if (n >= -kExact && n <= kExact) return printOfDouble(3, double(n));
    return printMix(4, uint64_t(n));
  }
  double d = 0;
  if (v.TryAsDouble(d)) return printOfDouble(3, d);
  return printOfText(2, v.AsString());
}

}  // namespace

void TGIS_LayerGML::shapeCopied(const TGIS_Shape& copy, const TGIS_Shape& source) {
  if (source.getLayer() != static_cast<TGIS_LayerVectorContract*>(this)) return;
  const int32_t uid = source.getUid();
  int32_t feature = -1;
  if (uid >= 0 && size_t(uid) < shapeFeatures_.size() && shapeFeatures_[size_t(uid)] >= 0) {
    feature = shapeFeatures_[size_t(uid)];
  } else if (const auto it = copiedFrom_.find(uid); it != copiedFrom_.end()) {
    feature = it->second;
  }
  if (feature >= 0) copiedFrom_[copy.getUid()] = feature;
  else copiedFrom_.erase(copy.getUid());
}

void TGIS_LayerGML::valueChanging(const TGIS_Shape& shape) {
  const int32_t uid = shape.getUid();
  if (uid < 0 || size_t(uid) >= shapeFeatures_.size() || shapeFeatures_[size_t(uid)] < 0) return;
  const auto [at, added] = valuePrints_.try_emplace(uid);
  if (!added) return;
  at->second.reserve(printNames_.size());
  for (const std::string& name : printNames_) at->second.push_back(valuePrint(GetFieldEx(&shape, name)));
}

void TGIS_GmlShapeFeatures::set(size_t uid, int32_t feature) {
  if (!spread_) {
    // More uids of no feature before the first that has one.
    if (uid >= size_ && first_ == size_ && feature < 0) {
      first_ = size_ = uid + 1;
      return;
    }
    // The first uid of a feature starts the run.
    if (uid >= size_ && first_ == size_) {
      first_ = size_ = uid;
      shift_ = int64_t(uid) - feature;
    }
    if (uid == size_ && feature >= 0 && int64_t(uid) - feature == shift_) {
      ++size_;
      return;
    }
    spread();
  }
  if (table_.size() <= uid) {
    if (table_.capacity() <= uid) table_.reserve(std::max({uid + 1, 2 * table_.capacity(), room_}));
    table_.resize(uid + 1, -1);
  }
  table_[uid] = feature;
  size_ = table_.size();
}

void TGIS_GmlShapeFeatures::spread() {
  table_.reserve(std::max(size_, room_));
  for (size_t uid = 0; uid < size_; ++uid) table_.push_back((*this)[uid]);
  spread_ = true;
}

void TGIS_GmlShapeFeatures::clear() {
  TGIS_StoreVector<int32_t>().swap(table_);
  size_ = first_ = 0;
  shift_ = 0;
  spread_ = false;
  room_ = 0;
}

TGIS_LayerGML::TGIS_LayerGML() = default;
TGIS_LayerGML::~TGIS_LayerGML() = default;

std::string TGIS_LayerGML::getSchemaPath(const std::string& path) { return GetPathNoExt(path) + ".xsd"; }

void TGIS_LayerGML::setUp() {
  TGIS_LayerVector::setUp();
  schemaLocation_.clear();
  schemaRead_.clear();
  schemaFields_.clear();
  featureNames_.clear();
  besideValues_.clear();
  TGIS_StoreVector<int64_t>().swap(featureStarts_);
  shapeFeatures_.clear();
  printNames_.clear();
  valuePrints_.clear();
  copiedFrom_.clear();
  watchValues_ = false;
  hasBytesPrint_ = false;
  bytesPrint_ = 0;
  elementCount_ = 0;
  nameCodeSpace_.clear();
  identifierCodeSpace_.clear();
  if (Path.empty()) return;
  recoverFileSet([&] { return std::vector<std::string>{Path, getSchemaPath(Path)}; });
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  if (info->HasFile() && GisIdentifyGML(info->Head()) == cc::FormatMatch::No)
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  cc::files::InputFile file = GisTakeMainFile(*info);

  struct Busy {
    TGIS_LayerGML* l;
    ~Busy() {
      if (l->Viewer) l->Viewer->BusyRelease(l);
    }
  } busy{this};
  if (Viewer) Viewer->BusyPrepare(this, GisFormat(GIS_RS_BUSY_READ, {Name}));

  // A document of GisGmlParseAheadBytes or more is parsed on a second
  // thread while this one makes the shapes, when a processor is idle to
  // take it: on a busy machine the two threads would only take turns, and
  // the hand-over of every event between them costs processor time of its
  // own.
  const bool ahead = !capture_ && file.Size() >= uint64_t(std::max<int64_t>(GisGmlParseAheadBytes, 0)) &&
                     (GisGmlParseAheadBytes == 0 || cc::sys::IdleProcessors() > 1);
  // First the root: its schema location (and, with a viewer, the count of
  // elements for the progress). Without a viewer and read here, the
  // reading's own parse takes it, at the root's start, before the reader
  // sees the root: a parse of its own read the document's head twice.
  RootHandler root;
  root.wholeDocument = Viewer != nullptr;
  const bool rootInRead = !ahead && Viewer == nullptr;
  if (!rootInRead) {
    TGIS_XML xml(&root);
    bool wellFormed = false;
    try {
      wellFormed = xml.TryParseFile(file, info->Path());
    } catch (const EGIS_XmlError& e) {
      IsModified = false;
      xml.RaiseParseError(info->Path(), e);
    }
    if (!wellFormed) {
      IsModified = false;
      xml.RaiseParseError(info->Path());
    }
  }
  // The schema's fields, from the root's schema location.
  auto readSchema = [&](const std::string& location) {
    schemaLocation_ = location;

    // The schema: the last ".xsd" the location names in the document's
    // folder, else the one beside the document.
    std::optional<std::string> schema;
    {
      size_t i = 0;
      const std::string& s = schemaLocation_;
      while (i < s.size()) {
        while (i < s.size() && uint8_t(s[i]) <= 32) ++i;
        size_t j = i;
        while (j < s.size() && uint8_t(s[j]) > 32) ++j;
        std::string token = s.substr(i, j - i);
        i = j;
        if (token.rfind("./", 0) == 0) token = token.substr(2);
        if (lowerAscii(ExtractFileExt(token)) != ".xsd") continue;
        // Only names in the document's own folder: nothing elsewhere is read.
        if (token.find('/') != std::string::npos || token.find('\\') != std::string::npos) continue;
        if (auto p = info->InFolder(token)) schema = p;
      }
    }
    if (!schema) schema = info->Sibling(".xsd");
    if (schema) {
      try {
        cc::files::InputFile xsd = GisOpenThrough(*info, *schema, cc::limits::MaxXmlTextBytes);
        std::string text;
        if (xsd.ReadAll(text)) {
          parseSchema(*schema, text);
          schemaRead_ = *schema;
        }
      } catch (const std::exception&) {
        // Errors of the schema are ignored: the document is read untyped.
      }
    }
    for (const auto& [name, type] : schemaFields_) {
      if (FindField(name) >= 0) continue;
      try {
        AddFieldInternal(name, type, 1, 0, false, 0);
      } catch (const EGIS_Exception&) {
      }
    }
  };
  if (!rootInRead) readSchema(root.schemaLocation);

  // Room for the tables by feature and by shape from the document's size
  // (a feature takes a hundred bytes and more): a large document fills them
  // without a copy, and the room it does not use is never touched; one of
  // smaller features grows them as it goes.
  if (file.Size() >= kGmlTablesFromSize) {
    featureStarts_.reserve(size_t(file.Size() / kGmlFeatureBytes));
    shapeFeatures_.reserve(size_t(file.Size() / kGmlFeatureBytes));
  }
  T_saxHandlerGML reader(*this, info->Path());
  reader.total = root.count;
  {
    ParseAhead pipe;
    // (A save's read of the document as it was keeps its features' texts
    // in the same pass.)
    struct Tee : T_SaxHandler {
      T_SaxHandler &a, &b;
      Tee(T_SaxHandler& x, T_SaxHandler& y) : a(x), b(y) {}
      void StartPrefixMapping(const std::string& p, const std::string& u) override {
        a.StartPrefixMapping(p, u);
        b.StartPrefixMapping(p, u);
      }
      void StartElement(const std::string& u, const std::string& l, const std::string& q,
                        const T_SaxAttributes& at) override {
        a.StartElement(u, l, q, at);
        b.StartElement(u, l, q, at);
      }
      void EndElement(const std::string& u, const std::string& l, const std::string& q) override {
        a.EndElement(u, l, q);
        b.EndElement(u, l, q);
      }
      void Characters(const std::string& t) override {
        a.Characters(t);
        b.Characters(t);
      }
      void IgnorableWhitespace(const std::string& t) override {
        a.IgnorableWhitespace(t);
        b.IgnorableWhitespace(t);
      }
    };
    std::optional<Tee> tee;
    if (capture_) tee.emplace(reader, *capture_);
    T_SaxHandler* const read = tee ? static_cast<T_SaxHandler*>(&*tee) : &reader;
    // (The root's schema read first, when the reading takes the root.)
    struct RootFirst : T_SaxHandler {
      T_SaxHandler& next;
      const std::function<void(const std::string&)>& atRoot;
      bool found = false;
      RootFirst(T_SaxHandler& n, const std::function<void(const std::string&)>& f) : next(n), atRoot(f) {}
      void StartDocument() override { next.StartDocument(); }
      void EndDocument() override { next.EndDocument(); }
      void StartPrefixMapping(const std::string& p, const std::string& u) override { next.StartPrefixMapping(p, u); }
      void EndPrefixMapping(const std::string& p) override { next.EndPrefixMapping(p); }
      void StartElement(const std::string& u, const std::string& l, const std::string& q,
                        const T_SaxAttributes& at) override {
        if (!found) {
          found = true;
          std::string location;
          for (const auto& a : at.items())
            if (a.LocalName == "schemaLocation") location = a.Value;
          atRoot(location);
        }
        next.StartElement(u, l, q, at);
      }
      void EndElement(const std::string& u, const std::string& l, const std::string& q) override {
        next.EndElement(u, l, q);
      }
      void Characters(const std::string& t) override { next.Characters(t); }
      void IgnorableWhitespace(const std::string& t) override { next.IgnorableWhitespace(t); }
      void ProcessingInstruction(const std::string& t, const std::string& d) override {
        next.ProcessingInstruction(t, d);
      }
    };
    const std::function<void(const std::string&)> atRoot = readSchema;
    std::optional<RootFirst> rootFirst;
    if (rootInRead) rootFirst.emplace(*read, atRoot);
    TGIS_XML aheadXml(&pipe), xml(rootFirst ? static_cast<T_SaxHandler*>(&*rootFirst) : read);
    GisBytePrint print;
    aheadXml.setBytesPrint(&print);
    xml.setBytesPrint(&print);
    // The parser whose error is reported.
    TGIS_XML* used = ahead ? &aheadXml : &xml;
    // (A document read here that is not well-formed is told without an
    // exception: most malformed documents end so.)
    bool wellFormed = true;
    try {
      if (!ahead || !pipe.Run(aheadXml, file, info->Path(), reader)) {
        used = &xml;
        wellFormed = xml.TryParseFile(file, info->Path());
      }
      if (wellFormed) {
        bytesPrint_ = print.Value();
        hasBytesPrint_ = true;
      }
    } catch (const EGIS_XmlError& e) {
      if (reader.shape) reader.shape->Unlock();
      IsModified = false;
      used->RaiseParseError(info->Path(), e);
    } catch (...) {
      if (reader.shape) reader.shape->Unlock();
      IsModified = false;
      throw;
    }
    if (!wellFormed) {
      if (reader.shape) reader.shape->Unlock();
      IsModified = false;
      xml.RaiseParseError(info->Path());
    }
  }
  if (reader.shape) reader.finish(reader.shape);
  besideValues_ = std::move(reader.besideFields);
  setExtent(reader.hasExtent ? reader.extent : GisNoWorld());
  readExtent_ = Extent;
  FileInfo = "Geographic Markup Language (GML)";
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  elementCount_ = reader.starts;
  // The fields as read, for the prints of a feature's values taken before
  // the first edit of them (not for the read of a save that reads the
  // document as it was).
  if (!capture_ && !featureStarts_.empty()) {
    for (const TGIS_FieldInfo& f : getFields()) printNames_.push_back(f.Name);
    watchValues_ = true;
  }
  IsModified = false;
}

// ====================================================================== writing

namespace {

std::string esc(const std::string& s) { return T_SaxHandler::escape_text(s); }

// A value's text escaped; a carriage return as a reference, which a
// parser would otherwise read as a line feed.
std::string escValue(const std::string& s) {
  std::string t = esc(s);
  for (size_t at = t.find('\r'); at != std::string::npos; at = t.find('\r', at)) t.replace(at, 1, "&#13;");
  return t;
}

std::string num(double v) { return DotFloatToStr(v); }

// A geometry element's local name.
bool isGeometryName(const std::string& local) {
  static const std::set<std::string> names = {"Point",      "MultiPoint",  "LineString", "MultiLineString",
                                              "Curve",      "MultiCurve",  "Polygon",    "MultiPolygon",
                                              "Surface",    "MultiSurface", "LinearRing", "MultiGeometry",
                                              "CompositeCurve", "CompositeSurface"};
  return names.count(local) > 0;
}

}  // namespace

std::vector<std::string> TGIS_LayerGML::ElementNames(const std::vector<TGIS_FieldInfo>& fields) {
  std::vector<std::string> out(fields.size());
  // The names of the writer's own elements: a field of one of these names
  // would stand for the feature or the root.
  std::set<std::string> used = {"GEOMETRY", "PROPERTIES", "RODADUVO"};
  for (size_t i = 0; i < fields.size(); ++i) {
    const TGIS_FieldInfo& f = fields[i];
    if (f.Deleted || f.Excluded) continue;
    // The SQL-safe name: upper case, letters (and digits and "_" after the
    // first character), other characters as "_". A name that is mostly
    // other characters takes the field's place instead of a time-dependent
    // suffix, so that the document, its schema and every later save agree.
    const std::string up = GisUpperCase(f.Name);
    std::string r;
    size_t bad = 0;
    for (size_t k = 0; k < up.size(); ++k) {
      const unsigned char c = uint8_t(up[k]);
      if (c >= 0x80 && c < 0xC0 && k > 0 && uint8_t(up[k - 1]) >= 0x80) continue;
      const bool ok = (c >= 'A' && c <= 'Z') || (!r.empty() && ((c >= '0' && c <= '9') || c == '_'));
      r += ok ? char(c) : '_';
      if (!ok) ++bad;
    }
    if (bad * 4 >= r.size()) r = "NAME_" + std::to_string(i + 1);
    std::string name = r;
    for (int32_t n = 2; used.count(name); ++n) name = r + "_" + std::to_string(n);
    used.insert(name);
    out[i] = name;
  }
  return out;
}

// How another program's document names its collection, its features and
// their geometry, read from its start to the end of its first feature that
// has a geometry (to its end when none has). A save of the layer itself
// writes its features so: the feature type, the identifiers and the
// coordinate system its readers see stay.
struct TGIS_LayerGML::DocumentStyle : public T_SaxHandler {
  bool found = false;
  std::string rootQ;
  // Namespace declarations in effect at the root, and its attributes.
  std::vector<std::pair<std::string, std::string>> rootDecls;
  std::vector<T_SaxAttributes::Item> rootAtts;
  // The member and feature elements (of the first feature); the feature's
  // attributes (their values are each feature's own, kept as the fields
  // the reader made of them: feature local name, "_", attribute local
  // name). A plural member ("featureMembers") holds every feature.
  std::string memberQ, featureQ, featureLocal, prefix;
  // The feature element's namespace, and whether the root declares its
  // prefix (else each feature or member does).
  std::string featureUri;
  bool rootDeclaresFeature = true;
  bool plural = false;
  std::vector<T_SaxAttributes::Item> featureAtts;
  // The feature's element that holds the geometry (of the first feature
  // that has one), the geometry's srsName, and whether it comes before
  // the values.
  std::string geometryQ, srsName;
  bool geometryFirst = false, bare = false;
  // The document's bounds: their element ("gml:boundedBy", or a WFS
  // response's own) and the srsName of their envelope or box.
  std::string boundsQ, boundsSrsName;
  // The document writes geometry as GML 3 does (positions, exterior and
  // interior rings) or is of GML 3.2.
  bool gml3 = false;
  // The prefix the root binds to the GML namespace ("gml" where it binds
  // that one so), and that namespace.
  std::string gmlPrefix, gmlUri;
  // That first geometry is a collection (a multi-surface of one polygon,
  // say): lines and polygons of one part added since are written so too.
  bool multi = false;
  // Where given, the style is that of the features of this element (the
  // others are passed over).
  std::string wantedQ;

  void StartPrefixMapping(const std::string& p, const std::string& uri) override {
    if (depth_ == 0) rootDecls.emplace_back(p, uri);
  }
  void StartElement(const std::string& uri, const std::string& local, const std::string& q,
                    const T_SaxAttributes& atts) override {
    ++depth_;
    if (depth_ == 1) {
      if (uri == kEngineNamespace) return StopParse();
      rootQ = q;
      rootAtts = atts.items();
    } else if (depth_ == membersAt_) {
      // (Of the GML namespace, or of the document's own as a current
      // writer names its members.)
      if (depth_ == 2 && local == "boundedBy" && boundsQ.empty() &&
          (isGmlUri(uri) || uri.rfind("http://www.opengis.net/wfs", 0) == 0)) {
        boundsQ = q;
        inBounds_ = true;
        return;
      }
      // (A WFS 2.0 answer's further features, in a collection there.)
      if (local == "additionalObjects") {
        inHolder_ = true;
        return;
      }
      if (local != "featureMember" && local != "member" && local != "featureMembers") return;
      if (memberQ.empty()) {
        memberQ = q;
        plural = local == "featureMembers";
      }
      gml3 = gml3 || (isGmlUri(uri) && uri != kGmlNamespace);
      inMember_ = true;
    } else if (depth_ == 3 && inBounds_) {
      if (isGmlUri(uri) && (local == "Envelope" || local == "Box")) boundsSrsName = atts.getValueFromLocalName("srsName");
    } else if (depth_ == membersAt_ + 1 && (inMember_ || inHolder_) && isCollectionName(local)) {
      // A collection in a member holds features: its members are the
      // document's members.
      membersAt_ += 2;
      inMember_ = inHolder_ = false;
      return;
    } else if (depth_ == membersAt_ + 1 && inMember_) {
      values_ = 0;
      passed_ = !wantedQ.empty() && q != wantedQ;
      if (passed_) return;
      if (featureQ.empty()) {
        featureQ = q;
        featureLocal = local;
        const size_t colon = q.find(':');
        prefix = colon == std::string::npos ? std::string() : q.substr(0, colon + 1);
        featureUri = uri;
        const std::string p = colon == std::string::npos ? std::string() : q.substr(0, colon);
        rootDeclaresFeature = false;
        for (const auto& d : rootDecls) rootDeclaresFeature = rootDeclaresFeature || (d.first == p && d.second == uri);
        for (const auto& a : atts.items())
          if (a.Uri != kXsiNamespace) featureAtts.push_back(a);
      }
    } else if (depth_ >= membersAt_ + 2 && passed_) {
    } else if (depth_ == membersAt_ + 2 && inMember_) {
      child_ = q;
      childIsGeometry_ = false;
      // A geometry straight in the feature has no property element.
      if (isGmlUri(uri) && isGeometryName(local) && geometryQ.empty() && !bare) {
        multi = local.rfind("Multi", 0) == 0;
        bare = childIsGeometry_ = true;
        geometryFirst = values_ == 0;
        srsName = atts.getValueFromLocalName("srsName");
      }
    } else if (depth_ == membersAt_ + 3 && inMember_ && geometryQ.empty() && !bare && isGmlUri(uri) &&
               isGeometryName(local)) {
      multi = local.rfind("Multi", 0) == 0;
      geometryQ = child_;
      childIsGeometry_ = true;
      geometryFirst = values_ == 0;
      srsName = atts.getValueFromLocalName("srsName");
    }
    if (passed_) return;
    if (depth_ == membersAt_ + 2 && inMember_) childIsGml_ = isGmlUri(uri);
    if (depth_ >= membersAt_ + 2 && inMember_ && isGmlUri(uri) &&
        (local == "pos" || local == "posList" || local == "exterior" || local == "interior" ||
         local == "Envelope" || local == "MultiSurface" || local == "MultiCurve"))
      gml3 = true;
  }
  void EndElement(const std::string&, const std::string&, const std::string&) override {
    if (passed_ && depth_ >= membersAt_ + 1) {
      passed_ = depth_ > membersAt_ + 1;
      --depth_;
      return;
    }
    // (The feature's own GML elements, its bounds, are no values.)
    if (depth_ == membersAt_ + 2 && inMember_ && !childIsGeometry_ && !childIsGml_) ++values_;
    // The first feature with a geometry tells the rest.
    if (depth_ == membersAt_ + 1 && inMember_ && (!geometryQ.empty() || bare)) {
      found = true;
      return StopParse();
    }
    if (depth_ == membersAt_) inMember_ = inBounds_ = inHolder_ = false;
    // (A collection in a member ends: the members are those around it.)
    if (depth_ == membersAt_ - 1 && membersAt_ > 2) membersAt_ -= 2;
    --depth_;
  }

  // Reads the style of the document at path; nothing found in a document
  // of our own, one without a feature or one that cannot be read.
  void Read(const std::string& path) {
    if (!parseHead(*this, path)) found = false;
    // (No feature has a geometry: the features tell all.)
    else if (!found) found = !featureQ.empty() && !rootQ.empty();
    // The writer names GML elements with the prefix the root binds to the
    // GML namespace, "gml" before any other; a root that binds "gml" to
    // another namespace has no style the writer keeps.
    bool other = false;
    for (const auto& [p, uri] : rootDecls) {
      if (p.empty() || !isGmlUri(uri)) {
        other = other || p == "gml";
        continue;
      }
      if (gmlPrefix.empty() || p == "gml") {
        gmlPrefix = p;
        gmlUri = uri;
      }
    }
    if (!gmlPrefix.empty()) gml3 = gml3 || gmlUri != kGmlNamespace;
    found = found && !gmlPrefix.empty() && !other;
  }

private:
  // The depth of the members of the collection open (the root's: 2).
  int32_t depth_ = 0, values_ = 0, membersAt_ = 2;
  // inHolder_: in a member, or in WFS additional objects, whose collection
  // would hold further members.
  bool inMember_ = false, inBounds_ = false, childIsGeometry_ = false, childIsGml_ = false, inHolder_ = false;
  // Within a feature of another element than the one wanted.
  bool passed_ = false;
  std::string child_;
};

namespace {

// The feature types of another program's document (the elements of its
// features, in the order met), with the properties the features of each
// hold and the attributes they have; and the identifiers of all of them
// (gml:id, fid).
struct FeatureTypes : public T_SaxHandler {
  struct Type {
    std::string q, local;
    std::set<std::string> properties, attributes;
  };
  std::vector<Type> types;
  std::set<std::string> ids;
  bool read = false;

  void StartElement(const std::string& uri, const std::string& local, const std::string& q,
                    const T_SaxAttributes& atts) override {
    ++depth_;
    // Every element's identifier, a geometry's too: one document holds
    // each once.
    for (const auto& a : atts.items())
      if ((a.LocalName == "id" && isGmlUri(a.Uri)) || a.LocalName == "fid") ids.insert(a.Value);
    if (depth_ == membersAt_) {
      inMember_ = local == "featureMember" || local == "member" || local == "featureMembers" ||
                  local == "additionalObjects";
    } else if (depth_ == membersAt_ + 1 && inMember_ && isCollectionName(local)) {
      // A collection in a member holds features: its members are the
      // document's members.
      membersAt_ += 2;
      inMember_ = false;
    } else if (depth_ == membersAt_ + 1 && inMember_) {
      current_ = -1;
      for (size_t k = 0; k < types.size() && current_ < 0; ++k)
        if (types[k].q == q) current_ = int32_t(k);
      if (current_ < 0) {
        current_ = int32_t(types.size());
        types.push_back({q, local, {}, {}});
      }
      for (const auto& a : atts.items()) {
        if (a.Uri == kXsiNamespace) continue;
        types[size_t(current_)].attributes.insert(a.LocalName);
        if (a.LocalName == "id" || a.LocalName == "fid") ids.insert(a.Value);
      }
    } else if (depth_ == membersAt_ + 2 && inMember_ && current_ >= 0 && !isGmlUri(uri)) {
      types[size_t(current_)].properties.insert(local);
    }
  }
  void EndElement(const std::string&, const std::string&, const std::string&) override {
    if (depth_ == membersAt_ + 1) current_ = -1;
    if (depth_ == membersAt_) inMember_ = false;
    // (A collection in a member ends: the members are those around it.)
    if (depth_ == membersAt_ - 1 && membersAt_ > 2) {
      membersAt_ -= 2;
      inMember_ = true;
    }
    --depth_;
  }

private:
  // The depth of the members of the collection open (the root's: 2).
  int32_t depth_ = 0, current_ = -1, membersAt_ = 2;
  bool inMember_ = false;
};

// An identifier like id that none of used is: its number (its last
// digits) past the greatest of those ids of its stem, else id with a
// number put to it.
std::string freshId(const std::string& id, const std::set<std::string>& used) {
  size_t d = id.size();
  while (d > 0 && id[d - 1] >= '0' && id[d - 1] <= '9') --d;
  const std::string stem = d < id.size() ? id.substr(0, d) : id + "_";
  uint64_t next = d < id.size() ? 0 : 2;
  for (auto it = used.lower_bound(stem); it != used.end() && it->compare(0, stem.size(), stem) == 0; ++it) {
    const std::string rest = it->substr(stem.size());
    if (rest.empty() || rest.size() > 18 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
    next = std::max<uint64_t>(next, std::stoull(rest) + 1);
  }
  std::string fresh = stem + std::to_string(next);
  while (used.count(fresh)) fresh = stem + std::to_string(++next);
  return fresh;
}

}  // namespace

// The features of another program's document as it holds them, one list
// of events each (the reader's features, counted as it counts them), for
// a save that writes each feature as it was, with the values that changed
// put in.
struct TGIS_LayerGML::FeatureTexts : public T_SaxHandler {
  struct Event {
    enum Kind : uint8_t { Start, End, Text } kind = Start;
    // Start: of the GML namespace; holds no element.
    bool gml = false, leaf = true;
    std::string q, local, text;
    std::vector<T_SaxAttributes::Item> atts;
    // Start: the namespaces it declares.
    std::vector<std::pair<std::string, std::string>> decls;
    // Start: the place of its end.
    size_t end = 0;
  };
  // An element between the root and a feature's member (a collection in
  // a member, the member holding it): its identity within the save (its
  // place), name, attributes (their values escaped) and declarations.
  struct Wrapper {
    int64_t id = 0;
    std::string q;
    std::vector<T_SaxAttributes::Item> atts;
    std::vector<std::pair<std::string, std::string>> decls;
  };
  struct Feature {
    // The element the feature is in ("" for the root) and the namespaces
    // it declares; plural: it holds a list of features.
    std::string memberQ;
    bool plural = false;
    std::vector<std::pair<std::string, std::string>> memberDecls;
    // The elements around its member, outermost first (none: the member
    // is the root's).
    std::vector<Wrapper> wrappers;
    std::vector<Event> events;
    // Where the feature's element lies in the document's bytes (from its
    // start tag's first byte to its end tag's last), when they were
    // counted (FeatureBytes).
    int64_t from = -1, to = -1;
  };
  std::vector<Feature> features;
  // By feature, whether its events are kept (empty: every feature's).
  std::vector<uint8_t> keep;
  // The place and length in the document's bytes of the markup of the
  // element that starts or ends (-1: not counted).
  int64_t at = -1, bytes = 0;
  // The features met.
  size_t met() const { return next_; }
  // By value name of an attribute ("Road_kind", "owner_href"): the
  // qualified names of its element and of the attribute, as met first.
  std::map<std::string, std::pair<std::string, std::string>> attributeNames;

  explicit FeatureTexts(const TGIS_StoreVector<int64_t>& starts) : starts_(starts) { features.resize(starts.size()); }

  void StartPrefixMapping(const std::string& p, const std::string& uri) override { decls_.emplace_back(p, uri); }
  void StartElement(const std::string& uri, const std::string& local, const std::string& q,
                    const T_SaxAttributes& atts) override {
    ++count_;
    std::vector<std::pair<std::string, std::string>> decls;
    decls.swap(decls_);
    if (!open_.empty()) {
      if (current_ < 0 && next_ < starts_.size() && count_ == starts_[next_]) {
        current_ = int64_t(next_++);
        Feature& f = features[size_t(current_)];
        if (open_.size() > 1) {
          f.memberQ = open_.back().q;
          f.plural = open_.back().local == "featureMembers";
          f.memberDecls = open_.back().decls;
        }
        for (size_t k = 1; k + 1 < open_.size(); ++k)
          f.wrappers.push_back({open_[k].number, open_[k].q, open_[k].atts, open_[k].decls});
      }
    }
    open_.push_back({q, local, decls, count_, {}});
    // (Outside the features, the attributes of an element a feature may
    // lie in.)
    if (current_ < 0 && open_.size() > 1)
      for (const auto& a : atts.items()) {
        T_SaxAttributes::Item item = a;
        item.Value = esc(a.Value);
        open_.back().atts.push_back(std::move(item));
      }
    if (current_ < 0) return;
    for (const auto& a : atts.items())
      if (a.Uri != kXsiNamespace && !isGmlUri(uri))
        attributeNames.emplace(local + "_" + a.LocalName, std::make_pair(q, a.QName));
    if (++inside_ == 1) {
      Feature& f = features[size_t(current_)];
      f.from = at;
      startEnd_ = at + bytes;
      recording_ = keep.empty() || keep[size_t(current_)];
    }
    if (!recording_) return;
    std::vector<Event>& ev = features[size_t(current_)].events;
    if (!stack_.empty()) ev[stack_.back()].leaf = false;
    stack_.push_back(ev.size());
    Event& e = ev.emplace_back();
    e.kind = Event::Start;
    e.gml = isGmlUri(uri);
    e.q = q;
    e.local = local;
    e.atts = atts.items();
    e.decls = std::move(decls);
  }
  void EndElement(const std::string&, const std::string&, const std::string& q) override {
    if (!open_.empty()) open_.pop_back();
    if (current_ < 0) return;
    if (--inside_ == 0) features[size_t(current_)].to = at < 0 ? -1 : bytes > 0 ? at + bytes : startEnd_;
    if (!recording_) {
      if (inside_ == 0) current_ = -1;
      return;
    }
    std::vector<Event>& ev = features[size_t(current_)].events;
    if (!stack_.empty()) {
      ev[stack_.back()].end = ev.size();
      stack_.pop_back();
    }
    Event& e = ev.emplace_back();
    e.kind = Event::End;
    e.q = q;
    if (stack_.empty()) current_ = -1;
  }
  void Characters(const std::string& text) override {
    if (current_ < 0 || !recording_) return;
    std::vector<Event>& ev = features[size_t(current_)].events;
    if (!ev.empty() && ev.back().kind == Event::Text) {
      ev.back().text += text;
      return;
    }
    Event& e = ev.emplace_back();
    e.kind = Event::Text;
    e.text = text;
  }

private:
  struct Open {
    std::string q, local;
    std::vector<std::pair<std::string, std::string>> decls;
    int64_t number = 0;
    std::vector<T_SaxAttributes::Item> atts;
  };
  const TGIS_StoreVector<int64_t>& starts_;
  std::vector<std::pair<std::string, std::string>> decls_;
  std::vector<Open> open_;
  std::vector<size_t> stack_;
  int64_t count_ = 0, current_ = -1;
  size_t next_ = 0;
  // The depth within the current feature (1: its element); the end of its
  // start tag; whether its events are kept.
  int64_t inside_ = 0, startEnd_ = -1;
  bool recording_ = true;
};

// The platform reader's events of a document held in memory handed to
// FeatureTexts, with where each element's markup lies in its bytes.
struct TGIS_LayerGML::FeatureBytes : public cc::xml::Handler {
  FeatureTexts& t;
  T_SaxAttributes atts;
  explicit FeatureBytes(FeatureTexts& texts) : t(texts) {}
  void startPrefixMapping(const std::string& p, const std::string& u) override { t.StartPrefixMapping(p, u); }
  void startElement(const std::string& u, const std::string& l, const std::string& q,
                    const std::vector<cc::xml::Attribute>& a) override {
    if (!a.empty() || atts.getLength() != 0) atts.assignFrom(a);
    t.at = markupOffset();
    t.bytes = markupBytes();
    t.StartElement(u, l, q, atts);
  }
  void endElement(const std::string& u, const std::string& l, const std::string& q) override {
    t.at = markupOffset();
    t.bytes = markupBytes();
    t.EndElement(u, l, q);
  }
  void characters(const std::string& text) override { t.Characters(text); }
};

struct TGIS_LayerGML::Writer {
  TGIS_LayerVector* source = nullptr;
  // Another program's style of the document being saved (none: ours).
  const DocumentStyle* style = nullptr;
  T_SAXDocumentWriter xml;
  std::vector<std::string> names;  // element name per source field ("" none)
  std::vector<bool> withTime;      // per source field: dates written with their time
  bool asText = true, coordinatesTag = true, attributes = true;
  // GML 3 forms (positions, exterior and interior rings, multi-surfaces
  // and multi-curves); coordinates latitude (northing) first, as the
  // document's srsName orders them.
  bool gml3 = false, swap = false;
  // GML 3.2: every geometry has an identifier.
  bool ids = false;
  // Another program's style: by the feature's attribute (as the style
  // lists them), the field the reader put its values in (-1: none); by
  // field, the feature's GML element its values came from ("gml:name"; ""
  // for any other field).
  std::vector<int32_t> attributeFields;
  std::vector<std::string> gmlElements;
  // By field: added since the open (each feature given a value for it
  // holds it in the feature's own namespace).
  std::vector<uint8_t> added;
  // Another program's document as it holds its features; by feature read
  // that changed, what changed (a feature not listed is written again as
  // the document holds it); the features written so far; a plural member
  // left open for the features that follow.
  struct Change {
    // Its shapes left (by uid, in order), the fields whose values changed
    // with their values now, and whether its geometry changed.
    std::vector<int32_t> records;
    std::map<size_t, TGIS_Variant> values;
    bool geometry = false;
  };
  const FeatureTexts* texts = nullptr;
  // The document's bytes, when a feature that did not change is copied
  // from them (its encoding is the one written).
  std::string_view original;
  std::map<int32_t, Change> changes;
  std::vector<uint8_t> written;
  std::string openMembers;
  // The elements open around the members being written (a collection in a
  // member, the member holding it), outermost first.
  std::vector<const FeatureTexts::Wrapper*> openWrappers;
  // Coordinates of a geometry without a srsName of its own put latitude
  // (northing) first, as the document's bounds say.
  bool documentSwap = false;
  // Another program's document, for the features added to it: its path,
  // its feature types and identifiers (read at the first one; identifiers
  // given since added), and the style of each type but the first.
  std::string path;
  FeatureTypes types;
  std::map<std::string, std::unique_ptr<DocumentStyle>> typeStyles;
  // A save that writes the document's bytes as they are but for what
  // changed (splice): where its parts lie; by feature read that changed,
  // its text now; the features added, each with the place in the
  // document's bytes it goes to (in the order written).
  bool splice = false;
  DocumentLayout layout;
  std::map<int32_t, std::string> rewritten;
  struct Insert {
    int64_t at = 0;
    std::string text;
  };
  std::vector<Insert> inserts;
  // The root declares the prefix "xsi".
  bool xsiDeclared = false;

  // The prefix of GML names where the document binds another one than
  // "gml" to the GML namespace ("": "gml"). The writer's GML names,
  // elements and attributes, are written with it.
  std::string gmlPrefix;
  std::string named(const std::string& q) const {
    if (gmlPrefix.empty() || q.compare(0, 4, "gml:") != 0) return q;
    return gmlPrefix + q.substr(3);
  }
  void start(const std::string& q, const T_SaxAttributes& atts = {}) {
    if (gmlPrefix.empty()) {
      xml.StartElement("", localOf(q), q, atts);
      return;
    }
    T_SaxAttributes a;
    for (const auto& at : atts.items()) a.Add(named(at.QName), at.Value);
    xml.StartElement("", localOf(q), named(q), a);
  }
  void start(const std::string& q, const T_SaxAttributes& atts,
             const std::vector<std::pair<std::string, std::string>>& decls) {
    for (const auto& [p, uri] : decls) xml.StartPrefixMapping(p, esc(uri));
    start(q, atts);
  }
  // The geometry of piece (the outermost element with the attributes
  // top): a collection when multi or when it has several parts, else a
  // single geometry; GML 3.2 identifiers of the members from idBase.
  void geometry(const TGIS_Shape& piece, const T_SaxAttributes& top, const std::string& idBase, bool multi);
  // One event of a feature as the document holds it.
  void emit(const FeatureTexts::Event& e);
  // A member of many features, left open, ends.
  void closeMembers() {
    if (openMembers.empty()) return;
    end(openMembers);
    openMembers.clear();
  }
  void end(const std::string& q) { xml.EndElement("", localOf(q), named(q)); }
  // The elements around the next member are these (none: it is the
  // root's): those open that are not end, the others start.
  void enterWrappers(const std::vector<FeatureTexts::Wrapper>& want) {
    size_t common = 0;
    while (common < openWrappers.size() && common < want.size() && openWrappers[common]->id == want[common].id)
      ++common;
    if (common == openWrappers.size() && common == want.size()) return;
    closeMembers();
    for (; openWrappers.size() > common; openWrappers.pop_back()) end(openWrappers.back()->q);
    for (size_t k = common; k < want.size(); ++k) {
      start(want[k].q, T_SaxAttributes(want[k].atts), want[k].decls);
      openWrappers.push_back(&want[k]);
    }
  }
  void text(const std::string& q, const std::string& t) {
    start(q);
    if (!t.empty()) xml.Characters(t);
    end(q);
  }
  void coords(const std::vector<TGIS_Point>& pts) {
    std::vector<TGIS_Point3D> flat;
    flat.reserve(pts.size());
    for (const TGIS_Point& p : pts) flat.push_back({p.X, p.Y, 0, 0});
    coords(flat, false);
  }
  // Positions with their heights when is3D: "x,y,z" tuples, a position
  // list of three numbers a position (srsDimension 3), or coord with Z.
  void coords(const std::vector<TGIS_Point3D>& given, bool is3D, bool point = false) {
    std::vector<TGIS_Point3D> swapped;
    if (swap) {
      swapped = given;
      for (TGIS_Point3D& p : swapped) std::swap(p.X, p.Y);
    }
    const std::vector<TGIS_Point3D>& pts = swap ? swapped : given;
    if (asText && gml3) {
      std::string t;
      for (size_t i = 0; i < pts.size(); ++i) {
        if (i) t += ' ';
        t += num(pts[i].X) + " " + num(pts[i].Y);
        if (is3D) t += " " + num(pts[i].Z);
      }
      const char* q = point ? "gml:pos" : "gml:posList";
      T_SaxAttributes a;
      if (is3D) a.Add("srsDimension", "3");
      start(q, a);
      xml.Characters(t);
      end(q);
      return;
    }
    if (asText) {
      std::string t;
      const char* sep = coordinatesTag ? "," : " ";
      for (size_t i = 0; i < pts.size(); ++i) {
        if (i) t += ' ';
        // A position list holds blank-separated numbers only.
        t += num(pts[i].X) + sep + num(pts[i].Y);
        if (is3D) t += sep + num(pts[i].Z);
      }
      if (coordinatesTag || !is3D) {
        text(coordinatesTag ? "gml:coordinates" : "gml:posList", t);
      } else {
        T_SaxAttributes a;
        a.Add("srsDimension", "3");
        start("gml:posList", a);
        xml.Characters(t);
        end("gml:posList");
      }
    } else {
      for (const TGIS_Point3D& p : pts) {
        start("gml:coord");
        text("gml:X", num(p.X));
        text("gml:Y", num(p.Y));
        if (is3D) text("gml:Z", num(p.Z));
        end("gml:coord");
      }
    }
  }
};

namespace {

std::vector<TGIS_Point3D> partPoints(const TGIS_Shape& s, int32_t part) {
  std::vector<TGIS_Point3D> pts;
  const int32_t n = s.GetPartSize(part);
  pts.reserve(size_t(std::max(0, n)));
  for (int32_t i = 0; i < n; ++i) pts.push_back(s.GetPoint3D(part, i));
  return pts;
}

}  // namespace

namespace {

// Two values alike (both none, or the same value).
bool sameValue(const TGIS_Variant& a, const TGIS_Variant& b) {
  const bool na = a.IsEmptyOrNull(), nb = b.IsEmptyOrNull();
  if (na || nb) return na == nb;
  if (a.IsString() || b.IsString() || a.IsBoolean() || b.IsBoolean()) return a.AsString() == b.AsString();
  if (a.IsOrdinal() && b.IsOrdinal()) return a.AsInt64() == b.AsInt64();
  double x = 0, y = 0;
  if (!a.TryAsDouble(x) || !b.TryAsDouble(y)) return a.AsString() == b.AsString();
  return x == y || (std::isnan(x) && std::isnan(y));
}

// Two geometries alike: kind, parts, points and heights.
bool sameGeometry(const TGIS_Shape& a, const TGIS_Shape& b) {
  if (a.getShapeType() != b.getShapeType() || a.getIsEmpty() != b.getIsEmpty() || a.getIs3D() != b.getIs3D() ||
      a.GetNumParts() != b.GetNumParts())
    return false;
  for (int32_t p = 0; p < a.GetNumParts(); ++p) {
    if (a.GetPartSize(p) != b.GetPartSize(p)) return false;
    for (int32_t i = 0; i < a.GetPartSize(p); ++i) {
      const TGIS_Point3D x = a.GetPoint3D(p, i), y = b.GetPoint3D(p, i);
      if (x.X != y.X || x.Y != y.Y || x.Z != y.Z) return false;
    }
  }
  return true;
}

}  // namespace

// The text of field i's value v as the writer writes it; nil when it has
// none to write.
static std::string valueText(const TGIS_FieldInfo& f, bool withTime, const TGIS_Variant& v, bool& nil) {
  std::string t;
  nil = v.IsEmptyOrNull();
  if (nil) return t;
  switch (f.FieldType) {
    case gisFieldTypeNumber:
    case gisFieldTypeFloat: {
      // A whole number as its digits (beyond 2^53 a double would lose
      // some); a decimal kept as its text, as it is.
      double d = 0;
      if (v.IsOrdinal()) t = std::to_string(v.AsInt64());
      else if (v.IsString()) t = escValue(v.AsString());
      else if (v.TryAsDouble(d)) t = num(d);
      else nil = true;
      break;
    }
    case gisFieldTypeBoolean: t = v.AsBoolean() ? "true" : "false"; break;
    case gisFieldTypeDate: {
      // xsd:dateTime for a field holding times of day, else xsd:date.
      t = GisDateTimeToIsoStr(v.AsDouble());
      if (withTime) {
        if (t.size() > 10) t[10] = 'T';
        else t += "T00:00:00";
      } else {
        t = t.substr(0, 10);
      }
      break;
    }
    default: t = escValue(v.AsString());
  }
  return t;
}

void TGIS_LayerGML::Writer::geometry(const TGIS_Shape& piece, const T_SaxAttributes& top, const std::string& idBase,
                                     bool multi) {
  Writer& w = *this;
  const TGIS_ShapeType kind = piece.getShapeType();
  const bool is3D = piece.getIs3D();
  int32_t nested = 0;
  auto id = [&] {
    T_SaxAttributes a;
    if (w.ids && !idBase.empty()) a.Add("gml:id", idBase + "." + std::to_string(nested++));
    return a;
  };
  switch (kind) {
    case gisShapeTypePoint:
      w.start("gml:Point", top);
      w.coords({piece.GetPoint3D(0, 0)}, is3D, true);
      w.end("gml:Point");
      break;
    case gisShapeTypeMultiPoint:
      w.start("gml:MultiPoint", top);
      for (int32_t p = 0; p < piece.GetNumParts(); ++p)
        for (const TGIS_Point3D& pt : partPoints(piece, p)) {
          w.start("gml:pointMember");
          w.start("gml:Point", id());
          w.coords({pt}, is3D, true);
          w.end("gml:Point");
          w.end("gml:pointMember");
        }
      w.end("gml:MultiPoint");
      break;
    case gisShapeTypeArc: {
      std::vector<int32_t> parts;
      for (int32_t p = 0; p < piece.GetNumParts(); ++p)
        if (piece.GetPartSize(p) > 0) parts.push_back(p);
      if (parts.size() == 1 && !multi) {
        w.start("gml:LineString", top);
        w.coords(partPoints(piece, parts[0]), is3D);
        w.end("gml:LineString");
      } else {
        const char* collection = w.gml3 ? "gml:MultiCurve" : "gml:MultiLineString";
        const char* member = w.gml3 ? "gml:curveMember" : "gml:lineStringMember";
        w.start(collection, top);
        for (int32_t p : parts) {
          w.start(member);
          w.start("gml:LineString", id());
          w.coords(partPoints(piece, p), is3D);
          w.end("gml:LineString");
          w.end(member);
        }
        w.end(collection);
      }
      break;
    }
    default: {
      // Rings: outer rings (and islands in holes) start polygons, holes
      // go inside the ring that encloses them. One outer ring gives a
      // polygon, several a multi-polygon.
      std::vector<int32_t> outers;
      std::map<int32_t, std::vector<int32_t>> holes;
      for (int32_t p = 0; p < piece.GetNumParts(); ++p) {
        if (piece.GetPartSize(p) == 0) continue;
        TGIS_Topology topology;
        int32_t enclosing = -1;
        if (topology.PartStatus(&piece, p, enclosing) < 0 && enclosing >= 0) holes[enclosing].push_back(p);
        else outers.push_back(p);
      }
      auto ring = [&](const char* boundary, int32_t p) {
        w.start(boundary);
        w.start("gml:LinearRing");
        w.coords(partPoints(piece, p), is3D);
        w.end("gml:LinearRing");
        w.end(boundary);
      };
      auto polygon = [&](int32_t outer, const T_SaxAttributes& atts) {
        w.start("gml:Polygon", atts);
        ring(w.gml3 ? "gml:exterior" : "gml:outerBoundaryIs", outer);
        for (int32_t h : holes[outer]) ring(w.gml3 ? "gml:interior" : "gml:innerBoundaryIs", h);
        w.end("gml:Polygon");
      };
      if (outers.size() == 1 && !multi) {
        polygon(outers[0], top);
      } else {
        const char* collection = w.gml3 ? "gml:MultiSurface" : "gml:MultiPolygon";
        const char* member = w.gml3 ? "gml:surfaceMember" : "gml:polygonMember";
        w.start(collection, top);
        for (int32_t o : outers) {
          w.start(member);
          polygon(o, id());
          w.end(member);
        }
        w.end(collection);
      }
    }
  }
}

void TGIS_LayerGML::writeFeatureAgain(int32_t feature) {
  Writer& w = *writer_;
  const FeatureTexts::Feature& F = w.texts->features[size_t(feature)];
  const std::vector<FeatureTexts::Event>& ev = F.events;
  // (A splice writes the feature's element alone: its member stays.)
  if (w.splice) {
  } else if (F.plural) {
    w.enterWrappers(F.wrappers);
    if (w.openMembers != F.memberQ) {
      w.closeMembers();
      w.start(F.memberQ, {}, F.memberDecls);
      w.openMembers = F.memberQ;
    }
  } else {
    w.enterWrappers(F.wrappers);
    w.closeMembers();
    if (!F.memberQ.empty()) w.start(F.memberQ, {}, F.memberDecls);
  }
  const auto change = w.changes.find(feature);
  const Writer::Change* c = change == w.changes.end() ? nullptr : &change->second;
  const std::vector<TGIS_FieldInfo>& fields = w.source->getFields();
  // The field of a value name beside the properties, and of a property.
  auto besideField = [&](const std::string& name) {
    for (size_t i = 0; i < fields.size() && i < besideValues_.size(); ++i)
      if (!fields[i].Deleted && besideValues_[i] == name) return int32_t(i);
    return int32_t(-1);
  };
  auto propertyField = [&](const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (!fields[i].Deleted && fields[i].Name == name && (i >= besideValues_.size() || besideValues_[i].empty()))
        return int32_t(i);
    return int32_t(-1);
  };
  auto changed = [&](int32_t i) -> const TGIS_Variant* {
    if (!c || i < 0) return nullptr;
    const auto it = c->values.find(size_t(i));
    return it == c->values.end() ? nullptr : &it->second;
  };
  // An element's start with its attributes, those of changed values put
  // in (an attribute whose value is gone is left out).
  auto startWith = [&](const FeatureTexts::Event& e, const std::string& owner, bool valueGiven = false) {
    T_SaxAttributes a;
    for (const auto& at : e.atts) {
      // (An element given a value is no longer nil.)
      if (valueGiven && at.Uri == kXsiNamespace && at.LocalName == "nil") continue;
      const TGIS_Variant* v =
          at.Uri == kXsiNamespace || e.gml ? nullptr : changed(besideField(owner + "_" + at.LocalName));
      if (!v) a.Add(at.QName, esc(at.Value));
      else if (!v->IsEmptyOrNull()) a.Add(at.QName, esc(v->AsString()));
    }
    // A changed value of an attribute the element did not have.
    if (c)
      for (const auto& [i, v] : c->values) {
        if (v.IsEmptyOrNull() || i >= besideValues_.size() || besideValues_[i].empty()) continue;
        const auto names = w.texts->attributeNames.find(besideValues_[i]);
        if (names == w.texts->attributeNames.end() || names->second.first != e.q) continue;
        if (besideValues_[i] != owner + "_" + localOf(names->second.second)) continue;
        bool had = false;
        for (const auto& at : e.atts) had = had || at.QName == names->second.second;
        if (!had) a.Add(names->second.second, esc(v.AsString()));
      }
    w.start(e.q, a, e.decls);
  };
  std::vector<uint8_t> valueWritten(fields.size(), 0);
  // The value of field i as element q (after the attributes of e, when
  // given).
  auto writeValue = [&](size_t i, const FeatureTexts::Event* e, const std::string& q) {
    valueWritten[i] = 1;
    bool nil = false;
    const TGIS_Variant& v = *changed(int32_t(i));
    const std::string t = valueText(fields[i], i < w.withTime.size() && w.withTime[i], v, nil);
    if (nil) return;
    if (e) startWith(*e, e->local, true);
    else w.start(q);
    w.xml.Characters(t);
    w.end(q);
  };
  // Elements from..to at depth (the feature's children at 1) with the
  // changed values put in.
  std::function<void(size_t, size_t, int32_t)> walk;
  auto geometryChild = [&](size_t i) {
    const FeatureTexts::Event& e = ev[i];
    if (e.gml && isGeometryName(e.local)) return true;
    for (size_t k = i + 1; k < e.end; ++k)
      if (ev[k].kind == FeatureTexts::Event::Start) return ev[k].gml && isGeometryName(ev[k].local);
    return false;
  };
  std::vector<size_t> geometries;
  for (size_t i = 1; i + 1 < ev.size(); i = ev[i].kind == FeatureTexts::Event::Start ? ev[i].end + 1 : i + 1)
    if (ev[i].kind == FeatureTexts::Event::Start && geometryChild(i)) geometries.push_back(i);
  // The changed geometry in place of the geometry child g (its order
  // among the geometry children).
  auto writeGeometries = [&](size_t i, size_t g) {
    const FeatureTexts::Event& e = ev[i];
    const bool bare = e.gml && isGeometryName(e.local);
    size_t geometryAt = i;
    if (!bare) {
      for (size_t k = i + 1; k < e.end; ++k)
        if (ev[k].kind == FeatureTexts::Event::Start) {
          geometryAt = k;
          break;
        }
    }
    const FeatureTexts::Event& ge = ev[geometryAt];
    // The records this child holds: one each when there are as many
    // children as records, else all of them in the first.
    std::vector<const TGIS_Shape*> shapes;
    for (int32_t uid : c->records)
      if (const TGIS_Shape* s = w.source->GetShape(uid); s && !s->getIsEmpty() && s->GetNumParts() > 0)
        shapes.push_back(s);
    if (geometries.size() == c->records.size() && geometries.size() > 1) {
      shapes.clear();
      if (g < c->records.size())
        if (const TGIS_Shape* s = w.source->GetShape(c->records[g]); s && !s->getIsEmpty() && s->GetNumParts() > 0)
          shapes.push_back(s);
    } else if (g > 0) {
      return;
    }
    if (shapes.empty()) return;
    T_SaxAttributes top;
    std::string srs, idBase;
    for (const auto& a : ge.atts) {
      if (a.LocalName == "srsName") srs = a.Value;
      if (a.LocalName == "id" && ge.gml) idBase = a.Value;
      if (a.LocalName == "srsName" || (a.LocalName == "id" && ge.gml) || a.LocalName == "srsDimension" ||
          a.LocalName == "gid")
        top.Add(a.QName, esc(a.Value));
    }
    w.swap = srs.empty() ? w.documentSwap : GisGmlSwapAxes(srs);
    if (!bare) startWith(e, e.local);
    const bool multi = ge.local.rfind("Multi", 0) == 0;
    if (shapes.size() == 1) {
      w.geometry(*shapes[0], top, idBase, multi);
    } else {
      w.start("gml:MultiGeometry", top);
      int32_t n = 0;
      for (const TGIS_Shape* s : shapes) {
        w.start("gml:geometryMember");
        T_SaxAttributes a;
        const std::string member = idBase.empty() ? std::string() : idBase + "." + std::to_string(n++);
        if (w.ids && !member.empty()) a.Add("gml:id", member);
        w.geometry(*s, a, member, false);
        w.end("gml:geometryMember");
      }
      w.end("gml:MultiGeometry");
    }
    if (!bare) w.end(e.q);
  };
  // Values that changed and that the feature held nowhere: before its
  // first geometry when the values come first, else at its end.
  auto writeNewValues = [&] {
    if (!c) return;
    for (const auto& [i, v] : c->values) {
      if (valueWritten[i] || v.IsEmptyOrNull() || fields[i].Deleted) continue;
      if (i < besideValues_.size() && !besideValues_[i].empty()) continue;
      if (i < w.added.size() && w.added[i]) {
        const size_t colon = ev[0].q.find(':');
        writeValue(i, nullptr, (colon == std::string::npos ? std::string() : ev[0].q.substr(0, colon + 1)) +
                                   xmlName(fields[i].Name));
        continue;
      }
      writeValue(i, nullptr, w.style->prefix + fields[i].Name);
    }
  };
  // (One pass over the events, the depth counted: an element nested
  // however deep takes no stack.)
  walk = [&](size_t from, size_t to, int32_t) {
    size_t g = 0;
    bool newValuesDone = false;
    int32_t depth = 1;
    for (size_t i = from; i < to; ++i) {
      const FeatureTexts::Event& e = ev[i];
      if (e.kind == FeatureTexts::Event::Text) {
        w.xml.Characters(escValue(e.text));
        continue;
      }
      if (e.kind == FeatureTexts::Event::End) {
        --depth;
        w.end(e.q);
        continue;
      }
      // The feature's own bounds no longer bound a geometry that changed:
      // they go (they are optional, and readers take the geometry's).
      if (depth == 1 && e.gml && e.local == "boundedBy" && c && c->geometry) {
        i = e.end;
        continue;
      }
      if (depth == 1 && geometryChild(i)) {
        if (!newValuesDone && !w.style->geometryFirst) {
          writeNewValues();
          newValuesDone = true;
        }
        if (c && c->geometry) writeGeometries(i, g);
        else for (size_t k = i; k <= e.end; ++k) w.emit(ev[k]);
        ++g;
        i = e.end;
        continue;
      }
      if (e.leaf) {
        // A value of its own: the feature's GML elements, a property.
        const int32_t f = e.gml ? (depth == 1 && (e.local == "name" || e.local == "description" ||
                                                  e.local == "identifier")
                                       ? besideField(e.local)
                                       : -1)
                                : propertyField(e.local);
        if (changed(f)) {
          // The first of the elements that held it takes it; the others go.
          if (!valueWritten[size_t(f)]) writeValue(size_t(f), &e, e.q);
          i = e.end;
          continue;
        }
      }
      startWith(e, e.local);
      ++depth;
    }
    if (!newValuesDone) writeNewValues();
  };
  if (!c && !w.original.empty()) {
    // (The feature's start tag declares what it uses beside what the
    // document's root and its member declare, both written as read.)
    w.xml.Characters(std::string());
    w.xml.getStream()->WriteBuffer(w.original.data() + F.from, F.to - F.from);
  } else if (!c) {
    for (const FeatureTexts::Event& e : ev) w.emit(e);
  } else {
    startWith(ev[0], ev[0].local);
    walk(1, ev.size() - 1, 1);
    // A geometry the feature did not have.
    if (c->geometry && geometries.empty() && !w.style->geometryQ.empty()) {
      for (int32_t uid : c->records) {
        const TGIS_Shape* s = w.source->GetShape(uid);
        if (!s || s->getIsEmpty() || s->GetNumParts() == 0) continue;
        T_SaxAttributes top;
        if (!w.style->srsName.empty()) top.Add("srsName", esc(w.style->srsName));
        w.swap = w.style->srsName.empty() ? w.documentSwap : GisGmlSwapAxes(w.style->srsName);
        w.start(w.style->geometryQ);
        w.geometry(*s, top, "", w.style->multi);
        w.end(w.style->geometryQ);
        break;
      }
    }
    w.end(ev[0].q);
  }
  if (!w.splice && !F.plural && !F.memberQ.empty()) w.end(F.memberQ);
}

void TGIS_LayerGML::Writer::emit(const FeatureTexts::Event& e) {
  Writer& w = *this;
  switch (e.kind) {
    case FeatureTexts::Event::Start: {
      T_SaxAttributes a;
      for (const auto& at : e.atts) a.Add(at.QName, esc(at.Value));
      w.start(e.q, a, e.decls);
      break;
    }
    case FeatureTexts::Event::End: w.end(e.q); break;
    default: w.xml.Characters(escValue(e.text));
  }
}

bool TGIS_LayerGML::rawWrite(const TGIS_Shape& piece, TGIS_Shape& src) {
  if (!writer_) return false;
  Writer& w = *writer_;
  const TGIS_ShapeType kind = piece.getShapeType();
  if (kind != gisShapeTypePoint && kind != gisShapeTypeMultiPoint && kind != gisShapeTypeArc &&
      kind != gisShapeTypePolygon)
    return false;
  const DocumentStyle* st = w.style;
  // A feature of another program's document is written as the document
  // holds it, with the values and geometry that changed put in; its
  // other shapes (a feature of several geometries gives several) with it.
  if (st && w.texts) {
    const int32_t uid = src.getUid();
    const int32_t f = uid >= 0 && size_t(uid) < shapeFeatures_.size() ? shapeFeatures_[size_t(uid)] : -1;
    if (f >= 0 && size_t(f) < w.texts->features.size() &&
        (!w.texts->features[size_t(f)].events.empty() || !w.original.empty())) {
      if (!w.written[size_t(f)]) {
        w.written[size_t(f)] = 1;
        if (!w.splice) {
          writeFeatureAgain(f);
        } else if (w.changes.count(f)) {
          // (A splice keeps the bytes of a feature that did not change.)
          TMemoryStream part;
          TStream* const was = w.xml.getStream();
          w.xml.setStream(&part);
          writeFeatureAgain(f);
          w.xml.setStream(was);
          w.rewritten[f] = std::string(reinterpret_cast<const char*>(part.Memory()), size_t(part.getSize()));
        }
      }
      return true;
    }
  }
  const std::vector<TGIS_FieldInfo>& fields = w.source->getFields();
  // A feature added to another program's document is one of the type its
  // values tell (an attribute its features have, as a copy keeps its
  // identifier; else the most properties), the first type where none
  // tells more; it holds none of the properties only other types have.
  const std::vector<int32_t>* attributeFields = &w.attributeFields;
  std::vector<int32_t> typeAttributeFields;
  std::vector<uint8_t> otherTypes;
  // The element of a feature read, by its place.
  auto featureElement = [&](int32_t f) {
    const FeatureTexts::Feature& F = w.texts->features[size_t(f)];
    if (!F.events.empty()) return F.events[0].q;
    if (F.from < 0 || size_t(F.from) >= w.original.size()) return std::string();
    const std::string_view tag = w.original.substr(size_t(F.from) + 1);
    return std::string(tag.substr(0, tag.find_first_of(" \t\r\n/>")));
  };
  // A copy of a feature of the document: that feature (-1: none).
  int32_t copied = -1;
  if (const auto it = copiedFrom_.find(src.getUid()); it != copiedFrom_.end() && w.texts &&
                                                      it->second >= 0 &&
                                                      size_t(it->second) < w.texts->features.size())
    copied = it->second;
  if (st && w.texts) {
    if (!w.types.read) {
      w.types.read = true;
      if (!parseHead(w.types, w.path)) w.types.types.clear();
    }
    const auto& types = w.types.types;
    if (types.size() > 1) {
      auto filled = [&](size_t i) {
        return !fields[i].Deleted && !w.source->GetFieldEx(&src, fields[i].Name).IsEmptyOrNull();
      };
      auto beside = [&](size_t i) { return i < besideValues_.size() && !besideValues_[i].empty(); };
      size_t best = 0;
      int64_t bestScore = -1;
      for (size_t k = 0; k < types.size(); ++k) {
        int64_t score = 0;
        const std::string owner = types[k].local + "_";
        for (size_t i = 0; i < fields.size(); ++i) {
          if (!filled(i)) continue;
          if (!beside(i)) score += types[k].properties.count(fields[i].Name) ? 1 : 0;
          else if (besideValues_[i].compare(0, owner.size(), owner) == 0 &&
                   types[k].attributes.count(besideValues_[i].substr(owner.size())))
            score += int64_t(1) << 32;
        }
        if (score > bestScore) {
          best = k;
          bestScore = score;
        }
      }
      // A copy is of its source's type, whatever its values.
      if (copied >= 0) {
        const std::string q = featureElement(copied);
        for (size_t k = 0; k < types.size(); ++k)
          if (types[k].q == q) best = k;
      }
      const auto& type = types[best];
      if (type.q != st->featureQ) {
        std::unique_ptr<DocumentStyle>& other = w.typeStyles[type.q];
        if (!other) {
          other = std::make_unique<DocumentStyle>();
          other->wantedQ = type.q;
          other->Read(w.path);
        }
        if (other->found && other->featureQ == type.q) {
          st = other.get();
          for (const auto& a : st->featureAtts) {
            int32_t field = -1;
            for (size_t i = 0; i < fields.size() && field < 0; ++i)
              if (!fields[i].Deleted && beside(i) && besideValues_[i] == st->featureLocal + "_" + a.LocalName)
                field = int32_t(i);
            typeAttributeFields.push_back(field);
          }
          attributeFields = &typeAttributeFields;
        }
      }
      if (st->featureQ == type.q) {
        otherTypes.assign(fields.size(), 0);
        for (size_t i = 0; i < fields.size(); ++i) {
          if (beside(i) || type.properties.count(fields[i].Name)) continue;
          for (const auto& t : types) otherTypes[i] = otherTypes[i] || t.properties.count(fields[i].Name);
        }
      }
    }
  }
  // The feature's attributes: ours its uid; another program's the values
  // the reader made fields of.
  T_SaxAttributes fid;
  std::vector<bool> asAttribute(fields.size(), false);
  if (st) {
    for (size_t k = 0; k < st->featureAtts.size() && k < attributeFields->size(); ++k) {
      const auto& a = st->featureAtts[k];
      const int32_t i = (*attributeFields)[k];
      if (i < 0 || size_t(i) >= fields.size()) continue;
      asAttribute[size_t(i)] = true;
      const TGIS_Variant v = w.source->GetFieldEx(&src, fields[size_t(i)].Name);
      if (v.IsEmptyOrNull()) continue;
      // (An identifier another feature has, a copy's, is one of its own.)
      std::string value = v.AsString();
      if (w.texts && w.types.read && (a.LocalName == "id" || a.LocalName == "fid")) {
        if (w.types.ids.count(value)) value = freshId(value, w.types.ids);
        w.types.ids.insert(value);
      }
      fid.Add(a.QName, esc(value));
    }
    // A feature of GML 3.2 has an identifier: a new one gets one of its
    // own, of the stem of its type's.
    if (w.ids && w.texts && w.types.read)
      for (size_t k = 0; k < st->featureAtts.size(); ++k) {
        const auto& a = st->featureAtts[k];
        if (a.LocalName != "id" || !isGmlUri(a.Uri) || !fid.getValueFromQName(a.QName).empty()) continue;
        const std::string value = freshId(a.Value, w.types.ids);
        w.types.ids.insert(value);
        fid.Add(a.QName, esc(value));
      }
    // Values beside the properties are never properties of their own:
    // the feature's other attributes (those the first feature lacked) as
    // the document names them, an attribute of a property with it.
    for (size_t i = 0; i < fields.size() && i < besideValues_.size(); ++i) {
      if (besideValues_[i].empty() || asAttribute[i]) continue;
      asAttribute[i] = true;
      if (!w.texts || !w.gmlElements[i].empty()) continue;
      const auto names = w.texts->attributeNames.find(besideValues_[i]);
      if (names == w.texts->attributeNames.end() || names->second.first != st->featureQ) continue;
      const TGIS_Variant v = w.source->GetFieldEx(&src, fields[i].Name);
      if (!v.IsEmptyOrNull()) fid.Add(names->second.second, esc(v.AsString()));
    }
  } else {
    fid.Add("fid", "UID." + std::to_string(src.getUid()));
  }
  // Where the feature goes: a splice puts it after the last member of the
  // collection of the feature it was copied from, else of the root's, in
  // a member as that one is; otherwise added features are the root's
  // members.
  Writer::Insert insert;
  std::string memberQ = st ? st->memberQ : "gml:featureMember";
  std::vector<std::pair<std::string, std::string>> memberDecls;
  bool withMember = true;
  TMemoryStream part;
  TStream* const was = w.xml.getStream();
  size_t featureAt = 0;
  if (w.splice) {
    const DocumentLayout& lay = w.layout;
    const std::string_view doc = w.original;
    const int64_t collection = copied >= 0 ? lay.collections[size_t(copied)] : lay.root;
    int64_t last = -1;
    for (size_t g = 0; g < lay.collections.size(); ++g)
      if (lay.collections[g] == collection) last = int64_t(g);
    // (The root's features go after its last member that holds any, a
    // collection's included, before WFS additional objects.)
    if (collection == lay.root && lay.lastRootMember.first >= 0 &&
        (last < 0 || lay.members[size_t(last)].first < lay.lastRootMember.first))
      last = -1;
    auto blankBefore = [&](int64_t at) {
      int64_t k = at;
      while (k > 0 && (doc[size_t(k - 1)] == ' ' || doc[size_t(k - 1)] == '\t' || doc[size_t(k - 1)] == '\n' ||
                       doc[size_t(k - 1)] == '\r'))
        --k;
      return std::string(doc.substr(size_t(k), size_t(at - k)));
    };
    auto memberOf = [&](int64_t at) {
      std::vector<T_SaxAttributes::Item> atts;
      if (!startTagParts(startTagAt(doc, at), memberQ, atts, memberDecls)) {
        memberQ = st->memberQ;
        memberDecls.clear();
      }
    };
    if (last >= 0) {
      const FeatureTexts::Feature& F = w.texts->features[size_t(last)];
      if (lay.members[size_t(last)].first >= 0 && !lay.listed[size_t(last)]) {
        insert.at = lay.members[size_t(last)].second;
        insert.text = blankBefore(lay.members[size_t(last)].first);
        memberOf(lay.members[size_t(last)].first);
      } else {
        insert.at = F.to;
        insert.text = blankBefore(F.from);
        withMember = false;
      }
    } else if (lay.lastRootMember.first >= 0) {
      insert.at = lay.lastRootMember.second;
      insert.text = blankBefore(lay.lastRootMember.first);
      memberOf(lay.lastRootMember.first);
    } else {
      insert.at = lay.rootEnd;
      insert.text = "\n";
    }
    w.xml.setStream(&part);
    if (withMember) w.start(memberQ, {}, memberDecls);
  } else {
    w.enterWrappers({});
    if (st && st->plural) {
      if (w.openMembers != st->memberQ) {
        w.closeMembers();
        w.start(st->memberQ);
        w.openMembers = st->memberQ;
      }
    } else {
      w.closeMembers();
      w.start(memberQ);
    }
  }
  featureAt = size_t(part.getSize());
  // (A feature's namespace that the root does not declare is declared on
  // the feature, as the document's own features do.)
  if (st && !st->rootDeclaresFeature)
    w.start(st->featureQ, fid, {{st->prefix.empty() ? std::string() : st->prefix.substr(0, st->prefix.size() - 1),
                                 st->featureUri}});
  else w.start(st ? st->featureQ : "g:PROPERTIES", fid);
  // The feature's GML elements come first, in the order GML gives them.
  if (st && w.attributes)
    for (const char* q : {"gml:description", "gml:identifier", "gml:name"})
      for (size_t i = 0; i < fields.size() && i < w.gmlElements.size(); ++i) {
        if (w.gmlElements[i] != q) continue;
        asAttribute[i] = true;
        const TGIS_Variant v = w.source->GetFieldEx(&src, fields[i].Name);
        if (v.IsEmptyOrNull()) continue;
        T_SaxAttributes a;
        const std::string& codeSpace = w.gmlElements[i] == "gml:identifier" ? identifierCodeSpace_
                                       : w.gmlElements[i] == "gml:name"     ? nameCodeSpace_
                                                                            : std::string();
        if (!codeSpace.empty()) a.Add("codeSpace", esc(codeSpace));
        w.start(q, a);
        w.xml.Characters(escValue(v.AsString()));
        w.end(q);
      }
  auto values = [&] {
    if (!w.attributes) return;
    for (size_t i = 0; i < fields.size() && i < w.names.size(); ++i) {
      if (w.names[i].empty() || asAttribute[i] || (i < otherTypes.size() && otherTypes[i])) continue;
      const std::string q = st ? st->prefix + xmlName(fields[i].Name) : "g:" + w.names[i];
      const TGIS_Variant v = w.source->GetFieldEx(&src, fields[i].Name);
      bool nil = false;
      const std::string t = valueText(fields[i], i < w.withTime.size() && w.withTime[i], v, nil);
      // The attributes of the property, as the document names them.
      T_SaxAttributes a;
      if (st && w.texts)
        for (size_t k = 0; k < fields.size() && k < besideValues_.size(); ++k) {
          if (besideValues_[k].empty()) continue;
          const auto names = w.texts->attributeNames.find(besideValues_[k]);
          if (names == w.texts->attributeNames.end() || names->second.first != q) continue;
          const TGIS_Variant av = w.source->GetFieldEx(&src, fields[k].Name);
          if (!av.IsEmptyOrNull()) a.Add(names->second.second, esc(av.AsString()));
        }
      if (nil && fields[i].FieldType != gisFieldTypeString) {
        a.Add("xsi:nil", "true");
        w.start(q, a);
        w.end(q);
      } else {
        w.start(q, a);
        if (!t.empty()) w.xml.Characters(t);
        w.end(q);
      }
    }
  };
  if (!st || !st->geometryFirst) values();
  const bool empty = piece.getIsEmpty() || piece.GetNumParts() == 0;
  // The outermost geometry element carries the document's srsName.
  T_SaxAttributes top;
  if (st && !st->srsName.empty()) top.Add("srsName", esc(st->srsName));
  if (st) w.swap = st->srsName.empty() ? w.documentSwap : GisGmlSwapAxes(st->srsName);
  // GML 3.2 identifiers of the geometries: the feature's own, or its uid,
  // then ".geom" and, inside a collection, the member's number.
  std::string idBase;
  if (w.ids) {
    for (const auto& a : fid.items())
      if (a.LocalName == "id" || a.QName == "gml:id") idBase = a.Value;
    if (idBase.empty()) idBase = "f" + std::to_string(src.getUid());
    top.Add("gml:id", idBase + ".geom");
  }
  if (empty && st) {
    // Another program's feature without geometry has no geometry element.
  } else if (empty) {
    // A feature without geometry keeps its values.
    T_SaxAttributes a;
    a.Add("xsi:nil", "true");
    w.start("g:GEOMETRY", a);
    w.end("g:GEOMETRY");
  } else {
    const std::string geometryQ = st ? st->geometryQ : "g:GEOMETRY";
    if (!geometryQ.empty()) w.start(geometryQ);
    w.geometry(piece, top, idBase + ".geom", st && st->multi);
    if (!geometryQ.empty()) w.end(geometryQ);
  }
  if (st && st->geometryFirst) values();
  w.end(st ? st->featureQ : "g:PROPERTIES");
  if (w.splice) {
    if (withMember) w.end(memberQ);
    w.xml.setStream(was);
    std::string text(reinterpret_cast<const char*>(part.Memory()), size_t(part.getSize()));
    // (A value that is none is marked with xsi:nil: declared on the
    // feature where the root does not declare it.)
    const size_t tag = text.find("<" + st->featureQ, featureAt);
    if (!w.xsiDeclared && tag != std::string::npos && text.find("xsi:nil", tag) != std::string::npos)
      text.insert(tag + 1 + st->featureQ.size(), std::string(" xmlns:xsi=\"") + kXsiNamespace + "\"");
    insert.text += text;
    w.inserts.push_back(std::move(insert));
  } else if (!(st && st->plural)) {
    w.end(memberQ);
  }
  return true;
}

namespace {

// The schema of a document whose fields are given with their element
// names ("" for a field left out); a date field marked in withTime held
// values with a time of day.
// The schema text of another program's document with an optional element
// (nillable, minOccurs 0) for each of added (its name, and its XSD type's
// local name) at the end of the properties of each feature type of
// features (the collection's type, rootLocal, as it is): other readers
// read the new columns. False, the text as it was, where a feature type's
// properties are not found as one sequence of its own (an element without
// a named type, a type holding another, quotes other than double ones).
bool withOptionalElements(std::string& xsd, const std::vector<std::string>& features, const std::string& rootLocal,
                          const std::vector<std::pair<std::string, std::string>>& added) {
  const std::string original = xsd;
  // The prefix of the XML Schema namespace.
  const size_t uri = xsd.find(std::string("=\"") + kXsdNamespace + "\"");
  if (uri == std::string::npos) return false;
  const size_t x = xsd.rfind("xmlns", uri);
  if (x == std::string::npos) return false;
  std::string p = trimmed(xsd.substr(x + 5, uri - x - 5));
  if (!p.empty() && p[0] != ':') return false;
  if (!p.empty()) p = p.substr(1) + ":";
  bool any = false;
  for (const std::string& f : features) {
    if (f == rootLocal || isCollectionName(f)) continue;
    const size_t e = xsd.find("<" + p + "element name=\"" + f + "\"");
    if (e == std::string::npos) continue;
    const std::string tag = xsd.substr(e, xsd.find('>', e) - e);
    size_t t = tag.find(" type=\"");
    if (t == std::string::npos) return xsd = original, false;
    t += 7;
    const std::string type = localOf(tag.substr(t, tag.find('"', t) - t));
    const size_t c = xsd.find("<" + p + "complexType name=\"" + type + "\"");
    if (c == std::string::npos) return xsd = original, false;
    const size_t end = xsd.find("</" + p + "complexType>", c);
    if (end == std::string::npos || xsd.find("<" + p + "complexType", c + 1) < end) return xsd = original, false;
    const size_t at = xsd.rfind("</" + p + "sequence>", end);
    if (at == std::string::npos || at < c) return xsd = original, false;
    // (Each on a line of its own, indented as the sequence's elements.)
    const size_t line = xsd.rfind('\n', at);
    std::string indent = line == std::string::npos ? std::string() : xsd.substr(line + 1, at - line - 1);
    if (indent.find_first_not_of(" \t") != std::string::npos) indent.clear();
    std::string elements;
    for (const auto& [name, xsdType] : added)
      elements += (indent.empty() ? "" : "  ") + ("<" + p + "element name=\"" + name + "\" type=\"" + p + xsdType +
                                                  "\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"/>") +
                  (indent.empty() ? "" : "\n" + indent);
    xsd.insert(at, elements);
    any = true;
  }
  if (!any) xsd = original;
  return any;
}

std::string buildSchema(const std::vector<TGIS_FieldInfo>& fields, const std::vector<std::string>& names,
                        bool attributes, const std::vector<bool>& withTime = {}) {
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += std::string("<xsd:schema targetNamespace=\"") + kEngineNamespace + "\" xmlns:g=\"" + kEngineNamespace +
       "\" xmlns:gml=\"" + kGmlNamespace + "\" xmlns:xsd=\"" + kXsdNamespace +
       "\" elementFormDefault=\"qualified\" version=\"1.0\">\n";
  s += std::string("<xsd:import namespace=\"") + kGmlNamespace + "\" schemaLocation=\"feature.xsd\"/>\n";
  s += "<xsd:element name=\"RODADUVO\" type=\"g:RODADUVOType\" substitutionGroup=\"gml:_FeatureCollection\"/>\n";
  s += "<xsd:element name=\"PROPERTIES\" type=\"g:PROPERTIESType\" substitutionGroup=\"gml:_Feature\"/>\n";
  s += "<xsd:complexType name=\"RODADUVOType\">\n<xsd:complexContent>\n"
       "<xsd:extension base=\"gml:AbstractFeatureCollectionType\"/>\n</xsd:complexContent>\n</xsd:complexType>\n";
  s += "<xsd:complexType name=\"PROPERTIESType\">\n<xsd:complexContent>\n"
       "<xsd:extension base=\"gml:AbstractFeatureType\">\n<xsd:sequence>\n";
  if (attributes)
    for (size_t i = 0; i < fields.size() && i < names.size(); ++i) {
      if (names[i].empty()) continue;
      const char* type = "string";
      switch (fields[i].FieldType) {
        case gisFieldTypeNumber: type = "decimal"; break;
        // (A double: "float" is read as 32 bits by other programs.)
        case gisFieldTypeFloat: type = "double"; break;
        case gisFieldTypeBoolean: type = "boolean"; break;
        case gisFieldTypeDate: type = i < withTime.size() && withTime[i] ? "dateTime" : "date"; break;
        default: break;
      }
      s += "<xsd:element name=\"" + names[i] + "\" type=\"xsd:" + type +
           "\" nillable=\"true\" minOccurs=\"1\" maxOccurs=\"1\"/>\n";
    }
  s += "<xsd:element name=\"GEOMETRY\" type=\"gml:GeometryPropertyType\" nillable=\"true\" minOccurs=\"1\" "
       "maxOccurs=\"1\"/>\n";
  s += "</xsd:sequence>\n</xsd:extension>\n</xsd:complexContent>\n</xsd:complexType>\n</xsd:schema>\n";
  return s;
}

}  // namespace

void TGIS_LayerGML::writeSchema(const std::string& path) {
  const std::string text = buildSchema(getFields(), ElementNames(getFields()), ExportAttributes);
  GisReplaceFile(path, text.data(), text.size());
}

void TGIS_LayerGML::RevertAll() {
  GisReadLayerAgain(*this, std::make_unique<TGIS_LayerGML>(), [this] {
    schemaFields_.clear();
    featureNames_.clear();
  });
}

void TGIS_LayerGML::revertShape(int32_t uid) {
  // The uids of a reading follow the document's order: the same document
  // read again gives the feature the same uid, and none to a shape added
  // since.
  TGIS_LayerGML file;
  // (What the values were before, for a save: the revert sets them again.)
  if (watchValues_)
    if (const TGIS_Shape* s = GetShape(uid)) valueChanging(*s);
  revertFromFile(uid, true, file);
  // (A copy reverted is gone: its uid may come again for another shape.)
  if (!GetShape(uid)) copiedFrom_.erase(uid);
}

void TGIS_LayerGML::SaveData() {
  // Only edits make a rewrite.
  if (!IsModified) return;
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerGML::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  TGIS_LayerVector::Build(path, extent, type);
  if (GisFileExists(Path)) throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, Path, 0);
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

namespace {

// The texts of a collection's own GML "description" and "name" (the first
// of each under the root), read up to its first member.
class CollectionTexts : public T_SaxHandler {
public:
  std::optional<std::string> description, name;

  void StartElement(const std::string& uri, const std::string& local, const std::string&,
                    const T_SaxAttributes&) override {
    if (++depth_ != 2) return;
    const bool gml = uri.rfind(kGmlNamespace, 0) == 0;
    if (gml && local == "description" && !description) current_ = &description;
    else if (gml && local == "name" && !name) current_ = &name;
    else if (!(gml && (local == "description" || local == "name" || local == "boundedBy" ||
                       local == "metaDataProperty")))
      return StopParse();
    text_.clear();
  }
  void EndElement(const std::string&, const std::string&, const std::string&) override {
    if (depth_-- == 2 && current_) {
      *current_ = text_;
      current_ = nullptr;
    }
  }
  void Characters(const std::string& text) override {
    if (current_ && depth_ == 2) text_ += text;
  }

  // Reads them from the document at path; nothing from a document that is
  // gone or cannot be read.
  void Read(const std::string& path) {
    if (!parseHead(*this, path)) {
      description.reset();
      name.reset();
    }
  }

private:
  int32_t depth_ = 0;
  std::optional<std::string>* current_ = nullptr;
  std::string text_;
};

}  // namespace

void TGIS_LayerGML::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                                const std::string& scope, bool clip) {
  if (!source) return;
  const TGIS_WholeScopeExtent wholeExtent(*source, source == this);
  ImportStructure(source);
  PrepareExportFieldNames(32, false);
  std::string schemaPath = getSchemaPath(Path);
  const ImportState<Writer> state(writer_);
  Writer& w = *state;
  w.source = source;
  w.path = Path;
  w.asText = CoordinatesAsText;
  w.coordinatesTag = UseCoordinatesTag;
  w.attributes = ExportAttributes;
  // One name per field, used by the document and its schema alike.
  w.names = ElementNames(source->getFields());
  w.withTime.assign(w.names.size(), false);
  const std::vector<TGIS_FieldInfo> fields = source->getFields();
  // A date field of which some value has a time of day is written (every
  // value) and declared as xsd:dateTime; the others stay xsd:date.
  if (ExportAttributes) {
    std::vector<size_t> dates;
    for (size_t i = 0; i < fields.size() && i < w.names.size(); ++i)
      if (!w.names[i].empty() && fields[i].FieldType == gisFieldTypeDate) dates.push_back(i);
    if (!dates.empty()) {
      const TGIS_WholeScope whole(*source);
      for (source->MoveFirst(extent, scope, true); !source->Eof() && !dates.empty(); source->MoveNext())
        for (auto it = dates.begin(); it != dates.end();) {
          const TGIS_Variant v = source->GetFieldEx(source->Shape(), fields[*it].Name);
          if (!v.IsEmptyOrNull() && GisDateTimeToIsoStr(v.AsDouble()).size() > 10) {
            w.withTime[*it] = true;
            it = dates.erase(it);
          } else {
            ++it;
          }
        }
    }
  }

  TGIS_Extent bounds = GisCommonExtent(source->Extent, extent);
  if (!(bounds.XMin <= bounds.XMax && bounds.YMin <= bounds.YMax)) bounds = {0, 0, 0, 0};

  // A save of the layer itself keeps the collection's own description and
  // name; a new document gets the layer's.
  CollectionTexts collection;
  if (source == this) collection.Read(Path);
  // A save in place of the document the layer read: a document no longer
  // as it was read (changed, cut or gone) cannot say what the layer's
  // features were, and is not written over whatever its form now (never
  // some features written from the document as it is now, nor a cut one,
  // which no longer shows another program's form, written over in ours);
  // the layer keeps its edits.
  // The document's bytes, read here for the check and kept for a save that
  // copies features from them.
  std::string original;
  if (source == this) {
    checkReadFiles();
    // (Also a change that kept the size and the time, as a copy that keeps
    // them does: the bytes are no longer those read.)
    if (hasBytesPrint_ && !ReadFiles_.empty()) {
      cc::files::InputFile in;
      if (!(in.Open(Path, cc::limits::MaxLayerFileBytes) && in.ReadAll(original) && in.Size() == original.size() &&
            GisBytePrint::Of(original) == bytesPrint_))
        throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0, "; the file changed since it was read");
    }
  }
  // A save of another program's document keeps its names, identifiers and
  // coordinate system, and its schema as it is, while the fields are the
  // ones its schema lists (with their types); any other change of the
  // fields makes a document and a schema of our own.
  DocumentStyle style;
  std::string keptSchema;
  // A document that came without a schema (none beside it, none read)
  // keeps its style and gets none: one of ours would type its values for
  // other programs otherwise than they read them.
  bool noSchema = false;
  if (source == this && ExportAttributes) {
    style.Read(Path);
    // Each attribute of the feature and each of its GML elements is written
    // from the field the reader put its values in (a property of the same
    // name keeps its own field).
    auto besideField = [&](const std::string& valueName) {
      for (size_t i = 0; i < fields.size() && i < besideValues_.size(); ++i)
        if (!fields[i].Deleted && besideValues_[i] == valueName) return int32_t(i);
      return int32_t(-1);
    };
    for (const auto& a : style.featureAtts) w.attributeFields.push_back(besideField(style.featureLocal + "_" + a.LocalName));
    w.gmlElements.assign(fields.size(), std::string());
    for (const char* name : {"description", "identifier", "name"})
      if (const int32_t i = besideField(name); i >= 0) w.gmlElements[size_t(i)] = std::string("gml:") + name;
    // Fields the user added since the open: no feature of the document
    // holds them (none is a value none of them has), so the features that
    // did not change stay as they are, and those given a value get an
    // element of the field's name. A field the open read that is gone
    // (deleted or renamed) is in every feature that held it: the document
    // is not written with a copy of any of those features that still
    // holds it, nor in our own style silently.
    w.added.assign(fields.size(), 0);
    std::string gone;
    size_t goneListed = 0;
    if (style.found && !printNames_.empty()) {
      for (const std::string& n : printNames_) {
        bool kept = false;
        for (const TGIS_FieldInfo& f : fields) kept = kept || (!f.Deleted && f.Name == n);
        if (kept) continue;
        if (gone.empty()) gone = n;
        for (const auto& sf : schemaFields_) goneListed += sf.first == n ? 1 : 0;
      }
      for (size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].Deleted && !fields[i].Excluded &&
            std::find(printNames_.begin(), printNames_.end(), fields[i].Name) == printNames_.end())
          w.added[i] = 1;
    }
    // (The schema the open read, of whatever name the document's
    // schemaLocation gave it.)
    const std::string docSchema = schemaRead_.empty() ? schemaPath : schemaRead_;
    noSchema = style.found && schemaFields_.empty() && !GisFileExists(docSchema);
    // (The schema must be the document's: one that names its features.)
    bool same = style.found && !noSchema && !schemaFields_.empty() && GisFileExists(docSchema) &&
                std::find(featureNames_.begin(), featureNames_.end(), style.featureLocal) != featureNames_.end();
    size_t listed = 0;
    for (size_t i = 0; same && i < fields.size(); ++i) {
      const TGIS_FieldInfo& f = fields[i];
      if (f.Deleted || f.Excluded || w.added[i]) continue;
      // (Values beside the properties: of any feature's attributes too.)
      const bool attribute = !w.gmlElements[i].empty() ||
                             std::find(w.attributeFields.begin(), w.attributeFields.end(), int32_t(i)) !=
                                 w.attributeFields.end() ||
                             (i < besideValues_.size() && !besideValues_[i].empty());
      if (attribute) continue;
      auto it = std::find_if(schemaFields_.begin(), schemaFields_.end(),
                             [&](const auto& sf) { return sf.first == f.Name; });
      same = it != schemaFields_.end() && it->second == f.FieldType;
      ++listed;
    }
    same = same && listed + goneListed == schemaFields_.size();
    if (!gone.empty() && (same || noSchema))
      throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, 0,
                           "; the field " + gone +
                               " was deleted or renamed: the document cannot be saved in its own form without it "
                               "(a save under another name writes it in this program's form)");
    if (same) {
      cc::files::InputFile xsd;
      same = xsd.Open(docSchema, cc::limits::MaxLayerFileBytes) && xsd.ReadAll(keptSchema);
    }
    // The schema lists the added fields as optional elements of the
    // feature types.
    std::vector<std::pair<std::string, std::string>> addedElements;
    for (size_t i = 0; same && i < fields.size(); ++i) {
      if (!w.added[i]) continue;
      const TGIS_FieldInfo& f = fields[i];
      const bool withTime = i < w.withTime.size() && w.withTime[i];
      const char* type = f.FieldType == gisFieldTypeNumber  ? (f.Decimal > 0 ? "decimal" : "integer")
                         : f.FieldType == gisFieldTypeFloat   ? "double"
                         : f.FieldType == gisFieldTypeBoolean ? "boolean"
                         : f.FieldType == gisFieldTypeDate    ? (withTime ? "dateTime" : "date")
                                                              : "string";
      addedElements.emplace_back(xmlName(f.Name), type);
    }
    if (!addedElements.empty()) {
      // (A schema in another encoding is worked on in UTF-8 as the
      // document is, and written back in its own.)
      DocumentEncoding schemaEncoding;
      std::string decoded;
      const bool other = decodeDocument(keptSchema, schemaEncoding, decoded);
      if (other)
        for (const auto& [name, type] : addedElements)
          for (size_t i = 0; i < name.size();) {
            size_t len = 1;
            if (!schemaEncoding.holds(codePointAt(name, i, len)))
              throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, 0,
                                   "; the name " + name + " cannot be written in the encoding " +
                                       schemaEncoding.name + " of its schema " + docSchema +
                                       ": give it a name of the characters that encoding holds");
            i += len;
          }
      if (!withOptionalElements(other ? decoded : keptSchema, featureNames_, localOf(style.rootQ), addedElements))
        throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, 0,
                             "; its schema " + docSchema +
                                 " does not show where a new field's element goes: the document cannot be saved "
                                 "in its own form with it (a save under another name writes it in this program's "
                                 "form)");
      if (other) keptSchema = encodeDocument(decoded, schemaEncoding, docSchema);
    }
    if (same || noSchema) w.style = &style;
    if (same) schemaPath = docSchema;
  }
  // Another program's features as its document holds them, and those of
  // them that changed (compared with the document read again): the others
  // are written as they were.
  std::unique_ptr<FeatureTexts> texts;
  // A field given different values in two parts of one feature (the
  // shapes a multi-geometry feature is read as): the document holds one.
  std::string partsDiffer;
  // (The fields the open made, each still in its place under its name:
  // the values of a feature none of whose values was set since are as
  // read.)
  bool fieldsAsRead = watchValues_ && printNames_.size() <= fields.size();
  for (size_t i = 0; fieldsAsRead && i < printNames_.size(); ++i)
    fieldsAsRead = !fields[i].Deleted && fields[i].Name == printNames_[i];
  // Whether the document read has a type declaration (its entities mean
  // nothing in a document made anew: it is saved only as it is but for
  // what changed).
  bool typed = false;
  if (source == this && !ReadFiles_.empty()) {
    // (Its first MB: the declaration lies before the root.)
    constexpr size_t kHead = size_t(1) << 20;
    std::string head;
    if (original.empty()) {
      cc::files::InputFile in;
      if (in.Open(Path, cc::limits::MaxLayerFileBytes)) {
        head.resize(size_t(std::min<uint64_t>(in.Size(), kHead)));
        const int64_t n = in.ReadAt(0, head.data(), head.size());
        head.resize(n > 0 ? size_t(n) : 0);
      }
    } else {
      head = original.substr(0, kHead);
    }
    DocumentEncoding e;
    std::string decoded;
    // (A head cut within a UTF-16 character: without it.)
    const bool cut = head.size() == kHead;
    bool ok = decodeDocument(head, e, decoded);
    for (size_t less = 1; !ok && cut && less <= 3; ++less)
      ok = decodeDocument(std::string_view(head).substr(0, head.size() - less), e, decoded);
    typed = doctypeAt(ok ? decoded : head) != std::string_view::npos;
  }
  if (!(w.style && !featureStarts_.empty() && fieldsAsRead && !ReadFiles_.empty())) std::string().swap(original);
  // A document in another encoding is worked on in UTF-8 (see
  // decodeDocument) and written back in its own.
  std::optional<DocumentEncoding> encoding;
  bool doctype = false;
  std::string skipped;
  if (w.style && !featureStarts_.empty() && fieldsAsRead && !ReadFiles_.empty()) {
    try {
      cc::files::InputFile in;
      if (!original.empty() ||
          (in.Open(Path, cc::limits::MaxLayerFileBytes) && in.ReadAll(original) && in.Size() == original.size())) {
        DocumentEncoding e;
        std::string decoded;
        // (US-ASCII too: a letter beyond it is written as a reference.)
        if (decodeDocument(original, e, decoded)) {
          original = std::move(decoded);
          encoding = std::move(e);
        }
      }
      if (!original.empty() && copiesAsWritten(original)) {
        // (Before the root: past the declaration, comments and
        // instructions.)
        const size_t doctypeFrom = doctypeAt(original);
        doctype = doctypeFrom != std::string::npos;
        // What changed: a shape touched since the open, deleted or gone,
        // and the values of a feature set since that differ from their
        // prints taken before the first was.
        std::vector<std::vector<int32_t>> records(featureStarts_.size());
        for (size_t uid = 0; uid < shapeFeatures_.size(); ++uid)
          if (const int32_t f = shapeFeatures_[uid]; f >= 0 && size_t(f) < records.size())
            records[size_t(f)].push_back(int32_t(uid));
        const uint64_t none = valuePrint(TGIS_Variant::Null());
        texts = std::make_unique<FeatureTexts>(featureStarts_);
        texts->keep.assign(featureStarts_.size(), 0);
        for (size_t f = 0; f < records.size(); ++f) {
          Writer::Change c;
          bool changed = false;
          for (const int32_t uid : records[f]) {
            TGIS_Shape* now = GetShape(uid);
            if (!now || now->getDeleted()) {
              changed = c.geometry = true;
              continue;
            }
            c.records.push_back(uid);
            if (now->getTouched()) changed = c.geometry = true;
            const auto was = valuePrints_.find(uid);
            if (was == valuePrints_.end()) continue;
            for (size_t i = 0; i < fields.size(); ++i) {
              const TGIS_Variant v = fields[i].Deleted ? TGIS_Variant::Null() : GetFieldEx(now, fields[i].Name);
              const uint64_t old = i < was->second.size() ? was->second[i] : none;
              if (valuePrint(v) == old) continue;
              if (const auto set = c.values.find(i); set != c.values.end()) {
                if (valuePrint(set->second) != valuePrint(v)) partsDiffer = fields[i].Name;
                continue;
              }
              c.values[i] = v;
              changed = true;
            }
          }
          if (changed) {
            w.changes[int32_t(f)] = std::move(c);
            texts->keep[f] = 1;
          }
        }
        std::string_view declaration;
        const size_t place = GisXmlXsiDeclarationAt(original, declaration);
        // Where the features lie, from the document's bytes; the events of
        // those that changed, each read in the elements it lies in.
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::vector<std::vector<std::pair<int64_t, int64_t>>> within;
        std::vector<std::pair<int64_t, int64_t>> parents;
        std::vector<std::vector<std::pair<int64_t, int64_t>>> around;
        int64_t count = 0;
        bool scanned = scanFeatures(original, featureStarts_, texts->keep, ranges, within, parents, around, count,
                                    &w.layout) &&
                       count == elementCount_;
        // (The document's bytes are written again as they are but for what
        // changed where the scan found all its features and members.)
        w.splice = scanned && w.layout.root >= 0 && w.layout.rootEnd > w.layout.root;
        // The member a feature lies in: its name and the namespaces it
        // declares (most members alike: the last one's tag is kept).
        std::string_view lastTag;
        FeatureTexts::Feature member;
        auto readMember = [&](std::string_view tag) {
          if (tag == lastTag) return true;
          lastTag = tag;
          member = FeatureTexts::Feature();
          std::vector<T_SaxAttributes::Item> atts;
          if (!startTagParts(tag, member.memberQ, atts, member.memberDecls)) return false;
          member.plural = localOf(member.memberQ) == "featureMembers";
          return true;
        };
        for (size_t f = 0; scanned && f < ranges.size(); ++f) {
          FeatureTexts::Feature& F = texts->features[f];
          F.from = ranges[f].first;
          F.to = ranges[f].second;
          if (parents[f].first >= 0) {
            if (!readMember(std::string_view(original).substr(size_t(parents[f].first),
                                                              size_t(parents[f].second - parents[f].first)))) {
              scanned = false;
              break;
            }
            F.memberQ = member.memberQ;
            F.plural = member.plural;
            F.memberDecls = member.memberDecls;
          }
          // (The features of one collection share the elements around it.)
          for (size_t k = 0; scanned && k < around[f].size(); ++k) {
            const FeatureTexts::Feature* before = f > 0 ? &texts->features[f - 1] : nullptr;
            if (before && k < before->wrappers.size() && before->wrappers[k].id == around[f][k].first) {
              F.wrappers.push_back(before->wrappers[k]);
              continue;
            }
            FeatureTexts::Wrapper& wr = F.wrappers.emplace_back();
            wr.id = around[f][k].first;
            scanned = startTagParts(std::string_view(original).substr(size_t(around[f][k].first),
                                                                      size_t(around[f][k].second - around[f][k].first)),
                                    wr.q, wr.atts, wr.decls);
          }
          if (!scanned) break;
          if (!texts->keep[f]) continue;
          if (within[f].empty()) {
            scanned = false;
            break;
          }
          const std::string_view doc = original;
          std::vector<std::string_view> pieces;
          const auto& root = within[f][0];
          if (place != std::string_view::npos && int64_t(place) < root.second) {
            pieces.push_back(doc.substr(0, place));
            pieces.push_back(declaration);
            pieces.push_back(doc.substr(place, size_t(root.second) - place));
          } else {
            pieces.push_back(doc.substr(0, size_t(root.second)));
          }
          for (size_t k = 1; k < within[f].size(); ++k)
            pieces.push_back(doc.substr(size_t(within[f][k].first), size_t(within[f][k].second - within[f][k].first)));
          pieces.push_back(doc.substr(size_t(F.from), size_t(F.to - F.from)));
          std::string ends;
          for (size_t k = within[f].size(); k-- > 0;) {
            const std::string_view tag = doc.substr(size_t(within[f][k].first) + 1);
            ends += "</" + std::string(tag.substr(0, tag.find_first_of(" \t\r\n/>"))) + ">";
          }
          pieces.push_back(ends);
          const TGIS_StoreVector<int64_t> at = {int64_t(within[f].size()) + 1};
          FeatureTexts one(at);
          FeatureBytes bytes(one);
          cc::xml::Reader xml;
          xml.setMaxTextBytes(cc::limits::MaxXmlTextBytes);
          xml.parseBytes(pieces, bytes);
          if (one.met() != 1 || one.features[0].events.empty()) {
            scanned = false;
            break;
          }
          F.memberQ = std::move(one.features[0].memberQ);
          F.plural = one.features[0].plural;
          F.memberDecls = std::move(one.features[0].memberDecls);
          F.events = std::move(one.features[0].events);
          for (auto& [name, q] : one.attributeNames) texts->attributeNames.emplace(name, q);
        }
        // A changed value of an attribute that no feature read so far has
        // needs the names every feature gives it: the whole document is
        // read for them.
        for (const auto& [f, c] : w.changes)
          for (const auto& [i, v] : c.values)
            if (scanned && i < besideValues_.size() && !besideValues_[i].empty() && !v.IsEmptyOrNull() &&
                besideValues_[i] != "name" && besideValues_[i] != "description" &&
                besideValues_[i] != "identifier" && !texts->attributeNames.count(besideValues_[i]))
              scanned = false;
        if (!scanned) {
          // The document read once more for where its features lie, and
          // for the events of those that changed.
          for (FeatureTexts::Feature& F : texts->features) F = FeatureTexts::Feature();
          texts->attributeNames.clear();
          FeatureBytes bytes(*texts);
          cc::xml::Reader xml;
          xml.setMaxTextBytes(cc::limits::MaxXmlTextBytes);
          // (With the declaration of "xsi" put into the root's start tag
          // where the open's read put it: the places after it are less its
          // length.)
          int64_t shift = 0;
          if (place == std::string_view::npos) {
            xml.parseBytes(original, bytes);
          } else {
            const std::string_view doc = original;
            const std::string_view pieces[] = {doc.substr(0, place), declaration, doc.substr(place)};
            xml.parseBytes(pieces, bytes);
            shift = int64_t(declaration.size());
          }
          for (FeatureTexts::Feature& F : texts->features)
            if (place != std::string_view::npos && F.from >= int64_t(place)) {
              F.from -= shift;
              F.to -= shift;
            }
        }
        bool whole = scanned || texts->met() == featureStarts_.size();
        for (size_t f = 0; whole && f < texts->features.size(); ++f) {
          const FeatureTexts::Feature& F = texts->features[f];
          whole = F.from >= 0 && F.to > F.from && size_t(F.to) <= original.size();
        }
        if (!whole) texts.reset();
        // (A feature written again from its events loses a reference to
        // an entity the reader passed over: declared outside the document,
        // or not at all.)
        if (texts && doctype) {
          const auto entities = internalEntities(original, doctypeFrom);
          std::set<std::string, std::less<>> sound;
          for (const auto& [f, c] : w.changes) {
            if (c.records.empty() || size_t(f) >= texts->features.size()) continue;
            const FeatureTexts::Feature& F = texts->features[size_t(f)];
            skipped = unexpandedEntity(std::string_view(original).substr(size_t(F.from), size_t(F.to - F.from)),
                                       entities, sound);
            if (!skipped.empty()) break;
          }
        }
      }
    } catch (const std::exception&) {
      texts.reset();
    }
    if (!skipped.empty())
      throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, 0,
                           "; the entity &" + skipped +
                               "; of a changed feature is not one this reader expands (declared outside the "
                               "document or not at all): the feature cannot be written again without losing it");
    // (A document with a type declaration is saved only as it is but for
    // what changed: entities it declares mean nothing in a document made
    // anew. Where its features were not found in its bytes, an entity
    // stands for markup of its own.)
    if (doctype && !(texts && w.splice))
      throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, 0,
                           "; its document type declaration defines entities that hold elements: the document "
                           "cannot be saved in its own form (a save under another name writes it in this "
                           "program's form)");
    if (!texts) {
      original.clear();
      w.changes.clear();
      w.splice = false;
    } else {
      w.texts = texts.get();
      w.original = original;
      w.written.assign(texts->features.size(), 0);
    }
  }
  // (Nor where the save was not to take the path that keeps its bytes: a
  // schema beside it that no longer lists the fields read, an entity that
  // stands for elements there too, fields changed.)
  if (typed && !(texts && w.splice))
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, 0,
                         "; it has a document type declaration, which this save cannot keep (its entities may "
                         "stand for elements, or its fields changed): the document cannot be saved in its own "
                         "form (a save under another name writes it in this program's form)");
  if (w.style && !featureStarts_.empty() && !texts) {
    try {
      TGIS_LayerGML before;
      before.Path = Path;
      before.UseConfig = UseConfig;
      texts = std::make_unique<FeatureTexts>(featureStarts_);
      before.capture_ = texts.get();
      before.Open();
      if (before.featureStarts_ != featureStarts_) texts.reset();
      std::vector<std::vector<int32_t>> records(featureStarts_.size());
      for (size_t uid = 0; texts && uid < shapeFeatures_.size(); ++uid)
        if (const int32_t f = shapeFeatures_[uid]; f >= 0 && size_t(f) < records.size())
          records[size_t(f)].push_back(int32_t(uid));
      std::vector<int32_t> beforeField(fields.size(), -1);
      for (size_t i = 0; i < fields.size(); ++i) beforeField[i] = before.FindField(fields[i].Name);
      for (size_t f = 0; texts && f < records.size(); ++f) {
        Writer::Change c;
        bool changed = false;
        for (const int32_t uid : records[f]) {
          TGIS_Shape* now = GetShape(uid);
          TGIS_Shape* was = before.GetShape(uid);
          if (!now || now->getDeleted() || !was) {
            changed = c.geometry = true;
            continue;
          }
          c.records.push_back(uid);
          if (!sameGeometry(*now, *was)) changed = c.geometry = true;
          for (size_t i = 0; i < fields.size(); ++i) {
            const TGIS_Variant v = fields[i].Deleted ? TGIS_Variant::Null() : GetFieldEx(now, fields[i].Name);
            const TGIS_Variant old =
                beforeField[i] >= 0 ? before.GetFieldEx(was, fields[i].Name) : TGIS_Variant::Null();
            if (sameValue(v, old)) continue;
            if (const auto set = c.values.find(i); set != c.values.end()) {
              if (!sameValue(set->second, v)) partsDiffer = fields[i].Name;
              continue;
            }
            c.values[i] = v;
            changed = true;
          }
        }
        if (changed) w.changes[int32_t(f)] = std::move(c);
      }
    } catch (const std::exception&) {
      texts.reset();
      w.changes.clear();
    }
    if (texts) {
      w.texts = texts.get();
      w.written.assign(texts->features.size(), 0);
    } else {
      w.changes.clear();
    }
  }
  if (!partsDiffer.empty())
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, 0,
                         "; two parts of one feature were given different values of the field " + partsDiffer +
                             ", which the document keeps once a feature: give its parts the same value");
  if (w.style) {
    w.gml3 = style.gml3;
    w.documentSwap = !style.boundsSrsName.empty() && GisGmlSwapAxes(style.boundsSrsName);
    w.swap = !style.srsName.empty() ? GisGmlSwapAxes(style.srsName) : w.documentSwap;
    // (GML 3 holds positions as lists.)
    if (w.gml3) w.asText = true;
    w.ids = style.gmlUri == std::string(kGmlNamespace) + "/3.2";
    if (style.gmlPrefix != "gml") w.gmlPrefix = style.gmlPrefix;
  }

  // The document and its schema are one set: both old or both new.
  const std::unique_ptr<cc::files::FileSetReplace> set =
      noSchema ? nullptr : GisBeginFileSet({Path, schemaPath});
  // The document's bounds: the layer's extent (another program's bounds
  // keep their element and coordinate system).
  auto writeBounds = [&] {
    const std::string boundsQ = w.style && !style.boundsQ.empty() ? style.boundsQ : "gml:boundedBy";
    const std::string boundsSrsName = !w.style                  ? std::string()
                                      : !style.srsName.empty() ? style.srsName
                                                               : style.boundsSrsName;
    w.start(boundsQ);
    if (w.gml3) {
      T_SaxAttributes a;
      if (!boundsSrsName.empty()) a.Add("srsName", esc(boundsSrsName));
      w.start("gml:Envelope", a);
      auto corner = [&](const char* q, double x, double y) {
        w.text(q, w.swap ? num(y) + " " + num(x) : num(x) + " " + num(y));
      };
      corner("gml:lowerCorner", bounds.XMin, bounds.YMin);
      corner("gml:upperCorner", bounds.XMax, bounds.YMax);
      w.end("gml:Envelope");
    } else {
      T_SaxAttributes a;
      if (w.style && !style.boundsSrsName.empty()) a.Add("srsName", esc(style.boundsSrsName));
      w.start("gml:Box", a);
      w.coords({{bounds.XMin, bounds.YMin}, {bounds.XMax, bounds.YMax}});
      w.end("gml:Box");
    }
    w.end(boundsQ);
  };
  // The document is made in memory: a failed read after the save reads
  // it from there (see GisReadAgainAfterSave).
  TMemoryStream doc;
  if (w.splice) {
    // Another program's document as it is but for what changed: the
    // features that changed in place of theirs, those deleted gone with
    // their members, those added after the last member of their
    // collection; the bounds written again only where the extent is no
    // longer the one read. Everything else (the collections' own
    // elements, comments, whatever the features lie among) stays as it
    // was, byte for byte.
    for (const auto& d : style.rootDecls) w.xsiDeclared = w.xsiDeclared || d.first == "xsi";
    TMemoryStream scratch;
    w.xml.setStream(&scratch);
    if (!importWalk(source, extent, type, scope, clip, false, GisFormat(GIS_RS_BUSY_SAVE, {Name}))) {
      w.xml.setStream(nullptr);
      return;
    }
    struct Edit {
      int64_t from = 0, to = 0;
      std::string text;
    };
    std::vector<Edit> edits;
    const std::string_view bytes = original;
    const DocumentLayout& lay = w.layout;
    auto blankFrom = [&](int64_t at) {
      while (at > 0 && (bytes[size_t(at - 1)] == ' ' || bytes[size_t(at - 1)] == '\t' ||
                        bytes[size_t(at - 1)] == '\n' || bytes[size_t(at - 1)] == '\r'))
        --at;
      return at;
    };
    for (size_t f = 0; f < w.texts->features.size(); ++f) {
      const FeatureTexts::Feature& F = w.texts->features[f];
      if (!w.written[f]) {
        // (A member of a list of features stays with the others.)
        if (lay.members[f].first >= 0 && !lay.listed[f])
          edits.push_back({blankFrom(lay.members[f].first), lay.members[f].second, {}});
        else edits.push_back({blankFrom(F.from), F.to, {}});
      } else if (const auto it = w.rewritten.find(int32_t(f)); it != w.rewritten.end()) {
        edits.push_back({F.from, F.to, std::move(it->second)});
      }
    }
    if (lay.bounds.first >= 0 && lay.bounds.second > lay.bounds.first && lay.boundsQ == style.boundsQ &&
        !GisIsSameExtent(bounds, readExtent_)) {
      TMemoryStream part;
      w.xml.setStream(&part);
      w.swap = !style.srsName.empty() ? GisGmlSwapAxes(style.srsName) : w.documentSwap;
      writeBounds();
      edits.push_back({lay.bounds.first, lay.bounds.second,
                       std::string(reinterpret_cast<const char*>(part.Memory()), size_t(part.getSize()))});
    }
    w.xml.setStream(nullptr);
    // A collection's numbers of features (where they are numbers) follow
    // the features deleted from it and added to it.
    for (const DocumentLayout::Counted& c : lay.counted) {
      if (c.to < 0) continue;
      int64_t delta = 0;
      for (size_t f = 0; f < w.texts->features.size(); ++f) {
        const FeatureTexts::Feature& F = w.texts->features[f];
        if (!w.written[f] && F.from > c.from && F.to <= c.to) --delta;
      }
      for (const Writer::Insert& in : w.inserts)
        if (in.at >= c.tagEnd && in.at < c.to) ++delta;
      if (delta == 0) continue;
      const std::string_view tag = bytes.substr(size_t(c.from), size_t(c.tagEnd - c.from));
      for (const std::string_view name : {std::string_view("numberMatched"), std::string_view("numberReturned"),
                                          std::string_view("numberOfFeatures")}) {
        for (size_t k = tag.find(name); k != std::string_view::npos; k = tag.find(name, k + 1)) {
          // (The attribute of that name: a blank before, '=' and a quote
          // after.)
          const char before = tag[k - 1];
          if (before != ' ' && before != '\t' && before != '\n' && before != '\r') continue;
          size_t v = k + name.size();
          while (v < tag.size() && (tag[v] == ' ' || tag[v] == '\t' || tag[v] == '\n' || tag[v] == '\r')) ++v;
          if (v >= tag.size() || tag[v] != '=') continue;
          ++v;
          while (v < tag.size() && (tag[v] == ' ' || tag[v] == '\t' || tag[v] == '\n' || tag[v] == '\r')) ++v;
          if (v >= tag.size() || (tag[v] != '"' && tag[v] != '\'')) continue;
          const size_t close = tag.find(tag[v], v + 1);
          if (close == std::string_view::npos) break;
          const std::string_view value = tag.substr(v + 1, close - v - 1);
          uint64_t n = 0;
          const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
          if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n > (uint64_t(1) << 62))
            break;
          const int64_t now = std::max<int64_t>(0, int64_t(n) + delta);
          edits.push_back({c.from + int64_t(v) + 1, c.from + int64_t(close), std::to_string(now)});
          break;
        }
      }
    }
    for (Writer::Insert& in : w.inserts) edits.push_back({in.at, in.at, std::move(in.text)});
    // (In the order of the bytes; what goes in at a place before what
    // goes from there.)
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
      if (a.from != b.from) return a.from < b.from;
      return (a.to == a.from) > (b.to == b.from);
    });
    int64_t at = 0;
    for (const Edit& e : edits) {
      if (e.from > at) doc.WriteBuffer(bytes.data() + at, e.from - at);
      if (!e.text.empty()) {
        if (encoding) {
          const std::string text = withReferences(e.text, *encoding, Path);
          doc.WriteBuffer(text.data(), int64_t(text.size()));
        } else {
          doc.WriteBuffer(e.text.data(), int64_t(e.text.size()));
        }
      }
      at = std::max(at, e.to);
    }
    if (size_t(at) < bytes.size()) doc.WriteBuffer(bytes.data() + at, int64_t(bytes.size()) - at);
    if (encoding) {
      const std::string text = encodeDocument(
          std::string_view(reinterpret_cast<const char*>(doc.Memory()), size_t(doc.getSize())), *encoding, Path);
      doc.Clear();
      doc.WriteBuffer(text.data(), int64_t(text.size()));
    }
    if (set) {
      TGIS_BufferedFileStream file(set->TemporaryPath(0), true);
      file.WriteBuffer(doc.Memory(), doc.getSize());
      file.FlushBuffer();
    }
  } else {
    w.xml.setStream(&doc);
    w.xml.StartDocument();
    T_SaxAttributes rootAtts;
    if (w.style) {
      bool xsi = false;
      for (const auto& [prefix, uri] : style.rootDecls) {
        rootAtts.Add(prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix, esc(uri));
        xsi = xsi || prefix == "xsi";
      }
      // (xsi:nil marks a value that is none.)
      if (!xsi) rootAtts.Add("xmlns:xsi", kXsiNamespace);
      for (const auto& a : style.rootAtts) rootAtts.Add(a.QName, esc(a.Value));
      w.start(style.rootQ, rootAtts);
      if (collection.description) w.text("gml:description", esc(*collection.description));
      if (collection.name) w.text("gml:name", esc(*collection.name));
    } else {
      rootAtts.Add("xmlns:gml", kGmlNamespace);
      rootAtts.Add("xmlns:g", kEngineNamespace);
      rootAtts.Add("xmlns:xsi", kXsiNamespace);
      rootAtts.Add("xsi:schemaLocation", std::string(kGmlNamespace) + " feature.xsd " + kEngineNamespace + " " +
                                             esc(GetFileNameNoExt(schemaPath) + ".xsd"));
      w.start("g:RODADUVO", rootAtts);
      w.text("gml:description", esc(collection.description.value_or(source->FileInfo)));
      w.text("gml:name", esc(collection.name.value_or(source->Name)));
    }
    writeBounds();
    if (!importWalk(source, extent, type, scope, clip, false, GisFormat(GIS_RS_BUSY_SAVE, {Name}))) {
      // Cancelled: the temporary files go, the old ones stay.
      w.xml.setStream(nullptr);
      return;
    }
    w.closeMembers();
    w.enterWrappers({});
    w.end(w.style ? style.rootQ : "g:RODADUVO");
    w.xml.EndDocument();
    w.xml.setStream(nullptr);
    if (set) {
      TGIS_BufferedFileStream file(set->TemporaryPath(0), true);
      file.WriteBuffer(doc.Memory(), doc.getSize());
      file.FlushBuffer();
    }
  }
  const auto reopen = [this] {
    RevertShapes();
    ClearFields();
    schemaFields_.clear();
    featureNames_.clear();
    IsModified = false;
    IsOpened = false;
    Open();
  };
  if (noSchema) {
    // The document alone (the old one kept as its backup).
    const std::string written(reinterpret_cast<const char*>(doc.Memory()), size_t(doc.getSize()));
    GisCheckXmlDocument(written, Path);
    GisReplaceFile(Path, doc.Memory(), size_t(doc.getSize()), GetBackupName(Path), true);
    GisReadAgainAfterSave(*this, {{GetPathAbsolute("", Path), written}}, reopen);
    return;
  }
  const std::string text = w.style ? keptSchema : buildSchema(fields, w.names, ExportAttributes, w.withTime);
  {
    TGIS_BufferedFileStream xsd(set->TemporaryPath(1), true);
    xsd.WriteBuffer(text.data(), int64_t(text.size()));
    xsd.FlushBuffer();
  }
  {
    // A document that would not read back does not replace the old one.
    TGIS_XML check;
    try {
      check.Parse(set->TemporaryPath(0));
    } catch (const std::exception& e) {
      check.RaiseParseError(Path, e);
    }
  }
  GisCommitFileSet(*set);

  const std::string_view written(reinterpret_cast<const char*>(doc.Memory()), size_t(doc.getSize()));
  GisReadAgainAfterSave(*this,
                        {{GetPathAbsolute("", Path), written}, {GetPathAbsolute("", schemaPath), text}}, reopen);
}

// ====================================================================== registration

cc::FormatMatch GisIdentifyGML(cc::ByteView head) {
  std::string converted;
  const std::string_view t = GisXmlHeadView(head, converted);
  size_t i = 0;
  if (t.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < t.size() && uint8_t(t[i]) <= 32) ++i;
  if (i >= t.size() || t[i] != '<') return cc::FormatMatch::No;
  // The first element after the declaration, comments and instructions.
  size_t at = i;
  while (at < t.size()) {
    at = t.find('<', at);
    if (at == std::string_view::npos || at + 1 >= t.size()) return cc::FormatMatch::Maybe;
    const char c = t[at + 1];
    if (c == '?' || c == '!') {
      ++at;
      continue;
    }
    break;
  }
  if (at == std::string_view::npos || at >= t.size()) return cc::FormatMatch::Maybe;
  const std::string_view rest = t.substr(at);
  if (rest.find("opengis.net/gml") != std::string_view::npos) return cc::FormatMatch::Yes;
  const size_t nameEnd = rest.find_first_of(" \t\r\n/>", 1);
  const std::string_view name = rest.substr(1, nameEnd == std::string_view::npos ? rest.size() - 1 : nameEnd - 1);
  if (endsWith(name, "FeatureCollection")) return cc::FormatMatch::Yes;
  // The roots of the other XML formats (GPX, KML) are no GML.
  const size_t colon = name.rfind(':');
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  if (local == "gpx" || local == "kml") return cc::FormatMatch::No;
  return cc::FormatMatch::Maybe;
}

void GisRegisterLayerGML() {
  TGIS_LayerFormat f;
  f.name = "GML";
  f.description = "Geographic Markup Language";
  f.extensions = {"GML", "XML"};
  f.identify = [](cc::ByteView head) { return GisIdentifyGML(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  // Common files list only ".gml"; both names are offered for saving.
  f.commonMask = "*.GML";
  f.saveMasks = std::vector<std::string>{"*.GML", "*.XML"};
  f.create = [](const cc::files::OpenInfo&, const std::string&) { return std::make_unique<TGIS_LayerGML>(); };
  GisLayerFormats().Register(std::move(f));
}
