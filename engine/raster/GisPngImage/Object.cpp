// The picture object: chunk list rules, the load procedure, saving, header
// access, palettes, scanlines, pixel and size editing, transparency and
// copying from and to bitmaps.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <typeinfo>

#include "engine/raster/GisPngImage/Internal.h"
#include "platform/Limits.h"

using namespace png_internal;
using namespace GisPngLang;

const char* GetLibraryVersion() { return "1.564"; }

// ---------------------------------------------------------------- TPNGList

int TPNGList::IndexOf(const TChunk* chunk) const {
  // Matches by pointer identity, returning -1 when the chunk is not in the list.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == chunk) return int(i);
  return -1;
}

// Erasing the owning pointer destroys the chunk, so the pointer passed in must not be used
// afterwards; a chunk not in the list leaves it unchanged.
void TPNGList::RemoveChunk(TChunk* chunk) {
  for (size_t i = items_.size(); i-- > 0;)
    if (items_[i].get() == chunk) {
      items_.erase(items_.begin() + ptrdiff_t(i));
      return;
    }
}

// Refusals raise before insertion, and the chunk is then destroyed with its owning pointer. IHDR,
// IDAT, PLTE and IEND are accepted only while BeingCreated is set; gAMA, tRNS and pHYs at most
// once each; and outside creation only into a list that has both IHDR and IEND.
void TPNGList::Place(std::unique_ptr<TChunk> chunk) {
  TChunk* c = chunk.get();
  const bool critical = dynamic_cast<TChunkIHDR*>(c) || dynamic_cast<TChunkIDAT*>(c) ||
                        dynamic_cast<TChunkPLTE*>(c) || dynamic_cast<TChunkIEND*>(c);
  if (critical && !owner_->BeingCreated) RaiseError<EPngError>(EPNGCannotAddChunkText);
  if ((dynamic_cast<TChunkgAMA*>(c) && FindChunk<TChunkgAMA>()) ||
      (dynamic_cast<TChunktRNS*>(c) && FindChunk<TChunktRNS>()) ||
      (dynamic_cast<TChunkpHYs*>(c) && FindChunk<TChunkpHYs>()))
    RaiseError<EPngError>(EPNGCannotAddChunkText);
  if (!owner_->BeingCreated && (!FindChunk<TChunkIHDR>() || !FindChunk<TChunkIEND>()))
    RaiseError<EPngError>(EPNGCannotAddInvalidImageText);
  auto insertAt = [&](size_t pos) {
    pos = std::min(pos, items_.size());
    items_.insert(items_.begin() + ptrdiff_t(pos), std::move(chunk));
  };
  // A chunk that is not found counts as the end of the list.
  auto indexOf = [&](auto* found) { return found ? size_t(IndexOf(found)) : items_.size(); };
  TChunkIHDR* header = FindChunk<TChunkIHDR>();
  const size_t afterHeader = header ? size_t(IndexOf(header)) + 1 : 0;
  // gAMA, pHYs and PLTE go right after IHDR (front when there is no IHDR), IEND goes last and IHDR
  // first. With IHDR, PLTE, IDAT, IEND, a tRNS lands at index 2, after PLTE, and a tEXt at index
  // 3, before IEND.
  if (dynamic_cast<TChunkgAMA*>(c) || dynamic_cast<TChunkpHYs*>(c) || dynamic_cast<TChunkPLTE*>(c))
    insertAt(afterHeader);
  else if (dynamic_cast<TChunkIEND*>(c))
    insertAt(items_.size());
  else if (dynamic_cast<TChunkIHDR*>(c))
    insertAt(0);
  else if (dynamic_cast<TChunktRNS*>(c)) {
    if (TChunkPLTE* p = FindChunk<TChunkPLTE>()) insertAt(indexOf(p) + 1);
    else if (TChunkIDAT* d = FindChunk<TChunkIDAT>()) insertAt(indexOf(d));
    else insertAt(afterHeader);
  } else {
    // Any other chunk goes before IEND, or at the end when there is no IEND.
    insertAt(indexOf(FindChunk<TChunkIEND>()));
  }
}

