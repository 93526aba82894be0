#include "engine/raster/writers/GisFilePixel.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <cstring>
#include <filesystem>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/raster/writers/GisFilePictures.h"
#include "engine/raster/writers/GisFileTIFF.h"
#include "engine/viewer/GisPrinters.h"
#include "platform/FileReplace.h"
#include "platform/FileSetReplace.h"
#include "platform/Limits.h"

namespace {

// Tiles an export paints for a writer: at most this many pixels a side.
constexpr int32_t MaxTileSide = 1024;

// The VGA palette (red, green, blue).
constexpr uint8_t Vga16[16][3] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

int32_t distance2(int r, int g, int b, const std::array<uint8_t, 3>& e) {
  const int dr = r - e[0], dg = g - e[1], db = b - e[2];
  return dr * dr + dg * dg + db * db;
}

}  // namespace

TGIS_IndexedImage GisIndexImage(const Bitmap24& image, int32_t bits) {
  TGIS_IndexedImage out;
  out.Bits = bits;
  if (bits == 1) {
    out.Palette = {{0, 0, 0}, {255, 255, 255}};
  } else if (bits == 4) {
    for (const auto& e : Vga16) out.Palette.push_back({e[0], e[1], e[2]});
  } else {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          out.Palette.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51)});
    // Greys between the cube's levels.
    for (int i = 0; i < 40; ++i) {
      const uint8_t v = uint8_t((i + 1) * 255 / 41);
      out.Palette.push_back({v, v, v});
    }
  }
  const int32_t w = image.Width(), h = image.Height();
  out.Indexes.resize(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = image.ScanLine(y);
    uint8_t* o = &out.Indexes[size_t(y) * size_t(w)];
    for (int32_t x = 0; x < w; ++x, p += 3) {
      const int b = p[0], g = p[1], r = p[2];
      if (bits == 1) {
        // Light pixels white: grey weights 0.30, 0.59, 0.11.
        o[x] = (r * 30 + g * 59 + b * 11) >= 128 * 100 ? 1 : 0;
      } else if (bits == 4) {
        int best = 0, bd = INT32_MAX;
        for (int i = 0; i < 16; ++i) {
          const int d = distance2(r, g, b, out.Palette[size_t(i)]);
          if (d < bd) bd = d, best = i;
        }
        o[x] = uint8_t(best);
      } else {
        // The nearest cube entry and the nearest grey; the closer wins.
        const int ri = (r + 25) / 51, gi = (g + 25) / 51, bi = (b + 25) / 51;
        const int cube = ri * 36 + gi * 6 + bi;
        const int grey = (r * 30 + g * 59 + b * 11) / 100;
        const int gi40 = std::clamp((grey * 41 + 127) / 255 - 1, 0, 39);
        const int dc = distance2(r, g, b, out.Palette[size_t(cube)]);
        const int dg = distance2(r, g, b, out.Palette[size_t(216 + gi40)]);
        o[x] = uint8_t(dg < dc ? 216 + gi40 : cube);
      }
    }
  }
  return out;
}

TGIS_FilePixel::TGIS_FilePixel() { TileWidth = TileHeight = 0; }

TGIS_FilePixel::TGIS_FilePixel(const std::string& path, const TGIS_Extent& extent, int32_t width,
                               int32_t height, int32_t quality, int32_t subFormat,
                               int32_t resolution) {
  Path = path;
  Width = width;
  Extent = extent;
  Height = height;
  TileWidth = TileHeight = std::min(MaxTileSide, Width);
  Quality = std::clamp(quality, 0, 100);
  Resolution = std::max(10, resolution);
  PixelFormat = pf24bit;
  // The capabilities are the subclass's: it chooses with chooseCapability.
  (void)subFormat;
}

TGIS_FilePixel::~TGIS_FilePixel() = default;

void TGIS_FilePixel::prepareCapabilities() { Capabilities.clear(); }

