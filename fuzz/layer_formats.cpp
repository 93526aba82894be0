// Fuzzes every registered layer format through the layer factory, from a
// set of files held in memory. The first byte picks the format (its place
// in the registry); the rest up to the first "\0FILE:" marker is the main
// file, named by the format's first extension; every later piece is a file
// beside it: its extension (or, starting with "/", its name in the folder)
// up to the first line end, then its bytes. The
// layer is opened and walked (a vector layer's shapes and values, a pixel
// layer's values and rows). Bad content must end in the engine's error, never a
// crash, a read past a buffer or a hang.
//
// What an input costs. The target reaches some 80,000 coverage features
// across the formats; libFuzzer's entropic schedule looks every feature of
// every run up in its list of rare features, which grows with them, and
// took six tenths of each run: fuzz/layer_formats.options turns the
// schedule off (more code is reached in the same time without it), and
// libFuzzer's pass rereading the corpus folder every second (some twentieth
// of a run, for a folder only this run writes). Each
// function first reached was named in the log through the symbolizer, a
// second process that reads the target's debugging data (over 100 MB)
// before its first answer and waits for it on every one: some tenths of
// a few seconds' run. The fuzz script turns those lines off for every
// target (-print_funcs=0);
// what is reached is the same, the closing statistics still count it,
// and a failure's report is named as before. The seeds (fuzz/make_layer_seeds.py) are a few KB where a format allows:
// the XML entity bombs are made of one long entity, which reaches the
// parser's bound in a few thousand expansions where a bomb of three-letter
// entities takes millions; the long texts are just longer than one parsed
// piece; the CADRG frame is the frame target's 31 KB one; the JPEG 2000 picture is
// compressed with loss (4 KB, where the lossless fixture is 73 KB and took
// tens of milliseconds a run to decode).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/OpenInfo.h"

namespace {

constexpr std::string_view kMarker("\0FILE:", 6);
constexpr int kMostShapes = 1000;

// The first marker at or after pos (npos: none), found with memmem in one
// pass: binary files are full of NUL bytes, and a find that compared the
// rest of the marker at each (through memcmp, with the sanitizer's and
// the fuzzer's hooks on every call) took some twentieth of a run.
size_t findMarker(std::string_view input, size_t pos) {
  if (pos >= input.size()) return std::string_view::npos;
  const void* at = memmem(input.data() + pos, input.size() - pos, kMarker.data(), kMarker.size());
  return at ? size_t(static_cast<const char*>(at) - input.data()) : std::string_view::npos;
}

// The formats the first byte picks from: the registry is filled once and
// only read afterwards.
const std::vector<const TGIS_LayerFormat*>& fuzzedFormats() {
  static const std::vector<const TGIS_LayerFormat*> formats = [] {
    GisRegisterLayerFormats();
    std::vector<const TGIS_LayerFormat*> list;
    for (const TGIS_LayerFormat& f : GisLayerFormats().Entries())
      if (f.create && !f.serverPaths && !f.extensions.empty()) list.push_back(&f);
    return list;
  }();
  return formats;
}

// A pixel layer: values at a few points and a few whole rows through its
// row reader, as the dump and the drawing take them.
void walkPixels(TGIS_LayerPixel& p) {
  const int32_t w = p.BitWidth, h = p.BitHeight;
  if (w <= 0 || h <= 0) return;
  std::vector<double> values;
  std::vector<float> line(size_t(std::min(w, 4096)));
  std::vector<uint8_t> row(line.size() * 3 + 3);
  for (int32_t r : {0, h / 2, h - 1}) {
    for (int32_t c : {0, w / 2, w - 1}) p.getNativeValue(TPoint{c, r}, values);
    p.getNativeLine(line, r, 0, int32_t(line.size()));
    if (p.LineReader) (p.*(p.LineReader))(row.data(), r, 0, int32_t(line.size()) * 3);
  }
}

void walk(TGIS_LayerAbstract& layer) {
  if (auto* p = dynamic_cast<TGIS_LayerPixel*>(&layer)) walkPixels(*p);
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
  const std::vector<const TGIS_LayerFormat*>& formats = fuzzedFormats();
  if (size < 1) return 0;
  if (formats.empty()) return 0;
  const TGIS_LayerFormat& format = *formats[data[0] % formats.size()];

  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto files = std::make_shared<cc::files::MemoryFiles>();
  const std::string main = "/fuzz/layer." + format.extensions.front();
  size_t pos = 0;
  bool first = true;
  while (pos <= input.size()) {
    size_t end = findMarker(input, pos);
    if (end == std::string_view::npos) end = input.size();
    std::string_view piece = input.substr(pos, end - pos);
    std::string name = main;
    if (!first) {
      const size_t lf = piece.find('\n');
      const std::string_view ext = piece.substr(0, std::min(lf, size_t(16)));
      // An extension names the file beside the main one; a name starting
      // with "/" a file of the folder (a coverage's hdr.adf).
      name = (ext.substr(0, 1) == "/" ? "/fuzz" : "/fuzz/layer") + std::string(ext);
      piece.remove_prefix(lf == std::string_view::npos ? piece.size() : lf + 1);
    }
    // The files are read in place: the input outlives the layer.
    files->AddView(name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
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
