#include "transport/mx_packet_sender.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/mx_array.h"
#include "base/mx_log.h"
#include "base/mx_mutex.h"
#include "base/mx_property.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_paced_sender.h"
#include "transport/mx_packet_buffer.h"
#include "transport/mx_send_ctrl.h"

namespace {

mx_frame_packet* packet_of_link(mx_dlist* link, bool global) {
  size_t off =
      global ? offsetof(mx_frame_packet, global_link) : offsetof(mx_frame_packet, sender_link);
  return reinterpret_cast<mx_frame_packet*>(reinterpret_cast<char*>(link) - off);
}

bool sender_linked(const mx_dlist* l) {
  return l->next && l->next != l;
}

void unlink_sender(mx_frame_packet* p) {
  if (sender_linked(&p->sender_link)) {
    mx_dlist_remove(&p->sender_link);
    mx_dlist_init(&p->sender_link);
    mx_frame_packet_unref(p);
  }
}

void unlink_global(mx_frame_packet* p) {
  if (sender_linked(&p->global_link)) {
    mx_dlist_remove(&p->global_link);
    mx_dlist_init(&p->global_link);
    mx_frame_packet_unref(p);
  }
}

// Every pending reference of a packet goes (shared lock held).
void drop_all_pending(mx_send_shared* sh, mx_frame_packet* p) {
  sh->pending_total -= p->pending_refs;
  p->pending_refs = 0;
  p->pending = 0;
  mx_frame_packet_ref(p);  // the links' references may be the last
  unlink_global(p);
  unlink_sender(p);
  mx_frame_packet_unref(p);
}

void clear_pending_locked(mx_packet_sender* s) {
  mx_send_shared* sh = s->shared;
  int32_t before = sh->pending_total;
  while (!mx_dlist_is_empty(&s->pending)) {
    mx_frame_packet* p = packet_of_link(s->pending.next, false);
    drop_all_pending(sh, p);
  }
  MX_LOGD("'%s' clear pending packets(%d/%d).", s->name, before, sh->pending_total);
}

// Parks a packet until the in-flight count falls (shared lock held).
void park(mx_packet_sender* s, mx_frame_packet* p) {
  mx_send_shared* sh = s->shared;
  if (!s->has_pending)
    return;
  if (sh->pending_total >= kMxMaxPending) {
    MX_LOGW("'%s' too many pending packets(%d).", s->name, sh->pending_total);
    clear_pending_locked(s);
  }
  if (p->pending_refs == 0) {
    mx_dlist_push_back(&s->pending, &p->sender_link);
    mx_frame_packet_ref(p);
    if (!p->in_transit) {
      mx_dlist_push_back(&sh->global, &p->global_link);
      mx_frame_packet_ref(p);
    }
  }
  ++sh->pending_total;
  ++p->pending_refs;
  p->pending = 1;
  s->counters.parked.fetch_add(1, std::memory_order_relaxed);
}

// A sound packet handed on well after the one before it is a stall a listener may hear: said
// with how long after its capture it went and how long of that it waited in the pacer, so that
// a late capture read (or encoding) and a late send tell themselves apart.
void note_sound_late(mx_packet_sender* s, const mx_frame_packet* p) {
  const int64_t now = mx_transport_now_ms();
  const int64_t after = s->sound_handed_ms ? now - s->sound_handed_ms : 0;
  s->sound_handed_ms = now;
  if (after > kMxSoundLateMs)
    MX_LOGI(
        "'%s' sound packet %u handed on %lld ms after the one before, %d ms after its "
        "capture, %lld ms of it in the pacer.",
        s->name, static_cast<unsigned>(p->seq), static_cast<long long>(after),
        static_cast<int>(static_cast<uint32_t>(now) - p->capture_time),
        static_cast<long long>(p->pacer_delay > 0 ? p->pacer_delay : 0));
}

// Hands a packet on to the session, or parks it.
void hand_on(mx_packet_sender* s, mx_frame_packet* p) {
  mx_msg* m = p->message;
  if (s->flags & MX_SENDER_AUDIO)
    m->flags |= MX_MSG_URGENT;
  m->aux = p->seq;  // the message's second sequence field
  bool out = false;
  {
    std::lock_guard<std::mutex> g(s->shared->lock);
    if (p->in_transit || ((s->flags & MX_SENDER_VIDEO) && s->shared->in_flight > kMxMaxInFlight)) {
      park(s, p);
    } else {
      ++s->shared->in_flight;
      out = true;
    }
  }
  if (out) {
    s->counters.packets.fetch_add(1, std::memory_order_relaxed);
    s->counters.bytes.fetch_add(static_cast<uint64_t>(mx_msg_len(m)), std::memory_order_relaxed);
  }
  if (out && (s->flags & MX_SENDER_AUDIO) && !p->retransmitted)
    note_sound_late(s, p);
  if (out && s->out)
    mx_signal_emit(s->out, m);
  if (s->sent_hook)
    s->sent_hook(s, m);
}

void to_pacer(mx_packet_sender* s, mx_frame_packet* p) {
  p->send_status = 101;
  if (s->ctrl_in)
    mx_signal_emit(s->ctrl_in, p);
}

struct expiry_ctx {
  mx_packet_sender* sender;
};

void expire_visit(void* ctx, mx_frame_packet* p) {
  auto* s = static_cast<expiry_ctx*>(ctx)->sender;
  std::lock_guard<std::mutex> g(s->shared->lock);
  if (p->pending_refs)
    drop_all_pending(s->shared, p);
}

}  // namespace

