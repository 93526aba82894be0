/*
 * Converts a coordinate system into a MapInfo CoordSys clause. WktParser turns a WKT text into a
 * tree of WktNode, and GisMapInfoCoordSysFromWkt reads that tree. datumNumber maps the GEOGCS
 * datum to MapInfo's number and unitName maps the linear unit. The PARAMETER nodes, keyed through
 * key(), fill in the supported projections. GisMapInfoCoordSysOf picks the source by layer type.
 */
#include "engine/formats/exchange/mapinfo/GisMapInfoCoordSys.h"

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"

namespace {

// Nesting a WKT text may have before it is taken for no coordinate system.
constexpr int32_t kMaxWktDepth = 16;

// One WKT node: NAME[value, value, NODE[...], ...].
struct WktNode {
  std::string name;
  std::vector<std::string> values;  // quoted texts and numbers, in order
  std::vector<std::unique_ptr<WktNode>> children;

  const WktNode* child(std::string_view n) const {
    for (const auto& c : children)
      if (GisSameText(c->name, n)) return c.get();
    return nullptr;
  }
};

class WktParser {
public:
  explicit WktParser(std::string_view t) : t_(t) {}

  // Parses one NAME[...] or NAME(...) at the cursor and recurses into keyword children. Any syntax
  // error, any text left unclosed, or nesting deeper than kMaxWktDepth returns null, and that null
  // propagates up, so the whole text then gives no clause.
  std::unique_ptr<WktNode> node(int32_t depth) {
    if (depth > kMaxWktDepth) return nullptr;
    blanks();
    auto n = std::make_unique<WktNode>();
    while (at_ < t_.size() && (std::isalnum(uint8_t(t_[at_])) || t_[at_] == '_')) n->name += t_[at_++];
    blanks();
    if (n->name.empty() || at_ >= t_.size() || (t_[at_] != '[' && t_[at_] != '(')) return nullptr;
    // The closing bracket must match the opening one, so UNIT["m",1) fails.
    const char close = t_[at_] == '[' ? ']' : ')';
    ++at_;
    for (;;) {
      blanks();
      if (at_ >= t_.size()) return nullptr;
      if (t_[at_] == '"') {
        // A quoted text has no escapes and runs to the next quote.
        const size_t end = t_.find('"', at_ + 1);
        if (end == std::string_view::npos) return nullptr;
        n->values.emplace_back(t_.substr(at_ + 1, end - at_ - 1));
        at_ = end + 1;
      } else if (std::isalpha(uint8_t(t_[at_]))) {
        // A keyword node, or a bare word (an axis direction).
        const size_t start = at_;
        while (at_ < t_.size() && (std::isalnum(uint8_t(t_[at_])) || t_[at_] == '_')) ++at_;
        const size_t after = at_;
        blanks();
        // A word followed by a bracket is rewound and parsed as a child node. Otherwise it is kept
        // as a value, so AXIS["X",EAST] gets the values "X" and "EAST".
        if (at_ < t_.size() && (t_[at_] == '[' || t_[at_] == '(')) {
          at_ = start;
          auto c = node(depth + 1);
          if (!c) return nullptr;
          n->children.push_back(std::move(c));
        } else {
          n->values.emplace_back(t_.substr(start, after - start));
        }
      } else {
        // Numbers and other bare tokens run up to a comma or the closing bracket and are trimmed,
        // so " 6378137.0 " becomes "6378137.0".
        const size_t start = at_;
        while (at_ < t_.size() && t_[at_] != ',' && t_[at_] != close) ++at_;
        n->values.emplace_back(GisTrimBlanks(t_.substr(start, at_ - start)));
      }
      blanks();
      if (at_ < t_.size() && t_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < t_.size() && t_[at_] == close) {
        ++at_;
        return n;
      }
      // Anything else after a value fails, such as two values without a comma between them.
      return nullptr;
    }
  }

private:
  void blanks() {
    while (at_ < t_.size() && std::isspace(uint8_t(t_[at_]))) ++at_;
  }
  std::string_view t_;
  size_t at_ = 0;
};

// A name without case, blanks, underscores and the ESRI "D_" of datums.
std::string key(std::string_view name) {
  // Keeps only letters and digits, lowercased: "D_WGS_1984" becomes "dwgs1984" and "WGS_1984"
  // becomes "wgs1984". That is why the datum table lists both spellings.
  std::string k;
  for (char c : name)
    if (std::isalnum(uint8_t(c))) k += char(std::tolower(uint8_t(c)));
  return k;
}

bool number(const std::string& s, double& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must be a number: "12abc" is rejected.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string text(double v) {
  char b[32];
  // Fixed notation never gives an exponent: 500000.0 becomes "500000" and 0.9996 becomes "0.9996".
  const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
  return std::string(b, r.ptr);
}

// MapInfo's numbers of the datums most files use, by their WKT names (ESRI
// and EPSG spellings).
int32_t datumNumber(const WktNode& geogcs) {
  static const std::map<std::string, int32_t> kDatums = {
      {"dwgs1984", 104},
      {"wgs1984", 104},
      {"worldgeodeticsystem1984", 104},
      {"dwgs1972", 103},
      {"wgs1972", 103},
      {"dnorthamerican1983", 74},
      {"northamerican1983", 74},
      {"northamericandatum1983", 74},
      {"dnorthamerican1927", 62},
      {"northamerican1927", 62},
      {"northamericandatum1927", 62},
      {"detrs1989", 115},
      {"etrs1989", 115},
      {"europeanterrestrialreferencesystem1989", 115},
      {"deuropean1950", 28},
      {"european1950", 28},
      {"dosgb1936", 79},
      {"osgb1936", 79},
      {"drgf1993", 33},
      {"reseaugeodesiquefrancais1993", 33},
      {"dgda1994", 116},
      {"geocentricdatumofaustralia1994", 116},
  };
  const WktNode* datum = geogcs.child("DATUM");
  if (!datum || datum->values.empty()) return 0;
  const auto it = kDatums.find(key(datum->values[0]));
  if (it == kDatums.end()) return 0;
  // Longitudes from another meridian than Greenwich: not one of these.
  if (const WktNode* pm = geogcs.child("PRIMEM"); pm && pm->values.size() > 1) {
    double p = 0;
    // A prime meridian that is not numeric, or is not zero, gives no datum number.
    if (!number(pm->values[1], p) || p != 0) return 0;
  }
  return it->second;
}

// MapInfo's name of a linear unit; "" for one it does not name.
std::string unitName(const WktNode* unit) {
  double f = 0;
  if (!unit || unit->values.size() < 2 || !number(unit->values[1], f)) return "";
  // Factors are compared exactly: 0.3048 is the international foot, while the US survey foot
  // (1200/3937) allows a small tolerance.
  if (f == 1) return "m";
  if (f == 1000) return "km";
  if (f == 0.3048) return "ft";
  if (std::fabs(f - 1200.0 / 3937.0) < 1e-12) return "survey ft";
  return "";
}

}  // namespace

std::string GisMapInfoCoordSysFromWkt(std::string_view wkt) {
  WktParser parser(wkt);
  // Text after the root's closing bracket is not looked at.
  const std::unique_ptr<WktNode> root = parser.node(0);
  if (!root) return "";
  if (GisSameText(root->name, "GEOGCS")) {
    const int32_t datum = datumNumber(*root);
    // For example, a WGS 84 GEOGCS gives "CoordSys Earth Projection 1, 104".
    return datum ? "CoordSys Earth Projection 1, " + std::to_string(datum) : "";
  }
  if (!GisSameText(root->name, "PROJCS")) return "";
  const WktNode* geogcs = root->child("GEOGCS");
  const WktNode* projection = root->child("PROJECTION");
  if (!geogcs || !projection || projection->values.empty()) return "";
  const int32_t datum = datumNumber(*geogcs);
  const std::string unit = unitName(root->child("UNIT"));
  if (!datum || unit.empty()) return "";
  std::map<std::string, double> p;
  for (const auto& c : root->children) {
    double v = 0;
    // Parameters are keyed by key(), so "False_Easting" becomes "falseeasting", and a later
    // duplicate overwrites an earlier one. get() reads a missing parameter as 0.
    if (GisSameText(c->name, "PARAMETER") && c->values.size() > 1 && number(c->values[1], v)) p[key(c->values[0])] = v;
  }
  auto get = [&](const char* name) {
    const auto it = p.find(name);
    return it == p.end() ? 0.0 : it->second;
  };
  const std::string head = "CoordSys Earth Projection ";
  const std::string common = ", " + std::to_string(datum) + ", \"" + unit + "\", ";
  const std::string kind = key(projection->values[0]);
  const double fe = get("falseeasting"), fn = get("falsenorthing");
  // For example, WGS 84 in metres with central meridian 9, scale 0.9996 and false easting 500000
  // gives "CoordSys Earth Projection 8, 104, "m", 9, 0, 0.9996, 500000, 0". A missing scale is
  // written as 1.
  if (kind == "transversemercator")
    return head + "8" + common + text(get("centralmeridian")) + ", " + text(get("latitudeoforigin")) + ", " +
           text(p.count("scalefactor") ? get("scalefactor") : 1.0) + ", " + text(fe) + ", " + text(fn);
  // Missing standard parallels are written as 0.
  if (kind == "lambertconformalconic" || kind == "lambertconformalconic2sp")
    return head + "3" + common + text(get("centralmeridian")) + ", " + text(get("latitudeoforigin")) + ", " +
           text(get("standardparallel1")) + ", " + text(get("standardparallel2")) + ", " + text(fe) + ", " +
           text(fn);
  // MapInfo's Mercator has no false origin and no scale.
  if ((kind == "mercator" || kind == "mercator1sp") && fe == 0 && fn == 0 && get("standardparallel1") == 0 &&
      (!p.count("scalefactor") || get("scalefactor") == 1))
    return head + "10" + common + text(get("centralmeridian"));
  return "";
}

std::string GisMapInfoCoordSysOf(TGIS_LayerVector& layer) {
  // A MIF layer's clause is returned as read, and a shapefile's .prj text is converted. Any other
  // layer kind gives "".
  if (auto* mif = dynamic_cast<TGIS_LayerMIF*>(&layer)) return mif->getCoordSys();
  if (auto* shp = dynamic_cast<TGIS_LayerSHP*>(&layer)) return GisMapInfoCoordSysFromWkt(shp->getPrjText());
  return "";
}
