// The tile-store pyramid and its two back-ends.
#include "engine/database/pixelstore/GisFilePixelStore2.h"

#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/core/GisStreams.h"
#include "engine/database/GisSqlCommands.h"
#include "engine/database/GisSqlLayerShared.h"
#include "engine/raster/GisPngImage.h"
#include "engine/viewer/GisPrinters.h"
#include "platform/DibBitmap.h"
#include "platform/Limits.h"
#include "platform/pictures/PictureCodecs.h"

namespace {

using cc::db::DbType;
using cc::db::DbValue;

// Closeness to a whole number under which a cell quotient counts as it.
constexpr double kScopeTolerance = 1e-7;
// Bytes of a 512 x 512 grid cell's stream form.
constexpr size_t kGridStreamBytes = 8 + size_t(512) * 512 * 4;
// Passes of FinalizeWrite and halvings of the progress count, at most.
constexpr int32_t kMaxLevels = 40;
// The largest level factor believed from a master row.
constexpr int32_t kMaxFactor = 1 << 24;
// Cells written in one transaction where the engine has them.
constexpr int32_t kBatchCells = 64;
// A re-export is built under the raster's name with this ending and
// swapped in when complete.
constexpr char kStagingSuffix[] = "_CCBUILD";
// The longest name a master row and every engine's identifiers take.
constexpr size_t kMaxSqlName = 63;

// The name a raster is built under before it takes its own: the name with
// the staging ending where that fits an identifier, else one made from a
// hash of the name (the same for every export of it, so that the next
// export drops what a killed one left).
std::string BuildName(const std::string& name) {
  // The name fits with the staging ending when its length plus the 8 characters of "_CCBUILD" is
  // at most 63. For example "ORTHO" becomes "ORTHO_CCBUILD". A name of 56 characters gives 64,
  // which is too long, and takes the hashed form below.
  if (name.size() + sizeof kStagingSuffix - 1 <= kMaxSqlName) return name + kStagingSuffix;
  // Each byte of the name is folded into a 64-bit hash in turn, so the same name always yields the
  // same value and the same build name.
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char ch : name) h = (h ^ ch) * 1099511628211ull;
  char hex[17];
  // The hash is written as 16 upper-case hexadecimal digits, most significant first: for i = 0 the
  // shift is 60, which takes the top four bits.
  for (int i = 0; i < 16; ++i) hex[i] = "0123456789ABCDEF"[(h >> (60 - 4 * i)) & 0xF];
  hex[16] = '\0';
  // kStagingSuffix + 1 skips the leading underscore, so the name reads "CCBUILD_" plus 16 digits.
  // That is 24 characters, which is within kMaxSqlName for any input.
  return std::string(kStagingSuffix + 1) + "_" + hex;
}

// The statement templates, addressed by index through getCmd. 0 and 3 make the master table and
// its name index, 1 and 4 to 6 make a raster's cell table and indexes, 7 to 10 handle the master
// row, and 11 to 19 select, insert and update cells. 20 to 33 are the table and column names.
// prepareCommandList expands the <#...#> tokens from the parameters and the dialect, and Fill then
// fills the % marks.
const char* const kCommands[34] = {
    "CREATE TABLE <#kvzGISPixelStore2#> ( <#NAME#> <#VARCHAR#>(64),<#XMIN#> <#DOUBLE#>, <#XMAX#> "
    "<#DOUBLE#>,<#YMIN#> <#DOUBLE#>, <#YMAX#> <#DOUBLE#>,<#PIXELSIZE#> <#DOUBLE#>, <#IMAGETYPE#> "
    "<#SMALLINT#>,<#NCOMPRESS#> <#SMALLINT#>, <#NLEVEL#> <#SMALLINT#>,<#SRTEXT#> <#VARCHAR(2048)#>)",
    "CREATE TABLE %s (<#NLEVEL#> <#INTEGER#>, <#NROW#> <#INTEGER#>, <#NCOL#> <#INTEGER#>,<#CELL#> "
    "<#BLOB#> )",
    "DROP TABLE %s",
    "CREATE UNIQUE INDEX <#kvzGISPixelStore2#><#_IDX_#><#NAME#> ON <#kvzGISPixelStore2#> (<#NAME#>)",
    "CREATE INDEX %s<#_IDX_#><#NLEVEL#> ON %s (<#NLEVEL#>)",
    "CREATE INDEX %s<#_IDX_#><#NROW#> ON %s (<#NROW#>)",
    "CREATE INDEX %s<#_IDX_#><#NCOL#> ON %s (<#NCOL#>)",
    "INSERT INTO <#kvzGISPixelStore2#> VALUES('%s',%s,%s,%s,%s,%s,%d,%d,%d,'%s')",
    "UPDATE <#kvzGISPixelStore2#> SET <#NLEVEL#>=%D WHERE <#NAME#>='%s'",
    "SELECT * FROM <#kvzGISPixelStore2#> WHERE <#NAME#>='%s'",
    "DELETE FROM <#kvzGISPixelStore2#> WHERE <#NAME#>='%s'",
    "SELECT * FROM %s",
    "SELECT * FROM %s WHERE %s",
    "<#NLEVEL#>,<#NROW#>,<#NCOL#>,<#CELL#>",
    ":<#NLEVEL#>,:<#NROW#>,:<#NCOL#>,<#:CELL#>",
    "INSERT INTO %s ( %s ) VALUES ( %s ) %s",
    "<#NLEVEL#>=:<#NLEVEL#>,<#NROW#>=:<#NROW#>,<#NCOL#>=:<#NCOL#>,<#CELL#>=:<#CELL#>",
    "returning <#CELL#> into :<#CELL#>",
    "UPDATE %s SET %s WHERE ((<#NLEVEL#>=:<#NLEVEL#>) AND  (<#NROW#>=:<#NROW#>) AND  "
    "(<#NCOL#>=:<#NCOL#> )) %s",
    "(<#NLEVEL#>=%d) AND (<#NCOL#>=%d) AND (<#NROW#>=%d)",
    "<#kvzGISPixelStore2#>",
    "<#NAME#>",
    "<#XMIN#>",
    "<#XMAX#>",
    "<#YMIN#>",
    "<#YMAX#>",
    "<#PIXELSIZE#>",
    "<#IMAGETYPE#>",
    "<#NCOMPRESS#>",
    "<#NLEVEL#>",
    "<#WKT#>",
    "<#NCOL#>",
    "<#NROW#>",
    "<#CELL#>"};

