/*
 * Decodes frames of CADRG and CIB raster products. Construction reads a table of contents, bare or
 * inside an NITF header found by GisCADRGHeaderStart, and loads its boundary rectangles, frame
 * records and path records; FindFrame locates a frame by boundary, row and column, and
 * frameFilePath turns it into a file path. Frame files are decoded into a small cache of slots
 * picked by loadFrameViaCache, and GetFrameRowRGB and GetFrameBitmap read the current slot. Every
 * parse goes through Bytes, whose range checks throw OutOfFile, which the entry points turn into
 * bad-format or read errors. Each 12-bit code picks a 4 x 4 kernel of colour indices from four
 * lookup tables.
 */
#include "engine/raster/cadrg/GisFileCADRGDecoder.h"

#include <algorithm>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "platform/Limits.h"

namespace {

// Component ids of the location sections.
enum : uint16_t {
  LocBoundarySection = 148,
  LocBoundaryTable = 149,
  LocFrameIndexSection = 150,
  LocFrameIndexTable = 151,
  LocCoverage = 130,
  LocCompressionSection = 131,
  LocCompressionLookup = 132,
  LocColorSection = 134,
  LocColormap = 135,
  LocImageDescription = 136,
  LocDisplayParameters = 137,
  LocMask = 138,
  LocSpatialData = 140,
};

// Fixed record sizes of the boundary, frame index, location, lookup and colormap tables.
constexpr size_t BoundaryRecordBytes = 132;
constexpr size_t FrameIndexRecordBytes = 33;
constexpr size_t LocationRecordBytes = 10;
constexpr size_t LocationHeadBytes = 14;
constexpr size_t LookupRecordBytes = 14;
constexpr size_t ColormapRecordBytes = 17;
// One lookup table: 4096 records of four 8-bit values.
constexpr size_t TableBytes = 4096 * 4;
// Marks an absent mask table or an absent subframe in the mask table.
constexpr uint32_t NoOffset = 0xFFFFFFFFu;
// The NITF search covers file bytes 360 to 1383.
constexpr size_t NitfHeaderSearchStart = 360;
constexpr size_t NitfHeaderSearchBytes = 1024;
constexpr char RpfHeaderTag[] = "RPFHDR00048";

// A structure that leaves the file.
struct OutOfFile {};

// Bounded reads of a file's bytes in its byte order.
struct Bytes {
  const uint8_t* p;
  size_t n;
  bool swap;
  // off is checked against n before len is compared with n - off, so off + len cannot wrap: with n
  // 100, off 98 and len 4, 4 > 2 throws.
  void need(uint64_t off, uint64_t len) const {
    if (off > n || len > n - off) throw OutOfFile{};
  }
  uint8_t u8(uint64_t off) const {
    need(off, 1);
    return p[off];
  }
  template <class T>
  T get(uint64_t off) const {
    need(off, sizeof(T));
    uint8_t b[sizeof(T)];
    std::memcpy(b, p + off, sizeof(T));
    if (swap) TGIS_FileCADRGDecoder::doSwap(b, int32_t(sizeof(T)));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
  }
  uint16_t u16(uint64_t off) const { return get<uint16_t>(off); }
  uint32_t u32(uint64_t off) const { return get<uint32_t>(off); }
  double f64(uint64_t off) const { return get<double>(off); }
  std::string text(uint64_t off, size_t len) const {
    need(off, len);
    return std::string(reinterpret_cast<const char*>(p + off), len);
  }
};

// Trailing spaces and NULs are removed, but only leading spaces.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// The header of a file: its start and byte order, or OutOfFile.
Bytes header(const std::vector<uint8_t>& data, uint64_t& start) {
  // The header starts at 0 in a bare file or right after the tag in an NITF file; a zero byte at
  // its start turns on byte reversal for every multi-byte read.
  const int64_t at = GisCADRGHeaderStart(data.data(), data.size());
  if (at < 0) throw OutOfFile{};
  start = uint64_t(at);
  Bytes b{data.data(), data.size(), false};
  b.swap = b.u8(start) == 0;
  return b;
}

// The wanted components of a location section (ids 130 to 151), the first
// record of each: offset and length by id. A table in place: a section
// may list thousands of records, of which the reader looks up a dozen.
struct Locations {
  // Entries are indexed by id - 130, 22 in all.
  static constexpr uint16_t First = 130, Last = 151;
  std::array<TGIS_FileCADRG_ComponentLocationRec, Last - First + 1> Recs{};
  std::array<bool, Last - First + 1> Found{};
  const TGIS_FileCADRG_ComponentLocationRec* find(uint16_t id) const {
    if (id < First || id > Last || !Found[id - First]) return nullptr;
    return &Recs[id - First];
  }
};

// The record count is at section byte 6 and the 10-byte records (id, length, offset) start at byte
// 14; the whole record block is range-checked first, ids outside 130 to 151 are skipped, and for a
// repeated id the first record is kept.
Locations parseLocations(const Bytes& b, uint64_t at) {
  Locations out;
  const uint16_t count = b.u16(at + 6);
  b.need(at + LocationHeadBytes, uint64_t(count) * LocationRecordBytes);
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t r = at + LocationHeadBytes + uint64_t(i) * LocationRecordBytes;
    const uint16_t id = b.u16(r);
    if (id < Locations::First || id > Locations::Last || out.Found[id - Locations::First]) continue;
    TGIS_FileCADRG_ComponentLocationRec& rec = out.Recs[id - Locations::First];
    rec.Id = id;
    rec.Length = b.u32(r + 2);
    rec.Offset = b.u32(r + 6);
    out.Found[id - Locations::First] = true;
  }
  return out;
}

