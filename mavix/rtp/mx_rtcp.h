// RTCP: the handler table by packet type (and by FMT for transport-layer feedback), the parsed
// content of a received compound, and the per-stream session that counts packets, decides when
// a report is due and builds compounds (SR or RR first, then the queued packets).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct mx_frame_packet;
struct mx_msg;
struct mx_msg_writer;
struct mx_rate;
struct mx_twcc_feedback;

// A reader bounded by one packet: nothing past `end` is ever read.
struct mx_rtcp_reader {
  const uint8_t* p;
  const uint8_t* end;
};
bool mx_rtcp_read_u8(mx_rtcp_reader* r, uint8_t* v);
bool mx_rtcp_read_u16(mx_rtcp_reader* r, uint16_t* v);
bool mx_rtcp_read_u24(mx_rtcp_reader* r, uint32_t* v);
bool mx_rtcp_read_u32(mx_rtcp_reader* r, uint32_t* v);
int32_t mx_rtcp_reader_left(const mx_rtcp_reader* r);

// Every packet object starts with a copy of its packet's header word.
struct mx_rtcp_object {
  uint32_t header;
};
inline uint8_t mx_rtcp_type(const mx_rtcp_object* o) {
  return static_cast<uint8_t>(o->header >> 16);
}
inline uint8_t mx_rtcp_count(const mx_rtcp_object* o) {
  return static_cast<uint8_t>((o->header >> 24) & 0x1F);
}
uint32_t mx_rtcp_header_word(uint8_t type, uint8_t count);

struct mx_rtcp_handler {
  uint8_t type;
  int32_t min_body;
  mx_rtcp_object* (*make)(uint32_t header, int32_t body_len);
  void (*free)(mx_rtcp_object* o);
  int32_t (*pack)(mx_rtcp_object* o, mx_msg_writer* w, mx_msg* m);
  int32_t (*unpack)(mx_rtcp_object* o, mx_rtcp_reader* r);
};

struct mx_rtcp_ij : mx_rtcp_object {
  std::vector<uint32_t> jitter;
};
struct mx_rtcp_sdes : mx_rtcp_object {
  struct item {
    uint32_t ssrc;
    std::string cname;
  };
  std::vector<item> items;
};
struct mx_rtcp_bye : mx_rtcp_object {
  std::vector<uint32_t> ssrcs;
  std::string reason;
};
struct mx_rtcp_app : mx_rtcp_object {
  uint8_t subtype;
  uint32_t ssrc;
  uint32_t name;
  std::vector<uint8_t> data;
};
struct mx_rtcp_nack : mx_rtcp_object {  // RTPFB 1
  uint32_t sender_ssrc;
  uint32_t media_ssrc;
  std::vector<uint16_t> lost;                        // parsed: every lost number, ascending
  std::vector<std::pair<uint16_t, uint16_t>> items;  // built: {PID, BLP}
};
struct mx_rtcp_fir : mx_rtcp_object {  // RTPFB 4
  uint32_t sender_ssrc;
  uint32_t media_ssrc;
  struct item {
    uint32_t ssrc;
    uint8_t seq;
  };
  std::vector<item> items;
};
struct mx_rtcp_fb5 : mx_rtcp_object {  // RTPFB 5
  uint32_t sender_ssrc;
  uint32_t media_ssrc;
};
struct mx_rtcp_xr : mx_rtcp_object {
  struct dlrr {
    uint32_t ssrc, last_rr, delay;
  };
  struct t42 {
    uint8_t high, low;
    uint32_t value;
  };
  uint32_t ssrc;
  bool has_rrtr;
  uint32_t ntp_sec, ntp_frac;
  std::vector<dlrr> dlrrs;
  std::vector<t42> items42;
};

const mx_rtcp_handler* mx_rtcp_handler_for(uint8_t type, uint8_t fmt);
// Fills the tables once (also done by the first session and by mx_rtp_init).
void mx_rtcp_tables_init();

struct mx_rtcp_sender_info {
  uint32_t ssrc, ntp_sec, ntp_frac, rtp_ts, packets, octets;
};
struct mx_rtcp_report_block {
  uint32_t ssrc, ext_highest_seq, jitter, lsr, dlsr;
};
struct mx_rtcp_parsed {
  bool has_sender_info;
  mx_rtcp_sender_info sender_info;
  uint32_t reporter_ssrc;
  std::vector<mx_rtcp_report_block> blocks;
  std::vector<mx_rtcp_object*> objects;
};
void mx_rtcp_parsed_free(mx_rtcp_parsed* parsed);

enum : uint32_t {
  MX_RTCP_SENDER_STATS = 0x1,
  MX_RTCP_RECEIVER_STATS = 0x2,
  MX_RTCP_VIDEO = 0x4,
  MX_RTCP_AUDIO = 0x8,
};

struct mx_rtcp_session {
  uint32_t ssrc;
  uint32_t flags;
  int64_t interval;
  int64_t last_report;
  // Sender statistics.
  uint32_t packets_sent;
  uint32_t payload_sent;
  mx_rate* payload_rate;  // bits per second over 1000 ms
  uint32_t last_rtp_ts;
  uint32_t last_capture_ms;
  mx_rtcp_sender_info sender_info;  // as last sent
  mx_rtcp_report_block block;       // as last sent
  mx_rtcp_xr* xr;
  mx_twcc_feedback* twcc;
  std::deque<mx_rtcp_object*> queue;
  uint8_t feedback_count;
  uint32_t last_rrtr;
  uint64_t rrtr_arrival;
  // The key-frame mark of the due decision: each session its own.
  bool key_frame_mark;
};

mx_rtcp_session* mx_rtcp_new(uint32_t ssrc, bool audio);
void mx_rtcp_reset(mx_rtcp_session* s);
void mx_rtcp_free(mx_rtcp_session* s);
void mx_rtcp_on_sent(mx_rtcp_session* s, const mx_frame_packet* packet);
void mx_rtcp_on_received(mx_rtcp_session* s, const mx_frame_packet* packet);
// When a report is due: the compound in one or more messages chained through their buffers'
// next links (mx_msg_next), the first returned in *out.
int32_t mx_rtcp_build(mx_rtcp_session* s, mx_msg** out);
int32_t mx_rtcp_parse(mx_frame_packet* packet);
int32_t mx_rtcp_queue_nack(mx_rtcp_session* s, const uint16_t* lost, int32_t n);
int32_t mx_rtcp_xr_set_rrtr(mx_rtcp_session* s, uint32_t ntp_sec, uint32_t ntp_frac);
int32_t mx_rtcp_xr_add_dlrr(mx_rtcp_session* s, uint32_t ssrc, uint32_t last_rr, uint32_t delay);
void mx_rtcp_xr_flush(mx_rtcp_session* s);
void mx_rtcp_free_chain(mx_msg* first);
