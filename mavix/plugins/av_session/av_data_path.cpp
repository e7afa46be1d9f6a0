// The room connector's data path: media and signalling from the session to the access
// connection, received packets to the channel's deliver cell, written packets back to the send
// control, and the numbering the connection owns (transport-wide sequence numbers and the
// latency budget in each RTP packet's header extensions).
#include "plugins/av_session/av_data_path.h"

#include <atomic>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"
#include "net/mx_net_channel.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_protos/av_msg_format.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_lan_link.h"
#include "plugins/av_session/av_session_ctrl.h"
#include "plugins/av_session/av_track_users.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"

namespace {

// Per-packet log sites: every call at debug level, otherwise every hundredth.
bool dp_log_due(std::atomic<uint32_t>* n) {
  return mx_log_enabled(5) || n->fetch_add(1) % 100 == 0;
}

int64_t dp_clamp(int64_t ms) {
  return ms < 0 ? 0 : ms;
}

// A copy of a received datagram in a message of its own: the connection reuses its buffer.
mx_msg* dp_copy(mx_msg* in) {
  const uint32_t n = mx_msg_len(in);
  mx_msg* m = mx_msg_alloc();
  if (!m)
    return nullptr;
  if (n > mx_msg_room(m)) {
    mx_msg_unref(m);
    return nullptr;
  }
  mx_buffer_pos* pos = mx_msg_pos(m);
  memcpy(pos->write, mx_msg_data(in), n);
  pos->write += n;
  m->recv_time_us = in->recv_time_us;
  m->flags |= in->flags & (MX_MSG_RAW | MX_MSG_LAN_RELAY);
  return m;
}

}  // namespace

void mx_av_write_playout(uint8_t* slot, int64_t min_ms, int64_t max_ms) {
  const int64_t lo = dp_clamp(min_ms), hi = dp_clamp(max_ms);
  slot[0] = static_cast<uint8_t>(lo / 160);
  slot[1] = static_cast<uint8_t>((((lo / 10) & 0xF) << 4) | (((hi / 10) >> 8) & 0xF));
  slot[2] = static_cast<uint8_t>((hi / 10) & 0xFF);
}

void mx_av_connector_fill_seq(void* session, mx_frame_packet* p) {
  if (!p)
    return;
  // A stored packet carries no transport-wide number until the connection sends it: the
  // packetizer's placeholder (its RTP number) would otherwise meet feedback on real numbers.
  p->transport_seq = 0;
  p->first_transport_seq = 0;
  p->pending = 0;
  (void)session;
}

namespace {

// The network channel's current rate into the session, for the congestion controller.
void note_speed(mx_av_connector* c, bool send) {
  mx_connection* conn = c->base.channel ? c->base.channel->conn : nullptr;
  if (!conn)
    return;
  uint32_t& rate = send ? conn->send_rate : conn->recv_rate;
  mx_av_session_note_speed(c->base.cell, send,
                           std::atomic_ref<uint32_t>(rate).load(std::memory_order_relaxed));
}

}  // namespace

int32_t mx_av_connector_send(mx_av_connector* c, mx_msg* m) {
  static std::atomic<uint32_t> pending_log{0};
  if (!c || !m)
    return MX_EINVAL;
  mx_frame_packet* p = nullptr;
  if (m->flags & MX_MSG_RAW) {
    ++c->message_seq;
    if (m->family == kMxFramePacketFamily && m->id == kMxRtpMsgId && m->body)
      p = static_cast<mx_frame_packet*>(m->body);
    if (p) {
      if (p->pending) {
        if (dp_log_due(&pending_log))
          MX_LOGI(
              "[AV_CONNECTOR] pkt pending, need to retransmit later. seq = %u, retrans_count = "
              "%hu, pending_count = %d.",
              p->seq, p->retrans_count, p->pending_refs);
        return 0;
      }
      p->pending = 1;
      // Every transmission, a resend too, takes the next number: feedback on a resend never
      // acknowledges the lost original.
      const uint16_t n = ++c->packet_seq;
      if (p->transport_seq_slot) {
        p->transport_seq_slot[0] = static_cast<uint8_t>(n >> 8);
        p->transport_seq_slot[1] = static_cast<uint8_t>(n & 0xFF);
      }
      p->transport_seq = n;
      if (p->retrans_count == 0)
        p->first_transport_seq = n;
      if (p->latency_slot)
        mx_av_write_playout(p->latency_slot, p->up_min, p->up_max);
      m->flags |= MX_MSG_NOTIFY_SENT;
    }
  } else if (m->body) {
    auto* prefix = static_cast<mx_msg_body*>(m->body);
    if (!prefix->head_info && c->head_info) {
      mx_av_head_info_ref(c->head_info);
      prefix->head_info = c->head_info;
    }
  }
  int32_t rt = 0;
  if (!mx_av_lan_send(c, m, &rt)) {
    MX_LOGD("[AV_CONNECTOR] Internet. seq = %u", c->message_seq);
    rt = mx_connector_send(&c->base, m);
  }
  if (m->flags & MX_MSG_RAW)
    mx_av_report_stream(c, m, true);
  // Sent notices are asked only for media that the send control tracks.
  note_speed(c, true);
  if (p && rt != 0) {
    // Not written: the send control hears of it all the same, so its in-flight count holds.
    p->pending = 0;
    if (c->on_sent)
      mx_signal_emit(c->on_sent, p);
  }
  return rt;
}

