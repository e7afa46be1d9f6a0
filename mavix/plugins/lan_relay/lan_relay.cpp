#include "plugins/lan_relay/lan_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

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
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"
#include "net/mx_net_channel.h"
#include "plugins/av_protos/av_msg_format.h"

namespace {

constexpr int64_t kHeartbeatUs = 500LL * 1000;
constexpr int64_t kDeltaUs = 5LL * 1000 * 1000;
constexpr int64_t kRelayReportUs = 50LL * 1000;
constexpr int64_t kWatchdogUs = 1000LL * 1000;
constexpr int64_t kRecvSilenceUs = 20LL * 1000 * 1000;
constexpr uint32_t kMissedLimit = 39;
constexpr int32_t kHostRetryLimit = 15;
constexpr int32_t kPeerRetryLimit = 3;
constexpr int kTableSize = 10;
constexpr uint16_t kPort = 9000;
constexpr uint16_t kPortRange = 100;

struct HeartbeatEntry {
  uint32_t seq;
  int64_t send_us;
  int64_t rtt_us;  // 0 until answered
};

struct Relay {
  mx_cell* cell;
  mx_cell* host;  // "lan-relay-host"
  mx_cell* peer;  // "lan-relay-peer"
  std::string peer_ip;
  uint16_t peer_port = 0;
  std::string host_ip;
  uint16_t host_port = 0;
  std::mutex data;   // "relay-data"
  std::mutex wr;     // "relay-wr"
  std::mutex delta;  // "relay-time-delta"
  uint64_t bytes_sent = 0, nsend = 0, bytes_recv = 0, nrecv = 0, nlost = 0;
  uint32_t npend = 0;
  uint64_t snap_sent = 0, snap_recv = 0;
  int64_t report_ms = 0;
  int64_t last_host_in_us = 0;
  bool learned = false;
  sockaddr_in learned_addr{};
  uint32_t hb_seq = 0;
  int64_t last_rsp_us = 0;
  uint32_t missed = 0;
  HeartbeatEntry table[kTableSize]{};
  int table_n = 0;
  uint32_t send_rtt = 0, recv_rtt = 0;
  int64_t published_delta = kMxRelayDeltaUnknown;
  mx_relay_clock clock;
  mx_relay_e2e e2e;
  int32_t host_retries = 0, peer_retries = 0;
  bool enabled = false, host_bound = false, send_on = false, recv_on = false, peer_error = false;
  bool any_response = false;
  int64_t last_tips_ms = -1;
};

Relay* relay_of(mx_cell* cell) {
  return cell ? static_cast<Relay*>(cell->priv) : nullptr;
}

mx_net_channel* chan(mx_cell* c) {
  return c ? static_cast<mx_net_channel*>(c->priv) : nullptr;
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void relay_put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}
void relay_put64(uint8_t* p, uint64_t v) {
  relay_put32(p, static_cast<uint32_t>(v >> 32));
  relay_put32(p + 4, static_cast<uint32_t>(v));
}
uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2);
}
uint64_t get64(const uint8_t* p) {
  return static_cast<uint64_t>(get32(p)) << 32 | get32(p + 4);
}

// ---- events and state

void fire(mx_variant_s* ev) {
  MX_EVENT_FIRE("event.custom", ev, nullptr);
  mx_variant_release(ev);
}

void binding_event(Relay* r) {
  mx_variant_s* ev = mx_variant_new_dict();
  mx_vdict_set_str(ev, "type", "lan-relay");
  mx_vdict_set_bool(ev, "bind", r->host_bound);
  mx_vdict_set_bool(ev, "recv", r->recv_on);
  mx_vdict_set_bool(ev, "send", r->send_on);
  fire(ev);
}

void relay_set_state(Relay* r, bool send, bool recv) {
  if (send == r->send_on && recv == r->recv_on)
    return;
  r->send_on = send;
  r->recv_on = recv;
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_bool(v, "recv", recv);
  mx_vdict_set_bool(v, "send", send);
  mx_property_set_value(mx_cell_property_find(r->cell, "enabled"), v);
  mx_variant_release(v);
  MX_LOGI("====>[LAN-RELAY] update relay state %d:%d.", send, recv);
  mx_variant_s* ev = mx_variant_new_dict();
  mx_vdict_set_str(ev, "type", "lan-relay");
  mx_vdict_set_bool(ev, "bind", r->host_bound);
  mx_vdict_set_bool(ev, "recv", recv);
  mx_vdict_set_bool(ev, "send", send);
  mx_vdict_set_uint32(ev, "send-rtt", r->send_rtt);
  mx_vdict_set_uint32(ev, "recv-rtt", r->recv_rtt);
  fire(ev);
}

void publish_calibration(Relay* r) {
  mx_variant_s* v = mx_variant_new_dict();
  {
    std::lock_guard<std::mutex> lock(r->delta);
    mx_vdict_set_int64(v, "recv-send-time-delta", r->published_delta);
  }
  mx_vdict_set_int64(v, "e2e-delay-avg", r->e2e.avg < 0 ? 0 : r->e2e.avg);
  mx_vdict_set_int64(v, "e2e-delay-avg-whole-process", static_cast<int64_t>(r->e2e.whole()));
  mx_property_set_value(mx_cell_property_find(r->cell, "clock-calibration"), v);
  mx_variant_release(v);
}

