// GPX reading: writes a GPX file of tracks (with elevation and time on
// every point) and waypoints of about the size asked (make), and reads it
// through the layer, taking every shape's vertices and every attribute
// (read), printing seconds, shapes, vertices, a checksum and the peak
// resident memory (KB). cadxml_gpx.sh runs it beside OGR's C API.
//   bench_cadxml_gpx make MEGABYTES FILE
//   bench_cadxml_gpx read FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/LayerRead.h"

namespace {

void make(long megabytes, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  std::fputs("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"bench\" "
             "xmlns=\"http://www.topografix.com/GPX/1/1\">\n",
             f);
  const long bytes = megabytes << 20;
  long track = 0;
  for (long i = 0; i < 10000; ++i)
    std::fprintf(f, "<wpt lat=\"%.9f\" lon=\"%.9f\"><ele>%.2f</ele><name>WP%ld</name></wpt>\n", 47 + i * 1e-5,
                 15 + i * 1e-5, 400 + (i % 50) * 0.5, i);
  while (std::ftell(f) < bytes) {
    std::fprintf(f, "<trk><name>Track %ld</name><trkseg>\n", track);
    for (int p = 0; p < 1000; ++p)
      std::fprintf(f, "<trkpt lat=\"%.9f\" lon=\"%.9f\"><ele>%.2f</ele><time>2015-03-20T11:%02d:%02dZ</time></trkpt>\n",
                   47 + p * 1e-5 + track * 1e-3, 15 + p * 1e-5, 400 + p * 0.01, p / 60 % 60, p % 60);
    std::fputs("</trkseg></trk>\n", f);
    ++track;
  }
  std::fputs("</gpx>\n", f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) {
    make(std::atol(argv[2]), argv[3]);
    return 0;
  }
  if (mode == "read" && argc == 3) {
    bench_layer::Read(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: bench_cadxml_gpx make MEGABYTES FILE | read FILE\n");
  return 2;
}
