// Layer and project configuration: section naming, typed values, numbered
// zone lists, paths, saving with a backup, and rebuilding a project.
#include "engine/core/GisIni.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace core_test;

namespace {

// fs::canonical makes the folder absolute with symbolic links resolved, so paths built from it are
// in one fixed form for string comparison.
fs::path tempDir(const std::string& name) { return fs::canonical(freshDir(name)); }

// Answers the three IGIS_IniLayer queries from plain fields; a layer made with persistent false is
// the one BuildProject leaves out below.
struct FakeLayer : IGIS_IniLayer {
  std::string name, path;
  bool persistent = true;
  FakeLayer(std::string n, std::string p, bool pers = true)
      : name(std::move(n)), path(std::move(p)), persistent(pers) {}
  std::string getName() const override { return name; }
  std::string getPath() const override { return path; }
  bool IsPersistent() const override { return persistent; }
};

// Hands the layers to BuildProject in vector order, which sets their new layer numbers.
struct FakeViewer : IGIS_IniViewer {
  std::vector<IGIS_IniLayer*> layers;
  int32_t getLayersCount() const override { return int32_t(layers.size()); }
  IGIS_IniLayer* getLayer(int32_t i) const override { return layers[size_t(i)]; }
};

}  // namespace

TEST(Config, SectionsOfALayerFile) {
  TGIS_Ini ini(nullptr, "");
  // A layer's sections are the bare name, then the name followed by 1, 2 and so on.
  ini.getIniFile().SetStrings({"[RodadUVO Layer]", "a=1", "[RodadUVO Layer 1]", "b=2",
                               "[RodadUVO Layer 2]", "c=3", "[RodadUVO Layer 3]", "[RodadUVO Layer 4]", "d=4"});
  ini.SetLayer(nullptr);
  EXPECT_EQ(ini.getSectionsCount(), 3);  // stops at the empty section 3
  EXPECT_EQ(ini.getCurrentSection(), "RodadUVO Layer");
  // SetSection returns false for an absent section but still makes its name current, so reads find
  // nothing and a write creates it.
  EXPECT_TRUE(ini.SetSection(2));
  EXPECT_EQ(ini.ReadInteger("c", 0), 3);
  EXPECT_FALSE(ini.SetSection(5));
  EXPECT_EQ(ini.getCurrentSection(), "RodadUVO Layer 5");
  ini.WriteInteger("e", 5);  // a write creates it
  EXPECT_EQ(ini.getIniFile().ReadString("RodadUVO Layer 5", "e", ""), "5");
  // Removes the counted numbered sections and leaves the bare one and those past the gap.
  ini.ClearSections();
  EXPECT_FALSE(ini.getIniFile().SectionExists("RodadUVO Layer 1"));
  EXPECT_FALSE(ini.getIniFile().SectionExists("RodadUVO Layer 2"));
  EXPECT_TRUE(ini.getIniFile().SectionExists("RodadUVO Layer 4"));  // after the gap
  EXPECT_TRUE(ini.getIniFile().SectionExists("RodadUVO Layer"));
  EXPECT_TRUE(ini.getModified());
}

