// JPEG 2000 through OpenJPEG behind the decoding library interface the ECW
// and JPEG 2000 layer loads at run time (engine/raster/ecw/NCSEcwApi.h).
//
// A view decodes the requested rectangle at the coarsest resolution level
// that still has at least the requested number of pixels across and down
// (so a quarter-size view of the whole image is OpenJPEG's level 2), then
// maps it to the requested size by nearest pixel. Components of more than
// 8 bits are shifted down to 8; one or two components give grey.
//
// The placement comes from the file's GeoJP2 or GMLJP2 box (Jp2Placement);
// without either, the top-left corner is 0, 0 and a cell is 1 x 1 of
// unknown units.
//
// ECW is not read: the decoder for it is not free software. Files that are
// neither a JP2 file nor a raw codestream, addresses and anything else give
// an error code.
#include <openjpeg.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/raster/ecw/NCSEcwApi.h"
#include "engine/raster/ecw/decoder/Jp2Placement.h"

#define NCS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Error { Ok = 0, ErrorArgument = 1, ErrorOpen = 2, ErrorFormat = 3, ErrorDecode = 4, ErrorMemory = 5 };

// Largest view delivered (bytes of BGR rows).
constexpr uint64_t MaxViewBytes = uint64_t(1) << 30;
// A resolution level of at most this many samples (all components) is
// decoded whole and kept, so that the views of a small picture (a row
// here, a row there) cost one decoding, not one each.
constexpr uint64_t MaxKeptLevelSamples = uint64_t(1) << 22;

void destroyImage(opj_image_t* image) {
  if (image) opj_image_destroy(image);
}
using ImagePtr = std::unique_ptr<opj_image_t, decltype(&destroyImage)>;

void quiet(const char*, void*) {}

struct Memory {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
};

}  // namespace

struct NCSFileView {
  std::string path;
  Memory memory;
  bool fromMemory = false;
  OPJ_CODEC_FORMAT codec = OPJ_CODEC_JP2;
  uint32_t levels = 1;
  NCSFileViewFileInfo info{};
  NCSFileViewSetInfo set{};
  std::vector<uint8_t> rows;
  uint32_t width = 0, height = 0, next = 0;
  // The last whole level decoded (see MaxKeptLevelSamples), and the levels
  // not decoded whole (too large, or failing so).
  ImagePtr kept{nullptr, destroyImage};
  uint32_t keptLevel = 0;
  uint32_t notWhole = 0;
};

namespace {

OPJ_SIZE_T memRead(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<Memory*>(user);
  if (m->pos >= m->size) return OPJ_SIZE_T(-1);
  const uint64_t k = std::min<uint64_t>(n, m->size - m->pos);
  std::memcpy(buffer, m->data + m->pos, size_t(k));
  m->pos += k;
  return OPJ_SIZE_T(k);
}
OPJ_OFF_T memSkip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<Memory*>(user);
  if (n < 0 && uint64_t(-n) > m->pos) return -1;
  m->pos = std::min<uint64_t>(m->size, uint64_t(OPJ_OFF_T(m->pos) + n));
  return n;
}
OPJ_BOOL memSeek(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<Memory*>(user);
  if (n < 0 || uint64_t(n) > m->size) return OPJ_FALSE;
  m->pos = uint64_t(n);
  return OPJ_TRUE;
}

struct Decoder {
  opj_stream_t* stream = nullptr;
  opj_codec_t* codec = nullptr;
  opj_image_t* image = nullptr;
  Memory memory;
  ~Decoder() {
    destroyImage(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
  }
  // Opens the view's file and reads its header.
  bool open(NCSFileView& v) {
    if (v.fromMemory) {
      memory = v.memory;
      memory.pos = 0;
      stream = opj_stream_create(1 << 16, OPJ_TRUE);
      if (!stream) return false;
      opj_stream_set_user_data(stream, &memory, nullptr);
      opj_stream_set_user_data_length(stream, memory.size);
      opj_stream_set_read_function(stream, memRead);
      opj_stream_set_skip_function(stream, memSkip);
      opj_stream_set_seek_function(stream, memSeek);
    } else {
      stream = opj_stream_create_default_file_stream(v.path.c_str(), OPJ_TRUE);
      if (!stream) return false;
    }
    codec = opj_create_decompress(v.codec);
    if (!codec) return false;
    opj_set_error_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_info_handler(codec, quiet, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec, &params)) return false;
    // A codestream cut short is an error, not a picture with holes.
    if (!opj_decoder_set_strict_mode(codec, OPJ_TRUE)) return false;
    return opj_read_header(stream, codec, &image) != 0;
  }
};