// A command with its %s / %d / %D marks filled in order.
std::string Fill(const std::string& text, const std::vector<std::string>& args) {
  // Each %s, %d or %D is replaced by the next argument, whatever its letter, and nothing is
  // quoted. For example Fill("DROP TABLE %s", {"T"}) gives "DROP TABLE T". Marks left over after
  // the arguments run out vanish, surplus arguments are ignored, and any other '%' is copied as it
  // stands.
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() &&
        (text[i + 1] == 's' || text[i + 1] == 'd' || text[i + 1] == 'D')) {
      if (next < args.size()) out += args[next++];
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Integers and floats are taken directly, and text is parsed by DotTryStrToFloat. Null, blob and
// other types give false, and so does a non-finite result, so a NaN or infinite extent reads as no
// number.
bool AsDouble(const DbValue& v, double& out) {
  if (v.Type == DbType::Integer) out = double(v.Int);
  else if (v.Type == DbType::Float) out = v.Float;
  else if (v.Type == DbType::Text) return DotTryStrToFloat(v.Text, out);
  else return false;
  return std::isfinite(out);
}

// An integer value comes back unchanged. Any other value that reads as a number is truncated
// toward zero (text "2.9" gives 2). A magnitude of 9e15 or more, or a non-number, gives def, which
// keeps the cast within int64_t.
int64_t AsInt(const DbValue& v, int64_t def) {
  double d = 0;
  if (v.Type == DbType::Integer) return v.Int;
  if (AsDouble(v, d) && std::fabs(d) < 9e15) return int64_t(d);
  return def;
}

// The cell quotient's floor and ceiling, whole within the tolerance.
int64_t ScopeFloor(double v) {
  // Worked examples: v = 2.5 rounds to 3, and 2.5 lies below 3 - 1e-7, so the result is 2. v =
  // 2.99999999 rounds to 3 and is not below the tolerance, so it counts as 3. v = -0.5 rounds to
  // -1 and stays -1.
  double r = std::round(v);
  if (v < r - kScopeTolerance) r -= 1;
  // Clamping to +-1e15 keeps the conversion to int64_t defined for any huge quotient.
  return int64_t(std::clamp(r, -1e15, 1e15));
}
int64_t ScopeCeil(double v) {
  // Worked examples: v = 2.00000001 truncates to 2 and is not more than 1e-7 above it, so the
  // result is 2. v = 2.5 gives 3, and v = -2.5 truncates to -2, which is already its ceiling.
  double t = std::trunc(v);
  if (v > t + kScopeTolerance) t += 1;
  return int64_t(std::clamp(t, -1e15, 1e15));
}

// Inflates a whole zlib stream in a single call. Any failure yields an empty string, which
// decodeCell treats as a cell that does not decode.
std::string Inflate(const std::string& in, size_t cap) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  // The buffer is one byte larger than the cap, so output longer than the cap is seen, either as
  // got > cap or as a stream that did not end, rather than fitting silently.
  std::string out(cap + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // Input beyond UINT32_MAX bytes is not offered to zlib, because avail_in holds only 32 bits.
  z.avail_in = uInt(std::min<size_t>(in.size(), UINT32_MAX));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const size_t got = out.size() - z.avail_out;
  inflateEnd(&z);
  // The stream must end within the cap; bytes after its end are ignored.
  if (rc != Z_STREAM_END || got > cap) return {};
  out.resize(got);
  return out;
}

// compressBound is zlib's worst-case size, so a single compress2 call at the default level always
// has room. A failure throws, and writeCell holds the exception until the row is closed.
std::string Deflate(const std::string& in) {
  uLongf size = compressBound(uLong(in.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}

// A double through its 14-significant-digit text (as "%.14g" gives it),
// independent of the process's locale.
double Round14(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 14);
  if (r.ec != std::errc()) return v;
  double out = v;
  std::from_chars(text, r.ptr, out);
  return out;
}

// The 24-bit bitmap as a file image (rows bottom-up).
std::string BmpImage(const Bitmap24& b) {
  const std::vector<uint8_t> head = pictures::BmpHeader24(b);
  // Rows are padded to a multiple of 4 bytes. A width of 512 gives 1536 bytes with no padding; a
  // width of 5 gives 15 bytes padded to 16. The padding stays zero from the resize.
  const size_t row = (size_t(b.Width()) * 3 + 3) / 4 * 4;
  std::string out(head.begin(), head.end());
  out.resize(head.size() + row * size_t(b.Height()), '\0');
  // Row y of the bitmap goes to file row Height - 1 - y, so the top scan line is stored last.
  for (int32_t y = 0; y < b.Height(); ++y)
    std::memcpy(&out[head.size() + row * size_t(b.Height() - 1 - y)], b.ScanLine(y),
                size_t(b.Width()) * 3);
  return out;
}

// Turns the cell bitmap into PNG bytes. At 24 bits it is assigned directly. At 8 or 1 bits it is
// first reduced to a palette by GisIndexImage and copied into an indexed DIB.
std::string PngImage(const Bitmap24& b, int32_t bits, int32_t level) {
  TPNGObject png;
  if (bits == 24) {
    png.Assign(b);
  } else {
    const TGIS_IndexedImage ix = GisIndexImage(b, bits);
    TDibBitmap dib;
    dib.Create(b.Width(), b.Height(), bits);
    // The palette entry's bytes are written in reverse order into the quad's first three slots.
    for (size_t i = 0; i < ix.Palette.size(); ++i)
      dib.ColorTable()[i] = TRGBQuad{ix.Palette[i][2], ix.Palette[i][1], ix.Palette[i][0], 0};
    dib.SetColorsUsed(int(ix.Palette.size()));
    for (int32_t y = 0; y < b.Height(); ++y) {
      uint8_t* d = dib.ScanLine(y);
      const uint8_t* s = &ix.Indexes[size_t(y) * size_t(b.Width())];
      if (bits == 8) {
        std::memcpy(d, s, size_t(b.Width()));
      } else {
        // One-bit rows pack eight pixels a byte, leftmost pixel in the top bit. Only non-zero
        // indexes set a bit; index 0 leaves the bit as the DIB was created.
        for (int32_t x = 0; x < b.Width(); ++x)
          if (s[x]) d[x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    }
    png.AssignHandle(dib, false, 0);
  }
  // encodeCell passes a level from 0 to 9. Filtering is switched off for every row.
  png.CompressionLevel = TCompressionLevel(level);
  png.Filters = FilterBit(pfNone);
  TMemoryStream m;
  png.SaveToStream(m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.getSize()));
}

// A 1024 x 1024 picture reduced 2:1 by the mean of each 2 x 2 block.
void BoxHalve(const Bitmap24& src, Bitmap24& dst) {
  // The output size sets the work, so src must be at least twice dst in each direction. Each
  // output byte is the rounded mean of four source bytes: 10, 11, 12 and 13 sum to 46, plus 2
  // gives 48, divided by 4 gives 12.
  const int32_t w = dst.Width(), h = dst.Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = src.ScanLine(2 * y);
    const uint8_t* b = src.ScanLine(2 * y + 1);
    uint8_t* d = dst.ScanLine(y);
    for (int32_t x = 0; x < 3 * w; x += 3) {
      // x counts bytes of the output row (3 a pixel), so output pixel x/3 starts at source byte
      // 2x, the first of its two source pixels.
      const int32_t s = 2 * x;
      for (int32_t k = 0; k < 3; ++k)
        d[x + k] = uint8_t((a[s + k] + a[s + 3 + k] + b[s + k] + b[s + 3 + k] + 2) / 4);
    }
  }
}

TGIS_Extent CellExtent(const TGIS_Extent& e, double p, int32_t f, int32_t c, int32_t r) {
  // s is the ground span of one cell at factor f. With pixel size 1 and f = 2 it is 1024. Column
  // 1, row 0 then spans x from XMin + 1024 to XMin + 2048 and y from YMax - 1024 to YMax, because
  // rows count down from the top.
  const double s = 512.0 * f * p;
  return GisExtent(e.XMin + c * s, e.YMax - (r + 1) * s, e.XMin + (c + 1) * s, e.YMax - r * s);
}

}  // namespace

// ------------------------------------------------------------ grid class

void TGIS_GridClass::Resize(int32_t rows, int32_t cols) {
  // Negative counts become 0. Each row is refilled with 0.0, not with FillValue; Clear is what
  // writes the fill.
  Rows = std::max(0, rows);
  Cols = std::max(0, cols);
  Grid.assign(size_t(Rows), TGIS_SingleArray(size_t(Cols), 0.0f));
}

void TGIS_GridClass::Clear() {
  for (auto& r : Grid) std::fill(r.begin(), r.end(), TGIS_FilePixelStoreAbstract2::FillValue);
}

// Only the overlap is copied: rows and columns of grid beyond this grid are ignored, and cells
// that grid lacks keep their values.
void TGIS_GridClass::Assign(const TGIS_GridArray& grid) {
  for (int32_t r = 0; r < Rows && size_t(r) < grid.size(); ++r)
    std::copy_n(grid[size_t(r)].begin(), std::min<size_t>(size_t(Cols), grid[size_t(r)].size()),
                Grid[size_t(r)].begin());
}

bool TGIS_GridClass::LoadFromStream(const uint8_t* data, size_t size) {
  if (size < 8) return false;
  // Rows and columns are 16-bit little-endian values at bytes 4-5 and 6-7; bytes 0 to 3 are not
  // checked. A 512 x 512 grid needs 8 + 1048576 bytes, which is kGridStreamBytes.
  const int32_t rows = data[4] | data[5] << 8;
  const int32_t cols = data[6] | data[7] << 8;
  // A stream too short for its stated size is refused before anything is resized. Bytes beyond the
  // payload are ignored.
  if (size - 8 < size_t(rows) * size_t(cols) * 4) return false;
  Resize(rows, cols);
  const uint8_t* p = data + 8;
  for (int32_t r = 0; r < rows; ++r) {
    // Each row's floats are copied as raw bytes in the machine's own float layout.
    std::memcpy(Grid[size_t(r)].data(), p, size_t(cols) * 4);
    p += size_t(cols) * 4;
  }
  return true;
}

std::string TGIS_GridClass::SaveToStream() const {
  // The header carries 1 in byte 0 and zeros in bytes 1 to 3. The dimensions are cut to 16 bits,
  // matching what LoadFromStream reads.
  std::string out(8 + size_t(Rows) * size_t(Cols) * 4, '\0');
  out[0] = 1;
  out[4] = char(Rows & 0xFF);
  out[5] = char((Rows >> 8) & 0xFF);
  out[6] = char(Cols & 0xFF);
  out[7] = char((Cols >> 8) & 0xFF);
  char* p = &out[8];
  for (int32_t r = 0; r < Rows; ++r) {
    std::memcpy(p, Grid[size_t(r)].data(), size_t(Cols) * 4);
    p += size_t(Cols) * 4;
  }
  return out;
}

void TGIS_GridClass::SaveToFile(const std::string& path) const {
  const std::string s = SaveToStream();
  // GisReplaceFile writes the whole stream in one call.
  GisReplaceFile(path, s.data(), s.size());
}

// Nearest-neighbour resampling: each destination cell inside both dst and this grid takes the
// source cell at the scaled position. With a 1024-wide source drawn into 512 columns, rx is 2 and
// column 10 takes source column 20. Positions outside src are skipped, and those cells keep their
// value.
void TGIS_GridClass::CopyRect(const TRect& dst, const TGIS_GridArray& src, const TRect& sr) {
  const int32_t dw = dst.Right - dst.Left, dh = dst.Bottom - dst.Top;
  if (dw <= 0 || dh <= 0) return;
  const double rx = double(sr.Right - sr.Left) / dw, ry = double(sr.Bottom - sr.Top) / dh;
  for (int32_t i = std::max(0, dst.Left); i < std::min(Cols, dst.Right); ++i)
    for (int32_t j = std::max(0, dst.Top); j < std::min(Rows, dst.Bottom); ++j) {
      const int64_t sc = std::llround((i - dst.Left) * rx + sr.Left);
      const int64_t srow = std::llround((j - dst.Top) * ry + sr.Top);
      if (srow < 0 || size_t(srow) >= src.size() || sc < 0 || size_t(sc) >= src[size_t(srow)].size())
        continue;
      Grid[size_t(j)][size_t(i)] = src[size_t(srow)][size_t(sc)];
    }
}

// ------------------------------------------------------------ the store

TGIS_FilePixelStoreAbstract2::TGIS_FilePixelStoreAbstract2() {
  // The capability list is built here too, so a default-built store (as used by the writer factory
  // probe) can report its formats before any connection.
  prepareCapabilities();
  TileWidth = TileHeight = CellSize;
}

TGIS_FilePixelStoreAbstract2::~TGIS_FilePixelStoreAbstract2() = default;

void TGIS_FilePixelStoreAbstract2::sizeCells() const {
  // A cell buffer is empty only until its first use: every later form of
  // it is a whole cell.
  if (bitmap_.Width() == 0) bitmap_.SetSize(CellSize, CellSize);
  // Filling the buffers only when empty lets cellAt hand out pointers to whole cells before the
  // first read, without overwriting a cell already decoded.
  if (grid_.Rows == 0) grid_.Resize(CellSize, CellSize);
}

void TGIS_FilePixelStoreAbstract2::prepareCapabilities() {
  TGIS_FilePixel::prepareCapabilities();
  // The sub-format numbers 0, 1, 100, 101, 102 and 103 are matched by initWriter's switch to cell
  // kinds, so the two lists must change together.
  addCapability(pf24bit, false, 0, gisCompressionTypeJPEG);
  addCapability(pf8bit, true, 1, gisCompressionTypeJPEG);
  addCapability(pf24bit, false, 100, gisCompressionTypePNG);
  addCapability(pf8bit, false, 101, gisCompressionTypePNG);
  addCapability(pf1bit, false, 102, gisCompressionTypePNG);
  addCapability(pfCustom, false, 103, gisCompressionTypeNone);
}

std::string TGIS_FilePixelStoreAbstract2::getSQLParameter(const std::string& name) const {
  // GisLinesValue looks the name up among params_'s "name=value" lines.
  return GisLinesValue(params_, name);
}

void TGIS_FilePixelStoreAbstract2::setSQLParameter(const std::string& name, const std::string& value) {
  for (auto& line : params_) {
    const size_t eq = line.find('=');
    // The first line whose name GisSameText matches is rewritten in place. The name is not
    // trimmed, and a name not found is appended.
    if (eq != std::string::npos && GisSameText(line.substr(0, eq), name)) {
      line = name + "=" + value;
      return;
    }
  }
  params_.push_back(name + "=" + value);
}

// Returns 0 when the Storage parameter is not PixelStore2, 2 when there is no ADO parameter, and 1
// when there is one.
int32_t TGIS_FilePixelStoreAbstract2::doPrerecognize(const std::string& path) const {
  std::string storage;
  const int32_t kind = GetSQLParamFromPath(path, "Storage", storage);
  std::error_code ec;
  // A connection file of the ADO kind that does not exist yet returns 1 without looking at
  // Storage. This lets a first export be taken by the ADO back-end, whose constructor sets up the
  // store's parameters itself.
  if (kind == GIS_SQL_ADO && !std::filesystem::exists(GetPathAbsolute("", GisTrimBlanks(path)), ec))
    return 1;
  if (!GisSameText(GisTrimBlanks(storage), "PixelStore2")) return 0;
  return GisTrimBlanks(GetSQLParamFromPath(path, "ADO")).empty() ? 2 : 1;
}

void TGIS_FilePixelStoreAbstract2::readParams() {
  TGIS_Strings file;
  ReadSQLParamsFromPath(Path, &file);
  for (const auto& line : file) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    // Values already set (for example by the ADO constructor) win over the file's: only names with
    // a blank value are filled from it.
    if (GisTrimBlanks(getSQLParameter(name)).empty()) setSQLParameter(name, line.substr(eq + 1));
  }
}

std::string TGIS_FilePixelStoreAbstract2::passwordCallBack(const std::string& token) {
  // Lookup order: the shared password list under this section, then the OnPassword handler, and
  // failing both the token itself.
  const std::string section = PasswordSection.empty() ? LayerName : PasswordSection;
  const std::string stored = GisPasswordList()->Get(section, token);
  if (!stored.empty()) return stored;
  if (!OnPassword) return token;
  std::string value;
  OnPassword(nullptr, token, value);
  if (value.empty()) return token;
  // A password typed by the user is kept locally until macroConnect succeeds, and only then merged
  // into the shared list, so a rejected connection stores nothing.
  localPasswords_.Add(section, token, value);
  return value;
}

