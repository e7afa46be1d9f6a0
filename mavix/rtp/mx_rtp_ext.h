// The header-extension registry: one-byte elements (RFC 8285, profile 0xBEDE) whose id is the
// row number of a fixed table of 25 records; the value layouts of every row.
#pragma once

#include <cstdint>

struct mx_frame_packet;
struct mx_msg_writer;
struct mx_rtp_ext_slot;

struct mx_rtp_ext_desc {
  const char* name;
  const char* uri;
  int32_t id;
  int32_t value_bytes;
  int32_t (*parse)(const uint8_t* value, int32_t length, void* dest, int32_t dest_size);
  int32_t (*write)(mx_msg_writer* writer, const void* value);
};

constexpr int32_t kMxRtpExtRows = 26;  // row 0 empty, rows 1..25
// The one-byte form carries ids 1 to 14 (15 ends the element list).
constexpr int32_t kMxRtpExtOneByteMax = 14;
extern const mx_rtp_ext_desc mx_rtp_ext_registry[kMxRtpExtRows];

// Value layouts of the rows that have more than one field.
struct mx_rtp_ext_playout {  // 2, units of 10 ms
  uint16_t min, max;
};
struct mx_rtp_ext_video_basic {  // 5
  uint16_t a;
  uint8_t gop_index, frame_index;
  uint16_t d;
};
struct mx_rtp_ext_video_ext2 {  // 7
  uint8_t a;
  uint16_t b, c;
  uint8_t d, e, f;
};
struct mx_rtp_ext_fec {  // 10
  uint8_t redundant, index;
  uint16_t first_seq, source_count, bits;
};
struct mx_rtp_ext_audio_temp {  // 12
  uint16_t a, b;
  uint32_t c;
};
struct mx_rtp_ext_audio_level {  // 16
  uint8_t voice, level;
};
struct mx_rtp_ext_timing {  // 20
  uint8_t flags;
  uint16_t values[6];
};
struct mx_rtp_ext_frame_marking {  // 21
  uint8_t s, e, i, d, b, tid, lid, tl0picidx;
};
// Rows 1, 3, 9: uint16_t. 4, 19: uint8_t. 6, 8, 13: uint8_t[2]. 11, 15: uint32_t.
// 17: parse gives the 24-bit uint32_t, write takes an int64_t time in ms. 18: int32_t degrees.
// 22-25: parse gives a NUL-terminated text (dest_size > length), write takes a C string.

int32_t mx_rtp_ext_add(mx_frame_packet* packet, int32_t id, const void* value, int32_t length);
int32_t mx_rtp_ext_get(const mx_rtp_ext_slot* slots, int32_t id, void* dest, int32_t dest_size);
