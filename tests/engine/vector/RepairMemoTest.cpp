// A thread keeps its last repairs and answers a repair asked again of the
// same input with what it gave: every repair of a table run in a row
// (repeats, inputs one bit apart, in Z only, in part order, in the fix flag,
// in a setting, refusals, arcs, a result into a new shape, shapes without
// points) gives exactly
// what the same repair gives made afresh, on one thread and on two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"
#include "tests/engine/vector/PolygonOf.h"

namespace {

using Ring = std::vector<TGIS_Point>;

// A bow-tie crossing itself, a square holding a smaller one, and a square
// partly over the first: cuts, nesting and an overlap that restarts it.
std::vector<Ring> rings() {
  return {{{0, 0}, {10, 10}, {10, 0}, {0, 10}},
          {{20, 0}, {30, 0}, {30, 10}, {20, 10}},
          {{22, 2}, {24, 2}, {24, 4}, {22, 4}},
          {{25, 5}, {35, 5}, {35, 15}, {25, 15}}};
}

double flipLowBit(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  b ^= 1;
  std::memcpy(&v, &b, 8);
  return v;
}

struct Case {
  std::string Name;
  std::function<std::unique_ptr<TGIS_Shape>()> Make;
  std::function<void(TGIS_Topology&)> Set = [](TGIS_Topology&) {};
  bool CreateNew = false;
};

std::unique_ptr<TGIS_Shape> arcOf(const Ring& r) {
  auto s = GisCreateShape(gisShapeTypeArc);
  s->AddPart();
  for (const TGIS_Point& q : r) s->AddPoint(q);
  return s;
}

std::vector<Case> table() {
  std::vector<Case> t;
  auto base = [] { return shape_test::PolygonOf(rings(), true); };
  t.push_back({"polygon", base});
  t.push_back({"polygon again", base});
  t.push_back({"one bit of the first X", [] {
                 auto r = rings();
                 r[0][0].X = flipLowBit(r[0][0].X);
                 return shape_test::PolygonOf(r, true);
               }});
  // (Inside the box: the record's header holds the box.)
  t.push_back({"one bit of a Y of the last ring", [] {
                 auto r = rings();
                 r.back()[1].Y = flipLowBit(r.back()[1].Y);
                 return shape_test::PolygonOf(r, true);
               }});
  t.push_back({"polygon once more", base});
  auto withZ = [](double dz) {
    return [dz] {
      auto s = shape_test::PolygonOf(rings(), true);
      s->setIs3D(true);
      for (int32_t p = 0; p < s->GetNumParts(); ++p)
        for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
          const TGIS_Point q = s->GetPoint(p, i);
          s->setPoint3D(p, i, {q.X, q.Y, 1.5 * i + dz, 0});
        }
      return s;
    };
  };
  t.push_back({"with Z", withZ(0)});
  t.push_back({"Z only differs", withZ(0.25)});
  t.push_back({"with Z again", withZ(0)});
  t.push_back({"parts in another order", [] {
                 auto r = rings();
                 std::swap(r[0], r[3]);
                 return shape_test::PolygonOf(r, true);
               }});
  t.push_back({"marked fixed", [] {
                 auto s = shape_test::PolygonOf(rings(), true);
                 s->setFixed(true);
                 return s;
               }});
  t.push_back({"wide tolerance", base, [](TGIS_Topology& x) { x.setTolerance(0.75); }});
  t.push_back({"nesting by overlay", base, [](TGIS_Topology& x) { x.NestByOverlay = true; }});
  t.push_back({"no force", base, [](TGIS_Topology& x) { x.ForceFix = !x.ForceFix; }});
  t.push_back({"into a new shape", base, [](TGIS_Topology&) {}, true});
  t.push_back({"no restart allowed", base, [](TGIS_Topology& x) { x.NestRestartLimit = 0; }});
  t.push_back({"no restart allowed again", base, [](TGIS_Topology& x) { x.NestRestartLimit = 0; }});
  auto notFinite = [] {
    auto r = rings();
    r[1][2].X = std::numeric_limits<double>::quiet_NaN();
    return shape_test::PolygonOf(r, true);
  };
  t.push_back({"not finite", notFinite});
  t.push_back({"not finite again", notFinite});
  t.push_back({"arc crossing itself", [] { return arcOf({{0, 0}, {10, 10}, {10, 0}, {0, 10}, {5, -5}}); }});
  t.push_back({"arc again", [] { return arcOf({{0, 0}, {10, 10}, {10, 0}, {0, 10}, {5, -5}}); }});
  t.push_back({"polygon last", base});
  // Shapes without points: their records are alike whatever their parts,
  // and their answers are not.
  auto emptyOf = [](TGIS_ShapeType kind, int parts) {
    return [kind, parts] {
      auto s = GisCreateShape(kind);
      for (int i = 0; i < parts; ++i) s->AddPart();
      return s;
    };
  };
  t.push_back({"polygon with one empty part", emptyOf(gisShapeTypePolygon, 1)});
  t.push_back({"polygon without parts", emptyOf(gisShapeTypePolygon, 0)});
  t.push_back({"polygon with two empty parts", emptyOf(gisShapeTypePolygon, 2)});
  t.push_back({"arc with one empty part", emptyOf(gisShapeTypeArc, 1)});
  t.push_back({"arc without parts", emptyOf(gisShapeTypeArc, 0)});
  return t;
}

