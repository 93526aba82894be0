// The MIF/MID layer: the pair is read whole into the vector layer's store
// when the layer opens (the files are not kept open), and written whole,
// through temporaries that replace both files at once. A layer is written
// back only when it holds edits, so opening and saving an unmodified pair
// never touches it. A save writes the pair read again with the edits: its
// header (coordinate system and all), the objects the layer does not read,
// the style clauses and every unchanged object and row as they were.
#pragma once

#include <optional>

#include <memory>
#include <string>

#include "engine/formats/exchange/mapinfo/GisFileMIF.h"
#include "engine/vector/GisLayerVector.h"

class TGIS_LayerMIF : public TGIS_LayerVector {
public:
  TGIS_LayerMIF();
  ~TGIS_LayerMIF() override;

  void setUp() override;
  void SaveData() override;
  // Drops every edit: the store holds the layer's only copy of the pair's
  // objects, so they are read again from the files.
  void RevertAll() override;
  // Sets path and extent; an existing .mif or .mid raises the file-exists
  // error; then writes an empty pair.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  // Writes the source's shapes (a multipoint as one Point object per point)
  // and attributes as this layer's pair, then reads it again.
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;

  virtual std::string getPathMID() const;
  // The pair's CoordSys statement as read ("" for none).
  const std::string& getCoordSys() const { return coordSys_; }
  virtual std::string getFileExtMID() const { return ".mid"; }

protected:
  // One object of the pair being written by ImportLayer: a point, a
  // multipoint, an arc or a polygon with the source shape's values; other
  // kinds are passed over.
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;
  // The object as the pair holds it (read again), with its values and
  // drawing parameters; a shape added since goes.
  void revertShape(int32_t uid) override;

private:
  // The object's Pen, Brush, Symbol and Text as the shape's own parameters.
  void setShapeParams(TGIS_Shape& shape, const struct TGIS_MifObject& object);
  // Writes the pair read with the store's edits (SaveData of a pair read).
  void saveOverRead();
  struct Writer;
  std::unique_ptr<Writer> writer_;
  std::string coordSys_;
  // Reads the pair through the layer's open-info record (the paths of the
  // .mif read and of the .mid looked for in mifPath and midPath).
  void readPair(TGIS_FileMIF& f, std::string& mifPath, std::string& midPath);
  // Whether a pair was read, and the uid each of its objects became (0: an
  // object that is not read).
  bool readPair_ = false;
  std::vector<int32_t> readUids_;
  // The last uid the reading gave: the uids of a reading follow the
  // objects' order in the pair, so a later read gives an object the same
  // uid.
  int32_t readLastUid_ = 0;
  // The background styles are read against when the layer has no viewer
  // (a revert's reading of the pair for a layer in a viewer).
  std::optional<TColor> background_;
  // The .mid file the values were read from and its date then (-1: none):
  // a revert refuses a .mid changed since, as it no longer holds the
  // values that were read.
  std::string readMidPath_;
  double readMidAge_ = -1;
  // Raises the read error when the .mid changed since it was read.
  void checkMidUnchanged() const;
};

// Registers the layer for ".mif" with the layer factory.
void GisRegisterLayerMIF();
