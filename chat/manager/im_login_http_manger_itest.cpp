// The login calls against the local REST peer: the pre-check, the public key
// fetched into its file (and not fetched again), the SMS code and its exchange.
#include "manager/im_login_http_manger.h"

#include "common/zorvi_nav_config.h"
#include "models/zorvi_base_info.h"
#include "peers/chat_rest/rest_peer.h"
#include "platform/async/clock.h"
#include "testing/log_writer_drain.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/rest_calls_fixture.h"
#include "tools/file_util.h"
#include "tools/net_settings.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testing_support;
using J = nlohmann::ordered_json;

namespace {

class LoginCallsTest : public RestCallsTest {
 protected:
  using J = nlohmann::ordered_json;

  void SetUp() override {
    RestCallsTest::SetUp();
    ZorviNavConfig::resetForTest();
    ZorviNavConfig::httpurl = q(peer_->base()) + "/package/newapi";
    ZorviNavConfig::javaurl = q(peer_->base());
    ZorviNavConfig::fileurl = q(peer_->base());
    ZorviNavConfig::pubkey = "zorvi_pub.pem";
    ZorviBaseInfo::_instance().reset();
    QFile::remove(FileUtil::downloadPubKeyPath());
  }

  struct KeyOutcome {
    std::optional<QString> key;
    std::optional<std::pair<int, QString>> failure;
  };
  KeyOutcome fetchKey() {
    KeyOutcome o;
    wait(ImLoginHttpManamger::findOrDownloadPubKey(
        [&](const QString& k) { o.key = k; },
        [&](int c, const QString& m) { o.failure = std::make_pair(c, m); }));
    return o;
  }
};

TEST_F(LoginCallsTest, PreCheckAnswers) {
  const std::string path = "/package/newapi/nck/preCheck.belmo";
  peer_->route(
      path,
      {{"json",
        {{"ret", true}, {"data", {{"forbidden", true}, {"clear", false}, {"reason", "no"}}}}}});
  auto r = wait(ImLoginHttpManamger::checkBeforeLogin());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->forbidden, true);
  EXPECT_EQ(r->reason, std::string("no"));
  EXPECT_EQ(peer_->requestsTo(path).back()["query"]["p"], "Mac");
  EXPECT_FALSE(peer_->requestsTo(path).back()["headers"].contains("Cookie"));

  peer_->route(path, {{"json", {{"ret", false}, {"errcode", 3}, {"errmsg", "refused"}}}});
  EXPECT_FALSE(wait(ImLoginHttpManamger::checkBeforeLogin()));
  peer_->route(path, {{"mode", "close"}});
  EXPECT_FALSE(wait(ImLoginHttpManamger::checkBeforeLogin()));
}

TEST_F(LoginCallsTest, PublicKeyIsDownloadedToItsFileOnce) {
  const std::string path = "/zvapi/nck/rsa/get_public_key.do";
  // Whatever the umask, the kept key and its folder are the user's alone.
  const mode_t umaskBefore = ::umask(0);
  QDir(FileUtil::downloadPubKeyDir()).removeRecursively();
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    QFile::remove(FileUtil::downloadPubKeyPath());
    ZorviNavConfig::rsaEncodeType = type;
    peer_->route(
        path,
        {{"json",
          {{"ret", true},
           {"data", {{"rsa_pub_key_fullkey", "RSA-KEY\n"}, {"pub_key_fullkey", "PUB-KEY\n"}}}}}});
    KeyOutcome o = fetchKey();
    const QString want = type == 0 ? "RSA-KEY\n" : "PUB-KEY\n";
    ASSERT_TRUE(o.key);
    EXPECT_EQ(*o.key, want);
    QFile f(FileUtil::downloadPubKeyPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), want);
    EXPECT_EQ(f.permissions().toInt() & 0x77, 0);
    EXPECT_EQ(QFileInfo(FileUtil::downloadPubKeyDir()).permissions().toInt() & 0x77, 0);
  }
  ::umask(umaskBefore);
  // With the file in place no request is made.
  const size_t before = peer_->requestsTo(path).size();
  KeyOutcome again = fetchKey();
  ASSERT_TRUE(again.key);
  EXPECT_EQ(peer_->requestsTo(path).size(), before);
}

TEST_F(LoginCallsTest, MissingKeyFailsAndWritesNothing) {
  const std::string path = "/zvapi/nck/rsa/get_public_key.do";
  ZorviNavConfig::rsaEncodeType = 1;
  for (J reply : {J{{"ret", true}, {"data", {{"rsa_pub_key_fullkey", "only-rsa"}}}},
                  J{{"ret", false}}, J{{"ret", true}, {"data", "text"}}}) {
    SCOPED_TRACE(reply.dump());
    peer_->route(path, {{"json", reply}});
    KeyOutcome o = fetchKey();
    ASSERT_TRUE(o.failure);
    EXPECT_EQ(o.failure->first, 0);
    EXPECT_EQ(o.failure->second, QString::fromUtf8("获取公钥失败,请检查网络是否正常"));
    EXPECT_FALSE(QFile::exists(FileUtil::downloadPubKeyPath()));
  }
}

TEST_F(LoginCallsTest, KeyFileNameFromTheDocumentStaysInTheKeyFolder) {
  ZorviNavConfig::pubkey = "../../escape.pem";
  KeyOutcome o = fetchKey();
  ASSERT_TRUE(o.key);
  const QString path = FileUtil::downloadPubKeyPath();
  EXPECT_EQ(QFileInfo(path).absolutePath(),
            QFileInfo(FileUtil::downloadPubKeyDir()).absoluteFilePath());
  EXPECT_TRUE(QFile::exists(path));
}

TEST_F(LoginCallsTest, SmsCodeAndItsExchange) {
  auto data = wait(ImLoginHttpManamger::getVerifyCode("13800000000"));
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["username"], "13800000000");
  const auto req = peer_->requestsTo("/package/newapi/nck/get_sms_verifycode.belmo").back();
  EXPECT_EQ(J::parse(req["body"].get<std::string>()),
            J({{"userIdentity", "13800000000"}, {"verifyType", "sms"}}));

  // A reply without "username" shows the server's (empty) message.
  peer_->route("/package/newapi/nck/get_sms_verifycode.belmo",
               {{"json", {{"ret", true}, {"data", J::object()}}}});
  EXPECT_FALSE(wait(ImLoginHttpManamger::getVerifyCode("x")));
  EXPECT_EQ(services_.toasts, QStringList({""}));

  auto first = wait(ImLoginHttpManamger::verifySmsCode("alice", "123456"));
  auto second = wait(ImLoginHttpManamger::verifySmsCode("alice", "123456"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->token, std::string("token-alice"));
  auto reqs = peer_->requestsTo("/package/newapi/nck/veirfy_sms_verifycode.belmo");
  ASSERT_EQ(reqs.size(), 2u);
  const auto b1 = J::parse(reqs[0]["body"].get<std::string>());
  const auto b2 = J::parse(reqs[1]["body"].get<std::string>());
  EXPECT_EQ(b1["verify_code"], "123456");
  EXPECT_EQ(b1["device_token"].get<std::string>().size(), 32u);
  EXPECT_NE(b1["device_token"], b2["device_token"]);
  EXPECT_FALSE(wait(ImLoginHttpManamger::verifySmsCode("alice", "000000")));
}

}  // namespace
