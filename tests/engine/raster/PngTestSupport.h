// Helpers of the PNG tests: libpng as the reference decoder, a builder of
// PNG files chunk by chunk, and our decoded samples in the file's layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/raster/GisPngImage.h"

namespace pngtest {

// What libpng reads from a file, without transforms except de-interlacing:
// rows in the file's sample layout (packed sub-byte samples, 16-bit
// samples big-endian).
struct LibpngImage {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0;
  int colorType = 0, bitDepth = 0, interlace = 0;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> palette;  // r, g, b per entry
  std::vector<uint8_t> trns;        // palette images: alpha per entry
  std::vector<uint16_t> trnsKey;    // grey or colour: the transparent sample(s)
  // Sample c of pixel x in row y.
  uint32_t Sample(uint32_t x, uint32_t y, int c) const;
  int Channels() const;
};
LibpngImage LibpngDecode(const std::vector<uint8_t>& file);

// Our decoded sample in the file's layout, as LibpngImage::Sample. The low
// byte of 16-bit alpha is not kept by the codec: alpha compares by its high
// byte (the caller shifts).
uint32_t OurSample(const TPNGObject& img, uint32_t x, uint32_t y, int c);

std::vector<uint8_t> ReadFile(const std::string& path);
std::string Fixture(const std::string& name);

// A PNG file put together chunk by chunk, CRCs computed.
class PngBuilder {
public:
  PngBuilder();
  PngBuilder& Chunk(const std::string& name, const std::vector<uint8_t>& data);
  PngBuilder& Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0);
  // Rows given with their filter bytes, deflated into IDAT chunks of at most
  // `split` bytes.
  PngBuilder& Idat(const std::vector<uint8_t>& filteredRows, size_t split = 1u << 30);
  PngBuilder& Iend() { return Chunk("IEND", {}); }
  std::vector<uint8_t> bytes;
};

// The chunks of a file: name and data.
struct RawChunk {
  std::string name;
  std::vector<uint8_t> data;
  size_t offset;  // of the length field
};
std::vector<RawChunk> ChunksOf(const std::vector<uint8_t>& file);

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw, int level = 6);
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& z);

// Loads bytes into a new object; raises as LoadFromStream does.
void Load(TPNGObject& img, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Save(TPNGObject& img);

}  // namespace pngtest
