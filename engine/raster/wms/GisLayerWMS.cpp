/*
 * Connects a raster layer to a Web Map Service in two phases. setUp fetches the capabilities
 * document, and T_saxHandlerWMS writes the layer names, Srs, extent and any exception text
 * straight into the layer while tracking the element path. Each Draw then sizes a GetMap request
 * to the part of the layer extent in view and builds its address, skipping the fetch when the
 * address equals LastUrl. A fetched answer must be a picture of ImageFormat no larger than the
 * request; it then goes through an in-memory JPEG, PNG or GIF layer held in image_, which draws
 * it. Any other answer is read as an exception report and raised as a server error, with ErrorText
 * shared between the handler and the drawing code.
 */
#include "engine/raster/wms/GisLayerWMS.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/raster/gif/GisLayerGIF.h"
#include "engine/raster/jpeg/GisLayerJPG.h"
#include "engine/raster/png/GisLayerPNG.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Http.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"
#include "platform/pictures/PictureCodecs.h"

const char* const TGIS_LayerWMS::UserAgent = "WMSLayer/1.0 (RodadUVO)";

namespace {

const char* const WmsVersion = "1.1.0";
const char* const CapabilitiesQuery = "VERSION=1.1.0&SERVICE=WMS&request=GetCapabilities";
// Capability element paths and the handler's states.
const char* const PathException = "\\ServiceExceptionReport\\ServiceException";
const char* const PathLayer = "\\WMT_MS_Capabilities\\Capability\\Layer";

struct ImageKind {
  const char* mime;
  const char* memoryName;  // the answer's name for the image layer
};
const ImageKind ImageKinds[] = {
    {"image/jpeg", "/wms/answer.jpg"},
    {"image/png", "/wms/answer.png"},
    {"image/gif", "/wms/answer.gif"},
};

const char HexDigits[] = "0123456789ABCDEF";

// Only ASCII letters and digits count, whatever the locale, so bytes above 127 are always escaped.
bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// High nibble first: '/' (0x2F) becomes "%2F".
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += HexDigits[c >> 4];
  out += HexDigits[c & 15];
}

// The spatial reference code comes from the service's document: every byte
// but letters, digits and the few that such codes hold is escaped, so that
// it can neither end the parameter nor add one.
std::string encodeSrs(const std::string& srs) {
  std::string out;
  for (unsigned char c : srs) {
    if (isAsciiAlnum(c) || c == ':' || c == '.' || c == '-' || c == '_') out += char(c);
    else appendEscaped(out, c);
  }
  return out;
}

// Whether the answer starts as a picture of the kind asked for.
bool isPictureOf(TGIS_LayerWMSImage kind, const std::string& a) {
  const auto* b = reinterpret_cast<const unsigned char*>(a.data());
  switch (kind) {
    case gisLayerWMSImageJPEG:
      return a.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    case gisLayerWMSImagePNG:
      return a.size() >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0;
    case gisLayerWMSImageGIF:
      return a.size() >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0);
  }
  return false;
}

// The picture's size from its header (JPEG frame, PNG IHDR, GIF image
// descriptor); false when the header does not tell it.
bool headerSize(TGIS_LayerWMSImage kind, const std::string& a, int& w, int& h) {
  const auto* b = reinterpret_cast<const uint8_t*>(a.data());
  if (kind == gisLayerWMSImageJPEG) return pictures::ReadJpegSize(b, a.size(), w, h);
  if (kind == gisLayerWMSImagePNG) {
    // The PNG width and height sit big-endian at bytes 16 and 20, right after the IHDR tag at 12;
    // fewer than 24 bytes cannot hold them.
    if (a.size() < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
    auto be = [&](size_t p) {
      return int64_t(b[p]) << 24 | int64_t(b[p + 1]) << 16 | int64_t(b[p + 2]) << 8 | int64_t(b[p + 3]);
    };
    const int64_t pw = be(16), ph = be(20);
    // Clamped rather than wrapped, so a width above INT32_MAX still compares larger than the
    // requested width and is refused.
    w = int(std::min<int64_t>(pw, INT32_MAX));
    h = int(std::min<int64_t>(ph, INT32_MAX));
    return true;
  }
  if (kind == gisLayerWMSImageGIF) {
    GisGifHeader g;
    if (!GisReadGifHeader(b, a.size(), g)) return false;
    w = g.Width;
    h = g.Height;
    return true;
  }
  return false;
}

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// Banker's rounding, as the sizes of the request are computed.
int32_t roundSize(double v) {
  // Zero, negative and NaN all give 0, which getMapUrl then treats as nothing to request.
  if (!(v > 0)) return 0;
  if (v > double(INT32_MAX)) return INT32_MAX;
  return int32_t(std::nearbyint(v));
}

}  // namespace

