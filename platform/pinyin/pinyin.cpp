#include "platform/pinyin/pinyin.h"

#include <algorithm>

#include "platform/pinyin/pinyin_table.h"

namespace pinyin {

std::string_view readingOf(char32_t codepoint) {
  const char32_t* begin = table::kCodepoints;
  const char32_t* end = table::kCodepoints + table::kCount;
  const char32_t* it = std::lower_bound(begin, end, codepoint);
  if (it == end || *it != codepoint)
    return {};
  return table::kSyllables[table::kReadings[it - begin]];
}

std::string toPinyin(std::string_view s, std::string_view separator) {
  std::string out;
  out.reserve(s.size() * 2);
  bool lastWasReading = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80             ? 1
              : (b0 & 0xE0) == 0xC0 ? 2
              : (b0 & 0xF0) == 0xE0 ? 3
              : (b0 & 0xF8) == 0xF0 ? 4
                                    : 0;
    char32_t cp = 0;
    bool valid = len > 0 && i + len <= s.size();
    if (valid) {
      cp = len == 1 ? b0 : b0 & (0x7F >> len);
      for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    if (!valid)
      len = 1;
    const std::string_view reading = valid ? readingOf(cp) : std::string_view{};
    if (!out.empty() && (lastWasReading || !reading.empty()))
      out += separator;
    if (!reading.empty())
      out += reading;
    else
      out.append(s.substr(i, len));
    lastWasReading = !reading.empty();
    i += len;
  }
  return out;
}

}  // namespace pinyin
