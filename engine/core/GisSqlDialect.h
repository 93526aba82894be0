// SQL dialects of the database layers and their connection parameters.
//
// The database layers write their SQL once as templates whose engine-
// specific words are macros "<#NAME#>", expanded with the NAME=VALUE table
// of the connected engine's dialect (a name missing from the table stands
// for itself). Ten dialects are built in: MSJET, MSSQL, INTERBASE, MYSQL,
// DB2, ORACLE, ADVANTAGE, SAPDB, POSTGRESQL and SQLITE (the embedded
// default, whose types keep texts as texts under SQLite's column affinity).
// A file named as the engine, beside the program or in the "SQLDialect"
// folder of the engine's shared files, replaces a built-in table.
//
// Connection parameters are NAME=VALUE lines: given inline in a path text
// (lines with a non-empty Storage value; "\n" in the text is a line break)
// or in the section "RodadUVO Layer" of a ".kvzls" / ".kvzps" file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/GisDbField.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisTypes.h"

// The dialect table of an engine (name compared without regard to case).
// Only a plain name ([A-Za-z0-9_]+) is looked up as a file. Raises
// EGIS_Exception GIS_RS_ERR_UNSUPPORTEDDIALECT for an unknown engine.
std::string GetSQLDialect(const std::string& _engine);

// Expands every "<#NAME#>": with a list, the value of the first line NAME=
// (the bare name when absent); without one, the callback's answer (nothing
// without a callback). A "<" not followed by "#" is copied; an unfinished
// macro at the end is dropped. The long form hands the callback its data
// object as the sender (TTemplateProducerCallBack and
// TGIS_TemplateProducerEvent are in GisTypes.h).
std::string TemplateProducer(const std::string& _template, const TGIS_Strings* _list,
                             const TTemplateProducerCallBack& _callback);
void TemplateProducer(const std::string& _template, const TGIS_Strings* _list, std::string& _text,
                      const TGIS_TemplateProducerEvent& _callback, TObject* _data);

// Every free identifier equal to the token (without regard to case)
// replaced; literals, "quoted" and [bracketed] names, numbers untouched.
std::string ReplaceSQLToken(const std::string& _sql, const std::string& _token,
                            const std::string& _replacement);
// True when a free identifier equals one of the CR LF separated tokens
// (identifiers inside brackets count).
bool TestSQLTokens(const std::string& _sql, const std::string& _tokens);

// An upper-cased name safe as a table name: a first character outside A-Z
// and later characters outside A-Z, 0-9 become '_'; when at least a
// quarter of them had to change, "<prefix>_<tick count in hex>" instead,
// never the same twice in a run.
std::string CanonicalSQLName(const std::string& _name, const std::string& _prefix);
// Trimmed; enclosed in brackets unless a plain identifier or already
// enclosed in brackets or double quotes.
std::string NormalizedSQLName(const std::string& _name);
// Trimmed; one pair of the quote character around it removed.
std::string GetDequotedStr(const std::string& _text, char _quote);

// Value of NAME in NAME=VALUE lines (first match, name without regard to
// case); empty when absent.
std::string GisLinesValue(const TGIS_Strings& _lines, const std::string& _name);
// Sets NAME to VALUE in NAME=VALUE lines (the first match, or a new line);
// an empty value removes the line.
void GisSetLinesValue(TGIS_Strings& _lines, const std::string& _name, const std::string& _value);
// Adds the NAME=VALUE lines of _from whose names have no value in _lines.
void GisAddMissingLines(TGIS_Strings& _lines, const TGIS_Strings& _from);
// Decoded lines of a parameter text.
TGIS_Strings GisParamLines(const std::string& _path);

bool IsEmbeddedSQLPath(const std::string& _path);
bool IsServerPath(const std::string& _path);
bool IsFileOrServerPath(const std::string& _path);
// "SQL:<Storage>:<Dialect>:<Layer>" (parts present only) for a server
// path; any other path unchanged.
std::string GetSafeSQLPath(const std::string& _path);

// Back-end kinds of a connection.
constexpr int32_t GIS_SQL_NONE = 0;
constexpr int32_t GIS_SQL_ADO = 1;
constexpr int32_t GIS_SQL_DBX = 2;

// Reads the connection parameters into the list (when given) and answers
// the back-end kind: ADO when ADO is set, dbExpress when DriverName is set.
// A ".kvzls"/".kvzps" file that does not exist answers ADO (a new layer).
int32_t ReadSQLParamsFromPath(const std::string& _path, TGIS_Strings* _list, bool _inlineOnly = false);
int32_t GetSQLParamFromPath(const std::string& _path, const std::string& _name, std::string& _value);
std::string GetSQLParamFromPath(const std::string& _path, const std::string& _name);

// Creates an empty database file when none exists (an empty file, which
// the embedded engine opens as an empty database) and answers the quoted
// connection text naming the file alone.
std::string CreateMSJET(const std::string& _path);

// Simple type and size of a joined field; the one-argument forms are true
// when the type is known.
void JoinFieldInfo(const TGIS_DbField& _field, TFieldType& _type, int32_t& _size);
bool JoinFieldInfo(const TGIS_DbField& _field);
void JoinFieldInfo(const TGIS_AdoField& _field, TFieldType& _type, int32_t& _size);
bool JoinFieldInfo(const TGIS_AdoField& _field);

// "db." + name, and back (up to 1024 characters after the prefix).
std::string ToJoinFieldName(const std::string& _name);
std::string FromJoinFieldName(const std::string& _name);
