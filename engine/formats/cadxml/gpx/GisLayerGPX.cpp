#include "engine/formats/cadxml/gpx/GisLayerGPX.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>
#include <tuple>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/formats/cadxml/GisKeptMarkup.h"
#include "engine/vector/GisRTree.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

namespace {

constexpr const char* kGpxNamespace = "http://www.topografix.com/GPX/1/1";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr int32_t kProgressEvery = 100;

bool isGpxField(const std::string& name) {
  const std::string u = GisUpperCase(name);
  return u == "GPXTYPE" || u == "GPXUID" || u == "GPXPART";
}

// The first n UTF-8 characters of text.
std::string firstCharacters(const std::string& text, size_t n) {
  size_t at = 0;
  for (size_t k = 0; k < n && at < text.size(); ++k) {
    ++at;
    while (at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// A number as the schema's decimal holds it: the shortest decimal that
// reads back as the same number, without an exponent, with a dot whatever
// the locale. (Nine decimals would cut a coordinate the file held with
// more.)
std::string decimal(double v) {
  if (v == 0) return "0";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : fmt::format("{:.9f}", v);
}
std::string coord(double v) { return decimal(v); }
// A height as "ele" holds it.
std::string height(double z) { return decimal(z); }

// Whether a value's name is the field "ele" (field names ignore case).
bool isEle(const std::string& name) {
  return name.size() == 3 && (name[0] | 0x20) == 'e' && (name[1] | 0x20) == 'l' && (name[2] | 0x20) == 'e';
}

// The height of a waypoint or vertex: its "ele" value as the layer keeps
// it (the texts of its "ele" elements joined) when that reads as a number.
bool heightOf(const std::vector<std::pair<std::string, std::string>>& pairs, double& z) {
  const std::string* one = nullptr;
  std::string joined;
  size_t found = 0;
  for (const auto& [name, value] : pairs) {
    if (!isEle(name)) continue;
    if (found++ == 0) one = &value;
    else joined += value;
  }
  if (found == 0) return false;
  if (found > 1) joined.insert(0, *one);
  const std::string& text = found > 1 ? joined : *one;
  return GisTryStrToFloat(text, '.', z) && std::isfinite(z);
}

// A line's parts given the points the file gave each: a part of one point
// holds that point once, a part that began with a run of one point holds
// the whole run (adding points one at a time holds a lone first point
// twice and folds that run). The shape is rebuilt only when a part differs.
void keepPointsAsRead(TGIS_Shape& s, const std::vector<int32_t>& read) {
  const int32_t parts = s.GetNumParts();
  bool differs = false;
  for (int32_t p = 0; p < parts && size_t(p) < read.size(); ++p)
    if (read[size_t(p)] > 0 && read[size_t(p)] != s.GetPartSize(p)) differs = true;
  if (!differs) return;
  const bool is3D = s.getIs3D();
  std::vector<TGIS_Point> pts;
  std::vector<double> zs;
  std::vector<int32_t> starts;
  auto take = [&](int32_t p, int32_t i) {
    pts.push_back(s.GetPoint(p, i));
    if (is3D) zs.push_back(s.GetPoint3D(p, i).Z);
  };
  for (int32_t p = 0; p < parts; ++p) {
    const int32_t size = s.GetPartSize(p);
    const int32_t want = size_t(p) < read.size() && read[size_t(p)] > 0 ? read[size_t(p)] : size;
    if (size < 1 || want < 1) continue;
    starts.push_back(int32_t(pts.size()));
    if (want < size) {
      for (int32_t i = 0; i < want; ++i) take(p, i);
    } else {
      for (int32_t i = 0; i < want - size; ++i) take(p, 0);
      for (int32_t i = 0; i < size; ++i) take(p, i);
    }
  }
  if (pts.empty()) return;
  TGIS_Extent box{pts[0].X, pts[0].Y, pts[0].X, pts[0].Y};
  for (const TGIS_Point& q : pts) {
    box.XMin = std::min(box.XMin, q.X);
    box.YMin = std::min(box.YMin, q.Y);
    box.XMax = std::max(box.XMax, q.X);
    box.YMax = std::max(box.YMax, q.Y);
  }
  // The shape record: box, numbers of parts and points, part starts,
  // points; then the heights of a 3-D shape.
  std::vector<uint8_t> rec(GIS_SHAPE_PARTS_HEADER + 4 * starts.size() + GIS_SHAPE_POINT_SIZE * pts.size() +
                           8 * zs.size());
  const double b[4] = {box.XMin, box.YMin, box.XMax, box.YMax};
  const int32_t np = int32_t(starts.size()), n = int32_t(pts.size());
  std::memcpy(rec.data(), b, 32);
  std::memcpy(rec.data() + 32, &np, 4);
  std::memcpy(rec.data() + 36, &n, 4);
  std::memcpy(rec.data() + GIS_SHAPE_PARTS_HEADER, starts.data(), 4 * starts.size());
  uint8_t* at = rec.data() + GIS_SHAPE_PARTS_HEADER + 4 * starts.size();
  for (const TGIS_Point& q : pts) {
    std::memcpy(at, &q.X, 8);
    std::memcpy(at + 8, &q.Y, 8);
    at += GIS_SHAPE_POINT_SIZE;
  }
  if (!zs.empty()) std::memcpy(at, zs.data(), 8 * zs.size());
  // The shape keeps its place in the layer's index.
  const bool indexed = s.ManageRTree();
  const TGIS_Extent was = s.getIndexedExtent();
  s.Recreate(&s, {rec.data(), rec.size(), is3D}, false, s.getUid(), s.getLayer());
  if (indexed && s.getLayer() && s.getLayer()->getRTree()) {
    s.getLayer()->getRTree()->Delete(was, s.getUid());
    s.AddToIndex();
  }
}

}  // namespace

// ====================================================================== reading

struct TGIS_LayerGPX::ReadState {
  bool counting = false;
  int32_t elementCount = 0;
  int32_t seen = 0;
  bool inObject = false, inMetadata = false, inVertex = false, coordsSeen = false;
  std::string element, textElement;
  TGIS_Point point{0, 0};
  std::vector<TGIS_Point> points;
  // The heights of the points waiting (0 past its end: a point without).
  std::vector<double> heights;
  // The place in points of the open waypoint's or vertex's own point; -1
  // when its element gave none.
  int64_t pointAt = -1;
  std::vector<std::pair<std::string, std::string>> objectValues, vertexValues;
  // Whether the object or the vertex open now has had a link's address.
  bool objectHref = false, vertexHref = false;
  TGIS_Shape* shape = nullptr;
  int32_t uid = -1;
  int32_t part = 0;
  // The points the file gave each part of the current line.
  std::vector<int32_t> partRead;
  std::string metadata;
  // The extent of the shapes finished so far.
  TGIS_Extent extent = GisNoWorld();
  bool anyExtent = false;
  // Field places by element name, found once per name (-1: never a field).
  std::vector<std::pair<std::string, int32_t>> places;
  // One object's values by field place, names met twice joined.
  std::vector<std::pair<int32_t, std::string>> merged;
  size_t mergedUsed = 0;
  std::string record;
  std::vector<std::pair<std::string, std::string>> noValues;

  void grow(const TGIS_Shape* s) {
    if (!s || s->getIsEmpty()) return;
    extent = anyExtent ? GisMaxExtent(extent, s->getExtent()) : s->getExtent();
    anyExtent = true;
  }
  // The local names of the open elements (names[0 .. depth-1]; the
  // strings are reused from element to element).
  std::vector<std::string> names;
  int32_t depth = 0;
};

// The values of the shapes read from the file, kept in columns by row (the
// row of a uid is uid - firstUid: reading makes uids one after another):
// the kind of object ("GPXTYPE"), the line's uid and the part of a vertex
// point ("GPXUID", "GPXPART"), and one record of child values per row in a
// shared text run (the field's place and the value's length as
// variable-length numbers, then the bytes). The store's shapes carry only
// their geometry; an edit goes to the vector layer's values, which are
// asked first. A place answers only while the field there has the stored
// name it had when read.
struct TGIS_LayerGPX::ReadValues {
  static constexpr size_t kBlock = size_t(1) << 20;
  // The first block's size: each later one doubles it up to kBlock, so that
  // a small file takes a small block.
  static constexpr size_t kFirstBlock = size_t(4) << 10;
  enum Kind : uint8_t { None, Wpt, Rte, Trk, WptI };

  int32_t firstUid = 0;
  std::vector<uint8_t> kind;
  std::vector<int32_t> line, part;
  std::vector<uint64_t> at;  // block << 32 | offset
  std::vector<uint32_t> length;
  std::vector<std::unique_ptr<char[]>> blocks;
  size_t used = 0;  // bytes used of the last block
  size_t room = 0;  // the last block's size (0: none yet)
  size_t nextBlock = kFirstBlock;
  // The stored names of the fields by place, as at reading.
  std::vector<std::string> names;
  int32_t typePlace = -1, uidPlace = -1, partPlace = -1;

  int64_t rowOf(int32_t uid) const {
    const int64_t r = int64_t(uid) - firstUid;
    return r >= 0 && r < int64_t(kind.size()) ? r : -1;
  }
  // A new row for uid; -1 when uid does not follow the last row's.
  int64_t addRow(int32_t uid, uint8_t k) {
    if (kind.empty()) firstUid = uid;
    if (int64_t(uid) - firstUid != int64_t(kind.size())) return -1;
    kind.push_back(k);
    line.push_back(0);
    part.push_back(0);
    at.push_back(0);
    length.push_back(0);
    return int64_t(kind.size()) - 1;
  }
  static void putNumber(std::string& out, uint64_t v) {
    while (v >= 0x80) {
      out += char(uint8_t(v) | 0x80);
      v >>= 7;
    }
    out += char(uint8_t(v));
  }
  static bool getNumber(std::string_view& in, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
      const uint8_t b = uint8_t(in.front());
      in.remove_prefix(1);
      v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  void setRecord(int64_t row, std::string_view bytes) {
    if (bytes.empty() || bytes.size() > UINT32_MAX) return;
    if (bytes.size() > kBlock) {
      blocks.push_back(std::make_unique_for_overwrite<char[]>(bytes.size()));
      used = room = 0;  // the next record starts a new block
    } else if (used + bytes.size() > room) {
      while (nextBlock < bytes.size()) nextBlock *= 2;
      room = std::min(nextBlock, kBlock);
      nextBlock = std::min(nextBlock * 2, kBlock);
      blocks.push_back(std::make_unique_for_overwrite<char[]>(room));
      used = 0;
    }
    const size_t b = blocks.size() - 1, off = bytes.size() > kBlock ? 0 : used;
    std::memcpy(blocks[b].get() + off, bytes.data(), bytes.size());
    if (bytes.size() <= kBlock) used += bytes.size();
    at[size_t(row)] = uint64_t(b) << 32 | uint64_t(off);
    length[size_t(row)] = uint32_t(bytes.size());
  }
  // The field at place answers from these columns (a stored field).
  void keepPlace(TGIS_FieldInfo& f, int32_t place) {
    if (place >= int32_t(names.size())) names.resize(size_t(place) + 1);
    names[size_t(place)] = f.NewName;
    f.Saved = true;
  }
  // The value of the field at place in the row's record; false when none.
  bool value(int64_t row, int32_t place, std::string_view& out) const {
    const uint32_t n = length[size_t(row)];
    if (n == 0) return false;
    const uint64_t a = at[size_t(row)];
    std::string_view rec(blocks[size_t(a >> 32)].get() + (a & 0xFFFFFFFFu), n);
    while (!rec.empty()) {
      uint64_t p = 0, len = 0;
      if (!getNumber(rec, p) || !getNumber(rec, len) || len > rec.size()) return false;
      if (int64_t(p) == place) {
        out = rec.substr(0, size_t(len));
        return true;
      }
      rec.remove_prefix(size_t(len));
    }
    return false;
  }
};

namespace {

// The elements whose "extensions" a save writes back as read.
bool ownsExtensions(const std::string& n) {
  return n == "wpt" || n == "rte" || n == "trk" || n == "rtept" || n == "trkpt";
}

// Whether the element at the end of path (local names from the root) is
// the "extensions" of an object (under the root) or of a vertex.
bool isOwnedExtensions(const std::vector<std::string>& path, size_t depth) {
  if (depth < 3 || path[depth - 1] != "extensions") return false;
  const std::string& owner = path[depth - 2];
  if (owner == "rtept" || owner == "trkpt") return true;
  return depth == 3 && ownsExtensions(owner);
}

bool ownsValues(const std::string& n) {
  return n == "wpt" || n == "rte" || n == "trk" || n == "rtept" || n == "trkpt" || n == "metadata";
}

// The field of a link's address.
const std::string kLinkHref = "link_href";

}  // namespace

// The field of the text element open now: its own name when it is a child
// of the object, vertex or metadata (or of their "extensions"); else its
// parent's name, "_" and its own ("link_text", "link_type"), so that the
// values of nested elements are not joined with the object's own values
// of the same name.
void TGIS_LayerGPX::setValueName(ReadState& r) {
  const std::string& n = r.names[size_t(r.depth - 1)];
  std::string& out = r.textElement;
  if (r.depth >= 2) {
    const std::string& parent = r.names[size_t(r.depth - 2)];
    if (!ownsValues(parent) &&
        !(parent == "extensions" && r.depth >= 3 && ownsValues(r.names[size_t(r.depth - 3)]))) {
      out.assign(parent);
      out += '_';
      out += n;
      return;
    }
  }
  out.assign(n);
}

void TGIS_LayerGPX::setPair(TGIS_Shape* shape, const std::string& name, const std::string& value) {
  // The layer's own fields are never taken from the file.
  if (name.empty() || isGpxField(name)) return;
  if (FindField(name) < 0) AddField(name, gisFieldTypeString, 1, 0);
  if (value.empty()) return;
  const TGIS_Variant old = GetField(shape, name);
  const std::string present = old.IsEmptyOrNull() ? std::string() : old.AsString();
  SetField(shape, name, TGIS_Variant(present + value));
}

void TGIS_LayerGPX::setPairs(TGIS_Shape* shape, std::vector<std::pair<std::string, std::string>>& pairs) {
  // The field of the highest place first, so that a shape's values are
  // sized once; pairs of one name keep their order.
  std::vector<std::pair<int32_t, size_t>> order;
  order.reserve(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string& name = pairs[i].first;
    if (name.empty() || isGpxField(name)) continue;
    if (FindField(name) < 0) AddField(name, gisFieldTypeString, 1, 0);
    order.emplace_back(FindField(name), i);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [index, i] : order) setPair(shape, pairs[i].first, pairs[i].second);
}

void TGIS_LayerGPX::keepRead(TGIS_Shape* shape, uint8_t kind,
                             std::vector<std::pair<std::string, std::string>>& pairs) {
  ReadState& r = *read_;
  ReadValues& v = *values_;
  static const char* const kKinds[] = {"", "wpt", "rte", "trk", "wptI"};
  const int64_t row = v.addRow(shape->getUid(), kind);
  if (row < 0) {
    // A uid out of the run of rows: the values go to the shape as edits.
    if (kind != ReadValues::None) SetField(shape, "GPXTYPE", TGIS_Variant(std::string(kKinds[kind])));
    if (kind == ReadValues::WptI) {
      SetField(shape, "GPXPART", TGIS_Variant(r.part));
      SetField(shape, "GPXUID", TGIS_Variant(r.uid));
    }
    setPairs(shape, pairs);
    return;
  }
  if (kind == ReadValues::WptI) {
    v.line[size_t(row)] = r.uid;
    v.part[size_t(row)] = r.part;
  }
  keepValues(row, pairs);
}

void TGIS_LayerGPX::setObjectValues(TGIS_Shape* shape, std::vector<std::pair<std::string, std::string>>& pairs) {
  const int64_t row = values_->rowOf(shape->getUid());
  if (row < 0) setPairs(shape, pairs);
  else keepValues(row, pairs);
}

void TGIS_LayerGPX::keepValues(int64_t row, std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return;
  ReadState& r = *read_;
  ReadValues& v = *values_;
  // Values by field place, in the order the names first came; a field is
  // made for a name met the first time.
  r.mergedUsed = 0;
  for (const auto& [name, value] : pairs) {
    int32_t place = -2;
    for (const auto& [n, p] : r.places)
      if (n == name) {
        place = p;
        break;
      }
    if (place == -2) {
      if (name.empty() || isGpxField(name)) {
        place = -1;
      } else {
        place = FindField(name);
        if (place < 0) {
          AddFieldInternal(name, gisFieldTypeString, 1, 0, true, 0);
          place = FindField(name);
        }
        if (place >= 0) v.keepPlace(*FieldInfo(place), place);
      }
      r.places.emplace_back(name, place);
    }
    if (place < 0) continue;
    size_t k = 0;
    while (k < r.mergedUsed && r.merged[k].first != place) ++k;
    if (k == r.mergedUsed) {
      if (k == r.merged.size()) r.merged.emplace_back();
      r.merged[k].first = place;
      r.merged[k].second.clear();
      ++r.mergedUsed;
    }
    r.merged[k].second += value;
  }
  std::string& bytes = r.record;
  bytes.clear();
  for (size_t k = 0; k < r.mergedUsed; ++k) {
    const auto& [place, text] = r.merged[k];
    if (text.empty()) continue;
    TGIS_FieldInfo* f = FieldInfo(place);
    // A text field is as wide as its widest value.
    if (f && int32_t(text.size()) > f->Width) f->Width = int32_t(text.size());
    ReadValues::putNumber(bytes, uint64_t(place));
    ReadValues::putNumber(bytes, text.size());
    bytes += text;
  }
  v.setRecord(row, bytes);
}

TGIS_Variant TGIS_LayerGPX::getFieldInternalAt(int32_t uid, int32_t index) {
  if (!values_ || index < 0 || index >= int32_t(values_->names.size())) return {};
  const ReadValues& v = *values_;
  const int64_t row = v.rowOf(uid);
  if (row < 0) return {};
  const TGIS_FieldInfo* f = FieldInfo(index);
  if (!f || f->NewName != v.names[size_t(index)]) return {};
  const uint8_t kind = v.kind[size_t(row)];
  if (index == v.typePlace) {
    static const char* const kKinds[] = {"", "wpt", "rte", "trk", "wptI"};
    return kind == ReadValues::None ? TGIS_Variant() : TGIS_Variant(kKinds[kind]);
  }
  if (index == v.uidPlace) return kind == ReadValues::WptI ? TGIS_Variant(v.line[size_t(row)]) : TGIS_Variant();
  if (index == v.partPlace) return kind == ReadValues::WptI ? TGIS_Variant(v.part[size_t(row)]) : TGIS_Variant();
  std::string_view text;
  if (!v.value(row, index, text)) return {};
  return TGIS_Variant(text);
}

TGIS_Variant TGIS_LayerGPX::getFieldInternal(int32_t uid, const std::string& storedName) {
  return getFieldInternalAt(uid, FindFieldInternal(storedName));
}

TGIS_Variant TGIS_LayerGPX::getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) {
  return shape ? getFieldInternalAt(shape->getUid(), id) : TGIS_Variant();
}

void T_saxHandlerGPX::StartElement(const std::string& _uri, const std::string& _localname,
                                   const std::string& _qname, const T_SaxAttributes& _atts) {
  T_SaxHandler::StartElement(_uri, _localname, _qname, _atts);
  TGIS_LayerGPX& L = layer_;
  TGIS_LayerGPX::ReadState& r = *L.read_;
  if (r.counting) return;
  r.element = _localname;
  const std::string& n = _localname;
  if (r.names.size() <= size_t(r.depth)) r.names.emplace_back();
  r.names[size_t(r.depth++)].assign(n);
  if (r.depth == 1) L.readCreator_ = _atts.getValueFromLocalName("creator");
  const bool object = (n == "wpt" && L.wants(gisLayerGPXDataTypeWPT)) ||
                      (n == "rte" && L.wants(gisLayerGPXDataTypeRTE)) ||
                      (n == "trk" && L.wants(gisLayerGPXDataTypeTRK));
  // An element under the root that is not read: a save keeps it.
  if (r.depth == 2 && !object) L.keptAnchors_.push_back(L.GetNewUid());
  if (object) {
    if (!r.inObject) {
      r.inObject = true;
      r.objectValues.clear();
      r.objectHref = false;
      // Points left over from a malformed object go nowhere.
      r.points.clear();
      r.heights.clear();
      r.coordsSeen = false;
      r.partRead.clear();
      TGIS_Shape* s = L.CreateShape(n == "wpt" ? gisShapeTypePoint : gisShapeTypeArc);
      s->Lock(gisLockProjection);
      s->Reset();
      s->AddPart();
      r.shape = s;
      if (n != "wpt") {
        r.uid = s->getUid();
        r.part = 0;
      }
      // The kind now; the values when the object ends.
      r.noValues.clear();
      L.keepRead(s,
                 n == "wpt"   ? TGIS_LayerGPX::ReadValues::Wpt
                 : n == "rte" ? TGIS_LayerGPX::ReadValues::Rte
                              : TGIS_LayerGPX::ReadValues::Trk,
                 r.noValues);
    }
  } else if (n == "metadata") {
    r.inMetadata = true;
  }
  if (r.inObject && r.shape && isOwnedExtensions(r.names, size_t(r.depth))) {
    // The owner: the object, or the point the vertex becomes at its end.
    const bool vertex = r.depth > 3;
    L.extensionOwners_.push_back(!vertex ? r.shape->getUid() : L.AddVertexPoints ? L.GetNewUid() : -1);
  }
  if (r.inObject && r.shape) {
    if (n == "trkseg" && r.shape->getShapeType() == gisShapeTypeArc) {
      r.shape->AddPart();
      r.part = std::max(0, r.shape->GetNumParts() - 1);
    } else if (n == "rtept" || n == "trkpt") {
      r.inVertex = true;
      r.vertexValues.clear();
      r.vertexHref = false;
    }
  }
  const bool pointElement = n == "wpt" || n == "rtept" || n == "trkpt";
  if (r.inObject && pointElement) r.pointAt = -1;
  if (r.inObject) {
    if (_atts.getLength() == 0) {
      TGIS_LayerGPX::setValueName(r);
    } else {
      // The position is the point element's own: an element with a lat
      // and lon inside its extensions (a routing point) does not move it.
      if (pointElement)
        for (int32_t i = 0; i < _atts.getLength(); ++i) {
          const std::string& a = _atts.getLocalName(i);
          if (a == "lat") r.point.Y = DotStrToFloat(_atts.getValue(i));
          else if (a == "lon") r.point.X = DotStrToFloat(_atts.getValue(i));
          r.coordsSeen = true;
        }
      // A link of the object or vertex: its address is a value of its own
      // ("link_href"), next to the link's text and type. The addresses of
      // several links are joined with a blank, which no address holds, so
      // that a save gives each link its own again.
      if (n == "link" && r.depth >= 2 && ownsValues(r.names[size_t(r.depth - 2)]))
        for (int32_t i = 0; i < _atts.getLength(); ++i) {
          if (_atts.getLocalName(i) != "href") continue;
          const std::string read = GisTrimBlanks(remove_whites_fast(_atts.getValue(i)));
          if (read.empty()) continue;
          // A blank inside one address (no URI holds one) is written as
          // the URI writes it, so that it never splits the link in two.
          bool& hrefSeen = r.inVertex ? r.vertexHref : r.objectHref;
          std::string href = hrefSeen ? " " : "";
          for (const char c : read)
            if (c == ' ') href += "%20";
            else href += c;
          hrefSeen = true;
          (r.inVertex ? r.vertexValues : r.objectValues).emplace_back(kLinkHref, std::move(href));
        }
      if (pointElement) {
        r.pointAt = int64_t(r.points.size());
        r.points.push_back(r.point);
      }
    }
  } else if (r.inMetadata) {
    TGIS_LayerGPX::setValueName(r);
  }
}

void T_saxHandlerGPX::Characters(const std::string& _pch) {
  T_SaxHandler::Characters(_pch);
  TGIS_LayerGPX::ReadState& r = *layer_.read_;
  if (r.counting) return;
  if (!(r.inObject || r.inMetadata)) return;
  std::string text = GisXmlValueText(_pch);
  if (text.empty()) return;
  if (r.inVertex) r.vertexValues.emplace_back(r.textElement, std::move(text));
  else r.objectValues.emplace_back(r.textElement, std::move(text));
}

void T_saxHandlerGPX::EndElement(const std::string& _uri, const std::string& _localname,
                                 const std::string& _qname) {
  T_SaxHandler::EndElement(_uri, _localname, _qname);
  TGIS_LayerGPX& L = layer_;
  TGIS_LayerGPX::ReadState& r = *L.read_;
  if (r.counting) {
    ++r.elementCount;
    return;
  }
  ++r.seen;
  if (r.depth > 0) --r.depth;
  if (L.Viewer && r.seen % kProgressEvery == 0) {
    bool abort = false;
    L.Viewer->BusyShake(this, r.seen, r.elementCount, abort);
    if (abort) r.counting = true;
  }
  const std::string& n = _localname;
  auto flushPoints = [&] {
    if (!r.coordsSeen || !r.shape) return;
    if (r.shape->getShapeType() == gisShapeTypeArc) {
      const size_t part = size_t(std::max(0, r.shape->GetNumParts() - 1));
      if (r.partRead.size() <= part) r.partRead.resize(part + 1, 0);
      r.partRead[part] += int32_t(r.points.size());
    }
    // A line with a height on any point has heights (0 on the points
    // without); the points added before get 0.
    if (!r.heights.empty() && !r.shape->getIs3D()) r.shape->setIs3D(true);
    if (r.shape->getIs3D()) {
      for (size_t i = 0; i < r.points.size(); ++i)
        r.shape->AddPoint3D({r.points[i].X, r.points[i].Y, i < r.heights.size() ? r.heights[i] : 0.0, 0.0});
    } else {
      for (const TGIS_Point& p : r.points) r.shape->AddPoint(p);
    }
    r.points.clear();
    r.heights.clear();
    r.coordsSeen = false;
  };
  // The height of the open waypoint or vertex goes with its point.
  auto keepHeight = [&](double z) {
    if (r.pointAt < 0 || size_t(r.pointAt) >= r.points.size()) return;
    if (r.heights.size() < r.points.size()) r.heights.resize(r.points.size(), 0.0);
    r.heights[size_t(r.pointAt)] = z;
  };
  if (r.inObject && ((n == "wpt" && L.wants(gisLayerGPXDataTypeWPT)) ||
                     (n == "rte" && L.wants(gisLayerGPXDataTypeRTE)) ||
                     (n == "trk" && L.wants(gisLayerGPXDataTypeTRK)))) {
    r.inObject = false;
    if (r.shape) {
      double z = 0;
      if (n == "wpt" && heightOf(r.objectValues, z)) keepHeight(z);
      L.setObjectValues(r.shape, r.objectValues);
      if (n != "trk") flushPoints();
      if (n != "wpt") keepPointsAsRead(*r.shape, r.partRead);
      r.objectValues.clear();
      // The shape is complete: its buffers keep no room to grow.
      r.shape->ReleaseSlack();
      r.shape->Unlock();
      r.grow(r.shape);
      r.shape = nullptr;
    }
    r.points.clear();
    r.heights.clear();
    r.coordsSeen = false;
    r.inVertex = false;
  } else if (n == "trkseg" && L.wants(gisLayerGPXDataTypeTRK) && r.inObject) {
    flushPoints();
  } else if (((n == "rtept" && L.wants(gisLayerGPXDataTypeRTE)) || (n == "trkpt" && L.wants(gisLayerGPXDataTypeTRK))) &&
             r.inObject) {
    double z = 0;
    const bool high = heightOf(r.vertexValues, z);
    if (high) keepHeight(z);
    if (L.AddVertexPoints) {
      TGIS_Shape* v = L.CreateShape(gisShapeTypePoint);
      v->Lock(gisLockProjection);
      v->Reset();
      v->AddPart();
      if (high) {
        v->setIs3D(true);
        v->AddPoint3D({r.point.X, r.point.Y, z, 0.0});
      } else {
        v->AddPoint(r.point);
      }
      L.keepRead(v, TGIS_LayerGPX::ReadValues::WptI, r.vertexValues);
      v->Unlock();
      r.grow(v);
    }
    r.inVertex = false;
    r.vertexValues.clear();
  } else if (n == "metadata" && r.inMetadata) {
    for (const auto& [name, value] : r.objectValues) r.metadata += name + " : " + value + "\r\n";
    r.objectValues.clear();
    r.inMetadata = false;
  }
}

TGIS_LayerGPX::TGIS_LayerGPX() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeExportable);
  SubType.insert(gisLayerSubTypeInMemory);
}

TGIS_LayerGPX::~TGIS_LayerGPX() = default;

void TGIS_LayerGPX::parse(TGIS_XML& xml, const cc::files::InputFile& file, const std::string& path, bool counting) {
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

void TGIS_LayerGPX::setUp() {
  TGIS_LayerVector::setUp();
  read_ = std::make_unique<ReadState>();
  values_ = std::make_unique<ReadValues>();
  if (FindField("GPXTYPE") < 0) AddFieldInternal("GPXTYPE", gisFieldTypeString, 1, 0, true, 0);
  if (FindField("GPXUID") < 0) AddFieldInternal("GPXUID", gisFieldTypeNumber, 10, 0, true, 0);
  if (FindField("GPXPART") < 0) AddFieldInternal("GPXPART", gisFieldTypeNumber, 10, 0, true, 0);
  readLastUid_ = 0;
  keptAnchors_.clear();
  readCreator_.clear();
  extensionOwners_.clear();
  readKinds_ = DataTypes;
  readVertexPoints_ = AddVertexPoints;
  ReadValues& v = *values_;
  v.typePlace = FindField("GPXTYPE");
  v.uidPlace = FindField("GPXUID");
  v.partPlace = FindField("GPXPART");
  for (const int32_t place : {v.typePlace, v.uidPlace, v.partPlace}) v.keepPlace(*FieldInfo(place), place);
  if (Path.empty()) return;

  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  // Bytes that are no GPX document at all (another format, plain text):
  // bad format, before any reading.
  if (info->HasFile() && GisIdentifyGPX(info->Head()) == cc::FormatMatch::No)
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  cc::files::InputFile file = GisTakeMainFile(*info);

  struct Busy {
    TGIS_LayerGPX* l;
    ~Busy() {
      if (l->Viewer) l->Viewer->BusyRelease(l);
      l->IsModified = false;
      if (l->read_) {
        l->read_->objectValues.clear();
        // A failed read leaves no shape locked either.
        if (l->read_->shape) l->read_->shape->Unlock();
        l->read_->shape = nullptr;
      }
    }
  } busy{this};
  T_saxHandlerGPX handler(*this);
  TGIS_XML xml(&handler);
  if (Viewer) {
    Viewer->BusyPrepare(this, GisFormat(GIS_RS_BUSY_READ, {Name}));
    // The counting pass gives the progress its end.
    parse(xml, file, info->Path(), true);
    const int32_t count = read_->elementCount;
    *read_ = ReadState();
    read_->elementCount = count;
  }
  parse(xml, file, info->Path(), false);

  // The layer's extent covers every shape read (one left open by a
  // cancel too).
  if (read_->shape) {
    // A cancelled read leaves its open object as far as it was read,
    // unlocked like every other shape.
    read_->shape->Unlock();
    read_->grow(read_->shape);
    read_->shape = nullptr;
  }
  const TGIS_Extent extent = read_->anyExtent ? read_->extent : GisNoWorld();
  // The extent is the file's own: none without shapes, whatever was set
  // before (a built layer's requested extent).
  setExtent(extent);
  FileInfo = "GPS Exchange Format (GPX)\r\n" + read_->metadata;
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  read_.reset();
  readLastUid_ = GetLastUid();
  IsModified = false;
}

// ====================================================================== writing

struct TGIS_LayerGPX::Writer {
  TGIS_LayerVector* source = nullptr;
  bool gpxFields = false;
  // (field name, element name) of every field written as data.
  std::vector<std::pair<std::string, std::string>> elements;
  // The vertex points of the source's lines by (uid, part): their point and
  // their data, in the order of the source.
  struct Vertex {
    int32_t uid = -1;
    TGIS_Point point;
    std::vector<std::pair<std::string, std::string>> data;
  };
  std::map<std::pair<int64_t, int64_t>, std::vector<Vertex>> vertices;
  // Foreign lines' vertices for the waypoint pass, with their name prefix
  // (and their heights, for a line with heights).
  struct Waypoints {
    std::string prefix;
    std::vector<TGIS_Point> points;
    std::vector<double> heights;
  };
  std::vector<Waypoints> waypointPass;
  // The old file's elements kept by a save of the layer itself, in file
  // order (see TGIS_KeptMarkup).
  std::vector<TGIS_KeptMarkup::TKept> kept;
  size_t keptNext = 0;
  // The "extensions" of the old file's objects and vertices, by the uid
  // of their shape, and the element each field is written as (by the
  // field's name in capitals).
  std::vector<TGIS_KeptMarkup::TKept> ownExtensions;
  std::map<int32_t, size_t> extensionsOf;
  std::map<std::string, std::string> elementOfField;
  // The root's children go in the order of the format: metadata and
  // waypoints straight to out; routes, tracks and the rest (extensions)
  // each to a group of its own, joined to out at the end; every kind keeps
  // the order of the shapes and of the kept elements. A group's kept
  // elements are noted by place, not copied: they join out from kept.
  struct Group {
    TMemoryStream bytes;
    std::vector<std::pair<int64_t, size_t>> kept;  // (place in bytes, index in kept)
  };
  Group groups[3];  // routes, tracks, the rest
  Group* groupOf(const std::string& element) {
    if (element == "rte") return &groups[0];
    if (element == "trk") return &groups[1];
    if (element == "metadata" || element == "wpt") return nullptr;
    return &groups[2];
  }
  // Writes what follows to the place of that element (only between the
  // root's children: the root's start tag is closed).
  void to(const std::string& element) {
    Group* g = groupOf(element);
    xml.setStream(g ? &g->bytes : static_cast<TStream*>(&out));
  }
  // Writes the kept metadata, ahead of everything else.
  void keptMetadata() {
    xml.setStream(&out);
    for (const TGIS_KeptMarkup::TKept& k : kept)
      if (k.Local == "metadata") xml.Characters(k.Markup);
  }
  // Writes (or notes) the kept elements that go before the shape of uid.
  void flushKept(int32_t uid) {
    for (; keptNext < kept.size() && kept[keptNext].Anchor <= uid; ++keptNext) {
      const TGIS_KeptMarkup::TKept& k = kept[keptNext];
      if (k.Local == "metadata") continue;  // written first
      if (Group* g = groupOf(k.Local)) {
        g->kept.emplace_back(g->bytes.getSize(), keptNext);
      } else {
        xml.setStream(&out);
        xml.Characters(k.Markup);  // markup as it stands
      }
    }
  }
  // Joins the groups to out, in order.
  void join() {
    for (Group& g : groups) {
      int64_t at = 0;
      const auto write = [&](int64_t upTo) {
        if (upTo > at) out.WriteBuffer(g.bytes.Memory() + at, upTo - at);
        at = upTo;
      };
      for (const auto& [place, index] : g.kept) {
        write(place);
        const std::string& m = kept[index].Markup;
        out.WriteBuffer(m.data(), int64_t(m.size()));
      }
      write(g.bytes.getSize());
      g.bytes.SetSize(0);
    }
    xml.setStream(&out);
  }
  std::string lastKind;
  int32_t counter = 1;
  std::string defaultPrefix;
  TMemoryStream out;
  T_SAXDocumentWriter xml;

  void start(const std::string& name, const T_SaxAttributes& atts = {}) { xml.StartElement("", name, name, atts); }
  void end(const std::string& name) { xml.EndElement("", name, name); }
  void text(const std::string& name, const std::string& value) {
    start(name);
    xml.Characters(value);
    end(name);
  }
  static T_SaxAttributes latLon(const TGIS_Point& p) {
    T_SaxAttributes a;
    a.Add("lat", coord(p.Y));
    a.Add("lon", coord(p.X));
    return a;
  }
  // Writes one object's values (element name, escaped value) as the
  // schema orders the children of a waypoint or vertex (point) or of a
  // route or track.
  // owner: the uid of the shape whose values they are (-1: none).
  void values(const std::vector<std::pair<std::string, std::string>>& pairs, bool point, int32_t owner = -1);
  // Writes an object's or vertex's extensions as the old file had them
  // (kept), with its values that no child of the schema takes (rest).
  void keptExtensions(const TGIS_KeptMarkup::TKept& kept, const std::vector<std::string>& order,
                      const std::vector<const std::pair<std::string, std::string>*>& rest);
};

namespace {

// The children of a waypoint (and of a route or track vertex), and of a
// route or track, in the schema's order; "link" stands for the links.
const std::vector<std::string> kPointChildren = {
    "ele", "time", "magvar", "geoidheight", "name", "cmt",  "desc", "src",  "link",          "sym",
    "type", "fix", "sat",    "hdop",        "vdop", "pdop", "ageofdgpsdata", "dgpsid"};
const std::vector<std::string> kLineChildren = {"name", "cmt", "desc", "src", "link", "number", "type"};

// The namespace of the values a GPX object has no element for, written
// under the object's "extensions".
constexpr const char* kExtensionPrefix = "rdv";
constexpr const char* kExtensionNamespace = "http://www.rodaduvo.com/gpx";

bool allDigits(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal as the schema writes it: a sign, digits, a dot, digits.
bool isDecimal(std::string_view v) {
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  const size_t dot = v.find('.');
  if (dot == std::string_view::npos) return allDigits(v);
  const std::string_view a = v.substr(0, dot), b = v.substr(dot + 1);
  return (!a.empty() || !b.empty()) && (a.empty() || allDigits(a)) && (b.empty() || allDigits(b));
}

// A date and time as the schema writes it: YYYY-MM-DDThh:mm:ss, optional
// fractions of a second, then "Z" or an offset, or nothing.
bool isDateTime(std::string_view v) {
  auto digits = [&](size_t at, size_t n) { return v.size() >= at + n && allDigits(v.substr(at, n)); };
  if (!(digits(0, 4) && v.size() >= 19 && v[4] == '-' && digits(5, 2) && v[7] == '-' && digits(8, 2) &&
        v[10] == 'T' && digits(11, 2) && v[13] == ':' && digits(14, 2) && v[16] == ':' && digits(17, 2)))
    return false;
  size_t at = 19;
  if (at < v.size() && v[at] == '.') {
    const size_t from = ++at;
    while (at < v.size() && v[at] >= '0' && v[at] <= '9') ++at;
    if (at == from) return false;
  }
  const std::string_view zone = v.substr(at);
  return zone.empty() || zone == "Z" ||
         (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && allDigits(zone.substr(1, 2)) && zone[3] == ':' &&
          allDigits(zone.substr(4, 2)));
}

// Whether value is one the schema takes for that child element.
bool fitsChild(const std::string& element, const std::string& value) {
  if (element == "ele" || element == "geoidheight" || element == "hdop" || element == "vdop" || element == "pdop" ||
      element == "ageofdgpsdata")
    return isDecimal(value);
  if (element == "magvar") {
    if (!isDecimal(value)) return false;
    const double d = DotStrToFloat(value);
    return d >= 0 && d < 360;
  }
  if (element == "time") return isDateTime(value);
  if (element == "sat" || element == "number") return allDigits(value.front() == '+' ? value.substr(1) : value);
  if (element == "dgpsid") return allDigits(value) && value.size() <= 4 && std::stoi(value) <= 1023;
  if (element == "fix") return value == "none" || value == "2d" || value == "3d" || value == "dgps" || value == "pps";
  return true;
}

// The link a value belongs to and its part ("href", "text" or "type"):
// "link_href" and the like are the first link, "link2_text" (the names
// other programs give) the second and so on, a GPX 1.0 "url" and
// "urlname" a link after all others. -1: no link's value.
int32_t linkOf(const std::string& element, std::string& part) {
  constexpr int32_t kUrl = 1000;
  if (element == "url") return part = "href", kUrl;
  if (element == "urlname") return part = "text", kUrl;
  if (element.size() < 9 || element.compare(0, 4, "link") != 0) return -1;
  const size_t bar = element.find('_', 4);
  if (bar == std::string::npos) return -1;
  part = element.substr(bar + 1);
  if (part != "href" && part != "text" && part != "type") return -1;
  const std::string number = element.substr(4, bar - 4);
  if (number.empty()) return 0;
  if (!allDigits(number) || number.size() > 3) return -1;
  return std::stoi(number);
}

}  // namespace

void TGIS_LayerGPX::Writer::values(const std::vector<std::pair<std::string, std::string>>& pairs, bool point,
                                   int32_t owner) {
  const std::vector<std::string>& order = point ? kPointChildren : kLineChildren;
  std::vector<const std::string*> child(order.size(), nullptr);
  struct Link {
    std::string href, text, type;
  };
  std::map<int32_t, Link> links;
  std::vector<const std::pair<std::string, std::string>*> extensions;
  for (const auto& pair : pairs) {
    const auto& [element, value] = pair;
    std::string part;
    if (const int32_t link = linkOf(element, part); link >= 0) {
      Link& l = links[link];
      (part == "href" ? l.href : part == "text" ? l.text : l.type) = value;
      continue;
    }
    const auto at = std::find(order.begin(), order.end(), element);
    const size_t k = size_t(at - order.begin());
    // A child the object has once, with a value of its type; any other
    // value goes to the extensions.
    if (at != order.end() && element != "link" && !child[k] && fitsChild(element, value)) child[k] = &value;
    else extensions.push_back(&pair);
  }
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k] != "link") {
      if (child[k]) text(order[k], *child[k]);
      continue;
    }
    for (const auto& [number, l] : links) {
      // The addresses of several links read as one value, blank between;
      // a numbered link's or a url's value is one address, whose blanks
      // are written as the URI writes them.
      std::vector<std::string> hrefs;
      if (number != 0) {
        std::string one;
        for (const char c : GisTrimBlanks(l.href))
          if (c == ' ') one += "%20";
          else one += c;
        if (!one.empty()) hrefs.push_back(std::move(one));
      }
      for (size_t from = 0; number == 0 && from <= l.href.size();) {
        size_t to = l.href.find(' ', from);
        if (to == std::string::npos) to = l.href.size();
        if (to > from) hrefs.push_back(l.href.substr(from, to - from));
        from = to + 1;
      }
      if (hrefs.empty()) hrefs.emplace_back();  // the address is required
      for (size_t h = 0; h < hrefs.size(); ++h) {
        T_SaxAttributes a;
        a.Add("href", hrefs[h]);
        start("link", a);
        if (h == 0 && !l.text.empty()) text("text", l.text);
        if (h == 0 && !l.type.empty()) text("type", l.type);
        end("link");
      }
    }
  }
  const auto own = owner >= 0 ? extensionsOf.find(owner) : extensionsOf.end();
  if (own != extensionsOf.end()) {
    keptExtensions(ownExtensions[own->second], order, extensions);
    return;
  }
  if (extensions.empty()) return;
  start("extensions");
  for (const auto* pair : extensions) text(std::string(kExtensionPrefix) + ":" + pair->first, pair->second);
  end("extensions");
}

