#include "transport/mx_qoe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "base/mx_log.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "plugins/av_config/brondel_ctrl.h"
#include "transport/mx_frame_packet.h"

bool mx_qoe_control::operator==(const mx_qoe_control& o) const {
  return i_fec == o.i_fec && p_fec == o.p_fec && sp_fec == o.sp_fec && gop == o.gop &&
         min_qp == o.min_qp && max_qp == o.max_qp && i_qp == o.i_qp && fps == o.fps &&
         in_ctrl == o.in_ctrl;
}

namespace {

// The capture stamp (the sender's 32-bit clock) as a lag behind `now`: small either way.
int64_t qoe_capture_lag(const mx_frame_packet* p, int64_t now) {
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(p->capture_time));
}

// Retransmission rounds that bring the residual loss down to the target.
int64_t qoe_rounds(double target, double loss) {
  if (loss <= 0)
    return 0;
  return static_cast<int64_t>(std::ceil(std::log(1 - target) / std::log(std::min(loss, 0.8))));
}

// The received packet's budget beyond the minimum delays (the upstream's and the downstream's,
// taken off by the caller): the upstream maximum the sender wrote (its jitter and its resends)
// and the receiver's own (`down_allow` for resends, `down_max` for jitter). The receiver's round
// trip is measured with the sender (its reports go to it through the room) and its loss is
// counted on the sender's numbering: when that round trip spans the sender's own (at least twice
// the sender's one-way minimum, within the figures' 10 ms steps), the resends and the jitter the
// sender budgeted are among what the receiver's figures count, and both budgets are of the same
// road. The larger is waited for, not their sum: on a lossy sender's road the sum waited for its
// resends twice (about a second of delay for pictures that were whole after 400 ms).
int64_t qoe_road_budget(const mx_net_stat& r,
                        const mx_frame_packet* p,
                        int64_t down_allow,
                        int64_t down_min,
                        int64_t down_max) {
  constexpr int64_t kRttStepsMs = 20;
  const bool one_road = p->up_min > 0 && r.rtt_min > 0 && r.rtt_min + kRttStepsMs >= 2 * p->up_min;
  if (!one_road)
    return down_allow + p->up_max + down_max;
  return std::max(p->up_max - p->up_min, down_allow + down_max - down_min) + p->up_min + down_min;
}

int64_t qoe_offset_update(mx_qoe_offset* t, mx_frame_packet* p, int64_t now) {
  int32_t kind = mx_frame_packet_media_kind(p);
  if (kind == 1) {
    t->ref_time = now;
    t->ref_capture = p->capture_time;
    t->has_ref = true;
    return 0;
  }
  if (kind != 0)
    return 0;
  if (t->has_ref) {
    int64_t x = static_cast<int64_t>(p->capture_time) + t->ref_time -
                static_cast<int64_t>(t->ref_capture) - now;
    if (std::llabs(x) <= 131072)
      t->smoothed = 0.05 * static_cast<double>(x) + 0.95 * t->smoothed;
    t->has_ref = false;
  }
  return static_cast<int64_t>(t->smoothed);
}

void qoe_emit_control(mx_qoe* q) {
  const mx_qoe_control& c = q->control;
  mx_variant_s* ctrl = mx_variant_new_dict();
  mx_vdict_set_int32(ctrl, "indicator", 1);
  mx_vdict_set_bool(ctrl, "is_qoe_in_ctrl", c.in_ctrl);
  struct {
    const char* key;
    int32_t value;
  } fields[] = {{"gop", c.gop},
                {"I_fec_percent", c.i_fec},
                {"P_fec_percent", c.p_fec},
                {"SP_fec_percent", c.sp_fec},
                {"max_qp", c.max_qp},
                {"min_qp", c.min_qp},
                {"I_qp", c.i_qp}};
  for (auto& f : fields) {
    if (f.value >= 0)
      mx_vdict_set_int32(ctrl, f.key, f.value);
  }
  if (c.fps > 0)
    mx_vdict_set_int32(ctrl, "fps", c.fps);
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set(d, "qoe_ctrl", ctrl);
  mx_variant_release(ctrl);
  std::vector<mx_signal*> targets;
  {
    std::lock_guard<std::mutex> g(q->reg_lock);
    for (auto& [ssrc, codec] : q->codecs)
      targets.push_back(codec.video_qos);
  }
  std::lock_guard<std::mutex> n(q->notify_lock);
  for (mx_signal* s : targets) {
    if (s)
      mx_signal_emit(s, d);
  }
  mx_variant_release(d);
}

}  // namespace

