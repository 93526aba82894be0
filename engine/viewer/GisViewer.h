// The map viewer and the layer base class.
//
// TGIS_Viewer owns the ordered list of layers (bottom layer first), the view
// transform (zoom, viewport, rotation, projection, units), the busy and lock
// protocols and the paint pipeline that draws the layers bottom-up through
// an off-screen copy of the window (the ghost), blends semi-transparent
// layers and composes label and chart caches on top. It needs no window: a
// viewer draws on the caller's bitmap, on a recorded picture, or on a window
// surface that the window control hands in.
//
// TGIS_LayerAbstract is what the viewer needs of every layer: names, paths,
// configuration, rendering sections, extents in its own and in the viewer's
// coordinates and the conversion between the two.
//
// Code is split by concern under GisViewer/: Viewer.cpp (state, layer list,
// extents), Transforms.cpp, Busy.cpp, Paint.cpp, Layer.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/coordsys/GisProjections.h"
#include "engine/core/GisBaseObject.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisGdi.h"
#include "engine/core/GisGraphics.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisTypes.h"
#include "engine/viewer/GisLabelsArea.h"
#include "engine/viewer/GisPrinters.h"
#include "engine/viewer/GisShapeAbstract.h"
#include "engine/viewer/GisViewerHost.h"
#include "platform/OpenInfo.h"

class TGIS_Viewer;
class TGIS_LayerAbstract;

enum TGIS_DrawMode : uint8_t { gisDrawAll, gisDrawAllExceptTop, gisDrawTop };

// A method a class must override was called on the base.
class EAbstractError : public std::logic_error {
public:
  EAbstractError() : std::logic_error("Abstract Error") {}
};

// Told after every full paint and when the viewer is destroyed.
class IGIS_Subscribe {
public:
  virtual ~IGIS_Subscribe() = default;
  virtual void NotifyPaint() = 0;
  virtual void NotifyDestroy() = 0;
};

// --------------------------------------------------------- forward seams
// Parts of the engine that come later plug in here; until then the null
// implementations do nothing.

// The shape editor as the viewer drives it.
class IGIS_ViewerEditor {
public:
  virtual ~IGIS_ViewerEditor() = default;
  virtual void EndEdit() {}
  // True while a shape is being edited.
  virtual bool getInEdit() const { return false; }
  // Draws the edited shape's vertices on the viewer's canvas.
  virtual void DrawEditingPoints() {}
  virtual void Assign(const IGIS_ViewerEditor&) {}
  // The layer of the edited shape and its uid; none and -1 when idle.
  virtual TGIS_LayerAbstract* getLayer() const { return nullptr; }
  virtual int32_t getUid() const { return -1; }
};

// The shape editor's mouse handling, as the viewer window drives it; an
// editor that implements it receives the edit gestures (pixel points).
class IGIS_EditorMouse {
public:
  virtual ~IGIS_EditorMouse() = default;
  virtual void MouseBegin(const TPoint& pt, bool exclusive) = 0;
  virtual void MouseMove(const TPoint& pt) = 0;
  virtual void MouseEnd(const TPoint& pt) = 0;
  // The window control around the viewer hands in its AutoCenter switch
  // (asked on every release) and takes the editor's change event; both
  // empty when the window goes.
  virtual void attachWindow(std::function<bool()> autoCenter,
                            std::function<void(TObject* _sender)> onChange) {
    (void)autoCenter;
    (void)onChange;
  }
};

// Makes the editor of a new viewer; the vector library installs the real
// one, until then a viewer gets the null editor.
using TGIS_ViewerEditorFactory = std::unique_ptr<IGIS_ViewerEditor> (*)(TGIS_Viewer& viewer);
void GisSetViewerEditorFactory(TGIS_ViewerEditorFactory factory);

// What the viewer needs of a vector layer beyond the layer base.
class IGIS_LayerVectorHooks {
public:
  virtual ~IGIS_LayerVectorHooks() = default;
  virtual bool getUseRTree() const = 0;
  virtual void setUseRTree(bool use) = 0;
  // The nearest shape within precision, or none; distance, part and the
  // projected point are filled for it.
  virtual TGIS_ShapeAbstract* LocateEx(const TGIS_Point& point, double precision, int32_t uid,
                                       double& distance, int32_t& part, TGIS_Point& projection,
                                       bool visibleOnly) = 0;
  // Some shape of the layer is selected.
  virtual bool HasSelectedShapes() const = 0;
};

