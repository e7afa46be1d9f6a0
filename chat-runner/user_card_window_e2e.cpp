// A colleague's card as a window of its own under the test's X server: this process is the
// signed-in main window (the desktop home against the REST peer's demo data and the demo
// user's database) with its window hub; the star list's menu opens the card, a real window
// process, whose five initialisation calls the main window answers in order. "发送消息" opens
// that conversation in the home and closes the card. The rail's 关于 opens the about box, which
// takes the keyboard and closes by Escape and by its ×. The pictures go to
// <build>/screenshots/user-card-window.png and about-window.png.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "main/main.h"
#include "models/conversation.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/star_mark_user_page/star_mark_user_page.h"
#include "tools/notification_service.h"
#include "utils/multiple_windows.h"
#include "views/custom_popup_menu.h"
#include "window/desktop_window.h"
#include "window/main_window_methods.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"
#include "platform/windows/window_hub.h"
#include "platform/windows/window_shell.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>

#include <sys/stat.h>

#include "x_desktop_e2e_support.h"

namespace {

class UserCardWindowE2e : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      qunsetenv("QT_QPA_PLATFORM");
      static int argc = 1;
      static char name[] = "user-card-window-e2e";
      static char* argv[] = {name, nullptr};
      ucwApp = new QApplication(argc, argv);
    }
    HomePeersTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    HomePeersTest::TearDownTestSuite();
    delete ucwApp;
    ucwApp = nullptr;
  }
  static inline QApplication* ucwApp = nullptr;

 protected:
  void TearDown() override {
    MultipleWindowUtils::resetForTest();
    desktop_window::setShellForTest(nullptr);
    shell.reset();
    nav.reset();
    hub.reset();
    testing_support::settle(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NotificationService::reset();
    HomePeersTest::TearDown();
  }

  // The main window's answers, recorded by name as the card window asks.
  void startHub() {
    ::chmod(dir.path().c_str(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(platform::windows::kHubSocketEnv);
    const QString home = QString::fromStdString(dir.file("card-home"));
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("ZORVI_CA_FILE", QString::fromStdString(dir.file("ca.pem")));
    env.remove("QT_QPA_PLATFORM");
    platform::windows::WindowHub::Options o;
    o.socketDirectory = QString::fromStdString(dir.file("sock"));
    o.program = QString(ZORVI_BIN_DIR) + "/zorvi";
    o.environment = env;
    hub = std::make_unique<platform::windows::WindowHub>(o);
    ASSERT_TRUE(hub->listen());
    hub->setMethodLookup(
        [this](const QString& name) -> platform::windows::WindowHub::MethodHandler {
          auto handler = main_window_methods::onMethodCall(name);
          if (!handler)
            return {};
          return [this, name, handler](QVariant argument) -> QCoro::Task<QVariant> {
            asked << name;
            QCoro::Task<QVariant> run = handler(std::move(argument));
            QVariant answer = co_await std::move(run);
            answered << name;
            co_return answer;
          };
        });
    MultipleWindowUtils::resetForTest();
    app::registerPages();  // the product's routes, as its root view attaches them
    MultipleWindowUtils::setHubForTest(hub.get());
  }

  // The desktop home in this process's window at (0, 0), 1000 x 700; null when it is not shown.
  platform::pages::View<HomePagePcState>* showHome() {
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(1000, 700);
    nav->move(0, 0);
    platform::navigator::setRootNavigator(nav.get());
    shell = std::make_unique<platform::windows::WidgetWindowShell>(nav.get());
    desktop_window::setShellForTest(shell.get());
    auto* homeView =
        static_cast<platform::pages::View<HomePagePcState>*>(HomePagePc::create()->build());
    auto route = nav->push(homeView);
    Q_UNUSED(route);
    nav->show();
    return x_desktop_e2e::pumpUntil([&] { return nav->isVisible(); }) ? homeView : nullptr;
  }

  std::vector<PopupCustomMenuItem*> menuItems() {
    std::vector<PopupCustomMenuItem*> out;
    for (QWidget* w : nav->findChildren<QWidget*>())
      if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
        out.push_back(item);
    return out;
  }

  // chen.hao starred, the hub listening and the home on the contact panel: the star list's menu
  // opens his card window; `shown` is the home's view (null when a step failed).
  void openChenHaosCard(platform::pages::View<HomePagePcState>*& shown) {
    shown = nullptr;
    const QString base = testing_support::q(rest().base());
    ZorviNavConfig::leaderurl = base + "/leader";
    ZorviNavConfig::mobileurl = base + "/mobile";
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    ZorviNavConfig::domain = "zorvi.local";
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    platform::async::testing::wait(db.execute(
        "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc, gender) values "
        "('chen.hao', 'chen.hao@zorvi.local', '陈浩', '/Zorvi/研发部/客户端', ?, '1')",
        {(base + "/files/avatar_chen.hao.png").toStdString()}));
    platform::async::testing::wait(db.execute(
        "insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) values "
        "('kStarContact', 'chen.hao@zorvi.local', '1', 0, 0)"));
    startHub();
    registerContactPages();

    // The home on the contact panel, whose first pane is the star list.
    auto* homeView = showHome();
    ASSERT_NE(homeView, nullptr);
    shown = homeView;
    homeView->dispatch(StatusBarActionCreator::setCurrentTabIndex(2));
    QListView* list = nullptr;
    ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] {
      list = nav->findChild<QListView*>("starMarkList");
      return list && list->isVisible() && list->model()->rowCount() == 1;
    }));

    // The row's menu: the card.
    const QPoint row = list->visualRect(list->model()->index(0, 0)).center();
    const QPointF global = list->viewport()->mapToGlobal(QPointF(row));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(row), global, Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(row), global, Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
    PopupCustomMenuItem* detail = nullptr;
    ASSERT_TRUE(x_desktop_e2e::pumpUntil(
        [&] {
          for (auto* item : menuItems())
            if (auto* label = item->findChild<QLabel*>();
                label && label->text() == S::current().my_profile())
              detail = item;
          return detail != nullptr;
        },
        5000));
    detail->handleTap();
  }

  std::unique_ptr<platform::windows::WindowHub> hub;
  std::unique_ptr<platform::navigator::Navigator> nav;
  std::unique_ptr<platform::windows::WidgetWindowShell> shell;
  QStringList asked;
  QStringList answered;
};

