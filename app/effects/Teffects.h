// The application's image-processing object. Every window that edits images
// owns one TEffects; the main window's also holds the list of opened image
// files. All image operations work on 24-bit bitmaps (bytes blue, green, red
// per pixel, top row first); a colour passed as one integer is 0x00BBGGRR.
//
// Operations that use no field of the object are static, so a caller may
// use them through any instance or through the class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap24.h"
#include "platform/Picture.h"

class QWidget;
class TImage;
class TImageMatrix;
struct TCannyPlanes;

// Red, green and blue bytes, red first.
struct TColorRGB {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  TColorRGB() = default;
  TColorRGB(uint8_t r, uint8_t g, uint8_t b) : R(r), G(g), B(b) {}
};

// Fixed-point HSL: H 0 .. 4095 for a full turn, S 0 .. 4080, L 0 .. 4080
// (the brightest channel times 16).
struct TColorHSL {
  int32_t H = 0;
  int32_t S = 1;
  int32_t L = 1;
  TColorHSL() = default;
  TColorHSL(int32_t h, int32_t s, int32_t l) : H(h), S(s), L(l) {}
};

// HSV in doubles: H in degrees 0 .. 360, S and V 0 .. 1.
struct TColorHSV {
  double H = 0.0;
  double S = 1.0;
  double V = 1.0;
};

class TEffects {
public:
  // A point in picture coordinates; -1, -1 when not chosen.
  struct TCropPoint {
    int32_t X = -1;
    int32_t Y = -1;
    bool IsSet() const { return X != -1 || Y != -1; }
  };

  explicit TEffects(QWidget* owner = nullptr);
  ~TEffects();
  TEffects(const TEffects&) = delete;
  TEffects& operator=(const TEffects&) = delete;

  // ---- Fields ----------------------------------------------------------
  QWidget* OwnerForm = nullptr;        // owner of the dialogs this object opens
  std::vector<std::string> ImagePaths; // opened images, in list order
  TCropPoint CropPoint1;               // crop tool: first corner
  TCropPoint CropPoint2;               // crop tool: second corner
  TCropPoint Crosshair;                // crop tool: crosshair now drawn
  TImage* CropImage = nullptr;         // crop tool: image control it works on (borrowed)
  int32_t CropMode = 0;                // 0 circular crop, 1 rectangular crop
  float HighThreshold = 0.0f;          // edge detection: upper hysteresis threshold
  float LowThreshold = 0.0f;           // edge detection: lower hysteresis threshold
  float MaxValue = 0.0f;               // edge detection: last normalisation maximum
  float MinValue = 0.0f;               // edge detection: last normalisation minimum
  float ValueRange = 0.0f;             // MaxValue - MinValue, or 1

  // ---- Image list --------------------------------------------------------
  // Multi-select open dialog; on OK the list becomes the chosen files (paths
  // kept as the system gives them). Returns false, changing nothing, on
  // cancel.
  bool OpenImages();
  // The open dialog's filter; a window in another language sets its own.
  std::string OpenFilter = "Arquivos de imagens|*.bmp;*.jpg;*.jpeg;*.png;*.tif";
  // The list becomes the existing files of a "|"-separated list, each
  // trimmed of blanks.
  void SetImageFiles(const std::string& files);
  // Clears the picture, then loads image `index` into it (nothing outside
  // the list). Loader errors (EPictureError) reach the caller.
  void LoadImageFile(TPicture& image, int32_t index) const;
  // The bitmap becomes a 24-bit copy of the picture at its natural size.
  static void CopyImageToBitmap(const TPicture& image, Bitmap24& bmp);
  int32_t GetImageCount() const { return int32_t(ImagePaths.size()); }
  // "" outside 0 .. count - 1.
  std::string GetImagePath(int32_t index) const;
  // File name (after the last '/'), at most 250 characters; "" outside.
  std::string GetImageName(int32_t index) const;
  // "JPG, 1024 x 768 px, 245 KB"; "Arquivo não encontrado." for a missing
  // file; "" outside the list.
  std::string GetImageInfo(int32_t index) const;
  // Size in bytes; 0 for an empty path or a file whose status cannot be read.
  static int64_t GetImageFileSize(const std::string& path);
  // "1023 B", "1 KB", "2 MB" ... up to TB.
  static std::string FormatFileSize(int64_t size);
  // Stretches the bitmap to width x height; with keepRatio the larger given
  // side counts and the other follows the picture's proportion.
  static void ResizeGraphic(Bitmap24& graphic, int32_t width, int32_t height, bool keepRatio);
  // Writes a bitmap file; EPictureError on failure.
  static void SaveBitmap(const Bitmap24& bmp, const std::string& path);