// ---------------------------------------------------------------- object

TPNGObject::TPNGObject() { InitializeGamma(); }

TPNGObject::TPNGObject(uint32_t colorType, uint32_t bitDepth, int32_t width, int32_t height)
    : TPNGObject() {
  if (!ValidColorDepth(colorType, bitDepth)) RaiseError<EPNGInvalidSpec>(EInvalidSpec);
  // The header size fields are checked for 1 to 65535 in each direction.
  if (width < 1 || height < 1 || width > 65535 || height > 65535)
    RaiseError<EPNGInvalidSpec>(EInvalidSpec);
  // A 2-bit request is stored as 4 bits, so the header never records depth 2.
  if (bitDepth == 2) bitDepth = 4;
  InitializeGamma();
  BeingCreated = true;
  try {
    // IEND is added first, so Place's rules give IHDR, PLTE, IDAT, IEND order: IHDR at 0, PLTE
    // after it, IDAT before IEND.
    Chunks.Add<TChunkIEND>();
    TChunkIHDR* h = Chunks.Add<TChunkIHDR>();
    h->ColorType = uint8_t(colorType);
    h->BitDepth = uint8_t(bitDepth);
    h->Width = width;
    h->Height = height;
    h->PrepareImageData();
    // Only palette images carry PLTE (grey images have a table in memory,
    // but PNG forbids the chunk for them).
    if (colorType == COLOR_PALETTE && h->HasPalette())
      Chunks.Add<TChunkPLTE>()->Count = 1u << std::min<uint32_t>(bitDepth, 8);
    Chunks.Add<TChunkIDAT>();
  } catch (...) {
    BeingCreated = false;
    throw;
  }
  BeingCreated = false;
}

TPNGObject::TPNGObject(const TPNGObject& other) : TPNGObject() { AssignPNG(other); }

TPNGObject& TPNGObject::operator=(const TPNGObject& other) {
  if (this != &other) AssignPNG(other);
  return *this;
}

TPNGObject::~TPNGObject() = default;

void TPNGObject::InitializeGamma() {
  // Identity mapping: each value 0 to 255 maps to itself in both tables.
  for (int i = 0; i < 256; ++i) GammaTable[size_t(i)] = InverseGamma[size_t(i)] = uint8_t(i);
}

void TPNGObject::ClearChunks() {
  // A cleared object also loses any gamma mapping.
  InitializeGamma();
  Chunks.Clear();
}

TChunkIHDR* TPNGObject::GetHeader() const {
  // Only an IHDR at index 0 counts as the header.
  auto* h = dynamic_cast<TChunkIHDR*>(Chunks.GetItem(0));
  if (!h) RaiseError<EPNGHeaderNotPresent>(EPNGHeaderNotPresentText);
  return h;
}

bool TPNGObject::HeaderPresent() const { return dynamic_cast<TChunkIHDR*>(Chunks.GetItem(0)); }

int32_t TPNGObject::GetWidth() const { return HeaderPresent() ? GetHeader()->Width : 0; }
int32_t TPNGObject::GetHeight() const { return HeaderPresent() ? GetHeader()->Height : 0; }

void TPNGObject::GetPixelInfo(uint32_t& lineSize, uint32_t& offset) const {
  if (!HeaderPresent()) {
    lineSize = offset = 0;
    return;
  }
  const TChunkIHDR* h = GetHeader();
  // offset is the whole-pixel distance the filters use, at least 1: 16-bit RGB gives 16 * 3 / 8 =
  // 6, 8-bit grey and alpha 8 / 4 = 2, 16-bit RGBA 16 / 2 = 8.
  lineSize = uint32_t(BytesForPixels(uint64_t(h->Width), h->ColorType, h->BitDepth));
  switch (h->ColorType) {
    case COLOR_GRAYSCALE: offset = h->BitDepth == 16 ? 2 : 1; break;
    case COLOR_PALETTE: offset = 1; break;
    case COLOR_RGB: offset = h->BitDepth * 3 / 8; break;
    case COLOR_GRAYSCALEALPHA: offset = h->BitDepth / 4; break;
    case COLOR_RGBALPHA: offset = h->BitDepth / 2; break;
    default: offset = 1; break;
  }
  offset = std::max<uint32_t>(offset, 1);
}

