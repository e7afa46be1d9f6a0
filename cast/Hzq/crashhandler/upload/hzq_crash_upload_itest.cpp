// Crash uploads over verified TLS to the crash-report peer, which decodes what it received.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "base/net/net_settings.h"
#include "base/threading/clock.h"
#include "crash/hzq_crash_handler.h"
#include "model/hzq_local_strategy.h"
#include "model/hzq_model_base.h"
#include "persist/hzq_file_persist_handler.h"
#include "peers/harness/peer_process.h"
#include "peers/testca/test_ca.h"
#include "records/hzq_exp_obj.h"
#include "reporter/hzq_crash_module.h"
#include "suite_test_path.h"
#include "testing/hzq_test_support.h"
#include "upload/hzq_crash_upload_handler.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_files.h"
#include "util/hzq_settings.h"

namespace {

constexpr int64_t kUploadToday = 1773446400000;  // a midnight, in milliseconds

std::string uploadPeerScript() {
  return std::string(SUITE_SOURCE_DIR) + "/peers/crash_report/crash_peer.py";
}

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The peer's own decoding of a kept request, as "path=value" lines.
std::map<std::string, std::string> decodeKept(const std::string& file, const std::string& key) {
  std::string cmd = "/usr/bin/python3 -B " + shellQuote(uploadPeerScript()) + " decode-request " +
                    shellQuote(file) + " --key " + shellQuote(key);
  std::map<std::string, std::string> m;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p)
    return m;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos)
      m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

std::shared_ptr<HzqExpObj> storedCrash(const std::string& hash, int64_t timeMs) {
  auto e = std::make_shared<HzqExpObj>(HzqExpObj::Empty{});
  e->hash = hash;
  e->time = timeMs;
  e->cashTime = timeMs;
  e->crashType = "100";
  e->exceptionType = "SIGSEGV";
  e->callStack = "stack of " + hash;
  return e;
}

struct UploadPeerTest : testing::Test {
  hzqtest::ScratchDir dir;
  peers::TestCertificates certs;
  std::unique_ptr<peers::PeerProcess> peer;
  std::unique_ptr<HzqModelBase> model;
  std::unique_ptr<HzqFilePersistHandler> persist;
  lumora::base::ManualClock clock{1000};
  std::unique_ptr<lumora::base::ScopedClock> scoped;
  lumora::base::NetSettings savedNet;
  hzq::ModuleSettings savedModule;
  std::shared_ptr<HzqCrashUploadHandler> handler = HzqCrashUploadHandler::sharedInstance();

  void SetUp() override {
    savedNet = lumora::base::GetNetSettings();
    savedModule = hzq::moduleSettings();
    certs = peers::makeTestCertificates(dir.path() + "/certs");
    lumora::base::NetSettings net = savedNet;
    net.tls_ca_file = certs.caCertPath;
    lumora::base::SetNetSettings(net);
    hzq::makeDirs(dir.file("peer"));
    peer = peers::PeerProcess::start({"/usr/bin/python3", "-B", uploadPeerScript(), "serve",
                                      "--cert", certs.serverCertPath, "--key",
                                      certs.serverKeyPath, "--dir", dir.file("peer")});
    hzq::moduleSettings().uploadHost = "localhost:" + std::to_string(peer->port());
    scoped = std::make_unique<lumora::base::ScopedClock>(&clock);
    model = std::make_unique<HzqModelBase>(dir.path() + "/hzq/");
    model->setAppId(std::string("app-key"));
    model->appVersion = "2.0";
    persist = std::make_unique<HzqFilePersistHandler>(dir.path() + "/bundle");
    persist->setTodayStartSource([] { return kUploadToday; });
    persist->setVersionChangedSource([] { return false; });
    handler->resetForTesting();
    handler->setModel(model.get());
    handler->setPersistHandler(persist.get());
    handler->setTodayStartSource([] { return kUploadToday; });
    HzqCrashModule::sharedInstance()->resetForTesting();
    HzqCrashModule::sharedInstance()->setPersistHandler(persist.get());
    // A received strategy must not switch the capture on inside the test process.
    HzqCrashModule::sharedInstance()->userEnabled = false;
    HzqCrashHandler::sharedInstance()->resetForTesting();
    HzqCrashHandler::sharedInstance()->setCrashAccidentHappen(false);
  }
  void TearDown() override {
    handler->waitIdleForTesting(10000);
    handler->resetForTesting();
    HzqCrashModule::sharedInstance()->resetForTesting();
    HzqCrashHandler::sharedInstance()->resetForTesting();
    HzqCrashHandler::sharedInstance()->setCrashAccidentHappen(false);
    scoped.reset();
    peer.reset();
    lumora::base::SetNetSettings(savedNet);
    hzq::moduleSettings() = savedModule;
  }

