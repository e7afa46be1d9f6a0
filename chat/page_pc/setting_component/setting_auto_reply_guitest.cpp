// The automatic reply switched on in the settings panel, against the local IM server: timed mode
// ("0") chosen in the panel, the main window left inactive for six minutes on the client's clock,
// and a colleague's chat is answered once with the panel's away message; an emptied message sends
// the localised hint.
#include "network/im_signal.h"
#include "testing/im_connection_fixture.h"

#include "generated/l10n.h"
#include "network/pb_message_parser.h"
#include "page_pc/setting_component/setting_panel_host.h"
#include "testing/widget_app.h"
#include "window/main_window_controller.h"

#include "platform/windows/window_shell.h"

#include <QPlainTextEdit>
#include <QRadioButton>
#include <QtTest/QTest>

namespace {

constexpr const char* kBob = "bob@zorvi.local";

class SettingAutoReplyTest : public testing_support::StoredImPeerTest<SettingAutoReplyTest> {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    StoredImPeerTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    StoredImPeerTest::SetUp();
    AutoReplySettings::current() = AutoReplySettings{};
  }
  void TearDown() override {
    host.close();
    AutoReplySettings::current() = AutoReplySettings{};
    StoredImPeerTest::TearDown();
  }
  void chatFromBob(const std::string& id, const std::string& text) {
    push(im_signal::chat,
         {{"messageId", id},
          {"messageType", 1},
          {"clientType", 3},
          {"receivedTime", 1000},
          {"body", {{"value", text}}}},
         std::string(kBob) + "/phone");
  }
  // The automatic replies the server got, by their text.
  QStringList replies() {
    QStringList out;
    for (const auto& frame : fresh(im_signal::chat)) {
      const QString body =
          QString::fromStdString(frame["inner"]["body"].value("value", std::string()));
      if (body.startsWith(QStringLiteral("[自动回复]:")))
        out << body;
    }
    return out;
  }
  void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

  testing_support::SettingPanelHost host;
};

TEST_F(SettingAutoReplyTest, TimedModeFromThePanelAnswersAChatAfterSixMinutesAwayOnce) {
  login();
  clock.setWallMs(1'800'000'000'000);
  host.open();
  platform::windows::WidgetWindowShell shell(host.widget());
  MainWindowController controller(shell, host.widget());
  host.dispatch(SettingComponentActionCreator::updateSelIndexOnTap(2));
  auto* enable = host.child<QWidget>(QStringLiteral("settingEnableAutoReply"));
  auto* away = host.child<QRadioButton>(QStringLiteral("settingModeAway"));
  auto* message = host.child<QPlainTextEdit>(QStringLiteral("settingLeaveMessage"));
  ASSERT_TRUE(enable && away && message);
  click(enable);
  click(away);
  EXPECT_EQ(StorageUtil::_ins().getString(QStringLiteral("auto_reply_mode")), QStringLiteral("0"));
  message->setPlainText(QStringLiteral("午饭中，稍后回复"));
  ASSERT_TRUE(AutoReplySettings::current().enabled);

  // Active, then away for five minutes: no reply yet (the next chat shows the first had none).
  controller.activate();
  chatFromBob("ar-1", "在吗？");
  ASSERT_TRUE(waitFor([&] { return count("chat_message_rec_after_db") == 1; }));
  controller.deactivate();
  advance(5 * 60000);
  chatFromBob("ar-2", "还在吗？");
  ASSERT_TRUE(waitFor([&] { return count("chat_message_rec_after_db") == 2; }));
  // Six minutes away: one reply with the panel's text, to the sender.
  advance(60000);
  chatFromBob("ar-3", "方案发你了");
  ASSERT_TRUE(waitFor([&] { return !replies().isEmpty(); }));
  ASSERT_TRUE(waitFor([&] { return count("chat_message_rec_after_db") == 3; }));
  EXPECT_EQ(replies(), QStringList{QStringLiteral("[自动回复]:午饭中，稍后回复")});
  const auto sent = fresh(im_signal::chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(QString::fromStdString(sent.front().value("to", "")).section('/', 0, 0), kBob);

  // The message emptied in the panel: the localised hint goes instead.
  message->clear();
  chatFromBob("ar-4", "看到了吗？");
  ASSERT_TRUE(waitFor([&] { return replies().size() == 2; }));
  EXPECT_EQ(replies().back(), QStringLiteral("[自动回复]:") + S::current().pc_auto_reply_hint());
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

}  // namespace
