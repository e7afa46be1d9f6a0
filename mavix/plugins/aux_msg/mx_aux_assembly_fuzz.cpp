// Arbitrary fragments through the reassembler and the message decoder: the input is a run of
// records {length byte, sequence byte, fragment bytes}. Nothing outside a fragment or the
// assembly buffer is read, and a complete message never exceeds the buffer.
#include <cstddef>
#include <cstdint>
#include <new>

#include "base/mx_variant.h"
#include "plugins/aux_msg/mx_aux_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* r = new (std::nothrow) mx_aux_frag_receiver();
  if (!r)
    return 0;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = data[at];
    uint16_t seq = data[at + 1];
    at += 2;
    if (n > size - at)
      n = size - at;
    const uint8_t* out = nullptr;
    int32_t len = 0;
    if (mx_aux_reassemble(r, data + at, static_cast<int32_t>(n), seq, &out, &len) == 0) {
      if (len <= 0 || len > kMxAuxBufLimit || out != r->buf)
        __builtin_trap();
      mx_aux_input in{1, out, len};
      if (mx_variant_s* d = mx_aux_decode(&in))
        mx_variant_release(d);
    }
    at += n;
  }
  delete r;
  return 0;
}
