// The spatial index of an own-schema layer on SQLite.
#include "engine/database/GisSqliteRTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using cc::db::DbType;
using cc::db::DbValue;

constexpr double kClamp = 1e38;        // bounds are clamped here (floats reach 3.4e38)
constexpr double kWindowLimit = 1e37;  // a window's side beyond this bounds nothing
constexpr size_t kCellBytes = 24;      // an id and four floats
constexpr size_t kNodeHead = 4;        // depth and cell count
constexpr size_t kInsertRows = 400;    // rows of one INSERT of values
constexpr size_t kJsonRows = 65536;    // rows of one INSERT from a JSON array

std::string bare(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// A column's value as a minimum and as a maximum of the index (Null: the
// row is left out). SQLite orders numbers below texts and texts below
// blobs, so the layer's test "XMAX >= x0" holds for a text or blob and
// "XMIN <= x1" never does.
std::string low(const std::string& c) {
  return "CASE WHEN typeof(" + c + ") IN ('integer','real') THEN max(-1e38, min(1e38, " + c + ")) END";
}
std::string high(const std::string& c) {
  return "CASE WHEN typeof(" + c + ") IN ('integer','real') THEN max(-1e38, min(1e38, " + c +
         ")) WHEN typeof(" + c + ") IN ('text','blob') THEN 1e38 END";
}

// The uid and the four bounds of a row (columns prefixed by row, "NEW."
// in a trigger), and the condition leaving out a reserved uid's
// placeholder.
std::string boxColumns(const TGIS_SqliteRTreeNames& n, const std::string& row) {
  return row + n.uid + " AS i, " + low(row + n.xmin) + " AS a, " + high(row + n.xmax) + " AS b, " +
         low(row + n.ymin) + " AS c, " + high(row + n.ymax) + " AS d";
}
std::string notPlaceholder(const TGIS_SqliteRTreeNames& n, const std::string& row) {
  return "NOT (" + row + n.xmin + " = 1 AND " + row + n.xmax + " = -1 AND " + row + n.ymin + " = 1 AND " + row +
         n.ymax + " = -1)";
}

// A bound as the triggers take it (low and high above): false when the
// row is left out.
bool boundOf(const DbValue& x, bool maximum, double& out) {
  if (x.Type == DbType::Float) out = std::clamp(x.Float, -kClamp, kClamp);
  else if (x.Type == DbType::Integer) out = std::clamp(double(x.Int), -kClamp, kClamp);
  else if (maximum && (x.Type == DbType::Text || x.Type == DbType::Blob)) out = kClamp;
  else return false;
  return true;
}

// The statement adding the new row's box, for the triggers.
std::string insertNew(const TGIS_SqliteRTreeNames& n) {
  return "INSERT INTO " + n.BareIndex() +
         " SELECT i, min(a, b), max(a, b), min(c, d), max(c, d) FROM (SELECT " + boxColumns(n, "NEW.") +
         ") WHERE a IS NOT NULL AND b IS NOT NULL AND c IS NOT NULL AND d IS NOT NULL AND " +
         notPlaceholder(n, "NEW.") + ";";
}

std::string triggerName(const TGIS_SqliteRTreeNames& n, const char* what) {
  return n.Schema() + n.BareIndex() + "_" + what;
}

void putInt(std::string& b, size_t at, uint64_t v, int32_t bytes) {
  for (int32_t i = bytes - 1; i >= 0; --i, v >>= 8) b[at + size_t(i)] = char(v & 0xff);
}

std::string nodeBlob(size_t nodeSize, int32_t depth, const TGIS_RTreeCell* cells, size_t count) {
  std::string b(nodeSize, '\0');
  putInt(b, 0, uint64_t(depth), 2);
  putInt(b, 2, uint64_t(count), 2);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kNodeHead + i * kCellBytes;
    putInt(b, at, uint64_t(cells[i].id), 8);
    for (size_t k = 0; k < 4; ++k) {
      uint32_t bits;
      std::memcpy(&bits, &cells[i].box[k], 4);
      putInt(b, at + 8 + 4 * k, bits, 4);
    }
  }
  return b;
}

