// The reporter's own receive figures: the sequences of the received media (16-bit RTP sequences
// running on across their wrap, repeats and late packets not counted), the lost-sequence window
// that closes itself every two seconds, and the interval's table of sending members.
#include "plugins/av_session/av_sess_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mx_test_clock.h"

namespace av_sess_reporter_test {

struct SeqCase {
  const char* name;
  std::vector<uint32_t> seqs;
  bool rtp;
  uint32_t expected;  // what the interval should have brought
  uint64_t lost;      // sequences skipped
  uint32_t counted;   // sequences that moved the last one on
};

TEST(ReceiveTally, SequencesGiveTheExpectedAndTheLostCounts) {
  const SeqCase cases[] = {
      {"in order", {10, 11, 12, 13}, true, 4, 0, 3},
      {"a jump of 5 adds 4", {10, 11, 16}, true, 7, 4, 2},
      {"repeats and late ones do not count", {10, 12, 12, 11, 13}, true, 4, 1, 2},
      {"the RTP wrap runs on", {65534, 65535, 0, 3}, true, 6, 2, 3},
      {"half the range back is late, not ahead", {100, 100 + 0x8000}, true, 1, 0, 0},
      {"plain sequences do not wrap", {0xFFFFFFF0u, 5}, false, 1, 0, 0},
      {"the first sequence counts itself", {1}, false, 1, 0, 0},
  };
  for (const SeqCase& c : cases) {
    mx_test::ManualClock clock;
    mx_av_recv_tally t;
    mx_av_recv_tally_init(&t);
    for (uint32_t s : c.seqs)
      mx_av_recv_tally_seq(&t, s, c.rtp);
    EXPECT_EQ(c.expected, mx_av_recv_tally_expected(&t, 0)) << c.name;
    EXPECT_EQ(c.lost, t.lost.sum) << c.name;
    EXPECT_EQ(c.counted, t.lost.count) << c.name;
  }
}

TEST(ReceiveTally, TheLostAverageIsTheLastClosedWindowsAndIntervalsFollowEachOther) {
  mx_test::ManualClock clock;
  mx_av_recv_tally t;
  mx_av_recv_tally_init(&t);
  EXPECT_EQ(0u, mx_av_recv_tally_expected(&t, 0));  // nothing yet
  EXPECT_EQ(3u, mx_av_recv_tally_expected(&t, 3));  // received without sequences
  for (uint32_t s : {100u, 101u, 104u, 105u})       // 2 lost over 3 steps
    mx_av_recv_tally_seq(&t, s, true);
  EXPECT_EQ(0u, mx_av_recv_tally_lost_avg(&t));  // the window is still open
  clock.advance_ms(1999);
  EXPECT_EQ(0u, mx_av_recv_tally_lost_avg(&t));
  clock.advance_ms(1);
  EXPECT_EQ(66u, mx_av_recv_tally_lost_avg(&t));  // 100 x 2 / 3
  // The next interval counts from the last sequence on; more received than the span counts.
  mx_av_recv_tally_next(&t);
  EXPECT_EQ(0u, mx_av_recv_tally_expected(&t, 0));
  mx_av_recv_tally_seq(&t, 110, true);
  EXPECT_EQ(5u, mx_av_recv_tally_expected(&t, 1));
  EXPECT_EQ(9u, mx_av_recv_tally_expected(&t, 9));
  clock.advance_ms(2000);
  EXPECT_EQ(400u, mx_av_recv_tally_lost_avg(&t));  // 4 skipped in one step
}

TEST(ReceiveTally, TheTableCountsEachMembersVideoAndScreenShare) {
  mx_av_recv_tally t;
  mx_av_recv_tally_init(&t);
  const std::pair<uint64_t, uint32_t> packets[] = {{10001, 2}, {10001, 3},  {10002, 7}, {10001, 7},
                                                   {10002, 5}, {10001, 14}, {10003, 1}};
  for (auto [uin, type] : packets)
    mx_av_recv_tally_source(&t, uin, type);
  ASSERT_EQ(3u, t.sources.size());
  EXPECT_EQ(10001u, t.sources[0].uin);
  EXPECT_EQ(2u, t.sources[0].video_pkts);
  EXPECT_EQ(1u, t.sources[0].sub_pkts);  // the auxiliary packet counts in neither
  EXPECT_EQ(10002u, t.sources[1].uin);
  EXPECT_EQ(1u, t.sources[1].video_pkts);
  EXPECT_EQ(1u, t.sources[1].sub_pkts);
  EXPECT_EQ(10003u, t.sources[2].uin);  // a new member's entry starts with its message
  EXPECT_EQ(0u, t.sources[2].video_pkts + t.sources[2].sub_pkts);
  mx_av_recv_tally_next(&t);
  EXPECT_TRUE(t.sources.empty());
}

}  // namespace av_sess_reporter_test
