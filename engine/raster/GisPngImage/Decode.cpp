// Decoding of the image data: the zlib stream that runs through one or more
// consecutive IDAT chunks is inflated row by row, each row is unfiltered and
// converted straight into the header's bitmap, alpha plane and low-byte
// plane, plainly or in the seven Adam7 passes.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/raster/GisPngImage/Internal.h"

using namespace png_internal;
using namespace GisPngLang;

namespace {

constexpr uint32_t kInputBlock = 65535;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

class IdatReader {
public:
  // Sets up reading of one IDAT chunk whose data starts at the stream's current position and runs
  // for length bytes. inflateInit needs the value-initialised z_stream, whose empty input makes
  // the first Read fetch data.
  IdatReader(TStream& stream, uint32_t length) : stream_(stream), in_(kInputBlock) {
    pos_ = stream.getPosition();
    const int64_t left = Remaining(stream);
    // A negative remainder is taken to mean the stream's size is unknown, and the later check that
    // a chunk fits in the stream is then skipped.
    streamEnd_ = left < 0 ? -1 : pos_ + left;
    end_ = pos_ + length;
    // A PNG chunk's CRC covers its type as well as its data, so the running CRC starts over the
    // four type bytes before any data byte is added.
    crc_ = update_crc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>("IDAT"), 4);
    if (inflateInit(&zs_) != Z_OK) RaiseError<EPNGOutMemory>(EPNGOutMemoryText);
  }
  ~IdatReader() { inflateEnd(&zs_); }

  // Up to count inflated bytes; fewer when the data or the zlib stream ends.
  size_t Read(uint8_t* buffer, size_t count) {
    zs_.next_out = buffer;
    zs_.avail_out = uInt(count);
    while (zs_.avail_out > 0 && !ended_) {
      if (zs_.avail_in == 0) {
        // Output zlib holds from input already taken comes first, so the
        // end of the data is not mistaken for a missing chunk.
        const uInt room = zs_.avail_out;
        const int drained = inflate(&zs_, Z_NO_FLUSH);
        if (drained == Z_STREAM_END) {
          ended_ = true;
          break;
        }
        if (drained != Z_OK && drained != Z_BUF_ERROR)
          RaiseError<EPNGZLIBError>(std::string(EPNGZLIBErrorText) + ZlibResultText(drained));
        if (zs_.avail_out < room) continue;
        // The current chunk's data is used up and zlib still wants input, so the data must go on
        // in the next IDAT chunk.
        if (pos_ == end_) {
          NextChunk();
          continue;
        }
        // Input is taken in blocks of at most kInputBlock bytes and never past the current chunk's
        // data, so the CRC and the chunk header that follows stay in step with pos_.
        const int64_t want = std::min<int64_t>(end_ - pos_, kInputBlock);
        const int64_t got = stream_.Read(in_.data(), want);
        // When the stream yields nothing, Read returns a short count and the caller stops decoding
        // rows.
        if (got <= 0) break;
        pos_ += got;
        crc_ = update_crc(crc_, in_.data(), size_t(got));
        zs_.next_in = in_.data();
        zs_.avail_in = uInt(got);
      }
      // Once input is present, inflate runs until the buffer is full, the input is used up, or the
      // zlib stream ends.
      const int r = inflate(&zs_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) ended_ = true;
      else if (r != Z_OK)
        RaiseError<EPNGZLIBError>(std::string(EPNGZLIBErrorText) + ZlibResultText(r));
    }
    // Gives the number of bytes actually produced. For example, a count of 101 that stops after 40
    // bytes leaves avail_out at 61 and returns 40.
    return count - zs_.avail_out;
  }

  // Reads what is left of the current chunk and checks its CRC.
  void Finish() {
    // Data that zlib did not need, such as bytes after the stream's end, is still read so that the
    // CRC covers the whole chunk and the stream ends up after it.
    while (pos_ < end_) {
      const int64_t want = std::min<int64_t>(end_ - pos_, kInputBlock);
      ReadExact(stream_, in_.data(), want);
      pos_ += want;
      crc_ = update_crc(crc_, in_.data(), size_t(want));
    }
    CheckCrc();
  }

private:
  void CheckCrc() {
    uint8_t b[4];
    ReadExact(stream_, b, 4);
    pos_ += 4;
    // crc_ holds the register before its final inversion, and the stored CRC is big-endian, hence
    // BE32 against ~crc_.
    if (BE32(b) != ~crc_) RaiseError<EPngInvalidCRC>(EPngInvalidCRCText);
  }

