// Value conversions shared by the SQL layers.
#include "engine/database/GisSqlValues.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/core/GisDefs.h"
#include "platform/DecimalText.h"

namespace GisSqlValues {

using cc::db::DbResult;
using cc::db::DbType;
using cc::db::DbValue;

TGIS_Variant ToVariant(const DbValue& v) {
  switch (v.Type) {
    case DbType::Null: return TGIS_Variant::Null();
    case DbType::Integer:
      // Integers within 32 bits become 32-bit variants; larger ones keep 64 bits.
      if (v.Int >= INT32_MIN && v.Int <= INT32_MAX) return TGIS_Variant(int32_t(v.Int));
      return TGIS_Variant(v.Int);
    case DbType::Float: return TGIS_Variant(v.Float);
    case DbType::Text:
    case DbType::Blob: return TGIS_Variant(v.Text);
  }
  // Reached only for a type outside the cases above; gives the default variant.
  return {};
}

bool TryInt(const DbValue& v, int64_t& out) {
  if (v.Type == DbType::Integer) {
    out = v.Int;
    return true;
  }
  // The 9e18 bound keeps the cast inside int64's range; the cast truncates toward zero, so -2.7
  // gives -2.
  if (v.Type == DbType::Float && std::isfinite(v.Float) && std::fabs(v.Float) < 9e18) {
    out = int64_t(v.Float);
    return true;
  }
  if (v.Type == DbType::Text) {
    const std::string t = GisTrimBlanks(v.Text);
    if (t.empty()) return false;
    char* end = nullptr;
    const long long n = std::strtoll(t.c_str(), &end, 10);
    // The whole trimmed text must be read: " 42 " gives 42, while "4.2" stops at '.' and gives no
    // integer.
    if (end && *end == '\0') {
      out = n;
      return true;
    }
  }
  return false;
}

int64_t AsInt(const DbValue& v, int64_t def) {
  int64_t out;
  return TryInt(v, out) ? out : def;
}

bool AsDouble(const DbValue& v, double& out) {
  if (v.Type == DbType::Integer) out = double(v.Int);
  else if (v.Type == DbType::Float) out = v.Float;
  else if (v.Type == DbType::Text) {
    // An exact decimal of more digits than a double keeps comes as its
    // text (a PostgreSQL NUMERIC): the nearest double is its reading. Any
    // other text is no number.
    std::string canonical;
    if (!cc::DecimalNeedsText(v.Text, canonical)) return false;
    const char* end = canonical.data() + canonical.size();
    const auto r = std::from_chars(canonical.data(), end, out);
    // Both a parse error and trailing characters in the canonical text make the value no number.
    return r.ec == std::errc() && r.ptr == end;
  } else {
    return false;
  }
  return true;
}

std::string AsText(const DbValue& v) {
  switch (v.Type) {
    case DbType::Null: return {};
    case DbType::Integer: return std::to_string(v.Int);
    case DbType::Float: return DotFloatToStr(v.Float);
    default: return v.Text;
  }
}

std::string safeString(const std::string& text, int32_t width) {
  // A UTF-8 text never has more characters than bytes, so a byte count within the width needs no
  // cut.
  if (width <= 0 || text.size() <= size_t(width)) return text;
  int32_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Counts only lead bytes and cuts where the character after the first width ones starts:
    // "héllo" with width 2 is cut at byte 3, giving "hé" with its two-byte é whole.
    if (chars++ == width) return text.substr(0, i);
  }
  return text;
}

DbValue Blob(const std::vector<uint8_t>& bytes) {
  DbValue b;
  b.Type = DbType::Blob;
  b.Text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return b;
}

int32_t ColumnIndexFromEnd(const DbResult& r, const std::string& name) { return ColumnIndexFromEnd(r.Columns, name); }

int32_t ColumnIndexFromEnd(const std::vector<cc::db::DbColumn>& columns, const std::string& name) {
  // Scans backwards, so when a result holds the same name twice, the later column is the one
  // found.
  for (size_t i = columns.size(); i-- > 0;)
    if (GisSameText(columns[i].Name, name)) return int32_t(i);
  return -1;
}

}  // namespace GisSqlValues
