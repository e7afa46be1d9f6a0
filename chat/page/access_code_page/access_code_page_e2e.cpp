// The door card by its route in a real window on the test's X server: the
// server's card id coded and read back from the screenshot, the brightness
// call refused by the virtual server (no output has a backlight) and logged
// with its fallback, and the screenshot kept for the developer.
#include "page/access_code_page/access_code_page.h"
#include "page/access_code_page/access_code_test_setup.h"

#include "common/zorvi_nav_config.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/zxing_scanner/scan_image.h"

#include "platform/brightness/brightness.h"

#include <QScreen>

#include "suite_test_path.h"

namespace {

class AccessCodeE2E : public account_test::AccountPagesTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }
};

TEST_F(AccessCodeE2E, TheCardInARealWindowReadsBackAndTheBacklightFallbackIsLogged) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  access_code_test::pointTheCardAt(testing_support::q(rest().base()));
  AccessCodePage::setDoorSalt(QStringLiteral("QWERTYUIOPASDFGHJKLZXCVB"));
  platform::brightness::Brightness::setCurrent(nullptr);
  QStringList lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });

  open(AccessCodePage::kRoute, {{"navigation", true}});
  // The code of the id the server gave ("IC-" and the staff number).
  ASSERT_TRUE(waitFor([&] {
    const QString card = StorageUtil::_ins().getString(AccessCodePage::kCardIdKey).value_or("");
    const auto code = state<AccessCodeState>().qrCode;
    return card.startsWith("IC-") && code && code->contains(card);
  }));
  const QString code = *state<AccessCodeState>().qrCode;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
    return l.startsWith("门禁 initState setScreenBrightness error:no output of the X server");
  })) << lines.join("\n").toStdString();
  testing_support::settle(300);
  const QImage shot = nav->window()
                          ->screen()
                          ->grabWindow(nav->window()->winId())
                          .toImage()
                          .convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(zxing_scanner::scanPictureNow(shot).value_or(QStringList()), QStringList{code});
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  EXPECT_TRUE(shot.save(out + "/door-card.png"));
  nav->pop();
  testing_support::settle(20);
  Log::removeRecordListener(id);
  AccessCodePage::setDoorSalt(std::nullopt);
}

}  // namespace
