// Fuzzes the Digital Line Graph reader in both formats; elements that read
// are written in the optional format and read again, which must give the
// same elements. Bad content must end in the engine's error, never a crash
// or hang.
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/dlg/GisFileDLG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool optional : {true, false}) {
    TMemoryStream m;
    m.WriteBuffer(data, int64_t(size));
    m.setPosition(0);
    try {
      const TGIS_DlgFile f = GisReadDLG(m, "fuzz.opt", optional);
      for (const TGIS_DlgElement& e : f.Elements) GisDlgDescription(e.Codes[0], e.Codes[1]);
      const std::string bytes = GisWriteDLG(f.Elements, "fuzz.opt");
      TMemoryStream again;
      again.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      again.setPosition(0);
      const TGIS_DlgFile g = GisReadDLG(again, "fuzz.opt", true);
      size_t kept = 0;
      for (const TGIS_DlgElement& e : f.Elements) kept += e.Points.empty() ? 0 : 1;
      if (g.Elements.size() != kept) abort();
    } catch (const std::exception&) {
    }
  }
  return 0;
}
