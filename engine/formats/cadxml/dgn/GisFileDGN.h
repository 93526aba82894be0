// Design files: the element readers behind the DGN layer.
//
// A version 7 file is a flat run of elements (4-byte header, then words);
// TGIS_DgnV7Reader decodes one element at a time from a stream into a
// feature (kind, vertices, symbology, linkages), assembling complex chains
// and shapes as it goes and recording restart positions every 512 uids.
// A version 8 file is a compound file whose streams hold zlib-compressed
// element runs; TGIS_DgnV8Reader decodes one inflated run into features.
// Every length, count and offset in an element is checked against what is
// left of the element or the file before use: a short element reads zeros,
// a truncated file ends the run.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"

// Most linkages kept per element.
inline constexpr int32_t GIS_DGN_MAX_LINKAGES = 256;
// Uids per block of the version 7 restart index.
inline constexpr int32_t GIS_DGN_RESTART_BLOCK = 512;

struct TGIS_DgnLinkage {
  int32_t Entity = 0;
  int32_t MsLink = 0;
};

enum class TGIS_DgnKind { None, Point, Line, Polygon };

// One decoded shape with its attribute values.
struct TGIS_DgnFeature {
  TGIS_DgnKind Kind = TGIS_DgnKind::None;
  int32_t Uid = 0;
  int32_t Type = 0;  // element type (12/14 for an assembled complex)
  std::vector<TGIS_Point> Points;
  // False for a complex accumulator whose header had no linkages: such a
  // shape carries no attribute values at all.
  bool HasAttributes = true;
  int32_t Level = 0;
  // Shapes are flat: the Z of the last vertex read (3-D files) is kept here.
  double Elevation = 0;
  int32_t Color = 0;   // colour-table index: file colour + 1
  int32_t Style = 0;   // 0-7
  int32_t Weight = 0;  // 0-31 (the field holds weight + 1)
  int32_t Class = 0;
  bool HasColor = true;  // colour, style and weight set (not for accumulators)
  bool HasLabel = false;
  std::string Label;
  double LabelAngle = 0;  // the field's value
  int32_t Justification = -1;
  double Rotation = 0;  // text rotation, radians counter-clockwise
  // Fill colour as a colour-table index (the linkage's colour + 1); 0: the
  // element is not filled.
  int32_t Fill = 0;
  std::vector<TGIS_DgnLinkage> Links;
};

// The DGN scalar conversions, shared by both versions and the tests.
// 32-bit integer in DGN order (bytes c2 c3 c0 c1, signed).
int32_t GisDgnInt32(const uint8_t* p);
// A VAX D-float as an IEEE double; magnitudes above 1e20 and NaN give 0.
double GisDgnVaxDouble(const uint8_t* p);
// The elliptic arc through centre, semi-axes, start, sweep and rotation
// (radians) as 3, 5, 9 or 16 vertices, by the size of the sweep.
void GisDgnStrokeArc(double cx, double cy, double a, double b, double start, double sweep,
                     double rotation, std::vector<TGIS_Point>& out);
// samples + 1 points of the uniform cubic B-spline over the poles.
void GisDgnSampleBSpline(const std::vector<TGIS_Point>& poles, int64_t samples,
                         std::vector<TGIS_Point>& out);

// Whether four leading bytes are those of a version 7 design file (or cell
// library).
bool GisDgnIsV7(const uint8_t* head4);

class TGIS_DgnV7Reader {
public:
  // Reads the first four bytes of the stream for the 3-D and cell-library
  // switches. The stream is not owned.
  explicit TGIS_DgnV7Reader(TStream& stream);

  // Back to the start of the file: uid counter 0, no complex, no cell.
  void Rewind();
  // Resumes at a restart position with its uid counter.
  void Restart(int64_t position, int32_t uidCounter);
  // The next shape: false at the end of the file or at the end mark.
  bool Next(TGIS_DgnFeature& feature);

  // The extent of the ranges of the drawable elements (from the start of
  // the file); units and origin from the design file header.
  TGIS_Extent RangeExtent();

  // Whether an element ran past the end of the file (the file is cut
  // short: the cursor ended there).
  bool Truncated() const { return truncated_; }

  bool Is3D() const { return is3D_; }
  bool IsCellLibrary() const { return cellLibrary_; }
  // Most linkages one element has carried so far.
  int32_t MaxLinkages() const { return maxLinks_; }
  // Forgets the restart positions but the first (the uids they stand for
  // change with the class filter).
  void ResetRestartIndex() {
    restartPos_.assign(1, 0);
    restartUid_.assign(1, 0);
  }
  // Restart index: per block of 512 uids, the file position and the uid
  // counter to start reading from.
  const std::vector<int64_t>& RestartPositions() const { return restartPos_; }
  const std::vector<int32_t>& RestartUids() const { return restartUid_; }
  // Colour table: entry 0 the background, entry i + 1 the file's colour i.
  const std::array<std::array<uint8_t, 3>, 256>& ColorTable() const { return colors_; }
  double Scale() const { return scale_; }
  double OriginX() const { return originX_; }
  double OriginY() const { return originY_; }
  std::string MasterUnits() const { return masterName_; }
  std::string SubUnits() const { return subName_; }

