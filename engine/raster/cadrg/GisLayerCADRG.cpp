#include "engine/raster/cadrg/GisLayerCADRG.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {
constexpr int32_t FrameSize = TGIS_FileCADRGDecoder::FrameSize;
constexpr int32_t FrameRowBytes = FrameSize * 3;
}  // namespace

// ---------------------------------------------------------------- child

T_LayerCADRG_Child::T_LayerCADRG_Child(TGIS_LayerCADRG* parent, int32_t boundary)
    : Decoder(parent->Decoder.get()), Parent(parent), Boundary(boundary) {
  UseConfig = false;
}

double T_LayerCADRG_Child::ScaleOf(const std::string& text, bool grayScale, double horizontalResolution) {
  static const struct {
    const char* text;
    double denominator;
  } scales[] = {{"1:5M", 5e6},    {"1:1M", 1e6},    {"1:500K", 5e5}, {"1:250K", 2.5e5},
                {"1:100K", 1e5},  {"1:50K", 5e4},   {"1:25K", 2.5e4}, {"10M", 10},
                {"5M", 5},        {"1M", 1}};
  const std::string t = GisUpperCase(GisTrimBlanks(text));
  for (const auto& s : scales)
    if (t == s.text) return s.denominator;
  return grayScale ? horizontalResolution : 1e9;
}

void T_LayerCADRG_Child::setUp() {
  const TGIS_FileCADRG_BoundaryRec& b = Decoder->Boundaries[size_t(Boundary)];
  // Frames beyond what 32-bit pixel rows can address are refused.
  if (b.FramesNS == 0 || b.FramesEW == 0 || b.FramesNS > 1000 || b.FramesEW > 1000)
    GisRaiseBadFormat(Parent->Path);
  BitHeight = int32_t(b.FramesNS) * FrameSize;
  BitWidth = int32_t(b.FramesEW) * FrameSize;
  BitsPerPixel = 24;
  RowBytes = BitWidth * 3;
  BitmapHeader = gdi::DibInfo{};
  BitmapHeader.BitCount = 24;
  DisplayBits = 24;
  DisplayRowBytes = int32_t(gdi::DibInfo::Stride(BitWidth, 24));
  BandsCount = 3;
  Extent = GisExtent(b.NWLong, b.SWLat, b.NELong, b.NWLat);
  PixelSizeX = b.HorizInterval;
  PixelSizeY = -b.VertInterval;
  ScaleDenominator = ScaleOf(b.Scale, Decoder->GrayScale, b.HorizResolution);
  TGIS_LayerPixel::setUp();
}

int32_t T_LayerCADRG_Child::getLine(uint8_t* buffer, int32_t line, int32_t start, int32_t bytes) {
  if (line < 0 || line >= BitHeight || start < 0 || bytes <= 0) return 0;
  bytes = std::min(bytes, std::max(0, RowBytes - start));
  // The key colour in every whole pixel: one pixel, then copies doubling.
  const TGIS_FileCADRG_RGBMRec& key = Decoder->KeyColor;
  const int32_t whole = bytes - bytes % 3;
  if (whole > 0) {
    buffer[0] = key.B;
    buffer[1] = key.G;
    buffer[2] = key.R;
    for (int32_t done = 3; done < whole; done *= 2)
      std::memcpy(buffer + done, buffer, size_t(std::min(done, whole - done)));
  }
  if (bytes % 3) std::memset(buffer + whole, 0, size_t(bytes % 3));
  const TGIS_FileCADRG_BoundaryRec& b = Decoder->Boundaries[size_t(Boundary)];
  const int32_t frameRow = int32_t(b.FramesNS) - 1 - line / FrameSize;
  int32_t column = start / FrameRowBytes;
  const int32_t firstPixel = (start / 3) % FrameSize;
  int32_t done = 0;
  int32_t frame = Decoder->FindFrame(Boundary, frameRow, column);
  if (frame >= 0) done = Decoder->GetFrameRowRGB(frame, line % FrameSize, buffer, bytes, firstPixel);
  else done = FrameRowBytes - firstPixel * 3;
  while (done < bytes && ++column < int32_t(b.FramesEW)) {
    frame = Decoder->FindFrame(Boundary, frameRow, column);
    if (frame >= 0) done += Decoder->GetFrameRowRGB(frame, line % FrameSize, buffer + done, bytes - done, 0);
    else done += FrameRowBytes;
  }
  return bytes;
}

bool T_LayerCADRG_Child::prepareMasks() {
  // With a viewer the parameters' set-up makes the masks afresh; without
  // one they are made here from the current parameters.
  setupParams();
  const bool masks = TransparencyActive || TransparentColor[3] == 255;
  if (masks && (!Viewer || !masksReady_)) prepTransparent();
  return masks;
}

bool T_LayerCADRG_Child::GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid) {
  // Pixels the drawing leaves transparent are no-data.
  prepareMasks();
  return TGIS_LayerPixel::GetGrid(extent, grid);
}

