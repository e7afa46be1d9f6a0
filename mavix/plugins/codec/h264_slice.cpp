#include "plugins/codec/h264_slice.h"

#include <cstring>

#include "base/mx_log.h"
#include "mavix/src/mavix_types.h"
#include "plugins/codec/h264_ps.h"
#include "plugins/codec/mx_nal.h"

namespace {

enum : int32_t { kP = 0, kB = 1, kI = 2, kSP = 3, kSI = 4 };

uint32_t slice_ue(mx_bitreader* r) {
  return mx_bitreader_read_ue(r);
}
int32_t slice_se(mx_bitreader* r) {
  return mx_bitreader_read_se(r);
}
int32_t slice_bit(mx_bitreader* r) {
  return static_cast<int32_t>(mx_bitreader_read_bit(r));
}

void drop_refs(mx_h264_slice_header* h) {
  h->ref_count[0] = 0;
  h->ref_count[1] = 0;
}

}  // namespace

int32_t mx_h264_slice_parse_ref_list_mod(mx_bitreader* r, mx_h264_slice_header* h) {
  for (int32_t list = 0; list < h->list_count; ++list) {
    int32_t flag = slice_bit(r);
    if (list == 0)
      h->ref_pic_list_modification_flag_l0 = flag;
    else
      h->ref_pic_list_modification_flag_l1 = flag;
    if (!flag)
      continue;
    auto& m = h->modification[list];
    for (int32_t index = 0; !mx_bitreader_at_end(r); ++index) {
      uint32_t idc = slice_ue(r);
      if (idc == 3)
        break;
      // ref_count is at most 32, so the index also stays inside the 64 entries.
      if (index >= h->ref_count[list] || index >= kMxH264SliceOps) {
        MX_LOGE("reference count overflow");
        drop_refs(h);
        return MX_EINVAL;
      }
      if (idc > 3) {
        MX_LOGE("illegal reordering_of_pic_nums_idc %u", idc);
        drop_refs(h);
        return MX_EINVAL;
      }
      m.modification_of_pic_nums_idc[index] = static_cast<int32_t>(idc);
      if (idc < 2)
        m.abs_diff_pic_num_minus1[index] = static_cast<int32_t>(slice_ue(r));
      else
        m.long_term_pic_num[index] = static_cast<int32_t>(slice_ue(r));
    }
  }
  return 0;
}

void mx_h264_slice_parse_pred_weights(mx_bitreader* r,
                                      mx_h264_slice_header* h,
                                      const sps_t* sps,
                                      int32_t type) {
  uint32_t luma = slice_ue(r);
  if (luma > 7) {
    MX_LOGE("luma_log2_weight_denom %d is out of range", static_cast<int32_t>(luma));
    luma = 0;
  }
  h->luma_log2_weight_denom = static_cast<int32_t>(luma);
  if (sps->chroma_format_idc != 0) {
    uint32_t chroma = slice_ue(r);
    if (chroma > 7) {
      MX_LOGE("chroma_log2_weight_denom %d is out of range", static_cast<int32_t>(chroma));
      chroma = 0;
    }
    h->chroma_log2_weight_denom = static_cast<int32_t>(chroma);
  }
  int32_t lists = type == kB ? 2 : 1;
  for (int32_t list = 0; list < lists; ++list) {
    int32_t* lflag = list ? h->luma_weight_l1_flag : h->luma_weight_l0_flag;
    int32_t* lw = list ? h->luma_weight_l1 : h->luma_weight_l0;
    int32_t* lo = list ? h->luma_offset_l1 : h->luma_offset_l0;
    int32_t* cflag = list ? h->chroma_weight_l1_flag : h->chroma_weight_l0_flag;
    int32_t(*cw)[2] = list ? h->chroma_weight_l1 : h->chroma_weight_l0;
    int32_t(*co)[2] = list ? h->chroma_offset_l1 : h->chroma_offset_l0;
    for (int32_t i = 0; i < h->ref_count[list] && i < kMxH264SliceOps; ++i) {
      lflag[i] = slice_bit(r);
      if (lflag[i]) {
        lw[i] = slice_se(r);
        lo[i] = slice_se(r);
      }
      if (sps->chroma_format_idc != 0) {
        cflag[i] = slice_bit(r);
        if (cflag[i]) {
          for (int j = 0; j < 2; ++j) {
            cw[i][j] = slice_se(r);
            co[i][j] = slice_se(r);
          }
        }
      }
    }
  }
}

