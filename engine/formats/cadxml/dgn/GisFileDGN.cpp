/*
 * Decodes DGN design files into TGIS_DgnFeature records. Shared helpers convert DGN's word-swapped
 * integers and VAX doubles, stroke elliptic arcs and sample cubic B-splines. TGIS_DgnV7Reader
 * pulls one element at a time from a stream (fetchElement), reads display values and linkages
 * (readCore) and turns the element into a feature (readShape); complex headers open an accumulator
 * that counted components fill until Next hands it out. takeUid records a restart position every
 * block of uids, so Restart can resume mid-file with the same uids. TGIS_DgnV8Reader walks an
 * inflated run with a bounds-checked little-endian cursor, appending features and recording
 * complexes by index; its origin and scale come from readRootModelHeader, and without that call
 * they stay 0 and 1.
 */
#include "engine/formats/cadxml/dgn/GisFileDGN.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/raster/GisZLibEx.h"
#include "platform/Limits.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Little-endian reads for the version 8 cursor; le32 widens each byte to unsigned first, so byte
// 3's top bit never passes through a signed int.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Builds the 64 bits from p[7] down to p[0], so p[0] ends up in the lowest byte, then copies them
// bit for bit into a double.
double leDouble(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

}  // namespace

// Two little-endian 16-bit words, high word first: bytes 01 00 02 00 give 0x0001 in the high half
// and 0x0002 in the low, i.e. 65538.
int32_t GisDgnInt32(const uint8_t* p) {
  return int32_t(uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 24);
}

// Each half is word-swapped like GisDgnInt32. The 8-bit exponent (bias 128, fraction read as 0.1f)
// is re-biased for IEEE by adding 894: 1.0 has VAX exponent 129 and IEEE exponent 1023. The 55
// fraction bits lose their lowest 3 to fit IEEE's 52; if any lost bit was set, bit 0 of the result
// is set. An exponent of 0 stays 0, so zero stays zero.
double GisDgnVaxDouble(const uint8_t* c) {
  const uint32_t hi = uint32_t(c[2]) | uint32_t(c[3]) << 8 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 24;
  const uint32_t lo = uint32_t(c[6]) | uint32_t(c[7]) << 8 | uint32_t(c[4]) << 16 | uint32_t(c[5]) << 24;
  const uint32_t sign = hi & 0x80000000u;
  const uint32_t e = (hi >> 23) & 0xFF;
  const uint32_t exponent = e == 0 ? 0 : e + 894;
  const uint32_t ieeeHi = sign | (exponent << 20) | ((hi >> 3) & 0x000FFFFFu);
  uint32_t ieeeLo = ((hi & 7u) << 29) | (lo >> 3);
  if (lo & 7u) ieeeLo |= 1u;
  const uint64_t bits = uint64_t(ieeeHi) << 32 | ieeeLo;
  double d;
  std::memcpy(&d, &bits, 8);
  if (std::isnan(d) || std::fabs(d) > 1e20) return 0;
  return d;
}

// Point count follows the sweep: under pi/4 gives n = 2 (3 points), under pi/2 gives 4, under pi
// gives 8, otherwise 15, so a full ellipse of sweep 2*pi has 16 points, the first and last
// coinciding.
void GisDgnStrokeArc(double cx, double cy, double a, double b, double start, double sweep,
                     double rotation, std::vector<TGIS_Point>& out) {
  const double w = std::fabs(sweep);
  const int n = w < kPi / 4 ? 2 : w < kPi / 2 ? 4 : w < kPi ? 8 : 15;
  for (int k = 0; k <= n; ++k) {
    // The quarter turn added here is undone by the sin and -cos pair below, so each point is
    // centre + rho*(cos(phi+rotation), sin(phi+rotation)) with phi = start + k*sweep/n, and a lies
    // along the rotated X axis.
    const double theta = start + kPi / 2 + k * sweep / n;
    const double s = std::sin(theta);
    const double q = a * a + (b * b - a * a) * s * s;
    // q is a^2*sin^2(phi) + b^2*cos^2(phi), the polar form of the ellipse; with a = b = r, rho is
    // r. Only zero axes make q zero, and then every point sits on the centre instead of dividing 0
    // by 0.
    const double rho = q == 0 ? 0 : std::sqrt(a * a * b * b / q);
    out.push_back({cx + rho * std::sin(theta + rotation), cy - rho * std::cos(theta + rotation)});
  }
}

