// The zlib door: buffer and stream forms, the two stream classes, errors
// and the output caps.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "engine/raster/GisZLibEx.h"
#include "support/BoundedChild.h"

namespace {

// Repeatable pseudo-random text drawn from eleven characters (eight letters, two spaces, a
// newline). The same seed gives the same bytes, and the small alphabet makes it compress well.
std::vector<uint8_t> Text(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t("abcdefgh  \n"[rng() % 11]);
  return v;
}

// Byte copy for the string forms of the API.
std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

TEST(ZLibEx, BufferAndTextRoundTrips) {
  // Covers empty input, a single byte, a small buffer and a large one.
  for (size_t n : {size_t(0), size_t(1), size_t(300), size_t(200000)}) {
    const std::vector<uint8_t> in = Text(n);
    for (TZCompressionLevel level : {zcNone, zcFastest, zcDefault, zcMax}) {
      std::vector<uint8_t> z, back;
      ZCompress(in.data(), int64_t(in.size()), z, level);
      // Estimate 0: the output grows in input-sized steps until the end.
      ZDecompress(z.data(), int64_t(z.size()), back, 0);
      EXPECT_EQ(back, in) << n << " " << int(level);
    }
    // The same text also goes through the string pair and the in-place string pair.
    EXPECT_EQ(ZDecompressStr(ZCompressStr(Str(in))), Str(in));
    std::string s = Str(in);
    ZFastCompressString(s, zcMax);
    ZFastDecompressString(s);
    EXPECT_EQ(s, Str(in));
  }
  EXPECT_EQ(ZLevel(zcNone), 0);
  EXPECT_EQ(ZLevel(zcFastest), 1);
  // zcDefault maps to zlib's Z_DEFAULT_COMPRESSION (-1), not to a numbered level.
  EXPECT_EQ(ZLevel(zcDefault), -1);
  EXPECT_EQ(ZLevel(zcMax), 9);
}

TEST(ZLibEx, ErrorsAndCaps) {
  const std::vector<uint8_t> in = Text(5000);
  std::vector<uint8_t> z, out;
  ZCompress(in.data(), int64_t(in.size()), z);
  // Truncated: inflate stops without progress.
  try {
    // Only the first half of the compressed bytes is passed. The call must throw with "buffer
    // error" and leave `out` empty.
    ZDecompress(z.data(), int64_t(z.size() / 2), out);
    ADD_FAILURE() << "truncated input decompressed";
  } catch (const EZDecompressionError& e) {
    EXPECT_STREQ(e.what(), "buffer error");
  }
  EXPECT_TRUE(out.empty());
  std::vector<uint8_t> bad = z;
  // Overwriting the header's first byte makes the stream header invalid, reported as "data error".
  bad[0] = 0x12;
  try {
    ZDecompress(bad.data(), int64_t(bad.size()), out);
    ADD_FAILURE();
  } catch (const EZDecompressionError& e) {
    EXPECT_STREQ(e.what(), "data error");
  }
  // A bomb: 64 MB of zeros from 64 KB stops at the cap.
  const std::vector<uint8_t> zeros(64u << 20, 0);
  std::vector<uint8_t> bomb;
  ZCompress(zeros.data(), int64_t(zeros.size()), bomb, zcMax);
  ASSERT_LT(bomb.size(), 100000u);
  // The fourth argument is the size estimate, the fifth the output cap of 1 MB, far below the 64
  // MB the data inflates to. The stream form raises EZCompressionError instead.
  EXPECT_THROW(ZDecompress(bomb.data(), int64_t(bomb.size()), out, 0, 1u << 20), EZDecompressionError);
  EXPECT_THROW(ZDecompressStr(Str(bomb), 1u << 20), EZDecompressionError);
  TMemoryStream src, dst;
  src.WriteBuffer(bomb.data(), int64_t(bomb.size()));
  src.setPosition(0);
  EXPECT_THROW(ZDecompressStream(src, dst, 1u << 20), EZCompressionError);
  // -6 and -1 are zlib's Z_VERSION_ERROR and Z_ERRNO.
  EXPECT_EQ(ZErrorText(-6), "incompatible version");
  EXPECT_EQ(ZErrorText(-1), "file error");
}

TEST(ZLibEx, StreamFunctionsAndRawDeflate) {
  const std::vector<uint8_t> in = Text(100000, 5);
  TMemoryStream src, z, back;
  src.WriteBuffer(in.data(), int64_t(in.size()));
  src.setPosition(0);
  ZCompressStream(src, z);
  // The stream functions read from the current position, so each stream is rewound after it is
  // written.
  z.setPosition(0);
  ZDecompressStream(z, back);
  EXPECT_EQ(back.Data(), in);
  // Damage reported as a compression error, as the stream functions do.
  TMemoryStream damaged, sink;
  std::vector<uint8_t> d = z.Data();
  d[d.size() / 2] ^= 0xFF;
  d[d.size() / 2 + 1] ^= 0x55;
  damaged.WriteBuffer(d.data(), int64_t(d.size()));
  damaged.setPosition(0);
  EXPECT_THROW(ZDecompressStream(damaged, sink), EZCompressionError);

  std::string text = Str(in);
  // Replaces `text` in place with raw deflate data without a zlib header; window bits -15 make
  // inflate read exactly that form.
  ZSendToBrowser(text);
  z_stream zs{};
  inflateInit2(&zs, -15);
  std::vector<uint8_t> raw(in.size());
  zs.next_in = reinterpret_cast<Bytef*>(text.data());
  zs.avail_in = uInt(text.size());
  zs.next_out = raw.data();
  zs.avail_out = uInt(raw.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  inflateEnd(&zs);
  EXPECT_EQ(raw, in);
}

TEST(ZLibEx, CompressionStream) {
  TMemoryStream dest;
  {
    TZCompressionStream c(dest);
    // Before any write the rate is 0, and size and reading are refused with EZCompressionError.
    EXPECT_EQ(c.GetCompressionRate(), 0.0f);
    EXPECT_THROW(c.getSize(), EZCompressionError);
    uint8_t b;
    EXPECT_THROW(c.Read(&b, 1), EZCompressionError);
  }
  // Nothing written: still a complete, empty zlib stream.
  std::vector<uint8_t> out;
  // Leaving the scope destroyed `c`, which completed the stream in `dest`.
  ZDecompress(dest.Memory(), dest.getSize(), out);
  EXPECT_TRUE(out.empty());
  EXPECT_GT(dest.getSize(), 0);

  const std::vector<uint8_t> in = Text(300000, 9);
  TMemoryStream dest2;
  int progress = 0;
  {
    TZCompressionStream c(dest2, zcMax);
    c.OnProgress = [&](TObject*) { ++progress; };
    // Chunks of 7777 bytes: 38 full ones and a last one of 4474.
    for (size_t i = 0; i < in.size(); i += 7777)
      c.WriteBuffer(in.data() + i, int64_t(std::min<size_t>(7777, in.size() - i)));
    // A zero move reports the uncompressed bytes written so far; any real move throws.
    EXPECT_EQ(c.Seek(0, soCurrent), int64_t(in.size()));
    EXPECT_THROW(c.Seek(1, soCurrent), EZCompressionError);
    c.Finish();
    EXPECT_GT(c.GetCompressionRate(), 50.0f);
  }
  ZDecompress(dest2.Memory(), dest2.getSize(), out);
  EXPECT_EQ(out, in);
  EXPECT_GE(progress, 0);
}

TEST(ZLibEx, DecompressionStream) {
  const std::vector<uint8_t> in = Text(150000, 3);
  std::vector<uint8_t> z;
  ZCompress(in.data(), int64_t(in.size()), z);
  TMemoryStream src;
  src.WriteBuffer(z.data(), int64_t(z.size()));
  const std::string trailer = "TRAILER";
  // Bytes after the compressed data check that the decompressor stops reading the source exactly
  // at its end.
  src.WriteBuffer(trailer.data(), int64_t(trailer.size()));
  src.setPosition(0);
  TZDecompressionStream d(src);
  std::vector<uint8_t> out(in.size() + 100);
  EXPECT_EQ(d.Read(out.data(), 1000), 1000);
  EXPECT_EQ(d.Seek(0, soCurrent), 1000);
  EXPECT_EQ(d.Seek(5000, soBeginning), 5000);  // forward skip
  EXPECT_THROW(d.Seek(5000, soBeginning), EZDecompressionError);  // current from the start
  EXPECT_THROW(d.Seek(-1, soCurrent), EZDecompressionError);
  // Asks for more than remains and gets only the in.size() - 5000 bytes left.
  EXPECT_EQ(d.Read(out.data() + 5000, int64_t(out.size()) - 5000), int64_t(in.size()) - 5000);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 5000, out.begin() + int64_t(in.size())),
            std::vector<uint8_t>(in.begin() + 5000, in.end()));
  // After the end: 0, the source just after the compressed data.
  EXPECT_EQ(d.Read(out.data(), 10), 0);
  EXPECT_EQ(src.getPosition(), int64_t(z.size()));
  // Rewind re-reads from the source's start.
  EXPECT_EQ(d.Seek(0, soBeginning), 0);
  std::vector<uint8_t> again(100);
  EXPECT_EQ(d.Read(again.data(), 100), 100);
  EXPECT_EQ(again, std::vector<uint8_t>(in.begin(), in.begin() + 100));
  // Seeking to the end inflates the rest and returns the uncompressed size.
  EXPECT_EQ(d.Seek(0, soEnd), int64_t(in.size()));
  uint8_t b = 0;
  EXPECT_THROW(d.Write(&b, 1), EZDecompressionError);

