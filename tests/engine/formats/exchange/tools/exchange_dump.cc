// exchange_dump BASE: prints the shapefile BASE.shp/.dbf in the canonical
// JSON form of ogr_dump.py.
#include <cstdio>
#include <exception>

#include "engine/formats/exchange/ExchangeDump.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: exchange_dump BASE (without .shp)\n");
    return 2;
  }
  try {
    const std::string out = exchange_dump::Shapefile(argv[1], argc > 2 ? std::atoi(argv[2]) : 1252);
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