// Samples of a level between the full-size coordinates a and b: each level
// halves a coordinate, rounding up.
uint64_t levelSpan(uint64_t a, uint64_t b, uint32_t level) {
  const uint64_t s = (uint64_t(1) << level) - 1;
  return ((b + s) >> level) - ((a + s) >> level);
}

// The codec of a file's first bytes: a JP2 signature box or a codestream.
bool codecOf(const uint8_t* head, size_t n, OPJ_CODEC_FORMAT& codec) {
  static const uint8_t jp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static const uint8_t j2k[] = {0xFF, 0x4F, 0xFF, 0x51};
  if (n >= sizeof jp2 && std::memcmp(head, jp2, sizeof jp2) == 0) codec = OPJ_CODEC_JP2;
  else if (n >= sizeof j2k && std::memcmp(head, j2k, sizeof j2k) == 0) codec = OPJ_CODEC_J2K;
  else return false;
  return true;
}

int finishOpen(std::unique_ptr<NCSFileView> v, NCSFileView** out) {
  Decoder d;
  if (!d.open(*v)) return ErrorFormat;
  const opj_image_t* im = d.image;
  if (im->numcomps == 0 || im->x1 <= im->x0 || im->y1 <= im->y0) return ErrorFormat;
  for (uint32_t c = 0; c < im->numcomps; ++c)
    if (im->comps[c].dx != 1 || im->comps[c].dy != 1 || im->comps[c].prec == 0 || im->comps[c].prec > 31)
      return ErrorFormat;
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(d.codec)) {
    v->levels = std::max<uint32_t>(1, info->m_default_tile_info.tccp_info ? info->m_default_tile_info.tccp_info[0].numresolutions : 1);
    opj_destroy_cstr_info(&info);
  }
  v->info.nSizeX = im->x1 - im->x0;
  v->info.nSizeY = im->y1 - im->y0;
  v->info.nBands = uint16_t(std::min<uint32_t>(im->numcomps, 0xFFFF));
  v->info.eCellSizeUnits = 4;
  v->info.fCellIncrementX = 1;
  v->info.fCellIncrementY = 1;
  v->info.fOriginX = 0;
  v->info.fOriginY = 0;
  if (v->codec == OPJ_CODEC_JP2) {
    jp2::Placement p;
    if (v->fromMemory) {
      const Memory m = v->memory;
      p = jp2::ReadPlacement(
          [&m](uint64_t at, void* buffer, size_t n) {
            if (at > m.size || n > m.size - at) return false;
            std::memcpy(buffer, m.data + at, n);
            return true;
          },
          m.size);
    } else if (FILE* f = std::fopen(v->path.c_str(), "rb")) {
      struct stat st;
      if (::fstat(fileno(f), &st) == 0)
        p = jp2::ReadPlacement(
            [f](uint64_t at, void* buffer, size_t n) {
              return ::fseeko(f, off_t(at), SEEK_SET) == 0 && std::fread(buffer, 1, n, f) == n;
            },
            uint64_t(st.st_size));
      std::fclose(f);
    }
    if (p.placed) {
      v->info.eCellSizeUnits = p.units;
      v->info.fCellIncrementX = p.cellX;
      v->info.fCellIncrementY = p.cellY;
      v->info.fOriginX = p.originX;
      v->info.fOriginY = p.originY;
    }
  }
  *out = v.release();
  return Ok;
}

}  // namespace

NCS_EXPORT int NCScbmOpenFileView(const char* path, NCSFileView** view, NCSRefreshCallback) {
  if (!path || !view) return ErrorArgument;
  *view = nullptr;
  const std::string p = path;
  if (p.find("://") != std::string::npos) return ErrorOpen;  // no streaming here
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return ErrorOpen;
  uint8_t head[12] = {};
  FILE* f = std::fopen(path, "rb");
  if (!f) return ErrorOpen;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  auto v = std::make_unique<NCSFileView>();
  if (!codecOf(head, n, v->codec)) return ErrorFormat;
  v->path = p;
  return finishOpen(std::move(v), view);
}