void TGIS_LayerGPX::Writer::keptExtensions(const TGIS_KeptMarkup::TKept& kept, const std::vector<std::string>& order,
                                           const std::vector<const std::pair<std::string, std::string>*>& rest) {
  // The values of the markup, as the reader named them: a child of the
  // extensions by its own name, a deeper element by its parent's and its
  // own; the texts of one name make one value.
  struct Value {
    std::string element, read;
    std::vector<size_t> texts;
  };
  std::vector<Value> found;
  for (size_t i = 0; i < kept.Texts.size(); ++i) {
    const TGIS_KeptMarkup::TKept::TText& t = kept.Texts[i];
    if (t.Depth < 2) continue;  // layout between the children
    const std::string value = GisXmlValueText(t.Raw);
    if (value.empty()) continue;
    const auto e = elementOfField.find(GisUpperCase(t.Depth == 2 ? t.Local : t.Parent + "_" + t.Local));
    if (e == elementOfField.end()) continue;
    // (A value of one of the schema's children is written as that child.)
    std::string part;
    if (std::find(order.begin(), order.end(), e->second) != order.end() || linkOf(e->second, part) >= 0) continue;
    auto v = std::find_if(found.begin(), found.end(), [&](const Value& x) { return x.element == e->second; });
    if (v == found.end()) v = found.insert(found.end(), Value{e->second, {}, {}});
    v->read += value;
    v->texts.push_back(i);
  }
  // An edited value goes in place of the first text of its name (the
  // others emptied); a value the markup has no place for is added in our
  // namespace before its end.
  std::string markup = kept.Markup;
  std::vector<std::tuple<size_t, size_t, std::string>> edits;
  std::set<const std::pair<std::string, std::string>*> placed;
  for (const Value& v : found) {
    const std::pair<std::string, std::string>* now = nullptr;
    for (const auto* p : rest)
      if (p->first == v.element) {
        now = p;
        break;
      }
    if (now) placed.insert(now);
    const std::string value = now ? now->second : std::string();
    if (value == GisTrimBlanks(escape_text(v.read))) continue;
    for (size_t k = 0; k < v.texts.size(); ++k) {
      const TGIS_KeptMarkup::TKept::TText& t = kept.Texts[v.texts[k]];
      edits.emplace_back(t.From, t.To, k == 0 ? value : std::string());
    }
  }
  std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  for (const auto& [from, to, value] : edits) markup.replace(from, to - from, value);
  std::string added;
  for (const auto* p : rest)
    if (!placed.count(p)) {
      const std::string q = std::string(kExtensionPrefix) + ":" + p->first;
      added += "<" + q + ">" + p->second + "</" + q + ">";
    }
  if (!added.empty()) {
    if (markup.size() >= 2 && markup.compare(markup.size() - 2, 2, "/>") == 0) {
      const std::string q = markup.substr(1, markup.find_first_of(" \t\r\n/>", 1) - 1);
      markup.replace(markup.size() - 2, 2, ">" + added + "</" + q + ">");
    } else {
      markup.insert(markup.rfind("</"), added);
    }
  }
  xml.Characters(markup);  // markup as it stands
}

