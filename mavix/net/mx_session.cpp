#include "net/mx_session.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_map.h"
#include "base/mx_mem.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_tea.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_dispatcher.h"
#include "net/mx_net_channel.h"

namespace {

mx_session* session_of(mx_cell* cell) {
  return cell ? static_cast<mx_session*>(cell->priv) : nullptr;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

int32_t mx_session_new(mx_cell* cell, mx_session* out) {
  if (!out)
    return MX_EINVAL;
  out->cell = cell;
  out->lock = mx_lock_new("sess_lock_in");
  return 0;
}

int32_t mx_session_setup(mx_cell* cell, mx_variant_s* params) {
  mx_session* s = session_of(cell);
  if (!s)
    return MX_EFAIL;
  mx_variant_s* cp = mx_vdict_peek(params, "connector");
  const char* type = mx_vdict_get_str(cp, "type", nullptr);
  mx_cell* conn = nullptr;
  int32_t rt = mx_cell_create(cell, &conn, (type && *type) ? type : "connector", "conn", cp);
  if (rt != 0 || !conn) {
    MX_LOGE("session connector param error.");
    return rt ? rt : MX_EFAIL;
  }
  s->connector = static_cast<mx_connector*>(conn->priv);
  if (!cell->s_in)
    mx_cell_signal_new_locked(cell, "s_in", s->lock);
  s->s_conn = mx_cell_signal_get(cell, "s_conn");
  if (!s->s_conn)
    s->s_conn = mx_cell_signal_new(cell, "s_conn");
  if (!mx_cell_signal_get(cell, "s_conn_back"))
    mx_cell_signal_new(cell, "s_conn_back");
  if (!cell->s_in || !s->s_conn)
    return MX_EFAIL;
  return 0;
}

void mx_session_stop(mx_cell* cell) {
  mx_session* s = session_of(cell);
  if (!s)
    return;
  mx_signal_disconnect_all(cell->s_in);
  mx_signal_disconnect_all(s->s_conn);
  mx_connector* c = s->connector;
  if (!c)
    return;
  mx_connector_set_raw_handler(c, nullptr);
  if (c->flags & MX_CONNECTOR_ASYNC_STOP) {
    MX_LOGI("%s remove 'async_stop' connector %s 0x%p.", cell->id, c->cell->id,
            static_cast<void*>(c->cell));
    // Out of the tree, the connector frees itself when its goodbye has ended.
    mx_cell_remove_child(cell, c->cell);
    mx_cell_cycle_stop(c->cell);
    s->connector = nullptr;
  }
}

mx_connector* mx_session_switch_connector(mx_session* session, mx_connector* next) {
  if (!session || !next || !session->connector)
    return nullptr;
  mx_connector* old = session->connector;
  if (old == next)
    return old;
  const char* sid = session->cell ? session->cell->id : "";
  MX_LOGI("%s switch connector from %s to %s!", sid, old->cell->id, next->cell->id);

  // The old connector keeps draining what is in flight, to itself and on "s_conn_back".
  MX_LOGI("%s set connector %s dispatch to itself.", sid, old->cell->id);
  mx_lock_lock(old->lock);
  old->flags |= MX_CONNECTOR_BACK;
  if (old->channel)
    old->channel->direct = 0;
  if (old->dispatcher)
    old->dispatcher->flags |= MX_DISPATCHER_FORWARD;
  mx_connector_set_handler_context(old, old);
  mx_signal_block(old->cell->s_out, true);
  mx_lock_unlock(old->lock);

  MX_LOGI("%s set connector %s dispatch to %s.", sid, next->cell->id, sid);
  mx_lock_lock(next->lock);
  next->flags &= static_cast<uint8_t>(~MX_CONNECTOR_BACK);
  if (next->channel)
    next->channel->direct = 1;
  if (next->dispatcher)
    next->dispatcher->flags &= ~MX_DISPATCHER_FORWARD;
  mx_connector_set_handler_context(next, session);
  mx_lock_unlock(next->lock);

  MX_LOGI("%s swap connector %s signals to %s.", sid, old->cell->id, next->cell->id);
  mx_signal_swap(old->cell->s_out, next->cell->s_out);

  MX_LOGI("%s set connector %s.", sid, next->cell->id);
  session->connector = next;
  mx_cell_remove_child(session->cell, old->cell);

  MX_LOGI("%s switch connector done.", sid);
  // The new connector answers to the old one's name ("conn").
  mx_cell* nc = next->cell;
  mx_vdict_set_str(nc->params, "id", old->cell->id);
  nc->id = mx_variant_get_str(mx_vdict_peek(nc->params, "id"));
  return old;
}

void mx_session_free(mx_session* session) {
  if (!session)
    return;
  for (mx_map*& m : session->maps) {
    mx_map_free(m);
    m = nullptr;
  }
  mx_lock_free(session->lock);
  mx_mem_free(session);
}

mx_string* mx_session_ticket(const mx_session_ticket_info* info) {
  if (!info)
    return nullptr;
  char account[24];
  int l = snprintf(account, sizeof account, "%llu", static_cast<unsigned long long>(info->account));
  uint8_t plain[3 + sizeof account + 20] = {0};
  size_t n = 0;
  plain[n++] = 0;
  plain[n++] = 0;  // the length, big-endian in two bytes
  plain[n++] = static_cast<uint8_t>(l);
  memcpy(plain + n, account, static_cast<size_t>(l));
  n += static_cast<size_t>(l);
  put_be32(plain + n, info->app_id);
  put_be32(plain + n + 4, info->relation_id);
  put_be32(plain + n + 8, static_cast<uint32_t>(mx_time_now_s() + info->expiry_s));
  put_be32(plain + n + 12, info->auth_bits);
  put_be32(plain + n + 16, info->account_type);
  n += 20;
  mx_string* out = mx_string_new_cap(l + 40);
  if (!out)
    return nullptr;
  size_t len = 0;
  mx_tea_encrypt_ticket(plain, n, info->secret_key, reinterpret_cast<uint8_t*>(out->buf), &len);
  out->len = static_cast<int32_t>(len);
  memset(plain, 0, sizeof plain);
  return out;
}
