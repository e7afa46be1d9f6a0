// Rate control through the public encoder: the stream follows the bitrate, drops and big
// pictures leave streams that both decoders read exactly, and CTU QPs never depend on the
// number of threads.
#include <gtest/gtest.h>

#include <cstdio>

#include "h265enc_stream_util.h"

namespace h265_stream_test {
namespace {

using h265_harness::Content;
using h265_harness::Picture;

std::vector<Picture> RateContent(Content c, int w, int h, int frames, uint32_t seed) {
  std::vector<Picture> pics;
  std::string err;
  EXPECT_TRUE(h265_harness::GenerateContent(c, w, h, frames, seed, &pics, &err)) << err;
  return pics;
}

VCodecParams RateParams(int w, int h, int kbps, int fps, int preset, int threads) {
  VCodecParams p = DefaultParams(w, h, 0);
  p.qpMin = 0;
  p.qpMax = 51;
  p.bitrate = kbps;
  p.frameRate = fps;
  p.preset = preset;
  p.threads = threads;
  return p;
}

// The clip's bits (the key picture's with the rest: the controller pays it back over the
// following pictures) over its duration, dropped pictures included, against the bitrate.
double RateError(const ClipResult& clip, int frames, int kbps, int fps) {
  size_t bytes = 0;
  for (const std::vector<uint8_t>& unit : clip.units)
    bytes += unit.size();
  const double rate = static_cast<double>(bytes) * 8.0 * fps / frames;
  return rate / (kbps * 1000.0) - 1.0;
}

// One key picture, then P pictures of kind 4 (index 1).
std::vector<int> KeyThenP(int frames) {
  std::vector<int> kinds(static_cast<size_t>(frames), 1);
  kinds[0] = 0;
  return kinds;
}

struct RateCase {
  const char* name;
  Content content;
  int width, height, kbps, fps, preset, threads, frames;
  double tolerance;
};

// Two seconds or so: the controller pays the key picture back and settles. Preset code 5
// moves its QP by bounded steps and gets there more slowly. The odd-row scroll stays below its
// target in this short clip: -24.5 % with the split, skip and index prices truncated, -25.3 %
// since the rough counter rounds each of them to whole bits.
const RateCase kRateCases[] = {
    {"scroll_300k", Content::kScrollWhole, 320, 192, 300, 30, 0, 1, 60, 0.2},
    {"scroll_odd_rows_600k", Content::kScrollOdd, 640, 384, 600, 30, 0, 3, 45, 0.27},
    {"texture_4M", Content::kTexture, 960, 544, 4000, 30, 0, 8, 20, 0.2},
    {"texture_400k_15fps", Content::kTexture, 640, 384, 400, 15, 0, 2, 30, 0.1},
    {"scroll_300k_preset_5", Content::kScrollWhole, 320, 192, 300, 15, 1, 2, 40, 0.5},
};

class H265EncRateFollows : public ::testing::TestWithParam<RateCase> {};

TEST_P(H265EncRateFollows, BitrateFollowsTheTarget) {
  const RateCase& c = GetParam();
  ClipResult clip;
  ASSERT_TRUE(EncodeClip(RateParams(c.width, c.height, c.kbps, c.fps, c.preset, c.threads),
                         RateContent(c.content, c.width, c.height, c.frames, 3), KeyThenP(c.frames),
                         &clip))
      << clip.error;
  EXPECT_EQ(DecodeAndCompare(clip), "");
  const double err = RateError(clip, c.frames, c.kbps, c.fps);
  std::printf("%s: %zu pictures out, rate error %+.1f %%\n", c.name, clip.units.size(), err * 100);
  EXPECT_LT(std::abs(err), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         H265EncRateFollows,
                         ::testing::ValuesIn(kRateCases),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           return std::string(info.param.name);
                         });

// The core encoder over generated pictures with rate control: every picture's result, and the
// stream with the parameter sets before each new POC count.
struct RcRun {
  std::vector<uint8_t> stream;
  std::vector<h265_codec::EncodeResult> results;
  std::vector<uint32_t> returns;
  std::vector<float> avgQps;
  int drops = 0;
};

RcRun RunCore(const h265_codec::HevcEncConfig& cfg,
              const std::vector<Picture>& pics,
              const std::vector<int>& kinds,
              const std::string& dumpPath = "") {
  RcRun run;
  h265_codec::CHevcEncode core;
  EXPECT_EQ(core.Open(cfg), 0u);
  if (!dumpPath.empty()) {
    EXPECT_EQ(core.OpenDumpFile(dumpPath.c_str()), 0u);
  }
  for (size_t i = 0; i < pics.size(); ++i) {
    const std::vector<uint8_t> yuv = ToI420(pics[i]);
    const h265_codec::SourcePicture src = SourceOf(yuv, cfg.width, cfg.height);
    h265_codec::EncodeRequest req;
    req.kind = kinds[i % kinds.size()];
    req.source = &src;
    h265_codec::NalUnitEntry nal;
    h265_codec::EncodeResult res;
    const uint32_t r = core.Encode(req, &nal, &res);
    EXPECT_LT(r, 0x80000000u) << "picture " << i;
    run.returns.push_back(r);
    run.results.push_back(res);
    run.avgQps.push_back(core.GetAverageQp());
    if (nal.size == 0)
      continue;
    if (res.idr) {
      h265_codec::NalUnitEntry sets[3];
      int n = 0;
      core.GetParameterSets(sets, &n);
      for (int k = 0; k < n; ++k)
        run.stream.insert(run.stream.end(), sets[k].data, sets[k].data + sets[k].size);
    }
    run.stream.insert(run.stream.end(), nal.data, nal.data + nal.size);
  }
  run.drops = core.DroppedPictures();
  return run;
}

// Core kinds: one key picture, then kind 4.
std::vector<int> KeyThenP4(size_t frames) {
  std::vector<int> kinds(frames, 4);
  kinds[0] = 0;
  return kinds;
}

h265_codec::HevcEncConfig RcConfig(int presetCode, int w, int h, int kbps, int fps) {
  h265_codec::HevcEncConfig cfg = h265_codec::DefaultConfig(presetCode, 1);
  cfg.width = w;
  cfg.height = h;
  cfg.bitrate = kbps;
  cfg.frameRate = fps;
  cfg.qpMin = 0;
  cfg.qpMax = 51;
  return cfg;
}

// With CTU-level control the CTU QPs come only from CTUs the wavefront rule guarantees done:
// the stream is the same at any thread count, and with the rows on one thread.
TEST(H265EncRate, StreamsAreIdenticalAtAnyThreadCount) {
  const std::vector<Picture> pics = RateContent(Content::kScrollOdd, 320, 264, 8, 9);
  for (int presetCode : {1, 6}) {
    SCOPED_TRACE(presetCode);
    h265_codec::HevcEncConfig cfg = RcConfig(presetCode, 320, 264, 300, 30);
    if (presetCode == 6)
      cfg.qpMin = 30;
    cfg.threads = 1;
    cfg.wppWithoutThreads = 1;
    const std::string dump = UniqueTempPath("rc_threads.yuv");
    const RcRun alone = RunCore(cfg, pics, {0, 4, 4, 4}, dump);
    ASSERT_FALSE(alone.stream.empty());
    ClipResult clip;
    clip.stream = alone.stream;
    std::string err;
    ASSERT_TRUE(h265_harness::ReadYuvFile(dump, 320, 264, &clip.recon, &err)) << err;
    std::remove(dump.c_str());
    EXPECT_EQ(DecodeAndCompare(clip), "");
    if (presetCode == 1) {
      // The CTUs of later pictures leave the picture QP.
      bool varied = false;
      for (size_t i = 2; i < alone.results.size(); ++i)
        varied |= alone.avgQps[i] != static_cast<float>(alone.results[i].qp);
      EXPECT_TRUE(varied);
    }
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      cfg.threads = threads;
      cfg.wppWithoutThreads = 0;
      EXPECT_EQ(RunCore(cfg, pics, {0, 4, 4, 4}).stream, alone.stream);
    }
  }
}

// Preset code 5 drops a kind-4 picture over the buffer: the call returns 1 with no data, the
// next picture takes its POC, and the decoders see no gap.
TEST(H265EncRate, DroppedPictureGivesItsPocToTheNext) {
  const std::vector<Picture> pics = RateContent(Content::kScrollWhole, 320, 192, 20, 4);
  h265_codec::HevcEncConfig cfg = RcConfig(5, 320, 192, 40, 30);
  const std::string dump = UniqueTempPath("rc_drop.yuv");
  const RcRun run = RunCore(cfg, pics, KeyThenP4(pics.size()), dump);
  EXPECT_GT(run.drops, 0);
  int droppedAt = -1;
  for (size_t i = 1; i + 1 < run.results.size(); ++i)
    if (run.returns[i] == 1 && droppedAt < 0)
      droppedAt = static_cast<int>(i);
  ASSERT_GE(droppedAt, 1);
  EXPECT_EQ(run.results[droppedAt].kind, 4);
  EXPECT_EQ(run.results[droppedAt + 1].poc, run.results[droppedAt].poc);
  ClipResult clip;
  clip.stream = run.stream;
  std::string err;
  ASSERT_TRUE(h265_harness::ReadYuvFile(dump, 320, 192, &clip.recon, &err)) << err;
  std::remove(dump.c_str());
  EXPECT_EQ(clip.recon.size(), pics.size() - static_cast<size_t>(run.drops));
  EXPECT_EQ(DecodeAndCompare(clip), "");
}

// The other preset codes drop too (kinds 2 to 4 when the bucket runs dry), through the public
// encoder: no callback, the no-output flag, and a stream both decoders read.
TEST(H265EncRate, DropsThroughThePublicEncoder) {
  const std::vector<Picture> pics = RateContent(Content::kScrollWhole, 320, 192, 20, 4);
  ClipResult clip;
  ASSERT_TRUE(EncodeClip(RateParams(320, 192, 40, 30, 0, 1), pics, KeyThenP(20), &clip))
      << clip.error;
  EXPECT_LT(clip.callbacks, 20);
  EXPECT_EQ(clip.recon.size(), static_cast<size_t>(clip.callbacks));
  EXPECT_EQ(DecodeAndCompare(clip), "");
}

// Preset code 5: a key picture larger than three seconds of bits at a QP below the maximum - 2
// is coded again at the reference QP + its step (at most 45) instead of being dropped.
TEST(H265EncRate, BigKeyPictureIsCodedAgainCoarser) {
  const std::vector<Picture> pics = RateContent(Content::kScrollWhole, 320, 192, 3, 2);
  h265_codec::HevcEncConfig cfg = RcConfig(5, 320, 192, 10, 30);
  const std::string dump = UniqueTempPath("rc_big.yuv");
  const RcRun run = RunCore(cfg, pics, KeyThenP4(pics.size()), dump);
  ASSERT_EQ(run.results.size(), 3u);
  // 10 kbit/s at 30 fps: initial QP 40; the picture at 40 is far above 30000 bits.
  EXPECT_EQ(run.results[0].qp, 45);
  ClipResult clip;
  clip.stream = run.stream;
  std::string err;
  ASSERT_TRUE(h265_harness::ReadYuvFile(dump, 320, 192, &clip.recon, &err)) << err;
  std::remove(dump.c_str());
  EXPECT_EQ(clip.recon.size(), 3u - static_cast<size_t>(run.drops));
  EXPECT_EQ(DecodeAndCompare(clip), "");
}

// A new bitrate through control 2 (same shape: the controller starts again at the current QP)
// and a new size through control 25 (the components are rebuilt, the controller with them):
// the stream follows the new bitrate.
TEST(H265EncRate, BothReconfigurePathsKeepTheBitrate) {
  for (bool resize : {false, true}) {
    SCOPED_TRACE(resize ? "rebuilt at a larger size" : "same shape");
    H265Enc enc;
    ASSERT_EQ(enc.Open(RateParams(320, 192, 800, 15, 0, 1)), 1);
    struct Sink {
      size_t bytes = 0;
    } sink;
    enc.SetOutputCallback(
        &sink,
        [](void* owner, const uint8_t*, uint32_t size, uint32_t, float) {
          static_cast<Sink*>(owner)->bytes += size;
        },
        nullptr);
    const std::vector<Picture> first = RateContent(Content::kTexture, 320, 192, 15, 6);
    const int w2 = resize ? 480 : 320, h2 = resize ? 256 : 192;
    const std::vector<Picture> second = RateContent(Content::kTexture, w2, h2, 36, 7);
    auto encode = [&](const Picture& p, int kind) {
      enc.Control(kCtlFrameType, &kind);
      const std::vector<uint8_t> yuv = ToI420(p);
      ASSERT_EQ(enc.Encode(yuv.data(), static_cast<uint32_t>(yuv.size()), 0), 1);
    };
    for (size_t i = 0; i < first.size(); ++i)
      encode(first[i], i == 0 ? 0 : 1);
    int32_t kbps = 300;
    ASSERT_EQ(enc.Control(kCtlBitrate, &kbps), 1);
    if (resize) {
      int32_t wh[2] = {w2, h2};
      ASSERT_EQ(enc.Control(kCtlSize, wh), 1);
    }
    // The new size (and a changed PPS) start with a key picture; the rate is taken over the
    // last 20 pictures, after the controller has paid it back.
    sink.bytes = 0;
    for (size_t i = 0; i < second.size(); ++i) {
      if (i == 16)
        sink.bytes = 0;
      encode(second[i], i == 0 ? 0 : 1);
    }
    const double rate = static_cast<double>(sink.bytes) * 8 * 15 / 20;
    EXPECT_NEAR(rate / 300000.0, 1.0, 0.25) << rate;
  }
}

// Rate control over pictures of every kind (temporal layers, three references): the weights of
// kinds 0 and 1 and the drops of the later kinds leave a stream both decoders read exactly.
TEST(H265EncRate, TemporalLayersAndThreeReferences) {
  const int frames = 40;
  std::vector<int> kinds(frames);
  for (int i = 0; i < frames; ++i)
    kinds[static_cast<size_t>(i)] = i == 0 ? 0 : 1 + (i - 1) % 4;  // kinds 4, 3, 2, 1
  VCodecParams p = RateParams(320, 192, 300, 30, 0, 2);
  p.complexity = 0;
  ClipResult clip;
  ASSERT_TRUE(EncodeClip(p, RateContent(Content::kScrollOdd, 320, 192, frames, 5), kinds, &clip))
      << clip.error;
  EXPECT_EQ(DecodeAndCompare(clip), "");
  const double err = RateError(clip, frames, 300, 30);
  std::printf("temporal layers: %zu pictures out, rate error %+.1f %%\n", clip.units.size(),
              err * 100);
  EXPECT_LT(std::abs(err), 0.25);
}

}  // namespace
}  // namespace h265_stream_test
