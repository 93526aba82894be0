// The canonical JSON dump of a layer that ogr_dump.py prints from OGR, so
// that every format is compared with OGR the same way (see ogr_dump.py for
// the form). Layer() opens a file through the layer factory and walks the
// layer's cursor; Shapefile() and Mif() read the files directly, for the
// tests of the file classes.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/formats/exchange/mapinfo/GisFileMIF.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "engine/formats/exchange/shapefile/GisFileSHP.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisShapeBytes.h"

namespace exchange_dump {

inline std::string Num(double v) {
  std::string t = fmt::format("{:.6f}", v);
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  return t == "-0" ? "0" : t;
}

inline std::string Point(double x, double y) { return Num(x) + " " + Num(y); }

inline std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      case '\b': o += "\\b"; break;
      case '\f': o += "\\f"; break;
      default:
        if (c < 0x20) o += fmt::format("\\u{:04x}", c);
        else o += char(c);
    }
  }
  return o + "\"";
}

inline std::string Real(double v) {
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return fmt::format("{}", int64_t(v));
  return fmt::format("{:.12g}", v);
}

inline std::string Value(const TGIS_Variant& v) {
  switch (v.VarType()) {
    case TGIS_VariantType::Empty:
    case TGIS_VariantType::Null: return "null";
    case TGIS_VariantType::Boolean: return v.AsBoolean() ? "true" : "false";
    case TGIS_VariantType::Integer:
    case TGIS_VariantType::Int64: return fmt::format("{}", v.AsInt64());
    case TGIS_VariantType::Date: {
      int32_t y, m, d;
      GisDbfDecodeDate(v.AsDouble(), y, m, d);
      return fmt::format("\"{:04}-{:02}-{:02}\"", y, m, d);
    }
    // An empty text is no value (OGR reads a blank dBASE text as null).
    case TGIS_VariantType::String: return v.AsString().empty() ? "null" : JsonString(v.AsString());
    default: return Real(v.AsDouble());
  }
}

// Canonical WKT of a shapefile record body (null for a null shape).
inline std::string Geometry(TGIS_ShapeType type, const uint8_t* b, size_t size) {
  using gis_shape_bytes::rd32;
  using gis_shape_bytes::rdf;
  if (!b || size == 0) return "null";
  auto ring = [&](const uint8_t* pts, int32_t from, int32_t to) {
    std::string r = "(";
    for (int32_t i = from; i < to; ++i) {
      if (i > from) r += ", ";
      r += Point(rdf(pts + 16 * size_t(i)), rdf(pts + 16 * size_t(i) + 8));
    }
    return r + ")";
  };
  switch (type) {
    case gisShapeTypePoint: return "\"POINT (" + Point(rdf(b), rdf(b + 8)) + ")\"";
    case gisShapeTypeMultiPoint: {
      const int32_t n = rd32(b + 32);
      if (n == 0) return "null";
      std::string s = ring(b + 36, 0, n);
      return "\"MULTIPOINT " + s + "\"";
    }
    case gisShapeTypeArc:
    case gisShapeTypePolygon: {
      const int32_t p = rd32(b + 32), n = rd32(b + 36);
      if (n == 0) return "null";
      const uint8_t* pts = b + 40 + 4 * size_t(p);
      std::vector<std::string> parts;
      for (int32_t i = 0; i < p; ++i) {
        const int32_t from = rd32(b + 40 + 4 * size_t(i));
        const int32_t to = i + 1 < p ? rd32(b + 44 + 4 * size_t(i)) : n;
        parts.push_back(ring(pts, from, to));
      }
      if (type == gisShapeTypePolygon) std::sort(parts.begin(), parts.end());
      std::string s;
      for (size_t i = 0; i < parts.size(); ++i) s += (i ? ", " : "") + parts[i];
      return std::string(type == gisShapeTypePolygon ? "\"POLYGON (" : "\"MULTILINESTRING (") + s +
             ")\"";
    }
    default: return "null";
  }
}

