// The XML layers (GPX, KML, GML) hold their file's objects only in the
// store: reverting the edits reads the file again, so the objects and the
// values read come back unedited, and a save after a revert has nothing to
// write. An edit after the revert is saved and reopened as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Builds the folder once per process: the static is set by the lambda on the first call, so later
// calls return the same path without creating the directory again.
std::string folder() {
  static const std::string dir = [] {
    const std::string d = exchange_test::TempDir() + "/xml_revert";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Turns a field of one shape into a string for assertions, with distinct markers for a missing
// shape, a field the layer lacks (so a removed field reads "<no field>") and an empty or null
// value.
std::string text(TGIS_LayerVector& l, int32_t uid, const std::string& name) {
  TGIS_Shape* s = l.GetShape(uid);
  if (!s) return "<no shape>";
  if (l.FindField(name) < 0) return "<no field>";
  const TGIS_Variant v = l.GetFieldEx(s, name);
  return v.IsEmptyOrNull() ? std::string("<none>") : v.AsString();
}

// One format under test: the file name, a factory for a fresh layer of that format, the document
// written to disk, and the uid, field name and value that the open file must read.
struct Case {
  const char* file;
  std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  const char* doc;
  int32_t uid;
  const char* field;
  const char* read;
};

}  // namespace

TEST(XmlLayersRevert, RevertReadsTheFileAgainAndASaveAfterItKeepsTheFile) {
  const Case cases[] = {
      {"r.gpx", [] { return std::make_unique<TGIS_LayerGPX>(); },
       "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
       "<wpt lat=\"1\" lon=\"2\"><name>A</name></wpt><trk><name>T</name><trkseg><trkpt lat=\"3\" lon=\"4\">"
       "<ele>10</ele></trkpt><trkpt lat=\"5\" lon=\"6\"><ele>11</ele></trkpt></trkseg></trk></gpx>\n",
       3, "ele", "10"},
      {"r.kml", [] { return std::make_unique<TGIS_LayerKML>(); },
       "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document><Placemark><name>P</name>"
       "<description><![CDATA[POP=7<BR>]]></description><Point><coordinates>1,2</coordinates></Point>"
       "</Placemark></Document></kml>\n",
       1, "POP", "7"},
      {"r.gml", [] { return std::make_unique<TGIS_LayerGML>(); },
       "<?xml version=\"1.0\"?>\n<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://x\">"
       "<gml:featureMember><g:F><g:N>a</g:N><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point>"
       "</g:F></gml:featureMember></g:C>\n",
       1, "N", "a"},
  };
  // Each case rewrites its document with trunc, so a file saved by an earlier run never leaks into
  // this one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = folder() + "/" + c.file;
    // Binary mode keeps the bytes exactly as in doc, which the byte-for-byte comparison after the
    // save depends on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.doc;
    std::unique_ptr<TGIS_LayerVector> l = c.make();
    l->Path = path;
    l->UseConfig = false;
    l->Open();
    ASSERT_EQ(text(*l, c.uid, c.field), c.read);

    // Both a value and the schema are changed, so the revert below must undo each kind of edit.
    l->SetField(l->GetShape(c.uid), c.field, TGIS_Variant("edited"));
    l->AddField("EXTRA", gisFieldTypeString, 5, 0);
    ASSERT_EQ(text(*l, c.uid, c.field), "edited");
    l->RevertAll();
    // After the revert the layer must report no pending change; the save below is then expected to
    // leave the file as written.
    EXPECT_FALSE(l->IsModified);
    EXPECT_EQ(text(*l, c.uid, c.field), c.read);
    EXPECT_LT(l->FindField("EXTRA"), 0);
    l->SaveData();
    // The file must still equal the document exactly, so a save with nothing to write must not
    // rewrite it in the layer's own form.
    EXPECT_EQ(exchange_test::ReadText(path), c.doc);

    // Edits after the revert are saved as usual.
    l->SetField(l->GetShape(c.uid), c.field, TGIS_Variant("again"));
    // Saves the post-revert edit, then opens a second layer from the same factory to read the file
    // back.
    l->SaveData();
    std::unique_ptr<TGIS_LayerVector> reopened = c.make();
    reopened->Path = path;
    reopened->UseConfig = false;
    reopened->Open();
    // Every shape is scanned instead of looking up c.uid, so the check holds wherever the edited
    // value lands in the reopened file.
    bool found = false;
    for (reopened->MoveFirst(GisWholeWorld(), "", true); !reopened->Eof(); reopened->MoveNext())
      if (text(*reopened, reopened->Shape()->getUid(), c.field) == "again") found = true;
    EXPECT_TRUE(found);
  }
}

