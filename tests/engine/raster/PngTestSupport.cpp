/*
 * Test helpers that decode PNG bytes with libpng into rows in the file's own sample layout, read
 * the same samples back out of a TPNGObject for comparison, and assemble or take apart PNG files
 * chunk by chunk with zlib. LibpngDecode and LibpngImage::Sample form the reference side.
 * OurSample mirrors Sample's indexing over the object's DIB, low-byte and alpha buffers, so a test
 * can compare both pixel by pixel and channel by channel. PngBuilder appends to its public bytes,
 * and each call adds a whole chunk, so calls must come in file order (Ihdr, Idat, Iend). ChunksOf,
 * Deflate and Inflate let tests inspect what the encoder wrote.
 */
#include "engine/raster/PngTestSupport.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pngtest {

// Channel count by PNG colour type: 2 (RGB) has 3, 4 (grey with alpha) has 2, 6 (RGBA) has 4; grey
// 0 and palette 3 fall through to one sample, which for palettes is the index.
int LibpngImage::Channels() const {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Reads a row as stored. A 16-bit sample is two big-endian bytes at (x*ch+c)*2, and an 8-bit one
// is a single byte. Sub-byte samples are packed most significant first and ignore c. Example:
// depth 2, x = 5 gives perByte 4, byte 1, shift 8-2-2*1 = 4, mask 3.
uint32_t LibpngImage::Sample(uint32_t x, uint32_t y, int c) const {
  const std::vector<uint8_t>& r = rows[y];
  const int ch = Channels();
  if (bitDepth == 16) {
    const size_t at = (size_t(x) * ch + c) * 2;
    return uint32_t(r[at]) << 8 | r[at + 1];
  }
  if (bitDepth == 8) return r[size_t(x) * ch + c];
  const uint32_t perByte = 8 / bitDepth;
  return (r[x / perByte] >> (8 - bitDepth - bitDepth * (x % perByte))) & ((1u << bitDepth) - 1);
}

namespace {
struct ReadState {
  const std::vector<uint8_t>* data;
  size_t pos;
};
// libpng read callback over the in-memory file. A request beyond its end goes through png_error,
// and so to ErrorCb, rather than reading past the vector.
void ReadCb(png_structp p, png_bytep out, png_size_t n) {
  auto* s = static_cast<ReadState*>(png_get_io_ptr(p));
  if (s->pos + n > s->data->size()) png_error(p, "read past end");
  std::memcpy(out, s->data->data() + s->pos, n);
  s->pos += n;
}
// Stores libpng's message in the string passed as the error pointer, then jumps back to
// LibpngDecode's setjmp; a libpng error handler must not return.
void ErrorCb(png_structp p, png_const_charp msg) {
  auto* err = static_cast<std::string*>(png_get_error_ptr(p));
  *err = msg;
  png_longjmp(p, 1);
}
// Warnings are dropped, so only errors end a decode.
void WarnCb(png_structp, png_const_charp) {}
}  // namespace

// Applies no transform except de-interlacing, so rows keep the file's depth, packing and byte
// order.
LibpngImage LibpngDecode(const std::vector<uint8_t>& file) {
  LibpngImage img;
  std::string error;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, ErrorCb, WarnCb);
  png_infop info = png_create_info_struct(p);
  ReadState state{&file, 0};
  std::vector<png_bytep> rowPtrs;
  // Armed before any call that can fail. Every later libpng error returns here, where the structs
  // are freed and ok is false with ErrorCb's message.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    img.ok = false;
    img.error = error;
    return img;
  }
  png_set_read_fn(p, &state, ReadCb);
  // A CRC mismatch ends the decode in critical and ancillary chunks alike, so a wrong CRC from the
  // encoder fails the test instead of raising a warning.
  png_set_crc_action(p, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(p, info);
  img.width = png_get_image_width(p, info);
  img.height = png_get_image_height(p, info);
  img.colorType = png_get_color_type(p, info);
  img.bitDepth = png_get_bit_depth(p, info);
  img.interlace = png_get_interlace_type(p, info);
  png_colorp pal;
  int npal = 0;
  // Palette is flattened into r, g, b triples, three bytes per entry.
  if (png_get_PLTE(p, info, &pal, &npal))
    for (int i = 0; i < npal; ++i) img.palette.insert(img.palette.end(), {pal[i].red, pal[i].green, pal[i].blue});
  png_bytep trans;
  int ntrans = 0;
  png_color_16p tc;
  // tRNS is kept in its type's form: alpha per entry for palettes, one grey key for type 0, an RGB
  // key for type 2. Other types are ignored.
  if (png_get_tRNS(p, info, &trans, &ntrans, &tc)) {
    if (img.colorType == 3) img.trns.assign(trans, trans + ntrans);
    else if (img.colorType == 0 && tc) img.trnsKey = {tc->gray};
    else if (img.colorType == 2 && tc) img.trnsKey = {tc->red, tc->green, tc->blue};
  }
  // Enables de-interlacing so png_read_image delivers final rows. png_read_update_info must follow
  // any transform request before rowbytes is read.
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  const size_t rb = png_get_rowbytes(p, info);
  img.rows.assign(img.height, std::vector<uint8_t>(rb));
  for (auto& r : img.rows) rowPtrs.push_back(r.data());
  png_read_image(p, rowPtrs.data());
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  img.ok = true;
  return img;
}