// A component the caller needs but the section does not list throws OutOfFile.
uint32_t offsetOf(const Locations& loc, uint16_t id) {
  const TGIS_FileCADRG_ComponentLocationRec* rec = loc.find(id);
  if (!rec) throw OutOfFile{};
  return rec->Offset;
}

}  // namespace

int64_t GisCADRGHeaderStart(const uint8_t* data, size_t size) {
  // The tag is matched without regard to case from byte 360 on, and the header begins after it: a
  // tag found at 400 gives 411, the tag being 11 characters; an NITF file without the tag gives
  // -1, and any other file gives 0.
  if (size >= 7 && std::memcmp(data, "NITF02.", 7) == 0) {
    const size_t tag = sizeof(RpfHeaderTag) - 1;
    const size_t end = std::min(size, NitfHeaderSearchStart + NitfHeaderSearchBytes);
    for (size_t i = NitfHeaderSearchStart; i + tag <= end; ++i) {
      size_t k = 0;
      auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c); };
      while (k < tag && upper(data[i + k]) == RpfHeaderTag[k]) ++k;
      if (k == tag) return int64_t(i + tag);
    }
    return -1;
  }
  return 0;
}

void TGIS_FileCADRGDecoder::doSwap(uint8_t* bytes, int32_t length) {
  std::reverse(bytes, bytes + length);
}

// The whole table of contents is read through the given source, or from disk when none is given,
// and then parsed by the second constructor, whose result is assigned to this object.
TGIS_FileCADRGDecoder::TGIS_FileCADRGDecoder(const std::string& path,
                                             std::shared_ptr<const cc::files::FileSource> source)
    : path_(path), source_(std::move(source)) {
  cc::files::InputFile f;
  const auto& src = source_ ? source_ : cc::files::DiskFiles();
  const cc::files::ReadOutcome r = src->Open(path, cc::limits::MaxCadrgFileBytes, f);
  std::vector<uint8_t> toc;
  if (!r || !f.ReadAll(toc)) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, path, r.error, ", " + r.Reason());
  *this = TGIS_FileCADRGDecoder(path, std::move(toc), source_);
}

// Every cache slot starts empty with stamp 0; a table of contents that leaves its own bytes raises
// the bad-format error.
TGIS_FileCADRGDecoder::TGIS_FileCADRGDecoder(const std::string& path, std::vector<uint8_t> toc,
                                             std::shared_ptr<const cc::files::FileSource> source)
    : path_(path), source_(std::move(source)) {
  Directory = cc::files::FolderOf(path);
  slots_.resize(size_t(CacheSlots));
  stamps_.assign(size_t(CacheSlots), 0);
  try {
    loadToc(toc);
  } catch (const OutOfFile&) {
    GisRaiseBadFormat(path);
  }
}

