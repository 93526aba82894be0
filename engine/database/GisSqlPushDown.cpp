// Attribute filters handed to the database ahead of the layer.
#include "engine/database/GisSqlPushDown.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "engine/core/GisDefs.h"
#include "engine/core/GisSqlQuery.h"
#include "engine/database/GisSqlBackEnd.h"
#include "engine/database/GisSqlCommands.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisVirtualFields.h"
#include "platform/DecimalText.h"
#include "platform/dataaccess/DbSession.h"

namespace {

using cc::db::DbValue;
using ColumnOf = std::function<std::string(const std::string&)>;

constexpr int32_t kMaxDepth = 200;  // nesting of parentheses and operators followed

// What one condition may hand the database: its values (parameters), its
// comparisons, and the levels of AND, OR and NOT it nests. Past these the
// part is not given (an AND keeps its other terms); engines take far more
// values, but a statement's description grows with each, and SQLite's
// parser gives up on deep nesting.
constexpr size_t kMaxParams = 1000;
constexpr int32_t kMaxTerms = 500;
constexpr int32_t kMaxNesting = 8;

// Levels of the operators this translation follows (the expression
// language's own: a higher level binds tighter, OR tighter than AND).
constexpr int32_t kLevelAnd = 6;
constexpr int32_t kLevelOr = 7;
constexpr int32_t kLevelNot = 8;

enum class Tok {
  Name, Number, Text, Null, Open, Close, Comma, And, Or, Not, Between, In, Eq, Ne, Lt, Le, Gt, Ge, Like, Minus, End
};

struct Token {
  Tok kind = Tok::End;
  std::string text;  // a name without its quotes, a text without its quotes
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
      else if (SameWord(t.text, "NOT")) t.kind = Tok::Not;
      else if (SameWord(t.text, "BETWEEN")) t.kind = Tok::Between;
      else if (SameWord(t.text, "IN")) t.kind = Tok::In;
      else if (SameWord(t.text, "TRUE") || SameWord(t.text, "FALSE"))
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
      // A text, two quotes in a row for one. A NUL byte is refused: the
      // databases end a text there.
      size_t j = i + 1;
      while (true) {
        if (j >= q.size() || q[j] == '\0') return std::nullopt;
        if (q[j] == '\'') {
          if (j + 1 < q.size() && q[j + 1] == '\'') {
            t.text += '\'';
            j += 2;
            continue;
          }
          break;
        }
        t.text += q[j];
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
      else if (c == ',') t.kind = Tok::Comma, ++i;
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
  // Name, Number, Text, Null, a comparison, And, Or, Not (left), In (name,
  // items), Between (name, items: low and high)
  Tok kind = Tok::End;
  std::string name;  // a name, or the value of a text
  double number = 0;
  std::unique_ptr<Node> left, right;
  std::vector<Node> items;
  std::vector<std::unique_ptr<Node>> args;  // the operands of And and Or, in order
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
  // A literal of a list or a bound: a number (with a sign), a text, NULL.
  bool literal(Node& n, bool nullAllowed) {
    const Token& t = toks_[pos_];
    if (t.kind == Tok::Minus && toks_[pos_ + 1].kind == Tok::Number) {
      n.kind = Tok::Number;
      n.number = -toks_[pos_ + 1].number;
      pos_ += 2;
      return true;
    }
    if (t.kind == Tok::Number) n.kind = Tok::Number, n.number = t.number;
    else if (t.kind == Tok::Text) n.kind = Tok::Text, n.name = t.text;
    else if (t.kind == Tok::Null && nullAllowed) n.kind = Tok::Null;
    else return false;
    ++pos_;
    return true;
  }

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
        if (toks_[pos_].kind == Tok::In) {
          // IN binds tighter than anything: NAME IN (literal, ...).
          if (toks_[pos_ + 1].kind != Tok::Open) return nullptr;
          pos_ += 2;
          auto in = std::make_unique<Node>();
          in->kind = Tok::In;
          in->name = n->name;
          while (true) {
            Node item;
            if (!literal(item, true)) return nullptr;
            in->items.push_back(std::move(item));
            if (toks_[pos_].kind == Tok::Comma) {
              ++pos_;
              continue;
            }
            if (toks_[pos_].kind != Tok::Close) return nullptr;
            ++pos_;
            break;
          }
          return in;
        }
        return n;
      case Tok::Number:
        n->kind = Tok::Number;
        n->number = t.number;
        ++pos_;
        return n;
      case Tok::Null:
      case Tok::Text:
        n->kind = t.kind;
        n->name = t.text;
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
      case Tok::Not: {
        // NOT takes everything up to the next AND, OR, NOT or BETWEEN.
        ++pos_;
        auto inner = expr(kLevelNot + 1, depth + 1);
        if (!inner) return nullptr;
        n->kind = Tok::Not;
        n->left = std::move(inner);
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
      if (k == Tok::Between) {
        // BETWEEN binds looser than AND: only NAME BETWEEN low AND high
        // standing alone (the whole query or within parentheses) is
        // followed.
        if (minLevel != 0 || left->kind != Tok::Name) return nullptr;
        ++pos_;
        auto b = std::make_unique<Node>();
        b->kind = Tok::Between;
        b->name = left->name;
        b->items.resize(2);
        if (!literal(b->items[0], false) || toks_[pos_].kind != Tok::And) return nullptr;
        ++pos_;
        if (!literal(b->items[1], false)) return nullptr;
        if (toks_[pos_].kind != Tok::End && toks_[pos_].kind != Tok::Close) return nullptr;
        return b;
      }
      const int32_t level = LevelOf(k);
      if (level < 0) return nullptr;  // two operands in a row, a minus between operands
      if (level < minLevel) return left;
      // A comparison of a comparison is never translated; refusing it here
      // keeps every tree shallow.
      if (IsComparison(k) && IsComparison(left->kind)) return nullptr;
      ++pos_;
      auto right = expr(level + 1, depth + 1);
      if (!right) return nullptr;
      if ((k == Tok::And || k == Tok::Or) && left->kind == k) {
        // A chain of one operator is one node of many operands (the
        // operators associate): its depth does not grow with its length.
        left->args.push_back(std::move(right));
        continue;
      }
      auto n = std::make_unique<Node>();
      n->kind = k;
      if (k == Tok::And || k == Tok::Or) {
        n->args.push_back(std::move(left));
        n->args.push_back(std::move(right));
      } else {
        n->left = std::move(left);
        n->right = std::move(right);
      }
      left = std::move(n);
    }
  }
  std::vector<Token> toks_;
  size_t pos_ = 0;
};

bool IsBoolean(const Node& n) {
  return IsComparison(n.kind) || n.kind == Tok::And || n.kind == Tok::Or || n.kind == Tok::Not ||
         n.kind == Tok::In || n.kind == Tok::Between;
}

// Both sides of AND and OR, and the operand of NOT, must be truth values:
// on numbers they are bitwise operators, which this translation does not
// follow.
bool AllLogical(const Node& n) {
  if (n.kind == Tok::And || n.kind == Tok::Or) {
    for (const auto& a : n.args)
      if (!IsBoolean(*a) || !AllLogical(*a)) return false;
    return true;
  }
  if (n.kind == Tok::Not) return IsBoolean(*n.left) && AllLogical(*n.left);
  return true;
}

// The doubles the language takes as equal to c lie within this distance.
double Slack(double c) { return 4 * std::max(1e-12, 1e-12 * std::fabs(c)); }

// A condition for the database. Empty: every row (nothing given). Exact:
// true for exactly the rows the language accepts and false (never Null)
// for the others, so that it may be negated; a condition that is not
// exact only keeps a superset, and NOT of a superset would lose rows.
struct Cond {
  std::string sql;
  bool exact = false;
  // A condition exact on the rows of some kinds only: sql is "(u OR t)"
  // and negated "(u OR NOT t)" with the same values in the same order,
  // where u (never Null) takes the rows of the other kinds and t (never
  // Null) is exact on the rest. NOT then keeps a superset of its rows.
  std::string negated = {};
  int32_t terms = 1;  // comparisons it holds (an IN list's items each count)
};

class Translator {
public:
  Translator(const TGIS_SqlColumnOf& column, TGIS_SqlPushDownEngine engine, std::vector<DbValue>& params)
      : column_(column), engine_(engine), params_(params) {}

