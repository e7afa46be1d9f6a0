#include <gtest/gtest.h>

#include <sstream>

#include "platform/pinyin/pinyin.h"
#include "platform/pinyin/reading_table.h"

namespace {

struct PinyinLineCase {
  const char* line;
  bool ok;
  char32_t codepoint;
  const char* reading;
};

TEST(PinyinReadingLine, ReadsGoodLinesAndRejectsMalformedOnes) {
  const PinyinLineCase cases[] = {
      {"U+5F20\tkMandarin\tzhāng", true, 0x5F20, "zhang"},
      {"U+7EFF\tkMandarin\tlǜ", true, 0x7EFF, "lv"},
      {"U+4E50\tkMandarin\tlè yuè", true, 0x4E50, "le"},  // first of several readings
      {"U+20000\tkMandarin\thē", true, 0x20000, "he"},
      {"U+5F20\tkMandarin\tzhāng\r", true, 0x5F20, "zhang"},
      {"U+55EF\tkMandarin\tǹg", true, 0x55EF, "ng"},
      {"# U+5F20\tkMandarin\tzhāng", false, 0, ""},
      {"", false, 0, ""},
      {"U+5F20\tkCantonese\tzoeng1", false, 0, ""},
      {"U+5F20\tkMandarin", false, 0, ""},
      {"U+5F20 kMandarin zhāng", false, 0, ""},
      {"U+5f20\tkMandarin\tzhāng", false, 0, ""},  // lower-case hex
      {"U+5G20\tkMandarin\tzhāng", false, 0, ""},
      {"5F20\tkMandarin\tzhāng", false, 0, ""},
      {"U+110000\tkMandarin\tzhāng", false, 0, ""},
      {"U+D800\tkMandarin\tzhāng", false, 0, ""},
      {"U+123456789\tkMandarin\tzhāng", false, 0, ""},
      {"U+5F20\tkMandarin\t", false, 0, ""},
      {"U+5F20\tkMandarin\tzhang3", false, 0, ""},  // digits are not pinyin letters
      {"U+5F20\tkMandarin\tzh\xC3", false, 0, ""},  // cut UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = pinyin::parseReadingLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed->codepoint, c.codepoint);
      EXPECT_EQ(parsed->reading, c.reading);
    }
  }
}

TEST(PinyinReadingLine, TonelessSyllables) {
  const std::pair<const char*, const char*> cases[] = {
      {"zhāng", "zhang"}, {"NǙ", "nv"}, {"lüè", "lve"}, {"ḿ", "m"}, {"ê̄", "e"}, {"xian", "xian"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    const auto got = pinyin::tonelessSyllable(in);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, out);
  }
  for (const char* bad : {"", "\xCC\x84", "a-b", "a b", "\xFF"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pinyin::tonelessSyllable(bad).has_value());
  }
}

TEST(PinyinReadingLine, TableSourceKeepsFirstReadingAndCountsBadLines) {
  std::istringstream in(
      "# header\n"
      "U+4E09\tkMandarin\tsān\n"
      "U+4E09\tkMandarin\txiàn\n"  // a second reading of the same character is ignored
      "U+4E09\tkCantonese\tsaam1\n"
      "U+53C1\tkMandarin\tsān\n"    // shares a syllable
      "U+5F20\tkMandarin\tzh4ng\n"  // malformed
      "bogus\tkMandarin\tx\n");     // malformed
  std::ostringstream out;
  const auto stats = pinyin::writeTableSource(in, out);
  EXPECT_EQ(stats.entries, 2u);
  EXPECT_EQ(stats.syllables, 1u);
  EXPECT_EQ(stats.malformed, 2u);
  EXPECT_NE(out.str().find("\"san\""), std::string::npos);
  EXPECT_EQ(out.str().find("xian"), std::string::npos);
  EXPECT_NE(out.str().find("kCount = 2;"), std::string::npos);
}

TEST(PinyinLookup, ReadsCharactersOfTheBuiltTable) {
  const std::pair<char32_t, const char*> cases[] = {
      {U'张', "zhang"}, {U'三', "san"}, {U'绿', "lv"}, {U'女', "nv"}, {U'李', "li"}, {U'乐', "le"},
  };
  for (const auto& [cp, reading] : cases) {
    SCOPED_TRACE(reading);
    EXPECT_EQ(pinyin::readingOf(cp), reading);
  }
  EXPECT_TRUE(pinyin::readingOf(U'B').empty());
  EXPECT_TRUE(pinyin::readingOf(0x10FFFF).empty());
  EXPECT_TRUE(pinyin::readingOf(0).empty());
}

TEST(PinyinLookup, TextToPinyin) {
  struct Case {
    const char* in;
    const char* sep;
    const char* out;
  };
  const Case cases[] = {
      {"张三", "", "zhangsan"},
      {"张三", ",", "zhang,san"},
      {"Bob张三", ",", "Bob,zhang,san"},
      {"张a1", " ", "zhang a1"},
      {"alice", ",", "alice"},
      {"", ",", ""},
      {"\xFF张", ",", "\xFF,zhang"},        // a stray byte stays as it is
      {"张\xE5\xBC", "", "zhang\xE5\xBC"},  // a cut sequence too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pinyin::toPinyin(c.in, c.sep), c.out);
  }
}

}  // namespace