// ------------------------------------------------------------ handler

void T_saxHandlerWMS::StartElement(const std::string&, const std::string& _localname,
                                   const std::string& _qname, const T_SaxAttributes& _atts) {
  path_ += '\\';
  path_ += _qname.empty() ? _localname : _qname;
  const std::string layer = PathLayer;
  // An attribute read as a decimal number with "."; false (out kept) when
  // it is missing or no finite number.
  auto number = [&](const char* name, double& out) {
    double d = 0;
    if (!DotTryStrToFloat(_atts.getValueFromLocalName(name), d) || !std::isfinite(d)) return false;
    out = d;
    return true;
  };
  // The state is reset at every start element, so text inside an unlisted child, or text after a
  // child has closed, is never stored under the parent's state.
  State = 0;
  if (path_ == PathException) {
    State = 1;
  } else if (path_ == layer) {
    State = 1001;
  } else if (path_ == layer + "\\Title") {
    State = 1002;
  } else if (path_ == layer + "\\SRS") {
    State = 1003;
  } else if (path_ == layer + "\\LatLonBoundingBox") {
    State = 1004;
    number("minx", LatLonMinX);
    number("miny", LatLonMinY);
    number("maxx", LatLonMaxX);
    number("maxy", LatLonMaxY);
  } else if (path_ == layer + "\\BoundingBox") {
    State = 1005;
    // A BoundingBox's SRS attribute overwrites Srs, so the last SRS element or attribute read
    // wins.
    if (const std::string srs = _atts.getValueFromLocalName("SRS"); !srs.empty()) layer_.Srs = srs;
    double e[4] = {0, 0, 0, 0};
    const bool all = number("minx", e[0]) & number("miny", e[1]) & number("maxx", e[2]) & number("maxy", e[3]);
    // A box of numbers that are missing or not numbers places nothing.
    if (all && e[0] <= e[2] && e[1] <= e[3]) layer_.setCapabilityExtent(GisExtent(e[0], e[1], e[2], e[3]));
  } else if (path_ == layer + "\\Layer") {
    State = 1101;
  } else if (path_ == layer + "\\Layer\\Name") {
    State = 1102;
  } else if (path_ == layer + "\\Layer\\BoundingBox") {
    State = 1104;
  }
}

void T_saxHandlerWMS::EndElement(const std::string&, const std::string&, const std::string&) {
  const size_t p = path_.rfind('\\');
  // Cuts the path back to its parent; with no separator left, the path becomes empty.
  path_.erase(p == std::string::npos ? 0 : p);
  State = 0;
}

void T_saxHandlerWMS::Characters(const std::string& _pch) {
  // Whitespace-only text between elements is dropped here, so indentation never overwrites a
  // stored value.
  const std::string text = GisTrimBlanks(remove_whites_fast(_pch));
  if (text.empty()) return;
  switch (State) {
    case 1: layer_.ErrorText = text; break;
    case 1002: Title = text; break;
    case 1003: layer_.Srs = text; break;
    // Each nested layer's Name is appended, so CapabilityLayers keeps document order and
    // duplicates.
    case 1102: layer_.CapabilityLayers.push_back(text); break;
    default: break;
  }
}

void GisParseWMSCapabilities(TGIS_LayerWMS& layer, const std::string& document) {
  T_saxHandlerWMS handler(layer);
  TGIS_XML xml(&handler);
  xml.ParseText(document);
}

