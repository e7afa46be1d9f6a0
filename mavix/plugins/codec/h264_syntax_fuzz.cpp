// Feeds the NAL units of arbitrary Annex B bytes to the parameter-set and slice-header parsers
// over one table, as the codec interface does with a decoder's packets.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "plugins/codec/h264_ps.h"
#include "plugins/codec/h264_slice.h"
#include "plugins/codec/mx_nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = std::make_unique<mx_nal_scanner>();
  auto table = std::make_unique<mx_h264_ps_table>();
  auto slice = std::make_unique<mx_h264_slice_header>();
  mx_nal_scanner_init_h264(s.get());
  mx_nal_scanner_reset(s.get(), data, size);
  for (int32_t i = mx_nal_scanner_next(s.get(), -1, true); i >= 0;
       i = mx_nal_scanner_next(s.get(), i, true)) {
    const mx_nal_unit* u = mx_nal_scanner_get(s.get(), i);
    size_t n = static_cast<size_t>(u->size - u->start_code_length);
    if (n < 1)
      continue;
    const uint8_t* payload = u->start + u->start_code_length;
    std::vector<uint8_t> rbsp(n);
    size_t consumed = n - 1;
    size_t written = 0;
    mx_nal_extract_rbsp(payload + 1, &consumed, rbsp.data(), &written);
    mx_bitreader r;
    mx_bitreader_init(&r, rbsp.data(), written);
    switch (u->header[3]) {
      case 7:
        mx_h264_ps_parse_sps(table.get(), &r);
        break;
      case 8:
        mx_h264_ps_parse_pps(table.get(), &r);
        break;
      case 1:
      case 5:
        mx_h264_slice_reset(slice.get());
        if (mx_h264_slice_parse(table.get(), slice.get(), payload[0], rbsp.data(), written) == 0 &&
            (slice->slice_qp < 0 || slice->slice_qp > 51 + 6 * 6 || slice->list_count > 2))
          abort();
        break;
      default:
        break;
    }
  }
  for (const sps_t* sps : table->sps) {
    if (sps && (sps->width <= 0 || sps->height <= 0))
      abort();
  }
  mx_h264_ps_clear(table.get());
  return 0;
}
