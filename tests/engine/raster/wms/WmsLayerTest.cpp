// The WMS layer against a small map service of our own (wms_server.py)
// started by the tests on the loopback interface and killed whatever
// happens: capabilities, GetMap queries as the service's log records them,
// exception reports, an HTML page posing as a picture, a picture larger
// than asked for, hostile capabilities and a service that never answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../RasterSupport.h"
#include "engine/raster/wms/GisLayerWMS.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "support/BoundedChild.h"

namespace fs = std::filesystem;

namespace {

// The service process: started once for the tests of this file, stopped by
// the suite's tear-down or, should the program end another way, at exit or
// by the kernel when the program dies.
class WmsServer {
public:
  WmsServer() {
    log_ = (fs::temp_directory_path() / ("cc_wms_" + std::to_string(::getpid()) + ".log")).string();
    std::ofstream(log_).close();
    const std::string script =
        (fs::path(CC_TEST_DATA).parent_path() / "engine" / "raster" / "wms" / "wms_server.py").string();
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The service ends with the test program, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string pictures = std::string(CC_TEST_DATA) + "/picture_layers";
      ::execl("/usr/bin/python3", "python3", script.c_str(), log_.c_str(), pictures.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      return;
    }
    // The first line is the port; nothing more is read.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~WmsServer() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!log_.empty()) fs::remove(log_);
  }
  int Port() const { return port_; }
  std::string Url(const std::string& service) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + service;
  }
  // The log's lines: "<path>?<query>\t<user agent>".
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::vector<std::string> LogOf(const std::string& request) const {
    std::vector<std::string> out;
    for (const std::string& l : Log())
      if (l.find("request=" + request) != std::string::npos) out.push_back(l.substr(0, l.find('\t')));
    return out;
  }
  void ClearLog() const { std::ofstream(log_).close(); }

private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

WmsServer* server = nullptr;

void stopServer() {
  if (server) server->Stop();
}

class WmsLayer : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Requests go straight to the loopback service, never through a proxy
    // that the environment might name.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    GisRegisterLayerWMS();
    if (!server) {
      server = new WmsServer();
      std::atexit(stopServer);
    }
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { server->ClearLog(); }

  // An opened layer of the service, in a viewer of w x h pixels showing
  // the service's whole extent.
  struct Shown {
    raster_test::BitmapViewer bv;
    TGIS_LayerWMS* layer = nullptr;
    Shown(const std::string& url, int32_t w, int32_t h, TGIS_LayerWMSImage format = gisLayerWMSImagePNG)
        : bv(w, h) {
      auto l = std::make_unique<TGIS_LayerWMS>();
      l->Path = url;
      l->UseConfig = false;
      l->ImageFormat = format;
      l->TimeoutSeconds = 2;
      bv.v->Add(l.get());
      layer = l.release();
      bv.v->setVisibleExtent(layer->Extent);
    }
  };
};

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace

TEST_F(WmsLayer, AddressesAndRequestSizes) {
  TGIS_LayerWMS l;
  const struct {
    const char* path;
    const char* url;
  } urls[] = {
      {"http://h/wms", "http://h/wms?Q"},
      {"http://h/wms???", "http://h/wms?Q"},
      {"http://h/wms?map=a", "http://h/wms?map=a&Q"},
      {"http://h/wms?map=a?", "http://h/wms?map=a&Q"},
      {"?", "?Q"},  // a "?" only at the first character does not count
  };
  for (const auto& u : urls) {
    l.Path = u.path;
    EXPECT_EQ(l.formUrl("Q"), u.url) << u.path;
  }

  // Letters, digits and "," stay; every other byte goes as two
  // hexadecimal digits (UTF-8 bytes one by one).
  const struct {
    std::vector<std::string> names;
    const char* text;
  } layers[] = {
      {{"roads", "water_ways"}, "roads,water%5Fways"},
      {{"old town"}, "old%20town"},
      {{std::string("a\x01" "b")}, "a%01b"},
      {{"Zürich", "a,b"}, "Z%C3%BCrich,a,b"},
      {{"x&LAYERS=y"}, "x%26LAYERS%3Dy"},
  };
  for (const auto& c : layers) EXPECT_EQ(TGIS_LayerWMS::encodeLayers(c.names), c.text) << c.text;

  const TGIS_Extent v = GisExtent(0, 0, 2000, 1500);
  const struct {
    TGIS_Extent c;
    int32_t cw, ch, w, h;
  } sizes[] = {
      {v, 2000, 1500, 1024, 768},                                   // bounded, aspect kept
      {GisExtent(0, 0, 2000, 1500), 1200, 300, 1024, 256},          // wide window
      {GisExtent(0, 0, 1000, 750), 800, 600, 400, 300},             // a quarter of the view
      {GisExtent(0, 0, 10, 1500), 2000, 1500, 5, 768},         // 10 x 1500 bounded by height
      {GisExtent(0, 0, 0, 0), 2000, 1500, 0, 0},                    // nothing in common
  };
  for (const auto& s : sizes) {
    int32_t w = -1, h = -1;
    TGIS_LayerWMS::requestSize(s.c, v, s.cw, s.ch, w, h);
    EXPECT_EQ(w, s.w) << s.cw << "x" << s.ch;
    EXPECT_EQ(h, s.h) << s.cw << "x" << s.ch;
  }

  // Ten pixels or fewer on a side ask for nothing.
  l.Path = "http://h/wms";
  l.CapabilityLayers = {"a"};
  EXPECT_EQ(l.getMapUrl(v, 10, 500), "");
  EXPECT_EQ(l.getMapUrl(v, 500, 10), "");
  EXPECT_NE(l.getMapUrl(v, 11, 11), "");
  // A spatial reference code from the service cannot add parameters.
  l.Srs = "EPSG:4326&LAYERS=x y";
  EXPECT_NE(l.getMapUrl(v, 11, 11).find("&srs=EPSG:4326%26LAYERS%3Dx%20y&"), std::string::npos);
  l.Srs = "EPSG:4326";

  // Too long an address drops whole layer names from its end; a single
  // name that does not fit is never cut.
  l.CapabilityLayers.clear();
  for (int i = 0; i < 100; ++i) l.CapabilityLayers.push_back("layer" + std::to_string(i));
  std::string url = l.getMapUrl(v, 100, 100);
  EXPECT_LE(url.size(), TGIS_LayerWMS::MaxUrlLength);
  const std::string last = url.substr(url.rfind(',') + 1);
  EXPECT_EQ(last.rfind("layer", 0), 0u) << last;
  EXPECT_NE(std::find(l.CapabilityLayers.begin(), l.CapabilityLayers.end(), last), l.CapabilityLayers.end());
  EXPECT_NE(url.find("LAYERS=layer0,layer1,"), std::string::npos);
  l.CapabilityLayers = {std::string(1500, 'n')};
  url = l.getMapUrl(v, 100, 100);
  EXPECT_NE(url.find("LAYERS=" + std::string(1500, 'n')), std::string::npos);
}

