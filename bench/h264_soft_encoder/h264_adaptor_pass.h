// One pass of I420 pictures through the engine's software H.264 adaptor ("vk ff264encoder") at
// the screen-share settings (rate control 0, complexity 1, High profile, no GOP), the first
// picture an I frame and the others P frames: the benchmarks' way of timing the adaptor.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mx_variant.h"
#include "media/mx_media_frame.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"

namespace bench_h264 {

struct AdaptorSettings {
  int width, height, kbps, fps, qp_min, qp_max;
};

inline void adaptor_collect(mx_media_codec* c, mx_media_packet* p, void*) {
  auto* out = static_cast<std::vector<uint8_t>*>(mx_media_codec_get_user_data(c));
  if (out)
    out->insert(out->end(), p->data, p->data + p->used);
}

// Seconds spent inside the encode calls for `frames` pictures of `yuv`, -1 on failure;
// `dropped` marks the pictures the adaptor dropped, `stream` receives the coded bytes.
inline double adaptor_pass(const std::vector<uint8_t>& yuv,
                           int frames,
                           const AdaptorSettings& s,
                           std::vector<bool>* dropped,
                           std::vector<uint8_t>* stream) {
  const size_t bytes = static_cast<size_t>(s.width) * s.height * 3 / 2;
  mx_media_codec* c = mx_media_codec_new("bench");
  c->width = s.width;
  c->height = s.height;
  c->bitrate = s.kbps;
  c->fps = s.fps;
  c->gop = 0;
  c->qp_min = s.qp_min;
  c->qp_max = s.qp_max;
  c->rate_ctrl = 0;
  c->complexity = 1;
  c->profile = 100;
  if (mx_media_codec_open(c, &mx_ff264enc_desc, nullptr, 0) != 0) {
    mx_media_codec_unref(c);
    return -1;
  }
  mx_media_codec_set_user_data(c, stream, nullptr);
  c->packet_cb = adaptor_collect;
  mx_media_frame* frame =
      mx_video_frame_alloc_default(nullptr, mx_video_format_make(6, s.width, s.height));
  double seconds = 0;
  dropped->assign(static_cast<size_t>(frames), false);
  for (int i = 0; frame && i < frames; ++i) {
    mx_media_frame_mem m{};
    if (mx_video_frame_map(frame, &m, MX_MAP_WRITE) != 0)
      break;
    const uint8_t* src = yuv.data() + static_cast<size_t>(i) * bytes;
    for (int p = 0; p < 3; ++p) {
      const int w = p ? s.width / 2 : s.width;
      const int h = p ? s.height / 2 : s.height;
      for (int r = 0; r < h; ++r)
        std::memcpy(m.data[p] + r * m.stride[p], src + r * w, static_cast<size_t>(w));
      src += static_cast<size_t>(w) * h;
    }
    mx_video_frame_unmap(frame, MX_MAP_WRITE);
    mx_variant_s* o = mx_variant_new_dict();
    mx_vdict_set_int32(o, "frame_type", i == 0 ? 0 : 1);
    mx_media_codec_set_option(c, o);
    mx_variant_release(o);
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc = mx_media_codec_encode(c, frame, nullptr);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc == -205)
      (*dropped)[static_cast<size_t>(i)] = true;
    else if (rc != 0)
      seconds = -1;
    if (seconds < 0)
      break;
  }
  if (frame)
    mx_media_frame_unref(frame);
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
  return frame ? seconds : -1;
}

}  // namespace bench_h264