TEST(Config, TypedValuesThroughTheSyntax) {
  TGIS_Ini ini(nullptr, "");
  // CR LF is stored as backslash-n and a backslash as two, and ReadString undoes both.
  ini.WriteString("Caption", "two\r\nlines \\ slash");
  EXPECT_EQ(ini.getIniFile().ReadString("RodadUVO Layer", "Caption", ""), "two\\nlines \\\\ slash");
  EXPECT_EQ(ini.ReadString("Caption", ""), "two\r\nlines \\ slash");
  // Black is written by name and reads back as 0x010101, not 0.
  ini.WriteColor("Color", 0);
  EXPECT_EQ(ini.ReadRaw("Color"), "BLACK");
  EXPECT_EQ(ini.ReadColor("Color", 5), 0x010101u);
  ini.WriteBoolean("Visible", false);
  EXPECT_FALSE(ini.ReadBoolean("Visible", true));
  // The float is written with an upper-case E.
  ini.WriteFloat("MaxScale", 1.7e308);
  EXPECT_EQ(ini.ReadRaw("MaxScale"), "1.7E308");
  ini.WritePosition("Label.Position", 0x201);
  EXPECT_EQ(ini.ReadRaw("Label.Position"), "UPLEFT:FLOW");
  TGIS_Units u(gisUnitsTypeFoot);
  ini.WriteUnits("Units", u);
  TGIS_Units back;
  EXPECT_EQ(ini.ReadUnits("Units", back).getUnits(), gisUnitsTypeFoot);
  // Both an empty value and nil read as the default.
  ini.getIniFile().WriteString("RodadUVO Layer", "Empty", "");
  ini.getIniFile().WriteString("RodadUVO Layer", "Nil", "nil");
  EXPECT_EQ(ini.ReadString("Empty", "d"), "d");
  EXPECT_EQ(ini.ReadString("Nil", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("Missing", 7), 7);
  // Without a current section reads give defaults and writes do nothing.
  ini.setCurrentSection("");
  // Cleared first so that the check below shows the write did nothing.
  ini.setModified(false);
  ini.WriteInteger("x", 1);
  EXPECT_FALSE(ini.getModified());
  EXPECT_EQ(ini.ReadInteger("x", 9), 9);
}

TEST(Config, ZoneListsRoundTrip) {
  TGIS_Ini ini(nullptr, "");
  std::vector<std::string> list{"keep"};
  // With no Zone1 key the list is left as it was, not cleared.
  ini.ReadZone("Zone", list);
  EXPECT_EQ(list, std::vector<std::string>{"keep"});  // no Zone1: unchanged

  // Every line survives, empty ones and those after them included, and
  // backslashes come back as written.
  std::vector<std::string> zones{"0,100,$FF0000,low", "", "100,200,$00FF00,c:\\maps\\x", "200,300,BLUE,"};
  // Lines are numbered from 1, so the third, with the path, is stored as Pixel.AltitudeMapZone3;
  // the empty second line is stored too, and the lines after it are still read back.
  ini.WriteZone("Pixel.AltitudeMapZone", zones);
  std::vector<std::string> back;
  ini.ReadZone("Pixel.AltitudeMapZone", back);
  EXPECT_EQ(back, zones);
  // On disk each backslash is escaped twice, as files have always held them.
  EXPECT_EQ(ini.ReadRaw("Pixel.AltitudeMapZone3"), "100,200,$00FF00,c:\\\\\\\\maps\\\\\\\\x");

  // Writing fewer lines removes the old numbers, Zone12 with Zone1.
  ini.getIniFile().WriteString("RodadUVO Layer", "Pixel.AltitudeMapZone12", "old");
  // The old Zone12 starts with the text Zone1 but is still removed: only the two new keys remain.
  ini.WriteZone("Pixel.AltitudeMapZone", {"a", "b"});
  TGIS_Strings keys;
  ini.getIniFile().ReadSection("RodadUVO Layer", keys);
  // Sorted because only which keys remain is checked, not their order in the section.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (TGIS_Strings{"Pixel.AltitudeMapZone1", "Pixel.AltitudeMapZone2"}));

  // An old file's doubly escaped line reads as the text it stood for.
  ini.getIniFile().WriteString("RodadUVO Layer", "Old1", "a\\\\\\\\b");
  // Old1 holds four backslashes in a row, which read back as one.
  ini.ReadZone("Old", back);
  EXPECT_EQ(back, std::vector<std::string>{"a\\b"});
}

TEST(Config, PathsOfBitmapsAreRelativeAndResolve) {
  fs::path d = tempDir("configpaths");
  fs::create_directories(d / "sym");
  // A small PNG on disk gives the bitmap a real file path to store.
  QImage img(2, 2, QImage::Format_RGB32);
  img.fill(Qt::blue);
  ASSERT_TRUE(img.save(QString::fromStdString((d / "sym" / "b.png").string())));
  TGIS_Bitmap bmp;
  bmp.LoadFromFile((d / "sym" / "b.png").string());

  TGIS_Ini ini(nullptr, (d / "layer.ini").string());
  ini.WriteBitmap("Area.Bitmap", &bmp);
  // The path is stored relative to the ini file's folder, with a forward slash.
  EXPECT_EQ(ini.ReadRaw("Area.Bitmap"), "sym/b.png");
  auto loaded = ini.ReadBitmap("Area.Bitmap", nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->getPath(), (d / "sym" / "b.png").string());
  // A file from another system: separators as runs of backslashes.
  ini.getIniFile().WriteString("RodadUVO Layer", "Old", "sym\\\\\\\\b.png");
  // Four backslashes in a row read as one separator.
  auto old = ini.ReadBitmap("Old", nullptr);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->getPath(), (d / "sym" / "b.png").string());
  // The option part after '?' is kept on the resolved path; a text that names no file comes back
  // unchanged.
  EXPECT_EQ(ini.ResolvePath("sym/b.png?size=3"), (d / "sym" / "b.png").string() + "?size=3");
  EXPECT_EQ(ini.ResolvePath("nothing/here.png"), "nothing/here.png");
  ini.setRelativePaths(false);
  // With relative paths off the absolute path is kept, but backslashes become forward slashes.
  EXPECT_EQ(ini.PathToWrite("/x\\y/z.png"), "/x/y/z.png");
}

