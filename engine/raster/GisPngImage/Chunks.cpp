// The chunk classes: byte formats, reading with CRC checks, writing, and the
// registry that picks a class from a chunk name.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include "engine/raster/GisPngImage/Internal.h"
#include "engine/raster/GisZLibEx.h"
#include "platform/Limits.h"

using namespace png_internal;
using namespace GisPngLang;

// Keeps the CRC in PNG's running form, while zlib's crc32 takes and returns the finished,
// complemented value, so each step complements on the way in and out. The start value 0xFFFFFFFF
// becomes zlib's initial 0. Callers complement the result once at the end.
uint32_t update_crc(uint32_t crc, const uint8_t* bytes, size_t count) {
  // zlib's CRC-32 is the same polynomial; it keeps the complemented form.
  while (count > 0) {
    // crc32 takes a uInt length, so long buffers go in slices of at most 2^30 bytes and the
    // running value carries across slices.
    const uInt n = uInt(std::min<size_t>(count, 1u << 30));
    crc = ~uint32_t(crc32(~crc & 0xFFFFFFFFu, bytes, n));
    bytes += n;
    count -= n;
  }
  return crc;
}

namespace png_internal {

// Zero or negative counts read nothing. A short read raises EPngUnexpectedEnd, so callers never
// see partly filled buffers.
void ReadExact(TStream& stream, void* buffer, int64_t n) {
  if (n <= 0) return;
  if (stream.Read(buffer, n) != n) RaiseError<EPngUnexpectedEnd>(EPNGUnexpectedEndText);
}

// Gives the bytes left after the current position: 0 when the position is past the end, and -1
// when the stream cannot report its position or size.
int64_t Remaining(TStream& stream) {
  try {
    const int64_t pos = stream.getPosition();
    const int64_t size = stream.getSize();
    return size >= pos ? size - pos : 0;
  } catch (const std::exception&) {
    return -1;
  }
}

// Accepts only the colour type and bit depth pairs listed here. For example, palette at depth 16
// and RGB at depth 4 both give false.
bool ValidColorDepth(uint32_t colorType, uint32_t bitDepth) {
  switch (colorType) {
    case COLOR_GRAYSCALE:
      return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case COLOR_PALETTE: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case COLOR_RGB:
    case COLOR_GRAYSCALEALPHA:
    case COLOR_RGBALPHA: return bitDepth == 8 || bitDepth == 16;
    default: return false;
  }
}

// Gives the byte count of n packed pixels. Only greyscale and palette round up partial bytes:
// greyscale depth 1 with n = 10 gives (10 + 7) / 8 = 2. RGB depth 16 with n = 10 gives 10 * 16 * 3
// / 8 = 60. Unknown colour types give 0.
uint64_t BytesForPixels(uint64_t n, uint8_t colorType, uint8_t bitDepth) {
  switch (colorType) {
    case COLOR_GRAYSCALE:
    case COLOR_PALETTE: return (n * bitDepth + 7) / 8;
    case COLOR_RGB: return n * bitDepth * 3 / 8;
    case COLOR_GRAYSCALEALPHA: return n * bitDepth * 2 / 8;
    case COLOR_RGBALPHA: return n * bitDepth * 4 / 8;
    default: return 0;
  }
}

// Turns zlib's non-zero return codes into message text. Z_OK and any unlisted code give no text.
std::string ZlibResultText(int code) {
  switch (code) {
    case -6: return "incompatible version (-6)";
    case -5: return "buffer error (-5)";
    case -4: return "insufficient memory (-4)";
    case -3: return "data error (-3)";
    case -2: return "stream error (-2)";
    case -1: return "file error (-1)";
    case 1: return "stream end (1)";
    case 2: return "need dictionary (2)";
    default: return {};
  }
}

}  // namespace png_internal

// ---------------------------------------------------------------- TChunk

TChunk::TChunk(TPNGObject* owner) : Owner(owner) {}

void TChunk::Assign(const TChunk& source) {
  Name = source.Name;
  Data = source.Data;
}

