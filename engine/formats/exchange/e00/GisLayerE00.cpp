#include "engine/formats/exchange/e00/GisLayerE00.h"

#include <fmt/format.h>

#include <cctype>
#include <algorithm>
#include <cmath>
#include <functional>
#include <span>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"
#include "engine/formats/exchange/GisExchangeLines.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

namespace {

// Appends the arc's points (reversed for a negative number) to the ring.
// Arcs of a ring meet at a shared node: an arc starting where the ring
// ends adds that point once.
void appendArc(const TGIS_E00Coverage& cov, int32_t number, std::vector<TGIS_Point>& ring,
               const std::string& path) {
  const int64_t index = std::llabs(int64_t(number)) - 1;
  if (index < 0 || index >= int64_t(cov.Arcs.size()))
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, cov.LineCount);
  const std::vector<TGIS_Point>& pts = cov.Arcs[size_t(index)].Points;
  if (pts.empty()) return;
  const bool joins = !ring.empty() && GisIsSamePoint(ring.back(), number > 0 ? pts.front() : pts.back());
  const size_t skip = joins ? 1 : 0;
  if (number > 0) ring.insert(ring.end(), pts.begin() + skip, pts.end());
  else ring.insert(ring.end(), pts.rbegin() + skip, pts.rend());
}

// A ring whose ends do not meet is closed by retracing its points.
void closeRing(std::vector<TGIS_Point>& ring) {
  if (ring.size() < 2 || GisIsSamePoint(ring.front(), ring.back())) return;
  for (size_t i = ring.size() - 1; i-- > 0;) ring.push_back(ring[i]);
}

TGIS_Variant recordValue(const TGIS_E00Item& it, const std::string& text) {
  switch (it.InfoType) {
    case 20: {
      std::string t = text;
      while (!t.empty() && t.back() == ' ') t.pop_back();
      return TGIS_Variant(t);
    }
    case 10: {
      std::string t = GisTrimBlanks(text);
      if (t.size() < 8 || t == "00000000") t = "18000101";
      return TGIS_Variant(GisTrimBlanks(t.substr(0, 4)) + "-" + GisTrimBlanks(t.substr(4, 2)) + "-" +
                          GisTrimBlanks(t.substr(6, 2)));
    }
    case 40: return TGIS_Variant(GisTrimBlanks(text));
    default: {
      const std::string t = GisTrimBlanks(text);
      double v = 0;
      if (t.empty() || !GisTryStrToFloat(t, '.', v)) return TGIS_Variant::Null();
      const int32_t decimals = it.InfoType == 60 ? it.Decimals : 0;
      return TGIS_Variant(fmt::format("{:.{}f}", v, decimals));
    }
  }
}

void addItemField(TGIS_LayerVector& l, const TGIS_E00Item& it) {
  switch (it.InfoType) {
    case 10: l.AddField(it.Name, gisFieldTypeDate, 0, 0); break;
    case 20: l.AddField(it.Name, gisFieldTypeString, it.Width, 0); break;
    case 30: l.AddField(it.Name, gisFieldTypeNumber, it.Width, 0); break;
    case 40: l.AddField(it.Name, gisFieldTypeFloat, 0, 0); break;
    case 50: l.AddField(it.Name, gisFieldTypeNumber, 11, 0); break;
    default: l.AddField(it.Name, gisFieldTypeNumber, it.Width, it.Decimals); break;
  }
}

// Whether the first word of the text is EXP.
bool startsWithExp(cc::ByteView head) {
  size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  if (head.size() < i + 3 || head[i] != 'E' || head[i + 1] != 'X' || head[i + 2] != 'P') return false;
  return head.size() == i + 3 || std::isspace(head[i + 3]);
}

}  // namespace

TGIS_LayerE00::TGIS_LayerE00() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeInMemory);
}

