// The tile-store raster layers: a ".kvzps" connection file shown as a
// raster. The pyramid store (GisFilePixelStore2.h) picks the level that
// suits the view; each of its cells is presented in turn to the pixel
// layer's drawing and sampling as the layer's whole image of 512 x 512
// pixels placed at the cell's extent.
//
// Which class a ".kvzps" file opens as: the ADO back-end's layer when its
// store recognises the file (Storage=PixelStore2 with ADO=, or no file
// yet), the dbExpress one for Storage=PixelStore2 with DriverName=, else
// the older first-generation store (a PixelStore= connection string).
//
// Opening reads the connection file and the store's master row; a missing
// master row opens a layer of no extent that draws nothing. Any other
// failure of opening raises the read error naming the path. Missing cells
// draw black (images) or as 32768 (grids); the value range of a grid leaves
// that fill out.
#pragma once

#include <memory>

#include "engine/database/pixelstore/GisFilePixelStore2.h"
#include "engine/raster/GisLayerPixel.h"

class TGIS_LayerPixelStoreAbstract2 : public TGIS_LayerPixel {
public:
  TGIS_LayerPixelStoreAbstract2();
  ~TGIS_LayerPixelStoreAbstract2() override;

  void setUp() override;
  void Draw() override;
  bool GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid) override;
  bool GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) override;
  bool getNativeValue(const TPoint& pixel, std::vector<double>& values) override;
  // The pixel under a map point, from the level the viewer's zoom picks.
  bool Locate(const TGIS_Point& point, std::array<uint8_t, 3>& rgb, TGIS_DoubleArray& values,
              bool& transparent) override;

  TGIS_FilePixelStoreAbstract2& Store() { return *store_; }
  // Presents the store's current cell as the layer's image.
  void prepareCell();
  void prepareMinMaxZ();
  // The map extent of the cell presented now.
  TGIS_Extent CellExtent() const { return cellExtent_; }

protected:
  std::unique_ptr<TGIS_FilePixelStoreAbstract2> store_;

private:
  TGIS_Extent cellExtent_ = GisNoWorld();
  bool haveCell_ = false;
};

class TGIS_LayerPixelStoreAdo2 : public TGIS_LayerPixelStoreAbstract2 {
public:
  TGIS_LayerPixelStoreAdo2() { store_ = std::make_unique<TGIS_FilePixelStoreAdo2>(); }
};

class TGIS_LayerPixelStoreDbx2 : public TGIS_LayerPixelStoreAbstract2 {
public:
  TGIS_LayerPixelStoreDbx2() { store_ = std::make_unique<TGIS_FilePixelStoreDbx2>(); }
};

// The first-generation store: read only, one raster a database, images
// only, reached through an ADO-like connection string (the connection
// file's PixelStore key). Cells are counted from the cardinal point
// (CardinalPoint.X/.Y), columns to the right and rows upward.
class TGIS_PixelStore {
public:
  TGIS_PixelStore(const std::string& connection, const TGIS_Point& cardinal);
  ~TGIS_PixelStore();
  void Open(const std::string& folder);
  void SetScope(const TGIS_Extent& extent, double scale) { SetScopeEx(extent, true, scale); }
  void SetScopeEx(const TGIS_Extent& extent, bool scaleGiven, double scale);
  void MoveFirst() { MoveNext(); }
  void MoveNext();
  bool Eof() const { return eof_; }
  const Bitmap24& CellBitmap() const { return bitmap_; }
  TGIS_Extent CellExtent() const;
  // The scope's size in cells: X columns across, Y rows down (both
  // inclusive of the first and last).
  TPoint getScopeInCells() const;
  // Stores the pixel sizes in the store and in the master row (the one
  // write the store makes); raises "Not initialized" without a master row.
  void Initialize(double pixelWidth, double pixelHeight);
  // Writing is not offered: each of these raises the unimplemented error.
  void Build();
  void Write();
  void AddCell(const Bitmap24& bitmap, const TGIS_Extent& extent);
  void DeleteQuads();
  void PrepareQuads();
  void DeleteCell(const TGIS_Point& point);
  void Convert(int32_t a, int32_t b);
  void ExportToImage(const std::string& path, const TGIS_Extent& extent, double scale, int32_t option);

  TGIS_Extent Extent{0, 0, 0, 0};
  int32_t CellWidth = 0, CellHeight = 0;
  double PixelWidth = 0, PixelHeight = 0;
  int32_t Compress = 0, ImgType = 0, MaxFactor = 1;
  int32_t Factor = 1;
  int32_t Col = 0, Row = 0;
  int64_t CellQueries = 0;
  // The connection file (named by errors).
  std::string Path;

private:
  void fetch();
  // Lists the stored cells of the scope for a walk over more cells than
  // one visits place by place; more of them than that raise the read
  // error naming the connection file.
  void listStoredCells();
  bool sparse_ = false;
  std::vector<std::pair<int32_t, int32_t>> stored_;
  size_t storedAt_ = 0;
  std::string connection_;
  TGIS_Point cardinal_;
  std::unique_ptr<cc::ado::Connection> conn_;
  struct Item {
    int32_t f, c, r;
    Bitmap24 bitmap;
  };
  std::list<Item> cache_;
  Bitmap24 bitmap_;
  int32_t col0_ = 0, col1_ = 0, rowTop_ = 0, rowBottom_ = 0;
  bool eof_ = true;
};

class TGIS_LayerPixelStore : public TGIS_LayerPixel {
public:
  TGIS_LayerPixelStore();
  ~TGIS_LayerPixelStore() override;
  void setUp() override;
  void Draw() override;
  // The pixel under a map point, from the level the viewer's zoom picks
  // (the stored pixel size without a viewer).
  bool Locate(const TGIS_Point& point, std::array<uint8_t, 3>& rgb, TGIS_DoubleArray& values,
              bool& transparent) override;
  TGIS_PixelStore* Store() { return store_.get(); }

private:
  // Presents the store's current cell as the layer's image.
  void presentCell();
  std::unique_ptr<TGIS_PixelStore> store_;
  TGIS_Extent cellExtent_ = GisNoWorld();
  bool haveCell_ = false;
};

// Registers the ".kvzps" layers.
void GisRegisterLayerPixelStore();
