// The bitrate control: the congestion controller's decisions become bitrate commands for the
// video encoders (at most one a second), with the loss and RTT rules that shrink the target;
// and the lagged loss window of the send control's network report.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

struct mx_cc_decision;
struct mx_cell;
struct mx_cell_class;
struct mx_histogram;
struct mx_net_stat;
struct mx_signal;
struct mx_variant_s;

struct mx_codec_entry {
  uint32_t ssrc;
  const std::atomic<uint32_t>* rate_kbps;  // kept by the track's packetizer
  mx_signal* video_qos;
};

struct mx_bitrate_ctrl {
  std::mutex reg_lock;  // the codec map, the histogram and the last values
  mx_cell* cell = nullptr;
  mx_signal* report_stat = nullptr;  // the session reporter's, while started
  uint8_t rtt_jitter_flag = 0;       // from the send control's last record
  std::map<uint32_t, mx_codec_entry> codecs;
  mx_histogram* codec_rates = nullptr;  // 10000 bins, last 1000 samples
  int64_t last_eval = 0;
  bool evaluated = false;
  bool last_shrink = false;
  uint32_t last_codec_kbps = 0;
  uint32_t last_acked_kbps = 0;
};

mx_bitrate_ctrl* mx_bitrate_ctrl_new();
void mx_bitrate_ctrl_free(mx_bitrate_ctrl* b);
// Registers a codec and commands it at once with 2.5 Mbit/s.
void mx_bitrate_ctrl_add_codec(mx_bitrate_ctrl* b,
                               uint32_t ssrc,
                               const std::atomic<uint32_t>* rate_kbps,
                               mx_signal* video_qos);
void mx_bitrate_ctrl_remove_codec(mx_bitrate_ctrl* b, uint32_t ssrc);
// One decision at `now` ms: the command dict (new reference, also emitted on the codec's
// s_video_qos), or null when none is due.
mx_variant_s* mx_bitrate_ctrl_decide(mx_bitrate_ctrl* b,
                                     mx_cc_decision* d,
                                     const mx_net_stat* sender,
                                     int64_t now);

// The bitrate control of a "br-ctrl" cell, or null.
mx_bitrate_ctrl* mx_bitrate_ctrl_of(mx_cell* cell);
// The send control's copy of the RTT-jitter flag of its latest record.
void mx_bitrate_ctrl_set_rtt_jitter(mx_cell* cell, uint8_t flag);

extern const mx_cell_class mx_br_ctrl_class;

// The second window of the network report: the largest of the last three expected-send counts
// (a histogram of the last three), clamped to 50..500, times three.
int32_t mx_send_lagged_window(const mx_histogram* expected_counts);