// The interface the host channel binds to: "preference.net.lan-relay-ip" when set (tests give
// 127.0.0.1), else the active IPv4 interface; never every interface.
int32_t host_address(Relay* r, mx_variant_s* out) {
  mx_variant_s* pref = mx_cast_get_property("preference.net.lan-relay-ip");
  const char* ip = mx_variant_type(pref) == MX_VT_STRING ? mx_variant_get_str(pref) : nullptr;
  mx_net_active a{};
  if (ip && *ip) {
    snprintf(a.local, sizeof a.local, "%s", ip);
    snprintf(a.ifname, sizeof a.ifname, "%s", "setting");
  } else if (mx_net_util_active_interface(&a) != 0 || !a.local[0]) {
    mx_variant_release(pref);
    mx_vdict_set_str(out, "err-msg", a.error[0] ? a.error : "no active interface");
    return MX_EFAIL;
  }
  mx_variant_release(pref);
  r->host_ip = a.local;
  mx_vdict_set_str(out, "name", a.ifname);
  mx_vdict_set_str(out, "desc", a.ifname);
  mx_vdict_set_str(out, "ip", a.local);
  mx_vdict_set_str(out, "gateway", a.gateway);
  mx_vdict_set_str(out, "mask", a.netmask);
  mx_vdict_set_str(out, "mac", "");
  mx_vdict_set_uint32(out, "port", r->host_port);
  MX_LOGI("get host addr:ip(%s) port(%u) gateway(%s) name(%s) desc(%s) mac(%s)\n", a.local,
          r->host_port, a.gateway, a.ifname, a.ifname, "");
  return 0;
}

int32_t read_host_addr(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = mx_variant_new_dict();
  host_address(r, v);
  mx_property_set_value(p, v);
  mx_variant_release(v);
  return 0;
}

int32_t read_state(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_bool(v, "bind", r->host_bound);
  mx_vdict_set_bool(v, "recv", r->recv_on);
  mx_vdict_set_bool(v, "send", r->send_on);
  mx_vdict_set_uint32(v, "send-rtt", r->send_rtt);
  mx_vdict_set_uint32(v, "recv-rtt", r->recv_rtt);
  mx_property_set_value(static_cast<mx_property*>(data), v);
  mx_variant_release(v);
  return 0;
}

// ---- channels

int32_t on_host_read(void* ctx, void* data);
int32_t on_peer_read(void* ctx, void* data);
int32_t on_host_conn(void* ctx, void* data);
int32_t on_peer_conn(void* ctx, void* data);
int32_t on_sent(void* ctx, void* data);
void heartbeat_timer(mx_cell* cell);
void delta_timer(mx_cell* cell);
void relay_report_timer(mx_cell* cell);
void watchdog_timer(mx_cell* cell);
void host_retry_timer(mx_cell* cell);
void peer_retry_timer(mx_cell* cell);

void drop_channel(Relay* r, mx_cell* cell);

bool ssl_wanted() {
  mx_variant_s* v = mx_cast_get_property("preference.ssl-connection");
  bool on = mx_variant_type(v) == MX_VT_BOOL && mx_variant_get_bool(v);
  mx_variant_release(v);
  return on;
}

mx_cell* make_channel(Relay* r, const char* id, bool host) {
  mx_variant_s* p = mx_variant_new_dict();
  mx_vdict_set_str(p, "type", "net-channel");
  bool ssl = ssl_wanted();
  mx_vdict_set_bool(p, host ? "ssl-server" : "ssl-client", ssl);
  mx_variant_s* c = mx_variant_new_dict();
  mx_vdict_set_str(c, "type", "libuv");
  mx_vdict_set_str(c, "name", id);
  // A rebuilt host channel asks for the port it had first: the other engine may have been given
  // that port (a rebind or the receive watchdog's rebuild comes after the address went out), and
  // a moved port would leave its relay sending to nobody. When that port is taken, the retry
  // takes one from the range.
  const bool keep = host && r->host_port != 0;
  mx_vdict_set_int32(c, "local_port", keep ? r->host_port : kPort);
  mx_vdict_set_int32(c, "port_range", keep ? 0 : kPortRange);
  mx_vdict_set_str(c, "protocol", "udp");
  mx_vdict_set_bool(c, "bind", true);
  mx_vdict_set_str(c, "bind_ip", r->host_ip.empty() ? "127.0.0.1" : r->host_ip.c_str());
  mx_vdict_set_int32(c, "msg-min", 1);
  // The other engine shows the certificate it made for itself.
  mx_vdict_set_bool(c, "ssl-lan-peer", true);
  if (host) {
    mx_vdict_set_bool(c, "admit", true);
    mx_vdict_set_str(c, "admit_ip", r->peer_ip.c_str());
  } else {
    mx_vdict_set_str(c, "url", r->peer_ip.c_str());
    mx_vdict_set_int32(c, "port", r->peer_port);
  }
  mx_vdict_set(p, "connection", c);
  mx_variant_release(c);
  mx_cell* cell = nullptr;
  int32_t rt = mx_cell_create(r->cell, &cell, "net-channel", id, p);
  mx_variant_release(p);
  if (rt != 0 || !cell) {
    MX_LOGE("====>[LAN-RELAY] create host channel failed %d.", rt);
    return nullptr;
  }
  mx_net_channel* ch = chan(cell);
  ch->encode = mx_frame_encode;
  ch->decode = mx_frame_decode;
  cell->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);
  mx_signal_connect(ch->s_read, host ? on_host_read : on_peer_read, r);
  mx_signal_connect(ch->s_conn, host ? on_host_conn : on_peer_conn, r);
  mx_signal_connect(ch->s_sent, on_sent, r);
  int32_t started = mx_cell_cycle_start(cell);
  if (started != 0 && started != MX_EPENDING) {
    drop_channel(r, cell);
    return nullptr;
  }
  return cell;
}

