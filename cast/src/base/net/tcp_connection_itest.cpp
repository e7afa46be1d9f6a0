#include "base/net/tcp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "base/log/logger.h"
#include "base/net/net_data.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/threading/clock.h"
#include "base/threading/looper.h"

namespace lumora::base {
namespace {

using testing::EchoServer;
using testing::EventLog;
using testing::ListenLoopback;
using namespace std::chrono_literals;

class TcpRecorder : public ConnectionObserver {
 public:
  void OnConnect(NetConnection*) override { log.Add("connect"); }
  void OnSend(NetConnection*) override { log.Add("send"); }
  void OnRecv(NetConnection*, const unsigned char* data, size_t len) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.append(reinterpret_cast<const char*>(data), len);
    }
    log.Add("recv");
  }
  void OnClose(NetConnection*, int code) override { log.Add("close:" + std::to_string(code)); }

  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
  bool WaitReceived(size_t n) {
    return log.WaitUntil([&](const std::vector<std::string>&) { return Received().size() >= n; });
  }

  EventLog log;
  std::mutex mutex;
  std::string received;
};

class TcpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::log::SetLogPrintf(false);  // keep test output readable
    saved_ = GetNetSettings();
    looper_ = CreateLooper();
  }
  void TearDown() override {
    looper_->Join();
    SetNetSettings(saved_);
  }
  std::shared_ptr<Looper> looper_;
  NetSettings saved_;
};

TEST_F(TcpConnectionTest, EchoesBuffersInOrderWithOneSendEventEach) {
  EchoServer server;
  TcpRecorder rec;
  auto conn = CreateTcpConnection(looper_, &rec, "127.0.0.1", server.port());
  EXPECT_FALSE(conn->Send("too early"));  // idle: refused
  conn->Connect();
  EXPECT_EQ(conn->GetTcpState(), TCP_STATE_CONNECTING);
  conn->Connect();  // ignored while connecting
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  EXPECT_EQ(conn->GetTcpState(), TCP_STATE_CONNECTED);
  EXPECT_TRUE(conn->Send("one,"));
  EXPECT_TRUE(conn->Send(reinterpret_cast<const unsigned char*>("two,"), 4));
  EXPECT_TRUE(conn->Send(CreateNetData(reinterpret_cast<const unsigned char*>("three"), 5)));
  ASSERT_TRUE(rec.WaitReceived(13));
  EXPECT_EQ(rec.Received(), "one,two,three");
  ASSERT_TRUE(rec.log.WaitUntil([](const std::vector<std::string>& events) {
    return std::count(events.begin(), events.end(), "send") == 3;
  }));
  conn->Disconnect();
  ASSERT_TRUE(rec.log.WaitFor("close:0"));
  EXPECT_EQ(conn->GetTcpState(), TCP_STATE_IDLE);
  conn->Disconnect();  // idle: nothing happens
  ASSERT_TRUE(testing::RunLooperFor(looper_, 20));
  EXPECT_EQ(rec.log.Count("connect"), 1u);
  EXPECT_EQ(rec.log.Count("close:0"), 1u);
}

// Many buffers queued at once go out whole, in their order, with one send
// event each, however many the socket layer holds at a time.
TEST_F(TcpConnectionTest, ManyQueuedBuffersKeepTheirOrderAndEvents) {
  EchoServer server;
  TcpRecorder rec;
  auto conn = CreateTcpConnection(looper_, &rec, "127.0.0.1", server.port());
  conn->Connect();
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  constexpr size_t kBuffers = 48;
  constexpr size_t kBufferSize = 32 * 1024;
  std::string expected;
  for (size_t i = 0; i < kBuffers; ++i) {
    // Each buffer its own byte, with its index in front, so a swap shows.
    std::string buffer(kBufferSize, static_cast<char>('A' + i % 26));
    const std::string tag = std::to_string(i) + ":";
    buffer.replace(0, tag.size(), tag);
    expected += buffer;
    ASSERT_TRUE(conn->Send(reinterpret_cast<const unsigned char*>(buffer.data()), buffer.size()));
  }
  ASSERT_TRUE(rec.WaitReceived(expected.size()));
  EXPECT_TRUE(rec.Received() == expected);
  ASSERT_TRUE(rec.log.WaitUntil([&](const std::vector<std::string>& events) {
    return static_cast<size_t>(std::count(events.begin(), events.end(), "send")) == kBuffers;
  }));
  conn->Disconnect();
  ASSERT_TRUE(rec.log.WaitFor("close:0"));
  ASSERT_TRUE(testing::RunLooperFor(looper_, 20));
  EXPECT_EQ(rec.log.Count("send"), kBuffers);
}

