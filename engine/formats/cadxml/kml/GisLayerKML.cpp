#include "engine/formats/cadxml/kml/GisLayerKML.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>
#include <functional>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisGdi.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/core/GisTokenizer.h"
#include "engine/formats/cadxml/GisKeptMarkup.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "engine/vector/GisTopology.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

namespace {

constexpr const char* kKmlNamespace = "http://earth.google.com/kml/2.0";
constexpr int32_t kProgressEvery = 100;
// The namespace of the values a shape of a multi-geometry placemark holds
// apart from the placemark's.
constexpr const char* kMemberNamespace = "http://www.rodaduvo.com/kml";
// The field of a placemark's schema reference ("SchemaData schemaUrl=",
// read as an attribute pair).
constexpr const char* kSchemaUrlField = "SchemaData_schemaUrl";
// The id of the schema of the layer's fields a save writes.
constexpr const char* kFieldsSchemaId = "rodaduvo_fields";

// Fields that have their own element in a placemark, never a description
// pair.
bool ownElement(const std::string& name) {
  static const char* const names[] = {"name",     "description", "color",   "longitude", "latitude",
                                      "range",    "tilt",        "heading", "extrude",   "altitudemode"};
  const std::string l = GisLowerCase(name);
  for (const char* n : names)
    if (l == n) return true;
  return false;
}

// Text for a CDATA section: "]]>" would end the section, so it is split
// across two sections.
std::string cdataBody(const std::string& text) {
  std::string o;
  size_t from = 0;
  while (true) {
    const size_t at = text.find("]]>", from);
    if (at == std::string::npos) break;
    o.append(text, from, at + 2 - from);
    o += "]]><![CDATA[";
    from = at + 2;
  }
  o.append(text, from, std::string::npos);
  return o;
}

// A safe element-like name for a description pair (letters and digits,
// others as "_"); a name that mostly had to change becomes "NAME" and the
// field's place, the same in every save.
std::string pairName(const std::string& field, size_t index) {
  std::string o;
  size_t changed = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = char(std::toupper(static_cast<unsigned char>(field[i])));
    const bool ok = (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
    o += ok ? field[i] : '_';
    if (!ok) ++changed;
  }
  if (o.empty() || changed * 4 >= field.size()) return fmt::format("NAME{}", index + 1);
  return o;
}

// The pieces of a description that are no "name=value<BR>" pair, each
// with its "<BR>", then the text after the last "<BR>".
std::string descriptionText(const std::string& text) {
  std::string keep;
  TGIS_Tokenizer tok;
  size_t from = 0;
  while (true) {
    const size_t at = text.find("<BR>", from);
    if (at == std::string::npos) break;
    const std::string piece = text.substr(from, at - from);
    tok.ExecuteEx(piece, '=', '"');
    if (tok.Result.size() != 2) keep += piece + "<BR>";
    from = at + 4;
  }
  return keep + text.substr(from);
}

// AABBGGRR: the layer's transparency as alpha, then the colour's blue,
// green and red.
std::string kmlColor(TColor color, int32_t transparency) {
  const TColor c = ColorToRGB(color);
  const int32_t alpha = std::clamp(int32_t(std::lround(transparency * 2.55)), 0, 255);
  return fmt::format("{:02X}{:02X}{:02X}{:02X}", alpha, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// Which elements of the document a save keeps (see TGIS_KeptMarkup): the
// containers (a document, a folder) as frames, the placemarks of a save
// going back into them; the elements of the root and of the containers
// other than the placemarks that give shapes (names, descriptions, styles,
// overlays, the document's schemas, which its placemarks name...).
TGIS_KeptMarkup::TChoice keptChoice(const std::string* names, size_t depth, const T_SaxAttributes& atts) {
  using C = TGIS_KeptMarkup::TChoice;
  if (depth < 2) return C::Descend;
  const std::string& parent = names[depth - 2];
  const std::string& n = names[depth - 1];
  if (depth > 2 && parent != "Document" && parent != "Folder") return C::Skip;
  if (n == "Document" || n == "Folder") return C::Frame;
  // A save writes the list and the schema of the layer's fields in place
  // of those it wrote before.
  if (n == "Fields" || (n == "Schema" && atts.getValueFromLocalName("id") == kFieldsSchemaId)) return C::Skip;
  return C::Keep;
}

// A kept element that held a shape of the layer is not kept after all.
bool keptHoldsNoShape(const std::string& local, const std::set<std::string>& inside) {
  const bool geometry = inside.count("Point") || inside.count("LineString") || inside.count("Polygon");
  if (!geometry) return true;
  return local != "Placemark" && !inside.count("Placemark");
}

class KeptKML : public TGIS_KeptMarkup {
public:
  // (Never asked: the attributes decide as well.)
  TChoice choose(const std::vector<std::string>&) override { return TChoice::Skip; }
  TChoice chooseWithAttributes(const std::vector<std::string>& path, const T_SaxAttributes& atts) override {
    return keptChoice(path.data(), path.size(), atts);
  }
  bool stillKept(const std::string& local, const std::set<std::string>& inside) override {
    return keptHoldsNoShape(local, inside);
  }
};

}  // namespace

// ====================================================================== reading

struct TGIS_LayerKML::ReadState {
  bool counting = false;
  int32_t elementCount = 0;
  int32_t seen = 0;
  bool inPlacemark = false, inCoordinates = false, inDescription = false, inLookAt = false;
  std::string element, textElement;
  // The shape of the geometry element open now (none outside one), and all
  // shapes of the placemark.
  TGIS_Shape* shape = nullptr;
  std::vector<TGIS_Shape*> placemarkShapes;
  std::vector<std::pair<std::string, std::string>> pairs;
  // The name of an extended data value ("SimpleData name=", "Data name=").
  std::string dataName;
  bool inData = false;
  std::vector<TGIS_Shape*> made;
  // The local names of the open elements (names[0 .. depth-1]; the
  // strings are reused from element to element).
  std::vector<std::string> names;
  int32_t depth = 0;
  // The field of the text element open now, and the field given to each
  // element name under each parent name ("parent/name") so far.
  std::string textField;
  std::map<std::string, std::string> fieldOf;
  std::set<std::string> fieldsTaken;
  // The element a save keeps, open now: its depth (0: none) and the shapes
  // made before it; the depth of an element whose inside is passed over.
  int32_t keptDepth = 0, skipDepth = 0;
  size_t keptMade = 0;
  // The depths of the containers open now (kept as frames).
  std::vector<int32_t> frames;
  // The fields of another program's schema open now, in its order.
  bool otherSchema = false;
  std::vector<std::string> schemaFields;
  // The open placemark: its depth, the nesting of its geometries ("[" and
  // "]" a multi-geometry, "G" a geometry element, "K" a member of another
  // namespace kept as markup), its own style as markup
  // and the depth of that style while it is open (0: none).
  int32_t placemarkDepth = 0;
  std::string skeleton, styleMarkup;
  int32_t styleDepth = 0;
  // Where the kept element goes: 0 before the description, 1 before the
  // style reference, 2 after it (the order of a placemark's elements).
  int32_t keptSegment = 2;
  // The markup kept of the placemark (see TPlacemarkMarkup), and of the
  // geometry element open now: its depth, the depth of its child being
  // kept; the values the kept markup gave.
  TGIS_LayerKML::TPlacemarkMarkup markup;
  int32_t geometryDepth = 0, geometryChildDepth = 0;
  std::set<std::string> markupFields;
  // Where the values of the kept element open now stand in its markup.
  std::vector<TGIS_LayerKML::TPlacemarkMarkup::TSpot> styleSpots;
  // The placemark's namespace: elements of others in it are kept as read.
  std::string placemarkUri;
  bool described = false, named = false;
  // Namespace declarations in scope: (depth of the declaring element,
  // prefix, uri); those given before the next element start.
  std::vector<std::tuple<int32_t, std::string, std::string>> scope;
  std::vector<std::pair<std::string, std::string>> pendingNs;
  // The values of single geometries of the placemark (geometry index,
  // field, value), and the one being read.
  std::vector<std::tuple<size_t, std::string, std::string>> memberValues;
  size_t memberGeometry = 0;
  std::string memberField, memberText;
  bool inMemberValue = false;

  // The shapes of a placemark left open (a cancel, a failure) unlocked.
  void unlockOpen() {
    for (TGIS_Shape* s : placemarkShapes) s->Unlock();
    placemarkShapes.clear();
    shape = nullptr;
  }
};

void T_saxHandlerKML::StartPrefixMapping(const std::string& _prefix, const std::string& _uri) {
  T_SaxHandler::StartPrefixMapping(_prefix, _uri);
  layer_.read_->pendingNs.emplace_back(_prefix, _uri);
}

// The start tag of an element kept as markup, as read: its qualified name
// and attributes, and the declarations of the prefixes it uses that the
// written root does not make (the root's own are written there again).
std::string TGIS_LayerKML::startTag(ReadState& r, const std::string& qname, const T_SaxAttributes& atts,
                                    std::vector<std::pair<size_t, size_t>>* spans) {
  std::string attributes, declarations;
  std::vector<std::pair<size_t, size_t>> at;
  std::set<std::string> used;
  auto use = [&](const std::string& name, bool element) {
    const size_t colon = name.find(':');
    if (colon != std::string::npos) used.insert(name.substr(0, colon));
    else if (element) used.insert(std::string());
  };
  use(qname, true);
  for (int32_t i = 0; i < atts.getLength(); ++i) {
    attributes += " " + atts.getQName(i) + "=\"";
    const size_t from = attributes.size();
    attributes += escape_text(atts.getValue(i));
    at.emplace_back(from, attributes.size());
    attributes += "\"";
    use(atts.getQName(i), false);
  }
  for (const std::string& prefix : used) {
    if (prefix == "xml") continue;
    for (auto it = r.scope.rbegin(); it != r.scope.rend(); ++it) {
      const auto& [at, p, uri] = *it;
      if (p != prefix) continue;
      // The root's default namespace is the written root's.
      if (at > 1)
        declarations += (prefix.empty() ? " xmlns" : " xmlns:" + prefix) + "=\"" + escape_text(uri) + "\"";
      break;
    }
  }
  const size_t shift = 1 + qname.size() + declarations.size();
  if (spans)
    for (const auto& [from, to] : at) spans->emplace_back(shift + from, shift + to);
  return "<" + qname + declarations + attributes + ">";
}

// The field of the element open now: its name, for the first parent it is
// met under; under another parent the name with 2, 3... ("scale" of a
// LabelStyle, "scale2" of an IconStyle), so that values of different
// elements of one name are not joined. Every placemark of the document
// uses the same fields.
std::string TGIS_LayerKML::valueField(ReadState& r) {
  const std::string& n = r.names[size_t(r.depth - 1)];
  std::string key = r.depth >= 2 ? r.names[size_t(r.depth - 2)] : std::string();
  key += '/';
  key += n;
  const auto it = r.fieldOf.find(key);
  if (it != r.fieldOf.end()) return it->second;
  std::string field = n;
  for (int32_t k = 2; r.fieldsTaken.count(field); ++k) field = n + std::to_string(k);
  r.fieldsTaken.insert(field);
  r.fieldOf.emplace(std::move(key), field);
  return field;
}

std::vector<std::pair<std::string, std::string>> TGIS_LayerKML::parseDesc(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  TGIS_Tokenizer tok;
  size_t from = 0;
  while (true) {
    const size_t at = text.find("<BR>", from);
    if (at == std::string::npos) break;
    tok.ExecuteEx(text.substr(from, at - from), '=', '"');
    if (tok.Result.size() == 2) out.emplace_back(tok.Result[0], tok.Result[1]);
    from = at + 4;
  }
  return out;
}

std::set<std::string> TGIS_LayerKML::TPlacemarkMarkup::edit(const std::map<std::string, std::string>& now) {
  std::set<std::string> unplaced;
  // The text replacements, by the markup they go into, applied from the
  // last so that the spans before stay where they are.
  std::map<std::string*, std::vector<std::tuple<size_t, size_t, std::string>>> edits;
  for (const auto& [field, was] : values) {
    const auto it = now.find(field);
    if (it == now.end() || it->second == was) continue;
    bool first = true;
    for (const TSpot& spot : spots) {
      if (spot.field != field) continue;
      const std::string value = first ? it->second : std::string();
      first = false;
      switch (spot.piece) {
        case TPiece::Attribute:
          if (spot.index < atts.size()) atts[spot.index].second = value;
          break;
        case TPiece::GeometryAttribute:
          if (spot.index < geometries.size() && spot.sub < geometries[spot.index].first.size())
            geometries[spot.index].first[spot.sub].second = value;
          break;
        case TPiece::Child:
          if (spot.index < children.size()) edits[&children[spot.index]].emplace_back(spot.from, spot.to, value);
          break;
        case TPiece::Geometry:
          if (spot.index < geometries.size())
            edits[&geometries[spot.index].second].emplace_back(spot.from, spot.to, value);
          break;
        case TPiece::Member:
          if (spot.index < members.size()) edits[&members[spot.index]].emplace_back(spot.from, spot.to, value);
          break;
      }
    }
    if (first) unplaced.insert(field);
  }
  for (auto& [markup, list] : edits) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    for (const auto& [from, to, value] : list)
      if (from <= to && to <= markup->size()) markup->replace(from, to - from, escape_text(value));
  }
  return unplaced;
}

void TGIS_LayerKML::setPair(TGIS_Shape* shape, const std::string& name, const std::string& value) {
  if (name.empty()) return;
  if (FindField(name) < 0) AddField(name, gisFieldTypeString, 1, 0);
  if (value.empty()) return;
  const TGIS_Variant old = GetField(shape, name);
  const std::string present = old.IsEmptyOrNull() ? std::string() : old.AsString();
  SetField(shape, name, TGIS_Variant(present + value));
}

void T_saxHandlerKML::StartElement(const std::string& _uri, const std::string& _localname,
                                   const std::string& _qname, const T_SaxAttributes& _atts) {
  T_SaxHandler::StartElement(_uri, _localname, _qname, _atts);
  TGIS_LayerKML& L = layer_;
  TGIS_LayerKML::ReadState& r = *L.read_;
  if (r.counting) {
    r.pendingNs.clear();
    return;
  }
  const std::string& n = _localname;
  r.element = n;
  if (r.names.size() <= size_t(r.depth)) r.names.emplace_back();
  r.names[size_t(r.depth++)].assign(n);
  for (auto& [prefix, uri] : r.pendingNs) {
    if (r.depth == 1) L.rootNamespaces_.emplace_back(prefix, uri);
    r.scope.emplace_back(r.depth, std::move(prefix), std::move(uri));
  }
  r.pendingNs.clear();
  if (r.keptDepth == 0 && r.skipDepth == 0) {
    const TGIS_KeptMarkup::TChoice c = keptChoice(r.names.data(), size_t(r.depth), _atts);
    if (c == TGIS_KeptMarkup::TChoice::Skip) r.skipDepth = r.depth;
    if (c == TGIS_KeptMarkup::TChoice::Keep) {
      r.keptDepth = r.depth;
      r.keptMade = r.made.size();
      L.keptAnchors_.push_back(L.GetNewUid());
    }
    if (c == TGIS_KeptMarkup::TChoice::Frame) {
      r.frames.push_back(r.depth);
      L.keptAnchors_.push_back(L.GetNewUid());
    }
  }
  // A schema's fields, in its order (those of another name are made as
  // the placemarks name them).
  if (n == "Schema" && !r.inPlacemark) {
    r.otherSchema = _atts.getValueFromLocalName("id") != kFieldsSchemaId;
    r.schemaFields.clear();
  }
  if ((n == "SimpleField" || (n == "Field" && _uri == kMemberNamespace)) && !r.inPlacemark) {
    const std::string field = _atts.getValueFromLocalName("name");
    if (n == "SimpleField" && r.otherSchema) r.schemaFields.push_back(field);
    else if (!field.empty() && L.FindField(field) < 0) L.AddField(field, gisFieldTypeString, 1, 0);
  }
  if (n == "Placemark") {
    r.inPlacemark = true;
    r.pairs.clear();
    r.shape = nullptr;
    r.placemarkShapes.clear();
    r.placemarkDepth = r.depth;
    r.skeleton.clear();
    r.styleMarkup.clear();
    r.styleSpots.clear();
    r.styleDepth = 0;
    r.markup = TGIS_LayerKML::TPlacemarkMarkup();
    r.geometryDepth = r.geometryChildDepth = 0;
    r.markupFields.clear();
    r.placemarkUri = _uri;
    for (int32_t i = 0; i < _atts.getLength(); ++i) r.markup.atts.emplace_back(_atts.getQName(i), _atts.getValue(i));
    r.memberValues.clear();
    r.inMemberValue = false;
    r.described = false;
    r.named = false;
  }
  if (!r.inPlacemark) return;
  // The placemark's elements the layer does not write from its values
  // (its own style, its snippet, its time...) are kept as markup, written
  // back as they are; so are a geometry element's attributes and its
  // elements other than the coordinates.
  static const std::set<std::string> fromValues = {"name",       "description", "ExtendedData", "Point",
                                                    "LineString", "Polygon",     "MultiGeometry", "LookAt",
                                                    "styleUrl"};
  const bool ours = _uri == kMemberNamespace;
  const bool foreign = !ours && _uri != r.placemarkUri;
  if (n == "name" && !foreign && r.depth == r.placemarkDepth + 1) r.named = true;
  if (!ours && r.depth == r.placemarkDepth + 1 && r.styleDepth == 0 && (foreign || !fromValues.count(n))) {
    r.styleDepth = r.depth;
    r.styleMarkup.clear();
    static const std::set<std::string> head = {"visibility", "open", "address", "phoneNumber", "Snippet", "snippet"};
    static const std::set<std::string> middle = {"TimeSpan", "TimeStamp", "Camera"};
    r.keptSegment = head.count(n) ? 0 : middle.count(n) ? 1 : 2;
  }
  // An element of another namespace among a multi-geometry's members (a
  // track...) is kept as read, in its place among them.
  if (foreign && r.styleDepth == 0 && r.depth >= 2 && r.names[size_t(r.depth - 2)] == "MultiGeometry") {
    r.styleDepth = r.depth;
    r.styleMarkup.clear();
    r.keptSegment = 3;
    r.skeleton += 'K';
  }
  // Where the attribute values of a kept start tag stand (see TSpot).
  std::vector<std::pair<size_t, size_t>> spans;
  size_t tagAt = 0;
  if (r.styleDepth > 0) {
    tagAt = r.styleMarkup.size();
    r.styleMarkup += L.startTag(r, _qname, _atts, &spans);
  }
  if (_uri == kMemberNamespace) {
    if (n == "member") {
      const std::string at = _atts.getValueFromLocalName("geometry");
      r.memberGeometry = SIZE_MAX;
      std::from_chars(at.data(), at.data() + at.size(), r.memberGeometry);
    } else if (n == "value") {
      r.memberField = _atts.getValueFromLocalName("name");
      r.memberText.clear();
      r.inMemberValue = true;
    }
    return;
  }
  if (r.geometryDepth > 0 && r.geometryChildDepth == 0 && r.depth == r.geometryDepth + 1 &&
      n != "coordinates" &&
      n != "outerBoundaryIs" && n != "innerBoundaryIs")
    r.geometryChildDepth = r.depth;
  if (r.geometryChildDepth > 0 && !r.markup.geometries.empty() && r.styleDepth == 0) {
    tagAt = r.markup.geometries.back().second.size();
    r.markup.geometries.back().second += L.startTag(r, _qname, _atts, &spans);
  }
  if (n == "MultiGeometry") r.skeleton += '[';
  if (n == "Point" || n == "LineString" || n == "Polygon") {
    r.skeleton += 'G';
    r.geometryDepth = r.depth;
    r.markup.geometries.emplace_back();
    for (int32_t i = 0; i < _atts.getLength(); ++i)
      r.markup.geometries.back().first.emplace_back(_atts.getQName(i), _atts.getValue(i));
    TGIS_Shape* s = L.CreateShape(n == "Point"        ? gisShapeTypePoint
                                  : n == "LineString" ? gisShapeTypeArc
                                                      : gisShapeTypePolygon);
    s->Lock(gisLockProjection);
    s->Reset();
    r.shape = s;
    r.placemarkShapes.push_back(s);
    r.made.push_back(s);
  } else if ((n == "outerBoundaryIs" || n == "innerBoundaryIs") && r.shape) {
    r.shape->AddPart();
  } else if (n == "coordinates") {
    r.inCoordinates = true;
  } else if (n == "description") {
    r.inDescription = true;
    if (r.depth == r.placemarkDepth + 1) r.described = true;
  } else if (n == "LookAt") {
    r.inLookAt = true;
  }
  // Extended data: "SimpleData" and "Data" name their value.
  if (n == "SimpleData" || n == "Data") {
    r.dataName = _atts.getValueFromLocalName("name");
    r.inData = !r.dataName.empty();
    if (r.inData && n == "SimpleData") L.simpleDataFields_.insert(r.dataName);
    if (r.inData) {
      r.textElement = n;
      r.textField = n;
      return;
    }
  }
  // Text belongs to the element that holds it, with attributes or without
  // (a "Snippet maxLines=..." text is no part of the name before it).
  r.textElement = n;
  r.textField = TGIS_LayerKML::valueField(r);
  const bool kept = r.styleDepth > 0 || r.geometryChildDepth > 0 || r.depth == r.placemarkDepth ||
                    r.depth == r.geometryDepth;
  using TSpot = TGIS_LayerKML::TPlacemarkMarkup::TSpot;
  using TPiece = TGIS_LayerKML::TPlacemarkMarkup::TPiece;
  for (int32_t i = 0; i < _atts.getLength(); ++i) {
    // A prefixed attribute (gx:id beside id) is a field of its own, its
    // prefix in the name; else the two would read as one, values joined.
    std::string attribute = _atts.getQName(i);
    std::replace(attribute.begin(), attribute.end(), ':', '_');
    r.pairs.emplace_back(n + "_" + attribute, _atts.getValue(i));
    if (!kept) continue;
    const std::string& field = r.pairs.back().first;
    r.markupFields.insert(field);
    TSpot spot;
    spot.field = field;
    spot.index = size_t(i);
    if (r.styleDepth > 0 || r.geometryChildDepth > 0) {
      if (size_t(i) >= spans.size()) continue;
      spot.from = tagAt + spans[size_t(i)].first;
      spot.to = tagAt + spans[size_t(i)].second;
      if (r.styleDepth > 0) {
        r.styleSpots.push_back(std::move(spot));
        continue;
      }
      if (r.markup.geometries.empty()) continue;
      spot.piece = TPiece::Geometry;
      spot.index = r.markup.geometries.size() - 1;
    } else if (r.depth == r.placemarkDepth) {
      spot.piece = TPiece::Attribute;
    } else {
      if (r.markup.geometries.empty()) continue;
      spot.piece = TPiece::GeometryAttribute;
      spot.index = r.markup.geometries.size() - 1;
      spot.sub = size_t(i);
    }
    r.markup.spots.push_back(std::move(spot));
  }
}

void T_saxHandlerKML::Characters(const std::string& _pch) {
  T_SaxHandler::Characters(_pch);
  TGIS_LayerKML::ReadState& r = *layer_.read_;
  if (r.counting || !r.inPlacemark) return;
  // Where the text stands in the kept markup (see TSpot).
  size_t textAt = 0, textEnd = 0;
  if (r.styleDepth > 0) {
    textAt = r.styleMarkup.size();
    r.styleMarkup += escape_text(_pch);
    textEnd = r.styleMarkup.size();
  } else if (r.geometryChildDepth > 0 && !r.markup.geometries.empty()) {
    std::string& m = r.markup.geometries.back().second;
    textAt = m.size();
    m += escape_text(_pch);
    textEnd = m.size();
  }
  if (r.inMemberValue) {
    r.memberText += _pch;
    return;
  }
  const std::string text = GisTrimBlanks(remove_whites_fast(_pch));
  if (text.empty()) return;
  if (r.inCoordinates) {
    // Coordinates outside a geometry element of this placemark have no
    // shape to go to: they are passed over.
    TGIS_Shape* s = r.shape;
    if (!s) return;
    if (s->getIsEmpty()) s->AddPart();
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] == ' ') ++i;
      size_t j = i;
      while (j < text.size() && text[j] != ' ') ++j;
      if (j > i) {
        const std::string tuple = text.substr(i, j - i);
        std::vector<std::string> v;
        size_t a = 0;
        while (true) {
          const size_t c = tuple.find(',', a);
          v.push_back(tuple.substr(a, c == std::string::npos ? std::string::npos : c - a));
          if (c == std::string::npos) break;
          a = c + 1;
        }
        if (v.size() < 2) throw EConvertError("coordinates: " + tuple);
        TGIS_Point3D p;
        p.X = DotStrToFloat(v[0]);
        p.Y = DotStrToFloat(v[1]);
        // A tuple with a height makes the geometry a 3-D one; its tuples
        // without one get height 0.
        const bool height = v.size() > 2 && !v[2].empty();
        p.Z = height ? DotStrToFloat(v[2]) : 0;
        p.M = 0;
        if (height && !s->getIs3D()) s->setIs3D(true);
        s->AddPoint3D(p);
      }
      i = j;
    }
    return;
  }
  // A value keeps its tabs and line breaks.
  std::string value = GisXmlValueText(_pch);
  if (r.inData && (r.textElement == "SimpleData" || r.textElement == "value")) {
    r.pairs.emplace_back(r.dataName, std::move(value));
    return;
  }
  if (r.inDescription)
    for (auto& pair : TGIS_LayerKML::parseDesc(value)) r.pairs.push_back(std::move(pair));
  if (r.textElement == "color") return;
  r.pairs.emplace_back(r.textField, std::move(value));
  // (A placemark's own style is written back as read, not from its
  // values.)
  if (r.styleDepth > 0 || (r.geometryChildDepth > 0 && !r.markup.geometries.empty())) {
    r.markupFields.insert(r.textField);
    using TSpot = TGIS_LayerKML::TPlacemarkMarkup::TSpot;
    std::vector<TSpot>& spots = r.styleDepth > 0 ? r.styleSpots : r.markup.spots;
    // A text the reader gave in pieces is one text.
    if (!spots.empty() && spots.back().field == r.textField && spots.back().to == textAt &&
        spots.back().piece == TGIS_LayerKML::TPlacemarkMarkup::TPiece::Child) {
      spots.back().to = textEnd;
    } else {
      TSpot spot;
      spot.field = r.textField;
      spot.from = textAt;
      spot.to = textEnd;
      if (r.styleDepth == 0) {
        spot.piece = TGIS_LayerKML::TPlacemarkMarkup::TPiece::Geometry;
        spot.index = r.markup.geometries.size() - 1;
      }
      spots.push_back(std::move(spot));
    }
  }
  if (r.textElement == "styleUrl" && r.depth == r.placemarkDepth + 1) layer_.styleUrlField_ = r.textField;
}