// A bitmap read gives what loading its resolved path gives, for a
// configuration without a file (texts taken against the current folder) and
// for one in another folder (texts taken against that folder first): files
// in either folder, separators to tidy, option parts, names of folders and
// of nothing. A read that skipped looking where the load looks would miss
// the current folder's pictures behind the file's configuration.
TEST(Config, BitmapReadsLoadWhatTheirResolvedPathsLoad) {
  // here becomes the current folder; other holds the configuration file.
  fs::path here = tempDir("bitmapcwd");
  fs::path other = tempDir("bitmapcfg");
  auto picture = [](const fs::path& f) {
    fs::create_directories(f.parent_path());
    QImage img(2, 2, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(QString::fromStdString(f.string()), "PNG"));
  };
  picture(here / "cwd.png");
  picture(here / "sub" / "deep.png");
  picture(other / "cfg.png");
  picture(other / "sub" / "deep.png");
  // A file whose own name holds '?x', so that text could be read either as this file or as odd.png
  // with an option part.
  fs::copy_file(here / "cwd.png", here / "odd.png?x");
  fs::create_directories(here / "folder");
  const std::string saved = GetCurrentDirEx();
  ASSERT_TRUE(SetCurrentDirEx(here.string()));
  // The destructor restores the current folder even when an ASSERT leaves the test early.
  struct Restore {
    std::string dir;
    ~Restore() { SetCurrentDirEx(dir); }
  } restore{saved};

  const std::vector<std::string> texts = {
      "cwd.png", "cfg.png", "sub/deep.png", "sub//deep.png", "sub\\deep.png", "sub\\\\deep.png",
      "./cwd.png", "sub/../cwd.png", "none/../cwd.png", "cwd.png?size=3", "odd.png?x", "folder",
      "missing.png", (here / "cwd.png").string(), "//" + (here / "cwd.png").string().substr(1),
      "Storage=x", "a=b"};
  TGIS_Bitmap fallback;
  fallback.LoadFromFile((here / "cwd.png").string());
  // An empty name gives a configuration without a file; the second one lies in the other folder.
  for (const std::string& config : {std::string(), (other / "layer.ini").string()}) {
    TGIS_Ini ini(nullptr, config);
    for (const std::string& text : texts) {
      ini.getIniFile().WriteString("RodadUVO Layer", "Area.Bitmap", text);
      const TGIS_Bitmap* defaults[] = {nullptr, &fallback};
      // Each text is read with and without a default and must agree with ParamBitmap on the
      // resolved path: both found or both not, and the same path.
      for (const TGIS_Bitmap* def : defaults) {
        auto read = ini.ReadBitmap("Area.Bitmap", def);
        auto loaded = ParamBitmap(ini.ResolvePath(text), def);
        ASSERT_EQ(bool(read), bool(loaded)) << "config '" << config << "' text '" << text << "'";
        if (read) {
          EXPECT_EQ(read->getPath(), loaded->getPath()) << "config '" << config << "' text '" << text << "'";
        }
      }
    }
    // The folder's own pictures first, the current folder's behind them.
    ini.getIniFile().WriteString("RodadUVO Layer", "Area.Bitmap", "cwd.png");
    auto cwd = ini.ReadBitmap("Area.Bitmap", nullptr);
    ASSERT_TRUE(cwd) << config;
    // cwd.png exists only in the current folder, so both configurations find it there.
    EXPECT_EQ(cwd->getPath(), (here / "cwd.png").string());
    ini.getIniFile().WriteString("RodadUVO Layer", "Area.Bitmap", "sub/deep.png");
    auto deep = ini.ReadBitmap("Area.Bitmap", nullptr);
    ASSERT_TRUE(deep) << config;
    // sub/deep.png exists in both folders; with a configuration file, that file's own folder wins.
    EXPECT_EQ(deep->getPath(), ((config.empty() ? here : other) / "sub" / "deep.png").string());
    ini.getIniFile().WriteString("RodadUVO Layer", "Area.Bitmap", "missing.png");
    EXPECT_FALSE(ini.ReadBitmap("Area.Bitmap", nullptr)) << config;
    // A missing picture with a default gives the default's path.
    auto kept = ini.ReadBitmap("Area.Bitmap", &fallback);
    ASSERT_TRUE(kept) << config;
    EXPECT_EQ(kept->getPath(), fallback.getPath());
  }
}

