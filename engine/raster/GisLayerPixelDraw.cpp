// The pixel layer's renderer: row readers of palette images, the colour
// tables, transparency masks, altitude zones with the colour ramp and hill
// shading, and the drawing of the visible part in strips.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisTokenizer.h"
#include "engine/raster/GisLayerPixel.h"

namespace {

// A strip buffer is kept near this many bytes.
constexpr int64_t StripBudgetBytes = 1024000;
// Zone bounds a line leaves out.
constexpr double ZoneLowest = -3.4e38, ZoneHighest = 3.4e38;
// Flat ground shows at this fraction of the zone's lightness.
constexpr double ShadowBase = 0.8;
// Falling slopes darken this much more strongly than rising ones brighten.
constexpr double ShadowFallFactor = 1.5;
// A ratio this close to one counts as no zoom.
constexpr double ZoomEpsilon = 1.000000001;
// The outline colour drawInternalPS uses when it is asked to frame the picture.
constexpr uint32_t PsFrameColor = 0xFFFF00;  // TColor
// Requests of one strip's view from a source that delivers at once: one
// that is still incomplete after these is not completed by asking again.
constexpr int32_t SyncViewRequests = 3;
// How long one strip waits for a source that delivers in steps: beyond
// the streamed library's own give-up (five requests 21.6 s apart).
constexpr std::chrono::seconds AsyncViewWait{150};

// One colour of a map-zone line, pixel order: only lowest byte is used by
// the channel zones; pure black reads as the safe black.
uint32_t zoneNumber(const std::string& text) {
  // Only the three colour bytes are kept. A colour that comes out as zero becomes 0x010101, so the
  // channel zones, which take its lowest byte, read it as level 1, not 0.
  uint32_t v = ParamColor(text, 0) & 0xFFFFFF;
  return v == 0 ? 0x010101u : v;
}

// Levels lo..hi of one channel run along a straight line from c to d,
// moving by one each time the accumulated |d - c| reaches the span.
void mapLine(TGIS_ChannelTable& table, size_t channel, int lo, int hi, int c, int d) {
  // Only the bounds are exchanged, so bounds given in either order cover the same levels, and c
  // still goes at the lower level and d at the upper one.
  if (lo > hi) std::swap(lo, hi);
  // This works like a Bresenham walk. For levels 0..4 running from 10 to 12, n is 4 and diff is 2,
  // so the accumulator reaches 4 on every second level and the table reads 10, 10, 11, 11, 12.
  const int n = hi - lo, diff = std::abs(d - c), step = d >= c ? 1 : -1;
  int acc = 0, out = c;
  for (int i = lo; i <= hi; ++i) {
    table[size_t(i)][channel] = uint8_t(std::clamp(out, 0, 255));
    // A range of a single level (n is zero) writes c and never steps; with a zero span the inner
    // while would otherwise never end.
    if (n > 0) {
      acc += diff;
      while (acc >= n) {
        acc -= n;
        out += step;
      }
    }
  }
}

// Lays a pixel-order colour into a row, lowest byte (blue) first, then green, then red.
void putPixel(uint8_t* p, uint32_t c) {
  p[0] = uint8_t(c);
  p[1] = uint8_t(c >> 8);
  p[2] = uint8_t(c >> 16);
}

}  // namespace

// ------------------------------------------------------------ row readers

void TGIS_LayerPixel::setUpInternal() {
  // Each level goes back to itself, so an inversion, equalisation or colour map from the previous
  // set-up does not carry over. Inversion is then written over it as 255 minus the level.
  CorrectionTable.reset();  // each level to itself
  if (TGIS_ParamsSectionPixel* sp = getPixelParams())
    if (sp->getPixel()->getInversion())
      for (int i = 0; i < 256; ++i)
        CorrectionTable[size_t(i)] = {uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
  PaletteCount = 256;
  // Packed rows get readers that unpack them through Palette. The 1-bit masks take bits from the
  // most significant down, so pixel 0 of a byte is its top bit.
  if (BitsPerPixel == 1) {
    LineReader = &TGIS_LayerPixel::get1BLine;
    BitMasks = {128, 64, 32, 16, 8, 4, 2, 1};
  } else if (BitsPerPixel == 4) {
    LineReader = &TGIS_LayerPixel::get4BLine;
    // Two pixels per byte, the high nibble first, matching the shifts in get4BLine.
    BitMasks = {240, 15, 0, 0, 0, 0, 0, 0};
  } else {
    // Any other depth asks the format for its row operation. A format that sets none leaves
    // LineReader null, and the histogram and strip code test for that before reading.
    T_GetLineFunc reader = nullptr;
    setLineFuncAddr(reader);
    LineReader = reader;
  }
  // The whole file, with inclusive right and bottom bounds; drawInternal replaces it with the
  // visible part.
  ImageRect = TRect{0, 0, FileWidth - 1, FileHeight - 1};
}

// offset and bytes count output bytes, three per pixel, but getLine is asked here in packed bytes.
// Example: offset 30 and bytes 48 give pixels 10 to 25, b0 is 1 and b1 is 3, so three packed bytes
// are read, and pixel 10 is in the first of them under BitMasks[2].
int32_t TGIS_LayerPixel::get1BLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  const int32_t f = offset / 3, n = bytes / 3;
  if (n <= 0 || f < 0) return 0;
  // b1 comes from the pixel after the last one, so the read may take one byte more than the span
  // needs, never less.
  const int32_t b0 = f / 8, b1 = (f + n) / 8;
  std::vector<uint8_t> packed(size_t(b1 - b0 + 1), 0);
  const int32_t got = getLine(packed.data(), row, b0, b1 - b0 + 1);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t bit = f + i;
    const int32_t k = bit / 8 - b0;
    // Bits past what getLine delivered read as off, which is palette entry 0. The answer is always
    // the full n * 3 bytes.
    const bool on = k < got && (packed[size_t(k)] & BitMasks[size_t(bit % 8)]) != 0;
    const auto& e = Palette[on ? 1 : 0];
    std::memcpy(buffer + size_t(i) * 3, e.data(), 3);
  }
  return n * 3;
}

// The same scheme at two pixels per byte, where an even pixel takes the high nibble. Example:
// pixels 5 to 8 read packed bytes 2 to 4, and pixel 5, being odd, is the low nibble of byte 2.
int32_t TGIS_LayerPixel::get4BLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  const int32_t f = offset / 3, n = bytes / 3;
  if (n <= 0 || f < 0) return 0;
  const int32_t b0 = f / 2, b1 = (f + n) / 2;
  std::vector<uint8_t> packed(size_t(b1 - b0 + 1), 0);
  const int32_t got = getLine(packed.data(), row, b0, b1 - b0 + 1);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t px = f + i;
    const int32_t k = px / 2 - b0;
    // A short read gives nibble 0, which is palette entry 0.
    const uint8_t b = k < got ? packed[size_t(k)] : 0;
    const uint8_t e = (px % 2 == 0) ? uint8_t((b & 240) >> 4) : uint8_t(b & 15);
    std::memcpy(buffer + size_t(i) * 3, Palette[e].data(), 3);
  }
  return n * 3;
}

// One index byte per pixel; indices past what getLine delivered use palette entry 0.
int32_t TGIS_LayerPixel::get8BLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  const int32_t f = offset / 3, n = bytes / 3;
  if (n <= 0 || f < 0) return 0;
  std::vector<uint8_t> idx(size_t(n), 0);
  const int32_t got = getLine(idx.data(), row, f, n);
  for (int32_t i = 0; i < n; ++i)
    std::memcpy(buffer + size_t(i) * 3, Palette[i < got ? idx[size_t(i)] : 0].data(), 3);
  return n * 3;
}

// Builds a gray ramp over PaletteCount entries, clamped to 2..256 so n - 1 is never zero, in
// integer steps of 255 / (n - 1). 16 entries step by 17 and end at 255; 3 entries give 0, 127 and
// 254. Entries past n keep what they held.
void TGIS_LayerPixel::setBitmapPalette() {
  const int32_t n = std::clamp(PaletteCount, 2, 256);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t v = uint8_t(std::min(255, i * (255 / (n - 1))));
    Palette[size_t(i)] = {v, v, v, 0};
  }
}

// Pure black entries become 1, 1, 1, the same near-black that the zone, ramp and 24-bit row code
// put in place of zero.
void TGIS_LayerPixel::makeBitmapPaletteSafe() {
  for (auto& e : Palette)
    if (e[0] == 0 && e[1] == 0 && e[2] == 0) e = {1, 1, 1, 0};
}

// All three colour bytes of every entry become 255 minus themselves; the fourth byte is left as it
// is.
void TGIS_LayerPixel::inversePalette() {
  for (auto& e : Palette)
    for (int k = 0; k < 3; ++k) e[size_t(k)] = uint8_t(255 - e[size_t(k)]);
}

// ------------------------------------------------------------ parameters

void TGIS_LayerPixel::buildCorrection(TGIS_ParamsPixel& p) {
  // Brightness and contrast per channel (blue, green, red).
  const int32_t chan[3] = {p.getBlue(), p.getGreen(), p.getRed()};
  // Level i of each channel is first shifted by (b * 255) / 100 in integer arithmetic, then moved
  // away from 128 by the contrast percentage of its distance. Example: brightness 10 on an
  // unshifted channel gives 25, so level 100 becomes 125; contrast 20 moves it 0.6 further down,
  // truncated to 124.
  const int32_t c = p.getContrast();
  for (int k = 0; k < 3; ++k) {
    const int32_t b = chan[k] + p.getBrightness();
    for (int i = 0; i < 256; ++i) {
      const double v = i + (b * 255) / 100;
      const double d = std::fabs(128 - v) * c / 100.0;
      double r = v < 128 ? std::trunc(v - d) : std::trunc(v + d);
      // A result below zero becomes 1, not 0, which keeps the output off pure black.
      if (r < 0) r = 1;
      if (r > 255) r = 255;
      ColorMapTable[size_t(i)][size_t(k)] = uint8_t(r);
    }
  }
  // Map zones overwrite the brightness and contrast results for the levels they name.
  buildMapZones(p);
  // The correction table as it stands (identity, inverted or equalised) is composed with the
  // colour map, so a pixel goes through it first and then through ColorMapTable.
  for (auto& e : CorrectionTable)
    for (int k = 0; k < 3; ++k) e[size_t(k)] = ColorMapTable[e[size_t(k)]][size_t(k)];
}

