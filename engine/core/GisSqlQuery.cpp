#include "engine/core/GisSqlQuery.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "engine/core/GisDateText.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"

namespace {

// Pending operands and operators beyond this fail the evaluation.
constexpr size_t kStackLimit = 510;

// A list separator ',': applies what is pending back to the nearest "(".
constexpr uint8_t opCOMMA = 0xFE;

// Kinds of compiled and stacked items.
enum ItemKind : uint8_t { kField = 1, kValue = 2, kPattern = 4, kOperator = 5 };

// Thrown inside the parser; Parse turns it into the catalogue error.
struct EvalError {};

[[noreturn]] void fail() { throw EvalError{}; }

// ---------------------------------------------------------------- text

// Next code point of UTF-8 text; a byte that starts no valid sequence is
// taken as one code point of its own value (so Latin-1 bytes still work).
char32_t nextCodePoint(std::string_view s, size_t& i) {
  const unsigned char c = uint8_t(s[i]);
  auto cont = [&](size_t k) { return k < s.size() && (uint8_t(s[k]) & 0xC0) == 0x80; };
  if (c < 0x80) {
    ++i;
    return c;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    char32_t v = ((c & 0x1F) << 6) | (uint8_t(s[i + 1]) & 0x3F);
    i += 2;
    return v;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
    char32_t v = ((c & 0x0F) << 12) | ((uint8_t(s[i + 1]) & 0x3F) << 6) | (uint8_t(s[i + 2]) & 0x3F);
    if (v >= 0x800) {
      i += 3;
      return v;
    }
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    char32_t v = ((c & 0x07) << 18) | ((uint8_t(s[i + 1]) & 0x3F) << 12) |
                 ((uint8_t(s[i + 2]) & 0x3F) << 6) | (uint8_t(s[i + 3]) & 0x3F);
    if (v >= 0x10000 && v <= 0x10FFFF) {
      i += 4;
      return v;
    }
  }
  ++i;
  return c;
}

// Simple case mapping for the scripts attribute texts usually carry: ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic.
char32_t upperOf(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

char32_t lowerOf(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

std::u32string upperCodePoints(std::string_view s) {
  std::u32string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) r.push_back(upperOf(nextCodePoint(s, i)));
  return r;
}

// Case-insensitive three-way comparison of two texts by code points,
// folded to lower case (so punctuation between 'Z' and 'a' sorts before
// letters, as SQL engines' case-blind collations do).
int compareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = lowerOf(nextCodePoint(a, i)), y = lowerOf(nextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool sameName(const std::string& a, const std::string& b) { return compareText(a, b) == 0; }

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isNameChar(unsigned char c) {
  return isLetter(c) || isDigit(c) || c == '#' || c == '$' || c == '.' || c == '@' || c == '_' ||
         c >= 128;
}

// The value converted to the given kind; false when it cannot be.
bool convertTo(const TGIS_Variant& v, TGIS_VariantType type, TGIS_Variant& out) {
  try {
    switch (type) {
      case TGIS_VariantType::String: out = TGIS_Variant(v.AsString()); return true;
      case TGIS_VariantType::Boolean: out = TGIS_Variant(v.AsBoolean()); return true;
      case TGIS_VariantType::Integer: out = TGIS_Variant(v.AsInteger()); return true;
      case TGIS_VariantType::Int64: out = TGIS_Variant(v.AsInt64()); return true;
      case TGIS_VariantType::Double: out = TGIS_Variant(v.AsDouble()); return true;
      case TGIS_VariantType::Currency: out = TGIS_Variant::CurrencyScaled(v.AsCurrencyScaled()); return true;
      case TGIS_VariantType::Date: {
        double days = 0;
        if (v.IsString() && GisIsoStrToDateTime(v.AsString(), days)) {
          out = TGIS_Variant::Date(days);
          return true;
        }
        out = TGIS_Variant::Date(v.AsDouble());
        return true;
      }
      case TGIS_VariantType::Null:
      case TGIS_VariantType::Empty: out = v; return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// ---------------------------------------------------------------- LIKE

// A compiled LIKE pattern: a chain of positions (one per ordinary character
// or '_'), '%' giving the state before it a self-loop. Matching runs the
// states as a bit set: one 64-bit word for up to 63 positions, a general
// walk beyond that.
class T_LikeParser {
public:
  explicit T_LikeParser(const std::string& pattern) {
    std::u32string p = upperCodePoints(pattern);
    loops_.push_back(false);
    for (char32_t c : p) {
      if (c == U'%') {
        loops_.back() = true;
      } else {
        chars_.push_back(c == U'_' ? kAny : c);
        loops_.push_back(false);
      }
    }
    const size_t n = chars_.size();
    if (n <= 63) {
      for (size_t k = 0; k <= n; ++k)
        if (loops_[k]) loopMask_ |= uint64_t(1) << k;
      accept_ = uint64_t(1) << n;
      for (size_t k = 0; k < n; ++k) {
        const uint64_t bit = uint64_t(1) << (k + 1);
        if (chars_[k] == kAny) {
          anyMask_ |= bit;
        } else if (chars_[k] < 128) {
          ascii_[chars_[k]] |= bit;
        } else {
          auto it = std::find_if(other_.begin(), other_.end(),
                                 [&](const auto& e) { return e.first == chars_[k]; });
          if (it == other_.end()) other_.emplace_back(chars_[k], bit);
          else it->second |= bit;
        }
      }
      for (auto& m : ascii_) m |= anyMask_;
      for (auto& e : other_) e.second |= anyMask_;
      fast_ = true;
    }
  }

  bool Match(const TGIS_Variant& value) const {
    if (value.IsNull()) return false;
    if (value.IsString()) return MatchText(value.StringView());
    return MatchText(value.AsString());
  }
  // The text of a value that is not Null.
  bool MatchText(std::string_view t) const {
    if (t.empty()) return false;
    if (fast_) return matchFast(t);
    return matchGeneral(upperCodePoints(t));
  }

private:
  static constexpr char32_t kAny = 0xFFFFFFFF;

  uint64_t maskOf(char32_t c) const {
    if (c < 128) return ascii_[c];
    for (const auto& e : other_)
      if (e.first == c) return e.second;
    return anyMask_;
  }

  // Walks the UTF-8 text in place, upper-casing as it goes.
  bool matchFast(std::string_view text) const {
    uint64_t state = 1;
    for (size_t i = 0; i < text.size();) {
      const unsigned char b = uint8_t(text[i]);
      char32_t c;
      if (b < 0x80) {
        c = (b >= 'a' && b <= 'z') ? b - 32 : b;
        ++i;
      } else {
        c = upperOf(nextCodePoint(text, i));
      }
      state = (state & loopMask_) | ((state << 1) & maskOf(c));
      if (state == 0) return false;
    }
    return (state & accept_) != 0;
  }

  bool matchGeneral(const std::u32string& text) const {
    const size_t n = chars_.size();
    std::vector<char> state(n + 1, 0), next(n + 1, 0);
    state[0] = 1;
    for (char32_t c : text) {
      bool any = false;
      for (size_t k = 0; k <= n; ++k) {
        bool on = state[k] && loops_[k];
        if (k > 0 && state[k - 1] && (chars_[k - 1] == kAny || chars_[k - 1] == c)) on = true;
        next[k] = on;
        any |= on;
      }
      if (!any) return false;
      state.swap(next);
    }
    return state[n] != 0;
  }

  std::vector<char32_t> chars_;
  std::vector<bool> loops_;  // per state 0..n
  bool fast_ = false;
  uint64_t loopMask_ = 0, accept_ = 0, anyMask_ = 0;
  uint64_t ascii_[128] = {};
  std::vector<std::pair<char32_t, uint64_t>> other_;
};


// ---------------------------------------------------------------- items

// One item: of the compiled list, of the operand stacks, or the current
// value of a field in the field list.
struct T_SqlItem {
  ItemKind Kind = kValue;
  uint8_t Op = opUNKNOWN;     // operator code (kOperator)
  bool SafeShortCut = false;  // AND / OR at the outer level with no looser operator after it
  int32_t Ref = 0;            // field-list or pattern-list index (kField, kPattern)
  int32_t Index = -1;         // cached field index of a field-list entry; -1 = not looked up
  TGIS_Variant Value;         // constant, intermediate result or field value
};

T_SqlItem operatorItem(uint8_t op) {
  T_SqlItem it;
  it.Kind = kOperator;
  it.Op = op;
  return it;
}
T_SqlItem valueItem(TGIS_Variant v) {
  T_SqlItem it;
  it.Value = std::move(v);
  return it;
}
T_SqlItem refItem(ItemKind kind, int32_t ref) {
  T_SqlItem it;
  it.Kind = kind;
  it.Ref = ref;
  return it;
}

// The compiled expression: opBEG, then the items in the order of the text.
using T_CompiledList = std::vector<T_SqlItem>;

// The compiled LIKE patterns, in order of appearance.
using T_LikeList = std::vector<T_LikeParser>;

// The distinct field names of an expression in order of first use, matched
// without regard to case; each carries an item with the field's current
// value and its cached index.
class T_FieldList {
public:
  struct Entry {
    std::string Name;
    T_SqlItem Item;
  };
  // The place of the name, added at the end when new.
  int32_t Add(const std::string& name) {
    size_t k = 0;
    while (k < entries_.size() && !sameName(entries_[k].Name, name)) ++k;
    if (k == entries_.size()) entries_.push_back(Entry{name, T_SqlItem{}});
    return int32_t(k);
  }
  void ResetIndices() {
    for (auto& e : entries_) e.Item.Index = -1;
  }
  void clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  Entry& operator[](size_t k) { return entries_[k]; }
  const Entry& operator[](size_t k) const { return entries_[k]; }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

private:
  std::vector<Entry> entries_;
};

// A stack of at most kStackLimit entries; a push beyond fails the
// evaluation.
template <class T>
class T_BoundedStack {
public:
  void push_back(T v) {
    if (entries_.size() >= kStackLimit) fail();
    entries_.push_back(std::move(v));
  }
  void pop_back() { entries_.pop_back(); }
  T& back() { return entries_.back(); }
  const T& back() const { return entries_.back(); }
  const T& operator[](size_t k) const { return entries_[k]; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

private:
  std::vector<T> entries_;
};

// The operand stack and its scratch stack.
using T_ItemStack = T_BoundedStack<T_SqlItem>;
// The stack of pending operator codes.
using T_OperatorStack = T_BoundedStack<uint8_t>;

// ---------------------------------------------------------------- operations
// The operators on values, shared by the item walk and the compiled program.

// Doubles with the comparison tolerance; a NaN fails the evaluation.
inline __attribute__((always_inline)) int compareDoubles(double a, double b) {
  const double tol = std::max(1e-12, 1e-12 * std::min(std::fabs(a), std::fabs(b)));
  if (std::fabs(a - b) <= tol) return 0;
  if (a < b) return -1;
  if (a > b) return 1;
  fail();
}

inline __attribute__((always_inline)) bool compareOutcome(uint8_t op, int c) {
  switch (op) {
    case opEQ: return c == 0;
    case opNE: return c != 0;
    case opLT: return c < 0;
    case opLE: return c <= 0;
    case opGT: return c > 0;
    case opGE: return c >= 0;
  }
  return false;
}

// "=", "<>", "<", "<=", ">", ">=": a string side takes the other side's
// kind first; a failed conversion gives False.
bool compareValues(uint8_t op, TGIS_Variant left, TGIS_Variant right) {
  int c = 0;
  if (left.IsNull() || right.IsNull()) {
    c = VarCompare(left, right);
  } else {
    if (left.VarType() != right.VarType()) {
      bool ok = true;
      if (right.IsString()) ok = convertTo(TGIS_Variant(right), left.VarType(), right);
      else if (left.IsString()) ok = convertTo(TGIS_Variant(left), right.VarType(), left);
      if (!ok) return false;
    }
    switch (left.VarType()) {
      case TGIS_VariantType::Integer:
      case TGIS_VariantType::Int64:
      case TGIS_VariantType::Currency:
      case TGIS_VariantType::Date:
      case TGIS_VariantType::Boolean: c = VarCompare(left, right); break;
      case TGIS_VariantType::Double: c = compareDoubles(left.AsDouble(), right.AsDouble()); break;
      case TGIS_VariantType::String: c = compareText(left.AsString(), right.AsString()); break;
      default: fail();
    }
  }
  return compareOutcome(op, c);
}

// x BETWEEN lo AND hi, both ends inclusive and exact; bounds held as texts
// take the tested value's kind (False when they cannot).
bool betweenValues(const TGIS_Variant& x, const TGIS_Variant& left, const TGIS_Variant& right) {
  TGIS_Variant lo = left, hi = right;
  if ((lo.IsString() && !convertTo(left, x.VarType(), lo)) ||
      (hi.IsString() && !convertTo(right, x.VarType(), hi)))
    return false;
  return VarCompare(lo, x) <= 0 && VarCompare(x, hi) <= 0;
}

TGIS_Variant arithValues(uint8_t op, const TGIS_Variant& left, const TGIS_Variant& right) {
  switch (op) {
    case opADD: return VarAdd(left, right);
    case opSUB: return VarSub(left, right);
    case opMUL: return VarMul(left, right);
    case opDIV:
      if (!left.IsNull() && !right.IsNull() && right.AsDouble() == 0) fail();
      return VarDiv(left, right);
  }
  fail();
}

// x IN (items in their written order): exact equality; a text item takes
// x's kind, else a text x takes the item's kind (and keeps it for the
// following items). A failed conversion gives False.
bool inValues(TGIS_Variant x, const TGIS_Variant* const* items, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    TGIS_Variant item = *items[k];
    if (item.IsString() && !x.IsString()) {
      if (!convertTo(*items[k], x.VarType(), item)) return false;
    } else if (x.IsString() && !item.IsString() && !item.IsNull()) {
      if (!convertTo(TGIS_Variant(x), item.VarType(), x)) return false;
    }
    if (VarCompare(item, x) == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------- program
// The compiled form that Prepare builds from the item list: the operator
// stack is walked once at compile time, so every operand's place is known
// and an evaluation only runs the operations in order. Values live in one
// array: the constants, then the fields, then one place per pending operand.
// Booleans and doubles are held unboxed there; other values point to their
// variant (a constant, a field, or the result kept for that place).

enum VmCode : uint8_t {
  vFail,     // the walk fails here
  vShort,    // AND / OR short-cut on the value at A
  vNot,      // A
  vNeg,      // A
  vAndOr,    // A op B
  vBetween,  // A BETWEEN B AND C
  vCompare,  // A op B
  vLike,     // A LIKE pattern K
  vArith,    // A op B
  vArith0,   // 0 op B (no left operand)
  vIn,       // A IN (list K .. K + N)
  vResult    // the value at A
};

struct VmIns {
  uint8_t Code = vFail;
  uint8_t Op = opUNKNOWN;
  uint32_t Dst = 0, A = 0, B = 0, C = 0, K = 0, N = 0;
};

// A value of the program: unboxed or a borrowed variant.
enum ValTag : uint8_t { tBool, tNum, tStr, tVar };
struct Val {
  ValTag Tag = tVar;
  bool B = false;
  double D = 0;
  const TGIS_Variant* V = nullptr;
};

inline __attribute__((always_inline)) Val classify(const TGIS_Variant& v) {
  Val r;
  switch (v.VarType()) {
    case TGIS_VariantType::Boolean: r.Tag = tBool; r.B = v.AsBoolean(); break;
    case TGIS_VariantType::Double: r.Tag = tNum; r.D = v.AsDouble(); break;
    case TGIS_VariantType::String: r.Tag = tStr; r.V = &v; break;
    default: r.Tag = tVar; r.V = &v; break;
  }
  return r;
}

// The value as a variant; unboxed ones are written to the scratch.
const TGIS_Variant& boxed(const Val& v, TGIS_Variant& scratch) {
  switch (v.Tag) {
    case tBool: scratch = TGIS_Variant(v.B); return scratch;
    case tNum: scratch = TGIS_Variant(v.D); return scratch;
    default: return *v.V;
  }
}

// VarCompare of two doubles.
int varCompareDoubles(double x, double y) {
  if (x < y) return -1;
  if (x > y) return 1;
  if (x == y) return 0;
  return std::isnan(x) ? (std::isnan(y) ? 0 : 1) : -1;
}

}  // namespace

// ---------------------------------------------------------------- parser

class T_SqlParser {
public:
  void Compile(const std::string& text);
  void Clear();
  void ResetIndices() {
    fields_.ResetIndices();
  }
  // The item walk: the operator-precedence pass over the compiled items.
  TGIS_Variant Evaluate(const TGIS_SqlFieldByUidEvent& byUid, const TGIS_SqlFindFieldEvent& findField,
                        const TGIS_SqlFieldByIndexEvent& byIndex, TObject* object, int32_t uid);
  // The same answer through the compiled program: the result's place, or
  // null for an Empty result. The place stays valid until the next call.
  const Val* Run(const TGIS_SqlFieldByUidEvent& byUid, const TGIS_SqlFindFieldEvent& findField,
                 const TGIS_SqlFieldByIndexEvent& byIndex, TObject* object, int32_t uid);

private:
  class Builder;

  void appendOp(T_SqlOperator op) { items_.push_back(operatorItem(op)); }
  void appendValue(TGIS_Variant v) { items_.push_back(valueItem(std::move(v))); }
  void appendField(const std::string& name);
  void markShortCuts();
  void buildProgram();

  // Fetches every field's value in order; false at the first Empty one.
  bool fetchFields(const TGIS_SqlFieldByUidEvent& byUid, const TGIS_SqlFindFieldEvent& findField,
                   const TGIS_SqlFieldByIndexEvent& byIndex, TObject* object, int32_t uid);

  // Item walk.
  void pushOperand(T_SqlItem o) { operands_.push_back(std::move(o)); }
  void pushOperator(uint8_t op) { operators_.push_back(op); }
  const TGIS_Variant& valueOf(const T_SqlItem& o) const {
    return o.Kind == kField ? fields_[size_t(o.Ref)].Item.Value : o.Value;
  }
  // Pops a field or value operand; anything else fails.
  TGIS_Variant popValue() {
    if (operands_.empty()) fail();
    T_SqlItem& o = operands_.back();
    if (o.Kind != kField && o.Kind != kValue) fail();
    TGIS_Variant v = o.Kind == kField ? fields_[size_t(o.Ref)].Item.Value : std::move(o.Value);
    operands_.pop_back();
    return v;
  }
  bool topIsValue() const {
    return !operands_.empty() && (operands_.back().Kind == kField || operands_.back().Kind == kValue);
  }
  void pushResult(TGIS_Variant v) { pushOperand(valueItem(std::move(v))); }
  // Returns true when the expression's end was reached.
  bool operatorStep(uint8_t op);
  void apply(uint8_t op);
  void applyAndOr(uint8_t op);
  void applyCompare(uint8_t op);
  void applyLike();
  void applyIn();
  void applyArith(uint8_t op);

  // Compiled program.
  TGIS_Variant generic(const VmIns& in, const TGIS_Variant& a, const TGIS_Variant& b,
                       const TGIS_Variant& c, const TGIS_Variant* const* list, size_t n) const;
  void store(uint32_t dst, TGIS_Variant&& v) {
    if (v.IsBoolean()) {
      vals_[dst].Tag = tBool;
      vals_[dst].B = v.AsBoolean();
    } else if (v.VarType() == TGIS_VariantType::Double) {
      vals_[dst].Tag = tNum;
      vals_[dst].D = v.AsDouble();
    } else {
      temps_[dst] = std::move(v);
      vals_[dst] = classify(temps_[dst]);
    }
  }
  void runGeneric(const VmIns& in);

  T_CompiledList items_;
  T_FieldList fields_;
  T_LikeList likes_;
  T_ItemStack operands_;
  T_ItemStack scratch_;
  T_OperatorStack operators_;

  std::vector<VmIns> program_;
  std::vector<TGIS_Variant> consts_;  // constants, then folded results
  std::vector<uint32_t> lists_;       // places of the IN list values
  uint32_t fieldBase_ = 0;            // first field place in vals_
  std::vector<Val> vals_;             // constants, fields, pending operands
  std::vector<TGIS_Variant> temps_;   // boxed results, by place
  std::vector<TGIS_Variant> listScratch_;
  std::vector<const TGIS_Variant*> listValues_;
};

void T_SqlParser::Clear() {
  items_.clear();
  fields_.clear();
  likes_.clear();
  operands_.clear();
  scratch_.clear();
  operators_.clear();
  program_.clear();
  consts_.clear();
  lists_.clear();
  fieldBase_ = 0;
  vals_.clear();
  temps_.clear();
}

void T_SqlParser::appendField(const std::string& name) {
  items_.push_back(refItem(kField, fields_.Add(name)));
}

void T_SqlParser::Compile(const std::string& s) {
  Clear();
  if (s.empty()) return;
  appendOp(opBEG);
  bool operandExpected = true;
  bool patternExpected = false;
  const size_t n = s.size();
  size_t i = 0;
  auto lastIsOp = [&](uint8_t op) {
    return items_.size() > 1 && items_.back().Kind == kOperator && items_.back().Op == op;
  };
  while (i < n) {
    const unsigned char c = uint8_t(s[i]);
    if (c == ' ') {
      ++i;
    } else if (c == '"' || c == '[') {
      const char close = c == '"' ? '"' : ']';
      size_t e = s.find(close, i + 1);
      if (e == std::string::npos) e = n;
      appendField(s.substr(i + 1, e - i - 1));
      i = e < n ? e + 1 : n;
      operandExpected = false;
    } else if (isLetter(c) || c >= 128) {
      size_t e = i;
      while (e < n && isNameChar(uint8_t(s[e]))) ++e;
      const std::string word = s.substr(i, e - i);
      i = e;
      const std::string key = GisUpperCase(word);
      // Keyword operators expect an operand after them, like the symbols,
      // so that "A AND -B" and "NOT -1" read the minus as a sign.
      operandExpected = false;
      if (key == "AND") {
        appendOp(opAND);
        operandExpected = true;
      } else if (key == "OR") {
        appendOp(opOR);
        operandExpected = true;
      } else if (key == "NOT") {
        if (lastIsOp(opNOT)) items_.pop_back();
        else appendOp(opNOT);
        operandExpected = true;
      } else if (key == "TRUE") {
        appendValue(TGIS_Variant(true));
      } else if (key == "FALSE") {
        appendValue(TGIS_Variant(false));
      } else if (key == "NULL") {
        appendValue(TGIS_Variant::Null());
      } else if (key == "LIKE") {
        appendOp(opLIKE);
        patternExpected = true;
        operandExpected = true;
      } else if (key == "BETWEEN") {
        appendOp(opBETWEEN);
        operandExpected = true;
      } else if (key == "IN") {
        appendOp(opIN);
        operandExpected = true;
      } else {
        appendField(word);
      }
    } else if (c == '\'') {
      std::string lit;
      size_t k = i + 1;
      while (k < n) {
        if (s[k] == '\'') {
          if (k + 1 < n && s[k + 1] == '\'') {
            lit += '\'';
            k += 2;
            continue;
          }
          break;
        }
        lit += s[k++];
      }
      i = k < n ? k + 1 : n;
      if (patternExpected) {
        likes_.emplace_back(lit);
        items_.push_back(refItem(kPattern, int32_t(likes_.size() - 1)));
      } else {
        appendValue(TGIS_Variant(std::move(lit)));
      }
      patternExpected = false;
      operandExpected = false;
    } else if (c == '(') {
      appendOp(opOPN);
      operandExpected = true;
      ++i;
    } else if (c == ')') {
      appendOp(opCLS);
      operandExpected = false;
      ++i;
    } else if (c == ',') {
      // List separator: closes the item before it, and the next item
      // starts with an operand (a sign there is unary).
      appendOp(T_SqlOperator(opCOMMA));
      operandExpected = true;
      ++i;
    } else if (c == '.' || isDigit(c)) {
      size_t e = i;
      while (e < n && (s[e] == '.' || isDigit(uint8_t(s[e])) || s[e] == 'E' || s[e] == 'e')) ++e;
      double v = 0;
      if (!GisTryStrToFloat(std::string_view(s).substr(i, e - i), '.', v)) fail();
      appendValue(TGIS_Variant(v));
      i = e;
      operandExpected = false;
    } else if (c == '*' || c == '+' || c == '-' || c == '/' || c == '<' || c == '=' || c == '>') {
      if ((c == '<' || c == '>') && i + 1 < n && (s[i + 1] == '=' || s[i + 1] == '>')) {
        const char d = s[i + 1];
        if (c == '<' && d == '=') appendOp(opLE);
        else if (c == '<' && d == '>') appendOp(opNE);
        else if (c == '>' && d == '=') appendOp(opGE);
        else fail();  // ">>"
        i += 2;
      } else {
        switch (c) {
          case '=': appendOp(opEQ); break;
          case '<': appendOp(opLT); break;
          case '>': appendOp(opGT); break;
          case '*': appendOp(opMUL); break;
          case '/': appendOp(opDIV); break;
          case '+':
            if (!operandExpected) appendOp(opADD);
            break;
          case '-':
            if (!operandExpected) appendOp(opSUB);
            else if (lastIsOp(opUSUB)) items_.pop_back();
            else appendOp(opUSUB);
            break;
        }
        ++i;
      }
      operandExpected = true;
    } else {
      fail();
    }
  }
  markShortCuts();
  buildProgram();
}

// An early answer at an AND or OR with nothing pending is only the answer of
// the whole expression when no looser operator (AND after an OR, BETWEEN,
// a stray ')') follows at the outer level.
void T_SqlParser::markShortCuts() {
  std::vector<int> depth(items_.size(), 0);
  std::vector<char> strayClose(items_.size(), 0);
  int d = 0;
  for (size_t k = 0; k < items_.size(); ++k) {
    depth[k] = d;
    if (items_[k].Kind != kOperator) continue;
    if (items_[k].Op == opOPN) ++d;
    else if (items_[k].Op == opCLS) {
      if (d == 0) strayClose[k] = 1;
      else --d;
    }
  }
  const bool unclosed = d > 0;
  bool andAfter = unclosed, betweenAfter = unclosed;
  for (size_t k = items_.size(); k-- > 0;) {
    T_SqlItem& it = items_[k];
    if (it.Kind != kOperator) continue;
    if (strayClose[k]) andAfter = betweenAfter = true;
    if (depth[k] != 0) continue;
    if (it.Op == opCOMMA) andAfter = betweenAfter = true;
    if (it.Op == opAND) {
      it.SafeShortCut = !betweenAfter;
      andAfter = true;
    } else if (it.Op == opOR) {
      it.SafeShortCut = !andAfter && !betweenAfter;
    } else if (it.Op == opBETWEEN) {
      betweenAfter = true;
    }
  }
}


bool T_SqlParser::fetchFields(const TGIS_SqlFieldByUidEvent& byUid,
                              const TGIS_SqlFindFieldEvent& findField,
                              const TGIS_SqlFieldByIndexEvent& byIndex, TObject* object,
                              int32_t uid) {
  // The callback's value is built in the field's place (no move, no
  // temporary); a callback that raises leaves the place Empty.
  auto refill = [](TGIS_Variant& place, auto&& fetch) {
    place.~TGIS_Variant();
    try {
      ::new (static_cast<void*>(&place)) TGIS_Variant(fetch());
    } catch (...) {
      ::new (static_cast<void*>(&place)) TGIS_Variant();
      throw;
    }
  };
  for (auto& f : fields_) {
    if (byUid) {
      refill(f.Item.Value, [&] { return byUid(uid, f.Name); });
    } else {
      if (!byIndex) fail();
      if (f.Item.Index == -1 && findField) f.Item.Index = findField(f.Name);
      refill(f.Item.Value, [&] { return byIndex(object, f.Item.Index); });
    }
    if (f.Item.Value.IsEmpty()) return false;
  }
  return true;
}

// ---------------------------------------------------------------- item walk

TGIS_Variant T_SqlParser::Evaluate(const TGIS_SqlFieldByUidEvent& byUid,
                                   const TGIS_SqlFindFieldEvent& findField,
                                   const TGIS_SqlFieldByIndexEvent& byIndex, TObject* object,
                                   int32_t uid) {
  operands_.clear();
  operators_.clear();
  scratch_.clear();
  if (items_.empty()) fail();
  if (!fetchFields(byUid, findField, byIndex, object, uid)) return TGIS_Variant();

  for (const T_SqlItem& it : items_) {
    if (it.Kind != kOperator) {
      pushOperand(it);
      continue;
    }
    if (it.SafeShortCut && operators_.size() == 1 && operators_[0] == opBEG && !operands_.empty() &&
        operands_.back().Kind == kValue && operands_.back().Value.IsBoolean()) {
      const bool v = operands_.back().Value.AsBoolean();
      if (it.Op == opAND && !v) return TGIS_Variant(false);
      if (it.Op == opOR && v) return TGIS_Variant(true);
    }
    operatorStep(it.Op);
  }
  operatorStep(opEND);
  if (!operators_.empty() || operands_.empty()) fail();
  const T_SqlItem& top = operands_.back();
  if (top.Kind != kField && top.Kind != kValue) fail();
  return valueOf(top);
}

bool T_SqlParser::operatorStep(uint8_t op) {
  // Opening items and prefix operators take nothing from their left.
  if (op == opBEG || op == opOPN || op == opUSUB || op == opNOT) {
    pushOperator(op);
    return false;
  }
  if (op == opCOMMA) {
    while (!operators_.empty() && operators_.back() != opOPN && operators_.back() != opBEG) {
      const uint8_t top = operators_.back();
      operators_.pop_back();
      apply(top);
    }
    return false;
  }
  bool opened = false;
  while (!operators_.empty() && (operators_.back() >= op || op == opEND)) {
    const uint8_t top = operators_.back();
    operators_.pop_back();
    if (top == opBEG) {
      if (op != opEND) fail();
      return true;
    }
    if (top == opOPN) {
      if (op != opCLS) fail();  // an unclosed "("
      opened = true;
      break;
    }
    apply(top);
  }
  if (op == opEND) fail();  // no start item
  if (op == opCLS) {
    if (!opened) fail();  // a ")" without its "("
    return false;
  }
  pushOperator(op);
  if (op == opIN) pushOperand(operatorItem(opIN));
  return false;
}

void T_SqlParser::apply(uint8_t op) {
  switch (op) {
    case opAND:
    case opOR: applyAndOr(op); break;
    case opNOT: pushResult(VarNot(popValue())); break;
    case opEQ:
    case opNE:
    case opLT:
    case opLE:
    case opGT:
    case opGE: applyCompare(op); break;
    case opLIKE: applyLike(); break;
    case opUSUB: pushResult(VarNeg(popValue())); break;
    case opADD:
    case opSUB:
    case opMUL:
    case opDIV: applyArith(op); break;
    case opIN: applyIn(); break;
    default: fail();  // BETWEEN met alone, a stray ")", an unary plus
  }
}

void T_SqlParser::applyAndOr(uint8_t op) {
  TGIS_Variant right = popValue();
  TGIS_Variant left = popValue();
  if (op == opAND && !operators_.empty() && operators_.back() == opBETWEEN) {
    operators_.pop_back();
    TGIS_Variant x = popValue();
    pushResult(TGIS_Variant(betweenValues(x, left, right)));
    return;
  }
  pushResult(op == opAND ? VarAnd(left, right) : VarOr(left, right));
}

void T_SqlParser::applyCompare(uint8_t op) {
  TGIS_Variant right = popValue();
  TGIS_Variant left = popValue();
  pushResult(TGIS_Variant(compareValues(op, std::move(left), std::move(right))));
}

void T_SqlParser::applyLike() {
  if (operands_.empty() || operands_.back().Kind != kPattern) fail();
  const int32_t k = operands_.back().Ref;
  operands_.pop_back();
  TGIS_Variant v = popValue();
  pushResult(TGIS_Variant(likes_[size_t(k)].Match(v)));
}

void T_SqlParser::applyIn() {
  scratch_.clear();
  while (true) {
    if (operands_.empty()) fail();
    T_SqlItem o = std::move(operands_.back());
    operands_.pop_back();
    if (o.Kind == kOperator) break;  // the list's start marker
    if (o.Kind != kField && o.Kind != kValue) fail();
    scratch_.push_back(std::move(o));
  }
  TGIS_Variant x = popValue();
  std::vector<const TGIS_Variant*> items;
  items.reserve(scratch_.size());
  for (size_t k = scratch_.size(); k-- > 0;) items.push_back(&valueOf(scratch_[k]));
  const bool found = inValues(std::move(x), items.data(), items.size());
  scratch_.clear();
  pushResult(TGIS_Variant(found));
}

void T_SqlParser::applyArith(uint8_t op) {
  TGIS_Variant right = popValue();
  TGIS_Variant left = topIsValue() ? popValue() : TGIS_Variant(int32_t(0));
  pushResult(arithValues(op, left, right));
}

// ---------------------------------------------------------------- program

// Runs the item walk once over operand kinds instead of values: the places
// of operands, the pops and the failures the walk meets do not depend on
// the values, so each operator applied becomes one instruction that reads
// and writes fixed places. Operations on constants alone are done here
// when they succeed; a failing one stays in the program, so it fails where
// the walk would.
class T_SqlParser::Builder {
public:
  explicit Builder(T_SqlParser& p) : p_(p) {}

  void Build() {
    try {
      walk();
    } catch (const EvalError&) {
      Pending f;
      f.Ins.Code = vFail;
      out_.push_back(std::move(f));
    }
    finish();
  }

private:
  enum SrcKind : uint8_t { sConst, sField, sSlot };
  struct Src {
    SrcKind Kind = sConst;
    uint32_t Idx = 0;
  };
  // An operand of the walk: its kind and where its value will be.
  struct Sym {
    ItemKind Kind;
    int32_t Ref = 0;  // pattern index
    Src At;
  };
  // An instruction with its operands not yet placed.
  struct Pending {
    VmIns Ins;
    Src A, B, C, Dst;
    std::vector<Src> List;
  };

  void walk() {
    for (const T_SqlItem& it : p_.items_) {
      if (it.Kind == kField) {
        pushOperand(Sym{kField, 0, Src{sField, uint32_t(it.Ref)}});
      } else if (it.Kind == kValue) {
        pushOperand(Sym{kValue, 0, constant(it.Value)});
      } else if (it.Kind == kPattern) {
        pushOperand(Sym{kPattern, it.Ref, {}});
      } else {
        if (it.SafeShortCut && operators_.size() == 1 && operators_[0] == opBEG &&
            !operands_.empty() && operands_.back().Kind == kValue) {
          Pending s;
          s.Ins.Code = vShort;
          s.Ins.Op = it.Op;
          s.A = operands_.back().At;
          out_.push_back(std::move(s));
        }
        step(it.Op);
      }
    }
    step(opEND);
    if (!operators_.empty() || operands_.empty()) fail();
    const Sym& top = operands_.back();
    if (top.Kind != kField && top.Kind != kValue) fail();
    Pending r;
    r.Ins.Code = vResult;
    r.A = top.At;
    out_.push_back(std::move(r));
  }

  Src constant(const TGIS_Variant& v) {
    p_.consts_.push_back(v);
    return Src{sConst, uint32_t(p_.consts_.size() - 1)};
  }

  void pushOperand(Sym s) {
    operands_.push_back(s);
    depth_ = std::max(depth_, operands_.size());
  }
  void pushOperator(uint8_t op) { operators_.push_back(op); }
  Sym popValue() {
    if (operands_.empty()) fail();
    Sym s = operands_.back();
    if (s.Kind != kField && s.Kind != kValue) fail();
    operands_.pop_back();
    return s;
  }
  bool topIsValue() const {
    return !operands_.empty() && (operands_.back().Kind == kField || operands_.back().Kind == kValue);
  }

  // The same decisions as operatorStep.
  void step(uint8_t op) {
    if (op == opBEG || op == opOPN || op == opUSUB || op == opNOT) {
      pushOperator(op);
      return;
    }
    if (op == opCOMMA) {
      while (!operators_.empty() && operators_.back() != opOPN && operators_.back() != opBEG) {
        const uint8_t top = operators_.back();
        operators_.pop_back();
        apply(top);
      }
      return;
    }
    bool opened = false;
    while (!operators_.empty() && (operators_.back() >= op || op == opEND)) {
      const uint8_t top = operators_.back();
      operators_.pop_back();
      if (top == opBEG) {
        if (op != opEND) fail();
        return;
      }
      if (top == opOPN) {
        if (op != opCLS) fail();
        opened = true;
        break;
      }
      apply(top);
    }
    if (op == opEND) fail();
    if (op == opCLS) {
      if (!opened) fail();
      return;
    }
    pushOperator(op);
    if (op == opIN) pushOperand(Sym{kOperator, 0, {}});
  }

  // The same pops and checks as apply and its helpers.
  void apply(uint8_t op) {
    Pending e;
    e.Ins.Op = op;
    switch (op) {
      case opAND:
      case opOR: {
        const Sym right = popValue();
        const Sym left = popValue();
        if (op == opAND && !operators_.empty() && operators_.back() == opBETWEEN) {
          operators_.pop_back();
          const Sym x = popValue();
          e.Ins.Code = vBetween;
          e.A = x.At;
          e.B = left.At;
          e.C = right.At;
        } else {
          e.Ins.Code = vAndOr;
          e.A = left.At;
          e.B = right.At;
        }
        break;
      }
      case opNOT:
      case opUSUB:
        e.Ins.Code = op == opNOT ? vNot : vNeg;
        e.A = popValue().At;
        break;
      case opEQ:
      case opNE:
      case opLT:
      case opLE:
      case opGT:
      case opGE: {
        const Sym right = popValue();
        e.Ins.Code = vCompare;
        e.A = popValue().At;
        e.B = right.At;
        break;
      }
      case opLIKE: {
        if (operands_.empty() || operands_.back().Kind != kPattern) fail();
        e.Ins.K = uint32_t(operands_.back().Ref);
        operands_.pop_back();
        e.Ins.Code = vLike;
        e.A = popValue().At;
        break;
      }
      case opADD:
      case opSUB:
      case opMUL:
      case opDIV: {
        const Sym right = popValue();
        e.B = right.At;
        if (topIsValue()) {
          e.Ins.Code = vArith;
          e.A = popValue().At;
        } else {
          e.Ins.Code = vArith0;
        }
        break;
      }
      case opIN: {
        std::vector<Src> rev;
        while (true) {
          if (operands_.empty()) fail();
          const Sym o = operands_.back();
          operands_.pop_back();
          if (o.Kind == kOperator) break;
          if (o.Kind != kField && o.Kind != kValue) fail();
          rev.push_back(o.At);
        }
        e.Ins.Code = vIn;
        e.A = popValue().At;
        e.List.assign(rev.rbegin(), rev.rend());
        break;
      }
      default: fail();
    }
    // The result takes the place of the lowest operand.
    const uint32_t place = uint32_t(operands_.size());
    if (Src folded; fold(e, folded)) {
      operands_.push_back(Sym{kValue, 0, folded});
      return;
    }
    e.Dst = Src{sSlot, place};
    out_.push_back(std::move(e));
    operands_.push_back(Sym{kValue, 0, e.Dst});
  }

  // Evaluates an instruction whose operands are all constants.
  bool fold(const Pending& e, Src& out) {
    auto isConst = [](const Src& s) { return s.Kind == sConst; };
    const bool usesA = e.Ins.Code != vArith0;
    const bool usesB = e.Ins.Code == vAndOr || e.Ins.Code == vBetween || e.Ins.Code == vCompare ||
                       e.Ins.Code == vArith || e.Ins.Code == vArith0;
    const bool usesC = e.Ins.Code == vBetween;
    if ((usesA && !isConst(e.A)) || (usesB && !isConst(e.B)) || (usesC && !isConst(e.C)) ||
        !std::all_of(e.List.begin(), e.List.end(), isConst))
      return false;
    const TGIS_Variant none;
    auto at = [&](bool used, const Src& s) -> const TGIS_Variant& {
      return used ? p_.consts_[s.Idx] : none;
    };
    try {
      std::vector<const TGIS_Variant*> list;
      for (const Src& s : e.List) list.push_back(&p_.consts_[s.Idx]);
      TGIS_Variant r =
          p_.generic(e.Ins, at(usesA, e.A), at(usesB, e.B), at(usesC, e.C), list.data(), list.size());
      out = constant(r);
      return true;
    } catch (const EvalError&) {
    } catch (const std::exception&) {
    }
    return false;
  }

  // Places the operands: constants first, then fields, then the slots.
  void finish() {
    const uint32_t nConst = uint32_t(p_.consts_.size());
    const uint32_t nField = uint32_t(p_.fields_.size());
    p_.fieldBase_ = nConst;
    auto place = [&](const Src& s) -> uint32_t {
      switch (s.Kind) {
        case sConst: return s.Idx;
        case sField: return nConst + s.Idx;
        case sSlot: return nConst + nField + s.Idx;
      }
      return 0;
    };
    p_.program_.clear();
    p_.lists_.clear();
    for (Pending& e : out_) {
      VmIns in = e.Ins;
      in.A = place(e.A);
      in.B = place(e.B);
      in.C = place(e.C);
      in.Dst = place(e.Dst);
      in.K = e.Ins.Code == vIn ? uint32_t(p_.lists_.size()) : e.Ins.K;
      in.N = uint32_t(e.List.size());
      for (const Src& s : e.List) p_.lists_.push_back(place(s));
      p_.program_.push_back(in);
    }
    const size_t total = size_t(nConst) + nField + depth_ + 1;
    p_.vals_.assign(total, Val{});
    p_.temps_.assign(total, TGIS_Variant());
    for (uint32_t k = 0; k < nConst; ++k) p_.vals_[k] = classify(p_.consts_[k]);
  }

  T_SqlParser& p_;
  T_BoundedStack<Sym> operands_;
  T_OperatorStack operators_;
  std::vector<Pending> out_;
  size_t depth_ = 0;
};

void T_SqlParser::buildProgram() { Builder(*this).Build(); }

// One instruction on variants: what the item walk does for its operator.
TGIS_Variant T_SqlParser::generic(const VmIns& in, const TGIS_Variant& a, const TGIS_Variant& b,
                                  const TGIS_Variant& c, const TGIS_Variant* const* list,
                                  size_t n) const {
  switch (in.Code) {
    case vNot: return VarNot(a);
    case vNeg: return VarNeg(a);
    case vAndOr: return in.Op == opAND ? VarAnd(a, b) : VarOr(a, b);
    case vBetween: return TGIS_Variant(betweenValues(a, b, c));
    case vCompare: return TGIS_Variant(compareValues(in.Op, a, b));
    case vLike: return TGIS_Variant(likes_[in.K].Match(a));
    case vArith: return arithValues(in.Op, a, b);
    case vArith0: return arithValues(in.Op, TGIS_Variant(int32_t(0)), b);
    case vIn: return TGIS_Variant(inValues(a, list, n));
  }
  fail();
}

// An instruction whose operands have no unboxed shortcut.
void T_SqlParser::runGeneric(const VmIns& in) {
  TGIS_Variant sa, sb, sc;
  const TGIS_Variant& a = boxed(vals_[in.A], sa);
  const TGIS_Variant& b = boxed(vals_[in.B], sb);
  const TGIS_Variant& c = boxed(vals_[in.C], sc);
  const TGIS_Variant* const* list = nullptr;
  if (in.Code == vIn) {
    listScratch_.resize(in.N);
    listValues_.resize(in.N);
    for (uint32_t k = 0; k < in.N; ++k)
      listValues_[k] = &boxed(vals_[lists_[in.K + k]], listScratch_[k]);
    list = listValues_.data();
  }
  store(in.Dst, generic(in, a, b, c, list, in.N));
}

const Val* T_SqlParser::Run(const TGIS_SqlFieldByUidEvent& byUid,
                            const TGIS_SqlFindFieldEvent& findField,
                            const TGIS_SqlFieldByIndexEvent& byIndex, TObject* object, int32_t uid) {
  if (items_.empty()) fail();
  if (!fetchFields(byUid, findField, byIndex, object, uid)) return nullptr;
  Val* v = vals_.data();
  for (size_t k = 0; k < fields_.size(); ++k) v[fieldBase_ + k] = classify(fields_[k].Item.Value);

  for (const VmIns& in : program_) {
    switch (in.Code) {
      case vShort: {
        const Val& t = v[in.A];
        if (t.Tag == tBool && t.B == (in.Op == opOR)) return &t;
        break;
      }
      case vCompare: {
        const Val& a = v[in.A];
        const Val& b = v[in.B];
        if (a.Tag == tNum && b.Tag == tNum) {
          const bool r = compareOutcome(in.Op, compareDoubles(a.D, b.D));
          v[in.Dst].Tag = tBool;
          v[in.Dst].B = r;
        } else if (a.Tag == tStr && b.Tag == tStr) {
          const bool r = compareOutcome(in.Op, compareText(a.V->StringView(), b.V->StringView()));
          v[in.Dst].Tag = tBool;
          v[in.Dst].B = r;
        } else {
          runGeneric(in);
        }
        break;
      }
      case vAndOr: {
        const Val& a = v[in.A];
        const Val& b = v[in.B];
        if (a.Tag == tBool && b.Tag == tBool) {
          const bool r = in.Op == opAND ? (a.B && b.B) : (a.B || b.B);
          v[in.Dst].Tag = tBool;
          v[in.Dst].B = r;
        } else {
          runGeneric(in);
        }
        break;
      }
      case vLike: {
        const Val& a = v[in.A];
        if (a.Tag == tStr) {
          const bool r = likes_[in.K].MatchText(a.V->StringView());
          v[in.Dst].Tag = tBool;
          v[in.Dst].B = r;
        } else {
          runGeneric(in);
        }
        break;
      }
      case vNot: {
        if (v[in.A].Tag == tBool) {
          const bool r = !v[in.A].B;
          v[in.Dst].Tag = tBool;
          v[in.Dst].B = r;
        } else {
          runGeneric(in);
        }
        break;
      }
      case vNeg: {
        if (v[in.A].Tag == tNum) {
          const double r = -v[in.A].D;
          v[in.Dst].Tag = tNum;
          v[in.Dst].D = r;
        } else {
          runGeneric(in);
        }
        break;
      }
      case vArith: {
        const Val& a = v[in.A];
        const Val& b = v[in.B];
        if (a.Tag == tNum && b.Tag == tNum) {
          double r = 0;
          switch (in.Op) {
            case opADD: r = a.D + b.D; break;
            case opSUB: r = a.D - b.D; break;
            case opMUL: r = a.D * b.D; break;
            default:
              if (b.D == 0) fail();
              r = a.D / b.D;
              break;
          }
          v[in.Dst].Tag = tNum;
          v[in.Dst].D = r;
        } else {
          runGeneric(in);
        }
        break;
      }
      case vBetween: {
        const Val& x = v[in.A];
        const Val& lo = v[in.B];
        const Val& hi = v[in.C];
        if (x.Tag == tNum && lo.Tag == tNum && hi.Tag == tNum) {
          const bool r = varCompareDoubles(lo.D, x.D) <= 0 && varCompareDoubles(x.D, hi.D) <= 0;
          v[in.Dst].Tag = tBool;
          v[in.Dst].B = r;
        } else {
          runGeneric(in);
        }
        break;
      }
      case vResult: return &v[in.A];
      case vFail: fail();
      default: runGeneric(in); break;
    }
  }
  fail();  // a program always ends in a result or a failure
}

// ---------------------------------------------------------------- query

TGIS_SqlQuery::TGIS_SqlQuery() : parser_(std::make_unique<T_SqlParser>()) {}
TGIS_SqlQuery::~TGIS_SqlQuery() = default;

void TGIS_SqlQuery::Prepare(const std::string& _text) {
  if (_text != text_) text_ = _text;
  try {
    parser_->Compile(text_);
  } catch (const EvalError&) {
    parser_->Clear();
    throw EGIS_Exception(GIS_RS_ERR_SQLQUERY, text_, 0);
  }
}

void TGIS_SqlQuery::RePrepare() { parser_->ResetIndices(); }

TGIS_Variant TGIS_SqlQuery::Parse(const TGIS_SqlFieldByUidEvent& _byUid,
                                  const TGIS_SqlFindFieldEvent& _findField,
                                  const TGIS_SqlFieldByIndexEvent& _byIndex, TObject* _object,
                                  int32_t _uid) {
  try {
    if (plain_) return parser_->Evaluate(_byUid, _findField, _byIndex, _object, _uid);
    const Val* r = parser_->Run(_byUid, _findField, _byIndex, _object, _uid);
    if (!r) return TGIS_Variant();
    TGIS_Variant scratch;
    return boxed(*r, scratch);
  } catch (const EvalError&) {
  } catch (const std::exception&) {
  }
  throw EGIS_Exception(GIS_RS_ERR_SQLQUERY, text_, 0);
}

namespace {

// The value of an evaluation as the caller's type; a null value, or an
// evaluation that fails, gives the default.
template <class T, class Eval, class As>
T valueOr(Eval evaluate, T _default, As as) {
  try {
    TGIS_Variant v = evaluate();
    if (v.IsNull()) return _default;
    return as(v);
  } catch (const EvalError&) {
  } catch (const std::exception&) {
  }
  return _default;
}

// The same from the compiled program's result place (null for Empty).
template <class T, class Run, class Unboxed, class As>
T resultOr(Run run, T _default, Unboxed unboxed, As as) {
  try {
    const Val* r = run();
    if (!r) return as(TGIS_Variant());
    T out;
    if (unboxed(*r, out)) return out;
    TGIS_Variant scratch;
    const TGIS_Variant& v = boxed(*r, scratch);
    if (v.IsNull()) return _default;
    return as(v);
  } catch (const EvalError&) {
  } catch (const std::exception&) {
  }
  return _default;
}

// What a result place and a variant give as bool or double.
template <class T>
struct Typed;
template <>
struct Typed<bool> {
  static constexpr ValTag tag = tBool;
  static bool of(const Val& r) { return r.B; }
  static bool of(const TGIS_Variant& v) { return v.AsBoolean(); }
};
template <>
struct Typed<double> {
  static constexpr ValTag tag = tNum;
  static double of(const Val& r) { return r.D; }
  static double of(const TGIS_Variant& v) { return v.AsDouble(); }
};

// An evaluation as bool or double, by the plain evaluator or the compiled
// program; a null value, or an evaluation that fails, gives the default.
template <class T>
T parseAs(T_SqlParser& parser, bool plain, const TGIS_SqlFieldByUidEvent& byUid,
          const TGIS_SqlFindFieldEvent& findField, const TGIS_SqlFieldByIndexEvent& byIndex,
          TObject* object, T _default, int32_t uid) {
  auto as = [](const TGIS_Variant& v) { return Typed<T>::of(v); };
  if (plain)
    return valueOr([&] { return parser.Evaluate(byUid, findField, byIndex, object, uid); },
                   _default, as);
  return resultOr(
      [&] { return parser.Run(byUid, findField, byIndex, object, uid); }, _default,
      [](const Val& r, T& out) {
        if (r.Tag != Typed<T>::tag) return false;
        out = Typed<T>::of(r);
        return true;
      },
      as);
}

}  // namespace

bool TGIS_SqlQuery::ParseAsBoolean(const TGIS_SqlFieldByUidEvent& _byUid,
                                   const TGIS_SqlFindFieldEvent& _findField,
                                   const TGIS_SqlFieldByIndexEvent& _byIndex, TObject* _object,
                                   bool _default, int32_t _uid) {
  return parseAs(*parser_, plain_, _byUid, _findField, _byIndex, _object, _default, _uid);
}

double TGIS_SqlQuery::ParseAsFloat(const TGIS_SqlFieldByUidEvent& _byUid,
                                   const TGIS_SqlFindFieldEvent& _findField,
                                   const TGIS_SqlFieldByIndexEvent& _byIndex, TObject* _object,
                                   double _default, int32_t _uid) {
  return parseAs(*parser_, plain_, _byUid, _findField, _byIndex, _object, _default, _uid);
}

// ---------------------------------------------------------------- LIKE alone

struct TGIS_SqlLikePattern::Impl {
  explicit Impl(const std::string& pattern) : like(pattern) {}
  T_LikeParser like;
};

TGIS_SqlLikePattern::TGIS_SqlLikePattern(const std::string& _pattern) : impl_(std::make_unique<Impl>(_pattern)) {}
TGIS_SqlLikePattern::~TGIS_SqlLikePattern() = default;
TGIS_SqlLikePattern::TGIS_SqlLikePattern(TGIS_SqlLikePattern&&) noexcept = default;
TGIS_SqlLikePattern& TGIS_SqlLikePattern::operator=(TGIS_SqlLikePattern&&) noexcept = default;

bool TGIS_SqlLikePattern::Match(const TGIS_Variant& _value) const { return impl_->like.Match(_value); }
bool TGIS_SqlLikePattern::MatchText(std::string_view _text) const { return impl_->like.MatchText(_text); }