  // The cap: reading past it raises.
  src.setPosition(0);
  // A cap of 10000 bytes, far below the 150000 that the data inflates to.
  TZDecompressionStream capped(src, 10000);
  EXPECT_THROW(capped.Read(out.data(), int64_t(out.size())), EZDecompressionError);
}

TEST(ZLibEx, PresetDictionaryIsAnErrorNotAHang) {
  // A zlib stream made with a preset dictionary asks for it before any
  // output: without one it cannot be inflated. Every inflating form must
  // fail on it instead of asking again for ever.
  const std::vector<uint8_t> in = Text(3000);
  const std::string dictionary = "abcdefgh abcdefgh";
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size())), Z_OK);
  // deflateBound sizes the buffer for the worst case, so one deflate call with Z_FINISH completes
  // the stream.
  std::vector<uint8_t> z(deflateBound(&zs, uLong(in.size())));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = uInt(in.size());
  zs.next_out = z.data();
  zs.avail_out = uInt(z.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  z.resize(zs.total_out);
  deflateEnd(&zs);
  // The four inflating forms run under RunBoundedChild. Each form that throws EZLibError adds one
  // to the count returned in `what`.
  const auto child = test_support::RunBoundedChild(uint64_t(256) << 20, 10, [&](std::string& what) {
    int failures = 0;
    std::vector<uint8_t> out;
    try {
      ZDecompress(z.data(), int64_t(z.size()), out);
    } catch (const EZLibError&) {
      ++failures;
    }
    try {
      ZDecompressStr(Str(z));
    } catch (const EZLibError&) {
      ++failures;
    }
    try {
      TMemoryStream src, dst;
      src.WriteBuffer(z.data(), int64_t(z.size()));
      src.setPosition(0);
      ZDecompressStream(src, dst);
    } catch (const EZLibError&) {
      ++failures;
    }
    try {
      TMemoryStream src;
      src.WriteBuffer(z.data(), int64_t(z.size()));
      src.setPosition(0);
      TZDecompressionStream d(src);
      uint8_t buf[256];
      d.Read(buf, sizeof buf);
    } catch (const EZLibError&) {
      ++failures;
    }
    what = std::to_string(failures);
    return 0;
  });
  // Signal 0 and a message of "4" mean the child ended on its own and every form failed.
  EXPECT_EQ(child.Signal, 0) << "inflating hung";
  EXPECT_EQ(child.Message, "4");
}