// The writer of an exported image, filled tile by tile.
class IGIS_BigImage {
public:
  virtual ~IGIS_BigImage() = default;
  virtual int32_t getWidth() const = 0;
  virtual int32_t getHeight() const = 0;
  virtual int32_t getTileWidth() const = 0;
  virtual int32_t getTileHeight() const = 0;
  // Writes the tile whose top-left corner lies at (x, y) of the image.
  virtual void Write(int32_t x, int32_t y, const gdi::Image& tile) = 0;
};

// An image file written tile by tile by an export; FinalizeWrite completes
// the file (a writer destroyed without it leaves no file behind).
class IGIS_ImageWriter : public IGIS_BigImage {
public:
  virtual void FinalizeWrite() = 0;
};

// The saved paint state of printing and export.
struct T_paintState {
  TGIS_Device Device = gisDeviceUnknown;
  TGIS_GDI* DCGdi = nullptr;
  TGIS_Point Center;
  TGIS_Extent VisibleExtent;
  TPoint PrintOffset;
  int32_t PixelsPerInch = 96;
  std::unique_ptr<gdi::Image> Ghost;
};

using TGIS_LayerEvent = std::function<void(TObject* _sender, TGIS_LayerAbstract* _layer)>;
using TNotifyEvent = std::function<void(TObject* _sender)>;

// ============================================================ layer base

class TGIS_LayerAbstract : public TGIS_BaseObject, public IGIS_IniLayer {
public:
  TGIS_LayerAbstract();
  ~TGIS_LayerAbstract() override;
  TGIS_LayerAbstract(const TGIS_LayerAbstract&) = delete;
  TGIS_LayerAbstract& operator=(const TGIS_LayerAbstract&) = delete;

  // ---- fields
  TGIS_Viewer* Viewer = nullptr;
  std::string Path;
  // What the factory found at Path (first bytes, the open file, the names
  // beside it), handed to the format's open once; see takeOpenInfo.
  std::shared_ptr<cc::files::OpenInfo> OpenInfo;
  // Where the layer's files are read from; none: the disk.
  std::shared_ptr<const cc::files::FileSource> FileSource;
  std::string Caption;
  bool ConfigInProject = true;
  std::string Name;
  std::string Comments;
  TGIS_Extent ProjectedExtent = GisNoWorld();
  TGIS_Units Units;
  bool Active = true;
  bool LabelsOnTop = true;
  bool HideFromLegend = false;
  bool UseConfig = true;
  bool IncrementalPaint = false;
  bool CachedPaint = true;
  int32_t Transparency = 100;
  int32_t Addition = 0;
  TGIS_LayerDormantMode DormantMode = gisLayerDormantStandard;
  bool IsLocked = false;
  bool IsOpened = false;
  std::unique_ptr<TGIS_Ini> ConfigFile;
  int32_t CodePage = 0;
  int32_t OutCodePage = -1;  // set by the constructor through setOutCodePage(0)
  int32_t Charset = 1;
  std::string ConfigName;
  std::unique_ptr<TGIS_ProjectionAbstract> Projection;
  TGIS_ParamsSection* Params = nullptr;
  std::unique_ptr<TGIS_ParamsList> ParamsList;
  std::string FileInfo;
  double OpenTime = 0;
  TGIS_LayerSubType SubType;
  TGIS_Extent Extent = GisNoWorld();
  bool NeedsBitmapPrint = false;
  bool IsModified = false;
  std::function<void(TObject* _sender, TGIS_LayerAbstract* _layer)> OnPaintLayer;
  std::function<void(TObject* _sender, TGIS_LayerAbstract* _layer)> OnPaintLayerLabel;
  std::function<void(TObject* _sender, TGIS_LayerAbstract* _layer)> OnPaintLayerChart;
  std::function<void(TObject* _sender, const std::string& _key, std::string& _value)> OnPassword;
  std::vector<TGIS_ParamsSection*> ParamsCache;
  // One more than the count of files written (cc::files::WrittenFilesMark)
  // when the layer's files held in memory were last read; 0 before the
  // first read.
  uint64_t FilesWrittenMark = 0;

