// The hover label's tip on a hand-driven clock: 0.5 s, then a check every 0.3 s.
#include "app/hover_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include "app/hover_button.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"

namespace lumora::app {
namespace {

// A shown window on a hand-driven clock.
class HoverLabelTip : public testing::Test {
 protected:
  HoverLabelTip() {
    window.resize(400, 300);
    window.show();
  }

 private:
  // The main looper is made before the hand clock is installed.
  bool looperMade_ = (baseadapter::GetMainLoop(), true);

 protected:
  platform::ManualClock clock;
  platform::ScopedClock scoped{&clock};
  QWidget window;
};

TEST_F(HoverLabelTip, ShownOnceThePointerRestsHiddenWhenItMovesOrLeaves) {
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
  // A window of its own, not cut by the label's: 2 right of the pointer, 24 below it.
  EXPECT_TRUE(tip->isWindow());
  EXPECT_EQ(tip->parentWidget(), nullptr);
  EXPECT_EQ(tip->geometry(), QRect(pointer + QPoint(2, 24), QSize(tip->getViewWidth(), 22)));
  EXPECT_EQ(tip->tipsString(), "会议室一号屏幕的全名");
  EXPECT_EQ(tip->windowTitle(), "会议室一号屏幕的全名");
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

// Near the screen's edges the tip stays inside the screen: left of the right edge, above the
// pointer at the bottom.
TEST_F(HoverLabelTip, LiesInsideTheScreen) {
  auto* label = new DKWHoverLabel(&window);
  label->setGeometry(10, 10, 100, 20);
  const QString text = QStringLiteral("会议室一号屏幕的全名，长得放不进工具条");
  label->setHoverTips(text);
  const QRect screen = window.screen()->geometry();
  const int w = label->hoverTipsView()->getViewWidth();
  const struct {
    const char* name;
    QPoint pointer;
    QRect expected;
  } cases[] = {
      {"inside", screen.topLeft() + QPoint(50, 40),
       QRect(screen.topLeft() + QPoint(52, 64), QSize(w, 22))},
      {"at the right edge", QPoint(screen.right() - 5, screen.top() + 10),
       QRect(QPoint(screen.right() + 1 - w, screen.top() + 34), QSize(w, 22))},
      {"at the bottom edge", QPoint(screen.left() + 50, screen.bottom() - 5),
       QRect(QPoint(screen.left() + 52, screen.bottom() - 5 - 2 - 21), QSize(w, 22))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QPoint pointer = c.pointer;
    label->setPointerSource([&] { return pointer; });
    label->mouseEntered();
    clock.Advance(DKWHoverLabel::kShowDelayMs + 2 * DKWHoverLabel::kCheckIntervalMs);
    ASSERT_TRUE(label->tipShown());
    const QRect shown = label->hoverTipsView()->geometry();
    EXPECT_EQ(shown, c.expected);
    EXPECT_TRUE(screen.contains(shown));
    label->mouseExited();
    EXPECT_FALSE(label->tipShown());
  }
}

}  // namespace
}  // namespace lumora::app
