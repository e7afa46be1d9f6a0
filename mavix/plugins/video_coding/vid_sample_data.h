// Timing samples of the video send side for the statistics: a series of intervals per sample
// id (the stream encoder adds every input frame's arrival under id 4096) and, per stream kind,
// a sending-time timer and the time of the last frame sent. One process-wide instance.
#pragma once

#include <cstdint>

struct mx_array;
struct mx_lock;
struct mx_map;

constexpr int32_t kMxVidSampleInputId = 4096;
constexpr uint32_t kMxVidSampleMaxDiffs = 1000;

struct mx_vid_sample_series {
  int32_t id;
  uint32_t last;    // 0: no sample yet
  mx_array* diffs;  // uint32 differences
};

struct mx_vid_sample_timer {
  uint64_t value;  // ms accumulated
  uint32_t start;  // ms, 0 when not running
};

struct CVidSampleData {
  mx_map* series;  // id -> mx_vid_sample_series, owned
  mx_lock* lock;   // "CVidSampleData", guards the series
  uint8_t active[3];
  uint32_t last_frame_time[3];
  mx_vid_sample_timer* timers[3];
};

CVidSampleData* mx_vid_sample_data_get();
bool mx_vid_sample_data_add(int32_t id, uint32_t value);
// 2 for sub type 7 (sub stream), 1 for sub type 3 (small view), 0 otherwise (big view).
int32_t mx_vid_sample_data_kind(int32_t sub_type);
uint32_t mx_vid_sample_data_value(CVidSampleData* instance, int32_t kind);
void mx_vid_sample_data_stop_timer(int32_t sub_type);
void mx_vid_sample_data_on_frame(int32_t sub_type, int32_t frame_size);
