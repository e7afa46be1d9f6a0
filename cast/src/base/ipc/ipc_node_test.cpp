#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ipc/ipc_node.h"
#include "base/ipc/peer_check.h"

namespace lumora::base {
namespace {

std::string Frame(const std::string& payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string out = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)};
  return out + payload;
}

// Feeds `stream` in the given chunk sizes (the last chunk takes the rest).
std::vector<std::string> Parse(const std::string& stream,
                               const std::vector<size_t>& cuts,
                               LvCache& cache) {
  std::vector<std::string> frames;
  LvFrameCallback cb = [&](const uint8_t*& p, uint32_t& n) {
    frames.emplace_back(reinterpret_cast<const char*>(p), n);
  };
  size_t pos = 0;
  for (size_t cut : cuts) {
    ParseLvBuffer(reinterpret_cast<const uint8_t*>(stream.data()) + pos, cut - pos, cache, cb);
    pos = cut;
  }
  ParseLvBuffer(reinterpret_cast<const uint8_t*>(stream.data()) + pos, stream.size() - pos, cache,
                cb);
  return frames;
}

TEST(LvParseTest, FramesSplitAtEveryByteArriveOnceWholeAndInOrder) {
  const std::vector<std::string> payloads = {"abc", "", std::string(700, 'x') + "end", "", "z", ""};
  std::string stream;
  for (const auto& p : payloads)
    stream += Frame(p);
  {
    LvCache cache;
    EXPECT_EQ(Parse(stream, {}, cache), payloads);  // one read
    EXPECT_EQ(cache.size, 0u);
  }
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    LvCache cache;
    ASSERT_EQ(Parse(stream, {cut}, cache), payloads) << "cut at " << cut;
    EXPECT_EQ(cache.size, 0u);
  }
  // Every byte in its own read.
  std::vector<size_t> all;
  for (size_t i = 1; i < stream.size(); ++i)
    all.push_back(i);
  LvCache cache;
  EXPECT_EQ(Parse(stream, all, cache), payloads);
}

TEST(LvParseTest, EmptyFinalFrameIsDeliveredAtOnce) {
  LvCache cache;
  EXPECT_EQ(Parse(Frame("ab") + Frame(""), {}, cache), (std::vector<std::string>{"ab", ""}));
  // Buffered path: the empty frame completes the cache exactly.
  EXPECT_EQ(Parse(Frame("ab") + Frame(""), {3}, cache), (std::vector<std::string>{"ab", ""}));
  EXPECT_EQ(cache.size, 0u);
}

TEST(LvParseTest, HugeOrPartialLengthsWaitAndNullInputIsIgnored) {
  LvCache cache;
  std::string huge = "\xff\xff\xff\xff" + std::string(100, 'a');
  EXPECT_TRUE(Parse(huge, {}, cache).empty());
  EXPECT_EQ(cache.size, huge.size());

  LvCache partial;
  EXPECT_TRUE(Parse(std::string("\x05\x00\x00", 3), {}, partial).empty());
  EXPECT_EQ(partial.size, 3u);
  ParseLvBuffer(nullptr, 5, partial, nullptr);
  EXPECT_EQ(partial.size, 3u);
  // An empty callback consumes frames without a call.
  ParseLvBuffer(reinterpret_cast<const uint8_t*>("\x00hello"), 6, partial, nullptr);
  EXPECT_EQ(partial.size, 0u);
}

TEST(PeerCheckTest, ComparesTheSocketPeersUserWithTheExpectedOne) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_TRUE(ipc::PeerHasUser(fds[0], getuid()));
  EXPECT_FALSE(ipc::PeerHasUser(fds[0], getuid() + 1));
  EXPECT_FALSE(ipc::PeerHasUser(-1, getuid()));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace lumora::base
