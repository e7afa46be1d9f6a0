#include "plugins/av_session/av_sess_reporter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/mx_base64.h"
#include "base/mx_file.h"
#include "base/mx_log.h"
#include "base/mx_net_util.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "core/mx_stat.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_pb_fields.h"
#include "plugins/av_session/av_sess_report_video.h"
#include "plugins/av_session/av_session.h"
#include "plugins/sys_info/sys_info.h"
#include "transport/mx_frame_packet.h"

namespace {

constexpr int64_t kFirstReportUs = 50LL * 1000;
constexpr int64_t kReportUs = 2000LL * 1000;
constexpr uint32_t kUploadReq = 277;
constexpr uint32_t kMsgHead = 14;
constexpr uint32_t kNtpInfo = 6018;
constexpr uint32_t kRtpMsg = 100;

struct Counters {
  uint32_t sent_video_pkts, sent_sub_pkts, sent_pkts;
  uint32_t sent_big, sent_small, sent_sub, sent_bytes;
  uint32_t recv_pkts, recv_big, recv_small, recv_sub, recv_bytes;
};

struct Rates {
  uint32_t send_total, send_big, send_small, send_sub, send_video, send_pps;
  uint32_t recv_total, recv_big, recv_small, recv_sub, recv_video, recv_pps;
};

struct Reporter {
  mx_cell* cell;
  bool stopped = true;
  std::mutex recv_mu;  // "rpt-recv"
  std::mutex send_mu;  // "rpt-send"
  std::vector<mx_msg*> recv_q, send_q;
  Counters c{};
  mx_av_recv_tally tally;
  std::vector<mx_av_recv_source> last_sources;  // of the last closed interval
  Rates rates{};
  int64_t prev_s = 0, prev_tick = 0, cur_s = 0, cur_tick = 0;
  uint32_t rtt = 0;
  uint16_t up_loss = 0, avg_loss_count = 0;
  mx_av_send_figures send{};
  uint32_t send_avg_loss = 0;
  uint32_t send_resend_loss = 0;  // "loss_origin", 1/100 %
  uint32_t send_resent = 0;
  bool recv_present = false;
  mx_av_recv_figures recv{};
  uint32_t recv_loss = 0;  // 1/100 %
  uint32_t recv_avg_loss = 0;
  uint32_t recv_bytes = 0;
  uint32_t iframe_loss = 0;
  uint32_t own_loss = 0;  // 1/100 %, of the own receive figures
  uint32_t cpu_sys = 0, cpu_app = 0, cpu_freq = 0, cpu_temp = 0;
  uint32_t total_mem_mb = 0, free_mem_mb = 0;
  double proc_mb = 0;
  uint32_t main_bits = 0, sub_bits = 0;
  uint8_t video_flags = 0;
  uint32_t e2e_delay = 0;  // the last non-zero end-to-end delay over the relay, ms
  uint32_t e2e_reuse = 0;  // reports that may still reuse it
  uint32_t relay_send_rtt = 0, relay_recv_rtt = 0;  // ms
  uint32_t last_report_seq = 0;
  int64_t last_report_tick = 0;
  uint32_t send_state = 0, recv_state = 0, given_send = 0, given_recv = 0;
  uint32_t heartbeat_failures = 0;
  bool road_lost = false;       // the last report's send window had nothing come back
  int64_t road_checked_ms = 0;  // when the road was last looked at between reports
  // The send control whose acknowledgements are watched, when the last one came (tick ms; they
  // come on transport threads) and when the first packet sent after it went out.
  mx_cell* acks_from = nullptr;
  std::atomic<int64_t> last_ack_ms{0};
  int64_t unanswered_since_ms = 0;
  bool lan_active = false;
  mx_cell* relay = nullptr;  // the watched "lan-relay", until it or this cell goes
  bool debug_params = false;
  bool test_env = false;
};

Reporter* reporter_of(mx_cell* cell) {
  return cell ? static_cast<Reporter*>(cell->priv) : nullptr;
}

mx_cell* reporter_session_of(Reporter* r) {
  return r->cell->parent;
}

mx_cell* reporter_channel_of(Reporter* r) {
  mx_cell* s = reporter_session_of(r);
  return s ? s->parent : nullptr;
}

int32_t queue_msg(std::mutex& mu, std::vector<mx_msg*>& q, mx_cell* cell, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  if (!m)
    return MX_EINVAL;
  mx_msg_ref(m);
  {
    std::lock_guard<std::mutex> lock(mu);
    q.push_back(m);
  }
  mx_core_cell_notify(cell);
  return 0;
}

int32_t on_stream_in(void* ctx, void* data) {
  auto* r = static_cast<Reporter*>(ctx);
  return queue_msg(r->recv_mu, r->recv_q, r->cell, data);
}

int32_t on_stream_out(void* ctx, void* data) {
  auto* r = static_cast<Reporter*>(ctx);
  return queue_msg(r->send_mu, r->send_q, r->cell, data);
}

// The bytes of a counted message from its start: the receive road reads on past the RTP
// header meanwhile (on its own threads), the header stays where it was written.
uint32_t written(mx_msg* m) {
  mx_buffer_pos* pos = mx_msg_pos(m);
  return static_cast<uint32_t>(pos->write - pos->start);
}

// The stream type of a counted message: its sub-identifier, or for an RTP packet without one
// (the video packetizers leave it 0) the kind nibble of its SSRC (2 big, 3 small, 7 sub video).
uint32_t stream_type(mx_msg* m) {
  if (m->sub != 0 || m->id != kRtpMsg || written(m) < 12)
    return m->sub;
  const uint8_t* d = mx_msg_pos(m)->start;
  return (static_cast<uint32_t>(d[10]) >> 4) & 0xF;
}

void count_received(Reporter* r, mx_msg* m) {
  int64_t payload = static_cast<int64_t>(written(m)) - kMsgHead;
  if (payload <= 0)
    return;
  Counters& c = r->c;
  mx_av_recv_tally_seq(&r->tally, m->seq, m->id == kRtpMsg);
  auto n = static_cast<uint32_t>(payload);
  const uint32_t type = stream_type(m);
  mx_av_recv_tally_source(&r->tally, m->sender, type);
  if (type == 2)
    c.recv_big += n;
  else if (type == 3)
    c.recv_small += n;
  else if (type == 7)
    c.recv_sub += n;
  c.recv_bytes += n;
  ++c.recv_pkts;
}

void count_sent(Reporter* r, mx_msg* m) {
  if (r->unanswered_since_ms <= r->last_ack_ms.load(std::memory_order_relaxed))
    r->unanswered_since_ms = mx_time_tick_ms();
  uint32_t n = mx_msg_len(m);
  Counters& c = r->c;
  const uint32_t type = stream_type(m);
  if (type >= 2 && type <= 5)
    ++c.sent_video_pkts;
  if (type == 2)
    c.sent_big += n;
  else if (type == 3)
    c.sent_small += n;
  else if (type == 7) {
    ++c.sent_sub_pkts;
    c.sent_sub += n;
  }
  c.sent_bytes += n;
  ++c.sent_pkts;
}

void reporter_drain(std::mutex& mu,
                    std::vector<mx_msg*>& q,
                    Reporter* r,
                    void (*count)(Reporter*, mx_msg*)) {
  std::vector<mx_msg*> taken;
  {
    std::lock_guard<std::mutex> lock(mu);
    taken.swap(q);
  }
  for (mx_msg* m : taken) {
    if (count)
      count(r, m);
    mx_msg_unref(m);
  }
}

uint32_t kbps(uint32_t bytes, int64_t ms) {
  if (ms <= 0)
    return 0;
  return static_cast<uint32_t>((static_cast<uint64_t>(bytes) * 8 * 1000 + ms * 1024 - 1) /
                               (static_cast<uint64_t>(ms) * 1024));
}

uint32_t pps(uint32_t pkts, int64_t ms) {
  return ms > 0 ? static_cast<uint32_t>((static_cast<uint64_t>(pkts) * 1000 + ms - 1) / ms) : 0;
}

void give_net_states(Reporter* r) {
  mx_cell* ch = reporter_channel_of(r);
  for (mx_slist* n = ch ? ch->children : nullptr; n; n = n->next) {
    auto* s = static_cast<mx_cell*>(n->data);
    if (!s->cls || strcmp(s->cls->name, "stream") != 0 || !mx_cell_is_started(s))
      continue;
    int32_t direct = mx_vdict_get_int32(s->params, "direct", 0);
    if (direct == 2 && r->recv_state != r->given_recv) {
      r->given_recv = r->recv_state;
      mx_cell_signal_emit(s, "net-quality", &r->given_recv);
    } else if (direct == 1 && r->send_state != r->given_send) {
      r->given_send = r->send_state;
      mx_cell_signal_emit(s, "net-quality", &r->given_send);
    }
  }
}

void write_dump(mx_msg* m) {
  mx_variant_s* dir = mx_cast_get_property("preference.custom.pbdump");
  const char* d = mx_variant_type(dir) == MX_VT_STRING ? mx_variant_get_str(dir) : nullptr;
  std::string bytes;
  if (d && *d && mx_pb_message_encode_bytes(mx_pb_message_of(m), &bytes) == 0)
    mx_av_write_pb_dump(d, reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size()));
  mx_variant_release(dir);
}

