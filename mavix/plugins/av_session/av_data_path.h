// The room connector's data path (see av_data_path.cpp).
#pragma once

#include <cstdint>

struct mx_av_connector;
struct mx_frame_packet;
struct mx_msg;

// LAN flags of the connector.
enum : uint8_t {
  kMxAvLanTell = 0x1,
  kMxAvLanSend = 0x2,
  kMxAvLanRecv = 0x4,
  kMxAvLanQuery = 0x8,
  kMxAvLanSecure = 0x10,
};

// Media and signalling to the access connection; the session's "s_in" while the room is entered.
int32_t mx_av_connector_send(mx_av_connector* c, mx_msg* message);
// A received packet (network thread): RTCP and routed RTP to the channel's deliver cell.
int32_t mx_av_connector_on_packet(mx_av_connector* c, mx_msg* message);
// Slot of the network channel's sent signal: a written RTP packet goes to the send control.
int32_t mx_av_connector_on_sent(void* connector, void* message);
// Slot of the network channel's "s_recovered": "s_force_keyframe" on the codec of each started
// own video track.
int32_t mx_av_connector_force_keyframes(void* connector, void* data);
// The sequence filler handed to packet senders as "fill_seq_num", with the session cell as
// "session": a stored packet carries no transport-wide number until it is sent.
void mx_av_connector_fill_seq(void* session, mx_frame_packet* packet);
// The playout-delay extension's three bytes (12-bit minimum and maximum in 10 ms units).
void mx_av_write_playout(uint8_t* slot, int64_t min_ms, int64_t max_ms);
