// The packet sender: every packet it sends kept in a ring for resends, handed to the pacer or
// straight on, parked while too many are in flight, resent on NACK, re-sent as padding; and the
// send control's side of it: the in-flight count, the parked totals and the written-packet
// drain. The counts and pending lists shared by the senders and the send control are guarded by
// the shared lock; each sender's ring by its own.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/mx_list.h"
#include "transport/mx_packet_history.h"

struct mx_frame_packet;
struct mx_msg;
struct mx_packet_buffer;
struct mx_signal;

constexpr int32_t kMxMaxInFlight = 768;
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
  mx_packet_buffer* ring;
  mx_net_stat net;  // the latest network statistics record
  mx_dlist pending;
  bool has_pending;  // only while the send control has a pacer
  void* session;
  void (*fill_seq)(void* session, mx_frame_packet* packet);
  char name[32];
};

int32_t mx_packet_sender_init(mx_packet_sender* s, uint32_t ssrc, uint8_t flags,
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

// Send control: one pending reference less for a packet reported written (shared lock held).
void mx_send_remove_pending(mx_send_shared* sh, mx_frame_packet* p);
// The written-packet drain: each packet leaves the in-flight count and enters the history;
// then one parked packet goes out when room is free.
void mx_send_on_sent(mx_send_shared* sh, mx_packet_history* history, mx_frame_packet* const* p,
                     int32_t n);