void TGIS_FileCADRGDecoder::loadToc(const std::vector<uint8_t>& toc) {
  uint64_t start = 0;
  const Bytes b = header(toc, start);
  Swap = b.swap;
  // The location section's offset is at header byte 44.
  const uint64_t locAt = b.u32(start + 44);
  const auto loc = parseLocations(b, locAt);
  const uint32_t bndSection = offsetOf(loc, LocBoundarySection);
  const uint32_t bndTable = offsetOf(loc, LocBoundaryTable);
  const uint32_t idxSection = offsetOf(loc, LocFrameIndexSection);
  const uint32_t idxTable = offsetOf(loc, LocFrameIndexTable);

  // The boundary count is at section byte 4; each 132-byte record holds five text fields, twelve
  // doubles at bytes 28 to 123, and frame counts at 124 and 128.
  const uint16_t bndCount = b.u16(bndSection + 4);
  b.need(bndTable, uint64_t(bndCount) * BoundaryRecordBytes);
  for (uint16_t i = 0; i < bndCount; ++i) {
    const uint64_t r = bndTable + uint64_t(i) * BoundaryRecordBytes;
    TGIS_FileCADRG_BoundaryRec rec;
    rec.ProductType = trimmed(b.text(r, 5));
    rec.CompressionRatio = trimmed(b.text(r + 5, 5));
    rec.Scale = trimmed(b.text(r + 10, 12));
    rec.Zone = char(b.u8(r + 22));
    rec.Producer = trimmed(b.text(r + 23, 5));
    double* d[] = {&rec.NWLat, &rec.NWLong, &rec.SWLat, &rec.SWLong, &rec.NELat, &rec.NELong,
                   &rec.SELat, &rec.SELong, &rec.VertResolution, &rec.HorizResolution,
                   &rec.VertInterval, &rec.HorizInterval};
    for (size_t k = 0; k < 12; ++k) *d[k] = b.f64(r + 28 + 8 * k);
    rec.FramesNS = b.u32(r + 124);
    rec.FramesEW = b.u32(r + 128);
    Boundaries.push_back(rec);
  }
  // A table without boundaries is a bad format; the first boundary's product type decides
  // GrayScale (CIB, in any case) for the frames.
  if (Boundaries.empty()) throw OutOfFile{};
  GrayScale = GisUpperCase(Boundaries[0].ProductType) == "CIB";

  // The frame count is a 32-bit value at section byte 5 and the path count a 16-bit value at byte
  // 9.
  const uint32_t frameCount = b.u32(idxSection + 5);
  const uint16_t pathCount = b.u16(idxSection + 9);
  b.need(idxTable, uint64_t(frameCount) * FrameIndexRecordBytes);
  Frames.reserve(frameCount);
  for (uint32_t i = 0; i < frameCount; ++i) {
    const uint64_t r = idxTable + uint64_t(i) * FrameIndexRecordBytes;
    TGIS_FileCADRG_FrameRec rec;
    rec.Boundary = b.u16(r);
    rec.Row = b.u16(r + 2);
    rec.Column = b.u16(r + 4);
    rec.PathOffset = b.u32(r + 6);
    rec.FileName = trimmed(b.text(r + 10, 12));
    // For a repeated boundary, row and column, FindFrame gives the first frame.
    const auto key = std::make_tuple(int32_t(rec.Boundary), int32_t(rec.Row), int32_t(rec.Column));
    if (!frameIndex_.count(key)) frameIndex_[key] = int32_t(Frames.size());
    Frames.push_back(rec);
  }
  // Path records follow the frame records, each a 2-byte length then its text; Offset is counted
  // from idxTable, as the frames' PathOffset is, so the first path record's Offset is frameCount x
  // 33.
  uint64_t at = idxTable + uint64_t(frameCount) * FrameIndexRecordBytes;
  for (uint16_t i = 0; i < pathCount; ++i) {
    const uint16_t len = b.u16(at);
    TGIS_FileCADRG_PathRec rec;
    rec.Offset = uint32_t(at - idxTable);
    rec.Text = b.text(at + 2, len);
    PathRecords.push_back(rec);
    at += 2 + uint64_t(len);
  }
  TocLoaded = true;
}

