#include "plugins/libuv/conn_libuv.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mx_call.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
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
#include "net/mx_framing.h"
#include "net/mx_ssl.h"

void mx_conn_libuv_accept(mx_conn_libuv* r, int status);

namespace {

std::atomic<uint32_t> g_conn_counter{0};

constexpr uint32_t kTlsOutSize = 4096;
constexpr uint32_t kUdpRecvSize = 2048;
constexpr int64_t kWriteKickUs = 50'000;

mx_conn_libuv* rec_of(mx_cell* cell) {
  return cell ? static_cast<mx_conn_libuv*>(cell->priv) : nullptr;
}

const char* libuv_name_of(mx_conn_libuv* r) {
  return r->common.name ? r->common.name : r->common.cell->id;
}

void* libuv_code_data(int32_t code) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

bool drv_stopped(mx_conn_libuv* r) {
  return !r->drv || r->drv->stopped.load();
}

void wake(mx_libuv_driver* d) {
  mx_lock_lock(d->wakeup);
  if (d->async)
    uv_async_send(d->async);
  mx_lock_unlock(d->wakeup);
}

void libuv_enqueue(mx_conn_libuv* r) {
  r->refs.fetch_add(1);
  mx_lock_lock(r->drv->wakeup);
  r->drv->pending.push_back(r);
  mx_lock_unlock(r->drv->wakeup);
  wake(r->drv);
}

void close_conn(mx_conn_libuv* r);
bool keeps_session(mx_conn_libuv* r);
int32_t write_pump(mx_conn_libuv* r);
void handshake_start(mx_conn_libuv* r);

// Marks the connection closed once nothing refers to it on the network thread any more.
void check_closed(mx_conn_libuv* r) {
  if (r->closing.load() && r->handles_closing == 0 && r->refs.load() == 0 &&
      !r->net_closed.load()) {
    r->net_closed.store(1);
    mx_core_cell_notify(r->common.cell);
  }
}

void on_handle_closed(uv_handle_t* h) {
  auto* r = static_cast<mx_conn_libuv*>(h->data);
  if (!r)
    return;
  if (h == reinterpret_cast<uv_handle_t*>(&r->listen_handle)) {
    r->listen_inited = 0;
    MX_LOGI("'%s' listen closed.", libuv_name_of(r));
  } else if (h == &r->main.handle) {
    r->main_inited = 0;
  } else if (h == reinterpret_cast<uv_handle_t*>(&r->timer)) {
    r->timer_inited = 0;
  }
  --r->handles_closing;
  check_closed(r);
}

void close_handle(mx_conn_libuv* r, uv_handle_t* h, uint8_t inited) {
  if (!inited || uv_is_closing(h))
    return;
  h->data = r;
  ++r->handles_closing;
  uv_close(h, on_handle_closed);
}

void release_writing(mx_conn_libuv* r) {
  mx_msg* m = r->writing_msg;
  r->writing_msg = nullptr;
  mx_msg_unref(m);
}

void close_conn(mx_conn_libuv* r) {
  if (r->closing.load())
    return;
  MX_LOGI("'%s' close 0x%p", libuv_name_of(r), static_cast<void*>(r));
  r->closing.store(1);
  if (r->main_inited && r->reading) {
    if (r->common.udp)
      uv_udp_recv_stop(&r->main.udp);
    else
      uv_read_stop(&r->main.stream);
  }
  r->reading = 0;
  if (!keeps_session(r)) {
    mx_ssl_free(r->ssl);
    r->ssl = nullptr;
  }
  close_handle(r, &r->main.handle, r->main_inited);
  close_handle(r, reinterpret_cast<uv_handle_t*>(&r->listen_handle), r->listen_inited);
  close_handle(r, reinterpret_cast<uv_handle_t*>(&r->timer), r->timer_inited);
  if (r->resolve) {
    r->resolve->data = nullptr;  // its result is ignored
    r->resolve = nullptr;
  }
  check_closed(r);
}

void libuv_fail(mx_conn_libuv* r, int32_t code) {
  r->common.last_error = code;
  close_conn(r);
}

// Socket options.

void set_buffer_sizes(mx_conn_libuv* r) {
  struct which {
    int (*fn)(uv_handle_t*, int*);
    uint32_t size;
    const char* text;
  };
  for (which w : {which{uv_send_buffer_size, r->common.snd_buf_size, "send"},
                  which{uv_recv_buffer_size, r->common.recv_buf_size, "recv"}}) {
    int value = static_cast<int>(w.size);
    uv_handle_t* h = &r->main.handle;
    w.fn(h, &value);
    int back = 0;
    w.fn(h, &back);
    // Linux reports twice the asked size (its bookkeeping share).
    if (back != static_cast<int>(w.size) && back != static_cast<int>(w.size) * 2) {
      MX_LOGW("set %s buffer size error(%s:%d:%d), set to default value of 96kb.", w.text,
              libuv_name_of(r), static_cast<int>(w.size), back);
      value = 98304;
      w.fn(h, &value);
      MX_LOGI("%s buffer size is (%s:%d).", w.text, libuv_name_of(r), value);
    }
  }
}

void set_keep_alive(mx_conn_libuv* r) {
  int rt = uv_tcp_keepalive(&r->main.tcp, 1, r->common.keep_interval);
  MX_LOGI("use keepalive mode, ret(%d)", rt);
  uv_os_fd_t fd;
  if (uv_fileno(&r->main.handle, &fd) != 0)
    return;
  int v = static_cast<int>(r->common.keep_interval);
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &v, sizeof v) != 0)
    MX_LOGW("setsockopt TCP_KEEPINTVL errno(%d) errmsg(%s)", errno, strerror(errno));
  v = static_cast<int>(r->common.keep_count);
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &v, sizeof v) != 0)
    MX_LOGW("setsockopt TCP_KEEPCNT errno(%d) errmsg(%s)", errno, strerror(errno));
}

