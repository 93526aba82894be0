// MID numbers that a Decimal(w,0) column's integer cannot hold: a value
// beyond the 32-bit range in a narrow column is kept as a float with its
// exact value, never wrapped into an int32 (undefined, and -2147483648 in
// practice). The hostile pair is opened through the layer factory in a
// forked child bounded in time and memory.
#include <gtest/gtest.h>

#include <fstream>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "support/BoundedChild.h"

using namespace exchange_test;

TEST(LayerMIF, DecimalBeyondThirtyTwoBitsKeepsItsValue) {
  const std::string base = TempDir() + "/mif_wide_decimal";
  std::ofstream(base + ".mif") << "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\n"
                                  "Columns 2\n  NARROW Decimal(7,0)\n  WIDE Decimal(12,0)\nData\n\n"
                                  "Point 1 2\nPoint 3 4\nPoint 5 6\nPoint 7 8\n";
  std::ofstream(base + ".mid") << "5000000000,5000000000\n-2147483649,-2147483649\n"
                                  "2147483647,12\n-7,99999999999\n";
  // Value and whether it came as an integer, per row and column.
  const double want[4][2] = {{5e9, 5e9}, {-2147483649.0, -2147483649.0}, {2147483647, 12},
                             {-7, 99999999999.0}};
  const auto r = test_support::RunBoundedChild(uint64_t(512) << 20, 20, [&](std::string& msg) {
    try {
      auto layer = exchange_dump::OpenLayer(base + ".mif");
      int row = 0;
      for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext(), ++row) {
        if (row >= 4) return 3;
        const char* names[2] = {"NARROW", "WIDE"};
        for (int c = 0; c < 2; ++c) {
          const TGIS_Variant v = layer->GetFieldEx(layer->Shape(), names[c]);
          if (!v.IsNumeric() || v.AsDouble() != want[row][c]) {
            msg += std::string(names[c]) + " row " + std::to_string(row) + " reads " +
                   (v.IsNumeric() ? std::to_string(v.AsDouble()) : "no number") + "; ";
          }
        }
      }
      if (row != 4) msg += "rows " + std::to_string(row);
    } catch (const std::exception& e) {
      msg = e.what();
      return 2;
    }
    return msg.empty() ? 0 : 1;
  });
  EXPECT_EQ(r.Code, 0) << r.Message << (r.Signal ? " signal " + std::to_string(r.Signal) : "");
}
