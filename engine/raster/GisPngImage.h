// The engine's PNG codec: a picture that keeps the file as an ordered list
// of chunks, one class per known chunk type. The header chunk owns the
// decoded image: a bottom-up bitmap (1, 4, 8 or 24 bits with a colour
// table), an alpha plane for the colour types with alpha, and a plane of the
// low bytes of 16-bit samples. Images are read chunk by chunk from a stream,
// built blank, edited by scanline or pixel, written back, drawn with their
// transparency onto a bitmap and converted to bitmaps.
//
// Every input is hostile: sizes from the header are checked in 64 bits
// against cc::limits::MaxPngImageBytes before anything is allocated, chunk
// lengths are checked against the end of the stream, compressed text is
// inflated only up to cc::limits::MaxPngTextBytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"
#include "platform/Bitmap24.h"
#include "platform/DibBitmap.h"
#include "platform/Picture.h"

// ------------------------------------------------------------- messages

namespace GisPngLang {
inline constexpr const char* EPNGHeaderNotPresentText =
    "This operation is not valid because the current image contains no valid header.";
inline constexpr const char* EInvalidNewSize =
    "The new size provided for image resizing is invalid.";
inline constexpr const char* EInvalidSpec =
    "The \"Portable Network Graphics\" could not be created because invalid image type "
    "parameters have being provided.";
inline constexpr const char* EPNGIHDRNotFirstText =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
    "(IHDR chunk is not the first)";
inline constexpr const char* EPNGSizeExceedsText =
    "This \"Portable Network Graphics\" image is not supported because either it's width or "
    "height exceeds the maximum size, which is 65535 pixels length.";
inline constexpr const char* EPNGUnknownPalEntryText = "There is no such palette entry.";
inline constexpr const char* EPNGUnknownCriticalChunkText =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could "
    "not be decoded.";
inline constexpr const char* EPNGUnknownCompressionText =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme "
    "which could not be decoded.";
inline constexpr const char* EPNGUnknownInterlaceText =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could "
    "not be decoded.";
inline constexpr const char* EPNGCannotAssignChunkText =
    "The chunks must be compatible to be assigned.";
inline constexpr const char* EPNGUnexpectedEndText =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an "
    "unexpected end of the file.";
inline constexpr const char* EPNGNoImageDataText =
    "This \"Portable Network Graphics\" image contains no data.";
inline constexpr const char* EPNGCannotAddChunkText =
    "The program tried to add a existent critical chunk to the current image which is not "
    "allowed.";
inline constexpr const char* EPNGCannotAddInvalidImageText =
    "It's not allowed to add a new chunk because the current image is invalid.";
inline constexpr const char* EPNGCouldNotLoadResourceText =
    "The png image could not be loaded from the resource ID.";
inline constexpr const char* EPNGOutMemoryText =
    "Some operation could not be performed because the system is out of resources. Close "
    "some windows and try again.";
inline constexpr const char* EPNGCannotChangeTransparentText =
    "Setting bit transparency color is not allowed for png images containing alpha value "
    "for each pixel (COLOR_RGBALPHA and COLOR_GRAYSCALEALPHA)";
inline constexpr const char* EPngInvalidCRCText =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid "
    "pieces of data (crc error)";
inline constexpr const char* EPNGInvalidIHDRText =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main "
    "piece of data (ihdr) might be corrupted";
inline constexpr const char* EPNGMissingMultipleIDATText =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
inline constexpr const char* EPNGZLIBErrorText =
    "Could not decompress the image because it contains invalid compressed data.\r\n"
    " Description: ";
inline constexpr const char* EPNGInvalidPaletteText =
    "The \"Portable Network Graphics\" image contains an invalid palette.";
inline constexpr const char* EPNGInvalidFileHeaderText =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it "
    "contains an invalid header. This file may be corruped, try obtaining it again.";
// Ours: a header whose colour type and bit depth make no valid pair.
inline constexpr const char* EPNGInvalidColorDepthText =
    "This \"Portable Network Graphics\" image uses a colour type and bit depth combination "
    "which could not be decoded.";
// Ours: a transparent colour asked of a palette that does not hold it.
inline constexpr const char* EPNGTransparentNotInPaletteText =
    "The transparent color is not one of the colors of the image palette.";
// Ours: deflate failed while the image data was written.
inline constexpr const char* EPNGZLIBCompressErrorText =
    "Could not compress the image data.\r\n Description: ";
}  // namespace GisPngLang

#define CC_PNG_EXCEPTION(name)                   \
  class name : public std::runtime_error {       \
  public:                                        \
    using std::runtime_error::runtime_error;     \
  }
