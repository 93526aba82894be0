// Fuzzes the shapefile main and index readers: the input is read as a .shp
// (records in order, each body mapped onto a shape and walked) and as the
// .shx of itself (each entry followed into the main file). Bad content must
// end in the engine's error, never a crash, a read past a buffer or a hang.
// The readers take the input as an opened file held in memory, as a layer
// hands them the files it opened (nothing is written to the disk).
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/shapefile/GisFileSHP.h"
#include "engine/vector/GisShape.h"
#include "platform/FileRead.h"

namespace {

const std::string kPath = "/fuzz/layer.shp";

// The input as an opened file (the bytes shared, not copied).
cc::files::InputFile opened(const std::shared_ptr<const std::vector<uint8_t>>& bytes) {
  cc::files::InputFile f;
  f.OpenMemory(bytes, bytes->size());
  return f;
}

double walkBody(const TGIS_RecordSHP& r, const TGIS_ShpBody& body) {
  if (!body || r.ShapeType == gisShapeTypeUnknown) return 0;
  auto shape = GisCreateShape(r.ShapeType, nullptr, {body.Data, body.Size});
  if (!shape) return 0;
  double sum = 0;
  for (int32_t p = 0; p < shape->GetNumParts(); ++p)
    for (int32_t i = 0; i < shape->GetPartSize(p); ++i) sum += shape->GetPoint(p, i).X;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  volatile double sink = 0;
  try {
    TGIS_FileSHP shp(kPath, opened(bytes));
    shp.ReadHeader();
    for (int n = 0; n < 100000 && shp.getPosition() + 8 <= shp.getSize(); ++n) {
      const TGIS_RecordSHP r = shp.ReadRecord();
      sink = sink + walkBody(r, shp.ReadOffset());
    }
  } catch (const std::exception&) {
  }
  try {
    TGIS_FileSHX shx(kPath, opened(bytes));
    TGIS_FileSHP shp(kPath, opened(bytes));
    shx.ReadHeader();
    // Entries that point at nothing are passed over by the readers' status
    // forms (an exception an entry made each run several times slower);
    // the raising forms are those of the walk above.
    for (int32_t i = 1; i <= shx.getCount() && i <= 10000; ++i) {
      try {
        shx.ReadRecord(i);
        shp.Seek(shx.getOffset(), soBeginning);
        TGIS_RecordSHP r;
        TGIS_ShpBody body;
        if (shp.TryReadRecord(r) && shp.TryReadOffset(body)) sink = sink + walkBody(r, body);
      } catch (const EGIS_Exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