void mx_qoe_pre_send(mx_qoe* q, mx_frame_packet* p, int64_t now) {
  if (!q || !p)
    return;
  if (q->startup && q->startup_end && now >= q->startup_end)
    q->startup = false;
  if (q->first_send == 1)
    q->first_send = now;
  mx_net_stat& r = q->sender;
  int64_t cover = std::clamp<int64_t>(r.rtt_jitter, 50, 150);
  int64_t up_min = r.rtt_min / 2;
  double lo = std::min(r.loss_origin, 0.8);
  int64_t rounds = qoe_rounds(q->target_residual, lo);
  int64_t allowance = cover * rounds;
  int64_t up_max = r.rtt_jitter - up_min + allowance;
  bool use_pure = lo < 0.01 && !q->jittery && lo <= r.loss_pure;
  q->rounds = use_pure ? qoe_rounds(q->target_residual, r.loss_pure) : rounds;
  p->retrans_limit = static_cast<uint16_t>(q->rounds);
  if (q->startup) {
    up_min = std::min<int64_t>(up_min, 80);
    up_max = std::min<int64_t>(up_max, 80);
  }
  p->up_min = up_min;
  p->up_max = up_max;
  p->up_retrans = allowance;
  MX_LOGD(
      "[QoE] set upstream_latency to min %lld, max %lld, the latter includes retrans_latency "
      "%lld, seq = %hu",
      static_cast<long long>(up_min), static_cast<long long>(up_max),
      static_cast<long long>(allowance), static_cast<uint16_t>(p->seq));
  if (q->calm)
    return;
  q->snapshot = r;
  if (q->first_send > 1 && now - q->first_send > 3000)
    q->first_send = 0;
  if (q->bw_hist)
    mx_histogram_add(q->bw_hist, (q->first_send == 0 && !r.app_limited) ? 1 : 0);
  if (!q->startup && r.rtt_max > 6000)
    r.shrink = 1;
  q->bw_limited = r.shrink != 0;
  q->jittery = r.rtt_jitter > 100;
  double lr = r.loss_rate, lorig = r.loss_origin;
  bool cond = lorig > 0.15 || (lr < 0.99 && lr - lorig > 0.15);
  bool recent = q->recovered && now - q->recovered < 10001;
  if (cond && !(lorig <= 0.15 && (q->lossy || recent))) {
    if (q->lossy_since == 1)
      q->recovered = 0;
    q->lossy = true;
    q->lossy_since = now;
  }
  if (q->lossy_since > 1 && now - q->lossy_since > 3000 && lorig <= 0.075) {
    q->lossy_since = 1;
    q->recovered = now;
    q->lossy = false;
  }
  MX_LOGD("[QoE(Sender NetState)] lossy/jittery/bw_limited = %hhu/%hhu/%hhu",
          static_cast<uint8_t>(q->lossy), static_cast<uint8_t>(q->jittery),
          static_cast<uint8_t>(q->bw_limited));
  mx_qoe_control& c = q->control;
  double f = 14;
  if (q->lossy) {
    double e = lorig > 0.15 ? lorig : (lr - lorig > 0.15 ? 2 * lr : lorig);
    if (!q->bw_limited &&
        static_cast<double>(r.rtt_jitter) * static_cast<double>(q->rounds) > 10000000000.0) {
      c.i_fec = c.p_fec = c.sp_fec = static_cast<int32_t>(e * 300);
      q->target_residual = 0.9;
      f = 14 - e * 8;
      q->fec_mode = true;
    } else {
      if (r.rtt_min < 500)
        c.i_fec = static_cast<int32_t>(e * 100 * 2);
      c.p_fec = c.sp_fec = 0;
      q->target_residual = 0.98;
      q->fec_mode = false;
    }
    if (c.i_fec < 5)
      c.i_fec = 5;
    if (q->bw_limited)
      f -= e * 15;
  }
  if (q->bw_limited) {
    int32_t k = static_cast<int32_t>(2 * (3 - r.estimated_rate / 2048000.0)) + 1;
    f -= std::max(k, 0);
  }
  if (r.cc_alg_type == 1) {
    int64_t u = r.unsent_bytes;
    int32_t m = u > 800000 ? 6 : r.cc_coef > 100 ? 10 : 8;
    if (q->prev_min_fps <= 7 && u < 400000)
      m = 8;
    q->prev_min_fps = m;
    f = std::max<double>(f, m);
    if (u > 400000) {
      int32_t delta = static_cast<int32_t>(std::pow(u / 400000.0, 1.3));
      if (!q->qp_saved) {
        q->qp_saved = true;
        q->saved_min_qp = c.min_qp;
        q->saved_max_qp = c.max_qp;
      }
      c.min_qp = c.max_qp = std::min(std::max(c.max_qp, 24) + delta, 40);
      c.min_qp = c.max_qp = std::max(c.max_qp, 24);
    }
  } else if (f < 5) {
    f = 5;
  }
  if (!q->bw_limited) {
    c.min_qp = c.max_qp = (q->lossy || q->jittery) ? 26 : 20;
    f = 14;
  } else if (q->lossy || q->jittery) {
    c.min_qp = c.max_qp = 26;
  }
  if (r.rtt_min > 1000 || (!q->startup && r.rtt_jitter > 6000)) {
    c.i_qp = 40;
    f = 3;
  } else {
    c.i_qp = -1;
  }
  if (q->first_send == 0) {
    c.in_ctrl = true;
    c.fps = static_cast<int32_t>(f) & ~1;
    if (!(q->emitted_once && c == q->emitted)) {
      q->emitted = c;
      q->emitted_once = true;
      qoe_emit_control(q);
    }
  }
  q->snapshot = r;
}

