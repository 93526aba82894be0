// Shapefile main and index files: the fixtures ogr2ogr wrote read to the
// same dump as OGR; files we write read back through OGR to the same dump;
// header and record layout; malformed records raise the bad-format error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/core/GisStreams.h"
#include "platform/FileSetReplace.h"
#include "engine/vector/GisShape.h"

using namespace exchange_test;

namespace {

const char* const kFixtures[] = {"points", "multipoints", "lines", "polygons"};

// Copies a shapefile record by record through our writers (shapes rebuilt
// from the bodies), the table value by value, all three files replaced as
// one set.
void CopyShapefile(const std::string& src, const std::string& dst) {
  TGIS_FileSHP in(src + ".shp", false);
  in.ReadHeader();
  TGIS_DbfFieldList fields;
  TGIS_FileDBF inDbf(src + ".dbf", &fields, false);

  const auto set = GisBeginFileSet({dst + ".shp", dst + ".shx", dst + ".dbf"});
  {
    TGIS_FileSHP shp(set->TemporaryPath(0), true);
    TGIS_FileSHX shx(set->TemporaryPath(1), true);
    TGIS_DbfFieldList outFields;
    for (int32_t i = 0; i < fields.FieldCount(); ++i) outFields.AddFieldInternal(fields.FieldInfo(i));
    TGIS_FileDBF dbf(set->TemporaryPath(2), &outFields, true);
    shp.ShapeTypeCode = shx.ShapeTypeCode = in.ShapeTypeCode;
    shp.Extent = shx.Extent = in.Extent;
    shp.WriteHeader();
    shx.WriteHeader();
    dbf.CopyHeaderTail(inDbf);
    dbf.WriteHeader();
    dbf.WriteStructure();
    int32_t record = 0;
    while (in.getPosition() + 8 <= in.getSize()) {
      TGIS_RecordSHP r = in.ReadRecord();
      const TGIS_ShpBody body = in.ReadOffset();
      ++record;
      const int64_t offset = shp.getPosition();
      std::unique_ptr<TGIS_Shape> shape;
      if (body) shape = GisCreateShape(r.ShapeType, nullptr, {body.Data, body.Size});
      TGIS_RecordSHP w;
      w.RecordNumber = record;
      w.ShapeType = shape ? r.ShapeType : gisShapeTypeUnknown;
      w.ContentLength = int32_t((4 + (shape ? shape->GeometrySize() : 0)) / 2);
      if (shape) {
        shp.WriteRecord(w);
        shp.WriteGeometry(*shape);
      } else {
        // A null shape: type code 0, no body.
        shp.writeIntegerBE(record);
        shp.writeIntegerBE(2);
        shp.writeIntegerLE(0);
      }
      shx.WriteRecord(offset, w);
      dbf.AddRecord([&](int32_t i) { return inDbf.GetField(record, "", i); });
    }
    shp.WriteHeader();
    shx.WriteHeader();
    dbf.WriteHeader();
  }
  GisCommitFileSet(*set);
  // The code page file travels with the set (OGR reads the texts' code
  // page from it).
  std::filesystem::copy_file(src + ".cpg", dst + ".cpg",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

TEST(ShapefileFiles, FixturesReadLikeOgr) {
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR re-check of the fixtures: no python3-gdal\n");
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const std::string base = DataDir() + "/" + name;
    const std::string ours = exchange_dump::Shapefile(base);
    EXPECT_EQ(ours, ReadText(base + ".ogr.json"));
    if (HaveOgr()) {
      EXPECT_EQ(ours, OgrDump(base + ".shp"));
    }
  }
}

TEST(ShapefileFiles, WrittenFilesReadBackThroughOgr) {
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of written shapefiles: no python3-gdal\n");
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const std::string src = DataDir() + "/" + name;
    const std::string dst = TempDir() + "/copy_" + name;
    CopyShapefile(src, dst);
    const std::string expected = ReadText(src + ".ogr.json");
    EXPECT_EQ(exchange_dump::Shapefile(dst), expected);
    // The index agrees with the main file, record by record.
    TGIS_FileSHX shx(dst + ".shx", false);
    shx.ReadHeader();
    TGIS_FileSHP shp(dst + ".shp", false);
    shp.ReadHeader();
    EXPECT_EQ(shp.FileLength, shp.getSize());
    EXPECT_EQ(shx.getCount(), 5);
    for (int32_t i = 1; i <= shx.getCount(); ++i) {
      shx.ReadRecord(i);
      shp.Seek(shx.getOffset(), soBeginning);
      const TGIS_RecordSHP r = shp.ReadRecord();
      EXPECT_EQ(r.RecordNumber, i);
      EXPECT_EQ(r.ContentLength, shx.getContentLength());
    }
    if (HaveOgr()) {
      EXPECT_EQ(OgrDump(dst + ".shp"), expected);
    }
    for (const char* ext : {".shp", ".shx", ".dbf"})
      EXPECT_FALSE(std::filesystem::exists(dst + ext + "~tmp"));
  }
}

// The status forms read every record of the fixtures as the raising forms
// do: the same header values, the same body bytes, the same place after.
TEST(ShapefileFiles, StatusFormsReadWhatTheRaisingFormsRead) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const std::string path = DataDir() + "/" + name + ".shp";
    TGIS_FileSHP a(path, false), b(path, false);
    a.ReadHeader();
    b.ReadHeader();
    int32_t records = 0;
    while (a.getPosition() + 8 <= a.getSize()) {
      const TGIS_RecordSHP ra = a.ReadRecord();
      const TGIS_ShpBody ba = a.ReadOffset();
      TGIS_RecordSHP rb;
      TGIS_ShpBody bb;
      ASSERT_TRUE(b.TryReadRecord(rb));
      EXPECT_EQ(b.getRecordCode(), a.getRecordCode());
      ASSERT_TRUE(b.TryReadOffset(bb));
      EXPECT_EQ(rb.RecordNumber, ra.RecordNumber);
      EXPECT_EQ(rb.ContentLength, ra.ContentLength);
      EXPECT_EQ(rb.ShapeType, ra.ShapeType);
      ASSERT_EQ(bool(bb), bool(ba));
      if (ba)
        EXPECT_EQ(std::vector<uint8_t>(bb.Data, bb.Data + bb.Size),
                  std::vector<uint8_t>(ba.Data, ba.Data + ba.Size));
      EXPECT_EQ(b.getPosition(), a.getPosition());
      ++records;
    }
    EXPECT_EQ(records, 5);
  }
}

