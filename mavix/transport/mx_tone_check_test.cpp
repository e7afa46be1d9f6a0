// The loopback checks' sound analysis: a playout that moved its delay by small steps still
// matches the tone sequence it played; other sound does not.
#include <gtest/gtest.h>

#include <vector>

#include "transport/road_host/tone_check.h"

namespace {

// `ref` (8 kHz) heard 0.1 s into a recording, with `cut` samples left out (positive) or
// repeated (negative) at each of `at`.
std::vector<float> heard_with_steps(const std::vector<float>& ref,
                                    const std::vector<size_t>& at,
                                    int cut) {
  std::vector<float> out(800, 0.0f);
  size_t next = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    if (next < at.size() && i == at[next]) {
      ++next;
      if (cut > 0) {
        i += static_cast<size_t>(cut);
      } else {
        for (int k = cut; k < 0; ++k)
          out.push_back(ref[i + static_cast<size_t>(k - cut)]);
      }
    }
    if (i < ref.size())
      out.push_back(ref[i]);
  }
  out.resize(out.size() + 800, 0.0f);
  return out;
}

TEST(ToneCheck, SoundThatMovedItsDelayByStepsStillMatches) {
  const std::vector<float> ref = mx_tone::mono8k(mx_tone::sequence(10, 200, 7));
  // Three steps of 4 ms (32 samples at 8 kHz) in 2 s, each way, cut where they fall (a
  // playout's steps keep whole periods and fare better).
  const std::vector<size_t> at = {4000, 9200, 14400};
  for (int cut : {32, -32}) {
    const std::vector<float> heard = heard_with_steps(ref, at, cut);
    size_t start = 0;
    const double whole = mx_tone::best_ncc(ref, heard, nullptr);
    const double tracked = mx_tone::tracked_ncc(ref, heard, &start);
    EXPECT_LT(whole, 0.9) << cut << ": the steps spoil a match of the whole";
    EXPECT_GE(tracked, 0.9) << cut;
    // Where the sequence starts, to within the steps.
    EXPECT_NEAR(800.0, static_cast<double>(start), 3 * 32.0 + 1) << cut;
  }
  // Without steps the two agree.
  const std::vector<float> clean = heard_with_steps(ref, {}, 0);
  EXPECT_NEAR(mx_tone::best_ncc(ref, clean, nullptr), mx_tone::tracked_ncc(ref, clean, nullptr),
              1e-9);
  EXPECT_GT(mx_tone::tracked_ncc(ref, clean, nullptr), 0.999);
}

TEST(ToneCheck, OtherSoundAndSilenceDoNotMatch) {
  const std::vector<float> ref = mx_tone::mono8k(mx_tone::sequence(10, 200, 7));
  const std::vector<float> other = mx_tone::mono8k(mx_tone::sequence(10, 200, 99));
  std::vector<float> heard(800, 0.0f);
  heard.insert(heard.end(), other.begin(), other.end());
  heard.resize(heard.size() + 800, 0.0f);
  EXPECT_LT(mx_tone::tracked_ncc(ref, heard, nullptr), 0.6);
  EXPECT_EQ(0.0, mx_tone::tracked_ncc(ref, std::vector<float>(30000, 0.0f), nullptr));
  EXPECT_EQ(0.0, mx_tone::tracked_ncc(ref, std::vector<float>(100, 0.3f), nullptr));
}

}  // namespace
