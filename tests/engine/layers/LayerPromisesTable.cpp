// The table of the layer promises: one row per registered format, eight
// cells each, and what the promise tests share.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

#include <gtest/gtest-spi.h>

#include "LayerPromises.h"
#include "engine/database/GisLayerSql.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"
#include "engine/vector/GisGeometryFactory.h"
#include "support/PgServer.h"
#include "support/SqlLayerFixture.h"

namespace promises {

namespace {

// The connection file of a layer of the SQL family `storage` in a database
// of the cell's folder (SQLite) or of the test's server (PostgreSQL).
std::string sqlFile(const fs::path& dir, const std::string& storage, bool pg, const std::string& stem) {
  test_support::PgServer* server = pg ? test_support::PgServer::Shared() : nullptr;
  // Short names, unique in the program (the server is the program's own).
  static int made = 0;
  const std::string table = fmt::format("PROMISE_{}{}_{}", stem, storage.substr(0, 4), ++made);
  const std::string path = (dir / (table + ".kvzls")).string();
  std::ofstream(path) << "[RodadUVO Layer]\nStorage=" << storage << "\nLayer=" << table << "\n"
                      << (pg ? "Dialect=POSTGRESQL\n" : "Dialect=SQLITE\n")
                      << test_support::ConnectionLines(server, true, (dir / "layers.sqlite").string(), "");
  return path;
}

// The polygons shapefile imported into a new SQL layer; its file.
Cell sqlFromShapefile(const std::string& storage, bool pg) {
  return Made([storage, pg](const fs::path& dir) {
    const std::string path = sqlFile(dir, storage, pg, "P");
    // Through the factory: the layer of the family the file names.
    auto source = OpenLayer(Data("exchange/polygons.shp"));
    std::unique_ptr<TGIS_LayerAbstract> target = GisCreateLayer("", path);
    dynamic_cast<TGIS_LayerVector&>(*target).ImportLayer(dynamic_cast<TGIS_LayerVector*>(source.get()),
                                                          GisWholeWorld(), gisShapeTypeUnknown, "", false);
    return path;
  });
}
Cell sqlWrites(const std::string& storage, bool pg) {
  return Made([storage, pg](const fs::path& dir) { return sqlFile(dir, storage, pg, "W"); });
}

// A layer file written by ogr2ogr from a GeoJSON document of the test's:
// one feature whose fields are, in order, name (text "alpha"), n (integer
// 7), dt (date-time with milliseconds), t (time), big (64-bit integer
// 9007199254740993), long (a text of 300 letters) and after (integer 42).
// dt, t, big and long are the types the formats' Parts do not list.
Cell ogrWritten(const std::string& driver, const std::string& name, const std::string& options = "") {
  return Made([driver, name, options](const fs::path& dir) -> std::string {
    if (!HaveGdal()) return "";
    const std::string src = (dir / "src.geojson").string();
    std::ofstream(src) << R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                       << R"("geometry":{"type":"Point","coordinates":[10.5,20.25]},"properties":{)"
                       << R"("name":"alpha","n":7,"dt":"2024-02-29T13:45:30.250","t":"13:45:30",)"
                       << R"("big":9007199254740993,"long":")" << std::string(300, 'x')
                       << R"(","after":42}}]})";
    const std::string out = (dir / name).string();
    if (!Run("ogr2ogr -f '" + driver + "' " + options + " '" + out + "' '" + src + "'")) return "";
    return out;
  });
}

// Polygons of the tests' own (a ring with a hole, a triangle, two parts,
// one without a name) as a GeoJSON document, which ogr2ogr writes into
// another program's file for an edit cell: fields name (text), intval
// (integer) and floatval (real).
const char* const kEditSource =
    R"({"type":"FeatureCollection","features":[)"
    R"({"type":"Feature","properties":{"name":"aaaaa","intval":33,"floatval":44.123456},"geometry":)"
    R"({"type":"Polygon","coordinates":[[[-1,-1],[-1,3],[3,3],[3,2],[2,2],[2,-1],[-1,-1]],)"
    R"([[-0.5,1.5],[1.5,1.5],[1.5,-0.5],[-0.5,-0.5],[-0.5,1.5]]]}},)"
    R"({"type":"Feature","properties":{"name":"Aaaaa","intval":-7,"floatval":0.5},"geometry":)"
    R"({"type":"Polygon","coordinates":[[[5.7,5.3],[6.7,4.3],[4.7,4.3],[5.7,5.3]]]}},)"
    R"({"type":"Feature","properties":{"name":"bbb","intval":0,"floatval":-1.25},"geometry":)"
    R"({"type":"MultiPolygon","coordinates":[[[[10,10],[12,10],[12,12],[10,10]]],[[[14,10],[16,10],[16,12],[14,10]]]]}},)"
    R"({"type":"Feature","properties":{"name":null,"intval":5,"floatval":2},"geometry":)"
    R"({"type":"Polygon","coordinates":[[[20,0],[22,0],[22,2],[20,0]]]}})"
    R"(]})";

