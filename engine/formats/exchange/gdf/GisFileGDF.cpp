/*
 * Reads a GDF exchange file of fixed 80-character records into shapes, and keeps what later
 * attribute lookups need. Read first takes the definition records: the header, field widths,
 * record layouts, attribute type names, defaults, feature classes and value definitions. It then
 * walks each section between its 16 and 17 records, indexing coordinate, edge, node, name and
 * attribute records by id to their file positions. Each point, line or complex feature seeks to
 * the records it names and then goes on from where it stood. AttributeValue, called after Read,
 * seeks to the stored attribute records through the same stream, or through one given by
 * SetStream.
 */
#include "engine/formats/exchange/gdf/GisFileGDF.h"

#include <cctype>
#include <charconv>
#include <functional>
#include <utility>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/GisExchangeLines.h"

namespace {

// Width of a record without its line break: columns 1–2 hold the record code and column 80 the
// continuation flag.
constexpr int64_t kRecord = 80;

// Thrown for a record that cannot be parsed; Read reports it as a text structure error with the
// number of the record read last.
struct RecordError {};
// The file ends inside a record or inside a section.
struct Truncated {};

// Whether the first n bytes of a short final read are only blanks, line breaks or an end-of-file
// mark (0x1A), so no record was cut short.
bool blankTail(const std::string& rec, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const char c = rec[size_t(i)];
    if (c != ' ' && c != '\r' && c != '\n' && c != '\x1a') return false;
  }
  return true;
}

// A number with an optional leading plus sign.
bool number(const std::string& text, double& v) {
  const std::string_view t = !text.empty() && text[0] == '+' ? std::string_view(text).substr(1) : text;
  // Without a '+', or with '+' followed by '-' or by nothing, the whole text goes to the parser as
  // it stands.
  return !t.empty() && t[0] != '-' ? GisTryStrToFloat(t, '.', v) : GisTryStrToFloat(text, '.', v);
}

}  // namespace

// The reading cursor and the indexes of one file: the current record and column, where the next
// record starts, and maps from record ids to the positions of their records, so features and
// attributes can seek back to them.
struct TGIS_GdfFile::State {
  TStream* stream;
  std::string path;
  int64_t size = 0;
  // Bytes of CR/LF after each record (0 to 2), measured once after the first record; every record
  // position steps by 80 plus this.
  int64_t breakLength = 0;
  int64_t next = 0;  // position of the next record
  int64_t last = 0;  // position of the current record
  int32_t count = 0;
  // The highest record number reached, so records read again for features do not fire progress a
  // second time.
  int32_t highest = 0;
  std::function<void(int64_t, int64_t)> progress;
  bool end = false;
  std::string rec;   // the current record, 80 characters
  // Starts at 3, the first column after the two-character record code.
  size_t p = 3;      // the current column (from 1)

  // Widths of the X, Y and Z fields and of the edge count, from record 03 or these defaults; wx,
  // wy and wz may grow when coordinates are first read, and wEdges when a line's count field is
  // blank.
  int32_t wx = 10, wy = 10, wz = 10, wEdges = 5;
  bool hasZ = false;
  // True until the first coordinate record has had its widths checked.
  bool detect = true;

  // Positions of records by id; nodes map to the position of their coordinate record, and points
  // to the coordinate record of their last known node.
  std::unordered_map<std::string, int64_t> coords, nodes, edges, points, lines;
  std::unordered_map<std::string, int64_t> attributes;
  // Feature class names by class code (record 07), value texts by type code joined with value
  // (record 18), and texts of name records (41) by id.
  std::unordered_map<std::string, std::string> classes, valueDefs, names;
  std::vector<std::string> recDef44;  // field names of a record 04 for code 44
  bool haveRecDef44 = false;

  State(TStream& st, std::string pa) : stream(&st), path(std::move(pa)) {}