mx_send_shared::mx_send_shared() : session_in(nullptr) {
  mx_dlist_init(&global);
}

void mx_packet_sender_counters::clear() {
  for (std::atomic<uint64_t>* c : {&packets, &bytes, &nack_resends, &refused_resends,
                                   &padding_packets, &padding_bytes, &parked})
    c->store(0, std::memory_order_relaxed);
}

int32_t mx_packet_sender_init(mx_packet_sender* s,
                              uint32_t ssrc,
                              uint8_t flags,
                              mx_send_shared* shared) {
  if (!s || !shared)
    return MX_EFAIL;
  snprintf(s->name, sizeof s->name, "packet-sender-%u", ssrc);
  s->ring = mx_packet_buffer_new(s->name, 40960);
  if (!s->ring)
    return MX_EFAIL;
  mx_packet_buffer_set_ref(s->ring, mx_frame_packet_ref, mx_frame_packet_unref);
  s->ssrc = ssrc;
  s->flags = flags;
  s->shared = shared;
  mx_dlist_init(&s->pending);
  s->has_pending = true;
  s->net.rtt_max = -1;
  return 0;
}

void mx_packet_sender_cleanup(mx_packet_sender* s) {
  if (!s || !s->shared)
    return;
  {
    std::lock_guard<std::mutex> g(s->shared->lock);
    clear_pending_locked(s);
  }
  std::lock_guard<std::recursive_mutex> g(s->lock);
  mx_packet_buffer_free(s->ring);
  s->ring = nullptr;
}

void mx_packet_sender_drain(mx_packet_sender* s, mx_frame_packet* const* packets, int32_t n) {
  std::lock_guard<std::recursive_mutex> g(s->lock);
  int64_t now = mx_transport_now_ms();
  for (int32_t i = 0; i < n; ++i) {
    mx_frame_packet* p = packets[i];
    if (s->session && s->fill_seq)
      s->fill_seq(s->session, p);
    mx_packet_buffer_insert(s->ring, static_cast<uint16_t>(p->seq), static_cast<uint32_t>(now), p);
    if (s->flags & MX_SENDER_PACED) {
      to_pacer(s, p);
    } else {
      p->send_status = 100;
      hand_on(s, p);
    }
  }
}