// The dump of a shapefile (main file read in order, values from the table
// in the code page given).
inline std::string Shapefile(const std::string& base, int32_t codePage = 1252) {
  TGIS_FileSHP shp(base + ".shp", false);
  shp.ReadHeader();
  TGIS_DbfFieldList fields;
  fields.CodePage = codePage;
  TGIS_FileDBF dbf(base + ".dbf", &fields, false);
  std::vector<int32_t> visible;
  std::string names;
  for (int32_t i = 0; i < fields.FieldCount(); ++i) {
    if (fields.FieldInfo(i).Deleted) continue;
    visible.push_back(i);
    names += (names.empty() ? "" : ", ") + JsonString(fields.FieldInfo(i).Name);
  }
  std::vector<std::string> lines;
  int32_t record = 0;
  while (shp.getPosition() + 8 <= shp.getSize()) {
    const TGIS_RecordSHP r = shp.ReadRecord();
    const TGIS_ShpBody body = shp.ReadOffset();
    ++record;
    std::string attrs;
    for (size_t k = 0; k < visible.size(); ++k)
      attrs += (k ? ", " : "") + Value(dbf.GetField(record, "", visible[k]));
    lines.push_back("{\"geometry\": " + Geometry(r.ShapeType, body.Data, body.Size) +
                    ", \"attributes\": [" + attrs + "]}");
  }
  std::string out = fmt::format("{{\"count\": {}, \"fields\": [{}], \"features\": [\n", lines.size(), names);
  for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  return out + "]}\n";
}

// The dump of a MIF/MID pair as read into records.
// emptyNumbersAsZero: an empty numeric token prints as 0, as OGR reads it
// (the engine reads it as no value).
inline std::string Mif(const TGIS_FileMIF& f, bool emptyNumbersAsZero = false) {
  std::string names;
  for (const TGIS_MifColumn& c : f.Columns) names += (names.empty() ? "" : ", ") + JsonString(c.Name);
  std::vector<std::string> lines;
  for (const TGIS_MifObject& o : f.Objects) {
    std::string geometry = "null";
    if (!o.Parts.empty() && o.Kind == gisShapeTypePoint) {
      geometry = "\"POINT (" + Point(o.Parts[0][0].X, o.Parts[0][0].Y) + ")\"";
    } else if (!o.Parts.empty() && (o.Kind == gisShapeTypeArc || o.Kind == gisShapeTypePolygon)) {
      std::vector<std::string> parts;
      for (const auto& part : o.Parts) {
        std::string r = "(";
        for (size_t i = 0; i < part.size(); ++i) r += (i ? ", " : "") + Point(part[i].X, part[i].Y);
        parts.push_back(r + ")");
      }
      if (o.Kind == gisShapeTypePolygon) std::sort(parts.begin(), parts.end());
      std::string s;
      for (size_t i = 0; i < parts.size(); ++i) s += (i ? ", " : "") + parts[i];
      geometry = std::string(o.Kind == gisShapeTypePolygon ? "\"POLYGON (" : "\"MULTILINESTRING (") + s + ")\"";
    }
    std::string attrs;
    for (size_t k = 0; k < o.Values.size(); ++k) {
      const bool number = f.Columns[k].FieldType == gisFieldTypeNumber || f.Columns[k].FieldType == gisFieldTypeFloat;
      const bool zero = emptyNumbersAsZero && number && o.Values[k].IsEmptyOrNull();
      attrs += (k ? ", " : "") + (zero ? std::string("0") : Value(o.Values[k]));
    }
    lines.push_back("{\"geometry\": " + geometry + ", \"attributes\": [" + attrs + "]}");
  }
  std::string out = fmt::format("{{\"count\": {}, \"fields\": [{}], \"features\": [\n", lines.size(), names);
  for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  return out + "]}\n";
}