TEST(ShapefileFiles, HeaderAndRecordLayout) {
  // An empty main file: length 50 words, the no-world box, codes as written.
  const std::string path = TempDir() + "/empty.shp";
  {
    TGIS_FileSHP shp(path, true);
    shp.ShapeTypeCode = TGIS_FileSHPInternal::ShapeTypeToInt(gisShapeTypePolygon);
    shp.Extent = GisNoWorld();
    shp.WriteHeader();
    shp.WriteHeader();  // after the (no) records: the length is the file's
  }
  const std::vector<uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 100u);
  EXPECT_EQ((std::vector<uint8_t>{b[0], b[1], b[2], b[3]}), (std::vector<uint8_t>{0, 0, 0x27, 0x0A}));
  EXPECT_EQ(b[27], 50);
  EXPECT_EQ(b[28] | b[29] << 8, 1000);
  EXPECT_EQ(b[32], 5);
  TGIS_FileSHP back(path, false);
  back.ReadHeader();
  EXPECT_EQ(back.FileLength, 100);
  EXPECT_EQ(back.Extent.XMin, 1);
  EXPECT_EQ(back.Extent.XMax, -1);

  // Written codes and read codes.
  EXPECT_EQ(TGIS_FileSHPInternal::ShapeTypeToInt(gisShapeTypeMultiPoint), 8);
  EXPECT_EQ(TGIS_FileSHPInternal::ShapeTypeToInt(gisShapeTypeArc), 3);
  EXPECT_EQ(TGIS_FileSHPInternal::ShapeTypeToInt(gisShapeTypeUnknown), 1);
  const std::pair<int32_t, TGIS_ShapeType> codes[] = {
      {1, gisShapeTypePoint},       {11, gisShapeTypePoint},   {21, gisShapeTypePoint},
      {3, gisShapeTypeArc},         {13, gisShapeTypeArc},     {23, gisShapeTypeArc},
      {5, gisShapeTypePolygon},     {15, gisShapeTypePolygon}, {25, gisShapeTypePolygon},
      {8, gisShapeTypeMultiPoint},  {18, gisShapeTypeMultiPoint}, {28, gisShapeTypeMultiPoint},
      {0, gisShapeTypeUnknown},     {31, gisShapeTypeUnknown}, {-1, gisShapeTypeUnknown}};
  for (const auto& [code, type] : codes) EXPECT_EQ(GisShpCodeToShapeType(code), type) << code;

  // Content lengths: a multipoint of 3 points is 44 words, a polygon of 2
  // parts and 10 points 106.
  auto mp = GisCreateShape(gisShapeTypeMultiPoint);
  for (int i = 0; i < 3; ++i) mp->AddPoint({double(i), 0});
  EXPECT_EQ((4 + mp->GeometrySize()) / 2, 44u);
  auto pg = GisCreateShape(gisShapeTypePolygon);
  for (int part = 0; part < 2; ++part) {
    pg->AddPart();
    const TGIS_Point ring[5] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (const TGIS_Point& p : ring) pg->AddPoint({p.X + part * 10, p.Y});
  }
  EXPECT_EQ((4 + pg->GeometrySize()) / 2, 106u);
}

