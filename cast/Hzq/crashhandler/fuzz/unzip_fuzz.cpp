// Arbitrary bytes to unzip, and every input through zip and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/hzq_zip_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> in(reinterpret_cast<const char*>(data),
                       reinterpret_cast<const char*>(data) + size);
  HzqZip* z = HzqZipUtil::getHzqZipUtil(2);
  (void)z->unzip(in);
  auto zipped = z->zip(in);
  if (!zipped || z->unzip(*zipped) != in)
    std::abort();
  return 0;
}
