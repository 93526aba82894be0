// The first bytes of an XML document as the format checks (GPX, KML, GML)
// read them: the view without a copy gives what the plain conversion gives
// for every encoding the checks know, and the checks answer as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The text in UTF-16 (little or big end first), with or without a mark.
std::vector<uint8_t> utf16(const std::string& s, bool little, bool mark) {
  std::vector<uint8_t> out;
  if (mark) out = little ? std::vector<uint8_t>{0xFF, 0xFE} : std::vector<uint8_t>{0xFE, 0xFF};
  for (unsigned char c : s) {
    const unsigned unit = c == '#' ? 0x00E9 : c;  // '#' stands for a letter outside ASCII
    if (little) out.insert(out.end(), {uint8_t(unit & 0xFF), uint8_t(unit >> 8)});
    else out.insert(out.end(), {uint8_t(unit >> 8), uint8_t(unit & 0xFF)});
  }
  return out;
}

// The conversion as plainly written: every unit of a UTF-16 head a byte,
// other heads copied as they are.
std::string plainHeadText(const std::vector<uint8_t>& b) {
  const size_t n = b.size();
  int little = -1;
  size_t at = 0;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) little = 1, at = 2;
  else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) little = 0, at = 2;
  else if (n >= 4 && b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0) little = 1;
  else if (n >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?') little = 0;
  if (little < 0) return std::string(b.begin(), b.end());
  std::string out;
  for (; at + 1 < n; at += 2) {
    const unsigned unit = little ? b[at] | b[at + 1] << 8 : b[at] << 8 | b[at + 1];
    out += unit < 0x80 ? char(unit) : 'x';
  }
  return out;
}

struct HeadCase {
  const char* what;
  std::vector<uint8_t> head;
  const char* root;  // GisXmlRootName
  cc::FormatMatch gpx, kml, gml;
};

}  // namespace

TEST(GpxXmlHead, ViewGivesWhatThePlainConversionGives) {
  using M = cc::FormatMatch;
  const std::string gpx = "<?xml version=\"1.0\"?><gpx version=\"1.1\">";
  const std::string kml = "<?xml version=\"1.0\"?><!-- c --><kml xmlns=\"x\">";
  const std::string gml = "<?xml version=\"1.0\"?><wfs:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\">";
  const std::vector<HeadCase> cases = {
      {"empty", {}, "", M::No, M::No, M::No},
      {"one byte", bytesOf("<"), "?", M::Maybe, M::Maybe, M::Maybe},
      {"gpx, 8-bit", bytesOf(gpx), "gpx", M::Yes, M::No, M::No},
      {"gpx, UTF-8 mark", bytesOf("\xEF\xBB\xBF" + gpx), "gpx", M::Yes, M::No, M::No},
      {"kml, 8-bit", bytesOf(kml), "kml", M::No, M::Yes, M::No},
      {"gml, 8-bit", bytesOf(gml), "FeatureCollection", M::No, M::No, M::Yes},
      {"gpx, UTF-16LE mark", utf16(gpx, true, true), "gpx", M::Yes, M::No, M::No},
      {"gpx, UTF-16BE mark", utf16(gpx, false, true), "gpx", M::Yes, M::No, M::No},
      {"kml, UTF-16LE no mark", utf16(kml, true, false), "kml", M::No, M::Yes, M::No},
      {"gml, UTF-16BE no mark", utf16(gml, false, false), "FeatureCollection", M::No, M::No, M::Yes},
      {"mark only", {0xFF, 0xFE}, "", M::No, M::No, M::No},
      {"cut inside a unit", [&] {
         std::vector<uint8_t> b = utf16(kml, true, true);
         b.pop_back();
         return b;
       }(), "kml", M::No, M::Yes, M::No},
      {"letters outside ASCII", utf16("<?xml?><g#x>", false, true), "gxx", M::No, M::No, M::Maybe},
      {"root cut off", bytesOf("<?xml version=\"1.0\"?><gp"), "?", M::Maybe, M::Maybe, M::Maybe},
      {"no XML", bytesOf("Version 300\nColumns 1\n"), "", M::No, M::No, M::No},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const cc::ByteView head(c.head.data(), c.head.size());
    const std::string plain = plainHeadText(c.head);
    std::string converted = "left from before";
    const std::string_view view = GisXmlHeadView(head, converted);
    EXPECT_EQ(std::string(view), plain);
    EXPECT_EQ(GisXmlHeadText(head), plain);
    // An 8-bit head is looked at where it lies.
    if (!c.head.empty() && plain == std::string(c.head.begin(), c.head.end())) {
      EXPECT_EQ(static_cast<const void*>(view.data()), static_cast<const void*>(c.head.data()));
    }
    EXPECT_EQ(GisXmlRootName(head), c.root);
    EXPECT_EQ(GisIdentifyGPX(head), c.gpx);
    EXPECT_EQ(GisIdentifyKML(head), c.kml);
    EXPECT_EQ(GisIdentifyGML(head), c.gml);
  }
}
