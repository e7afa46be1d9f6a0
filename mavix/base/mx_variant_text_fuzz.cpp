// Feeds arbitrary text to the variant text parser and round-trips what it accepts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mx_variant.h"
#include "base/mx_variant_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  mx_variant_s* v = mx_variant_from_text(text.c_str());
  if (v) {
    // The first write drops what the text form cannot hold (empty strings, buffers, null
    // elements, int8, pointers); from then on a write and a re-read keep everything. Entry
    // order may change (slot order follows insertion), the length may not.
    char* again = mx_variant_to_json_text(v);
    mx_variant_s* w = mx_variant_from_text(again);
    if (!w) {
      // What the writer writes, the reader reads, but for a value the text form cannot hold
      // at all (an empty string or a buffer at the top): that is written as an empty object,
      // which reads back as nothing.
      if (!again || strcmp(again, "{}") != 0)
        abort();
      free(again);
      mx_variant_release(v);
      return 0;
    }
    char* third = mx_variant_to_json_text(w);
    mx_variant_s* x = mx_variant_from_text(third);
    char* fourth = mx_variant_to_json_text(x);
    if (!third || !fourth || strlen(third) != strlen(fourth))
      abort();
    free(fourth);
    free(third);
    free(again);
    mx_variant_release(x);
    mx_variant_release(w);
    uint8_t* bin = nullptr;
    size_t n = mx_variant_dump_bin(&bin, v);
    mx_variant_release(mx_variant_from_dump(bin, n));
    free(bin);
  }
  mx_variant_release(v);
  return 0;
}
