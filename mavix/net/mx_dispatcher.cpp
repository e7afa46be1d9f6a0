#include "net/mx_dispatcher.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_call.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_time.h"
#include "base/mx_tree.h"
#include "core/mx_core.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"

namespace {

const mx_net_timers kCoreTimers = {mx_core_timer_add, mx_core_timer_cancel, nullptr};
const mx_net_timers* g_timers = &kCoreTimers;

struct pending_key {
  uint32_t w[4];  // response id, response sub, seq, 0
};

struct pending_entry {
  pending_key key;
  int32_t timer;
  mx_call* call;
  mx_msg* request;
  mx_msg_dispatcher* owner;
};

struct latest_entry {
  uint64_t key;
  mx_msg* in_flight;
  mx_msg* parked;
};

int pending_compare(const void* a, const void* b) {
  auto* x = static_cast<const pending_key*>(a);
  auto* y = static_cast<const pending_key*>(b);
  for (int i = 0; i < 4; ++i) {
    if (x->w[i] != y->w[i])
      return x->w[i] < y->w[i] ? -1 : 1;
  }
  return 0;
}

int latest_compare(const void* a, const void* b) {
  uint64_t x = *static_cast<const uint64_t*>(a);
  uint64_t y = *static_cast<const uint64_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

uint64_t latest_key(const mx_msg* m) {
  return (static_cast<uint64_t>(m->id) << 32) | (static_cast<uint64_t>(m->family) << 16) | m->sub;
}

uint32_t interval_s(const mx_msg* m) {
  return (m->flags & MX_MSG_INTERVAL_MASK) >> 4;
}

void pending_free(void* p) {
  auto* e = static_cast<pending_entry*>(p);
  if (e->timer >= 0)
    g_timers->cancel(e->timer);
  mx_call_free(e->call);
  mx_msg_unref(e->request);
  mx_mem_free(e);
}

void latest_free(void* p) {
  auto* e = static_cast<latest_entry*>(p);
  mx_msg_unref(e->in_flight);
  mx_msg_unref(e->parked);
  mx_mem_free(e);
}

void retransmit(void* context, mx_variant_s*);

bool arm(pending_entry* e) {
  e->timer = -1;
  if (!e->call)
    e->call = mx_call_new(retransmit, e, "");
  if (!e->call)
    return false;
  e->timer = g_timers->add(e->call, static_cast<int64_t>(interval_s(e->request)) * 1000000);
  return e->timer >= 0;
}

// Sends the parked newer copy of a latest-only request once the one in flight is done.
void release_latest(mx_msg_dispatcher* d, mx_msg* request) {
  if (!(request->flags & MX_MSG_LATEST_ONLY))
    return;
  uint64_t key = latest_key(request);
  auto* e = static_cast<latest_entry*>(mx_tree_find(d->latest, &key));
  if (!e)
    return;
  mx_msg* parked = e->parked;
  e->parked = nullptr;
  mx_tree_remove(d->latest, &key);
  if (parked) {
    mx_msg_dispatcher_send(d, parked);
    mx_msg_unref(parked);
  }
}

void retransmit(void* context, mx_variant_s*) {
  auto* e = static_cast<pending_entry*>(context);
  mx_msg_dispatcher* d = e->owner;
  mx_msg* req = e->request;
  e->timer = -1;
  int32_t rt = MX_ETIMEDOUT;
  if (req->flags & MX_MSG_RETRY_MASK) {
    --req->flags;
    rt = d->send(d->send_ctx, req);
    if (rt == 0 || rt == MX_EPENDING) {
      if (arm(e))
        return;
      rt = MX_EFAIL;
    } else {
      MX_LOGW("send msg %s %d:%d failed", req->name ? req->name : "", req->family, req->id);
    }
  }
  mx_msg_ref(req);
  release_latest(d, req);
  // The entry (and its deferred call, running now) goes only after this call returns.
  mx_call* running = e->call;
  e->call = nullptr;
  mx_tree_remove(d->pending, &e->key);
  if (!(d->flags & MX_DISPATCHER_NO_TIMEOUT_REPORT)) {
    req->status = rt;
    if (d->flags & MX_DISPATCHER_FORWARD) {
      if (d->forward)
        d->forward(d->handler_ctx, req);
    } else {
      MX_LOGW("send msg %s %d:%d timedout!", req->name ? req->name : "", req->family, req->id);
      const mx_msg_desc* desc = mx_msg_get_desc(req->family, req->rsp_id);
      if (desc && desc->handler)
        desc->handler(d->handler_ctx, req);
    }
  }
  mx_msg_unref(req);
  // The core runs this call from the timer entry and does not touch it afterwards; other
  // timer owners get the same guarantee from mx_net_timers.
  mx_call_free(running);
}

}  // namespace

void mx_net_timers_set(const mx_net_timers* timers) {
  g_timers = timers ? timers : &kCoreTimers;
}

int64_t mx_net_now_s() {
  const mx_net_timers* t = g_timers;
  return t->now_s ? t->now_s() : mx_time_now_s();
}

const mx_net_timers* mx_net_timers_get() {
  return g_timers;
}

mx_msg_dispatcher* mx_msg_dispatcher_new(void* send_ctx, void* handler_ctx) {
  auto* d = static_cast<mx_msg_dispatcher*>(mx_mem_alloc(sizeof(mx_msg_dispatcher)));
  if (!d)
    return nullptr;
  d->send_ctx = send_ctx;
  d->handler_ctx = handler_ctx;
  d->pending = mx_tree_new(pending_compare, nullptr, pending_free);
  d->latest = mx_tree_new(latest_compare, nullptr, latest_free);
  if (!d->pending || !d->latest) {
    mx_msg_dispatcher_free(d);
    return nullptr;
  }
  return d;
}

void mx_msg_dispatcher_free(mx_msg_dispatcher* d) {
  if (!d)
    return;
  mx_tree_free(d->pending);
  mx_tree_free(d->latest);
  mx_mem_free(d);
}

uint32_t mx_msg_dispatcher_pending_count(const mx_msg_dispatcher* d) {
  return d ? mx_tree_count(d->pending) : 0;
}

int32_t mx_msg_dispatcher_send(mx_msg_dispatcher* d, mx_msg* m) {
  if (!d || !m || !d->send || (m->flags & MX_MSG_RAW))
    return MX_EINVAL;
  if (m->flags & MX_MSG_LATEST_ONLY) {
    uint64_t key = latest_key(m);
    if (auto* e = static_cast<latest_entry*>(mx_tree_find(d->latest, &key))) {
      MX_LOGW("=====>[MSG_DUP]ignore duplicated msg %p:%p:%llu", static_cast<void*>(e->parked),
              static_cast<void*>(m), static_cast<unsigned long long>(key));
      mx_msg_unref(e->parked);
      mx_msg_ref(m);
      e->parked = m;
      return 0;
    }
  }
  if (m->seq == 0 && !(m->flags & MX_MSG_KEEP_SEQ))
    m->seq = mx_msg_seq_next(m);
  int32_t rt = d->send(d->send_ctx, m);
  if (rt != 0 && rt != MX_EPENDING) {
    MX_LOGW("send msg %d:%d %s failed", m->family, m->id, m->name ? m->name : "");
    return rt;
  }
  if (m->rsp_id == 0)
    return 0;
  pending_key key{{m->rsp_id, m->rsp_sub, m->seq, 0}};
  if (mx_tree_find(d->pending, &key))
    return 0;
  auto* e = static_cast<pending_entry*>(mx_mem_alloc(sizeof(pending_entry)));
  if (!e)
    return MX_ENOMEM;
  e->key = key;
  e->timer = -1;
  e->owner = d;
  mx_msg_ref(m);
  e->request = m;
  if (interval_s(m) != 0 && !arm(e)) {
    pending_free(e);
    return MX_EFAIL;
  }
  if (!mx_tree_insert(d->pending, &e->key, e)) {
    pending_free(e);
    return MX_ENOMEM;
  }
  if (m->flags & MX_MSG_LATEST_ONLY) {
    auto* l = static_cast<latest_entry*>(mx_mem_alloc(sizeof(latest_entry)));
    if (!l)
      return MX_ENOMEM;
    l->key = latest_key(m);
    mx_msg_ref(m);
    l->in_flight = m;
    if (!mx_tree_insert(d->latest, &l->key, l)) {
      latest_free(l);
      return MX_ENOMEM;
    }
  }
  return 0;
}

int32_t mx_msg_dispatcher_receive(mx_msg_dispatcher* d, mx_msg* m) {
  if (!d || !m || (m->flags & MX_MSG_RAW))
    return MX_EINVAL;
  if (!(m->flags & MX_MSG_NO_WINDOW) && m->seq != 0) {
    mx_msg_seq_state* state = mx_msg_family_state(m->family);
    if (state && !mx_msg_mark_seen(state, m))
      return 0;
  }
  pending_key key{{m->id, m->sub, m->seq, 0}};
  if (auto* e = static_cast<pending_entry*>(mx_tree_find(d->pending, &key))) {
    mx_msg* req = e->request;
    mx_msg_ref(req);
    release_latest(d, req);
    mx_msg_unref(m->request);
    m->request = req;
    mx_tree_remove(d->pending, &key);
  } else if (!(m->flags & MX_MSG_SERVER)) {
    return 0;
  }
  if ((m->flags & MX_MSG_SERVER) && m->rsp_id != 0 && d->auto_reply)
    d->auto_reply(d->handler_ctx, m);
  int32_t rt = MX_ENOHANDLER;
  if (d->flags & MX_DISPATCHER_FORWARD) {
    if (d->forward)
      rt = d->forward(d->handler_ctx, m);
  } else {
    const mx_msg_desc* desc = mx_msg_get_desc(m->family, m->id);
    if (desc && desc->handler)
      rt = desc->handler(d->handler_ctx, m);
  }
  mx_msg* req = m->request;
  m->request = nullptr;
  mx_msg_unref(req);
  return rt;
}

mx_msg_disp_table* mx_msg_disp_table_new(uint16_t family) {
  auto* t = static_cast<mx_msg_disp_table*>(mx_mem_alloc(sizeof(mx_msg_disp_table)));
  if (t)
    t->family = family;
  return t;
}

bool mx_msg_disp_connect(mx_msg_disp_table* t, uint32_t id, mx_signal_fn slot, void* context) {
  if (!t || id >= kMxMsgFamilySlots)
    return false;
  if (!t->slots[id])
    t->slots[id] = mx_signal_new("disp", t);
  return t->slots[id] && mx_signal_connect(t->slots[id], slot, context) == 0;
}

void mx_msg_disp_disconnect(mx_msg_disp_table* t, uint32_t id, mx_signal_fn slot, void* context) {
  if (t && id < kMxMsgFamilySlots && t->slots[id])
    mx_signal_disconnect(t->slots[id], slot, context);
}

int32_t mx_msg_disp_emit(mx_msg_disp_table* t, mx_msg* m) {
  if (!t || !m || m->family != t->family || m->id >= kMxMsgFamilySlots || !t->slots[m->id])
    return MX_ENOHANDLER;
  return mx_signal_emit(t->slots[m->id], m);
}

void mx_msg_disp_table_free(mx_msg_disp_table* t) {
  if (!t)
    return;
  for (mx_signal*& s : t->slots)
    mx_signal_free(s);
  mx_mem_free(t);
}