TEST(ShapefileFiles, PolygonZReadsAsTwoDimensions) {
  // PolygonZ (15): one ring of 4 points, then Z range, Z values, M range, M values.
  std::vector<uint8_t> f(100);
  PutBE(f, 0, 9994);
  PutLE(f, 28, 1000);
  PutLE(f, 32, 15);
  const int32_t n = 4;
  const size_t body = 40 + 4 + 16 * n + 16 + 8 * n + 16 + 8 * n;
  PutBE(f, 100, 1);
  PutBE(f, 104, int32_t((4 + body) / 2));
  PutLE(f, 108, 15);
  const size_t b = 112;
  PutLE(f, b + 32, 1);
  PutLE(f, b + 36, n);
  PutLE(f, b + 40, 0);
  const double xy[4][2] = {{0, 0}, {0, 5}, {5, 5}, {0, 0}};
  for (int i = 0; i < n; ++i) {
    PutF(f, b + 44 + 16 * size_t(i), xy[i][0]);
    PutF(f, b + 52 + 16 * size_t(i), xy[i][1]);
  }
  f.resize(b + body, 0x7F);
  PutBE(f, 24, int32_t(f.size() / 2));
  const std::string path = TempDir() + "/polygonz.shp";
  WriteBytes(path, f);
  TGIS_FileSHP shp(path, false);
  shp.ReadHeader();
  EXPECT_EQ(GisShpCodeToShapeType(shp.ShapeTypeCode), gisShapeTypePolygon);
  const TGIS_RecordSHP r = shp.ReadRecord();
  EXPECT_EQ(r.ShapeType, gisShapeTypePolygon);
  const TGIS_ShpBody bd = shp.ReadOffset();
  ASSERT_TRUE(bd);
  EXPECT_EQ(exchange_dump::Geometry(r.ShapeType, bd.Data, bd.Size),
            "\"POLYGON ((0 0, 0 5, 5 5, 0 0))\"");
}