// -3 when the list holds more operations than its 64 entries.
int32_t mx_h264_slice_parse_ref_pic_marking(mx_bitreader* r,
                                            mx_h264_slice_header* h,
                                            int32_t nal_unit_type) {
  if (nal_unit_type == 5) {
    h->no_output_of_prior_pics_flag = slice_bit(r);
    h->long_term_reference_flag = slice_bit(r);
    return 0;
  }
  h->adaptive_ref_pic_marking_mode_flag = slice_bit(r);
  if (!h->adaptive_ref_pic_marking_mode_flag)
    return 0;
  for (int32_t i = 0; !mx_bitreader_at_end(r); ++i) {
    uint32_t op = slice_ue(r);
    if (op == 0)
      break;
    if (i >= kMxH264SliceOps) {
      MX_LOGE("too many memory management control operations");
      return MX_EINVAL;
    }
    h->memory_management_control_operation[i] = static_cast<int32_t>(op);
    if (op == 1 || op == 3)
      h->difference_of_pic_nums_minus1[i] = static_cast<int32_t>(slice_ue(r));
    if (op == 2)
      h->long_term_pic_num[i] = static_cast<int32_t>(slice_ue(r));
    if (op == 3 || op == 6)
      h->long_term_frame_idx[i] = static_cast<int32_t>(slice_ue(r));
    if (op == 4)
      h->max_long_term_frame_idx_plus1[i] = static_cast<int32_t>(slice_ue(r));
  }
  return 0;
}

