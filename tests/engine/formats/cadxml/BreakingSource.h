#pragma once
// A source layer for the XML writers' failure tests: its walk breaks after
// its first shape.
#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisLayerVector.h"

class BreakingSource : public TGIS_LayerVector {
public:
  int steps = 0;
  void MoveNext() override {
    if (++steps == 2) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, "source", 0);
    TGIS_LayerVector::MoveNext();
  }
};

#include <stdexcept>

#include "platform/OpenInfo.h"

// Files from the disk until broken is set; then every open fails the way
// how says: refused by the system, too large, gone, or the source throws.
class BreakingFiles : public cc::files::FileSource {
public:
  enum How { Refused, TooLarge, Missing, Throws };
  explicit BreakingFiles(How h) : how(h) {}
  How how;
  bool broken = false;
  cc::files::ReadOutcome Open(const std::string& path, uint64_t maxBytes, cc::files::InputFile& out) const override {
    if (!broken) return cc::files::DiskFiles()->Open(path, maxBytes, out);
    out.Close();
    switch (how) {
      case Refused: return {cc::files::ReadStatus::Failed, 5 /* EIO */};
      case TooLarge: return {cc::files::ReadStatus::TooLarge, 0};
      case Missing: return {cc::files::ReadStatus::Missing, 2 /* ENOENT */};
      case Throws: break;
    }
    throw std::runtime_error("the source broke");
  }
  std::vector<std::string> List(const std::string& folder) const override {
    return cc::files::DiskFiles()->List(folder);
  }
};
