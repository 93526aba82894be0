/*
 * Loads Microstation design files into a read-only vector layer. setUp clears the previous state
 * and picks a reader from the file's first bytes. A version 7 file is read through
 * TGIS_DgnV7Reader over a buffered stream that the layer owns; the cursor gives shapes one at a
 * time, and reads by uid walk again from a recorded restart position. A version 8 file is opened
 * as a compound file through T_StorageFile; its element streams are inflated, parsed into features
 * and turned into store shapes during openV8. Both versions take their symbology from the file's
 * colour table, measured against the viewer's background colour.
 */
#include "engine/formats/cadxml/dgn/GisLayerDGN.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopology.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/CompoundFile.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

namespace {

// Prefix plus the index as two lowercase hex digits: ("DGN_ENT_", 10) gives "DGN_ENT_0a". An index
// of 256 or more gives three digits, which linkIndex does not accept.
std::string linkName(const char* prefix, int32_t index) { return fmt::format("{}{:02x}", prefix, index); }

// Index of a linkage field ("DGN_ENT_0a" -> 10), -1 for another name.
int32_t linkIndex(const std::string& name, const char* prefix) {
  const std::string p(prefix);
  // The name must be the prefix plus exactly two characters, and the prefix is compared after
  // upper-casing. The prefix passed in must therefore be upper case.
  if (name.size() != p.size() + 2 || GisUpperCase(name.substr(0, p.size())) != p) return -1;
  int32_t v = 0;
  for (size_t i = p.size(); i < name.size(); ++i) {
    // The digits are lower-cased, so "0A" and "0a" both parse. Worked example for "0a": v = 0*16 +
    // 0 = 0, then v = 0*16 + 10 = 10. The largest value is "ff", which gives 255.
    const char c = char(std::tolower(static_cast<unsigned char>(name[i])));
    if (c >= '0' && c <= '9') v = v * 16 + (c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + (c - 'a' + 10);
    else return -1;
  }
  return v;
}

// The structured storage of a version 8 file over the compound-file reader:
// storages are opened by name under their parent, in the order the file is
// read, and kept (by path) in the list of opened storages.
class T_StorageFile {
public:
  // The file's bytes; not a compound file: bad format, code 0.
  void openFile(const std::string& path, std::vector<uint8_t> bytes) {
    path_ = path;
    try {
      // Parsing failures of the whole buffer surface as CompoundFileError and are reported as a
      // bad format, so a non-compound file ends here.
      root_ = std::make_unique<CompoundFileReader>(std::move(bytes));
    } catch (const CompoundFileError&) {
      throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
    }
  }
  // A storage inside the parent ("" for the root); a missing one is a bad
  // file (code 1).
  std::string openStorage(const std::string& name, const std::string& parent) {
    // Storage paths are slash-joined from the root: openStorage("#000000", "Dgn-Md") gives
    // "Dgn-Md/#000000".
    const std::string path = parent.empty() ? name : parent + "/" + name;
    if (!root_->HasStorage(path)) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_ + ": no " + path, 1);
    // The path is recorded only after the existence check, so opened_ holds storages that exist.
    opened_.push_back(path);
    return path;
  }
  std::vector<uint8_t> openStream(const std::string& name, const std::string& parent) {
    const std::string path = parent.empty() ? name : parent + "/" + name;
    try {
      return root_->ReadStream(path);
    } catch (const CompoundFileError& e) {
      throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_ + ": " + e.what(), 1);
    }
  }
  // Appends the names of the storage's elements, in the directory's order.
  void listElements(std::vector<std::string>& list, const std::string& storage) {
    try {
      for (std::string& n : root_->ListStorage(storage)) list.push_back(std::move(n));
    } catch (const CompoundFileError&) {
      throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 1);
    }
  }
  // The zlib data from the byte at from to the end, inflated (capped).
  std::vector<uint8_t> inflate(const std::vector<uint8_t>& data, size_t from) const {
    // Callers must keep from within the data: decode only calls this when the stream is longer
    // than 16 bytes. The output size is capped by MaxDgnStreamBytes.
    return GisDgnInflate(data.data() + from, data.size() - from, path_, cc::limits::MaxDgnStreamBytes);
  }
  // "Dgn^Nm" and the name of its first element ("" when it has none).
  std::string openNameStorage() {
    name_ = openStorage("Dgn^Nm", "");
    std::vector<std::string> names;
    listElements(names, name_);
    // Only the first element of the name storage is ever decoded.
    return names.empty() ? std::string() : names.front();
  }
  // "Dgn-Md/#000000/Dgn^G" and the names of its elements.
  std::vector<std::string> openGraphicStorage() {
    const std::string models = openStorage("Dgn-Md", "");
    const std::string first = openStorage("#000000", models);
    graphic_ = openStorage("Dgn^G", first);
    std::vector<std::string> names;
    listElements(names, graphic_);
    return names;
  }
  // The model header stream "Dgn~Mh" of the first model.
  std::vector<uint8_t> openModelHeaderStream() { return openStream("Dgn~Mh", opened_.at(2)); }
  const std::string& nameStorage() const { return name_; }
  const std::string& graphicStorage() const { return graphic_; }

