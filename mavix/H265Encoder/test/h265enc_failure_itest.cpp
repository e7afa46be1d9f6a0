// The encoder's failure paths, reached through its allocation seams: a core error, a failed growth
// of the output buffer and a row whose substream cannot grow (on the caller or on a worker). Each
// failing picture gives no output, leaves no reference behind, and the stream around it still
// decodes in both decoders to the encoder's reconstruction of the pictures it did put out.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "LibEncoder/hevc_encode.h"
#include "LibUtil/failure_countdown.h"
#include "h265enc_stream_util.h"

namespace h265_stream_test {
namespace {

using h265_harness::Picture;

enum class FailSeam { kPool, kSubstream, kOutput };

struct FailCase {
  const char* name;
  FailSeam seam;
  int width, height;
  int noiseRows;  // luma rows of full-range noise from the top; text below
  int qp, threads;
  int failAt;  // the picture whose encode meets the armed seam (the first noisy one)
  bool nextIsIdr;
};

void FailCollect(void* owner, const uint8_t* data, uint32_t size, uint32_t, float) {
  static_cast<std::vector<std::vector<uint8_t>>*>(owner)->emplace_back(data, data + size);
}

// NAL unit types of an Annex B access unit, in order.
std::vector<int> FailNalTypes(const std::vector<uint8_t>& unit) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < unit.size(); ++i)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      types.push_back((unit[i + 3] >> 1) & 0x3f);
      i += 3;
    }
  return types;
}

// Text pictures; from picture `noisyFrom` on the top rows are full-range noise, so that picture is
// the first to need more room than the ones before (buffers, once grown, stay grown).
std::vector<Picture> FailContent(int w, int h, int noiseRows, int count, int noisyFrom) {
  std::vector<Picture> pics;
  std::string err;
  EXPECT_TRUE(
      h265_harness::GenerateContent(h265_harness::Content::kText, w, h, count, 9, &pics, &err))
      << err;
  std::mt19937 rng(11);
  for (size_t i = static_cast<size_t>(noisyFrom); i < pics.size(); ++i)
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < (c ? noiseRows / 2 : noiseRows) && y < pics[i].PlaneHeight(c); ++y)
        for (int x = 0; x < pics[i].PlaneWidth(c); ++x)
          pics[i].At(c, x, y) = static_cast<uint8_t>(rng());
  return pics;
}

h265_codec::FailureCountdown* FailSeamOf(H265Enc* enc, FailSeam seam) {
  switch (seam) {
    case FailSeam::kPool:
      return &enc->CoreForTest()->PoolFailuresForTest();
    case FailSeam::kSubstream:
      return &enc->CoreForTest()->GrowthFailuresForTest();
    case FailSeam::kOutput:
      return enc->OutputFailuresForTest();
  }
  return nullptr;
}

const FailCase kFailCases[] = {
    // The first P picture needs a second reconstruction, which the pool cannot make.
    {"core_error_no_reconstruction", FailSeam::kPool, 64, 64, 0, 22, 1, 1, false},
    {"core_error_wavefronts", FailSeam::kPool, 128, 128, 0, 22, 2, 1, false},
    // One substream for the whole picture, grown on the caller's thread.
    {"substream_growth_one_thread", FailSeam::kSubstream, 1024, 128, 128, 0, 1, 1, false},
    // Wavefront rows on two workers: one row is lost, the rows below do not wait for it.
    {"lost_row_on_a_worker", FailSeam::kSubstream, 1024, 192, 192, 0, 2, 1, false},
    // A picture above the output buffer's first size whose growth fails: the core coded it, but
    // as the receiver never gets it the next picture is an IDR, with its parameter sets.
    {"output_growth", FailSeam::kOutput, 1280, 720, 720, 0, 2, 1, true},
};

class H265EncFailure : public testing::TestWithParam<FailCase> {};

