// The shapefile layer: a .shp main file, its .shx index (optional) and the
// .dbf table. Nothing is loaded when the layer opens; the layer supplies its
// raw records (one at a time, a reused shape mapped over the record's bytes)
// and the vector layer's cursor merges them with the edits in its store and
// filters them. Attributes are read one value at a time from the table.
// Saving rewrites the three files through temporaries replaced as one set
// (an open finds the whole old set or the whole new one), and only when the
// layer holds edits; a failed or cancelled save leaves the files and the
// edits as they were.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "engine/formats/exchange/shapefile/GisFileSHP.h"
#include "engine/vector/GisLayerVector.h"

// The field list a layer's table reads into: it keeps every field of the
// file (a duplicate name too, hidden as deleted, so that later fields keep
// their offsets) and hands the visible ones to the layer.
class TGIS_LayerDbfFields : public TGIS_DbfFieldList {
public:
  explicit TGIS_LayerDbfFields(TGIS_LayerVector* layer) : layer_(layer) {}
  bool AddFieldInternal(const TGIS_DbfFieldInfo& field) override;

private:
  TGIS_LayerVector* layer_;
};

// Code page of a table's texts: the one the .cpg file beside the layer's
// main file names (named set true), else the one the table's language
// driver mark names, else the layer's, else 1252.
int32_t GisDbfCodePageFor(const cc::files::OpenInfo& info, uint8_t languageDriver,
                          int32_t layerCodePage, bool* named = nullptr);

class TGIS_LayerSHP : public TGIS_LayerVector {
public:
  TGIS_LayerSHP();
  ~TGIS_LayerSHP() override;

  void setUp() override;
  // Rewrites the files when the layer holds edits; an unmodified layer's
  // files are not touched.
  void SaveData() override;

  std::string getPathRTree() const override { return Path + ".rtree"; }
  virtual std::string getPathDBF() const;
  virtual std::string getPathSHX() const;
  virtual std::string getFileExtDBF() const { return ".dbf"; }
  virtual std::string getFileExtSHX() const { return ".shx"; }

  TGIS_Variant getFieldInternal(int32_t uid, const std::string& storedName) override;
  TGIS_Variant getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) override;
  // By the table's own index of the field, found once per field.
  TGIS_Variant getFieldInternalAt(int32_t uid, int32_t index) override;

  // An empty shapefile (main file and table; no index); the layer is not
  // opened. An existing .shp or .dbf raises the file-exists error.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;

  bool hasIndexFile() const { return bool(shx_); }
  bool hasTable() const { return bool(dbf_); }
  // What the layer passed over: "Records of shape type 31 (MultiPatch) are
  // not read", or empty. The file's header names its kind at open; records
  // of other unread kinds are added as the cursor meets them. FileInfo
  // carries the same text on its second line.
  std::string getSkippedRecords() const;
  // The coordinate system the .prj beside the main file gives (its WKT text
  // as written, "" without one). A save of the layer leaves the .prj as it
  // is.
  const std::string& getPrjText() const { return prjText_; }

protected:
  // Records: uid = position in the main file (the index entry number when
  // the index is there), null records included.
  bool hasRawRecords() const override { return true; }
  void rawRewind() override;
  bool rawNext(TGIS_Shape*& shape) override;
  // By uid through the index; without one the layer walks.
  bool rawRead(int32_t uid, TGIS_Shape*& shape) override;
  // One record of the save or export under way: geometry, index entry and
  // the source shape's attributes.
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;

private:
  std::string prjText_;
  struct Writer;
  // The record at the main file's position as a shape with this uid; none
  // for a null record.
  TGIS_Shape* readShape(int32_t uid);
  void closeFiles();
  void noteSkipped(int32_t code);
  // The table's index of the layer's field at this index, or -1.
  int32_t tableIndexOf(int32_t index);

  std::unique_ptr<TGIS_FileSHP> shp_;
  std::unique_ptr<TGIS_FileSHX> shx_;
  std::unique_ptr<TGIS_LayerDbfFields> dbfFields_;
  std::unique_ptr<TGIS_FileDBF> dbf_;
  std::unique_ptr<TGIS_Shape> point_, multiPoint_, arc_, polygon_;
  // the uid of the record read last by the cursor
  int32_t fileUid_ = 0;
  // the files being written by ImportLayer
  std::unique_ptr<Writer> writer_;
  std::set<int32_t> skippedKinds_;
  // Per layer field: the stored name it was found under and the table's
  // index of it (a rename or a new field list finds it again).
  std::vector<std::pair<std::string, int32_t>> tableIndex_;
  // the table's code page was named by a .cpg file
  bool cpgNamed_ = false;
};

// Registers the layer for ".shp" with the layer factory.
void GisRegisterLayerSHP();