private:
  std::string path_;
  std::unique_ptr<CompoundFileReader> root_;
  std::string name_, graphic_;
  // Storages in opening order: "Dgn^Nm" (0), "Dgn-Md" (1), "Dgn-Md/#000000" (2), then its "Dgn^G"
  // (3). openModelHeaderStream relies on index 2, so openNameStorage and openGraphicStorage must
  // run first; otherwise at() throws std::out_of_range.
  std::vector<std::string> opened_;
};

}  // namespace

TGIS_LayerDGN::TGIS_LayerDGN() {
  SubType.insert(gisLayerSubTypePersistent);
  // Classes 0 to 6 start enabled. The filter has effect only once ClassFilterActive is set.
  for (int i = 0; i <= 6; ++i) classFilter_.set(size_t(i));
  // These reusable shapes serve the version 7 cursor; prepareShape refills one per read.
  point_ = std::make_unique<TGIS_ShapePoint>();
  arc_ = std::make_unique<TGIS_ShapeArc>();
  polygon_ = std::make_unique<TGIS_ShapePolygon>();
}

TGIS_LayerDGN::~TGIS_LayerDGN() = default;

void TGIS_LayerDGN::SetClassFilter(bool enabled, int32_t klass) {
  // A class outside 0-255 is ignored without an error.
  if (klass < 0 || klass > 255) return;
  classFilter_.set(size_t(klass), enabled);
}

void TGIS_LayerDGN::SaveData() {
  // An unmodified layer returns without doing anything.
  if (IsModified) throw EGIS_Exception(GIS_RS_ERR_NOEDITABLE, Path, 0);
}

void TGIS_LayerDGN::RevertAll() {
  if (v7_) {
    // Version 7: the store holds only edited copies of the file's records.
    TGIS_LayerVector::RevertAll();
    return;
  }
  auto file = std::make_unique<TGIS_LayerDGN>();
  // The fresh layer reads colours and weights against this layer's viewer, so the reread symbology
  // matches the open.
  file->styleViewer_ = styleSource();
  GisReadLayerAgain(*this, std::move(file));
}

void TGIS_LayerDGN::revertShape(int32_t uid) {
  if (v7_) {
    dropStoreCopy(uid);
    return;
  }
  TGIS_LayerDGN file;
  // Colours and weights are read against the viewer, as at the open.
  file.styleViewer_ = styleSource();
  // The flag tells whether the uid was among those the opening read (uids up to readLastUid_)
  // rather than a shape added later.
  revertFromFile(uid, uid <= readLastUid_, file);
  // The element's colour, style and weight are its own drawing parameters,
  // not values: they come back from the file's shape.
  const TGIS_Shape* read = file.IsOpened ? file.GetShape(uid) : nullptr;
  TGIS_Shape* kept = read ? GetShape(uid) : nullptr;
  // Parameters are copied back only when both shapes exist and the file's shape has its own
  // parameters.
  if (kept && read->getLocalParams()) kept->setParams(*read->getParamsEx());
}

