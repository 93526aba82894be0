// Saving a layer made of several files (shapefile: .shp/.shx/.dbf; MIF:
// .mif/.mid), killed at every system call of the save in a forked child,
// or failing at every one of them: the next open reads the whole old layer
// or the whole new one, never shapes of one with attributes of the other.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ExchangeDump.h"
#include "ExchangeTestSupport.h"
#include "tests/platform/ReplaceInjector.h"

using namespace exchange_test;
using namespace replace_injector;
namespace fs = std::filesystem;

namespace {

struct Format {
  const char* name;
  std::vector<std::string> files;  // fixture names under the data folder
  std::vector<std::string> exts;   // the set, main file first
};

const Format kFormats[] = {
    {"shapefile", {"polygons.shp", "polygons.shx", "polygons.dbf", "polygons.cpg"}, {".shp", ".shx", ".dbf"}},
    {"MIF", {"mif_polygons.mif", "mif_polygons.mid"}, {".mif", ".mid"}},
};

std::string Fresh(const Format& f) {
  const std::string dir = TempDir() + "/kill_" + f.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const std::string& file : f.files) {
    const std::string ext = file.substr(file.rfind('.'));
    fs::copy_file(DataDir() + "/" + file, dir + "/layer" + ext);
  }
  return dir + "/layer" + f.exts[0];
}

// The edit every save writes: one shape fewer, one value changed.
void Edit(TGIS_LayerVector& layer) {
  layer.Delete(1);
  layer.SetField(layer.GetShape(2), "NAME", TGIS_Variant(std::string("changed")));
}

std::string Saved(const Format& f, int at, bool kill) {
  const std::string path = Fresh(f);
  auto layer = exchange_dump::OpenLayer(path);
  Edit(*layer);
  Inject(at, kill, false);
  try {
    layer->SaveData();
  } catch (const EGIS_Exception&) {
  }
  Restore();
  return path;
}

}  // namespace

TEST(LayerSaveKill, SavesKilledOrFailingAtEveryCallOpenWhole) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string path = Fresh(f);
    const std::string before = exchange_dump::Layer(path);
    const std::string after = exchange_dump::Layer(Saved(f, 0, false));
    const int calls = Injector::count;
    ASSERT_NE(before, after);
    ASSERT_GT(calls, 10);
    bool sawOld = false, sawNew = false;
    for (int k = 1; k <= calls; ++k) {
      for (bool kill : {true, false}) {
        std::string saved;
        if (kill) {
          const std::string p = Fresh(f);
          const pid_t child = ::fork();
          ASSERT_GE(child, 0);
          if (child == 0) {
            Saved(f, k, true);
            ::_exit(3);
          }
          int status = 0;
          ASSERT_EQ(::waitpid(child, &status, 0), child);
          ASSERT_TRUE(WIFSIGNALED(status)) << "call " << k;
          saved = p;
        } else {
          saved = Saved(f, k, false);
        }
        // The open puts back a set whose replacement did not finish.
        const std::string got = exchange_dump::Layer(saved);
        EXPECT_TRUE(got == before || got == after)
            << (kill ? "killed" : "failing") << " at call " << k << ":\n" << got;
        sawOld |= got == before;
        sawNew |= got == after;
      }
    }
    EXPECT_TRUE(sawOld && sawNew);
  }
}
