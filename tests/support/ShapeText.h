// A shape of a layer as text, for tests that compare what a layer shows
// before and after an edit: one value, or every vertex; and the objects to
// edit.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// The uids of the first two objects with a geometry (-1 for each missing,
// which fails the test).
inline std::pair<int32_t, int32_t> TwoObjectsWithGeometry(TGIS_LayerVector& l) {
  std::vector<int32_t> uids;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof() && uids.size() < 2; l.MoveNext())
    if (!l.Shape()->getIsEmpty()) uids.push_back(l.Shape()->getUid());
  EXPECT_EQ(uids.size(), 2u);
  uids.resize(2, -1);
  return {uids[0], uids[1]};
}

}  // namespace test_support
