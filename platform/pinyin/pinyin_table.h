// The generated reading table (see reading_table.h): code points sorted ascending, each with the
// index of its toneless reading in kSyllables.
#pragma once

namespace pinyin::table {
extern const char* const kSyllables[];
extern const char32_t kCodepoints[];
extern const unsigned short kReadings[];
extern const unsigned long kCount;
}  // namespace pinyin::table
