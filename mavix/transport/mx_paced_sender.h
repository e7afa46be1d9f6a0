// The channel's pacer: a descriptor per queued packet in priority order, released to its packet
// sender (s_time2send) within the media budget of the pacing rate and the congestion window,
// and padding requests (s_time2sendpadding) within the padding budget; 500 ms budgets.
// Everything a pacer holds is guarded by its own lock, the previous-run time included.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

struct mx_cc_decision;
struct mx_cell_class;
struct mx_cell;
struct mx_frame_packet;
struct mx_signal;
struct mx_variant_s;

struct mx_pacer_entry {
  int64_t order;
  uint32_t ssrc;
  uint16_t seq;
  int64_t capture_time;
  int64_t size;
  uint16_t retrans;
  uint16_t refused;
  uint8_t flags;  // bits 0-3 priority class, bit 4 retransmitted, bit 5 released
};

struct mx_pacer_order {
  bool operator()(const mx_pacer_entry& a, const mx_pacer_entry& b) const;
};

struct mx_pacer_sender {
  uint32_t ssrc;
  mx_signal* time2send;
  mx_signal* time2sendpadding;
};

struct mx_pacer {
  std::mutex lock;      // queue, budgets, rates and the previous-run time
  std::mutex reg_lock;  // the sender map and the priority slots
  std::map<uint32_t, mx_pacer_sender> senders;
  int64_t priority[256];
  std::set<mx_pacer_entry, mx_pacer_order> queue;
  bool queue_open;
  int64_t interval_ms = 5;
  int64_t cwnd = -1;
  int64_t outstanding = 0;
  int32_t pacing_kbps = 10000;
  int32_t padding_kbps = 0;
  int32_t flight_bytes = 0;
  uint32_t unsent_bytes = 0, loss_word = 0;
  uint8_t alg_type = 0;
  int64_t media_budget = 0, media_max = 0;
  int64_t padding_budget = 0, padding_max = 0;
  int64_t prev_run_us = 0;
  int64_t entries = 0;
  int64_t payload_total = 0;
  int64_t queue_len_at_insert = 0;
  int64_t bytes_since_report = 0;
  int64_t last_report_ms = 0;
  int64_t report_period_ms = 1000;
};

mx_pacer* mx_pacer_new();
void mx_pacer_free(mx_pacer* p);
void mx_pacer_open(mx_pacer* p);
void mx_pacer_close(mx_pacer* p);
// Registration as the s_reg dict carries it; the signals come from the sender cell.
int32_t mx_pacer_register(mx_pacer* p, mx_variant_s* dict);
// The same with the two signals given directly.
void mx_pacer_add_sender(mx_pacer* p,
                         uint32_t ssrc,
                         uint8_t padding_priority,
                         mx_signal* send,
                         mx_signal* padding);
void mx_pacer_remove_sender(mx_pacer* p, uint32_t ssrc, uint8_t padding_priority);
void mx_pacer_set_decision(mx_pacer* p, const mx_cc_decision* d);
void mx_pacer_set_cwnd(mx_pacer* p, int64_t cwnd);
void mx_pacer_set_outstanding(mx_pacer* p, int64_t bytes);
void mx_pacer_set_interval(mx_pacer* p, int64_t ms);
// Queues a packet; true when the queue was empty (the pacing run is due at once).
bool mx_pacer_insert(mx_pacer* p, mx_frame_packet* packet);
// One pacing run; the delay in ms after which the next is due, or -1 when the queue is empty.
int64_t mx_pacer_run(mx_pacer* p);
size_t mx_pacer_queue_size(mx_pacer* p);

// Sequence numbers and byte budgets travel in the signal's data word.
inline void* mx_pacer_seq_data(uint16_t seq) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(seq));
}
inline uint16_t mx_pacer_data_seq(void* data) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
}

extern const mx_cell_class mx_paced_sender_class;
