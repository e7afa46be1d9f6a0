#include <gtest/gtest.h>

#include "model/hzq_model_base.h"
#include "records/hzq_exp_obj.h"
#include "records/hzq_summary_info.h"
#include "testing/hzq_test_support.h"
#include "util/hzq_settings.h"

using namespace analyticsquil;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes u8(const std::vector<char>& v) {
  return Bytes(v.begin(), v.end());
}

// The shared model lives in a scratch folder for the whole test program.
class SharedModelFolder : public testing::Environment {
 public:
  void SetUp() override { hzq::moduleSettings().moduleFolder = dir_.path(); }

 private:
  hzqtest::ScratchDir dir_;
};
const auto* const kEnv = testing::AddGlobalTestEnvironment(new SharedModelFolder);

Bytes wireOf(const HzqExpObj& e) {
  hzq::ExceptionUpload w;
  e.createPEXModel(&w);
  return u8(encodeStruct(w));
}

}  // namespace

TEST(HzqExpObjTest, EmptyRecordSendsAllFieldsAtTheirDefaults) {
  HzqExpObj e{HzqExpObj::Empty{}};
  Bytes expected = {
      0x0A, 0x06, 0x00,                    // 0 crashType
      0x1C,                                // 1 cashTime
      0x26, 0x00, 0x36, 0x00, 0x46, 0x00,  // 2-4
      0x56, 0x00, 0x66, 0x00,              // 5-6
      0x78, 0x0C,                          // 7 allStacks
      0x86, 0x00,                          // 8 expUid
      0x9A, 0x06, 0x00, 0x19, 0x0C, 0x0B,  // 9 session
      0xAC,                                // 10 dcount
      0xB6, 0x00, 0xC6, 0x00,              // 11-12
      0xDA, 0x06, 0x00, 0x16, 0x00, 0x26, 0x00, 0x36, 0x00, 0x46, 0x00, 0x58, 0x0C, 0x0B,  // 13
      0xE9, 0x0C,                          // 14 appInfoList
      0xF9, 0x0F, 0x0C,                    // 15 reserved list
      0xF9, 0x10, 0x0C,                    // 16 attachments
      0xF8, 0x11, 0x0C, 0xF8, 0x12, 0x0C,  // 17-18 maps
      0xF6, 0x13, 0x00,                    // 19 gatewayIp
      0xF0, 0x14, 0x01,                    // 20 reservedFlag always 1
      0x0B,
  };
  EXPECT_EQ(wireOf(e), expected);
}

TEST(HzqExpObjTest, ConversionRules) {
  HzqExpObj e;
  EXPECT_EQ(e.gatewayIp, HzqModelBase::getDefualtAnaModel()->gatewayIP());
  e.hash = "SECRET-HASH";
  e.crashType = "100";
  e.dcount = 3;
  auto info = std::make_shared<HzqAppInfo>();
  info->processName = "Lumora";
  info->version = "1.0";
  info->endAddress = "0xend";
  info->path = "/usr/bin/lumora";
  e.appInfo = info;
  e.appInfoList = {info, nullptr};
  auto att = std::make_shared<HzqExpAttachment>();
  att->type = 11;
  att->fileName = "crash.log";
  auto emptyData = std::make_shared<HzqExpAttachment>();
  emptyData->data = std::vector<char>{};
  e.attachmentList = {att, emptyData};
  e.sessionInfo = std::make_shared<HzqAppSession>();
  e.sessionInfo->sessionId = "s1";
  e.sessionInfo->events = {"a", "b"};
  e.userMap = {{"k", "v"}};

  hzq::ExceptionUpload w;
  e.createPEXModel(&w);
  EXPECT_EQ(w.crashType, "100");
  EXPECT_EQ(w.dcount, 3);
  EXPECT_EQ(w.appInfo.processName, "Lumora");
  EXPECT_TRUE(w.appInfo.reserved.empty());
  ASSERT_EQ(w.appInfoList.size(), 1u);
  EXPECT_EQ(w.appInfoList[0].reserved,
            (std::map<std::string, std::string>{{"A39", "0xend"}, {"A40", "/usr/bin/lumora"}}));
  ASSERT_EQ(w.attachmentList.size(), 2u);
  EXPECT_EQ(w.attachmentList[0].type, 11);
  EXPECT_TRUE(w.attachmentList[0].data.empty());
  EXPECT_TRUE(w.attachmentList[1].data.empty());
  EXPECT_EQ(w.sessionInfo.events, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(w.reservedAppInfoList.empty());
  EXPECT_EQ(w.reservedFlag, 1);
  std::vector<char> all = encodeStruct(w);
  EXPECT_EQ(std::string(all.begin(), all.end()).find("SECRET-HASH"), std::string::npos);

  // The wire form reads back as written.
  VorbReader r;
  r.setBuffer(all);
  hzq::ExceptionUpload back;
  r.read(back, 0, true);
  EXPECT_EQ(back.appInfoList[0].reserved, w.appInfoList[0].reserved);
  EXPECT_EQ(back.sessionInfo.sessionId, "s1");
  EXPECT_EQ(back.userMap, w.userMap);

  EXPECT_EQ(info->description(), "(null) Lumora (null) <(null)> 1.0");
}

TEST(HzqExpObjTest, ArchiveRoundTripRestoresEveryPresentField) {
  HzqExpObj e;
  e.crashType = "200";
  e.cashTime = 1700000000123;
  e.exceptionType = "SIGSEGV";
  e.hash = "ABC";
  e.callStack = std::string(5000, 's');
  e.allStacks = {{"0", "stack0"}, {"1", "stack1"}};
  e.valueMap = {{"A1", "x"}};
  e.expUid = "uid";
  e.gatewayIp = "1.2.3.4";
  e.time = 42;
  e.dcount = 2;
  e.encLen = 9;
  e.appInfo = std::make_shared<HzqAppInfo>();
  e.appInfo->path = "/bin/x";
  auto att = std::make_shared<HzqExpAttachment>();
  att->type = 11;
  att->data = std::vector<char>{'\0', '\1'};
  e.attachmentList = {att};

  auto archive = e.encodeData();
  EXPECT_EQ(e.encLen, static_cast<int64_t>(archive.size()));

  HzqExpObj back{HzqExpObj::Empty{}};
  ASSERT_TRUE(back.setEncodeData(archive));
  EXPECT_EQ(back.encLen, 9);  // the value before encodeData
  EXPECT_EQ(back.crashType, "200");
  EXPECT_EQ(back.cashTime, 1700000000123);
  EXPECT_EQ(back.hash, "ABC");
  EXPECT_EQ(back.callStack, e.callStack);
  EXPECT_EQ(back.allStacks, e.allStacks);
  EXPECT_EQ(back.valueMap, e.valueMap);
  EXPECT_EQ(back.gatewayIp, "1.2.3.4");
  EXPECT_EQ(back.time, 42);
  EXPECT_EQ(back.dcount, 2);
  ASSERT_TRUE(back.appInfo);
  EXPECT_EQ(back.appInfo->path, "/bin/x");
  EXPECT_FALSE(back.appInfo->processName);
  ASSERT_EQ(back.attachmentList.size(), 1u);
  EXPECT_EQ(back.attachmentList[0]->data, att->data);
  EXPECT_FALSE(back.causedBy);
  EXPECT_FALSE(back.sessionInfo);

  // A record rebuilt from an archive without the gateway has none.
  HzqExpObj noGateway{HzqExpObj::Empty{}};
  noGateway.crashType = "100";
  HzqExpObj restored{HzqExpObj::Empty{}};
  ASSERT_TRUE(restored.setEncodeData(noGateway.encodeData()));
  EXPECT_FALSE(restored.gatewayIp);
}

TEST(HzqExpObjTest, UploadPackageBodyIsOneListAtTagZero) {
  HzqExceptionUploadPackage pkg;
  VorbWriter empty;
  pkg.setDataToBuffer(&empty);
  EXPECT_EQ(u8(empty.getByteBuffer()), (Bytes{0x09, 0x0C}));

  auto a = std::make_shared<HzqExpObj>(HzqExpObj::Empty{});
  a->crashType = "100";
  auto b = std::make_shared<HzqExpObj>(HzqExpObj::Empty{});
  b->crashType = "103";
  pkg.list = {a, b};
  VorbWriter w;
  pkg.setDataToBuffer(&w);
  auto bytes = w.getByteBuffer();
  VorbReader r;
  r.setBuffer(bytes);
  std::vector<hzq::ExceptionUpload> back;
  r.read(back, 0, true);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].crashType, "100");
  EXPECT_EQ(back[1].crashType, "103");

  hzqtest::LogCapture log(1);
  pkg.setDataToBuffer(nullptr);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "<ERROR> <HZQ> HzqExceptionUploadPackage setDataToBuffer meet nil jout"}));
}

