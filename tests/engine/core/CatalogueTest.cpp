// The message catalogue: its entries and defaults, reloads from NAME=VALUE
// text and ini files, the missing-names file and the notifications.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder, named by process id, and starts and ends with the
// English defaults, because the catalogue's strings are global and every later test reads them.
class Catalogue : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("core1_catalogue_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    GisLocalizedStrings(nullptr);
  }
  void TearDown() override {
    // Subscriptions outlive the test; clearing them keeps later reloads from calling the Window
    // objects of Notifications, which are locals and gone by now.
    LocalizedNotifcation().Clear();
    GisLocalizedStrings(nullptr);  // other tests rely on the defaults
    fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // Reads in binary so that CR LF line ends reach the checks unchanged.
  static std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(Catalogue, GroupsAndCounts) {
  const auto& entries = GisResourceEntries();
  // The group counts below add up to this: 3 + 9 + 72 + 8 + 146 + 21 + 6 + 9 + 11 + 474 = 759.
  EXPECT_EQ(entries.size(), 759u);
  std::map<std::string, int> count;
  std::map<std::string, int> names;
  for (const auto& e : entries) {
    ++count[e.Group];
    ++names[e.Name];
    // For group BTN the prefix is GIS_RS_BTN_; the empty group gets GIS_RS_ alone, so
    // GIS_RS_CHARSET passes; rfind at position 0 is a starts-with test.
    const std::string prefix = std::string("GIS_RS_") + e.Group + (*e.Group ? "_" : "");
    EXPECT_EQ(std::string(e.Name).rfind(prefix, 0), 0u) << e.Name;
  }
  const std::map<std::string, int> expected = {
      {"", 3},        {"BTN", 9},         {"ERR", 72},    {"GENERAL", 8}, {"LEGEND", 146},
      {"ATTRIBUTES", 21}, {"PREVIEW", 6}, {"GPS", 9},     {"BUSY", 11},   {"EPSG", 474}};
  EXPECT_EQ(count, expected);
  for (const auto& [name, n] : names) EXPECT_EQ(n, 1) << name;
  // Groups follow each other in this order.
  const char* order[] = {"", "BTN", "ERR", "GENERAL", "LEGEND", "ATTRIBUTES", "PREVIEW", "GPS",
                         "BUSY", "EPSG"};
  // g only moves forward, so each entry's group must be found at or after the group of the entry
  // before it; a BTN entry after an ERR one runs g past the end and fails.
  size_t g = 0;
  for (const auto& e : entries) {
    while (g < std::size(order) && e.Group != std::string(order[g])) ++g;
    ASSERT_LT(g, std::size(order)) << e.Name << " out of group order";
  }
}

TEST_F(Catalogue, ErrorTextsStartWithTheirNumber) {
  int previous = 0;
  for (const auto& e : GisResourceEntries()) {
    if (std::string(e.Group) != "ERR") continue;
    // Text points at the live variable, so this reads whatever the catalogue holds now.
    const std::string t = *e.Text;
    ASSERT_GE(t.size(), 5u) << e.Name;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[i]))) << e.Name;
    EXPECT_EQ(t[4], ' ') << e.Name;
    // For "0031 Error during reading file ..." the four digits give 31.
    const int number = std::stoi(t.substr(0, 4));
    // Ascending, except that 0082 is offered right after 0085.
    if (std::string(e.Name) == "GIS_RS_ERR_LAYERBADEXTENT") {
      EXPECT_EQ(number, 82);
    } else {
      EXPECT_GT(number, previous) << e.Name;
      previous = number;
    }
    EGIS_Exception ex(t, "detail", 42);
    // The exception keeps the tens of the number: 31 / 10 gives ErrorNumber 3, and 82 gives 8.
    EXPECT_EQ(ex.ErrorNumber, number / 10) << e.Name;
  }
}