void drop_channel(Relay* r, mx_cell* cell) {
  if (!cell)
    return;
  mx_net_channel* ch = chan(cell);
  mx_signal_disconnect(ch->s_read, on_host_read, r);
  mx_signal_disconnect(ch->s_read, on_peer_read, r);
  mx_signal_disconnect(ch->s_conn, on_host_conn, r);
  mx_signal_disconnect(ch->s_conn, on_peer_conn, r);
  mx_signal_disconnect(ch->s_sent, on_sent, r);
  mx_cell_cycle_stop(cell);
  mx_cell_destroy_child(r->cell, cell);
}

// The host channel hears only the peer the room session gave ("peer-addr"); nobody while it
// gave none. The peer's own channel sends from a port of its own, so the host is what counts.
void admit_peer(Relay* r) {
  mx_net_channel* ch = chan(r->host);
  if (!ch)
    return;
  if (ch->conn_params)
    mx_vdict_set_str(ch->conn_params, "admit_ip", r->peer_ip.c_str());
  if (ch->conn)
    mx_connection_admit(ch->conn, r->peer_ip.c_str());
}

void reset_receive(Relay* r) {
  mx_cell* host = r->host;
  r->host = nullptr;
  drop_channel(r, host);
  if (r->host_bound) {
    r->host_bound = false;
    binding_event(r);
  }
  std::lock_guard<std::mutex> lock(r->data);
  r->learned = false;
  r->recv_rtt = 0;
  r->last_host_in_us = 0;
  r->bytes_recv = r->nrecv = r->snap_recv = 0;
  mx_cell_timer_stop(r->cell, watchdog_timer);
  mx_cell_timer_stop(r->cell, host_retry_timer);
}

int32_t build_host(Relay* r) {
  reset_receive(r);
  mx_variant_s* a = mx_variant_new_dict();
  int32_t rt = host_address(r, a);
  mx_variant_release(a);
  if (rt != 0) {
    MX_LOGE("====>[LAN-RELAY] no interface to bind the host channel to.");
    return rt;
  }
  r->host = make_channel(r, "lan-relay-host", true);
  return r->host ? 0 : MX_EFAIL;
}

void destroy_peer(Relay* r) {
  mx_cell_timer_stop(r->cell, relay_report_timer);
  mx_cell* peer = nullptr;
  {
    std::lock_guard<std::mutex> lock(r->wr);
    peer = r->peer;
    r->peer = nullptr;
  }
  if (peer) {
    MX_LOGI("====>[LAN-RELAY] destroy old peer channel.");
    drop_channel(r, peer);
  }
  r->hb_seq = 0;
  r->table_n = 0;
  r->missed = 0;
  r->any_response = false;
  r->send_rtt = 0;
  {
    std::lock_guard<std::mutex> lock(r->data);
    r->bytes_sent = r->nsend = r->nlost = r->snap_sent = 0;
    r->npend = 0;
  }
  relay_set_state(r, false, r->recv_on);
  for (mx_cell_timer_fn t : {heartbeat_timer, delta_timer, peer_retry_timer})
    mx_cell_timer_stop(r->cell, t);
}

// Opens the peer channel to "peer-addr" while relaying is enabled. A channel to that address
// that already runs is kept: enabling again (every accepted screen share does) must not move it
// to a new local port, which the other engine's host would refuse as a new sender.
void apply_peer(Relay* r) {
  if (!r->enabled || r->peer_ip.empty() || r->peer_port == 0)
    return;
  if (r->peer) {
    MX_LOGI("====>[LAN-RELAY] peer address(%s:%d) not changed!", r->peer_ip.c_str(), r->peer_port);
    return;
  }
  mx_cell* peer = make_channel(r, "lan-relay-peer", false);
  std::lock_guard<std::mutex> lock(r->wr);
  r->peer = peer;
}

// ---- heartbeats

mx_msg* heartbeat_msg(const mx_relay_heartbeat& h) {
  mx_msg* m = mx_msg_alloc();
  if (!m)
    return nullptr;
  mx_buffer_pos* pos = mx_msg_pos(m);
  size_t n = mx_relay_heartbeat_write(h, pos->write, mx_msg_room(m));
  pos->write += n;
  m->flags |= MX_MSG_ENCODED;
  return m;
}

