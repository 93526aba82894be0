// The .map object file of a native MapInfo table: 512-byte blocks (a
// header, object blocks, chained coordinate and tool blocks) holding every
// record's geometry and style as integers that the header's scale,
// displacement and quadrant turn into map coordinates. Read only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisTypes.h"

inline constexpr int32_t GIS_MAP_BLOCK_SIZE = 512;

struct TGIS_MapPenDef {
  int32_t RefCount = 0;
  uint8_t PixelWidth = 1;
  uint8_t Pattern = 0;
  uint8_t PointWidth = 0;
  uint32_t Color = 0;
};

struct TGIS_MapBrushDef {
  int32_t RefCount = 0;
  uint8_t Pattern = 0;
  uint8_t Transparent = 0;
  uint32_t ForeColor = 0;
  uint32_t BackColor = 0;
};

struct TGIS_MapSymbolDef {
  int32_t RefCount = 0;
  uint16_t Symbol = 0;
  uint16_t PointSize = 0;
  uint32_t Color = 0;
};

// One section (ring or part) of a region or multiple polyline.
struct TGIS_MapSection {
  int32_t VertexCount = 0;
  int32_t HoleCount = 0;
  TGIS_Extent Extent{};
  int32_t DataOffset = 0;
  int64_t VertexStart = 0;  // bytes after the section headers
};

class TGIS_FileTAB_MAPInternal : public TGIS_BufferedFileStream {
public:
  explicit TGIS_FileTAB_MAPInternal(const std::string& path, bool writable = false);
  // Over a file already open (taken over).
  TGIS_FileTAB_MAPInternal(const std::string& path, cc::files::InputFile file);

  // Reads the header, then the tool definitions afresh. A file that ends
  // before the whole of the index block or the first tool block its header
  // places raises the bad-format error.
  virtual void ReadHeader();
  void ReadPenDef();
  void ReadBrushDef() { ReadPenDef(); }
  virtual void ReadAllToolDefs() = 0;

  int16_t Version = 0;
  TGIS_Extent Extent{};
  int32_t FirstToolBlock = 0;
  int16_t ToolBlockCount = 0;
  uint8_t CoordPrecision = 0;
  uint8_t Quadrant = 0;
  uint8_t UnitsCode = 0;
  double XScale = 1, YScale = 1, XDisplacement = 0, YDisplacement = 0;
  double ProjectionParams[6] = {};
  double DatumShift[3] = {};
  double DatumParams[5] = {};
  std::vector<TGIS_MapPenDef> Pens;
  std::vector<TGIS_MapBrushDef> Brushes;
  std::vector<TGIS_MapSymbolDef> Symbols;

  // Map coordinates of a stored pair, by the header's quadrant, scales and
  // displacements.
  TGIS_Point ConvertCoordinate(double x, double y) const;

protected:
  [[noreturn]] void badFormat() const;
  void readRaw(void* buffer, int64_t count);
};

class TGIS_FileTAB_MAP : public TGIS_FileTAB_MAPInternal {
public:
  using TGIS_FileTAB_MAPInternal::TGIS_FileTAB_MAPInternal;

  // Starts a new chain walk at the current position (object reads and the
  // tool list do it): a chain may visit at most as many blocks as the file
  // holds, so a chain that loops ends in the bad-format error.
  void StartChain();
  void NextBlock(int32_t count);
  void Move(int64_t count);

  uint8_t ReadByte();
  uint16_t ReadWord();
  int16_t ReadSmallint();
  uint32_t ReadLongword();
  int32_t ReadLongint();
  double ReadDouble();
  uint32_t ReadColor();

  // Object type and row id; the centre becomes 0.
  void ReadRecord();
  void ReadCenter();
  void ReadCenterFromBlock();
  TGIS_Point ReadCoordinate(bool compressed);
  TGIS_Extent ReadExtent(bool compressed);
  void ReadAllToolDefs() override;

  // Sections of a region or multiple polyline whose headers start at the
  // current position; vertex counts are checked against the bytes the file
  // still holds. The position ends after the headers.
  std::vector<TGIS_MapSection> ReadSections(uint8_t objectType, int32_t sectionCount);
  // The vertices of one section, read from the first byte after the
  // headers (afterHeaders, a file position).
  std::vector<TGIS_Point> ReadSectionVertices(uint8_t objectType, const TGIS_MapSection& section,
                                              int64_t afterHeaders);
  // Raises the bad-format error when count items of itemBytes bytes cannot
  // lie in what the file holds after the current position.
  void CheckCount(int64_t count, int64_t itemBytes);
  // count coordinates from the current position, after CheckCount.
  std::vector<TGIS_Point> ReadVertices(int64_t count, bool compressed);

  static bool IsCompressed(uint8_t objectType);
  static bool HasLongSections(uint8_t objectType);

  uint8_t ObjectType = 0;
  int32_t RowId = 0;
  int32_t CenterX = 0, CenterY = 0;

private:
  template <class T>
  T readPrimitive();
  void followChain(int64_t p);

  int64_t jumps_ = 0;
};