// Callers add a field only when FindField finds none of that name, so repeated calls add nothing
// twice.
void TGIS_LayerDGN::addField(const std::string& name, TGIS_FieldType type, int32_t width, int32_t decimals) {
  // Version 7 values come from the file (stored fields); version 8 values
  // are set on the store's shapes.
  if (v7_) AddFieldInternal(name, type, width, decimals, true, 0);
  else AddField(name, type, width, decimals);
}

void TGIS_LayerDGN::addFixedFields() {
  auto add = [&](const char* name, TGIS_FieldType type, int32_t width, int32_t decimals) {
    if (FindField(name) < 0) addField(name, type, width, decimals);
  };
  add("DGN_LEVEL", gisFieldTypeNumber, 12, 0);
  add("DGN_ELEVATION", gisFieldTypeNumber, 18, 6);
  add("DGN_LABEL", gisFieldTypeString, 5, 0);
  add("DGN_LABEL_ANGLE", gisFieldTypeNumber, 5, 6);
  add("DGN_COLOR", gisFieldTypeNumber, 5, 0);
  add("DGN_STYLE", gisFieldTypeNumber, 5, 0);
  add("DGN_WEIGHT", gisFieldTypeNumber, 5, 0);
}

void TGIS_LayerDGN::addLinkageFields(int32_t count) {
  // linkagePairs_ only grows. If one pair exists and count is 3, this adds DGN_ENT_01/DGN_LNK_01
  // and DGN_ENT_02/DGN_LNK_02.
  while (linkagePairs_ < count) {
    const std::string ent = linkName("DGN_ENT_", linkagePairs_), lnk = linkName("DGN_LNK_", linkagePairs_);
    if (FindField(ent) < 0) addField(ent, gisFieldTypeNumber, 5, 0);
    if (FindField(lnk) < 0) addField(lnk, gisFieldTypeNumber, 10, 0);
    ++linkagePairs_;
  }
}

void TGIS_LayerDGN::setUp() {
  TGIS_LayerVector::setUp();
  // The reader is released before the stream it holds a reference to.
  v7_.reset();
  stream_.reset();
  linkagePairs_ = 0;
  colors_ = {};
  readLastUid_ = 0;
  if (Path.empty()) return;
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  const auto head = info->Head();
  // Anything not recognised as version 7 goes to openV8, whose compound-file check refuses it if
  // needed.
  if (head.size() >= 4 && GisDgnIsV7(head.data())) openV7(info);
  else openV8(info);
  // A negative age means the time is unknown, and OpenTime is left unchanged.
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  // Version 8 uids come from the store. Version 7 keeps 0 here, since its revert never reads this
  // value.
  if (!v7_) readLastUid_ = GetLastUid();
  FileInfo = "Microstation Native Format (DGN)";
  SupportedShapes.clear();
  IsModified = false;
}

void TGIS_LayerDGN::openV7(const std::shared_ptr<cc::files::OpenInfo>& info) {
  // The reader keeps a reference to this stream, so stream_ must outlive v7_.
  stream_ = std::make_unique<TGIS_BufferedFileStream>(info->Path(), GisTakeMainFile(*info));
  v7_ = std::make_unique<TGIS_DgnV7Reader>(*stream_);
  v7_->ClassFilter = classFilter_;
  v7_->ClassFilterActive = ClassFilterActive;
  addFixedFields();
  // One whole pass: header, colour table, restart index, linkage fields.
  TGIS_DgnFeature f;
  // The loop body is empty: the pass runs only for what the reader gathers along the way.
  while (v7_->Next(f)) {
  }
  // A file whose last element runs past its end is cut short: refused, as
  // it would otherwise read as if whole.
  if (v7_->Truncated()) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  // The largest linkage count is known only after the full pass, so the fields are added here
  // rather than before it.
  addLinkageFields(v7_->MaxLinkages());
  colors_ = v7_->ColorTable();
  setExtent(v7_->RangeExtent());
  rawReset();
}

