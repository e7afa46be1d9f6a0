// The bridge's push registration reaches the IM REST service: the native side's
// token and platform name go to the server, and its answer is what the native
// side is told.
#include "manager/common_bridge_manager.h"

#include "common/constants.h"
#include "testing/rest_calls_fixture.h"

#include "platform/channel/codec.h"

namespace {

using namespace testing_support;
using platform::channel::MethodCall;

class BridgePush : public RestCallsTest {
 protected:
  void SetUp() override {
    RestCallsTest::SetUp();
    ZorviNavConfig::loginType = LoginType::sms;
    StorageUtil::_ins().putString(Constants::PARAM_USERNAME(), QStringLiteral("alice"), true);
    StorageUtil::_ins().putString(Constants::PARAM_TOKEN(), QStringLiteral("tok-alice"), true);
  }
  static QVariant dispatch(const QString& method, const QVariantMap& args) {
    return wait(CommonBridgeManager::dispatchBridgeCall(MethodCall{method, args}));
  }
  static QVariant success(bool ok) { return QVariantMap{{"isSuccess", ok}}; }
};

constexpr const char* kRegister = "/push/zvapi/token/setpersonmackey.belmo";
constexpr const char* kUnregister = "/push/zvapi/token/delpersonmackey.belmo";

TEST_F(BridgePush, RegisterAndUnregisterAnswerWithTheServersResult) {
  ASSERT_TRUE(ZorviBaseInfo::_instance().userHasLoggedIn());
  EXPECT_EQ(dispatch("registPush", {{"token", "tok 1&x"}, {"platname", "apns"}}), success(true));
  J r = lastTo(kRegister);
  EXPECT_EQ(r["query"].value("mac_key", ""), "tok 1&x");
  EXPECT_EQ(r["query"].value("platname", ""), "apns");

  EXPECT_EQ(dispatch("unregistPush", {{"platname", "apns"}}), success(true));
  r = lastTo(kUnregister);
  EXPECT_EQ(r["query"].value("platname", ""), "apns");
  EXPECT_EQ(r["query"].value("mac_key", "x"), "");

  // A refusal by the server is a failure the native side sees.
  peer_->route(kRegister, {{"fail", 3}});
  peer_->route(kUnregister, {{"fail", 3}});
  EXPECT_EQ(dispatch("registPush", {{"token", "t"}, {"platname", "apns"}}), success(false));
  EXPECT_EQ(dispatch("unregistPush", {{"platname", "apns"}}), success(false));
}

TEST_F(BridgePush, IncompleteArgumentsAndNoSessionSendNothing) {
  const size_t before = allSent();
  EXPECT_EQ(dispatch("registPush", {{"token", ""}, {"platname", "apns"}}), success(false));
  EXPECT_EQ(dispatch("registPush", {{"token", "t"}}), success(false));
  EXPECT_EQ(dispatch("unregistPush", {}), success(false));
  // Signed in but without the connection's key: no request can be made.
  ZorviBaseInfo::_instance().remoteKey.clear();
  EXPECT_EQ(dispatch("registPush", {{"token", "t"}, {"platname", "apns"}}), success(false));
  EXPECT_EQ(dispatch("unregistPush", {{"platname", "apns"}}), success(false));
  EXPECT_EQ(allSent(), before);
}

}  // namespace
