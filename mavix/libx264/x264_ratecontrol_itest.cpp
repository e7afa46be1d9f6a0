// The engine's rate-control additions in its x264, on synthetic sequences with a hand-driven
// wall clock: frame drops on a VBV underflow (and what is never dropped), the rating and plan of
// GF frames, the low-fill rule of the VBV clip (read from the rate control's debug lines), the
// wall-clock refill of mode 1, its fixed QP per frame, and the bounded adaptive-quantisation
// offsets of mode 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <x264.h>

#include "libx264/x264_test_stream.h"

namespace {

constexpr int kX264rcWidth = 176;
constexpr int kX264rcHeight = 144;

struct X264rcClock {
  int32_t now_ms = 1000;
  int fail = 0;
};

int x264rc_read_clock(void* opaque, int32_t* ms) {
  auto* c = static_cast<X264rcClock*>(opaque);
  if (c->fail)
    return -1;
  *ms = c->now_ms;
  return 0;
}

struct X264rcOpen {
  int mode = 0;
  int allow_drop = 1;
  int bitrate = 50;  // kbit/s; the VBV rate and buffer (one second) follow it
  int vbv = 1;
  int qp_min = 0, qp_max = 51;
  int aq = X264_AQ_NONE;
  float aq_strength = 1.0f;
  float ip_factor = 1.4f;
  bool scenecut = true;    // noise after keyint_min (30 frames here) is a new scene: an IDR
  bool debug_log = false;  // keep the rate control's debug lines (take_log)
};

class X264rcEncoder {
 public:
  X264rcEncoder(const X264rcOpen& o, X264rcClock* clock) {
    x264_param_t param;
    x264_param_default(&param);
    param.i_csp = X264_CSP_I420;
    param.i_width = kX264rcWidth;
    param.i_height = kX264rcHeight;
    param.b_full_recon = 1;
    param.b_vfr_input = 0;
    param.b_annexb = 1;
    param.i_frame_reference = 3;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = o.bitrate;
    if (o.vbv) {
      param.rc.i_vbv_max_bitrate = o.bitrate;
      param.rc.i_vbv_buffer_size = o.bitrate;
    }
    param.rc.i_qp_min = o.qp_min;
    param.rc.i_qp_max = o.qp_max;
    param.rc.i_aq_mode = o.aq;
    param.rc.f_aq_strength = o.aq_strength;
    param.rc.f_ip_factor = o.ip_factor;
    if (!o.scenecut)
      param.i_scenecut_threshold = 0;
    param.analyse.i_subpel_refine = 1;
    param.analyse.i_me_method = X264_ME_DIA;
    param.i_fps_num = 30;
    param.i_fps_den = 1;
    param.i_log_level = o.debug_log ? X264_LOG_DEBUG : X264_LOG_ERROR;
    if (o.debug_log) {
      param.pf_log = log;
      param.p_log_private = this;
    }
    param.i_encode_mode = o.mode;
    param.b_allow_frame_drop = o.allow_drop;
    param.pf_clock_ms = x264rc_read_clock;
    param.p_clock_opaque = clock;
    enc_ = x264_encoder_open(&param);
  }
  ~X264rcEncoder() {
    if (enc_)
      x264_encoder_close(enc_);
  }
  X264rcEncoder(const X264rcEncoder&) = delete;
  X264rcEncoder& operator=(const X264rcEncoder&) = delete;

  x264_t* get() const { return enc_; }

  // The debug lines logged since the last call.
  std::vector<std::string> take_log() {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = log_.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(log_.substr(start, end - start));
    log_.clear();
    return lines;
  }

  struct Result {
    int size;
    int qp;
    float qp_avg;
  };

