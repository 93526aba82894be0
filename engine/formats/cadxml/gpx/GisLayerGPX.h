// The GPX layer: a GPS exchange file (version 1.1) read whole into the
// vector layer's store when the layer opens. Every waypoint becomes a
// point, every route an arc of one part and every track an arc of one part
// per segment; the vertices of routes and tracks also become points of
// their own ("wptI"), which keep each vertex's data (time, elevation, any
// other child element) and name their line and segment in "GPXUID" and
// "GPXPART", so that a save writes the vertices back with their data. The
// child elements of an object become string fields of their local names.
//
// Heights: a waypoint's or vertex's "ele" value, when it reads as a number,
// is also its height, and the point is a 3-D shape; so is a route or track
// with a height on any vertex (0 on the vertices without one). Files
// without heights read into 2-D shapes as before. What a save writes as
// "ele": the values win, the heights fill in where there are none. A
// vertex with a vertex point has that point's data (its "ele" among them)
// as before, the line's Z aside; the vertices of a line (or of a part)
// without vertex points (a foreign layer's line, one read or drawn without
// them) have its Z; a waypoint has its "ele" value, or its Z when it has
// no value that is a number.
//
// Which record wins: after the open the store is the layer. The values read
// from the file are kept in the layer's own columns (a kind byte, the line
// and part numbers, one shared text run), the store's shapes holding only
// their geometry; an edited value is kept by the vector layer and always
// wins over the read one, an emptied value included. The file is
// rewritten (through the replace helper, the old file kept as the backup)
// only when the store holds edits; a failed or cancelled save leaves the
// old file as it was. A save of a layer read from GPX writes each vertex
// once, inside its line; only a foreign layer's lines (no "GPXTYPE" field)
// get their vertices written again as waypoints. What the layer did not
// read (the object kinds not asked for, the metadata, the extensions under
// the root) is not lost by a save: it is read again from the old file and
// written back in its place. So are the extensions of the objects and
// vertices read: each goes back as the file had it (namespaces, prefixes,
// nesting, attributes), an edited value in place of the text it was read
// from, a value it had no element for added in our own namespace; the
// root keeps the file's namespace declarations.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/GisXML.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

enum TGIS_LayerGPXDataType { gisLayerGPXDataTypeWPT, gisLayerGPXDataTypeRTE, gisLayerGPXDataTypeTRK };
using TGIS_LayerGPXDataTypes = std::set<TGIS_LayerGPXDataType>;

class TGIS_LayerGPX;

// The content events of a GPX document, handed to the layer's reading
// state. Elements and attributes are matched by local name.
class T_saxHandlerGPX : public T_SaxHandler {
public:
  explicit T_saxHandlerGPX(TGIS_LayerGPX& layer) : layer_(layer) {}
  void StartElement(const std::string& _uri, const std::string& _localname, const std::string& _qname,
                    const T_SaxAttributes& _atts) override;
  void EndElement(const std::string& _uri, const std::string& _localname, const std::string& _qname) override;
  void Characters(const std::string& _pch) override;

private:
  TGIS_LayerGPX& layer_;
};

class TGIS_LayerGPX : public TGIS_LayerVector {
public:
  TGIS_LayerGPX();
  ~TGIS_LayerGPX() override;

  // Which objects are read, and which kinds the writer uses for foreign
  // lines. All three at creation.
  TGIS_LayerGPXDataTypes DataTypes = {gisLayerGPXDataTypeWPT, gisLayerGPXDataTypeRTE, gisLayerGPXDataTypeTRK};
  // Whether route and track vertices are also stored as points.
  bool AddVertexPoints = true;

  void setUp() override;
  void SaveData() override;
  // Drops every edit: the store holds the layer's only copy of the file's
  // objects, so they are read again from the file.
  void RevertAll() override;
  // Sets path and extent; an existing file raises the file-exists error;
  // then writes a GPX file without objects.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  // Writes the source's shapes as this layer's file, then reads it again.
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;

protected:
  // The object as the file holds it (read again, with the kinds and
  // vertex points the layer was read with); a shape added since goes.
  void revertShape(int32_t uid) override;
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;
  // The values read from the file (see ReadValues); an edited value, kept
  // by the vector layer, is asked first and wins.
  TGIS_Variant getFieldInternal(int32_t uid, const std::string& storedName) override;
  TGIS_Variant getFieldInternalAt(int32_t uid, int32_t index) override;
  TGIS_Variant getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) override;

