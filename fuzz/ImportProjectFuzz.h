// Shared by the fuzz targets of the foreign project readers (MapInfo
// workspaces, ArcView 3 and ArcExplorer projects): the input is the project
// file, held in memory in a folder beside a small MIF table ("a.mif" with
// a region, a point and a line) that projects may name, so that its layer
// opens and takes the project's styles. Nothing is read from the disk. Bad
// content must end in the engine's error, never a crash, a read past a
// buffer or a hang.
//
// Each target's options file turns libFuzzer's entropic schedule off: its
// bookkeeping (InputCorpus::UpdateFeatureFrequency, for every coverage
// feature of every run) took 64 % of a .WOR run and about half of an .APR
// or .AEP run, libFuzzer's own time, not the importers'.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisImportProject.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "platform/OpenInfo.h"

namespace import_fuzz {

inline std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The MIF table beside every project (its text lives as long as the run).
constexpr std::string_view kMif =
    "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\nColumns 1\n"
    "  NAME Char(10)\nData\n\nRegion 1\n  5\n0 0\n0 10\n10 10\n10 0\n"
    "0 0\nPoint 5 5\nLine 0 0 10 10\n";
constexpr std::string_view kMid = "\"a\"\n\"b\"\n\"c\"\n";

inline int Run(const uint8_t* data, size_t size, const std::string& extension) {
  static const bool registered = (GisRegisterLayerFormats(), true);
  (void)registered;
  static TGIS_ViewerHostNull host;
  static TGIS_Bitmap bitmap;
  static std::unique_ptr<TGIS_Viewer> viewer = [] {
    bitmap.setImage(gdi::Image(64, 64));
    auto v = std::make_unique<TGIS_Viewer>(bitmap);
    v->setHost(&host);
    return v;
  }();
  // The bytes are read in place, never copied into the set.
  auto files = std::make_shared<cc::files::MemoryFiles>();
  const std::string project = "/fuzz/project" + extension;
  files->AddView(project, {data, size});
  files->AddView("/fuzz/a.mif", bytes(kMif));
  files->AddView("/fuzz/a.mid", bytes(kMid));
  try {
    TGIS_ImportProject importer(viewer.get(), files);
    importer.Import(project);
  } catch (const std::exception&) {
  }
  // The layers go with the run: libFuzzer runs an input again (and looks
  // for leaks) whenever a run ends holding more allocations than it began
  // with, which the layers kept until the next import's Close made of
  // every run.
  viewer->Close();
  return 0;
}

}  // namespace import_fuzz
