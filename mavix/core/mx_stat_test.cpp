#include "core/mx_stat.h"

#include <gtest/gtest.h>

#include "base/mx_test_clock.h"
#include "base/mx_variant.h"

namespace {

const int64_t kDelayBounds[] = {7, 0, 200, 400, 700, 1000, 1500, 2000};
const int64_t kSignedBounds[] = {2, -10, 10};

const mx_stat_desc kTable[] = {
    {"name", MX_STAT_STR, MX_STAT_VALUE_STR, nullptr},
    {"last", MX_STAT_NUM, MX_STAT_VALUE_INT64, nullptr},
    {"bytes", MX_STAT_COUNT, MX_STAT_VALUE_UINT64, nullptr},
    {"delay", MX_STAT_AVG, MX_STAT_VALUE_UINT64, nullptr},
    {"delay_dist", MX_STAT_REGION, MX_STAT_VALUE_UINT64, kDelayBounds},
    {"skew_dist", MX_STAT_REGION, MX_STAT_VALUE_INT64, kSignedBounds},
    {"last", MX_STAT_COUNT, MX_STAT_VALUE_UINT64, nullptr},  // repeated: the first one wins
    {"ignored", MX_STAT_NONE, MX_STAT_VALUE_UINT64, nullptr},
    {nullptr, 0, MX_STAT_VALUE_NONE, nullptr},
};

struct Set {
  mx_stat* s = mx_stat_new(kTable);
  ~Set() { mx_stat_free(s); }
};

struct Dict {
  mx_variant_s* d = mx_variant_new_dict();
  ~Dict() { mx_variant_release(d); }
};

TEST(MxStat, TableBuildsOneEntryPerNameInOrder) {
  Set set;
  int count = 0;
  const char* expected[] = {"name", "last", "bytes", "delay", "delay_dist", "skew_dist", "ignored"};
  for (mx_stat_entry* e = set.s->first; e; e = e->next, ++count)
    EXPECT_STREQ(expected[count], e->desc->name);
  EXPECT_EQ(7, count);
  EXPECT_EQ(MX_STAT_NUM, mx_stat_find(set.s, "last")->desc->kind);
  EXPECT_EQ(nullptr, mx_stat_new(nullptr));
}

TEST(MxStat, RegionBucketsAndPackedShares) {
  Set set;
  mx_stat_set(set.s, "delay_dist,delay_dist,delay_dist,delay_dist", uint64_t{100}, uint64_t{300},
              uint64_t{300}, uint64_t{5000});
  mx_stat_entry* e = mx_stat_find(set.s, "delay_dist");
  EXPECT_EQ(1, e->buckets[1]);
  EXPECT_EQ(2, e->buckets[2]);
  EXPECT_EQ(1, e->buckets[7]);
  uint64_t packed = mx_stat_region_shares(e);
  EXPECT_EQ(63u, (packed >> 8) & 0xff);
  EXPECT_EQ(127u, (packed >> 16) & 0xff);
  EXPECT_EQ(63u, (packed >> 56) & 0xff);
  EXPECT_EQ(0u, packed & 0xff);
  EXPECT_EQ(0u, (packed >> 24) & 0xffffffffu);

  // Boundaries: a value equal to a bound stays in the lower bucket; signed tables compare signed.
  mx_stat_set(set.s, "skew_dist,skew_dist,skew_dist", int64_t{-10}, int64_t{-9}, int64_t{11});
  mx_stat_entry* skew = mx_stat_find(set.s, "skew_dist");
  EXPECT_EQ(1, skew->buckets[0]);
  EXPECT_EQ(1, skew->buckets[1]);
  EXPECT_EQ(1, skew->buckets[2]);

  Dict d;
  mx_stat_to_dict(set.s, "netinfo", d.d);
  EXPECT_EQ(MX_VT_UINT64, mx_variant_type(mx_vdict_peek(d.d, "delay_dist")));
  EXPECT_EQ(packed, mx_vdict_get_uint64(d.d, "delay_dist", 0));
  EXPECT_EQ(MX_VT_INT64, mx_variant_type(mx_vdict_peek(d.d, "skew_dist")));
}

TEST(MxStat, UnknownNameKeepsTheArgumentsInPlace) {
  Set set;
  // The first name names no stat: the second still gets its own value, not the first one.
  mx_stat_set(set.s, "nothing,bytes", uint64_t{5}, uint64_t{7});
  EXPECT_EQ(7u, mx_stat_find(set.s, "bytes")->value.u64);
  // A text after an unknown name and an average must still be read as that text.
  mx_stat_set(set.s, "nothing,delay,name", uint64_t{1}, uint64_t{2}, "wifi");
  EXPECT_STREQ("wifi", mx_stat_find(set.s, "name")->value.text);
  EXPECT_EQ(0u, mx_stat_find(set.s, "delay")->value.u64);  // averages ignore set
  // The walk ends at an empty component.
  mx_stat_set(set.s, "bytes,,bytes", uint64_t{1}, uint64_t{100});
  EXPECT_EQ(8u, mx_stat_find(set.s, "bytes")->value.u64);
  // Sample takes pairs, also for names that are no average.
  mx_stat_sample(set.s, "bytes,nothing,delay", uint64_t{9}, uint64_t{9}, uint64_t{1}, uint64_t{1},
                 uint64_t{30}, uint64_t{1});
  EXPECT_EQ(8u, mx_stat_find(set.s, "bytes")->value.u64);
  EXPECT_EQ(30u, mx_stat_find(set.s, "delay")->value.u64);
}

TEST(MxStat, DictionaryValuesAverageAndReset) {
  Set set;
  mx_stat_sample(set.s, "delay,delay", uint64_t{30}, uint64_t{1}, uint64_t{50}, uint64_t{1});
  mx_stat_set(set.s, "last,bytes,bytes,name", int64_t{-4}, uint64_t{10}, uint64_t{20}, "lte");
  Dict d;
  mx_stat_to_dict(set.s, "session", d.d);
  EXPECT_STREQ("session", mx_vdict_get_str(d.d, "scope", ""));
  EXPECT_EQ(40u, mx_vdict_get_uint64(d.d, "delay", 0));
  EXPECT_EQ(-4, mx_vdict_get_int64(d.d, "last", 0));
  EXPECT_EQ(MX_VT_INT64, mx_variant_type(mx_vdict_peek(d.d, "last")));
  EXPECT_EQ(30u, mx_vdict_get_uint64(d.d, "bytes", 0));
  EXPECT_STREQ("lte", mx_vdict_get_str(d.d, "name", ""));
  EXPECT_EQ(0u, mx_vdict_get_uint64(d.d, "delay_dist", 1));  // no samples
  mx_stat_dump(set.s);

  mx_stat_reset(set.s);
  Dict after;
  mx_stat_to_dict(set.s, "session", after.d);
  mx_variant_s* name = mx_vdict_peek(after.d, "name");
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(MX_VT_STRING, mx_variant_type(name));
  EXPECT_EQ(0u, mx_variant_length(name));
  EXPECT_EQ(0u, mx_vdict_get_uint64(after.d, "delay", 1));
  EXPECT_EQ(0u, mx_vdict_get_uint64(after.d, "bytes", 1));
  EXPECT_EQ(0, mx_vdict_get_int64(after.d, "last", 1));
}

}  // namespace

