// The internal client and server requests of the room (`int.cs0x..`, family 14, and
// `int.sc0x..`, family 15): plain binary bodies behind the older binary frame, read and
// written by their descriptors' codec. The values mean what the room session makes of them.
#pragma once

#include <cstdint>

#include "plugins/av_common/av_pb_message.h"

struct mx_msg;
struct mx_msg_desc;
struct mx_string;

// One entry of the lists of int.cs0x13_0x14.req, int.sc0x19.req and int.sc0x2d.req, in
// wire order:
// - cs0x13: account, word_a, word_b, byte_a, value;
// - sc0x19: word_a (state), account, byte_a, byte_b (flags), value (source id);
// - sc0x2d: account, word_a, value.
struct mx_int_entry {
  mx_int_entry* next;
  uint64_t account;
  uint16_t word_a;
  uint16_t word_b;
  uint8_t byte_a;
  uint8_t byte_b;
  uint32_t value;
};

// The bodies: the signalling prefix, then the fields in wire order.
struct mx_int_pair {  // cs0x11/7b/7d requests (a, b), cs0x25 response (a, b)
  mx_msg_body prefix;
  uint32_t a;
  uint32_t b;
};

struct mx_int_value {  // responses and replies of one value, sc0x7f.req
  mx_msg_body prefix;
  uint32_t value;
};

struct mx_int_flag_value {  // cs0x25.req
  mx_msg_body prefix;
  uint8_t flag;
  uint32_t value;
};

struct mx_int_list {  // cs0x13.req, sc0x19.req, sc0x2d.req
  mx_msg_body prefix;
  uint32_t head_value;  // sc0x19 only: the value after the count
  mx_int_entry* entries;
  uint32_t closing;
};

// The typed record of int.sc0x64.req; fields by type (the others stay zero):
// 1, 3, 4, 5, 14, 17: account, byte, a; 2: account, text; 6: account, byte; 9: account, byte,
// text, a; 12: account, a, b (mapped), c; 16: account, byte, values, a; 18: account, a;
// 22: account, a, b; 13, 19, 20: the type alone.
struct mx_sc64_record {
  uint16_t type;
  uint64_t account;
  uint8_t byte;
  uint32_t a;
  uint32_t b;
  uint32_t c;
  mx_string* text;
  uint64_t* values;
  uint16_t count;
};

struct mx_sc64_req {
  mx_msg_body prefix;
  uint16_t type;
  uint16_t presence;
  mx_sc64_record* record;  // null when presence is 0
  mx_string* text;         // the notification's text, appended
};

int32_t mx_int_codec(void* channel, mx_msg* message, int32_t encode);
void mx_int_release(mx_msg* message);

extern mx_msg_desc kMxIntClientRows[11];  // family 14
extern mx_msg_desc kMxIntServerRows[8];   // family 15