TEST(Config, SaveKeepsBackupAndWritesThroughTemporary) {
  fs::path d = tempDir("configsave");
  fs::path f = d / "roads.ini";
  {
    TGIS_Ini ini(nullptr, f.string());
    ini.Save();  // nothing modified: nothing written
    EXPECT_FALSE(fs::exists(f));
    ini.WriteInteger("Width", 3);
    ini.Save();
    EXPECT_FALSE(fs::exists(d / "roads.~ini"));  // a new file has no backup
    // Lines end in CR LF, and an empty line follows the section.
    EXPECT_EQ(readFile(f), "[RodadUVO Layer]\r\nWidth=3\r\n\r\n");
    ini.WriteInteger("Width", 4);
    ini.Save();
    // The second save copies the previous content to roads.~ini, and the temporary roads.ini~tmp
    // is gone afterwards.
    EXPECT_EQ(readFile(d / "roads.~ini"), "[RodadUVO Layer]\r\nWidth=3\r\n\r\n");
    EXPECT_EQ(readFile(f), "[RodadUVO Layer]\r\nWidth=4\r\n\r\n");
    EXPECT_FALSE(fs::exists(d / "roads.ini~tmp"));
    EXPECT_FALSE(ini.getModified());
    // A failed write keeps the file, the mark and the content.
    ini.WriteInteger("Width", 5);
    // A folder at the temporary file's path makes the write fail.
    fs::create_directory(d / "roads.ini~tmp");
    EXPECT_THROW(ini.Save(), EStreamError);
    EXPECT_TRUE(ini.getModified());
    EXPECT_EQ(readFile(f), "[RodadUVO Layer]\r\nWidth=4\r\n\r\n");
    fs::remove(d / "roads.ini~tmp");
    // Reread loads the file again, so the unsaved 5 is dropped and 4 comes back.
    ini.Reread();
    EXPECT_EQ(ini.ReadInteger("Width", 0), 4);
  }
}