void T_saxHandlerKML::EndElement(const std::string& _uri, const std::string& _localname,
                                 const std::string& _qname) {
  T_SaxHandler::EndElement(_uri, _localname, _qname);
  TGIS_LayerKML& L = layer_;
  TGIS_LayerKML::ReadState& r = *L.read_;
  if (r.counting) {
    ++r.elementCount;
    return;
  }
  ++r.seen;
  if (r.depth > 0) --r.depth;
  while (!r.scope.empty() && std::get<0>(r.scope.back()) > r.depth) r.scope.pop_back();
  if (L.Viewer && r.seen % kProgressEvery == 0) {
    bool abort = false;
    L.Viewer->BusyShake(this, r.seen, r.elementCount, abort);
    if (abort) r.counting = true;
  }
  const std::string& n = _localname;
  if (r.skipDepth == r.depth + 1) r.skipDepth = 0;
  if (!r.frames.empty() && r.frames.back() == r.depth + 1) {
    r.frames.pop_back();
    L.keptAnchors_.push_back(L.GetNewUid());
  }
  if (r.keptDepth == r.depth + 1) {
    // An element that held shapes of the layer is written from them.
    if (r.made.size() > r.keptMade) L.keptAnchors_.pop_back();
    r.keptDepth = 0;
  }
  if (r.styleDepth > 0 && r.inPlacemark) {
    r.styleMarkup += "</" + _qname + ">";
    if (r.styleDepth == r.depth + 1) {
      r.styleDepth = 0;
      using TPiece = TGIS_LayerKML::TPlacemarkMarkup::TPiece;
      size_t shift = 0;
      for (auto& spot : r.styleSpots) {
        if (r.keptSegment == 3) {
          spot.piece = TPiece::Member;
          spot.index = r.markup.members.size();
        } else {
          spot.piece = TPiece::Child;
          spot.index = size_t(r.keptSegment);
          shift = r.markup.children[size_t(r.keptSegment)].size();
        }
        spot.from += shift;
        spot.to += shift;
        r.markup.spots.push_back(std::move(spot));
      }
      r.styleSpots.clear();
      if (r.keptSegment == 3) r.markup.members.push_back(r.styleMarkup);
      else r.markup.children[size_t(r.keptSegment)] += r.styleMarkup;
    }
  }
  if (r.geometryChildDepth > 0 && r.inPlacemark && !r.markup.geometries.empty()) {
    r.markup.geometries.back().second += "</" + _qname + ">";
    if (r.geometryChildDepth == r.depth + 1) r.geometryChildDepth = 0;
  }
  if (r.geometryDepth == r.depth + 1) r.geometryDepth = 0;
  if (n == "MultiGeometry" && r.inPlacemark) r.skeleton += ']';
  if (n == "value" && _uri == kMemberNamespace && r.inMemberValue) {
    r.inMemberValue = false;
    r.memberValues.emplace_back(r.memberGeometry, r.memberField, GisXmlValueText(r.memberText));
  }
  if (n == "coordinates") r.inCoordinates = false;
  else if (n == "description") r.inDescription = false;
  else if (n == "LookAt") r.inLookAt = false;
  else if (n == "SimpleData" || n == "Data") r.inData = false;
  else if (n == "Schema" && !r.inPlacemark && r.otherSchema) {
    // Another program's schema read first: the placemarks' names go
    // before its fields, as a placemark's name precedes its extended data
    // (and as OGR lists them).
    r.otherSchema = false;
    const bool named = std::find(r.schemaFields.begin(), r.schemaFields.end(), "name") != r.schemaFields.end();
    if (!named && L.getFields().empty()) L.AddField("name", gisFieldTypeString, 1, 0);
    for (const std::string& field : r.schemaFields)
      if (!field.empty() && L.FindField(field) < 0) L.AddField(field, gisFieldTypeString, 1, 0);
  }
  else if ((n == "Point" || n == "LineString" || n == "Polygon") && r.inPlacemark) r.shape = nullptr;
  else if (n == "Placemark" && r.inPlacemark) {
    r.inPlacemark = false;
    r.inCoordinates = false;
    // Every geometry of the placemark gets its attributes and is finished.
    // The members of a multi-geometry are one geometry: one with heights
    // makes them all 3-D.
    bool is3D = false;
    for (TGIS_Shape* s : r.placemarkShapes) is3D = is3D || s->getIs3D();
    for (TGIS_Shape* s : r.placemarkShapes) {
      if (is3D) s->setIs3D(true);
      for (const auto& [name, value] : r.pairs) L.setPair(s, name, value);
    }
    // A geometry with values of its own (see the writer).
    for (const auto& [geometry, name, value] : r.memberValues) {
      if (geometry >= r.placemarkShapes.size() || name.empty()) continue;
      if (L.FindField(name) < 0) L.AddField(name, gisFieldTypeString, 1, 0);
      L.SetField(r.placemarkShapes[geometry], name, value.empty() ? TGIS_Variant() : TGIS_Variant(value));
    }
    for (TGIS_Shape* s : r.placemarkShapes) s->Unlock();
    // What a save needs to write the placemark as it was read: which
    // shapes it gave, how its geometries nest, its own style.
    if (!r.placemarkShapes.empty()) {
      const int32_t first = r.placemarkShapes.front()->getUid();
      if (r.placemarkShapes.size() > 1)
        for (TGIS_Shape* s : r.placemarkShapes) L.placemarkOf_[s->getUid()] = first;
      if (r.placemarkShapes.size() > 1 || r.skeleton != "G") L.skeletons_[first] = r.skeleton;
      TGIS_Shape* head = r.placemarkShapes.front();
      for (const std::string& f : r.markupFields) {
        L.markupFields_.insert(f);
        const TGIS_Variant v = L.FindField(f) >= 0 ? L.GetField(head, f) : TGIS_Variant();
        r.markup.values.emplace_back(f, v.IsEmptyOrNull() ? std::string() : v.AsString());
      }
      L.markup_[first] = std::move(r.markup);
      if (!r.described) L.undescribed_.insert(first);
      if (r.named) L.named_.insert(first);
    }
    r.pairs.clear();
    r.placemarkShapes.clear();
    r.shape = nullptr;
  }
}