  // Reads the record at next into rec, padded with blanks; false at the end of the file, and
  // Truncated for a short read holding anything but blanks and breaks.
  bool gdfFetchLine() {
    if (end) return false;
    rec.assign(size_t(kRecord), ' ');
    stream->setPosition(next);
    last = next;
    const int64_t n = stream->Read(rec.data(), kRecord);
    if (n <= 0) {
      end = true;
      return false;
    }
    if (n < kRecord) {
      // Line ends or an end-of-file mark after the last record are no
      // record; anything else is a record cut short.
      end = true;
      if (blankTail(rec, n)) return false;
      throw Truncated{};
    }
    // The position steps over the record and its break; once at or past the size, the following
    // call reports the end.
    next += n + breakLength;
    ++count;
    if (next >= size) end = true;
    p = 3;
    // Progress on every thousandth record reached (records read again for
    // a feature are not counted twice).
    const int32_t number = recordNumber();
    if (number > highest) {
      highest = number;
      if (highest % 1000 == 0 && progress) progress(last, size);
    }
    return true;
  }
  // Reads the record at a position (for the features and attributes).
  void at(int64_t pos) {
    // Seeking overwrites next and end, so a caller in the middle of a walk must save and restore
    // them, as Read does with keep.
    next = pos;
    end = pos >= size;
    if (!gdfFetchLine()) throw RecordError{};
  }
  bool gdfTestLine(const char* code) const { return rec[0] == code[0] && rec[1] == code[1]; }
  // A '1' in column 80 means the record goes on in the next record.
  bool gdfTestContinous() const { return rec[79] == '1'; }

  // Takes a field of w columns at column p, moves p past it and trims blanks. On a continued
  // record, a field running past column 79 is joined with the next record from column 3: with p 75
  // and w 10, columns 75–79 and the next record's columns 3–7 make the field, and p becomes 8.
  // When the part on the first record is blank, the whole width comes from the next record.
  // Without continuation the field stops at column 79.
  std::string parseInternal(size_t w) {
    if (p > 80) p = 80;
    if (p + w > 80 && gdfTestContinous()) {
      const std::string first = rec.substr(p - 1, 80 - p);
      const bool moved = GisTrimBlanks(first).empty();
      const size_t tail = moved ? w : w - (80 - p);
      if (end || !gdfFetchLine()) throw RecordError{};  // the continuation is missing
      std::string second = rec.substr(2, std::min<size_t>(tail, 77));
      p = 3 + tail;
      return GisTrimBlanks(moved ? second : first + second);
    }
    if (p + w >= 80) {
      const std::string v = rec.substr(p - 1, 80 - p);
      p = 80;
      return GisTrimBlanks(v);
    }
    const std::string v = rec.substr(p - 1, w);
    p += w;
    return GisTrimBlanks(v);
  }
  int64_t parseNum(size_t w) {
    int64_t v = 0;
    if (!GisExchangeInt(parseInternal(w), v)) throw RecordError{};
    return v;
  }
  // A count of items that each take at least one character of the file.
  int64_t count_(size_t w) {
    const int64_t n = parseNum(w);
    // A count above the file size cannot fit, so it fails here before any loop runs on it.
    if (n < 0 || n > size) throw RecordError{};
    return n;
  }
  std::string parseRest() {  // to column 79
    if (p >= 80) return {};
    const std::string v = rec.substr(p - 1, 80 - p);
    p = 80;
    return GisTrimBlanks(v);
  }

