// The TIFF decoder: strip loading, row delivery, and the LZW, PackBits,
// JPEG and predictor codecs over memory. The CCITT codecs are in
// GisTIFFDecoderCCITT.cpp.
#include "engine/raster/GisTIFFDecoder.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jerror.h>
#include <jpeglib.h>

#include "engine/core/GisDefs.h"
#include "platform/Limits.h"

namespace {

// Nor be stored in more.
constexpr uint64_t MaxStripStoredBytes = uint64_t(1) << 30;

}  // namespace

// ------------------------------------------------------------ tags

int32_t ReadFT(TStream& s, TGIS_FileTIFF_Tag& t) {
  int32_t n = 0;
  n += int32_t(s.Read(&t.Tag, 2));
  n += int32_t(s.Read(&t.Type, 2));
  n += int32_t(s.Read(&t.Count, 4));
  n += int32_t(s.Read(&t.Value, 4));
  return n;
}

int32_t WriteFT(TStream& s, const TGIS_FileTIFF_Tag& t) {
  int32_t n = 0;
  n += int32_t(s.Write(&t.Tag, 2));
  n += int32_t(s.Write(&t.Type, 2));
  n += int32_t(s.Write(&t.Count, 4));
  n += int32_t(s.Write(&t.Value, 4));
  return n;
}

// ------------------------------------------------------------ LZW

namespace {

// The 256 one-byte strings, each followed by padding so that a string is
// always copied eight bytes at a time.
struct LzwLiterals {
  uint8_t bytes[256 + 8];
  LzwLiterals() {
    for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
    for (int i = 256; i < 256 + 8; ++i) bytes[i] = 0;
  }
};
const LzwLiterals lzwLiterals;

inline uint64_t loadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void copy8(uint8_t* dst, const uint8_t* src) {
  uint64_t v;
  std::memcpy(&v, src, 8);
  std::memcpy(dst, &v, 8);
}

}  // namespace

size_t GisTIFFDecodeLZW(const uint8_t* in, size_t n, uint8_t* out, size_t cap, bool& corrupt) {
  constexpr uint32_t Clear = 256, Eoi = 257, First = 258, TableSize = 4096;
  // The length of clear and end of information: no output has room for
  // it, so the one check of room for a string also sends them aside.
  constexpr uint32_t Control = UINT32_MAX;
  // Every string of the table is already in the output: a new entry is the
  // previous code's string followed by the first byte of the next one, and
  // the two were written one after the other. So an entry is the place and
  // the length of its bytes (in the output, or among the one-byte strings),
  // and a code's string is copied from there (no walk along a chain of
  // prefixes). One entry past the table takes the write of a code that
  // overfills it, which is then refused.
  struct Entry {
    const uint8_t* at;
    uint32_t length;
  };
  Entry table[TableSize + 1];
  // The entries every table starts with, made once and copied in whole.
  static const std::array<Entry, First> start = [] {
    std::array<Entry, First> t;
    for (uint32_t c = 0; c < 256; ++c) t[c] = {lzwLiterals.bytes + c, 1};
    t[Clear] = t[Eoi] = {nullptr, Control};
    return t;
  }();
  std::memcpy(table, start.data(), sizeof start);
  corrupt = false;
  if (cap > UINT32_MAX) cap = UINT32_MAX;
  uint32_t width = 9;
  uint32_t shift = 64 - width;         // brings a code down from the top of 64 bits
  uint32_t limit = (1u << width) - 1;  // the next free code that widens codes
  // The next free code; 0 until the first code (and after a clear), so
  // that the code which starts the table takes the careful path below.
  uint32_t next = 0;
  // Codes one bit wider once `next` reaches `limit`, up to 12 bits; then
  // false when the table is overfilled.
  auto widen = [&]() {
    if (width < 12) {
      ++width;
      --shift;
      limit = (1u << width) - 1;
      return true;
    }
    return next <= TableSize;
  };
  const uint8_t* oldAt = nullptr;  // the previous code's string
  uint32_t oldLen = 0;             // 0: no code since the clear
  size_t o = 0;
  // Codes are read most significant bit first at bit position `bit`; while
  // eight bytes from the code's first byte are there, in one load.
  uint64_t bit = 0;
  const uint64_t inBits = uint64_t(n) * 8;
  const uint64_t wholeLoads = n >= 8 ? uint64_t(n - 7) * 8 : 0;
  for (;;) {
    uint32_t code;
    if (bit < wholeLoads) [[likely]] {
      code = uint32_t((loadBigEndian64(in + (bit >> 3)) << (bit & 7)) >> shift);
    } else {
      if (bit + width > inBits) break;  // the data ran out: an implied end
      uint64_t v = 0;
      const size_t at = size_t(bit >> 3);
      for (size_t k = 0; k < 8; ++k) v = (v << 8) | (at + k < n ? in[at + k] : 0);
      code = uint32_t((v << (bit & 7)) >> shift);
    }
    bit += width;
    uint8_t* d = out + o;

    // The common cases: a code in the table, or the one being defined now,
    // whose string and eight bytes more fit in the output. Strings are
    // copied eight bytes at a time, up to seven bytes past their end
    // (written over by the next string).
    if (code < next) [[likely]] {
      // Its source lies wholly before d, or among the one-byte strings.
      const Entry e = table[code];
      if (o + e.length + 8 <= cap) [[likely]] {
        table[next] = {oldAt, oldLen + 1};
        if (++next >= limit && !widen()) [[unlikely]] {
          corrupt = true;  // the table is full and no clear came
          break;
        }
        copy8(d, e.at);
        for (uint32_t i = 8; i < e.length; i += 8) copy8(d + i, e.at + i);
        oldAt = d;
        oldLen = e.length;
        o += e.length;
        continue;
      }
    } else if (code == next && next != 0 && o + oldLen + 9 <= cap) {
      // The previous string and its own first byte, which the copy cannot
      // have read yet when the previous string is short: put after it.
      const uint32_t len = oldLen + 1;
      table[next] = {oldAt, len};
      if (++next >= limit && !widen()) [[unlikely]] {
        corrupt = true;
        break;
      }
      copy8(d, oldAt);
      for (uint32_t i = 8; i < len; i += 8) copy8(d + i, oldAt + i);
      d[len - 1] = d[0];
      oldAt = d;
      oldLen = len;
      o += len;
      continue;
    }

    // The rest, taken with care: clear and end of information, the first
    // code after a clear, a code beyond the table, and a string near the
    // end of the output.
    if (o >= cap) break;
    if (code == Clear) {
      width = 9;
      shift = 64 - width;
      limit = (1u << width) - 1;
      next = 0;
      oldLen = 0;
      continue;
    }
    if (code == Eoi) break;
    const uint8_t* from;
    uint32_t len;
    if (next == 0) {
      if (code > 0xFF) {
        corrupt = true;  // a first code that is no byte
        break;
      }
      next = First;
      from = table[code].at;
      len = 1;
    } else if (code < next) {
      from = table[code].at;
      len = table[code].length;
    } else if (code == next) {
      from = oldAt;
      len = oldLen + 1;
    } else {
      corrupt = true;  // beyond the table
      break;
    }
    if (oldLen != 0) {
      if (next >= TableSize) {
        corrupt = true;  // the table is full and no clear came
        break;
      }
      table[next] = {oldAt, oldLen + 1};
      if (++next >= limit) widen();
    }
    // Byte by byte, only the part that fits (the row is then full); the
    // string being defined ends with its own first byte.
    const size_t k = std::min<size_t>(len, cap - o);
    const uint8_t first = from[0];
    for (size_t i = 0; i < k; ++i) d[i] = (from + i < d) ? from[i] : first;
    o += k;
    if (k < len) break;
    oldAt = d;
    oldLen = len;
  }
  return o;
}

