#include "transport/mx_bitrate_ctrl.h"

#include <algorithm>

#include "base/mx_log.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "transport/mx_cc_decision.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_packet_history.h"
#include "transport/mx_packet_sender.h"
#include "transport/mx_rtp_packetizer.h"
#include "transport/mx_send_ctrl.h"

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

void mx_bitrate_ctrl_add_codec(mx_bitrate_ctrl* b,
                               uint32_t ssrc,
                               const std::atomic<uint32_t>* rate,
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

mx_variant_s* mx_bitrate_ctrl_decide(mx_bitrate_ctrl* b,
                                     mx_cc_decision* r,
                                     const mx_net_stat* sender,
                                     int64_t now) {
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
      // The packetizer's pool task writes the rate as it measures it.
      if (entry.rate_kbps && b->codec_rates)
        mx_histogram_add(b->codec_rates, entry.rate_kbps->load(std::memory_order_relaxed));
    }
    b->last_codec_kbps = r->encoder_bitrate / 1024;
    b->last_acked_kbps = r->estimated_rate;
  }
  if (b->evaluated && now - b->last_eval < 1000)
    return nullptr;
  b->evaluated = true;
  b->last_eval = now;
  uint32_t p90 = 0;
  {
    std::lock_guard<std::mutex> g(b->reg_lock);
    p90 = b->codec_rates ? mx_histogram_percentile(b->codec_rates, 0.9f) : 0;
  }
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
  {
    std::lock_guard<std::mutex> g(b->reg_lock);
    b->last_shrink = shrink;
  }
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

