// Census TIGER/Line record files read from streams: the complete chains
// (".rt1"), their shape points (".rt2"), the place names (".rtc") and the
// ZIP+4 add-ons (".rtz"), joined into one arc per chain. The joins are hash
// maps: a place code to its kept place, a chain id to its add-ons and to
// its arc.
//
// Fields are fixed columns (positions from 1); a part beyond a short line
// reads as empty. A one-character field missing from its line, a number or
// flag that is no integer, a coordinate that is no number, shape points of
// a chain that has no RT1 record or before its first RT2 record, and an
// unsupported version raise GIS_RS_ERR_TXTFILESTRUCT with the file being
// read and the records read from it so far.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"

// The layout code of a set from the version text of its first RT1 record
// (characters 2-5): 0 to 5, or -1 when the version is not supported.
int32_t GisTigerVersionCode(std::string_view version);

// One complete chain with its attributes, in the order of the layer's
// fields (see GisTigerFieldNames).
struct TGIS_TigerChain {
  static constexpr size_t kValues = 42;
  // The values as texts (flags as "0"/"1"), packed one after the other in
  // one text, value i from Ends[i - 1] (0 for the first) to Ends[i]: a
  // million chains stay small.
  std::string Packed;
  std::array<uint16_t, kValues> Ends{};
  std::vector<TGIS_Point> Points;  // from point, shape points, to point
  // The value of field i ("" past the last).
  std::string_view Value(size_t i) const {
    if (i >= kValues) return {};
    const size_t from = i ? Ends[i - 1] : 0;
    return std::string_view(Packed).substr(from, Ends[i] - from);
  }
};

struct TGIS_TigerField {
  std::string Name;
  char Type;  // 'S' text, 'N' integer, 'B' flag
  int32_t Width;
};

// The layer's fields for a layout code.
std::vector<TGIS_TigerField> GisTigerFields(int32_t versionCode);

// The four record files of a set, as streams with their paths (for
// messages).
struct TGIS_TigerFiles {
  TStream* rt1 = nullptr;
  TStream* rt2 = nullptr;
  TStream* rtc = nullptr;
  TStream* rtz = nullptr;
  std::string path1, path2, pathC, pathZ;
};

// Reads and joins a set: the chains in RT1 order and the layout code.
struct TGIS_TigerSet {
  int32_t VersionCode = -1;
  std::vector<TGIS_TigerChain> Chains;
};
TGIS_TigerSet GisReadTiger(const TGIS_TigerFiles& files);