bool same_addr(const sockaddr_storage* a, const sockaddr* b) {
  if (a->ss_family != b->sa_family)
    return false;
  if (b->sa_family == AF_INET) {
    auto* x = reinterpret_cast<const sockaddr_in*>(a);
    auto* y = reinterpret_cast<const sockaddr_in*>(b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  auto* x = reinterpret_cast<const sockaddr_in6*>(a);
  auto* y = reinterpret_cast<const sockaddr_in6*>(b);
  return x->sin6_port == y->sin6_port && memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
}

void addr_text(const sockaddr* a, char* out, size_t n, int* port) {
  out[0] = 0;
  *port = 0;
  if (a->sa_family == AF_INET) {
    auto* x = reinterpret_cast<const sockaddr_in*>(a);
    uv_ip4_name(x, out, n);
    *port = ntohs(x->sin_port);
  } else if (a->sa_family == AF_INET6) {
    auto* x = reinterpret_cast<const sockaddr_in6*>(a);
    uv_ip6_name(x, out, n);
    *port = ntohs(x->sin6_port);
  }
}

// Delivery.

void deliver_one(mx_connection* c, mx_msg* m) {
  m->recv_time_us = static_cast<uint64_t>(mx_time_now_us());
  mx_msg_queue* q = &c->queue;
  if (c->direct_read) {
    // A reader that keeps the message commits the current one to the received list.
    mx_lock_lock(q->rd_lock);
    mx_msg* old = q->current;
    q->current = m;
    mx_lock_unlock(q->rd_lock);
    mx_msg_unref(old);
    mx_signal_emit(c->s_read, m);
    mx_lock_lock(q->rd_lock);
    bool kept = q->current != m;
    if (!kept)
      q->current = nullptr;
    mx_lock_unlock(q->rd_lock);
    if (!kept)
      mx_msg_unref(m);
    return;
  }
  mx_lock_lock(q->rd_lock);
  mx_msg* old = q->current;
  q->current = m;
  mx_lock_unlock(q->rd_lock);
  mx_msg_unref(old);
  mx_msg_queue_commit(q);
  mx_core_cell_notify(c->cell);
}

// After each delivery, one message that the cryptor held back (received before its secure
// channel was ready) is read through it and delivered the same way.
void libuv_deliver(mx_connection* c, mx_msg* m) {
  deliver_one(c, m);
  mx_cryptor* k = c->cryptor;
  if (!k || !k->further || !k->cached || !k->decode)
    return;
  mx_buffer* b = k->cached;
  k->cached = b->next;
  b->next = nullptr;
  mx_msg* held = mx_buffer_msg(b);
  mx_msg* out = mx_msg_new(mx_msg_len(held) + 64);
  if (!out || k->decode(k, held, out) < 0) {
    mx_msg_unref(out);
    mx_msg_unref(held);
    return;
  }
  mx_msg_unref(held);
  deliver_one(c, out);
}

// Marks the connection connected (the rest of the connected step after a handshake).
void mark_connected(mx_conn_libuv* r) {
  mx_connection* c = &r->common;
  c->last_error = 0;
  if (r->connected_once) {
    mx_lock_lock(c->queue.rd_lock);
    c->recovered = 1;
    mx_lock_unlock(c->queue.rd_lock);
  }
  r->connected_once = 1;
  c->connected_event = 1;
  mx_core_cell_notify(c->cell);
}

// Handshake.

// The session calls, or the cryptor's operations in their place when one is set.
int32_t sess_flush(mx_conn_libuv* r, mx_msg* out) {
  mx_cryptor* k = r->common.cryptor;
  return k && k->flush ? k->flush(k, out) : mx_ssl_encrypt(r->ssl, nullptr, out, 0);
}
int32_t sess_connect(mx_conn_libuv* r, mx_msg* in) {
  mx_cryptor* k = r->common.cryptor;
  return k && k->connect ? k->connect(k, in) : mx_ssl_decrypt(r->ssl, in, nullptr, 0);
}
int32_t sess_write(mx_conn_libuv* r, mx_msg* in, mx_msg* out) {
  mx_cryptor* k = r->common.cryptor;
  return k && k->encode ? k->encode(k, in, out) : mx_ssl_encrypt(r->ssl, in, out, 0);
}
int32_t sess_read(mx_conn_libuv* r, mx_msg* in, mx_msg* out) {
  mx_cryptor* k = r->common.cryptor;
  return k && k->decode ? k->decode(k, in, out) : mx_ssl_decrypt(r->ssl, in, out, 0);
}

void handshake_fail(mx_conn_libuv* r) {
  MX_LOGW("'%s' ssl connect failed.", libuv_name_of(r));
  libuv_fail(r, -152);
}

void handshake_flush(mx_conn_libuv* r) {
  mx_connection* c = &r->common;
  for (;;) {
    mx_msg* m = mx_msg_new(kMxSslDtlsMtu);
    if (!m)
      return handshake_fail(r);
    m->flags |= MX_MSG_TLS_RECORD;
    m->seq = c->hs_seq++;
    int32_t rt = sess_flush(r, m);
    if (rt < 0 && rt != -2) {
      mx_msg_unref(m);
      return handshake_fail(r);
    }
    if (mx_msg_len(m) > 0) {
      m->flags |= MX_MSG_ENCODED;
      if (c->udp && c->ssl_server) {
        memcpy(m->addr, &r->peer, sizeof m->addr);
        m->flags |= MX_MSG_OWN_ADDR;
      }
      mx_msg_queue_push(&c->queue, m);
      mx_msg_ref(m);
      r->hs_msgs.push_back(m);
    }
    mx_msg_unref(m);
    if (rt != -2)
      break;
  }
  write_pump(r);
}

void clear_hs_msgs(mx_conn_libuv* r) {
  for (mx_msg* m : r->hs_msgs)
    mx_msg_unref(m);
  r->hs_msgs.clear();
}

void handshake_done(mx_conn_libuv* r) {
  mx_connection* c = &r->common;
  uv_timer_stop(&r->timer);
  c->tls_done_once = 1;
  r->hs_complete = 1;
  MX_LOGI("[SSL-CONN]'%s' ssl connected.", libuv_name_of(r));
  if (c->udp && c->ssl_server)
    return;
  if (c->listen) {
    c->peer_connected = 1;
    mx_core_cell_notify(c->cell);
    return;
  }
  mark_connected(r);
}

void on_hs_timer(uv_timer_t* t) {
  auto* r = static_cast<mx_conn_libuv*>(t->data);
  if (drv_stopped(r) || r->closing.load())
    return;
  mx_connection* c = &r->common;
  // A stream resend would repeat bytes the peer already has: streams only time out.
  if (r->hs_msgs.empty() || r->hs_retry + 1 >= c->ssl_retry) {
    MX_LOGW("'%s' ssl handshake timeout!", libuv_name_of(r));
    return libuv_fail(r, -60);
  }
  ++r->hs_retry;
  if (c->udp) {
    for (mx_msg* m : r->hs_msgs) {
      if (m->queued)
        continue;
      MX_LOGI("'%s' ssl handshake resend 0x%p!", libuv_name_of(r), static_cast<void*>(m));
      mx_msg_queue_push(&c->queue, m);
    }
    write_pump(r);
  }
  uv_timer_start(&r->timer, on_hs_timer, static_cast<uint64_t>(c->ssl_retry_interval), 0);
}

void handshake_step(mx_conn_libuv* r) {
  mx_connection* c = &r->common;
  if (!r->hs_started) {
    r->hs_started = 1;
    r->hs_retry = 0;
    if (c->cryptor)
      c->cryptor->session = r->ssl;
    int64_t interval = c->ssl_retry_interval * (c->ssl_server ? 10 : 1);
    r->timer.data = r;
    uv_timer_start(&r->timer, on_hs_timer, static_cast<uint64_t>(interval), 0);
  } else {
    clear_hs_msgs(r);
  }
  MX_LOGI("[SSL-CONN]'%s' ssl handshaking...", libuv_name_of(r));
  int32_t rt = mx_ssl_handshake(r->ssl);
  handshake_flush(r);
  if (r->closing.load())
    return;
  if (rt == -1)
    return handshake_fail(r);
  if (rt != 0)
    return;
  if (c->ssl_server)
    handshake_flush(r);
  handshake_done(r);
}

void handshake_start(mx_conn_libuv* r) {
  r->hs_started = 0;
  handshake_step(r);
}

// Handshake input already in `in` (a datagram or the TLS input buffer).
void handshake_input(mx_conn_libuv* r, mx_msg* in) {
  MX_LOGD("[SSL-CONN]'%s' ssl handshaking...%d", libuv_name_of(r),
          static_cast<int>(mx_msg_len(in)));
  int32_t rt = sess_connect(r, in);
  if (rt == -2)
    return handshake_step(r);
  if (rt < 0) {
    MX_LOGW("[SSL-CONN]'%s' connect failed(%d)!", libuv_name_of(r), rt);
    return libuv_fail(r, -152);
  }
  MX_LOGI("[SSL-CONN]'%s' connected!", libuv_name_of(r));
  handshake_done(r);
}

// Reading.

void kick_writer(mx_conn_libuv* r) {
  int64_t now = mx_time_now_us();
  if (now - r->last_kick_us > kWriteKickUs) {
    r->last_kick_us = now;
    write_pump(r);
  }
}

void on_alloc(uv_handle_t* h, size_t, uv_buf_t* buf) {
  auto* r = static_cast<mx_conn_libuv*>(h->data);
  buf->base = nullptr;
  buf->len = 0;
  if (r->ssl) {
    mx_buffer_pos* p = mx_msg_pos(r->tls_in);
    p->read = p->write = p->start;
    buf->base = reinterpret_cast<char*>(p->write);
    buf->len = mx_msg_room(r->tls_in);
    return;
  }
  uint32_t len = 0;
  uint8_t* area = mx_conn_read_area(&r->common, &r->pool, &len);
  if (area) {
    buf->base = reinterpret_cast<char*>(area);
    buf->len = len;
  }
}

void frame(mx_conn_libuv* r) {
  if (mx_conn_frame(&r->common, libuv_deliver) != 0)
    libuv_fail(r, -1);
}

void libuv_on_read(uv_stream_t* s, ssize_t n, const uv_buf_t* buf) {
  auto* r = static_cast<mx_conn_libuv*>(s->data);
  if (drv_stopped(r) || r->closing.load())
    return;
  mx_connection* c = &r->common;
  if (n < 0) {
    MX_LOGW("'%s' read error %d !!!", libuv_name_of(r), static_cast<int>(n));
    return libuv_fail(r, static_cast<int32_t>(n));
  }
  if (!buf->base) {
    MX_LOGE("uv read buffer error.");
    return libuv_fail(r, -151);
  }
  if (n == 0)
    return;
  mx_connection_count(c, false, static_cast<uint32_t>(n), 0);
  if (!r->ssl) {
    mx_conn_read_commit(c, static_cast<uint32_t>(n));
    frame(r);
  } else {
    mx_msg_pos(r->tls_in)->write += n;
    if (!r->hs_complete) {
      handshake_input(r, r->tls_in);
    } else {
      mx_msg* in = r->tls_in;
      for (;;) {
        uint32_t len = 0;
        if (!mx_conn_read_area(c, &r->pool, &len))
          return libuv_fail(r, -151);
        mx_buffer* tail = c->queue.raw;
        while (tail->next)
          tail = tail->next;
        int32_t rt = sess_read(r, in, mx_buffer_msg(tail));
        in = nullptr;
        if (rt == -2)
          break;
        if (rt < 0) {
          MX_LOGW("[SSL-CONN]'%s' decrypt error(%d), len(%d)!", libuv_name_of(r), rt,
                  static_cast<int>(n));
          return libuv_fail(r, -1);
        }
      }
      frame(r);
    }
  }
  if (!r->closing.load())
    kick_writer(r);
}

void on_udp_alloc(uv_handle_t* h, size_t, uv_buf_t* buf) {
  auto* r = static_cast<mx_conn_libuv*>(h->data);
  if (!r->udp_rx)
    r->udp_rx = mx_msg_new(r->common.msg_size ? r->common.msg_size : kUdpRecvSize);
  buf->base = r->udp_rx ? reinterpret_cast<char*>(mx_msg_pos(r->udp_rx)->write) : nullptr;
  buf->len = r->udp_rx ? mx_msg_room(r->udp_rx) : 0;
}

void on_udp_recv(uv_udp_t* u,
                 ssize_t n,
                 const uv_buf_t* buf,
                 const sockaddr* from,
                 unsigned flags) {
  auto* r = static_cast<mx_conn_libuv*>(u->data);
  if (drv_stopped(r) || r->closing.load())
    return;
  mx_connection* c = &r->common;
  if (n < 0) {
    MX_LOGW("'%s' read error %d !!!", libuv_name_of(r), static_cast<int>(n));
    return libuv_fail(r, static_cast<int32_t>(n));
  }
  if (!buf->base) {
    MX_LOGE("uv read buffer error.");
    return libuv_fail(r, -151);
  }
  if (n == 0 || !from)
    return;
  char text[64];
  int port = 0;
  if (flags & UV_UDP_PARTIAL) {
    addr_text(from, text, sizeof text, &port);
    MX_LOGW("(%s) datagram from %s:%d longer than %u bytes dropped.", libuv_name_of(r), text, port,
            mx_msg_room(r->udp_rx));
    return;
  }
  // A listener given an admission hears only the admitted host, before any handshake; a
  // kept peer that is no longer admitted gives way to the admitted one (without a secure
  // session, which belongs to the peer that made it).
  if (!mx_connection_admits(c, from)) {
    ++r->refused;
    if (!same_addr(&r->refused_from, from) || r->refused % 1000 == 1) {
      memcpy(&r->refused_from, from,
             from->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
      addr_text(from, text, sizeof text, &port);
      MX_LOGW("(%s) peer %s:%d is not admitted: refused (%u so far).", libuv_name_of(r), text, port,
              r->refused);
    }
    return;
  }
  if (r->peer_known && !r->ssl && c->admit_set.load() && (!c->url || !*c->url) &&
      !mx_connection_admits(c, reinterpret_cast<const sockaddr*>(&r->peer)))
    r->peer_known = 0;
  // A client hears only the address it sent to; a listener keeps the first peer it heard.
  if (!r->peer_known) {
    memcpy(&r->peer, from,
           from->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    r->peer_known = 1;
    c->peer_connected = 1;
    mx_core_cell_notify(c->cell);
  } else if (!same_addr(&r->peer, from)) {
    addr_text(from, text, sizeof text, &port);
    MX_LOGW("(%s) receive message from invalid peer(%s:%d).", libuv_name_of(r), text, port);
    return;
  }
  mx_msg* m = r->udp_rx;
  r->udp_rx = nullptr;
  mx_msg_pos(m)->write += n;
  memcpy(m->addr, from, from->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  mx_connection_count(c, false, static_cast<uint32_t>(n), 0);
  if (r->ssl && !r->hs_complete) {
    handshake_input(r, m);
    mx_msg_unref(m);
  } else if (r->ssl) {
    mx_msg* out = mx_msg_new(static_cast<uint32_t>(n) + 64);
    int32_t rt = out ? sess_read(r, m, out) : -1;
    if (rt < 0) {
      if (rt != -2)
        MX_LOGW("[SSL-CONN]'%s' decrypt error(%d), len(%d)!", libuv_name_of(r), rt,
                static_cast<int>(n));
      mx_msg_unref(out);
    } else {
      memcpy(out->addr, m->addr, sizeof out->addr);
      libuv_deliver(c, out);
    }
    mx_msg_unref(m);
  } else {
    libuv_deliver(c, m);
  }
  if (!r->closing.load())
    kick_writer(r);
}

// Writing.

void on_written(mx_conn_libuv* r, int status);

void on_tcp_write(uv_write_t* w, int status) {
  on_written(static_cast<mx_conn_libuv*>(w->data), status);
}

void on_udp_send(uv_udp_send_t* s, int status) {
  on_written(static_cast<mx_conn_libuv*>(s->data), status);
}

// Takes the next batch of the send queue: the urgent list first.
bool take_batch(mx_conn_libuv* r) {
  mx_msg_queue* q = &r->common.queue;
  mx_lock_lock(q->wr_lock);
  mx_buffer* batch = nullptr;
  if (q->urgent_head) {
    batch = q->urgent_head;
    q->urgent_head = q->urgent_tail = nullptr;
  } else if (q->head) {
    batch = q->head;
    q->head = q->tail = nullptr;
  }
  uint32_t n = 0;
  for (mx_buffer* b = batch; b; b = b->next)
    ++n;
  q->pending = q->pending >= n ? q->pending - n : 0;
  q->inflight = batch;
  mx_lock_unlock(q->wr_lock);
  r->write_count += n;
  if (r->write_count / 4096 > r->high_water) {
    r->high_water = r->write_count / 4096;
    MX_LOGW("%s too many pending msgs(%d).", libuv_name_of(r), static_cast<int>(r->write_count));
  }
  return batch != nullptr;
}

mx_msg* pop_inflight(mx_conn_libuv* r) {
  mx_msg_queue* q = &r->common.queue;
  mx_lock_lock(q->wr_lock);
  mx_buffer* b = q->inflight;
  mx_msg* m = mx_buffer_msg(b);
  if (b) {
    q->inflight = b->next;
    b->next = nullptr;
    m->queued = 0;  // under the lock that a push tests it under
  }
  mx_lock_unlock(q->wr_lock);
  return m;
}

int32_t write_pump(mx_conn_libuv* r) {
  mx_connection* c = &r->common;
  if (r->writing.load())
    return MX_EPENDING;
  if (!r->main_inited || r->closing.load())
    return MX_EINVAL;
  if (c->udp && r->addr_updating.load())
    return MX_EPENDING;
  if (!c->queue.inflight && !take_batch(r))
    return 0;
  mx_msg* m = pop_inflight(r);
  if (!m)
    return 0;
  if (r->write_count == 0) {
    MX_LOGW("%s wirte count error.", libuv_name_of(r));
  } else {
    --r->write_count;
  }
  r->writing.store(1);
  r->writing_msg = m;
  uint8_t* data = mx_msg_data(m);
  uint32_t len = mx_msg_len(m);
  if (r->ssl) {
    if (m->flags & MX_MSG_TLS_RECORD) {
      if (!r->hs_complete)
        MX_LOGD("[SSL-CONN]'%s' ssl write(%d)!", libuv_name_of(r), static_cast<int>(len));
    } else {
      uint32_t need = len + 64 * (len / 16384 + 2);
      if (!r->tls_out || mx_msg_buffer(r->tls_out)->p.end - mx_msg_buffer(r->tls_out)->p.start <
                             static_cast<ptrdiff_t>(need)) {
        mx_msg_unref(r->tls_out);
        r->tls_out = mx_msg_new(need > kTlsOutSize ? need : kTlsOutSize);
      }
      mx_buffer_pos* p = r->tls_out ? mx_msg_pos(r->tls_out) : nullptr;
      int32_t rt = -1;
      if (p) {
        p->read = p->write = p->start;
        rt = sess_write(r, m, r->tls_out);
      }
      if (rt <= 0) {
        MX_LOGW("'%s' ssl write error(%d)!", libuv_name_of(r), rt);
        r->writing.store(0);
        release_writing(r);
        close_conn(r);
        return MX_EFAIL;
      }
      data = mx_msg_data(r->tls_out);
      len = mx_msg_len(r->tls_out);
    }
  }
  r->write_buf = uv_buf_init(reinterpret_cast<char*>(data), len);
  int rt;
  if (c->udp) {
    const sockaddr* to = (m->flags & MX_MSG_OWN_ADDR) ? reinterpret_cast<const sockaddr*>(m->addr)
                                                      : reinterpret_cast<const sockaddr*>(&r->peer);
    r->send_req.data = r;
    rt = uv_udp_send(&r->send_req, &r->main.udp, &r->write_buf, 1, to, on_udp_send);
  } else {
    r->write_req.data = r;
    rt = uv_write(&r->write_req, &r->main.stream, &r->write_buf, 1, on_tcp_write);
  }
  if (rt != 0) {
    r->writing.store(0);
    release_writing(r);
    MX_LOGW("'%s' write failed %d", libuv_name_of(r), rt);
    libuv_fail(r, rt);
    return rt;
  }
  return 0;
}

void on_written(mx_conn_libuv* r, int status) {
  mx_connection* c = &r->common;
  r->writing.store(0);
  if (drv_stopped(r)) {
    release_writing(r);
    return;
  }
  if (status == UV_ECANCELED) {
    MX_LOGW("'%s' write canceled, stop write!", libuv_name_of(r));
    release_writing(r);
    return;
  }
  if (status < 0) {
    r->write_failed = 1;
    if (status != r->last_fail_code) {
      r->last_fail_code = status;
      MX_LOGW("'%s' write failed %d .%d", libuv_name_of(r), status, errno);
    }
    int64_t now = mx_net_now_s();
    if (!r->first_fail_s)
      r->first_fail_s = now;
    if (!c->udp || now - r->first_fail_s > kMxUdpWriteFailureAllowanceS) {
      MX_LOGW("'%s' close on %s write error %d.", libuv_name_of(r), c->udp ? "udp" : "tcp", status);
      release_writing(r);
      return libuv_fail(r, status);
    }
  } else if (r->write_failed) {
    MX_LOGI("'%s' write recovered from %d.", libuv_name_of(r), r->last_fail_code);
    c->last_error = 0;
    r->first_fail_s = 0;
    r->last_fail_code = 0;
    mx_lock_lock(c->queue.rd_lock);
    c->recovered = 1;
    mx_lock_unlock(c->queue.rd_lock);
    mx_core_cell_notify(c->cell);
  }
  if (status >= 0)
    r->write_failed = 0;
  mx_msg* m = r->writing_msg;
  r->writing_msg = nullptr;
  if (m) {
    mx_connection_count(c, true, mx_msg_len(m), 0);
    if ((m->flags & MX_MSG_NOTIFY_SENT) && c->notify_sent && c->s_sent) {
      m->recv_time_us = static_cast<uint64_t>(mx_time_now_us());
      mx_signal_emit(c->s_sent, m);
    }
    mx_msg_unref(m);
  }
  if (!r->closing.load())
    write_pump(r);
}

// Open, connect, accept.

// With "ssl-once" a session whose handshake completed outlives the socket: a reconnect that
// skips the handshake needs the keys and record numbers of that session (a fresh session would
// send its data before any handshake).
bool keeps_session(mx_conn_libuv* r) {
  const mx_connection* c = &r->common;
  return r->ssl && c->ssl_once && c->tls_done_once && mx_ssl_is_finished(r->ssl);
}

int32_t parse_peer(mx_conn_libuv* r) {
  mx_connection* c = &r->common;
  int rt;
  if (r->ipv6)
    rt = uv_ip6_addr(c->url, c->port, reinterpret_cast<sockaddr_in6*>(&r->peer));
  else
    rt = uv_ip4_addr(c->url, c->port, reinterpret_cast<sockaddr_in*>(&r->peer));
  if (rt != 0)
    MX_LOGE("create ipv4/v6 address %s %d failed %d.", c->url, c->port, rt);
  return rt;
}

// A datagram client binds where its route to the peer leaves from: the interface the room
// session reaches its access server by (loopback for a loopback server), never every interface
// of the machine. The kernel names that address for a probe socket connected to the peer.
int route_source(mx_conn_libuv* r, sockaddr_storage* out) {
  const mx_connection* c = &r->common;
  const auto* peer = reinterpret_cast<const sockaddr*>(&r->peer);
  const socklen_t peer_len =
      peer->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  int fd = socket(peer->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t len = sizeof *out;
  int rt = fd < 0 ? -errno : 0;
  if (rt == 0 && connect(fd, peer, peer_len) != 0)
    rt = -errno;
  if (rt == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(out), &len) != 0)
    rt = -errno;
  if (fd >= 0)
    close(fd);
  if (rt != 0) {
    MX_LOGE("'%s' no route to %s:%d to bind by (%d).", libuv_name_of(r), c->url, c->port, rt);
    return rt;
  }
  if (out->ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(out)->sin6_port = htons(c->local_port);
  else
    reinterpret_cast<sockaddr_in*>(out)->sin_port = htons(c->local_port);
  char text[INET6_ADDRSTRLEN] = "";
  int port = 0;
  addr_text(reinterpret_cast<const sockaddr*>(out), text, sizeof text, &port);
  MX_LOGI("'%s' binds %s, the route to %s:%d.", libuv_name_of(r), text, c->url, c->port);
  return 0;
}

// The local address a connection binds: exactly the one it was given, a numeric IPv4 or IPv6
// address or a name resolved here (bind names are local, "localhost" and the like). The any
// address follows the handle's family; a datagram client given none takes its route's source.
// 0, or the failure that ends the open.
int bind_address(mx_conn_libuv* r, sockaddr_storage* out) {
  const mx_connection* c = &r->common;
  const char* ip = c->bind_ip && *c->bind_ip ? c->bind_ip : "0.0.0.0";
  const bool any = strcmp(ip, "0.0.0.0") == 0 || strcmp(ip, "::") == 0;
  if (any && c->udp && !c->listen && r->peer_known)
    return route_source(r, out);
  if (r->ipv6 && strcmp(ip, "0.0.0.0") == 0)
    ip = "::";
  if (uv_ip4_addr(ip, c->local_port, reinterpret_cast<sockaddr_in*>(out)) == 0 ||
      uv_ip6_addr(ip, c->local_port, reinterpret_cast<sockaddr_in6*>(out)) == 0)
    return 0;
  addrinfo hints{};
  // The handle's own family first ("localhost" is then 127.0.0.1 in IPv4 mode), then any.
  hints.ai_family = r->ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = c->udp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  char port[8];
  snprintf(port, sizeof port, "%u", static_cast<unsigned>(c->local_port));
  int rt = getaddrinfo(ip, port, &hints, &res);
  if ((rt != 0 || !res) && !r->peer_known) {
    hints.ai_family = AF_UNSPEC;
    rt = getaddrinfo(ip, port, &hints, &res);
  }
  if (rt != 0 || !res) {
    MX_LOGE("'%s' bind address %s is not usable (%d).", libuv_name_of(r), ip, rt);
    if (res)
      freeaddrinfo(res);
    return UV_EINVAL;
  }
  memcpy(out, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  return 0;
}

void on_listen(uv_stream_t* server, int status) {
  mx_conn_libuv_accept(static_cast<mx_conn_libuv*>(server->data), status);
}

int32_t open_conn(mx_conn_libuv* r) {
  mx_connection* c = &r->common;
  r->writing.store(0);
  r->closing.store(0);
  r->net_closed.store(0);
  r->main_inited = r->listen_inited = 0;
  r->hs_complete = 0;
  r->hs_started = 0;
  c->hs_seq = 0;
  r->write_count = 0;
  r->high_water = 0;
  clear_hs_msgs(r);
  release_writing(r);
  if (r->ssl && keeps_session(r)) {
    // Reconnecting without a handshake: the records go on in the session that made the keys.
  } else {
    mx_ssl_free(r->ssl);
    r->ssl = nullptr;
  }
  if (!r->ssl && (c->ssl_server || c->ssl_client)) {
    // Server sessions serve other engines (LAN relay); clients reach access servers, except
    // the relay's peer channel, which reaches another engine.
    r->ssl = mx_ssl_new_kind(c->ssl_server, c->udp, c->url,
                             c->ssl_server || c->ssl_lan_peer ? MX_SSL_LAN_PEER : MX_SSL_ACCESS);
    if (!r->ssl) {
      MX_LOGE("'%s' create ssl session failed.", libuv_name_of(r));
      c->last_error = MX_ECONNECT;
      return MX_ECONNECT;
    }
  }
  r->peer_known = 0;
  if (c->url && *c->url && !r->resolved) {
    int32_t rt = parse_peer(r);
    if (rt != 0) {
      c->last_error = rt;
      return rt;
    }
    r->peer_known = 1;
  } else if (r->resolved) {
    r->peer_known = 1;
  }
  int family = r->ipv6 ? AF_INET6 : AF_INET;
  sockaddr_storage local{};
  // Datagram clients bind too (their route's source, see bind_address): unbound, the first
  // send would bind them to the any address.
  const bool binds = c->bind || c->listen || (c->udp && r->peer_known);
  int rt;
  if (binds) {
    rt = bind_address(r, &local);
    if (rt != 0) {
      c->last_error = rt;
      return rt;
    }
    if (r->peer_known && local.ss_family != family) {
      MX_LOGE("'%s' bind address %s is not of the peer's family.", libuv_name_of(r), c->bind_ip);
      c->last_error = UV_EAFNOSUPPORT;
      return UV_EAFNOSUPPORT;
    }
    family = local.ss_family;
  }
  if (c->udp) {
    rt = uv_udp_init_ex(r->loop, &r->main.udp, static_cast<unsigned>(family));
    r->main_inited = rt == 0;
  } else if (c->listen) {
    rt = uv_tcp_init_ex(r->loop, &r->listen_handle, static_cast<unsigned>(family));
    r->listen_inited = rt == 0;
  } else {
    rt = uv_tcp_init_ex(r->loop, &r->main.tcp, static_cast<unsigned>(family));
    r->main_inited = rt == 0;
  }
  if (rt != 0) {
    MX_LOGE("'%s' init uv tcp/udp handle failed %d.", libuv_name_of(r), rt);
    c->last_error = rt;
    return rt;
  }
  r->main.handle.data = r;
  r->listen_handle.data = r;
  if (binds) {
    const sockaddr* a = reinterpret_cast<const sockaddr*>(&local);
    if (c->udp)
      rt = uv_udp_bind(&r->main.udp, a, 0);
    else if (c->listen)
      rt = uv_tcp_bind(&r->listen_handle, a, 0);
    else
      rt = uv_tcp_bind(&r->main.tcp, a, 0);
    if (rt == 0 && c->listen && !c->udp) {
      MX_LOGI("'%s' tcp try listen after bind(%d:%d).", libuv_name_of(r), c->local_port, 128);
      rt = uv_listen(reinterpret_cast<uv_stream_t*>(&r->listen_handle), 128, on_listen);
    }
    if (rt != 0) {
      MX_LOGE("'%s' open failed %d.", libuv_name_of(r), rt);
      c->last_error = rt;
      return rt;
    }
  }
  return 0;
}

void libuv_on_connect_timeout(uv_timer_t* t) {
  auto* r = static_cast<mx_conn_libuv*>(t->data);
  if (drv_stopped(r) || r->closing.load())
    return;
  MX_LOGW("'%s' connect timeout.", libuv_name_of(r));
  libuv_fail(r, -60);
}

void connected_step(mx_conn_libuv* r, int status) {
  mx_connection* c = &r->common;
  if (status != 0) {
    MX_LOGW("'%s' connection failed %d.", libuv_name_of(r), status);
    return libuv_fail(r, -152);
  }
  uv_timer_stop(&r->timer);
  int rt = 0;
  if (c->udp) {
    rt = uv_udp_recv_start(&r->main.udp, on_udp_alloc, on_udp_recv);
  } else if (!c->listen) {
    rt = uv_read_start(&r->main.stream, on_alloc, libuv_on_read);
    if (rt == 0) {
      uv_tcp_nodelay(&r->main.tcp, 1);
      if (c->keep_alive)
        set_keep_alive(r);
    }
  }
  if (rt != 0) {
    MX_LOGE("'%s' start read failed %d.", libuv_name_of(r), rt);
    return libuv_fail(r, rt);
  }
  if (!c->listen) {
    set_buffer_sizes(r);
    r->reading = 1;
  }
  if (c->udp && c->local_port == 0) {
    sockaddr_storage a{};
    int len = sizeof a;
    if (uv_udp_getsockname(&r->main.udp, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      c->local_port = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  if (r->ssl) {
    if (c->tls_done_once && c->ssl_once) {
      r->hs_complete = 1;
    } else if (c->ssl_client) {
      MX_LOGI("[SSL-CONN] '%s' start ssl connection.", libuv_name_of(r));
      handshake_start(r);
      return;
    }
  }
  mark_connected(r);
}

void on_connect(uv_connect_t* req, int status) {
  auto* r = static_cast<mx_conn_libuv*>(req->data);
  if (drv_stopped(r) || r->closing.load())
    return;
  connected_step(r, status);
}

int32_t connect_conn(mx_conn_libuv* r) {
  mx_connection* c = &r->common;
  if (c->udp || c->listen) {
    connected_step(r, 0);
    return 0;
  }
  r->connect_req.data = r;
  int rt = uv_tcp_connect(&r->connect_req, &r->main.tcp, reinterpret_cast<sockaddr*>(&r->peer),
                          on_connect);
  if (rt != 0) {
    MX_LOGW("'%s' tcp connect failed %d.", libuv_name_of(r), rt);
    c->last_error = rt;
    return rt;
  }
  r->timer.data = r;
  uv_timer_start(&r->timer, libuv_on_connect_timeout, static_cast<uint64_t>(c->timeout), 0);
  return MX_EPENDING;
}

void on_resolved(uv_getaddrinfo_t* req, int status, addrinfo* res) {
  auto* r = static_cast<mx_conn_libuv*>(req->data);
  if (!r || drv_stopped(r) || r->closing.load()) {
    uv_freeaddrinfo(res);
    free(req);
    return;
  }
  r->resolve = nullptr;
  mx_connection* c = &r->common;
  uv_timer_stop(&r->timer);
  char text[64] = {0};
  if (status == 0 && res) {
    if (res->ai_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(res->ai_addr);
      a->sin6_port = htons(c->port);
      memcpy(&r->peer, a, sizeof *a);
      uv_ip6_name(a, text, sizeof text);
      MX_LOGI("get dns ipv6 address %s:%s:%d", c->url, text, c->port);
      r->ipv6 = 1;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(res->ai_addr);
      a->sin_port = htons(c->port);
      memcpy(&r->peer, a, sizeof *a);
      uv_ip4_name(a, text, sizeof text);
      MX_LOGI("get dns ipv4 address %s:%s:%d", c->url, text, c->port);
      r->ipv6 = 0;
    }
    r->resolved = 1;
  } else if (c->ipv4_conv) {
    mx_string* v6 = mx_string_format("64:ff9b::%s", c->url ? c->url : "");
    free(c->url);
    c->url = mx_string_detach(v6);
    r->ipv6 = 1;
    r->resolved = 0;
  } else {
    uv_freeaddrinfo(res);
    free(req);
    return libuv_fail(r, status);
  }
  uv_freeaddrinfo(res);
  free(req);
  int32_t rt = open_conn(r);
  if (rt == 0)
    rt = connect_conn(r);
  if (rt != 0 && rt != MX_EPENDING)
    close_conn(r);
}

void on_resolve_timeout(uv_timer_t* t) {
  auto* r = static_cast<mx_conn_libuv*>(t->data);
  if (drv_stopped(r) || r->closing.load())
    return;
  libuv_fail(r, -60);
}

void start_conn(mx_conn_libuv* r) {
  mx_connection* c = &r->common;
  r->loop = &r->drv->loop;
  r->closing.store(0);
  r->net_closed.store(0);
  int rt = uv_timer_init(r->loop, &r->timer);
  if (rt != 0) {
    MX_LOGE("init uv timer failed %d.", rt);
    return libuv_fail(r, rt);
  }
  r->timer_inited = 1;
  r->timer.data = r;
  if (c->url_addr || c->ipv4_conv) {
    addrinfo hints{};
    if (c->ipv4_conv || (r->drv->has_ipv4 && r->drv->has_ipv6))
      hints.ai_family = AF_UNSPEC;
    else
      hints.ai_family = r->drv->has_ipv4 ? AF_INET : AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    r->resolve = static_cast<uv_getaddrinfo_t*>(calloc(1, sizeof(uv_getaddrinfo_t)));
    r->resolve->data = r;
    rt = uv_getaddrinfo(r->loop, r->resolve, on_resolved, c->url, c->ipv4_conv ? "http" : "6667",
                        &hints);
    if (rt != 0) {
      free(r->resolve);
      r->resolve = nullptr;
      MX_LOGE("uv getaddrinfo fail rt(%d)", rt);
      return libuv_fail(r, rt);
    }
    uv_timer_start(&r->timer, on_resolve_timeout, static_cast<uint64_t>(c->timeout), 0);
    return;
  }
  rt = open_conn(r);
  if (rt == 0)
    rt = connect_conn(r);
  if (rt != 0 && rt != MX_EPENDING)
    close_conn(r);
}

// The network thread.

void process_pending(uv_async_t* a) {
  auto* d = static_cast<mx_libuv_driver*>(a->data);
  mx_lock_lock(d->wakeup);
  std::deque<mx_conn_libuv*> list;
  list.swap(d->pending);
  bool stop = mx_thread_should_stop(d->thread);
  mx_lock_unlock(d->wakeup);
  bool stopped_one = false;
  for (mx_conn_libuv* r : list) {
    mx_connection* c = &r->common;
    if (c->start_requested) {
      c->start_requested = 0;
      // A stop asked for before its start was taken here opens nothing: started, its socket
      // would hold its port while the connection made in its place asks for that port.
      if (c->stop_requested) {
        close_conn(r);
        stopped_one = true;
      } else {
        start_conn(r);
      }
    } else if (c->stop_requested && !r->closing.load()) {
      close_conn(r);
      stopped_one = true;
    } else if (!r->closing.load() && !r->net_closed.load()) {
      write_pump(r);
    }
    if (r->refs.fetch_sub(1) == 1)
      check_closed(r);
  }
  if (stop)
    uv_stop(&d->loop);
  else if (stopped_one)
    mx_core_cell_notify(d->base.cell);
}

void thread_proc(mx_thread*, void* user) {
  auto* d = static_cast<mx_libuv_driver*>(user);
  uv_interface_address_t* ifs = nullptr;
  int count = 0;
  if (uv_interface_addresses(&ifs, &count) == 0) {
    for (int i = 0; i < count; ++i) {
      if (ifs[i].address.address4.sin_family == AF_INET)
        d->has_ipv4 = 1;
      else if (ifs[i].address.address4.sin_family == AF_INET6)
        d->has_ipv6 = 1;
    }
    uv_free_interface_addresses(ifs, count);
  } else {
    d->has_ipv4 = 1;
  }
  mx_thread_set_priority(d->thread, mx_thread_max_priority());
  uv_loop_init(&d->loop);
  uv_async_init(&d->loop, &d->async_handle, process_pending);
  d->async_handle.data = d;
  mx_lock_lock(d->wakeup);
  d->async = &d->async_handle;
  mx_lock_unlock(d->wakeup);
  process_pending(&d->async_handle);
  uv_run(&d->loop, UV_RUN_DEFAULT);
  MX_LOGI("uv worker_proc will end");
  mx_lock_lock(d->wakeup);
  d->async = nullptr;
  mx_lock_unlock(d->wakeup);
  d->stopped.store(1);
  while (uv_loop_close(&d->loop) == UV_EBUSY) {
    uv_walk(
        &d->loop,
        [](uv_handle_t* h, void*) {
          if (!uv_is_closing(h))
            uv_close(h, nullptr);
        },
        nullptr);
    uv_run(&d->loop, UV_RUN_NOWAIT);
  }
  mx_ssl_thread_cleanup();
  MX_LOGI("uv worker_proc end");
}

// Operations called from any thread.

int32_t conn_request(mx_connection* c) {
  if (!c)
    return MX_EINVAL;
  auto* r = reinterpret_cast<mx_conn_libuv*>(c);
  if (c->stop_requested) {
    if (!c->start_requested && r->net_closed.load())
      return 0;
    r->closed_by_user.store(1);  // a stop while the start waits ends it as well
  } else if (!c->start_requested) {
    return MX_EINVAL;
  }
  libuv_enqueue(r);
  return MX_EPENDING;
}

int32_t conn_send(mx_connection* c, mx_msg* m) {
  auto* r = reinterpret_cast<mx_conn_libuv*>(c);
  if (!r || !m || r->closing.load() || !c->running || r->net_closed.load() ||
      !(m->flags & MX_MSG_ENCODED)) {
    MX_LOGW("'%s' write error, not ready!", r ? libuv_name_of(r) : "");
    return MX_EINVAL;
  }
  // The writer takes nothing longer than the send buffer: refuse it here, not stall the queue.
  if (mx_msg_len(m) > c->snd_buf_size) {
    MX_LOGW("'%s' message of %u bytes exceeds the send buffer (%u), refused.", libuv_name_of(r),
            mx_msg_len(m), c->snd_buf_size);
    return MX_EINVAL;
  }
  if (m->queued)
    return MX_EPENDING;
  mx_msg_queue_push(&c->queue, m);
  mx_lock_lock(r->drv->wakeup);
  mx_lock_lock(c->queue.wr_lock);
  c->pending_snapshot = c->queue.pending;
  c->dropped_snapshot = c->queue.dropped;
  c->queue.dropped = 0;
  mx_lock_unlock(c->queue.wr_lock);
  mx_lock_unlock(r->drv->wakeup);
  libuv_enqueue(r);
  return MX_EPENDING;
}

const char* libuv_conn_error_text(int32_t code) {
  return uv_strerror(code);
}

int32_t update_url(void* context, void* data) {
  auto* r = static_cast<mx_conn_libuv*>(context);
  mx_connection* c = &r->common;
  auto* d = static_cast<mx_variant_s*>(data);
  if (c->url_addr)
    return MX_EFAIL;
  const char* ip = mx_vdict_get_str(d, "ip", nullptr);
  int port = mx_vdict_get_int32(d, "port", 0);
  sockaddr_storage a{};
  int rt = r->ipv6 ? uv_ip6_addr(ip ? ip : "", port, reinterpret_cast<sockaddr_in6*>(&a))
                   : uv_ip4_addr(ip ? ip : "", port, reinterpret_cast<sockaddr_in*>(&a));
  if (rt != 0) {
    MX_LOGE("'%s' create ipv4/v6 address (%s:%d) failed rt(%d).", libuv_name_of(r), ip ? ip : "",
            port, rt);
    return rt;
  }
  r->addr_updating.store(1);
  r->peer = a;
  r->peer_known = 1;
  free(c->url);
  c->url = mx_strdup(ip);
  c->port = static_cast<uint16_t>(port);
  r->addr_updating.store(0);
  return 0;
}

// Connection cell entries.

void* libuv_conn_new(mx_cell* cell) {
  auto* r = new mx_conn_libuv();
  mx_connection_init(&r->common, cell);
  r->common.error_text = libuv_conn_error_text;
  r->retry_timer = -1;
  cell->flags |= MX_CELL_S_OUT;
  MX_LOGI("====>[CONN-NEW] '%s' 0x%p", cell->id, static_cast<void*>(r));
  return r;
}

int32_t libuv_conn_setup(mx_cell* cell, mx_variant_s* params) {
  mx_conn_libuv* r = rec_of(cell);
  r->tls_out = mx_msg_new(kTlsOutSize);
  int32_t rt = mx_connection_setup(cell, params);
  if (rt != 0)
    return rt;
  mx_connection* c = &r->common;
  r->tls_in = mx_msg_new(c->msg_size ? c->msg_size * 2 : 16384);
  if (!r->tls_out || !r->tls_in)
    return MX_EFAIL;
  r->base_port = c->local_port;
  if (c->bind && c->port_range)
    c->local_port = static_cast<uint16_t>(c->local_port + mx_rand() % c->port_range);
  mx_cell_signal_bind_ctx(cell, "s_update_url", update_url, r);
  return 0;
}

void retry_fire(void* context, mx_variant_s*) {
  auto* r = static_cast<mx_conn_libuv*>(context);
  r->retry_timer = -1;
  mx_msg_queue_clear(&r->common.queue);
  MX_LOGI("'%s' retry connection start", libuv_name_of(r));
  mx_connection_start(r->common.cell);
}

void libuv_conn_cycle_once(mx_cell* cell) {
  mx_conn_libuv* r = rec_of(cell);
  mx_connection* c = &r->common;
  if (r->ended)
    return;
  if (!r->closed_by_user.load()) {
    if (r->net_closed.load() && c->last_error != UV_EOF && r->retry_timer < 0) {
      if (c->last_error == UV_EADDRINUSE && r->port_attempt < c->port_range) {
        ++r->port_attempt;
        c->local_port = static_cast<uint16_t>(r->base_port + r->port_attempt);
        MX_LOGW("'%s' port in use, retry %u:%u %d", libuv_name_of(r), r->port_attempt,
                c->port_range, c->local_port);
        r->net_closed.store(0);
        r->closing.store(0);
        mx_connection_start(cell);
        return;
      }
      if (c->last_error != UV_EADDRINUSE && c->retry_count < c->retry_conn) {
        ++c->retry_count;
        uint32_t delay = c->retry_count * c->retry_interval;
        MX_LOGW("'%s' connection closed, retry %d:%d in %dms", libuv_name_of(r), c->retry_count,
                c->retry_conn, delay);
        c->running = 0;
        r->net_closed.store(0);
        r->closing.store(0);
        if (c->local_port)
          c->bind = 1;
        if (!r->retry_call)
          r->retry_call = mx_call_new(retry_fire, r, "");
        r->retry_timer =
            mx_net_timers_get()->add(r->retry_call, static_cast<int64_t>(delay) * 1000);
        return;
      }
    } else if (!r->net_closed.load() && !r->closing.load() && c->retry_count && c->running) {
      if (!r->write_failed)
        c->retry_count = 0;
      MX_LOGI("'%s' retry connection OK", libuv_name_of(r));
      wake(r->drv);
    }
  }
  mx_connection_cycle_once(cell);
  if (c->running)
    r->port_attempt = 0;
  if (r->net_closed.load() && r->refs.load() == 0 && r->retry_timer < 0) {
    c->running = 0;
    bool by_user = r->closed_by_user.exchange(1);
    int32_t code = c->last_error == UV_EADDRINUSE ? MX_EEXIST : c->last_error;
    r->ended = 1;
    c->closed = 1;  // the channel forgets a closed connection that is not running
    if (!by_user) {
      MX_LOGW("'%s' disconnected %d", libuv_name_of(r), code);
      mx_signal_emit(c->s_conn, libuv_code_data(code));
    } else {
      MX_LOGI("'%s' closed %d", libuv_name_of(r), code);
    }
    mx_cell_destroy_child(cell->parent, cell);
  }
}

void libuv_conn_cycle_stop(mx_cell* cell) {
  mx_conn_libuv* r = rec_of(cell);
  mx_connection* c = &r->common;
  if (r->retry_timer >= 0) {
    mx_net_timers_get()->cancel(r->retry_timer);
    r->retry_timer = -1;
  }
  // A connection still connecting or retrying has sockets to close as well.
  if (!r->ended && !r->net_closed.load() && !c->stop_requested && c->request) {
    c->retry_conn = 0;
    c->port_range = 0;
    c->stop_requested = 1;
    c->request(c);
    return;
  }
  mx_conn_libuv_cycle_stop(cell);
}

void libuv_conn_destroy(mx_cell* cell) {
  mx_conn_libuv* r = rec_of(cell);
  if (!r)
    return;
  MX_LOGI("====>[CONN-FREE] '%s' 0x%p 0x%p", cell->id, static_cast<void*>(r),
          static_cast<void*>(cell));
  if (r->retry_timer >= 0)
    mx_net_timers_get()->cancel(r->retry_timer);
  mx_call_free(r->retry_call);
  mx_connection_cleanup(&r->common);
  clear_hs_msgs(r);
  release_writing(r);
  mx_msg_unref(r->tls_in);
  mx_msg_unref(r->tls_out);
  mx_msg_unref(r->udp_rx);
  mx_ssl_free(r->ssl);
  while (r->pool) {
    mx_buffer* b = r->pool;
    r->pool = b->next;
    mx_core_buffer_recycle(b);
  }
  if (r->resolve)
    r->resolve->data = nullptr;
  delete r;
  cell->priv = nullptr;
}

// Driver cell entries.

mx_libuv_driver* drv_of(mx_cell* cell) {
  return cell ? static_cast<mx_libuv_driver*>(cell->priv) : nullptr;
}

int32_t create_conn(mx_net_driver* base, mx_connection** out, mx_variant_s* params) {
  auto* d = reinterpret_cast<mx_libuv_driver*>(base);
  char id[32];
  snprintf(id, sizeof id, "uv_conn_%u", g_conn_counter.fetch_add(1) + 1);
  mx_cell* cell = nullptr;
  int32_t rt = mx_cell_create(nullptr, &cell, "conn.libuv", id, params);
  if (rt != 0 || !cell)
    return rt ? rt : MX_EFAIL;
  mx_conn_libuv* r = rec_of(cell);
  r->drv = d;
  r->common.driver = d;
  r->common.request = conn_request;
  r->common.send = conn_send;
  *out = &r->common;
  return 0;
}

void* driver_new(mx_cell* cell) {
  auto* d = new mx_libuv_driver();
  d->base.create_conn = create_conn;
  mx_net_driver_init(&d->base, cell);
  d->wakeup = mx_lock_new("wakeup");
  d->thread = mx_thread_new("libuv_proc", d);
  return d;
}

int32_t driver_setup(mx_cell* cell, mx_variant_s* params) {
  return mx_net_driver_setup(cell, params);
}

int32_t driver_start(mx_cell* cell) {
  mx_libuv_driver* d = drv_of(cell);
  if (!d)
    return MX_EFAIL;
  d->stopped.store(0);
  mx_thread_start(d->thread, thread_proc);
  return mx_net_driver_start(cell);
}

void driver_stop(mx_cell* cell) {
  mx_libuv_driver* d = drv_of(cell);
  if (!d)
    return;
  mx_lock_lock(d->wakeup);
  mx_thread_request_stop(d->thread);
  if (d->async)
    uv_async_send(d->async);
  mx_lock_unlock(d->wakeup);
  mx_thread_join(d->thread);
  mx_net_driver_stop(cell);
  mx_core_cell_purge(cell);
}

void driver_destroy(mx_cell* cell) {
  mx_libuv_driver* d = drv_of(cell);
  if (!d)
    return;
  mx_lock_free(d->wakeup);
  mx_thread_free(d->thread);
  mx_net_driver_free(&d->base);
  delete d;
  cell->priv = nullptr;
}

int32_t libuv_module_open() {
  mx_cell_class_register(&mx_libuv_driver_class);
  mx_cell_class_register(&mx_conn_libuv_class);
  mx_variant_s* params = mx_variant_new_dict();
  mx_vdict_set_str(params, "description", "libuv network driver");
  mx_cell* cell = nullptr;
  int32_t rt = mx_cell_create(mx_cell_find("driver.network"), &cell, "driver.network.libuv",
                              "libuv", params);
  mx_variant_release(params);
  if (rt != 0)
    MX_LOGE("create network driver %s failed %d", "libuv", rt);
  return rt;
}

}  // namespace

void mx_conn_libuv_accept(mx_conn_libuv* r, int status) {
  if (drv_stopped(r) || r->closing.load())
    return;
  mx_connection* c = &r->common;
  if (status < 0) {
    MX_LOGE("'%s' listen failed %d.", libuv_name_of(r), status);
    return libuv_fail(r, status);
  }
  int rt = uv_tcp_init(r->loop, &r->main.tcp);
  if (rt == 0) {
    r->main_inited = 1;
    r->main.handle.data = r;
    rt = uv_accept(reinterpret_cast<uv_stream_t*>(&r->listen_handle), &r->main.stream);
    if (rt != 0)
      MX_LOGE("'%s' accept failed %d!!!.", libuv_name_of(r), rt);
  }
  if (rt == 0) {
    rt = uv_read_start(&r->main.stream, on_alloc, libuv_on_read);
    if (rt != 0)
      MX_LOGE("'%s' start read failed %d.", libuv_name_of(r), rt);
  }
  if (rt != 0)
    return libuv_fail(r, -151);
  r->reading = 1;
  uv_tcp_nodelay(&r->main.tcp, 1);
  set_buffer_sizes(r);
  MX_LOGI("'%s' connection accepted.", libuv_name_of(r));
  // One peer per listener.
  MX_LOGI("'%s' stop listen.", libuv_name_of(r));
  close_handle(r, reinterpret_cast<uv_handle_t*>(&r->listen_handle), r->listen_inited);
  if (!r->ssl || (c->tls_done_once && c->ssl_once) || !c->ssl_server) {
    if (r->ssl)
      r->hs_complete = 1;
    c->peer_connected = 1;
    mx_core_cell_notify(c->cell);
    return;
  }
  MX_LOGI("'%s' ===>[SSL-CONN] start ssl accept", libuv_name_of(r));
  handshake_start(r);
}

const mx_cell_class mx_libuv_driver_class = {
    "driver.network.libuv", driver_new, driver_destroy, driver_setup,
    driver_start,           nullptr,    driver_stop};

const mx_cell_class mx_conn_libuv_class = {
    "conn.libuv",        libuv_conn_new,        libuv_conn_destroy,   libuv_conn_setup,
    mx_connection_start, libuv_conn_cycle_once, libuv_conn_cycle_stop};

mx_module mx_libuv_module = {
    "module.libuv",    nullptr, "libuv net driver for mavix", "media engine team", 0,
    libuv_module_open, nullptr};