// Canonical WKT of a layer's shape (null for an empty one); a 3-D shape's
// points as "x y z".
inline std::string Geometry(const TGIS_Shape* shape) {
  if (!shape || shape->getIsEmpty()) return "null";
  std::vector<std::string> parts;
  std::string all;
  for (int32_t p = 0; p < shape->GetNumParts(); ++p) {
    std::string r = "(";
    for (int32_t i = 0; i < shape->GetPartSize(p); ++i) {
      const TGIS_Point pt = shape->GetPoint(p, i);
      std::string t = Point(pt.X, pt.Y);
      if (shape->getIs3D()) t += " " + Num(shape->GetPoint3D(p, i).Z);
      r += (i ? ", " : "") + t;
      all += (all.empty() ? "" : ", ") + t;
    }
    if (shape->GetPartSize(p) > 0) parts.push_back(r + ")");
  }
  if (all.empty()) return "null";
  switch (shape->getShapeType()) {
    case gisShapeTypePoint: return "\"POINT (" + all + ")\"";
    case gisShapeTypeMultiPoint: return "\"MULTIPOINT (" + all + ")\"";
    case gisShapeTypeArc:
    case gisShapeTypePolygon: {
      const bool polygon = shape->getShapeType() == gisShapeTypePolygon;
      if (polygon) std::sort(parts.begin(), parts.end());
      std::string s;
      for (size_t i = 0; i < parts.size(); ++i) s += (i ? ", " : "") + parts[i];
      return std::string(polygon ? "\"POLYGON (" : "\"MULTILINESTRING (") + s + ")\"";
    }
    default: return "null";
  }
}

// The dump of an open vector layer through its cursor: visible fields (but
// those named in skip), the shapes in cursor order. emptyNumbersAsZero: a
// numeric field without value prints as 0, as OGR reads an empty MID token.
inline std::string Layer(TGIS_LayerVector& layer, const std::vector<std::string>& skip = {},
                         bool emptyNumbersAsZero = false) {
  std::vector<std::string> visible;
  std::vector<bool> numeric;
  std::string names;
  for (const TGIS_FieldInfo& f : layer.getFields()) {
    if (f.Deleted || f.Excluded) continue;
    if (std::find(skip.begin(), skip.end(), f.Name) != skip.end()) continue;
    visible.push_back(f.Name);
    numeric.push_back(f.FieldType == gisFieldTypeNumber || f.FieldType == gisFieldTypeFloat);
    names += (names.empty() ? "" : ", ") + JsonString(f.Name);
  }
  std::vector<std::string> lines;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext()) {
    TGIS_Shape* s = layer.Shape();
    std::string attrs;
    for (size_t k = 0; k < visible.size(); ++k) {
      const TGIS_Variant v = layer.GetFieldEx(s, visible[k]);
      const bool zero = emptyNumbersAsZero && numeric[k] && v.IsEmptyOrNull();
      attrs += (k ? ", " : "") + (zero ? std::string("0") : Value(v));
    }
    lines.push_back("{\"geometry\": " + Geometry(s) + ", \"attributes\": [" + attrs + "]}");
  }
  std::string out = fmt::format("{{\"count\": {}, \"fields\": [{}], \"features\": [\n", lines.size(), names);
  for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  return out + "]}\n";
}

// A file opened through the layer factory (a vector layer, opened).
inline std::unique_ptr<TGIS_LayerVector> OpenLayer(const std::string& path) {
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  auto* v = dynamic_cast<TGIS_LayerVector*>(l.get());
  if (!v) throw std::runtime_error("no vector layer for " + path);
  l.release();
  std::unique_ptr<TGIS_LayerVector> layer(v);
  layer->Open();
  return layer;
}

inline std::string Layer(const std::string& path) {
  auto layer = OpenLayer(path);
  return Layer(*layer);
}

}  // namespace exchange_dump
