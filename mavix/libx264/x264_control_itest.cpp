// The engine's run-time control of its x264: feedback marks steer which frames later ones may
// refer to, the QP setters move the coded QP at once, and the getters describe the frame last
// encoded. Every stream still decodes to the encoder's own reconstruction.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <x264.h>

#include "libx264/x264_test_stream.h"

namespace {

constexpr int kX264cWidth = 176;
constexpr int kX264cHeight = 144;

struct X264cOpen {
  int rc_method = X264_RC_CQP;
  int qp = 30;
  int bitrate = 300;
  int refs = 5;
  float ip_factor = 1.4f;
  int qp_min = 0, qp_max = 51;
  int noise = 0;  // pictures of random samples instead of screen content
};

struct X264cFrame {
  int size;
  int qp;  // frame QP from the output picture
  int type;
  int cur_poc, ref_poc;
};

class X264cEncoder {
 public:
  explicit X264cEncoder(const X264cOpen& o) : noise_(o.noise) {
    x264_param_t param;
    x264_param_default(&param);
    param.i_csp = X264_CSP_I420;
    param.i_width = kX264cWidth;
    param.i_height = kX264cHeight;
    param.b_full_recon = 1;
    param.b_vfr_input = 0;
    param.b_annexb = 1;
    param.i_frame_reference = o.refs;
    param.rc.i_rc_method = o.rc_method;
    param.rc.i_qp_constant = o.qp;
    param.rc.i_bitrate = o.bitrate;
    param.rc.f_ip_factor = o.ip_factor;
    param.rc.i_qp_min = o.qp_min;
    param.rc.i_qp_max = o.qp_max;
    param.rc.i_aq_mode = X264_AQ_NONE;
    param.analyse.i_subpel_refine = 1;
    param.analyse.i_me_method = X264_ME_DIA;
    param.i_fps_num = 30;
    param.i_fps_den = 1;
    param.i_log_level = X264_LOG_ERROR;
    enc_ = x264_encoder_open(&param);
  }
  ~X264cEncoder() {
    if (enc_)
      x264_encoder_close(enc_);
  }
  X264cEncoder(const X264cEncoder&) = delete;
  X264cEncoder& operator=(const X264cEncoder&) = delete;

  x264_t* get() const { return enc_; }

  // Level 3 (an ordinary reference) unless told otherwise; the first picture is level 2.
  X264cFrame encode(int forced_type = X264_TYPE_AUTO, int level = 3) {
    if (noise_) {
      yuv_.resize(static_cast<size_t>(kX264cWidth * kX264cHeight * 3 / 2));
      for (uint8_t& b : yuv_) {
        seed_ = seed_ * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed_ >> 24);
      }
    } else {
      x264_test_fill(yuv_, kX264cWidth, kX264cHeight, index_);
    }
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = yuv_.data();
    in.img.plane[1] = yuv_.data() + kX264cWidth * kX264cHeight;
    in.img.plane[2] = in.img.plane[1] + (kX264cWidth / 2) * (kX264cHeight / 2);
    in.img.i_stride[0] = kX264cWidth;
    in.img.i_stride[1] = in.img.i_stride[2] = kX264cWidth / 2;
    in.i_pts = index_++;
    in.i_type = forced_type;
    in.curr_level = index_ == 1 ? 2 : level;
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    X264cFrame f{};
    f.size = x264_encoder_encode(enc_, &nals, &count, &in, &out);
    if (f.size <= 0)
      return f;
    std::vector<uint8_t> unit;
    for (int k = 0; k < count; ++k)
      unit.insert(unit.end(), nals[k].p_payload, nals[k].p_payload + nals[k].i_payload);
    units_.push_back(std::move(unit));
    recon_.push_back(x264_test_recon(out, kX264cWidth, kX264cHeight));
    f.qp = out.i_qpplus1 - 1;
    f.type = out.i_type;
    f.cur_poc = x264_encoder_cur_poc(enc_);
    f.ref_poc = x264_encoder_ref_poc(enc_);
    return f;
  }

