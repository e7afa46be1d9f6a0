#include "plugins/cc_module/mx_gcc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "transport/mx_frame_packet.h"

namespace {

constexpr double kGccKUp = 0.0187;
constexpr double kGccKDown = 0.039;
constexpr int32_t kGccMinBitrate = 64000;
constexpr int32_t kGccMaxBitrate = 12800000;
constexpr uint8_t kGccHighLossPercent = 15;

int32_t gcc_ack_update(mx_gcc_ack_estimator* e, int64_t arrival, int32_t size) {
  int64_t window = e->estimate < 0 ? 500 : 150;
  if (e->previous >= 0 && arrival < e->previous) {
    e->sum = 0;
    e->window_len = 0;
    e->previous = -1;
  } else if (e->previous >= 0) {
    int64_t step = arrival - e->previous;
    e->window_len += step;
    if (step > window) {
      e->sum = 0;
      e->window_len %= window;
    }
  }
  e->previous = arrival;
  if (e->window_len < window) {
    e->sum += size;
  } else {
    float sample = static_cast<float>(e->sum) * 8.0f / static_cast<float>(window);
    e->window_len -= window;
    e->sum = size;
    if (e->estimate < 0) {
      e->estimate = sample;
    } else {
      float u = 10.0f * std::fabs(e->estimate - sample) / e->estimate;
      float s = u * u;
      float p = e->variance + 5.0f;
      e->estimate = (s * e->estimate + p * sample) / (s + p);
      e->variance = s * p / (s + p);
    }
  }
  return e->estimate < 0 ? 0 : static_cast<int32_t>(e->estimate * 1000.0f);
}

void gcc_reset_delay(mx_gcc* g) {
  g->cur = mx_gcc_group{};
  g->prev = mx_gcc_group{};
  g->has_prev = false;
  g->trend = mx_gcc_trendline{};
}

// Groups of 5 ms of send time; true with the deltas of the group just completed.
bool gcc_group(mx_gcc* g,
               int64_t t,
               int64_t arrival,
               int64_t now,
               int32_t size,
               double* send_delta,
               double* arrival_delta) {
  bool deltas = false;
  mx_gcc_group& c = g->cur;
  if (c.complete == -1) {
    c.first_send = c.last_send = t;
  } else if (t < c.first_send) {
    return false;  // out of send order: not counted at all
  } else if (t - c.first_send > 5) {
    if (g->has_prev) {
      *send_delta = static_cast<double>(c.last_send - g->prev.last_send);
      *arrival_delta = static_cast<double>(c.complete - g->prev.complete);
      deltas = true;
    }
    g->prev = c;
    g->has_prev = true;
    c = mx_gcc_group{};
    c.first_send = c.last_send = t;
  } else {
    c.last_send = std::max(c.last_send, t);
  }
  c.size += size;
  c.complete = arrival;
  c.local = now;
  return deltas;
}

}  // namespace

void mx_gcc_trend_update(mx_gcc_trendline* tl,
                         double arrival,
                         double arrival_delta,
                         double send_delta) {
  double delta = arrival_delta - send_delta;
  tl->deltas = std::min(tl->deltas + 1, 1000);
  if (tl->first_arrival < 0)
    tl->first_arrival = arrival;
  tl->accumulated += delta;
  tl->smoothed = 0.9 * tl->smoothed + 0.1 * tl->accumulated;
  int slot = static_cast<int>(tl->count % 20);
  tl->x[slot] = arrival - tl->first_arrival;
  tl->y[slot] = tl->smoothed;
  ++tl->count;
  if (tl->count >= 20) {
    double mx = 0, my = 0;
    for (int i = 0; i < 20; ++i) {
      mx += tl->x[i];
      my += tl->y[i];
    }
    mx /= 20;
    my /= 20;
    double num = 0, den = 0;
    for (int i = 0; i < 20; ++i) {
      num += (tl->x[i] - mx) * (tl->y[i] - my);
      den += (tl->x[i] - mx) * (tl->x[i] - mx);
    }
    tl->slope = den == 0 ? 0 : num / den;
  }
}

