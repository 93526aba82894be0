/*
 * Writes and reads compound files, a sector-based container in which a file allocation table (FAT)
 * chains sectors into streams that are listed in a directory of 128-byte entries. The writer
 * gathers named streams, checked in AddStream. Build then lays out the stream sectors, directory,
 * FAT and DIFAT in one pass, with no mini FAT. The reader takes the whole file, checks the header,
 * rebuilds the FAT from the header and DIFAT lists, loads the directory and mini FAT, and walks
 * each storage tree once to list entries by path. Later lookups search that list.
 */
#include "platform/CompoundFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileRead.h"

namespace {

// The free-sector value and the directory's no-entry value share one bit pattern; each is used
// only in its own table.
constexpr uint32_t kFreeSect = 0xFFFFFFFFu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kDifSect = 0xFFFFFFFCu;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
constexpr size_t kDirEntrySize = 128;
// The number of FAT sector numbers held in the header itself, starting at offset 76. Any further
// ones go in DIFAT sectors.
constexpr size_t kHeaderDifat = 109;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

enum : uint8_t { kTypeEmpty = 0, kTypeStorage = 1, kTypeStream = 2, kTypeRoot = 5 };

// All multi-byte fields are little-endian.
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// Upper case as the directory orders names; ASCII and Latin-1 letters are
// enough for the names this program writes and compares.
char16_t upper(char16_t c) {
  // Subtracting 32 upper-cases a to z and the Latin-1 letters 0xE0 to 0xFE, except 0xF7. Other
  // code units are left as they are.
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 32);
  return c;
}

bool nameLess(const std::u16string& a, const std::u16string& b) {
  // Shorter names sort first, whatever their letters, so "Zz" comes before "aaa". Names of equal
  // length compare upper-cased, code unit by code unit.
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

bool nameEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

}  // namespace

