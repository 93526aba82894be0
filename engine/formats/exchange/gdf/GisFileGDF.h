// Geographic Data Files: 80-character records opened by a two-digit code,
// a "1" in column 80 continuing a record in the next one. The reader works
// on a stream that it keeps for attribute values, which are read from the
// file when they are asked for.
//
// Fields are fixed columns; a field that does not fit before column 80 of a
// continued record goes on from column 3 of the next record (a field whose
// part on the first record is blank was moved whole to the next record).
// A number field that is no number, a count that runs past the end of the
// file and coordinates that are no numbers raise GIS_RS_ERR_TXTFILESTRUCT
// with the path and the records read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"

// A shape of the file: a multipoint for a point feature or a point part of
// a complex feature, an arc for a line feature or a line part.
struct TGIS_GdfShape {
  TGIS_ShapeType Type = gisShapeTypeArc;
  std::vector<TGIS_Point3D> Points;    // X, Y and the file's Z
  std::string Feature;                 // the class name (or code)
  std::vector<std::string> Attributes; // ids of its attribute records
};

class TGIS_GdfFile {
public:
  TGIS_GdfFile(TStream& stream, std::string path);
  ~TGIS_GdfFile();

  // Reads the definitions, then every section's features.
  void Read(std::vector<TGIS_GdfShape>& shapes);

  // The attribute type codes in the order their records 05 came.
  const std::vector<std::string>& AttributeTypes() const { return types_; }
  // "B C ( D A )" of the header record.
  const std::string& Header() const { return header_; }
  // The header record's three numbers (columns 53, 63 and 67), as the
  // file gives them; their meaning is the producer's.
  const std::array<int64_t, 3>& HeaderNumbers() const { return headerNumbers_; }
  // The name of an attribute type (record 05); empty when none.
  std::string AttributeTypeName(const std::string& type) const;
  // The default value of an attribute type (record 15); empty when none.
  std::string DefaultValue(const std::string& type) const;
  // Whether a coordinate record gave a Z other than 0.
  bool HasZ() const { return hasZ_; }
  // Called while Read reads, with the position and the file's size, on
  // every thousandth record.
  void SetProgress(std::function<void(int64_t position, int64_t size)> progress);
  // Reads the values from stream from now on: the same file, opened
  // again. False (and the stream kept) when its size is not the file's.
  bool SetStream(TStream& stream);
  // The value of an attribute type among the shape's attribute records
  // (the last record that has it wins), as a name or description where
  // the file gives one; empty when none has it.
  std::string AttributeValue(const std::vector<std::string>& ids, const std::string& type);

private:
  struct State;
  std::unique_ptr<State> s_;
  std::vector<std::string> types_;
  std::string header_;
  std::array<int64_t, 3> headerNumbers_{};
  std::unordered_map<std::string, std::string> typeNames_, defaults_;
  bool hasZ_ = false;
};
