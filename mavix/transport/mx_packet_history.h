// Packet history and network state: every packet sent (or received) by transport-wide sequence
// number, what is in flight and what feedback acknowledged, loss statistics over a window of
// transport numbers; RTT and loss percentiles and the network statistics record.
#pragma once

#include <cstdint>

struct mx_frame_packet;
struct mx_histogram;
struct mx_packet_buffer;
struct mx_variant_s;

struct mx_inflight_entry {
  uint8_t in_flight;
  int64_t send_time;
  uint16_t payload_len;
  uint8_t reported;  // a feedback that came in told of this number, received or not
};

struct mx_packet_history {
  char* name;
  mx_packet_buffer* ring;  // by transport sequence number
  bool sender;
  mx_inflight_entry* inflight;  // 65536 entries
  uint32_t sent_bytes, sent_packets, acked_bytes, acked_packets, inflight_packets, inflight_bytes;
  // Send window.
  bool start_set;
  uint16_t window_start;
  uint16_t newest_acked;
  uint32_t last_sent_bytes, last_acked_bytes;
  bool first_window;
  float loss_before_arq;
  uint32_t unsent_bytes;
  // Feedback that tells which numbers it covers came in: from then on a packet that no feedback
  // told of (its feedback lost on the way back) is not counted lost.
  bool ranges_seen;
  // Receive window.
  bool received_any;
  uint16_t first_received;
  uint16_t newest_received;
  uint32_t recv_bytes, recv_packets;
  int64_t first_recv_time;
  uint32_t missing;
  bool recv_first_window;
  bool key_frame_report_done;
  // The retransmission time-out a congestion controller last wrote (ms, 0 none yet).
  uint32_t rto_ms;
  // Acknowledgements of numbers never sent (or long forgotten), which anyone on the road can
  // forge: counted, logged at most once in 5 s (when last, -1 never).
  uint64_t unknown_acks;
  int64_t unknown_logged;
};

mx_packet_history* mx_packet_history_new(const char* name, bool sender);
void mx_packet_history_free(mx_packet_history* h);
void mx_packet_history_onsend(mx_packet_history* h, mx_frame_packet* p);
void mx_packet_history_onrecv(mx_packet_history* h, mx_frame_packet* p);
// The acknowledged packet (new reference) or null.
mx_frame_packet* mx_packet_history_onquery(mx_packet_history* h,
                                           uint16_t transport_seq,
                                           int64_t receive_time);
// A feedback covering `count` transport numbers from `base` came in (those it does not
// acknowledge did not arrive).
void mx_packet_history_onreport(mx_packet_history* h, uint16_t base, uint16_t count);
void mx_packet_history_expire(mx_packet_history* h);
// Window statistics: reads and fills the dict (keys as the send and receive controls use them).
void mx_packet_history_stat(mx_packet_history* h, mx_variant_s* dict);

// A sender's window of fewer first sends than this says little of the road's loss (one burst
// of a lossy road's in a window of 20 reads 0.35): its loss is counted over it and the windows
// before it (at most kMxLossPoolWindows) together, until they hold so many.
constexpr uint32_t kMxLossLeastSends = 100;
constexpr int32_t kMxLossPoolWindows = 13;

// The network statistics record, copied whole by its receivers.
struct mx_net_stat {
  uint64_t reserved0;
  int32_t rtt_avg, rtt_min, rtt_max, rtt_jitter;
  int32_t period[2];
  double loss_rate;
  double loss_pure;
  double loss_origin;
  int32_t estimated_rate;
  uint32_t sending_rate;
  uint32_t codec_rate;
  int32_t cc_alg_type;
  int32_t unsent_bytes;
  int32_t mea_loss_rate;
  int32_t cc_coef;
  int32_t reserved1;
  uint8_t app_limited;
  uint8_t shrink;
  uint8_t reserved2;
  uint8_t rtt_jitter_flag;
};

struct mx_net_state {
  mx_net_stat stat;
  int64_t rtt_sum;
  int64_t rtt_count;
  mx_histogram* rtt_hist;          // RTT / 10, 1000 bins, 50 samples
  mx_histogram* loss_hist;         // × 10000, 10000 bins, 13 samples
  mx_histogram* loss_origin_hist;  // the same
  int32_t window_start;            // -1 none
  bool sender;
  // The sender's last windows of first sends (how many, how many lost), newest at `pool_next`
  // less one, for the loss of a window with few of them.
  uint16_t pool_sends[kMxLossPoolWindows];
  float pool_lost[kMxLossPoolWindows];
  int32_t pool_next;
  int32_t pool_count;
};

mx_net_state* mx_net_state_new(bool sender);
void mx_net_state_free(mx_net_state* s);
void mx_net_state_add_rtt(mx_net_state* s, int64_t ms);
void mx_net_state_update(mx_net_state* s, mx_variant_s* dict);
const mx_net_stat* mx_net_state_stat(mx_net_state* s);
void mx_net_state_reset_window(mx_net_state* s);
