// The receive road: "packet-deliver" hands each received packet by SSRC to the stream that
// registered it (its packetizer's parse handler first, then its feedback handler or its frame
// transport); "packet-receiver" feeds the receive control and the NACK controller before its
// specialised class passes the packet on; "recv-ctrl" keeps the receive history and the set of
// packets waiting for transport feedback. The RTP classes build on these.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "transport/mx_nack_ctrl.h"

struct mx_cell;
struct mx_cell_class;
struct mx_histogram;
struct mx_frame_packet;
struct mx_net_state;
struct mx_packet_history;
struct mx_signal;
struct mx_variant_s;

// One feedback report for one SSRC, as the RTP deliver cell reads them out of RTCP.
struct mx_feedback_report {
  mx_feedback_report* next = nullptr;
  std::atomic<int64_t> refs{1};
  void (*release)(void* data) = nullptr;
  uint32_t ssrc = 0;
  uint16_t type = 0;  // the RTCP packet type (200 .. 207)
  uint16_t value = 0;
  uint8_t* data = nullptr;  // the inline fields
  uint32_t flags = 0;
  std::vector<uint8_t> inline_bytes;
  std::vector<uint16_t> numbers;  // 205/1: lost sequence numbers
  std::vector<uint32_t> words;    // 205/15: acknowledged {seq, receive ms} pairs; 207/42 items
  std::string text;               // 202: CNAME
};

mx_feedback_report* mx_feedback_report_new(uint32_t ssrc,
                                           uint16_t type,
                                           uint16_t value,
                                           uint32_t size);
void mx_feedback_report_unref(mx_feedback_report* report);
// A transport feedback report (205/15) handed to the send control's signals: first the numbers
// it covers (an mx_twcc_range on `range`), then each acknowledgement (an mx_twcc_ack on `ack`).
void mx_feedback_report_acks(const mx_feedback_report* report, mx_signal* range, mx_signal* ack);

struct mx_deliver_reg {
  uint32_t ssrc;
  mx_cell* receiver;  // the frame transport
  mx_signal* parser;
  mx_signal* feedback;
};

struct mx_packet_deliver {
  mx_cell* cell = nullptr;
  std::recursive_mutex reg_lock;  // held while a packet is dispatched
  std::map<uint32_t, mx_deliver_reg> regs;
  std::map<uint32_t, int32_t> init_delays;
  std::mutex queue_lock;
  std::deque<mx_frame_packet*> queue;
  bool open = false;
  int32_t packets = 0, lan_packets = 0, lan_countdown = 0;
  int32_t (*dispatch)(mx_cell* cell, mx_frame_packet* packet) = nullptr;
};

int32_t mx_packet_deliver_dispatch(mx_cell* cell, mx_frame_packet* packet);
int32_t mx_packet_deliver_feedback(mx_cell* cell, mx_feedback_report* report);
// The drain of one pending packet (the pool task's work); the caller's reference is kept.
void mx_packet_deliver_one(mx_packet_deliver* d, mx_frame_packet* packet);
void mx_packet_deliver_init(mx_cell* cell, mx_packet_deliver* d);
int32_t mx_packet_deliver_setup(mx_cell* cell, void* params);

enum : uint8_t {
  MX_RECEIVER_AUDIO = 0x1,
  MX_RECEIVER_VIDEO = 0x2,
  MX_RECEIVER_MSG = 0x4,
};

struct mx_packet_receiver {
  mx_cell* cell = nullptr;
  mx_cell* recv_ctrl = nullptr;
  mx_signal* update_rtt = nullptr;
  mx_cell* nack = nullptr;
  mx_signal* set_recv_rtt = nullptr;
  mx_signal* on_received = nullptr;
  mx_signal* feedback_out = nullptr;
  uint8_t kind = 0;
  uint64_t packets = 0, bytes = 0;
  int32_t (*feedback)(void* cell, void* report) = nullptr;
  int32_t (*nack_request)(void* cell, void* numbers) = nullptr;
  int32_t (*receive)(mx_cell* cell, mx_frame_packet* packet) = nullptr;
};

void mx_packet_receiver_init(mx_cell* cell, mx_packet_receiver* r);
int32_t mx_packet_receiver_setup(mx_cell* cell, void* params);
int32_t mx_packet_receiver_start(mx_cell* cell);

// The receive control's record of packets waiting for transport feedback.
struct mx_recv_ctrl {
  mx_cell* cell = nullptr;
  mx_packet_history* history = nullptr;
  mx_net_state* net = nullptr;
  mx_signal* net_stat = nullptr;
  mx_signal* after_recv = nullptr;
  std::mutex pending_lock;
  std::map<uint16_t, mx_frame_packet*, mx_seq16_order> pending;  // by transport sequence
  int64_t last_insert = 0;
  bool has_pending = true;
  int64_t rtt_samples = 0;
  // The history is written by the receivers' threads and read by the once-a-second jobs.
  std::mutex history_lock;
  mx_histogram* expected = nullptr;  // 5000 bins, the last 3 expected-receive counts
  int64_t start_tick = 0;
  int64_t next_history = 0, next_report = 0;  // ms on the transport clock
  std::mutex stat_lock;
  mx_variant_s* waiting_stat = nullptr;  // for "recv-stat", set by cycle_once
};

mx_recv_ctrl* mx_recv_ctrl_of(mx_cell* cell);
// The receiver's network report (the once-a-second job): window statistics, the lagged second
// window, the network state update, the record on "s_net_stat", the dict for "recv-stat".
void mx_recv_ctrl_report(mx_recv_ctrl* rc);

extern const mx_cell_class mx_packet_deliver_class;
extern const mx_cell_class mx_packet_receiver_class;
extern const mx_cell_class mx_recv_ctrl_class;
