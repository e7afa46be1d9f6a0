#include "transport/mx_nack_ctrl.h"

#include <algorithm>

#include "base/mx_log.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_jitter_buffer.h"

bool mx_seq16_order::operator()(uint16_t a, uint16_t b) const {
  return a != b && mx_seq16_newer(b, a);
}

mx_nack_ctrl* mx_nack_ctrl_new() {
  return new (std::nothrow) mx_nack_ctrl();
}

void mx_nack_ctrl_free(mx_nack_ctrl* n) {
  if (!n)
    return;
  mx_histogram_free(n->reorder);
  delete n;
}

void mx_nack_ctrl_start(mx_nack_ctrl* n) {
  std::lock_guard<std::mutex> g(n->lock);
  if (!n->reorder)
    n->reorder = mx_histogram_new(10, 128);
}

void mx_nack_ctrl_stop(mx_nack_ctrl* n) {
  std::lock_guard<std::mutex> g(n->lock);
  n->list.clear();
  mx_histogram_free(n->reorder);
  n->reorder = nullptr;
  n->seen_first = false;
  n->scheduled = false;
  n->newest = 0;
  n->next_due = -1;
  n->rtt = -1;
  n->smoothed_rtt = -1.0;
  n->far.clear();
  n->left_set = false;
  n->left_run.clear();
}

namespace {

// P newer than the newest number, within its stream's numbering: what is missing before it
// enters the list (unless it would overfill it), and it becomes the newest.
void nack_advance(mx_nack_ctrl* n, uint16_t seq) {
  uint16_t oldest_kept = static_cast<uint16_t>(seq - 10000);
  for (auto it = n->list.begin(); it != n->list.end() && mx_seq16_newer(oldest_kept, it->first);)
    it = n->list.erase(it);
  uint32_t missing = static_cast<uint16_t>(seq - n->newest) - 1u;
  if (n->list.size() + missing > 1000) {
    n->list.clear();
    MX_LOGD("NACK list full, clearing NACK list and requesting keyframe.");
  } else {
    uint16_t allowance = 0;
    if (n->reorder && mx_histogram_count(n->reorder) > 0)
      allowance =
          static_cast<uint16_t>(mx_histogram_percentile(n->reorder, n->trend <= 0 ? 0.5f : 0.9f));
    const int64_t now = mx_transport_now_ms();
    for (uint16_t m = static_cast<uint16_t>(n->newest + 1); m != seq; ++m) {
      n->list[m] = {m, static_cast<uint16_t>(m + allowance), -1, 0, now};
      MX_LOGD("[NACK] Add to candidate nack list : Seq %hu", m);
    }
  }
  n->newest = seq;
}

// Whether `seq` follows `from` in a numbering, by no more than `most`.
bool nack_follows(uint16_t seq, uint16_t from, uint16_t most) {
  return mx_seq16_newer(seq, from) && static_cast<uint16_t>(seq - from) <= most;
}

// `seq`, far after the newest, is held aside. A run of them moves the stream: pictures lost
// more than the list holds (it is cleared); the sound's numbering restarted, where the stream
// goes on from the last (the numbers between the two numberings were never sent), the list
// kept, and the numbering left watched.
void nack_far(mx_nack_ctrl* n, uint16_t seq, uint16_t most) {
  if (!n->far.empty() && !nack_follows(seq, n->far.back(), most))
    n->far.clear();
  n->far.push_back(seq);
  if (n->far.size() < kMxNackRestartRun)
    return;
  if (most != kMxNackFarAudio) {
    std::vector<uint16_t> run;
    run.swap(n->far);
    for (uint16_t q : run)
      nack_advance(n, q);
    return;
  }
  MX_LOGI("[NACK] numbering restarted: seq %hu - %hu after %hu.", n->far.front(), seq, n->newest);
  n->left_set = true;
  n->left_from = n->newest;
  n->left_newest = n->newest;
  n->left_run.clear();
  n->left_silent = 0;
  n->newest = seq;
  n->far.clear();
}

// Whether `seq` continues the numbering the last restart left rather than the stream's: then
// it is held aside, and a run of them undoes the restart (forged packets were taken for one):
// the stream goes on from them, what is missing of its numbering noted.
bool nack_left(mx_nack_ctrl* n, uint16_t seq, uint16_t most) {
  if (!n->left_set)
    return false;
  if (!nack_follows(seq, n->left_newest, most) || nack_follows(seq, n->newest, most)) {
    if (++n->left_silent > kMxNackLeftWatch) {
      n->left_set = false;
      n->left_run.clear();
    }
    return false;
  }
  n->left_run.push_back(seq);
  n->left_newest = seq;
  n->left_silent = 0;
  if (n->left_run.size() < kMxNackRestartRun)
    return true;
  MX_LOGI("[NACK] numbering restart undone: seq %hu - %hu go on from %hu.", n->left_run.front(),
          seq, n->left_from);
  n->newest = n->left_from;
  n->left_set = false;
  std::vector<uint16_t> run;
  run.swap(n->left_run);
  for (uint16_t q : run)
    nack_advance(n, q);
  return true;
}

}  // namespace