  // `noise`: random samples (expensive to code); otherwise screen-like content. `repeat`: the
  // previous picture again (nearly free).
  Result encode(int level, bool noise, bool repeat = false) {
    if (repeat && !yuv_.empty()) {
      // as it is
    } else if (noise) {
      yuv_.resize(static_cast<size_t>(kX264rcWidth * kX264rcHeight * 3 / 2));
      for (uint8_t& b : yuv_) {
        seed_ = seed_ * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed_ >> 24);
      }
    } else {
      x264_test_fill(yuv_, kX264rcWidth, kX264rcHeight, index_);
    }
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = yuv_.data();
    in.img.plane[1] = yuv_.data() + kX264rcWidth * kX264rcHeight;
    in.img.plane[2] = in.img.plane[1] + (kX264rcWidth / 2) * (kX264rcHeight / 2);
    in.img.i_stride[0] = kX264rcWidth;
    in.img.i_stride[1] = in.img.i_stride[2] = kX264rcWidth / 2;
    in.i_pts = index_++;
    in.curr_level = level;
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    Result r{};
    r.size = x264_encoder_encode(enc_, &nals, &count, &in, &out);
    if (r.size > 0) {
      std::vector<uint8_t> unit;
      for (int k = 0; k < count; ++k)
        unit.insert(unit.end(), nals[k].p_payload, nals[k].p_payload + nals[k].i_payload);
      units_.push_back(std::move(unit));
      recon_.push_back(x264_test_recon(out, kX264rcWidth, kX264rcHeight));
      r.qp = out.i_qpplus1 - 1;
    } else if (r.size == 0) {
      EXPECT_EQ(count, 0) << "a dropped frame gives no NAL units";
    }
    r.qp_avg = x264_encoder_qp_avg(enc_);
    return r;
  }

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
  static void log(void* self, int level, const char* format, va_list args) {
    if (level != X264_LOG_DEBUG)
      return;
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    static_cast<X264rcEncoder*>(self)->log_ += line;
  }

  x264_t* enc_ = nullptr;
  std::string log_;
  int index_ = 0;
  uint32_t seed_ = 777;
  std::vector<uint8_t> yuv_;
  std::vector<std::vector<uint8_t>> units_;
  std::vector<X264TestPlanes> recon_;
};

struct X264rcDropCase {
  const char* name;
  int mode;
  int allow_drop;
  int level;            // GOP level of the P frames
  const char* pattern;  // per P frame after the IDR: 'k' kept, 'd' dropped
};

// Noise at QP 30 or less overruns a 50 kbit buffer with every frame.
const X264rcDropCase kX264rcDropCases[] = {
    {"mode1_ten_drops_then_one_kept", 1, 1, 3, "ddddddddddkddd"},
    {"mode0_every_underflow_drops", 0, 1, 3, "dddddddddddddd"},
    {"drop_not_allowed", 1, 0, 3, "kkkkkkkkkkkkkk"},
    {"gf_frames_never_dropped", 0, 1, 2, "kkkkkkkkkkkkkk"},
};

class X264rcDrops : public testing::TestWithParam<X264rcDropCase> {};

TEST_P(X264rcDrops, UnderflowingFramesFollowThePattern) {
  const X264rcDropCase& c = GetParam();
  X264rcClock clock;
  X264rcOpen o;
  o.mode = c.mode;
  o.allow_drop = c.allow_drop;
  o.qp_max = 30;
  X264rcEncoder enc(o, &clock);
  ASSERT_NE(enc.get(), nullptr);
  ASSERT_GT(enc.encode(2, true).size, 0) << "the IDR is level 2 and kept";
  std::string pattern;
  int kept = 1;
  for (size_t i = 0; i < std::string(c.pattern).size(); ++i) {
    clock.now_ms += 33;
    X264rcEncoder::Result r = enc.encode(c.level, true);
    ASSERT_GE(r.size, 0);
    pattern += r.size > 0 ? 'k' : 'd';
    if (r.size > 0) {
      ++kept;
      // A dropped frame's input index and POC go to the next picture.
      EXPECT_EQ(x264_encoder_cur_poc(enc.get()), 2 * (kept - 1)) << i;
    }
  }
  EXPECT_EQ(pattern, c.pattern);
  // Nothing refers to a dropped frame and frame_num did not advance for it.
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Vbv,
                         X264rcDrops,
                         testing::ValuesIn(kX264rcDropCases),
                         [](const testing::TestParamInfo<X264rcDropCase>& i) {
                           return i.param.name;
                         });

