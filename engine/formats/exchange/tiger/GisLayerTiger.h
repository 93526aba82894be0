// The Census TIGER/Line layer: one arc per complete chain of a set of four
// record files sharing a base name (".rt1", ".rt2", ".rtc", ".rtz"), with
// 42 attribute fields. The set is read whole when the layer opens; the
// layer is read-only.
#pragma once

#include "engine/formats/exchange/tiger/GisFileTiger.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerTiger : public TGIS_LayerVector {
public:
  TGIS_LayerTiger();
  void setUp() override;
  // Drops every edit: the store holds the layer's only copy of the
  // file's objects, so they are read again from the file.
  void RevertAll() override;
  // Builds the layer's fields and arcs from a joined set; the values stay
  // in the set, answered when a field is asked for.
  void LoadSet(TGIS_TigerSet set);

protected:
  TGIS_Variant getFieldInternal(int32_t uid, const std::string& storedName) override;
  // The object as the file holds it (read again), with its values; a
  // shape added since goes.
  void revertShape(int32_t uid) override;

private:
  // Makes the arcs while the set is read (uids from FirstUid, in chain
  // order): an arc for each chain, then its run of shape points between
  // its end points.
  class Arcs final : public TGIS_TigerArcs {
  public:
    explicit Arcs(TGIS_LayerTiger& layer) : layer_(layer) {}
    void Chain(size_t chain, const TGIS_Point& from, const TGIS_Point& to) override;
    void BeginRun(size_t chain, const TGIS_Point& from) override;
    void ShapePoint(const TGIS_Point& p) override;
    void EndRun(const TGIS_Point& to) override;
    // Gives the arcs without shape points their end points.
    void Finish(const TGIS_TigerSet& set);
    int32_t FirstUid = 0;

  private:
    TGIS_Shape* arc(size_t chain) const;
    TGIS_LayerTiger& layer_;
    TGIS_Shape* current_ = nullptr;
  };
  // The 42 fields of the set's layout (names and types by its version).
  void AddFields();
  // Fields, extent and description once the arcs are made.
  void finishLoad();

  TGIS_TigerSet set_;
  std::vector<TGIS_TigerField> fields_;
  // The fields' numbers sorted by name, to find a field by its name.
  std::vector<uint8_t> fieldIndex_;
  int32_t firstUid_ = 0;
  // The last uid the reading gave: the uids of a reading follow the
  // file's order, so a later read gives an object the same uid.
  int32_t readLastUid_ = 0;
};

// Reads the first bytes' claim: an RT1 record ("1" and a version).
cc::FormatMatch GisIdentifyTiger(cc::ByteView head);

// Registers the layer for ".rt1" with the layer factory.
void GisRegisterLayerTiger();
