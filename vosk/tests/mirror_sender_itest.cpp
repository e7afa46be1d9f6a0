// The receiver against the project's own Python sender on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "suite_test_path.h"
#include "vosk/include/vosk/vosk.h"
#include "vosk/src/Server/ap_mirroring_service.h"
#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/src/limits.h"
#include "vosk/tests/vosk_test_support.h"

namespace vosk {
namespace {

using M = APServerManager;
using Op = APServerManagerDelegate::Op;
using namespace std::chrono_literals;

const std::string kSenderForExchange =
    std::string(SUITE_SOURCE_DIR) + "/peers/mirror_sender/mirror_sender.py";
const std::string kSilentClients =
    std::string(SUITE_SOURCE_DIR) + "/peers/mirror_sender/silent_clients.py";

std::string pkText() {
  const auto key = M::sharedInstance().rtspServer().serverEdPublickKey();
  return M::binaryToHexString(key.data(), key.size());
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string joined(const peers::PeerProcess& p) {
  std::string out;
  for (const auto& l : p.output())
    out += l + "\n";
  return out;
}

// A connection to `port` that sends one mirroring packet is closed by the receiver, without a
// byte in answer.
bool dataIsRefused(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return false;
  }
  std::string packet(128, '\0');
  packet[0] = 5;
  packet += "hello";
  const bool sent = ::send(fd, packet.data(), packet.size(), 0) == ssize_t(packet.size());
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  const bool closed = sent && ::recv(fd, &byte, 1, 0) == 0;
  ::close(fd);
  return closed;
}

// Runs the sender to its end; true when it exits 0.
bool finishes(peers::PeerProcess& p) {
  testing::waitUntil([&] { return !p.running(); }, 60s);
  const int status = p.stop();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class WithSender : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::mainthread::discardPending();
    ASSERT_EQ(startAPS("Test Display"), 1);
    M::sharedInstance().setDelegate(delegate);
  }
  void TearDown() override {
    stopAPS();
    platform::mainthread::discardPending();
  }
  std::unique_ptr<peers::PeerProcess> sender(std::vector<std::string> extra) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     kSenderForExchange,
                                     "--port",
                                     std::to_string(M::sharedInstance().rtspPort()),
                                     "--pk",
                                     pkText()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    peers::PeerProcess::Options o;
    o.argv = argv;
    o.waitForPort = false;
    return peers::PeerProcess::start(o);
  }
  bool seen(Op op) {
    platform::mainthread::runPending();
    std::lock_guard<std::mutex> lock(delegate->mu);
    return std::find(delegate->ops.begin(), delegate->ops.end(), op) != delegate->ops.end();
  }
  std::shared_ptr<testing::RecordingDelegate> delegate =
      std::make_shared<testing::RecordingDelegate>();
};

// The sender streams on its stream's data port, which refuses the sender's second data
// connection there (a stream takes one; closing one of two senders' connections is below); its
// close ends the connected state.
TEST_F(WithSender, FullExchangeStreamsUntilTheLastConnectionCloses) {
  auto& m = M::sharedInstance();
  peers::TempDir dir("vosk-sender");
  const std::string fifo = dir.file("control");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto p = sender({"--name", "Test Display", "--second-data", "--control", fifo});
  ASSERT_TRUE(p->waitForOutput("STREAMING 1", 30s)) << joined(*p);
  // The connection carries 11 packets; the refused second one none.
  ASSERT_TRUE(testing::waitUntil([&] { return m.mirroringServer().packetsRead() == 11; }))
      << joined(*p);
  EXPECT_TRUE(testing::waitUntil([&] { return m.mirroringServer().connectionCount() == 1; }));
  EXPECT_EQ(m.airPlayState(), M::kConnected);
  EXPECT_TRUE(seen(Op::clientDidConnected));
  EXPECT_FALSE(seen(Op::clientDisConnected)) << "the refused connection ends no stream";

  std::ofstream control(fifo);
  control << "close" << std::endl;
  ASSERT_TRUE(p->waitForOutput("CLOSED 0", 10s)) << joined(*p);
  ASSERT_TRUE(testing::waitUntil([&] { return m.airPlayState() == M::kWaitingForConnection; }));
  ASSERT_TRUE(testing::waitUntil([&] { return seen(Op::waitForConnection); }));
  {
    std::lock_guard<std::mutex> lock(delegate->mu);
    auto& ops = delegate->ops;
    auto disc = std::find(ops.begin(), ops.end(), Op::clientDisConnected);
    ASSERT_NE(disc, ops.end());
    EXPECT_NE(std::find(disc, ops.end(), Op::waitForConnection), ops.end());
  }
  EXPECT_TRUE(finishes(*p)) << joined(*p);
}

