#include "net/mx_net_channel.h"

#include <cstdlib>

#include "base/mx_list.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"
#include "net/mx_dispatcher.h"
#include "net/mx_msg.h"
#include "net/mx_net_driver.h"

namespace {

mx_net_channel* chn_of(mx_cell* cell) {
  return cell ? static_cast<mx_net_channel*>(cell->priv) : nullptr;
}

int32_t code_of(void* data) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
}

void* net_channel_code_data(int32_t code) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

int32_t default_decode(mx_net_channel*, mx_msg*) {
  MX_LOGW("you need to implement your own channel 'preparse'.");
  return 0;
}

mx_cell* find_driver(mx_variant_s* conn_params) {
  const char* type = mx_vdict_get_str(conn_params, "type", nullptr);
  mx_string* path = mx_string_format("driver.network.%s", (type && *type) ? type : "libuv");
  mx_cell* cell = mx_cell_find(path->buf);
  if (!cell)
    MX_LOG(1, "no available network driver %s eixst!!!", path->buf);
  mx_string_free(path);
  return cell;
}

int32_t on_conn_state(void* ctx, void* data);
int32_t on_conn_read(void* ctx, void* data);

int32_t on_conn_sent(void* ctx, void* data) {
  return mx_signal_emit(static_cast<mx_net_channel*>(ctx)->s_sent, data);
}

int32_t on_conn_recovered(void* ctx, void*) {
  return mx_signal_emit(static_cast<mx_net_channel*>(ctx)->s_recovered, nullptr);
}

int32_t on_cell_in(void* ctx, void* data) {
  return mx_net_channel_send(static_cast<mx_net_channel*>(ctx), static_cast<mx_msg*>(data));
}

void detach(mx_net_channel* ch) {
  mx_connection* c = ch->conn;
  if (!c)
    return;
  mx_lock_lock(ch->lock);
  mx_signal_disconnect(c->s_conn, on_conn_state, ch);
  mx_signal_disconnect(c->s_read, on_conn_read, ch);
  mx_lock_unlock(ch->lock);
  if (c->s_sent)
    mx_signal_disconnect(c->s_sent, on_conn_sent, ch);
  mx_cell_signal_unbind(c->cell, "s_recovered", on_conn_recovered, ch);
}

int32_t on_conn_state(void* ctx, void* data) {
  auto* ch = static_cast<mx_net_channel*>(ctx);
  mx_connection* c = ch->conn;
  ch->conn_event = 1;
  ch->last_result = code_of(data);
  if (c) {
    ch->closed = c->closed;
    ch->connected = c->running;
    if (c->closed && !c->running) {
      detach(ch);
      ch->conn = nullptr;
    }
  }
  mx_core_cell_notify(ch->cell);
  return 0;
}

int32_t net_channel_deliver(mx_net_channel* ch, mx_msg* m) {
  if (ch->read_handler)
    return ch->read_handler(ch, m);
  return mx_signal_emit(ch->s_read, m);
}

int32_t on_conn_read(void* ctx, void* data) {
  auto* ch = static_cast<mx_net_channel*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  int32_t rt = ch->decode ? ch->decode(ch, m) : 0;
  if (rt != 0)
    return rt;
  if (!(m->flags & MX_MSG_DECODED)) {
    const mx_msg_desc* d = mx_msg_get_desc(m->family, m->id);
    rt = d && d->codec ? d->codec(ch, m, 0) : MX_EFAIL;
    if (rt != 0) {
      MX_LOGW("unsupported message %d:%d received in %s", m->family, m->id, ch->cell->id);
      return rt;
    }
    m->name = d->name;
    m->flags |= MX_MSG_DECODED;
  }
  if ((m->flags & MX_MSG_RAW) && ch->direct)
    return net_channel_deliver(ch, m);
  mx_connection* c = ch->conn;
  // A connection without direct reads hands over its received list in the core cycle: the
  // message is delivered here and then, not committed to a list nobody reads again.
  if (c && !c->direct_read)
    return net_channel_deliver(ch, m);
  if (c) {
    mx_msg_queue_commit(&c->queue);
    mx_core_cell_notify(ch->cell);
  }
  return 0;
}

