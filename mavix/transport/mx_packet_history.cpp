#include "transport/mx_packet_history.h"

#include <algorithm>
#include <cstdlib>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_rate.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "net/mx_msg.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_packet_buffer.h"

namespace {

constexpr int64_t kExpireMs = 10000;

uint32_t wire_bytes(const mx_frame_packet* p) {
  return static_cast<uint32_t>(p->header_len + p->ext_len + p->payload_len);
}

// Whether no feedback told of the packet sent as number `q`: once feedback names the numbers it
// covers, one that was neither acknowledged nor covered had its feedback lost, not itself.
bool sender_fate_unknown(const mx_packet_history* h, const mx_frame_packet* p, uint16_t q) {
  return h->ranges_seen && !p->acked && !h->inflight[q].reported;
}

void sender_stat(mx_packet_history* h, mx_variant_s* d) {
  int32_t start_in = mx_vdict_get_int32(d, "seq_trans_start", -1);
  int32_t m = mx_vdict_get_int32(d, "seq_trans_move_forwards", 0);
  bool retrans_counted = mx_vdict_get_bool(d, "is_retrans_counted", true);
  if (!h->start_set)
    return;  // nothing acknowledged yet
  uint16_t s = start_in >= 0 ? static_cast<uint16_t>(start_in) : h->window_start;
  uint16_t n = h->newest_acked;
  uint16_t s2 = static_cast<uint16_t>(s - m);
  uint16_t n2 = static_cast<uint16_t>(n - m);
  uint32_t expected = 0, first_sends = 0, first_acks = 0, acked = 0, resend = 0, events = 0;
  uint32_t unsent = 0, run = 0, unknown = 0;
  float loss_origin = 0, loss_before = 0, loss_rate = 0, avg_run = 0;
  if (mx_seq16_newer(n2, s2)) {
    expected = static_cast<uint16_t>(n2 - s2);
    uint16_t from = static_cast<uint16_t>(s2 + 1);
    if (h->first_window) {
      ++expected;
      from = s2;
    }
    for (uint16_t q = from;; ++q) {
      mx_frame_packet* p = mx_packet_buffer_find(h->ring, q);
      if (p && sender_fate_unknown(h, p, q)) {
        // Its feedback was lost on the way back: whether it came in is not known.
        ++unknown;
        unsent += wire_bytes(p);
        mx_frame_packet_unref(p);
      } else if (p) {
        if (p->retransmitted && !retrans_counted) {
          mx_frame_packet_unref(p);
          if (q == n2)
            break;
          continue;
        }
        if (p->first_transport_seq == q) {
          ++first_sends;
          if (p->acked_first)
            ++first_acks;
        }
        if (p->acked) {
          ++acked;
          if (run > 0)
            ++events;
          run = 0;
        } else {
          unsent += wire_bytes(p);
          ++run;
        }
        if (p->retransmitted)
          ++resend;
        mx_frame_packet_unref(p);
      }
      if (q == n2)
        break;
    }
    if (!retrans_counted)
      resend = 0;
    loss_origin = first_sends ? static_cast<float>(first_sends - first_acks) / first_sends : 0;
    const uint32_t known = expected - unknown;
    float lb = known ? (known + resend / 2.0f - static_cast<float>(acked)) / known : 0;
    loss_before = std::min(1.0f, lb);
    uint32_t loss_pkt = known > acked ? known - acked : 0;
    loss_rate = known ? static_cast<float>(loss_pkt) / known : 0;
    avg_run = events ? static_cast<float>(loss_pkt) / events : 0;
  } else {
    expected = static_cast<uint16_t>(n - s);
  }
  uint32_t loss_pkt = expected - unknown > acked ? expected - unknown - acked : 0;
  if (m > 0) {
    if (h->sent_bytes != h->last_sent_bytes && loss_origin == 0 &&
        h->acked_bytes == h->last_acked_bytes)
      loss_origin = 1;
    h->last_sent_bytes = h->sent_bytes;
    h->last_acked_bytes = h->acked_bytes;
  } else {
    h->window_start = n;
    h->first_window = false;
  }
  h->loss_before_arq = loss_before;
  h->unsent_bytes = unsent;
  mx_vdict_set_int32(d, "seq_trans_start", m > 0 ? s : h->window_start);
  mx_vdict_set_uint16(d, "expected_send", static_cast<uint16_t>(expected));
  mx_vdict_set_uint16(d, "expected_send_origin", static_cast<uint16_t>(first_sends));
  mx_vdict_set_uint16(d, "real_send", static_cast<uint16_t>(acked));
  mx_vdict_set_uint16(d, "loss_pkt", static_cast<uint16_t>(loss_pkt));
  mx_vdict_set_uint16(d, "resend", static_cast<uint16_t>(resend));
  mx_vdict_set_float(d, "loss_rate", loss_rate);
  mx_vdict_set_float(d, "loss_rate_origin", loss_origin);
  mx_vdict_set_float(d, "loss_rate_before_arq", loss_before);
  mx_vdict_set_float(d, "avg_consecutive_loss_per_event", avg_run);
  mx_vdict_set_uint32(d, "bytes_unsent", unsent);
  MX_LOGI(
      "loss = %5.2f, loss_origin = %5.2f, window = %d, total_send_origin = %u, total_acked_origin "
      "= %u, total_send = %u, total_acked = %u, loss_pkt =  %u, avg_consecutive_loss = %hu, "
      "resend = %u, bytes_unsent = %u, inflight = %u",
      loss_rate, loss_origin, m, first_sends, first_acks, expected, acked, loss_pkt,
      static_cast<uint16_t>(avg_run), resend, unsent, h->inflight_packets);
}

void receiver_stat(mx_packet_history* h, mx_variant_s* d) {
  if (!h->received_any)
    return;
  int32_t start_in = mx_vdict_get_int32(d, "seq_trans_start", -1);
  int32_t m = mx_vdict_get_int32(d, "seq_trans_move_forwards", 0);
  bool retrans_counted = mx_vdict_get_bool(d, "is_retrans_counted", true);
  uint16_t s = start_in >= 0 ? static_cast<uint16_t>(start_in) : h->first_received;
  uint16_t n = h->newest_received;
  uint16_t s2 = static_cast<uint16_t>(s - m);
  uint16_t n2 = static_cast<uint16_t>(n - m);
  uint32_t expected = 0, received = 0, bytes = 0, events = 0, run = 0;
  uint32_t lost_info = 0;
  if (mx_seq16_newer(n2, s2) || (h->recv_first_window && n2 == s2)) {
    expected = static_cast<uint16_t>(n2 - s2);
    uint16_t from = static_cast<uint16_t>(s2 + 1);
    if (h->recv_first_window) {
      ++expected;
      from = s2;
    }
    for (uint16_t q = from;; ++q) {
      mx_frame_packet* p = mx_packet_buffer_find(h->ring, q);
      bool counted = p && p->receive_time && (retrans_counted || !p->retransmitted);
      if (counted) {
        ++received;
        bytes += wire_bytes(p);
        if (run > 0)
          ++events;
        run = 0;
        if (!h->key_frame_report_done && p->key_frame && p->fec_index >= p->fec_source_count) {
          h->key_frame_report_done = true;
          int64_t since = mx_transport_now_ms() - h->first_recv_time;
          lost_info =
              static_cast<uint32_t>(since * 65536 + (p->fec_total - p->fec_source_count) * 256 +
                                    std::min<uint32_t>(h->missing, p->fec_source_count));
        }
      } else {
        ++run;
        if (m == 0 && !h->key_frame_report_done)
          ++h->missing;
      }
      if (p)
        mx_frame_packet_unref(p);
      if (q == n2)
        break;
    }
  }
  if (m == 0)
    h->recv_first_window = false;
  float loss = expected ? static_cast<float>(expected - received) / expected : 0;
  float avg = events ? static_cast<float>(expected - received) / events : 0;
  mx_vdict_set_int32(d, "seq_trans_start", m > 0 ? s : n);
  mx_vdict_set_uint16(d, "expected_recv", static_cast<uint16_t>(expected));
  mx_vdict_set_uint16(d, "real_recv", static_cast<uint16_t>(received));
  mx_vdict_set_float(d, "loss_rate", loss);
  mx_vdict_set_float(d, "avg_consecutive_loss_per_event", avg);
  mx_vdict_set_uint32(d, "bytes_recv", bytes);
  mx_vdict_set_uint32(d, "I_frm_pkg_lost_info", lost_info);
  MX_LOGD(
      "loss = %5.2f, expected_recv_pkt = %u, actual_recv_pkt = %u, avg_consecutive_loss = %hu, "
      "bytes_recv = %u",
      loss, expected, received, static_cast<uint16_t>(avg), bytes);
}

// A loss figure as whichever float type the statistics put there.
double dict_loss(const mx_variant_s* d, const char* key, double fallback) {
  mx_variant_s* v = mx_vdict_peek(d, key);
  switch (mx_variant_type(v)) {
    case MX_VT_FLOAT:
      return mx_variant_get_float(v);
    case MX_VT_DOUBLE:
      return mx_variant_get_double(v);
    default:
      return fallback;
  }
}

// 98th percentile and friends of a histogram of values × scale; 0 while it holds nothing or the
// percentile is the first bin.
double percentile_value(const mx_histogram* h, float fraction, double scale) {
  uint32_t pct = h ? mx_histogram_percentile(h, fraction) : 0;
  return pct <= 1 ? 0.0 : pct / scale;
}

}  // namespace

