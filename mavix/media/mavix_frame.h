// Exported frame functions: hosts hand media in and out of the engine with these. A frame
// that a function returns carries one reference owned by the caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef MAVIX_EXPORT
#define MAVIX_EXPORT __attribute__((visibility("default")))
#endif

struct mx_media_frame;
struct mx_media_frame_mem;
struct mx_variant_s;

#ifdef __cplusplus
extern "C" {
#endif

MAVIX_EXPORT struct mx_media_frame* mavix_media_frame_ref(struct mx_media_frame* frame);
MAVIX_EXPORT void mavix_media_frame_unref(struct mx_media_frame* frame);
MAVIX_EXPORT struct mx_media_frame* mavix_audio_frame_attach(int32_t format,
                                                             int32_t channels,
                                                             int32_t samples,
                                                             int32_t sample_rate,
                                                             void* data,
                                                             size_t size);
MAVIX_EXPORT struct mx_media_frame* mavix_video_frame_attach(int32_t format,
                                                             int32_t width,
                                                             int32_t height,
                                                             void* data,
                                                             size_t size);
MAVIX_EXPORT struct mx_media_frame* mavix_data_frame_attach(struct mx_variant_s* variant);
MAVIX_EXPORT struct mx_media_frame* mavix_audio_frame_alloc(int32_t format,
                                                            int32_t channels,
                                                            int32_t sample_rate,
                                                            int32_t samples);
MAVIX_EXPORT struct mx_media_frame* mavix_video_frame_alloc(int32_t format,
                                                            int32_t width,
                                                            int32_t height);
MAVIX_EXPORT struct mx_media_frame* mavix_data_frame_alloc(void);
MAVIX_EXPORT struct mx_variant_s* mavix_data_frame_variant_get(struct mx_media_frame* frame);

MAVIX_EXPORT uint32_t mavix_media_frame_type_get(struct mx_media_frame* frame);
MAVIX_EXPORT const char* mavix_media_frame_source_get(struct mx_media_frame* frame);
MAVIX_EXPORT const char* mavix_media_frame_parenet_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_media_frame_source_type_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_media_frame_source_set(struct mx_media_frame* frame, const char* text);
MAVIX_EXPORT int32_t mavix_media_frame_source_type_set(struct mx_media_frame* frame, int32_t type);
MAVIX_EXPORT int32_t mavix_media_frame_map(struct mx_media_frame* frame,
                                           struct mx_media_frame_mem* mem,
                                           int32_t flags);
MAVIX_EXPORT int32_t mavix_media_frame_unmap(struct mx_media_frame* frame, int32_t flags);
MAVIX_EXPORT int32_t mavix_media_frame_transfer(struct mx_media_frame* frame,
                                                struct mx_media_frame* other);

MAVIX_EXPORT struct mx_media_frame_mem* mavix_media_frame_mem_alloc(void);
MAVIX_EXPORT void mavix_media_frame_mem_free(struct mx_media_frame_mem* mem);
MAVIX_EXPORT uint8_t mavix_media_frame_mem_plane_count_get(const struct mx_media_frame_mem* mem);
MAVIX_EXPORT void* mavix_media_frame_mem_data_get(const struct mx_media_frame_mem* mem,
                                                  uint8_t index);
MAVIX_EXPORT int32_t mavix_media_frame_mem_stride_get(const struct mx_media_frame_mem* mem,
                                                      uint8_t index);
MAVIX_EXPORT int32_t mavix_media_frame_mem_height_get(const struct mx_media_frame_mem* mem,
                                                      uint8_t index);

MAVIX_EXPORT int32_t mavix_audio_frame_format_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_audio_frame_num_channels_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_audio_frame_num_samples_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_audio_frame_sample_rate_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_video_frame_format_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_video_frame_width_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_video_frame_height_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_video_frame_rotation_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_video_frame_crop_left_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_video_frame_crop_top_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_video_frame_crop_right_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_video_frame_crop_bottom_get(struct mx_media_frame* frame);
MAVIX_EXPORT int32_t mavix_video_frame_rotation_set(struct mx_media_frame* frame, int32_t rotation);
MAVIX_EXPORT struct mx_media_frame* mavix_video_frame_pixelbuffer_attach(void* pixel_buffer);
MAVIX_EXPORT void* mavix_video_frame_pixelbuffer_get(struct mx_media_frame* frame);

#ifdef __cplusplus
}
#endif
