#include "engine/formats/exchange/tiger/GisFileTiger.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/GisExchangeLines.h"

namespace {

// A failure while a record is parsed; turned into the structure error with
// the file and record count by the pass that reads it.
struct RecordError {};

// Fixed-column fields of one record line, read in order.
class T_record {
public:
  void LoadRecord(const std::string& line) {
    line_ = &line;
    pos_ = 0;
  }
  std::string_view Part(size_t n) {
    const std::string& l = *line_;
    std::string_view v;
    if (pos_ < l.size()) v = std::string_view(l).substr(pos_, n);
    pos_ += n;
    return v;
  }
  char nextChar() {
    const std::string_view v = Part(1);
    if (v.empty()) throw RecordError{};
    return v[0];
  }
  std::string nextText(size_t n) { return GisTrimBlanks(Part(n)); }
  int64_t nextInt(size_t n) {
    int64_t v = 0;
    if (!GisExchangeInt(Part(n), v)) throw RecordError{};
    return v;
  }
  int32_t nextFlag() {
    const char c = nextChar();
    if (c == ' ') return 0;
    if (c < '0' || c > '9') throw RecordError{};
    return c - '0';
  }
  double nextLongitude() { return coordinate(10); }
  double nextLatitude() { return coordinate(9); }
  void Skip(size_t n) { pos_ += n; }

private:
  double coordinate(size_t n) {
    double v = 0;
    if (!GisTryStrToFloat(GisTrimBlanks(Part(n)), '.', v)) throw RecordError{};
    return v / 1000000.0;
  }

