// exchange_dump PATH: opens PATH (.shp, .mif, .tab, ...) through the layer
// factory and prints the layer in the canonical JSON form of ogr_dump.py.
#include <cstdio>
#include <exception>

#include "engine/formats/exchange/ExchangeDump.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: exchange_dump PATH\n");
    return 2;
  }
  try {
    const std::string out = exchange_dump::Layer(std::string(argv[1]));
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