int32_t send_on(mx_cell* channel, mx_msg* m) {
  mx_net_channel* ch = chan(channel);
  int32_t rt = ch ? mx_net_channel_send(ch, m) : MX_EFAIL;
  mx_msg_unref(m);
  return rt;
}

void heartbeat_timer(mx_cell* cell) {
  Relay* r = relay_of(cell);
  if (!r || !r->peer)
    return;
  int64_t now = mx_time_now_us();
  if (r->any_response) {
    if (now - r->last_rsp_us >= 450 * 1000)
      ++r->missed;
    else
      r->missed = 0;
    if (r->missed > kMissedLimit && r->send_on) {
      MX_LOGW("[LAN-RELAY] heartbeat timedout(%u:%u), shutdown relay", r->missed, kMissedLimit);
      destroy_peer(r);
      r->enabled = false;
      return;
    }
    if (!r->send_on) {
      MX_LOGI("[LAN-RELAY] heartbeat resumed, start relay");
      mx_cell_timer_start(cell, relay_report_timer, kRelayReportUs);
    }
  }
  ++r->hb_seq;
  if (r->hb_seq == 0)
    r->table_n = 0;
  mx_relay_heartbeat h{};
  h.kind = 1;
  h.second = 38;
  h.seq = r->hb_seq;
  h.send_us = static_cast<uint64_t>(now);
  h.rtt_us = r->send_rtt;
  if (r->table_n > kTableSize - 1) {
    memmove(r->table, r->table + 1, sizeof(HeartbeatEntry) * (kTableSize - 1));
    --r->table_n;
  }
  r->table[r->table_n++] = {r->hb_seq, now, 0};
  if (mx_msg* m = heartbeat_msg(h)) {
    MX_LOGD("====>[LAN-RELAY] send heartbeat 0x%p, seq(%u)", static_cast<void*>(m), h.seq);
    send_on(r->peer, m);
  }
  mx_cell_timer_start(cell, heartbeat_timer, kHeartbeatUs);
}

void delta_timer(mx_cell* cell) {
  Relay* r = relay_of(cell);
  if (!r || !r->peer)
    return;
  mx_relay_heartbeat h{};
  h.kind = 3;
  h.second = 38;
  {
    std::lock_guard<std::mutex> lock(r->delta);
    h.delta_ms = r->published_delta;
  }
  if (mx_msg* m = heartbeat_msg(h))
    send_on(r->peer, m);
  mx_cell_timer_start(cell, delta_timer, kDeltaUs);
}

void relay_report_timer(mx_cell* cell) {
  Relay* r = relay_of(cell);
  if (!r || !r->peer)
    return;
  mx_variant_s* v = mx_variant_new_dict();
  {
    std::lock_guard<std::mutex> lock(r->data);
    mx_vdict_set_uint64(v, "nlost", r->nlost);
    mx_vdict_set_uint32(v, "npend", r->npend);
  }
  mx_cell_signal_emit(cell, "s_snd_rpt", v);
  mx_variant_release(v);
  mx_cell_timer_start(cell, relay_report_timer, kRelayReportUs);
}

void watchdog_timer(mx_cell* cell) {
  Relay* r = relay_of(cell);
  if (!r)
    return;
  int64_t now = mx_time_now_us();
  int64_t last = 0;
  {
    std::lock_guard<std::mutex> lock(r->data);
    last = r->last_host_in_us;
  }
  if (now - last >= kRecvSilenceUs) {
    MX_LOGW("====>[LAN-RELAY] timeout recv_ts %llu %llu", static_cast<unsigned long long>(last),
            static_cast<unsigned long long>(now));
    if (r->recv_on) {
      relay_set_state(r, false, false);
      build_host(r);
      return;
    }
  }
  mx_cell_timer_start(cell, watchdog_timer, kWatchdogUs);
}

void host_retry_timer(mx_cell* cell) {
  if (Relay* r = relay_of(cell))
    build_host(r);
}

void peer_retry_timer(mx_cell* cell) {
  if (Relay* r = relay_of(cell))
    apply_peer(r);
}

void relay_on_request(Relay* r, const mx_relay_heartbeat& h, mx_msg* m) {
  int64_t now = mx_time_now_us();
  {
    std::lock_guard<std::mutex> lock(r->data);
    r->last_host_in_us = now;
  }
  if (!r->recv_on)
    mx_cell_timer_start(r->cell, watchdog_timer, kWatchdogUs);
  relay_set_state(r, true, true);
  r->recv_rtt = h.rtt_us;
  mx_relay_heartbeat rsp{};
  rsp.kind = 2;
  rsp.second = 38;
  rsp.seq = h.seq;
  rsp.send_us = h.send_us;
  {
    std::lock_guard<std::mutex> lock(r->data);
    rsp.nrecv = r->nrecv;
  }
  rsp.has_recv_time = h.second == 38;
  rsp.recv_us = static_cast<uint64_t>(now);
  const auto* from = reinterpret_cast<const sockaddr_in*>(m->addr);
  if (!r->learned && from->sin_family == AF_INET) {
    r->learned_addr = *from;
    r->learned = true;
  }
  mx_msg* out = heartbeat_msg(rsp);
  if (!out || !r->host)
    return;
  memcpy(out->addr, &r->learned_addr, sizeof r->learned_addr);
  out->flags |= MX_MSG_OWN_ADDR;
  MX_LOGD("====>[LAN-RELAY] rsp to sender , peer %u:%d", ntohl(r->learned_addr.sin_addr.s_addr),
          ntohs(r->learned_addr.sin_port));
  send_on(r->host, out);
}

