// Fuzzes the ISO 8211 reader: any bytes read as a module file, every data
// record's fields split into their occurrences and every subfield fetched
// as text and as a number (with the binary conversion forms tried on B
// subfields). Bad content must end in the engine's error, never a crash,
// a read past the buffer or a hang.
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/formats/exchange/iso8211/GisFileISO8211.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TGIS_FileSDTS_ISO8211 r("fuzz.ddf", std::vector<uint8_t>(data, data + size));
    // Binary subfields take a conversion form, as the transfer reader sets.
    static const char* forms[] = {"BI8", "BUI16", "BI24", "BI32", "BFP32", "BFP64", "B"};
    size_t k = 0;
    for (const auto& e : r.DDAEntries())
      if (TGIS_FileSDTS_DDAEntry* d = r.FindDDA(e.Tag))
        for (auto& f : d->Fields)
          if (f.Format == 'B') f.Conversion = forms[k++ % 7];
    std::vector<TGIS_FileSDTS_DirEntry> fields;
    while (r.ReadNextRecord(fields)) {
      for (const TGIS_FileSDTS_DirEntry& f : fields) {
        const TGIS_FileSDTS_DDAEntry* d = r.FindDDA(f.Tag);
        if (!d) continue;
        for (const TGIS_FileSDTS_Occurrence& o : TGIS_FileSDTS_ISO8211::parseMultiple(*d, f.Data)) {
          for (size_t i = 0; i < o.Raw.size(); ++i) {
            double v;
            o.RealAt(i, v);
            int32_t n;
            o.Integer((*o.Fields)[i].Label, n);
          }
        }
        TGIS_FileSDTS_ISO8211::parseSingle(*d, f.Data);
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
