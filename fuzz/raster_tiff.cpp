// Feeds arbitrary bytes to the TIFF layer and its decoder: the bytes are
// opened as a TIFF file, and rows of every page (grid rows, colour rows,
// native values) are read; the same bytes also go straight to each codec
// (LZW, PackBits, CCITT both ways, JPEG). Errors must be the engine's
// exceptions, never a crash, a hang or a read out of bounds.
//
// fuzz/raster_tiff.options turns libFuzzer's entropic schedule off: its
// bookkeeping (InputCorpus::UpdateFeatureFrequency) took 35 % of a run,
// libFuzzer's own time, not the decoder's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/raster/GisLayerTIFF.h"
#include "engine/raster/GisTIFFDecoder.h"
#include "platform/OpenInfo.h"

namespace {

// Rows read per page at most, spread over its height.
constexpr int32_t RowsPerPage = 48;

void codecs(const uint8_t* data, size_t size) {
  // The outputs of fixed size are made once (a fresh 4 KB output an input
  // cost more than most decodes of it); the exactly sized one is fresh.
  static std::vector<uint8_t> out(4096);
  static std::vector<uint8_t> rgb(32 * 32 * 3);
  // Cleared for every input, so that what one input decodes depends on its
  // bytes alone and a finding reproduces from its single input.
  // (memset: a fill with an int zero is a loop of checked byte stores in
  // the instrumented build.)
  std::memset(out.data(), 0, out.size());
  std::memset(rgb.data(), 0, rgb.size());
  bool corrupt = false;
  GisTIFFDecodeLZW(data, size, out.data(), out.size(), corrupt);
  // An output of a few bytes, exactly sized, so that strings cut at its end
  // are tried where any byte written past it is seen.
  std::vector<uint8_t> small(size % 61);
  GisTIFFDecodeLZW(data, size, small.data(), small.size(), corrupt);
  GisTIFFDecodePackBits(data, size, out.data(), out.size(), corrupt);
  GisTIFFDecodeCCITT(data, size, false, false, 100, 40, 13, out.data(), corrupt);
  GisTIFFDecodeCCITT(data, size, true, true, 100, 40, 13, out.data(), corrupt);
  GisTIFFDecodeJPEG(nullptr, 0, data, size, 6, 32, 32, 3, rgb.data());
  GisTIFFUndoPredictor(out.data(), 512, 2, 16, true);
}

const std::string kPath = "/fuzz/layer.tif";

void layer(const std::shared_ptr<const cc::files::FileSource>& files) {
  TGIS_LayerTIFF l;
  l.UseConfig = false;
  l.Path = kPath;
  l.FileSource = files;
  try {
    l.Open();
  } catch (const EGIS_Exception&) {
    return;
  }
  const int32_t pages = std::max(l.PageCount, l.LevelCount);
  std::vector<uint8_t> buf;
  std::vector<float> values(64);
  std::vector<double> v;  // one vector for every point asked
  for (int32_t p = 1; p <= pages; ++p) {
    try {
      if (l.LevelCount > 1) l.setPageInternal(l.LevelPages[size_t(p - 1)]);
      else l.setPage(p);
      const int32_t h = l.PageHeight, w = l.PageWidth;
      const int32_t step = std::max(1, h / RowsPerPage);
      buf.assign(size_t(std::min(w, 4096)) * 3 + 3, 0);
      for (int32_t r = 0; r < h; r += step) {
        if (l.IsGridTIFF) l.getGridLine(buf.data(), r, 0, int32_t(buf.size() / 3 * 3));
        else l.getLine(buf.data(), r, 0, int32_t(buf.size()));
        l.getNativeLine(values, r, 0, 16);
        v.clear();
        l.getNativeValue(TPoint{w / 2, r}, v);
      }
    } catch (const EGIS_Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  codecs(data, size);
  // The layer reads the bytes from memory, through its file source, as it
  // would read them from the disk.
  auto files = std::make_shared<cc::files::MemoryFiles>();
  files->Add(kPath, std::vector<uint8_t>(data, data + size));
  layer(files);
  return 0;
}
