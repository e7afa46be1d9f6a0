#include "plugins/cc_module/mx_mbbr.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_paced_sender.h"
#include "transport/mx_packet_history.h"
#include "transport/mx_packet_sender.h"
#include "transport/mx_send_ctrl.h"

namespace {

constexpr uint32_t kMbbrMinBw = 900000;
constexpr uint32_t kMbbrInitBw = 1500000;
constexpr uint32_t kMbbrInitRtt = 50;
constexpr int64_t kMbbrTickMs = 100;
constexpr int64_t kMbbrWindowMs = 10000;
constexpr uint8_t kMbbrP1[4] = {12, 1, 9, 12};
constexpr uint8_t kMbbrP2[4] = {8, 4, 3, 10};

int64_t mbbr_clamp(int64_t v, int64_t lo, int64_t hi) {
  return std::min(std::max(v, lo), hi);
}

uint32_t mbbr_window_max_bw(const mx_mbbr_ctrl& c) {
  if (c.bw_window.count == 0) {
    MX_LOGE(" BW window empty.");
    return kMbbrInitBw;
  }
  uint32_t m = 0;
  for (int32_t i = 0; i < c.bw_window.count; ++i)
    m = std::max(m, c.bw_window.at(i).bw);
  return m;
}

uint32_t mbbr_window_min_rtt(const mx_mbbr_ctrl& c) {
  if (c.rtt_window.count == 0) {
    MX_LOGE(" RTT window empty.");
    return kMbbrInitRtt;
  }
  uint32_t m = UINT32_MAX;
  for (int32_t i = 0; i < c.rtt_window.count; ++i)
    m = std::min(m, c.rtt_window.at(i).rtt);
  return m;
}

template <typename Ring>
void mbbr_cull(Ring* r, int64_t now, int64_t keep_ms) {
  while (r->count > 0 && now - r->at(0).time > keep_ms)
    r->pop_front();
}

// Coefficient c2 from the measured loss and RTTs, times ten.
uint32_t mbbr_c2(const mx_mbbr_ctrl& c) {
  uint32_t loss = c.mea_loss;
  double base = 1.13;
  if (loss > 4500 && loss < 6000)
    base = 1.3;
  else if (loss == 4500 || loss >= 6000)
    base = 1.8;
  double v = std::pow(base, static_cast<double>(loss / 1000));
  double avg = c.mea_avg_rtt, mn = c.mea_min_rtt;
  if (avg > 200) {
    if (avg >= 20 * mn && mn > 0)
      v += std::pow(std::max(avg / (20 * mn), 1.0), 1.1);
    else
      v += 1;
  }
  auto c2 = static_cast<uint32_t>(10 * v);
  return std::max(c2, 1u);
}

void mbbr_enter(mx_mbbr_ctrl* c, int32_t state, int64_t now) {
  c->state = state;
  c->last_change = now;
  switch (state) {
    case kMbbrStartup:
      c->pacing_gain = c->window_gain = 1.5;
      break;
    case kMbbrDrain: {
      c->pacing_gain = c->window_gain = 2.0 / 3.0;
      uint64_t bw = std::max(mbbr_window_max_bw(*c), kMbbrMinBw);
      c->drain_limit = (mbbr_window_min_rtt(*c) + 30ull) * bw / 1000 * 2 / 3;
      c->drain_round = 0;
      break;
    }
    case kMbbrProbeBw:
      c->cycle = 0;
      c->pacing_gain = 1 + c->probe_offset;
      break;
    case kMbbrRttCheck:
      c->pacing_gain = c->window_gain = 0.85;
      c->check_deadline = now + std::max<int64_t>(mbbr_window_min_rtt(*c), 1000);
      c->gap_time = now - c->last_change;
      c->check_set = false;
      c->check_time = 0;
      c->check_records = 0;
      c->check_ticks = 0;
      c->net_info.clear();
      break;
  }
}

// The measured values over the net-info samples of one check.
void mbbr_measure(mx_mbbr_ctrl* c) {
  auto& ni = c->net_info;
  int32_t n = ni.count;
  if (n == 0)
    return;
  uint32_t later_min_loss = UINT32_MAX;
  for (int32_t i = n / 2 + 1; i < n; ++i)
    later_min_loss = std::min(later_min_loss, ni.at(i).loss);
  bool all = later_min_loss == UINT32_MAX || later_min_loss <= 1500;
  auto counts = [&](int32_t i) { return all || ni.at(i).loss <= 750; };
  uint32_t later_min_rtt = UINT32_MAX, all_min_rtt = UINT32_MAX, max_rtt = 0;
  uint32_t min_bw = UINT32_MAX, max_bw = 0;
  uint64_t later_bw = 0, later_rtt = 0, third_loss = 0;
  int32_t later_n = 0, third_n = 0, last = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (!counts(i))
      continue;
    const mx_mbbr_net_info& s = ni.at(i);
    last = i;
    all_min_rtt = std::min(all_min_rtt, s.min_rtt);
    max_rtt = std::max(max_rtt, s.avg_rtt);
    min_bw = std::min(min_bw, s.avg_bw);
    max_bw = std::max(max_bw, s.avg_bw);
    if (i > n / 2) {
      later_min_rtt = std::min(later_min_rtt, s.min_rtt);
      later_bw += s.avg_bw;
      later_rtt += s.avg_rtt;
      ++later_n;
    }
    if (i > 2 * n / 3) {
      third_loss += s.loss;
      ++third_n;
    }
  }
  if (last < 0)
    return;
  if (later_n == 0) {
    later_min_rtt = all_min_rtt;
    later_bw = min_bw;
    later_rtt = ni.at(last).avg_rtt;
    later_n = 1;
  }
  c->mea_min_rtt = (later_min_rtt + c->mea_min_rtt) / 2;
  if (c->mea_min_rtt < 10)
    c->mea_min_rtt = std::max(c->mea_min_rtt, 5u);
  c->filtered_rtt = (all_min_rtt + c->filtered_rtt) / 2;
  uint32_t later_avg_rtt = static_cast<uint32_t>(later_rtt / later_n);
  uint32_t over = max_rtt > later_avg_rtt ? max_rtt - later_avg_rtt : 0;
  c->jitter = std::max(10u, (std::min(over, 2000u) / 2 + c->jitter) / 2);
  c->mea_max_rtt = (max_rtt + c->mea_max_rtt) / 2;
  c->mea_avg_rtt = ni.at(last).avg_rtt;
  c->mea_min_bw = min_bw;
  c->mea_max_bw = (max_bw + c->mea_max_bw) / 2;
  c->mea_avg_bw = static_cast<uint32_t>(later_bw / later_n);
  c->prev_mea_loss = c->mea_loss;
  c->mea_loss = third_n ? static_cast<uint32_t>(third_loss / third_n) : ni.at(last).loss;
  c->spread = max_bw > c->mea_avg_bw ? (max_bw - c->mea_avg_bw) / 3 : 0;
  MX_LOGI(
      "Exiting bbr_rtt_check_state, mea_min_rtt:%-6u, mea_max_rtt:%-6u, mea_avg_rtt:%-6u, "
      "mea_min_bw:%-6u, mea_max_bw:%-6u, mea_avg_bw:%-6u, min_loss_rate:%-6u\xc3\xaf\xc2\xbc"
      "\xc5\x92tick:%-6u\n",
      c->mea_min_rtt, c->mea_max_rtt, c->mea_avg_rtt, c->mea_min_bw, c->mea_max_bw, c->mea_avg_bw,
      c->mea_loss, static_cast<uint32_t>(n));
}