  const std::string* line_ = nullptr;
  size_t pos_ = 0;
};

// A place record (".rtc"): its data year, place code, entity type and
// name. Only the layouts 1, 3 and 5 hold names read here; for the others
// the line is taken and no value read from it.
class T_recordRTC : public T_record {
public:
  int32_t VersionCode = 0;
  std::string Year, PlaceCode, Name;
  char Entity = ' ';
  // Whether the layout holds names read here.
  bool HoldsNames() const { return VersionCode == 1 || VersionCode == 3 || VersionCode == 5; }
  void LoadRecord(const std::string& line) {
    T_record::LoadRecord(line);
    if (!HoldsNames()) return;
    nextChar();
    nextInt(4);
    Skip(5);
    Year = nextText(4);
    PlaceCode = nextText(5);
    Skip(2);
    nextChar();
    Skip(2);
    Entity = nextChar();
    Skip(27);
    if (VersionCode == 1) {
      Name = nextText(60);
    } else {
      Skip(8);
      nextChar();
      nextChar();
      Name = nextText(60);
    }
  }
};

// A ZIP+4 add-on record (".rtz"): the chain id and its left and right
// add-on numbers.
class T_recordRTZ : public T_record {
public:
  std::string Tlid;
  int64_t Left = 0, Right = 0;
  void LoadRecord(const std::string& line) {
    T_record::LoadRecord(line);
    nextChar();
    nextInt(4);
    Tlid = nextText(10);
    nextInt(3);
    Left = nextInt(4);
    Right = nextInt(4);
  }
};

// A chain record (".rt1"): its values in the order of the layer's fields
// up to BLOCKR (flags as "0"/"1"; the place names and add-ons after them
// are the join's to add) and its end points.
class T_recordRT1 : public T_record {
public:
  // The values in place: a record's strings are reused by the next one.
  std::string Values[TGIS_TigerSet::kValues];
  size_t Count = 0;
  TGIS_Point From, To;
  void push_back(std::string v) { Values[Count++] = std::move(v); }
  void LoadRecord(const std::string& line) {
    T_record::LoadRecord(line);
    Count = 0;
    nextChar();
    nextInt(4);
    auto text = [&](size_t n) { Values[Count++] = GisTrimBlanks(Part(n)); };
    auto number = [&](size_t n) { Values[Count++] = std::to_string(nextInt(n)); };
    auto character = [&] { Values[Count++].assign(1, nextChar()); };
    text(10);       // TLID
    number(1);      // SIDE1
    character();    // SOURCE
    text(2);
    text(30);
    text(4);
    text(2);
    text(3);
    for (int k = 0; k < 4; ++k) text(11);
    for (int k = 0; k < 4; ++k) Values[Count++] = nextFlag() != 0 ? "1" : "0";
    text(5);
    text(5);
    number(5);
    number(5);
    for (int k = 0; k < 4; ++k) character();
    number(2);
    number(2);
    number(3);
    number(3);
    text(5);
    text(5);
    number(5);
    number(5);
    text(5);  // PLACEL: the text read, typed by the field
    text(5);
    number(6);
    number(6);
    text(4);
    text(4);
    From.X = nextLongitude();
    From.Y = nextLatitude();
    To.X = nextLongitude();
    To.Y = nextLatitude();
  }
  // The chain into the set, and to the arc maker when there is one: its
  // values and its end points.
  void ApplyToShape(TGIS_TigerSet& set, TGIS_TigerArcs* arcs) const {
    if (arcs) arcs->Chain(set.Count(), From, To);
    set.AddChain(std::span<const std::string>(Values, Count), From, To);
  }
};

// A shape-point record (".rt2"): the chain id, the sequence number and up
// to ten points.
class T_recordRT2 : public T_record {
public:
  std::string Tlid;
  int64_t Sequence = 0;
  void LoadRecord(const std::string& line) {
    T_record::LoadRecord(line);
    nextChar();
    nextInt(4);
    Tlid = nextText(10);
    Sequence = nextInt(3);
  }
  // Hands the record's points to add in order, up to the first whose
  // longitude is 0.
  template <class Add>
  void ApplyToShape(Add&& add) {
    for (int k = 0; k < 10; ++k) {
      const std::string_view lon = Part(10);
      const std::string_view lat = Part(9);
      double x = 0, y = 0;
      if (!GisTryStrToFloat(GisTrimBlanks(lon), '.', x)) throw RecordError{};
      if (x == 0) break;
      if (!GisTryStrToFloat(GisTrimBlanks(lat), '.', y)) throw RecordError{};
      add(TGIS_Point{x / 1000000.0, y / 1000000.0});
    }
  }
};

// Record lengths: a record is fixed-length, so a last record the file ends
// inside (no line end after it) that is shorter than its length was cut
// short. A shorter line with its line end is a record whose trailing
// blanks were dropped: its missing columns read as empty.
constexpr size_t kRT1Length = 228, kRT2Length = 208, kRTZLength = 26;
constexpr size_t kRTCLength1 = 112, kRTCLength35 = 122;

// Reads each line of a file through f; a record error becomes the
// structure error with the file's path and the records read before it. A
// last record without line end shorter than length (0: not checked) is cut
// short: the file is refused as a bad format, never read with its missing
// columns empty.
template <class F>
void eachRecord(TStream& stream, const std::string& path, size_t length, F&& f) {
  TGIS_ExchangeLines lines(stream, 1024);
  std::string line;
  int32_t count = 0;
  try {
    while (lines.ReadLine(line)) {
      if (line.empty()) continue;  // a blank line (a last line end) holds no record
      if (line.size() < length && !lines.Ended()) GisRaiseBadFormat(path);
      f(line);
      ++count;
    }
  } catch (const RecordError&) {
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, count);
  }
}

struct Place {
  std::string Year;
  std::string Name;
};

// Characters 2-5 of the first line of a stream (a line ends at LF; CRs
// are dropped), or "" when the line is shorter than 5 characters: read a
// few bytes at a time, not the whole file.
std::string firstLineVersion(TStream& stream) {
  std::string head;
  char buffer[64];
  while (head.size() < 5) {
    const int64_t n = stream.Read(buffer, sizeof buffer);
    if (n <= 0) return {};
    for (int64_t i = 0; i < n && head.size() < 5; ++i) {
      if (buffer[i] == '\n') return {};
      if (buffer[i] != '\r') head += buffer[i];
    }
  }
  return head.substr(1, 4);
}

