// The door card offscreen against the REST peer on the hand-driven clock: the
// code's text (read back with ZXing), the cached id first and the server's
// after it, the token the peer saw, the renewal every 15 s and its end, the
// missing salt and the over-long id, the brightness calls with their logged
// fallback, and the two forms of the page.
#include "page/access_code_page/access_code_page.h"
#include "page/access_code_page/access_code_test_setup.h"

#include "common/zorvi_nav_config.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/zxing_scanner/scan_image.h"
#include "widgets/qr_code_view.h"

#include "platform/brightness/brightness.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

constexpr const char* kAcSalt = "QWERTYUIOPASDFGHJKLZXCVB";
constexpr const char* kAcExchange = "/package/newapi/nck/moka/exchangeTokenNew.belmo";

// A brightness source that records its calls and fails when told to.
struct AcBrightness : platform::brightness::Brightness {
  QStringList calls;
  bool fail = false;
  void set(double level) override {
    calls << QStringLiteral("set %1").arg(level);
    if (fail)
      throw platform::brightness::BrightnessError("no backlight here");
  }
  void reset() override {
    calls << QStringLiteral("reset");
    if (fail)
      throw platform::brightness::BrightnessError("no backlight here");
  }
};

class AccessCodePageTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    access_code_test::pointTheCardAt(testing_support::q(rest().base()));
    AccessCodePage::setDoorSalt(QString::fromLatin1(kAcSalt));
    platform::brightness::Brightness::setCurrent(&light);
    logId = Log::addRecordListener([this](const LogRecord& r) { logLines << r.message; });
  }
  void TearDown() override {
    Log::removeRecordListener(logId);
    AccountPagesTest::TearDown();
    platform::brightness::Brightness::setCurrent(nullptr);
    AccessCodePage::setDoorSalt(std::nullopt);
  }
  std::optional<QString> code() { return state<AccessCodeState>().qrCode; }
  QString serverId() {
    return StorageUtil::_ins().getString(AccessCodePage::kCardIdKey).value_or(QString());
  }
  // The code on screen read back by the client's own scanner.
  QString scanned() {
    auto* view = part<QrCodeView>("accessCode");
    if (!view || !view->isVisible())
      return {};
    const QImage shot = view->grab().toImage();
    QImage padded(shot.width() + 80, shot.height() + 80, QImage::Format_RGB32);
    padded.fill(Qt::white);
    QPainter(&padded).drawImage(40, 40, shot);
    return zxing_scanner::scanPictureNow(padded).value_or(QStringList()).value(0);
  }
  int linesWith(const QString& text) const {
    return static_cast<int>(std::count_if(logLines.begin(), logLines.end(),
                                          [&](const QString& l) { return l.contains(text); }));
  }
  void leave() {
    nav->pop();
    testing_support::settle(20);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  AcBrightness light;
  QStringList logLines;
  int logId = 0;
};

TEST(AccessCodeText, CardTimeAndCheckAsTheDoorReadersMakeThem) {
  const struct {
    const char* card;
    std::int64_t wallMs;
    const char* salt;
    std::optional<QString> text;
  } cases[] = {
      {"12345", 1700000000123, kAcSalt, QString("00000000000000000000000123451700000000E57AC621")},
      {"IC-Sdemo", 1700000015000, kAcSalt,
       QString("00000000000000000000IC-Sdemo1700000015864B999E")},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA", 1800000000999, kAcSalt,
       QString("AAAAAAAAAAAAAAAAAAAAAAAAAAAA180000000058D87D59")},
      {"", 1700000000000, kAcSalt, QString("00000000000000000000000000001700000000A538554B")},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 1700000000000, kAcSalt, std::nullopt},  // 29
      {"12345", 1700000000123, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    const auto got = AccessCodePage::qrcodeAt(c.card, c.wallMs, c.salt);
    EXPECT_EQ(got, c.text);
    if (!got)
      continue;
    EXPECT_EQ(got->size(), 46);
    // What a reader scanning the drawn code gets.
    QImage img(400, 400, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter(&img).drawImage(20, 20, QrCodeView::render(*got, 360));
    EXPECT_EQ(zxing_scanner::scanPictureNow(img).value_or(QStringList()), QStringList{*got});
  }
  // A five-character id: 23 "0"s and then the id.
  const QString five = *AccessCodePage::qrcodeAt("12345", 1700000000123, kAcSalt);
  EXPECT_EQ(five.left(23), QString(23, '0'));
  EXPECT_EQ(five.mid(23, 5), "12345");
}