namespace {

// An element name for a field: the rule of safe SQL names (letters and
// digits, others as "_", a first character that is no letter as "_"),
// lower-cased; a name that mostly had to change becomes "name" and the
// field's place, the same in every save.
std::string elementName(const std::string& field, size_t index) {
  // The elements of the file's own structure: a field of one of these
  // names would open or close an object, a segment or a vertex.
  static const std::set<std::string> reserved = {"gpx", "metadata", "wpt", "rte", "rtept", "trk", "trkseg", "trkpt"};
  std::string o;
  size_t changed = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = char(std::toupper(static_cast<unsigned char>(field[i])));
    const bool ok = (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
    o += ok ? char(std::tolower(static_cast<unsigned char>(c))) : '_';
    if (!ok) ++changed;
  }
  if (o.empty() || changed * 4 >= field.size() || reserved.count(o)) return fmt::format("name{}", index + 1);
  return o;
}

}  // namespace

namespace {

// Whether a layer read with these kinds takes an object of that element.
bool readsObject(const TGIS_LayerGPXDataTypes& kinds, const std::string& n) {
  return (n == "wpt" && kinds.count(gisLayerGPXDataTypeWPT)) || (n == "rte" && kinds.count(gisLayerGPXDataTypeRTE)) ||
         (n == "trk" && kinds.count(gisLayerGPXDataTypeTRK));
}

// The elements under the root that a layer read with some kinds did not
// take.
class KeptGPX : public TGIS_KeptMarkup {
public:
  explicit KeptGPX(const TGIS_LayerGPXDataTypes& kinds) : kinds_(kinds) {}
  TChoice choose(const std::vector<std::string>& path) override {
    if (path.size() < 2) return TChoice::Descend;
    return readsObject(kinds_, path[1]) ? TChoice::Skip : TChoice::Keep;
  }

private:
  const TGIS_LayerGPXDataTypes& kinds_;
};

// The "extensions" of the objects and vertices a layer read with some
// kinds took (the elements its reading noted an owner for).
class KeptExtensions : public TGIS_KeptMarkup {
public:
  explicit KeptExtensions(const TGIS_LayerGPXDataTypes& kinds) : kinds_(kinds) {}
  TChoice choose(const std::vector<std::string>& path) override {
    if (path.size() < 2) return TChoice::Descend;
    if (!readsObject(kinds_, path[1])) return TChoice::Skip;
    return isOwnedExtensions(path, path.size()) ? TChoice::Keep : TChoice::Descend;
  }

private:
  const TGIS_LayerGPXDataTypes& kinds_;
};

}  // namespace

