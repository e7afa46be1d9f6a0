// The legacy media message kinds of the room: `stream.*` (family 16) and `udt.stream.*`
// (family 17), raw bodies whose payload their creator places behind the stream or UDT head of
// the older binary frame (plugins/av_protos/av_msg_format.h writes the heads).
#pragma once

#include <cstdint>

#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_protos/int_msgs.h"

struct mx_msg;
struct mx_msg_desc;
struct mx_string;

constexpr uint32_t kMxStreamHeadSize = 29;
constexpr uint32_t kMxUdtHeadSize = 42;

// stream.in (24), stream.out (23), udt.stream.in.v2 (420), udt.stream.out.v2 (417),
// udt.stream.in.v2.webrtc (500), udt.stream.in.resend.v2 (424): the head takes the audio
// length when the message's sub is 1, else the video length.
struct mx_stream_body {
  mx_msg_body prefix;
  uint8_t* audio;
  uint32_t audio_len;
  uint8_t* video;
  uint32_t video_len;
};

struct mx_udt_ack_body {  // udt.stream.out.ack.v2 (418)
  mx_msg_body prefix;
  uint16_t word_a;
  uint16_t word_b;
  mx_string* seqs;  // 32-bit sequence values, big-endian
};

struct mx_udt_list_body {  // udt.stream.in.req.c2s.v2 (421), .rsp (422): account, byte_a, value
  mx_msg_body prefix;
  mx_int_entry* entries;
  uint32_t closing;
};

struct mx_udt_pair_body {  // udt.stream.out.empty.v2 (425), .ack (426)
  mx_msg_body prefix;
  uint32_t a;
  uint32_t b;
};

// The payload length a stream or UDT head announces for the message.
uint32_t mx_media_payload_len(const mx_msg* message);
int32_t mx_media_msg_codec(void* channel, mx_msg* message, int32_t encode);

extern mx_msg_desc kMxStreamRows[3];  // family 16
extern mx_msg_desc kMxUdtRows[10];    // family 17 (first id 100)
