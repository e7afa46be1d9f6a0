#include "transport/mx_paced_sender.h"

#include <algorithm>

#include "base/mx_log.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"
#include "transport/mx_cc_decision.h"
#include "transport/mx_frame_packet.h"

bool mx_pacer_order::operator()(const mx_pacer_entry& a, const mx_pacer_entry& b) const {
  int pa = a.flags & 0xF, pb = b.flags & 0xF;
  if (pa != pb)
    return pa < pb;
  if (a.capture_time != b.capture_time)
    return mx_seq64_newer(static_cast<uint64_t>(b.capture_time),
                          static_cast<uint64_t>(a.capture_time));
  if (a.refused != b.refused)
    return a.refused > b.refused;
  if (a.retrans != b.retrans)
    return a.retrans > b.retrans;
  if (a.seq != b.seq)
    return mx_seq16_newer(b.seq, a.seq);
  return a.order < b.order;
}

namespace {

int64_t now_us() {
  return mx_transport_now_ms() * 1000;
}

// Budgets grow with the time since the last run, never past 500 ms of the rate.
void refill(int64_t* budget, int64_t* maximum, int32_t kbps, int64_t elapsed_ms) {
  *maximum = static_cast<int64_t>(kbps) * 500 / 8;
  *budget = std::clamp(*budget, -*maximum, *maximum);
  int64_t add = static_cast<int64_t>(kbps) * elapsed_ms / 8;
  *budget = *budget < 0 ? std::min(*budget + add, *maximum) : std::min(add, *maximum);
}

bool find_sender(mx_pacer* p, uint32_t ssrc, mx_pacer_sender* out) {
  std::lock_guard<std::mutex> g(p->reg_lock);
  auto it = p->senders.find(ssrc);
  if (it == p->senders.end())
    return false;
  *out = it->second;
  return true;
}

}  // namespace

mx_pacer* mx_pacer_new() {
  auto* p = new (std::nothrow) mx_pacer();
  if (p)
    std::fill(std::begin(p->priority), std::end(p->priority), 0);
  return p;
}

void mx_pacer_free(mx_pacer* p) {
  delete p;
}

void mx_pacer_open(mx_pacer* p) {
  std::lock_guard<std::mutex> g(p->lock);
  p->queue.clear();
  p->queue_open = true;
}

void mx_pacer_close(mx_pacer* p) {
  std::lock_guard<std::mutex> g(p->lock);
  p->queue.clear();
  p->queue_open = false;
}

void mx_pacer_add_sender(mx_pacer* p,
                         uint32_t ssrc,
                         uint8_t prio,
                         mx_signal* send,
                         mx_signal* padding) {
  std::lock_guard<std::mutex> g(p->reg_lock);
  p->senders[ssrc] = {ssrc, send, padding};
  p->priority[prio] = ssrc;
}

void mx_pacer_remove_sender(mx_pacer* p, uint32_t ssrc, uint8_t prio) {
  std::lock_guard<std::mutex> g(p->reg_lock);
  p->senders.erase(ssrc);
  p->priority[prio] = -1;
}

int32_t mx_pacer_register(mx_pacer* p, mx_variant_s* d) {
  if (!p || mx_variant_type(d) != MX_VT_DICT)
    return MX_EFAIL;
  uint32_t ssrc = mx_vdict_get_uint32(d, "index", 0);
  uint8_t prio = mx_vdict_get_uint8(d, "padding_priority", 0);
  if (!mx_vdict_get_bool(d, "reg", false)) {
    mx_pacer_remove_sender(p, ssrc, prio);
    return 0;
  }
  auto* cell = static_cast<mx_cell*>(mx_vdict_get_ptr(d, "cell", nullptr));
  if (!cell)
    return MX_EFAIL;
  mx_pacer_add_sender(p, ssrc, prio, mx_cell_signal_get(cell, "s_time2send"),
                      mx_cell_signal_get(cell, "s_time2sendpadding"));
  return 0;
}

void mx_pacer_set_decision(mx_pacer* p, const mx_cc_decision* d) {
  if (!p || !d)
    return;
  std::lock_guard<std::mutex> g(p->lock);
  p->pacing_kbps = static_cast<int32_t>(d->pacing_rate);
  p->padding_kbps = static_cast<int32_t>(d->padding_rate);
  p->flight_bytes = static_cast<int32_t>(d->flight_bytes);
  p->unsent_bytes = d->unsent_bytes;
  p->loss_word = d->loss;
  p->alg_type = d->alg_type;
}