TEST_F(UserCardWindowE2e, TheStarListOpensTheCardWindowWhoseSendMessageOpensTheChat) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  platform::pages::View<HomePagePcState>* homeView = nullptr;
  openChenHaosCard(homeView);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(homeView, nullptr);

  const QString title = "Zorvi - UserCardInfoWindow";
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).size() == 1; }));
  const QStringList initialisation{"GET_LOGINED_USER_NAME", "getLocalUserCardInfoFromPC",
                                   "getOpsInfoFromPC", "getStarManStatusFromPC",
                                   "getNetUserCardInfoFromPC"};
  const auto cardCalls = [&] {
    QStringList out;
    for (const QString& n : answered)
      if (initialisation.contains(n))
        out << n;
    return out;
  };
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] {
    return cardCalls().endsWith("getNetUserCardInfoFromPC");
  })) << asked.join(',').toStdString();
  // The window may build its content twice at its start (the theme's first
  // look); the page it shows asks the five once, one after the other.
  const QStringList calls = cardCalls();
  EXPECT_EQ(calls.mid(calls.size() - 5), initialisation) << calls.join(',').toStdString();
  EXPECT_EQ(calls.count("getNetUserCardInfoFromPC"), 1);
  const QString window = x_desktop_e2e::windows(title)[0];
  const QRect frame = x_desktop_e2e::geometry(window);
  EXPECT_EQ(frame.size(), QSize(400, 600));
  // The card draws its answers; then the picture.
  x_desktop_e2e::pumpUntil([] { return false; }, 1500);
  x_desktop_e2e::shot("user-card-window.png");

  // "发送消息" at the foot of the card.
  x_desktop_e2e::run("xdotool",
                     {"mousemove", QString::number(frame.x() + frame.width() / 2),
                      QString::number(frame.y() + frame.height() - 24 - 20), "click", "1"});
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return answered.contains("SEND_MESSAGE_FROM_PC"); }));
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).isEmpty(); }))
      << "the card closes after sending";
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] {
    const ConversationPtr open = homeView->context().state().currentDesktopConversation;
    return open && open->id == "chen.hao@zorvi.local";
  }));
  EXPECT_EQ(homeView->context().state().statusBarState.index, 0) << "back on the conversations";
  x_desktop_e2e::pumpUntil([] { return false; }, 800);
  x_desktop_e2e::shot("user-card-window-sent.png");
}

