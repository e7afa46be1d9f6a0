// One interface over every encoder and decoder of the engine: a fixed registry of codec
// descriptors, codec objects with a life cycle and a latched error, the stream handling between
// owner and adaptor (parameter-set copies, Annex B to length-prefixed units, slice QP of coded
// output) and a bounded output queue for output nobody takes through a callback.
#pragma once

#include <atomic>
#include <cstdint>

struct mx_codec_stream;
struct mx_lock;
struct mx_media_codec;
struct mx_media_frame;
struct mx_media_packet;
struct mx_variant_s;

// Four-character codes in memory order.
constexpr uint32_t mx_fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kMxFourccH264 = mx_fourcc('h', '2', '6', '4');
constexpr uint32_t kMxFourccHevc = mx_fourcc('h', 'e', 'v', 'c');
constexpr uint32_t kMxFourccNone = mx_fourcc('n', 'o', 'n', 'e');

enum : uint32_t {
  MX_CODEC_CAP_HARDWARE = 0x1,
  MX_CODEC_CAP_NATIVE_FRAME_TYPES = 0x4,
  MX_CODEC_CAP2_NOT_PREFERRED = 0x1,
};

// Option records of an adaptor's private data.
enum : uint32_t {
  MX_OPT_INT = 12,
  MX_OPT_INT64 = 16,
  MX_OPT_DOUBLE = 32,
  MX_OPT_FLOAT = 64,
  MX_OPT_UINT64 = 2048,
  MX_OPT_BOOL = 262144,
  MX_OPT_FLAG_WRITABLE = 0x2,
};

union mx_option_value {
  int64_t i64;
  uint64_t u64;
  double dbl;
  uint8_t bytes[8];
};

struct mx_option {
  const char* name;  // empty ends a table
  const char* help;
  int32_t offset;  // inside the private data
  uint32_t type;
  mx_option_value def;
  mx_option_value min;
  mx_option_value max;
  uint32_t flags;
};

struct mx_codec_init_option {
  const char* name;
  uint32_t type;
  mx_option_value value;
};

// 0 stored, -1 not writable or an unknown type (defaults only; values of unknown types count as
// applied).
int32_t mx_option_set_default(void* priv, const mx_option* option);
int32_t mx_option_set_value(void* priv, const mx_option* option, mx_option_value value);

struct mx_media_codec_desc {
  const char* name;
  mx_media_codec_desc* next;  // only in find lists
  uint32_t priv_size;
  uint32_t media_kind;  // 1 audio, 2 video
  uint32_t fourcc;
  uint32_t family;
  uint32_t caps;
  uint32_t caps2;
  int32_t (*open)(mx_media_codec* codec);
  int32_t (*decode)(mx_media_codec* codec, mx_media_packet* packet, void* attach);
  int32_t (*encode)(mx_media_codec* codec, mx_media_frame* frame, void* attach);
  int32_t (*set_option)(mx_media_codec* codec, mx_variant_s* options);
  mx_variant_s* (*query)(mx_media_codec* codec, const char* const* keys, int32_t count);
  void (*close)(mx_media_codec* codec);
  const mx_option* options;
};

using mx_codec_frame_cb = void (*)(mx_media_codec* codec, mx_media_frame* frame, void* attach);
using mx_codec_packet_cb = void (*)(mx_media_codec* codec, mx_media_packet* packet, void* attach);
using mx_codec_user_release = void (*)(void* user);

struct mx_media_codec {
  char* name;
  std::atomic<int64_t> references;
  uint32_t width;   // audio: sample rate
  uint32_t height;  // audio: channels
  uint32_t fps;
  uint32_t b_frames;
  uint32_t vbr;
  uint32_t gop;
  uint32_t i_gop;
  uint32_t gf_gop;
  uint32_t sp_gop;
  uint32_t vbv_time;
  uint32_t input_format;
  uint32_t qp_min;
  uint32_t qp_max;
  uint32_t rate_ctrl;
  uint32_t rate_limit;
  uint32_t complexity;
  uint32_t level;
  uint32_t enc_mode;
  uint32_t threads;
  uint32_t bitrate;
  uint32_t profile;
  float avg_qp;  // of the last decoded picture, where the decoder reports one
  void* priv;
  mx_media_codec_desc* desc;
  void* user;
  mx_codec_user_release user_release;
  int32_t error;
  uint8_t closed;
  uint8_t closing;
  mx_codec_frame_cb frame_cb;
  mx_codec_packet_cb packet_cb;
  uint32_t queue_limit;
  mx_lock* queue_lock;
  uint8_t async;
  mx_codec_stream* stream;
  uint64_t attach_pool_size;
};