// Uniform cubic B-spline with one phantom pole reflected past each end. At u = 1 the sum is
// 2/3*pole0 + 1/6*(2*pole0 - pole1 + pole1) = pole0, so the curve starts exactly on the first pole
// and ends on the last.
void GisDgnSampleBSpline(const std::vector<TGIS_Point>& poles, int64_t samples, std::vector<TGIS_Point>& out) {
  if (samples <= 0) return;
  const int64_t m = int64_t(poles.size());
  // Fewer than two poles still yield samples + 1 points, all at (0, 0), so callers always get the
  // requested count.
  if (m < 2) {
    for (int64_t k = 0; k <= samples; ++k) out.push_back({0, 0});
    return;
  }
  // P0 .. Pm+1 with the two extended ends.
  std::vector<TGIS_Point> p(size_t(m) + 2);
  for (int64_t i = 0; i < m; ++i) p[size_t(i) + 1] = poles[size_t(i)];
  p[0] = {2 * poles[0].X - poles[1].X, 2 * poles[0].Y - poles[1].Y};
  p[size_t(m) + 1] = {2 * poles[size_t(m) - 1].X - poles[size_t(m) - 2].X,
                      2 * poles[size_t(m) - 1].Y - poles[size_t(m) - 2].Y};
  auto basis = [](double e) {
    if (e < 1) return 2.0 / 3.0 - e * e + e * e * e / 2;
    if (e < 2) return (2 - e) * (2 - e) * (2 - e) / 6;
    return 0.0;
  };
  // t runs 0..1 in samples steps and u maps it onto 1..m, the index range of the real poles inside
  // p.
  for (int64_t k = 0; k <= samples; ++k) {
    const double t = double(k) / double(samples);
    const float u = float(t * double(m - 1) + 1);
    // The kernel is zero at distance 2 or more, so only p[d] to p[d+3] count. Example m = 3,
    // samples = 12, k = 6: u = 2, d = 1, weights 1/6, 2/3, 1/6, 0, giving 1/6*poles[0] +
    // 2/3*poles[1] + 1/6*poles[2].
    const int64_t d = std::max<int64_t>(0, int64_t(std::trunc(double(u) - 1)));
    TGIS_Point s{0, 0};
    for (int64_t i = std::min(d, m + 1); i <= d + 3 && i <= m + 1; ++i) {
      const double bv = basis(std::fabs(double(i) - double(u)));
      s.X += bv * p[size_t(i)].X;
      s.Y += bv * p[size_t(i)].Y;
    }
    out.push_back(s);
  }
}

bool GisDgnIsV7(const uint8_t* b) {
  return (b[0] & 0x0F) == 8 && (b[1] == 9 || b[1] == 5) && (b[2] == 0xFE || b[2] == 0x17) &&
         (b[3] == 2 || b[3] == 0);
}

// ZLib errors become a bad-format EGIS_Exception whose message starts with the path.
std::vector<uint8_t> GisDgnInflate(const uint8_t* data, size_t size, const std::string& path, uint64_t maxOut) {
  std::vector<uint8_t> out;
  try {
    ZDecompress(data, int64_t(size), out, 0, maxOut);
  } catch (const EZLibError& e) {
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path + ": " + e.what(), 2);
  }
  return out;
}

// ====================================================================== V7

TGIS_DgnV7Reader::TGIS_DgnV7Reader(TStream& stream) : stream_(&stream) {
  // If fewer than four bytes can be read, the reader stays 2-D and not a cell library.
  size_ = stream_->getSize();
  uint8_t h[4] = {0, 0, 0, 0};
  stream_->Seek(0, soBeginning);
  if (stream_->Read(h, 4) == 4) {
    is3D_ = h[0] == 0xC8;
    cellLibrary_ = h[1] == 5 && h[2] == 0x17 && h[3] == 0;
  }
  for (int i = 0; i <= 6; ++i) ClassFilter.set(size_t(i));
  Rewind();
}

void TGIS_DgnV7Reader::Rewind() { Restart(0, 0); }

// Only the reading state is reset. Design units, colour table, maxLinks_, truncated_ and the
// restart index are kept, so a resume mid-file still scales coordinates by the header read
// earlier.
void TGIS_DgnV7Reader::Restart(int64_t position, int32_t uidCounter) {
  stream_->Seek(position, soBeginning);
  uid_ = uidCounter;
  eof_ = false;
  afterCell_ = false;
  inComplex_ = false;
  ready_ = false;
  expected_ = 0;
  links_.clear();
  headerLinks_.clear();
}

// Header: byte 0 holds the level (low 6 bits) and complex bit (bit 7); byte 1 the type (low 7
// bits) and deleted bit; bytes 2-3 the little-endian count of words that follow. Example 05 03 10
// 00: level 5, type 3, 16 words, a 36-byte element.
bool TGIS_DgnV7Reader::fetchElement() {
  elementPos_ = stream_->getPosition();
  // Three bytes or fewer left cannot hold a header, so they end the file without counting as
  // truncation.
  if (eof_ || size_ - elementPos_ <= 3) {
    eof_ = true;
    return false;
  }
  uint8_t h[4];
  if (stream_->Read(h, 4) != 4 || (h[0] == 0xFF && h[1] == 0xFF)) {
    eof_ = true;
    return false;
  }
  level_ = h[0] & 0x3F;
  complexBit_ = (h[0] & 0x80) != 0;
  type_ = h[1] & 0x7F;
  deleted_ = (h[1] & 0x80) != 0;
  const int64_t bytes = 2 * int64_t(h[2] + 256 * h[3]);
  // An element running past the end of the file ends the file, which is
  // then known to be cut short.
  if (bytes > size_ - elementPos_ - 4) {
    eof_ = true;
    truncated_ = true;
    return false;
  }
  // data_ keeps the 4 header bytes, so every element offset used below (30, 32, 36 and so on)
  // counts from the element's first byte.
  data_.resize(size_t(4 + bytes));
  std::memcpy(data_.data(), h, 4);
  if (stream_->Read(data_.data() + 4, bytes) != bytes) {
    eof_ = true;
    return false;
  }
  pos_ = 4;
  return true;
}

