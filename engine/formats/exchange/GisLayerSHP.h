// The shapefile layer: a .shp main file, its .shx index (optional) and the
// .dbf table. Nothing is loaded when the layer opens; a cursor of its own
// reads one record at a time and maps a reused shape over the record's
// bytes, and attributes are read one value at a time from the table. Edits
// live in the vector layer's store and are merged into the cursor's output;
// saving rewrites the three files through temporaries replaced as one set,
// and only when the layer holds edits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/formats/exchange/GisFileDBF.h"
#include "engine/formats/exchange/GisFileSHP.h"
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
// main file names, else the layer's, else 1252.
int32_t GisDbfCodePageFor(const cc::files::OpenInfo& info, int32_t layerCodePage);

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

  // An empty shapefile (main file and table; no index); the layer is not
  // opened. An existing .shp or .dbf raises the file-exists error.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;

  using TGIS_LayerVector::MoveFirst;
  void MoveFirst(const TGIS_Extent& extent, const std::string& query,
                 const TGIS_Shape* relationShape, const std::string& pattern,
                 bool skipDeleted) override;
  void MoveNext() override;
  bool Eof() override { return current_ == nullptr; }
  TGIS_Shape* Shape() override { return current_ ? current_ : TGIS_LayerVector::Shape(); }
  TGIS_Shape* GetShape(int32_t uid) override;
  int32_t GetLastUid() override;
  int32_t GetNewUid() override;

  bool hasIndexFile() const { return bool(shx_); }

private:
  // The record at the main file's position as a shape with this uid (the
  // store's edited copy when there is one); none for a null record.
  TGIS_Shape* readShape(int32_t uid);
  void closeFiles();

  std::unique_ptr<TGIS_FileSHP> shp_;
  std::unique_ptr<TGIS_FileSHX> shx_;
  std::unique_ptr<TGIS_LayerDbfFields> dbfFields_;
  std::unique_ptr<TGIS_FileDBF> dbf_;
  int32_t lastUid_ = -1;
  TGIS_Shape* current_ = nullptr;
  std::unique_ptr<TGIS_Shape> point_, multiPoint_, arc_, polygon_;
  // cursor over the file part
  int32_t fileUid_ = 0;
  bool fileDone_ = true;
  bool skipDeleted_ = true;
};

// Registers the layer for ".shp" with the layer factory.
void GisRegisterLayerSHP();