TEST_F(WmsLayer, CapabilitiesReaderFollowsExactPaths) {
  const std::string head = "<WMT_MS_Capabilities><Capability><Layer>";
  const std::string tail = "</Layer></Capability></WMT_MS_Capabilities>";
  const struct {
    std::string doc;
    std::vector<std::string> layers;
    const char* srs;
    TGIS_Extent extent;  // XMin > XMax: none set
    const char* error;
  } cases[] = {
      // Names only two levels down; the top layer's own name and deeper
      // ones do not count; texts are trimmed, empty ones ignored.
      {head + "<Name>top</Name><Layer><Name>\n  a b \t</Name><Layer><Name>deep</Name></Layer></Layer>"
              "<Layer><Name> </Name></Layer>" + tail,
       {"a b"}, "", GisExtent(1, 1, 0, 0), ""},
      // The last top-level box wins and names the code; a layer's own box
      // does not count; a box without its four numbers places nothing.
      {head + "<SRS>EPSG:1</SRS><BoundingBox SRS=\"EPSG:2\" minx=\"1.5\" miny=\"-2\" maxx=\"3e2\" maxy=\"4\"/>"
              "<BoundingBox SRS=\"EPSG:3\" minx=\"x\" miny=\"0\" maxx=\"1\" maxy=\"1\"/>"
              "<Layer><Name>n</Name><BoundingBox SRS=\"EPSG:9\" minx=\"0\" miny=\"0\" maxx=\"9\" maxy=\"9\"/></Layer>" +
              tail,
       {"n"}, "EPSG:3", GisExtent(1.5, -2, 300, 4), ""},
      // An exception report gives its message.
      {"<ServiceExceptionReport><ServiceException code=\"x\">\n Bad  BBOX \n</ServiceException></ServiceExceptionReport>",
       {}, "", GisExtent(1, 1, 0, 0), "Bad  BBOX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    TGIS_LayerWMS l;
    GisParseWMSCapabilities(l, c.doc);
    EXPECT_EQ(l.CapabilityLayers, c.layers);
    EXPECT_EQ(l.Srs, c.srs);
    EXPECT_EQ(l.ErrorText, c.error);
    if (c.extent.XMin <= c.extent.XMax) {
      EXPECT_EQ(l.Extent.XMin, c.extent.XMin);
      EXPECT_EQ(l.Extent.YMin, c.extent.YMin);
      EXPECT_EQ(l.Extent.XMax, c.extent.XMax);
      EXPECT_EQ(l.Extent.YMax, c.extent.YMax);
    } else {
      EXPECT_TRUE(GisIsSameExtent(l.Extent, GisNoWorld()));
    }
  }
  TGIS_LayerWMS l;
  EXPECT_THROW(GisParseWMSCapabilities(l, "<WMT_MS_Capabilities><Capability>"), EGIS_XmlError);
}

TEST_F(WmsLayer, FactoryTakesWebAddressesOnly) {
  auto l = GisCreateLayer("", "HTTP://127.0.0.1:1/wms?map=a&b=c");
  ASSERT_NE(l, nullptr);
  EXPECT_NE(dynamic_cast<TGIS_LayerWMS*>(l.get()), nullptr);
  // A service address is never split at "?".
  EXPECT_EQ(l->Path, "HTTP://127.0.0.1:1/wms?map=a&b=c");
  EXPECT_EQ(GisCreateLayer("", "ftp://127.0.0.1:1/wms"), nullptr);
  // No dialog lists the service.
  EXPECT_EQ(GisSupportedFiles({gisFileTypeAll}, false, true).find("Web Map"), std::string::npos);
}

TEST_F(WmsLayer, OpensFromTheCapabilities) {
  ASSERT_GT(server->Port(), 0) << "the test service did not start";
  auto l = GisCreateLayer("", server->Url("wms"));
  ASSERT_NE(l, nullptr);
  auto* wms = dynamic_cast<TGIS_LayerWMS*>(l.get());
  ASSERT_NE(wms, nullptr);
  wms->UseConfig = false;
  wms->Open();
  EXPECT_EQ(wms->CapabilityLayers, (std::vector<std::string>{"roads", "water_ways", "old town"}));
  // The last top-level box wins; boxes of the layers inside do not count.
  EXPECT_EQ(wms->Srs, "EPSG:4326");
  EXPECT_EQ(wms->Extent.XMin, 0);
  EXPECT_EQ(wms->Extent.YMin, 0);
  EXPECT_EQ(wms->Extent.XMax, 2000);
  EXPECT_EQ(wms->Extent.YMax, 1500);
  EXPECT_EQ(wms->FileInfo, "OpenGIS\xC2\xAE Web Map Service (WMS) 1.1.0");
  EXPECT_FALSE(wms->IncrementalPaint);
  const std::vector<std::string> log = server->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "/wms?VERSION=1.1.0&SERVICE=WMS&request=GetCapabilities\tWMSLayer/1.0 (RodadUVO)");
}

