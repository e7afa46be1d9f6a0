// The fixture of the account and report services' tests: the context initialised against
// the cast-platform test server on a hand-driven clock, with helpers to wait for replies
// that arrive on the network looper, to read the session under its lock and to read what
// the server received.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/report.h"
#include "dkw/session.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/clock.h"
#include "dkw/util/http_util.h"
#include "dkw/util/platform_util.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::testing {

// One value handed over from another thread.
template <typename T>
class Handoff {
 public:
  void Set(const T& v) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      value_ = v;
      set_ = true;
    }
    cv_.notify_all();
  }
  // False when nothing came within the time-out.
  bool Get(T& out, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return set_; }))
      return false;
    out = value_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  T value_{};
  bool set_ = false;
};

class ServicePeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir("svc-peer");
    certs_ = new peers::TestCertificates(peers::makeTestCertificates(dir_->path()));
    peer_ = new CastPlatformPeer(dir_->path());
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete certs_;
    delete dir_;
    peer_ = nullptr;
  }

  void SetUp() override {
    saved_net_ = base::GetNetSettings();
    base::NetSettings net = saved_net_;
    net.tls_ca_file = certs_->caCertPath;
    base::SetNetSettings(net);
    saved_http_ = platform::GetHttpUtilSettings();
    saved_ = config::GetConfigSettings();
    config::ConfigSettings s;
    s.public_key = peer_->public_key();
    std::string host = "127.0.0.1:" + std::to_string(peer_->port());
    s.account_host[0][0] = host;
    s.log_storage_host = host;
    s.storage_app_id = "1234567890";
    config::SetConfigSettings(s);
    ASSERT_TRUE(peer_->Control("reset"));
    ASSERT_TRUE(peer_->Control("authcode auth-code-1"));
    ASSERT_TRUE(peer_->Sync());
    first_line_ = peer_->Lines("").size();
    context_ = platform::LumoraContextImpl::GetInstance();
  }
  void TearDown() override {
    // Whatever a test did, no secret of the server's or the user's reached a log line.
    std::string logs = Logs();
    for (const char* secret :
         {"tok-", "sig-", "pw-secret", "kesto-", "confsig-", "pin-4711", "auth-code-1"})
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    platform::LumoraContext::FreeInstance();
    pump_.Drain();
    config::SetConfigSettings(saved_);
    platform::SetHttpUtilSettings(saved_http_);
    base::SetNetSettings(saved_net_);
  }

  // Logs in as the roads' user (the peer knows alice) and waits for the answer: the login's
  // code, or -999 when none came.
  int LoginAsRoadUser() {
    LoginParam login;
    login.username = "alice";
    login.password = "pw-secret-1";
    login.nick = "road-mac";
    login.insid = 3;
    bool called = false;
    int code = -1;
    context_->Login(login, [&](int c) {
      called = true;
      code = c;
    });
    return pump_.Wait([&] { return called; }) ? code : -999;
  }

  // `config_url`: the configuration centre a pull goes to (none by default).
  void Init(const std::string& config_url = "") {
    context_->SetUpEnv(kEnvProduction);
    InitializeParam p;
    p.lumora_app_type = 1;
    p.insid = 3;
    p.corpid = "corp-a";
    p.auth_code = "auth-code-1";
    p.config_url = config_url;
    context_->Initialize(p);
    LogDebugLines();
  }
  // Level 7 on, once debug lines reach the file (the logger applies settings on its own
  // looper).
  void LogDebugLines() {
    log::SetLogLevel(7);
    int probe = 0;
    ASSERT_TRUE(WaitUntil([&] {
      std::string mark = "debug level probe " + std::to_string(++probe);
      log::PrintLog(__FILE__, __LINE__, 7, mark);
      return Logs().find(mark) != std::string::npos;
    }));
  }

  platform::Session& session() { return *context_->GetSession(); }
  // What the cast server's login push sets: the flag and this device's dkw uid.
  void SetLoggedIn(bool on) {
    base::MutexGuard lock(*session().mutex);
    session().is_login = on;
    if (on)
      session().room.dkwuid = "dkw-7";
  }
  template <typename F>
  auto WithSession(F&& fn) {
    base::MutexGuard lock(*session().mutex);
    return fn(session());
  }

  // Waits until `done` holds; the services answer on their own loopers, so this polls.
  static bool WaitUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until)
        return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Returns once every task already queued on `looper` has run.
  static void DrainLooper(const std::shared_ptr<base::Looper>& looper) {
    Handoff<bool> done;
    looper->PostRunnable([&done] { done.Set(true); }, base::kDefaultTaskGroup);
    bool ok = false;
    ASSERT_TRUE(done.Get(ok));
  }

  // Lines the server printed during this test that start with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> all = peer_->Lines("");
    std::vector<std::string> out;
    for (size_t i = first_line_; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0)
        out.push_back(all[i]);
    return out;
  }
  // Bodies of the requests the server received on `route`, parsed.
  std::vector<Json::Value> Bodies(const std::string& route) const {
    std::vector<Json::Value> out;
    std::string prefix = "REQUEST POST " + route + " ";
    for (const std::string& line : Lines(prefix)) {
      Json::Value v;
      Json::Reader().parse(line.substr(prefix.size()), v);
      out.push_back(v);
    }
    return out;
  }
  size_t Count(const std::string& prefix) const { return Lines(prefix).size(); }
  // The opened tickets the server printed for `route`.
  std::vector<Json::Value> Tickets(const std::string& route) const {
    std::vector<Json::Value> out;
    std::string prefix = "TICKET " + route + " ";
    for (const std::string& line : Lines(prefix)) {
      Json::Value v;
      Json::Reader().parse(line.substr(prefix.size()), v);
      out.push_back(v);
    }
    return out;
  }
  // The report rows the server received for `table`, as key -> value objects.
  std::vector<Json::Value> Rows(const std::string& table) const {
    std::vector<Json::Value> out;
    std::string prefix = "ROW " + table + " ";
    for (const std::string& line : Lines(prefix)) {
      Json::Value v;
      Json::Reader().parse(line.substr(prefix.size()), v);
      out.push_back(v);
    }
    return out;
  }
  // Gives the session the identities that the report rows need, as a login would.
  void ReportAsLoggedIn(const std::string& token) {
    WithSession([&](platform::Session& s) {
      s.is_login = true;
      s.login.token = token;
      if (s.login.app_id.empty())
        s.login.app_id = "1400";
      if (s.login.user_id.empty())
        s.login.user_id = "alice";
      if (s.room.dkwuid.empty())
        s.room.dkwuid = "dkw-1";
      return 0;
    });
    EXPECT_TRUE(peer_->Control("token " + token));
  }
  // How many of the event rows the server received so far are (code, result), after sending
  // what is queued (ReportAsLoggedIn first).
  size_t SentEventCount(int code, int result) {
    context_->GetReport()->FlushReportSync();
    EXPECT_TRUE(peer_->Sync());
    size_t n = 0;
    std::string want = std::to_string(code) + "=" + std::to_string(result);
    for (const Json::Value& row : Rows("dc02798"))
      n += (row["api_key"].asString() + "=" + row["error_code"].asString()) == want ? 1 : 0;
    return n;
  }
  // The rows travel over HTTPS on their own: waits until the count is reached.
  bool WaitSentEvents(int code, int result, size_t count) {
    return WaitUntil([&] { return SentEventCount(code, result) == count; });
  }
  static std::string Logs() { return ReadLogs(platform_helper::GetLogDir()); }
  static size_t LogCount(const std::string& needle) {
    std::string all = Logs();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
      ++n;
    return n;
  }

  static peers::TempDir* dir_;
  static peers::TestCertificates* certs_;
  static CastPlatformPeer* peer_;
  platform::ManualClock clock_;
  platform::ScopedClock scoped_clock_{&clock_};
  ScopedDataHome home_;
  MainPump pump_;
  platform::LumoraContextImpl* context_ = nullptr;
  size_t first_line_ = 0;
  base::NetSettings saved_net_;
  platform::HttpUtilSettings saved_http_;
  config::ConfigSettings saved_;
};

inline peers::TempDir* ServicePeerTest::dir_ = nullptr;
inline peers::TestCertificates* ServicePeerTest::certs_ = nullptr;
inline CastPlatformPeer* ServicePeerTest::peer_ = nullptr;

}  // namespace lumora::testing
