#include "plugins/av_session/av_qos_strategy.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/mx_time.h"
#include "core/mx_cell.h"
#include "plugins/av_session/av_pb_fields.h"

namespace client {

namespace {

uint32_t now_ms() {
  return static_cast<uint32_t>(mx_time_tick_ms());
}

struct Rows {
  uint32_t min_i, min_sp, min_p, size_i, size_sp, size_p;
};

void put_rows(uint32_t* out, const Rows& r) {
  out[kQosFecMinI] = r.min_i;
  out[kQosFecMinSp] = r.min_sp;
  out[kQosFecMinP] = r.min_p;
  out[kQosPkgMinI] = r.size_i;
  out[kQosPkgMinSp] = r.size_sp;
  out[kQosPkgMinP] = r.size_p;
}

}  // namespace

bool FlowParams::operator==(const FlowParams& o) const {
  return memcmp(this, &o, sizeof *this) == 0;
}

void SubVideoLocalFlowController::qp(uint32_t* max_qp, uint32_t* min_qp) const {
  if (fixed_qp) {
    *max_qp = *min_qp = fixed_qp;
  } else if (cap_width >= 1600) {
    *max_qp = *min_qp = 37;
  } else if (cap_width >= 961) {
    *max_qp = *min_qp = 36;
  } else {
    *max_qp = 42;
    *min_qp = 25;
  }
}

void SubVideoLocalFlowController::step(uint32_t loss, uint32_t rtt, uint32_t now) {
  if (now - last_change_ms >= static_cast<uint32_t>(interval_s) * 1000 - 500) {
    if ((loss >= loss_high || rtt >= rtt_high) && bitrate > floor) {
      last_good = bitrate;
      uint32_t p = loss <= 14 ? dec_step : std::min<uint32_t>(loss, 50);
      uint32_t s = dec_step == 0 ? 60 : bitrate * p / 100;
      bitrate = bitrate > s + floor ? bitrate - s : floor;
      last_change_ms = now;
    } else if (loss < loss_low && rtt < rtt_low) {
      uint32_t pct = bitrate <= 120 ? inc_step / 2u : inc_step;
      uint32_t s = inc_step == 0 ? 30 : bitrate * pct / 100;
      if (bitrate + 2 * s < last_good) {
        bitrate += s;
        last_change_ms = now;
      } else if (last_good < last_good_cap) {
        last_good += 5;
      }
    }
  }
  if (bitrate >= fps_high_kbps)
    out_fps = std::min<uint32_t>(cap_fps, 10);
  else if (bitrate <= fps_low_kbps)
    out_fps = std::min<uint32_t>(cap_fps, 5);
}

FlowParams SubVideoLocalFlowController::params(uint32_t loss, uint32_t rtt, uint32_t now) {
  step(loss, rtt, now);
  FlowParams p{};
  p.bitrate = bitrate;
  p.fps = out_fps;
  if (fixed_fec_i) {
    p.fec_i = fixed_fec_i;
    p.fec_p = fixed_fec_p;
    p.fec_sp = fixed_fec_sp;
  } else {
    uint32_t f = loss >= 18 ? 50 : (loss >= 10 ? 30 : 15);
    p.fec_i = p.fec_p = p.fec_sp = f;
  }
  qp(&p.max_qp, &p.min_qp);
  p.gop = fixed_gop ? fixed_gop : (cap_width * cap_height > 691200 ? 80 : 60);
  p.width = cap_width;
  p.height = cap_height;
  return p;
}

uint32_t SubVideoLocalFlowController::limit(uint32_t now) {
  // One row for every capture size up to 1920 x 1200: {80 kbps, 180 s, 2 events, 50 kbps, 30 s}.
  const uint32_t threshold = 80, window = 180000, count = 2, cap = 50, hold = 30000;
  if (bitrate < threshold && limit_last_bitrate >= threshold) {
    if (limit_count == 0 || now - limit_window_start > window) {
      limit_count = 1;
      limit_window_start = now;
    } else {
      ++limit_count;
    }
    limit_last_event = now;
  } else if (bitrate > threshold && limit_last_bitrate <= threshold && limit_count >= count) {
    limit_last_event = now;
  }
  limit_last_bitrate = bitrate;
  if (limit_count >= count) {
    if (now - limit_last_event < hold) {
      bitrate = std::min(bitrate, cap);
      return bitrate;
    }
    limit_count = 0;
  }
  return 0;
}

bool SubScreenQosStrategy::format(const QosFormat& f) {
  if (memcmp(&f, &stored, sizeof f) == 0)
    return false;
  stored = f;
  if (f.fps)
    flow.cap_fps = flow.out_fps = f.fps;
  if (f.width)
    flow.cap_width = (std::min(f.width, flow.max_width) + 15) / 16 * 16;
  if (f.height)
    flow.cap_height = std::min(f.height, flow.max_height);
  return true;
}

bool SubScreenQosStrategy::start(uint32_t* out, bool disable) {
  enabled = !disable;
  last_loss_pct = 5;
  last_rtt = 5;
  cache = FlowParams{};
  return heartbeat(5, 500, out);
}

bool SubScreenQosStrategy::heartbeat(uint32_t rtt, uint16_t loss, uint32_t* out) {
  return heartbeat_at(rtt, loss, out, now_ms());
}

bool SubScreenQosStrategy::heartbeat_at(uint32_t rtt, uint16_t v, uint32_t* out, uint32_t now) {
  if (!enabled || !out)
    return false;
  uint32_t loss = v / 100u;
  FlowParams p = flow.params(loss, rtt, now);
  if (p == cache && loss == last_loss_pct)
    return false;
  cache = p;
  last_loss_pct = loss;
  last_rtt = rtt;
  out[kQosEngine] = 5;
  out[kQosBitrate] = p.bitrate;
  out[kQosEncMode] = 5;
  out[kQosFecType] = 0;
  out[kQosMtuI] = 1300;
  out[kQosMtuSp] = out[kQosMtuP] = 1350;
  out[kQosFecI] = p.fec_i;
  out[kQosFecSp] = p.fec_sp;
  out[kQosFecP] = p.fec_p;
  if (v >= 2000)
    put_rows(out, {4, 3, 2, 500, 450, 400});
  else if (v >= 1000)
    put_rows(out, {3, 2, 1, 500, 450, 400});
  else if (v >= 500)
    put_rows(out, {2, 1, 1, 500, 450, 400});
  else
    put_rows(out, {2, 1, 0, 600, 550, 500});
  out[kQosWidth] = p.width;
  out[kQosHeight] = p.height;
  out[kQosGop] = p.gop;
  out[kQosMaxQp] = p.max_qp;
  out[kQosMinQp] = p.min_qp;
  out[kQosFps] = p.fps;
  out[kQosHwAcc] = 0;
  if (uint32_t capped = flow.limit(now))
    out[kQosBitrate] = capped;
  return true;
}

void SubScreenQosStrategy::record(uint32_t* rec) {
  if (rec && flow.mode == 3) {
    rec[1] = flow.cap_width;
    rec[2] = flow.cap_height;
  }
}

void SubScreenQosStrategy::share_mode(int32_t* mode) {
  if (mode)
    *mode = static_cast<int32_t>(flow.mode);
}

VideoQosStrategy::~VideoQosStrategy() {
  delete holder;
}

bool VideoQosStrategy::format(const QosFormat&) {
  return false;
}

bool VideoQosStrategy::start(uint32_t*, bool) {
  return holder != nullptr;
}

bool VideoQosStrategy::heartbeat(uint32_t rtt, uint16_t loss, uint32_t* out) {
  return heartbeat_at(rtt, loss, out, now_ms());
}

void VideoQosStrategy::fill(uint32_t* out, uint32_t v) const {
  out[kQosEngine] = 5;
  out[kQosWidth] = 320;
  out[kQosHeight] = 240;
  out[kQosFps] = cache.fps;
  out[kQosBitrate] = cache.bitrate;
  out[kQosEncMode] = 0;
  out[kQosGopType] = 1;
  out[kQosGop] = cache.gop;
  out[kQosMinQp] = 0;
  out[kQosMaxQp] = 40;
  out[kQosFecType] = 0;
  out[kQosMtuI] = out[kQosMtuSp] = out[kQosMtuP] = 1300;
  out[kQosFecI] = cache.fec_i;
  out[kQosFecSp] = cache.fec_sp;
  out[kQosFecP] = cache.fec_p;
  if (v >= 1800)
    put_rows(out, {3, 3, 2, 600, 550, 500});
  else if (v >= 800)
    put_rows(out, {3, 2, 1, 600, 550, 500});
  else
    put_rows(out, {2, 1, 0, 700, 650, 600});
  out[kQosHwAcc] = 0;
}

bool VideoQosStrategy::heartbeat_at(uint32_t rtt, uint16_t v, uint32_t* out, uint32_t now) {
  if (!enabled || !out)
    return false;
  p.smoothed_loss = p.smoothed_loss * 9 / 10 + v / 10u;
  uint32_t low = p.mode ? p.loss_low1 : p.loss_low0;
  uint32_t high = p.mode ? p.loss_high1 : p.loss_high0;
  if (now - p.last_change_ms >= static_cast<uint32_t>(p.interval_s) * 1000 - 50) {
    if ((v >= high || rtt >= 250) && p.bitrate > p.floor) {
      uint32_t s = 30;
      if (rtt < 250) {
        p.last_good = p.bitrate;
        s = 60;
      }
      p.bitrate = p.bitrate > s + p.floor ? p.bitrate - s : p.floor;
      p.last_change_ms = now;
    } else if (v < low && rtt < 100 && p.smoothed_loss < (p.mode ? 50u : 150u)) {
      uint32_t s = p.mode ? 15 : 30;
      if (p.bitrate + 2 * s < p.last_good) {
        p.bitrate += s;
        p.last_change_ms = now;
      } else {
        p.last_good = std::min<uint32_t>(p.last_good + 5, 320);
      }
    }
  }
  Cache c{};
  c.bitrate = p.bitrate;
  c.fps = 10;
  if (p.fixed_fec_i) {
    c.fec_i = p.fixed_fec_i;
    c.fec_p = p.fixed_fec_p;
    c.fec_sp = p.fixed_fec_sp;
  } else {
    uint32_t f = v >= 1800 ? 50 : (v >= 1000 ? 30 : 15);
    c.fec_i = c.fec_p = c.fec_sp = f;
  }
  if (p.mode == 1) {
    if (p.smoothed_loss <= 5) {
      c.fec_i = 5;
      c.fec_p = c.fec_sp = 0;
    } else if (p.smoothed_loss <= 100) {
      c.fec_i = c.fec_sp = 10;
    }
  }
  c.max_qp = 40;
  c.min_qp = 0;
  c.gop = 30;
  c.loss = v;
  if (memcmp(&c, &cache, sizeof c) == 0)
    return false;
  cache = c;
  fill(out, v);
  if (!holder)
    holder = new (std::nothrow) Holder{nullptr};
  if (holder)
    holder->last = out;
  return true;
}

void VideoQosStrategy::record(uint32_t* rec) {
  if (!rec)
    return;
  cache.bitrate = rec[kQosBitrate];
  cache.fec_i = rec[kQosFecI];
  cache.fec_sp = rec[kQosFecSp];
  cache.fec_p = rec[kQosFecP];
  cache.fps = profile ? 5 : 10;
  cache.gop = 30;
  uint32_t level = rec[kQosFecI];
  fill(rec, level >= 18 ? 1800 : (level >= 8 ? 800 : 0));
}

void VideoQosStrategy::share_mode(int32_t*) {}

}  // namespace client

void mx_qos_read_view(mx_pb_message* view, uint32_t out[39]) {
  static const uint8_t kFields[39] = {1,  2,  4,  3,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                      14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                      27, 28, 29, 30, 33, 34, 0,  36, 37, 38, 39, 40, 41};
  for (int i = 0; i < 39; ++i)
    out[i] = kFields[i] ? mx_pb_u32(view, kFields[i]) : 0;
}

namespace {

struct StrategyCell {
  mx_cell* cell;
  client::QosStrategy* strategy;
};

void* strategy_new(mx_cell* cell) {
  auto* p = new (std::nothrow) StrategyCell{cell, nullptr};
  return p;
}

void strategy_destroy(mx_cell* cell) {
  auto* p = static_cast<StrategyCell*>(cell->priv);
  if (p)
    delete p->strategy;
  delete p;
  cell->priv = nullptr;
}

int32_t strategy_setup(mx_cell*, mx_variant_s*) {
  return 0;
}

}  // namespace

const mx_cell_class mx_qos_strategy_class = {
    "qos_strategy", strategy_new, strategy_destroy, strategy_setup, nullptr, nullptr, nullptr};