  // ---- IGIS_IniLayer
  std::string getName() const override { return Name; }
  std::string getPath() const override { return Path; }
  bool IsPersistent() const override { return SubType.count(gisLayerSubTypePersistent) > 0; }

  // ---- virtual operations
  virtual void setExtent(const TGIS_Extent& extent);
  virtual void setUp();
  virtual void setUp2() {}
  virtual void attachViewer() {}
  virtual void applyConfigProjection(TGIS_Ini& ini);
  virtual void applyConfigOptions(TGIS_Ini& ini);
  virtual void storeConfigOptions(TGIS_Ini& ini);
  virtual void ReadConfig();
  virtual void RereadConfig();
  virtual void WriteConfig();
  virtual void Paint() { throw EAbstractError(); }
  virtual void Draw() { throw EAbstractError(); }
  virtual void DrawEditingPoints() { throw EAbstractError(); }
  virtual void PaintLabel() { throw EAbstractError(); }
  virtual void PaintChart() { throw EAbstractError(); }
  virtual void DrawLabel() { throw EAbstractError(); }
  virtual void DrawChart() { throw EAbstractError(); }
  virtual void RevertAll() { throw EAbstractError(); }
  virtual void SaveData() {}
  virtual void SaveAll();
  virtual bool MustSave();
  virtual void RecalcExtent() {}
  virtual void RecalcProjectedExtent();
  virtual void Lock() { IsLocked = true; }
  virtual void Unlock();
  virtual void Alive() {}
  virtual void Dormant() {}
  // The vector layer's hooks; none for other layers.
  virtual IGIS_LayerVectorHooks* asVector() { return nullptr; }
  // Pixel layers test visibility against the live visible extent.
  virtual bool isPixelLayer() const { return false; }
  // Pixel layers fill the cells of the grid (rows top down over the
  // extent) that they cover; true when they gave values. Other layers
  // give none.
  virtual bool GetGrid(const TGIS_Extent&, TGIS_GridArray&) { return false; }

  // ---- non-virtual operations
  // The open-info record of Path for a format's open: the factory's when it
  // holds the file of this path (handed over once, the file never opened
  // again), else a new one read now through FileSource, its main file
  // opened within maxBytes.
  std::shared_ptr<cc::files::OpenInfo> takeOpenInfo(uint64_t maxBytes);
  // True when the layer's files are held by its FileSource and have no
  // place on the disk: no journal, date, index or settings file beside them
  // there. Every question a format's open asks the disk about the layer's
  // own files goes through the three below, which decide it here.
  bool filesInMemory() const;
  // A save of the layer's set of files killed half way (the journal beside
  // Path): the old set is put back, and what was opened before that is read
  // afresh (OpenInfo is dropped); true when it was. paths gives the set,
  // Path first, asked for only when a journal is there. Files in memory
  // have no journal: the disk is not asked.
  bool recoverFileSet(const std::function<std::vector<std::string>()>& paths);
  // The date of one of the layer's files (GisFileAge), -1 when it has none:
  // files in memory have none on the disk.
  double fileAge(const std::string& path) const;
  // A layer whose files are held in memory reads what its own save wrote
  // on the disk: the files of its set (its folder, its name with any
  // extension) written on this thread since it last read are read back
  // now and kept over its source (cc::files::WrittenOver). Called by
  // takeOpenInfo, so every format's read after a save goes through it.
  void takeFilesWritten();
  // What was written until now is not the layer's to take (a read again
  // from kept bytes, which says what the layer holds already).
  void passFilesWritten();
  // Opens the layer once; it counts as opened only when every step
  // succeeded, so a failed open can be retried.
  void Open();
  void setName(const std::string& name);
  bool getDirectMode() const;
  int32_t getZOrder() const;
  void setZOrder(int32_t z);
  int32_t getZOrderEx() const;
  void setZOrderEx(int32_t z);
  void Move(int32_t d) { setZOrder(getZOrder() + d); }
  void MoveEx(int32_t d) { setZOrderEx(getZOrderEx() + d); }
  void setTransparency(int32_t v);
  void setAddition(int32_t v);
  int32_t getCodePage() const;
  int32_t getOutCodePage() const;
  void setOutCodePage(int32_t cp);
  void setConfigName(const std::string& name);
  // Keeps a copy of the projection (none clears it).
  void setProjection(const TGIS_ProjectionAbstract* projection);
  // Takes the projection itself.
  void setProjection(std::unique_ptr<TGIS_ProjectionAbstract> projection);
  TGIS_ParamsSection* getParams();
  void setParams(const TGIS_ParamsSection& section);
  bool hourglassShake();

