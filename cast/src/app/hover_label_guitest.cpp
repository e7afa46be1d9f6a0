// The hover label's tip on a hand-driven clock: 0.5 s, then a check every 0.3 s.
#include "app/hover_label.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "app/hover_button.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"

namespace lumora::app {
namespace {

TEST(HoverLabelTip, ShownOnceThePointerRestsHiddenWhenItMovesOrLeaves) {
  baseadapter::GetMainLoop();  // the main looper is made before the hand clock is installed
  platform::ManualClock clock;
  platform::ScopedClock scoped(&clock);
  QWidget window;
  window.resize(400, 300);
  window.show();
  auto* super = new QWidget(&window);
  super->setGeometry(10, 10, 300, 200);
  auto* label = new DKWHoverLabel(super);
  label->setGeometry(10, 10, 100, 20);
  QPoint pointer = window.mapToGlobal(QPoint(50, 40));
  label->setPointerSource([&] { return pointer; });
  label->setHoverTips("会议室一号屏幕的全名");

  label->mouseEntered();
  clock.Advance(300);
  label->mouseEntered();  // a second entry within the delay: still one pending call
  clock.Advance(499);
  EXPECT_FALSE(label->checkTimerRunning());
  clock.Advance(1);
  EXPECT_TRUE(label->checkTimerRunning());
  EXPECT_EQ(clock.ArmedTimers(), 1u);
  clock.Advance(300);  // first check: no earlier position to compare with
  EXPECT_FALSE(label->tipShown());
  clock.Advance(300);  // rested through one interval
  ASSERT_TRUE(label->tipShown());
  DKWHoverTipsView* tip = label->hoverTipsView();
  EXPECT_EQ(tip->parentWidget(), &window);
  EXPECT_EQ(tip->geometry(), QRect(52, 64, tip->getViewWidth(), 22));
  pointer += QPoint(5, 0);
  clock.Advance(300);  // moved: hidden
  EXPECT_FALSE(label->tipShown());
  clock.Advance(300);  // rests again
  EXPECT_TRUE(label->tipShown());
  label->onShowToolTip();  // a running check timer is never doubled
  EXPECT_EQ(clock.ArmedTimers(), 1u);
  label->mouseExited();
  EXPECT_FALSE(label->tipShown());
  EXPECT_FALSE(label->checkTimerRunning());
  EXPECT_EQ(clock.ArmedTimers(), 0u);
  clock.Advance(1000);
  EXPECT_FALSE(label->tipShown());
}

}  // namespace
}  // namespace lumora::app