TEST(HzqSummaryInfoTest, WireFormAndDescription) {
  HzqSummaryInfo s;
  hzq::SummaryInfo w;
  s.createPEXModel(&w);
  EXPECT_EQ(u8(encodeStruct(w)), (Bytes{0x0A, 0x0C, 0x1C, 0x26, 0x00, 0x36, 0x00, 0x46, 0x00, 0x58,
                                        0x0C, 0x66, 0x00, 0x7C, 0x0B}));

  s.startType = 257;
  s.coldStart = true;
  s.startTime = 1999;
  s.userid = "u";
  hzq::SummaryInfo w2;
  s.createPEXModel(&w2);
  EXPECT_EQ(w2.startType, 1);
  EXPECT_EQ(w2.coldStart, 1);
  EXPECT_NE(s.description().find("starttime : 1970-01-01 00:00:01 +0000"), std::string::npos);
  EXPECT_EQ(s.description().substr(0, 34), "Summary :\nuser id : u \nprocess : (");

  HzqSummaryInfo restored;
  s.valueMap = std::map<std::string, std::string>{{"k", "v"}};
  ASSERT_TRUE(restored.setEncodeData(s.encodeData()));
  EXPECT_EQ(restored.startType, 257);
  EXPECT_TRUE(restored.coldStart);
  EXPECT_EQ(restored.valueMap, s.valueMap);
  EXPECT_FALSE(restored.proc);
}

TEST(HzqSummaryInfoTest, UserInfoPackageWritesItsFieldsAtTopLevel) {
  HzqUserInfoPackage p;
  VorbWriter w;
  p.setDataToBuffer(&w);
  EXPECT_EQ(u8(w.getByteBuffer()), (Bytes{0x0C, 0x16, 0x00, 0x26, 0x00, 0x39, 0x0C, 0x48, 0x0C}));

  p.type = 2;
  p.deviceId = "dev";
  auto s = std::make_shared<HzqSummaryInfo>();
  s->startType = 4;
  p.summaryInfos = {s};
  VorbWriter w2;
  p.setDataToBuffer(&w2);
  auto bytes = w2.getByteBuffer();
  VorbReader r;
  r.setBuffer(bytes);
  hzq::UserInfoPackage back;
  back.readFrom(r);
  EXPECT_EQ(back.type, 2);
  EXPECT_EQ(back.deviceId, "dev");
  ASSERT_EQ(back.summaryInfos.size(), 1u);
  EXPECT_EQ(back.summaryInfos[0].startType, 4);
  EXPECT_EQ(back.summaryInfos[0].coldStart, 0);
}