  // The points of the XYZ record at pos, appended (reversed: last first).
  void addCoordsByPos(int64_t pos, bool reverse, std::vector<TGIS_Point3D>& out) {
    // A missing position (-1 from a failed lookup) or 0, the first record, adds nothing.
    if (pos <= 0) return;
    at(pos);
    // The point count stands at column 21 of the coordinate record.
    p = 21;
    const int64_t n = count_(5);
    // On the first coordinate record, the X, Y and Z widths grow together by one from their
    // declared values until X and Y both parse as numbers or the X width passes 20. The record
    // state is saved and put back for each try, because a field may fetch its continuation.
    if (detect) {
      detect = false;
      const size_t start = p;
      const std::string saved = rec;
      const int64_t savedNext = next;
      const bool savedEnd = end;
      for (;;) {
        rec = saved;
        next = savedNext;
        end = savedEnd;
        p = start;
        double x = 0, y = 0;
        bool ok = false;
        try {
          ok = number(parseInternal(size_t(wx)), x) && number(parseInternal(size_t(wy)), y);
        } catch (const RecordError&) {
          ok = false;
        }
        if (ok || wx > 20) break;
        ++wx;
        ++wy;
        ++wz;
      }
      rec = saved;
      next = savedNext;
      end = savedEnd;
      p = start;
    }
    std::vector<TGIS_Point3D> pts;
    // Coordinates are read as integers by parseNum; any nonzero Z marks the file as
    // three-dimensional.
    for (int64_t i = 0; i < n; ++i) {
      TGIS_Point3D q{};
      q.X = double(parseNum(size_t(wx)));
      q.Y = double(parseNum(size_t(wy)));
      q.Z = double(parseNum(size_t(wz)));
      if (q.Z != 0) hasZ = true;
      pts.push_back(q);
    }
    if (reverse) out.insert(out.end(), pts.rbegin(), pts.rend());
    else out.insert(out.end(), pts.begin(), pts.end());
  }

  int64_t position() const { return last; }
  // The number (from 1) of the record read last.
  int32_t recordNumber() const { return int32_t(last / (kRecord + breakLength) + 1); }
};

TGIS_GdfFile::TGIS_GdfFile(TStream& stream, std::string path)
    : s_(std::make_unique<State>(stream, std::move(path))) {}

TGIS_GdfFile::~TGIS_GdfFile() = default;

// Takes a new stream only when its size matches the one read, since the stored record positions
// must stay valid; on false the old stream stays.
bool TGIS_GdfFile::SetStream(TStream& stream) {
  if (stream.getSize() != s_->size) return false;
  s_->stream = &stream;
  return true;
}

namespace {

// The edges of a line feature: points of each edge between its nodes.
struct Edge {
  std::string id;
  int64_t direction = 0;
};

}  // namespace