void TGIS_FilePixelStoreAbstract2::prepareCommandList() {
  // The parameters come first, then the dialect's lines, as the values TemplateProducer
  // substitutes. No callback is passed here, unlike the password pass in macroConnect.
  TGIS_Strings list = params_;
  for (auto& l : GisSqlTextLines(dialect_)) list.push_back(l);
  cmds_.assign(34, std::string());
  for (int32_t i = 0; i < 34; ++i) cmds_[size_t(i)] = TemplateProducer(kCommands[i], &list, nullptr);
}

const std::string& TGIS_FilePixelStoreAbstract2::getCmd(int32_t index) const {
  // An index outside 0 to 33, or any index before prepareCommandList has run, throws a
  // bad-parameter error rather than reading out of range.
  if (index < 0 || size_t(index) >= cmds_.size())
    throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "command " + std::to_string(index), 0);
  return cmds_[size_t(index)];
}

std::string TGIS_FilePixelStoreAbstract2::prepareSelectCommand(const std::string& table,
                                                               const std::string& filter) const {
  // tableExists passes the filter "1=0", which returns no rows but fails when the table is
  // missing.
  if (filter.empty()) return Fill(getCmd(11), {table});
  return Fill(getCmd(12), {table, filter});
}

std::string TGIS_FilePixelStoreAbstract2::prepareFilterCell(int32_t factor, int32_t col,
                                                            int32_t row) const {
  // The filter is filled in the order of command 19: NLEVEL from factor, NCOL from col, NROW from
  // row. For example (2, 3, 5) yields "(NLEVEL=2) AND (NCOL=3) AND (NROW=5)" in the dialect's
  // column names. Using (-1, -1, -1) selects nothing.
  return Fill(getCmd(19), {std::to_string(factor), std::to_string(col), std::to_string(row)});
}

std::string TGIS_FilePixelStoreAbstract2::prepareAppendCommand(const std::string& table) const {
  // Forms INSERT INTO table (columns) VALUES (parameters), with Oracle's RETURNING clause for the
  // cell added only when IsOracle.
  return Fill(getCmd(15), {table, getCmd(13), getCmd(14), IsOracle ? getCmd(17) : std::string()});
}

std::string TGIS_FilePixelStoreAbstract2::prepareUpdateCommand(const std::string& table) const {
  // The update's key is bound through the NLEVEL, NROW and NCOL parameters, not through a
  // filled-in filter.
  return Fill(getCmd(18), {table, getCmd(16), IsOracle ? getCmd(17) : std::string()});
}

void TGIS_FilePixelStoreAbstract2::macroConnect(bool mayCreate) {
  // The order matters: parameters are read, password tokens are resolved, then the dialect and
  // layer are read. Commands are prepared once, while cmds_ is empty, and engine options are taken
  // before connecting.
  readParams();
  bool tokens = false;
  // Only when some line still holds a "<#" token is the password pass run over all lines.
  for (const auto& line : params_) tokens |= line.find("<#") != std::string::npos;
  if (tokens)
    for (auto& line : params_)
      line = TemplateProducer(line, nullptr, [this](const std::string& t) { return passwordCallBack(t); });
  dialect_ = GetSQLDialect(GisUpperCase(GisTrimBlanks(getSQLParameter("Dialect"))));
  LayerName = GisTrimBlanks(getSQLParameter("Layer"));
  // The layer name stands unquoted in the statements.
  CheckSqlName(LayerName);
  ReadOnly = ParamBoolean(getSQLParameter("ReadOnly"), false);
  if (cmds_.empty()) prepareCommandList();
  const TGIS_Strings dl = GisSqlTextLines(dialect_);
  // EngineOptions bits used in this file: 1 puts each cell in its own transaction, 2 re-queries
  // before an ADO append, and 4 wraps schema changes in a transaction. The dialect sets them; a
  // non-blank ENGINEOPTIONS parameter overrides them.
  EngineOptions = int32_t(AsInt(cc::db::DbText(GisLinesValue(dl, "ENGINEOPTIONS")), 0));
  const std::string own = GisTrimBlanks(getSQLParameter("ENGINEOPTIONS"));
  if (!own.empty()) EngineOptions = int32_t(AsInt(cc::db::DbText(own), EngineOptions));
  EngineName = GisUpperCase(GisTrimBlanks(GisLinesValue(dl, "ENGINE")));
  IsOracle = EngineName == "ORACLE";
  IsMySql = EngineName == "MYSQL";
  // A relative Data Source or Database is the connection file's folder's.
  std::string folder = Path.empty() ? std::string() : GetFileDir(GetPathAbsolute("", Path));
  // A connection file a first export writes only at its end is not there
  // yet: its folder all the same.
  if (folder.empty() && !Path.empty() && !IsServerPath(Path)) {
    // The folder is taken up to and including the last '/': "/data/new.kvzps" gives "/data/".
    const std::string abs = GetPathAbsolute("", GisTrimBlanks(Path));
    if (const size_t sep = abs.find_last_of('/'); sep != std::string::npos) folder = abs.substr(0, sep + 1);
  }
  // Reading a store never makes its database: the engine would make an
  // empty file where the connection file names a missing one.
  if (!mayCreate)
    GisSqlRequireDatabaseFile(params_,
                              dynamic_cast<const TGIS_FilePixelStoreDbx2*>(this) ? GIS_SQL_DBX : GIS_SQL_ADO,
                              folder, Path);
  // The folder lets the back-end resolve a relative data source next to the connection file.
  sqlConnect(folder);
  connected_ = true;
  // Merging happens only after sqlConnect returned, so passwords for a failed connection are not
  // kept.
  GisPasswordList()->Merge(&localPasswords_);
  localPasswords_.Clear();
}

void TGIS_FilePixelStoreAbstract2::macroDisconnect() {
  sqlDisconnect();
  connected_ = false;
}

void TGIS_FilePixelStoreAbstract2::runDdl(const std::function<void()>& steps) {
  // A read-only store runs no steps at all and reports nothing.
  if (ReadOnly) return;
  // Without bit 4 each statement stands alone, and the steps before a failure stay done.
  const bool tx = (EngineOptions & 4) != 0;
  if (tx) sqlTransactStart();
  try {
    steps();
  } catch (...) {
    // The failed unit is rolled back whole, on every engine alike.
    if (tx) {
      try {
        // A failing rollback is swallowed, so the exception that is rethrown is the one from the
        // steps.
        sqlTransactRollback();
      } catch (...) {
      }
    }
    throw;
  }
  if (tx) sqlTransactCommit();
}

void TGIS_FilePixelStoreAbstract2::macroMasterCreate() {
  runDdl([this] {
    // Creating the master table fails where it exists already; both callers ignore that failure.
    sqlExec(getCmd(0));
    sqlExec(getCmd(3));
  });
}

void TGIS_FilePixelStoreAbstract2::macroTableCreate(const TGIS_Extent& extent, int32_t kind,
                                                    int32_t compression, double pixelSize,
                                                    const std::string& srText) {
  for (double v : {extent.XMin, extent.XMax, extent.YMin, extent.YMax, pixelSize})
    if (!std::isfinite(v)) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "extent", 0);
  runDdl([&] {
    // Order: the cell table, its three indexes, then the master row. A failure inside a bit-4
    // transaction leaves none of them.
    sqlExec(Fill(getCmd(1), {LayerName}));
    sqlExec(Fill(getCmd(4), {LayerName, LayerName}));
    sqlExec(Fill(getCmd(5), {LayerName, LayerName}));
    sqlExec(Fill(getCmd(6), {LayerName, LayerName}));
    // The master row records the level as "1". Names and the SR text go through SqlText into the
    // template's quotes, and the numbers through DotFloatToStr.
    sqlExec(Fill(getCmd(7), {SqlText(LayerName), DotFloatToStr(extent.XMin), DotFloatToStr(extent.XMax),
                             DotFloatToStr(extent.YMin), DotFloatToStr(extent.YMax),
                             DotFloatToStr(pixelSize), std::to_string(kind),
                             std::to_string(compression), "1", SqlText(srText)}));
  });
}

void TGIS_FilePixelStoreAbstract2::macroTableDrop() {
  const bool tx = (EngineOptions & 4) != 0;
  // A statement whose failure is ignored; inside a transaction it is
  // rolled back to a savepoint, so that the transaction goes on (PostgreSQL
  // aborts a transaction at its first failed statement).
  auto tryExec = [&](const std::string& sql) {
    // With no transaction the statement simply runs, and a failure is only recorded.
    try {
      if (tx) sqlExec("SAVEPOINT cc_drop");
      sqlExec(sql);
      if (tx) sqlExec("RELEASE SAVEPOINT cc_drop");
    } catch (const std::exception& e) {
      // Only the last failure is kept. A missing table on a first export lands here as well, which
      // is why initWriter checks tableExists before blaming it.
      dropFailure_ = e.what();
      if (tx) {
        sqlExec("ROLLBACK TO SAVEPOINT cc_drop");
        sqlExec("RELEASE SAVEPOINT cc_drop");
      }
    }
  };
  dropFailure_.clear();
  runDdl([&] {
    // Both statements are tried even when the first fails, so a master row without its table is
    // removed as well.
    tryExec(Fill(getCmd(2), {LayerName}));
    tryExec(Fill(getCmd(10), {SqlText(LayerName)}));
  });
}

void TGIS_FilePixelStoreAbstract2::initWriter(const std::string& path, const TGIS_Extent& extent,
                                              int32_t width, int32_t height, int32_t quality,
                                              int32_t subFormat, int32_t resolution) {
  Path = path;
  Extent = extent;
  Width = width;
  Height = height;
  // Quality is kept in 0 to 100 and Resolution at 10 or more before anything uses them.
  Quality = std::clamp(quality, 0, 100);
  Resolution = std::max(10, resolution);
  TileWidth = TileHeight = CellSize;
  prepareCapabilities();
  Capability = nullptr;
  for (const auto& c : Capabilities)
    if (c->getSubFormat() == subFormat) Capability = c.get();
  if (!Capability) throw EGIS_Exception(GIS_RS_ERR_BADPIXELFORMAT, "", 0);
  PixelFormat = Capability->getPixelFormat();
  switch (subFormat) {
    case 0: CellKind = gisPixelStoreTypeJPEG24; break;
    case 1: CellKind = gisPixelStoreTypeJPEG8; break;
    case 100: CellKind = gisPixelStoreTypePNG24; break;
    case 101: CellKind = gisPixelStoreTypePNG8; break;
    case 102: CellKind = gisPixelStoreTypePNG1; break;
    // Any sub-format other than the five listed maps to grid cells; capability 103 is the only
    // other one offered.
    default: CellKind = gisPixelStoreTypeGRID; break;
  }
  if (width <= 0 || height <= 0) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "width", 0);
  // Pixel size comes from the width alone: an extent 1000 units wide at 2000 pixels gives 0.5. The
  // height sets no separate y size.
  PixelSize = (extent.XMax - extent.XMin) / width;
  if (!path.empty()) {
    // The schema work runs on a separate sibling connection with the same parameters. That
    // connection is closed before this store connects and reads the master row.
    std::unique_ptr<TGIS_FilePixelStoreAbstract2> s = makeSibling();
    s->params_ = params_;
    s->Path = path;
    try {
      s->macroConnect();
      try {
        s->macroMasterCreate();  // the table is usually there already
      } catch (const std::exception&) {
      }
      // Where the engine changes tables inside a transaction, the raster is
      // built under another name and swapped in whole when complete: an
      // end at any point leaves the old raster or the new one.
      const std::string target = s->LayerName;
      if (s->swappable()) s->LayerName = BuildName(target);
      // Dropping first also removes a raster left under the same build name by an export that was
      // killed, because BuildName gives the same name every time.
      s->macroTableDrop();
      try {
        // The NCOMPRESS column, which Open reads back as Quality, gets at least 1 on this path.
        s->macroTableCreate(extent, CellKind, std::max(1, Quality), PixelSize, "");
      } catch (const std::exception& e) {
        // A drop that failed first is the cause (a full disk, a read-only
        // database), not the table it left behind; a table that was not
        // there to drop is no cause.
        const std::string created = e.what();
        // The drop's failure is reported only while the table it should have removed is still
        // there; otherwise the create's own message is used.
        throw std::runtime_error(!s->dropFailure_.empty() && s->tableExists(s->LayerName) ? s->dropFailure_
                                                                                           : created);
      }
      s->macroDisconnect();
      // This store connects after the sibling has closed, and reads LayerName from its own
      // parameters, which is the final name.
      macroConnect();
      if (s->LayerName != target) {
        // target_ holds the final name until swapIn; while it is set, LayerName is the build name
        // that every cell is written under.
        target_ = LayerName;
        LayerName = s->LayerName;
      }
    } catch (const EGIS_Exception&) {
      throw;
    } catch (const std::exception& e) {
      // failStore marks the export abandoned and throws a write error; the sibling's connection
      // supplies the SQLite diagnosis.
      failStore(e.what(), s.get());
    }
  } else {
    macroConnect();
    try {
      macroMasterCreate();
    } catch (const std::exception&) {
    }
    // Without a path the table is made under LayerName itself, so target_ stays empty and no swap
    // follows.
    macroTableCreate(extent, CellKind, Quality, PixelSize, "");
  }
  // Open reads back the master row just written, which sets StoreExtent, PixelSize, CellKind and
  // TopLevel for the writes.
  Open();
}

