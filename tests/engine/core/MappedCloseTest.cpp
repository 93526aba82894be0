// A shared view that cannot be released reports EFOpenError.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/core/GisMappedFiles.h"
#include "support/TestFiles.h"

TEST(MappedStream, CloseFailureRaisesFileError) {
  auto dir = core_test::freshDir("mappedclose");
  const std::string path = core_test::writeFile(dir / "data.bin", std::string(100, 'x'));
  {
    TGIS_MappedStream ok(path);
    EXPECT_NO_THROW(ok.Close());
    // An ordinary close releases the shared view, which leaves the process-wide view count at
    // zero.
    EXPECT_EQ(GisSharedViewCount(), 0);
  }
  TGIS_MappedStream s(path);
  // Close the view's descriptor behind the stream's back.
  int victim = -1;
  // Each entry of /proc/self/fd is a symlink to the file it has open; the entry that resolves to
  // data.bin is the descriptor the open stream holds.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target == std::filesystem::path(path)) victim = std::stoi(e.path().filename().string());
  }
  ASSERT_GE(victim, 0);
  ::close(victim);
  try {
    s.Close();
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("data.bin"), std::string::npos) << e.what();
    // The error text must carry both the file name and the "0030" text.
    EXPECT_NE(std::string(e.what()).find("0030"), std::string::npos) << e.what();
  }
  // Even though the close failed, the view is no longer counted as shared.
  EXPECT_EQ(GisSharedViewCount(), 0);
}
