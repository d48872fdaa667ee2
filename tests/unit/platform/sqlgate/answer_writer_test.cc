// The answer text's pieces (escaping, number forms) and the GBK edge of the library.
#include "sqlgate/answer_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "sqlgate/code_page.h"
#include "sqlgate/status.h"

namespace sqlgate {
namespace {

// The text is the fewest digits that read back as the same double: 0.1 needs one digit, a third
// needs sixteen. The exponent form appears where it is shorter, so 1e20 becomes "1e+20" while
// 123456789012.0 stays plain.
TEST(SqlgateAnswerWriter, WritesRealsInShortestForm) {
  static const struct {
    double value;
    const char* text;
  } kCases[] = {
      {10.0, "10"},         {0.1, "0.1"},       {-2.5, "-2.5"},
      {1e20, "1e+20"},      {1e-6, "1e-06"},    {1.0 / 3.0, "0.3333333333333333"},
      {3500.2, "3500.2"},   {5e-324, "5e-324"}, {123456789012.0, "123456789012"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string out;
    AppendReal(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(SqlgateAnswerWriter, EscapesMarkup) {
  using namespace std::string_view_literals;
  static const struct {
    // A view rather than a C string, because "a\0b" would otherwise end at its NUL and the byte
    // behind it would go untested.
    std::string_view in;
    const char* out;
  } kCases[] = {
      {"plain", "plain"},
      {"a&b<c>d'e\"f", "a&amp;b&lt;c&gt;d&apos;e&quot;f"},
      {"line\nnext\ttab\r", "line&#10;next&#9;tab&#13;"},
      {"", ""},
      // Control bytes XML 1.0 does not allow become '?'; DEL and above stay.
      {"a\0b"sv, "a?b"},
      {"\x01\x08\x0b\x0c\x1f"sv, "?????"},
      {"x\x1b[0m<"sv, "x?[0m&lt;"},
      {"\x7f \xe4\xb8\xad"sv, "\x7f \xe4\xb8\xad"},
  };
  for (const auto& c : kCases) {
    // PrintToString turns control bytes into readable escapes in the failure trace.
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    std::string out;
    AppendEscaped(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(SqlgateAnswerWriter, WritesEveryColumnOfEveryRow) {
  AnswerWriter writer;
  // Two columns share the name "n" on purpose. Row attributes are numbered by position, c0 and c1,
  // so equal names cannot collide within one ROW element.
  const Column columns[] = {{"n", ColumnKind::kInteger, 20}, {"n", ColumnKind::kReal, 24},
                            {"b", ColumnKind::kBinary, 4000}};
  writer.Begin(columns);
  // Each value fills only the slot its form selects. Binary goes out as two lower-case hex digits
  // per byte, so 0x01 0xff becomes "01ff".
  const Value row[] = {{Value::Form::kInteger, -7, 0, {}},
                       {Value::Form::kReal, 0, 0.5, {}},
                       {Value::Form::kBinary, 0, 0, std::string_view("\x01\xff", 2)}};
  writer.AddRow(row);
  // A default-constructed Value is a null, written as an empty attribute instead of being left
  // out.
  const Value nulls[] = {{}, {}, {}};
  writer.AddRow(nulls);
  EXPECT_EQ(writer.Finish().view(),
            "<DATAPACKET><METADATA><FIELD attrname='n' fieldtype='2' WIDTH='20'/>"
            "<FIELD attrname='n' fieldtype='3' WIDTH='24'/>"
            "<FIELD attrname='b' fieldtype='4' WIDTH='4000'/></METADATA><ROWDATA>"
            "<ROW c0='-7' c1='0.5' c2='01ff'/><ROW c0='' c1='' c2=''/>"
            "</ROWDATA></DATAPACKET>");
}

TEST(SqlgateAnswerWriter, HandsOutTheTextItGrew) {
  MallocText empty;
  // Even a text that never grew must release a heap block holding "", so that callers can read and
  // free it without a special case.
  char* nothing = empty.Release();
  ASSERT_NE(nothing, nullptr);
  EXPECT_STREQ(nothing, "");
  std::free(nothing);

  // Far past the first capacity, in pieces of every size, so that it grows often.
  MallocText text;
  text.reserve(8);
  std::string expected;
  // Pieces run from 0 to 36 characters. With the separators the text ends at 379830 characters,
  // against the 8 reserved.
  for (int i = 0; i < 20000; ++i) {
    const std::string piece(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
    text.append(piece);
    text.push_back('|');
    expected += piece + "|";
  }
  EXPECT_EQ(text.view(), expected);
  MallocText moved = std::move(text);
  // The move leaves the source empty, so the buffer has a single owner.
  EXPECT_EQ(text.size(), 0u);
  // Release passes the block to the caller, who frees it with std::free; the object is empty
  // afterwards.
  char* released = moved.Release();
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(std::string(released), expected);  // NUL-terminated where the text ends
  EXPECT_EQ(moved.size(), 0u);
  std::free(released);
}

TEST(SqlgateCodePage, CutsMessagesAtCharacterBoundaries) {
  // "中文ab" in GBK: two double-byte characters, then ASCII.
  const std::string gbk = "\xD6\xD0\xCE\xC4" "ab";
  // The size counts the terminating NUL. Size 4 leaves room for three bytes, and the third would
  // be half of the second character, so only the first character is copied. Size 7 is the exact
  // fit: six bytes and the NUL.
  static const struct {
    int32_t size;
    const char* expected;
  } kCases[] = {
      {1, ""}, {2, ""}, {3, "\xD6\xD0"}, {4, "\xD6\xD0"}, {5, "\xD6\xD0\xCE\xC4"},
      {7, "\xD6\xD0\xCE\xC4" "ab"}, {64, "\xD6\xD0\xCE\xC4" "ab"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    char buffer[64];
    // Filled with 'x' so that a missing terminator shows up in the comparison.
    std::memset(buffer, 'x', sizeof buffer);
    CopyOut(gbk, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected);
  }
}

// The directions differ on bad input: incoming GBK that is cut short gives no value at all, while
// outgoing text puts one '?' for a character GBK lacks.
TEST(SqlgateCodePage, ConvertsBothWaysAndReplacesWhatGbkLacks) {
  EXPECT_EQ(GbkIn("\xD6\xD0\xCE\xC4"), "\xE4\xB8\xAD\xE6\x96\x87");  // 中文
  EXPECT_EQ(GbkIn("ascii only"), "ascii only");
  EXPECT_EQ(GbkIn("\xD6"), std::nullopt);  // cut double-byte character
  EXPECT_EQ(GbkOut("\xE4\xB8\xAD\xE6\x96\x87"), "\xD6\xD0\xCE\xC4");
  // U+1F600 has no GBK form; the rest of the text survives.
  EXPECT_EQ(GbkOut("a\xF0\x9F\x98\x80\xE4\xB8\xAD" "b"), "a?\xD6\xD0" "b");
}

// An allocator that refuses its first `g_refused` calls and serves the rest.
int g_refused = 0;
// Counts refused and served calls alike, and is reset for each case.
int g_calls = 0;
void* RefusingAllocate(size_t size) {
  return ++g_calls <= g_refused ? nullptr : std::malloc(size);
}

TEST(SqlgateCodePage, HandsOutAnAnswerOrAnErrorWhenMemoryRunsOut) {
  // Only a successful answer falls back to a second allocation, for the out-of-memory message, and
  // its code then changes to kOtherError. A failure keeps its own code and is not tried again,
  // hence one call in the last case.
  static const struct {
    const char* name;
    int32_t code;
    int refused;
    int32_t answered;
    const char* text;  // null: no text handed out
    int calls;
  } kCases[] = {
      {"answer fits", 0, 0, 0, "<DATAPACKET/>", 1},
      {"message fits", -942, 0, -942, "<DATAPACKET/>", 1},
      {"answer does not fit", 0, 1, kOtherError, "out of memory for the answer", 2},
      {"neither answer nor message fits", 0, 2, kOtherError, nullptr, 2},
      {"message does not fit", -942, 1, -942, nullptr, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_refused = c.refused;
    g_calls = 0;
    char* answer = nullptr;
    EXPECT_EQ(HandOut(c.code, "<DATAPACKET/>", &answer, RefusingAllocate), c.answered);
    if (c.text == nullptr) {
      EXPECT_EQ(answer, nullptr);
    } else {
      ASSERT_NE(answer, nullptr);
      EXPECT_STREQ(answer, c.text);
    }
    EXPECT_EQ(g_calls, c.calls);
    // Matches the std::malloc in RefusingAllocate; freeing null does nothing in the cases without
    // text.
    std::free(answer);
  }
  // No place for the answer: only the code.
  EXPECT_EQ(HandOut(-1, "message", nullptr), -1);
}

}  // namespace
}  // namespace sqlgate