void TGIS_LayerPixel::buildMapZones(TGIS_ParamsPixel& p) {
  // Listed as blue, green, red so that k matches the channel index in rows.
  const TGIS_ParamsZoneList* lists[3] = {&p.getBlueMapZones(), &p.getGreenMapZones(),
                                         &p.getRedMapZones()};
  for (size_t k = 0; k < 3; ++k) {
    // c and d carry over between the lines of one channel. A two-number line reuses the previous
    // line's colours, and they start at 0.
    int c = 0, d = 0;
    for (const std::string& line : lists[k]->getLines()) {
      TGIS_Tokenizer t;
      t.ExecuteEx(line, ',', '"');
      const size_t n = std::min<size_t>(t.Result.size(), 4);
      if (n < 2) continue;
      int v[4];
      // Only the lowest byte of each number counts.
      for (size_t i = 0; i < n; ++i) v[i] = int(zoneNumber(TGIS_Tokenizer::trimQuotes(t.Result[i])) & 0xFF);
      if (n >= 3) c = v[2];
      // Three numbers map the whole range to one level (d equals c); four run from c at the low
      // bound to d at the high one. Example: "10,20,100,200" sends levels 10..20 along a straight
      // line from 100 to 200.
      d = n >= 4 ? v[3] : (n == 3 ? c : d);
      mapLine(ColorMapTable.get(), k, v[0], v[1], c, d);
    }
  }
}

void TGIS_LayerPixel::buildGrayMap(TGIS_ParamsPixel& p) {
  // Starts with each level mapped to itself, so gray levels that no line names keep their own
  // value in all three channels.
  for (int i = 0; i < 256; ++i) GrayMapTable[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i)};
  uint32_t c1 = 0, c2 = 0;
  for (const std::string& line : p.getGrayMapZones().getLines()) {
    TGIS_Tokenizer t;
    t.ExecuteEx(line, ',', '"');
    const size_t n = std::min<size_t>(t.Result.size(), 4);
    if (n < 2) continue;
    const int a = int(zoneNumber(TGIS_Tokenizer::trimQuotes(t.Result[0])) & 0xFF);
    const int b = int(zoneNumber(TGIS_Tokenizer::trimQuotes(t.Result[1])) & 0xFF);
    if (n >= 3) c1 = zoneNumber(TGIS_Tokenizer::trimQuotes(t.Result[2]));
    // As with the channel zones, a two-number line reuses the previous colours and a three-number
    // line paints a single colour.
    c2 = n >= 4 ? zoneNumber(TGIS_Tokenizer::trimQuotes(t.Result[3])) : (n == 3 ? c1 : c2);
    // Each byte of the two colours drives its own channel, so levels a..b run from c1 to c2
    // channel by channel.
    for (size_t k = 0; k < 3; ++k)
      mapLine(GrayMapTable.get(), k, a, b, int((c1 >> (8 * k)) & 0xFF), int((c2 >> (8 * k)) & 0xFF));
  }
}

void TGIS_LayerPixel::buildFullRGBMap(TGIS_ParamsPixel& p) {
  // Both tables are cleared in full before any line is read.
  for (auto& e : FullRGBMapTable) e = {0, 0, 0};
  for (auto& e : FullRGBMapMarks) e = {0, 0, 0};
  for (const std::string& line : p.getFullRGBMapZones().getLines()) {
    T_ParseZones z(line);
    // A line needs three colours: the low bound, the high bound and the colour to put in.
    if (z.Count < 3) continue;
    uint32_t c[3];
    for (size_t i = 0; i < 3; ++i) {
      const std::string& tok = z.Tokens[i];
      // A plain number (starting with $, - or a digit, with no colon) is taken in pixel order
      // unless the line ends with "BGR". Any other form is read as a TColor and exchanged into
      // pixel order.
      const bool number = !tok.empty() && tok.find(':') == std::string::npos &&
                          (tok[0] == '$' || tok[0] == '-' || std::isdigit(uint8_t(tok[0])));
      const uint32_t v = ParamColor(tok, 0) & 0xFFFFFF;
      c[i] = (number && z.RGBOrder) ? v : GisColorToPixel(v);
    }
    // A bound of 0x010101 is taken as 0, so such a range reaches level 0.
    for (size_t i = 0; i < 2; ++i)
      if (c[i] == 0x010101) c[i] = 0;
    // Each channel marks its own range. A pixel is later changed when every one of its channels
    // lies in a marked range, even if the ranges come from different lines. A later line
    // overwrites the target of levels an earlier line set.
    for (size_t k = 0; k < 3; ++k) {
      int lo = int((c[0] >> (8 * k)) & 0xFF), hi = int((c[1] >> (8 * k)) & 0xFF);
      if (lo > hi) std::swap(lo, hi);
      for (int l = lo; l <= hi; ++l) {
        FullRGBMapTable[size_t(l)][k] = uint8_t((c[2] >> (8 * k)) & 0xFF);
        FullRGBMapMarks[size_t(l)][k] = 1;
      }
    }
  }
}

void TGIS_LayerPixel::applyFullRGB(uint8_t* px, int32_t count) {
  // Read through view, so tables that were never made read as all zero and no pixel is changed.
  const TGIS_ChannelTable& marks = FullRGBMapMarks.view();
  const TGIS_ChannelTable& table = FullRGBMapTable.view();
  for (int32_t i = 0; i < count; ++i, px += 3)
    if (marks[px[0]][0] && marks[px[1]][1] && marks[px[2]][2]) {
      px[0] = table[px[0]][0];
      px[1] = table[px[1]][1];
      px[2] = table[px[2]][2];
    }
}

void TGIS_LayerPixel::makeHistogram(double fraction) {
  // Alive comes first because the sampled rows are read from the file.
  Alive();
  HistogramBlue.fill(0);
  HistogramGreen.fill(0);
  HistogramRed.fill(0);
  HistogramGray.fill(0);
  // Without a reader or a size the histograms stay all zero, and HistogramReady keeps its old
  // value.
  if (!LineReader || FileWidth <= 0 || FileHeight <= 0) return;
  int32_t rows = fraction < 0 ? 200 : int32_t(std::lround(FileHeight * std::min(fraction, 1.0)));
  rows = std::clamp(rows, 1, FileHeight);
  // The format may choose a reduced level for about as many rows as are sampled; w and h are that
  // level's size. Example: 10000 rows sampled 200 times at scale 0.02 read level rows 0..199; at
  // scale 1 they read every 50th file row.
  const double scale = std::min(1.0, setFileScale(rows, FileHeight));
  const int32_t w = std::max(1, int32_t(FileWidth * (scale > 0 ? scale : 1.0)));
  const int32_t h = std::max(1, int32_t(FileHeight * (scale > 0 ? scale : 1.0)));
  std::vector<uint8_t> line(size_t(w) * 3 + 4, 0);
  auto& blue = HistogramBlue.get();
  auto& green = HistogramGreen.get();
  auto& red = HistogramRed.get();
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t row = int32_t(int64_t(i) * h / rows);
    // Each row starts a fresh shading run, since grid rows are coloured as they are read.
    resetShadow();
    const int32_t got = (this->*LineReader)(line.data(), row, 0, w * 3) / 3;
    for (int32_t k = 0; k < got; ++k) {
      const uint8_t* p = &line[size_t(k) * 3];
      // Pixels that drawing would hide (all three channels masked) are not counted.
      if (MaskBlue[p[0]] && MaskGreen[p[1]] && MaskRed[p[2]]) continue;
      ++blue[p[0]];
      ++green[p[1]];
      ++red[p[2]];
    }
  }
  // The gray histogram weights red, green and blue by 0.35, 0.45 and 0.2 and rounds each level's
  // sum.
  for (int i = 0; i < 256; ++i)
    HistogramGray[size_t(i)] = int32_t(std::lround(0.35 * HistogramRed[size_t(i)] +
                                                   0.45 * HistogramGreen[size_t(i)] +
                                                   0.2 * HistogramBlue[size_t(i)]));
  // The reads may have used a reduced scale; FileScale goes back to full size for the reads that
  // come next.
  FileScale = 1.0;
  HistogramReady = true;
}

void TGIS_LayerPixel::histEqPav() {
  // Each gray level gets the middle of the output levels it spans, with all counted pixels laid
  // out in 255 equal steps of total / 255.
  int64_t total = 0;
  for (int32_t v : HistogramGray) total += v;
  const int64_t step = total / 255;
  // With fewer than 255 counted pixels the step is zero, and the correction table is left as it
  // was.
  if (step == 0) return;
  const bool invert = getPixelParams() && getPixelParams()->getPixel()->getInversion();
  int64_t sum = 0;
  int k = 0;
  for (int i = 0; i < 256; ++i) {
    const int previous = k;
    sum += HistogramGray[size_t(i)];
    // Example: a total of 2550 gives a step of 10. A first level holding 30 pixels passes two
    // steps, so it spans output levels 0 to 2 and takes 1.
    while (sum > step) {
      sum -= step;
      ++k;
    }
    int v = std::min((previous + k) / 2, 255);
    // The inversion parameter is applied here because this table replaces the inverted one
    // setUpInternal wrote.
    if (invert) v = 255 - v;
    CorrectionTable[size_t(i)] = {uint8_t(v), uint8_t(v), uint8_t(v)};
  }
  HistogramEqualized = true;
}

