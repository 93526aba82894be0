// CCITT decoding for TIFF compressions 2 (modified Huffman run lengths, each
// row byte aligned) and 4 (Group 4, two-dimensional against the row above).
// The codes of ITU-T T.4 and T.6 are kept as (bits, run) pairs; lookup
// tables indexed by code length and code are made from them once.
#include <array>
#include <cstring>
#include <vector>

#include "engine/raster/GisTIFFDecoder.h"

namespace {

struct Code {
  const char* bits;
  int16_t run;
};

// Terminating codes (runs 0..63), then make-up codes (64..1728).
constexpr Code WhiteCodes[] = {
    {"00110101", 0},    {"000111", 1},      {"0111", 2},        {"1000", 3},
    {"1011", 4},        {"1100", 5},        {"1110", 6},        {"1111", 7},
    {"10011", 8},       {"10100", 9},       {"00111", 10},      {"01000", 11},
    {"001000", 12},     {"000011", 13},     {"110100", 14},     {"110101", 15},
    {"101010", 16},     {"101011", 17},     {"0100111", 18},    {"0001100", 19},
    {"0001000", 20},    {"0010111", 21},    {"0000011", 22},    {"0000100", 23},
    {"0101000", 24},    {"0101011", 25},    {"0010011", 26},    {"0100100", 27},
    {"0011000", 28},    {"00000010", 29},   {"00000011", 30},   {"00011010", 31},
    {"00011011", 32},   {"00010010", 33},   {"00010011", 34},   {"00010100", 35},
    {"00010101", 36},   {"00010110", 37},   {"00010111", 38},   {"00101000", 39},
    {"00101001", 40},   {"00101010", 41},   {"00101011", 42},   {"00101100", 43},
    {"00101101", 44},   {"00000100", 45},   {"00000101", 46},   {"00001010", 47},
    {"00001011", 48},   {"01010010", 49},   {"01010011", 50},   {"01010100", 51},
    {"01010101", 52},   {"00100100", 53},   {"00100101", 54},   {"01011000", 55},
    {"01011001", 56},   {"01011010", 57},   {"01011011", 58},   {"01001010", 59},
    {"01001011", 60},   {"00110010", 61},   {"00110011", 62},   {"00110100", 63},
    {"11011", 64},      {"10010", 128},     {"010111", 192},    {"0110111", 256},
    {"00110110", 320},  {"00110111", 384},  {"01100100", 448},  {"01100101", 512},
    {"01101000", 576},  {"01100111", 640},  {"011001100", 704}, {"011001101", 768},
    {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},  {"010011011", 1728},
};

constexpr Code BlackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},
    {"011", 4},            {"0011", 5},           {"0010", 6},           {"00011", 7},
    {"000101", 8},         {"000100", 9},         {"0000100", 10},       {"0000101", 11},
    {"0000111", 12},       {"00000100", 13},      {"00000111", 14},      {"000011000", 15},
    {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},
    {"00000010111", 24},   {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},
    {"000011001100", 28},  {"000011001101", 29},  {"000001101000", 30},  {"000001101001", 31},
    {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},  {"000011010011", 35},
    {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},
    {"000001010100", 44},  {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},
    {"000001100100", 48},  {"000001100101", 49},  {"000001010010", 50},  {"000001010011", 51},
    {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},  {"000000100111", 55},
    {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},
    {"0000001111", 64},    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes common to both colours, 1792..2560, and the end of line.
constexpr Code CommonCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560}, {"000000000001", -2},
};

// Two-dimensional mode codes: pass, horizontal, vertical -3..3, extension.
enum Mode : int16_t { ModePass = 100, ModeHoriz = 101, ModeExt = 102, ModeV0 = 200 };
constexpr Code ModeCodes[] = {
    {"0001", ModePass},       {"001", ModeHoriz},       {"1", ModeV0},
    {"011", ModeV0 + 1},      {"000011", ModeV0 + 2},   {"0000011", ModeV0 + 3},
    {"010", ModeV0 - 1},      {"000010", ModeV0 - 2},   {"0000010", ModeV0 - 3},
    {"0000001", ModeExt},     {"000000000001", -2},
};

constexpr int MaxCodeBits = 13;
constexpr int16_t None = -1;

// (length, code) -> value, or None: one flat table, the codes of length l
// at 2^l + code (a code of l bits is below 2^l).
struct Table {
  std::array<int16_t, size_t(2) << MaxCodeBits> byLengthAndCode;
  static size_t at(int len, int code) { return (size_t(1) << len) + size_t(code); }
  template <size_t N>
  void add(const Code (&codes)[N]) {
    for (const Code& c : codes) {
      const int len = int(std::strlen(c.bits));
      int v = 0;
      for (int i = 0; i < len; ++i) v = v * 2 + (c.bits[i] - '0');
      byLengthAndCode[at(len, v)] = c.run;
    }
  }
  Table() { byLengthAndCode.fill(None); }
};

const Table& whiteTable() {
  static const Table t = [] {
    Table t;
    t.add(WhiteCodes);
    t.add(CommonCodes);
    return t;
  }();
  return t;
}
const Table& blackTable() {
  static const Table t = [] {
    Table t;
    t.add(BlackCodes);
    t.add(CommonCodes);
    return t;
  }();
  return t;
}
const Table& modeTable() {
  static const Table t = [] {
    Table t;
    t.add(ModeCodes);
    return t;
  }();
  return t;
}