// A dropped frame leaves nothing behind in the lookahead: the frames after it are estimated
// against the last coded frame, as if the dropped one (a level-0 frame, never a cost reference)
// had not been given. So dropped level-3 frames and dropped level-0 frames of the same content
// leave the same drops, sizes and QPs behind them.
TEST(X264rcDropRestore, FramesAfterADropAreEstimatedAgainstTheLastCodedOne) {
  struct Trace {
    std::string pattern;
    std::vector<int> sizes, qps;
  };
  auto run = [](int dropped_level) {
    Trace t;
    X264rcClock clock;
    X264rcOpen o;
    o.mode = 0;
    o.qp_max = 30;
    o.bitrate = 150;
    X264rcEncoder enc(o, &clock);
    EXPECT_NE(enc.get(), nullptr);
    if (!enc.get())
      return t;
    EXPECT_GT(enc.encode(2, false).size, 0);
    // Noise pictures underflow the buffer; the screen pictures after them fit.
    for (int i = 0; i < 10; ++i) {
      clock.now_ms += 33;
      const bool noise = i < 4;
      X264rcEncoder::Result r = enc.encode(noise ? dropped_level : 3, noise);
      EXPECT_GE(r.size, 0);
      t.pattern += r.size > 0 ? 'k' : 'd';
      if (r.size > 0) {
        t.sizes.push_back(r.size);
        t.qps.push_back(r.qp);
      }
    }
    enc.expect_decodes_to_reconstruction();
    return t;
  };
  const Trace level3 = run(3);
  const Trace level0 = run(0);
  EXPECT_EQ(level3.pattern, "ddddkkkkkk");
  EXPECT_EQ(level3.pattern, level0.pattern);
  EXPECT_EQ(level3.sizes, level0.sizes);
  EXPECT_EQ(level3.qps, level0.qps);
}

struct X264rcGfQpCase {
  const char* name;
  int mode;
  int level;  // of the frame after the run of P frames
  float ip_factor;
  int want_qp;
};

// After a long run of P frames held at qp_max 30 (the starved rate control wants more), x264's
// decayed QP average is 30 (the IDR's share has decayed below 0.05). Outside mode 1 a GF frame
// is rated as an I frame after P frames: QP 30 - 6 log2(ip factor), free of x264's limit of
// 4 QP from the previous P frame; any other P frame stays at the bound.
const X264rcGfQpCase kX264rcGfQpCases[] = {
    {"gf_average_over_ip_factor", 0, 2, 1.4f, 27},  // 27.09
    {"gf_beyond_the_step_from_the_previous_p", 0, 2, 2.0f, 24},
    {"gf_mode2", 2, 2, 1.2f, 28},  // 28.42
    {"gf_mode1_rated_as_p", 1, 2, 1.4f, 30},
    {"plain_p_stays_at_the_bound", 0, 3, 2.0f, 30},
};

class X264rcGfQp : public testing::TestWithParam<X264rcGfQpCase> {};

TEST_P(X264rcGfQp, FrameQpAfterARunOfPFrames) {
  const X264rcGfQpCase& c = GetParam();
  X264rcClock clock;
  X264rcOpen o;
  o.mode = c.mode;
  o.allow_drop = 0;
  o.vbv = 0;  // no VBV clip: the frame QP is the rated one within the QP bounds
  o.qp_max = 30;
  o.ip_factor = c.ip_factor;
  o.scenecut = false;
  X264rcEncoder enc(o, &clock);
  ASSERT_NE(enc.get(), nullptr);
  ASSERT_GT(enc.encode(2, true).size, 0);
  for (int i = 0; i < 60; ++i) {
    clock.now_ms += 33;
    X264rcEncoder::Result r = enc.encode(3, true);
    ASSERT_GT(r.size, 0);
    ASSERT_EQ(r.qp, 30) << "P frame " << i << " is not held at the bound";
  }
  clock.now_ms += 33;
  X264rcEncoder::Result r = enc.encode(c.level, true);
  ASSERT_GT(r.size, 0);
  EXPECT_EQ(r.qp, c.want_qp);
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Rating,
                         X264rcGfQp,
                         testing::ValuesIn(kX264rcGfQpCases),
                         [](const testing::TestParamInfo<X264rcGfQpCase>& i) {
                           return i.param.name;
                         });

// The rate control's debug lines of one frame: the plan, and the low-fill rule of the VBV clip
// on the reactive path (qscale on entering the clip and after that rule).
struct X264rcFrameLog {
  int size = 0;
  int plans = 0, clips = 0;
  double planned = 0, fill = 0;
  double clip_fill_ratio = 0, qscale_in = 0, qscale_out = 0;
};

