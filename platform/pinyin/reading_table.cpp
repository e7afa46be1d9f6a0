#include "platform/pinyin/reading_table.h"

#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <vector>

namespace pinyin {
namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Nothing on a malformed sequence.
std::optional<char32_t> decodeOne(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    len = 1;
    cp = b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size())
    return std::nullopt;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80)
      return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// The plain letter of a pinyin vowel with a tone mark (or of ü), 0 when it is none.
char plainVowel(char32_t c) {
  switch (c) {
    case U'ā':
    case U'á':
    case U'ǎ':
    case U'à':
    case U'Ā':
    case U'Á':
    case U'Ǎ':
    case U'À':
      return 'a';
    case U'ē':
    case U'é':
    case U'ě':
    case U'è':
    case U'Ē':
    case U'É':
    case U'Ě':
    case U'È':
    case U'ê':
    case U'Ê':
    case U'ế':
    case U'ề':
      return 'e';
    case U'ī':
    case U'í':
    case U'ǐ':
    case U'ì':
    case U'Ī':
    case U'Í':
    case U'Ǐ':
    case U'Ì':
      return 'i';
    case U'ō':
    case U'ó':
    case U'ǒ':
    case U'ò':
    case U'Ō':
    case U'Ó':
    case U'Ǒ':
    case U'Ò':
      return 'o';
    case U'ū':
    case U'ú':
    case U'ǔ':
    case U'ù':
    case U'Ū':
    case U'Ú':
    case U'Ǔ':
    case U'Ù':
      return 'u';
    case U'ü':
    case U'ǖ':
    case U'ǘ':
    case U'ǚ':
    case U'ǜ':
    case U'Ü':
    case U'Ǖ':
    case U'Ǘ':
    case U'Ǚ':
    case U'Ǜ':
      return 'v';
    // Syllabic nasals carry tone marks too (ń, ň, ǹ, ḿ).
    case U'ń':
    case U'ň':
    case U'ǹ':
    case U'Ń':
    case U'Ň':
    case U'Ǹ':
      return 'n';
    case U'ḿ':
    case U'Ḿ':
      return 'm';
    default:
      return 0;
  }
}

std::optional<char32_t> parseCodepoint(std::string_view field) {
  if (field.size() < 6 || field.size() > 8 || field.substr(0, 2) != "U+")
    return std::nullopt;
  char32_t cp = 0;
  for (char c : field.substr(2)) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    cp = cp * 16 + d;
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return std::nullopt;
  return cp;
}

// The tab-separated fields of a data line of the character database: code point, field name,
// value. Nothing for comments, blank lines and lines with fewer fields.
struct DataLine {
  std::string_view codepoint, field, value;
};

std::optional<DataLine> splitDataLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (line.empty() || line.front() == '#')
    return std::nullopt;
  const auto tab1 = line.find('\t');
  if (tab1 == std::string_view::npos)
    return std::nullopt;
  const auto tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos)
    return std::nullopt;
  return DataLine{line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                  line.substr(tab2 + 1)};
}

}  // namespace

