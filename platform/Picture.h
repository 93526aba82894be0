// Pictures loaded from files, chosen by extension through a registry of
// formats. ".bmp", ".jpg"/".jpeg" and ".tif"/".tiff" load into a 24-bit
// bitmap; ".png" goes through whatever codec holds the "PNG" slot (the map
// engine's PNG codec registers itself there at start-up; until it does, an
// interim loader fills it).
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Bitmap24.h"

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

  // Loads by extension; on error the picture is left as it was.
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

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

// Registers (or replaces) the format for an extension given without its dot,
// in any case ("PNG").
void RegisterPictureFormat(const std::string& extension, const std::string& description,
                           TGraphicFactory factory);
// A new empty graphic of the format registered for the path's extension;
// throws EPictureError for an unknown extension.
std::unique_ptr<TGraphic> CreateGraphicForFile(const std::string& path);
// Registers the built-in formats (BMP, JPEG, TIFF, interim PNG). Called once
// by the program's start-up before any picture is loaded; the engine's PNG
// codec registers after it and takes the PNG slot.
void InitPictureFormats();

// Natural size from the file's header without decoding the whole image;
// false when the header cannot be read.
bool ReadPictureSize(const std::string& path, int& width, int& height);

// Writes a 24-bit bottom-up Windows bitmap file. Throws EPictureError.
void SaveBitmapFile(const Bitmap24& bmp, const std::string& path);