X264rcFrameLog x264rc_frame_log(const std::vector<std::string>& lines) {
  X264rcFrameLog f;
  for (const std::string& l : lines) {
    if (std::sscanf(l.c_str(), "plan: %lf bits of a fill of %lf", &f.planned, &f.fill) == 2)
      ++f.plans;
    else if (std::sscanf(l.c_str(), "low-fill clip: fill %lf of the buffer, qscale %lf to %lf",
                         &f.clip_fill_ratio, &f.qscale_in, &f.qscale_out) == 3)
      ++f.clips;
  }
  return f;
}

// A sweep of the buffer fill: repeated pictures fill the buffer, noise drains it, repeated
// pictures fill it again. The IDR is level 2; so is every fifth frame after it.
constexpr int kX264rcSweepFrames = 48;
int x264rc_sweep_level(int i) {
  return i % 5 == 0 ? 2 : 3;
}
bool x264rc_sweep_noise(int i) {
  return i >= 13 && i <= 16;
}
// Codes frame i of the sweep 33 ms after the previous one; its size and debug lines.
X264rcFrameLog x264rc_sweep_frame(X264rcEncoder& enc, X264rcClock* clock, int i) {
  clock->now_ms += 33;
  enc.take_log();
  const int size =
      enc.encode(x264rc_sweep_level(i), x264rc_sweep_noise(i), i > 0 && !x264rc_sweep_noise(i))
          .size;
  X264rcFrameLog f = x264rc_frame_log(enc.take_log());
  f.size = size;
  return f;
}

// With VBV every mode plans a GF frame at 0.9 x the planned fill (here below the MinCR maximum);
// the other P frames plan their predicted size.
TEST(X264rcPlan, GfFramePlansNineTenthsOfTheFill) {
  for (int mode : {0, 1, 2}) {
    X264rcClock clock;
    X264rcOpen o;
    o.mode = mode;
    o.allow_drop = 0;
    o.bitrate = 100;
    o.debug_log = true;
    X264rcEncoder enc(o, &clock);
    ASSERT_NE(enc.get(), nullptr);
    int gf = 0;
    for (int i = 0; i < kX264rcSweepFrames; ++i) {
      const X264rcFrameLog f = x264rc_sweep_frame(enc, &clock, i);
      ASSERT_GT(f.size, 0) << "mode " << mode << " frame " << i;
      ASSERT_EQ(f.plans, 1) << "mode " << mode << " frame " << i;
      if (i == 0)
        continue;
      if (x264rc_sweep_level(i) == 2) {
        ++gf;
        EXPECT_NEAR(f.planned, 0.9 * f.fill, 1.5) << "mode " << mode << " frame " << i;
      } else {
        EXPECT_GT(std::fabs(f.planned - 0.9 * f.fill), 1.5) << "mode " << mode << " frame " << i;
      }
    }
    EXPECT_EQ(gf, (kX264rcSweepFrames - 1) / 5);
    enc.expect_decodes_to_reconstruction();
  }
}

// The low-fill rule of the reactive VBV clip: below 80 % fill a P frame's qscale is divided by
// 1.25 x fill (at most doubled); a GF frame's is left as it is; at 80 % or more neither changes.
double x264rc_low_fill_factor(double fill_ratio, bool gf) {
  if (gf || fill_ratio >= 0.8)
    return 1.0;
  return 1.0 / std::clamp(1.25 * fill_ratio, 0.5, 1.0);
}

TEST(X264rcLowFill, PFramesRaisedBelowEightyPercentGfFramesExempt) {
  X264rcClock clock;
  X264rcOpen o;
  o.mode = 0;
  o.allow_drop = 0;
  o.bitrate = 300;
  o.debug_log = true;
  X264rcEncoder enc(o, &clock);
  ASSERT_NE(enc.get(), nullptr);
  // Ranges met: P below 40 %, P 40-80 %, P 80 % or more, GF below 80 %.
  int below40 = 0, middle = 0, above80 = 0, gf_low = 0;
  for (int i = 0; i < kX264rcSweepFrames; ++i) {
    const X264rcFrameLog f = x264rc_sweep_frame(enc, &clock, i);
    ASSERT_GT(f.size, 0) << "frame " << i;
    if (i == 0)
      continue;
    ASSERT_EQ(f.clips, 1) << "frame " << i;
    const bool gf = x264rc_sweep_level(i) == 2;
    const double r = f.clip_fill_ratio;
    EXPECT_NEAR(f.qscale_out / f.qscale_in, x264rc_low_fill_factor(r, gf), 1e-4)
        << "frame " << i << " fill " << r << (gf ? " GF" : " P");
    if (gf)
      gf_low += r < 0.8;
    else
      (r < 0.4 ? below40 : r < 0.8 ? middle : above80)++;
  }
  EXPECT_GT(below40, 0);
  EXPECT_GT(middle, 0);
  EXPECT_GT(above80, 0);
  EXPECT_GT(gf_low, 0);
  enc.expect_decodes_to_reconstruction();
}

