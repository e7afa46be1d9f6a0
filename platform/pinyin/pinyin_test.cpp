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

struct SimplifiedLineCase {
  const char* line;
  bool ok;
  char32_t codepoint;
  char32_t simplified;
};

TEST(PinyinSimplifiedLine, ReadsGoodLinesAndRejectsMalformedOnes) {
  const SimplifiedLineCase cases[] = {
      {"U+5F35\tkSimplifiedVariant\tU+5F20", true, 0x5F35, 0x5F20},
      {"U+5F35\tkSimplifiedVariant\tU+5F20\r", true, 0x5F35, 0x5F20},
      {"U+5679\tkSimplifiedVariant\tU+5F53 U+2A83D", true, 0x5679, 0x5F53},  // the first
      {"U+4E7E\tkSimplifiedVariant\tU+4E7E U+5E72", true, 0x4E7E, 0x4E7E},   // itself among them
      {"U+5FA9\tkSimplifiedVariant\tU+590D U+5FA9", true, 0x5FA9, 0x5FA9},   // itself, not first
      {"U+346E\tkSimplifiedVariant\tU+2B748", true, 0x346E, 0x2B748},
      {"# U+5F35\tkSimplifiedVariant\tU+5F20", false, 0, 0},
      {"", false, 0, 0},
      {"U+5F35\tkTraditionalVariant\tU+5F35", false, 0, 0},
      {"U+5F35\tkSemanticVariant\tU+5F20<kMatthews", false, 0, 0},
      {"U+5F35\tkSimplifiedVariant", false, 0, 0},
      {"U+5F35\tkSimplifiedVariant\t", false, 0, 0},
      {"U+5F35\tkSimplifiedVariant\tU+5F20 ", false, 0, 0},
      {"U+5F35\tkSimplifiedVariant\tU+5F20  U+5F21", false, 0, 0},
      {"U+5F35\tkSimplifiedVariant\tU+5F2G", false, 0, 0},
      {"U+5F35\tkSimplifiedVariant\tU+D800", false, 0, 0},
      {"U+5G35\tkSimplifiedVariant\tU+5F20", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = pinyin::parseSimplifiedLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed->codepoint, c.codepoint);
      EXPECT_EQ(parsed->simplified, c.simplified);
    }
  }
}

TEST(PinyinSimplifiedLine, TableSourceKeepsChangesOnlyAndCountsBadLines) {
  std::istringstream in(
      "# header\n"
      "U+5F35\tkSimplifiedVariant\tU+5F20\n"
      "U+5F35\tkSimplifiedVariant\tU+5F21\n"  // a second line of the same character is ignored
      "U+5F35\tkTraditionalVariant\tU+5F35\n"
      "U+4E7E\tkSimplifiedVariant\tU+4E7E U+5E72\n"  // keeps itself: not written
      "U+9F8D\tkSimplifiedVariant\tU+9F99\n"
      "U+9577\tkSimplifiedVariant\tx\n"  // malformed
      "bogus\tkSimplifiedVariant\tU+957F\n");
  std::ostringstream out;
  const auto stats = pinyin::writeSimplifiedSource(in, out);
  EXPECT_EQ(stats.entries, 2u);
  EXPECT_EQ(stats.malformed, 2u);
  const std::string src = out.str();
  // Traditional characters ascending, each beside its simplified one.
  EXPECT_NE(src.find("kFrom[] = {\n" + std::to_string(0x5F35) + "," + std::to_string(0x9F8D) + ","),
            std::string::npos)
      << src;
  EXPECT_NE(src.find("kTo[] = {\n" + std::to_string(0x5F20) + "," + std::to_string(0x9F99) + ","),
            std::string::npos)
      << src;
  EXPECT_EQ(src.find(std::to_string(0x4E7E)), std::string::npos);
  EXPECT_EQ(src.find(std::to_string(0x5F21)), std::string::npos);
  EXPECT_NE(src.find("kCount = 2;"), std::string::npos);
}

TEST(PinyinLookup, SimplifiesTextWithTheBuiltTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"張三", "张三"},
      {"龍樂", "龙乐"},
      {"乾", "乾"},  // simplified in one of its senses: kept
      {"张三", "张三"},
      {"Bob 長", "Bob 长"},
      {"", ""},
      {"\xFF張", "\xFF张"},          // a stray byte stays as it is
      {"張\xE5\xBC", "张\xE5\xBC"},  // a cut sequence too
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(pinyin::toSimplified(in), out);
  }
  EXPECT_EQ(pinyin::simplifiedOf(U'張'), U'张');
  EXPECT_EQ(pinyin::simplifiedOf(U'B'), U'B');
  EXPECT_EQ(pinyin::simplifiedOf(0x10FFFF), char32_t{0x10FFFF});
}

TEST(PinyinLookup, TextToPinyinWords) {
  struct Case {
    const char* in;
    const char* sep;
    const char* out;
  };
  const Case cases[] = {
      {"张三", " ", "zhang san"},
      {"張三", " ", "zhang san"},           // traditional reads as simplified
      {"柵", " ", "zha"},                   // as 栅, not its own first reading "shan"
      {"㑮", " ", "hun"},                   // its simplified form has no reading: its own
      {"乾", " ", "qian"},                  // the first of its readings
      {"绿女", " ", "lv nv"},               // ü as v
      {"Bob张三", " ", "B o b zhang san"},  // unchanged characters are words too
      {"张a1", " ", "zhang a 1"},
      {"张 三", " ", "zhang   san"},  // a space is a character of its own
      {"alice", ",", "a,l,i,c,e"},
      {"张", " ", "zhang"},
      {"", " ", ""},
      {"\xFF张", " ", "\xFF zhang"},
      {"张\xE5\xBC", " ", "zhang \xE5 \xBC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pinyin::toPinyinWords(c.in, c.sep), c.out);
  }
  // The default separator is one space.
  EXPECT_EQ(pinyin::toPinyinWords("李四"), "li si");
}

}  // namespace
