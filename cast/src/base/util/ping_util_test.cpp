#include "base/util/ping_util_impl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace lumora::base {
namespace {

using namespace std::chrono_literals;

// Sums a packet as the receiver does: a correct checksum makes it 0xFFFF.
uint16_t OnesSum(const std::vector<uint8_t>& p) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < p.size(); i += 2) {
    sum += static_cast<uint32_t>((p[i] << 8) | p[i + 1]);
  }
  while (sum >> 16) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint16_t>(sum);
}

TEST(IcmpPacketTest, EchoRequestLayout) {
  const uint16_t id = htons(0x1234);
  const auto p = BuildIcmpEchoRequest(id, 0x0102);
  ASSERT_EQ(p.size(), 40u);
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[4], 0x12);
  EXPECT_EQ(p[5], 0x34);
  EXPECT_EQ(p[6], 0x01);
  EXPECT_EQ(p[7], 0x02);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[8])), "lumora-ping");
  EXPECT_EQ(p[19], 0);
  for (size_t i = 20; i < 40; ++i) {
    EXPECT_EQ(p[i], 0) << i;
  }
  EXPECT_EQ(OnesSum(p), 0xFFFF);
  EXPECT_EQ(OnesSum(BuildIcmpEchoRequest(htons(65534), 65535)), 0xFFFF);
}

// An echo reply as a raw socket hands it over: IPv4 header, then ICMP.
std::vector<uint8_t> RawReply(uint8_t type, uint16_t id_bytes, size_t ihl_words = 5) {
  std::vector<uint8_t> p(ihl_words * 4 + 40, 0);
  p[0] = static_cast<uint8_t>(0x40 | ihl_words);
  p[9] = 1;
  p[ihl_words * 4] = type;
  std::memcpy(&p[ihl_words * 4 + 4], &id_bytes, 2);
  return p;
}

TEST(IcmpPacketTest, ParsesRepliesOfBothSocketKinds) {
  const uint16_t id = htons(777);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool with_ip;
    uint16_t expected;
  };
  auto dgram = RawReply(0, id);
  dgram.erase(dgram.begin(), dgram.begin() + 20);
  auto with_options = RawReply(0, id, 6);
  auto not_icmp = RawReply(0, id);
  not_icmp[9] = 17;
  auto not_v4 = RawReply(0, id);
  not_v4[0] = 0x65;
  auto bad_ihl = RawReply(0, id);
  bad_ihl[0] = 0x42;
  auto truncated = RawReply(0, id);
  truncated.resize(26);
  const Case cases[] = {
      {"raw reply", RawReply(0, id), true, id},
      {"raw reply with ip options", with_options, true, id},
      {"ping-socket reply", dgram, false, id},
      {"echo request", RawReply(8, id), true, 0xFFFF},
      {"unreachable", RawReply(3, id), true, 0xFFFF},
      {"udp", not_icmp, true, 0xFFFF},
      {"not ipv4", not_v4, true, 0xFFFF},
      {"header length below 20", bad_ihl, true, 0xFFFF},
      {"truncated icmp", truncated, true, 0xFFFF},
      {"short", std::vector<uint8_t>(10, 0), true, 0xFFFF},
      {"short ping-socket", std::vector<uint8_t>(7, 0), false, 0xFFFF},
      {"raw read as ping-socket", RawReply(0, id), false, 0xFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIcmpEchoReply(c.bytes.data(), c.bytes.size(), c.with_ip), c.expected) << c.name;
  }
}

// A transport the test drives: sends are recorded, replies delivered by hand.
class FakeTransport : public IcmpTransport {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<std::pair<std::string, uint16_t>> sent;
    RecvCallback callback;
    bool fail_send = false;
    int listen_starts = 0;
    bool listening = true;  // a stopped listener reads no reply
  };
  explicit FakeTransport(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  bool Initialize() override { return true; }
  bool Uninitialize() override { return true; }
  void SetRecvCallback(RecvCallback cb) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->callback = std::move(cb);
  }
  bool EnableListen(bool enable) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->listen_starts += enable ? 1 : 0;
    s_->listening = enable;
    return true;
  }
  int SendIcmpPack(const std::string& ip, uint16_t& identifier) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    if (s_->fail_send) {
      return -2;
    }
    identifier = static_cast<uint16_t>(100 + s_->sent.size());
    s_->sent.emplace_back(ip, identifier);
    return 0;
  }

 private:
  std::shared_ptr<Shared> s_;
};

class Results {
 public:
  void Add(int id, int result) {
    std::lock_guard<std::mutex> lock(m_);
    got_.emplace_back(id, result);
    cv_.notify_all();
  }
  bool WaitCount(size_t n, std::chrono::milliseconds t = 5000ms) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, t, [&] { return got_.size() >= n; });
  }
  std::vector<std::pair<int, int>> Get() {
    std::lock_guard<std::mutex> lock(m_);
    return got_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<int, int>> got_;
};

class PingUtilFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_ = std::make_shared<FakeTransport::Shared>();
    util_ = std::make_unique<PingUtil>(std::make_unique<FakeTransport>(shared_), 5);
  }

  // Replies to the n-th request sent (0-based), from another thread as the
  // receive thread would.
  void Reply(size_t n, const std::string& from = "", int id_offset = 0) {
    std::pair<std::string, uint16_t> sent;
    IcmpTransport::RecvCallback cb;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      ASSERT_LT(n, shared_->sent.size());
      sent = shared_->sent[n];
      cb = shared_->callback;
      if (!shared_->listening)
        return;  // it waits unread in the socket
    }
    std::thread([&] { cb(from.empty() ? sent.first : from, sent.second + id_offset); }).join();
  }

  size_t SentCount() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->sent.size();
  }

  std::shared_ptr<FakeTransport::Shared> shared_;
  std::unique_ptr<PingUtil> util_;
};

TEST_F(PingUtilFakeTest, NotInitialisedReportsTwiceAndStillCountsTheId) {
  Results r;
  int first = -1;
  int second = -1;
  EXPECT_EQ(util_->Ping(
                "1.2.3.4", 100, [&](int id, PingError e) { r.Add(id, e); }, first),
            PING_NOT_INITIALIZED);
  EXPECT_EQ(util_->Ping("1.2.3.4", 100, nullptr, second), PING_NOT_INITIALIZED);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(r.Get(), (std::vector<std::pair<int, int>>{{first, PING_NOT_INITIALIZED}}));
  EXPECT_EQ(util_->CancelPing(first), PING_NOT_INITIALIZED);
  EXPECT_EQ(util_->CancelCheckConnection(first), PING_NOT_INITIALIZED);
  EXPECT_FALSE(util_->Uninitialize());
}

TEST_F(PingUtilFakeTest, ReplyMatchesOnlyAddressAndIdentifier) {
  ASSERT_TRUE(util_->Initialize());
  Results r;
  int id = -1;
  ASSERT_EQ(util_->Ping(
                "10.1.2.3", 60000, [&](int t, PingError e) { r.Add(t, e); }, id),
            PING_SUCCESS);
  Reply(0, "10.1.2.4");  // another sender
  Reply(0, "", 1);       // another identifier
  EXPECT_FALSE(r.WaitCount(1, 50ms));
  Reply(0);
  ASSERT_TRUE(r.WaitCount(1));
  Reply(0);  // a duplicate reply finds nothing
  EXPECT_EQ(r.Get(), (std::vector<std::pair<int, int>>{{id, PING_SUCCESS}}));
  EXPECT_EQ(util_->CancelPing(id), PING_TASK_NOT_EXIST);
}