NCS_EXPORT int NCScbmOpenFileViewMemory(const uint8_t* data, uint64_t size, NCSFileView** view) {
  if (!data || !view) return ErrorArgument;
  *view = nullptr;
  auto v = std::make_unique<NCSFileView>();
  if (!codecOf(data, size_t(std::min<uint64_t>(size, 12)), v->codec)) return ErrorFormat;
  v->fromMemory = true;
  v->memory = Memory{data, size, 0};
  return finishOpen(std::move(v), view);
}

NCS_EXPORT int NCScbmCloseFileViewEx(NCSFileView* view, int) {
  delete view;
  return Ok;
}

NCS_EXPORT int NCScbmGetViewFileInfo(NCSFileView* view, NCSFileViewFileInfo** info) {
  if (!view || !info) return ErrorArgument;
  *info = &view->info;
  return Ok;
}

NCS_EXPORT int NCScbmGetViewInfo(NCSFileView* view, NCSFileViewSetInfo** info) {
  if (!view || !info) return ErrorArgument;
  *info = &view->set;
  return Ok;
}

NCS_EXPORT int NCScbmSetFileView(NCSFileView* view, uint32_t bands, uint32_t* bandList, uint32_t x0, uint32_t y0,
                                 uint32_t x1, uint32_t y1, uint32_t width, uint32_t height) {
  if (!view) return ErrorArgument;
  const NCSFileViewFileInfo& fi = view->info;
  if (x0 > x1 || y0 > y1 || x1 >= fi.nSizeX || y1 >= fi.nSizeY || width == 0 || height == 0) return ErrorArgument;
  if (uint64_t(width) * height * 3 > MaxViewBytes) return ErrorMemory;
  view->rows.clear();
  view->width = view->height = view->next = 0;
  view->set.nBlocksInView = 1;
  view->set.nBlocksAvailable = 0;
  // The coarsest level that still has the pixels asked for.
  const uint64_t areaW = uint64_t(x1) - x0 + 1, areaH = uint64_t(y1) - y0 + 1;
  uint32_t level = 0;
  while (level + 1 < view->levels && level + 1 < 32) {
    const uint64_t s = uint64_t(1) << (level + 1);
    if ((areaW + s - 1) / s < width || (areaH + s - 1) / s < height) break;
    ++level;
  }
  // The picture decoded: the whole level kept from an earlier view, else
  // the whole level when it is small (then kept), else the area alone. A
  // whole level that does not decode (a damaged part elsewhere) leaves the
  // views of that level to their areas, as they were before.
  const opj_image_t* im = nullptr;
  if (view->kept && view->keptLevel == level) im = view->kept.get();
  if (!im && level < 32 && !(view->notWhole >> level & 1u)) {
    Decoder whole;
    if (!whole.open(*view) || !opj_set_decoded_resolution_factor(whole.codec, level)) return ErrorDecode;
    const opj_image_t* head = whole.image;
    const uint64_t levelW = levelSpan(head->x0, head->x1, level), levelH = levelSpan(head->y0, head->y1, level);
    if (levelW * levelH * head->numcomps <= MaxKeptLevelSamples) {
      if (opj_set_decode_area(whole.codec, whole.image, OPJ_INT32(head->x0), OPJ_INT32(head->y0),
                              OPJ_INT32(head->x1), OPJ_INT32(head->y1)) &&
          opj_decode(whole.codec, whole.stream, whole.image) && opj_end_decompress(whole.codec, whole.stream)) {
        view->kept.reset(whole.image);
        whole.image = nullptr;
        view->keptLevel = level;
        im = view->kept.get();
      } else {
        view->notWhole |= 1u << level;
      }
    } else {
      view->notWhole |= 1u << level;
    }
  }
  Decoder d;
  if (!im) {
    if (!d.open(*view) || !opj_set_decoded_resolution_factor(d.codec, level)) return ErrorDecode;
    const opj_image_t* head = d.image;
    if (!opj_set_decode_area(d.codec, d.image, OPJ_INT32(head->x0 + x0), OPJ_INT32(head->y0 + y0),
                             OPJ_INT32(head->x0 + x1 + 1), OPJ_INT32(head->y0 + y1 + 1)))
      return ErrorDecode;
    if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream)) return ErrorDecode;
    im = d.image;
  }
  const uint32_t comps = im->numcomps;
  uint32_t pick[3] = {0, 0, 0};
  if (comps >= 3)
    for (uint32_t k = 0; k < 3; ++k) pick[k] = bandList && k < bands && bandList[k] < comps ? bandList[k] : k;
  const opj_image_comp_t& c0 = im->comps[pick[0]];
  uint64_t areaLeft = 0, areaTop = 0;  // the area's first sample within im
  uint32_t sw = c0.w, sh = c0.h;       // the area's samples across and down
  if (im == view->kept.get()) {
    // Where a decoding of the area alone would have put its first sample
    // (OpenJPEG's rounding: each level halves a coordinate, rounding up),
    // and its size.
    const uint64_t ox = im->x0, oy = im->y0;
    areaLeft = levelSpan(ox, ox + x0, level);
    areaTop = levelSpan(oy, oy + y0, level);
    sw = uint32_t(levelSpan(ox + x0, ox + uint64_t(x1) + 1, level));
    sh = uint32_t(levelSpan(oy + y0, oy + uint64_t(y1) + 1, level));
    if (areaLeft + sw > c0.w || areaTop + sh > c0.h) return ErrorDecode;
  }
  if (sw == 0 || sh == 0) return ErrorDecode;
  for (uint32_t k = 0; k < 3; ++k)
    if (!im->comps[pick[k]].data || im->comps[pick[k]].w != c0.w || im->comps[pick[k]].h != c0.h) return ErrorDecode;
  std::vector<size_t> columns;
  try {
    view->rows.assign(size_t(width) * height * 3, 0);
    columns.resize(width);
  } catch (const std::bad_alloc&) {
    return ErrorMemory;
  }
  // A sample to a byte: signed samples moved up by half their range, then
  // scaled to 8 bits (the bits above 8 dropped, fewer stretched).
  struct Scale {
    const OPJ_INT32* data;
    int64_t add;
    uint32_t prec;
    int64_t range;
    uint8_t operator()(size_t at) const {
      int64_t v = int64_t(data[at]) + add;
      if (prec > 8) v >>= (prec - 8);
      else if (prec < 8) v = v * 255 / range;
      return uint8_t(std::clamp<int64_t>(v, 0, 255));
    }
  };
  auto scaleOf = [&](uint32_t k) {
    const opj_image_comp_t& c = im->comps[pick[k]];
    return Scale{c.data, c.sgnd ? int64_t(1) << (c.prec - 1) : 0, c.prec, (int64_t(1) << c.prec) - 1};
  };
  // Blue, green and red of the row written (one band: grey).
  const Scale blue = scaleOf(comps >= 3 ? 2 : 0), green = scaleOf(comps >= 3 ? 1 : 0), red = scaleOf(0);
  // The sample column of each column written, the same for every row.
  for (uint32_t ox = 0; ox < width; ++ox) columns[ox] = size_t(areaLeft + uint64_t(ox) * sw / width);
  const size_t stride = c0.w;
  for (uint32_t oy = 0; oy < height; ++oy) {
    const size_t sy = size_t(areaTop + uint64_t(oy) * sh / height);
    const size_t rowAt = sy * stride;
    uint8_t* out = &view->rows[size_t(oy) * width * 3];
    for (uint32_t ox = 0; ox < width; ++ox) {
      const size_t at = rowAt + columns[ox];
      out[ox * 3] = blue(at);
      out[ox * 3 + 1] = green(at);
      out[ox * 3 + 2] = red(at);
    }
  }
  view->width = width;
  view->height = height;
  view->set.nBlocksAvailable = 1;
  return Ok;
}

NCS_EXPORT int NCScbmReadViewLineBGR(NCSFileView* view, uint8_t* line) {
  if (!view || !line || view->next >= view->height) return 1;
  std::memcpy(line, &view->rows[size_t(view->next) * view->width * 3], size_t(view->width) * 3);
  ++view->next;
  return 0;
}
