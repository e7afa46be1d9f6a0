// Arbitrary bytes through the RTCP compound parser (with transport-wide feedback); every parsed
// object is packed again into a message and its acknowledgements are computed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/mx_msg.h"
#include "rtp/mx_rtcp.h"
#include "rtp/mx_twcc.h"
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
  mx_frame_packet p{};
  p.message = m;
  mx_rtcp_parse(&p);
  if (p.rtcp) {
    for (mx_rtcp_object* o : p.rtcp->objects) {
      const mx_rtcp_handler* h = mx_rtcp_handler_for(mx_rtcp_type(o), mx_rtcp_count(o));
      if (!h)
        __builtin_trap();
      if (h->pack) {
        mx_msg* out = mx_msg_new(2048);
        mx_msg_writer w;
        mx_msg_writer_init(&w, mx_msg_pos(out));
        h->pack(o, &w, out);
        if (mx_msg_len(out) > 2048)
          __builtin_trap();
        mx_msg_unref(out);
      }
      if (mx_rtcp_type(o) == 205 && mx_rtcp_count(o) == 15) {
        std::vector<mx_twcc_ack> acks;
        mx_twcc_ack_items(static_cast<mx_twcc_feedback*>(o), &acks);
      }
    }
    mx_rtcp_parsed_free(p.rtcp);
  }
  mx_msg_unref(m);
  return 0;
}
