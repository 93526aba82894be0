// The TIFF layer: TIFF and GeoTIFF files (bilevel, 4- and 8-bit palette or
// grey, 24-bit colour with or without extra samples, 16-bit colour, and
// single-band 16-, 32- and 64-bit elevation grids). It reads the image
// directories itself, places the image by a world file or the GeoTIFF tags,
// treats the pages either as a resolution pyramid or as separate pages, and
// delivers rows to the pixel layer through TGIS_FileTIFFDecoder (one per
// tile column), whatever the compression, tiling or planar layout.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/raster/GisLayerPixel.h"
#include "engine/raster/GisTIFFDecoder.h"

// Image directories read at most; the chain also ends at a repeated offset.
inline constexpr int32_t GisTIFFMaxPages = 100;
// Entries read from one directory at most.
inline constexpr int32_t GisTIFFMaxTags = 4096;

class TGIS_LayerTIFF : public TGIS_LayerPixel {
public:
  TGIS_LayerTIFF();
  ~TGIS_LayerTIFF() override;

  uint16_t ByteOrder = 0;
  uint16_t Magic = 0;
  uint32_t FirstIFD = 0;
  bool HeaderValid = false;
  bool IsCompressed = false;
  bool Predictor = false;
  bool FloatPredictor = false;  // Predictor 3: floating-point differencing
  int16_t FillOrder = 1;
  TGIS_CompressionType Compression = gisCompressionTypeNone;
  uint16_t TagCount = 0;
  bool BigEndian = false;
  bool HasExtraSamples = false;
  int32_t ExtraBytes = 0;
  double LevelScale = 1.0;
  int32_t PageWidth = 0, PageHeight = 0;
  int32_t LevelCount = 1;
  std::vector<double> LevelScales;
  std::vector<uint16_t> LevelPages;
  std::vector<uint32_t> PageOffsets;
  bool Opening = false;
  std::vector<TGIS_FileTIFF_Tag> Tags;
  std::vector<TGIS_FileTIFFStrip> Strips;
  int32_t StripEntries = 0;
  int32_t RowsPerStrip = 0;
  std::vector<std::unique_ptr<TGIS_FileTIFFDecoder>> Decoders;  // one per tile column
  std::vector<TGIS_FileTIFFDecodeState> DecodeStates;  // one per decoder: the state it works on
  bool IsTiled = false;
  int32_t TileWidth = 0, TileLength = 0;
  int32_t TilesAcross = 1, TilesDown = 1;
  // Value of TileOffsets: the position of the tile offsets in the file, or
  // the one tile's offset.
  uint32_t TileOffsetsPosition = 0;
  int32_t TileCount = 0;
  int32_t WordDivider = 1;
  TGIS_JPEGTable JPEGTables;
  bool IsContiguous = true;
  // The grid row held (GridRowIndex): 16-bit grids keep their samples (the
  // first of each pixel) little-endian, as convertLineToLE leaves them, the
  // others their values (not-a-number cells as the no-data value).
  std::vector<uint16_t> GridRow16;
  bool IsGridTIFF = false;
  std::vector<float> GridRow32;
  // The values of a 16-bit grid row being coloured.
  std::vector<float> gridValues_;
  int32_t GridRowIndex = -1;
  // Sample layout of the current page.
  int32_t SamplesPerPixel = 1;
  int32_t BitsPerSample = 1;
  int32_t SampleFormat = 1;  // 1 unsigned, 2 signed, 3 float
  int32_t Photometric = 1;
  bool HasTiePoints = false;
  // Threads the value-range pass of an open may use, the calling one
  // included: 0 as many as the work needs and the idle processors allow
  // (two at least where the work needs them), 1 the ordered pass on the
  // calling thread alone, n at most n (never more than the processors the
  // thread may run on, nor than the decoded strips a single decoder may
  // hold allow). The outcome is the same.
  int32_t RangeThreads = 0;
  // Threads the last value-range pass ran on.
  int32_t RangeThreadsUsed = 0;

  // ---- overrides
  void setUp() override;
  void Alive() override;
  void Dormant() override;
  void setPage(int32_t n) override;
  void setupParams() override;
  double setFileScale(double screenSize, double fileSize) override;
  void setLineFuncAddr(T_GetLineFunc& reader) override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;
  // Rows of pages stored in separate planes, pixels blue, green, red.
  int32_t getLine2(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes);
  int32_t getGridLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;
  bool getNativeValue(const TPoint& pt, std::vector<double>& values) override;
  int32_t getNativeLine(std::vector<float>& values, int32_t row, int32_t first,
                        int32_t count) override;

  // ---- the file's structure
  bool loadIFD(uint32_t offset);
  int32_t getPagesCount();
  bool getPagesScales();
  void choosePage(int32_t n);
  void closeCurrentPage();
  void setPageInternal(int32_t n);
  void initDecoder();
  // Index in Tags of the first entry of a tag, or -1.
  int32_t getTagTiff(uint16_t tag) const;
  int32_t getWordDivider();
  // The palette from ColorMap: count values at the file offset, all red
  // ones, then all green, then all blue, each entry taking the high byte of
  // its 16-bit value. Answers false, the palette unchanged, where fewer
  // than count values can be read.
  bool readColTabFromFile(int32_t count, uint32_t offset);
  // count samples of a row (sampleBytes() each) from the file's byte order
  // to little-endian (the machine's order), in place: big-endian files have
  // each sample's bytes reversed, little-endian ones are left as they are.
  void convertLineToLE(uint8_t* row, size_t count) const;
  void prepareMinMaxZ(double fraction);