void TGIS_LayerPixel::setupParams() {
  // Nothing happens without a viewer or pixel parameters. The steps below rebuild every table from
  // the parameters, in an order the later steps depend on.
  TGIS_ParamsSectionPixel* sp = getPixelParams();
  if (!Viewer || !sp) return;
  TGIS_ParamsPixel& p = *sp->getPixel();
  // Resets the correction table (identity or inverted) and the row reader before anything is
  // composed onto them.
  setUpInternal();
  CorrectionActive = false;
  // A grid band in the parameters turns an image into a grid of that band; a band beyond
  // BandsCount is stored back as 1.
  if (!IsGridImage && p.getGridBand() != 0) {
    if (p.getGridBand() > BandsCount) p.setGridBand(1);
    GridBand = p.getGridBand();
    IsGridImage = true;
  }
  if (IsGridImage) prepAltitudeMapTbl();
  // Once transparency is on, it is not switched off here. It comes on for transparent zones or for
  // a TransparentColor whose fourth byte is 255.
  if (!TransparencyActive)
    TransparencyActive = p.getTransparentZones().getCount() > 0 || TransparentColor[3] == 255;
  GrayMapActive = p.getGrayMapZones().getCount() > 0;
  RedMapActive = p.getRedMapZones().getCount() > 0;
  GreenMapActive = p.getGreenMapZones().getCount() > 0;
  BlueMapActive = p.getBlueMapZones().getCount() > 0;
  FullRGBMapActive = p.getFullRGBMapZones().getCount() > 0;
  // Masks made at this point see CorrectionActive still false, so they hold colours as stored,
  // which is how makeHistogram compares raw rows. They are made again at the end with the final
  // tables.
  if (TransparencyActive && !HistogramReady) prepTransparent();
  // The histogram is sampled only once, and never for remote layers or for formats that cannot
  // give one.
  if (p.getHistogram() && !HistogramReady && !IsRemote && !HistogramUnsupported)
    makeHistogram(-1);
  if (FullRGBMapActive) buildFullRGBMap(p);
  ColorMapActive = RedMapActive || GreenMapActive || BlueMapActive || p.getBlue() != 0 ||
                   p.getGreen() != 0 || p.getRed() != 0 || p.getBrightness() != 0 ||
                   p.getContrast() != 0;
  CorrectionActive = TransparencyActive || ColorMapActive || p.getInversion() ||
                     p.getHistogram() || p.getGrayScale();
  // A change of inversion makes an earlier equalisation stale, because histEqPav writes the
  // inversion into its table.
  if (p.getInversion() != HistogramInverted) {
    HistogramEqualized = false;
    HistogramInverted = p.getInversion();
  }
  // Equalisation writes CorrectionTable and must run before buildCorrection composes the colour
  // map onto it.
  if (p.getHistogram() && HistogramReady) histEqPav();
  if (ColorMapActive) buildCorrection(p);
  if (p.getGrayScale()) {
    // Weights of 0.2 for blue, 0.45 for green and 0.35 for red, each truncated: white sums to 51 +
    // 114 + 89 = 254.
    for (int i = 0; i < 256; ++i)
      GrayTable[size_t(i)] = {uint8_t(std::trunc(0.2 * i)), uint8_t(std::trunc(0.45 * i)),
                              uint8_t(std::trunc(0.35 * i)), 0};
    PaletteCount = 256;
  }
  // The gray map only applies to gray pixels, so it is built only for gray-scale drawing or a
  // gray-scale image.
  if (GrayMapActive && (p.getGrayScale() || IsGrayscale)) buildGrayMap(p);
  if (IsGridImage) {
    // An image read as a grid with no range takes 0..255, the range of the band bytes it is
    // coloured from.
    if (MinZ == MaxZ && !IsNativeGrid) {
      MinZ = 0;
      MaxZ = 255;
    }
    if (float(p.getGridNoValue()) != NoDataValue) NoDataValue = float(p.getGridNoValue());
  }
  // Band choices are applied only when they differ from the ones last seen. A band outside
  // 1..BandsCount is remembered without changing BandMap.
  if (!IsGridImage || LastGridBand == 0) {
    const int32_t bands[3] = {p.getRedBand(), p.getGreenBand(), p.getBlueBand()};
    int32_t* last[3] = {&LastRedBand, &LastGreenBand, &LastBlueBand};
    for (int k = 0; k < 3; ++k) {
      if (bands[k] == *last[k]) continue;
      if (bands[k] >= 1 && bands[k] <= BandsCount) BandMap[size_t(k)] = bands[k] - 1;
      *last[k] = bands[k];
    }
  }
  // Masks are rebuilt last, once the tables that correctPixel reads are final.
  masksReady_ = false;
  if (TransparencyActive) prepTransparent();
}

uint32_t TGIS_LayerPixel::correctPixel(uint32_t c) const {
  // A pixel-order colour is split into row bytes (blue lowest) and taken through the same steps a
  // drawn row takes, so the result compares equal to drawn pixels.
  uint8_t px[3] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
  // The steps are not const members; the tables they use are read through view, not made.
  auto* self = const_cast<TGIS_LayerPixel*>(this);
  self->applyCorrection(px, 1);
  if (FullRGBMapActive) self->applyFullRGB(px, 1);
  return uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16;
}

// Gray scale or the correction tables; full-colour zones come after this
// (applyFullRGB).
void TGIS_LayerPixel::applyCorrection(uint8_t* px, int32_t count) {
  TGIS_ParamsSectionPixel* sp = getPixelParams();
  // Gray-scale drawing takes the gray path, which applies CorrectionTable itself. Otherwise the
  // table is applied only when CorrectionActive is set.
  const bool gray = sp && sp->getPixel()->getGrayScale();
  if (gray) {
    full2Gray(px, count);
  } else if (CorrectionActive) {
    const TGIS_ChannelTable& correction = CorrectionTable.view();
    for (int32_t i = 0; i < count; ++i, px += 3) {
      px[0] = correction[px[0]][0];
      px[1] = correction[px[1]][1];
      px[2] = correction[px[2]][2];
    }
  }
}

void TGIS_LayerPixel::full2Gray(uint8_t* px, int32_t count) {
  // Tables that were never made read as their starting values: an identity correction, an all-zero
  // GrayTable (every pixel then becomes 1) and an all-zero gray map.
  const TGIS_ChannelTable& correction = CorrectionTable.view();
  const auto& gray = GrayTable.view();
  const TGIS_ChannelTable& grayMap = GrayMapTable.view();
  for (int32_t i = 0; i < count; ++i, px += 3) {
    const uint8_t b = correction[px[0]][0], g = correction[px[1]][1], r = correction[px[2]][2];
    // GrayTable holds each channel's weighted share for every level, so the sum is the gray level;
    // white gives 254 with the weights setupParams writes.
    int32_t v = gray[r][2] + gray[g][1] + gray[b][0];
    // Zero becomes 1, so a gray pixel is never pure black; the cap covers tables whose shares add
    // up to more than 255.
    if (v == 0) v = 1;
    if (v > 255) v = 255;
    if (GrayMapActive) {
      px[0] = grayMap[size_t(v)][0];
      px[1] = grayMap[size_t(v)][1];
      px[2] = grayMap[size_t(v)][2];
    } else {
      px[0] = px[1] = px[2] = uint8_t(v);
    }
  }
}

uint32_t TGIS_LayerPixel::MapColorValue(TGIS_ParamsSectionPixel& section, uint32_t color) {
  // The layer's own section needs no switch. Without a viewer, setupParams would do nothing, so
  // the current tables give the answer then too.
  if (&section == getPixelParams() || !Viewer) return correctPixel(color);
  // The tables of that section, then the current ones again.
  TGIS_ParamsSection* saved = Params;
  // The tables are built for the other section, used for this one colour, then rebuilt for the
  // saved section, and this also happens when building or mapping throws.
  Params = &section;
  uint32_t c;
  try {
    setupParams();
    c = correctPixel(color);
  } catch (...) {
    Params = saved;
    setupParams();
    throw;
  }
  Params = saved;
  setupParams();
  return c;
}

uint32_t TGIS_LayerPixel::MapGridValue(TGIS_ParamsSectionPixel& section, double value) {
  // Shading is off for the lookup, so the answer is the value's plain zone colour and the shading
  // state of a drawing is left as it was.
  const bool shadow = ShadowActive;
  ShadowActive = false;
  const uint32_t c = getColorRamp(value);
  ShadowActive = shadow;
  return MapColorValue(section, c);
}

// ------------------------------------------------------------ transparency

void TGIS_LayerPixel::markLevels(uint32_t c1, uint32_t c2) {
  // Each channel's range runs between the two colours' bytes, whichever is larger. The masks are
  // per channel: marking 0x000A05 to 0x001410 hides pixels with blue 5..16, green 10..20 and red
  // 0.
  const uint8_t lo[3] = {uint8_t(std::min(c1 & 0xFF, c2 & 0xFF)),
                         uint8_t(std::min((c1 >> 8) & 0xFF, (c2 >> 8) & 0xFF)),
                         uint8_t(std::min((c1 >> 16) & 0xFF, (c2 >> 16) & 0xFF))};
  const uint8_t hi[3] = {uint8_t(std::max(c1 & 0xFF, c2 & 0xFF)),
                         uint8_t(std::max((c1 >> 8) & 0xFF, (c2 >> 8) & 0xFF)),
                         uint8_t(std::max((c1 >> 16) & 0xFF, (c2 >> 16) & 0xFF))};
  for (int i = lo[0]; i <= hi[0]; ++i) MaskBlue[size_t(i)] = true;
  for (int i = lo[1]; i <= hi[1]; ++i) MaskGreen[size_t(i)] = true;
  for (int i = lo[2]; i <= hi[2]; ++i) MaskRed[size_t(i)] = true;
}