void on_response(Relay* r, const mx_relay_heartbeat& h) {
  int64_t now = mx_time_now_us();
  r->any_response = true;
  relay_set_state(r, true, r->recv_on);
  r->missed = 0;
  r->last_rsp_us = now;
  int64_t sum = 0;
  for (int i = 0; i < r->table_n; ++i) {
    HeartbeatEntry& e = r->table[i];
    if (e.seq == h.seq && e.rtt_us == 0)
      e.rtt_us = now - e.send_us;
    sum += e.rtt_us;
  }
  if (r->table_n)
    r->send_rtt = static_cast<uint32_t>(sum / r->table_n);
  if (h.has_recv_time) {
    int64_t send2recv =
        static_cast<int64_t>(h.recv_us / 1000) - static_cast<int64_t>(h.send_us / 1000);
    int64_t rtt = (now - static_cast<int64_t>(h.send_us)) / 1000;
    if (r->clock.feed(send2recv, rtt)) {
      std::lock_guard<std::mutex> lock(r->delta);
      r->published_delta = static_cast<int64_t>(r->clock.estimate);
    }
    MX_LOGD(
        "====>[E2E-DELAY] sender sent at %u ms, receiver received at %u ms, sender receives "
        "ack at %u ms, send2recv= %lld ms, rtt/2 = %llu ms. ",
        static_cast<uint32_t>(h.send_us / 1000), static_cast<uint32_t>(h.recv_us / 1000),
        static_cast<uint32_t>(now / 1000), static_cast<long long>(send2recv),
        static_cast<unsigned long long>(rtt / 2));
  }
  MX_LOGD("====>[LAN-RELAY] rsp received , seq(%u), rtt(%u), nsend(%llu), nrecv(%llu)", h.seq,
          r->send_rtt, static_cast<unsigned long long>(r->nsend),
          static_cast<unsigned long long>(h.nrecv));
}

void on_delta(Relay* r, const mx_relay_heartbeat& h) {
  MX_LOGD("====>[E2E-DELAY] clock_recv - clock_send =  %lld ms.",
          static_cast<long long>(h.delta_ms));
  mx_property* p = mx_cell_property_find(r->cell, "clock-calibration");
  mx_variant_s* v = mx_variant_new_dict();
  if (p && mx_variant_type(p->value) == MX_VT_DICT)
    mx_variant_copy(v, p->value);
  mx_vdict_set_int64(v, "recv-send-time-delta", h.delta_ms);
  mx_property_set_value(p, v);
  mx_variant_release(v);
}

// Media: counted on the host channel, flagged and handed on (any thread).
int32_t on_media(Relay* r, mx_msg* m, bool host) {
  m->flags |= MX_MSG_LAN_RELAY;
  if (host) {
    std::lock_guard<std::mutex> lock(r->data);
    r->bytes_recv += mx_msg_len(m);
    ++r->nrecv;
    r->last_host_in_us = mx_time_now_us();
  }
  return mx_cell_signal_emit(r->cell, "s_out", m);
}

int32_t relay_on_read(Relay* r, mx_msg* m, bool host) {
  if (!m)
    return MX_EINVAL;
  if (m->flags & MX_MSG_RAW)
    return on_media(r, m, host);
  mx_relay_heartbeat h{};
  if (!mx_relay_heartbeat_read(mx_msg_data(m), mx_msg_len(m), &h))
    return 0;
  if (h.kind == 1)
    relay_on_request(r, h, m);
  else if (h.kind == 2)
    on_response(r, h);
  else
    on_delta(r, h);
  return 0;
}

int32_t on_host_read(void* ctx, void* data) {
  return relay_on_read(static_cast<Relay*>(ctx), static_cast<mx_msg*>(data), true);
}

int32_t on_peer_read(void* ctx, void* data) {
  return relay_on_read(static_cast<Relay*>(ctx), static_cast<mx_msg*>(data), false);
}

int32_t on_host_conn(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  auto rt = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
  MX_LOGI("====>[LAN-RELAY] lan host ready rt(%d)", rt);
  bool bound = rt == 0;
  if (bound != r->host_bound) {
    r->host_bound = bound;
    binding_event(r);
  }
  if (bound) {
    r->host_retries = 0;
    mx_net_channel* ch = chan(r->host);
    r->host_port = ch && ch->conn ? ch->conn->local_port : 0;
    mx_variant_s* ev = mx_variant_new_dict();
    mx_vdict_set_str(ev, "type", "host-addr");
    mx_vdict_set_str(ev, "ip", r->host_ip.c_str());
    mx_vdict_set_uint32(ev, "port", r->host_port);
    fire(ev);
    return 0;
  }
  relay_set_state(r, r->send_on, false);
  if (r->host_port != 0) {
    MX_LOGW("====>[LAN-RELAY] host port %u not bound again, the retry takes another.",
            r->host_port);
    r->host_port = 0;
  }
  if (++r->host_retries > kHostRetryLimit) {
    MX_LOGE("====>[LAN-RELAY] too many connection errors, stop retry!");
    return 0;
  }
  mx_cell_timer_start(r->cell, host_retry_timer, r->host_retries * 2LL * 1000 * 1000);
  return 0;
}

