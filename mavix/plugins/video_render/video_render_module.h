// The "video-render module": the render device "device.video-render", which routes decoded
// frames and overlay data frames to the view cell of their source, and one view cell per
// on-screen view, bound to its platform view.
#pragma once

#include <cstdint>

#include "core/mx_module.h"

extern mx_module mx_video_render_module;
extern const mx_cell_class mx_video_render_driver_class;
extern const mx_cell_class mx_video_render_root_class;
extern const mx_cell_class mx_video_render_view_class;

// Formats the renderer draws: 0, 1, 6, 8, 9, 10, 21, 23, 24, 27 (ids above 27 never).
bool mx_video_render_format_supported(int32_t format);