  // Conversion between the layer's and the viewer's coordinates. The Try
  // forms report failure; the plain forms return a point of NaN when the
  // conversion fails, never the unconverted input.
  bool TryProject(const TGIS_Point& ptg, TGIS_Point& out) const;
  bool TryUnproject(const TGIS_Point& ptg, TGIS_Point& out) const;
  bool TryProject3D(const TGIS_Point3D& ptg, TGIS_Point3D& out) const;
  bool TryUnproject3D(const TGIS_Point3D& ptg, TGIS_Point3D& out) const;
  TGIS_Point Project(const TGIS_Point& ptg) const;
  TGIS_Point Unproject(const TGIS_Point& ptg) const;
  TGIS_Point3D Project3D(const TGIS_Point3D& ptg) const;
  TGIS_Point3D Unproject3D(const TGIS_Point3D& ptg) const;
  // Bounding boxes of the converted corners and edge midpoints; points
  // that fail are left out (none converting gives GisNoWorld).
  TGIS_Extent projectExtent(const TGIS_Extent& e) const;
  TGIS_Extent unprojectExtent(const TGIS_Extent& e) const;
  // True when layer and viewer coordinates differ.
  bool transformApplies() const;
  // True when the projection step between layer and viewer is needed
  // (both projected and the two projections differ).
  bool projectionApplies() const;

  TGIS_Extent drawExtent() const;
  TGIS_Extent drawExtentEx() const;
  void prepareParamsCache(const std::string& style);
  void touchParamsCache(int32_t i, bool toEnd);

protected:
  TGIS_Extent clipToMap(const TRect& r) const;
};

// ============================================================ viewer

class TGIS_Viewer : public TGIS_BaseControl, public IGIS_IniViewer {
public:
  // Draws on a window surface handed in later (setWindowSurface).
  TGIS_Viewer();
  // Draws on the caller's bitmap, which must outlive the viewer.
  explicit TGIS_Viewer(TGIS_Bitmap& bitmap);
  // Draws on the caller's recorded picture.
  explicit TGIS_Viewer(TGIS_Metafile& metafile);
  ~TGIS_Viewer() override;
  TGIS_Viewer(const TGIS_Viewer&) = delete;
  TGIS_Viewer& operator=(const TGIS_Viewer&) = delete;

  // ---- IGIS_IniViewer
  int32_t getLayersCount() const override { return int32_t(Layers.size()); }
  IGIS_IniLayer* getLayer(int32_t index) const override { return Layers.at(size_t(index)); }