uint32_t scaled(mx_variant_s* d, const char* key, float by) {
  float v = mx_vdict_get_float(d, key, 0);
  return v > 0 ? static_cast<uint32_t>(v * by) : 0;
}

// Transport feedback acknowledges the sent packets within a round trip. When a packet sent this
// long ago has seen no acknowledgement come since, while earlier ones had, the road is lost: the
// send control's statistics, renewed every second, would show it only a window later.
constexpr int64_t kAckSilenceMs = 1000;

bool acks_stopped(Reporter* r) {
  const int64_t ack = r->last_ack_ms.load(std::memory_order_relaxed);
  return ack > 0 && r->unanswered_since_ms > ack &&
         mx_time_tick_ms() - r->unanswered_since_ms >= kAckSilenceMs;
}

mx_property* send_stat_of(Reporter* r) {
  mx_cell* ch = reporter_channel_of(r);
  mx_cell* sc = ch ? mx_cell_find_child(ch, "send-ctrl") : nullptr;
  return sc ? mx_cell_property_find(sc, "send-stat") : nullptr;
}

// The loss of a send statistics window and of its first transmissions (1/100 % each).
uint32_t window_loss_of(mx_variant_s* d, uint32_t* first_loss) {
  *first_loss = std::min<uint32_t>(scaled(d, "loss_origin", 10000), 10000);
  return mx_av_send_window_loss(mx_vdict_get_uint32(d, "expected_send", 0),
                                scaled(d, "loss_rate", 10000), *first_loss);
}

void read_stats(Reporter* r) {
  mx_cell* ch = reporter_channel_of(r);
  mx_cell* rc = ch ? mx_cell_find_child(ch, "recv-ctrl") : nullptr;
  mx_property* sp = send_stat_of(r);
  mx_property* rp = rc ? mx_cell_property_find(rc, "recv-stat") : nullptr;
  // The controls publish on the core thread too; a peek keeps the value alive meanwhile.
  mx_variant_s* sv = sp ? mx_property_peek(sp) : nullptr;
  mx_variant_s* rv = rp ? mx_property_peek(rp) : nullptr;
  r->send.present = mx_variant_type(sv) == MX_VT_DICT;
  if (r->send.present) {
    mx_variant_s* d = sv;
    r->send.total = mx_vdict_get_uint32(d, "expected_send", 0) & 0xFFFF;
    r->send.real = mx_vdict_get_uint32(d, "real_send", 0) & 0xFFFF;
    r->send_avg_loss = scaled(d, "avg_consecutive_loss_per_event", 100);
    r->send_resent = mx_vdict_get_uint32(d, "resend", 0) & 0xFFFF;
    r->send.loss = window_loss_of(d, &r->send_resend_loss);
    r->send.first_loss = r->send_resend_loss;
    r->send.unsent_bytes = mx_vdict_get_uint32(d, "bytes_unsent", 0);
    MX_LOGD("LossRateSend %d UnsendTick %u", r->send.loss, r->send.unsent_bytes);
  }
  r->recv_present = mx_variant_type(rv) == MX_VT_DICT;
  if (r->recv_present) {
    mx_variant_s* d = rv;
    r->recv_loss = scaled(d, "loss_pure", 10000);
    r->recv.expected = mx_vdict_get_uint32(d, "expected_recv", 0) & 0xFFFF;
    r->recv.real = mx_vdict_get_uint32(d, "real_recv", 0) & 0xFFFF;
    r->recv_avg_loss = scaled(d, "avg_consecutive_loss_per_event", 100);
    r->recv_bytes = mx_vdict_get_uint32(d, "bytes_recv", 0);
    r->iframe_loss = mx_vdict_get_uint32(d, "I_frm_pkg_lost_info", 0);
  }
  mx_variant_release(sv);
  mx_variant_release(rv);
  if (acks_stopped(r)) {
    // The statistics still count a window from before: nothing has come back since.
    r->send.present = true;
    r->send.total = r->send.real = 0;
    r->send.loss = r->send.first_loss = r->send_resend_loss = 10000;
  }
  r->road_lost = r->send.present && r->send.total == 0 && r->send.loss >= 10000;
}

