// GPX reading: writes a GPX file of tracks (with elevation and time on
// every point) and waypoints of about the size asked (make), and reads it
// through the layer, taking every shape's vertices and every attribute
// (read), printing seconds, shapes, vertices, a checksum and the peak
// resident memory (KB). cadxml_gpx.sh runs it beside OGR's C API.
//   bench_cadxml_gpx make MEGABYTES FILE
//   bench_cadxml_gpx read FILE
// The editing side (cadxml_gpx_keep.sh), each printing seconds, then 0 0 0
// and the peak resident memory: keep opens the file with its waypoints
// only, renames the first one and saves (the tracks, not read, kept from
// the old file); revert opens it whole, renames the first waypoint and
// times only the revert of it (the object read again from the file). Both
// change the file: run them on a copy.
//   bench_cadxml_gpx keep FILE
//   bench_cadxml_gpx revert FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/LayerRead.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"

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

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void edit(const std::string& path, bool revert) {
  auto t0 = std::chrono::steady_clock::now();
  TGIS_LayerGPX l;
  if (!revert) l.DataTypes = {gisLayerGPXDataTypeWPT};
  l.Path = path;
  l.UseConfig = false;
  l.Open();
  TGIS_Shape* s = l.GetShape(1);
  if (!s) std::exit(1);
  l.SetField(s, "name", TGIS_Variant("edited"));
  if (revert) {
    t0 = std::chrono::steady_clock::now();
    l.Revert(1);
    if (l.GetField(1, "name").AsString() != "WP0") std::exit(1);
  } else {
    l.SaveData();
  }
  std::printf("%.3f 0 0 0 %ld\n", since(t0), bench_layer::PeakKb());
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
  if ((mode == "keep" || mode == "revert") && argc == 3) {
    edit(argv[2], mode == "revert");
    return 0;
  }
  std::fprintf(stderr, "usage: bench_cadxml_gpx make MEGABYTES FILE | read FILE | keep FILE | revert FILE\n");
  return 2;
}
