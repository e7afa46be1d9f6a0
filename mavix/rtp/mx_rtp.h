// The RTP layer: the family-31 message types, the sending state of one source, header writing,
// sequence numbers, payload and padding, parsing of received packets, RTP/RTCP classification.
// The M bit carries the packet's retransmitted flag, never an end-of-frame mark.
#pragma once

#include <cstdint>

struct mx_frame_packet;
struct mx_msg;

struct mx_rtp_source {
  uint16_t seq;
  uint32_t ssrc;
  int32_t payload_type;
  int32_t ts_step;
  uint32_t timestamp;
};

// Registers "stream.rtp" (100) and "stream.rtcp" (101) in family 31 and fills the RTCP handler
// tables. Needs a running core.
int32_t mx_rtp_init();
void mx_rtp_packet_release(mx_msg* message);

mx_rtp_source* mx_rtp_source_new(uint32_t ssrc, int32_t payload_type, int32_t ts_step);
void mx_rtp_source_free(mx_rtp_source* source);

int32_t mx_rtp_write_header(mx_rtp_source* source,
                            mx_frame_packet* packet,
                            int32_t payload_type,
                            int32_t marker);
void mx_rtp_next_seq(mx_rtp_source* source, mx_frame_packet* packet);
int32_t mx_rtp_set_payload(mx_frame_packet* packet, const void* bytes, int32_t length);
int32_t mx_rtp_parse(mx_frame_packet* packet);
int32_t mx_rtp_get_ssrc(mx_msg* message, uint32_t* ssrc);
int32_t mx_rtp_set_ssrc(mx_msg* message, uint32_t ssrc);
