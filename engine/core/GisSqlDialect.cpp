/*
 * Supplies the SQL dialect tables, a small SQL lexer, and helpers for parameter lines, SQL names,
 * join fields and field values read from database layers. GetSQLDialect prefers a table stored in
 * the shared files folder and falls back to the built-in list. scanSql walks SQL text token by
 * token, copying quoted names, strings, numbers and operators unchanged and handing each free
 * identifier to a callback; ReplaceSQLToken uses it to swap a name and TestSQLTokens to stop at a
 * listed one. The path routines split a layer path into NAME=VALUE lines and read the ADO or
 * DriverName key to tell the connection kind. The field routines map driver field types to join
 * types and convert text between code pages.
 */
#include "engine/core/GisSqlDialect.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "engine/core/GisCodePages.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "platform/PathName.h"

namespace {

// A built-in dialect: the name is matched without case against the engine text, and the table is
// returned as it stands.
struct BuiltInDialect {
  const char* name;
  const char* table;
};

// Each table as NAME=VALUE lines joined by CR LF ("AS= " has one blank).
const BuiltInDialect kDialects[] = {
    {"MSJET",
     "ENGINE=MSJET\r\nALTER=ALTER COLUMN\r\nVARCHAR_LEN=\r\nVARCHAR(2048)=MEMO\r\nBIGINT=DOUBLE\r\n"
     "LOGICAL=CHAR(1)\r\nBLOB=LONGBINARY\r\nAS=AS\r\nDESC_IB=\r\nMAX_NAMELENGTH=32\r\nENGINEOPTIONS=0"},
    {"MSSQL",
     "ENGINE=MSSQL\r\nALTER=ALTER COLUMN\r\nVARCHAR_LEN=\r\nVARCHAR=NVARCHAR\r\nBLOB=IMAGE\r\n"
     "BYTE=SMALLINT\r\nDOUBLE=DOUBLE PRECISION\r\nDATE=DATETIME\r\nLOGICAL=CHAR(1)\r\nAS=AS\r\n"
     "COUNTER=INTEGER IDENTITY(1,1)\r\nDESC_IB=\r\nMAX_NAMELENGTH=32\r\nENGINEOPTIONS=0"},
    {"INTERBASE",
     "ENGINE=INTERBASE\r\nVARCHAR_LEN=\r\nBIGINT=DOUBLE PRECISION\r\nDOUBLE=DOUBLE PRECISION\r\n"
     "LOGICAL=CHAR(1)\r\nAS= \r\nDESC_IB=DESC\r\nDESC=\r\nMAX_NAMELENGTH=32\r\nENGINEOPTIONS=4"},
    {"MYSQL",
     "ENGINE=MYSQL\r\nVARCHAR_LEN=\r\nDOUBLE=DOUBLE PRECISION\r\nBLOB=MEDIUMBLOB\r\n"
     "LOGICAL=CHAR(1)\r\nAS= \r\nDESC_IB=\r\nMAX_NAMELENGTH=32\r\nENGINEOPTIONS=0"},
    {"DB2",
     "ENGINE=DB2\r\nkvzGISLayerSQL=kvzGIS\r\nkvzGISPixelStore=kvzGISPS\r\nkvzGISPixelStore2=kvzGISPS2\r\n"
     "_IDX_=_\r\nVARCHAR_LEN=SET DATA TYPE\r\nLOGICAL=CHAR(1)\r\nBLOB=BLOB(50 K)\r\nAS= \r\n"
     "DESC_IB=\r\nMAX_NAMELENGTH=18\r\nENGINEOPTIONS=0"},
    {"ORACLE",
     "ENGINE=ORACLE\r\nVARCHAR_LEN=\r\nINTEGER=NUMERIC(9,0)\r\nBIGINT=NUMERIC(18,0)\r\n"
     "DOUBLE=DOUBLE PRECISION\r\nLOGICAL=CHAR(1)\r\nUID=FUID\r\n:WKB_GEOMETRY=empty_blob()\r\n"
     ":GEOMETRY=empty_blob()\r\n:CELL=empty_blob()\r\nAS= \r\nDESC_IB=\r\nDESC=\r\n"
     "MAX_NAMELENGTH=32\r\nENGINEOPTIONS=1"},
    {"ADVANTAGE",
     "ENGINE=ADVANTAGE\r\nVARCHAR_LEN=\r\nSMALLINT=INTEGER\r\nLOGICAL=CHAR(1)\r\nUID=FUID\r\n"
     "AS= \r\nDESC_IB=\r\nMAX_NAMELENGTH=32\r\nENGINEOPTIONS=0"},
    {"SAPDB",
     "ENGINE=SAPDB\r\nBLOB=LONG BYTE\r\nVARCHAR_LEN=\r\nDOUBLE=FLOAT(38)\r\nLOGICAL=CHAR(1)\r\n"
     "UID=FUID\r\nAS= \r\nDESC_IB=\r\nMAX_NAMELENGTH=32\r\nENGINEOPTIONS=0"},
    // PostgreSQL changes a column's type with "ALTER col TYPE type": an empty
    // VARCHAR_LEN would make the widening statement a syntax error.
    {"POSTGRESQL",
     "ENGINE=POSTGRESQL\r\nVARCHAR_LEN=TYPE\r\nBLOB=BYTEA\r\nDOUBLE=DOUBLE PRECISION\r\n"
     "DATE=TIMESTAMP\r\nLOGICAL=CHAR(1)\r\nAS=AS\r\nDESC_IB=\r\nDESC=\r\nXMIN=_XMIN\r\n"
     "XMAX=_XMAX\r\nYMIN=_YMIN\r\nYMAX=_YMAX\r\nMAX_NAMELENGTH=63\r\nENGINEOPTIONS=0"},
    // The embedded engine. Text types carry "CHAR" or "TEXT" so that the
    // column affinity is TEXT ('00123' stays '00123'); LOGICAL is a text
    // too, as in the other dialects.
    {"SQLITE",
     "ENGINE=SQLITE\r\nVARCHAR_LEN=\r\nVARCHAR=VARCHAR\r\nVARCHAR(2048)=TEXT\r\nBIGINT=BIGINT\r\n"
     "LOGICAL=CHAR(1)\r\nBLOB=BLOB\r\nBYTE=SMALLINT\r\nDOUBLE=DOUBLE\r\nDATE=DATETIME\r\n"
     "COUNTER=INTEGER\r\nAS=AS\r\nDESC_IB=\r\nMAX_NAMELENGTH=128\r\nENGINEOPTIONS=0"},
};

// Guards the dialect name before it is used as a file name: 1 to 64 letters, digits or '_', so no
// separator or '.' reaches the file lookup.
bool isPlainName(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Characters after an identifier's first letter; '.' is among them, so t.col is handled as one
// identifier.
bool isIdentChar(unsigned char c) {
  return isLetter(c) || isDigit(c) || c == '#' || c == '$' || c == '.' || c == '@' || c == '_';
}
// Characters that join into operator runs such as <=, <> or ==.
bool isOperatorChar(char c) {
  return c == '*' || c == '+' || c == '-' || c == '/' || c == '<' || c == '=' || c == '>';
}

TGIS_Strings splitLines(const std::string& text) { return cc::files::SplitParamLines(text); }

// The SQL lexer shared by ReplaceSQLToken and TestSQLTokens. `onIdent`
// gets each free identifier and answers its output text; answering
// nothing (a null pointer) stops the scan.
template <class OnIdent>
std::string scanSql(const std::string& s, bool bracketsQuote, OnIdent onIdent, bool& stopped) {
  std::string out;
  const size_t n = s.size();
  size_t i = 0;
  stopped = false;
  while (i < n) {
    const unsigned char c = uint8_t(s[i]);
    // A double-quoted name, or a bracketed one when bracketsQuote is set, is copied whole and
    // never offered to onIdent; an unclosed quote runs to the end of the text.
    if (c == '"' || (bracketsQuote && c == '[')) {
      const char close = c == '"' ? '"' : ']';
      size_t e = s.find(close, i + 1);
      e = e == std::string::npos ? n : e + 1;
      out.append(s, i, e - i);
      i = e;
    } else if (isLetter(c)) {
      size_t e = i;
      while (e < n && isIdentChar(uint8_t(s[e]))) ++e;
      const std::string ident = s.substr(i, e - i);
      const std::string* r = onIdent(ident);
      // A null answer stops the scan and returns the text built so far, without this identifier.
      if (!r) {
        stopped = true;
        return out;
      }
      out += *r;
      i = e;
    } else if (c == '\'') {
      size_t k = i + 1;
      while (k < n) {
        if (s[k] == '\'') {
          if (k + 1 < n && s[k + 1] == '\'') {
            k += 2;
            continue;
          }
          ++k;
          break;
        }
        ++k;
      }
      if (k > n) k = n;
      out.append(s, i, k - i);
      i = k;
    } else if (isOperatorChar(char(c))) {
      size_t e = i;
      while (e < n && isOperatorChar(s[e])) {
        ++e;
        if (s[e - 1] == '=' && !(e < n && s[e] == '=')) break;  // a lone "=" ends the run
      }
      out.append(s, i, e - i);
      i = e;
    } else if (c == '.' || isDigit(c)) {
      size_t e = i;
      while (e < n && (s[e] == '.' || isDigit(uint8_t(s[e])) || s[e] == 'E' || s[e] == 'e')) ++e;
      out.append(s, i, e - i);
      i = e;
    } else {
      out += char(c);
      ++i;
    }
  }
  return out;
}

// ADO wins when both keys are set; a blank value counts as absent.
int32_t kindOf(const TGIS_Strings& lines) {
  if (!GisTrimBlanks(GisLinesValue(lines, "ADO")).empty()) return GIS_SQL_ADO;
  if (!GisTrimBlanks(GisLinesValue(lines, "DriverName")).empty()) return GIS_SQL_DBX;
  return GIS_SQL_NONE;
}

// Suffix comparison in upper case after trimming, so " Layer.KVZLS " matches ".kvzls".
bool hasExtension(const std::string& path, const char* ext) {
  std::string p = GisUpperCase(GisTrimBlanks(path));
  std::string e = GisUpperCase(ext);
  return p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0;
}

}  // namespace

// A stored table in the SQLDialect subfolder overrides the built-in one of the same name; an empty
// or missing stored text falls back to the built-in list, and an unknown name throws.
std::string GetSQLDialect(const std::string& _engine) {
  if (isPlainName(_engine)) {
    std::string text = GetCommonFilesItem("SQLDialect", _engine);
    if (!text.empty()) return text;
  }
  for (const auto& d : kDialects)
    if (GisSameText(_engine, d.name)) return d.table;
  throw EGIS_Exception(GIS_RS_ERR_UNSUPPORTEDDIALECT, _engine, 0);
}

// Copies the template, replacing each <#NAME#> with the value of NAME's first line in _list
// (matched without case), or with NAME itself when the list lacks it; without a list the
// callback's answer is used, and with neither the placeholder is dropped. With the line
// TABLE=roads, "SELECT * FROM <#TABLE#>" gives "SELECT * FROM roads".
void TemplateProducer(const std::string& _template, const TGIS_Strings* _list, std::string& _text,
                      const TGIS_TemplateProducerEvent& _callback, TObject* _data) {
  // SeenLt waits to see whether '#' follows a '<'; InName collects the name; SeenHash has just
  // seen a '#' that may be the closing one.
  enum { Normal, SeenLt, InName, SeenHash } state = Normal;
  std::string out, name;
  out.reserve(_template.size());
  for (char c : _template) {
    switch (state) {
      case Normal:
        if (c == '<') state = SeenLt;
        else out += c;
        break;
      // A '<' not followed by '#' is written back together with the next character, so "a<b" stays
      // "a<b".
      case SeenLt:
        if (c == '#') {
          name.clear();
          state = InName;
        } else {
          out += '<';
          out += c;
          state = Normal;
        }
        break;
      // The name takes every character, '#' included; the closing '#' is removed only once '>'
      // follows.
      case InName:
        name += c;
        if (c == '#') state = SeenHash;
        break;
      case SeenHash:
        // Repeated '#' stay in the name: "<#A##>" looks up A#.
        if (c == '#') {
          name += c;
        } else if (c == '>') {
          name.pop_back();  // the closing '#'
          if (_list) {
            bool found = false;
            for (const auto& line : *_list) {
              size_t eq = line.find('=');
              if (eq != std::string::npos && GisSameText(std::string_view(line).substr(0, eq), name)) {
                out.append(line, eq + 1, std::string::npos);
                found = true;
                break;
              }
            }
            if (!found) out += name;
          } else if (_callback) {
            out += _callback(_data, name);
          }
          state = Normal;
        } else {
          name += c;
          state = InName;
        }
        break;
    }
  }
  // An unfinished placeholder at the end of the template, such as a lone '<' or "<#NAME" without
  // "#>", never reaches the result.
  _text = std::move(out);
}

// Adapts a callback that takes only the name; the data object passed on is null.
std::string TemplateProducer(const std::string& _template, const TGIS_Strings* _list,
                             const TTemplateProducerCallBack& _callback) {
  std::string out;
  TGIS_TemplateProducerEvent ev;
  if (_callback) ev = [&](TObject*, const std::string& n) { return _callback(n); };
  TemplateProducer(_template, _list, out, ev, nullptr);
  return out;
}

// Replaces every free occurrence of _token, matched without case; quoted or bracketed names,
// strings and qualified names such as t.UID are left alone. With UID and FUID, SELECT UID, "UID"
// FROM t becomes SELECT FUID, "UID" FROM t.
std::string ReplaceSQLToken(const std::string& _sql, const std::string& _token,
                            const std::string& _replacement) {
  bool stopped = false;
  std::string keep;
  return scanSql(
      _sql, true,
      [&](const std::string& ident) -> const std::string* {
        // keep lives on after the lambda returns, so the pointer stays valid while scanSql appends
        // it.
        keep = GisSameText(ident, _token) ? _replacement : ident;
        return &keep;
      },
      stopped);
}

// True when some free identifier equals one of the listed tokens; brackets do not quote here, so a
// name inside [] is still tested, and empty token lines are ignored.
bool TestSQLTokens(const std::string& _sql, const std::string& _tokens) {
  const TGIS_Strings tokens = splitLines(_tokens);
  bool stopped = false;
  std::string keep;
  scanSql(
      _sql, false,
      [&](const std::string& ident) -> const std::string* {
        for (const auto& t : tokens)
          if (!t.empty() && GisSameText(ident, t)) return nullptr;
        return &keep;
      },
      stopped);
  return stopped;
}

// Upper-cases the name and writes every character other than A to Z as '_', keeping digits once
// the result is not empty; when the replacements reach a quarter of the length, _prefix, '_' and a
// hex tick value are returned instead.
std::string CanonicalSQLName(const std::string& _name, const std::string& _prefix) {
  const std::string up = GisUpperCase(_name);
  // Counted in characters: a letter outside A to Z that takes several
  // UTF-8 bytes becomes one '_' and one replacement.
  std::string r;
  r.reserve(up.size());
  size_t count = 0;
  for (size_t i = 0; i < up.size(); ++i) {
    const unsigned char c = uint8_t(up[i]);
    // A byte from 0x80 to 0xBF right after another high byte continues the same character and is
    // skipped, so the whole character yields one '_'.
    if (c >= 0x80 && c < 0xC0 && i > 0 && uint8_t(up[i - 1]) >= 0x80) continue;
    // A leading digit becomes '_': 1ROAD gives _ROAD, one replacement in five, so that name is
    // kept.
    const bool ok = (c >= 'A' && c <= 'Z') || (!r.empty() && isDigit(c));
    r += ok ? char(c) : '_';
    if (!ok) ++count;
  }
  // A quarter of the length as a real number: "ROADS_1" (1 of 7) keeps its
  // name, "A B C" (2 of 5) does not; the empty name always takes a tick name.
  if (count * 4 >= r.size()) {
    // A tick count repeats within a millisecond: never hand out one value
    // twice in a run.
    static std::atomic<uint32_t> last{0};
    static std::atomic<bool> any{false};
    uint32_t t = SystemTickCount();
    uint32_t prev = last.load();
    while (true) {
      uint32_t v = t;
      // The signed difference keeps the order across the 32-bit wrap: with 1000 handed out last
      // and the tick still at 1000, the value is 1001. A failed exchange reloads prev and computes
      // the candidate again, so concurrent callers get distinct values.
      if (any.load() && int32_t(v - prev) <= 0) v = prev + 1;
      if (last.compare_exchange_weak(prev, v)) {
        any.store(true);
        t = v;
        break;
      }
    }
    // Lower-case hex without leading zeros, most significant digit first: the value 0x1a2b gives
    // PREFIX_1a2b, and zero gives PREFIX_0.
    char hex[16];
    static const char digits[] = "0123456789abcdef";
    int k = 0;
    do {
      hex[k++] = digits[t & 0xF];
      t >>= 4;
    } while (t);
    std::string h;
    while (k) h += hex[--k];
    return _prefix + "_" + h;
  }
  return r;
}

// A name already in brackets or double quotes is kept. Otherwise it is bracketed unless it starts
// with an ASCII letter and holds only identifier characters or bytes above 127: "road name" gives
// [road name], and Roads stays as it is.
std::string NormalizedSQLName(const std::string& _name) {
  std::string t = GisTrimBlanks(_name);
  if (t.empty()) return t;
  if (t.size() >= 2 && ((t.front() == '[' && t.back() == ']') || (t.front() == '"' && t.back() == '"')))
    return t;
  bool plain = isLetter(uint8_t(t[0]));
  for (unsigned char c : t)
    if (!(isIdentChar(c) || c >= 128)) plain = false;
  return plain ? t : "[" + t + "]";
}

// A lone quote character gives the empty text, since it is both the first and the last character.
std::string GetDequotedStr(const std::string& _text, char _quote) {
  std::string t = GisTrimBlanks(_text);
  if (!t.empty() && t.front() == _quote && t.back() == _quote)
    return t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string();
  return t;
}

std::string GisLinesValue(const TGIS_Strings& _lines, const std::string& _name) {
  return cc::files::ParamLineValue(_lines, _name);
}

// Only the first line whose name matches without case changes, rewritten with the name as given
// here; an empty value removes that line, and later duplicates stay.
void GisSetLinesValue(TGIS_Strings& _lines, const std::string& _name, const std::string& _value) {
  for (size_t i = 0; i < _lines.size(); ++i) {
    const size_t eq = _lines[i].find('=');
    if (eq != std::string::npos && GisSameText(_lines[i].substr(0, eq), _name)) {
      if (_value.empty()) _lines.erase(_lines.begin() + std::ptrdiff_t(i));
      else _lines[i] = _name + "=" + _value;
      return;
    }
  }
  if (!_value.empty()) _lines.push_back(_name + "=" + _value);
}

// Fills each named line of _from that _lines lacks or holds blank; when the _from value is empty
// too, an existing blank line is removed.
void GisAddMissingLines(TGIS_Strings& _lines, const TGIS_Strings& _from) {
  for (const auto& line : _from) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    if (GisTrimBlanks(GisLinesValue(_lines, name)).empty()) GisSetLinesValue(_lines, name, line.substr(eq + 1));
  }
}

