// The WMS layer: the map of a Web Map Service (version 1.1.0) shown as a
// raster layer. The path is the service address ("http://...").
//
// Opening reads the service's capabilities (its layer names, extent and
// spatial reference code). Every paint asks the service for one image of
// the visible part of the map at the window's size (at most 1024 x 768,
// aspect kept) and hands the answer to a JPEG, PNG or GIF layer that decodes
// and draws it. The same address is asked for only once: repainting an
// unchanged view reuses the last image.
//
// Every request is bounded in time and size and goes only to the service
// address (capabilities may name other addresses; they are never used).
// An answer is decoded only when it is a picture of the requested format
// no larger than the requested size; anything else is read as the
// service's exception report (or reported as a document that is not one)
// and raises the server error. Capabilities and exception reports are read
// by the engine's XML reader, which fetches no external entity and bounds
// entity expansion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisXML.h"
#include "engine/raster/GisLayerPixel.h"
#include "platform/Http.h"

// TGIS_LayerWMSImage (JPEG, PNG, GIF) comes from GisTypes.h.

class TGIS_LayerWMS;

// Reads capability and exception documents into a WMS layer. The state is
// chosen by the exact element path at each start element.
class T_saxHandlerWMS : public T_SaxHandler {
public:
  explicit T_saxHandlerWMS(TGIS_LayerWMS& layer) : layer_(layer) {}

  void StartElement(const std::string& _uri, const std::string& _localname, const std::string& _qname,
                    const T_SaxAttributes& _atts) override;
  void EndElement(const std::string& _uri, const std::string& _localname,
                  const std::string& _qname) override;
  void Characters(const std::string& _pch) override;

  // What the handler kept (not used by the layer).
  std::string Title;
  double LatLonMinX = 0, LatLonMinY = 0, LatLonMaxX = 0, LatLonMaxY = 0;
  int32_t State = 0;

private:
  TGIS_LayerWMS& layer_;
  std::string path_;
};

class TGIS_LayerWMS : public TGIS_LayerPixel {
public:
  TGIS_LayerWMS();
  ~TGIS_LayerWMS() override;

  // Names of the service's layers in capability order (filled by setUp).
  std::vector<std::string> CapabilityLayers;
  // Layers to request; when empty, all CapabilityLayers are requested.
  std::vector<std::string> SelectedLayers;
  TGIS_LayerWMSImage ImageFormat = gisLayerWMSImageJPEG;
  // Message of the last service exception (or of the last refused answer).
  std::string ErrorText;
  // The GetMap address of the image layer.
  std::string LastUrl;
  // Spatial reference code sent with GetMap.
  std::string Srs;
  // The bound of one request, in seconds: connection set-up and the whole
  // transfer each.
  long TimeoutSeconds = 30;

  // The service's user agent.
  static const char* const UserAgent;
  // The largest image asked for.
  static constexpr int32_t MaxRequestWidth = 1024;
  static constexpr int32_t MaxRequestHeight = 768;
  // The longest GetMap address; longer ones drop layer names.
  static constexpr size_t MaxUrlLength = 1024;

  void setUp() override;
  void Draw() override;
  void Alive() override;
  // The last image's pixels (false before the first image).
  bool GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) override;
  // The image layer of the last answer (none before the first).
  TGIS_LayerPixel* getImageLayer() const { return image_.get(); }

  // The path without trailing "?", joined to the query with "?" when no
  // "?" remains beyond its first character, else with "&".
  std::string formUrl(const std::string& query) const;
  // The layer list: names joined with ","; letters, digits and "," stay,
  // every other byte becomes "%" and two hexadecimal digits.
  static std::string encodeLayers(const std::vector<std::string>& names);
  // The GetMap address for the visible part C of the map drawn w x h
  // pixels (sizes already bounded); empty when nothing is to be requested.
  std::string getMapUrl(const TGIS_Extent& c, int32_t w, int32_t h) const;
  // The size of the request for the common part c of the visible extent v
  // drawn in a client area of cw x ch pixels: scaled to the window,
  // bounded to 1024 x 768 with its aspect kept; 0 x 0 when c is empty.
  static void requestSize(const TGIS_Extent& c, const TGIS_Extent& v, int32_t cw, int32_t ch,
                          int32_t& w, int32_t& h);
  // Fills body with the answer of address, within TimeoutSeconds and
  // the answer cap; an error status keeps its body (services send their
  // exception reports with one). A transfer cut short leaves body empty.
  cc::http::Result fetchHttp(const std::string& address, std::string& body);

  // Set by the capabilities reader.
  void setCapabilityExtent(const TGIS_Extent& e) { setExtent(e); }

private:
  // The request's user agent and bounds: TimeoutSeconds and maxBytes.
  cc::http::Options httpOptions(uint64_t maxBytes) const;
  bool drawWms();
  void makeImageLayer(const std::string& answer, const TGIS_Extent& c, int32_t w, int32_t h);
  [[noreturn]] void raiseAnswerError(const std::string& answer);

  std::string response_;
  std::unique_ptr<TGIS_LayerPixel> image_;
};

// The capabilities reader on a document in memory (for the fuzz target):
// fills the layer's lists, Srs, extent and ErrorText; raises what the XML
// reader raises.
void GisParseWMSCapabilities(TGIS_LayerWMS& layer, const std::string& document);

// Registers the layer for "http://" addresses with the layer factory.
void GisRegisterLayerWMS();
