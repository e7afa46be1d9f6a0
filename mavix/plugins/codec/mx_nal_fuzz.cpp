// Scans arbitrary bytes as H.264 and HEVC Annex B and unescapes every unit found; checks that
// the units tile the buffer from the first start code on and stay inside it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "plugins/codec/mx_nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = std::make_unique<mx_nal_scanner>();
  for (int flavour = 0; flavour < 2; ++flavour) {
    if (flavour == 0)
      mx_nal_scanner_init_h264(s.get());
    else
      mx_nal_scanner_init_hevc(s.get());
    mx_nal_scanner_reset(s.get(), data, size);
    const uint8_t* expected_start = nullptr;
    for (int32_t i = mx_nal_scanner_next(s.get(), -1, true); i >= 0;
         i = mx_nal_scanner_next(s.get(), i, true)) {
      const mx_nal_unit* u = mx_nal_scanner_get(s.get(), i);
      if (!u || u->start < data || u->start + u->size > data + size ||
          u->size < u->start_code_length)
        abort();
      if (expected_start && u->start != expected_start)
        abort();
      expected_start = u->start + u->size;
      size_t n = static_cast<size_t>(u->size - u->start_code_length);
      std::vector<uint8_t> rbsp(n + 1);
      size_t consumed = n;
      size_t written = 0;
      mx_nal_extract_rbsp(u->start + u->start_code_length, &consumed, rbsp.data(), &written);
      if (consumed > n || written > consumed)
        abort();
    }
    if (s->count > kMxNalUnitsMax)
      abort();
  }
  return 0;
}