// The CRC covers the four name bytes and the data, not the length field. The whole data is read
// before the check, so a bad CRC raises only after size bytes have been consumed.
bool TChunk::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  Name = name;
  Data.resize(size);
  ReadExact(stream, Data.data(), size);
  uint8_t crcBytes[4];
  ReadExact(stream, crcBytes, 4);
  uint32_t crc = update_crc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(Name.data()), 4);
  crc = update_crc(crc, Data.data(), Data.size());
  if (~crc != BE32(crcBytes)) RaiseError<EPngInvalidCRC>(EPngInvalidCRCText);
  return true;
}

bool TChunk::SaveToStream(TStream& stream) { return SaveData(stream); }

void TChunk::ResizeData(uint32_t size) { Data.resize(size); }

// Gives -1 for a chunk with no owner.
int TChunk::GetIndex() const { return Owner ? Owner->Chunks.IndexOf(this) : -1; }

// Only the first chunk of the owner's list counts as the header. An IHDR anywhere else, or a
// missing owner, raises EPNGHeaderNotPresent.
TChunkIHDR* TChunk::GetHeader() const {
  TChunk* first = Owner ? Owner->Chunks.GetItem(0) : nullptr;
  auto* h = dynamic_cast<TChunkIHDR*>(first);
  if (!h) RaiseError<EPNGHeaderNotPresent>(EPNGHeaderNotPresentText);
  return h;
}

// Writes exactly four name bytes, so Name must hold at least four characters. The length field is
// the current Data size.
bool TChunk::SaveData(TStream& stream) {
  uint8_t head[8];
  PutBE32(head, uint32_t(Data.size()));
  std::memcpy(head + 4, Name.data(), 4);
  stream.WriteBuffer(head, 8);
  if (!Data.empty()) stream.WriteBuffer(Data.data(), int64_t(Data.size()));
  uint32_t crc = update_crc(0xFFFFFFFFu, head + 4, 4);
  crc = update_crc(crc, Data.data(), Data.size());
  uint8_t tail[4];
  PutBE32(tail, ~crc);
  stream.WriteBuffer(tail, 4);
  return true;
}

// ---------------------------------------------------------------- IHDR

TChunkIHDR::TChunkIHDR(TPNGObject* owner) : TChunk(owner) { Name = "IHDR"; }

// Only another IHDR can be assigned. Copying the bitmap and the alpha plane gives this chunk its
// own image.
void TChunkIHDR::Assign(const TChunk& source) {
  const auto* src = dynamic_cast<const TChunkIHDR*>(&source);
  if (!src) RaiseError<EPngError>(EPNGCannotAssignChunkText);
  TChunk::Assign(source);
  Width = src->Width;
  Height = src->Height;
  BitDepth = src->BitDepth;
  ColorType = src->ColorType;
  CompressionMethod = src->CompressionMethod;
  FilterMethod = src->FilterMethod;
  InterlaceMethod = src->InterlaceMethod;
  ImageData = src->ImageData;
  ImageAlpha = src->ImageAlpha;
  // The low bytes of 16-bit samples are not carried over.
  ExtraImageData.Allocate(src->ExtraImageData.size());
}

// The CRC is checked before the fields are parsed. Bytes past the thirteenth are ignored.
bool TChunkIHDR::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (Data.size() < 13) RaiseError<EPngInvalidIHDR>(EPNGInvalidIHDRText);
  const uint32_t w = BE32(Data.data()), h = BE32(Data.data() + 4);
  // The size limit is checked before zero, so a width above 65535 raises EPNGSizeExceeds even when
  // the height is 0.
  if (w > 65535 || h > 65535) RaiseError<EPNGSizeExceeds>(EPNGSizeExceedsText);
  if (w == 0 || h == 0) RaiseError<EPngInvalidIHDR>(EPNGInvalidIHDRText);
  BitDepth = Data[8];
  ColorType = Data[9];
  CompressionMethod = Data[10];
  FilterMethod = Data[11];
  InterlaceMethod = Data[12];
  if (CompressionMethod != 0) RaiseError<EPNGUnknownCompression>(EPNGUnknownCompressionText);
  if (InterlaceMethod > 1) RaiseError<EPNGUnknownInterlace>(EPNGUnknownInterlaceText);
  if (!ValidColorDepth(ColorType, BitDepth))
    RaiseError<EPngInvalidIHDR>(EPNGInvalidColorDepthText);
  Width = int32_t(w);
  Height = int32_t(h);
  // The owner's interlace setting follows the file, and SaveToStream writes the owner's value back
  // rather than this field.
  Owner->InterlaceMethod = TInterlaceMethod(InterlaceMethod);
  // Allocation happens only after every header field has passed its check.
  PrepareImageData();
  return true;
}

