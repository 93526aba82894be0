#include "engine/raster/png/GisLayerPNG.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A pixel drawn over black and over white differs by 255 x (1 - alpha) in
// each channel: more than this means alpha below one half, a pixel shown
// as transparent when the layer does not blend.
constexpr int TransparentDifference = 127;

// The colour the pixel layer draws for pure black.
constexpr uint32_t SafeBlack = 0x010101;

uint32_t pixelOf(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

}  // namespace

TGIS_LayerPNG::TGIS_LayerPNG() { SubType.insert(gisLayerSubTypePersistent); }

TGIS_LayerPNG::~TGIS_LayerPNG() = default;

void TGIS_LayerPNG::decode(bool choosingKey) {
  std::vector<uint8_t> bytes;
  readMainFile(bytes, cc::limits::MaxPictureFileBytes);
  if (bytes.size() < 8 || std::memcmp(bytes.data(), PngSignature, 8) != 0) GisRaiseBadFormat(Path);
  try {
    auto png = std::make_unique<TPNGObject>();
    png->LoadFromMemory(bytes.data(), bytes.size());
    bytes = {};
    const int32_t w = png->GetWidth(), h = png->GetHeight();
    if (w <= 0 || h <= 0) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
    const TRect all{0, 0, w, h};

    // Raw colours: the picture drawn with its transparency removed.
    auto bitmap = std::make_unique<Bitmap24>(w, h);
    {
      TPNGObject opaque(*png);
      opaque.RemoveTransparency();
      if (TChunktRNS* t = opaque.Chunks.FindChunk<TChunktRNS>()) opaque.Chunks.RemoveChunk(t);
      opaque.Draw(*bitmap, all);
    }
    const TPNGTransparencyMode mode = png->GetTransparencyMode();
    if (choosingKey) {
      TransparencyKind = 0;
      HasAlpha = false;
      if (mode == ptmBit) {
        TransparencyKind = 1;
      } else if (mode == ptmPartial) {
        const bool blends = png->GetAlphaScanline(0) != nullptr && Viewer && Viewer->CachedPaint;
        if (blends) {
          HasAlpha = true;
          NeedsBitmapPrint = true;
        } else {
          TransparencyKind = 1;
        }
      }
    }
    if (TransparencyKind == 1) {
      // Which pixels are transparent: drawn over black and over white.
      Bitmap24 black(w, h), white(w, h);
      white.Fill(0xFFFFFF);
      png->Draw(black, all);
      png->Draw(white, all);
      std::vector<uint8_t> hidden(size_t(w) * size_t(h), 0);
      // The colours opaque pixels show: a sorted list for a picture of
      // fewer pixels than a bit for every colour takes room (2 MB, which
      // every small picture made and cleared), else those bits.
      const bool listed = uint64_t(w) * uint64_t(h) <= (uint64_t(1) << 24) / 32;
      std::vector<uint32_t> shown;
      std::vector<uint64_t> used(choosingKey && !listed ? (1u << 24) / 64 : 0, 0);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* b = black.ScanLine(y);
        const uint8_t* wt = white.ScanLine(y);
        const uint8_t* raw = bitmap->ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
          const int d = std::max({wt[x * 3] - b[x * 3], wt[x * 3 + 1] - b[x * 3 + 1],
                                  wt[x * 3 + 2] - b[x * 3 + 2]});
          if (d > TransparentDifference) {
            hidden[size_t(y) * size_t(w) + size_t(x)] = 1;
          } else if (choosingKey) {
            // Pure black is drawn as the safe black (1, 1, 1): that colour
            // is then taken, so that no key hides a black pixel.
            uint32_t c = pixelOf(raw + x * 3);
            if (c == 0) c = SafeBlack;
            if (listed)
              shown.push_back(c);
            else
              used[c / 64] |= uint64_t(1) << (c % 64);
          }
        }
      }
      if (choosingKey) {
        // The picture's own transparent colour when no opaque pixel shows
        // it (and it is not black, which drawing keeps apart from the
        // masks), else the first colour from the safe black upwards that no
        // opaque pixel shows (there is always one for pictures of fewer
        // than 2^24 pixels; the last colour else).
        uint32_t key = 0xFFFFFF;
        // In the bytes' order (blue lowest), as pixelOf reads them.
        const uint32_t ownBgr = GisColorToPixel(png->GetTransparentColor()) & 0xFFFFFF;
        std::sort(shown.begin(), shown.end());
        shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
        auto isUsed = [&](uint32_t c) {
          return listed ? std::binary_search(shown.begin(), shown.end(), c) : bool((used[c / 64] >> (c % 64)) & 1);
        };
        if (mode == ptmBit && ownBgr != 0 && !isUsed(ownBgr)) {
          key = ownBgr;
        } else if (listed) {
          // The first colour from the safe black up that the list skips.
          auto next = std::lower_bound(shown.begin(), shown.end(), SafeBlack);
          for (uint32_t c = SafeBlack; c < (1u << 24); ++c, ++next)
            if (next == shown.end() || *next != c) {
              key = c;
              break;
            }
        } else {
          for (uint32_t c = SafeBlack; c < (1u << 24); ++c)
            if (!isUsed(c)) {
              key = c;
              break;
            }
        }
        // A TColor has red lowest.
        TransparentValue = TColor(GisColorToPixel(key));
      }
      const uint8_t kb = uint8_t(TransparentValue >> 16), kg = uint8_t(TransparentValue >> 8),
                    kr = uint8_t(TransparentValue);
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* raw = bitmap->ScanLine(y);
        for (int32_t x = 0; x < w; ++x)
          if (hidden[size_t(y) * size_t(w) + size_t(x)]) {
            raw[x * 3] = kb;
            raw[x * 3 + 1] = kg;
            raw[x * 3 + 2] = kr;
          }
      }
    }
    PngBitmap = std::move(bitmap);
    if (HasAlpha) Png = std::move(png);
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0, std::string(", ") + e.what());
  }
}