// Reads one connection to its end and hands over every byte it got.
class SinkServer {
 public:
  SinkServer() {
    fd_ = ListenLoopback(8, &port_);
    thread_ = std::thread([this] {
      std::string got;
      int c = accept(fd_, nullptr, nullptr);
      char buf[4096];
      ssize_t n;
      while (c >= 0 && (n = read(c, buf, sizeof buf)) > 0) {
        got.append(buf, static_cast<size_t>(n));
      }
      if (c >= 0) {
        close(c);
      }
      bytes_.set_value(got);
    });
  }
  ~SinkServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Everything the connection carried, once the client has closed it.
  std::string Bytes() {
    auto done = bytes_.get_future();
    return done.wait_for(EventLog::kTimeout) == std::future_status::ready ? done.get() : "?";
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::promise<std::string> bytes_;
};

// A Send made on the looper itself (from an observer call or a task) goes
// behind whatever the connection already has queued: earlier Sends from other
// threads go first, and after a queued Disconnect nothing more is written.
TEST_F(TcpConnectionTest, SendsOnTheLooperKeepTheirPlaceBehindQueuedWork) {
  SinkServer sink;
  class Recorder : public TcpRecorder {
   public:
    void OnConnect(NetConnection* c) override {
      conn->Send("a|");  // inside the observer call
      TcpRecorder::OnConnect(c);
    }
    TcpConnection* conn = nullptr;
  } rec;
  auto conn = CreateTcpConnection(looper_, &rec, "127.0.0.1", sink.port());
  rec.conn = conn.get();
  conn->Connect();
  ASSERT_TRUE(rec.log.WaitFor("connect"));

  // Holds the looper in a task while `queue` runs on this thread, then sends
  // from the looper.
  auto send_from_looper_after = [&](const std::function<void()>& queue, const char* text) {
    std::promise<void> running;
    std::promise<void> queued;
    std::promise<bool> sent;
    looper_->PostRunnable(
        [&] {
          running.set_value();
          queued.get_future().wait();
          sent.set_value(conn->Send(text));
        },
        kDefaultTaskGroup);
    running.get_future().wait();
    queue();
    queued.set_value();
    return sent.get_future().get();
  };
  EXPECT_TRUE(send_from_looper_after([&] { EXPECT_TRUE(conn->Send("b|")); }, "c|"));
  ASSERT_TRUE(rec.log.WaitUntil([](const std::vector<std::string>& events) {
    return std::count(events.begin(), events.end(), "send") == 3;
  }));
  // Still connected when it is called, so accepted, but never written.
  EXPECT_TRUE(send_from_looper_after([&] { conn->Disconnect(); }, "late"));
  ASSERT_TRUE(rec.log.WaitFor("close:0"));
  EXPECT_EQ(sink.Bytes(), "a|b|c|");
  ASSERT_TRUE(testing::RunLooperFor(looper_, 20));
  EXPECT_EQ(rec.log.Count("send"), 3u);
}

TEST_F(TcpConnectionTest, SendWhileResolvingIsQueuedUntilConnected) {
  EchoServer server;
  TcpRecorder rec;
  auto conn = CreateTcpConnection(looper_, &rec, "127.0.0.1", server.port());
  conn->Connect();
  EXPECT_TRUE(conn->Send("queued"));
  ASSERT_TRUE(rec.WaitReceived(6));
  EXPECT_EQ(rec.Received(), "queued");
  const auto events = rec.log.Events();
  EXPECT_EQ(events.front(), "connect");
  conn->Disconnect();
  ASSERT_TRUE(rec.log.WaitFor("close:0"));
}

TEST_F(TcpConnectionTest, PeerClosingTheStreamClosesWithZero) {
  EchoServer server(4);
  TcpRecorder rec;
  auto conn = CreateTcpConnection(looper_, &rec, "127.0.0.1", server.port());
  conn->Connect();
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  conn->Send("bye!");
  ASSERT_TRUE(rec.log.WaitFor("close:0"));
  EXPECT_EQ(rec.Received(), "bye!");
}

TEST_F(TcpConnectionTest, FailuresCarryTheirCloseCodes) {
  // A port nothing listens on.
  int closed_port = 0;
  close(ListenLoopback(1, &closed_port));
  struct Case {
    const char* host;
    int port;
    const char* expected;
  } cases[] = {
      {"localhost", closed_port, "close:1002"},  // a single label is connected to
      {"::1", closed_port, "close:1002"},        // so is an IPv6 literal
      {"[::1]", 80, "close:1001"},               // brackets belong to URLs only
      {"a..example", 80, "close:1001"},
      {"no-such-host.invalid", 80, "close:1000"},
      {"127.0.0.1", closed_port, "close:1002"},
  };
  // A refused connect is warned of, not logged as an error: its owner reports what failed.
  const std::vector<std::string> lines = testing::LogLinesWhile([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.host);
      TcpRecorder rec;
      auto conn = CreateTcpConnection(looper_, &rec, c.host, c.port);
      conn->Connect();
      ASSERT_TRUE(rec.log.WaitForPrefix("close:") != "");
      ASSERT_TRUE(testing::RunLooperFor(looper_, 20));
      EXPECT_EQ(rec.log.Events(), std::vector<std::string>{c.expected});
      EXPECT_EQ(conn->GetTcpState(), TCP_STATE_IDLE);
    }
  });
  // Three refused connects, each with its close.
  EXPECT_EQ(testing::LinesAt(lines, "W", "Connect error:ECONNREFUSED"), 3);
  EXPECT_EQ(testing::LinesAt(lines, "W", "tcp close unexcept:1002"), 3);
  EXPECT_EQ(testing::LinesAt(lines, "E", "Connect error:"), 0);
  EXPECT_EQ(testing::LinesAt(lines, "E", "tcp close unexcept:1002"), 0);
}

