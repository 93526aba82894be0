// The KML layer: a KML document read whole into the vector layer's store
// when the layer opens. Each "Point", "LineString" and "Polygon" of a
// "Placemark" becomes a shape (a placemark of several geometries gives one
// shape per geometry, each with the placemark's attributes); the
// placemark's text elements, the attributes of its elements, its extended
// data and the "name=value<BR>" pairs of its description become string
// fields. Another program's schema gives its fields in its order, after
// the placemarks' name.
//
// The writer emits one placemark per feature: its name (none when it has
// none, but for a placemark read with an empty one), a description
// holding every other attribute as "name=value<BR>" in one CDATA section
// (taken back as fields on reading), a style with the shape's colours, and
// the geometry; a shape of several parts (lines, areas each with its holes,
// points) goes out as one multi-geometry.
//
// A save of a KML layer writes each placemark as it was read: the shapes of
// one placemark go back into it, nested as they were; its style reference,
// its own style, its other elements (snippet, time...), its attributes and
// those of its geometry elements are written back as read (as values once
// a value they gave is edited). A shape of a placemark whose values differ
// from the placemark's first shape keeps them in extended data of this
// layer's namespace, which other readers pass over.
//
// What the reading does not take (placemarks without a geometry, styles,
// overlays and the other elements of the document's containers) is not lost
// by a save: it is read again from the old file and written back into the
// document in its place (the document's own schemas too; the schema and
// the field list the writer made before are made anew). The document's
// containers (documents, folders) are written back as read, each placemark
// into the container it was read from; a shape added since goes into the
// container of the last shape read. Elements of other namespaces in a
// placemark (tracks, links...) are kept as read, their namespaces declared
// again.
//
// Which record wins: after the open the store is the layer. The file is
// rewritten (through the replace helper, the old file kept as the backup)
// only when the store holds edits; a failed or cancelled save leaves the
// old file as it was.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/GisXML.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerKML;

// The content events of a KML document, handed to the layer's reading
// state. Elements are matched by local name.
class T_saxHandlerKML : public T_SaxHandler {
public:
  explicit T_saxHandlerKML(TGIS_LayerKML& layer) : layer_(layer) {}
  void StartElement(const std::string& _uri, const std::string& _localname, const std::string& _qname,
                    const T_SaxAttributes& _atts) override;
  void EndElement(const std::string& _uri, const std::string& _localname, const std::string& _qname) override;
  void Characters(const std::string& _pch) override;
  void StartPrefixMapping(const std::string& _prefix, const std::string& _uri) override;

private:
  TGIS_LayerKML& layer_;
};

class TGIS_LayerKML : public TGIS_LayerVector {
public:
  TGIS_LayerKML();
  ~TGIS_LayerKML() override;

  // The field whose value the writer puts into each placemark's "name".
  std::string NameField = "name";
  // The writer adds "extrude", "tessellate" or "LookAt" to each placemark.
  bool ExportExtrude = false;
  bool ExportTessellate = false;
  bool ExportLookAt = false;

  void setUp() override;
  void SaveData() override;
  // Drops every edit: the store holds the layer's only copy of the file's
  // objects, so they are read again from the file.
  void RevertAll() override;
  // Sets path and extent; an existing file raises the file-exists error;
  // then writes a KML document without placemarks.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  // Writes the source's shapes as this layer's document, then reads it
  // again.
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;

  // The "name=value<BR>" pairs of a description; text after the last
  // "<BR>" is not read.
  static std::vector<std::pair<std::string, std::string>> parseDesc(const std::string& text);

