// The GDF layer: the point, line and complex features of a Geographic Data
// File as multipoints and arcs with their feature class, read when the
// layer opens. Attribute values stay in the file: the layer keeps its
// stream and reads a shape's attribute records when a field is asked for.
// The layer is read-only.
#pragma once

#include <memory>
#include <unordered_map>

#include "engine/formats/exchange/gdf/GisFileGDF.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerGDF : public TGIS_LayerVector {
public:
  TGIS_LayerGDF();
  ~TGIS_LayerGDF() override;

  void setUp() override;
  // Drops every edit: the store holds the layer's only copy of the
  // file's objects, so they are read again from the file.
  void RevertAll() override;
  // Reads the file from a stream the layer keeps (path: for messages).
  void LoadStream(std::unique_ptr<TStream> stream);
  // The name of an attribute type (a field's name is its type code), as
  // the file's record 05 gives it; empty when none.
  std::string getAttrNameByType(const std::string& type) const;
  // The default value of an attribute type (record 15), as the file gives
  // it; empty when none. Values of features are not filled from it.
  std::string getDefaultAttributeValue(const std::string& type) const;

protected:
  TGIS_Variant getFieldInternal(int32_t uid, const std::string& storedName) override;
  // The object as the file holds it (read again), with its values; a
  // shape added since goes.
  void revertShape(int32_t uid) override;

private:
  // A text of the file (in the layer's code page) in the output code page.
  std::string text(const std::string& value) const;
  // After a revert-all: the attribute reads go to the layer's own file
  // (its FileSource, else the disk) when it is still the file read.
  void readOwnFile();
  std::unique_ptr<TStream> stream_;
  std::unique_ptr<TGIS_GdfFile> file_;
  std::unordered_map<int32_t, std::vector<std::string>> attributes_;
  // The last uid the reading gave: the uids of a reading follow the
  // file's order, so a later read gives an object the same uid.
  int32_t readLastUid_ = 0;
};

// Whether the start of a file is a data file's first record: yes for the
// volume header, maybe for a comment, no otherwise.
cc::FormatMatch GisIdentifyGDF(cc::ByteView head);

// Registers the layer for ".gdf" with the layer factory.
void GisRegisterLayerGDF();