int32_t mx_av_connector_on_sent(void* ctx, void* data) {
  auto* c = static_cast<mx_av_connector*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  if (c)
    note_speed(c, true);
  if (!c || !m || m->family != kMxFramePacketFamily || m->id != kMxRtpMsgId || !m->body)
    return 0;
  auto* p = static_cast<mx_frame_packet*>(m->body);
  p->pending = 0;
  if (c->on_sent)
    mx_signal_emit(c->on_sent, p);
  return 0;
}

// Runs on the network thread for the raw packets of a direct channel.
int32_t mx_av_connector_on_packet(mx_av_connector* c, mx_msg* m) {
  static std::atomic<uint32_t> drop_log{0};
  if (!c || !m)
    return MX_EFAIL;
  const uint8_t* bytes = mx_msg_data(m);
  if (mx_msg_len(m) == 0 || !bytes) {
    MX_LOGW("failed to build packet from msg.");
    return MX_EFAIL;
  }
  note_speed(c, false);
  if (bytes[0] == 0x02)  // the older frame format
    return 0;
  mx_msg* copy = dp_copy(m);
  uint32_t ssrc = 0;
  if (!copy || mx_rtp_get_ssrc(copy, &ssrc) != 0) {
    mx_msg_unref(copy);
    MX_LOGW("failed to build packet from msg.");
    return MX_EFAIL;
  }
  const bool lan = copy->flags & MX_MSG_LAN_RELAY;
  if (copy->id == kMxRtpMsgId && lan) {
    ssrc = (ssrc & ~0xFFFu) | 0x1A4;
    mx_rtp_set_ssrc(copy, ssrc);
  }
  mx_frame_packet* p = mx_frame_packet_new(copy, copy->id);
  if (!p) {
    mx_msg_unref(copy);
    MX_LOGW("failed to build packet from msg.");
    return MX_EFAIL;
  }
  p->ssrc = ssrc;
  int32_t rt = 0;
  if (copy->id == kMxRtcpMsgId) {
    const bool lan_on = c->lan_flags & (kMxAvLanSend | kMxAvLanRecv);
    if (!lan_on || lan) {
      if (c->deliver && c->deliver->s_in)
        mx_signal_emit(c->deliver->s_in, p);
    } else if (dp_log_due(&drop_log)) {
      MX_LOGI(
          "av_connector discards wan rtcp packet ac_lan_recv = %u, ac_lan_send = %u, msg_lan = "
          "%u.",
          (c->lan_flags & kMxAvLanRecv) ? 1u : 0u, (c->lan_flags & kMxAvLanSend) ? 1u : 0u,
          lan ? 1u : 0u);
    }
  } else {
    const uint32_t kind = (ssrc >> 12) & 0xF;
    // A redirect connector takes over the session with its first video packet.
    if (c->base.flags & MX_CONNECTOR_BACK)
      mx_av_session_redirect_media(c->base.cell, ssrc);
    // Auxiliary (14), audio (1), video (2, 3) and screen-share (7) packets reach their member's
    // track (the deliver cell knows each track's SSRC); other kinds have no track.
    if (kind == 14 || kind == 1 || kind == 2 || kind == 3 || kind == 7) {
      // The reporter counts what found a track: its RTP sequence and the member it is from.
      const uint8_t* h = mx_msg_data(copy);
      copy->seq = static_cast<uint32_t>(h[2]) << 8 | h[3];
      if (c->users) {
        copy->sender = mx_av_track_users_route(c->users, p, kind);
        if (copy->sender)
          mx_av_report_stream(c, copy, false);
      } else {
        if (c->deliver && c->deliver->s_in)
          mx_signal_emit(c->deliver->s_in, p);
        mx_av_report_stream(c, copy, false);
      }
    }
  }
  mx_frame_packet_unref(p);
  return rt;
}

int32_t mx_av_connector_force_keyframes(void* ctx, void*) {
  auto* c = static_cast<mx_av_connector*>(ctx);
  mx_cell* session = c && c->base.cell ? c->base.cell->parent : nullptr;
  mx_cell* channel = session ? session->parent : nullptr;
  if (!channel)
    return 0;
  // The link came back: the receivers start again from a key frame of each running video.
  for (const char* id : {"video-out", "sub-video-out"}) {
    mx_cell* track = mx_cell_find_child(channel, id);
    mx_cell* codec =
        track && mx_cell_is_started(track) ? mx_cell_find_child(track, "codec") : nullptr;
    if (codec)
      mx_cell_signal_emit(codec, "s_force_keyframe", nullptr);
  }
  return 0;
}
