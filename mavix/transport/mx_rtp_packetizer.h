// "packetizer.rtp": the packetizer base specialised for RTP. Video packages of the encoder leave as
// RTP packets whose header extensions carry the legacy package header; received video packets get
// that header rebuilt in front of their payload. Message-stream fragments travel as plain RTP
// payloads with a transport sequence number.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/mx_packetizer.h"

struct mx_cell;
struct mx_cell_class;
struct mx_frame_packet;
struct mx_rtp_source;
struct mx_video_pkg_record;

// One message-stream fragment or auxiliary message: bytes and their count.
struct mx_byte_range {
  const uint8_t* data;
  int32_t length;
};

// One encoded audio frame of a send track: its bytes, its capture time on the engine's
// transport clock (ms) and its first sample's position (48 kHz units, the RTP timestamp).
struct mx_audio_pkg {
  const uint8_t* data;
  int32_t length;
  uint32_t capture_ms;
  uint32_t rtp_time;
};

// Optional legacy-header features a stream was seen to use.
struct mx_rtp_feature_marks {
  uint8_t cut_seen;
  uint8_t ext1_bit_seen;
  uint8_t ext2_bits_seen;
  uint8_t ext2_pair_seen;
  uint8_t ext2_byte_seen;
};

struct mx_rtp_packetizer : mx_packetizer {
  int32_t payload_type = 0;
  int32_t ts_step = 0;
  mx_rtp_source* source = nullptr;
  int64_t rate_start = 0;  // packing-rate window, 0 = not started
  int64_t rate_bytes = 0;
  uint16_t frame_first_seq = 0;
  // kbit/s; measured on the packetizer's pool task, read by the bitrate control's thread.
  std::atomic<uint32_t> packing_rate{0};
  uint8_t media = 0;  // 1 video, 2 audio, 3 msg
  uint64_t uin = 0;   // the member whose track this is: the sender of what it receives
  // The send and receive controls hold no record of their own yet: the marks they would carry
  // are kept here, one set per direction.
  mx_rtp_feature_marks send_marks{};
  mx_rtp_feature_marks recv_marks{};
};

mx_rtp_packetizer* mx_rtp_packetizer_of(mx_cell* cell);
// The send handlers with their results: 0, -1 (no header / no packet), 2 (video: no packet).
int32_t mx_rtp_video_pack(mx_cell* cell, const mx_video_pkg_record* package);
int32_t mx_rtp_msg_pack(mx_cell* cell, const mx_byte_range* range);
// Audio frames travel one per packet (payload type 111) with their capture time in
// extension 11; 0 or -1.
int32_t mx_rtp_audio_pack(mx_cell* cell, const mx_audio_pkg* package);
// The parse handlers ("s_parse"): 0 or a negative code; a refused packet is to be dropped.
int32_t mx_rtp_video_unpack(void* cell, void* packet);
int32_t mx_rtp_msg_unpack(void* cell, void* packet);
int32_t mx_rtp_audio_unpack(void* cell, void* packet);
// The video unpack of one received packet, the marks it sets given by the caller.
int32_t mx_rtp_video_unpack_packet(mx_frame_packet* packet, mx_rtp_feature_marks* marks);

extern const mx_cell_class mx_rtp_packetizer_class;