bool mx_nack_ctrl_on_packet(mx_nack_ctrl* n, const mx_frame_packet* p) {
  if (!n || !p)
    return false;
  std::lock_guard<std::mutex> g(n->lock);
  const int32_t kind = mx_frame_packet_media_kind(p);
  if (kind != 2)
    n->rtt_addon = p->retrans_count < 6 ? 0.0 : static_cast<double>(p->up_max);
  if (p->up_max - p->up_min <= 150)
    n->trend = std::max(n->trend - 1, -20);
  else
    n->trend = std::min(n->trend + 1, 20);
  uint16_t seq = static_cast<uint16_t>(p->seq);
  if (!n->seen_first) {
    n->seen_first = true;
    n->newest = seq;
    n->scheduled = true;
    return true;
  }
  if (seq == n->newest)
    return false;
  const uint16_t most = kind == 1 ? kMxNackFarAudio : kMxNackFarOther;
  if (nack_left(n, seq, most))
    return false;
  if (mx_seq16_newer(n->newest, seq)) {
    n->list.erase(seq);
    if (!p->retransmitted && n->reorder)
      mx_histogram_add(n->reorder, static_cast<uint16_t>(n->newest - seq));
    return false;
  }
  if (static_cast<uint16_t>(seq - n->newest) > most) {
    nack_far(n, seq, most);
    return false;
  }
  n->far.clear();  // what was held aside was a stray
  nack_advance(n, seq);
  return false;
}

void mx_nack_ctrl_set_rtt(mx_nack_ctrl* n, int64_t v) {
  if (!n)
    return;
  std::lock_guard<std::mutex> g(n->lock);
  if (v < 50)
    v = 50;
  n->smoothed_rtt = n->smoothed_rtt < 0 ? static_cast<double>(v)
                                        : 0.3 * static_cast<double>(v) + 0.7 * n->smoothed_rtt;
  n->rtt = static_cast<int64_t>(n->smoothed_rtt) + static_cast<int64_t>(n->rtt_addon);
  MX_LOGD("[NACK-CTRL] rtt(ms) = %lld", static_cast<long long>(n->rtt));
}

namespace {

// Whether a resend asked for at `now` would come after the packet's place has been played past.
bool nack_too_late(const mx_nack_ctrl* n, const mx_nack_entry& e, int64_t now) {
  return n->usable_ms >= 0 && n->rtt >= 0 && now + n->rtt > e.noticed + n->usable_ms;
}

}  // namespace