void mx_pacer_set_cwnd(mx_pacer* p, int64_t cwnd) {
  std::lock_guard<std::mutex> g(p->lock);
  p->cwnd = cwnd;
}

void mx_pacer_set_outstanding(mx_pacer* p, int64_t bytes) {
  std::lock_guard<std::mutex> g(p->lock);
  p->outstanding = bytes;
}

void mx_pacer_set_interval(mx_pacer* p, int64_t ms) {
  std::lock_guard<std::mutex> g(p->lock);
  p->interval_ms = ms;
}

bool mx_pacer_insert(mx_pacer* p, mx_frame_packet* pk) {
  if (!p || !pk)
    return false;
  int64_t tick = mx_transport_now_ms();
  mx_pacer_entry e{};
  e.ssrc = pk->ssrc;
  e.seq = static_cast<uint16_t>(pk->seq);
  e.capture_time = pk->capture_time;
  e.flags = static_cast<uint8_t>((pk->priority & 0xF) | (pk->retransmitted ? 0x10 : 0));
  e.retrans = pk->retrans_count;
  e.refused = pk->retrans_refused;
  e.size = pk->header_len + pk->payload_len + pk->ext_len;
  if (pk->pacer_delay == 0)
    pk->pacer_delay = -tick;
  std::lock_guard<std::mutex> g(p->lock);
  if (!p->queue_open)
    return false;
  e.order = ++p->entries;
  p->bytes_since_report += e.size;
  p->payload_total += pk->payload_len;
  if (tick - p->last_report_ms > p->report_period_ms) {
    int64_t interval = tick - p->last_report_ms;
    MX_LOGI(
        "congestion ctrl measurement[pacer queue] packet seq = %u, size of pacer queue = %u, byte "
        "= %llu, interval = %llu, ssrc = %u.@ %llu @ %u @ %u",
        e.seq, static_cast<unsigned>(p->queue.size()),
        static_cast<unsigned long long>(p->bytes_since_report),
        static_cast<unsigned long long>(interval), e.ssrc, static_cast<unsigned long long>(tick),
        static_cast<unsigned>(p->queue.size()),
        static_cast<unsigned>(p->bytes_since_report * 8 / (interval ? interval : 1)));
    p->bytes_since_report = 0;
    p->last_report_ms = tick;
  }
  bool was_empty = p->queue.empty();
  p->queue_len_at_insert = static_cast<int64_t>(p->queue.size());
  p->queue.insert(e);
  return was_empty;
}

int64_t mx_pacer_run(mx_pacer* p) {
  if (!p)
    return -1;
  std::unique_lock<std::mutex> g(p->lock);
  int64_t start = now_us();
  int64_t elapsed = (start - p->prev_run_us + 500) / 1000;
  if (elapsed > 2000)
    elapsed = 2000;
  if (elapsed > 0) {
    refill(&p->media_budget, &p->media_max, p->pacing_kbps, elapsed);
    refill(&p->padding_budget, &p->padding_max, p->padding_kbps, elapsed);
    p->prev_run_us = start;
  }
  while (!p->queue.empty() && (p->cwnd < 0 || p->outstanding < p->cwnd) && p->media_budget > 0) {
    mx_pacer_entry e = *p->queue.begin();
    p->queue.erase(p->queue.begin());
    mx_pacer_sender s;
    if (!find_sender(p, e.ssrc, &s) || !s.time2send)
      continue;  // its sender is gone: dropped, not counted
    g.unlock();  // the sender takes its own locks
    int32_t rc = mx_signal_emit(s.time2send, mx_pacer_seq_data(e.seq));
    g.lock();
    if (rc == 0) {
      e.flags |= 0x20;
      p->outstanding += e.size;
      p->media_budget = std::max(p->media_budget - e.size, -p->media_max);
      p->padding_budget = std::max(p->padding_budget - e.size, -p->padding_max);
    }
  }
  if (p->padding_budget > 0 && (p->cwnd < 0 || p->outstanding < p->cwnd)) {
    size_t registered;
    {
      std::lock_guard<std::mutex> r(p->reg_lock);
      registered = p->senders.size();
    }
    size_t visited = 0;
    for (int slot = 0; slot < 256 && visited < registered; ++slot) {
      int64_t ssrc = p->priority[slot];
      mx_pacer_sender s;
      if (ssrc < 0 || !find_sender(p, static_cast<uint32_t>(ssrc), &s))
        continue;
      ++visited;
      if (!s.time2sendpadding)
        continue;
      int32_t budget = static_cast<int32_t>(std::min<int64_t>(p->padding_budget, INT32_MAX));
      int32_t before = budget;
      g.unlock();
      mx_signal_emit(s.time2sendpadding, &budget);
      g.lock();
      int64_t consumed = before - budget;
      p->outstanding += consumed;
      p->padding_budget = std::max(p->padding_budget - consumed, -p->padding_max);
      if (budget < 0)
        break;
      if (budget < p->flight_bytes) {
        MX_LOGI("flight data is too big, don't send any packet (remain %d, flight %d)", budget,
                p->flight_bytes);
        break;
      }
    }
  }
  if (p->queue.empty())
    return -1;
  int64_t took_ms = (now_us() - start + 500) / 1000;
  return std::max(p->interval_ms, took_ms);
}

