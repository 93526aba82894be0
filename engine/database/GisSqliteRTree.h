// The spatial index of an own-schema layer on SQLite: a virtual table of
// SQLite's R-tree module beside the layer's geometry table (named after it,
// "<geometry table>_RTREE", columns UID, XMIN, XMAX, YMIN, YMAX as the
// layer names them), kept in step by triggers on the geometry table (after
// insert, after an update of the uid or a box column, after delete), so
// that every program writing through SQLite keeps it right; such a program
// needs the R-tree module.
//
// What it holds: a row's box as the window test of the layer's statements
// sees it, stored by the module as floats rounded outwards. Bounds are
// clamped to +-1e38 (a window's bounds are within +-1e37, so every
// comparison keeps its answer); a text or blob in a maximum column compares
// above every number and stands for +1e38, in a minimum column it meets no
// window and the row is left out; a row with a Null bound, and the
// placeholder of a reserved uid (1, -1, 1, -1), are left out too. A box
// whose minimum lies above its maximum is kept with its bounds in order
// (it meets a window only where the ordered box does). The index is thus a
// superset: the walk keeps the exact condition on the geometry table.
//
// Made for a table that already holds rows, it is written as a packed tree
// (sort-tile-recursive) straight into the module's node, parent and rowid
// tables, in the node size the module chose for the new table: far faster
// than inserting the rows one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/database/GisSqlBackEnd.h"

struct TGIS_SqliteRTreeNames {
  std::string geometryTable;  // as the layer addresses it (may name its schema)
  std::string uid, xmin, xmax, ymin, ymax;

  // The R-tree as addressed beside the geometry table, and without the
  // schema (inside a trigger).
  std::string Index() const { return geometryTable + "_RTREE"; }
  std::string BareIndex() const;
  std::string BareGeometry() const;
  // The schema prefix ("main." or "") of the geometry table.
  std::string Schema() const;
};

// One entry of a node: a row's uid (a leaf) or a child node's number, and
// its box (XMIN, XMAX, YMIN, YMAX).
struct TGIS_RTreeCell {
  int64_t id = 0;
  float box[4] = {0, 0, 0, 0};
};

// The tree packed from the leaves' cells: each node's parent, each row's
// leaf (the node blobs go to a callback as they are made).
struct TGIS_RTreePacked {
  std::vector<std::pair<int64_t, int64_t>> parents;  // node, parent
  std::vector<std::pair<int64_t, int64_t>> rowids;   // uid, leaf node
  int32_t depth = 0;
};

// Packs cells into nodes of nodeSize bytes (the module's blob length: 4
// bytes of depth and count, then 24 bytes a cell), handing each node's
// number and blob to node (node 1, the root, last; its first two bytes
// the depth). The cells are taken.
TGIS_RTreePacked GisRTreePack(std::vector<TGIS_RTreeCell>& cells, size_t nodeSize,
                              const std::function<void(int64_t, const std::string&)>& node);

// A double as the module stores a minimum (rounded down to a float) and a
// maximum (rounded up).
float GisRTreeLow(double v);
float GisRTreeHigh(double v);

// True when the database holds the layer's R-tree and its three triggers.
bool GisSqliteRTreeExists(TGIS_SqlBackEnd& db, const TGIS_SqliteRTreeNames& n);

// Makes the R-tree of the geometry table, fills it with its rows (packed),
// then makes the triggers. Runs as one unit: a failure leaves none of it,
// and the exception propagates.
void GisSqliteRTreeCreate(TGIS_SqlBackEnd& db, const TGIS_SqliteRTreeNames& n);

// Drops the R-tree (its triggers go with the geometry table, or here).
void GisSqliteRTreeDrop(TGIS_SqlBackEnd& db, const TGIS_SqliteRTreeNames& n);

// The statement reading the uids of the boxes that meet a window, edges
// included (a bound beyond +-1e37 bounds nothing: the layer's own window
// test leaves it out too), at most limit + 1 of them; its values go to
// params.
std::string GisSqliteRTreeSearch(const TGIS_SqliteRTreeNames& n, const double (&window)[4], int64_t limit,
                                 std::vector<cc::db::DbValue>& params);