  // The whole stream decodes without an error to the reconstruction of every frame.
  void expect_decodes_to_reconstruction() const {
    std::string error;
    std::vector<X264TestPlanes> decoded = x264_test_decode(units_, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(decoded.size(), recon_.size());
    for (size_t i = 0; i < decoded.size(); ++i)
      EXPECT_TRUE(decoded[i].y == recon_[i].y && decoded[i].u == recon_[i].u &&
                  decoded[i].v == recon_[i].v)
          << "frame " << i;
  }

 private:
  x264_t* enc_ = nullptr;
  int noise_ = 0;
  int index_ = 0;
  uint32_t seed_ = 12345;
  std::vector<uint8_t> yuv_;
  std::vector<std::vector<uint8_t>> units_;
  std::vector<X264TestPlanes> recon_;
};

// A step is an encode (kX264cEncode) or a lost mark for that POC; `refs` holds the first list-0
// reference POC of every encoded frame in order (-1: none).
constexpr int kX264cEncode = -1;

struct X264cLostCase {
  const char* name;
  std::vector<int> steps;
  std::vector<int> refs;
};

// Each P frame is coded from the one before it (POC 2 from 0, 4 from 2 ...); the store holds
// five references.
const X264cLostCase kX264cLostCases[] = {
    {"no_mark", {-1, -1, -1, -1, -1, -1}, {-1, 0, 2, 4, 6, 8}},
    // 2, 4 and 6 in the store, and 8 (the frame last encoded, coded from 6), all go.
    {"chain_from_oldest", {-1, -1, -1, -1, -1, 2, -1}, {-1, 0, 2, 4, 6, 0}},
    {"chain_from_middle", {-1, -1, -1, -1, -1, 6, -1}, {-1, 0, 2, 4, 6, 4}},
    {"frame_last_encoded", {-1, -1, -1, -1, -1, 8, -1}, {-1, 0, 2, 4, 6, 6}},
    {"unknown_poc", {-1, -1, -1, -1, -1, 99, -1}, {-1, 0, 2, 4, 6, 8}},
    // The second mark for 6 finds it marked and 10 (coded from 4) unrelated: nothing changes.
    {"repeated_mark", {-1, -1, -1, -1, -1, 6, -1, 6, -1}, {-1, 0, 2, 4, 6, 4, 10}},
    // Marks after the IDR, whose buffer records no reference of its own: 0 goes with all.
    {"idr_lost_forces_idr", {-1, -1, -1, 0, -1}, {-1, 0, 2, -1}},
};

class X264cLostMarks : public testing::TestWithParam<X264cLostCase> {};

TEST_P(X264cLostMarks, LaterFramesReferOnlyToUnmarkedFrames) {
  const X264cLostCase& c = GetParam();
  X264cEncoder enc(X264cOpen{});
  ASSERT_NE(enc.get(), nullptr);
  std::vector<int> refs;
  std::vector<int> types;
  for (int step : c.steps) {
    if (step != kX264cEncode) {
      x264_encoder_mark_lost(enc.get(), step);
      continue;
    }
    X264cFrame f = enc.encode();
    ASSERT_GT(f.size, 0);
    refs.push_back(f.ref_poc);
    types.push_back(f.type);
  }
  EXPECT_EQ(refs, c.refs);
  // With nothing left to refer to, the next frame is an IDR.
  EXPECT_EQ(types.back() == X264_TYPE_IDR, c.refs.back() == -1);
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Marks,
                         X264cLostMarks,
                         testing::ValuesIn(kX264cLostCases),
                         [](const testing::TestParamInfo<X264cLostCase>& i) {
                           return i.param.name;
                         });

TEST(X264cGetters, DescribeTheFrameLastEncoded) {
  X264cEncoder enc(X264cOpen{});
  ASSERT_NE(enc.get(), nullptr);
  EXPECT_EQ(x264_encoder_qp_avg(nullptr), 0.0f);
  EXPECT_EQ(x264_encoder_qp_avg(enc.get()), 0.0f) << "before the first frame";
  EXPECT_EQ(x264_encoder_frame_priority(enc.get(), 0), -1) << "before the first frame";
  for (int i = 0; i < 4; ++i) {
    X264cFrame f = enc.encode();
    ASSERT_GT(f.size, 0);
    EXPECT_EQ(f.cur_poc, 2 * i);
    EXPECT_EQ(f.ref_poc, i == 0 ? -1 : 2 * (i - 1));
    // Constant QP without adaptive quantisation: every macroblock at the frame QP.
    EXPECT_EQ(x264_encoder_qp_avg(enc.get()), static_cast<float>(f.qp));
    EXPECT_EQ(x264_encoder_frame_priority(enc.get(), f.cur_poc), 1);
    EXPECT_EQ(x264_encoder_frame_priority(enc.get(), 2 * i + 1), -1);
    if (i > 0) {
      EXPECT_EQ(x264_encoder_frame_priority(enc.get(), 2 * (i - 1)), 1) << "held reference";
    }
  }
}

// An IDR forced in the middle of a stream starts the input numbering over: POC 0, then 2.
TEST(X264cEncodeCall, ForcedIdrRestartsThePictureOrder) {
  X264cEncoder enc(X264cOpen{});
  ASSERT_NE(enc.get(), nullptr);
  std::vector<int> pocs;
  for (int i = 0; i < 6; ++i) {
    X264cFrame f = enc.encode(i == 3 ? X264_TYPE_IDR : X264_TYPE_AUTO);
    ASSERT_GT(f.size, 0);
    pocs.push_back(f.cur_poc);
    EXPECT_EQ(f.type == X264_TYPE_IDR, i == 0 || i == 3) << i;
  }
  EXPECT_EQ(pocs, (std::vector<int>{0, 2, 4, 0, 2, 4}));
  enc.expect_decodes_to_reconstruction();
}

struct X264cConstCase {
  const char* name;
  int open_qp;
  float ip_factor;
  int set_qp;
  int want_p, want_idr;
};

// The I constant is trunc(qp - 6 log2(ip factor) + 0.5) clipped to 0..69.
const X264cConstCase kX264cConstCases[] = {
    {"raise_with_ip_offset", 26, 1.4f, 36, 36, 33},
    {"lower_without_offset", 40, 1.0f, 20, 20, 20},
    {"offset_above_qp", 30, 2.0f, 2, 2, 0},
};

class X264cConstant : public testing::TestWithParam<X264cConstCase> {};

TEST_P(X264cConstant, NextFramesTakeTheNewConstants) {
  const X264cConstCase& c = GetParam();
  X264cOpen o;
  o.qp = c.open_qp;
  o.ip_factor = c.ip_factor;
  X264cEncoder enc(o);
  ASSERT_NE(enc.get(), nullptr);
  ASSERT_GT(enc.encode().size, 0);
  X264cFrame before = enc.encode();
  EXPECT_EQ(before.qp, c.open_qp);
  // Constant-QP x264 narrows the QP range to its constants at open; widen it as the adaptor's
  // 'qp_c' does, so the constants alone decide.
  x264_encoder_update_qp_min(enc.get(), 0);
  x264_encoder_update_qp_max(enc.get(), 51);
  x264_encoder_update_qp_constant(enc.get(), c.set_qp);
  X264cFrame p = enc.encode();
  EXPECT_EQ(p.type, X264_TYPE_P);
  EXPECT_EQ(p.qp, c.want_p);
  X264cFrame idr = enc.encode(X264_TYPE_IDR);
  EXPECT_EQ(idr.type, X264_TYPE_IDR);
  EXPECT_EQ(idr.qp, c.want_idr);
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Setter,
                         X264cConstant,
                         testing::ValuesIn(kX264cConstCases),
                         [](const testing::TestParamInfo<X264cConstCase>& i) {
                           return i.param.name;
                         });

struct X264cBoundCase {
  const char* name;
  int bitrate;  // kbit/s for noise pictures: 20 starves the rate control, 20000 floods it
  int set_min;  // -1: not set
  int set_max;  // -1: not set
  int lo, hi;   // every frame's QP after the change
};

const X264cBoundCase kX264cBoundCases[] = {
    {"max_caps_starved_rate", 20, -1, 38, 0, 38},
    {"min_floors_flooded_rate", 20000, 45, -1, 45, 51},
    {"both_narrowed", 20, 30, 33, 30, 33},
};

class X264cBounds : public testing::TestWithParam<X264cBoundCase> {};

TEST_P(X264cBounds, AverageBitrateStaysInsideTheNewRange) {
  const X264cBoundCase& c = GetParam();
  X264cOpen o;
  o.rc_method = X264_RC_ABR;
  o.bitrate = c.bitrate;
  o.refs = 3;
  o.noise = 1;
  X264cEncoder enc(o);
  ASSERT_NE(enc.get(), nullptr);
  int first = 0;
  for (int i = 0; i < 6; ++i) {
    X264cFrame f = enc.encode();
    ASSERT_GT(f.size, 0);
    first = f.qp;
  }
  // The open range lets the rate control go beyond the new bound first.
  EXPECT_TRUE(first < c.lo || first > c.hi) << first;
  if (c.set_min >= 0)
    x264_encoder_update_qp_min(enc.get(), c.set_min);
  if (c.set_max >= 0)
    x264_encoder_update_qp_max(enc.get(), c.set_max);
  for (int i = 0; i < 6; ++i) {
    X264cFrame f = enc.encode();
    ASSERT_GT(f.size, 0);
    EXPECT_GE(f.qp, c.lo) << "frame " << i;
    EXPECT_LE(f.qp, c.hi) << "frame " << i;
  }
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Setter,
                         X264cBounds,
                         testing::ValuesIn(kX264cBoundCases),
                         [](const testing::TestParamInfo<X264cBoundCase>& i) {
                           return i.param.name;
                         });

// Pictures the copy rejects fail the call and give their frame back: the encoder goes on with
// the next good picture, and (under the sanitizer) no frame is left behind at close.
struct X264cRejectCase {
  const char* name;
  int csp;
  int luma_stride;
  const char* reason;  // x264's own line before the encoder's
};

void x264c_collect_log(void* out, int, const char* format, va_list args) {
  char line[256];
  vsnprintf(line, sizeof line, format, args);
  *static_cast<std::string*>(out) += line;
}

// One row of the defaults' table. x264 keeps counts, flags and factors: each is compared as a
// double.
struct X264cDefaultRow {
  template <typename V, typename E>
  X264cDefaultRow(const char* n, V v, E e)
      : name(n), value(static_cast<double>(v)), expected(static_cast<double>(e)) {}
  const char* name;
  double value, expected;
};

// The engine's parameter defaults where they differ from x264's own: one thread, no B frames
// or lookahead, an endless GOP, average bitrate, no trellis.
TEST(X264cDefaults, AreTheEnginesWhereTheyDifferFromX264s) {
  x264_param_t p;
  x264_param_default(&p);
  const X264cDefaultRow rows[] = {
      {"threads", p.i_threads, 1},
      {"lookahead threads", p.i_lookahead_threads, 1},
      {"sliced threads", p.b_sliced_threads, 1},
      {"sync lookahead", p.i_sync_lookahead, 1},
      {"keyint", p.i_keyint_max, X264_KEYINT_MAX_INFINITE},
      {"bframes", p.i_bframe, 0},
      {"b-adapt", p.i_bframe_adaptive, X264_B_ADAPT_NONE},
      {"b-pyramid", p.i_bframe_pyramid, X264_B_PYRAMID_NONE},
      {"rate control", p.rc.i_rc_method, X264_RC_ABR},
      {"qp constant", p.rc.i_qp_constant, 23},
      {"qcomp", p.rc.f_qcompress, 0.0},
      {"mbtree", p.rc.b_mb_tree, 0},
      {"rc lookahead", p.rc.i_lookahead, 0},
      {"stats out", p.rc.psz_stat_out != nullptr, 0},
      {"stats in", p.rc.psz_stat_in != nullptr, 0},
      {"weightp", p.analyse.i_weighted_pred, X264_WEIGHTP_NONE},
      {"weightb", p.analyse.b_weighted_bipred, 0},
      {"mixed refs", p.analyse.b_mixed_references, 0},
      {"trellis", p.analyse.i_trellis, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.expected, r.value) << r.name;
}

TEST(X264cEncodeCall, RejectedPicturesFailAndReturnTheirFrame) {
  const X264cRejectCase cases[] = {
      {"colour_space", X264_CSP_NV16, kX264cWidth, "Invalid input colorspace\n"},
      {"high_depth", X264_CSP_I420 | X264_CSP_HIGH_DEPTH, kX264cWidth,
       "This build of x264 requires 8-bit input. Rebuild to support high depth input.\n"},
      {"stride_below_width", X264_CSP_I420, kX264cWidth - 16,
       "Input picture width (176) is greater than stride (160)\n"},
  };
  x264_param_t param;
  x264_param_default(&param);
  param.i_csp = X264_CSP_I420;
  param.i_width = kX264cWidth;
  param.i_height = kX264cHeight;
  param.i_frame_reference = 3;
  param.b_vfr_input = 0;
  param.rc.i_rc_method = X264_RC_CQP;
  param.i_log_level = X264_LOG_ERROR;
  std::string log;
  param.pf_log = &x264c_collect_log;
  param.p_log_private = &log;
  x264_t* enc = x264_encoder_open(&param);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> yuv;
  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  auto picture = [&](int index, int csp, int stride) {
    x264_test_fill(yuv, kX264cWidth, kX264cHeight, index);
    yuv.resize(yuv.size() * 2);  // room for the wider layouts
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = csp;
    in.img.i_plane = 3;
    in.img.plane[0] = yuv.data();
    in.img.plane[1] = yuv.data() + kX264cWidth * kX264cHeight;
    in.img.plane[2] = in.img.plane[1] + (kX264cWidth / 2) * (kX264cHeight / 2);
    in.img.i_stride[0] = stride;
    in.img.i_stride[1] = in.img.i_stride[2] = kX264cWidth / 2;
    in.i_pts = index;
    in.curr_level = index == 0 ? 2 : 3;
    return in;
  };
  int index = 0;
  for (const X264cRejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int k = 0; k < 3; ++k) {
      log.clear();
      x264_picture_t in = picture(index, c.csp, c.luma_stride);
      EXPECT_EQ(x264_encoder_encode(enc, &nals, &count, &in, &out), -1);
      EXPECT_EQ(count, 0);
      EXPECT_EQ(log, std::string(c.reason) + "copy picture is error\n");
    }
    x264_picture_t good = picture(index, X264_CSP_I420, kX264cWidth);
    EXPECT_GT(x264_encoder_encode(enc, &nals, &count, &good, &out), 0);
    EXPECT_EQ(x264_encoder_cur_poc(enc), 2 * index) << "rejected pictures take no input index";
    ++index;
  }
  x264_encoder_close(enc);
}

}  // namespace