// Whether the send control's newest statistics show a window in which nothing came back.
bool send_window_lost(Reporter* r) {
  mx_property* sp = send_stat_of(r);
  mx_variant_s* d = sp ? mx_property_peek(sp) : nullptr;
  uint32_t first = 0;
  const bool lost = mx_variant_type(d) == MX_VT_DICT && window_loss_of(d, &first) >= 10000;
  mx_variant_release(d);
  return lost;
}

void read_cpu(Reporter* r) {
  mx_cell* si = mx_cell_find("driver.sys_info");
  if (!si)
    return;
  mx_cell_signal_emit(si, "s_cpu", nullptr);
  r->cpu_sys = mx_vdict_get_uint32(si->params, "sys_usage", 0);
  r->cpu_app = mx_vdict_get_uint32(si->params, "app_usage", 0);
  r->cpu_freq = mx_vdict_get_uint32(si->params, "curfreq", 0);
  r->cpu_temp = mx_vdict_get_uint32(si->params, "curtemperature", 0);
}

// The memory figures of the overhead line; a reading of 0 keeps the last one.
void read_memory(Reporter* r) {
  if (uint64_t total = mx_sysinfo_total_memory_kb() / 1024)
    r->total_mem_mb = static_cast<uint32_t>(total);
  if (uint64_t free_mb = mx_sysinfo_free_memory_kb() / 1024)
    r->free_mem_mb = static_cast<uint32_t>(free_mb);
  if (uint64_t app = mx_sysinfo_app_memory_kb())
    r->proc_mb = static_cast<double>(app) / 1024.0;
}

const char* net_type_text() {
  const char* t = mx_net_type_name(static_cast<uint32_t>(mx_net_util_net_type()));
  return t ? t : "";
}

void transport_text(Reporter* r, mx_string* tips, mx_variant_s* ev) {
  read_memory(r);
  const Rates& rt = r->rates;
  mx_string_append_format(
      tips,
      "=======Transport State Basic Info=======\r\nOverhead:[CPU Usage: %u.%02u%%(App), "
      "%u.%02u%%(Sys), Frequency: %u, Temperature: %u, TotalMem: %uMB, FreeMem: %uMB, "
      "ProcUsed: %.2fMB]\r\nNetwork:[Type: %s, Send: %ukbps @ %upkt, Recv: %ukbps @ %upkt, "
      "RTT: %ums Msg:%u Packet:%u]\r\n",
      r->cpu_app / 100, r->cpu_app % 100, r->cpu_sys / 100, r->cpu_sys % 100, r->cpu_freq,
      r->cpu_temp, r->total_mem_mb, r->free_mem_mb, r->proc_mb, net_type_text(), rt.send_total,
      rt.send_pps, rt.recv_total, rt.recv_pps, r->rtt, static_cast<uint32_t>(mx_msg_live_count()),
      static_cast<uint32_t>(mx_frame_packet_live_count()));
  if (r->send.present)
    mx_string_append_format(
        tips,
        "UDTSend:[LossRate:%u.%02u%%, LossRateResend:%u.%02u, Cwnd:%u, UnsendTick:%u, total:%u, "
        "realsend:%u, resnd:%u]\r\n",
        r->send.loss / 100, r->send.loss % 100, r->send_resend_loss / 100,
        r->send_resend_loss % 100, 0u, r->send.unsent_bytes, r->send.total, r->send.real,
        r->send_resent);
  if (r->recv_present)
    mx_string_append_format(
        tips, "UDTRecv:[LossRate:%u.%02u%%, LossRateRerecv:%u.%02u, total:%u, realrecv:%u]\r\n",
        r->recv_loss / 100, r->recv_loss % 100, r->recv_avg_loss / 100, r->recv_avg_loss % 100,
        r->recv.expected, r->recv.real);
  mx_vdict_set_uint32(ev, "rtt", r->rtt);
  mx_vdict_set_uint32(ev, "sending-rate", rt.send_total);
  mx_vdict_set_uint32(ev, "receiving-rate", rt.recv_total);
  mx_vdict_set_uint32(ev, "audio-sending-rate", 0);
  mx_vdict_set_uint32(ev, "audio-receiving-rate", 0);
  mx_vdict_set_uint32(ev, "video-sending-rate", rt.send_video);
  mx_vdict_set_uint32(ev, "video-receiving-rate", rt.recv_video);
  mx_vdict_set_uint32(ev, "big-video-sending-rate", rt.send_big);
  mx_vdict_set_uint32(ev, "big-video-receiving-rate", rt.recv_big);
  mx_vdict_set_uint32(ev, "small-video-sending-rate", rt.send_small);
  mx_vdict_set_uint32(ev, "small-video-receiving-rate", rt.recv_small);
  mx_vdict_set_uint32(ev, "sub-video-sending-rate", rt.send_sub);
  mx_vdict_set_uint32(ev, "sub-video-receiving-rate", rt.recv_sub);
  mx_vdict_set_float(ev, "sending-loss-rate", static_cast<float>(r->send.loss) / 100.0f);
  mx_vdict_set_float(ev, "resending-loss-rate", static_cast<float>(r->send_resend_loss) / 100.0f);
  mx_vdict_set_float(ev, "receiving-loss-rate",
                     static_cast<float>(r->recv_present ? r->recv_loss : r->own_loss) / 100.0f);
  mx_vdict_set_float(ev, "rereceiving-loss-rate", static_cast<float>(r->recv_avg_loss) / 100.0f);
  mx_vdict_set_float(ev, "cpu-usage-total", static_cast<float>(r->cpu_sys) / 100.0f);
  mx_vdict_set_float(ev, "cpu-usage-app", static_cast<float>(r->cpu_app) / 100.0f);
  mx_vdict_set_str(ev, "net-type", net_type_text());
}

mx_av_connector* reporter_connector_of(Reporter* r) {
  mx_cell* session = reporter_session_of(r);
  auto* s = session ? static_cast<mx_av_session*>(session->priv) : nullptr;
  return s && s->base.connector ? reinterpret_cast<mx_av_connector*>(s->base.connector) : nullptr;
}

mx_av_stats* stats_of(Reporter* r) {
  mx_av_connector* c = reporter_connector_of(r);
  return c ? &c->stats : nullptr;
}