int32_t on_peer_conn(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  auto rt = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
  MX_LOGI("====>[LAN-RELAY] peer connected rt(%d)", rt);
  if (rt == 0) {
    r->peer_retries = 0;
    mx_cell_timer_start(r->cell, heartbeat_timer, 0);
    mx_cell_timer_start(r->cell, delta_timer, 0);
    return 0;
  }
  r->peer_error = true;
  if (r->send_on) {
    r->enabled = false;
    MX_LOGW("====>[LAN-RELAY] disable send for we have connected once.");
  }
  mx_core_cell_notify(r->cell);
  return 0;
}

int32_t on_sent(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  return mx_cell_signal_emit(r->cell, "s_sent", data);
}

// ---- signals of the cell

void set_enabled(Relay* r, bool on) {
  if (on) {
    MX_LOGI("====>[LAN-RELAY] enable lan relay!");
    r->enabled = true;
    apply_peer(r);
  } else {
    r->enabled = false;
    destroy_peer(r);
    MX_LOGI("====>[LAN-RELAY] lan disabled.");
  }
}

int32_t on_send(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  set_enabled(r, data && *static_cast<bool*>(data));
  return 0;
}

void rebind(Relay* r) {
  relay_set_state(r, false, false);
  r->host_retries = 0;
  MX_LOGI("====>[LAN-RELAY] host address changed or rebind required, rebind.");
  if (int32_t rt = build_host(r))
    MX_LOGE("====>[LAN-RELAY] create host channel failed %d.", rt);
  {
    std::lock_guard<std::mutex> lock(r->delta);
    r->published_delta = kMxRelayDeltaUnknown;
  }
  r->clock = mx_relay_clock{};
  r->e2e = mx_relay_e2e{};
  publish_calibration(r);
}

int32_t on_rebind(void* ctx, void*) {
  rebind(static_cast<Relay*>(ctx));
  return 0;
}

int32_t on_net_proto(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  if ((r->send_on || r->recv_on) && data) {
    *static_cast<uint32_t*>(data) = 2;
    MX_LOGD("get_net_proto %d", 2);
  }
  return 0;
}

void e2e_sample(Relay* r, uint32_t ms) {
  r->e2e.feed(ms);
  publish_calibration(r);
}

int32_t on_e2e(void* ctx, void* data) {
  if (data)
    e2e_sample(static_cast<Relay*>(ctx), *static_cast<uint32_t*>(data));
  return 0;
}

int32_t on_e2e_property(void* ctx, void* data) {
  auto* p = static_cast<mx_property*>(data);
  if (p && p->value && mx_variant_type(p->value) != MX_VT_NULL)
    e2e_sample(static_cast<Relay*>(ctx), mx_variant_get_uint32(p->value));
  return 0;
}

int32_t relay_on_in(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  if (!m)
    return MX_EINVAL;
  std::lock_guard<std::mutex> wr(r->wr);
  mx_cell* via = nullptr;
  if (r->peer && r->send_on) {
    via = r->peer;
  } else if (r->host_bound && r->learned && r->host) {
    memcpy(m->addr, &r->learned_addr, sizeof r->learned_addr);
    m->flags |= MX_MSG_OWN_ADDR;
    via = r->host;
  } else {
    MX_LOGW("====>[LAN-RELAY] (host-ready:%d send-on:%d)no valid channel exist!", r->host_bound,
            r->send_on);
    return MX_EINVAL;
  }
  mx_net_channel* ch = chan(via);
  uint32_t n = mx_msg_len(m);
  int32_t rt = ch ? mx_net_channel_send(ch, m) : MX_EFAIL;
  if (rt == MX_EPENDING)
    rt = 0;  // queued for the network thread
  std::lock_guard<std::mutex> lock(r->data);
  r->bytes_sent += n;
  ++r->nsend;
  if (ch && ch->conn) {
    r->npend = ch->conn->queue.pending;
    r->nlost += ch->conn->queue.dropped;
  }
  return rt;
}