size_t mx_pacer_queue_size(mx_pacer* p) {
  std::lock_guard<std::mutex> g(p->lock);
  return p->queue.size();
}

// The cell "paced-sender".
namespace {

mx_pacer* pacer_of(mx_cell* cell) {
  return cell ? static_cast<mx_pacer*>(cell->priv) : nullptr;
}

void pacing_run(mx_thread_pool* pool, mx_pool_task* task) {
  auto* p = static_cast<mx_pacer*>(task->data);
  int64_t delay = mx_pacer_run(p);
  if (delay >= 0)
    mx_pool_task_schedule(__func__, __LINE__, pool, task, static_cast<int32_t>(delay));
}

int32_t on_in(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  if (mx_pacer_insert(pacer_of(cell), static_cast<mx_frame_packet*>(data)) && cell->pool_task)
    mx_pool_task_schedule(__func__, __LINE__, cell->pool, cell->pool_task, 0);
  return 0;
}

int32_t on_reg(void* ctx, void* data) {
  return mx_pacer_register(pacer_of(static_cast<mx_cell*>(ctx)), static_cast<mx_variant_s*>(data));
}

int32_t on_rates(void* ctx, void* data) {
  mx_pacer_set_decision(pacer_of(static_cast<mx_cell*>(ctx)),
                        static_cast<const mx_cc_decision*>(data));
  return 0;
}

int32_t on_cwnd(void* ctx, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  mx_pacer_set_cwnd(pacer_of(static_cast<mx_cell*>(ctx)), mx_vdict_get_int64(d, "cwnd", -1));
  return 0;
}

int32_t on_outstanding(void* ctx, void* data) {
  if (data)
    mx_pacer_set_outstanding(pacer_of(static_cast<mx_cell*>(ctx)), *static_cast<int64_t*>(data));
  return 0;
}

int32_t on_interval(void* ctx, void* data) {
  if (data)
    mx_pacer_set_interval(pacer_of(static_cast<mx_cell*>(ctx)), *static_cast<int64_t*>(data));
  return 0;
}

void* pacer_new(mx_cell* cell) {
  cell->flags |= MX_CELL_POOL_TASK | MX_CELL_S_IN_LOCKED;  // fed from the senders' threads
  cell->pool_run = pacing_run;
  return mx_pacer_new();
}

void pacer_destroy(mx_cell* cell) {
  mx_pacer_free(pacer_of(cell));
  cell->priv = nullptr;
}

int32_t pacer_setup(mx_cell* cell, mx_variant_s*) {
  if (!mx_cell_signal_bind_locked(cell, "s_reg", on_reg) ||
      !mx_cell_signal_bind_ctx(cell, "s_set_pacing_and_padding_rate", on_rates, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_set_cwnd", on_cwnd, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_update_outstanding_bytes", on_outstanding, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_update_pacer_cycle_interval", on_interval, cell) ||
      !cell->s_in || mx_signal_connect(cell->s_in, on_in, cell) != 0)
    return MX_EFAIL;
  return 0;
}

int32_t pacer_start(mx_cell* cell) {
  mx_pacer* p = pacer_of(cell);
  if (!p)
    return MX_EFAIL;
  mx_pacer_open(p);
  return 0;
}

void pacer_stop(mx_cell* cell) {
  if (mx_pacer* p = pacer_of(cell))
    mx_pacer_close(p);
}

}  // namespace

const mx_cell_class mx_paced_sender_class = {"paced-sender", pacer_new, pacer_destroy, pacer_setup,
                                             pacer_start,    nullptr,   pacer_stop};