  // What a save writes back of a placemark as it was read: its attributes,
  // its elements other than those written from its values (markup: those
  // before the description, those before the style reference, the others), each
  // geometry element's attributes and elements other than the coordinates
  // (markup), and the values that markup gave the placemark's first shape.
  struct TPlacemarkMarkup {
    std::vector<std::pair<std::string, std::string>> atts;
    std::array<std::string, 3> children;
    std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>> geometries;
    // The multi-geometries' members of other namespaces (markup).
    std::vector<std::string> members;
    std::vector<std::pair<std::string, std::string>> values;
    // Where each text and attribute value that gave one of those values
    // stands, so that an edited value goes in its place: in which piece of
    // the markup (a child segment, a geometry's elements, a member, the
    // placemark's attributes, a geometry's attributes), which one of them
    // (index; sub: the attribute of a geometry), and the span of the
    // escaped text (attributes: the whole value).
    enum class TPiece { Child, Geometry, Member, Attribute, GeometryAttribute };
    struct TSpot {
      std::string field;
      TPiece piece = TPiece::Child;
      size_t index = 0, sub = 0, from = 0, to = 0;
    };
    std::vector<TSpot> spots;
    // The markup with the edited values in place: where value (by field)
    // differs from values, its texts are replaced (the first by the new
    // value, the others emptied). Answers the fields edited that have no
    // text in the markup (their new values go elsewhere).
    std::set<std::string> edit(const std::map<std::string, std::string>& now);
  };

protected:
  // The object as the file holds it (read again); a shape added since goes.
  void revertShape(int32_t uid) override;
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;

private:
  // Writes the gathered shapes of one placemark.
  void flushPlacemark();
  // One placemark: the values of the first of sources (the others' own
  // values kept apart where they differ), the geometries of pieces; group: the
  // uid of the first shape of the source placemark they were read from (0:
  // none).
  void writePlacemark(const std::vector<const TGIS_Shape*>& pieces, const std::vector<TGIS_Shape*>& sources,
                      int32_t group);

private:
  friend class T_saxHandlerKML;
  struct ReadState;
  struct Writer;

  // The field of the text element open now (see the reader).
  static std::string valueField(ReadState& r);
  // The start tag of an element kept as markup (see the reader).
  // spans: where each attribute's escaped value stands in the tag.
  std::string startTag(ReadState& r, const std::string& qname, const T_SaxAttributes& atts,
                       std::vector<std::pair<size_t, size_t>>* spans = nullptr);

  void setPair(TGIS_Shape* shape, const std::string& name, const std::string& value);
  void parse(TGIS_XML& xml, const cc::files::InputFile& file, const std::string& path, bool counting);

  std::unique_ptr<ReadState> read_;
  std::unique_ptr<Writer> writer_;
  // The last uid the file gave when read.
  int32_t readLastUid_ = 0;
  // The elements of the document's containers that the reading did not
  // take (placemarks without a geometry, styles, overlays, network links,
  // the document's own name and description...), in file order: for each,
  // the uid of the first shape read after it. A save of the layer writes
  // them back there, as the file has them.
  std::vector<int32_t> keptAnchors_;
  // The placemarks that gave several shapes, for a save to write each as
  // one placemark again: the uid of the first shape of the placemark, by
  // shape uid; the nesting of its geometries by that first uid (kept too
  // for a placemark of one shape nested otherwise than one geometry).
  std::map<int32_t, int32_t> placemarkOf_;
  std::map<int32_t, std::string> skeletons_;
  // A placemark's own style as read (markup), by the uid of its first
  // shape; the fields its values went to; the field of the placemarks'
  // style references.
  std::map<int32_t, TPlacemarkMarkup> markup_;
  // The placemarks read without a description, and those read with a
  // name (uid of the first shape).
  std::set<int32_t> undescribed_, named_;
  // The namespaces the root declared (prefix, uri), declared again by the
  // root a save writes: markup kept as read uses them.
  std::vector<std::pair<std::string, std::string>> rootNamespaces_;
  // The fields given by the "SimpleData" of a schema's data.
  std::set<std::string> simpleDataFields_;
  std::set<std::string> markupFields_;
  std::string styleUrlField_;
};

// Claims an XML document whose root element is "kml".
cc::FormatMatch GisIdentifyKML(cc::ByteView head);

// Registers the layer for ".kml" with the layer factory.
void GisRegisterLayerKML();