void TPNGObject::LoadFromStream(TStream& stream) {
  ClearChunks();
  uint8_t sig[8];
  if (stream.Read(sig, 8) != 8 || std::memcmp(sig, kSignature, 8) != 0)
    RaiseError<EPNGInvalidFileHeader>(EPNGInvalidFileHeaderText);
  bool idatDecoded = false;
  for (uint32_t n = 1;; ++n) {
    uint8_t head[8];
    const int64_t got = stream.Read(head, 8);
    if (got <= 0) RaiseError<EPngUnexpectedEnd>(EPNGUnexpectedEndText);
    if (got < 8) RaiseError<EPngUnexpectedEnd>(EPNGUnexpectedEndText);
    const uint32_t length = BE32(head);
    const std::string name(reinterpret_cast<const char*>(head + 4), 4);
    // The first chunk must be IHDR.
    if (n == 1 && name != "IHDR") RaiseError<EPNGIHDRNotFirst>(EPNGIHDRNotFirstText);
    // A length must fit the rest of the stream (data and CRC).
    const int64_t left = Remaining(stream);
    // With 100 bytes left, a length of 97 fails, since 97 + 4 CRC bytes exceed 100. When Remaining
    // returns -1, only the 0x7FFFFFFF cap applies.
    if (length > 0x7FFFFFFFu || (left >= 0 && int64_t(length) + 4 > left))
      RaiseError<EPngUnexpectedEnd>(EPNGUnexpectedEndText);
    // IDAT chunks after the first decoded one, and every cHRM, are skipped with their CRC and
    // never enter the list.
    if ((idatDecoded && name == "IDAT") || name == "cHRM") {
      stream.Seek(int64_t(length) + 4, soCurrent);
      continue;
    }
    std::unique_ptr<TChunk> chunk = CreateChunkForName(this, name);
    TChunk* raw = chunk.get();
    // A plain TChunk means no specific class matched the name. Bit 0x20 of the first name byte
    // marks an ancillary chunk, so an unknown chunk without it raises; the chunk is appended
    // first, so the list holds it when the error leaves.
    const bool plain = typeid(*raw) == typeid(TChunk);
    Chunks.Append(std::move(chunk));
    if (plain && !(head[4] & 0x20))
      RaiseError<EPNGUnknownCriticalChunk>(EPNGUnknownCriticalChunkText);
    const bool ok = raw->LoadFromStream(stream, name, length);
    if (name == "IDAT") idatDecoded = true;
    // Reading stops on IEND or when a chunk's own loader returns false; otherwise only an
    // exception ends the loop.
    if (!ok || name == "IEND") break;
  }
  // Reaching IEND does not make a file without image data valid.
  if (!idatDecoded) RaiseError<EPNGNoImageData>(EPNGNoImageDataText);
}

void TPNGObject::LoadFromMemory(const void* data, size_t size) {
  TMemoryStream m;
  // The whole buffer is copied, so the caller's memory need not outlive the call.
  m.Data().assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  LoadFromStream(m);
}

void TPNGObject::LoadFromFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw EFOpenError("Cannot open file \"" + path + "\"");
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) throw EFOpenError("Cannot open file \"" + path + "\": " + ec.message());
  // An oversized file is refused as out of memory before any byte is read.
  if (size > cc::limits::MaxPictureFileBytes) RaiseError<EPNGOutMemory>(EPNGOutMemoryText);
  TMemoryStream m;
  m.LoadFromFile(path);
  LoadFromStream(m);
}

void TPNGObject::SaveToStream(TStream& stream) {
  stream.WriteBuffer(kSignature, 8);
  // List order is file order; each chunk writes itself after the signature.
  for (uint32_t i = 0; i < Chunks.Count(); ++i) Chunks.GetItem(i)->SaveToStream(stream);
}