TEST_F(Catalogue, EveryTemplateFormatsWithItsArguments) {
  for (const auto& e : GisResourceEntries()) {
    const std::string t = *e.Text;
    std::string out;
    if (std::string(e.Group) == "ERR") {
      // Error templates take the exception's detail and code.
      const TGIS_FormatArg args[] = {TGIS_FormatArg("detail"), TGIS_FormatArg(42)};
      EXPECT_TRUE(GisTryFormat(t, args, out)) << e.Name;
      EXPECT_EQ(out.find('%'), std::string::npos) << e.Name;
      continue;
    }
    // Other templates take what their placeholders name, in order.
    std::vector<TGIS_FormatArg> args;
    // Each '%' followed by d gets the integer 3 and any other gets the text "x", so a template
    // with %s then %d gets "x" then 3.
    for (size_t i = 0; i + 1 < t.size(); ++i)
      if (t[i] == '%') args.push_back(t[i + 1] == 'd' ? TGIS_FormatArg(3) : TGIS_FormatArg("x"));
    EXPECT_TRUE(GisTryFormat(t, args, out)) << e.Name;
  }
  EXPECT_EQ(GisFormat(GIS_RS_LEGEND_WIZARD_VALLIMIT, {50}), "First 50 values");
  EXPECT_EQ(GisFormat(GIS_RS_BUSY_READ, {"roads"}), "Reading \"roads\"");
}

