// The "video-capture module": the computer's V4L2 cameras as camera devices of the device
// model. "device-manager.video-capture" lists them and follows hot plug; "device.video-capture"
// streams one camera and emits its pictures on "s_out", after the host's preprocess event.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/mx_module.h"
#include "plugins/video_capture/video_capture_select.h"

struct mx_cell;
struct mx_signal;
struct mx_variant_s;

extern mx_module mx_video_capture_module;
extern const mx_cell_class mx_video_capture_manager_class;
extern const mx_cell_class mx_video_capture_device_class;

// The subclass data of a camera device cell.
struct video_capture_s {
  mx_video_capture_config config;  // under the device lock
  // The host's "prepocess" event signal while it asks for it (set on the core thread, read on
  // the capture thread).
  std::atomic<mx_signal*> preprocess{nullptr};
  mx_variant_s* preprocess_event = nullptr;
  void* capture = nullptr;  // the platform object (VideoCapture)
};