bool TChunkIHDR::SaveToStream(TStream& stream) {
  if (BitDepth == 2) {
    // Written as depth 4, and held so from now on. Grey values move from
    // the 2-bit places (0, 4, 8, 12) to the same levels at depth 4.
    if (ColorType == COLOR_GRAYSCALE && !ImageData.Empty()) {
      // Each byte holds two 4-bit samples. A nibble of 12 becomes 12 / 4 * 5 = 15, and 8 becomes
      // 10.
      for (int r = 0; r < ImageData.Height(); ++r) {
        uint8_t* row = ImageData.DibRow(r);
        for (size_t i = 0; i < ImageData.Stride(); ++i) {
          const uint8_t b = row[i];
          row[i] = uint8_t(((b >> 4) / 4 * 5) << 4 | ((b & 15) / 4 * 5));
        }
      }
    }
    BitDepth = 4;
    if (ColorType == COLOR_GRAYSCALE) {
      auto& t = ImageData.ColorTable();
      // Entry j reads gamma level j * 17, so entry 15 reaches level 255.
      for (int j = 0; j < 16; ++j) {
        const uint8_t v = Owner->GammaTable[j * 17];
        t[j] = TRGBQuad{v, v, v, 0};
      }
    }
  }
  Data.resize(13);
  PutBE32(Data.data(), uint32_t(Width));
  PutBE32(Data.data() + 4, uint32_t(Height));
  Data[8] = BitDepth;
  Data[9] = ColorType;
  Data[10] = CompressionMethod;
  Data[11] = FilterMethod;
  // Uses the owner's interlace method, not the field read from the file.
  Data[12] = uint8_t(Owner->InterlaceMethod);
  return SaveData(stream);
}

namespace {

// The palette a palette image shows until its PLTE chunk arrives: a
// 6 x 6 x 6 colour cube followed by a grey ramp.
TRGBQuad Halftone(int i) {
  // For i below 216, the three digits of i in base 6 give red, green and blue in steps of 51. For
  // example, i = 100 gives red 2 * 51 = 102, green 4 * 51 = 204 and blue 4 * 51 = 204. Entries are
  // stored blue first.
  if (i < 216) {
    const uint8_t r = uint8_t(i / 36 * 51), g = uint8_t(i / 6 % 6 * 51), b = uint8_t(i % 6 * 51);
    return TRGBQuad{b, g, r, 0};
  }
  // Entries 216 to 255 are a grey ramp: 216 gives 0 and 255 gives 39 * 255 / 39 = 255.
  const uint8_t v = uint8_t((i - 216) * 255 / 39);
  return TRGBQuad{v, v, v, 0};
}

// Gives bitmap bits per pixel: greyscale 2 gives 4, greyscale 16 gives 8, palette 2 gives 4,
// greyscale with alpha gives 8, and RGB and RGBA give 24.
int DibBitsFor(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case COLOR_GRAYSCALE: return depth == 2 ? 4 : depth == 16 ? 8 : depth;
    case COLOR_PALETTE: return depth == 2 ? 4 : depth;
    case COLOR_GRAYSCALEALPHA: return 8;
    default: return 24;
  }
}

}  // namespace

