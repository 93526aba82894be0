// Reverting edits of a design file layer: a version 8 file is held only by
// the store, so one element's revert reads it from the file again (its
// geometry, values and drawing parameters) and reverting all reads the
// file again instead of leaving the layer empty; a version 7 file's
// element comes back from its record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "../../exchange/ExchangeTestSupport.h"
#include "../BreakingSource.h"
#include "DgnCompoundFile.h"
#include "DgnTestWriter.h"
#include "engine/formats/cadxml/dgn/GisLayerDGN.h"

using namespace exchange_test;
using namespace dgn_test;
namespace fs = std::filesystem;

namespace {

// A version 8 file of two lines (the first with colour 2, weight 1, style
// 1), its model at origin 0 with 1 UOR per master unit, laid out by gsf.
std::string twoLines(const std::string& name) {
  auto line = [](double x0, double y0, double x1, double y1, int32_t level, int32_t style, int32_t weight,
                 int32_t color) {
    Bytes b;
    for (double v : {x0, y0, x1, y1}) F64(b, v);
    return V8Element(3, level, b, true, 0, style, weight, color);
  };
  Bytes run = line(1, 2, 3, 4, 1, 1, 1, 2);
  const Bytes second = line(5, 6, 7, 8, 2, 0, 0, 3);
  run.insert(run.end(), second.begin(), second.end());
  const std::map<std::string, Bytes> streams = {
      {"Dgn^Nm/0", V8Stream(V8Element(5, 1, Bytes(770, 9), false))},
      {"Dgn-Md/#000000/Dgn~Mh", V8ModelHeader(0, 0, 0, 1)},
      {"Dgn-Md/#000000/Dgn^G/0", V8Stream(run)},
  };
  return CompoundFile(name, streams);
}

std::string geometry(TGIS_LayerVector& l, int32_t uid) {
  TGIS_Shape* s = l.GetShape(uid);
  if (!s || s->getDeleted()) return "<no shape>";
  std::string out;
  for (int32_t p = 0; p < s->GetNumParts(); ++p)
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
      const TGIS_Point q = s->GetPoint(p, i);
      out += std::to_string(q.X) + "," + std::to_string(q.Y) + " ";
    }
  return out;
}

std::string value(TGIS_LayerVector& l, int32_t uid, const char* field) {
  TGIS_Shape* s = l.GetShape(uid);
  return s ? l.GetFieldEx(s, field).AsString() : "<no shape>";
}

std::string lineColour(TGIS_LayerVector& l, int32_t uid) {
  TGIS_Shape* s = l.GetShape(uid);
  if (!s || !s->getLocalParams()) return "layer";
  TGIS_ParamsLine* line = s->getParamsEx()->getLine();
  return std::to_string(uint32_t(line->getColor())) + "/" + std::to_string(line->getWidth());
}

}  // namespace

TEST(DgnRevert, OneElementAndAllComeBackFromTheFile) {
  struct Case {
    const char* name;
    std::function<std::string()> path;
  };
  const Case cases[] = {
      {"version 8",
       []() -> std::string { return HaveGsf() ? twoLines("revert.dgn") : std::string(); }},
      {"version 7",
       [] {
         const std::string p = TempDir() + "/revert7.dgn";
         fs::copy_file(std::string(CC_TEST_DATA) + "/cadxml/dgn/sample.dgn", p, fs::copy_options::overwrite_existing);
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path();
    if (path.empty()) {
      std::printf("[  SKIPPED ] %s: no gsf (libgsf-bin)\n", c.name);
      continue;
    }
    TGIS_LayerDGN l;
    l.Path = path;
    l.UseConfig = false;
    l.Open();
    const std::string geo1 = geometry(l, 1), level1 = value(l, 1, "DGN_LEVEL"), colour1 = lineColour(l, 1);
    const std::string level2 = value(l, 2, "DGN_LEVEL");
    ASSERT_NE(geo1, "<no shape>");
    ASSERT_NE(colour1, "layer");

    TGIS_Shape* edited = l.GetShape(1)->MakeEditable();
    edited->Reset();
    edited->AddPart();
    edited->AddPoint({50, 60});
    edited->AddPoint({70, 80});
    edited->getParams()->getLine()->setColor(0x123456);
    l.SetField(l.GetShape(1), "DGN_LEVEL", TGIS_Variant(40));
    l.SetField(l.GetShape(2), "DGN_LEVEL", TGIS_Variant(41));
    ASSERT_NE(geometry(l, 1), geo1);

    l.Revert(1);
    EXPECT_EQ(geometry(l, 1), geo1);
    EXPECT_EQ(value(l, 1, "DGN_LEVEL"), level1);
    EXPECT_EQ(lineColour(l, 1), colour1);
    EXPECT_EQ(value(l, 2, "DGN_LEVEL"), "41");

    l.Delete(1);
    EXPECT_EQ(geometry(l, 1), "<no shape>");
    l.Revert(1);
    EXPECT_EQ(geometry(l, 1), geo1);

    l.Delete(1);
    l.RevertAll();
    EXPECT_FALSE(l.IsModified);
    EXPECT_EQ(geometry(l, 1), geo1);
    EXPECT_EQ(value(l, 2, "DGN_LEVEL"), level2);
  }
}

// A version 8 file whose source fails when it is read again: reverting all
// raises and the layer keeps its elements with their edits; once the source
// reads again, so does the revert.
TEST(DgnRevert, RevertAllOfAFileThatCannotBeReadKeepsTheEdits) {
  if (!HaveGsf()) {
    std::printf("[  SKIPPED ] version 8: no gsf (libgsf-bin)\n");
    return;
  }
  auto source = std::make_shared<BreakingFiles>(BreakingFiles::Refused);
  TGIS_LayerDGN l;
  l.Path = twoLines("revert_unreadable.dgn");
  l.UseConfig = false;
  l.FileSource = source;
  l.Open();
  const std::string geo1 = geometry(l, 1), level2 = value(l, 2, "DGN_LEVEL");
  ASSERT_NE(geo1, "<no shape>");
  l.SetField(l.GetShape(2), "DGN_LEVEL", TGIS_Variant(41));
  l.Delete(1);

  source->broken = true;
  EXPECT_THROW(l.RevertAll(), EGIS_Exception);
  EXPECT_TRUE(l.IsModified);
  EXPECT_EQ(geometry(l, 1), "<no shape>");
  EXPECT_EQ(value(l, 2, "DGN_LEVEL"), "41");

  source->broken = false;
  l.RevertAll();
  EXPECT_FALSE(l.IsModified);
  EXPECT_EQ(geometry(l, 1), geo1);
  EXPECT_EQ(value(l, 2, "DGN_LEVEL"), level2);
}