void TGIS_LayerDGN::openV8(const std::shared_ptr<cc::files::OpenInfo>& info) {
  // The shapes live in memory only, so the store is their sole holder.
  SubType.insert(gisLayerSubTypeInMemory);
  addFixedFields();
  const std::string path = info->Path();
  try {
    std::vector<uint8_t> bytes;
    // No file, a file larger than MaxCompoundFileBytes, or a failed read all give a bad format
    // with code 0.
    if (!info->HasFile() || info->File().Size() > cc::limits::MaxCompoundFileBytes || !info->File().ReadAll(bytes))
      throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path, 0);
    T_StorageFile storage;
    storage.openFile(path, std::move(bytes));
    TGIS_DgnV8Reader reader;
    std::vector<TGIS_DgnFeature> features;
    // The position in reader.Complexes of the next complex still waiting for its last component.
    size_t complexesDone = 0;
    // Shapes of one decoded run go to the store; complexes complete after
    // their last component, as a copy of the merged components.
    auto store = [&](size_t from) {
      // Indexed by feature position, so a complex's component indexes find their shapes. Features
      // before from stay null.
      std::vector<TGIS_Shape*> made(features.size(), nullptr);
      // Pairs must exist before SetField writes DGN_ENT_xx/DGN_LNK_xx below.
      addLinkageFields(reader.MaxLinkages());
      colors_ = reader.ColorTable();
      for (size_t i = from; i < features.size(); ++i) {
        const TGIS_DgnFeature& f = features[i];
        TGIS_Shape* s = prepareShape(f, true);
        unprepareShape(s);
        for (const char* name : {"DGN_LEVEL", "DGN_ELEVATION", "DGN_COLOR", "DGN_WEIGHT", "DGN_STYLE", "DGN_LABEL",
                                 "DGN_LABEL_ANGLE"}) {
          const TGIS_Variant v = valueOf(f, name);
          // A null value (no attributes, no label, no colour) leaves the field unset.
          if (!v.IsNull()) SetField(s, name, v);
        }
        for (size_t k = 0; k < f.Links.size(); ++k) {
          SetField(s, linkName("DGN_ENT_", int32_t(k)), TGIS_Variant(int64_t(f.Links[k].Entity)));
          SetField(s, linkName("DGN_LNK_", int32_t(k)), TGIS_Variant(int64_t(f.Links[k].MsLink)));
        }
        made[i] = s;
        // Complexes finish in list order, each at its last component. For complexes {3,4,5} and
        // {7,8}, the first merges at i = 5 and the second at i = 8. The loop stops at the first
        // complex not ending at i.
        for (; complexesDone < reader.Complexes.size() &&
               !reader.Complexes[complexesDone].Components.empty() &&
               reader.Complexes[complexesDone].Components.back() == i;
             ++complexesDone) {
          std::vector<TGIS_Shape*> parts;
          for (size_t c : reader.Complexes[complexesDone].Components)
            if (c < made.size() && made[c]) parts.push_back(made[c]);
          TGIS_Topology topology;
          std::unique_ptr<TGIS_Shape> merged;
          try {
            merged = topology.UnionOnList(parts);
          } catch (const EGIS_Exception&) {
            merged.reset();  // a union refused (bad geometry) adds nothing
          }
          if (merged) {
            // Drawn as its last component.
            if (!parts.empty()) merged->setParams(*parts.back()->getParamsEx());
            AddShape(merged.get(), false);
          }
        }
      }
      // Cleared after every stream, so each run's feature and component indexes start at 0.
      features.clear();
      reader.Complexes.clear();
      complexesDone = 0;
    };
    // A stream of element runs: 16 bytes of prefix, then zlib data.
    auto decode = [&](const std::string& name, const std::string& parent) {
      const std::vector<uint8_t> raw = storage.openStream(name, parent);
      // A stream of 16 bytes or less has no zlib data after its prefix and is skipped.
      if (raw.size() <= 16) return;
      reader.parseStream(storage.inflate(raw, 16), features);
      store(0);
    };
    const std::string first = storage.openNameStorage();
    if (!first.empty()) decode(first, storage.nameStorage());
    const std::vector<std::string> graphic = storage.openGraphicStorage();
    // The header is read after openGraphicStorage, whose storages openModelHeaderStream depends
    // on, and before the graphic streams are decoded.
    reader.readRootModelHeader(storage.inflate(storage.openModelHeaderStream(), 0));
    for (const std::string& g : graphic) decode(g, storage.graphicStorage());
    // Read last, so the table reflects everything the reader has parsed.
    colors_ = reader.ColorTable();
    RecalcExtent();
  } catch (...) {
    // A failed open still leaves the layer unmodified before the error propagates.
    IsModified = false;
    throw;
  }
  IsModified = false;
}