// The hostile requests leave the service usable: two full exchanges follow on the same service.
TEST_F(WithSender, HostileRequestsThenTwoSenders) {
  auto c = sender({"--scenario", "faults"});
  EXPECT_TRUE(finishes(*c)) << joined(*c);
  // Mirror data with no stream set up by a paired connection is refused: the connection closes.
  {
    auto& m = M::sharedInstance();
    EXPECT_TRUE(dataIsRefused(m.mirroringPort()));
    EXPECT_EQ(m.mirroringServer().packetsRead(), 0u);
    EXPECT_NE(m.airPlayState(), M::kConnected);
  }
  auto a = sender({"--scenario", "full"});
  EXPECT_TRUE(finishes(*a)) << joined(*a);
  auto b = sender({"--scenario", "full"});
  EXPECT_TRUE(finishes(*b)) << joined(*b);
  // Every connection the faults made is gone again.
  EXPECT_TRUE(
      testing::waitUntil([] { return M::sharedInstance().rtspServer().connectionCount() == 0; }));
}

// Where the receiver's state line `text` first appears in `log` after `from`.
std::size_t stateLine(const std::string& log, unsigned long state, std::size_t from = 0) {
  return log.find("AirPlay state has changed to " + std::to_string(state), from);
}

// Two senders at once: each pairs on its own control connection (checking the receiver's
// signature over its own keys), sets up and streams; the first closing keeps the receiver
// connected, the last closing disconnects it (5001) and it waits again (3000).
TEST_F(WithSender, TwoSendersAtOnceStreamUntilTheLastCloses) {
  auto& m = M::sharedInstance();
  peers::TempDir dir("vosk-two-senders");
  const std::string fifoA = dir.file("a"), fifoB = dir.file("b");
  ASSERT_EQ(::mkfifo(fifoA.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifoB.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  auto a = sender({"--control", fifoA});
  auto b = sender({"--control", fifoB});
  const bool streaming =
      a->waitForOutput("STREAMING 1", 30s) && b->waitForOutput("STREAMING 1", 30s);
  const bool allRead =
      streaming && testing::waitUntil([&] { return m.mirroringServer().packetsRead() == 22; });
  const unsigned long both = m.airPlayState();
  if (!streaming) {  // the control lines would wait for a reader that never comes
    ::testing::internal::GetCapturedStderr();
    FAIL() << joined(*a) << joined(*b);
  }

  std::ofstream controlA(fifoA);
  controlA << "close" << std::endl;
  const bool aDone = finishes(*a);
  const bool oneLeft =
      testing::waitUntil([&] { return m.mirroringServer().connectionCount() == 1; });
  const unsigned long one = m.airPlayState();
  const std::string afterFirst = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();

  std::ofstream controlB(fifoB);
  controlB << "close" << std::endl;
  const bool bDone = finishes(*b);
  const bool waiting =
      testing::waitUntil([&] { return m.airPlayState() == M::kWaitingForConnection; });
  const std::string afterLast = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(allRead) << m.mirroringServer().packetsRead();
  EXPECT_EQ(both, M::kConnected);
  EXPECT_TRUE(aDone) << joined(*a);
  EXPECT_TRUE(oneLeft);
  EXPECT_EQ(one, M::kConnected);
  EXPECT_NE(stateLine(afterFirst, M::kConnected), std::string::npos);
  EXPECT_EQ(stateLine(afterFirst, M::kDisconnected), std::string::npos);
  EXPECT_TRUE(bDone) << joined(*b);
  EXPECT_TRUE(waiting);
  const std::size_t disconnected = stateLine(afterLast, M::kDisconnected);
  ASSERT_NE(disconnected, std::string::npos) << afterLast;
  EXPECT_NE(stateLine(afterLast, M::kWaitingForConnection, disconnected), std::string::npos);
  EXPECT_EQ(stateLine(afterLast, M::kConnected), std::string::npos);
  EXPECT_TRUE(
      testing::waitUntil([] { return M::sharedInstance().rtspServer().connectionCount() == 0; }));
}

// The process's descriptor limit lowered for a scope, as a receiver started from a login
// session gets it; the previous limit comes back at the end.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min(soft, saved_.rlim_max);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// `count` clients that open connections to `port` and hold them silent until a line comes on
// the FIFO `control`.
std::unique_ptr<peers::PeerProcess> silentCrowd(std::uint16_t port,
                                                int count,
                                                const std::string& control) {
  peers::PeerProcess::Options o;
  o.argv = {"/usr/bin/python3", kSilentClients,        "--port",    std::to_string(port),
            "--count",          std::to_string(count), "--control", control};
  o.waitForPort = false;
  return peers::PeerProcess::start(o);
}

// Writes one line to a FIFO once a peer has it open for reading; false when none comes, so a
// peer that went away fails the test instead of leaving it waiting.
bool sendLine(const std::string& fifo, const std::string& line) {
  int fd = -1;
  testing::waitUntil(
      [&] {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
      },
      60s);
  if (fd < 0)
    return false;
  const std::string text = line + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// More silent clients than the receiver has descriptors: it holds no more than its cap, its
// accept loops stay quiet, a sender that connected first pairs, sets up and streams through
// the crowd, and once the crowd goes another sender is served from the start.
TEST_F(WithSender, ACrowdPastTheDescriptorLimitLeavesAPairedSenderServed) {
  auto& m = M::sharedInstance();
  DescriptorLimit limit(1024);
  ASSERT_TRUE(limit.ok());
  peers::TempDir dir("vosk-crowd");
  const std::string hold = dir.file("hold"), control = dir.file("control"),
                    crowdControl = dir.file("crowd");
  for (const auto& f : {hold, control, crowdControl})
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  const std::size_t cap = limits().maxConnections;

  auto a = sender({"--hold", hold, "--control", control, "--timeout", "120"});
  ASSERT_TRUE(a->waitForOutput("CONNECTED", 60s)) << joined(*a);
  ASSERT_TRUE(testing::waitUntil([&] { return m.rtspServer().connectionCount() == 1; }, 60s));

  auto crowd = silentCrowd(m.rtspPort(), 1100, crowdControl);
  ASSERT_TRUE(crowd->waitForOutput("OPENED 1100", 60s)) << joined(*crowd);
  ASSERT_TRUE(testing::waitUntil([&] { return m.rtspServer().connectionCount() >= cap; }, 60s));

  // Nothing but the crowd's pending connections is there to wake the receiver: a loop that
  // spun on them would burn this window; a quiet one spends next to nothing.
  const double cpu0 = testing::processCpuSeconds();
  std::this_thread::sleep_for(1s);
  const double spent = testing::processCpuSeconds() - cpu0;
  EXPECT_LT(spent, 0.3) << "the receiver spun while the crowd waited";
  // At the cap the crowd's idle unpaired connections make room for one another; the paired
  // sender keeps its place.
  EXPECT_EQ(m.rtspServer().connectionCount(), cap);

  ASSERT_TRUE(sendLine(hold, "go"));
  const bool streaming = a->waitForOutput("STREAMING 1", 120s);
  const bool allRead =
      streaming && testing::waitUntil([&] { return m.mirroringServer().packetsRead() == 11; }, 60s);
  const unsigned long state = m.airPlayState();
  const std::size_t held = m.rtspServer().connectionCount();
  const bool aDone = streaming && sendLine(control, "close") && finishes(*a);
  const bool crowdDone = sendLine(crowdControl, "close") && finishes(*crowd);

  EXPECT_TRUE(streaming) << joined(*a);
  EXPECT_TRUE(allRead) << m.mirroringServer().packetsRead();
  EXPECT_EQ(state, M::kConnected);
  EXPECT_EQ(held, cap) << "no more than the cap while the crowd waits";
  EXPECT_TRUE(aDone) << joined(*a);
  EXPECT_TRUE(crowdDone) << joined(*crowd);

  // The crowd gone, every connection it had is closed and a new sender is served whole.
  ASSERT_TRUE(testing::waitUntil([&] { return m.rtspServer().connectionCount() == 0; }, 60s))
      << m.rtspServer().connectionCount();
  auto b = sender({"--scenario", "full", "--timeout", "60"});
  EXPECT_TRUE(finishes(*b)) << joined(*b);
}

// A local stranger's mirror data (no control connection of its own) is refused while another
// sender streams: every local process is 127.0.0.1, and data is taken only on the data port
// the sender's own SETUP was answered.
TEST_F(WithSender, AStrangersDataConnectionIsRefusedWhileAnotherSenderStreams) {
  auto& m = M::sharedInstance();
  peers::TempDir dir("vosk-stranger");
  const std::string fifo = dir.file("control");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto a = sender({"--control", fifo});
  ASSERT_TRUE(a->waitForOutput("STREAMING 1", 30s)) << joined(*a);
  ASSERT_TRUE(testing::waitUntil([&] { return m.mirroringServer().packetsRead() == 11; }));
  EXPECT_TRUE(dataIsRefused(m.mirroringPort()));
  EXPECT_EQ(m.mirroringServer().packetsRead(), 11u);
  EXPECT_TRUE(testing::waitUntil([&] { return m.mirroringServer().connectionCount() == 1; }));
  EXPECT_EQ(m.airPlayState(), M::kConnected) << "the sender's stream goes on";
  ASSERT_TRUE(sendLine(fifo, "close"));
  EXPECT_TRUE(finishes(*a)) << joined(*a);
}

// A crowd that fills the connection cap with paired connections that never set a stream up
// locked every new sender out for the idle time-out; the oldest of them now makes room.
TEST_F(WithSender, ANewSenderIsServedPastACapOfPairedIdleConnections) {
  auto& m = M::sharedInstance();
  peers::TempDir dir("vosk-paired-crowd");
  const std::string control = dir.file("control");
  ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0);
  const std::size_t cap = limits().maxConnections;
  auto crowd = sender({"--scenario", "paired-idle", "--count", std::to_string(cap), "--control",
                       control, "--timeout", "60"});
  ASSERT_TRUE(crowd->waitForOutput("PAIRED " + std::to_string(cap), 60s)) << joined(*crowd);
  ASSERT_TRUE(testing::waitUntil([&] { return m.rtspServer().connectionCount() == cap; }));
  auto b = sender({"--scenario", "full"});
  const bool served = finishes(*b);
  const std::size_t held = m.rtspServer().connectionCount();
  const bool crowdDone = sendLine(control, "close") && finishes(*crowd);
  EXPECT_TRUE(served) << joined(*b);
  EXPECT_LE(held, cap);
  EXPECT_TRUE(crowdDone) << joined(*crowd);
}

// 66 idle connections to the mirroring service's published port, which can never carry a
// stream, held every slot of its cap: a sender that paired and set up next was answered, but
// none of its data was read until the crowd left. Now the crowd makes room and the sender's
// data is read while the crowd is still there.
TEST_F(WithSender, ACrowdOnTheMirroringPortLeavesANewSenderStreaming) {
  auto& m = M::sharedInstance();
  peers::TempDir dir("vosk-mirror-crowd");
  const std::string control = dir.file("control"), crowdControl = dir.file("crowd");
  for (const auto& f : {control, crowdControl})
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  const std::size_t cap = limits().maxConnections;
  // The crowd's time-out far off: what makes room here is the cap, not the time-out.
  struct KeptLimits {
    Limits saved = limits();
    ~KeptLimits() { limits() = saved; }
  } kept;
  limits().headerTimeoutMs = 120000;
  auto crowd = silentCrowd(m.mirroringPort(), 66, crowdControl);
  ASSERT_TRUE(crowd->waitForOutput("OPENED 66", 60s)) << joined(*crowd);
  ASSERT_TRUE(
      testing::waitUntil([&] { return m.mirroringServer().connectionCount() == cap; }, 30s));

  auto a = sender({"--control", control, "--timeout", "60"});
  const bool streaming = a->waitForOutput("STREAMING 1", 60s);
  const bool allRead =
      streaming && testing::waitUntil([&] { return m.mirroringServer().packetsRead() == 11; });
  const std::size_t held = m.mirroringServer().connectionCount();
  const unsigned long state = m.airPlayState();
  const bool aDone = streaming && sendLine(control, "close") && finishes(*a);
  const bool crowdDone = sendLine(crowdControl, "close") && finishes(*crowd);

  EXPECT_TRUE(streaming) << joined(*a);
  EXPECT_TRUE(allRead) << m.mirroringServer().packetsRead();
  EXPECT_EQ(held, cap) << "the crowd was still there, up to the cap";
  EXPECT_EQ(state, M::kConnected);
  EXPECT_TRUE(aDone) << joined(*a);
  EXPECT_TRUE(crowdDone) << joined(*crowd);
}

TEST_F(WithSender, RestartListensOnNewPorts) {
  auto& m = M::sharedInstance();
  const auto rtsp = m.rtspPort();
  const auto mirror = m.mirroringPort();
  const auto oldKey = pkText();
  stopAPS();
  EXPECT_EQ(m.airPlayState(), M::kNotStarted);
  EXPECT_FALSE(accepts(rtsp));
  EXPECT_FALSE(accepts(mirror));
  ASSERT_EQ(startAPS("Test Display"), 1);
  EXPECT_EQ(m.airPlayState(), M::kPublished);
  EXPECT_TRUE(accepts(m.rtspPort()));
  EXPECT_TRUE(accepts(m.mirroringPort()));
  EXPECT_NE(pkText(), oldKey) << "a new key pair per start";
  auto p = sender({"--scenario", "full"});
  EXPECT_TRUE(finishes(*p)) << joined(*p);
}

// A sender whose data connection dropped connects again at once on its stream's data port and
// streams on: the receiver takes the new connection (it refused it as a second one, the port
// taken for good) and is connected again after the drop's disconnect.
TEST_F(WithSender, ASenderThatLostItsDataConnectionStreamsAgain) {
  auto& m = M::sharedInstance();
  peers::TempDir dir("vosk-reconnect");
  const std::string fifo = dir.file("control");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto p = sender({"--control", fifo, "--reconnect"});
  ASSERT_TRUE(p->waitForOutput("STREAMING 1", 30s)) << joined(*p);
  ASSERT_TRUE(testing::waitUntil([&] { return m.mirroringServer().packetsRead() == 11; }))
      << joined(*p);
  ASSERT_TRUE(sendLine(fifo, "drop"));
  ASSERT_TRUE(p->waitForOutput("STREAMING AGAIN", 10s)) << joined(*p);
  EXPECT_TRUE(testing::waitUntil([&] { return m.mirroringServer().packetsRead() == 22; }))
      << m.mirroringServer().packetsRead();
  EXPECT_TRUE(testing::waitUntil([&] { return m.airPlayState() == M::kConnected; }));
  EXPECT_EQ(m.mirroringServer().connectionCount(), 1u);
  {
    platform::mainthread::runPending();
    std::lock_guard<std::mutex> lock(delegate->mu);
    auto& ops = delegate->ops;
    auto disc = std::find(ops.begin(), ops.end(), Op::clientDisConnected);
    ASSERT_NE(disc, ops.end()) << "the drop disconnected";
    EXPECT_NE(std::find(disc, ops.end(), Op::clientDidConnected), ops.end())
        << "connected again after the drop";
  }
  ASSERT_TRUE(sendLine(fifo, "close"));
  EXPECT_TRUE(finishes(*p)) << joined(*p);
  EXPECT_TRUE(testing::waitUntil([&] { return m.airPlayState() == M::kWaitingForConnection; }));
}

}  // namespace
}  // namespace vosk
