#include "engine/raster/ecw/decoder/Jp2Placement.h"

#include "engine/coordsys/GisEpsgCodes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace jp2 {

namespace {

// Boxes larger than this are not read into memory for their placement.
constexpr uint64_t MaxMetadataBox = uint64_t(4) << 20;
// A file with more boxes than this is not walked further.
constexpr int MaxBoxes = 4096;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

bool finite(const Placement& p) {
  return std::isfinite(p.originX) && std::isfinite(p.originY) && std::isfinite(p.cellX) && std::isfinite(p.cellY) &&
         p.cellX != 0 && p.cellY != 0;
}

// Calls f(type, content offset, content length) for each box between begin
// and end; f returns false to stop.
template <class F>
void forEachBox(const ReadAt& read, uint64_t begin, uint64_t end, F&& f) {
  uint64_t pos = begin;
  for (int i = 0; i < MaxBoxes && end - pos >= 8 && pos < end; ++i) {
    uint8_t h[16];
    if (!read(pos, h, 8)) return;
    uint64_t len = be32(h), head = 8;
    if (len == 1) {
      if (end - pos < 16 || !read(pos + 8, h + 8, 8)) return;
      len = be64(h + 8);
      head = 16;
    } else if (len == 0) {
      len = end - pos;
    }
    if (len < head || len > end - pos) return;
    const uint32_t type = be32(h + 4);
    if (!f(type, pos + head, len - head)) return;
    pos += len;
  }
}

constexpr uint32_t tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

const uint8_t GeoJp2Uuid[16] = {0xB1, 0x4B, 0xF8, 0xBD, 0x08, 0x3D, 0x4B, 0x43,
                                0xA5, 0xAE, 0x8C, 0xD7, 0xD5, 0xA6, 0xCE, 0x03};

// ---------------------------------------------------------------- GeoTIFF

struct Tiff {
  const uint8_t* d;
  size_t n;
  bool little;
  uint16_t u16(size_t at) const {
    return little ? uint16_t(d[at] | d[at + 1] << 8) : uint16_t(d[at] << 8 | d[at + 1]);
  }
  uint32_t u32(size_t at) const {
    return little ? uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24
                  : be32(d + at);
  }
  double f64(size_t at) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(d[at + i]) << (little ? 8 * i : 8 * (7 - i));
    double r;
    std::memcpy(&r, &v, 8);
    return r;
  }
};

// The units byte of the EPSG code's own unit; metres for a code the
// definitions do not hold (most codes are in metres).
uint8_t unitsOfCode(int32_t code) {
  switch (GisEpsgUnit(code)) {
    case TGIS_EpsgUnit::Metre:
    case TGIS_EpsgUnit::Unknown: return 1;
    case TGIS_EpsgUnit::Degree: return 2;
    case TGIS_EpsgUnit::Foot: return 3;
    case TGIS_EpsgUnit::FootUS: return 5;
    case TGIS_EpsgUnit::Other: break;
  }
  return 4;
}

struct Entry {
  uint16_t type = 0;
  uint32_t count = 0;
  size_t at = 0;  // where the values are
};

}  // namespace