  // ---- fields
  int32_t InPaintCount = 0;
  std::vector<std::string> BusyTexts;
  bool InterruptByEsc = true;
  bool RestrictedDrag = true;
  bool CachedPaint = true;
  bool OldCachedPaint = false;
  bool IncrementalPaint = true;
  bool FullPaint = false;
  int32_t LockCount = 0;
  bool PendingValid = false;
  TGIS_Extent PendingExtent = GisNoWorld();
  bool PendingDeep = false;
  bool MinimumPaint = false;
  bool FullRedraw = false;
  int32_t CachesPrepared = 0;
  TGIS_DrawMode DrawMode = gisDrawAll;
  std::unique_ptr<IGIS_ViewerEditor> Editor;
  std::string ProjectPath;
  std::unique_ptr<TGIS_IniProject> ProjectFile;
  std::vector<TGIS_LayerAbstract*> Layers;  // owned through Add; bottom first
  TGIS_Device Device = gisDeviceWindow;
  TGIS_Device PreviousDevice = gisDeviceUnknown;
  std::unique_ptr<TGIS_GDI> BitmapGdi;
  TGIS_Bitmap* DeviceBitmap = nullptr;
  TGIS_Metafile* Metafile = nullptr;
  std::unique_ptr<TGIS_GDI> MetafileGdi;
  std::unique_ptr<TGIS_GDI> GhostGdi;
  std::unique_ptr<TGIS_GDI> GhostLabelGdi;
  std::unique_ptr<TGIS_GDI> GhostChartGdi;
  std::unique_ptr<TGIS_GDI> WindowGdi;
  IGIS_BigImage* BigImage = nullptr;
  // Set when the busy event stopped an export's tile loop: the export then
  // ends without completing its file (the old one stays).
  bool BigImageStopped = false;
  TGIS_GDI* DCGdi = nullptr;
  std::unique_ptr<TGIS_GDI> TransparentGdi;
  TGIS_Device TransparencyBaseDevice = gisDeviceUnknown;
  TGIS_Point Viewport;
  TGIS_Point Center;
  TGIS_Extent Extent = GisNoWorld();
  int32_t BigExtentMargin = -10;
  TGIS_Extent RestrictedExtent = GisWholeWorld();
  double RotationAngle = 0;
  TGIS_Point RotationPoint;
  TGIS_Units Units;
  double Zoom = GIS_VIEWER_DEFAULT_ZOOM;
  TColor Color = 0xFFFFFF;
  TGIS_Bitmap TilePicture;
  int32_t SelectionWidth = 100;
  bool SelectionOutlineOnly = false;
  TGIS_Bitmap SelectionPattern;
  TColor SelectionColor = 0xFFFFFF;
  int32_t SelectionTransparency = 100;
  std::unique_ptr<TGIS_ProjectionAbstract> Projection;
  bool UseRTree = false;
  int32_t PrinterTileSize = 512;
  bool PrinterModeDraft = false;
  bool PrinterModeForceBitmap = false;
  int32_t CodePage = 0;
  int32_t OutCodePage = -1;
  int32_t Charset = 1;
  std::string PrintTitle, PrintSubtitle, PrintFooter;
  TGIS_Font PrintTitleFont, PrintSubtitleFont, PrintFooterFont;
  TNotifyEvent OnExtentChange, OnZoomChange, OnVisibleExtentChange, OnBeforePaint, OnAfterPaint,
      OnPaint;
  TGIS_BusyEvent OnBusy;
  TGIS_LayerEvent OnLayerAdd, OnLayerDelete;
  std::vector<IGIS_Subscribe*> Subscribers;
  bool Modified = false;
  bool Destroying = false;
  double PaintedZoom = 0;
  TGIS_Extent PaintedExtent = GisNoWorld();
  int32_t SavedColor = 2147483647;
  TGIS_Point CachedViewport, SavedViewport;
  TGIS_Extent PaintVisibleExtent = GisNoWorld();
  TPoint DCSize, PrintOffset;
  double RotateCosNeg = 1, RotateSinNeg = 0, RotateCos = 1, RotateSin = 0;
  int32_t HourglassCount = 0;
  // The thread's database stop test before the outermost hourglass period
  // set the viewer's (Esc stops the statements of a busy viewer).
  std::function<bool()> SavedStopTest;
  // Alive while the viewer is: a stop test handed on past its busy period
  // asks a viewer that is gone nothing.
  std::shared_ptr<int> StopToken = std::make_shared<int>(0);
  uint32_t HourglassTick = 0;
  int16_t SavedCursor = crDefault;
  uint32_t ShakeTick = 0;
  bool Interrupted = false;
  bool ConfigSaved = false;
  int32_t ConfigSavedColor = 0;
  bool ConfigSavedIncrementalPaint = true;
  int32_t ConfigSavedCodePage = 0, ConfigSavedOutCodePage = 0;
  std::unique_ptr<TGIS_LabelsArea> LabelsArea;
  std::vector<TPoint> DrawPoints;
  std::vector<int32_t> DrawPartSizes;
  std::vector<uint8_t> DrawPartFlags;

  static constexpr double GIS_VIEWER_DEFAULT_ZOOM = 1.0031415926535898;

