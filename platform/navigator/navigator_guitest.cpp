#include "platform/async/clock.h"
#include "platform/navigator/navigator.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

using namespace platform::navigator;
using platform::async::Clock;
using platform::async::ManualClock;

namespace {

// Awaits a push and records how it ended.
struct Outcome {
  bool ended = false;
  QVariant value;
};

class NavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setCurrent(&clock);
    nav = std::make_unique<Navigator>();
    nav->resize(800, 600);
    nav->setRouteFactory([this](const RouteSettings& s) -> QWidget* {
      if (s.name == "missing")
        return nullptr;
      built.push_back(s);
      auto* page = new QLabel(s.name);
      page->setObjectName(s.name);
      return page;
    });
    nav->show();
  }
  void TearDown() override {
    nav.reset();
    Clock::setCurrent(nullptr);
  }
  void pump() {
    QApplication::processEvents();
    // Deferred deletes wait for a loop level that the test does not run.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Keeps the coroutine lambdas alive for as long as their tasks run.
  std::shared_ptr<Outcome> track(QCoro::Task<QVariant> task) {
    auto out = std::make_shared<Outcome>();
    auto body = std::make_shared<std::function<QCoro::Task<>()>>();
    *body = [out, t = std::make_shared<QCoro::Task<QVariant>>(std::move(task))]() -> QCoro::Task<> {
      out->value = co_await std::move(*t);
      out->ended = true;
    };
    bodies.push_back(body);
    tasks.push_back((*body)());
    return out;
  }

  ManualClock clock;
  std::unique_ptr<Navigator> nav;
  std::vector<RouteSettings> built;
  std::vector<std::shared_ptr<std::function<QCoro::Task<>()>>> bodies;
  std::vector<QCoro::Task<>> tasks;
};

TEST_F(NavigatorTest, PushAndPopWithAResult) {
  auto home = track(nav->pushNamed("page/homePagePc"));
  auto card = track(nav->pushNamed("page/userCardPage", {{"jid", "a@b"}}));
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[1].arguments.value("jid"), "a@b");  // arguments reach the route as given
  EXPECT_EQ(nav->routeNames(), (QStringList{"page/homePagePc", "page/userCardPage"}));
  EXPECT_EQ(nav->currentArguments().value("jid"), "a@b");
  QPointer<QWidget> homeW = nav->findChild<QWidget*>("page/homePagePc");
  QPointer<QWidget> cardW = nav->currentWidget();
  EXPECT_FALSE(homeW->isVisible());  // a page hides the page below
  EXPECT_TRUE(cardW->isVisible());
  EXPECT_EQ(cardW->geometry(), nav->rect());

  EXPECT_TRUE(nav->pop(QString("picked")));
  EXPECT_TRUE(card->ended);
  EXPECT_EQ(card->value, QVariant(QString("picked")));
  EXPECT_FALSE(home->ended);
  EXPECT_TRUE(homeW->isVisible());
  pump();
  EXPECT_TRUE(cardW.isNull());  // freed on the loop

  EXPECT_FALSE(nav->pop());  // the last route stays
  EXPECT_EQ(nav->depth(), 1);
  EXPECT_THROW(nav->pushNamed("missing"), UnknownRouteError);
  EXPECT_EQ(nav->depth(), 1);
}