// Returns false on an invalid lead byte, a truncated sequence, an overlong form, a surrogate or a
// code point past 0x10FFFF. In that case out holds only the part converted so far.
bool Utf8ToUtf16(std::string_view s, std::u16string& out) {
  out.clear();
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = uint8_t(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      out.push_back(char16_t(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      n = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      n = 3;
    } else {
      return false;
    }
    // The lead byte needs n continuation bytes after it, so fewer than n + 1 bytes remaining is a
    // truncation. For example, E2 82 at the end leaves 2 bytes where 3 are needed.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      uint8_t t = uint8_t(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    // Two-byte forms need no overlong check here, since leads 0xC0 and 0xC1 were already refused.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x10000) {
      // Example: U+1F600 minus 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += n + 1;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high surrogate followed by a low one joins into one code point, and an unpaired surrogate
    // becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// ---------------------------------------------------------------- writer

void CompoundFileWriter::AddStream(std::string_view name, std::vector<uint8_t> data) {
  // The name rules are checked in UTF-16 units, which is what the directory stores. A character
  // above U+FFFF therefore counts as two toward MaxNameLength.
  std::u16string wide;
  if (!Utf8ToUtf16(name, wide))
    throw CompoundFileError("Stream name is not valid UTF-8");
  if (wide.empty() || wide.size() > MaxNameLength)
    throw CompoundFileError("Stream name \"" + std::string(name) + "\" must have 1 to 31 characters");
  for (char16_t c : wide)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c < 0x20)
      throw CompoundFileError("Stream name \"" + std::string(name) + "\" has a forbidden character");
  // Duplicates are compared with the same case folding the directory order uses, so "Data" and
  // "DATA" collide.
  for (const Stream& s : streams_)
    if (nameEqual(s.name, wide))
      throw CompoundFileError("Duplicate stream name \"" + std::string(name) + "\"");
  if (data.size() > MaxStreamSize)
    throw CompoundFileError("Stream \"" + std::string(name) + "\" is larger than a compound file can hold");
  streams_.push_back({std::move(wide), std::move(data)});
}

std::vector<uint8_t> CompoundFileWriter::Build() const {
  // Each FAT entry is 4 bytes, so a 512-byte sector holds 128 sector numbers.
  const size_t perSector = SectorSize / 4;  // sector numbers in one FAT sector
  const size_t n = streams_.size();

  // Sector runs: streams first, then the directory, the FAT and the DIFAT.
  std::vector<uint64_t> paddedSize(n), firstSector(n);
  uint64_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    // Each stream takes at least MiniStreamCutoff bytes, so its recorded size keeps it out of the
    // mini stream, which this writer never builds. The padding is zero and is included in the size
    // written to the directory.
    paddedSize[i] = std::max<uint64_t>(streams_[i].data.size(), MiniStreamCutoff);
    firstSector[i] = next;
    next += (paddedSize[i] + SectorSize - 1) / SectorSize;
  }
  const uint64_t dirFirst = next;
  // There is one directory entry per stream plus the root. Three streams take 4 entries of 128
  // bytes, which fills exactly one 512-byte sector.
  const uint64_t dirSectors = ((n + 1) * kDirEntrySize + SectorSize - 1) / SectorSize;
  const uint64_t used = next + dirSectors;
  uint64_t fatSectors = 0, difatSectors = 0;
  // FAT and DIFAT sectors need FAT entries of their own, so their counts are recomputed until both
  // stop changing. Example: 200 used sectors need 2 FAT sectors, and 202 sectors still need 2, so
  // the loop stops with no DIFAT.
  for (;;) {
    uint64_t f = (used + fatSectors + difatSectors + perSector - 1) / perSector;
    // Past the 109 header slots, each DIFAT sector holds perSector - 1 FAT numbers, because its
    // last slot links to the next DIFAT sector.
    uint64_t x = f > kHeaderDifat ? (f - kHeaderDifat + perSector - 2) / (perSector - 1) : 0;
    if (f == fatSectors && x == difatSectors) break;
    fatSectors = f;
    difatSectors = x;
  }
  const uint64_t fatFirst = used;
  const uint64_t difatFirst = fatFirst + fatSectors;
  const uint64_t total = difatFirst + difatSectors;
  // The sector count must stay below the special FAT values, and the whole file must stay within
  // 2^40 bytes.
  if (total >= kDifSect || (total + 1) * SectorSize > (uint64_t(1) << 40))
    throw CompoundFileError("The streams are too large for a compound file");

  // Sector k starts at (k + 1) * SectorSize, because the first block holds the header.
  std::vector<uint8_t> out(size_t((total + 1) * SectorSize), 0);
  auto at = [&](uint64_t sect) { return out.data() + size_t((sect + 1) * SectorSize); };

  // FAT: one chain per stream and for the directory.
  std::vector<uint32_t> fat(size_t(fatSectors * perSector), kFreeSect);
  auto link = [&](uint64_t first, uint64_t count) {
    for (uint64_t k = 0; k < count; ++k)
      fat[size_t(first + k)] = k + 1 < count ? uint32_t(first + k + 1) : kEndOfChain;
  };
  for (size_t i = 0; i < n; ++i) {
    link(firstSector[i], (paddedSize[i] + SectorSize - 1) / SectorSize);
    // Only the real bytes are copied; the rest of the padded run stays zero.
    std::copy(streams_[i].data.begin(), streams_[i].data.end(), at(firstSector[i]));
  }
  link(dirFirst, dirSectors);
  // FAT and DIFAT sectors are not chained; each is marked in the FAT with its own special value.
  for (uint64_t k = 0; k < fatSectors; ++k) fat[size_t(fatFirst + k)] = kFatSect;
  for (uint64_t k = 0; k < difatSectors; ++k) fat[size_t(difatFirst + k)] = kDifSect;
  for (uint64_t k = 0; k < fatSectors; ++k)
    for (size_t j = 0; j < perSector; ++j) put32(at(fatFirst + k) + 4 * j, fat[size_t(k * perSector + j)]);

  // Header.
  uint8_t* h = out.data();
  std::memcpy(h, kSignature, 8);
  put16(h + 24, 0x003E);  // minor version
  put16(h + 26, 0x0003);  // major version 3: 512-byte sectors
  put16(h + 28, 0xFFFE);  // little-endian
  put16(h + 30, 9);       // sector shift
  put16(h + 32, 6);       // mini sector shift
  put32(h + 44, uint32_t(fatSectors));
  put32(h + 48, uint32_t(dirFirst));
  put32(h + 56, uint32_t(MiniStreamCutoff));
  put32(h + 60, kEndOfChain);  // no mini FAT
  put32(h + 64, 0);
  put32(h + 68, difatSectors ? uint32_t(difatFirst) : kEndOfChain);
  put32(h + 72, uint32_t(difatSectors));
  // Up to 109 FAT sector numbers go into the header, and unused slots are marked free.
  for (size_t j = 0; j < kHeaderDifat; ++j)
    put32(h + 76 + 4 * j, j < fatSectors ? uint32_t(fatFirst + j) : kFreeSect);
  // DIFAT sectors: the remaining FAT sector numbers, 127 a sector, each
  // sector ending with the number of the next.
  for (uint64_t k = 0; k < difatSectors; ++k) {
    uint8_t* p = at(difatFirst + k);
    for (size_t j = 0; j + 1 < perSector; ++j) {
      uint64_t idx = kHeaderDifat + k * (perSector - 1) + j;
      put32(p + 4 * j, idx < fatSectors ? uint32_t(fatFirst + idx) : kFreeSect);
    }
    // The last slot of each DIFAT sector links to the next one; the final sector ends the list.
    put32(p + SectorSize - 4, k + 1 < difatSectors ? uint32_t(difatFirst + k + 1) : kEndOfChain);
  }

  // Directory: the root, then the streams as a balanced red-black tree in
  // the directory's name order (all levels full but the last, whose nodes
  // are red, so every path has the same number of black nodes).
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return nameLess(streams_[a].name, streams_[b].name); });
  std::vector<uint32_t> left(n, kNoStream), right(n, kNoStream);
  std::vector<int> depth(n, 0);
  // Builds a balanced binary tree from the sorted order by taking the middle of each range as the
  // root of its subtree. The depth of each stream is recorded so it can be coloured later.
  auto build = [&](auto&& self, size_t lo, size_t hi, int d) -> uint32_t {
    if (lo >= hi) return kNoStream;
    size_t mid = lo + (hi - lo) / 2;
    size_t s = order[mid];
    depth[s] = d;
    left[s] = self(self, lo, mid, d + 1);
    right[s] = self(self, mid + 1, hi, d + 1);
    // Returns the directory index rather than the stream index, because the streams are stored one
    // slot after the root.
    return uint32_t(s + 1);  // directory index: the root is entry 0
  };
  uint32_t treeRoot = build(build, 0, n, 0);
  // The number of complete levels. For n = 6 it is 2 (3 nodes), so nodes at depth 2 are red; for n
  // = 7 it is 3, so no node is red.
  int fullLevels = 0;
  while ((size_t(1) << (fullLevels + 1)) - 1 <= n) ++fullLevels;

  auto entry = [&](size_t idx, const std::u16string& name, uint8_t type, uint8_t red,
                   uint32_t l, uint32_t r, uint32_t child, uint32_t start, uint64_t size) {
    uint8_t* p = at(dirFirst) + idx * kDirEntrySize;
    for (size_t j = 0; j < name.size(); ++j) put16(p + 2 * j, name[j]);
    // The name length is given in bytes and includes a terminating zero, which is already present
    // because out starts zeroed.
    put16(p + 64, uint16_t((name.size() + 1) * 2));
    p[66] = type;
    // The colour byte is 0 for red and 1 for black.
    p[67] = red ? 0 : 1;
    put32(p + 68, l);
    put32(p + 72, r);
    put32(p + 76, child);
    put32(p + 116, start);
    put32(p + 120, uint32_t(size));
  };
  // The root has a zero size and starts at end-of-chain, because the file has no mini stream.
  entry(0, u"Root Entry", kTypeRoot, 0, kNoStream, kNoStream, treeRoot, kEndOfChain, 0);
  for (size_t i = 0; i < n; ++i)
    entry(i + 1, streams_[i].name, kTypeStream, depth[i] >= fullLevels, left[i], right[i],
          kNoStream, uint32_t(firstSector[i]), paddedSize[i]);
  // Unused slots in the last directory sector get no-stream links. Their other fields stay zero,
  // which is the empty entry type.
  for (size_t idx = n + 1; idx < dirSectors * (SectorSize / kDirEntrySize); ++idx) {
    uint8_t* p = at(dirFirst) + idx * kDirEntrySize;
    put32(p + 68, kNoStream);
    put32(p + 72, kNoStream);
    put32(p + 76, kNoStream);
  }
  return out;
}