TGIS_Strings GisParamLines(const std::string& _path) {
  return cc::files::SplitParamLines(cc::files::DecodeParamEscapes(_path));
}

// What a path names is decided by one record (platform/PathName.h).
bool IsEmbeddedSQLPath(const std::string& _path) { return cc::files::PathName(_path).IsEmbeddedSql(); }

bool IsServerPath(const std::string& _path) {
  const cc::files::PathName name(_path);
  return name.IsAddress() || name.IsParameters();
}

// A file path qualifies only when a regular file stands there; a file-system error gives false
// instead of throwing.
bool IsFileOrServerPath(const std::string& _path) {
  const cc::files::PathName name(_path);
  if (name.IsAddress() || name.IsParameters()) return true;
  std::error_code ec;
  return name.IsFile() && std::filesystem::is_regular_file(name.File(), ec);
}

// A label without the connection details: "SQL" followed by whichever of the Storage, Dialect and
// Layer values are present, such as SQL:SQLITE:roads when Storage is absent.
std::string GetSafeSQLPath(const std::string& _path) {
  if (!IsServerPath(_path)) return _path;
  const TGIS_Strings lines = GisParamLines(_path);
  std::string r = "SQL";
  for (const char* key : {"Storage", "Dialect", "Layer"}) {
    std::string v = GisTrimBlanks(GisLinesValue(lines, key));
    if (!v.empty()) r += ":" + v;
  }
  return r;
}

