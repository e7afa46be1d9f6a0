// Walks the NAL units of arbitrary Annex B bytes through the stream probe as the decoder
// statistics do, and reads the picture size of the first SPS.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "plugins/video_coding/h264_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mx_h264_nal_view view;
  mx_h264_find_nal(&view, data, size, 7);
  if (view.next) {
    int32_t w = 0, h = 0;
    mx_h264_sps_picture_size(&view, &w, &h);
    const uint8_t* pos = mx_h264_nal_view_pos(&view);
    if (pos < data || pos > data + size)
      abort();
  }
  auto ctx = std::make_unique<mx_h264_probe_ctx>();
  // Each unit gets a fresh buffer with a quarter megabyte of zeros behind it, slow under the
  // sanitizers: an SPS, a PPS and two slices reach every parser state.
  int units = 0;
  for (size_t i = 0; i + 3 < size && units < 4;) {
    if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) {
      ++i;
      continue;
    }
    ++units;
    const uint8_t* nal = data + i + 3;
    auto available = static_cast<int32_t>(size - i - 3);
    int32_t length = 0, consumed = 0;
    uint8_t* rbsp = mx_h264_probe_unescape_nal(ctx.get(), nal, &length, &consumed, available);
    if (!rbsp)
      break;
    if (consumed < 1 || consumed > available || length > consumed)
      abort();
    mx_h264_probe_reader r;
    mx_h264_probe_reader_init(&r, rbsp, static_cast<size_t>(length));
    switch (ctx->nal_unit_type) {
      case 7:
        mx_h264_probe_parse_sps(&r, ctx.get());
        break;
      case 8:
        mx_h264_probe_parse_pps(&r, ctx.get());
        break;
      case 1:
      case 2:
      case 5:
        mx_h264_probe_parse_slice(&r, ctx.get(), ctx->nal_unit_type, ctx->nal_ref_idc);
        break;
      default:
        break;
    }
    mx_h264_probe_free(rbsp);
    i += 3 + static_cast<size_t>(consumed);
  }
  mx_h264_probe_ctx_clear(ctx.get());
  return 0;
}