TGIS_LayerKML::TGIS_LayerKML() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeExportable);
  SubType.insert(gisLayerSubTypeInMemory);
}

TGIS_LayerKML::~TGIS_LayerKML() = default;

void TGIS_LayerKML::parse(TGIS_XML& xml, const cc::files::InputFile& file, const std::string& path, bool counting) {
  read_->counting = counting;
  bool wellFormed = false;
  try {
    wellFormed = xml.TryParseFile(file, path);
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception& e) {
    xml.RaiseParseError(path, e);
  }
  if (!wellFormed) xml.RaiseParseError(path);
}

void TGIS_LayerKML::setUp() {
  TGIS_LayerVector::setUp();
  read_ = std::make_unique<ReadState>();
  readLastUid_ = 0;
  keptAnchors_.clear();
  placemarkOf_.clear();
  skeletons_.clear();
  markup_.clear();
  undescribed_.clear();
  named_.clear();
  rootNamespaces_.clear();
  simpleDataFields_.clear();
  markupFields_.clear();
  styleUrlField_.clear();
  if (Path.empty()) return;

  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  if (info->HasFile() && GisIdentifyKML(info->Head()) == cc::FormatMatch::No)
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  cc::files::InputFile file = GisTakeMainFile(*info);

  struct Busy {
    TGIS_LayerKML* l;
    ~Busy() {
      if (l->Viewer) l->Viewer->BusyRelease(l);
      l->IsModified = false;
      if (l->read_) {
        l->read_->pairs.clear();
        l->read_->unlockOpen();
      }
    }
  } busy{this};
  T_saxHandlerKML handler(*this);
  TGIS_XML xml(&handler);
  if (Viewer) {
    Viewer->BusyPrepare(this, GisFormat(GIS_RS_BUSY_READ, {Name}));
    parse(xml, file, info->Path(), true);
    const int32_t count = read_->elementCount;
    *read_ = ReadState();
    read_->elementCount = count;
  }
  parse(xml, file, info->Path(), false);
  // A cancelled read stops inside a placemark: its geometries so far are
  // kept, unlocked like the others.
  read_->unlockOpen();
  const TGIS_Extent extent = GisExtentOfShapes(read_->made);
  // The extent is the file's own: none without shapes, whatever was set
  // before (a built layer's requested extent).
  setExtent(extent);
  // Shapes are labelled by their names.
  if (FindField("name") >= 0) getParamsVector()->getLabels()->setField("name");
  FileInfo = "Google Earth KML";
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  read_.reset();
  readLastUid_ = GetLastUid();
  // What follows the last shape read stays after the shapes added since
  // (a container's end among it: they go into the last container).
  for (int32_t& anchor : keptAnchors_)
    if (anchor > readLastUid_) anchor = INT32_MAX;
  IsModified = false;
}