int32_t TGIS_FileCADRGDecoder::FindFrame(int32_t boundary, int32_t row, int32_t column) const {
  auto it = frameIndex_.find(std::make_tuple(boundary, row, column));
  return it == frameIndex_.end() ? -1 : it->second;
}

// A linear search; an offset with no record gives an empty path, which leaves only the file name.
std::string TGIS_FileCADRGDecoder::getFrameFilePath(uint32_t offset) const {
  for (const TGIS_FileCADRG_PathRec& p : PathRecords)
    if (p.Offset == offset) return p.Text;
  return "";
}

std::string TGIS_FileCADRGDecoder::frameFilePath(int32_t frame) const {
  if (frame < 0 || size_t(frame) >= Frames.size()) return "";
  const TGIS_FileCADRG_FrameRec& f = Frames[size_t(frame)];
  // The path record's steps, then the file name: "\" and "/" both
  // separate; "." steps and empty ones are passed over; a ".." step would
  // leave the folder of the table of contents, so the frame has no file.
  std::vector<std::string> steps;
  std::string step;
  // Path "./RPF/ABC/" with file "X.CG1" gives the steps RPF, ABC and X.CG1; the appended "/"
  // closes the last step, and a NUL anywhere means the frame has no file.
  const std::string text = getFrameFilePath(f.PathOffset) + "/" + f.FileName;
  for (char c : text + "/") {
    if (c == '/' || c == '\\') {
      const std::string s = trimmed(step);
      if (s == "..") return "";
      if (!s.empty() && s != ".") steps.push_back(s);
      step.clear();
    } else if (c == '\0') {
      return "";
    } else {
      step += c;
    }
  }
  if (steps.empty()) return "";
  // Each step as the folder spells it (the table names its files in upper
  // case, the disk may hold them in lower case).
  const auto& src = source_ ? source_ : cc::files::DiskFiles();
  std::string folder = Directory;
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string name = steps[i];
    const std::vector<std::string> names = src->List(folder);
    // An exact name is preferred; failing that, the first name equal to it without regard to case;
    // a step found neither way is kept as the table spells it.
    if (std::find(names.begin(), names.end(), name) == names.end())
      for (const std::string& n : names)
        if (GisSameText(n, name)) {
          name = n;
          break;
        }
    folder += name;
    if (i + 1 < steps.size()) folder += "/";
  }
  return folder;
}

// An unallocated slot gives a shared empty Slot.
const TGIS_FileCADRGDecoder::Slot& TGIS_FileCADRGDecoder::slot(int32_t i) const {
  static const Slot empty;
  return slots_[size_t(i)] ? *slots_[size_t(i)] : empty;
}

