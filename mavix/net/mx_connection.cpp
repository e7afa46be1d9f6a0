#include "net/mx_connection.h"

#include <arpa/inet.h>
#include <uv.h>

#include <cstdint>
#include <cstdlib>

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "mavix/src/mavix_types.h"

namespace {

mx_connection* conn_of(mx_cell* cell) {
  return cell ? static_cast<mx_connection*>(cell->priv) : nullptr;
}

char* dup_param(mx_variant_s* params, const char* key, const char* fallback) {
  const char* v = mx_vdict_get_str(params, key, fallback);
  return v ? mx_strdup(v) : nullptr;
}

void* code_data(int32_t code) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

}  // namespace

void mx_cryptor_ref(mx_cryptor* c) {
  if (c)
    c->ref.fetch_add(1, std::memory_order_relaxed);
}

void mx_cryptor_unref(mx_cryptor* c) {
  if (!c || c->ref.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  mx_buffer* b = c->cached;
  c->cached = nullptr;
  while (b) {
    mx_buffer* next = b->next;
    b->next = nullptr;
    mx_msg_unref(mx_buffer_msg(b));
    b = next;
  }
  if (c->free_fn)
    c->free_fn(c);
  else
    free(c);
}

void mx_connection_init(mx_connection* c, mx_cell* cell) {
  cell->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);
  c->cell = cell;
  mx_lock* rd = mx_lock_new("rd_lock");
  mx_lock* wr = mx_lock_new("wr_lock");
  c->queue.rd_lock = rd;
  c->queue.wr_lock = wr;
  c->s_conn = mx_cell_signal_new_locked(cell, "s_conn", rd);
  c->s_peer = mx_cell_signal_new_locked(cell, "s_peer", rd);
  c->s_read = mx_cell_signal_new_locked(cell, "s_read", rd);
}

int32_t mx_connection_setup(mx_cell* cell, mx_variant_s* p) {
  mx_connection* c = conn_of(cell);
  if (!c)
    return MX_EFAIL;
  mx_cell_signal_new(cell, "s_recovered");
  c->sent_window = mx_rate_new(1000, 250, 1000);
  c->recv_window = mx_rate_new(1000, 250, 1000);
  if (!c->sent_window || !c->recv_window)
    return MX_EFAIL;
  c->conn_callback = mx_vdict_get_ptr(p, "conn-callback", nullptr);
  c->notify_sent = mx_vdict_get_bool(p, "notify-sent", true);
  if (c->notify_sent)
    c->s_sent = mx_cell_signal_new(cell, "s_sent");
  c->timeout = mx_vdict_get_int32(p, "timeout", 60000);
  if (c->timeout <= 0)
    c->timeout = 60000;
  c->url = dup_param(p, "url", nullptr);
  c->name = dup_param(p, "name", nullptr);
  c->port = static_cast<uint16_t>(mx_vdict_get_int32(p, "port", 0));
  c->bind_ip = dup_param(p, "bind_ip", "0.0.0.0");
  c->retry_interval = static_cast<uint32_t>(mx_vdict_get_int32(p, "retry_interval", 0));
  c->retry_conn = static_cast<uint32_t>(mx_vdict_get_int32(p, "retry_conn", 0));
  c->local_port = static_cast<uint16_t>(mx_vdict_get_int32(p, "local_port", 0));
  c->port_range = static_cast<uint16_t>(mx_vdict_get_int32(p, "port_range", 0));
  c->listen = mx_vdict_get_bool(p, "listen", false);
  c->cryptor = static_cast<mx_cryptor*>(mx_vdict_get_ptr(p, "cryptor", nullptr));
  mx_cryptor_ref(c->cryptor);
  c->ssl_server = mx_vdict_get_bool(p, "ssl-server", false);
  c->ssl_client = mx_vdict_get_bool(p, "ssl-client", false);
  // Only the LAN relay's channels set this: every other client verifies an access server.
  c->ssl_lan_peer = mx_vdict_get_bool(p, "ssl-lan-peer", false);
  c->ssl_once = mx_vdict_get_bool(p, "ssl-once", false);
  c->ssl_retry_interval = mx_vdict_get_int32(p, "ssl-retry-interval", 1000);
  c->ssl_retry = mx_vdict_get_int32(p, "ssl-retry", 3);
  c->bind = mx_vdict_get_bool(p, "bind", false);
  const char* protocol = mx_vdict_get_str(p, "protocol", "TCP");
  c->udp = protocol && mx_str_equal(protocol, "udp");
  c->ipv4_conv = mx_vdict_get_bool(p, "ipv4_conv", false);
  c->url_addr = mx_vdict_get_bool(p, "url_addr", false);
  c->keep_alive = mx_vdict_get_bool(p, "keep_alive", false);
  c->keep_interval = mx_vdict_get_uint32(p, "keep_interval", 60);
  c->keep_count = mx_vdict_get_uint32(p, "keep_count", 3);
  // Datagrams are heard from the first peer only, whatever a caller asks: no option may widen
  // what a connection accepts.
  if (!mx_vdict_get_bool(p, "verify_peer", true))
    MX_LOGW("(%s) verify_peer false refused: only the first peer is heard.",
            c->name ? c->name : cell->id);
  c->verify_peer = 1;
  // A listener that serves one admitted peer (the LAN relay's host channel).
  if (mx_vdict_get_bool(p, "admit", false))
    mx_connection_admit(c, mx_vdict_get_str(p, "admit_ip", nullptr));
  c->snd_buf_size = static_cast<uint32_t>(mx_vdict_get_int32(p, "snd_buf_size", 524288));
  c->recv_buf_size = static_cast<uint32_t>(mx_vdict_get_int32(p, "recv_buf_size", 524288));
  c->msg_size = static_cast<uint32_t>(mx_vdict_get_int32(p, "msg_size", 0));
  c->msg_min = static_cast<uint32_t>(mx_vdict_get_int32(p, "msg_min", 0));
  return 0;
}