int32_t mx_packet_sender_time2send(mx_packet_sender* s, uint16_t seq) {
  std::lock_guard<std::recursive_mutex> g(s->lock);
  mx_frame_packet* p = mx_packet_buffer_find(s->ring, seq);
  if (!p)
    return MX_ENOTFOUND;
  mx_msg* m = p->message;
  m->flags |= MX_MSG_ENCODED | MX_MSG_RAW;
  m->seq = p->seq;
  if (p->pacer_delay < 0) {
    p->pacer_delay += mx_transport_now_ms();
    if (p->pacer_delay < 0)
      p->pacer_delay += 4294967295LL;
  }
  MX_LOGD(
      "[on_time2send]-time2send2 packet seq = %u,     trans seq = %u, buf_len = %d, len = %d, "
      "type = %d cap_ts = %u retrans = %u.",
      p->seq, p->transport_seq, static_cast<int>(mx_msg_len(m)), p->payload_len, p->payload_type,
      p->capture_time, p->retransmitted);
  p->send_status = 100;
  if (!s->has_highest || mx_seq16_newer(seq, s->highest)) {
    s->highest = seq;
    s->has_highest = true;
  }
  hand_on(s, p);
  mx_frame_packet_unref(p);
  return 0;
}

void mx_packet_sender_nack(mx_packet_sender* s, uint16_t seq) {
  std::lock_guard<std::recursive_mutex> g(s->lock);
  mx_frame_packet* p = mx_packet_buffer_find(s->ring, seq);
  if (!p) {
    MX_LOGD("[on_nack]-resend packet not found: seq = %hu.", seq);
    return;
  }
  if (s->net.loss_origin > 0.8)
    s->net.loss_origin = 0.8;
  mx_packet_buffer_set_limit(s->ring, p->retrans_limit);
  int64_t now = mx_transport_now_ms();
  int64_t since = now - p->send_time;
  bool refuse = p->acked ||
                (p->retrans_refused < 10 && since < 3000 && p->retrans_count >= p->retrans_limit &&
                 since < 1.5 * static_cast<double>(s->net.rtt_max));
  if (refuse) {
    ++p->retrans_refused;
    s->counters.refused_resends.fetch_add(1, std::memory_order_relaxed);
    MX_LOGI("pkt reach max retransmission count: seq = %u. count = %u, reject = %hu.", p->seq,
            p->retrans_count, p->retrans_refused);
    mx_frame_packet_unref(p);
    return;
  }
  p->message->flags |= MX_MSG_ENCODED | MX_MSG_RAW;
  p->message->seq = p->seq;
  MX_LOGD("[on_nack]-resend packet seq = %u, trans seq = %u.", p->seq, p->transport_seq);
  p->retransmitted = 1;
  ++p->retrans_count;
  s->counters.nack_resends.fetch_add(1, std::memory_order_relaxed);
  if (s->flags & MX_SENDER_PACED) {
    to_pacer(s, p);
  } else {
    p->send_status = 100;
    hand_on(s, p);
  }
  mx_frame_packet_unref(p);
}

void mx_packet_sender_padding(mx_packet_sender* s, int32_t* budget) {
  if (!s || !budget || *budget <= 0)
    return;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  if (mx_packet_buffer_count(s->ring) == 0)
    return;
  std::vector<std::pair<uint16_t, int32_t>> picked;  // sequence number, payload length
  int32_t left = *budget;
  for (int32_t i = mx_packet_buffer_span(s->ring) - 1; i >= 0 && left > 0; --i) {
    int32_t st = 0;
    mx_frame_packet* p = mx_packet_buffer_at(s->ring, i, &st);
    if (!p)
      continue;
    uint16_t seq = static_cast<uint16_t>(p->seq);
    bool newer = !s->has_highest || mx_seq16_newer(seq, s->highest);
    if (!newer && p->payload_len <= left) {
      picked.emplace_back(seq, p->payload_len);
      left -= p->payload_len;
    }
    mx_frame_packet_unref(p);
  }
  for (const auto& [seq, len] : picked) {
    if (mx_packet_sender_time2send(s, seq) != 0)
      continue;
    s->counters.padding_packets.fetch_add(1, std::memory_order_relaxed);
    s->counters.padding_bytes.fetch_add(static_cast<uint64_t>(len), std::memory_order_relaxed);
  }
  *budget = left;
}

void mx_packet_sender_clear_pending(mx_packet_sender* s) {
  std::lock_guard<std::mutex> g(s->shared->lock);
  clear_pending_locked(s);
}