namespace {

// The first vertex of the shape of uid, "<no shape>" when there is none.
std::string firstPoint(TGIS_LayerVector& l, int32_t uid) {
  // A shape flagged deleted counts as absent, which lets the delete-then-revert steps be told
  // apart.
  TGIS_Shape* s = l.GetShape(uid);
  if (!s || s->getDeleted()) return "<no shape>";
  // A shape with no part, or an empty first part, reads "<empty>" instead of indexing past its
  // points.
  if (s->GetNumParts() < 1 || s->GetPartSize(0) < 1) return "<empty>";
  const TGIS_Point p = s->GetPoint(0, 0);
  // The first vertex and the vertex count, with std::to_string giving six decimals: a single point
  // (1,2) reads "1.000000 2.000000 / 1".
  return std::to_string(p.X) + " " + std::to_string(p.Y) + " / " + std::to_string(s->GetNumPoints());
}

// One format for the single-object revert: file, layer factory, document, the uids of two objects
// in it and the field holding their names.
struct OneCase {
  const char* file;
  std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  const char* doc;
  int32_t a, b;  // two objects of the file
  const char* field;
};

std::unique_ptr<TGIS_LayerVector> openCase(const OneCase& c, const std::string& path) {
  std::unique_ptr<TGIS_LayerVector> l = c.make();
  l->Path = path;
  l->UseConfig = false;
  l->Open();
  return l;
}

}  // namespace