TEST_F(NavigatorTest, PopupRoutesCompleteWithTheChosenValueOrNullOnTheBarrier) {
  nav->pushNamed("page/homePagePc");
  QPointer<QWidget> home = nav->currentWidget();

  auto* menu = new QPushButton("Copy");
  menu->setFixedSize(120, 40);
  RouteOptions popup;
  popup.popup = true;
  popup.position = QPoint(50, 60);
  auto chosen = track(nav->push(menu, popup));
  QObject::connect(menu, &QPushButton::clicked, [this, menu] { nav->popRoute(menu, "copy"); });
  EXPECT_TRUE(home->isVisible());  // a popup leaves the page below in sight
  EXPECT_EQ(menu->geometry(), QRect(50, 60, 120, 40));
  QTest::mouseClick(menu, Qt::LeftButton);
  EXPECT_TRUE(chosen->ended);
  EXPECT_EQ(chosen->value, QVariant(QString("copy")));

  // A centred dialog dismissed by a click outside it.
  auto* dialog = new QLabel("Sure?");
  dialog->setFixedSize(200, 100);
  RouteOptions d;
  d.popup = true;
  auto dismissed = track(nav->push(dialog, d));
  EXPECT_EQ(dialog->geometry(), QRect(300, 250, 200, 100));
  QWidget* outside = nav->childAt(10, 10);
  ASSERT_NE(outside, nullptr);
  ASSERT_NE(outside, home.data());  // the barrier covers the page
  QTest::mouseClick(outside, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(dismissed->ended);
  EXPECT_FALSE(dismissed->value.isValid());
  EXPECT_EQ(nav->depth(), 1);

  // Without barrier dismissal, the click does nothing.
  auto* modal = new QLabel("Wait");
  RouteOptions m;
  m.popup = true;
  m.barrierDismissible = false;
  auto kept = track(nav->push(modal, m));
  QTest::mouseClick(nav->childAt(5, 5), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(kept->ended);
  EXPECT_EQ(nav->depth(), 2);
}

TEST_F(NavigatorTest, EscapeAndAClickAnywhereElseInTheWindowCloseADismissiblePopup) {
  // A window with a side bar beside a navigator, and an Escape shortcut of its
  // own as the client's windows have.
  QWidget window;
  window.resize(900, 600);
  auto* row = new QHBoxLayout(&window);
  auto* side = new QPushButton("rail");
  int sideClicks = 0;
  QObject::connect(side, &QPushButton::clicked, [&sideClicks] { ++sideClicks; });
  row->addWidget(side);
  auto* inner = new Navigator;
  row->addWidget(inner, 1);
  int windowEscapes = 0;
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, [&windowEscapes] { ++windowEscapes; });
  auto base = track(inner->push(new QLabel("page")));
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  auto open = [&](bool dismissible) {
    auto* menu = new QWidget;
    menu->setFixedSize(160, 80);
    auto* field = new QLineEdit(menu);
    RouteOptions o;
    o.popup = true;
    o.barrierDismissible = dismissible;
    auto shown = track(inner->push(menu, o));
    field->setFocus();
    return std::make_pair(shown, field);
  };

  // Escape in a field of the menu closes the menu, not the window.
  auto [first, field] = open(true);
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(first->ended);
  EXPECT_FALSE(first->value.isValid());
  EXPECT_EQ(windowEscapes, 0);
  EXPECT_EQ(inner->depth(), 1);
  pump();

  // Escape with the focus left beside the menu closes the menu first too.
  {
    auto [menu, unused] = open(true);
    side->setFocus();
    QTest::keyClick(side, Qt::Key_Escape);
    EXPECT_TRUE(menu->ended);
    EXPECT_EQ(windowEscapes, 0);
    pump();
  }

  // A click inside the menu keeps it; a click on the side bar, outside the
  // navigator and its barrier, closes it and goes no further.
  auto [second, field2] = open(true);
  QTest::mouseClick(field2, Qt::LeftButton);
  EXPECT_FALSE(second->ended);
  QTest::mouseClick(side, Qt::LeftButton);
  EXPECT_TRUE(second->ended);
  EXPECT_EQ(sideClicks, 0);
  pump();
  QTest::mouseClick(side, Qt::LeftButton);
  EXPECT_EQ(sideClicks, 1) << "with no menu open the click reaches the side bar";

  // A popup that must be answered stays: Escape is the window's again.
  auto [modal, field3] = open(false);
  QTest::keyClick(field3, Qt::Key_Escape);
  QTest::mouseClick(side, Qt::LeftButton);
  EXPECT_FALSE(modal->ended);
  EXPECT_EQ(windowEscapes, 1);
  EXPECT_EQ(sideClicks, 2);
}

TEST_F(NavigatorTest, AFixedSizePopupLargerThanTheNavigatorFitsAndTakesItsSizeAgain) {
  track(nav->pushNamed("page/homePagePc"));
  // Its layout hints at less than its fixed size, as a picker's list does.
  auto* picker = new QWidget;
  auto* column = new QVBoxLayout(picker);
  column->addWidget(new QLabel("rows"));
  picker->setFixedSize(480, 700);
  ASSERT_LT(picker->sizeHint().height(), 700);
  RouteOptions o;
  o.popup = true;
  track(nav->push(picker, o));
  struct Case {
    QSize navigator;
    QRect shown;
  } cases[] = {
      {{800, 600}, {160, 0, 480, 600}},
      {{800, 900}, {160, 100, 480, 700}},
      {{800, 500}, {160, 0, 480, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.navigator.height());
    nav->resize(c.navigator);
    pump();
    EXPECT_EQ(picker->geometry(), c.shown);
    EXPECT_TRUE(nav->rect().contains(picker->geometry())) << "nothing of it lies outside";
  }
}

TEST_F(NavigatorTest, ReplaceAllAndRemoveUntilEndTheRemovedRoutesWithNull) {
  auto splash = track(nav->pushNamed("page/spalshPage"));
  auto home = track(nav->pushNamed("page/homePagePc"));
  auto conv = track(nav->pushNamed("page/conversationPage"));
  auto search = track(nav->pushNamed("page/searchPage"));

  auto conv2 =
      track(nav->pushNamedAndRemoveUntil("page/conversationPage", {{"id", 2}}, "page/homePagePc"));
  EXPECT_EQ(nav->routeNames(),
            (QStringList{"page/spalshPage", "page/homePagePc", "page/conversationPage"}));
  EXPECT_TRUE(conv->ended && search->ended);
  EXPECT_FALSE(conv->value.isValid());
  EXPECT_FALSE(home->ended);

  // An unknown `until` name removes everything, like replaceAll.
  auto login = track(nav->replaceAll("page/loginPage"));
  EXPECT_EQ(nav->routeNames(), QStringList{"page/loginPage"});
  EXPECT_TRUE(splash->ended && home->ended && conv2->ended);
  EXPECT_FALSE(login->ended);
  EXPECT_TRUE(nav->currentWidget()->isVisible());

  auto next = track(nav->pushReplacementNamed("page/homePagePc", {}, 5));
  EXPECT_TRUE(login->ended);
  EXPECT_EQ(login->value, QVariant(5));
  EXPECT_EQ(nav->routeNames(), QStringList{"page/homePagePc"});

  nav->pushNamed("a");
  nav->pushNamed("b");
  nav->pushNamed("c");
  nav->popUntil("a");
  EXPECT_EQ(nav->routeNames(), (QStringList{"page/homePagePc", "a"}));
  EXPECT_FALSE(next->ended);

  nav.reset();  // a navigator that goes ends its open routes with null
  EXPECT_TRUE(next->ended);
}

TEST_F(NavigatorTest, OverlayToastFloatsAboveRoutesAndGoesOnTheClock) {
  nav->pushNamed("page/homePagePc");
  auto* toast = new QLabel("Saved");
  toast->setFixedSize(100, 30);
  QPointer<QWidget> t = toast;
  nav->insertOverlay(toast, std::nullopt, 2000);
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->geometry(), QRect(350, 285, 100, 30));  // centred
  EXPECT_EQ(nav->childAt(400, 300), toast);

  nav->pushNamed("page/searchPage");  // a later page stays below the toast
  EXPECT_EQ(nav->childAt(400, 300), toast);
  EXPECT_EQ(nav->overlayEntries(), std::vector<QWidget*>{toast});

  clock.advance(1999);
  EXPECT_TRUE(toast->isVisible());
  clock.advance(1);
  EXPECT_TRUE(nav->overlayEntries().empty());
  pump();
  EXPECT_TRUE(t.isNull());

  // An anchored panel stays until removed.
  auto* panel = new QLabel("panel");
  panel->setFixedSize(50, 50);
  nav->insertOverlay(panel, QPoint(10, 20));
  EXPECT_EQ(panel->geometry(), QRect(10, 20, 50, 50));
  clock.advance(100000);
  EXPECT_EQ(nav->overlayEntries().size(), 1u);
  nav->removeOverlay(panel);
  EXPECT_TRUE(nav->overlayEntries().empty());
}

// Two toasts at once (a join's outcome beside the notification permission's reminder) stand one
// above the other in the middle instead of one over the other; the one left re-centres.
TEST_F(NavigatorTest, ToastsShownTogetherStandInACentredColumn) {
  nav->pushNamed("page/homePagePc");
  auto* first = new QLabel("请打开通知，以免影响消息提醒");
  first->setFixedSize(200, 40);
  auto* second = new QLabel("加入群成功");
  second->setFixedSize(100, 30);
  nav->insertOverlay(first, std::nullopt, 2000);
  clock.advance(500);
  nav->insertOverlay(second, std::nullopt, 2000);
  // 40 + 8 + 30 = 78 high in all, centred in 600: from 261 down.
  EXPECT_EQ(first->geometry(), QRect(300, 261, 200, 40));
  EXPECT_EQ(second->geometry(), QRect(350, 309, 100, 30));
  EXPECT_FALSE(first->geometry().intersects(second->geometry()));
  // An anchored panel keeps its place and takes no room in the column.
  auto* panel = new QLabel("panel");
  panel->setFixedSize(50, 50);
  nav->insertOverlay(panel, QPoint(10, 20));
  EXPECT_EQ(first->geometry().top(), 261);
  EXPECT_EQ(panel->geometry(), QRect(10, 20, 50, 50));

  clock.advance(1500);  // the first one's time is up
  EXPECT_EQ(nav->overlayEntries().size(), 2u);
  EXPECT_EQ(second->geometry(), QRect(350, 285, 100, 30));
  nav->removeOverlay(panel);
}

TEST_F(NavigatorTest, CodeFindsItsNavigatorOrTheRootOne) {
  setRootNavigator(nullptr);
  EXPECT_FALSE(hasRootNavigator());
  EXPECT_THROW(rootNavigator(), std::logic_error);
  nav->pushNamed("page/homePagePc");
  auto* inner = new QLabel(nav->currentWidget());
  EXPECT_EQ(Navigator::of(inner), nav.get());
  QLabel stray;
  EXPECT_EQ(Navigator::of(&stray), nullptr);
  setRootNavigator(nav.get());
  EXPECT_EQ(&rootNavigator(), nav.get());
  EXPECT_EQ(Navigator::of(&stray), nav.get());
  EXPECT_EQ(Navigator::of(nullptr), nav.get());
  nav.reset();
  EXPECT_FALSE(hasRootNavigator());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

TEST_F(NavigatorTest, BackRequestsAskTheTopRoutesScopes) {
  auto* page = new QWidget;
  bool refuse = true;
  int asked = 0;
  auto* inner = new QWidget(page);
  new WillPopScope(
      [&] {
        ++asked;
        return !refuse;
      },
      inner);
  auto home = track(nav->pushNamed("home"));
  auto below = track(nav->pushNamed("below"));
  auto top = track(nav->push(page));
  pump();
  ASSERT_EQ(nav->depth(), 3);
  EXPECT_FALSE(nav->maybePop(7));
  EXPECT_EQ(nav->depth(), 3);
  EXPECT_FALSE(top->ended);
  EXPECT_EQ(asked, 1);
  refuse = false;
  EXPECT_TRUE(nav->maybePop(7));
  pump();
  EXPECT_TRUE(top->ended);
  EXPECT_EQ(top->value, QVariant(7));
  // A route without scopes goes at once; the last route never does.
  EXPECT_TRUE(nav->maybePop());
  pump();
  EXPECT_TRUE(below->ended);
  EXPECT_FALSE(nav->maybePop());
  EXPECT_EQ(nav->depth(), 1);
  EXPECT_EQ(asked, 2);
}

}  // namespace