void mx_packet_sender_clr_pend(mx_packet_sender* s, uint32_t reason) {
  if (!s || !s->has_pending || !(s->flags & MX_SENDER_VIDEO))
    return;
  bool accepted = s->index == 1 ? reason == 3 : (reason == 1 || reason == 2);
  if (!accepted)
    return;
  std::lock_guard<std::mutex> g(s->shared->lock);
  if (s->shared->pending_total >= 512)
    clear_pending_locked(s);
}

void mx_packet_sender_expire(mx_packet_sender* s) {
  std::lock_guard<std::recursive_mutex> g(s->lock);
  int64_t now = mx_transport_now_ms();
  if (now <= 10000)
    return;
  expiry_ctx ctx{s};
  // Stored more than 10000 ms ago: a time stamp at or before now - 10001.
  mx_packet_buffer_discard_before(s->ring, static_cast<uint32_t>(now - 10001), expire_visit, &ctx);
}

void mx_send_remove_pending(mx_send_shared* sh, mx_frame_packet* p) {
  if (p->acked) {
    MX_LOGI("remove pending packet seq = %hu(ack:%d), total pending(%d:%d:%d).",
            static_cast<uint16_t>(p->seq), p->acked, sh->pending_total, p->pending_refs,
            sh->in_flight);
    drop_all_pending(sh, p);
    return;
  }
  if (p->pending_refs <= 0)
    return;
  --p->pending_refs;
  --sh->pending_total;
  if (p->pending_refs == 0) {
    p->pending = 0;
    mx_frame_packet_ref(p);
    unlink_global(p);
    unlink_sender(p);
    mx_frame_packet_unref(p);
  }
}

void mx_send_on_sent(mx_send_shared* sh,
                     mx_packet_history* history,
                     mx_frame_packet* const* pk,
                     int32_t n) {
  std::vector<mx_msg*> resend;
  {
    std::lock_guard<std::mutex> g(sh->lock);
    for (int32_t i = 0; i < n; ++i) {
      mx_frame_packet* p = pk[i];
      --sh->in_flight;
      p->in_transit = 0;
      mx_packet_history_onsend(history, p);
      if (p->pending_refs > 0) {
        mx_send_remove_pending(sh, p);
        if (p->pending_refs > 0) {
          ++sh->in_flight;
          mx_msg_ref(p->message);
          resend.push_back(p->message);
          unlink_global(p);
        }
      }
    }
    if (!mx_dlist_is_empty(&sh->global) && sh->in_flight < kMxMaxInFlight) {
      mx_frame_packet* q = packet_of_link(sh->global.next, true);
      mx_frame_packet_ref(q);
      unlink_global(q);
      if (q->acked) {
        MX_LOGI("[BUG-RETRANS]remove pending packet seq = %hu(ack:%d), total pending(%d:%d:%d).",
                static_cast<uint16_t>(q->seq), q->acked, sh->pending_total, q->pending_refs,
                sh->in_flight);
        drop_all_pending(sh, q);
      } else {
        ++sh->in_flight;
        mx_msg_ref(q->message);
        resend.push_back(q->message);
      }
      mx_frame_packet_unref(q);
    }
  }
  for (mx_msg* m : resend) {  // emitted outside the lock: the session may report at once
    if (sh->session_in)
      mx_signal_emit(sh->session_in, m);
    mx_msg_unref(m);
  }
}

void mx_send_clear_pending_list(mx_send_shared* sh, mx_dlist* head) {
  if (!sh || !head || !head->next)
    return;
  std::lock_guard<std::mutex> g(sh->lock);
  int32_t before = sh->pending_total;
  while (!mx_dlist_is_empty(head))
    drop_all_pending(sh, packet_of_link(head->next, false));
  MX_LOGD("clear detached pending packets(%d/%d).", before, sh->pending_total);
}

void mx_send_release_global(mx_send_shared* sh) {
  if (!sh)
    return;
  std::lock_guard<std::mutex> g(sh->lock);
  while (!mx_dlist_is_empty(&sh->global))
    drop_all_pending(sh, packet_of_link(sh->global.next, true));
}

