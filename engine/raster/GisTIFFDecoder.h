// The TIFF decoder: turns the compressed strips (or tiles) of a TIFF image
// into rows, one row per call, with random access to rows. It reads LZW
// (with or without the horizontal predictor), PackBits, JPEG (through
// libjpeg), CCITT modified Huffman run lengths and CCITT Group 4, and plain
// uncompressed strips. The TIFF layer keeps one decoder per tile column.
//
// Uncompressed rows are read in place, one row at a time. A compressed strip
// (or tile) is read from the file once and decoded whole into the decoder's
// strip buffer, which holds that one strip of at most GisTIFFStripCacheBytes;
// rows are then copied from it, so going back within a strip costs nothing.
// A strip that cannot be decoded whole, or a row the data does not reach,
// answers 0: the layer raises its read error.
// Every count, offset and size comes from a hostile file: the decoding
// functions below never write past their output nor read past their input,
// and a corrupt code ends the strip with the rest of it zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"
#include "platform/FileRead.h"


// One image directory entry, 12 bytes in file order. The value is the
// value itself when it fits in four bytes, else the offset of the values.
struct TGIS_FileTIFF_Tag {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;
};
using TGIS_FileTIFF_TagGeo = TGIS_FileTIFF_Tag;

// Reads and writes the four fields as they stand (no byte swapping: the
// caller knows the file's order). Answer the bytes read or written.
int32_t ReadFT(TStream& stream, TGIS_FileTIFF_Tag& tag);
int32_t WriteFT(TStream& stream, const TGIS_FileTIFF_Tag& tag);
inline int32_t ReadFTG(TStream& s, TGIS_FileTIFF_TagGeo& t) { return ReadFT(s, t); }
inline int32_t WriteFTG(TStream& s, const TGIS_FileTIFF_TagGeo& t) { return WriteFT(s, t); }

using TGIS_JPEGTable = std::vector<uint8_t>;

struct TGIS_FileTIFFStrip {
  uint64_t Offset = 0;
  uint64_t Bytes = 0;
};

// What to decode; filled by the caller before SetUp.
struct TGIS_FileTIFFDecodeState {
  TGIS_CompressionType Compression = gisCompressionTypeNone;
  int32_t RowBytes = 0;       // bytes of one decoded row of a strip or tile
  int32_t Width = 0;          // pixels of a row (the tile width for tiles)
  std::vector<TGIS_FileTIFFStrip> Strips;  // one per strip or tile
  // When set, used instead of Strips: the layer's one table shared by the
  // decoders of all tile columns.
  const std::vector<TGIS_FileTIFFStrip>* SharedStrips = nullptr;
  // Bytes of each compressed row delivered into Row, from its start: 0 for
  // all RowBytes. The TIFF layer asks a tile column for the bytes of its
  // pixels within the page (a damaged file may declare tiles far wider than
  // the page; their rows were made and cleared whole for a few pixels).
  // Whether a row is whole still counts all RowBytes.
  int32_t RowDelivered = 0;
  int32_t RowsPerStrip = 0;   // the tile length for tiles
  int32_t Height = 0;         // rows of the image
  bool Tiled = false;         // tiles are whole; the last strip may be short
  TGIS_JPEGTable JPEGTables;  // the JPEGTables tag's bytes, or empty
  // When set, used instead of JPEGTables: the layer's one copy shared by the
  // decoders of all tile columns.
  const TGIS_JPEGTable* SharedJPEGTables = nullptr;
  int32_t PageCount = 1;
  int32_t CurrentPage = 1;
  int16_t FillOrder = 1;      // 2: least significant bit first (CCITT)
  bool Predictor = false;     // horizontal differencing
  bool FloatPredictor = false;  // floating-point differencing (Predictor 3)
  // Sample layout, for the predictor, the colour order and JPEG.
  int32_t SamplesPerPixel = 1;
  int32_t BitsPerSample = 8;
  bool BigEndian = false;
  int32_t Photometric = 1;
  // Three 8-bit samples a pixel come out blue, green, red.
  bool SwapRGB = true;
  TStream* Stream = nullptr;  // the file, shared with the layer
  // Where Stream is not set: the file read at offsets, without a position,
  // so that decoders on several threads may share it (with the strip table
  // and the JPEG tables, which they only read).
  const cc::files::InputFile* File = nullptr;

