/*
 * Checks that the last error is turned into an ErrorMsg element, handed out once, and that
 * attribute text and real numbers are written correctly. SetLastErrorMsg stores a code and text in
 * state that outlives the call, and BuildErrorMsg reports and resets it, so the order of calls
 * matters.
 */
#include <gtest/gtest.h>
#include <rapidxml/rapidxml.hpp>

#include <string>

#include "infra/last_error.h"
#include "infra/xml_doc.h"

namespace {

// Hex escapes fix the bytes whatever encoding this source is compiled in.
TEST(ErrorMsg, NormalTextIsGbk) {
  EXPECT_EQ(std::string(kNormalText), "\xD5\xFD\xB3\xA3");
}

TEST(ErrorMsg, ReportsOnceThenSuccess) {
  SetLastErrorMsg(-1, "传入参数有误!");
  EXPECT_EQ(BuildErrorMsg(), "<ErrorMsg code=\"-1\" msg=\"传入参数有误!\"/>");
  EXPECT_EQ(BuildErrorMsg(), "<ErrorMsg code=\"0\" msg=\"正常\"/>");
  // An empty text is kept and not replaced by the normal one.
  SetLastErrorMsg(-1, "");
  EXPECT_EQ(BuildErrorMsg(), "<ErrorMsg code=\"-1\" msg=\"\"/>");
  SetLastErrorMsg(100, "行情数据缺失");
  // Reading the code does not use up the error: the next line still reports 100.
  EXPECT_EQ(GetLastErrorCode(), 100);
  EXPECT_EQ(BuildErrorMsg(), "<ErrorMsg code=\"100\" msg=\"行情数据缺失\"/>");
}

// Whatever the text, the element parses and gives the text back.
TEST(ErrorMsg, EscapesMarkupSoTheAnswerStaysWellFormed) {
  static const char* const texts[] = {
      "ORA-00942: table \"TCL_QUOTE\" does not exist",
      "a < b && c > d",
      "it's",
      "&amp; stays literal",
      "中文\"引号\"",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    SetLastErrorMsg(-1, text);
    // The wrapper makes ErrorMsg a child of the root, where XmlChild looks it up.
    std::string answer = "<out>" + BuildErrorMsg() + "</out>";
    XmlDocument doc;
    ASSERT_NO_THROW(doc.Parse(answer));
    EXPECT_EQ(XmlAttrText(XmlChild(doc.Root(), "ErrorMsg"), "msg"), text);
    EXPECT_EQ(XmlAttrText(XmlChild(doc.Root(), "ErrorMsg"), "code"), "-1");
  }
}

TEST(XmlWriter, AttributesAreEscapedAndRealsHaveSixDecimals) {
  std::string out = "<x";
  XmlAppendAttr(out, "code", "A'B<C>&\"");
  out += "/>";
  EXPECT_EQ(out, "<x code='A&apos;B&lt;C&gt;&amp;&quot;'/>");

  static const struct { double value; const char* text; } reals[] = {
      {1.0, "1.000000"},           {-0.5, "-0.500000"},   {1e-7, "0.000000"},
      {0.0000015, "0.000002"},     {2.5e-7, "0.000000"},
      {12345678.9, "12345678.900000"}, {1e20, "100000000000000000000.000000"},
  };
  for (const auto& r : reals) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(XmlFormatReal(r.value), r.text);
  }
  // The largest double has 309 digits before the point; the point and six decimals make 316.
  EXPECT_EQ(XmlFormatReal(1.7976931348623157e308).size(), 316u);
}

}  // namespace
