// The main cast controller's network detection on a configuration loaded from the
// cast-platform test server: the target list, the manual and automatic runs, their delegate
// calls, report events and log block. The checks go to a scripted utility (results by host);
// one case runs the real ping utility against loopback where the machine allows ICMP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "base/util/ping_util.h"
#include "dkw/api/lumora_context_impl.h"
#include "mvc/sender/outside_text.h"
#include "mvc/testing/controller_peer_fixture.h"

namespace lumora::controller::sender {
namespace {

// Answers every check at once with the successes set for its host (0 when none is set).
class ScriptedPingUtil : public base::IPingUtil {
 public:
  struct Shared {
    std::mutex mutex;
    std::map<std::string, int> successes;
    std::vector<std::string> checks;  // "host count timeout"
    bool initialized = true;
    int stop_listen = 0;
  };
  explicit ScriptedPingUtil(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  bool Initialize() override { return s_->initialized; }
  bool Uninitialize() override { return true; }
  base::PingError Ping(const std::string&, int, base::PingCallback, int&) override {
    return base::PING_TASK_NOT_EXIST;
  }
  base::PingError CancelPing(int) override { return base::PING_TASK_NOT_EXIST; }
  base::PingError CheckConnection(const std::string& host,
                                  int timeout,
                                  int count,
                                  base::PingGroupCallback callback,
                                  int& group_id) override {
    int result;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->checks.push_back(host + " " + std::to_string(count) + " " + std::to_string(timeout));
      auto it = s_->successes.find(host);
      result = it == s_->successes.end() ? 0 : it->second;
      group_id = static_cast<int>(s_->checks.size());
    }
    callback(group_id, result);
    return base::PING_SUCCESS;
  }
  base::PingError CancelCheckConnection(int) override { return base::PING_SUCCESS; }
  std::vector<std::string> GetIpListByUrl(const std::string&) override { return {}; }
  bool IsInitialized() override { return s_->initialized; }
  void StopListenIcmp() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    ++s_->stop_listen;
  }
  std::string GetHostByUrl(const std::string& url) override {
    size_t at = url.find("://");
    if (at == std::string::npos)
      return url;
    std::string rest = url.substr(at + 3);
    size_t end = rest.find_first_of(":/");
    return rest.substr(0, end);
  }

 private:
  std::shared_ptr<Shared> s_;
};

class DetectRecordingDelegate : public testing::RecordingMainDelegate {
 public:
  std::vector<std::vector<baseadapter::IpPingTask>> finished;
  std::vector<std::string> progress;
  int socket_failed = 0;
  void OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask> tasks,
                               int32_t times,
                               int32_t timeout) override {
    finished.push_back(tasks);
    calls.push_back("OnNetworkDetectFinished " + std::to_string(times) + " " +
                    std::to_string(timeout));
  }
  void OnNetworkStateUpdate(std::string text, int32_t current, int32_t total) override {
    progress.push_back(text + " " + std::to_string(current) + "/" + std::to_string(total));
  }
  void OnNetworkSocketInitailizeFailed() override { ++socket_failed; }
};

class NetworkDetectTest : public testing::ControllerPeerTest {
 protected:
  void TearDown() override {
    if (controller_)
      controller_->SetMainCastControllerDelegate(&delegate_);
    testing::ControllerPeerTest::TearDown();
  }
  // The controller with the scripted utility, its configuration loaded from the server.
  void StartWithScript() {
    controller_ = std::make_unique<MainCastController>();
    controller_->SetEnvironment(kEnvProduction);
    controller_->Initialize(Params("app"));
    controller_->SetPingUtil(std::make_unique<ScriptedPingUtil>(ping_));
    controller_->SetMainCastControllerDelegate(&detect_);
    last_password_ = controller_->user_info().password;
    controller_->LoadConfig();
    ASSERT_TRUE(pump_.Wait([&] { return !controller_->startup_pending(); }));
  }
  config::LumoraConfig* Config() { return context()->GetConfig(); }
  std::vector<std::string> Checks() {
    std::lock_guard<std::mutex> lock(ping_->mutex);
    return ping_->checks;
  }
  // Runs the manual run to its end, moving the clock over each 500 ms pause; a check that
  // connects to its server's port runs off the ping's thread, so the clock moves on, a pause at
  // a time, until the run has finished.
  void RunManual(size_t targets) {
    const size_t runs = detect_.finished.size();
    controller_->OnNetworkDetectButtonClick();
    for (size_t step = 0; step < targets + 400 && detect_.finished.size() == runs; ++step) {
      Advance(500);
      pump_.Wait([&] { return detect_.finished.size() > runs; }, std::chrono::milliseconds(20));
    }
    pump_.Drain();
  }