  // The current IDAT is used up while rows are still wanted: the next chunk
  // must continue the data.
  void NextChunk() {
    CheckCrc();
    uint8_t head[8];
    ReadExact(stream_, head, 8);
    pos_ += 8;
    if (std::memcmp(head + 4, "IDAT", 4) != 0)
      RaiseError<EPNGMissingMultipleIDAT>(EPNGMissingMultipleIDATText);
    const uint32_t length = BE32(head);
    // The chunk must fit within the PNG limit of 2^31-1 bytes and, when the stream size is known,
    // must leave room for its data plus the 4 CRC bytes. For example, with the stream ending at
    // 1000, pos_ at 900 and a length of 97, 101 > 100 fails.
    if (length > kMaxChunkLength || (streamEnd_ >= 0 && int64_t(length) + 4 > streamEnd_ - pos_))
      RaiseError<EPngUnexpectedEnd>(EPNGUnexpectedEndText);
    crc_ = update_crc(0xFFFFFFFFu, head + 4, 4);
    end_ = pos_ + length;
  }

  TStream& stream_;
  std::vector<uint8_t> in_;
  z_stream zs_{};
  // pos_ is the absolute stream position of the next unread byte, and end_ is where the current
  // chunk's data ends.
  int64_t pos_ = 0;
  int64_t end_ = 0;
  int64_t streamEnd_ = -1;
  uint32_t crc_ = 0;
  bool ended_ = false;
};

// row[0] is the filter type and row+1 holds n filtered bytes. prev has the same layout and holds
// the row above, already unfiltered, or zeros. bpp is the whole number of bytes per pixel, at
// least 1.
void UnfilterRow(uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
  uint8_t* r = row + 1;
  const uint8_t* q = prev + 1;
  switch (row[0]) {
    case 1:
      // Sub leaves the first bpp bytes as they are, because their left neighbour counts as zero.
      for (size_t i = bpp; i < n; ++i) r[i] = uint8_t(r[i] + r[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) r[i] = uint8_t(r[i] + q[i]);
      break;
    case 3: {
      // min(bpp, n) keeps a row shorter than one pixel inside its bounds.
      const size_t m = std::min(bpp, n);
      for (size_t i = 0; i < m; ++i) r[i] = uint8_t(r[i] + (q[i] >> 1));
      for (size_t i = bpp; i < n; ++i) r[i] = uint8_t(r[i] + ((q[i] + r[i - bpp]) >> 1));
      break;
    }
    case 4: {
      const size_t m = std::min(bpp, n);
      for (size_t i = 0; i < m; ++i) r[i] = uint8_t(r[i] + q[i]);
      // Each channel c is walked in steps of bpp. r[c] is already done, since Paeth with zero left
      // and upper-left reduces to the up byte. Ties prefer left, then up, then upper-left, as in
      // the generic path.
      if (bpp == 3 || bpp == 4 || bpp == 1) {
        // Running left and upper-left values kept in registers.
        for (size_t c = 0; c < bpp; ++c) {
          int a = r[c - 0], cc = q[c];
          for (size_t i = c + bpp; i < n; i += bpp) {
            const int b = q[i];
            const int pa = std::abs(b - cc), pb = std::abs(a - cc), pc = std::abs(a + b - 2 * cc);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : cc);
            a = uint8_t(r[i] + pred);
            r[i] = uint8_t(a);
            cc = b;
          }
        }
      } else {
        for (size_t i = bpp; i < n; ++i) r[i] = uint8_t(r[i] + Paeth(r[i - bpp], q[i], q[i - bpp]));
      }
      break;
    }
    default: break;  // None, and unknown filter types, leave the row
  }
}

// Where one converted row goes.
struct Target {
  uint8_t* dib;    // bitmap row
  uint8_t* alpha;  // alpha plane row or nullptr
  uint8_t* extra;  // low-byte plane row or nullptr
};

struct Converter {
  uint8_t colorType;
  uint8_t depth;
  const uint8_t* gamma;  // nullptr for the identity
  uint32_t width;

  // A null table means identity, so RGB rows avoid lookups. Grey and palette values never pass
  // through it.
  uint8_t G(uint8_t v) const { return gamma ? gamma[v] : v; }