// ------------------------------------------------------------ layer

TGIS_LayerWMS::TGIS_LayerWMS() { SubType.insert(gisLayerSubTypePersistent); }

TGIS_LayerWMS::~TGIS_LayerWMS() = default;

std::string TGIS_LayerWMS::formUrl(const std::string& query) const {
  std::string base = Path;
  while (!base.empty() && base.back() == '?') base.pop_back();
  const bool hasQuery = base.size() > 1 && base.find('?', 1) != std::string::npos;
  return base + (hasQuery ? "&" : "?") + query;
}

std::string TGIS_LayerWMS::encodeLayers(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    for (unsigned char c : names[i]) {
      // A comma inside a name is kept, so the service reads it as two layers; "roads&rail" becomes
      // "roads%26rail".
      if (isAsciiAlnum(c) || c == ',') out += char(c);
      else appendEscaped(out, c);
    }
  }
  return out;
}

void TGIS_LayerWMS::requestSize(const TGIS_Extent& c, const TGIS_Extent& v, int32_t cw, int32_t ch,
                                int32_t& w, int32_t& h) {
  w = h = 0;
  const double cwid = c.XMax - c.XMin, chei = c.YMax - c.YMin;
  const double vwid = v.XMax - v.XMin, vhei = v.YMax - v.YMin;
  if (!(cwid > 0) || !(chei > 0) || !(vwid > 0) || !(vhei > 0)) return;
  // The request keeps the window's scale: if c is half as wide as v in an 800-pixel client, w is
  // 400.
  w = roundSize(cwid * cw / vwid);
  h = roundSize(chei * ch / vhei);
  if (w > MaxRequestWidth || h > MaxRequestHeight) {
    // Both sides shrink by the same factor, keeping the aspect. For 2000 x 1000, f = min(768/1000,
    // 1024/2000) = 0.512, giving 1024 x 512.
    const double f = std::min(double(MaxRequestHeight) / h, double(MaxRequestWidth) / w);
    w = roundSize(w * f);
    h = roundSize(h * f);
  }
}

std::string TGIS_LayerWMS::getMapUrl(const TGIS_Extent& c, int32_t w, int32_t h) const {
  // Below 11 pixels on either side nothing is requested, and drawWms keeps drawing the last image.
  if (w < 11 || h < 11) return {};
  const std::string layers = encodeLayers(SelectedLayers.empty() ? CapabilityLayers : SelectedLayers);
  const std::string query =
      std::string("VERSION=") + WmsVersion + "&WMTVER=" + WmsVersion + "&request=GetMap&BBOX=" +
      DotFloatToStr(c.XMin) + "," + DotFloatToStr(c.YMin) + "," + DotFloatToStr(c.XMax) + "," +
      DotFloatToStr(c.YMax) + "&FORMAT=" + ImageKinds[ImageFormat].mime + "&WIDTH=" + std::to_string(w) +
      "&HEIGHT=" + std::to_string(h) + "&srs=" + encodeSrs(Srs) + "&" + "TRANSPARENT=TRUE&" + "STYLES=&" +
      "LAYERS=";
  std::string url = formUrl(query);
  // Where the layer list begins, so trimming below never cuts into the fixed part of the query.
  const size_t layersAt = url.size();
  url += layers;
  if (url.size() > MaxUrlLength) {
    // Whole layer names are dropped from the end. When not even the first
    // name fits, the address goes as it is: a cut name would ask for a
    // layer the service does not have.
    const size_t comma = url.rfind(',', MaxUrlLength);
    if (comma != std::string::npos && comma > layersAt) url.erase(comma);
  }
  return url;
}

cc::http::Options TGIS_LayerWMS::httpOptions(uint64_t maxBytes) const {
  cc::http::Options o;
  o.userAgent = UserAgent;
  o.timeoutSeconds = TimeoutSeconds;
  // The same TimeoutSeconds bounds both the connection set-up and the whole transfer.
  o.connectTimeoutSeconds = TimeoutSeconds;
  o.maxBodyBytes = maxBytes;
  return o;
}