TGIS_RTreeCell unionOf(int64_t id, const TGIS_RTreeCell* cells, size_t count) {
  TGIS_RTreeCell u;
  u.id = id;
  std::copy(cells[0].box, cells[0].box + 4, u.box);
  for (size_t i = 1; i < count; ++i) {
    u.box[0] = std::min(u.box[0], cells[i].box[0]);
    u.box[1] = std::max(u.box[1], cells[i].box[1]);
    u.box[2] = std::min(u.box[2], cells[i].box[2]);
    u.box[3] = std::max(u.box[3], cells[i].box[3]);
  }
  return u;
}

// Writes rows of two integers into a table. Where both are not negative
// and fit together in 62 bits, a statement adds many rows from one JSON
// array of numbers, each a pair (the first shifted left); else INSERTs of
// many rows of values.
void writePairs(TGIS_SqlBackEnd& db, const std::string& table, const char* a, const char* b,
                const std::vector<std::pair<int64_t, int64_t>>& rows) {
  int32_t bits = 1;
  int64_t firstMost = 0;
  bool packed = true;
  for (const auto& r : rows) {
    if (r.first < 0 || r.second < 0) packed = false;
    while (bits < 62 && (r.second >> bits) != 0) ++bits;
    firstMost = std::max(firstMost, r.first);
  }
  packed = packed && bits < 62 && (firstMost >> (62 - bits)) == 0;
  const size_t step = packed ? kJsonRows : kInsertRows;
  for (size_t at = 0; at < rows.size(); at += step) {
    const size_t end = std::min(rows.size(), at + step);
    if (packed) {
      std::string list = "[";
      for (size_t i = at; i < end; ++i) {
        if (i > at) list += ',';
        list += std::to_string((rows[i].first << bits) | rows[i].second);
      }
      list += ']';
      db.Exec("INSERT INTO " + table + " (" + a + ", " + b + ") SELECT value >> " + std::to_string(bits) +
                  ", value & " + std::to_string((int64_t(1) << bits) - 1) + " FROM json_each(?)",
              {cc::db::DbText(std::move(list))});
      continue;
    }
    std::string sql = "INSERT INTO " + table + " (" + a + ", " + b + ") VALUES ";
    std::vector<DbValue> params;
    for (size_t i = at; i < end; ++i) {
      sql += i == at ? "(?, ?)" : ", (?, ?)";
      params.push_back(cc::db::DbInt(rows[i].first));
      params.push_back(cc::db::DbInt(rows[i].second));
    }
    db.Exec(sql, params);
  }
}

}  // namespace

std::string TGIS_SqliteRTreeNames::BareIndex() const { return bare(geometryTable) + "_RTREE"; }
std::string TGIS_SqliteRTreeNames::BareGeometry() const { return bare(geometryTable); }
std::string TGIS_SqliteRTreeNames::Schema() const {
  const size_t dot = geometryTable.rfind('.');
  return dot == std::string::npos ? std::string() : geometryTable.substr(0, dot + 1);
}

