// The video part of the session's quality upload: the codec cells' per-stream records (their
// answers to "s_video_stat") become the upload's encoder and decoder states, the tips lines,
// the host event's figures and the connector's per-call video statistics; with the bitrate
// bins of "s_video_info" and the experience figures of "s_experi_stat".
#pragma once

#include <cstdint>

struct mx_av_stats;
struct mx_pb_message;
struct mx_string;
struct mx_variant_s;

// What the video part takes from the rest of the report.
struct mx_av_video_inputs {
  uint32_t sys_cpu;  // system CPU usage, 1/100 %
  uint32_t rtt;      // heartbeat round trip, ms
  bool relay_sending;
  uint32_t relay_send_rtt;  // ms
  uint32_t udt_recv_expected, udt_recv_real;
  uint32_t up_loss;  // the server's upload loss
  uint32_t unsent_bytes;
  uint32_t send_loss;
  uint32_t iframe_loss;
  uint32_t send_window, send_total, send_real;
};

struct mx_av_video_results {
  uint32_t total_send_bps;  // the encoders' bitrate words summed (field 29)
  uint32_t recv_bitrate;    // the decoders' receive bitrates summed, kbps
  uint32_t big_fps, small_fps;
};

// The capture bits of a track's "capture_type" (1 -> 0x8, 2 -> 0x2, 3 -> 0x4, 4 -> 0x10).
uint32_t mx_av_capture_bits(uint32_t capture_type);
// The capture rate of an encoder entry in whole frames per second from tenths (0 stays 0).
uint32_t mx_av_capture_fps(uint32_t tenths);
// The bin 0..15 of a target bitrate in kbps: eight up to 3000, eight above.
int32_t mx_av_bitrate_bin(uint32_t kbps);

// Reads the entries the codecs appended (an array of dicts) into the upload's fields 9, 10, 29
// and 27, the tips text, the event dict and, when given, the connector's statistics.
mx_av_video_results mx_av_report_video(mx_variant_s* entries,
                                       const mx_av_video_inputs& in,
                                       mx_pb_message* upload,
                                       mx_string* tips,
                                       mx_variant_s* dict,
                                       mx_av_stats* stats);

// One "s_video_info" dict {"uin", "value" kbps, "video_type"} counted in its type's bins.
void mx_av_count_video_info(mx_av_stats* stats, mx_variant_s* info);
// One "s_experi_stat" dict recorded in the per-type experience statistics.
void mx_av_record_experience(mx_av_stats* stats, mx_variant_s* info);