  // Pixel k of src goes to column c0 + k x dc, for count pixels.
  void Row(const uint8_t* src, uint32_t count, uint32_t c0, uint32_t dc, const Target& t) const {
    switch (colorType) {
      case COLOR_GRAYSCALE:
      case COLOR_PALETTE:
        // 16-bit samples are split, with the high byte going to the bitmap and the low byte to the
        // extra plane at the same column.
        if (depth == 16) {
          for (uint32_t k = 0; k < count; ++k, src += 2) {
            const uint32_t c = c0 + k * dc;
            t.dib[c] = src[0];
            t.extra[c] = src[1];
          }
        } else if (depth == 2) {
          // 2-bit samples are stored as 4-bit nibbles, and grey values are multiplied by 4. For
          // example, a value of 3 becomes 12, which is written to the high nibble for an even
          // column and the low nibble for an odd one.
          const uint8_t scale = colorType == COLOR_GRAYSCALE ? 4 : 1;
          for (uint32_t k = 0; k < count; ++k) {
            const uint8_t v = uint8_t((src[k >> 2] >> (6 - 2 * (k & 3))) & 3) * scale;
            const uint32_t c = c0 + k * dc;
            uint8_t& d = t.dib[c >> 1];
            d = (c & 1) ? uint8_t((d & 0xF0) | v) : uint8_t((d & 0x0F) | v << 4);
          }
        } else if (dc == 1 && c0 == 0) {
          // With no interlace spacing, the packed source layout already matches the bitmap's, so
          // the bytes are copied whole.
          std::memcpy(t.dib, src, (size_t(count) * depth + 7) / 8);
        } else {
          const uint32_t perByte = 8 / depth, mask = (1u << depth) - 1;
          for (uint32_t k = 0; k < count; ++k) {
            // This repacks at the same depth with per-pixel shifts. For example, at depth 4 (two
            // pixels per byte), k=3 reads the low nibble of src[1].
            const uint32_t v = (src[k / perByte] >> (8 - depth - depth * (k % perByte))) & mask;
            const uint32_t c = c0 + k * dc;
            const uint32_t shift = 8 - depth - depth * (c % perByte);
            uint8_t& d = t.dib[c / perByte];
            d = uint8_t((d & ~(mask << shift)) | v << shift);
          }
        }
        break;
      case COLOR_RGB:
        if (depth == 8) {
          uint8_t* d = t.dib + size_t(c0) * 3;
          const size_t step = size_t(dc) * 3;
          if (gamma) {
            // PNG stores RGB while the bitmap holds BGR, so bytes 0 and 2 are swapped.
            for (uint32_t k = 0; k < count; ++k, src += 3, d += step)
              d[0] = gamma[src[2]], d[1] = gamma[src[1]], d[2] = gamma[src[0]];
          } else if (dc == 1) {
            for (uint32_t k = 0; k < count; ++k, src += 3, d += 3) {
              const uint8_t r = src[0], g = src[1], b = src[2];
              d[0] = b, d[1] = g, d[2] = r;
            }
          } else {
            for (uint32_t k = 0; k < count; ++k, src += 3, d += step)
              d[0] = src[2], d[1] = src[1], d[2] = src[0];
          }
        } else {
          for (uint32_t k = 0; k < count; ++k, src += 6) {
            const size_t c = size_t(c0 + k * dc) * 3;
            // High bytes go to the bitmap and low bytes to the extra plane, each through the gamma
            // table.
            t.dib[c] = G(src[4]), t.dib[c + 1] = G(src[2]), t.dib[c + 2] = G(src[0]);
            t.extra[c] = G(src[5]), t.extra[c + 1] = G(src[3]), t.extra[c + 2] = G(src[1]);
          }
        }
        break;
      case COLOR_GRAYSCALEALPHA:
        if (depth == 8) {
          for (uint32_t k = 0; k < count; ++k, src += 2) {
            const uint32_t c = c0 + k * dc;
            t.dib[c] = src[0];
            t.alpha[c] = src[1];
          }
        } else {
          // The high grey byte goes to the bitmap, the low grey byte to the extra plane, and the
          // high alpha byte to the alpha plane. The low alpha byte src[3] is not kept.
          for (uint32_t k = 0; k < count; ++k, src += 4) {
            const uint32_t c = c0 + k * dc;
            t.dib[c] = src[0];
            t.alpha[c] = src[2];
            t.extra[c] = src[1];
          }
        }
        break;
      case COLOR_RGBALPHA:
        if (depth == 8) {
          uint8_t* d = t.dib + size_t(c0) * 3;
          uint8_t* a = t.alpha + c0;
          const size_t step = size_t(dc) * 3;
          if (gamma) {
            for (uint32_t k = 0; k < count; ++k, src += 4, d += step, a += dc)
              d[0] = gamma[src[2]], d[1] = gamma[src[1]], d[2] = gamma[src[0]], *a = src[3];
          } else {
            for (uint32_t k = 0; k < count; ++k, src += 4, d += step, a += dc)
              d[0] = src[2], d[1] = src[1], d[2] = src[0], *a = src[3];
          }
        } else {
          for (uint32_t k = 0; k < count; ++k, src += 8) {
            const uint32_t px = c0 + k * dc;
            const size_t c = size_t(px) * 3;
            t.dib[c] = G(src[4]), t.dib[c + 1] = G(src[2]), t.dib[c + 2] = G(src[0]);
            t.extra[c] = G(src[5]), t.extra[c + 1] = G(src[3]), t.extra[c + 2] = G(src[1]);
            // The alpha plane has one byte per pixel and takes the high alpha byte, src[6].
            t.alpha[px] = src[6];
          }
        }
        break;
      default: break;
    }
  }
};

