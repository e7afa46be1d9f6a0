// Reading the Mandarin readings of the character database into a compact table. Used by the
// build-time generator of pinyin_table.cpp; kept in a library of its own so the parsing is tested.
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

}  // namespace pinyin
