#include "plugins/codec/h264_ps.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "mavix/src/mavix_types.h"
#include "plugins/codec/mx_nal.h"

namespace {

uint32_t ue(mx_bitreader* r) {
  return mx_bitreader_read_ue(r);
}
int32_t se(mx_bitreader* r) {
  return mx_bitreader_read_se(r);
}
int32_t bit(mx_bitreader* r) {
  return static_cast<int32_t>(mx_bitreader_read_bit(r));
}
int32_t bits(mx_bitreader* r, int n) {
  return static_cast<int32_t>(mx_bitreader_read_bits(r, n));
}

// Table E-1.
const int32_t kSar[17][2] = {{0, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                             {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                             {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Each value is nextScale, or lastScale when nextScale is 0.
void scaling_list(mx_bitreader* r, int32_t* list, int size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      // delta_scale is -128..127; an out-of-range value from a broken stream wraps the same way.
      int64_t delta = se(r);
      next = static_cast<int32_t>(((last + delta) % 256 + 256) % 256);
    }
    list[j] = next == 0 ? last : next;
    last = list[j];
  }
}

void scaling_matrices(mx_bitreader* r,
                      int count,
                      int32_t* present,
                      int32_t (*l4)[16],
                      int32_t (*l8)[64]) {
  for (int i = 0; i < count; ++i) {
    present[i] = bit(r);
    if (!present[i])
      continue;
    if (i < 6)
      scaling_list(r, l4[i], 16);
    else
      scaling_list(r, l8[i - 6], 64);
  }
}

// Bits before the RBSP's stop bit (the last 1 bit of the data); negative past it.
int64_t rbsp_bits_left(const mx_bitreader* r) {
  const uint8_t* last = r->end;
  while (last > r->start && last[-1] == 0)
    --last;
  if (last == r->start)
    return mx_bitreader_bits_left(r);
  int trailing = __builtin_ctz(last[-1]) + 1;  // the stop bit and the zeros after it
  int64_t total = (last - r->current) * 8 + r->bits_left - 8;
  return total - trailing;
}

uint64_t raw_size_of(const mx_bitreader* r, const char* kind) {
  uint64_t n = r->current < r->end ? static_cast<uint64_t>(r->end - r->current) : 0;
  if (n > kMxH264PsRawMax) {
    if (kind[0] == 's')
      MX_LOGD("Truncating likely oversized sps_t");
    else
      MX_LOGD("Truncating likely oversized pps_t (%zd > %zd)", static_cast<size_t>(n),
              kMxH264PsRawMax);
    n = kMxH264PsRawMax;
  }
  return n;
}

int32_t parse_hrd(mx_bitreader* r, sps_t* sps) {
  uint32_t cpb = ue(r);
  if (cpb >= 32) {
    MX_LOGE("cpb_count %d invalid", static_cast<int32_t>(cpb + 1));
    return MX_EFAIL;
  }
  sps->cpb_cnt_minus1 = static_cast<int32_t>(cpb);
  sps->bit_rate_scale = bits(r, 4);
  sps->cpb_size_scale = bits(r, 4);
  for (uint32_t i = 0; i <= cpb; ++i) {
    sps->bit_rate_value_minus1[i] = static_cast<int32_t>(ue(r));
    sps->cpb_size_value_minus1[i] = static_cast<int32_t>(ue(r));
    sps->cbr_flag[i] = bit(r);
  }
  sps->initial_cpb_removal_delay_length_minus1 = bits(r, 5);
  sps->cpb_removal_delay_length_minus1 = bits(r, 5);
  sps->dpb_output_delay_length_minus1 = bits(r, 5);
  sps->time_offset_length = bits(r, 5);
  sps->cpb_cnt = sps->cpb_cnt_minus1 + 1;
  sps->initial_cpb_removal_delay_length = sps->initial_cpb_removal_delay_length_minus1 + 1;
  sps->cpb_removal_delay_length = sps->cpb_removal_delay_length_minus1 + 1;
  sps->dpb_output_delay_length = sps->dpb_output_delay_length_minus1 + 1;
  return 0;
}

int32_t parse_vui(mx_bitreader* r, sps_t* sps) {
  sps->aspect_ratio_info_present_flag = bit(r);
  if (sps->aspect_ratio_info_present_flag) {
    sps->aspect_ratio_idc = bits(r, 8);
    if (sps->aspect_ratio_idc == 255) {
      sps->sar_width = bits(r, 16);
      sps->sar_height = bits(r, 16);
    } else if (sps->aspect_ratio_idc <= 16) {
      sps->sar_width = kSar[sps->aspect_ratio_idc][0];
      sps->sar_height = kSar[sps->aspect_ratio_idc][1];
    } else {
      MX_LOGE("illegal aspect ratio");
      return MX_EFAIL;
    }
  }
  sps->overscan_info_present_flag = bit(r);
  if (sps->overscan_info_present_flag)
    sps->overscan_appropriate_flag = bit(r);
  sps->video_signal_type_present_flag = bit(r);
  if (sps->video_signal_type_present_flag) {
    sps->video_format = bits(r, 3);
    sps->video_full_range_flag = bit(r);
    sps->colour_description_present_flag = bit(r);
    if (sps->colour_description_present_flag) {
      sps->colour_primaries = bits(r, 8);
      sps->transfer_characteristics = bits(r, 8);
      sps->matrix_coefficients = bits(r, 8);
    }
  }
  sps->chroma_loc_info_present_flag = bit(r);
  if (sps->chroma_loc_info_present_flag) {
    sps->chroma_sample_loc_type_top_field = static_cast<int32_t>(ue(r));
    sps->chroma_sample_loc_type_bottom_field = static_cast<int32_t>(ue(r));
    if (sps->chroma_sample_loc_type_top_field < 0 || sps->chroma_sample_loc_type_top_field > 5 ||
        sps->chroma_sample_loc_type_bottom_field < 0 ||
        sps->chroma_sample_loc_type_bottom_field > 5) {
      MX_LOGE("chroma_sample_loc_type %d/%d out of range", sps->chroma_sample_loc_type_top_field,
              sps->chroma_sample_loc_type_bottom_field);
      return MX_EFAIL;
    }
    sps->chroma_location = sps->chroma_sample_loc_type_top_field + 1;
    MX_LOGI("chroma_sample_location:%d", sps->chroma_location);
  }
  if (mx_bitreader_bits_left(r) < 10) {
    MX_LOGW("Truncated VUI");
    return 0;
  }
  sps->timing_info_present_flag = bit(r);
  if (sps->timing_info_present_flag) {
    uint32_t units = mx_bitreader_read_bits(r, 32);
    uint32_t scale = mx_bitreader_read_bits(r, 32);
    if (!units || !scale) {
      MX_LOGE("time_scale/num_units_in_tick invalid or unsupported (%u/%u)", scale, units);
      sps->timing_info_present_flag = 0;
    } else {
      sps->num_units_in_tick = units;
      sps->time_scale = scale;
    }
    sps->fixed_frame_rate_flag = bit(r);
  }
  sps->nal_hrd_parameters_present_flag = bit(r);
  if (sps->nal_hrd_parameters_present_flag && parse_hrd(r, sps) < 0)
    return MX_EFAIL;
  sps->vcl_hrd_parameters_present_flag = bit(r);
  if (sps->vcl_hrd_parameters_present_flag && parse_hrd(r, sps) < 0)
    return MX_EFAIL;
  if (sps->nal_hrd_parameters_present_flag || sps->vcl_hrd_parameters_present_flag)
    sps->low_delay_hrd_flag = bit(r);
  sps->pic_struct_present_flag = bit(r);
  if (rbsp_bits_left(r) <= 0)
    return 0;
  sps->bitstream_restriction_flag = bit(r);
  if (sps->bitstream_restriction_flag) {
    sps->motion_vectors_over_pic_boundaries_flag = bit(r);
    sps->max_bytes_per_pic_denom = static_cast<int32_t>(ue(r));
    sps->max_bits_per_mb_denom = static_cast<int32_t>(ue(r));
    sps->log2_max_mv_length_horizontal = static_cast<int32_t>(ue(r));
    sps->log2_max_mv_length_vertical = static_cast<int32_t>(ue(r));
    uint32_t reorder = ue(r);
    sps->max_dec_frame_buffering = static_cast<int32_t>(ue(r));
    if (reorder > 16) {
      MX_LOGE("Clipping illegal num_reorder_frames %d", static_cast<int32_t>(reorder));
      return MX_EFAIL;
    }
    sps->max_num_reorder_frames = static_cast<int32_t>(reorder);
  }
  return 0;
}

// Table A-1.
int32_t max_dpb_mbs(int32_t level) {
  switch (level) {
    case 10:
      return 396;
    case 11:
      return 900;
    case 12:
    case 13:
    case 20:
      return 2376;
    case 21:
      return 4752;
    case 22:
    case 30:
      return 8100;
    case 31:
      return 18000;
    case 32:
      return 20480;
    case 40:
    case 41:
      return 32768;
    case 42:
      return 34816;
    case 50:
      return 110400;
    case 51:
    case 52:
      return 184320;
    default:
      return 0;
  }
}

bool is_high_profile(int32_t p) {
  switch (p) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 144:
      return true;
    default:
      return false;
  }
}

// The body of an SPS after the unchanged check; -1 rejects it.
int32_t parse_sps_body(mx_bitreader* r, sps_t* sps) {
  if (is_high_profile(sps->profile_idc)) {
    uint32_t chroma = ue(r);
    if (chroma > 3) {
      MX_LOGW("chroma_format_idc %u", chroma);
      return MX_EFAIL;
    }
    sps->chroma_format_idc = static_cast<int32_t>(chroma);
    if (chroma == 3) {
      sps->separate_colour_plane_flag = bit(r);
      if (sps->separate_colour_plane_flag) {
        MX_LOGE("separate color planes are not supported");
        return MX_EFAIL;
      }
    }
    uint32_t luma = ue(r);
    uint32_t cdepth = ue(r);
    sps->bit_depth_luma_minus8 = static_cast<int32_t>(luma);
    sps->bit_depth_chroma_minus8 = static_cast<int32_t>(cdepth);
    if (luma != cdepth) {
      MX_LOGW("Different chroma and luma bit depth");
      return MX_EFAIL;
    }
    if (luma > 6) {
      MX_LOGE("illegal bit depth value (%d, %d)", static_cast<int32_t>(luma + 8),
              static_cast<int32_t>(cdepth + 8));
      return MX_EFAIL;
    }
    sps->qpprime_y_zero_transform_bypass_flag = bit(r);
    sps->seq_scaling_matrix_present_flag = bit(r);
    if (sps->seq_scaling_matrix_present_flag)
      scaling_matrices(r, chroma == 3 ? 12 : 8, sps->seq_scaling_list_present_flag,
                       sps->ScalingList4x4, sps->ScalingList8x8);
  } else {
    sps->chroma_format_idc = 1;
  }
  sps->bit_depth_luma = sps->bit_depth_luma_minus8 + 8;
  sps->bit_depth_chroma = sps->bit_depth_chroma_minus8 + 8;

  uint32_t v = ue(r);
  if (v > 12) {
    MX_LOGE("log2_max_frame_num_minus4 out of range (0-12): %d", static_cast<int32_t>(v));
    return MX_EFAIL;
  }
  sps->log2_max_frame_num_minus4 = static_cast<int32_t>(v);
  sps->log2_max_frame_num = sps->log2_max_frame_num_minus4 + 4;

  uint32_t poc = ue(r);
  sps->pic_order_cnt_type = static_cast<int32_t>(poc);
  if (poc == 0) {
    v = ue(r);
    if (v > 12) {
      MX_LOGE("log2_max_pic_order_cnt_lsb_minus4 (%d) is out of range", static_cast<int32_t>(v));
      return MX_EFAIL;
    }
    sps->log2_max_pic_order_cnt_lsb_minus4 = static_cast<int32_t>(v);
    sps->log2_max_poc_lsb = sps->log2_max_pic_order_cnt_lsb_minus4 + 4;
  } else if (poc == 1) {
    sps->delta_pic_order_always_zero_flag = bit(r);
    sps->offset_for_non_ref_pic = se(r);
    sps->offset_for_top_to_bottom_field = se(r);
    v = ue(r);
    if (v > 255) {
      MX_LOGE("num_ref_frames_in_pic_order_cnt_cycle overflow %d", static_cast<int32_t>(v));
      return MX_EFAIL;
    }
    sps->num_ref_frames_in_pic_order_cnt_cycle = static_cast<int32_t>(v);
    for (uint32_t i = 0; i < v; ++i)
      sps->offset_for_ref_frame[i] = se(r);
  } else if (poc != 2) {
    MX_LOGE("illegal POC type %d", static_cast<int32_t>(poc));
    return MX_EFAIL;
  }

  v = ue(r);
  if (v > 16) {
    MX_LOGE("too many reference frames %d", static_cast<int32_t>(v));
    return MX_EFAIL;
  }
  sps->max_num_ref_frames = static_cast<int32_t>(v);
  sps->gaps_in_frame_num_value_allowed_flag = bit(r);
  uint32_t w = ue(r);
  uint32_t h = ue(r);
  sps->frame_mbs_only_flag = bit(r);
  if (static_cast<uint64_t>(h) + 1 >= 1073741823u) {
    MX_LOGE("height overflow");
    return MX_EFAIL;
  }
  uint64_t mb_w = static_cast<uint64_t>(w) + 1;
  uint64_t mb_h = (static_cast<uint64_t>(h) + 1) * (2 - sps->frame_mbs_only_flag);
  sps->pic_width_in_mbs_minus1 = static_cast<int32_t>(w);
  sps->pic_height_in_map_units_minus1 = static_cast<int32_t>(h);
  if (!sps->frame_mbs_only_flag)
    sps->mb_adaptive_frame_field_flag = bit(r);
  if (mb_w >= 134217727u || mb_h >= 134217727u) {
    MX_LOGE("mb_width/height overflow");
    return MX_EFAIL;
  }
  sps->mb_width = static_cast<int32_t>(mb_w);
  sps->mb_height = static_cast<int32_t>(mb_h);
  sps->direct_8x8_inference_flag = bit(r);
  if (sps->mb_adaptive_frame_field_flag)
    MX_LOGE("MBAFF support not included; enable it at compile-time.");

  sps->frame_cropping_flag = bit(r);
  if (sps->frame_cropping_flag) {
    uint32_t left = ue(r);
    uint32_t right = ue(r);
    uint32_t top = ue(r);
    uint32_t bottom = ue(r);
    sps->frame_crop_left_offset = static_cast<int32_t>(left);
    sps->frame_crop_right_offset = static_cast<int32_t>(right);
    sps->frame_crop_top_offset = static_cast<int32_t>(top);
    sps->frame_crop_bottom_offset = static_cast<int32_t>(bottom);
    int hsub = (sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2) ? 1 : 0;
    int vsub = sps->chroma_format_idc == 1 ? 1 : 0;
    uint64_t step_x = uint64_t{1} << hsub;
    uint64_t step_y = static_cast<uint64_t>(2 - sps->frame_mbs_only_flag) << vsub;
    if (left > 536870911u / step_x || right > 536870911u / step_x || top > 536870911u / step_y ||
        bottom > 536870911u / step_y ||
        (static_cast<uint64_t>(left) + right) * step_x >= 16 * mb_w ||
        (static_cast<uint64_t>(top) + bottom) * step_y >= 16 * mb_h) {
      MX_LOGE("crop values invalid %d %d %d %d / %d %d", sps->frame_crop_left_offset,
              sps->frame_crop_right_offset, sps->frame_crop_top_offset,
              sps->frame_crop_bottom_offset, static_cast<int32_t>(16 * mb_w),
              static_cast<int32_t>(16 * mb_h));
      return MX_EFAIL;
    }
    sps->crop_left = static_cast<int32_t>(left * step_x);
    sps->crop_right = static_cast<int32_t>(right * step_x);
    sps->crop_top = static_cast<int32_t>(top * step_y);
    sps->crop_bottom = static_cast<int32_t>(bottom * step_y);
  }
  sps->width = 16 * sps->mb_width - sps->crop_left - sps->crop_right;
  sps->height = 16 * sps->mb_height - sps->crop_top - sps->crop_bottom;

  sps->vui_parameters_present_flag = bit(r);
  if (sps->vui_parameters_present_flag && parse_vui(r, sps) < 0)
    return MX_EFAIL;
  int64_t left_bits = mx_bitreader_bits_left(r);
  if (left_bits < 0) {
    MX_LOGW("Overread %s by %d bits", sps->vui_parameters_present_flag ? "VUI" : "sps_t",
            static_cast<int32_t>(-left_bits));
    return MX_EFAIL;
  }
  if (!sps->bitstream_restriction_flag && sps->max_num_ref_frames) {
    sps->max_num_reorder_frames = 15;
    int32_t dpb = max_dpb_mbs(sps->level_idc);
    if (dpb) {
      int64_t n = dpb / (static_cast<int64_t>(sps->mb_width) * sps->mb_height);
      sps->max_num_reorder_frames = n < 15 ? static_cast<int32_t>(n) : 15;
    }
  }
  if (sps->sar_height == 0)
    sps->sar_height = 1;
  return 0;
}

void free_pps(pps_t* pps) {
  if (pps) {
    free(pps->slice_group_ids);
    free(pps);
  }
}

int32_t ceil_log2(uint64_t v) {  // smallest n with 2^n >= v
  int32_t n = 0;
  while ((uint64_t{1} << n) < v)
    ++n;
  return n;
}

int32_t parse_slice_groups(mx_bitreader* r, pps_t* pps, const sps_t* sps) {
  uint32_t type = ue(r);
  pps->slice_group_map_type = static_cast<int32_t>(type);
  MX_LOGE("FMO not supported");
  int32_t groups = pps->num_slice_groups_minus1 + 1;
  if (type == 0) {
    for (int32_t i = 0; i < groups; ++i)
      pps->run_length_minus1[i] = static_cast<int32_t>(ue(r));
  } else if (type == 2) {
    for (int32_t i = 0; i < groups - 1; ++i) {
      pps->top_left[i] = static_cast<int32_t>(ue(r));
      pps->bottom_right[i] = static_cast<int32_t>(ue(r));
    }
  } else if (type >= 3 && type <= 5) {
    pps->slice_group_change_direction_flag = bit(r);
    pps->slice_group_change_rate_minus1 = static_cast<int32_t>(ue(r));
  } else if (type == 6) {
    uint32_t units = ue(r);
    // One id per map unit of the picture: a larger count cannot belong to this stream and
    // would only make the list huge.
    uint64_t map_units = static_cast<uint64_t>(sps->pic_width_in_mbs_minus1 + 1) *
                         static_cast<uint64_t>(sps->pic_height_in_map_units_minus1 + 1);
    if (static_cast<uint64_t>(units) + 1 > map_units)
      return MX_EFAIL;
    pps->pic_size_in_map_units_minus1 = static_cast<int32_t>(units);
    pps->slice_group_ids = static_cast<int32_t*>(malloc((units + 2) * sizeof(int32_t)));
    if (!pps->slice_group_ids)
      return MX_ERECORD_MEM;
    for (uint32_t i = 0; i <= units; ++i)
      pps->slice_group_ids[i] = bits(r, pps->slice_group_id_bits);
    pps->slice_group_ids[units + 1] = -1;
  }
  return 0;
}

}  // namespace

int32_t mx_h264_ps_parse_sps(mx_h264_ps_table* table, mx_bitreader* r) {
  if (!table || !r)
    return MX_EFAIL;
  mx_bitreader begin = *r;
  int32_t profile = bits(r, 8);
  int32_t flags[6];
  for (int32_t& f : flags)
    f = bit(r);
  int32_t reserved = bits(r, 2);
  int32_t level = bits(r, 8);
  uint32_t id = ue(r);
  if (id >= 32) {
    MX_LOGE("sps_id %u out of range", id);
    return MX_EFAIL;
  }
  uint64_t raw_size = raw_size_of(&begin, "sps");
  sps_t* old = table->sps[id];
  if (old && old->raw_size == raw_size && memcmp(old->raw, begin.current, raw_size) == 0) {
    MX_LOGD("sps not changed");
    return 1;
  }
  auto* sps = static_cast<sps_t*>(calloc(1, sizeof(sps_t)));
  if (!sps)
    return MX_ERECORD_MEM;
  memcpy(sps->raw, begin.current, raw_size);
  sps->raw_size = raw_size;
  sps->profile_idc = profile;
  sps->constraint_set0_flag = flags[0];
  sps->constraint_set1_flag = flags[1];
  sps->reserved_zero_2bits = reserved;
  sps->level_idc = level;
  sps->seq_parameter_set_id = static_cast<int32_t>(id);
  for (int i = 0; i < 6; ++i)
    sps->constraint_set_flags |= flags[i] << i;
  sps->time_offset_length = 24;
  sps->video_full_range_flag = -1;
  sps->matrix_coefficients = 2;
  if (parse_sps_body(r, sps) < 0) {
    free(sps);
    return MX_EFAIL;
  }
  if (old) {
    if (table->last_sps == old)
      table->last_sps = nullptr;
    free(old);
  }
  table->sps[id] = sps;
  table->last_sps = sps;
  return 0;
}

int32_t mx_h264_ps_parse_pps(mx_h264_ps_table* table, mx_bitreader* r) {
  if (!table || !r)
    return MX_EFAIL;
  mx_bitreader begin = *r;
  uint32_t id = ue(r);
  if (id >= 256) {
    MX_LOGE("pps_id %u out of range", id);
    return MX_EFAIL;
  }
  uint64_t raw_size = raw_size_of(&begin, "pps");
  pps_t* old = table->pps[id];
  if (old && old->raw_size == raw_size && memcmp(old->raw, begin.current, raw_size) == 0)
    return 1;
  auto* pps = static_cast<pps_t*>(calloc(1, sizeof(pps_t)));
  if (!pps)
    return MX_ERECORD_MEM;
  memcpy(pps->raw, begin.current, raw_size);
  pps->raw_size = raw_size;
  pps->pic_parameter_set_id = static_cast<int32_t>(id);

  uint32_t sps_id = ue(r);
  const sps_t* sps = sps_id < 32 ? table->sps[sps_id] : nullptr;
  if (!sps) {
    MX_LOGE("sps_id %u out of range", sps_id);
    free_pps(pps);
    return MX_EFAIL;
  }
  pps->seq_parameter_set_id = static_cast<int32_t>(sps_id);
  if (sps->bit_depth_luma > 14) {
    MX_LOGE("Invalid luma bit depth=%d", sps->bit_depth_luma);
    free_pps(pps);
    return MX_EFAIL;
  }
  if (sps->bit_depth_luma == 11 || sps->bit_depth_luma == 13) {
    MX_LOGW("Unimplemented luma bit depth=%d", sps->bit_depth_luma);
    free_pps(pps);
    return MX_EFAIL;
  }
  pps->entropy_coding_mode_flag = bit(r);
  pps->bottom_field_pic_order_in_frame_present_flag = bit(r);
  uint32_t groups = ue(r);
  // The slice-group arrays hold 8 groups: the most the standard's profiles allow.
  if (groups > 7) {
    MX_LOGE("slice group count %u out of range", groups + 1);
    free_pps(pps);
    return MX_EFAIL;
  }
  pps->num_slice_groups_minus1 = static_cast<int32_t>(groups);
  pps->slice_group_id_bits = ceil_log2(groups + 1);
  if (groups > 0) {
    int32_t rc = parse_slice_groups(r, pps, sps);
    if (rc < 0) {
      free_pps(pps);
      return rc;
    }
  }
  uint32_t l0 = ue(r);
  uint32_t l1 = ue(r);
  if (l0 > 31 || l1 > 31) {
    MX_LOGE("reference overflow (pps)");
    free_pps(pps);
    return MX_EFAIL;
  }
  pps->num_ref_idx_l0_default_active_minus1 = static_cast<int32_t>(l0);
  pps->num_ref_idx_l1_default_active_minus1 = static_cast<int32_t>(l1);
  pps->ref_count[0] = static_cast<int32_t>(l0 + 1);
  pps->ref_count[1] = static_cast<int32_t>(l1 + 1);
  pps->weighted_pred_flag = bit(r);
  pps->weighted_bipred_idc = bits(r, 2);
  pps->pic_init_qp_minus26 = se(r);
  pps->pic_init_qs_minus26 = se(r);
  pps->chroma_qp_index_offset = se(r);
  int32_t qp_low = -(26 + 6 * sps->bit_depth_luma_minus8);
  if (pps->pic_init_qp_minus26 < qp_low || pps->pic_init_qp_minus26 > 25 ||
      pps->pic_init_qs_minus26 < -26 || pps->pic_init_qs_minus26 > 25) {
    MX_LOGE("pic_init_qp_minus26 %d / pic_init_qs_minus26 %d out of range",
            pps->pic_init_qp_minus26, pps->pic_init_qs_minus26);
    free_pps(pps);
    return MX_EFAIL;
  }
  if (pps->chroma_qp_index_offset < -12 || pps->chroma_qp_index_offset > 12) {
    free_pps(pps);
    return MX_EFAIL;
  }
  pps->init_qp = 26 + pps->pic_init_qp_minus26 + 6 * sps->bit_depth_luma_minus8;
  pps->deblocking_filter_control_present_flag = bit(r);
  pps->constrained_intra_pred_flag = bit(r);
  pps->redundant_pic_cnt_present_flag = bit(r);
  bool constrained_baseline =
      (sps->profile_idc == 66 || sps->profile_idc == 77 || sps->profile_idc == 88) &&
      (sps->constraint_set_flags & 0x7) != 0;
  if (rbsp_bits_left(r) > 0 && !constrained_baseline) {
    pps->transform_8x8_mode_flag = bit(r);
    pps->pic_scaling_matrix_present_flag = bit(r);
    if (pps->pic_scaling_matrix_present_flag) {
      int n = 6 + (pps->transform_8x8_mode_flag ? (sps->chroma_format_idc == 3 ? 6 : 2) : 0);
      scaling_matrices(r, n, pps->pic_scaling_list_present_flag, pps->ScalingList4x4,
                       pps->ScalingList8x8);
    }
    pps->second_chroma_qp_index_offset = se(r);
    if (pps->second_chroma_qp_index_offset < -12 || pps->second_chroma_qp_index_offset > 12) {
      free_pps(pps);
      return MX_EFAIL;
    }
  } else {
    pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
  }
  if (old) {
    if (table->last_pps == old)
      table->last_pps = nullptr;
    free_pps(old);
  }
  table->pps[id] = pps;
  table->last_pps = pps;
  return 0;
}

sps_t* mx_h264_ps_sps_by_id(const mx_h264_ps_table* table, uint32_t id) {
  return table && id < 32 ? table->sps[id] : nullptr;
}

pps_t* mx_h264_ps_pps_by_id(const mx_h264_ps_table* table, uint32_t id) {
  return table && id < 256 ? table->pps[id] : nullptr;
}

void mx_h264_ps_clear(mx_h264_ps_table* table) {
  if (!table)
    return;
  for (sps_t*& s : table->sps) {
    free(s);
    s = nullptr;
  }
  for (pps_t*& p : table->pps) {
    free_pps(p);
    p = nullptr;
  }
  table->last_pps = nullptr;
  table->last_sps = nullptr;
}