void mbbr_state_step(mx_mbbr_ctrl* c, int64_t now, uint32_t flight) {
  if (c->state == kMbbrProbeBw && (now - c->last_change > 90000 || c->check_flag)) {
    if (c->check_flag)
      c->rtt_bump = true;
    c->check_flag = false;
    mbbr_enter(c, kMbbrRttCheck, now);
    return;
  }
  switch (c->state) {
    case kMbbrStartup: {
      uint32_t b = std::max(mbbr_window_max_bw(*c), kMbbrMinBw);
      if (b > 1.5 * c->full_bw) {
        MX_LOGD("  Still growing. old_bw: %u, new_bw:%u\n", c->full_bw, b);
        c->full_bw = b;
        c->full_bw_count = 0;
      } else {
        ++c->full_bw_count;
        MX_LOGD("  Growth stalled. old_bw: %2.2f, new_bw:%2.2f, full-bw-count: %d",
                static_cast<double>(c->full_bw), static_cast<double>(b), c->full_bw_count);
      }
      if (c->full_bw_count >= 6 || (c->full_bw_count >= 3 && c->core_smooth_loss > 100)) {
        MX_LOGI("  Exiting STARTUP, next state (cnt %u loss %u)",
                static_cast<uint32_t>(c->full_bw_count), c->core_smooth_loss);
        mbbr_enter(c, kMbbrDrain, now);
      }
      break;
    }
    case kMbbrDrain:
      ++c->drain_round;
      if (c->drain_round >= 4 || flight < c->drain_limit) {
        MX_LOGI(" Exiting DRAIN, next state PROBE_BW");
        mbbr_enter(c, kMbbrProbeBw, now);
      }
      break;
    case kMbbrProbeBw:
      if (c->cycle == 0)
        c->pacing_gain = 1 + c->probe_offset;
      else if (c->cycle == 1)
        c->pacing_gain = 1 - std::min(c->probe_offset, 0.5);
      else
        c->pacing_gain = 1.0;
      c->cycle = (c->cycle + 1) % 8;
      break;
    case kMbbrRttCheck:
      c->pacing_gain = 0.85 - c->probe_offset;
      if (now > c->check_deadline + c->check_time && c->net_info.count >= 4) {
        mbbr_measure(c);
        c->pacing_gain = c->window_gain = 1.3;
        c->net_info.clear();
        c->rtt_bump = false;
        mbbr_enter(c, kMbbrProbeBw, now);
        c->pacing_gain = c->window_gain = 1.3;
      }
      break;
  }
}

