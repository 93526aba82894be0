// MapInfo Interchange Format: the .mif text (header, columns, objects and
// their style clauses) and the .mid text beside it (one attribute row per
// object), read into plain records that the MIF layer puts into its store,
// and written back from them. Every object takes exactly one .mid row, the
// kinds that are not read included, so attributes never shift.
//
// A pair read keeps its texts and where each object and row lies in them,
// so that a pair written again from it keeps, byte for byte, the header (the
// coordinate system among it), the objects that are not read, the style
// clauses, and every object and row that did not change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/GisTypes.h"
#include "engine/core/GisVariant.h"
#include "platform/FileRead.h"

class TStream;

struct TGIS_MifColumn {
  std::string Name;
  TGIS_FieldType FieldType = gisFieldTypeString;
  int32_t Width = 0;
  int32_t Decimals = 0;
  // The type the file names where the field type does not tell it:
  // "DateTime" (a date field with its time of day) and "Time" (a text
  // "HH:MM:SS[.mmm]"); empty for the others.
  std::string TypeName;
};

struct TGIS_MifObject {
  // Point, arc, polygon; gisShapeTypeUnknown for a kind that is not read
  // (Arc, Rect, RoundRect, Ellipse, Multipoint, Collection, None) or an
  // object that ended early.
  TGIS_ShapeType Kind = gisShapeTypeUnknown;
  std::vector<std::vector<TGIS_Point>> Parts;
  bool IsText = false;
  std::string Label;  // text of a Text object ("\n" becomes CR)
  double TextBox[4] = {0, 0, 0, 0};  // a Text object's box as written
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

  // Where a read object lies in the pair's texts: its lines from its
  // statement up to the next object's, the end of its geometry (its style
  // clauses follow), and its .mid row with the row's line end.
  size_t TextBegin = 0, GeometryEnd = 0, TextEnd = 0;
  size_t BoxBegin = 0;  // a Text object's box line
  size_t RowBegin = 0, RowEnd = 0;
  // Writing over a pair read before: the object read this one is written
  // from (-1: a new object), and whether its geometry with its clauses, or
  // its row, goes as read. An object whose geometry changed keeps its
  // clauses.
  int32_t From = -1;
  bool KeepGeometry = false, KeepRow = false;
};

// The code page a MIF Charset statement names (its text without quotes);
// fallback for a name not known.
int32_t GisMifCharsetCodePage(const std::string& charset, int32_t fallback);

class TGIS_FileMIF {
public:
  // Reads the pair (the .mid may be missing: values stay Null). Texts are
  // converted to UTF-8 from the code page the Charset statement names;
  // without one, from UTF-8 when every text is well-formed UTF-8, else from
  // codePage. Structure errors raise GIS_RS_ERR_TXTFILESTRUCT with the file
  // and line. A file that ends before what it declares (the columns its
  // Columns line counts, the parts and points an object counts, the values
  // of the row it ends in) raises the bad-format error naming that file.
  void Read(const std::string& mifPath, const std::string& midPath, int32_t codePage = 1252);
  // The same over files already open (taken over); a .mid that is not
  // open counts as missing. The paths name the files in messages.
  void Read(const std::string& mifPath, cc::files::InputFile mifFile, const std::string& midPath,
            cc::files::InputFile midFile, int32_t codePage = 1252);
  // Writes the pair as temporaries replacing both files as one set
  // (GisBeginFileSet): header with the bounds, one object per shape (a
  // multipoint as one Point per point, each with its own row), one row per
  // object. With a pair read before (base), its header goes as read (the
  // Columns section too when keepColumns and the base states no columns
  // among its objects), in its line ends and code page, and the objects
  // taken from it (From) as their Keep flags say. A pair written that does
  // not read back with all its objects is refused (GIS_RS_ERR_FILEWRITE
  // naming the .mif) before it replaces anything.
  void Write(const std::string& mifPath, const std::string& midPath, const TGIS_Extent& bounds,
             int32_t codePage = 65001, const TGIS_FileMIF* base = nullptr,
             bool keepColumns = true) const;
  // The same texts into two streams (the pair's bytes only: nothing is
  // replaced or synced); answers the number of objects written.
  size_t Write(TStream& mif, TStream& mid, const TGIS_Extent& bounds, int32_t codePage = 65001,
             const TGIS_FileMIF* base = nullptr, bool keepColumns = true) const;

  // Reading without the texts (MifText and MidText stay empty): the .mif is
  // read a window at a time (files held in memory in place, the .mid too),
  // and a pair read so cannot be written over.
  bool KeepTexts = true;
  // Set, every object is handed to it as soon as it is complete, in file
  // order with its index, and not kept in Objects. (Objects of a pair
  // without a Charset statement are handed over at the end, when the code
  // page of their texts is known.)
  std::function<void(TGIS_MifObject& object, size_t index)> OnObject;

  std::string Delimiter = ",";
  // The CoordSys statement as read (its line, trimmed); written by a new
  // pair in place of a plane ("NonEarth") when not empty.
  std::string CoordSys;
  // The code page of the texts read: the Charset statement's, else the one
  // the texts were found in.
  int32_t CodePage = 1252;
  // Whether the pair names its character set.
  bool HasCharset = false;
  std::vector<TGIS_MifColumn> Columns;
  std::vector<TGIS_MifObject> Objects;

  // The texts read, the end of the header (the first object's start), the
  // Columns section within it, and the line end the .mif uses.
  std::shared_ptr<const std::string> MifText, MidText;
  size_t HeaderEnd = 0, ColumnsBegin = 0, ColumnsEnd = 0;
  // Columns statements among the objects (from the statement to the end of
  // its last definition): each adds its columns to those before, so rows
  // before it hold fewer values than rows after it.
  std::vector<std::pair<size_t, size_t>> LateColumns;
  std::string LineEnd = "\r\n";
};