void TGIS_LayerPixel::prepTransparent() {
  // All masks are rebuilt from nothing on each call.
  MaskRed.fill(false);
  MaskGreen.fill(false);
  MaskBlue.fill(false);
  TGIS_ParamsSectionPixel* sp = getPixelParams();
  // A grid's no-data colour, mapped the way drawing maps it, is hidden.
  if (IsGridImage && sp) {
    const uint32_t c = MapColorValue(*sp, NoDataColor);
    markLevels(c, c);
  }
  if (sp) {
    for (const std::string& line : sp->getPixel()->getTransparentZones().getLines()) {
      TGIS_Tokenizer t;
      t.ExecuteEx(line, ',', '"');
      if (t.Result.size() < 2) continue;
      const uint32_t a = ParamColor(TGIS_Tokenizer::trimQuotes(t.Result[0]), 0) & 0xFFFFFF;
      const uint32_t b = ParamColor(TGIS_Tokenizer::trimQuotes(t.Result[1]), 0) & 0xFFFFFF;
      // When one bound is 0x010101 and the other differs, level 0 of every channel is marked as
      // well, so pixels of zero bytes fall in the range too.
      if ((a == 0x010101 || b == 0x010101) && a != b) markLevels(0, 0);
      // Bounds go through correctPixel because drawStrip tests drawn, corrected pixels against the
      // masks.
      markLevels(correctPixel(a), correctPixel(b));
    }
  }
  // A fourth byte of 255 means TransparentColor is in use; its first three bytes are blue, green
  // and red.
  if (TransparentColor[3] == 255) {
    const uint32_t c = correctPixel(uint32_t(TransparentColor[0]) |
                                    uint32_t(TransparentColor[1]) << 8 |
                                    uint32_t(TransparentColor[2]) << 16);
    markLevels(c, c);
  }
  // drawStrip checks this flag to build the masks on first need.
  masksReady_ = true;
}

// ------------------------------------------------------------ grids

void TGIS_LayerPixel::HslRamp::prepare(double h, double sat) {
  // Red, green and blue take the hue shifted by +1/3, 0 and -1/3, wrapped into 0..1. Each is
  // sorted into the piece of the HSL formula it falls in, keeping the factor that at() multiplies
  // by 6. Example: hue 0 puts red at 1/3 in the falling piece with factor 1/3, green rising with
  // factor 0, and blue at p.
  s = sat;
  const double ts[3] = {h + 1.0 / 3, h, h - 1.0 / 3};
  for (int k = 0; k < 3; ++k) {
    double x = ts[k];
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    if (6 * x < 1) {
      kind[k] = 2;
      t[k] = x;
    } else if (2 * x < 1) {
      kind[k] = 1;
    } else if (3 * x < 2) {
      kind[k] = 3;
      t[k] = 2.0 / 3 - x;
    } else {
      kind[k] = 0;
    }
  }
}

uint32_t TGIS_LayerPixel::HslRamp::at(double l) const {
  auto channel = [](double v) -> uint32_t {
    // NaN fails this test and becomes 0; values are held to 0..1 before scaling.
    if (!(v >= 0)) v = 0;
    if (v > 1) v = 1;
    // nearbyint(v x 255) without the library call: adding and taking
    // away 1.5 x 2^52 leaves a number of 0..255 rounded in the current
    // rounding mode (ties to even), as nearbyint rounds it.
    constexpr double Round = 6755399441055744.0;
    const double x = v * 255 + Round;
    return uint32_t(x - Round);
  };
  uint32_t c;
  // Zero saturation gives a gray of the lightness in all three channels.
  if (s == 0) {
    const uint32_t g = channel(l);
    c = g << 16 | g << 8 | g;
  } else {
    // The standard HSL q and p. At lightness 0.5 and saturation 1, q is 1 and p is 0, so the red
    // of hue 0 is 0 + 1 x 1/3 x 6 = 2, held to 1, which is 255.
    const double q = (l > 0.5) ? s + l - s * l : l * (1 + s);
    const double p = 2 * l - q;
    uint32_t v[3];
    for (int k = 0; k < 3; ++k) {
      double x;
      switch (kind[k]) {
        case 0: x = p; break;
        case 1: x = q; break;
        case 2: x = p + (q - p) * 6 * t[k]; break;
        default: x = p + (q - p) * t[k] * 6; break;
      }
      v[k] = channel(x);
    }
    // v[0] is red and goes to the third byte, which is pixel order.
    c = v[0] << 16 | v[1] << 8 | v[2];
  }
  return c == 0 ? 0x010101u : c;
}

void TGIS_LayerPixel::prepAltitudeMapTbl() {
  // The zones are rebuilt in full from the parameters on every call.
  AltitudeZones.clear();
  TGIS_ParamsSectionPixel* sp = getPixelParams();
  if (!sp) return;
  const auto& lines = sp->getPixel()->getAltitudeMapZones().getLines();
  // Each maximum is raised by 1e-13 of the grid's range, computed in float; for a flat grid this
  // adds nothing.
  const float bump = float(MaxZ - MinZ) * 1e-13f;
  for (const std::string& line : lines) {
    T_ParseZones z(line);
    TGIS_AltitudeZone a;
    double v = 0;
    // A bound that is missing or is not a number keeps its default of -3.4e38 or 3.4e38, so a line
    // with empty bounds covers every value.
    if (z.Tokens.size() > 0 && DotTryStrToFloat(z.Tokens[0], v)) a.MinValue = v;
    if (z.Tokens.size() > 1 && DotTryStrToFloat(z.Tokens[1], v)) a.MaxValue = v;
    if (z.Tokens.size() > 2) a.Color = ParamColor(z.Tokens[2], 0);
    a.MaxValue += bump;
    AltitudeZones.push_back(a);
  }
  // Colouring by zones drops any earlier equalisation.
  if (!AltitudeZones.empty()) {
    ZonesActive = true;
    HistogramEqualized = false;
  } else {
    ZonesActive = false;
  }
  // Built even when there are no zones, leaving an empty table that getColorRamp does not consult.
  buildZoneTable();
}

void TGIS_LayerPixel::buildZoneTable() {
  ZoneTable t;
  const auto& zs = AltitudeZones;
  if (zs.empty()) {
    zones_ = std::move(t);
    return;
  }
  // The bounds cut the line into pieces: piece 2i + 1 is point i, piece 2i
  // the open interval before it (the last piece runs to +infinity). Zones
  // claim their pieces in list order, each piece only once, so the first
  // matching zone wins; a "next unclaimed piece" chain keeps the work near
  // the number of zones and pieces even with thousands of zones.
  for (const auto& z : zs) {
    // A NaN bound adds no point; zones with such bounds are skipped below.
    if (!std::isnan(z.MinValue)) t.points.push_back(z.MinValue);
    if (!std::isnan(z.MaxValue)) t.points.push_back(z.MaxValue);
  }
  std::sort(t.points.begin(), t.points.end());
  // Sorted and distinct, so pointIndex of any bound lands exactly on its point.
  t.points.erase(std::unique(t.points.begin(), t.points.end()), t.points.end());
  const size_t n = t.points.size();
  const size_t pieces = 2 * n + 1;
  auto pointIndex = [&](double v) {
    return size_t(std::lower_bound(t.points.begin(), t.points.end(), v) - t.points.begin());
  };
  std::vector<TColor> colour(pieces, 0);
  std::vector<uint8_t> claimed(pieces, 0);
  // One entry more than there are pieces, so the chain always ends at an index past the last
  // piece.
  std::vector<size_t> next(pieces + 1);
  for (size_t i = 0; i <= pieces; ++i) next[i] = i;
  // Follows next to the first unclaimed piece, then points every entry it passed straight at that
  // piece.
  auto find = [&](size_t i) {
    size_t r = i;
    while (next[r] != r) r = next[r];
    while (next[i] != r) {
      const size_t up = next[i];
      next[i] = r;
      i = up;
    }
    return r;
  };
  for (const auto& z : zs) {
    // A zone with a NaN bound, or with its minimum above its maximum, claims nothing.
    if (std::isnan(z.MinValue) || std::isnan(z.MaxValue) || z.MinValue > z.MaxValue) continue;
    // Example: zones [0,10] then [5,20] give points 0, 5, 10, 20 and nine pieces. The first zone
    // claims pieces 1..5; the second finds 6 as the next unclaimed piece after 3 and claims 6 and
    // 7. So 7 (piece 4) takes the first zone's colour and 12 (piece 6) the second's.
    const size_t lo = 2 * pointIndex(z.MinValue) + 1, hi = 2 * pointIndex(z.MaxValue) + 1;
    for (size_t j = find(lo); j <= hi; j = find(j + 1)) {
      colour[j] = z.Color;
      claimed[j] = 1;
      // A claimed piece points to its successor, so later zones pass over it.
      next[j] = j + 1;
    }
  }
  // No zone: the last one at or above its maximum, else the first one.
  const double lastMax = zs.back().MaxValue;
  // A NaN maximum on the last zone sends every unclaimed piece to the first zone. In the example
  // above the last maximum is piece 7, so piece 8 (above 20) takes the second zone's colour and
  // piece 0 (below 0) the first zone's.
  const size_t lastPiece = std::isnan(lastMax) ? pieces : 2 * pointIndex(lastMax) + 1;
  for (size_t j = 0; j < pieces; ++j)
    if (!claimed[j]) colour[j] = j >= lastPiece ? zs.back().Color : zs.front().Color;
  for (size_t i = 0; i < n; ++i) t.atPoint.push_back(colour[2 * i + 1]);
  for (size_t i = 0; i <= n; ++i) t.between.push_back(colour[2 * i]);
  t.nanColor = zs.front().Color;  // a NaN matches no zone and is below none
  // Called for atPoint first and then for between, so interval i's HSL entry sits at
  // atPoint.size() + i, which is where zoneColor reads it.
  auto hsl = [&](TColor c, size_t) {
    double h, s, l;
    ColorToHSL(c, h, s, l);
    t.hue.push_back(h);
    t.sat.push_back(s);
    t.light.push_back(l);
    t.ramp.emplace_back();
    t.ramp.back().prepare(h, s);
  };
  for (size_t i = 0; i < t.atPoint.size(); ++i) hsl(t.atPoint[i], i);
  for (size_t i = 0; i < t.between.size(); ++i) hsl(t.between[i], i);
  // HSL is taken from the TColor, before the colours are exchanged into pixel order.
  ColorToHSL(t.nanColor, t.nanH, t.nanS, t.nanL);
  t.nanRamp.prepare(t.nanH, t.nanS);
  for (auto& c : t.atPoint) c = GisColorToPixel(c);
  for (auto& c : t.between) c = GisColorToPixel(c);
  t.nanColor = GisColorToPixel(t.nanColor);
  zones_ = std::move(t);
}

