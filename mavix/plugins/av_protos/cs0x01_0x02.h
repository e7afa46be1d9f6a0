// The room query of the application channel: `app.cs0x01_0x02.req` (id 1, a TLV request) and
// `.rsp` (id 2, a binary reply listing the room's access points and the session key). Both
// bodies begin with the signalling body prefix; the descriptors' codec writes the request
// behind the application channel head and reads the reply behind it.
#pragma once

#include <cstdint>

#include "plugins/av_common/av_pb_message.h"

struct mx_msg;
struct mx_msg_desc;
struct mx_string;

struct mx_cs0102_req {
  mx_msg_body prefix;
  uint32_t service_type;  // written as 16 bits
  uint32_t relation_id;
  uint32_t account_type;  // written as its low byte
  uint32_t app_id;
  uint64_t auth_bits;
  mx_string* auth_buffer;  // secret: never logged
  mx_string* extra;        // raw bytes appended as the last item
  uint32_t nonce;          // filled by the encoder
  uint32_t trailer;
  uint32_t client_version;
  uint8_t room_info_flag;
  mx_string* text;
  uint32_t encrypt_type;  // written as its low byte
  mx_string* business_id;
};

struct mx_access_point {
  mx_access_point* next;
  uint32_t address;  // IPv4 in network order, as received
  uint16_t port;
  uint8_t type;  // 0 UDP, otherwise TCP
};

struct mx_cs0102_rsp {
  mx_msg_body prefix;
  mx_string* key;
  uint8_t byte_a;
  uint8_t byte_b;
  uint16_t word_a;
  uint16_t word_b;
  mx_access_point* points;
  uint32_t trailing;
};

// The descriptors' codec: direction 1 writes the request (id 1), 0 reads the reply (id 2);
// any other id passes with 0. -1 when the bytes run out.
int32_t mx_cs0102_codec(void* channel, mx_msg* message, int32_t encode);
void mx_cs0102_req_release(mx_msg* message);
void mx_cs0102_rsp_release(mx_msg* message);

// Family 7 of the message tables.
extern mx_msg_desc kMxCs0102Rows[3];
