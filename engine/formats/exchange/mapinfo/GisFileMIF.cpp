#include "engine/formats/exchange/mapinfo/GisFileMIF.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/core/GisCodePages.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisTokenizer.h"
#include "engine/core/GisStreams.h"
#include "platform/FileSetReplace.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "platform/Limits.h"

namespace {

int32_t toInt(const std::string& s) {
  double d = 0;
  if (!DotTryStrToFloat(GisTrimBlanks(s), d) || !std::isfinite(d) || std::fabs(d) > 2147483647.0) return 0;
  return int32_t(d);
}

// Reads lines with one line of look-back, counting them.
class LineReader {
public:
  LineReader(const std::string& path, cc::files::InputFile file) : stream_(path, std::move(file)) {}
  bool Next(std::string& line) {
    if (pushed_) {
      pushed_ = false;
      line = back_;
      return true;
    }
    if (stream_.Eof()) return false;
    line = stream_.ReadLine();
    // A line longer than the stream's piece is read whole (a .mid row of
    // long texts): a piece of the full length is followed by the rest;
    // after a line of exactly that length the next piece is empty.
    while (line.size() % TGIS_StreamAbstract::MaxTextPiece == 0 && !line.empty() && !stream_.Eof())
      line += stream_.ReadLine();
    ++count_;
    return true;
  }
  void PushBack(const std::string& line) {
    back_ = line;
    pushed_ = true;
  }
  bool AtEnd() { return !pushed_ && stream_.Eof(); }
  int32_t Count() const { return count_; }

private:
  TGIS_BufferedFileStream stream_;
  std::string back_;
  bool pushed_ = false;
  int32_t count_ = 0;
};

// Words a MIF file may start with: a header statement or an object. A file
// that starts with anything else is no MIF file.
bool isFirstStatement(const std::string& t) {
  for (const char* k : {"VERSION", "CHARSET", "DELIMITER", "UNIQUE", "INDEX", "COORDSYS", "TRANSFORM",
                        "COLUMNS", "DATA", "REGION", "PLINE", "LINE", "POINT", "TEXT", "ARC", "RECT",
                        "ROUNDRECT", "ELLIPSE", "MULTIPOINT", "COLLECTION", "NONE"})
    if (t == k) return true;
  return false;
}

// Kinds of object that are not read but own a .mid row.
bool isUnreadObject(const std::string& t) {
  for (const char* k : {"ARC", "RECT", "ROUNDRECT", "ELLIPSE", "MULTIPOINT", "COLLECTION", "NONE"})
    if (GisUpperCase(t) == k) return true;
  return false;
}

std::vector<std::string> clauseArgs(const std::string& line, size_t keywordLength) {
  std::string s;
  for (char c : line)
    if (c != ' ' && c != '\t') s += c;
  if (s.size() <= keywordLength + 1) return {};
  s = s.substr(keywordLength, s.size() - keywordLength - 1);
  TGIS_Tokenizer t;
  t.Execute(s, ",", true);
  return t.Result;
}

// One .mid row split at the delimiter; a quoted field runs to its closing
// quote, a doubled quote inside it standing for one.
std::vector<std::string> splitRow(const std::string& line, char delimiter) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && uint8_t(line[i]) <= ' ' && line[i] != delimiter) ++i;
    std::string field;
    if (i < n && line[i] == '"') {
      ++i;
      while (i < n) {
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      while (i < n && line[i] != delimiter) ++i;
    } else {
      while (i < n && line[i] != delimiter) field += line[i++];
      while (!field.empty() && uint8_t(field.back()) <= ' ') field.pop_back();
    }
    out.push_back(std::move(field));
    if (i >= n) break;
    ++i;  // the delimiter
  }
  return out;
}

}  // namespace

