// The decoder over arbitrary pixels: the first four bytes give the size (two
// 16-bit sides, kept small), the rest are the RGBA bytes, short or long.
#include "utils/zxing_scanner/utils.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4)
    return 0;
  const int width = (data[0] | (data[1] << 8)) % 700;
  const int height = (data[2] | (data[3] << 8)) % 700;
  const std::vector<std::uint8_t> rgba(data + 4, data + size);
  const auto texts = zxing_scanner::decodeRgba(rgba, width, height);
  for (const auto& t : texts)
    (void)t.size();
  return 0;
}
