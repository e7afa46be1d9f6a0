// H.264 slice headers parsed against the stored parameter sets, for the slice type and QP.
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_bitreader;
struct mx_h264_ps_table;
struct sps_t;

constexpr int kMxH264SliceOps = 64;

struct mx_h264_slice_header {
  int32_t first_mb_in_slice, slice_type, pic_parameter_set_id, colour_plane_id, frame_num,
      field_pic_flag, bottom_field_flag, idr_pic_id, pic_order_cnt_lsb, delta_pic_order_cnt_bottom;
  int32_t delta_pic_order_cnt[2];
  int32_t redundant_pic_cnt, direct_spatial_mv_pred_flag, num_ref_idx_active_override_flag,
      num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1, cabac_init_idc, slice_qp_delta,
      sp_for_switch_flag, slice_qs_delta, disable_deblocking_filter_idc, slice_alpha_c0_offset_div2,
      slice_beta_offset_div2, slice_group_change_cycle;
  int32_t luma_log2_weight_denom, chroma_log2_weight_denom;
  int32_t luma_weight_l0_flag[64], luma_weight_l0[64], luma_offset_l0[64],
      chroma_weight_l0_flag[64], chroma_weight_l0[64][2], chroma_offset_l0[64][2];
  int32_t luma_weight_l1_flag[64], luma_weight_l1[64], luma_offset_l1[64],
      chroma_weight_l1_flag[64], chroma_weight_l1[64][2], chroma_offset_l1[64][2];
  int32_t ref_pic_list_modification_flag_l0, ref_pic_list_modification_flag_l1;
  struct {
    int32_t modification_of_pic_nums_idc[64], abs_diff_pic_num_minus1[64], long_term_pic_num[64];
  } modification[2];
  int32_t no_output_of_prior_pics_flag, long_term_reference_flag,
      adaptive_ref_pic_marking_mode_flag;
  int32_t memory_management_control_operation[64], difference_of_pic_nums_minus1[64],
      long_term_pic_num[64], long_term_frame_idx[64], max_long_term_frame_idx_plus1[64];
  int32_t ref_count[2];
  int32_t list_count;
  int32_t slice_qp;
};

void mx_h264_slice_reset(mx_h264_slice_header* h);
// 0 parsed, -3 invalid header, -104 a missing argument. `data` is the RBSP after the NAL
// header byte `nal_header`.
int32_t mx_h264_slice_parse(const mx_h264_ps_table* table,
                            mx_h264_slice_header* h,
                            uint8_t nal_header,
                            const uint8_t* data,
                            size_t length);

// The steps of the parse, each reading through the same reader.
int32_t mx_h264_slice_parse_header(mx_bitreader* r,
                                   const mx_h264_ps_table* table,
                                   mx_h264_slice_header* h,
                                   int32_t nal_unit_type,
                                   int32_t nal_ref_idc);
int32_t mx_h264_slice_parse_ref_list_mod(mx_bitreader* r, mx_h264_slice_header* h);
void mx_h264_slice_parse_pred_weights(mx_bitreader* r,
                                      mx_h264_slice_header* h,
                                      const sps_t* sps,
                                      int32_t slice_type);
int32_t mx_h264_slice_parse_ref_pic_marking(mx_bitreader* r,
                                            mx_h264_slice_header* h,
                                            int32_t nal_unit_type);