// ====================================================================== writing

struct TGIS_LayerKML::Writer {
  TGIS_LayerVector* source = nullptr;
  // The source is a KML layer whose placemarks had a view.
  bool lookAtFields = false;
  // The source is a KML layer: its description texts are written as they
  // are and its other values as extended data.
  bool keyhole = false;
  // The source as a KML layer (none: another kind).
  const TGIS_LayerKML* kml = nullptr;
  // The shapes of the placemark being gathered (copies), the source shape
  // that gives its values, the uid of the placemark's first shape (0: a
  // shape of its own).
  std::vector<std::unique_ptr<TGIS_Shape>> pending;
  std::vector<TGIS_Shape*> pendingSources;
  int32_t pendingGroup = 0;
  // (field name, pair name) of every field written as a description pair.
  std::vector<std::pair<std::string, std::string>> pairs;
  TMemoryStream out;
  T_SAXDocumentWriter xml;
  // The old file's elements kept by a save of the layer itself, in file
  // order (see TGIS_KeptMarkup).
  std::vector<TGIS_KeptMarkup::TKept> kept;
  size_t keptNext = 0;
  // Writes the kept elements that go before the shape of uid.
  // The kept element after which the document's head (its schema) goes,
  // and the head; none: the writer's own document holds them.
  size_t headAfter = SIZE_MAX;
  std::function<void()> head;
  // The head waits for the document's own leading children (its name,
  // view, description, styles...: the elements KML's order puts before a
  // schema); it goes before the first element of another kind, a
  // placemark or the document's end.
  bool headPending = false;
  void flushKept(int32_t uid) {
    static const std::set<std::string> leading = {
        "name",  "visibility", "open",     "author",    "link",       "address",  "AddressDetails",
        "phoneNumber", "Snippet", "snippet", "description", "LookAt", "Camera", "TimeStamp",
        "TimeSpan", "styleUrl", "Style", "StyleMap", "Region", "ExtendedData", "Metadata", "Schema"};
    for (; keptNext < kept.size() && kept[keptNext].Anchor <= uid; ++keptNext) {
      const TGIS_KeptMarkup::TKept& item = kept[keptNext];
      if (headPending && !(item.Piece == TGIS_KeptMarkup::TPiece::Whole && leading.count(item.Local))) headNow();
      xml.Characters(item.Markup);  // markup as it stands
      if (keptNext == headAfter) headPending = true;
    }
  }
  void headNow() {
    if (!headPending) return;
    headPending = false;
    head();
  }

