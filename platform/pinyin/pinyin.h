// Chinese characters to toneless pinyin, from the character database's Mandarin readings
// (the first reading of each character). Qt-free; text in and out is UTF-8.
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

}  // namespace pinyin