  // ---- the platform around the viewer
  IGIS_ViewerHost* Host = nullptr;  // never none; the default host at creation
  void setHost(IGIS_ViewerHost* host) { Host = host ? host : GisViewerDefaultHost(); }
  // The window's drawing surface (the window control sets it). The client
  // size, the owner and the repaint request (OnInvalidate) come from the
  // widget-free control base; a viewer without a window keeps the size it is
  // given through SetBounds.
  void setWindowSurface(gdi::Backend* canvas);
  // The window control repaints its window from these.
  virtual void invalidateWindow(const TRect* rect, bool erase);
  virtual void updateWindow();
  // Shows at once what was drawn on the window surface, without painting
  // the map again (the pictures of a flashing shape).
  virtual void presentWindow() {}

  // ---- layer list
  // Takes the layer and opens it; on failure the caller keeps it.
  void Add(TGIS_LayerAbstract* layer);
  TGIS_LayerAbstract* Add(std::unique_ptr<TGIS_LayerAbstract>&& layer);
  TGIS_LayerAbstract* Get(const std::string& name) const;
  void Delete(const std::string& name);
  void Close();
  std::string getUniqueLayerName(const std::string& name) const;

  // ---- extents
  void RecalcExtent();
  void FullExtent();
  double FullExtentZoom();
  TGIS_Extent getVisibleExtent();
  TGIS_Extent getVisibleExtentEx();
  void setVisibleExtent(const TGIS_Extent& e);
  TGIS_Extent getTileExtent();
  TGIS_Extent getBigExtent() { return getBigExtentEx(Zoom); }
  TGIS_Extent getBigExtentEx(double z);
  void setBigExtentMargin(int32_t m);
  void setRestrictedExtent(const TGIS_Extent& e);

  // ---- state
  bool getIsEmpty() const;
  bool getIsLocked() const { return LockCount > 0; }
  bool getIsBusy() const { return !BusyTexts.empty(); }
  std::string getBusyText() const { return BusyTexts.empty() ? std::string() : BusyTexts.back(); }
  bool getInPaint() const { return InPaintCount > 0; }
  bool getInScreenContext() const {
    return Device != gisDeviceDC && PreviousDevice != gisDeviceDC;
  }
  bool getRestrictedDrag() const {
    return RestrictedDrag && Device != gisDeviceDC && PreviousDevice != gisDeviceDC;
  }

  // ---- settings
  void setColor(TColor c);
  void setProjection(const TGIS_ProjectionAbstract* p);
  void setProjection(std::unique_ptr<TGIS_ProjectionAbstract> p);
  void setTilePicture(const TGIS_Bitmap& b) { TilePicture.Assign(b); }
  void setSelectionPattern(const TGIS_Bitmap& b) { SelectionPattern.Assign(b); }
  void setSelectionTransparency(int32_t v);
  void setEditor(const IGIS_ViewerEditor& e) { Editor->Assign(e); }
  void setPrinterTileSize(int32_t v);
  void setPrintTitleFont(const TGIS_Font& f) { PrintTitleFont.Assign(f); }
  void setPrintSubtitleFont(const TGIS_Font& f) { PrintSubtitleFont.Assign(f); }
  void setPrintFooterFont(const TGIS_Font& f) { PrintFooterFont.Assign(f); }
  void setCharset(int32_t) {}
  void setOutCodePage(int32_t cp);
  void setIncrementalPaint(bool v);
  void setFullPaint(bool v);
  TGIS_Bitmap* getDeviceBitmap() { return DeviceBitmap; }
  void setDeviceBitmap(TGIS_Bitmap* b);
  gdi::Image* getDeviceGhostBitmap() { return GhostGdi ? GhostGdi->getImage() : nullptr; }
  void Subscribe(IGIS_Subscribe* s);
  void UnSubscribe(IGIS_Subscribe* s);
  TGIS_ShapeAbstract* Locate(const TGIS_Point& point, double precision, bool visibleOnly);