// ------------------------------------------------------------ PackBits

size_t GisTIFFDecodePackBits(const uint8_t* in, size_t n, uint8_t* out, size_t cap,
                             bool& corrupt) {
  corrupt = false;
  size_t i = 0, o = 0;
  while (i < n && o < cap) {
    const int c = int8_t(in[i++]);
    if (c >= 0) {
      size_t k = size_t(c) + 1;
      if (i + k > n) {
        corrupt = true;
        k = n - i;
      }
      k = std::min(k, cap - o);
      if (k > 0) std::memcpy(out + o, in + i, k);
      i += size_t(c) + 1;
      o += k;
    } else if (c != -128) {
      if (i >= n) {
        corrupt = true;
        break;
      }
      const size_t k = std::min(size_t(1 - c), cap - o);
      std::memset(out + o, in[i++], k);
      o += k;
    }
  }
  return o;
}

// ------------------------------------------------------------ predictor

namespace {

template <typename T>
inline T swapBytes(T v) {
  if constexpr (sizeof(T) == 2) return T(__builtin_bswap16(v));
  else if constexpr (sizeof(T) == 4) return T(__builtin_bswap32(v));
  else return T(__builtin_bswap64(v));
}

// Sums along a row of samples of T (stored in the given byte order), each
// sample taking the one `s` samples before it, from sample `from` on.
template <typename T, bool BigEndian>
void runningSums(uint8_t* row, size_t from, size_t count, size_t s) {
  for (size_t i = from; i < count; ++i) {
    T a, b;
    std::memcpy(&a, row + i * sizeof(T), sizeof(T));
    std::memcpy(&b, row + (i - s) * sizeof(T), sizeof(T));
    if constexpr (BigEndian && sizeof(T) > 1) {
      a = swapBytes(a);
      b = swapBytes(b);
    }
    T v = T(a + b);
    if constexpr (BigEndian && sizeof(T) > 1) v = swapBytes(v);
    std::memcpy(row + i * sizeof(T), &v, sizeof(T));
  }
}

#if defined(__SSE2__)
// The same sixteen bytes at a time, where a pixel (`Stride` bytes of
// samples of `Lane` bytes) divides them: within a block by shifted
// additions (each sample gathering those of its own place in the pixels
// before it), then the block's last pixel carried into the next. Answers
// the samples done (whole blocks).
template <int Lane>
inline __m128i addLanes(__m128i a, __m128i b) {
  if constexpr (Lane == 1) return _mm_add_epi8(a, b);
  else if constexpr (Lane == 2) return _mm_add_epi16(a, b);
  else if constexpr (Lane == 4) return _mm_add_epi32(a, b);
  else return _mm_add_epi64(a, b);
}

// Each sample's bytes reversed (samples of 2, 4 or 8 bytes).
template <int Lane>
inline __m128i swapLanes(__m128i x) {
  if constexpr (Lane >= 4) {
    x = _mm_shufflelo_epi16(x, Lane == 4 ? 0xB1 : 0x1B);
    x = _mm_shufflehi_epi16(x, Lane == 4 ? 0xB1 : 0x1B);
  }
  return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

template <int Lane, int Stride>
inline __m128i sumsInBlock(__m128i x) {
  x = addLanes<Lane>(x, _mm_slli_si128(x, Stride));
  if constexpr (2 * Stride < 16) x = addLanes<Lane>(x, _mm_slli_si128(x, 2 * Stride));
  if constexpr (4 * Stride < 16) x = addLanes<Lane>(x, _mm_slli_si128(x, 4 * Stride));
  if constexpr (8 * Stride < 16) x = addLanes<Lane>(x, _mm_slli_si128(x, 8 * Stride));
  return x;
}

// The block's last `Stride` bytes in every place of the block.
template <int Stride>
inline __m128i lastPixel(__m128i x) {
  if constexpr (Stride == 1) {
    x = _mm_unpackhi_epi8(x, x);
    x = _mm_shufflehi_epi16(x, 0xFF);
    return _mm_unpackhi_epi64(x, x);
  } else if constexpr (Stride == 2) {
    x = _mm_shufflehi_epi16(x, 0xFF);
    return _mm_unpackhi_epi64(x, x);
  } else if constexpr (Stride == 4) {
    return _mm_shuffle_epi32(x, 0xFF);
  } else {
    return _mm_unpackhi_epi64(x, x);
  }
}

template <int Lane, int Stride, bool BigEndian>
size_t blockSums(uint8_t* row, size_t count) {
  constexpr size_t perBlock = 16 / Lane;
  __m128i carry = _mm_setzero_si128();
  size_t i = 0;
  for (; i + perBlock <= count; i += perBlock) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + Lane * i));
    if constexpr (BigEndian && Lane > 1) x = swapLanes<Lane>(x);
    x = addLanes<Lane>(sumsInBlock<Lane, Stride>(x), carry);
    carry = lastPixel<Stride>(x);
    if constexpr (BigEndian && Lane > 1) x = swapLanes<Lane>(x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + Lane * i), x);
  }
  return i;
}
#endif