  // ---- Colour conversions -----------------------------------------------
  static void RGBToHSL(uint32_t color, TColorHSL& hsl);
  static void HSLToRGB(int32_t h, int32_t s, int32_t l, TColorRGB& rgb);
  static void RGBToHSV(uint32_t color, TColorHSV& hsv);
  static void RGBToHSLFloat(uint8_t r, uint8_t g, uint8_t b, float& H, float& L, float& S);
  static void HSLToRGBFloat(float H, float L, float S, uint8_t& r, uint8_t& g, uint8_t& b);
  static void HueToChannel(float p, float q, float t, float& value);

  // ---- Point and colour filters -------------------------------------------
  static void InvertColors(Bitmap24& bmp);
  static void ApplyThreshold(Bitmap24& bmp, int32_t n);
  static void ConvertToGray(Bitmap24& bmp);
  static void EqualizeHistogram(Bitmap24& bmp);
  // kind 1 hue, 2 saturation, 3 lightness; a positive n lowers the component.
  static void ShiftHSL(Bitmap24& bmp, int32_t n, int32_t kind);
  static void RestrainBackground(Bitmap24& bmp, uint8_t n);
  static void AdjustContrast(Bitmap24& bmp, int32_t n);
  static void AdjustLightness(Bitmap24& bmp, int32_t n);
  static void AdjustDarkness(Bitmap24& bmp, int32_t n);
  static void AdjustSaturation(Bitmap24& bmp, int32_t n);
  static void ApplySolarize(Bitmap24& bmp, int32_t n);
  static void ApplyPosterize(Bitmap24& bmp, int32_t n);
  // kind 1..3 keep only blue, green, red; 4 clears red, 5 green, 6 blue.
  static void FilterChannels(Bitmap24& bmp, int32_t kind);
  static void RemoveGrayRange(Bitmap24& bmp, int32_t a, int32_t b);
  static uint8_t ClampByte(int32_t value) {
    return value < 0 ? 0 : value > 255 ? 255 : uint8_t(value);
  }
  // Turns the bitmap gray and draws its gray histogram into the picture,
  // which becomes 256 pixels wide and keeps its height (the control's).
  static void DrawHistogram(Bitmap24& bmp, TPicture& image, int32_t barHeight, int32_t scale);

