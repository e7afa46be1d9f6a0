// The engine's x264 with a lookahead thread: x264 runs one only beside frame threads (one frame
// thread or sliced threads turn sync-lookahead off), so these runs open frame threads with
// sync-lookahead above 0. The GOP-level slots are then filled by the frame-end step on the
// caller's thread and read by the lookahead thread's decision. A run must name the same missing
// cost references as the run on one thread without a lookahead thread, return every frame, and
// decode in libavcodec to its own reconstruction.
//
// The sequences hold no GF (a level-2 P) and no two SP frames closer than the thread count: the
// frame-end step drops references after those on the context of the frame that ends, when with
// frame threads the next frame has already been started with its reference list. The engine
// encodes on one thread, where that cannot happen.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <x264.h>

#include "libx264/x264_test_stream.h"

namespace {

constexpr int kX264laWidth = 176;
constexpr int kX264laHeight = 144;

struct X264laPicture {
  int level;
  bool idr;  // forced IDR
};

// "3 2i 0": level 3, level 2 forced IDR, level 0.
std::vector<X264laPicture> x264la_sequence(const char* text) {
  std::vector<X264laPicture> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word)
    out.push_back({word[0] - '0', word.size() > 1 && word[1] == 'i'});
  return out;
}

struct X264laRun {
  int frames_out = 0;
  std::vector<int> types;
  std::string log;
  std::vector<std::vector<uint8_t>> units;
  std::vector<X264TestPlanes> recon;
  x264_param_t opened{};
};

