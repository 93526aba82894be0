// Vector product format reading: opens a line feature class through the
// layer factory and walks every shape, vertex and attribute, printing
// seconds, count, vertices, a checksum and the peak resident memory (KB).
// exchange_vpf.sh runs it over coverages of growing size.
//   bench_exchange_vpf read PATH/roadl.lft
#include <cstdio>
#include <string>

#include "bench/LayerRead.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "read") {
    bench_layer::Read(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: %s read PATH\n", argv[0]);
  return 2;
}
