// The video stream encoder cell: encodes one sending video stream with a big and (on the main
// stream) a small encoder control on one codec scheduler, applies the server's QoS configuration
// as scheduler commands, and emits every package on `s_out`.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/mx_stat.h"
#include "plugins/video_coding/video_packet_sender.h"

struct mx_cell;
struct mx_cell_class;
struct mx_codec_scheduler;
struct mx_media_frame;
struct mx_variant_s;
struct mx_video_config;
struct mx_video_encoder;

constexpr int kMxQosSlots = 75;
constexpr int kMxQosMinor = 33;      // first slot of the minor part
constexpr int kMxQosPartSlots = 33;  // slots compared to tell a changed part
constexpr int kMxStreamStatSlots = 187;
constexpr int kMxSendStatusSlots = 53;

enum : uint32_t {
  kMxVseCreateBig = 0,
  kMxVseCreateSmall = 1,
  kMxVseResetBig = 2,
  kMxVseResetSmall = 3,
  kMxVseCloseBig = 4,
  kMxVseCloseSmall = 5,
  kMxVseSetFec = 6,
};

struct mx_vse_command {
  uint32_t seq;
  uint32_t cmd;
  uint32_t codec_type, width, height, fps, bitrate, enc_mode, gop;
  uint32_t fec_type;
  uint32_t mtu[3], fec_percent[3], fec_min_pkg[3], min_pkg_size[3];
  uint32_t max_qp, min_qp, gop_type, hw;
  uint32_t rate_mode;
  uint32_t fec_out_band;
  uint32_t dpb[4];
};

struct mx_video_stream_encoder {
  mx_cell* cell = nullptr;
  uint32_t qos[kMxQosSlots] = {};
  uint32_t stat[kMxStreamStatSlots] = {};
  mx_video_encoder* big = nullptr;
  mx_video_encoder* small = nullptr;
  bool started = false;
  uint8_t data_type = 0;
  int32_t writer_index = 0;
  uint64_t last_status_log = 0;
  uint64_t last_stat_log = 0;
  mx_stat_window input_window{};    // sizes of the input frames
  mx_stat_window reissue_window{};  // frames re-encoded by the capture-state watch
  VideoPacketSender sender;
  mx_video_config* config = nullptr;
  std::atomic<bool> stopping{false};
  uint32_t encode_width = 0, encode_height = 0;
  bool big_ready = false, small_ready = false;
  uint64_t encoder_start_time = 0;
  uint64_t last_frame_time = 0;
  uint64_t last_encode_time = 0;
  uint64_t last_frame_ts = 0;
  int32_t last_flags = -1;
  mx_codec_scheduler* scheduler = nullptr;
  int32_t capstat_fps = 0;
  mx_media_frame* held = nullptr;
  uint64_t cap_last_time = 0;
  uint32_t cap_count = 0;
  uint64_t cap_avg = 0;
  uint32_t missing = 0;
  uint32_t reissued = 0;  // frames re-encoded by the capture-state watch
  int32_t dropped = 0;
  bool qoe_in_ctrl = false, qos_received = false;
  uint16_t encoder_impl = 0;
  bool full_range = false;
  std::atomic<uint32_t> received{0};
  uint32_t processed = 0;
  mx_variant_s* qoe_dict = nullptr;
  // Values of the last create or reset, for the statistics.
  uint32_t big_codec = 0, small_codec = 0, small_width = 0, small_height = 0;
};

extern const mx_cell_class mx_video_stream_encoder_class;

// The operations behind the class entries and signals, for the cell's own tests and the codec
// cell that owns it.
int32_t mx_video_stream_encoder_on_frame(mx_video_stream_encoder* e, mx_media_frame* frame);
int32_t mx_video_stream_encoder_encode(mx_video_stream_encoder* e,
                                       mx_media_frame* frame,
                                       int32_t dropped,
                                       uint32_t flags);
int32_t mx_video_stream_encoder_run_command(mx_video_stream_encoder* e, mx_vse_command* c);
int32_t mx_video_stream_encoder_config(mx_video_stream_encoder* e, mx_variant_s* dict);
int32_t mx_video_stream_encoder_apply(mx_video_stream_encoder* e,
                                      const uint32_t* qos,
                                      const char* source,
                                      uint32_t major_seq,
                                      uint32_t minor_seq);
int32_t mx_video_stream_encoder_fill_stat(mx_video_stream_encoder* e, uint32_t* out);
int32_t mx_video_stream_encoder_fill_status(mx_video_stream_encoder* e,
                                            uint32_t* big,
                                            uint32_t* small);
