// The RTP classes of the receive road: "packet-receiver.rtp" (the stream's RTCP session: receiver
// reports, XR round-trip blocks, transport feedback and NACK requests) and "packet-deliver.rtp"
// (received RTCP read out into feedback reports per SSRC).
#include "transport/mx_rtp_receive.h"

#include <cstring>
#include <new>

#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtcp.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_twcc.h"
#include "transport/mx_frame_packet.h"

namespace {

// Per-site counter: every call while `level` is on, else every hundredth. The per-report lines
// are written at I but decided by D, so a plain run keeps one in a hundred of them.
bool rrx_log_due(std::atomic<uint32_t>* counter, int level) {
  uint32_t n = counter->fetch_add(1, std::memory_order_relaxed);
  return mx_log_enabled(level) || n % 100 == 0;
}

uint32_t rrx_mid32(mx_ntp_time t) {
  return (t.seconds << 16) | (t.fraction >> 16);
}

void rrx_put32(uint8_t* p, uint32_t v) {
  memcpy(p, &v, 4);
}

mx_rtp_receiver* rrx_of(void* cell) {
  auto* c = static_cast<mx_cell*>(cell);
  return c ? static_cast<mx_rtp_receiver*>(static_cast<mx_packet_receiver*>(c->priv)) : nullptr;
}

int32_t rrx_hand_on(mx_cell* cell, mx_frame_packet* p) {
  mx_rtp_receiver* r = rrx_of(cell);
  static std::atomic<uint32_t> audio_log{0};
  if (r->media == MX_RECEIVER_AUDIO && rrx_log_due(&audio_log, 5))
    MX_LOGD("receive packet ts: %u, type: %u, seq: %u, ssrc: %u, len: %u.", p->rtp_time,
            static_cast<uint32_t>(p->payload_type), p->seq, p->ssrc,
            static_cast<uint32_t>(p->payload_len));
  if (cell->s_out)
    mx_signal_emit(cell->s_out, p);
  return 0;
}

void rrx_pending_insert(mx_recv_ctrl* rc, mx_frame_packet* p, int64_t now) {
  std::lock_guard<std::mutex> g(rc->pending_lock);
  if (now - rc->last_insert > 5000) {
    for (auto& [seq, q] : rc->pending)
      mx_frame_packet_unref(q);
    rc->pending.clear();
  }
  auto it = rc->pending.find(p->transport_seq);
  if (it != rc->pending.end())
    mx_frame_packet_unref(it->second);
  rc->pending[p->transport_seq] = mx_frame_packet_ref(p);
  rc->last_insert = now;
}

void rrx_feedback_into_session(mx_rtp_receiver* r, mx_recv_ctrl* rc, int64_t now) {
  std::lock_guard<std::mutex> g(rc->pending_lock);
  if (now - rc->last_insert > 5000) {
    for (auto& [seq, q] : rc->pending)
      mx_frame_packet_unref(q);
    rc->pending.clear();
    mx_rtcp_twcc_flush(r->session);
    return;
  }
  bool all = true;
  for (auto it = rc->pending.begin(); it != rc->pending.end();) {
    mx_frame_packet* q = it->second;
    if (mx_rtcp_twcc_add(r->session, q) == 0) {
      mx_frame_packet_unref(q);
      it = rc->pending.erase(it);
      continue;
    }
    int64_t received_ms = static_cast<int64_t>(q->message->recv_time_us / 1000);
    if (now - received_ms >= 5001) {
      mx_frame_packet_unref(q);
      rc->pending.erase(it);
    }
    all = false;
    break;
  }
  if (all)
    mx_rtcp_twcc_flush(r->session);
}

void rrx_send_chain(mx_rtp_receiver* r, mx_msg* chain);

// The transport feedback of packets that no later packet follows (the last before a pause or
// the stream's end) leaves once the road has been quiet this long: carried only by the next
// packet, it would wait the whole pause, or be cleared after 5 s, and the sender would count
// those packets lost and raise every packet's latency budget for the seconds after.
constexpr int64_t kQuietFeedbackMs = 40;
constexpr int64_t kQuietFeedbackCheckUs = 20000;

void rrx_quiet_feedback(mx_cell* cell) {
  mx_rtp_receiver* r = rrx_of(cell);
  mx_recv_ctrl* rc = r ? mx_recv_ctrl_of(r->recv_ctrl) : nullptr;
  if (!r || !mx_cell_is_started(cell))
    return;
  mx_msg* chain = nullptr;
  if (rc) {
    std::lock_guard<std::mutex> g(r->session_lock);
    const int64_t now = mx_transport_now_ms();
    bool stands = false;
    {
      std::lock_guard<std::mutex> p(rc->pending_lock);
      // Through a session that reports (one that has received): the feedback waits in no other.
      stands = (r->session->flags & MX_RTCP_RECEIVER_STATS) && !rc->pending.empty() &&
               now - rc->last_insert >= kQuietFeedbackMs;
    }
    if (stands) {
      rrx_feedback_into_session(r, rc, now);
      mx_rtcp_build(r->session, &chain);
    }
  }
  rrx_send_chain(r, chain);
  mx_cell_timer_start(cell, rrx_quiet_feedback, kQuietFeedbackCheckUs);
}

// Hands the session's built reports to "s_feedback_out" (outside the session lock).
void rrx_send_chain(mx_rtp_receiver* r, mx_msg* chain) {
  static std::atomic<uint32_t> report_log{0};
  for (mx_msg* m = chain; m;) {
    mx_msg* next = mx_msg_next(m);
    mx_msg_set_flags(m, MX_MSG_RAW | 0x10000);
    if (r->feedback_out)
      mx_signal_emit(r->feedback_out, m);
    if (rrx_log_due(&report_log, 5))
      MX_LOGD("[rtp_receiver->send_report Receiver Report.]");
    mx_msg_unref(m);
    m = next;
  }
}

int32_t rrx_receive(mx_cell* cell, mx_frame_packet* p) {
  mx_rtp_receiver* r = rrx_of(cell);
  std::unique_lock<std::mutex> session_guard(r->session_lock);
  mx_rtcp_on_received(r->session, p);
  int64_t now = mx_transport_now_ms();
  mx_recv_ctrl* rc = mx_recv_ctrl_of(r->recv_ctrl);
  if (!rc)
    MX_LOG(1, "check failed: rc->pending_packets. ");
  else
    rrx_pending_insert(rc, p, now);
  if (r->session->interval != 0) {
    session_guard.unlock();
    return r->hand_on(cell, p);
  }
  mx_ntp_time ntp = mx_time_now_ntp();
  if (r->last_rrtr) {
    uint32_t mid = rrx_mid32(ntp);
    if (mid == r->last_rrtr)
      MX_LOG(1, "check failed: ntp_t_mid32 - rr->rtcp->last_rr_ntp. ");
    uint32_t delay = mid - rrx_mid32(r->rrtr_arrival);
    mx_rtcp_xr_add_dlrr(r->session, 0, r->last_rrtr, delay);
  }
  mx_rtcp_xr_set_rrtr(r->session, ntp.seconds, ntp.fraction);
  mx_rtcp_xr_flush(r->session);
  if (rc)
    rrx_feedback_into_session(r, rc, now);
  mx_msg* chain = nullptr;
  mx_rtcp_build(r->session, &chain);
  session_guard.unlock();
  rrx_send_chain(r, chain);
  return r->hand_on(cell, p);
}

int32_t rrx_feedback(void* ctx, void* data) {
  static std::atomic<uint32_t> rtt_log{0}, rrtr_log{0};
  mx_rtp_receiver* r = rrx_of(ctx);
  auto* rep = static_cast<mx_feedback_report*>(data);
  if (!r || !rep || rep->type != 207)
    return 0;
  if (rep->value == 5 && rep->inline_bytes.size() >= 12) {
    uint32_t item[3];
    memcpy(item, rep->data, 12);
    mx_ntp_time now = mx_time_now_ntp();
    uint32_t rtt = mx_rtt_from_dlrr(now, item[1], item[2]);
    if (rrx_log_due(&rtt_log, 5))
      MX_LOGI(
          "measured rtt on the receiver: rtt = %u, seconds = %u, fractions = %lld, now_ntp = "
          "%u, ntp_last_rr = %u, delay_since_last_rr = %u, ssrc = %u",
          rtt, now.seconds, static_cast<long long>(now.fraction), rrx_mid32(now), item[1], item[2],
          rep->ssrc);
    if (rtt <= 10000) {
      int64_t v = rtt;
      if (r->set_recv_rtt)
        mx_signal_emit(r->set_recv_rtt, &v);
      if ((r->kind & MX_RECEIVER_VIDEO) && r->update_rtt)
        mx_signal_emit(r->update_rtt, &v);
    }
  } else if (rep->value == 4 && rep->inline_bytes.size() >= 8) {
    uint32_t t[2];
    memcpy(t, rep->data, 8);
    r->last_rrtr = (t[0] << 16) | (t[1] >> 16);
    r->rrtr_arrival = mx_time_now_ntp();
    if (rrx_log_due(&rrtr_log, 5))
      MX_LOGI("[rtp_receiver]Received xr-rr and last_rr_ntp = %u, ssrc = %u.", r->last_rrtr,
              rep->ssrc);
  }
  return 0;
}

int32_t rrx_nack_request(void* ctx, void* data) {
  mx_rtp_receiver* r = rrx_of(ctx);
  auto* arr = static_cast<mx_variant_s*>(data);
  if (!r || !arr)
    return MX_EFAIL;
  std::vector<uint16_t> lost;
  for (uint32_t i = 0; i < mx_variant_array_size(arr); ++i)
    lost.push_back(mx_variant_get_uint16(mx_variant_array_peek(arr, i)));
  if (lost.empty())
    return 0;
  // The request leaves now: waiting for the next received packet to carry it would strand the
  // requests for the last packets of a stream, which no later packet follows.
  mx_msg* chain = nullptr;
  {
    std::lock_guard<std::mutex> g(r->session_lock);
    if (mx_rtcp_queue_nack(r->session, lost.data(), static_cast<int32_t>(lost.size())) != 0)
      return MX_EFAIL;
    mx_rtcp_build(r->session, &chain);
  }
  rrx_send_chain(r, chain);
  return 0;
}

void* rrx_new(mx_cell* cell) {
  auto* r = new (std::nothrow) mx_rtp_receiver();
  if (!r)
    return nullptr;
  mx_packet_receiver_init(cell, r);
  return static_cast<mx_packet_receiver*>(r);
}

void rrx_destroy(mx_cell* cell) {
  mx_rtp_receiver* r = rrx_of(cell);
  if (!r)
    return;
  mx_rtcp_free(r->session);
  free(r->media_state);
  delete r;
  cell->priv = nullptr;
}

int32_t rrx_setup(mx_cell* cell, mx_variant_s* params) {
  mx_rtp_receiver* r = rrx_of(cell);
  if (!r)
    return MX_EFAIL;
  if (mx_vdict_get_bool(params, "video", false))
    r->media = MX_RECEIVER_VIDEO;
  else if (mx_vdict_get_bool(params, "audio", false))
    r->media = MX_RECEIVER_AUDIO;
  else if (mx_vdict_get_bool(params, "msg", false))
    r->media = MX_RECEIVER_MSG;
  else
    return MX_EFAIL;
  r->session = mx_rtcp_new(mx_vdict_get_uint32(params, "ssrc", 0),
                           mx_vdict_get_bool(params, "audio", false));
  if (!r->session)
    return MX_EFAIL;
  r->receive = rrx_receive;
  r->feedback = rrx_feedback;
  r->nack_request = rrx_nack_request;
  r->hand_on = rrx_hand_on;
  return mx_packet_receiver_setup(cell, params);
}

int32_t rrx_start(mx_cell* cell) {
  mx_rtp_receiver* r = rrx_of(cell);
  if (!r)
    return MX_EFAIL;
  if (r->media == MX_RECEIVER_MSG && !r->media_state)
    r->media_state = calloc(1, 8);
  const int32_t rc = mx_packet_receiver_start(cell);
  if (rc == 0)
    mx_cell_timer_start(cell, rrx_quiet_feedback, kQuietFeedbackCheckUs);
  return rc;
}

void rrx_stop(mx_cell* cell) {
  mx_rtp_receiver* r = rrx_of(cell);
  if (!r)
    return;
  mx_cell_timer_stop(cell, rrx_quiet_feedback);
  free(r->media_state);
  r->media_state = nullptr;
}

// The RTP deliver: RTCP read out into feedback reports, handed to the registered streams.
mx_feedback_report* rdl_report(uint32_t ssrc,
                               uint16_t type,
                               uint16_t value,
                               std::initializer_list<uint32_t> words) {
  mx_feedback_report* rep =
      mx_feedback_report_new(ssrc, type, value, static_cast<uint32_t>(words.size() * 4));
  if (!rep)
    return nullptr;
  uint8_t* w = rep->data;
  for (uint32_t v : words) {
    rrx_put32(w, v);
    w += 4;
  }
  return rep;
}

// SSRCs of reports that came over the LAN relay name the other side's streams.
uint32_t rdl_lan_ssrc(uint32_t ssrc) {
  if ((ssrc & 0x1A1) == 0x1A1)
    return (ssrc & ~0xFFFu) | 0x1A4;
  if ((ssrc & 0x1A4) == 0x1A4)
    return (ssrc & ~0xFFFu) | 0x1A1;
  return ssrc;
}

void rdl_build(mx_frame_packet* p, std::vector<mx_feedback_report*>* out) {
  const mx_rtcp_parsed* parsed = p->rtcp;
  if (!parsed)
    return;
  auto add = [out](mx_feedback_report* r) {
    if (r)
      out->push_back(r);
  };
  std::vector<mx_feedback_report*> blocks;
  if (parsed->has_sender_info) {
    const mx_rtcp_sender_info& s = parsed->sender_info;
    add(rdl_report(s.ssrc, 200, 0, {s.ssrc, s.ntp_sec, s.ntp_frac, s.rtp_ts, s.packets, s.octets}));
  }
  if (parsed->reporter_ssrc && !parsed->blocks.empty() && parsed->blocks[0].ssrc) {
    for (const mx_rtcp_report_block& b : parsed->blocks) {
      mx_feedback_report* r =
          rdl_report(b.ssrc, 201, 0, {b.ssrc, b.ext_highest_seq, b.jitter, b.lsr, b.dlsr});
      if (r) {
        blocks.push_back(r);
        add(r);
      }
    }
  }
  uint32_t xr_ssrc = parsed->has_sender_info ? parsed->sender_info.ssrc : 0;
  if (!parsed->blocks.empty())
    xr_ssrc = parsed->blocks.back().ssrc;
  for (const mx_rtcp_object* o : parsed->objects) {
    uint8_t type = mx_rtcp_type(o);
    switch (type) {
      case 195: {
        auto* ij = static_cast<const mx_rtcp_ij*>(o);
        for (size_t i = 0; i < ij->jitter.size() && i < blocks.size(); ++i)
          rrx_put32(blocks[i]->data + 8, ij->jitter[i]);
        break;
      }
      case 202:
        for (const auto& item : static_cast<const mx_rtcp_sdes*>(o)->items) {
          mx_feedback_report* r = mx_feedback_report_new(item.ssrc, 202, 0, 0);
          if (r)
            r->text = item.cname;
          add(r);
        }
        break;
      case 203: {
        auto* bye = static_cast<const mx_rtcp_bye*>(o);
        for (uint32_t ssrc : bye->ssrcs) {
          if (!bye->reason.empty())
            MX_LOGI("rtp(%u) leaved for '%s'.", ssrc, bye->reason.c_str());
          else
            MX_LOGI("rtp(%u) leaved.", ssrc);
          add(mx_feedback_report_new(ssrc, 203, 0, 0));
        }
        break;
      }
      case 204: {
        auto* app = static_cast<const mx_rtcp_app*>(o);
        mx_feedback_report* r =
            rdl_report(app->ssrc, 204, 0, {o->header, app->subtype, app->ssrc, app->name});
        if (r)
          r->words.assign(app->data.begin(), app->data.end());
        add(r);
        break;
      }
      case 205: {
        uint8_t fmt = mx_rtcp_count(o);
        if (fmt == 1) {
          auto* nack = static_cast<const mx_rtcp_nack*>(o);
          mx_feedback_report* r = mx_feedback_report_new(nack->media_ssrc, 205, 1, 0);
          if (r) {
            r->numbers = nack->lost;
            r->flags |= 1;
          }
          add(r);
        } else if (fmt == 4) {
          auto* fir = static_cast<const mx_rtcp_fir*>(o);
          for (const auto& item : fir->items)
            add(rdl_report(item.ssrc, 205, 4, {item.ssrc, item.seq}));
        } else if (fmt == 5) {
          add(mx_feedback_report_new(static_cast<const mx_rtcp_fb5*>(o)->media_ssrc, 205, 5, 0));
        } else if (fmt == 15) {
          auto* fb = static_cast<const mx_twcc_feedback*>(o);
          mx_feedback_report* r = rdl_report(fb->media_ssrc, 205, 15,
                                             {fb->sender_ssrc, fb->media_ssrc, fb->base_seq,
                                              fb->status_count, fb->ref_time, fb->fb_count});
          if (r) {
            std::vector<mx_twcc_ack> acks;
            mx_twcc_ack_items(fb, &acks);
            for (const mx_twcc_ack& a : acks) {
              r->words.push_back(a.seq);
              r->words.push_back(static_cast<uint32_t>(a.receive_ms));
            }
            r->flags |= 1;
          }
          add(r);
        } else {
          MX_LOGW("unsupported rtcp(%d) packet!", type);
        }
        break;
      }
      case 207: {
        auto* xr = static_cast<const mx_rtcp_xr*>(o);
        if (xr->has_rrtr)
          add(rdl_report(xr_ssrc, 207, 4, {xr->ntp_sec, xr->ntp_frac}));
        for (const auto& d : xr->dlrrs)
          add(rdl_report(xr_ssrc ? xr_ssrc : d.ssrc, 207, 5, {d.ssrc, d.last_rr, d.delay}));
        if (!xr->items42.empty()) {
          mx_feedback_report* r = mx_feedback_report_new(xr->ssrc, 207, 42, 0);
          if (r) {
            for (const auto& it : xr->items42)
              r->words.push_back(static_cast<uint32_t>(it.high) << 24 |
                                 static_cast<uint32_t>(it.low) << 16);
            r->flags |= 1;
          }
          add(r);
        }
        break;
      }
      default:
        MX_LOGW("unsupported rtcp(%d) packet!", type);
        break;
    }
  }
}

int32_t rdl_dispatch(mx_cell* cell, mx_frame_packet* p) {
  static std::atomic<uint32_t> parse_log{0};
  if (!p || !p->message)
    return MX_EFAIL;
  if (p->message->id == kMxRtpMsgId)
    return mx_packet_deliver_dispatch(cell, p);
  if (p->message->id != kMxRtcpMsgId)
    return MX_EFAIL;
  if (mx_rtcp_parse(p) != 0 && rrx_log_due(&parse_log, 4))
    MX_LOGI("rtp_packet_delive[unpack rtcp error.]");
  std::vector<mx_feedback_report*> reports;
  rdl_build(p, &reports);
  bool lan = p->message->flags & MX_MSG_LAN_RELAY;
  for (mx_feedback_report* r : reports) {
    if (lan)
      r->ssrc = rdl_lan_ssrc(r->ssrc);
    mx_packet_deliver_feedback(cell, r);
    mx_feedback_report_unref(r);
  }
  return 0;
}

void* rdl_new(mx_cell* cell) {
  auto* d = new (std::nothrow) mx_packet_deliver();
  if (d)
    mx_packet_deliver_init(cell, d);
  return d;
}

int32_t rdl_setup(mx_cell* cell, mx_variant_s* params) {
  auto* d = static_cast<mx_packet_deliver*>(cell->priv);
  if (!d)
    return MX_EFAIL;
  d->dispatch = rdl_dispatch;
  return mx_packet_deliver_setup(cell, params);
}

}  // namespace

