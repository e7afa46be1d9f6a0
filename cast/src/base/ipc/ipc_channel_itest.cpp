#include "base/ipc/ipc_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log/logger.h"
#include "base/net/net_test_support.h"
#include "base/threading/clock.h"
#include "base/util/base_util.h"
#include "peers/harness/temp_dir.h"

namespace lumora::base::ipc {
namespace {

using namespace std::chrono_literals;
const std::string kKey = "0123456789ABCDEF0123456789ABCDEF";
const std::string kIv = "FEDCBA9876543210";

struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::vector<std::shared_ptr<IPCClientChannel>> channels;
  void Add(const std::string& s) {
    std::lock_guard l(m);
    lines.push_back(s);
    cv.notify_all();
  }
  bool Wait(const std::string& s) {
    std::unique_lock l(m);
    return cv.wait_for(l, 5s, [&] {
      for (auto& x : lines)
        if (x == s)
          return true;
      return false;
    });
  }
};

// Answers every request with a reply carrying the request's sequence and "re:" + its text.
class EchoDelegate : public IPCClientChannel::Delegate {
 public:
  EchoDelegate(Events& e, std::shared_ptr<Looper> looper, bool answer)
      : e_(e), looper_(std::move(looper)), answer_(answer) {}
  void OnIPCChannelConnected(IPCClientChannel*) override { e_.Add("connected"); }
  void OnIPCMessageReceived(IPCClientChannel* channel, std::shared_ptr<IPCMessage> m) override {
    std::string text = m->ReadString();
    e_.Add("message:" + text);
    if (!answer_)
      return;
    auto r = std::make_unique<IPCMessage::Request>();
    r->is_reply = true;
    r->message_type = m->message_type();
    r->message_seq = m->message_seq();
    auto reply = CreateIPCMessage(std::move(r));
    reply->WriteString("re:" + text);
    channel->Send(reply, nullptr, looper_);
  }
  void OnIPCChannelDisconnected(IPCClientChannel*) override { e_.Add("disconnected"); }

 private:
  Events& e_;
  std::shared_ptr<Looper> looper_;
  bool answer_;
};

class Server : public IPCServerChannel::Delegate {
 public:
  explicit Server(Events& e, EchoDelegate& d) : e_(e), d_(d) {}
  void OnIPCNewConnection(std::shared_ptr<IPCClientChannel> channel) override {
    channel->SetDelegate(&d_);
    {
      std::lock_guard l(e_.m);
      e_.channels.push_back(channel);
    }
    e_.Add("new");
  }
  void OnIPCChannelListen(int result) override { e_.Add("listen:" + std::to_string(result)); }