cc::http::Result TGIS_LayerWMS::fetchHttp(const std::string& address, std::string& body) {
  const cc::http::Result r = cc::http::GetText(address, body, httpOptions(cc::limits::MaxWmsAnswerBytes));
  // A cut-short body is discarded so a partial picture is never decoded; an error status keeps its
  // body for the exception report.
  if (r.timedOut || r.tooLarge || r.stopped) body.clear();
  return r;
}

void TGIS_LayerWMS::setUp() {
  // Cleared first so that reopening does not keep a previous service's names or message.
  CapabilityLayers.clear();
  ErrorText.clear();
  std::string doc;
  const cc::http::Result r =
      cc::http::GetText(formUrl(CapabilitiesQuery), doc, httpOptions(cc::limits::MaxWmsCapabilitiesBytes));
  // A failed capabilities fetch is raised as a wrong URL, with the transport's message appended.
  if (!r.ok) throw EGIS_Exception(GIS_RS_ERR_SERVER_WRONGURL, Path, 0, ", " + r.error);
  try {
    GisParseWMSCapabilities(*this, doc);
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_SERVER_WRONGURL, Path, 0, std::string(", ") + e.what());
  }
  // A service that answers its capabilities with an exception report has
  // no map to give.
  if (!ErrorText.empty()) throw EGIS_Exception(GIS_RS_ERR_SERVER_WRONGURL, Path, 0, ", " + ErrorText);
  try {
    // The base set-up runs only after the capabilities parse, which has set the layer's extent;
    // its failure is re-raised as a server error.
    TGIS_LayerPixel::setUp();
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_SERVER_ERROR, e.what(), 0);
  }
  FileInfo = "OpenGIS\xC2\xAE Web Map Service (WMS) 1.1.0";
  IncrementalPaint = false;
}

void TGIS_LayerWMS::Alive() {
  // Keeps the current image layer alive along with this one.
  TGIS_LayerAbstract::Alive();
  if (image_) image_->Alive();
}

bool TGIS_LayerWMS::GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) {
  return image_ ? image_->GetBitmapInternal(extent, bitmap) : false;
}

void TGIS_LayerWMS::Draw() { DrawResult = drawWms(); }

void TGIS_LayerWMS::raiseAnswerError(const std::string& answer) {
  // Saves the message a caller may have set (such as a size refusal), since the report parse below
  // needs ErrorText empty to show whether the service sent one.
  const std::string refused = ErrorText;
  const std::string neither =
      std::string("the answer is neither a ") + ImageKinds[ImageFormat].mime + " picture nor a service exception report";
  ErrorText.clear();
  std::string parseFailure;
  // A picture is never fed to the XML reader; only other answers are searched for a service
  // exception.
  if (!isPictureOf(ImageFormat, answer)) {
    T_saxHandlerWMS handler(*this);
    TGIS_XML xml(&handler);
    try {
      xml.ParseText(answer);
    } catch (const std::exception& e) {
      // A service message read before the document broke off still counts.
      parseFailure = e.what();
    }
  }
  // The service's own message wins; otherwise the caller's refusal; otherwise the generic text,
  // with the parse error when there was one.
  if (ErrorText.empty()) {
    if (!refused.empty()) ErrorText = refused;
    else if (!parseFailure.empty()) ErrorText = neither + " (" + parseFailure + ")";
    else ErrorText = neither;
  }
  throw EGIS_Exception(GIS_RS_ERR_SERVER_ERROR, Path, 0);
}

