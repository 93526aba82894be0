// A shape of a layer as text, for tests that compare what a layer shows
// before and after an edit: one value, or every vertex.
#pragma once

#include <string>

#include "engine/vector/GisLayerVector.h"

namespace test_support {

// The value of field name of the shape of uid; "<no shape>" when there is
// none (or it is deleted), "<no field>", "<none>" for an empty value.
inline std::string ShapeValueText(TGIS_LayerVector& l, int32_t uid, const std::string& name) {
  TGIS_Shape* s = l.GetShape(uid);
  if (!s || s->getDeleted()) return "<no shape>";
  if (l.FindField(name) < 0) return "<no field>";
  const TGIS_Variant v = l.GetFieldEx(s, name);
  return v.IsEmptyOrNull() ? std::string("<none>") : v.AsString();
}

// The shape type and every vertex of the shape of uid, part by part;
// "<no shape>" when there is none (or it is deleted).
inline std::string ShapeVerticesText(TGIS_LayerVector& l, int32_t uid) {
  TGIS_Shape* s = l.GetShape(uid);
  if (!s || s->getDeleted()) return "<no shape>";
  std::string out = std::to_string(int(s->getShapeType())) + ":";
  for (int32_t p = 0; p < s->GetNumParts(); ++p) {
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
      const TGIS_Point q = s->GetPoint(p, i);
      out += " " + std::to_string(q.X) + "," + std::to_string(q.Y);
    }
    out += ";";
  }
  return out;
}

}  // namespace test_support
