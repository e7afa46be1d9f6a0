// Requests decoded and replies written by the independent Python peer.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "model/hzq_model_base.h"
#include "model/hzq_protocol_data_register.h"
#include "records/hzq_exp_obj.h"
#include "records/hzq_summary_info.h"
#include "suite_test_path.h"
#include "testing/hzq_test_support.h"
#include "upload/hzq_request_package.h"
#include "util/hzq_files.h"

namespace {

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the peer and returns its standard output; a failing run fails the test.
std::string runPeer(const std::vector<std::string>& args) {
  std::string cmd = "/usr/bin/python3 -B " +
                    quote(std::string(SUITE_SOURCE_DIR) + "/peers/crash_report/crash_peer.py");
  for (const auto& a : args)
    cmd += " " + quote(a);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot start " << cmd;
    return "";
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

std::map<std::string, std::string> lines(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos)
      m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

struct PeerTest : testing::Test {
  hzqtest::ScratchDir dir;
  std::unique_ptr<HzqModelBase> model;
  void SetUp() override {
    model = std::make_unique<HzqModelBase>(dir.path() + "/hzq/");
    model->setAppId(std::string("app-key"));
    model->channel = "stable";
    HzqProtocolDataRegister::sharedInstance()->clearForTesting();
    HzqProtocolDataRegister::sharedInstance()->registResponseObjectType<HzqLocalStrategy>(510);
  }
  void TearDown() override { HzqProtocolDataRegister::sharedInstance()->clearForTesting(); }

  std::map<std::string, std::string> sendThroughPeer(
      int cmd,
      std::shared_ptr<const HzqObjTransToVorbBufferProtocol> body,
      const std::string& key = "%~#Q&Z?=") {
    HzqReqDataPackage d;
    d.requestPackage = HzqRequestPackage::initWithData(model.get(), cmd, std::move(body));
    d.encKey = key;
    HzqError err;
    auto bytes = d.createReqData(&err);
    EXPECT_TRUE(bytes) << err.description;
    std::string file = dir.file("request.bin");
    EXPECT_TRUE(hzq::writeFileAtomic(file, bytes.value_or(std::vector<char>{})));
    return lines(runPeer({"decode-request", file, "--key", key}));
  }

  std::shared_ptr<HzqResponsePackage> replyFromPeer(const std::vector<std::string>& args,
                                                    HzqError* err) {
    std::string file = dir.file("reply.bin");
    std::vector<std::string> all = {"encode-reply", "--out", file};
    all.insert(all.end(), args.begin(), args.end());
    runPeer(all);
    auto bytes = hzq::readFile(file);
    EXPECT_TRUE(bytes);
    HzqReqDataPackage d;
    d.model = model.get();
    return d.createRspData(&*bytes, err);
  }
};

}  // namespace

TEST_F(PeerTest, ExceptionUploadAsThePeerReadsIt) {
  auto e = std::make_shared<HzqExpObj>(HzqExpObj::Empty{});
  e->crashType = "100";
  e->cashTime = 1773479103123;
  e->exceptionType = "SIGSEGV";
  e->callStack = std::string(300, 'f') + "\nsecond line";
  e->dcount = 70000;
  e->allStacks = {{"0", "main"}, {"1", "worker"}};
  e->gatewayIp = "10.0.0.1";
  auto info = std::make_shared<HzqAppInfo>();
  info->processName = "Lumora";
  info->endAddress = "0x7fff";
  e->appInfo = info;
  e->appInfoList = {info};
  auto att = std::make_shared<HzqExpAttachment>();
  att->type = 11;
  att->fileName = "crash.log";
  att->data = std::vector<char>{'\x00', '\xFF', 'z'};
  e->attachmentList = {att};
  e->sessionInfo = std::make_shared<HzqAppSession>();
  e->sessionInfo->events = {"launch"};
  auto pkg = std::make_shared<HzqExceptionUploadPackage>();
  pkg->list = {e};

  auto m = sendThroughPeer(630, pkg, "abcdefgh-longer");
  EXPECT_EQ(m["header.length"], m["header.size"]);
  EXPECT_EQ(m["header.servantName"], "HzqServer");
  EXPECT_EQ(m["header.funcName"], "sync");
  EXPECT_EQ(m["header.version"], "2");
  EXPECT_EQ(m["pkg.fieldCount"], "24");
  EXPECT_EQ(m["pkg.platformId"], "4");
  EXPECT_EQ(m["pkg.productId"], "app-key");
  EXPECT_EQ(m["pkg.channel"], "stable");
  EXPECT_EQ(m["pkg.cmd"], "630");
  EXPECT_EQ(m["pkg.sdkId"], "com.varnisk.fenzo");
  EXPECT_EQ(m["pkg.reserved.A22"], model->openudid());
  EXPECT_EQ(m["exp.count"], "1");
  EXPECT_EQ(m["exp.0.crashType"], "100");
  EXPECT_EQ(m["exp.0.cashTime"], "1773479103123");
  EXPECT_EQ(m["exp.0.callStack"], std::string(300, 'f') + "\\nsecond line");
  EXPECT_EQ(m["exp.0.dcount"], "70000");
  EXPECT_EQ(m["exp.0.allStacks.1"], "worker");
  EXPECT_EQ(m["exp.0.appInfo.processName"], "Lumora");
  EXPECT_EQ(m["exp.0.appInfo.reserved.count"], "0");
  EXPECT_EQ(m["exp.0.appInfoList.0.reserved.A39"], "0x7fff");
  EXPECT_EQ(m["exp.0.attachmentList.0.type"], "11");
  EXPECT_EQ(m["exp.0.attachmentList.0.data"], "hex:00ff7a");
  EXPECT_EQ(m["exp.0.sessionInfo.events.0"], "launch");
  EXPECT_EQ(m["exp.0.reservedAppInfoList.count"], "0");
  EXPECT_EQ(m["exp.0.gatewayIp"], "10.0.0.1");
  EXPECT_EQ(m["exp.0.reservedFlag"], "1");
}

TEST_F(PeerTest, UserInfoUploadAsThePeerReadsIt) {
  auto s = std::make_shared<HzqSummaryInfo>();
  s->startTime = 1999;
  s->startType = 2;
  s->proc = "Lumora";
  s->valueMap = std::map<std::string, std::string>{{"k", "v"}};
  auto pkg = std::make_shared<HzqUserInfoPackage>();
  pkg->type = 1;
  pkg->deviceId = "dev";
  pkg->summaryInfos = {s};
  auto m = sendThroughPeer(640, pkg);
  EXPECT_EQ(m["pkg.cmd"], "640");
  EXPECT_EQ(m["info.type"], "1");
  EXPECT_EQ(m["info.deviceId"], "dev");
  EXPECT_EQ(m["info.summaryInfos.count"], "1");
  EXPECT_EQ(m["info.summaryInfos.0.startTime"], "1999");
  EXPECT_EQ(m["info.summaryInfos.0.startType"], "2");
  EXPECT_EQ(m["info.summaryInfos.0.coldStart"], "0");
  EXPECT_EQ(m["info.summaryInfos.0.valueMap.k"], "v");
}

TEST_F(PeerTest, EmptyBodyTravelsWithoutCipher) {
  auto m = sendThroughPeer(630, std::make_shared<HzqExceptionUploadPackage>());
  // A command-630 body with no records still writes its empty list.
  EXPECT_EQ(m["exp.count"], "0");
  EXPECT_NE(m["pkg.sBuffer.size"], "0");
}

TEST_F(PeerTest, RepliesWrittenByThePeer) {
  HzqError err;
  auto r = replyFromPeer({"--cmd",         "510",
                          "--gateway",     "192.0.2.7",
                          "--jadex",       "jx",
                          "--status",      "OK",
                          "--server-time", "1700000000000",
                          "--strategy",    "enable=0",
                          "--strategy",    "userInfoEnable=1",
                          "--strategy",    "queryEnable=1",
                          "--strategy",    "encKey=K1234567",
                          "--strategy",    "encPubKey=P1234567",
                          "--strategy",    "map.isMerge=true",
                          "--strategy",    "time=42",
                          "--strategy",    "httpsUrl=https://peer/analytics/hzqsync"},
                         &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(err.code, 0) << err.description;
  EXPECT_EQ(r->gateWayIp, "192.0.2.7");
  EXPECT_EQ(r->serverTime, 1700000000000);
  EXPECT_EQ(model->jadex(), "jx");
  auto s = std::dynamic_pointer_cast<HzqLocalStrategy>(r->sBuffer);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->enable);
  EXPECT_EQ(s->encKey, "K1234567");
  EXPECT_EQ(s->encPubKey, "P1234567");
  EXPECT_EQ(s->strategylastUpdateTime, 42);
  EXPECT_EQ(s->valueMap, (std::map<std::string, std::string>{{"isMerge", "true"}}));
  EXPECT_EQ(s->httpsUrl, "https://peer/analytics/hzqsync");
  EXPECT_EQ(s->httpsExpUrl, "");

  // 510 without a body: the strategy keeps its defaults.
  r = replyFromPeer({"--cmd", "510", "--no-body"}, &err);
  s = std::dynamic_pointer_cast<HzqLocalStrategy>(r->sBuffer);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->enable);

  for (const char* cmd : {"0", "999"}) {
    err = {};
    r = replyFromPeer({"--cmd", cmd, "--result", "0"}, &err);
    ASSERT_TRUE(r) << cmd;
    EXPECT_EQ(r->sBuffer, nullptr);
    EXPECT_EQ(err.code, 0);
  }

  // Sealed under a key the module does not hold: error 5.
  err = {};
  r = replyFromPeer({"--cmd", "510", "--key", "%~#Q&Z?=", "--strategy", "enable=1"}, &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(err.code, 5);
  EXPECT_EQ(err.description, "error encrypt data");
}