Placement PlacementOfGeoTiff(const uint8_t* data, size_t n) {
  Placement out;
  if (!data || n < 8) return out;
  Tiff t{data, n, data[0] == 'I'};
  if (!((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')) || t.u16(2) != 42) return out;
  const uint32_t ifd = t.u32(4);
  if (ifd > n || n - ifd < 2) return out;
  const uint16_t count = t.u16(ifd);
  if ((n - ifd - 2) / 12 < count) return out;
  Entry scale, tie, matrix, keys;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    Entry en{t.u16(e + 2), t.u32(e + 4), 0};
    const uint64_t width = en.type == 12 ? 8 : en.type == 3 ? 2 : 0;
    if (width == 0) continue;
    const uint64_t bytes = width * en.count;
    if (bytes <= 4) en.at = e + 8;
    else en.at = t.u32(e + 8);
    if (en.at > n || bytes > n - en.at) continue;
    switch (t.u16(e)) {
      case 33550: if (en.type == 12) scale = en; break;
      case 33922: if (en.type == 12) tie = en; break;
      case 34264: if (en.type == 12) matrix = en; break;
      case 34735: if (en.type == 3) keys = en; break;
      default: break;
    }
  }
  if (matrix.count >= 16) {
    double m[16];
    for (int i = 0; i < 16; ++i) m[i] = t.f64(matrix.at + 8 * size_t(i));
    if (m[1] != 0 || m[4] != 0) return out;  // rotated or sheared
    out.originX = m[3];
    out.originY = m[7];
    out.cellX = m[0];
    out.cellY = m[5];
  } else if (scale.count >= 2 && tie.count >= 6) {
    const double sx = t.f64(scale.at), sy = t.f64(scale.at + 8);
    const double i = t.f64(tie.at), j = t.f64(tie.at + 8), x = t.f64(tie.at + 24), y = t.f64(tie.at + 32);
    out.cellX = sx;
    out.cellY = -sy;
    out.originX = x - i * sx;
    out.originY = y + j * sy;
  } else {
    return out;
  }
  // The keys held in the directory itself: the model type, whether a
  // value stands for the pixel's area or its centre, the linear units.
  uint16_t model = 0, raster = 1, linear = 0, projected = 0;
  if (keys.count >= 4) {
    const uint32_t k = std::min<uint32_t>(t.u16(keys.at + 6), (keys.count - 4) / 4);
    for (uint32_t i = 0; i < k; ++i) {
      const size_t e = keys.at + 8 + size_t(i) * 8;
      if (t.u16(e + 2) != 0) continue;
      const uint16_t id = t.u16(e), value = t.u16(e + 6);
      if (id == 1024) model = value;
      else if (id == 1025) raster = value;
      else if (id == 3072) projected = value;
      else if (id == 3076) linear = value;
    }
  }
  if (raster == 2) {  // values at pixel centres: the corner is half a pixel away
    out.originX -= out.cellX / 2;
    out.originY -= out.cellY / 2;
  }
  if (model == 2) out.units = 2;
  // A projected system's linear units, or without them its code's own.
  else if (model == 1)
    out.units = linear == 9001 ? 1 : linear == 9002 ? 3 : linear == 9003 ? 5 : linear == 0 ? unitsOfCode(projected) : 4;
  out.placed = finite(out);
  return out;
}

// ---------------------------------------------------------------- GMLJP2

namespace {

// The text of the first element named `name` (with any prefix) after
// `from`, and where it ends; npos when there is none.
size_t element(const std::string& xml, const std::string& name, size_t from, std::string& text, std::string* tagText = nullptr) {
  for (size_t p = xml.find('<', from); p != std::string::npos; p = xml.find('<', p + 1)) {
    size_t q = p + 1;
    if (q < xml.size() && (xml[q] == '/' || xml[q] == '?' || xml[q] == '!')) continue;
    size_t e = q;
    while (e < xml.size() && !std::isspace(static_cast<unsigned char>(xml[e])) && xml[e] != '>' && xml[e] != '/') ++e;
    std::string full = xml.substr(q, e - q);
    const size_t colon = full.find(':');
    if ((colon == std::string::npos ? full : full.substr(colon + 1)) != name) continue;
    const size_t close = xml.find('>', e);
    if (close == std::string::npos) return std::string::npos;
    if (tagText) *tagText = xml.substr(p, close - p + 1);
    if (xml[close - 1] == '/') {
      text.clear();
      return close + 1;
    }
    const size_t end = xml.find("</" + full, close);
    if (end == std::string::npos) return std::string::npos;
    text = xml.substr(close + 1, end - close - 1);
    return end;
  }
  return std::string::npos;
}

// Numbers separated by blanks or commas.
std::vector<double> numbers(const std::string& s) {
  std::vector<double> out;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    while (p < end && (std::isspace(static_cast<unsigned char>(*p)) || *p == ',')) ++p;
    if (p == end) break;
    double v;
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) return {};
    out.push_back(v);
    p = r.ptr;
  }
  return out;
}

// The EPSG code of a srsName, 0 when it names none.
int epsgOf(const std::string& srs) {
  size_t at = srs.rfind("EPSG");
  if (at == std::string::npos) return 0;
  at = srs.find_first_of("0123456789", at);
  // "EPSG/0/4326": the 0 is the version.
  const size_t slash = srs.rfind('/');
  if (slash != std::string::npos && slash > at) at = slash + 1;
  const size_t colon = srs.rfind(':');
  if (colon != std::string::npos && colon + 1 > at) at = colon + 1;
  int code = 0;
  if (at >= srs.size() || std::from_chars(srs.data() + at, srs.data() + srs.size(), code).ec != std::errc()) return 0;
  return code;
}

}  // namespace

