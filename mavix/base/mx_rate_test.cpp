#include "base/mx_rate.h"

#include <gtest/gtest.h>

#include "base/mx_array.h"

namespace {

TEST(MxRate, WindowBucketsAndExpiry) {
  mx_rate* r = mx_rate_new(1000, 100, 1000);
  EXPECT_EQ(r->nbuckets, 10);
  EXPECT_EQ(mx_rate_get(r, 5000), 0);  // empty
  mx_rate_add(r, 100, 1000);
  mx_rate_add(r, 100, 1500);
  // sum 200 over 1000 ms from the window start: 200 per second.
  EXPECT_EQ(mx_rate_get(r, 2000), 200);
  mx_rate_add(r, 50, 999);  // before the first sample: ignored
  EXPECT_EQ(r->samples, 2);
  // 1500 ms after the last sample, both old buckets have left the window before it counts.
  mx_rate_add(r, 300, 3000);
  EXPECT_EQ(r->sum, 300);
  EXPECT_EQ(r->samples, 1);
  EXPECT_EQ(r->window_start_ms, 2000);
  EXPECT_EQ(mx_rate_get(r, 3000), 300);
  mx_rate_reset(r);
  EXPECT_EQ(mx_rate_get(r, 3000), 0);
  EXPECT_EQ(r->first, 1);
  mx_rate_free(r);
}

TEST(MxRate, DefaultsAndLongGaps) {
  mx_rate* r = mx_rate_new(500, 0, 0);
  EXPECT_EQ(r->bucket_ms, 10);
  EXPECT_EQ(r->scale, 1);
  EXPECT_EQ(r->nbuckets, 50);
  for (int t = 0; t < 500; t += 10)
    mx_rate_add(r, 1, 1000 + t);
  EXPECT_EQ(r->sum, 50);
  // A gap of a day clears everything at once.
  mx_rate_add(r, 7, 1000 + 86400000);
  EXPECT_EQ(r->sum, 7);
  EXPECT_EQ(r->samples, 1);
  mx_rate_free(r);
  EXPECT_EQ(mx_rate_new(5, 10, 1), nullptr);  // shorter than one bucket
}

TEST(MxHistogram, BinsWindowAndPercentile) {
  mx_histogram* h = mx_histogram_new(10, 4);
  EXPECT_EQ(mx_histogram_percentile(h, 0.5f), 0u);
  mx_histogram_add(h, 25);  // capped to bin 9
  EXPECT_EQ(reinterpret_cast<uint32_t*>(h->bins->buf)[9], 1u);
  mx_histogram_free(h);

  h = mx_histogram_new(10, 4);
  for (uint32_t v : {0u, 0u, 1u, 3u})
    mx_histogram_add(h, v);
  EXPECT_EQ(mx_histogram_percentile(h, 0.5f), 1u);
  EXPECT_EQ(mx_histogram_percentile(h, 0.75f), 2u);
  EXPECT_EQ(mx_histogram_percentile(h, 1.0f), 4u);
  EXPECT_EQ(mx_histogram_percentile(h, 0.0f), 0u);
  EXPECT_EQ(mx_histogram_percentile(h, 2.0f), 10u);  // never reached
  mx_histogram_add(h, 5);                            // replaces the first 0
  EXPECT_EQ(mx_histogram_count(h), 4u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(h->bins->buf)[0], 1u);
  EXPECT_EQ(mx_histogram_percentile(h, 0.5f), 2u);
  mx_histogram_free(h);
}

TEST(MxSeq, NewerAcrossWrapAround) {
  struct C16 {
    uint16_t a, b;
    bool newer;
  };
  for (C16 c : {C16{0, 65535, true}, C16{65535, 0, false}, C16{32768, 0, true},
                C16{0, 32768, false}, C16{5, 5, false}, C16{100, 99, true}, C16{99, 100, false},
                C16{32767, 0, true}, C16{32769, 0, false}})
    EXPECT_EQ(mx_seq16_newer(c.a, c.b), c.newer) << c.a << " " << c.b;
  EXPECT_TRUE(mx_seq32_newer(0, 0xFFFFFFFFu));
  EXPECT_TRUE(mx_seq32_newer(0x80000000u, 0));
  EXPECT_FALSE(mx_seq32_newer(0, 0x80000000u));
  EXPECT_FALSE(mx_seq32_newer(7, 7));
  EXPECT_TRUE(mx_seq64_newer(0, ~0ull));
  EXPECT_TRUE(mx_seq64_newer(0x8000000000000000ull, 0));
  EXPECT_FALSE(mx_seq64_newer(0, 0x8000000000000000ull));
}

}  // namespace