// The grey ramp of a greyscale image's colour table, through gamma. A 2-bit
// image keeps its samples at 0, 4, 8 and 12 of a 4-bit table, so its ramp
// reaches white at 12.
void FillGreyRamp(TPNGObject& owner, TChunkIHDR& h) {
  auto& t = h.ImageData.ColorTable();
  const int n = 1 << h.ImageData.BitsPerPixel();
  // Example for a 2-bit image, where the table has 16 entries and top is 12: entry 4 gives (1020 +
  // 6) / 12 = 85, and entries 12 to 15 clamp to 255. Depth 8 gives level j.
  const int top = h.BitDepth == 2 ? 12 : n - 1;
  for (int j = 0; j < n; ++j) {
    const int level = std::min(255, (j * 255 + top / 2) / top);
    const uint8_t v = owner.GammaTable[size_t(level)];
    t[size_t(j)] = TRGBQuad{v, v, v, 0};
  }
  h.ImageData.SetColorsUsed(n);
}

// Each call drops the old image before the new size is computed, so a failed call leaves no bitmap
// behind.
void TChunkIHDR::PrepareImageData() {
  ImageData.Clear();
  ImageAlpha.Clear();
  ExtraImageData.Clear();
  const int bpp = DibBitsFor(ColorType, BitDepth);
  const uint64_t stride = TDibBitmap::StrideFor(Width, bpp);
  const uint64_t pixels = uint64_t(Width) * uint64_t(Height);
  const bool alpha = ColorType == COLOR_GRAYSCALEALPHA || ColorType == COLOR_RGBALPHA;
  // Bitmap bytes, doubled at depth 16 for the low-byte plane, plus one alpha byte per pixel. For
  // example, a 300-byte stride at height 50, depth 16, width 100 with alpha gives 300 * 50 * 2 +
  // 100 * 50 = 35000.
  const uint64_t total =
      stride * uint64_t(Height) * (BitDepth == 16 ? 2 : 1) + (alpha ? pixels : 0);
  // The 64-bit totals are checked against the limits before any allocation is tried.
  if (Width < 1 || Height < 1 || pixels > uint64_t(cc::limits::MaxPicturePixels) ||
      total > cc::limits::MaxPngImageBytes)
    RaiseError<EPNGOutMemory>(EPNGOutMemoryText);
  try {
    ImageData.Create(Width, Height, bpp);
    if (alpha) ImageAlpha.Allocate(size_t(pixels));
    if (BitDepth == 16) ExtraImageData.Allocate(size_t(stride * uint64_t(Height)));
  } catch (const std::bad_alloc&) {
    ImageData.Clear();
    ImageAlpha.Clear();
    RaiseError<EPNGOutMemory>(EPNGOutMemoryText);
  } catch (const std::length_error&) {
    RaiseError<EPNGOutMemory>(EPNGOutMemoryText);
  }
  // 24-bit bitmaps have no colour table to fill.
  if (bpp > 8) return;
  if (ColorType == COLOR_PALETTE) {
    auto& t = ImageData.ColorTable();
    const int n = 1 << bpp;
    // Smaller tables sample the 256-entry halftone evenly. With 16 entries, entry j takes halftone
    // j * 17, so entry 15 takes 255, which is white.
    for (int j = 0; j < n; ++j) t[size_t(j)] = Halftone(n == 256 ? j : j * 255 / (n - 1));
    ImageData.SetColorsUsed(n);
  } else {
    FillGreyRamp(*Owner, *this);
  }
}

// ---------------------------------------------------------------- PLTE

void TChunkPLTE::Assign(const TChunk& source) {
  const auto* src = dynamic_cast<const TChunkPLTE*>(&source);
  if (!src) RaiseError<EPngError>(EPNGCannotAssignChunkText);
  TChunk::Assign(source);
  Count = src->Count;
}

// A palette must hold 1 to 256 whole RGB triples, so a size of 9 gives Count 3. Each entry goes
// through the gamma table and is stored blue first. SetPalette then copies it into the bitmap's
// colour table.
bool TChunkPLTE::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (size % 3 != 0 || size / 3 > 256 || size == 0)
    RaiseError<EPNGInvalidPalette>(EPNGInvalidPaletteText);
  Count = size / 3;
  std::vector<TRGBQuad> entries(Count);
  const auto& g = Owner->GammaTable;
  for (uint32_t i = 0; i < Count; ++i)
    entries[i] = TRGBQuad{g[Data[i * 3 + 2]], g[Data[i * 3 + 1]], g[Data[i * 3]], 0};
  Owner->SetPalette(entries);
  return true;
}