// The sending tracks' capture bits and the video flags byte.
void read_capture(Reporter* r) {
  mx_cell* ch = reporter_channel_of(r);
  auto bits = [&](const char* id, bool* exists) {
    mx_cell* t = ch ? mx_cell_find_child(ch, id) : nullptr;
    if (exists)
      *exists = t != nullptr;
    if (!t || !mx_cell_is_started(t))
      return 0u;
    return mx_av_capture_bits(mx_vdict_get_uint32(t->params, "capture_type", 0));
  };
  bool main_exists = false;
  r->main_bits = bits("video-out", &main_exists);
  r->sub_bits = bits("sub-video-out", nullptr);
  mx_cell* main = ch ? mx_cell_find_child(ch, "video-out") : nullptr;
  r->video_flags = 1;
  if (main_exists && !mx_cell_is_started(main))
    r->video_flags |= 2;
}

void read_relay(Reporter* r) {
  r->relay_send_rtt = r->relay_recv_rtt = 0;
  mx_cell* relay = r->lan_active ? mx_cell_find("lan-relay") : nullptr;
  mx_property* p = relay ? mx_cell_property_find(relay, "state") : nullptr;
  mx_variant_s* st = p ? mx_property_get_value(p) : nullptr;
  r->relay_send_rtt = mx_vdict_get_uint32(st, "send-rtt", 0) / 1000;
  r->relay_recv_rtt = mx_vdict_get_uint32(st, "recv-rtt", 0) / 1000;
  mx_variant_release(st);
}

bool relay_sends(Reporter* r) {
  mx_av_connector* c = reporter_connector_of(r);
  return r->lan_active && c && (c->lan_flags & kMxAvLanSend);
}

// The connector's network statistics of this interval.
void net_stats(Reporter* r, mx_av_stats* stats, uint32_t own_loss) {
  mx_stat* set = stats ? stats->sets[kMxAvStatNetinfo] : nullptr;
  if (!set)
    return;
  const bool relay = relay_sends(r);
  uint64_t up = r->lan_active ? (relay ? r->relay_send_rtt : r->relay_recv_rtt)
                              : static_cast<uint64_t>(r->rtt);
  MX_LOGD("avg_up_delay:%u[%u]", static_cast<uint32_t>(up), r->rtt);
  mx_stat_sample(set, "avg_up_delay", up, uint64_t{1});
  mx_stat_set(set, "up_delay_dist", up);
  const Rates& rt = r->rates;
  if (r->send.present || relay) {
    uint64_t resent =
        r->send.total ? static_cast<uint64_t>(r->send_resent) * 10000 / r->send.total : 0;
    mx_stat_sample(set,
                   "avg_send_loss,avg_resent_rate,avg_send_loss_recover,avg_video_send_flow_rate",
                   uint64_t{r->send_resend_loss}, uint64_t{1}, resent, uint64_t{1},
                   uint64_t{r->send.loss}, uint64_t{1}, uint64_t{rt.send_video}, uint64_t{1});
    mx_stat_set(set, "total_send_loss_dist,video_send_flow_rate_dist",
                uint64_t{r->send_resend_loss}, uint64_t{rt.send_video});
  }
  if (r->recv_present || r->c.recv_pkts > 0 || rt.recv_video > 0) {
    uint64_t loss = r->recv_present ? r->recv_loss : own_loss;
    mx_stat_sample(set, "avg_video_recv_flow_rate,avg_video_recv_loss,avg_video_recv_loss_recover",
                   uint64_t{rt.recv_video}, uint64_t{1}, loss, uint64_t{1}, uint64_t{r->recv_loss},
                   uint64_t{1});
    mx_stat_set(set, "video_recv_flow_rate_dist,video_recv_loss_dist", uint64_t{rt.recv_video},
                loss);
  }
}

void video_part(Reporter* r, mx_pb_message* w, mx_string* tips, mx_variant_s* ev) {
  mx_av_stats* stats = stats_of(r);
  net_stats(r, stats, r->own_loss);
  mx_variant_s* entries = mx_variant_new_array();
  mx_cell_signal_emit(r->cell, "s_video_stat", entries);
  mx_av_video_inputs in{};
  in.sys_cpu = r->cpu_sys;
  in.rtt = r->rtt;
  in.relay_sending = relay_sends(r);
  in.relay_send_rtt = r->relay_send_rtt;
  in.udt_recv_expected = r->recv.expected;
  in.udt_recv_real = r->recv.real;
  in.up_loss = r->up_loss;
  in.unsent_bytes = r->send.unsent_bytes;
  in.send_loss = r->send.loss;
  in.iframe_loss = r->iframe_loss;
  in.send_total = r->send.total;
  in.send_real = r->send.real;
  mx_av_report_video(entries, in, w, tips, ev, stats);
  mx_variant_release(entries);
}

uint32_t pref_u32(const char* path, uint32_t fallback) {
  mx_variant_s* v = mx_cast_get_property(path);
  uint32_t x = v && mx_variant_type(v) != MX_VT_NULL && mx_variant_type(v) != MX_VT_STRING &&
                       mx_variant_type(v) != MX_VT_DICT
                   ? mx_variant_get_uint32(v)
                   : fallback;
  mx_variant_release(v);
  return x;
}

void screen_share_fields(Reporter* r, mx_pb_message* w) {
  mx_cell* session = reporter_session_of(r);
  auto* s = session ? static_cast<mx_av_session*>(session->priv) : nullptr;
  const int32_t stat = mx_av_screen_share_stat(s && s->ctrl.sharing, r->sub_bits,
                                               pref_u32("preference.custom.videomaxbps", 0),
                                               pref_u32("preference.video.sub-enc-mode", 0));
  if (stat >= 0)
    mx_pb_set_u32(w, 25, static_cast<uint32_t>(stat));
  if (r->sub_bits * 256 != 0x200)
    return;
  mx_variant_s* sv = mx_cast_get_property("preference.stream.sub-video");
  uint32_t width = mx_vdict_get_uint32(sv, "width", 0),
           height = mx_vdict_get_uint32(sv, "height", 0);
  mx_variant_release(sv);
  if (width == 0 || height == 0)
    mx_screen_size(&width, &height);
  mx_pb_set_u32(w, 33, width);
  mx_pb_set_u32(w, 34, height);
}

void reporter_relay_delay(Reporter* r, mx_pb_message* w, mx_string* tips) {
  mx_pb_set_u32(w, 38, r->lan_active ? 3 : 1);
  if (!r->lan_active)
    return;
  mx_cell* relay = mx_cell_find("lan-relay");
  mx_property* p = relay ? mx_cell_property_find(relay, "clock-calibration") : nullptr;
  mx_variant_s* cal = p ? mx_property_get_value(p) : nullptr;
  auto delay =
      static_cast<uint32_t>(std::max<int64_t>(mx_vdict_get_int64(cal, "e2e-delay-avg", 0), 0));
  mx_variant_release(cal);
  if (delay != 0) {
    r->e2e_delay = delay;
    r->e2e_reuse = 2;
  } else if (r->e2e_reuse > 0) {
    --r->e2e_reuse;
    delay = r->e2e_delay;
  }
  if (mx_pb_message* ntp = mx_pb_add_item(w, 35, kNtpInfo)) {
    mx_pb_set_u64(ntp, 1, 0);
    mx_pb_set_u32(ntp, 2, 0);
    mx_pb_set_u32(ntp, 3, delay);
  }
  MX_LOGD("[E2E-DELAY] end-to-end delay = %u ms.", delay);
  mx_string_append_format(tips, "end-to-end delay: %u ms\r\n", delay);
}

