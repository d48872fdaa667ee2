/*
 * Checks ResultSet from several sides: typed reading of cells, ownership of an adopted buffer,
 * field lookup, broken or unusual documents, and agreement with RapidXML. Most tests hand XML text
 * to Parse or Adopt, then read cells of the row under the cursor, stepping with Next until IsEof.
 * The last two tests run one text through both ReadWithRapidXml and ReadWithResultSet and compare
 * the Reading values or the parse error messages. The adoption test counts releases in the global
 * g_released, so it resets that counter first.
 */
#include "infra/result_set.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "infra/xml_doc.h"

#include <gtest/gtest.h>
#include <rapidxml/rapidxml.hpp>

namespace {

// Holds the same three fields as kQuotes but no rows, so a test can tell known fields without data
// from nothing parsed at all.
constexpr const char* kThreeFieldsNoRows =
    "<DATAPACKET><METADATA><FIELD attrname='vc_inter_code' fieldtype='1' WIDTH='16'/>"
    "<FIELD attrname='l_date' fieldtype='2' WIDTH='10'/>"
    "<FIELD attrname='en_close_price' fieldtype='3' WIDTH='20'/></METADATA>"
    "<ROWDATA></ROWDATA></DATAPACKET>";

// Cells belong to fields by position, not by attribute name: x, y and z in the third row still
// fill the three fields, and the fourth attribute is dropped. The second row adds an entity to
// decode and leaves out its last cell.
constexpr const char* kQuotes =
    "<DATAPACKET>\n  <METADATA>\n"
    "    <FIELD attrname='vc_inter_code' fieldtype='1' WIDTH='16'/>\n"
    "    <FIELD attrname='l_date' fieldtype='2' WIDTH='10'/>\n"
    "    <FIELD attrname='en_close_price' fieldtype='3' WIDTH='20'/>\n"
    "  </METADATA>\n  <ROWDATA>\n"
    "    <ROW c0='600000SS' c1='20240102' c2='10.25'/>\n"
    "    <ROW c0='A&amp;B' c1='20240103'/>\n"
    "    <ROW x='000001SZ' y='20240104' z='-3.5' extra='ignored'/>\n"
    "  </ROWDATA>\n</DATAPACKET>";

TEST(ResultSet, ReadsRowsColumnsAndMissingCells) {
  ResultSet rs;
  rs.Parse(kQuotes);
  ASSERT_EQ(rs.Fields().size(), 3u);
  EXPECT_EQ(rs.Fields()[1].name, "l_date");
  EXPECT_EQ(rs.Fields()[2].fieldType, 3);
  EXPECT_EQ(rs.Fields()[0].width, 16);

  struct Row { const char* code; int32_t date; const char* price; double real; };
  const Row expected[] = {
      {"600000SS", 20240102, "10.25", 10.25},
      {"A&B", 20240103, "", 0.0},  // fewer attributes than fields: ""
      {"000001SZ", 20240104, "-3.5", -3.5},
  };
  for (const Row& row : expected) {
    SCOPED_TRACE(row.code);
    // Must be an ASSERT: past the last row the lookups below return null, and they are
    // dereferenced.
    ASSERT_FALSE(rs.IsEof());
    const FieldValue* code = rs.FieldByName("vc_inter_code");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->AsString(), row.code);
    EXPECT_EQ(rs.FieldByName("l_date")->AsInteger(), row.date);
    EXPECT_EQ(rs.FieldByName("en_close_price")->AsString(), row.price);
    EXPECT_DOUBLE_EQ(rs.FieldByIndex(2)->AsReal(), row.real);
    rs.Next();
  }
  EXPECT_TRUE(rs.IsEof());
  rs.Next();  // past the end stays there
  EXPECT_TRUE(rs.IsEof());
  EXPECT_EQ(rs.FieldByIndex(0), nullptr);
}

