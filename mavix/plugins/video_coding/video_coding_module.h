// Module "video_module": the video-coding driver cell "video-coding" under "driver", with its
// worker pool "codec-pool" and the start-up job that publishes the codec ability record as
// "videocodeccaps" of "driver.sys_info".
#pragma once

#include <cstdint>

struct mx_cell;
struct mx_module;
struct mx_pool_task;
struct mx_variant_s;

extern mx_module mx_video_module;
int32_t mx_video_module_open();
void mx_video_module_close();

struct mx_video_coding {
  mx_cell* cell;
  mx_pool_task* task;  // "video-coding-task"
  mx_cell* loader;     // "driver.loader"
  mx_cell* sys_info;   // "driver.sys_info"
  mx_cell* hw_config;  // "driver.hwcodec-config", when it exists
  // The start-up job's values between its work and its completion.
  mx_variant_s* startup_cpu;
  mx_variant_s* startup_caps;
  bool startup_pending;
};

// A new ability record wrapped in an owning variant, or a null variant without memory.
mx_variant_s* mx_video_coding_caps_variant();
// The handler of the hardware-configuration property (value: a dictionary of four booleans).
int32_t mx_video_coding_hw_config_update(void* context, void* data);
