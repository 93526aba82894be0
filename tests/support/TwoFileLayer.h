// A load-all layer of two files, made for the tests of what such a layer
// notes of the files it read: the main file holds a point's x (one digit),
// a companion beside it ("<path>.value", looked for by opening it; none is
// fine and gives "none") the point's value in field "V". Both reverts read
// the files again.
#pragma once

#include <memory>
#include <string>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/OpenInfo.h"

namespace test_support {

class TwoFileLayer : public TGIS_LayerVector {
public:
  void setUp() override {
    TGIS_LayerVector::setUp();
    if (Path.empty()) return;
    constexpr uint64_t kCap = 1 << 20;
    const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(kCap);
    cc::files::InputFile main = GisTakeMainFile(*info);
    std::string text, value = "none";
    if (!main.ReadAll(text) || text.empty() || text[0] < '0' || text[0] > '9')
      throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
    cc::files::InputFile companion;
    if (info->OpenPath(Path + ".value", kCap, companion)) companion.ReadAll(value);
    if (FindField("V") < 0) AddFieldInternal("V", gisFieldTypeString, 20, 0, false, 0);
    TGIS_Shape* s = CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(text[0] - '0'), 1});
    SetField(s, "V", TGIS_Variant(value));
    if (const double age = GisFileAge(Path); age >= 0) OpenTime = age;
    IsModified = false;
  }
  void RevertAll() override { GisReadLayerAgain(*this, std::make_unique<TwoFileLayer>()); }

protected:
  void revertShape(int32_t uid) override {
    TwoFileLayer file;
    revertFromFile(uid, uid == 1, file);
  }
};

}  // namespace test_support
