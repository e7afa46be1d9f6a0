// Arbitrary bytes through the RTP parser and the extension readers: nothing outside the packet is
// read, and what the parser reports lies inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_rtp_ext.h"
#include "transport/mx_frame_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  mx_msg* m = mx_msg_new(static_cast<uint32_t>(size));
  if (!m)
    return 0;
  mx_buffer_pos* pos = mx_msg_pos(m);
  if (size)
    memcpy(pos->write, data, size);
  pos->write += size;
  const uint8_t* begin = pos->read;
  const uint8_t* end = pos->write;
  mx_frame_packet p{};
  p.message = m;
  if (mx_rtp_parse(&p) == 0) {
    if (p.payload < begin || p.payload + p.payload_len > end)
      __builtin_trap();
    uint8_t out[64];
    for (int id = 1; id < kMxRtpExtSlots; ++id) {
      const mx_rtp_ext_slot& s = p.rtp.slots[id];
      if (s.length && (s.value < begin || s.value + s.length > end))
        __builtin_trap();
      mx_rtp_ext_get(p.rtp.slots, id, out, sizeof out);
    }
  }
  uint32_t ssrc = 0;
  mx_rtp_get_ssrc(m, &ssrc);
  mx_msg_unref(m);
  return 0;
}