  void replies(const std::string& json) {
    ASSERT_TRUE(hzq::writeFileAtomic(dir.file("peer/replies.json"),
                                     std::vector<char>(json.begin(), json.end())));
  }
  std::string kept(int n) const { return dir.file("peer/request-" + std::to_string(n) + ".bin"); }
  std::string keptHeaders(int n) const {
    std::ifstream in(dir.file("peer/request-" + std::to_string(n) + ".headers"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool seen(int n) {
    return peer->waitForOutput("REQUEST " + std::to_string(n) + " ", std::chrono::seconds(30));
  }
  size_t storedCount() {
    persist->loadAllDatas();
    return persist->getAllCrashed(100).size();
  }
};

}  // namespace

TEST_F(UploadPeerTest, ThreeStoredCrashesGoOutOnePer120Seconds) {
  int64_t t = kUploadToday;
  for (const char* h : {"c1", "c2", "c3"})
    ASSERT_TRUE(persist->saveOneCrash(*storedCrash(h, t += 1000)));
  hzqtest::LogCapture log(4);
  ASSERT_TRUE(handler->uploadCrashes());
  ASSERT_TRUE(seen(1));
  ASSERT_TRUE(handler->waitIdleForTesting(30000));
  EXPECT_EQ(storedCount(), 2u);
  auto first = decodeKept(kept(1), "%~#Q&Z?=");
  EXPECT_EQ(first["pkg.cmd"], "630");
  EXPECT_EQ(first["exp.count"], "1");
  EXPECT_EQ(first["pkg.productVersion"], "2.0");
  auto headers = keptHeaders(1);
  EXPECT_NE(headers.find("pid: app-key"), std::string::npos) << headers;
  EXPECT_NE(headers.find("pver: 2.0"), std::string::npos) << headers;
  EXPECT_NE(headers.find("tls: 1"), std::string::npos) << headers;
  EXPECT_TRUE(log.contains("<HZQ> Report crash data SUCCESS"));

  clock.Advance(119999);
  EXPECT_FALSE(std::ifstream(kept(2)).good());
  clock.Advance(1);
  ASSERT_TRUE(seen(2));
  ASSERT_TRUE(handler->waitIdleForTesting(30000));
  EXPECT_EQ(storedCount(), 1u);
  clock.Advance(120000);
  ASSERT_TRUE(seen(3));
  ASSERT_TRUE(handler->waitIdleForTesting(30000));
  EXPECT_EQ(storedCount(), 0u);
  // The last batch left nothing over, so no further upload is scheduled.
  clock.Advance(120000);
  EXPECT_FALSE(std::ifstream(kept(4)).good());
}

TEST_F(UploadPeerTest, FailedRepliesKeepTheRecords) {
  struct Case {
    const char* reply;
    const char* logged;
  };
  const Case cases[] = {
      {R"([{"mode": "tiny"}])", "responseData length : 2"},
      {R"([{"mode": "status", "status": 500}])", "status code : 0"},
      {R"([{"mode": "long-length"}])", "CrashUploadHandler failed with error"},
      {R"([{"result": 3}])", "CrashUploadHandler FAILED"},
  };
  ASSERT_TRUE(persist->saveOneCrash(*storedCrash("kept", kUploadToday + 10)));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    replies(c.reply);
    hzqtest::LogCapture log(4);
    ASSERT_TRUE(handler->doUpload());
    ASSERT_TRUE(seen(++n));
    ASSERT_TRUE(handler->waitIdleForTesting(30000));
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_FALSE(log.contains("Report crash data SUCCESS"));
    EXPECT_EQ(storedCount(), 1u);
  }
}

TEST_F(UploadPeerTest, StrategyOfAFailedReplyIsAppliedAndItsKeyUsedNext) {
  ASSERT_TRUE(persist->saveOneCrash(*storedCrash("a", kUploadToday + 10)));
  ASSERT_TRUE(persist->saveOneCrash(*storedCrash("b", kUploadToday + 20)));
  std::string other = "https://localhost:" + std::to_string(peer->port()) + "/other";
  replies(R"([{"cmd": 510, "result": 1, "strategy": ["enable=1", "userInfoEnable=1", "queryEnable=1", "encKey=k2-secret", "httpsExpUrl=)" + other +
          R"(", "url=http://plain.example/", "map.isMerge=false"]}])");
  ASSERT_TRUE(handler->doUpload());
  ASSERT_TRUE(seen(1));
  ASSERT_TRUE(handler->waitIdleForTesting(30000));
  EXPECT_EQ(storedCount(), 2u);  // the failure code keeps both records
  auto s = HzqCrashModule::sharedInstance()->localStrategy();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->encKey.value_or(""), "k2-secret");
  EXPECT_NE(s->url.value_or(""), "http://plain.example/");
  EXPECT_EQ(HzqCrashModule::sharedInstance()->targetUrl(1), other);

  clock.Advance(120000);
  ASSERT_TRUE(seen(2));
  ASSERT_TRUE(handler->waitIdleForTesting(30000));
  EXPECT_NE(peer->output().back().find("/other"), std::string::npos);
  auto second = decodeKept(kept(2), "k2-secret");
  EXPECT_EQ(second["exp.count"], "1");
  EXPECT_EQ(second["pkg.cmd"], "630");
}