// ---------------------------------------------------------------- reader

CompoundFileReader CompoundFileReader::FromFile(const std::string& path) {
  // Only a regular file of a bounded size is read: a FIFO, a device or a
  // folder at the name fails at once.
  std::vector<uint8_t> bytes;
  // ReadWholeFile enforces the size cap and the regular-file rule; a failure is turned into a
  // CompoundFileError that carries its reason.
  const cc::files::ReadOutcome r = cc::files::ReadWholeFile(path, cc::limits::MaxCompoundFileBytes, bytes);
  if (!r) throw CompoundFileError("Cannot read " + path + ": " + r.Reason());
  return CompoundFileReader(std::move(bytes));
}

uint32_t CompoundFileReader::sectorCount() const {
  // Counts the sectors after the header, capped below the special FAT values, so any id below this
  // count is a real sector. By this point bytes_ holds at least two whole sectors, so the
  // subtraction cannot wrap.
  return uint32_t(std::min<size_t>(bytes_.size() / sectorSize_ - 1, kDifSect));
}

const uint8_t* CompoundFileReader::sector(uint32_t id) const {
  // Sector id starts one sector in, after the header. Callers check the id against sectorCount
  // first.
  return bytes_.data() + (size_t(id) + 1) * sectorSize_;
}

// Follows the table from start until end-of-chain. It refuses a number that is past limit or past
// the table, and any sector seen twice, so a damaged file ends in an error rather than a loop or
// an out-of-range read.
std::vector<uint32_t> CompoundFileReader::chain(const std::vector<uint32_t>& table, uint32_t start,
                                                uint32_t limit, const char* what) const {
  std::vector<uint32_t> ids;
  std::vector<bool> seen(limit, false);
  for (uint32_t s = start; s != kEndOfChain;) {
    if (s >= limit || s >= table.size())
      throw CompoundFileError(std::string("Bad sector number in the ") + what + " chain");
    if (seen[s]) throw CompoundFileError(std::string("Loop in the ") + what + " chain");
    seen[s] = true;
    ids.push_back(s);
    s = table[s];
  }
  return ids;
}