  // depth: the levels of AND, OR and NOT above n.
  Cond Of(const Node& n, int32_t depth = 0) {
    if ((n.kind == Tok::And || n.kind == Tok::Or || n.kind == Tok::Not) && depth >= kMaxNesting) return {};
    switch (n.kind) {
      case Tok::And:
      case Tok::Or: return logical(n, depth);
      case Tok::Not: {
        std::vector<DbValue> saved;
        saved.swap(params_);
        Cond inner = Of(*n.left, depth + 1);
        std::vector<DbValue> mine;
        mine.swap(params_);
        params_.swap(saved);
        if (inner.sql.empty() || (!inner.exact && inner.negated.empty())) return {};
        params_.insert(params_.end(), mine.begin(), mine.end());
        if (!inner.exact) return {inner.negated, false, {}, inner.terms};
        return {"NOT (" + inner.sql + ")", true, {}, inner.terms};
      }
      case Tok::In: {
        const TGIS_SqlColumn col = column_(n.name);
        if (col.Name.empty() || !col.Text) return in(n, col);
        Cond c = typed(col, [&](const std::string& name) {
          TGIS_SqlColumn t = col;
          t.Name = name;
          return in(n, t);
        });
        c.terms = int32_t(n.items.size());
        return c;
      }
      case Tok::Between: return between(n);
      default: break;
    }
    if (!IsComparison(n.kind)) return {};
    const Node* a = n.left.get();
    const Node* b = n.right.get();
    Tok op = n.kind;
    if (op == Tok::Like) {
      if (a->kind != Tok::Name || b->kind != Tok::Text) return {};
      const TGIS_SqlColumn col = column_(a->name);
      if (col.Name.empty() || !col.Text) return {};
      return typed(col, [&](const std::string& name) { return like(name, b->name); });
    }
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
    const TGIS_SqlColumn col = column_(a->name);
    if (col.Name.empty()) return {};
    if (b->kind == Tok::Null) {
      // Null equals only Null.
      if (op == Tok::Eq) return {col.Name + " IS NULL", true};
      if (op == Tok::Ne) return {col.Name + " IS NOT NULL", true};
      return {};
    }
    if (col.Text) {
      if (b->kind != Tok::Text) return {};
      return typed(col, [&](const std::string& name) { return text(name, op, b->name); });
    }
    if (b->kind != Tok::Number) return {};
    return number(col, op, b->number);
  }

private:
  bool sqlite() const {
    return engine_ == TGIS_SqlPushDownEngine::Sqlite || engine_ == TGIS_SqlPushDownEngine::SqliteMatch;
  }
  bool sqliteMatch() const { return engine_ == TGIS_SqlPushDownEngine::SqliteMatch; }
  bool texts() const { return engine_ != TGIS_SqlPushDownEngine::Other; }