template <typename T, bool BigEndian>
void undoPredictor(uint8_t* row, size_t count, size_t s) {
  size_t done = 0;
#if defined(__SSE2__)
  constexpr int Lane = int(sizeof(T));
  switch (s * sizeof(T)) {
    case 1: if constexpr (Lane <= 1) done = blockSums<Lane, 1, BigEndian>(row, count); break;
    case 2: if constexpr (Lane <= 2) done = blockSums<Lane, 2, BigEndian>(row, count); break;
    case 4: if constexpr (Lane <= 4) done = blockSums<Lane, 4, BigEndian>(row, count); break;
    case 8: done = blockSums<Lane, 8, BigEndian>(row, count); break;
    default: break;
  }
#endif
  runningSums<T, BigEndian>(row, std::max(done, s), count, s);
}

template <typename T>
void undoPredictor(uint8_t* row, size_t count, size_t s, bool bigEndian) {
  if (bigEndian) undoPredictor<T, true>(row, count, s);
  else undoPredictor<T, false>(row, count, s);
}

}  // namespace

void GisTIFFUndoPredictor(uint8_t* row, int32_t width, int32_t spp, int32_t bits,
                          bool bigEndian) {
  if (width <= 1 || spp <= 0) return;
  const size_t count = size_t(width) * size_t(spp);
  const size_t s = size_t(spp);
  switch (bits) {
    case 8: undoPredictor<uint8_t, false>(row, count, s); break;
    case 16: undoPredictor<uint16_t>(row, count, s, bigEndian); break;
    case 32: undoPredictor<uint32_t>(row, count, s, bigEndian); break;
    case 64: undoPredictor<uint64_t>(row, count, s, bigEndian); break;
    default: break;
  }
}

void GisTIFFUndoFloatPredictor(uint8_t* row, int32_t width, int32_t spp, int32_t bits,
                               bool bigEndian) {
  if (width <= 0 || spp <= 0 || (bits != 32 && bits != 64)) return;
  const size_t bps = size_t(bits / 8);
  const size_t count = size_t(width) * size_t(spp);  // samples
  const size_t bytes = count * bps;
  const size_t s = size_t(spp);
  // The bytes differenced along the row, `spp` apart: the 8-bit
  // predictor's sums.
  undoPredictor<uint8_t, false>(row, bytes, s);
  // The planes are copied aside into room kept between rows (room made
  // afresh for every row cost more than the gathering), then each plane
  // goes to its byte of every sample.
  thread_local std::vector<uint8_t> planes;
  planes.assign(row, row + bytes);
  size_t done = 0;
#if defined(__SSE2__)
  if (bps == 4) {
    // Four planes interleaved sixteen samples at a time; the plane of the
    // lowest byte first in little-endian samples.
    const uint8_t* p[4];
    for (size_t b = 0; b < 4; ++b) p[bigEndian ? b : 3 - b] = planes.data() + b * count;
    for (; done + 16 <= count; done += 16) {
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + done));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + done));
      const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[2] + done));
      const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[3] + done));
      const __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
      const __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
      __m128i* to = reinterpret_cast<__m128i*>(row + done * 4);
      _mm_storeu_si128(to, _mm_unpacklo_epi16(lo01, lo23));
      _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(lo01, lo23));
      _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(hi01, hi23));
      _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(hi01, hi23));
    }
  }