// Mode 1 refills the planning estimate by the wall-clock time since the previous frame, at most
// 100 s worth; a longer pause refills nothing (only the upper estimate is full again).
TEST(X264rcClockRefill, PauseOfAtMostHundredSecondsRefills) {
  auto qp_after_pause = [](int32_t pause_ms) {
    X264rcClock clock;
    X264rcOpen o;
    o.mode = 1;
    o.allow_drop = 0;
    o.bitrate = 100;
    X264rcEncoder enc(o, &clock);
    EXPECT_NE(enc.get(), nullptr);
    if (!enc.get())
      return -1;
    // Frames 1 ms apart drain the buffer.
    for (int i = 0; i < 8; ++i) {
      clock.now_ms += 1;
      EXPECT_GT(enc.encode(i == 0 ? 2 : 3, false).size, 0);
    }
    clock.now_ms += pause_ms;
    X264rcEncoder::Result r = enc.encode(3, false);
    EXPECT_GT(r.size, 0);
    return r.qp;
  };
  const int refilled = qp_after_pause(100000);
  const int drained = qp_after_pause(100001);
  const int short_pause = qp_after_pause(1);
  EXPECT_LT(refilled, drained);
  EXPECT_EQ(drained, short_pause) << "beyond 100 s nothing is refilled";
}

// Mode 1 keeps the frame QP on every row (no adaptive quantisation here): the macroblock average
// equals the frame QP; mode 0's row-level control moves rows away from it.
TEST(X264rcRows, ModeOneKeepsTheFrameQpOnEveryRow) {
  for (int mode : {1, 0}) {
    X264rcClock clock;
    X264rcOpen o;
    o.mode = mode;
    o.allow_drop = 0;
    o.bitrate = 150;
    X264rcEncoder enc(o, &clock);
    ASSERT_NE(enc.get(), nullptr);
    int rows_moved = 0;
    for (int i = 0; i < 12; ++i) {
      clock.now_ms += 33;
      // Screen content with a noise frame now and then: the row predictions miss.
      X264rcEncoder::Result r = enc.encode(i == 0 ? 2 : 3, i % 4 == 3);
      ASSERT_GT(r.size, 0);
      if (r.qp_avg != static_cast<float>(r.qp))
        ++rows_moved;
    }
    if (mode == 1) {
      EXPECT_EQ(rows_moved, 0);
    } else {
      EXPECT_GT(rows_moved, 0) << "the sequence does not exercise row-level control";
    }
    enc.expect_decodes_to_reconstruction();
  }
}

// Mode 2 limits each macroblock's AQ offset to -B..0, B by the frame QP (5 above 35, 6 for
// 33-35, 8 for 30-32, 10 for 20-29, 20 below 20 or at qp_max).
int x264rc_aq_bound(int qp, int qp_max) {
  if (qp_max < 20 || qp >= qp_max || qp <= 19)
    return 20;
  return qp > 35 ? 5 : qp >= 33 ? 6 : qp >= 30 ? 8 : 10;
}

