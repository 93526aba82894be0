// The GML layer: a GML document (coordinates as "gml:coordinates",
// "gml:pos", "gml:posList" or "gml:coord") read whole into the vector
// layer's store when the layer opens, one shape per feature member with the
// feature's simple child elements as attribute fields (a multigeometry
// gives a shape per member geometry, each with all of the feature's
// values); geometry outside feature members becomes shapes of its own. The XSD schema beside the
// document (or the one its schemaLocation names in the same folder) gives
// the fields' types and the names of feature elements.
//
// Which record wins: after the open the store is the layer. The document
// and its schema are written back as one set (both old or both new after a
// failure or a kill) only when the store holds edits; every write ends with
// the layer reading the new files again, so the schema just written types
// the fields. A failed write leaves both old files in place and raises.
//
// A save of another program's document keeps how it names things: its
// collection, members and features (whatever their namespace), their
// identifiers, the geometry property, the srsName (coordinates in the
// axis order it gives), the GML version's forms and its schema as it was,
// while the fields are those its schema lists; a document that came
// without a schema is saved so too, and alone (no schema of ours is added,
// which would type its values otherwise than its readers do). Any other
// document, and any other change of a schema's fields, is written in our
// own style with a schema of ours (reals declared as doubles). Such a save
// writes the document's bytes as they are but for the features that
// changed, whatever its encoding (a single-byte one or UTF-16: the text
// written for a feature is in the document's encoding, a character it
// cannot hold as a character reference, a name of one refused) and with
// its document type declaration (an entity standing for elements makes
// the save refused).
//
// Reading never touches anything outside the document and its schema: no
// DTD or external entity is loaded, entity expansion is bounded (see
// platform/SaxReader.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

// Fired at the end of every element whose local name is listed in
// AddingMemberNames: the sender, the local name and the (name, value)
// pairs gathered so far for the feature.
using TOnAfterAddingMember = std::function<void(
    TObject* _sender, const std::string& _member, const std::vector<std::pair<std::string, std::string>>& _attributes)>;

class T_SaxHandler;

// By uid, the feature of the document a shape came from (-1: none), as
// the GML layer keeps it. A document of one shape a feature (most) needs no
// table: while the uids past those of no feature each map to the uid less
// one constant, only the constant and the counts are kept; the first uid
// that breaks the rule spreads them into a table.
class TGIS_GmlShapeFeatures {
public:
  // Uids below size() have an entry.
  size_t size() const { return size_; }
  // The entry of a uid below size().
  int32_t operator[](size_t uid) const {
    if (spread_) return table_[uid];
    return uid < first_ ? -1 : int32_t(int64_t(uid) - shift_);
  }
  // Sets the entry of uid; the uids between the last entry and it get -1.
  void set(size_t uid, int32_t feature);
  void clear();
  // Room for n entries once they are spread.
  void reserve(size_t n) { room_ = n; }

private:
  void spread();
  size_t size_ = 0;
  // Uids below first_ map to -1; from first_ on, uid - shift_.
  size_t first_ = 0;
  int64_t shift_ = 0;
  bool spread_ = false;
  size_t room_ = 0;
  TGIS_StoreVector<int32_t> table_;
};

class TGIS_LayerGML : public TGIS_LayerVector {
public:
  TGIS_LayerGML();
  ~TGIS_LayerGML() override;

  // The writer puts all vertices of a part into one text element; false
  // writes one "gml:coord" per vertex.
  bool CoordinatesAsText = true;
  // With CoordinatesAsText the text element is "gml:coordinates", else
  // "gml:posList".
  bool UseCoordinatesTag = true;
  // The writer writes the attribute elements and the schema lists them.
  bool ExportAttributes = true;
  TOnAfterAddingMember OnAfterAddingMember;
  std::vector<std::string> AddingMemberNames;

  void setUp() override;
  void SaveData() override;
  // Drops every edit: the store holds the layer's only copy of the file's
  // objects, so they are read again from the file.
  void RevertAll() override;
  // Sets path and extent; an existing file raises the file-exists error;
  // then writes a document and a schema without features.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  // Writes the source's shapes as this layer's document and schema (one
  // set), then reads them again.
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;

  // The path without its extension followed by ".xsd".
  static std::string getSchemaPath(const std::string& path);
  // Writes the schema of the current fields to path (a plain write: the
  // layer's own writes go through the set replacement).
  void writeSchema(const std::string& path);