namespace {

// Charset names and their code pages; the first name of a code page is the
// one written. "Neutral" carries bytes as they are: UTF-8 is written under it
// (as other writers do) and read from it.
const struct {
  const char* name;
  int32_t codePage;
} kCharsets[] = {
    {"NEUTRAL", 65001},          {"UTF-8", 65001},            {"UTF8", 65001},
    {"WINDOWSLATIN1", 1252},     {"WINDOWSLATIN2", 1250},     {"WINDOWSCYRILLIC", 1251},
    {"WINDOWSGREEK", 1253},      {"WINDOWSTURKISH", 1254},    {"WINDOWSHEBREW", 1255},
    {"WINDOWSARABIC", 1256},     {"WINDOWSBALTICRIM", 1257},  {"WINDOWSVIETNAMESE", 1258},
    {"ISO8859_1", 28591},        {"ISO8859_2", 28592},        {"ISO8859_5", 28595},
    {"ISO8859_7", 28597},        {"ISO8859_15", 28605},       {"CODEPAGE437", 437},
    {"CODEPAGE850", 850},        {"CODEPAGE852", 852},        {"CODEPAGE866", 866},
    {"WINDOWSJAPANESE", 932},    {"WINDOWSSIMPCHINESE", 936}, {"WINDOWSKOREAN", 949},
    {"WINDOWSTRADCHINESE", 950}, {"WINDOWSTHAI", 874},
};

// The name a Charset statement gives the code page as written ("Neutral"
// for UTF-8), in the file's spelling; empty for one without a name.
std::string charsetName(int32_t codePage) {
  static const struct {
    int32_t codePage;
    const char* name;
  } kWritten[] = {{65001, "Neutral"},        {1252, "WindowsLatin1"},     {1250, "WindowsLatin2"},
                  {1251, "WindowsCyrillic"}, {1253, "WindowsGreek"},      {1254, "WindowsTurkish"},
                  {1255, "WindowsHebrew"},   {1256, "WindowsArabic"},     {1257, "WindowsBalticRim"},
                  {1258, "WindowsVietnamese"}, {28591, "ISO8859_1"},      {28592, "ISO8859_2"},
                  {28595, "ISO8859_5"},      {28597, "ISO8859_7"},        {28605, "ISO8859_15"},
                  {437, "CodePage437"},      {850, "CodePage850"},        {852, "CodePage852"},
                  {866, "CodePage866"},      {932, "WindowsJapanese"},    {936, "WindowsSimpChinese"},
                  {949, "WindowsKorean"},    {950, "WindowsTradChinese"}, {874, "WindowsThai"}};
  for (const auto& c : kWritten)
    if (c.codePage == codePage) return c.name;
  return {};
}

}  // namespace

int32_t GisMifCharsetCodePage(const std::string& charset, int32_t fallback) {
  const std::string up = GisUpperCase(GisTrimBlanks(charset));
  for (const auto& c : kCharsets)
    if (up == c.name) return c.codePage;
  return fallback;
}

void TGIS_FileMIF::Read(const std::string& mifPath, const std::string& midPath, int32_t codePage) {
  cc::files::InputFile mifFile, midFile;
  if (const cc::files::ReadOutcome r = mifFile.Open(mifPath, cc::limits::MaxLayerFileBytes); !r)
    GisRaiseFileMapping(mifPath, 0, r.Reason());
  if (!midPath.empty()) {
    const cc::files::ReadOutcome r = midFile.Open(midPath, cc::limits::MaxLayerFileBytes);
    // No .mid: values stay Null; one that cannot be read is an error.
    if (!r && r.status != cc::files::ReadStatus::Missing) GisRaiseFileMapping(midPath, 0, r.Reason());
  }
  Read(mifPath, std::move(mifFile), midPath, std::move(midFile), codePage);
}

