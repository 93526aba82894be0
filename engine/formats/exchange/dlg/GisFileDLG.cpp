#include "engine/formats/exchange/dlg/GisFileDLG.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/GisExchangeLines.h"

namespace {

constexpr size_t kRecord = 80;

struct T_AttCodes {
  int32_t major, minor;
  const char* text;
};

// USGS DLG-3 attribute codes (minor -1: any minor of the major).
const T_AttCodes kHydrography[] = {
    {50, 1, "Upper Origin"},
    {50, 2, "Upper Origin at Water Body"},
    {50, 3, "Sink or Point Where Stream Disappears"},
    {50, 4, "Spring"},
    {50, 5, "Non-flowing Well"},
    {50, 100, "Alkali Flat"},
    {50, 101, "Reservoir"},
    {50, 102, "Covered Reservoir"},
    {50, 103, "Glacier or Permanent Snowfield"},
    {50, 104, "Salt Evaporator"},
    {50, 105, "Inundation Area"},
    {50, 106, "Fish Hatchery or Farm"},
    {50, 107, "Industrial Water Impoundment"},
    {50, 108, "Area to be Submerged"},
    {50, 109, "Sewage Disposal Pond or Filtration Beds"},
    {50, 110, "Tailings Pond"},
    {50, 111, "Marsh;Wetland;Swamp;Bog"},
    {50, 112, "Mangrove Area"},
    {50, 114, "Rice Field"},
    {50, 115, "Cranberry Bog"},
    {50, 116, "Flats (Tidal;Mud;Sand;Gravel)"},
    {50, 117, "Bays;Estuaries;Gulfs;Oceans;Seas"},
    {50, 118, "Shoal"},
    {50, 119, "Soda Evaporator"},
    {50, 120, "Duck Pond"},
    {50, 121, "Void Area"},
    {50, 122, "Intermittent Water Area"},
    {50, 123, "Dry Lake or Pond"},
    {50, 124, "Canal or Ditch Area"},
    {50, 125, "Stream Area"},
    {50, 126, "Submerged Stream Area"},
    {50, 200, "Shoreline"},
    {50, 201, "Manmade Shoreline"},
    {50, 202, "Closure Line"},
    {50, 203, "Indefinite Shoreline"},
    {50, 205, "Outline of a Carolina Bay"},
    {50, 206, "Exposed Wreck"},
    {50, 207, "Depth Curve or Sounding"},
    {50, 208, "Submerged Wreck"},
    {50, 209, "Apparent Limit"},
    {50, 210, "Shoreline of Submerged Area"},
    {50, 299, "Processing Line"},
    {50, 300, "Spring"},
    {50, 301, "Non-flowing Well"},
    {50, 302, "Flowing Well"},
    {50, 303, "Riser"},
    {50, 304, "Geyser"},
    {50, 305, "Windmill"},
    {50, 400, "Rapids"},
    {50, 401, "Falls"},
    {50, 403, "Gaging Station"},
    {50, 404, "Pumping Station"},
    {50, 405, "Water Intake"},
    {50, 406, "Dam or Weir"},
    {50, 407, "Canal Lock or Sluice Gate"},
    {50, 408, "Spillway"},
    {50, 409, "Gate"},
    {50, 410, "Rock"},
    {50, 411, "Crevasse"},
    {50, 412, "Stream"},
    {50, 413, "Braided Stream"},
    {50, 414, "Ditch or Canal"},
    {50, 415, "Aqueduct"},
    {50, 416, "Flume"},
    {50, 417, "Penstock"},
    {50, 418, "Siphon"},
    {50, 419, "Channel in Water Area"},
    {50, 420, "Wash or Ephemeral Drain"},
    {50, 421, "Lake or Pond"},
    {50, 422, "Coral Reef"},
    {50, 423, "Sand in Open Water"},
    {50, 424, "Spoil Area"},
    {50, 425, "Fish Ladders"},
    {50, 426, "Holiday Area"},
    {50, 601, "Underground"},
    {50, 602, "Overpassing"},
    {50, 603, "Elevated"},
    {50, 604, "Tunnel"},
    {50, 605, "Right Bank"},
    {50, 606, "Left Bank"},
    {50, 607, "Under Construction"},
    {50, 608, "Salt"},
    {50, 609, "Unsurveyed"},
    {50, 610, "Intermittent"},
    {50, 612, "Submerged or Sunken"},
    {50, 614, "Dry"},
    {50, 615, "Mineral or Hot (Sulphur;Alkali;etc.)"},
    {50, 617, "Underpassing"},
    {50, 620, "Elevation Known; Decimal Fraction 0.0"},
    {50, 621, "Decimal Fraction 0.1"},
    {50, 622, "Decimal Fraction 0.2"},
    {50, 623, "Decimal Fraction 0.3"},
    {50, 624, "Decimal Fraction 0.4"},
    {50, 625, "Decimal Fraction 0.5"},
    {50, 626, "Decimal Fraction 0.6"},
    {50, 627, "Decimal Fraction 0.7"},
    {50, 628, "Decimal Fraction 0.8"},
    {50, 629, "Decimal Fraction 0.9"},
    {50, 630, "Coincident with Road"},
    {50, 631, "Coincident with Railroad"},
    {50, 632, "Coincident with Pipeline"},
    {50, 633, "Coincident with Power Line"},
    {50, 634, "Coincident with Boundary"},
    {50, 635, "Coincident with Survey Line"},
    {50, 636, "Coincident with Shoreline"},
    {50, 637, "Coincident with Contour"},
    {50, 639, "Coincident with Other Feature"},
};
const T_AttCodes kBoundaries[] = {
    {90, 0, "Photorevised Feature"},
    {90, 1, "Monument or Marker"},
    {90, 100, "Civil Township;District;Precinct;Barrio"},
    {90, 101, "Incorporated City;Village;Town;Borough;Hamlet"},
    {90, 103, "National Park;Monument;Lakeshore;Seashore;Parkway;Battlefield;Recreation Area"},
    {90, 104, "National Forest or Grassland"},
    {90, 105, "National Wildlife Refuge;Game Preserve;Fish Hatchery"},
    {90, 106, "National Scenic Waterway;Riverway;Wild and Scenic River;Wilderness Area"},
    {90, 107, "Indian Reservation"},
    {90, 108, "Military Reservation"},
    {90, 110, "Federal Prison"},
    {90, 111, "Miscellaneous Federal Reservation"},
    {90, 129, "Miscellaneous State Reservation"},
    {90, 130, "State Park;Recreation Area;Arboretum;Lake"},
    {90, 131, "State Wildlife Refuge;Game Preserve;Fish Hatchery"},
    {90, 132, "State Forest or Grassland"},
    {90, 133, "State Prison"},
    {90, 134, "County Game Preserve"},
    {90, 135, "Aleut Native Corporation"},
    {90, 136, "Alaska Native Village"},
    {90, 150, "Large Park (City;County;Private)"},
    {90, 151, "Small Park (City;County;Private)"},
    {90, 197, "Canada"},
    {90, 198, "Mexico"},
    {90, 199, "Open Water"},
    {90, 201, "Indefinite (or Approximate) Boundary"},
    {90, 202, "Disputed Boundary"},
    {90, 203, "Historical Line"},
    {90, 204, "Boundary Closure Claim Line"},
    {90, 299, "Processing Line"},
    {90, 301, "Reference Monument for Boundary Point"},
};
const T_AttCodes kRoads[] = {
    {170, 0, "Photorevised Feature"},
    {170, 1, "Bridge Abutment"},
    {170, 2, "Tunnel Portal"},
    {170, 4, "Gate"},
    {170, 5, "Cul-de-sac"},
    {170, 7, "Drawbridge"},
    {170, 100, "Void Area"},
    {170, 200, "Road or Street"},
    {170, 201, "Primary Route; Class 1"},
    {170, 202, "Primary Route; Class 1"},
    {170, 203, "Primary Route; Class 1"},
    {170, 204, "Primary Route; Class 1"},
    {170, 205, "Secondary Route; Class 2"},
    {170, 206, "Secondary Route; Class 2"},
    {170, 207, "Secondary Route; Class 2"},
    {170, 208, "Secondary Route; Class 2"},
    {170, 209, "Road or Street; Class 3"},
    {170, 210, "Road or Street; Class 4"},
    {170, 211, "Trail; Class 5"},
    {170, 212, "Road in Transition"},
    {170, 213, "Footbridge"},
    {170, 214, "Ferry Crossing"},
    {170, 217, "Road or Street; Class 3"},
    {170, 218, "Road or Street; Class 3"},
    {170, 219, "Road or Street; Class 4"},
    {170, 221, "Road or Street; Class 3"},
    {170, 222, "Road in Transition"},
    {170, 223, "Road in Transition"},
    {170, 299, "Processing Line"},
    {170, 401, "Traffic Circle"},
    {170, 402, "Cloverleaf or Interchange"},
    {170, 403, "Toll Gate"},
    {170, 404, "Weigh Station"},
    {170, 405, "Nonstandard Section of Road"},
    {170, 601, "In Tunnel"},
    {170, 602, "Overpassing; on Bridge"},
    {170, 603, "Under Construction; Classified"},
    {170, 605, "Labeled Old Railroad Grade"},
    {170, 606, "Submerged or in Ford"},
    {170, 607, "Underpassing"},
    {170, 609, "Toll Road"},
    {170, 610, "Privately Operated; or Limited Use"},
    {170, 612, "Double-decked"},
    {170, 614, "Elevated"},
    {170, 615, "Bypass Route"},
    {170, 616, "Alternate Route"},
    {170, 617, "Business Route"},
    {170, 618, "On Drawbridge"},
    {170, 619, "Spur"},
    {170, 620, "Loop"},
    {170, 621, "Connector"},
    {170, 622, "Truck Route"},
    {170, 624, "Dual Highway"},
    {170, 630, "One Lane"},
    {170, 631, "Two Lanes"},
    {170, 632, "Three Lanes"},
    {170, 634, "Five Lanes"},
    {170, 635, "Six Lanes"},
    {170, 636, "Seven Lanes"},
    {170, 637, "Eight Lanes"},
    {170, 638, "Nine Lanes"},
    {170, 639, "Ten Lanes"},
    {170, 640, "Eleven Lanes"},
    {170, 641, "Twelve Lanes"},
    {170, 642, "Thirteen or More Lanes"},
    {170, 650, "Road Width 0.025 Inch"},
    {170, 651, "Road Width 0.030 Inch"},
    {170, 652, "Road Width 0.035 Inch"},
    {170, 653, "Road Width 0.040 Inch"},
    {170, 654, "Road Width 0.045 Inch"},
    {170, 655, "Road Width 0.050 Inch"},
    {170, 656, "Road Width 0.055 Inch"},
    {170, 657, "Road Width 0.060 Inch"},
    {170, 658, "Road Width 0.065 Inch"},
    {170, 659, "Road Width 0.070 Inch"},
};
const T_AttCodes kRailroads[] = {
    {180, 0, "Photorevised Feature"},
    {180, 1, "Bridge Abutment"},
    {180, 2, "Tunnel Portal"},
    {180, 7, "Drawbridge"},
    {180, 100, "Void Area"},
    {180, 201, "Railroad"},
    {180, 202, "Railroad in Street or Road"},
    {180, 204, "Carline"},
    {180, 205, "Cog Railroad;Incline Railway;Logging Tram"},
    {180, 207, "Ferry Crossing"},
    {180, 208, "Railroad Siding"},
    {180, 209, "Perimeter or Limit of Yard"},
    {180, 299, "Processing Line"},
    {180, 400, "Railroad Station;Perimeter of Station"},
    {180, 401, "Turntable"},
    {180, 402, "Roundhouse"},
    {180, 601, "In Tunnel"},
    {180, 602, "Overpassing; on Bridge"},
    {180, 605, "Underpassing"},
    {180, 606, "Narrow Gauge"},
    {180, 609, "Elevated"},
    {180, 610, "Rapid Transit"},
    {180, 611, "On Drawbridge"},
    {180, 612, "Private"},
    {180, 613, "U.S. Government"},
};
const T_AttCodes kPipelines[] = {
    {190, 0, "Photorevised Feature"},
    {190, 100, "Void Area"},
    {190, 201, "Pipeline"},
    {190, 202, "Power Transmission Line"},
    {190, 203, "Telephone or Telegraph Line"},
    {190, 208, "Aerial Tramway;Monorail;Ski Lift"},
    {190, 209, "Seaplane Runway"},
    {190, 299, "Processing Line"},
    {190, 400, "Seaplane Anchorage"},
    {190, 401, "Power Station"},
    {190, 402, "Substation"},
    {190, 403, "Hydroelectric Plant"},
    {190, 404, "Landing Strip;Airport;Perimeter of Airport"},
    {190, 405, "Heliport;Perimeter of Heliport"},
    {190, 406, "Launch Complex;Perimeter of Launch Complex"},
    {190, 409, "Seaplane Runway"},
    {190, 410, "Landing Strip"},
    {190, 601, "Underground"},
    {190, 602, "Overpassing"},
    {190, 603, "Abandoned"},
    {190, 605, "Under Construction"},
    {190, 606, "Proposed"},
    {190, 607, "Nuclear "},
};
const T_AttCodes kSurvey[] = {
    {300, 1, "Township or Range Line Intersection"},
    {300, 4, "Section Corner"},
    {300, 7, "Closing Corner"},
    {300, 8, "Meander Corner"},
    {300, 9, "Auxiliary Meander Corner"},
    {300, 10, "Special Meander Corner"},
    {300, 12, "Witness Corner"},
    {300, 14, "Angle Point"},
    {300, 101, "Reservation"},
    {300, 102, "Park"},
    {300, 103, "Military Reservation"},
    {300, 104, "Land Grant"},
    {300, 105, "Homestead Entry Survey"},
    {300, 106, "Donation Land Claim"},
    {300, 108, "Private Extension of Public Land Survey"},
    {300, 110, "Mineral Survey"},
    {300, 111, "Tract"},
    {300, 112, "Townsite"},
    {300, 113, "Small Holding Claim"},
    {300, 114, "Indian Allotment"},
    {300, 198, "Water"},
    {300, 201, "Approximate Position"},
    {300, 202, "Protracted Position"},
    {300, 203, "Arbitrary Section Line"},
    {300, 299, "Processing Line"},
    {300, 300, "Special Survey Line"},
    {300, 301, "Point on Section Line"},
    {300, 600, "Location Monumented"},
    {300, 601, "Location Not Monumented"},
    {300, 602, "Location Found"},
    {300, 603, "Location Searched for; Not Found"},
    {300, 604, "Location Not Searched For"},
    {300, 605, "Location Approximate"},
    {300, 606, "Location Protracted"},
    {300, 607, "Location Arbitrary"},
    {300, 608, "Closing Corner Location"},
    {300, 609, "Witness Corner Location"},
    {300, 610, "Reference Monument Location"},
    {300, 612, "Corner Obliterated"},
    {300, 625, "Fraction One-Half for Land Grant Corner"},
};
const T_AttCodes kGeneral[] = {
    {20, -1, "Contour"},
    {51, -1, "Water Surface Elevation"},
    {52, -1, "Stream Name Identifier"},
    {54, -1, "River Mile"},
    {55, -1, "Drainage Area"},
    {56, -1, "Water Body Identifier"},
    {57, -1, "Stream Order"},
    {91, -1, "State FIPS Code"},
    {92, -1, "County FIPS Code"},
    {93, -1, "Civil Township FIPS Code"},
    {94, -1, "Municipality FIPS Code"},
    {95, -1, "Monument Number"},
    {96, -1, "Alphabetic Portion of Monument Number"},
    {172, -1, "Route Number"},
    {173, -1, "Interstate Route Number"},
    {174, -1, "U.S. Route Number"},
    {175, -1, "State Route Number"},
    {176, -1, "Reservation;Park;Military Route Number"},
    {177, -1, "County Route Number"},
    {179, -1, "Number of Lanes"},
    {181, -1, "Number of Tracks "},
    {301, -1, "Township Number"},
    {302, -1, "Range Number"},
    {303, -1, "Section Number"},
    {304, -1, "Nonsequential Section Number"},
    {305, -1, "Land Grant Number"},
    {306, -1, "Homestead Entry Survey Number"},
    {307, -1, "Donation Land Claim Number"},
    {308, -1, "Land Grant Number Suffix"},
};

template <size_t N>
const char* find(const T_AttCodes (&rows)[N], int32_t major, int32_t minor) {
  for (const T_AttCodes& r : rows)
    if (r.major == major && (r.minor == minor || r.minor == -1)) return r.text;
  return "";
}

// A record: up to 80 characters, ended early by a line end (CR dropped),
// padded with blanks. `cut` tells how many characters a record the file
// ended inside held (ended neither by a line end nor by its 80th
// character), and is kRecord for a whole one.
bool readRec(TGIS_ExchangeLines& in, std::string& rec, int64_t& consumed, size_t& cut) {
  rec.clear();
  cut = kRecord;
  // Line ends between records are passed over; the record's bytes are
  // then taken a run of the read-ahead at a time.
  for (;;) {
    const std::string_view a = in.Ahead();
    if (a.empty()) return false;
    size_t i = 0;
    while (i < a.size() && (a[i] == '\n' || a[i] == '\r')) ++i;
    in.Skip(i);
    consumed += int64_t(i);
    if (i < a.size()) break;
  }
  bool ended = false;
  while (!ended) {
    const std::string_view a = in.Ahead();
    if (a.empty()) break;
    size_t i = 0;
    while (i < a.size()) {
      const char c = a[i++];
      if (c == '\n') {
        ended = true;
        break;
      }
      if (c != '\r') rec += c;
      if (rec.size() == kRecord) {
        ended = true;
        break;
      }
    }
    in.Skip(i);
    consumed += int64_t(i);
  }
  if (!ended) cut = rec.size();
  rec.resize(kRecord, ' ');
  return true;
}

std::string_view column(const std::string& rec, size_t from, size_t width) {
  return std::string_view(rec).substr(from - 1, width);
}

bool intAt(const std::string& rec, size_t from, size_t width, int32_t& v) {
  return GisExchangeInt(column(rec, from, width), v);
}

bool realAt(const std::string& rec, size_t from, size_t width, double& v) {
  // Fortran output may use D for the exponent.
  std::string t = GisTrimBlanks(column(rec, from, width));
  for (char& c : t)
    if (c == 'D' || c == 'd') c = 'E';
  return GisTryStrToFloat(t, '.', v);
}

}  // namespace