// Average of the bandwidth samples of the last `ms`.
uint32_t mbbr_avg_bw(const mx_mbbr_ctrl& c, int64_t now, int64_t ms) {
  uint64_t sum = 0;
  uint32_t num = 0;
  for (int32_t i = 0; i < c.bw_window.count; ++i) {
    const mx_mbbr_bw_sample& s = c.bw_window.at(i);
    if (now - s.time <= ms) {
      sum += s.bw;
      ++num;
    }
  }
  MX_LOGD("Avg bw:%ukbps, size:%ums, num:%u", static_cast<uint32_t>(num ? sum / num / 1000 : 0),
          static_cast<uint32_t>(ms), num);
  return num ? static_cast<uint32_t>(sum / num) : kMbbrInitBw;
}

// The core estimate: k/10 times the best average of consecutive groups of n samples.
uint64_t mbbr_core_estimate(const mx_mbbr_ctrl& c, int64_t now, int64_t window, uint32_t f) {
  uint32_t h = c.mea_loss;
  uint64_t denom = c.c2 / 10 - 1 + h / 800 + 1;
  uint64_t n = 1000 / std::max<uint64_t>(denom, 1) / (c.coef + 1) + 1;
  uint64_t k = std::min<uint32_t>(c.coef, 10);
  if (k < 8)
    k = 7;
  if (n > 20)
    return k * f / 10;
  uint64_t best = 0, sum = 0, size = 0;
  bool any = false;
  for (int32_t i = 0; i < c.bw_window.count; ++i) {
    const mx_mbbr_bw_sample& s = c.bw_window.at(i);
    if (now - s.time > window)
      continue;
    any = true;
    ++size;
    if (s.bw < 10000000)
      sum += s.bw;
    if (size == n) {
      best = std::max(best, sum / size);
      sum = size = 0;
    }
  }
  if (size > 0)
    best = std::max(best, sum / size);
  if (!any)
    return k * kMbbrInitBw / 10;
  return k * best / 10;
}

// The path as normal (101) or limited (102); a limited path returns to 100 when its loss or
// coefficient moved or the last probing phase was short.
void mbbr_classify(mx_mbbr_ctrl* c, const mx_mbbr_input& in, uint64_t bw) {
  uint64_t m = std::max(c->mea_min_rtt, 10u);
  uint64_t a = c->mea_avg_rtt;
  uint64_t r = in.rtt_avg;
  uint32_t loss = in.loss1;
  if (c->status == 100 || c->status == 101) {
    uint64_t smoothed = c->smooth_l1 > 0 ? static_cast<uint64_t>(c->smooth_l1) : 0;
    uint64_t x16 = static_cast<uint64_t>(c->mea_loss) * 16;
    uint32_t high_loss = smoothed > (x16 < 10000 ? 1000 : x16 / 10) ? 1 : 0;
    bool limited = (high_loss >= kMbbrP1[1] && r > 60 && 3 * m < r) || (r > 500 && 4 * a < r) ||
                   (in.rtt_min > 80 && 4ull * c->mea_min_rtt < in.rtt_min) || r > 2000 ||
                   c->coef < 60;
    if (limited) {
      c->status = 102;
      c->remembered_loss = loss;
      c->bw_limit2 = static_cast<uint32_t>(std::min<uint64_t>(bw * kMbbrP1[2] / 10, UINT32_MAX));
      MX_LOGI("SET_TO_LIMITED_NETWORK loss:%u rtt:%u min_rtt:%u max_rtt:%u tick:%u unsend_len",
              loss, static_cast<uint32_t>(r), c->mea_min_rtt, c->mea_max_rtt,
              static_cast<uint32_t>(c->ticks));
    }
    return;
  }
  if (c->status != 102)
    return;
  uint32_t moved =
      loss > c->remembered_loss ? loss - c->remembered_loss : c->remembered_loss - loss;
  if (moved > 1500 || c->coef >= 600 || c->gap_time < 5000 || bw > 2ull * c->bw_limit2) {
    c->status = 100;
    c->gap_time = 5000;
    MX_LOGI(
        "Switch to the normal network_status %u: gap_time %u c %u min_loss %u loss %u bw %u "
        "1_bw_limit %u bw_limit %u",
        c->status, static_cast<uint32_t>(c->gap_time), c->coef, c->remembered_loss, loss,
        static_cast<uint32_t>(std::min<uint64_t>(bw, UINT32_MAX)), c->bw_limit2, c->bw_limit);
  }
}

