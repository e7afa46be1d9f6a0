#include "transport/mx_bitrate_ctrl.h"

#include <algorithm>

#include "base/mx_log.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "transport/mx_cc_decision.h"
#include "transport/mx_packet_history.h"

mx_bitrate_ctrl* mx_bitrate_ctrl_new() {
  auto* b = new (std::nothrow) mx_bitrate_ctrl();
  if (b)
    b->codec_rates = mx_histogram_new(10000, 1000);
  return b;
}

void mx_bitrate_ctrl_free(mx_bitrate_ctrl* b) {
  if (!b)
    return;
  mx_histogram_free(b->codec_rates);
  MX_LOGI("destory bitrate control.");
  delete b;
}

void mx_bitrate_ctrl_add_codec(mx_bitrate_ctrl* b, uint32_t ssrc, const uint32_t* rate,
                               mx_signal* video_qos) {
  {
    std::lock_guard<std::mutex> g(b->reg_lock);
    b->codecs[ssrc] = {ssrc, rate, video_qos};
  }
  if (video_qos) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_uint32(d, "bitrate", 2500000);
    mx_signal_emit(video_qos, d);
    mx_variant_release(d);
  }
}

void mx_bitrate_ctrl_remove_codec(mx_bitrate_ctrl* b, uint32_t ssrc) {
  std::lock_guard<std::mutex> g(b->reg_lock);
  b->codecs.erase(ssrc);
}

mx_variant_s* mx_bitrate_ctrl_decide(mx_bitrate_ctrl* b, mx_cc_decision* r,
                                     const mx_net_stat* sender, int64_t now) {
  if (!b || !r)
    return nullptr;
  mx_codec_entry entry{};
  bool found = false;
  {
    std::lock_guard<std::mutex> g(b->reg_lock);
    auto it = b->codecs.find(r->ssrc);
    if (it != b->codecs.end()) {
      entry = it->second;
      found = true;
      if (entry.rate_kbps && b->codec_rates)
        mx_histogram_add(b->codec_rates, *entry.rate_kbps);
    }
  }
  b->last_codec_kbps = r->encoder_bitrate / 1024;
  b->last_acked_kbps = r->estimated_rate;
  if (b->evaluated && now - b->last_eval < 1000)
    return nullptr;
  b->evaluated = true;
  b->last_eval = now;
  uint32_t p90 = b->codec_rates ? mx_histogram_percentile(b->codec_rates, 0.9f) : 0;
  if (!found) {
    MX_LOGE("codec_info not found.");
    return nullptr;
  }
  uint32_t bitrate = r->encoder_bitrate;
  bool shrink = false;
  bool slow_fps = false;
  uint32_t loss = r->loss_percent;
  int32_t rtt_avg = sender ? sender->rtt_avg : -1;
  int32_t rtt_min = sender ? sender->rtt_min : -1;
  if (loss >= 76) {
    r->heavy_loss = 1;
  } else if (p90 < 800 || r->not_valid) {
    // too little to shrink, or a controller that is not valid yet
  } else if (loss < 15) {
    if (r->estimated_rate <= 2000 && rtt_avg > 50) {
      shrink = true;
      bitrate = bitrate > 512000 ? bitrate - 512000 : 0;
      MX_LOGI("decrease bw, estimated = %u, loss = %u, rtt = %d.", r->estimated_rate, loss,
              rtt_avg);
    }
  } else if (r->estimated_rate <= 2300) {
    shrink = true;
    bitrate = 1024000;
    slow_fps = rtt_min > 150;
  }
  if (r->not_valid)
    bitrate = 2560000;
  b->last_shrink = shrink;
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "bitrate", bitrate);
  mx_vdict_set_uint8(d, "fraction_loss", static_cast<uint8_t>(loss));
  mx_vdict_set_uint32(d, "pacing_rate_bps", r->pacing_rate << 10);
  mx_vdict_set_uint32(d, "estimated_rate", r->estimated_rate << 10);
  mx_vdict_set_uint32(d, "sending_rate", r->sending_rate << 10);
  mx_vdict_set_uint32(d, "codec_rate", b->last_codec_kbps << 10);
  mx_vdict_set_bool(d, "app_limited", r->app_limited);
  mx_vdict_set_bool(d, "shrink_br", shrink);
  mx_vdict_set_bool(d, "flight_bytes", r->flight_bytes != 0);
  mx_vdict_set_bool(d, "cc_alg_type", r->alg_type != 0);
  mx_vdict_set_uint32(d, "cc_coef", r->cc_coef);
  mx_vdict_set_uint32(d, "unsend_bytes", r->unsent_bytes);
  if (slow_fps)
    mx_vdict_set_int32(d, "br_fps", 7);
  if (entry.video_qos)
    mx_signal_emit(entry.video_qos, d);
  MX_LOGD(
      "congestion ctrl measurement[BitRate] estimated_rate = %u, sending_rate_kbps = %u, "
      "codec_rate_kbps = %u@ %llu @ %u @ %u @ %u @ %u @ %u",
      r->estimated_rate, r->sending_rate, b->last_codec_kbps, static_cast<unsigned long long>(now),
      bitrate, loss, static_cast<unsigned>(shrink), r->pacing_rate, r->alg_type);
  return d;
}

int32_t mx_send_lagged_window(const mx_histogram* h) {
  // The percentile is one above the bin; the bin is the count.
  uint32_t pct = h ? mx_histogram_percentile(h, 1.0f) : 0;
  int32_t largest = pct > 0 ? static_cast<int32_t>(pct) - 1 : 0;
  return std::clamp(largest, 50, 500) * 3;
}