std::vector<std::pair<int32_t, int32_t>> GisDlgCodes() {
  std::vector<std::pair<int32_t, int32_t>> out;
  auto add = [&](const auto& rows) {
    for (const T_AttCodes& r : rows) out.emplace_back(r.major, r.minor);
  };
  add(kHydrography);
  add(kBoundaries);
  add(kRoads);
  add(kRailroads);
  add(kPipelines);
  add(kSurvey);
  add(kGeneral);
  return out;
}

std::string GisDlgDescription(int32_t major, int32_t minor) {
  switch (major) {
    case 50: return find(kHydrography, major, minor);
    case 90: return find(kBoundaries, major, minor);
    case 170: return find(kRoads, major, minor);
    case 180: return find(kRailroads, major, minor);
    case 190: return find(kPipelines, major, minor);
    case 300: return find(kSurvey, major, minor);
    default: return find(kGeneral, major, minor);
  }
}

TGIS_DlgFile GisReadDLG(TStream& stream, const std::string& path, bool optional,
                        const std::function<void(int64_t)>& progress) {
  TGIS_DlgFile f;
  TGIS_ExchangeLines in(stream);
  std::string rec;
  int32_t count = 0;
  int64_t consumed = 0;
  auto fail = [&]() { throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, count); };
  // A file that ends before what its header and category record declare
  // is cut short: refused, never read as a smaller layer.
  auto truncated = [&]() { throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path, 0); };
  // A record the file ends inside must still hold the columns read from
  // it (a last record may lose its trailing blanks, not its values).
  size_t held = kRecord;
  auto need = [&](size_t columns) {
    if (held < columns) truncated();
  };
  auto next = [&]() {
    if (!readRec(in, rec, consumed, held)) return false;
    // Progress on the 1st, 1001st, ... record.
    if (progress && count % 1000 == 0) progress(consumed);
    ++count;
    return true;
  };
  // The header records (kept), then the category record: the name and
  // the counts of nodes, areas and lines (all 0 when one is no number).
  auto readCategory = [&]() {
    const int32_t header = optional ? 14 : 15;
    f.Header.reserve(size_t(header));
    for (int32_t i = 0; i < header; ++i) {
      if (!next()) truncated();
      // The record without its trailing blanks, copied once (a short one
      // takes no block of its own).
      size_t kept = rec.size();
      while (kept > 0 && rec[kept - 1] == ' ') --kept;
      f.Header.emplace_back(rec, 0, kept);
    }
    if (!next()) truncated();
    // The counts of nodes, areas and lines end at column 62: a file ending
    // before it was cut inside them (counts that are there and no number
    // count as none).
    need(62);
    f.Category = GisTrimBlanks(column(rec, 1, 20));
    if (!intAt(rec, 25, 6, f.Nodes) || !intAt(rec, 41, 6, f.Areas) || !intAt(rec, 57, 6, f.Lines) ||
        f.Nodes < 0 || f.Areas < 0 || f.Lines < 0)
      f.Nodes = f.Areas = f.Lines = 0;
  };
  readCategory();

  TGIS_DlgElement* current = nullptr;
  // The code pairs the current element's record declares (columns 49-54
  // of a node, area or line record), and its code records read.
  int32_t declaredPairs = 0, codeRecords = 0;
  // The code values its records held (six-column slots not blank), whether
  // the last of them was cut (the file ended inside it) and whether its
  // first six slots were all filled.
  int32_t codeValues = 0;
  bool lastCodeCut = false, lastCodeFull = false;
  auto startElement = [&]() {
    declaredPairs = 0;
    codeRecords = 0;
    codeValues = 0;
    lastCodeCut = lastCodeFull = false;
    if (!intAt(rec, 49, 6, declaredPairs) || declaredPairs < 0) declaredPairs = 0;
  };
  auto addAttributes = [&]() {
    // The first code record of an element gives its three pairs (a
    // record of one value gives the major code alone); further pairs and
    // records are kept as they stand.
    if (!current) return;
    if (held > 0 && held < kRecord) {
      // The file ends inside this record: it may have lost its trailing
      // blanks, not part of a value (values are right-aligned in six
      // columns, so the last one held ends on a column boundary).
      const size_t last = rec.find_last_not_of(' ', held - 1);
      if (last != std::string::npos && (last + 1) % 6 != 0) truncated();
    }
    ++codeRecords;
    lastCodeCut = held < kRecord;
    lastCodeFull = true;
    for (size_t at = 0; at + 6 <= kRecord; at += 6) {
      const bool blank = GisTrimBlanks(std::string_view(rec).substr(at, 6)).empty();
      if (!blank) ++codeValues;
      if (blank && at < 36) lastCodeFull = false;
    }
    auto trimmed = [](std::string t) {
      while (!t.empty() && t.back() == ' ') t.pop_back();
      return t;
    };
    if (current->CodeRecordRead) {
      current->MoreCodes.push_back(trimmed(rec));
      return;
    }
    current->CodeRecordRead = true;
    if (rec.size() > 36) current->CodeTail = trimmed(rec.substr(36));
    int32_t n = 0;
    for (size_t k = 0; k < 6; ++k) {
      int32_t v = 0;
      const std::string t = GisTrimBlanks(column(rec, 1 + 6 * k, 6));
      if (t.empty()) continue;
      if (!intAt(rec, 1 + 6 * k, 6, v)) fail();
      current->Codes[k] = v < 0 ? -v : v;
      n = int32_t(k) + 1;
    }
    current->HasCodes = n > 0;
    current->CodeCount = n;
  };
  // A node or area record: a point element, which the code records after
  // it describe.
  auto buildPoint = [&](char letter) {
    TGIS_DlgElement e;
    e.Letter = letter;
    TGIS_Point p;
    int32_t number = 0;
    need(30);
    if (!intAt(rec, 2, 5, number) || !realAt(rec, 7, 12, p.X) || !realAt(rec, 19, 12, p.Y)) fail();
    e.Points.push_back(p);
    f.Elements.push_back(e);
    current = &f.Elements.back();
    startElement();
  };
  // A line record: a line element with the points of the records after it
  // (three a record), which the code records after them describe.
  auto buildLine = [&]() {
    TGIS_DlgElement e;
    e.Letter = 'L';
    int32_t number = 0, n = 0;
    need(48);
    if (!intAt(rec, 2, 5, number) || !intAt(rec, 43, 6, n) || n < 0) fail();
    e.Links = column(rec, 7, 24);
    startElement();
    for (int32_t i = 0; i < n; ++i) {
      if (i % 3 == 0 && !next()) truncated();  // points past the end of the file
      TGIS_Point p;
      const size_t at = 1 + 24 * size_t(i % 3);
      need(at + 23);
      if (!realAt(rec, at, 12, p.X) || !realAt(rec, at + 12, 12, p.Y)) fail();
      e.Points.push_back(p);
    }
    f.Elements.push_back(e);
    current = &f.Elements.back();
  };
  const int64_t points = int64_t(f.Nodes) + f.Areas;
  int64_t built = 0;
  while (built < points) {
    if (!next()) truncated();
    if (GisTrimBlanks(rec).empty()) continue;
    const char c = char(std::toupper(static_cast<unsigned char>(rec[0])));
    if (c == 'N' || c == 'A') {
      buildPoint(c);
      ++built;
    } else {
      addAttributes();
    }
  }
  built = 0;
  while (built < f.Lines) {
    if (!next()) truncated();
    if (GisTrimBlanks(rec).empty()) continue;
    const char c = char(std::toupper(static_cast<unsigned char>(rec[0])));
    if (c == 'N' || c == 'A') {
      current = nullptr;  // a node or area beyond the category's count: not read
      continue;
    }
    if (c != 'L') {
      addAttributes();
      continue;
    }
    buildLine();
    ++built;
  }
  // The code records of the last element.
  while (next() && !GisTrimBlanks(rec).empty() && std::string("NALnal").find(rec[0]) == std::string::npos)
    addAttributes();
  // The last element declares code pairs: a file that ends before its
  // code record was cut short.
  if (current && declaredPairs > 0 && codeRecords == 0) truncated();
  // Its code records must hold the two values of every pair it declares.
  // Fewer are refused when the file ended inside the last code record, or
  // after a last code record whose six code columns are all filled (a cut
  // at a record boundary, the element's next code record lost). A whole
  // record with free code columns ended the element's codes where its
  // writer put them (our own writer once declared three pairs over a lone
  // major code): it reads as it stands.
  if (current && codeValues < 2 * int64_t(declaredPairs) && (lastCodeCut || lastCodeFull)) truncated();
  return f;
}

