// Test helper: feeds a coded stream to a decoder through the codec interface one access unit at
// a time and keeps what comes out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/mx_media_frame.h"
#include "plugins/codec/codec_test_streams.h"
#include "plugins/codec/mx_media_codec.h"

namespace codec_test {

// Access units of an Annex B stream written with access-unit delimiters (x265 writes none
// before the first one).
inline std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t>& s,
                                                            bool hevc) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      int type = hevc ? (s[i + 3] >> 1) & 0x3f : s[i + 3] & 0x1f;
      size_t at = i > 0 && s[i - 1] == 0 ? i - 1 : i;
      if (starts.empty() || (type == (hevc ? 35 : 9) && at != starts.front()))
        starts.push_back(at);
    }
  }
  std::vector<std::vector<uint8_t>> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    out.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
  }
  return out;
}

struct Collected {
  std::vector<mx_media_frame*> frames;
  ~Collected() { clear(); }
  void clear() {
    for (mx_media_frame* f : frames)
      mx_media_frame_unref(f);
    frames.clear();
  }
};

inline void collect_frame(mx_media_codec* c, mx_media_frame* f, void*) {
  static_cast<Collected*>(c->user)->frames.push_back(mx_media_frame_ref(f));
}

inline mx_media_codec* open_decoder(const mx_media_codec_desc* d, Collected* out) {
  mx_media_codec* c = mx_media_codec_new(nullptr);
  EXPECT_EQ(mx_media_codec_open(c, d, nullptr, 0), 0);
  c->user = out;
  c->frame_cb = collect_frame;
  return c;
}

inline int32_t decode_bytes(mx_media_codec* c, const std::vector<uint8_t>& b) {
  mx_media_packet* p = mx_media_packet_new(static_cast<uint32_t>(b.size()));
  mx_media_packet_append(p, b.data(), static_cast<uint32_t>(b.size()));
  int32_t rc = mx_media_codec_decode(c, p, nullptr);
  mx_media_packet_unref(p);
  return rc;
}

// Luma PSNR of a decoded frame against pattern picture `index`.
inline double frame_psnr(mx_media_frame* f, int index) {
  mx_media_frame_mem m;
  if (mx_video_frame_map(f, &m, MX_MAP_READ) != 0)
    return 0;
  int w = f->format.video.width;
  int h = f->format.video.height;
  std::vector<uint8_t> src = pattern_picture(w, h, index);
  double v = psnr(src.data(), w, m.data[0], m.stride[0], w, h);
  mx_video_frame_unmap(f, MX_MAP_READ);
  return v;
}

}  // namespace codec_test