Placement PlacementOfGml(const std::string& xml) {
  Placement out;
  std::string grid, gridTag;
  if (element(xml, "RectifiedGrid", 0, grid, &gridTag) == std::string::npos) return out;
  std::string origin, point, pointTag;
  if (element(grid, "origin", 0, origin) == std::string::npos) return out;
  std::string pos;
  if (element(origin, "pos", 0, pos) == std::string::npos && element(origin, "coordinates", 0, pos) == std::string::npos)
    return out;
  element(origin, "Point", 0, point, &pointTag);
  const std::vector<double> o = numbers(pos);
  std::string v1, v2;
  const size_t after = element(grid, "offsetVector", 0, v1);
  if (o.size() < 2 || after == std::string::npos || element(grid, "offsetVector", after, v2) == std::string::npos)
    return out;
  std::vector<double> a = numbers(v1), b = numbers(v2);
  if (a.size() < 2 || b.size() < 2) return out;
  // The reference system, named on the grid or on its origin's point.
  auto srsName = [](const std::string& tagText) {
    const size_t at = tagText.find("srsName=");
    if (at == std::string::npos || at + 9 > tagText.size()) return std::string();
    const char quote = tagText[at + 8];
    const size_t end = tagText.find(quote, at + 9);
    return end == std::string::npos ? std::string() : tagText.substr(at + 9, end - at - 9);
  };
  std::string srs = srsName(gridTag);
  if (srs.empty()) srs = srsName(pointTag);
  const int code = epsgOf(srs);
  // Where the code's definition gives latitude or northing first, the
  // grid's axes are the other way round.
  double ox = o[0], oy = o[1];
  if (GisEpsgIsLatLongOrder(code)) {
    std::swap(ox, oy);
    std::swap(a[0], a[1]);
    std::swap(b[0], b[1]);
  }
  if (a[1] != 0 || b[0] != 0) return out;  // rotated or sheared
  out.cellX = a[0];
  out.cellY = b[1];
  // The origin is the centre of the first pixel.
  out.originX = ox - out.cellX / 2;
  out.originY = oy - out.cellY / 2;
  // The units are not named in the text: those of the code's definition.
  out.units = code ? unitsOfCode(code) : 4;
  out.placed = finite(out);
  return out;
}

Placement ReadPlacement(const ReadAt& read, uint64_t size) {
  Placement geoTiff, gml;
  auto content = [&](uint64_t at, uint64_t len, std::string& s) {
    if (len > MaxMetadataBox) return false;
    s.resize(size_t(len));
    return len == 0 || read(at, s.data(), size_t(len));
  };
  // GML sits in the xml boxes of an association box, at any depth.
  std::function<void(uint64_t, uint64_t, int)> association = [&](uint64_t at, uint64_t len, int depth) {
    if (depth > 8) return;
    forEachBox(read, at, at + len, [&](uint32_t type, uint64_t cat, uint64_t clen) {
      if (type == tag("asoc")) {
        association(cat, clen, depth + 1);
      } else if (type == tag("xml ") && !gml.placed) {
        std::string s;
        if (content(cat, clen, s)) gml = PlacementOfGml(s);
      }
      return !gml.placed;
    });
  };
  forEachBox(read, 0, size, [&](uint32_t type, uint64_t at, uint64_t len) {
    if (type == tag("uuid") && len > 16 && !geoTiff.placed) {
      std::string s;
      if (content(at, len, s) && std::memcmp(s.data(), GeoJp2Uuid, 16) == 0)
        geoTiff = PlacementOfGeoTiff(reinterpret_cast<const uint8_t*>(s.data()) + 16, s.size() - 16);
    } else if (type == tag("asoc") && !gml.placed) {
      association(at, len, 0);
    }
    return !geoTiff.placed;
  });
  return geoTiff.placed ? geoTiff : gml;
}

}  // namespace jp2