void mx_qoe_after_recv(mx_qoe* q, mx_frame_packet* p, int64_t now) {
  if (!q || !p)
    return;
  if (p->capture_time == 0) {
    MX_LOGD("skip the info of packet without capture_ts, seq = %u ssrc = %u.", p->seq, p->ssrc);
    p->jitter_delay = q->last_delay;
    return;
  }
  p->qoe_mark = q->fec_mode ? 1 : 0;
  MX_LOGD("[AV Sync] Recv: capture_ts %u , payload_type %d .", p->capture_time, p->payload_type);
  qoe_offset_update(&q->arrival, p, now);
  if (p->up_max < 0 || p->up_max > 20000 || p->up_min > 20000) {
    // Every packet of a stream that carries no budget would repeat the line: logged once,
    // then counted.
    if (q->unreasonable_rtt++ == 0) {
      MX_LOGW("Unreasonable RTT. Skip. UP_MIN = %lld, UP_MAX = %lld.",
              static_cast<long long>(p->up_min), static_cast<long long>(p->up_max));
      q->unreasonable_rtt_logged = now;
    } else if (now - q->unreasonable_rtt_logged >= 60000) {
      MX_LOGW(
          "[QoE] %llu packets skipped for an unreasonable RTT, the last UP_MIN = %lld, "
          "UP_MAX = %lld.",
          static_cast<unsigned long long>(q->unreasonable_rtt), static_cast<long long>(p->up_min),
          static_cast<long long>(p->up_max));
      q->unreasonable_rtt_logged = now;
    }
    p->jitter_delay = -1;
  } else {
    const mx_net_stat& r = q->receiver;
    int64_t pacer = 0, relay = 0;
    int64_t down_min = r.rtt_min / 2;
    int64_t down_max = r.rtt_jitter - down_min;
    int64_t a = std::clamp<int64_t>(static_cast<int64_t>(q->release.smoothed), -2000, 2000);
    // Sound whose playout tells when it is heard is kept in step by that playout and by the
    // pictures' hold (mx_qoe_sync_hold): the release offset, which cannot see the playout's
    // delay, holds neither kind back then.
    if (q->sound_delay.load() >= 0 && now - q->sound_at.load() <= 1000)
      a = 0;
    int64_t down_allow = r.loss_origin < 1e-8 ? 0
                                              : std::clamp<int64_t>(r.rtt_jitter, 50, 150) *
                                                    qoe_rounds(q->recv_target, r.loss_origin);
    bool lan = p->message && (p->message->flags & MX_MSG_LAN_RELAY);
    double total;
    if (lan) {
      if (q->calm_start == 0) {
        q->calm = true;
        q->calm_start = now;
        MX_LOGI("Enter lan-relay, start calmdown mode.");
      } else if (q->calm && now - q->calm_start >= 14000) {
        q->calm = false;
        MX_LOGI("Lan-relay is stable, stop calmdown mode.");
      }
      total = static_cast<double>(pacer + p->up_max + p->up_retrans);
    } else {
      q->calm = false;
      total = static_cast<double>(qoe_road_budget(r, p, down_allow, down_min, down_max));
    }
    if (q->calm) {
      p->jitter_delay = std::min<int64_t>(q->last_delay, 200);
    } else {
      if (total > q->smoothed_total)
        q->smoothed_total = 0.99 * total + 0.01 * q->smoothed_total;
      else
        q->smoothed_total = 0.008 * total + 0.992 * q->smoothed_total;
      int64_t delay = static_cast<int64_t>(q->smoothed_total) + q->extra_delay - pacer - p->up_min;
      if (!lan)
        delay -= relay + down_min;
      delay = std::max<int64_t>(delay, 0);
      int32_t kind = mx_frame_packet_media_kind(p);
      if (a > 0 && kind == 0)
        delay += a;
      else if (a < 0 && kind == 1)
        delay += -a;
      p->jitter_delay = delay;
      q->last_delay = delay;
    }
    p->relay = relay;
    p->down_min = down_min;
    p->down_max = down_max;
    p->down_retrans = down_allow;
    MX_LOGD(
        "[QoE] Latency Info: Total %f, Pacer %lld, Up[Min/Max/Retrans] [%lld/%lld/%lld ], Relay "
        "%lld, Down[Min/Max/Retrans] [%lld/%lld/%lld ], JitterBuffer %lld, payload_type = %d, "
        "seq = %hu trans_seq = %hu ssrc = %u",
        total, static_cast<long long>(pacer), static_cast<long long>(p->up_min),
        static_cast<long long>(p->up_max), static_cast<long long>(p->up_retrans),
        static_cast<long long>(relay), static_cast<long long>(down_min),
        static_cast<long long>(down_max), static_cast<long long>(down_allow),
        static_cast<long long>(p->jitter_delay), p->payload_type, static_cast<uint16_t>(p->seq),
        p->transport_seq, p->ssrc);
  }
  mx_qoe_control& c = q->control;
  c.i_fec = c.p_fec = c.sp_fec = c.gop = c.min_qp = c.max_qp = c.i_qp = c.fps = -1;
}