// Fills shapes from the whole file. A file cut short is reported as a bad format; a bad record is
// reported as a text structure error with its record number.
void TGIS_GdfFile::Read(std::vector<TGIS_GdfShape>& shapes) {
  State& s = *s_;
  try {
    s.size = s.stream->getSize();
    // The line-break length: the CR and LF bytes after the first record.
    if (s.size > 82) {
      s.stream->setPosition(kRecord);
      char b[2] = {0, 0};
      s.stream->Read(b, 2);
      // Counts up to two CR or LF bytes, stopping at the first other byte; files of 82 bytes or
      // less keep a break length of 0.
      for (char c : b)
        if (c == '\r' || c == '\n') ++s.breakLength;
        else break;
    }
    s.next = 0;
    s.end = s.size == 0;
    bool have = s.gdfFetchLine();

    // Definitions.
    while (have && !s.gdfTestLine("16") && !s.gdfTestLine("23")) {
      // Definition records run until the first section start (16) or coordinate record (23);
      // unknown codes are skipped.
      if (s.gdfTestLine("01")) {
        try {
          s.p = 3;
          // Record 01: the header text puts the second, third and fourth fields first and the
          // first in parentheses; a damaged header is skipped, not an error.
          const std::string a = s.parseInternal(20), b = s.parseInternal(10), c = s.parseInternal(4), d = s.parseInternal(6);
          header_ = b + " " + c + " ( " + d + " " + a + " )";
          // The rest of the record, kept as the file gives it.
          s.parseInternal(10);
          headerNumbers_[0] = s.parseNum(10);
          headerNumbers_[1] = s.parseNum(4);
          headerNumbers_[2] = s.parseNum(4);
        } catch (const RecordError&) {
        }
      } else if (s.gdfTestLine("03")) {
        // Record 03: the width of a named field. A '*' or blank keeps the default; a width that is
        // no number or is above 40 fails the file.
        const std::string name = s.parseInternal(10);
        const std::string w = s.parseInternal(2);
        int32_t width = 0;
        if (w != "*" && !w.empty()) {
          const auto r = std::from_chars(w.data(), w.data() + w.size(), width);
          if (r.ec != std::errc() || width < 0) throw RecordError{};
        }
        if (width > 40) throw RecordError{};  // no coordinate takes more
        if (name == "X_COORD") s.wx = width ? width : 10;
        if (name == "Y_COORD") s.wy = width ? width : 10;
        if (name == "Z_COORD") s.wz = width ? width : 10;
        if (name == "NUM_EDGE") s.wEdges = width ? width : 5;
      } else if (s.gdfTestLine("04")) {
        try {
          // Record 04: the field names of a record layout; only the one for code 44 is kept, and a
          // damaged one is skipped.
          const int64_t code = s.parseNum(4);
          s.parseInternal(10);
          const int64_t n = s.count_(2);
          std::vector<std::string> fields;
          for (int64_t i = 0; i < n; ++i) fields.push_back(s.parseInternal(10));
          if (code == 44) {
            s.recDef44 = fields;
            s.haveRecDef44 = true;
          }
        } catch (const RecordError&) {
        }
      } else if (s.gdfTestLine("05")) {
        // Record 05: a new attribute type code keeps its first place in types_, while its name,
        // from column 44, is the last one given.
        const std::string code = s.parseInternal(2);
        if (!code.empty() && std::find(types_.begin(), types_.end(), code) == types_.end()) types_.push_back(code);
        s.p = 44;
        if (!code.empty()) typeNames_[code] = s.parseRest();
      } else if (s.gdfTestLine("15")) {
        const std::string code = s.parseInternal(2);
        // Record 15: a default value per attribute type code.
        if (!code.empty()) defaults_[code] = s.parseInternal(10);
      } else if (s.gdfTestLine("07")) {
        const std::string code = s.parseInternal(4);
        // Record 07: the name of a feature class code.
        s.classes[code] = s.parseInternal(20);
      } else if (s.gdfTestLine("18")) {
        const std::string type = s.parseInternal(2);
        const std::string value = s.parseInternal(10);
        // Record 18: the text of a value, keyed by type code followed by value; type AB with value
        // 3 gives the key AB3.
        s.valueDefs[type + value] = s.parseRest();
      }
      have = s.gdfFetchLine();
    }

    // Whether the file is inside a section (after its 16, before its 17):
    // a file that ends there was cut short.
    bool inSection = false;
    // Section starts that follow one another before the first index record.
    while (have && s.gdfTestLine("16")) {
      inSection = true;
      have = s.gdfFetchLine();
    }
    // A feature takes its class name from record 07 or, when there is none, the code itself.
    auto buildFeature = [&](TGIS_GdfShape& sh, const std::string& cls) {
      const auto it = s.classes.find(cls);
      sh.Feature = it == s.classes.end() ? cls : it->second;
    };
    // The edge record at pos: its points between the from and to nodes.
    auto getEdgeIdxByID = [&](const std::string& id, int64_t direction, bool ignoreDirection,
                          std::vector<TGIS_Point3D>& out) {
      // Points of an edge in order: the from node, the edge's own coordinates, then the to node. A
      // nonzero direction reverses all three unless ignored. An unknown edge adds nothing, and an
      // unknown node or coordinate id adds nothing for its part.
      const auto e = s.edges.find(id);
      if (e == s.edges.end()) return;
      s.at(e->second);
      s.parseInternal(10);  // the edge's own id
      const std::string xyz = s.parseInternal(10), from = s.parseInternal(10), to = s.parseInternal(10);
      auto pos = [&](std::unordered_map<std::string, int64_t>& m, const std::string& k) {
        const auto it = m.find(k);
        return it == m.end() ? int64_t(-1) : it->second;
      };
      const int64_t pXyz = pos(s.coords, xyz), pFrom = pos(s.nodes, from), pTo = pos(s.nodes, to);
      const bool reverse = direction != 0 && !ignoreDirection;
      const int64_t first = reverse ? pTo : pFrom, second = reverse ? pFrom : pTo;
      s.addCoordsByPos(first, false, out);
      s.addCoordsByPos(pXyz, reverse, out);
      s.addCoordsByPos(second, false, out);
    };
    auto readLine = [&](std::vector<Edge>& edges, std::string& cls, std::vector<std::string>& attrs) {
      // Reads a line record (52) from its id field on: class, edge count, each edge id with its
      // direction, then the attribute ids; it returns the id.
      const std::string id = s.parseInternal(10);
      s.parseNum(5);
      cls = s.parseInternal(4);
      s.parseInternal(1);
      std::string n = s.parseInternal(size_t(s.wEdges));
      // A blank count field means the count is wider than declared, so five more columns are read
      // and every later line uses the wider field; 5 becomes 10.
      if (n.empty()) {
        s.wEdges += 5;
        n = s.parseInternal(5);
      }
      int64_t count = 0;
      {
        const auto r = std::from_chars(n.data(), n.data() + n.size(), count);
        // A blank count gives no edges; any other text must be a whole nonnegative number no
        // larger than the file size.
        if (!n.empty() && (r.ec != std::errc() || r.ptr != n.data() + n.size() || count < 0 || count > s.size))
          throw RecordError{};
      }
      for (int64_t i = 0; i < count; ++i) {
        Edge e;
        e.id = s.parseInternal(10);
        e.direction = s.parseNum(2);
        edges.push_back(e);
      }
      const int64_t m = s.count_(5);
      for (int64_t i = 0; i < m; ++i) attrs.push_back(s.parseInternal(10));
      return id;
    };

    // Where the walk goes on after a feature that read other records.
    int64_t resumeNext = 0;
    bool resumeEnd = false;
    // Remembers where the walk stands before a feature seeks to other records, so it resumes with
    // the record after the feature.
    auto keep = [&] {
      resumeNext = s.next;
      resumeEnd = s.end;
    };
    auto addName = [&] {
      const std::string id = s.parseInternal(10);
      // A name record's text runs from column 21 to the end.
      s.p = 21;
      s.names[id] = s.parseRest();
    };
    // Attribute records are keyed by the id in columns 3–12.
    auto mapAttributes = [&] { s.attributes[GisTrimBlanks(s.rec.substr(2, 10))] = s.position(); };
    auto mapCoordinates = [&] { s.coords[s.parseInternal(10)] = s.position(); };
    auto mapEdges = [&] { s.edges[s.parseInternal(10)] = s.position(); };
    // A node maps straight to the position of its coordinate record; a node whose coordinates were
    // not indexed yet is dropped.
    auto mapNodes = [&] {
      const std::string id = s.parseInternal(10), xyz = s.parseInternal(10);
      const auto it = s.coords.find(xyz);
      if (it != s.coords.end()) s.nodes[id] = it->second;
    };
    auto isFeature = [&] { return s.gdfTestLine("51") || s.gdfTestLine("52") || s.gdfTestLine("53") || s.gdfTestLine("54"); };
    while (have) {
      // Indexing.
      while (have && !isFeature()) {
        // Records 23, 24 and 25 are indexed only here, before a section's first feature; 17 and 16
        // track whether the walk is inside a section.
        if (s.gdfTestLine("23")) mapCoordinates();
        else if (s.gdfTestLine("24")) mapEdges();
        else if (s.gdfTestLine("25")) mapNodes();
        // Names and attribute records before the first feature count too.
        else if (s.gdfTestLine("41")) addName();
        else if (s.gdfTestLine("44")) mapAttributes();
        // A section without features ends (or the next begins) here too.
        else if (s.gdfTestLine("17")) inSection = false;
        else if (s.gdfTestLine("16")) inSection = true;
        have = s.gdfFetchLine();
      }
      // Features.
      while (have && !s.gdfTestLine("17") && !s.gdfTestLine("16")) {
        // Features are records 51 (points), 52 (lines) and 54 (complex); 53 ends indexing but adds
        // no shape.
        const int64_t here = s.position();
        bool resume = false;
        if (s.gdfTestLine("51")) {
          TGIS_GdfShape sh;
          sh.Type = gisShapeTypeMultiPoint;
          // Record 51: its node ids and attribute ids, then the points of each known node; the
          // point id remembers a node's coordinate position for complex features.
          const std::string id = s.parseInternal(10);
          s.parseNum(5);
          const std::string cls = s.parseInternal(4);
          const int64_t n = s.count_(5);
          std::vector<std::string> nodeIds;
          for (int64_t i = 0; i < n; ++i) nodeIds.push_back(s.parseInternal(10));
          const int64_t m = s.count_(5);
          for (int64_t i = 0; i < m; ++i) sh.Attributes.push_back(s.parseInternal(10));
          keep();
          resume = true;
          for (const std::string& nid : nodeIds) {
            const auto it = s.nodes.find(nid);
            if (it == s.nodes.end()) continue;
            s.addCoordsByPos(it->second, false, sh.Points);
            s.points[id] = it->second;
          }
          buildFeature(sh, cls);
          shapes.push_back(std::move(sh));
        } else if (s.gdfTestLine("52")) {
          TGIS_GdfShape sh;
          sh.Type = gisShapeTypeArc;
          std::vector<Edge> edges;
          std::string cls;
          const std::string id = readLine(edges, cls, sh.Attributes);
          keep();
          resume = true;
          for (const Edge& e : edges) getEdgeIdxByID(e.id, e.direction, false, sh.Points);
          buildFeature(sh, cls);
          shapes.push_back(std::move(sh));
          // The line's own record position, so a complex feature can read its edges again.
          s.lines[id] = here;
        } else if (s.gdfTestLine("54")) {
          // Record 54: parts of type 1 (point) or 2 and 3 (line) each become a shape of the
          // complex feature's class. Type 4 ends the list, other types are skipped, and the
          // attribute ids are read but not kept.
          s.parseNum(10);
          s.parseNum(5);
          const std::string cls = s.parseInternal(4);
          s.parseInternal(1);
          const int64_t n = s.count_(5);
          std::vector<std::pair<int64_t, std::string>> parts;
          for (int64_t i = 0; i < n; ++i) {
            const int64_t type = s.parseNum(2);
            parts.emplace_back(type, s.parseInternal(10));
          }
          const int64_t m = s.count_(5);
          for (int64_t i = 0; i < m; ++i) s.parseInternal(10);
          keep();
          resume = true;
          for (const auto& [type, pid] : parts) {
            if (type == 4) break;
            TGIS_GdfShape sh;
            if (type == 1) {
              sh.Type = gisShapeTypeMultiPoint;
              const auto it = s.points.find(pid);
              if (it != s.points.end()) s.addCoordsByPos(it->second, false, sh.Points);
            } else if (type == 2 || type == 3) {
              sh.Type = gisShapeTypeArc;
              const auto it = s.lines.find(pid);
              if (it != s.lines.end()) {
                // Line parts take their edges in stored order, whatever their direction.
                s.at(it->second);
                std::vector<Edge> edges;
                std::string lineClass;
                std::vector<std::string> ignored;
                readLine(edges, lineClass, ignored);
                for (const Edge& e : edges) getEdgeIdxByID(e.id, e.direction, true, sh.Points);
              }
            } else {
              continue;
            }
            buildFeature(sh, cls);
            shapes.push_back(std::move(sh));
          }
        } else if (s.gdfTestLine("41")) {
          addName();
        } else if (s.gdfTestLine("44")) {
          mapAttributes();
        }
        // After reading other records, the walk returns to the record after the feature.
        if (resume) {
          s.next = resumeNext;
          s.end = resumeEnd;
        }
        have = s.gdfFetchLine();
      }
      // Ids hold within one section, so its indexes go at the section's end; a complex feature can
      // name only points and lines of its own section.
      s.coords.clear();
      s.nodes.clear();
      s.edges.clear();
      s.points.clear();
      s.lines.clear();
      while (have && (s.gdfTestLine("17") || s.gdfTestLine("16"))) {
        inSection = s.gdfTestLine("16");
        have = s.gdfFetchLine();
      }
    }
    // A file that ends after a 16 without its 17 was cut short.
    if (inSection) throw Truncated{};
  } catch (const Truncated&) {
    // Truncation is reported with no record number.
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, s.path, 0);
  } catch (const RecordError&) {
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, s.path, s.recordNumber());
  } catch (const EStreamError&) {
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, s.path, s.recordNumber());
  }
  // Class names are only needed by Read; the name, value-definition and attribute indexes stay for
  // AttributeValue.
  s.classes.clear();
  s.end = false;
  hasZ_ = s.hasZ;
}

