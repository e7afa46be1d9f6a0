#include "rtp/mx_rtp.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_time.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtcp.h"
#include "transport/mx_frame_packet.h"

namespace {

uint16_t rd16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void wr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void wr32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

const mx_msg_desc kFamily31[2] = {
    {"stream.rtp", kMxRtpMsgId, 0, sizeof(mx_frame_packet), nullptr, mx_rtp_packet_release, nullptr,
     nullptr, 0},
    {"stream.rtcp", kMxRtcpMsgId, 0, sizeof(mx_frame_packet), nullptr, mx_rtp_packet_release,
     nullptr, nullptr, 0},
};

bool is_rtcp_type(uint8_t t) {
  return t == 192 || t == 195 || (t >= 200 && t <= 207);
}

}  // namespace

int32_t mx_rtp_init() {
  mx_rtcp_tables_init();
  return mx_msg_register(kMxFramePacketFamily, 0, 2, kFamily31);
}

void mx_rtp_packet_release(mx_msg* m) {
  if (!m || !m->body)
    return;
  auto* p = static_cast<mx_frame_packet*>(m->body);
  if (m->id == kMxRtcpMsgId && p->rtcp) {
    mx_rtcp_parsed_free(p->rtcp);
    p->rtcp = nullptr;
  }
  mx_frame_packet_live_dec();
  mx_mem_free(m->body);
  m->body = nullptr;
}

mx_rtp_source* mx_rtp_source_new(uint32_t ssrc, int32_t payload_type, int32_t ts_step) {
  auto* s = static_cast<mx_rtp_source*>(mx_mem_alloc(sizeof(mx_rtp_source)));
  if (!s)
    return nullptr;
  s->ssrc = ssrc ? ssrc : static_cast<uint32_t>(mx_rand());
  s->timestamp = static_cast<uint32_t>(mx_rand());
  s->seq = static_cast<uint16_t>(mx_rand() & 0x7FFF);
  s->payload_type = payload_type;
  s->ts_step = ts_step;
  return s;
}

void mx_rtp_source_free(mx_rtp_source* s) {
  mx_mem_free(s);
}

int32_t mx_rtp_write_header(mx_rtp_source* s, mx_frame_packet* p, int32_t pt, int32_t marker) {
  if (!s || !p)
    return MX_EINVAL;
  mx_buffer_pos* pos = mx_msg_pos(p->message);
  if (pos->end - pos->write < 12)
    return MX_EINVAL;
  if (p->rtp_time != 0)
    s->timestamp = p->rtp_time;
  else
    p->rtp_time = s->timestamp;
  uint8_t* h = pos->write;
  int32_t type = pt == -1 ? s->payload_type : pt;
  h[0] = 0x80;
  h[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (type & 0x7F));
  wr16(h + 2, 0);
  wr32(h + 4, s->timestamp);
  wr32(h + 8, s->ssrc);
  pos->write += 12;
  p->header = h;
  p->header_len = static_cast<int32_t>(pos->write - pos->read);
  p->payload_type = type & 0x7F;
  p->ssrc = s->ssrc;
  p->retransmitted = marker ? 1 : 0;
  return 0;
}

void mx_rtp_next_seq(mx_rtp_source* s, mx_frame_packet* p) {
  if (!s || !p || !p->header)
    return;
  uint16_t n = s->seq;
  s->seq = static_cast<uint16_t>(n + 1);
  p->seq = n;
  p->message->seq = n;
  wr16(p->header + 2, n);
}

int32_t mx_rtp_set_payload(mx_frame_packet* p, const void* bytes, int32_t length) {
  if (!p || !p->header)
    return MX_EINVAL;
  mx_buffer_pos* pos = mx_msg_pos(p->message);
  if (p->header[0] & 0x10) {
    uint32_t count = p->rtp.ext_bytes;
    uint32_t pad = count % 4 ? 4 - count % 4 : 0;
    if (static_cast<uint32_t>(pos->end - pos->write) < pad)
      return MX_EINVAL;
    memset(pos->write, 0, pad);
    pos->write += pad;
    count += pad;
    p->header_len += static_cast<int32_t>(pad);
    p->rtp.ext_bytes = count;
    int32_t cc = p->header[0] & 0x0F;
    wr16(p->header + 12 + 4 * cc + 2, static_cast<uint16_t>(count / 4));
  }
  int32_t rc = mx_frame_packet_set_payload(p, bytes, length);
  if (rc != 0)
    return rc;
  uint32_t total = static_cast<uint32_t>(pos->write - p->header);
  uint32_t pad = total % 4 ? 4 - total % 4 : 0;
  uint32_t room = static_cast<uint32_t>(pos->end - pos->write);
  if (pad > room)
    pad = room;
  if (pad) {
    memset(pos->write, 0, pad);
    pos->write[pad - 1] = static_cast<uint8_t>(pad);
    pos->write += pad;
    p->header[0] |= 0x20;
    p->padding_len = static_cast<uint16_t>(pad);
    p->ext_len = static_cast<uint16_t>(pad);
  }
  return 0;
}