// Outside a check: a loss, bandwidth or RTT move since the last state change asks for one.
void mbbr_trigger_check(mx_mbbr_ctrl* c, const mx_mbbr_input& in, int64_t now) {
  int64_t t = now - c->last_change;
  int64_t h = c->mea_loss;
  int64_t b = c->smooth_l1 > 0 ? c->smooth_l1 : 0;
  int64_t r = in.rtt_avg;
  int64_t mn = c->mea_min_rtt, mx = c->mea_max_rtt, avg = c->mea_avg_rtt;
  bool loss_move = h < 1000 || std::llabs(h - static_cast<int64_t>(c->prev_mea_loss)) > 1500;
  bool loss_up = h < b && b - h > 1500 && b < 6000 && loss_move;
  bool loss_down = h > b && h - b > 1500;
  bool bw_down = c->mea_avg_bw <= 38749 && c->status == 101 &&
                 1.5 * c->mea_avg_bw < c->remembered_bw && b > 500 && b < 3000;
  bool spread = avg / (mn + 1) >= kMbbrP2[0];
  bool rtt_up = (8 * avg < r && avg > 50 && !spread) || (r > 500 && 10 * mn < r) ||
                4 * mn < static_cast<int64_t>(in.rtt_min);
  bool rtt_down = r > 30 && !spread && 6 * r < mx;
  bool by_loss = (loss_up || loss_down || bw_down) && t > 1500;
  bool by_rtt = (rtt_up || rtt_down) && t > 5000;
  if (by_loss || by_rtt)
    c->check_flag = true;
  if (by_rtt)
    c->rtt_bump = true;
  MX_LOGD(
      "Trigger Checking: rtt: up %u down %u , loss: up %u down %u, bw: donw %u, mea_rtt:%u %u %u "
      "%u, loss|%u %u, dtime|%u",
      rtt_up, rtt_down, loss_up, loss_down, bw_down, c->mea_min_rtt, c->mea_avg_rtt, c->mea_max_rtt,
      static_cast<uint32_t>(r), static_cast<uint32_t>(h), static_cast<uint32_t>(b),
      static_cast<uint32_t>(t));
}

// How long a check runs and how many ticks pass before its samples count, once per check.
void mbbr_check_params(mx_mbbr_ctrl* c, const mx_mbbr_input& in) {
  int64_t r = in.rtt_avg;
  int64_t m = std::max(c->mea_min_rtt, 10u);
  int64_t coef = c->coef;
  int64_t time = 100;
  int32_t records = 4;
  bool high = r < 60 || r < kMbbrP2[2] * m;
  if (c->rtt_bump) {
    time += std::max<int64_t>(5000 - 100 * (coef / 50), 3000);
    if (high) {
      time -= 1000;
      records += 8;
    } else {
      records += 10;
    }
  }
  if (coef < 200) {
    int64_t loss = c->smooth_l1 > 0 ? c->smooth_l1 : 0;
    if (loss >= 1501) {
      int64_t d = std::max<int64_t>(1500 - 100 * (coef / 50), 0);
      if (loss > 4000)
        d += 1500;
      time += loss * 500 / std::max<int64_t>(d, 1);
      records += 3;
    }
    if (5 * m < r) {
      time += static_cast<int64_t>(std::pow(static_cast<double>(r), 1.3));
      records += 3;
    }
  }
  c->check_time = time;
  c->check_records = records;
  c->check_offset = std::min(0.6, static_cast<double>(c->smooth_flight) /
                                      ((high ? 2 : 1) * static_cast<double>(c->smooth_bdp) + 1));
  c->check_set = true;
  MX_LOG(5, "check params: flight %u bdp %u coef %u offset %2.2f time %u records %d",
         static_cast<uint32_t>(c->smooth_flight), static_cast<uint32_t>(c->smooth_bdp), c->coef,
         c->check_offset, static_cast<uint32_t>(time), records);
}

