// Runs files through what the WKT and GDO fuzz targets do with an input (read,
// write as WKT, WKB, GDO and VAR, read each back) and prints every result
// as text, so that two builds, or one build with the repair's memo on and
// off, can be compared byte for byte. With --count, it also prints how many
// repairs the reads and the GDO export asked for and how many of them were
// asked for the same input as an earlier one.
//
// --no-memo makes every repair afresh (T_RepairMemoOff). With --count and
// CODEC_REPLAY_LOG set, each input and each repair (asked before or not, its
// seconds) are logged to standard error.
//
//   codec_replay wkt|gdo [--count] [--no-memo] FILE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisGeometryFactory.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"

namespace {

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Repairs asked for, with every input the repair reads of the shape.
int64_t g_calls = 0, g_repeats = 0;
double g_seconds = 0, g_repeatSeconds = 0;
std::set<std::vector<uint8_t>> g_seen;

void countingRepair(TGIS_Shape& s) {
  std::vector<uint8_t> key = s.getGeometry3D();
  key.push_back(uint8_t(s.getShapeType()));
  key.push_back(s.getIs3D() ? 1 : 0);
  key.push_back(s.getFixed() ? 1 : 0);
  ++g_calls;
  const bool again = !g_seen.insert(std::move(key)).second;
  if (again) ++g_repeats;
  const auto t0 = std::chrono::steady_clock::now();
  struct Timed {
    std::chrono::steady_clock::time_point t0;
    bool again;
    ~Timed() {
      const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      g_seconds += d;
      if (again) g_repeatSeconds += d;
      if (std::getenv("CODEC_REPLAY_LOG")) std::fprintf(stderr, "repair again %d %.6f\n", int(again), d);
    }
  } timed{t0, again};
  TGIS_Topology topology;
  topology.FixShape(&s, false);
}

std::string describe(const TGIS_Shape* s) {
  if (!s) return "nil";
  return "type " + std::to_string(int(s->getShapeType())) + " 3d " + std::to_string(s->getIs3D()) +
         " fixed " + std::to_string(s->getFixed()) + " geom " + hex(s->getGeometry3D());
}

template <class F> std::string attempt(F f) {
  try {
    return f();
  } catch (const EGIS_Exception& e) {
    return "error " + e.Message();
  } catch (const EAbort&) {
    return "abort";
  }
}

void replay(bool wkt, const std::vector<uint8_t>& in, std::string& out) {
  std::unique_ptr<TGIS_Shape> s;
  out += "read " + attempt([&] {
    if (wkt)
      s = GisCreateShapeFromWKT(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()),
                                TGIS_ShapeOrigin{});
    else
      s = GisCreateShapeFromGDO(std::span<const uint8_t>(in.data(), in.size()), TGIS_ShapeOrigin{});
    return describe(s.get());
  }) + "\n";
  if (!s) return;
  std::string w;
  std::vector<uint8_t> wkb, gdo;
  out += "wkt " + attempt([&] { return w = GisExportToWKT(*s); }) + "\n";
  out += "wkb " + attempt([&] { return hex(wkb = GisExportToWKB(*s)); }) + "\n";
  out += "gdo " + attempt([&] { return hex(gdo = GisExportToGDO(*s)); }) + "\n";
  if (!wkb.empty())
    out += "wkb back " + attempt([&] { return describe(GisCreateShapeFromWKB(wkb, TGIS_ShapeOrigin{}).get()); }) + "\n";
  if (!gdo.empty())
    out += "gdo back " + attempt([&] { return describe(GisCreateShapeFromGDO(gdo).get()); }) + "\n";
  out += "wkt back " + attempt([&] { return describe(GisCreateShapeFromWKT(w).get()); }) + "\n";
  out += "var " + attempt([&] { return hex(GisExportToVAR(*s)); }) + "\n";
  out += "shape " + describe(s.get()) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: codec_replay wkt|gdo [--count] [--no-memo] FILE...\n");
    return 2;
  }
  const bool wkt = std::string(argv[1]) == "wkt";
  int i = 2;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string o = argv[i];
    if (o == "--count") GisSetFixShapeHook(countingRepair);
    if (o == "--no-memo") T_RepairMemoOff = true;
  }
  for (; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    const std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string out = std::string("== ") + argv[i] + "\n";
    if (std::getenv("CODEC_REPLAY_LOG")) std::fprintf(stderr, "input %s\n", argv[i]);
    replay(wkt, in, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  if (GisGetFixShapeHook())
    std::fprintf(stderr, "repairs %lld (%.3f s), of an input repaired before %lld (%.3f s)\n",
                 (long long)g_calls, g_seconds, (long long)g_repeats, g_repeatSeconds);
  return 0;
}