void net_ping_fields(Reporter* r, mx_pb_message* w, mx_variant_s* ev) {
  mx_cell* ping = mx_cell_find("net-ping");
  mx_property* p = ping ? mx_cell_property_find(ping, "network-info") : nullptr;
  mx_variant_s* info = p ? mx_property_get_value(p) : nullptr;
  if (mx_variant_type(info) == MX_VT_DICT) {
    int32_t rtt = mx_vdict_get_int32(info, "default-gateway-rtt", 0);
    uint32_t saddr = mx_vdict_get_uint32(info, "default-gateway-saddr", 0);
    mx_variant_set_int32(mx_pb_message_field(w, 40), rtt);
    mx_pb_set_u32(w, 43, mx_vdict_get_uint32(info, "wireless-signal-strength", 0));
    mx_vdict_set_int32(ev, "default-gateway-rtt", rtt);
    if (mx_av_stats* stats = stats_of(r)) {
      mx_stat_sample(stats->sets[kMxAvStatNetinfo], "avg_ping_gateway_rtt",
                     static_cast<uint64_t>(static_cast<int64_t>(rtt)), uint64_t{1});
      mx_stat_set(stats->sets[kMxAvStatNetinfo], "ping_gateway_saddr", uint64_t{saddr});
    }
  }
  mx_variant_release(info);
}

void connector_text(Reporter* r, mx_string* tips, mx_variant_s* ev) {
  mx_av_connector* c = reporter_connector_of(r);
  char ip[INET_ADDRSTRLEN] = "";
  uint16_t port = 0;
  const char* proto = "udp";
  if (c && c->current) {
    in_addr a{};
    a.s_addr = c->current->address;
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    port = c->current->port;
    proto = (c->current->flags & 1) ? "tcp" : "udp";
  }
  mx_vdict_set_str(ev, "relay-server-ip", ip);
  mx_vdict_set_uint32(ev, "relay-server-port", port);
  mx_vdict_set_str(ev, "relay-server-protocol", proto);
  mx_string_append_cstr(tips, "=======Connector Info=======");
  const int32_t cipher = c ? c->cipher_type : 0;
  if (cipher != 0)
    mx_string_append_format(
        tips,
        " \r\nConnector: [ip: %s, port: %u, cipher name: %s(%llu), transport protocol: %s]\r\n", ip,
        port, cipher == 2 ? "chacha20" : "aes-128-gcm", static_cast<unsigned long long>(cipher),
        proto);
  else
    mx_string_append_format(tips, " \r\nConnector: [ip: %s, port: %u, transport protocol: %s]\r\n",
                            ip, port, proto);
  mx_string_append_format(tips, "Mavix: [Version: %s] \r\n", mx_version_build_text());
}

void compute_rates(Reporter* r, int64_t elapsed) {
  Counters& c = r->c;
  Rates& rt = r->rates;
  rt.send_total = kbps(c.sent_bytes, elapsed);
  rt.send_big = kbps(c.sent_big, elapsed);
  rt.send_small = kbps(c.sent_small, elapsed);
  rt.send_sub = kbps(c.sent_sub, elapsed);
  rt.send_video = rt.send_big + rt.send_small + rt.send_sub;
  rt.send_pps = pps(c.sent_pkts, elapsed);
  rt.recv_total = kbps(c.recv_bytes, elapsed);
  rt.recv_big = kbps(c.recv_big, elapsed);
  rt.recv_small = kbps(c.recv_small, elapsed);
  rt.recv_sub = kbps(c.recv_sub, elapsed);
  rt.recv_video = rt.recv_big + rt.recv_small + rt.recv_sub;
  rt.recv_pps = pps(c.recv_pkts, elapsed);
  c = Counters{};
  r->last_sources.swap(r->tally.sources);
  mx_av_recv_tally_next(&r->tally);
}

void send_tips(mx_cell* cell, mx_string* tips) {
  if (cell)
    mx_cell_signal_emit(cell, "s_tips", tips);
}

