// Shared fixture of the crash module's upload tests: the crash-report peer over verified TLS
// with the test CA, a model and a store of the test's own, and a hand-driven clock.
#pragma once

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
#include "peers/harness/peer_process.h"
#include "peers/testca/test_ca.h"
#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_exp_obj.h"
#include "reporter/hzq_app_lifecycle_manager.h"
#include "reporter/hzq_crash_module.h"
#include "reporter/hzq_summary_info_handler.h"
#include "suite_test_path.h"
#include "testing/hzq_test_support.h"
#include "upload/hzq_crash_upload_handler.h"
#include "upload/hzq_http_request.h"
#include "util/hzq_files.h"
#include "util/hzq_settings.h"

namespace hzqtest {

inline constexpr int64_t kUploadToday = 1773446400000;  // a midnight, in milliseconds

inline std::string uploadPeerScript() {
  return std::string(SUITE_SOURCE_DIR) + "/peers/crash_report/crash_peer.py";
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The peer's own decoding of a kept request, as "path=value" lines.
inline std::map<std::string, std::string> decodeKept(const std::string& file,
                                                     const std::string& key) {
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

inline std::shared_ptr<HzqExpObj> storedCrash(const std::string& hash, int64_t timeMs) {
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
  std::shared_ptr<HzqSummaryInfoHandler> summary = HzqSummaryInfoHandler::sharedHandler();
  HzqAppLifecycleManager* lifecycle = HzqAppLifecycleManager::sharedManager();

  void SetUp() override {
    savedNet = lumora::base::GetNetSettings();
    savedModule = hzq::moduleSettings();
    certs = peers::makeTestCertificates(dir.path() + "/certs");
    lumora::base::NetSettings net = savedNet;
    net.tls_ca_file = certs.caCertPath;
    lumora::base::SetNetSettings(net);
    hzq::makeDirs(dir.file("peer"));
    peer = peers::PeerProcess::start({"/usr/bin/python3", "-B", uploadPeerScript(), "serve",
                                      "--cert", certs.serverCertPath, "--key", certs.serverKeyPath,
                                      "--dir", dir.file("peer")});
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
    summary->resetForTesting();
    summary->setModel(model.get());
    summary->setPersistHandler(persist.get());
    lifecycle->resetForTesting();
    lifecycle->setModel(model.get());
  }
  void TearDown() override {
    handler->waitIdleForTesting(10000);
    handler->resetForTesting();
    summary->waitIdleForTesting(10000);
    summary->resetForTesting();
    lifecycle->resetForTesting();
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

}  // namespace hzqtest
