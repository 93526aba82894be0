// The values a feature's elements give its shapes: repeated and invalid
// values of typed fields, joined texts, the decimals a number field takes
// from its values, and the values shared by the shapes of one
// multi-geometry.
#include <gtest/gtest.h>

#include "GmlTestSupport.h"

namespace {

const char* const kSchema =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:complexType name=\"T\"><xsd:sequence>"
    "<xsd:element name=\"POP\" type=\"xsd:integer\"/><xsd:element name=\"AREA\" type=\"xsd:double\"/>"
    "</xsd:sequence></xsd:complexType></xsd:schema>";

std::string doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://www.rodaduvo.com/gml\">\n" +
         body + "</g:C>\n";
}

}  // namespace

TEST(GmlValues, RepeatedInvalidAndJoinedValues) {
  gml_test::Write("values.xsd", kSchema);
  const std::string path = gml_test::Write(
      "values.gml",
      doc("<gml:featureMember><g:F>"
          // a number, one that is no number (left out), one with decimals
          "<g:POP>5</g:POP><g:POP>x</g:POP><g:POP>2.50</g:POP>"
          // the last valid value of a float field
          "<g:AREA>1.5</g:AREA><g:AREA>bad</g:AREA>"
          // texts joined in order; names differing in case are one field
          "<g:NAME>a</g:NAME><g:NAME>b</g:NAME><g:name>c</g:name>"
          "<gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point></g:F></gml:featureMember>"
          "<gml:featureMember><g:F><g:POP>7</g:POP><g:NAME>d</g:NAME>"
          "<gml:MultiGeometry><gml:geometryMember><gml:Point><gml:coordinates>3,4</gml:coordinates></gml:Point>"
          "</gml:geometryMember><gml:geometryMember><gml:LineString><gml:coordinates>5,6 7,8</gml:coordinates>"
          "</gml:LineString></gml:geometryMember></gml:MultiGeometry></g:F></gml:featureMember>"));
  auto l = gml_test::Open(path);
  ASSERT_TRUE(l);
  ASSERT_GE(l->FindField("POP"), 0);
  EXPECT_EQ(l->FieldInfo(l->FindField("POP"))->FieldType, gisFieldTypeNumber);
  EXPECT_EQ(l->FieldInfo(l->FindField("POP"))->Decimal, 2);
  std::vector<std::string> rows;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) {
    TGIS_Shape* s = l->Shape();
    std::string row = std::to_string(s->GetNumPoints());
    for (const char* f : {"POP", "AREA", "NAME"}) {
      const TGIS_Variant v = l->GetFieldEx(s, f);
      row += std::string(" ") + f + "=" + (v.IsEmptyOrNull() ? std::string("-") : v.AsString());
    }
    rows.push_back(row);
  }
  // Each shape of the multi-geometry has the feature's values.
  EXPECT_EQ(rows, (std::vector<std::string>{"1 POP=2.5 AREA=1.5 NAME=abc", "1 POP=7 AREA=- NAME=d",
                                            "2 POP=7 AREA=- NAME=d"}));
}