std::vector<uint16_t> mx_nack_ctrl_process(mx_nack_ctrl* n, int64_t now, int64_t* next_delay) {
  std::vector<uint16_t> requests;
  if (!n)
    return requests;
  std::lock_guard<std::mutex> g(n->lock);
  std::vector<uint16_t> removals;
  for (auto& [seq, e] : n->list) {
    if (nack_too_late(n, e, now)) {
      removals.push_back(seq);
      continue;
    }
    // Unsigned, so that nothing is requested while the RTT is unknown.
    if (static_cast<uint64_t>(e.last_request + n->rtt) > static_cast<uint64_t>(now))
      continue;
    if (std::find(requests.begin(), requests.end(), seq) == requests.end())
      requests.push_back(seq);
    MX_LOGD("[NACK] Packet seq = %hu arrives late after RTT. Apply for retrans.", seq);
    if (e.requests >= 29)
      removals.push_back(seq);
    ++e.requests;
    e.last_request = now;
  }
  for (uint16_t seq : removals) {
    n->list.erase(seq);
    MX_LOGD("Sequence number %huremoved from NACK list due to max retries.", seq);
  }
  for (size_t i = 0; i < requests.size(); ++i)
    MX_LOGI("NACK Req [%u/%u] seq %hu", static_cast<unsigned>(i + 1),
            static_cast<unsigned>(requests.size()), requests[i]);
  n->next_due = n->next_due < 0 ? now + 10 : (n->next_due / 10 + 1) * 10;
  if (next_delay)
    *next_delay = std::max<int64_t>(0, n->next_due - now);
  return requests;
}

mx_retrans_ctrl* mx_retrans_ctrl_new() {
  return new (std::nothrow) mx_retrans_ctrl();
}

void mx_retrans_ctrl_free(mx_retrans_ctrl* r) {
  delete r;
}

void mx_retrans_ctrl_setup(mx_retrans_ctrl* r, mx_variant_s* d) {
  std::lock_guard<std::mutex> g(r->reg_lock);
  r->budget_kbps = mx_vdict_get_uint32(d, "resend_budget_br", 500);
  r->window_start = mx_vdict_get_uint32(d, "last_resend_stat_reset_time", 0);
  r->window_bytes = mx_vdict_get_uint32(d, "resend_bytes", 0);
  r->window_packets = mx_vdict_get_uint32(d, "resend_packet_nums", 0);
  r->max_resends = static_cast<uint16_t>(mx_vdict_get_uint32(d, "resend_max_counts", 10));
  r->rtt_delta = mx_vdict_get_uint32(d, "resend_rtt_delta_time", 20);
  r->lifetime = 10000;
  r->enabled = false;
}

void mx_retrans_ctrl_set_sender(mx_retrans_ctrl* r, uint32_t ssrc, mx_signal* time2resend) {
  std::lock_guard<std::mutex> g(r->reg_lock);
  if (time2resend)
    r->senders[ssrc] = time2resend;
  else
    r->senders.erase(ssrc);
}

int32_t mx_retrans_ctrl_register(mx_retrans_ctrl* r, mx_variant_s* d) {
  if (!r || mx_variant_type(d) != MX_VT_DICT)
    return MX_EFAIL;
  uint32_t ssrc = mx_vdict_get_uint32(d, "index", 0);
  auto* cell = static_cast<mx_cell*>(mx_vdict_get_ptr(d, "cell", nullptr));
  bool reg = mx_vdict_get_bool(d, "reg", false);
  mx_retrans_ctrl_set_sender(r, ssrc,
                             reg && cell ? mx_cell_signal_get(cell, "s_time2resend") : nullptr);
  return 0;
}

void mx_retrans_ctrl_set_params(mx_retrans_ctrl* r, mx_variant_s* d) {
  uint32_t budget = mx_vdict_get_uint32(d, "retrans_budget_kbps", 0);
  std::lock_guard<std::mutex> g(r->reg_lock);
  if (budget)
    r->budget_kbps = budget;
}

void mx_retrans_ctrl_set_resend(mx_retrans_ctrl* r, mx_variant_s* d) {
  std::lock_guard<std::mutex> g(r->lock);
  r->enabled = mx_vdict_get_bool(d, "is_enable_resend", false);
  r->max_resends = static_cast<uint16_t>(mx_vdict_get_uint32(d, "resend_max_counts", 0));
  r->rtt_delta = mx_vdict_get_uint32(d, "resend_rtt_delta_time", 0);
  r->lifetime = mx_vdict_get_uint32(d, "packet_history_buffer_size", 0);
}