int32_t relay_on_tips(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  auto* t = static_cast<mx_string*>(data);
  int64_t now = mx_time_now_ms();
  if (!t || now == r->last_tips_ms)
    return 0;
  int64_t elapsed = r->last_tips_ms < 0 ? 0 : now - r->last_tips_ms;
  uint64_t sent = 0, recv = 0, nsend = 0, nrecv = 0;
  {
    std::lock_guard<std::mutex> lock(r->data);
    sent = r->bytes_sent - r->snap_sent;
    recv = r->bytes_recv - r->snap_recv;
    nsend = r->nsend;
    nrecv = r->nrecv;
    r->snap_sent = r->bytes_sent;
    r->snap_recv = r->bytes_recv;
  }
  r->last_tips_ms = now;
  auto rate = [elapsed](uint64_t bytes) {
    return elapsed > 0
               ? static_cast<uint32_t>(bytes * 8000 / (static_cast<uint64_t>(elapsed) * 1024))
               : 0u;
  };
  mx_string_append_cstr(t, "=======LAN Relay Info=======\r\n");
  mx_string_append_format(t, "Host:[IP: %s, Port: %u, Relay: %s, Datagram: %s]\r\n",
                          r->host_ip.c_str(), r->host_port, r->host_bound ? "OK" : "-", "UDP");
  mx_string_append_format(t, "Peer:[IP: %s, Port: %u, SendOn: %s, RTT: %uus, Datagram: %s]\r\n",
                          r->peer_ip.c_str(), r->peer_port, r->send_on ? "connected" : "-",
                          r->send_rtt, "UDP");
  mx_string_append_format(
      t, "LAN-Relay: [Send: %ukbps, Recv: %ukbps, nsend: %llu, nrecv: %llu]\r\n", rate(sent),
      rate(recv), static_cast<unsigned long long>(nsend), static_cast<unsigned long long>(nrecv));
  return 0;
}

int32_t on_peer_addr(void* ctx, void* data) {
  auto* r = static_cast<Relay*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = p ? p->value : nullptr;
  const char* text = mx_vdict_get_str(v, "ip", nullptr);
  std::string ip = text ? text : "";
  auto port = static_cast<uint16_t>(mx_vdict_get_int32(v, "port", 0));
  if (r->peer && ip == r->peer_ip && port == r->peer_port) {
    MX_LOGI("====>[LAN-RELAY] peer address(%s:%d) not changed!", ip.c_str(), port);
    return 0;
  }
  MX_LOGI("====>[LAN-RELAY] peer address(%s:%d) changed!", ip.c_str(), port);
  if (ip != r->peer_ip) {
    std::lock_guard<std::mutex> lock(r->data);
    r->learned = false;  // answers go to the newly admitted peer only
  }
  r->peer_ip = ip;
  admit_peer(r);
  r->peer_port = port;
  r->peer_retries = 0;
  destroy_peer(r);  // a new address gets a new channel; no address, none
  if (ip.empty() || port == 0)
    return 0;
  apply_peer(r);
  return 0;
}

// ---- class entries

void* relay_new(mx_cell* cell) {
  auto* r = new (std::nothrow) Relay();
  if (r)
    r->cell = cell;
  return r;
}

void relay_destroy(mx_cell* cell) {
  Relay* r = relay_of(cell);
  if (!r)
    return;
  mx_cell_signal_emit(cell, "s_destroy", nullptr);
  delete r;
  cell->priv = nullptr;
}