// ImageData keeps colour as blue, green, red, so channel c of a colour pixel sits at byte 2 - c.
// ExtraImageData holds the low byte of each 16-bit sample, at the DIB's stride, with rows indexed
// from the bottom (Height - 1 - y). ImageAlpha holds one 8-bit alpha per pixel, Width bytes a row,
// top down.
uint32_t OurSample(const TPNGObject& img, uint32_t x, uint32_t y, int c) {
  const TChunkIHDR& h = *img.GetHeader();
  const TDibBitmap& d = h.ImageData;
  const uint8_t* row = d.ScanLine(int(y));
  const uint8_t* extra =
      h.ExtraImageData.empty() ? nullptr : h.ExtraImageData.data() + size_t(h.Height - 1 - int(y)) * d.Stride();
  const uint8_t* alpha = h.ImageAlpha.empty() ? nullptr : h.ImageAlpha.data() + size_t(y) * size_t(h.Width);
  // Rebuilds a 16-bit sample from its high byte in the DIB row and its low byte at the same offset
  // in the extra row; at other depths the DIB byte is returned alone.
  auto wide = [&](size_t at) { return h.BitDepth == 16 ? uint32_t(row[at]) << 8 | extra[at] : row[at]; };
  switch (h.ColorType) {
    case 0:
    case 3: {
      // 16-bit grey uses one byte per pixel in each buffer, hence offset x.
      if (h.BitDepth == 16) return wide(x);
      const uint32_t v = d.RawPixel(int(x), int(y));
      // For 2-bit grey the held value is divided by 4 to give the file's sample, e.g. 12 gives 3.
      return h.BitDepth == 2 && h.ColorType == 0 ? v / 4 : v;
    }
    case 2: return wide(size_t(x) * 3 + 2 - size_t(c));
    // Channel 0 is grey and channel 1 is the 8-bit alpha, which callers must scale to 16 bits
    // themselves.
    case 4: return c == 0 ? wide(x) : alpha[x];
    case 6: return c < 3 ? wide(size_t(x) * 3 + 2 - size_t(c)) : alpha[x];
    default: return 0;
  }
}

// Reads the whole file as bytes; a path that cannot be opened throws.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string Fixture(const std::string& name) { return std::string(CC_TEST_DATA) + "/png/" + name; }

// Starts every built file with the eight signature bytes that ChunksOf later skips.
PngBuilder::PngBuilder() { bytes = {137, 80, 78, 71, 13, 10, 26, 10}; }

// Appends the 4-byte big-endian length, the name, the data, then the CRC-32 of name and data, high
// byte first. The CRC covers exactly four name bytes, so names must be four characters. Empty data
// skips the second crc32 call.
PngBuilder& PngBuilder::Chunk(const std::string& name, const std::vector<uint8_t>& data) {
  const uint32_t n = uint32_t(data.size());
  bytes.insert(bytes.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
  bytes.insert(bytes.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return *this;
}

// IHDR data: width and height big-endian, depth, colour type, compression and filter method 0,
// then the interlace method.
PngBuilder& PngBuilder::Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace) {
  return Chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
                        uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), depth, type, 0, 0, interlace});
}

// Deflates all rows as one zlib stream and cuts the compressed bytes, not the rows, into IDAT
// chunks. For example, 150 compressed bytes with split 64 give chunks of 64, 64 and 22. The
// default split keeps the stream in one chunk.
PngBuilder& PngBuilder::Idat(const std::vector<uint8_t>& filteredRows, size_t split) {
  const std::vector<uint8_t> z = Deflate(filteredRows);
  for (size_t i = 0; i < z.size(); i += split)
    Chunk("IDAT", std::vector<uint8_t>(z.begin() + ptrdiff_t(i),
                                       z.begin() + ptrdiff_t(std::min(z.size(), i + split))));
  return *this;
}

// Walks chunks after the 8-byte signature; each takes 12 bytes beyond its data (length, name,
// CRC). Stops at the first chunk whose declared length runs past the file, and checks no CRC.
std::vector<RawChunk> ChunksOf(const std::vector<uint8_t>& file) {
  std::vector<RawChunk> out;
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const uint32_t n = uint32_t(file[pos]) << 24 | uint32_t(file[pos + 1]) << 16 |
                       uint32_t(file[pos + 2]) << 8 | file[pos + 3];
    if (pos + 12 + n > file.size()) break;
    out.push_back({std::string(file.begin() + ptrdiff_t(pos + 4), file.begin() + ptrdiff_t(pos + 8)),
                   std::vector<uint8_t>(file.begin() + ptrdiff_t(pos + 8), file.begin() + ptrdiff_t(pos + 8 + n)),
                   pos});
    pos += 12 + n;
  }
  return out;
}

// compressBound sizes the buffer for the worst case, compress2 writes the real length into n, and
// the vector is shrunk to it. Any zlib failure, such as an invalid level, throws.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw, int level) {
  uLongf n = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(n);
  if (compress2(out.data(), &n, raw.data(), uLong(raw.size()), level) != Z_OK) throw std::runtime_error("deflate");
  out.resize(n);
  return out;
}

// Inflates in 64 KiB steps while inflate returns Z_OK. Only Z_STREAM_END counts as success, so
// truncated or corrupt input throws after inflateEnd.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& z) {
  z_stream zs{};
  inflateInit(&zs);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  zs.next_in = const_cast<Bytef*>(z.data());
  zs.avail_in = uInt(z.size());
  int r = Z_OK;
  while (r == Z_OK) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    // Appends this step's output: sizeof buf minus the space left.
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
  }
  inflateEnd(&zs);
  if (r != Z_STREAM_END) throw std::runtime_error("inflate failed");
  return out;
}

void Load(TPNGObject& img, const std::vector<uint8_t>& bytes) { img.LoadFromMemory(bytes.data(), bytes.size()); }

// Saves through an in-memory stream and returns its bytes.
std::vector<uint8_t> Save(TPNGObject& img) {
  TMemoryStream m;
  img.SaveToStream(m);
  return m.Data();
}

}  // namespace pngtest
