// Build-time tool: reads the readings file (standard input with "-") and writes pinyin_table.cpp;
// with --simplified, reads the variants file and writes simplified_table.cpp.
#include <fstream>
#include <iostream>

#include "platform/pinyin/reading_table.h"

int main(int argc, char** argv) {
  const bool simplified = argc == 4 && std::string_view(argv[1]) == "--simplified";
  if (argc != 3 && !simplified) {
    std::cerr << "usage: pinyin_gen [--simplified] <readings or variants file|-> <output.cpp>\n";
    return 2;
  }
  const char* inName = argv[argc - 2];
  const char* outName = argv[argc - 1];
  std::ifstream file;
  std::istream* in = &std::cin;
  if (std::string_view(inName) != "-") {
    file.open(inName);
    if (!file) {
      std::cerr << "pinyin_gen: cannot read " << inName << "\n";
      return 1;
    }
    in = &file;
  }
  std::ofstream out(outName);
  if (!out) {
    std::cerr << "pinyin_gen: cannot write " << outName << "\n";
    return 1;
  }
  if (simplified) {
    const auto stats = pinyin::writeSimplifiedSource(*in, out);
    out.close();
    if (stats.entries == 0 || !out) {
      std::cerr << "pinyin_gen: no simplified variants found\n";
      return 1;
    }
    std::cout << "pinyin_gen: " << stats.entries << " traditional characters, " << stats.malformed
              << " lines skipped\n";
    return 0;
  }
  const auto stats = pinyin::writeTableSource(*in, out);
  out.close();
  if (stats.entries == 0 || !out) {
    std::cerr << "pinyin_gen: no readings found\n";
    return 1;
  }
  std::cout << "pinyin_gen: " << stats.entries << " characters, " << stats.syllables
            << " readings, " << stats.malformed << " lines skipped\n";
  return 0;
}
