// Attribute filters handed to the database ahead of the layer.
#include "engine/database/GisSqlPushDown.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include "engine/core/GisDefs.h"
#include "engine/database/GisSqlCommands.h"
#include "engine/vector/GisLayerVector.h"

namespace {

using cc::db::DbValue;

constexpr int32_t kMaxDepth = 200;  // nesting of parentheses and operators followed

// Levels of the operators this translation follows (the expression
// language's own: a higher level binds tighter, OR tighter than AND).
constexpr int32_t kLevelAnd = 6;
constexpr int32_t kLevelOr = 7;

enum class Tok { Name, Number, Text, Null, Open, Close, And, Or, Eq, Ne, Lt, Le, Gt, Ge, Like, Minus, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // a name without its quotes
  double number = 0;
};

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128; }
bool IsNamePart(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '#' || c == '$' || c == '.' || c == '@' || c == '_';
}
bool SameWord(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return i == a.size() && !b[i];
}

// The tokens of the query, or nothing when it holds a token outside the
// translated set (the query is then left to the layer whole).
std::optional<std::vector<Token>> Tokens(const std::string& q) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < q.size()) {
    const unsigned char c = static_cast<unsigned char>(q[i]);
    if (c == ' ') {
      ++i;
      continue;
    }
    Token t;
    if (IsNameStart(c)) {
      const size_t from = i;
      while (i < q.size() && IsNamePart(static_cast<unsigned char>(q[i]))) ++i;
      t.text = q.substr(from, i - from);
      if (SameWord(t.text, "AND")) t.kind = Tok::And;
      else if (SameWord(t.text, "OR")) t.kind = Tok::Or;
      else if (SameWord(t.text, "NULL")) t.kind = Tok::Null;
      else if (SameWord(t.text, "LIKE")) t.kind = Tok::Like;
      else if (SameWord(t.text, "NOT") || SameWord(t.text, "TRUE") || SameWord(t.text, "FALSE") ||
               SameWord(t.text, "BETWEEN") || SameWord(t.text, "IN"))
        return std::nullopt;
      else t.kind = Tok::Name;
    } else if (c == '"' || c == '[') {
      const char close = c == '"' ? '"' : ']';
      const size_t end = q.find(close, i + 1);
      if (end == std::string::npos) return std::nullopt;
      t.kind = Tok::Name;
      t.text = q.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (c == '\'') {
      // A text, two quotes in a row for one; it is never translated, only
      // stepped over.
      size_t j = i + 1;
      while (true) {
        if (j >= q.size()) return std::nullopt;
        if (q[j] == '\'') {
          if (j + 1 < q.size() && q[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      t.kind = Tok::Text;
      i = j + 1;
    } else if ((c >= '0' && c <= '9') || c == '.') {
      const size_t from = i;
      while (i < q.size() && ((q[i] >= '0' && q[i] <= '9') || q[i] == '.' || q[i] == 'e' || q[i] == 'E')) ++i;
      const char* b = q.data() + from;
      const char* e = q.data() + i;
      const auto r = std::from_chars(b, e, t.number);
      if (r.ec != std::errc() || r.ptr != e || !std::isfinite(t.number)) return std::nullopt;
      t.kind = Tok::Number;
    } else {
      const std::string two = q.substr(i, 2);
      if (two == "<>") t.kind = Tok::Ne, i += 2;
      else if (two == "<=") t.kind = Tok::Le, i += 2;
      else if (two == ">=") t.kind = Tok::Ge, i += 2;
      else if (c == '=') t.kind = Tok::Eq, ++i;
      else if (c == '<') t.kind = Tok::Lt, ++i;
      else if (c == '>') t.kind = Tok::Gt, ++i;
      else if (c == '(') t.kind = Tok::Open, ++i;
      else if (c == ')') t.kind = Tok::Close, ++i;
      else if (c == '-') t.kind = Tok::Minus, ++i;
      else return std::nullopt;  // texts, arithmetic, lists, anything else
    }
    out.push_back(std::move(t));
  }
  out.push_back(Token{});
  return out;
}

bool IsComparison(Tok k) {
  return k == Tok::Eq || k == Tok::Ne || k == Tok::Lt || k == Tok::Le || k == Tok::Gt || k == Tok::Ge ||
         k == Tok::Like;
}
int32_t LevelOf(Tok k) {
  switch (k) {
    case Tok::And: return kLevelAnd;
    case Tok::Or: return kLevelOr;
    case Tok::Eq: return 9;
    case Tok::Ne: return 10;
    case Tok::Lt: return 11;
    case Tok::Le: return 12;
    case Tok::Gt: return 13;
    case Tok::Ge: return 14;
    case Tok::Like: return 15;
    default: return -1;
  }
}

struct Node {
  Tok kind = Tok::End;  // Name, Number, Null, a comparison, And, Or
  std::string name;
  double number = 0;
  std::unique_ptr<Node> left, right;
};

class Parser {
public:
  explicit Parser(std::vector<Token> t) : toks_(std::move(t)) {}
  // The tree of the whole query; null when it is outside the translated
  // set.
  std::unique_ptr<Node> Whole() {
    auto n = expr(0, 0);
    if (!n || toks_[pos_].kind != Tok::End) return nullptr;
    return n;
  }

private:
  std::unique_ptr<Node> primary(int32_t depth) {
    if (depth > kMaxDepth) return nullptr;
    const Token& t = toks_[pos_];
    auto n = std::make_unique<Node>();
    switch (t.kind) {
      case Tok::Open: {
        ++pos_;
        auto inner = expr(0, depth + 1);
        if (!inner || toks_[pos_].kind != Tok::Close) return nullptr;
        ++pos_;
        return inner;
      }
      case Tok::Name:
        n->kind = Tok::Name;
        n->name = t.text;
        ++pos_;
        return n;
      case Tok::Number:
        n->kind = Tok::Number;
        n->number = t.number;
        ++pos_;
        return n;
      case Tok::Null:
      case Tok::Text:
        n->kind = t.kind;
        ++pos_;
        return n;
      case Tok::Minus: {
        // A sign before a number; a unary minus takes everything up to the
        // next operator of its level or lower, which every operator here is.
        if (toks_[pos_ + 1].kind != Tok::Number) return nullptr;
        n->kind = Tok::Number;
        n->number = -toks_[pos_ + 1].number;
        pos_ += 2;
        return n;
      }
      default: return nullptr;
    }
  }
  // Precedence climbing over the language's levels; equal levels
  // associate to the left.
  std::unique_ptr<Node> expr(int32_t minLevel, int32_t depth) {
    if (depth > kMaxDepth) return nullptr;
    auto left = primary(depth + 1);
    if (!left) return nullptr;
    while (true) {
      const Tok k = toks_[pos_].kind;
      if (k == Tok::End || k == Tok::Close) return left;
      const int32_t level = LevelOf(k);
      if (level < 0) return nullptr;  // two operands in a row, a minus between operands
      if (level < minLevel) return left;
      ++pos_;
      auto right = expr(level + 1, depth + 1);
      if (!right) return nullptr;
      auto n = std::make_unique<Node>();
      n->kind = k;
      n->left = std::move(left);
      n->right = std::move(right);
      left = std::move(n);
    }
  }
  std::vector<Token> toks_;
  size_t pos_ = 0;
};

bool IsBoolean(const Node& n) { return IsComparison(n.kind) || n.kind == Tok::And || n.kind == Tok::Or; }

// Both sides of AND and OR must be truth values: on numbers they are
// bitwise operators, which this translation does not follow.
bool AllLogical(const Node& n) {
  if (n.kind == Tok::And || n.kind == Tok::Or)
    return IsBoolean(*n.left) && IsBoolean(*n.right) && AllLogical(*n.left) && AllLogical(*n.right);
  return true;
}

// The doubles the language takes as equal to c lie within this distance.
double Slack(double c) { return 4 * std::max(1e-12, 1e-12 * std::fabs(c)); }

using ColumnOf = std::function<std::string(const std::string&)>;

// SQL keeping every row the node accepts, or "" when the node is left to
// the layer.
std::string Translate(const Node& n, const ColumnOf& column, bool texts, std::vector<DbValue>& params) {
  if (n.kind == Tok::And || n.kind == Tok::Or) {
    std::vector<DbValue> lp, rp;
    const std::string l = Translate(*n.left, column, texts, lp);
    const std::string r = Translate(*n.right, column, texts, rp);
    if (n.kind == Tok::Or && (l.empty() || r.empty())) return {};
    if (l.empty() || r.empty()) {
      // An AND keeps the side it can give: fewer conditions, more rows.
      params.insert(params.end(), lp.begin(), lp.end());
      params.insert(params.end(), rp.begin(), rp.end());
      return l.empty() ? r : l;
    }
    params.insert(params.end(), lp.begin(), lp.end());
    params.insert(params.end(), rp.begin(), rp.end());
    return "(" + l + (n.kind == Tok::And ? " AND " : " OR ") + r + ")";
  }
  if (!IsComparison(n.kind) || n.kind == Tok::Like) return {};
  const Node* a = n.left.get();
  const Node* b = n.right.get();
  Tok op = n.kind;
  // The column on the left: 5 < X is X > 5.
  if (a->kind != Tok::Name && b->kind == Tok::Name) {
    std::swap(a, b);
    switch (op) {
      case Tok::Lt: op = Tok::Gt; break;
      case Tok::Le: op = Tok::Ge; break;
      case Tok::Gt: op = Tok::Lt; break;
      case Tok::Ge: op = Tok::Le; break;
      default: break;
    }
  }
  if (a->kind != Tok::Name) return {};
  const std::string col = column(a->name);
  if (col.empty()) return {};
  if (b->kind == Tok::Null) {
    // Null equals only Null.
    if (op == Tok::Eq) return col + " IS NULL";
    if (op == Tok::Ne) return col + " IS NOT NULL";
    return {};
  }
  if (b->kind != Tok::Number) return {};
  const double c = b->number, s = Slack(c);
  // A text (or blob) in a numeric column orders above every number in
  // SQLite, while the layer reads it as the number it spells (or as True
  // and False, -1 and 0): such rows pass X >= c and X <> c, and are kept
  // by the others too.
  const std::string orText = texts ? " OR typeof(" + col + ") IN (?, ?)" : std::string();
  auto textKinds = [&] {
    if (!texts) return;
    params.push_back(cc::db::DbText("text"));
    params.push_back(cc::db::DbText("blob"));
  };
  auto value = [&](double v) { params.push_back(cc::db::DbValue{cc::db::DbType::Float, 0, v, {}}); };
  switch (op) {
    case Tok::Eq:
      value(c - s);
      value(c + s);
      textKinds();
      return "((" + col + " >= ? AND " + col + " <= ?)" + orText + ")";
    case Tok::Ne:
      // A row the language takes as unequal differs from c; Null too.
      value(c);
      return "(" + col + " IS NULL OR " + col + " <> ?)";
    case Tok::Lt:
    case Tok::Le:
      // Null orders below everything: it passes X < c.
      value(c + s);
      textKinds();
      return "(" + col + " IS NULL OR " + col + " <= ?" + orText + ")";
    case Tok::Gt:
    case Tok::Ge:
      value(c - s);
      return col + " >= ?";
    default: return {};
  }
}

}  // namespace

TGIS_SqlPushDown GisSqlPushDownQuery(const std::string& _query, const ColumnOf& _column, bool _textsInNumbers) {
  TGIS_SqlPushDown out;
  auto tokens = Tokens(_query);
  if (!tokens || tokens->size() <= 1) return out;
  Parser p(std::move(*tokens));
  auto tree = p.Whole();
  if (!tree || !IsBoolean(*tree) || !AllLogical(*tree)) return out;
  out.Sql = Translate(*tree, _column, _textsInNumbers, out.Params);
  if (out.Sql.empty()) out.Params.clear();
  return out;
}

TGIS_SqlPushDown GisSqlCursorFilter(const TGIS_Extent& _extent, const std::string (&_box)[4],
                                    const std::string& _query, const ColumnOf& _column,
                                    const std::string& _uidColumn, const std::vector<int32_t>& _edited,
                                    size_t _editedLimit, bool _textsInNumbers) {
  constexpr double kExtentLimit = 1e37;
  TGIS_SqlPushDown out;
  std::vector<std::string> parts;
  if (!_box[0].empty() && !GisIsWholeWorld(_extent) && !GisIsNoWorld(_extent)) {
    // The layer takes a box that touches the extent (edges included), so
    // the database does too; a side beyond +-1e37 bounds nothing.
    const double bound[4] = {_extent.XMin, _extent.XMax, _extent.YMin, _extent.YMax};
    const char* const op[4] = {" >= ?", " <= ?", " >= ?", " <= ?"};
    const std::string* const column[4] = {&_box[1], &_box[0], &_box[3], &_box[2]};
    std::string box;
    for (int32_t i = 0; i < 4; ++i) {
      if (!(std::fabs(bound[i]) <= kExtentLimit)) continue;
      box += (box.empty() ? "" : " AND ") + *column[i] + op[i];
      out.Params.push_back(cc::db::DbFloat(bound[i]));
    }
    if (!box.empty()) parts.push_back(box);
  }
  const TGIS_SqlPushDown q = GisSqlPushDownQuery(_query, _column, _textsInNumbers);
  if (!q.Sql.empty()) {
    parts.push_back(q.Sql);
    out.Params.insert(out.Params.end(), q.Params.begin(), q.Params.end());
  }
  if (parts.empty() || _edited.size() > _editedLimit) {
    out.Params.clear();
    return out;
  }
  out.Sql = parts.size() == 1 ? parts[0] : "(" + parts[0] + ") AND (" + parts[1] + ")";
  if (!_edited.empty()) {
    std::string in;
    for (int32_t uid : _edited) {
      in += in.empty() ? "?" : ",?";
      out.Params.push_back(cc::db::DbInt(uid));
    }
    out.Sql = "(" + out.Sql + ") OR " + _uidColumn + " IN (" + in + ")";
  }
  return out;
}

std::string GisSqlNumberColumn(const TGIS_LayerVector& _layer, const std::set<std::string>& _numberColumns,
                               const std::string& _name) {
  const int32_t i = _layer.FindFieldInternal(_name);
  if (i < 0) return {};
  const TGIS_FieldInfo& f = _layer.getFields()[size_t(i)];
  if (f.Deleted || !f.Saved) return {};
  if (f.FieldType != gisFieldTypeNumber && f.FieldType != gisFieldTypeFloat) return {};
  const std::string column = f.ExportName.empty() ? f.Name : f.ExportName;
  if (!_numberColumns.count(GisUpperCase(column)) || !IsSafeSqlName(column)) return {};
  return column;
}

