// The user card window opener against a real window hub: the frame from the
// caller's rule on the main window's screen, the handle that holds one card
// window per person, and the veil over the opening.
#include "page/group_pages.h"
#include "window/user_card_window.h"

#include "page/user_card_page/user_card_page.h"
#include "routers_config/route_config.h"
#include "window/window_states.h"

#include "models/zorvi_base_info.h"
#include "testing/qt_test_support.h"
#include "testing/widget_app.h"
#include "testing/window_recorder.h"
#include "utils/multiple_windows.h"
#include "window/desktop_window.h"
#include "window/veil.h"

#include "platform/async/spawn.h"
#include "platform/windows/window_shell.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QWidget>

#include <functional>
#include <optional>

namespace {

QRectF ucwFrameOf(const QJsonObject& data) {
  return QRectF(data.value("newWindowOriginX").toDouble(),
                data.value("newWindowOriginY").toDouble(), data.value("newWindowWidth").toDouble(),
                data.value("newWindowHeight").toDouble());
}

class UserCardWindowOpener : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    // A person's card window shows the user card page.
    if (!RouteConfig::isBuilt(QString::fromLatin1(UserCardPage::kRoute)))
      registerUserCardPage();
  }

 protected:
  void SetUp() override {
    window_.resize(300, 200);
    window_.show();
  }
  void TearDown() override { desktop_window::setShellForTest(nullptr); }

  // Runs `opening` and waits for window number `n` to be welcomed.
  QJsonObject openAndWait(testing_support::WindowRecorder& windows,
                          std::function<QCoro::Task<void>()> opening,
                          int n) {
    bool done = false;
    platform::async::spawn([&]() -> QCoro::Task<void> {
      co_await opening();
      done = true;
    });
    EXPECT_TRUE(testing_support::pumpUntil([&] { return done; }));
    const QList<QJsonObject> opened = windows.windows(n);
    if (opened.size() < n) {
      ADD_FAILURE() << "window " << n << " never came";
      return {};
    }
    return opened[n - 1];
  }
  // Opens the card of `jid` with `rule` and waits for window number `n`.
  QJsonObject openAndWait(testing_support::WindowRecorder& windows,
                          const QString& jid,
                          user_card_window::FrameRule rule,
                          int n) {
    return openAndWait(
        windows, [&] { return user_card_window::open(jid, rule); }, n);
  }

  // The main window, on the off-screen platform's screen.
  QWidget window_;
  platform::windows::WidgetWindowShell shell_{&window_};
};