void TGIS_FilePixelStoreAbstract2::Open() {
  if (!connected_) macroConnect(false);
  // Everything is reset first: a missing or unreadable row leaves PixelSize at 0, so setScope
  // finds no cells and FinalizeWrite does nothing.
  StoreExtent = GisExtent(0, 0, 0, 0);
  PixelSize = 0;
  TopLevel = 0;
  sqlQueryOpen(Fill(getCmd(9), {SqlText(LayerName)}));
  if (!sqlQueryEof()) {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0, p = 0;
    const bool ok = AsDouble(sqlQueryGetField(getCmd(22)), x0) &&
                    AsDouble(sqlQueryGetField(getCmd(23)), x1) &&
                    AsDouble(sqlQueryGetField(getCmd(24)), y0) &&
                    AsDouble(sqlQueryGetField(getCmd(25)), y1) &&
                    AsDouble(sqlQueryGetField(getCmd(26)), p);
    // A row whose extent or pixel size is no number, or a pixel size not
    // above 0, reads as no row.
    if (ok && p > 0) {
      // GisExtent takes xmin, ymin, xmax, ymax, while the row holds XMIN, XMAX, YMIN, YMAX, hence
      // the reordered arguments.
      StoreExtent = GisExtent(x0, y0, x1, y1);
      PixelSize = p;
      Quality = int32_t(std::clamp<int64_t>(AsInt(sqlQueryGetField(getCmd(28)), 75), 0, 100));
      // A missing or unreadable kind falls back to BMP cells, and IsGrid follows from it.
      CellKind = int32_t(AsInt(sqlQueryGetField(getCmd(27)), gisPixelStoreTypeBMP));
      IsGrid = CellKind == gisPixelStoreTypeGRID;
      // The level is kept in 0 to kMaxFactor, so a corrupt row cannot drive setScope's halving
      // loop from a huge start.
      TopLevel = int32_t(std::clamp<int64_t>(AsInt(sqlQueryGetField(getCmd(29)), 1), 0, kMaxFactor));
    }
  }
  sqlQueryClose();
}

void TGIS_FilePixelStoreAbstract2::calculateScope(int32_t factor, const TGIS_Extent& e) {
  // Worked example with pixel size 1, factor 1 (so s is 512) and a store running from x = 0 to
  // 2000. The window x 100 to 700 gives c0 = floor(0.195) = 0 and c1 = ceil(1.367) = 2, so columns
  // 0 and 1 are used. Rows are counted the same way, down from YMax.
  const double s = 512.0 * factor * PixelSize;
  int64_t c0 = ScopeFloor((e.XMin - StoreExtent.XMin) / s);
  int64_t c1 = ScopeCeil((e.XMax - StoreExtent.XMin) / s);
  int64_t r0 = ScopeFloor((StoreExtent.YMax - e.YMax) / s);
  int64_t r1 = ScopeCeil((StoreExtent.YMax - e.YMin) / s);
  // Cells beyond the raster hold nothing: the walk keeps to the raster's
  // cells, so that a huge extent costs no endless walk of empty cells.
  // Counts beyond what the cursor's numbers hold are cut to them.
  constexpr int64_t kMostCells = INT32_MAX / 2;
  // The store has ceil(2000 / 512) = 4 columns. At least one column and row is kept even for a
  // zero-sized store extent.
  const int64_t cols =
      std::clamp<int64_t>(ScopeCeil((StoreExtent.XMax - StoreExtent.XMin) / s), 1, kMostCells);
  const int64_t rows =
      std::clamp<int64_t>(ScopeCeil((StoreExtent.YMax - StoreExtent.YMin) / s), 1, kMostCells);
  c0 = std::clamp<int64_t>(c0, 0, cols);
  c1 = std::clamp<int64_t>(c1, 0, cols);
  r0 = std::clamp<int64_t>(r0, 0, rows);
  r1 = std::clamp<int64_t>(r1, 0, rows);
  scopeCol0_ = int32_t(c0);
  scopeCol1_ = int32_t(c1);
  scopeRow0_ = int32_t(r0);
  scopeRow1_ = int32_t(r1);
}

void TGIS_FilePixelStoreAbstract2::SetScope(const TGIS_Extent& extent, double scale) {
  // The public form is bounded: an oversized walk lists the stored cells instead of visiting every
  // key.
  setScope(extent, scale, true);
}

void TGIS_FilePixelStoreAbstract2::setScope(const TGIS_Extent& extent, double scale, bool bounded) {
  eof_ = true;
  sparse_ = false;
  stored_.clear();
  // A window with no width or height, a store without a pixel size, or a non-finite scale leaves
  // the cursor at its end.
  if (extent.XMax == extent.XMin || extent.YMax == extent.YMin) return;
  if (!(PixelSize > 0) || !std::isfinite(scale)) return;
  int32_t f;
  double q;
  // A positive scale starts from TopLevel with q as the pixel size times the scale. A scale of 0
  // or below starts from twice TopLevel with q as its absolute value; FinalizeWrite passes -x,
  // which asks for factor 1/x.
  if (scale > 0) {
    f = TopLevel;
    q = PixelSize * scale;
  } else {
    f = 2 * TopLevel;
    q = std::fabs(scale);
  }
  while (f > 1 && f > 1 / q) f >>= 1;
  // The factor halves while it exceeds 1/q. With TopLevel 8 and q = 0.3 (1/q about 3.33) it goes
  // 8, 4, 2, so 2 is chosen. With FinalizeWrite's x = 0.5 it halves down to 2.
  CurrentFactor = std::max(1, f);
  calculateScope(CurrentFactor, extent);
  if (scopeCol0_ >= scopeCol1_ || scopeRow0_ >= scopeRow1_) return;
  // The column starts one before the first, so the cursor's first step lands on (scopeCol0_,
  // scopeRow0_).
  CurrentCol = scopeCol0_ - 1;
  CurrentRow = scopeRow0_;
  // A bounded walk over more keys than MaxTileStoreWalkCells reads only the keys the table holds.
  // A listing that comes back empty leaves the cursor at its end.
  if (bounded && int64_t(scopeCol1_ - scopeCol0_) * int64_t(scopeRow1_ - scopeRow0_) >
                     cc::limits::MaxTileStoreWalkCells) {
    listStoredCells();
    if (stored_.empty()) return;
  }
  eof_ = false;
}

void TGIS_FilePixelStoreAbstract2::listStoredCells() {
  // Lists the stored keys inside the scope, row by row, for a sparse walk that reads only existing
  // cells.
  const int64_t cap = cc::limits::MaxTileStoreWalkCells;
  std::string sql = "SELECT " + getCmd(31) + ", " + getCmd(32) + " FROM " + LayerName + " WHERE " +
                    getCmd(29) + "=" + std::to_string(CurrentFactor) + " AND " + getCmd(31) +
                    ">=" + std::to_string(scopeCol0_) + " AND " + getCmd(31) + "<" +
                    std::to_string(scopeCol1_) + " AND " + getCmd(32) + ">=" + std::to_string(scopeRow0_) +
                    " AND " + getCmd(32) + "<" + std::to_string(scopeRow1_) + " ORDER BY " + getCmd(32) +
                    ", " + getCmd(31);
  // On engines that take LIMIT, one row beyond the cap is fetched, which is enough to tell that
  // there are too many. Other engines stream rows until the cap is passed.
  if (EngineName == "SQLITE" || EngineName == "POSTGRESQL" || EngineName == "MYSQL")
    sql += " LIMIT " + std::to_string(cap + 1);
  sqlQueryOpen(sql);
  bool tooMany = false;
  try {
    for (; !sqlQueryEof(); sqlQueryMoveNext()) {
      // A key that does not read as a number becomes -1 and falls outside the scope, so it is
      // skipped.
      const int64_t c = AsInt(sqlQueryGetField(getCmd(31)), -1), r = AsInt(sqlQueryGetField(getCmd(32)), -1);
      if (c < scopeCol0_ || c >= scopeCol1_ || r < scopeRow0_ || r >= scopeRow1_) continue;
      // A key stored twice is walked once.
      if (!stored_.empty() && stored_.back() == std::pair<int32_t, int32_t>(int32_t(c), int32_t(r))) continue;
      // Because the rows come sorted by row and then column, a repeated key is always next to its
      // first copy, and comparing with the last entry is enough.
      if (int64_t(stored_.size()) >= cap) {
        tooMany = true;
        break;
      }
      stored_.emplace_back(int32_t(c), int32_t(r));
    }
  } catch (...) {
    sqlQueryClose();
    throw;
  }
  sqlQueryClose();
  if (tooMany) {
    // Showing only part of a level would look like missing data, so a level with too many cells
    // fails as a read error instead.
    stored_.clear();
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, GetSafeSQLPath(Path), 0,
                         "; level " + std::to_string(CurrentFactor) +
                             " of the raster holds more cells than a view can show");
  }
  // storedAt_ indexes the next key to visit in stored_.
  sparse_ = true;
  storedAt_ = 0;
}

void TGIS_FilePixelStoreAbstract2::setScopeQuad(int32_t col, int32_t row, double x) {
  sparse_ = false;
  // The 2 x 2 children of the cell (col, row) at the level below. FinalizeWrite passes 2x, so for
  // x = 0.5 the factor is 1/1 = 1 and the children of parent (3, 1) are columns 6 and 7, rows 2
  // and 3. Rounding absorbs the inexact division.
  CurrentFactor = std::max(1, int32_t(std::lround(1 / x)));
  scopeCol0_ = 2 * col;
  scopeCol1_ = 2 * col + 2;
  scopeRow0_ = 2 * row;
  // The children are not clamped to the raster: those beyond its edge are simply not stored, and
  // read as missing.
  scopeRow1_ = 2 * row + 2;
  CurrentCol = scopeCol0_ - 1;
  CurrentRow = scopeRow0_;
  eof_ = false;
}

