// The bridge's inbound table and the outbound answers' defaults, against a real
// preference store (the signed-in test reads it).
#include "manager/common_bridge_manager.h"

#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/temp_preferences.h"
#include "utils/event_bus.h"

#include "platform/channel/codec.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

using platform::channel::MethodCall;

QVariant dispatch(const QString& method, const QVariant& args = QVariantMap{}) {
  return testing_support::wait(CommonBridgeManager::dispatchBridgeCall(MethodCall{method, args}));
}

class BridgeInbound : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::app();
    SessionServices::install(&services);
  }
  void TearDown() override { SessionServices::install(nullptr); }
  testing_support::RecordingServices services;
  testing_support::TempPreferences prefs;
};

TEST_F(BridgeInbound, UnknownNamesAreRefusedSignedInOrNot) {
  EXPECT_THROW(dispatch("noSuchMethod"), BridgeMethodNotFound);
  prefs.signIn("alice");
  try {
    dispatch("noSuchMethod");
    FAIL() << "no error";
  } catch (const BridgeMethodNotFound& e) {
    EXPECT_STREQ(e.what(), "not found method response");
  }
  EXPECT_EQ(CommonBridgeManager::mBridgeHandlers().size(), 11u);
}

TEST_F(BridgeInbound, NothingRunsWhileSignedOut) {
  QStringList lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  EXPECT_TRUE(dispatch("log", QVariantMap{{"content", "hello from native"}}).isNull());
  Log::removeRecordListener(id);
  EXPECT_TRUE(lines.contains("CommonBridgeManager因为没有登录态,不做任何响应"));
  EXPECT_FALSE(lines.contains("hello from native"));
}

TEST_F(BridgeInbound, SignedInHandlersAnswerByTheirTable) {
  prefs.signIn("alice");
  QStringList lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  EXPECT_EQ(dispatch("log", QVariantMap{{"content", "hello from native"}}),
            QVariant(QVariantMap{}));
  EXPECT_TRUE(lines.contains("hello from native"));
  Log::removeRecordListener(id);

  EXPECT_EQ(dispatch("registPush", QVariantMap{{"token", ""}, {"platname", "apns"}}),
            QVariant(QVariantMap{{"isSuccess", false}}));
  EXPECT_EQ(dispatch("unregistPush", QVariantMap{}), QVariant(QVariantMap{{"isSuccess", false}}));
  EXPECT_TRUE(dispatch("getDeviceId").toMap().contains("deviceId"));

  // openConversation: nothing without a jid or with a chat type of 0; a text
  // that is no number fails the call.
  EXPECT_EQ(dispatch("openConversation", QVariantMap{{"jid", ""}, {"chatType", 7}}),
            QVariant(QVariantMap{}));
  EXPECT_EQ(dispatch("openConversation", QVariantMap{{"jid", "g1"}, {"chatType", 0}}),
            QVariant(QVariantMap{}));
  EXPECT_THROW(dispatch("openConversation", QVariantMap{{"jid", "g1"}, {"chatType", "x7"}}),
               std::invalid_argument);

  // selectUser whose picker gives nothing (the member page is not built here).
  EXPECT_EQ(dispatch("selectUser", QVariantMap{{"users", QVariantList{"a", "b"}}}),
            QVariant(QVariantMap{{"is_ok", false}}));
  EXPECT_TRUE(dispatch("shareFileToUser", QVariantMap{}).isNull());  // no messages
  EXPECT_EQ(dispatch("shareFileToUser", QVariantMap{{"messages", QVariantList{"m"}}}),
            QVariant(QVariantMap{{"is_ok", true}}));

  dispatch("sendScheme", QVariantMap{{"scheme", ""}});
  EXPECT_EQ(services.toasts, QStringList{"跳转链接异常"});

  std::vector<QVariant> shown;
  auto h = EventBus::instance().addEvent("SHOW_HIDE_WINDOW",
                                         [&](const QString&, const std::any& p, const std::any&) {
                                           shown.push_back(QVariant(std::any_cast<bool>(p)));
                                         });
  EXPECT_TRUE(dispatch("showWindow").isNull());
  EventBus::instance().removeEvent("SHOW_HIDE_WINDOW", h);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].toBool());
}

TEST_F(BridgeInbound, CookieRecordsShareOneDomainAndOneToken) {
  prefs.signIn("alice");
  ZorviBaseInfo::_instance().domain = "corp";
  StorageUtil::_ins().putString(StorageUtil::_ins().verifyTokenKey(), "v t/1");
  const QVariantList cookies = CommonBridgeManager::cookieRecords();
  ASSERT_EQ(cookies.size(), 10);
  QStringList keys;
  QMap<QString, QString> values;
  for (const QVariant& c : cookies) {
    const QVariantMap m = c.toMap();
    EXPECT_EQ(m.value("domain").toString(), CommonBridgeManager::cookieDomain());
    keys << m.value("key").toString();
    values[m.value("key").toString()] = m.value("value").toString();
  }
  EXPECT_EQ(keys, (QStringList{"q_ckey", "_u", "q_u", "_k", "q_d", "zorvi_username", "zorvi_plat",
                               "zorvi_mac_code", "zorvi_token", "zorvi_login_token"}));
  EXPECT_EQ(values["zorvi_token"], "v%20t%2F1");
  EXPECT_EQ(values["zorvi_token"], values["zorvi_login_token"]);
  EXPECT_EQ(values["q_d"], "corp");
}

TEST(BridgeMouse, PositionsAreFlippedAboutTheScreenAtTheOriginAndAlwaysNumbers) {
  const QList<QRectF> one{QRectF(0, 0, 1440, 900)};
  const QList<QRectF> stacked{QRectF(0, -1080, 1920, 1080), QRectF(0, 0, 1440, 900)};
  const QList<QRectF> offOrigin{QRectF(100, 50, 800, 600)};
  struct Case {
    QVariant answer;
    QList<QRectF> screens;
    QPointF expected;
  } cases[] = {
      {QVariantList{100.0, 200.0}, one, {100, 700}},
      // The upper screen's point: above the main one, still flipped about it.
      {QVariantList{300.0, 1500.0}, stacked, {300, -600}},
      {QVariantList{100.0, 200.0}, stacked, {100, 700}},
      // No screen at the origin: the screen under the pointer is the reference.
      {QVariantList{150.0, 100.0}, offOrigin, {150, 550}},
      // No answer: the far-away point, flipped like any other.
      {QVariant(), one, {-1000000, 1000900}},
      {QVariantList{qQNaN(), 5.0}, one, {-1000000, 1000900}},
      {QVariantList{1.0, 2.0}, {}, {1, 2}},
  };
  for (const auto& c : cases) {
    const QPointF p = CommonBridgeManager::mousePositionFrom(c.answer, c.screens);
    EXPECT_FALSE(std::isnan(p.x()) || std::isnan(p.y()));
    EXPECT_EQ(p, c.expected) << p.x() << "," << p.y();
  }
}

}  // namespace