int32_t mx_connection_start(mx_cell* cell) {
  mx_connection* c = conn_of(cell);
  if (!c)
    return MX_EFAIL;
  c->running = 0;
  mx_rate_reset(c->sent_window);
  mx_rate_reset(c->recv_window);
  c->send_rate = c->recv_rate = 0;
  c->last_error = 0;
  c->counter = 0;
  if (c->request) {
    c->stop_requested = 0;  // a start after a stop; a stop asked for after this one holds
    c->start_requested = 1;
    int32_t rt = c->request(c);
    if (rt != 0)
      return rt;
  }
  c->running = 1;
  c->connected_event = 1;
  mx_core_cell_notify(cell);
  return 0;
}

void mx_connection_cycle_once(mx_cell* cell) {
  mx_connection* c = conn_of(cell);
  if (!c || c->closed)
    return;
  const char* name = c->name ? c->name : cell->id;
  if (c->connected_event) {
    c->retry_count = 0;
    c->connected_event = 0;
    c->running = 1;
    if (!c->conn_emitted) {
      c->conn_emitted = 1;
      mx_signal_emit(c->s_conn, code_data(0));
    }
    MX_LOGI("'%s' connected", name);
  } else if (c->peer_connected != c->peer_reported) {
    c->peer_reported = c->peer_connected;
    mx_signal_emit(c->s_peer, code_data(c->peer_connected ? 1 : 0));
    MX_LOGI("'%s' peer connected", name);
  }
  mx_lock_lock(c->queue.rd_lock);
  bool recovered = c->recovered;
  c->recovered = 0;
  mx_lock_unlock(c->queue.rd_lock);
  if (recovered)
    mx_cell_signal_emit(cell, "s_recovered", nullptr);
  if (c->direct_read)
    return;
  mx_msg* m = mx_msg_queue_take_received(&c->queue);
  while (m) {
    mx_msg* next = mx_msg_next(m);
    mx_msg_buffer(m)->next = nullptr;
    mx_signal_emit(c->s_read, m);
    mx_msg_unref(m);
    m = next;
  }
}

void mx_conn_libuv_cycle_stop(mx_cell* cell) {
  mx_connection* c = conn_of(cell);
  if (!c)
    return;
  c->retry_conn = 0;
  c->port_range = 0;
  if (c->running && !c->stop_requested && c->request) {
    c->stop_requested = 1;
    c->request(c);
    return;
  }
  c->running = 0;
  c->closed = 1;
  mx_core_cell_purge(cell);
}

void mx_connection_cleanup(mx_connection* c) {
  if (!c)
    return;
  mx_msg_queue_clear(&c->queue);
  mx_lock_free(c->queue.rd_lock);
  mx_lock_free(c->queue.wr_lock);
  c->queue.rd_lock = c->queue.wr_lock = nullptr;
  free(c->url);
  free(c->bind_ip);
  free(c->name);
  c->url = c->bind_ip = c->name = nullptr;
  mx_cryptor_unref(c->cryptor);
  c->cryptor = nullptr;
  mx_rate_free(c->sent_window);
  mx_rate_free(c->recv_window);
  c->sent_window = c->recv_window = nullptr;
}

void mx_connection_count(mx_connection* c, bool sent, uint32_t bytes, int64_t now_ms) {
  if (!now_ms)
    now_ms = mx_time_now_ms();
  mx_rate* w = sent ? c->sent_window : c->recv_window;
  mx_rate_add(w, static_cast<int32_t>(bytes), now_ms);
  uint32_t rate = static_cast<uint32_t>(mx_rate_get(w, now_ms));
  if (sent)
    c->send_rate = rate;
  else
    c->recv_rate = rate;
}

mx_string* mx_ipv4_to_text(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {0};
  in_addr a;
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return mx_string_new(text);
}

void mx_connection_admit(mx_connection* c, const char* ip) {
  if (!c)
    return;
  uint32_t a = 0;
  if (ip && *ip && mx_ipv4_from_text(ip, &a) != 0) {
    MX_LOGE("(%s) admitted peer address is not an IPv4 address: nobody admitted.",
            c->name ? c->name : "conn");
    a = 0;
  }
  c->admit_ipv4.store(a);
  c->admit_set.store(1);
  MX_LOGI("(%s) admits %s.", c->name ? c->name : "conn", a ? ip : "nobody");
}

bool mx_connection_admits(const mx_connection* c, const sockaddr* from) {
  if (!c->admit_set.load())
    return true;
  uint32_t a = c->admit_ipv4.load();
  return a != 0 && from && from->sa_family == AF_INET &&
         reinterpret_cast<const sockaddr_in*>(from)->sin_addr.s_addr == a;
}

int32_t mx_ipv4_from_text(const char* text, uint32_t* out) {
  if (!text || !out)
    return UV_EINVAL;
  in_addr a;
  int32_t rt = uv_inet_pton(AF_INET, text, &a);
  if (rt == 0)
    *out = a.s_addr;
  return rt;
}