TEST(ResultSet, ReadsRealsAsAtofDoes) {
  // Besides plain decimals these cover negative zero, the smallest subnormal, a leading blank,
  // trailing letters, hexadecimal, overflow and underflow. For example, 12abc reads as 12, abc as
  // 0 and 0x1p3 as 8.
  static const char* const kTexts[] = {
      "10.25", "-3.5", "0", "-0", "1e-06", "0.1", "3500.2", "123456789012", "5e-324",
      "0.30000000000000004", " 7.5", "+2", "12abc", "", "abc", "0x1p3", "1e400", "-1e400",
      "1e-400", "inf", "nan", ".5", "5.",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    ResultSet rs;
    // The texts can be pasted in unescaped because none holds a quote, an ampersand or an angle
    // bracket.
    rs.Parse("<D><METADATA><F attrname='x'/></METADATA><ROWDATA><R c0='" + std::string(text) +
             "'/></ROWDATA></D>");
    const double expected = std::atof(text);
    const double actual = rs.FieldByIndex(0)->AsReal();
    // NaN has many bit patterns, so only its being NaN is compared. Other values must match bit
    // for bit, which also tells -0 from 0, a difference that == would miss.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(actual));
    } else {
      EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0) << actual << " " << expected;
    }
  }
}

int g_released = 0;
// Releases with free because the adopted texts come from strdup, and counts calls so that a missed
// or repeated release shows as a wrong total.
void CountedFree(char* text) {
  ++g_released;
  std::free(text);
}

TEST(ResultSet, ReadsAnAdoptedTextAndFreesItOnce) {
  g_released = 0;
  {
    ResultSet rs;
    rs.Adopt(strdup(kQuotes), CountedFree);
    ASSERT_EQ(rs.RowCount(), 3u);
    EXPECT_EQ(rs.FieldByName("vc_inter_code")->AsString(), "600000SS");
    rs.Next();
    EXPECT_EQ(rs.FieldByIndex(0)->AsString(), "A&B");
    // Reading cells and moving the cursor must not release the buffer; it stays owned until the
    // next answer or the destructor.
    EXPECT_EQ(g_released, 0);
    rs.Parse(std::string(kThreeFieldsNoRows));  // a new answer frees the adopted one
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(rs.Fields().size(), 3u);
    rs.Adopt(strdup(kQuotes), CountedFree);
    // The move hands over the second adopted buffer. Both objects are destroyed at the end of the
    // block, yet the count may rise only from 1 to 2.
    ResultSet moved = std::move(rs);
    EXPECT_EQ(moved.FieldByIndex(1)->AsInteger(), 20240102);
  }
  EXPECT_EQ(g_released, 2);

  ResultSet none;
  none.Adopt(nullptr, CountedFree);  // no text: no root, nothing to free
  EXPECT_TRUE(none.Fields().empty());
  EXPECT_EQ(none.RowCount(), 0u);
  EXPECT_EQ(g_released, 2);

  ResultSet malformed;
  // The text breaks off inside an attribute value, after a row has begun; that unfinished row must
  // not be counted.
  EXPECT_THROW(malformed.Adopt(strdup("<D><ROWDATA><R c0='1"), CountedFree),
               rapidxml::parse_error);
  EXPECT_EQ(malformed.RowCount(), 0u);
}

TEST(ResultSet, NoRowsIsEofAtOnce) {
  ResultSet rs;
  rs.Parse(kThreeFieldsNoRows);
  EXPECT_TRUE(rs.IsEof());
  // A cell needs a current row, so this is null at the end, while FindField looks up the field
  // list alone and still answers 1.
  EXPECT_EQ(rs.FieldByName("l_date"), nullptr);
  EXPECT_EQ(rs.FindField("l_date"), 1);
}

