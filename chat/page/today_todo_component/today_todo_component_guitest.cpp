// The to-do banner offscreen: its count text, and its tap handing the status bar's to-do action
// to the page it sits in.
#include "page/today_todo_component/today_todo_component.h"

#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "testing/qt_test_support.h"
#include "testing/widget_app.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

struct TtHostState {
  TodayTodoState banner;
  int todoTaps = 0;
};

class TtHostView : public platform::pages::View<TtHostState> {
 public:
  void build() override {
    auto* l = new QVBoxLayout(this);
    l->addWidget(slot("todayTodo"));
  }
  void render(const TtHostState&) override {}
};

TEST(TodayTodoBanner, ShowsTheCountUpTo99AndThen99Plus) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  for (const Case& c : {Case{0, "今日有0项待办任务"}, Case{99, "今日有99项待办任务"},
                        Case{100, "今日有99+项待办任务"}, Case{2500, "今日有99+项待办任务"}})
    EXPECT_EQ(TodayTodoComponent::text(c.count), QString::fromUtf8(c.text)) << c.count;
}

TEST(TodayTodoBanner, ATapAsksForTheTodoTab) {
  testing_support::widgetApp();
  auto page = std::make_shared<platform::pages::Page<TtHostState>>();
  page->initState = [](const QVariantMap&) {
    TtHostState s;
    s.banner.todayTodoCount = 7;
    return s;
  };
  page->addSlot<TodayTodoState>("todayTodo", TodayTodoComponent::create(),
                                {[](const TtHostState& s) { return s.banner; },
                                 [](TtHostState& s, const TodayTodoState& t) { s.banner = t; }});
  page->reducers.on(StatusBarAction::toTodoTab,
                    [](const TtHostState& s, const platform::pages::Action&) {
                      TtHostState n = s;
                      ++n.todoTaps;
                      return n;
                    });
  page->view = platform::pages::viewOf<TtHostState, TtHostView>();
  std::unique_ptr<platform::pages::View<TtHostState>> view(page->build());
  view->resize(320, 60);
  view->show();
  testing_support::settle(10);
  auto* banner = view->findChild<QWidget*>(QStringLiteral("todayTodo"));
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->height(), 36);
  EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("todayTodoText"))->text(),
            QStringLiteral("今日有7项待办任务"));
  QTest::mouseClick(banner, Qt::LeftButton);
  EXPECT_EQ(view->context().state().todoTaps, 1);
}

}  // namespace