TEST_F(AccessCodePageTest, TheCachedIdShowsFirstThenTheServersAndTheTokenWentInTheHeader) {
  StorageUtil::_ins().putString(AccessCodePage::kCardIdKey, "CACHED1");
  const std::size_t printed = rest().reports("CARD_EXCHANGE").size();
  open(AccessCodePage::kRoute);
  // Before any answer: the cached id's code.
  ASSERT_TRUE(code().has_value());
  EXPECT_EQ(code()->mid(21, 7), "CACHED1");
  // The server's id (the exchange's "IC-" and the demo user's staff number)
  // replaces it, stored and shown.
  ASSERT_TRUE(waitFor([&] { return serverId().startsWith("IC-"); }));
  ASSERT_TRUE(waitFor([&] { return code() && code()->contains(serverId()); }));
  EXPECT_EQ(*code(), *AccessCodePage::qrcodeAt(serverId(), clock.wallMs(), kAcSalt));
  testing_support::settle(20);
  EXPECT_EQ(scanned(), *code());
  // The peer saw the token in the header and none in the query.
  const auto seen = rest().awaitReports("CARD_EXCHANGE", printed + 1);
  ASSERT_EQ(seen.size(), printed + 1);
  EXPECT_EQ(seen.back(), (nlohmann::json{{"headerToken", "vt-demo"}, {"queryToken", nullptr}}));
  // Neither the salt nor the token reached the log.
  EXPECT_EQ(linesWith(kAcSalt), 0);
  EXPECT_EQ(linesWith("vt-demo"), 0);
  leave();
}

TEST_F(AccessCodePageTest, ANewCodeEvery15SecondsAndNoTimerAfterThePageEnds) {
  open(AccessCodePage::kRoute);
  ASSERT_TRUE(waitFor([&] { return code() && code()->contains(serverId()); }));
  ASSERT_TRUE(AccessCodePage::refreshTimerActive());
  QString last = *code();
  for (int tick = 1; tick <= 3; ++tick) {
    SCOPED_TRACE(tick);
    clock.advance(AccessCodePage::kRefreshMs - 1);
    EXPECT_EQ(*code(), last) << "not before 15 s";
    clock.advance(1);
    ASSERT_NE(*code(), last);
    EXPECT_EQ(*code(), *AccessCodePage::qrcodeAt(serverId(), clock.wallMs(), kAcSalt));
    last = *code();
  }
  testing_support::settle(20);
  EXPECT_EQ(scanned(), last);
  // A manual refresh from the button shows a code at once, the renewal goes on.
  const std::size_t before = sentTo(kAcExchange);
  click(part<QPushButton>("accessRefresh"));
  ASSERT_TRUE(waitFor([&] { return sentTo(kAcExchange) == before + 1; }));
  EXPECT_TRUE(AccessCodePage::refreshTimerActive());
  leave();
  EXPECT_FALSE(AccessCodePage::refreshTimerActive());
}

// The card id that comes after the page has ended is stored for the next
// opening, but starts no renewal for a page that is gone.
TEST_F(AccessCodePageTest, AnAnswerAfterThePageEndedStartsNoRenewal) {
  const std::size_t before = sentTo(kAcExchange);
  platform::async::spawn(nav->pushNamed(AccessCodePage::kRoute));
  ASSERT_NE(view<AccessCodeState>(), nullptr);
  nav->pop();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(view<AccessCodeState>(), nullptr) << "the page ended before any answer";
  ASSERT_TRUE(waitFor([&] { return serverId().startsWith("IC-"); }));
  ASSERT_TRUE(waitFor([&] { return sentTo(kAcExchange) == before + 1; }));
  drain();
  EXPECT_FALSE(AccessCodePage::refreshTimerActive());
}