bool TGIS_LayerGPX::rawWrite(const TGIS_Shape& piece, TGIS_Shape& src) {
  if (!writer_) return false;
  Writer& w = *writer_;
  w.flushKept(src.getUid());
  const TGIS_ShapeType kind = piece.getShapeType();
  if (kind != gisShapeTypePoint && kind != gisShapeTypeArc && kind != gisShapeTypePolygon) return false;
  if (piece.GetNumParts() < 1 || piece.GetNumPoints() < 1) return true;
  auto text = [&](const std::string& name) {
    if (w.source->FindField(name) < 0) return std::string();
    const TGIS_Variant v = w.source->GetFieldEx(&src, name);
    // (A logical as XML Schema writes one.)
    if (v.IsBoolean()) return std::string(v.AsBoolean() ? "true" : "false");
    return v.IsEmptyOrNull() ? std::string() : v.AsString();
  };
  // The shape's data; a name is made when a shape of another kind of
  // layer has none (a GPX layer's object without a name stays so). A
  // waypoint's height is its "ele" value when it has one, else its Z when
  // it has heights. (A value that is no decimal goes to the extensions; a
  // height beside it would read back joined to it.)
  auto data = [&](bool point) {
    std::vector<std::pair<std::string, std::string>> pairs;
    bool named = false, ele = false;
    for (const auto& [field, element] : w.elements) {
      std::string v = GisTrimBlanks(escape_text(text(field)));
      if (v.empty()) continue;
      if (element == "name") named = true;
      if (element == "ele") ele = true;
      pairs.emplace_back(element, std::move(v));
    }
    if (!named && !w.gpxFields) pairs.emplace_back("name", w.lastKind + std::to_string(src.getUid()));
    if (point && !ele && piece.getIs3D()) pairs.emplace_back("ele", height(piece.GetPoint3D(0, 0).Z));
    w.values(pairs, point, src.getUid());
  };
  const std::string gpxType = w.gpxFields ? text("GPXTYPE") : std::string();
  if (kind == gisShapeTypePoint) {
    if (w.gpxFields && gpxType == "wptI") return true;  // written inside its line
    w.to("wpt");
    w.start("wpt", Writer::latLon(piece.GetPoint(0, 0)));
    data(true);
    w.end("wpt");
    return true;
  }

  // The name prefix of generated vertex names: three characters (never a
  // part of one), escaped.
  std::string prefix = text("name");
  if (prefix.empty()) prefix = w.defaultPrefix;
  prefix = escape_text(firstCharacters(prefix, 3));
  auto vertices = [&](int32_t part, const char* vertexElement) {
    // The line's own geometry gives the positions (an edited line keeps
    // its edit); a vertex takes the data of its vertex point: the one at
    // its place when the part and its vertex points are as many, else the
    // first not yet used at its position (a vertex point deleted, a vertex
    // added, a clipped line). A vertex without one gets a generated name.
    const std::vector<Writer::Vertex>* found = nullptr;
    if (w.gpxFields) {
      auto it = w.vertices.find({src.getUid(), part});
      if (it != w.vertices.end() && !it->second.empty()) found = &it->second;
    }
    const int32_t size = piece.GetPartSize(part);
    const bool byPlace = found && int32_t(found->size()) == size;
    std::vector<bool> used(found ? found->size() : 0, false);
    // The heights of a part with heights and without vertex points (a
    // foreign line, a line read or drawn without them) are its Z; a part
    // with vertex points has their data, their "ele" among them.
    const bool heights = piece.getIs3D() && !found;
    for (int32_t i = 0; i < size; ++i) {
      const TGIS_Point p = piece.GetPoint(part, i);
      const Writer::Vertex* v = nullptr;
      if (byPlace) {
        v = &(*found)[size_t(i)];
      } else if (found) {
        for (size_t k = 0; k < found->size(); ++k)
          if (!used[k] && (*found)[k].point.X == p.X && (*found)[k].point.Y == p.Y) {
            used[k] = true;
            v = &(*found)[k];
            break;
          }
      }
      w.start(vertexElement, Writer::latLon(p));
      if (v) {
        w.values(v->data, true, v->uid);
      } else {
        if (heights) w.text("ele", height(piece.GetPoint3D(part, i).Z));
        w.text("name", prefix + std::to_string(w.counter));
        ++w.counter;
      }
      w.end(vertexElement);
    }
  };

  // A line of GPX fields keeps its kind (a route or a track); a foreign
  // line becomes a route, or a track when routes are not wanted.
  std::string lineKind;
  if (w.gpxFields) lineKind = gpxType == "rte" ? "rte" : "trk";
  else if (wants(gisLayerGPXDataTypeRTE)) lineKind = "rte";
  else if (wants(gisLayerGPXDataTypeTRK)) lineKind = "trk";
  if (piece.GetNumParts() > 1 && !w.gpxFields) lineKind = wants(gisLayerGPXDataTypeRTE) || wants(gisLayerGPXDataTypeTRK) ? "trk" : "";
  if (!lineKind.empty()) {
    w.lastKind = GisUpperCase(lineKind);
    w.to(lineKind);
    w.start(lineKind);
    data(false);
    for (int32_t part = 0; part < piece.GetNumParts(); ++part) {
      if (piece.GetPartSize(part) < 1) continue;
      if (lineKind == "trk") {
        w.start("trkseg");
        vertices(part, "trkpt");
        w.end("trkseg");
      } else {
        vertices(part, "rtept");
      }
    }
    w.end(lineKind);
  }
  // A foreign line's vertices also go out as waypoints, after all shapes.
  if (!w.gpxFields && wants(gisLayerGPXDataTypeWPT)) {
    Writer::Waypoints pass;
    pass.prefix = prefix;
    for (int32_t part = 0; part < piece.GetNumParts(); ++part)
      for (int32_t i = 0; i < piece.GetPartSize(part); ++i) {
        pass.points.push_back(piece.GetPoint(part, i));
        if (piece.getIs3D()) pass.heights.push_back(piece.GetPoint3D(part, i).Z);
      }
    w.waypointPass.push_back(std::move(pass));
  }
  return true;
}