  // A chain of ANDs or of ORs, written as one flat chain in one pair of
  // parentheses (the engines parse it without nesting). An AND keeps the
  // terms it can give, as many as the bounds take: fewer conditions, more
  // rows. An OR is given whole or not at all.
  Cond logical(const Node& n, int32_t depth) {
    const bool isAnd = n.kind == Tok::And;
    std::vector<DbValue> saved, mine;
    saved.swap(params_);
    std::string sql;
    bool exact = true;
    int32_t kept = 0, terms = 0;
    for (const auto& a : n.args) {
      if (terms >= kMaxTerms || mine.size() >= kMaxParams) {
        exact = false;
        if (isAnd) break;
        params_.swap(saved);
        return {};
      }
      Cond c = Of(*a, depth + 1);
      if (c.sql.empty() || terms + c.terms > kMaxTerms || mine.size() + params_.size() > kMaxParams) {
        params_.clear();
        exact = false;
        if (isAnd) continue;
        params_.swap(saved);
        return {};
      }
      if (kept++) sql += isAnd ? " AND " : " OR ";
      sql += c.sql;
      exact = exact && c.exact;
      terms += c.terms;
      mine.insert(mine.end(), params_.begin(), params_.end());
      params_.clear();
    }
    params_.swap(saved);
    if (!kept) return {};
    params_.insert(params_.end(), mine.begin(), mine.end());
    if (kept == 1) return {sql, false, {}, terms};
    return {"(" + sql + ")", exact, {}, terms};
  }