void TGIS_GdfFile::SetProgress(std::function<void(int64_t, int64_t)> progress) { s_->progress = std::move(progress); }

std::string TGIS_GdfFile::AttributeTypeName(const std::string& type) const {
  const auto it = typeNames_.find(type);
  return it == typeNames_.end() ? std::string() : it->second;
}

std::string TGIS_GdfFile::DefaultValue(const std::string& type) const {
  const auto it = defaults_.find(type);
  return it == defaults_.end() ? std::string() : it->second;
}

// For each id with an indexed attribute record, reads that record in the field order of record 04
// for code 44, or in the default order. The first attribute of the given type in a record decides,
// and a later id's value replaces an earlier one. An id that is not found, or a damaged record,
// changes nothing.
std::string TGIS_GdfFile::AttributeValue(const std::vector<std::string>& ids, const std::string& type) {
  State& s = *s_;
  std::string result;
  for (const std::string& id : ids) {
    const auto it = s.attributes.find(id);
    if (it == s.attributes.end()) continue;
    try {
      s.at(it->second);
      // Reading starts at column 1, so REC_DESCR reads the record code itself.
      s.p = 1;
      std::vector<std::string> order = s.haveRecDef44 ? s.recDef44
                                                      : std::vector<std::string>{"REC_DESCR", "SATT_ID", "FROM", "TO",
                                                                                 "ABS_REL", "ATT_DIR", "NUM_ATT"};
      int64_t n = 0;
      std::vector<std::pair<std::string, std::string>> atts;
      for (const std::string& f : order) {
        // A field name not known here takes no columns.
        if (f == "REC_DESCR") s.parseNum(2);
        else if (f == "SATT_ID") s.parseNum(10);
        else if (f == "FROM" || f == "TO") s.parseNum(5);
        else if (f == "ABS_REL" || f == "ATT_DIR") s.parseInternal(1);
        else if (f == "NUM_ATT") {
          n = s.count_(5);
          for (int64_t i = 0; i < n; ++i) {
            const std::string t = s.parseInternal(2);
            s.parseNum(5);
            atts.emplace_back(t, s.parseInternal(10));
          }
        }
      }
      for (const auto& [t, v] : atts) {
        if (t != type) continue;
        // A value starting with a letter is taken as it stands; otherwise it may be a name id,
        // then a value defined by record 18, and failing both the raw text.
        if (!v.empty() && std::isalpha(static_cast<unsigned char>(v[0]))) {
          result = v;
        } else if (const auto nm = s.names.find(v); nm != s.names.end()) {
          result = nm->second;
        } else if (const auto d = s.valueDefs.find(t + v); d != s.valueDefs.end()) {
          result = d->second;
        } else {
          result = v;
        }
        break;
      }
    } catch (...) {
      // A damaged attribute record gives no value.
    }
  }
  return result;
}
