#include "plugins/net_ping/net_ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/mx_call.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mutex.h"
#include "base/mx_net_util.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_dispatcher.h"

namespace {

uint32_t g_last_gateway = 0;
std::atomic<uint16_t> g_echo_id{0};

int sys_open(bool* raw) {
  int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  *raw = false;
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    *raw = true;
  }
  if (fd < 0)
    return -1;
  int ttl = 255;
  setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

long sys_send(int fd, const void* data, unsigned long len, const sockaddr_in* to) {
  return sendto(fd, data, len, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
}

long sys_recv(int fd, void* buf, unsigned long len) {
  return recv(fd, buf, len, 0);
}

void sys_close(int fd) {
  close(fd);
}

const mx_ping_socket_ops kPingSystem = {sys_open, sys_send, sys_recv, sys_close};
std::atomic<const mx_ping_socket_ops*> g_ops{&kPingSystem};

mx_net_ping* ping_of(mx_cell* cell) {
  return cell ? static_cast<mx_net_ping*>(cell->priv) : nullptr;
}

uint16_t checksum(const uint8_t* d, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2)
    sum += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  if (n & 1)
    sum += static_cast<uint32_t>(d[n - 1] << 8);
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

int32_t rtt_of(mx_net_ping* p) {
  mx_lock_lock(p->data_lock);
  int32_t v = p->rtt_ms;
  mx_lock_unlock(p->data_lock);
  return v;
}

void set_rtt(mx_net_ping* p, int32_t v) {
  mx_lock_lock(p->data_lock);
  p->rtt_ms = v;
  mx_lock_unlock(p->data_lock);
}

void set_network_info(mx_net_ping* p) {
  mx_variant_s* info = mx_variant_new_dict();
  mx_lock_lock(p->data_lock);
  mx_vdict_set_int32(info, "default-gateway-rtt", p->rtt_ms);
  mx_vdict_set_uint32(info, "wireless-signal-strength", p->signal_strength);
  mx_vdict_set_uint32(info, "default-gateway-saddr", p->gateway_known ? p->gateway : 0);
  mx_lock_unlock(p->data_lock);
  if (mx_property* prop = mx_cell_property_find(p->cell, "network-info"))
    mx_property_set_value(prop, info);
  mx_variant_release(info);
}

int32_t lookup_gateway(mx_net_ping* p) {
  mx_net_active a;
  if (mx_net_util_active_interface(&a) != 0 || !a.gateway[0]) {
    MX_LOGW("====>[NET-PING] Unable to get wired-network gateway IP.\r\n");
    return MX_ENO_GATEWAY;
  }
  in_addr addr{};
  if (inet_pton(AF_INET, a.gateway, &addr) != 1)
    addr.s_addr = g_last_gateway;
  g_last_gateway = addr.s_addr;
  mx_lock_lock(p->data_lock);
  p->gateway = addr.s_addr;
  p->gateway_known = true;
  mx_lock_unlock(p->data_lock);
  return 0;
}

void background_proc(mx_thread*, void* user) {
  auto* p = static_cast<mx_net_ping*>(user);
  const mx_ping_socket_ops* ops = g_ops.load();
  g_echo_id.store(static_cast<uint16_t>(getpid()));
  int failures = 0;
  while (!p->bg_stopping.load()) {
    bool raw = false;
    int fd = ops->open(&raw);
    if (fd < 0) {
      if (++failures >= 3)
        return;
      mx_mutex_wait(p->ev_report, 100, false);
      continue;
    }
    failures = 0;
    p->requests.clear();
    for (;;) {
      if (p->bg_stopping.load())
        break;
      bool replied = false;
      bool reopen = false;
      // Drain what has arrived.
      for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval zero{0, 0};
        int s = select(fd + 1, &set, nullptr, nullptr, &zero);
        if (s < 0) {
          reopen = true;
          break;
        }
        uint8_t buf[512];
        long n = ops->recv(fd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            break;
          reopen = true;
          break;
        }
        uint16_t seq = 0;
        if (n < (raw ? 31 : 11)) {
          reopen = true;
          break;
        }
        if (!mx_ping_reply_ok(buf, n, raw, g_echo_id.load(), static_cast<uint16_t>(p->next_seq + 1),
                              &seq))
          continue;
        size_t i = 0;
        while (i < p->requests.size() && p->requests[i].seq < seq)
          ++i;
        p->requests.erase(p->requests.begin(), p->requests.begin() + static_cast<long>(i));
        if (!p->requests.empty()) {
          set_rtt(p, static_cast<int32_t>(mx_time_now_ms() - p->requests.front().sent_ms));
          replied = true;
        }
      }
      if (reopen)
        break;
      int64_t now = mx_time_now_ms();
      int64_t last = p->requests.empty() ? 0 : p->requests.back().sent_ms;
      if (!replied && last && now - last > p->reply_timeout_ms)
        set_rtt(p, -1);
      int64_t wait = p->idle_ms;
      if (last && now - last <= p->period_ms) {
        wait = replied ? 5 : 1;
      } else {
        int type = mx_net_util_net_type();
        if (type == 7 || type == 6) {
          mx_lock_lock(p->data_lock);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_addr.s_addr = p->gateway;
          bool known = p->gateway_known;
          mx_lock_unlock(p->data_lock);
          uint16_t seq = ++p->next_seq;
          uint8_t req[64];
          mx_ping_build_request(req, g_echo_id.load(), seq);
          if (known && ops->send_to(fd, req, sizeof req, &to) == static_cast<long>(sizeof req)) {
            p->requests.push_back({seq, mx_time_now_ms()});
            p->sent.fetch_add(1);
            wait = 1;
          } else {
            if (known)
              MX_LOGW("sendto errno(%d) errmsg(%s)", errno, strerror(errno));
            wait = p->idle_ms;
          }
        }
      }
      mx_mutex_wait(p->ev_report, wait, false);
    }
    p->requests.clear();
    ops->close(fd);
    set_rtt(p, -1);
    mx_mutex_wait(p->ev_report, 100, false);
  }
}

void ping_worker_proc(mx_thread*, void* user) {
  auto* p = static_cast<mx_net_ping*>(user);
  mx_lock_lock(p->data_lock);
  p->gateway_known = false;
  mx_lock_unlock(p->data_lock);
  while (!p->stopping.load()) {
    mx_mutex_wait(p->ev_start, -1, false);
    if (p->stopping.load())
      break;
    mx_thread_start(p->background, background_proc);
    while (p->enabled.load() && !p->stopping.load()) {
      mx_lock_lock(p->data_lock);
      bool known = p->gateway_known;
      mx_lock_unlock(p->data_lock);
      if (!known && p->lookup_allowed.load() && lookup_gateway(p) == MX_ENO_GATEWAY)
        p->lookup_allowed.store(false);
      mx_mutex_wait(p->ev_wait, p->period_ms, false);
    }
    p->enabled.store(false);
  }
}

void arm_event(mx_net_ping* p, int64_t delay_ms);

void event_fire(void* context, mx_variant_s*) {
  auto* p = static_cast<mx_net_ping*>(context);
  p->event_timer = -1;
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_str(v, "type", "net-info");
  mx_vdict_set_int32(v, "unfiltered-rtt", rtt_of(p));
  MX_EVENT_FIRE("event.custom", v, nullptr);
  mx_variant_release(v);
  arm_event(p, p->event_period_ms);
}

void arm_event(mx_net_ping* p, int64_t delay_ms) {
  if (!p->event_call)
    p->event_call = mx_call_new(event_fire, p, "");
  p->event_timer = mx_net_timers_get()->add(p->event_call, delay_ms * 1000);
}

int32_t on_enable(void* ctx, void* data) {
  auto* p = static_cast<mx_net_ping*>(ctx);
  bool on = mx_property_get_bool(static_cast<mx_property*>(data));
  p->enabled.store(on);
  if (on) {
    mx_mutex_signal(p->ev_start, false);
    mx_mutex_signal(p->ev_report, false);
  }
  return 0;
}

int32_t on_show_tips(void* ctx, void* data) {
  auto* p = static_cast<mx_net_ping*>(ctx);
  if (p->enabled.load())
    p->show_tips.store(mx_property_get_bool(static_cast<mx_property*>(data)));
  return 0;
}

// Status request: the buffer is an engine string the caller appends to.
int32_t ping_on_tips(void* ctx, void* data) {
  auto* p = static_cast<mx_net_ping*>(ctx);
  if (p->stopping.load())
    return 0;
  mx_lock_lock(p->data_lock);
  bool known = p->gateway_known;
  uint32_t gw = p->gateway;
  mx_lock_unlock(p->data_lock);
  if (!p->lookup_allowed.load() || !known) {
    set_rtt(p, -1);
    return 0;
  }
  char gtext[INET_ADDRSTRLEN] = {0};
  in_addr a;
  a.s_addr = gw;
  inet_ntop(AF_INET, &a, gtext, sizeof gtext);
  char line[96];
  snprintf(line, sizeof line, "%s: %d ms; ", gtext, rtt_of(p));
  if (p->show_tips.load() && data) {
    mx_string_append_format(static_cast<mx_string*>(data),
                            "=======Net Ping Info=======\r\n[Ping gateway RTT: %s, Wireless "
                            "signal: %u]\r\n",
                            line, p->signal_strength);
  }
  set_network_info(p);
  if (p->enabled.load())
    MX_LOGI("====>[NET - PING] Ping gateway RTT: %s\r\n", line);
  mx_mutex_signal(p->ev_report, false);
  return 0;
}

void* ping_new(mx_cell* cell) {
  auto* p = new mx_net_ping();
  p->cell = cell;
  p->rtt_ms = -1;
  p->lookup_allowed.store(true);
  p->data_lock = mx_lock_new("net-ping-data");
  p->ev_start = mx_mutex_new("start");
  p->ev_report = mx_mutex_new("report");
  p->ev_wait = mx_mutex_new("main-loop-wait");
  p->worker = mx_thread_new("net-ping-worker", p);
  p->background = mx_thread_new("background-ping-worker", p);
  p->event_timer = -1;
  return p;
}

int32_t ping_setup(mx_cell* cell, mx_variant_s* params) {
  mx_net_ping* p = ping_of(cell);
  p->period_ms = mx_vdict_get_int32(params, "ping-period-ms", 2000);
  p->reply_timeout_ms = mx_vdict_get_int32(params, "reply-timeout-ms", 1500);
  p->idle_ms = mx_vdict_get_int32(params, "idle-wait-ms", 5000);
  p->event_period_ms = mx_vdict_get_int32(params, "event-period-ms", 2000);
  if (!mx_cell_signal_bind_ctx(cell, "s_tips", ping_on_tips, p)) {
    MX_LOGE("[NET - PING] Failed to add signal s_tips.");
    return MX_EFAIL;
  }
  mx_property* enable = mx_cell_property_new(cell, "net-ping-enable", 3);
  if (!enable) {
    MX_LOGE("[NET - PING] Failed to add property net-ping-enable.");
    return MX_EFAIL;
  }
  mx_property_set_bool(enable, false);
  mx_property_watch(enable, on_enable, p);
  mx_property* tips = mx_cell_property_new(cell, "net-ping-show-tips", 3);
  if (!tips) {
    MX_LOGE("[NET - PING] Failed to add property net-ping-show-tips.");
    return MX_EFAIL;
  }
  mx_property_set_bool(tips, false);
  mx_property_watch(tips, on_show_tips, p);
  if (!mx_cell_property_new_dict(cell, "network-info", 1))
    return MX_EFAIL;
  set_network_info(p);
  arm_event(p, 1);
  return 0;
}

int32_t ping_start(mx_cell* cell) {
  mx_net_ping* p = ping_of(cell);
  if (!p)
    return MX_EFAIL;
  p->stopping.store(false);
  p->bg_stopping.store(false);
  mx_thread_start(p->worker, ping_worker_proc);
  return 0;
}

void ping_stop(mx_cell* cell) {
  mx_net_ping* p = ping_of(cell);
  if (!p)
    return;
  p->stopping.store(true);
  p->bg_stopping.store(true);
  mx_mutex_signal(p->ev_start, false);
  mx_mutex_signal(p->ev_wait, false);
  mx_thread_join(p->worker);
  mx_mutex_signal(p->ev_report, false);
  mx_thread_join(p->background);
}

void ping_destroy(mx_cell* cell) {
  mx_net_ping* p = ping_of(cell);
  if (!p)
    return;
  if (p->event_timer >= 0)
    mx_net_timers_get()->cancel(p->event_timer);
  mx_call_free(p->event_call);
  mx_thread_free(p->worker);
  mx_thread_free(p->background);
  mx_mutex_free(p->ev_start);
  mx_mutex_free(p->ev_report);
  mx_mutex_free(p->ev_wait);
  mx_lock_free(p->data_lock);
  delete p;
  cell->priv = nullptr;
}

int32_t ping_module_open() {
  mx_cell_class_register(&mx_net_ping_class);
  mx_cell* cell = nullptr;
  int32_t rt = mx_cell_create(mx_cell_find(""), &cell, "net_ping", "net-ping", nullptr);
  if (rt == 0)
    rt = mx_cell_cycle_start(cell);
  if (rt != 0)
    MX_LOGE("create cell %s failed %d", "net-ping", rt);
  return rt;
}

}  // namespace