void TGIS_LayerPNG::setUp() {
  const FilesInfoScope files(*this, cc::limits::MaxPictureFileBytes);
  decode(true);
  BitHeight = PngBitmap->Height();
  BitWidth = PngBitmap->Width();
  BitsPerPixel = 24;
  RowBytes = BitWidth * 3;
  BitmapHeader = gdi::DibInfo{};
  BitmapHeader.BitCount = 24;
  DisplayBits = 24;
  DisplayRowBytes = RowBytes;
  setWorldFile(".pgw");
  if (TransparencyKind == 1)
    TransparentColor = {uint8_t(TransparentValue >> 16), uint8_t(TransparentValue >> 8),
                        uint8_t(TransparentValue), 255};
  TGIS_LayerPixel::setUp();
  stampOpenTime();
  FileInfo = "Portable Network Graphic (PNG)\r\n" + std::to_string(BitWidth) + " x " +
             std::to_string(BitHeight) + ", 24 bit";
  if (!HasAlpha) Png.reset();
}

void TGIS_LayerPNG::Alive() {
  TGIS_LayerAbstract::Alive();
  if (!PngBitmap) decode(false);
}

void TGIS_LayerPNG::Dormant() {
  TGIS_LayerPixel::Dormant();
  PngBitmap.reset();
  Png.reset();
}

int32_t TGIS_LayerPNG::getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  if (!PngBitmap) Alive();
  if (!PngBitmap || row < 0 || row >= PngBitmap->Height() || offset < 0 || bytes <= 0) return 0;
  const int32_t n = std::min<int32_t>(bytes, std::max(0, PngBitmap->Width() * 3 - offset));
  if (n > 0) std::memcpy(buffer, PngBitmap->ScanLine(row) + offset, size_t(n));
  return n;
}

int32_t TGIS_LayerPNG::getAlphaLine(uint8_t* buffer, int32_t row, int32_t first, int32_t count) {
  if (!PngBitmap) Alive();
  if (!Png || row < 0 || row >= Png->GetHeight() || first < 0 || count <= 0) return 0;
  const uint8_t* a = Png->GetAlphaScanline(row);
  if (!a) return 0;
  const int32_t n = std::min(count, std::max(0, Png->GetWidth() - first));
  if (n > 0) std::memcpy(buffer, a + first, size_t(n));
  return n;
}

void GisRegisterLayerPNG() {
  TGIS_LayerFormat f;
  f.name = "PNG";
  f.description = "Portable Network Graphic";
  f.extensions = {"PNG"};
  f.identify = [](cc::ByteView head) {
    return head.size() >= 8 && std::memcmp(head.data(), PngSignature, 8) == 0 ? cc::FormatMatch::Yes
                                                                             : cc::FormatMatch::No;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerPNG>();
  };
  GisLayerFormats().Register(std::move(f));
}
