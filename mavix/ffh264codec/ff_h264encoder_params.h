// What the software H.264 encoder adaptor derives from the codec's fields and the input frame:
// the colour space, the coded size and crop, the x264 parameter set, the picture fields of each
// engine frame type and the GOP-level tags.
#pragma once

#include <cstdint>

#include <x264.h>

struct mx_video_format;

// Engine pixel format to x264 colour space; X264_CSP_NONE where x264 takes no such input.
int32_t mx_ff264enc_csp_of_format(int32_t format);

struct mx_ff264enc_geometry {
  uint32_t encode_width, encode_height;
  uint32_t crop[4];  // left, top, right, bottom
  uint32_t cropped_width, cropped_height;
  bool convert;  // the frame's planes cannot be handed to x264 as they are
};
// `encode_format` is the format handed to x264 (the frame's own one or the I420 fallback).
mx_ff264enc_geometry mx_ff264enc_geometry_of(const mx_video_format& frame, int32_t encode_format);

struct mx_ff264enc_config {
  int32_t csp;
  uint32_t encode_width, encode_height;
  uint32_t crop[4];
  uint32_t bitrate, fps;
  uint32_t gop, gf_gop, sp_gop;
  int32_t qp_min, qp_max;
  uint32_t complexity, rate_ctrl;
  int32_t vbv_time;
  uint32_t profile;
  int32_t full_range;
};

// The encoder's added parameters (GOP levels, encode modes, frame dropping); the parameter set
// carries the same values.
struct mx_ff264enc_added_params {
  int32_t i_encode_mode;
  uint32_t gop_period, gf_period, sp_period;
  int32_t i_complexity;
  int32_t b_allow_frame_drop;
};

float mx_ff264enc_vbv_factor(int32_t vbv_time);
void mx_ff264enc_build_params(const mx_ff264enc_config& config,
                              x264_param_t* param,
                              mx_ff264enc_added_params* added);

struct mx_ff264enc_picture_type {
  int32_t i_type;
  int32_t curr_level;
};
mx_ff264enc_picture_type mx_ff264enc_picture_type_of(int32_t engine_frame_type);
// After encoding a frame of `engine_frame_type`: the tags the next picture of each level gets.
void mx_ff264enc_update_level_tags(uint8_t tags[4], int32_t engine_frame_type);

// Byte offset of the crop origin in plane `plane` of an x264 input of colour space `csp`.
int64_t mx_ff264enc_plane_offset(int32_t csp,
                                 int plane,
                                 int32_t crop_left,
                                 int32_t crop_top,
                                 int32_t stride);
