// Layers over spatial data transfers (".ddf"): the topological vector
// profile as an in-memory vector layer of points and lines with the
// attributes of their primary attribute records, and the raster profile
// (elevation models) as an elevation grid. One registration serves both:
// the transfer's identification (its conformance flags) decides which
// layer a path opens as.
#pragma once

#include <string>
#include <vector>

#include "engine/formats/exchange/sdts/GisFileSDTS.h"
#include "engine/raster/gridrows/GisGridRows.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerSDTS_TVP : public TGIS_LayerVector {
public:
  TGIS_LayerSDTS_TVP();
  void setUp() override;
  // Drops every edit: the store holds the layer's only copy of the
  // file's objects, so they are read again from the file.
  void RevertAll() override;

  // Shapes from the profile reader: a point shape per point, an arc per
  // line, each with the values of the attribute records it refers to;
  // polygons give none.
  void BuildPoints(const TGIS_FileSDTS_TVP& tvp);
  void BuildLines(const TGIS_FileSDTS_TVP& tvp);
  void BuildPolygons(const TGIS_FileSDTS_TVP& tvp);
  // A field for every attribute of the list that has none yet (B and I
  // numbers, R floats, the rest text); the fields count as created.
  void BuildAttributes(const std::vector<TGIS_FileSDTS_AttribDef>* list);

protected:
  // The object as the file holds it (read again), with its values; a
  // shape added since goes.
  void revertShape(int32_t uid) override;

private:
  // The last uid the reading gave: the uids of a reading follow the
  // file's order, so a later read gives an object the same uid.
  int32_t readLastUid_ = 0;
  // A field for the attribute unless one of its name exists.
  void addAttribute(const TGIS_FileSDTS_AttribDef& a);
  // The values of the list on the shape (fields added as needed).
  void addAttrubutes(TGIS_Shape* shape, const std::vector<TGIS_FileSDTS_AttribDef>* list);
  void growExtent(TGIS_Shape* shape);
  TGIS_Extent built_ = {};
  bool anyShape_ = false;
  bool fieldsCreated_ = false;
};

class TGIS_LayerSDTS_RPE : public T_GridRowsLayer {
public:
  TGIS_LayerSDTS_RPE();
  ~TGIS_LayerSDTS_RPE() override;
  void setUp() override;

  // Cells, row 0 on top.
  std::vector<float> Grid;

  // The values straight from the cells held (no row copy between).
  int32_t getNativeLine(std::vector<float>& values, int32_t row, int32_t first, int32_t count) override;

protected:
  void readRow(int32_t row, float* out) override;
};

// Whether the first bytes are the leader of an ISO 8211 file (the profile
// is known only from the transfer's identification module).
cc::FormatMatch GisIdentifyISO8211(cc::ByteView head);

// Registers ".ddf": one entry opens both profiles (the transfer's
// identification decides), a second lists the raster profile in the pixel
// dialogs.
void GisRegisterLayerSDTS();
