// Digital Line Graph files: the records of the optional format (80
// characters each, fixed columns) read from a stream and written back.
//
// Records are 80 characters; a record ends early at a line end, so that
// files with and without line ends read alike. Fields are fixed columns:
//   node/area  A1 letter, I5 number, 2F12.2 X Y, 6I6 (the fourth: code pairs)
//   line       A1 "L", I5 number, 4I6 nodes and areas, 12 blanks, I6 point
//              count, I6 code pairs, I6
//   points     three pairs of F12.2 per record
//   codes      I6 values, major and minor codes in pairs
// An element record whose number, coordinates or point count is no number,
// a negative point count and a line whose points run past the end of the
// file raise GIS_RS_ERR_TXTFILESTRUCT with the path and the records read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"

struct TGIS_DlgElement {
  char Letter = 'N';              // 'N' node, 'A' area, 'L' line
  std::vector<TGIS_Point> Points; // one point for nodes and areas
  bool HasCodes = false;
  std::array<int32_t, 6> Codes{}; // major, minor of three pairs (absolute values)
  int32_t CodeCount = 0;          // values present in the code record
  bool Multi = false;             // a point of a multipoint (written 0,0,0,3,0,0)
  // What the six values cannot hold, kept as the file had it and written
  // back unchanged: the first code record past its sixth value (columns 37
  // on), and every further code record of the element.
  std::string CodeTail;
  std::vector<std::string> MoreCodes;
  bool CodeRecordRead = false;    // the element's first code record was read
  // A line's start and end nodes and left and right areas (columns 7 to
  // 30 of its record) as read; empty for a line of another source, which
  // is written with none (zeros).
  std::string Links;
};

struct TGIS_DlgFile {
  std::string Category = "Unknown";
  int32_t Nodes = 0, Areas = 0, Lines = 0;  // from the category record
  std::vector<TGIS_DlgElement> Elements;
  // The header records before the category record, as read (trailing
  // blanks dropped).
  std::vector<std::string> Header;
};

// Reads a file; optional: 14 header records before the category record,
// else 15. A file that ends before its header, its category record, the
// elements the category record counts or the code record of a last element
// that declares code pairs, inside a code value, or before the values of
// the pairs the last element declares (inside its last code record, or
// after a full one), raises GIS_RS_ERR_FILEBADFORMAT with the path. progress, when given, is called
// with the bytes read so far on the 1st, 1001st, 2001st ... record.
TGIS_DlgFile GisReadDLG(TStream& stream, const std::string& path, bool optional,
                        const std::function<void(int64_t)>& progress = {});

// The optional-format bytes of the elements (nodes and areas first, then
// lines, each numbered in its kind from 1; one code record each, and the
// records kept beside it; each element declares the pairs they hold). A
// coordinate too wide for its column raises GIS_RS_ERR_FILEWRITE. The 14
// header records and the category name of a graph file read are written
// back as given; without them (a file of another source) the writer's own
// header and the name "VECTOR_DATA".
std::string GisWriteDLG(const std::vector<TGIS_DlgElement>& elements, const std::string& path,
                        const std::vector<std::string>& header = {}, const std::string& category = "");

// The description of a major and minor code (minor -1: a record with one
// value); empty when the table has none.
std::string GisDlgDescription(int32_t major, int32_t minor);

// Every row of the code table (major, minor; minor -1: any), group by
// group: hydrography, boundaries, roads, railroads, pipelines, land survey,
// then the general group.
std::vector<std::pair<int32_t, int32_t>> GisDlgCodes();
