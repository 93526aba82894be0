// The Arc/Info export layer: one feature class of a coverage (its arcs, its
// polygons built from the arcs and the polygon-arc lists, or its label
// points) with the attributes of the matching INFO table (".AAT" for arcs,
// ".PAT" for polygons and points). The file is read whole when the layer
// opens; the layer is read-only.
#pragma once

#include <string>

#include "engine/formats/exchange/e00/GisFileE00.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerE00 : public TGIS_LayerVector {
public:
  TGIS_LayerE00();

  void setUp() override;
  // Drops every edit: the store holds the layer's only copy of the
  // file's objects, so they are read again from the file.
  void RevertAll() override;

  // The feature class: points (labels), arcs or polygons; unknown lets the
  // layer choose (polygons, else arcs, else labels).
  TGIS_ShapeType FeatureClass = gisShapeTypeUnknown;

  // Builds the layer from a coverage read from a stream (path: for
  // messages).
  void LoadCoverage(const TGIS_E00Coverage& cov);

protected:
  // The object as the file holds it (read again), with its values; a
  // shape added since goes.
  void revertShape(int32_t uid) override;

private:
  // The last uid the reading gave: the uids of a reading follow the
  // file's order, so a later read gives an object the same uid.
  int32_t readLastUid_ = 0;
};

// Reads the first bytes' claim: "EXP" followed by 0 or 1.
cc::FormatMatch GisIdentifyE00(cc::ByteView head);

// Registers the layer for ".e00" with the layer factory; a sub-name "arc",
// "pal" or "lab" after the path fixes the feature class.
void GisRegisterLayerE00();