void mx_retrans_ctrl_on_ack(mx_retrans_ctrl* r, const mx_frame_packet* p) {
  if (!r || !p)
    return;
  std::unique_lock<std::mutex> g(r->lock);
  if (!r->enabled)
    return;
  int64_t now = mx_transport_now_ms();
  uint32_t s = p->seq;
  if (!r->seen) {
    r->seen = true;
    r->newest = s;
    MX_LOGI("[packet_sender] recv first ack packet seq:%u", s);
    return;
  }
  bool added = false;
  if (mx_seq32_newer(s, r->newest)) {
    for (uint32_t m = r->newest + 1; m != s; ++m) {
      auto key = static_cast<int32_t>(m);
      if (!r->gaps.count(key)) {
        r->gaps[key] = {key, p->ssrc, now, 0, p->payload_len, 0};
        added = true;
      }
    }
    r->newest = s;
  } else {
    r->gaps.erase(static_cast<int32_t>(s));
    MX_LOGI("[packet_sender] recv disorder ack packet seq:%u newest:%u", s, r->newest);
  }
  if (!added)
    return;
  std::vector<std::pair<mx_signal*, uint16_t>> resends;
  {
    std::lock_guard<std::mutex> rg(r->reg_lock);
    for (auto it = r->gaps.begin(); it != r->gaps.end();) {
      mx_retrans_entry& e = it->second;
      if (now - e.first_seen >= r->lifetime || e.resends > r->max_resends) {
        it = r->gaps.erase(it);
        continue;
      }
      if (now >= e.last_resend + r->rtt_delta) {
        if (now - r->window_start >= 2000) {
          r->window_start = now;
          r->window_bytes = 0;
          r->window_packets = 0;
        }
        r->window_bytes += static_cast<uint32_t>(e.size);
        ++r->window_packets;
        if (static_cast<uint64_t>(r->budget_kbps) * 2000 >=
            static_cast<uint64_t>(r->window_bytes) * 8) {
          e.last_resend = now;
          ++e.resends;
          MX_LOGI("[mx_retrans_ctrl] retransmit packet, seq = %u.", static_cast<uint32_t>(e.seq));
          auto sender = r->senders.find(e.ssrc);
          if (sender != r->senders.end())
            resends.emplace_back(sender->second, static_cast<uint16_t>(e.seq));
        }
      }
      ++it;
    }
  }
  g.unlock();  // the packet senders take their own locks
  for (auto& [signal, seq] : resends)
    mx_signal_emit(signal, reinterpret_cast<void*>(static_cast<uintptr_t>(seq)));
}

