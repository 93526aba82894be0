// Encoding of the image data: each row is converted from the bitmap to the
// file's sample layout, filtered by the filter the heuristic picks among
// `Filters`, and fed to deflate; the compressed bytes are written as IDAT
// chunks of `MaxIdatSize` bytes as the buffer fills.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/raster/GisPngImage/Internal.h"

using namespace png_internal;
using namespace GisPngLang;

namespace {

// Raises EPNGZLIBError carrying the compression message followed by zlib's text for the result
// code, and never returns, so the deflate loops below end only through this exception.
[[noreturn]] void DeflateFailed(int r) {
  RaiseError<EPNGZLIBError>(std::string(EPNGZLIBCompressErrorText) + ZlibResultText(r));
}

// Owns one deflate stream and an output buffer of the chunk size; each time the buffer fills, its
// bytes leave as one IDAT chunk. Construct it, call Feed any number of times, then call Finish
// once; the destructor ends the zlib stream even when an exception unwinds after construction.
class IdatWriter {
public:
  // zs_ is value-initialised, so its allocator fields are null and zlib uses its default
  // allocators; an init failure raises before Reset points deflate at the buffer.
  IdatWriter(TStream& stream, int level, size_t chunkSize) : stream_(stream), out_(chunkSize) {
    const int r = deflateInit(&zs_, level);
    if (r != Z_OK) DeflateFailed(r);
    Reset();
  }
  ~IdatWriter() { deflateEnd(&zs_); }

  // Loops until deflate has taken all n bytes. Z_BUF_ERROR only means no progress was possible
  // with the current space, so it is tolerated; a full buffer is flushed as a chunk of exactly
  // out_.size() bytes and deflate continues into the emptied buffer.
  void Feed(const uint8_t* data, size_t n) {
    zs_.next_in = const_cast<Bytef*>(data);
    zs_.avail_in = uInt(n);
    while (zs_.avail_in > 0) {
      const int r = deflate(&zs_, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_BUF_ERROR) DeflateFailed(r);
      if (zs_.avail_out == 0) Flush();
    }
  }

  // Repeats Z_FINISH until Z_STREAM_END; each other accepted result means the output ran out of
  // room, so the buffer is written as a chunk and deflate is called again.
  void Finish() {
    for (;;) {
      const int r = deflate(&zs_, Z_FINISH);
      if (r == Z_STREAM_END) break;
      if (r != Z_OK && r != Z_BUF_ERROR) DeflateFailed(r);
      Flush();
    }
    // After the stream end, the last partial buffer is written only if it holds bytes, so no empty
    // IDAT chunk is produced.
    if (zs_.avail_out < out_.size()) Flush();
  }

private:
  void Reset() {
    zs_.next_out = out_.data();
    zs_.avail_out = uInt(out_.size());
  }
  void Flush() {
    // n is what deflate wrote since the last Reset; for a 65535-byte buffer with avail_out at 0, n
    // is 65535.
    const size_t n = out_.size() - zs_.avail_out;
    uint8_t head[8];
    PutBE32(head, uint32_t(n));
    std::memcpy(head + 4, "IDAT", 4);
    stream_.WriteBuffer(head, 8);
    stream_.WriteBuffer(out_.data(), int64_t(n));
    // The CRC covers the four type bytes and the data but not the length, starting from all ones
    // and complemented at the end.
    uint32_t crc = update_crc(0xFFFFFFFFu, head + 4, 4);
    crc = update_crc(crc, out_.data(), n);
    uint8_t tail[4];
    PutBE32(tail, ~crc);
    stream_.WriteBuffer(tail, 4);
    // Without this reset, deflate would keep writing past the bytes already sent.
    Reset();
  }