void mx_gcc_detect(mx_gcc_detector* d,
                   double trend,
                   int32_t deltas,
                   double step,
                   int64_t arrival,
                   int64_t now) {
  if (deltas < 2)
    return;
  double t = std::min(deltas, 60) * trend;
  if (t > d->threshold) {
    d->over_time = d->over_time == -1.0 ? step / 2 : d->over_time + step;
    int32_t before = d->counter++;
    if (before > 0 && d->over_time > 20.0 && trend >= d->prev_trend) {
      d->over_time = 0;
      d->counter = 0;
      d->state = 2;
    }
  } else {
    d->over_time = -1.0;
    d->counter = 0;
    d->state = t < -d->threshold ? 1 : 0;
  }
  d->prev_trend = trend;
  MX_LOGD("congestion ctrl measurement[gcc_overuse_detect] @ %llu @ %f @ %f @ %d",
          static_cast<unsigned long long>(now), t, d->threshold, d->state);
  if (d->last_update == -1)
    d->last_update = arrival;
  double abs_t = std::fabs(t);
  if (abs_t > d->threshold + 15) {
    d->last_update = arrival;
    return;
  }
  double k = abs_t < d->threshold ? kGccKDown : kGccKUp;
  d->threshold += k * (abs_t - d->threshold) *
                  static_cast<double>(std::min<int64_t>(arrival - d->last_update, 100));
  d->threshold = std::clamp(d->threshold, 6.0, 600.0);
  d->last_update = arrival;
}

namespace {

int32_t gcc_clamp(const mx_gcc_aimd& a, int64_t value, int32_t r) {
  int64_t limit = static_cast<int64_t>(1.5 * r + 100000);
  if (value > a.current && value > limit)
    value = std::max<int64_t>(a.current, limit);
  value = std::max<int64_t>(value, kGccMinBitrate);
  value = std::min<int64_t>(value, kGccMaxBitrate);
  return static_cast<int32_t>(value);
}

int32_t gcc_aimd_update(mx_gcc_aimd* a, int32_t s, int32_t r, int64_t now) {
  if (a->valid != 0) {
    if (r != 0 && a->first_sample == -1)
      a->first_sample = now;
    if (a->first_sample != -1 && now - a->first_sample > 15000 && r != 0) {
      a->current = r;
      a->valid = 0;
    }
  }
  if (a->valid != 0 && s == 2)
    return a->current;
  if (s == 0) {
    if (a->state == 0) {
      a->state = 1;
      a->last_change = now;
    }
  } else if (s == 1) {
    a->state = 0;
  } else {
    a->state = 2;
  }
  if (r == 0)
    r = a->current;
  float std_dev = std::sqrt(a->var_max * a->avg_max);
  int64_t next = a->current;
  if (a->state == 1) {
    if (a->avg_max >= 0 && static_cast<float>(r) / 1000.0f > a->avg_max + 3 * std_dev) {
      a->region = 2;
      a->avg_max = -1.0f;
    }
    if (a->region == 2) {
      double factor =
          a->last_change == -1
              ? 0.15
              : std::pow(1.15, static_cast<double>(std::min<int64_t>(now - a->last_change, 1000)) /
                                   1000.0) -
                    1.0;
      next = a->current + static_cast<int64_t>(std::max(a->current * factor, 3000.0));
    } else {
      double frame = a->current / 30.0;
      double packets = std::ceil(frame / 8000.0);
      double packet = packets > 0 ? frame / packets : 0;
      double rate = std::max(4000.0, packet * 1000.0 / ((a->rtt + 100) * 2));
      next = a->current +
             static_cast<int64_t>(static_cast<double>(now - a->last_change) * rate / 1000.0);
    }
    a->last_change = now;
  } else if (a->state == 2) {
    next = std::max<int64_t>(std::llround(0.96 * a->current), r);
    a->region = 0;
    if (a->valid == 0 && r < a->current)
      a->last_decrease = static_cast<int32_t>(a->current - next);
    float x = static_cast<float>(r) / 1000.0f;
    if (a->avg_max >= 0 && x < a->avg_max - 3 * std_dev)
      a->avg_max = x;
    else
      a->avg_max = a->avg_max < 0 ? x : 0.95f * a->avg_max + 0.05f * x;
    float dev = a->avg_max - x;
    a->var_max = 0.95f * a->var_max + 0.05f * dev * dev / std::max(a->avg_max, 1.0f);
    a->var_max = std::clamp(a->var_max, 0.4f, 2.5f);
    a->valid = 0;
    a->state = 0;
    a->last_change = now;
  }
  a->current = gcc_clamp(*a, next, r);
  return a->current;
}

void gcc_aimd_set(mx_gcc_aimd* a, int32_t value, int64_t now) {
  a->valid = 0;
  a->current = gcc_clamp(*a, value, value);
  a->last_change = now;
}

bool gcc_time_to_reduce(const mx_gcc_aimd& a, int64_t now, int64_t incoming) {
  if (now - a.last_change >= std::clamp(a.rtt, 10, 200))
    return true;
  if (a.valid == 0)
    return incoming < a.current / 2;
  return false;
}

uint32_t gcc_pct(const mx_histogram* h, float f) {
  return h ? mx_histogram_percentile(h, f) : 0;
}

}  // namespace