private:
  friend class T_saxHandlerGPX;
  struct ReadState;
  struct ReadValues;
  struct Writer;

  bool wants(TGIS_LayerGPXDataType t) const { return DataTypes.count(t) > 0; }
  // Appends a (name, value) pair to the shape's field of that name (made
  // as a string field when missing).
  void setPair(TGIS_Shape* shape, const std::string& name, const std::string& value);
  void setPairs(TGIS_Shape* shape, std::vector<std::pair<std::string, std::string>>& pairs);
  // Sets the current text element to the field name of the element open
  // now.
  static void setValueName(ReadState& r);
  // Keeps a shape's read values in the layer's columns: its kind, its line
  // and part (vertex points), its (name, value) pairs.
  void keepRead(TGIS_Shape* shape, uint8_t kind, std::vector<std::pair<std::string, std::string>>& pairs);
  void setObjectValues(TGIS_Shape* shape, std::vector<std::pair<std::string, std::string>>& pairs);
  void keepValues(int64_t row, std::vector<std::pair<std::string, std::string>>& pairs);
  void parse(TGIS_XML& xml, const cc::files::InputFile& file, const std::string& path, bool counting);

  std::unique_ptr<ReadState> read_;
  std::unique_ptr<ReadValues> values_;
  std::unique_ptr<Writer> writer_;
  // How the file was read: the last uid it gave, the kinds and whether
  // vertex points were made (a revert reads it again the same way).
  int32_t readLastUid_ = 0;
  TGIS_LayerGPXDataTypes readKinds_;
  bool readVertexPoints_ = true;
  // The elements under the root that the reading did not take (the kinds
  // not read, the metadata, the file's extensions), in file order: for
  // each, the uid of the first object read after it. A save of the layer
  // writes them back there, as the file has them.
  std::vector<int32_t> keptAnchors_;
  // The program the file read says made it (the root's "creator"): a save
  // of the file keeps it.
  std::string readCreator_;
  // The "extensions" of the objects and vertices read, in file order: for
  // each, the uid of its object or vertex point (-1: none). A save of the
  // layer writes each back as the file has it (its namespaces, prefixes
  // and nesting), an edited value in its place.
  std::vector<int32_t> extensionOwners_;
};

// Claims an XML document whose root element is "gpx".
cc::FormatMatch GisIdentifyGPX(cc::ByteView head);
// The local name of an XML document's root element as far as the first
// bytes show it: "" when the bytes are no XML, "?" when the root lies past
// them.
std::string GisXmlRootName(cc::ByteView head);
// The first bytes of an XML document as 8-bit text: UTF-16 (with a byte
// order mark, or starting "<?") narrowed to its ASCII characters, other
// documents as they are.
std::string GisXmlHeadText(cc::ByteView head);
// The same text without a copy where the bytes are already 8-bit: a view of
// head itself, or of converted (filled only for UTF-16). The format checks
// run on every file opened, and a copy of the first bytes made by each was
// most of what they cost.
std::string_view GisXmlHeadView(cc::ByteView head, std::string& converted);
// The value a text element holds: control characters dropped but tab,
// line feed and carriage return (a value's own), the layout at both ends
// (blanks and those) trimmed.
std::string GisXmlValueText(std::string_view text);
// Raises the error a read of path would give when document (a writer's
// output, before it replaces the file) is not well-formed.
void GisCheckXmlDocument(const std::string& document, const std::string& path);
// The read that follows a save: reopen clears the layer and opens it again
// from its file. When that read fails (the file cannot be opened or read,
// the reader throws), the layer reads the bytes the save wrote (written:
// each absolute path with its bytes) from memory instead, so that it keeps
// the shapes it saved, and the failure of the first read is raised: a save
// whose file does not read back is never reported as done.
void GisReadAgainAfterSave(TGIS_LayerVector& layer,
                           const std::vector<std::pair<std::string, std::string_view>>& written,
                           const std::function<void()>& reopen);

// Registers the layer for ".gpx" with the layer factory.
void GisRegisterLayerGPX();
