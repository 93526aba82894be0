// Fuzzes the DXF group reader and the DXF layer: any bytes walked group by
// group (numbers and integers of every value taken), then opened as a
// drawing from memory (blocks expanded, polylines, hatches, meshes) and its
// shapes walked. Bad content must end in the engine's error, never a crash,
// a read past the buffer or a hang.
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "engine/formats/cadxml/dxf/GisDxfGroups.h"
#include "engine/formats/cadxml/dxf/GisLayerDXF.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/OpenInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The group walk converts only what is a number (the conversions of
  // text that is none raise, and an exception a group would make each run
  // several times slower). A binary number's text is made for the first
  // few only: formatting a number costs more than reading its group, and
  // the formatting has its own target.
  try {
    TGIS_DxfGroupReader r(data, size);
    int texts = 0;
    while (r.Next()) {
      double v = 0;
      if (r.IsNumber) {
        v = r.Double();
        if (texts < 8) {
          ++texts;
          (void)r.Text();
        }
      } else if (!GisDxfParseNumber(r.Value, v)) {
        continue;
      }
      if (v == std::floor(v) && std::fabs(v) < 2e9) (void)r.Int();
    }
  } catch (const std::exception&) {
  }
  static const bool registered = [] {
    GisRegisterLayerFormats();
    return true;
  }();
  (void)registered;
  auto files = std::make_shared<cc::files::MemoryFiles>();
  // The drawing is read in place: the input outlives the layer.
  files->AddView("/fuzz/drawing.dxf", std::span<const uint8_t>(data, size));
  try {
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", "/fuzz/drawing.dxf", files);
    auto* v = dynamic_cast<TGIS_LayerVector*>(l.get());
    if (!v) return 0;
    v->UseConfig = false;
    // Block references may make a few thousand shapes, not millions (the
    // engine's bounds: minutes of one input under the sanitizers, where a
    // shape costs about 0.1 ms): a reference past these is the structure
    // error, reached as often as the expansion itself.
    if (auto* d = dynamic_cast<TGIS_LayerDXF*>(v)) {
      d->BlockShapesBound = 2000;
      d->BlockVerticesBound = 40000;
      d->BlockReferencesBound = 2000;
      d->VerticesBound = 400000;
    }
    v->Open();
    int n = 0;
    for (v->MoveFirst(GisWholeWorld(), "", true); !v->Eof() && n < 1000; v->MoveNext(), ++n) {
      TGIS_Shape* s = v->Shape();
      for (const TGIS_FieldInfo& f : v->getFields()) (void)v->GetFieldEx(s, f.Name);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