class X264laLog {
 public:
  static void write(void* self, int, const char* format, va_list args) {
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    auto* log = static_cast<X264laLog*>(self);
    // The lookahead thread logs its missing references, the caller's thread everything else.
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->text_ += line;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

X264laRun x264la_encode(const std::vector<X264laPicture>& seq, int threads, int sync, int rc) {
  X264laRun run;
  X264laLog log;
  x264_param_t param;
  x264_param_default(&param);
  param.i_csp = X264_CSP_I420;
  param.i_width = kX264laWidth;
  param.i_height = kX264laHeight;
  param.i_threads = threads;
  param.b_sliced_threads = 0;
  param.i_sync_lookahead = sync;
  param.i_lookahead_threads = 1;
  param.b_full_recon = 1;
  param.b_vfr_input = 0;
  param.b_annexb = 1;
  param.i_frame_reference = 3;
  param.rc.i_rc_method = rc;
  param.rc.i_qp_constant = 30;
  param.rc.i_bitrate = 300;
  param.rc.i_aq_mode = X264_AQ_NONE;
  param.analyse.i_subpel_refine = 1;
  param.analyse.i_me_method = X264_ME_DIA;
  param.i_fps_num = 30;
  param.i_fps_den = 1;
  param.i_log_level = X264_LOG_ERROR;
  param.pf_log = &X264laLog::write;
  param.p_log_private = &log;
  x264_t* enc = x264_encoder_open(&param);
  if (!enc) {
    ADD_FAILURE() << "open failed";
    return run;
  }
  x264_encoder_parameters(enc, &run.opened);

  std::vector<uint8_t> yuv;
  for (size_t i = 0;; ++i) {
    const bool flush = i >= seq.size();
    if (flush && x264_encoder_delayed_frames(enc) == 0)
      break;
    x264_picture_t in;
    x264_picture_init(&in);
    if (!flush) {
      x264_test_fill(yuv, kX264laWidth, kX264laHeight, static_cast<int>(i));
      in.img.i_csp = X264_CSP_I420;
      in.img.i_plane = 3;
      in.img.plane[0] = yuv.data();
      in.img.plane[1] = yuv.data() + kX264laWidth * kX264laHeight;
      in.img.plane[2] = in.img.plane[1] + (kX264laWidth / 2) * (kX264laHeight / 2);
      in.img.i_stride[0] = kX264laWidth;
      in.img.i_stride[1] = in.img.i_stride[2] = kX264laWidth / 2;
      in.i_pts = static_cast<int64_t>(i);
      in.curr_level = seq[i].level;
      in.i_type = seq[i].idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    }
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(enc, &nals, &count, flush ? nullptr : &in, &out);
    if (size < 0) {
      ADD_FAILURE() << "encode failed at call " << i;
      break;
    }
    if (size == 0)
      continue;
    std::vector<uint8_t> unit;
    for (int k = 0; k < count; ++k)
      unit.insert(unit.end(), nals[k].p_payload, nals[k].p_payload + nals[k].i_payload);
    run.units.push_back(std::move(unit));
    run.recon.push_back(x264_test_recon(out, kX264laWidth, kX264laHeight));
    run.types.push_back(out.i_type);
    ++run.frames_out;
  }
  x264_encoder_close(enc);
  run.log = log.text();
  return run;
}

// Frame 0 (level 3) fills no GF slot, so the first level-2 frame names the missing one; the later
// level-2 frames find it. Those 1 to 5 frames after another one are decided while that one may
// be ending, so the frame end replaces the slot while the lookahead thread reads it. Level 1 and
// level-0 runs move the other slots and the last non-B frame.
constexpr const char* kX264laSequence =
    "3 3 3 3 3 3 3 3 2i 3 3 0 0 0 3 3 3 3 3 1 3 3 3 3 3 2i 2i 3 2i 3 3 2i 3 3 3 2i 3 3 3 3 2i 3 3 "
    "3 3 3 3 1 3 3 3 3 3 3 0 0 3 3 2i 3 3 3";

struct X264laCase {
  const char* name;
  int rc;
  int threads, sync;
};

const X264laCase kX264laCases[] = {
    {"cqp_2_threads_sync_1", X264_RC_CQP, 2, 1},
    {"cqp_4_threads_sync_2", X264_RC_CQP, 4, 2},
    {"abr_2_threads_sync_1", X264_RC_ABR, 2, 1},
    {"abr_3_threads_sync_4", X264_RC_ABR, 3, 4},
};

class X264LookaheadThread : public testing::TestWithParam<X264laCase> {};

TEST_P(X264LookaheadThread, SlotLogAndStreamMatchTheOneThreadRun) {
  const X264laCase& c = GetParam();
  const std::vector<X264laPicture> seq = x264la_sequence(kX264laSequence);

  const X264laRun one = x264la_encode(seq, 1, 0, c.rc);
  EXPECT_EQ(one.opened.i_sync_lookahead, 0);
  ASSERT_EQ(one.frames_out, static_cast<int>(seq.size()));
  EXPECT_EQ(one.log, "frame[0] is null, sp_period: 0, curr_level: 2\n");

  const X264laRun threaded = x264la_encode(seq, c.threads, c.sync, c.rc);
  // The lookahead thread runs only if x264 kept both settings.
  ASSERT_EQ(threaded.opened.i_threads, c.threads);
  ASSERT_EQ(threaded.opened.b_sliced_threads, 0);
  ASSERT_EQ(threaded.opened.i_sync_lookahead, c.sync);
  ASSERT_EQ(threaded.frames_out, static_cast<int>(seq.size()));
  EXPECT_EQ(threaded.log, one.log);
  for (size_t i = 0; i < seq.size(); ++i) {
    const bool idr = i == 0 || seq[i].idr;
    EXPECT_EQ(threaded.types[i], idr ? X264_TYPE_IDR : X264_TYPE_P) << "frame " << i;
  }

  std::string error;
  const std::vector<X264TestPlanes> decoded = x264_test_decode(threaded.units, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(decoded.size(), threaded.recon.size());
  for (size_t i = 0; i < decoded.size(); ++i)
    EXPECT_TRUE(decoded[i].y == threaded.recon[i].y && decoded[i].u == threaded.recon[i].u &&
                decoded[i].v == threaded.recon[i].v)
        << "decoded frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Runs,
                         X264LookaheadThread,
                         testing::ValuesIn(kX264laCases),
                         [](const testing::TestParamInfo<X264laCase>& i) { return i.param.name; });

// A caller that leaves every picture at level 0 (the picture's default) has no leveled frame for
// the lookahead to estimate against: the first frame stands in, in every rate control that
// estimates costs, with and without a lookahead thread.
TEST(X264LookaheadLevels, LevelZeroFromTheFirstFrameIsEstimatedAgainstIt) {
  const std::vector<X264laPicture> seq = x264la_sequence("0 0 0 0 0 0 0 0");
  for (int rc : {X264_RC_ABR, X264_RC_CQP}) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "rc " << rc << " threads " << threads);
      const X264laRun run = x264la_encode(seq, threads, threads - 1, rc);
      ASSERT_EQ(run.frames_out, static_cast<int>(seq.size()));
      EXPECT_EQ(run.log, "");
      std::string error;
      const std::vector<X264TestPlanes> decoded = x264_test_decode(run.units, &error);
      EXPECT_EQ(error, "");
      ASSERT_EQ(decoded.size(), run.recon.size());
      for (size_t i = 0; i < decoded.size(); ++i)
        EXPECT_TRUE(decoded[i].y == run.recon[i].y) << "decoded frame " << i;
    }
  }
}

}  // namespace
