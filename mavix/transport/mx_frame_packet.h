// Frame packets: the body record of a family-31 message (one RTP or RTCP packet with the state
// the send and receive cells attach to it), and the transport's hand-driven clock.
#pragma once

#include <cstdint>

#include "base/mx_list.h"

struct mx_msg;
struct mx_rtcp_parsed;

constexpr uint16_t kMxFramePacketFamily = 31;
constexpr uint32_t kMxRtpMsgId = 100;
constexpr uint32_t kMxRtcpMsgId = 101;

// One header-extension slot of a parsed or built packet (length 0 = absent).
struct mx_rtp_ext_slot {
  uint8_t length;
  uint8_t* value;
};

constexpr int kMxRtpExtSlots = 16;

struct mx_frame_packet {
  mx_msg* message;
  mx_dlist sender_link;  // pending list of one packet sender
  mx_dlist global_link;  // the send control's pending list
  uint8_t* payload;
  int32_t payload_len;
  int32_t header_len;
  uint16_t ext_len;  // header extension and padding bytes
  uint32_t capture_time;
  int64_t arrival_time;
  int64_t output_time;
  int32_t payload_type;
  uint32_t ssrc;
  uint32_t seq;
  uint16_t transport_seq;
  uint16_t first_transport_seq;
  uint32_t rtp_time;
  uint8_t fec_index, fec_source_count, fec_total, gop_index, frame_index;
  uint8_t qoe_mark;
  int32_t send_status;  // 100 handed on directly, 101 queued at the pacer
  uint8_t in_flight;
  uint8_t acked_first;
  int64_t send_time;
  int64_t ack_time;
  int64_t receive_time;
  uint16_t retrans_count;
  uint16_t retrans_refused;
  uint16_t retrans_limit;
  int64_t first_send_time;
  int64_t pacer_delay;
  int64_t up_max, up_min, up_retrans;
  int64_t relay, down_max, down_min, down_retrans;
  int64_t jitter_delay;
  int64_t av_hold;  // of jitter_delay, what holds a picture back to the sound that goes with it
  uint8_t pending;
  int32_t pending_refs;
  uint8_t priority;  // low 4 bits: pacer priority class
  uint8_t feedback;
  uint8_t retransmitted;
  uint8_t key_frame;
  uint8_t acked;
  uint8_t unreported_acks;
  uint8_t in_transit;
  // RTP layer.
  uint8_t* header;
  uint8_t* transport_seq_slot;  // value bytes of extension 1, rewritten at send time
  uint8_t* latency_slot;        // value bytes of extension 2
  uint16_t padding_len;
  uint8_t fec_packet;
  union {
    struct {
      uint16_t ext_profile;  // host order, 0 without extension
      uint32_t ext_bytes;    // extension data bytes (while building: element bytes so far)
      uint8_t* ext_data;
      mx_rtp_ext_slot slots[kMxRtpExtSlots];
    } rtp;
    mx_rtcp_parsed* rtcp;  // id 101: what mx_rtcp_parse found
  };
};

mx_frame_packet* mx_frame_packet_alloc(uint32_t type);
mx_frame_packet* mx_frame_packet_new(mx_msg* message, uint32_t type);
mx_frame_packet* mx_frame_packet_ref(mx_frame_packet* packet);
void mx_frame_packet_unref(mx_frame_packet* packet);
// 0 video (payload type 102), 1 audio (100, 111-120), 2 anything else.
int32_t mx_frame_packet_media_kind(const mx_frame_packet* packet);
int32_t mx_frame_packet_set_payload(mx_frame_packet* packet, const void* bytes, int32_t length);
// Records made and not yet released, over the whole process.
int64_t mx_frame_packet_live_count();
void mx_frame_packet_live_dec();

// The transport's millisecond clock; tests drive it by hand. Null restores the monotonic clock.
int64_t mx_transport_now_ms();
void mx_transport_clock_set(int64_t (*now_ms)());
