// The two controllers that ask for lost packets again. "nack-ctrl" (receiver) notes gaps in the
// sequence numbers, waits for reordering and requests on a 10 ms grid; "retrans-ctrl" (sender)
// derives gaps from the acknowledged packets and resends within a bitrate budget. Each keeps its
// state under a lock of its own: packets arrive on one thread, the runs go on another.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct mx_cell_class;
struct mx_frame_packet;
struct mx_histogram;
struct mx_signal;
struct mx_variant_s;

struct mx_seq16_order {
  bool operator()(uint16_t a, uint16_t b) const;
};

struct mx_nack_entry {
  uint16_t seq;
  uint16_t send_at;
  int64_t last_request;  // -1 never
  int32_t requests;
  int64_t noticed;  // when the gap was seen (ms)
};

struct mx_nack_ctrl {
  std::mutex lock;
  std::map<uint16_t, mx_nack_entry, mx_seq16_order> list;
  bool seen_first = false;
  bool scheduled = false;
  int64_t rtt = -1;
  double smoothed_rtt = -1.0;
  double rtt_addon = 0;
  // How long after its gap was seen a resend is still of use (ms; -1: whenever it comes). Sound
  // that its decoder conceals plays on past a gap: a resend that comes later is dropped.
  int64_t usable_ms = -1;
  uint16_t newest = 0;
  int64_t next_due = -1;
  int32_t trend = 0;
  mx_histogram* reorder = nullptr;
  // Numbers far after the newest, held aside: those in a row, each after the one before. Only
  // kMxNackRestartRun of them are the sender's numbering restarted.
  std::vector<uint16_t> far;
  // The numbering the last restart left, watched until kMxNackLeftWatch packets came without one
  // of it: its newest number before the restart, its newest since, and the numbers since.
  bool left_set = false;
  uint16_t left_from = 0;
  uint16_t left_newest = 0;
  std::vector<uint16_t> left_run;
  uint32_t left_silent = 0;
};

// A sound packet numbered more than half a second of 10 ms packets after the newest, any other
// more than the list holds, is far off the stream's numbering: it neither enters nor clears the
// NACK list unless so many follow it in a row that the numbering restarted (or, after a restart,
// go on with the numbering it left, undoing it).
constexpr uint16_t kMxNackFarAudio = 50;
constexpr uint16_t kMxNackFarOther = 1000;
constexpr size_t kMxNackRestartRun = 3;
constexpr uint32_t kMxNackLeftWatch = 100;

mx_nack_ctrl* mx_nack_ctrl_new();
void mx_nack_ctrl_free(mx_nack_ctrl* n);
void mx_nack_ctrl_start(mx_nack_ctrl* n);
void mx_nack_ctrl_stop(mx_nack_ctrl* n);
// One received packet; true when the processing run must be scheduled now (the first packet).
bool mx_nack_ctrl_on_packet(mx_nack_ctrl* n, const mx_frame_packet* p);
void mx_nack_ctrl_set_rtt(mx_nack_ctrl* n, int64_t ms);
// One processing run at `now` ms: the numbers to request, and the delay to the next run.
std::vector<uint16_t> mx_nack_ctrl_process(mx_nack_ctrl* n, int64_t now, int64_t* next_delay_ms);

struct mx_retrans_entry {
  int32_t seq;
  uint32_t ssrc;
  int64_t first_seen;
  int64_t last_resend;
  int32_t size;
  int32_t resends;
};

struct mx_retrans_ctrl {
  std::mutex lock;      // the gap table and the newest number
  std::mutex reg_lock;  // the budget and the sender map
  bool enabled = false;
  uint16_t max_resends = 10;
  uint32_t budget_kbps = 500;
  int64_t window_start = 0;
  uint32_t window_bytes = 0;
  uint32_t window_packets = 0;
  uint32_t rtt_delta = 20;
  uint32_t lifetime = 10000;
  uint32_t newest = 0;
  bool seen = false;
  std::map<int32_t, mx_retrans_entry> gaps;
  std::map<uint32_t, mx_signal*> senders;  // SSRC -> its s_time2resend
};

mx_retrans_ctrl* mx_retrans_ctrl_new();
void mx_retrans_ctrl_free(mx_retrans_ctrl* r);
void mx_retrans_ctrl_setup(mx_retrans_ctrl* r, mx_variant_s* params);
void mx_retrans_ctrl_set_sender(mx_retrans_ctrl* r, uint32_t ssrc, mx_signal* time2resend);
int32_t mx_retrans_ctrl_register(mx_retrans_ctrl* r, mx_variant_s* dict);
void mx_retrans_ctrl_set_params(mx_retrans_ctrl* r, mx_variant_s* dict);
void mx_retrans_ctrl_set_resend(mx_retrans_ctrl* r, mx_variant_s* dict);
void mx_retrans_ctrl_on_ack(mx_retrans_ctrl* r, const mx_frame_packet* p);

extern const mx_cell_class mx_nack_ctrl_class;
extern const mx_cell_class mx_retrans_ctrl_class;