  // ---- transforms
  void setZoom(double z);
  double getZoomEx();
  void setZoomEx(double v);
  double getScale();
  void setScale(double s);
  std::string getScaleAsText();
  void setScaleAsText(const std::string& t);
  void setCenter(const TGIS_Point& p);
  void CenterViewport(const TGIS_Point& p) { setCenter(p); }
  virtual void Reposition();
  void MoveViewport(int32_t& dx, int32_t& dy);
  void MoveViewportEx(double& dx, double& dy);
  void SetViewport(double x, double y);
  TPoint MapToScreen(const TGIS_Point& p);
  TGIS_Point ScreenToMap(const TPoint& s);
  TGIS_Point MapToScreenEx(const TGIS_Point& p);
  TGIS_Point ScreenToMapEx(const TGIS_Point& s);
  TRect MapToScreenRect(const TGIS_Extent& e);
  TGIS_Extent ScreenToMapRect(const TRect& r);
  virtual void setRotationAngle(double a);
  void setRotationPoint(const TGIS_Point& p);
  TGIS_Point rotatePtg(const TGIS_Point& p) const;
  TGIS_Point unrotatePtg(const TGIS_Point& p) const;
  TGIS_Point3D rotatePtg3D(const TGIS_Point3D& p) const;
  TGIS_Point3D unrotatePtg3D(const TGIS_Point3D& p) const;
  int32_t PixelsToTwips(int32_t p);
  int32_t TwipsToPixels(int32_t t);
  int32_t getClientWidth();
  int32_t getClientHeight();
  TRect getClipRect(bool withPrintOffset);
  // Pixels per inch of the current canvas.
  int32_t getPPI();

  // ---- busy and lock
  void HourglassPrepare();
  void HourglassRelease();
  bool HourglassShake();
  void Interrupt() { Interrupted = true; }
  void BusyPrepare(TObject* sender, const std::string& text);
  void BusyRelease(TObject* sender);
  void BusyShake(TObject* sender, int32_t pos, int32_t end, bool& abort);
  void Lock() { ++LockCount; }
  void Unlock();
  void unlockAndNotRedraw();
  void notifyLocked(const TGIS_Extent& extent, bool deep);
  void setDirectPaint();
  std::unique_ptr<T_paintState> storePaintState();
  void restorePaintState(std::unique_ptr<T_paintState>& state);

  // ---- painting
  void Update();
  void Invalidate() override;
  void InvalidateExtent(const TGIS_Extent& extent, bool deep);
  void PaintMinimum();
  void PaintFull();
  void Draw();
  void DrawSelection();
  TGIS_GDI* getCanvas();
  // The drawing backend under getCanvas (none without a target).
  gdi::Backend* getVclCanvas() {
    TGIS_GDI* c = getCanvas();
    return c ? &c->getCanvas() : nullptr;
  }
  int32_t LockTransparent(int32_t transparency, int32_t addition);
  void UnlockTransparent(int32_t t);
  bool PrepareCache();
  void PostCache(bool prepared);
  TGIS_Device LockCacheLabel();
  TGIS_Device LockCacheChart();
  void UnlockCache(TGIS_Device d);
  // Printing and export set these targets (see storePaintState).
  void setDCDevice(TGIS_GDI* dc, TPoint size, TPoint offset);

