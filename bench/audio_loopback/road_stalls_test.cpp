// The road's LATE lines read as stalls of the hop that held the sound.
#include "bench/audio_loopback/road_stalls.h"

#include <gtest/gtest.h>

namespace {

using road_stalls::kHops;
using road_stalls::late_stalls;
using road_stalls::without_pause;

TEST(RoadStalls, APacketIsBlamedOnTheHopThatHeldOrLostIt) {
  struct Case {
    const char* what;
    const char* line;
    int hop;  // the hop the leg belongs to
    const char* leg;
    const char* blamed;
  };
  const Case cases[] = {
      {"late into the proxy: the sender sent it late",
       "LATE up_in ssrc=0xa00111a1 seq=1392 after_ms=48.0 missing=0 at=14917318652", 2, "up_in",
       "sender send"},
      {"missing coming into the proxy: the sender never sent it",
       "LATE up_in ssrc=0xa00111a1 seq=1392 after_ms=41.0 missing=1 at=14917318652", 2, "up_in",
       "sender send"},
      {"late out of the proxy: its road's delay",
       "LATE up_out ssrc=0xa00111a1 seq=796 after_ms=33.4 missing=0 at=14900444113", 2, "up_out",
       "road (proxy)"},
      {"missing out of the proxy: its loss model dropped it",
       "LATE up_out ssrc=0xa00111a1 seq=799 after_ms=35.6 missing=1 at=14900494432", 2, "up_out",
       "road (proxy)"},
      {"missing coming into the relay: lost on the proxy's road",
       "LATE relay_in_from_10001 ssrc=0xa00111a1 seq=31431 after_ms=67.5 missing=2 at=1478027", 3,
       "relay_in_from_10001", "road (proxy)"},
      {"late into the relay: the relay",
       "LATE relay_in_from_10001 ssrc=0xa00111a1 seq=31431 after_ms=67.5 missing=0 at=1478027", 3,
       "relay_in_from_10001", "road (access relay)"},
      {"missing out of the relay: the relay dropped it",
       "LATE relay_out_from_10001 ssrc=0xa00111a1 seq=31431 after_ms=67.5 missing=2 at=1478027", 3,
       "relay_out_from_10001", "road (access relay)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<road_stalls::Stall> got = late_stalls(
        {"PORT 4000", c.line, "LOST up ssrc=0xa00111a1 seq=798 at=14900427438"}, c.hop, c.leg);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(kHops[got[0].hop], c.blamed);
    EXPECT_EQ(got[0].what, c.line);
  }
}

TEST(RoadStalls, AStallSpansThePauseBeforeThePacketAndOnlyItsOwnLegCounts) {
  const std::vector<std::string> lines = {
      "LATE up_in ssrc=0x1 seq=10 after_ms=48.5 missing=0 at=2000000",
      "LATE up_out ssrc=0x1 seq=11 after_ms=30.0 missing=0 at=3000000",
      "LATE up_inner ssrc=0x1 seq=12 after_ms=30.0 missing=0 at=3000000",
  };
  const std::vector<road_stalls::Stall> in = late_stalls(lines, 2, "up_in");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].from_us, 2000000 - 48000);  // whole milliseconds of the pause
  EXPECT_EQ(in[0].to_us, 2000000);
  const std::vector<road_stalls::Stall> out = late_stalls(lines, 2, "up_out");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].from_us, 3000000 - 30000);
}

TEST(RoadStalls, TheStallsOfTheCastsPauseAreItsUsersNotAHops) {
  // The pause from 10 s to 15 s.
  const int64_t from = 10000000, to = 15000000;
  const std::vector<road_stalls::Stall> stalls = {
      {9990000, 15010000, 0, "sender: handed on 5020 ms after the one before"},
      {9980000, 15030000, 1, "LATE up_in after_ms=5050"},
      {9990000, 17300000, 0, "sender: its sound back 2.3 s after the resume"},
      {10000000, 15000000, 4, "playout gap: 5000 ms, missing frames 0 ms"},
      {9900000, 9960000, 2, "LATE up_out missing=2 (before the pause)"},
      {15040000, 15080000, 2, "LATE up_out missing=1 (after the resume)"},
      {11000000, 12000000, 3, "a stall inside the pause short of its middle"},
  };
  std::vector<std::string> kept;
  for (const road_stalls::Stall& st : without_pause(stalls, from, to))
    kept.push_back(st.what);
  EXPECT_EQ(kept, (std::vector<std::string>{"LATE up_out missing=2 (before the pause)",
                                            "LATE up_out missing=1 (after the resume)",
                                            "a stall inside the pause short of its middle"}));
  // A cast without a pause keeps them all.
  EXPECT_EQ(without_pause(stalls, -1, -1).size(), stalls.size());
}

}  // namespace
