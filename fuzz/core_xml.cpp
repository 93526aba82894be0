// The XML reader over any bytes, with a handler that reads every event.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/GisXML.h"

namespace {
// Adds up the size of every name, attribute value and trimmed text, so each string the reader
// hands over is read through; the sum is never checked.
struct Touch : T_SaxHandler {
  size_t n = 0;
  void StartElement(const std::string& u, const std::string& l, const std::string& q,
                    const T_SaxAttributes& a) override {
    n += u.size() + l.size() + q.size();
    for (int32_t i = 0; i < a.getLength(); ++i) n += a.getLocalName(i).size() + a.getValue(i).size();
    n += a.getValueFromLocalName("id").size();
  }
  void Characters(const std::string& t) override { n += remove_whites_fast(t).size(); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Touch h;
  TGIS_XML xml(&h);
  // Text is capped at 1 << 20 bytes; only the reader's own error is caught.
  xml.setMaxTextBytes(1 << 20);
  try {
    xml.ParseText(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const EGIS_XmlError&) {
  }
  return 0;
}