void TGIS_LayerGPX::RevertAll() {
  auto file = std::make_unique<TGIS_LayerGPX>();
  file->DataTypes = readKinds_;
  file->AddVertexPoints = readVertexPoints_;
  GisReadLayerAgain(*this, std::move(file));
}

void TGIS_LayerGPX::revertShape(int32_t uid) {
  // The uids of a reading follow the file's order: the same file read the
  // same way gives the object the same uid.
  TGIS_LayerGPX file;
  file.DataTypes = readKinds_;
  file.AddVertexPoints = readVertexPoints_;
  revertFromFile(uid, uid <= readLastUid_, file);
}

void TGIS_LayerGPX::SaveData() {
  // Only edits make a rewrite.
  if (!IsModified) return;
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerGPX::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  TGIS_LayerVector::Build(path, extent, type);
  if (GisFileExists(Path)) throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, Path, 0);
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerGPX::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                                const std::string& scope, bool clip) {
  if (!source) return;
  const TGIS_WholeScopeExtent wholeExtent(*source, source == this);
  ImportStructure(source);
  // Every field's export name made by the rule (fields read from a file
  // are stored fields, whose names the rule would otherwise keep as they
  // are).
  PrepareExportFieldNames(32, true);
  const ImportState<Writer> state(writer_);
  Writer& w = *state;
  w.source = source;
  w.gpxFields = source->FindField("GPXTYPE") >= 0;
  w.defaultPrefix = source->Name.empty() ? GetFileNameNoExt(source->Path) : source->Name;
  size_t index = 0;
  for (const TGIS_FieldInfo& fi : getFields()) {
    if (fi.Deleted || fi.Excluded || isGpxField(fi.Name) || source->FindField(fi.Name) < 0) {
      ++index;
      continue;
    }
    w.elements.emplace_back(fi.Name, elementName(fi.ExportName.empty() ? fi.Name : fi.ExportName, index++));
  }

  // The vertex points of the source's lines, with their data.
  if (w.gpxFields) {
    std::vector<std::pair<std::pair<int64_t, int64_t>, Writer::Vertex>> found;
    const bool hasUid = source->FindField("GPXUID") >= 0, hasPart = source->FindField("GPXPART") >= 0;
    // Every vertex point counts, whatever the source's scope hides: the
    // lines written take their vertices' data from here.
    const TGIS_WholeScope whole(*source);
    for (source->MoveFirst(GisWholeWorld(), "", true); !source->Eof(); source->MoveNext()) {
      TGIS_Shape* s = source->Shape();
      if (!s || s->getShapeType() != gisShapeTypePoint || s->getIsEmpty()) continue;
      const TGIS_Variant t = source->GetFieldEx(s, "GPXTYPE");
      if (t.IsEmptyOrNull() || t.AsString() != "wptI") continue;
      const TGIS_Variant u = hasUid ? source->GetFieldEx(s, "GPXUID") : TGIS_Variant();
      const TGIS_Variant p = hasPart ? source->GetFieldEx(s, "GPXPART") : TGIS_Variant();
      if (u.IsEmptyOrNull()) continue;
      Writer::Vertex v;
      v.uid = s->getUid();
      v.point = s->GetPoint(0, 0);
      for (const auto& [field, element] : w.elements) {
        const TGIS_Variant x = source->GetFieldEx(s, field);
        const std::string value = x.IsEmptyOrNull() ? std::string() : GisTrimBlanks(escape_text(x.AsString()));
        if (!value.empty()) v.data.emplace_back(element, value);
      }
      w.vertices[{u.AsInt64(), p.IsEmptyOrNull() ? 0 : p.AsInt64()}].push_back(std::move(v));
    }
  }

  // The root's namespace declarations: ours, and those of the file a
  // save of the layer itself rewrites (the prefixes its kept markup uses),
  // which the kept elements then need not repeat.
  std::vector<std::pair<std::string, std::string>> declared = {
      {"xsi", kXsiNamespace}, {kExtensionPrefix, kExtensionNamespace}};
  auto declareAsRoot = [&](const std::vector<std::pair<std::string, std::string>>& old) {
    for (const auto& [prefix, uri] : old) {
      if (prefix.empty() || prefix == "xml") continue;
      bool taken = false;
      for (const auto& d : declared) taken = taken || d.first == prefix;
      if (!taken) declared.emplace_back(prefix, uri);
    }
  };
  auto readKept = [&](TGIS_KeptMarkup& kept, const std::vector<int32_t>& anchors) {
    kept.Read(Path, anchors.size());
    declareAsRoot(kept.RootDeclarations);
    kept.DropDeclarations(declared);
    kept.Anchor(anchors);
  };
  // A save of the layer itself keeps what the reading did not take.
  if (source == this && !keptAnchors_.empty()) {
    KeptGPX kept(readKinds_);
    readKept(kept, keptAnchors_);
    w.kept = std::move(kept.Kept);
  }
  if (source == this && !extensionOwners_.empty()) {
    KeptExtensions kept(readKinds_);
    readKept(kept, extensionOwners_);
    w.ownExtensions = std::move(kept.Kept);
    for (size_t i = 0; i < w.ownExtensions.size(); ++i)
      if (w.ownExtensions[i].Anchor >= 0 && w.ownExtensions[i].Anchor != INT32_MAX)
        w.extensionsOf.emplace(w.ownExtensions[i].Anchor, i);
    for (const auto& [field, element] : w.elements) w.elementOfField.emplace(GisUpperCase(field), element);
  }

  w.xml.setStream(&w.out);
  w.xml.Indent = true;
  w.xml.StartDocument();
  T_SaxAttributes root;
  root.Add("version", "1.1");
  // A save of the file read keeps its maker; a new file is ours.
  const std::string creator = source == this ? readCreator_ : std::string();
  root.Add("creator", creator.empty() ? std::string("RODADUVO") : escape_text(creator));
  root.Add("xmlns:xsi", kXsiNamespace);
  root.Add("xmlns", kGpxNamespace);
  root.Add(std::string("xmlns:") + kExtensionPrefix, kExtensionNamespace);
  for (size_t i = 2; i < declared.size(); ++i) root.Add("xmlns:" + declared[i].first, escape_text(declared[i].second));
  root.Add("xsi:schemaLocation", std::string(kGpxNamespace) + " " + kGpxNamespace + "/gpx.xsd");
  w.start("gpx", root);
  w.xml.Characters("");  // closes the root's start tag in out
  w.keptMetadata();
  if (!importWalk(source, extent, type, scope, clip, false, GisFormat(GIS_RS_BUSY_SAVE, {Name}))) return;
  w.flushKept(INT32_MAX);
  // The waypoint pass: a foreign layer's line vertices as named waypoints,
  // after the other waypoints.
  w.to("wpt");
  w.counter = 1;
  for (const Writer::Waypoints& pass : w.waypointPass)
    for (size_t i = 0; i < pass.points.size(); ++i) {
      w.start("wpt", Writer::latLon(pass.points[i]));
      if (i < pass.heights.size()) w.text("ele", height(pass.heights[i]));
      w.text("name", pass.prefix + std::to_string(w.counter++));
      w.end("wpt");
    }
  w.join();
  w.end("gpx");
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

std::string GisXmlHeadText(cc::ByteView head) {
  std::string converted;
  const std::string_view text = GisXmlHeadView(head, converted);
  return text.data() == converted.data() ? std::move(converted) : std::string(text);
}

std::string_view GisXmlHeadView(cc::ByteView head, std::string& converted) {
  const auto* b = reinterpret_cast<const unsigned char*>(head.data());
  const size_t n = head.size();
  // UTF-16 by its byte order mark, or by a first "<?" without one.
  int little = -1;
  size_t at = 0;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) little = 1, at = 2;
  else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) little = 0, at = 2;
  else if (n >= 4 && b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0) little = 1;
  else if (n >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?') little = 0;
  converted.clear();
  if (little < 0) return std::string_view(reinterpret_cast<const char*>(b), n);
  // Characters outside ASCII become a letter: markup and the root's name
  // are what callers look at.
  converted.reserve(n / 2);
  for (; at + 1 < n; at += 2) {
    const unsigned unit = little ? b[at] | b[at + 1] << 8 : b[at] << 8 | b[at + 1];
    converted += unit < 0x80 ? char(unit) : 'x';
  }
  return converted;
}