CC_PNG_EXCEPTION(EPngError);
CC_PNG_EXCEPTION(EPNGOutMemory);
CC_PNG_EXCEPTION(EPngUnexpectedEnd);
CC_PNG_EXCEPTION(EPngInvalidCRC);
CC_PNG_EXCEPTION(EPngInvalidIHDR);
CC_PNG_EXCEPTION(EPNGMissingMultipleIDAT);
CC_PNG_EXCEPTION(EPNGZLIBError);
CC_PNG_EXCEPTION(EPNGInvalidPalette);
CC_PNG_EXCEPTION(EPNGInvalidFileHeader);
CC_PNG_EXCEPTION(EPNGIHDRNotFirst);
CC_PNG_EXCEPTION(EPNGSizeExceeds);
CC_PNG_EXCEPTION(EPNGUnknownCriticalChunk);
CC_PNG_EXCEPTION(EPNGUnknownCompression);
CC_PNG_EXCEPTION(EPNGUnknownInterlace);
CC_PNG_EXCEPTION(EPNGNoImageData);
CC_PNG_EXCEPTION(EPNGCouldNotLoadResource);
CC_PNG_EXCEPTION(EPNGCannotChangeTransparent);
CC_PNG_EXCEPTION(EPNGHeaderNotPresent);
CC_PNG_EXCEPTION(EPNGInvalidNewSize);
CC_PNG_EXCEPTION(EPNGInvalidSpec);
#undef CC_PNG_EXCEPTION

// ------------------------------------------------------------- types

enum TFilter : uint8_t { pfNone, pfSub, pfUp, pfAverage, pfPaeth };
// A set of filters: bit n is TFilter n.
using TFilters = uint8_t;
constexpr TFilters FilterBit(TFilter f) { return TFilters(1u << unsigned(f)); }

enum TInterlaceMethod : uint8_t { imNone, imAdam7 };
using TCompressionLevel = uint8_t;  // 0..9
enum TPNGTransparencyMode : uint8_t { ptmNone, ptmBit, ptmPartial };
enum TUnitType : uint8_t { utUnknown, utMeter };

inline constexpr uint8_t COLOR_GRAYSCALE = 0;
inline constexpr uint8_t COLOR_RGB = 2;
inline constexpr uint8_t COLOR_PALETTE = 3;
inline constexpr uint8_t COLOR_GRAYSCALEALPHA = 4;
inline constexpr uint8_t COLOR_RGBALPHA = 6;

const char* GetLibraryVersion();
// CRC-32 of PNG chunks (ISO 3309), running form: start at 0xFFFFFFFF,
// complement at the end.
uint32_t update_crc(uint32_t crc, const uint8_t* bytes, size_t count);

class TPNGObject;
class TChunkIHDR;

// ------------------------------------------------------------- chunks

class TChunk : public TObject {
public:
  explicit TChunk(TPNGObject* owner);
  ~TChunk() override = default;

  // Copies name and data.
  virtual void Assign(const TChunk& source);
  // Reads size data bytes and the CRC; raises EPngInvalidCRC on a mismatch.
  virtual bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size);
  virtual bool SaveToStream(TStream& stream);

  void ResizeData(uint32_t size);
  int GetIndex() const;
  TChunkIHDR* GetHeader() const;
  const std::string& GetChunkName() const { return Name; }
  // Length, name, data and CRC.
  bool SaveData(TStream& stream);

  TPNGObject* Owner;
  std::string Name;  // four characters
  std::vector<uint8_t> Data;
};

class TChunkIEND : public TChunk {
public:
  explicit TChunkIEND(TPNGObject* owner) : TChunk(owner) { Name = "IEND"; }
};

class TChunkIHDR : public TChunk {
public:
  explicit TChunkIHDR(TPNGObject* owner);
  void Assign(const TChunk& source) override;
  bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size) override;
  bool SaveToStream(TStream& stream) override;

  // Builds the image for the header values (bits zeroed, colour table set).
  void PrepareImageData();
  // Bytes of one DIB row.
  size_t BytesPerRow() const { return ImageData.Stride(); }
  bool HasPalette() const { return ImageData.BitsPerPixel() <= 8 && !ImageData.Empty(); }

  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t CompressionMethod = 0;
  uint8_t FilterMethod = 0;
  uint8_t InterlaceMethod = 0;

  TDibBitmap ImageData;
  // Width x height bytes, image row 0 first (colour types 4 and 6).
  TPlaneBuffer ImageAlpha;
  // The low bytes of 16-bit samples, laid out as ImageData's bits.
  TPlaneBuffer ExtraImageData;
};

class TChunkIDAT : public TChunk {
public:
  explicit TChunkIDAT(TPNGObject* owner) : TChunk(owner) { Name = "IDAT"; }
  bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size) override;
  bool SaveToStream(TStream& stream) override;
};

