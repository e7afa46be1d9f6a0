// The video stream decoder cell: decodes the frames of one received video stream on its own codec
// scheduler. It checks that each frame's references were decoded, keeps frames that cannot be
// decoded yet in a delayed-packet cache, (re)creates the decoder through the codec interface,
// and emits every decoded picture on `s_out`. It also keeps the history of the frames under
// reference control and turns missing and undecodable frames into key-frame requests and DPB
// reports on "s_fast_ctrl", follows the decode time, and fills the receive status record.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

#include "core/mx_stat.h"

struct FrameForDec;
struct mx_cell;
struct mx_cell_class;
struct mx_codec_scheduler;
struct mx_media_codec;
struct mx_media_frame;
struct mx_media_packet;
struct mx_variant_s;
struct mx_video_config;
struct mx_video_dumper;

constexpr int kMxFastCtrlBytes = 680;
constexpr int kMxRecvStatusSlots = 36;

// The receive statistics that the statistics cell fills and the status record reads.
struct mx_video_recv_stat {
  uint32_t bitrate_kbps;
  uint32_t fps_x10;
  uint32_t width, height;
  uint32_t quality_a, quality_b, blank_class;
  uint32_t freeze_count;
  uint32_t hw_status;
  uint32_t error_type;
  uint64_t freeze_time_s;
  uint32_t source_class;
  int32_t cx, cy;
  uint32_t threads;
  // Filled by the status handler for its next call.
  uint32_t latency_ms, interval_sum, hw_interval_sum;
};

// One decode attempt's input, built from a FrameForDec.
struct mx_vsd_input {
  mx_media_packet* packet;
  uint32_t timestamp;
  uint64_t arrival_time;
  uint32_t angle, codec_type, gidx, frame_type, fidx, ref_index, quality;
  bool use_hw;
  bool recycled;
  uint16_t crop_x, crop_y;
  uint32_t skip_num;
  uint8_t sub_type;
  uint64_t decoder_arrival;
};

struct mx_video_stream_decoder;

enum : uint8_t { kInfoFree = 0, kInfoInCodec = 1, kInfoPicture = 2 };

struct mx_vsd_info {
  mx_vsd_info* next;
  mx_video_stream_decoder* owner;
  uint8_t state;  // kInfo*
  uint32_t size, angle, frame_type, gidx, fidx, count_at_submit, timestamp;
  uint64_t arrival_time;
  uint32_t quality;
  uint16_t crop_x, crop_y;
  uint64_t submit_time;
  uint32_t skip_num;
  uint8_t sub_type;
  mx_media_codec* codec;
  mx_media_frame* picture;
};

struct mx_vsd_ref {
  int32_t gidx, fidx, decoded;
};