// Reverting one object gives it back as the file has it, geometry and
// values, even after it was deleted; a new object goes away; the other
// edits of the layer stay and a save keeps them with the reverted object.
TEST(XmlLayersRevert, RevertOfOneObjectReadsItFromTheFile) {
  const OneCase cases[] = {
      {"one.gpx", [] { return std::make_unique<TGIS_LayerGPX>(); },
       "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
       "<wpt lat=\"1\" lon=\"2\"><name>A</name></wpt><wpt lat=\"3\" lon=\"4\"><name>B</name></wpt>"
       "<trk><name>T</name><trkseg><trkpt lat=\"5\" lon=\"6\"><ele>10</ele></trkpt>"
       "<trkpt lat=\"7\" lon=\"8\"><ele>11</ele></trkpt></trkseg></trk></gpx>\n",
       1, 3, "name"},
      {"one.kml", [] { return std::make_unique<TGIS_LayerKML>(); },
       "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document>"
       "<Placemark><name>A</name><LineString><coordinates>1,2 3,4 5,6</coordinates></LineString></Placemark>"
       "<Placemark><name>B</name><Point><coordinates>7,8</coordinates></Point></Placemark>"
       "</Document></kml>\n",
       1, 2, "name"},
      {"one.gml", [] { return std::make_unique<TGIS_LayerGML>(); },
       "<?xml version=\"1.0\"?>\n<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://x\">"
       "<gml:featureMember><g:F><g:N>A</g:N><gml:LineString><gml:coordinates>1,2 3,4 5,6</gml:coordinates>"
       "</gml:LineString></g:F></gml:featureMember>"
       "<gml:featureMember><g:F><g:N>B</g:N><gml:Point><gml:coordinates>7,8</gml:coordinates></gml:Point>"
       "</g:F></gml:featureMember></g:C>\n",
       1, 2, "N"},
  };
  for (const OneCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = folder() + "/" + c.file;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.doc;
    std::unique_ptr<TGIS_LayerVector> l = openCase(c, path);
    // Captured before any edit, these are what the file holds and what a revert must bring back.
    const std::string pointA = firstPoint(*l, c.a), pointB = firstPoint(*l, c.b);
    const std::string valueA = text(*l, c.a, c.field), valueB = text(*l, c.b, c.field);
    // Precondition: in every format, object a must read "A" straight from the file.
    ASSERT_EQ(valueA, "A");

    // A's geometry and value edited, B's value edited, a new object.
    TGIS_Shape* a = l->GetShape(c.a)->MakeEditable();
    // Reset drops A's geometry, and AddPart opens the part that AddPoint needs, leaving A as the
    // single vertex (50,60).
    a->Reset();
    a->AddPart();
    a->AddPoint({50, 60});
    l->SetField(l->GetShape(c.a), c.field, TGIS_Variant("A2"));
    l->SetField(l->GetShape(c.b), c.field, TGIS_Variant("B2"));
    TGIS_Shape* added = l->CreateShape(gisShapeTypePoint);
    added->AddPart();
    added->AddPoint({70, 80});
    // The new object's uid is kept so it can be reverted by uid later.
    const int32_t newUid = added->getUid();
    l->SetField(added, c.field, TGIS_Variant("C"));

    // Only A is reverted; the next checks show its geometry and value come back while B keeps
    // "B2".
    l->Revert(c.a);
    EXPECT_EQ(firstPoint(*l, c.a), pointA);
    EXPECT_EQ(text(*l, c.a, c.field), valueA);
    EXPECT_EQ(text(*l, c.b, c.field), "B2");
    // Reverting an object that is not in the file removes it, so it reads "<no shape>".
    l->Revert(newUid);
    EXPECT_EQ(firstPoint(*l, newUid), "<no shape>");

    // A deleted object comes back too.
    l->Delete(c.a);
    EXPECT_EQ(firstPoint(*l, c.a), "<no shape>");
    l->Revert(c.a);
    EXPECT_EQ(firstPoint(*l, c.a), pointA);

    // The save must write A as the file had it and B as "B2", with no trace of the reverted new
    // object "C".
    l->SaveData();
    std::unique_ptr<TGIS_LayerVector> r = openCase(c, path);
    int32_t count = 0;
    std::string names;
    for (r->MoveFirst(GisWholeWorld(), "", true); !r->Eof(); r->MoveNext()) {
      const TGIS_Shape* s = r->Shape();
      const std::string v = text(*r, s->getUid(), c.field);
      // Only the object named "A" is checked for geometry, to show the (50,60) edit was not saved.
      if (v == "A") {
        EXPECT_EQ(firstPoint(*r, s->getUid()), pointA);
      }
      // Values are joined as "A,B2,", so the searches below check presence, not order.
      names += v + ",";
      ++count;
    }
    EXPECT_NE(names.find("A,"), std::string::npos) << names;
    EXPECT_NE(names.find("B2,"), std::string::npos) << names;
    EXPECT_EQ(names.find("C,"), std::string::npos) << names;
    // B's geometry was never edited, so after the save it must match the original.
    EXPECT_EQ(firstPoint(*r, c.b), pointB);
  }
}

// A file changed behind the layer's back cannot say what an object was:
// the revert is refused and the edit stays.
TEST(XmlLayersRevert, RevertAfterTheFileChangedKeepsTheEdit) {
  const std::string path = folder() + "/changed.kml";
  const std::string doc =
      "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document><Placemark><name>A</name>"
      "<Point><coordinates>1,2</coordinates></Point></Placemark></Document></kml>\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << doc;
  TGIS_LayerKML l;
  l.Path = path;
  l.UseConfig = false;
  l.Open();
  l.SetField(l.GetShape(1), "name", TGIS_Variant("edited"));
  // Moving the modification time forward by five seconds makes the file look changed without
  // touching its bytes.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  // With the file changed, the layer refuses the revert by throwing EGIS_Exception.
  EXPECT_THROW(l.Revert(1), EGIS_Exception);
  // The refused revert must leave the unsaved edit in place.
  EXPECT_EQ(text(l, 1, "name"), "edited");
}