int32_t mx_rtp_parse(mx_frame_packet* p) {
  if (!p || !p->message)
    return MX_EINVAL;
  mx_buffer_pos* pos = mx_msg_pos(p->message);
  uint8_t* d = pos->read;
  int64_t len = pos->write - pos->read;
  if (len < 12)
    return MX_EINVAL;
  memset(p->rtp.slots, 0, sizeof p->rtp.slots);
  p->header = d;
  p->rtp_time = rd32(d + 4);
  p->seq = rd16(d + 2);
  p->ssrc = rd32(d + 8);
  p->payload_type = d[1] & 0x7F;
  if ((d[0] >> 6) != 2)
    return MX_EINVAL;
  int64_t h = 12 + 4 * (d[0] & 0x0F);
  if (h > len)
    return MX_EINVAL;
  p->rtp.ext_profile = 0;
  p->rtp.ext_bytes = 0;
  p->rtp.ext_data = nullptr;
  if (d[0] & 0x10) {
    if (h + 4 > len)  // the extension header itself runs past the packet
      return MX_EINVAL;
    uint16_t profile = rd16(d + h);
    uint32_t words = rd16(d + h + 2);
    uint8_t* data = d + h + 4;
    uint32_t ext_len = words * 4;
    h += 4 + ext_len;
    if (h > len)
      return MX_EINVAL;
    p->rtp.ext_profile = profile;
    p->rtp.ext_bytes = ext_len;
    p->rtp.ext_data = data;
    if (profile != 0xBEDE) {
      MX_LOGW("unsupported rtp extension 0x%X", profile);
    } else {
      uint32_t i = 0;
      while (i + 1 < ext_len) {
        uint8_t b = data[i];
        int id = b >> 4;
        if (id == 0) {
          ++i;
          continue;
        }
        if (id == 15)
          break;
        uint32_t n = (b & 0xF) + 1u;
        if (p->rtp.slots[id].length)
          MX_LOGW("duplicate rtp header extension id %d", id);
        if (i + 1 + n > ext_len) {
          MX_LOGW("oversized rtp header extension");
          break;
        }
        p->rtp.slots[id].length = static_cast<uint8_t>(n);
        p->rtp.slots[id].value = data + i + 1;
        i += 1 + n;
      }
    }
  }
  p->header_len = static_cast<int32_t>(h);
  pos->read += h;
  int64_t left = len - h;
  if (left == 0)
    return MX_EINVAL;
  if (d[0] & 0x20) {
    uint8_t pad = d[len - 1];
    if (pad <= left) {
      pos->write -= pad;
      left -= pad;
      p->padding_len = pad;
    }
  }
  p->payload_len = static_cast<int32_t>(left);
  if (left == 0)
    return MX_EINVAL;
  p->payload = d + h;
  return 0;
}

int32_t mx_rtp_get_ssrc(mx_msg* m, uint32_t* ssrc) {
  if (ssrc)
    *ssrc = 0;
  if (!m)
    return MX_EINVAL;
  const uint8_t* d = mx_msg_data(m);
  uint32_t len = mx_msg_len(m);
  if (len < 4 || (d[0] >> 6) != 2)
    return MX_EINVAL;
  if (is_rtcp_type(d[1])) {
    if (len < 8)  // the sender SSRC is bytes 4-7
      return MX_EINVAL;
    m->id = kMxRtcpMsgId;
    if (ssrc)
      *ssrc = rd32(d + 4);
    return 0;
  }
  if (len < 12)
    return MX_EINVAL;
  m->id = kMxRtpMsgId;
  m->flags |= MX_MSG_RAW;
  if (ssrc)
    *ssrc = rd32(d + 8);
  return 0;
}

int32_t mx_rtp_set_ssrc(mx_msg* m, uint32_t ssrc) {
  if (!m)
    return MX_EINVAL;
  uint8_t* d = mx_msg_data(m);
  uint32_t len = mx_msg_len(m);
  if (len < 4 || (d[0] >> 6) != 2)
    return MX_EINVAL;
  if (is_rtcp_type(d[1]))
    return len < 8 ? MX_EINVAL : MX_OK;
  if (len < 12)
    return MX_EINVAL;
  wr32(d + 8, ssrc);
  return 0;
}
