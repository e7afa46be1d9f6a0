// Feeds arbitrary bytes to the binary dump reader and re-dumps what it accepts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/mx_variant.h"
#include "base/mx_variant_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mx_variant_s* v = mx_variant_from_dump(data, size);
  if (v) {
    uint8_t* out = nullptr;
    size_t n = mx_variant_dump_bin(&out, v);
    if (!out || n == 0)
      abort();  // whatever the reader builds, the writer can write
    mx_variant_s* w = mx_variant_from_dump(out, n);
    uint8_t* again = nullptr;
    size_t m = mx_variant_dump_bin(&again, w);
    // Entry order may differ after a re-read (slot order follows insertion), not the size.
    if (m != n)
      abort();
    free(again);
    free(out);
    mx_variant_release(w);
  }
  mx_variant_release(v);
  return 0;
}