  int32_t LastRow = -1;       // row (within its strip) delivered last
  int32_t LastStrip = 0;
  // The delivered row (RowBytes bytes, or RowDelivered; empty until the
  // first). The decoder
  // alone writes it; its owner reads it.
  std::vector<uint8_t> Row;
  // Bytes the read buffer (a strip's bytes as stored) has room for. The
  // caller sets what SetUp gives it (the TIFF layer: the bytes of the tile
  // column's first strip), at most a decoded strip's bytes; the buffer then
  // grows with the strips read and is kept for the next one while no
  // larger than a decoded strip (else freed after the strip: 0).
  int32_t ReadBufferSize = 0;
};

class TGIS_FileTIFFDecoder {
public:
  // A decoder with a state of its own.
  TGIS_FileTIFFDecoder() : State(own_) {}
  // A decoder working on a state its owner holds (the TIFF layer keeps one
  // per tile column); the state outlives the decoder.
  explicit TGIS_FileTIFFDecoder(TGIS_FileTIFFDecodeState& state) : State(state) {}
  TGIS_FileTIFFDecoder(const TGIS_FileTIFFDecoder&) = delete;
  TGIS_FileTIFFDecoder& operator=(const TGIS_FileTIFFDecoder&) = delete;

private:
  TGIS_FileTIFFDecodeState own_;

public:
  TGIS_FileTIFFDecodeState& State;

  // Prepares for the state's compression; follows every change of it.
  void SetUp();

  // The row into State.Row. Strip -1: the row counts in the whole image;
  // otherwise within the given strip or tile. Answer 1 when the row is
  // there; LZWDecodeLine answers 0 on a corrupt code stream (the row then
  // holds what was decoded, the rest zero) and otherwise RowBytes.
  int32_t LZWDecodeLine(int32_t row, int32_t strip);
  int32_t PackBitsDecodeLine(int32_t row, int32_t strip);
  int32_t JPEGDecodeLine(int32_t row, int32_t strip);
  int32_t HuffmanRLEDecodeLine(int32_t row) { return DecodeLine(row, -1); }
  int32_t Group4DecodeLine(int32_t row) { return DecodeLine(row, -1); }
  void ResetPackLineTable() {}

  // Any compression: the row into State.Row; answers 1, or 0 when the
  // strip was corrupt (the row holds what could be decoded).
  int32_t DecodeLine(int32_t row, int32_t strip);

  // Whether the strip held came out whole.
  bool StripCorrupt() const { return corrupt_; }
  // Bytes the decoder keeps for decoded rows (its strip, or a JPEG frame).
  size_t HeldBytes() const { return stripRoom_ + frame_.capacity(); }

private:
  void loadStrip(int32_t strip);
  int64_t decodedBound(uint64_t storedBytes) const;
  int64_t keptReadBytes() const;
  void readStrip(const TGIS_FileTIFFStrip& s, std::vector<uint8_t>& out) const;
  int32_t readRowInPlace(int32_t row, int32_t strip);
  void finishRows(uint8_t* out, int64_t rows, int32_t width = -1);
  size_t tailBytes(size_t decoded, int32_t& pixels) const;
  size_t rowDirtyBytes() const;
  size_t rowOut() const;
  void noteRow(size_t zeroFrom);

