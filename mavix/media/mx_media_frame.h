// Media frames (audio, video and data, reference counted, over their own memory, the caller's
// memory, a platform pixel buffer or a native object), frame pools that recycle frames of one
// format, and media packets (reference-counted byte buffers of coded media).
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_rwlock;
struct mx_variant_s;
struct mx_mutex;
struct mx_media_frame;
struct mx_media_frame_pool;

enum : uint32_t {
  MX_FRAME_AUDIO = 1,
  MX_FRAME_VIDEO = 2,
  MX_FRAME_DATA = 6,
};

enum : uint32_t {
  MX_STORAGE_MEMORY = 0,
  MX_STORAGE_PIXEL_BUFFER = 7,
  MX_STORAGE_NATIVE = 9,
};

enum : int {
  MX_MAP_READ = 1,
  MX_MAP_WRITE = 2,
};

constexpr int kMxFramePlanes = 8;

struct mx_video_format {
  int32_t format;  // 0-27, -1 unknown
  int32_t width;
  int32_t height;
  int32_t rotation;
  int32_t crop_left;
  int32_t crop_top;
  int32_t crop_right;
  int32_t crop_bottom;
};

struct mx_audio_format {
  int32_t sample_format;  // 0-11
  int32_t channels;       // used as 8 bits
  int32_t samples;        // per frame
  int32_t sample_rate;
};

struct mx_media_frame_mem {
  uint8_t count;
  uint8_t* data[kMxFramePlanes];
  int32_t stride[kMxFramePlanes];
  int32_t height[kMxFramePlanes];
};

using mx_frame_native_release_fn = void (*)(void* native);
using mx_frame_map_fn = int (*)(void* native, mx_media_frame_mem* planes, int flags);
using mx_frame_unmap_fn = int (*)(void* native, int flags);
using mx_frame_release_fn = void (*)(mx_media_frame* frame);
using mx_frame_user_release_fn = void (*)(void* user_data);

struct mx_media_frame {
  uint32_t type;
  char* source;
  char* parent;
  int32_t source_type;
  uint64_t capture_time;  // ms of the engine's monotonic clock, 0 unknown
  union {
    mx_video_format video;
    mx_audio_format audio;
    uint32_t data_kind;
  } format;
  uint32_t storage;
  void* native;
  mx_frame_native_release_fn native_release;
  mx_frame_map_fn map;
  mx_frame_unmap_fn unmap;
  int64_t map_count;  // atomic
  int64_t refs;       // atomic
  mx_frame_release_fn release;
  void* user_data;
  mx_frame_user_release_fn user_data_release;
  mx_rwlock* lock;  // "media-frame-lock"
  mx_media_frame_pool* pool;
  mx_media_frame* pool_next;  // free-list link
  uint8_t own_record;         // the record was allocated here (not the caller's)
};

using mx_frame_alloc_fn = int32_t (*)(mx_media_frame_pool* pool, mx_media_frame* frame);

struct mx_media_frame_pool {
  uint32_t type;
  union {
    mx_video_format video;
    mx_audio_format audio;
    uint32_t data_kind;
  } format;
  uint32_t storage;
  mx_mutex* lock;  // "pool-lock"
  int32_t capacity;
  int32_t live;
  mx_media_frame* free_list;
  int32_t free_count;
  uint8_t closed;
  mx_frame_alloc_fn alloc;
  int64_t refs;  // atomic: the creator and every frame handed out
};

struct mx_media_packet {
  int64_t refs;  // atomic
  uint8_t* data;
  uint8_t* write;
  uint32_t capacity;
  uint32_t used;
  void* attached;
  void (*attached_release)(void* attached);
  // Words the coding cells own.
  uint32_t words[16];
  uint8_t buffer[];  // `capacity` bytes
};

