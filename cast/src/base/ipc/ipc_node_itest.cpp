#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/ipc/ipc_node.h"
#include "peers/harness/temp_dir.h"

namespace lumora::base {
namespace {

using namespace std::chrono_literals;

// Records every observer call as a line ("frame:abc", "closed:0", ...).
class IpcNodeRecorder {
 public:
  void Add(std::string event) {
    std::lock_guard l(m_);
    events_.push_back(std::move(event));
    cv_.notify_all();
  }
  bool WaitFor(const std::string& event) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 5s, [&] {
      for (auto& e : events_)
        if (e == event)
          return true;
      return false;
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard l(m_);
    return events_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

class ClientObserver : public IpcClientObserver, public IpcNodeRecorder {
 public:
  void OnPipeConnected(int r) override { Add("connected:" + std::to_string(r)); }
  void OnPipeClosed(int r) override { Add("closed:" + std::to_string(r)); }
  void OnFrame(const uint8_t* p, uint32_t n) override {
    Add("frame:" + std::string(reinterpret_cast<const char*>(p), n));
  }
  void OnFrameSent(int s) override { Add("sent:" + std::to_string(s)); }
};

class ServerObserver : public IpcServerObserver, public IpcNodeRecorder {
 public:
  void OnClientAccepted(void* c, int r) override {
    {
      std::lock_guard l(cm_);
      clients.push_back(c);
    }
    Add("accepted:" + std::to_string(r));
  }
  void OnClientClosed(void*, int r) override { Add("closed:" + std::to_string(r)); }
  void OnClientFrame(void*, const uint8_t* p, uint32_t n) override {
    Add("frame:" + std::string(reinterpret_cast<const char*>(p), n));
  }
  void OnClientFrameSent(void*, int r) override { Add("sent:" + std::to_string(r)); }
  void* Client(size_t i) {
    std::lock_guard l(cm_);
    return i < clients.size() ? clients[i] : nullptr;
  }
  std::mutex cm_;
  std::vector<void*> clients;
};

int RawConnect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string ReadExactly(int fd, size_t n) {
  std::string out;
  char buf[256];
  while (out.size() < n) {
    ssize_t got = read(fd, buf, std::min(sizeof(buf), n - out.size()));
    if (got <= 0)
      break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

class IpcNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->Init();
    server_->SetObserver(&server_events_);
    ASSERT_EQ(server_->Listen(), 2);  // before Bind: no pipe name
    ASSERT_EQ(server_->Bind(path_), 0);
    ASSERT_EQ(server_->Listen(), 0);
  }

  peers::TempDir dir_{"ipc-node"};
  std::string path_ = dir_.file("node.sock");
  ServerObserver server_events_;
  std::shared_ptr<IpcServerNode> server_ = NewIpcServerNodeService();
};

TEST_F(IpcNodeTest, ClientAndServerExchangeFramesBothWays) {
  ClientObserver client_events;
  auto client = NewIpcClientNodeService();
  client->Init();
  client->SetObserver(&client_events);
  EXPECT_EQ(client->Read(), 6);
  EXPECT_EQ(client->Write(reinterpret_cast<const uint8_t*>("x"), 1), 7);
  EXPECT_EQ(client->DisConnect(), 5);
  ASSERT_EQ(client->Connect(path_), 0);
  EXPECT_EQ(client->Connect(path_), 4);
  ASSERT_TRUE(client_events.WaitFor("connected:0"));
  EXPECT_EQ(client->GetState(), 3);
  ASSERT_TRUE(server_events_.WaitFor("accepted:0"));
  void* peer = server_events_.Client(0);
  ASSERT_EQ(server_->Read(peer), 0);
  ASSERT_EQ(client->Read(), 0);

  EXPECT_EQ(client->Write(reinterpret_cast<const uint8_t*>("abc"), 3), 0);
  EXPECT_EQ(client->Write(nullptr, 0), 0);
  ASSERT_TRUE(server_events_.WaitFor("frame:abc"));
  ASSERT_TRUE(server_events_.WaitFor("frame:"));
  EXPECT_TRUE(client_events.WaitFor("sent:0"));

  EXPECT_EQ(server_->Write(peer, reinterpret_cast<const uint8_t*>("pong"), 4), 0);
  ASSERT_TRUE(client_events.WaitFor("frame:pong"));
  EXPECT_TRUE(server_events_.WaitFor("sent:0"));

  // The server closes the client: the client sees the end of the stream.
  EXPECT_EQ(server_->Close(peer), 0);
  ASSERT_TRUE(client_events.WaitFor("closed:0"));
  EXPECT_EQ(client->GetState(), 1);
  EXPECT_EQ(client->Write(reinterpret_cast<const uint8_t*>("x"), 1), 7);
  for (int i = 0; i < 100 && server_->GetState(peer) != 1; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_->GetState(peer), 1);
  EXPECT_EQ(server_->Write(peer, reinterpret_cast<const uint8_t*>("x"), 1), 7);
  EXPECT_EQ(server_->Close(peer), 8);
  EXPECT_EQ(server_->Close(reinterpret_cast<void*>(0x1234)), 8);
  EXPECT_EQ(server_->Read(reinterpret_cast<void*>(0x1234)), 6);
}

TEST_F(IpcNodeTest, FramesOnTheWireAreLengthThenPayload) {
  int fd = RawConnect(path_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(server_events_.WaitFor("accepted:0"));
  void* peer = server_events_.Client(0);
  ASSERT_EQ(server_->Read(peer), 0);
  EXPECT_EQ(server_->Write(peer, reinterpret_cast<const uint8_t*>("abc"), 3), 0);
  EXPECT_EQ(server_->Write(peer, nullptr, 0), 0);
  EXPECT_EQ(ReadExactly(fd, 11), std::string("\x03\x00\x00\x00"
                                             "abc\x00\x00\x00\x00",
                                             11));

  // Split into single bytes from the raw side, an empty frame last.
  std::string stream = std::string("\x02\x00\x00\x00hi\x00\x00\x00\x00", 10);
  for (char c : stream) {
    ASSERT_EQ(write(fd, &c, 1), 1);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(server_events_.WaitFor("frame:hi"));
  ASSERT_TRUE(server_events_.WaitFor("frame:"));
  close(fd);
  ASSERT_TRUE(server_events_.WaitFor("closed:0"));
}

TEST_F(IpcNodeTest, AFrameForAClosedClientIsDroppedAndOthersStillGoOut) {
  int a = RawConnect(path_);
  ASSERT_TRUE(server_events_.WaitFor("accepted:0"));
  int b = RawConnect(path_);
  for (int i = 0; i < 500 && !server_events_.Client(1); ++i)
    std::this_thread::sleep_for(2ms);
  void* ca = server_events_.Client(0);
  void* cb = server_events_.Client(1);
  ASSERT_NE(cb, nullptr);
  // A partial frame from a: its cache must not leak into a later client.
  ASSERT_EQ(server_->Read(ca), 0);
  ASSERT_EQ(write(a, "\x09\x00\x00\x00zz", 6), 6);
  EXPECT_EQ(server_->Write(ca, reinterpret_cast<const uint8_t*>("toA"), 3), 0);
  EXPECT_EQ(server_->Close(ca), 0);
  EXPECT_EQ(server_->Write(cb, reinterpret_cast<const uint8_t*>("toB"), 3), 0);
  EXPECT_EQ(ReadExactly(b, 7), std::string("\x03\x00\x00\x00toB", 7));
  close(a);

  int c = RawConnect(path_);
  for (int i = 0; i < 500 && !server_events_.Client(2); ++i)
    std::this_thread::sleep_for(2ms);
  void* cc = server_events_.Client(2);
  ASSERT_NE(cc, nullptr);
  ASSERT_EQ(server_->Read(cc), 0);
  ASSERT_EQ(write(c, "\x01\x00\x00\x00q", 5), 5);
  ASSERT_TRUE(server_events_.WaitFor("frame:q"));
  close(b);
  close(c);
}

TEST(IpcNodeSocketTest, ThePipeIsForItsOwnerWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    peers::TempDir dir("ipc-node-mode");
    const std::string path = dir.file("node.sock");
    auto server = NewIpcServerNodeService();
    server->Init();
    const mode_t saved = umask(mask);
    const int bound = server->Bind(path);
    umask(saved);
    ASSERT_EQ(bound, 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    server->UnInit();
  }
}

}  // namespace
}  // namespace lumora::base
