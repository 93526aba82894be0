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

// Sequential reading of a file through a window of a few hundred
// kilobytes, so that a model is never held whole.
class T_DEMWindow {
public:
  T_DEMWindow(const cc::files::InputFile& file, uint64_t size) : file_(file), size_(size) {}
  uint64_t Size() const { return size_; }
  // At least n bytes from pos (fewer only at the end of the file); the view
  // holds until the next call. A failed read gives false.
  bool At(uint64_t pos, size_t n, std::string_view& out) {
    if (pos >= size_) {
      out = {};
      return true;
    }
    n = size_t(std::min<uint64_t>(n, size_ - pos));
    if (pos < start_ || pos + n > start_ + buf_.size()) {
      const size_t want = std::max(n, ChunkBytes);
      const size_t count = size_t(std::min<uint64_t>(want, size_ - pos));
      // Keep what is already there of the range asked for.
      size_t kept = 0;
      if (pos >= start_ && pos < start_ + buf_.size()) {
        kept = size_t(start_ + buf_.size() - pos);
        std::memmove(buf_.data(), buf_.data() + (pos - start_), kept);
      }
      buf_.resize(count);
      while (kept < count) {
        const int64_t r = file_.ReadAt(pos + kept, buf_.data() + kept, count - kept);
        if (r <= 0) return false;
        kept += size_t(r);
      }
      start_ = pos;
    }
    out = std::string_view(buf_.data() + (pos - start_), start_ + buf_.size() - pos);
    return true;
  }

private:
  static constexpr size_t ChunkBytes = size_t(256) << 10;
  const cc::files::InputFile& file_;
  uint64_t size_;
  std::string buf_;
  uint64_t start_ = 0;
};

namespace {

constexpr size_t HeaderBytes = 1024;
constexpr size_t BlockBytes = 1024;
constexpr size_t ProfileHead = 144;
constexpr size_t ElevationWidth = 6;

bool blank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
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

// A fixed-width integer: blanks around, an optional minus, digits only.
// Read by hand: the elevations are nearly all of a model's bytes.
bool integer(std::string_view field, int32_t& v) {
  const char* p = field.data();
  const char* e = p + field.size();
  while (p < e && blank(*p)) ++p;
  while (e > p && blank(e[-1])) --e;
  const bool minus = p < e && *p == '-';
  if (minus) ++p;
  if (p == e || e - p > 10) return false;
  int64_t n = 0;
  for (; p < e; ++p) {
    const unsigned d = unsigned(*p) - '0';
    if (d > 9) return false;
    n = n * 10 + d;
  }
  if (minus) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return false;
  v = int32_t(n);
  return true;
}

// The profile area as a sequence of blocks: 1024-byte blocks of a file
// without line breaks, or the lines of one with them. Fields never span
// two blocks; what is left at a block's end that cannot hold a field is
// fill. A blocked reading stops (SawLineBreak) at the first line break it
// meets: the file is then read again as lines.
class Blocks {
public:
  Blocks(T_DEMWindow& w, uint64_t start, bool lines) : w_(w), pos_(start), lines_(lines) {}
  bool SawLineBreak() const { return sawBreak_; }
  bool Failed() const { return failed_; }
  uint64_t Position() const { return pos_; }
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
  // The whole fields of n characters left in the current block.
  size_t FieldsLeft(size_t n) const { return (block_.size() - at_) / n; }
  // The next record starts in a fresh block.
  bool NewRecord() { return at_ == 0 && started_ ? !block_.empty() : next(); }

private:
  bool next() {
    started_ = true;
    at_ = 0;
    block_ = {};
    while (!sawBreak_ && !failed_ && pos_ < w_.Size()) {
      std::string_view v;
      if (lines_) {
        size_t want = 4096;
        size_t end;
        for (;;) {
          if (!w_.At(pos_, want, v)) return fail();
          end = v.find('\n');
          if (end != std::string_view::npos || pos_ + v.size() >= w_.Size()) break;
          want = v.size() * 2;
        }
        if (end == std::string_view::npos) end = v.size();
        block_ = v.substr(0, end);
        if (!block_.empty() && block_.back() == '\r') block_.remove_suffix(1);
        pos_ += end + 1;
      } else {
        if (!w_.At(pos_, BlockBytes, v)) return fail();
        block_ = v.substr(0, BlockBytes);
        if (std::memchr(block_.data(), '\n', block_.size())) {
          sawBreak_ = true;
          block_ = {};
          return false;
        }
        pos_ += block_.size();
      }
      if (!trim(block_).empty()) return true;
    }
    block_ = {};
    return false;
  }
  bool fail() {
    failed_ = true;
    block_ = {};
    return false;
  }
  T_DEMWindow& w_;
  uint64_t pos_;
  bool lines_;
  bool sawBreak_ = false, failed_ = false, started_ = false;
  std::string_view block_;
  size_t at_ = 0;
};

// Whether a line break lies at or after pos.
bool lineBreakFrom(T_DEMWindow& w, uint64_t pos, bool& failed) {
  std::string_view v;
  while (pos < w.Size()) {
    if (!w.At(pos, size_t(1) << 20, v)) {
      failed = true;
      return false;
    }
    if (std::memchr(v.data(), '\n', v.size())) return true;
    pos += v.size();
  }
  return false;
}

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
  const size_t w = size_t(BitWidth), at = size_t(row) * w;
  const double resZ = hdr_.resZ;
  auto put = [&](const auto* raw) {
    for (size_t c = 0; c < w; ++c) {
      const int32_t v = raw[at + c];
      out[c] = v == int32_t(GisDEMVoid) ? GisDEMVoid : float(v * resZ + datum_[c]);
    }
  };
  if (!raw16_.empty()) put(raw16_.data());
  else if (!raw32_.empty()) put(raw32_.data());
  else std::fill_n(out, w, GisDEMVoid);
}

