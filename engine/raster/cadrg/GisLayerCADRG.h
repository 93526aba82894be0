// The CADRG layer: a Raster Product Format table of contents (".toc") shown
// as one child pixel layer per boundary rectangle (a group of frames of one
// scale), drawn coarsest first so that finer groups lie over coarser ones.
// The parent holds no pixels of its own; painting, locating and extraction
// go to the children whose extent meets the view. Pixels of the key colour
// (transparent index, missing subframes and frames) let what lies beneath
// show through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/raster/GisLayerPixel.h"
#include "engine/raster/cadrg/GisFileCADRGDecoder.h"

class TGIS_LayerCADRG;

class T_LayerCADRG_Child : public TGIS_LayerPixel {
public:
  T_LayerCADRG_Child(TGIS_LayerCADRG* parent, int32_t boundary);
  void setUp() override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;
  // Renders as the pixel layer does, but pixels the drawing leaves
  // transparent (the key colour, the layer's transparent zones and colour)
  // leave what lies beneath in the bitmap.
  bool GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) override;
  // The pixel layer's, with the transparent pixels as no-data.
  bool GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid) override;
  // The rendering parameters applied and the transparency masks made;
  // true when masks apply (transparent zones or a transparent colour).
  bool prepareMasks();

  TGIS_FileCADRGDecoder* Decoder = nullptr;  // the parent's
  TGIS_LayerCADRG* Parent = nullptr;
  int32_t Boundary = 0;
  double ScaleDenominator = 0;

  // The denominator of a scale text ("1:250K" gives 250,000).
  static double ScaleOf(const std::string& text, bool grayScale, double horizontalResolution);
};

class TGIS_LayerCADRG : public TGIS_LayerPixel {
public:
  TGIS_LayerCADRG();
  ~TGIS_LayerCADRG() override;
  void setUp() override;
  void ReadConfig() override;
  void Draw() override;
  void setGridImage(bool on) override;
  // Over the children whose extent meets the viewer's visible extent (all
  // of them without a viewer), as they are drawn: the finest group that
  // has a value or a colour that is not transparent at a place answers
  // for it.
  bool GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid) override;
  bool Locate(const TGIS_Point& point, std::array<uint8_t, 3>& rgb, TGIS_DoubleArray& values,
              bool& transparent) override;
  bool GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) override;

  std::unique_ptr<TGIS_FileCADRGDecoder> Decoder;
  // Coarsest first.
  std::vector<std::unique_ptr<T_LayerCADRG_Child>> Children;

private:
  std::vector<T_LayerCADRG_Child*> visibleChildren();
};

// Registers the layer for ".toc" with the layer factory.
void GisRegisterLayerCADRG();