// A count of 0 falls back to the bitmap's used colours, capped at 256. InverseGamma maps the table
// back to file values, undoing the gamma applied when the palette was read.
bool TChunkPLTE::SaveToStream(TStream& stream) {
  TChunkIHDR* h = GetHeader();
  uint32_t n = Count;
  if (n == 0) n = uint32_t(h->ImageData.ColorsUsed());
  n = std::min<uint32_t>(n, 256);
  Data.resize(size_t(n) * 3);
  const auto& t = h->ImageData.ColorTable();
  const auto& inv = Owner->InverseGamma;
  for (uint32_t i = 0; i < n; ++i) {
    Data[i * 3] = inv[t[i].Red];
    Data[i * 3 + 1] = inv[t[i].Green];
    Data[i * 3 + 2] = inv[t[i].Blue];
  }
  return SaveData(stream);
}

// Indices are checked against the PLTE count, not against the bitmap's table size.
TRGBQuad TChunkPLTE::GetPaletteItem(uint32_t index) const {
  if (index >= Count) RaiseError<EPngError>(EPNGUnknownPalEntryText);
  return GetHeader()->ImageData.ColorTable()[index];
}

// ---------------------------------------------------------------- gAMA

TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner) {
  Name = "gAMA";
  // A fresh chunk holds the value 1 as four big-endian bytes.
  SetValue(1);
}

void TChunkgAMA::Assign(const TChunk& source) {
  const auto* src = dynamic_cast<const TChunkgAMA*>(&source);
  if (!src) RaiseError<EPngError>(EPNGCannotAssignChunkText);
  TChunk::Assign(source);
}

// Data of any length other than four is replaced with four zero bytes, and this call reports 1. A
// later call then reads 0.
uint32_t TChunkgAMA::GetValue() {
  if (Data.size() == 4) return BE32(Data.data());
  Data.assign(4, 0);
  return 1;
}

void TChunkgAMA::SetValue(uint32_t value) {
  Data.resize(4);
  PutBE32(Data.data(), value);
}

bool TChunkgAMA::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  const uint32_t v = GetValue();
  // A value of 0 leaves the owner's gamma tables untouched.
  if (v == 0) return true;
  Owner->InitializeGamma();
  // Example: v = 45455 gives 0.45455 * 2.2 ≈ 1.0, so the exponent is about 1 and the table is
  // close to identity.
  const double exponent = 1.0 / (double(v) / 100000.0 * 2.2);
  for (int i = 0; i < 256; ++i) {
    const double g = std::nearbyint(255.0 * std::pow(i / 255.0, exponent));
    const int gi = std::clamp(int(std::isfinite(g) ? g : 0), 0, 255);
    Owner->GammaTable[size_t(i)] = uint8_t(gi);
    // When several inputs round to the same output, the highest input is the one kept. Outputs
    // that no input reaches keep what InitializeGamma left.
    Owner->InverseGamma[size_t(gi)] = uint8_t(i);
  }
  return true;
}

// ---------------------------------------------------------------- tRNS

void TChunktRNS::Assign(const TChunk& source) {
  // A source that is not a tRNS chunk copies only the name and data.
  const auto* src = dynamic_cast<const TChunktRNS*>(&source);
  if (!src) return TChunk::Assign(source);
  TChunk::Assign(source);
  BitTransparency = src->BitTransparency;
  PaletteValues = src->PaletteValues;
}

bool TChunktRNS::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // The length is checked only after the CRC read. Entries past the data stay at 255, which is
  // opaque.
  if (size > 256) RaiseError<EPNGInvalidPalette>(EPNGInvalidPaletteText);
  PaletteValues.fill(255);
  std::copy(Data.begin(), Data.end(), PaletteValues.begin());
  const uint8_t type = GetHeader()->ColorType;
  if (type == COLOR_GRAYSCALE || type == COLOR_RGB) {
    BitTransparency = true;
  } else if (type == COLOR_PALETTE) {
    // One fully transparent entry is a transparent colour; one partial entry
    // is not (drawn through a key colour it would vanish black pixels and
    // show itself opaque), so it is blended like any partial table.
    const auto differ = std::count_if(Data.begin(), Data.end(), [](uint8_t a) { return a != 255; });
    const auto clear = std::count(Data.begin(), Data.end(), uint8_t(0));
    // Example: {255, 255, 0} has one differing entry that is 0, giving bit transparency. {255,
    // 128} has one differing entry that is not 0, giving partial transparency. Other colour types
    // keep the earlier flag.
    BitTransparency = differ == 1 && clear == 1;
  }
  return true;
}