TEST_F(UploadPeerTest, MergeModeKeepsTodaysRecordAndDropsOlderOnes) {
  HzqCrashHandler::sharedInstance()->setExpMergeUpload(true);
  ASSERT_TRUE(persist->saveOneCrash(*storedCrash("old", kUploadToday - 5000)));
  persist->loadAllDatas();
  auto oldOne = persist->getCrashesNeedUpload(10);
  ASSERT_EQ(oldOne.size(), 1u);
  EXPECT_TRUE(handler->doUploadExps(oldOne, std::nullopt, std::nullopt, false, nullptr));
  ASSERT_TRUE(seen(1));
  ASSERT_TRUE(handler->waitIdleForTesting(30000));
  EXPECT_EQ(storedCount(), 0u);

  auto today = storedCrash("today", kUploadToday + 5000);
  today->dcount = 4;
  ASSERT_TRUE(persist->saveOneCrash(*today));
  persist->loadAllDatas();
  auto todays = persist->getCrashesNeedUpload(10);
  ASSERT_EQ(todays.size(), 1u);
  hzqtest::LogCapture log(4);
  EXPECT_TRUE(handler->doUploadExps(todays, std::nullopt, std::nullopt, false, nullptr));
  ASSERT_TRUE(seen(2));
  ASSERT_TRUE(handler->waitIdleForTesting(30000));
  EXPECT_TRUE(log.contains("with 1 records and 4 crashes"));
  EXPECT_EQ(decodeKept(kept(2), "%~#Q&Z?=")["exp.0.dcount"], "4");
  persist->loadAllDatas();
  ASSERT_EQ(persist->crashMetas().count("today"), 1u);
  EXPECT_TRUE(persist->crashMetas().at("today").uplaoded);
  EXPECT_EQ(persist->getCrashWithMd5("today")->dcount, 0);
}

TEST_F(UploadPeerTest, OlderVersionRecordGoesOutWithItsVersion) {
  auto e = storedCrash("v1", kUploadToday + 10);
  e->valueMap["A23"] = "1.5";
  ASSERT_TRUE(persist->saveOneCrash(*e));
  ASSERT_TRUE(handler->doUpload());
  ASSERT_TRUE(seen(1));
  ASSERT_TRUE(handler->waitIdleForTesting(30000));
  EXPECT_EQ(decodeKept(kept(1), "%~#Q&Z?=")["pkg.productVersion"], "1.5");
  EXPECT_EQ(storedCount(), 0u);
}

