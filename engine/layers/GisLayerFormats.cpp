// The list of layer formats: one registration line per format, in the order
// the dialogs list them (projects, vector, grid, pixel). A new format adds
// its registration function beside its layer class and one line here.
#include "engine/layers/GisLayerFormats.h"

#include <cstdint>
#include <mutex>

#include "engine/database/pixelstore/GisLayerPixelStore2.h"
#include "engine/formats/cadxml/dgn/GisLayerDGN.h"
#include "engine/formats/cadxml/dxf/GisLayerDXF.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"
#include "engine/formats/exchange/dlg/GisLayerDLG.h"
#include "engine/formats/exchange/e00/GisLayerE00.h"
#include "engine/formats/exchange/gdf/GisLayerGDF.h"
#include "engine/formats/exchange/mapinfo/GisMapInfoFormats.h"
#include "engine/formats/exchange/sdts/GisLayerSDTS.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"
#include "engine/formats/exchange/vpf/GisLayerVPF.h"
#include "engine/database/GisLayerSqlOgis.h"
#include "engine/database/GisLayerSqlGm.h"
#include "engine/raster/GisLayerTIFF.h"
#include "engine/raster/adf/GisLayerADF.h"
#include "engine/raster/bil/GisLayerBIL.h"
#include "engine/raster/bt/GisLayerBT.h"
#include "engine/raster/cadrg/GisLayerCADRG.h"
#include "engine/raster/dted/GisLayerDTED.h"
#include "engine/raster/ecw/GisLayerECW.h"
#include "engine/raster/grd/GisLayerGRD.h"
#include "engine/raster/hfa/GisLayerIMG.h"
#include "engine/raster/mrsid/GisLayerMrSID.h"
#include "engine/raster/usgsdem/GisLayerDEM.h"
#include "engine/raster/bmp/GisLayerBMP.h"
#include "engine/raster/gif/GisLayerGIF.h"
#include "engine/raster/jpeg/GisLayerJPG.h"
#include "engine/raster/png/GisLayerPNG.h"
#include "engine/raster/wms/GisLayerWMS.h"
#include "engine/database/GisLayerSql.h"
#include "engine/vector/GisEditor.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

// Projects: no layer comes from them (the viewer opens them itself), but the
// dialogs list them. Foreign projects are read only; the program writes its
// own.
void GisRegisterProjectFormats() {
  const struct {
    const char* name;
    const char* description;
    const char* extension;
    uint32_t capabilities;
  } projects[] = {
      {"WOR", "MapInfo WorkFile", "WOR", cc::kFormatReads},
      {"AEP", "ArcExplorer Project File", "AEP", cc::kFormatReads},
      {"APR", "ArcView 3.xx Project File", "APR", cc::kFormatReads},
      {"KVZGP", "RodadUVO Project File", "kvzgp", cc::kFormatReads | cc::kFormatWrites},
  };
  for (const auto& p : projects) {
    TGIS_LayerFormat f;
    f.name = p.name;
    f.description = p.description;
    f.extensions = {p.extension};
    f.capabilities = p.capabilities;
    f.kind = gisFileTypeProject;
    // Only the program's own project is in the common group.
    if (!(p.capabilities & cc::kFormatWrites)) f.commonMask = "";
    GisLayerFormats().Register(std::move(f));
  }
}