uint32_t mbbr_limits(mx_mbbr_ctrl* c, const mx_mbbr_input& in, int64_t now) {
  int64_t r = in.rtt_avg;
  int64_t window = mbbr_clamp(std::max<int64_t>(r, 50) * kMbbrP1[0], 1000, 2000);
  c->cap = c->status < 102 ? 3600000 : 2048000;
  uint32_t h = c->mea_loss;
  uint32_t f = mbbr_avg_bw(*c, now, std::max<int64_t>(2000, 10 * r));
  uint64_t bw =
      static_cast<uint64_t>(f) * 100 / std::max<uint32_t>(100 - std::min(h / 100, 99u), 1);
  // Network status: in startup and drain nothing is evaluated.
  uint32_t factor = 10;
  if (c->state == kMbbrRttCheck) {
    c->bw_limit = static_cast<uint32_t>(mbbr_clamp(c->coef, 60, 240) * bw / 200);
    MX_LOGD("PROBE_CHECK_RTT_STATE Set limitd: %u, bw: %u, coeff: %u, min_bw_th: %u", c->bw_limit,
            static_cast<uint32_t>(bw), c->coef, kMbbrMinBw);
    factor = 9;
  } else if (c->state == kMbbrProbeBw) {
    if (c->status == 100) {
      c->status = 101;
      c->bw_limit = c->bw_limit2 = c->cap;
    }
    mbbr_classify(c, in, bw);
    uint32_t m = std::max(c->mea_min_rtt, 10u);
    uint32_t ratio = (c->mea_avg_rtt + 10) / m;
    if (c->mea_avg_rtt < 60)
      ratio = std::min(ratio, 4u);
    uint32_t s = ratio >= 20 ? 3 : ratio / 5;
    uint32_t k = 12 - std::min(200 / std::max(c->coef, 1u) + s, 7u);
    c->bw_limit = static_cast<uint64_t>(c->cap) * k < 3000000 ? 300000 : c->cap * k / 10;
  }
  // Smoothed losses: down at once, up by a tenth.
  auto follow = [](int64_t* s, uint32_t x) {
    if (*s < 0 || x <= *s)
      *s = x;
    else
      *s += (x - *s) / 10;
  };
  follow(&c->smooth_l1, in.loss1);
  follow(&c->smooth_l2, in.loss2);
  uint64_t u = mbbr_core_estimate(*c, now, window, f);
  if (h > 1500) {
    int64_t b = c->coef < 100 ? static_cast<int64_t>(100 - c->coef) * h / 300 : 0;
    int64_t d = 100 - (static_cast<int64_t>(h) - b) / 100;
    u = u * 100 / static_cast<uint64_t>(std::max<int64_t>(d, 1));
  }
  uint64_t t = std::max<uint64_t>(kMbbrMinBw, std::min<uint64_t>(u * factor / 10, c->bw_limit));
  t = std::min<uint64_t>(c->cap, t);
  if (++c->ticks % 41 == 0)
    c->remembered_bw = c->mea_avg_bw;
  if (c->state != kMbbrRttCheck)
    mbbr_trigger_check(c, in, now);
  if (c->state == kMbbrRttCheck) {
    if (!c->check_set)
      mbbr_check_params(c, in);
    ++c->check_ticks;
    if (c->check_ticks > c->check_records)
      c->net_info.push({now, static_cast<uint32_t>(c->smooth_l1), in.rtt_min, in.rtt_avg, f});
    double over = c->smooth_bdp > 0 ? static_cast<double>(c->smooth_flight) / c->smooth_bdp : 0;
    c->probe_offset = 0.5 - std::min(0.2, over / 5);
    MX_LOGD("add gain: %2.2f, total_over: %2.2f", c->probe_offset, over);
  }
  c->core_smooth_loss = static_cast<uint32_t>(c->smooth_l1);
  return static_cast<uint32_t>(t);
}

}  // namespace