TGIS_Variant TGIS_LayerDGN::valueOf(const TGIS_DgnFeature& f, const std::string& name) {
  // A feature without attributes gives null for every field.
  if (!f.HasAttributes) return TGIS_Variant::Null();
  // Upper-casing makes field names case-insensitive.
  const std::string n = GisUpperCase(name);
  if (n == "DGN_LEVEL") return TGIS_Variant(int64_t(f.Level));
  if (n == "DGN_ELEVATION") return TGIS_Variant(f.Elevation);
  if (n == "DGN_LABEL") return f.HasLabel ? TGIS_Variant(f.Label) : TGIS_Variant::Null();
  if (n == "DGN_LABEL_ANGLE") return f.HasLabel ? TGIS_Variant(f.LabelAngle) : TGIS_Variant::Null();
  if (f.HasColor) {
    if (n == "DGN_COLOR") return TGIS_Variant(int64_t(f.Color));
    if (n == "DGN_STYLE") return TGIS_Variant(int64_t(f.Style));
    // Stored as weight + 1, so file weight 0 reads as 1.
    if (n == "DGN_WEIGHT") return TGIS_Variant(int64_t(f.Weight + 1));
  }
  // An index past the feature's links gives null. For example, DGN_ENT_02 on a feature with two
  // links is null.
  if (const int32_t i = linkIndex(n, "DGN_ENT_"); i >= 0)
    return size_t(i) < f.Links.size() ? TGIS_Variant(int64_t(f.Links[size_t(i)].Entity)) : TGIS_Variant::Null();
  if (const int32_t i = linkIndex(n, "DGN_LNK_"); i >= 0)
    return size_t(i) < f.Links.size() ? TGIS_Variant(int64_t(f.Links[size_t(i)].MsLink)) : TGIS_Variant::Null();
  return TGIS_Variant::Null();
}

TGIS_Shape* TGIS_LayerDGN::shapeOf(const TGIS_DgnFeature& f) {
  TGIS_Shape* s = prepareShape(f, false);
  unprepareShape(s);
  return s;
}

