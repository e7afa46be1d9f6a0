#include "plugins/video_coding/video_packet_sender.h"

#include <gtest/gtest.h>

#include <vector>

#include "rtp/mx_video_pkg_header.h"

namespace {

struct VpsSeen {
  std::vector<uint32_t> lengths;
  static void send(void* owner, const mx_video_pkg_record*, uint32_t length) {
    static_cast<VpsSeen*>(owner)->lengths.push_back(length);
  }
};

TEST(VideoPacketSender, HandsRecordsOnWhileRunningAndUpTo2000Bytes) {
  VpsSeen seen;
  mx_video_pkg_record rec{};
  {
    VideoPacketSender s;
    mx_video_packet_sender_init(&s, &seen, &VpsSeen::send, nullptr);
    EXPECT_FALSE(SendPkt(&s, &rec, 100, true));  // not started
    EXPECT_TRUE(Start(&s));
    EXPECT_TRUE(SendPkt(&s, &rec, 100, true));
    EXPECT_EQ(seen.lengths, (std::vector<uint32_t>{100}));  // before SendPkt returned
    EXPECT_TRUE(SendPkt(&s, &rec, 2000, true));
    EXPECT_FALSE(SendPkt(&s, &rec, 2001, true));
    EXPECT_FALSE(SendPkt(&s, nullptr, 10, true));
    Stop(&s);
    EXPECT_FALSE(SendPkt(&s, &rec, 10, true));
    EXPECT_TRUE(Start(&s));
    EXPECT_TRUE(SendPkt(&s, &rec, 10, false));
  }
  EXPECT_EQ(seen.lengths, (std::vector<uint32_t>{100, 2000, 10}));
}

}  // namespace
