// "mbbr": the bottleneck-bandwidth and round-trip controller. Acknowledged packets are summed
// over 100 ms ticks; each tick feeds the core (sample windows and the state machine
// startup -> drain -> probe_bw <-> rtt_check setting the gains) and the rate logic (target,
// pacing and encoder rates, retransmission time-out, network status, congestion coefficient).
#pragma once

#include <cstdint>
#include <mutex>

#include "transport/mx_cc_decision.h"
#include "transport/mx_congestion_ctrl.h"
#include "transport/mx_packet_history.h"

struct mx_cell_class;
struct mx_cell;
struct mx_signal;

// A fixed ring of samples: held inline, nothing allocated per tick.
template <typename T, int N>
struct mx_mbbr_ring {
  T v[N];
  int32_t head = 0, count = 0;
  T& at(int32_t i) { return v[(head + i) % N]; }
  const T& at(int32_t i) const { return v[(head + i) % N]; }
  bool push(const T& x) {
    if (count >= N)
      return false;
    v[(head + count) % N] = x;
    ++count;
    return true;
  }
  void pop_front() {
    head = (head + 1) % N;
    --count;
  }
  void clear() { head = count = 0; }
};

constexpr int32_t kMbbrWindowSize = 4000;

struct mx_mbbr_rtt_sample {
  int64_t time;
  uint32_t rtt;
};
struct mx_mbbr_bw_sample {
  int64_t time;
  uint32_t bw;
};
struct mx_mbbr_net_info {
  int64_t time;
  uint32_t loss, min_rtt, avg_rtt, avg_bw;
};

enum mx_mbbr_state : int32_t {
  kMbbrStartup = 0,
  kMbbrDrain = 1,
  kMbbrProbeBw = 2,
  kMbbrRttCheck = 4,
};

struct mx_mbbr_input {
  uint32_t loss1 = 0, loss2 = 0;  // 1/100 %
  uint32_t rtt_min = 0, rtt_avg = 0;
  uint32_t recv_bw = 0;  // bit/s
  uint32_t est_rate = 0;
  uint32_t flight = 0;
  uint32_t unsent = 0;
};

struct mx_mbbr_output {
  uint32_t target = 0;  // after the loss correction, bit/s
  uint32_t pacing = 0;  // bit/s
  uint32_t codec = 0;   // bit/s
  uint32_t rto = 0;     // ms
  uint32_t flight = 0;
  uint32_t loss = 0;  // 1/100 %
  uint32_t status = 100;
  uint32_t coef = 100;
};

struct mx_mbbr_ctrl {
  // RTT filter.
  bool rtt_seen = false;
  int64_t rtt_smoothed = 0, rtt_minimum = 0, rtt_deviation = 0;
  // Rate logic.
  uint32_t cap = 1500000, target = 1500000;
  uint32_t bw_limit = 6000000, bw_limit2 = 6000000;
  uint32_t status = 100, coef = 100;
  uint32_t c2 = 10;
  uint32_t remembered_loss = 0;
  int64_t smooth_l1 = -1, smooth_l2 = -1;
  int64_t smooth_flight = 0, smooth_bdp = 0, smooth_unsent = 0;
  uint32_t prev_out_loss = 0;
  // Core.
  double pacing_gain = 1.5, window_gain = 1.5;
  double probe_offset = 0.5;
  int32_t state = kMbbrStartup;
  uint32_t full_bw = 0;
  int32_t full_bw_count = 0;
  uint64_t drain_limit = 0;
  int32_t drain_round = 0;
  int32_t cycle = 0;
  int64_t check_deadline = 0, gap_time = 0;
  int64_t check_time = 0;
  int32_t check_records = 0, check_ticks = 0;
  double check_offset = 0;
  bool check_set = false, check_flag = false, rtt_bump = false;
  uint32_t remembered_bw = 0;  // the measured average, refreshed every 41 ticks
  uint64_t ticks = 0;
  uint32_t mea_min_rtt = 0, mea_max_rtt = 0, mea_avg_rtt = 0, filtered_rtt = 0, jitter = 0;
  uint32_t mea_min_bw = 0, mea_max_bw = 0, mea_avg_bw = 0;
  uint32_t mea_loss = 0, prev_mea_loss = 0, spread = 0;
  uint32_t core_smooth_loss = 0;
  int64_t last_change = 0;
  mx_mbbr_ring<mx_mbbr_rtt_sample, kMbbrWindowSize> rtt_window;
  mx_mbbr_ring<mx_mbbr_bw_sample, kMbbrWindowSize> bw_window;
  mx_mbbr_ring<mx_mbbr_net_info, kMbbrWindowSize> net_info;
};

// The acknowledged packet as the controller reads it.
struct mx_mbbr_ack {
  uint16_t size;
  int32_t payload_type;
  uint32_t ssrc;
  int64_t arrival_time;
};

// What the cell reads around each tick: the record from "s_on_net_stat", the statistics dict's
// loss, bytes in flight and bytes not yet sent.
struct mx_mbbr_env {
  mx_net_stat stat{};
  double loss_origin = 0;
  uint32_t flight = 0;
  uint32_t unsent = 0;
};

struct mx_mbbr {
  mx_congestion_ctrl base{};  // first, for the base's entries
  mx_mbbr_ctrl ctrl;
  mx_signal* on_net_stat = nullptr;
  // The statistics record arrives on the send control's report job, the acknowledgements on the
  // feedback's pool thread.
  std::mutex net_lock;
  mx_net_stat net{};
  mx_cell* send_ctrl = nullptr;  // found at start on the core thread
  // The current tick.
  uint32_t packets = 0;
  uint64_t bytes = 0;
  int64_t span = 0;
  int64_t last_arrival = 0;
  int64_t start_time = 0;
  int64_t last_decision = 0;
  uint32_t last_recv_bw = 0;  // the receive bandwidth of the latest tick
  uint64_t ticks = 0;
};

void mx_mbbr_ctrl_init(mx_mbbr_ctrl* c, int64_t now);
// One controller tick.
void mx_mbbr_ctrl_tick(mx_mbbr_ctrl* c, const mx_mbbr_input& in, int64_t now, mx_mbbr_output* out);
// The decision record of one tick's output.
void mx_mbbr_fill_decision(const mx_mbbr_output& o,
                           uint32_t unsent,
                           uint32_t ssrc,
                           mx_cc_decision* d);

void mx_mbbr_init(mx_mbbr* m, int64_t now);
// One acknowledged packet at `now`; true when it ran a decision tick and filled `out`.
bool mx_mbbr_on_ack(mx_mbbr* m,
                    const mx_mbbr_ack& ack,
                    int64_t now,
                    const mx_mbbr_env& env,
                    mx_cc_decision* out,
                    mx_mbbr_output* raw = nullptr);

extern const mx_cell_class mx_mbbr_class;