void mx_mbbr_ctrl_init(mx_mbbr_ctrl* c, int64_t now) {
  *c = mx_mbbr_ctrl{};
  c->last_change = now;
  c->rtt_window.push({now, kMbbrInitRtt});
  c->bw_window.push({now, kMbbrInitBw});
  // The lines print some fractions with %u: they show the truncated value.
  MX_LOGI("  INIT_RTT: %u sec\n", kMbbrInitRtt);
  MX_LOGI("  INIT_BW: %u Mb/s\n", kMbbrInitBw);
  MX_LOGI("  BW_WINDOW_TIME: %u rtts\n", 10000u);
  MX_LOGI("  MIN_CWND: %u bytes\n", 500u);
  MX_LOGI("  STARTUP_THRESHOLD: %u \n", static_cast<uint32_t>(1.5));
  MX_LOGI("  STARTUP_GAIN: %2.2f \n", 1.5);
  MX_LOGI("  STEADY_FACTOR: %u \n", static_cast<uint32_t>(1.0));
  MX_LOGI("  PROBE_FACTOR: %u \n", static_cast<uint32_t>(0.5));
  MX_LOGI("  DRAIN_FACTOR: %u \n", static_cast<uint32_t>(0.15));
  MX_LOGI("  PACING_FACTOR: %2.2f \n", 0.95);
  MX_LOGI("TIME_CONFIG: WALLCLOCK_TIME - BW window culling with wallclock time.\n");
}

void mx_mbbr_ctrl_tick(mx_mbbr_ctrl* c, const mx_mbbr_input& in, int64_t now, mx_mbbr_output* out) {
  // RTT filter: both weights are 0, so the smoothed value keeps its first sample.
  int64_t x = in.rtt_avg;
  if (!c->rtt_seen) {
    c->rtt_seen = true;
    c->rtt_smoothed = c->rtt_minimum = x;
  } else {
    if (x < c->rtt_minimum)
      c->rtt_minimum = x;
    else if (x - c->rtt_minimum > 50)
      c->rtt_minimum += (x - c->rtt_minimum) / 20;
  }
  auto rto = static_cast<uint32_t>(std::min<int64_t>(
      std::max<int64_t>(4 * c->rtt_deviation + c->rtt_smoothed + 150, 200), 2000));
  MX_LOGD("uRTTCount %d, RTO [%u], ResendTime [%u], wRTTDelta[%u]", c->rtt_seen ? 1 : 0, rto, rto,
          static_cast<uint32_t>(c->rtt_deviation));
  MX_LOGD("RTT:%u,RTTD:%u", static_cast<uint32_t>(c->rtt_smoothed),
          static_cast<uint32_t>(c->rtt_deviation));
  if (in.rtt_avg > 0 && !c->rtt_window.push({now, std::max(in.rtt_min, 10u)}))
    MX_LOGE("Error: m_rtt_window.size(%d) > ELEMENT_SIZE", c->rtt_window.count);
  if (c->bw_window.count >= kMbbrWindowSize)
    mbbr_cull(&c->bw_window, now, 2000);
  c->bw_window.push({now, in.recv_bw});
  MX_LOGD("Add cur bw: %2.2fkbps, %u", in.recv_bw / 1000.0,
          static_cast<uint32_t>(c->bw_window.count));
  uint32_t target = mbbr_limits(c, in, now);
  c->target = target;
  uint64_t pacing =
      static_cast<uint64_t>(target) * static_cast<uint64_t>(c->pacing_gain * 100) / 100;
  mbbr_state_step(c, now, in.flight);
  uint64_t bdp = static_cast<uint64_t>(std::min(c->cap, target) * c->pacing_gain / 1000 *
                                       std::max(100u, c->filtered_rtt));
  uint64_t flight = in.flight;
  if (c->mea_min_rtt <= 1000) {
    c->c2 = mbbr_c2(*c);
    flight = flight * 10 / c->c2;
  }
  c->smooth_flight = (static_cast<int64_t>(flight) + c->smooth_flight) / 2;
  c->smooth_bdp = (static_cast<int64_t>(bdp) + c->smooth_bdp) / 2;
  c->smooth_unsent = (3 * c->smooth_unsent + 2 * static_cast<int64_t>(in.unsent)) / 5;
  c->coef = static_cast<uint32_t>(c->smooth_bdp * 100 / (c->smooth_flight + 1));
  if (c->rtt_window.count >= 4)
    mbbr_cull(&c->rtt_window, now, kMbbrWindowMs);
  if (c->bw_window.count >= 4)
    mbbr_cull(&c->bw_window, now, kMbbrWindowMs);
  uint64_t target2 = static_cast<uint64_t>(target) * 100 / (c->prev_out_loss / 100 + 100);
  uint64_t r = 10 * c->smooth_unsent < 100000000 ? 10 : c->smooth_unsent * 10 / 10000000;
  out->target = static_cast<uint32_t>(target2);
  out->codec = static_cast<uint32_t>(target2 * 10 / std::max<uint64_t>(r, 1));
  out->pacing = static_cast<uint32_t>(std::max<uint64_t>(pacing, 1000000));
  out->rto = rto;
  out->flight = static_cast<uint32_t>(flight);
  out->loss = c->mea_loss;
  out->status = c->status;
  out->coef = c->coef;
  c->prev_out_loss = out->loss;
}

