#include "upload/hzq_request_package.h"

#include <gtest/gtest.h>

#include "crypto/hzq_encrypt_util.h"
#include "crypto/hzq_zip_util.h"
#include "model/hzq_model_base.h"
#include "model/hzq_protocol_data_register.h"
#include "packet/uni_packet.h"
#include "testing/hzq_test_support.h"
#include "util/hzq_settings.h"

using namespace analyticsquil;

namespace {

// A body that writes a fixed set of fields (or nothing).
struct FixedBody : HzqObjTransToVorbBufferProtocol {
  std::string text;
  void setDataToBuffer(VorbWriter* out) const override {
    if (!text.empty())
      out->write(text, 0);
  }
};

std::vector<char> sealReply(const std::vector<char>& plain, const std::string& key) {
  auto z = HzqZipUtil::getHzqZipUtil(2)->zip(plain);
  return *HzqEncryptUtil::getEncrypt(1)->encrypt(*z, key);
}

std::vector<char> replyPacket(const hzq::ResponsePkg& rsp, const std::string& attr = "detail") {
  analyticspex::UniPacket p;
  p.servantName = "HzqServer";
  p.funcName = "sync";
  p.put(attr, rsp);
  std::string out;
  p.encode(out);
  return {out.begin(), out.end()};
}

struct RequestPackageTest : testing::Test {
  hzqtest::ScratchDir dir;
  std::unique_ptr<HzqModelBase> model;
  void SetUp() override {
    model = std::make_unique<HzqModelBase>(dir.path() + "/hzq/");
    model->setAppId(std::string("app-key"));
    model->userid = "user-1";
    HzqReqDataPackage::resetRequestIdForTesting();
    HzqProtocolDataRegister::sharedInstance()->clearForTesting();
    HzqProtocolDataRegister::sharedInstance()->registResponseObjectType<HzqLocalStrategy>(510);
    HzqModelBase::setVersionChangedForTesting(false);
  }
  void TearDown() override {
    HzqProtocolDataRegister::sharedInstance()->clearForTesting();
    HzqRequestPackage::setStrategyTimeSource(nullptr);
  }

  HzqReqDataPackage dataPackage(std::shared_ptr<const HzqObjTransToVorbBufferProtocol> body,
                                int cmd = 630) {
    HzqReqDataPackage d;
    d.requestPackage = HzqRequestPackage::initWithData(model.get(), cmd, std::move(body));
    d.model = model.get();
    return d;
  }

  // The record of a request as the server reads it.
  hzq::RequestPkg readRequest(const std::vector<char>& bytes, int32_t* requestId = nullptr) {
    analyticspex::UniPacket p;
    p.decode(bytes.data(), bytes.size());
    if (requestId)
      *requestId = p.requestId;
    EXPECT_EQ(p.servantName, "HzqServer");
    EXPECT_EQ(p.funcName, "sync");
    hzq::RequestPkg pkg;
    p.get("detail", pkg);
    return pkg;
  }
};

}  // namespace

TEST_F(RequestPackageTest, EmptyBodyFirstAndSecondRequestIds) {
  auto d = dataPackage(std::make_shared<FixedBody>());
  HzqError err;
  auto first = d.createReqData(&err);
  auto second = d.createReqData(&err);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(err.code, 0);
  // length(4) 0x10 0x02 0x2C 0x3C, then the request id.
  EXPECT_EQ(static_cast<uint8_t>((*first)[8]), 0x4C);
  EXPECT_EQ(static_cast<uint8_t>((*second)[8]), 0x40);
  EXPECT_EQ(static_cast<uint8_t>((*second)[9]), 0x01);
  const uint8_t head[] = {0x56, 0x09, 'H',  'z',  'q', 'S', 'e', 'r', 'v',
                          'e',  'r',  0x66, 0x04, 's', 'y', 'n', 'c'};
  EXPECT_EQ(std::vector<uint8_t>(first->begin() + 9, first->begin() + 9 + sizeof(head)),
            std::vector<uint8_t>(head, head + sizeof(head)));
  const uint8_t tail[] = {0x8C, 0x98, 0x0C, 0xA8, 0x0C};
  EXPECT_EQ(std::vector<uint8_t>(first->end() - 5, first->end()),
            std::vector<uint8_t>(tail, tail + 5));
  uint32_t len = (uint8_t((*first)[0]) << 24) | (uint8_t((*first)[1]) << 16) |
                 (uint8_t((*first)[2]) << 8) | uint8_t((*first)[3]);
  EXPECT_EQ(len, first->size());

  auto pkg = readRequest(*first);
  EXPECT_TRUE(pkg.sBuffer.empty());
  // The record bytes: 0x0A, field 0 = 4 as 0x00 0x04, ..., field 7 empty, the unnamed fields
  // with two-byte heads.
  std::vector<char> rec = encodeStruct(pkg);
  std::string r(rec.begin(), rec.end());
  EXPECT_EQ(r.substr(0, 3), std::string("\x0A\x00\x04", 3));
  EXPECT_NE(r.find(std::string("\x7D\x00\x0C", 3)), std::string::npos);
  for (const std::string& two :
       {std::string("\xFC\x10", 2), std::string("\xF6\x11\x00", 3), std::string("\xF6\x13\x00", 3),
        std::string("\xF6\x14\x00", 3), std::string("\xF6\x15\x00", 3)})
    EXPECT_NE(r.find(two), std::string::npos);
}