TEST(ResultSet, FindsFieldsCaseInsensitivelyFirstMatchWins) {
  ResultSet rs;
  rs.Parse(
      "<D><METADATA><F attrname='vc_inter_code'/><F attrname='L_DATE'/><F attrname='l_date'/>"
      "</METADATA><ROWDATA><R a='x' b='first' c='second'/></ROWDATA></D>");
  // L_DATE stands before l_date in the metadata, so both spellings give index 1 and index 2 is not
  // reachable by name. A mere prefix such as vc_inter_cod must not match.
  static const struct { const char* name; int32_t index; } cases[] = {
      {"VC_INTER_CODE", 0}, {"vc_inter_code", 0}, {"Vc_Inter_Code", 0},
      {"l_date", 1},        {"L_DATE", 1},        {"missing", -1},
      {"", -1},             {"vc_inter_cod", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rs.FindField(c.name), c.index);
  }
  EXPECT_EQ(rs.FieldByName("l_date")->AsString(), "first");
  EXPECT_EQ(rs.FieldByName("missing"), nullptr);
  EXPECT_EQ(rs.FieldByIndex(-1), nullptr);
  EXPECT_EQ(rs.FieldByIndex(3), nullptr);
}

TEST(ResultSet, ShapesWithoutMetadataOrRowdata) {
  // Rows count even when no fields are described, and an empty text is an empty result rather than
  // an error.
  static const struct { const char* text; std::size_t fields; std::size_t rows; } cases[] = {
      {"<D><ROWDATA><R a='1'/></ROWDATA></D>", 0, 1},
      {"<D><METADATA><F attrname='a'/></METADATA></D>", 1, 0},
      {"<D/>", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ResultSet rs;
    rs.Parse(c.text);
    EXPECT_EQ(rs.Fields().size(), c.fields);
    EXPECT_EQ(rs.RowCount(), c.rows);
    EXPECT_EQ(rs.IsEof(), c.rows == 0);
  }
}

TEST(ResultSet, MalformedAnswerLeavesNothingToRead) {
  ResultSet rs;
  // A good answer is read first, so that fields or rows surviving the failed parse below would be
  // noticed.
  rs.Parse(kQuotes);
  EXPECT_THROW(rs.Parse("<D><METADATA><F attrname='a'/></METADATA><ROWDATA><R a='1'"),
               rapidxml::parse_error);
  EXPECT_TRUE(rs.Fields().empty());
  EXPECT_EQ(rs.RowCount(), 0u);
  EXPECT_FALSE(rs.IsEof());  // cursor 0: before any row
  // Although IsEof is false, no row lies under the cursor, so the lookups must return null.
  EXPECT_EQ(rs.FieldByIndex(0), nullptr);
  EXPECT_EQ(rs.FieldByName("a"), nullptr);
  rs.Parse(kThreeFieldsNoRows);  // usable again
  EXPECT_TRUE(rs.IsEof());
}

}  // namespace