// Only as many values as Data already holds are written back, so Data's length, set by reading or
// by SetTransparentColor, decides the chunk size.
bool TChunktRNS::SaveToStream(TStream& stream) {
  const size_t n = std::min<size_t>(Data.size(), 256);
  std::copy_n(PaletteValues.begin(), n, Data.begin());
  return SaveData(stream);
}

uint32_t TChunktRNS::GetTransparentColor() const {
  const TChunkIHDR* h = GetHeader();
  const auto& g = Owner->GammaTable;
  // The sample's significant byte: the low one at depths up to 8.
  const size_t lo = h->BitDepth == 16 ? 0 : 1;
  switch (h->ColorType) {
    case COLOR_GRAYSCALE: {
      uint32_t v = PaletteValues[lo];
      // A 2-bit sample of 3 becomes entry 12 of the 4-bit table.
      if (h->BitDepth == 2) v *= 4;  // 2-bit samples sit at 0, 4, 8, 12
      if (v >= uint32_t(h->ImageData.ColorsUsed())) return 0;
      const TRGBQuad q = h->ImageData.ColorTable()[v];
      return Bitmap24::RGB(q.Red, q.Green, q.Blue);
    }
    case COLOR_RGB:
      // Red, green and blue sit two bytes apart, each passed through gamma.
      return Bitmap24::RGB(g[PaletteValues[lo]], g[PaletteValues[lo + 2]], g[PaletteValues[lo + 4]]);
    case COLOR_PALETTE: {
      const auto* plte = Owner->Chunks.FindChunk<TChunkPLTE>();
      // The first fully transparent entry names the colour. An index past the PLTE count, or no
      // PLTE at all, gives 0.
      for (size_t i = 0; i < Data.size(); ++i)
        if (PaletteValues[i] == 0) {
          if (!plte || i >= plte->Count) return 0;
          const TRGBQuad q = h->ImageData.ColorTable()[i];
          return Bitmap24::RGB(q.Red, q.Green, q.Blue);
        }
      return 0;
    }
    default: return 0;
  }
}

namespace {

// The index of the colour-table entry nearest to the grey value.
uint8_t nearestGrey(const TDibBitmap& dib, uint8_t grey) {
  // A used count outside 1..256 means the full 256 entries are searched.
  int used = dib.ColorsUsed();
  if (used <= 0 || used > 256) used = 256;
  const auto& t = dib.ColorTable();
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < used; ++i) {
    const int d = std::abs(int(t[size_t(i)].Red) - grey) + std::abs(int(t[size_t(i)].Green) - grey) +
                  std::abs(int(t[size_t(i)].Blue) - grey);
    // The distance is the sum of the channel differences, and ties keep the lower index. For
    // example, grey 200 against a table of {0, 255} gives distances 600 and 165, so the result is
    // 1.
    if (d < bestDist) bestDist = d, best = i;
  }
  return uint8_t(best);
}

}  // namespace

