// What the three project readers share: the project's text as lines, the
// token cursor, numbers that count as 0 when they do not parse, the paths a
// project names, and the layer list being filled (missed layers collected
// for the one error at the end).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisGraphics.h"
#include "platform/OpenInfo.h"

class TGIS_Viewer;
class TGIS_LayerAbstract;
class TGIS_ParamsSectionVector;

namespace gis_import {

// Most lines of a project (each kept as a view into the text, so that a
// file of empty lines within cc::limits::MaxImportProjectBytes takes no
// more than a few times its size).
inline constexpr size_t kMostProjectLines = 1000000;

// The project file read whole: its absolute path, its folder (with the
// trailing '/'), and its lines (ended by CR, LF or CR LF, each cut at
// cc::limits::MaxImportLineChars; more than kMostProjectLines lines raise
// GIS_RS_ERR_TXTFILESTRUCT). A missing file raises
// GIS_RS_ERR_FILEREAD with the path; one that cannot be read (a folder, a
// FIFO, too large) the engine's open error naming it.
struct ProjectText {
  std::string path;
  std::string folder;
  std::shared_ptr<const std::string> text;  // what lines look into
  std::vector<std::string_view> lines;
  bool hasNul = false;  // the bytes held a NUL: no text file
};
ProjectText ReadProject(const std::string& path,
                        const std::shared_ptr<const cc::files::FileSource>& source);

// The token reader over a line without copying it: what getToken takes
// off the front of the line's remainder (from pos).
struct TokenCursor {
  std::string_view text;
  size_t pos = 0;
  std::string Next();
  bool AtEnd() const { return pos + 1 >= text.size(); }
};

// Whole-number and decimal values; text that is not a number counts as 0.
int64_t ToInt(std::string_view text);
double ToFloat(std::string_view text);
std::string Upper(std::string_view text);
std::string Trim(std::string_view text);

// The path of a file the project names: '\' taken as '/', relative names
// against the project's folder, and the file's own spelling where only the
// case of its name differs. Empty for a server address or a database text,
// which a foreign project may not name.
std::string ResolvePath(const ProjectText& project, const std::string& name,
                        const cc::files::FileSource& source);
// True when a regular file (any case of its name) stands at the resolved
// path.
bool FileExists(const std::string& path, const cc::files::FileSource& source);

// Colours as "R:G:B" through the parameter syntax, 255 when broken.
TColor RgbColor(int64_t r, int64_t g, int64_t b);

// The viewer being filled.
class LayerList {
public:
  LayerList(TGIS_Viewer& viewer, std::shared_ptr<const cc::files::FileSource> source);
  // Makes the layer of path through the layer factory and adds it; answers
  // it, or none when it could not be made or added (the message is kept).
  TGIS_LayerAbstract* Add(const std::string& name, const std::string& path,
                          const std::string& named);
  // Raises GIS_RS_ERR_LAYERMISSED with every kept message when there is one.
  void Finish() const;
  const std::string& Errors() const { return errors_; }

private:
  TGIS_Viewer& viewer_;
  std::shared_ptr<const cc::files::FileSource> source_;
  std::string errors_;
};

// The vector parameters of a layer (its current section), or none for a
// layer of another kind.
TGIS_ParamsSectionVector* VectorParams(TGIS_LayerAbstract& layer);

}  // namespace gis_import