mx_packet_history* mx_packet_history_new(const char* name, bool sender) {
  auto* h = static_cast<mx_packet_history*>(mx_mem_alloc(sizeof(mx_packet_history)));
  if (!h)
    return nullptr;
  h->name = mx_strdup(name ? name : "");
  h->ring = mx_packet_buffer_new("packet-history", 32000);
  h->inflight = static_cast<mx_inflight_entry*>(mx_mem_alloc(sizeof(mx_inflight_entry) * 65536));
  if (!h->name || !h->ring || !h->inflight) {
    mx_packet_history_free(h);
    return nullptr;
  }
  mx_packet_buffer_set_ref(h->ring, mx_frame_packet_ref, mx_frame_packet_unref);
  h->sender = sender;
  h->first_window = true;
  h->recv_first_window = true;
  h->unknown_logged = -1;
  return h;
}

void mx_packet_history_free(mx_packet_history* h) {
  if (!h)
    return;
  mx_packet_buffer_free(h->ring);
  mx_mem_free(h->inflight);
  free(h->name);
  mx_mem_free(h);
}

void mx_packet_history_onsend(mx_packet_history* h, mx_frame_packet* p) {
  if (!h || !p)
    return;
  int64_t now = mx_transport_now_ms();
  h->sent_bytes += static_cast<uint32_t>(p->payload_len);
  ++h->sent_packets;
  mx_inflight_entry& e = h->inflight[p->transport_seq];
  if (e.in_flight) {  // the number came round again: the old entry leaves the counts
    --h->inflight_packets;
    h->inflight_bytes -= e.payload_len;
  }
  ++h->inflight_packets;
  h->inflight_bytes += static_cast<uint32_t>(p->payload_len);
  p->in_flight = 1;
  if (!p->first_send_time)
    p->first_send_time = now;
  p->send_time = now;
  mx_packet_buffer_insert(h->ring, p->transport_seq, static_cast<uint32_t>(now), p);
  e = {1, now, static_cast<uint16_t>(p->payload_len), 0};
  MX_LOGD(
      "congestion ctrl measurement[history_onsend]. send_bytes = %u, send packet seq = %u, "
      "trans_seq = %u, send_time = %llu, retrans = %u, payload_type = %u, packet_ptr = 0x%p @ "
      "%llu @ %llu",
      h->sent_bytes, p->seq, p->transport_seq, static_cast<unsigned long long>(now),
      p->retransmitted, p->payload_type, static_cast<void*>(p),
      static_cast<unsigned long long>(now), static_cast<unsigned long long>(h->sent_bytes));
}