std::string addOn(int64_t v) { return v == 0 ? std::string() : std::to_string(v); }

// A chain id (at most 10 characters once trimmed) as two words: the
// characters, then its length in the last byte.
struct TlidKey {
  uint64_t A = 0, B = 0;
  explicit TlidKey(std::string_view t) {
    unsigned char b[16] = {};
    const size_t n = std::min<size_t>(t.size(), 15);
    std::memcpy(b, t.data(), n);
    b[15] = static_cast<unsigned char>(n);
    std::memcpy(&A, b, 8);
    std::memcpy(&B, b + 8, 8);
  }
  bool operator<(const TlidKey& o) const { return A != o.A ? A < o.A : B < o.B; }
  bool operator==(const TlidKey& o) const { return A == o.A && B == o.B; }
};

// A list of (chain id, value) sorted by id and, within an id, by the order
// of adding: the first value added for an id is the one found.
template <class V>
class FirstById {
public:
  void Add(std::string_view tlid, const V& v) { items_.push_back({TlidKey(tlid), items_.size(), v}); }
  void Sort() {
    std::sort(items_.begin(), items_.end(), [](const Item& x, const Item& y) {
      return x.Key == y.Key ? x.Order < y.Order : x.Key < y.Key;
    });
  }
  const V* Find(std::string_view tlid) const {
    const TlidKey k(tlid);
    const auto it = std::lower_bound(items_.begin(), items_.end(), k,
                                     [](const Item& x, const TlidKey& key) { return x.Key < key; });
    return it != items_.end() && it->Key == k ? &it->Value : nullptr;
  }

private:
  struct Item {
    TlidKey Key;
    size_t Order;
    V Value;
  };
  std::vector<Item> items_;
};

}  // namespace

std::string_view TGIS_TigerSet::Value(size_t chain, size_t i) const {
  if (chain >= texts_.size() || i >= kValues) return {};
  const uint64_t loc = texts_[chain];
  const std::string& b = blocks_[size_t(loc >> 32)];
  const size_t off = size_t(loc & 0xffffffffu);
  const auto* lens = reinterpret_cast<const unsigned char*>(b.data() + off);
  size_t at = off + kValues;
  for (size_t j = 0; j < i; ++j) at += lens[j];
  return std::string_view(b.data() + at, lens[i]);
}

TGIS_Point TGIS_TigerSet::Point(size_t chain, size_t k) const {
  const Ends& e = ends_[chain];
  if (k == 0) return e.From;
  const uint64_t count = chain < runs_.size() ? runs_[chain].Count : 0;
  if (k > count) return e.To;
  return shapePoints_[size_t(runs_[chain].Start + k - 1)];
}

void TGIS_TigerSet::DropPoints() {
  ends_.clear();
  runs_.clear();
  shapePoints_.clear();
}

void TGIS_TigerSet::AddChain(std::span<const std::string> values, const TGIS_Point& from,
                             const TGIS_Point& to) {
  size_t bytes = kValues;
  for (size_t i = 0; i < values.size() && i < kValues; ++i) bytes += std::min<size_t>(values[i].size(), 255);
  if (blocks_.empty() || blocks_.back().size() + bytes > kBlock) blocks_.emplace_back();
  std::string& b = blocks_.back();
  // A block grows by doubling up to its full size (chains are found by
  // block and offset, so a block may move while it grows): a set of a few
  // chains does not take a whole block.
  if (b.size() + bytes > b.capacity())
    b.reserve(std::min(kBlock, std::max({b.capacity() * 2, b.size() + bytes, size_t(256)})));
  texts_.push_back(uint64_t(blocks_.size() - 1) << 32 | uint64_t(b.size()));
  unsigned char lens[kValues] = {};
  for (size_t i = 0; i < values.size() && i < kValues; ++i)
    lens[i] = static_cast<unsigned char>(std::min<size_t>(values[i].size(), 255));
  b.append(reinterpret_cast<const char*>(lens), kValues);
  for (size_t i = 0; i < values.size() && i < kValues; ++i) b.append(values[i].data(), lens[i]);
  ends_.push_back({from, to});
}

