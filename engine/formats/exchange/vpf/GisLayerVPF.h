// The vector product format layer: one feature class of a coverage (points
// ".pft", lines ".lft", text ".tft"; area tables ".aft" give no shapes)
// with the feature table's columns as fields. Each feature row leads to its
// primitive (entity node, edge or text) by its primitive id column, or by
// the join table (".?jt") when it has none, in the primitive table of the
// row's tile (the tile folders named by ../TILEREF/TILEREF.AFT; a coverage
// without that table keeps its primitives beside the feature table).
// Values are translated through the value description tables (CHAR.VDT,
// INT.VDT) of the coverage. The whole feature class is read when the layer
// opens; the layer is read-only.
#pragma once

#include <string>

#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerVPF : public TGIS_LayerVector {
public:
  TGIS_LayerVPF();
  void setUp() override;
  // Drops every edit: the store holds the layer's only copy of the
  // file's objects, so they are read again from the file.
  void RevertAll() override;

  // While the feature class is read: the uid of the feature row being
  // built (its place in the feature table, from 1), so that a row without a
  // shape leaves its uid unused instead of moving the later ones.
  int32_t GetNewUid() override { return loadingUid_ > 0 ? loadingUid_ : TGIS_LayerVector::GetNewUid(); }

  // 0 points, 1 lines, 2 areas, 3 text.
  int32_t FeatureKind = 0;

protected:
  // The object as the file holds it (read again), with its values; a
  // shape added since goes.
  void revertShape(int32_t uid) override;

private:
  int32_t loadingUid_ = 0;
  // The last uid the reading gave: the uids of a reading follow the
  // file's order, so a later read gives an object the same uid.
  int32_t readLastUid_ = 0;
};

// A table header: its length, byte order and ";"-separated parts.
cc::FormatMatch GisIdentifyVPF(cc::ByteView head);

// Registers ".lft", ".pft" and ".tft".
void GisRegisterLayerVPF();