// The edit cell's file of another program: kEditSource written by ogr2ogr
// with the driver and options; `drop` names files of the output to remove.
Cell ogrEditSample(const std::string& driver, const std::string& name, const std::string& options = "",
                   const std::vector<std::string>& drop = {}) {
  return Made([driver, name, options, drop](const fs::path& dir) -> std::string {
    if (!HaveGdal()) return "";
    const std::string src = (dir / "edit_source.geojson").string();
    std::ofstream(src) << kEditSource;
    const std::string out = (dir / name).string();
    if (!Run("ogr2ogr -f '" + driver + "' " + options + " '" + out + "' '" + src + "'")) return "";
    fs::remove(src);
    for (const std::string& d : drop) fs::remove(dir / d);
    return out;
  });
}

// A drawing made by ezdxf with what other programs keep in one (after a
// line of layer "0", the one edited): layers on, off and frozen with
// colours, line types and weights, a line of its own
// line type and weight, a hatch of a pattern, a text holding a Windows
// path, and a line and a viewport in paper space.
Cell ezdxfDrawing(const std::string& name) {
  return Made([name](const fs::path& dir) -> std::string {
    const std::string out = (dir / name).string(), script = (dir / "make.py").string();
    std::ofstream(script) << R"(import sys, ezdxf
d = ezdxf.new("R2000", setup=True)
d.layers.add("ON", color=1)
d.layers.add("OFF", color=2).off()
d.layers.add("FRZ", color=4).freeze()
d.layers.add("DASH", color=3, linetype="DASHED", lineweight=50)
m = d.modelspace()
m.add_line((9, 9), (9, 10))
m.add_line((0, 0), (1, 1), dxfattribs={"layer": "DASH"})
m.add_line((0, 0), (2, 1), dxfattribs={"layer": "ON", "linetype": "DASHED", "lineweight": 35})
m.add_line((0, 0), (2, 2), dxfattribs={"layer": "OFF"})
m.add_point((5, 5), dxfattribs={"layer": "FRZ"})
m.add_text("C:\Pictures\Rome", dxfattribs={"insert": (3, 3), "height": 0.5})
h = m.add_hatch(color=5)
h.set_pattern_fill("ANSI31", scale=0.5)
h.paths.add_polyline_path([(0, 0), (10, 0), (10, 10), (0, 10)], is_closed=True)
p = d.layout("Layout1")
p.add_viewport(center=(5, 5), size=(10, 10), view_center_point=(0, 0), view_height=20)
p.add_line((0, 0), (5, 5), dxfattribs={"layer": "ON"})
d.saveas(sys.argv[1])
)";
    if (!Run("/usr/bin/python3 '" + script + "' '" + out + "'")) return "";
    return out;
  });
}

// A pair as a mapping program writes it, with every kind of object the
// format has (point, line, polyline of one and of two sections, region,
// arc, text, rectangle, rounded rectangle, ellipse, multipoint,
// collection) and a row without an object; their pens, brushes, symbols
// and fonts. The edit is a name; the objects the layer keeps but does
// not draw, and the row without one, must come back as they were.
Cell mifEveryKind() {
  return Made([](const fs::path& dir) {
    const std::string base = (dir / "every_kind").string();
    std::ofstream(base + ".mif")
        << "Version 300\nCharset \"WindowsLatin1\"\nDelimiter \",\"\nCoordSys NonEarth Units \"m\" "
           "Bounds (-1000, -1000) (1000, 1000)\nColumns 3\n  name Char(24)\n  n Integer\n  when Date\nData\n\n"
           "Point 1 2\n    Symbol (35,0,12)\n"
           "Line 0 0 5 5\n    Pen (1,2,0)\n"
           "Pline 3\n0 0\n1 1\n2 0\n    Pen (2,2,255)\n"
           "Pline Multiple 2\n  2\n0 10\n1 11\n  2\n2 10\n3 11\n    Pen (1,2,0)\n"
           "Region 2\n  5\n0 0\n10 0\n10 10\n0 10\n0 0\n  4\n2 2\n4 2\n4 4\n2 2\n"
           "    Pen (1,2,0)\n    Brush (2,16777215,0)\n    Center 5 5\n"
           "Arc 0 0 10 10\n  0 90\n    Pen (1,2,0)\n"
           "Text\n    \"label text\"\n    20 20 25 22\n    Font (\"Arial\",0,0,0)\n    Angle 15\n"
           "Rect 30 30 40 35\n    Pen (1,2,0)\n    Brush (2,16711680,0)\n"
           "Roundrect 50 50 60 55\n  1.5\n    Pen (1,2,0)\n    Brush (1,0,16777215)\n"
           "Ellipse 70 70 80 76\n    Pen (1,2,0)\n    Brush (2,65280,0)\n"
           "Multipoint 3\n1 1\n2 2\n3 3\n    Symbol (35,0,12)\n"
           "Collection 2\n  Multipoint 2\n5 5\n6 6\n    Symbol (35,0,12)\n  Pline 2\n5 5\n6 6\n    Pen (1,2,0)\n"
           "none\n";
    std::ofstream(base + ".mid") << "\"point\",1,20240229\n\"line\",2,19991231\n\"pline\",3,\n\"two sections\",4,\n"
                                    "\"region\",5,20000101\n\"arc\",6,\n\"text\",7,\n\"rect\",8,\n\"roundrect\",9,\n"
                                    "\"ellipse\",10,\n\"multipoint\",11,\n\"collection\",12,\n\"no object\",13,20240101\n";
    return base + ".mif";
  });
}