  TStream& stream_;
  std::vector<uint8_t> out_;
  z_stream zs_{};
};

// One row of the bitmap in the file's layout; pixel k of the row comes from
// column c0 + k x dc.
void ConvertRow(const TChunkIHDR& h, const std::array<uint8_t, 256>& inv, int32_t y, uint32_t count,
                uint32_t c0, uint32_t dc, uint8_t* raw, size_t rowBytes) {
  const uint8_t* dib = h.ImageData.ScanLine(y);
  // The alpha plane holds Width bytes per row apart from the colour data; only the alpha colour
  // types below read it.
  const uint8_t* alpha =
      h.ImageAlpha.empty() ? nullptr : h.ImageAlpha.data() + size_t(y) * size_t(h.Width);
  switch (h.ColorType) {
    case COLOR_GRAYSCALE:
    case COLOR_PALETTE:
      // The bitmap keeps 8 bits per sample here, so each becomes the high byte of a 16-bit sample
      // with a zero low byte: 200 is written as 200, 0.
      if (h.BitDepth == 16) {
        for (uint32_t k = 0; k < count; ++k) raw[2 * k] = dib[c0 + k * dc], raw[2 * k + 1] = 0;
      } else if (dc == 1 && c0 == 0) {
        std::memcpy(raw, dib, rowBytes);
      } else {
        // Sub-byte pixels are ORed into place, so the row must start at zero.
        std::memset(raw, 0, rowBytes);
        // Pixels are packed most significant bits first. With d = 4, perByte is 2; source column 3
        // sits in byte 1 at shift 8 - 4 - 4 = 0, and output pixel 1 goes to byte 0 at shift 0.
        const uint32_t d = h.ImageData.BitsPerPixel(), perByte = 8 / d, mask = (1u << d) - 1;
        for (uint32_t k = 0; k < count; ++k) {
          const uint32_t c = c0 + k * dc;
          const uint32_t v = (dib[c / perByte] >> (8 - d - d * (c % perByte))) & mask;
          raw[k / perByte] |= uint8_t(v << (8 - d - d * (k % perByte)));
        }
      }
      break;
    case COLOR_RGB:
      // The bitmap stores blue, green, red, so p[2] is red; each sample goes through the inverse
      // gamma table before it is written.
      for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* p = dib + size_t(c0 + k * dc) * 3;
        if (h.BitDepth == 8) {
          uint8_t* o = raw + size_t(k) * 3;
          o[0] = inv[p[2]], o[1] = inv[p[1]], o[2] = inv[p[0]];
        } else {
          uint8_t* o = raw + size_t(k) * 6;
          o[0] = inv[p[2]], o[1] = 0, o[2] = inv[p[1]], o[3] = 0, o[4] = inv[p[0]], o[5] = 0;
        }
      }
      break;
    case COLOR_GRAYSCALEALPHA:
      // Grey bytes come straight from the bitmap without the inverse gamma table; alpha comes from
      // the plane at the same column.
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t c = c0 + k * dc;
        if (h.BitDepth == 8) {
          raw[2 * k] = dib[c], raw[2 * k + 1] = alpha[c];
        } else {
          uint8_t* o = raw + size_t(k) * 4;
          o[0] = dib[c], o[1] = 0, o[2] = alpha[c], o[3] = 0;
        }
      }
      break;
    case COLOR_RGBALPHA:
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t c = c0 + k * dc;
        const uint8_t* p = dib + size_t(c) * 3;
        if (h.BitDepth == 8) {
          uint8_t* o = raw + size_t(k) * 4;
          o[0] = inv[p[2]], o[1] = inv[p[1]], o[2] = inv[p[0]], o[3] = alpha[c];
        } else {
          uint8_t* o = raw + size_t(k) * 8;
          o[0] = inv[p[2]], o[1] = 0, o[2] = inv[p[1]], o[3] = 0, o[4] = inv[p[0]], o[5] = 0;
          o[6] = alpha[c], o[7] = 0;
        }
      }
      break;
    default: break;
  }
}

// The filter heuristic: among the allowed filters, the one whose output has
// the most bytes equal to one of their two predecessors; None when no count
// is above 0. Leaves the raw row in prev for the next row.
class FilterChooser {
public:
  // Only Sub through Paeth get buffers, one byte longer than a row for the filter type; the None
  // output is the raw row itself, which prev_ holds after each Choose.
  FilterChooser(TFilters set, size_t rowBytes, size_t offset) : set_(set), offset_(offset) {
    for (int f = pfSub; f <= pfPaeth; ++f)
      if (set & FilterBit(TFilter(f))) out_[f].assign(rowBytes + 1, 0);
    prev_.assign(rowBytes + 1, 0);
  }
  // The previous row of a new pass is zero.
  void ResetPrevious(size_t rowBytes) { std::fill_n(prev_.begin(), rowBytes + 1, uint8_t(0)); }