TGIS_Shape* TGIS_LayerDGN::prepareShape(const TGIS_DgnFeature& f, bool inStore) {
  TGIS_Shape* s;
  if (inStore) {
    // Every kind other than point or polygon becomes an arc.
    s = CreateShape(f.Kind == TGIS_DgnKind::Point     ? gisShapeTypePoint
                    : f.Kind == TGIS_DgnKind::Polygon ? gisShapeTypePolygon
                                                      : gisShapeTypeArc);
    s->Lock(gisLockProjection);
  } else {
    // The version 7 cursor returns one shared object per kind, so each read overwrites the shape
    // returned before it.
    s = f.Kind == TGIS_DgnKind::Point ? point_.get() : f.Kind == TGIS_DgnKind::Polygon ? polygon_.get() : arc_.get();
    s->Recreate(nullptr, {}, false, f.Uid, this);
    s->Lock(gisLockInternal);
  }
  s->Reset();
  // A single part is opened only when there are points, so an empty feature has no parts.
  if (!f.Points.empty()) s->AddPart();
  for (const TGIS_Point& p : f.Points) s->AddPoint(p);
  // Version 8 shapes always carry their symbology; version 7 shapes unless
  // the layer draws every shape alike.
  if (inStore || !IgnoreShapeParams) setShapeParams(s, f, inStore);
  return s;
}

void TGIS_LayerDGN::unprepareShape(TGIS_Shape* s) {
  if (s) s->Unlock();
}

TColor TGIS_LayerDGN::background() const {
  const TGIS_Viewer* v = styleSource();
  // Only the low 24 bits of the viewer colour take part. There is no viewer, the background is 0.
  return v ? TColor(v->Color) & 0xFFFFFF : TColor(0);
}

TColor TGIS_LayerDGN::getColor(int32_t index) const {
  auto rgb = [&](int32_t i) -> TColor {
    if (i < 0 || i > 255) return RGBToColor(0, 0, 0);
    const auto& c = colors_[size_t(i)];
    return RGBToColor(c[0], c[1], c[2]);
  };
  const TColor c = rgb(index);
  // A colour equal to the background is replaced by entry 0, so it does not vanish against it.
  return c == background() ? rgb(0) : c;
}

bool TGIS_LayerDGN::isColorNearBackground(int32_t index, int32_t tolerance) const {
  std::array<uint8_t, 3> c{0, 0, 0};
  if (index >= 0 && index <= 255) c = colors_[size_t(index)];
  const TColor b = background();
  // Red sits in the low byte, green in the next and blue in the third, matching the colour-table
  // channel order c[0]..c[2].
  const int32_t br = int32_t(b & 0xFF), bg = int32_t((b >> 8) & 0xFF), bb = int32_t((b >> 16) & 0xFF);
  // The comparison is strict: with tolerance 8, a channel differing by 7 is near the background
  // and one differing by 8 is not.
  return std::abs(int32_t(c[0]) - br) < tolerance && std::abs(int32_t(c[1]) - bg) < tolerance &&
         std::abs(int32_t(c[2]) - bb) < tolerance;
}

int32_t TGIS_LayerDGN::getWeight(int32_t weight) const {
  // Weight 0 is the thinnest line a device draws: one pixel.
  const int32_t pixels = std::max(weight, 0) + 1;
  if (TGIS_Viewer* v = styleSource()) return v->PixelsToTwips(pixels);
  // Without a viewer, weight 2 gives 3 pixels, which is lround(3 * 1440 / 96) = 45 twips.
  return int32_t(std::lround(pixels * 1440.0 / 96.0));
}

TPenStyle TGIS_LayerDGN::getStyle(int32_t style) {
  switch (style) {
    case 1: return psDot;
    case 2: case 3: case 5: return psDash;
    case 4: case 7: return psDashDot;
    case 6: return psDashDotDot;
    default: return psSolid;
  }
}

TGIS_LabelPosition TGIS_LayerDGN::getPosition(int32_t justification) {
  switch (justification) {
    case 0: return gisLabelPositionUpLeft;
    case 1: return gisLabelPositionMiddleLeft;
    case 2: return gisLabelPositionDownLeft;
    case 6: return gisLabelPositionUpCenter;
    case 8: return gisLabelPositionDownCenter;
    case 12: return gisLabelPositionUpRight;
    case 13: return gisLabelPositionMiddleRight;
    case 14: return gisLabelPositionDownRight;
    default: return gisLabelPositionMiddleCenter;
  }
}