  // ---- Neighbourhood filters ------------------------------------------------
  static void ApplySobel(Bitmap24& bmp);
  static void ApplyPrewitt(Bitmap24& bmp);
  static void ApplyCustomEdge(Bitmap24& bmp, int32_t unused1, int32_t unused2);
  static void ApplyMedian(Bitmap24& bmp);
  static void ApplyEmboss(Bitmap24& bmp);
  static void ApplyAntiAlias(Bitmap24& bmp);
  static void AntiAliasRect(Bitmap24& bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Long operations report how far they are (done of total) and stop,
  // leaving their work half done, when the callback answers true.
  using TProgress = std::function<bool(int64_t done, int64_t total)>;
  // The passes run together in a wave down the image (same image as one
  // pass after another; PlainKernels forces the passes one by one). False
  // when stopped by the progress callback: the bitmap is then half blurred.
  static bool ApplyGaussianBlur(Bitmap24& bmp, int32_t passes, int32_t offset,
                                const TProgress& progress = {});
  static void BlurPass(Bitmap24& bmp, int32_t offset);
  static void ApplyGaussianMask(Bitmap24& bmp);
  static void OutlineRegions(Bitmap24& bmp);

  // ---- Blend modes ----------------------------------------------------------
  // out may be the same bitmap as a.
  static void BlendBitmaps(Bitmap24& out, const Bitmap24& a, const Bitmap24& b, uint8_t mode);
  static uint8_t HeatChannel(uint8_t a, uint8_t b);

  // ---- Image matrix ---------------------------------------------------------
  static void BitmapToMatrix(const Bitmap24& bmp, TImageMatrix& matrix);
  static void MatrixToBitmap(const TImageMatrix& matrix, Bitmap24& bmp);

  // ---- Edge detection ---------------------------------------------------------
  // input and output may be the same bitmap.
  void DetectCannyEdgesGray(const Bitmap24& input, Bitmap24& output, float highFraction,
                            float lowRatio);
  void DetectCannyEdges(const Bitmap24& input, Bitmap24& output, float highFraction,
                        float lowRatio);
  static void MatrixToGray(TImageMatrix& matrix);
  static void MatrixGaussian(TImageMatrix& matrix);
  void CannyGradient(const TImageMatrix& image, TImageMatrix& magnitude, TImageMatrix& direction);
  void CannySuppress(TImageMatrix& suppressed, const TImageMatrix& magnitude,
                     const TImageMatrix& direction);
  // Keeps the magnitude at (x, y) when it is above both named neighbours.
  static void CannyKeepMaximum(TImageMatrix& suppressed, const TImageMatrix& magnitude, int32_t x,
                               int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void CannyThresholds(const TImageMatrix& magnitude, float fraction, float ratio);
  void CannyHysteresis(const TImageMatrix& suppressed, TImageMatrix& edges);

  // ---- Circle counting -------------------------------------------------------
  // -1 when stopped by the progress callback (the matrix then holds the
  // disks stamped so far).
  static int32_t CountCircles(TImageMatrix& matrix, int32_t minRadius, int32_t maxRadius,
                              const TProgress& progress = {});
  // The same as filling a matrix from bmp, CountCircles and writing the
  // matrix back into bmp, without the matrix.
  static int32_t CountCirclesInBitmap(Bitmap24& bmp, int32_t minRadius, int32_t maxRadius);
  // Makes the counter spread every radius's votes edge by edge instead of
  // counting them cell by cell with the vector kernel (for tests; same
  // results, slower on edge-rich images).
  static void ForcePlainCircleVotes(bool plain);
  static void AddVote(TImageMatrix& accumulator, int32_t x, int32_t y);
  static void VoteCircle(TImageMatrix& accumulator, int32_t cx, int32_t cy, int32_t r);
  static void StampDisk(TImageMatrix& matrix, int32_t cx, int32_t cy, int32_t r, float value);

  // ---- Crop tool (TeffectsCrop.cpp) -------------------------------------------
  // The tool cuts a rectangle (mode 1) or a circle (mode 0) out of an image
  // control's picture with two clicks. Its crosshair and corner marks are
  // drawn on the picture with inverted lines, so drawing a line twice
  // removes it. Shift state and button are passed through from the control's
  // mouse events; the tool uses neither.

  // Takes over the control's mouse-press and mouse-move handlers and works
  // on its picture; attaching again only changes the mode.
  void AttachCrop(TImage& image, int32_t mode);
  // Removes the moving crosshair, when one is drawn.
  void EraseCrosshair();
  // Removes the crosshair and the first corner's mark and forgets the
  // corners, leaving the picture as it was before the tool drew on it. Call
  // it before the picture is read for a commit or replaced.
  void ResetCrop();
  void CropMouseMove(int32_t shift, int32_t x, int32_t y);
  // First click: the first corner. Second click: asks whether to cut the
  // selection and cuts it on Yes; a selection without area cuts nothing.
  // Either way the control's click handler runs and the corners reset.
  void CropMouseDown(int32_t button, int32_t shift, int32_t x, int32_t y);
  // The cut itself: the pixels of [x1, x2) x [y1, y2) of bmp (black where
  // outside it); in circular mode every pixel outside the circle whose
  // diameter is the selection's width, centred on the selection, is black.
  static Bitmap24 CropBitmap(const Bitmap24& bmp, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2, int32_t mode);

private:
  // Working planes of edge detection kept between runs (CannyPlanes.h).
  std::unique_ptr<TCannyPlanes> CannyPlanes;
  // The picture's bitmap, converted to one when the picture holds another
  // kind of graphic; nullptr without a control or a picture.
  Bitmap24* CropCanvas();
  // Inverts the full-size horizontal line at y and vertical line at x.
  void InvertCross(int32_t x, int32_t y);
};