void mx_packet_history_onrecv(mx_packet_history* h, mx_frame_packet* p) {
  if (!h || !p)
    return;
  if (!h->received_any) {
    h->received_any = true;
    h->first_received = p->transport_seq;
    h->newest_received = p->transport_seq;
    h->first_recv_time = mx_transport_now_ms();
  }
  h->recv_bytes += static_cast<uint32_t>(p->payload_len);
  ++h->recv_packets;
  if (mx_seq16_newer(p->transport_seq, h->newest_received))
    h->newest_received = p->transport_seq;
  p->receive_time = static_cast<int64_t>(p->message->recv_time_us / 1000);
  mx_packet_buffer_insert(h->ring, p->transport_seq, static_cast<uint32_t>(p->receive_time), p);
  MX_LOGD(
      "[Recv mx_packet_history_onrecv]. recv packet seq = %u, trans_seq = %hu, recv_time = %llu, "
      "payload len: %d. lan:%d. gop/frame_index[%u/%u], capture_ts = %llu.",
      p->seq, p->transport_seq, static_cast<unsigned long long>(p->receive_time), p->payload_len,
      (p->message->flags & MX_MSG_LAN_RELAY) ? 1 : 0, p->gop_index, p->frame_index,
      static_cast<unsigned long long>(p->capture_time));
}