void TGIS_LayerDGN::setShapeParams(TGIS_Shape* s, const TGIS_DgnFeature& f, bool version8) {
  s->setLocalParams(true);
  TGIS_ParamsSectionVector* p = s->getParamsEx();
  // GisSafeColor is applied to both colours, so they compare alike below.
  const TColor black = GisSafeColor(0);
  const TColor color = GisSafeColor(getColor(f.Color));
  switch (f.Kind) {
    case TGIS_DgnKind::Line: {
      TGIS_ParamsLine* line = p->getLine();
      // Smart size 0 keeps the width fixed rather than scaled.
      line->setSmartSize(0);
      line->setWidth(getWeight(f.Weight));
      line->setStyle(getStyle(f.Style));
      // A colour close to the background is drawn black, outlined in its
      // own colour, so that it stays visible.
      if (isColorNearBackground(f.Color, 8)) {
        line->setColor(black);
        line->setOutlineColor(color);
        // The outline is widened only when it differs from the black fill colour.
        if (color != black) line->setOutlineWidth(1);
      } else {
        line->setColor(color);
      }
      break;
    }
    case TGIS_DgnKind::Polygon: {
      TGIS_ParamsArea* area = p->getArea();
      area->setSmartSize(0);
      area->setOutlineColor(color);
      area->setOutlineWidth(getWeight(f.Weight));
      area->setOutlineStyle(getStyle(f.Style));
      // Fill index 0 means no fill: the polygon is outline only.
      if (f.Fill != 0) {
        area->setPattern(bsSolid);
        area->setColor(GisSafeColor(getColor(f.Fill)));
      } else {
        area->setPattern(bsClear);
      }
      break;
    }
    default: {
      TGIS_ParamsMarker* marker = p->getMarker();
      marker->setSmartSize(0);
      // A Type 2 feature gets half the marker size of other points (45 twips instead of 90).
      marker->setSize(f.Type == 2 ? 45 : 90);  // twips; a cell origin smaller
      TGIS_ParamsLabel* label = p->getLabels();
      label->setField("DGN_LABEL");
      label->setWidth(-1000);
      label->setOutlineWidth(0);
      label->setPattern(bsClear);
      const bool text = f.Type == 17;
      // In version 7, only text elements (Type 17) take their own colour for the label; all other
      // labels are black.
      TColor labelColor = version8 || text ? color : black;
      TColor fontColor = labelColor;
      // Text whose colour is within 16 of the background on every channel gets a black font, while
      // the label keeps its colour.
      if (text && f.HasLabel) fontColor = isColorNearBackground(f.Color, 16) ? black : labelColor;
      label->setColor(labelColor);
      TGIS_ParamsFont font = label->getFont();
      font.Color = fontColor;
      label->setFont(font);
      if (version8 || text) {
        label->setPosition(GisLabelPositionBit(getPosition(f.Justification)));
        label->setAlignment(gisLabelAlignmentLeftJustify);
        // The feature's rotation is negated for the label.
        label->Rotate = -f.Rotation;
      }
      break;
    }
  }
}

void TGIS_LayerDGN::syncFilter() {
  // Uids count only the shapes the filter lets through: under another
  // filter the recorded restart positions and the last shape read by uid
  // stand for other shapes.
  if (v7_->ClassFilter != classFilter_ || v7_->ClassFilterActive != ClassFilterActive) {
    v7_->ResetRestartIndex();
    random_ = TGIS_DgnFeature();
    current_ = TGIS_DgnFeature();
  }
  v7_->ClassFilter = classFilter_;
  v7_->ClassFilterActive = ClassFilterActive;
}

void TGIS_LayerDGN::rawRewind() {
  if (!v7_) return;
  // The filter is synced before rewinding, so the walk uses the current filter.
  syncFilter();
  v7_->Rewind();
}

