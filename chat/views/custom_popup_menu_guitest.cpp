// The custom popup menu as a user meets it: where it opens, how high its
// entries are, and what it completes with when an entry is tapped or when it
// closes another way.
#include "views/custom_popup_menu.h"

#include "testing/widget_app.h"

#include "platform/async/clock.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using platform::navigator::Navigator;

struct Outcome {
  bool ended = false;
  QVariant value;
};

class PopupMenu : public ::testing::Test {
 public:
  // The process's one application object: a fixture's own would be a second
  // one beside it, and Qt keeps some widget globals (the gesture manager that
  // a scroll area's viewport registers with) in the first application while
  // parenting them to the newest: deleted with this fixture's application,
  // they dangle for the next scroll area.
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  void SetUp() override {
    platform::async::Clock::setCurrent(&clock);
    nav = std::make_unique<Navigator>();
    nav->resize(800, 600);
    page = new QWidget;
    pageTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(page));
    nav->show();
  }
  void TearDown() override {
    nav.reset();
    platform::async::Clock::setCurrent(nullptr);
  }
  void pump() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Opens a menu of "copy" and "delete" at (x, y) and records how it ends.
  std::shared_ptr<Outcome> open(double x, double y) {
    auto out = std::make_shared<Outcome>();
    auto* copy = new QLabel("copy");
    copy->setFixedHeight(30);
    auto* del = new QLabel("delete");
    del->setFixedHeight(30);
    std::vector<PopupCustomMenuEntry*> items{
        new PopupCustomMenuItem(QStringLiteral("copy"), copy, QMargins(8, 0, 8, 0)),
        new PopupCustomMenuItem(QStringLiteral("delete"), del, QMargins(8, 0, 8, 0), true, 60)};
    auto body = std::make_shared<std::function<QCoro::Task<>()>>();
    QWidget* context = page;
    const RelativeRect at{x, y, 999999, 999999};
    *body = [out, context, items, at]() -> QCoro::Task<> {
      const MenuShape shape{5};
      QVariant v = co_await showCustomMenu(context, items, at, shape);
      out->value = v;
      out->ended = true;
    };
    bodies.push_back(body);
    tasks.push_back((*body)());
    pump();
    return out;
  }
  std::vector<PopupCustomMenuItem*> entries() const {
    std::vector<PopupCustomMenuItem*> out;
    for (QWidget* w : nav->currentWidget()->findChildren<QWidget*>())
      if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
        out.push_back(item);
    return out;
  }

  platform::async::ManualClock clock;
  std::unique_ptr<Navigator> nav;
  QWidget* page = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> pageTask;
  std::vector<std::shared_ptr<std::function<QCoro::Task<>()>>> bodies;
  std::vector<QCoro::Task<>> tasks;
};

TEST_F(PopupMenu, TappedEntryGivesItsValueAndEntriesAreFortyFourHigh) {
  auto out = open(780, 100);  // 20 from the right edge
  ASSERT_EQ(nav->depth(), 2);
  QWidget* panel = nav->currentWidget();
  ASSERT_EQ(panel->objectName(), "popupMenuPanel");
  EXPECT_EQ(panel->width(), 112);
  EXPECT_EQ(panel->pos(), QPoint(800 - 112 - 8, 100)) << "moved left, not at the pointer";
  const auto items = entries();
  ASSERT_EQ(items.size(), 2u);
  for (PopupCustomMenuItem* item : items)
    EXPECT_EQ(item->geometry().height(), 44) << item->value.toString().toStdString();
  EXPECT_EQ(panel->height(), 88);
  QTest::mouseClick(items[1], Qt::LeftButton, {}, items[1]->rect().center());
  pump();
  EXPECT_TRUE(out->ended);
  EXPECT_EQ(out->value, QVariant(QStringLiteral("delete")));
  EXPECT_EQ(nav->depth(), 1);
}

TEST_F(PopupMenu, ClosingWithoutAChoiceGivesNull) {
  auto popped = open(100, 590);  // near the bottom: moved up
  EXPECT_EQ(nav->currentWidget()->pos(), QPoint(100, 600 - 8 - 88));
  nav->pop();
  pump();
  EXPECT_TRUE(popped->ended);
  EXPECT_TRUE(popped->value.isNull());

  auto outside = open(100, 100);
  ASSERT_EQ(nav->depth(), 2);
  QWidget* barrier = nav->childAt(600, 500);
  ASSERT_NE(barrier, nullptr);
  ASSERT_NE(barrier, nav->currentWidget());
  QTest::mouseClick(barrier, Qt::LeftButton, {}, barrier->mapFrom(nav.get(), QPoint(600, 500)));
  pump();
  EXPECT_TRUE(outside->ended);
  EXPECT_TRUE(outside->value.isNull());
  EXPECT_EQ(nav->depth(), 1);
}

}  // namespace