uint8_t TGIS_DgnV7Reader::byteAt(size_t o) const { return o < data_.size() ? data_[o] : 0; }
uint16_t TGIS_DgnV7Reader::wordAt(size_t o) const { return uint16_t(byteAt(o) | byteAt(o + 1) << 8); }
// The second test catches o + 4 wrapping around size_t.
int32_t TGIS_DgnV7Reader::intAt(size_t o) const {
  if (o + 4 > data_.size() || o + 4 < o) return 0;
  return GisDgnInt32(data_.data() + o);
}
double TGIS_DgnV7Reader::doubleAt(size_t o) const {
  if (o + 8 > data_.size() || o + 8 < o) return 0;
  return GisDgnVaxDouble(data_.data() + o);
}
uint8_t TGIS_DgnV7Reader::readByte() { return byteAt(pos_++); }
uint16_t TGIS_DgnV7Reader::readWord() {
  const uint16_t v = wordAt(pos_);
  pos_ += 2;
  return v;
}
// Stops at a NUL or the element's end but always advances by n, so the field after the string
// stays at a fixed offset.
std::string TGIS_DgnV7Reader::readString(size_t n) {
  std::string s;
  for (size_t i = 0; i < n && pos_ + i < data_.size() && data_[pos_ + i] != 0; ++i) s.push_back(char(data_[pos_ + i]));
  pos_ += n;
  return s;
}
int32_t TGIS_DgnV7Reader::readInt() {
  const int32_t v = intAt(pos_);
  pos_ += 4;
  return v;
}
double TGIS_DgnV7Reader::readDouble() {
  const double v = doubleAt(pos_);
  pos_ += 8;
  return v;
}
// Heights are stored like X and Y: less the global origin's Z.
double TGIS_DgnV7Reader::readZ() {
  // In 2-D nothing is read, so a vertex is 8 bytes, not 12.
  if (!is3D_) return 0;
  return (double(readInt()) - originZ_) * scale_;
}
// The side effect on elevation_ means the last point read in an element sets the feature's
// Elevation.
TGIS_Point TGIS_DgnV7Reader::readPoint() {
  TGIS_Point p;
  p.X = readX();
  p.Y = readY();
  if (is3D_) elevation_ = readZ();
  return p;
}

// Class, style, weight and colour are only set when the element has 32 bytes after its header and
// the file is no cell library; otherwise they keep the previous element's values.
void TGIS_DgnV7Reader::readCore() {
  links_.clear();
  if (!inComplex_) headerLinks_.clear();
  elevation_ = 0;
  fill_ = 0;
  const size_t n = data_.size() - 4;
  uint16_t props = 0;
  if (n >= 32 && !cellLibrary_) {
    props = wordAt(32);
    class_ = props & 0x0F;
    // Byte 34 packs style in its low 3 bits and weight in the upper 5.
    style_ = byteAt(34) & 7;
    weight_ = byteAt(34) >> 3;
    color_ = int32_t(byteAt(35)) + 1;
  }
  // Linkages start after the attribute offset: the word at 30 counts words past offset 32. Any
  // header word other than 0 and 0x1007 is passed over one word at a time; reads past the end give
  // zeros until the loop stops.
  if (props & 0x0800) {
    size_t p = 32 + 2 * size_t(wordAt(30));
    const size_t end = data_.size();
    auto word = [&] {
      const uint16_t w = wordAt(p);
      p += 2;
      return w;
    };
    while (p < end) {
      const uint16_t h = word() & 0x7FFF;
      if (h == 0) {
        TGIS_DgnLinkage l;
        l.Entity = word();
        const uint16_t low = word();
        // The MsLink's upper part is the low byte of the next word: low 0x0010 and next word
        // 0x0002 give 16 + 2*65536 = 131088.
        l.MsLink = int32_t(low + 65536 * (word() & 0xFF));
        if (links_.size() < size_t(GIS_DGN_MAX_LINKAGES)) links_.push_back(l);
      } else if (h == 0x1007) {
        const uint16_t u = word();
        if (u == 0x41) {
          // The fill record covers 4 skipped bytes, the colour byte and 8 more, 14 bytes after its
          // first two words.
          p += 4;
          // Kept as a colour-table index, so that a fill in the file's
          // colour 0 is a fill too.
          fill_ = int32_t(byteAt(p)) + 1;
          p += 2 + 6;
        } else {
          if (word() != 0x0F81) break;
          TGIS_DgnLinkage l;
          l.Entity = word();
          const uint16_t low = word();
          l.MsLink = int32_t(uint32_t(low) + 65536u * word());
          p += 4;
          if (links_.size() < size_t(GIS_DGN_MAX_LINKAGES)) links_.push_back(l);
        }
      }
    }
  }
  // 36 is where element bodies start, after the fixed display header.
  pos_ = 36;
  // The header's level and linkages are kept for the complex (some
  // writers set the complex bit on the header itself).
  if (inComplex_ && (!complexBit_ || type_ == 12 || type_ == 14)) {
    headerLevel_ = level_;
    headerLinks_ = links_;
  }
  maxLinks_ = std::max(maxLinks_, int32_t(links_.size()));
}

// Uids count from 1. At every multiple of the block size (uid 1024 is block 2) the position and
// counter before this element are stored, so Restart(position, counter) reads it again with the
// same uid; inside a cell the cell header's are stored, so the cell is read again whole.
void TGIS_DgnV7Reader::takeUid(TGIS_DgnFeature& f, int64_t position, int32_t counterBefore) {
  ++uid_;
  f.Uid = uid_;
  if (uid_ % GIS_DGN_RESTART_BLOCK == 0) {
    const size_t block = size_t(uid_ / GIS_DGN_RESTART_BLOCK);
    if (restartPos_.size() <= block) {
      restartPos_.resize(block + 1, 0);
      restartUid_.resize(block + 1, 0);
    }
    restartPos_[block] = afterCell_ ? cellPos_ : position;
    restartUid_[block] = afterCell_ ? cellUid_ : counterBefore;
  }
}

