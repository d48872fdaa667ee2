// The one GBK <-> UTF-8 conversion.
#include "textcode/gbk.h"

#include <gtest/gtest.h>

#include <string>

namespace textcode {
namespace {

// The texts are std::string rather than char pointers so that a value can hold a NUL byte; the
// embedded NUL case passes its length of 3 explicitly.
struct Pair {
  const char* label;
  std::string gbk;
  std::string utf8;
};

// Byte values from the GBK code table, written out independently of iconv.
const Pair kPairs[] = {
    {"empty", "", ""},
    {"ascii", "IF1806 <a b='c'/>", "IF1806 <a b='c'/>"},
    {"zheng chang", "\xD5\xFD\xB3\xA3", "\xE6\xAD\xA3\xE5\xB8\xB8"},         // 正常
    {"gong neng han shu", "\xB9\xA6\xC4\xDC\xBA\xAF\xCA\xFD",                // 功能函数
     "\xE5\x8A\x9F\xE8\x83\xBD\xE5\x87\xBD\xE6\x95\xB0"},
    {"mixed", "[id=1]\xCA\xA7\xB0\xDC!", "[id=1]\xE5\xA4\xB1\xE8\xB4\xA5!"},  // 失败
    {"full-width comma", "\xA3\xAC", "\xEF\xBC\x8C"},                       // ，
    {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
};

// These texts are valid on both sides, so the lossy conversion has nothing to replace and must
// agree with the strict one.
TEST(Gbk, ConvertsKnownTextsBothWays) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(p.label);
    EXPECT_EQ(GbkToUtf8(p.gbk), p.utf8);
    EXPECT_EQ(Utf8ToGbk(p.utf8), p.gbk);
    EXPECT_EQ(GbkToUtf8Lossy(p.gbk), p.utf8);
  }
}

// Each round adds 5 GBK bytes and 7 UTF-8 bytes, 25000 and 35000 in total. The odd lengths shift
// the character boundaries, so a conversion working in blocks meets characters split across a
// block's end.
TEST(Gbk, ConvertsLongTextsBeyondOneBuffer) {
  std::string gbk;
  std::string utf8;
  for (int i = 0; i < 5000; ++i) {
    gbk += "\xD5\xFD\xB3\xA3x";
    utf8 += "\xE6\xAD\xA3\xE5\xB8\xB8x";
  }
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
  EXPECT_EQ(Utf8ToGbk(utf8), gbk);
}

// The strict conversion refuses the whole text, while the lossy one puts U+FFFD (EF BF BD) for
// each bad byte and resumes at the next. In D5 21 only D5 is replaced and the ! survives; FF FF
// gives two marks.
TEST(Gbk, RefusesInvalidGbk) {
  struct Case {
    const char* label;
    std::string gbk;
    std::string lossy;
  };
  const Case cases[] = {
      {"lead byte cut at the end", "ok\xD5", "ok\xEF\xBF\xBD"},
      {"lead byte before a byte that cannot trail", "\xD5!", "\xEF\xBF\xBD!"},
      {"byte 0xFF", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"two bad bytes then text", "\xFF\xFF\xD5\xFD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xE6\xAD\xA3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(GbkToUtf8(c.gbk), std::nullopt);
    EXPECT_EQ(GbkToUtf8Lossy(c.gbk), c.lossy);
  }
}

// The first four cases are malformed UTF-8. The emoji is well formed but has no GBK code, and must
// also give nullopt instead of a substitute character.
TEST(Gbk, RefusesUtf8ThatIsInvalidOrOutsideGbk) {
  struct Case {
    const char* label;
    std::string utf8;
  };
  const Case cases[] = {
      {"bad continuation", "a\xC3\x28"},
      {"cut sequence", "\xE6\xAD"},
      {"overlong slash", "\xC0\xAF"},
      {"lone continuation", "\x80"},
      {"emoji has no GBK code", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Utf8ToGbk(c.utf8), std::nullopt);
  }
}

}  // namespace
}  // namespace textcode