void mx_ping_socket_ops_set(const mx_ping_socket_ops* ops) {
  g_ops.store(ops ? ops : &kPingSystem);
}

void mx_ping_build_request(uint8_t out[64], uint16_t id, uint16_t seq) {
  memset(out, 0, 64);
  out[0] = 8;
  out[1] = 0;
  // Identifier and sequence in the machine's (little-endian) order.
  memcpy(out + 4, &id, 2);
  memcpy(out + 6, &seq, 2);
  memcpy(out + 8, "xjx", 3);
  uint16_t sum = checksum(out, 64);
  out[2] = static_cast<uint8_t>(sum >> 8);
  out[3] = static_cast<uint8_t>(sum);
}

bool mx_ping_reply_ok(const uint8_t* d,
                      long len,
                      bool raw,
                      uint16_t id,
                      uint16_t next_seq,
                      uint16_t* seq_out) {
  long ip = 0;
  if (raw) {
    if (len < 20)
      return false;
    ip = (d[0] & 0x0F) * 4;
  }
  if (len < ip + 11)
    return false;
  const uint8_t* icmp = d + ip;
  // A raw socket also hears requests (ours on loopback) and other programs' echoes.
  if (icmp[0] != 0)
    return false;
  uint16_t rid, seq;
  memcpy(&rid, icmp + 4, 2);
  memcpy(&seq, icmp + 6, 2);
  if (raw && rid != id)
    return false;
  if (memcmp(icmp + 8, "xjx", 3) != 0 || seq >= next_seq)
    return false;
  *seq_out = seq;
  return true;
}

const mx_cell_class mx_net_ping_class = {"net_ping", ping_new, ping_destroy, ping_setup,
                                         ping_start, nullptr,  ping_stop};

mx_module mx_net_ping_module = {
    "net_ping_module", nullptr, "net ping module for mavix", "media engine team", 0,
    ping_module_open,  nullptr};