void TGIS_DgnV7Reader::fillCommon(TGIS_DgnFeature& f) {
  f.Type = type_;
  f.HasAttributes = true;
  f.HasColor = true;
  f.Level = level_;
  f.Elevation = elevation_;
  f.Color = color_;
  f.Style = style_;
  f.Weight = weight_;
  f.Class = class_;
  f.Fill = fill_;
  f.Links = links_;
}

// Only elements with the complex bit, while a complex is open, add their vertices.
void TGIS_DgnV7Reader::addToComplex(const std::vector<TGIS_Point>& pts) {
  if (!inComplex_ || !complexBit_) return;
  accumulator_.Points.insert(accumulator_.Points.end(), pts.begin(), pts.end());
}

// Each vertex is 8 bytes in 2-D and 12 in 3-D, and the count is cut to what the element holds.
// skipEnds drops the first two and last two: of 6 vertices only indices 2 and 3 remain, and 4 or
// fewer yield none.
void TGIS_DgnV7Reader::readVertices(TGIS_DgnFeature& f, int64_t count, bool skipEnds) {
  const int64_t width = is3D_ ? 12 : 8;
  // Only the vertices the element holds are read.
  const int64_t room = pos_ < data_.size() ? int64_t(data_.size() - pos_) / width : 0;
  count = std::min(count, room);
  for (int64_t i = 0; i < count; ++i) {
    const TGIS_Point p = readPoint();
    if (skipEnds && (i < 2 || i >= count - 2)) continue;
    f.Points.push_back(p);
  }
}