// An inline parameter text is read directly, and a .kvzls or .kvzps file from its "RodadUVO Layer"
// section unless _inlineOnly is set. A layer file that does not exist reports ADO with the path's
// own lines, and any other path reports NONE.
int32_t ReadSQLParamsFromPath(const std::string& _path, TGIS_Strings* _list, bool _inlineOnly) {
  TGIS_Strings lines = GisParamLines(_path);
  int32_t kind = GIS_SQL_NONE;
  if (IsEmbeddedSQLPath(_path)) {
    kind = kindOf(lines);
  } else if (!_inlineOnly && (hasExtension(_path, ".kvzls") || hasExtension(_path, ".kvzps"))) {
    const std::string abs = GetPathAbsolute("", GisTrimBlanks(_path));
    std::error_code ec;
    if (std::filesystem::exists(abs, ec)) {
      TGIS_IniFile ini(abs);
      lines.clear();
      ini.ReadSectionValues("RodadUVO Layer", lines);
      kind = kindOf(lines);
    } else {
      kind = GIS_SQL_ADO;
    }
  }
  if (_list) *_list = std::move(lines);
  return kind;
}

int32_t GetSQLParamFromPath(const std::string& _path, const std::string& _name, std::string& _value) {
  TGIS_Strings lines;
  int32_t kind = ReadSQLParamsFromPath(_path, &lines, false);
  _value = GisTrimBlanks(GisLinesValue(lines, _name));
  return kind;
}

