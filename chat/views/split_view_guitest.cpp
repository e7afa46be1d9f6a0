#include "views/page_storage.h"
#include "views/scroll_detector.h"
#include "views/split_view.h"

#include "testing/widget_app.h"

#include "platform/async/clock.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

class Layouts : public ::testing::Test {
 protected:
  void SetUp() override { platform::async::Clock::setCurrent(&clock); }
  void TearDown() override { platform::async::Clock::setCurrent(nullptr); }
  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  platform::async::ManualClock clock;
};

TEST_F(Layouts, SplitViewPanesAndGripAndWhichDragsItTakes) {
  using M = SplitViewMode;
  auto h = SplitView::layoutFor(M::Horizontal, {1000, 600}, 300, 2, 0);
  EXPECT_EQ(h.first, QRectF(0, 0, 299, 600));
  EXPECT_EQ(h.grip, QRectF(299, 0, 2, 600));
  EXPECT_EQ(h.second, QRectF(301, 0, 699, 600));
  auto v = SplitView::layoutFor(M::Vertical, {400, 600}, 550, 1, 100);
  EXPECT_EQ(v.first, QRectF(0, 0, 400, 500)) << "at most height - endPositionLimit";
  EXPECT_EQ(v.grip, QRectF(0, 500, 400, 1));
  EXPECT_EQ(v.second, QRectF(0, 501, 400, 99));

  struct Case {
    M mode;
    double q, limit, limitMax, endLimit;
    bool taken;
  };
  const Case cases[] = {
      {M::Horizontal, 310, 300, 20, 0, false},  // the default max: never moves
      {M::Horizontal, 10, 300, 20, 0, false},
      {M::Horizontal, 300, 300, 450, 0, false},  // both ends excluded
      {M::Horizontal, 301, 300, 450, 0, true},
      {M::Horizontal, 449, 300, 450, 0, true},
      {M::Horizontal, 450, 300, 450, 0, false},
      {M::Horizontal, 750, 300, 2000, 0, false},  // closer than 300 to the end
      {M::Vertical, 450, 200, 2000, 100, true},
      {M::Vertical, 520, 200, 2000, 100, false},  // within 100 of the bottom
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitView::accepts(c.mode, {1000, 600}, c.q, c.limit, c.limitMax, c.endLimit),
              c.taken)
        << c.q;

  std::vector<double> reported;
  SplitView view(new QWidget, 2, 320, 300, new QWidget, M::Horizontal,
                 {.positionLimitMax = 450,
                  .endPositionLimit = {},
                  .onWeightChanged = [&](double w) { reported.push_back(w); },
                  .gripColor = {},
                  .key = {}});
  view.resize(1000, 600);
  view.dragTo(400);
  view.dragTo(200);  // ignored
  view.dragTo(400);  // where it is: not reported again
  EXPECT_EQ(view.weight(), 400);
  EXPECT_EQ(reported, std::vector<double>{400});
  EXPECT_EQ(view.grip()->geometry(), QRect(399, 0, 2, 600));
}

TEST_F(Layouts, SplitViewKeepsTheLastReportedPositionInItsPage) {
  using M = SplitViewMode;
  std::vector<double> reported;
  auto make = [&](QWidget* page, double initial, const QString& key) {
    SplitView::Options o;
    o.positionLimitMax = 450;
    o.onWeightChanged = [&](double w) { reported.push_back(w); };
    o.key = key;
    auto* view =
        new SplitView(new QWidget, 2, initial, 300, new QWidget, M::Horizontal, std::move(o), page);
    view->resize(1000, 600);
    return view;
  };
  QWidget page;
  SplitView* view = make(&page, 320, "chatSplit");
  view->dragTo(400);
  EXPECT_EQ(reported, std::vector<double>{400});
  EXPECT_EQ(PageStorageBucket::of(view).readState("chatSplit"), QVariant(400.0));

  // The owner rebuilds with the position it was told: the divider is there
  // and a drag that ends at it is not reported again.
  delete view;
  view = make(&page, 400, "chatSplit");
  EXPECT_EQ(view->weight(), 400);
  view->dragTo(400);
  EXPECT_EQ(reported, std::vector<double>{400});
  view->dragTo(410);
  EXPECT_EQ(reported, (std::vector<double>{400, 410}));

  // Another page, or no key, keeps nothing of this one.
  QWidget other;
  SplitView* elsewhere = make(&other, 320, "chatSplit");
  EXPECT_FALSE(PageStorageBucket::of(elsewhere).readState("chatSplit"));
  SplitView* unkeyed = make(&page, 320, "");
  unkeyed->dragTo(420);
  EXPECT_EQ(reported.back(), 420);
  EXPECT_EQ(reported.size(), 3u);
  EXPECT_EQ(PageStorageBucket::of(&page).readState("chatSplit"), QVariant(410.0));
}

TEST_F(Layouts, ScrollDetectorReportsOncePerBurst) {
  std::vector<ScrollDirection> seen;
  ScrollDetector d(new QWidget, [&](ScrollDirection s) { seen.push_back(s); });
  for (int i = 0; i < 10; ++i) {
    d.wheel(30);  // a wheel scroll down: reports up
    clock.advance(50);
  }
  EXPECT_EQ(seen, std::vector<ScrollDirection>{ScrollDirection::up});
  clock.advance(250 - 50);
  EXPECT_FALSE(d.ignoring());
  d.panZoom(12);  // a trackpad pan with positive delta: reports down
  d.panZoom(-12);
  EXPECT_EQ(seen, (std::vector<ScrollDirection>{ScrollDirection::up, ScrollDirection::down}));
  clock.advance(199);
  EXPECT_TRUE(d.ignoring());
  clock.advance(1);
  d.wheel(-5);
  EXPECT_EQ(seen.back(), ScrollDirection::down);
}

}  // namespace