// Frame life.
mx_media_frame* mx_media_frame_new(mx_media_frame* frame);
mx_media_frame* mx_media_frame_new_mem(mx_media_frame* frame);
mx_media_frame* mx_media_frame_ref(mx_media_frame* frame);
void mx_media_frame_unref(mx_media_frame* frame);
void mx_frame_event_release(mx_variant_s* dict);

// Access.
int32_t mx_media_frame_map(mx_media_frame* frame, mx_media_frame_mem* planes, int flags);
int32_t mx_media_frame_unmap(mx_media_frame* frame, int flags);
void* mx_media_frame_get_native(const mx_media_frame* frame);

// Video frames.
mx_media_frame* mx_video_frame_from_pixel_buffer(void* pixel_buffer);
mx_media_frame* mx_video_frame_alloc(int32_t alignment, mx_media_frame* frame, mx_video_format f);
mx_media_frame* mx_video_frame_alloc_default(mx_media_frame* frame, mx_video_format f);
mx_media_frame* mx_video_frame_attach(int32_t format,
                                      int32_t width,
                                      int32_t height,
                                      void* data,
                                      size_t size);
mx_media_frame* mx_video_frame_wrap_packed(int32_t width,
                                           int32_t height,
                                           int32_t bytes_per_row,
                                           void* data);
mx_media_frame* mx_video_frame_new_native(void* native,
                                          mx_frame_native_release_fn release,
                                          mx_frame_map_fn map,
                                          mx_frame_unmap_fn unmap,
                                          mx_video_format f);
uint64_t mx_video_frame_get_size(const mx_media_frame* frame, bool cropped);
int32_t mx_video_frame_map(mx_media_frame* frame, mx_media_frame_mem* planes, int flags);
int32_t mx_video_frame_unmap(mx_media_frame* frame, int flags);
int32_t mx_video_frame_map_centred(mx_media_frame* frame,
                                   mx_media_frame_mem* planes,
                                   int32_t width,
                                   int32_t height,
                                   int flags);
bool mx_video_format_equal(const mx_video_format* a, const mx_video_format* b);
mx_video_format mx_video_format_make(int32_t format, int32_t width, int32_t height);

// Audio frames.
bool mx_audio_format_equal(const mx_audio_format* a, const mx_audio_format* b);
mx_media_frame* mx_audio_frame_alloc(mx_audio_format f, mx_media_frame* frame);
mx_media_frame* mx_audio_frame_attach(int32_t sample_format,
                                      int32_t channels,
                                      int32_t samples,
                                      int32_t sample_rate,
                                      void* data,
                                      size_t size);

// Data frames.
mx_media_frame* mx_data_frame_new();
mx_media_frame* mx_data_frame_attach(mx_variant_s* variant);
mx_variant_s* mx_data_frame_get(const mx_media_frame* frame);

// Pools.
mx_media_frame_pool* mx_video_frame_pool_new(int32_t capacity, uint32_t storage, mx_video_format f);
mx_media_frame_pool* mx_audio_frame_pool_new(int32_t capacity, mx_audio_format f);
mx_media_frame_pool* mx_data_frame_pool_new(int32_t capacity, uint32_t kind);
mx_media_frame* mx_media_frame_pool_get(mx_media_frame_pool* pool);
void mx_media_frame_pool_release(mx_media_frame_pool* pool);

// Content copies.
bool mx_media_frame_format_equal(const mx_media_frame* a, const mx_media_frame* b);
int32_t mx_media_frame_transfer(mx_media_frame* src, mx_media_frame* dst);
// Source, parent, source type, capture time and (when both have user data) the stamps.
void mx_media_frame_copy_meta(const mx_media_frame* src, mx_media_frame* dst, bool user_data);

// Media packets.
mx_media_packet* mx_media_packet_new(uint32_t capacity);
mx_media_packet* mx_media_packet_ref(mx_media_packet* packet);
void mx_media_packet_unref(mx_media_packet* packet);
bool mx_media_packet_append(mx_media_packet* packet, const void* bytes, uint32_t length);
void mx_media_packet_reset(mx_media_packet* packet);
