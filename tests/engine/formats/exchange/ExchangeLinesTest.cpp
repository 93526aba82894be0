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

// Lines taken a run of the buffer at a time against the same lines taken
// byte by byte: CRs anywhere (first, last, doubled, alone on a line, at the
// limit), lines about the limit, every size of buffer the reader grows to.
TEST(ExchangeLines, RunsReadAsBytesRead) {
  std::string text;
  const char* bits[] = {"\r", "\r\r", "a", "bc\r", "\rd", "\n", "\r\n", "xyz", "\n\n"};
  for (size_t k = 0; text.size() < 400000; ++k) {
    text += bits[(k * 7 + k / 13) % 9];
    if (k % 97 == 0) text += std::string(k % 40 + 1, 'L');
  }
  for (const size_t limit : {size_t(1), size_t(5), size_t(16), size_t(1024)}) {
    SCOPED_TRACE(limit);
    TMemoryStream a, b;
    for (TMemoryStream* s : {&a, &b}) {
      s->WriteBuffer(text.data(), int64_t(text.size()));
      s->setPosition(0);
    }
    TGIS_ExchangeLines runs(a, limit), bytes(b, limit);
    std::string line;
    size_t n = 0;
    for (;;) {
      // The plain reading: byte by byte, CRs dropped, the rest past the
      // limit skipped.
      std::string want;
      int c = bytes.NextByte();
      const bool any = c >= 0;
      for (; c >= 0 && c != '\n'; c = bytes.NextByte())
        if (c != '\r' && want.size() < limit) want += char(c);
      ASSERT_EQ(runs.ReadLine(line), any) << "line " << n;
      if (!any) break;
      ASSERT_EQ(line, want) << "line " << n;
      EXPECT_EQ(runs.Ended(), c == '\n') << "line " << n;
      ++n;
    }
    EXPECT_GT(n, 10000u);
  }
}