// The cell "packet-sender".
namespace {

void ps_ref(void* p) {
  mx_frame_packet_ref(static_cast<mx_frame_packet*>(p));
}
void ps_unref(void* p) {
  mx_frame_packet_unref(static_cast<mx_frame_packet*>(p));
}

mx_cell* ps_channel_of(mx_cell* cell) {
  // packet sender, frame transport, stream, channel
  mx_cell* c = cell;
  for (int i = 0; i < 3 && c; ++i)
    c = c->parent;
  return c;
}

// The inputs queued on s_in, taken under the pool task's mutex; their references go with them.
void ps_take_inputs(mx_cell* cell, std::vector<mx_frame_packet*>* out) {
  if (!cell->s_in || !cell->pool_task)
    return;
  mx_mutex_lock(cell->pool_task->mutex);
  if (auto* arr = static_cast<mx_array*>(mx_signal_take_pending(cell->s_in))) {
    for (uint32_t i = 0; i < arr->count; ++i)
      out->push_back(*static_cast<mx_frame_packet**>(mx_array_at(arr, i)));
    mx_array_resize(arr, 0);
  }
  mx_mutex_unlock(cell->pool_task->mutex);
}

// The next pass: at once while inputs wait, else at the next expiry. Decided under the task's
// mutex, where s_in queues and schedules, so that a late input is never pushed back.
void ps_reschedule(mx_cell* cell, int64_t next_due, int64_t now) {
  if (!cell->pool || !cell->pool_task || !mx_cell_is_started(cell))
    return;
  mx_mutex_lock(cell->pool_task->mutex);
  auto* front = cell->s_in ? static_cast<mx_array*>(cell->s_in->pending) : nullptr;
  int64_t delay = front && front->count ? 0 : std::max<int64_t>(0, next_due - now);
  mx_pool_task_schedule(__func__, __LINE__, cell->pool, cell->pool_task,
                        static_cast<int32_t>(std::min<int64_t>(delay, 1000)));
  mx_mutex_unlock(cell->pool_task->mutex);
}

void ps_run(mx_thread_pool*, mx_pool_task* task) {
  auto* s = static_cast<mx_packet_sender*>(task->data);
  if (!s || !s->cell || !s->ring)
    return;
  std::vector<mx_frame_packet*> in;
  ps_take_inputs(s->cell, &in);
  if (!in.empty())
    mx_packet_sender_drain(s, in.data(), static_cast<int32_t>(in.size()));
  for (mx_frame_packet* p : in)
    mx_frame_packet_unref(p);
  int64_t now = mx_transport_now_ms();
  if (now >= s->next_expiry) {
    mx_packet_sender_expire(s);
    s->next_expiry = now + 1000;
  }
  ps_reschedule(s->cell, s->next_expiry, now);
}

mx_packet_sender* ps_ctx(void* ctx) {
  return mx_packet_sender_of(static_cast<mx_cell*>(ctx));
}

int32_t ps_on_time2send(void* ctx, void* data) {
  mx_packet_sender* s = ps_ctx(ctx);
  return s && s->ring ? mx_packet_sender_time2send(s, mx_pacer_data_seq(data)) : -1;
}

int32_t ps_on_nack(void* ctx, void* data) {
  mx_packet_sender* s = ps_ctx(ctx);
  if (!s || !s->ring)
    return MX_EFAIL;
  mx_packet_sender_nack(s, mx_pacer_data_seq(data));
  return 0;
}

int32_t ps_on_padding(void* ctx, void* data) {
  mx_packet_sender* s = ps_ctx(ctx);
  if (!s || !s->ring || !data)
    return MX_EFAIL;
  mx_packet_sender_padding(s, static_cast<int32_t*>(data));
  return 0;
}

int32_t ps_on_clr_pend(void* ctx, void* data) {
  mx_packet_sender* s = ps_ctx(ctx);
  if (!s || !data)
    return MX_EFAIL;
  mx_packet_sender_clr_pend(s, *static_cast<uint32_t*>(data));
  return 0;
}

int32_t ps_on_feedback(void* ctx, void* data) {
  mx_packet_sender* s = ps_ctx(ctx);
  return s && s->feedback ? s->feedback(ctx, data) : 0;
}

int32_t ps_on_packet_sent(void* ctx, void* data) {
  mx_packet_sender* s = ps_ctx(ctx);
  if (s && s->sent_hook && data)
    s->sent_hook(s, static_cast<mx_msg*>(data));
  return 0;
}

int32_t ps_on_net_stat(void* ctx, void* data) {
  mx_packet_sender* s = ps_ctx(ctx);
  if (!s || !data)
    return MX_EFAIL;
  std::lock_guard<std::recursive_mutex> g(s->lock);  // the NACK rule reads the copy
  s->net = *static_cast<const mx_net_stat*>(data);
  return 0;
}

constexpr const char* kCountersProperty = "send-counters";

// The property is refreshed from the counters each time it is read.
int32_t ps_on_counters_read(void* ctx, void*) {
  mx_packet_sender* s = ps_ctx(ctx);
  mx_property* p = s ? mx_cell_property_find(s->cell, kCountersProperty) : nullptr;
  mx_variant_s* d = p ? mx_property_peek(p) : nullptr;
  if (!d)
    return MX_EFAIL;
  const mx_packet_sender_counters& c = s->counters;
  mx_vdict_set_uint64(d, "packets", c.packets.load(std::memory_order_relaxed));
  mx_vdict_set_uint64(d, "bytes", c.bytes.load(std::memory_order_relaxed));
  mx_vdict_set_uint64(d, "nack-resends", c.nack_resends.load(std::memory_order_relaxed));
  mx_vdict_set_uint64(d, "refused-resends", c.refused_resends.load(std::memory_order_relaxed));
  mx_vdict_set_uint64(d, "padding-packets", c.padding_packets.load(std::memory_order_relaxed));
  mx_vdict_set_uint64(d, "padding-bytes", c.padding_bytes.load(std::memory_order_relaxed));
  mx_vdict_set_uint64(d, "parked", c.parked.load(std::memory_order_relaxed));
  mx_variant_release(d);
  return 0;
}

void* ps_new(mx_cell* cell) {
  auto* s = new (std::nothrow) mx_packet_sender();
  if (s)
    mx_packet_sender_cell_init(cell, s);
  return s;
}

void ps_destroy(mx_cell* cell) {
  mx_packet_sender* s = mx_packet_sender_of(cell);
  if (!s)
    return;
  mx_packet_sender_cleanup(s);
  delete s;
  cell->priv = nullptr;
}

void ps_reg_netstat(mx_packet_sender* s, bool reg) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_int32(d, "index", s->index);
  mx_vdict_set_bool(d, "reg", reg);
  mx_vdict_set_ptr(d, "s_on_net_stat", s->on_net_stat);
  if (reg)
    mx_vdict_set_ptr(d, "cell", s->cell);
  else
    mx_vdict_set_ptr(d, "pending", &s->pending);
  mx_cell_signal_emit(s->send_ctrl, "s_reg_netstat", d);
  mx_variant_release(d);
}

}  // namespace