uint32_t mx_rtt_from_dlrr(mx_ntp_time now, uint32_t last_rr, uint32_t delay) {
  int64_t seconds =
      static_cast<int64_t>(static_cast<uint32_t>((now.seconds & 0xFFFF) - (last_rr >> 16))) * 1000;
  int64_t fraction =
      (static_cast<int64_t>(now.fraction >> 16) - static_cast<int64_t>(last_rr & 0xFFFF)) * 65536 *
      1000 / 4294967296LL;
  int64_t rtt = seconds + fraction - static_cast<int64_t>(delay) * 1000 / 65536;
  return static_cast<uint32_t>(rtt);
}

mx_rtp_receiver* mx_rtp_receiver_of(mx_cell* cell) {
  return rrx_of(cell);
}

const mx_cell_class mx_rtp_receiver_class = {
    "packet-receiver.rtp", rrx_new, rrx_destroy, rrx_setup, rrx_start, nullptr, rrx_stop};
const mx_cell_class mx_rtp_deliver_class = {"packet-deliver.rtp",
                                            rdl_new,
                                            mx_packet_deliver_class.destroy,
                                            rdl_setup,
                                            mx_packet_deliver_class.cycle_start,
                                            nullptr,
                                            mx_packet_deliver_class.cycle_stop};