// Everything a repair gives: the result, the source, the answer, the
// topology's fields it leaves, or the refusal.
std::string repair(const Case& c) {
  auto s = c.Make();
  TGIS_Topology t;
  c.Set(t);
  std::string out;
  auto bytes = [&out](const std::vector<uint8_t>& b) { out.append(b.begin(), b.end()); };
  auto put = [&out](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
  try {
    bool changed = false;
    TGIS_ShapeResult r = t.FixShapeEx(s.get(), c.CreateNew, changed);
    out += "result ";
    bytes(r->getGeometry3D());
    put(r->getFixed());
    put(r->getIs3D());
    put(changed);
  } catch (const EGIS_Exception& e) {
    out += "refused " + e.Message() + " " + e.ErrorDetail + " " + std::to_string(e.ErrorCode);
  }
  out += " source ";
  bytes(s->getGeometry3D());
  put(s->getFixed());
  for (double v : {t.Tolerance, t.EdgeTolerance, t.VertexTolerance}) put(v);
  put(t.CrossingCount);
  put(t.Operation);
  put(t.Aborted);
  return out;
}

std::vector<std::string> fresh(const std::vector<Case>& cases) {
  T_RepairMemoOff = true;
  std::vector<std::string> out;
  for (const Case& c : cases) out.push_back(repair(c));
  T_RepairMemoOff = false;
  return out;
}

}  // namespace

TEST(RepairMemo, RepairsInARowGiveWhatFreshRepairsGive) {
  const auto cases = table();
  const auto expected = fresh(cases);
  // The table's inputs differ where they should (a repair of one would not
  // stand for another).
  // (The repair writes its rings without Z: inputs differing in Z only
  // give the same result, and are kept apart all the same.)
  EXPECT_TRUE(expected[0] != expected[2]);
  EXPECT_TRUE(expected[0] != expected[3]);
  EXPECT_TRUE(expected[0] != expected[5]);
  EXPECT_TRUE(expected[0] != expected[10]);
  EXPECT_EQ(expected[14].rfind("refused ", 0), 0u) << "the restart limit should refuse";
  EXPECT_EQ(expected[16].rfind("refused ", 0), 0u) << "a NaN should be refused";
  // Twice in a row, so that the second round finds each repair kept (also
  // those pushed out by later ones in the first).
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_TRUE(repair(cases[i]) == expected[i]) << cases[i].Name << ", round " << round;
  // Each case right after itself: the kept answer of the very same input.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(repair(cases[i]) == expected[i]) << cases[i].Name;
    EXPECT_TRUE(repair(cases[i]) == expected[i]) << cases[i].Name << ", repeated";
  }
}

// A refusal repeated is raised afresh, in the language of the moment.
TEST(RepairMemo, ARefusalRepeatedSpeaksTheLanguageOfTheMoment) {
  const auto cases = table();
  const Case& nan = cases[16];
  const std::string before = repair(nan);
  GisLocalizedStrings([](std::string& text, const std::string&) { text = "localized " + text; });
  const std::string after = repair(nan);
  GisLocalizedStrings(nullptr);
  EXPECT_NE(before, after);
  EXPECT_NE(after.find("localized "), std::string::npos) << after;
}

TEST(RepairMemo, TwoThreadsGiveWhatFreshRepairsGive) {
  const auto cases = table();
  const auto expected = fresh(cases);
  std::vector<std::string> got[2];
  auto run = [&](int k) {
    for (int round = 0; round < 3; ++round)
      for (size_t i = 0; i < cases.size(); ++i) {
        // The threads take the table in opposite orders.
        const size_t at = k ? cases.size() - 1 - i : i;
        got[k].push_back(repair(cases[at]) == expected[at] ? "" : cases[at].Name);
      }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (int k = 0; k < 2; ++k)
    for (const std::string& name : got[k]) EXPECT_EQ(name, "") << "thread " << k;
}