class TChunkPLTE : public TChunk {
public:
  explicit TChunkPLTE(TPNGObject* owner) : TChunk(owner) { Name = "PLTE"; }
  void Assign(const TChunk& source) override;
  bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size) override;
  bool SaveToStream(TStream& stream) override;
  // The colour-table entry; raises EPngError past the count.
  TRGBQuad GetPaletteItem(uint32_t index) const;
  uint32_t Count = 0;
};

class TChunkgAMA : public TChunk {
public:
  explicit TChunkgAMA(TPNGObject* owner);
  void Assign(const TChunk& source) override;
  bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size) override;
  uint32_t GetValue();
  void SetValue(uint32_t value);
};

class TChunktRNS : public TChunk {
public:
  explicit TChunktRNS(TPNGObject* owner) : TChunk(owner) {
    Name = "tRNS";
    PaletteValues.fill(255);
  }
  void Assign(const TChunk& source) override;
  bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size) override;
  bool SaveToStream(TStream& stream) override;
  // 0x00BBGGRR.
  uint32_t GetTransparentColor() const;
  // Raises EPngError for a palette image whose colour table lacks the colour.
  void SetTransparentColor(uint32_t color);

  bool BitTransparency = false;
  std::array<uint8_t, 256> PaletteValues{};
};

class TChunkpHYs : public TChunk {
public:
  explicit TChunkpHYs(TPNGObject* owner) : TChunk(owner) { Name = "pHYs"; }
  void Assign(const TChunk& source) override;
  bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size) override;
  bool SaveToStream(TStream& stream) override;
  uint32_t PPUnitX = 0;
  uint32_t PPUnitY = 0;
  TUnitType UnitType = utUnknown;
};

class TChunktIME : public TChunk {
public:
  explicit TChunktIME(TPNGObject* owner) : TChunk(owner) { Name = "tIME"; }
  void Assign(const TChunk& source) override;
  bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size) override;
  bool SaveToStream(TStream& stream) override;
  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
public:
  explicit TChunktEXt(TPNGObject* owner) : TChunk(owner) { Name = "tEXt"; }
  void Assign(const TChunk& source) override;
  bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size) override;
  bool SaveToStream(TStream& stream) override;
  std::string Keyword;
  std::string Text;
};

class TChunkzTXt : public TChunktEXt {
public:
  explicit TChunkzTXt(TPNGObject* owner) : TChunktEXt(owner) { Name = "zTXt"; }
  bool LoadFromStream(TStream& stream, const std::string& name, uint32_t size) override;
  bool SaveToStream(TStream& stream) override;
};

// A new chunk of the registered class for a name (a plain TChunk when none).
std::unique_ptr<TChunk> CreateChunkForName(TPNGObject* owner, const std::string& name);

// ------------------------------------------------------------- chunk list