// Decodes into slot current_, allocating it if needed. Key is set first, so a frame with no path
// or no file stays cached as unloaded and its rows come out as KeyColor. Other open or read
// failures throw; a frame that leaves its bytes gets Key -1 and raises a read error.
void TGIS_FileCADRGDecoder::loadFrame(int32_t frame) {
  std::unique_ptr<Slot>& held = slots_[size_t(current_)];
  if (!held) held = std::make_unique<Slot>();
  Slot& s = *held;
  s.Key = frame;
  s.Loaded = false;
  const std::string path = frameFilePath(frame);
  if (path.empty()) return;
  cc::files::InputFile f;
  const auto& src = source_ ? source_ : cc::files::DiskFiles();
  const cc::files::ReadOutcome r = src->Open(path, cc::limits::MaxCadrgFileBytes, f);
  if (r.status == cc::files::ReadStatus::Missing) return;
  std::vector<uint8_t> data;
  if (!r) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, path, 0, ", " + r.Reason());
  if (const cc::files::ReadOutcome all = f.ReadAll(data); !all)
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, path, 0, ", " + all.Reason());
  ++DecodeCount;
  try {
    uint64_t start = 0;
    const Bytes b = header(data, start);
    const auto loc = parseLocations(b, b.u32(start + 44));
    auto has = [&](uint16_t id) {
      const TGIS_FileCADRG_ComponentLocationRec* rec = loc.find(id);
      return rec && rec->Offset != 0;
    };
    bool gray = GrayScale;
    // The product name at file byte 481 overrides GrayScale when it reads CIB or CADRG.
    if (data.size() >= 486) {
      const std::string product = trimmed(b.text(481, 5));
      if (product == "CIB") gray = true;
      else if (product == "CADRG") gray = false;
    }
    // The coverage's twelve doubles are read only when its component is listed with a non-zero
    // offset.
    if (has(LocCoverage))
      for (size_t k = 0; k < 12; ++k) s.Coverage[k] = b.f64(offsetOf(loc, LocCoverage) + 8 * k);

    // Lookup tables: four of 4096 records of four 8-bit values.
    const uint64_t lookup =
        has(LocCompressionLookup) ? offsetOf(loc, LocCompressionLookup) : offsetOf(loc, LocCompressionSection) + 6;
    // Copied straight in (no zeroed block written over), once all four
    // are found whole: a damaged frame takes no room.
    std::array<uint64_t, 4> tableAt{};
    // The four 14-byte lookup records start 6 bytes past the lookup offset; each must describe
    // 4096 records of four 8-bit values, and its table offset counts from the lookup offset.
    for (uint64_t t = 0; t < 4; ++t) {
      const uint64_t r = lookup + 6 + t * LookupRecordBytes;
      const uint32_t records = b.u32(r + 2);
      const uint16_t values = b.u16(r + 6);
      const uint16_t bits = b.u16(r + 8);
      const uint32_t at = b.u32(r + 10);
      if (records != 4096 || values != 4 || bits != 8) throw OutOfFile{};
      b.need(lookup + at, TableBytes);
      tableAt[t] = lookup + at;
    }
    s.Tables.clear();
    s.Tables.reserve(4 * TableBytes);
    for (const uint64_t at : tableAt) s.Tables.insert(s.Tables.end(), b.p + at, b.p + at + TableBytes);

    // Image description: 6 x 6 subframes of 256 x 256, 64 x 64 codes of 12 bits.
    const uint64_t desc = offsetOf(loc, LocImageDescription);
    // A frame with any other subframe layout is refused.
    if (b.u16(desc + 8) != Subframes || b.u16(desc + 10) != Subframes || b.u32(desc + 12) != SubframeSize ||
        b.u32(desc + 16) != SubframeSize)
      throw OutOfFile{};
    // With a mask table, each of the 36 subframes whose entry is NoOffset is marked missing and
    // takes no code bytes.
    const uint32_t maskTable = b.u32(desc + 20);
    s.Missing.fill(false);
    if (maskTable != NoOffset) {
      const uint64_t m = uint64_t(offsetOf(loc, LocMask)) + maskTable;
      for (uint64_t i = 0; i < 36; ++i) s.Missing[i] = b.u32(m + 4 * i) == NoOffset;
    }
    const uint64_t display = offsetOf(loc, LocDisplayParameters);
    // Each subframe must be 64 x 64 codes of 12 bits, so a code row is 96 bytes.
    if (b.u32(display) != CodesPerSide || b.u32(display + 4) != CodesPerSide || b.u8(display + 8) != 12)
      throw OutOfFile{};
    // Without a spatial data component, the codes start 9 bytes past the display parameters.
    uint64_t codes = has(LocSpatialData) ? offsetOf(loc, LocSpatialData) : display + 9;
    // Only the subframes present take room (a frame of a few is a few KB,
    // not 221 KB).
    const size_t present = size_t(std::count(s.Missing.begin(), s.Missing.end(), false));
    // The present subframes lie one after another in the file; CodesAt keeps where each one starts
    // in s.Codes.
    b.need(codes, uint64_t(present) * SubframeCodeBytes);
    s.Codes.clear();
    s.Codes.reserve(present * SubframeCodeBytes);
    for (size_t i = 0; i < 36; ++i) {
      s.CodesAt[i] = 0;
      if (s.Missing[i]) continue;
      s.CodesAt[i] = uint32_t(s.Codes.size());
      s.Codes.insert(s.Codes.end(), b.p + codes, b.p + codes + SubframeCodeBytes);
      codes += SubframeCodeBytes;
    }

    // The first colour table of 216 or 217 colours.
    const uint64_t colorSection = offsetOf(loc, LocColorSection);
    // The first colormap record of 216 or 217 colours is used; the 17-byte records start 6 bytes
    // past the colormap, with the count at byte 2 and the table offset, counted from the colormap,
    // at byte 9; grey entries are 1 byte and colour entries 4.
    const uint8_t tables = b.u8(colorSection);
    const uint64_t colormap = offsetOf(loc, LocColormap);
    s.ColorCount = 0;
    for (uint64_t i = 0; i < tables && s.ColorCount == 0; ++i) {
      const uint64_t r = colormap + 6 + i * ColormapRecordBytes;
      const uint32_t count = b.u32(r + 2);
      if (count != 216 && count != 217) continue;
      const uint64_t at = colormap + b.u32(r + 9);
      const uint64_t entry = gray ? 1 : 4;
      b.need(at, count * entry);
      for (uint32_t k = 0; k < count; ++k) {
        TGIS_FileCADRG_RGBMRec c;
        const uint8_t* e = b.p + at + k * entry;
        if (gray) c = {e[0], e[0], e[0], 0};
        else c = {e[0], e[1], e[2], e[3]};
        // A real colour equal to the key colour would vanish with it.
        if (c.R == KeyColor.R && c.G == KeyColor.G && c.B == KeyColor.B) c.B = KeyColor.B ? 21 : 1;
        s.Colors[k] = c;
      }
      // With 217 colours, the entry at KeyIndex becomes KeyColor.
      if (count == 217) s.Colors[KeyIndex] = KeyColor;
      s.ColorCount = int32_t(count);
    }
    // A frame without a usable colour table is refused.
    if (s.ColorCount == 0) throw OutOfFile{};
  } catch (const OutOfFile&) {
    // Key -1 lets the cache reuse this slot before any other.
    s.Key = -1;
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, path, 0);
  }
  s.Loaded = true;
}