void TGIS_FilePixel::addCapability(TPixelFormat format, bool gray, int32_t subFormat,
                                   TGIS_CompressionType compression) {
  Capabilities.push_back(std::make_unique<TGIS_PixelCapabilities>(format, gray, subFormat, compression));
}

void TGIS_FilePixel::chooseCapability(int32_t subFormat) {
  prepareCapabilities();
  Capability = nullptr;
  for (const auto& c : Capabilities)
    if (c->getSubFormat() == subFormat) {
      Capability = c.get();
      break;
    }
  if (!Capability) throw EGIS_Exception(GIS_RS_ERR_BADPIXELFORMAT, "", 0);
  if (Width <= 0 || Height <= 0 || int64_t(Width) * Height > Bitmap24::MaxPixels ||
      Width > Bitmap24::MaxSide || Height > Bitmap24::MaxSide)
    throw EGIS_Exception(GIS_RS_ERR_IMAGETOBIG, Path, 0);
}

int32_t TGIS_FilePixel::writeLine(const uint8_t*, int32_t, int32_t, int32_t) { return 0; }

void TGIS_FilePixel::Write(int32_t x, int32_t y, const Bitmap24& bitmap) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return;
  const int32_t w = std::min(bitmap.Width(), Width - x);
  const int32_t h = std::min(bitmap.Height(), Height - y);
  for (int32_t r = 0; r < h; ++r) writeLine(bitmap.ScanLine(r), y + r, 3 * x, 3 * w);
}

void TGIS_FilePixel::Write(int32_t x, int32_t y, const gdi::Image& tile) {
  if (tile.Empty()) return;
  Bitmap24 b(tile.Width, tile.Height);
  for (int32_t r = 0; r < tile.Height; ++r) {
    const uint32_t* s = tile.Row(r);
    uint8_t* d = b.ScanLine(r);
    for (int32_t c = 0; c < tile.Width; ++c) {
      d[c * 3] = uint8_t(s[c]);
      d[c * 3 + 1] = uint8_t(s[c] >> 8);
      d[c * 3 + 2] = uint8_t(s[c] >> 16);
    }
  }
  Write(x, y, b);
}

void TGIS_FilePixel::failWrite(const std::string& reason) const {
  throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, 0, ", " + reason);
}