  void start(const std::string& name) { xml.StartElement("", name, name, T_SaxAttributes()); }
  void end(const std::string& name) { xml.EndElement("", name, name); }
  void text(const std::string& name, const std::string& value) {
    start(name);
    xml.Characters(value);
    end(name);
  }
};

bool TGIS_LayerKML::rawWrite(const TGIS_Shape& piece, TGIS_Shape& src) {
  if (!writer_) return false;
  Writer& w = *writer_;
  const TGIS_ShapeType kind = piece.getShapeType();
  if (kind != gisShapeTypePoint && kind != gisShapeTypeMultiPoint && kind != gisShapeTypeArc &&
      kind != gisShapeTypePolygon)
    return false;
  // The shapes of one placemark of a KML source go out together, as the
  // one placemark they were read from.
  int32_t group = 0;
  if (w.keyhole && w.kml) {
    const auto it = w.kml->placemarkOf_.find(src.getUid());
    if (it != w.kml->placemarkOf_.end()) group = it->second;
  }
  if (!w.pending.empty() && group != w.pendingGroup) flushPlacemark();
  w.flushKept(src.getUid());
  w.headNow();
  if (piece.GetNumParts() < 1 || piece.GetNumPoints() < 1) return true;
  w.pendingSources.push_back(&src);
  w.pending.push_back(piece.CreateCopy());
  w.pendingGroup = group;
  if (group == 0) flushPlacemark();
  return true;
}

