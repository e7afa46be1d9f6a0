// Arbitrary bytes as a received video RTP packet: the extensions become a rebuilt package header
// in front of the payload. Nothing outside the message is read or written, and a rebuilt header
// (at least the 12-byte base) lies inside the message's buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/mx_msg.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_rtp_packetizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1400)
    return 0;
  mx_msg* m = mx_msg_new(static_cast<uint32_t>(size));
  if (!m)
    return 0;
  mx_buffer_pos* pos = mx_msg_pos(m);
  if (size)
    memcpy(pos->write, data, size);
  pos->write += size;
  const uint8_t* start = pos->start;
  const uint8_t* end = pos->write;
  mx_frame_packet p{};
  p.message = m;
  mx_rtp_feature_marks marks{};
  if (mx_rtp_video_unpack_packet(&p, &marks) == 0) {
    if (pos->read < start || pos->read + 12 > end || pos->write > end)
      __builtin_trap();
  }
  mx_msg_unref(m);
  return 0;
}