TEST_F(TcpConnectionTest, ConnectTimeOutAgainstAFullBacklog) {
  NetSettings s = saved_;
  s.tcp_connect_timeout_ms = 300;
  SetNetSettings(s);
  int port = 0;
  const int listener = ListenLoopback(0, &port);
  // Fill the accept queue; further handshakes are dropped by the kernel.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // Full once the kernel holds backlog + 1 handshakes: a listener's TCP_INFO reports the
  // accept queue's length and its limit.
  auto accept_queue_full = [listener] {
    tcp_info info{};
    socklen_t len = sizeof info;
    getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &len);
    return info.tcpi_unacked > info.tcpi_sacked;
  };
  for (int i = 0; i < 2000 && !accept_queue_full(); ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(accept_queue_full());
  ManualClock clock;  // the connect time-out runs on it
  ScopedClock installed(&clock);
  TcpRecorder rec;
  auto conn = CreateTcpConnection(looper_, &rec, "127.0.0.1", port);
  conn->Connect();
  ASSERT_TRUE(testing::RunQueued(looper_));  // the connect task has started the timer
  clock.Advance(299);
  ASSERT_TRUE(testing::RunQueued(looper_));
  EXPECT_TRUE(rec.log.Events().empty());
  clock.Advance(1);
  ASSERT_TRUE(rec.log.WaitForPrefix("close:") != "");
  EXPECT_EQ(rec.log.Events(), std::vector<std::string>{"close:1003"});
  for (int fd : fillers) {
    close(fd);
  }
  close(listener);
}

TEST_F(TcpConnectionTest, DisconnectWhileConnectingAndDetachStopEvents) {
  NetSettings s = saved_;
  s.tcp_connect_timeout_ms = 200;
  SetNetSettings(s);
  EchoServer server;
  {
    TcpRecorder rec;
    auto conn = CreateTcpConnection(looper_, &rec, "127.0.0.1", server.port());
    conn->Connect();
    conn->Disconnect();
    ASSERT_TRUE(rec.log.WaitForPrefix("close:") != "");
    // Past the connect time-out: no second close.
    ASSERT_TRUE(testing::RunLooperFor(looper_, 300));
    EXPECT_EQ(rec.log.Events(), std::vector<std::string>{"close:0"});
  }
  TcpRecorder rec;
  auto conn = CreateTcpConnection(looper_, &rec, "127.0.0.1", server.port());
  // The looper is held while the observer goes, so the connect starts only after it: an event
  // delivered before the detach is the observer's by right.
  std::shared_ptr<MutexSignal> held = CreateMutexSignal();
  std::shared_ptr<MutexSignal> release = CreateMutexSignal();
  looper_->PostRunnable(
      [held, release] {
        held->Signal();
        release->Wait(MutexSignal::kInfinite);
      },
      kDefaultTaskGroup);
  ASSERT_TRUE(held->Wait(10000));
  conn->Connect();
  conn->DetachObserver();
  release->Signal();
  ASSERT_TRUE(testing::RunLooperFor(looper_, 100));  // connected meanwhile, unheard
  conn->Disconnect();
  ASSERT_TRUE(testing::RunLooperFor(looper_, 50));
  EXPECT_TRUE(rec.log.Events().empty());
}

}  // namespace
}  // namespace lumora::base