void TGIS_LayerE00::setUp() {
  TGIS_LayerVector::setUp();
  readLastUid_ = 0;
  if (Path.empty()) return;
  // The file as the factory opened it (or opened now from Path).
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  // A file whose first word is not EXP is no export file at all: bad
  // format, before any parsing (a faulty EXP line is the reader's to
  // report).
  if (info->HasFile() && !startsWithExp(info->Head()))
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  TGIS_BufferedFileStream stream(info->Path(), GisTakeMainFile(*info));
  // Busy while the file is read (the reading cannot be cancelled).
  TGIS_LayerBusy busy(*this, GisFormat(GIS_RS_BUSY_READ, {Name}));
  std::function<void(int64_t, int64_t)> progress;
  if (busy.Active()) progress = [&busy](int64_t position, int64_t size) { busy.Shake(position, size); };
  LoadCoverage(GisReadE00(stream, info->Path(), progress));
  // The file's date and the last uid read, for a later revert.
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  readLastUid_ = GetLastUid();
  IsModified = false;
}

void TGIS_LayerE00::RevertAll() {
  auto file = std::make_unique<TGIS_LayerE00>();
  file->FeatureClass = FeatureClass;
  GisReadLayerAgain(*this, std::move(file));
}

void TGIS_LayerE00::revertShape(int32_t uid) {
  TGIS_LayerE00 file;
  // The same feature class as this layer read.
  file.FeatureClass = FeatureClass;
  revertFromFile(uid, uid <= readLastUid_, file);
}

void TGIS_LayerE00::LoadCoverage(const TGIS_E00Coverage& cov) {
  if (FeatureClass == gisShapeTypeUnknown) {
    if (cov.HasPolygons) FeatureClass = gisShapeTypePolygon;
    else if (cov.HasArcs) FeatureClass = gisShapeTypeArc;
    else if (cov.HasLabels) FeatureClass = gisShapeTypePoint;
    else throw EGIS_Exception(GIS_RS_ERR_E00ENTRY, Path, 0, "ARC;PAL;LAB");
  }
  SupportedShapes = {FeatureClass};
  const char* section = FeatureClass == gisShapeTypePoint ? "LAB"
                        : FeatureClass == gisShapeTypeArc ? "ARC"
                                                          : "PAL";

  // Shapes, and for each the table record it takes (-1: none).
  std::vector<TGIS_Shape*> shapes;
  std::vector<int32_t> polygonIds;  // labels: the polygon each lies in
  // The parts are seen where they lie (an arc's points are not copied).
  auto add = [&](std::span<const std::vector<TGIS_Point>> parts) {
    TGIS_Shape* s = CreateShape(FeatureClass);
    s->Lock(gisLockProjection);
    for (const auto& part : parts) {
      if (part.empty()) continue;
      s->AddPart();
      for (const TGIS_Point& p : part) s->AddPoint(p);
    }
    s->Unlock();
    shapes.push_back(s);
  };
  if (FeatureClass == gisShapeTypeArc) {
    for (const TGIS_E00Arc& a : cov.Arcs) add(std::span(&a.Points, 1));
  } else if (FeatureClass == gisShapeTypePoint) {
    std::vector<TGIS_Point> point(1);
    for (const TGIS_E00Label& lab : cov.Labels) {
      point[0] = lab.Point;
      add(std::span(&point, 1));
      polygonIds.push_back(lab.PolygonId);
    }
  } else {
    if (cov.HasPolygons && cov.PolygonsBeforeArcs)
      throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, Path, cov.LineCount);
    // A polygon from the arcs of a PAL record: arc 0 ends a ring, each
    // ring closed by retracing when its arcs do not meet.
    auto doPalElement = [&](const std::vector<int32_t>& arcs) {
      std::vector<std::vector<TGIS_Point>> rings(1);
      for (int32_t arc : arcs) {
        if (arc == 0) {
          closeRing(rings.back());
          if (!rings.back().empty()) rings.emplace_back();
          continue;
        }
        appendArc(cov, arc, rings.back(), Path);
      }
      closeRing(rings.back());
      add(rings);
    };
    // The first record is the outside polygon: it makes no shape.
    for (size_t r = 1; r < cov.Polygons.size(); ++r) doPalElement(cov.Polygons[r]);
    // Arc numbers of the outside polygon are checked as well.
    if (!cov.Polygons.empty()) {
      std::vector<TGIS_Point> scratch;
      for (int32_t arc : cov.Polygons[0])
        if (arc != 0) {
          appendArc(cov, arc, scratch, Path);
          scratch.clear();
        }
    }
  }
  if (shapes.empty()) throw EGIS_Exception(GIS_RS_ERR_E00ENTRY, Path, 0, section);

  // The attributes of the matching table, when it follows the shapes.
  for (const TGIS_E00Table& t : cov.Tables) {
    const bool suits = FeatureClass == gisShapeTypeArc ? t.Suffix == ".AAT" : t.Suffix == ".PAT";
    const bool after = FeatureClass == gisShapeTypeArc       ? t.AfterArcs
                       : FeatureClass == gisShapeTypePoint   ? t.AfterLabels
                                                             : t.AfterPolygons;
    if (!suits || !after) continue;
    std::vector<const TGIS_E00Item*> used;
    for (const TGIS_E00Item& it : t.Items)
      if (it.Used && FindField(it.Name) < 0) {
        addItemField(*this, it);
        used.push_back(&it);
      } else if (it.Used) {
        used.push_back(nullptr);  // a repeated name keeps the first item
      }
    // One record's values into a shape, each by its item's type.
    auto doAttributeElement = [&](TGIS_Shape* s, size_t record) {
      for (size_t k = 0; k < used.size() && k < t.Offsets.size(); ++k) {
        if (!used[k]) continue;
        TGIS_Variant v = recordValue(*used[k], std::string(t.Text(record, k)));
        if (v.IsNull()) continue;
        if (v.IsString()) v = TGIS_Variant(GisExchangeText(v.AsString(), getCodePage(), getOutCodePage()));
        try {
          SetField(s, used[k]->Name, v);
        } catch (const EGIS_Exception&) {
          // A value the field cannot hold is no value.
        }
      }
    };
    if (FeatureClass == gisShapeTypePoint && cov.HasPolygons) {
      // Labels of a polygon coverage take the record of their polygon.
      for (size_t i = 0; i < shapes.size(); ++i) {
        const int32_t id = polygonIds[i];
        if (id >= 1 && size_t(id) <= t.RecordCount) doAttributeElement(shapes[i], size_t(id) - 1);
      }
    } else {
      // The outside polygon's record (the first) has no shape.
      const size_t skip = FeatureClass == gisShapeTypePolygon ? 1 : 0;
      for (size_t i = 0; i < shapes.size() && i + skip < t.RecordCount; ++i) doAttributeElement(shapes[i], i + skip);
    }
  }

  const TGIS_Extent extent = GisExtentOfShapes(shapes);
  setExtent(extent);
  FileInfo = std::string("Arcinfo Export Format (E00) ") +
             (FeatureClass == gisShapeTypeArc ? "ARC" : FeatureClass == gisShapeTypePolygon ? ".PAT" : "LAB");
  IsModified = false;
}

