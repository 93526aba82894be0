// The layer factory: the only place that turns a path into a layer.
//
// Every layer format registers one entry in the layer format registry
// (platform/FormatRegistry.h) through one registration function, and one
// line in GisRegisterLayerFormats (engine/layers/GisLayerFormats.cpp) calls
// it. A format lands like this:
//
//   void GisRegisterLayerTIFF() {
//     TGIS_LayerFormat f;
//     f.name = "TIFF";
//     f.description = "Tag Image File Format";   // the dialogs' caption
//     f.extensions = {"TIF", "TIFF"};             // as the dialogs spell them
//     f.identify = [](cc::ByteView head) { ... Yes / No / Maybe ... };
//     f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatRaster;
//     f.kind = gisFileTypePixel;
//     f.create = [](const cc::files::OpenInfo& info, const std::string& sub) {
//       return std::make_unique<TGIS_LayerTIFF>();
//     };
//     GisLayerFormats().Register(std::move(f));
//   }
//
// `create` makes an unopened layer (or none to decline the path); the
// factory then sets its absolute Path and its Name and hands it the
// open-info record (platform/OpenInfo.h) made for the path: the first
// bytes, the main file already open, the names beside it. The layer's open
// takes the record over (TGIS_LayerAbstract::takeOpenInfo) and reads every
// file through it, so nothing is opened twice and nothing blocks. A format
// whose data lives elsewhere than the path (a raster named by a
// registration file) sets Path itself. Entries with `serverPaths` take
// addresses such as "http://host/...", which are never split at "?" and
// never read.
//
// What a path text names (a file, a database connection's parameter text,
// a server address) is decided once, by the open-info record the factory
// makes (cc::files::OpenInfo::ForPath, platform/PathName.h); the factory,
// IsEmbeddedSQLPath, IsServerPath, GisIsServerPath and GetPathAbsolute all
// take that one answer.
//
// A database connection's parameter text given in place of a path
// (NAME=VALUE lines, or one line with "\n" between them, naming a Storage)
// is neither a file nor an
// address: it is never read nor split at "?", stays the layer's Path as it
// was given, and opens as the layer its Storage names (the pixel stores'
// entry for a PixelStore storage, the SQL layers' for any other). A
// project naming a layer by such a text opens it the same way.
//
// Choosing: the first format whose content check says yes; failing that,
// the format the extension names, whatever its check says, so that a
// missing or damaged file opens as that format's layer and its open
// reports what is wrong with the file's name; else none.
//
// The dialog filters (GisSupportedFiles) come from the same entries, in the
// order of registration: the caption is the description; the open mask is
// "*.EXT" for every extension as spelled ("*.TIF;*.TIFF"); the common mask
// is the first of them; a format that writes has one save entry, its first
// extension. A format whose dialog text differs from that sets the
// override (GML saves as "*.GML" and "*.XML"; E00 is in no common group).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/viewer/GisViewer.h"
#include "platform/FormatRegistry.h"
#include "platform/OpenInfo.h"

// TGIS_FileType and TGIS_FileTypes come from GisTypes.h.

// What a layer format adds to a registry entry.
struct TGIS_LayerFormatExtras {
  TGIS_FileType kind = gisFileTypeVector;
  // Overrides of the dialog texts derived from the entry (see above).
  std::string mask;                                   // open dialog; empty: derived
  std::optional<std::string> commonMask;              // unset: derived; "": none
  std::optional<std::vector<std::string>> saveMasks;  // unset: derived
  std::string saveCaption;                            // empty: the description
  bool serverPaths = false;                           // takes "scheme://" addresses
  // An unopened layer for the file (info: the record of the path before
  // any "?", sub: the text after it), or none when the format declines it.
  // The record's file may be read (ReadAt) but stays in the record.
  std::function<std::unique_ptr<TGIS_LayerAbstract>(const cc::files::OpenInfo& info,
                                                    const std::string& sub)>
      create;
};

using TGIS_LayerFormat = cc::FormatEntry<TGIS_LayerAbstract, TGIS_LayerFormatExtras>;
using TGIS_LayerFormatRegistry = cc::FormatRegistry<TGIS_LayerFormat>;

// The dialog texts of an entry: open mask, common mask ("" for none), save
// masks (none for a format that does not write).
std::string GisFormatMask(const TGIS_LayerFormat& f);
std::string GisFormatCommonMask(const TGIS_LayerFormat& f);
std::vector<std::string> GisFormatSaveMasks(const TGIS_LayerFormat& f);

// The registry of layer formats (filled by GisRegisterLayerFormats of
// engine/layers/GisLayerFormats.h, and by tests with formats of their own).
TGIS_LayerFormatRegistry& GisLayerFormats();

// True for a server address: a scheme at the start followed by "://".
bool GisIsServerPath(const std::string& path);

class TGIS_RegistredLayers {
public:
  std::unique_ptr<TGIS_LayerAbstract> CreateLayer(
      const std::string& name, const std::string& path,
      std::shared_ptr<const cc::files::FileSource> source = nullptr);
};

// An unopened layer of the class the path's content and extension name, its
// Path absolute and its Name set (empty: the viewer's Add derives one); none
// when no format claims the path. Errors of a format's constructor pass on.
// Files are read through source (none: the disk).
std::unique_ptr<TGIS_LayerAbstract> GisCreateLayer(
    const std::string& name, const std::string& path,
    std::shared_ptr<const cc::files::FileSource> source = nullptr);

// One entry of the file dialogs' tables: the registered format it stands
// for (by name), its kind, caption, mask and, for the open dialog, common
// mask ("" for none).
struct TGIS_DialogEntry {
  std::string format;
  TGIS_FileType kind = gisFileTypeVector;
  std::string caption, mask, commonMask;
};

// The dialogs' own tables, in their order (an entry may stand twice), set
// by the list of layer formats. An entry whose format is not registered is
// left out; a registered format that neither table names follows them,
// derived from its registration. Empty tables: everything is derived.
void GisSetDialogTables(std::vector<TGIS_DialogEntry> open, std::vector<TGIS_DialogEntry> save);

// The file-dialog filter of the registered formats of the given kinds (for
// the save dialog with save), or with asList one "EXT=Caption|" line per
// extension.
std::string GisSupportedFiles(const TGIS_FileTypes& types, bool save, bool asList);