float GisRTreeLow(double v) {
  v = std::clamp(v, -kClamp, kClamp);
  float f = float(v);
  if (double(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

float GisRTreeHigh(double v) {
  v = std::clamp(v, -kClamp, kClamp);
  float f = float(v);
  if (double(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

TGIS_RTreePacked GisRTreePack(std::vector<TGIS_RTreeCell>& cells, size_t nodeSize,
                              const std::function<void(int64_t, const std::string&)>& node) {
  TGIS_RTreePacked out;
  const size_t most = (nodeSize - kNodeHead) / kCellBytes;
  int64_t next = 2;  // node 1 is the root
  std::vector<TGIS_RTreeCell> level = std::move(cells);
  cells.clear();
  out.rowids.reserve(level.size());
  // The children of a node: rows of a leaf, nodes of an inner node.
  auto adopt = [&](const TGIS_RTreeCell* c, size_t count, int64_t node) {
    for (size_t i = 0; i < count; ++i) {
      if (out.depth == 0) out.rowids.emplace_back(c[i].id, node);
      else out.parents.emplace_back(c[i].id, node);
    }
  };
  auto centre = [](const TGIS_RTreeCell& c, int32_t axis) {
    return double(c.box[2 * axis]) + double(c.box[2 * axis + 1]);
  };
  while (level.size() > most) {
    // Sort-tile-recursive: vertical slices of about sqrt(nodes) nodes each
    // by the boxes' centres in x, each slice cut into nodes by y.
    const size_t n = level.size();
    const size_t nodes = (n + most - 1) / most;
    const size_t slices = size_t(std::ceil(std::sqrt(double(nodes))));
    const size_t slice = ((nodes + slices - 1) / slices) * most;
    std::sort(level.begin(), level.end(),
              [&](const TGIS_RTreeCell& a, const TGIS_RTreeCell& b) { return centre(a, 0) < centre(b, 0); });
    std::vector<TGIS_RTreeCell> up;
    up.reserve(nodes);
    for (size_t s = 0; s < n; s += slice) {
      const size_t e = std::min(n, s + slice);
      std::sort(level.begin() + std::ptrdiff_t(s), level.begin() + std::ptrdiff_t(e),
                [&](const TGIS_RTreeCell& a, const TGIS_RTreeCell& b) { return centre(a, 1) < centre(b, 1); });
      for (size_t k = s; k < e; k += most) {
        const size_t count = std::min(e, k + most) - k;
        const int64_t number = next++;
        node(number, nodeBlob(nodeSize, 0, &level[k], count));
        adopt(&level[k], count, number);
        up.push_back(unionOf(number, &level[k], count));
      }
    }
    level = std::move(up);
    ++out.depth;
  }
  node(1, nodeBlob(nodeSize, out.depth, level.data(), level.size()));
  adopt(level.data(), level.size(), 1);
  return out;
}

bool GisSqliteRTreeExists(TGIS_SqlBackEnd& db, const TGIS_SqliteRTreeNames& n) {
  const std::string names[4] = {n.BareIndex(), n.BareIndex() + "_INS", n.BareIndex() + "_UPD",
                                n.BareIndex() + "_DEL"};
  std::vector<DbValue> params;
  for (const std::string& s : names) params.push_back(cc::db::DbText(s));
  const cc::db::DbResult r =
      db.Query("SELECT COUNT(*) FROM " + n.Schema() +
                   "sqlite_master WHERE lower(name) IN (lower(?), lower(?), lower(?), lower(?))",
               params);
  return !r.Rows.empty() && !r.Rows[0].empty() && r.Rows[0][0].Type == DbType::Integer && r.Rows[0][0].Int == 4;
}

void GisSqliteRTreeDrop(TGIS_SqlBackEnd& db, const TGIS_SqliteRTreeNames& n) {
  for (const char* t : {"INS", "UPD", "DEL"}) db.TryExec("DROP TRIGGER IF EXISTS " + triggerName(n, t));
  db.TryExec("DROP TABLE IF EXISTS " + n.Index());
}

void GisSqliteRTreeCreate(TGIS_SqlBackEnd& db, const TGIS_SqliteRTreeNames& n) {
  const std::string index = n.Index();
  try {
    db.Unit(true, [&] {
      db.Exec("CREATE VIRTUAL TABLE " + index + " USING rtree(" + n.uid + ", " + n.xmin + ", " + n.xmax + ", " +
              n.ymin + ", " + n.ymax + ")");
      // The node size the module chose: the length of its empty root.
      const cc::db::DbResult root = db.Query("SELECT length(data) FROM " + index + "_node WHERE nodeno = 1");
      if (root.Rows.empty() || root.Rows[0].empty() || root.Rows[0][0].Type != DbType::Integer ||
          root.Rows[0][0].Int < int64_t(kNodeHead + 2 * kCellBytes))
        throw cc::db::DbError("the R-tree of " + n.geometryTable + " has no root node");
      const size_t nodeSize = size_t(root.Rows[0][0].Int);
      std::vector<TGIS_RTreeCell> cells;
      {
        // Room for every row at once: a vector grown by doubling would
        // hold about twice the rows at its peak.
        const cc::db::DbResult count = db.Query("SELECT COUNT(*) FROM " + n.geometryTable);
        if (!count.Rows.empty() && !count.Rows[0].empty() && count.Rows[0][0].Type == DbType::Integer)
          cells.reserve(size_t(std::max<int64_t>(count.Rows[0][0].Int, 0)));
        auto rows = db.Rows("SELECT " + n.uid + ", " + n.xmin + ", " + n.xmax + ", " + n.ymin + ", " + n.ymax +
                            " FROM " + n.geometryTable);
        while (rows->Next()) {
          const std::vector<DbValue>& r = rows->Row();
          double v[4] = {0, 0, 0, 0};
          if (r.size() < 5 || r[0].Type != DbType::Integer || !boundOf(r[1], false, v[0]) ||
              !boundOf(r[2], true, v[1]) || !boundOf(r[3], false, v[2]) || !boundOf(r[4], true, v[3]) ||
              (v[0] == 1 && v[1] == -1 && v[2] == 1 && v[3] == -1))
            continue;
          TGIS_RTreeCell c;
          c.id = r[0].Int;
          c.box[0] = GisRTreeLow(std::min(v[0], v[1]));
          c.box[1] = GisRTreeHigh(std::max(v[0], v[1]));
          c.box[2] = GisRTreeLow(std::min(v[2], v[3]));
          c.box[3] = GisRTreeHigh(std::max(v[2], v[3]));
          cells.push_back(c);
        }
      }
      if (!cells.empty()) {
        TGIS_RTreePacked tree = GisRTreePack(cells, nodeSize, [&](int64_t number, const std::string& blob) {
          if (number == 1)
            db.Exec("UPDATE " + index + "_node SET data = ? WHERE nodeno = 1", {cc::db::DbBlob(blob)});
          else
            db.Exec("INSERT INTO " + index + "_node (nodeno, data) VALUES (?, ?)",
                    {cc::db::DbInt(number), cc::db::DbBlob(blob)});
        });
        // Each table's rows in key order: appended, never slotted in.
        std::sort(tree.parents.begin(), tree.parents.end());
        std::sort(tree.rowids.begin(), tree.rowids.end());
        writePairs(db, index + "_parent", "nodeno", "parentnode", tree.parents);
        writePairs(db, index + "_rowid", "rowid", "nodeno", tree.rowids);
      }
      const std::string geo = n.BareGeometry(), rtree = n.BareIndex();
      db.Exec("CREATE TRIGGER " + triggerName(n, "INS") + " AFTER INSERT ON " + geo + " BEGIN DELETE FROM " +
              rtree + " WHERE " + n.uid + " = NEW." + n.uid + "; " + insertNew(n) + " END");
      db.Exec("CREATE TRIGGER " + triggerName(n, "UPD") + " AFTER UPDATE OF " + n.uid + ", " + n.xmin + ", " +
              n.xmax + ", " + n.ymin + ", " + n.ymax + " ON " + geo + " BEGIN DELETE FROM " + rtree + " WHERE " +
              n.uid + " = OLD." + n.uid + "; " + insertNew(n) + " END");
      db.Exec("CREATE TRIGGER " + triggerName(n, "DEL") + " AFTER DELETE ON " + geo + " BEGIN DELETE FROM " +
              rtree + " WHERE " + n.uid + " = OLD." + n.uid + "; END");
    });
  } catch (...) {
    // Where the back-end leaves transactions to its owner, nothing was
    // rolled back: what was made goes here.
    GisSqliteRTreeDrop(db, n);
    throw;
  }
}

std::string GisSqliteRTreeSearch(const TGIS_SqliteRTreeNames& n, const double (&window)[4], int64_t limit,
                                 std::vector<cc::db::DbValue>& params) {
  // window: XMin, XMax, YMin, YMax; a box meets it when its maximum is not
  // below the minimum and its minimum not above the maximum.
  const std::string* const column[4] = {&n.xmax, &n.xmin, &n.ymax, &n.ymin};
  const char* const op[4] = {" >= ?", " <= ?", " >= ?", " <= ?"};
  std::string where;
  for (size_t i = 0; i < 4; ++i) {
    if (!(std::fabs(window[i]) <= kWindowLimit)) continue;
    where += (where.empty() ? " WHERE " : " AND ") + *column[i] + op[i];
    params.push_back(cc::db::DbFloat(window[i]));
  }
  params.push_back(cc::db::DbInt(limit + 1));
  return "SELECT " + n.uid + " FROM " + n.Index() + where + " LIMIT ?";
}
