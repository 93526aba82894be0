// The values a GPX layer read from its file, and edits over them: an edited
// value (an empty one included) wins over the read one, through the field
// access, the query evaluator and a save; values that were not edited stay
// as read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "GpxTestSupport.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string folder() {
  static const std::string dir = gpx_test::Folder("gpx_values");
  return dir;
}

using gpx_test::OpenGpx;

std::string text(TGIS_LayerVector& l, int32_t uid, const std::string& name) {
  const TGIS_Variant v = l.GetFieldEx(l.GetShape(uid), name);
  return v.IsEmptyOrNull() ? std::string("<none>") : v.AsString();
}

// Uids of the shapes a query passes, in order.
std::vector<int32_t> query(TGIS_LayerVector& l, const std::string& q) {
  std::vector<int32_t> uids;
  for (l.MoveFirst(GisWholeWorld(), q, true); !l.Eof(); l.MoveNext()) uids.push_back(l.Shape()->getUid());
  return uids;
}

// uid 1 waypoint, 2 track (two segments), 3-5 its vertices, 6 a waypoint.
const char* const kDoc =
    "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
    "<wpt lat=\"1\" lon=\"2\"><name>A</name><desc>first</desc><desc> second</desc></wpt>"
    "<trk><name>T</name><trkseg><trkpt lat=\"3\" lon=\"4\"><ele>10</ele></trkpt>"
    "<trkpt lat=\"5\" lon=\"6\"><ele>11</ele><Ele>x</Ele></trkpt></trkseg>"
    "<trkseg><trkpt lat=\"7\" lon=\"8\"><ele>12</ele><time>2020-01-01T00:00:00Z</time></trkpt></trkseg></trk>"
    "<wpt lat=\"9\" lon=\"9\"><name>B</name></wpt></gpx>\n";

}  // namespace

TEST(GpxValues, ReadValuesAsTheFileGivesThem) {
  const std::string path = folder() + "/read.gpx";
  std::ofstream(path, std::ios::binary) << kDoc;
  auto l = OpenGpx(path);
  struct Case {
    int32_t uid;
    const char* field;
    const char* want;
  };
  const Case cases[] = {
      {1, "GPXTYPE", "wpt"},   {1, "name", "A"},       {1, "desc", "firstsecond"}, {1, "GPXUID", "<none>"},
      {1, "ele", "<none>"},    {2, "GPXTYPE", "trk"},  {2, "name", "T"},            {2, "desc", "<none>"},
      {3, "GPXTYPE", "wptI"},  {3, "GPXUID", "2"},     {3, "GPXPART", "0"},         {3, "ele", "10"},
      {3, "name", "<none>"},   {4, "ele", "11x"},      {5, "GPXPART", "1"},         {5, "time", "2020-01-01T00:00:00Z"},
      {6, "GPXTYPE", "wpt"},   {6, "name", "B"},       {6, "desc", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(*l, c.uid, c.field), c.want) << c.uid << " " << c.field;
  // Names differing in case are one field; a text field is as wide as its
  // widest value.
  EXPECT_EQ(l->FieldInfo(l->FindField("desc"))->Width, 11);
  EXPECT_EQ(l->FindField("Ele"), l->FindField("ele"));
  // The query evaluator sees the read values.
  EXPECT_EQ(query(*l, "GPXTYPE='wptI' AND GPXPART=0"), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(query(*l, "name='B'"), (std::vector<int32_t>{6}));
}

TEST(GpxValues, EditedValuesWinOverReadOnesUpToTheFile) {
  const std::string path = folder() + "/edit.gpx";
  std::ofstream(path, std::ios::binary) << kDoc;
  auto l = OpenGpx(path);
  l->SetField(l->GetShape(1), "name", TGIS_Variant("Renamed"));
  l->SetField(l->GetShape(1), "desc", TGIS_Variant(""));  // emptied
  l->SetField(l->GetShape(3), "ele", TGIS_Variant("99"));
  l->SetField(l->GetShape(6), "desc", TGIS_Variant("new"));  // had none
  EXPECT_EQ(text(*l, 1, "name"), "Renamed");
  EXPECT_EQ(text(*l, 1, "desc"), "<none>");
  EXPECT_EQ(text(*l, 3, "ele"), "99");
  EXPECT_EQ(text(*l, 4, "ele"), "11x");  // not edited: as read
  EXPECT_EQ(text(*l, 6, "desc"), "new");
  EXPECT_EQ(query(*l, "name='A'"), std::vector<int32_t>{});
  EXPECT_EQ(query(*l, "name='Renamed'"), (std::vector<int32_t>{1}));
  EXPECT_EQ(query(*l, "ele='99'"), (std::vector<int32_t>{3}));

  l->SaveData();
  auto again = OpenGpx(path);
  auto find = [&](const std::string& name) {
    const std::vector<int32_t> u = query(*again, "name='" + name + "'");
    return u.size() == 1 ? u[0] : -1;
  };
  const int32_t a = find("Renamed"), b = find("B");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(text(*again, a, "desc"), "<none>");
  EXPECT_EQ(text(*again, b, "desc"), "new");
  EXPECT_EQ(query(*again, "ele='99'").size(), 1u);
  EXPECT_EQ(query(*again, "ele='11x'").size(), 1u);
  EXPECT_EQ(query(*again, "name='A'").size(), 0u);
}

// The read values are kept in blocks that grow from a few kilobytes: runs of
// values of every size about the blocks' (those that fill a block exactly,
// pass one by a byte, are longer than the largest block) each come back
// whole and as their own.
TEST(GpxValues, ValuesOfEverySizeAboutTheBlocksComeBackWhole) {
  const size_t sizes[] = {1,     4000,   96,     4095,  4097,   8192,    1,       16000, 65536,
                          70000, 300000, 524288, 1,     900000, 1048576, 1048577, 5,     2100000};
  std::vector<std::string> values;
  std::string doc = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\">";
  for (size_t i = 0; i < std::size(sizes); ++i) {
    // Each value tells its place at both ends and in between.
    std::string v(sizes[i], char('a' + i % 26));
    v.front() = char('A' + i % 26);
    v.back() = char('A' + (i + 1) % 26);
    if (v.size() > 2) v[v.size() / 2] = '0' + char(i % 10);
    values.push_back(v);
    doc += "<wpt lat=\"1\" lon=\"" + std::to_string(i) + "\"><desc>" + v + "</desc></wpt>";
  }
  doc += "</gpx>\n";
  const std::string path = folder() + "/sizes.gpx";
  std::ofstream(path, std::ios::binary) << doc;
  auto l = OpenGpx(path);
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string got = text(*l, int32_t(i + 1), "desc");
    EXPECT_EQ(got.size(), values[i].size()) << i;
    EXPECT_TRUE(got == values[i]) << i;
  }
}
