// The list of layer formats: one registration line per format, in the order
// the dialogs list them (projects, vector, grid, pixel). A new format adds
// its registration function beside its layer class and one line here.
#include "engine/layers/GisLayerFormats.h"

#include "engine/raster/GisLayerTIFF.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

// TIFF and GeoTIFF pictures and grids: classic TIFF in either byte order.
void GisRegisterLayerTIFF() {
  TGIS_LayerFormat f;
  f.name = "TIFF";
  f.extensions = {"tif", "tiff"};
  f.identify = [](cc::ByteView head) {
    if (head.size() < 4) return cc::FormatMatch::No;
    const bool ii = head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
    const bool mm = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42;
    return ii || mm ? cc::FormatMatch::Yes : cc::FormatMatch::No;
  };
  f.kind = gisFileTypePixel;
  f.caption = "Tag Image File Format";
  f.mask = "*.TIF;*.TIFF";
  f.commonMask = "*.TIF";
  f.create = [](const std::string&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerTIFF>();
  };
  GisLayerFormats().Register(std::move(f));
}

}  // namespace

void GisRegisterLayerFormats() {
  GisRegisterLayerTIFF();
}
