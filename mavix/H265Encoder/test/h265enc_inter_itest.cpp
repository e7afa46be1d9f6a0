// P pictures with inter CUs (skipped, merged and searched motion) decode in libavcodec and
// libde265 to exactly the encoder's reconstruction, on content that moves.
#include <gtest/gtest.h>

#include <cstdio>

#include "h265enc_stream_util.h"

namespace h265_stream_test {
namespace {

using h265_harness::Content;
using h265_harness::Picture;

std::vector<Picture> InterTestContent(Content c, int w, int h, int frames, uint32_t seed) {
  std::vector<Picture> pics;
  std::string err;
  EXPECT_TRUE(h265_harness::GenerateContent(c, w, h, frames, seed, &pics, &err)) << err;
  return pics;
}

struct InterCase {
  const char* name;
  Content content;
  int width, height, frames, qp, complexity, preset, threads;
  std::vector<int> kinds;
};

TEST(H265EncInter, MovingContentDecodesBitExactly) {
  const std::vector<InterCase> cases = {
      {"pan qp22", Content::kPan, 192, 128, 6, 22, 1, 0, 1, {0, 4, 4, 4, 4, 4}},
      {"pan qp37 three references", Content::kPan, 200, 136, 6, 37, 0, 0, 2, {0, 4, 4, 4, 4, 4}},
      {"texture sub-sample motion", Content::kTexture, 136, 72, 5, 27, 2, 6, 1, {0, 4, 4, 4, 4, 4}},
      {"scroll odd rows", Content::kScrollOdd, 256, 192, 6, 27, 1, 1, 3, {0, 4, 4, 4, 4, 4}},
      {"scroll whole lines preset 5",
       Content::kScrollWhole,
       192,
       192,
       5,
       32,
       1,
       5,
       2,
       {0, 4, 4, 4, 4, 4}},
      {"panels moving window", Content::kPanels, 320, 200, 6, 22, 1, 6, 8, {0, 4, 4, 4, 4, 4}},
      {"noise qp 51", Content::kNoise, 96, 96, 4, 51, 2, 0, 1, {0, 4, 4, 4, 4, 4}},
      {"text temporal layers", Content::kText, 128, 128, 6, 30, 0, 0, 2, {0, 4, 3, 2, 1, 4}},
      {"gradient odd size", Content::kGradient, 73, 41, 5, 22, 1, 0, 1, {0, 4, 4, 4, 4, 4}},
  };
  for (const InterCase& c : cases) {
    SCOPED_TRACE(c.name);
    VCodecParams p = DefaultParams(c.width, c.height, c.qp);
    p.complexity = c.complexity;
    p.preset = c.preset;
    p.threads = c.threads;
    ClipResult clip;
    const std::vector<Picture> source =
        InterTestContent(c.content, c.width, c.height, c.frames, 11);
    ASSERT_TRUE(EncodeClip(p, source, c.kinds, &clip)) << clip.error;
    ASSERT_EQ(clip.recon.size(), static_cast<size_t>(c.frames));
    EXPECT_EQ(DecodeAndCompare(clip), "");
    const double minPsnr = c.qp <= 22 ? 32.0 : (c.qp <= 37 ? 24.0 : 14.0);
    for (size_t i = 0; i < source.size(); ++i) {
      const Picture cropped =
          h265_harness::PadTo(source[i], clip.recon[i].width, clip.recon[i].height);
      EXPECT_GT(h265_harness::PsnrY(cropped, clip.recon[i]), minPsnr) << "picture " << i;
    }
  }
}

// Content that only moves is coded from the previous picture: every P picture costs a small
// part of the key picture (coded intra, they would cost about as much).
TEST(H265EncInter, MotionMakesPPicturesCheap) {
  const struct {
    const char* name;
    Content content;
  } cases[] = {{"scroll odd rows", Content::kScrollOdd},
               {"panels", Content::kPanels},
               {"scroll whole lines", Content::kScrollWhole}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VCodecParams p = DefaultParams(256, 192, 27);
    ClipResult clip;
    ASSERT_TRUE(EncodeClip(p, InterTestContent(c.content, 256, 192, 5, 3), {0, 4, 4, 4, 4}, &clip))
        << clip.error;
    ASSERT_EQ(clip.units.size(), 5u);
    EXPECT_EQ(DecodeAndCompare(clip), "");
    const size_t key = clip.units[0].size();
    for (size_t i = 1; i < clip.units.size(); ++i)
      EXPECT_LT(clip.units[i].size() * 3, key) << "picture " << i;
  }
}

// A picture identical to its reference is all skipped CUs.
TEST(H265EncInter, StillPictureIsSkipped) {
  VCodecParams p = DefaultParams(256, 128, 22);
  std::vector<Picture> pics = InterTestContent(Content::kText, 256, 128, 1, 7);
  pics.push_back(pics[0]);
  pics.push_back(pics[0]);
  ClipResult clip;
  ASSERT_TRUE(EncodeClip(p, pics, {0, 4, 4, 4, 4}, &clip)) << clip.error;
  EXPECT_EQ(DecodeAndCompare(clip), "");
  ASSERT_EQ(clip.units.size(), 3u);
  // 8 CTUs, each one skipped 64x64 CU: the slice header and a few bytes.
  EXPECT_LT(clip.units[2].size(), 30u);
}

// 4x4 blocks (luma of NxN intra CUs, chroma of 8x8 CUs) kept in transform skip where it
// costs less; the flag is written for every 4x4 block when the switch is on.
TEST(H265EncInter, TransformSkipDecodesBitExactly) {
  const struct {
    const char* name;
    Content content;
    int qp, complexity;
  } cases[] = {{"text qp 22", Content::kText, 22, 1},
               {"panels qp 32 three references", Content::kPanels, 32, 0},
               {"noise qp 27", Content::kNoise, 27, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Picture> pics = InterTestContent(c.content, 136, 96, 4, 5);
    std::vector<std::vector<Picture>> recons;
    for (int ts : {0, 1}) {
      h265_codec::HevcEncConfig cfg = h265_codec::DefaultConfig(1, c.complexity);
      cfg.width = 136;
      cfg.height = 96;
      cfg.qpMin = cfg.qpMax = cfg.initQp = c.qp;
      cfg.intraSwitch1 = cfg.intraSwitch2 = 1;
      cfg.signHiding = 1;
      cfg.transformSkip = static_cast<uint8_t>(ts);
      ClipResult clip;
      const std::string dump = UniqueTempPath("transform_skip.yuv");
      clip.stream = EncodeCore(cfg, pics, {0, 4, 4, 4}, nullptr, nullptr, dump);
      ASSERT_TRUE(h265_harness::ReadYuvFile(dump, 136, 96, &clip.recon, &clip.error)) << clip.error;
      std::remove(dump.c_str());
      ASSERT_EQ(clip.recon.size(), 4u);
      EXPECT_EQ(DecodeAndCompare(clip), "") << "transform skip " << ts;
      recons.push_back(clip.recon);
    }
    // Some block was kept in transform skip: the flags alone would not change the pictures.
    EXPECT_NE(recons[0], recons[1]);
  }
}

// The full intra search (the intra decision word) codes I and P pictures that decode exactly, and
// chooses other modes than the fast search somewhere.
TEST(H265EncInter, FullIntraSearchDecodesBitExactly) {
  int differing = 0;
  for (Content content : {Content::kText, Content::kGradient, Content::kNoise}) {
    SCOPED_TRACE(static_cast<int>(content));
    const std::vector<Picture> pics = InterTestContent(content, 136, 96, 3, 9);
    std::vector<std::vector<Picture>> recons;
    for (int word : {0, 1}) {
      h265_codec::HevcEncConfig cfg = h265_codec::DefaultConfig(1, 1);
      cfg.width = 136;
      cfg.height = 96;
      cfg.qpMin = cfg.qpMax = cfg.initQp = 27;
      cfg.intraSwitch1 = cfg.intraSwitch2 = 1;
      cfg.intraWord = word;
      ClipResult clip;
      const std::string dump = UniqueTempPath("full_intra.yuv");
      clip.stream = EncodeCore(cfg, pics, {0, 4, 4}, nullptr, nullptr, dump);
      ASSERT_TRUE(h265_harness::ReadYuvFile(dump, 136, 96, &clip.recon, &clip.error)) << clip.error;
      std::remove(dump.c_str());
      ASSERT_EQ(clip.recon.size(), 3u);
      EXPECT_EQ(DecodeAndCompare(clip), "") << "intra decision word " << word;
      recons.push_back(clip.recon);
    }
    if (recons[0] != recons[1])
      ++differing;
  }
  EXPECT_GT(differing, 0);
}

// Sub-sample motion: with the refinement on, fractional vectors predict the moving texture
// better (the P pictures cost less), and their interpolated predictions decode exactly; with
// three references too.
TEST(H265EncInter, SubSampleRefinementPaysOnSubSampleMotion) {
  const std::vector<Picture> pics = InterTestContent(Content::kTexture, 192, 128, 4, 2);
  for (int complexity : {1, 0}) {
    SCOPED_TRACE(complexity);
    size_t bytes[2] = {0, 0};
    for (int refine : {0, 1}) {
      h265_codec::HevcEncConfig cfg = h265_codec::DefaultConfig(1, complexity);
      cfg.width = 192;
      cfg.height = 128;
      cfg.qpMin = cfg.qpMax = cfg.initQp = 27;
      cfg.interSwitch1 = static_cast<uint8_t>(refine);
      ClipResult clip;
      const std::string dump = UniqueTempPath("subsample.yuv");
      clip.stream = EncodeCore(cfg, pics, {0, 4, 4, 4}, nullptr, nullptr, dump);
      ASSERT_TRUE(h265_harness::ReadYuvFile(dump, 192, 128, &clip.recon, &clip.error))
          << clip.error;
      std::remove(dump.c_str());
      EXPECT_EQ(DecodeAndCompare(clip), "") << "refinement " << refine;
      bytes[refine] = clip.stream.size();
    }
    EXPECT_LT(bytes[1], bytes[0]);
  }
}

}  // namespace
}  // namespace h265_stream_test

namespace h265_stream_test {
namespace {

// The wide search (preset code 5) scans the start's column and row for scrolled text, unless
// control 54 asks to skip it; control 55 (no palette) leaves these streams as they are. Every
// stream decodes exactly.
TEST(H265EncInter, LineScansFindScrolledTextUnlessSkipped) {
  const std::vector<Picture> pics = InterTestContent(Content::kScrollWhole, 256, 256, 5, 8);
  size_t bytes[2] = {0, 0};
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    VCodecParams p = DefaultParams(256, 256, 30);
    p.preset = 1;
    ClipResult clip;
    ASSERT_TRUE(EncodeClip(p, pics, {0, 1, 1, 1, 1}, &clip, [skip](H265Enc& enc) {
      int32_t v = skip;
      enc.Control(kCtlSkipCrossMe, &v);
      int32_t one = 1;
      enc.Control(kCtlSkipPalette, &one);
    })) << clip.error;
    EXPECT_EQ(DecodeAndCompare(clip), "");
    for (size_t i = 1; i < clip.units.size(); ++i)
      bytes[skip] += clip.units[i].size();
  }
  std::printf("P pictures: %zu bytes with the line scans, %zu without\n", bytes[0], bytes[1]);
  EXPECT_LT(bytes[0], bytes[1]);
}

}  // namespace
}  // namespace h265_stream_test
