// The MapInfo TAB layer: a native (.dat) or dBASE (.dbf) table shown as a
// read-only vector layer. The .tab header gives the kind, code page and
// fields; the .id file each record's object in the .map file; values come
// from the table one at a time. The layer supplies its raw records (one
// object at a time in a reused shape) to the vector layer's cursor. The files are never written: edits are refused
// with an error rather than kept in memory and lost.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/formats/exchange/mapinfo/GisFileTAB_MAP.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "engine/raster/GisFileTAB.h"
#include "engine/vector/GisLayerVector.h"

// One object of the .map file as read: geometry, style indices (0: none)
// and, for a text object, its text and attributes.
struct TGIS_TabObject {
  uint8_t Type = 0;
  int32_t Uid = 0;
  TGIS_ShapeType Kind = gisShapeTypeUnknown;
  std::vector<std::vector<TGIS_Point>> Parts;
  int32_t Pen = 0, Brush = 0, Symbol = 0;
  bool IsText = false;
  std::string Label;
  int32_t TextLength = 0;
  int32_t Justification = 0, Angle = 0, FontStyle = 0;
  uint32_t ForeColor = 0, BackColor = 0;
  double TextHeight = 0;
  bool HasFontColor = false;
  uint32_t FontColor = 0;
};

class TGIS_LayerTAB : public TGIS_LayerVector {
public:
  TGIS_LayerTAB();
  ~TGIS_LayerTAB() override;

  void setUp() override;
  // A modified layer (a field added) cannot be saved: raises
  // GIS_RS_ERR_NOEDITABLE rather than report a save that kept nothing.
  void SaveData() override;

  virtual std::string getPathTAB() const { return Path; }
  virtual std::string getPathMAP() const;
  virtual std::string getPathDAT() const;
  virtual std::string getPathDBF() const;
  virtual std::string getPathID() const;

  // Edits are refused (GIS_RS_ERR_NOEDITABLE).
  TGIS_Shape* storeEditable(std::unique_ptr<TGIS_Shape> copy, const TGIS_Shape* source) override;

  TGIS_Variant getFieldInternal(int32_t uid, const std::string& storedName) override;
  TGIS_Variant getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) override;

protected:
  // Records: the .id file's entries in order, each an object of the .map
  // file (uid: its row id); an entry without an object or of a kind that is
  // not read is a shape without geometry with the row's values.
  bool hasRawRecords() const override { return true; }
  void rawRewind() override;
  bool rawNext(TGIS_Shape*& shape) override;
  bool rawRead(int32_t uid, TGIS_Shape*& shape) override;

private:
  // The object at the .map file's position as a shape; none for a kind
  // that is not read.
  TGIS_Shape* readObject();
  // A row of the table without an object (its .id entry 0, or an object of
  // a kind that is not read): a shape without geometry that carries the
  // row's values; none for a deleted row or one beyond the table.
  TGIS_Shape* rowWithoutObject(int32_t record);
  // A value of the table, date-times with their time of day and times of
  // day as texts.
  TGIS_Variant tableValue(int32_t uid, const std::string& name);
  // The object at the .map file's position, read whole.
  void parseObject(TGIS_TabObject& object);
  // The text attributes of a text object as the point's label parameters.
  void setTextParams(TGIS_Shape& shape, const TGIS_TabObject& object);
  // The object's pen, brush and symbol as the shape's own parameters
  // (nothing with IgnoreShapeParams on).
  void setShapeParams(TGIS_Shape& shape, const TGIS_TabObject& object);
  void setUnitsByCode(int32_t code);
  static bool isStyleField(const std::string& name);
  TGIS_Variant styleField(int32_t uid, const std::string& name);
  int32_t linePattern(const TGIS_TabObject& object) const;
  int32_t symbolNumber(const TGIS_TabObject& object) const;
  void closeFiles();

  std::unique_ptr<TGIS_FileTAB_MAP> map_;
  std::unique_ptr<TGIS_FileTAB_ID> id_;
  std::unique_ptr<TGIS_DbfFieldList> dbfFields_;
  std::unique_ptr<TGIS_FileDBF> dbf_;
  // The fields that hold a time of day, and those that hold a date-time.
  std::set<std::string> timeFields_, dateTimeFields_;
  // the next .id entry the cursor reads
  int32_t record_ = 1;
  std::unique_ptr<TGIS_Shape> point_, arc_, polygon_;
  // the object read last (its parts moved into the shape)
  TGIS_TabObject current_;
  std::vector<uint8_t> scratch_;
};

// Registers the layer for ".tab" with the layer factory (native and dBASE
// tables; a raster's .tab is declined).
void GisRegisterLayerTAB();