// The value an edit cell writes: a text that no fact of a file holds
// (a one-letter value would also be found in a style or a name).
const char* const kEditMark = "edit-mark-Q7z";

// A picture of 4 x 1 pixels made by GDAL: opaque black, transparent, red,
// opaque black, in the way `kind` gives transparency.
Cell blackPicture(const std::string& kind, const std::string& name) {
  return Made([kind, name](const fs::path& dir) -> std::string {
    if (!HaveGdal()) return "";
    const std::string out = (dir / name).string();
    const std::string script = (dir / "make.py").string();
    std::ofstream(script) << "from osgeo import gdal\n"
                             "import sys\n"
                             "kind, out = sys.argv[1], sys.argv[2]\n"
                             "mem = gdal.GetDriverByName('MEM')\n"
                             "if kind in ('palette', 'gif'):\n"
                             "  ds = mem.Create('', 4, 1, 1, gdal.GDT_Byte)\n"
                             "  ds.GetRasterBand(1).WriteRaster(0, 0, 4, 1, bytes([0, 1, 2, 0]))\n"
                             "  ct = gdal.ColorTable()\n"
                             "  ct.SetColorEntry(0, (0, 0, 0, 255))\n"
                             "  ct.SetColorEntry(1, (0, 0, 0, 0) if kind == 'palette' else (9, 9, 9, 255))\n"
                             "  ct.SetColorEntry(2, (255, 0, 0, 255))\n"
                             "  ds.GetRasterBand(1).SetColorTable(ct)\n"
                             "  if kind == 'gif': ds.GetRasterBand(1).SetNoDataValue(1)\n"
                             "else:\n"
                             "  ds = mem.Create('', 4, 1, 4, gdal.GDT_Byte)\n"
                             "  for b, v in enumerate(([0, 0, 255, 0], [0, 0, 0, 0], [0, 0, 0, 0], [255, 0, 255, 255])):\n"
                             "    ds.GetRasterBand(b + 1).WriteRaster(0, 0, 4, 1, bytes(v))\n"
                             "  ds.GetRasterBand(4).SetColorInterpretation(gdal.GCI_AlphaBand)\n"
                             "drv = 'GIF' if kind == 'gif' else 'PNG'\n"
                             "gdal.GetDriverByName(drv).CreateCopy(out, ds)\n";
    if (!Run("/usr/bin/python3 '" + script + "' " + kind + " '" + out + "'")) return "";
    return out;
  });
}

// The cell of a read-only format for the writer's columns.
Cell readOnly(const std::string& what) { return NotFor("the format is read only (" + what + "): nothing is written"); }

const char* kRaster = "a raster layer has no features: nothing is exported through the vector writers";
const char* kRasterValues = "a raster layer has no attribute values";
const char* kVectorBlack = "a vector layer draws no picture with transparency";
const char* kVectorGrid =
    "a vector layer has no grid nor bitmap; its Locate after a paint is checked in the turned column's walk";

