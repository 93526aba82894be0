// MIF texts in the code page the pair's Charset names: OGR's default pair
// (UTF-8 under "Neutral") and a WindowsLatin1 pair read to the same texts,
// and a save writes the texts back in the code page the pair was read in,
// under its Charset.
#include <gtest/gtest.h>

#include <filesystem>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/mapinfo/GisFileMIF.h"

using namespace exchange_test;
namespace fs = std::filesystem;

TEST(MifCharset, NamesGiveCodePages) {
  const struct {
    const char* name;
    int32_t codePage;
  } kCases[] = {{"Neutral", 65001},         {"WindowsLatin1", 1252}, {"windowslatin2", 1250},
                {"WindowsCyrillic", 1251},  {"ISO8859_1", 28591},    {"CodePage850", 850},
                {"NoSuchCharset", 4242}};
  for (const auto& c : kCases) EXPECT_EQ(GisMifCharsetCodePage(c.name, 4242), c.codePage) << c.name;
}

TEST(MifCharset, SavedPairsKeepTheirCharsetAndTexts) {
  const struct {
    const char* fixture;
    const char* charset;
    std::string cafe;  // "café" as the .mid holds it
  } kCases[] = {{"mif_neutral", "Charset \"Neutral\"", "caf\xC3\xA9"},
                {"mif_latin1", "Charset \"WindowsLatin1\"", "caf\xE9"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string dir = TempDir() + "/mif_charset";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* ext : {".mif", ".mid"})
      fs::copy_file(DataDir() + "/mapinfo/" + c.fixture + ext, dir + "/t" + ext);
    auto layer = exchange_dump::OpenLayer(dir + "/t.mif");
    EXPECT_EQ(layer->GetField(1, "NAME").AsString(), "caf\xC3\xA9 cr\xC3\xA8me");
    layer->SetField(layer->GetShape(3), "NAME", TGIS_Variant(std::string("caf\xC3\xA9")));
    layer->SaveData();
    EXPECT_NE(ReadText(dir + "/t.mif").find(c.charset), std::string::npos);
    EXPECT_NE(ReadText(dir + "/t.mid").find("\"" + c.cafe + "\""), std::string::npos);
    auto again = exchange_dump::OpenLayer(dir + "/t.mif");
    EXPECT_EQ(again->GetField(3, "NAME").AsString(), "caf\xC3\xA9");
    EXPECT_EQ(again->GetField(2, "NAME").AsString(), "Z\xC3\xBCrich Stra\xC3\x9F" "e");
  }
}
