// Two small cells of video coding. "frame_rate_filter" passes at most one video frame per frame
// interval (the encoder frame rate, adjusted by frame skips and by the packages the LAN relay
// has not sent yet). "video_decoder_statistic" turns the stream decoder's per-frame reports into
// the receive statistics of one stream: bit and frame rate after decoding, freezes, quality
// scores per four-second period, error type, frame-blank sizes, decoder threads.
#pragma once

#include <cstdint>
#include <vector>

#include "core/mx_stat.h"
#include "plugins/video_coding/h264_probe.h"

struct mx_cell;
struct mx_cell_class;
struct mx_media_frame;
struct mx_variant_s;
struct mx_video_recv_stat;

struct mx_frame_rate_filter {
  mx_cell* cell = nullptr;
  uint32_t fps = 0;
  uint32_t interval = 0;
  uint64_t due = 0;
  bool interval_fresh = false;
  bool bSkipFlag = false;
  uint32_t uLeftFrm = 0, uTotalFrm = 0;
  uint32_t encode_fps = 0;
  uint32_t packet_unsend = 0;
  bool lan_relay = false;
};

struct mx_video_decoder_statistic {
  mx_stat_window after{}, before{};
  mx_video_recv_stat* record = nullptr;
  std::vector<uint32_t> scores;
  std::vector<uint32_t> flags;
  uint64_t last_update = 0;
  uint64_t period_start = 0;
  uint32_t quality_param = 0;
  uint32_t freeze_count = 0;
  uint64_t freeze_time = 0;   // ms
  uint64_t display_time = 0;  // ms
  mx_h264_probe_ctx probe{};
};

extern const mx_cell_class mx_frame_rate_filter_class;
extern const mx_cell_class mx_video_decoder_statistic_class;

// -2 for a dropped frame, 0 after passing it on.
int32_t mx_frame_rate_filter_on_frame(mx_frame_rate_filter* f, mx_media_frame* frame);
void mx_frame_rate_filter_params(mx_frame_rate_filter* f, mx_variant_s* dict);
void mx_frame_rate_filter_skip_info(mx_frame_rate_filter* f, mx_variant_s* dict);
int32_t mx_video_decoder_statistic_update(mx_video_decoder_statistic* s, mx_variant_s* dict);
void mx_video_decoder_statistic_hw_eva(mx_video_decoder_statistic* s, mx_variant_s* dict);
