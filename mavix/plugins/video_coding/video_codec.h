// The video codec cell: the "codec" cell of a video track. Sending ("codec" = "encode"), it
// checks captured frames and hands them to its stream encoder child, whose packages leave on
// `s_out`, and turns the session's requests into the encoder's signals. Receiving, it routes the
// packages of one remote user to its jitter buffer child, whose frames its stream decoder child
// decodes; decoded pictures leave on `s_out` while the cell measures rendering (first-frame
// delay, freezes). Both sides answer the reporter's collection of video statistics.
#pragma once

#include <cstdint>
#include <vector>

#include "core/mx_stat.h"

struct mx_cell;
struct mx_cell_class;
struct mx_lock;
struct mx_media_frame;
struct mx_msg;
struct mx_signal;
struct mx_stat;
struct mx_variant_s;

constexpr uint32_t kMxCodecSendStatusSlots = 53;

struct mx_video_codec {
  mx_cell* cell = nullptr;
  mx_signal* s_codec = nullptr;
  mx_lock* write_lock = nullptr;
  int32_t decoder_index = 0;
  uint64_t uin = 0;
  int32_t media_src = 0;
  uint32_t recv_status[36] = {};
  uint32_t send_big[kMxCodecSendStatusSlots] = {}, send_small[kMxCodecSendStatusSlots] = {};
  uint32_t cap_width = 0, cap_height = 0;
  mx_stat_window capture_window{};
  mx_stat_window capture_delay{};
  mx_stat* capture_stats = nullptr;
  bool experiment_pending = false;
  uint32_t frames_this_second = 0;
  uint64_t second_start_us = 0;
  uint16_t last_pkg_type = 0;
  int64_t room_creation_time = 0;
  bool room_time_read = false;
  uint64_t start_time = 0;
  uint64_t last_frame_ts = 0, last_render_ts = 0;
  uint64_t report_uin = 0;
  int64_t video_type = 0;
  int64_t frozen_time = 0, frozen_count = 0;
  uint64_t last_render_stamp = 0;
  int64_t first_frame_delay = 0;
  int64_t unsync_time = 0, unsync_count = 0;
  mx_cell* jitter = nullptr;
  mx_cell* decoder = nullptr;
  mx_stat_window recv_window{};
  mx_lock* recv_lock = nullptr;
  uint32_t render_count = 0;
  uint64_t render_start = 0, render_log_time = 0, stop_time = 0;
  mx_stat_window render_delay{};
  mx_lock* pending_lock = nullptr;
  std::vector<mx_variant_s*> render_records;
  std::vector<mx_variant_s*> fast_requests;
  mx_cell* encoder = nullptr;
  uint32_t captured = 0;
  bool qos_configured = false;
  bool lan_state = false;
  bool sub_video = false, receiving = false, sending = false, started = false;
  bool pkg_received = false, reported_recv = false;
  uint32_t unsent_count = 0, unsent_min = UINT32_MAX;
  // Set once the cell logged at level I the first five frames.
  uint32_t logged_frames = 0;
};

extern const mx_cell_class mx_video_codec_class;

// The handlers behind the signals, for the cell's own tests.
int32_t mx_video_codec_on_captured(mx_video_codec* c, mx_media_frame* frame);
int32_t mx_video_codec_on_package(mx_video_codec* c, mx_msg* msg);
int32_t mx_video_codec_on_decoded(mx_video_codec* c, mx_media_frame* picture);
void mx_video_codec_render_step(mx_video_codec* c);
// The QoS record a LAN relay switch-on gives for a screen of that size (75 slots).
void mx_video_codec_lan_qos(uint32_t screen_w, uint32_t screen_h, uint32_t* qos);
int32_t mx_video_codec_on_lan_relay(mx_video_codec* c,
                                    bool on,
                                    uint32_t screen_w,
                                    uint32_t screen_h);
int32_t mx_video_codec_on_video_stat(mx_video_codec* c, mx_variant_s* array);
void mx_video_codec_experiment_stat(mx_video_codec* c);
