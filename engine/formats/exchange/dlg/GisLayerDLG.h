// The Digital Line Graph layer: nodes and areas as points, lines as arcs,
// each with its element letter, its attribute codes and their description.
// Both the optional format (".opt") and the standard format are read; the
// optional format is written. A layer is written back only when it holds
// edits, so opening and saving an unmodified file never touches it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/formats/exchange/dlg/GisFileDLG.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerDLG : public TGIS_LayerVector {
public:
  TGIS_LayerDLG();
  ~TGIS_LayerDLG() override;

  void setUp() override;
  void SaveData() override;
  // Drops every edit: the store holds the layer's only copy of the
  // file's objects, so they are read again from the file.
  void RevertAll() override;
  // An existing file raises the file-exists error; then an empty file is
  // written.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  // Writes the source's points, multipoints and arcs as elements: one
  // element per point of a multipoint and per part of an arc, each with its
  // code record; then reads the file again.
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;

  // The category name of the file read ("Unknown" without one).
  std::string Category = "Unknown";

protected:
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;
  // The object as the file holds it (read again), with its values; a
  // shape added since goes.
  void revertShape(int32_t uid) override;

private:
  struct Writer;
  std::unique_ptr<Writer> writer_;
  // The last uid the reading gave: the uids of a reading follow the
  // file's order, so a later read gives an object the same uid.
  int32_t readLastUid_ = 0;
  // The code records an object's six code fields cannot hold, by uid, as
  // read: written back unchanged with the object.
  struct KeptCodes {
    std::string Tail;
    std::vector<std::string> More;
  };
  std::map<int32_t, KeptCodes> keptCodes_;
  // What a save of the file read writes back as it stood: its header
  // records and its lines' node and area links (by uid).
  std::vector<std::string> header_;
  std::map<int32_t, std::string> keptLinks_;
};

// Whether the start of a file is text (no control byte but tab, line ends,
// form feed and the end-of-file mark): graph files are text records.
bool GisIsDlgText(cc::ByteView head);

// Registers the layer for ".dlg" and ".opt" with the layer factory.
void GisRegisterLayerDLG();
