#include "model/hzq_local_strategy.h"

#include <gtest/gtest.h>

#include "testing/hzq_test_support.h"
#include "util/hzq_settings.h"

using namespace analyticsquil;

namespace {

std::vector<char> body(const std::function<void(VorbWriter&)>& fill) {
  VorbWriter w;
  fill(w);
  return w.getByteBuffer();
}

HzqLocalStrategy fromBody(const std::vector<char>& b) {
  HzqLocalStrategy s;
  VorbReader r;
  r.setBuffer(b);
  s.initLocalObjWithPexBuffer(&r);
  return s;
}

}  // namespace

TEST(HzqLocalStrategyTest, DefaultsComeFromTheSettings) {
  HzqLocalStrategy s;
  EXPECT_EQ(s.encKey, "%~#Q&Z?=");
  EXPECT_EQ(s.encPubKey, "M[&R=R&]");
  EXPECT_TRUE(s.enable && s.userInfoEnable && s.queryEnable);
  EXPECT_EQ(s.url, "");
  EXPECT_EQ(s.httpsUrl, "https://hzq.varnisk.com/analytics/hzqsync");
  EXPECT_EQ(s.httpsExpUrl, s.httpsUrl);
  ASSERT_TRUE(s.valueMap);
  EXPECT_TRUE(hzqBoolValue(s.valueMap->at("B1")));

  auto& settings = hzq::moduleSettings();
  auto saved = settings;
  settings.uploadHost = "crash.example.test:8443";
  settings.payloadKey = "12345678";
  HzqLocalStrategy moved;
  settings = saved;
  EXPECT_EQ(moved.httpsUrl, "https://crash.example.test:8443/analytics/hzqsync");
  EXPECT_EQ(moved.encKey, "12345678");
}

TEST(HzqLocalStrategyTest, BodyWithOnlyTheFlags) {
  auto s = fromBody(body([](VorbWriter& w) {
    w.write(false, 0);
    w.write(false, 1);
    w.write(false, 2);
  }));
  EXPECT_FALSE(s.enable || s.userInfoEnable || s.queryEnable);
  for (const auto* a : {&s.url, &s.expUrl, &s.httpsUrl, &s.httpsExpUrl, &s.encKey, &s.encPubKey})
    EXPECT_EQ(*a, "");
  ASSERT_TRUE(s.valueMap);
  EXPECT_TRUE(s.valueMap->empty());
  EXPECT_EQ(s.strategylastUpdateTime, 0);
  // Without "B1" the hang monitor shows as on; with reporting off the reason follows.
  EXPECT_EQ(s.description(std::string("NOT_REGISTER")),
            "StrategyUpdateTime: 0, Crash Report Enable: NO, Block Monitor Enable: YES, Analytics "
            "Enable: NO, \nInfomation:Appid is not registered,register your app at "
            "https://hzq.varnisk.com\n\n");
}

TEST(HzqLocalStrategyTest, FullBodyAndBrokenBodies) {
  auto full = body([](VorbWriter& w) {
    hzq::HzqStrategy st;
    st.enable = true;
    st.userInfoEnable = false;
    st.url = "http://plain";
    st.security.encKey = "abcdefgh";
    st.security.encPubKey = "ijklmnop";
    st.valueMap = {{"B1", "0"}, {"isMerge", "true"}, {"bad\xFF", "x"}};
    st.strategylastUpdateTime = 1700000000000;
    st.httpsUrl = "https://a/analytics/hzqsync";
    st.httpsExpUrl = "https://b/analytics/hzqsync";
    st.writeTo(w);
  });
  auto s = fromBody(full);
  EXPECT_FALSE(s.userInfoEnable);
  EXPECT_EQ(s.encKey, "abcdefgh");
  EXPECT_EQ(s.encPubKey, "ijklmnop");
  EXPECT_EQ(s.url, "http://plain");
  EXPECT_EQ(s.strategylastUpdateTime, 1700000000000);
  EXPECT_EQ(*s.valueMap, (std::map<std::string, std::string>{{"B1", "0"}, {"isMerge", "true"}}));
  EXPECT_NE(s.description(std::nullopt).find("Block Monitor Enable: NO"), std::string::npos);

  hzqtest::LogCapture log(1);
  std::vector<std::vector<char>> broken = {
      {},                                              // nothing at all
      body([](VorbWriter& w) { w.write(false, 1); }),  // no tag 0
      body([](VorbWriter& w) {                         // a security struct without its strings
        w.write(false, 0);
        w.write(false, 1);
        w.write(false, 2);
        w.writeHead(kVorbStructBegin, 5);
        w.writeHead(kVorbStructEnd, 0);
      }),
  };
  for (const auto& b : broken) {
    auto d = fromBody(b);
    EXPECT_TRUE(d.enable && d.userInfoEnable && d.queryEnable);
    EXPECT_EQ(d.httpsUrl, hzq::defaultUploadUrl());
    EXPECT_EQ(d.valueMap->count("B1"), 1u);
  }
  EXPECT_EQ(log.lines.size(), broken.size());
  EXPECT_TRUE(log.contains("<ERROR> <HZQ> strategy processing occur error: "));
}

