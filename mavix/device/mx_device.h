// The device model: device cells (capture and playback hardware, external inputs) under the
// root "device", their managers under "device-manager", and the frame adaptation every
// capture device applies. Subclasses reuse the entries below and supply an operations table.
#pragma once

#include <cstdint>

#include "media/mx_media_frame.h"

struct mx_cell;
struct mx_cell_class;
struct mx_lock;
struct mx_mutex;
struct mx_pool_task;
struct mx_ring;
struct mx_slist;
struct mx_thread;
struct mx_variant_s;

enum : uint32_t {
  MX_DEV_AUDIO = 0x1,
  MX_DEV_VIDEO = 0x2,
  MX_DEV_CAPTURE = 0x4,
  MX_DEV_PLAYBACK = 0x8,
  MX_DEV_PREVIEW = 0x10,
  MX_DEV_ASYNC = 0x20,
  MX_DEV_WORKER = 0x40,
  MX_DEV_PREVIEW_RENDER = 0x80,
  MX_DEV_EXCLUSIVE = 0x100,
};

enum : uint32_t {
  MX_DEV_CAMERA = 1,
  MX_DEV_SCREEN_CAPTURE = 2,
  MX_DEV_VIDEO_RENDER = 3,
  MX_DEV_MIC = 4,
  MX_DEV_SPEAKER = 5,
  MX_DEV_MEDIA_PLAYER = 6,
  MX_DEV_EXTERNAL = 7,
};

struct mx_device_ops {
  void (*open)(mx_cell* device);
  void (*close)(mx_cell* device);
  int32_t (*start)(mx_cell* device);
  int32_t (*stop)(mx_cell* device);
  int32_t (*pause)(mx_cell* device, mx_variant_s* dict);
  int32_t (*config)(mx_cell* device, mx_variant_s* dict);
  void (*worker)(mx_thread* thread, void* device_cell);
};

struct mx_device_manager_ops {
  void (*start)(mx_cell* manager);
  void (*stop)(mx_cell* manager);
  mx_variant_s* (*enumerate)(mx_cell* manager);  // array of dicts, one reference
};

// What the adaptation keeps between frames.
struct mx_media_adapter {
  mx_media_frame_pool* pool;
  mx_media_frame* scaled;  // intermediates
  mx_media_frame* converted;
  mx_media_frame_pool* audio_pool;
};

struct mx_device {
  uint32_t magic;  // tells device cells from others
  mx_cell* cell;
  mx_cell* manager;
  uint8_t managed;  // set by subclasses: frames go through the frame queue
  const mx_device_ops* ops;
  mx_lock* lock;         // "lock", also the lock of "s_in" and "s_out"
  mx_slist* requesters;  // cookies
  mx_cell* render;
  char* id;
  uint32_t cls;
  int32_t seq;
  int32_t (*update)(mx_cell* device, mx_variant_s* data);  // unmanaged devices' "s_update"
  mx_pool_task* start_task;
  mx_pool_task* config_task;
  mx_ring* queue;
  mx_thread* worker;
  mx_media_adapter adapter;
  uint32_t flags;
  uint8_t disabled;
  uint8_t restart_pending;
  uint8_t previewing;
  uint8_t stop_pending;
  uint8_t started;
  uint8_t opened;
  uint8_t async;
  void* sub;  // the subclass's own data
};

struct mx_device_manager {
  uint32_t magic;
  mx_cell* cell;
  uint32_t default_class;
  const char* default_cell_class;
  const mx_device_manager_ops* ops;
  mx_pool_task* task;  // "dev-async"
  mx_mutex* mutex;     // "dev_mgr_mtx"
  mx_slist* known;     // of known-device records
  mx_variant_s* added;
  mx_variant_s* removed;
  uint8_t report_loader;
  void* sub;
  uint32_t reports;  // hot-plug reports so far, under `mutex`: tells a stale enumeration
};

// Device class table and names.
uint32_t mx_device_class_flags(uint32_t cls);
const char* mx_device_class_name(uint32_t cls);

// Entries of class "device" for subclasses: a subclass's new entry returns mx_device_alloc's
// record with ops, managed, cls, flags and sub filled in; its setup calls mx_device_setup and
// its destroy mx_device_destroy (which frees the record, not `sub`).
mx_device* mx_device_alloc(mx_cell* cell);
void* mx_device_new(mx_cell* cell);
int32_t mx_device_setup(mx_cell* cell, mx_variant_s* params);
int32_t mx_device_cycle_start(mx_cell* cell);
void mx_device_cycle_once(mx_cell* cell);
void mx_device_cycle_stop(mx_cell* cell);
void mx_device_destroy(mx_cell* cell);
mx_device* mx_device_of(mx_cell* cell);  // null for cells of other classes

int32_t mx_device_notify(uint32_t cls,
                         const char* name,
                         int32_t type,
                         int32_t state,
                         int32_t err,
                         const char* err_msg);
int32_t mx_device_config(mx_cell* device, mx_variant_s* dict);
int32_t mx_device_request_restart(mx_cell* device);
int32_t mx_device_request_stop(mx_cell* device);

// Adaptation of a video frame to a target format and size (mode 1 cover, 2 fit); a new
// reference or null. The audio and data copies of external inputs.
mx_media_frame* mx_device_media_adapt(mx_cell* device,
                                      mx_media_frame* input,
                                      int32_t format,
                                      int32_t width,
                                      int32_t height,
                                      int32_t mode,
                                      bool force,
                                      bool flip);
mx_media_frame* mx_media_adapt(mx_media_adapter* adapter,
                               mx_media_frame* input,
                               int32_t format,
                               int32_t width,
                               int32_t height,
                               int32_t mode,
                               bool force,
                               bool flip);
void mx_media_adapter_reset(mx_media_adapter* adapter);
mx_media_frame* mx_device_media_audio_copy(mx_cell* device, mx_media_frame* input);
mx_media_frame* mx_device_media_data_copy(mx_cell* device, mx_media_frame* input);

// Managers.
mx_device_manager* mx_device_manager_alloc(mx_cell* cell);
void* mx_device_manager_new(mx_cell* cell);
int32_t mx_device_manager_setup(mx_cell* cell, mx_variant_s* params);
int32_t mx_device_manager_cycle_start(mx_cell* cell);
void mx_device_manager_cycle_once(mx_cell* cell);
void mx_device_manager_cycle_stop(mx_cell* cell);
void mx_device_manager_destroy(mx_cell* cell);
int32_t mx_device_manager_device_added(mx_cell* manager, mx_variant_s* dict);
int32_t mx_device_manager_device_removed(mx_cell* manager, const char* id);
// Reads the manager's device list anew on its pool (after the screens wake, or when a hot-plug
// report may have been missed).
int32_t mx_device_manager_screens_awake(mx_cell* manager);

// The root.
mx_cell* mx_device_root_find_device(const char* name);
int32_t mx_device_root_remove_device(const char* group, mx_cell* device);
mx_cell* mx_device_root_default(uint32_t cls);  // default camera (1) or screen capture (2)
mx_cell* mx_device_root_current(uint32_t cls);
void mx_device_root_set_current(uint32_t cls, mx_cell* device);

extern const mx_cell_class mx_device_class;
extern const mx_cell_class mx_device_root_class;
extern const mx_cell_class mx_device_manager_class;