TEST_F(RequestPackageTest, FieldsAndSealedBody) {
  HzqRequestPackage::setStrategyTimeSource([] { return std::optional<int64_t>(1234567); });
  auto body = std::make_shared<FixedBody>();
  body->text = std::string(3000, 'c');
  auto d = dataPackage(body, 640);
  d.encKey = "k3y-8bytes-and-more";
  HzqError err;
  auto bytes = d.createReqData(&err);
  ASSERT_TRUE(bytes);
  auto pkg = readRequest(*bytes);
  EXPECT_EQ(pkg.platformId, 4);
  EXPECT_EQ(pkg.productId, "app-key");
  EXPECT_EQ(pkg.cmd, 640);
  EXPECT_EQ(pkg.sdkVersion, "2.2.4.3");
  EXPECT_EQ(pkg.sdkId, "com.varnisk.fenzo");
  EXPECT_EQ(pkg.networkType, "unknown");
  EXPECT_EQ(pkg.apn, "unknown");
  EXPECT_EQ(pkg.strategylastUpdateTime, 1234567);
  EXPECT_EQ(pkg.deviceId, model->openudid());
  EXPECT_EQ(pkg.reserved,
            (std::map<std::string, std::string>{{"A21", "user-1"}, {"A22", model->openudid()}}));
  EXPECT_EQ(pkg.sessionId, model->sessionId);
  // Only the body is compressed and enciphered: the server undoes both with the key.
  EXPECT_EQ(pkg.sBuffer.size() % 8, 0u);
  auto opened = HzqEncryptUtil::deCryptDES(pkg.sBuffer, "k3y-8byt");
  ASSERT_TRUE(opened);
  auto plain = HzqZipUtil::getHzqZipUtil(2)->unzip(*opened);
  VorbWriter expected;
  body->setDataToBuffer(&expected);
  EXPECT_EQ(plain, expected.getByteBuffer());
}

TEST_F(RequestPackageTest, RequestFailures) {
  hzqtest::LogCapture log(1);
  HzqReqDataPackage none;
  HzqError err;
  EXPECT_FALSE(none.createReqData(&err));
  EXPECT_EQ(err.code, 8);
  EXPECT_EQ(err.description, "error requestPackage is nil ");

  auto d = dataPackage(std::make_shared<FixedBody>());
  d.reqServant.clear();
  EXPECT_FALSE(d.createReqData(&err));
  EXPECT_EQ(err.code, 7);
  EXPECT_EQ(err.description, "encode request data occur error: ServantName must not be empty");

  auto body = std::make_shared<FixedBody>();
  body->text = "x";
  auto shortKey = dataPackage(body);
  shortKey.encKey = "1234567";
  EXPECT_FALSE(shortKey.createReqData(&err));
  EXPECT_EQ(err.code, 5);
  EXPECT_EQ(err.description, "error encrypt data");
}