// The cells.
namespace {

template <typename T>
T* priv_of(void* cell) {
  return cell ? static_cast<T*>(static_cast<mx_cell*>(cell)->priv) : nullptr;
}

void nack_run(mx_thread_pool* pool, mx_pool_task* task) {
  auto* cell = static_cast<mx_cell*>(task->data);
  auto* n = priv_of<mx_nack_ctrl>(cell);
  int64_t delay = 10;
  std::vector<uint16_t> req = mx_nack_ctrl_process(n, mx_transport_now_ms(), &delay);
  if (!req.empty()) {
    mx_variant_s* arr = mx_variant_new_array();
    for (uint16_t s : req) {
      mx_variant_s* v = mx_variant_new_uint16(s);
      mx_variant_array_append(arr, v);
      mx_variant_release(v);
    }
    mx_cell_signal_emit(cell, "s_send_nack", arr);
    mx_variant_release(arr);
  }
  mx_pool_task_schedule(__func__, __LINE__, pool, task, static_cast<int32_t>(delay));
}

int32_t nack_on_packet(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  if (mx_nack_ctrl_on_packet(priv_of<mx_nack_ctrl>(cell), static_cast<mx_frame_packet*>(data)) &&
      cell->pool_task)
    mx_pool_task_schedule(__func__, __LINE__, cell->pool, cell->pool_task, 0);
  return 0;
}

int32_t nack_on_rtt(void* ctx, void* data) {
  if (data)
    mx_nack_ctrl_set_rtt(priv_of<mx_nack_ctrl>(ctx), *static_cast<int64_t*>(data));
  return 0;
}

void* nack_new(mx_cell* cell) {
  cell->flags |= MX_CELL_POOL_TASK;
  cell->pool_run = nack_run;
  return mx_nack_ctrl_new();
}

void nack_destroy(mx_cell* cell) {
  mx_nack_ctrl_free(priv_of<mx_nack_ctrl>(cell));
  cell->priv = nullptr;
}

int32_t nack_setup(mx_cell* cell, mx_variant_s* params) {
  if (mx_vdict_get_bool(params, "conceal-audio", false))
    priv_of<mx_nack_ctrl>(cell)->usable_ms = kMxJbufDirectMostMs;
  if (cell->pool_task)
    cell->pool_task->data = cell;  // the run needs the cell to emit
  if (!mx_cell_signal_new(cell, "s_send_nack"))
    return MX_EFAIL;
  if (!mx_cell_signal_bind_ctx(cell, "s_on_received_pkt", nack_on_packet, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_set_recv_rtt", nack_on_rtt, cell))
    return MX_EFAIL;
  return 0;
}

int32_t nack_start(mx_cell* cell) {
  mx_nack_ctrl_start(priv_of<mx_nack_ctrl>(cell));
  return 0;
}

void nack_stop(mx_cell* cell) {
  mx_nack_ctrl_stop(priv_of<mx_nack_ctrl>(cell));
}

int32_t retrans_on_ack(void* ctx, void* data) {
  mx_retrans_ctrl_on_ack(priv_of<mx_retrans_ctrl>(ctx), static_cast<mx_frame_packet*>(data));
  return 0;
}
int32_t retrans_on_reg(void* ctx, void* data) {
  return mx_retrans_ctrl_register(priv_of<mx_retrans_ctrl>(ctx), static_cast<mx_variant_s*>(data));
}
int32_t retrans_on_params(void* ctx, void* data) {
  mx_retrans_ctrl_set_params(priv_of<mx_retrans_ctrl>(ctx), static_cast<mx_variant_s*>(data));
  return 0;
}
int32_t retrans_on_resend(void* ctx, void* data) {
  mx_retrans_ctrl_set_resend(priv_of<mx_retrans_ctrl>(ctx), static_cast<mx_variant_s*>(data));
  return 0;
}

void* retrans_new(mx_cell* cell) {
  cell->flags |= MX_CELL_POOL_TASK | MX_CELL_S_IN | MX_CELL_S_OUT;
  return mx_retrans_ctrl_new();
}

void retrans_destroy(mx_cell* cell) {
  mx_retrans_ctrl_free(priv_of<mx_retrans_ctrl>(cell));
  cell->priv = nullptr;
}

int32_t retrans_setup(mx_cell* cell, mx_variant_s* params) {
  mx_retrans_ctrl_setup(priv_of<mx_retrans_ctrl>(cell), params);
  if (!cell->s_in || mx_signal_connect(cell->s_in, retrans_on_ack, cell) != 0 ||
      !mx_cell_signal_bind_ctx(cell, "s_reg", retrans_on_reg, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_set_retrans_ctrl_params", retrans_on_params, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_set_resend_params", retrans_on_resend, cell))
    return MX_EFAIL;
  return 0;
}

}  // namespace

const mx_cell_class mx_nack_ctrl_class = {"nack-ctrl", nack_new, nack_destroy, nack_setup,
                                          nack_start,  nullptr,  nack_stop};
const mx_cell_class mx_retrans_ctrl_class = {
    "retrans-ctrl", retrans_new, retrans_destroy, retrans_setup, nullptr, nullptr, nullptr};
