// The engine's SQL-like expression evaluator.
//
// A TGIS_SqlQuery holds one expression text, such as a layer filter
//   POPULATION > 1000 AND NAME LIKE 'A%'
// or a value computed per shape by the rendering parameters. Prepare
// compiles the text once into a list of items, and walks that list once
// with an operand stack and an operator stack (shunting-yard) to lay out a
// program of operations on fixed places; every Parse fetches the field
// values through the caller's callbacks and runs the program.
//
// Stored layer and project files carry such expressions, so the language
// below is fixed: its precedence differs from SQL on purpose.
//
// Tokens
//   - Blanks (space only) separate tokens; a tab, CR or LF stops
//     compilation, as does any character outside the lists below
//     (';', ':', '?', '@' outside a name, '\', ']', '^', '_' at the start
//     of a token, '`', '{', '|', '}', '~', control characters).
//   - Names: a letter or a byte >= 128, then letters, digits, '#', '$', '.',
//     '@', '_' and bytes >= 128; or any text in "double quotes" or
//     [brackets] (no escapes; the end of the text also ends it). Names are
//     field references, matched without regard to case, except for the
//     keywords AND, OR, NOT, TRUE, FALSE, NULL, LIKE, BETWEEN and IN
//     (any case).
//   - Strings: 'single quotes', two quotes in a row for one quote. A string
//     after LIKE is the pattern: '%' any run, '_' any one character,
//     matched without regard to case on characters (not bytes).
//   - Numbers: a run of '.', digits, 'E' and 'e' read as a double. The sign
//     of an exponent is not part of a number: "X > 1E-5" does not compile.
//   - Operators: = <> < <= > >= + - * / and ( ). A ',' separates the
//     items of an IN list: X IN (1, -2, A + 1). A '+' where an operand is
//     expected is dropped; two unary minuses in a row cancel, as do two
//     NOTs in a row.
//
// Precedence (higher binds tighter; equal levels associate to the left)
//    5 BETWEEN         6 AND              7 OR             8 NOT
//    9 =  10 <>  11 <  12 <=  13 >  14 >=                  15 LIKE
//   17 unary -        18 +   19 -   20 *   21 /            22 IN
// Consequences:
//   - A AND B OR C is A AND (B OR C); A OR B AND C is (A OR B) AND C.
//   - NOT A = 1 is NOT (A = 1).
//   - -2 - 3 is -(2 - 3) = 1 and -A + B is -(A + B); a unary minus takes
//     everything up to the next operator of level 17 or lower, and NOT
//     everything up to the next of level 8 or lower. Neither takes anything
//     from its left: 2 * -3 is -6, A = NOT B is A = (NOT B).
//   - A + B - C is A + (B - C); A * B / C is A * (B / C).
//   - IN binds tightest: A + 1 IN (2) is A + (1 IN (2)); write (A + 1) IN (2).
//   - BETWEEN is below AND: A = 1 AND V BETWEEN 1 AND 5 is
//     (A = 1 AND V) BETWEEN 1 AND 5; write A = 1 AND (V BETWEEN 1 AND 5).
//   - Two operands without an operator evaluate to the last one (1 2 is 2).
//
// Values and operators
//   - Comparisons: Null equals only Null and orders below everything.
//     Otherwise a string operand is converted to the other side's type (a
//     failed conversion makes the comparison False); then by the left
//     operand's type: doubles are equal when
//       |a - b| <= max(1e-12, 1e-12 * min(|a|, |b|)),
//     texts compare without regard to case, other kinds by VarCompare.
//   - BETWEEN (both ends inclusive) and IN compare exactly (no tolerance),
//     texts by VarCompare (case matters). Bounds and list values held as
//     strings are converted to the tested value's type.
//   - + - * / follow the variant arithmetic (two texts concatenate with +;
//     a text with a number is read as a number; / is real division and a
//     division by zero is an evaluation error). AND, OR and NOT are logical
//     on booleans and bitwise on integers.
//   - LIKE: a Null or empty value never matches (not even '%').
//
// Evaluation
//   - Field values are fetched once per Parse, in order of first use. A
//     field that answers Empty (unassigned) makes the whole result Empty.
//   - With nothing pending, "FALSE AND ..." and "(A = 1) OR ..." with a
//     true first part stop early, when no looser AND or BETWEEN follows at
//     the same level.
//   - Any error (a text that does not compile, an operator short of
//     operands, more than 510 pending operands or operators, an unbalanced
//     parenthesis, a failing callback, an impossible conversion) makes
//     Parse raise EGIS_Exception GIS_RS_ERR_SQLQUERY with the expression as
//     detail; ParseAsBoolean and ParseAsFloat answer their default instead.
//
// Use: construct, Prepare once, evaluate many times; one evaluation at a
// time per query object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/GisTypes.h"
#include "engine/core/GisVariant.h"