std::vector<uint8_t> CompoundFileReader::readRegular(uint32_t start, uint64_t size) const {
  if (size == 0) return {};
  std::vector<uint32_t> ids = chain(fat_, start, sectorCount(), "stream");
  // For example, a chain of 3 sectors of 512 bytes holds 1536 bytes, so a recorded size of 1600
  // fails here instead of being read past the chain.
  if (uint64_t(ids.size()) * sectorSize_ < size)
    throw CompoundFileError("A stream is shorter than its recorded size");
  std::vector<uint8_t> out(static_cast<size_t>(size));
  size_t pos = 0;
  for (uint32_t id : ids) {
    size_t n = std::min(sectorSize_, out.size() - pos);
    std::memcpy(out.data() + pos, sector(id), n);
    pos += n;
    // Only the needed part of the last sector is copied, and any extra sectors in the chain are
    // ignored.
    if (pos == out.size()) break;
  }
  return out;
}

CompoundFileReader::CompoundFileReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  // The header alone takes 512 bytes, so anything shorter cannot hold one.
  if (bytes_.size() < 512) throw CompoundFileError("Too short to be a compound file");
  const uint8_t* h = bytes_.data();
  if (std::memcmp(h, kSignature, 8) != 0) throw CompoundFileError("Not a compound file");
  uint16_t major = get16(h + 26), shift = get16(h + 30);
  if (get16(h + 28) != 0xFFFE) throw CompoundFileError("Compound file has a bad byte order mark");
  // Only two combinations are accepted: version 3 with 512-byte sectors, and version 4 with
  // 4096-byte sectors.
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)))
    throw CompoundFileError("Unsupported compound file version or sector size");
  if (get16(h + 32) != 6) throw CompoundFileError("Unsupported mini sector size");
  sectorSize_ = size_t(1) << shift;
  if (bytes_.size() < 2 * sectorSize_) throw CompoundFileError("Compound file has no sectors");
  // A last sector cut short is read as if padded with zeros.
  bytes_.resize((bytes_.size() + sectorSize_ - 1) / sectorSize_ * sectorSize_, 0);
  // The resize may have moved the buffer, so the header pointer is taken again.
  h = bytes_.data();
  const uint32_t count = sectorCount();
  const size_t perSector = sectorSize_ / 4;

  uint32_t numFat = get32(h + 44);
  uint32_t firstDir = get32(h + 48);
  miniCutoff_ = get32(h + 56);
  uint32_t firstMiniFat = get32(h + 60);
  uint32_t firstDifat = get32(h + 68);
  uint32_t numDifat = get32(h + 72);
  // A file cannot hold more FAT or DIFAT sectors than it has sectors, so larger counts are refused
  // before any list is built.
  if (numFat > count || numDifat > count)
    throw CompoundFileError("Compound file counts more FAT sectors than it has");

  // The FAT sector list: 109 in the header, the rest in DIFAT sectors.
  std::vector<uint32_t> fatIds;
  for (size_t j = 0; j < kHeaderDifat && fatIds.size() < numFat; ++j) fatIds.push_back(get32(h + 76 + 4 * j));
  std::vector<bool> seenDifat(count, false);
  // Follows the DIFAT chain only as long as FAT numbers are still missing. Both numDifat and
  // seenDifat bound the walk.
  for (uint32_t s = firstDifat, k = 0; fatIds.size() < numFat; ++k) {
    if (k >= numDifat || s >= count) throw CompoundFileError("Compound file's FAT list is truncated");
    if (seenDifat[s]) throw CompoundFileError("Loop in the DIFAT chain");
    seenDifat[s] = true;
    const uint8_t* p = sector(s);
    for (size_t j = 0; j + 1 < perSector && fatIds.size() < numFat; ++j) fatIds.push_back(get32(p + 4 * j));
    // The last slot of each DIFAT sector gives the next DIFAT sector.
    s = get32(p + sectorSize_ - 4);
  }
  fat_.reserve(fatIds.size() * perSector);
  for (uint32_t id : fatIds) {
    // Each FAT sector number is range-checked here before sector() reads it.
    if (id >= count) throw CompoundFileError("A FAT sector lies outside the file");
    const uint8_t* p = sector(id);
    for (size_t j = 0; j < perSector; ++j) fat_.push_back(get32(p + 4 * j));
  }

  // Directory.
  std::vector<uint32_t> dirIds = chain(fat_, firstDir, count, "directory");
  const size_t perDirSector = sectorSize_ / kDirEntrySize;
  for (uint32_t id : dirIds) {
    for (size_t e = 0; e < perDirSector; ++e) {
      const uint8_t* p = sector(id) + e * kDirEntrySize;
      DirEntry d;
      uint16_t nameBytes = get16(p + 64);
      d.type = p[66];
      if (d.type != kTypeEmpty) {
        // A used entry's name length counts the terminating zero, so 64 bytes allows 31
        // characters, and the loop bound drops the terminator. Names of empty entries are not
        // read.
        if (nameBytes > 64 || nameBytes % 2) throw CompoundFileError("Bad name length in a directory entry");
        for (size_t j = 0; j + 1 < nameBytes / 2u; ++j) d.name.push_back(char16_t(get16(p + 2 * j)));
      }
      d.left = get32(p + 68);
      d.right = get32(p + 72);
      d.child = get32(p + 76);
      d.start = get32(p + 116);
      // Version 3 stores a 32-bit size and version 4 a 64-bit one.
      d.size = major == 3 ? get32(p + 120) : get64(p + 120);
      dir_.push_back(std::move(d));
    }
  }
  if (dir_.empty() || dir_[0].type != kTypeRoot) throw CompoundFileError("Compound file has no root entry");

  // Mini FAT and mini stream, for streams under the cutoff.
  if (firstMiniFat != kEndOfChain && firstMiniFat != kFreeSect) {
    // A mini FAT is read only when the header points to one; both end-of-chain and the free value
    // mean there is none.
    for (uint32_t id : chain(fat_, firstMiniFat, count, "mini FAT")) {
      const uint8_t* p = sector(id);
      for (size_t j = 0; j < perSector; ++j) miniFat_.push_back(get32(p + 4 * j));
    }
  }
  // The root entry's data is the mini stream, which short streams address in 64-byte units.
  if (dir_[0].size > 0) miniStream_ = readRegular(dir_[0].start, dir_[0].size);

  // Entries: each storage's children form a binary tree over left/right.
  std::vector<bool> seen(dir_.size(), false);
  // Entry 0 is the root, which is never a child, so reaching it again counts as a loop.
  seen[0] = true;
  struct Pending {
    uint32_t tree;
    std::string prefix;
  };
  // work is a queue of storage trees, each with its path prefix, that grows as storages are found.
  std::vector<Pending> work{{dir_[0].child, ""}};
  for (size_t w = 0; w < work.size(); ++w) {
    std::vector<uint32_t> stack;
    if (work[w].tree != kNoStream) stack.push_back(work[w].tree);
    const std::string prefix = work[w].prefix;
    while (!stack.empty()) {
      uint32_t id = stack.back();
      stack.pop_back();
      if (id >= dir_.size()) throw CompoundFileError("Bad entry number in the directory");
      // One seen set serves every tree, so an entry reached twice, whether in one tree or in two,
      // is refused. This bounds the whole walk by the directory size.
      if (seen[id]) throw CompoundFileError("Loop in the directory");
      seen[id] = true;
      const DirEntry& d = dir_[id];
      if (d.type != kTypeStorage && d.type != kTypeStream)
        throw CompoundFileError("Bad entry type in the directory");
      Entry e;
      // Paths join storage names with '/', so a stream B inside storage A is listed as "A/B".
      e.path = prefix + Utf16ToUtf8(d.name);
      e.storage = d.type == kTypeStorage;
      e.size = e.storage ? 0 : d.size;
      entries_.push_back(e);
      entryIds_.push_back(id);
      if (e.storage && d.child != kNoStream) work.push_back({d.child, e.path + "/"});
      // The right child is pushed before the left one, so the left subtree is popped first.
      // entries_ therefore ends up in preorder, not name order.
      if (d.right != kNoStream) stack.push_back(d.right);
      if (d.left != kNoStream) stack.push_back(d.left);
    }
  }
}

