// Crafted package sequences of two-frame FEC groups through fec_dec: each package is two length
// bytes (big-endian) and that many bytes, base first. The first package names the later frame;
// packages of the one or two frame indices below go to the earlier frame package, to which the
// later one is linked as the jitter buffer links them. The first byte chooses the cut count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/video_coding/frame_pkg_fuzz_input.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"

namespace {

void fdf_check(const FrameForDec* r) {
  if (r->packet && r->packet->used > r->packet->capacity)
    abort();
  if (r->second_frame && r->packet && r->second_frame == r->packet->data)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const int32_t cuts = (data[0] & 1) ? 2 : 1;
  FpzInput in{data, size};
  mx_video_frame_pkg* later = nullptr;
  mx_video_frame_pkg* earlier = nullptr;
  FrameForDec* rec_later = mx_video_frame_record_new();
  FrameForDec* rec_earlier = mx_video_frame_record_new();
  const uint8_t* bytes = nullptr;
  size_t len = 0;
  while (in.next(&bytes, &len)) {
    int32_t fidx = len >= 11 ? bytes[10] : 0;
    if (!later) {
      later = mx_video_frame_pkg_new(fidx, len >= 12 ? bytes[11] : 0, static_cast<int32_t>(len),
                                     cuts, 0, len >= 6 ? bytes[5] : 0, 0, 1);
      if (!later)
        break;
    }
    mx_video_frame_pkg* target = later;
    FrameForDec* rec = rec_later;
    if (fidx == later->fidx - 1 || fidx == later->fidx - 2) {
      if (!earlier) {
        earlier = mx_video_frame_pkg_new(fidx, later->gidx, static_cast<int32_t>(len), 1, 0,
                                         len >= 6 ? bytes[5] : 0, 0, 1);
        if (!earlier)
          break;
      }
      later->linked = earlier;
      target = earlier;
      rec = rec_earlier;
    }
    mx_msg* m = fpz_message(bytes, len);
    fec_dec(target, m, rec);
    mx_msg_unref(m);
    fdf_check(rec_later);
    fdf_check(rec_earlier);
  }
  mx_video_frame_record_unref(rec_later);
  mx_video_frame_record_unref(rec_earlier);
  mx_video_frame_pkg_free(later);
  mx_video_frame_pkg_free(earlier);
  return 0;
}
