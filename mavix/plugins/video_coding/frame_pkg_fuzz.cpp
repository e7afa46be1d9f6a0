// Sequences of crafted packages into one frame package, as the jitter buffer hands them on:
// each package is two length bytes (big-endian) and that many bytes, base first. The first
// byte of the input chooses the frame package's cut count. Whatever the packages claim, every
// delivered frame lies inside its packet and a cut's copy inside its destination.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/video_coding/frame_pkg_fuzz_input.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const int32_t cuts = (data[0] & 1) ? 2 : 1;
  FpzInput in{data, size};
  mx_video_frame_pkg* pkg = nullptr;
  FrameForDec* record = mx_video_frame_record_new();
  const uint8_t* bytes = nullptr;
  size_t len = 0;
  while (in.next(&bytes, &len)) {
    if (!pkg) {
      pkg =
          mx_video_frame_pkg_new(len >= 11 ? bytes[10] : 0, len >= 12 ? bytes[11] : 0,
                                 static_cast<int32_t>(len), cuts, 0, len >= 6 ? bytes[5] : 0, 0, 1);
      if (!pkg)
        break;
    }
    mx_msg* m = fpz_message(bytes, len);
    mx_video_frame_pkg_write(pkg, m, record);
    mx_msg_unref(m);
    if (record->packet && record->packet->used > record->packet->capacity)
      abort();
  }
  if (pkg && pkg->data_size >= 0) {
    std::vector<uint8_t> dest(static_cast<size_t>(pkg->data_size) + 1);
    int32_t out = -1;
    mx_video_frame_pkg_copy_cut(pkg, dest.data(), &out, record);
    if (out < 0 || out > pkg->data_size)
      abort();
  }
  mx_video_frame_pkg_free(pkg);
  mx_video_frame_record_unref(record);
  return 0;
}
