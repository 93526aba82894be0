// Shapefiles cut short: the main file and the index give their lengths in
// their headers and the table counts its records, so a file shorter than
// that is refused when the layer opens, naming it, instead of opening with
// fewer shapes or with rows of nulls.
#include <gtest/gtest.h>

#include "../FileCuts.h"

using namespace exchange_test;

namespace {

// The fixture polygons (ogr2ogr wrote it): five records, the third a null
// shape; the table has a header of 257 bytes and five records of 102.
constexpr size_t kDbfHeader = 257, kDbfRecord = 102;
constexpr size_t kDbfWhole = kDbfHeader + 5 * kDbfRecord;  // without the end mark

}  // namespace

TEST(ShapefileCut, FilesShorterThanTheirHeadersAreRefused) {
  // OGR says of the same cuts: a cut .dbf opens and each missing record
  // fails to read ("fread(102) failed on DBF file") and reads as nulls; a
  // cut .shx is not opened ("Failed to read all values for 5 records in
  // .shx file"); a .shp cut inside a record opens and that record fails to
  // read. We refuse each at the open instead: the header's length or count
  // tells the file is cut, and a layer open with what is left would be
  // saved over the whole files with the missing shapes and values lost.
  const std::vector<FileCut> cuts = {
      {".dbf cut at 50 %", ".dbf", CutAt(768 / 2), "0034"},
      {".dbf cut after its 3rd record", ".dbf", CutAt(kDbfHeader + 3 * kDbfRecord), "0034"},
      {".dbf cut inside its last record", ".dbf", CutAt(kDbfWhole - 1), "0034"},
      {".dbf cut after its descriptors", ".dbf", CutAt(kDbfHeader), "0034"},
      {".dbf without its end mark", ".dbf", CutAt(kDbfWhole), ""},
      {".shx cut inside its 5th entry", ".shx", CutAt(136), "0034"},
      {".shx cut after its 4th entry", ".shx", CutAt(132), "0034"},
      {".shx with its header alone", ".shx", CutAt(100), "0034"},
      {".shx shorter than a header", ".shx", CutAt(60), "0034"},
      {".shp cut inside its last record", ".shp", CutAt(900), "0034"},
      {".shp cut after its 4th record", ".shp", CutAt(772), "0034"},
      {".shp with its header alone", ".shp", CutAt(100), "0034"},
      {".shp with bytes after its length", ".shp", [](const std::string& s) { return s + std::string(8, '\0'); },
       ""},
      // Every record there, the header's length 100 words too long: OGR
      // opens it, since its index places every record; we read the length
      // as the file's own declaration, as for a cut file.
      {".shp whose header's length runs past its end", ".shp",
       [](const std::string& s) {
         std::string t = s;
         t[27] = char(uint8_t(t[27]) + 100);
         return t;
       },
       "0034"},
  };
  CheckCuts(DataDir(), "polygons", ".shp", {".shp", ".shx", ".dbf", ".cpg"}, cuts);
}

TEST(ShapefileCut, MainFileCutWithoutItsIndexIsRefused) {
  // Without an index the walk reads the main file to its end: a file cut
  // after a whole record would give four shapes of five. OGR does not open
  // a shapefile without its index at all.
  const std::vector<FileCut> cuts = {
      {".shp cut after its 4th record", ".shp", CutAt(772), "0034"},
      {".shp cut after its 1st record", ".shp", CutAt(100 + 8 + 128), "0034"},
      {".shp whole", ".shp", CutAt(1076), ""},
  };
  CheckCuts(DataDir(), "polygons", ".shp", {".shp", ".dbf", ".cpg"}, cuts);
}
