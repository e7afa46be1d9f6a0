// "qoe": the channel's quality-of-experience cell. Before a packet is sent it writes the
// packet's upstream latency budget and retransmission limit and steers the video encoders (FEC,
// QP bounds, frame rate) from the loss, round-trip and bandwidth situation; when a packet is
// received it computes the delay target the jitter buffer uses for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "transport/mx_packet_history.h"

struct mx_cell;
struct mx_cell_class;
struct mx_frame_packet;
struct mx_histogram;
struct mx_signal;

struct mx_qoe_control {
  int32_t i_fec = -1, p_fec = -1, sp_fec = -1, gop = -1, min_qp = -1, max_qp = -1, i_qp = -1,
          fps = -1;
  bool in_ctrl = false;
  bool operator==(const mx_qoe_control& o) const;
};

struct mx_qoe_offset {
  int64_t ref_time = 0;
  uint32_t ref_capture = 0;
  bool has_ref = false;
  double smoothed = 0;
};

struct mx_qoe_codec {
  mx_signal* video_qos;
  mx_cell* transport;
};

struct mx_qoe {
  mx_cell* cell = nullptr;
  mx_cell* send_ctrl = nullptr;
  mx_cell* recv_ctrl = nullptr;
  mx_net_stat sender{}, receiver{}, snapshot{};
  bool startup = true;
  int64_t startup_end = 0;
  bool calm = true;
  int64_t calm_start = 0;
  int64_t last_delay = 0;
  // Packets skipped for an unreasonable RTT: the first is logged, the rest counted (and the
  // count logged at most once a minute).
  uint64_t unreasonable_rtt = 0;
  int64_t unreasonable_rtt_logged = 0;
  bool lossy = false, jittery = false, bw_limited = false;
  int64_t first_send = 1;
  int64_t lossy_since = 0, recovered = 0;
  double smoothed_total = 10.0;
  double target_residual = 0.98;
  double recv_target = 0.98;
  int32_t extra_delay = 0;
  mx_qoe_control control, emitted;
  bool emitted_once = false;
  int64_t rounds = 0;
  bool fec_mode = false;
  int32_t prev_min_fps = 10;
  bool qp_saved = false;
  int32_t saved_min_qp = -1, saved_max_qp = -1;
  mx_histogram* bw_hist = nullptr;
  std::mutex reg_lock;     // the codec map ("s_reg_codec")
  std::mutex notify_lock;  // "notify-code-lock"
  std::map<uint32_t, mx_qoe_codec> codecs;
  float mode = 0;
  int32_t target_latency = 0;
  mx_qoe_offset arrival, release;
  double delays[5] = {};
  // The pictures' playout, for the sound that goes with them: each picture's capture to the
  // release of its last packet from the jitter buffer (ms, our clock less the capture stamp),
  // for the last 90 pictures (3 s at 30 a second), the picture being released, and when a
  // video packet was last released (0: never).
  // Beside each, the delay it was shown at (its hold back to the sound included).
  std::mutex picture_lock;
  std::deque<int64_t> picture_delays, picture_shown;
  uint32_t picture_capture = 0;
  int64_t picture_lag = 0, picture_shown_lag = 0;
  int64_t picture_at = 0;
  bool picture_held = false;  // the last picture was held back to its sound
  // The received sound's capture-to-ear delay (ms, same scale), told by the audio playout; -1
  // while nothing plays it. When a sound packet last left the jitter buffer (0: never).
  std::atomic<int64_t> sound_delay{-1};
  std::atomic<int64_t> sound_at{0};
};

// The two services the jitter buffer uses.
int32_t mx_qoe_report_delay(mx_cell* cell, uint32_t ssrc, int32_t type, int64_t value);
int64_t mx_qoe_av_delta(mx_cell* cell, mx_frame_packet* packet, int32_t which);

// The delay from capture to release the channel's pictures lately left the jitter buffer at
// (ms, on the scale of `now` less the sender's capture stamp; the median of the last 90
// pictures, so a key frame's or a retransmission's late one does not move it), or -1 when no
// picture was released in the second before `now`: the sound then has no pictures to keep in
// step with.
int64_t mx_qoe_picture_delay(mx_cell* cell, int64_t now);
// The delay the channel's pictures were lately shown at, on the same scale: as above, but with
// what held them back to their sound, and told while they are held too (-1: no picture in the
// second before `now`).
int64_t mx_qoe_picture_shown_delay(mx_cell* cell, int64_t now);
// The audio playout's capture-to-ear delay of the channel's sound (ms, on the scale of the
// engine's clock less the sender's capture stamp), or -1 when nothing plays it. While it is
// told and the sound flows, the playout and the pictures' hold keep the two in step and the
// offset trackers hold neither kind back.
void mx_qoe_set_sound_delay(mx_cell* cell, int64_t ms);
// For a picture packet arriving at `now`: how long after now it is to leave the jitter buffer
// so that its sound trails it by 30 ms at most (its capture plus the sound's delay less 30), or
// 0 when that is now or past, or the sound does not flow.
int64_t mx_qoe_sync_hold(mx_cell* cell, const mx_frame_packet* packet, int64_t now);

// The two per-packet paths at `now` (ms).
void mx_qoe_pre_send(mx_qoe* q, mx_frame_packet* packet, int64_t now);
void mx_qoe_after_recv(mx_qoe* q, mx_frame_packet* packet, int64_t now);
mx_qoe* mx_qoe_of(mx_cell* cell);

extern const mx_cell_class mx_qoe_class;
