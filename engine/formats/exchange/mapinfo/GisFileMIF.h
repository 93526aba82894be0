// MapInfo Interchange Format: the .mif text (header, columns, objects and
// their style clauses) and the .mid text beside it (one attribute row per
// object), read into plain records that the MIF layer puts into its store,
// and written back from them. Every object takes exactly one .mid row, the
// kinds that are not read included, so attributes never shift.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/GisTypes.h"
#include "engine/core/GisVariant.h"
#include "platform/FileRead.h"

struct TGIS_MifColumn {
  std::string Name;
  TGIS_FieldType FieldType = gisFieldTypeString;
  int32_t Width = 0;
  int32_t Decimals = 0;
};

struct TGIS_MifObject {
  // Point, arc, polygon; gisShapeTypeUnknown for a kind that is not read
  // (Arc, Rect, RoundRect, Ellipse, Multipoint, Collection, None) or an
  // object that ended early.
  TGIS_ShapeType Kind = gisShapeTypeUnknown;
  std::vector<std::vector<TGIS_Point>> Parts;
  bool IsText = false;
  std::string Label;  // text of a Text object ("\n" becomes CR)
  // Clauses as written (absent: Has... false).
  bool HasPen = false, HasBrush = false, HasSymbol = false;
  int32_t PenWidth = 1, PenPattern = 2;
  uint32_t PenColor = 0;
  int32_t BrushPattern = 0;
  uint32_t BrushForeColor = 0, BrushBackColor = 0;
  int32_t SymbolShape = 0, SymbolSize = 1;
  uint32_t SymbolColor = 0;
  // One value per column; Null for an empty token or a bad date.
  std::vector<TGIS_Variant> Values;
};

// The code page a MIF Charset statement names (its text without quotes);
// fallback for a name not known.
int32_t GisMifCharsetCodePage(const std::string& charset, int32_t fallback);

class TGIS_FileMIF {
public:
  // Reads the pair (the .mid may be missing: values stay Null). Texts are
  // converted from codePage to UTF-8. Structure errors raise
  // GIS_RS_ERR_TXTFILESTRUCT with the file and line.
  void Read(const std::string& mifPath, const std::string& midPath, int32_t codePage = 1252);
  // The same over files already open (taken over); a .mid that is not
  // open counts as missing. The paths name the files in messages.
  void Read(const std::string& mifPath, cc::files::InputFile mifFile, const std::string& midPath,
            cc::files::InputFile midFile, int32_t codePage = 1252);
  // Writes the pair as temporaries replacing both files as one set
  // (GisBeginFileSet): header with the bounds, one object per shape (a
  // multipoint as one Point per point, each with its own row), one row per
  // object.
  void Write(const std::string& mifPath, const std::string& midPath, const TGIS_Extent& bounds,
             int32_t codePage = 1252) const;

  std::string Delimiter = ",";
  // The code page of the texts read: the Charset statement's, else the one
  // given to Read.
  int32_t CodePage = 1252;
  std::vector<TGIS_MifColumn> Columns;
  std::vector<TGIS_MifObject> Objects;
};