// The cell "br-ctrl".
namespace {

mx_bitrate_ctrl* br_ctx(void* ctx) {
  return mx_bitrate_ctrl_of(static_cast<mx_cell*>(ctx));
}

// A decision of the congestion controller: the command to the encoder, and its rates copied
// into the sender network state.
int32_t br_on_decision(void* ctx, void* data) {
  mx_bitrate_ctrl* b = br_ctx(ctx);
  auto* r = static_cast<mx_cc_decision*>(data);
  if (!b || !r)
    return MX_EFAIL;
  mx_send_ctrl* sc = mx_send_ctrl_of(b->cell->parent);
  mx_net_stat sender{};
  if (sc && sc->net) {
    std::lock_guard<std::mutex> g(sc->net_lock);
    sender = *mx_net_state_stat(sc->net);
  }
  mx_variant_s* cmd =
      mx_bitrate_ctrl_decide(b, r, sc && sc->net ? &sender : nullptr, mx_transport_now_ms());
  if (!cmd)
    return 0;
  if (sc && sc->net) {
    std::lock_guard<std::mutex> g(sc->net_lock);
    mx_net_stat& st = sc->net->stat;
    st.estimated_rate = static_cast<int32_t>(r->estimated_rate);
    st.sending_rate = r->sending_rate;
    st.codec_rate = r->encoder_bitrate / 1024;
    st.app_limited = r->app_limited;
    st.shrink = mx_vdict_get_bool(cmd, "shrink_br", false) ? 1 : 0;
    st.cc_alg_type = r->alg_type;
    st.cc_coef = static_cast<int32_t>(r->cc_coef);
    st.unsent_bytes = static_cast<int32_t>(r->unsent_bytes);
    st.mea_loss_rate = r->loss_percent;
  }
  mx_variant_release(cmd);
  return 0;
}

// {"codec", "reg"}: the codec's track gives the key (its packet sender's SSRC) and the rate
// its packetizer measures.
int32_t br_on_reg(void* ctx, void* data) {
  mx_bitrate_ctrl* b = br_ctx(ctx);
  auto* d = static_cast<mx_variant_s*>(data);
  if (!b || mx_variant_type(d) != MX_VT_DICT)
    return MX_EFAIL;
  auto* codec = static_cast<mx_cell*>(mx_vdict_get_ptr(d, "codec", nullptr));
  mx_cell* ft =
      codec && codec->parent ? mx_cell_find_child(codec->parent, "frame-transport") : nullptr;
  mx_packet_sender* sender =
      ft ? mx_packet_sender_of(mx_cell_find_child(ft, "packet-sender")) : nullptr;
  if (!sender) {
    MX_LOGE("codec '%s' has no packet sender.", codec && codec->id ? codec->id : "");
    return MX_EFAIL;
  }
  if (!mx_vdict_get_bool(d, "reg", false)) {
    mx_bitrate_ctrl_remove_codec(b, sender->ssrc);
    return 0;
  }
  mx_rtp_packetizer* pk = mx_rtp_packetizer_of(mx_cell_find_child(ft, "packetizer"));
  mx_bitrate_ctrl_add_codec(b, sender->ssrc, pk ? &pk->packing_rate : nullptr,
                            mx_cell_signal_get(codec, "s_video_qos"));
  return 0;
}

int32_t br_on_report(void* ctx, void* data) {
  mx_bitrate_ctrl* b = br_ctx(ctx);
  auto* d = static_cast<mx_variant_s*>(data);
  if (!b || mx_variant_type(d) != MX_VT_DICT)
    return MX_EFAIL;
  std::lock_guard<std::mutex> g(b->reg_lock);
  mx_vdict_set_bool(d, "shrink", b->last_shrink);
  mx_vdict_set_uint32(d, "codec_br", b->last_codec_kbps);
  mx_vdict_set_uint32(d, "acked_br", b->last_acked_kbps);
  return 0;
}

void* br_new(mx_cell* cell) {
  mx_bitrate_ctrl* b = mx_bitrate_ctrl_new();
  if (!b)
    return nullptr;
  b->cell = cell;
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  return b;
}

void br_destroy(mx_cell* cell) {
  mx_bitrate_ctrl_free(mx_bitrate_ctrl_of(cell));
  cell->priv = nullptr;
}

int32_t br_setup(mx_cell* cell, mx_variant_s*) {
  if (!cell->s_in || mx_signal_connect(cell->s_in, br_on_decision, cell) != 0 ||
      !mx_cell_signal_bind_locked(cell, "s_reg", br_on_reg))
    return MX_EFAIL;
  return 0;
}

// The session's reporter: the send control's sibling "session", its child "reporter".
mx_signal* br_reporter_signal(mx_cell* cell) {
  mx_cell* ctrl = cell->parent;
  mx_cell* channel = ctrl ? ctrl->parent : nullptr;
  mx_cell* session = channel ? mx_cell_find_child(channel, "session") : nullptr;
  mx_cell* reporter = session ? mx_cell_find_child(session, "reporter") : nullptr;
  return reporter ? mx_cell_signal_get(reporter, "s_bitrate_ctrl_stat") : nullptr;
}

int32_t br_start(mx_cell* cell) {
  mx_bitrate_ctrl* b = mx_bitrate_ctrl_of(cell);
  if (!b)
    return MX_EFAIL;
  {
    std::lock_guard<std::mutex> g(b->reg_lock);
    mx_histogram_free(b->codec_rates);
    b->codec_rates = mx_histogram_new(10000, 1000);
  }
  b->report_stat = br_reporter_signal(cell);
  if (b->report_stat)
    mx_signal_connect(b->report_stat, br_on_report, cell);
  return 0;
}

void br_stop(mx_cell* cell) {
  mx_bitrate_ctrl* b = mx_bitrate_ctrl_of(cell);
  if (!b)
    return;
  if (b->report_stat)
    mx_signal_disconnect(b->report_stat, br_on_report, cell);
  b->report_stat = nullptr;
  std::lock_guard<std::mutex> g(b->reg_lock);
  mx_histogram_free(b->codec_rates);
  b->codec_rates = nullptr;
}

}  // namespace

mx_bitrate_ctrl* mx_bitrate_ctrl_of(mx_cell* cell) {
  if (!cell || !cell->priv || !cell->cls || !mx_str_equal(cell->cls->name, "br-ctrl"))
    return nullptr;
  return static_cast<mx_bitrate_ctrl*>(cell->priv);
}

void mx_bitrate_ctrl_set_rtt_jitter(mx_cell* cell, uint8_t flag) {
  if (mx_bitrate_ctrl* b = mx_bitrate_ctrl_of(cell)) {
    std::lock_guard<std::mutex> g(b->reg_lock);
    b->rtt_jitter_flag = flag;
  }
}

const mx_cell_class mx_br_ctrl_class = {"br-ctrl", br_new,  br_destroy, br_setup,
                                        br_start,  nullptr, br_stop};