// A cached frame just becomes current; otherwise the first empty or failed slot is taken, and
// failing that the one with the lowest stamp. Stamps are set only when a frame is decoded, so the
// evicted slot is the one decoded longest ago.
void TGIS_FileCADRGDecoder::loadFrameViaCache(int32_t frame) {
  for (int32_t i = 0; i < CacheSlots; ++i)
    if (slots_[size_t(i)] && slots_[size_t(i)]->Key == frame) {
      current_ = i;
      return;
    }
  int32_t chosen = -1;
  for (int32_t i = 0; i < CacheSlots && chosen < 0; ++i)
    if (!slots_[size_t(i)] || slots_[size_t(i)]->Key < 0) chosen = i;
  if (chosen < 0) {
    chosen = 0;
    for (int32_t i = 1; i < CacheSlots; ++i)
      if (stamps_[size_t(i)] < stamps_[size_t(chosen)]) chosen = i;
  }
  // Decoded straight into the chosen slot, which becomes current.
  current_ = chosen;
  // The stamp is set before decoding, so a slot whose decode fails still has one.
  stamps_[size_t(chosen)] = ++clock_;
  loadFrame(frame);
}

int32_t TGIS_FileCADRGDecoder::GetFrameRowRGB(int32_t frame, int32_t row, uint8_t* buffer, int32_t bytes,
                                              int32_t start) {
  // Writes blue, green, red triplets for pixels from start to the end of the frame row and returns
  // the bytes written, at most bytes.
  if (row < 0 || row >= FrameSize || start < 0 || start >= FrameSize || bytes <= 0) return 0;
  loadFrameViaCache(frame);
  const Slot& s = *slots_[size_t(current_)];
  // Row 600 lies in subframe row 2, code row 150 % 64 = 22, kernel row 0.
  const int32_t sfRow = row / SubframeSize, codeRow = (row / 4) % CodesPerSide, kernelRow = row % 4;
  int32_t written = 0;
  auto put = [&](const TGIS_FileCADRG_RGBMRec& c) {
    const uint8_t px[3] = {c.B, c.G, c.R};
    for (uint8_t v : px) {
      if (written >= bytes) return false;
      buffer[written++] = v;
    }
    return true;
  };
  // Starts from the subframe that holds start; an unloaded frame gives KeyColor for every pixel.
  for (int32_t sc = start / SubframeSize; sc < Subframes; ++sc) {
    const int32_t sf = sfRow * Subframes + sc;
    const int32_t first = std::max(start, sc * SubframeSize);
    const int32_t last = (sc + 1) * SubframeSize;
    if (!s.Loaded) {
      for (int32_t x = first; x < last; ++x)
        if (!put(KeyColor)) return written;
      continue;
    }
    // A missing subframe moves the write position without writing, so the caller's bytes stay
    // under it.
    if (s.Missing[size_t(sf)]) {
      // Left as it is, but counted.
      written = int32_t(std::min<int64_t>(bytes, int64_t(written) + int64_t(last - first) * 3));
      if (written >= bytes) return written;
      continue;
    }
    // Two 12-bit codes share three bytes: bytes AB CD EF give ABC for the even code and DEF for
    // the odd one.
    const uint8_t* codes = &s.Codes[s.CodesAt[size_t(sf)] + size_t(codeRow) * 96];
    // Decoding starts at the code that holds first, and kernel columns before first are skipped:
    // start 5 gives j = 1, skips x = 4 and writes from x = 5.
    for (int32_t j = (first - sc * SubframeSize) / 4; j < CodesPerSide; ++j) {
      const uint8_t* p = codes + (3 * j) / 2;
      const uint32_t code = (j % 2 == 0) ? (uint32_t(p[0]) << 4) | (p[1] >> 4) : (uint32_t(p[0] & 0x0F) << 8) | p[1];
      const uint8_t* k = &s.Tables[(size_t(kernelRow) * 4096 + code) * 4];
      for (int32_t kc = 0; kc < 4; ++kc) {
        const int32_t x = sc * SubframeSize + j * 4 + kc;
        if (x < first) continue;
        // The key index, and any index past the frame's colour table, is
        // transparent.
        const uint8_t idx = k[kc];
        // When the buffer fills, put stops mid-pixel: with bytes 4, one pixel and the next pixel's
        // blue are written, and 4 is returned.
        if (!put(idx >= KeyIndex || idx >= s.ColorCount ? KeyColor : s.Colors[idx])) return written;
      }
    }
  }
  return written;
}