void TGIS_FileMIF::Read(const std::string& mifPath, cc::files::InputFile mifFile,
                        const std::string& midPath, cc::files::InputFile midFile, int32_t codePage) {
  Columns.clear();
  Objects.clear();
  Delimiter = ",";
  CodePage = codePage;
  LineReader mif(mifPath, std::move(mifFile));
  std::unique_ptr<LineReader> mid;
  if (midFile.IsOpen()) mid = std::make_unique<LineReader>(midPath, std::move(midFile));
  TGIS_Tokenizer tok;
  TGIS_MifObject* current = nullptr;
  int32_t collectionLeft = 0;

  auto structError = [&]() { throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, mifPath, mif.Count()); };
  // A number of a .mif object line; anything else is a structure error.
  auto number = [&](const std::string& t) {
    double v = 0;
    if (!DotTryStrToFloat(t, v)) structError();
    return v;
  };
  // The Charset statement names the code page of the texts; without one
  // they are in the code page given.
  int32_t cp = codePage;
  auto toText = [&](const std::string& s) { return cp == 65001 ? s : ConvertStr2StrCP(s, cp, 65001); };

  // One row of the .mid for every object, read or not.
  auto readRow = [&](TGIS_MifObject& obj) {
    obj.Values.assign(Columns.size(), TGIS_Variant::Null());
    std::string line;
    if (!mid || !mid->Next(line)) return;
    auto rowError = [&]() { throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, midPath, mid->Count()); };
    {
      const std::vector<std::string> row = splitRow(line, Delimiter.empty() ? ',' : Delimiter[0]);
      if (row.size() > Columns.size() && !(Columns.empty() && row.size() == 1 && row[0].empty()))
        rowError();
      for (size_t i = 0; i < row.size() && i < Columns.size(); ++i) {
        const std::string& t = row[i];
        if (t.empty()) continue;
        const TGIS_MifColumn& c = Columns[i];
        switch (c.FieldType) {
          case gisFieldTypeDate: {
            double days;
            int64_t y = 0, m = 0, d = 0;
            const std::string s = GisTrimBlanks(t);
            // A token that is no date is no value.
            if (s.size() == 8 && std::all_of(s.begin(), s.end(), ::isdigit)) {
              y = std::stoi(s.substr(0, 4));
              m = std::stoi(s.substr(4, 2));
              d = std::stoi(s.substr(6, 2));
              if (GisDbfEncodeDate(int32_t(y), int32_t(m), int32_t(d), days))
                obj.Values[i] = TGIS_Variant::Date(days);
            }
            break;
          }
          case gisFieldTypeString: obj.Values[i] = TGIS_Variant(toText(t)); break;
          case gisFieldTypeBoolean: {
            const char f = char(std::toupper(uint8_t(GisTrimBlanks(t)[0])));
            if (f == 'T' || f == 'Y' || f == '1') obj.Values[i] = TGIS_Variant(true);
            else if (f == 'F' || f == 'N' || f == '0') obj.Values[i] = TGIS_Variant(false);
            break;
          }
          default: {
            double v;
            if (!DotTryStrToFloat(GisTrimBlanks(t), v)) rowError();
            // Whole numbers as the column's integer where it holds them; a
            // value beyond it stays a float with its value.
            const bool whole = c.FieldType == gisFieldTypeNumber && c.Decimals == 0;
            if (whole && c.Width <= 9 && v >= -2147483648.0 && v <= 2147483647.0)
              obj.Values[i] = TGIS_Variant(int32_t(v));
            else if (whole && c.Width > 9 && std::fabs(v) < 9.2e18)
              obj.Values[i] = TGIS_Variant(int64_t(v));
            else
              obj.Values[i] = TGIS_Variant(v);
          }
        }
      }
    }
  };

  // A coordinate line; false (the line pushed back for the main loop) when
  // it is not one.
  auto readPoint = [&](TGIS_Point& p) {
    std::string line;
    if (!mif.Next(line)) return false;
    TGIS_Tokenizer t;
    t.Execute(line, " \t");
    double x, y;
    if (t.Result.size() != 2 || !DotTryStrToFloat(t.Result[0], x) || !DotTryStrToFloat(t.Result[1], y)) {
      mif.PushBack(line);
      return false;
    }
    p = {x, y};
    return true;
  };
  // Reads n points into a new part; false when the object ended early.
  auto readPart = [&](TGIS_MifObject& obj, int32_t n) {
    if (n <= 0) return true;
    // Each point takes at least 4 bytes of text: a larger count is no count.
    obj.Parts.emplace_back();
    for (int32_t i = 0; i < n; ++i) {
      TGIS_Point p;
      if (!readPoint(p)) return false;
      obj.Parts.back().push_back(p);
    }
    return true;
  };
  auto countLine = [&](int32_t& n) {
    std::string line;
    if (!mif.Next(line)) return false;
    n = toInt(line);
    return true;
  };

  std::string line;
  bool started = false;
  while (mif.Next(line)) {
    tok.Execute(line, " \t");
    if (tok.Result.empty() || (tok.Result.size() == 1 && tok.Result[0].empty())) continue;
    const std::string first = GisUpperCase(tok.Result[0]);
    if (!started && !isFirstStatement(first)) GisRaiseBadFormat(mifPath);
    started = true;
    auto arg = [&](size_t i) { return i < tok.Result.size() ? tok.Result[i] : std::string(); };
    const std::string t1 = arg(1), t2 = arg(2), t3 = arg(3), t4 = arg(4);
    {
      if (first == "CHARSET") {
        cp = GisMifCharsetCodePage(t1, cp);
        CodePage = cp;
        continue;
      }
      if (first == "DELIMITER") {
        Delimiter = t1;
        continue;
      }
      if (first == "COLUMNS") {
        const int32_t n = toInt(t1);
        for (int32_t i = 0; i < n; ++i) {
          std::string c;
          if (!mif.Next(c)) break;
          TGIS_Tokenizer ct;
          ct.Execute(c, " \t(),");
          const auto& r = ct.Result;
          // A count larger than the definitions: the header's "Data" ends
          // them, so that the objects after it are read as objects.
          if (r.size() == 1 && GisSameText(r[0], "DATA")) {
            mif.PushBack(c);
            break;
          }
          if (r.size() < 2) continue;
          TGIS_MifColumn col;
          col.Name = toText(r[0]);
          const std::string type = GisUpperCase(r[1]);
          if (type == "CHAR") col = {col.Name, gisFieldTypeString, r.size() > 2 ? toInt(r[2]) : 0, 0};
          else if (type == "DECIMAL")
            col = {col.Name, gisFieldTypeNumber, r.size() > 2 ? toInt(r[2]) : 0, r.size() > 3 ? toInt(r[3]) : 0};
          else if (type == "INTEGER") col = {col.Name, gisFieldTypeNumber, 10, 0};
          else if (type == "SMALLINT") col = {col.Name, gisFieldTypeNumber, 4, 0};
          else if (type == "FLOAT") col = {col.Name, gisFieldTypeFloat, 20, 5};
          else if (type == "LOGICAL") col = {col.Name, gisFieldTypeBoolean, 1, 0};
          else if (type == "DATE") col = {col.Name, gisFieldTypeDate, 8, 0};
          else continue;
          Columns.push_back(col);
        }
        continue;
      }
      const bool isObject = first == "REGION" || first == "PLINE" || first == "LINE" ||
                            first == "POINT" || first == "TEXT" || isUnreadObject(first);
      if (isObject) {
        TGIS_MifObject obj;
        bool complete = true;
        if (first == "REGION") {
          obj.Kind = gisShapeTypePolygon;
          const int32_t k = toInt(t1);
          for (int32_t i = 0; i < k && complete; ++i) {
            int32_t n = 0;
            if (!countLine(n)) break;
            complete = readPart(obj, n);
          }
        } else if (first == "PLINE") {
          obj.Kind = gisShapeTypeArc;
          if (GisSameText(t1, "MULTIPLE")) {
            const int32_t k = toInt(t2);
            for (int32_t i = 0; i < k && complete; ++i) {
              int32_t n = 0;
              if (!countLine(n)) break;
              complete = readPart(obj, n);
            }
          } else {
            int32_t n = 0;
            if (t1.empty()) {
              if (!countLine(n)) n = 0;
            } else {
              n = toInt(t1);
            }
            complete = readPart(obj, n);
          }
        } else if (first == "LINE") {
          obj.Kind = gisShapeTypeArc;
          obj.Parts.push_back({{number(t1), number(t2)}, {number(t3), number(t4)}});
        } else if (first == "POINT") {
          obj.Kind = gisShapeTypePoint;
          TGIS_Point p;
          if (t1.empty()) {
            complete = readPoint(p);
          } else {
            p = {number(t1), number(t2)};
          }
          if (complete) obj.Parts.push_back({p});
        } else if (first == "TEXT") {
          obj.Kind = gisShapeTypePoint;
          obj.IsText = true;
          std::string text = line.size() > 7 ? line.substr(6, line.size() - 7) : std::string();
          for (size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\r");
          obj.Label = toText(text);
          std::string box;
          if (mif.Next(box)) {
            TGIS_Tokenizer bt;
            bt.Execute(box, " \t");
            if (bt.Result.size() >= 4)
              obj.Parts.push_back({{number(bt.Result[0]), number(bt.Result[3])}});
            else if (bt.Result.size() >= 2)
              structError();
            else
              complete = false;
          }
        } else {
          // A kind that is not read: no geometry, but its row.
          if (first == "COLLECTION") collectionLeft = std::max(0, toInt(t1));
        }
        // A Region or PLine cut short keeps what was read; a Point or Text
        // without its coordinates has no geometry.
        if (!complete && obj.Kind != gisShapeTypePolygon && obj.Kind != gisShapeTypeArc) {
          obj.Kind = gisShapeTypeUnknown;
          obj.Parts.clear();
        }
        if (collectionLeft > 0 && first != "COLLECTION") {
          // A part of a collection: its geometry belongs to the collection.
          --collectionLeft;
          continue;
        }
        readRow(obj);
        Objects.push_back(std::move(obj));
        current = &Objects.back();
        continue;
      }
      const std::string up = GisUpperCase(line);
      if (!current) continue;
      if (up.find("BRUSH") != std::string::npos) {
        const auto a = clauseArgs(line, 6);
        current->HasBrush = true;
        current->BrushPattern = a.size() > 0 ? toInt(a[0]) : 0;
        current->BrushForeColor = a.size() > 1 ? uint32_t(toInt(a[1])) : 0;
        current->BrushBackColor = a.size() > 2 ? uint32_t(toInt(a[2])) : 0;
      } else if (up.find("SYMBOL") != std::string::npos) {
        const auto a = clauseArgs(line, 7);
        current->HasSymbol = true;
        current->SymbolShape = a.size() > 0 ? toInt(a[0]) : 0;
        current->SymbolColor = a.size() > 1 ? uint32_t(toInt(a[1])) : 0;
        current->SymbolSize = a.size() > 2 ? toInt(a[2]) : 1;
      } else if (up.find("PEN") != std::string::npos) {
        const auto a = clauseArgs(line, 4);
        current->HasPen = true;
        current->PenWidth = a.size() > 0 ? toInt(a[0]) : 1;
        current->PenPattern = a.size() > 1 ? toInt(a[1]) : 2;
        current->PenColor = a.size() > 2 ? uint32_t(toInt(a[2])) : 0;
      }
    }
  }
}

