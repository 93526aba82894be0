// GML reading: writes a GML 2 document of about MB megabytes in the form
// OGR writes (feature members with a text, an integer and a decimal value,
// and a point, a line of 10 vertices or a polygon of 8; a schema beside
// it) with plain text output (make), and reads it through the layer,
// taking every shape's vertices and every attribute (read), printing
// seconds, shapes, vertices, a checksum and the peak resident memory (KB).
// cadxml_gml.sh runs it beside OGR's C API on the same file. save opens
// the document, edits the first value of its first shape (a text gets an
// "x", a number one more) and saves it in place, printing seconds and the
// peak resident memory (KB): the cost of a save of another program's
// document with one edit.
//   bench_cadxml_gml make MB FILE
//   bench_cadxml_gml read FILE
//   bench_cadxml_gml save FILE
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>

#include "bench/LayerRead.h"

// The size from which the GML layer parses on a second thread (0: every
// document, idle processor or not).
extern int64_t GisGmlParseAheadBytes;

namespace {

void make(long megabytes, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  const std::string xsdPath = path.substr(0, path.rfind('.')) + ".xsd";
  const std::string xsdName = xsdPath.substr(xsdPath.rfind('/') + 1);
  std::fprintf(f,
               "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<ogr:FeatureCollection\n"
               "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
               "     xsi:schemaLocation=\"http://ogr.maptools.org/ %s\"\n"
               "     xmlns:ogr=\"http://ogr.maptools.org/\"\n     xmlns:gml=\"http://www.opengis.net/gml\">\n",
               xsdName.c_str());
  uint64_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(seed >> 11) / double(1ULL << 53) * 1000;
  };
  const long limit = megabytes * 1024 * 1024;
  for (long i = 0; std::ftell(f) < limit; ++i) {
    const double x = rnd(), y = rnd();
    std::fprintf(f, "  <gml:featureMember>\n    <ogr:items fid=\"items.%ld\">\n      <ogr:geometryProperty>", i);
    switch (i % 3) {
      case 0: std::fprintf(f, "<gml:Point><gml:coordinates>%.6f,%.6f</gml:coordinates></gml:Point>", x, y); break;
      case 1:
        std::fprintf(f, "<gml:LineString><gml:coordinates>");
        for (int k = 0; k < 10; ++k) std::fprintf(f, "%s%.6f,%.6f", k ? " " : "", x + k, y + (k % 2));
        std::fprintf(f, "</gml:coordinates></gml:LineString>");
        break;
      default:
        std::fprintf(f, "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>");
        std::fprintf(f, "%.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f", x, y, x,
                     y + 1, x + 0.5, y + 1.5, x + 1, y + 1, x + 1.5, y + 0.5, x + 1, y, x + 0.5, y - 0.5, x, y);
        std::fprintf(f, "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>");
    }
    std::fprintf(f,
                 "</ogr:geometryProperty>\n      <ogr:name>item number %ld</ogr:name>\n      <ogr:pop>%ld</ogr:pop>\n"
                 "      <ogr:area>%.3f</ogr:area>\n    </ogr:items>\n  </gml:featureMember>\n",
                 i, i % 100000, x / 7);
  }
  std::fputs("</ogr:FeatureCollection>\n", f);
  std::fclose(f);
  FILE* x = std::fopen(xsdPath.c_str(), "wb");
  if (!x) std::exit(1);
  std::fputs(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xs:schema targetNamespace=\"http://ogr.maptools.org/\" "
      "xmlns:ogr=\"http://ogr.maptools.org/\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:gml=\"http://www.opengis.net/gml\" elementFormDefault=\"qualified\" version=\"1.0\">\n"
      "<xs:import namespace=\"http://www.opengis.net/gml\" "
      "schemaLocation=\"http://schemas.opengis.net/gml/2.1.2/feature.xsd\"/>\n"
      "<xs:element name=\"FeatureCollection\" type=\"ogr:FeatureCollectionType\" "
      "substitutionGroup=\"gml:_FeatureCollection\"/>\n"
      "<xs:complexType name=\"FeatureCollectionType\"><xs:complexContent>"
      "<xs:extension base=\"gml:AbstractFeatureCollectionType\"/></xs:complexContent></xs:complexType>\n"
      "<xs:element name=\"items\" type=\"ogr:items_Type\" substitutionGroup=\"gml:_Feature\"/>\n"
      "<xs:complexType name=\"items_Type\"><xs:complexContent><xs:extension base=\"gml:AbstractFeatureType\">"
      "<xs:sequence>\n"
      "<xs:element name=\"geometryProperty\" type=\"gml:GeometryPropertyType\" nillable=\"true\" minOccurs=\"0\" "
      "maxOccurs=\"1\"/>\n"
      "<xs:element name=\"name\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\" type=\"xs:string\"/>\n"
      "<xs:element name=\"pop\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\" type=\"xs:integer\"/>\n"
      "<xs:element name=\"area\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\" type=\"xs:decimal\"/>\n"
      "</xs:sequence></xs:extension></xs:complexContent></xs:complexType>\n</xs:schema>\n",
      x);
  std::fclose(x);
}

void save(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::unique_ptr<TGIS_LayerVector> layer = bench_layer::Open(path);
  layer->MoveFirst(GisWholeWorld(), "", true);
  if (layer->Eof()) std::exit(1);
  TGIS_Shape* s = layer->Shape();
  for (const TGIS_FieldInfo& f : layer->getFields()) {
    if (f.Deleted || f.Excluded || f.ReadOnly) continue;
    const TGIS_Variant v = layer->GetFieldEx(s, f.Name);
    if (f.FieldType == gisFieldTypeString) layer->SetField(s, f.Name, TGIS_Variant(v.AsString() + "x"));
    else if (f.FieldType == gisFieldTypeNumber || f.FieldType == gisFieldTypeFloat)
      layer->SetField(s, f.Name, TGIS_Variant(v.IsEmptyOrNull() ? 1.0 : v.AsDouble() + 1));
    else continue;
    break;
  }
  layer->SaveData();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %ld\n", secs, bench_layer::PeakKb());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") {
    make(std::atol(argv[2]), argv[3]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "read") {
    // CC_BENCH_GML_AHEAD=on parses on a second thread whatever the load,
    // off never (unset: the layer decides by the idle processors).
    if (const char* a = std::getenv("CC_BENCH_GML_AHEAD")) {
      if (std::string(a) == "on") GisGmlParseAheadBytes = 0;
      else if (std::string(a) == "off") GisGmlParseAheadBytes = INT64_MAX;
    }
    bench_layer::Read(argv[2]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "save") {
    save(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: %s make MB FILE | read FILE | save FILE\n", argv[0]);
  return 2;
}