std::string GetSQLParamFromPath(const std::string& _path, const std::string& _name) {
  std::string v;
  GetSQLParamFromPath(_path, _name, v);
  return v;
}

// Creates an empty file when none exists; the provider string names only the file's name, not its
// folder.
std::string CreateMSJET(const std::string& _path) {
  std::error_code ec;
  if (!std::filesystem::exists(_path, ec)) {
    std::ofstream f(_path, std::ios::binary);
    if (!f) throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, _path, 0);
  }
  const std::string name = std::filesystem::path(_path).filename().string();
  return "\"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + name + "\"";
}

// Strings keep their size, a variant becomes a 50-character string, other known types get size 0,
// and 64-bit integers map to the integer join type; anything else is ftUnknown.
void JoinFieldInfo(const TGIS_DbField& _field, TFieldType& _type, int32_t& _size) {
  _size = 0;
  switch (_field.getDataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString: _type = ftString; _size = _field.getSize(); break;
    case ftVariant: _type = ftString; _size = 50; break;
    case ftSmallint:
    case ftWord: _type = ftSmallint; break;
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: _type = ftInteger; break;
    case ftBoolean: _type = ftBoolean; break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: _type = ftFloat; break;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: _type = ftDateTime; break;
    default: _type = ftUnknown; break;
  }
}