std::vector<Row> makeRows() {
  std::vector<Row> t;
  auto row = [&](std::string name, std::string format) -> Row& {
    t.push_back(Row{});
    t.back().name = std::move(name);
    t.back().format = std::move(format);
    return t.back();
  };

  // ---- vector formats that write
  {
    Row& r = row("SHP", "SHP");
    const Cell polygons = Files({"exchange/polygons.shp", "exchange/polygons.shx", "exchange/polygons.dbf",
                                 "exchange/polygons.cpg"});
    r.cells[Paints] = polygons;
    r.cells[Turned] = polygons;
    r.cells[Scope] = Writes("out.shp");
    // dBASE: a text column holds at most 254 bytes; a date column (D) holds
    // the day only; numbers are written as decimal text, the column widened
    // to the longest; no value is a column of blanks.
    r.cells[Values] = With(Writes("out.shp"), {{"date", "day"}, {"empty", "a blank text is no value"}});
    // OGR writes no column for a time of day into dBASE (it warns).
    r.cells[Foreign] = With(ogrWritten("ESRI Shapefile", "ogr.shp"), {{"absent", "t"}});
    r.cells[Edit] = With(ogrEditSample("ESRI Shapefile", "polys.shp"),
                         // Letters the table's code page (Latin-1, by
                         // its language driver mark) has no place for.
                         {{"field", "name"}, {"value", "правка 日本"}});
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }
  {
    Row& r = row("MIF", "MIF");
    const Cell polygons = Files({"exchange/mif_polygons.mif", "exchange/mif_polygons.mid"});
    r.cells[Paints] = polygons;
    r.cells[Turned] = polygons;
    r.cells[Scope] = Writes("out.mif");
    // Dates with a time go to DateTime columns, times to Time columns;
    // nothing between separators is no value, for every type.
    r.cells[Values] = With(Writes("out.mif"), {{"empty", "nothing between separators"}});
    // ogr2ogr writes a 64-bit integer to MapInfo as a real column: the file
    // itself holds 9.00719925474099e+15.
    r.cells[Foreign] = With(ogrWritten("MapInfo File", "ogr.mif", "-dsco FORMAT=MIF"), {{"big", "a real in the file"}});
    r.cells[Edit] = With(mifEveryKind(), {{"field", "name"}, {"value", kEditMark}});
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }
  {
    Row& r = row("DXF", "DXF");
    const Cell drawing = Files({"cadxml/dxf/drawing.dxf"});
    r.cells[Paints] = drawing;
    r.cells[Turned] = drawing;
    r.cells[Scope] = Writes("out.dxf");
    // Each field travels as text in the entity's extended data and reads
    // back as a text field: a number, date or logical as its text; no
    // value and an empty text are written as nothing after "=", which
    // reads back as no value.
    r.cells[Values] = With(Writes("out.dxf"), {{"empty", "nothing after the name"}});
    r.cells[Foreign] = NotFor("a drawing has no attribute schema: OGR writes its fixed entity fields");
    r.cells[Edit] = With(ezdxfDrawing("styles.dxf"),
                         // The layer name: OGR shows a label twice (text and
                         // style), the check counts one fact per edit. The
                         // drawing is saved as version 2000, its entities'
                         // subclass markers (OGR's SubClasses field) as the
                         // writer writes them.
                         {{"field", "DXF_LAYER"}, {"peer field", "Layer"}, {"value", kEditMark}, {"form", "SubClasses"}});
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }
  {
    Row& r = row("DLG", "DLG");
    const Cell roads = Files({"exchange/dlg/roads.opt"});
    r.cells[Paints] = roads;
    r.cells[Turned] = roads;
    r.cells[Scope] = Writes("out.opt");
    // A line graph holds, per element, its letter and six attribute codes
    // in columns of six characters: magnitudes (a sign is not kept), no
    // code written as 0, a record of one value kept so; a wider code is
    // refused. Its own rows stand for the source's fields.
    r.cells[Values] = With(Writes("out.opt"), {{"codes", "letter and six codes"}});
    r.cells[Foreign] = NotFor("no other program here writes line graphs");
    r.cells[Edit] = NotFor("no other program here writes line graphs");
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }
  {
    Row& r = row("GPX", "GPX");
    const Cell sample = Files({"cadxml/gpx/ogr_sample.gpx"});
    r.cells[Paints] = sample;
    r.cells[Turned] = sample;
    r.cells[Scope] = Writes("out.gpx");
    // Each field of another layer goes out as an element of its name (one
    // of the schema's, else in the extensions), as text: it reads back as
    // that text (a number, a date, a logical as their texts); an empty text
    // and no value write no element.
    r.cells[Values] = With(Writes("out.gpx"), {{"empty", "no element"}});
    // Fields the schema has no element for: ogr2ogr writes them into the
    // extensions when told to, a 64-bit integer as a real (the file holds
    // 9007199254740992.0).
    // OGR reads them back under the extensions' prefix ("ogr_n").
    r.cells[Foreign] = With(ogrWritten("GPX", "ogr.gpx", "-dsco GPX_USE_EXTENSIONS=YES"),
                            {{"big", "a real in the file"}, {"peer prefix", "ogr_"}});
    // A device's file: line styles and track point data in the
    // extensions, under their own namespaces; the edit is a style's value.
    r.cells[Edit] = With(Files({"cadxml/gpx/device_extensions.gpx"}), {{"field", "line_color"}, {"peer field", "gpx_style_line"}, {"value", kEditMark}});
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }
  {
    Row& r = row("KML", "KML");
    const Cell sample = Files({"cadxml/kml/ogr_sample.kml"});
    r.cells[Paints] = sample;
    r.cells[Turned] = sample;
    r.cells[Scope] = Writes("out.kml");
    // Each field goes out as a value of the description (or of the
    // extended data when the description cannot carry it), as text: it
    // reads back as that text; an empty text and no value write nothing.
    r.cells[Values] = With(Writes("out.kml"), {{"empty", "no pair"}});
    // ogr2ogr writes a typed schema (int, float, string) and each value as
    // its schema's data; the values read as text, the 64-bit integer as
    // the real the file holds (9.00719925474099e+15).
    r.cells[Foreign] = With(ogrWritten("KML", "ogr.kml"), {{"big", "a real in the file"}});
    r.cells[Edit] = With(ogrEditSample("KML", "polys.kml"), {{"field", "name"}, {"value", kEditMark}});
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }
  {
    Row& r = row("GML", "GML");
    const Cell things = Files({"cadxml/gml/things.gml", "cadxml/gml/things.xsd"});
    r.cells[Paints] = things;
    r.cells[Turned] = things;
    r.cells[Scope] = Writes("out.gml");
    // The store holds an empty text as no value; no value is written as
    // an empty element (a text) or xsi:nil (any other type), which OGR
    // reads as null too.
    r.cells[Values] = With(Writes("out.gml"), {{"empty", "an empty text is no value"}});
    r.cells[Foreign] = ogrWritten("GML", "ogr.gml");
    // A GML 3 document of ogr2ogr without its schema (its features,
    // identifiers, srsName and version are another program's).
    r.cells[Edit] = With(ogrEditSample("GML", "polys.gml", "-dsco FORMAT=GML3", {"polys.xsd"}),
                         {{"field", "name"}, {"value", kEditMark}});
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }
  // SQL layers: the own-schema family on SQLite and on PostgreSQL, and the
  // simple-features family (searches) on both.
  for (bool pg : {false, true}) {
    Row& r = row(pg ? "KVZLS on PostgreSQL" : "KVZLS on SQLite", "KVZLS");
    r.postgres = pg;
    const Cell layer = sqlFromShapefile("Native", pg);
    r.cells[Paints] = layer;
    r.cells[Turned] = layer;
    r.cells[Scope] = sqlWrites("Native", pg);
    // The schema keeps a boolean as the letter Y or N. A value not held
    // is SQL NULL, read as such through the stored value (GetField gives
    // a field type's default for it, whatever the format); an empty text
    // is null already in the vector layer that is exported.
    r.cells[Values] = With(sqlWrites("Native", pg),
                           {{"boolean", "Y or N"}, {"null", "stored"}, {"empty", "the source holds it as null"}});
    r.cells[Foreign] = Made([pg](const fs::path& dir) {
      const std::string path = sqlFile(dir, "Native", pg, "F");
      test_support::ImportShapefile<TGIS_LayerSqlAbstract>(path, "polygons");
      return path;
    });
    r.cells[Edit] = With(Made([pg](const fs::path& dir) {
                           const std::string path = sqlFile(dir, "Native", pg, "E");
                           test_support::ImportShapefile<TGIS_LayerSqlAbstract>(path, "polygons");
                           return path;
                         }),
                         {{"field", "NAME"}, {"value", kEditMark}});
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }
  for (bool pg : {false, true}) {
    Row& r = row(pg ? "KVZLS simple features on PostgreSQL" : "KVZLS simple features on SQLite", "KVZLS");
    r.postgres = pg;
    const Cell layer = sqlFromShapefile("OpenGisBlob", pg);
    r.cells[Paints] = layer;
    r.cells[Turned] = layer;
    r.cells[Scope] = sqlWrites("OpenGisBlob", pg);
    for (Column c : {Values, Foreign, Edit})
      r.cells[c] = NotFor("the simple-features family shares the own-schema family's values and saves (rows above)");
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }

  // ---- vector formats read only
  struct ReadOnlyVector {
    const char* format;
    std::vector<std::string> files;
    const char* foreign;
  } readOnlyVectors[] = {
      {"TAB", {"exchange/tab_points.tab", "exchange/tab_points.map", "exchange/tab_points.id", "exchange/tab_points.dat"}, ""},
      {"E00", {"exchange/e00/cover.e00"}, "an export file has the coverage's fixed tables"},
      {"DGN", {"cadxml/dgn/sample.dgn"}, "a design file has no attribute schema: OGR writes its fixed element fields"},
      {"TIGER", {"exchange/tiger/TGR99001.RT1", "exchange/tiger/TGR99001.RT2", "exchange/tiger/TGR99001.RTC", "exchange/tiger/TGR99001.RTZ"},
       "chain files have the census' fixed record layout"},
      {"GDF", {"exchange/gdf/roads.gdf"}, "no other program here writes data files of this kind"},
      {"SDTS", {"exchange/sdts/TVECCATD.DDF", "exchange/sdts/TVECAHYD.DDF", "exchange/sdts/TVECIDEN.DDF",
                "exchange/sdts/TVECIREF.DDF", "exchange/sdts/TVECLE01.DDF", "exchange/sdts/TVECNO01.DDF",
                "exchange/sdts/TVECPC01.DDF", "exchange/sdts/TVECXREF.DDF"},
       "no other program here writes transfers"},
      {"VPF", {"exchange/vpf/roadl.lft", "exchange/vpf/roadl.lfx", "exchange/vpf/edg", "exchange/vpf/edx", "exchange/vpf/char.vdt"},
       "no other program here writes product format tables"},
  };
  for (const auto& v : readOnlyVectors) {
    Row& r = row(v.format, v.format);
    r.cells[Paints] = Files(v.files);
    r.cells[Turned] = Files(v.files);
    r.cells[Scope] = readOnly("no writer");
    r.cells[Values] = readOnly("no writer");
    r.cells[Foreign] = std::string(v.format) == "TAB"
                           ? With(ogrWritten("MapInfo File", "ogr.tab"), {{"big", "a real in the file"}})
                           : NotFor(v.foreign);
    r.cells[Edit] = readOnly("no save");
    r.cells[Black] = NotFor(kVectorBlack);
    r.cells[AfterPaint] = NotFor(kVectorGrid);
  }

  // ---- grids and pictures
  struct Raster {
    const char* format;
    std::vector<std::string> files;
    const char* black;  // empty: a picture with transparency is checked
  } rasters[] = {
      {"ADF", {"aig/ints1/hdr.adf", "aig/ints1/dblbnd.adf", "aig/ints1/sta.adf", "aig/ints1/w001001.adf", "aig/ints1/w001001x.adf"},
       "a grid has no picture transparency: cells without value show the background"},
      {"BT", {"grids/bt_float.bt"}, "a grid has no picture transparency"},
      {"DEM", {"grids/usgs_utm.dem"}, "a grid has no picture transparency"},
      {"DTED", {"grids/n10w004.dt0"}, "a grid has no picture transparency"},
      {"GRD", {"grids/aai_int.grd"}, "a grid has no picture transparency"},
      {"FLT", {"grids/arc_float.flt", "grids/arc_float.hdr"}, "a grid has no picture transparency"},
      {"IMG", {"hfa/int16_rle.img"}, "a grid has no picture transparency"},
      {"BIL", {"grids/bil_int16.bil", "grids/bil_int16.hdr"}, "a grid has no picture transparency"},
      {"TIFF", {"tiff/rgb_lzw_strip_le.tif"}, "the picture transparency the promise names is PNG's, GIF's and a service's"},
      {"JPG", {"picture_layers/rgb.jpg", "picture_layers/rgb.jgw"}, "a JPEG picture has no transparency"},
      {"BMP", {"picture_layers/pal8.bmp", "picture_layers/pal8.bpw"}, "the layer draws a bitmap's pixels opaque"},
      {"PNG", {"picture_layers/rgb8.png", "picture_layers/rgb8.pgw"}, ""},
      {"GIF", {"picture_layers/pal8.gif", "picture_layers/pal8.gfw"}, ""},
      {"JP2", {"jp2/rgb.jp2", "jp2/rgb.j2w"}, "the JPEG 2000 layer draws its pictures opaque"},
      {"CADRG", {"cadrg/conformance/A.TOC", "cadrg/conformance/F0000000.TL1"}, "the frames' transparent index is not black"},
      {"MRSID", {"mrsid/double.sid", "mrsid/double.sdw"}, "the wrapper's pictures are opaque"},
      {"KVZPS", {"pixelstore/store.kvzps", "pixelstore/store.sqlite"}, "the tile store's tiles are opaque"},
  };
  for (const auto& x : rasters) {
    Row& r = row(x.format, x.format);
    r.cells[Paints] = Files(x.files);
    r.cells[Turned] = Files(x.files);
    r.cells[Scope] = NotFor(kRaster);
    r.cells[Values] = NotFor(kRasterValues);
    r.cells[Foreign] = NotFor(kRasterValues);
    r.cells[Edit] = NotFor("a raster layer edits no feature values");
    const std::string f = x.format;
    if (f == "PNG")
      r.cells[Black] = With(blackPicture("palette", "black.png"), {{"also", "rgba"}});
    else if (f == "GIF")
      r.cells[Black] = blackPicture("gif", "black.gif");
    else
      r.cells[Black] = NotFor(x.black);
    r.cells[AfterPaint] = Files(x.files);
    if (f == "TIFF") {
      // A GeoTIFF of 400 x 300 with overviews, which a zoomed-out paint reads.
      r.cells[AfterPaint] = Made([](const fs::path& dir) -> std::string {
        if (!HaveGdal()) return "";
        const std::string out = (dir / "overviews.tif").string();
        const std::string script = (dir / "make.py").string();
        std::ofstream(script) << "from osgeo import gdal\n"
                                 "import sys\n"
                                 "ds = gdal.GetDriverByName('GTiff').Create(sys.argv[1], 400, 300, 3, gdal.GDT_Byte)\n"
                                 "ds.SetGeoTransform((1000, 2, 0, 5000, 0, -2))\n"
                                 "for b in range(3):\n"
                                 "  ds.GetRasterBand(b + 1).WriteRaster(0, 0, 400, 300, bytes(((x * 7 + y * 3 * (b + 1)) % 251)"
                                 " for y in range(300) for x in range(400)))\n"
                                 "ds.BuildOverviews('AVERAGE', [2, 4, 8])\n"
                                 "ds = None\n";
        return Run("/usr/bin/python3 '" + script + "' '" + out + "'") ? out : "";
      });
    }
  }
  // The RGBA picture of the PNG row.
  {
    Row& r = row("PNG with alpha", "PNG");
    for (int c = 0; c < kColumns; ++c) r.cells[c] = NotFor("the PNG row above checks it");
    r.cells[Black] = blackPicture("rgba", "black_rgba.png");
  }
  {
    Row& r = row("ECW", "ECW");
    for (int c = 0; c < kColumns; ++c)
      r.cells[c] = NotFor("no wavelet encoder on this machine makes a file; the JPEG 2000 row checks the same layer class");
  }
  {
    Row& r = row("SDTSRASTER", "SDTSRASTER");
    for (int c = 0; c < kColumns; ++c)
      r.cells[c] = NotFor("no raster profile transfer can be made here: GDAL reads the profile but does not write it");
  }
  {
    Row& r = row("WMS", "WMS");
    // A service answering with a picture of the tests' (GDAL's rendering of
    // it is the peer's).
    auto service = [](const std::string& picture) {
      return Made([picture](const fs::path& dir) {
        fs::copy_file(Data(picture), dir / "answer.png", fs::copy_options::overwrite_existing);
        return (dir / "answer.png").string();
      });
    };
    r.cells[Paints] = service("picture_layers/rgb8.png");
    r.cells[Turned] = NotFor("a service draws what it is asked for: the viewer's rotation is the service's");
    r.cells[Scope] = NotFor(kRaster);
    r.cells[Values] = NotFor(kRasterValues);
    r.cells[Foreign] = NotFor(kRasterValues);
    r.cells[Edit] = NotFor("a service is read only");
    r.cells[Black] = blackPicture("palette", "answer.png");
    r.cells[AfterPaint] = NotFor("a service keeps no pixels of its own: each read asks the service again");
  }
  return t;
}

}  // namespace

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = makeRows();
  return rows;
}

