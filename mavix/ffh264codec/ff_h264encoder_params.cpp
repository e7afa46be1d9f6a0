#include "ffh264codec/ff_h264encoder_params.h"

#include <algorithm>

#include "media/mx_media_frame.h"

int32_t mx_ff264enc_csp_of_format(int32_t format) {
  switch (format) {
    case 1:
      return X264_CSP_BGRA;
    case 4:
      return X264_CSP_RGB;
    case 5:
      return X264_CSP_BGR;
    case 6:
    case 21:
      return X264_CSP_I420;
    case 7:
    case 22:
      return X264_CSP_I422;
    case 8:
    case 23:
      return X264_CSP_I444;
    case 9:
    case 24:
      return X264_CSP_NV12;
    case 11:
      return X264_CSP_NV16;
    case 13:
      return X264_CSP_YV12;
    case 14:
      return X264_CSP_YV16;
    case 15:
      return X264_CSP_YV24;
    default:
      return X264_CSP_NONE;
  }
}

mx_ff264enc_geometry mx_ff264enc_geometry_of(const mx_video_format& f, int32_t encode_format) {
  mx_ff264enc_geometry g{};
  const int64_t w = std::max<int64_t>(0, int64_t{f.width} - f.crop_left - f.crop_right);
  const int64_t h = std::max<int64_t>(0, int64_t{f.height} - f.crop_top - f.crop_bottom);
  g.cropped_width = static_cast<uint32_t>(w & ~int64_t{1});
  g.cropped_height = static_cast<uint32_t>(h & ~int64_t{1});
  // Right and bottom padding stays even and below a macroblock; x264 crops it off again.
  g.crop[2] = static_cast<uint32_t>(std::max(0, f.crop_right) + 1) & 14u;
  g.crop[3] = static_cast<uint32_t>(std::max(0, f.crop_bottom) + 1) & 14u;
  g.encode_width = g.cropped_width + g.crop[2];
  g.encode_height = g.cropped_height + g.crop[3];
  // In place, x264 reads the encode size from the crop origin on: the frame must hold it.
  const int64_t avail_w = int64_t{f.width} - std::max(0, f.crop_left);
  const int64_t avail_h = int64_t{f.height} - std::max(0, f.crop_top);
  g.convert = avail_w < g.encode_width || avail_h < g.encode_height || encode_format != f.format;
  return g;
}

float mx_ff264enc_vbv_factor(int32_t vbv_time) {
  if (vbv_time <= 0)
    return 0.3f;
  if (vbv_time > 1000)
    return 10.0f;
  return static_cast<float>(std::max(vbv_time, 30)) / 100.0f;
}

