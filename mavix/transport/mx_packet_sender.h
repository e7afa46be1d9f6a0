// The packet sender: every packet it sends kept in a ring for resends, handed to the pacer or
// straight on, parked while too many are in flight, resent on NACK, re-sent as padding; and the
// send control's side of it: the in-flight count, the parked totals and the written-packet
// drain. The counts and pending lists shared by the senders and the send control are guarded by
// the shared lock; each sender's ring by its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/mx_list.h"
#include "transport/mx_packet_history.h"

struct mx_cell;
struct mx_cell_class;
struct mx_frame_packet;
struct mx_msg;
struct mx_packet_buffer;
struct mx_signal;
struct mx_variant_s;

constexpr int32_t kMxMaxInFlight = 768;
// A sound sender's first sends more than this many ms apart are logged as a stall.
constexpr int64_t kMxSoundLateMs = 25;
constexpr int32_t kMxMaxPending = 40960;

struct mx_send_shared {
  std::mutex lock;
  int32_t in_flight = 0;
  int32_t pending_total = 0;
  mx_dlist global;        // parked packets by their global link
  mx_signal* session_in;  // where parked packets go once room frees up
  mx_send_shared();
};

enum : uint8_t {
  MX_SENDER_AUDIO = 0x1,
  MX_SENDER_VIDEO = 0x2,
  MX_SENDER_PACED = 0x4,
};

// What one sender did since its last start. Written on the pool task and on the threads that emit
// NACKs and padding requests, read from anywhere; cleared at stop.
struct mx_packet_sender_counters {
  std::atomic<uint64_t> packets{0};  // handed on towards the session (resends and padding too)
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> nack_resends{0};
  std::atomic<uint64_t> refused_resends{0};
  std::atomic<uint64_t> padding_packets{0};
  std::atomic<uint64_t> padding_bytes{0};
  std::atomic<uint64_t> parked{0};
  void clear();
};

struct mx_packet_sender {
  std::recursive_mutex lock;  // the ring
  mx_send_shared* shared;
  mx_signal* out;      // the cell's s_out (towards the session)
  mx_signal* ctrl_in;  // the send control's s_in (towards the pacer)
  void (*sent_hook)(mx_packet_sender* sender, mx_msg* message);
  uint32_t ssrc;
  int32_t index;
  uint8_t flags;
  uint16_t highest;
  bool has_highest;
  // Of a sound sender: when its last first send was handed on (transport ms, 0 before one).
  int64_t sound_handed_ms = 0;
  mx_packet_buffer* ring;
  mx_net_stat net;  // the latest network statistics record
  mx_dlist pending;
  bool has_pending;  // only while the send control has a pacer
  void* session;
  void (*fill_seq)(void* session, mx_frame_packet* packet);
  char name[32];
  // The cell form ("packet-sender" and the classes built on it).
  mx_cell* cell;
  mx_cell* send_ctrl;
  std::shared_ptr<mx_send_shared> shared_keep;  // the send control may go first
  mx_signal* ack_packet;                        // the send control's
  mx_signal* ack_range;                         // the send control's
  mx_signal* update_rtt;                        // the send control's
  mx_signal* on_net_stat;
  uint64_t uin;
  uint32_t remote_ssrc;
  int64_t next_expiry;                            // ms, the next 10 s expiry run
  int32_t (*feedback)(void* cell, void* report);  // bound to "s_feedback"
  mx_packet_sender_counters counters;
};

int32_t mx_packet_sender_init(mx_packet_sender* s,
                              uint32_t ssrc,
                              uint8_t flags,
                              mx_send_shared* shared);
void mx_packet_sender_cleanup(mx_packet_sender* s);
// The send drain: the packets taken from s_in, stored and handed to the pacer or on.
void mx_packet_sender_drain(mx_packet_sender* s, mx_frame_packet* const* packets, int32_t n);
int32_t mx_packet_sender_time2send(mx_packet_sender* s, uint16_t seq);
void mx_packet_sender_nack(mx_packet_sender* s, uint16_t seq);
// Padding within *budget bytes; what is left is written back.
void mx_packet_sender_padding(mx_packet_sender* s, int32_t* budget);
void mx_packet_sender_clear_pending(mx_packet_sender* s);
// s_clr_pend: a video sender with a pending list clears it for the accepted reasons when the
// send control holds 512 or more parked packets.
void mx_packet_sender_clr_pend(mx_packet_sender* s, uint32_t reason);
// Packets stored more than 10 s ago leave the ring (and their pending lists).
void mx_packet_sender_expire(mx_packet_sender* s);

// The cell entries a specialised class calls. init: back pointer, cell flags (pool task, plain
// s_in, locked s_out) and the send drain as pool callback; setup finds the channel's
// "send-ctrl" and reads the params; start and stop register with the send control and open or
// close s_in through the pool.
void mx_packet_sender_cell_init(mx_cell* cell, mx_packet_sender* s);
int32_t mx_packet_sender_setup(mx_cell* cell, mx_variant_s* params);
int32_t mx_packet_sender_start(mx_cell* cell);
void mx_packet_sender_stop(mx_cell* cell);
// The sender's counters as the cell's readable dict property "send-counters": "packets", "bytes",
// "nack-resends", "refused-resends", "padding-packets", "padding-bytes", "parked" (uint64 each).
// The sender of a "packet-sender" cell or of one built on it, or null.
mx_packet_sender* mx_packet_sender_of(mx_cell* cell);

// Send control: one pending reference less for a packet reported written (shared lock held).
void mx_send_remove_pending(mx_send_shared* sh, mx_frame_packet* p);
// The written-packet drain: each packet leaves the in-flight count and enters the history;
// then one parked packet goes out when room is free.
void mx_send_on_sent(mx_send_shared* sh,
                     mx_packet_history* history,
                     mx_frame_packet* const* p,
                     int32_t n);
// Every packet of the global pending list loses all its pending references and links.
void mx_send_release_global(mx_send_shared* sh);
// A stopped sender's pending list, taken over by the send control: every packet loses all its
// pending references and links.
void mx_send_clear_pending_list(mx_send_shared* sh, mx_dlist* head);

extern const mx_cell_class mx_packet_sender_class;
