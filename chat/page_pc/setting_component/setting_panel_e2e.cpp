// The settings panel in the signed-in home under the test's X server, against both peers with the
// demo data: the menu's "系统设置" event selects rail tab 8, which shows the panel in place of
// the empty pane; each section chosen on the left is photographed to
// <build>/screenshots/settings-<index>.png for people to look at. 版本信息 shows the version the
// about box shows, and 意见反馈's text goes out with it in the mail and leaves the box.
#include "page_pc/home_page_pc/home_window_fixture.h"

#include "page_pc/home_page_pc/home_page_pc.h"
#include "tools/net_settings.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"
#include "window/about_window.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include "suite_test_path.h"
#include "testing/rest_calls_fixture.h"
#include "testing/widget_app.h"

namespace {

class SettingPanelShot : public home_test::HomeWindowTest {
 protected:
  // The signed-in home with the settings panel shown on it by the menu's event.
  void openPanel() {
    ASSERT_NO_FATAL_FAILURE(showSignedInHome(QSize(1200, 760)));
    auto* panel = nav->findChild<QWidget*>(QStringLiteral("settingComponent"));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EventBus::instance().commit(QStringLiteral("PC_OPEN_SYSTEM_SETTING"), QVariantMap());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return panel->isVisible(); }));
  }
  void chooseSection(int i) {
    nav->findChild<QPushButton*>(QStringLiteral("settingSection%1").arg(i))->click();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return home()->context().state().settingState.selectedIndex == i; }));
    testing_support::settle(450);
  }
};

TEST_F(SettingPanelShot, TheMenusSystemSettingOpensThePanelWithItsNineSections) {
  ASSERT_NO_FATAL_FAILURE(openPanel());
  EXPECT_EQ(home()->context().state().statusBarState.index, 8);
  EXPECT_FALSE(nav->findChild<QWidget*>(QStringLiteral("railPane"))->isVisible());
  // The load ran with the home: the stored defaults show.
  EXPECT_TRUE(home()->context().state().settingState.newMessageWithTune);
  for (int i = 0; i < 9; ++i) {
    ASSERT_NO_FATAL_FAILURE(chooseSection(i));
    shoot(QStringLiteral("settings-%1.png").arg(i));
  }
}

TEST_F(SettingPanelShot, TheVersionIsTheAboutBoxsAndASentFeedbackLeavesTheBox) {
  ASSERT_NO_FATAL_FAILURE(openPanel());
  // The about box's line is "Version <version>(<build>)"; 版本信息 gives the two with a blank.
  const QString about = AboutWindowWindow(AboutWindowWindow::deviceData()).versionLine();
  ASSERT_TRUE(about.startsWith(QStringLiteral("Version "))) << about.toStdString();
  const QString version = about.mid(8).section(QLatin1Char('('), 0, 0);
  const QString build = about.section(QLatin1Char('('), 1).chopped(1);
  ASSERT_NO_FATAL_FAILURE(chooseSection(7));
  auto* shown = nav->findChild<QLabel*>(QStringLiteral("settingVersion"));
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(version.isEmpty());
  EXPECT_EQ(shown->text().toStdString(), (version + " (" + build + ")").toStdString())
      << "the about box says " << about.toStdString();
  shoot("settings-version.png");

  // 意见反馈: the mail goes to the REST peer, as does the archive.
  NetSettings::setImServiceUrl(QString::fromStdString(rest().base()));
  ASSERT_NO_FATAL_FAILURE(chooseSection(8));
  auto* box = nav->findChild<QPlainTextEdit*>(QStringLiteral("settingFeedback"));
  auto* commit = nav->findChild<QPushButton*>(QStringLiteral("settingFeedbackCommit"));
  ASSERT_TRUE(box && commit);
  const std::string mailPath = "/package/newapi/nck/sendmail.belmo";
  struct Case {
    const char* name;
    bool refuseUpload;
    const char* outcome;
    bool kept;
  };
  const Case cases[] = {
      {"the upload refused", true, "发送日志失败，请重新尝试", true},
      {"sent", false, "发送日志成功，感谢反馈", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rest().clearRoutes();
    if (c.refuseUpload)
      rest().route("/file/v3/upload/img", {{"status", 500}, {"text", "x"}});
    const QString text = QStringLiteral("列表卡住了 (%1)").arg(QString::fromLatin1(c.name));
    box->setFocus();
    box->setPlainText(text);
    HomePeersTest::home.toasts.clear();
    const std::size_t mails = rest().requestsTo(mailPath).size();
    commit->click();
    const QStringList& toasts = HomePeersTest::home.toasts;
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QString::fromUtf8(c.outcome)); }))
        << toasts.join(" | ").toStdString();
    testing_support::settle(20);
    EXPECT_EQ(box->toPlainText().toStdString(), c.kept ? text.toStdString() : "");
    const auto sent = rest().requestsTo(mailPath);
    ASSERT_EQ(sent.size(), mails + (c.refuseUpload ? 0 : 1));
    if (c.refuseUpload)
      continue;
    const auto mail = testing_support::RestCallsTest::body(sent.back());
    ASSERT_TRUE(mail.is_object()) << sent.back().dump();
    EXPECT_EQ(mail.value("version", std::string()), version.toStdString());
    const std::string body = mail.value("body", std::string());
    EXPECT_NE(body.find("\n版本号: " + version.toStdString() + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find(text.toStdString()), std::string::npos) << body;
  }
  shoot("settings-feedback-sent.png");
}

}  // namespace
