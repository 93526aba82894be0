// The GDF layer reads attribute values from its file when they are asked
// for. After a revert-all it reads them as after its first open, from its
// own file: the same values, and no copy of the file kept for the revert.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeTestSupport.h"
#include "engine/formats/exchange/gdf/GisLayerGDF.h"
#include "platform/OpenInfo.h"

namespace fs = std::filesystem;
using namespace exchange_test;

namespace {

// Every object's geometry kind and every value, one line each.
std::string Values(TGIS_LayerVector& l) {
  std::string out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
    TGIS_Shape* s = l.Shape();
    out += std::to_string(s->getUid()) + " " + std::to_string(int(s->getShapeType()));
    for (const TGIS_FieldInfo& f : l.getFields()) {
      const TGIS_Variant v = l.GetField(s, f.Name);
      out += " " + f.Name + "=" + (v.IsEmptyOrNull() ? std::string("<null>") : v.AsString());
    }
    out += "\n";
  }
  return out;
}

// One file in memory; the files opened from it share its bytes, so that
// the buffers still held by opened files can be counted.
class OneFile final : public cc::files::FileSource {
public:
  OneFile(std::string path, std::vector<uint8_t> bytes)
      : path_(std::move(path)), bytes_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}
  cc::files::ReadOutcome Open(const std::string& path, uint64_t maxBytes,
                              cc::files::InputFile& out) const override {
    ++opens;
    if (path != path_) {
      out.Close();
      return {cc::files::ReadStatus::Missing, ENOENT};
    }
    return out.OpenMemory(bytes_, maxBytes);
  }
  std::vector<std::string> List(const std::string& folder) const override {
    if (folder != cc::files::FolderOf(path_)) return {};
    return {cc::files::NameOf(path_)};
  }
  // The opened files that still hold the bytes.
  long Held() const { return bytes_.use_count() - 1; }
  mutable int opens = 0;

private:
  std::string path_;
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

void Edit(TGIS_LayerVector& l) {
  int32_t first = -1, second = -1;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof() && second < 0; l.MoveNext())
    if (!l.Shape()->getIsEmpty()) (first < 0 ? first : second) = l.Shape()->getUid();
  ASSERT_GT(second, 0);
  l.Delete(first);
  l.SetField(l.GetShape(second), "NM", TGIS_Variant("Changed Road"));
}

}  // namespace

// From the disk: after a revert-all the values are read from the file
// itself, not from a copy of it: a value changed in the file in place
// after the revert shows, the others are those of the first open.
TEST(GdfRevertAll, ValuesComeFromTheLayersOwnFileOnDisk) {
  const std::string dir = TempDir() + "/gdf_revert_all";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = dir + "/roads.gdf";
  fs::copy_file(DataDir() + "/gdf/roads.gdf", path);
  TGIS_LayerGDF l;
  l.Path = path;
  l.UseConfig = false;
  l.Open();
  const std::string first = Values(l);
  ASSERT_NE(first.find("NM=Elm Street"), std::string::npos) << first;
  Edit(l);
  ASSERT_NE(Values(l), first);
  l.RevertAll();
  EXPECT_FALSE(l.IsModified);

  // The same bytes but one value, written over the file in place before
  // any value is read again.
  std::string text = ReadText(path);
  const size_t at = text.find("Elm Street");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 10, "Oak Street");
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  std::string want = first;
  want.replace(want.find("NM=Elm Street"), 13, "NM=Oak Street");
  EXPECT_EQ(Values(l), want);
}

// Through a source of its own: after a revert-all the layer holds the
// source's bytes again (one opened file, as after the first open), not a
// copy of them, and the values are those of the first open.
TEST(GdfRevertAll, TheKeptCopyIsLetGoThroughASource) {
  auto source = std::make_shared<OneFile>("/mem/roads.gdf", ReadBytes(DataDir() + "/gdf/roads.gdf"));
  {
    TGIS_LayerGDF l;
    l.Path = "/mem/roads.gdf";
    l.UseConfig = false;
    l.FileSource = source;
    l.Open();
    const std::string first = Values(l);
    ASSERT_NE(first.find("NM=Elm Street"), std::string::npos) << first;
    EXPECT_EQ(source->Held(), 1);
    Edit(l);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      l.RevertAll();
      EXPECT_FALSE(l.IsModified);
      EXPECT_EQ(Values(l), first);
      EXPECT_EQ(source->Held(), 1);
    }
  }
  EXPECT_EQ(source->Held(), 0);
}
