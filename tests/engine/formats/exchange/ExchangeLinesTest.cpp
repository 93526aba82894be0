// The line reader of the exchange formats: every line whole (or cut at the
// limit), whatever the buffer it is read through, over streams that say
// their size and over one that says too little.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/GisExchangeLines.h"

namespace {

// A memory stream that answers a size of one byte, whatever it holds.
class ShortSizedStream : public TMemoryStream {
public:
  int64_t getSize() override { return 1; }
};

}  // namespace

TEST(ExchangeLines, LinesReadWholeThroughEveryBufferSize) {
  // Lines of 0 to 2,999 characters (the longer ones cut at the limit of
  // 1,024) with LF or CR LF, about 1.5 MB: they straddle every refill of
  // the buffer as it grows; the last line has no line end.
  std::string text;
  std::vector<std::string> want;
  for (size_t k = 0; text.size() < 1500000; ++k) {
    std::string l;
    for (size_t i = 0; i < (k * 7919) % 3000; ++i) l += char('a' + (k + i) % 26);
    text += l + (k % 2 ? "\r\n" : "\n");
    want.push_back(l.substr(0, 1024));
  }
  text += "last";
  want.push_back("last");
  TMemoryStream plain;
  ShortSizedStream shortSized;
  for (TMemoryStream* s : {&plain, static_cast<TMemoryStream*>(&shortSized)}) {
    SCOPED_TRACE(s == &plain ? "size known" : "size said too small");
    s->WriteBuffer(text.data(), int64_t(text.size()));
    s->setPosition(0);
    TGIS_ExchangeLines lines(*s, 1024);
    std::string line;
    size_t n = 0;
    while (lines.ReadLine(line)) {
      ASSERT_LT(n, want.size());
      ASSERT_EQ(line, want[n]) << "line " << n;
      EXPECT_EQ(lines.Ended(), n + 1 < want.size()) << "line " << n;
      ++n;
    }
    EXPECT_EQ(n, want.size());
    EXPECT_EQ(lines.Count(), int32_t(want.size()));
  }
}