// A linear search, with exact and case-sensitive path comparison.
bool CompoundFileReader::HasStream(std::string_view path) const {
  for (const Entry& e : entries_)
    if (!e.storage && e.path == path) return true;
  return false;
}

bool CompoundFileReader::HasStorage(std::string_view path) const {
  for (const Entry& e : entries_)
    if (e.storage && e.path == path) return true;
  return false;
}

std::vector<std::string> CompoundFileReader::ListStorage(std::string_view path) const {
  uint32_t tree = kNoStream;
  if (path.empty()) {
    // An empty path lists the root's children.
    tree = dir_[0].child;
  } else {
    size_t i = 0;
    while (i < entries_.size() && !(entries_[i].storage && entries_[i].path == path)) ++i;
    if (i == entries_.size())
      throw CompoundFileError("No storage named \"" + std::string(path) + "\" in the compound file");
    tree = dir_[entryIds_[i]].child;
  }
  // The constructor walked every reachable tree and refused bad numbers
  // and loops, so the in-order walk ends.
  std::vector<std::string> names;
  std::vector<uint32_t> stack;
  // A link outside the directory counts as absent.
  auto checked = [&](uint32_t x) { return x < dir_.size() ? x : kNoStream; };
  uint32_t id = checked(tree);
  // An in-order walk, so names come out in the tree's left-to-right order.
  while (id != kNoStream || !stack.empty()) {
    while (id != kNoStream) {
      stack.push_back(id);
      id = checked(dir_[id].left);
    }
    id = stack.back();
    stack.pop_back();
    names.push_back(Utf16ToUtf8(dir_[id].name));
    id = checked(dir_[id].right);
  }
  return names;
}

