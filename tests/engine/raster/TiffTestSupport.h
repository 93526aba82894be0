// The TIFF layer opened on a file as the tests open it (without the
// configuration file, raising what the open raises), and a page as libtiff
// decodes it, the reference of the layer's rows.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/raster/GisLayerTIFF.h"

namespace raster_test {

// The layer is returned already opened. If Open throws, the exception leaves this function and the
// unique_ptr frees the layer, so callers see the open's own error.
inline std::unique_ptr<TGIS_LayerTIFF> OpenTiff(const std::string& path) {
  auto l = std::make_unique<TGIS_LayerTIFF>();
  l->UseConfig = false;
  l->Path = path;
  l->Open();
  return l;
}

// The page as libtiff decodes it: rows of the page's packed bytes, samples
// in the machine's (little-endian) order, colour JPEG converted to RGB.
struct LibtiffPage {
  // Stays false unless every strip or tile read succeeded. A failed read returns early with `data`
  // partly filled, so tests must check `ok` before comparing rows.
  bool ok = false;
  uint32_t width = 0, height = 0;
  uint16_t bps = 0, spp = 0, photometric = 0, compression = 0;
  uint16_t sampleFormat = 1;  // 1 unsigned, 2 signed, 3 floating point
  // Packed bytes of one row across all samples, rounded up to whole bytes.
  size_t rowBytes = 0;
  std::vector<uint8_t> data;
};

inline LibtiffPage LibtiffPageOf(const std::string& path, int page) {
  // The GeoTIFF tags are unknown to plain libtiff: no warnings for them.
  TIFFSetWarningHandler(nullptr);
  LibtiffPage p;
  // TIFFClose is the deleter, so the file is closed on every early return as well as at the end.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
  // `page` counts from 1: page 1 reads directory 0.
  if (!tif || !TIFFSetDirectory(tif.get(), tdir_t(page - 1))) return p;
  TIFF* t = tif.get();
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &p.compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &p.sampleFormat);
  // Set before any read so libtiff's JPEG codec hands out RGB instead of YCbCr samples.
  if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  // For example, width 5, one 1-bit sample gives (5 + 7) / 8 = 1 byte; width 3, three 8-bit
  // samples gives 9 bytes.
  p.rowBytes = (size_t(p.width) * p.spp * p.bps + 7) / 8;
  p.data.assign(p.rowBytes * p.height, 0);
  if (planar == PLANARCONFIG_SEPARATE) {
    // Separate planes: each plane's rows, interleaved by sample.
    const size_t sb = p.bps / 8;
    std::vector<uint8_t> plane(size_t(p.width) * sb * p.height);
    for (uint16_t k = 0; k < p.spp; ++k) {
      if (TIFFIsTiled(t)) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
        // Edge tiles decode at full tile size; only the part inside the image is copied below.
        std::vector<uint8_t> buf(size_t(TIFFTileSize(t)));
        for (uint32_t y = 0; y < p.height; y += tl)
          for (uint32_t x = 0; x < p.width; x += tw) {
            if (TIFFReadEncodedTile(t, TIFFComputeTile(t, x, y, 0, k), buf.data(), -1) < 0)
              return p;
            for (uint32_t r = 0; r < tl && y + r < p.height; ++r)
              std::memcpy(&plane[(size_t(y + r) * p.width + x) * sb], &buf[r * tw * sb],
                          std::min<size_t>(tw, p.width - x) * sb);
          }
      } else {
        for (uint32_t y = 0; y < p.height; ++y)
          if (TIFFReadScanline(t, &plane[size_t(y) * p.width * sb], y, k) < 0) return p;
      }
      // Pixel i sits in row i / width at column i % width, and sample k goes to byte (column * spp
      // + k) * sb of that row. With width 4, spp 3 and sb 1, i = 5 lands in row 1 at byte 3 + k.
      for (size_t i = 0; i < size_t(p.width) * p.height; ++i)
        std::memcpy(&p.data[(i / p.width) * p.rowBytes + ((i % p.width) * p.spp + k) * sb],
                    &plane[i * sb], sb);
    }
  } else if (TIFFIsTiled(t)) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
    // Bytes of one tile row. `b0` is where tile column x starts in an image row, and `n` clips the
    // last tile to the row's end. Width 100, tile width 64, three 8-bit samples: rowBytes 300,
    // tileRow 192, and at x = 64, b0 = 192 and n = min(192, 108) = 108.
    const size_t tileRow = (size_t(tw) * p.spp * p.bps + 7) / 8;
    std::vector<uint8_t> buf(size_t(TIFFTileSize(t)));
    for (uint32_t y = 0; y < p.height; y += tl)
      for (uint32_t x = 0; x < p.width; x += tw) {
        if (TIFFReadEncodedTile(t, TIFFComputeTile(t, x, y, 0, 0), buf.data(), -1) < 0) return p;
        const size_t b0 = size_t(x) * p.spp * p.bps / 8;
        const size_t n = std::min(tileRow, p.rowBytes - b0);
        for (uint32_t r = 0; r < tl && y + r < p.height; ++r)
          std::memcpy(&p.data[size_t(y + r) * p.rowBytes + b0], &buf[r * tileRow], n);
      }
  } else {
    // Defaults to the page height and is clamped to it, so strip s starts at row s * rps and a
    // short last strip stops at the height.
    uint32_t rps = p.height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::min(rps, p.height);
    std::vector<uint8_t> buf(size_t(TIFFStripSize(t)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
      const tmsize_t got = TIFFReadEncodedStrip(t, s, buf.data(), -1);
      if (got < 0) return p;
      const uint32_t y0 = s * rps;
      for (uint32_t r = 0; r < rps && y0 + r < p.height; ++r)
        std::memcpy(&p.data[size_t(y0 + r) * p.rowBytes], &buf[r * p.rowBytes], p.rowBytes);
    }
  }
  p.ok = true;
  return p;
}

}  // namespace raster_test
