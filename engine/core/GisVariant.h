// The engine's variant: one value of a few simple kinds with the conversions,
// comparisons and arithmetic that attribute values, hash keys and the
// expression evaluator need. Empty (unassigned) and Null (no value) are
// distinct; booleans convert to -1 / 0 and to the texts "True" / "False";
// numbers are written and read with '.' whatever the process locale.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Raised for a conversion or an operation a variant cannot make.
class EVariantError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TGIS_VariantType : uint8_t {
  Empty,
  Null,
  Boolean,
  Integer,   // 32-bit
  Int64,
  Double,
  Currency,  // fixed point, four decimals (stored as value * 10000)
  Date,      // days since 1899-12-30, fraction is the time of day
  String
};

class TGIS_Variant {
public:
  TGIS_Variant() = default;  // Empty
  TGIS_Variant(bool v) : type_(TGIS_VariantType::Boolean), i_(v ? 1 : 0) {}
  TGIS_Variant(int32_t v) : type_(TGIS_VariantType::Integer), i_(v) {}
  TGIS_Variant(int64_t v) : type_(TGIS_VariantType::Int64), i_(v) {}
  TGIS_Variant(double v) : type_(TGIS_VariantType::Double), d_(v) {}
  TGIS_Variant(std::string v) : type_(TGIS_VariantType::String), s_(std::move(v)) {}
  TGIS_Variant(std::string_view v) : type_(TGIS_VariantType::String), s_(v) {}
  TGIS_Variant(const char* v) : type_(TGIS_VariantType::String), s_(v ? v : "") {}

  static TGIS_Variant Null();
  static TGIS_Variant Empty() { return TGIS_Variant(); }
  // Currency from its scaled integer (value * 10000) or from a double.
  static TGIS_Variant CurrencyScaled(int64_t scaled);
  static TGIS_Variant Currency(double value);
  // Date-time as days since 1899-12-30 (so 1900-01-01 is 2.0).
  static TGIS_Variant Date(double days);

  TGIS_VariantType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == TGIS_VariantType::Empty; }
  bool IsNull() const { return type_ == TGIS_VariantType::Null; }
  bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
  bool IsString() const { return type_ == TGIS_VariantType::String; }
  bool IsBoolean() const { return type_ == TGIS_VariantType::Boolean; }
  // Integer, Int64, Double, Currency or Date.
  bool IsNumeric() const;
  bool IsOrdinal() const {
    return type_ == TGIS_VariantType::Integer || type_ == TGIS_VariantType::Int64;
  }

  // Conversions. Empty converts to 0, "" and False; Null raises for every
  // conversion but AsString (which gives ""). A text converts to a number
  // only when it is one as a whole (blanks around it allowed).
  bool AsBoolean() const;
  int32_t AsInteger() const;  // doubles are rounded half to even; out of range raises
  int64_t AsInt64() const;
  double AsDouble() const;
  double AsDate() const { return AsDouble(); }
  int64_t AsCurrencyScaled() const;
  std::string AsString() const;
  // The text of a String variant without a copy (empty for other kinds).
  std::string_view StringView() const { return s_; }

  // Tries the number conversion without raising.
  bool TryAsDouble(double& out) const;

  bool operator==(const TGIS_Variant& o) const;  // VarCompare == 0
  bool operator!=(const TGIS_Variant& o) const { return !(*this == o); }

private:
  TGIS_VariantType type_ = TGIS_VariantType::Empty;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
};

// Text of a variant: "" for Empty and Null, "True"/"False" for booleans,
// numbers in the general 15-digit form with '.'.
std::string VarToStr(const TGIS_Variant& v);

// Three-way comparison: Null equals only Null and sorts before everything;
// Empty compares as 0 against numbers and as "" against texts. Two texts
// compare by bytes; a text against a number compares as numbers when the
// text is one, else both sides as texts. Booleans compare as -1 / 0.
int VarCompare(const TGIS_Variant& a, const TGIS_Variant& b);

// Arithmetic: any Null operand gives Null. '+' of two texts concatenates;
// otherwise texts are converted to numbers (raising when they are not).
// Two ordinals stay integral (widening to 64 bits); anything else is double.
// Division is always a double division.
TGIS_Variant VarAdd(const TGIS_Variant& a, const TGIS_Variant& b);
TGIS_Variant VarSub(const TGIS_Variant& a, const TGIS_Variant& b);
TGIS_Variant VarMul(const TGIS_Variant& a, const TGIS_Variant& b);
TGIS_Variant VarDiv(const TGIS_Variant& a, const TGIS_Variant& b);
TGIS_Variant VarNeg(const TGIS_Variant& a);
// Logical on booleans, bitwise on integers (True is -1).
TGIS_Variant VarAnd(const TGIS_Variant& a, const TGIS_Variant& b);
TGIS_Variant VarOr(const TGIS_Variant& a, const TGIS_Variant& b);
TGIS_Variant VarXor(const TGIS_Variant& a, const TGIS_Variant& b);
TGIS_Variant VarNot(const TGIS_Variant& a);
