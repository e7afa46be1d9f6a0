// Any bytes as a package file: the reader either gives a package, gives
// none, or throws its ParseError; nothing else.
#include "utils/emotion/emotion_xml.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    if (auto p = emotion_xml::parsePackage(text)) {
      for (const auto& f : p->faces)
        if (f.fileOrg)
          (void)emotion_xml::staysInside(*f.fileOrg);
    }
  } catch (const emotion_xml::ParseError&) {
  }
  return 0;
}