void TGIS_TigerSet::StartRun(size_t chain) {
  if (runs_.size() <= chain) runs_.resize(chain + 1);
  // The run begins at the end of the list; points are only ever added to
  // the run started last.
  runs_[chain] = {shapePoints_.size(), 0};
}

void TGIS_TigerSet::AddShapePoint(size_t chain, const TGIS_Point& p) {
  // Points go to the run started last, so a run is the end of the list.
  shapePoints_.push_back(p);
  ++runs_[chain].Count;
}

int32_t GisTigerVersionCode(std::string_view version) {
  if (version.size() != 4) return -1;
  const std::string t{version[2], version[3], version[0], version[1]};
  int32_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return -1;
  if (v > 306) return 5;
  if (v >= 305) return 3;
  if (v == 304) return -1;
  if (v >= 302) return 4;
  if (v >= 210) return 3;
  if (v >= 203 && v <= 205) return 2;
  if (v >= 103 && v <= 108) return 1;
  if (v >= 10 && v <= 11) return 0;
  return -1;
}

std::vector<TGIS_TigerField> GisTigerFields(int32_t code) {
  const bool fp = code == 3 || code == 5;
  return {
      {"TLID", 'S', 10},     {"SIDE1", 'N', 1},     {"SOURCE", 'S', 1},    {"FEDIRP", 'S', 2},
      {"FENAME", 'S', 30},   {"FETYPE", 'S', 4},    {"FEDIRS", 'S', 2},    {"CFCC", 'S', 3},
      {"FRADDL", 'S', 11},   {"TOADDL", 'S', 11},   {"FRADDR", 'S', 11},   {"TOADDR", 'S', 11},
      {"FRIADDL", 'B', 1},   {"TOIADDL", 'B', 1},   {"FRIADDR", 'B', 1},   {"TOIADDR", 'B', 1},
      {"ZIPL", 'S', 5},      {"ZIPR", 'S', 5},
      {fp ? "AIANHHFPL" : "AIANHHL", 'N', 5},        {fp ? "AIANHHFPR" : "AIANHHR", 'N', 5},
      {"AIHHTLIL", 'S', 1},  {"AIHHTLIR", 'S', 1},  {"CENSUS1", 'S', 1},   {"CENSUS2", 'S', 1},
      {"STATEL", 'N', 2},    {"STATER", 'N', 2},    {"COUNTYL", 'N', 3},   {"COUNTYR", 'N', 3},
      {"COUSUBL", 'S', 5},   {"COUSUBR", 'S', 5},   {"SUBMCDL", 'N', 5},   {"SUBMCDR", 'N', 5},
      {"PLACEL", fp ? 'S' : 'N', 5},                {"PLACER", fp ? 'S' : 'N', 5},
      {"TRACTL", 'N', 6},    {"TRACTR", 'N', 6},    {"BLOCKL", 'S', 4},    {"BLOCKR", 'S', 4},
      {"NAMEL", 'S', 60},    {"NAMER", 'S', 60},    {"ZIP4L", 'S', 4},     {"ZIP4R", 'S', 4},
  };
}