// True when the field's type maps to a join type.
bool JoinFieldInfo(const TGIS_DbField& _field) {
  TFieldType t;
  int32_t s;
  JoinFieldInfo(_field, t, s);
  return t != ftUnknown;
}

// The same mapping for ADO types; strings take their defined size, and any type not listed, the
// long and BSTR text types among them, is ftUnknown.
void JoinFieldInfo(const TGIS_AdoField& _field, TFieldType& _type, int32_t& _size) {
  _size = 0;
  switch (_field.getType()) {
    case adSmallInt:
    case adTinyInt:
    case adUnsignedTinyInt:
    case adUnsignedSmallInt: _type = ftSmallint; break;
    case adInteger:
    case adUnsignedInt:
    case adBigInt:
    case adUnsignedBigInt: _type = ftInteger; break;
    case adSingle:
    case adDouble:
    case adCurrency:
    case adDecimal:
    case adNumeric: _type = ftFloat; break;
    case adDate:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp: _type = ftDateTime; break;
    case adBoolean: _type = ftBoolean; break;
    case adChar:
    case adWChar:
    case adVarChar:
    case adVarWChar: _type = ftString; _size = _field.getDefinedSize(); break;
    default: _type = ftUnknown; break;
  }
}

bool JoinFieldInfo(const TGIS_AdoField& _field) {
  TFieldType t;
  int32_t s;
  JoinFieldInfo(_field, t, s);
  return t != ftUnknown;
}

