// The design file layer: a read-only vector layer over a version 7 or a
// version 8 design file, chosen by the first four bytes.
//
// Version 7 files are read element by element from the file by the vector
// layer's cursor (raw records); nothing but a restart position per block of
// 512 uids is kept, so random access costs at most one block. Version 8
// files (compound files) are decoded whole at open into the in-memory
// store. Both carry the fields DGN_LEVEL, DGN_ELEVATION, DGN_LABEL,
// DGN_LABEL_ANGLE, DGN_COLOR, DGN_STYLE, DGN_WEIGHT and one DGN_ENT_nn /
// DGN_LNK_nn pair per linkage index.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/GisMappedFiles.h"
#include "engine/formats/cadxml/dgn/GisFileDGN.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerDGN : public TGIS_LayerVector {
public:
  TGIS_LayerDGN();
  ~TGIS_LayerDGN() override;

  void setUp() override;
  // The file is never written: a modified layer raises
  // GIS_RS_ERR_NOEDITABLE rather than report a save that kept nothing.
  void SaveData() override;
  // Drops every edit; a version 8 file's objects, held only by the store,
  // are read again from the file.
  void RevertAll() override;
  std::string getPathRTree() const override { return Path + ".rtree"; }

  TGIS_Variant getFieldInternal(int32_t uid, const std::string& storedName) override;
  TGIS_Variant getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) override;

  // Turns one class (0-255) on or off in the class filter; the filter
  // applies (to version 7 files) only while ClassFilterActive is on.
  void SetClassFilter(bool enabled, int32_t klass);
  bool ClassFilterActive = false;

  bool IsVersion7() const { return v7_ != nullptr; }
  const std::array<std::array<uint8_t, 3>, 256>& ColorTable() const { return colors_; }

  // Symbology of the shapes. Colours are colour-table indexes (entry 0 the
  // background, entry i + 1 the file's colour i); the background they are
  // measured against is the viewer's colour, black without a viewer.
  // The colour of an index (black outside 0-255); one equal to the
  // background gives the colour of entry 0 instead.
  TColor getColor(int32_t index) const;
  // Whether each channel of the index's colour lies within tolerance - 1 of
  // the background's.
  bool isColorNearBackground(int32_t index, int32_t tolerance) const;
  // The line width in twips of a weight: weight + 1 pixels (the viewer's
  // resolution, 96 pixels per inch without one).
  int32_t getWeight(int32_t weight) const;
  // The pen of a line style: 1 dot; 2, 3, 5 dash; 4, 7 dash-dot; 6
  // dash-dot-dot; anything else solid.
  static TPenStyle getStyle(int32_t style);
  // The label position of a text justification (left/centre/right by
  // top/centre/bottom); codes outside the table: middle-centre.
  static TGIS_LabelPosition getPosition(int32_t justification);

protected:
  bool hasRawRecords() const override { return v7_ != nullptr; }
  void rawRewind() override;
  bool rawNext(TGIS_Shape*& shape) override;
  bool rawRead(int32_t uid, TGIS_Shape*& shape) override;
  // The object as the file holds it: the record again (version 7), or the
  // file read again with its values and drawing parameters (version 8); a
  // shape added since goes.
  void revertShape(int32_t uid) override;

private:
  // Hands the class filter to the reader; a changed filter drops the
  // restart positions and the shapes read by uid.
  void syncFilter();
  void openV7(const std::shared_ptr<cc::files::OpenInfo>& info);
  void openV8(const std::shared_ptr<cc::files::OpenInfo>& info);
  void addField(const std::string& name, TGIS_FieldType type, int32_t width, int32_t decimals);
  void addFixedFields();
  void addLinkageFields(int32_t count);
  TGIS_Shape* shapeOf(const TGIS_DgnFeature& f);
  // A shape for the feature, locked, with its part and points: the
  // reusable shape of the kind (version 7) or a new store shape (version
  // 8); its own drawing parameters are set unless the layer ignores them
  // (version 7 only). unprepareShape unlocks it.
  TGIS_Shape* prepareShape(const TGIS_DgnFeature& f, bool inStore);
  void unprepareShape(TGIS_Shape* s);
  // The feature's colour, weight, style, fill and label as the shape's own
  // parameters.
  void setShapeParams(TGIS_Shape* s, const TGIS_DgnFeature& f, bool version8);
  TColor background() const;
  static TGIS_Variant valueOf(const TGIS_DgnFeature& f, const std::string& name);

  std::unique_ptr<TGIS_BufferedFileStream> stream_;
  std::unique_ptr<TGIS_DgnV7Reader> v7_;
  std::unique_ptr<TGIS_Shape> point_, arc_, polygon_;
  // The last feature the cursor gave and the last one read by uid.
  TGIS_DgnFeature current_, random_;
  int32_t linkagePairs_ = 0;
  std::bitset<256> classFilter_;
  std::array<std::array<uint8_t, 3>, 256> colors_{};
  // The last uid the reading gave: the uids of a reading follow the
  // file's order, so a later read gives an object the same uid.
  int32_t readLastUid_ = 0;
  // The viewer colours and weights are read against when the layer has
  // none (a revert's reading of the file for a layer in a viewer).
  TGIS_Viewer* styleViewer_ = nullptr;
  TGIS_Viewer* styleSource() const { return Viewer ? Viewer : styleViewer_; }
};

cc::FormatMatch GisIdentifyDGN(cc::ByteView head);

// Registers the layer for ".dgn" with the layer factory.
void GisRegisterLayerDGN();