// True only when a feature was produced; deleted, filtered and non-drawing elements return false,
// and Next reads on until eof_.
bool TGIS_DgnV7Reader::readShape(TGIS_DgnFeature& f) {
  const int32_t counterBefore = uid_;
  if (!fetchElement()) return false;
  const int64_t position = elementPos_;
  // A deleted element is still an element after a cell header: a text
  // after it stands where it is, not at the cell's origin.
  if (deleted_) {
    afterCell_ = false;
    return false;
  }
  int32_t klass = 0;
  // The class is read here so filtering needs no readCore and leaves the display state untouched.
  if (data_.size() - 4 >= 32 && !cellLibrary_) klass = wordAt(32) & 0x0F;
  const bool filtered = ClassFilterActive && !ClassFilter.test(size_t(klass));

  f = TGIS_DgnFeature();
  bool produced = false;
  switch (type_) {
    case 2: {  // cell header
      // Only the first of consecutive cell headers records its position and counter, so a restart
      // inside a run of headers lands on the first one.
      if (!afterCell_) {
        cellPos_ = position;
        cellUid_ = counterBefore;
      }
      afterCell_ = true;
      if (filtered) return false;
      readCore();
      // The cell origin lies at 112 in 3-D elements and at 84 in 2-D ones.
      pos_ = is3D_ ? 112 : 84;
      cellOrigin_ = readPoint();
      f.Kind = TGIS_DgnKind::Point;
      takeUid(f, position, counterBefore);
      fillCommon(f);
      return true;
    }
    case 5:  // colour table
      if (level_ == 1)
        for (size_t i = 0; i < 256; ++i)
          for (size_t k = 0; k < 3; ++k) colors_[i][k] = byteAt(38 + 3 * i + k);
      break;
    case 9: {  // design file header
      // Units are taken only when both factors are nonzero. Example 10 and 1000: scale 1e-4, so
      // 10000 file units make one master unit; the product is formed in double so it cannot
      // overflow an int.
      const int32_t uorPerSub = intAt(1112), subPerMaster = intAt(1116);
      if (uorPerSub != 0 && subPerMaster != 0) {
        masterName_ = std::string{char(byteAt(1120)), char(byteAt(1121))};
        subName_ = std::string{char(byteAt(1122)), char(byteAt(1123))};
        originX_ = doubleAt(1240);
        originY_ = doubleAt(1248);
        originZ_ = is3D_ ? doubleAt(1256) : 0;
        scale_ = 1.0 / (double(uorPerSub) * double(subPerMaster));
      }
      break;
    }
    case 12:
    case 14: {  // complex chain or shape header
      if (filtered) break;
      inComplex_ = true;
      complexKind_ = type_;
      readCore();
      // The word at 38 is how many counted components (types 3, 4 and 11) close the complex.
      expected_ = wordAt(38);
      accumulator_ = TGIS_DgnFeature();
      accumulator_.Kind = type_ == 12 ? TGIS_DgnKind::Line : TGIS_DgnKind::Polygon;
      accumulator_.Type = type_;
      accumulator_.HasAttributes = false;
      accumulator_.HasColor = false;
      // The header's symbology draws the assembled shape (its fields stay
      // empty).
      accumulator_.Color = color_;
      accumulator_.Style = style_;
      accumulator_.Weight = weight_;
      accumulator_.Fill = type_ == 14 ? fill_ : 0;
      // The accumulator's uid is taken before its components', though Next returns it only after
      // the last of them.
      takeUid(accumulator_, position, counterBefore);
      break;
    }
    case 3: case 4: case 6: case 11: case 15: case 16: case 17: case 21: {
      // Elements on level 0 are drawn (other programs write their
      // elements there). A component of an open complex takes the
      // header's level: on level 0 it makes no shape of its own but still
      // goes into the complex (below).
      if (filtered) break;
      readCore();
      produced = true;
      switch (type_) {
        case 3: {
          const TGIS_Point a = readPoint(), b = readPoint();
          if (GisIsSamePoint(a, b)) {
            f.Kind = TGIS_DgnKind::Point;
            f.Points = {a};
          } else {
            f.Kind = TGIS_DgnKind::Line;
            f.Points = {a, b};
          }
          addToComplex({a, b});
          break;
        }
        case 4: case 6: case 11: {
          // The word at 36 is the vertex count. Shapes (type 6) go neither into a complex nor into
          // its count.
          const int64_t count = wordAt(36);
          pos_ = 38;
          f.Kind = type_ == 6 ? TGIS_DgnKind::Polygon : TGIS_DgnKind::Line;
          readVertices(f, count, type_ == 11);
          if (type_ != 6) addToComplex(f.Points);
          break;
        }
        case 15: case 16: {
          // Angles are stored in 1/360000 degree. The sweep is sign and magnitude: raw 0x80000000
          // | 3240000 is -9 degrees, and a zero sweep means a full 360.
          double start = 0, sweep = 2 * kPi;
          if (type_ == 16) {
            start = readInt() / 360000.0 * kPi / 180;
            const uint32_t raw = uint32_t(readInt());
            double deg = double(raw & 0x7FFFFFFFu) / 360000.0;
            if (raw & 0x80000000u) deg = -deg;
            if (deg == 0) deg = 360;
            sweep = deg * kPi / 180;
          }
          // Semi-axes are lengths, so they are scaled without subtracting the origin, unlike the
          // centre.
          const double a = readDouble() * scale_, b = readDouble() * scale_;
          double rotation = 0, cx, cy;
          if (!is3D_) {
            rotation = readInt() / 360000.0 * kPi / 180;
            cx = (readDouble() - originX_) * scale_;
            cy = (readDouble() - originY_) * scale_;
          } else {
            // In 3-D, 16 bytes are passed over and the ellipse keeps rotation 0; its elevation
            // comes from a third double.
            pos_ += 16;
            cx = (readDouble() - originX_) * scale_;
            cy = (readDouble() - originY_) * scale_;
            elevation_ = (readDouble() - originZ_) * scale_;
          }
          f.Kind = TGIS_DgnKind::Line;
          GisDgnStrokeArc(cx, cy, a, b, start, sweep, rotation, f.Points);
          break;
        }
        case 17: {
          f.Kind = TGIS_DgnKind::Point;
          f.Justification = byteAt(37);
          pos_ = 46;
          double degrees = 0;
          // Rotation is kept in whole degrees: raw 16200000 gives 45, LabelAngle -45 and Rotation
          // pi/4. A zero angle stays 0 instead of becoming -0.
          if (!is3D_) degrees = std::trunc(readInt() / 360000.0);
          else pos_ += 16;
          f.LabelAngle = degrees == 0 ? 0 : -degrees;
          f.Rotation = degrees * kPi / 180;
          pos_ = is3D_ ? 62 : 50;
          const TGIS_Point origin = readPoint();
          // Only the element right after a cell header sees afterCell_, because any other element
          // clears it (below); a second text after a cell keeps its own origin.
          f.Points = {afterCell_ ? cellOrigin_ : origin};
          // The byte after the length is skipped.
          const size_t n = readByte();
          readByte();
          f.HasLabel = true;
          if (n > 0) f.Label = readString(n);
          break;
        }
        case 21: {
          const int64_t count = wordAt(36);
          pos_ = 38;
          TGIS_DgnFeature poles;
          readVertices(poles, count, false);
          f.Kind = TGIS_DgnKind::Line;
          // Four samples per pole: 5 poles give 20 samples and 21 points.
          GisDgnSampleBSpline(poles.Points, 4 * int64_t(poles.Points.size()), f.Points);
          break;
        }
      }
      break;
    }
    default: break;
  }
  // Cleared by every element but a cell header, whether or not it produced a feature.
  if (type_ != 2) afterCell_ = false;
  if (!produced) return false;
  const bool counted = type_ == 3 || type_ == 4 || type_ == 11;
  if (counted && inComplex_ && complexBit_) {
    // Counts down to zero; a header that announced 0 components is closed by its first one. The
    // accumulator takes its attributes only when the header had linkages, and its elevation from
    // the last component.
    if (--expected_ <= 0) {
      if (!headerLinks_.empty()) {
        accumulator_.HasAttributes = true;
        accumulator_.Level = headerLevel_;
        accumulator_.Elevation = elevation_;
        accumulator_.Links = headerLinks_;
      }
      ready_ = true;
      inComplex_ = false;
    }
  }
  // No uid is taken for such a component, so the uids of produced features stay consecutive.
  if (level_ == 0 && counted && complexBit_) return false;
  takeUid(f, position, counterBefore);
  fillCommon(f);
  return true;
}

// A completed complex is returned before any further reading, so it follows directly after its
// last component.
bool TGIS_DgnV7Reader::Next(TGIS_DgnFeature& f) {
  for (;;) {
    if (ready_) {
      ready_ = false;
      f = accumulator_;
      return true;
    }
    if (eof_) return false;
    if (readShape(f)) return true;
  }
}