uint32_t TGIS_LayerPixel::zoneColor(double value, double* l, const HslRamp** ramp) const {
  const ZoneTable& t = zones_;
  // NaN fails every comparison, so it gets its own colour before any search.
  if (std::isnan(value)) {
    *l = t.nanL;
    *ramp = &t.nanRamp;
    return t.nanColor;
  }
  const size_t n = t.points.size();
  // Example with points 0, 5, 10, 20 and cached interval 2: a value of 8 lies strictly between 5
  // and 10 and skips the search. SIZE_MAX, the starting value, always fails the test.
  size_t i = t.lastBetween;
  // Still strictly inside the interval of the value before?
  if (!(i <= n && (i == 0 || t.points[i - 1] < value) && (i == n || value < t.points[i]))) {
    // lower_bound gives the number of points below the value, which is the interval's index: 7
    // gives 2, the interval between 5 and 10.
    const auto it = std::lower_bound(t.points.begin(), t.points.end(), value);
    i = size_t(it - t.points.begin());
    // A value that lands on a point takes the point's colour and leaves the cached interval
    // unchanged.
    if (it != t.points.end() && *it == value) {
      *l = t.light[i];
      *ramp = &t.ramp[i];
      return t.atPoint[i];
    }
    t.lastBetween = i;
  }
  const size_t k = t.atPoint.size() + i;
  *l = t.light[k];
  *ramp = &t.ramp[k];
  return t.between[i];
}

void TGIS_LayerPixel::resetShadow() {
  // With both last values set to the no-data value, the next two cells start the slope again from
  // zero.
  ShadowLastValue = NoDataValue;
  ShadowLastSlope = NoDataValue;
  TGIS_ParamsSectionPixel* sp = getPixelParams();
  // Shading runs only when the grid-shadow parameter is set, there is a viewer, and the paint is a
  // full one.
  ShadowActive = sp && sp->getPixel()->getGridShadow() && Viewer && Viewer->FullPaint;
}

double TGIS_LayerPixel::shadowStep(double v) {
  double slope;
  // A void before (the no-data value, or NaN, which equals nothing) starts
  // the slope again.
  if (ShadowLastValue == NoDataValue || std::isnan(ShadowLastValue)) {
    // First cell after a void: flat, and the slope stays void.
    slope = 0;
  } else if (ShadowLastSlope == NoDataValue || std::isnan(ShadowLastSlope)) {
    // Second cell: still flat, but the slope becomes 0 so that the third cell starts smoothing.
    slope = 0;
    ShadowLastSlope = 0;
  } else {
    // Each step keeps two thirds of the old slope and adds a third of the rise: a slope of 0 and a
    // rise from 100 to 106 give 2.
    slope = 2.0 / 3.0 * ShadowLastSlope + 1.0 / 3.0 * (v - ShadowLastValue);
    ShadowLastSlope = slope;
  }
  ShadowLastValue = v;
  return slope;
}

uint32_t TGIS_LayerPixel::shade(double v, uint32_t color, double l, const HslRamp& ramp) {
  // Void cells, NaN among them, take no shading and break the slope.
  if (v == NoDataValue || std::isnan(v)) {
    ShadowLastSlope = NoDataValue;
    ShadowLastValue = v;
    return color;
  }
  const double slope = shadowStep(v);
  double a = 0;
  if (slope != 0) {
    // atan2 of a positive x is atan of the ratio; single precision (7
    // digits, far below one level of lightness) is many times faster than
    // the double one here.
    const double angle = ShadowFactor > 0 ? double(std::atan(float(slope / ShadowFactor)))
                                          : std::atan2(slope, ShadowFactor);
    // The angle becomes a fraction of a right angle, from -1 to 1, and falling slopes count 1.5
    // times. Example: a slope equal to ShadowFactor is 45 degrees, so a is 0.5 and the lightness
    // is 1.3 times the zone's; the same slope falling gives -0.75 and 0.05 times. A ShadowFactor
    // of 0 or less goes through atan2.
    a = angle * (180.0 / std::numbers::pi) / 90.0;
    if (slope < 0) a *= ShadowFallFactor;
  }
  // Flat ground sits at 0.8 of the zone's lightness; a negative result is held at 0, and at() caps
  // it at 1.
  return ramp.at(std::max((a + ShadowBase) * l, 0.0));
}

void TGIS_LayerPixel::readShownCells(uint8_t* line, int32_t row, int32_t offset, int32_t bytes,
                                     const uint8_t* shown) {
  struct Drop {
    const uint8_t*& mask;
    ~Drop() { mask = nullptr; }
  } drop{sampleMask_};
  // Set only once the guard exists, so this mask never outlives the call.
  sampleMask_ = shown;
  (this->*LineReader)(line, row, offset, bytes);
}

int32_t TGIS_LayerPixel::putGridRow(uint8_t* buffer, const float* values, int32_t count) {
  if (count <= 0) return 0;
  const uint8_t* mask = sampleMask_;
  if (!ShadowActive && !(ZonesActive && !AltitudeZones.empty())) {
    // Neither shading nor zones (a layer read outside a full paint): a
    // cell is the no-data colour when void, else the one colour
    // getColorRamp gives every value (mid grey, or the no-data colour for
    // a flat grid). Only void cells move the state, as putGridColor does.
    const uint32_t valueColor = MaxZ != MinZ ? 0x808080u : NoDataColor;
    // Void means exact equality with NoDataValue; NaN cells are not void on this path.
    const float nd = NoDataValue;
    bool voids = false;
    float lastVoid = 0;
    for (int32_t i = 0; i < count; ++i) {
      const float v = values[i];
      const bool isVoid = v == nd;
      if (isVoid) voids = true, lastVoid = v;
      // Cells that no output pixel shows are not written, but they still count as voids, so the
      // state after the row matches a full walk.
      if (mask && !mask[i]) continue;
      const uint32_t col = isVoid ? NoDataColor : valueColor;
      uint8_t* px = buffer + size_t(i) * 3;
      px[0] = uint8_t(col);
      px[1] = uint8_t(col >> 8);
      px[2] = uint8_t(col >> 16);
    }
    // After the row, the state is that of its last void: slope void, value the no-data value.
    if (voids) {
      TransparencyActive = true;
      ShadowLastSlope = nd;
      ShadowLastValue = lastVoid;
    }
    return count * 3;
  }
  // The cells getColorRamp shades: those it gives a zone or the grey ramp.
  const bool shading = ShadowActive && ((ZonesActive && !AltitudeZones.empty()) || MaxZ != MinZ);
  // This follows getColorRamp: with no zones and a flat grid it gives NoDataColor unshaded, so
  // then only voids move the state.
  const double nd = NoDataValue;
  for (int32_t i = 0; i < count; ++i) {
    // Shown cells, and every cell on the plain path, go through putGridColor.
    if (!mask || mask[i]) {
      putGridColor(buffer + size_t(i) * 3, values[i]);
      continue;
    }
    // A run of cells no output pixel shows: the state moves on as
    // putGridColor, shade and shadowStep move it, in locals.
    double lastValue = ShadowLastValue, lastSlope = ShadowLastSlope;
    bool voids = false;
    for (; i < count && !mask[i]; ++i) {
      const float v = values[i];
      if (v == NoDataValue) {
        voids = true;
        lastSlope = nd;
        lastValue = v;
      } else if (shading) {
        // NaN is handled as shade handles it: the slope becomes void and the value is set to NaN
        // just below.
        if (std::isnan(v)) {
          lastSlope = nd;
        } else if (lastValue == nd || std::isnan(lastValue)) {
        } else if (lastSlope == nd || std::isnan(lastSlope)) {
          // These branches follow shadowStep. After a void value the slope is unchanged; after a
          // void slope it becomes 0; otherwise it is two thirds of the old slope plus a third of
          // the rise.
          lastSlope = 0;
        } else {
          lastSlope = 2.0 / 3.0 * lastSlope + 1.0 / 3.0 * (v - lastValue);
        }
        lastValue = v;
      }
    }
    ShadowLastValue = lastValue;
    ShadowLastSlope = lastSlope;
    if (voids) TransparencyActive = true;
    // The inner loop stopped on a shown cell; stepping back lets the outer loop's increment land
    // on that cell.
    --i;
  }
  return count * 3;
}

uint32_t TGIS_LayerPixel::getColorRamp(double value) {
  uint32_t c;
  double l = 0;
  const HslRamp* ramp = nullptr;
  if (ZonesActive && !AltitudeZones.empty()) {
    // A table that has not been built yet is built on first use.
    if (zones_.ramp.empty()) buildZoneTable();
    c = zoneColor(value, &l, &ramp);
  } else if (MaxZ != MinZ) {
    // Mid grey, its lightness and ramp made once.
    static const std::pair<double, HslRamp> grey = [] {
      double h, s, gl;
      ColorToHSL(0x808080, h, s, gl);
      HslRamp r;
      r.prepare(h, s);
      return std::pair{gl, r};
    }();
    // Mid grey for every value of a grid that has a range but no zones. Its HSL is computed once,
    // shared by all layers.
    c = 0x808080;
    l = grey.first;
    ramp = &grey.second;
  } else {
    // A flat grid without zones gives the no-data colour and is never shaded.
    return NoDataColor;
  }
  // Shading comes last and is applied to the zone or grey colour.
  if (ShadowActive) c = shade(value, c, l, *ramp);
  return c;
}