// The upload of one interval; null while stopped.
mx_msg* build_report(Reporter* r) {
  if (r->stopped)
    return nullptr;
  auto* body = static_cast<mx_msg_body*>(mx_av_msg_new_body(kUploadReq, 0));
  if (!body)
    return nullptr;
  mx_msg* m = body->message;
  mx_pb_message* w = mx_pb_message_of(m);
  mx_string* tips = mx_string_new_cap(512);
  if (r->debug_params)
    mx_string_append_cstr(tips, "Using Debug Params \r\n");
  if (r->test_env)
    mx_string_append_cstr(tips, "Enter Test Env \r\n");
  read_stats(r);
  r->prev_s = r->cur_s;
  r->prev_tick = r->cur_tick;
  r->cur_s = mx_time_now_s();
  r->cur_tick = mx_time_tick_ms();
  int64_t elapsed = r->prev_tick ? r->cur_tick - r->prev_tick : 0;
  if (r->prev_s == 0 || r->prev_s >= r->cur_s)
    r->prev_s = r->cur_s - elapsed / 1000;
  Counters& c = r->c;
  const uint32_t expected = mx_av_recv_tally_expected(&r->tally, c.recv_pkts);
  r->own_loss =
      expected
          ? 10000 - static_cast<uint32_t>(static_cast<uint64_t>(c.recv_pkts) * 10000 / expected)
          : 0;
  const uint32_t lost_avg = mx_av_recv_tally_lost_avg(&r->tally);
  read_cpu(r);
  read_capture(r);
  read_relay(r);
  mx_variant_s* ev = mx_variant_new_dict();
  transport_text(r, tips, ev);
  mx_pb_set_u32(w, 1, static_cast<uint32_t>(r->prev_s));
  mx_pb_set_u32(w, 2, 0);
  mx_pb_set_u32(w, 3, static_cast<uint32_t>(r->cur_s));
  mx_pb_set_u32(w, 4, 0);
  mx_av_connector* conn = reporter_connector_of(r);
  if (r->recv_present) {
    mx_pb_set_u32(w, 5, r->recv.real);
    mx_pb_set_u32(w, 6, r->recv.expected);
    mx_pb_set_u32(w, 7, r->recv_bytes);
  } else {
    mx_pb_set_u32(w, 5, c.recv_pkts);
    mx_pb_set_u32(w, 6, expected);
    mx_pb_set_u32(w, 7, c.recv_bytes);
    if (conn) {
      conn->account_record.recv_real = c.recv_pkts;
      conn->account_record.recv_expected = expected;
      conn->account_record.recv_bytes = c.recv_bytes;
    }
  }
  mx_pb_set_u32(w, 8, r->rtt);
  for (uint32_t n : {9u, 10u, 11u, 28u, 29u, 32u})
    mx_pb_set_u32(w, n, 0);
  mx_pb_set_u32(w, 12, lost_avg);
  mx_pb_set_u32(w, 13, r->video_flags);
  mx_pb_set_u32(w, 14, r->cpu_freq);
  mx_pb_set_u32(w, 15, r->cpu_app);
  mx_pb_set_u32(w, 16, r->cpu_sys);
  mx_pb_set_u32(w, 17, (r->main_bits & 0xFF) << 8);
  mx_pb_set_u32(w, 18, r->send.total);
  mx_pb_set_u32(w, 19, r->send.real);
  mx_pb_set_u32(w, 20, r->send_avg_loss);
  mx_pb_set_u32(w, 21, r->recv.expected);
  mx_pb_set_u32(w, 22, r->recv.real);
  mx_pb_set_u32(w, 23, r->recv_avg_loss);
  mx_pb_set_u32(w, 24, (r->sub_bits & 0xFF) << 8);
  mx_pb_set_u32(w, 44, r->cpu_temp);
  MX_LOGI("curtemperature_:%u,curfreq_:%u", r->cpu_temp, r->cpu_freq);
  if (conn) {
    conn->account_record.kind = 7;
    conn->account_record.rtt = r->rtt;
  }
  video_part(r, w, tips, ev);
  screen_share_fields(r, w);
  reporter_relay_delay(r, w, tips);
  send_tips(mx_cell_find("device.screen-capture"), tips);
  net_ping_fields(r, w, ev);
  write_dump(m);
  mx_av_send_figures sf = r->send;
  mx_av_recv_figures rf = r->recv_present ? r->recv : mx_av_recv_figures{expected, c.recv_pkts};
  uint32_t ss = mx_av_send_net_state(sf);
  uint32_t rs = mx_av_recv_net_state(rf, r->rtt);
  MX_LOGD(
      "useLan:%u, bSend:%u, send_rtt:%u, recv_rtt:%u, net_state:%u ,bUDTSend:%u,"
      "wUDTLossRateResend:%u,dwTotalSendPkg:%u,dwRealSendPkg:%u,recv_rate:%u, bUDTRecv:%u,"
      "wUDTLossRateRerecv:%u,dwRealRecvPkg:%u,dwExpectRecvPkg:%u,dwRTT:%u",
      r->lan_active ? 1 : 0, sf.present ? 1 : 0, r->relay_send_rtt, r->relay_recv_rtt, ss,
      sf.present ? 1 : 0, r->send_resend_loss, sf.total, sf.real,
      rf.expected ? rf.real * 100 / rf.expected : 0, r->recv_present ? 1 : 0, r->recv_avg_loss,
      rf.real, rf.expected, r->rtt);
  if (ss != r->send_state || rs != r->recv_state) {
    MX_LOGD("send_net_state:%u[%u],recv_net_state:%u[%u]", ss, r->send_state, rs, r->recv_state);
    r->send_state = ss;
    r->recv_state = rs;
    give_net_states(r);
  }
  mx_string_append_format(
      tips, "=======Network State=======\r\nState:[Sendstate:%u, Recvstate:%u]\r\n", ss, rs);
  compute_rates(r, elapsed);
  mx_cell* session = reporter_session_of(r);
  send_tips(session ? mx_cell_find_child(session, "qos") : nullptr, tips);
  mx_cell* ping = mx_cell_find("net-ping");
  if (mx_property* show = ping ? mx_cell_property_find(ping, "net-ping-show-tips") : nullptr)
    mx_property_set_bool(show, true);
  send_tips(ping, tips);
  send_tips(conn ? conn->base.cell : nullptr, tips);
  MX_LOGI("%s", tips->buf);
  connector_text(r, tips, ev);
  mx_vdict_set_uint32(ev, "send-state", ss);
  mx_vdict_set_uint32(ev, "recv-state", rs);
  mx_cell_signal_emit(r->cell, "s_bitrate_ctrl_stat", ev);
  uint32_t shrink = mx_vdict_get_uint32(ev, "shrink", 0);
  uint32_t codec_br = mx_vdict_get_uint32(ev, "codec_br", 0);
  uint32_t acked_br = mx_vdict_get_uint32(ev, "acked_br", 0);
  if (codec_br != 0 || acked_br != 0)
    mx_string_append_format(
        tips, "=======QoE Info=======\r\nQoE:[shrink:%u, codec_br:%u(kbps), acked_br:%u(kbps)]\r\n",
        shrink, codec_br, acked_br);
  mx_vdict_set_str(ev, "tips", tips->buf);
  MX_EVENT_FIRE("event.tips", ev, nullptr);
  mx_variant_release(ev);
  mx_string_free(tips);
  return m;
}

void send_report(Reporter* r) {
  mx_msg* m = build_report(r);
  if (!m)
    return;
  mx_cell* session = reporter_session_of(r);
  r->last_report_tick = mx_time_tick_ms();
  if (session && session->s_in)
    mx_signal_emit(session->s_in, m);
  r->last_report_seq = m->seq;
  mx_msg_unref(m);
}

void report_timer(mx_cell* cell) {
  Reporter* r = reporter_of(cell);
  if (!r || r->stopped)
    return;
  if (r->lan_active) {
    if (mx_cell* relay = mx_cell_find("lan-relay")) {
      uint32_t proto = 0;
      mx_cell_signal_emit(relay, "s_net_proto", &proto);
      if (mx_av_stats* stats = stats_of(r))
        mx_stat_set(stats->sets[kMxAvStatNetinfo], "net_protocol_dist", uint64_t{proto});
    }
  }
  send_report(r);
  mx_cell_timer_start(cell, report_timer, kReportUs);
}

int32_t on_report_now(void* ctx, void*) {
  send_report(static_cast<Reporter*>(ctx));
  return 0;
}

int32_t on_video_info(void* ctx, void* data) {
  mx_av_count_video_info(stats_of(static_cast<Reporter*>(ctx)), static_cast<mx_variant_s*>(data));
  return 0;
}

int32_t on_experi_stat(void* ctx, void* data) {
  mx_av_record_experience(stats_of(static_cast<Reporter*>(ctx)), static_cast<mx_variant_s*>(data));
  return 0;
}