int32_t mx_gcc_loss_update(mx_gcc_loss* l, uint8_t percent, int32_t acked) {
  double f = percent / 100.0;
  if (percent > kGccHighLossPercent && l->delay_state == 2)
    l->bitrate = static_cast<int32_t>(l->bitrate * (1 - 0.5 * f));
  else if (percent > kGccHighLossPercent)
    l->bitrate = static_cast<int32_t>(std::min(1.15 * acked, 1.15 * l->bitrate + 1000.5));
  else if (percent < kGccHighLossPercent)
    l->bitrate = l->delay_bitrate;
  return l->bitrate;
}

void mx_gcc_init(mx_gcc* g, int64_t now) {
  g->start_time = now;
}

int32_t mx_gcc_open_histograms(mx_gcc* g) {
  g->a = mx_histogram_new(5000, 1500);
  g->b = mx_histogram_new(5000, 5000);
  g->c = mx_histogram_new(4, 8000);
  g->d = mx_histogram_new(100, 1000);
  g->last_refresh = 0;
  return g->a && g->b && g->c && g->d ? MX_OK : MX_EFAIL;
}

void mx_gcc_close_histograms(mx_gcc* g) {
  for (mx_histogram** h : {&g->a, &g->b, &g->c, &g->d}) {
    mx_histogram_free(*h);
    *h = nullptr;
  }
}

void mx_gcc_on_ack(mx_gcc* g,
                   const mx_gcc_ack& ack,
                   int64_t now,
                   double loss_origin,
                   mx_cc_decision* out) {
  int32_t acked = gcc_ack_update(&g->ack, ack.arrival_time, ack.size);
  bool refresh = now - g->last_refresh > 1000;
  if (g->a) {
    mx_histogram_add(g->a, static_cast<uint32_t>(acked) >> 10);
    if (refresh)
      g->cached_a = mx_histogram_percentile(g->a, 0.99f);
  }
  if (g->b) {
    mx_histogram_add(g->b, mx_congestion_ctrl_send_kbps(&g->base));
    if (refresh) {
      g->cached_b = mx_histogram_percentile(g->b, 0.85f);
      g->last_refresh = now;
    }
  }
  if (g->c)
    mx_histogram_add(g->c, static_cast<uint32_t>(g->detector.state));
  int32_t controller_word = static_cast<int32_t>(gcc_pct(g->c, 0.99f)) - 1;

  if (g->last_seen == 0 || now - g->last_seen > 5000) {
    gcc_reset_delay(g);
    MX_LOG(4, "delay_based_bwe is reset.");
  }
  g->last_seen = now;
  double send_delta = 0, arrival_delta = 0;
  if (gcc_group(g, ack.send_time - g->start_time, ack.arrival_time, now, ack.size, &send_delta,
                &arrival_delta)) {
    mx_gcc_trend_update(&g->trend, static_cast<double>(ack.arrival_time), arrival_delta,
                        send_delta);
    mx_gcc_detect(&g->detector, 4.0 * g->trend.slope, g->trend.deltas, arrival_delta,
                  ack.arrival_time, now);
  }

  int32_t state = g->detector.state;
  mx_gcc_aimd& a = g->aimd;
  double loss = 100.0 * loss_origin;
  auto percent = static_cast<uint8_t>(std::clamp(loss, 0.0, 255.0));
  // A full queue that overflows holds its delay at the most it can: the gradient is flat and the
  // detector says normal while the link drops much of what it is sent. The loss says what the
  // delay cannot: the delay-based rate then comes down as on overuse, to no less than the
  // acknowledged rate (what the link carries), and never rises over that queue; the loss-based
  // rate, which may stand up to 15 % above the acknowledged one, is held to it. The loss-based
  // part keeps the detector's own state.
  bool full_queue = state != 2 && loss > kGccHighLossPercent && a.valid == 0 && acked > 0;
  int32_t rate_state = full_queue ? 2 : state;
  int32_t before = a.current;
  bool updated = false;
  bool ran = false;
  if (rate_state != 2 || (acked > 0 && gcc_time_to_reduce(a, now, acked))) {
    gcc_aimd_update(&a, rate_state, acked, now);
    updated = a.valid == 0 && a.current != before;
    ran = true;
  } else if (acked <= 0 && a.valid == 0 &&
             gcc_time_to_reduce(a, now, static_cast<int64_t>(a.current) * 3 / 4 - 1)) {
    gcc_aimd_set(&a, a.current * 3 / 4, now);
    updated = true;
    ran = true;
  }
  if (ran)
    MX_LOGD("congestion ctrl measurement[delay_based_bwe] @ %llu @ %d @ %d @ %d @ %d",
            static_cast<unsigned long long>(now), before, a.current, acked,
            static_cast<int32_t>(a.current * 0.8));
  if (updated) {
    g->loss.delay_bitrate = a.current;
    g->loss.delay_state = state;
  }
  if (g->d)
    mx_histogram_add(g->d, static_cast<uint32_t>(std::max(0.0, loss)));
  int32_t bitrate = mx_gcc_loss_update(&g->loss, percent, acked);
  if (full_queue)
    bitrate = std::min(bitrate, a.current);
  uint8_t loss_byte = g->d ? static_cast<uint8_t>(mx_histogram_percentile(g->d, 0.9f) - 1) : 0;
  uint32_t pacing = bitrate < 10240000 ? 10000u : static_cast<uint32_t>(bitrate / 1024);
  float enc = static_cast<float>(bitrate) * (1.0f - static_cast<float>(loss) / 200.0f);
  enc = std::clamp(enc, 1228800.0f, 2560000.0f);
  *out = mx_cc_decision{};
  out->pacing_rate = pacing;
  out->encoder_bitrate = static_cast<uint32_t>(enc);
  out->estimated_rate = g->cached_a;
  out->sending_rate = mx_congestion_ctrl_send_kbps(&g->base);
  out->ssrc = ack.ssrc;
  out->controller_word = controller_word;
  out->not_valid = a.valid;
  out->app_limited = state != 2 ? 1 : 0;
  out->loss_percent = loss_byte;
  out->alg_type = 0;
  MX_LOGD(
      "congestion ctrl measurement[GCC] cc decision: estimated bw (kbps) = %u, pacing rate "
      "(kbps) = %u, codec_bitrate (kbps) = %u. @ %llu @ %u @ %u @ %u @ %u @ %u @ %u",
      static_cast<uint32_t>(acked) >> 10, pacing, out->encoder_bitrate >> 10,
      static_cast<unsigned long long>(now), pacing, static_cast<uint32_t>(state), g->cached_a,
      g->cached_b, 0u, static_cast<uint32_t>(loss_byte));
}