void TPNGObject::SaveToFile(const std::string& path) {
  TMemoryStream m;
  // Encoding into memory first means an encoding failure leaves the file untouched.
  SaveToStream(m);
  // The one replacement: "name~tmp" created afresh (never through a link),
  // synced, then renamed over the name.
  m.SaveToFile(path);
}

TChunktEXt* TPNGObject::AddtEXt(const std::string& keyword, const std::string& text) {
  // Goes through the list's placement rules, so it lands before IEND and raises on a list without
  // IHDR and IEND.
  TChunktEXt* c = Chunks.Add<TChunktEXt>();
  c->Keyword = keyword;
  c->Text = text;
  return c;
}

TChunkzTXt* TPNGObject::AddzTXt(const std::string& keyword, const std::string& text) {
  TChunkzTXt* c = Chunks.Add<TChunkzTXt>();
  c->Keyword = keyword;
  c->Text = text;
  return c;
}

// Values below 65535 are raised to it: 1000 becomes 65535, 70000 stays.
void TPNGObject::SetMaxIdatSize(int32_t size) { MaxIdatSize = size > 65534 ? size : 65535; }

void TPNGObject::DoSetPalette(const std::vector<TRGBQuad>& entries, bool copy) {
  if (!HeaderPresent()) return;
  TChunkIHDR* h = GetHeader();
  if (!h->HasPalette()) return;
  if (copy) {
    // At most 256 entries are copied, and ColorsUsed follows the copied count; a PLTE chunk's
    // Count is not touched.
    const size_t n = std::min<size_t>(entries.size(), 256);
    std::copy_n(entries.begin(), n, h->ImageData.ColorTable().begin());
    h->ImageData.SetColorsUsed(int(n));
  }
}

std::vector<TRGBQuad> TPNGObject::GetPalette() const {
  if (!HeaderPresent() || !GetHeader()->HasPalette()) return {};
  const TDibBitmap& d = GetHeader()->ImageData;
  return std::vector<TRGBQuad>(d.ColorTable().begin(), d.ColorTable().begin() + d.ColorsUsed());
}

// ---------------------------------------------------------------- rows, pixels

uint8_t* TPNGObject::GetScanline(int32_t y) { return GetHeader()->ImageData.ScanLine(y); }

uint8_t* TPNGObject::GetAlphaScanline(int32_t y) {
  TChunkIHDR* h = GetHeader();
  if (h->ColorType != COLOR_GRAYSCALEALPHA && h->ColorType != COLOR_RGBALPHA) return nullptr;
  // Alpha rows are Width bytes long, one byte per pixel.
  return h->ImageAlpha.data() + size_t(y) * size_t(h->Width);
}

uint8_t* TPNGObject::GetExtraScanline(int32_t y) {
  TChunkIHDR* h = GetHeader();
  if (h->ExtraImageData.empty()) return nullptr;
  // Extra rows are stored bottom-up: with Height 10, row 0 is the tenth stored row.
  return h->ExtraImageData.data() + size_t(h->Height - 1 - y) * h->ImageData.Stride();
}

uint32_t TPNGObject::GetPixels(int32_t x, int32_t y) const {
  if (!HeaderPresent()) return 0;
  const TChunkIHDR* h = GetHeader();
  if (x < 0 || y < 0 || x >= h->Width || y >= h->Height) return 0;
  const TDibBitmap& d = h->ImageData;
  switch (h->ColorType) {
    case COLOR_PALETTE: {
      // The colour table already holds the gamma-mapped colours.
      const uint32_t index = d.RawPixel(x, y);
      const auto* plte = Chunks.FindChunk<TChunkPLTE>();
      // An index beyond the PLTE count reads as 0, as do coordinates outside the image.
      if (!plte || index >= plte->Count) return 0;
      const TRGBQuad q = d.ColorTable()[index];
      return Bitmap24::RGB(q.Red, q.Green, q.Blue);
    }
    case COLOR_GRAYSCALE: return d.Pixel(x, y);
    case COLOR_GRAYSCALEALPHA: {
      const uint8_t v = uint8_t(d.RawPixel(x, y));
      return Bitmap24::RGB(v, v, v);
    }
    default: return d.RawPixel(x, y);
  }
}

