#include "media/mavix_frame.h"

#include <cstdlib>

#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"

namespace {

bool is(const mx_media_frame* f, uint32_t type) {
  return f && f->type == type;
}

bool plane_ok(const mx_media_frame_mem* m, uint8_t i) {
  return m && i < m->count && i < kMxFramePlanes;
}

}  // namespace

extern "C" {

mx_media_frame* mavix_media_frame_ref(mx_media_frame* f) {
  return mx_media_frame_ref(f);
}

void mavix_media_frame_unref(mx_media_frame* f) {
  mx_media_frame_unref(f);
}

mx_media_frame* mavix_audio_frame_attach(int32_t format,
                                         int32_t channels,
                                         int32_t samples,
                                         int32_t sample_rate,
                                         void* data,
                                         size_t size) {
  return mx_audio_frame_attach(format, channels, samples, sample_rate, data, size);
}

mx_media_frame* mavix_video_frame_attach(int32_t format,
                                         int32_t width,
                                         int32_t height,
                                         void* data,
                                         size_t size) {
  return mx_video_frame_attach(format, width, height, data, size);
}

mx_media_frame* mavix_data_frame_attach(mx_variant_s* variant) {
  return mx_data_frame_attach(variant);
}

mx_media_frame* mavix_audio_frame_alloc(int32_t format,
                                        int32_t channels,
                                        int32_t sample_rate,
                                        int32_t samples) {
  mx_audio_format af{format, channels, samples, sample_rate};
  return mx_audio_frame_alloc(af, nullptr);
}

mx_media_frame* mavix_video_frame_alloc(int32_t format, int32_t width, int32_t height) {
  return mx_video_frame_alloc_default(nullptr, mx_video_format_make(format, width, height));
}

mx_media_frame* mavix_data_frame_alloc(void) {
  return mx_data_frame_new();
}

mx_variant_s* mavix_data_frame_variant_get(mx_media_frame* f) {
  return mx_data_frame_get(f);
}

uint32_t mavix_media_frame_type_get(mx_media_frame* f) {
  return f->type;
}

const char* mavix_media_frame_source_get(mx_media_frame* f) {
  return f ? f->source : nullptr;
}

const char* mavix_media_frame_parenet_get(mx_media_frame* f) {
  return f ? f->parent : nullptr;
}

int32_t mavix_media_frame_source_type_get(mx_media_frame* f) {
  return f ? f->source_type : 0;
}

int32_t mavix_media_frame_source_set(mx_media_frame* f, const char* text) {
  if (!f || !text)
    return MX_EPARAM;
  char* copy = mx_strdup(text);
  if (!copy)
    return MX_ENOMEM;
  free(f->source);
  f->source = copy;
  return 0;
}

int32_t mavix_media_frame_source_type_set(mx_media_frame* f, int32_t type) {
  if (!f)
    return MX_EPARAM;
  f->source_type = type;
  return 0;
}

int32_t mavix_media_frame_map(mx_media_frame* f, mx_media_frame_mem* mem, int32_t flags) {
  return mx_media_frame_map(f, mem, flags);
}

int32_t mavix_media_frame_unmap(mx_media_frame* f, int32_t flags) {
  return mx_media_frame_unmap(f, flags);
}

int32_t mavix_media_frame_transfer(mx_media_frame* f, mx_media_frame* other) {
  return mx_media_frame_transfer(f, other);
}

mx_media_frame_mem* mavix_media_frame_mem_alloc(void) {
  return static_cast<mx_media_frame_mem*>(mx_mem_alloc(sizeof(mx_media_frame_mem)));
}

void mavix_media_frame_mem_free(mx_media_frame_mem* mem) {
  mx_mem_free(mem);
}

uint8_t mavix_media_frame_mem_plane_count_get(const mx_media_frame_mem* mem) {
  return mem ? mem->count : 0;
}

void* mavix_media_frame_mem_data_get(const mx_media_frame_mem* mem, uint8_t i) {
  return plane_ok(mem, i) ? mem->data[i] : nullptr;
}

int32_t mavix_media_frame_mem_stride_get(const mx_media_frame_mem* mem, uint8_t i) {
  return plane_ok(mem, i) ? mem->stride[i] : 0;
}

int32_t mavix_media_frame_mem_height_get(const mx_media_frame_mem* mem, uint8_t i) {
  return plane_ok(mem, i) ? mem->height[i] : 0;
}

int32_t mavix_audio_frame_format_get(mx_media_frame* f) {
  return is(f, MX_FRAME_AUDIO) ? f->format.audio.sample_format : -1;
}

int32_t mavix_audio_frame_num_channels_get(mx_media_frame* f) {
  return is(f, MX_FRAME_AUDIO) ? (f->format.audio.channels & 0xff) : 0;
}

int32_t mavix_audio_frame_num_samples_get(mx_media_frame* f) {
  return is(f, MX_FRAME_AUDIO) ? f->format.audio.samples : 0;
}

int32_t mavix_audio_frame_sample_rate_get(mx_media_frame* f) {
  return is(f, MX_FRAME_AUDIO) ? f->format.audio.sample_rate : 0;
}

int32_t mavix_video_frame_format_get(mx_media_frame* f) {
  return is(f, MX_FRAME_VIDEO) ? f->format.video.format : -1;
}

#define VIDEO_GET(name, field)                                \
  int32_t mavix_video_frame_##name##_get(mx_media_frame* f) { \
    return is(f, MX_FRAME_VIDEO) ? f->format.video.field : 0; \
  }
VIDEO_GET(width, width)
VIDEO_GET(height, height)
VIDEO_GET(rotation, rotation)
VIDEO_GET(crop_left, crop_left)
VIDEO_GET(crop_top, crop_top)
VIDEO_GET(crop_right, crop_right)
VIDEO_GET(crop_bottom, crop_bottom)
#undef VIDEO_GET

int32_t mavix_video_frame_rotation_set(mx_media_frame* f, int32_t rotation) {
  if (!is(f, MX_FRAME_VIDEO))
    return MX_EPARAM;
  f->format.video.rotation = rotation;
  return 0;
}

mx_media_frame* mavix_video_frame_pixelbuffer_attach(void* pixel_buffer) {
  return mx_video_frame_from_pixel_buffer(pixel_buffer);
}

// Only pixel-buffer frames wrap a platform buffer; anything else would hand out a pointer of
// another type.
void* mavix_video_frame_pixelbuffer_get(mx_media_frame* f) {
  return f && f->storage == MX_STORAGE_PIXEL_BUFFER ? mx_media_frame_get_native(f) : nullptr;
}

}  // extern "C"