void TGIS_LayerPixel::bandToGrid(uint8_t* row, int32_t pixels) {
  // The grid value is one byte of the stored pixel: band 2 reads byte 1 (green), band 3 reads byte
  // 2 (red), and any other band reads byte 0 (blue).
  const size_t band = GridBand == 2 ? 1 : GridBand == 3 ? 2 : 0;
  const TGIS_ChannelTable& correction = CorrectionTable.view();
  for (int32_t i = 0; i < pixels; ++i) {
    uint8_t* p = row + size_t(i) * 3;
    // The masks were built from corrected colours, so they are tested against corrected channels.
    const uint8_t b = correction[p[0]][0], g = correction[p[1]][1], r = correction[p[2]][2];
    const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
    uint32_t c;
    // A pixel whose corrected channels are all masked, unless its stored bytes are all zero,
    // becomes the no-data colour and restarts shading.
    if (MaskRed[r] && MaskGreen[g] && MaskBlue[b] && !black) {
      c = NoDataColor;
      ShadowLastSlope = NoDataValue;
      ShadowLastValue = NoDataValue;
    } else {
      // The value coloured is the raw byte, not the corrected one.
      c = getColorRamp(p[band]);
    }
    putPixel(p, c);
  }
}

int32_t TGIS_LayerPixel::getGridLine(uint8_t* buffer, int32_t row, int32_t offset,
                                     int32_t bytes) {
  // Each row starts its shading afresh.
  resetShadow();
  // A reader that is this method itself would call back without end, so nothing is read.
  if (!LineReader || LineReader == &TGIS_LayerPixel::getGridLine) return 0;
  const int32_t got = (this->*LineReader)(buffer, row, offset, bytes);
  bandToGrid(buffer, got / 3);
  return got;
}

// ------------------------------------------------------------ strips

void TGIS_LayerPixel::calcRowsNr() {
  // Sizes are inclusive of both edges.
  const int64_t rows = int64_t(ScreenRect.Bottom) - ScreenRect.Top + 1;
  const int64_t cols = int64_t(ScreenRect.Right) - ScreenRect.Left + 1;
  // Sources that deliver in steps use 16 strips off the screen and 1 on it; other sources use 8,
  // or 1 when there is alpha.
  if (IsAsync) StripCount = (Viewer && Viewer->getInScreenContext()) ? 1 : 16;
  else StripCount = HasAlpha ? 1 : 8;
  // When strips would have fewer than four rows each, one strip is used.
  if (rows < 4 * int64_t(StripCount)) StripCount = 1;
  if (StripCount <= 1) return;
  const int64_t rowSize = (cols + 1) * 3;
  // The count doubles until one strip's buffer fits StripBudgetBytes, but never past one row per
  // strip. Example: 2000 columns by 1200 rows give 6003 bytes a row and 150 rows a strip, 900450
  // bytes, so 8 strips stay; 4000 by 2000 doubles to 32 strips of 63 rows.
  while (rowSize * ((rows + StripCount - 1) / StripCount) > StripBudgetBytes) {
    if (int64_t(StripCount) * 2 >= rows) {
      StripCount = int32_t(std::min<int64_t>(rows, INT32_MAX));
      break;
    }
    StripCount *= 2;
  }
}

// Each step halves the height and keeps the half that holds strip s. Example: rows 0..99 split
// into two strips give 0..50 and 49..99, which share rows 49 and 50.
TRect TGIS_LayerPixel::stripRect(const TRect& r, int32_t s) const {
  int32_t top = r.Top, bottom = r.Bottom, low = 0, high = StripCount - 1;
  int32_t h = bottom - top;
  int32_t d = StripCount;
  // With a count that is not a power of two, some strips come out identical, and drawInternal
  // skips the repeats. For 3 strips, strips 0 and 1 both give the upper half.
  while (d > 1) {
    h = (h + 1) / 2;
    const int32_t m = (low + high) / 2;
    if (m >= s) {
      bottom = top + h;
      high = m;
    } else {
      top = bottom - h;
      low = m + 1;
    }
    d /= 2;
  }
  return TRect{r.Left, top, r.Right, top + h};
}

// The same halving on doubles, so strip s of the file extent lines up with strip s of the screen
// rectangle.
TGIS_Extent TGIS_LayerPixel::stripExtent(const TGIS_Extent& r, int32_t s) const {
  double top = r.YMin, bottom = r.YMax, h = bottom - top;
  int32_t low = 0, high = StripCount - 1, d = StripCount;
  while (d > 1) {
    h = h / 2;
    const int32_t m = (low + high) / 2;
    if (m >= s) {
      bottom = top + h;
      high = m;
    } else {
      top = bottom - h;
      low = m + 1;
    }
    d /= 2;
  }
  return GisExtent(r.XMin, top, r.XMax, top + h);
}

TRect TGIS_LayerPixel::getImgViewRect(int32_t strip) {
  // Kept in StripImageRect, which setFileView receives and from which cutBitmapExt starts reduced
  // reads.
  StripImageRect = stripRect(ImageRect, strip);
  return StripImageRect;
}