 private:
  Events& e_;
  EchoDelegate& d_;
};

std::shared_ptr<IPCMessage> Request(const std::string& text, uint32_t seq = 0) {
  auto r = std::make_unique<IPCMessage::Request>();
  r->message_type = 42;
  r->message_seq = seq;
  auto m = CreateIPCMessage(std::move(r));
  m->WriteString(text);
  return m;
}

class IPCChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    SetIPCChannelKey(kKey, kIv);
    SetIPCReplyTimeoutMs(10000);
    server_ = CreateIPCServerChannel(
        std::make_unique<IPCServerChannel::Request>(IPCServerChannel::Request{"chan"}), io_,
        &server_delegate_, cb_);
    server_->StartListen();
    ASSERT_TRUE(server_events_.Wait("listen:0"));
  }
  void TearDown() override {
    // The accepted channels point at server_channel_delegate_: they go first, so
    // no callback reaches a destroyed delegate. Moved out of the lock, because a
    // channel's callback takes that lock while it holds its own.
    server_.reset();
    std::vector<std::shared_ptr<IPCClientChannel>> accepted;
    {
      std::lock_guard l(server_events_.m);
      accepted.swap(server_events_.channels);
    }
    accepted.clear();
    // Both threads end here, not later on their own: a looper thread still
    // running at exit races the process's own clean-up.
    io_->Join();
    cb_->Join();
    unsetenv("XDG_RUNTIME_DIR");
  }

  std::shared_ptr<IPCClientChannel> ConnectClient(IPCClientChannel::Delegate* d) {
    auto c = CreateIPCClientChannel(
        std::make_unique<IPCClientChannel::Request>(IPCClientChannel::Request{"chan", nullptr}),
        io_, cb_);
    c->SetDelegate(d);
    c->Connect();
    return c;
  }

  // A raw peer on the server's socket.
  int RawConnect() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", dir_.file("chan").c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    return fd;
  }
  static std::string ReadFrame(int fd) {
    std::string out;
    char buf[512];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0)
        break;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() >= 16) {
        uint32_t len = static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8;
        if (out.size() >= 16 + len)
          break;
      }
    }
    return out;
  }
  static bool ClosedByPeer(int fd) {
    char c;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1 && read(fd, &c, 1) == 0;
  }
  static std::string Encode(const std::shared_ptr<IPCMessage>& m) {
    auto v = m->Encode();
    return std::string(v->begin(), v->end());
  }
  static std::shared_ptr<IPCMessage> Handshake(std::initializer_list<uint8_t> bytes) {
    auto m = CreateIPCMessage(std::make_unique<IPCMessage::Request>());
    for (uint8_t b : bytes)
      m->WriteByte(b);
    return m;
  }
  // Completes the handshake as a raw connecting peer, writing one byte at a time.
  std::string RawHandshake(int fd, bool good_token) {
    auto write_split = [&](const std::string& s) {
      for (char c : s) {
        EXPECT_EQ(write(fd, &c, 1), 1);
      }
    };
    write_split(Encode(Handshake({1, 1})));
    std::string reply = ReadFrame(fd);
    EXPECT_EQ(reply.size(), 16u + 2 + 4 + 24);
    std::string id = reply.substr(22);
    std::string token(id.size(), '\0');
    EncryptCTR(reinterpret_cast<const unsigned char*>(id.data()), static_cast<int>(id.size()),
               reinterpret_cast<const unsigned char*>(kKey.data()),
               reinterpret_cast<const unsigned char*>(kIv.data()),
               reinterpret_cast<unsigned char*>(token.data()));
    if (!good_token)
      token[0] ^= 1;
    auto auth = Handshake({1, 1});
    auth->WriteString(token);
    write_split(Encode(auth));
    return id;
  }

  peers::TempDir dir_{"ipc-chan"};
  std::shared_ptr<Looper> io_ = CreateLooper();
  std::shared_ptr<Looper> cb_ = CreateLooper();
  Events server_events_;
  EchoDelegate server_channel_delegate_{server_events_, cb_, true};
  Server server_delegate_{server_events_, server_channel_delegate_};
  std::shared_ptr<IPCServerChannel> server_;
};

TEST_F(IPCChannelTest, HandshakeThenRequestAndReplyBothWays) {
  Events client_events;
  EchoDelegate client_delegate(client_events, cb_, false);
  auto client = ConnectClient(&client_delegate);
  EXPECT_EQ(client->Name(), "chan");
  ASSERT_TRUE(client_events.Wait("connected"));
  ASSERT_TRUE(server_events_.Wait("connected"));
  std::shared_ptr<IPCClientChannel> accepted;
  {
    std::lock_guard l(server_events_.m);
    accepted = server_events_.channels.at(0);
  }
  EXPECT_EQ(client->GetChannelId().size(), 24u);
  EXPECT_EQ(client->GetChannelId(), accepted->GetChannelId());
  EXPECT_EQ(accepted->Name(), "");

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> replies;
  for (int i = 0; i < 3; ++i) {
    client->Send(
        Request("q" + std::to_string(i)),
        [&](IPCMessage* req, std::shared_ptr<IPCMessage> reply) {
          std::lock_guard l(m);
          EXPECT_NE(req, nullptr);
          replies.push_back(reply ? reply->ReadString() : "<none>");
          cv.notify_all();
        },
        cb_);
  }
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return replies.size() == 3; }));
    EXPECT_EQ(replies, (std::vector<std::string>{"re:q0", "re:q1", "re:q2"}));
  }
  // A notification from the accepted side reaches the client's delegate.
  accepted->Send(Request("note"), nullptr, cb_);
  EXPECT_TRUE(client_events.Wait("message:note"));

  // The peer goes away: the client hears it, and a later send fails at once.
  accepted->DisConnect();
  ASSERT_TRUE(client_events.Wait("disconnected"));
  bool failed = false;
  auto done = std::make_shared<std::promise<void>>();
  client->Send(
      Request("late"),
      [&, done](IPCMessage*, std::shared_ptr<IPCMessage> reply) {
        failed = reply == nullptr;
        done->set_value();
      },
      cb_);
  ASSERT_EQ(done->get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(failed);
}

