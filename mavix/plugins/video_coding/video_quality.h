// Quality scores of sent and received video, 5 (worst) to 50 (best), 0 for none. A score value
// may carry two scores: the first in the low byte, the second from bit 8 up. Pure functions,
// plus the walk over an H.264 access unit that finds its slice QP with the stream probe.
#pragma once

#include <cstdint>

struct mx_h264_probe_ctx;

enum : uint32_t {
  kMxVideoQualityLow = 1,
  kMxVideoQualitySmall = 2,
  kMxVideoQualityFreeze = 4,
};

// The slice QP of the access unit (the probe's, which keeps an earlier frame's value when no
// slice parses); -1 for a null or empty buffer or a failed NAL extraction.
int32_t mx_video_qp_from_stream(const uint8_t* data, int32_t length, mx_h264_probe_ctx* probe);
// 5..50, or 0 when QP <= 0, QP > 51 or fewer than 10 bytes.
int32_t mx_video_quality_from_qp(int32_t length,
                                 int32_t width,
                                 int32_t height,
                                 float qp,
                                 int32_t sub_type);
// The score lowered for a frame that stayed `interval_ms` on screen.
uint32_t mx_video_quality_on_display(uint32_t score, int32_t interval_ms, int32_t sub_type);
uint32_t mx_video_quality_flags(uint32_t score,
                                int32_t interval_ms,
                                int32_t width,
                                int32_t height,
                                int32_t sub_type);
// Window score of per-frame values: the mean of the worst frames. Reorders `values`.
uint32_t mx_video_quality_window(uint32_t* values, int32_t count, int32_t sub_type);
uint32_t mx_video_quality_flag_majority(const uint32_t* flags, int32_t count, int32_t sub_type);