  // ---- printing and image export (GisViewer/Print.cpp)
  TGIS_Printer* CurrentPrinter = nullptr;
  std::function<void(TObject* _sender, TGIS_Printer* _printer)> OnBeforePrint, OnAfterPrint;
  std::function<void(TObject* _sender, TGIS_Printer* _printer, bool& _lastPage)> OnPrintPage;
  // Prints the visible extent on a page with the title, subtitle and
  // footer bands; none prints on the program's current printer. Raises
  // when there is no printer. The document is always ended and the paint
  // state restored, also when drawing fails.
  void Print(TGIS_Printer* printer);
  void PrintRect(TGIS_Printer* printer, const TRect& rect, const TGIS_Extent& extent,
                 double& scale);
  // Draws the extent into rect of the surface; a scale above 1e-10 is
  // used, and the scale used is returned.
  void PrintDC(gdi::Backend* dc, int32_t ppi, const TRect& rect, const TGIS_Extent& extent,
               double& scale);
  // Draws the visible extent on the bitmap (sized from the view when 0 x 0
  // or when one side is 0).
  void PrintBmp(TGIS_Bitmap* bitmap);
  // The same on a recorded picture: sized as PrintBmp sizes the bitmap,
  // the drawing recorded and the recording completed.
  void PrintWmf(TGIS_Metafile* metafile);
  // The visible extent recorded as a picture and put on the clipboard (as
  // a picture for other programs and as pixels); nothing without a window
  // application.
  void PrintClipboard();
  // Every pixel layer, active or not, in list order, fills what it has of
  // the extent into the grid; true when one of them gave values.
  bool GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid);
  // Writes the extent as an image file (the writer chosen by extension);
  // nothing for an empty or degenerate extent.
  void ExportToImage(const std::string& path, const TGIS_Extent& extent, int32_t width,
                     int32_t height, int32_t quality, int32_t subFormat, int32_t dpi);
  // The pixel formats the writer of the path's extension offers (a copy the
  // caller owns); GIS_RS_ERR_FILEEXTENSION for a path no writer takes.
  std::vector<std::unique_ptr<TGIS_PixelCapabilities>> ExportToImageCapabilities(
      const std::string& path);
  // Writes the layers' grid values over the extent to a grid store, in
  // tiles of 512 x 512 cells (32768.0 where no layer gives a value), with
  // progress through the busy events; an abort ends it without finishing
  // the store. GIS_RS_ERR_FILEEXTENSION for a path no store takes.
  void ExportToGrid(const std::string& path, const TGIS_Extent& extent, int32_t width,
                    int32_t height, int32_t quality, int32_t subFormat);
  // The extent fitted to w x h pixels with a margin of one pixel.
  static TGIS_Extent FitExtent(const TGIS_Extent& e, int32_t w, int32_t h);

  // ---- projects and configuration (GisViewer/Project.cpp)
  // Opens a project (".kvzgp"), a foreign project (".WOR", ".APR", ".AEP",
  // see GisImportProject.h) or a single layer file; strict false skips
  // project layers whose data is missing.
  void Open(const std::string& path, bool strict = true);
  void ReadConfig();
  void WriteConfig();
  void RereadConfig();
  void SaveProject(bool relativePaths = true);
  // Saves under a new name; on failure the previous project and the
  // modified flag stay as they were and the error passes on.
  void SaveProjectAs(const std::string& path, bool relativePaths = true);
  void SaveData();
  void SaveAll();
  bool MustSave();
  void RevertAll();

protected:
  // Width or height of the device drawn to (see getClientWidth).
  int32_t clientExtent(bool height);
  // The size of a picture of the visible extent that is w x h now (0 x 0:
  // the view's height, one side 0: the other from the view's shape); false
  // when the view gives no picture. Raises when it is too big.
  bool printSize(int32_t& w, int32_t& h);
  // The map extent of the area drawn (see getVisibleExtentEx, getTileExtent).
  TGIS_Extent drawnExtent(bool withPrintOffset);
  // The moves a restricted drag makes instead of (mx, my), in map units,
  // axis by axis (see MoveViewportEx).
  std::array<std::optional<double>, 2> restrictedMoves(double mx, double my);
  void doCreate();
  void doDestroy();
  void frame();
  void printerTiles(TRect r);
  void exportTiles(TRect r);
  void dormantAfter(TGIS_LayerAbstract* drawn);
  bool layerVisible(TGIS_LayerAbstract* layer);
  void deleteLayer(TGIS_LayerAbstract* layer);

  bool labelModified_ = false;
  bool chartModified_ = false;
  bool windowInvalid_ = false;

  friend class TGIS_LayerAbstract;
};

// A layer's long reading shown busy in its viewer (none: nothing shown):
// prepared with the text on creation, released whatever happens. Shake
// reports a position in a file of any size, scaled to the viewer's 32-bit
// counters, and says whether the user asked to stop.
class TGIS_LayerBusy {
public:
  TGIS_LayerBusy(TGIS_LayerAbstract& layer, const std::string& text);
  ~TGIS_LayerBusy();
  TGIS_LayerBusy(const TGIS_LayerBusy&) = delete;
  TGIS_LayerBusy& operator=(const TGIS_LayerBusy&) = delete;
  bool Active() const { return viewer_ != nullptr; }
  bool Shake(int64_t position, int64_t size);

private:
  TGIS_Viewer* viewer_;
  TGIS_LayerAbstract* layer_;
};

// Nearest integer, halves to the even neighbour, saturated to +-2^30 and
// NaN to 0, so that screen coordinates never overflow.
int32_t GisScreenRound(double v);