// The colour arrives as 0x00BBGGRR, so red is the low byte. Only red is used for greyscale.
void TChunktRNS::SetTransparentColor(uint32_t color) {
  const TChunkIHDR* h = GetHeader();
  const uint8_t r = uint8_t(color), gr = uint8_t(color >> 8), b = uint8_t(color >> 16);
  switch (h->ColorType) {
    case COLOR_GRAYSCALE:
      // The sample as the encoder writes the pixels of that grey: at depth
      // 16 the byte is the high byte (the low one 0); below, the index of
      // the nearest grey of the image's table (0 or 1 at depth 1, 0..15 at
      // depth 4).
      PaletteValues.fill(0);
      BitTransparency = true;
      Data.assign(2, 0);
      if (h->BitDepth == 16) PaletteValues[0] = r;
      else PaletteValues[1] = nearestGrey(h->ImageData, r);
      break;
    case COLOR_RGB:
      PaletteValues.fill(0);
      BitTransparency = true;
      Data.assign(6, 0);
      // 16-bit samples: the byte is the high byte, as the encoder writes.
      PaletteValues[h->BitDepth == 16 ? 0 : 1] = r;
      PaletteValues[h->BitDepth == 16 ? 2 : 3] = gr;
      PaletteValues[h->BitDepth == 16 ? 4 : 5] = b;
      break;
    case COLOR_PALETTE: {
      int used = h->ImageData.ColorsUsed();
      if (used == 0) used = 256;
      const auto& t = h->ImageData.ColorTable();
      int found = -1;
      for (int i = 0; i < used && found < 0; ++i)
        if (t[size_t(i)].Red == r && t[size_t(i)].Green == gr && t[size_t(i)].Blue == b) found = i;
      // A colour the palette lacks would need a table longer than the
      // palette, which no reader accepts.
      if (found < 0) RaiseError<EPngError>(EPNGTransparentNotInPaletteText);
      PaletteValues.fill(0);
      BitTransparency = true;
      // Example: a match at entry 2 gives PaletteValues {255, 255, 0} and 3 data bytes, so later
      // entries stay opaque by omission.
      std::fill_n(PaletteValues.begin(), found, uint8_t(255));
      Data.assign(size_t(found) + 1, 0);
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------- pHYs, tIME

void TChunkpHYs::Assign(const TChunk& source) {
  TChunk::Assign(source);
  if (const auto* src = dynamic_cast<const TChunkpHYs*>(&source)) {
    PPUnitX = src->PPUnitX;
    PPUnitY = src->PPUnitY;
    UnitType = src->UnitType;
  }
}

bool TChunkpHYs::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // Any length other than 9 keeps the earlier values, which are 0 and unknown units for a new
  // chunk.
  if (size != 9) return true;
  PPUnitX = BE32(Data.data());
  PPUnitY = BE32(Data.data() + 4);
  // Only the byte 1 means metres. Every other byte reads as unknown.
  UnitType = Data[8] == 1 ? utMeter : utUnknown;
  return true;
}

bool TChunkpHYs::SaveToStream(TStream& stream) {
  Data.resize(9);
  PutBE32(Data.data(), PPUnitX);
  PutBE32(Data.data() + 4, PPUnitY);
  Data[8] = uint8_t(UnitType);
  return SaveData(stream);
}

void TChunktIME::Assign(const TChunk& source) {
  TChunk::Assign(source);
  if (const auto* src = dynamic_cast<const TChunktIME*>(&source)) {
    Year = src->Year;
    Month = src->Month;
    Day = src->Day;
    Hour = src->Hour;
    Minute = src->Minute;
    Second = src->Second;
  }
}

bool TChunktIME::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // Any length other than 7 keeps the earlier fields.
  if (size != 7) return true;
  Year = uint16_t(Data[0] << 8 | Data[1]);
  Month = Data[2];
  Day = Data[3];
  Hour = Data[4];
  Minute = Data[5];
  Second = Data[6];
  return true;
}

bool TChunktIME::SaveToStream(TStream& stream) {
  Data = {uint8_t(Year >> 8), uint8_t(Year), Month, Day, Hour, Minute, Second};
  return SaveData(stream);
}

// ---------------------------------------------------------------- text

void TChunktEXt::Assign(const TChunk& source) {
  TChunk::Assign(source);
  if (const auto* src = dynamic_cast<const TChunktEXt*>(&source)) {
    Keyword = src->Keyword;
    Text = src->Text;
  }
}

bool TChunktEXt::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // Chunks of two bytes or fewer leave Keyword and Text as they were.
  if (size <= 2) return true;
  // Without its 0 byte the whole chunk is the keyword.
  const auto nul = std::find(Data.begin(), Data.end(), uint8_t(0));
  Keyword.assign(Data.begin(), nul);
  Text.assign(nul == Data.end() ? Data.end() : nul + 1, Data.end());
  return true;
}