// Scans with fetchElement from the file's start and ends with Rewind, so calling it between Next
// calls puts reading back at uid 0. Units come from each design file header met on the way.
TGIS_Extent TGIS_DgnV7Reader::RangeExtent() {
  TGIS_Extent ext = GisNoWorld();
  bool any = false;
  stream_->Seek(0, soBeginning);
  eof_ = false;
  while (fetchElement()) {
    if (type_ == 9) {
      const int32_t uorPerSub = intAt(1112), subPerMaster = intAt(1116);
      if (uorPerSub != 0 && subPerMaster != 0) {
        originX_ = doubleAt(1240);
        originY_ = doubleAt(1248);
        originZ_ = is3D_ ? doubleAt(1256) : 0;
        scale_ = 1.0 / (double(uorPerSub) * double(subPerMaster));
      }
      continue;
    }
    static constexpr int kDrawn[] = {2, 3, 4, 6, 11, 15, 16, 17, 21};
    if (deleted_ || cellLibrary_ || data_.size() - 4 < 32 ||
        std::find(std::begin(kDrawn), std::end(kDrawn), type_) == std::end(kDrawn))
      continue;
    // Range values are unsigned, offset by 2^31 (read as signed, every
    // range near the origin would lie near -2^32).
    auto readExt = [&]() { return double(uint32_t(readInt())) - 2147483648.0; };
    auto readXExt = [&]() { return (readExt() - originX_) * scale_; };
    auto readYExt = [&]() { return (readExt() - originY_) * scale_; };
    auto readZExt = [&]() { return (readExt() - originZ_) * scale_; };
    // Range words sit at offset 4: X low, Y low, a Z low that is read and dropped, then X high and
    // Y high.
    pos_ = 4;
    TGIS_Extent e;
    e.XMin = readXExt();
    e.YMin = readYExt();
    readZExt();
    e.XMax = readXExt();
    e.YMax = readYExt();
    // The first range found seeds the extent; with none, GisNoWorld is returned.
    ext = any ? GisMaxExtent(ext, e) : e;
    any = true;
  }
  Rewind();
  return ext;
}

// ====================================================================== V8

namespace {

// Reads of one element: little-endian, zeros past its end.
struct V8Cursor {
  const uint8_t* base;
  size_t pos, end;
  // pos <= end fails once skip has parked pos at end + 1, so after an overrun every read gives 0.
  bool room(size_t n) const { return pos <= end && end - pos >= n; }
  // A skip past the end leaves pos at end + 1, where room() fails and left() gives 0.
  void skip(size_t n) { pos = pos + n > end ? end + 1 : pos + n; }
  int32_t i32() {
    const int32_t v = room(4) ? int32_t(le32(base + pos)) : 0;
    skip(4);
    return v;
  }
  uint16_t u16() {
    const uint16_t v = room(2) ? le16(base + pos) : 0;
    skip(2);
    return v;
  }
  uint32_t u32() {
    const uint32_t v = room(4) ? le32(base + pos) : 0;
    skip(4);
    return v;
  }
  uint8_t u8() {
    const uint8_t v = room(1) ? base[pos] : 0;
    skip(1);
    return v;
  }
  double f64() {
    const double v = room(8) ? leDouble(base + pos) : 0;
    skip(8);
    return v;
  }
  size_t left() const { return pos < end ? end - pos : 0; }
};

// The listed ids are read by readAttributeLinkages as entity and MsLink pairs; other ids are not.
bool isDatabaseLinkage(uint16_t id) {
  switch (id) {
    case 0x1971: case 0x3948: case 0x3A77: case 0x4F58: case 0x5800: case 0x5E62: case 0x6091: case 0x71FB:
      return true;
    default: return false;
  }
}

}  // namespace

// A header too short for these offsets reads zeros: origin 0 and, as a zero unit count is refused,
// scale 1. Example 1000 units per master unit gives scale 0.001.
void TGIS_DgnV8Reader::readRootModelHeader(const std::vector<uint8_t>& h) {
  V8Cursor c{h.data(), 4212, h.size()};
  originX_ = c.f64();
  originY_ = c.f64();
  originZ_ = c.f64();
  c.pos = 4324;
  const double uors = c.f64();
  scale_ = uors != 0 && std::isfinite(uors) ? 1.0 / uors : 1.0;
}