void TGIS_LayerPixel::cutBitmapExt(uint8_t* buffer, size_t stride, const TGIS_Extent& fe,
                                   int32_t width, int32_t rows, const TRect* screen) {
  // Nothing happens for an empty strip, an empty file or a missing reader; the buffer then keeps
  // its zeros.
  if (width <= 0 || rows <= 0 || FileWidth <= 0 || FileHeight <= 0 || !LineReader) return;
  const double x0 = fe.XMin, y0 = fe.YMin;
  // The strip is cut at the file's width and height, counted from the strip's own start.
  const double x1 = std::min(fe.XMax, x0 + FileWidth);
  const double y1 = std::min(fe.YMax, y0 + FileHeight);
  if (!(x1 > x0) || !(y1 > y0)) return;
  // o is output pixels per file column. r is screen rows per image row; when that exceeds 1
  // (magnified) it is replaced by this strip's rows per file row.
  const double o = width / (x1 - x0);
  double r = double(ScreenRect.Bottom - ScreenRect.Top + 1) /
             double(std::max(1, ImageRect.Bottom - ImageRect.Top + 1));
  if (r > 1) r = rows / (y1 - y0);
  if (!(r > 0) || !std::isfinite(r) || !(o > 0) || !std::isfinite(o)) return;
  // The first source column covers the screen pixels up to its right edge;
  // one more would shift every column after it one pixel to the right.
  const double t = o > ZoomEpsilon ? (std::trunc(x0) + 1 - x0) * o : 1;
  int64_t srcRow;
  double v;
  // Magnified: start at the row of the nearer edge and give it the screen rows down to its lower
  // edge, as t does for columns. Reduced: start at the strip's first image row with one row's
  // credit.
  if (r > ZoomEpsilon) {
    srcRow = int64_t(std::trunc(std::min(std::fabs(y1), std::fabs(y0))));
    v = (std::trunc(y0) + 1 - y0) * r;
  } else {
    srcRow = StripImageRect.Top;
    v = 1;
  }
  const int32_t firstCol = std::clamp(int32_t(std::trunc(x0)), 0, FileWidth - 1);
  const int32_t lastCol = std::clamp(int32_t(std::trunc(x1)), firstCol, FileWidth - 1);
  const int32_t span = lastCol - firstCol + 1;

  // Source pixel of each output pixel, the same for every row.
  std::vector<int32_t> map(static_cast<size_t>(width));
  {
    // a counts the output pixels owed to column j: each output pixel costs 1 and each column adds
    // o. Example: x0 10.25 and o 4 give t 3, so column 0 fills three pixels and each later column
    // four; o 0.5 maps the outputs to columns 0, 2, 4.
    int32_t j = 0, out = 0;
    double a = t;
    while (out < width) {
      while (a >= 1 && out < width) {
        map[size_t(out++)] = j;
        a -= 1;
      }
      // The last column repeats rather than running past span.
      if (j < span - 1) ++j;
      a += o;
    }
  }
  // On the screen, magnified or reduced: each output pixel shows the source
  // pixel under its centre, as a converting viewer's drawing does (the steps
  // above follow the extent's rounding). FileScale takes the centre in the
  // pixels of the pyramid level being read.
  std::vector<int64_t> rowOf;
  // With a screen rectangle and a placed layer, the stepped map is replaced by the file pixel
  // under each screen pixel's centre, in the pixels of the level being read.
  if (screen && Viewer && PixelSizeX != 0 && PixelSizeY != 0) {
    {
      const double sx = FileScale / PixelSizeX;
      for (int32_t k = 0; k < width; ++k) {
        // A column whose centre does not convert to a finite value keeps its stepped source.
        const double fx = (Viewer->ScreenToMapEx(GisPoint(screen->Left + k + 0.5, 0)).X - Extent.XMin) * sx;
        if (std::isfinite(fx))
          map[size_t(k)] = int32_t(std::clamp<double>(GisPixelUnder(fx) - firstCol, 0, span - 1));
      }
    }
    {
      const double sy = FileScale / PixelSizeY;
      rowOf.resize(size_t(rows));
      for (int32_t i = 0; i < rows; ++i) {
        const double fy = (Viewer->ScreenToMapEx(GisPoint(0, screen->Top + i + 0.5)).Y - Extent.YMax) * sy;
        // A row whose centre does not convert reads file row 0.
        rowOf[size_t(i)] = std::isfinite(fy) ? int64_t(std::clamp<double>(GisPixelUnder(fy), 0, FileHeight - 1)) : 0;
      }
    }
  }
  std::vector<uint8_t> sampled(static_cast<size_t>(span), 0);
  // Only the columns some output pixel shows are marked; grid readers colour only those unless
  // PlainRowPath is set.
  for (int32_t k = 0; k < width; ++k) sampled[size_t(map[size_t(k)])] = 1;
  std::vector<uint8_t> line(size_t(span) * 3 + 4, 0);
  std::vector<uint8_t> zoomed(size_t(width) * 3, 0);
  std::vector<uint8_t> alphaRow, alphaZoomed;
  if (HasAlpha) {
    // Opaque unless the alpha reader says otherwise.
    alphaRow.assign(size_t(span), 255);
    alphaZoomed.assign(size_t(width), 255);
    AlphaBuffer.assign(size_t(width) * size_t(rows), 255);
  }
  // Only 1-bit images that are being reduced are combined.
  const bool oneBit = BitsPerPixel == 1 && o < 1;
  TGIS_ParamsSectionPixel* sp = getPixelParams();
  const bool gray = sp && sp->getPixel()->getGrayScale();
  // An image read as a grid is coloured here, whereas a native grid's reader delivers rows that
  // are already coloured.
  const bool bandGrid = IsGridImage && !IsNativeGrid;
  // In 24-bit images, pure black bytes become 1, 1, 1 before correction, matching the palette's
  // near-black.
  const bool safe24 = !IsGridImage && BitsPerPixel >= 24;
  const bool identityBands = BandMap[0] == 0 && BandMap[1] == 1 && BandMap[2] == 2;
  // The file row read last. Output rows that fall on it again reuse zoomed as it is, with no new
  // read or shading.
  int64_t lastRead = -1;
  for (int32_t i = 0; i < rows; ++i) {
    // Each output row uses one unit of credit and each file row adds r. Example: r 0.5 moves two
    // file rows per output row, while r 3 holds one file row for three output rows.
    while (v < 1) {
      ++srcRow;
      v += r;
    }
    // The centre-mapped row when there is one, else the stepped row held inside the file.
    const int64_t row = rowOf.empty() ? std::min<int64_t>(srcRow, FileHeight - 1) : rowOf[size_t(i)];
    if (row != lastRead) {
      resetShadow();
      // Cleared so that a short read leaves zeros rather than the previous row.
      std::fill(line.begin(), line.end(), 0);
      readShownCells(line.data(), int32_t(row), firstCol * 3, span * 3, PlainRowPath ? nullptr : sampled.data());
      if (bandGrid) bandToGrid(line.data(), span);
      if (safe24)
        for (int32_t k = 0; k < span; ++k) {
          uint8_t* p = &line[size_t(k) * 3];
          if (p[0] == 0 && p[1] == 0 && p[2] == 0) p[0] = p[1] = p[2] = 1;
        }
      if (HasAlpha) {
        std::fill(alphaRow.begin(), alphaRow.end(), 255);
        getAlphaLine(alphaRow.data(), int32_t(row), firstCol, span);
        for (int32_t k = 0; k < width; ++k) alphaZoomed[size_t(k)] = alphaRow[size_t(map[size_t(k)])];
      }
      if (oneBit) {
        // Reduced 1-bit rows: the source pixels of one output pixel are
        // combined with AND, so that a dark pixel survives.
        for (int32_t k = 0; k < width; ++k) {
          const int32_t from = map[size_t(k)];
          // Columns from this output's source up to the one before the next output's source are
          // ANDed into the first: sources 0 and 3 combine columns 0..2.
          const int32_t to = k + 1 < width ? std::max(from, map[size_t(k) + 1] - 1) : from;
          uint8_t* first = &line[size_t(from) * 3];
          for (int32_t j = from + 1; j <= to; ++j)
            for (int b = 0; b < 3; ++b) first[b] &= line[size_t(j) * 3 + size_t(b)];
        }
      }
      for (int32_t k = 0; k < width; ++k) {
        const uint8_t* s = &line[size_t(map[size_t(k)]) * 3];
        uint8_t* d = &zoomed[size_t(k) * 3];
        if (identityBands) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        } else {
          // Output byte k takes byte BandMap[k] of the source pixel.
          d[0] = s[BandMap[0]];
          d[1] = s[BandMap[1]];
          d[2] = s[BandMap[2]];
        }
      }
      // Corrections run on the zoomed row, which is width pixels, not span.
      if (gray || CorrectionActive) applyCorrection(zoomed.data(), width);
      if (FullRGBMapActive) applyFullRGB(zoomed.data(), width);
      lastRead = row;
    }
    // Bottom-up: output row i lands at buffer row rows - 1 - i.
    std::memcpy(buffer + size_t(rows - 1 - i) * stride, zoomed.data(), zoomed.size());
    // Alpha rows are stored top-down, row i for output row i, which is the order blendStrip reads
    // them in.
    if (HasAlpha)
      std::memcpy(AlphaBuffer.data() + size_t(i) * size_t(width), alphaZoomed.data(),
                  alphaZoomed.size());
    v -= 1;
  }
}

void TGIS_LayerPixel::putStrip(const uint8_t* buffer, const uint8_t* mask, size_t stride,
                               const TRect& screen, int32_t width, int32_t rows) {
  // Without a canvas nothing is drawn.
  TGIS_GDI* gdi = Viewer->getCanvas();
  if (!gdi) return;
  // The strip's rows are 24-bit whatever the file's depth.
  gdi::DibInfo& info = *BitmapInfo;
  // The shared header is resized to this strip before each call.
  info.Width = width;
  info.Height = rows;
  info.BitCount = 24;
  info.SizeImage = stride * size_t(rows);
  const gdi::DestArea dst{screen.Left, screen.Top, width, rows};
  const gdi::SourceArea src{0, 0, width, rows};
  // Without a mask, the strip is copied over the screen as it is.
  if (!mask) {
    gdi->StretchDIBits(dst, src, buffer, info, DIB_RGB_COLORS, SRCCOPY);
    return;
  }
  // The AND with the mask keeps the screen under white and clears it under black. The OR then adds
  // nothing where the strip is black and the pixel everywhere else.
  gdi->StretchDIBits(dst, src, mask, info, DIB_RGB_COLORS, SRCAND);
  gdi->StretchDIBits(dst, src, buffer, info, DIB_RGB_COLORS, SRCPAINT);
}

void TGIS_LayerPixel::drawStrip(uint8_t* buffer, size_t stride, const TRect& screen,
                                int32_t width, int32_t rows) {
  if (!Viewer->getCanvas()) return;
  if (!TransparencyActive) {
    putStrip(buffer, nullptr, stride, screen, width, rows);
    return;
  }
  // Masks are built the first time they are needed.
  if (!masksReady_) prepTransparent();
  // AND mask: white where transparent, black elsewhere; OR image: black
  // where transparent, the pixel elsewhere.
  std::vector<uint8_t> mask(stride * size_t(rows), 0);
  // Pixels are tested as corrected. Every transparent pixel turns black in the strip, and the row
  // padding stays 0 in the mask.
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* p = buffer + size_t(y) * stride;
    uint8_t* m = mask.data() + size_t(y) * stride;
    for (int32_t x = 0; x < width; ++x, p += 3, m += 3)
      if (MaskBlue[p[0]] && MaskGreen[p[1]] && MaskRed[p[2]]) {
        m[0] = m[1] = m[2] = 255;
        p[0] = p[1] = p[2] = 0;
      }
  }
  putStrip(buffer, mask.data(), stride, screen, width, rows);
}

// ------------------------------------------------------------ drawing