TEST_F(IPCChannelTest, UnansweredRequestTimesOutOnceAndSendBeforeHandshakeFails) {
  ManualClock clock;  // the reply time-out runs on it
  ScopedClock installed(&clock);
  SetIPCReplyTimeoutMs(50);
  Events client_events;
  EchoDelegate client_delegate(client_events, cb_, false);
  auto client = CreateIPCClientChannel(
      std::make_unique<IPCClientChannel::Request>(IPCClientChannel::Request{"chan", nullptr}), io_,
      cb_);
  client->SetDelegate(&client_delegate);
  std::atomic<int> early{0};
  client->Send(
      Request("early"), [&](IPCMessage*, std::shared_ptr<IPCMessage> r) { early += r ? 100 : 1; },
      cb_);
  client->Connect();
  ASSERT_TRUE(client_events.Wait("connected"));
  std::shared_ptr<IPCClientChannel> accepted;
  {
    std::lock_guard l(server_events_.m);
    accepted = server_events_.channels.at(0);
  }
  Events silent_events;
  EchoDelegate silent(silent_events, cb_, false);
  accepted->SetDelegate(&silent);  // nobody answers now
  std::atomic<int> calls{0};
  std::atomic<bool> empty{false};
  client->Send(
      Request("q"),
      [&](IPCMessage*, std::shared_ptr<IPCMessage> r) {
        ++calls;
        empty = r == nullptr;
      },
      cb_);
  // The request reaches the peer after its reply timer was started.
  ASSERT_TRUE(silent_events.Wait("message:q"));
  clock.Advance(49);
  ASSERT_TRUE(testing::RunQueued(cb_));
  EXPECT_EQ(calls, 0);
  clock.Advance(1);  // the expiry has run on the I/O looper when this returns
  ASSERT_TRUE(testing::RunQueued(cb_));
  EXPECT_EQ(calls, 1);
  clock.Advance(10000);
  ASSERT_TRUE(testing::RunQueued(io_));
  ASSERT_TRUE(testing::RunQueued(cb_));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(empty);
  EXPECT_EQ(early, 1);
  accepted->SetDelegate(nullptr);  // before `silent` goes
}

