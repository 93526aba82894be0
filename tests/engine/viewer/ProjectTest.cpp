// Project files: a project saves, opens and equals itself; damaged files
// and missing layers give the catalogue's errors; saving replaces the file
// as a whole and keeps the backup; a failed "save as" changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "LayerFileSupport.h"

using namespace viewer_test;

namespace {

class Project : public TestFormats {
protected:
  // A viewer with two layers read from files of the test format.
  void fill(TGIS_Viewer& v) {
    v.SetBounds(200, 100);
    v.Add(GisCreateLayer("", layerFile("land.tly", GisExtent(0, 0, 200, 100), 0xFF0000)));
    v.Add(GisCreateLayer("", layerFile("lake.tly", GisExtent(50, 20, 90, 60), 0x0000FF)));
    v.FullExtent();
    v.Layers[1]->setTransparency(40);
    v.Layers[1]->Caption = "Lake one";
    v.Layers[0]->Active = false;
    v.setColor(0x00FFEE);
  }
  static uint64_t inode(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
  }
};

}  // namespace

TEST_F(Project, TwoLayersSaveOpenAndEqualThemselves) {
  TGIS_Viewer a;
  fill(a);
  a.setVisibleExtent(GisExtent(40, 10, 120, 50));
  const TGIS_Extent shown = a.getVisibleExtent();
  a.SaveProjectAs(file("map.kvzgp"));
  EXPECT_EQ(a.ProjectPath, file("map.kvzgp"));
  EXPECT_FALSE(a.Modified);
  const std::string text = read(file("map.kvzgp"));
  EXPECT_NE(text.find("[RodadUVO Layer2]"), std::string::npos);
  EXPECT_NE(text.find("Path=land.tly"), std::string::npos) << "relative to the project";

  TGIS_Viewer b;
  b.SetBounds(200, 100);
  const TColor before = b.Color;
  b.Open(file("map.kvzgp"));
  ASSERT_EQ(b.Layers.size(), 2u);
  EXPECT_FALSE(b.Modified);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(b.Layers[i]->Name, a.Layers[i]->Name);
    EXPECT_EQ(b.Layers[i]->Path, a.Layers[i]->Path);
    EXPECT_EQ(b.Layers[i]->Caption, a.Layers[i]->Caption);
    EXPECT_EQ(b.Layers[i]->Transparency, a.Layers[i]->Transparency);
    EXPECT_EQ(b.Layers[i]->Active, a.Layers[i]->Active);
    EXPECT_TRUE(GisIsSameExtent(b.Layers[i]->Extent, a.Layers[i]->Extent));
  }
  EXPECT_EQ(b.Color, TColor(0x00FFEE));
  const TGIS_Extent e = b.getVisibleExtent();
  EXPECT_NEAR(e.XMin, shown.XMin, 1e-9);
  EXPECT_NEAR(e.YMax, shown.YMax, 1e-9);
  // Saved again elsewhere, the project text is the same.
  b.SaveProjectAs(file("again.kvzgp"));
  EXPECT_EQ(read(file("again.kvzgp")), text);
  // Closing gives the colour of before the project back.
  b.Close();
  EXPECT_EQ(b.Color, before);
}

TEST_F(Project, DamagedFilesAndMissingLayersGiveTheCatalogueErrors) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  write("twice.kvzgp", "[RodadUVO]\r\nUnits=nil\r\n[RodadUVO Layer1]\r\nPath=a.tly\r\n[RodadUVO]\r\n");
  try {
    v.Open(file("twice.kvzgp"));
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0090 ") << e.what();
    EXPECT_NE(std::string(e.what()).find("twice.kvzgp"), std::string::npos);
  }
  EXPECT_TRUE(v.Layers.empty());
  EXPECT_FALSE(v.Modified);

  layerFile("one.tly", GisExtent(0, 0, 10, 10), 0xFF);
  layerFile("two.tly", GisExtent(0, 0, 20, 20), 0xFF00);
  write("broken.tly", "TESTLAYER 0 0\n");
  write("three.kvzgp",
        "[RodadUVO]\r\n[RodadUVO Layer1]\r\nPath=one.tly\r\n[RodadUVO Layer2]\r\nPath=two.tly\r\n"
        "[RodadUVO Layer3]\r\nPath=gone.tly\r\n[RodadUVO Layer4]\r\nPath=broken.tly\r\n");
  try {
    v.Open(file("three.kvzgp"), true);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.substr(0, 5), "0083 ") << m;
    EXPECT_NE(m.find("broken"), std::string::npos) << m;
    // A missing file is the layer its extension names, and its open says
    // what is wrong, with the file's name.
    EXPECT_NE(m.find("gone.tly"), std::string::npos) << m;
  }
  EXPECT_EQ(v.Layers.size(), 2u);
  // Opened alone, a missing or damaged file raises its own error: the
  // viewer stays empty but does not stay silent.
  for (const char* name : {"gone.tly", "broken.tly"}) {
    SCOPED_TRACE(name);
    try {
      v.Open(file(name));
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    EXPECT_TRUE(v.Layers.empty());
  }
  // Without strictness a missing file is passed over silently; the broken
  // one still reports.
  write("four.kvzgp",
        "[RodadUVO]\r\n[RodadUVO Layer1]\r\nPath=one.tly\r\n[RodadUVO Layer2]\r\nPath=gone.tly\r\n");
  EXPECT_NO_THROW(v.Open(file("four.kvzgp"), false));
  EXPECT_EQ(v.Layers.size(), 1u);
  // Without visible extent keys the project shows its full extent.
  EXPECT_NEAR(GisCenterPoint(v.getVisibleExtent()).X, 5, 1e-9);
  EXPECT_DOUBLE_EQ(v.Zoom, v.FullExtentZoom());
}