int32_t net_channel_on_update(void* ctx, void* data) {
  auto* ch = static_cast<mx_net_channel*>(ctx);
  auto* params = static_cast<mx_variant_s*>(data);
  if (!ch->driver_cell) {
    ch->driver_cell = find_driver(params);
    if (!ch->driver_cell)
      return MX_EINVAL;
  }
  mx_variant_retain(params);
  mx_variant_release(ch->conn_params);
  ch->conn_params = params;
  return 0;
}

int32_t on_speed_read(void* ctx, void*) {
  auto* ch = static_cast<mx_net_channel*>(ctx);
  mx_property* p = mx_cell_property_find(ch->cell, "speed-kpbs");
  mx_variant_s* d = p ? mx_property_peek(p) : nullptr;
  if (d) {
    mx_vdict_set_uint32(d, "send", ch->conn ? ch->conn->send_rate : 0);
    mx_vdict_set_uint32(d, "recv", ch->conn ? ch->conn->recv_rate : 0);
    mx_variant_release(d);
  }
  return 0;
}

void* net_channel_new(mx_cell* cell) {
  auto* ch = static_cast<mx_net_channel*>(mx_mem_alloc(sizeof(mx_net_channel)));
  if (!ch)
    return nullptr;
  ch->cell = cell;
  ch->direct = 1;
  cell->flags |= MX_CELL_S_IN;
  ch->lock = mx_lock_new("chn-lock");
  ch->loss_lock = mx_lock_new("chn-loss-proc-lock");
  ch->s_conn = mx_cell_signal_new(cell, "s_conn");
  ch->s_read = mx_cell_signal_new_locked(cell, "s_read", ch->lock);
  ch->s_sent = mx_cell_signal_new(cell, "s_sent");
  ch->s_update = mx_cell_signal_new(cell, "s_update");
  mx_signal_connect(ch->s_update, net_channel_on_update, ch);
  return ch;
}

int32_t net_channel_setup(mx_cell* cell, mx_variant_s* params) {
  mx_net_channel* ch = chn_of(cell);
  if (!ch)
    return MX_EFAIL;
  ch->s_recovered = mx_cell_signal_new(cell, "s_recovered");
  ch->decode = default_decode;
  mx_property* p = mx_cell_property_new_dict(cell, "speed-kpbs", 1);
  mx_variant_s* d = p ? mx_property_peek(p) : nullptr;
  if (!d)
    return MX_EFAIL;
  mx_vdict_set_uint32(d, "send", 0);
  mx_vdict_set_uint32(d, "recv", 0);
  mx_variant_release(d);
  mx_property_on_read(p, on_speed_read, ch);
  mx_variant_s* conn = mx_vdict_get(params, "connection");
  if (mx_variant_type(conn) != MX_VT_DICT) {
    mx_variant_release(conn);
    return 0;
  }
  ch->driver_cell = find_driver(conn);
  if (!ch->driver_cell) {
    mx_variant_release(conn);
    return MX_EINVAL;
  }
  mx_vdict_set_bool(conn, "ssl-server", mx_vdict_get_bool(params, "ssl-server", false));
  mx_vdict_set_bool(conn, "ssl-client", mx_vdict_get_bool(params, "ssl-client", false));
  if (void* offset = mx_vdict_get_ptr(params, "ssl-offset", nullptr))
    mx_vdict_set_ptr(conn, "ssl-offset", offset);
  ch->conn_params = conn;
  return 0;
}

int32_t net_channel_cycle_start(mx_cell* cell) {
  mx_net_channel* ch = chn_of(cell);
  if (!ch || !ch->driver_cell || !ch->conn_params)
    return MX_EFAIL;
  mx_connection* c = nullptr;
  int32_t rt = mx_net_driver_create_conn(static_cast<mx_net_driver*>(ch->driver_cell->priv), &c,
                                         ch->conn_params);
  if (rt != 0 || !c) {
    MX_LOGW("create connection failed %d in %s", rt, cell->id);
    return rt ? rt : MX_EFAIL;
  }
  MX_LOGI("start channel %s:%s", cell->id, c->cell->id);
  ch->conn = c;
  ch->conn_event = ch->connected = ch->closed = 0;
  c->direct_read = ch->direct;
  c->msg_min = static_cast<uint32_t>(mx_vdict_get_int32(ch->conn_params, "msg-min", 0));
  if (void* hook = mx_vdict_get_ptr(ch->conn_params, "partial", nullptr))
    c->partial = reinterpret_cast<mx_partial_fn>(hook);
  mx_lock_lock(ch->lock);
  mx_signal_connect(c->s_conn, on_conn_state, ch);
  mx_signal_connect(c->s_read, on_conn_read, ch);
  mx_lock_unlock(ch->lock);
  mx_signal_connect(cell->s_in, on_cell_in, ch);
  if (c->s_sent)
    mx_signal_connect(c->s_sent, on_conn_sent, ch);
  mx_cell_signal_bind_ctx(c->cell, "s_recovered", on_conn_recovered, ch);
  return mx_cell_cycle_start(c->cell);
}