class BitReader {
public:
  BitReader(const uint8_t* p, size_t n, bool lsbFirst) : p_(p), n_(n), lsb_(lsbFirst) {}
  // The next bit, or -1 at the end of the data.
  int bit() {
    if (pos_ >= n_ * 8) return -1;
    const uint8_t b = p_[pos_ >> 3];
    const int k = int(pos_ & 7);
    ++pos_;
    return lsb_ ? (b >> k) & 1 : (b >> (7 - k)) & 1;
  }
  void align() { pos_ = (pos_ + 7) & ~size_t(7); }
  bool atEnd() const { return pos_ >= n_ * 8; }

private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool lsb_;
};

// The next code of a table: its value, None when invalid, -3 at the end.
int lookup(BitReader& r, const Table& t) {
  int v = 0;
  for (int len = 1; len <= MaxCodeBits; ++len) {
    const int b = r.bit();
    if (b < 0) return -3;
    v = v * 2 + b;
    const int16_t e = t.byLengthAndCode[Table::at(len, v)];
    if (e != None) return e;
  }
  return None;
}

// One run of a colour: make-up codes then a terminating code. Answers the
// run, or a negative value on an invalid code, an end of line or the end.
int64_t readRun(BitReader& r, bool black) {
  const Table& t = black ? blackTable() : whiteTable();
  int64_t total = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    const int v = lookup(r, t);
    if (v < 0) return -1;
    total += v;
    if (v < 64) return total;
  }
  return -1;
}

// Sets bits [from, to) of a row to black.
void fillBlack(uint8_t* row, int32_t from, int32_t to) {
  for (int32_t x = from; x < to; ++x) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// Fills a row from its changing elements (white to black at even indices).
void fillRow(uint8_t* row, int32_t rowBytes, const std::vector<int32_t>& changes, int32_t width) {
  std::memset(row, 0, size_t(rowBytes));
  for (size_t i = 0; i + 1 < changes.size() + 1; i += 2) {
    const int32_t a = std::min(changes[i], width);
    const int32_t b = i + 1 < changes.size() ? std::min(changes[i + 1], width) : width;
    if (a < b) fillBlack(row, a, b);
  }
}

}  // namespace

int32_t GisTIFFDecodeCCITT(const uint8_t* in, size_t n, bool group4, bool lsbFirst,
                           int32_t width, int32_t rows, int32_t rowBytes, uint8_t* out,
                           bool& corrupt) {
  corrupt = false;
  if (width <= 0 || rows <= 0 || rowBytes < (int64_t(width) + 7) / 8) {
    corrupt = true;
    return 0;
  }
  BitReader r(in, n, lsbFirst);
  std::vector<int32_t> ref{width, width};  // an all-white line
  std::vector<int32_t> cur;
  // Room for a line's changes and the two ends the reference line adds:
  // the two lines trade buffers row by row, none allocated after the first.
  const size_t room = size_t(width) + 6;
  cur.reserve(room);
  int32_t done = 0;
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = out + size_t(y) * size_t(rowBytes);
    cur.clear();
    bool ok = true;
    if (!group4) {
      // Alternating white and black runs from white, up to the width.
      int64_t a0 = 0;
      bool black = false;
      while (a0 < width) {
        const int64_t run = readRun(r, black);
        if (run < 0) {
          ok = false;
          break;
        }
        a0 = std::min<int64_t>(a0 + run, width);
        cur.push_back(int32_t(a0));
        black = !black;
      }
      r.align();
    } else {
      int64_t a0 = -1;
      bool black = false;
      size_t bi = 0;  // where the search for b1 starts
      while (a0 < width) {
        // b1: the first change on the reference line right of a0 to the
        // colour opposite a0's; b2 the change after it.
        while (bi > 0 && ref[bi - 1] > a0) --bi;
        while (bi < ref.size() && (ref[bi] <= a0 || ((bi & 1) != 0) != black)) ++bi;
        const int64_t b1 = bi < ref.size() ? ref[bi] : width;
        const int64_t b2 = bi + 1 < ref.size() ? ref[bi + 1] : width;
        const int m = lookup(r, modeTable());
        if (m == ModePass) {
          a0 = b2;
        } else if (m == ModeHoriz) {
          const int64_t r1 = readRun(r, black);
          const int64_t r2 = r1 < 0 ? -1 : readRun(r, !black);
          if (r1 < 0 || r2 < 0) {
            ok = false;
            break;
          }
          const int64_t start = std::max<int64_t>(a0, 0);
          const int64_t a1 = std::min<int64_t>(start + r1, width);
          const int64_t a2 = std::min<int64_t>(a1 + r2, width);
          cur.push_back(int32_t(a1));
          cur.push_back(int32_t(a2));
          a0 = a2;
        } else if (m >= ModeV0 - 3 && m <= ModeV0 + 3) {
          const int64_t a1 = b1 + (m - ModeV0);
          if (a1 < std::max<int64_t>(a0, 0) || a1 > width ||
              (!cur.empty() && a1 < cur.back())) {
            ok = false;
            break;
          }
          cur.push_back(int32_t(a1));
          a0 = a1;
          black = !black;
        } else {
          ok = false;  // extension, end of line, invalid code, end of data
          break;
        }
      }
    }
    fillRow(row, rowBytes, cur, width);
    if (!ok) {
      corrupt = true;
      break;
    }
    ++done;
    if (group4) {
      ref.swap(cur);
      ref.push_back(width);
      ref.push_back(width);
      if (cur.capacity() < room) cur.reserve(room);
    }
  }
  return done;
}