TEST_F(WmsLayer, PaintAsksForTheViewOnce) {
  ASSERT_GT(server->Port(), 0) << "the test service did not start";
  Shown s(server->Url("wms"), 2000, 1500);
  ASSERT_EQ(s.bv.v->getClientWidth(), 2000);
  s.bv.v->PaintFull();
  const std::string getMap =
      "/wms?VERSION=1.1.0&WMTVER=1.1.0&request=GetMap&BBOX=0,0,2000,1500&FORMAT=image/png"
      "&WIDTH=1024&HEIGHT=768&srs=EPSG:4326&TRANSPARENT=TRUE&STYLES=&LAYERS=roads,water%5Fways,old%20town";
  EXPECT_EQ(server->LogOf("GetMap"), std::vector<std::string>{getMap});
  for (const std::string& l : server->Log()) EXPECT_NE(l.find("\tWMSLayer/1.0 (RodadUVO)"), std::string::npos) << l;
  // Only the service address is asked, never one its capabilities name.
  EXPECT_EQ(s.layer->LastUrl, server->Url("") + getMap.substr(1));
  ASSERT_NE(s.layer->getImageLayer(), nullptr);
  EXPECT_EQ(s.layer->getImageLayer()->BitWidth, 1024);
  EXPECT_EQ(s.layer->getImageLayer()->BitHeight, 768);
  EXPECT_EQ(s.bv.at(1000, 750), 0x2040C0u);
  EXPECT_EQ(s.bv.at(3, 3), 0x2040C0u);
  // The layer's pixels are the last image's.
  Bitmap24 part(8, 6);
  ASSERT_TRUE(s.layer->GetBitmap(GisExtent(100, 100, 900, 700), part));
  const uint8_t* px = part.ScanLine(3) + 4 * 3;
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{0xC0, 0x40, 0x20}));

  // The same view again: no second request, the same picture.
  s.bv.v->PaintFull();
  EXPECT_EQ(server->LogOf("GetMap").size(), 1u);
  EXPECT_EQ(s.bv.at(1000, 750), 0x2040C0u);

  // Selected layers replace the service's list; a quarter of the map in
  // the same window is a new view.
  s.layer->SelectedLayers = {"roads"};
  s.bv.v->setVisibleExtent(GisExtent(0, 0, 1000, 750));
  s.layer->Draw();
  const std::vector<std::string> gets = server->LogOf("GetMap");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_NE(gets[1].find("&BBOX=0,0,1000,750&"), std::string::npos) << gets[1];
  EXPECT_NE(gets[1].find("&WIDTH=1024&HEIGHT=768&"), std::string::npos) << gets[1];
  EXPECT_EQ(gets[1].substr(gets[1].size() - 13), "&LAYERS=roads");
}

