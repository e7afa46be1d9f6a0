// Reading the Mandarin readings and the simplified variants of the character database into compact
// tables. Used by the build-time generator of pinyin_table.cpp and simplified_table.cpp; kept in a
// library of its own so the parsing is tested.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace pinyin {

struct ReadingLine {
  char32_t codepoint = 0;
  std::string reading;  // toneless, lower case, "ü" written "v"
};

// One line of the readings file ("U+5F20<TAB>kMandarin<TAB>zhāng"). Comments, blank lines and
// fields other than kMandarin give nothing; so does a malformed line (bad code point, missing
// field, a reading that is not plain pinyin). Of several readings the first is kept.
std::optional<ReadingLine> parseReadingLine(std::string_view line);

// "zhāng" -> "zhang", "lǜ" -> "lv", "NǙ" -> "nv". Nothing when a character is not a pinyin letter.
std::optional<std::string> tonelessSyllable(std::string_view utf8);

struct TableStats {
  std::size_t entries = 0;    // code points written
  std::size_t syllables = 0;  // distinct readings
  std::size_t malformed = 0;  // kMandarin lines that could not be read
};

// Reads a whole readings file and writes a C++ source defining the table that pinyin.cpp looks
// up. A code point seen twice keeps its first reading.
TableStats writeTableSource(std::istream& in, std::ostream& out);

struct SimplifiedLine {
  char32_t codepoint = 0;
  char32_t simplified = 0;  // equals codepoint when the character is simplified already
};

// One line of the variants file ("U+5F35<TAB>kSimplifiedVariant<TAB>U+5F20"). Of several variants
// the first is taken, unless the character itself is among them (乾 is simplified in one of its
// senses): then it keeps itself. Other fields and malformed lines give nothing.
std::optional<SimplifiedLine> parseSimplifiedLine(std::string_view line);

struct SimplifiedStats {
  std::size_t entries = 0;    // characters written (those that change)
  std::size_t malformed = 0;  // kSimplifiedVariant lines that could not be read
};

// Reads a whole variants file and writes a C++ source defining the traditional -> simplified
// table that pinyin.cpp looks up. A code point seen twice keeps its first line.
SimplifiedStats writeSimplifiedSource(std::istream& in, std::ostream& out);

}  // namespace pinyin