TEST_F(UserCardWindowOpener, TheFrameComesFromTheRuleOnTheMainWindowsWorkArea) {
  testing_support::WindowRecorder windows;
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  // A caller's own rule, told the work area it was given.
  std::optional<QRectF> seen;
  const user_card_window::FrameRule corner = [&seen](std::optional<QRectF> area) {
    seen = area;
    return area ? QRectF(area->left(), area->top(), 10, 20) : QRectF(1, 2, 3, 4);
  };
  struct Case {
    const char* name;
    std::optional<QRectF> workArea;  // none: no shell
    user_card_window::FrameRule rule;
    QRectF frame;
    bool ownRule = false;
  };
  ASSERT_TRUE(shell_.screen());
  const QRectF a = shell_.screen()->workArea;
  const std::vector<Case> cases = {
      {"centred on the work area", a, user_card_window::centred,
       QRectF(a.left() + (a.width() - 400) / 2, a.top() + (a.height() - 600) / 2, 400, 600)},
      {"no screen: the zero frame", std::nullopt, user_card_window::centred, QRectF(0, 0, 0, 0)},
      {"the caller's rule on the work area", a, corner, QRectF(a.left(), a.top(), 10, 20), true},
      {"the caller's rule without a screen", std::nullopt, corner, QRectF(1, 2, 3, 4), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_window::setShellForTest(c.workArea ? &shell_ : nullptr);
    seen = QRectF(-1, -1, -1, -1);
    const QString jid = QStringLiteral("u%1@test.zorvi").arg(n);
    const QJsonObject data = openAndWait(windows, jid, c.rule, ++n);
    EXPECT_EQ(data.value("class").toString(), "UserCardInfoWindow");
    EXPECT_EQ(data.value("userIdDomain").toString(), jid);
    EXPECT_EQ(ucwFrameOf(data), c.frame);
    if (c.ownRule) {
      EXPECT_EQ(seen, c.workArea) << "the caller's rule is given the work area";
    }
  }
}

TEST_F(UserCardWindowOpener, OneCardWindowPerPersonOpenedBehindTheVeil) {
  testing_support::WindowRecorder windows;
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  desktop_window::setShellForTest(&shell_);
  ASSERT_TRUE(shell_.screen());
  const QRectF a = shell_.screen()->workArea;
  // The rule runs inside the opening: the veil is up then.
  std::vector<int> veils;
  const user_card_window::FrameRule rule = [&veils](std::optional<QRectF> area) {
    veils.push_back(Veil::count());
    return user_card_window::centred(area);
  };
  const QString bob = QStringLiteral("UserCardInfoWindow-bob@test.zorvi");
  const QString carol = QStringLiteral("UserCardInfoWindow-carol@test.zorvi");

  openAndWait(windows, "bob@test.zorvi", rule, 1);
  const QList<std::int64_t> first = MultipleWindowUtils::windowsOf(bob);
  ASSERT_EQ(first.size(), 1);
  openAndWait(windows, "carol@test.zorvi", rule, 2);
  ASSERT_EQ(MultipleWindowUtils::windowsOf(carol).size(), 1);

  // Bob's card again: a new window under his handle, carol's stays.
  const QJsonObject again = openAndWait(windows, "bob@test.zorvi", rule, 3);
  EXPECT_EQ(again.value("userIdDomain").toString(), "bob@test.zorvi");
  EXPECT_EQ(ucwFrameOf(again).size(), QSizeF(400, 600));
  EXPECT_EQ(ucwFrameOf(again).center(), a.center());
  const QList<std::int64_t> second = MultipleWindowUtils::windowsOf(bob);
  ASSERT_EQ(second.size(), 1);
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(MultipleWindowUtils::windowsOf(carol).size(), 1);

  EXPECT_EQ(veils, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(Veil::count(), 0) << "lowered after each opening";
}

TEST_F(UserCardWindowOpener, AProfileCardIsTheGroupsOrThePersonsWindowAndReplacesEither) {
  testing_support::WindowRecorder windows;
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  desktop_window::setShellForTest(&shell_);
  ASSERT_TRUE(shell_.screen());
  ZorviBaseInfo::_instance().userName = QStringLiteral("me");
  ZorviBaseInfo::_instance().domain = QStringLiteral("test.zorvi");
  auto openCard = [&](const QString& id, std::int64_t type, int n) {
    return openAndWait(
        windows, [&] { return user_card_window::openProfileCard(id, type); }, n);
  };
  const QString g = QStringLiteral("team@conference.test.zorvi");
  // The group's card: its own window (400 x 700) with the group and the
  // signed-in user, under the group card's handle.
  registerGroupPages();
  ASSERT_TRUE(RouteConfig::isBuilt(QString::fromLatin1(GroupCardInfoWindowState::route)));
  const QJsonObject groupCard = openCard(g, 1, 1);
  EXPECT_EQ(groupCard.value("class").toString(), "GroupCardInfoWindow");
  EXPECT_EQ(groupCard.value("groupId").toString(), g);
  EXPECT_EQ(groupCard.value("userId").toString(), ZorviBaseInfo::_instance().getFullJid());
  EXPECT_EQ(ucwFrameOf(groupCard).size(), QSizeF(400, 700));
  EXPECT_EQ(MultipleWindowUtils::windowsOf("GroupCardInfoWindow-" + g).size(), 1);

  // The same id as a person's card (chat types 0 and 2), recorded under the
  // person's handle; the group's window goes.
  for (std::int64_t type : {0, 2}) {
    SCOPED_TRACE(type);
    const int n = type == 0 ? 2 : 3;
    const QJsonObject person = openCard(g, type, n);
    EXPECT_EQ(person.value("class").toString(), "UserCardInfoWindow");
    EXPECT_EQ(person.value("userIdDomain").toString(), g);
    EXPECT_EQ(ucwFrameOf(person).size(), QSizeF(400, 600));
    EXPECT_TRUE(MultipleWindowUtils::windowsOf("GroupCardInfoWindow-" + g).isEmpty());
    EXPECT_EQ(MultipleWindowUtils::windowsOf("UserCardInfoWindow-" + g).size(), 1);
  }
  // And the group's card again replaces the person's.
  openCard(g, 1, 4);
  EXPECT_TRUE(MultipleWindowUtils::windowsOf("UserCardInfoWindow-" + g).isEmpty());
  EXPECT_EQ(MultipleWindowUtils::windowsOf("GroupCardInfoWindow-" + g).size(), 1);
  // Without a screen only the zero frame is sent.
  desktop_window::setShellForTest(nullptr);
  EXPECT_EQ(ucwFrameOf(openCard(QStringLiteral("x@test.zorvi"), 0, 5)), QRectF(0, 0, 0, 0));
  EXPECT_EQ(Veil::count(), 0);
  ZorviBaseInfo::_instance().reset();
}

}  // namespace