TEST_F(UploadPeerTest, CrashTimeUploadEndsWithTheReplyOrAtItsBound) {
  HzqCrashHandler::sharedInstance()->setCrashAccidentHappen(true);
  handler->setCrashWaitStepMs(3000);
  ASSERT_TRUE(persist->saveOneCrash(*storedCrash("slow", kUploadToday + 10)));
  persist->loadAllDatas();
  replies(R"([{"mode": "slow", "delay": 0.3}, {"mode": "silent"}])");
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(handler->doUploadExps(persist->getAllCrashed(1), std::nullopt, std::nullopt, false,
                                    nullptr));
  // The reply, not the 2 x 3 s bound, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(5500));
  EXPECT_FALSE(handler->isUploading());
  EXPECT_EQ(storedCount(), 0u);

  ASSERT_TRUE(persist->saveOneCrash(*storedCrash("silent", kUploadToday + 20)));
  persist->loadAllDatas();
  handler->setCrashWaitStepMs(100);
  hzqtest::LogCapture log(4);
  EXPECT_TRUE(handler->doUploadExps(persist->getAllCrashed(1), std::nullopt, std::nullopt, false,
                                    nullptr));
  EXPECT_TRUE(log.contains("HttpRequest Timeout! Abort!"));
  EXPECT_TRUE(log.contains("HttpRequest timeout"));
  EXPECT_FALSE(handler->isUploading());
  EXPECT_EQ(storedCount(), 1u);
}

TEST_F(UploadPeerTest, HttpRequestSendsOnceAndHonoursCancel) {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  auto done = [&](const std::vector<char>* data, const HzqUrlResponse* rsp, const HzqError* err) {
    std::lock_guard<std::mutex> g(m);
    EXPECT_TRUE(data && rsp && !err);
    ++calls;
    cv.notify_all();
  };
  std::string body = "hello";
  // Capital scheme: the "tls" header still goes out.
  auto r = HzqHttpRequest::initWithUrlString(
      "HTTPS://localhost:" + std::to_string(peer->port()) + "/upper",
      std::vector<char>(body.begin(), body.end()), done);
  r->start();
  r->start();
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return calls == 1; }));
  }
  EXPECT_FALSE(r->isLoading());
  EXPECT_TRUE(seen(1));
  EXPECT_NE(keptHeaders(1).find("tls: 1"), std::string::npos);
  EXPECT_EQ(r->request().timeoutSeconds, 120);

  // No address: the module's upload address.
  replies(R"([{"mode": "slow", "delay": 0.5}])");
  bool cancelledCalled = false;
  auto c = HzqHttpRequest::initWithUrlString(
      std::nullopt, std::nullopt,
      [&](const std::vector<char>*, const HzqUrlResponse*, const HzqError*) {
        cancelledCalled = true;
      });
  EXPECT_EQ(c->request().url, hzq::defaultUploadUrl());
  c->start();
  ASSERT_TRUE(seen(2));
  c->cancel();
  EXPECT_FALSE(c->isLoading());
  EXPECT_NE(peer->output().back().find("/analytics/hzqsync"), std::string::npos);
  // A third request proves the second's reply has come and gone without the block.
  auto third = HzqHttpRequest::initWithUrlString(std::nullopt, std::nullopt, done);
  third->start();
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return calls == 2; }));
  }
  EXPECT_FALSE(cancelledCalled);
}

TEST_F(UploadPeerTest, UntrustedCertificateIsRefused) {
  auto strangers = peers::makeTestCertificates(dir.path() + "/strangers");
  lumora::base::NetSettings net = lumora::base::GetNetSettings();
  net.tls_ca_file = strangers.caCertPath;
  lumora::base::SetNetSettings(net);
  ASSERT_TRUE(persist->saveOneCrash(*storedCrash("untrusted", kUploadToday + 10)));
  hzqtest::LogCapture log(4);
  ASSERT_TRUE(handler->doUpload());
  ASSERT_TRUE(handler->waitIdleForTesting(30000));
  EXPECT_TRUE(log.contains("CrashUploadHandler failed with error"));
  EXPECT_FALSE(std::ifstream(kept(1)).good());
  EXPECT_EQ(storedCount(), 1u);
}