  bool ClassFilterActive = false;
  std::bitset<256> ClassFilter;  // classes 0-6 at creation

private:
  bool fetchElement();
  uint8_t byteAt(size_t elementOffset) const;
  uint16_t wordAt(size_t elementOffset) const;
  int32_t intAt(size_t elementOffset) const;
  double doubleAt(size_t elementOffset) const;
  // Reads at the read position (an element offset), advancing it; past
  // the element they read zeros.
  uint8_t readByte();
  uint16_t readWord();
  std::string readString(size_t n);
  int32_t readInt();
  double readDouble();
  double readX() { return (double(readInt()) - originX_) * scale_; }
  double readY() { return (double(readInt()) - originY_) * scale_; }
  double readZ();
  TGIS_Point readPoint();
  void readCore();
  bool readShape(TGIS_DgnFeature& f);
  void takeUid(TGIS_DgnFeature& f, int64_t position, int32_t counterBefore);
  void fillCommon(TGIS_DgnFeature& f);
  void readVertices(TGIS_DgnFeature& f, int64_t count, bool skipEnds);
  void addToComplex(const std::vector<TGIS_Point>& pts);

  TStream* stream_;
  int64_t size_ = 0;
  bool is3D_ = false;
  bool cellLibrary_ = false;
  bool eof_ = false;

  // current element
  int32_t type_ = 0, level_ = 0;
  bool complexBit_ = false, deleted_ = false;
  std::vector<uint8_t> data_;  // the whole element, header included
  size_t pos_ = 0;             // read position, an element offset
  int64_t elementPos_ = 0;

  // display values
  int32_t class_ = 0, style_ = 0, weight_ = 0, color_ = 0, fill_ = 0;
  std::vector<TGIS_DgnLinkage> links_;
  int32_t maxLinks_ = 0;

  // design units
  double scale_ = 1.0, originX_ = 0, originY_ = 0, originZ_ = 0, elevation_ = 0;
  bool truncated_ = false;
  std::string masterName_, subName_;
  std::array<std::array<uint8_t, 3>, 256> colors_{};

  // complex
  bool inComplex_ = false;
  int32_t complexKind_ = 0, expected_ = 0;
  bool ready_ = false;
  TGIS_DgnFeature accumulator_;
  int32_t headerLevel_ = 0;
  std::vector<TGIS_DgnLinkage> headerLinks_;

  // cell
  bool afterCell_ = false;
  TGIS_Point cellOrigin_;
  int64_t cellPos_ = 0;
  int32_t cellUid_ = 0;

  int32_t uid_ = 0;
  std::vector<int64_t> restartPos_{0};
  std::vector<int32_t> restartUid_{0};
};

// Level table record of a version 8 file.
struct TGIS_DgnLevel {
  int32_t Id = 0, Style = 0, Weight = 0, Color = 0;
};

// Decodes inflated version 8 element runs. One reader serves every stream
// of a file: it keeps the model header's origin and scale, the level table
// and the colour table between runs.
class TGIS_DgnV8Reader {
public:
  // The model header stream (inflated): origin X, Y, Z and the scale.
  void readRootModelHeader(const std::vector<uint8_t>& header);
  // Decodes one run; every shape goes to the features, uids in order from
  // the last one given. A complex chain or shape yields its components and
  // then (when linked) one entry in Complexes naming them by index.
  void parseStream(const std::vector<uint8_t>& run, std::vector<TGIS_DgnFeature>& features);

  struct Complex {
    std::vector<size_t> Components;  // indexes into the features
  };
  std::vector<Complex> Complexes;

  const std::vector<TGIS_DgnLevel>& Levels() const { return levels_; }
  const std::array<std::array<uint8_t, 3>, 256>& ColorTable() const { return colors_; }
  double Scale() const { return scale_; }
  int32_t MaxLinkages() const { return maxLinks_; }

private:
  std::vector<TGIS_DgnLevel> levels_;
  std::array<std::array<uint8_t, 3>, 256> colors_{};
  double scale_ = 1.0, originX_ = 0, originY_ = 0, originZ_ = 0;
  int32_t maxLinks_ = 0;
};

// Compressed element runs: the inflated size is capped, and the bytes of
// poles times order of a B-spline are bounded by what the run holds.
// Inflates a zlib run, at most maxOut bytes (else EGIS_Exception, bad format).
std::vector<uint8_t> GisDgnInflate(const uint8_t* data, size_t size, const std::string& path,
                                   uint64_t maxOut);