TEST(HzqLocalStrategyTest, EqualityIgnoresTheHttpsAddresses) {
  HzqLocalStrategy a, b;
  EXPECT_TRUE(a.isEqual(&b));
  b.httpsUrl = "https://elsewhere";
  b.httpsExpUrl = "https://elsewhere";
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(nullptr));
  struct Change {
    std::function<void(HzqLocalStrategy&)> apply;
  } changes[] = {
      {[](HzqLocalStrategy& s) { s.enable = false; }},
      {[](HzqLocalStrategy& s) { s.queryEnable = false; }},
      {[](HzqLocalStrategy& s) { s.url = "x"; }},
      {[](HzqLocalStrategy& s) { s.encKey.reset(); }},
      {[](HzqLocalStrategy& s) { s.strategylastUpdateTime = 1; }},
      {[](HzqLocalStrategy& s) { (*s.valueMap)["isMerge"] = "true"; }},
      {[](HzqLocalStrategy& s) { s.valueMap.reset(); }},
  };
  for (const auto& c : changes) {
    HzqLocalStrategy x;
    c.apply(x);
    EXPECT_FALSE(HzqLocalStrategy().isEqual(&x));
  }
  // An absent text on this side never equals.
  HzqLocalStrategy absent, alsoAbsent;
  absent.url.reset();
  alsoAbsent.url.reset();
  EXPECT_FALSE(absent.isEqual(&alsoAbsent));
}

TEST(HzqLocalStrategyTest, ReasonsAndAddressRepair) {
  HzqLocalStrategy s;
  EXPECT_EQ(s.reasonDesc(std::string("")), "Unknown Reason");
  EXPECT_EQ(s.reasonDesc(std::nullopt), "Unknown Reason");
  EXPECT_EQ(s.reasonDesc(std::string("IN_BLACK_LIST")),
            "Appid is in black list,please contact https://hzq.varnisk.com for more infomation");
  EXPECT_EQ(s.reasonDesc(std::string("VERSION_DELETE")),
            "Current App Version is deleted,please contact https://hzq.varnisk.com for more "
            "infomation");

  HzqLocalStrategy current;
  current.url = "https://current/u";
  current.expUrl = "https://current/e";
  HzqLocalStrategy incoming;
  incoming.url = "http://downgrade";
  incoming.expUrl = "HTTPS://Upper/e";
  incoming.httpsUrl = "";
  incoming.httpsExpUrl = "ftp://x";
  incoming.repairAddresses(current);
  EXPECT_EQ(incoming.url, "https://current/u");
  EXPECT_EQ(incoming.expUrl, "HTTPS://Upper/e");
  EXPECT_EQ(incoming.httpsUrl, current.httpsUrl);
  EXPECT_EQ(incoming.httpsExpUrl, current.httpsExpUrl);
}

TEST(HzqLocalStrategyTest, ArchiveRoundTrip) {
  HzqLocalStrategy s;
  s.enable = false;
  s.url.reset();
  s.valueMap = std::map<std::string, std::string>{{"isMerge", "true"}};
  s.strategylastUpdateTime = -5;
  s.encLen = 77;
  auto archive = s.encodeData();
  EXPECT_EQ(s.encLen, static_cast<int64_t>(archive.size()));

  HzqLocalStrategy back;
  back.url = "kept";  // absent from the archive, so it stays
  ASSERT_TRUE(back.setEncodeData(archive));
  EXPECT_FALSE(back.enable);
  EXPECT_EQ(back.url, "kept");
  EXPECT_EQ(back.valueMap, s.valueMap);
  EXPECT_EQ(back.strategylastUpdateTime, -5);
  EXPECT_EQ(back.encLen, 77);

  hzqtest::LogCapture log(3);
  HzqLocalStrategy untouched;
  EXPECT_FALSE(untouched.setEncodeData({}));
  EXPECT_EQ(
      log.lines,
      (std::vector<std::string>{"<WARN> <HZQ> data is nil, can not instance HzqLocalStrategy"}));
  std::vector<char> cut(archive.begin(), archive.begin() + archive.size() / 2);
  EXPECT_FALSE(untouched.setEncodeData(cut));
  EXPECT_TRUE(untouched.enable);  // a malformed archive changes nothing but encLen
  EXPECT_EQ(untouched.encLen, static_cast<int64_t>(cut.size()));
}