namespace {

// A raster registration as this writer makes it: the head, the picture's
// name, the type, three point lines and the tail. A ".tab" that does not
// read so is someone else's (a MapInfo table, another program's
// registration) and is never replaced; ours, for this picture or another
// of the same name's stem, is.
constexpr char kRegistrationHead[] =
    "!table\r\n!version 300\r\n!charset WindowsLatin1\r\n\r\nDefinition Table\r\n  File \"";
constexpr char kRegistrationType[] = "\"\r\n  Type \"RASTER\"\r\n";
constexpr char kRegistrationTail[] = "  CoordSys Earth Projection 0, 0\r\n";
// Lines of a registration: 7 of the head and type, 3 points, the tail.
constexpr long kRegistrationLines = 11;

bool ownRegistration(const std::string& text) {
  const std::string head = kRegistrationHead, type = kRegistrationType, tail = kRegistrationTail;
  if (text.size() < head.size() + type.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0 ||
      std::count(text.begin(), text.end(), '\n') != kRegistrationLines)
    return false;
  const size_t end = text.find('"', head.size());
  return end != std::string::npos && text.compare(end, type.size(), type) == 0;
}

// The world files a picture of this extension is exported with.
std::vector<std::string> worldExtensions(const std::string& lowerExt) {
  if (lowerExt == ".png") return {".pgw"};
  if (lowerExt == ".jpg") return {".jfw", ".jgw"};
  if (lowerExt == ".tif") return {".tfw"};
  if (lowerExt == ".bmp") return {".bpw"};
  return {};
}

std::string lowerExtension(const std::string& path) {
  std::string e = std::filesystem::path(path).extension().string();
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

void TGIS_FilePixel::writeWorldFile(const TGIS_Extent& extent, const std::string& extension) {
  const double pw = (extent.XMax - extent.XMin) / Width;
  const double ph = (extent.YMax - extent.YMin) / Height;
  const std::string stem = GetPathNoExt(Path);
  // The centre of the upper-left pixel.
  const std::string world = DotFloatToStr(pw) + "\r\n0\r\n0\r\n" + DotFloatToStr(-ph) + "\r\n" +
                            DotFloatToStr(extent.XMin + pw / 2) + "\r\n" +
                            DotFloatToStr(extent.YMax - ph / 2) + "\r\n";
  // The registration pairs the image's corners with the extent's corners:
  // (0, 0) upper left, (Width, 0) upper right, (Width, Height) lower right.
  const std::string name = std::filesystem::path(Path).filename().string();
  auto pt = [](double x, double y, int32_t px, int32_t py) {
    return DotFloatToStr(x) + "," + DotFloatToStr(y) + ") (" + std::to_string(px) + "," +
           std::to_string(py) + ")";
  };
  const std::string tab = kRegistrationHead + name + kRegistrationType + "  (" + pt(Extent.XMin, Extent.YMax, 0, 0) +
                          " Label \"Pt1\",\r\n  (" + pt(Extent.XMax, Extent.YMax, Width, 0) +
                          " Label \"Pt2\",\r\n  (" + pt(Extent.XMax, Extent.YMin, Width, Height) +
                          " Label \"Pt3\"\r\n" + kRegistrationTail;
  const std::string tabPath = stem + ".tab";
  // A folder that is not there fails now, before anything is drawn.
  {
    const std::string folder = cc::files::replace_steps::FolderOf(Path);
    struct stat st;
    const bool found = ::stat(folder.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
      const int error = found ? ENOTDIR : errno;
      throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, error,
                           ", " + std::generic_category().message(error));
    }
  }
  // A table of that name that is not our registration of this picture (a
  // MapInfo table, another program's registration) is refused before
  // anything is written.
  std::string existing;
  bool present = false;
  try {
    present = GisReadExistingFile(tabPath, cc::limits::MaxLayerHeaderBytes, existing);
  } catch (const std::exception&) {
    present = true;  // unreadable, too large, no regular file: not ours
    existing.clear();
  }
  if (present && !ownRegistration(existing))
    throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, tabPath, 0,
                         ", and it is no raster registration this program wrote: it is kept");
  // The world files in the order written, the registration last (the order
  // the picture's open names the set in).
  const std::string worldPath = stem + extension;
  if (std::none_of(sideFiles_.begin(), sideFiles_.end(), [&](const auto& f) { return f.first == worldPath; }))
    sideFiles_.insert(sideFiles_.end() - (sideFiles_.empty() ? 0 : 1), {worldPath, world});
  if (sideFiles_.back().first != tabPath) sideFiles_.emplace_back(tabPath, tab);
  else sideFiles_.back().second = tab;
}