mx_packet_sender* mx_packet_sender_of(mx_cell* cell) {
  if (!cell || !cell->priv || !cell->cls || !cell->cls->name ||
      strncmp(cell->cls->name, "packet-sender", 13) != 0)
    return nullptr;
  return static_cast<mx_packet_sender*>(cell->priv);
}

void mx_packet_sender_cell_init(mx_cell* cell, mx_packet_sender* s) {
  s->cell = cell;
  // Its packetizers hand packets in from the encoders' threads: one after the other.
  cell->flags |= MX_CELL_POOL_TASK | MX_CELL_S_IN_LOCKED | MX_CELL_S_OUT_LOCKED;
  cell->pool_run = ps_run;
}

int32_t mx_packet_sender_setup(mx_cell* cell, mx_variant_s* params) {
  mx_packet_sender* s = mx_packet_sender_of(cell);
  mx_cell* channel = ps_channel_of(cell);
  mx_cell* ctrl_cell = channel ? mx_cell_find_child(channel, "send-ctrl") : nullptr;
  mx_send_ctrl* ctrl = mx_send_ctrl_of(ctrl_cell);
  if (!s || !ctrl) {
    MX_LOGE("'%s' finds no send control.", cell->id);
    return MX_EFAIL;
  }
  uint8_t flags = 0;
  if (mx_vdict_get_bool(params, "audio", false))
    flags |= MX_SENDER_AUDIO;
  if (mx_vdict_get_bool(params, "video", false))
    flags |= MX_SENDER_VIDEO;
  if (mx_vdict_get_bool(params, "paced", true))
    flags |= MX_SENDER_PACED;
  if (mx_packet_sender_init(s, mx_vdict_get_uint32(params, "ssrc", 0), flags, ctrl->shared.get()) !=
      0)
    return MX_EFAIL;
  s->shared_keep = ctrl->shared;
  s->has_pending = false;  // made at start, while the send control has a pacer
  s->send_ctrl = ctrl_cell;
  s->uin = mx_vdict_get_uint64(params, "uin", 0);
  s->index = mx_vdict_get_int32(params, "index", 0);
  s->remote_ssrc = mx_vdict_get_uint32(params, "remote-ssrc", 0);
  s->session = mx_vdict_get_ptr(params, "session", nullptr);
  s->fill_seq = reinterpret_cast<void (*)(void*, mx_frame_packet*)>(
      mx_vdict_get_ptr(params, "fill_seq_num", nullptr));
  s->out = cell->s_out;
  s->ctrl_in = ctrl_cell->s_in;
  s->ack_packet = mx_cell_signal_get(ctrl_cell, "s_ack_packet");
  s->ack_range = mx_cell_signal_get(ctrl_cell, "s_ack_range");
  s->update_rtt = mx_cell_signal_get(ctrl_cell, "s_update_rtt");
  s->on_net_stat = mx_cell_signal_bind_ctx(cell, "s_on_net_stat", ps_on_net_stat, cell);
  if (!s->on_net_stat || !cell->s_in ||
      !mx_cell_signal_bind_ctx(cell, "s_clr_pend", ps_on_clr_pend, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_time2send", ps_on_time2send, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_time2sendpadding", ps_on_padding, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_time2resend", ps_on_nack, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_nack", ps_on_nack, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_feedback", ps_on_feedback, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_packet_sent", ps_on_packet_sent, cell))
    return MX_EFAIL;
  if (mx_signal_set_pending_array(cell->s_in, ps_ref, ps_unref) != 0 ||
      mx_cell_signal_pool_pending(cell, cell->s_in) != 0)
    return MX_EFAIL;
  mx_property* counters = mx_cell_property_new_dict(cell, kCountersProperty, MX_PROPERTY_READABLE);
  if (!counters || mx_property_on_read(counters, ps_on_counters_read, cell) != 0)
    return MX_EFAIL;
  s->counters.clear();
  mx_signal_block(cell->s_in, true);  // opened at start
  return 0;
}