void TGIS_FilePixelStoreAbstract2::MoveNext() {
  if (eof_) return;
  if (sparse_) {
    // A sparse walk visits only the listed keys, in their order, and ends when they run out.
    if (storedAt_ >= stored_.size()) {
      eof_ = true;
      return;
    }
    CurrentCol = stored_[storedAt_].first;
    CurrentRow = stored_[storedAt_].second;
    ++storedAt_;
    readCell();
    return;
  }
  // A dense walk goes column by column and then on to the next row, so each cell is read into the
  // shared buffers as it is reached.
  ++CurrentCol;
  if (CurrentCol >= scopeCol1_) {
    CurrentCol = scopeCol0_;
    ++CurrentRow;
  }
  if (CurrentRow >= scopeRow1_) {
    eof_ = true;
    return;
  }
  readCell();
}

TGIS_PixelStoreCell2 TGIS_FilePixelStoreAbstract2::CurrentCell() const {
  // The cell points at the store's single bitmap and grid, so its contents change at the next
  // read.
  return cellAt(CurrentFactor, CurrentCol, CurrentRow);
}

TGIS_PixelStoreCell2 TGIS_FilePixelStoreAbstract2::cellAt(int32_t factor, int32_t col,
                                                          int32_t row) const {
  sizeCells();
  TGIS_PixelStoreCell2 c;
  c.Bitmap = &bitmap_;
  c.Grid = &grid_;
  // The extent is computed from the key, so it matches whether or not the cell is stored.
  c.Extent = CellExtent(StoreExtent, PixelSize, factor, col, row);
  return c;
}

std::vector<std::array<int32_t, 3>> TGIS_FilePixelStoreAbstract2::cacheKeys() const {
  std::vector<std::array<int32_t, 3>> keys;
  // Keys come out most recently used first.
  for (const auto& e : cache_) keys.push_back({e.factor, e.col, e.row});
  return keys;
}

bool TGIS_FilePixelStoreAbstract2::cacheFind(int32_t f, int32_t c, int32_t r) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it)
    if (it->factor == f && it->col == c && it->row == r) {
      // A hit moves to the front, making the back of the list the least recently used entry.
      cache_.splice(cache_.begin(), cache_, it);
      // Only the buffer of the store's kind is copied out; the other one keeps whatever it held.
      if (IsGrid) grid_ = cache_.front().grid;
      else bitmap_ = cache_.front().bitmap;
      return true;
    }
  return false;
}

void TGIS_FilePixelStoreAbstract2::cacheAdd(int32_t f, int32_t c, int32_t r) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it)
    if (it->factor == f && it->col == c && it->row == r) {
      // A key already cached is refreshed with the current buffer rather than added twice.
      if (IsGrid) it->grid = grid_;
      else it->bitmap = bitmap_;
      cache_.splice(cache_.begin(), cache_, it);
      return;
    }
  // A full cache evicts the least recently used entry, at the back.
  if (cache_.size() >= CacheSize) cache_.pop_back();
  T_lruItem item{f, c, r, {}, {}};
  if (IsGrid) item.grid = grid_;
  else item.bitmap = bitmap_;
  cache_.push_front(std::move(item));
}

void TGIS_FilePixelStoreAbstract2::fillMissing() {
  if (IsGrid) {
    // A grid gap holds FillValue, and a missing picture is filled with MissingColor, always at the
    // full cell size.
    grid_.Resize(CellSize, CellSize);
    grid_.Clear();
  } else {
    bitmap_.SetSize(CellSize, CellSize);
    bitmap_.Fill(MissingColor);
  }
}

bool TGIS_FilePixelStoreAbstract2::decodeCell(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  try {
    // A grid cell must inflate to exactly one 512 x 512 stream and match CellSize; any other size
    // counts as not decoding.
    if (IsGrid || CellKind == gisPixelStoreTypeGRID) {
      const std::string raw = Inflate(bytes, kGridStreamBytes);
      TGIS_GridClass g;
      if (raw.size() != kGridStreamBytes ||
          !g.LoadFromStream(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()) ||
          g.Rows != CellSize || g.Cols != CellSize)
        return false;
      grid_ = std::move(g);
      return true;
    }
    Bitmap24 b;
    switch (CellKind) {
      // The stored kind picks the decoder, so cells written under another kind do not decode.
      case gisPixelStoreTypeBMP: b = pictures::DecodeBmp(data, bytes.size()); break;
      case gisPixelStoreTypeJPEG24:
      case gisPixelStoreTypeJPEG8: b = pictures::DecodeJpeg(data, bytes.size()); break;
      case gisPixelStoreTypePNG24:
      case gisPixelStoreTypePNG8:
      case gisPixelStoreTypePNG1: {
        TPNGObject png;
        png.LoadFromMemory(data, bytes.size());
        b = png.ToBitmap();
        break;
      }
      default: return false;
    }
    // A picture of any size but CellSize x CellSize is refused, so the buffers keep whole cells.
    if (b.Width() != CellSize || b.Height() != CellSize) return false;
    bitmap_ = std::move(b);
    return true;
  } catch (const std::exception&) {
    return false;  // a cell that does not decode reads as missing
  }
}

void TGIS_FilePixelStoreAbstract2::readCell() {
  const int32_t f = CurrentFactor, c = CurrentCol, r = CurrentRow;
  // A cache hit costs no query; CellQueries counts only database reads.
  if (cacheFind(f, c, r)) return;
  ++CellQueries;
  sqlQueryOpen(prepareSelectCommand(LayerName, prepareFilterCell(f, c, r)));
  bool found = false, ok = false;
  try {
    found = !sqlQueryEof();
    if (found) {
      const std::string bytes = sqlQueryGetCell(getCmd(33));
      // A Null or empty cell stays undecoded and reads as missing.
      if (!bytes.empty()) ok = decodeCell(bytes);
    }
  } catch (...) {
    sqlQueryClose();
    throw;
  }
  sqlQueryClose();
  // A missing or undecodable cell is filled and returned like a stored one.
  if (!ok) fillMissing();
  sizeCells();
  // Only keys that have a row are cached, so a gap is queried again on every visit. A row that
  // failed to decode caches its fill.
  if (found) cacheAdd(f, c, r);
}

std::string TGIS_FilePixelStoreAbstract2::encodeCell() const {
  sizeCells();
  switch (CellKind) {
    case gisPixelStoreTypeBMP: return BmpImage(bitmap_);
    case gisPixelStoreTypeJPEG24:
    case gisPixelStoreTypeJPEG8: {
      // JPEG quality never goes below 10, whatever the store records.
      const std::vector<uint8_t> b = pictures::EncodeJpeg(bitmap_, std::clamp(Quality, 10, 100),
                                                          CellKind == gisPixelStoreTypeJPEG8);
      return std::string(b.begin(), b.end());
    }
    case gisPixelStoreTypePNG24:
    case gisPixelStoreTypePNG8:
    case gisPixelStoreTypePNG1: {
      const int32_t bits = CellKind == gisPixelStoreTypePNG24 ? 24 : CellKind == gisPixelStoreTypePNG8 ? 8 : 1;
      // The PNG level falls as quality rises: quality 75 gives 25 / 10 = 2, quality 0 gives 90 /
      // 10 = 9, and quality 100 gives 0.
      return PngImage(bitmap_, bits, std::min(std::max(100 - Quality, 0), 90) / 10);
    }
    case gisPixelStoreTypeGRID: return Deflate(grid_.SaveToStream());
    default: return {};
  }
}

void TGIS_FilePixelStoreAbstract2::updateFactor() {
  // The recorded level only ever rises: writing a factor-4 cell while TopLevel is 2 records 4, and
  // lower factors change nothing.
  if (CurrentFactor <= TopLevel) return;
  TopLevel = CurrentFactor;
  sqlExec(Fill(getCmd(8), {std::to_string(TopLevel), SqlText(LayerName)}));
}

bool TGIS_FilePixelStoreAbstract2::batchable() const {
  // Batching is used only where bit 1 asks for no per-cell transaction, and only on SQLite or
  // PostgreSQL.
  return (EngineOptions & 1) == 0 && (EngineName == "SQLITE" || EngineName == "POSTGRESQL");
}

void TGIS_FilePixelStoreAbstract2::batchCommit() {
  if (!batchOpen_) return;
  // The flags are cleared before the commit, so a commit that throws does not leave a batch marked
  // as open.
  batchOpen_ = false;
  batchCells_ = 0;
  sqlTransactCommit();
}

void TGIS_FilePixelStoreAbstract2::WriteCell() {
  if (ReadOnly) return;
  try {
    // Engine errors become a write failure carrying the database's diagnosis. The store's own
    // errors, and any other exception such as a failed compression, pass through unchanged.
    writeCell();
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const cc::db::DbError& e) {
    failStore(e.what());
  }
}

void TGIS_FilePixelStoreAbstract2::writeCell() {
  const std::string filter = prepareFilterCell(CurrentFactor, CurrentCol, CurrentRow);
  // With bit 1 each cell has its own transaction. Otherwise, on batchable engines, cells share one
  // transaction that is committed every kBatchCells.
  const bool tx = (EngineOptions & 1) != 0;
  if (tx) sqlTransactStart();
  if (!tx && batchable() && !batchOpen_) {
    sqlTransactStart();
    batchOpen_ = true;
  }
  try {
    // One row a key: a cell written again replaces the stored one.
    sqlExec("DELETE FROM " + LayerName + " WHERE " + filter);
    // After the delete the key normally has no row, so the open finds nothing and the new row is
    // appended.
    sqlTableOpenWrite(LayerName, filter);
    if (sqlTableEof()) {
      sqlTableAppend(LayerName);
      sqlTableSetField(getCmd(29), cc::db::DbInt(CurrentFactor));
      sqlTableSetField(getCmd(31), cc::db::DbInt(CurrentCol));
      sqlTableSetField(getCmd(32), cc::db::DbInt(CurrentRow));
    }
    // An encoding failure is held until the row has been posted and the table closed, then
    // rethrown, which sends control to the rollback below.
    std::string bytes;
    std::exception_ptr failed;
    try {
      bytes = encodeCell();
    } catch (...) {
      failed = std::current_exception();
    }
    // The cache keeps the decoded picture or grid, so reading this key back in the same session
    // needs no query and no decoding.
    cacheAdd(CurrentFactor, CurrentCol, CurrentRow);
    if (!bytes.empty()) sqlTableSetCell(getCmd(33), bytes);
    sqlTablePost();
    if (tx) sqlTransactCommit();
    sqlTableClose();
    if (failed) std::rethrow_exception(failed);
  } catch (...) {
    // The cell's unit (or the batch it is in) is rolled back whole: the
    // engines differ on a commit after a failure.
    if (tx || batchOpen_) {
      // The batch is ended before the rollback is tried, so the next cell opens a fresh batch.
      batchOpen_ = false;
      batchCells_ = 0;
      try {
        sqlTransactRollback();
      } catch (...) {
      }
    }
    try {
      // Closing the table cancels any row still pending before the exception goes on.
      sqlTableClose();
    } catch (...) {
    }
    throw;
  }
  updateFactor();
  // With 130 cells the batch commits after cells 64 and 128. The last 2 are committed by
  // FinalizeWrite's batchCommit, or by endWrite.
  if (batchOpen_ && ++batchCells_ >= kBatchCells) batchCommit();
}

void TGIS_FilePixelStoreAbstract2::AddCell(const Bitmap24& bitmap, const TGIS_Extent& extent) {
  if (ReadOnly) return;
  // A scale of 1 picks the level from TopLevel and the pixel size, which is factor 1 on a store
  // just made at level 1. The tolerance in ScopeFloor and ScopeCeil makes a cell-aligned extent
  // cover exactly one key.
  SetScope(extent, 1);
  MoveFirst();
  // An extent outside the raster has no cell, so nothing is written and no error is raised.
  if (eof_) return;
  if (bitmap.Width() != CellSize || bitmap.Height() != CellSize)
    throw EGIS_Exception(GIS_RS_ERR_PIXELSTORE_WRONGSOURCE, "", 0);
  // The cursor's move has already read the stored cell, so the new bitmap replaces it in the
  // buffer before writing.
  bitmap_ = bitmap;
  WriteCell();
}

