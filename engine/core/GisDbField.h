// The small field interfaces the engine reads database values through: a
// field of a dataset-style query (types as the platform's data-access
// library names them) and a field of an ADO-style recordset (ADO type
// numbers). The database back-ends implement them; the core turns their
// values into the engine's variants.
#pragma once

#include <cstdint>

#include "engine/core/GisVariant.h"

enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};

// ADO data type numbers the engine tells apart.
enum : int32_t {
  adSmallInt = 2, adInteger = 3, adSingle = 4, adDouble = 5, adCurrency = 6, adDate = 7,
  adBSTR = 8, adBoolean = 11, adDecimal = 14, adTinyInt = 16, adUnsignedTinyInt = 17,
  adUnsignedSmallInt = 18, adUnsignedInt = 19, adBigInt = 20, adUnsignedBigInt = 21,
  adChar = 129, adWChar = 130, adNumeric = 131, adDBDate = 133, adDBTime = 134,
  adDBTimeStamp = 135, adVarNumeric = 139, adVarChar = 200, adLongVarChar = 201,
  adVarWChar = 202, adLongVarWChar = 203
};

// A field of a dataset. Texts of wide-string fields are UTF-8; texts of
// 8-bit fields are the raw bytes in the source's code page.
class TGIS_DbField {
public:
  virtual ~TGIS_DbField() = default;
  virtual TFieldType getDataType() const = 0;
  // Declared size (characters of a text field).
  virtual int32_t getSize() const = 0;
  // Decimals of a BCD / FMT BCD field.
  virtual int32_t getScale() const { return 0; }
  // Null for an SQL NULL.
  virtual TGIS_Variant getValue() const = 0;
};

// A field of a recordset, with its ADO type number.
class TGIS_AdoField {
public:
  virtual ~TGIS_AdoField() = default;
  virtual int32_t getType() const = 0;
  virtual int32_t getDefinedSize() const = 0;
  virtual int32_t getNumericScale() const = 0;
  virtual TGIS_Variant getValue() const = 0;
};

// The field's value for the engine (texts converted from the source to the
// target code page and right-trimmed, decimals as integers or doubles by
// their scale); Null stays Null.
TGIS_Variant ConvertDBFieldCP(const TGIS_DbField& _field, int32_t _fromCP, int32_t _toCP);
TGIS_Variant ConvertADOFieldCP(const TGIS_AdoField& _field, int32_t _fromCP, int32_t _toCP);
// The forms with the value as an out-parameter.
inline void ConvertDBFieldCP(const TGIS_DbField& _field, int32_t _fromCP, int32_t _toCP,
                             TGIS_Variant& _value) {
  _value = ConvertDBFieldCP(_field, _fromCP, _toCP);
}
inline void ConvertADOFieldCP(const TGIS_AdoField& _field, int32_t _fromCP, int32_t _toCP,
                              TGIS_Variant& _value) {
  _value = ConvertADOFieldCP(_field, _fromCP, _toCP);
}