cc::FormatMatch GisIdentifyE00(cc::ByteView head) {
  size_t i = 0;
  while (i < head.size() && head[i] == ' ') ++i;
  if (head.size() < i + 5 || head[i] != 'E' || head[i + 1] != 'X' || head[i + 2] != 'P' || head[i + 3] != ' ')
    return cc::FormatMatch::No;
  i += 3;
  while (i < head.size() && head[i] == ' ') ++i;
  if (i < head.size() && (head[i] == '0' || head[i] == '1')) return cc::FormatMatch::Yes;
  return cc::FormatMatch::No;
}

void GisRegisterLayerE00() {
  TGIS_LayerFormat f;
  f.name = "E00";
  f.description = "Arcinfo Export Format";
  f.extensions = {"E00"};
  f.identify = [](cc::ByteView head) { return GisIdentifyE00(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo&, const std::string& sub) -> std::unique_ptr<TGIS_LayerAbstract> {
    auto l = std::make_unique<TGIS_LayerE00>();
    const std::string s = GisLowerCase(sub);
    if (s == "arc") l->FeatureClass = gisShapeTypeArc;
    else if (s == "pal") l->FeatureClass = gisShapeTypePolygon;
    else if (s == "lab") l->FeatureClass = gisShapeTypePoint;
    return l;
  };
  GisLayerFormats().Register(std::move(f));
}
