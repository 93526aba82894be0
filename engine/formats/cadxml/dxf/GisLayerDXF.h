// The DXF layer: a drawing (text or binary form) read whole into the vector
// layer's store when the layer opens, one shape per entity (block
// references expanded into their blocks' entities, placed by the full
// insert transform), each with its handle, type, layer, colour, elevation,
// label and weight as attribute fields, its colour, line type and weight as
// the shape's own drawing parameters, and the values of its "ADE" extended
// data as further fields.
//
// Which record wins: after the open the store is the layer. The file is
// written back (as a text DXF through the replace helper) only when the
// store holds edits: a save of an unmodified layer leaves the drawing,
// with everything the writer does not keep (blocks, hatches, splines,
// tables), as it is. A failed save leaves the old file in place; a save
// leaves the store as it was.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Limits.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/Limits.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerDXF : public TGIS_LayerVector {
public:
  TGIS_LayerDXF();
  ~TGIS_LayerDXF() override;

  void setUp() override;
  void SaveData() override;
  // Drops every edit: the store holds the layer's only copy of the
  // drawing's entities, so they are read again from the file.
  void RevertAll() override;
  // Sets path and extent; an existing file raises the file-exists error;
  // then writes a drawing without entities.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  // Writes the source's shapes as this layer's drawing. The store is not
  // read again: written from itself it stays as it was; an opened layer
  // given another layer's shapes holds a copy of them.
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;

  // Visibility of the drawing's layers, set before the layer opens; when
  // none was set the LAYER table's frozen and on states decide.
  bool getLayerVisibility(const std::string& name);
  void setLayerVisibility(const std::string& name, bool visible);
  // Whether the last getLayerVisibility found the name.
  bool getFound() const { return found_; }

  // The drawing's version as the header names it ("" before opening).
  const std::string& getVersion() const { return version_; }

  // What the drawing's block references may make at most, counted before
  // any is expanded: shapes, vertices and references (nested ones and
  // rows times columns included). A drawing past one is refused with the
  // structure error. The engine's limits by default, lowered for a small
  // file to what its size may mean (platform/Limits.h); a caller reading
  // untrusted drawings on a small budget sets lower ones before opening.
  int64_t BlockShapesBound = cc::limits::MaxDxfBlockShapes;
  int64_t BlockVerticesBound = cc::limits::MaxDxfBlockVertices;
  int64_t BlockReferencesBound = cc::limits::MaxDxfBlockExpansions;
  // Most vertices the whole drawing may make (curves as stroked), lowered
  // likewise by the file's size: a drawing asking for more is refused with
  // the structure error when it gets there.
  int64_t VerticesBound = cc::limits::MaxDxfVertices;

protected:
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;
  // The entity as the file holds it (the drawing read again with the same
  // layer visibility), with its values and drawing parameters; a shape
  // added since goes.
  void revertShape(int32_t uid) override;