mx_qoe* mx_qoe_of(mx_cell* cell) {
  if (!cell || !cell->priv || !cell->cls || !mx_str_equal(cell->cls->name, "qoe"))
    return nullptr;
  return static_cast<mx_qoe*>(cell->priv);
}

int32_t mx_qoe_report_delay(mx_cell* cell, uint32_t, int32_t type, int64_t value) {
  mx_qoe* q = mx_qoe_of(cell);
  if (!q)
    return MX_EFAIL;
  if (type < 0 || type > 4) {
    MX_LOGE("incorrect qoe_report_delay type.");
    return 2;
  }
  q->delays[type] = 0.05 * static_cast<double>(value) + 0.95 * q->delays[type];
  return 0;
}

int64_t mx_qoe_av_delta(mx_cell* cell, mx_frame_packet* p, int32_t which) {
  mx_qoe* q = mx_qoe_of(cell);
  if (!q || !p)
    return 0;
  const int64_t now = mx_transport_now_ms();
  if (which == 1 && mx_frame_packet_media_kind(p) == 1)
    q->sound_at = now;
  if (which == 1 && mx_frame_packet_media_kind(p) == 0 && p->capture_time != 0) {
    // The capture stamp is the sender's 32-bit clock; the lag is small either way. What held
    // the picture back to its sound does not count: the sound waits for the pictures' own
    // delay.
    const int64_t shown = qoe_capture_lag(p, now);
    const int64_t lag = shown - p->av_hold;
    std::lock_guard<std::mutex> g(q->picture_lock);
    if (q->picture_at != 0 && now - q->picture_at > 1000) {
      // A pause: what came before says nothing of now.
      q->picture_delays.clear();
      q->picture_shown.clear();
    }
    if (q->picture_at == 0 || p->capture_time != q->picture_capture) {
      // The picture before this one was released with its last packet.
      if (q->picture_at != 0) {
        q->picture_delays.push_back(q->picture_lag);
        q->picture_shown.push_back(q->picture_shown_lag);
        if (q->picture_delays.size() > 90) {
          q->picture_delays.pop_front();
          q->picture_shown.pop_front();
        }
      }
      q->picture_capture = p->capture_time;
      q->picture_lag = lag;
      q->picture_shown_lag = shown;
      q->picture_held = p->av_hold > 0;
    } else {
      q->picture_lag = std::max<int64_t>(q->picture_lag, lag);
      q->picture_shown_lag = std::max<int64_t>(q->picture_shown_lag, shown);
      q->picture_held = q->picture_held || p->av_hold > 0;
    }
    q->picture_at = now;
  }
  return qoe_offset_update(which == 0 ? &q->arrival : &q->release, p, now);
}

