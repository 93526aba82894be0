// The vector product format layer: one feature class of a coverage (points
// ".pft", lines ".lft", text ".tft"; area tables ".aft" give no shapes)
// with the feature table's columns as fields. Each feature row leads to its
// primitive (entity node, edge or text) by its primitive id column, or by
// the join table (".?jt") when it has none, in the primitive table of the
// row's tile (the tile folders named by ../TILEREF/TILEREF.AFT; a coverage
// without that table keeps its primitives beside the feature table).
// Values are translated through the value description tables (CHAR.VDT,
// INT.VDT) of the coverage; the columns they describe are text fields.
//
// The layer is a cursor over its files: a pass reads the feature table row
// by row and each row's primitive through the primitive table's index,
// building the shape in one of two reused shapes, so that its memory stays
// small whatever the coverage's size. The tile extents come from the tile
// reference's face bounding rectangles (FBR); a pass skips the features of
// tiles that miss its extent without reading their primitives. The layer is
// read-only.
#pragma once

#include <memory>
#include <string>

#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerVPF : public TGIS_LayerVector {
public:
  TGIS_LayerVPF();
  ~TGIS_LayerVPF() override;
  void setUp() override;
  // The layer keeps no spatial index: its passes read the files.
  void setUseRTree(bool) override {}
  // The value of the feature row of uid, translated through the value
  // descriptions.
  TGIS_Variant getFieldInternal(int32_t uid, const std::string& storedName) override;

  // Drops every edit, so that the files show again; refused (the read
  // error, the edits kept) when the files can no longer be read or the
  // feature table changed since the layer read it.
  void RevertAll() override;

  // 0 points, 1 lines, 2 areas, 3 text.
  int32_t FeatureKind = 0;

  // Tiles by id (0: the whole coverage, the union of the others); false
  // for a tile of no known extent.
  int32_t getTileCount() const;
  bool getTileExtent(int32_t tile, TGIS_Extent& extent) const;
  // Primitive rows read since the layer was opened (each a read of a
  // primitive table).
  int64_t getPrimitivesRead() const;

protected:
  bool hasRawRecords() const override { return true; }
  void rawRewind() override;
  bool rawNext(TGIS_Shape*& shape) override;
  bool rawRead(int32_t uid, TGIS_Shape*& shape) override;
  // One object's edit dropped, refused as RevertAll is.
  void revertShape(int32_t uid) override;

private:
  struct State;
  std::unique_ptr<State> s_;
  // Reads the feature row of uid (its place in the feature table, from 1)
  // and its primitive; the shape, or none.
  TGIS_Shape* readFeature(int32_t uid, bool skipTiles);
  // The primitive of the row just read, as a shape of uid; none when the
  // tile misses the pass's extent, or the primitive is missing.
  TGIS_Shape* loadFeatPrim(int32_t uid, int32_t tile, int32_t primId, bool skipTiles);
  TGIS_Shape* beginShape(int32_t uid);
  void endShape(TGIS_Shape* shape);
  // The tile extents from the face bounding rectangles beside the tile
  // reference.
  void loadTileExtent(const std::string& tilerefFolder);
  // Raises when the layer's files cannot say what an object was: the
  // feature table changed on the disk since it was read, or the layer's
  // source no longer gives it.
  void checkFilesForRevert();
};

// A table header: its length, byte order and ";"-separated parts.
cc::FormatMatch GisIdentifyVPF(cc::ByteView head);

// Registers ".lft", ".pft" and ".tft".
void GisRegisterLayerVPF();
