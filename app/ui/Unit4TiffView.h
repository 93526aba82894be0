// The map viewer of the tools window's TIFF page behind a small interface:
// the window code and the engine both declare Delphi-style names of their
// own (events, mouse buttons, cursors), so they never meet in one file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QWidget;
class TGIS_ViewerWnd;

// A file in a TIFF form the engine does not read; `reason` says which
// ("compression 8 (Deflate)"; empty when the engine names none).
class TTiffUnsupported : public std::runtime_error {
public:
  TTiffUnsupported(const std::string& message, std::string why)
      : std::runtime_error(message), reason(std::move(why)) {}
  std::string reason;
};

class TTiffView {
public:
  // Makes the viewer control (zoom mode) as a child of `parent`.
  explicit TTiffView(QWidget* parent);
  ~TTiffView();
  TTiffView(const TTiffView&) = delete;
  TTiffView& operator=(const TTiffView&) = delete;

  TGIS_ViewerWnd* Window() const { return wnd_; }
  QWidget* Widget() const;

  // The wheel turned over the viewer, and errors of its painting and gestures.
  std::function<void()> OnWheelUp, OnWheelDown;
  std::function<void(const std::string&)> OnError;
  // The control became visible (its page was shown): its size is the one
  // it shows at from now on.
  std::function<void()> OnShown;

  bool IsEmpty() const;
  double Zoom() const;
  void SetZoom(double zoom);
  // Frees every layer.
  void Close();
  // Fits the view to the first layer's extent at the control's size.
  void FitToLayer();
  // Makes a layer for the file through the layer factory, opens it, and
  // only then replaces the open layers with it and fits the view to it.
  // False when no format claims the file; the engine's errors pass on
  // (TTiffUnsupported for a form of TIFF it does not read). On false or an
  // error the view keeps the layers it had.
  bool Open(const std::string& path);
  // Whether the last Open let the layers it found go (it may have failed
  // after that, while adding the new layer).
  bool Swapped() const { return swapped_; }
  // The number of layers; the operations below raise std::out_of_range for
  // an index outside the list and do nothing for a layer that is not a grid
  // or picture.
  int LayerCount() const;
  bool IsPixel(int index) const;
  // Whether the layer is a grid of values (not a picture of colours).
  bool IsGrid(int index) const;
  void SetShadow(int index, bool on);
  // The smallest and largest valid grid value: cells holding the layer's
  // no-data value do not count (NaN for both when no cell is valid); false
  // for other layers.
  bool ValueRange(int index, double& lowest, double& highest) const;
  // Whether the grid holds values between whole numbers (read from the
  // layer's values, whatever its format or sample type).
  bool IsFloatGrid(int index) const;
  // Whether the layer's hill shading is on.
  bool Shadow(int index) const;
  // Replaces the altitude-zone lines of the layer's parameters.
  void SetZones(int index, const std::vector<std::string>& lines);
  // Repaints with the layers' current parameters.
  void Update();
  // Draws the visible extent into a w x h bitmap written to `file`.
  void ExportBitmap(const std::string& file, int w, int h);

private:
  TGIS_ViewerWnd* wnd_;
  bool swapped_ = false;
};
