// Streams of the encoder decode in libavcodec and libde265 to exactly the encoder's
// reconstruction dump, picture by picture, across kinds, sizes, QPs, presets and threads.
#include <gtest/gtest.h>

#include "h265enc_stream_util.h"

namespace h265_stream_test {
namespace {

using h265_harness::Content;
using h265_harness::Picture;

std::vector<Picture> StreamTestContent(Content c, int w, int h, int frames) {
  std::vector<Picture> pics;
  std::string err;
  EXPECT_TRUE(h265_harness::GenerateContent(c, w, h, frames, 5, &pics, &err)) << err;
  return pics;
}

struct StreamCase {
  const char* name;
  Content content;
  int width, height, frames, qp, complexity, preset, threads;
  std::vector<int> kinds;
};

TEST(H265EncStream, DecodesBitExactlyInBothDecoders) {
  const std::vector<StreamCase> cases = {
      {"text all IDR qp22", Content::kText, 64, 64, 2, 22, 1, 0, 1, {0}},
      {"text IDR then P", Content::kText, 128, 64, 4, 22, 1, 0, 1, {0, 4, 3, 2, 1}},
      {"noise qp0", Content::kNoise, 64, 64, 2, 0, 1, 0, 1, {0, 4}},
      {"panels qp37 complexity 0", Content::kPanels, 136, 72, 3, 37, 0, 0, 1, {0, 1, 2}},
      {"gradient qp51 complexity 2", Content::kGradient, 64, 64, 2, 51, 2, 0, 1, {0, 4}},
      {"pan 8x8", Content::kPan, 8, 8, 3, 22, 1, 0, 1, {0, 4}},
      {"texture odd size", Content::kTexture, 41, 27, 2, 22, 1, 0, 1, {0, 4}},
      {"scroll 2 threads", Content::kScrollOdd, 128, 136, 3, 30, 1, 0, 2, {0, 4}},
      {"text 8 threads preset 3", Content::kText, 200, 200, 2, 22, 2, 3, 8, {0, 1}},
      {"panels preset 1 qp 22", Content::kPanels, 96, 96, 2, 22, 1, 1, 3, {0, 4}},
      {"preset 2 complexity 0", Content::kScrollWhole, 72, 72, 3, 22, 0, 2, 1, {0, 4, 3}},
      {"preset 7 complexity 2", Content::kText, 64, 64, 2, 37, 2, 7, 2, {0, 1}},
      {"1x1", Content::kNoise, 1, 1, 2, 22, 1, 0, 1, {0, 4}},
      {"8x8 qp 0 complexity 0", Content::kText, 8, 8, 2, 0, 0, 0, 8, {0, 4}},
      {"1366x768 one IDR", Content::kText, 1366, 768, 1, 22, 1, 0, 2, {0}},
      {"1920x1080 last CTU row of 56 lines", Content::kPanels, 1920, 1080, 2, 27, 1, 0, 2, {0, 4}},
      {"8192x64 threads 8", Content::kPanels, 8192, 64, 2, 30, 1, 0, 8, {0, 4}},
      {"641x481 natural", Content::kPan, 641, 481, 2, 37, 1, 0, 2, {0, 4}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    VCodecParams p = DefaultParams(c.width, c.height, c.qp);
    p.complexity = c.complexity;
    p.preset = c.preset;
    p.threads = c.threads;
    ClipResult clip;
    const std::vector<Picture> source = StreamTestContent(c.content, c.width, c.height, c.frames);
    ASSERT_TRUE(EncodeClip(p, source, c.kinds, &clip)) << clip.error;
    ASSERT_EQ(clip.recon.size(), static_cast<size_t>(c.frames));
    EXPECT_EQ(DecodeAndCompare(clip), "");
    // A real encode: the reconstruction follows the source, closer at lower QPs.
    const double minPsnr = c.qp <= 22 ? 32.0 : (c.qp <= 37 ? 24.0 : 14.0);
    for (size_t i = 0; i < source.size(); ++i) {
      const Picture cropped =
          h265_harness::PadTo(source[i], clip.recon[i].width, clip.recon[i].height);
      EXPECT_GT(h265_harness::PsnrY(cropped, clip.recon[i]), minPsnr) << "picture " << i;
    }
  }
}

}  // namespace
}  // namespace h265_stream_test