TEST(X264rcAqBound, ModeTwoOffsetsStayWithinTheBound) {
  for (int mode : {2, 0}) {
    X264rcClock clock;
    X264rcOpen o;
    o.mode = mode;
    o.allow_drop = 0;
    o.vbv = 0;
    o.bitrate = 120;
    o.qp_max = 45;
    o.aq = X264_AQ_VARIANCE;
    o.aq_strength = 3.0f;
    X264rcEncoder enc(o, &clock);
    ASSERT_NE(enc.get(), nullptr);
    int outside = 0;
    for (int i = 0; i < 10; ++i) {
      X264rcEncoder::Result r = enc.encode(i == 0 ? 2 : 3, false);
      ASSERT_GT(r.size, 0);
      const int bound = x264rc_aq_bound(r.qp, o.qp_max);
      if (r.qp_avg > static_cast<float>(r.qp) + 0.5f ||
          r.qp_avg < static_cast<float>(r.qp - bound) - 0.5f)
        ++outside;
    }
    if (mode == 2) {
      EXPECT_EQ(outside, 0);
    } else {
      EXPECT_GT(outside, 0) << "the sequence does not exercise the bound";
    }
    enc.expect_decodes_to_reconstruction();
  }
}

struct X264rcReconfigCase {
  const char* name;
  int open_qp_min;
  int new_qp_max;
  bool taken;  // the new maximum holds from the next frame on
};

// A new QP range is taken over only when the range in force has both bounds above 0.
const X264rcReconfigCase kX264rcReconfigCases[] = {
    {"range_in_force", 10, 35, true},
    {"minimum_zero_in_force", 0, 35, false},
};

class X264rcReconfig : public testing::TestWithParam<X264rcReconfigCase> {};

TEST_P(X264rcReconfig, QpRangeChangesWithTheParameterBlock) {
  const X264rcReconfigCase& c = GetParam();
  X264rcClock clock;
  X264rcOpen o;
  o.vbv = 0;
  o.bitrate = 20;
  o.allow_drop = 0;
  o.qp_min = c.open_qp_min;
  X264rcEncoder enc(o, &clock);
  ASSERT_NE(enc.get(), nullptr);
  for (int i = 0; i < 4; ++i)
    ASSERT_GT(enc.encode(i == 0 ? 2 : 3, true).size, 0);
  x264_param_t param;
  x264_encoder_parameters(enc.get(), &param);
  param.rc.i_qp_max = c.new_qp_max;
  ASSERT_EQ(x264_encoder_reconfig(enc.get(), &param), 0);
  int highest = 0;
  for (int i = 0; i < 4; ++i) {
    X264rcEncoder::Result r = enc.encode(3, true);
    ASSERT_GT(r.size, 0);
    highest = std::max(highest, r.qp);
  }
  // The starved rate control wants the highest QP it may use.
  if (c.taken) {
    EXPECT_EQ(highest, c.new_qp_max);
  } else {
    EXPECT_GT(highest, c.new_qp_max);
  }
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Encoder,
                         X264rcReconfig,
                         testing::ValuesIn(kX264rcReconfigCases),
                         [](const testing::TestParamInfo<X264rcReconfigCase>& i) {
                           return i.param.name;
                         });

struct X264rcFloorCase {
  const char* name;
  int mode;
  int qp_max;
  int want_idr_qp;  // -1: below 33 (the rate control's own choice)
};

// A generous rate lets the rate control pick a low QP for the IDR; mode 1 floors I slices at 33
// (max(qp_min 20, 33)), also above a maximum under the floor.
const X264rcFloorCase kX264rcFloorCases[] = {
    {"mode1_floor", 1, 45, 33},
    {"mode1_floor_over_low_maximum", 1, 30, 33},
    {"mode0_no_floor", 0, 45, -1},
};

class X264rcIdrFloor : public testing::TestWithParam<X264rcFloorCase> {};

TEST_P(X264rcIdrFloor, IdrQp) {
  const X264rcFloorCase& c = GetParam();
  X264rcClock clock;
  X264rcOpen o;
  o.mode = c.mode;
  o.allow_drop = 0;
  o.bitrate = 4000;
  o.qp_min = 20;
  o.qp_max = c.qp_max;
  X264rcEncoder enc(o, &clock);
  ASSERT_NE(enc.get(), nullptr);
  X264rcEncoder::Result r = enc.encode(2, false);
  ASSERT_GT(r.size, 0);
  if (c.want_idr_qp < 0) {
    EXPECT_LT(r.qp, 33);
  } else {
    EXPECT_EQ(r.qp, c.want_idr_qp);
  }
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Mode,
                         X264rcIdrFloor,
                         testing::ValuesIn(kX264rcFloorCases),
                         [](const testing::TestParamInfo<X264rcFloorCase>& i) {
                           return i.param.name;
                         });

}  // namespace