void channel_cycle_once(mx_cell* cell) {
  mx_net_channel* ch = chn_of(cell);
  if (!ch)
    return;
  if (ch->conn_event) {
    ch->conn_event = 0;
    if (!ch->conn) {
      mx_cell_cycle_stop(cell);
      MX_LOGW("'%s' closed on connection close.", cell->id);
      int32_t rt = ch->last_result == 0 ? MX_ECLOSED : ch->last_result;
      mx_signal_emit(ch->s_conn, net_channel_code_data(rt));
      return;
    }
    mx_signal_emit(ch->s_conn, net_channel_code_data(ch->last_result));
  }
  // A channel without the direct flag (a redirect connector before its switch, an old one
  // after it) still gets what it received, in the core cycle: else the redirect could never
  // enter its room and the old connector never hear its goodbye answered.
  mx_connection* c = ch->conn;
  if (!c)
    return;
  mx_msg* m = mx_msg_queue_take_received(&c->queue);
  bool stop = false;
  while (m) {
    mx_msg* next = mx_msg_next(m);
    mx_msg_buffer(m)->next = nullptr;
    if (!stop && net_channel_deliver(ch, m) == MX_EFAIL)
      stop = true;
    mx_msg_unref(m);
    m = next;
  }
}

void net_channel_cycle_stop(mx_cell* cell) {
  mx_net_channel* ch = chn_of(cell);
  if (!ch)
    return;
  mx_core* core = mx_core_get();
  if (ch->conn && !(core && core->shutting_down)) {
    mx_connection* c = ch->conn;
    detach(ch);
    mx_signal_disconnect(cell->s_in, on_cell_in, ch);
    mx_cell_cycle_stop(c->cell);
  }
  ch->conn = nullptr;
  mx_core_cell_purge(cell);
  MX_LOGI("[CONNECTOR] 0x%p 0x%p.", static_cast<void*>(cell), static_cast<void*>(ch));
}

void net_channel_destroy(mx_cell* cell) {
  mx_net_channel* ch = chn_of(cell);
  if (!ch)
    return;
  mx_variant_release(ch->conn_params);
  for (mx_signal* s : {ch->s_read, ch->s_conn, ch->s_sent})
    mx_cell_signal_remove(cell, s);  // frees it
  mx_lock_free(ch->lock);
  mx_lock_free(ch->loss_lock);
  mx_mem_free(ch);
  cell->priv = nullptr;
}

// Connector.

mx_connector* ctr_of(mx_cell* cell) {
  return cell ? static_cast<mx_connector*>(cell->priv) : nullptr;
}

int32_t channel_send_op(void* ctx, mx_msg* m) {
  return mx_net_channel_send(static_cast<mx_net_channel*>(ctx), m);
}

int32_t net_on_channel_read(void* ctx, void* data) {
  auto* c = static_cast<mx_connector*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  if (m->flags & MX_MSG_RAW) {
    c->last_recv_s = mx_time_now_s();
    if (c->raw_handler)
      return c->raw_handler(c, m);
    return mx_signal_emit(c->cell->s_out, m);
  }
  if (m->id == 283 || m->id == 278)
    c->last_recv_s = mx_time_now_s();
  return mx_msg_dispatcher_receive(c->dispatcher, m);
}

int32_t net_on_channel_conn(void* ctx, void* data) {
  auto* c = static_cast<mx_connector*>(ctx);
  int32_t rt = code_of(data);
  c->last_result = rt;
  c->flags &= static_cast<uint8_t>(~MX_CONNECTOR_CONNECTED);
  if (rt != 0)
    MX_LOGW("[CONNECTOR] %s channel connect failed %d.", c->cell->id, rt);
  else
    MX_LOGI("[CONNECTOR] %s channel connected.", c->cell->id);
  mx_connector_run(c->cell, rt);
  return 0;
}