// A colleague's signature that the server hands out with tags, a local picture and a line break:
// the card window shows it as its text, in the card's grey, with no large red letters.
// Picture: <build>/screenshots/user-card-window-markup.png.
TEST_F(UserCardWindowE2e, AColleaguesMarkupSignatureIsShownAsItsText) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  const std::string markup =
      "<b><font color=red size=7>PWNED</font></b><br><img src=\"/some/local/picture.png\">";
  const nlohmann::json user = {
      {"username", "chen.hao"}, {"webname", "陈浩"}, {"nickname", "陈浩"}, {"imageurl", ""},
      {"gender", "1"},          {"mood", markup},    {"V", "1"},           {"type", "U"}};
  rest().route("/package/newapi/domain/get_vcard_info.belmo",
               {{"json",
                 {{"ret", true},
                  {"errcode", 0},
                  {"errmsg", ""},
                  {"data", nlohmann::json::array({{{"domain", "zorvi.local"},
                                                   {"users", nlohmann::json::array({user})}}})}}}});
  platform::pages::View<HomePagePcState>* homeView = nullptr;
  openChenHaosCard(homeView);
  ASSERT_FALSE(HasFatalFailure());
  const QString title = "Zorvi - UserCardInfoWindow";
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).size() == 1; }));
  ASSERT_TRUE(
      x_desktop_e2e::pumpUntil([&] { return answered.contains("getNetUserCardInfoFromPC"); }));
  x_desktop_e2e::pumpUntil([] { return false; }, 1500);
  const QRect frame = x_desktop_e2e::geometry(x_desktop_e2e::windows(title)[0]);
  x_desktop_e2e::shot("user-card-window-markup.png");
  rest().clearRoutes();
  const QImage shot(QString(SUITE_BINARY_DIR) + "/screenshots/user-card-window-markup.png");
  ASSERT_FALSE(shot.isNull());
  const QImage card = shot.copy(frame);
  int red = 0;
  int grey = 0;
  for (int y = 0; y < card.height(); ++y)
    for (int x = 0; x < card.width(); ++x) {
      const QColor c = card.pixelColor(x, y);
      red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
      grey +=
          c.red() < 200 && std::abs(c.red() - c.green()) < 8 && std::abs(c.red() - c.blue()) < 8;
    }
  EXPECT_EQ(red, 0) << "the tags' red letters are painted";
  EXPECT_GT(grey, 0) << "the card drew no text";
}

// 关于 from the rail's avatar menu: the about box, a window process of its own, takes the
// keyboard when it is shown (no window manager gives it), so Escape closes it at once; opened
// again, its × in the top right corner closes it. Pictures: <build>/screenshots/about-window.png.
TEST_F(UserCardWindowE2e, TheAboutBoxTakesTheKeyboardAndClosesByEscapeAndByItsCross) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  startHub();
  ASSERT_NE(showHome(), nullptr);
  const QString title = "Zorvi - AboutWindowWindow";
  // The avatar's menu, clicked on the display; its last row is 关于.
  const auto openAbout = [&]() -> QString {
    QWidget* avatar = nav->findChild<QWidget*>("statusBarAvatar");
    if (!avatar)
      return {};
    const QPoint at = avatar->mapToGlobal(avatar->rect().center());
    x_desktop_e2e::run(
        "xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    // Its rows: own profile, update check, logout, about.
    std::vector<PopupCustomMenuItem*> rows;
    x_desktop_e2e::pumpUntil(
        [&] {
          rows = menuItems();
          return rows.size() == 4 && rows[3]->isVisible();
        },
        5000);
    if (rows.size() != 4)
      return {};
    PopupCustomMenuItem* about = rows[3];
    const QPoint row = about->mapToGlobal(about->rect().center());
    x_desktop_e2e::run(
        "xdotool", {"mousemove", QString::number(row.x()), QString::number(row.y()), "click", "1"});
    x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).size() == 1; });
    const QStringList shown = x_desktop_e2e::windows(title);
    return shown.size() == 1 ? shown.front() : QString();
  };
  const auto focused = [] { return x_desktop_e2e::run("xdotool", {"getwindowfocus"}); };

  // Shown, it has the keyboard: Escape, typed with the pointer away from every window, closes it.
  const QString about = openAbout();
  ASSERT_FALSE(about.isEmpty()) << asked.join(',').toStdString();
  EXPECT_TRUE(x_desktop_e2e::pumpUntil([&] { return focused() == about; }, 10000))
      << "the keyboard is with " << focused().toStdString() << ", not the about box "
      << about.toStdString();
  x_desktop_e2e::run("xdotool", {"mousemove", "1590", "990"});
  x_desktop_e2e::run("xdotool", {"key", "Escape"});
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).isEmpty(); }))
      << "Escape closes the about box";

  // Again: its × (28 x 28, 8 in from the top right corner) closes it.
  const QString again = openAbout();
  ASSERT_FALSE(again.isEmpty());
  const QRect frame = x_desktop_e2e::geometry(again);
  EXPECT_EQ(frame.size(), QSize(400, 230));
  x_desktop_e2e::pumpUntil([] { return false; }, 800);  // drawn
  x_desktop_e2e::shot("about-window.png");
  x_desktop_e2e::run("xdotool", {"mousemove", QString::number(frame.x() + frame.width() - 8 - 14),
                                 QString::number(frame.top() + 8 + 14), "click", "1"});
  EXPECT_TRUE(x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).isEmpty(); }))
      << "the × closes the about box";
}

}  // namespace
