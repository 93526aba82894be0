// What copying attribute values between shapes needs of a layer: its field
// list (name, excluded, read-only) and reading and writing a shape's value.
// The vector layer provides it; a shape whose layer does not has no fields.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/GisVariant.h"

class TGIS_Shape;

class TGIS_LayerFieldsContract {
public:
  virtual ~TGIS_LayerFieldsContract() = default;
  virtual int32_t fieldCount() const = 0;
  virtual std::string fieldName(int32_t index) const = 0;
  virtual bool fieldExcluded(int32_t index) const = 0;
  virtual bool fieldReadOnly(int32_t index) const = 0;
  virtual void setFieldReadOnly(int32_t index, bool value) = 0;
  // Index of a field by name, or -1.
  virtual int32_t FindField(const std::string& name) const = 0;
  virtual TGIS_Variant GetField(const TGIS_Shape& shape, const std::string& name) = 0;
  virtual void SetField(TGIS_Shape& shape, const std::string& name, const TGIS_Variant& value) = 0;
};
