// Camera settings and the choices made from them: the settings parser, the session preset for
// a capture size, the camera format nearest to that size (NV12 preferred on a tie, as the
// capture asks for '420v') and the frame-rate range matching the frame rate.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/mx_geometry.h"
#include "platform/camera/v4l2_camera.h"

struct mx_variant_s;

struct mx_video_capture_config {
  uint32_t fps = 15;
  uint32_t max_fps = 60;
  int32_t format = 9;
  mx_size capture_size{0, 0};
  mx_size max_size{0, 0};
};

// Applies a settings dict as the camera reads it.
void mx_video_capture_parse(mx_video_capture_config* config, const mx_variant_s* dict);

enum class mx_capture_preset {
  kLow,
  k320x240,
  k352x288,
  kMedium,
  k640x480,
  k960x540,
  k1280x720,
  kHigh,
};

// The first preset whose bounds hold (w, h); the sized presets only when `can_use` says the
// camera offers them.
mx_capture_preset mx_video_capture_preset(double w,
                                          double h,
                                          const std::function<bool(mx_capture_preset)>& can_use);
// The sizes the presets stand for on a camera (low 192x144, medium 480x360, high the largest).
mx_size mx_video_capture_preset_size(mx_capture_preset preset,
                                     const std::vector<platform::camera::CameraFormat>& formats);

// The format (among NV12, YUYV and I420) nearest to `size` (|dw| + |dh|); on a tie the NV12
// one. Null when the camera has none of these.
const platform::camera::CameraFormat* mx_video_capture_select_format(
    const std::vector<platform::camera::CameraFormat>& formats,
    mx_size size);
// The first rate of the format within 0.1 of `fps`, or a negative value when none is.
double mx_video_capture_select_rate(const platform::camera::CameraFormat& format, uint32_t fps);
// The engine format a camera layout becomes: NV12 as it is (9), YUYV (16) and I420 (6) to be
// converted; -1 for layouts not taken.
int32_t mx_video_capture_engine_format(uint32_t fourcc);