TEST(ShapefileFiles, IndexEntries) {
  // Entry 3 lies at byte 116; its stored offset 50 words is byte 100.
  std::vector<uint8_t> f(100 + 4 * 8);
  PutBE(f, 0, 9994);
  PutBE(f, 116, 50);
  PutBE(f, 120, 10);
  const std::string path = TempDir() + "/entries.shx";
  WriteBytes(path, f);
  TGIS_FileSHX shx(path, false);
  shx.ReadHeader();
  EXPECT_EQ(shx.getCount(), 4);
  shx.ReadRecord(3);
  EXPECT_EQ(shx.getOffset(), 100);
  EXPECT_EQ(shx.getContentLength(), 10);
  for (int32_t bad : {0, 5, -1})
    EXPECT_NE(ErrorOf([&] { shx.ReadRecord(bad); }).find("0034"), std::string::npos) << bad;
}

// Malformed records: each raises the bad-format error naming the file,
// before anything past the body is touched.
TEST(ShapefileFiles, MalformedRecordsRaiseBadFormat) {
  struct Case {
    const char* what;
    int32_t code;
    int32_t contentLength;  // words; 0 = from the body
    std::vector<int32_t> ints;  // box skipped: ints written at body offset 32 on
    size_t bodySize;
  };
  const Case cases[] = {
      {"content length 0", 1, 0, {}, 0},
      {"content length 1", 1, 1, {}, 0},
      {"content length 32 MiB", 1, 16 * 1024 * 1024 + 2, {}, 16},
      {"body past the end of the file", 1, 100, {}, 16},
      {"point body too short", 1, -1, {}, 8},
      {"multipoint count past the body", 8, -1, {5}, 36 + 16 * 4},
      {"multipoint count negative", 8, -1, {-1}, 36},
      {"polygon points past the body", 5, -1, {1, 10, 0}, 40 + 4 + 16 * 9},
      {"polygon parts past the body", 5, -1, {1000000, 1}, 40 + 4 + 16},
      {"part index beyond the points", 3, -1, {2, 3, 0, 3}, 40 + 8 + 16 * 3},
      {"part indices decreasing", 3, -1, {2, 4, 2, 1}, 40 + 8 + 16 * 4},
      {"negative part count", 5, -1, {-2, 4}, 40 + 16 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f(112);
    PutBE(f, 0, 9994);
    PutLE(f, 32, c.code);
    PutBE(f, 100, 1);
    PutLE(f, 108, c.code);
    f.resize(112 + c.bodySize, 0);
    for (size_t i = 0; i < c.ints.size(); ++i) PutLE(f, 112 + 32 + 4 * i, c.ints[i]);
    f.resize(112 + c.bodySize);
    const int32_t words = c.contentLength >= 0 && c.contentLength != -1
                              ? c.contentLength
                              : int32_t((4 + c.bodySize) / 2);
    PutBE(f, 104, c.contentLength == 0 ? 0 : words);
    PutBE(f, 24, int32_t(f.size() / 2));
    const std::string path = TempDir() + "/malformed.shp";
    WriteBytes(path, f);
    TGIS_FileSHP shp(path, false);
    shp.ReadHeader();
    shp.ReadRecord();
    const std::string err = ErrorOf([&] { shp.ReadOffset(); });
    EXPECT_NE(err.find("0034"), std::string::npos) << err;
    EXPECT_NE(err.find("malformed.shp"), std::string::npos) << err;
    // The status forms refuse the same record, raising nothing.
    TGIS_FileSHP quiet(path, false);
    quiet.ReadHeader();
    TGIS_RecordSHP r;
    TGIS_ShpBody body{f.data(), 1};
    EXPECT_TRUE(quiet.TryReadRecord(r));
    EXPECT_FALSE(quiet.TryReadOffset(body));
    EXPECT_FALSE(body);
  }
  // A record header cut after each of its first 11 bytes.
  for (size_t keep = 0; keep < 12; ++keep) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> f(100 + keep, 0);
    PutBE(f, 0, 9994);
    PutBE(f, 24, int32_t(f.size() / 2));
    const std::string path = TempDir() + "/cut.shp";
    WriteBytes(path, f);
    TGIS_FileSHP shp(path, false);
    shp.ReadHeader();
    EXPECT_NE(ErrorOf([&] { shp.ReadRecord(); }).find("0034"), std::string::npos);
    TGIS_FileSHP quiet(path, false);
    quiet.ReadHeader();
    TGIS_RecordSHP r;
    EXPECT_FALSE(quiet.TryReadRecord(r));
  }
  // A file shorter than its header.
  const std::string path = TempDir() + "/short.shp";
  WriteBytes(path, std::vector<uint8_t>(40, 0));
  TGIS_FileSHP shp(path, false);
  EXPECT_NE(ErrorOf([&] { shp.ReadHeader(); }).find("0034"), std::string::npos);
  // A negative content length is an empty body, as a null shape.
  std::vector<uint8_t> f(112);
  PutBE(f, 104, -4);
  WriteBytes(path, f);
  TGIS_FileSHP neg(path, false);
  neg.ReadHeader();
  neg.ReadRecord();
  EXPECT_FALSE(neg.ReadOffset());
}

