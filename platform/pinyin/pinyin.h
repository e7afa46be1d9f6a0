// Chinese characters to toneless pinyin, from the character database's Mandarin readings
// (the first reading of each character), and traditional characters to simplified ones, from its
// simplified variants. Qt-free; text in and out is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace pinyin {

// The toneless reading of one character ("zhang" for 张), empty when it has none.
std::string_view readingOf(char32_t codepoint);

// Every character with a reading replaced by it, followed by `separator` when another character
// follows; characters without one are kept as they are (so "Bob张三" gives "Bobzhangsan", with
// "," as separator "Bob,zhang,san"). Bytes that are not valid UTF-8 are kept as they are.
std::string toPinyin(std::string_view utf8, std::string_view separator = {});

// The simplified form of a traditional character (张 for 張); the character itself when it is
// simplified already or has no simplified form.
char32_t simplifiedOf(char32_t codepoint);

// The text with every character in its simplified form. Bytes that are not valid UTF-8 are kept.
std::string toSimplified(std::string_view utf8);

// The text read as simplified Chinese, every character a word of its own, the words joined by
// `separator` with none at the end: a character's reading is that of its simplified form (柵 reads
// "zha" as 栅 does), or its own when the simplified form has none; a character without any stays
// as it is. So "Bob張三" gives "B o b zhang san". Bytes that are not valid UTF-8 are kept, each a
// word.
std::string toPinyinWords(std::string_view utf8, std::string_view separator = " ");

}  // namespace pinyin
