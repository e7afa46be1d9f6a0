#include "transport/mx_send_ctrl.h"

#include <algorithm>
#include <new>

#include "base/mx_array.h"
#include "base/mx_log.h"
#include "base/mx_mutex.h"
#include "base/mx_property.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"
#include "rtp/mx_twcc.h"
#include "transport/mx_bitrate_ctrl.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_packet_history.h"

namespace {

mx_send_ctrl* sc_ctx(void* ctx) {
  return mx_send_ctrl_of(static_cast<mx_cell*>(ctx));
}

void sc_ref(void* p) {
  mx_frame_packet_ref(static_cast<mx_frame_packet*>(p));
}
void sc_unref(void* p) {
  mx_frame_packet_unref(static_cast<mx_frame_packet*>(p));
}

// A child of the class that the params name under `key` (or the default).
mx_cell* sc_make_child(mx_cell* cell,
                       mx_variant_s* params,
                       const char* key,
                       const char* fallback,
                       mx_variant_s* child_params) {
  const char* cls = mx_vdict_get_str(params, key, nullptr);
  if (mx_str_empty(cls))
    cls = fallback;
  mx_cell* child = nullptr;
  if (mx_cell_create(cell, &child, cls, fallback, child_params) != 0 || !child) {
    MX_LOGE("'%s' cannot create '%s' of class '%s'.", cell->id, fallback, cls);
    return nullptr;
  }
  return child;
}

int32_t sc_on_in(void* ctx, void* data) {
  mx_send_ctrl* c = sc_ctx(ctx);
  if (!c || !data)
    return MX_EFAIL;
  if (c->pre_sent)
    mx_signal_emit(c->pre_sent, data);
  return c->pacer && c->pacer->s_in ? mx_signal_emit(c->pacer->s_in, data) : MX_EFAIL;
}

int32_t sc_on_ack(void* ctx, void* data) {
  mx_send_ctrl* c = sc_ctx(ctx);
  auto* ack = static_cast<const mx_twcc_ack*>(data);
  if (!c || !ack)
    return MX_EFAIL;
  mx_frame_packet* p = nullptr;
  bool report = false;
  {
    std::lock_guard<std::mutex> g(c->shared->lock);
    p = mx_packet_history_onquery(c->history, ack->seq, static_cast<int64_t>(ack->receive_ms));
    report = p && p->unreported_acks > 0;
  }
  if (!p)
    return 0;
  if (report) {
    if (c->congestion && c->congestion->s_in)
      mx_signal_emit(c->congestion->s_in, p);
    std::lock_guard<std::mutex> g(c->shared->lock);
    p->acked = 1;
    if (p->unreported_acks > 0)
      --p->unreported_acks;
  }
  mx_frame_packet_unref(p);
  return 0;
}

int32_t sc_on_ack_range(void* ctx, void* data) {
  mx_send_ctrl* c = sc_ctx(ctx);
  auto* range = static_cast<const mx_twcc_range*>(data);
  if (!c || !range)
    return MX_EFAIL;
  std::lock_guard<std::mutex> g(c->shared->lock);
  mx_packet_history_onreport(c->history, range->base, range->count);
  return 0;
}

int32_t sc_on_rtt(void* ctx, void* data) {
  mx_send_ctrl* c = sc_ctx(ctx);
  if (!c || !data)
    return MX_EFAIL;
  std::lock_guard<std::mutex> g(c->net_lock);
  mx_net_state_add_rtt(c->net, *static_cast<int64_t*>(data));
  return 0;
}

int32_t sc_on_clr_pend(void* ctx, void* data) {
  mx_send_ctrl* c = sc_ctx(ctx);
  if (!c || !data)
    return MX_EFAIL;
  std::vector<mx_send_ctrl_sender> senders;
  {
    std::lock_guard<std::mutex> g(c->reg_lock);
    senders = c->senders;
  }
  for (const mx_send_ctrl_sender& s : senders)
    mx_cell_signal_emit(s.cell, "s_clr_pend", data);
  return 0;
}

int32_t sc_on_reg_sender(void* ctx, void* data) {
  mx_send_ctrl* c = sc_ctx(ctx);
  auto* d = static_cast<mx_variant_s*>(data);
  if (!c || mx_variant_type(d) != MX_VT_DICT)
    return MX_EFAIL;
  bool reg = mx_vdict_get_bool(d, "reg", false);
  auto* cell = static_cast<mx_cell*>(mx_vdict_get_ptr(d, "cell", nullptr));
  // A registration needs its cell; the leave that the stream sends names only the index, which
  // is all the pacer and the retransmission controller key on.
  if (reg && !cell)
    return MX_EFAIL;
  uint32_t index = mx_vdict_get_uint32(d, "index", 0);
  auto same = [&](const mx_send_ctrl_sender& k) {
    return cell ? k.cell == cell : k.index == index;
  };
  mx_variant_s* forward = mx_variant_retain(d);
  if (!reg && !mx_vdict_contains(d, "padding_priority")) {
    // The pacer frees the padding slot the leave names: without one it would free slot 0, the
    // slot of another sender. The slot this sender registered with is known here.
    std::lock_guard<std::mutex> g(c->reg_lock);
    auto it = std::find_if(c->senders.begin(), c->senders.end(), same);
    if (it != c->senders.end()) {
      mx_variant_release(forward);
      forward = mx_variant_copy(nullptr, d);
      mx_vdict_set_uint8(forward, "padding_priority", it->padding_priority);
    }
  }
  if (c->pacer)
    mx_cell_signal_emit(c->pacer, "s_reg", forward);
  if (c->retrans)
    mx_cell_signal_emit(c->retrans, "s_reg", forward);
  mx_variant_release(forward);
  std::lock_guard<std::mutex> g(c->reg_lock);
  std::vector<mx_send_ctrl_sender>& all = c->senders;
  if (reg) {
    if (std::none_of(all.begin(), all.end(), [&](const auto& k) { return k.cell == cell; }))
      all.push_back({cell, index, mx_vdict_get_uint8(d, "padding_priority", 0),
                     mx_vdict_contains(d, "is_audio"), mx_vdict_contains(d, "is_video")});
  } else {
    all.erase(std::remove_if(all.begin(), all.end(), same), all.end());
  }
  c->has_audio = std::any_of(all.begin(), all.end(), [](const auto& k) { return k.audio; });
  c->has_video = std::any_of(all.begin(), all.end(), [](const auto& k) { return k.video; });
  return 0;
}

int32_t sc_on_reg_netstat(void* ctx, void* data) {
  mx_send_ctrl* c = sc_ctx(ctx);
  auto* d = static_cast<mx_variant_s*>(data);
  if (!c || mx_variant_type(d) != MX_VT_DICT)
    return MX_EFAIL;
  auto* sig = static_cast<mx_signal*>(mx_vdict_get_ptr(d, "s_on_net_stat", nullptr));
  bool reg = mx_vdict_get_bool(d, "reg", false);
  {
    std::lock_guard<std::mutex> g(c->reg_lock);
    auto it = std::find(c->stat_signals.begin(), c->stat_signals.end(), sig);
    if (reg && sig && it == c->stat_signals.end())
      c->stat_signals.push_back(sig);
    else if (!reg && it != c->stat_signals.end())
      c->stat_signals.erase(it);
  }
  // A leaving sender's parked packets: cleared at once, under the shared lock, whether or not
  // this cell runs (nothing of them is sent any more).
  if (!reg)
    mx_send_clear_pending_list(c->shared.get(),
                               static_cast<mx_dlist*>(mx_vdict_get_ptr(d, "pending", nullptr)));
  return 0;
}

int32_t sc_on_reg_codec(void* ctx, void* data) {
  mx_send_ctrl* c = sc_ctx(ctx);
  if (!c || !c->br_ctrl)
    return MX_EFAIL;
  return mx_cell_signal_emit(c->br_ctrl, "s_reg", data);
}

void sc_take_sent(mx_send_ctrl* c, std::vector<mx_frame_packet*>* out) {
  mx_cell* cell = c->cell;
  if (!c->on_sent || !cell->pool_task)
    return;
  mx_mutex_lock(cell->pool_task->mutex);
  if (auto* arr = static_cast<mx_array*>(mx_signal_take_pending(c->on_sent))) {
    for (uint32_t i = 0; i < arr->count; ++i)
      out->push_back(*static_cast<mx_frame_packet**>(mx_array_at(arr, i)));
    mx_array_resize(arr, 0);
  }
  mx_mutex_unlock(cell->pool_task->mutex);
}

// At once while written packets wait, else at the next once-a-second job; decided under the
// task's mutex, where s_on_sent queues and schedules.
void sc_reschedule(mx_send_ctrl* c, int64_t now) {
  mx_cell* cell = c->cell;
  if (!cell->pool || !cell->pool_task || !mx_cell_is_started(cell))
    return;
  mx_mutex_lock(cell->pool_task->mutex);
  auto* front = c->on_sent ? static_cast<mx_array*>(c->on_sent->pending) : nullptr;
  int64_t due = std::min(c->next_history, c->next_report);
  int64_t delay = front && front->count ? 0 : std::clamp<int64_t>(due - now, 0, 1000);
  mx_pool_task_schedule(__func__, __LINE__, cell->pool, cell->pool_task,
                        static_cast<int32_t>(delay));
  mx_mutex_unlock(cell->pool_task->mutex);
}

void sc_run(mx_thread_pool*, mx_pool_task* task) {
  auto* c = static_cast<mx_send_ctrl*>(task->data);
  if (!c || !c->history)
    return;
  std::vector<mx_frame_packet*> sent;
  sc_take_sent(c, &sent);
  if (!sent.empty())
    mx_send_on_sent(c->shared.get(), c->history, sent.data(), static_cast<int32_t>(sent.size()));
  for (mx_frame_packet* p : sent)
    mx_frame_packet_unref(p);
  int64_t now = mx_transport_now_ms();
  if (now >= c->next_history) {
    {
      std::lock_guard<std::mutex> g(c->shared->lock);
      mx_packet_history_expire(c->history);
    }
    c->next_history = now + 1000;
  }
  if (now >= c->next_report) {
    mx_send_ctrl_report(c);
    c->next_report = now + 1000;
  }
  sc_reschedule(c, now);
}

void* sc_new(mx_cell* cell) {
  auto* c = new (std::nothrow) mx_send_ctrl();
  if (!c)
    return nullptr;
  c->cell = cell;
  // Every track's sender and the feedback's resends hand packets in from threads of their own:
  // a locked input takes one after the other, where a busy one refused the second unheard.
  cell->flags |= MX_CELL_POOL_TASK | MX_CELL_S_IN_LOCKED;
  cell->pool_run = sc_run;
  return c;
}

void sc_destroy(mx_cell* cell) {
  mx_send_ctrl* c = mx_send_ctrl_of(cell);
  if (!c)
    return;
  mx_send_release_global(c->shared.get());
  c->shared->session_in = nullptr;
  mx_packet_history_free(c->history);
  mx_net_state_free(c->net);
  mx_histogram_free(c->expected);
  mx_variant_release(c->last_stat);
  mx_variant_release(c->waiting_stat);
  delete c;
  cell->priv = nullptr;
}

int32_t sc_setup(mx_cell* cell, mx_variant_s* params) {
  mx_send_ctrl* c = mx_send_ctrl_of(cell);
  if (!c)
    return MX_EFAIL;
  c->session = cell->parent ? mx_cell_find_child(cell->parent, "session") : nullptr;
  if (!c->session) {
    MX_LOGE("'%s' finds no session.", cell->id);
    return MX_EFAIL;
  }
  c->shared->session_in = c->session->s_in;
  c->history = mx_packet_history_new("history-send", true);
  c->net = mx_net_state_new(true);
  c->expected = mx_histogram_new(5000, 3);
  if (!c->history || !c->net || !c->expected)
    return MX_EFAIL;
  c->net_stat = mx_cell_signal_new(cell, "s_net_stat");
  c->pre_sent = mx_cell_signal_new(cell, "s_pre_sent");
  // Written notices come from the network thread and from the sends that did not wait for it.
  c->on_sent = mx_cell_signal_new_locked(cell, "s_on_sent", nullptr);
  if (!c->net_stat || !c->pre_sent || !c->on_sent || !cell->s_in ||
      mx_signal_connect(cell->s_in, sc_on_in, cell) != 0 ||
      !mx_cell_signal_bind_ctx(cell, "s_reg_sender", sc_on_reg_sender, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_reg_netstat", sc_on_reg_netstat, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_reg_codec", sc_on_reg_codec, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_ack_packet", sc_on_ack, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_ack_range", sc_on_ack_range, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_update_rtt", sc_on_rtt, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_clr_pend", sc_on_clr_pend, cell))
    return MX_EFAIL;
  if (mx_signal_set_pending_array(c->on_sent, sc_ref, sc_unref) != 0 ||
      mx_cell_signal_pool_pending(cell, c->on_sent) != 0)
    return MX_EFAIL;
  mx_signal_block(c->on_sent, true);  // opened at start
  c->br_ctrl = sc_make_child(cell, params, "br-ctrl", "br-ctrl", nullptr);
  c->pacer = sc_make_child(cell, params, "pacer", "paced-sender", nullptr);
  if (!c->br_ctrl || !c->pacer)
    return MX_EFAIL;
  if (params)
    mx_vdict_set_ptr(params, "sender-net-state", c->net);
  if (mx_vdict_get_bool(params, "use-ack-retrans", false)) {
    c->retrans = sc_make_child(cell, params, "retrans_controller", "retrans-ctrl", nullptr);
    if (!c->retrans)
      return MX_EFAIL;
  }
  c->congestion = sc_make_child(cell, params, "congestion", "congestion-ctrl", params);
  if (!c->congestion || !c->congestion->s_out)
    return MX_EFAIL;
  mx_signal* rates = mx_cell_signal_get(c->pacer, "s_set_pacing_and_padding_rate");
  if (rates)
    mx_signal_link(c->congestion->s_out, rates);
  if (c->br_ctrl->s_in)
    mx_signal_link(c->congestion->s_out, c->br_ctrl->s_in);
  if (!mx_cell_property_new(cell, "send-stat", MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE))
    return MX_EFAIL;
  return 0;
}

int32_t sc_start(mx_cell* cell) {
  mx_send_ctrl* c = mx_send_ctrl_of(cell);
  if (!c || !c->history)
    return MX_EFAIL;
  mx_send_release_global(c->shared.get());
  cell_pool_signal(cell, c->on_sent, true);
  int64_t now = mx_transport_now_ms();
  c->next_history = c->next_report = now + 1000;
  sc_reschedule(c, now);
  return 0;
}

void sc_once(mx_cell* cell) {
  mx_send_ctrl* c = mx_send_ctrl_of(cell);
  if (!c)
    return;
  mx_variant_s* waiting = nullptr;
  {
    std::lock_guard<std::mutex> g(c->reg_lock);
    std::swap(waiting, c->waiting_stat);
  }
  if (!waiting)
    return;
  mx_property_set_value(mx_cell_property_find(cell, "send-stat"), waiting);
  mx_variant_release(waiting);
}

void sc_stop(mx_cell* cell) {
  mx_send_ctrl* c = mx_send_ctrl_of(cell);
  if (!c)
    return;
  cell_pool_signal(cell, c->on_sent, false);
  mx_send_release_global(c->shared.get());
}

}  // namespace