// Coded packets carry their frame kind, QP and timestamp in the words the coding cells own.
enum : int {
  MX_PACKET_WORD_KIND = 0,  // 1 IDR, 2 I, 3 P, 4 B
  MX_PACKET_WORD_QP = 1,    // 0 unknown
  MX_PACKET_WORD_TS_LOW = 2,
  MX_PACKET_WORD_TS_HIGH = 3,
};

// Registry and choice.
const mx_media_codec_desc* const* mx_media_codec_registry();  // null-terminated, 8 rows
mx_media_codec_desc* mx_media_codec_find_encoders(uint32_t fourcc);
mx_media_codec_desc* mx_media_codec_find_decoders(uint32_t fourcc);
void mx_media_codec_list_free(mx_media_codec_desc* list);
bool mx_media_codec_has_caps(const mx_media_codec_desc* desc, uint32_t bits);
bool mx_media_codec_has_caps2(const mx_media_codec_desc* desc, uint32_t bits);
// Codec types 3-5 are "h264", 6-7 "hevc", others "none".
uint32_t mx_media_codec_fourcc_of_type(int32_t codec_type);
// The first descriptor whose hardware bit matches and that is not kept out of the preferred
// choice, else the list's first.
const mx_media_codec_desc* mx_media_codec_choose(const mx_media_codec_desc* list, bool hardware);

// Owner side.
mx_media_codec* mx_media_codec_new(const char* name);
void mx_media_codec_set_user_data(mx_media_codec* codec, void* user, mx_codec_user_release release);
void* mx_media_codec_get_user_data(const mx_media_codec* codec);
int32_t mx_media_codec_open(mx_media_codec* codec,
                            const mx_media_codec_desc* desc,
                            const mx_codec_init_option* options,
                            int32_t option_count);
int32_t mx_media_codec_encode(mx_media_codec* codec, mx_media_frame* frame, void* attach);
int32_t mx_media_codec_decode(mx_media_codec* codec, mx_media_packet* packet, void* attach);
int32_t mx_media_codec_set_option(mx_media_codec* codec, mx_variant_s* options);
mx_variant_s* mx_media_codec_query(mx_media_codec* codec, const char* const* keys, int32_t count);
void mx_media_codec_close(mx_media_codec* codec);
mx_media_codec* mx_media_codec_ref(mx_media_codec* codec);
void mx_media_codec_unref(mx_media_codec* codec);
// The oldest queued output item and its attach, or MX_EAGAIN when the queue is empty.
int32_t mx_media_codec_take_output(mx_media_codec* codec, void** item, void** attach);
int32_t mx_media_codec_queued(mx_media_codec* codec);

// Adaptor side.
int32_t mx_media_codec_output_packet(mx_media_codec* codec, mx_media_packet* packet, void* attach);
int32_t mx_media_codec_output_frame(mx_media_codec* codec, mx_media_frame* frame, void* attach);

// Stream state an adaptor reads or sets.
struct mx_codec_ps_copy {
  uint8_t* data;  // the unit without its start code
  uint64_t length;
  uint64_t start_code_length;
};
bool mx_media_codec_sps_changed(const mx_media_codec* codec);
bool mx_media_codec_size_changed(const mx_media_codec* codec);
bool mx_media_codec_format_changed(const mx_media_codec* codec);
const mx_codec_ps_copy* mx_media_codec_ps_copy(const mx_media_codec* codec,
                                               int kind);  // 0 SPS 1 PPS 2 VPS
void mx_media_codec_set_annexb_input(mx_media_codec* codec, bool annexb);
void mx_media_codec_set_skip_output_parse(mx_media_codec* codec, bool skip);