TGIS_TigerSet GisReadTiger(const TGIS_TigerFiles& files, TGIS_TigerArcs* arcs) {
  TGIS_TigerSet set;
  // The version: characters 2-5 of the first RT1 line.
  const std::string version = firstLineVersion(*files.rt1);
  files.rt1->setPosition(0);
  set.VersionCode = GisTigerVersionCode(version);
  if (set.VersionCode < 0)
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, files.pathC, 0,
                         "; unsupported TIGER file version " + version);
  const int32_t code = set.VersionCode;

  // Places: the record of the latest data year (an empty year replaces).
  std::unordered_map<std::string, Place> places;
  T_recordRTC rtc;
  rtc.VersionCode = code;
  const size_t rtcLength = code == 1 ? kRTCLength1 : code == 3 || code == 5 ? kRTCLength35 : 0;
  eachRecord(*files.rtc, files.pathC, rtcLength, [&](const std::string& line) {
    if (!rtc.HoldsNames()) return;  // these layouts hold no names read here
    rtc.LoadRecord(line);
    if (rtc.PlaceCode.empty() || rtc.Entity != 'P') return;
    const Place p{rtc.Year, rtc.Name};
    auto [it, added] = places.try_emplace(rtc.PlaceCode, p);
    if (!added && (p.Year.empty() || it->second.Year < p.Year)) it->second = p;
  });

  // Add-ons: the first record of each chain.
  FirstById<std::pair<int64_t, int64_t>> addOns;
  T_recordRTZ rtz;
  eachRecord(*files.rtz, files.pathZ, kRTZLength, [&](const std::string& line) {
    rtz.LoadRecord(line);
    addOns.Add(rtz.Tlid, {rtz.Left, rtz.Right});
  });
  addOns.Sort();

  // Chains.
  T_recordRT1 rt1;
  eachRecord(*files.rt1, files.path1, kRT1Length, [&](const std::string& line) {
    rt1.LoadRecord(line);
    const std::string& placeL = rt1.Values[32];
    const std::string& placeR = rt1.Values[33];
    auto name = [&](const std::string& p) {
      const auto it = places.find(p);
      return it == places.end() ? std::string() : it->second.Name;
    };
    rt1.push_back(name(placeL));
    rt1.push_back(name(placeR));
    const auto* z = addOns.Find(rt1.Values[0]);
    rt1.push_back(z ? addOn(z->first) : std::string());
    rt1.push_back(z ? addOn(z->second) : std::string());
    rt1.ApplyToShape(set, arcs);
  });
  addOns = {};
  // The chains by id (their first value), within an id in file order: the
  // first chain of an id is the one found. Numbers of chains only; the ids
  // stay in the set.
  if (set.Count() > UINT32_MAX) throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, files.path1, 0);
  std::vector<uint32_t> chains(set.Count());
  for (size_t c = 0; c < chains.size(); ++c) chains[c] = uint32_t(c);
  std::stable_sort(chains.begin(), chains.end(), [&](uint32_t a, uint32_t b) {
    return TlidKey(set.Value(a, 0)) < TlidKey(set.Value(b, 0));
  });
  auto findChain = [&](std::string_view tlid) -> const uint32_t* {
    const TlidKey k(tlid);
    const auto it = std::lower_bound(chains.begin(), chains.end(), k, [&](uint32_t c, const TlidKey& key) {
      return TlidKey(set.Value(c, 0)) < key;
    });
    return it != chains.end() && TlidKey(set.Value(*it, 0)) == k ? &*it : nullptr;
  };

  // Shape points: between each chain's end points, in file order; a new
  // run of a chain (sequence number 1) replaces its earlier one.
  const size_t none = SIZE_MAX;
  size_t current = none;
  T_recordRT2 rt2;
  eachRecord(*files.rt2, files.path2, kRT2Length, [&](const std::string& line) {
    rt2.LoadRecord(line);
    if (rt2.Sequence == 1) {
      if (arcs && current != none) arcs->EndRun(set.Point(current, 1));
      const uint32_t* c = findChain(rt2.Tlid);
      if (!c) {
        current = none;
        throw RecordError{};
      }
      current = *c;
      if (arcs)
        arcs->BeginRun(current, set.Point(current, 0));
      else
        set.StartRun(current);
    }
    rt2.ApplyToShape([&](const TGIS_Point& p) {
      if (current == none) throw RecordError{};
      if (arcs)
        arcs->ShapePoint(p);
      else
        set.AddShapePoint(current, p);
    });
  });
  if (arcs && current != none) arcs->EndRun(set.Point(current, 1));
  return set;
}