TEST(MxStatWindow, AutoRollClosesTheWindowAtTwoSeconds) {
  mx_test::ManualClock clock;
  mx_stat_window w;
  mx_stat_window_init(&w, true);
  EXPECT_EQ(w.owner[1], 0x80000000u);
  mx_stat_window_add(&w, 100);
  clock.advance_us(1'999'000);
  mx_stat_window_add(&w, 300);
  EXPECT_EQ(w.count, 2u);  // 1999 ms: still open
  EXPECT_EQ(w.last_count, 0u);
  EXPECT_EQ(mx_stat_window_avg(&w, 1), 200u);
  clock.advance_us(1000);
  mx_stat_window_add(&w, 600);  // 2000 ms: rolls
  EXPECT_EQ(w.count, 0u);
  EXPECT_EQ(w.last_count, 3u);
  EXPECT_EQ(mx_stat_window_last_sum(&w), 1000u);
  EXPECT_EQ(mx_stat_window_last_avg(&w, 10), 3333u);
  EXPECT_EQ(mx_stat_window_count_rate(&w, 1), 1u);   // 3 in 2 s
  EXPECT_EQ(mx_stat_window_sum_rate(&w, 8), 4000u);  // 1000 bytes in 2 s, in bits
  EXPECT_EQ(w.total_count, 3u);
  EXPECT_EQ(w.total_sum, 1000u);
  mx_stat_window_clear_total(&w);
  EXPECT_EQ(w.total_count, 0u);
}

TEST(MxStatWindow, WithoutAutoRollOnlyAnExplicitRollCloses) {
  mx_test::ManualClock clock;
  mx_stat_window w;
  mx_stat_window_init(&w, false);
  mx_stat_window_add(&w, 7);
  clock.advance_us(5'000'000);
  mx_stat_window_add_value(&w, 9);
  EXPECT_EQ(mx_stat_window_last_sum(&w), 0u);
  EXPECT_EQ(mx_stat_window_count_rate(&w, 1), 0u);  // no closed window yet
  mx_stat_window_roll(&w);
  EXPECT_EQ(mx_stat_window_last_sum(&w), 16u);
  EXPECT_EQ(w.last_length_ms, 5000);
  w.owner[0] = 5;
  mx_stat_window_reset(&w);
  EXPECT_EQ(w.owner[0], 0u);
  EXPECT_EQ(w.owner[1], 0x80000000u);
}

TEST(MxStatWindow, PeriodGateSequence) {
  mx_stat_window w;
  mx_stat_window_init(&w, false);
  const struct {
    int64_t t_ms;
    bool due;
  } steps[] = {{10'000, true}, {12'000, false}, {14'000, true}, {30'000, true}};
  for (const auto& s : steps)
    EXPECT_EQ(mx_stat_period_due(&w, s.t_ms), s.due) << s.t_ms;
  EXPECT_EQ(w.next_due_s, 30);
}