TEST_F(AccessCodePageTest, NoCodeWithoutASaltOrForAnIdLongerThan28) {
  const struct {
    const char* name;
    QString salt;
    std::optional<std::string> serverId;
    const char* logged;
  } cases[] = {
      {"no door salt", QString(), std::nullopt, "未配置门禁盐值"},
      {"an id of 29", QString::fromLatin1(kAcSalt), std::string(29, '7'), "超过28位"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StorageUtil::_ins().putString(AccessCodePage::kCardIdKey, "CACHED1");
    AccessCodePage::setDoorSalt(c.salt);
    if (c.serverId) {
      StorageUtil::_ins().removeValue(AccessCodePage::kCardIdKey);
      rest().route(kAcExchange, {{"json", {{"ICNO", *c.serverId}}}});
    }
    logLines.clear();
    const std::size_t before = sentTo(kAcExchange);
    open(AccessCodePage::kRoute);
    ASSERT_TRUE(waitFor([&] { return sentTo(kAcExchange) == before + 1; }));
    drain();
    EXPECT_FALSE(code().has_value());
    EXPECT_TRUE(part<QWidget>("accessLoading")->isVisible());
    EXPECT_EQ(part<QLabel>("accessLoadingText")->text(), "加载中...");
    EXPECT_FALSE(AccessCodePage::refreshTimerActive());
    EXPECT_EQ(linesWith(c.logged), 1);
    leave();
    rest().clearRoutes();
  }
}

TEST_F(AccessCodePageTest, BrightnessIsFullWhileActiveAndGivenBackAndAFailureFallsBackToHalf) {
  open(AccessCodePage::kRoute);
  const auto& bus = EventBus::instance();
  EXPECT_EQ(light.calls, QStringList{"set 1"});
  EventBus::instance().commit("ON_APPLICATION_INACTIVE", QString());
  EventBus::instance().commit("ON_APPLICATION_RESUME", QString());
  EXPECT_EQ(light.calls, (QStringList{"set 1", "reset", "set 1"}));
  EXPECT_EQ(linesWith("门禁 收到通知key:ON_APPLICATION_INACTIVE"), 1);
  const std::size_t listening = bus.listenerCount("ON_APPLICATION_RESUME");
  leave();
  EXPECT_EQ(light.calls.back(), "reset");
  EXPECT_EQ(bus.listenerCount("ON_APPLICATION_RESUME"), listening - 1);
  EXPECT_EQ(bus.listenerCount("ON_APPLICATION_INACTIVE"), listening - 1);

  // Every failing call is logged under its own name and falls back to half.
  light.fail = true;
  light.calls.clear();
  logLines.clear();
  open(AccessCodePage::kRoute);
  EventBus::instance().commit("ON_APPLICATION_INACTIVE", QString());
  EventBus::instance().commit("ON_APPLICATION_RESUME", QString());
  leave();
  EXPECT_EQ(light.calls, (QStringList{"set 1", "set 0.5", "reset", "set 0.5", "set 1", "set 0.5",
                                      "reset", "set 0.5"}));
  for (const char* where : {"initState", "APPLICATION_INACTIVE", "RESUME", "dispose"}) {
    SCOPED_TRACE(where);
    EXPECT_EQ(linesWith(QStringLiteral("门禁 %1 setScreenBrightness error:no backlight here")
                            .arg(QLatin1String(where))),
              1);
  }
}

TEST_F(AccessCodePageTest, TheSystemsBrightnessFailsHereAndThePageGoesOn) {
  platform::brightness::Brightness::setCurrent(nullptr);
  open(AccessCodePage::kRoute);
  ASSERT_TRUE(waitFor([&] { return code().has_value(); }));
  EXPECT_EQ(linesWith("门禁 initState setScreenBrightness error:"), 1);
  leave();
}

TEST_F(AccessCodePageTest, ThePageAndTheOverlayForms) {
  const struct {
    const char* name;
    QVariantMap args;
    bool bar;
    bool popBox;
  } cases[] = {
      {"no arguments", {}, false, false},
      {"navigation", {{"navigation", true}}, true, false},
      {"null values", {{"navigation", QVariant()}, {"isPopBox", QVariant()}}, false, false},
      {"overlay", {{"isPopBox", true}}, false, true},
  };
  auto& dismissed = listenTo("dismiss_access_overlay");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(AccessCodePage::kRoute, c.args);
    const AccessCodeState s = state<AccessCodeState>();
    EXPECT_EQ(s.navigation, c.bar);
    EXPECT_EQ(s.isPopBox, c.popBox);
    EXPECT_EQ(part<QWidget>("commonAppBar") != nullptr, c.bar);
    EXPECT_EQ(part<QLabel>("accessTitle") != nullptr, !c.popBox);
    auto* close = part<QPushButton>("accessClose");
    EXPECT_EQ(close != nullptr, c.popBox);
    const int width = nav->currentWidget()->width();
    EXPECT_EQ(part<QWidget>("accessCard")->width(), width * 9 / 10);
    EXPECT_EQ(part<QWidget>("accessCard")->height(), c.popBox ? width * 3 / 4 : width * 9 / 10);
    if (close) {
      click(close);
      ASSERT_EQ(dismissed.size(), 1u);
      EXPECT_EQ(std::any_cast<QString>(dismissed.front()), QString());
    }
    leave();
  }
}

}  // namespace
