// The readers sit on the one bounded read: a FIFO, a device or a folder at
// the name fails at once with the reader's own error (no hang, no growth, no
// raw stream exception), and so does a file over the reader's cap.
#include "engine/core/GisDefs.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "platform/CompoundFile.h"
#include "platform/Limits.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace core_test;

namespace {

template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return std::string("ok: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> readers() {
  return {
      {"message file",
       [](const std::string& p) {
         return messageOf<EGIS_Exception>([&] { GisLocalizedStringsFromFile(p, "English", ""); });
       }},
      {"compound file",
       [](const std::string& p) {
         return messageOf<CompoundFileError>([&] { CompoundFileReader::FromFile(p); });
       }},
      {"ini file",
       [](const std::string& p) { return messageOf<EFOpenError>([&] { TGIS_IniFile ini(p); }); }},
      {"memory stream",
       [](const std::string& p) {
         return messageOf<EFOpenError>([&] {
           TMemoryStream ms;
           ms.LoadFromFile(p);
         });
       }},
  };
}

}  // namespace

TEST(FileReaders, FifoDeviceAndFolderFailFastWithTheReadersError) {
  const fs::path dir = freshDir("hostile-names");
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir / "folder").string();
  fs::create_directory(folder);
  // Over every cap: a sparse file, so the test costs no disk.
  const std::string huge = (dir / "huge").string();
  writeFile(huge, "");
  fs::resize_file(huge, cc::limits::MaxCompoundFileBytes + 1);
  const std::vector<std::string> names = {fifo, "/dev/zero", folder, huge};

  const std::string okBefore = GIS_RS_BTN_OK;
  for (const auto& [reader, read] : readers()) {
    for (const std::string& name : names) {
      const auto start = std::chrono::steady_clock::now();
      const std::string got = read(name);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(got.rfind("ok: ", 0), 0u) << reader << " on " << name << ": " << got;
      EXPECT_NE(got.find(name), std::string::npos) << reader << ": the error names the file: " << got;
      EXPECT_LT(seconds, 1.0) << reader << " on " << name;
    }
  }
  // The failed catalogue loads changed no text.
  EXPECT_EQ(GIS_RS_BTN_OK, okBefore);
}

TEST(FileReaders, IniOverItsCapIsRefusedAndAMissingOneLoadsNothing) {
  const fs::path dir = freshDir("ini-cap");
  const std::string big = (dir / "big.ini").string();
  writeFile(big, "[A]\r\nk=1\r\n");
  fs::resize_file(big, cc::limits::MaxIniFileBytes + 1);
  try {
    TGIS_IniFile ini(big);
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
  }
  // At the cap it still loads.
  fs::resize_file(big, cc::limits::MaxIniFileBytes);
  TGIS_IniFile atCap(big);
  EXPECT_EQ(atCap.ReadString("A", "k", ""), "1");
  // A missing file (or a missing folder on the way) is an empty ini.
  TGIS_IniFile none((dir / "none" / "x.ini").string());
  TGIS_Strings sections;
  none.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
}
