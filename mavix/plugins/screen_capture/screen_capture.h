// The "screen-capture module": every RandR monitor of the X display, and one pseudo-device for
// a single window, as screen-capture devices whose frames leave "s_out" without a copy.
#pragma once

#include <cstdint>

#include "core/mx_module.h"

struct mx_cell;
struct mx_media_frame;

extern mx_module mx_screen_capture_module;
extern const mx_cell_class mx_screen_capture_manager_class;
extern const mx_cell_class mx_screen_capture_device_class;

// Adapts a frame to the device's format and size (fit) and emits it on "s_out" with source
// type 2 and the capture time; `copy` forces a frame of the device's own (window snapshots,
// whose pixels go right after the call). -1 without a device cell or frame.
int32_t mx_screen_capture_emit(mx_cell* device, mx_media_frame* frame, bool copy);