void channel_slots(mx_connector* c, bool on) {
  mx_net_channel* ch = c->channel;
  if (on) {
    mx_signal_connect(ch->s_conn, net_on_channel_conn, c);
    mx_signal_connect(ch->s_read, net_on_channel_read, c);
  } else {
    mx_signal_disconnect(ch->s_conn, net_on_channel_conn, c);
    mx_signal_disconnect(ch->s_read, net_on_channel_read, c);
  }
}

// Emits the parent's s_conn (or s_conn_back) with an integer a slot may replace.
int32_t report(mx_connector* c, int32_t value) {
  mx_cell* parent = c->cell->parent;
  const char* name = (c->flags & MX_CONNECTOR_BACK) ? "s_conn_back" : "s_conn";
  int32_t v = value;
  mx_cell_signal_emit(parent, name, &v);
  return v;
}

int32_t step(mx_connector* c, int32_t state, int32_t rt) {
  mx_cell* cell = c->cell;
  const char* id = cell->id;
  switch (state) {
    case MX_CONNECTOR_INIT:
      c->state = MX_CONNECTOR_CONNECTING;
      rt = 0;
      if (c->init) {
        MX_LOGI("[CONNECTOR] %s connector init.", id);
        rt = c->init(c);
      }
      return rt;
    case MX_CONNECTOR_CONNECTING:
      c->state = MX_CONNECTOR_HANDSHAKING;
      MX_LOGI("[CONNECTOR] %s start connecting[%d]...", id, rt);
      if (rt != 0) {
        MX_LOGW("[CONNECTOR] start connecting failed %d in %s", rt, id);
        return rt;
      }
      if (c->retry_count > 0) {
        MX_LOGI("[CONNECTOR] %s stop last channel %s.", id, c->channel->cell->id);
        mx_cell_cycle_stop(c->channel->cell);
      } else {
        channel_slots(c, true);
      }
      rt = c->prepare ? c->prepare(c) : 0;
      if (rt != 0) {
        MX_LOGE("[CONNECTOR] prepare channel err[%d] in %s.", rt, id);
        return rt;
      }
      MX_LOGI("[CONNECTOR] %s start channel %s.", id, c->channel->cell->id);
      return mx_cell_cycle_start(c->channel->cell);
    case MX_CONNECTOR_HANDSHAKING:
      c->state = MX_CONNECTOR_CONNECT_DONE;
      MX_LOGI("[CONNECTOR] %s start handshaking[%d]...", id, rt);
      if (rt != 0) {
        if (c->retry_count >= c->retry_limit) {
          MX_LOGW("[CONNECTOR] connection failed[%d] in %s", rt, id);
          return rt;
        }
        ++c->retry_count;
        c->state = MX_CONNECTOR_CONNECTING;
        MX_LOGW("[CONNECTOR] %s try reconnect[%d/%d].", id, c->retry_count, c->retry_limit);
        return 0;
      }
      return c->handshake ? c->handshake(c) : 0;
    case MX_CONNECTOR_CONNECT_DONE:
      c->state = MX_CONNECTOR_BYE;
      MX_LOGI("[CONNECTOR] %s connect done[%d].", id, rt);
      if (rt != 0) {
        if (c->retry_count < c->retry_limit) {
          ++c->retry_count;
          c->state = MX_CONNECTOR_CONNECTING;
          MX_LOGW("[CONNECTOR] %s try reconnect[%d/%d].", id, c->retry_count, c->retry_limit);
          return 0;
        }
        MX_LOGW("[CONNECTOR] %s connect failed[%d]", id, rt);
        return rt;
      }
      c->flags |= MX_CONNECTOR_CONNECTED;
      rt = report(c, 0);
      return rt == 0 ? MX_EPENDING : rt;
    case MX_CONNECTOR_BYE:
      c->state = MX_CONNECTOR_CLOSED_STATE;
      MX_LOGI("[CONNECTOR] %s bye[%d].", id, rt);
      if (rt != 0)
        return rt;
      if (c->flags & MX_CONNECTOR_CONNECTED) {
        rt = c->bye ? c->bye(c) : 0;
        if (rt == MX_EPENDING) {
          mx_core* core = mx_core_get();
          if (core)
            core->parked = mx_slist_append(core->parked, cell);
          c->flags |= MX_CONNECTOR_ASYNC_STOP;
        }
      }
      return rt;
    case MX_CONNECTOR_CLOSED_STATE: {
      MX_LOGI("[CONNECTOR] %s closed.", id);
      mx_net_channel* ch = c->channel;
      channel_slots(c, false);
      mx_signal_disconnect_all(c->channel_sent);
      if (cell->parent && cell->parent->s_in)
        mx_signal_disconnect_all(cell->parent->s_in);
      mx_cell_cycle_stop(ch->cell);
      MX_LOGI("[CONNECTOR] 0x%p 0x%p.", static_cast<void*>(cell), static_cast<void*>(ch));
      c->flags &= static_cast<uint8_t>(
          ~(MX_CONNECTOR_ASYNC_STOP | MX_CONNECTOR_CONNECTED | MX_CONNECTOR_CLOSED));
      c->flags |= MX_CONNECTOR_CLOSED;
      c->state = MX_CONNECTOR_CLOSED_STATE;
      if (cell->parent) {
        if (rt == 0)
          rt = MX_ECLOSED;
        if (cell->started)
          return report(c, rt);
        return rt;
      }
      MX_LOGI("[CONNECTOR] 0x%p 0x%p.", static_cast<void*>(cell), static_cast<void*>(ch));
      mx_cell_cycle_stop(cell);
      mx_cell_free(cell);
      return MX_EFAIL;
    }
    default:
      return MX_EINVAL;
  }
}

}  // namespace