void TPNGObject::SetPixels(int32_t x, int32_t y, uint32_t color) {
  TChunkIHDR* h = GetHeader();
  if (x < 0 || y < 0 || x >= h->Width || y >= h->Height) return;
  TDibBitmap& d = h->ImageData;
  uint8_t* row = d.ScanLine(y);
  // The colour is read with red in the low byte, then green, then blue.
  const uint8_t r = uint8_t(color), g = uint8_t(color >> 8), b = uint8_t(color >> 16);
  switch (h->ColorType) {
    case COLOR_GRAYSCALE:
    case COLOR_PALETTE: {
      // The nearest entry of the colour table.
      int best = 0;
      int64_t bestDist = INT64_MAX;
      // Squared RGB distance over the used entries (at least one); strict < keeps the lowest index
      // on ties.
      const int used = std::max(1, d.ColorsUsed());
      for (int i = 0; i < used; ++i) {
        const TRGBQuad& q = d.ColorTable()[size_t(i)];
        const int64_t dr = q.Red - r, dg = q.Green - g, db = q.Blue - b;
        const int64_t dist = dr * dr + dg * dg + db * db;
        if (dist < bestDist) bestDist = dist, best = i;
      }
      const int bits = d.BitsPerPixel();
      const int perByte = 8 / bits;
      // With 4 bits per pixel and x = 3, the pixel is in byte 1 at shift 0 with mask 0x0F; the
      // other bits of the byte are kept.
      const int shift = 8 - bits - bits * (x % perByte);
      const uint8_t mask = uint8_t(((1 << bits) - 1) << shift);
      uint8_t& byte = row[x / perByte];
      byte = uint8_t((byte & ~mask) | ((best << shift) & mask));
      break;
    }
    // Only the grey byte changes, taken from the red component; alpha is left as it was.
    case COLOR_GRAYSCALEALPHA: row[x] = r; break;
    default: {
      // RGB rows store blue, green, red, three bytes per pixel.
      uint8_t* p = row + size_t(x) * 3;
      p[0] = b, p[1] = g, p[2] = r;
      break;
    }
  }
}

void TPNGObject::Resize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) RaiseError<EPNGInvalidNewSize>(EInvalidNewSize);
  TChunkIHDR* h = GetHeader();
  // The new buffers are built in a detached header and moved in only at the end, so a failure
  // while preparing them leaves the image unchanged.
  TChunkIHDR fresh(this);
  fresh.Width = width;
  fresh.Height = height;
  fresh.BitDepth = h->BitDepth;
  fresh.ColorType = h->ColorType;
  fresh.PrepareImageData();
  fresh.ImageData.ColorTable() = h->ImageData.ColorTable();
  fresh.ImageData.SetColorsUsed(h->ImageData.ColorsUsed());
  const size_t oldStride = h->ImageData.Stride(), newStride = fresh.ImageData.Stride();
  // Only the top-left overlap is kept: 10x10 resized to 20x5 copies 5 rows of the old row length.
  const int rows = std::min(height, h->Height);
  for (int y = 0; y < rows; ++y) {
    std::memcpy(fresh.ImageData.ScanLine(y), h->ImageData.ScanLine(y), std::min(oldStride, newStride));
    // Extra data is bottom-up, so each copy indexes from the last row of its own height.
    if (!h->ExtraImageData.empty())
      std::memcpy(fresh.ExtraImageData.data() + size_t(height - 1 - y) * newStride,
                  h->ExtraImageData.data() + size_t(h->Height - 1 - y) * oldStride,
                  std::min(oldStride, newStride));
  }
  if (!fresh.ImageAlpha.empty()) {
    // New alpha starts fully opaque, then the overlapping columns are copied row by row.
    std::memset(fresh.ImageAlpha.data(), 255, fresh.ImageAlpha.size());
    const size_t cols = size_t(std::min(width, h->Width));
    for (int y = 0; y < rows; ++y)
      std::memcpy(fresh.ImageAlpha.data() + size_t(y) * size_t(width),
                  h->ImageAlpha.data() + size_t(y) * size_t(h->Width), cols);
  }
  h->ImageData = std::move(fresh.ImageData);
  h->ImageAlpha = std::move(fresh.ImageAlpha);
  h->ExtraImageData = std::move(fresh.ExtraImageData);
  h->Width = width;
  h->Height = height;
}

