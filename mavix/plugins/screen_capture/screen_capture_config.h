// Screen-capture device settings: the parser of the device's "setting" dict and the stream's
// size and pixel format derived from them.
#pragma once

#include <cstdint>

#include "base/mx_geometry.h"

struct mx_variant_s;

struct mx_screen_capture_config {
  uint32_t fps = 15;
  uint32_t max_fps = 60;
  int32_t format = 24;
  mx_size size{0, 0};
  mx_size max_size{0, 0};
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool composite_cursor = false;
  uint32_t window_id = 0;
};

enum : uint32_t {
  MX_SCREEN_CHANGED_FORMAT = 0x1,
  MX_SCREEN_CHANGED_SIZE = 0x2,
  MX_SCREEN_CHANGED_RECT = 0x4,
  MX_SCREEN_CHANGED_FPS = 0x8,
  MX_SCREEN_CHANGED_CURSOR = 0x10,
  MX_SCREEN_CHANGED_WINDOW = 0x20,
};

// Applies what the dict gives; answers the MX_SCREEN_CHANGED_* bits of what changed.
uint32_t mx_screen_capture_parse(mx_screen_capture_config* config, const mx_variant_s* dict);

// The stream's output size: the capture size, fitted into the configured size when that is
// smaller in either direction (the configured size turned to the capture's orientation first).
mx_size mx_screen_capture_stream_size(mx_size capture, mx_size configured);

// 'BGRA' for the RGB formats (below 6), '420f' for full-range ones, else '420v'.
uint32_t mx_screen_capture_stream_format(int32_t format);
