// The list of layer formats: one registration line per format, in the order
// the dialogs list them (projects, vector, grid, pixel). A new format adds
// its registration function beside its layer class and one line here.
#include "engine/layers/GisLayerFormats.h"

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

}  // namespace

void GisRegisterLayerFormats() {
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
  // Viewers made from now on edit vector shapes with the shape editor.
  GisRegisterEditor();
}