// An identity table lets the Converter skip lookups entirely.
bool IsIdentity(const std::array<uint8_t, 256>& table) {
  for (int i = 0; i < 256; ++i)
    if (table[size_t(i)] != i) return false;
  return true;
}

}  // namespace

void FillGreyRamp(TPNGObject& owner, TChunkIHDR& h);

bool TChunkIDAT::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  Name = name;
  TChunkIHDR& h = *GetHeader();
  // This runs for grey types before any row is decoded.
  if (h.ColorType == COLOR_GRAYSCALE || h.ColorType == COLOR_GRAYSCALEALPHA) FillGreyRamp(*Owner, h);
  uint32_t rowBytes = 0, offset = 0;
  // rowBytes is the size of a full row without its filter byte, and offset is the byte step handed
  // to UnfilterRow.
  Owner->GetPixelInfo(rowBytes, offset);
  IdatReader reader(stream, size);
  // Each buffer has one extra byte for the filter type. Starting with zeros gives the first row an
  // all-zero row above.
  std::vector<uint8_t> a(size_t(rowBytes) + 1, 0), b(size_t(rowBytes) + 1, 0);
  uint8_t* cur = b.data();
  uint8_t* prev = a.data();
  const Converter conv{h.ColorType, h.BitDepth, IsIdentity(Owner->GammaTable) ? nullptr : Owner->GammaTable.data(),
                       uint32_t(h.Width)};
  // Alpha rows run top to bottom with a stride of Width, while extra-plane rows run bottom to top
  // with the bitmap's stride, hence Height-1-y.
  auto target = [&](int32_t y) {
    return Target{h.ImageData.ScanLine(y),
                  h.ImageAlpha.empty() ? nullptr : h.ImageAlpha.data() + size_t(y) * size_t(h.Width),
                  h.ExtraImageData.empty()
                      ? nullptr
                      : h.ExtraImageData.data() + size_t(h.Height - 1 - y) * h.ImageData.Stride()};
  };
  if (Owner->InterlaceMethod == imNone) {
    for (int32_t y = 0; y < h.Height; ++y) {
      // A short read ends decoding early. The rows already written stay, and Finish below still
      // consumes the chunk and checks its CRC.
      if (reader.Read(cur, size_t(rowBytes) + 1) < size_t(rowBytes) + 1) break;
      UnfilterRow(cur, prev, rowBytes, offset);
      conv.Row(cur + 1, uint32_t(h.Width), 0, 1, target(y));
      // The swap makes the row just decoded the prior row for the next one without copying.
      std::swap(cur, prev);
    }
  } else {
    for (int p = 0; p < 7; ++p) {
      // This gives the pass's column count as a rounded-up division. For example, with a width of
      // 10 and a pass starting at column 0 every 8 columns, (10+8-0-1)/8 = 2 gives columns 0 and
      // 8.
      const uint32_t passWidth =
          (uint32_t(h.Width) + kColInc[p] - kColStart[p] - 1) / uint32_t(kColInc[p]);
      const uint32_t passBytes = uint32_t(BytesForPixels(passWidth, h.ColorType, h.BitDepth));
      // An empty pass has no rows in the data at all, not even filter bytes.
      if (passBytes == 0) continue;
      // Each pass is filtered on its own, so its first row sees a zero row above.
      std::memset(prev, 0, size_t(passBytes) + 1);
      bool stopped = false;
      for (int32_t y = kRowStart[p]; y < h.Height; y += kRowInc[p]) {
        if (reader.Read(cur, size_t(passBytes) + 1) < size_t(passBytes) + 1) {
          stopped = true;
          break;
        }
        UnfilterRow(cur, prev, passBytes, offset);
        conv.Row(cur + 1, passWidth, uint32_t(kColStart[p]), uint32_t(kColInc[p]), target(y));
        std::swap(cur, prev);
      }
      if (stopped) break;
    }
  }
  // This runs after the last row, or after an early stop, and reads what remains of the last IDAT
  // chunk together with its CRC.
  reader.Finish();
  return true;
}
