// "gcc": the delay-based congestion controller. Per acknowledged packet: the acknowledged
// bitrate, inter-arrival groups, the trendline of the queuing delay, the adaptive overuse
// detector and the AIMD rate, then the loss-based correction and the pacing and encoder rates.
#pragma once

#include <cstdint>

#include "transport/mx_cc_decision.h"
#include "transport/mx_congestion_ctrl.h"

struct mx_cell_class;
struct mx_histogram;

struct mx_gcc_ack_estimator {
  float estimate = -1.0f;  // kbps (bits per ms), -1 none
  float variance = 50.0f;
  int32_t sum = 0;
  int64_t window_len = 0;
  int64_t previous = -1;
};

struct mx_gcc_group {
  int32_t size = 0;
  int64_t first_send = 0, last_send = 0;
  int64_t complete = -1;
  int64_t local = 0;
};

struct mx_gcc_trendline {
  int32_t deltas = 0;
  double first_arrival = -1;
  double accumulated = 0, smoothed = 0, slope = 0;
  int64_t count = 0;
  double x[20] = {}, y[20] = {};
};

struct mx_gcc_detector {
  double threshold = 12.5;
  double over_time = -1.0;
  double prev_trend = 0;
  int64_t last_update = -1;
  int32_t counter = 0;
  int32_t state = 0;  // 0 normal, 1 underusing, 2 overusing
};

struct mx_gcc_aimd {
  int32_t current = 0;
  float avg_max = -1.0f;  // kbps
  float var_max = 0.4f;
  int32_t state = 0;   // 0 hold, 1 increase, 2 decrease
  int32_t region = 2;  // 0 near-max, 2 max-unknown
  int64_t last_change = -1;
  int64_t first_sample = -1;
  int32_t rtt = 200;
  int32_t valid = -1;  // -1 not yet, 0 valid
  int32_t last_decrease = 0;
};

struct mx_gcc_loss {
  int32_t bitrate = 0;
  int32_t delay_bitrate = 0;
  int32_t delay_state = 0;
};

// The acknowledged packet as the controller reads it.
struct mx_gcc_ack {
  uint16_t size;
  uint32_t ssrc;
  int64_t send_time;
  int64_t arrival_time;
};

struct mx_gcc {
  mx_congestion_ctrl base{};  // first, for the base's entries
  mx_gcc_ack_estimator ack;
  // Delay-based estimator.
  mx_gcc_group cur, prev;
  bool has_prev = false;
  mx_gcc_trendline trend;
  mx_gcc_detector detector;
  mx_gcc_aimd aimd;
  int64_t last_seen = 0;
  int64_t start_time = 0;
  mx_gcc_loss loss;
  mx_histogram *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  int64_t last_refresh = 0;
  uint32_t cached_a = 0, cached_b = 0;
};

void mx_gcc_init(mx_gcc* g, int64_t now);
// Histograms A-D (cycle_start) and their release (cycle_stop).
int32_t mx_gcc_open_histograms(mx_gcc* g);
void mx_gcc_close_histograms(mx_gcc* g);
// One acknowledged packet at `now`; loss_origin is the send control's fraction lost.
void mx_gcc_on_ack(mx_gcc* g,
                   const mx_gcc_ack& ack,
                   int64_t now,
                   double loss_origin,
                   mx_cc_decision* out);

// The stages on their own, for traces.
void mx_gcc_trend_update(mx_gcc_trendline* tl,
                         double arrival,
                         double arrival_delta,
                         double send_delta);
void mx_gcc_detect(mx_gcc_detector* d,
                   double trend,
                   int32_t deltas,
                   double step,
                   int64_t arrival,
                   int64_t now);
// The loss-based bitrate for a loss in percent.
int32_t mx_gcc_loss_update(mx_gcc_loss* l, uint8_t percent, int32_t acked);

extern const mx_cell_class mx_gcc_class;