bool T_LayerCADRG_Child::GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) {
  Bitmap24 drawn;
  drawn.Assign(bitmap);
  if (!TGIS_LayerPixel::GetBitmapInternal(extent, drawn)) return false;
  // What the drawing leaves transparent is not written: the key colour,
  // and the layer's transparent zones and colour (the masks hold them as
  // the drawing's corrections show them).
  const bool masks = prepareMasks();
  const TGIS_FileCADRG_RGBMRec& k = Decoder->KeyColor;
  const uint32_t key = Bitmap24::RGB(k.R, k.G, k.B);
  // Whether a colour is hidden, for the last colour met (a frame has at
  // most 217 colours, and neighbours share them).
  uint32_t last = key;
  bool lastHidden = true;
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      const uint32_t c = drawn.Pixel(x, y);
      if (c != last) {
        last = c;
        lastHidden = false;
        if (masks) {
          // Bitmap colours are 0x00BBGGRR; the masks are of pixel-order
          // colours (0x00RRGGBB).
          const uint32_t s = correctPixel((c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF));
          lastHidden = MaskBlue[s & 0xFF] && MaskGreen[(s >> 8) & 0xFF] && MaskRed[(s >> 16) & 0xFF];
        }
      }
      if (c != key && !lastHidden) bitmap.SetPixel(x, y, c);
    }
  return true;
}

// ---------------------------------------------------------------- parent

TGIS_LayerCADRG::TGIS_LayerCADRG() = default;
TGIS_LayerCADRG::~TGIS_LayerCADRG() {
  Children.clear();
}

void TGIS_LayerCADRG::setUp() {
  const FilesInfoScope files(*this, cc::limits::MaxCadrgFileBytes);
  std::vector<uint8_t> toc;
  readMainFile(toc, cc::limits::MaxCadrgFileBytes);
  Decoder = std::make_unique<TGIS_FileCADRGDecoder>(Path, std::move(toc), FileSource);
  Children.clear();
  TGIS_Extent extent = GisNoWorld();
  for (size_t i = 0; i < Decoder->Boundaries.size(); ++i) {
    const double lat = Decoder->Boundaries[i].NWLat;
    if (!(lat >= -180 && lat <= 180)) continue;
    auto child = std::make_unique<T_LayerCADRG_Child>(this, int32_t(i));
    child->FileSource = FileSource;
    child->TransparentColor = TransparentColor;
    child->HistogramUnsupported = true;
    child->setUp();
    extent = GisIsNoWorld(extent) ? child->Extent : GisMaxExtent(extent, child->Extent);
    Children.push_back(std::move(child));
  }
  std::stable_sort(Children.begin(), Children.end(), [](const auto& a, const auto& b) {
    return a->ScaleDenominator > b->ScaleDenominator;
  });
  TGIS_LayerAbstract::setUp();
  // The layer's pixel geometry is the finest group's over the whole extent,
  // so that a caller that steps through its pixels (picks, extraction
  // sizes) meets the pixels the frames show.
  const T_LayerCADRG_Child* finest = nullptr;
  for (const auto& c : Children)
    if (c->PixelSizeX > 0 && (!finest || c->PixelSizeX < finest->PixelSizeX)) finest = c.get();
  if (finest && !GisIsNoWorld(extent) && finest->PixelSizeY < 0) {
    BitWidth = std::max(1, int32_t(std::lround((extent.XMax - extent.XMin) / finest->PixelSizeX)));
    BitHeight = std::max(1, int32_t(std::lround((extent.YMax - extent.YMin) / -finest->PixelSizeY)));
    FileWidth = BitWidth;
    FileHeight = BitHeight;
  }
  // Through setExtent, so that the projected extent by which a viewer
  // chooses the layers it paints is the same.
  Extent = GisNoWorld();
  setExtent(extent);
  UseConfig = false;
  HistogramUnsupported = true;
  stampOpenTime();
  FileInfo = "CADRG - Compressed ARC Digitized Raster Graphics (TOC)\r\n" +
             std::to_string(Children.size()) + " frame group(s); " + std::to_string(Decoder->Frames.size()) +
             " frame(s)\r\n";
}

void TGIS_LayerCADRG::ReadConfig() {
  TGIS_LayerPixel::ReadConfig();
  const TGIS_FileCADRG_RGBMRec key{1, 8, 22, 0};
  TransparentColor = {key.B, key.G, key.R, 255};
  for (auto& c : Children) c->TransparentColor = TransparentColor;
}

std::vector<T_LayerCADRG_Child*> TGIS_LayerCADRG::visibleChildren() {
  std::vector<T_LayerCADRG_Child*> out;
  // The visible extent in the layer's coordinates (the viewer may turn the
  // layer or be in other units or another projection).
  const TGIS_Extent visible = Viewer ? extentInLayer(Viewer->getVisibleExtent()) : GisNoWorld();
  for (auto& c : Children) {
    if (Viewer && !GisIsCommonExtent(c->Extent, visible)) continue;
    // The group draws as the layer is set to: its viewer, its coordinates
    // (units, projection, so that it lies where the layer does), its
    // rendering parameters (brightness, inversion, zones ...) and its
    // transparency.
    c->Viewer = Viewer;
    c->Units.Assign(Units);
    c->setProjection(Projection.get());
    c->RecalcProjectedExtent();
    c->ParamsList->Assign(*ParamsList);
    c->Transparency = Transparency;
    c->IncrementalPaint = IncrementalPaint;
    c->TransparentColor = TransparentColor;
    out.push_back(c.get());
  }
  return out;
}

