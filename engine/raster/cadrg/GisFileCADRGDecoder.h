// Raster Product Format data sets: a table of contents (A.TOC, bare or
// wrapped in a NITF file) listing boundary rectangles (frame groups of one
// scale) and frame files, each frame 1536 x 1536 pixels in 6 x 6 subframes
// of 256 x 256, vector-quantised: every 12-bit code stands for a 4 x 4
// kernel of colour indices, looked up in four tables (one per kernel row).
//
// The decoder reads the table of contents once and keeps up to 51 decoded
// frames (codes, tables and colours, not pixels), so that panning over a
// few frames reads no file again; rows are produced straight from the
// codes. Every count and offset read from a file is checked against the
// file's size before use; a frame path never leaves the folder of the
// table of contents.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/OpenInfo.h"

// One colour-table entry.
// Trivial (no member initialisers): a frame of 2.4 million of them is
// made without a constructor call each (brace it where it must be zero).
struct TGIS_FileCADRG_RGBMRec {
  uint8_t R, G, B, M;
};

// One record of a location section.
struct TGIS_FileCADRG_ComponentLocationRec {
  uint16_t Id = 0;
  uint32_t Length = 0;
  uint32_t Offset = 0;
};

// A boundary rectangle (a group of frames of one scale).
struct TGIS_FileCADRG_BoundaryRec {
  std::string ProductType, CompressionRatio, Scale, Producer;
  char Zone = ' ';
  double NWLat = 0, NWLong = 0, SWLat = 0, SWLong = 0, NELat = 0, NELong = 0, SELat = 0,
         SELong = 0;
  double VertResolution = 0, HorizResolution = 0, VertInterval = 0, HorizInterval = 0;
  uint32_t FramesNS = 0, FramesEW = 0;
};

// A frame index record.
struct TGIS_FileCADRG_FrameRec {
  uint16_t Boundary = 0;
  uint16_t Row = 0;     // 0 = southernmost
  uint16_t Column = 0;  // 0 = westernmost
  uint32_t PathOffset = 0;
  std::string FileName;
};

// A path record, with its offset relative to the frame index subsection.
struct TGIS_FileCADRG_PathRec {
  uint32_t Offset = 0;
  std::string Text;
};

class TGIS_FileCADRGDecoder {
public:
  static constexpr int32_t FrameSize = 1536;
  static constexpr int32_t SubframeSize = 256;
  static constexpr int32_t Subframes = 6;  // per side
  static constexpr int32_t CodesPerSide = 64;
  static constexpr int32_t SubframeCodeBytes = 6144;
  static constexpr int32_t CacheSlots = 51;
  static constexpr uint8_t KeyIndex = 216;

  // One decoded frame file.
  struct Slot {
    int32_t Key = -1;
    bool Loaded = false;
    std::array<double, 12> Coverage{};
    // Table t, code c: the four colour indices of row t of c's kernel.
    std::vector<uint8_t> Tables;  // 4 x 4096 x 4
    std::array<bool, 36> Missing{};
    // The codes of the subframes present, 6144 bytes each, in subframe
    // order; CodesAt gives where a present subframe's start.
    std::vector<uint8_t> Codes;
    std::array<uint32_t, 36> CodesAt{};
    int32_t ColorCount = 0;
    std::array<TGIS_FileCADRG_RGBMRec, 217> Colors{};
  };

  // Reads the table of contents at path through source (none: the disk).
  // Raises the bad-format error naming the file when it is no table of
  // contents or its structure leaves the file.
  explicit TGIS_FileCADRGDecoder(const std::string& path,
                                 std::shared_ptr<const cc::files::FileSource> source = nullptr);
  // The same over the bytes of a table of contents already read.
  TGIS_FileCADRGDecoder(const std::string& path, std::vector<uint8_t> toc,
                        std::shared_ptr<const cc::files::FileSource> source);

  bool Swap = false;
  bool TocLoaded = false;
  bool GrayScale = false;
  TGIS_FileCADRG_RGBMRec KeyColor{1, 8, 22, 0};
  std::string Directory;  // with its trailing separator
  std::vector<TGIS_FileCADRG_PathRec> PathRecords;
  std::vector<TGIS_FileCADRG_BoundaryRec> Boundaries;
  std::vector<TGIS_FileCADRG_FrameRec> Frames;

  // The frame index record of a rectangle's frame, -1 for none.
  int32_t FindFrame(int32_t boundary, int32_t row, int32_t column) const;

  // The text of the path record at that relative offset ("" for none).
  std::string getFrameFilePath(uint32_t offset) const;
  // The file of a frame index record: the path record's folder under the
  // directory, names matched without case; "" when the path record leaves
  // the directory (an absolute path, a ".." step) or names nothing.
  std::string frameFilePath(int32_t frame) const;

  // Decodes a frame into the current slot (not loaded when its file does
  // not exist).
  void loadFrame(int32_t frame);
  // The frame made current through the cache.
  void loadFrameViaCache(int32_t frame);
  // One frame row as blue, green, red from pixel start; the bytes written.
  int32_t GetFrameRowRGB(int32_t frame, int32_t row, uint8_t* buffer, int32_t bytes, int32_t start);
  // The whole frame (1536 x 1536 entries, row-major); false when the frame
  // is not loaded.
  bool GetFrameBitmap(int32_t frame, std::vector<TGIS_FileCADRG_RGBMRec>& out);

  // Cache state, for tests: which frame each slot holds and how many
  // frames were decoded.
  const Slot& slot(int32_t i) const;
  int32_t currentSlot() const { return current_; }
  int64_t DecodeCount = 0;

  void checkSwap(uint8_t order) { Swap = order == 0; }
  static void doSwap(uint8_t* bytes, int32_t length);

private:
  void loadToc(const std::vector<uint8_t>& toc);
  std::string path_;
  std::shared_ptr<const cc::files::FileSource> source_;
  // Made when a frame is first decoded into them (none: empty).
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<uint64_t> stamps_;
  uint64_t clock_ = 0;
  int32_t current_ = 0;
  std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t> frameIndex_;
};

// Where the RPF header starts in a file: after "RPFHDR00048" within 1024
// bytes from offset 360 of a NITF 2.x file, else 0; -1 when a NITF file
// holds none.
int64_t GisCADRGHeaderStart(const uint8_t* data, size_t size);