namespace {

// The median of the pictures' delays `of` (own or shown), -1 when no picture was released in the
// second before `now` or, with `unless_held`, the last one was held back to its sound.
int64_t qoe_picture_median(mx_qoe* q,
                           const std::deque<int64_t> mx_qoe::*of,
                           int64_t now,
                           bool unless_held) {
  std::lock_guard<std::mutex> g(q->picture_lock);
  const std::deque<int64_t>& d = q->*of;
  if (q->picture_at == 0 || now - q->picture_at > 1000 || d.empty() ||
      (unless_held && q->picture_held))
    return -1;
  std::vector<int64_t> v(d.begin(), d.end());
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

int64_t mx_qoe_picture_delay(mx_cell* cell, int64_t now) {
  mx_qoe* q = mx_qoe_of(cell);
  // Pictures held back to the sound are not for the sound to wait for: each would hold the
  // other ever longer.
  return q ? qoe_picture_median(q, &mx_qoe::picture_delays, now, true) : -1;
}

int64_t mx_qoe_picture_shown_delay(mx_cell* cell, int64_t now) {
  mx_qoe* q = mx_qoe_of(cell);
  return q ? qoe_picture_median(q, &mx_qoe::picture_shown, now, false) : -1;
}

void mx_qoe_set_sound_delay(mx_cell* cell, int64_t ms) {
  if (mx_qoe* q = mx_qoe_of(cell))
    q->sound_delay = ms;
}

int64_t mx_qoe_sync_hold(mx_cell* cell, const mx_frame_packet* p, int64_t now) {
  mx_qoe* q = mx_qoe_of(cell);
  if (!q || !p || p->capture_time == 0 || mx_frame_packet_media_kind(p) != 0)
    return 0;
  const int64_t sound = q->sound_delay.load();
  if (sound < 0 || now - q->sound_at.load() > 1000)
    return 0;
  // The sound may trail its picture by up to 60 ms before lip-sync suffers: the pictures wait
  // until it trails by 30 at most, half of that left for the road's jitter, so they wait as
  // little as they can.
  constexpr int64_t kSoundMayTrailMs = 30;
  const int64_t lag = qoe_capture_lag(p, now);
  return std::clamp<int64_t>(sound - kSoundMayTrailMs - lag, 0, 2000);
}

// The cell.
namespace {

int32_t qoe_on_pre_sent(void* ctx, void* data) {
  mx_qoe_pre_send(mx_qoe_of(static_cast<mx_cell*>(ctx)), static_cast<mx_frame_packet*>(data),
                  mx_transport_now_ms());
  return 0;
}

int32_t qoe_on_after_recv(void* ctx, void* data) {
  mx_qoe_after_recv(mx_qoe_of(static_cast<mx_cell*>(ctx)), static_cast<mx_frame_packet*>(data),
                    mx_transport_now_ms());
  return 0;
}

int32_t qoe_on_send_stat(void* ctx, void* data) {
  mx_qoe* q = mx_qoe_of(static_cast<mx_cell*>(ctx));
  if (!q || !data)
    return MX_EFAIL;
  q->sender = *static_cast<mx_net_stat*>(data);
  MX_LOGI(
      "[QoE(Sender)] rtt_avg(ms) = %d, rtt_min(ms) = %d, rtt_cover_jitter(ms) = %d, "
      "loss_rate_without_retrans = %f, loss_rate_without_jitter = %f, loss_rate_origin = %f",
      q->sender.rtt_avg, q->sender.rtt_min, q->sender.rtt_jitter, q->sender.loss_rate,
      q->sender.loss_pure, q->sender.loss_origin);
  return 0;
}

int32_t qoe_on_recv_stat(void* ctx, void* data) {
  mx_qoe* q = mx_qoe_of(static_cast<mx_cell*>(ctx));
  if (!q || !data)
    return MX_EFAIL;
  q->receiver = *static_cast<mx_net_stat*>(data);
  MX_LOGI(
      "[QoE(Receiver)] rtt_avg(ms) = %d, rtt_min(ms) = %d, rtt_cover_jitter(ms) = %d, "
      "loss_rate_without_retrans = %f, loss_rate_without_jitter = %f",
      q->receiver.rtt_avg, q->receiver.rtt_min, q->receiver.rtt_jitter, q->receiver.loss_rate,
      q->receiver.loss_pure);
  return 0;
}

// A codec registers by the SSRC of its frame transport's packet sender.
int32_t qoe_on_reg_codec(void* ctx, void* data) {
  mx_qoe* q = mx_qoe_of(static_cast<mx_cell*>(ctx));
  auto* d = static_cast<mx_variant_s*>(data);
  if (!q || mx_variant_type(d) != MX_VT_DICT)
    return MX_EFAIL;
  auto* codec = static_cast<mx_cell*>(mx_vdict_get_ptr(d, "codec", nullptr));
  mx_cell* ft =
      codec && codec->parent ? mx_cell_find_child(codec->parent, "frame-transport") : nullptr;
  mx_cell* sender = ft ? mx_cell_find_child(ft, "packet-sender") : nullptr;
  if (!sender)
    return MX_EFAIL;
  uint32_t ssrc = mx_vdict_get_uint32(sender->params, "ssrc", 0);
  std::lock_guard<std::mutex> g(q->reg_lock);
  if (mx_vdict_get_bool(d, "reg", false))
    q->codecs[ssrc] = {mx_cell_signal_get(codec, "s_video_qos"), ft};
  else
    q->codecs.erase(ssrc);
  return 0;
}

int32_t qoe_on_conf(void* ctx, void*) {
  mx_qoe* q = mx_qoe_of(static_cast<mx_cell*>(ctx));
  if (!q)
    return MX_EFAIL;
  MX_LOGI("Set E2EDelay = %u", static_cast<uint32_t>(q->extra_delay));
  return 0;
}

void* qoe_new(mx_cell* cell) {
  auto* q = new (std::nothrow) mx_qoe();
  if (!q)
    return nullptr;
  q->cell = cell;
  q->bw_hist = mx_histogram_new(3, 10000);
  return q;
}

void qoe_destroy(mx_cell* cell) {
  mx_qoe* q = mx_qoe_of(cell);
  if (q)
    mx_histogram_free(q->bw_hist);
  delete q;
  cell->priv = nullptr;
}

int32_t qoe_setup(mx_cell* cell, mx_variant_s*) {
  mx_qoe* q = mx_qoe_of(cell);
  if (!q)
    return MX_EFAIL;
  if (!mx_cell_signal_bind(cell, "s_conf", qoe_on_conf) ||
      !mx_cell_signal_bind_locked(cell, "s_reg_codec", qoe_on_reg_codec))
    return MX_EFAIL;
  return 0;
}

struct QoeSlot {
  mx_cell* (*cell)(mx_qoe*);
  const char* signal;
  mx_signal_fn fn;
};

const QoeSlot kQoeSlots[] = {
    {[](mx_qoe* q) { return q->send_ctrl; }, "s_net_stat", qoe_on_send_stat},
    {[](mx_qoe* q) { return q->send_ctrl; }, "s_pre_sent", qoe_on_pre_sent},
    {[](mx_qoe* q) { return q->recv_ctrl; }, "s_net_stat", qoe_on_recv_stat},
    {[](mx_qoe* q) { return q->recv_ctrl; }, "s_after_recv", qoe_on_after_recv},
};

int32_t qoe_start(mx_cell* cell) {
  mx_qoe* q = mx_qoe_of(cell);
  if (!q)
    return MX_EFAIL;
  q->send_ctrl = cell->parent ? mx_cell_find_child(cell->parent, "send-ctrl") : nullptr;
  q->recv_ctrl = cell->parent ? mx_cell_find_child(cell->parent, "recv-ctrl") : nullptr;
  for (const QoeSlot& s : kQoeSlots) {
    if (mx_cell* c = s.cell(q))
      mx_cell_signal_bind_ctx(c, s.signal, s.fn, cell);
  }
  q->mode = std::max(0.0f, static_cast<float>(mx_preference_get_int("preference.qoe.mode")) / 5);
  q->target_latency = mx_preference_get_int("preference.qoe.target-latency");
  q->startup = true;
  q->startup_end = mx_transport_now_ms() + 16000;
  return 0;
}

void qoe_stop(mx_cell* cell) {
  mx_qoe* q = mx_qoe_of(cell);
  if (!q)
    return;
  for (const QoeSlot& s : kQoeSlots) {
    if (mx_cell* c = s.cell(q))
      mx_cell_signal_unbind(c, s.signal, s.fn, cell);
  }
}

}  // namespace

const mx_cell_class mx_qoe_class = {"qoe",     qoe_new, qoe_destroy, qoe_setup,
                                    qoe_start, nullptr, qoe_stop};