int32_t mx_net_channel_send(mx_net_channel* ch, mx_msg* m) {
  if (!ch || !ch->conn || !m || !ch->conn->running)
    return MX_EINVAL;
  if (!(m->flags & MX_MSG_ENCODED)) {
    const mx_msg_desc* d = mx_msg_get_desc(m->family, m->id);
    if (!d) {
      MX_LOGW("error %d occurred when encoding message %d:%d.", MX_EFAIL, m->family, m->id);
      return MX_EFAIL;
    }
    int32_t rt = ch->encode ? ch->encode(ch, m, d) : (d->codec ? d->codec(ch, m, 1) : MX_EFAIL);
    if (rt != 0) {
      MX_LOGW("error %d occurred when encoding message %d:%d.", rt, m->family, m->id);
      return rt;
    }
    m->flags |= MX_MSG_ENCODED;
  }
  if (ch->send)
    return ch->send(ch, m);
  return ch->conn->send(ch->conn, m);
}

void mx_net_channel_set_partial(mx_net_channel* ch, mx_partial_fn hook) {
  if (ch && ch->conn)
    ch->conn->partial = hook;
}

void* mx_connector_new(mx_cell* cell) {
  auto* c = static_cast<mx_connector*>(mx_mem_alloc(sizeof(mx_connector)));
  if (c) {
    c->cell = cell;
    c->retry_limit = 0;
  }
  return c;
}

void mx_connector_release(mx_connector* c) {
  if (!c)
    return;
  if (mx_core* core = mx_core_get())
    core->parked = mx_slist_remove(core->parked, c->cell);
  mx_msg_dispatcher_free(c->dispatcher);
  c->dispatcher = nullptr;
}

void mx_connector_destroy(mx_cell* cell) {
  mx_connector* c = ctr_of(cell);
  if (!c)
    return;
  mx_connector_release(c);
  mx_mem_free(c);
  cell->priv = nullptr;
}