// The file dialogs' own tables: the captions, masks and order users know,
// which win over what the registrations would give (a caption differs from
// a format's description, a format is in the common group or not, the
// picture exports write more than their formats' layers do). Entries name
// their registered format; the SQL layer stands twice, as it always has.
void GisSetDialogTablesOfFormats() {
  const TGIS_FileType P = gisFileTypeProject, V = gisFileTypeVector, G = gisFileTypeGrid,
                      X = gisFileTypePixel;
  std::vector<TGIS_DialogEntry> open = {
      {"WOR", P, "MapInfo WorkFile", "*.WOR", ""},
      {"AEP", P, "ArcExplorer Project File", "*.AEP", ""},
      {"APR", P, "ArcView 3.xx Project File", "*.APR", ""},
      {"KVZGP", P, "RodadUVO Project File", "*.kvzgp", "*.kvzgp"},
      {"MIF", V, "MapInfo Interchange", "*.MIF", "*.MIF"},
      {"TAB", V, "MapInfo Native Format", "*.TAB", "*.TAB"},
      {"E00", V, "Arcinfo Export Format", "*.E00", ""},
      {"DGN", V, "Microstation Native Format", "*.DGN", "*.DGN"},
      {"GML", V, "Geographic Markup Language", "*.GML;*.XML", "*.GML"},
      {"KML", V, "Google Earth Keyhole Markup Language", "*.KML", "*.KML"},
      {"GPX", V, "GPS Exchange Format", "*.GPX", "*.GPX"},
      {"DLG", V, "Digital Line Graphs DLG", "*.DLG;*.OPT", ""},
      {"DXF", V, "Autocad", "*.DXF", "*.DXF"},
      {"TIGER", V, "Census 2000 TIGER/Line", "*.RT1", "*.RT1"},
      {"VPF", V, "Vector Product Format VPF", "*.LFT;*.PFT;*.TFT", ""},
      {"GDF", V, "Geographic Data Files", "*.GDF", ""},
      {"KVZLS", V, "RodadUVO SQL Layer", "*.kvzls", "*.kvzls"},
      {"KVZLS", V, "RodadUVO SQL Layer", "*.kvzls", "*.kvzls"},
      {"SHP", V, "ArcView Shape Files", "*.SHP", "*.SHP"},
      {"SDTS", V, "SDTS Topological Vector Profile", "*.DDF", ""},
      {"ADF", G, "Arcinfo Binary Grid", "*.ADF", ""},
      {"BT", G, "Binary Terrian Grid", "*.BT", ""},
      {"DEM", G, "Digital Elevation Model (ASCII GRID or SPOT)", "*.DEM", "*.DEM"},
      {"DTED", G, "Digital Terrain Elevation Data", "*.DT0;*.DT1;*.DT2", "*.DT0"},
      {"GRD", G, "Arcinfo Ascii Grid", "*.GRD", "*.GRD"},
      {"FLT", G, "Arcinfo Float Grid", "*.FLT", ""},
      {"TIFF", X, "Tag Image File Format", "*.TIF;*.TIFF", "*.TIF"},
      {"IMG", X, "ERDAS IMAGINE Image File Format", "*.IMG", ""},
      {"BIL", X, "SPOT Binary In-line Format", "*.BIL", ""},
      {"JPG", X, "JPEG File Interchange Format", "*.JPG;*.JPEG", "*.JPG"},
      {"GIF", X, "Graphic Interchange Format", "*.GIF", ""},
      {"JP2", X, "JPEG 2000", "*.JP2;*.J2K;*.JPF;*.JPX;*.JPC", "*.JP2"},
      {"ECW", X, "Enhanced Compressed Wavelet", "*.ECW", "*.ECW"},
      {"CADRG", X, "CADRG", "*.TOC", ""},
      {"MRSID", X, "Lizardtech MrSID", "*.SID", "*.SID"},
      {"PNG", X, "Portable Network Graphic", "*.PNG", "*.PNG"},
      {"BMP", X, "Window Bitmap", "*.BMP", "*.BMP"},
      {"SDTSRASTER", X, "SDTS Raster Profile and Extensions", "*.DDF", ""},
      {"KVZPS", X, "RodadUVO PixelStore", "*.kvzps", "*.kvzps"},
  };
  std::vector<TGIS_DialogEntry> save = {
      {"KVZGP", P, "RodadUVO Project File", "*.kvzgp", ""},
      {"MIF", V, "MapInfo Interchange", "*.MIF", ""},
      {"DLG", V, "Digital Line Graphs", "*.OPT", ""},
      {"DXF", V, "Autocad", "*.DXF", ""},
      {"GML", V, "Geographic Markup Language", "*.GML", ""},
      {"GML", V, "Geographic Markup Language", "*.XML", ""},
      {"KML", V, "Google Earth Keyhole Markup Language", "*.KML", ""},
      {"GPX", V, "GPS Exchange Format", "*.GPX", ""},
      {"KVZLS", V, "RodadUVO SQL Layer", "*.kvzls", ""},
      {"KVZLS", V, "RodadUVO SQL Layer", "*.kvzls", ""},
      {"SHP", V, "ArcView Shape Files", "*.SHP", ""},
      {"TIFF", X, "Tag Image File Format", "*.TIF", ""},
      {"JPG", X, "JPEG File Interchange Format", "*.JPG", ""},
      {"KVZPS", X, "RodadUVO PixelStore", "*.kvzps", ""},
      {"PNG", X, "Portable Network Graphic", "*.PNG", ""},
      {"BMP", X, "Window Bitmap", "*.BMP", ""},
  };
  GisSetDialogTables(std::move(open), std::move(save));
}

}  // namespace

void GisRegisterLayerFormats() {
  // Registering rewrites entries in place, so a second caller must not do it
  // while layers open on other threads: calls are serialized, and one that
  // finds the list as the last call left it changes nothing. A list cleared
  // or changed since (tests register formats of their own) is filled again.
  static std::mutex lock;
  static uint64_t filled = UINT64_MAX;
  std::lock_guard<std::mutex> guard(lock);
  if (GisLayerFormats().Generation() == filled) return;
  // Projects
  GisRegisterProjectFormats();
  // Vector
  GisRegisterLayerMapInfo();
  GisRegisterLayerE00();
  GisRegisterLayerDGN();
  GisRegisterLayerDLG();
  GisRegisterLayerDXF();
  GisRegisterLayerGPX();
  GisRegisterLayerKML();
  GisRegisterLayerGML();
  GisRegisterLayerTiger();
  GisRegisterLayerGDF();
  GisRegisterLayerSHP();
  // Grid
  GisRegisterLayerADF();
  GisRegisterLayerBT();
  GisRegisterLayerDEM();
  GisRegisterLayerDTED();
  GisRegisterLayerGRD();
  GisRegisterLayerFLT();
  // Pixel
  GisRegisterLayerTIFF();
  GisRegisterLayerIMG();
  GisRegisterLayerBIL();
  GisRegisterLayerPNG();
  GisRegisterLayerJPG();
  GisRegisterLayerBMP();
  GisRegisterLayerGIF();
  GisRegisterLayerECW();
  GisRegisterLayerCADRG();
  GisRegisterLayerMrSID();
  // Spatial data transfers: vector and raster profiles (listed last).
  GisRegisterLayerSDTS();
  GisRegisterLayerVPF();
  // Database tile stores (connection files).
  GisRegisterLayerPixelStore();
  // Web map services (addresses, not files).
  GisRegisterLayerWMS();
  // Layers stored in a database, opened through their connection files.
  GisRegisterLayerSql();
  // Simple-features SQL layers: ".kvzls" files whose Storage names them
  // (after the ".kvzls" entry, which it extends).
  GisRegisterLayerSqlOgis();
  // Warehouse layers: ".kvzls" files with Storage Geomedia (the same way).
  GisRegisterLayerSqlGm();
  // The file dialogs' tables over the formats just registered.
  GisSetDialogTablesOfFormats();
  // Viewers made from now on edit vector shapes with the shape editor.
  GisRegisterEditor();
  filled = GisLayerFormats().Generation();
}