bool TChunktEXt::SaveToStream(TStream& stream) {
  Data.assign(Keyword.begin(), Keyword.end());
  Data.push_back(0);
  Data.insert(Data.end(), Text.begin(), Text.end());
  return SaveData(stream);
}

// The base read parses the raw bytes first, and then both fields are parsed again here. Example:
// "Title", a 0 byte, a method byte and deflate data give Keyword "Title" and the data starting at
// offset 7.
bool TChunkzTXt::LoadFromStream(TStream& stream, const std::string& name, uint32_t size) {
  TChunktEXt::LoadFromStream(stream, name, size);
  if (size <= 3) return true;
  const auto nul = std::find(Data.begin(), Data.end(), uint8_t(0));
  Keyword.assign(Data.begin(), nul);
  Text.clear();
  const size_t start = size_t(nul - Data.begin()) + 2;  // past the 0 and the method byte
  // Without a 0 byte the start lies past the end, so the text stays empty.
  if (start >= Data.size()) return true;
  try {
    std::vector<uint8_t> out;
    ZDecompress(Data.data() + start, int64_t(Data.size() - start), out, 0,
                cc::limits::MaxPngTextBytes);
    Text.assign(out.begin(), out.end());
  } catch (const EZLibError&) {
    // Damaged or oversized text stays empty.
  } catch (const std::bad_alloc&) {
  }
  return true;
}

bool TChunkzTXt::SaveToStream(TStream& stream) {
  // Empty text is written as a single space.
  const std::string text = Text.empty() ? std::string(" ") : Text;
  z_stream zs{};
  if (deflateInit(&zs, Owner->CompressionLevel) != Z_OK) return false;
  std::vector<uint8_t> out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = uInt(text.size());
  int r = Z_OK;
  uint8_t step[256];
  // Output is drained in 256-byte steps until deflate stops returning Z_OK. Any result other than
  // Z_STREAM_END returns false with Data unchanged.
  while (r == Z_OK) {
    zs.next_out = step;
    zs.avail_out = sizeof step;
    r = deflate(&zs, Z_FINISH);
    out.insert(out.end(), step, step + (sizeof step - zs.avail_out));
  }
  deflateEnd(&zs);
  if (r != Z_STREAM_END) return false;
  Data.assign(Keyword.begin(), Keyword.end());
  Data.push_back(0);
  // The second 0 is the compression method byte.
  Data.push_back(0);
  Data.insert(Data.end(), out.begin(), out.end());
  return SaveData(stream);
}

// ---------------------------------------------------------------- registry

namespace {

using ChunkFactory = std::unique_ptr<TChunk> (*)(TPNGObject*);

// One factory per chunk class, so the table below can hold plain function pointers.
template <class T>
std::unique_ptr<TChunk> Make(TPNGObject* owner) {
  return std::make_unique<T>(owner);
}

struct Registered {
  const char* name;
  ChunkFactory make;
};

// In registration order; the first whose name matches exactly wins.
constexpr Registered kChunkClasses[] = {
    {"IEND", Make<TChunkIEND>}, {"IHDR", Make<TChunkIHDR>}, {"IDAT", Make<TChunkIDAT>},
    {"PLTE", Make<TChunkPLTE>}, {"gAMA", Make<TChunkgAMA>}, {"tRNS", Make<TChunktRNS>},
    {"pHYs", Make<TChunkpHYs>}, {"tIME", Make<TChunktIME>}, {"tEXt", Make<TChunktEXt>},
    {"zTXt", Make<TChunkzTXt>},
};

}  // namespace

// Names compare exactly and are case-sensitive. An unknown name gets a plain TChunk that keeps its
// raw data and writes it back unchanged.
std::unique_ptr<TChunk> CreateChunkForName(TPNGObject* owner, const std::string& name) {
  for (const auto& r : kChunkClasses)
    if (name == r.name) return r.make(owner);
  auto chunk = std::make_unique<TChunk>(owner);
  chunk->Name = name;
  return chunk;
}