void TPNGObject::CreateAlpha() {
  TChunkIHDR* h = GetHeader();
  switch (h->ColorType) {
    case COLOR_GRAYSCALE:
    case COLOR_RGB: {
      const uint64_t pixels = uint64_t(h->Width) * uint64_t(h->Height);
      if (h->ColorType == COLOR_GRAYSCALE && h->BitDepth < 8)
        return;  // no grey-and-alpha layout below 8 bits
      TPlaneBuffer alpha;
      alpha.Allocate(size_t(pixels));
      std::memset(alpha.data(), 255, alpha.size());
      h->ImageAlpha = std::move(alpha);
      h->ColorType = h->ColorType == COLOR_GRAYSCALE ? COLOR_GRAYSCALEALPHA : COLOR_RGBALPHA;
      // The full alpha plane replaces a colour-key tRNS, so the key is dropped.
      if (TChunktRNS* t = Chunks.FindChunk<TChunktRNS>()) Chunks.RemoveChunk(t);
      break;
    }
    case COLOR_PALETTE: {
      TChunktRNS* t = Chunks.FindChunk<TChunktRNS>();
      if (!t) t = Chunks.Add<TChunktRNS>();
      t->PaletteValues.fill(255);
      // Palette images stay palette images and get one opaque entry per possible index, 2 to the
      // bit depth.
      t->Data.assign(size_t(1) << std::min<int>(h->BitDepth, 8), 255);
      t->BitTransparency = false;
      break;
    }
    default: break;
  }
}