std::string GisWriteDLG(const std::vector<TGIS_DlgElement>& elements, const std::string& path,
                        const std::vector<std::string>& header, const std::string& category) {
  std::string out;
  auto record = [&](const std::string& r) {
    std::string t = r.substr(0, kRecord);
    t.resize(kRecord, ' ');
    out += t;
  };
  auto real = [&](double v) {
    const std::string t = fmt::format("{:12.2f}", v);
    if (t.size() > 12) throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path, 0);
    return t;
  };
  int32_t nodes = 0, areas = 0, lines = 0;
  // Elements without points are not written (nor counted).
  for (const TGIS_DlgElement& e : elements)
    if (!e.Points.empty()) (e.Letter == 'L' ? lines : e.Letter == 'A' ? areas : nodes)++;

  if (header.size() == 14) {
    // A graph file's own header (banner, projection, corners) as read.
    for (const std::string& r : header) record(r);
  } else {
    record("*** DLG-OPTIONAL FORMAT PRODUCED BY RODADUVO");
    record("                                         0           Unknown    0");
    record("                                            01,  01  202,  02    bbbbbbbb");
    record("     3     1    16     2     0.00000000000     4     0     4     1  1  0");
    for (int i = 0; i < 5; ++i)
      record("     0.000000000000000       0.000000000000000       0.000000000000000");
    record("   1.00000000000     0.00000000000     0.00000000000     0.00000000000");
    for (const char* corner : {"SW", "NW", "NE", "SE"})
      record(std::string(corner) + "       000000000  0000000000         000000000  0000000000");
  }
  // The name takes the record's first 20 columns (the counts follow).
  const std::string name = header.size() == 14 ? category.substr(0, 20) : std::string("VECTOR_DATA");
  record(fmt::format("{:<24}{:6}{:6} 01 {:6}{:6} 010{:6}{:6} 000{:6}{:2}", name, nodes, nodes, areas,
                     areas, lines, lines, 0, 0));
  // The values of the first code record (six, or a lone major code).
  auto leading = [](const TGIS_DlgElement& e) {
    return e.HasCodes && e.CodeCount == 1 && e.CodeTail.empty() ? 1 : 6;
  };
  auto writeAttributes = [&](const TGIS_DlgElement& e) {
    // Six values (0 for those not given), except a record of one value (a
    // major code without minor, such as a contour's 20), which stays one
    // value: six would give it a minor code 0.
    const int32_t n = leading(e);
    std::string r;
    for (int32_t k = 0; k < n; ++k) {
      // A code wider than its column would shift the codes after it: the
      // file is not written.
      const std::string code = fmt::format("{:6}", e.HasCodes ? e.Codes[size_t(k)] : 0);
      if (code.size() > 6) throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path, 0);
      r += code;
    }
    record(r + e.CodeTail);
    for (const std::string& more : e.MoreCodes) record(more);
  };
  // The pairs an element's code records hold: one for every two values
  // written (a lone major code is one pair without its minor), the first
  // record's and those kept beside them.
  auto pairs = [&](const TGIS_DlgElement& e) {
    int32_t values = leading(e);
    auto count = [&](const std::string& r) {
      for (size_t at = 0; at < r.size(); at += 6)
        if (!GisTrimBlanks(std::string_view(r).substr(at, 6)).empty()) ++values;
    };
    count(e.CodeTail);
    for (const std::string& more : e.MoreCodes) count(more);
    return (values + 1) / 2;
  };
  int32_t node = 1, area = 1, line = 1;
  for (const TGIS_DlgElement& e : elements) {
    if (e.Letter == 'L' || e.Points.empty()) continue;
    const int32_t number = e.Letter == 'A' ? area++ : node++;
    record(fmt::format("{}{:5}{}{}{:6}{:6}{:6}{:6}{:6}{:6}", e.Letter, number, real(e.Points[0].X),
                       real(e.Points[0].Y), 0, e.Multi ? 0 : 1, 0, pairs(e), 0, 0));
    writeAttributes(e);
  }
  for (const TGIS_DlgElement& e : elements) {
    if (e.Letter != 'L' || e.Points.empty()) continue;
    // The nodes and areas a line of a graph file linked, as read.
    std::string links = e.Links.empty() ? fmt::format("{:6}{:6}{:6}{:6}", 0, 0, 0, 0) : e.Links;
    links.resize(24, ' ');
    record(fmt::format("L{:5}{}{:12}{:6}{:6}{:6}", line++, links, "", e.Points.size(), pairs(e), 0));
    for (size_t i = 0; i < e.Points.size(); i += 3) {
      std::string r;
      for (size_t k = i; k < e.Points.size() && k < i + 3; ++k) r += real(e.Points[k].X) + real(e.Points[k].Y);
      record(r);
    }
    writeAttributes(e);
  }
  return out;
}