  std::shared_ptr<ScriptedPingUtil::Shared> ping_ = std::make_shared<ScriptedPingUtil::Shared>();
  DetectRecordingDelegate detect_;
};

TEST_F(NetworkDetectTest, SixFixedTargetsByHostAndTheAutomaticRunIsSilent) {
  StartWithScript();
  // The automatic run after the load: one check of 2000 ms for each of the six servers, the
  // configured "host:port" checked by its host alone, and no delegate call.
  std::vector<std::string> checks = Checks();
  ASSERT_EQ(checks.size(), 6u) << ::testing::PrintToString(checks);
  for (const std::string& c : checks) {
    EXPECT_EQ(c.find(':'), std::string::npos) << c;
    EXPECT_EQ(c.substr(c.size() - 7), " 1 2000") << c;
  }
  EXPECT_EQ(checks[1].substr(0, 10), "127.0.0.1 ");  // the cast server, from "conn"
  pump_.Drain();
  EXPECT_TRUE(detect_.finished.empty());
  EXPECT_TRUE(detect_.progress.empty());
  EXPECT_NE(Logs().find("网络检测日志 - 自动检测"), std::string::npos);
  EXPECT_NE(Logs().find("网络检测设置 - 超时时长 = 2000 ms，检测次数 = 1 次"), std::string::npos);
  EXPECT_TRUE(WaitForEvent(211));  // the unanswered targets
}

TEST_F(NetworkDetectTest, ManualRunProgressOneToNThenOneFinishAndTheLogBlock) {
  StartWithScript();
  Config()->netinfo = R"({"b-extra":"https://10.9.9.9:8443/x","a-extra":"198.51.100.7","bad":[1]})";
  Config()->corp_ip_list = R"(["not","an","object"])";
  {
    std::lock_guard<std::mutex> lock(ping_->mutex);
    ping_->checks.clear();
    ping_->successes["127.0.0.1"] = 3;
    ping_->successes["198.51.100.7"] = 2;
  }
  RunManual(8);
  ASSERT_EQ(detect_.finished.size(), 1u);
  EXPECT_EQ(detect_.calls.back(), "OnNetworkDetectFinished 3 2000");
  const std::vector<baseadapter::IpPingTask>& list = detect_.finished[0];
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[6].name, "a-extra");  // members by name; the array member skipped
  EXPECT_EQ(list[6].host, "198.51.100.7");
  EXPECT_EQ(list[6].result, 2);
  EXPECT_EQ(list[7].host, "10.9.9.9");
  EXPECT_EQ(list[7].result, 0);
  ASSERT_EQ(detect_.progress.size(), 8u);
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(detect_.progress[i].substr(detect_.progress[i].rfind(' ') + 1),
              std::to_string(i + 1) + "/8");
  EXPECT_EQ(detect_.progress[0].rfind("配置中心 | 127.0.0.1 ", 0), 0u) << detect_.progress[0];
  for (const std::string& c : Checks())
    EXPECT_EQ(c.substr(c.size() - 7), " 3 2000") << c;
  std::string logs = Logs();
  EXPECT_NE(logs.find("网络检测日志 - 手动检测"), std::string::npos);
  EXPECT_NE(logs.find("198.51.100.7 | a-extra —— 成功 , 成功次数2/3"), std::string::npos);
  EXPECT_NE(logs.find("10.9.9.9 | b-extra —— 失败 , 域名解析失败"), std::string::npos);
  EXPECT_NE(logs.find(std::string(62, '-')), std::string::npos);
  EXPECT_EQ(ping_->stop_listen, 2);  // the automatic run's end and the manual one's
}

// The configuration centre's lists are outside text: a list nested too deep or not JSON is
// left out with a log line, and the fixed targets are still checked.
TEST_F(NetworkDetectTest, UnreadableServerListsAreLeftOutOfTheRun) {
  StartWithScript();
  Config()->netinfo = "{\"deep\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  Config()->corp_ip_list = R"({"a":"198.51.100.7"} {"b":"198.51.100.8"})";
  RunManual(6);
  ASSERT_EQ(detect_.finished.size(), 1u);
  EXPECT_EQ(detect_.finished[0].size(), 6u);
  const std::string logs = Logs();
  EXPECT_NE(logs.find("refused ping list: nested deeper than 64"), std::string::npos);
  EXPECT_NE(logs.find("refused ping list: "), logs.rfind("refused ping list: "));
}