TEST_F(WmsLayer, BadAnswersRaiseTheServerErrors) {
  ASSERT_GT(server->Port(), 0) << "the test service did not start";
  const struct {
    const char* service;
    const char* code;       // start of the message raised
    const char* errorText;  // part of ErrorText
  } cases[] = {
      {"exception", "0171 ", "Layer not defined"},
      // An HTML page served as a picture is never handed to the decoder.
      {"html", "0171 ", "neither a image/png picture nor a service exception report ("},
      // A picture larger than asked for is refused before it is decoded.
      {"big", "0171 ", "2048 x 1536 pixels for a request of 1024 x 768"},
      // Nothing at all is no answer.
      {"empty", "0172 ", "empty answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    Shown s(server->Url(c.service), 2000, 1500);
    const std::string msg = errorOf([&] { s.layer->Draw(); });
    EXPECT_EQ(msg.substr(0, 5), c.code) << msg;
    EXPECT_NE(msg.find(server->Url(c.service)), std::string::npos) << msg;
    EXPECT_FALSE(s.layer->ErrorText.empty());
    EXPECT_NE(s.layer->ErrorText.find(c.errorText), std::string::npos) << s.layer->ErrorText;
    EXPECT_EQ(s.layer->getImageLayer(), nullptr);
    // A failed request is asked again on the next paint.
    EXPECT_EQ(s.layer->LastUrl, "");
    errorOf([&] { s.layer->Draw(); });
    EXPECT_EQ(server->LogOf("GetMap").size(), 2u);
    server->ClearLog();
  }
}

TEST_F(WmsLayer, EachImageFormatDecodesThroughItsLayer) {
  ASSERT_GT(server->Port(), 0) << "the test service did not start";
  // The services send a 37 x 23 picture whatever the size asked: it is
  // drawn when the request was at least that large, refused otherwise (a
  // JPEG by its header before decoding, a GIF before its pixels are read),
  // and a picture of another format than asked for is no answer.
  const struct {
    const char* service;
    TGIS_LayerWMSImage format;
    const char* mime;
    int32_t viewW, viewH;
    const char* error;  // empty: drawn
  } cases[] = {
      {"jpeg", gisLayerWMSImageJPEG, "image/jpeg", 400, 300, ""},
      {"gif", gisLayerWMSImageGIF, "image/gif", 400, 300, ""},
      {"jpeg", gisLayerWMSImageJPEG, "image/jpeg", 30, 20, "a picture of 37 x 23 pixels for a request of"},
      {"gif", gisLayerWMSImageGIF, "image/gif", 30, 20, "a picture of 37 x 23 pixels for a request of"},
      {"wms", gisLayerWMSImageJPEG, "image/jpeg", 400, 300, "neither a image/jpeg picture"},
      {"jpeg", gisLayerWMSImagePNG, "image/png", 400, 300, "neither a image/png picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.mime + " " + std::to_string(c.viewW));
    server->ClearLog();
    Shown s(server->Url(c.service), c.viewW, c.viewH, c.format);
    const std::string msg = errorOf([&] { s.layer->Draw(); });
    const std::vector<std::string> gets = server->LogOf("GetMap");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_NE(gets[0].find(std::string("&FORMAT=") + c.mime + "&"), std::string::npos) << gets[0];
    if (*c.error == 0) {
      EXPECT_EQ(msg, "(nothing raised)");
      ASSERT_NE(s.layer->getImageLayer(), nullptr);
      EXPECT_EQ(s.layer->getImageLayer()->BitWidth, 37);
      EXPECT_EQ(s.layer->getImageLayer()->BitHeight, 23);
      EXPECT_TRUE(s.layer->DrawResult);
    } else {
      EXPECT_EQ(msg.substr(0, 5), "0171 ") << msg;
      EXPECT_NE(s.layer->ErrorText.find(c.error), std::string::npos) << s.layer->ErrorText;
      EXPECT_EQ(s.layer->getImageLayer(), nullptr);
    }
  }
}

// A GIF answer is measured by its header before anything is decoded: one
// of 60 KB claiming 12000 x 12000 pixels is refused for its size, within a
// small memory bound.
TEST_F(WmsLayer, GifAnswerIsMeasuredBeforeDecoding) {
  ASSERT_GT(server->Port(), 0) << "the test service did not start";
  if (test_support::kSanitized) GTEST_SKIP() << "the memory bound does not hold under the sanitizer";
  const std::string url = server->Url("hugegif");
  const auto r = test_support::RunBoundedChild(64ull << 20, 20, [&](std::string& what) {
    Shown s(url, 400, 300, gisLayerWMSImageGIF);
    what = errorOf([&] { s.layer->Draw(); }) + "\n" + s.layer->ErrorText;
    return 0;
  });
  EXPECT_EQ(r.Signal, 0) << r.Message;
  EXPECT_EQ(r.Code, 0) << r.Message;
  EXPECT_EQ(r.Message.substr(0, 5), "0171 ") << r.Message;
  EXPECT_NE(r.Message.find("a picture of 12000 x 12000 pixels for a request of"), std::string::npos) << r.Message;
}

TEST_F(WmsLayer, SilentServiceTimesOutWithinItsBound) {
  ASSERT_GT(server->Port(), 0) << "the test service did not start";
  Shown s(server->Url("silent"), 400, 300);
  s.layer->TimeoutSeconds = 2;
  const auto t0 = std::chrono::steady_clock::now();
  const std::string msg = errorOf([&] { s.layer->Draw(); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(msg.substr(0, 5), "0172 ") << msg;
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 6.0);
  EXPECT_EQ(server->LogOf("GetMap").size(), 1u);

  // No service at all at the address: the same error, at once.
  TGIS_LayerWMS none;
  none.Path = "http://127.0.0.1:1/wms";
  none.UseConfig = false;
  EXPECT_EQ(errorOf([&] { none.Open(); }).substr(0, 5), "0170 ");
}

TEST_F(WmsLayer, HostileCapabilitiesAreRefused) {
  ASSERT_GT(server->Port(), 0) << "the test service did not start";
  const struct {
    const char* service;
    const char* code;
    const char* part;
  } cases[] = {
      // A billion-fold entity expansion stops at the reader's bound.
      {"laughs", "0170 ", ""},
      // A service that answers its capabilities with an exception.
      {"refused", "0170 ", "Layer not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    TGIS_LayerWMS l;
    l.Path = server->Url(c.service);
    l.UseConfig = false;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string msg = errorOf([&] { l.Open(); });
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
    EXPECT_EQ(msg.substr(0, 5), c.code) << msg;
    EXPECT_NE(msg.find(c.part), std::string::npos) << msg;
  }

  // An external entity is never fetched, whether the document opens or not.
  TGIS_LayerWMS l;
  l.Path = server->Url("external");
  l.UseConfig = false;
  errorOf([&] { l.Open(); });
  for (const std::string& line : server->Log()) EXPECT_EQ(line.find("/secret"), std::string::npos) << line;
  for (const std::string& name : l.CapabilityLayers)
    EXPECT_EQ(name.find("not here"), std::string::npos) << name;
}

TEST_F(WmsLayer, RedirectsStayOnTheServiceHost) {
  ASSERT_GT(server->Port(), 0) << "the test service did not start";
  const struct {
    const char* service;
    const char* error;  // part of the message raised; empty: opens
    size_t requests;    // requests the service saw
  } cases[] = {
      // Moved on the same host and scheme: followed, up to five hops.
      {"moved", "", 2},
      {"hops4", "", 6},
      // A sixth hop is one too many.
      {"hops5", "more than 5 redirects", 6},
      {"loop", "more than 5 redirects", 6},
      // The same machine under another host name is another host: the
      // answer is never asked for there.
      {"offsite", "redirect to another host", 1},
      // Nor is a service moved to another scheme followed.
      {"secure", "redirect to another scheme", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    server->ClearLog();
    TGIS_LayerWMS l;
    l.Path = server->Url(c.service);
    l.UseConfig = false;
    const std::string msg = errorOf([&] { l.Open(); });
    if (*c.error == 0) {
      EXPECT_EQ(msg, "(nothing raised)");
      EXPECT_EQ(l.CapabilityLayers.size(), 3u);
    } else {
      EXPECT_EQ(msg.substr(0, 5), "0170 ") << msg;
      EXPECT_NE(msg.find(c.error), std::string::npos) << msg;
    }
    const std::vector<std::string> log = server->Log();
    EXPECT_EQ(log.size(), c.requests);
    for (const std::string& line : log) EXPECT_NE(line.find("request=GetCapabilities"), std::string::npos) << line;
  }

  // A picture behind a redirect on the same host is drawn; the body of the
  // redirect itself is never taken for the answer.
  server->ClearLog();
  Shown s(server->Url("moved"), 400, 300);
  EXPECT_EQ(errorOf([&] { s.layer->Draw(); }), "(nothing raised)");
  ASSERT_NE(s.layer->getImageLayer(), nullptr);
  EXPECT_EQ(s.layer->getImageLayer()->BitWidth, 400);

  // A picture the service would have fetched from another host is refused
  // as a server error naming the address, and asked for again next time.
  server->ClearLog();
  Shown off(server->Url("mapoff"), 400, 300);
  const std::string msg = errorOf([&] { off.layer->Draw(); });
  EXPECT_EQ(msg.substr(0, 5), "0171 ") << msg;
  EXPECT_NE(off.layer->ErrorText.find("redirect to another host refused: http://localhost:"), std::string::npos)
      << off.layer->ErrorText;
  EXPECT_EQ(off.layer->getImageLayer(), nullptr);
  EXPECT_EQ(off.layer->LastUrl, "");
  EXPECT_EQ(server->LogOf("GetMap").size(), 1u);
}