mx_send_ctrl* mx_send_ctrl_of(mx_cell* cell) {
  if (!cell || !cell->priv || !cell->cls || !mx_str_equal(cell->cls->name, "send-ctrl"))
    return nullptr;
  return static_cast<mx_send_ctrl*>(cell->priv);
}

void mx_send_ctrl_report(mx_send_ctrl* c) {
  if (!c || !c->history || !c->net)
    return;
  mx_variant_s* d = mx_variant_new_dict();
  mx_variant_s* d2 = mx_variant_new_dict();
  mx_net_stat record;
  {
    std::lock_guard<std::mutex> ng(c->net_lock);
    int32_t start = c->net->window_start;
    mx_vdict_set_int32(d, "seq_trans_start", start);
    {
      std::lock_guard<std::mutex> g(c->shared->lock);
      mx_packet_history_stat(c->history, d);
    }
    c->net->window_start = mx_vdict_get_int32(d, "seq_trans_start", start);
    mx_histogram_add(c->expected, mx_vdict_get_uint16(d, "expected_send", 0));
    mx_vdict_set_int32(d2, "seq_trans_start", start);
    mx_vdict_set_int32(d2, "seq_trans_move_forwards", mx_send_lagged_window(c->expected));
    mx_vdict_set_bool(d2, "is_retrans_counted", true);
    {
      std::lock_guard<std::mutex> g(c->shared->lock);
      mx_packet_history_stat(c->history, d2);
    }
    mx_vdict_set_float(d, "loss_pure", mx_vdict_get_float(d2, "loss_rate", 0.0f));
    mx_vdict_set_float(d, "loss_origin", mx_vdict_get_float(d2, "loss_rate_origin", 0.0f));
    mx_vdict_set_int32(d, "loss_origin_sends", mx_vdict_get_uint16(d2, "expected_send_origin", 0));
    mx_vdict_set_int32(d, "estimated_rate", c->net->stat.estimated_rate);
    mx_net_state_update(c->net, d);
    record = *mx_net_state_stat(c->net);
    mx_net_state_reset_window(c->net);
  }
  mx_bitrate_ctrl_set_rtt_jitter(c->br_ctrl, record.rtt_jitter_flag);
  std::vector<mx_signal*> stats;
  {
    std::lock_guard<std::mutex> g(c->reg_lock);
    stats = c->stat_signals;
  }
  mx_signal_emit(c->net_stat, &record);
  for (mx_signal* s : stats)
    mx_signal_emit(s, &record);
  {
    std::lock_guard<std::mutex> g(c->reg_lock);
    mx_variant_release(c->last_stat);
    mx_variant_release(c->waiting_stat);
    c->last_stat = mx_variant_retain(d);
    c->waiting_stat = mx_variant_retain(d);
  }
  mx_core_cell_notify(c->cell);
  mx_variant_release(d2);
  mx_variant_release(d);
}

const mx_cell_class mx_send_ctrl_class = {"send-ctrl", sc_new,  sc_destroy, sc_setup,
                                          sc_start,    sc_once, sc_stop};