std::string GisXmlValueText(std::string_view text) {
  auto layout = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t from = 0, to = text.size();
  while (from < to && (layout(text[from]) || uint8_t(text[from]) < 32)) ++from;
  while (to > from && (layout(text[to - 1]) || uint8_t(text[to - 1]) < 32)) --to;
  // Written in place into a text of the longest length, then cut: no
  // growth check for every character of a long value.
  std::string out(to - from, ' ');
  char* at = out.data();
  for (size_t i = from; i < to; ++i)
    if (uint8_t(text[i]) >= 32 || layout(text[i])) *at++ = text[i];
  out.resize(size_t(at - out.data()));
  return out;
}

void GisCheckXmlDocument(const std::string& document, const std::string& path) {
  TGIS_XML xml;
  try {
    xml.ParseText(document);
  } catch (const std::exception& e) {
    xml.RaiseParseError(path, e);
  }
}

void GisReadAgainAfterSave(TGIS_LayerVector& layer,
                           const std::vector<std::pair<std::string, std::string_view>>& written,
                           const std::function<void()>& reopen) {
  // The written files as the save left them: what the layer holds when it
  // reads the written bytes below.
  std::vector<std::string> paths;
  for (const auto& w : written) paths.push_back(w.first);
  std::vector<TGIS_LayerVector::ReadFile> asLeft = GisWrittenFilesNow(paths);
  std::exception_ptr failure;
  try {
    reopen();
    return;
  } catch (...) {
    failure = std::current_exception();
  }
  auto memory = std::make_shared<cc::files::MemoryFiles>();
  for (const auto& [path, bytes] : written) memory->Add(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  const std::shared_ptr<const cc::files::FileSource> was = layer.FileSource;
  layer.FileSource = memory;
  layer.OpenInfo.reset();
  try {
    reopen();
  } catch (...) {
    // Not even the written bytes read: the layer stays empty, and the
    // first failure tells why.
  }
  GisTakeWrittenFiles(layer, was, std::move(asLeft));
  layer.OpenInfo.reset();
  std::rethrow_exception(failure);
}

std::string GisXmlRootName(cc::ByteView head) {
  std::string converted;
  const std::string_view text = GisXmlHeadView(head, converted);
  const char* p = text.data();
  const char* e = p + text.size();
  if (e - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  auto skipBlanks = [&] {
    while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  };
  // Past the next marker: its first byte found with memchr, the rest
  // compared in place (a compare at every byte of a long prolog or comment
  // was most of an identify).
  auto skipPast = [&](const char* marker) {
    const size_t m = std::strlen(marker);
    while (p + m <= e) {
      const char* q = static_cast<const char*>(std::memchr(p, marker[0], size_t(e - p) - m + 1));
      if (!q) return false;
      size_t i = 1;
      while (i < m && q[i] == marker[i]) ++i;
      if (i == m) {
        p = q + m;
        return true;
      }
      p = q + 1;
    }
    return false;
  };
  bool any = false;
  while (true) {
    skipBlanks();
    if (p >= e) return any ? "?" : "";
    if (*p != '<') return "";
    if (e - p < 2) return "?";
    if (p[1] == '?') {
      if (!skipPast("?>")) return "?";
    } else if (e - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
      if (!skipPast("-->")) return "?";
    } else if (p[1] == '!') {
      // A document type declaration, its internal subset in brackets.
      int depth = 0;
      ++p;
      for (; p < e; ++p) {
        if (*p == '[') ++depth;
        else if (*p == ']') --depth;
        else if (*p == '>' && depth <= 0) break;
      }
      if (p >= e) return "?";
      ++p;
    } else {
      ++p;
      const char* s = p;
      while (p < e && !std::strchr(" \t\r\n/>", *p)) ++p;
      if (p >= e) return "?";
      std::string name(s, size_t(p - s));
      const size_t colon = name.rfind(':');
      if (colon != std::string::npos) name = name.substr(colon + 1);
      return name.empty() ? std::string() : name;
    }
    any = true;
  }
}

cc::FormatMatch GisIdentifyGPX(cc::ByteView head) {
  const std::string root = GisXmlRootName(head);
  if (root == "gpx") return cc::FormatMatch::Yes;
  if (root == "?") return cc::FormatMatch::Maybe;
  return cc::FormatMatch::No;
}

void GisRegisterLayerGPX() {
  TGIS_LayerFormat f;
  f.name = "GPX";
  f.description = "GPS Exchange Format";
  f.extensions = {"GPX"};
  f.identify = [](cc::ByteView head) { return GisIdentifyGPX(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.create = [](const cc::files::OpenInfo&, const std::string&) { return std::make_unique<TGIS_LayerGPX>(); };
  GisLayerFormats().Register(std::move(f));
}
