// ERDAS IMAGINE (.img) files: a tree of typed nodes (Hierarchical File
// Architecture) describing bands stored in blocks, each block raw or
// run-length compressed. One band of numbers wider than 8 bits is a grid;
// one or two bands of 1 to 8 bits a palette image of the first band (its
// colour table, else grey); three or more 8-bit bands a colour image
// (bands 1, 2, 3 red, green, blue; with four or more, 4, 3, 2). Bytes shown
// as colours or grey are stretched to the band's maximum when the file
// holds statistics. A ".igw" world file beside places the image. The
// blocks of one row of blocks are read (and decoded) once and kept.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/raster/gridrows/GisGridRows.h"

// Nodes of the tree read at most.
inline constexpr int32_t GisIMGMaxNodes = 100000;

class TGIS_LayerIMG : public T_GridRowsLayer {
public:
  struct Block {
    uint64_t offset = 0;
    uint32_t size = 0;
    bool valid = false;
    bool compressed = false;
  };
  struct Band {
    int32_t width = 0, height = 0, pixelType = 0, blockWidth = 0, blockHeight = 0;
    std::vector<Block> blocks;
    bool hasPalette = false;
    std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue
    bool hasNoData = false;
    double noData = 0;
    // The band's statistics (Esta_Statistics): its range.
    bool hasStatistics = false;
    double statMin = 0, statMax = 0;
    // The palette is the default grey one (no colour table).
    bool greyPalette = false;
    // Factor of the stretch of its bytes shown as colours (1: none).
    float stretch = 1;
    // A 16-bit band shown as colours: value x 255 / wideMax, 0 to 255.
    double wideMax = 0;
    // Blocks kept in the spill file beside (raw, each blockSize bytes).
    bool external = false;
    uint64_t stackDataOffset = 0;
    int32_t stackCount = 1, stackIndex = 0;
    std::string spillName;
  };

  TGIS_LayerIMG();
  ~TGIS_LayerIMG() override;
  void setUp() override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;
  // "Pixel.GridBand" n shows band n as a grid (0: the file's own way);
  // "Pixel.RedBand", "Pixel.GreenBand", "Pixel.BlueBand" choose the bands
  // of a colour image (1-based, capped at the band count; 0: default).
  void setupParams() override;
  // An image's values are its first band's as stored (indexes of its
  // colour table, bytes before the stretch), as the grid's are its band's.
  bool imageHasValues() const override { return true; }

  std::vector<Band> Bands;
  // The bands shown as red, green and blue (images), or the grid band.
  std::array<int32_t, 3> ImageBands{0, 0, 0};
  int32_t ShownBand = 0;

  // Reads the node tree: the bands, their blocks, statistics, colour
  // tables and the map information (kept for setCoordinate).
  void readFileInfo();
  // Places the image by its map information, or a ".igw" world file
  // beside it.
  void setCoordinate();
  // Row `row` of band b into out (BitWidth values).
  void getImgLineSegment(int32_t b, int32_t row, float* out);
  // Row `row` of the band shown as a grid (an image: its first band).
  void getImgGLineSegment(int32_t row, float* out);

  // Decodes a run-length compressed block (cells values) of a band's pixel
  // type into out; false when the block is damaged.
  static bool decompressBlock(const uint8_t* p, size_t n, int32_t pixelType, float* out, size_t cells);

protected:
  void readRow(int32_t row, float* out) override;

private:
  static float bandNoData(const Band& b);
  // The grid's range from the band's statistics, else marked for a scan.
  void setGridRange(const Band& b);
  // The largest value of a band, from up to 900 rows spread over it.
  double sampledMax(int32_t bi);
  void loadBlockRow(int32_t b, int32_t blockRow);
  cc::files::InputFile data_, spill_;
  struct Cache {
    int32_t blockRow = -1;
    std::vector<float> cells;  // blockHeight rows of BitWidth
  };
  std::vector<Cache> cache_;
  std::vector<uint8_t> raw_;
  std::vector<float> blockCells_, rgb_[3];
  bool imageFile_ = false;            // the file is shown as an image by default
  std::array<int32_t, 3> defaultBands_{0, 0, 0};
  float imageNoData_ = 32768.0f;
  // The image's own height range, given back when one band shown through the
  // colour ramp goes back to the image (extraction clamps to the range).
  float imageMinZ_ = 0.0f, imageMaxZ_ = 0.0f;
  struct MapInfo {
    bool present = false;
    double ulx = 0, uly = 0, sizeX = 0, sizeY = 0;
  } map_;
};

// Registers the layer for ".img".
void GisRegisterLayerIMG();