void TGIS_LayerDEM::setHdrInfo(std::string_view h, uint64_t fileSize) {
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
  hdr_ = {};
  hdr_.resX = resX, hdr_.resY = resY, hdr_.resZ = resZ, hdr_.minY = minY, hdr_.maxY = maxY;
  BitWidth = cols;
  // Every profile takes at least its head; every cell at most a few bytes
  // of a short profile.
  if (double(cols) * ProfileHead > double(fileSize)) GisRaiseBadFormat(Path);
  setRows(0, fileSize);
}

// Rows: the lattice of the resolution through the posts, over the corner
// box widened to whole rows (the corners of a projected quadrangle need
// not lie on the lattice, and its edge profiles run beyond the inner box).
// The lattice passes through multiples of the resolution; for a
// geographic model whose posts lie off them (GDAL writes a grid whose
// origin is a cell corner on a whole number of arc-seconds with its posts,
// and corners, half a cell off), through the posts, as GDAL reads it.
void TGIS_LayerDEM::setRows(double shift, uint64_t fileSize) {
  // Corners written from floating-point origins miss the lattice by a few
  // units in the last place: they count as on it.
  constexpr double onLattice = 1e-6;
  const double resY = hdr_.resY;
  double top, bottom;
  if (shift == 0) {
    top = std::ceil(hdr_.maxY / resY - onLattice), bottom = std::floor(hdr_.minY / resY + onLattice);
  } else {
    top = std::ceil(hdr_.maxY / resY - shift - onLattice);
    bottom = std::floor(hdr_.minY / resY - shift + onLattice);
  }
  const double rows = top - bottom + 1;
  if (!(rows >= 1 && rows <= double(GisGridMaxSide))) GisRaiseBadFormat(Path);
  checkGridSize(BitWidth, int64_t(rows), 1.0, fileSize);
  BitHeight = int32_t(rows);
  hdr_.top = top, hdr_.bottom = bottom, hdr_.shift = shift;
}