int32_t mx_packet_sender_start(mx_cell* cell) {
  mx_packet_sender* s = mx_packet_sender_of(cell);
  mx_send_ctrl* ctrl = s ? mx_send_ctrl_of(s->send_ctrl) : nullptr;
  if (!s || !ctrl)
    return MX_EFAIL;
  if (ctrl->pacer) {
    mx_dlist_init(&s->pending);
    s->has_pending = true;
    ps_reg_netstat(s, true);
  }
  cell_pool_signal(cell, cell->s_in, true);
  int64_t now = mx_transport_now_ms();
  s->next_expiry = now + 1000;
  ps_reschedule(cell, s->next_expiry, now);
  return 0;
}

void mx_packet_sender_stop(mx_cell* cell) {
  mx_packet_sender* s = mx_packet_sender_of(cell);
  if (!s)
    return;
  cell_pool_signal(cell, cell->s_in, false);
  {
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (s->ring)
      mx_packet_buffer_clear(s->ring);
    s->has_highest = false;
    s->highest = 0;
  }
  s->counters.clear();
  if (s->has_pending && s->send_ctrl) {
    ps_reg_netstat(s, false);  // the send control takes the pending list over
    s->has_pending = false;
  }
}

const mx_cell_class mx_packet_sender_class = {
    "packet-sender",        ps_new,  ps_destroy,           mx_packet_sender_setup,
    mx_packet_sender_start, nullptr, mx_packet_sender_stop};