  std::vector<uint8_t> read_;    // the read buffer: a strip's bytes as stored
  // The strip decoded: the codec's bytes (valid_ of them), in room that is
  // not cleared beforehand (the codec writes it; clearing, or a vector's
  // element-wise growth, would go over each strip once more). stripBytes_
  // of it are the strip's; the room grows as a vector's would.
  std::unique_ptr<uint8_t[]> strip_;
  size_t stripBytes_ = 0;
  size_t stripRoom_ = 0;
  uint8_t* stripOf(size_t bytes);
  // A JPEG strip or tile: its frame alone, at the frame's own width and
  // rows (a file may declare tiles far larger than the frame it holds);
  // the rest of the strip is zeros, never held.
  std::vector<uint8_t> frame_;
  const uint8_t* rows_ = nullptr;  // the rows held: strip_ or frame_
  size_t stride_ = 0;              // bytes from one row held to the next
  int64_t heldRows_ = 0;           // rows held; those after them are zeros
  int32_t held_ = -1;            // strip held
  // State.Row as this decoder last left it: the bytes from rowZeroFrom_ on
  // were zeros (a row the data does not reach, or reaches in part, need not
  // be cleared again where it already is; a row of a damaged tile may run
  // to megabytes and be asked for row after row). Trusted only while the
  // row is the same room of the same size (rowAt_, rowSize_).
  const uint8_t* rowAt_ = nullptr;
  size_t rowSize_ = 0;
  size_t rowZeroFrom_ = 0;
  size_t valid_ = 0;             // bytes of the strip the data reached
  bool corrupt_ = false;
};

// Bytes of one decoded strip or tile a decoder keeps at most (its cache);
// compressed pages whose strip, or row of tiles (a decoder per tile column),
// decodes to more are refused when opened.
inline constexpr int64_t GisTIFFStripCacheBytes = int64_t(256) << 20;

// ---- the codecs over memory (also the fuzz and benchmark entry points)

// Most bytes an LZW code can stand for: a table of 4,096 entries.
inline constexpr size_t GisLZWMaxString = 4096;

// Decodes TIFF LZW into out (cap bytes). Answers the bytes written;
// `corrupt` is set on a code beyond the table or a table overflow.
size_t GisTIFFDecodeLZW(const uint8_t* in, size_t n, uint8_t* out, size_t cap, bool& corrupt);
// Decodes PackBits; stops at the end of either buffer.
size_t GisTIFFDecodePackBits(const uint8_t* in, size_t n, uint8_t* out, size_t cap,
                             bool& corrupt);
// Decodes CCITT one-dimensional modified Huffman (group4 false: rows byte
// aligned, TIFF compression 2) or Group 4 (T.6) data into rows of rowBytes
// bytes, bits of black set, most significant bit first. Answers the rows
// decoded whole.
int32_t GisTIFFDecodeCCITT(const uint8_t* in, size_t n, bool group4, bool lsbFirst,
                           int32_t width, int32_t rows, int32_t rowBytes, uint8_t* out,
                           bool& corrupt);
// Decodes one JPEG strip or tile (abbreviated or whole; tables are put in
// front when given) into rows of width x components bytes (3: blue, green,
// red; 4: red, green, blue, alpha as stored, photometric RGB only; 1: grey). Throws nothing: answers false on any error, the output
// then zero where not decoded.
bool GisTIFFDecodeJPEG(const uint8_t* tables, size_t tablesSize, const uint8_t* in, size_t n,
                       int32_t photometric, int32_t width, int32_t rows, int32_t components,
                       uint8_t* out);
// Decodes as GisTIFFDecodeJPEG (the frame no wider than `width` nor taller
// than `rows`), into room of the frame's own size: `frame` becomes its rows
// of frameWidth x components bytes, frameRows of them (none for a frame its
// header refuses). Raises std::bad_alloc when that room cannot be had.
bool GisTIFFDecodeJPEGFrame(const uint8_t* tables, size_t tablesSize, const uint8_t* in,
                            size_t n, int32_t photometric, int32_t width, int32_t rows,
                            int32_t components, std::vector<uint8_t>& frame, int32_t& frameWidth,
                            int32_t& frameRows);
// Undoes floating-point differencing (TIFF Predictor 3) on one row of
// `width` pixels of `spp` samples of `bits` (32 or 64) bits: the bytes are
// summed along the row, then gathered from their byte planes (most
// significant plane first) into samples in the given byte order.
void GisTIFFUndoFloatPredictor(uint8_t* row, int32_t width, int32_t spp, int32_t bits,
                               bool bigEndian);
// Undoes horizontal differencing on one row of `width` pixels of `spp`
// samples of `bits` (8, 16, 32, 64) bits in the given byte order.
void GisTIFFUndoPredictor(uint8_t* row, int32_t width, int32_t spp, int32_t bits,
                          bool bigEndian);