std::string ToJoinFieldName(const std::string& _name) { return "db." + _name; }

// Strips a "db." prefix in any case, so DB.name gives name; at most 1024 characters follow it.
std::string FromJoinFieldName(const std::string& _name) {
  if (_name.size() >= 3 && GisSameText(std::string_view(_name).substr(0, 3), "db."))
    return _name.substr(3, 1024);
  return _name;
}

// ---------------------------------------------------------------- fields

namespace {

// Non-text values pass through. Wide text is read as UTF-8 (65001) whatever fromCP is; narrow text
// loses its trailing blanks, all-blank text becoming empty, and goes from fromCP to toCP.
TGIS_Variant textValue(const TGIS_Variant& v, bool wide, int32_t fromCP, int32_t toCP) {
  if (!v.IsString()) return v;
  if (wide) return TGIS_Variant(ConvertStr2StrCP(v.AsString(), 65001, toCP));
  std::string s = v.AsString();
  size_t e = s.find_last_not_of(' ');
  s.erase(e == std::string::npos ? 0 : e + 1);
  return TGIS_Variant(ConvertStr2StrCP(s, fromCP, toCP));
}

// A scale other than zero gives a double (12.50 at scale 2 gives 12.5); scale zero tries an
// integer, then a double, and a value neither reading accepts becomes Null.
TGIS_Variant decimalValue(const TGIS_Variant& v, int32_t scale) {
  try {
    if (scale != 0) return TGIS_Variant(v.AsDouble());
    try {
      return TGIS_Variant(v.AsInteger());
    } catch (const std::exception&) {
      return TGIS_Variant(v.AsDouble());
    }
  } catch (const std::exception&) {
    return TGIS_Variant::Null();
  }
}

}  // namespace