bool TGIS_LayerPixel::drawInternal(const TGIS_Extent& extent) {
  // Order matters here. The parameters for the current scale are chosen and set up before any
  // geometry, and warped drawing takes over before the plain path's extent tests.
  if (!Viewer || !(Viewer->Zoom > 0)) return false;
  prepareParamsCache("");
  if (ParamsCache.empty()) return false;
  // The last cached parameter entry becomes the current one.
  touchParamsCache(int32_t(ParamsCache.size()) - 1, false);
  if (!Params || !Params->getVisible()) return false;
  setupParams();
  if (Viewer->MinimumPaint && !IncrementalPaint) return false;
  if (drawsWarped()) return drawWarped(extent);
  if (!GisIsCommonExtent(extent, Extent)) return false;
  Alive();
  if (PixelSizeX == 0 || PixelSizeY == 0 || FileWidth <= 0 || FileHeight <= 0) return false;

  // The visible extent is widened on each side by the map size of a screen rectangle from -1 to 1,
  // so pixels cut by the edge are drawn whole.
  const TGIS_Extent px = Viewer->ScreenToMapRect(TRect{-1, -1, 1, 1});
  const double mw = std::fabs(px.XMax - px.XMin), mh = std::fabs(px.YMax - px.YMin);
  TGIS_Extent e = GisExtent(extent.XMin - mw, extent.YMin - mh, extent.XMax + mw, extent.YMax + mh);
  e = GisCommonExtent(e, Extent);
  if (GisIsNoWorld(e)) return false;
  const TRect scr = Viewer->MapToScreenRect(e);
  // In file pixels: x counts from the layer's left edge and y from its top edge, each divided by
  // the pixel size.
  TGIS_Extent fe = GisExtent((e.XMin - Extent.XMin) / PixelSizeX, (e.YMax - Extent.YMax) / PixelSizeY,
                             (e.XMax - Extent.XMin) / PixelSizeX, (e.YMin - Extent.YMax) / PixelSizeY);
  // The format may choose a reduced level for this screen width, and the file extent is then
  // scaled into that level's pixels.
  FileScale = setFileScale(double(scr.Right - scr.Left), fe.XMax - fe.XMin);
  if (!(FileScale > 0)) FileScale = 1.0;
  fe = GisExtent(fe.XMin * FileScale, fe.YMin * FileScale, fe.XMax * FileScale, fe.YMax * FileScale);
  ImageExtent = fe;
  ImageRect = TRect{int32_t(std::lround(fe.XMin)), int32_t(std::lround(fe.YMin)),
                    int32_t(std::lround(fe.XMax)), int32_t(std::lround(fe.YMax))};
  ScreenRect = scr;
  ScreenExtent = GisExtent(scr.Left, scr.Top, scr.Right, scr.Bottom);
  // A picture smaller than one pixel in either direction is not drawn.
  if (scr.Right - scr.Left < 1 || scr.Bottom - scr.Top < 1) return false;
  calcRowsNr();

  bool drawn = false;
  TRect previous{0, 0, -1, -1};
  std::vector<uint8_t> buffer;
  for (int32_t s = 0; s < StripCount; ++s) {
    const TRect screen = stripRect(ScreenRect, s);
    if (screen == previous) continue;  // a count that is no power of two repeats strips
    previous = screen;
    getImgViewRect(s);
    const TGIS_Extent stripFile = stripExtent(fe, s);
    // The format learns which part of the file this strip needs before any rows are read.
    setFileView(StripImageRect);
    const int32_t width = screen.Right - screen.Left + 1;
    const int32_t rows = screen.Bottom - screen.Top + 1;
    // Each row is padded to the DIB stride for 24-bit pixels.
    const size_t stride = gdi::DibInfo::Stride(width, 24);
    buffer.assign(stride * size_t(rows), 0);
    bool interrupted = false;
    // The view is asked for again while the source says it is incomplete,
    // within bounds: a source that never completes (a view its decoder
    // refuses without saying so) is drawn with what it has.
    int32_t requests = 0;
    const auto waitFrom = std::chrono::steady_clock::now();
    auto exhausted = [&] {
      // A source that delivers at once gets at most three requests; one that delivers in steps
      // gets 150 seconds from the start of the strip.
      if (!IsAsync) return ++requests > SyncViewRequests;
      return std::chrono::steady_clock::now() - waitFrom > AsyncViewWait;
    };
    for (;;) {
      bool complete = true, pending = false, gaveUp = false;
      // A user interruption stops the waiting and, once this strip is drawn, the whole drawing.
      if (hourglassShake()) interrupted = true;
      getAsyncState(interrupted, complete, pending);
      const bool screenCtx = Viewer->getInScreenContext();
      // Off the screen, the strip waits until it is complete. On the screen it waits only while a
      // request is pending, and is drawn again as it fills in.
      while (!interrupted && (pending || (!screenCtx && !complete))) {
        if (exhausted()) {
          gaveUp = true;
          break;
        }
        if (!KeepsFileView) setFileView(StripImageRect);
        if (hourglassShake()) interrupted = true;
        getAsyncState(interrupted, complete, pending);
        if (screenCtx && !pending) break;
      }
      // Drawn with what the source has, whether complete or not.
      cutBitmapExt(buffer.data(), stride, stripFile, width, rows, &screen);
      if (HasAlpha) blendStrip(buffer.data(), stride, screen, width, rows);
      else drawStrip(buffer.data(), stride, screen, width, rows);
      drawn = true;
      // Otherwise the view is requested again and the strip is redrawn.
      if (complete || interrupted || gaveUp || exhausted()) break;
      if (!KeepsFileView) setFileView(StripImageRect);
    }
    // After an interruption, the remaining strips are not drawn.
    if (interrupted) break;
  }
  WidenZRange = false;
  // Remote layers let go of their source after each drawing.
  if (IsRemote) Dormant();
  AlphaBuffer.clear();
  return drawn;
}

void TGIS_LayerPixel::blendStrip(uint8_t* buffer, size_t stride, const TRect& screen,
                                 int32_t width, int32_t rows) {
  // The alpha of each output pixel is read with the rows; layers without
  // alpha rows never come here.
  TGIS_GDI* gdi = Viewer->getCanvas();
  // Blending needs the canvas's pixel image; without one, the strip is drawn through the
  // transparency mask instead.
  gdi::Image* img = gdi ? gdi->getImage() : nullptr;
  if (!img) {
    drawStrip(buffer, stride, screen, width, rows);
    return;
  }
  const size_t need = size_t(width) * size_t(rows);
  // A short alpha buffer is replaced by a fully opaque one.
  if (AlphaBuffer.size() < need) AlphaBuffer.assign(need, 255);
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t dy = screen.Top + y;
    if (dy < 0 || dy >= img->Height) continue;
    uint32_t* out = img->Row(dy);
    // The strip's rows run bottom-up and the alpha rows top-down, so screen row y reads buffer row
    // rows - 1 - y.
    const uint8_t* p = buffer + size_t(rows - 1 - y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t dx = screen.Left + x;
      if (dx < 0 || dx >= img->Width) continue;
      const uint32_t a = AlphaBuffer[size_t(y) * size_t(width) + size_t(x)];
      // Zero alpha leaves the screen as it is; 255 writes the pixel but keeps the screen's top
      // byte.
      if (a == 0) continue;
      const uint8_t* s = p + size_t(x) * 3;
      if (a == 255) {
        out[dx] = (out[dx] & 0xFF000000u) | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
        continue;
      }
      const uint32_t o = out[dx];
      // Each channel is blended in integers: screen 200, pixel 100 and alpha 128 give (200 x 127 +
      // 128 x 100) / 255 = 149.
      const uint32_t b = ((o & 0xFF) * (255 - a) + a * s[0]) / 255;
      const uint32_t g = (((o >> 8) & 0xFF) * (255 - a) + a * s[1]) / 255;
      const uint32_t r = (((o >> 16) & 0xFF) * (255 - a) + a * s[2]) / 255;
      out[dx] = (o & 0xFF000000u) | r << 16 | g << 8 | b;
    }
  }
}

bool TGIS_LayerPixel::drawInternalPS(const TGIS_Extent& extent, bool frame) {
  if (!Viewer || !(Viewer->Zoom > 0)) return false;
  prepareParamsCache("");
  if (ParamsCache.empty()) return false;
  touchParamsCache(int32_t(ParamsCache.size()) - 1, false);
  if (!Params || !Params->getVisible()) return false;
  // Recorded before setupParams, which may switch transparency on.
  const bool wasTransparent = TransparencyActive;
  setupParams();
  if (Viewer->MinimumPaint && !IncrementalPaint) return false;
  if (!GisIsCommonExtent(extent, Extent)) return false;
  Alive();
  if (FileWidth <= 0 || FileHeight <= 0) return false;
  if (drawsWarped()) {
    // The block placed at the extent and mapped pixel by pixel from the
    // screen; the layer's placement comes back afterwards.
    const TGIS_Extent extentWas = Extent, projectedWas = ProjectedExtent;
    const double sxWas = PixelSizeX, syWas = PixelSizeY;
    // The layer is placed so that the whole file fills extent. The pixel sizes come from extent
    // and the file size, with y negative so that file rows count down from the top edge.
    Extent = extent;
    PixelSizeX = (extent.XMax - extent.XMin) / FileWidth;
    PixelSizeY = -(extent.YMax - extent.YMin) / FileHeight;
    // The base class recomputes the projected extent for this placement.
    TGIS_LayerAbstract::RecalcProjectedExtent();
    bool drawn = false;
    try {
      drawn = drawWarped(drawExtent());
    } catch (...) {
      // The placement is restored when drawing throws, and again below when it returns.
      Extent = extentWas;
      ProjectedExtent = projectedWas;
      PixelSizeX = sxWas;
      PixelSizeY = syWas;
      throw;
    }
    Extent = extentWas;
    ProjectedExtent = projectedWas;
    PixelSizeX = sxWas;
    PixelSizeY = syWas;
    return drawn;
  }
  // The part that is both visible and asked for, kept within the layer.
  const TGIS_Extent part = GisCommonExtent(GisCommonExtent(extent, drawExtent()), Extent);
  if (GisIsNoWorld(part)) return false;
  const double ew = extent.XMax - extent.XMin, eh = extent.YMax - extent.YMin;
  if (!(ew > 0) || !(eh > 0)) return false;
  // File pixels of that part, with the whole file stretched over extent: for an extent 100 wide
  // and a file of 1000 columns, a part starting 25 from the left edge starts at column 250.
  const TGIS_Extent fe = GisExtent(std::round((part.XMin - extent.XMin) / ew * FileWidth),
                                   std::round((extent.YMax - part.YMax) / eh * FileHeight),
                                   std::round((part.XMax - extent.XMin) / ew * FileWidth),
                                   std::round((extent.YMax - part.YMin) / eh * FileHeight));
  if (fe.XMax <= fe.XMin || fe.YMax <= fe.YMin) return false;
  const TRect scr = Viewer->MapToScreenRect(part);
  const int32_t width = scr.Right - scr.Left + 1, rows = scr.Bottom - scr.Top + 1;
  // Narrower than two pixels in either direction: nothing is drawn.
  if (width <= 1 || rows <= 1) return false;
  ImageRect = TRect{int32_t(fe.XMin), int32_t(fe.YMin), int32_t(fe.XMax), int32_t(fe.YMax)};
  StripImageRect = ImageRect;
  ScreenRect = scr;
  // One strip and no screen rectangle, so cutBitmapExt uses its stepped map.
  StripCount = 1;
  const size_t stride = gdi::DibInfo::Stride(width, 24);
  std::vector<uint8_t> buffer(stride * size_t(rows), 0);
  cutBitmapExt(buffer.data(), stride, fe, width, rows);
  // The masks are rebuilt when this call's setupParams switched transparency on.
  if (TransparencyActive && !wasTransparent) prepTransparent();
  drawStrip(buffer.data(), stride, scr, width, rows);
  if (frame) {
    TGIS_GDI* gdi = Viewer->getCanvas();
    gdi->Brush.setStyle(bsSolid);
    gdi->Brush.setColor(PsFrameColor);
    gdi->FrameRect(TRect{scr.Left, scr.Top, scr.Right + 1, scr.Bottom + 1});
  }
  return true;
}
