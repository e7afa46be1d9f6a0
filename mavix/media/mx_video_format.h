// Pixel and sample format tables, buffer sizes, the pixel-buffer format map, and the copies,
// conversions and scales between video frames (libyuv underneath).
#pragma once

#include <cstdint>

#include "base/mx_geometry.h"
#include "media/mx_media_frame.h"

constexpr int kMxVideoFormatCount = 28;
constexpr int kMxAudioFormatCount = 12;

bool mx_video_format_valid(int32_t format);
bool mx_video_format_is_full_range(int32_t format);
bool mx_video_format_is_rgb(int32_t format);
int32_t mx_video_format_plane_count(int32_t format);
int32_t mx_video_format_plane_bytes(int32_t format, int32_t plane);
int32_t mx_video_format_shift_x(int32_t format);
int32_t mx_video_format_shift_y(int32_t format);

// Total bytes (0 for a zero size or an unknown format); strides and rows get one entry per
// plane when given (room for kMxFramePlanes).
uint32_t mx_video_format_buffer_size(int32_t format,
                                     int32_t width,
                                     int32_t height,
                                     int32_t alignment,
                                     int32_t* strides,
                                     int32_t* rows);

uint32_t mx_video_format_to_pixel_format(int32_t format);
int32_t mx_video_format_from_pixel_format(uint32_t pixel_format);

int32_t mx_audio_format_bits(int32_t sample_format);
int32_t mx_audio_format_sample_bytes(int32_t sample_format);
bool mx_audio_format_is_planar(int32_t sample_format);
uint32_t mx_audio_plane_size(int32_t sample_format,
                             int32_t channels,
                             int32_t samples,
                             int32_t alignment);
uint32_t mx_audio_buffer_size(int32_t sample_format,
                              int32_t channels,
                              int32_t samples,
                              int32_t alignment);

// Whether (source, destination) has a routine (equal valid formats always copy).
bool mx_video_convert_supported(int32_t src_format, int32_t dst_format);
int32_t mx_video_convert(const mx_media_frame_mem* src,
                         mx_media_frame_mem* dst,
                         int32_t src_format,
                         int32_t dst_format,
                         int32_t width,
                         int32_t height,
                         bool flip);

int32_t mx_video_frame_transfer(mx_media_frame* src, mx_media_frame* dst);
int32_t mx_video_frame_transfer_flip(mx_media_frame* src, mx_media_frame* dst, bool flip);
int32_t mx_video_frame_crop_transfer(mx_media_frame* src, mx_media_frame* dst, bool flip);
int32_t mx_video_frame_scale(mx_media_frame* src, mx_media_frame* dst);
int32_t mx_video_frame_scale_fill(mx_media_frame* src, mx_media_frame* dst);
bool mx_video_format_scalable(int32_t format);

mx_size mx_size_fit(mx_size source, mx_size target);
mx_size mx_size_fill(mx_size source, mx_size target);
