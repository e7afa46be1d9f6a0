// The channel's send control ("send-ctrl"): it makes the bitrate control, the pacer, the
// optional retransmission controller and the congestion controller; counts the messages in
// flight towards the connection and lets parked packets go when room frees up; keeps the send
// history and the sender network state and reports it every second; passes transport-feedback
// acknowledgements on to the congestion controller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "transport/mx_packet_sender.h"

struct mx_cell;
struct mx_cell_class;
struct mx_histogram;
struct mx_net_state;
struct mx_packet_history;
struct mx_signal;
struct mx_variant_s;

// A registered packet sender and the kind it registered as.
struct mx_send_ctrl_sender {
  mx_cell* cell;
  uint32_t index;
  uint8_t padding_priority;
  bool audio;
  bool video;
};

struct mx_send_ctrl {
  mx_cell* cell = nullptr;
  mx_cell* session = nullptr;
  mx_cell* br_ctrl = nullptr;
  mx_cell* pacer = nullptr;
  mx_cell* retrans = nullptr;
  mx_cell* congestion = nullptr;
  mx_signal* net_stat = nullptr;
  mx_signal* pre_sent = nullptr;
  mx_signal* on_sent = nullptr;
  // In-flight count, pending total and the global pending list; the history is used under it
  // too, as the written-packet drain and the acknowledgements arrive on different threads.
  std::shared_ptr<mx_send_shared> shared = std::make_shared<mx_send_shared>();
  mx_packet_history* history = nullptr;
  std::mutex net_lock;  // the network state and the expected-send counts
  mx_net_state* net = nullptr;
  mx_histogram* expected = nullptr;  // 5000 bins, the last 3 counts
  std::mutex reg_lock;               // the lists below and the statistics dicts
  std::vector<mx_signal*> stat_signals;
  std::vector<mx_send_ctrl_sender> senders;
  mx_variant_s* last_stat = nullptr;
  mx_variant_s* waiting_stat = nullptr;
  bool has_audio = false;
  bool has_video = false;
  int64_t next_history = 0;  // ms
  int64_t next_report = 0;   // ms
};

// The send control of a "send-ctrl" cell, or null.
mx_send_ctrl* mx_send_ctrl_of(mx_cell* cell);
// One network state report (the once-a-second job): the window statistics, the lagged window,
// the record emitted on s_net_stat and every registered statistics signal.
void mx_send_ctrl_report(mx_send_ctrl* c);

extern const mx_cell_class mx_send_ctrl_class;
