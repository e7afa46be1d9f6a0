#include "plugins/video_coding/vid_sample_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/mx_array.h"
#include "base/mx_map.h"
#include "base/mx_test_clock.h"

namespace {

std::vector<uint32_t> sample_diffs(int32_t id) {
  CVidSampleData* d = mx_vid_sample_data_get();
  auto* s = static_cast<mx_vid_sample_series*>(mx_map_get(d->series, &id));
  if (!s)
    return {};
  auto* v = reinterpret_cast<const uint32_t*>(s->diffs->buf);
  return std::vector<uint32_t>(v, v + s->diffs->count);
}

TEST(VidSampleData, IntervalsPerIdAndTheThousandthEmptiesTheSeries) {
  ASSERT_NE(mx_vid_sample_data_get(), nullptr);
  EXPECT_EQ(mx_vid_sample_data_get(), mx_vid_sample_data_get());
  const int32_t id = 77001;  // an id of this test alone
  ASSERT_TRUE(mx_vid_sample_data_add(id, 1000));
  ASSERT_TRUE(mx_vid_sample_data_add(id, 1033));
  ASSERT_TRUE(mx_vid_sample_data_add(id, 1066));
  EXPECT_EQ(sample_diffs(id), (std::vector<uint32_t>{33, 33}));
  ASSERT_TRUE(mx_vid_sample_data_add(id, 1050));  // the distance, either way
  EXPECT_EQ(sample_diffs(id).back(), 16u);

  const int32_t other = 77002;
  uint32_t v = 10;
  ASSERT_TRUE(mx_vid_sample_data_add(other, v));
  for (int i = 0; i < 999; ++i)
    ASSERT_TRUE(mx_vid_sample_data_add(other, v += 5));
  EXPECT_EQ(sample_diffs(other).size(), 999u);
  ASSERT_TRUE(mx_vid_sample_data_add(other, v += 5));  // the 1000th difference
  EXPECT_TRUE(sample_diffs(other).empty());
  ASSERT_TRUE(mx_vid_sample_data_add(other, v + 7));
  EXPECT_EQ(sample_diffs(other), (std::vector<uint32_t>{7}));
  EXPECT_EQ(sample_diffs(id).size(), 3u);  // series are apart
}

TEST(VidSampleData, KindsOfSubTypes) {
  struct Case {
    int32_t sub, kind;
  };
  const Case cases[] = {{7, 2}, {3, 1}, {2, 0}, {0, 0}, {9, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(mx_vid_sample_data_kind(c.sub), c.kind) << c.sub;
}

TEST(VidSampleData, SendingTimersRunFromTheFirstFrameUntilTheEncoderStops) {
  mx_test::ManualClock clock(5'000'000'000);
  CVidSampleData* d = mx_vid_sample_data_get();
  // Kinds 1 and 2 as a fresh process has them: the stream encoder's tests stop their timers
  // when they close the small and sub-stream encoders.
  for (int k : {1, 2}) {
    free(d->timers[k]);
    d->timers[k] = nullptr;
    d->active[k] = 0;
    d->last_frame_time[k] = 0;
  }
  EXPECT_EQ(mx_vid_sample_data_value(d, 1), 0u);  // no timer yet
  EXPECT_EQ(mx_vid_sample_data_value(d, 3), 0u);
  EXPECT_EQ(mx_vid_sample_data_value(nullptr, 1), 0u);

  mx_vid_sample_data_on_frame(3, 1200);  // creates a stopped timer
  ASSERT_NE(d->timers[1], nullptr);
  clock.advance_ms(100);
  EXPECT_EQ(mx_vid_sample_data_value(d, 1), 0u);
  EXPECT_EQ(d->last_frame_time[1], 5'000'000u);
  // active is set by that first frame, so the next frames leave the timer as it is.
  mx_vid_sample_data_on_frame(3, 1200);
  clock.advance_ms(100);
  EXPECT_EQ(mx_vid_sample_data_value(d, 1), 0u);
  EXPECT_EQ(d->last_frame_time[1], 5'000'100u);

  // Sub stream: stopping first makes a stopped timer; an empty frame keeps the kind inactive,
  // and the next frame with data starts it.
  mx_vid_sample_data_stop_timer(7);
  ASSERT_NE(d->timers[2], nullptr);
  mx_vid_sample_data_on_frame(7, 0);
  EXPECT_EQ(d->active[2], 0);
  mx_vid_sample_data_on_frame(7, 5000);
  clock.advance_ms(250);
  EXPECT_EQ(mx_vid_sample_data_value(d, 2), 250u);
  mx_vid_sample_data_stop_timer(7);
  clock.advance_ms(1000);
  EXPECT_EQ(mx_vid_sample_data_value(d, 2), 250u);
  mx_vid_sample_data_on_frame(7, 5000);  // active stays set: not restarted
  clock.advance_ms(1000);
  EXPECT_EQ(mx_vid_sample_data_value(d, 2), 250u);
}

}  // namespace
