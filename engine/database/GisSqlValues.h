// Conversions between the values a database driver gives and the engine's
// own, shared by the SQL layers. The names live in their own namespace
// (no lookup through the value types finds them), and each layer's source
// brings in the ones it uses with a using-declaration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/GisVariant.h"
#include "platform/dataaccess/DbSession.h"

namespace GisSqlValues {

// A variant of a value: integers that fit 32 bits as such, blobs as text.
TGIS_Variant ToVariant(const cc::db::DbValue& v);

// An integer of a value: numbers (finite floats below 9e18 in size are
// truncated), and texts that are whole numbers after trimming blanks.
bool TryInt(const cc::db::DbValue& v, int64_t& out);

// TryInt, or def when the value gives no integer.
int64_t AsInt(const cc::db::DbValue& v, int64_t def);

// A number of an integer or float value, or the nearest double of an exact
// decimal that came as its text (more digits than a double keeps); false
// for any other.
bool AsDouble(const cc::db::DbValue& v, double& out);

// A text of a value: empty for Null, numbers written with a dot.
std::string AsText(const cc::db::DbValue& v);

// The first `width` characters of a UTF-8 text (the widths the engines
// declare count characters, not bytes; a column of that width takes no
// more: PostgreSQL refuses the row, other engines would keep what it
// cannot hold); width <= 0 keeps it all.
std::string safeString(const std::string& text, int32_t width);

// A blob value of bytes.
cc::db::DbValue Blob(const std::vector<uint8_t>& bytes);

// The index of the last column of a result named `name` (case-insensitive),
// or -1.
int32_t ColumnIndexFromEnd(const cc::db::DbResult& r, const std::string& name);
int32_t ColumnIndexFromEnd(const std::vector<cc::db::DbColumn>& columns, const std::string& name);

}  // namespace GisSqlValues