void TGIS_LayerWMS::makeImageLayer(const std::string& answer, const TGIS_Extent& c, int32_t w,
                                   int32_t h) {
  // Nothing larger than asked for is decoded: the header says the size of
  // the picture before any pixel is read.
  auto tooLarge = [&](int64_t pw, int64_t ph) {
    return std::runtime_error("the service sent a picture of " + sizeText(pw, ph) +
                              " pixels for a request of " + sizeText(w, h));
  };
  int hw = 0, hh = 0;
  // The header check refuses oversized pictures before decoding. The check after Open catches
  // formats whose header headerSize cannot read.
  if (headerSize(ImageFormat, answer, hw, hh) && (hw > w || hh > h)) throw tooLarge(hw, hh);

  std::unique_ptr<TGIS_LayerPixel> img;
  switch (ImageFormat) {
    case gisLayerWMSImageJPEG: img = std::make_unique<TGIS_LayerJPG>(); break;
    case gisLayerWMSImagePNG: img = std::make_unique<TGIS_LayerPNG>(); break;
    case gisLayerWMSImageGIF: img = std::make_unique<TGIS_LayerGIF>(); break;
  }
  auto files = std::make_shared<cc::files::MemoryFiles>();
  const std::string name = ImageKinds[ImageFormat].memoryName;
  // The answer is copied into a memory file under a fixed name, so the image layer opens it as if
  // it were a file.
  files->Add(name, std::vector<uint8_t>(answer.begin(), answer.end()));
  img->Path = name;
  img->Name = Name;
  img->FileSource = files;
  img->UseConfig = false;
  img->Viewer = Viewer;
  img->Open();
  if (img->BitWidth > w || img->BitHeight > h) throw tooLarge(img->BitWidth, img->BitHeight);
  img->setExtent(c);
  if (ParamsList && img->ParamsList) img->ParamsList->Assign(*ParamsList);
  // The old image is released only after the new one has opened and passed the size check, so a
  // failed answer leaves the previous image drawable.
  image_.reset();
  image_ = std::move(img);
}

bool TGIS_LayerWMS::drawWms() {
  if (!Viewer) return false;
  hourglassShake();
  const TGIS_Extent v = Viewer->getVisibleExtent();
  // Only the part of the layer's extent in view is requested; an empty overlap yields 0 x 0 and no
  // request.
  TGIS_Extent c = GisCommonExtent(v, Extent);
  int32_t w = 0, h = 0;
  requestSize(c, v, Viewer->getClientWidth(), Viewer->getClientHeight(), w, h);
  const std::string url = getMapUrl(c, w, h);
  // An unchanged address skips the network entirely. LastUrl is set only after success, so a
  // failed request is retried on the next paint.
  if (!url.empty() && url != LastUrl) {
    response_.clear();
    const cc::http::Result r = fetchHttp(url, response_);
    // Too large an answer, or one the service would have fetched from
    // elsewhere, is refused: the service answered, but not with a picture.
    if (r.tooLarge || r.redirectRefused) {
      ErrorText = r.error;
      throw EGIS_Exception(GIS_RS_ERR_SERVER_ERROR, Path, 0);
    }
    // No answer: no connection, or none within the time allowed.
    if (response_.empty()) {
      ErrorText = r.error.empty() ? std::string("empty answer") : r.error;
      throw EGIS_Exception(GIS_RS_ERR_SERVER_TIMEOUT, Path, 0);
    }
    const bool xml = response_.size() >= 2 && (response_[1] == '<' || response_[1] == '?');
    // Anything but a picture of ImageFormat goes to raiseAnswerError, which always throws.
    if (xml || !isPictureOf(ImageFormat, response_)) raiseAnswerError(response_);
    try {
      makeImageLayer(response_, c, w, h);
    } catch (const std::exception& e) {
      ErrorText = e.what();
      // Decoding or size failures keep their message in ErrorText, so raiseAnswerError reports
      // them unless the answer carries a service message.
      raiseAnswerError(response_);
    }
    LastUrl = url;
    ErrorText.clear();
  }
  // An inactive layer still fetches and keeps its image, but draws nothing.
  if (!Active || !image_) return false;
  image_->Draw();
  return image_->DrawResult;
}

void GisRegisterLayerWMS() {
  TGIS_LayerFormat f;
  f.name = "WMS";
  f.description = "OpenGIS Web Map Service";
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.serverPaths = true;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo& info, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    // Only plain web addresses name a map service.
    if (GisLowerCase(info.Path()).rfind("http://", 0) != 0) return nullptr;
    return std::make_unique<TGIS_LayerWMS>();
  };
  GisLayerFormats().Register(std::move(f));
}