int32_t mx_h264_slice_parse_header(mx_bitreader* r,
                                   const mx_h264_ps_table* table,
                                   mx_h264_slice_header* h,
                                   int32_t nal_unit_type,
                                   int32_t nal_ref_idc) {
  h->first_mb_in_slice = static_cast<int32_t>(slice_ue(r));
  uint32_t slice_type = slice_ue(r);
  if (slice_type > 9)
    return MX_EINVAL;
  h->slice_type = static_cast<int32_t>(slice_type);
  int32_t type = h->slice_type % 5;
  if (nal_unit_type == 5 && type != kI)
    return MX_EINVAL;
  uint32_t pps_id = slice_ue(r);
  const pps_t* pps = mx_h264_ps_pps_by_id(table, pps_id);
  if (!pps)
    return MX_EINVAL;
  const sps_t* sps = mx_h264_ps_sps_by_id(table, static_cast<uint32_t>(pps->seq_parameter_set_id));
  if (!sps)
    return MX_EINVAL;
  h->pic_parameter_set_id = static_cast<int32_t>(pps_id);
  if (sps->separate_colour_plane_flag)
    h->colour_plane_id = static_cast<int32_t>(mx_bitreader_read_bits(r, 2));
  h->frame_num = static_cast<int32_t>(mx_bitreader_read_bits(r, sps->log2_max_frame_num));
  if (!sps->frame_mbs_only_flag) {
    if (type == kB && !sps->direct_8x8_inference_flag) {
      MX_LOGE("invalid 8x8 inference");
      return MX_EINVAL;
    }
    h->field_pic_flag = slice_bit(r);
    if (h->field_pic_flag)
      h->bottom_field_flag = slice_bit(r);
  }
  if (nal_unit_type == 5)
    h->idr_pic_id = static_cast<int32_t>(slice_ue(r));
  bool bottom_delta = pps->bottom_field_pic_order_in_frame_present_flag && !h->field_pic_flag;
  if (sps->pic_order_cnt_type == 0) {
    h->pic_order_cnt_lsb = static_cast<int32_t>(mx_bitreader_read_bits(r, sps->log2_max_poc_lsb));
    if (bottom_delta)
      h->delta_pic_order_cnt_bottom = slice_se(r);
  } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    h->delta_pic_order_cnt[0] = slice_se(r);
    if (bottom_delta)
      h->delta_pic_order_cnt[1] = slice_se(r);
  }
  if (pps->redundant_pic_cnt_present_flag)
    h->redundant_pic_cnt = static_cast<int32_t>(slice_ue(r));
  if (type == kB)
    h->direct_spatial_mv_pred_flag = slice_bit(r);

  h->ref_count[0] = pps->ref_count[0];
  h->ref_count[1] = pps->ref_count[1];
  if (type == kP || type == kSP || type == kB) {
    h->num_ref_idx_active_override_flag = slice_bit(r);
    if (h->num_ref_idx_active_override_flag) {
      uint32_t l0 = slice_ue(r);
      h->num_ref_idx_l0_active_minus1 = static_cast<int32_t>(l0);
      h->ref_count[0] = static_cast<int32_t>(l0 + 1);
      if (type == kB) {
        uint32_t l1 = slice_ue(r);
        h->num_ref_idx_l1_active_minus1 = static_cast<int32_t>(l1);
        h->ref_count[1] = static_cast<int32_t>(l1 + 1);
      } else {
        h->ref_count[1] = 1;
      }
    }
    uint32_t max = h->field_pic_flag ? 31 : 15;
    uint32_t c0 = static_cast<uint32_t>(h->ref_count[0]) - 1;
    uint32_t c1 = static_cast<uint32_t>(h->ref_count[1]) - 1;
    if (c0 > max || c1 > max) {
      MX_LOGE("reference overflow %u > %u or %u > %u", c0, max, c1, max);
      h->list_count = 0;
      drop_refs(h);
      return MX_EINVAL;
    }
    h->list_count = type == kB ? 2 : 1;
  } else {
    drop_refs(h);
    h->list_count = 0;
  }
  if (mx_h264_slice_parse_ref_list_mod(r, h) < 0)
    return MX_EINVAL;
  if ((pps->weighted_pred_flag && (type == kP || type == kSP)) ||
      (pps->weighted_bipred_idc == 1 && type == kB))
    mx_h264_slice_parse_pred_weights(r, h, sps, type);
  if (nal_ref_idc != 0 && mx_h264_slice_parse_ref_pic_marking(r, h, nal_unit_type) < 0)
    return MX_EINVAL;
  if (pps->entropy_coding_mode_flag && type != kI && type != kSI) {
    uint32_t cabac = slice_ue(r);
    h->cabac_init_idc = static_cast<int32_t>(cabac);
    if (cabac > 2) {
      MX_LOGE("cabac_init_idc %u overflow", cabac);
      return MX_EINVAL;
    }
  }
  h->slice_qp_delta = slice_se(r);
  int64_t qp = static_cast<int64_t>(pps->init_qp) + h->slice_qp_delta;
  uint32_t qp_max = 51 + 6 * static_cast<uint32_t>(sps->bit_depth_luma_minus8);
  if (qp < 0 || qp > qp_max) {
    MX_LOGE("QP %u out of range", static_cast<uint32_t>(qp));
    return MX_EINVAL;
  }
  h->slice_qp = static_cast<int32_t>(qp);
  if (type == kSP)
    h->sp_for_switch_flag = slice_bit(r);
  if (type == kSP || type == kSI)
    h->slice_qs_delta = slice_se(r);
  if (pps->deblocking_filter_control_present_flag) {
    uint32_t idc = slice_ue(r);
    h->disable_deblocking_filter_idc = static_cast<int32_t>(idc);
    if (idc > 2) {
      MX_LOGE("deblocking_filter_idc %u out of range", idc);
      return MX_EINVAL;
    }
    if (idc != 1) {
      h->slice_alpha_c0_offset_div2 = slice_se(r);
      h->slice_beta_offset_div2 = slice_se(r);
      if (h->slice_alpha_c0_offset_div2 < -6 || h->slice_alpha_c0_offset_div2 > 6 ||
          h->slice_beta_offset_div2 < -6 || h->slice_beta_offset_div2 > 6) {
        MX_LOGE("deblocking filter parameters %d %d out of range", h->slice_alpha_c0_offset_div2,
                h->slice_beta_offset_div2);
        return MX_EINVAL;
      }
    }
  }
  if (pps->num_slice_groups_minus1 > 0 && pps->slice_group_map_type >= 3 &&
      pps->slice_group_map_type <= 5) {
    uint64_t units = static_cast<uint64_t>(sps->pic_width_in_mbs_minus1 + 1) *
                     static_cast<uint64_t>(sps->pic_height_in_map_units_minus1 + 1);
    uint64_t rate = static_cast<uint64_t>(pps->slice_group_change_rate_minus1) + 1;
    // Ceil(Log2(units / rate + 1)): the smallest n with 2^n * rate >= units + rate.
    int n = 0;
    while (n < 32 && (rate << n) < units + rate)
      ++n;
    h->slice_group_change_cycle = static_cast<int32_t>(mx_bitreader_read_bits(r, n));
  }
  return 0;
}

void mx_h264_slice_reset(mx_h264_slice_header* h) {
  if (h)
    memset(h, 0, sizeof *h);
}

int32_t mx_h264_slice_parse(const mx_h264_ps_table* table,
                            mx_h264_slice_header* h,
                            uint8_t nal_header,
                            const uint8_t* data,
                            size_t length) {
  if (!table || !h || !data)
    return MX_EPARAM;
  mx_bitreader r;
  mx_bitreader_init(&r, data, length);
  return mx_h264_slice_parse_header(&r, table, h, nal_header & 0x1f, (nal_header >> 5) & 0x3);
}