private:
  void forgetDrawing();  // drops what was kept of the drawing read
  struct Reader;
  struct Writer;
  friend struct Reader;
  // Writes one shape (a piece of the source shape src) as entities.
  bool writeGeometry(Writer& w, const TGIS_Shape& piece, TGIS_Shape& src);

  std::map<std::string, int32_t> visibility_;  // layer name -> 1 visible, 0 hidden
  std::map<std::string, int32_t> knownLayers_;  // layer name -> 1 on, 0 frozen
  bool found_ = false;
  std::string version_;
  std::unique_ptr<Writer> writer_;
  // The last uid the reading gave: the uids of a reading follow the
  // drawing's order, so a later read gives an entity the same uid.
  int32_t readLastUid_ = 0;
  // A save since the drawing was read (its entities no longer follow the
  // uids); the import copying the source's shapes into the store.
  bool savedSinceRead_ = false;
  bool copying_ = false;
  // The handle of the block reference each shape a reference made comes
  // from (the outermost one), by uid in creation order: a save writes it
  // as the shape's first entity's handle, as other readers show such a
  // shape. Kept apart from the fields, which hold the entity's own handle.
  std::vector<std::pair<int32_t, uint64_t>> referenceHandles_;
  // Entities of the drawing the layer does not read (dimensions, leaders,
  // rays ...), by kind: a save over the drawing would lose them.
  std::map<std::string, int32_t, std::less<>> unreadKinds_;
  uint64_t referenceHandle(int32_t uid) const;
  // How a TEXT or MTEXT not at the default (left, on its baseline) was
  // placed, by uid: its justification as TEXT groups 72 and 73 give it,
  // and its first alignment point less the point the label stands at. A
  // save writes them back while the label's position is still the one
  // they give.
  // An MTEXT keeps its attachment point (group 71, 0 when it had none).
  struct TextPlacement {
    int32_t h = 0, v = 0;
    double dx = 0, dy = 0;
    int32_t attach = 0;
    // An MTEXT's text as read (format codes and all) and as it shows: a
    // save writes the first while the label is still the second.
    std::string raw, shown;
  };
  std::unordered_map<int32_t, TextPlacement> textPlacements_;
  const TextPlacement* textPlacement(int32_t uid) const;
  // What a save writes back of the drawing as it was read.
  // A group as read: its code and its value (the engine's UTF-8).
  using Groups = std::vector<std::pair<int32_t, std::string>>;
  // An entity the layer did not load (one on a frozen layer, a paper-space
  // viewport): written back before the shape that followed it in the file
  // (its anchor, the uid that shape got), the ones after the last shape at
  // the end.
  struct KeptEntity {
    int32_t anchor = 0;
    Groups groups;
  };
  std::vector<KeptEntity> keptEntities_;
  // The HEADER section's variables as read, in file order, each with its
  // groups: a save writes them back but for those it sets itself.
  std::vector<std::pair<std::string, Groups>> headerVars_;
  // The LAYER and LTYPE tables' records, in file order.
  struct LayerRecord {
    std::string name;
    int32_t flags = 0;
    std::optional<int32_t> color, weight;
    std::string ltype;
  };
  std::vector<LayerRecord> layerTable_;
  struct LtypeRecord {
    std::string name, description;
    int32_t flags = 0;
    std::vector<double> dashes;
  };
  std::vector<LtypeRecord> ltypeTable_;
  // By uid, what an entity gave beyond its values: its own line type, that
  // it stood in paper space, and a hatch's pattern (its name, solid flag
  // and the groups of its pattern and seeds).
  struct EntityStyle {
    std::string ltype;
    bool paper = false;
    bool hatch = false;
    std::string pattern;
    int32_t solid = 1;
    Groups hatchTail;
    // Extended data of other applications than "ADE" (their 1001 groups
    // and what follows each), written back after the layer's own.
    Groups xdata;
    // Its line-type scale (48) and thickness (39), and for a TEXT or MTEXT
    // (kind) its text style (7), width (41) and obliquing angle (51).
    Groups drawn;
    std::string kind;
  };
  // The STYLE table's records as read (without handles and owners).
  std::vector<Groups> styleTable_;
  std::unordered_map<int32_t, EntityStyle> entityStyles_;
  const EntityStyle* entityStyle(int32_t uid) const;
  // The code page the drawing's text stood in (0: not read from a file).
  int32_t drawingCodePage_ = 0;
  // The background colours are read against when the layer has no viewer
  // (a revert's reading of the file for a layer in a viewer).
  std::optional<TColor> background_;
};

// The AutoCAD colour index palette: (R, G, B) of index 0..255.
struct TGIS_DxfRGB {
  int32_t R, G, B;
};
TGIS_DxfRGB GisDxfPalette(int32_t index);
// The line style code (0 solid, 1 dash, 2 dash-dot, 3 dash-dot-dot, 4 dot)
// a line type description gives.
int32_t GisDxfStyleCode(const std::string& description);

// Claims a text file that opens with a group code 0 or 999, and the binary
// sentinel.
cc::FormatMatch GisIdentifyDXF(cc::ByteView head);

// Registers the layer for ".dxf" with the layer factory.
void GisRegisterLayerDXF();