fs::path FreshDir(const std::string& name) {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / ("cc_promises_" + std::to_string(::getpid()));
    fs::remove_all(r);
    fs::create_directories(r);
    static std::string removeAtExit;
    removeAtExit = r.string();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(removeAtExit, ec);
    });
    return r;
  }();
  std::string safe = name;
  for (char& c : safe)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  const fs::path dir = root / safe;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::unique_ptr<TGIS_LayerAbstract> OpenLayer(const std::string& path) {
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  if (!l) throw std::runtime_error("no layer for " + path);
  l->UseConfig = false;
  l->Open();
  return l;
}

std::string Show(const TGIS_Variant& v) {
  switch (v.VarType()) {
    case TGIS_VariantType::Empty:
    case TGIS_VariantType::Null: return "null";
    case TGIS_VariantType::Boolean: return v.AsBoolean() ? "true" : "false";
    case TGIS_VariantType::Integer:
    case TGIS_VariantType::Int64: return fmt::format("{}", v.AsInt64());
    case TGIS_VariantType::Date: return GisDateTimeToIsoStr(v.AsDouble());
    case TGIS_VariantType::String: return v.AsString();
    default: {
      const double d = v.AsDouble();
      if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return fmt::format("{}", int64_t(d));
      return fmt::format("{}", d);
    }
  }
}

