// Geometry encodings: shapes to and from OGC well-known text (WKT), OGC
// well-known binary (WKB), GDO geometry blobs and the engine's own geometry
// record (VAR, the shape's record bytes verbatim).
//
// Binary forms are byte arrays; an empty array stands for a Null value.
// Every reader treats its input as hostile: counts and lengths are checked
// against the bytes left before anything is built, nesting is bounded, and
// nothing is read past the end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vector/GisShape.h"

// Normalises a polygon in place (ring orientation and nesting) in place of
// the topology's FixShape, which serves when no hook is installed.
using TGIS_FixShapeHook = void (*)(TGIS_Shape& shape);
void GisSetFixShapeHook(TGIS_FixShapeHook hook);
TGIS_FixShapeHook GisGetFixShapeHook();

// The five constructor arguments a created shape receives.
struct TGIS_ShapeOrigin {
  const TGIS_Shape* Source = nullptr;
  TGIS_ShapeRecord Record{};
  bool Mapped = false;
  int32_t Uid = -1;
  TGIS_LayerVectorContract* Layer = nullptr;
};

// ------------------------------------------------------------ readers
// Full forms: raise EGIS_Exception (GIS_RS_ERR_UNSUPPORTEDWKT/WKB/GDO for an
// unknown type, GIS_RS_ERR_GEOMETRY for data that ends early or contradicts
// itself) or EAbort for a malformed WKT text. The GDO reader returns nil for
// the "no shape" type and for an empty result.
// WKB in the ISO and extended forms with Z or M (and an SRID) is read too:
// shapes are two-dimensional, so X and Y are kept and the rest skipped, as
// for every 3-D source. A member without points adds no part.
std::unique_ptr<TGIS_Shape> GisCreateShapeFromWKT(std::string_view wkt, const TGIS_ShapeOrigin& origin);
std::unique_ptr<TGIS_Shape> GisCreateShapeFromWKB(std::span<const uint8_t> wkb,
                                                  const TGIS_ShapeOrigin& origin);
std::unique_ptr<TGIS_Shape> GisCreateShapeFromGDO(std::span<const uint8_t> gdo,
                                                  const TGIS_ShapeOrigin& origin);
// Short forms: nil for a Null value and instead of any error.
std::unique_ptr<TGIS_Shape> GisCreateShapeFromWKT(std::string_view wkt);
std::unique_ptr<TGIS_Shape> GisCreateShapeFromWKB(std::span<const uint8_t> wkb);
std::unique_ptr<TGIS_Shape> GisCreateShapeFromGDO(std::span<const uint8_t> gdo);

// ------------------------------------------------------------ writers
// Raw (stored) coordinates; nothing for an empty shape (empty text, empty
// array). Polygon rings are told apart by nesting, whichever way they run:
// a ring inside an even number of others is outer, the others are holes of
// the smallest ring holding them. One outer ring is written as a polygon
// (outer ring first), several as a multipolygon, in WKT and WKB.
std::string GisExportToWKT(const TGIS_Shape& shape);
std::vector<uint8_t> GisExportToWKB(const TGIS_Shape& shape);
std::vector<uint8_t> GisExportToGDO(const TGIS_Shape& shape);
std::vector<uint8_t> GisExportToVAR(const TGIS_Shape& shape);

// ------------------------------------------------------------ imports
// Replace a shape's geometry with the decoded one (same kind only; another
// kind leaves the shape reset). Errors propagate; the shape is reset first.
void GisImportFromWKT(TGIS_Shape& shape, std::string_view wkt);
void GisImportFromWKB(TGIS_Shape& shape, std::span<const uint8_t> wkb);
void GisImportFromGDO(TGIS_Shape& shape, std::span<const uint8_t> gdo);
// Takes the record bytes through Recreate: the shape must be of the kind
// that wrote them.
void GisImportFromVAR(TGIS_Shape& shape, std::span<const uint8_t> var);

// A number as WKT writes it: the 15-digit general form where that reads back
// to the same double, otherwise the shortest text that does.
std::string GisWktNumber(double value);