void TPNGObject::RemoveTransparency() {
  TChunkIHDR* h = GetHeader();
  switch (h->ColorType) {
    case COLOR_PALETTE:
      // Grey and RGB images keep any tRNS; only the palette case and the alpha types change here.
      if (TChunktRNS* t = Chunks.FindChunk<TChunktRNS>()) Chunks.RemoveChunk(t);
      break;
    case COLOR_GRAYSCALEALPHA:
      h->ColorType = COLOR_GRAYSCALE;
      h->ImageAlpha.Clear();
      break;
    case COLOR_RGBALPHA:
      h->ColorType = COLOR_RGB;
      h->ImageAlpha.Clear();
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- transparency

TPNGTransparencyMode TPNGObject::GetTransparencyMode() const {
  const TChunkIHDR* h = GetHeader();
  const TChunktRNS* t = Chunks.FindChunk<TChunktRNS>();
  switch (h->ColorType) {
    case COLOR_GRAYSCALE:
    // For grey and RGB a tRNS is a single colour key, so it gives bit transparency.
    case COLOR_RGB: return t ? ptmBit : ptmNone;
    case COLOR_PALETTE:
      if (!t) return ptmNone;
      return t->BitTransparency ? ptmBit : ptmPartial;
    // The alpha colour types always report partial transparency.
    default: return ptmPartial;
  }
}

uint32_t TPNGObject::GetTransparentColor() const {
  const TChunktRNS* t = Chunks.FindChunk<TChunktRNS>();
  // Without tRNS the answer is 0.
  return t ? t->GetTransparentColor() : 0;
}

void TPNGObject::SetTransparentColor(uint32_t color) {
  if (!HeaderPresent()) return;
  const TChunkIHDR* h = GetHeader();
  switch (h->ColorType) {
    case COLOR_GRAYSCALE:
    case COLOR_RGB:
    case COLOR_PALETTE: {
      TChunktRNS* t = Chunks.FindChunk<TChunktRNS>();
      if (t) {
        t->SetTransparentColor(color);
      } else {
        // Checked on a detached chunk first, so a refusal adds nothing.
        TChunktRNS probe(this);
        probe.SetTransparentColor(color);
        Chunks.Add<TChunktRNS>()->Assign(probe);
      }
      break;
    }
    // Alpha colour types carry transparency in their plane, so a colour key is refused.
    default: RaiseError<EPNGCannotChangeTransparent>(EPNGCannotChangeTransparentText);
  }
}

// ---------------------------------------------------------------- copying

void TPNGObject::AssignPNG(const TPNGObject& source) {
  InterlaceMethod = source.InterlaceMethod;
  // Goes through the setter so the 65535 floor applies to the copied size.
  SetMaxIdatSize(source.MaxIdatSize);
  CompressionLevel = source.CompressionLevel;
  Filters = source.Filters;
  ClearChunks();
  // Copied after ClearChunks, which resets both tables to identity.
  GammaTable = source.GammaTable;
  InverseGamma = source.InverseGamma;
  BeingCreated = true;
  try {
    for (uint32_t i = 0; i < source.Chunks.Count(); ++i) {
      const TChunk* src = source.Chunks.GetItem(i);
      // Each chunk is rebuilt by its name so the copy gets the matching class, then takes its
      // content through Assign.
      std::unique_ptr<TChunk> c = CreateChunkForName(this, src->Name);
      c->Assign(*src);
      Chunks.Append(std::move(c));
    }
  } catch (...) {
    BeingCreated = false;
    throw;
  }
  BeingCreated = false;
}

void TPNGObject::AssignHandle(const TDibBitmap& bitmap, bool transparent, uint32_t color) {
  ClearChunks();
  // An empty bitmap leaves the object with no chunks.
  if (bitmap.Empty()) return;
  const int bpp = bitmap.BitsPerPixel();
  BeingCreated = true;
  try {
    auto header = std::make_unique<TChunkIHDR>(this);
    TChunkIHDR* h = header.get();
    Chunks.Append(std::move(header));
    h->Width = bitmap.Width();
    h->Height = bitmap.Height();
    // Bitmaps below 16 bits per pixel become palette images of the same depth; deeper ones become
    // 8-bit RGB.
    h->BitDepth = uint8_t(bpp < 16 ? bpp : 8);
    h->ColorType = bpp < 16 ? COLOR_PALETTE : COLOR_RGB;
    h->PrepareImageData();
    if (bpp == 32) {
      for (int y = 0; y < h->Height; ++y) {
        const uint8_t* s = bitmap.ScanLine(y);
        uint8_t* d = h->ImageData.ScanLine(y);
        // A 32-bit bitmap's fourth byte per pixel is dropped; the first three keep their blue,
        // green, red order.
        for (int x = 0; x < h->Width; ++x, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
    } else {
      std::memcpy(h->ImageData.Bits(), bitmap.Bits(), bitmap.ImageSize());
    }
    if (h->HasPalette()) {
      h->ImageData.ColorTable() = bitmap.ColorTable();
      const int n = 1 << bpp;
      h->ImageData.SetColorsUsed(n);
      Chunks.Append(CreateChunkForName(this, "PLTE"));
      // PLTE is appended right after IHDR, so it is item 1; its count is 2 to the bitmap's bits
      // per pixel.
      static_cast<TChunkPLTE*>(Chunks.GetItem(1))->Count = uint32_t(n);
    }
    if (transparent) Chunks.Append(CreateChunkForName(this, "tRNS"));
    Chunks.Append(CreateChunkForName(this, "IDAT"));
    Chunks.Append(CreateChunkForName(this, "IEND"));
    // Set only after IDAT and IEND are in the list.
    if (transparent) Chunks.FindChunk<TChunktRNS>()->SetTransparentColor(color);
  } catch (...) {
    BeingCreated = false;
    // A failure leaves no chunks rather than a partial list.
    ClearChunks();
    throw;
  }
  BeingCreated = false;
}

void TPNGObject::Assign(const Bitmap24& bitmap) {
  // The 24-bit bitmap is converted with no transparent colour.
  AssignHandle(TDibBitmap::FromBitmap24(bitmap), false, 0);
}

std::unique_ptr<TGraphic> TPNGObject::Clone() const {
  auto copy = std::make_unique<TPNGObject>();
  // The copy starts from default settings; AssignPNG then overwrites them with this object's
  // settings and chunks.
  copy->AssignPNG(*this);
  return copy;
}
