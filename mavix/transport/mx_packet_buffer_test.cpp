// The packet ring: slots released on a jump, late packets, replacement, the "maybe lost" line,
// wrap-around, discard and capacity rules. Packets are plain records counted by hand.
#include "transport/mx_packet_buffer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/mx_test_support.h"
#include "transport/mx_frame_packet.h"

namespace {

std::map<const mx_frame_packet*, int> g_refs;

mx_frame_packet* count_ref(mx_frame_packet* p) {
  ++g_refs[p];
  return p;
}
void count_release(mx_frame_packet* p) {
  --g_refs[p];
}

class PacketBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { g_refs.clear(); }
  mx_packet_buffer* make(int32_t capacity) {
    mx_packet_buffer* b = mx_packet_buffer_new("test-ring", capacity);
    mx_packet_buffer_set_ref(b, count_ref, count_release);
    buffers_.push_back(b);
    return b;
  }
  void TearDown() override {
    for (mx_packet_buffer* b : buffers_)
      mx_packet_buffer_free(b);
    for (auto& [p, n] : g_refs)
      EXPECT_EQ(0, n) << "a packet kept a reference after free";
  }
  mx_frame_packet* pk(int i) { return &packets_[i]; }
  // Inserts the numbers [from, to] with time = number, packet i = number % 400.
  void fill(mx_packet_buffer* b, int from, int to) {
    for (int s = from; s <= to; ++s)
      ASSERT_EQ(0, mx_packet_buffer_insert(b, static_cast<uint16_t>(s), static_cast<uint32_t>(s),
                                           pk(s % 400)));
  }
  mx_frame_packet packets_[400] = {};
  std::vector<mx_packet_buffer*> buffers_;
};

TEST_F(PacketBufferTest, CapacityRule) {
  struct {
    int32_t asked, slots;
  } cases[] = {{0, 32000}, {-5, 32000}, {32001, 32000}, {40960, 32000}, {1, 1}, {100, 100}};
  for (auto c : cases)
    EXPECT_EQ(c.slots, make(c.asked)->capacity) << c.asked;
}

TEST_F(PacketBufferTest, AJumpAheadReleasesTheOldestSlots) {
  mx_packet_buffer* b = make(100);
  fill(b, 10, 70);
  ASSERT_EQ(0, mx_packet_buffer_insert(b, 160, 160, pk(399)));
  for (int s = 10; s <= 60; ++s)
    EXPECT_EQ(0, g_refs[pk(s)]) << s;  // the 51 slots of 10 to 60 are gone
  EXPECT_EQ(11, mx_packet_buffer_count(b));
  EXPECT_EQ(61, b->first);
  EXPECT_EQ(100, mx_packet_buffer_span(b));
  mx_frame_packet* p = mx_packet_buffer_find(b, 61);
  EXPECT_EQ(pk(61), p);
  count_release(p);
  EXPECT_EQ(nullptr, mx_packet_buffer_find(b, 60));
  // More than half the number space ahead counts as older, and does not fit behind the front.
  EXPECT_EQ(-1, mx_packet_buffer_insert(b, static_cast<uint16_t>(61 + 40000), 1, pk(1)));
  EXPECT_EQ(11, mx_packet_buffer_count(b));
}

TEST_F(PacketBufferTest, LatePacketsBecomeTheFrontUnlessExcluded) {
  mx_packet_buffer* b = make(100);
  fill(b, 50, 60);
  ASSERT_EQ(0, mx_packet_buffer_insert(b, 45, 45, pk(45)));  // fits: the new front
  EXPECT_EQ(45, b->first);
  EXPECT_EQ(16, mx_packet_buffer_span(b));
  EXPECT_EQ(-1, mx_packet_buffer_insert(b, static_cast<uint16_t>(60 - 100), 1, pk(1)));

  mx_packet_buffer_discard_before(b, 47, nullptr, nullptr);  // threshold 47, 45 leaves
  EXPECT_EQ(0, g_refs[pk(45)]);
  EXPECT_EQ(50, b->first);
  EXPECT_EQ(-1, mx_packet_buffer_insert(b, 46, 46, pk(46)));  // older than the threshold
  EXPECT_EQ(0, mx_packet_buffer_insert(b, 48, 48, pk(48)));   // newer time: accepted
  EXPECT_EQ(48, b->first);
}