// The cell.
namespace {

mx_gcc* gcc_of(mx_cell* cell) {
  return cell ? static_cast<mx_gcc*>(cell->priv) : nullptr;
}

int32_t gcc_input(mx_cell* cell, void* data) {
  mx_gcc* g = gcc_of(cell);
  auto* p = static_cast<mx_frame_packet*>(data);
  if (!g || !p)
    return 0;
  mx_gcc_ack ack{static_cast<uint16_t>(p->payload_len), p->ssrc, p->send_time, p->receive_time};
  mx_cc_decision d{};
  mx_gcc_on_ack(g, ack, mx_transport_now_ms(), mx_congestion_ctrl_loss_origin(cell), &d);
  if (cell->s_out)
    mx_signal_emit(cell->s_out, &d);
  return 0;
}

void* gcc_new(mx_cell* cell) {
  auto* g = new (std::nothrow) mx_gcc();
  if (!g)
    return nullptr;
  mx_congestion_ctrl_init(cell, &g->base);
  g->base.input = gcc_input;
  mx_gcc_init(g, mx_transport_now_ms());
  return g;
}

void gcc_destroy(mx_cell* cell) {
  mx_gcc* g = gcc_of(cell);
  if (g)
    mx_gcc_close_histograms(g);
  delete g;
  cell->priv = nullptr;
}

int32_t gcc_setup(mx_cell* cell, mx_variant_s* params) {
  return mx_congestion_ctrl_setup(cell, params);
}

int32_t gcc_start(mx_cell* cell) {
  mx_gcc* g = gcc_of(cell);
  if (!g || mx_gcc_open_histograms(g) != 0)
    return MX_EFAIL;
  return mx_congestion_ctrl_start(cell);
}

void gcc_stop(mx_cell* cell) {
  if (mx_gcc* g = gcc_of(cell))
    mx_gcc_close_histograms(g);
  mx_congestion_ctrl_stop(cell);
}

}  // namespace

const mx_cell_class mx_gcc_class = {"gcc",     gcc_new, gcc_destroy, gcc_setup,
                                    gcc_start, nullptr, gcc_stop};
