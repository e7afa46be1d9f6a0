// Transport-wide feedback (RTCP 205, FMT 15): the feedback object a receiving session builds
// packet by packet, its pack and unpack, and the acknowledgement items of a received feedback.
#pragma once

#include <cstdint>
#include <vector>

#include "rtp/mx_rtcp.h"

struct mx_twcc_delta {
  uint16_t seq;
  int16_t ticks;  // 250 µs
};

struct mx_twcc_feedback : mx_rtcp_object {
  uint32_t sender_ssrc;
  uint32_t media_ssrc;
  uint16_t base_seq;
  uint16_t status_count;
  uint32_t ref_time;  // 24 bits, 64 ms
  uint8_t fb_count;
  uint8_t pending[14];
  uint8_t npending;
  bool all_equal;
  bool has_two;
  int64_t last_us;
  int32_t size;
  std::vector<uint16_t> chunks;
  std::vector<mx_twcc_delta> deltas;
};

struct mx_twcc_ack {
  uint16_t seq;
  uint64_t receive_ms;
};

// The transport numbers one feedback covers: `count` from `base`.
struct mx_twcc_range {
  uint16_t base;
  uint16_t count;
};

extern const mx_rtcp_handler mx_twcc_handler;

int32_t mx_rtcp_twcc_add(mx_rtcp_session* s, const mx_frame_packet* packet);
void mx_rtcp_twcc_flush(mx_rtcp_session* s);
// The feedback's acknowledgements ordered by receive time (equal times in arrival order).
void mx_twcc_ack_items(const mx_twcc_feedback* fb, std::vector<mx_twcc_ack>* out);
