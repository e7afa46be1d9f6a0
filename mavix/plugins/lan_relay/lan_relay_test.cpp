// The LAN relay's heartbeat wire format, its clock estimator and its delay average.
#include <gtest/gtest.h>

#include <cstring>

#include "plugins/lan_relay/lan_relay.h"

namespace lan_relay_test {

TEST(LanRelayHeartbeat, RequestResponseAndDeltaHaveTheirSizesAndRoundTrip) {
  uint8_t buf[64];
  mx_relay_heartbeat req{};
  req.kind = 1;
  req.second = 38;
  req.seq = 0x01020304;
  req.send_us = 0x1122334455667788ull;
  req.rtt_us = 900;
  ASSERT_EQ(30u, mx_relay_heartbeat_write(req, buf, sizeof buf));
  EXPECT_EQ(5, buf[0]);
  EXPECT_EQ(0, buf[1]);
  EXPECT_EQ(38, buf[2]);  // 38 in every kind, not the length
  EXPECT_EQ(6, buf[29]);
  mx_relay_heartbeat back{};
  ASSERT_TRUE(mx_relay_heartbeat_read(buf, 30, &back));
  EXPECT_EQ(1, back.kind);
  EXPECT_EQ(0x01020304u, back.seq);
  EXPECT_EQ(0x1122334455667788ull, back.send_us);
  EXPECT_EQ(900u, back.rtt_us);

  mx_relay_heartbeat rsp{};
  rsp.kind = 2;
  rsp.second = 38;
  rsp.seq = 9;
  rsp.send_us = 1000;
  rsp.nrecv = 77;
  rsp.has_recv_time = true;
  rsp.recv_us = 0xAABBCCDDEEFF0011ull;
  ASSERT_EQ(38u, mx_relay_heartbeat_write(rsp, buf, sizeof buf));
  EXPECT_EQ(0xAA, buf[30]);  // the last 8 bytes hold the receive time
  EXPECT_EQ(0x11, buf[37]);
  ASSERT_TRUE(mx_relay_heartbeat_read(buf, 38, &back));
  EXPECT_TRUE(back.has_recv_time);
  EXPECT_EQ(0xAABBCCDDEEFF0011ull, back.recv_us);
  EXPECT_EQ(77u, back.nrecv);
  ASSERT_TRUE(mx_relay_heartbeat_read(buf, 30, &back));  // without the time
  EXPECT_FALSE(back.has_recv_time);

  mx_relay_heartbeat delta{};
  delta.kind = 3;
  delta.second = 38;
  delta.delta_ms = -250;
  ASSERT_EQ(14u, mx_relay_heartbeat_write(delta, buf, sizeof buf));
  ASSERT_TRUE(mx_relay_heartbeat_read(buf, 14, &back));
  EXPECT_EQ(-250, back.delta_ms);
  EXPECT_EQ(0u, mx_relay_heartbeat_write(delta, buf, 13));
}

TEST(LanRelayHeartbeat, MalformedInputIsRefused) {
  uint8_t good[30];
  mx_relay_heartbeat req{};
  req.kind = 1;
  req.second = 38;
  ASSERT_EQ(30u, mx_relay_heartbeat_write(req, good, sizeof good));
  mx_relay_heartbeat h{};
  EXPECT_FALSE(mx_relay_heartbeat_read(nullptr, 30, &h));
  EXPECT_FALSE(mx_relay_heartbeat_read(good, 13, &h));
  EXPECT_FALSE(mx_relay_heartbeat_read(good, 29, &h));  // a request cut short
  uint8_t bad[30];
  memcpy(bad, good, 30);
  bad[0] = 0x80;
  EXPECT_FALSE(mx_relay_heartbeat_read(bad, 30, &h));
  memcpy(bad, good, 30);
  bad[29] = 7;  // no closing byte
  EXPECT_FALSE(mx_relay_heartbeat_read(bad, 30, &h));
  memcpy(bad, good, 30);
  bad[4] = 4;  // unknown kind
  EXPECT_FALSE(mx_relay_heartbeat_read(bad, 30, &h));
  req.kind = 9;
  EXPECT_EQ(0u, mx_relay_heartbeat_write(req, bad, sizeof bad));
}

TEST(LanRelayClock, FollowsTheHalfRoundTripCorrectedDelta) {
  mx_relay_clock c;
  EXPECT_TRUE(c.feed(260, 20));  // d = 250: the first sample is the estimate
  EXPECT_DOUBLE_EQ(250, c.estimate);
  EXPECT_TRUE(c.feed(230, 20));  // d = 220: 0.3 x 250 + 0.7 x 220
  EXPECT_NEAR(229, c.estimate, 1e-9);
  double before = c.estimate;
  EXPECT_FALSE(c.feed(400, 20));  // d more than 50 above the estimate
  EXPECT_DOUBLE_EQ(before, c.estimate);
  EXPECT_FALSE(c.feed(9000, 7000));  // a round trip above 6 s
}

TEST(LanRelayClock, ARoundTripFarAboveTheSmoothedOneDoesNotMoveTheEstimate) {
  mx_relay_clock c;
  for (int i = 0; i < 200; ++i)
    c.feed(105, 10);  // the smoothed round trip settles at 10 ms
  double before = c.estimate;
  EXPECT_FALSE(c.feed(0, 70));  // 60 ms above it
  EXPECT_DOUBLE_EQ(before, c.estimate);
}

TEST(LanRelayE2e, AveragesSamplesAndKeepsTheWholeProcessMean) {
  mx_relay_e2e e;
  e.feed(100);
  EXPECT_EQ(100, e.avg);
  e.feed(200);
  EXPECT_EQ(133, e.avg);  // 0.67 x 100 + 0.33 x 200
  e.feed(7000);           // ignored
  EXPECT_EQ(133, e.avg);
  EXPECT_EQ(150u, e.whole());
}

}  // namespace lan_relay_test
