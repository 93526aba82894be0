// Fuzzes the CGM symbol reader: any bytes parse or fail with the engine's
// error (never a crash, a hang or memory read past the input), every point
// stays within the capped count, and a file that parses draws as a symbol
// at a size and angle taken from the input, onto the recording backend.
// Seeds: tests/data/symbols/*.cgm.
#include "engine/core/GisDefs.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisStreams.h"
#include "engine/core/GisSymbol.h"
#include "platform/GdiRecorder.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  TGIS_CgmResult r;
  try {
    GisReadCgm(bytes, r, "fuzz.cgm");
  } catch (const EGIS_Exception&) {
    return 0;
  } catch (const EConvertError&) {
    return 0;
  }
  uint64_t points = 0;
  check(!r.Primitives.empty() && r.Primitives.back().Kind == 0);
  for (const auto& p : r.Primitives) points += p.Points.size();
  check(points <= cc::limits::MaxCgmPoints);
  check(r.NaturalSize == r.NaturalSize && r.VdcScale > 0);

  // Draw it as a symbol: size and angle from the last bytes. The symbol
  // reads its file by name, here from the input's bytes held in memory
  // (nothing is written to or read from the disk).
  auto files = std::make_shared<cc::files::MemoryFiles>();
  const std::string name = "/fuzz/symbol.cgm";
  files->AddView(name, {data, size});
  int32_t px = 16;
  double angle = 0;
  if (size >= 4) {
    px = 1 + (data[size - 1] | (data[size - 2] << 8)) % 2000;
    angle = data[size - 3] * 0.05 - 6.0;
  }
  try {
    TGIS_SymbolCGM sym(name, files);
    gdi::RecorderBackend rec(200, 200);
    // The operations are made, not kept: a symbol repeated along a line
    // makes thousands, and keeping even the first 64 (a fresh block of
    // large records for every input under the sanitizer) cost a quarter
    // of each run.
    rec.MaxOps = 0;
    TGIS_GDI gdi(rec);
    TGIS_SymbolViewer viewer;
    viewer.Canvas = &gdi;
    viewer.RotationAngle = angle / 3;
    sym.Prepare(&viewer, -px, 0xFF, GIS_RENDER_COLOR, angle, 0,
                TGIS_LabelPosition(size % 10), nullptr);
    sym.Draw(100, 100);
    sym.ClearCache();
    sym.Draw(-5, 7);
    // Repeated along a line through the surface.
    viewer.DrawBuffer = {{-50, 10}, {250, 190}, {100, 100}};
    DrawLine(&viewer, &sym, 3);
    sym.Unprepare();
  } catch (const EGIS_Exception&) {
  } catch (const EConvertError&) {
  } catch (const EStreamError&) {
  }
  // The thread keeps the drawing it parsed last (the symbol reads the same
  // bytes again); it is dropped here so that every input frees what it
  // made: libFuzzer runs an input that ends with more allocations than
  // frees a second time and then looks for leaks through the whole heap.
  GisCgmKeepParsed(true);
  return 0;
}