void mx_mbbr_fill_decision(const mx_mbbr_output& o,
                           uint32_t unsent,
                           uint32_t ssrc,
                           mx_cc_decision* d) {
  *d = mx_cc_decision{};
  d->pacing_rate = o.pacing >> 10;
  d->padding_rate = 0;
  d->encoder_bitrate = std::max(o.codec, 307200u);
  d->estimated_rate = d->sending_rate = o.target >> 10;
  d->flight_bytes = o.flight;
  d->unsent_bytes = unsent;
  d->loss = o.loss;
  d->cc_coef = o.coef;
  d->ssrc = ssrc;
  d->app_limited = o.status != 102 ? 1 : 0;
  d->loss_percent = static_cast<uint8_t>(std::min(o.loss / 100, 255u));
  d->alg_type = 1;
}

void mx_mbbr_init(mx_mbbr* m, int64_t now) {
  mx_mbbr_ctrl_init(&m->ctrl, now);
  m->packets = 0;
  m->bytes = 0;
  m->span = 0;
  m->last_decision = 0;
  m->start_time = now;
}

bool mx_mbbr_on_ack(mx_mbbr* m,
                    const mx_mbbr_ack& ack,
                    int64_t now,
                    const mx_mbbr_env& env,
                    mx_cc_decision* out,
                    mx_mbbr_output* raw) {
  if (now - m->last_decision < kMbbrTickMs) {
    if (ack.payload_type == 100 || ack.payload_type == 102) {
      if (m->packets > 0)
        m->span += std::llabs(ack.arrival_time - m->last_arrival);
      ++m->packets;
      m->bytes += ack.size;
      m->last_arrival = ack.arrival_time;
    }
    return false;
  }
  uint64_t bw = m->bytes * 8000 / static_cast<uint64_t>(m->span + 1);
  if (bw == 0) {
    MX_LOGW("WARNNING: recv bw is 0. set it to the MIN_BW");
    bw = kMbbrMinBw;
  }
  m->last_recv_bw = static_cast<uint32_t>(std::min<uint64_t>(bw, UINT32_MAX));
  mx_mbbr_input in;
  in.loss1 = static_cast<uint32_t>(std::clamp(env.stat.loss_origin, 0.0, 1.0) * 10000);
  in.loss2 = static_cast<uint32_t>(std::clamp(env.loss_origin, 0.0, 1.0) * 10000);
  in.rtt_min = static_cast<uint32_t>(std::max(env.stat.rtt_min, 0));
  in.rtt_avg = static_cast<uint32_t>(std::max(env.stat.rtt_avg, 0));
  in.recv_bw = m->last_recv_bw;
  in.est_rate = static_cast<uint32_t>(std::max(env.stat.estimated_rate, 0));
  in.flight = env.flight;
  in.unsent = env.unsent;
  mx_mbbr_output o;
  mx_mbbr_ctrl_tick(&m->ctrl, in, now, &o);
  mx_mbbr_fill_decision(o, env.unsent, ack.ssrc, out);
  if (raw)
    *raw = o;
  if (m->ticks++ % 100 == 0 || mx_log_level() >= 5)
    MX_LOGI(
        "M-BBR cc decision: cur_bw(kbps) = %u est_bw (kbps) = %u, pacing rate (kbps) = %u"
        "codec_bitrate (kbps) = %u flight(bytes) = %u in_pacer_bytes = %u out_pacer_bytes = "
        "%u. @ %llu @ %u | %u @ %u @ %u",
        in.recv_bw >> 10, out->estimated_rate, out->pacing_rate, out->encoder_bitrate >> 10,
        out->flight_bytes, env.unsent, 0u, static_cast<unsigned long long>(now),
        static_cast<uint32_t>(m->ctrl.state), m->ctrl.status, m->ctrl.coef, out->loss);
  m->packets = 0;
  m->bytes = 0;
  m->span = 0;
  m->last_decision = now;
  m->start_time = now;
  return true;
}