mx_frame_packet* mx_packet_history_onquery(mx_packet_history* h,
                                           uint16_t tseq,
                                           int64_t receive_time) {
  if (!h)
    return nullptr;
  mx_frame_packet* p = mx_packet_buffer_find(h->ring, tseq);
  if (!p) {
    ++h->unknown_acks;
    const int64_t now = mx_transport_now_ms();
    if (h->unknown_logged < 0 || now - h->unknown_logged >= 5000) {
      h->unknown_logged = now;
      MX_LOGE("[MISS!  mx_packet_history_onquery]. not found packet %u (%llu so far)", tseq,
              static_cast<unsigned long long>(h->unknown_acks));
    }
    return nullptr;
  }
  p->receive_time = receive_time;
  if (tseq == p->first_transport_seq)
    p->acked_first = 1;
  if (!h->start_set) {
    h->start_set = true;
    h->window_start = tseq;
    h->newest_acked = tseq;
  }
  if (mx_seq16_newer(tseq, h->newest_acked))
    h->newest_acked = tseq;
  p->ack_time = mx_transport_now_ms();
  p->in_flight = 0;
  mx_inflight_entry& e = h->inflight[tseq];
  e.reported = 1;
  bool count = false;
  if (e.in_flight) {
    e.in_flight = 0;
    --h->inflight_packets;
    h->inflight_bytes -= e.payload_len;
    count = p->unreported_acks != 255;
    if (p->unreported_acks != 255)
      ++p->unreported_acks;
  } else {
    count = p->unreported_acks > 0;
  }
  if (count) {
    h->acked_bytes += static_cast<uint32_t>(p->payload_len);
    ++h->acked_packets;
  }
  MX_LOGD(
      "congestion ctrl measurement[Acked]. ack packet(rtp_seq/trans_seq) [%u / %u] ack_bytes = "
      "%u, flight_bytes = %u, recv_time = %llu retrans = %u. @ %llu@ %u@ %u",
      p->seq, tseq, h->acked_bytes, h->inflight_bytes,
      static_cast<unsigned long long>(receive_time), p->retransmitted,
      static_cast<unsigned long long>(p->ack_time), h->acked_bytes, h->inflight_bytes);
  return p;
}

void mx_packet_history_onreport(mx_packet_history* h, uint16_t base, uint16_t count) {
  if (!h)
    return;
  h->ranges_seen = true;
  for (uint32_t i = 0; i < count; ++i)
    h->inflight[static_cast<uint16_t>(base + i)].reported = 1;
}

void mx_packet_history_expire(mx_packet_history* h) {
  if (!h)
    return;
  int64_t now = mx_transport_now_ms();
  for (uint32_t i = 0; i < 65536; ++i) {
    mx_inflight_entry& e = h->inflight[i];
    if (e.in_flight && now - e.send_time > 9999) {
      e.in_flight = 0;
      --h->inflight_packets;
      h->inflight_bytes -= e.payload_len;
    }
  }
  MX_LOGD("[PACKET-HISTORY] Remove sender timeout item. Inflight = %u.", h->inflight_packets);
  if (now > kExpireMs)
    mx_packet_buffer_discard_before(h->ring, static_cast<uint32_t>(now - kExpireMs), nullptr,
                                    nullptr);
}

void mx_packet_history_stat(mx_packet_history* h, mx_variant_s* d) {
  if (!h || !d)
    return;
  if (h->sender)
    sender_stat(h, d);
  else
    receiver_stat(h, d);
}

mx_net_state* mx_net_state_new(bool sender) {
  auto* s = new (std::nothrow) mx_net_state();
  if (!s)
    return nullptr;
  s->sender = sender;
  s->window_start = -1;
  s->stat.rtt_avg = s->stat.rtt_min = s->stat.rtt_max = s->stat.rtt_jitter = -1;
  s->stat.loss_rate = s->stat.loss_pure = s->stat.loss_origin = -1.0;
  s->stat.estimated_rate = -1;
  s->stat.sending_rate = s->stat.codec_rate = static_cast<uint32_t>(-1);
  mx_net_state_reset_window(s);
  return s;
}

void mx_net_state_free(mx_net_state* s) {
  if (!s)
    return;
  mx_histogram_free(s->rtt_hist);
  mx_histogram_free(s->loss_hist);
  mx_histogram_free(s->loss_origin_hist);
  delete s;
}

void mx_net_state_add_rtt(mx_net_state* s, int64_t ms) {
  if (!s || !s->rtt_hist)
    return;
  if (mx_histogram_count(s->rtt_hist) < 30 && ms > 80)
    ms = 80;
  if (ms < 0)
    ms = 0;
  mx_histogram_add(s->rtt_hist, static_cast<uint32_t>(ms / 10));
  s->rtt_sum += ms;
  ++s->rtt_count;
  s->stat.rtt_avg = static_cast<int32_t>(s->rtt_sum / s->rtt_count);
  MX_LOGD("[NET-STAT] rtt(ms) = %d", static_cast<int>(ms));
}