TEST_P(H265EncFailure, FailedPictureIsDroppedAndTheStreamStillDecodes) {
  const FailCase& c = GetParam();
  const int kPictures = c.failAt + 2;
  VCodecParams params = DefaultParams(c.width, c.height, c.qp);
  params.threads = c.threads;
  H265Enc enc;
  ASSERT_EQ(enc.Open(params), 1);
  std::vector<std::vector<uint8_t>> units;
  enc.SetOutputCallback(&units, FailCollect, nullptr);
  const std::string dump = UniqueTempPath("failure.yuv");
  std::vector<char> path(dump.begin(), dump.end());
  path.push_back('\0');
  ASSERT_EQ(enc.Control(kCtlDumpPath, path.data()), 1);
  h265_codec::FailureCountdown* seam = FailSeamOf(&enc, c.seam);
  ASSERT_NE(seam, nullptr);

  const std::vector<Picture> pics =
      FailContent(c.width, c.height, c.noiseRows, kPictures, c.failAt);
  std::vector<int> dumpedAt;  // picture index of each dumped reconstruction
  for (int i = 0; i < kPictures; ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    int32_t kind = i == 0 ? 0 : 4;
    enc.Control(kCtlFrameType, &kind);
    const size_t heldBefore = enc.CoreForTest()->ReconPicturesHeld();
    const std::vector<int32_t> pocsBefore = enc.CoreForTest()->HeldPocs();
    if (i == c.failAt)
      seam->Arm(1);
    const std::vector<uint8_t> yuv = ToI420(pics[i]);
    const size_t outputsBefore = units.size();
    const int r =
        enc.Encode(yuv.data(), static_cast<uint32_t>(yuv.size()), static_cast<uint32_t>(i));
    int32_t noOutput = -1;
    enc.Control(kCtlGetNoOutput, &noOutput);
    if (i == c.failAt) {
      EXPECT_FALSE(seam->Armed()) << "the seam was never reached";
      EXPECT_EQ(r, 0);
      EXPECT_EQ(noOutput, 1);
      EXPECT_EQ(units.size(), outputsBefore);
      if (c.seam != FailSeam::kOutput) {
        // Nothing of the failed picture is held: its reconstruction went back to the pool.
        EXPECT_EQ(enc.CoreForTest()->ReconPicturesHeld(), heldBefore);
        EXPECT_EQ(enc.CoreForTest()->HeldPocs(), pocsBefore);
      } else {
        dumpedAt.push_back(i);  // the core coded it; only the receiver never gets it
      }
      continue;
    }
    seam->Arm(0);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(noOutput, 0);
    ASSERT_EQ(units.size(), outputsBefore + 1);
    dumpedAt.push_back(i);
    const std::vector<int> types = FailNalTypes(units.back());
    ASSERT_FALSE(types.empty());
    if (i == c.failAt + 1) {
      if (c.nextIsIdr)
        EXPECT_EQ(types, (std::vector<int>{32, 33, 34, 19}));
      else
        EXPECT_EQ(types.back(), 1) << "a P picture goes on from the held references";
    }
  }
  enc.Close();

  ClipResult clip;
  for (const auto& u : units)
    clip.stream.insert(clip.stream.end(), u.begin(), u.end());
  std::vector<Picture> dumped;
  std::string err;
  const int aw = (c.width + 7) & ~7, ah = (c.height + 7) & ~7;
  ASSERT_TRUE(h265_harness::ReadYuvFile(dump, aw, ah, &dumped, &err)) << err;
  std::remove(dump.c_str());
  ASSERT_EQ(dumped.size(), dumpedAt.size());
  for (size_t k = 0; k < dumped.size(); ++k)
    if (dumpedAt[k] != c.failAt || c.seam != FailSeam::kOutput)
      clip.recon.push_back(dumped[k]);
  ASSERT_EQ(clip.recon.size(), static_cast<size_t>(kPictures - 1));
  EXPECT_EQ(DecodeAndCompare(clip), "");
}

INSTANTIATE_TEST_SUITE_P(Seams,
                         H265EncFailure,
                         testing::ValuesIn(kFailCases),
                         [](const testing::TestParamInfo<FailCase>& i) { return i.param.name; });

}  // namespace
}  // namespace h265_stream_test