std::optional<std::string> tonelessSyllable(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto cp = decodeOne(utf8, i);
    if (!cp)
      return std::nullopt;
    if (*cp >= 'a' && *cp <= 'z') {
      out += static_cast<char>(*cp);
    } else if (*cp >= 'A' && *cp <= 'Z') {
      out += static_cast<char>(*cp - 'A' + 'a');
    } else if (const char v = plainVowel(*cp)) {
      out += v;
    } else if (*cp == 0x0304 || *cp == 0x0301 || *cp == 0x030C || *cp == 0x0300) {
      // A combining tone mark after its vowel: drop it.
      if (out.empty())
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

std::optional<ReadingLine> parseReadingLine(std::string_view line) {
  const auto data = splitDataLine(line);
  if (!data || data->field != "kMandarin")
    return std::nullopt;
  const auto cp = parseCodepoint(data->codepoint);
  if (!cp)
    return std::nullopt;
  std::string_view value = data->value;
  const auto space = value.find(' ');
  if (space != std::string_view::npos)
    value = value.substr(0, space);
  auto reading = tonelessSyllable(value);
  if (!reading)
    return std::nullopt;
  return ReadingLine{*cp, std::move(*reading)};
}

TableStats writeTableSource(std::istream& in, std::ostream& out) {
  TableStats stats;
  std::map<char32_t, std::string> readings;
  std::string line;
  while (std::getline(in, line)) {
    const auto parsed = parseReadingLine(line);
    if (!parsed) {
      // Count the lines that claimed to be readings but could not be read.
      if (line.find("\tkMandarin\t") != std::string::npos)
        ++stats.malformed;
      continue;
    }
    readings.emplace(parsed->codepoint, parsed->reading);
  }
  std::map<std::string, std::size_t> syllableIndex;
  std::vector<std::string> syllables;
  for (const auto& [cp, r] : readings) {
    if (syllableIndex.emplace(r, syllables.size()).second)
      syllables.push_back(r);
  }
  stats.entries = readings.size();
  stats.syllables = syllables.size();

  out << "// Generated at build time from the character database's Mandarin readings.\n"
         "#include \"platform/pinyin/pinyin_table.h\"\n\n"
         "namespace pinyin::table {\n\n"
         "const char* const kSyllables[] = {\n";
  for (const auto& s : syllables)
    out << "    \"" << s << "\",\n";
  if (syllables.empty())
    out << "    nullptr,\n";
  out << "};\n\nconst char32_t kCodepoints[] = {\n";
  std::size_t n = 0;
  for (const auto& [cp, r] : readings)
    out << static_cast<unsigned long>(cp) << (++n % 12 ? "," : ",\n");
  if (readings.empty())
    out << "0";
  out << "};\n\nconst unsigned short kReadings[] = {\n";
  n = 0;
  for (const auto& [cp, r] : readings)
    out << syllableIndex[r] << (++n % 20 ? "," : ",\n");
  if (readings.empty())
    out << "0";
  out << "};\n\nconst unsigned long kCount = " << readings.size()
      << ";\n\n}  // namespace pinyin::table\n";
  return stats;
}

std::optional<SimplifiedLine> parseSimplifiedLine(std::string_view line) {
  const auto data = splitDataLine(line);
  if (!data || data->field != "kSimplifiedVariant")
    return std::nullopt;
  const auto cp = parseCodepoint(data->codepoint);
  if (!cp)
    return std::nullopt;
  std::optional<char32_t> first;
  std::string_view rest = data->value;
  while (true) {
    const auto space = rest.find(' ');
    const auto variant = parseCodepoint(rest.substr(0, space));
    if (!variant)
      return std::nullopt;
    if (*variant == *cp)
      return SimplifiedLine{*cp, *cp};
    if (!first)
      first = variant;
    if (space == std::string_view::npos)
      break;
    rest = rest.substr(space + 1);
  }
  return SimplifiedLine{*cp, *first};
}

SimplifiedStats writeSimplifiedSource(std::istream& in, std::ostream& out) {
  SimplifiedStats stats;
  std::map<char32_t, char32_t> simplified;
  std::set<char32_t> seen;
  std::string line;
  while (std::getline(in, line)) {
    const auto parsed = parseSimplifiedLine(line);
    if (!parsed) {
      if (line.find("\tkSimplifiedVariant\t") != std::string::npos)
        ++stats.malformed;
      continue;
    }
    if (seen.insert(parsed->codepoint).second && parsed->simplified != parsed->codepoint)
      simplified.emplace(parsed->codepoint, parsed->simplified);
  }
  stats.entries = simplified.size();

  out << "// Generated at build time from the character database's simplified variants.\n"
         "#include \"platform/pinyin/pinyin_table.h\"\n\n"
         "namespace pinyin::simplified_table {\n\n"
         "const char32_t kFrom[] = {\n";
  std::size_t n = 0;
  for (const auto& [from, to] : simplified)
    out << static_cast<unsigned long>(from) << (++n % 12 ? "," : ",\n");
  if (simplified.empty())
    out << "0";
  out << "};\n\nconst char32_t kTo[] = {\n";
  n = 0;
  for (const auto& [from, to] : simplified)
    out << static_cast<unsigned long>(to) << (++n % 12 ? "," : ",\n");
  if (simplified.empty())
    out << "0";
  out << "};\n\nconst unsigned long kCount = " << simplified.size()
      << ";\n\n}  // namespace pinyin::simplified_table\n";
  return stats;
}

}  // namespace pinyin