#endif
  for (size_t b = 0; b < bps; ++b) {
    const uint8_t* from = planes.data() + b * count;
    uint8_t* to = row + (bigEndian ? b : bps - 1 - b);
    for (size_t k = done; k < count; ++k) to[k * bps] = from[k];
  }
  // A thread keeps the room of a usual row, not of the widest it met.
  if (planes.capacity() > (size_t(1) << 20)) std::vector<uint8_t>().swap(planes);
}

// ------------------------------------------------------------ JPEG

namespace {

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void TiffJpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
// Counts the warnings about corrupt data (level -1), shows nothing.
extern "C" void TiffJpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}
extern "C" void TiffJpegOutputMessage(j_common_ptr) {}

// Where a frame's rows go: asked once the header is accepted, with the
// frame's width and rows; answers the first row and the bytes from one row
// to the next, or null (the decode then fails). Plain C, since it is called
// between setjmp and longjmp.
struct JpegRoom {
  uint8_t* (*get)(void* ctx, int32_t frameWidth, int32_t frameRows, size_t* rowStride);
  void* ctx;
};

// Between setjmp and longjmp only plain C objects live.
bool decodeJpegInto(const uint8_t* data, size_t size, int32_t photometric, int32_t width,
                    int32_t rows, int32_t components, JpegRoom room, JSAMPROW* scratchRow) {
  uint8_t* out = nullptr;
  size_t rowBytes = 0;
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = TiffJpegErrorExit;
  err.pub.emit_message = TiffJpegEmitMessage;
  err.pub.output_message = TiffJpegOutputMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // The strip's pixels must fit the strip: tiles are whole, the last strip
  // of an image may be shorter than RowsPerStrip.
  if (int64_t(cinfo.image_width) > width || int64_t(cinfo.image_height) > rows ||
      int64_t(cinfo.image_width) * cinfo.image_height > int64_t(1) << 28) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Every block takes at least a bit or so: data too short for its blocks
  // is refused before decoding.
  int64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    blocks += int64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
  if (blocks / cc::limits::MaxJpegBlocksPerByte > int64_t(size)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (components == 1) {
    if (cinfo.num_components != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else if (components == 4) {
    // Colour with alpha: four components stored as they are (red, green,
    // blue, alpha), delivered unconverted in that order.
    if (cinfo.num_components != 4 || photometric != 2) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    cinfo.jpeg_color_space = JCS_CMYK;
    cinfo.out_color_space = JCS_CMYK;
  } else {
    if (cinfo.num_components != 3) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    // The TIFF photometric value decides the colour space, not markers.
    cinfo.jpeg_color_space = photometric == 6 ? JCS_YCbCr : JCS_RGB;
    cinfo.out_color_space = JCS_EXT_BGR;
  }
  out = room.get(room.ctx, int32_t(cinfo.image_width), int32_t(cinfo.image_height), &rowBytes);
  if (!out) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    scratchRow[0] = out + size_t(cinfo.output_scanline) * rowBytes;
    jpeg_read_scanlines(&cinfo, scratchRow, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // Data that ended early or held stray bytes was decoded with made-up
  // pixels: a damaged strip.
  const bool whole = cinfo.err->num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return whole;
}

// The strip or tile with the page's tables in front, decoded into the
// room given.
bool decodeJpegWithTables(const uint8_t* tables, size_t tablesSize, const uint8_t* in, size_t n,
                          int32_t photometric, int32_t width, int32_t rows, int32_t components,
                          JpegRoom room) {
  if (width <= 0 || rows <= 0 || (components != 1 && components != 3 && components != 4))
    return false;
  std::vector<uint8_t> joined;
  const uint8_t* data = in;
  size_t size = n;
  if (tables && tablesSize >= 4) {
    // The tables without their end-of-image marker, then the strip without
    // its start-of-image marker: one whole stream.
    size_t t = tablesSize;
    if (tables[t - 2] == 0xFF && tables[t - 1] == 0xD9) t -= 2;
    size_t skip = (n >= 2 && in[0] == 0xFF && in[1] == 0xD8) ? 2 : 0;
    joined.reserve(t + n - skip);
    joined.insert(joined.end(), tables, tables + t);
    joined.insert(joined.end(), in + skip, in + n);
    data = joined.data();
    size = joined.size();
  }
  if (size < 4) return false;
  JSAMPROW row[1];
  return decodeJpegInto(data, size, photometric, width, rows, components, room, row);
}

}  // namespace

bool GisTIFFDecodeJPEG(const uint8_t* tables, size_t tablesSize, const uint8_t* in, size_t n,
                       int32_t photometric, int32_t width, int32_t rows, int32_t components,
                       uint8_t* out) {
  // The frame's rows at the given width; what the frame does not cover
  // stays as it was (cleared by the caller).
  struct Fixed {
    uint8_t* out;
    size_t rowBytes;
  } fixed{out, size_t(std::max(width, 0)) * size_t(std::max(components, 0))};
  const JpegRoom room{[](void* ctx, int32_t, int32_t, size_t* stride) -> uint8_t* {
                        auto* f = static_cast<Fixed*>(ctx);
                        *stride = f->rowBytes;
                        return f->out;
                      },
                      &fixed};
  return decodeJpegWithTables(tables, tablesSize, in, n, photometric, width, rows, components,
                              room);
}

bool GisTIFFDecodeJPEGFrame(const uint8_t* tables, size_t tablesSize, const uint8_t* in,
                            size_t n, int32_t photometric, int32_t width, int32_t rows,
                            int32_t components, std::vector<uint8_t>& frame, int32_t& frameWidth,
                            int32_t& frameRows) {
  frameWidth = 0;
  frameRows = 0;
  // The room is made outside libjpeg's jump: running out of memory is kept
  // and raised once the codec is gone.
  struct Frame {
    std::vector<uint8_t>* frame;
    int32_t* width;
    int32_t* rows;
    size_t comps;
    bool noMemory;
  } f{&frame, &frameWidth, &frameRows, size_t(std::max(components, 0)), false};
  const JpegRoom room{[](void* ctx, int32_t w, int32_t h, size_t* stride) -> uint8_t* {
                        auto* f = static_cast<Frame*>(ctx);
                        *stride = size_t(w) * f->comps;
                        try {
                          // Cleared: rows a damaged frame does not reach
                          // are zeros, as in a strip cleared whole.
                          f->frame->assign(*stride * size_t(h), 0);
                        } catch (const std::bad_alloc&) {
                          f->noMemory = true;
                          return nullptr;
                        }
                        *f->width = w;
                        *f->rows = h;
                        return f->frame->data();
                      },
                      &f};
  const bool ok = decodeJpegWithTables(tables, tablesSize, in, n, photometric, width, rows,
                                       components, room);
  if (f.noMemory) throw std::bad_alloc();
  return ok;
}

// ------------------------------------------------------------ decoder

void TGIS_FileTIFFDecoder::SetUp() {
  auto& s = State;
  if (s.RowBytes < 0) s.RowBytes = 0;
  // The row is sized by the first one delivered, which writes it whole: a
  // decoder never asked for a row (a tile column not shown) holds none.
  s.Row.clear();
  rowAt_ = nullptr;
  rowSize_ = 0;
  rowZeroFrom_ = 0;
  s.LastRow = -1;
  s.LastStrip = 0;
  held_ = -1;
  corrupt_ = false;
  // The read buffer: room for ReadBufferSize bytes, never more than a
  // decoded strip takes. Uncompressed rows are read in place, without it.
  read_ = std::vector<uint8_t>();
  const int64_t room = std::min<int64_t>(std::max(s.ReadBufferSize, 0), keptReadBytes());
  if (s.Compression != gisCompressionTypeNone && room > 0) read_.reserve(size_t(room));
  s.ReadBufferSize = int32_t(read_.capacity());
  if (s.Compression == gisCompressionTypeJPEG && !s.JPEGTables.empty()) {
    // Cut after the first end-of-image marker: what follows is not tables.
    auto& t = s.JPEGTables;
    for (size_t i = 0; i + 1 < t.size(); ++i)
      if (t[i] == 0xFF && t[i + 1] == 0xD9) {
        t.resize(i + 2);
        break;
      }
  }
}

void TGIS_FileTIFFDecoder::readStrip(const TGIS_FileTIFFStrip& s,
                                     std::vector<uint8_t>& out) const {
  if (!State.Stream && !State.File) throw std::runtime_error("no stream");
  if (s.Bytes > MaxStripStoredBytes) throw std::runtime_error("strip too large");
  const int64_t size = State.Stream ? State.Stream->getSize() : int64_t(State.File->Size());
  uint64_t bytes = s.Bytes;
  if (int64_t(s.Offset) >= size) bytes = 0;
  else bytes = std::min<uint64_t>(bytes, uint64_t(size) - s.Offset);
  out.resize(size_t(bytes));
  if (bytes == 0) return;
  int64_t got = 0;
  if (State.Stream) {
    State.Stream->Seek(int64_t(s.Offset), soBeginning);
    got = State.Stream->Read(out.data(), int64_t(bytes));
  } else {
    while (uint64_t(got) < bytes) {
      const int64_t r = State.File->ReadAt(s.Offset + uint64_t(got), out.data() + got,
                                           size_t(bytes - uint64_t(got)));
      if (r <= 0) break;
      got += r;
    }
  }
  out.resize(size_t(std::max<int64_t>(got, 0)));
}

// Bytes of a strip as stored the read buffer keeps room for at most: those
// of the strip decoded.
int64_t TGIS_FileTIFFDecoder::keptReadBytes() const {
  const int64_t bytes = int64_t(std::max(State.RowBytes, 0)) * std::max(State.RowsPerStrip, 0);
  return std::min<int64_t>(bytes, GisTIFFStripCacheBytes);
}

// Most bytes a strip of n stored bytes can decode to, so that a tiny strip
// claiming a huge size allocates no more than its data can fill.
int64_t TGIS_FileTIFFDecoder::decodedBound(uint64_t n) const {
  const int64_t rowBytes = std::max<int64_t>(State.RowBytes, 1);
  const int64_t in = int64_t(std::min<uint64_t>(n, MaxStripStoredBytes));
  switch (State.Compression) {
    case gisCompressionTypeNone: return in;
    case gisCompressionTypeLZW: return (in * 8 / 9 + 1) * int64_t(GisLZWMaxString);
    case gisCompressionTypePackBits: return (in + 1) * 128;
    case gisCompressionTypeCCITTHuffmanRLE:
    case gisCompressionTypeCCITTFaxGroup4: return (in * 8 + 1) * rowBytes;  // a bit a row at least
    default: return INT64_MAX;  // JPEG: checked against the data by the codec
  }
}

uint8_t* TGIS_FileTIFFDecoder::stripOf(size_t bytes) {
  if (bytes > stripRoom_) {
    const size_t room = std::max(bytes, 2 * stripBytes_);
    strip_.reset();
    stripRoom_ = 0;
    stripBytes_ = 0;
    strip_.reset(new uint8_t[room]);
    stripRoom_ = room;
  }
  stripBytes_ = bytes;
  return strip_.get();
}

void TGIS_FileTIFFDecoder::loadStrip(int32_t strip) {
  auto& s = State;
  const int64_t fullRows = s.RowsPerStrip;
  const int64_t total = int64_t(s.RowBytes) * fullRows;
  // Nothing is held until the strip is read: a strip whose reading fails
  // is read again for its next row, never served from what the buffer held
  // before.
  held_ = -1;
  s.LastRow = -1;
  if (total > GisTIFFStripCacheBytes || total < 0) throw std::runtime_error("strip too large");
  corrupt_ = false;
  const auto& strips = s.SharedStrips ? *s.SharedStrips : s.Strips;
  if (strip < 0 || size_t(strip) >= strips.size()) {
    // Nothing decoded: every row zeros, none of them held.
    rows_ = nullptr;
    stride_ = 0;
    heldRows_ = 0;
    valid_ = 0;
    corrupt_ = true;
    held_ = strip;
    return;
  }
  // Rows the data cannot reach stay zero (and are not allocated).
  const int64_t bound = decodedBound(strips[size_t(strip)].Bytes);
  const int64_t rows = bound >= total
                           ? fullRows
                           : std::min<int64_t>(fullRows, bound / std::max(s.RowBytes, 1) + 1);
  // Filled by the codec below (the buffer is not cleared beforehand). A
  // JPEG strip takes room for its frame alone, once its header is read.
  const bool jpeg = s.Compression == gisCompressionTypeJPEG;
  rows_ = nullptr;
  stride_ = 0;
  heldRows_ = 0;
  if (!jpeg) {
    rows_ = stripOf(size_t(rows * s.RowBytes));
    stride_ = size_t(s.RowBytes);
    heldRows_ = rows;
  }
  readStrip(strips[size_t(strip)], read_);
  // Held as damaged until decoded: a strip whose decoding is cut short by
  // an exception (memory running out) delivers none of its rows, and is
  // not decoded again for each of them.
  held_ = strip;
  corrupt_ = true;
  valid_ = 0;
  const uint8_t* in = read_.data();
  const size_t n = read_.size();
  uint8_t* out = strip_.get();
  // The strip's bytes, held or not.
  const size_t cap = size_t(rows * s.RowBytes);
  bool bad = false;
  size_t produced = 0;  // bytes the codec wrote from the start
  switch (s.Compression) {
    case gisCompressionTypeNone:
      produced = std::min(n, cap);
      if (produced > 0) std::memcpy(out, in, produced);
      break;
    case gisCompressionTypeLZW:
      produced = GisTIFFDecodeLZW(in, n, out, cap, bad);
      break;
    case gisCompressionTypePackBits:
      produced = GisTIFFDecodePackBits(in, n, out, cap, bad);
      break;
    case gisCompressionTypeJPEG: {
      const TGIS_JPEGTable& tables = s.SharedJPEGTables ? *s.SharedJPEGTables : s.JPEGTables;
      const int32_t comps = s.SamplesPerPixel == 4 ? 4 : s.SamplesPerPixel >= 3 ? 3 : 1;
      if (int64_t(s.Width) * comps > s.RowBytes) {
        bad = true;
        break;
      }
      // The frame (at most the strip's width and rows) is held at its own
      // size: the strip's rows are its rows, then zeros, each row its
      // frame's pixels, then zeros up to the strip's row bytes.
      int32_t frameWidth = 0, frameRows = 0;
      bad = !GisTIFFDecodeJPEGFrame(tables.data(), tables.size(), in, n, s.Photometric, s.Width,
                                    int32_t(rows), comps, frame_, frameWidth, frameRows);
      rows_ = frame_.data();
      stride_ = size_t(frameWidth) * size_t(comps);
      heldRows_ = frameRows;
      break;
    }
    case gisCompressionTypeCCITTHuffmanRLE:
    case gisCompressionTypeCCITTFaxGroup4:
    {
      if (cap > 0) std::memset(out, 0, cap);
      // The last strip of an image holds only the rows left.
      int64_t want = rows;
      if (!s.Tiled && s.Height > 0)
        want = std::clamp<int64_t>(int64_t(s.Height) - int64_t(strip) * fullRows, 1, rows);
      GisTIFFDecodeCCITT(in, n, s.Compression == gisCompressionTypeCCITTFaxGroup4,
                         s.FillOrder == 2, s.Width, int32_t(want), s.RowBytes, out, bad);
      break;
    }
    default:
      bad = true;
  }
  // LZW and PackBits data that ends early leaves the rows after it
  // undecoded: rows are delivered up to the bytes the codec reached (zeros
  // after them, see DecodeLine), so only the row it ended in is cleared
  // past them, for the predictor. The other codecs' rows are delivered
  // whole: what they leave is cleared.
  const bool cut = s.Compression == gisCompressionTypeLZW || s.Compression == gisCompressionTypePackBits;
  const int64_t rowBytes = std::max(s.RowBytes, 1);
  const int64_t reached =
      cut ? std::min<int64_t>(rows, (int64_t(std::min(produced, cap)) + rowBytes - 1) / rowBytes) : rows;
  int64_t wholeRows = reached;  // rows finished whole
  int32_t tailPixels = 0;       // pixels finished of the row the data ended in
  if (!jpeg && s.Compression != gisCompressionTypeCCITTHuffmanRLE &&
      s.Compression != gisCompressionTypeCCITTFaxGroup4) {
    const size_t from = std::min(produced, cap);
    size_t to = size_t(std::min<int64_t>(int64_t(cap), reached * rowBytes));
    if (cut && from < to) {
      // The row the data ended in: only its decoded bytes are delivered,
      // so it is cleared and finished no further than the predictor and
      // the colour order read along with them (a damaged tile's row may
      // run to megabytes past a few decoded bytes).
      const size_t rowStart = size_t(reached - 1) * size_t(rowBytes);
      to = std::min(to, rowStart + tailBytes(from - rowStart, tailPixels));
      wholeRows = reached - 1;
    }
    if (from < to) std::memset(out + from, 0, to - from);
  }
  // The read buffer is kept for the next strip while it is no larger than
  // a decoded strip: a decoder per tile column holds little beyond its
  // decoded tile, whatever byte counts the file claims.
  if (int64_t(read_.capacity()) > keptReadBytes()) read_ = std::vector<uint8_t>();
  s.ReadBufferSize = int32_t(read_.capacity());
  // Only the rows the codec reached (the last one in part) are finished.
  finishRows(out, wholeRows);
  if (tailPixels > 0) finishRows(out + wholeRows * rowBytes, 1, tailPixels);
  corrupt_ = bad;
  valid_ = cut ? std::min(produced, cap) : cap;
}

int32_t TGIS_FileTIFFDecoder::DecodeLine(int32_t row, int32_t strip) {
  auto& s = State;
  if (s.RowsPerStrip <= 0 || row < 0) return 0;
  if (strip < 0) {
    strip = row / s.RowsPerStrip;
    row %= s.RowsPerStrip;
  }
  if (row >= s.RowsPerStrip) return 0;
  const size_t out = rowOut();
  const bool sized = s.Row.size() == out;
  const bool again = strip == s.LastStrip && row == s.LastRow && held_ == strip;
  if (!sized && (again || s.Compression == gisCompressionTypeNone)) {
    s.Row.assign(out, 0);
    noteRow(0);
  }
  if (again) return corrupt_ ? 0 : 1;
  if (s.Compression == gisCompressionTypeNone) return readRowInPlace(row, strip);
  if (held_ != strip) loadStrip(strip);
  const size_t at = size_t(row) * size_t(s.RowBytes);
  // A row the data did not reach is damage, not zeros.
  const bool whole = s.RowBytes > 0 && at + size_t(s.RowBytes) <= valid_;
  // What was decoded of the row (and is held), the rest zero.
  size_t have = at < valid_ ? std::min(size_t(s.RowBytes), valid_ - at) : 0;
  if (row >= heldRows_) have = 0;
  have = std::min({have, stride_, out});
  if (sized) {
    // Past the decoded bytes, only what the row held before is cleared.
    const size_t dirty = rowDirtyBytes();
    if (have > 0) std::memcpy(s.Row.data(), rows_ + size_t(row) * stride_, have);
    if (have < dirty) std::memset(s.Row.data() + have, 0, dirty - have);
  } else {
    // The first row at this size: made of the decoded bytes and zeros, each
    // byte written once.
    if (have > 0) s.Row.assign(rows_ + size_t(row) * stride_, rows_ + size_t(row) * stride_ + have);
    else s.Row.clear();
    s.Row.resize(out);
  }
  noteRow(have);
  s.LastRow = row;
  s.LastStrip = strip;
  return corrupt_ || !whole ? 0 : 1;
}

// Uncompressed rows are read where they lie: strip offset + row bytes x row
// within the strip. Nothing of the strip is held beyond the row.
int32_t TGIS_FileTIFFDecoder::readRowInPlace(int32_t row, int32_t strip) {
  auto& s = State;
  const auto& strips = s.SharedStrips ? *s.SharedStrips : s.Strips;
  held_ = -1;
  s.LastRow = row;
  s.LastStrip = strip;
  corrupt_ = true;
  if (const size_t dirty = rowDirtyBytes(); dirty > 0) std::memset(s.Row.data(), 0, dirty);
  noteRow(0);
  if (!s.Stream) throw std::runtime_error("no stream");
  if (strip < 0 || size_t(strip) >= strips.size() || s.RowBytes <= 0) return 0;
  const TGIS_FileTIFFStrip& st = strips[size_t(strip)];
  const uint64_t at = uint64_t(row) * uint64_t(s.RowBytes);
  // The row must lie within the strip as stored, and the strip in the file.
  if (at + uint64_t(s.RowBytes) > st.Bytes) return 0;
  const uint64_t pos = st.Offset + at;
  if (pos + uint64_t(s.RowBytes) > uint64_t(s.Stream->getSize())) return 0;
  noteRow(s.Row.size());  // a read cut short leaves what it got
  if (s.Stream->Seek(int64_t(pos), soBeginning) != int64_t(pos) ||
      s.Stream->Read(s.Row.data(), s.RowBytes) != s.RowBytes)
    return 0;
  finishRows(s.Row.data(), 1);
  corrupt_ = false;
  return 1;
}

// Bytes of the row delivered: uncompressed rows, read in place and
// finished there, are delivered whole.
size_t TGIS_FileTIFFDecoder::rowOut() const {
  const auto& s = State;
  const size_t all = size_t(std::max(s.RowBytes, 0));
  if (s.Compression == gisCompressionTypeNone || s.RowDelivered <= 0) return all;
  return std::min(all, size_t(s.RowDelivered));
}

// Bytes of State.Row that may be other than zero: all of it unless the
// decoder wrote it last, at its present room and size.
size_t TGIS_FileTIFFDecoder::rowDirtyBytes() const {
  const auto& r = State.Row;
  if (r.data() != rowAt_ || r.size() != rowSize_) return r.size();
  return std::min(rowZeroFrom_, r.size());
}

void TGIS_FileTIFFDecoder::noteRow(size_t zeroFrom) {
  rowAt_ = State.Row.data();
  rowSize_ = State.Row.size();
  rowZeroFrom_ = zeroFrom;
}

// Bytes of a row of which `decoded` came from the data that finishing its
// first `pixels` reads, and those pixels: the floating-point predictor
// gathers bytes from the whole row; the horizontal predictor and the colour
// order go pixel by pixel, each pixel from those before it (its bytes past
// the data read as zeros); without either, nothing past the data.
size_t TGIS_FileTIFFDecoder::tailBytes(size_t decoded, int32_t& pixels) const {
  const auto& s = State;
  const size_t rowBytes = size_t(std::max(s.RowBytes, 0));
  pixels = 0;
  if (s.Compression == gisCompressionTypeJPEG) return decoded;
  if (s.FloatPredictor) {
    pixels = s.Width;
    return rowBytes;
  }
  const int32_t bits = s.BitsPerSample;
  const bool predictor = s.Predictor && s.Width > 1 && s.SamplesPerPixel > 0 &&
                         (bits == 8 || bits == 16 || bits == 32 || bits == 64);
  const bool swap = s.SwapRGB && s.SamplesPerPixel == 3 && bits == 8 &&
                    int64_t(s.Width) * 3 <= s.RowBytes;
  if (!predictor && !swap) return decoded;
  const size_t pixelBytes = size_t(s.SamplesPerPixel) * size_t(bits / 8);
  const size_t px = std::min<size_t>(size_t(std::max(s.Width, 0)),
                                     (decoded + pixelBytes - 1) / pixelBytes);
  pixels = int32_t(px);
  return std::min(rowBytes, std::max(decoded, px * pixelBytes));
}

// The predictor and the colour order, on decoded rows (their first `width`
// pixels; all of them when negative).
void TGIS_FileTIFFDecoder::finishRows(uint8_t* out, int64_t rows, int32_t width) {
  auto& s = State;
  if (s.Compression == gisCompressionTypeJPEG) return;
  if (width < 0) width = s.Width;
  if (s.Predictor)
    for (int64_t r = 0; r < rows; ++r)
      GisTIFFUndoPredictor(out + r * s.RowBytes, width, s.SamplesPerPixel, s.BitsPerSample,
                           s.BigEndian);
  if (s.FloatPredictor)
    for (int64_t r = 0; r < rows; ++r)
      GisTIFFUndoFloatPredictor(out + r * s.RowBytes, width, s.SamplesPerPixel,
                                s.BitsPerSample, s.BigEndian);
  if (s.SwapRGB && s.SamplesPerPixel == 3 && s.BitsPerSample == 8 &&
      int64_t(s.Width) * 3 <= s.RowBytes)
    for (int64_t r = 0; r < rows; ++r) {
      uint8_t* p = out + r * s.RowBytes;
      for (int32_t i = 0; i < width; ++i, p += 3) std::swap(p[0], p[2]);
    }
}

int32_t TGIS_FileTIFFDecoder::LZWDecodeLine(int32_t row, int32_t strip) {
  return DecodeLine(row, strip) ? State.RowBytes : 0;
}

int32_t TGIS_FileTIFFDecoder::PackBitsDecodeLine(int32_t row, int32_t strip) {
  DecodeLine(row, strip);
  return 1;
}

int32_t TGIS_FileTIFFDecoder::JPEGDecodeLine(int32_t row, int32_t strip) {
  DecodeLine(row, strip);
  return 1;
}
