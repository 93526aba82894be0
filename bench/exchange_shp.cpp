// Shapefile reading: writes a point or polygon shapefile with our writers
// (make) and reads every shape and every attribute of it (read), printing
// seconds, a checksum and the peak resident memory. exchange_shp.sh runs it
// beside OGR's C API on the same files.
//   bench_exchange_shp make points|polygons N BASE
//   bench_exchange_shp read BASE
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "engine/formats/exchange/shapefile/GisFileSHP.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeBytes.h"
#include "engine/core/GisStreams.h"
#include "platform/FileSetReplace.h"

namespace {

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void make(bool polygons, int32_t n, const std::string& base) {
  const auto set = GisBeginFileSet({base + ".shp", base + ".shx", base + ".dbf"});
  {
    TGIS_FileSHP shp(set->TemporaryPath(0), true);
    TGIS_FileSHX shx(set->TemporaryPath(1), true);
    TGIS_DbfFieldList fields;
    auto add = [&](const char* name, TGIS_FieldType t, int w, int d) {
      TGIS_DbfFieldInfo f;
      f.Name = f.NewName = f.ExportName = name;
      f.FieldType = t;
      f.Width = f.NewWidth = w;
      f.Decimal = f.NewDecimal = d;
      fields.AddFieldInternal(f);
    };
    add("NAME", gisFieldTypeString, 16, 0);
    add("ID", gisFieldTypeNumber, 9, 0);
    add("VALUE", gisFieldTypeNumber, 18, 6);
    add("DAY", gisFieldTypeDate, 8, 0);
    TGIS_FileDBF dbf(set->TemporaryPath(2), &fields, true);
    const TGIS_ShapeType type = polygons ? gisShapeTypePolygon : gisShapeTypePoint;
    shp.ShapeTypeCode = shx.ShapeTypeCode = TGIS_FileSHPInternal::ShapeTypeToInt(type);
    shp.Extent = shx.Extent = {0, 0, 1000, 1000};
    // Headers go out before any record so that the first record starts after them; all three are
    // written once more after the loop.
    shp.WriteHeader();
    shx.WriteHeader();
    dbf.WriteHeader();
    dbf.WriteStructure();
    // A 64-bit linear congruential generator with a fixed seed, so each run writes the same
    // coordinates; the top 53 bits divided by 2^53 give a double in [0, 1).
    uint64_t seed = 12345;
    auto rnd = [&] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return double(seed >> 11) / double(1ULL << 53);
    };
    double day;
    // The day values are this date plus i % 3650, so record 3651 gets the same day as record 1.
    GisDbfEncodeDate(2020, 1, 1, day);
    for (int32_t i = 1; i <= n; ++i) {
      auto shape = GisCreateShape(type);
      const double x = rnd() * 1000, y = rnd() * 1000;
      if (polygons) {
        // A ring of 20 vertices, and a hole in every tenth polygon.
        shape->AddPart();
        // k runs 0 to 20, giving 21 points; k % 20 makes point 20 repeat point 0 and close the
        // ring, and the negative angle draws the outer ring clockwise.
        for (int k = 0; k <= 20; ++k) {
          const double a = -2 * M_PI * (k % 20) / 20;
          shape->AddPoint({x + std::cos(a), y + std::sin(a)});
        }
        if (i % 10 == 0) {
          shape->AddPart();
          // The hole has radius 0.3 and 9 points, with the last one closing it; its positive angle
          // runs the opposite way to the outer ring.
          for (int k = 0; k <= 8; ++k) {
            const double a = 2 * M_PI * (k % 8) / 8;
            shape->AddPoint({x + 0.3 * std::cos(a), y + 0.3 * std::sin(a)});
          }
        }
      } else {
        shape->AddPoint({x, y});
      }
      TGIS_RecordSHP r;
      r.RecordNumber = i;
      r.ShapeType = type;
      // Content length counts 16-bit words: the 4-byte shape type plus the geometry, so a 16-byte
      // geometry gives (4 + 16) / 2 = 10.
      r.ContentLength = int32_t((4 + shape->GeometrySize()) / 2);
      // The index entry takes the position before the record is written, so it points at that
      // record's header.
      shx.WriteRecord(shp.getPosition(), r);
      shp.WriteRecord(r);
      shp.WriteGeometry(*shape);
      const std::string name = "feature " + std::to_string(i);
      // The callback is asked for each field by index, in the order the fields were added: NAME,
      // ID, VALUE, DAY.
      dbf.AddRecord([&](int32_t f) -> TGIS_Variant {
        switch (f) {
          case 0: return TGIS_Variant(name);
          case 1: return TGIS_Variant(i);
          case 2: return TGIS_Variant(x * 1.5);
          default: return TGIS_Variant::Date(day + i % 3650);
        }
      });
    }
    shp.WriteHeader();
    shx.WriteHeader();
    dbf.WriteHeader();
  }
  // The inner block ends first, so the three writers are destroyed before the set is committed.
  GisCommitFileSet(*set);
}

void read(const std::string& base) {
  const auto t0 = std::chrono::steady_clock::now();
  TGIS_FileSHP shp(base + ".shp", false);
  shp.ReadHeader();
  TGIS_DbfFieldList fields;
  TGIS_FileDBF dbf(base + ".dbf", &fields, false);
  double sum = 0;
  int64_t count = 0, vertices = 0;
  std::unique_ptr<TGIS_Shape> shape;
  // A record header is 8 bytes, so the loop stops when fewer than 8 bytes remain.
  while (shp.getPosition() + 8 <= shp.getSize()) {
    const TGIS_RecordSHP r = shp.ReadRecord();
    const TGIS_ShpBody body = shp.ReadOffset();
    ++count;
    // A record with no body or an unknown type adds no vertices, but its attributes are still
    // read.
    if (body && r.ShapeType != gisShapeTypeUnknown) {
      // The shape object is reused while the type stays the same, and a new one is made only when
      // the type changes.
      if (!shape || shape->getShapeType() != r.ShapeType)
        shape = GisCreateShape(r.ShapeType, nullptr, {body.Data, body.Size}, true);
      else
        shape->Recreate(nullptr, {body.Data, body.Size}, true, int32_t(count), nullptr);
      for (int32_t p = 0; p < shape->GetNumParts(); ++p)
        for (int32_t i = 0; i < shape->GetPartSize(p); ++i) {
          sum += shape->GetPoint(p, i).X;
          ++vertices;
        }
    }
    for (int32_t f = 0; f < fields.FieldCount(); ++f) {
      // Attribute records are numbered from 1, like the record numbers written by make.
      const TGIS_Variant v = dbf.GetField(int32_t(count), "", f);
      // A string adds its length and any other non-empty value adds its number, so both programs
      // can be compared by one checksum.
      if (v.IsString()) sum += double(v.AsString().size());
      else if (!v.IsEmptyOrNull()) sum += v.AsDouble();
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %lld %lld %.6g %ld\n", secs, (long long)count, (long long)vertices, sum, peakKb());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // A non-numeric N makes atoi return 0, which writes files with no records.
  if (mode == "make" && argc == 5) {
    make(std::string(argv[2]) == "polygons", std::atoi(argv[3]), argv[4]);
    return 0;
  }
  if (mode == "read" && argc == 3) {
    read(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: %s make points|polygons N BASE | read BASE\n", argv[0]);
  return 2;
}