int32_t relay_setup(mx_cell* cell, mx_variant_s*) {
  Relay* r = relay_of(cell);
  if (!r)
    return MX_EFAIL;
  struct Slot {
    const char* name;
    mx_signal_fn fn;
  } slots[] = {{"s_send", on_send},           {"s_rebind", on_rebind},
               {"s_net_proto", on_net_proto}, {"s_e2e_delay_sampled", on_e2e},
               {"s_in", relay_on_in},         {"s_tips", relay_on_tips}};
  for (const Slot& s : slots) {
    if (!mx_cell_signal_bind_ctx(cell, s.name, s.fn, r))
      return MX_ENOMEM;
  }
  for (const char* s :
       {"s_out", "s_sent", "s_recovered", "s_snd_rpt", "s_destroy", "s_frame_delay"})
    mx_cell_signal_new(cell, s);
  mx_property* enabled = mx_cell_property_new_dict(cell, "enabled", MX_PROPERTY_READABLE);
  mx_property* calib = mx_cell_property_new_dict(cell, "clock-calibration", MX_PROPERTY_READABLE);
  mx_property* peer =
      mx_cell_property_new_dict(cell, "peer-addr", MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
  mx_property* host = mx_cell_property_new_dict(cell, "host-addr", MX_PROPERTY_READABLE);
  mx_property* state = mx_cell_property_new_dict(cell, "state", MX_PROPERTY_READABLE);
  mx_property* sample =
      mx_cell_property_new(cell, "e2e-delay-sample", MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
  if (!enabled || !calib || !peer || !host || !state || !sample)
    return MX_ENOMEM;
  mx_property_watch(peer, on_peer_addr, r);
  mx_property_on_read(host, read_host_addr, r);
  mx_property_on_read(state, read_state, r);
  mx_property_watch(sample, on_e2e_property, r);
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_bool(v, "recv", false);
  mx_vdict_set_bool(v, "send", false);
  mx_property_set_value(enabled, v);
  mx_variant_release(v);
  publish_calibration(r);
  mx_variant_s* a = mx_variant_new_dict();
  host_address(r, a);
  mx_property_set_value(host, a);
  mx_variant_release(a);
  r->report_ms = mx_time_now_ms();
  return 0;
}

int32_t relay_start(mx_cell* cell) {
  Relay* r = relay_of(cell);
  if (!r)
    return MX_EFAIL;
  if (int32_t rt = build_host(r))
    MX_LOGW("====>[LAN-RELAY] host channel not built (%d); a rebind tries again.", rt);
  return 0;
}

// The peer channel's failure is handled in the core cycle.
void relay_once(mx_cell* cell) {
  Relay* r = relay_of(cell);
  if (!r || !r->peer_error)
    return;
  r->peer_error = false;
  destroy_peer(r);
  if (!r->enabled) {
    MX_LOGI("====>[LAN-RELAY] stop retry on send stopped!");
    return;
  }
  if (++r->peer_retries > kPeerRetryLimit) {
    MX_LOGE("====>[LAN-RELAY] too many peer connection errors, stop retry!");
    return;
  }
  mx_cell_timer_start(cell, peer_retry_timer, r->peer_retries * 2LL * 1000 * 1000);
}

void relay_stop(mx_cell* cell) {
  Relay* r = relay_of(cell);
  if (!r)
    return;
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_bool(v, "recv", false);
  mx_vdict_set_bool(v, "send", false);
  mx_vdict_set_bool(v, "tcp", true);
  mx_property_set_value(mx_cell_property_find(cell, "enabled"), v);
  mx_variant_release(v);
  destroy_peer(r);
  reset_receive(r);
}

int32_t relay_module_open() {
  if (int32_t rt = mx_cell_class_register(&mx_lan_relay_class))
    return rt;
  mx_cell* cell = nullptr;
  int32_t rt = mx_cell_create(mx_cell_find(""), &cell, "lan_relay_driver", "lan-relay", nullptr);
  if (rt != 0 || !cell) {
    MX_LOGE("create cell %s failed %d", "lan-relay", rt);
    return 0;
  }
  mx_cell_cycle_start(cell);
  return 0;
}

void relay_module_close() {}

__attribute__((constructor)) void install_lan_relay() {
  mx_module_install(&mx_lan_relay_module);
}

}  // namespace

size_t mx_relay_heartbeat_write(const mx_relay_heartbeat& h, uint8_t* out, size_t room) {
  size_t n = h.kind == 1 ? 30 : (h.kind == 2 ? 38 : (h.kind == 3 ? 14 : 0));
  if (n == 0 || room < n)
    return 0;
  memset(out, 0, n);
  out[0] = 5;
  put16(out + 1, h.second);
  put16(out + 3, h.kind);
  if (h.kind == 1) {
    relay_put32(out + 5, h.seq);
    relay_put64(out + 9, h.send_us);
    relay_put64(out + 17, 0);
    relay_put32(out + 25, h.rtt_us);
    out[29] = 6;
  } else if (h.kind == 2) {
    relay_put32(out + 5, h.seq);
    relay_put64(out + 9, h.send_us);
    relay_put64(out + 17, h.nrecv);
    relay_put32(out + 25, 0);
    out[29] = 6;
    if (!h.has_recv_time)
      return 30;
    relay_put64(out + 30, h.recv_us);
  } else {
    relay_put64(out + 5, static_cast<uint64_t>(h.delta_ms));
    out[13] = 6;
  }
  return n;
}

bool mx_relay_heartbeat_read(const uint8_t* d, size_t n, mx_relay_heartbeat* h) {
  if (!d || n < 14 || d[0] != 5)
    return false;
  *h = mx_relay_heartbeat{};
  h->second = get16(d + 1);
  h->kind = get16(d + 3);
  if (h->kind == 3) {
    if (d[13] != 6)
      return false;
    h->delta_ms = static_cast<int64_t>(get64(d + 5));
    return true;
  }
  if ((h->kind != 1 && h->kind != 2) || n < 30 || d[29] != 6)
    return false;
  h->seq = get32(d + 5);
  h->send_us = get64(d + 9);
  if (h->kind == 1) {
    h->rtt_us = get32(d + 25);
    return true;
  }
  h->nrecv = get64(d + 17);
  if (n >= 38) {
    h->has_recv_time = true;
    h->recv_us = get64(d + 30);
  }
  return true;
}

bool mx_relay_clock::feed(int64_t send2recv, int64_t rtt) {
  if (rtt > 6000)
    return false;
  smoothed_rtt = 0.95 * smoothed_rtt + 0.05 * static_cast<double>(rtt);
  if (smoothed_rtt != 0 && static_cast<double>(rtt) > smoothed_rtt + 50)
    return false;
  double d = static_cast<double>(send2recv) - static_cast<double>(rtt) / 2;
  if (!known) {
    known = true;
    estimate = d;
    return true;
  }
  if (d > estimate + 50)
    return false;
  estimate = (1 - 0.7) * estimate + 0.7 * d;
  return true;
}

void mx_relay_e2e::feed(uint32_t sample) {
  if (sample > 6000)
    return;
  if (avg < 0)
    avg = sample;
  else
    avg = std::llround((1 - 0.33) * static_cast<double>(avg) + 0.33 * sample);
  if (avg != 0) {
    sum += sample;
    ++count;
  }
}

const mx_cell_class mx_lan_relay_class = {
    "lan_relay_driver", relay_new, relay_destroy, relay_setup, relay_start, relay_once, relay_stop};

mx_module mx_lan_relay_module = {
    "lan_relay_module", "lan-relay",       "lan relay module for mavix", "mavix", 0,
    relay_module_open,  relay_module_close};