// A loopback port for as long as the object lives: TCP listening, or only bound (a connect to it
// is refused); UDP bound (a datagram is not refused), or closed again (a datagram is refused).
class LoopbackPort {
 public:
  LoopbackPort(bool open, int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        (open && type == SOCK_STREAM && ::listen(fd_, 4) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    if (!open && type == SOCK_DGRAM) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Each row holds only when its pings are answered and its own server takes the connection: the
// configuration centre and the servers it names on their ports (the cast-platform server's
// here), the stream-media server on its port, and, once a cast has reached one, the room's
// access point (TCP or datagram, as the room gave it). A failure names the server's port.
TEST_F(NetworkDetectTest, EachRowHoldsOnlyWhenItsOwnServerTakesTheConnection) {
  StartWithScript();
  const uint16_t platform_port = ReadServerAddress(Config()->config_center_url.get()).port;
  ASSERT_NE(platform_port, 0);
  auto* impl = static_cast<platform::LumoraContextImpl*>(context());
  const struct {
    bool media_open;
    bool access_tcp;  // the access point's kind; no access point when access_type is 0
    int access_type;
    bool access_open;
    int pings;
    int media_result;
    int access_result;
  } cases[] = {
      {true, false, 0, false, 3, 3, -1},          // no cast yet: six rows
      {false, false, 0, false, 3, 0, -1},         // the stream-media server gone
      {true, true, SOCK_STREAM, true, 3, 3, 3},   // a TCP access point that answers
      {true, true, SOCK_STREAM, false, 3, 3, 0},  // ... that is gone
      {true, false, SOCK_DGRAM, true, 3, 3, 3},   // a datagram access point
      {true, false, SOCK_DGRAM, false, 3, 3, 0},  // ... that is gone
      {true, true, SOCK_STREAM, true, 0, 0, 0},   // no ping answered: nothing holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.media_open ? "media open" : "media gone") + ", access " +
                 (c.access_type == 0 ? "unknown" : (c.access_open ? "open" : "gone")) +
                 (c.access_type == SOCK_DGRAM ? " (udp)" : "") + ", " + std::to_string(c.pings) +
                 " pings");
    LoopbackPort media(c.media_open, SOCK_STREAM);
    ASSERT_NE(media.port(), 0);
    std::unique_ptr<LoopbackPort> access;
    platform::MediaAccessPoint at;
    if (c.access_type != 0) {
      access = std::make_unique<LoopbackPort>(c.access_open, c.access_type);
      ASSERT_NE(access->port(), 0);
      at = platform::MediaAccessPoint{"127.0.0.1", access->port(), c.access_tcp};
    }
    impl->NoteMediaAccessPoint(at);
    Config()->stream_media_url = "https://127.0.0.1:" + std::to_string(media.port()) + "/sso";
    Config()->netinfo = R"({"extra":"127.0.0.1"})";
    Config()->corp_ip_list = "";
    {
      std::lock_guard<std::mutex> lock(ping_->mutex);
      ping_->checks.clear();
      ping_->successes["127.0.0.1"] = c.pings;
    }
    const size_t runs = detect_.finished.size();
    // This case's own lines are counted: a port number may come again in a later case.
    const std::string media_failed =
        "network detect port 127.0.0.1:" + std::to_string(media.port()) + " failed: ";
    const std::string access_failed =
        access ? "network detect port 127.0.0.1:" + std::to_string(access->port()) +
                     (c.access_tcp ? "" : " (udp)") + " failed: "
               : std::string();
    const size_t media_failures = LogCount(media_failed);
    const size_t access_failures = access ? LogCount(access_failed) : 0;
    RunManual(8);
    ASSERT_GT(detect_.finished.size(), runs);
    const std::vector<baseadapter::IpPingTask>& list = detect_.finished.back();
    const size_t rows = c.access_type == 0 ? 7u : 8u;
    ASSERT_EQ(list.size(), rows);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(list[i].port, platform_port) << list[i].name;
      EXPECT_EQ(list[i].result, c.pings) << list[i].name;  // the platform server listens
    }
    EXPECT_EQ(list[5].name, "流媒体服务器");
    EXPECT_EQ(list[5].port, media.port());
    EXPECT_EQ(list[5].result, c.media_result);
    if (c.access_type != 0) {
      EXPECT_EQ(list[6].name, "媒体接入服务器");
      EXPECT_EQ(list[6].host, "127.0.0.1");
      EXPECT_EQ(list[6].port, access->port());
      EXPECT_EQ(list[6].udp, !c.access_tcp);
      EXPECT_EQ(list[6].result, c.access_result);
    }
    EXPECT_EQ(list.back().name, "extra");
    EXPECT_EQ(list.back().port, 0);
    EXPECT_EQ(list.back().result, c.pings);  // a listed address has no port: its pings alone
    EXPECT_EQ(LogCount(media_failed) - media_failures, c.pings > 0 && !c.media_open ? 1u : 0u);
    if (access && c.pings > 0) {
      EXPECT_EQ(LogCount(access_failed) - access_failures, c.access_open ? 0u : 1u);
    }
  }
  EXPECT_NE(Logs().find(" failed: Connection refused"), std::string::npos);
  impl->NoteMediaAccessPoint({});
}

TEST_F(NetworkDetectTest, TheManualRunWaitsHalfASecondBetweenTargetsAndRefusesASecondStart) {
  StartWithScript();
  {
    std::lock_guard<std::mutex> lock(ping_->mutex);
    ping_->checks.clear();
  }
  controller_->OnNetworkDetectButtonClick();
  EXPECT_EQ(Checks().size(), 1u);
  controller_->OnNetworkDetectButtonClick();  // refused while checking
  EXPECT_EQ(Checks().size(), 1u);
  Advance(499);
  EXPECT_EQ(Checks().size(), 1u);
  Advance(1);
  EXPECT_EQ(Checks().size(), 2u);
  for (int i = 0; i < 5; ++i)
    Advance(500);
  pump_.Drain();
  EXPECT_EQ(detect_.finished.size(), 1u);
  EXPECT_NE(Logs().find("network detection already running"), std::string::npos);
  // Once finished a new run may start.
  RunManual(6);
  EXPECT_EQ(detect_.finished.size(), 2u);
}

TEST_F(NetworkDetectTest, ACancelledCheckEndsTheRunWithoutFinishOrLogBlock) {
  StartWithScript();
  {
    std::lock_guard<std::mutex> lock(ping_->mutex);
    ping_->successes["127.0.0.1"] = base::PING_CANCELLED;  // the configuration centre's
  }
  controller_->OnNetworkDetectButtonClick();
  for (int i = 0; i < 6; ++i)
    Advance(500);
  pump_.Drain();
  EXPECT_TRUE(detect_.finished.empty());
  EXPECT_EQ(detect_.progress.size(), 1u);  // the first target, cancelled: nothing follows
  EXPECT_EQ(Logs().find("网络检测日志 - 手动检测"), std::string::npos);
}

TEST_F(NetworkDetectTest, AnUninitialisedUtilityReportsAndFinishesAtOnce) {
  ping_->initialized = false;
  StartWithScript();
  EXPECT_EQ(detect_.socket_failed, 1);
  EXPECT_TRUE(Checks().empty());
  controller_->OnNetworkDetectButtonClick();
  ASSERT_EQ(detect_.finished.size(), 1u);
  EXPECT_EQ(detect_.finished[0].size(), 6u);
  EXPECT_NE(Logs().find("Socket Initialized Failed, Disable Show More Button!"), std::string::npos);
  EXPECT_TRUE(WaitForEvent(215, 2));
}

TEST_F(NetworkDetectTest, TheRealUtilityReachesLoopback) {
  Start(Params("app"));  // the utility NewPingUtil makes
  controller_->LoadConfig();
  ASSERT_TRUE(pump_.Wait([&] { return !controller_->startup_pending(); }));
  std::unique_ptr<base::IPingUtil> probe = baseadapter::NewPingUtil();
  probe->Initialize();
  if (!probe->IsInitialized())
    GTEST_SKIP() << "no ICMP socket on this machine (net.ipv4.ping_group_range)";
  probe.reset();
  ASSERT_TRUE(pump_.Wait(
      [&] { return Logs().find("All auto network detect task finished") != std::string::npos; },
      std::chrono::seconds(30)));
  EXPECT_NE(Logs().find("127.0.0.1 | 信令服务器 —— 成功 , 成功次数1/1"), std::string::npos);
}

}  // namespace
}  // namespace lumora::controller::sender