namespace {

// The sender's loss of first sends for a window of `sends` of them that lost `origin` of them
// (as a fraction): over that window and those before it until they hold kMxLossLeastSends. A
// window without first sends (or not told how many) is taken as it is.
double net_state_pooled_origin(mx_net_state* s, double origin, int32_t sends) {
  if (origin < 0 || sends <= 0)
    return origin;
  s->pool_sends[s->pool_next] = static_cast<uint16_t>(std::min(sends, 65535));
  s->pool_lost[s->pool_next] = static_cast<float>(origin * sends);
  s->pool_next = (s->pool_next + 1) % kMxLossPoolWindows;
  s->pool_count = std::min(s->pool_count + 1, kMxLossPoolWindows);
  double total = 0, lost = 0;
  for (int32_t i = 1; i <= s->pool_count && total < kMxLossLeastSends; ++i) {
    const int32_t at = (s->pool_next - i + kMxLossPoolWindows) % kMxLossPoolWindows;
    total += s->pool_sends[at];
    lost += s->pool_lost[at];
  }
  return lost / total;
}

}  // namespace

void mx_net_state_update(mx_net_state* s, mx_variant_s* d) {
  if (!s || !d)
    return;
  double loss = dict_loss(d, s->sender ? "loss_rate_before_arq" : "loss_rate", -2.0);
  if (loss >= -1 && s->loss_hist) {
    MX_LOGD("add loss = %f", loss);
    mx_histogram_add(s->loss_hist, static_cast<uint32_t>(std::max(0.0, loss) * 10000));
    s->stat.loss_rate = percentile_value(s->loss_hist, 0.98f, 10000.0);
  }
  double pure = dict_loss(d, "loss_pure", -2.0);
  if (pure >= -1)
    s->stat.loss_pure = pure;
  double origin = -2.0;
  if (s->sender) {
    origin = net_state_pooled_origin(s, dict_loss(d, "loss_origin", -2.0),
                                     mx_vdict_get_int32(d, "loss_origin_sends", -1));
  } else {
    double lr = dict_loss(d, "loss_rate", -2.0);
    origin = pure >= -1 ? std::min(lr, pure) : lr;
  }
  if (origin >= -1 && s->loss_origin_hist) {
    MX_LOGD("add loss_origin = %f", origin);
    mx_histogram_add(s->loss_origin_hist, static_cast<uint32_t>(std::max(0.0, origin) * 10000));
    s->stat.loss_origin = percentile_value(s->loss_origin_hist, 0.98f, 10000.0);
  }
  if (s->rtt_hist && mx_histogram_count(s->rtt_hist) > 0) {
    s->stat.rtt_jitter = static_cast<int32_t>(mx_histogram_percentile(s->rtt_hist, 0.98f) * 10);
    s->stat.rtt_min = static_cast<int32_t>(mx_histogram_percentile(s->rtt_hist, 0.01f) * 10);
    s->stat.rtt_max = static_cast<int32_t>(mx_histogram_percentile(s->rtt_hist, 0.99f) * 10);
    int32_t median = static_cast<int32_t>(mx_histogram_percentile(s->rtt_hist, 0.5f) * 10);
    int32_t mid = (s->stat.rtt_min + s->stat.rtt_max) / 2;
    s->stat.rtt_jitter_flag =
        0.7 * mid <= median && median <= 1.3 * mid && s->stat.rtt_max - s->stat.rtt_min > 80;
    MX_LOGD("rtt jiter detection: min = %d, max = %d, 50th = %d, mid = %d, manual? = %d",
            s->stat.rtt_min, s->stat.rtt_max, median, mid, 0);
  }
  int32_t est = mx_vdict_get_int32(d, "estimated_rate", -1);
  if (est >= 0)
    s->stat.estimated_rate = est;
}

const mx_net_stat* mx_net_state_stat(mx_net_state* s) {
  return s ? &s->stat : nullptr;
}

void mx_net_state_reset_window(mx_net_state* s) {
  if (!s)
    return;
  if (!s->rtt_hist)
    s->rtt_hist = mx_histogram_new(1000, 50);
  if (!s->loss_hist)
    s->loss_hist = mx_histogram_new(10000, 13);
  if (!s->loss_origin_hist)
    s->loss_origin_hist = mx_histogram_new(10000, 13);
  s->stat.period[0] = s->stat.period[1] = 0;
}