// Returns false when the frame did not load, leaving every pixel KeyColor; missing subframes stay
// KeyColor too.
bool TGIS_FileCADRGDecoder::GetFrameBitmap(int32_t frame, std::vector<TGIS_FileCADRG_RGBMRec>& out) {
  // The key colour everywhere: one row of it, copied in as a block per
  // row (a store a pixel, 2.4 million of them, cost more than the
  // decoding below).
  std::array<TGIS_FileCADRG_RGBMRec, FrameSize> keyRow;
  keyRow.fill(KeyColor);
  out.clear();
  out.reserve(size_t(FrameSize) * FrameSize);
  for (int32_t y = 0; y < FrameSize; ++y) out.insert(out.end(), keyRow.begin(), keyRow.end());
  loadFrameViaCache(frame);
  const Slot& s = *slots_[size_t(current_)];
  if (!s.Loaded) return false;
  for (int32_t sf = 0; sf < 36; ++sf) {
    if (s.Missing[size_t(sf)]) continue;
    const int32_t sr = sf / Subframes, sc = sf % Subframes;
    for (int32_t r = 0; r < CodesPerSide; ++r)
      for (int32_t j = 0; j < CodesPerSide; ++j) {
        const uint8_t* p = &s.Codes[s.CodesAt[size_t(sf)] + size_t(r) * 96 + (3 * j) / 2];
        const uint32_t code =
            (j % 2 == 0) ? (uint32_t(p[0]) << 4) | (p[1] >> 4) : (uint32_t(p[0] & 0x0F) << 8) | p[1];
        for (int32_t kr = 0; kr < 4; ++kr)
          for (int32_t kc = 0; kc < 4; ++kc) {
            const uint8_t idx = s.Tables[(size_t(kr) * 4096 + code) * 4 + size_t(kc)];
            // The output row is sr x 256 + r x 4 + kr and the column sc x 256 + j x 4 + kc.
            out[size_t(sr * SubframeSize + r * 4 + kr) * FrameSize + size_t(sc * SubframeSize + j * 4 + kc)] =
                idx >= KeyIndex || idx >= s.ColorCount ? KeyColor : s.Colors[idx];
          }
      }
  }
  return true;
}
