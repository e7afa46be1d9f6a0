#include "net/mx_framing.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/mx_string.h"
#include "core/mx_test_support.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"

namespace mx_framing_test {

std::vector<std::string> g_out;

void collect(mx_connection*, mx_msg* m) {
  g_out.emplace_back(reinterpret_cast<char*>(mx_msg_data(m)), mx_msg_len(m));
  mx_msg_unref(m);
}

// Frames of a 1-byte length and that many bytes; leading '#' bytes are noise to skip; a length
// byte of '!' is a broken stream.
int32_t hash_framing(mx_connection*, mx_buffer* chain, uint32_t* skip) {
  mx_string* all = mx_chain_copy(chain, 0, mx_chain_length(chain));
  std::string s(all->buf, all->len);
  mx_string_free(all);
  size_t i = 0;
  while (i < s.size() && s[i] == '#')
    ++i;
  *skip = static_cast<uint32_t>(i);
  if (i >= s.size())
    return 0;
  if (s[i] == '!')
    return MX_EFAIL;
  return 1 + (s[i] - '0');
}

class FramingTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    g_out.clear();
  }
  void TearDown() override {
    mx_msg_queue_clear(&c_.queue);
    while (pool_) {
      mx_buffer* b = pool_;
      pool_ = b->next;
      mx_core_buffer_recycle(b);
    }
    mx_test::CoreTest::TearDown();
  }
  // Feeds the bytes in reads of at most `step` bytes and frames after each.
  int32_t feed(const std::string& bytes, size_t step) {
    int32_t rt = 0;
    for (size_t at = 0; at < bytes.size() && rt == 0; at += step) {
      size_t n = std::min(step, bytes.size() - at);
      size_t done = 0;
      while (done < n) {
        uint32_t room = 0;
        uint8_t* area = mx_conn_read_area(&c_, &pool_, &room);
        uint32_t take = static_cast<uint32_t>(std::min<size_t>(room, n - done));
        memcpy(area, bytes.data() + at + done, take);
        mx_conn_read_commit(&c_, take);
        done += take;
      }
      rt = mx_conn_frame(&c_, collect);
    }
    return rt;
  }
  mx_connection c_{};
  mx_buffer* pool_ = nullptr;
};

TEST_F(FramingTest, HookFramesAreCutWhateverTheReadSizes) {
  c_.partial = hash_framing;
  for (size_t step : {1u, 2u, 3u, 7u, 100u}) {
    SCOPED_TRACE(step);
    g_out.clear();
    EXPECT_EQ(feed("##3abc1x##0", step), 0);
    EXPECT_EQ(g_out, (std::vector<std::string>{"3abc", "1x", "0"}));
    EXPECT_EQ(mx_chain_length(c_.queue.raw), 0u);
  }
}

TEST_F(FramingTest, SkippedBytesGoEvenWhileTheHookWaits) {
  c_.partial = hash_framing;
  EXPECT_EQ(feed("###", 3), 0);
  EXPECT_TRUE(g_out.empty());
  EXPECT_EQ(mx_chain_length(c_.queue.raw), 0u);
  // A known length is waited for and remembered.
  EXPECT_EQ(feed("5ab", 3), 0);
  EXPECT_EQ(c_.queue.expected, 6u);
  EXPECT_EQ(feed("cde", 3), 0);
  EXPECT_EQ(g_out, std::vector<std::string>{"5abcde"});
  EXPECT_EQ(c_.queue.expected, 0u);
}

TEST_F(FramingTest, ABrokenFrameFailsTheStream) {
  c_.partial = hash_framing;
  c_.queue.expected = 0;
  EXPECT_EQ(feed("1a!zz", 5), -1);
  EXPECT_EQ(g_out, std::vector<std::string>{"1a"});
  EXPECT_EQ(c_.queue.expected, 0u);
}

TEST_F(FramingTest, WithoutAHookEachReadIsOneMessageOnceTheMinimumIsThere) {
  c_.msg_min = 4;
  EXPECT_EQ(feed("ab", 2), 0);
  EXPECT_TRUE(g_out.empty());
  EXPECT_EQ(feed("cdef", 4), 0);
  EXPECT_EQ(g_out, std::vector<std::string>{"abcdef"});
  // Large reads span several pooled buffers and come out as one message outside the cache.
  g_out.clear();
  c_.msg_min = 0;
  std::string big(5000, 'q');
  size_t done = 0;
  while (done < big.size()) {
    uint32_t room = 0;
    uint8_t* area = mx_conn_read_area(&c_, &pool_, &room);
    uint32_t take = static_cast<uint32_t>(std::min<size_t>(room, big.size() - done));
    memcpy(area, big.data() + done, take);
    mx_conn_read_commit(&c_, take);
    done += take;
  }
  EXPECT_EQ(mx_conn_frame(&c_, collect), 0);
  EXPECT_EQ(g_out, std::vector<std::string>{big});
}

TEST_F(FramingTest, AFixedMessageSizeChainsBuffersOfThatSize) {
  c_.msg_size = 4;
  c_.partial = hash_framing;
  EXPECT_EQ(feed("9abcdefghi", 10), 0);
  EXPECT_EQ(g_out, std::vector<std::string>{"9abcdefghi"});
}

}  // namespace mx_framing_test