  // A bound beyond a double's range bounds nothing the layer reads as a
  // finite double, and no engine takes it as a decimal.
  void value(double v) {
    v = std::clamp(v, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    params_.push_back(DbValue{cc::db::DbType::Float, 0, v, {}});
  }

  // The mark of a bound of a number column. PostgreSQL compares a column
  // of exact decimals with a double by turning every value into a double,
  // which fails on one beyond a double's range: the bound goes as a decimal
  // (a column of doubles or singles turns it back into a double once).
  bool asDecimal(const TGIS_SqlColumn& col) const {
    return col.Fraction && engine_ == TGIS_SqlPushDownEngine::Postgres;
  }
  const char* mark(const TGIS_SqlColumn& col) const { return asDecimal(col) ? "CAST(? AS numeric)" : "?"; }
  // Whether a bound goes as the mark says: a decimal of fifteen digits
  // near a double's limit may lie beyond it, and a column of doubles would
  // then fail to take it back.
  bool decimal(const TGIS_SqlColumn& col, double v) const { return !asDecimal(col) || std::fabs(v) < 1e300; }

  // How much farther than the tolerance a fraction column's value may lie
  // from what the layer reads: a single reads as its shortest decimal,
  // within half its last place (2^-24 of it) of the single itself. SQLite
  // keeps doubles alone.
  double widen(const TGIS_SqlColumn& col, double c) const {
    if (!col.Fraction || sqlite()) return 0;
    return 1e-6 * (std::fabs(c) + Slack(c));
  }

  // The text of a column as the layer reads it, for a condition written
  // by make on that text. PostgreSQL: a column of a type of its own (uuid,
  // json, an enum...) takes no collation, and its cast to text is not
  // always the text read (an address gains its mask): only rows of the
  // character types (text, character varying) are decided, every other
  // row is kept. The test of the type is never Null.
  template <class Make>
  Cond typed(const TGIS_SqlColumn& col, const Make& make) {
    if (!col.AnyType || engine_ != TGIS_SqlPushDownEngine::Postgres) return make(col.Name);
    const Cond t = make("CAST(" + col.Name + " AS text)");
    if (t.sql.empty()) return t;
    const std::string other = "CAST(pg_typeof(" + col.Name + ") AS oid) NOT IN (25, 1043)";
    if (!t.exact) return {"(" + other + " OR " + t.sql + ")", false, {}, t.terms};
    return {"(" + other + " OR " + t.sql + ")", false, "(" + other + " OR NOT " + t.sql + ")", t.terms};
  }

  // SQLite: " OR X >= ''", the rows holding a text or a blob: both order
  // above every number, a text is at least the empty one under any
  // collation, and the empty text stays a text whatever the column's
  // affinity. One comparison, where a function call per row costs more.
  // PostgreSQL: a fraction column's exact decimal of more digits than a
  // double keeps reaches the layer as its text, which the language
  // compares by other rules: " OR" the rows whose text is that long.
  std::string orTexts(const TGIS_SqlColumn& col) {
    if (col.Fraction && engine_ == TGIS_SqlPushDownEngine::Postgres)
      return " OR length(CAST(" + col.Name + " AS text)) > " + std::to_string(cc::kDoubleDigits);
    return orTexts(col.Name);
  }
  std::string orTexts(const std::string& col) {
    if (!sqlite()) return {};
    params_.push_back(cc::db::DbText(""));
    return " OR " + col + " >= ?";
  }

  // A number column against a number, widened by the tolerance. A text (or
  // blob) in a numeric column orders above every number in SQLite, while
  // the layer reads it as the number it spells (or as True and False, -1
  // and 0): such rows pass X >= c and X <> c, and are kept by the others
  // too (unless withTexts is false: the caller keeps them once for many).
  Cond number(const TGIS_SqlColumn& column, Tok op, double c, bool withTexts = true) {
    const std::string& col = column.Name;
    const double s = Slack(c) + widen(column, c);
    const char* const m = mark(column);
    if (!decimal(column, c - s) || !decimal(column, c + s)) return {};
    switch (op) {
      case Tok::Eq: {
        value(c - s);
        value(c + s);
        const std::string texts = withTexts ? orTexts(column) : std::string();
        return {"((" + col + " >= " + m + " AND " + col + " <= " + m + ")" + texts + ")", false};
      }
      case Tok::Ne:
        // A row the language takes as unequal differs from c; Null too. A
        // single whose shortest decimal differs from c may equal c itself:
        // nothing is given then.
        if (widen(column, c) > 0) return {};
        value(c);
        return {"(" + col + " IS NULL OR " + col + " <> " + m + ")", false};
      case Tok::Lt:
      case Tok::Le:
        // Null orders below everything: it passes X < c.
        value(c + s);
        return {"(" + col + " IS NULL OR " + col + " <= " + m + (withTexts ? orTexts(column) : std::string()) + ")",
                false};
      case Tok::Gt:
      case Tok::Ge: {
        // SQLite orders texts above every number: they pass.
        value(c - s);
        const std::string texts = sqlite() ? std::string() : orTexts(column);
        return {texts.empty() ? col + " >= " + m : "(" + col + " >= " + m + texts + ")", false};
      }
      default: return {};
    }
  }

  // Rows of another kind than text in a text column (SQLite keeps what it
  // is given); the layer reads them as values of their own kind, which
  // compare by other rules: they are always kept.
  std::string otherKinds(const std::string& col) {
    if (!sqlite()) return {};
    params_.push_back(cc::db::DbText("text"));
    params_.push_back(cc::db::DbText("null"));
    return "typeof(" + col + ") NOT IN (?, ?) OR " + zeroByte(col) + " OR ";
  }
  // A text holding a zero byte: SQLite's LIKE reads it up to that byte,
  // the layer reads it whole, so such rows are kept like other kinds.
  static std::string zeroByte(const std::string& col) {
    return "instr(CAST(" + col + " AS BLOB), zeroblob(1)) > 0";
  }

  // The operator matching a pattern without regard to ASCII case: SQLite's
  // LIKE is so; PostgreSQL's ILIKE over the column in the "C" collation
  // folds ASCII letters only (another collation might fold more). A
  // pattern without ASCII letters matches the same texts by case or not:
  // PostgreSQL's LIKE then, which spares the folded copy of every text.
  // The pattern and its escape character go as parameters.
  std::string likeOp(const std::string& col, const std::string& pattern) {
    params_.push_back(cc::db::DbText(pattern));
    params_.push_back(cc::db::DbText("\\"));
    if (sqlite()) return col + " LIKE ? ESCAPE ?";
    const bool letters = std::any_of(pattern.begin(), pattern.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    return col + (letters ? " COLLATE \"C\" ILIKE ? ESCAPE ?" : " COLLATE \"C\" LIKE ? ESCAPE ?");
  }

  // The language's pattern ('%' any run, '_' one character, no escape) as
  // a pattern of the database with '\' as its escape. The language folds
  // some letters beyond ASCII that the databases do not: each character
  // beyond ASCII becomes '_' (folding keeps one character one character),
  // so the database keeps more. Trailing blanks become '%': a CHAR(n)
  // column may compare without them.
  // With widen false the text is taken byte for byte (an exact match).
  static std::string Pattern(const std::string& p, bool literal, bool widen = true) {
    std::string out;
    size_t end = p.size();
    while (widen && end > 0 && p[end - 1] == ' ') --end;
    for (size_t i = 0; i < end;) {
      const unsigned char c = uint8_t(p[i]);
      if (c < 0x80 || !widen) {
        if (c == '\\' || (literal && (c == '%' || c == '_'))) out += '\\';
        out += char(c);
        ++i;
        continue;
      }
      // One character of UTF-8 (or one stray byte) becomes one '_'.
      out += '_';
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      size_t k = 1;
      while (k < len && i + k < end && (uint8_t(p[i + k]) & 0xC0) == 0x80) ++k;
      i += k;
    }
    if (end < p.size()) out += '%';
    return out;
  }

  static bool Ascii(const std::string& t) {
    for (unsigned char c : t)
      if (c >= 0x80) return false;
    return true;
  }

  // PostgreSQL compares a text of ASCII characters without a blank at its
  // end exactly as the language does: the column holds texts only, ILIKE
  // in the "C" collation folds ASCII letters alone (the language folds
  // nothing else into them), '_' is one character in both, and a CHAR(n)
  // value keeps its blanks in a pattern match as the layer reads them.
  bool exactText(const std::string& t) const {
    return engine_ == TGIS_SqlPushDownEngine::Postgres && Ascii(t) && (t.empty() || t.back() != ' ');
  }

  // SQLite decides a text of ASCII characters without a blank at its end
  // as the language does on the column's texts: its LIKE folds ASCII
  // letters alone, and no character beyond ASCII folds into one in the
  // language either; bytes beyond ASCII never stand for an ASCII
  // character in either reading, valid UTF-8 or not. Only '_' counts
  // characters, and the two count bytes that are no valid UTF-8
  // differently: a pattern holding one is left out. The column may hold
  // values of other kinds (numbers, blobs), which the language reads by
  // other rules: those rows are kept whatever the condition.
  bool sqliteExactText(const std::string& t, bool wildcards) const {
    if (!sqlite() || !Ascii(t) || (!t.empty() && t.back() == ' ')) return false;
    return !wildcards || t.find('_') == std::string::npos;
  }
  // The condition in the form Cond::negated describes: u the rows whose
  // value is neither a text nor Null, t the text rows matching (Null rows
  // match neither). t comes first: the engine stops at the first term
  // that holds, and u's zero-byte test copies the value, so it runs only
  // for the rows t does not decide.
  Cond sqliteTextCond(const std::string& col, const std::string& pattern, bool nonEmpty) {
    params_.push_back(cc::db::DbText("text"));
    std::string t = "(typeof(" + col + ") = ? AND ";
    if (nonEmpty) {
      // Byte for byte: a collation declared on the column (RTRIM) would
      // take a text of blanks for the empty one.
      params_.push_back(cc::db::DbText(""));
      t += col + " COLLATE BINARY <> ? AND ";
    }
    t += likeOp(col, pattern) + ")";
    params_.push_back(cc::db::DbText("text"));
    params_.push_back(cc::db::DbText("null"));
    const std::string u = "(typeof(" + col + ") NOT IN (?, ?) OR " + zeroByte(col) + ")";
    return {"(" + t + " OR " + u + ")", false, "(NOT " + t + " OR " + u + ")"};
  }

  // The language's own LIKE run by the database on the column's texts (as
  // the rows give them to the layer); Null matches nothing; values of
  // other kinds come either way.
  Cond matchCond(const std::string& col, const std::string& pattern) {
    params_.push_back(cc::db::DbText(pattern));
    const std::string call = std::string(cc::db::kTextMatchFunction) + "(" + col + ", ?, ";
    return {call + "0)", false, call + "1)"};
  }

  // X LIKE pattern: a Null or empty value never matches.
  Cond like(const std::string& col, const std::string& pattern) {
    if (!texts()) return {};
    if (sqliteMatch()) return matchCond(col, pattern);
    if (sqliteExactText(pattern, true)) return sqliteTextCond(col, Pattern(pattern, false), true);
    if (exactText(pattern)) {
      // One test of the text: a pattern holding anything but '%' asks for
      // a character, so the empty text fails it in the database as in the
      // language; one of '%' alone keeps every text but the empty one.
      if (pattern.find_first_not_of('%') != std::string::npos)
        return {"(" + col + " IS NOT NULL AND " + likeOp(col, Pattern(pattern, false)) + ")", true};
      params_.push_back(cc::db::DbText("_%"));
      std::string sql = "(" + col + " IS NOT NULL AND " + col + " COLLATE \"C\" LIKE ?";
      // The empty pattern: the empty text alone would match it, which the
      // test before refuses (no row).
      if (pattern.empty()) sql += " AND " + likeOp(col, pattern);
      return {sql + ")", true};
    }
    const std::string other = otherKinds(col);
    return {"(" + other + likeOp(col, Pattern(pattern, false)) + ")", false};
  }

  // A text column against a text. Equality is a pattern without
  // wildcards (the language compares without regard to case). Order:
  // the language folds both sides to lower case and compares by code
  // points; for a literal of ASCII characters alone the column folded
  // in ASCII compared by bytes decides the same (every other character
  // sorts above ASCII in both), except that a CHAR(n) column drops its
  // trailing blanks in PostgreSQL: X > c is then asked as X >= c, which
  // holds for the trimmed value whenever the whole one passes (c has no
  // trailing blank and no character below the blank).
  Cond text(const std::string& col, Tok op, const std::string& t) {
    if (!texts()) return {};
    if (op == Tok::Eq && exactText(t)) {
      return {"(" + col + " IS NOT NULL AND " + likeOp(col, Pattern(t, true)) + ")", true};
    }
    // A text without wildcards is a pattern of itself; the empty one is
    // not (the empty value equals it, LIKE never takes it).
    if (op == Tok::Eq && sqliteMatch() && sqliteExactText(t, false) && !t.empty() &&
        t.find_first_of("%_") == std::string::npos)
      return matchCond(col, t);
    if (op == Tok::Eq && sqliteExactText(t, false)) return sqliteTextCond(col, Pattern(t, true), false);
    if (op == Tok::Eq) {
      const std::string other = otherKinds(col);
      return {"(" + other + likeOp(col, Pattern(t, true)) + ")", false};
    }
    if (op == Tok::Ne) return {};  // almost every row: nothing gained
    for (unsigned char c : t)
      if (c < 0x20 || c >= 0x7F) return {};
    if (t.empty() || t.back() == ' ') return {};
    std::string lower = t;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const std::string folded = sqlite() ? "lower(" + col + ")" : "lower(" + col + " COLLATE \"C\")";
    // The comparison first, rows of other kinds after it: the engine stops
    // at the first term that holds. SQLite's lower() and its comparison
    // take a text whole, zero bytes included, as the layer reads it.
    params_.push_back(cc::db::DbText(lower));
    std::string cond;
    switch (op) {
      case Tok::Lt: cond = "(" + col + " IS NULL OR " + folded + " < ?"; break;
      case Tok::Le: cond = "(" + col + " IS NULL OR " + folded + " <= ?"; break;
      case Tok::Gt:
      case Tok::Ge: cond = "(" + folded + " >= ?"; break;
      default: params_.pop_back(); return {};
    }
    if (sqlite()) {
      params_.push_back(cc::db::DbText("text"));
      params_.push_back(cc::db::DbText("null"));
      cond += " OR typeof(" + col + ") NOT IN (?, ?)";
    }
    return {cond + ")", false};
  }

  // X IN (items): equal to one of them, exactly. Numbers are widened by
  // the tolerance as for '='; texts compare as they are (case matters in
  // the language's IN). A number against a text column or a text against
  // a number column converts in the language: left to the layer.
  Cond in(const Node& n, const TGIS_SqlColumn& col) {
    if (col.Name.empty() || (col.Text && !texts())) return {};
    for (const Node& item : n.items)
      if (item.kind != Tok::Null && col.Text != (item.kind == Tok::Text)) return {};
    std::string sql, marks;
    bool exact = true, numbers = false;
    for (const Node& item : n.items) {
      if (item.kind == Tok::Null) {
        sql += (sql.empty() ? "" : " OR ") + col.Name + " IS NULL";
      } else if (!col.Text) {
        const Cond c = number(col, Tok::Eq, item.number, false);
        if (c.sql.empty()) return {};
        sql += (sql.empty() ? "" : " OR ") + c.sql;
        exact = false;
        numbers = true;
      } else if (engine_ == TGIS_SqlPushDownEngine::Postgres) {
        // Equal bytes, blanks at the end included (a CHAR(n) column's '='
        // drops them; its pattern match does not).
        if (marks.empty()) marks = col.Name + " IS NOT NULL AND (";
        else marks += " OR ";
        params_.push_back(cc::db::DbText(Pattern(item.name, true, false)));
        params_.push_back(cc::db::DbText("\\"));
        marks += col.Name + " COLLATE \"C\" LIKE ? ESCAPE ?";
      } else {
        if (marks.empty()) marks = otherKinds(col.Name) + col.Name + " IN (";
        else marks += ", ";
        marks += "?";
        params_.push_back(cc::db::DbText(item.name));
        exact = false;
      }
    }
    if (!marks.empty()) sql += std::string(sql.empty() ? "" : " OR ") + "(" + marks + "))";
    // Texts and blobs in the column kept once for every number of the list.
    if (numbers) sql += orTexts(col);
    return {"(" + sql + ")", exact, {}, int32_t(n.items.size())};
  }

  // X BETWEEN low AND high: both ends inclusive; the language compares
  // exactly, the database within the tolerance. Numbers only.
  Cond between(const Node& n) {
    const TGIS_SqlColumn col = column_(n.name);
    if (col.Name.empty() || col.Text) return {};
    if (n.items[0].kind != Tok::Number || n.items[1].kind != Tok::Number) return {};
    const double lo = n.items[0].number - Slack(n.items[0].number) - widen(col, n.items[0].number);
    const double hi = n.items[1].number + Slack(n.items[1].number) + widen(col, n.items[1].number);
    if (!decimal(col, lo) || !decimal(col, hi)) return {};
    value(lo);
    value(hi);
    const char* const m = mark(col);
    return {"(" + col.Name + " >= " + m + " AND " + col.Name + " <= " + m + orTexts(col) + ")", false};
  }

  const TGIS_SqlColumnOf& column_;
  TGIS_SqlPushDownEngine engine_;
  std::vector<DbValue>& params_;
};

}  // namespace

namespace {

// The test a SQLite session runs for the language's LIKE.
cc::db::DbSession::TextTest LikeTest(std::string_view pattern) {
  auto like = std::make_shared<const TGIS_SqlLikePattern>(std::string(pattern));
  return [like](std::string_view text) { return like->MatchText(text); };
}

}  // namespace

TGIS_SqlPushDownEngine GisSqlPushDownEngineOn(TGIS_SqlPushDownEngine _engine, cc::db::DbSession* _session) {
  if (!_session) return _engine;
  if (_engine == TGIS_SqlPushDownEngine::Postgres && _session->Driver() == cc::db::DbDriver::Postgres) {
    // The texts are matched as characters of UTF-8 ('_' one character,
    // case folded beyond ASCII); a database in another encoding (SQL_ASCII
    // counts bytes) would lose rows the layer's own test keeps, so there
    // only the numbers go to the database.
    try {
      const cc::db::DbResult r = _session->Query("SHOW server_encoding", {});
      if (r.Rows.empty() || r.Rows[0].empty() || !GisSameText(r.Rows[0][0].Text, "UTF8"))
        return TGIS_SqlPushDownEngine::Other;
    } catch (const std::exception&) {
      return TGIS_SqlPushDownEngine::Other;
    }
    return _engine;
  }
  if (_engine != TGIS_SqlPushDownEngine::Sqlite || _session->Driver() != cc::db::DbDriver::Sqlite) return _engine;
  return _session->DefineTextMatch(&LikeTest) ? TGIS_SqlPushDownEngine::SqliteMatch : _engine;
}

TGIS_SqlPushDown GisSqlPushDownQuery(const std::string& _query, const TGIS_SqlColumnOf& _column,
                                     TGIS_SqlPushDownEngine _engine) {
  TGIS_SqlPushDown out;
  auto tokens = Tokens(_query);
  if (!tokens || tokens->size() <= 1) return out;
  Parser p(std::move(*tokens));
  auto tree = p.Whole();
  if (!tree || !IsBoolean(*tree) || !AllLogical(*tree)) return out;
  Translator t(_column, _engine, out.Params);
  const Cond c = t.Of(*tree);
  out.Sql = c.sql;
  if (out.Sql.empty() || c.terms > kMaxTerms || out.Params.size() > kMaxParams) {
    out.Sql.clear();
    out.Params.clear();
  }
  return out;
}

namespace {

TGIS_SqlColumnOf NumbersOnly(const ColumnOf& column) {
  return [column](const std::string& n) { return TGIS_SqlColumn{column(n), false}; };
}

TGIS_SqlPushDownEngine EngineOf(bool textsInNumbers) {
  return textsInNumbers ? TGIS_SqlPushDownEngine::Sqlite : TGIS_SqlPushDownEngine::Other;
}

}  // namespace

TGIS_SqlPushDown GisSqlPushDownQuery(const std::string& _query, const ColumnOf& _column, bool _textsInNumbers) {
  return GisSqlPushDownQuery(_query, NumbersOnly(_column), EngineOf(_textsInNumbers));
}

TGIS_SqlPushDown GisSqlCursorFilter(const TGIS_Extent& _extent, const std::string (&_box)[4],
                                    const std::string& _query, const ColumnOf& _column,
                                    const std::string& _uidColumn, const std::vector<int32_t>& _edited,
                                    size_t _editedLimit, bool _textsInNumbers) {
  return GisSqlCursorFilter(_extent, _box, _query, NumbersOnly(_column), _uidColumn, _edited, _editedLimit,
                            EngineOf(_textsInNumbers));
}

TGIS_SqlPushDown GisSqlCursorFilter(const TGIS_Extent& _extent, const std::string (&_box)[4],
                                    const std::string& _query, const TGIS_SqlColumnOf& _column,
                                    const std::string& _uidColumn, const std::vector<int32_t>& _edited,
                                    size_t _editedLimit, TGIS_SqlPushDownEngine _engine) {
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
  const TGIS_SqlPushDown q = GisSqlPushDownQuery(_query, _column, _engine);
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
                               const std::string& _name, const std::string& _engine) {
  // The layer evaluates a virtual field's name itself, whatever column
  // bears it.
  if (GisVirtualFieldId(_name) >= 0) return {};
  const int32_t i = _layer.FindFieldInternal(_name);
  if (i < 0) return {};
  const TGIS_FieldInfo& f = _layer.getFields()[size_t(i)];
  if (f.Deleted || !f.Saved) return {};
  if (f.FieldType != gisFieldTypeNumber && f.FieldType != gisFieldTypeFloat) return {};
  // The stored column the name was found by, whatever the field is called
  // in memory since (the layer reads the field from that column).
  const std::string& column = f.NewName;
  if (!_numberColumns.count(GisUpperCase(column)) || !IsPlainSqlColumn(column, _engine)) return {};
  return column;
}


TGIS_SqlColumn GisSqlQueryColumn(const TGIS_LayerVector& _layer, const std::set<std::string>& _numberColumns,
                                 const std::string& _name, const std::string& _engine,
                                 const std::set<std::string>& _plainTexts) {
  // A text column without a declared width is given this width.
  constexpr int32_t kUndeclaredWidth = 1999;
  if (GisVirtualFieldId(_name) >= 0) return {};
  const int32_t i = _layer.FindFieldInternal(_name);
  if (i < 0) return {};
  const TGIS_FieldInfo& f = _layer.getFields()[size_t(i)];
  const std::string number = GisSqlNumberColumn(_layer, _numberColumns, _name, _engine);
  if (!number.empty()) return {number, false, f.FieldType == gisFieldTypeFloat};
  if (f.Deleted || !f.Saved || f.FieldType != gisFieldTypeString) return {};
  const std::string& column = f.NewName;
  if (!IsPlainSqlColumn(column, _engine)) return {};
  const bool undeclared = f.NewWidth <= 0 || f.NewWidth >= kUndeclaredWidth;
  return {column, true, false, undeclared && !_plainTexts.count(GisUpperCase(column))};
}

void GisSqliteDropTextComparing(TGIS_SqlBackEnd& _backEnd, const std::string& _source,
                                std::set<std::string>& _numbers) {
  // A view (or a name the catalog does not know as it stands, such as one
  // with its schema before it): any of its columns may compare a number
  // with texts as texts (a later part of a UNION keeps its own affinity,
  // whatever the first part declares), so none is compared as numbers.
  try {
    const cc::db::DbResult r = _backEnd.Query(
        "SELECT type FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE NOCASE",
        {cc::db::DbText(_source)});
    if (r.Rows.empty() || r.Rows.front().empty() || GisUpperCase(r.Rows.front()[0].Text) != "TABLE") {
      _numbers.clear();
      return;
    }
  } catch (const std::exception&) {
    _numbers.clear();
    return;
  }
  for (const std::string& c : GisSqliteTextAffinityColumns(_backEnd, _source)) _numbers.erase(c);
}

std::set<std::string> GisSqliteTextAffinityColumns(TGIS_SqlBackEnd& _backEnd, const std::string& _table) {
  std::set<std::string> out;
  try {
    const cc::db::DbResult r =
        _backEnd.Query("SELECT name, type FROM pragma_table_info(?)", {cc::db::DbText(_table)});
    for (const auto& row : r.Rows) {
      if (row.size() < 2) continue;
      const std::string type = GisUpperCase(row[1].Text);
      const auto has = [&](const char* w) { return type.find(w) != std::string::npos; };
      // No declared type: a view's column made by an expression, whose
      // affinity (CAST(DN AS TEXT) is a text) the catalog does not tell,
      // or a table's column of none; either may compare a number with
      // its texts as texts.
      if (type.empty() || (!has("INT") && (has("CHAR") || has("CLOB") || has("TEXT"))))
        out.insert(GisUpperCase(row[0].Text));
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::set<std::string> GisPgTextColumns(TGIS_SqlBackEnd& _backEnd, const std::string& _table) {
  std::set<std::string> out;
  try {
    const cc::db::DbResult r = _backEnd.Query(
        "SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass(?) AND attnum > 0 AND"
        " NOT attisdropped AND atttypid IN (25, 1043)",
        {cc::db::DbText(_table)});
    for (const auto& row : r.Rows)
      if (!row.empty()) out.insert(GisUpperCase(row[0].Text));
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}