void TGIS_FilePixelStoreAbstract2::AddCellGrid(const TGIS_GridArray& grid, const TGIS_Extent& extent) {
  if (ReadOnly) return;
  SetScope(extent, 1);
  MoveFirst();
  if (eof_) return;
  // The grid must be exactly CellSize rows, and every row CellSize values, before anything is
  // copied.
  if (int32_t(grid.size()) != CellSize || grid[0].size() != size_t(CellSize))
    throw EGIS_Exception(GIS_RS_ERR_PIXELSTORE_WRONGSOURCE, "", 0);
  for (const auto& r : grid)
    if (r.size() != size_t(CellSize)) throw EGIS_Exception(GIS_RS_ERR_PIXELSTORE_WRONGSOURCE, "", 0);
  grid_.Resize(CellSize, CellSize);
  grid_.Assign(grid);
  WriteCell();
}

void TGIS_FilePixelStoreAbstract2::Write(int32_t x, int32_t y, const Bitmap24& bitmap) {
  if (ReadOnly) return;
  const double p = PixelSize;
  // x and y are pixel offsets of the cell's top-left corner, y counting down from the top.
  // Write(512, 0) therefore gives column 1, row 0.
  const double left = x * p + StoreExtent.XMin, bottom = StoreExtent.YMax - (y + CellSize) * p;
  AddCell(bitmap, GisExtent(left, bottom, left + CellSize * p, bottom + CellSize * p));
  // The count goes up on every call, including calls whose extent fell outside the raster.
  ++cellsWritten_;
}

void TGIS_FilePixelStoreAbstract2::WriteGrid(int32_t x, int32_t y, const TGIS_GridArray& grid) {
  if (ReadOnly) return;
  const double p = PixelSize;
  const double left = x * p + StoreExtent.XMin, bottom = StoreExtent.YMax - (y + CellSize) * p;
  AddCellGrid(grid, GisExtent(left, bottom, left + CellSize * p, bottom + CellSize * p));
  ++cellsWritten_;
}

void TGIS_FilePixelStoreAbstract2::FinalizeWrite() {
  // PixelSize 0 means Open found no usable master row, so there is no pyramid to build.
  if (ReadOnly || PixelSize == 0) return;
  try {
    finalizeWrite();
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const cc::db::DbError& e) {
    failStore(e.what());
  }
}

void TGIS_FilePixelStoreAbstract2::finalizeWrite() {
  // Base cells still in a batch are committed first, so the pyramid passes read them from the
  // table.
  batchCommit();
  struct Done {
    TGIS_FilePixelStoreAbstract2& s;
    // On every exit from finalizeWrite, normal, aborted or thrown, the progress handler is told
    // the work has ended with (-1, -1). Its exceptions are swallowed here, inside a destructor.
    ~Done() {
      if (!s.OnBusyProgress) return;
      bool abort = true;
      try {
        s.OnBusyProgress(-1, -1, abort);
      } catch (...) {
      }
    }
  } done{*this};
  // Four children are laid out in the 2 x 2 work buffers before being reduced to one parent cell.
  Bitmap24 work(2 * CellSize, 2 * CellSize);
  TGIS_GridClass workGrid(2 * CellSize, 2 * CellSize);
  // Progress: the parents of every pass.
  calculateScope(1, StoreExtent);
  // The progress total adds up the parent keys of each pass. For 4 x 3 base cells the passes give
  // 3 x 2 = 6, then 2 x 1 = 2, then 1, a total of 9. The +1 can count one column or row more than
  // the walk visits, and the reported count is clamped to the total.
  int64_t c0 = scopeCol0_, c1 = scopeCol1_, r0 = scopeRow0_, r1 = scopeRow1_, total = 0;
  for (int32_t i = 0; i < kMaxLevels; ++i) {
    c0 /= 2, c1 /= 2, r0 /= 2, r1 /= 2;
    const int64_t n = (c1 - c0 + 1) * (r1 - r0 + 1);
    total += n;
    if (n <= 1) break;
  }
  const int32_t total32 = int32_t(std::min<int64_t>(total, INT32_MAX));
  bool abort = false;
  if (OnBusyProgress) OnBusyProgress(0, total32, abort);
  int32_t done32 = 0;
  // x = 0.5 makes the first pass write the factor-2 parents of the factor-1 cells; each pass then
  // halves x and doubles the factor.
  double x = 0.5;
  int32_t previous = -1;
  for (int32_t pass = 0; pass < kMaxLevels; ++pass) {
    // The walk is unbounded and dense, so every parent key of the level is visited, including ones
    // with no stored cell yet.
    setScope(StoreExtent, -x, false);
    MoveFirst();
    int32_t count = 0;
    while (!eof_) {
      // The child walk overwrites the scope and cursor, so the parent walk's state is saved here
      // and restored after the four children.
      const int32_t sc0 = scopeCol0_, sc1 = scopeCol1_, sr0 = scopeRow0_, sr1 = scopeRow1_;
      const int32_t pc = CurrentCol, pr = CurrentRow, pf = CurrentFactor;
      setScopeQuad(pc, pr, 2 * x);
      MoveFirst();
      // Children come in walk order: k = 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right,
      // placed at ox and oy. A child without a row contributes its fill.
      for (int32_t k = 0; k < 4 && !eof_; ++k) {
        if (OnBusyProgress) {
          OnBusyProgress(std::min(done32, total32), total32, abort);
          // An abort returns at once. The Done guard reports the end, and the cells written so far
          // stay where they are.
          if (abort) return;
        }
        const int32_t ox = (k % 2) * CellSize, oy = (k / 2) * CellSize;
        if (IsGrid) {
          workGrid.CopyRect(TRect{ox, oy, ox + CellSize, oy + CellSize}, grid_.Grid,
                            TRect{0, 0, CellSize, CellSize});
        } else {
          for (int32_t y = 0; y < CellSize; ++y)
            std::memcpy(work.ScanLine(oy + y) + size_t(ox) * 3, bitmap_.ScanLine(y), size_t(CellSize) * 3);
        }
        MoveNext();
      }
      scopeCol0_ = sc0, scopeCol1_ = sc1, scopeRow0_ = sr0, scopeRow1_ = sr1;
      CurrentCol = pc, CurrentRow = pr, CurrentFactor = pf;
      // The child walk ended the cursor; clearing eof_ lets the parent walk go on.
      eof_ = false;
      if (IsGrid) {
        grid_.Resize(CellSize, CellSize);
        // Grid parents take every other value (nearest neighbour at ratio 2), while picture
        // parents take the mean of each 2 x 2 block.
        grid_.CopyRect(TRect{0, 0, CellSize, CellSize}, workGrid.Grid,
                       TRect{0, 0, 2 * CellSize, 2 * CellSize});
      } else {
        bitmap_.SetSize(CellSize, CellSize);
        BoxHalve(work, bitmap_);
      }
      // The parent is written at the parent factor, so updateFactor raises TopLevel to it.
      WriteCell();
      ++count;
      ++done32;
      MoveNext();
    }
    x /= 2;
    // Passes stop once a level has a single cell, or when a pass wrote as many parents as the one
    // before it, which means nothing is shrinking any more.
    if (count <= 1 || count == previous) break;
    previous = count;
  }
  batchCommit();
  // A raster of which no cell was written is no export: the old one stays.
  if (!target_.empty() && cellsWritten_ == 0) {
    // Marking the export abandoned keeps swapIn and endWrite from replacing the old raster;
    // endWrite then drops the built table.
    abandoned_ = true;
    return;
  }
  // The swap comes before the connection file is written, so a new store can be found only once it
  // is complete under its own name.
  swapIn();
  if (!pendingConnectionFile_.empty()) {
    // The pending text is moved out first, so a repeated FinalizeWrite does not write it twice.
    const std::string text = std::move(pendingConnectionFile_);
    pendingConnectionFile_.clear();
    try {
      GisReplaceFile(GetPathAbsolute("", GisTrimBlanks(Path)), text.data(), text.size());
    } catch (const std::exception& e) {
      failStore(e.what());
    }
  }
}

bool TGIS_FilePixelStoreAbstract2::swappable() const {
  // Only these engines take the build-and-swap route, which relies on savepoints and on renaming
  // tables inside a transaction.
  return EngineName == "SQLITE" || EngineName == "POSTGRESQL";
}

void TGIS_FilePixelStoreAbstract2::failStore(const std::string& reason, TGIS_FilePixelStoreAbstract2* diagnosed) {
  // A raster whose writing failed never takes the old one's place.
  abandoned_ = true;
  // A diagnosis from the file system (a read-only disk, no write permission) replaces the engine's
  // message when one is found.
  const std::string why = (diagnosed ? diagnosed : this)->writeRefusal();
  throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, Path, 0, ", " + (why.empty() ? reason : why));
}

std::string TGIS_FilePixelStoreAbstract2::writeRefusal() const {
  // Only SQLite gets a diagnosis; for any other engine the engine's own reason is reported.
  if (EngineName != "SQLITE") return std::string();
  cc::db::DbSession* session = dbSession();
  if (!session) return std::string();
  // The file of the main database, as the engine opened it.
  std::string file;
  try {
    const cc::db::DbResult r = session->Query("PRAGMA database_list");
    for (const auto& row : r.Rows)
      if (row.size() >= 3 && row[1].Text == "main") file = row[2].Text;
  } catch (const std::exception&) {
    return std::string();
  }
  // An empty file name means a database in memory or a temporary one, which has no file to check.
  if (file.empty()) return std::string();  // a database in memory
  const size_t sep = file.find_last_of('/');
  // A bare file name lives in the current folder. Otherwise the folder keeps its trailing slash,
  // which is what statvfs and access are given.
  const std::string folder = sep == std::string::npos ? std::string(".") : file.substr(0, sep + 1);
  int error = 0;
  struct statvfs fs;
  // The checks run in turn: a file system mounted read-only, then the database file not writable,
  // then its folder not writable (SQLite creates its journal files in that folder).
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) error = EROFS;
  else if (::access(file.c_str(), W_OK) != 0) error = errno;
  else if (::access(folder.c_str(), W_OK) != 0) error = errno;
  if (error == 0) return std::string();
  // For example: Read-only file system (database "/maps/Layers.sqlite").
  return std::generic_category().message(error) + " (database \"" + file + "\")";
}