std::vector<uint8_t> CompoundFileReader::ReadStream(std::string_view path) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].storage || entries_[i].path != path) continue;
    const DirEntry& d = dir_[entryIds_[i]];
    // A size at or above the cutoff means the stream lies in regular sectors, which the writer's
    // padding ensures for every stream it writes.
    if (d.size >= miniCutoff_) return readRegular(d.start, d.size);
    if (d.size == 0) return {};
    // Short stream: 64-byte sectors of the mini stream.
    const uint32_t miniCount = uint32_t(std::min<size_t>(miniStream_.size() / 64, kDifSect));
    std::vector<uint32_t> ids = chain(miniFat_, d.start, miniCount, "mini stream");
    if (uint64_t(ids.size()) * 64 < d.size)
      throw CompoundFileError("A stream is shorter than its recorded size");
    std::vector<uint8_t> out(static_cast<size_t>(d.size));
    size_t pos = 0;
    for (uint32_t id : ids) {
      size_t n = std::min<size_t>(64, out.size() - pos);
      // id is below miniCount, so the 64 bytes copied from id * 64 lie within the mini stream.
      std::memcpy(out.data() + pos, miniStream_.data() + size_t(id) * 64, n);
      pos += n;
      if (pos == out.size()) break;
    }
    return out;
  }
  // Storages with the same path are skipped, so asking for a storage ends here as well.
  throw CompoundFileError("No stream named \"" + std::string(path) + "\" in the compound file");
}