TEST_F(Project, SavesReplaceTheFileAndKeepTheBackup) {
  TGIS_Viewer v;
  fill(v);
  v.SaveProjectAs(file("map.kvzgp"));
  const std::string first = read(file("map.kvzgp"));
  const uint64_t firstInode = inode(file("map.kvzgp"));
  v.Layers[1]->setTransparency(70);
  v.Modified = true;
  v.SaveProject();
  // A new file took the name; the old one lives on as the backup, whole.
  EXPECT_NE(inode(file("map.kvzgp")), firstInode);
  EXPECT_EQ(inode(file("map.~kvzgp")), firstInode);
  EXPECT_EQ(read(file("map.~kvzgp")), first);
  EXPECT_NE(read(file("map.kvzgp")).find("Transparency=70"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file("map.kvzgp~tmp")));
  EXPECT_FALSE(v.Modified);
  EXPECT_FALSE(v.MustSave());
}

TEST_F(Project, AFailedSaveAsKeepsTheProjectAndItsChanges) {
  TGIS_Viewer v;
  fill(v);
  v.SaveProjectAs(file("map.kvzgp"));
  TGIS_IniProject* kept = v.ProjectFile.get();
  v.Layers[1]->setTransparency(70);
  v.Modified = true;
  EXPECT_ANY_THROW(v.SaveProjectAs(file("no/such/folder/map.kvzgp")));
  EXPECT_EQ(v.ProjectFile.get(), kept);
  EXPECT_EQ(v.ProjectPath, file("map.kvzgp"));
  EXPECT_TRUE(v.Modified);
  EXPECT_TRUE(v.MustSave());
  // The project still saves where it was.
  v.SaveProject();
  EXPECT_NE(read(file("map.kvzgp")).find("Transparency=70"), std::string::npos);
}

TEST_F(Project, ASingleLayerFileOpensAlone) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  v.Open(layerFile("solo.tly", GisExtent(0, 0, 50, 50), 0xFF));
  ASSERT_EQ(v.Layers.size(), 1u);
  EXPECT_EQ(v.ProjectFile, nullptr);
  EXPECT_NO_THROW(v.Open(file("unknown.xyz")));
  EXPECT_TRUE(v.Layers.empty());
  EXPECT_THROW(v.Open(write("bad.tly", "TESTLAYER x\n")), EGIS_Exception);
  EXPECT_TRUE(v.Layers.empty());
}

TEST_F(Project, HostileValuesOpenWithoutHarm) {
  layerFile("one.tly", GisExtent(0, 0, 10, 10), 0xFF);
  write("hostile.kvzgp",
        "[RodadUVO]\r\nVisibleExtent.XMin=nan\r\nVisibleExtent.XMax=1e308\r\n"
        "VisibleExtent.YMin=-inf\r\nVisibleExtent.YMax=abc\r\nCodePage=x\r\n"
        "[RodadUVO Layer1]\r\nPath=one.tly\r\n[RodadUVO Layer2]\r\nPath=/dev/zero\r\n"
        "[RodadUVO Layer3]\r\nPath=../../../../no/such\r\n");
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  try {
    v.Open(file("hostile.kvzgp"), true);
  } catch (const EGIS_Exception&) {
  }
  ASSERT_EQ(v.Layers.size(), 1u);
  const TGIS_Extent e = v.getVisibleExtent();
  for (double c : {e.XMin, e.YMin, e.XMax, e.YMax}) EXPECT_TRUE(std::isfinite(c));
  EXPECT_GT(v.Zoom, 0);
}