int32_t mx_connector_setup(mx_cell* cell, mx_variant_s* params) {
  mx_connector* c = ctr_of(cell);
  if (!c)
    return MX_EFAIL;
  mx_variant_s* chp = mx_vdict_get(params, "channel");
  if (mx_variant_type(chp) != MX_VT_DICT) {
    mx_variant_release(chp);
    return MX_EINVAL;
  }
  const char* type = mx_vdict_get_str(chp, "type", nullptr);
  const char* cls = (type && *type) ? type : "net-channel";
  char* id = mx_cell_unique_name(cls);
  mx_cell* chc = nullptr;
  int32_t rt = mx_cell_create(cell, &chc, cls, id, chp);
  free(id);
  mx_variant_release(chp);
  if (rt != 0 || !chc) {
    MX_LOGE("%s create %s failed!!!", cell->id, cls);
    return rt ? rt : MX_EFAIL;
  }
  chc->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);
  c->channel = static_cast<mx_net_channel*>(chc->priv);
  c->lock = c->channel->lock;
  c->channel_sent = c->channel->s_sent;
  if (!cell->s_out)
    cell->s_out = mx_cell_signal_new_locked(cell, "s_out", c->lock);
  c->dispatcher = mx_msg_dispatcher_new(c->channel, c);
  if (!c->dispatcher)
    return MX_EFAIL;
  c->dispatcher->send = channel_send_op;
  c->setup_ms = mx_time_tick_ms();
  return 0;
}

int32_t mx_connector_cycle_start(mx_cell* cell) {
  mx_connector* c = ctr_of(cell);
  if (!c || !c->channel)
    return MX_EFAIL;
  MX_LOGI("[CONNECTOR] %s cycle start.", cell->id);
  c->start_ms = mx_time_tick_ms();
  c->state = MX_CONNECTOR_INIT;
  return mx_connector_run(cell, 0);
}

void mx_connector_cycle_once(mx_cell* cell) {
  mx_connector* c = ctr_of(cell);
  if (c && c->channel)
    mx_connector_run(cell, 0);
}

void mx_connector_cycle_stop(mx_cell* cell) {
  mx_connector* c = ctr_of(cell);
  if (!c || !c->channel)
    return;
  MX_LOGI("[CONNECTOR] %s cycle stop.", cell->id);
  if (c->state <= MX_CONNECTOR_BYE) {
    c->state = MX_CONNECTOR_BYE;
    mx_connector_run(cell, 0);
  }
}

int32_t mx_connector_run(mx_cell* cell, int32_t rt) {
  mx_connector* c = ctr_of(cell);
  if (!c)
    return MX_EINVAL;
  if (c->state == MX_CONNECTOR_LOOP_RUNNING)
    return 0;
  MX_LOGI("[CONNECTOR LOOP] rt(%d), next state(%d).", rt, c->state);
  for (;;) {
    int32_t state = c->state;
    c->state = MX_CONNECTOR_LOOP_RUNNING;
    rt = step(c, state, rt);
    if (rt == MX_EPENDING || state == MX_CONNECTOR_CLOSED_STATE ||
        state > MX_CONNECTOR_LOOP_RUNNING || state < 0)
      return rt;
    if (c->state == MX_CONNECTOR_LOOP_RUNNING)
      return rt;  // a step that left no next state
  }
}

int32_t mx_connector_send(mx_connector* c, mx_msg* m) {
  if (!c || !c->channel || !m || !c->channel->conn || !c->channel->conn->running)
    return MX_EINVAL;
  if (m->flags & MX_MSG_RAW)
    return mx_net_channel_send(c->channel, m);
  return mx_msg_dispatcher_send(c->dispatcher, m);
}

int32_t mx_connector_set_raw_handler(mx_connector* c, int32_t (*handler)(mx_connector*, mx_msg*)) {
  if (!c || !c->channel)
    return MX_EINVAL;
  mx_lock_lock(c->lock);
  c->raw_handler = handler;
  mx_lock_unlock(c->lock);
  return 0;
}

void mx_connector_set_handler_context(mx_connector* c, void* context) {
  if (c && c->dispatcher)
    c->dispatcher->handler_ctx = context ? context : c;
}

const mx_cell_class mx_net_channel_class = {
    "net-channel",           net_channel_new,    net_channel_destroy,   net_channel_setup,
    net_channel_cycle_start, channel_cycle_once, net_channel_cycle_stop};

const mx_cell_class mx_connector_class = {"connector",
                                          mx_connector_new,
                                          mx_connector_destroy,
                                          mx_connector_setup,
                                          mx_connector_cycle_start,
                                          mx_connector_cycle_once,
                                          mx_connector_cycle_stop};

void mx_net_classes_install() {
  mx_cell_builtin_class_install(&mx_net_channel_class);
  mx_cell_builtin_class_install(&mx_connector_class);
}
