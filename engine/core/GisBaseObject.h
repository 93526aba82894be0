// Root of the engine's long-lived non-visual objects (layers, shapes): each
// gets a creation serial from one process-wide counter, so the first object
// has serial 1 and serials never repeat within a run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/GisTypes.h"

class TGIS_BaseObject : public TObject {
public:
  TGIS_BaseObject();
  TGIS_BaseObject(const TGIS_BaseObject&);
  TGIS_BaseObject& operator=(const TGIS_BaseObject&) { return *this; }  // the serial stays
  ~TGIS_BaseObject() override = default;

  uint64_t getSerial() const { return serial_; }

private:
  uint64_t serial_;
};

// Root of the engine's visual controls (the map viewer window derives from
// it). It knows no window library: the window layer that shows a control
// gives it its size and repaints it when asked.
class TGIS_BaseControl : public TObject {
public:
  explicit TGIS_BaseControl(TObject* _owner = nullptr) : owner_(_owner) {}
  TObject* getOwner() const { return owner_; }
  int32_t getWidth() const { return width_; }
  int32_t getHeight() const { return height_; }
  // Set by the window layer when the control's window changes size.
  virtual void SetBounds(int32_t _width, int32_t _height) {
    width_ = _width < 0 ? 0 : _width;
    height_ = _height < 0 ? 0 : _height;
  }
  // Asks for a repaint; the window layer assigns the request.
  std::function<void(TObject* _sender)> OnInvalidate;
  virtual void Invalidate() {
    if (OnInvalidate) OnInvalidate(this);
  }

private:
  TObject* owner_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// ------------------------------------------------------------ drawing handles

// Drawing objects (pens, brushes, fonts, regions) live in one table of the
// process and are named by handles; 0 is no object.
class TGIS_WinObject {
public:
  virtual ~TGIS_WinObject() = default;
};
using HGDIOBJ = uint64_t;

// Takes ownership of the object and answers its new handle.
HGDIOBJ GisCreateWinObject(std::unique_ptr<TGIS_WinObject> _object);
// The object of a handle; null for 0 or a handle already deleted.
TGIS_WinObject* GisWinObject(HGDIOBJ _handle);
// Deletes the object of a non-null handle and sets the handle to 0;
// answers whether there was such an object (true for a null handle).
bool DeleteWinObject(HGDIOBJ& _handle);
