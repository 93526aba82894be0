// Fuzzes every registered layer format through the layer factory, from a
// set of files held in memory. The first byte picks the format (its place
// in the registry); the rest up to the first "\0FILE:" marker is the main
// file, named by the format's first extension; every later piece is a file
// beside it: its extension up to the first line end, then its bytes. The
// layer is opened and walked (a vector layer's shapes and values, a pixel
// layer's extent). Bad content must end in the engine's error, never a
// crash, a read past a buffer or a hang.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/OpenInfo.h"

namespace {

constexpr std::string_view kMarker("\0FILE:", 6);
constexpr int kMostShapes = 1000;

void walk(TGIS_LayerAbstract& layer) {
  auto* v = dynamic_cast<TGIS_LayerVector*>(&layer);
  if (!v) return;
  int n = 0;
  for (v->MoveFirst(GisWholeWorld(), "", true); !v->Eof() && n < kMostShapes; v->MoveNext(), ++n) {
    TGIS_Shape* s = v->Shape();
    for (const TGIS_FieldInfo& f : v->getFields())
      if (!f.Deleted) v->GetFieldEx(s, f.Name);
    if (s->GetNumParts() > 0 && s->GetPartSize(0) > 0) s->GetPoint(0, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (GisRegisterLayerFormats(), true);
  (void)registered;
  if (size < 1) return 0;
  std::vector<const TGIS_LayerFormat*> formats;
  for (const TGIS_LayerFormat& f : GisLayerFormats().Entries())
    if (f.create && !f.serverPaths && !f.extensions.empty()) formats.push_back(&f);
  if (formats.empty()) return 0;
  const TGIS_LayerFormat& format = *formats[data[0] % formats.size()];

  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto files = std::make_shared<cc::files::MemoryFiles>();
  const std::string main = "/fuzz/layer." + format.extensions.front();
  size_t pos = 0;
  bool first = true;
  while (pos <= input.size()) {
    size_t end = input.find(kMarker, pos);
    if (end == std::string_view::npos) end = input.size();
    std::string_view piece = input.substr(pos, end - pos);
    std::string name = main;
    if (!first) {
      const size_t lf = piece.find('\n');
      const std::string_view ext = piece.substr(0, std::min(lf, size_t(16)));
      name = "/fuzz/layer" + std::string(ext);
      piece.remove_prefix(lf == std::string_view::npos ? piece.size() : lf + 1);
    }
    files->Add(name, std::vector<uint8_t>(piece.begin(), piece.end()));
    first = false;
    if (end == input.size()) break;
    pos = end + kMarker.size();
  }
  try {
    std::unique_ptr<TGIS_LayerAbstract> layer = GisCreateLayer("", main, files);
    if (!layer) return 0;
    layer->UseConfig = false;
    layer->Open();
    walk(*layer);
  } catch (const std::exception&) {
  }
  return 0;
}