// Value of a field by the evaluated object's uid and the field's name. When
// given it serves every field.
using TGIS_SqlFieldByUidEvent = std::function<TGIS_Variant(int32_t _uid, const std::string& _name)>;
// Index of a field by name, looked up once per name and cached until
// RePrepare (the vector layer's bindField; -1 for an unknown name).
using TGIS_SqlFindFieldEvent = std::function<int32_t(const std::string& _name)>;
// Value of a field of the object by cached index (the vector layer's
// getBindedField: Empty for an index below 0 or a missing object).
using TGIS_SqlFieldByIndexEvent = std::function<TGIS_Variant(TObject* _object, int32_t _index)>;

// Operator codes; the code is the precedence.
enum T_SqlOperator : uint8_t {
  opUNKNOWN = 0,
  opBEG = 1,
  opEND = 2,
  opCLS = 3,
  opOPN = 4,
  opBETWEEN = 5,
  opAND = 6,
  opOR = 7,
  opNOT = 8,
  opEQ = 9,
  opNE = 10,
  opLT = 11,
  opLE = 12,
  opGT = 13,
  opGE = 14,
  opLIKE = 15,
  opUADD = 16,
  opUSUB = 17,
  opADD = 18,
  opSUB = 19,
  opMUL = 20,
  opDIV = 21,
  opIN = 22
};

class T_SqlParser;

class TGIS_SqlQuery {
public:
  TGIS_SqlQuery();
  ~TGIS_SqlQuery();
  TGIS_SqlQuery(const TGIS_SqlQuery&) = delete;
  TGIS_SqlQuery& operator=(const TGIS_SqlQuery&) = delete;

  // Stores and compiles the text. An empty text compiles to nothing (every
  // evaluation then fails). A text that does not compile raises
  // EGIS_Exception GIS_RS_ERR_SQLQUERY with the text as detail; the text
  // stays stored and every evaluation fails until the next Prepare.
  void Prepare(const std::string& _text);
  // Forgets the cached field indices (the field structure changed).
  void RePrepare();
  // The text last given to Prepare.
  const std::string& getText() const { return text_; }

  // Evaluation normally runs the program Prepare compiles from the item
  // list; on, every evaluation walks the items with both stacks instead.
  // Both give the same answers (tests compare them).
  void setPlainEvaluation(bool _on) { plain_ = _on; }
  bool getPlainEvaluation() const { return plain_; }

  // Value of the expression for one object. Raises EGIS_Exception
  // GIS_RS_ERR_SQLQUERY on any failure; an Empty field gives Empty.
  TGIS_Variant Parse(const TGIS_SqlFieldByUidEvent& _byUid, const TGIS_SqlFindFieldEvent& _findField,
                     const TGIS_SqlFieldByIndexEvent& _byIndex, TObject* _object, int32_t _uid = 0);
  // The value as a boolean / double; the default for Null or any failure,
  // False / 0 for an Empty result.
  bool ParseAsBoolean(const TGIS_SqlFieldByUidEvent& _byUid, const TGIS_SqlFindFieldEvent& _findField,
                      const TGIS_SqlFieldByIndexEvent& _byIndex, TObject* _object, bool _default,
                      int32_t _uid = 0);
  double ParseAsFloat(const TGIS_SqlFieldByUidEvent& _byUid, const TGIS_SqlFindFieldEvent& _findField,
                      const TGIS_SqlFieldByIndexEvent& _byIndex, TObject* _object, double _default,
                      int32_t _uid = 0);

  // The forms the layers use: a shape, its layer's field getter and binder.
  bool ParseAsBoolean(TObject* _shape, const TGIS_SqlFieldByIndexEvent& _getter,
                      const TGIS_SqlFindFieldEvent& _binder, bool _default = false) {
    return ParseAsBoolean(nullptr, _binder, _getter, _shape, _default);
  }
  double ParseAsFloat(TObject* _shape, double _default, const TGIS_SqlFieldByIndexEvent& _getter,
                      const TGIS_SqlFindFieldEvent& _binder) {
    return ParseAsFloat(nullptr, _binder, _getter, _shape, _default);
  }

private:
  std::string text_;
  std::unique_ptr<T_SqlParser> parser_;
  bool plain_ = false;
};

// The language's LIKE on its own, for a matcher outside an expression (a
// database given the test as a function): a pattern compiled once, matched
// as an expression's LIKE matches it.
class TGIS_SqlLikePattern {
public:
  explicit TGIS_SqlLikePattern(const std::string& _pattern);
  ~TGIS_SqlLikePattern();
  TGIS_SqlLikePattern(TGIS_SqlLikePattern&&) noexcept;
  TGIS_SqlLikePattern& operator=(TGIS_SqlLikePattern&&) noexcept;
  // Whether a value passes: Null and the empty text never do.
  bool Match(const TGIS_Variant& _value) const;
  // Whether a text (not Null) passes.
  bool MatchText(std::string_view _text) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
