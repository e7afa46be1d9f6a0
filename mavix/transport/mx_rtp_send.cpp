#include "transport/mx_rtp_send.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtcp.h"
#include "rtp/mx_twcc.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_receive_path.h"
#include "transport/mx_rtp_receive.h"

namespace {

bool rsx_log_due(std::atomic<uint32_t>* counter, int level) {
  uint32_t n = counter->fetch_add(1, std::memory_order_relaxed);
  return mx_log_enabled(level) || n % 100 == 0;
}

uint32_t rsx_mid32(mx_ntp_time t) {
  return (t.seconds << 16) | (t.fraction >> 16);
}

void rsx_on_sent(mx_packet_sender* base, mx_msg* m) {
  auto* s = static_cast<mx_rtp_sender*>(base);
  if (!s->rtcp || !m)
    return;
  if (m->body)
    mx_rtcp_on_sent(s->rtcp, static_cast<mx_frame_packet*>(m->body));
  if (s->rtcp->interval != 0)
    return;
  mx_ntp_time ntp = mx_time_now_ntp();
  if (s->last_rrtr) {
    uint32_t mid = rsx_mid32(ntp);
    if (mid == s->last_rrtr)
      MX_LOG(1, "check failed: ntp_t_mid32 - rs->rtcp->last_rr_ntp. ");
    mx_rtcp_xr_add_dlrr(s->rtcp, s->own_ssrc, s->last_rrtr, mid - rsx_mid32(s->rrtr_arrival));
    s->last_rrtr = 0;
  }
  mx_rtcp_xr_set_rrtr(s->rtcp, ntp.seconds, ntp.fraction);
  mx_rtcp_xr_flush(s->rtcp);
  mx_msg* chain = nullptr;
  mx_rtcp_build(s->rtcp, &chain);
  for (mx_msg* r = chain; r;) {
    mx_msg* next = mx_msg_next(r);
    mx_msg_set_flags(r, MX_MSG_RAW | 0x10000);
    if (s->cell && s->cell->s_out)
      mx_signal_emit(s->cell->s_out, r);
    mx_msg_unref(r);
    r = next;
  }
}

int32_t rsx_feedback(void* ctx, void* data) {
  static std::atomic<uint32_t> rtt_log{0}, cc_log{0}, rrtr_log{0}, nack_log{0};
  mx_rtp_sender* s = mx_rtp_sender_of(static_cast<mx_cell*>(ctx));
  auto* rep = static_cast<mx_feedback_report*>(data);
  if (!s || !rep)
    return 0;
  if (rep->type == 207 && rep->value == 5 && rep->inline_bytes.size() >= 12) {
    uint32_t item[3];
    memcpy(item, rep->data, 12);
    mx_ntp_time now = mx_time_now_ntp();
    uint32_t rtt = mx_rtt_from_dlrr(now, item[1], item[2]);
    if (rsx_log_due(&rtt_log, 5))
      MX_LOGD(
          "[rtcp xr]measured rtt on the sender: rtt = %u, seconds = %u, fractions = %lld, "
          "now_ntp = %u, ntp_last_rr = %u, delay_since_last_rr = %u, ssrc = %u.",
          rtt, now.seconds, static_cast<long long>(now.fraction), rsx_mid32(now), item[1], item[2],
          rep->ssrc);
    if (rtt <= 9999) {
      if (rsx_log_due(&cc_log, 5))
        MX_LOGD("congestion ctrl measurement[rtt] @ %llu @ %u",
                static_cast<unsigned long long>(mx_transport_now_ms()), rtt);
      int64_t v = rtt;
      if (s->update_rtt)
        mx_signal_emit(s->update_rtt, &v);
    }
  } else if (rep->type == 207 && rep->value == 4 && rep->inline_bytes.size() >= 8) {
    uint32_t t[2];
    memcpy(t, rep->data, 8);
    s->last_rrtr = (t[0] << 16) | (t[1] >> 16);
    s->rrtr_arrival = mx_time_now_ntp();
    if (rsx_log_due(&rrtr_log, 5))
      MX_LOGD("[rtp_sender]Received xr-rr and last_rr_ntp = %u.", s->last_rrtr);
  } else if (rep->type == 205 && rep->value == 15) {
    mx_feedback_report_acks(rep, s->ack_range, s->ack_packet);
  } else if (rep->type == 205 && rep->value == 1) {
    mx_signal* nack = s->cell ? mx_cell_signal_get(s->cell, "s_nack") : nullptr;
    for (uint16_t seq : rep->numbers) {
      if (rsx_log_due(&nack_log, 5))
        MX_LOGD("[Nack received]: should resent packet rtp_seq = %hu.", seq);
      if (nack)
        mx_signal_emit(nack, reinterpret_cast<void*>(static_cast<uintptr_t>(seq)));
    }
  }
  return 0;
}

void* rsx_new(mx_cell* cell) {
  auto* s = new (std::nothrow) mx_rtp_sender();
  if (!s)
    return nullptr;
  mx_packet_sender_cell_init(cell, s);
  return static_cast<mx_packet_sender*>(s);
}

void rsx_destroy(mx_cell* cell) {
  mx_rtp_sender* s = mx_rtp_sender_of(cell);
  if (!s)
    return;
  mx_packet_sender_cleanup(s);
  mx_rtcp_free(s->rtcp);
  delete s;
  cell->priv = nullptr;
}

int32_t rsx_setup(mx_cell* cell, mx_variant_s* params) {
  mx_rtp_sender* s = mx_rtp_sender_of(cell);
  if (!s)
    return MX_EFAIL;
  s->sent_hook = rsx_on_sent;
  s->own_ssrc = mx_vdict_get_uint32(params, "ssrc", 0);
  s->rtcp = mx_rtcp_new(s->own_ssrc, mx_vdict_get_bool(params, "audio", false));
  if (!s->rtcp)
    return MX_EFAIL;
  s->feedback = rsx_feedback;
  return mx_packet_sender_setup(cell, params);
}

int32_t rsx_start(mx_cell* cell) {
  mx_rtp_sender* s = mx_rtp_sender_of(cell);
  if (!s)
    return MX_EFAIL;
  s->rtcp->last_report = mx_transport_now_ms();
  return mx_packet_sender_start(cell);
}

void rsx_stop(mx_cell* cell) {
  if (mx_rtp_sender* s = mx_rtp_sender_of(cell)) {
    // The pacer's thread sends under the sender's lock and builds the RTCP reports after a
    // packet: reset beside it, both freed the same queued report.
    std::lock_guard<std::recursive_mutex> g(s->lock);
    mx_rtcp_reset(s->rtcp);
  }
  mx_packet_sender_stop(cell);
}

}  // namespace

mx_rtp_sender* mx_rtp_sender_of(mx_cell* cell) {
  mx_packet_sender* s = mx_packet_sender_of(cell);
  if (!s || !cell->cls || strcmp(cell->cls->name, "packet-sender.rtp") != 0)
    return nullptr;
  return static_cast<mx_rtp_sender*>(s);
}

const mx_cell_class mx_rtp_sender_class = {"packet-sender.rtp", rsx_new, rsx_destroy, rsx_setup,
                                           rsx_start,           nullptr, rsx_stop};