// The profiles, in file order, one per column. False when a blocked
// reading met a line break (the file is then read as lines).
bool TGIS_LayerDEM::prepareImage(T_DEMWindow& w, bool lines, uint64_t& end) {
  const double resY = hdr_.resY;
  raw16_.clear(), raw32_.clear();
  datum_.assign(size_t(BitWidth), 0.0);
  bool sized = false;
  Blocks b(w, HeaderBytes, lines);
  auto bad = [&]() {
    if (b.Failed()) raiseRead();
    if (b.SawLineBreak()) return false;
    GisRaiseBadFormat(Path);
  };
  // Cells as the elevations written (the void value where none is), 16-bit
  // while every elevation fits, else 32-bit.
  auto store = [&](size_t at, int32_t v) {
    if (!raw16_.empty()) {
      if (v >= INT16_MIN && v <= INT16_MAX) {
        raw16_[at] = int16_t(v);
        return;
      }
      raw32_.assign(raw16_.begin(), raw16_.end());
      std::vector<int16_t>().swap(raw16_);
    }
    raw32_[at] = v;
  };
  double firstX = 0;
  for (int32_t c = 0; c < BitWidth; ++c) {
    // Record A declares the profiles: a file that ends before all of them
    // was cut short (never read with the missing columns void).
    if (!b.NewRecord()) return bad();
    std::string_view f;
    int32_t prow, pcol, m, n;
    double x, y, datum;
    if (!b.Field(6, f) || !integer(f, prow) || !b.Field(6, f) || !integer(f, pcol) ||
        !b.Field(6, f) || !integer(f, m) || !b.Field(6, f) || !integer(f, n) || !b.Field(24, f) ||
        !real(f, x) || !b.Field(24, f) || !real(f, y) || !b.Field(24, f) || !real(f, datum) ||
        !b.Field(24, f) || !b.Field(24, f) || m < 0)
      return bad();
    if (c == 0) {
      firstX = x;
      // A geographic model's lattice passes through its posts.
      const double u = y / resY, shift = u - std::round(u);
      if ((GroundUnits == 0 || GroundUnits == 3) && std::abs(shift) > 1e-6) setRows(shift, w.Size());
    }
    if (!sized) {
      raw16_.assign(size_t(BitWidth) * size_t(BitHeight), int16_t(GisDEMVoid));
      sized = true;
    }
    datum_[size_t(c)] = datum;
    // The first post's row counted from the south.
    const int64_t south = hdr_.shift == 0 ? std::llround(y / resY - hdr_.bottom)
                                          : std::llround(y / resY - hdr_.shift - hdr_.bottom);
    const int64_t height = BitHeight;
    int64_t r = height - 1 - south;
    for (int32_t i = 0; i < m;) {
      // The whole fields of this block at once.
      size_t k = std::min<size_t>(b.FieldsLeft(ElevationWidth), size_t(m - i));
      if (k == 0) k = 1;
      for (; k > 0; --k, ++i, --r) {
        int32_t v;
        if (!b.Field(ElevationWidth, f) || !integer(f, v)) return bad();
        if (r < 0 || r >= height || v == int32_t(GisDEMVoid)) continue;
        store(size_t(r) * size_t(BitWidth) + size_t(c), v);
      }
    }
  }
  if (!sized) raw16_.assign(size_t(BitWidth) * size_t(BitHeight), int16_t(GisDEMVoid));
  if (b.Failed()) raiseRead();
  if (b.SawLineBreak()) return false;
  hdr_.firstX = firstX;
  end = b.Position();
  return true;
}

void TGIS_LayerDEM::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxWholeFileBytes);
  struct Release {
    TGIS_LayerDEM* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  const cc::files::InputFile file = GisTakeMainFile(*FilesInfo);
  if (!file.IsOpen()) raiseRead();
  T_DEMWindow w(file, file.Size());
  std::string_view head;
  if (!w.At(0, HeaderBytes, head)) raiseRead();
  if (head.size() < HeaderBytes) GisRaiseBadFormat(Path);
  setHdrInfo(head.substr(0, HeaderBytes), file.Size());
  const Header header = hdr_;
  const int32_t rows = BitHeight;
  // Profiles come in 1024-byte blocks, or in lines when the file holds any
  // line break after the header.
  bool lines = false;
  if (!w.At(HeaderBytes, size_t(64) << 10, head)) raiseRead();
  lines = head.find('\n') != std::string_view::npos;
  bool done = false;
  uint64_t end = HeaderBytes;
  if (!lines) {
    try {
      done = prepareImage(w, false, end);
    } catch (const EGIS_Exception&) {
      // A blocked reading that fails may be of a file of lines whose first
      // line break lies further on.
      bool failed = false;
      if (!lineBreakFrom(w, HeaderBytes, failed)) throw;
    }
    if (done) {
      bool failed = false;
      done = !lineBreakFrom(w, end, failed);
      if (failed) raiseRead();
    }
  }
  if (!done) {
    hdr_ = header, BitHeight = rows;
    prepareImage(w, true, end);
  }
  const double resX = hdr_.resX, resY = hdr_.resY, firstX = hdr_.firstX;
  const double topY = hdr_.shift == 0 ? hdr_.top * resY : (hdr_.top + hdr_.shift) * resY;

  // Posts are cell centres: the first profile's x, the top post's y.
  double scale = 1;
  if (GroundUnits == 0) scale = 180 / 3.1415926535897932385;
  else if (GroundUnits == 3) scale = 1 / 3600.0;
  const double cx = resX * scale, cy = resY * scale;
  placeByCentre(firstX * scale, topY * scale, cx, cy);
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