TEST_F(IPCChannelTest, RawPeerByteByByteHandshakeAndBadInputsCloseTheConnection) {
  // Split at every byte, a good token: the handshake completes and messages flow.
  int good = RawConnect();
  std::string id = RawHandshake(good, true);
  std::string result = ReadFrame(good);
  ASSERT_EQ(result.size(), 18u);
  EXPECT_EQ(result.substr(8), std::string("\x00\x00\x00\x00\x01\x00\x00\x00\x01\x01", 10));
  ASSERT_TRUE(server_events_.Wait("connected"));
  // A request and a frame with a body above the limit: the first is answered, then the
  // connection ends.
  std::string frames = Encode(Request("hi", 77));
  ASSERT_EQ(write(good, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
  std::string reply = ReadFrame(good);
  ASSERT_GE(reply.size(), 16u);
  EXPECT_EQ(reply.substr(4, 4), std::string("\x4D\x00\x00\x00", 4));  // sequence 77
  EXPECT_EQ(reply[12], 2);                                            // a reply
  std::string over = std::string("\x00\x00\x20\x00", 4) + std::string(12, '\0');
  ASSERT_EQ(write(good, over.data(), over.size()), 16);
  EXPECT_TRUE(ClosedByPeer(good));
  EXPECT_TRUE(server_events_.Wait("disconnected"));
  close(good);

  // Wrong version, no supported encryption, and a bad token: each closes the connection.
  for (auto first : {Handshake({2, 1}), Handshake({1, 2})}) {
    int fd = RawConnect();
    std::string bytes = Encode(first);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(ClosedByPeer(fd));
    close(fd);
  }
  int bad = RawConnect();
  RawHandshake(bad, false);
  EXPECT_TRUE(ClosedByPeer(bad));
  close(bad);
}

TEST_F(IPCChannelTest, ARefusedTokenIsNeverLoggedInTheClear) {
  lumora::log::SetLogLevel(7);
  lumora::log::SetLogPrintf(true);
  lumora::log::FlushLog();  // the settings are applied on the logger's thread
  ::testing::internal::CaptureStdout();
  int bad = RawConnect();
  const std::string id = RawHandshake(bad, false);
  EXPECT_TRUE(ClosedByPeer(bad));
  close(bad);
  const std::string out = ::testing::internal::GetCapturedStdout();
  lumora::log::SetLogPrintf(false);
  // The decrypted token is the channel id with its first byte changed.
  std::string decrypted = id;
  decrypted[0] ^= 1;
  EXPECT_NE(out.find("enc error"), std::string::npos) << out;
  EXPECT_EQ(out.find(decrypted), std::string::npos) << out;
}

// No program behind a channel's name (none started, or a stale socket file of one that has
// gone) is that program's state, told as information, not an error.
TEST_F(IPCChannelTest, NoServerBehindTheNameIsInformation) {
  Events e;
  EchoDelegate d(e, cb_, false);
  std::vector<std::shared_ptr<IPCClientChannel>> channels;
  auto open = [&](const char* name) {
    channels.push_back(CreateIPCClientChannel(
        std::make_unique<IPCClientChannel::Request>(IPCClientChannel::Request{name, nullptr}), io_,
        cb_));
    channels.back()->SetDelegate(&d);
    channels.back()->Connect();
  };
  auto bound = [&](const char* name) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", dir_.file(name).c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    return fd;
  };
  close(bound("gone"));  // a stale name: the socket file of a server that has gone
  const std::vector<std::string> lines = testing::LogLinesWhile([&] {
    open("absent");
    open("gone");
    std::unique_lock l(e.m);
    ASSERT_TRUE(e.cv.wait_for(
        l, 5s, [&] { return std::count(e.lines.begin(), e.lines.end(), "disconnected") == 2; }));
  });
  channels.clear();
  EXPECT_EQ(testing::LinesAt(lines, "I", "Socket error:no such file or directory"), 1);
  EXPECT_EQ(testing::LinesAt(lines, "I", "Socket error:connection refused"), 1);
  EXPECT_EQ(testing::LinesAt(lines, "E", "Socket error:"), 0);
}

TEST_F(IPCChannelTest, ConnectingSideSendsTheNegotiationRequestAndChecksTheAnswer) {
  // Our own raw server in place of the channel server.
  std::string path = dir_.file("raw");
  int ls = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(ls, 4), 0);
  for (int variant = 0; variant < 2; ++variant) {
    Events events;
    EchoDelegate delegate(events, cb_, false);
    auto client = CreateIPCClientChannel(
        std::make_unique<IPCClientChannel::Request>(IPCClientChannel::Request{"raw", nullptr}), io_,
        cb_);
    client->SetDelegate(&delegate);
    client->Connect();
    int fd = accept(ls, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    std::string neg = ReadFrame(fd);
    ASSERT_EQ(neg.size(), 18u);
    EXPECT_EQ(neg.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(neg.substr(8), std::string("\x00\x00\x00\x00\x01\x00\x00\x00\x01\x01", 10));
    auto answer = Handshake({1, 3});  // bit 0 set: accepted
    answer->WriteString("0123456789abcdef01234567");
    std::string bytes = Encode(answer);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string auth = ReadFrame(fd);
    EXPECT_EQ(auth.size(), 16u + 2 + 4 + 24);
    // variant 0: any other frame is not the answer to our token; variant 1: the answer.
    auto result = variant == 0 ? Request("not a result") : Handshake({1, 1});
    bytes = Encode(result) + (variant == 1 ? Encode(Request("same read")) : "");
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (variant == 0) {
      EXPECT_TRUE(events.Wait("disconnected"));
      EXPECT_TRUE(ClosedByPeer(fd));
    } else {
      EXPECT_TRUE(events.Wait("connected"));
      EXPECT_TRUE(events.Wait("message:same read"));  // the frame behind it, at once
      EXPECT_EQ(client->GetChannelId(), "0123456789abcdef01234567");
    }
    close(fd);
  }
  close(ls);
}

}  // namespace
}  // namespace lumora::base::ipc