bool TGIS_FilePixelStoreAbstract2::tableExists(const std::string& table) {
  try {
    // The filter 1=0 returns no rows, so only whether the statement runs matters; any exception
    // counts as no table.
    sqlQueryOpen(prepareSelectCommand(table, "1=0"));
    sqlQueryClose();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

cc::db::DbSession* TGIS_FilePixelStoreAdo2::dbSession() const {
  try {
    // A missing connection, or one whose session throws, gives null, and writeRefusal then gives
    // no diagnosis.
    return conn_ ? &conn_->Session() : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

cc::db::DbSession* TGIS_FilePixelStoreDbx2::dbSession() const {
  try {
    return conn_ ? &conn_->Session() : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The index names a cell table gets from its raster name.
std::vector<std::string> TGIS_FilePixelStoreAbstract2::indexNames(const std::string& layer) const {
  std::vector<std::string> names;
  for (int32_t c : {4, 5, 6}) {
    // The names are cut out of the generated statements between "INDEX " and " ON ", so they
    // follow any change to the templates.
    const std::string sql = Fill(getCmd(c), {layer, layer});
    const size_t from = sql.find("INDEX ") + 6, to = sql.find(" ON ");
    // When "INDEX " is missing, npos + 6 wraps round to 5, which the test from < 6 catches.
    if (from < 6 || to == std::string::npos || to <= from) continue;
    names.push_back(sql.substr(from, to - from));
  }
  return names;
}

void TGIS_FilePixelStoreAbstract2::swapIn() {
  // Nothing is swapped when building in place, when read-only, or once the export has been
  // abandoned.
  if (target_.empty() || ReadOnly || abandoned_) return;
  const std::string built = LayerName, target = target_;
  const std::vector<std::string> builtIndexes = indexNames(built);
  // One transaction: the old raster's table and row go, the new one takes
  // their name (its indexes too), or nothing changes.
  try {
    // The steps, in order: drop the old table, delete its master row, rename the built table,
    // replace its indexes with ones under the final name, and rename its master row.
    sqlTransactStart();
    try {
      bool old = true;
      try {
        // The old table may not exist, as on a first export, so its drop runs under a savepoint
        // and a failure undoes only that statement.
        sqlExec("SAVEPOINT cc_swap");
        sqlExec(Fill(getCmd(2), {target}));
        sqlExec("RELEASE SAVEPOINT cc_swap");
      } catch (const std::exception&) {
        old = false;  // no old raster of that name
        sqlExec("ROLLBACK TO SAVEPOINT cc_swap");
        sqlExec("RELEASE SAVEPOINT cc_swap");
      }
      (void)old;
      sqlExec(Fill(getCmd(10), {SqlText(target)}));
      sqlExec("ALTER TABLE " + built + " RENAME TO " + target);
      // The built indexes carry names derived from the build name. They are dropped and made again
      // under the final name, so that a later export with the same build name can create them
      // again.
      for (const std::string& index : builtIndexes) sqlExec("DROP INDEX " + index);
      sqlExec(Fill(getCmd(4), {target, target}));
      sqlExec(Fill(getCmd(5), {target, target}));
      sqlExec(Fill(getCmd(6), {target, target}));
      sqlExec("UPDATE " + getTableMaster() + " SET " + getCmd(21) + "='" + SqlText(target) + "' WHERE " +
              getCmd(21) + "='" + SqlText(built) + "'");
      sqlTransactCommit();
    } catch (...) {
      try {
        sqlTransactRollback();
      } catch (...) {
      }
      throw;
    }
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception& e) {
    // An engine failure is reported as a write failure with its diagnosis; the rollback has
    // already left the old raster in place.
    failStore(e.what());
  }
  // The store takes the final name only after the commit succeeded.
  LayerName = target;
  target_.clear();
}

void TGIS_FilePixelStoreAbstract2::endWrite() {
  if (target_.empty()) {
    // Built in place (no older raster is kept): the cells written stay.
    try {
      // Errors are swallowed because endWrite runs from the destructors.
      batchCommit();
    } catch (...) {
    }
    return;
  }
  // A raster built under another name takes the old one's place only
  // through a completed FinalizeWrite: ended before it (a failed or
  // aborted export), the half-built raster goes and the old one stays.
  try {
    // An uncommitted batch of the half-built raster is rolled back rather than committed.
    if (batchOpen_) {
      batchOpen_ = false;
      batchCells_ = 0;
      sqlTransactRollback();
    }
  } catch (...) {
  }
  try {
    // dropBuilt removes both the built table and its master row, so the old raster stays the only
    // one under the final name.
    dropBuilt();
  } catch (...) {
    // What is left under the build name is dropped by the next export.
  }
}

void TGIS_FilePixelStoreAbstract2::dropBuilt() {
  // There is nothing to drop when building in place, when read-only, or without a connection.
  if (target_.empty() || ReadOnly || !connected_) return;
  sqlTransactStart();
  try {
    sqlExec(Fill(getCmd(2), {LayerName}));
    sqlExec(Fill(getCmd(10), {SqlText(LayerName)}));
    sqlTransactCommit();
  } catch (...) {
    try {
      sqlTransactRollback();
    } catch (...) {
    }
    throw;
  }
}

// ------------------------------------------------------------ ADO back-end

TGIS_FilePixelStoreAdo2::TGIS_FilePixelStoreAdo2(const std::string& path, const TGIS_Extent& extent,
                                                 int32_t width, int32_t height, int32_t quality,
                                                 int32_t subFormat, int32_t resolution) {
  std::string layer;
  // A connection file that names no Layer is set up here: the raster's name and database come from
  // the path itself.
  const int32_t kind = GetSQLParamFromPath(path, "Layer", layer);
  if (kind == GIS_SQL_ADO && layer.empty()) {
    namespace fs = std::filesystem;
    const fs::path abs = GetPathAbsolute("", GisTrimBlanks(path));
    const std::string name = abs.stem().string();
    const fs::path dir = abs.parent_path();
    std::error_code ec;
    // The database is Layers.sqlite where the folder holds one, otherwise the path's stem with
    // ".sqlite". For example "/maps/ortho.kvzps" uses "/maps/ortho.sqlite" unless
    // "/maps/Layers.sqlite" exists.
    const std::string db = fs::exists(dir / "Layers.sqlite", ec) ? "Layers.sqlite" : name + ".sqlite";
    if (!fs::exists(dir / db, ec)) {
      // An empty file is an empty database to the embedded engine.
      GisReplaceFile((dir / db).string(), "", 0);
    }
    // The connection file is written once the store is whole (at the end
    // of FinalizeWrite): an export stopped or killed before leaves none, so
    // nothing opens as an empty raster. Until then the store has its
    // parameters from here.
    const std::string layerName = CanonicalSQLName(name, "NAME");
    // The data source is relative; macroConnect resolves it against the connection file's folder.
    const std::string ado = "Provider=SQLite;Data Source=" + db;
    // These parameters are set before initWriter reads the file, and readParams never overwrites a
    // value already set.
    setSQLParameter("Storage", "PixelStore2");
    setSQLParameter("Layer", layerName);
    setSQLParameter("Dialect", "SQLITE");
    setSQLParameter("ADO", ado);
    // This text is written to Path only at the end of finalizeWrite.
    pendingConnectionFile_ = "[RodadUVO Layer]\r\nStorage=PixelStore2\r\nLayer=" + layerName +
                             "\r\nDialect=SQLITE\r\n" + "ADO=" + ado + "\r\n";
  }
  initWriter(path, extent, width, height, quality, subFormat, resolution);
}

TGIS_FilePixelStoreAdo2::~TGIS_FilePixelStoreAdo2() {
  // endWrite needs the connection, so it runs before the disconnect.
  endWrite();
  try {
    sqlDisconnect();
  } catch (...) {
  }
}

void TGIS_FilePixelStoreAdo2::sqlConnect(const std::string& folder) {
  sqlDisconnect();
  // Connections come from a shared pool and go back to it in sqlDisconnect; fresh recordsets are
  // made for each connection.
  conn_ = SharedConnections().OpenADO(GisTrimBlanks(getSQLParameter("ADO")), "", "", 0, folder);
  // MySQL gets a client-side cursor.
  if (IsMySql) conn_->CursorLocation = cc::ado::adUseClient;
  query_ = std::make_unique<cc::ado::Recordset>();
  table_ = std::make_unique<cc::ado::Recordset>();
}

void TGIS_FilePixelStoreAdo2::sqlDisconnect() {
  if (query_ && query_->State() == cc::ado::adStateOpen) query_->Close();
  if (table_ && table_->State() == cc::ado::adStateOpen) table_->Close();
  query_ = std::make_unique<cc::ado::Recordset>();
  table_ = std::make_unique<cc::ado::Recordset>();
  if (conn_) SharedConnections().CloseADO(conn_);
  conn_.reset();
}

void TGIS_FilePixelStoreAdo2::sqlTransactStart() {
  statementHook();
  conn_->BeginTrans();
}
void TGIS_FilePixelStoreAdo2::sqlTransactCommit() {
  statementHook();
  conn_->CommitTrans();
}
// Rollback is also called from error paths, and there it is wrapped so that its own failure is
// swallowed.
void TGIS_FilePixelStoreAdo2::sqlTransactRollback() { conn_->RollbackTrans(); }

void TGIS_FilePixelStoreAdo2::sqlExec(const std::string& sql) {
  if (!conn_) throw cc::db::DbError("not connected");
  statementHook();
  // An empty statement is a no-op, after the connection check.
  if (sql.empty()) return;
  conn_->Execute(sql);
}

void TGIS_FilePixelStoreAdo2::sqlQueryOpen(const std::string& sql) {
  if (!conn_) throw cc::db::DbError("not connected");
  // A single query recordset serves all reads, so opening one closes whatever query was open
  // before.
  sqlQueryClose();
  query_->Open(sql, conn_.get(), cc::ado::adOpenStatic, cc::ado::adLockReadOnly);
}

void TGIS_FilePixelStoreAdo2::sqlQueryClose() {
  if (query_->State() == cc::ado::adStateOpen) query_->Close();
  // A fresh recordset replaces the closed one, so the next open starts from a clean state.
  query_ = std::make_unique<cc::ado::Recordset>();
}

void TGIS_FilePixelStoreAdo2::sqlQueryMoveFirst() { query_->MoveFirst(); }
void TGIS_FilePixelStoreAdo2::sqlQueryMoveNext() { query_->MoveNext(); }

bool TGIS_FilePixelStoreAdo2::sqlQueryEof() {
  // A closed recordset counts as the end, so sqlQueryEof can be asked after an open that failed.
  return query_->State() != cc::ado::adStateOpen || query_->Eof();
}

std::string TGIS_FilePixelStoreAdo2::sqlQueryGetCell(const std::string& name) {
  // A Null cell gives an empty string, which readCell treats as missing.
  cc::ado::Field f = query_->GetFields().Item(name);
  if (f.Value().Type == DbType::Null) return {};
  // The whole stored value, the extra byte of this back-end's writes
  // included: the decoders stop at their own end, and a cell that another
  // program wrote without the extra byte keeps its last byte.
  return f.GetChunk(f.ActualSize());
}

DbValue TGIS_FilePixelStoreAdo2::sqlQueryGetField(const std::string& name) {
  return query_->GetFields().Item(name).Value();
}

void TGIS_FilePixelStoreAdo2::sqlTableOpenWrite(const std::string& table, const std::string& filter) {
  sqlTableClose();
  // A writable recordset over the key's rows; MySQL gets a static cursor, other engines a dynamic
  // one.
  table_->Open(prepareSelectCommand(table, filter), conn_.get(),
               IsMySql ? cc::ado::adOpenStatic : cc::ado::adOpenDynamic, cc::ado::adLockOptimistic);
}

bool TGIS_FilePixelStoreAdo2::sqlTableEof() {
  if (table_->State() != cc::ado::adStateOpen) return true;
  if (!table_->Eof()) return false;
  // An empty result is closed here, so sqlTableAppend reopens it with a filter that matches
  // nothing.
  table_->Close();
  return true;
}

void TGIS_FilePixelStoreAdo2::sqlTableAppend(const std::string& table) {
  if (table_->State() != cc::ado::adStateOpen) {
    table_ = std::make_unique<cc::ado::Recordset>();
    // Key (-1, -1, -1) never matches, so this opens an empty recordset used only to add the new
    // row.
    table_->Open(prepareSelectCommand(table, prepareFilterCell(-1, -1, -1)), conn_.get(),
                 IsMySql ? cc::ado::adOpenStatic : cc::ado::adOpenDynamic, cc::ado::adLockOptimistic);
  } else if (EngineOptions & 2) {
    // Bit 2 re-queries an open recordset before adding a row.
    table_->Requery();
  }
  table_->AddNew();
}

void TGIS_FilePixelStoreAdo2::sqlTablePost() {
  // Update posts the new row; the surrounding transaction, if any, decides when it lasts.
  statementHook();
  table_->Update();
}

void TGIS_FilePixelStoreAdo2::sqlTableClose() {
  if (table_ && table_->State() == cc::ado::adStateOpen) {
    // A row added but never posted is cancelled before the close, so nothing half-set is written.
    table_->CancelUpdate();
    table_->Close();
  }
  table_ = std::make_unique<cc::ado::Recordset>();
}

void TGIS_FilePixelStoreAdo2::sqlTableSetCell(const std::string& name, const std::string& bytes) {
  // Stores of this back-end carry one zero byte after the cell.
  std::string value = bytes;
  // sqlQueryGetCell reads the stored value whole, extra byte included, and the decoders stop at
  // their own end.
  value.push_back('\0');
  table_->GetFields().Item(name).AppendChunk(value);
}

void TGIS_FilePixelStoreAdo2::sqlTableSetField(const std::string& name, const DbValue& value) {
  DbValue v = value;
  // Only float values are rounded, and only on MySQL; the keys writeCell sets are integers and
  // pass unchanged.
  if (IsMySql && v.Type == DbType::Float) v.Float = Round14(v.Float);
  table_->GetFields().Item(name).setValue(v);
}

// ------------------------------------------------------------ dbExpress back-end

TGIS_FilePixelStoreDbx2::TGIS_FilePixelStoreDbx2(const std::string& path, const TGIS_Extent& extent,
                                                 int32_t width, int32_t height, int32_t quality,
                                                 int32_t subFormat, int32_t resolution) {
  // dbExpress stores take all their parameters from the connection file; unlike the ADO
  // constructor, nothing is filled in here.
  initWriter(path, extent, width, height, quality, subFormat, resolution);
}

TGIS_FilePixelStoreDbx2::~TGIS_FilePixelStoreDbx2() {
  endWrite();
  try {
    sqlDisconnect();
  } catch (...) {
  }
}

void TGIS_FilePixelStoreDbx2::sqlConnect(const std::string& folder) {
  sqlDisconnect();
  std::vector<std::string> params;
  for (const auto& line : params_) {
    const size_t eq = line.find('=');
    // The Layer line is kept from the driver, whatever its case or blanks; every other line goes
    // to it.
    if (eq != std::string::npos && GisSameText(GisTrimBlanks(line.substr(0, eq)), "Layer")) continue;
    params.push_back(line);
  }
  const std::string prompt = GisTrimBlanks(getSQLParameter("LoginPrompt"));
  // LoginPrompt counts as on for "1" or for text GisSameText matches to "YES".
  conn_ = SharedConnections().OpenDBX(GisTrimBlanks(getSQLParameter("DriverName")),
                                      getSQLParameter("GetDriverFunc"), getSQLParameter("VendorLib"),
                                      getSQLParameter("LibraryName"),
                                      prompt == "1" || GisSameText(prompt, "YES"), params, folder);
  query_ = std::make_unique<cc::dbx::TSQLQuery>();
  query_->SQLConnection = conn_;
  table_ = std::make_unique<cc::dbx::TSQLQuery>();
  table_->SQLConnection = conn_;
}

void TGIS_FilePixelStoreDbx2::sqlDisconnect() {
  if (query_) query_->Close();
  if (table_) table_->Close();
  query_ = std::make_unique<cc::dbx::TSQLQuery>();
  table_ = std::make_unique<cc::dbx::TSQLQuery>();
  if (conn_) SharedConnections().CloseDBX(conn_);
  conn_ = nullptr;
}

void TGIS_FilePixelStoreDbx2::sqlTransactStart() {
  statementHook();
  conn_->StartTransaction(desc_);
}
void TGIS_FilePixelStoreDbx2::sqlTransactCommit() {
  statementHook();
  conn_->Commit(desc_);
}
void TGIS_FilePixelStoreDbx2::sqlTransactRollback() { conn_->Rollback(desc_); }

void TGIS_FilePixelStoreDbx2::sqlExec(const std::string& sql) {
  statementHook();
  if (!conn_) throw cc::db::DbError("not connected");
  // An empty statement is a no-op, after the connection check.
  if (sql.empty()) return;
  conn_->ExecuteDirect(sql);
}

void TGIS_FilePixelStoreDbx2::sqlQueryOpen(const std::string& sql) {
  if (!conn_) throw cc::db::DbError("not connected");
  sqlQueryClose();
  query_->setSQL(sql);
  query_->Open();
}

void TGIS_FilePixelStoreDbx2::sqlQueryClose() {
  if (query_) query_->Close();
  query_ = std::make_unique<cc::dbx::TSQLQuery>();
  // The new query is attached to the connection again, because a newly made query has none.
  query_->SQLConnection = conn_;
}

void TGIS_FilePixelStoreDbx2::sqlQueryMoveFirst() { query_->First(); }
void TGIS_FilePixelStoreDbx2::sqlQueryMoveNext() { query_->Next(); }
bool TGIS_FilePixelStoreDbx2::sqlQueryEof() { return !query_->Active() || query_->Eof(); }

std::string TGIS_FilePixelStoreDbx2::sqlQueryGetCell(const std::string& name) {
  const DbValue v = query_->FieldByName(name).AsVariant();
  if (v.Type == DbType::Null) return {};
  // The variant's Text carries the cell's bytes.
  return v.Text;
}

DbValue TGIS_FilePixelStoreDbx2::sqlQueryGetField(const std::string& name) {
  return query_->FieldByName(name).AsVariant();
}

void TGIS_FilePixelStoreDbx2::sqlTableOpenWrite(const std::string& table, const std::string&) {
  sqlTableClose();
  // The filter is unused: the update statement's key comes from the parameters. This query is
  // never opened, so sqlTableEof reports the end and writeCell switches it to the insert.
  table_->setSQL(prepareUpdateCommand(table) + "\r\n");
  // Parameters are cleared, so no value from the last cell carries over.
  for (int32_t i = 0; i < table_->Params.Count(); ++i) table_->Params.Items(i).Clear();
}

bool TGIS_FilePixelStoreDbx2::sqlTableEof() {
  if (!table_->Active()) return true;
  if (!table_->Eof()) return false;
  table_->Close();
  return true;
}

void TGIS_FilePixelStoreDbx2::sqlTableAppend(const std::string& table) {
  table_->setSQL(prepareAppendCommand(table) + "\r\n");
  // The insert's parameters start empty; writeCell then sets the key and the cell.
  for (int32_t i = 0; i < table_->Params.Count(); ++i) table_->Params.Items(i).Clear();
}

void TGIS_FilePixelStoreDbx2::sqlTablePost() {
  statementHook();
  // ExecSQL runs the insert or update with the parameters bound so far.
  table_->ExecSQL();
}

void TGIS_FilePixelStoreDbx2::sqlTableClose() {
  if (table_) table_->Close();
  table_ = std::make_unique<cc::dbx::TSQLQuery>();
  table_->SQLConnection = conn_;
}

void TGIS_FilePixelStoreDbx2::sqlTableSetCell(const std::string& name, const std::string& bytes) {
  cc::dbx::TParam& p = table_->Params.ParamByName(name);
  // Oracle takes the cell as an Oracle blob parameter, and other engines as a plain blob.
  p.DataType = IsOracle ? cc::dbx::ftOraBlob : cc::dbx::ftBlob;
  p.setValue(cc::db::DbBlob(bytes));
}

void TGIS_FilePixelStoreDbx2::sqlTableSetField(const std::string& name, const DbValue& value) {
  DbValue v = value;
  if (IsMySql && v.Type == DbType::Float) v.Float = Round14(v.Float);
  table_->Params.ParamByName(name).setValue(v);
}

// ------------------------------------------------------------ writers

std::unique_ptr<TGIS_FilePixelStoreAbstract2> GisCreatePixelStoreWriter(
    const std::string& path, const TGIS_Extent& extent, int32_t width, int32_t height,
    int32_t quality, int32_t subFormat, int32_t resolution) {
  // The ADO store is tried first, and also takes a connection file that does not exist yet. The
  // dbExpress store is tried next, and null means neither recognized the path.
  if (TGIS_FilePixelStoreAdo2().Prerecognize(path))
    return std::make_unique<TGIS_FilePixelStoreAdo2>(path, extent, width, height, quality, subFormat,
                                                     resolution);
  if (TGIS_FilePixelStoreDbx2().Prerecognize(path))
    return std::make_unique<TGIS_FilePixelStoreDbx2>(path, extent, width, height, quality, subFormat,
                                                     resolution);
  return nullptr;
}

namespace {

// A store behind the viewer's grid export.
class T_StoreGridWriter : public IGIS_GridWriter {
public:
  // The grid writer owns its store; destroying it runs the store's destructor, which runs
  // endWrite.
  explicit T_StoreGridWriter(std::unique_ptr<TGIS_FilePixelStoreAbstract2> s) : store_(std::move(s)) {}
  void WriteGrid(int32_t x, int32_t y, const TGIS_GridArray& grid) override { store_->WriteGrid(x, y, grid); }
  void FinalizeWrite() override { store_->FinalizeWrite(); }

private:
  std::unique_ptr<TGIS_FilePixelStoreAbstract2> store_;
};

// The grid sub-format of the stores.
constexpr int32_t kGridSubFormat = 103;

bool IsStorePath(const std::string& path) {
  std::string e = std::filesystem::path(path).extension().string();
  // Only the final extension counts, matched by GisSameText.
  return GisSameText(e, ".kvzps");
}

}  // namespace

void GisInstallPixelStoreWriters() {
  GisSetGridWriterFactory([](const std::string& path, const TGIS_Extent& extent, int32_t w, int32_t h,
                             int32_t quality, int32_t, int32_t dpi) -> std::unique_ptr<IGIS_GridWriter> {
    // The grid factory offers every path to the stores with the grid sub-format, and returns null
    // when neither back-end takes it.
    auto s = GisCreatePixelStoreWriter(path, extent, w, h, quality, kGridSubFormat, dpi);
    if (!s) return nullptr;
    return std::make_unique<T_StoreGridWriter>(std::move(s));
  });
  GisSetPixelWriterFactory(
      [](const std::string& path, const TGIS_Extent& extent, int32_t w, int32_t h, int32_t quality,
         int32_t subFormat, int32_t dpi) -> std::unique_ptr<IGIS_ImageWriter> {
        // Picture exports reach a store only for a .kvzps path; any other path goes to the general
        // writers.
        if (IsStorePath(path)) return GisCreatePixelStoreWriter(path, extent, w, h, quality, subFormat, dpi);
        return GisCreatePixelWriter(path, extent, w, h, quality, subFormat, dpi);
      },
      [](const std::string& path) -> std::optional<std::vector<std::unique_ptr<TGIS_PixelCapabilities>>> {
        std::vector<std::unique_ptr<TGIS_PixelCapabilities>> list;
        if (IsStorePath(path)) {
          // A default-built ADO store serves as the probe: its constructor fills the capability
          // list without connecting.
          TGIS_FilePixelStoreAdo2 probe;
          for (const auto& c : probe.Capabilities) list.push_back(c->CreateCopy());
          return list;
        }
        std::unique_ptr<TGIS_FilePixel> probe = GisCreatePixelWriterProbe(path);
        // No probe for the path means no capability list, reported as nullopt rather than as an
        // empty list.
        if (!probe) return std::nullopt;
        for (const auto& c : probe->Capabilities) list.push_back(c->CreateCopy());
        return list;
      });
}
