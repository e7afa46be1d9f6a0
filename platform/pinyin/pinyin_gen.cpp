// Build-time tool: reads the readings file (standard input with "-") and writes pinyin_table.cpp.
#include <fstream>
#include <iostream>

#include "platform/pinyin/reading_table.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pinyin_gen <readings file|-> <output.cpp>\n";
    return 2;
  }
  std::ifstream file;
  std::istream* in = &std::cin;
  if (std::string_view(argv[1]) != "-") {
    file.open(argv[1]);
    if (!file) {
      std::cerr << "pinyin_gen: cannot read " << argv[1] << "\n";
      return 1;
    }
    in = &file;
  }
  std::ofstream out(argv[2]);
  if (!out) {
    std::cerr << "pinyin_gen: cannot write " << argv[2] << "\n";
    return 1;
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