void TGIS_DgnV8Reader::parseStream(const std::vector<uint8_t>& run, std::vector<TGIS_DgnFeature>& features) {
  const uint8_t* base = run.data();
  const size_t size = run.size();
  // pendingOrder is set by a type 27 element and consumed by the next type 21; while it is
  // nonzero, current keeps pointing at the type 27's feature so the poles land there.
  int32_t pendingOrder = 0;  // 0: none
  long current = -1;         // index of the current shape
  std::vector<size_t> gathering;
  int64_t complexOutstanding = 0;
  int64_t cellComponents = 0;
  std::array<TGIS_DgnLinkage, GIS_DGN_MAX_LINKAGES> links{};
  int32_t linkCount = 0;
  // Uids continue after the highest already in features, so successive runs never reuse one.
  int32_t nextUid = features.empty() ? 0 : features.back().Uid;
  for (const TGIS_DgnFeature& f : features) nextUid = std::max(nextUid, f.Uid);

  size_t p = 0;
  while (p < size) {
    if (pendingOrder == 0) current = -1;
    const size_t start = p;
    V8Cursor c{base, start, size};
    // header
    c.skip(4);
    const int32_t type = c.u16();
    const uint16_t flags = c.u16();
    const uint64_t words = c.u32();
    // next counts from start: a word count of 50 puts the following element at start + 104. The
    // cursor's end is cut to the run, so no read leaves this element.
    const uint64_t next = uint64_t(start) + 4 + 2 * words;
    const size_t end = size_t(std::min<uint64_t>(next, size));
    c.end = end;
    c.skip(4);
    const int32_t level = c.i32();
    c.pos = start + 36;
    bool is3D = false, ignore = false;
    int32_t klass = 0, style = 0, weight = 0, color = 0;
    if (flags & 0x1000) {
      c.skip(8);
      const uint16_t props = c.u16();
      klass = props & 0x0F;
      ignore = (props & 0x80) != 0;
      is3D = (props & 0x0800) != 0;
      c.skip(2);
      style = c.i32();
      weight = c.i32();
      color = c.i32();
    }
    (void)klass;
    // Weight and colour both -1 take the values of the level's entry from levels_ (filled by type
    // 95 elements, possibly in an earlier run); an unknown level gives 0 for both.
    if (weight == -1 && color == -1) {
      auto it = std::find_if(levels_.begin(), levels_.end(), [&](const TGIS_DgnLevel& l) { return l.Id == level; });
      if (it != levels_.end()) {
        style = it->Style;
        weight = it->Weight;
        color = it->Color;
      } else {
        weight = 0;
        color = 0;
      }
    }
    // Indices count from 1 as in version 7; a colour word out of the
    // table (any 32-bit value may stand there) keeps out of range.
    if (color < INT32_MAX) color += 1;
    // With the display block the body starts at 108, without it at 36.
    c.pos = start + 108;
    if (!(flags & 0x1000)) c.pos = start + 36;

    // The Z of the last point read (3-D elements; 0 in 2-D ones).
    double lastZ = 0;
    auto point = [&]() {
      TGIS_Point pt;
      pt.X = (c.f64() - originX_) * scale_;
      pt.Y = (c.f64() - originY_) * scale_;
      lastZ = is3D ? (c.f64() - originZ_) * scale_ : 0;
      return pt;
    };
    auto add = [&](TGIS_DgnFeature& f, const TGIS_Point& pt) {
      // Points with a coordinate of magnitude 1e20 or more are dropped, so a feature may hold
      // fewer points than were read.
      if (std::fabs(pt.X) < 1e20 && std::fabs(pt.Y) < 1e20) f.Points.push_back(pt);
    };
    // The reference is used only within the same element; a later push_back may move the vector.
    auto prepareShape = [&](TGIS_DgnKind kind) -> TGIS_DgnFeature& {
      TGIS_DgnFeature f;
      f.Kind = kind;
      f.Uid = ++nextUid;
      f.Type = type;
      features.push_back(std::move(f));
      current = long(features.size()) - 1;
      return features.back();
    };
    bool isCellHeader = false;
    // Reads the rest of the element in records: two words, then 12 more bytes for a database
    // linkage or a fill record; any other id consumes only its 4 bytes. Inside a cell, a component
    // keeps at least the previous element's count, and the slots past its own come from the
    // previous element's linkages.
    auto readAttributeLinkages = [&]() {
      const int32_t previous = linkCount;
      linkCount = 0;
      int32_t fill = 0;
      while (c.left() >= 6) {
        c.u16();
        const uint16_t id = c.u16();
        if (isDatabaseLinkage(id)) {
          c.skip(2);
          TGIS_DgnLinkage l;
          l.Entity = c.u16();
          l.MsLink = int32_t(c.u32());
          c.skip(4);
          if (linkCount < GIS_DGN_MAX_LINKAGES) links[size_t(linkCount++)] = l;
        } else if (id == 0x0041) {
          c.skip(4);
          fill = c.u8() + 1;
          c.skip(7);
        }
      }
      maxLinks_ = std::max(maxLinks_, linkCount);
      if (current >= 0) {
        if (cellComponents > 0) {
          if (previous > 0) linkCount = std::max(linkCount, previous);
          if (!isCellHeader) --cellComponents;
        }
        TGIS_DgnFeature& f = features[size_t(current)];
        // Fill applies to polygons only.
        f.Fill = f.Kind == TGIS_DgnKind::Polygon ? fill : 0;
        f.Links.assign(links.begin(), links.begin() + linkCount);
      }
      // Whatever the records covered, the cursor ends at the element's end.
      c.pos = end;
    };
    // Only types 4, 6 and 11 are gathered. A header announcing 3 yields one Complex naming the
    // next three such features, by their index in features.
    auto gather = [&]() {
      if (complexOutstanding <= 0 || current < 0) return;
      gathering.push_back(size_t(current));
      if (--complexOutstanding == 0) {
        Complexes.push_back({gathering});
        gathering.clear();
      }
    };
    // Ellipse or arc body after the angles.
    auto ellipse = [&](double startAngle, double sweep) {
      // Angles and rotation are radians held as doubles; in 3-D 32 bytes are passed over and
      // rotation stays 0.
      const double a = c.f64() * scale_, b = c.f64() * scale_;
      double rotation = 0;
      if (is3D) c.skip(32);
      else rotation = c.f64();
      const TGIS_Point centre = point();
      TGIS_DgnFeature& f = prepareShape(TGIS_DgnKind::Line);
      std::vector<TGIS_Point> pts;
      GisDgnStrokeArc(centre.X, centre.Y, a, b, startAngle, sweep, rotation, pts);
      for (const TGIS_Point& pt : pts) add(f, pt);
      readAttributeLinkages();
    };
    auto vertexCount = [&](int32_t count) {
      // No more vertices than the element holds.
      const size_t width = is3D ? 24 : 16;
      // Example: 2-D with 100 bytes left allows at most 6 vertices.
      return std::clamp<int64_t>(count, 0, int64_t(c.left() / width));
    };

    bool stop = false;
    // The 0x80 property bit sends the element to no case, so it yields no shape.
    const int32_t decodeType = ignore ? -1 : type;
    switch (decodeType) {
      case 2: {
        // The component count is counted down by readAttributeLinkages, once per following
        // component.
        cellComponents = c.i32();
        c.skip(4);
        isCellHeader = true;
        point();
        point();
        c.skip(is3D ? 72 : 32);
        point();
        prepareShape(TGIS_DgnKind::Point);
        readAttributeLinkages();
        break;
      }
      case 3: {
        const TGIS_Point a = point(), b = point();
        TGIS_DgnFeature& f = prepareShape(GisIsSamePoint(a, b) ? TGIS_DgnKind::Point : TGIS_DgnKind::Line);
        add(f, a);
        if (f.Kind == TGIS_DgnKind::Line) add(f, b);
        readAttributeLinkages();
        break;
      }
      case 4: case 6: case 11: {
        const int32_t raw = c.i32();
        c.skip(4);
        const int64_t count = vertexCount(raw);
        TGIS_DgnFeature& f = prepareShape(type == 6 ? TGIS_DgnKind::Polygon : TGIS_DgnKind::Line);
        for (int64_t i = 0; i < count; ++i) {
          const TGIS_Point pt = point();
          // As in version 7, a type 11 loses its first two and last two vertices.
          if (type != 11 || (i >= 2 && i <= count - 3)) add(f, pt);
        }
        gather();
        readAttributeLinkages();
        break;
      }
      case 5:
        if (level == 1) {
          c.skip(2);
          for (size_t i = 0; i < 256; ++i)
            for (size_t k = 0; k < 3; ++k) colors_[i][k] = c.u8();
        }
        // stop ends the run after this element; elements after a colour table in the same run are
        // not decoded.
        stop = true;
        break;
      case 12: case 14:
        // The header makes no feature of its own; current stays -1, so its linkages are read but
        // attached to nothing.
        complexOutstanding = c.i32();
        c.skip(4);
        gathering.clear();
        readAttributeLinkages();
        break;
      case 15: ellipse(0, 2 * kPi); break;
      case 16: {
        const double s = c.f64(), w = c.f64();
        ellipse(s, w);
        break;
      }
      case 17: {
        c.skip(4);
        const int32_t just = c.u16();
        const size_t n = c.u16();
        c.skip(32);
        double rotation = 0;
        if (is3D) c.skip(32);
        else rotation = c.f64();
        const TGIS_Point origin = point();
        c.skip(2);
        std::string text;
        // A text starting with bytes FF FE loses its first four bytes.
        for (size_t i = 0; i < n && c.room(1); ++i) text.push_back(char(c.u8()));
        if (n > 2 && text.size() >= 2 && uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE)
          text.erase(0, std::min<size_t>(4, text.size()));
        TGIS_DgnFeature& f = prepareShape(TGIS_DgnKind::Point);
        add(f, origin);
        f.Justification = just;
        if (n > 0) {
          f.HasLabel = true;
          f.Label = text;
          // Degrees, as the version 7 texts give it.
          f.LabelAngle = -rotation * 180 / kPi;
          f.Rotation = rotation;
        }
        readAttributeLinkages();
        break;
      }
      case 21: {
        const int32_t raw = c.i32();
        c.skip(4);
        const int64_t count = vertexCount(raw);
        std::vector<TGIS_Point> poles;
        for (int64_t i = 0; i < count; ++i) poles.push_back(point());
        // Without a pending type 27 a curve has order 4, and a type 21 with no pending header has
        // no feature to fill, so its poles are dropped.
        const int64_t order = pendingOrder != 0 ? pendingOrder : 4;
        if (current >= 0) {
          // Samples are bounded: an order outside what a curve can have
          // makes the file bad rather than a huge allocation.
          if (order > cc::limits::MaxDgnSplineOrder)
            throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, "B-spline order", 3);
          std::vector<TGIS_Point> pts;
          // An order of -1 (no valid order) leaves the feature without points. Example: 5 poles of
          // order 4 give 20 samples and 21 points.
          if (order > 0) GisDgnSampleBSpline(poles, count * order, pts);
          for (const TGIS_Point& pt : pts) add(features[size_t(current)], pt);
        }
        pendingOrder = 0;
        c.pos = end;
        break;
      }
      case 27: {
        c.skip(4);
        const int32_t fl = c.i32();
        int64_t order = c.i32();
        // Any of the flag bits in 0x1E0000 adds 2 to the order.
        if (fl & 0x1E0000) order += 2;
        pendingOrder = int32_t(std::clamp<int64_t>(order, -1, int64_t(INT32_MAX)));
        if (pendingOrder == 0) pendingOrder = -1;  // pending, and no valid order
        c.skip(4);
        // This feature is the one the following type 21 fills.
        prepareShape(TGIS_DgnKind::Line);
        readAttributeLinkages();
        break;
      }
      case 95:
        // Level records are appended as found; find_if above takes the first with a matching id.
        if (level == 1) {
          TGIS_DgnLevel l;
          l.Id = c.i32();
          c.skip(28);
          l.Style = c.i32();
          l.Weight = c.i32();
          l.Color = c.i32();
          levels_.push_back(l);
        }
        break;
      default: break;
    }
    // Applied after every element that has a current feature, so a type 21 overwrites its type 27
    // header's level and symbology with its own.
    if (current >= 0) {
      TGIS_DgnFeature& f = features[size_t(current)];
      f.Level = level;
      // As in version 7: the Z of the last vertex read (0 in 2-D).
      f.Elevation = lastZ;
      f.Color = color;
      f.Weight = weight;
      f.Style = style;
      f.HasAttributes = true;
    }
    if (stop) break;
    // A word count of 0 still moves on by 4 bytes, so the loop always advances.
    p = size_t(std::min<uint64_t>(next, size));
  }
}