  // Returns the chosen buffer: filter byte followed by the filtered row.
  const uint8_t* Choose(const uint8_t* r, size_t n) {
    // q is the previous raw row. left(i) is the byte one whole pixel back, 0 in the first pixel;
    // for 8-bit RGB, off is 3, so r[5] is predicted from r[2].
    uint8_t* q = prev_.data() + 1;
    const size_t off = offset_;
    auto left = [&](size_t i) -> int { return i >= off ? r[i - off] : 0; };
    auto upLeft = [&](size_t i) -> int { return i >= off ? q[i - off] : 0; };
    if (!out_[pfSub].empty())
      for (size_t i = 0; i < n; ++i) out_[pfSub][i + 1] = uint8_t(r[i] - left(i));
    if (!out_[pfUp].empty())
      for (size_t i = 0; i < n; ++i) out_[pfUp][i + 1] = uint8_t(r[i] - q[i]);
    if (!out_[pfAverage].empty())
      for (size_t i = 0; i < n; ++i) out_[pfAverage][i + 1] = uint8_t(r[i] - ((q[i] + left(i)) >> 1));
    if (!out_[pfPaeth].empty())
      for (size_t i = 0; i < n; ++i)
        out_[pfPaeth][i + 1] =
            uint8_t(r[i] - Paeth(uint8_t(left(i)), q[i], uint8_t(upLeft(i))));
    // Copied only after every filter has read the previous row; this makes prev_ both the None
    // output for this row and the row above for the next call.
    std::memcpy(q, r, n);
    prev_[0] = pfNone;
    TFilter chosen = pfNone;
    // An empty set, or a set holding only None, picks None without scoring.
    if (set_ != 0 && set_ != FilterBit(pfNone)) {
      size_t best = 0;
      for (int f = pfNone; f <= pfPaeth; ++f) {
        if (!(set_ & FilterBit(TFilter(f)))) continue;
        // A set of one filter picks it as soon as the loop reaches it.
        if (set_ == FilterBit(TFilter(f))) {
          chosen = TFilter(f);
          break;
        }
        const uint8_t* b = (f == pfNone ? prev_.data() : out_[f].data()) + 1;
        size_t count = 0;
        // Scores the filtered bytes, not the type byte. For 5, 5, 5, 7 the count is 1: byte 2
        // equals its predecessor, byte 3 matches neither. Because only a larger count replaces
        // best, ties keep the earlier filter, and rows shorter than 3 bytes score 0 everywhere and
        // get None.
        for (size_t j = 2; j < n; ++j) count += (b[j] == b[j - 1] || b[j] == b[j - 2]);
        if (count > best) best = count, chosen = TFilter(f);
      }
    }
    // The returned buffer stays valid only until the next Choose or ResetPrevious overwrites it.
    uint8_t* result = chosen == pfNone ? prev_.data() : out_[chosen].data();
    result[0] = uint8_t(chosen);
    return result;
  }

private:
  TFilters set_;
  size_t offset_;
  std::vector<uint8_t> out_[5];
  std::vector<uint8_t> prev_;
};

}  // namespace

bool TChunkIDAT::SaveToStream(TStream& stream) {
  const TChunkIHDR& h = *GetHeader();
  uint32_t rowBytes = 0, offset = 0;
  // rowBytes is the size of a full image row, offset the bytes in one whole pixel; no pass row is
  // longer, so raw fits every row below.
  Owner->GetPixelInfo(rowBytes, offset);
  std::vector<uint8_t> raw(size_t(rowBytes) + 1, 0);
  FilterChooser chooser(Owner->Filters, rowBytes, offset);
  // A level outside 0..9 is zlib's stream error, reported like any other.
  IdatWriter writer(stream, Owner->CompressionLevel,
                    size_t(std::max<int32_t>(Owner->MaxIdatSize, 65535)));
  if (Owner->InterlaceMethod == imNone) {
    for (int32_t y = 0; y < h.Height; ++y) {
      ConvertRow(h, Owner->InverseGamma, y, uint32_t(h.Width), 0, 1, raw.data(), rowBytes);
      // Each row goes to deflate as its filter byte followed by the filtered bytes, in
      // top-to-bottom order.
      writer.Feed(chooser.Choose(raw.data(), rowBytes), size_t(rowBytes) + 1);
    }
  } else {
    for (int p = 0; p < 7; ++p) {
      // The pass width is the count of columns from kColStart stepping by kColInc. For width 10,
      // pass 0 gives (10 + 8 - 0 - 1) / 8 = 2 (columns 0 and 8); pass 1 gives (10 + 8 - 4 - 1) / 8
      // = 1 (column 4).
      const uint32_t passWidth =
          (uint32_t(h.Width) + kColInc[p] - kColStart[p] - 1) / uint32_t(kColInc[p]);
      const uint32_t passBytes = uint32_t(BytesForPixels(passWidth, h.ColorType, h.BitDepth));
      // A pass without columns or rows is left out entirely, filter bytes included.
      if (passBytes == 0 || kRowStart[p] >= h.Height) continue;
      // The first row of each pass is filtered against a zero row, not against the last row of the
      // previous pass.
      chooser.ResetPrevious(passBytes);
      for (int32_t y = kRowStart[p]; y < h.Height; y += kRowInc[p]) {
        ConvertRow(h, Owner->InverseGamma, y, passWidth, uint32_t(kColStart[p]),
                   uint32_t(kColInc[p]), raw.data(), passBytes);
        writer.Feed(chooser.Choose(raw.data(), passBytes), size_t(passBytes) + 1);
      }
    }
  }
  // Flushes the rest of the compressed stream; every failure raises, so reaching the return means
  // the data was written.
  writer.Finish();
  return true;
}
