// The session quality reporter (class "av.sess.reporter", the session's child "reporter"):
// every two seconds a quality upload (LostDataUploadReq) whose answer is the room's heartbeat;
// it measures the round-trip time, rates the sending and receiving network, tells the stream
// cells, builds the debug tips text and the host event "event.tips".
#pragma once

#include <cstdint>
#include <vector>

#include "core/mx_stat.h"

struct mx_cell;
struct mx_cell_class;
struct mx_msg;

// The packets one sending member's media brought in an interval.
struct mx_av_recv_source {
  uint64_t uin;
  uint32_t video_pkts;  // stream types 2-5
  uint32_t sub_pkts;    // type 7, the screen share
};

// The sequences of the received media: the first (as the one before it) and the last one of the
// interval, the lost-sequence window (every sequence above the last adds the ones it skipped;
// the window closes itself every two seconds) and the interval's table of sources. RTP
// sequences are 16 bits and wrap; they are counted on as one running number.
struct mx_av_recv_tally {
  bool started = false;
  uint32_t first_seq = 0, last_seq = 0;
  mx_stat_window lost{};
  std::vector<mx_av_recv_source> sources;
};
void mx_av_recv_tally_init(mx_av_recv_tally* t);
void mx_av_recv_tally_seq(mx_av_recv_tally* t, uint32_t seq, bool rtp);
void mx_av_recv_tally_source(mx_av_recv_tally* t, uint64_t uin, uint32_t type);
// max(last - first, received): what the interval should have brought.
uint32_t mx_av_recv_tally_expected(const mx_av_recv_tally* t, uint32_t received);
// Lost sequences per counted sequence x 100, of the last closed window.
uint32_t mx_av_recv_tally_lost_avg(mx_av_recv_tally* t);
// The next interval starts after the last sequence; the table starts empty.
void mx_av_recv_tally_next(mx_av_recv_tally* t);

// The table of sources of the reporter's last closed interval (empty before the first report).
std::vector<mx_av_recv_source> mx_av_sess_reporter_sources(mx_cell* reporter);

struct mx_av_send_figures {
  bool present;
  uint32_t loss;  // 1/100 %
  uint32_t total;
  uint32_t real;
  uint32_t unsent_bytes;
  uint32_t first_loss;  // 1/100 %, first transmissions not acknowledged as such
};

// The send loss of a window (1/100 %): the send statistics' loss after retransmission, except
// for a window in which packets went out and nothing at all came back. The statistics then
// count no window (nothing newer was acknowledged, so nothing was expected) while every first
// transmission went unacknowledged: that road lost everything, not nothing.
uint32_t mx_av_send_window_loss(uint32_t expected, uint32_t loss, uint32_t first_loss);

struct mx_av_recv_figures {
  uint32_t expected;
  uint32_t real;
};

// Network states, 1 best ... 5 worst. The sending road is rated by the worse of its loss after
// retransmission and the loss of its first transmissions: a window that retransmission made
// whole on a road that loses packets is not a clean one.
uint32_t mx_av_send_net_state(const mx_av_send_figures& f);
uint32_t mx_av_recv_net_state(const mx_av_recv_figures& f, uint32_t rtt_ms);

// The upload's screen-share state: 0 without a share the room accepted; with one, 1 for a
// screen capture (7 when "preference.custom.videomaxbps" is 3000 or more or the sub encoder
// mode is 7), 3 for capture type 4 (bits 0x10); -1 leaves the field unset.
int32_t mx_av_screen_share_stat(bool sharing,
                                uint32_t sub_bits,
                                uint32_t max_kbps,
                                uint32_t sub_enc_mode);

// Writes the Base64 text of bytes to <dir>/2s_pb.dump: an existing file is removed first, the
// new one is made with mode 0600 and never through a link; 0 or -1.
int32_t mx_av_write_pb_dump(const char* dir, const uint8_t* bytes, uint32_t n);

// Handler of LostDataUploadRes in the session's table (called with the session).
int32_t mx_av_sess_reporter_on_heartbeat(void* session, mx_msg* message);

extern const mx_cell_class mx_av_sess_reporter_class;