int32_t reporter_on_lan_enabled(void* ctx, void* data) {
  auto* r = static_cast<Reporter*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = p ? p->value : nullptr;
  r->lan_active = mx_vdict_get_bool(v, "send", false) || mx_vdict_get_bool(v, "recv", false);
  return 0;
}

int32_t reporter_on_relay_destroy(void* ctx, void*);

int32_t reporter_on_ack(void* ctx, void*) {
  static_cast<Reporter*>(ctx)->last_ack_ms.store(mx_time_tick_ms(), std::memory_order_relaxed);
  return 0;
}

void acks_watch(Reporter* r) {
  mx_cell* ch = r->acks_from ? nullptr : reporter_channel_of(r);
  mx_cell* sc = ch ? mx_cell_find_child(ch, "send-ctrl") : nullptr;
  if (sc && mx_cell_signal_bind_ctx(sc, "s_ack_packet", reporter_on_ack, r))
    r->acks_from = sc;
}

// The send control is the channel's, as the session holding this cell is, and made after it:
// a channel that goes frees it after the session (whose link to the channel is cut by then).
// While the link holds, a send control the channel no longer has went on its own, and its
// signal with it.
void acks_unwatch(Reporter* r) {
  mx_cell* sc = r->acks_from;
  r->acks_from = nullptr;
  if (!sc)
    return;
  mx_cell* ch = reporter_channel_of(r);
  if (!ch || mx_cell_find_child(ch, "send-ctrl") == sc)
    mx_cell_signal_unbind(sc, "s_ack_packet", reporter_on_ack, r);
}

void relay_unwatch(Reporter* r) {
  mx_cell* relay = r->relay;
  if (!relay)
    return;
  r->relay = nullptr;
  r->lan_active = false;
  if (mx_property* p = mx_cell_property_find(relay, "enabled"))
    mx_property_unwatch(p, reporter_on_lan_enabled, r);
  mx_cell_signal_unbind(relay, "s_destroy", reporter_on_relay_destroy, r);
}

int32_t reporter_on_relay_destroy(void* ctx, void*) {
  relay_unwatch(static_cast<Reporter*>(ctx));
  return 0;
}

void* rep_new(mx_cell* cell) {
  auto* r = new (std::nothrow) Reporter();
  if (r) {
    r->cell = cell;
    mx_av_recv_tally_init(&r->tally);
  }
  return r;
}

void rep_destroy(mx_cell* cell) {
  Reporter* r = reporter_of(cell);
  if (!r)
    return;
  mx_cell_signal_unbind(cell, "s_video_info", on_video_info, r);
  mx_cell_signal_unbind(cell, "s_experi_stat", on_experi_stat, r);
  acks_unwatch(r);
  relay_unwatch(r);
  reporter_drain(r->recv_mu, r->recv_q, r, nullptr);
  reporter_drain(r->send_mu, r->send_q, r, nullptr);
  mx_core_cell_purge(cell);
  delete r;
  cell->priv = nullptr;
}

int32_t rep_setup(mx_cell* cell, mx_variant_s*) {
  Reporter* r = reporter_of(cell);
  if (!r)
    return MX_EFAIL;
  mx_cell_signal_bind_ctx(cell, "s_stream_in", on_stream_in, r);
  mx_cell_signal_bind_ctx(cell, "s_stream_out", on_stream_out, r);
  mx_cell_signal_bind_ctx(cell, "s_on_report", on_report_now, r);
  mx_cell_signal_bind_ctx(cell, "s_video_info", on_video_info, r);
  mx_cell_signal_bind_ctx(cell, "s_experi_stat", on_experi_stat, r);
  for (const char* s : {"s_video_stat", "s_experi_report", "s_bitrate_ctrl_stat"}) {
    if (!mx_cell_signal_get(cell, s))
      mx_cell_signal_new(cell, s);
  }
  mx_variant_s* env = mx_cast_get_property("preference.net.test-env");
  r->test_env = env && mx_variant_type(env) == MX_VT_BOOL && mx_variant_get_bool(env);
  mx_variant_release(env);
  mx_variant_s* dbg = mx_cast_get_property("preference.debug-params");
  r->debug_params = dbg != nullptr;
  mx_variant_release(dbg);
  mx_cell* relay = mx_cell_find("lan-relay");
  if (mx_property* p = relay ? mx_cell_property_find(relay, "enabled") : nullptr) {
    mx_property_watch(p, reporter_on_lan_enabled, r);
    mx_cell_signal_bind_ctx(relay, "s_destroy", reporter_on_relay_destroy, r);
    r->relay = relay;
    r->lan_active = mx_vdict_get_bool(p->value, "send", false);
  }
  return 0;
}

int32_t rep_start(mx_cell* cell) {
  Reporter* r = reporter_of(cell);
  if (!r)
    return MX_EFAIL;
  r->stopped = false;
  r->road_lost = false;
  r->last_ack_ms.store(0, std::memory_order_relaxed);
  r->unanswered_since_ms = 0;
  acks_watch(r);
  mx_cell_timer_start(cell, report_timer, kFirstReportUs);
  return 0;
}

// A road lost between two reports is told at once, not up to a beat later: the send control
// renews its statistics every second, and the first window in which nothing came back makes
// the report (and the beat starts again from it).
constexpr int64_t kRoadCheckMs = 100;

void check_road(Reporter* r) {
  const int64_t now = mx_time_tick_ms();
  if (r->stopped || r->road_lost || now - r->road_checked_ms < kRoadCheckMs)
    return;
  r->road_checked_ms = now;
  if (!acks_stopped(r) && !send_window_lost(r))
    return;
  MX_LOGI("nothing came back over the send window: the report goes at once");
  mx_cell_timer_stop(r->cell, report_timer);
  send_report(r);
  mx_cell_timer_start(r->cell, report_timer, kReportUs);
}

void rep_once(mx_cell* cell) {
  Reporter* r = reporter_of(cell);
  if (!r)
    return;
  reporter_drain(r->recv_mu, r->recv_q, r, count_received);
  reporter_drain(r->send_mu, r->send_q, r, count_sent);
  check_road(r);
}

void rep_stop(mx_cell* cell) {
  Reporter* r = reporter_of(cell);
  if (!r)
    return;
  r->stopped = true;
  MX_LOGD("=====>cancel timer 0x%p %d", static_cast<void*>(cell), 0);
  mx_cell_timer_stop(cell, report_timer);
}

}  // namespace

void mx_av_recv_tally_init(mx_av_recv_tally* t) {
  *t = mx_av_recv_tally{};
  mx_stat_window_init(&t->lost, true);
}

