// The video jitter buffer cell: the packages of one received video stream become whole coded
// frames (FrameForDec) for the stream decoder. Frame packages gather the packages of a frame (or
// of one cut of a big frame) and recover lost ones from FEC; this cell decides which frame
// package a package belongs to, drops stale ones on a GOP switch, joins the cuts of a big frame,
// and hands each finished frame on at once unless it arrives out of order.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/mx_stat.h"

struct FrameForDec;
struct mx_cell;
struct mx_cell_class;
struct mx_msg;
struct mx_signal;
struct mx_video_frame_pkg;

struct mx_video_jitter_buffer {
  std::vector<mx_video_frame_pkg*> packages;  // arrival order
  int32_t package_count = 0;
  uint32_t m_nLastAVType = 0;
  int32_t last_fidx = -1, last_gidx = -1;  // the last frame package that finished
  int32_t current_gidx = -1;
  std::deque<FrameForDec*> ready;  // oldest first
  int32_t m_nlstFrameCount = 0;
  int32_t fec_mode = 0;
  int32_t taken = 0, sent = 0;
  int32_t continuous_failures = 0;
  int32_t last_sent_gidx = -1, last_sent_fidx = 0, last_sent_type = -1;
  mx_stat_window delay_window{};
  mx_signal* broken_signal = nullptr;
  uint32_t delay_clear_ratio = 25;
  bool low_delay = false;
  int32_t brondel_scene = -1;
  FrameForDec* assembly = nullptr;
  std::vector<mx_video_frame_pkg*> cut_table;
  mx_cell* cell = nullptr;
};

extern const mx_cell_class mx_video_jitter_buffer_class;

// The package handler of `s_in`: 1 when the package finished a frame that was queued, else 0;
// -113 when the frame in assembly cannot be made.
int32_t mx_video_jitter_buffer_write(mx_video_jitter_buffer* jb, mx_msg* msg);
// Queues a finished frame (the buffer takes the caller's reference) and releases what is ready.
void mx_video_jitter_buffer_queue(mx_video_jitter_buffer* jb, FrameForDec* frame, bool release);
// Hands on (or drops, when out of order) the oldest ready frame, or flushes at 100 ready.
void mx_video_jitter_buffer_release(mx_video_jitter_buffer* jb);