class TPNGList {
public:
  explicit TPNGList(TPNGObject* owner) : owner_(owner) {}
  uint32_t Count() const { return uint32_t(items_.size()); }
  TChunk* GetItem(uint32_t index) const {
    return index < items_.size() ? items_[index].get() : nullptr;
  }
  // The first chunk of the class or a subclass, else nullptr.
  template <class T>
  T* FindChunk() const {
    for (const auto& c : items_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <class T>
  T* ItemFromClass() const { return FindChunk<T>(); }
  // Adds a chunk of the class at its place, under the rules of adding.
  template <class T>
  T* Add() {
    auto chunk = std::make_unique<T>(owner_);
    T* raw = chunk.get();
    Place(std::move(chunk));
    return raw;
  }
  // Appends as read from a file.
  void Append(std::unique_ptr<TChunk> chunk) { items_.push_back(std::move(chunk)); }
  void RemoveChunk(TChunk* chunk);
  void Clear() { items_.clear(); }
  int IndexOf(const TChunk* chunk) const;

private:
  void Place(std::unique_ptr<TChunk> chunk);
  TPNGObject* owner_;
  std::vector<std::unique_ptr<TChunk>> items_;
};

// ------------------------------------------------------------- the picture

class TPNGObject : public TGraphic {
public:
  TPNGObject();
  // A blank image: colour type 0 (depth 1, 2, 4, 8, 16), 2 (8, 16), 3 (1, 2,
  // 4, 8), 4 or 6 (8, 16); anything else raises EPNGInvalidSpec.
  TPNGObject(uint32_t colorType, uint32_t bitDepth, int32_t width, int32_t height);
  TPNGObject(const TPNGObject& other);
  TPNGObject& operator=(const TPNGObject& other);
  ~TPNGObject() override;

  // ---- reading and writing
  void LoadFromStream(TStream& stream);
  void LoadFromMemory(const void* data, size_t size);
  // Reads a whole file (through LoadFromStream); raises the codec's errors
  // and EFOpenError.
  void LoadFromFile(const std::string& path) override;
  void SaveToStream(TStream& stream);
  // Replaces the file the one safe way (TMemoryStream::SaveToFile):
  // "name~tmp" made afresh, synced, renamed over the name.
  void SaveToFile(const std::string& path);

  // ---- header and chunks
  TChunkIHDR* GetHeader() const;
  bool HeaderPresent() const;
  bool GetEmpty() const { return Chunks.Count() == 0; }
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  int Width() const override { return GetWidth(); }
  int Height() const override { return GetHeight(); }
  void ClearChunks();
  void InitializeGamma();
  // Row bytes and bytes per complete pixel of the image's format.
  void GetPixelInfo(uint32_t& lineSize, uint32_t& offset) const;
  TChunktEXt* AddtEXt(const std::string& keyword, const std::string& text);
  TChunkzTXt* AddzTXt(const std::string& keyword, const std::string& text);
  void SetMaxIdatSize(int32_t size);
  // The palette of an image with a colour table; `copy` writes it into the
  // bitmap's colour table.
  void DoSetPalette(const std::vector<TRGBQuad>& entries, bool copy);
  void SetPalette(const std::vector<TRGBQuad>& entries) { DoSetPalette(entries, true); }
  std::vector<TRGBQuad> GetPalette() const;

  // ---- rows and pixels
  uint8_t* GetScanline(int32_t y);
  uint8_t* GetAlphaScanline(int32_t y);
  uint8_t* GetExtraScanline(int32_t y);
  // 0x00BBGGRR; 0 outside the image and for a palette index past the palette.
  uint32_t GetPixels(int32_t x, int32_t y) const;
  void SetPixels(int32_t x, int32_t y, uint32_t color);
  void Resize(int32_t width, int32_t height);
  void SetWidth(int32_t w) { Resize(w, GetHeight()); }
  void SetHeight(int32_t h) { Resize(GetWidth(), h); }
  void CreateAlpha();
  void RemoveTransparency();

  // ---- transparency
  TPNGTransparencyMode GetTransparencyMode() const;
  bool GetTransparent() const { return GetTransparencyMode() != ptmNone; }
  uint32_t GetTransparentColor() const;
  void SetTransparentColor(uint32_t color);

  // ---- copying
  void AssignPNG(const TPNGObject& source);
  // Builds the image from a bitmap (1, 4, 8 bits: palette image; 24 and 32
  // bits: RGB), with a transparent colour when asked.
  void AssignHandle(const TDibBitmap& bitmap, bool transparent, uint32_t color);
  void Assign(const Bitmap24& bitmap);
  // A bitmap of the image: 24 bits for partial transparency, else by depth
  // (1 -> 1, 2 and 4 -> 4, 8 and 16 -> 24, or 8 for palette images).
  void AssignTo(TDibBitmap& destination) const;

  // ---- drawing
  // Draws stretched over the rectangle (normalised; empty draws nothing),
  // clipped to the canvas: opaque images are copied, a transparent colour
  // is skipped, alpha is blended over what the canvas holds.
  void Draw(TDibBitmap& canvas, const TRect& rect) const;
  void Draw(Bitmap24& canvas, const TRect& rect) const;
  void Draw(Bitmap24& canvas, int x, int y) const override;
  void StretchDraw(Bitmap24& canvas, int x1, int y1, int x2, int y2) const override;
  Bitmap24 ToBitmap() const override;
  std::unique_ptr<TGraphic> Clone() const override;
  // Draws at the physical size from pHYs for a screen of the given
  // resolution; natural size without pHYs or with zero pixels per unit.
  void DrawUsingPixelInformation(Bitmap24& canvas, const TPoint& at, double screenDpiX = 96,
                                 double screenDpiY = 96) const;
  bool HasPixelInformation() const;
  class TChunkpHYs* GetPixelInformation();

  // ---- settings
  TFilters Filters = FilterBit(pfSub);
  TCompressionLevel CompressionLevel = 7;
  int32_t MaxIdatSize = 65535;
  TInterlaceMethod InterlaceMethod = imNone;
  TPNGList Chunks{this};
  bool BeingCreated = false;
  std::array<uint8_t, 256> GammaTable{};
  std::array<uint8_t, 256> InverseGamma{};

private:
  struct Canvas;
  void DrawOn(Canvas& canvas, const TRect& rect) const;
};

// The codec as the picture format "PNG" (".png", "Portable Network
// Graphics") of a picture registry, replacing any earlier PNG loader; called
// through the engine's list of picture formats (GisPictureFormats.h).
void RegisterPngPictureFormat(PictureRegistry& registry);
