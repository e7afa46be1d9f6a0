#include "platform/pinyin/pinyin.h"

#include <algorithm>

#include "platform/pinyin/pinyin_table.h"

namespace pinyin {
namespace {

// One step through UTF-8 text: the code point at s[i] and the bytes it takes; a byte that does
// not start a valid sequence is one step of its own with `valid` false.
struct Step {
  char32_t codepoint = 0;
  std::size_t length = 1;
  bool valid = false;
};

Step stepAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t len = b0 < 0x80             ? 1
                          : (b0 & 0xE0) == 0xC0 ? 2
                          : (b0 & 0xF0) == 0xE0 ? 3
                          : (b0 & 0xF8) == 0xF0 ? 4
                                                : 0;
  if (len == 0 || i + len > s.size())
    return {};
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80)
      return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, true};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string_view readingOf(char32_t codepoint) {
  const char32_t* begin = table::kCodepoints;
  const char32_t* end = table::kCodepoints + table::kCount;
  const char32_t* it = std::lower_bound(begin, end, codepoint);
  if (it == end || *it != codepoint)
    return {};
  return table::kSyllables[table::kReadings[it - begin]];
}

char32_t simplifiedOf(char32_t codepoint) {
  const char32_t* begin = simplified_table::kFrom;
  const char32_t* end = simplified_table::kFrom + simplified_table::kCount;
  const char32_t* it = std::lower_bound(begin, end, codepoint);
  if (it == end || *it != codepoint)
    return codepoint;
  return simplified_table::kTo[it - begin];
}

std::string toPinyin(std::string_view s, std::string_view separator) {
  std::string out;
  out.reserve(s.size() * 2);
  bool lastWasReading = false;
  for (std::size_t i = 0; i < s.size();) {
    const Step step = stepAt(s, i);
    const std::string_view reading = step.valid ? readingOf(step.codepoint) : std::string_view{};
    if (!out.empty() && (lastWasReading || !reading.empty()))
      out += separator;
    if (!reading.empty())
      out += reading;
    else
      out.append(s.substr(i, step.length));
    lastWasReading = !reading.empty();
    i += step.length;
  }
  return out;
}

std::string toSimplified(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Step step = stepAt(s, i);
    const char32_t simple = step.valid ? simplifiedOf(step.codepoint) : step.codepoint;
    if (simple != step.codepoint)
      appendUtf8(out, simple);
    else
      out.append(s.substr(i, step.length));  // unchanged, byte for byte
    i += step.length;
  }
  return out;
}

std::string toPinyinWords(std::string_view s, std::string_view separator) {
  std::string out;
  out.reserve(s.size() * 2);
  for (std::size_t i = 0; i < s.size();) {
    const Step step = stepAt(s, i);
    if (i != 0)
      out += separator;
    const char32_t simple = step.valid ? simplifiedOf(step.codepoint) : step.codepoint;
    std::string_view reading = step.valid ? readingOf(simple) : std::string_view{};
    if (reading.empty() && step.valid)
      reading = readingOf(step.codepoint);
    if (!reading.empty())
      out += reading;
    else if (simple != step.codepoint)
      appendUtf8(out, simple);
    else
      out.append(s.substr(i, step.length));
    i += step.length;
  }
  return out;
}

}  // namespace pinyin