TEST(ShapefileFiles, FileSetIsReplacedWholeOrNotAtAll) {
  const std::string a = TempDir() + "/set.a", b = TempDir() + "/set.b";
  WriteBytes(a, {'o', 'l', 'd'});
  WriteBytes(b, {'o', 'l', 'd'});
  {
    // A save that fails before the commit leaves the old files and no
    // temporary file.
    const auto set = GisBeginFileSet({a, b});
    WriteBytes(set->TemporaryPath(0), {'n', 'e', 'w'});
  }
  EXPECT_EQ(ReadText(a), "old");
  EXPECT_FALSE(std::filesystem::exists(a + "~tmp"));
  {
    const auto set = GisBeginFileSet({a, b});
    WriteBytes(set->TemporaryPath(0), {'n', 'e', 'w'});
    WriteBytes(set->TemporaryPath(1), {'N', 'E', 'W'});
    GisCommitFileSet(*set);
  }
  EXPECT_EQ(ReadText(a), "new");
  EXPECT_EQ(ReadText(b), "NEW");
  EXPECT_EQ(ReadText(TempDir() + "/set.~a"), "old");  // the backups
  EXPECT_EQ(ReadText(TempDir() + "/set.~b"), "old");
  for (bool backups : {true, false}) {
    const std::string c = TempDir() + "/set.c";
    const auto set = GisBeginFileSet({a, c}, backups);
    WriteBytes(set->TemporaryPath(0), {'x'});
    WriteBytes(set->TemporaryPath(1), {'y'});
    // A folder stands at the second name: nothing of the set is replaced;
    // the error names the file and the system's reason.
    std::filesystem::create_directories(c + "/inside");
    const std::string error = ErrorOf([&] { GisCommitFileSet(*set); });
    EXPECT_NE(error.find("0032"), std::string::npos) << error;
    EXPECT_NE(error.find(c), std::string::npos) << error;
    EXPECT_NE(error.find(std::generic_category().message(EISDIR)), std::string::npos) << error;
    EXPECT_EQ(ReadText(a), "new");
    EXPECT_FALSE(std::filesystem::exists(a + "~old"));
    EXPECT_FALSE(std::filesystem::exists(a + "~tmp"));
  }
  {
    // A missing temporary file fails the commit before any name is taken.
    const auto set = GisBeginFileSet({a, b});
    WriteBytes(set->TemporaryPath(0), {'x'});
    std::filesystem::remove(set->TemporaryPath(1));
    EXPECT_NE(ErrorOf([&] { GisCommitFileSet(*set); }).find("0032"), std::string::npos);
  }
  EXPECT_EQ(ReadText(a), "new");
}