struct mx_video_stream_decoder {
  mx_cell* cell = nullptr;
  char name[32] = "d-0";
  uint32_t index = 0;
  uint64_t tinyid = 0;
  mx_video_config* config = nullptr;
  mx_codec_scheduler* scheduler = nullptr;
  std::atomic<bool> stopped{false};
  std::atomic<int32_t> queued{0};
  // Decoder.
  mx_media_codec* codec = nullptr;
  bool initialised = false;
  uint32_t codec_type = 0;
  bool m_bHwDec = false, m_bSwitchSwDec = false, hw_error = false, error_seen = false;
  std::atomic<int32_t> background{0};
  uint16_t decoder_impl = 0;
  // Last decoded frames.
  uint32_t last_gidx = 0, last_fidx = 0, last_i = 0, last_i_ts = 0, last_gf = 0, last_gf_ts = 0,
           last_sp = 0, last_sp_ts = 0, last_ts = 0, ref_gidx = 0, ref_fidx = 0;
  int32_t forder_count = 0;
  // Counters.
  uint32_t decoded = 0, skipped = 0, sent_packets = 0, received_frames = 0, in_flight = 0,
           reached = 0, m_nDecIFrameCnt = 0, dropped_type2 = 0;
  uint64_t m_nFirstFrameDecTickCount = 0;
  mx_vsd_info* free_info = nullptr;
  std::vector<mx_vsd_info*> allocated;  // every record, freed with the cell
  std::list<FrameForDec*> cache;        // by sort key, smallest first
  // Statistics.
  mx_stat_window latency{}, intervals{}, hw_intervals{}, cap2dec{};
  uint64_t last_picture_time = 0;
  mx_cell* stat1 = nullptr;
  mx_video_recv_stat recv_stat{};
  uint32_t pic_width = 320, pic_height = 240;
  bool full_range = false;
  // Dumps.
  mx_video_dumper* yuv_dumper = nullptr;
  mx_video_dumper* stream_dumper = nullptr;
  bool record_yuv = false, record_stream = false;
  mx_variant_s* dump_yuv_conf = nullptr;
  mx_variant_s* dump_stream_conf = nullptr;
  // Requests and feedback.
  int32_t request_pending = 0;
  bool i_decoded = false;
  int32_t reason = 0;
  int32_t consecutive_lost = 0;
  mx_vsd_ref history[256] = {};
  int32_t history_pos = 0, history_count = 0;
  std::deque<mx_vsd_ref> missing;  // newest first, at most 8
  std::mutex broken_lock;
  std::deque<mx_vsd_ref> broken;  // oldest first, at most 8
  uint32_t continuous_failures = 0;
  int32_t scene_mode = 1;
  uint32_t dpb_info = 0;
  int32_t dpb_ctrl = 0;
  std::atomic<bool> request_i_frame{false};
  int32_t gidxLastNack = -1;
  uint64_t last_good_time = 0, last_i_request = 0;
  bool abandon = false;
  int32_t abandon_count = 0;
  uint32_t dec_time_sum = 0, dec_time_samples = 0, dec_time_high = 0;
  uint32_t error_type = 0;
  uint32_t fastctrl[kMxFastCtrlBytes / 4] = {};
};

extern const mx_cell_class mx_video_stream_decoder_class;

// Results of start-decode.
enum : int32_t {
  kMxVsdDecoded = 0,
  kMxVsdNoDecoder = 2,
  kMxVsdRetrySoftware = 3,
  kMxVsdNotDecodable = 4,
  kMxVsdFailed = 5,
};

// The `s_in` slot: queues a decode task for the frame.
int32_t mx_video_stream_decoder_input(mx_video_stream_decoder* d, FrameForDec* frame);
// The operations behind the tasks, for the cell's own tests (on the scheduler's worker).
void mx_vsd_decode_task(mx_video_stream_decoder* d, FrameForDec* frame);
int32_t mx_vsd_start_decode(mx_video_stream_decoder* d, mx_vsd_input* x);
bool mx_vsd_decodable(mx_video_stream_decoder* d, const mx_vsd_input* x);
void mx_vsd_history_record(mx_video_stream_decoder* d,
                           int32_t gidx,
                           int32_t frame_type,
                           int32_t fidx,
                           bool decoded);
void mx_vsd_request_rule(mx_video_stream_decoder* d, const mx_vsd_input* x);
void mx_vsd_pending_step(mx_video_stream_decoder* d, uint32_t videosrc);
void mx_vsd_broken_step(mx_video_stream_decoder* d, const FrameForDec* frame);
void mx_vsd_on_broken(mx_video_stream_decoder* d, mx_variant_s* dict);
void mx_vsd_feedback(mx_video_stream_decoder* d, uint32_t duration_ms);
void mx_vsd_release_decoder(mx_video_stream_decoder* d);
int32_t mx_vsd_fill_status(mx_video_stream_decoder* d, uint32_t* status);
uint32_t mx_vsd_videosrc(uint8_t sub_type);
// The delayed-packet cache: a frame goes in by its sort key (the cache takes the caller's
// reference); after a decode of (key, timestamp) the expired ones go and the first left is tried.
void mx_vsd_cache_insert(mx_video_stream_decoder* d, FrameForDec* frame);
void mx_vsd_try_cache(mx_video_stream_decoder* d, uint32_t done_key, uint32_t done_ts);