TEST_F(PacketBufferTest, ReinsertReplacesAndReleases) {
  mx_packet_buffer* b = make(16);
  ASSERT_EQ(0, mx_packet_buffer_insert(b, 7, 1, pk(1)));
  ASSERT_EQ(0, mx_packet_buffer_insert(b, 7, 2, pk(2)));
  EXPECT_EQ(0, g_refs[pk(1)]);
  EXPECT_EQ(1, g_refs[pk(2)]);
  EXPECT_EQ(1, mx_packet_buffer_count(b));
  mx_frame_packet* p = mx_packet_buffer_find(b, 7);
  EXPECT_EQ(pk(2), p);
  count_release(p);
}

TEST_F(PacketBufferTest, PopAfterAGapLogsOneMaybeLostLine) {
  mx_test::LogCapture log;
  mx_packet_buffer* b = make(64);
  fill(b, 20, 20);
  fill(b, 24, 25);
  mx_frame_packet* out = nullptr;
  ASSERT_EQ(0, mx_packet_buffer_pop(b, &out));
  EXPECT_EQ(pk(20), out);
  count_release(out);
  ASSERT_EQ(0, mx_packet_buffer_pop(b, &out));
  EXPECT_EQ(pk(24), out);
  count_release(out);
  ASSERT_EQ(0, mx_packet_buffer_pop(b, &out));
  count_release(out);
  EXPECT_EQ(-1, mx_packet_buffer_pop(b, &out));
  EXPECT_EQ(nullptr, out);
  int lines = 0;
  for (const std::string& l : log.lines()) {
    if (l.find("maybe lost") != std::string::npos) {
      ++lines;
      EXPECT_NE(std::string::npos, l.find("'test-ring' 3 packet(s) maybe lost, range[21:24)."))
          << l;
    }
  }
  EXPECT_EQ(1, lines);
}

TEST_F(PacketBufferTest, NumbersWrapPast65535) {
  mx_packet_buffer* b = make(50);
  fill(b, 65530, 65535);
  fill(b, 65536, 65540);  // 0 to 4
  EXPECT_EQ(11, mx_packet_buffer_count(b));
  for (int s : {65530, 65535, 0, 4}) {
    mx_frame_packet* p = mx_packet_buffer_find(b, static_cast<uint16_t>(s));
    EXPECT_NE(nullptr, p) << s;
    count_release(p);
  }
  EXPECT_EQ(nullptr, mx_packet_buffer_find(b, 5));
  EXPECT_EQ(nullptr, mx_packet_buffer_find(b, 65529));
  int32_t status = 0;
  mx_frame_packet* p = mx_packet_buffer_at(b, 6, &status);  // the seventh slot holds number 0
  EXPECT_EQ(0, status);
  EXPECT_EQ(pk(65536 % 400), p);
  count_release(p);
  EXPECT_EQ(nullptr, mx_packet_buffer_at(b, 11, &status));
  EXPECT_EQ(-1, status);
}

void collect_visit(void* ctx, mx_frame_packet* p) {
  static_cast<std::vector<mx_frame_packet*>*>(ctx)->push_back(p);
}

TEST_F(PacketBufferTest, DiscardStopsAtTheFirstNewerTimeAndDropFrontEmpties) {
  mx_packet_buffer* b = make(64);
  fill(b, 1, 3);
  fill(b, 6, 8);
  std::vector<mx_frame_packet*> seen;
  mx_packet_buffer_discard_before(b, 6, collect_visit, &seen);
  EXPECT_EQ((std::vector<mx_frame_packet*>{pk(1), pk(2), pk(3), pk(6)}), seen);
  EXPECT_EQ(7, b->first);
  EXPECT_EQ(2, mx_packet_buffer_count(b));
  mx_packet_buffer_drop_front(b, 1);
  EXPECT_EQ(8, b->first);
  mx_packet_buffer_drop_front(b, -1);
  EXPECT_EQ(0, mx_packet_buffer_count(b));
  EXPECT_EQ(0x1, b->flags & 0x1);
  EXPECT_EQ(0u, b->discard_threshold);
  // Capacity reached: the oldest slot makes room for the next number.
  mx_packet_buffer* small = make(4);
  fill(small, 100, 104);
  EXPECT_EQ(4, mx_packet_buffer_count(small));
  EXPECT_EQ(101, small->first);
  EXPECT_EQ(0, g_refs[pk(100)]);
}

}  // namespace