TEST(Config, DuplicateSectionFailsWithAMessage) {
  fs::path d = tempDir("configdup");
  // Section names are compared without case, so the second header repeats the first; the message
  // names the file and the line of the repeat.
  writeFile(d / "dup.ini", "[RodadUVO Layer]\r\na=1\r\n[rodaduvo layer]\r\nb=2\r\n");
  try {
    TGIS_Ini ini(nullptr, (d / "dup.ini").string());
    FAIL();
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(std::string(e.what()).find("dup.ini"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos);
  }
}

TEST(Config, ProjectLayersAndRebuild) {
  fs::path d = tempDir("project");
  // Layer sections are counted from 1 up to the first gap, so Layer12 is not a project layer;
  // Layer2 1 is layer 2's second section, and Foreign is not a layer section.
  writeFile(d / "p.kvzgp",
            "[RodadUVO]\r\nZoom=2\r\n\r\n"
            "[RodadUVO Layer1]\r\nName=Rivers\r\nPath=rivers.shp\r\n\r\n"
            "[RodadUVO Layer2]\r\nName=Roads\r\nPath=roads.shp\r\nLine.Width=3\r\n\r\n"
            "[RodadUVO Layer2 1]\r\nLine.Color=RED\r\n\r\n"
            "[RodadUVO Layer3]\r\nPath=dir\\\\lakes.shp\r\n\r\n"
            "[RodadUVO Layer12]\r\nName=Gone\r\nPath=gone.shp\r\n\r\n"
            "[Foreign]\r\nk=v\r\n\r\n");
  TGIS_IniProject prj(nullptr, (d / "p.kvzgp").string());
  EXPECT_EQ(prj.getPrjLayersCount(), 3);
  EXPECT_EQ(prj.getPrjLayerName(2), "Roads");
  // The doubled backslash in the file reads as one.
  EXPECT_EQ(prj.getPrjLayerPath(3), "dir\\lakes.shp");
  // Layer 1 has no key beyond Name and Path, and its configuration reads as its Path.
  EXPECT_EQ(prj.getPrjLayerConfig(1), "rivers.shp");
  EXPECT_EQ(prj.getCurrentSection(), "RodadUVO");

  FakeLayer roads("Roads", (d / "roads.shp").string());
  FakeLayer rivers("Rivers", (d / "rivers.shp").string());
  FakeLayer lakes("lakes", (d / "dir" / "lakes.shp").string());  // found by its Path
  FakeLayer temp("Temp", (d / "temp.shp").string(), false);
  FakeLayer fresh("Fresh", (d / "fresh.shp").string());
  prj.SetLayer(&roads);
  // Roads matches layer 2 by name, and that layer's two sections are Layer2 and Layer2 1.
  EXPECT_EQ(prj.getLayerNumber(), 2);
  EXPECT_EQ(prj.getSectionsCount(), 2);
  EXPECT_TRUE(prj.SetSection(1));
  // Section 1 is Layer2 1, where RED reads as 0xFF.
  EXPECT_EQ(prj.ReadColor("Line.Color", 0), 0xFFu);
  FakeLayer lower("roads", "");
  prj.SetLayer(&lower);  // names match with their case
  EXPECT_EQ(prj.getLayerNumber(), GIS_INI_NO_LAYER);
  EXPECT_EQ(prj.getCurrentSection(), "");

  FakeViewer v;
  v.layers = {&roads, &temp, &rivers, &lakes, &fresh};
  // Rebuilding renumbers the layer sections in viewer order and skips Temp, which is not
  // persistent: Roads becomes 1 with its second section renamed Layer1 1, Rivers becomes 2, lakes
  // 3, and Fresh a new 4; Gone, at Layer12, is dropped. Keys come out sorted, paths are relative
  // with '/', and Foreign stays last.
  prj.BuildProject(v);
  TGIS_Strings lines;
  prj.getIniFile().GetStrings(lines);
  TGIS_Strings expected{
      "[RodadUVO]", "Zoom=2", "",
      "[RodadUVO Layer1]", "Line.Width=3", "Name=Roads", "Path=roads.shp", "",
      "[RodadUVO Layer1 1]", "Line.Color=RED", "",
      "[RodadUVO Layer2]", "Name=Rivers", "Path=rivers.shp", "",
      "[RodadUVO Layer3]", "Name=lakes", "Path=dir/lakes.shp", "",
      "[RodadUVO Layer4]", "Name=Fresh", "Path=fresh.shp", "",
      "[Foreign]", "k=v", ""};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(prj.getModified());
}

// Rebuilding a project keeps values with blanks at either end, and values
// in quotes, in the project's own, a layer's and a foreign section, and the
// layer's name as given.
TEST(Config, ProjectRebuildKeepsValuesWhole) {
  fs::path d = tempDir("projectblanks");
  writeFile(d / "p.kvzgp",
            "[RodadUVO]\r\nTitle=\"  My map  \"\r\n\r\n"
            "[RodadUVO Layer1]\r\nName=Roads\r\nPath=roads.shp\r\nLabel.Value=\" x \"\r\nq=\"kept\"\r\n\r\n"
            "[Foreign]\r\nk=\" v\"\r\n\r\n");
  TGIS_IniProject prj(nullptr, (d / "p.kvzgp").string());
  // Quotes around a value are dropped on reading, and the blanks inside them are kept.
  EXPECT_EQ(prj.getIniFile().ReadString("RodadUVO", "Title", ""), "  My map  ");
  FakeLayer roads("Roads", (d / "roads.shp").string());
  FakeLayer spaced(" Spaced ", (d / "spaced.shp").string());
  FakeViewer v;
  v.layers = {&roads, &spaced};
  prj.BuildProject(v);
  TGIS_IniFile& ini = prj.getIniFile();
  EXPECT_EQ(ini.ReadString("RodadUVO", "Title", ""), "  My map  ");
  EXPECT_EQ(ini.ReadString("RodadUVO Layer1", "Label.Value", ""), " x ");
  // A quoted value without blanks at its ends keeps its quotes.
  EXPECT_EQ(ini.ReadString("RodadUVO Layer1", "q", ""), "\"kept\"");
  // The layer's name keeps its blanks at both ends.
  EXPECT_EQ(ini.ReadString("RodadUVO Layer2", "Name", ""), " Spaced ");
  EXPECT_EQ(ini.ReadString("Foreign", "k", ""), " v");
  prj.Save();
  // Reopening from disk shows that the saved form reads back the same.
  TGIS_IniProject back(nullptr, (d / "p.kvzgp").string());
  EXPECT_EQ(back.getPrjLayerName(2), " Spaced ");
  EXPECT_EQ(back.getIniFile().ReadString("RodadUVO Layer1", "Label.Value", ""), " x ");
}