TEST_F(PingUtilFakeTest, TimeOutAndCancel) {
  ASSERT_TRUE(util_->Initialize());
  Results r;
  int slow = -1;
  int fast = -1;
  const auto start = std::chrono::steady_clock::now();
  util_->Ping(
      "10.0.0.1", 60000, [&](int t, PingError e) { r.Add(t, e); }, slow);
  util_->Ping(
      "10.0.0.2", 30, [&](int t, PingError e) { r.Add(t, e); }, fast);
  ASSERT_TRUE(r.WaitCount(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(r.Get()[0], std::make_pair(fast, static_cast<int>(PING_TIMEOUT)));

  EXPECT_EQ(util_->CancelPing(slow), PING_SUCCESS);
  EXPECT_EQ(util_->CancelPing(slow), PING_TASK_NOT_EXIST);
  EXPECT_EQ(util_->CancelPing(12345), PING_TASK_NOT_EXIST);
  Reply(0);  // the reply to a cancelled ping completes nothing
  EXPECT_EQ(r.Get(),
            (std::vector<std::pair<int, int>>{{fast, PING_TIMEOUT}, {slow, PING_CANCELLED}}));
}

// Two checks share the utility: the end of one (its stop of the listener) while a ping of the
// other waits keeps listening, so that ping's reply is read and counts.
TEST_F(PingUtilFakeTest, AStopWhileAPingWaitsKeepsListening) {
  ASSERT_TRUE(util_->Initialize());
  Results r;
  int group = -1;
  ASSERT_EQ(util_->CheckConnection(
                "127.0.0.1", 2000, 1, [&](int id, int ok) { r.Add(id, ok); }, group),
            PING_SUCCESS);
  ASSERT_EQ(SentCount(), 1u);
  util_->StopListenIcmp();  // the other check's end
  Reply(0);
  ASSERT_TRUE(r.WaitCount(1));
  EXPECT_EQ(r.Get(), (std::vector<std::pair<int, int>>{{group, 1}}));
  // With nothing waiting the stop is done.
  util_->StopListenIcmp();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  EXPECT_FALSE(shared_->listening);
}

TEST_F(PingUtilFakeTest, CheckConnectionCountsAnsweredPings) {
  ASSERT_TRUE(util_->Initialize());
  Results r;
  int group = -1;
  // Long enough that the first reply comes in time on a loaded machine; the other two time out.
  ASSERT_EQ(util_->CheckConnection(
                "10.9.9.9", 400, 3, [&](int g, int n) { r.Add(g, n); }, group),
            PING_SUCCESS);
  Reply(0);  // first answered; the next two time out
  ASSERT_TRUE(r.WaitCount(1));
  EXPECT_EQ(SentCount(), 3u);
  EXPECT_EQ(r.Get(), (std::vector<std::pair<int, int>>{{group, 1}}));
  std::this_thread::sleep_for(50ms);  // nothing more follows
  EXPECT_EQ(r.Get().size(), 1u);
  EXPECT_EQ(SentCount(), 3u);
}

TEST_F(PingUtilFakeTest, CheckConnectionFailuresAndSendErrors) {
  ASSERT_TRUE(util_->Initialize());
  Results r;
  int group = -1;
  EXPECT_EQ(util_->CheckConnection(
                "10.0.0.1", 20, 0, [&](int g, int n) { r.Add(g, n); }, group),
            PING_NOT_INITIALIZED);
  const int zero_group = group;
  EXPECT_EQ(util_->CheckConnection(
                "localhost", 20, 2, [&](int g, int n) { r.Add(g, n); }, group),
            PING_INVALID_ADDRESS);
  EXPECT_EQ(r.Get(), (std::vector<std::pair<int, int>>{{zero_group, -1}, {group, -1}}));

  // Every send fails: the whole check runs inside the call and reports 0.
  shared_->fail_send = true;
  Results all;
  EXPECT_EQ(util_->CheckConnection(
                "10.0.0.1", 20, 4, [&](int g, int n) { all.Add(g, n); }, group),
            PING_SUCCESS);
  EXPECT_EQ(all.Get(), (std::vector<std::pair<int, int>>{{group, 0}}));
}

TEST_F(PingUtilFakeTest, CancelDuringTheSecondPingEndsTheCheckOnce) {
  ASSERT_TRUE(util_->Initialize());
  Results r;
  int group = -1;
  ASSERT_EQ(util_->CheckConnection(
                "10.0.0.7", 60000, 4, [&](int g, int n) { r.Add(g, n); }, group),
            PING_SUCCESS);
  Reply(0);
  ASSERT_EQ(SentCount(), 2u);
  EXPECT_EQ(util_->CancelCheckConnection(group), PING_SUCCESS);
  EXPECT_EQ(util_->CancelCheckConnection(group), PING_TASK_NOT_EXIST);
  Reply(1);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(r.Get(), (std::vector<std::pair<int, int>>{{group, PING_CANCELLED}}));
  EXPECT_EQ(SentCount(), 2u);
}

TEST_F(PingUtilFakeTest, CallbacksMayReenterAndNothingRunsAfterUninitialize) {
  ASSERT_TRUE(util_->Initialize());
  Results r;
  int first = -1;
  int nested = -1;
  // A callback that pings again (needs both locks free on the receive thread).
  util_->Ping(
      "10.0.0.1", 60000,
      [&](int t, PingError e) {
        r.Add(t, e);
        util_->Ping(
            "10.0.0.2", 60000, [&](int t2, PingError e2) { r.Add(t2, e2); }, nested);
      },
      first);
  Reply(0);
  ASSERT_TRUE(r.WaitCount(1));
  ASSERT_EQ(SentCount(), 2u);
  int late = -1;
  util_->Ping(
      "10.0.0.3", 20, [&](int t, PingError e) { r.Add(t, e); }, late);
  EXPECT_TRUE(util_->Uninitialize());
  EXPECT_FALSE(util_->Uninitialize());
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(r.Get(), (std::vector<std::pair<int, int>>{{first, PING_SUCCESS}}));
}

TEST(PingUtilTest, AddressesAndHosts) {
  PingUtil util;
  struct Case {
    const char* host;
    std::vector<std::string> expected;
  } cases[] = {
      {"1.2.3.4", {"1.2.3.4"}},
      {"255.255.255.255", {"255.255.255.255"}},
      {"10.0.0.256", {}},
      {"01.2.3.4", {}},
      {"1.2.3.4.", {}},
      {"1.2.3", {}},
      {"localhost", {}},
      {"http://a.example/x", {}},
      {"::1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util.GetIpListByUrl(c.host), c.expected) << c.host;
  }
  EXPECT_EQ(util.GetHostByUrl("https://a.example:8443/path?q=1"), "a.example");
  EXPECT_EQ(util.GetHostByUrl("a.example"), "a.example");
}

}  // namespace
}  // namespace lumora::base