void TGIS_LayerKML::flushPlacemark() {
  Writer& w = *writer_;
  if (w.pending.empty()) return;
  std::vector<const TGIS_Shape*> pieces;
  for (const auto& p : w.pending) pieces.push_back(p.get());
  writePlacemark(pieces, w.pendingSources, w.pendingGroup);
  w.pending.clear();
  w.pendingSources.clear();
  w.pendingGroup = 0;
}

void TGIS_LayerKML::writePlacemark(const std::vector<const TGIS_Shape*>& pieces,
                                   const std::vector<TGIS_Shape*>& sources, int32_t group) {
  Writer& w = *writer_;
  const TGIS_Shape& piece = *pieces.front();
  TGIS_Shape& src = *sources.front();
  const TGIS_ShapeType kind = piece.getShapeType();
  auto valueOf = [&](TGIS_Shape& shape, const std::string& name) {
    if (name.empty() || w.source->FindField(name) < 0) return std::string();
    const TGIS_Variant v = w.source->GetFieldEx(&shape, name);
    // (A logical as XML Schema writes one.)
    if (v.IsBoolean()) return std::string(v.AsBoolean() ? "true" : "false");
    return v.IsEmptyOrNull() ? std::string() : v.AsString();
  };
  auto text = [&](const std::string& name) { return valueOf(src, name); };
  auto coordinates = [&](const TGIS_Shape& shape, int32_t part, int32_t from, int32_t count) {
    std::string c;
    // A KML layer's flat shapes go back without heights, as read.
    const bool flat = w.keyhole && !shape.getIs3D();
    for (int32_t i = from; i < from + count; ++i) {
      const TGIS_Point3D p = shape.GetPoint3D(part, i);
      if (i > from) c += ' ';
      c += DotFloatToStr(p.X) + "," + DotFloatToStr(p.Y);
      if (!flat) c += "," + DotFloatToStr(p.Z);
    }
    w.text("coordinates", c);
  };
  TGIS_ParamsSectionVector* params = src.getParamsEx();
  const int32_t transparency = w.source->Transparency;

  // The style reference and the own style of a KML source's placemark.
  std::string styleUrl, ownStyle, head, middle;
  std::set<std::string> notValues;
  const TPlacemarkMarkup* markup = nullptr;
  TPlacemarkMarkup edited;
  if (w.keyhole && w.kml) {
    if (!w.kml->styleUrlField_.empty()) {
      styleUrl = GisTrimBlanks(text(w.kml->styleUrlField_));
      notValues.insert(w.kml->styleUrlField_);
    }
    // The placemark's markup as read, a value edited since in place of
    // its text there; one the markup has no text for is written as a
    // value.
    const auto it = w.kml->markup_.find(group ? group : src.getUid());
    if (it != w.kml->markup_.end()) {
      edited = it->second;
      std::map<std::string, std::string> now;
      for (const auto& [f, v] : edited.values) now[f] = text(f);
      const std::set<std::string> unplaced = edited.edit(now);
      markup = &edited;
      head = markup->children[0];
      middle = markup->children[1];
      ownStyle = markup->children[2];
      for (const auto& [f, v] : markup->values)
        if (!unplaced.count(f)) notValues.insert(f);
    }
  }
  {
    T_SaxAttributes placemarkAtts;
    if (markup)
      for (const auto& [k, v] : markup->atts) placemarkAtts.Add(k, escape_text(v));
    w.xml.StartElement("", "Placemark", "Placemark", placemarkAtts);
    // The name, escaped as element text; none for a shape without one,
    // but for a KML source's placemark read with one.
    const std::string name = GisTrimBlanks(text(NameField));
    const bool named = w.keyhole && w.kml && w.kml->named_.count(group ? group : src.getUid());
    if (!name.empty() || named) {
      w.start("name");
      if (!name.empty()) w.xml.Characters(escape_text(name));
      w.end("name");
    }
    // The other attributes as pairs, as they are: a CDATA section needs no
    // escaping, only "]]>" split. A value holding "=" is quoted so that it
    // reads back whole.
    // A value the pairs cannot carry (one holding "<BR>", one starting
    // with a double quote, one holding both "=" and a double quote) goes
    // into the extended data instead, read back whole.
    std::string desc;
    std::vector<std::pair<std::string, std::string>> extended, simple;
    // The schema a KML layer's placemark named for its typed values: they
    // go back there.
    std::string schemaUrl;
    if (w.keyhole && w.source->FindField(kSchemaUrlField) >= 0) {
      schemaUrl = text(kSchemaUrlField);
      notValues.insert(kSchemaUrlField);
    }
    // A KML layer's placemark keeps its description as read: its values go
    // to the extended data, but for those its description gives as they
    // are (read again, they would be joined twice). Where it gives another
    // value (an edit), its pairs are left out of it.
    const std::string own = text("description");
    std::map<std::string, std::string> ownPairs;
    bool ownKept = w.keyhole;
    if (w.keyhole)
      for (auto& [k, v] : parseDesc(own)) ownPairs[k] += v;
    for (const auto& [field, pairName] : w.pairs) {
      if (!w.keyhole) continue;
      const auto it = ownPairs.find(pairName);
      if (it != ownPairs.end() && it->second != text(field)) ownKept = false;
    }
    for (const auto& [field, pairName] : w.pairs) {
      if (notValues.count(field)) continue;
      std::string v = w.keyhole ? text(field) : GisTrimBlanks(text(field));
      if (v.empty()) continue;
      if (w.keyhole) {
        if (ownKept && ownPairs.count(pairName)) continue;
        if (!schemaUrl.empty() && w.kml && w.kml->simpleDataFields_.count(field)) simple.emplace_back(pairName, v);
        else extended.emplace_back(pairName, v);
        continue;
      }
      const bool quote = v.find('"') != std::string::npos, equals = v.find('=') != std::string::npos;
      if (v.find("<BR>") != std::string::npos || v.front() == '"' || (quote && equals)) {
        extended.emplace_back(pairName, v);
        continue;
      }
      if (equals) v = "\"" + v + "\"";
      desc += pairName + "=" + v + "<BR>";
    }
    // The description's own text (what is no pair of it: a plain text, an
    // HTML text) follows the pairs, so that it is not lost when the
    // placemark has other values.
    if (w.keyhole) desc = ownKept ? own : descriptionText(own);
    else if (desc.empty()) desc = own;
    else desc += descriptionText(own);
    if (!head.empty()) w.xml.Characters(head);  // markup as read
    // (A placemark read without a description gets none.)
    const bool undescribed = w.keyhole && w.kml && w.kml->undescribed_.count(group ? group : src.getUid());
    if (!(undescribed && desc.empty())) {
      w.start("description");
      w.xml.StartCData();
      w.xml.Characters(cdataBody(xml_characters(desc)));
      w.xml.EndCData();
      w.end("description");
    }
    // The view: asked for, or read with the placemark (its values have no
    // other place in a placemark and would be lost).
    static const char* const kLookAt[] = {"longitude", "latitude", "range", "tilt", "heading"};
    bool lookAt = ExportLookAt;
    if (!lookAt && w.lookAtFields)
      for (const char* f : kLookAt)
        if (!GisTrimBlanks(text(f)).empty()) lookAt = true;
    if (lookAt) {
      w.start("LookAt");
      for (const char* f : kLookAt) {
        const std::string v = GisTrimBlanks(text(f));
        if (!v.empty()) w.text(f, escape_text(v));
      }
      w.end("LookAt");
    }
    if (ExportExtrude) w.text("extrude", "1");
    if (ExportTessellate) w.text("tessellate", "1");
    // The style: the reference and the own style as read; else one of the
    // shape's colours.
    if (!middle.empty()) w.xml.Characters(middle);  // markup as read
    if (!styleUrl.empty()) w.text("styleUrl", escape_text(styleUrl));
    if (!ownStyle.empty()) w.xml.Characters(ownStyle);  // markup as read
    // (A placemark read from a document without a style of its own gets
    // none.)
    const bool readUnstyled = w.keyhole && w.kml && src.getUid() <= w.kml->readLastUid_;
    if (styleUrl.empty() && ownStyle.empty() && !readUnstyled) {
    w.start("Style");
    if (kind == gisShapeTypePoint || kind == gisShapeTypeMultiPoint) {
      w.start("LabelStyle");
      w.text("color", kmlColor(params->getMarker()->getColor(), transparency));
      w.end("LabelStyle");
    } else if (kind == gisShapeTypeArc) {
      w.start("LineStyle");
      w.text("color", kmlColor(params->getLine()->getColor(), transparency));
      w.end("LineStyle");
    } else {
      w.start("PolyStyle");
      w.text("color", kmlColor(params->getArea()->getColor(), transparency));
      w.end("PolyStyle");
      w.start("LineStyle");
      w.text("color", kmlColor(params->getArea()->getOutlineColor(), transparency));
      w.end("LineStyle");
    }
    w.end("Style");
    }
    // The geometry: one element for a shape of one point, line or area,
    // a multi-geometry of them for several; the shapes of one placemark
    // nest as the placemark had them.
    std::vector<std::function<void()>> geometries;
    std::vector<size_t> firstGeometry;
    // A geometry element with its attributes and elements as read, when
    // the placemark keeps its geometries.
    auto openGeometry = [&](const std::string& name, size_t index) {
      T_SaxAttributes a;
      const bool asRead = markup && markup->geometries.size() == geometries.size();
      if (asRead)
        for (const auto& [k, v] : markup->geometries[index].first) a.Add(k, escape_text(v));
      w.xml.StartElement("", name, name, a);
      if (asRead && !markup->geometries[index].second.empty())
        w.xml.Characters(markup->geometries[index].second);  // markup as read
    };
    for (const TGIS_Shape* g : pieces) {
      firstGeometry.push_back(geometries.size());
      const TGIS_Shape& shape = *g;
      switch (shape.getShapeType()) {
        case gisShapeTypePoint:
        case gisShapeTypeMultiPoint:
          for (int32_t part = 0; part < shape.GetNumParts(); ++part)
            for (int32_t i = 0; i < shape.GetPartSize(part); ++i)
              geometries.push_back([&, g, part, i, gi = geometries.size()] {
                openGeometry("Point", gi);
                coordinates(*g, part, i, 1);
                w.end("Point");
              });
          break;
        case gisShapeTypeArc:
          for (int32_t part = 0; part < shape.GetNumParts(); ++part)
            if (shape.GetPartSize(part) > 0)
              geometries.push_back([&, g, part, gi = geometries.size()] {
                openGeometry("LineString", gi);
                coordinates(*g, part, 0, g->GetPartSize(part));
                w.end("LineString");
              });
          break;
        default: {
          // Each outer ring with the holes inside it.
          TGIS_Topology topology;
          std::vector<std::vector<int32_t>> polygons;
          std::vector<int32_t> outerOf(size_t(std::max(shape.GetNumParts(), 0)), -1);
          for (int32_t p = 0; p < shape.GetNumParts(); ++p) {
            if (shape.GetPartSize(p) < 1) continue;
            int32_t enclosing = -1;
            const bool hole = topology.PartStatus(&shape, p, enclosing) < 0;
            int32_t owner = -1;
            if (hole && enclosing >= 0 && enclosing < p && outerOf[size_t(enclosing)] >= 0)
              owner = outerOf[size_t(enclosing)];
            else if (hole && !polygons.empty())
              owner = int32_t(polygons.size()) - 1;
            if (owner < 0) {
              owner = int32_t(polygons.size());
              polygons.emplace_back();
            }
            outerOf[size_t(p)] = owner;
            polygons[size_t(owner)].push_back(p);
          }
          for (std::vector<int32_t>& rings : polygons)
            geometries.push_back([&, g, rings, gi = geometries.size()] {
              openGeometry("Polygon", gi);
              for (size_t k = 0; k < rings.size(); ++k) {
                const char* boundary = k == 0 ? "outerBoundaryIs" : "innerBoundaryIs";
                w.start(boundary);
                w.start("LinearRing");
                coordinates(*g, rings[k], 0, g->GetPartSize(rings[k]));
                w.end("LinearRing");
                w.end(boundary);
              }
              w.end("Polygon");
            });
        }
      }
    }
    // The shapes of one placemark whose values differ from the first one's
    // (an edit of one of them) keep theirs: each geometry of such a shape
    // gets its values in the extended data, in a namespace of this
    // layer's, which other readers pass over.
    std::string members;
    if (w.keyhole && sources.size() > 1) {
      std::vector<std::string> fields;
      for (const TGIS_FieldInfo& fi : getFields())
        if (!fi.Deleted && !fi.Excluded && w.source->FindField(fi.Name) >= 0) fields.push_back(fi.Name);
      for (size_t k = 1; k < sources.size(); ++k) {
        std::string values;
        for (const std::string& f : fields) {
          const std::string v = valueOf(*sources[k], f);
          if (v != valueOf(src, f)) values += "<kv:value name=\"" + escape_text(f) + "\">" + escape_text(v) + "</kv:value>";
        }
        if (values.empty()) continue;
        const size_t end = k + 1 < firstGeometry.size() ? firstGeometry[k + 1] : geometries.size();
        for (size_t gi = firstGeometry[k]; gi < end; ++gi)
          members += fmt::format("<kv:member xmlns:kv=\"{}\" geometry=\"{}\">{}</kv:member>", kMemberNamespace, gi,
                                 values);
      }
    }
    if (!extended.empty() || !members.empty() || !schemaUrl.empty()) {
      w.start("ExtendedData");
      for (const auto& [pairName, v] : extended) {
        T_SaxAttributes a;
        a.Add("name", escape_text(pairName));
        w.xml.StartElement("", "Data", "Data", a);
        w.text("value", escape_text(v));
        w.end("Data");
      }
      if (!schemaUrl.empty()) {
        T_SaxAttributes a;
        a.Add("schemaUrl", escape_text(schemaUrl));
        w.xml.StartElement("", "SchemaData", "SchemaData", a);
        for (const auto& [pairName, v] : simple) {
          T_SaxAttributes sa;
          sa.Add("name", escape_text(pairName));
          w.xml.StartElement("", "SimpleData", "SimpleData", sa);
          w.xml.Characters(escape_text(v));
          w.end("SimpleData");
        }
        w.end("SchemaData");
      }
      if (!members.empty()) w.xml.Characters(members);  // markup as built
      w.end("ExtendedData");
    }
    std::string skeleton;
    if (w.kml) {
      const auto it = w.kml->skeletons_.find(group ? group : src.getUid());
      if (it != w.kml->skeletons_.end() &&
          size_t(std::count(it->second.begin(), it->second.end(), 'G')) == geometries.size())
        skeleton = it->second;
    }
    if (skeleton.empty() && geometries.size() > 1) skeleton = "[" + std::string(geometries.size(), 'G') + "]";
    if (skeleton.empty()) skeleton = "G";
    size_t next = 0, member = 0;
    for (const char c : skeleton) {
      if (c == '[') {
        w.start("MultiGeometry");
      } else if (c == ']') {
        w.end("MultiGeometry");
      } else if (c == 'K') {
        if (markup && member < markup->members.size()) w.xml.Characters(markup->members[member]);  // markup as read
        ++member;
      } else {
        geometries[next++]();
      }
    }
    w.end("Placemark");
  }
}