void mx_ff264enc_build_params(const mx_ff264enc_config& c,
                              x264_param_t* p,
                              mx_ff264enc_added_params* added) {
  x264_param_default(p);
  *added = {};
  p->i_csp = c.csp;
  p->i_width = static_cast<int>(c.encode_width);
  p->i_height = static_cast<int>(c.encode_height);
  p->crop_rect.i_left = c.crop[0];
  p->crop_rect.i_top = c.crop[1];
  p->crop_rect.i_right = c.crop[2];
  p->crop_rect.i_bottom = c.crop[3];
  p->rc.i_rc_method = X264_RC_ABR;
  p->rc.i_bitrate = static_cast<int>(c.bitrate);
  p->i_fps_num = c.fps;
  p->i_fps_den = 1;
  // A fixed frame rate: without it x264 holds every frame back by one.
  p->b_vfr_input = 0;
  p->i_frame_reference = 3;
  p->analyse.b_psnr = 0;
  p->analyse.b_ssim = 0;
  p->b_annexb = 1;
  p->analyse.b_weighted_bipred = 0;
  p->i_threads = 1;
  p->i_lookahead_threads = 1;
  p->vui.b_fullrange = c.full_range;
  added->gop_period = c.gop;
  added->gf_period = c.gf_gop;
  added->sp_period = c.sp_gop;

  int32_t qp_min = std::clamp(c.qp_min, 0, 51);
  int32_t qp_max = std::min(std::max(c.qp_max, qp_min), 51);

  float factor = 0.3f;
  bool strict = false;
  bool aq_off = false;
  switch (c.rate_ctrl) {
    case 1:
      added->i_encode_mode = 1;
      p->rc.i_qp_step = 4;
      factor = 4.0f;
      strict = aq_off = true;
      break;
    case 2:
      added->i_encode_mode = 0;
      break;
    case 4:
      added->i_encode_mode = 2;
      factor = mx_ff264enc_vbv_factor(c.vbv_time);
      break;
    case 6:
      added->i_encode_mode = 3;
      p->i_frame_reference = 16;
      factor = mx_ff264enc_vbv_factor(c.vbv_time);
      break;
    case 7:
      added->i_encode_mode = 1;
      p->rc.i_rc_method = X264_RC_CQP;
      p->rc.f_ip_factor = 1.0f;
      p->rc.f_pb_factor = 1.0f;
      p->rc.i_qp_constant = (qp_min + qp_max + 1) / 2;
      factor = 4.0f;
      strict = aq_off = true;
      break;
    default:
      added->i_encode_mode = 0;
      break;
  }
  added->b_allow_frame_drop = qp_max != qp_min;
  if (strict && !(qp_min >= 1 && qp_min <= 45 && qp_max >= qp_min && qp_max <= 45)) {
    qp_min = 35;
    qp_max = 45;
  }
  p->rc.i_qp_min = qp_min;
  p->rc.i_qp_max = qp_max;

  p->b_cabac = 1;
  p->analyse.inter = X264_ANALYSE_I4x4 | X264_ANALYSE_PSUB16x16;
  p->analyse.intra = X264_ANALYSE_I4x4;
  if (c.complexity == 0) {
    p->analyse.i_subpel_refine = 3;
    p->analyse.b_mixed_references = 1;
    p->analyse.i_me_method = X264_ME_HEX;
    added->i_complexity = 2;
    if (c.rate_ctrl == 3) {
      p->analyse.i_trellis = 0;
      p->analyse.b_transform_8x8 = 1;
      p->analyse.intra = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;
    }
  } else {
    p->analyse.i_subpel_refine = 0;
    p->analyse.i_me_method = X264_ME_DIA;
    added->i_complexity = c.complexity == 2 ? 0 : 1;
  }
  if (c.profile == 77) {
    p->analyse.b_transform_8x8 = 0;
  } else if (c.profile == 66) {
    p->analyse.b_transform_8x8 = 0;
    p->b_cabac = 0;
  }
  if (aq_off)
    p->rc.i_aq_mode = 0;
  p->rc.i_vbv_max_bitrate = static_cast<int>(c.bitrate);
  p->rc.i_vbv_buffer_size = static_cast<int>(static_cast<float>(c.bitrate) * factor);
  p->i_encode_mode = added->i_encode_mode;
  p->gop_period = static_cast<int>(added->gop_period);
  p->gf_period = static_cast<int>(added->gf_period);
  p->sp_period = static_cast<int>(added->sp_period);
  p->i_complexity = added->i_complexity;
  p->b_allow_frame_drop = added->b_allow_frame_drop;
}

mx_ff264enc_picture_type mx_ff264enc_picture_type_of(int32_t t) {
  switch (t) {
    case 0:
      return {X264_TYPE_IDR, 2};
    case 1:
      return {X264_TYPE_P, 3};
    case 2:
      return {X264_TYPE_P, 0};
    case 3:
      return {X264_TYPE_P, 1};
    case 4:
      return {X264_TYPE_P, 2};
    default:
      return {X264_TYPE_AUTO, 0};
  }
}

void mx_ff264enc_update_level_tags(uint8_t tags[4], int32_t t) {
  if (t == 2)
    return;
  if (t == 1) {
    tags[3] = 3;
    return;
  }
  const int32_t level = mx_ff264enc_picture_type_of(t).curr_level;
  for (int32_t i = 0; i <= level; ++i)
    tags[i] = static_cast<uint8_t>(level);
  tags[3] = static_cast<uint8_t>(level);
}

int64_t mx_ff264enc_plane_offset(int32_t csp,
                                 int plane,
                                 int32_t crop_left,
                                 int32_t crop_top,
                                 int32_t stride) {
  int64_t x = crop_left;
  int64_t y = crop_top;
  switch (csp) {
    case X264_CSP_BGRA:
      x *= 4;
      break;
    case X264_CSP_RGB:
    case X264_CSP_BGR:
      x *= 3;
      break;
    case X264_CSP_I420:
    case X264_CSP_YV12:
      if (plane > 0) {
        x /= 2;
        y /= 2;
      }
      break;
    case X264_CSP_I422:
    case X264_CSP_YV16:
      if (plane > 0)
        x /= 2;
      break;
    case X264_CSP_NV12:
      // Interleaved chroma: half the pixels, two bytes each.
      if (plane > 0) {
        x = x / 2 * 2;
        y /= 2;
      }
      break;
    case X264_CSP_NV16:
      if (plane > 0)
        x = x / 2 * 2;
      break;
    default:
      break;
  }
  return x + y * stride;
}