void TGIS_FileMIF::Write(const std::string& mifPath, const std::string& midPath,
                         const TGIS_Extent& bounds, int32_t codePage) const {
  const std::unique_ptr<cc::files::FileSetReplace> set = GisBeginFileSet({mifPath, midPath});
  {
    TGIS_BufferedFileStream mif(set->TemporaryPath(0), true);
    TGIS_BufferedFileStream mid(set->TemporaryPath(1), true);
    auto put = [](TGIS_BufferedFileStream& s, const std::string& text) {
      const std::string l = text + "\r\n";
      s.WriteBuffer(l.data(), int64_t(l.size()));
    };
    auto num = [](double v) { return DotFloatToStr(v); };
    put(mif, "Version 300");
    // The charset names the code page the texts are written in, so that
    // other readers convert them; UTF-8 goes under "Neutral", as other
    // writers put it there, and reads back as UTF-8.
    std::string charset = charsetName(codePage);
    if (charset.empty()) {
      // A code page without a name: the texts go as UTF-8.
      codePage = 65001;
      charset = charsetName(codePage);
    }
    put(mif, "Charset \"" + charset + "\"");
    put(mif, "Delimiter \",\"");
    put(mif, "CoordSys NonEarth Units \"m\" Bounds (" + num(bounds.XMin) + ", " + num(bounds.YMin) +
                 ") (" + num(bounds.XMax) + ", " + num(bounds.YMax) + ")");
    put(mif, fmt::format("Columns {}", Columns.size()));
    for (const TGIS_MifColumn& c : Columns) {
      switch (c.FieldType) {
        case gisFieldTypeString: put(mif, fmt::format(" {} Char({})", c.Name, c.Width)); break;
        case gisFieldTypeNumber: put(mif, fmt::format(" {} Decimal ({},{})", c.Name, c.Width, c.Decimals)); break;
        case gisFieldTypeFloat: put(mif, " " + c.Name + " Float"); break;
        case gisFieldTypeBoolean: put(mif, " " + c.Name + " Logical"); break;
        case gisFieldTypeDate: put(mif, " " + c.Name + " Date"); break;
      }
    }
    put(mif, "Data");
    put(mif, "");
    auto row = [&](const TGIS_MifObject& o) {
      std::string r;
      for (size_t i = 0; i < Columns.size(); ++i) {
        if (i) r += ",";
        const TGIS_Variant v = i < o.Values.size() ? o.Values[i] : TGIS_Variant::Null();
        if (v.IsEmptyOrNull()) continue;
        const TGIS_MifColumn& c = Columns[i];
        switch (c.FieldType) {
          case gisFieldTypeString: {
            std::string s;
            try {
              s = codePage == 65001 ? v.AsString() : ConvertStr2StrCP(v.AsString(), 65001, codePage);
            } catch (const std::exception&) {
            }
            // A double quote is written doubled, as readers of the format expect.
            for (size_t at = 0; (at = s.find('"', at)) != std::string::npos; at += 2) s.insert(at, 1, '"');
            r += "\"" + s + "\"";
            break;
          }
          case gisFieldTypeNumber: {
            double d = 0;
            if (!v.TryAsDouble(d)) d = 0;
            r += fmt::format("{:.{}f}", d, std::max(c.Decimals, 0));
            break;
          }
          case gisFieldTypeFloat: {
            double d = 0;
            if (!v.TryAsDouble(d)) d = 0;
            r += num(d);
            break;
          }
          case gisFieldTypeBoolean: {
            bool b = false;
            try {
              b = v.AsBoolean();
            } catch (const std::exception&) {
            }
            r += b ? "1" : "0";
            break;
          }
          case gisFieldTypeDate: {
            int32_t y, m, d;
            GisDbfDecodeDate(v.AsDouble(), y, m, d);
            r += fmt::format("\"{:04}{:02}{:02}\"", y, m, d);
            break;
          }
        }
      }
      put(mid, r);
    };
    auto coords = [&](const std::vector<TGIS_Point>& part) {
      put(mif, fmt::format("  {}", part.size()));
      for (const TGIS_Point& p : part) put(mif, num(p.X) + " " + num(p.Y));
    };
    for (const TGIS_MifObject& o : Objects) {
      if (o.Parts.empty() || o.Parts[0].empty()) {
        // No geometry: an object all the same, so that its row stays.
        put(mif, "None");
        row(o);
        continue;
      }
      switch (o.Kind) {
        case gisShapeTypePoint:
          put(mif, "Point " + num(o.Parts[0][0].X) + " " + num(o.Parts[0][0].Y));
          row(o);
          break;
        case gisShapeTypeMultiPoint:
          for (const auto& part : o.Parts)
            for (const TGIS_Point& p : part) {
              put(mif, "Point " + num(p.X) + " " + num(p.Y));
              row(o);
            }
          break;
        case gisShapeTypeArc:
          if (o.Parts.size() == 1) {
            put(mif, fmt::format("PLine {}", o.Parts[0].size()));
            for (const TGIS_Point& p : o.Parts[0]) put(mif, num(p.X) + " " + num(p.Y));
          } else {
            put(mif, fmt::format("PLine Multiple {}", o.Parts.size()));
            for (const auto& part : o.Parts) coords(part);
          }
          row(o);
          break;
        case gisShapeTypePolygon:
          put(mif, fmt::format("Region {}", o.Parts.size()));
          for (const auto& part : o.Parts) coords(part);
          row(o);
          break;
        default:
          break;
      }
    }
  }
  GisCommitFileSet(*set);
}