void TGIS_FilePixel::commitFiles(const void* data, size_t size) {
  std::vector<std::string> paths{Path};
  for (const auto& f : sideFiles_) paths.push_back(f.first);
  // The name a failure is reported on: the final file, not its temporary.
  std::string current = Path;
  try {
    cc::files::FileSetReplace set(paths);
    auto put = [&](size_t i, const void* bytes, size_t n) {
      current = set.Path(i);
      const std::string& tmp = set.TemporaryPath(i);
      const cc::files::ReplaceSyscalls& sys = cc::files::ReplaceCalls();
      const int fd = sys.open(tmp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
      if (fd < 0) throw cc::files::ReplaceError(cc::files::ReplaceError::Step::Write, errno, tmp);
      try {
        cc::files::replace_steps::WriteAll(fd, bytes, n, tmp);
      } catch (...) {
        sys.close(fd);
        throw;
      }
      if (sys.close(fd) != 0) throw cc::files::ReplaceError(cc::files::ReplaceError::Step::Write, errno, tmp);
    };
    put(0, data, size);
    for (size_t i = 0; i < sideFiles_.size(); ++i) put(i + 1, sideFiles_[i].second.data(), sideFiles_[i].second.size());
    current = Path;
    set.Commit();
  } catch (const cc::files::ReplaceError& e) {
    // The file and the system's reason (no space, a read-only folder): a
    // file of the set by its final name; the picture for a step on the
    // folder or the journal.
    std::string name = e.path();
    // A file of someone else's at a temporary name is named itself.
    const bool blocked = e.step() == cc::files::ReplaceError::Step::Create && e.error() == EEXIST;
    if (!blocked && name.size() > 4 && name.compare(name.size() - 4, 4, "~tmp") == 0)
      name.resize(name.size() - 4);
    if (blocked) throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, name, e.error(), ", " + e.Reason());
    if (std::find(paths.begin(), paths.end(), name) == paths.end()) name = Path;
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, name, e.error(), ", " + e.Reason());
  }
}

bool GisRecoverExportedPicture(const std::string& path) {
  const std::vector<std::string> worlds = worldExtensions(lowerExtension(path));
  if (worlds.empty() || !cc::files::FileSetJournalPresent(path)) return false;
  const std::string stem = GetPathNoExt(path);
  std::vector<std::string> set{path};
  for (const std::string& w : worlds) set.push_back(stem + w);
  set.push_back(stem + ".tab");
  return GisRecoverFileSet(set);
}

// ------------------------------------------------------------ by extension

std::unique_ptr<TGIS_FilePixel> GisCreatePixelWriter(const std::string& path,
                                                     const TGIS_Extent& extent, int32_t width,
                                                     int32_t height, int32_t quality,
                                                     int32_t subFormat, int32_t resolution) {
  const std::string e = lowerExtension(path);
  if (e == ".tif")
    return std::make_unique<TGIS_FileTIFF>(path, extent, width, height, quality, subFormat, resolution);
  if (e == ".png")
    return std::make_unique<TGIS_FilePNG>(path, extent, width, height, quality, subFormat, resolution);
  if (e == ".jpg")
    return std::make_unique<TGIS_FileJPEG>(path, extent, width, height, quality, subFormat, resolution);
  if (e == ".bmp")
    return std::make_unique<TGIS_FileBMP>(path, extent, width, height, quality, subFormat, resolution);
  return nullptr;
}

std::unique_ptr<TGIS_FilePixel> GisCreatePixelWriterProbe(const std::string& path) {
  const std::string e = lowerExtension(path);
  if (e == ".tif") return std::make_unique<TGIS_FileTIFF>();
  if (e == ".png") return std::make_unique<TGIS_FilePNG>();
  if (e == ".jpg") return std::make_unique<TGIS_FileJPEG>();
  if (e == ".bmp") return std::make_unique<TGIS_FileBMP>();
  return nullptr;
}

void GisInstallPixelWriters() {
  GisSetPixelWriterFactory(
      [](const std::string& path, const TGIS_Extent& extent, int32_t w, int32_t h, int32_t quality,
         int32_t subFormat, int32_t dpi) -> std::unique_ptr<IGIS_ImageWriter> {
        return GisCreatePixelWriter(path, extent, w, h, quality, subFormat, dpi);
      },
      [](const std::string& path)
          -> std::optional<std::vector<std::unique_ptr<TGIS_PixelCapabilities>>> {
        std::unique_ptr<TGIS_FilePixel> probe = GisCreatePixelWriterProbe(path);
        if (!probe) return std::nullopt;
        std::vector<std::unique_ptr<TGIS_PixelCapabilities>> list;
        for (const auto& c : probe->Capabilities) list.push_back(c->CreateCopy());
        return list;
      });
}