// The cell.
namespace {

mx_mbbr* mbbr_of(mx_cell* cell) {
  return cell ? static_cast<mx_mbbr*>(cell->priv) : nullptr;
}

int32_t mbbr_on_net_stat(void* ctx, void* data) {
  mx_mbbr* m = mbbr_of(static_cast<mx_cell*>(ctx));
  if (m && data) {
    std::lock_guard<std::mutex> g(m->net_lock);
    m->net = *static_cast<const mx_net_stat*>(data);
  }
  return 0;
}

mx_cell* mbbr_send_ctrl(mx_cell* cell) {
  mx_cell* channel = cell->parent ? cell->parent->parent : nullptr;
  mx_cell* sc = channel ? mx_cell_find_child(channel, "send-ctrl") : nullptr;
  return sc ? sc : cell->parent;
}

int32_t mbbr_input(mx_cell* cell, void* data) {
  mx_mbbr* m = mbbr_of(cell);
  auto* p = static_cast<mx_frame_packet*>(data);
  if (!m || !p)
    return 0;
  mx_mbbr_env env;
  {
    std::lock_guard<std::mutex> g(m->net_lock);
    env.stat = m->net;
  }
  env.loss_origin = mx_congestion_ctrl_loss_origin(cell);
  // The send control found at start: the channel's children are not walked from this thread.
  mx_send_ctrl* sc = mx_send_ctrl_of(m->send_ctrl);
  if (sc && sc->history) {
    uint32_t handed = 0;
    {
      std::lock_guard<std::mutex> g(sc->shared->lock);
      env.flight = sc->history->inflight_bytes;
      handed = sc->history->sent_bytes;
    }
    // Unsent: the payload bytes queued at the pacer so far less those the history saw handed
    // out; both counters run on, so the difference is taken in their 32-bit width.
    auto* pacer = sc->pacer ? static_cast<mx_pacer*>(sc->pacer->priv) : nullptr;
    if (pacer) {
      int64_t queued = 0;
      {
        std::lock_guard<std::mutex> g(pacer->lock);
        queued = pacer->payload_total;
      }
      auto diff = static_cast<int32_t>(static_cast<uint32_t>(queued) - handed);
      env.unsent = diff > 0 ? static_cast<uint32_t>(diff) : 0;
    }
  }
  mx_mbbr_ack ack{static_cast<uint16_t>(p->payload_len), p->payload_type, p->ssrc, p->receive_time};
  mx_cc_decision d{};
  mx_mbbr_output o;
  if (!mx_mbbr_on_ack(m, ack, mx_transport_now_ms(), env, &d, &o))
    return 0;
  // The send history keeps the time-out for the retransmissions.
  if (sc && sc->history) {
    std::lock_guard<std::mutex> g(sc->shared->lock);
    sc->history->rto_ms = o.rto;
  }
  if (cell->s_out)
    mx_signal_emit(cell->s_out, &d);
  return 0;
}

void* mbbr_new(mx_cell* cell) {
  auto* m = new (std::nothrow) mx_mbbr();
  if (!m)
    return nullptr;
  mx_congestion_ctrl_init(cell, &m->base);
  m->base.input = mbbr_input;
  mx_mbbr_init(m, mx_transport_now_ms());
  return m;
}

void mbbr_destroy(mx_cell* cell) {
  delete mbbr_of(cell);
  cell->priv = nullptr;
}

int32_t mbbr_setup(mx_cell* cell, mx_variant_s* params) {
  return mx_congestion_ctrl_setup(cell, params);
}

int32_t mbbr_start(mx_cell* cell) {
  mx_mbbr* m = mbbr_of(cell);
  if (!m)
    return MX_EFAIL;
  m->on_net_stat = mx_cell_signal_bind_ctx(cell, "s_on_net_stat", mbbr_on_net_stat, cell);
  mx_cell* sc = mbbr_send_ctrl(cell);
  m->send_ctrl = sc;
  if (m->on_net_stat && sc) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_uint32(d, "index", 0);
    mx_vdict_set_bool(d, "reg", true);
    mx_vdict_set_ptr(d, "cell", cell);
    mx_vdict_set_ptr(d, "s_on_net_stat", m->on_net_stat);
    mx_cell_signal_emit(sc, "s_reg_netstat", d);
    mx_variant_release(d);
  }
  return mx_congestion_ctrl_start(cell);
}

}  // namespace

const mx_cell_class mx_mbbr_class = {"mbbr",     mbbr_new, mbbr_destroy,           mbbr_setup,
                                     mbbr_start, nullptr,  mx_congestion_ctrl_stop};
