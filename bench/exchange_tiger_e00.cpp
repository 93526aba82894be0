// TIGER/Line and Arc/Info export reading: writes a TIGER/Line set of N
// complete chains (each with one shape-point record, a place and a ZIP+4
// add-on) or a plain export file of N arcs with their arc attribute table
// (make), and opens it as a layer, walking every shape, vertex and
// attribute (read), printing seconds, count, vertices, a checksum and the
// peak resident memory (KB). exchange_tiger_e00.sh runs it beside OGR's C
// API on the same files.
//   bench_exchange_tiger_e00 make tiger|e00 N PATH   (tiger: PATH.RT1 ...)
//   bench_exchange_tiger_e00 read PATH
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/formats/exchange/e00/GisLayerE00.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"
#include "bench/LayerRead.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

std::string lon(double v) { return fmt::format("{:+010d}", int64_t(v * 1e6)); }
std::string lat(double v) { return fmt::format("{:+09d}", int64_t(v * 1e6)); }

void makeTiger(int64_t n, const std::string& base) {
  std::ofstream rt1(base + ".RT1", std::ios::binary), rt2(base + ".RT2", std::ios::binary),
      rtc(base + ".RTC", std::ios::binary), rtz(base + ".RTZ", std::ios::binary);
  for (int p = 0; p < 100; ++p) {
    std::string c = fmt::format("C1002{:2}{:3}2000{:05}  {}  P", 37, 21, p, ' ');
    c += std::string(27 + 8, ' ') + "  " + fmt::format("{:<60}", fmt::format("Place {}", p));
    rtc << c << "\r\n";
  }
  for (int64_t i = 0; i < n; ++i) {
    const double x = -83.0 + double(i % 1000) * 0.001, y = 35.0 + double(i / 1000) * 0.001;
    std::string r = fmt::format("11002{:10}1N  {:<30}{:<4}  A41", i + 1, fmt::format("Street {}", i % 5000), "St");
    r += fmt::format("{:>11}{:>11}{:>11}{:>11}", 100, 198, 101, 199) + "0000" + "2880128802";
    r += fmt::format("{:5}{:5}", 0, 0) + "    " + fmt::format("{:2}{:2}{:3}{:3}", 37, 37, 21, 21);
    r += fmt::format("{:>5}{:>5}{:5}{:5}{:05}{:05}{:6}{:6}{:>4}{:>4}", "90123", "90123", 0, 0, i % 100, (i + 1) % 100,
                     2301, 2302, "1001", "1002");
    r += lon(x) + lat(y) + lon(x + 0.001) + lat(y + 0.0005);
    rt1 << r << "\r\n";
    std::string s = fmt::format("21002{:10}{:3}", i + 1, 1) + lon(x + 0.0003) + lat(y + 0.0001) + lon(x + 0.0006) +
                    lat(y + 0.0003);
    for (int k = 0; k < 8; ++k) s += "+000000000+00000000";
    rt2 << s << "\r\n";
    rtz << fmt::format("Z1002{:10}  1{:04}{:04}", i + 1, i % 10000, (i + 7) % 10000) << "\r\n";
  }
}

void makeE00(int64_t n, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "EXP  0 /BENCH/COVER.E00\n";
  f << "ARC  2\n";
  for (int64_t i = 0; i < n; ++i) {
    f << fmt::format("{:10}{:10}{:10}{:10}{:10}{:10}{:10}\n", i + 1, i + 1, i + 1, i + 2, 1, 2, 5);
    const double x = double(i % 1000), y = double(i / 1000);
    const double pts[5][2] = {{x, y}, {x + 0.25, y + 0.5}, {x + 0.5, y}, {x + 0.75, y + 0.5}, {x + 1, y}};
    for (int k = 0; k < 5; k += 2) {
      std::string l;
      for (int j = k; j < 5 && j < k + 2; ++j) l += fmt::format("{:14.7E}{:14.7E}", pts[j][0], pts[j][1]);
      f << l << "\n";
    }
  }
  f << fmt::format("{:10}{:10}{:10}{:10}{:10}{:10}{:10}\n", -1, 0, 0, 0, 0, 0, 0);
  f << "IFO  2\n";
  f << fmt::format("{:<32}XX{:4}{:4}{:4}{:10}\n", "COVER.AAT", 7, 7, 72, n);
  const char* names[] = {"FNODE#", "TNODE#", "LPOLY#", "RPOLY#"};
  for (int k = 0; k < 4; ++k)
    f << fmt::format("{:<16}{:3}-1{:4}4-1{:4}-1{:3}-1  -1  -1-1{:16}{:4}-\n", names[k], 4, 1 + 4 * k, 5, 50, "", k + 1);
  f << fmt::format("{:<16}{:3}-1{:4}4-1{:4} 3{:3}-1  -1  -1-1{:16}{:4}-\n", "LENGTH", 4, 17, 12, 60, "", 5);
  f << fmt::format("{:<16}{:3}-1{:4}4-1{:4}-1{:3}-1  -1  -1-1{:16}{:4}-\n", "NAME", 20, 21, 20, 20, "", 6);
  f << fmt::format("{:<16}{:3}-1{:4}4-1{:4}-1{:3}-1  -1  -1-1{:16}{:4}-\n", "CLASS", 5, 41, 5, 30, "", 7);
  // Records wrap at 80 characters.
  for (int64_t i = 0; i < n; ++i) {
    const std::string r = fmt::format("{:11}{:11}{:11}{:11}{:14.7E}{:<20}{:5}", i + 1, i + 2, 1, 2, 2.236,
                                      fmt::format("arc {}", i), i % 7);
    f << r.substr(0, 80) << "\n" << r.substr(80) << "\n";
  }
  f << "EOI\nEOS\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc == 5) {
    const int64_t n = std::stoll(argv[3]);
    if (std::string(argv[2]) == "tiger") makeTiger(n, argv[4]);
    else makeE00(n, argv[4]);
    return 0;
  }
  if (cmd == "read" && argc == 3) {
    bench_layer::Read(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: bench_exchange_tiger_e00 make tiger|e00 N PATH | read PATH\n");
  return 2;
}