namespace {

// RapidXML's reading of an answer, as the module's XML conventions define it: the
// reference the streaming reader must agree with.
struct Reading {
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> rows;
};

// Fields are collected before rows, whatever their order in the document, because the number of
// fields sets the width of each row.
Reading ReadWithRapidXml(const std::string& text) {
  XmlDocument doc;
  doc.Parse(text);
  Reading r;
  const XmlNode* root = doc.Root();
  for (const XmlNode* f = XmlChild(XmlChild(root, "METADATA"), nullptr); f; f = f->next_sibling()) {
    // Text and CDATA nodes are siblings too; counting them would add false fields and widen the
    // rows.
    if (f->type() == rapidxml::node_element) r.fields.push_back(XmlAttrText(f, "attrname"));
  }
  for (const XmlNode* row = XmlChild(XmlChild(root, "ROWDATA"), nullptr); row;
       row = row->next_sibling()) {
    if (row->type() != rapidxml::node_element) continue;
    // Starts with one empty string per field. With two fields and one attribute the second cell
    // stays empty, and the bound on k drops surplus attributes.
    std::vector<std::string>& cells = r.rows.emplace_back(r.fields.size());
    std::size_t k = 0;
    for (const XmlAttr* a = row->first_attribute(); a && k < cells.size(); a = a->next_attribute()) {
      cells[k++].assign(a->value(), a->value_size());
    }
  }
  return r;
}

// Builds the same shape through the public interface. FieldByIndex can be dereferenced here
// because k stays below the field count and the cursor is on a row.
Reading ReadWithResultSet(const std::string& text) {
  ResultSet rs;
  rs.Parse(text);
  Reading r;
  for (const FieldDesc& f : rs.Fields()) r.fields.push_back(f.name);
  for (; !rs.IsEof(); rs.Next()) {
    std::vector<std::string>& cells = r.rows.emplace_back();
    for (std::size_t k = 0; k < r.fields.size(); ++k) {
      cells.push_back(rs.FieldByIndex(static_cast<int32_t>(k))->AsString());
    }
  }
  return r;
}

TEST(ResultSet, ReadsAnswersAsRapidXmlDoes) {
  // Covers a prologue, both quote styles, known and unknown entities, sections in reverse order or
  // repeated, content inside a row, CDATA that looks like a row, and a closing tag with another
  // name, which RapidXML accepts by default.
  static const char* const texts[] = {
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<!-- answer -->\n<!DOCTYPE x [<!ENTITY a 'b'>]>"
      "<D><METADATA><F attrname=\"a\"/><F attrname = 'b' /></METADATA>"
      "<ROWDATA><R c0='1&amp;2' c1=\"&lt;&gt;&quot;&apos;\"/><R c0='&#65;&#x42;&unknown;'/>"
      "</ROWDATA></D>",
      "<D><ROWDATA><R c0='x' c1='y'/></ROWDATA><METADATA><F attrname='a'/></METADATA></D>",
      "<D><METADATA><F attrname='a'/></METADATA><METADATA><F attrname='b'/></METADATA>"
      "<ROWDATA><R c0='1'>text<inner x='9'/></R></ROWDATA><ROWDATA><R c0='2'/></ROWDATA></D>",
      "<D><METADATA><F attrname='a'></F><!-- c --><F attrname='b'/></METADATA>"
      "<ROWDATA><![CDATA[<R c0='no'/>]]><R c0='>' c1='中文'/></ROWDATA></wrong>",
      "<D/>",
      "  ",
      "<D><x><METADATA><F attrname='deep'/></METADATA></x></D>",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Reading expected = ReadWithRapidXml(text);
    const Reading actual = ReadWithResultSet(text);
    EXPECT_EQ(actual.fields, expected.fields);
    EXPECT_EQ(actual.rows, expected.rows);
  }
}

TEST(ResultSet, FailsWhereRapidXmlFails) {
  static const char* const texts[] = {
      "text", "<D><METADATA><F attrname='a'/></METADATA", "<D><ROWDATA><R c0='1></ROWDATA></D>",
      "<D><ROWDATA><R c0=1/></ROWDATA></D>", "<D><ROWDATA><R c0'1'/></ROWDATA></D>",
      "<D><ROWDATA><R ='1'/></ROWDATA></D>", "<><R/></>", "<D><ROWDATA><R c0='&#12'/></ROWDATA></D>",
      "<D><R/ ></D>", "<D><!-- open", "<D></D >x",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // This marker stays in place when nothing is thrown, so one string comparison covers both the
    // outcome and the message.
    std::string expected = "(parsed)";
    try {
      ReadWithRapidXml(text);
    } catch (const rapidxml::parse_error& e) {
      expected = e.what();
    }
    std::string actual = "(parsed)";
    try {
      ReadWithResultSet(text);
    } catch (const rapidxml::parse_error& e) {
      actual = e.what();
    }
    EXPECT_EQ(actual, expected);
    // Without this check the test would also pass if both readers accepted the text.
    EXPECT_NE(actual, "(parsed)");
  }
}

}  // namespace
