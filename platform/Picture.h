// Pictures loaded from files through the registry of picture formats,
// chosen by content first and by extension second. BMP, JPEG and TIFF load
// into a 24-bit bitmap; PNG goes through whatever codec holds the "PNG"
// entry (the map engine's PNG codec registers itself there at start-up).
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Bitmap24.h"
#include "platform/FormatRegistry.h"

// Every loader error: unreadable, truncated or malformed file, unknown
// extension, image over the size cap. The message is for the user.
class EPictureError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One decoded picture of some format.
class TGraphic {
public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
  // Reads the file; throws EPictureError.
  virtual void LoadFromFile(const std::string& path) = 0;
  // Draws the picture at natural size with its top-left corner at (x, y),
  // blending by its alpha where it has one. Clipped to the canvas.
  virtual void Draw(Bitmap24& canvas, int x, int y) const = 0;
  // Draws the picture stretched over [x1, x2) x [y1, y2) (nearest pixel).
  virtual void StretchDraw(Bitmap24& canvas, int x1, int y1, int x2, int y2) const;
  // A 24-bit copy at natural size, alpha blended over white.
  virtual Bitmap24 ToBitmap() const;
  virtual std::unique_ptr<TGraphic> Clone() const = 0;
};

// A graphic that is a plain 24-bit bitmap (BMP, JPEG and TIFF files).
class TBitmapGraphic : public TGraphic {
public:
  TBitmapGraphic() = default;
  explicit TBitmapGraphic(Bitmap24 bmp) : bmp_(std::move(bmp)) {}
  int Width() const override { return bmp_.Width(); }
  int Height() const override { return bmp_.Height(); }
  void LoadFromFile(const std::string& path) override;
  void Draw(Bitmap24& canvas, int x, int y) const override;
  Bitmap24 ToBitmap() const override { return bmp_; }
  std::unique_ptr<TGraphic> Clone() const override;
  Bitmap24& Bitmap() { return bmp_; }
  const Bitmap24& Bitmap() const { return bmp_; }

private:
  Bitmap24 bmp_;
};

// What an image control holds: one graphic or none.
class TPicture {
public:
  TPicture() = default;
  TPicture(const TPicture& o) { Assign(o); }
  TPicture& operator=(const TPicture& o) { if (this != &o) Assign(o); return *this; }

  // Loads through the registry of formats (content first, then the
  // extension); on error the picture is left as it was.
  void LoadFromFile(const std::string& path);
  void Assign(const TPicture& other);
  void Assign(const TGraphic& graphic) { graphic_ = graphic.Clone(); }
  void Assign(const Bitmap24& bmp) { graphic_ = std::make_unique<TBitmapGraphic>(bmp); }
  void Clear() { graphic_.reset(); }
  bool Empty() const { return !graphic_ || graphic_->Empty(); }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  TGraphic* Graphic() const { return graphic_.get(); }
  // A 24-bit copy at natural size; empty when there is no picture.
  Bitmap24 ToBitmap() const { return graphic_ ? graphic_->ToBitmap() : Bitmap24(); }

private:
  std::unique_ptr<TGraphic> graphic_;
};

// What picture formats add to every registry entry.
struct PictureFormatExtras {
  // Natural size from the first bytes of a file (or the whole file) without
  // decoding the image; false when they do not tell.
  std::function<bool(cc::ByteView data, int& width, int& height)> readSize;
};
using PictureFormat = cc::FormatEntry<TGraphic, PictureFormatExtras>;
using PictureRegistry = cc::FormatRegistry<PictureFormat>;

// The registry every picture is opened through.
PictureRegistry& PictureFormats();
// Adds a format, or replaces the one of the same name ("PNG").
void RegisterPictureFormat(PictureFormat format);
// A library above this one (the map engine's PNG codec) adds the
// function that registers its formats; InitPictureFormats calls it after
// the built-in ones.
using PictureFormatRegistrar = void (*)(PictureRegistry&);
void AddPictureFormatRegistrar(PictureFormatRegistrar registrar);
// Empties the registry and registers every format: the built-in list (BMP,
// JPEG, TIFF), then the registrars added. Called by the program's start-up
// before any picture is loaded; the engine's PNG codec registers after it
// and takes the PNG entry.
void InitPictureFormats();

// Decodes the bytes of a picture file by the format its content shows, or
// else by `extension` (without its dot). Throws EPictureError with the
// reason (no file name).
std::unique_ptr<TGraphic> OpenPicture(cc::ByteView data, std::string_view extension = {});

// Natural size from the file's header without decoding the whole image;
// false when the header cannot be read.
bool ReadPictureSize(const std::string& path, int& width, int& height);

// Writes a 24-bit bottom-up Windows bitmap file. Throws EPictureError.
void SaveBitmapFile(const Bitmap24& bmp, const std::string& path);