void TGIS_LayerCADRG::Draw() {
  DrawResult = false;
  for (T_LayerCADRG_Child* c : visibleChildren()) {
    c->Draw();
    DrawResult = DrawResult || c->DrawResult;
  }
}

void TGIS_LayerCADRG::setGridImage(bool on) {
  if (on != IsGridImage) {
    IsGridImage = on;
    if (on) {
      MinZ = 0;
      MaxZ = 255;
    }
  }
  for (auto& c : Children) c->setGridImage(on);
}

bool TGIS_LayerCADRG::GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid) {
  // As the groups are drawn: coarsest first, each finer one over it, and a
  // cell a finer group has no value for (the key colour, a missing frame
  // or subframe) keeps the value of the group beneath. Where no group has
  // a value, a group that covers the cell gives it no-data.
  if (grid.empty() || grid[0].empty()) return false;
  const size_t rows = grid.size(), cols = grid[0].size();
  for (const TGIS_SingleArray& r : grid)
    if (r.size() < cols) return false;
  constexpr float Untouched = std::numeric_limits<float>::quiet_NaN();
  constexpr float Void = 32768.0f;  // the no-data value of extracted cells
  std::vector<uint8_t> valued(rows * cols, 0);
  TGIS_GridArray part(rows, TGIS_SingleArray(cols, Untouched));
  bool any = false;
  for (T_LayerCADRG_Child* c : visibleChildren()) {
    for (TGIS_SingleArray& r : part) std::fill(r.begin(), r.end(), Untouched);
    if (!c->GetGrid(extent, part)) continue;
    any = true;
    for (size_t y = 0; y < rows; ++y)
      for (size_t x = 0; x < cols; ++x) {
        const float v = part[y][x];
        if (std::isnan(v)) continue;
        if (v != Void) {
          grid[y][x] = v;
          valued[y * cols + x] = 1;
        } else if (!valued[y * cols + x]) {
          grid[y][x] = v;
        }
      }
  }
  return any;
}

bool TGIS_LayerCADRG::Locate(const TGIS_Point& point, std::array<uint8_t, 3>& rgb, TGIS_DoubleArray& values,
                             bool& transparent) {
  if (point.X < Extent.XMin || point.X > Extent.XMax || point.Y < Extent.YMin || point.Y > Extent.YMax)
    return false;
  if (Viewer && Viewer->MinimumPaint && !IncrementalPaint) return false;
  // The map shows there the topmost (finest) group whose pixel is not
  // transparent: the key colour and the layer's transparent zones let the
  // groups beneath show. With none such, the topmost group's transparent
  // answer.
  const std::vector<T_LayerCADRG_Child*> children = visibleChildren();
  const TGIS_FileCADRG_RGBMRec& k = Decoder->KeyColor;
  bool found = false;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    std::array<uint8_t, 3> r{};
    TGIS_DoubleArray v;
    bool t = false;
    (*it)->prepareMasks();
    if (!(*it)->Locate(point, r, v, t)) continue;
    const bool key = v.size() == 3 && v[0] == k.B && v[1] == k.G && v[2] == k.R;
    if (!found || (!key && !t)) {
      rgb = r;
      values = v;
      transparent = t || key;
      found = true;
    }
    if (!key && !t) break;
  }
  return found;
}

bool TGIS_LayerCADRG::GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) {
  const TGIS_FileCADRG_RGBMRec key{1, 8, 22, 0};
  bitmap.Fill(Bitmap24::RGB(key.R, key.G, key.B));
  bool any = false;
  for (T_LayerCADRG_Child* c : visibleChildren()) any = c->GetBitmapInternal(extent, bitmap) || any;
  return any;
}

void GisRegisterLayerCADRG() {
  TGIS_LayerFormat f;
  f.name = "CADRG";
  f.description = "CADRG";
  f.extensions = {"TOC"};
  // The header names its own file: "A.TOC" for a table of contents.
  f.identify = [](cc::ByteView head) {
    const int64_t at = GisCADRGHeaderStart(head.data(), head.size());
    if (at < 0 || size_t(at) + 15 > head.size()) return cc::FormatMatch::Maybe;
    std::string name(reinterpret_cast<const char*>(head.data()) + at + 3, 12);
    return GisSameText(GisTrimBlanks(name), "A.TOC") ? cc::FormatMatch::Yes : cc::FormatMatch::Maybe;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerCADRG>();
  };
  GisLayerFormats().Register(std::move(f));
}
