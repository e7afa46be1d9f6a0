// H.264 sequence and picture parameter sets: parsed with their range checks into records that
// a table keeps by id, so that slice headers can be read without decoding.
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_bitreader;

constexpr size_t kMxH264PsRawMax = 4096;

struct sps_t {
  int32_t profile_idc, constraint_set0_flag, constraint_set1_flag, reserved_zero_2bits, level_idc,
      seq_parameter_set_id;
  int32_t chroma_format_idc, separate_colour_plane_flag, bit_depth_luma_minus8,
      bit_depth_chroma_minus8, qpprime_y_zero_transform_bypass_flag,
      seq_scaling_matrix_present_flag;
  int32_t seq_scaling_list_present_flag[12];
  int32_t ScalingList4x4[6][16];
  int32_t ScalingList8x8[6][64];
  int32_t log2_max_frame_num_minus4, pic_order_cnt_type, log2_max_pic_order_cnt_lsb_minus4,
      delta_pic_order_always_zero_flag, offset_for_non_ref_pic, offset_for_top_to_bottom_field,
      num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[256];
  int32_t max_num_ref_frames, gaps_in_frame_num_value_allowed_flag, pic_width_in_mbs_minus1,
      pic_height_in_map_units_minus1, frame_mbs_only_flag, mb_adaptive_frame_field_flag,
      direct_8x8_inference_flag;
  int32_t frame_cropping_flag, frame_crop_left_offset, frame_crop_right_offset,
      frame_crop_top_offset, frame_crop_bottom_offset, vui_parameters_present_flag;
  int32_t aspect_ratio_info_present_flag, aspect_ratio_idc, sar_width, sar_height,
      overscan_info_present_flag, overscan_appropriate_flag;
  int32_t video_signal_type_present_flag, video_format, video_full_range_flag,
      colour_description_present_flag, colour_primaries, transfer_characteristics,
      matrix_coefficients;
  int32_t chroma_loc_info_present_flag, chroma_sample_loc_type_top_field,
      chroma_sample_loc_type_bottom_field;
  int32_t timing_info_present_flag;
  uint32_t num_units_in_tick, time_scale;
  int32_t fixed_frame_rate_flag;
  int32_t nal_hrd_parameters_present_flag, vcl_hrd_parameters_present_flag, low_delay_hrd_flag,
      pic_struct_present_flag;
  int32_t bitstream_restriction_flag, motion_vectors_over_pic_boundaries_flag,
      max_bytes_per_pic_denom, max_bits_per_mb_denom, log2_max_mv_length_horizontal,
      log2_max_mv_length_vertical, max_num_reorder_frames, max_dec_frame_buffering;
  int32_t cpb_cnt_minus1, bit_rate_scale, cpb_size_scale;
  int32_t bit_rate_value_minus1[32], cpb_size_value_minus1[32], cbr_flag[32];
  int32_t initial_cpb_removal_delay_length_minus1, cpb_removal_delay_length_minus1,
      dpb_output_delay_length_minus1, time_offset_length;
  int32_t constraint_set_flags;
  int32_t bit_depth_luma, bit_depth_chroma;
  int32_t log2_max_frame_num, log2_max_poc_lsb;
  int32_t mb_width, mb_height;
  int32_t width, height;
  int32_t crop_left, crop_right, crop_top, crop_bottom;
  int32_t chroma_location;
  int32_t cpb_cnt, initial_cpb_removal_delay_length, cpb_removal_delay_length,
      dpb_output_delay_length;
  uint8_t raw[kMxH264PsRawMax];
  uint64_t raw_size;
};

struct pps_t {
  int32_t pic_parameter_set_id, seq_parameter_set_id, entropy_coding_mode_flag,
      bottom_field_pic_order_in_frame_present_flag, num_slice_groups_minus1;
  int32_t slice_group_map_type;
  int32_t run_length_minus1[8], top_left[8], bottom_right[8];
  int32_t slice_group_change_direction_flag, slice_group_change_rate_minus1,
      pic_size_in_map_units_minus1;
  int32_t slice_group_id_bits;
  int32_t* slice_group_ids;  // owned; pic_size_in_map_units_minus1 + 2 entries ending in -1
  int32_t num_ref_idx_l0_default_active_minus1, num_ref_idx_l1_default_active_minus1,
      weighted_pred_flag, weighted_bipred_idc, pic_init_qp_minus26, pic_init_qs_minus26,
      chroma_qp_index_offset, deblocking_filter_control_present_flag, constrained_intra_pred_flag,
      redundant_pic_cnt_present_flag;
  int32_t transform_8x8_mode_flag, pic_scaling_matrix_present_flag;
  int32_t pic_scaling_list_present_flag[12];
  int32_t ScalingList4x4[6][16];
  int32_t ScalingList8x8[6][64];
  int32_t second_chroma_qp_index_offset;
  uint8_t raw[kMxH264PsRawMax];
  uint64_t raw_size;
  int32_t ref_count[2];
  int32_t init_qp;
};

struct mx_h264_ps_table {
  sps_t* sps[32];
  pps_t* pps[256];
  pps_t* last_pps;
  sps_t* last_sps;
};

// 0 parsed and stored, 1 equal to the stored set of that id, MX_EFAIL invalid, MX_ERECORD_MEM
// out of memory.
// The reader covers exactly the RBSP after the NAL header byte.
int32_t mx_h264_ps_parse_sps(mx_h264_ps_table* table, mx_bitreader* r);
int32_t mx_h264_ps_parse_pps(mx_h264_ps_table* table, mx_bitreader* r);
sps_t* mx_h264_ps_sps_by_id(const mx_h264_ps_table* table, uint32_t id);
pps_t* mx_h264_ps_pps_by_id(const mx_h264_ps_table* table, uint32_t id);
void mx_h264_ps_clear(mx_h264_ps_table* table);
