// The names a vector layer evaluates itself in its queries (GIS_UID,
// GIS_SELECTED, GIS_HIDDEN, GIS_AREA, GIS_LENGTH): they stand for the
// shape's own values whatever the stored fields are called, so a stored
// column of such a name is never what the query reads.
#pragma once

#include <cstdint>
#include <string>

// The binding id (GIS_FIELD_ID_...) of the virtual field _name stands for,
// in any case; -1 when the name is of no virtual field.
int32_t GisVirtualFieldId(const std::string& _name);
