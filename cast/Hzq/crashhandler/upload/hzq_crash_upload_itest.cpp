// Crash uploads over verified TLS to the crash-report peer, which decodes what it received.
#include "testing/hzq_upload_peer.h"

using hzqtest::decodeKept;
using hzqtest::kUploadToday;
using hzqtest::storedCrash;
using UploadPeerTest = hzqtest::UploadPeerTest;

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
  replies(
      R"([{"cmd": 510, "result": 1, "strategy": ["enable=1", "userInfoEnable=1", "queryEnable=1", "encKey=k2-secret", "httpsExpUrl=)" +
      other + R"(", "url=http://plain.example/", "map.isMerge=false"]}])");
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
  EXPECT_TRUE(
      handler->doUploadExps(persist->getAllCrashed(1), std::nullopt, std::nullopt, false, nullptr));
  // The reply, not the 2 x 3 s bound, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(5500));
  EXPECT_FALSE(handler->isUploading());
  EXPECT_EQ(storedCount(), 0u);

  ASSERT_TRUE(persist->saveOneCrash(*storedCrash("silent", kUploadToday + 20)));
  persist->loadAllDatas();
  handler->setCrashWaitStepMs(100);
  hzqtest::LogCapture log(4);
  EXPECT_TRUE(
      handler->doUploadExps(persist->getAllCrashed(1), std::nullopt, std::nullopt, false, nullptr));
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
  auto c = HzqHttpRequest::initWithUrlString(std::nullopt, std::nullopt,
                                             [&](const std::vector<char>*, const HzqUrlResponse*,
                                                 const HzqError*) { cancelledCalled = true; });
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

// The shared certificate table: only a certificate from the trusted CA that is valid now and
// names the upload host in its subjectAltNames carries a crash out; every other case fails the
// upload before a byte reaches the peer, and the record stays for a later try.
TEST_F(UploadPeerTest, OnlyATrustedCurrentCertificateNamingTheHostCarriesTheUpload) {
  const lumora::base::NetSettings net = lumora::base::GetNetSettings();
  int stored = 0;
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    const peers::CertificateTable table =
        peers::writeCertificateTable(dir.file("table-" + host), host);
    lumora::base::NetSettings s = net;
    s.tls_ca_file = table.caCertPath;
    lumora::base::SetNetSettings(s);
    for (const peers::CertificateCase& c : peers::certificateTable()) {
      SCOPED_TRACE(std::string(c.name) + " for " + host);
      const std::string peerDir = dir.file(std::string("peer-") + c.name + "-" + host);
      ASSERT_TRUE(hzq::makeDirs(peerDir));
      auto server = peers::PeerProcess::start(
          {"/usr/bin/python3", "-B", hzqtest::uploadPeerScript(), "serve", "--cert",
           table.certPath(c.name), "--key", table.keyPath(c.name), "--dir", peerDir});
      hzq::moduleSettings().uploadHost = host + ":" + std::to_string(server->port());
      const std::string hash = std::string("table-") + std::to_string(++stored);
      ASSERT_TRUE(persist->saveOneCrash(*storedCrash(hash, kUploadToday + stored)));
      hzqtest::LogCapture log(4);
      ASSERT_TRUE(handler->doUpload());
      if (c.accepted) {
        ASSERT_TRUE(server->waitForOutput("REQUEST 1 ", std::chrono::seconds(30)));
      }
      ASSERT_TRUE(handler->waitIdleForTesting(30000));
      const bool kept = std::ifstream(peerDir + "/request-1.bin").good();
      if (c.accepted) {
        EXPECT_TRUE(kept);
        EXPECT_TRUE(log.contains("<HZQ> Report crash data SUCCESS"));
        EXPECT_EQ(decodeKept(peerDir + "/request-1.bin", "%~#Q&Z?=")["exp.count"], "1");
        EXPECT_EQ(storedCount(), 0u);
      } else {
        EXPECT_FALSE(kept);
        EXPECT_TRUE(log.contains("CrashUploadHandler failed with error"));
        EXPECT_FALSE(log.contains("Report crash data SUCCESS"));
        EXPECT_EQ(storedCount(), 1u);
        persist->loadAllDatas();
        ASSERT_TRUE(persist->deleteCrashes(persist->getAllCrashed(100)));
        EXPECT_EQ(storedCount(), 0u);
      }
    }
  }
}