TEST_F(Catalogue, EnglishDefaults) {
  // Holds a reference to the variable, so the loop sees its value after any load.
  struct Case {
    const std::string& var;
    const char* text;
  } cases[] = {
      {GIS_RS_CHARSET, "DEFAULT"},
      {GIS_RS_BTN_OK, "OK"},
      {GIS_RS_BTN_PREVIOUS, "<< &Previous"},
      {GIS_RS_ERR_FILEREAD, "0031 Error during reading file \"%s\" (code %d)"},
      {GIS_RS_ERR_FILEBADFORMAT, "0034 File \"%s\" has wrong format or was corrupted"},
      {GIS_RS_ERR_E00ENTRY, "0091 File \"%s\" has no entry: "},
      {GIS_RS_ERR_SERVER_WRONGURL, "0170 Server not recognized uppon acessing \"%s\""},
      {GIS_RS_ERR_IMAGETOBIG, "0130 Image is to big"},
      {GIS_RS_ERR_ORIGINLATITUDE_INVALID, "0220 Origin latitide %s out of scope"},
      {GIS_RS_ERR_STANDARDPARALELL_INVALID, "0222 Standard Paralell is out of scope"},
      {GIS_RS_ERR_PRJ_NOTSOLVABELE, "0235 Projection is not solvable for current parameters"},
      {GIS_RS_ERR_STANDARDPARALLEL_2_FIXED, "0247 Second standard parallel out of scope - corrected."},
      {GIS_RS_ERR_UNSUPPORTEDWKB, "0140 Unsupported WKB type %s%d"},
      {GIS_RS_BUSY_READ, "Reading \"%s\""},
      {GIS_RS_GENERAL_DEFAULT_LAYERNAME, "Layer"},
      {GIS_RS_ATTRIBUTES_DLG_MODIFY, "Modify field \"%s\""},
      {GIS_RS_GPS_UNDEFINED, "undefined"},
      {GIS_RS_LEGEND_TAB_PARAMS, "&Parameters"},
      {GIS_RS_LEGEND_TEXT_DEFAULTLABEL, "Test"},
      {GIS_RS_LEGEND_DLGBITMAP_FILTER, "Windows Bitmap (*.BMP)|*.bmp"},
      {GIS_RS_LEGEND_DLGSYMBOL_FILTER,
       "Computer Graphic Metafile (*.CGM)|*.cgm|Windows Bitmap (*.BMP)|*.bmp|Windows Metafile (*.WMF)|*.wmf"},
      {GIS_RS_EPSG_1024, "Afghanistan"},
      {GIS_RS_EPSG_1036, "Australia"},
      {GIS_RS_EPSG_1365, "Algeria - N of 32\xC2\xB0N"},
      {GIS_RS_EPSG_2333, "Norway - offshore 62\xC2\xB0N..65\xC2\xB0N and W of 5\xC2\xB0" "E"},
      {GIS_RS_EPSG_2526, "Japan - 30\xC2\xB0" "40'N..31\xC2\xB0" "20'N; 130\xC2\xB0" "E..131\xC2\xB0" "E"},
      {GIS_RS_EPSG_901024, "Ascension Island"},
      {GIS_RS_EPSG_901048, "Burkina Faso; Niger"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.var, c.text);
  // The charset name maps to a number: DEFAULT gives 1, EASTEUROPE gives 238, and a name it does
  // not know falls back to 1.
  EXPECT_EQ(GisLocalizedCharset(), 1);
  GisLocalizedStringsFromString("GIS_RS_CHARSET=EASTEUROPE", "");
  EXPECT_EQ(GisLocalizedCharset(), 238);
  GisLocalizedStringsFromString("GIS_RS_CHARSET=Klingon", "");
  EXPECT_EQ(GisLocalizedCharset(), 1);
  GisLocalizedStrings(nullptr);
  // After the reset no entry is left empty, so every English default has text.
  for (const auto& e : GisResourceEntries()) EXPECT_FALSE(e.Text->empty()) << e.Name;
}

TEST_F(Catalogue, ReloadReplacesOnlyTheNamedEntries) {
  // Names match whatever their case, CR LF and LF both end lines, and a line without '=' is
  // skipped.
  GisLocalizedStringsFromString("gis_rs_btn_ok=Fine\r\nGIS_RS_BTN_CANCEL=Cancelar\nnoise line\n"
                                "GIS_RS_ERR_FILEREAD=0031 Erro ao ler \"%s\" (c\xC3\xB3" "digo %d)",
                                "");
  EXPECT_EQ(GIS_RS_BTN_OK, "Fine");
  EXPECT_EQ(GIS_RS_BTN_CANCEL, "Cancelar");
  EXPECT_EQ(GIS_RS_ERR_FILEREAD, "0031 Erro ao ler \"%s\" (c\xC3\xB3" "digo %d)");
  int changed = 0;
  // Only the three named entries differ from their English defaults; the noise line changed
  // nothing.
  for (const auto& e : GisResourceEntries()) changed += (*e.Text != e.EnglishDefault);
  EXPECT_EQ(changed, 3);
  EGIS_Exception ex(GIS_RS_ERR_FILEREAD, "a.shp", 5);
  // The exception formats the translated template, putting in the file name and the code.
  EXPECT_EQ(ex.Message(), "0031 Erro ao ler \"a.shp\" (c\xC3\xB3" "digo 5)");

  // Loads apply on top of each other.
  GisLocalizedStringsFromString("GIS_RS_BTN_HELP=Ajuda", "");
  EXPECT_EQ(GIS_RS_BTN_OK, "Fine");
  EXPECT_EQ(GIS_RS_BTN_HELP, "Ajuda");
  // Back to English.
  GisLocalizedStrings(nullptr);
  EXPECT_EQ(GIS_RS_BTN_OK, "OK");
}

TEST_F(Catalogue, ValueDecodingAndMatchingRules) {
  // Each line checks one decoding rule: backslash-n becomes CR, backslash-t stays as written, a
  // trailing backslash stays, the first of two lines with one name wins, a blank before '=' spoils
  // the name, and the value keeps its blanks.
  GisLocalizedStringsFromString(
      "GIS_RS_BTN_OK=Line one\\nLine two\n"
      "GIS_RS_BTN_APPLY=a\\tb\n"
      "GIS_RS_BTN_RESET=ends in \\\n"
      "GIS_RS_BTN_HELP=first\nGIS_RS_BTN_HELP=second\n"
      "GIS_RS_BTN_CANCEL = spaced\n"
      "GIS_RS_BTN_NEXT= keep blanks \n",
      "");
  EXPECT_EQ(GIS_RS_BTN_OK, "Line one\rLine two");
  EXPECT_EQ(GIS_RS_BTN_APPLY, "a\\tb");
  EXPECT_EQ(GIS_RS_BTN_RESET, "ends in \\");
  EXPECT_EQ(GIS_RS_BTN_HELP, "first");
  EXPECT_EQ(GIS_RS_BTN_CANCEL, "Cancel");  // the name part has a blank
  EXPECT_EQ(GIS_RS_BTN_NEXT, " keep blanks ");  // untrimmed in a text load
  // Encoding writes both CR LF and a lone CR as backslash-n.
  EXPECT_EQ(GisResourceEncodeValue("a\r\nb\rc"), "a\\nb\\nc");
  // Decoding turns backslash-n into CR but leaves a pair of backslashes as two and keeps a
  // trailing one.
  EXPECT_EQ(GisResourceDecodeValue("x\\n\\\\y\\"), "x\r\\\\y\\");
}

TEST_F(Catalogue, LookupIdentifiersAndMissingNamesFile) {
  const std::string missing = path("missing.txt");
  // An empty value counts as not found, so BTN_OK keeps OK and is listed as missing; the
  // TAB_PARAMS line matches nothing because that is not the entry's identifier.
  GisLocalizedStringsFromString("GIS_RS_LEGEND_TAB_PARAMS=&Options\nGIS_RS_BTN_OK=\n", missing);
  EXPECT_EQ(GIS_RS_LEGEND_TAB_PARAMS, "&Parameters");  // looked up as ..._TAB_PRAMS
  EXPECT_EQ(GIS_RS_BTN_OK, "OK");
  const std::string text = slurp(missing);
  // The missing-names file holds NAME=current text lines ending in CR LF, starts with the charset
  // entry, and names each entry by its lookup identifier.
  EXPECT_NE(text.find("\r\nGIS_RS_BTN_OK=OK\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nGIS_RS_LEGEND_TAB_PRAMS=&Parameters\r\n"), std::string::npos);
  // LEGEND_TEXT_DEFAULTLABEL is looked up as GIS_RS_LEGEND_TEXT_TEST.
  EXPECT_NE(text.find("\r\nGIS_RS_LEGEND_TEXT_TEST=Test\r\n"), std::string::npos);
  EXPECT_EQ(text.find("GIS_RS_LEGEND_TAB_PARAMS="), std::string::npos);
  EXPECT_EQ(text.rfind("GIS_RS_CHARSET=DEFAULT\r\n", 0), 0u);
  // An empty load lists every entry, one CR LF line each, in catalogue order.
  GisLocalizedStringsFromString("", missing);
  const std::string all = slurp(missing);
  size_t lines = 0;
  // Counts CR LF pairs, stepping past each one, so 759 means one line per entry.
  for (size_t p = all.find("\r\n"); p != std::string::npos; p = all.find("\r\n", p + 2)) ++lines;
  EXPECT_EQ(lines, 759u);
  // Catalogue order puts the 0085 entry directly before LAYERBADEXTENT.
  EXPECT_NE(all.find("GIS_RS_ERR_LAYERSQLERROR=0085 Can not connect to SQL based layer: %s\r\n"
                     "GIS_RS_ERR_LAYERBADEXTENT="),
            std::string::npos);

  GisLocalizedStringsFromString("GIS_RS_LEGEND_TAB_PRAMS=&Options", "");
  EXPECT_EQ(GIS_RS_LEGEND_TAB_PARAMS, "&Options");

  // A load that finds every identifier deletes an old file and writes none.
  std::string full;
  // Key is the lookup identifier and the value is encoded, so each line reloads to the same
  // English text.
  for (const auto& e : GisResourceEntries())
    full += std::string(e.Key) + "=" + GisResourceEncodeValue(e.EnglishDefault) + "\n";
  ASSERT_TRUE(fs::exists(missing));
  GisLocalizedStringsFromString(full, missing);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Catalogue, UnwritableMissingNamesFileRaisesAfterTheLoad) {
  // A folder sits where the missing-names file should go, so writing it fails.
  const std::string dirAsFile = path("adir");
  fs::create_directories(dirAsFile + "/inside");
  EXPECT_THROW(GisLocalizedStringsFromString("GIS_RS_BTN_OK=Bom", dirAsFile), EGIS_Exception);
  EXPECT_EQ(GIS_RS_BTN_OK, "Bom");  // the texts were replaced first
}

TEST_F(Catalogue, LoadFromIniSection) {
  const std::string ini = path("lang.ini");
  {
    std::ofstream f(ini, std::ios::binary);
    // Section names are matched with their blanks trimmed and their case ignored, lines starting
    // with ';' are skipped, and backslash-n in a value decodes to CR.
    f << "; comment\r\n[English]\r\nGIS_RS_BTN_OK=Wrong\r\n\r\n"
         "[ Portugues ]\r\n  GIS_RS_BTN_OK = Fine  \r\n;GIS_RS_BTN_HELP=no\r\n"
         "GIS_RS_BTN_APPLY=Aplicar\\nAgora\r\n[portugues]\r\nGIS_RS_BTN_CANCEL=second section\r\n";
  }
  GisLocalizedStringsFromFile(ini, "PORTUGUES", "");
  EXPECT_EQ(GIS_RS_BTN_OK, "Fine");  // names and values trimmed in an ini load
  EXPECT_EQ(GIS_RS_BTN_APPLY, "Aplicar\rAgora");
  EXPECT_EQ(GIS_RS_BTN_HELP, "Help");
  EXPECT_EQ(GIS_RS_BTN_CANCEL, "Cancel");  // only the first matching section
  // Missing file or section: nothing loads, every identifier is missing.
  const std::string missing = path("m.txt");
  // A load adds to what is there, so BTN_OK keeps Fine from the ini load, and the missing file
  // lists it with that current text.
  GisLocalizedStringsFromFile(path("none.ini"), "x", missing);
  EXPECT_EQ(GIS_RS_BTN_OK, "Fine");
  EXPECT_NE(slurp(missing).find("GIS_RS_BTN_OK=Fine\r\n"), std::string::npos);
}

// Refresh adds 1 and Other adds 100, so the total tells which of them ran.
struct Window {
  int refreshed = 0;
  void Refresh() { ++refreshed; }
  void Other() { refreshed += 100; }
};

TEST_F(Catalogue, Notifications) {
  LocalizedNotifcation().Update();  // nothing subscribed: nothing happens
  Window a, b;
  // A reload calls each subscription once: a gets 1 + 100 = 101 and b gets 1.
  LocalizedNotifcation().Subscribe<&Window::Refresh>(&a);
  LocalizedNotifcation().Subscribe<&Window::Refresh>(&b);
  LocalizedNotifcation().Subscribe<&Window::Other>(&a);
  GisLocalizedStringsFromString("GIS_RS_BTN_OK=x", "");
  EXPECT_EQ(a.refreshed, 101);
  EXPECT_EQ(b.refreshed, 1);
  // Removing a method removes it for every object.
  LocalizedNotifcation().UnSubscribe<&Window::Refresh, Window>();
  EXPECT_EQ(LocalizedNotifcation().getCount(), 1);
  GisLocalizedStrings(nullptr);
  EXPECT_EQ(a.refreshed, 201);
  EXPECT_EQ(b.refreshed, 1);

  // A handler sees every variable with its lookup identifier.
  int offered = 0;
  std::string firstKey, legendKey;
  // The handler runs once per entry, with a reference to the variable and its lookup identifier;
  // assigning to original replaces that text.
  GisLocalizedStrings([&](std::string& original, const std::string& key) {
    if (offered++ == 0) firstKey = key;
    if (&original == &GIS_RS_LEGEND_TEXT_DEFAULTLABEL) legendKey = key;
    if (key == "GIS_RS_BTN_OK") original = "Ok!";
  });
  EXPECT_EQ(offered, 759);
  EXPECT_EQ(firstKey, "GIS_RS_CHARSET");
  EXPECT_EQ(legendKey, "GIS_RS_LEGEND_TEXT_TEST");
  EXPECT_EQ(GIS_RS_BTN_OK, "Ok!");
}

}  // namespace
