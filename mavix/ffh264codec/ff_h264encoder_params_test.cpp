#include "ffh264codec/ff_h264encoder_params.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "media/mx_media_frame.h"

namespace {

TEST(Ff264encTables, ColourSpaceOfEngineFormat) {
  const std::pair<int32_t, int32_t> rows[] = {
      {1, X264_CSP_BGRA},  {4, X264_CSP_RGB},   {5, X264_CSP_BGR},     {6, X264_CSP_I420},
      {7, X264_CSP_I422},  {8, X264_CSP_I444},  {9, X264_CSP_NV12},    {11, X264_CSP_NV16},
      {13, X264_CSP_YV12}, {14, X264_CSP_YV16}, {15, X264_CSP_YV24},   {21, X264_CSP_I420},
      {22, X264_CSP_I422}, {23, X264_CSP_I444}, {24, X264_CSP_NV12},   {0, X264_CSP_NONE},
      {2, X264_CSP_NONE},  {3, X264_CSP_NONE},  {10, X264_CSP_NONE},   {12, X264_CSP_NONE},
      {25, X264_CSP_NONE}, {-1, X264_CSP_NONE}, {1000, X264_CSP_NONE},
  };
  for (auto [format, csp] : rows)
    EXPECT_EQ(mx_ff264enc_csp_of_format(format), csp) << format;
}

TEST(Ff264encTables, EncodeSizeAndCrop) {
  struct Row {
    const char* name;
    int32_t format, width, height, left, top, right, bottom;
    int32_t encode_format;
    uint32_t ew, eh, cr, cb, cw, ch;
    bool convert;
  };
  const Row rows[] = {
      {"crop bottom 8", 6, 1280, 720, 0, 0, 0, 8, 6, 1280, 720, 0, 8, 1280, 712, false},
      {"crop bottom 7: 713 -> 712", 6, 1280, 720, 0, 0, 0, 7, 6, 1280, 720, 0, 8, 1280, 712, false},
      {"crop right 17", 6, 1280, 720, 0, 0, 17, 0, 6, 1264, 720, 2, 0, 1262, 720, false},
      {"odd size", 6, 641, 361, 0, 0, 0, 0, 6, 640, 360, 0, 0, 640, 360, false},
      {"left and top crop fit", 6, 1280, 720, 16, 8, 0, 0, 6, 1264, 712, 0, 0, 1264, 712, false},
      {"padding past the frame", 6, 1280, 720, 3, 0, 1, 0, 6, 1278, 720, 2, 0, 1276, 720, true},
      {"other format", 2, 640, 360, 0, 0, 0, 0, 6, 640, 360, 0, 0, 640, 360, true},
      {"crop larger than frame", 6, 64, 64, 0, 0, 100, 0, 6, 4, 64, 4, 0, 0, 64, false},
  };
  for (const Row& r : rows) {
    mx_video_format f = mx_video_format_make(r.format, r.width, r.height);
    f.crop_left = r.left;
    f.crop_top = r.top;
    f.crop_right = r.right;
    f.crop_bottom = r.bottom;
    mx_ff264enc_geometry g = mx_ff264enc_geometry_of(f, r.encode_format);
    EXPECT_EQ(g.encode_width, r.ew) << r.name;
    EXPECT_EQ(g.encode_height, r.eh) << r.name;
    EXPECT_EQ(g.crop[0], 0u) << r.name;
    EXPECT_EQ(g.crop[1], 0u) << r.name;
    EXPECT_EQ(g.crop[2], r.cr) << r.name;
    EXPECT_EQ(g.crop[3], r.cb) << r.name;
    EXPECT_EQ(g.cropped_width, r.cw) << r.name;
    EXPECT_EQ(g.cropped_height, r.ch) << r.name;
    EXPECT_EQ(g.convert, r.convert) << r.name;
  }
}

TEST(Ff264encTables, CropOriginOffsetPerPlane) {
  struct Row {
    int32_t csp;
    int plane;
    int64_t expected;  // crop left 10, top 6, stride 100
  };
  const Row rows[] = {
      {X264_CSP_I420, 0, 610}, {X264_CSP_I420, 1, 305}, {X264_CSP_I420, 2, 305},
      {X264_CSP_I422, 1, 605}, {X264_CSP_I444, 2, 610}, {X264_CSP_NV12, 1, 310},
      {X264_CSP_NV16, 1, 610}, {X264_CSP_BGRA, 0, 640}, {X264_CSP_RGB, 0, 630},
  };
  for (const Row& r : rows)
    EXPECT_EQ(mx_ff264enc_plane_offset(r.csp, r.plane, 10, 6, 100), r.expected)
        << r.csp << "/" << r.plane;
}

TEST(Ff264encTables, VbvTimeFactor) {
  const std::pair<int32_t, float> rows[] = {{-5, 0.3f},  {0, 0.3f},     {10, 0.3f},   {30, 0.3f},
                                            {500, 5.0f}, {1000, 10.0f}, {1001, 10.0f}};
  for (auto [t, f] : rows)
    EXPECT_FLOAT_EQ(mx_ff264enc_vbv_factor(t), f) << t;
}

mx_ff264enc_config ff264enc_test_config(uint32_t rate_ctrl, int32_t qp_min, int32_t qp_max) {
  mx_ff264enc_config c{};
  c.csp = X264_CSP_I420;
  c.encode_width = 1280;
  c.encode_height = 720;
  c.crop[3] = 8;
  c.bitrate = 1000;
  c.fps = 30;
  c.gop = 300;
  c.gf_gop = 30;
  c.sp_gop = 4;
  c.qp_min = qp_min;
  c.qp_max = qp_max;
  c.complexity = 1;
  c.rate_ctrl = rate_ctrl;
  c.profile = 100;
  return c;
}

TEST(Ff264encParams, RateControlSettings) {
  struct Row {
    const char* name;
    uint32_t rate_ctrl;
    int32_t vbv_time, qp_min, qp_max;
    int rc_method, qp_constant, encode_mode, refs, aq_off, vbv_buffer, out_min, out_max, allow_drop;
  };
  const Row rows[] = {
      {"constant QP from the bounds", 7, 0, 10, 40, X264_RC_CQP, 25, 1, 3, 1, 4000, 10, 40, 1},
      {"strict bounds forced", 1, 0, 0, 40, X264_RC_ABR, -2, 1, 3, 1, 4000, 35, 45, 1},
      {"strict upper bound above 45", 1, 0, 20, 50, X264_RC_ABR, -2, 1, 3, 1, 4000, 35, 45, 1},
      {"strict bounds kept", 1, 0, 20, 40, X264_RC_ABR, -2, 1, 3, 1, 4000, 20, 40, 1},
      {"plain", 2, 500, 20, 40, X264_RC_ABR, -2, 0, 3, 0, 300, 20, 40, 1},
      {"vbv_time 500", 4, 500, 20, 40, X264_RC_ABR, -2, 2, 3, 0, 5000, 20, 40, 1},
      {"vbv_time 10", 4, 10, 20, 40, X264_RC_ABR, -2, 2, 3, 0, 300, 20, 40, 1},
      {"feedback refs", 6, 2000, 20, 40, X264_RC_ABR, -2, 3, 16, 0, 10000, 20, 40, 1},
      {"other", 9, 500, 20, 40, X264_RC_ABR, -2, 0, 3, 0, 300, 20, 40, 1},
      {"equal bounds keep every frame", 2, 0, 30, 30, X264_RC_ABR, -2, 0, 3, 0, 300, 30, 30, 0},
      {"bounds clamped", 2, 0, -4, 70, X264_RC_ABR, -2, 0, 3, 0, 300, 0, 51, 1},
      {"max raised to min", 2, 0, 40, 20, X264_RC_ABR, -2, 0, 3, 0, 300, 40, 40, 0},
  };
  for (const Row& r : rows) {
    mx_ff264enc_config c = ff264enc_test_config(r.rate_ctrl, r.qp_min, r.qp_max);
    c.vbv_time = r.vbv_time;
    x264_param_t p;
    x264_param_default(&p);
    const int default_aq = p.rc.i_aq_mode;
    mx_ff264enc_added_params a;
    mx_ff264enc_build_params(c, &p, &a);
    EXPECT_EQ(p.rc.i_rc_method, r.rc_method) << r.name;
    if (r.qp_constant != -2) {
      EXPECT_EQ(p.rc.i_qp_constant, r.qp_constant) << r.name;
      EXPECT_FLOAT_EQ(p.rc.f_ip_factor, 1.0f) << r.name;
      EXPECT_FLOAT_EQ(p.rc.f_pb_factor, 1.0f) << r.name;
    }
    EXPECT_EQ(a.i_encode_mode, r.encode_mode) << r.name;
    EXPECT_EQ(p.i_frame_reference, r.refs) << r.name;
    EXPECT_EQ(p.rc.i_aq_mode, r.aq_off ? 0 : default_aq) << r.name;
    EXPECT_EQ(p.rc.i_vbv_buffer_size, r.vbv_buffer) << r.name;
    EXPECT_EQ(p.rc.i_vbv_max_bitrate, 1000) << r.name;
    EXPECT_EQ(p.rc.i_qp_min, r.out_min) << r.name;
    EXPECT_EQ(p.rc.i_qp_max, r.out_max) << r.name;
    EXPECT_EQ(a.b_allow_frame_drop, r.allow_drop) << r.name;
    if (r.rate_ctrl == 1) {
      EXPECT_EQ(p.rc.i_qp_step, 4) << r.name;
    }
    EXPECT_EQ(p.i_width, 1280) << r.name;
    EXPECT_EQ(p.i_height, 720) << r.name;
    EXPECT_EQ(p.crop_rect.i_bottom, 8u) << r.name;
    EXPECT_EQ(p.i_threads, 1) << r.name;
    EXPECT_EQ(p.b_annexb, 1) << r.name;
    EXPECT_EQ(a.gop_period, 300u) << r.name;
    EXPECT_EQ(a.gf_period, 30u) << r.name;
    EXPECT_EQ(a.sp_period, 4u) << r.name;
  }
}

TEST(Ff264encParams, ComplexityAndProfile) {
  struct Row {
    const char* name;
    uint32_t complexity, rate_ctrl, profile;
    int subme, me, mixed, added_complexity, cabac, t8x8, intra, trellis;  // -1: default kept
  };
  const int i4 = X264_ANALYSE_I4x4;
  const int i48 = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;
  const Row rows[] = {
      {"effort 0", 0, 2, 100, 3, X264_ME_HEX, 1, 2, 1, -1, i4, -1},
      {"effort 0, setting 3", 0, 3, 100, 3, X264_ME_HEX, 1, 2, 1, 1, i48, 0},
      {"effort 2", 2, 2, 100, 0, X264_ME_DIA, -1, 0, 1, -1, i4, -1},
      {"effort 1", 1, 2, 100, 0, X264_ME_DIA, -1, 1, 1, -1, i4, -1},
      {"effort 5", 5, 2, 100, 0, X264_ME_DIA, -1, 1, 1, -1, i4, -1},
      {"main", 1, 2, 77, 0, X264_ME_DIA, -1, 1, 1, 0, i4, -1},
      {"baseline", 1, 2, 66, 0, X264_ME_DIA, -1, 1, 0, 0, i4, -1},
      {"baseline, effort 0, setting 3", 0, 3, 66, 3, X264_ME_HEX, 1, 2, 0, 0, i48, 0},
  };
  x264_param_t defaults;
  x264_param_default(&defaults);
  for (const Row& r : rows) {
    mx_ff264enc_config c = ff264enc_test_config(r.rate_ctrl, 20, 40);
    c.complexity = r.complexity;
    c.profile = r.profile;
    x264_param_t p;
    mx_ff264enc_added_params a;
    mx_ff264enc_build_params(c, &p, &a);
    EXPECT_EQ(p.analyse.i_subpel_refine, r.subme) << r.name;
    EXPECT_EQ(p.analyse.i_me_method, r.me) << r.name;
    EXPECT_EQ(p.analyse.b_mixed_references,
              r.mixed < 0 ? defaults.analyse.b_mixed_references : r.mixed)
        << r.name;
    EXPECT_EQ(a.i_complexity, r.added_complexity) << r.name;
    EXPECT_EQ(p.b_cabac, r.cabac) << r.name;
    EXPECT_EQ(p.analyse.b_transform_8x8, r.t8x8 < 0 ? defaults.analyse.b_transform_8x8 : r.t8x8)
        << r.name;
    EXPECT_EQ(p.analyse.intra, static_cast<unsigned>(r.intra)) << r.name;
    EXPECT_EQ(p.analyse.inter, static_cast<unsigned>(X264_ANALYSE_I4x4 | X264_ANALYSE_PSUB16x16))
        << r.name;
    EXPECT_EQ(p.analyse.i_trellis, r.trellis < 0 ? defaults.analyse.i_trellis : r.trellis)
        << r.name;
  }
}

TEST(Ff264encTables, PictureTypeOfEngineFrameType) {
  struct Row {
    int32_t engine;
    int32_t i_type, level;
  };
  const Row rows[] = {{0, X264_TYPE_IDR, 2},  {1, X264_TYPE_P, 3}, {2, X264_TYPE_P, 0},
                      {3, X264_TYPE_P, 1},    {4, X264_TYPE_P, 2}, {5, X264_TYPE_AUTO, 0},
                      {-1, X264_TYPE_AUTO, 0}};
  for (const Row& r : rows) {
    mx_ff264enc_picture_type t = mx_ff264enc_picture_type_of(r.engine);
    EXPECT_EQ(t.i_type, r.i_type) << r.engine;
    EXPECT_EQ(t.curr_level, r.level) << r.engine;
  }
}

TEST(Ff264encTables, LevelTagsAfterEachFrameType) {
  struct Row {
    const char* name;
    std::vector<int32_t> types;
    std::array<uint8_t, 4> tags;
  };
  const Row rows[] = {
      {"I, GF, I", {0, 4, 0}, {2, 2, 2, 2}},
      {"then SP", {0, 4, 0, 3}, {1, 1, 2, 1}},
      {"SP then non-reference P", {0, 3, 2}, {1, 1, 2, 1}},
      {"reference P", {0, 3, 1}, {1, 1, 2, 3}},
      {"GF after SP", {3, 4}, {2, 2, 2, 2}},
      {"unknown type", {9}, {0, 2, 2, 0}},
  };
  for (const Row& r : rows) {
    uint8_t tags[4] = {2, 2, 2, 2};
    for (int32_t t : r.types)
      mx_ff264enc_update_level_tags(tags, t);
    EXPECT_EQ((std::array<uint8_t, 4>{tags[0], tags[1], tags[2], tags[3]}), r.tags) << r.name;
  }
  // An SP frame after I, GF, I: the next non-reference P picture (level 0) carries tag 1.
  uint8_t tags[4] = {2, 2, 2, 2};
  for (int32_t t : {0, 4, 0, 3})
    mx_ff264enc_update_level_tags(tags, t);
  EXPECT_EQ(tags[mx_ff264enc_picture_type_of(2).curr_level], 1);
}

}  // namespace
