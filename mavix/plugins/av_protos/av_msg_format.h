// Every byte layout on the room's signalling connection and on the application HTTP channel,
// and the three hooks that plug them into the network layer: the framing hook (how long the
// frame at the head of the received bytes is), the channel encoder (writes the frame of an
// outgoing message by its family) and the channel decoder (classifies a received frame by its
// first byte, decodes its head and binds the message body).
#pragma once

#include <cstdint>

struct mx_av_head_info;
struct mx_buffer;
struct mx_connection;
struct mx_msg;
struct mx_msg_desc;
struct mx_net_channel;

constexpr uint32_t kMxFrameMax = 1500;   // largest frame the decoder and framing accept
constexpr uint32_t kMxFrameMinRead = 9;  // "msg-min" of signalling connections

// Framing hook of signalling connections: frame length, 0 (need more bytes) or -1.
int32_t mx_frame_partial(mx_connection* c, mx_buffer* chain, uint32_t* skip);
// Length of the frame that starts with `bytes` (n readable, at least 9): 0 or -1.
int32_t mx_frame_measure(const uint8_t* bytes, uint32_t n, uint32_t* out_length);

// Channel encoder: families 11 and 12 signalling frame, 14 client request head, 16 stream
// head, 17 UDT head; others are sent as their creator wrote them.
int32_t mx_frame_encode(mx_net_channel* channel, mx_msg* message, const mx_msg_desc* desc);
// Channel decoder: 0, -1 (refused frame) or -3 (too small / unknown kind).
int32_t mx_frame_decode(mx_net_channel* channel, mx_msg* message);

// Application HTTP channel payloads.
int32_t mx_frame_encode_report(mx_msg* message);  // family 23
int32_t mx_frame_decode_report(mx_msg* message);
int32_t mx_frame_encode_app(mx_msg* message, const mx_msg_desc* desc);  // family 7
int32_t mx_frame_decode_app(mx_msg* message);
int32_t mx_frame_encode_pb_body(mx_msg* message);  // family 22
int32_t mx_frame_decode_putinfo(mx_msg* message);

// Cryptor helpers of the room connector.
int32_t mx_frame_tls_probe(mx_msg* message, bool* out_disable);
int32_t mx_frame_set_body_len(mx_msg* message, uint32_t n);
void mx_frame_tls_carrier(mx_msg* message, const mx_av_head_info* head_info);

// The command table of the signalling frame: the body field of a request or response id, 0
// when the id is neither.
uint32_t mx_frame_request_field(uint32_t id);
uint32_t mx_frame_response_field(uint32_t id);