  // One row of the page as decoded (samples in file order, three 8-bit
  // samples already blue, green, red), plane 0..2 for separate planes.
  // Answers false when the row could not be read whole.
  bool readRawRow(int32_t row, int32_t plane, std::vector<uint8_t>& out);
  // Only the tile columns c0..c1 of the row (the other bytes of out are
  // left as they were). Quiet, a row that cannot be read whole answers
  // false instead of raising (a pass over many damaged rows goes on
  // without an exception each).
  bool readRawRow(int32_t row, int32_t plane, std::vector<uint8_t>& out, int32_t c0, int32_t c1,
                  bool quiet = false);
  // The tile columns of pixels x0 .. x1 - 1 (one column for striped pages).
  void tileColumns(int32_t x0, int32_t x1, int32_t& c0, int32_t& c1) const;
  // Rows of tiles (or strips) decoded so far, one per tile column of each
  // row read: what a window's reading costs.
  int64_t TileRowsDecoded = 0;
  // The row within a strip or tile, decoded on the fly by the decoder of its
  // tile column (uncompressed rows are read where they lie): the decoder's
  // row. A row that cannot be read whole raises GIS_RS_ERR_FILEREAD.
  const std::vector<uint8_t>& readCompressedLineOnFly(int32_t column, int32_t tile,
                                                      int32_t rowInTile);
  // The same row, or none where that raises the read error.
  const std::vector<uint8_t>* decodedLineOrNone(int32_t column, int32_t tile, int32_t rowInTile);
  // The grid row into GridRow16 or GridRow32 (held by GridRowIndex).
  bool readGridRow(int32_t row);
  // The cells x0 .. x1 - 1 of the row at least: only the tiles holding
  // them are decoded (the tile columns held are gridCols_). Quiet, a row
  // that cannot be read whole answers false as readRawRow does.
  bool readGridRow(int32_t row, int32_t x0, int32_t x1, bool quiet = false);
  // The grid row's value at a column (of the row held).
  float gridValue(int32_t column) const {
    if (BitsPerSample != 16) return GridRow32[size_t(column)];
    const uint16_t v = GridRow16[size_t(column)];
    return SampleFormat == 2 ? float(int16_t(v)) : float(v);
  }

private:
  // Raises the unsupported-format error naming the file, and the reason
  // when one is given ("compression 8 (Deflate)").
  [[noreturn]] void unsupported(const std::string& reason = "") const;
  std::vector<uint64_t> estimateByteCounts(const std::vector<uint64_t>& offs,
                                           int32_t planes) const;
  uint16_t swap16(uint16_t v) const;
  uint32_t swap32(uint32_t v) const;
  // The values of an entry as unsigned numbers (BYTE, SHORT or LONG), at
  // most `limit` of them.
  std::vector<uint64_t> tagValues(int32_t index, size_t limit) const;
  uint64_t tagValue(uint16_t tag, uint64_t fallback) const;
  std::vector<double> tagDoubles(int32_t index, size_t limit) const;
  std::vector<uint8_t> tagBytes(int32_t index, size_t limit) const;
  // Values of a type (BYTE, SHORT or LONG) stored at a file offset.
  std::vector<uint64_t> valuesAt(uint16_t type, uint64_t offset, size_t count) const;
  std::vector<uint64_t> unsignedValues(uint16_t type, const std::vector<uint8_t>& bytes) const;
  // A 16-bit colour sample brought to 0..255 by WordDivider.
  uint8_t dividedSample(const uint8_t* p) const;
  void readFully(uint64_t offset, void* buffer, size_t bytes) const;
  TStream& stream() const;
  int32_t sampleBytes() const { return BitsPerSample / 8; }
  // The value-range pass over the sampled rows: in order, or side by side
  // (false where that does not apply; nothing is changed then). `stated` is
  // the no-data value the pass started with.
  void rangeInOrder(const std::vector<int32_t>& rows, float stated);
  bool rangeInParallel(const std::vector<int32_t>& rows, float stated);

  std::vector<std::array<uint8_t, 4>> rawValues_;  // each entry's value bytes as stored
  // Entries of a long directory as (tag, index), in order: a tag is looked
  // up by halving rather than through every entry. Empty for a short one.
  std::vector<std::pair<uint16_t, int32_t>> tagOrder_;
  float ctorNoData_ = 0;
  std::vector<uint8_t> rawRow_;
  std::vector<uint8_t> rawPlane_;
  int32_t rawRowIndex_ = -1;
  // The tile columns of the row held in rawRow_ (rawRowIndex_).
  std::array<int32_t, 2> rawCols_{0, -1};
  // The tile columns of the grid row held (GridRowIndex).
  std::array<int32_t, 2> gridCols_{0, -1};
  int32_t decodersPage_ = -1;
  bool rawIsBGR_ = false;
  bool whiteIsZero_ = false;
  bool isPyramid_ = false;
  // The placement's rows run northwards (a south-up picture): the rows
  // asked for, numbered from the north, are read from the last stored row.
  bool rowsNorthward_ = false;
  bool levelSwitch_ = false;  // choosePage runs for a pyramid level
  // The value range the open found for a page (0: none yet), and the
  // no-data values it started from and ended with.
  struct OpenRange {
    int32_t page = 0;
    float noData = 0;
    double noValue = 0;
    float minZ = 0, maxZ = 0, noDataAfter = 0;
    double noValueAfter = 0;
    int32_t threads = 1;
  };
  OpenRange openRange_;
  uint64_t rasterTypeKey() const;
  bool statedNoData(float& value) const;
  bool isMaskDirectory(uint32_t off, uint16_t count, int64_t size) const;
};

// Registers the layer for ".tif" and ".tiff" (classic TIFF, either byte
// order) with the layer factory.
void GisRegisterLayerTIFF();
