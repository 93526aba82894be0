// Fuzzes drawing along lines: a line symbol's pattern name and a font
// symbol with fuzzed size, gap, angle, viewer rotation and line points are
// drawn onto the recording backend. Nothing may crash or hang (run with
// -timeout), whatever the geometry.
#include "engine/core/GisSymbol.h"
#include "platform/GdiRecorder.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T get() {
    T v{};
    if (n >= sizeof(T)) {
      std::memcpy(&v, p, sizeof(T));
      p += sizeof(T);
      n -= sizeof(T);
    } else {
      n = 0;
    }
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t nameLen = in.get<uint8_t>() % 40;
  std::string name = "<";
  for (uint8_t i = 0; i < nameLen && in.n; ++i) name.push_back(char(in.get<uint8_t>()));
  const int16_t width = in.get<int16_t>();
  const int16_t gap = in.get<int16_t>();
  const int8_t angle = in.get<int8_t>();
  const int8_t rotation = in.get<int8_t>();
  const uint8_t charWidth = in.get<uint8_t>();

  // A small surface and at most 32 points: a symbol is drawn every two
  // pixels of every segment crossing the surface, and each costs as much
  // as a text; the paths taken are the same on a larger one.
  gdi::RecorderBackend rec(150, 100);
  rec.CharWidth = charWidth % 40;
  // The operations are made, not kept: a symbol every two pixels along
  // every segment makes thousands, and keeping even the first 64 (a fresh
  // block of large records for every input under the sanitizer) cost a
  // third of each run.
  rec.MaxOps = 0;
  TGIS_GDI gdi(rec);
  TGIS_SymbolViewer viewer;
  viewer.Canvas = &gdi;
  viewer.RotationAngle = rotation * 0.05;
  while (in.n >= 8 && viewer.DrawBuffer.size() < 32) {
    // Mostly small coordinates, sometimes huge ones.
    int32_t x = in.get<int32_t>(), y = in.get<int32_t>();
    if ((x & 3) != 0) x %= 2000;
    if ((y & 3) != 0) y %= 2000;
    viewer.DrawBuffer.push_back({x, y});
  }
  const int32_t count = int32_t(viewer.DrawBuffer.size());

  TGIS_SymbolLine line(name);
  line.Prepare(&viewer, -(width % 50), 0xFF, 0xFF00, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  DrawLine(&viewer, &line, count);

  TGIS_SymbolFont font("Face:J");
  font.Prepare(&viewer, -16, 0xFF, 0xFF00, angle * 0.05, gap % 100, gisLabelPositionUpLeft,
               nullptr);
  DrawLine(&viewer, &font, count);
  return 0;
}