  // The schema's fields as the last open read them, in schema order, and
  // the element names that open a feature.
  const std::vector<std::pair<std::string, TGIS_FieldType>>& getSchemaFields() const { return schemaFields_; }
  const std::vector<std::string>& getFeatureNames() const { return featureNames_; }
  // The schema location the document named ("" when none).
  const std::string& getSchemaLocation() const { return schemaLocation_; }

  // The element names the writer gives the fields of a layer, one per
  // field in field order ("" for a deleted or excluded field): SQL-safe,
  // upper case, unique, and the same on every call for the same fields.
  static std::vector<std::string> ElementNames(const std::vector<TGIS_FieldInfo>& fields);

protected:
  // The feature as the document holds it (read again); a shape added
  // since goes.
  void revertShape(int32_t uid) override;
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;
  // Writes feature (by its place among the features read) as the
  // document holds it, with what changed put in.
  void writeFeatureAgain(int32_t feature);

private:
  // The reading pass's content handler.
  struct T_saxHandlerGML;
  struct DocumentStyle;
  struct Writer;
  friend struct T_saxHandlerGML;
  void parseSchema(const std::string& path, const std::string& text);

  std::vector<std::pair<std::string, TGIS_FieldType>> schemaFields_;
  std::vector<std::string> featureNames_;
  // By field place, as the last open read them: the name of the values the
  // field holds beside the features' properties (an element's name, "_"
  // and its attribute's: "roads_id" for gml:id on "roads"; "name",
  // "description" or "identifier" for a feature's GML elements), empty for
  // a field of properties. A save of another program's document writes
  // each such value back where it was read from.
  std::vector<std::string> besideValues_;
  // The codeSpace of the first gml:name and gml:identifier of a feature
  // that had one ("name" and "identifier"; "" when none had).
  std::string nameCodeSpace_, identifierCodeSpace_;
  std::string schemaLocation_;
  // The schema the last open read ("" none): a save that keeps the
  // document's schema keeps it under its name.
  std::string schemaRead_;
  // As the last open read them: by feature (in document order, the root
  // never one), the number of the element that starts it, elements
  // counted from the root (1) in document order; by uid, the feature its
  // shape came from (-1: geometry outside any feature). A save of another
  // program's document writes a feature none of whose shapes changed as
  // the document holds it.
  // (The first in the store's long arrays, with room made from the
  // document's size before the read: a large document's table grows on
  // whole huge pages, not through copies on the heap.)
  TGIS_StoreVector<int64_t> featureStarts_;
  TGIS_GmlShapeFeatures shapeFeatures_;
  // For a save that tells the features that changed without reading the
  // document again: the fields as the last open made them (names, by
  // place), and by uid of a shape of a feature whose values were set since
  // the prints of its values as they were before the first one was
  // (valueChanging). A shape's geometry changed since the open when it
  // reads as touched (the reader leaves its shapes untouched).
  std::vector<std::string> printNames_;
  std::unordered_map<int32_t, std::vector<uint64_t>> valuePrints_;
  void valueChanging(const TGIS_Shape& shape) override;
  // By uid of a shape added since the open as a copy of a shape of a
  // feature read (or of such a copy): that feature. A save writes the copy
  // as a feature of its type, in its collection.
  std::unordered_map<int32_t, int32_t> copiedFrom_;
  void shapeCopied(const TGIS_Shape& copy, const TGIS_Shape& source) override;
  // The extent the last open read: a save that keeps the document's bytes
  // keeps its bounds while the layer's extent is still this one.
  TGIS_Extent readExtent_{};
  // The print of the bytes the last open read (see GisBytePrint) and
  // whether it holds (a read from a source that gave none: not).
  uint64_t bytesPrint_ = 0;
  bool hasBytesPrint_ = false;
  // The number of elements the last open read.
  int64_t elementCount_ = 0;
  struct FeatureTexts;
  struct FeatureBytes;
  // Gets the document's events as they are read (a save's read of the
  // document as it was).
  T_SaxHandler* capture_ = nullptr;
  std::unique_ptr<Writer> writer_;
};

// Claims XML text whose first element is in the GML namespace or names a
// feature collection; other XML is a maybe for ".gml" and no for ".xml".
cc::FormatMatch GisIdentifyGML(cc::ByteView head);

// Registers the layer for ".gml" and ".xml" with the layer factory.
void GisRegisterLayerGML();