TEST_F(RequestPackageTest, RepliesOfEachKind) {
  HzqReqDataPackage d = dataPackage(nullptr);
  HzqError err;

  // Too short, or no reply: nothing and no error.
  std::vector<char> tiny = {'\0', '\0', '\0'};
  EXPECT_EQ(d.createRspData(&tiny, &err), nullptr);
  EXPECT_EQ(d.createRspData(nullptr, &err), nullptr);
  EXPECT_EQ(err.code, 0);

  // Command 0 without texts: no body; the model keeps empty identity and status.
  model->setJadex(std::string("old"));
  hzq::ResponsePkg plain;
  plain.serverTime = 99;
  auto bytes = replyPacket(plain);
  auto r = d.createRspData(&bytes, &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(r->sBuffer, nullptr);
  EXPECT_EQ(r->serverTime, 99);
  EXPECT_EQ(r->gateWayIp, "");
  EXPECT_EQ(model->jadex(), "");
  EXPECT_EQ(model->strategyStatus(), "");
  EXPECT_EQ(r->networkType, UINT64_MAX);

  // Command 510 with a strategy body under the reply key.
  hzq::HzqStrategy st;
  st.enable = false;
  st.httpsUrl = "https://next/analytics/hzqsync";
  VorbWriter w;
  st.writeTo(w);
  hzq::ResponsePkg with;
  with.cmd = 510;
  with.sBuffer = sealReply(w.getByteBuffer(), "M[&R=R&]");
  with.gateWayIp = "10.1.2.3";
  with.jadex = "jdx";
  with.status = "OK";
  bytes = replyPacket(with);
  r = d.createRspData(&bytes, &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(err.code, 0);
  auto strategy = std::dynamic_pointer_cast<HzqLocalStrategy>(r->sBuffer);
  ASSERT_TRUE(strategy);
  EXPECT_FALSE(strategy->enable);
  EXPECT_EQ(strategy->httpsUrl, "https://next/analytics/hzqsync");
  EXPECT_EQ(r->gateWayIp, "10.1.2.3");
  EXPECT_EQ(model->jadex(), "jdx");
  EXPECT_EQ(model->strategyStatus(), "OK");

  // Command 510 without a body: a strategy with its defaults.
  hzq::ResponsePkg bare;
  bare.cmd = 510;
  bytes = replyPacket(bare);
  r = d.createRspData(&bytes, &err);
  strategy = std::dynamic_pointer_cast<HzqLocalStrategy>(r->sBuffer);
  ASSERT_TRUE(strategy);
  EXPECT_TRUE(strategy->enable);
  EXPECT_EQ(strategy->httpsUrl, hzq::defaultUploadUrl());

  // A command nothing is registered for: no body, no error.
  hzqtest::LogCapture log(1);
  hzq::ResponsePkg unknown;
  unknown.cmd = 777;
  bytes = replyPacket(unknown);
  r = d.createRspData(&bytes, &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sBuffer, nullptr);
  EXPECT_EQ(err.code, 0);
  EXPECT_TRUE(log.contains("not regist response analyze for type 777"));
}

TEST_F(RequestPackageTest, BrokenReplies) {
  hzqtest::LogCapture log(1);
  HzqReqDataPackage d = dataPackage(nullptr);

  // A body sealed with another key: a response comes back, but with error 5.
  hzq::ResponsePkg wrongKey;
  wrongKey.cmd = 510;
  wrongKey.sBuffer = sealReply(hzqtest::bytes("body"), "%~#Q&Z?=");
  auto bytes = replyPacket(wrongKey);
  HzqError err;
  auto r = d.createRspData(&bytes, &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(err.code, 5);
  EXPECT_EQ(err.description, "error encrypt data");
  EXPECT_TRUE(log.contains("<ERROR> <HZQ> error decrypt  data"));

  // Deciphers, but is no gzip stream.
  hzq::ResponsePkg notZip;
  notZip.sBuffer = *HzqEncryptUtil::enCryptDES(hzqtest::bytes("plain"), "M[&R=R&]");
  bytes = replyPacket(notZip);
  err = {};
  r = d.createRspData(&bytes, &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(err.description, "error unzip data");

  // A gzip bomb (one byte repeated far past any reply) is refused whole, not inflated.
  hzq::ResponsePkg bomb;
  bomb.cmd = 510;
  bomb.sBuffer = sealReply(std::vector<char>(64 * 1024 * 1024, 'b'), "M[&R=R&]");
  ASSERT_LT(bomb.sBuffer.size(), 1024u * 1024u);
  bytes = replyPacket(bomb);
  err = {};
  EXPECT_EQ(d.createRspData(&bytes, &err), nullptr);
  EXPECT_EQ(err.code, 5);
  EXPECT_EQ(err.description, "error unzip data");
  EXPECT_TRUE(log.contains("unzip stopped: the data inflates beyond 4194304 bytes"));

  // Under another attribute, another type, or just garbage: error 7 and nothing.
  struct Case {
    std::vector<char> reply;
    std::string description;
  } cases[] = {
      {replyPacket(hzq::ResponsePkg(), "other"),
       "decode response data occur error: UniAttribute not found key:detail,type:hzq.ResponsePkg"},
      {hzqtest::bytes(std::string("\0\0\0\x09\x10\x02\x4C\x56\x00", 9)),
       "decode response data occur error: require field not exist, tag: 6"},
  };
  for (auto& c : cases) {
    err = {};
    EXPECT_EQ(d.createRspData(&c.reply, &err), nullptr);
    EXPECT_EQ(err.code, 7);
    EXPECT_EQ(err.description, c.description);
  }
  // A record whose required result is missing.
  analyticspex::UniPacket p;
  p.servantName = "HzqServer";
  p.funcName = "sync";
  p.data["detail"]["hzq.ResponsePkg"] = {'\x0A', '\x10', '\x05', '\x0B'};
  std::string out;
  p.encode(out);
  std::vector<char> noResult(out.begin(), out.end());
  err = {};
  EXPECT_EQ(d.createRspData(&noResult, &err), nullptr);
  EXPECT_EQ(err.description, "decode response data occur error: require field not exist, tag: 0.");
}