bool TGIS_LayerDGN::rawNext(TGIS_Shape*& shape) {
  shape = nullptr;
  // The returned shape is the reusable one and stays valid only until the next read.
  if (!v7_ || !v7_->Next(current_)) return false;
  shape = shapeOf(current_);
  return true;
}

bool TGIS_LayerDGN::rawRead(int32_t uid, TGIS_Shape*& shape) {
  shape = nullptr;
  // A missing reader or a uid of 0 or less gives true with no shape.
  if (!v7_ || uid <= 0) return true;
  syncFilter();
  // Repeated reads of the same uid reuse the cached feature without walking the file.
  if (random_.Uid == uid) {
    shape = shapeOf(random_);
    return true;
  }
  // A second walk from the nearest restart position; the cursor's place is
  // kept and given back.
  const TGIS_DgnV7Reader saved = *v7_;
  const int64_t at = stream_->getPosition();
  const auto& pos = v7_->RestartPositions();
  const auto& uids = v7_->RestartUids();
  // The block is uid divided by the block size, clamped to the last recorded block. With 512 uids
  // per block, uid 1300 starts from block 2 if at least three positions are recorded.
  const size_t block = std::min(size_t(uid / GIS_DGN_RESTART_BLOCK), pos.size() - 1);
  v7_->Restart(pos[block], uids[block]);
  TGIS_DgnFeature f;
  bool found = false;
  while (v7_->Next(f)) {
    if (f.Uid == uid) {
      found = true;
      break;
    }
  }
  *v7_ = saved;
  stream_->Seek(at, soBeginning);
  // A uid that is not found still returns true, with shape left null.
  if (found) {
    random_ = f;
    shape = shapeOf(random_);
  }
  return true;
}

TGIS_Variant TGIS_LayerDGN::getFieldInternal(int32_t uid, const std::string& storedName) {
  // Version 8 values were written to the store at open.
  if (!v7_) return TGIS_LayerVector::getFieldInternal(uid, storedName);
  // The cursor's current feature answers first, with no file access.
  if (current_.Uid == uid && uid > 0) return valueOf(current_, storedName);
  if (random_.Uid != uid) {
    TGIS_Shape* s = nullptr;
    // A miss fills random_ through a restart walk; the shape itself is not needed here.
    rawRead(uid, s);
  }
  // random_ still differs from the uid if the walk did not find it, and the result is then null.
  if (random_.Uid == uid && uid > 0) return valueOf(random_, storedName);
  return TGIS_Variant::Null();
}

TGIS_Variant TGIS_LayerDGN::getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) {
  if (!shape) return {};
  const TGIS_FieldInfo* f = FieldInfo(id);
  if (!f) return {};
  // The field is looked up under its NewName.
  return getFieldInternal(shape->getUid(), f->NewName);
}

cc::FormatMatch GisIdentifyDGN(cc::ByteView head) {
  // A version 7 header is a definite match.
  if (head.size() >= 4 && GisDgnIsV7(head.data())) return cc::FormatMatch::Yes;
  static const uint8_t kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // The compound-file signature is shared by other formats, so it only gives Maybe; openV8
  // decides.
  if (head.size() >= 8 && std::equal(kCompound, kCompound + 8, head.data())) return cc::FormatMatch::Maybe;
  return cc::FormatMatch::No;
}

void GisRegisterLayerDGN() {
  TGIS_LayerFormat f;
  f.name = "DGN";
  f.description = "Microstation Native Format";
  f.extensions = {"DGN"};
  f.identify = [](cc::ByteView head) { return GisIdentifyDGN(head); };
  // Read only: the layer is registered without write capability.
  f.capabilities = cc::kFormatReads | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.commonMask = "*.DGN";
  // The factory ignores its arguments, and setUp does the opening.
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerDGN>();
  };
  GisLayerFormats().Register(std::move(f));
}