// A WKT text with every number to 12 significant digits: text formats
// write coordinates with 15, and a reader's transformations (a drawing's
// object coordinates) leave the last digits of a double apart.
std::string roundedWkt(const std::string& wkt) {
  std::string out;
  for (size_t i = 0; i < wkt.size();) {
    const char c = wkt[i];
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      size_t j = i;
      while (j < wkt.size() && (std::isdigit(static_cast<unsigned char>(wkt[j])) || wkt[j] == '-' || wkt[j] == '.' ||
                                wkt[j] == 'e' || wkt[j] == 'E' || wkt[j] == '+'))
        ++j;
      double v = 0;
      const auto r = std::from_chars(wkt.data() + i, wkt.data() + j, v);
      if (r.ec == std::errc() && r.ptr == wkt.data() + j) {
        std::string t = fmt::format("{:.12g}", v);
        out += t == "-0" ? "0" : t;
      } else {
        out.append(wkt, i, j - i);
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string Describe(TGIS_LayerVector& layer) {
  std::string out;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext()) {
    TGIS_Shape* s = layer.Shape();
    out += fmt::format("{}: {}", s->getUid(), roundedWkt(GisExportToWKT(*s)));
    // Names without case: dBASE names come back in capitals.
    for (const TGIS_FieldInfo& f : layer.getFields())
      if (!f.Deleted && !f.Hidden) out += " | " + GisUpperCase(f.Name) + "=" + Show(layer.GetField(s, f.Name));
    out += "\n";
  }
  return out;
}

BitmapViewer::BitmapViewer(int32_t w, int32_t h, TColor background) {
  bmp.setImage(gdi::Image(w, h));
  v = std::make_unique<TGIS_Viewer>(bmp);
  v->Color = background;
  v->BigExtentMargin = 0;
}

uint32_t BitmapViewer::At(int32_t x, int32_t y) const {
  return const_cast<TGIS_Bitmap&>(bmp).getImage().Row(y)[x] & 0xFFFFFFu;
}

PictureService::PictureService(const std::string& picture) {
  const std::string script = std::string(CC_SOURCE_DIR) + "/tests/engine/layers/picture_service.py";
  int out[2];
  if (::pipe(out) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/usr/bin/python3", "python3", script.c_str(), picture.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    return;
  }
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
}

PictureService::~PictureService() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string PictureService::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/wms"; }

void Fixture::SetUp() {
  setenv("CC_LIBRARY_PATH", CC_BINARY_DIR "/app/ui:" CC_BINARY_DIR "/tests/engine/raster/mrsid_double", 1);
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  GisRegisterLayerFormats();
}

void Fixture::ForEachCell(Column c, const std::function<void(const Row&, const Cell&)>& check) {
  for (const Row& r : Rows()) {
    const Cell& cell = r.cells[c];
    if (!cell.make) continue;
    SCOPED_TRACE(r.name + ", " + ColumnName(c));
    if (r.postgres && !test_support::PgServer::Shared()) {
      if (test_support::PgServer::Required()) ADD_FAILURE() << "PostgreSQL cannot start: " << test_support::PgServer::Why();
      else std::cout << "[  SKIPPED ] " << r.name << ": PostgreSQL cannot start here\n";
      continue;
    }
    // A row that throws fails alone; the others are still checked.
    auto run = [&] {
      try {
        check(r, cell);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "raised: " << e.what();
      }
    };
    if (!cell.rules.count("known")) {
      run();
      continue;
    }
    // A fault found by the promise and not mended yet: the check runs and
    // says so on a line of its own; once it passes, the mark must go.
    testing::TestPartResultArray results;
    {
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      run();
    }
    std::string first;
    for (int i = 0; i < results.size() && first.empty(); ++i)
      if (results.GetTestPartResult(i).failed()) first = results.GetTestPartResult(i).message();
    if (first.empty())
      ADD_FAILURE() << "marked with an open fault (" << cell.rules.at("known") << ") but keeps the promise: drop the mark";
    else
      std::cout << "[  KNOWN   ] " << r.name << ", " << ColumnName(c) << ": " << cell.rules.at("known") << "\n";
  }
}

}  // namespace promises

using promises::Rows;

// Every registered format has a row, and every row its eight cells: a
// format added later cannot land without them.
TEST_F(LayerPromises, EveryRegisteredFormatHasItsEightCells) {
  std::set<std::string> rowed;
  for (const promises::Row& r : Rows()) {
    rowed.insert(r.format);
    for (int c = 0; c < promises::kColumns; ++c)
      EXPECT_FALSE(r.cells[c].Missing()) << r.name << " has no cell for \"" << promises::ColumnName(c) << "\"";
  }
  for (const TGIS_LayerFormat& f : GisLayerFormats().Entries()) {
    if (!f.create) continue;  // projects: the viewer opens them, no layer comes of them
    EXPECT_TRUE(rowed.count(f.name)) << f.name << " has no row in the promises' table";
  }
}
