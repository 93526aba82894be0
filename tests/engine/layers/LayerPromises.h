// What every registered format owes its users, one column each, one row per
// registered format (and per database engine of the SQL layers):
//
//   1 paints       opened through the factory into a viewer over its extent
//                  and painted, it covers the pixels where the peer says it
//                  has data (pictures: GDAL's colours within a tolerance);
//   2 turned       a viewer turned by a quarter, or in other units than the
//                  layer, finds the same features (MoveFirst, FindFirst over
//                  a window, Locate) or the same pixels (Locate);
//   3 scope        an export from a source whose Scope shows 2 of 3
//                  features writes those 2;
//   4 values       texts, nulls, huge integers, dates and times written
//                  through the format come back as written (or cut by the
//                  field's width, by the rule written in the row);
//   5 foreign      a file ogr2ogr writes with types our formats do not list
//                  keeps every other field at its place and value;
//   6 edit         one value edited in a file of another program and saved:
//                  everything else reads as before, in the live layer too;
//   7 black        opaque black stays visible beside transparent pixels;
//   8 after paint  GetGrid, Locate and GetBitmap after a zoomed-out paint
//                  equal a fresh layer's.
//
// Each cell either says how the promise is checked for the row (the file,
// or how the test makes it) or why it cannot apply. Every file a cell
// opens is the tests' own or made at test time from the tests' own data
// (ogr2ogr, ezdxf, GDAL), so the whole table runs in a fresh checkout. A registered format
// without all eight cells fails the table's first test.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/GisDateText.h"
#include "engine/core/GisDefs.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"
#include "platform/Bitmap24.h"

namespace promises {

namespace fs = std::filesystem;

enum Column { Paints, Turned, Scope, Values, Foreign, Edit, Black, AfterPaint, kColumns };
inline const char* ColumnName(int c) {
  static const char* names[] = {"paints", "turned", "scope", "values", "foreign", "edit", "black", "after paint"};
  return names[c];
}

// A cell: how the promise is checked (make gives the path the check opens,
// or for a writer's cells the path it writes, made in the folder it is
// handed), or why it cannot apply. Neither: the cell is missing.
struct Cell {
  std::string why;
  std::function<std::string(const fs::path& dir)> make;
  // Rules of the check beside the data: a text field's width that cuts
  // (values), the fields a format keeps under other names, ...
  std::map<std::string, std::string> rules;
  bool Missing() const { return why.empty() && !make; }
};

struct Row {
  std::string name;    // the row (a format, or a format on one engine)
  std::string format;  // the registry's name
  bool postgres = false;
  Cell cells[kColumns];
};

inline std::string Data(const std::string& rel) { return std::string(CC_TEST_DATA) + "/" + rel; }

// What Locate gives at a point of a pixel layer, as one line: found, the
// colour, transparent, the values.
inline std::string LocatedAt(TGIS_LayerPixel& l, const TGIS_Point& p) {
  std::array<uint8_t, 3> rgb{};
  TGIS_DoubleArray values;
  bool transparent = false;
  const bool ok = l.Locate(p, rgb, values, transparent);
  std::string s = fmt::format("{} {:02x}{:02x}{:02x} {}", ok, rgb[2], rgb[1], rgb[0], transparent);
  for (double v : values) s += fmt::format(" {}", v);
  return s;
}

// A cell that cannot apply, and why.
inline Cell NotFor(std::string why) {
  Cell c;
  c.why = std::move(why);
  return c;
}
// A cell over a fixture of the tests: its files (the first is opened)
// copied into the cell's folder.
inline Cell Files(std::vector<std::string> rel) {
  Cell c;
  c.make = [rel](const fs::path& dir) {
    for (const std::string& r : rel) fs::copy_file(Data(r), dir / fs::path(r).filename(), fs::copy_options::overwrite_existing);
    return (dir / fs::path(rel.front()).filename()).string();
  };
  return c;
}
// A writer's cell: the file name it writes (made by the test).
inline Cell Writes(std::string name) {
  Cell c;
  c.make = [name](const fs::path& dir) { return (dir / name).string(); };
  return c;
}
inline Cell Made(std::function<std::string(const fs::path& dir)> make) {
  Cell c;
  c.make = std::move(make);
  return c;
}
inline Cell With(Cell c, std::map<std::string, std::string> rules) {
  c.rules = std::move(rules);
  return c;
}

// A shell command; true when it exited 0.
inline bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
inline bool HaveGdal() {
  static const bool have = Run("/usr/bin/python3 -c 'from osgeo import gdal'") && Run("ogr2ogr --version");
  return have;
}

// The table (LayerPromisesTable.cpp).
const std::vector<Row>& Rows();

// A private empty folder for one cell.
fs::path FreshDir(const std::string& name);

// The layer the factory makes of a path, opened (throws when none).
std::unique_ptr<TGIS_LayerAbstract> OpenLayer(const std::string& path);

// A value as text for comparisons: numbers exact (integers as integers),
// dates as ISO date-times with fractional seconds, texts as they stand,
// "null" for no value.
std::string Show(const TGIS_Variant& v);

// Every shape of a walk as "uid: WKT | value | value ..." lines.
std::string Describe(TGIS_LayerVector& layer);

// A viewer drawing on a bitmap of its own.
struct BitmapViewer {
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> v;
  BitmapViewer(int32_t w, int32_t h, TColor background);
  // 0x00RRGGBB of a pixel.
  uint32_t At(int32_t x, int32_t y) const;
};

// Loopback map service answering every GetMap with one picture file.
class PictureService {
public:
  explicit PictureService(const std::string& picture);
  ~PictureService();
  PictureService(const PictureService&) = delete;
  PictureService& operator=(const PictureService&) = delete;
  std::string Url() const;
  bool Ok() const { return port_ > 0; }

private:
  int pid_ = -1;
  int port_ = 0;
};

class Fixture : public ::testing::Test {
protected:
  void SetUp() override;
  // The rows of a column with their cells; a cell's make run in a fresh
  // folder. Rows on PostgreSQL are passed over (with a line) when no server
  // can start outside CI.
  void ForEachCell(Column c, const std::function<void(const Row&, const Cell&)>& check);
};

}  // namespace promises

// The test suite of the promise columns (one file per column or two).
class LayerPromises : public promises::Fixture {};
