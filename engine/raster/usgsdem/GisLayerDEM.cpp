#include "engine/raster/usgsdem/GisLayerDEM.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "engine/raster/bil/GisLayerBIL.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

constexpr size_t HeaderBytes = 1024;
constexpr size_t BlockBytes = 1024;
constexpr size_t ProfileHead = 144;
constexpr size_t ElevationWidth = 6;

std::string_view trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\r' || t.front() == '\n')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
  return t;
}

// A fixed-width real: blanks around, "D" exponents as "E".
bool real(std::string_view field, double& v) {
  std::string t(trim(field));
  for (char& c : t)
    if (c == 'D' || c == 'd') c = 'E';
  if (t.empty()) return false;
  const char* b = t.data();
  if (*b == '+') ++b;
  auto r = std::from_chars(b, t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
}

bool integer(std::string_view field, int32_t& v) {
  const std::string_view t = trim(field);
  if (t.empty()) return false;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// The profile area as a sequence of blocks: 1024-byte blocks of a file
// without line breaks, or the lines of one with them. Fields never span
// two blocks; what is left at a block's end that cannot hold a field is
// fill.
class Blocks {
public:
  Blocks(std::string_view text, size_t start) : text_(text), pos_(start) {
    lines_ = text.find('\n', start) != std::string_view::npos;
    next();
  }
  bool AtEnd() const { return block_.empty() && pos_ >= text_.size(); }
  // The next n characters of the current block; moves to the next block
  // first when fewer than n are left in this one.
  bool Field(size_t n, std::string_view& out) {
    while (block_.size() - at_ < n) {
      if (!next()) return false;
    }
    out = block_.substr(at_, n);
    at_ += n;
    return true;
  }
  // The next record starts in a fresh block.
  bool NewRecord() { return at_ == 0 ? !block_.empty() : next(); }

private:
  bool next() {
    at_ = 0;
    block_ = {};
    while (pos_ < text_.size()) {
      size_t end;
      if (lines_) {
        end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        block_ = text_.substr(pos_, end - pos_);
        if (!block_.empty() && block_.back() == '\r') block_.remove_suffix(1);
        pos_ = end + 1;
      } else {
        end = std::min(text_.size(), pos_ + BlockBytes);
        block_ = text_.substr(pos_, end - pos_);
        pos_ = end;
      }
      if (!trim(block_).empty()) return true;
    }
    block_ = {};
    return false;
  }
  std::string_view text_;
  size_t pos_;
  bool lines_ = false;
  std::string_view block_;
  size_t at_ = 0;
};

cc::FormatMatch identifyDEM(cc::ByteView head) {
  if (head.size() < HeaderBytes) return cc::FormatMatch::No;
  const std::string_view h(reinterpret_cast<const char*>(head.data()), head.size());
  int32_t level, pattern, refsys, units, elev, sides;
  if (!integer(h.substr(144, 6), level) || !integer(h.substr(150, 6), pattern) ||
      !integer(h.substr(156, 6), refsys) || !integer(h.substr(528, 6), units) ||
      !integer(h.substr(534, 6), elev) || !integer(h.substr(540, 6), sides))
    return cc::FormatMatch::No;
  const bool ok = level >= 1 && level <= 4 && pattern >= 1 && pattern <= 2 && refsys >= 0 &&
                  refsys <= 3 && units >= 0 && units <= 3 && elev >= 1 && elev <= 2 && sides == 4;
  return ok ? cc::FormatMatch::Yes : cc::FormatMatch::No;
}

}  // namespace

TGIS_LayerDEM::TGIS_LayerDEM() = default;
TGIS_LayerDEM::~TGIS_LayerDEM() { Dormant(); }

void TGIS_LayerDEM::readRow(int32_t row, float* out) {
  std::copy_n(Grid.begin() + int64_t(row) * BitWidth, BitWidth, out);
}

void TGIS_LayerDEM::setHdrInfo(std::string_view text) {
  if (text.size() < HeaderBytes) GisRaiseBadFormat(Path);
  const std::string_view h(text.data(), HeaderBytes);
  double corners[8], minz = 0, maxz = 0, resX = 0, resY = 0, resZ = 1;
  int32_t cols = 0;
  bool ok = integer(h.substr(144, 6), LevelCode) && integer(h.substr(528, 6), GroundUnits) &&
            integer(h.substr(534, 6), ElevationUnits) && real(h.substr(816, 12), resX) &&
            real(h.substr(828, 12), resY) && integer(h.substr(858, 6), cols);
  for (int i = 0; ok && i < 8; ++i) ok = real(h.substr(546 + 24 * size_t(i), 24), corners[i]);
  if (!ok || !(resX > 0) || !(resY > 0) || cols < 1) GisRaiseBadFormat(Path);
  real(h.substr(738, 24), minz);
  real(h.substr(762, 24), maxz);
  if (!real(h.substr(840, 12), resZ) || resZ == 0) resZ = 1;
  integer(h.substr(810, 6), AccuracyCode);
  VerticalResolution = resZ;
  double minX = corners[0], maxX = corners[0], minY = corners[1], maxY = corners[1];
  for (int i = 1; i < 4; ++i) {
    minX = std::min(minX, corners[2 * i]), maxX = std::max(maxX, corners[2 * i]);
    minY = std::min(minY, corners[2 * i + 1]), maxY = std::max(maxY, corners[2 * i + 1]);
  }
  // Rows: the lattice of the resolution over the corner box, widened to
  // whole rows (the corners of a projected quadrangle need not lie on the
  // lattice, and its edge profiles run beyond the inner box).
  // Corners written from floating-point origins miss the lattice by a few
  // units in the last place: they count as on it.
  constexpr double onLattice = 1e-6;
  const double top = std::ceil(maxY / resY - onLattice), bottom = std::floor(minY / resY + onLattice);
  const double rows = top - bottom + 1;
  if (!(rows >= 1 && rows <= double(GisGridMaxSide))) GisRaiseBadFormat(Path);
  // Every profile takes at least its head; every cell at most a few bytes
  // of a short profile.
  if (double(cols) * ProfileHead > double(text.size())) GisRaiseBadFormat(Path);
  checkGridSize(cols, int64_t(rows), 1.0, text.size());
  BitWidth = cols;
  BitHeight = int32_t(rows);
  hdr_ = {resX, resY, resZ, top, bottom};
  (void)minz, (void)maxz;
}

void TGIS_LayerDEM::prepareImage(std::string_view text) {
  const double resY = hdr_.resY, resZ = hdr_.resZ, bottom = hdr_.bottom;
  Grid.assign(size_t(BitWidth) * size_t(BitHeight), GisDEMVoid);

  // Profiles, in file order, one per column.
  Blocks b(text, HeaderBytes);
  double firstX = 0;
  for (int32_t c = 0; c < BitWidth; ++c) {
    if (!b.NewRecord()) break;
    std::string_view f;
    int32_t prow, pcol, m, n;
    double x, y, datum;
    if (!b.Field(6, f) || !integer(f, prow) || !b.Field(6, f) || !integer(f, pcol) ||
        !b.Field(6, f) || !integer(f, m) || !b.Field(6, f) || !integer(f, n) || !b.Field(24, f) ||
        !real(f, x) || !b.Field(24, f) || !real(f, y) || !b.Field(24, f) || !real(f, datum) ||
        !b.Field(24, f) || !b.Field(24, f) || m < 0)
      GisRaiseBadFormat(Path);
    if (c == 0) firstX = x;
    // The first post's row counted from the south.
    const int64_t south = std::llround(y / resY - bottom);
    for (int32_t i = 0; i < m; ++i) {
      int32_t v;
      if (!b.Field(ElevationWidth, f)) GisRaiseBadFormat(Path);
      if (!integer(f, v)) GisRaiseBadFormat(Path);
      const int64_t r = int64_t(BitHeight) - 1 - (south + i);
      if (r < 0 || r >= BitHeight || v == int32_t(GisDEMVoid)) continue;
      Grid[size_t(r) * size_t(BitWidth) + size_t(c)] = float(v * resZ + datum);
    }
  }
  hdr_.firstX = firstX;
}

void TGIS_LayerDEM::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxWholeFileBytes);
  struct Release {
    TGIS_LayerDEM* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  const cc::files::InputFile file = GisTakeMainFile(*FilesInfo);
  std::string text;
  if (!file.ReadAll(text)) raiseRead();
  setHdrInfo(text);
  prepareImage(text);
  const double resX = hdr_.resX, resY = hdr_.resY, firstX = hdr_.firstX, top = hdr_.top;

  // Posts are cell centres: the first profile's x, the top post's y.
  double scale = 1;
  if (GroundUnits == 0) scale = 180 / 3.1415926535897932385;
  else if (GroundUnits == 3) scale = 1 / 3600.0;
  const double cx = resX * scale, cy = resY * scale;
  placeByCentre(firstX * scale, top * resY * scale, cx, cy);
  // The coordinates' units come from the ground units (radians and
  // arc-seconds are shown as degrees), not from the elevations' units.
  switch (GroundUnits) {
    case 0: case 3: Units.setUnits(gisUnitsTypeDegreeDecimal); break;
    case 1: Units.setUnits(gisUnitsTypeFoot); break;
    case 2: Units.setUnits(gisUnitsTypeMeter); break;
    default: break;
  }
  if (ElevationUnits == 1) ZUnits.setUnits(gisUnitsTypeFoot);
  else if (ElevationUnits == 2) ZUnits.setUnits(gisUnitsTypeMeter);
  MinZ = 1, MaxZ = 0;
  finishGrid(GisDEMVoid, "USGS Digital Elevation Model ASCII Grid (DEM)", 1.0);
}

void GisRegisterLayerDEM() {
  TGIS_LayerFormat f;
  f.name = "DEM";
  f.description = "Digital Elevation Model (ASCII GRID or SPOT)";
  f.extensions = {"DEM"};
  f.identify = identifyDEM;
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypeGrid;
  f.create = [](const cc::files::OpenInfo& info, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    // Band-interleaved elevations also come as .dem, with their header.
    if (identifyDEM(info.Head()) != cc::FormatMatch::Yes && info.Sibling(".hdr"))
      return std::make_unique<TGIS_LayerBIL>();
    return std::make_unique<TGIS_LayerDEM>();
  };
  GisLayerFormats().Register(std::move(f));
}