// Decimal types go through decimalValue and all others through textValue, which leaves non-text
// values unchanged.
TGIS_Variant ConvertDBFieldCP(const TGIS_DbField& _field, int32_t _fromCP, int32_t _toCP) {
  TGIS_Variant v = _field.getValue();
  if (v.IsNull()) return v;
  const TFieldType t = _field.getDataType();
  if (t == ftBCD || t == ftFMTBcd) return decimalValue(v, _field.getScale());
  return textValue(v, t == ftWideString, _fromCP, _toCP);
}

// The ADO type alone chooses wide or narrow text conversion; types not listed return the value
// unchanged.
TGIS_Variant ConvertADOFieldCP(const TGIS_AdoField& _field, int32_t _fromCP, int32_t _toCP) {
  TGIS_Variant v = _field.getValue();
  if (v.IsNull()) return v;
  switch (_field.getType()) {
    case adBSTR:
    case adWChar:
    case adVarWChar:
    case adLongVarWChar: return textValue(v, true, _fromCP, _toCP);
    case adChar:
    case adVarChar:
    case adLongVarChar: return textValue(v, false, _fromCP, _toCP);
    case adDecimal:
    case adNumeric:
    case adVarNumeric: return decimalValue(v, _field.getNumericScale());
    default: return v;
  }
}
