// A layer format of the tests' own, registered with the layer factory: a
// text file "TESTLAYER" then "xmin ymin xmax ymax" and a colour in hex. The
// layer fills its extent with the colour. Also a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "engine/viewer/GisRegistredLayers.h"
#include "engine/layers/GisLayerFormats.h"
#include "ViewerSupport.h"
#include "engine/core/GisResource.h"

namespace viewer_test {

class FileLayer : public PatternLayer {
public:
  FileLayer() : PatternLayer("", GisNoWorld()) {
    Name.clear();
    UseConfig = true;
    SubType.insert(gisLayerSubTypePersistent);
  }
  // Reads its file as every format does: through the open-info record; a
  // missing file or foreign content raises an error naming the file.
  void setUp() override {
    const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(1 << 20);
    cc::files::InputFile file = GisTakeMainFile(*info);
    std::string text;
    file.ReadAll(text);
    std::istringstream in(text);
    std::string magic;
    double x1, y1, x2, y2;
    std::string hex;
    if (!(in >> magic >> x1 >> y1 >> x2 >> y2 >> hex) || magic != "TESTLAYER")
      throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, Path, 0);
    std::from_chars(hex.data(), hex.data() + hex.size(), color, 16);
    ext = GisExtent(x1, y1, x2, y2);
    PatternLayer::setUp();
  }
  std::string sub;
};

// Another format that takes any content of its extension.
class OtherLayer : public PatternLayer {
public:
  OtherLayer() : PatternLayer("", GisExtent(0, 0, 1, 1)) { Name.clear(); }
};

inline void RegisterTestFormats() {
  TGIS_LayerFormat f;
  f.name = "TESTLAYER";
  f.extensions = {"tly"};
  f.identify = [](cc::ByteView head) {
    const std::string m = "TESTLAYER";
    if (head.size() < m.size()) return cc::FormatMatch::No;
    return std::equal(m.begin(), m.end(), head.begin()) ? cc::FormatMatch::Yes
                                                         : cc::FormatMatch::No;
  };
  f.kind = gisFileTypeVector;
  f.description = "Test Layer";
  f.mask = "*.TLY;*.TLZ";
  f.commonMask = "*.TLY";
  f.saveMasks = {"*.TLY"};
  f.create = [](const cc::files::OpenInfo&, const std::string& sub) {
    auto l = std::make_unique<FileLayer>();
    l->sub = sub;
    return std::unique_ptr<TGIS_LayerAbstract>(std::move(l));
  };
  GisLayerFormats().Register(f);

  TGIS_LayerFormat o;
  o.name = "OTHER";
  o.extensions = {"oth"};
  o.kind = gisFileTypePixel;
  o.description = "Other Pixels";
  o.commonMask = "";  // in no common group
  o.mask = "*.OTH";
  o.create = [](const cc::files::OpenInfo&, const std::string&) {
    return std::unique_ptr<TGIS_LayerAbstract>(std::make_unique<OtherLayer>());
  };
  GisLayerFormats().Register(o);

  TGIS_LayerFormat s;
  s.name = "SERVER";
  s.kind = gisFileTypePixel;
  s.serverPaths = true;
  s.identify = [](cc::ByteView) { return cc::FormatMatch::No; };
  s.create = [](const cc::files::OpenInfo&, const std::string&) {
    return std::unique_ptr<TGIS_LayerAbstract>(std::make_unique<OtherLayer>());
  };
  GisLayerFormats().Register(s);
}

// Registers the test formats for one test and puts the program's list back.
class TestFormats : public ::testing::Test {
protected:
  void SetUp() override {
    GisLayerFormats().Clear();
    RegisterTestFormats();
    dir = std::filesystem::temp_directory_path() /
          ("cc_viewer_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    GisLayerFormats().Clear();
    GisRegisterLayerFormats();
    std::filesystem::remove_all(dir);
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }
  std::string layerFile(const std::string& name, const TGIS_Extent& e, TColor c) const {
    std::ostringstream s;
    s << "TESTLAYER " << e.XMin << " " << e.YMin << " " << e.XMax << " " << e.YMax << " " << std::hex
      << c << "\n";
    return write(name, s.str());
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir;
};

}  // namespace viewer_test
