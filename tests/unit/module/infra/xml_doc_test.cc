/*
 * Checks the XML helpers at their limits: how deeply a document may nest, and what happens to a
 * number that is not finite. Nested builds the deep texts, which XmlDocument and ResultSet must
 * both refuse with a RapidXML parse_error. On the writing side, XmlAppendReal and XmlFormatReal
 * must throw NonFiniteFigure for NaN and the infinities.
 */
#include "infra/xml_doc.h"

#include <gtest/gtest.h>
#include <rapidxml/rapidxml.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "infra/result_set.h"

namespace {

// Writes the opening parts first, each followed by the filler, then the closing parts: 2 levels of
// "(" and ")" with "-" between give "(-(-))".
std::string Nested(int levels, const std::string& open, const std::string& close,
                   const std::string& between = "") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open + between;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// RapidXML descends one stack frame per element level: a document deeper than the
// limit is refused before it is parsed, however its markup tries to hide the levels.
TEST(XmlDocument, RefusesDocumentsNestedTooDeeply) {
  // The self-closed case puts kMaxXmlDepth siblings under one root. It is only two levels deep,
  // but would be refused if each sibling added a level.
  static const struct { const char* name; std::string text; bool refused; } cases[] = {
      {"at the limit", Nested(kMaxXmlDepth, "<a>", "</a>"), false},
      {"one below", Nested(kMaxXmlDepth + 1, "<a>", "</a>"), true},
      {"deep", Nested(70000, "<a>", "</a>"), true},
      {"self-closed children do not count", "<r>" + Nested(kMaxXmlDepth, "<b/>", "") + "</r>", false},
      // None of these ends an element for the parser.
      {"closing tags in comments", Nested(kMaxXmlDepth + 1, "<a>", "</a>", "<!-- </a> -->"), true},
      {"closing tags in CDATA", Nested(kMaxXmlDepth + 1, "<a>", "</a>", "<![CDATA[</a>]]>"), true},
      {"'/>' in attribute values", Nested(kMaxXmlDepth + 1, "<a v='/>' w=\"/>\">", "</a>"), true},
      {"quotes in attribute names", Nested(kMaxXmlDepth + 1, "<a x'y='1'>", "</a>"), true},
      {"processing instructions", Nested(kMaxXmlDepth + 1, "<a>", "</a>", "<?pi </a> ?>"), true},
      {"document type", "<!DOCTYPE r [<!ENTITY x '</a>'>]>" + Nested(kMaxXmlDepth + 1, "<a>", "</a>"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmlDocument doc;
    if (!c.refused) {
      EXPECT_NO_THROW(doc.Parse(c.text));
      EXPECT_NE(doc.Root(), nullptr);
      continue;
    }
    try {
      doc.Parse(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const rapidxml::parse_error& e) {
      // The message sets a refusal for depth apart from an ordinary syntax error of the same type.
      EXPECT_STREQ(e.what(), kXmlTooDeep);
    }
    EXPECT_EQ(doc.Root(), nullptr);
  }
  // A malformed text keeps the parser's own description.
  XmlDocument doc;
  try {
    doc.Parse("<a><b></a");
    ADD_FAILURE() << "parsed";
  } catch (const rapidxml::parse_error& e) {
    EXPECT_STREQ(e.what(), "expected >");
  }
}

TEST(ResultSet, RefusesAnswersNestedTooDeeply) {
  ResultSet rs;
  EXPECT_THROW(rs.Parse(Nested(kMaxXmlDepth + 1, "<a>", "</a>")), rapidxml::parse_error);
  // The same object must accept a normal answer after a refusal.
  EXPECT_NO_THROW(rs.Parse("<DATAPACKET><METADATA><FIELD attrname='x' fieldtype='1' WIDTH='1'/>"
                           "</METADATA><ROWDATA><ROW c0='1'/></ROWDATA></DATAPACKET>"));
  EXPECT_EQ(rs.RowCount(), 1u);
}

TEST(XmlWriter, NoAnswerHoldsNanOrInf) {
  static const double kNotFinite[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity()};
  for (double value : kNotFinite) {
    SCOPED_TRACE(value);
    std::string out = "<x";
    try {
      XmlAppendReal(out, "hei", value);
      ADD_FAILURE() << out;
    } catch (const NonFiniteFigure& e) {
      EXPECT_EQ(e.figure(), "hei");
    }
    // The value has to be checked before anything is appended, or the caller would keep half an
    // attribute in its output.
    EXPECT_EQ(out, "<x");
    EXPECT_THROW(XmlFormatReal(value), NonFiniteFigure);
  }
  std::string out = "<x";
  XmlAppendReal(out, "beta", -0.5);
  EXPECT_EQ(out, "<x beta='-0.500000'");
}

}  // namespace
