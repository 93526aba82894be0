// Edits of a route's or track's geometry and of its vertex points, saved:
// the line's own vertices are written (an edited line keeps its edit) and
// each keeps the data of its vertex point, found by place or, when the
// counts differ, by position; a vertex without one gets a generated name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "GpxTestSupport.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string folder() {
  static const std::string dir = gpx_test::Folder("gpx_line_edits");
  return dir;
}

using gpx_test::OpenGpx;

// uid 1 the track, 2-4 its vertex points.
const char* const kDoc =
    "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
    "<trk><name>Tour</name><trkseg><trkpt lat=\"3\" lon=\"4\"><ele>10</ele></trkpt>"
    "<trkpt lat=\"5\" lon=\"6\"><ele>11</ele></trkpt><trkpt lat=\"7\" lon=\"8\"><ele>12</ele></trkpt>"
    "</trkseg></trk></gpx>\n";

std::string trkpts(const std::string& file) {
  const size_t a = file.find("<trkseg>"), b = file.find("</trkseg>");
  return a == std::string::npos || b == std::string::npos ? file : file.substr(a + 8, b - a - 8);
}

std::string pt(const char* lat, const char* lon, const std::string& child) {
  return std::string("<trkpt lat=\"") + lat + "\" lon=\"" + lon + "\">" + child + "</trkpt>";
}

}  // namespace

TEST(GpxLineEdits, TheLinesGeometryIsWrittenWithItsVerticesData) {
  struct Case {
    const char* what;
    std::function<void(TGIS_LayerGPX&)> edit;
    std::string want;
  };
  const Case cases[] = {
      {"a vertex of the line moved",
       [](TGIS_LayerGPX& l) { l.GetShape(1)->MakeEditable()->ImportFromWKT("LINESTRING (4 3, 60 50, 8 7)"); },
       pt("3", "4", "<ele>10</ele>") + pt("50", "60", "<ele>11</ele>") + pt("7", "8", "<ele>12</ele>")},
      {"a vertex point deleted", [](TGIS_LayerGPX& l) { l.Delete(3); },
       pt("3", "4", "<ele>10</ele>") + pt("5", "6", "<name>Tou1</name>") + pt("7", "8", "<ele>12</ele>")},
      {"a vertex added to the line",
       [](TGIS_LayerGPX& l) { l.GetShape(1)->MakeEditable()->ImportFromWKT("LINESTRING (4 3, 6 5, 7 6, 8 7)"); },
       pt("3", "4", "<ele>10</ele>") + pt("5", "6", "<ele>11</ele>") + pt("6", "7", "<name>Tou1</name>") +
           pt("7", "8", "<ele>12</ele>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder() + "/line.gpx";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kDoc;
    {
      auto l = OpenGpx(path);
      c.edit(*l);
      l->SaveData();
    }
    const std::string saved = exchange_test::ReadText(path);
    EXPECT_EQ(trkpts(saved), c.want);
    // No vertex comes back as a waypoint of its own.
    EXPECT_EQ(saved.find("<wpt"), std::string::npos);
    // Reopened, the line and its vertex points agree.
    auto again = OpenGpx(path);
    const std::string dump = exchange_dump::Layer(*again);
    const std::string line = exchange_dump::Geometry(again->GetShape(1));
    std::string points;
    const bool heights = again->GetShape(1)->getIs3D();
    for (again->MoveFirst(GisWholeWorld(), "GPXTYPE='wptI'", true); !again->Eof(); again->MoveNext()) {
      const TGIS_Point p = again->Shape()->GetPoint(0, 0);
      points += (points.empty() ? "" : ", ") + exchange_dump::Num(p.X) + " " + exchange_dump::Num(p.Y);
      // A line with heights: the vertex's height, 0 for a vertex without.
      if (heights) points += " " + exchange_dump::Num(again->Shape()->GetPoint3D(0, 0).Z);
    }
    EXPECT_EQ(line, "\"MULTILINESTRING ((" + points + "))\"") << dump;
  }
}