void mx_av_recv_tally_seq(mx_av_recv_tally* t, uint32_t seq, bool rtp) {
  if (!t->started) {
    t->started = true;
    t->first_seq = seq - 1;
    t->last_seq = seq;
    return;
  }
  uint32_t next = seq;
  if (rtp) {
    // A 16-bit sequence continues the running one: less than half the range ahead is ahead.
    const auto ahead =
        static_cast<uint16_t>(static_cast<uint16_t>(seq) - static_cast<uint16_t>(t->last_seq));
    if (ahead == 0 || ahead >= 0x8000)
      return;  // a repeat or a late one
    next = t->last_seq + ahead;
  } else if (seq <= t->last_seq) {
    return;
  }
  mx_stat_window_add(&t->lost, next - t->last_seq - 1);
  t->last_seq = next;
}

void mx_av_recv_tally_source(mx_av_recv_tally* t, uint64_t uin, uint32_t type) {
  auto it = std::find_if(t->sources.begin(), t->sources.end(),
                         [uin](const mx_av_recv_source& s) { return s.uin == uin; });
  if (it == t->sources.end())
    it = t->sources.insert(t->sources.end(), mx_av_recv_source{uin, 0, 0});
  if (type >= 2 && type <= 5)
    ++it->video_pkts;
  else if (type == 7)
    ++it->sub_pkts;
}

uint32_t mx_av_recv_tally_expected(const mx_av_recv_tally* t, uint32_t received) {
  const uint32_t span = t->started ? t->last_seq - t->first_seq : 0;
  return std::max(span, received);
}

uint32_t mx_av_recv_tally_lost_avg(mx_av_recv_tally* t) {
  return static_cast<uint32_t>(mx_stat_window_last_avg(&t->lost, 100));
}

void mx_av_recv_tally_next(mx_av_recv_tally* t) {
  t->first_seq = t->last_seq;
  t->sources.clear();
}

std::vector<mx_av_recv_source> mx_av_sess_reporter_sources(mx_cell* reporter) {
  const bool mine = reporter && reporter->cls && reporter->cls->name &&
                    strcmp(reporter->cls->name, mx_av_sess_reporter_class.name) == 0;
  Reporter* r = mine ? reporter_of(reporter) : nullptr;
  return r ? r->last_sources : std::vector<mx_av_recv_source>{};
}

int32_t mx_av_screen_share_stat(bool sharing,
                                uint32_t sub_bits,
                                uint32_t max_kbps,
                                uint32_t sub_enc_mode) {
  if (!sharing)
    return 0;
  if (sub_bits & 0x2)
    return max_kbps >= 3000 || sub_enc_mode == 7 ? 7 : 1;
  if (sub_bits & 0x10)
    return 3;
  return -1;
}

uint32_t mx_av_send_window_loss(uint32_t expected, uint32_t loss, uint32_t first_loss) {
  return expected == 0 && first_loss >= 10000 ? 10000 : loss;
}

uint32_t mx_av_send_net_state(const mx_av_send_figures& f) {
  const uint32_t loss = std::max(f.loss, f.first_loss);
  if (loss > 500)
    return 5;
  if (loss > 20)
    return 4;
  if (f.total == f.real && f.total != 0) {
    if (f.unsent_bytes < 100)
      return 1;
    if (f.unsent_bytes <= 250)
      return 2;
  }
  return 3;
}

uint32_t mx_av_recv_net_state(const mx_av_recv_figures& f, uint32_t rtt) {
  if (f.expected == 0 && f.real == 0)
    return 3;
  uint32_t ratio = f.expected ? f.real * 100 / f.expected : 0;
  if (ratio > 100)
    ratio = 0;
  if (ratio == 100)
    return rtt <= 100 ? 1 : (rtt <= 250 ? 2 : (rtt <= 500 ? 3 : 4));
  if (ratio >= 95)
    return rtt <= 250 ? 2 : (rtt <= 500 ? 3 : 4);
  if (ratio >= 70)
    return rtt <= 500 ? 3 : 4;
  return ratio < 40 ? 5 : 4;
}

int32_t mx_av_write_pb_dump(const char* dir, const uint8_t* bytes, uint32_t n) {
  if (!dir || !*dir)
    return MX_EFAIL;
  std::string path = std::string(dir) + "/2s_pb.dump";
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    return MX_EFAIL;
  size_t cap = (static_cast<size_t>(n) + 2) / 3 * 4 + 1;
  std::string text(cap, '\0');
  if (mx_base64_encode(bytes, n, text.data(), &cap) != 0)
    return MX_EFAIL;
  text.resize(cap);
  // O_EXCL with O_NOFOLLOW: a link planted after the removal is never followed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return MX_EFAIL;
  fchmod(fd, 0600);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok ? 0 : MX_EFAIL;
}

int32_t mx_av_sess_reporter_on_heartbeat(void* session, mx_msg* m) {
  mx_av_session_ctrl* ctrl = mx_av_session_ctrl_of(session);
  Reporter* r = ctrl ? reporter_of(ctrl->reporter) : nullptr;
  if (!r || !m)
    return MX_EINVAL;
  mx_pb_message* w = mx_pb_message_of(m);
  bool valid = m->status == 0 && m->id == 278 && !r->stopped;
  if (!valid) {
    if (r->heartbeat_failures++ >= 29)
      MX_LOGE("'%s' too many heartbeat timeout!!!", ctrl->cell->id);
    return 0;
  }
  r->heartbeat_failures = 0;
  if (m->seq == r->last_report_seq) {
    r->rtt = static_cast<uint32_t>(mx_time_tick_ms() - r->last_report_tick);
  } else {
    MX_LOGE(
        "'%s' heart beat request seq: %d, respond seq: %d, use old rtt: %d, otherwise it "
        "might be error value: %d.",
        ctrl->cell->id, r->last_report_seq, m->seq, r->rtt,
        static_cast<int32_t>(mx_time_tick_ms() - r->last_report_tick));
  }
  r->up_loss = static_cast<uint16_t>(mx_pb_u32(w, 1));
  r->avg_loss_count = static_cast<uint16_t>(mx_pb_u32(w, 3));
  uint16_t loss = r->send.present ? static_cast<uint16_t>(r->send_avg_loss) : r->up_loss;
  if (ctrl->quality) {
    mx_variant_s* a = mx_variant_new_array();
    mx_varray_add_uint32(a, r->rtt);
    mx_varray_add_uint16(a, loss);
    mx_cell_signal_emit(ctrl->quality, "s_hello", a);
    mx_variant_release(a);
  }
  return 0;
}

const mx_cell_class mx_av_sess_reporter_class = {
    "av.sess.reporter", rep_new, rep_destroy, rep_setup, rep_start, rep_once, rep_stop};
