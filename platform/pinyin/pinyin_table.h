// The generated tables (see reading_table.h). Readings: code points sorted ascending, each with
// the index of its toneless reading in kSyllables. Simplified forms: the traditional characters
// sorted ascending, each with its simplified character.
#pragma once

namespace pinyin::table {
extern const char* const kSyllables[];
extern const char32_t kCodepoints[];
extern const unsigned short kReadings[];
extern const unsigned long kCount;
}  // namespace pinyin::table

namespace pinyin::simplified_table {
extern const char32_t kFrom[];
extern const char32_t kTo[];
extern const unsigned long kCount;
}  // namespace pinyin::simplified_table