void TGIS_LayerKML::RevertAll() {
  GisReadLayerAgain(*this, std::make_unique<TGIS_LayerKML>());
}

void TGIS_LayerKML::revertShape(int32_t uid) {
  // The uids of a reading follow the file's order: the same file read
  // again gives the object the same uid.
  TGIS_LayerKML file;
  revertFromFile(uid, uid <= readLastUid_, file);
}

void TGIS_LayerKML::SaveData() {
  // Only edits make a rewrite.
  if (!IsModified) return;
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerKML::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  TGIS_LayerVector::Build(path, extent, type);
  if (GisFileExists(Path)) throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, Path, 0);
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerKML::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                                const std::string& scope, bool clip) {
  if (!source) return;
  const TGIS_WholeScopeExtent wholeExtent(*source, source == this);
  ImportStructure(source);
  PrepareExportFieldNames(32, false);
  const ImportState<Writer> state(writer_);
  Writer& w = *state;
  w.source = source;
  w.kml = dynamic_cast<const TGIS_LayerKML*>(source);
  w.lookAtFields = w.keyhole = w.kml != nullptr;
  // The fields of a KML layer, in order, with the names their values are
  // written under (a schema gives the order back when the file is read).
  std::vector<std::string> schema, order;
  // (A schema of the placemarks' own elements alone is not written: other
  // readers take a schema for the whole list of fields, and would pass
  // over the elements kept as read.)
  bool schemaData = false;
  size_t index = 0;
  for (const TGIS_FieldInfo& fi : getFields()) {
    const std::string name = pairName(fi.ExportName.empty() ? fi.Name : fi.ExportName, index++);
    if (fi.Deleted || fi.Excluded || source->FindField(fi.Name) < 0) continue;
    const std::string lower = GisLowerCase(fi.Name);
    const bool element = GisLowerCase(NameField) == lower || lower == "description" || lower == "color" ||
                         (w.lookAtFields && (lower == "longitude" || lower == "latitude" || lower == "range" ||
                                             lower == "tilt" || lower == "heading"));
    // (The values of the placemarks' styles and style references are
    // written there, no data of the document's.)
    const bool styleOnly = w.kml && (w.kml->markupFields_.count(fi.Name) || w.kml->styleUrlField_ == fi.Name ||
                                     fi.Name == kSchemaUrlField);
    if (w.keyhole && !styleOnly) schema.push_back(element ? fi.Name : name);
    if (w.keyhole && !styleOnly && !element) schemaData = true;
    if (w.keyhole) order.push_back(element ? fi.Name : name);
    if (w.keyhole ? element : ownElement(name)) continue;
    w.pairs.emplace_back(fi.Name, name);
  }
  // A save of the layer itself keeps what the reading did not take.
  if (source == this && !keptAnchors_.empty()) {
    KeptKML kept;
    kept.Read(Path, keptAnchors_.size());
    kept.Anchor(keptAnchors_);
    w.kept = std::move(kept.Kept);
  }
  w.xml.setStream(&w.out);
  w.xml.Indent = true;
  w.xml.StartDocument();
  // A KML source's root namespaces as it declared them (the markup kept as
  // read uses them), else the KML one.
  T_SaxAttributes root;
  std::string defaultNamespace = kKmlNamespace;
  if (w.kml)
    for (const auto& [prefix, uri] : w.kml->rootNamespaces_)
      if (prefix.empty()) defaultNamespace = uri;
  root.Add("xmlns", escape_text(defaultNamespace));
  if (w.kml)
    for (const auto& [prefix, uri] : w.kml->rootNamespaces_)
      if (!prefix.empty() && uri != kMemberNamespace) root.Add("xmlns:" + prefix, escape_text(uri));
  w.xml.StartElement("", "kml", "kml", root);
  // The containers the document had (kept as frames) hold the shapes
  // again, the head in the first document among them (else in the first
  // of them); without any, one document of the writer's holds all.
  for (size_t k = 0; k < w.kept.size(); ++k) {
    const TGIS_KeptMarkup::TKept& item = w.kept[k];
    if (item.Piece != TGIS_KeptMarkup::TPiece::Start) continue;
    if (w.headAfter == SIZE_MAX) w.headAfter = k;
    if (item.Local == "Document") {
      w.headAfter = k;
      break;
    }
  }
  const bool framed = w.headAfter != SIZE_MAX;
  if (!schemaData) schema.clear();
  w.head = [&w, &schema, &order, this] {
    // The fields a schema does not list (their values are in markup kept as
    // read) make the order known in this layer's namespace, which other
    // readers pass over.
    if (order != schema) {
      std::string list = fmt::format("<kv:Fields xmlns:kv=\"{}\">", kMemberNamespace);
      for (const std::string& f : order) list += "<kv:Field name=\"" + escape_text(f) + "\"/>";
      w.xml.Characters(list + "</kv:Fields>");  // markup as built
    }
    if (!schema.empty()) {
      T_SaxAttributes a;
      a.Add("name", escape_text(Name.empty() ? std::string("fields") : Name));
      a.Add("id", kFieldsSchemaId);
      w.xml.StartElement("", "Schema", "Schema", a);
      for (const std::string& f : schema) {
        T_SaxAttributes fa;
        fa.Add("name", escape_text(f));
        fa.Add("type", "string");
        w.xml.StartElement("", "SimpleField", "SimpleField", fa);
        w.end("SimpleField");
      }
      w.end("Schema");
    }
  };
  if (!framed) {
    w.start("Document");
    w.head();
  }
  if (!importWalk(source, extent, type, scope, clip, false, GisFormat(GIS_RS_BUSY_SAVE, {Name}))) return;
  flushPlacemark();
  w.flushKept(INT32_MAX);
  w.headNow();
  if (!framed) w.end("Document");
  w.end("kml");
  w.xml.EndDocument();
  GisCheckXmlDocument(std::string(reinterpret_cast<const char*>(w.out.Memory()), size_t(w.out.getSize())), Path);
  GisReplaceFile(Path, w.out.Memory(), size_t(w.out.getSize()), GetBackupName(Path), true);

  const std::string_view written(reinterpret_cast<const char*>(w.out.Memory()), size_t(w.out.getSize()));
  GisReadAgainAfterSave(*this, {{GetPathAbsolute("", Path), written}}, [this] {
    RevertShapes();
    ClearFields();
    IsModified = false;
    IsOpened = false;
    Open();
  });
}

// ====================================================================== registration

cc::FormatMatch GisIdentifyKML(cc::ByteView head) {
  const std::string root = GisXmlRootName(head);
  if (root == "kml") return cc::FormatMatch::Yes;
  if (root == "?") return cc::FormatMatch::Maybe;
  return cc::FormatMatch::No;
}

void GisRegisterLayerKML() {
  TGIS_LayerFormat f;
  f.name = "KML";
  f.description = "Google Earth Keyhole Markup Language";
  f.extensions = {"KML"};
  f.identify = [](cc::ByteView head) { return GisIdentifyKML(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.create = [](const cc::files::OpenInfo&, const std::string&) { return std::make_unique<TGIS_LayerKML>(); };
  GisLayerFormats().Register(std::move(f));
}
