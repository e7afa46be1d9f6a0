// The list helpers: the flash of a message jumped to (on a driven clock), the
// hover colour, the back request that takes the list's overlay entry down, and
// how lists scroll.
#include "views/color_change_animation.h"
#include "views/custom_scroll_behavior.h"
#include "views/mouse_region_hover_widget.h"
#include "views/overlay_entry_manage.h"

#include "testing/widget_app.h"

#include "platform/async/clock.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QTouchEvent>

#include <gtest/gtest.h>

namespace {

using platform::navigator::Navigator;

class ListHelpers : public ::testing::Test {
 protected:
  void SetUp() override { platform::async::Clock::setCurrent(&clock); }
  void TearDown() override { platform::async::Clock::setCurrent(nullptr); }
  static QColor pixel(QWidget& w, int x = 2, int y = 2) {
    return w.grab().toImage().pixelColor(x, y);
  }
  void pump() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  platform::async::ManualClock clock;
};

QColor flash(double t) {
  return ColorChangeAnimation::lerp(QColor::fromRgba(ColorChangeAnimation::kBeginColor),
                                    Qt::transparent, t);
}

TEST_F(ListHelpers, ColourInterpolatesChannelByChannel) {
  struct Case {
    double t;
    QColor want;
  };
  const Case cases[] = {
      {0.0, QColor(191, 191, 191, 255)},
      {0.25, QColor(143, 143, 143, 191)},  // 191.25 and 143.25 truncated
      {0.5, QColor(95, 95, 95, 127)},
      {1.0, QColor(0, 0, 0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(flash(c.t), c.want) << c.t;
}

TEST_F(ListHelpers, TheJumpedToCellFlashesForOneSecondOnTheClock) {
  ColorChangeAnimation cell("m1", "m1", QColor::fromRgba(ColorChangeAnimation::kBeginColor),
                            Qt::transparent, new QLabel("hello"));
  cell.resize(200, 40);
  EXPECT_TRUE(cell.animating());
  EXPECT_EQ(cell.backgroundColor(), QColor::fromRgba(0xFFBFBFBF));
  EXPECT_EQ(pixel(cell), QColor::fromRgba(0xFFBFBFBF));
  clock.advance(250);
  EXPECT_DOUBLE_EQ(cell.value(), 0.25);
  EXPECT_EQ(cell.backgroundColor(), flash(0.25));
  clock.advance(250);
  EXPECT_EQ(cell.backgroundColor(), flash(0.5));
  clock.advance(500);
  EXPECT_FALSE(cell.animating());
  EXPECT_EQ(cell.backgroundColor().alpha(), 0);
  EXPECT_EQ(clock.pending(), 0u) << "no frames after the end";
  EXPECT_NE(pixel(cell), QColor::fromRgba(0xFFBFBFBF));

  // Another message is highlighted: this cell is reset, not left mid-flash.
  ColorChangeAnimation second("m2", "m1", QColor::fromRgba(0xFFBFBFBF), Qt::transparent, nullptr);
  EXPECT_FALSE(second.animating());
  second.setHighlightId("m2");
  clock.advance(600);
  EXPECT_EQ(second.backgroundColor(), flash(0.6));
  second.setHighlightId("m3");
  EXPECT_FALSE(second.animating());
  EXPECT_EQ(second.backgroundColor().alpha(), 0);
  // Jumped to again: from the beginning.
  second.setHighlightId("m2");
  EXPECT_EQ(second.backgroundColor(), QColor::fromRgba(0xFFBFBFBF));
}

TEST_F(ListHelpers, NoHighlightIsAlwaysTransparent) {
  ColorChangeAnimation cell("", "", QColor::fromRgba(0xFFBFBFBF), Qt::transparent, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cell.backgroundColor().alpha(), 0) << i;
    clock.advance(300);
  }
}

TEST_F(ListHelpers, HoverColourFollowsEnterAndLeave) {
  const QColor hover = QColor::fromRgba(0xFFEDEDED);
  MouseRegionHoverWidget row(new QLabel("row"), hover);
  row.resize(200, 40);
  EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_FALSE(row.hovered());
  EXPECT_NE(pixel(row, 190, 20), hover);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&row, &enter);
  EXPECT_TRUE(row.hovered());
  EXPECT_EQ(pixel(row, 190, 20), hover);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&row, &leave);
  EXPECT_FALSE(row.hovered());
  EXPECT_NE(pixel(row, 190, 20), hover);
}

TEST_F(ListHelpers, BackRequestTakesTheHeldOverlayEntryDownFirst) {
  Navigator nav;
  nav.resize(800, 600);
  nav.setRouteFactory(
      [](const platform::navigator::RouteSettings& s) -> QWidget* { return new QLabel(s.name); });
  auto home = nav.pushNamed("home");
  auto* page = new QWidget;
  auto* manage = new OverlayEntryManage(new QLabel("messages"), page);
  auto chat = nav.push(page);
  nav.show();
  auto* toast = new QLabel("toast");
  auto* panel = new QLabel("panel");
  auto* later = new QLabel("later");
  nav.insertOverlay(toast);
  nav.insertOverlay(panel);
  nav.insertOverlay(later);
  manage->overlayEntry = panel;

  EXPECT_FALSE(nav.maybePop());
  EXPECT_EQ(nav.depth(), 2);
  EXPECT_TRUE(manage->overlayEntry.isNull());
  EXPECT_EQ(nav.overlayEntries(), (std::vector<QWidget*>{toast, later}));
  pump();
  // Nothing held: the page itself goes, and the other entries stay.
  EXPECT_TRUE(nav.maybePop());
  EXPECT_EQ(nav.depth(), 1);
  EXPECT_EQ(nav.overlayEntries(), (std::vector<QWidget*>{toast, later}));
}

TEST_F(ListHelpers, OnlyTrackpadDragsScrollAndTheControllerClamps) {
  QScrollArea area;
  area.setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content->setFixedSize(100, 1000);
  area.setWidget(content);
  area.resize(120, 200);
  area.show();
  CustomScrollBehavior behavior;
  behavior.applyTo(&area);
  QPointingDevice pad("pad", 7001, QInputDevice::DeviceType::TouchPad,
                      QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 2,
                      0);
  QPointingDevice screen("screen", 7002, QInputDevice::DeviceType::TouchScreen,
                         QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position,
                         2, 0);
  EXPECT_TRUE(behavior.isDragDevice(&pad));
  EXPECT_FALSE(behavior.isDragDevice(&screen));
  EXPECT_FALSE(behavior.isDragDevice(QPointingDevice::primaryPointingDevice()));

  auto drag = [&](const QPointingDevice* device, QPointF from, QPointF to) {
    QEventPoint a(1, QEventPoint::State::Pressed, from, from);
    QTouchEvent begin(QEvent::TouchBegin, device, Qt::NoModifier, {a});
    QApplication::sendEvent(area.viewport(), &begin);
    QEventPoint b(1, QEventPoint::State::Updated, to, to);
    QTouchEvent update(QEvent::TouchUpdate, device, Qt::NoModifier, {b});
    QApplication::sendEvent(area.viewport(), &update);
    QEventPoint c(1, QEventPoint::State::Released, to, to);
    QTouchEvent end(QEvent::TouchEnd, device, Qt::NoModifier, {c});
    QApplication::sendEvent(area.viewport(), &end);
  };
  QScrollBar* bar = area.verticalScrollBar();
  drag(&screen, {50, 150}, {50, 90});
  EXPECT_EQ(bar->value(), 0) << "a touch screen is no drag device";
  drag(&pad, {50, 150}, {50, 90});
  EXPECT_EQ(bar->value(), 60) << "the content follows the fingers up";

  AdjustableScrollController controller;
  EXPECT_FALSE(controller.hasClients());
  EXPECT_THROW(controller.offset(), std::logic_error);
  EXPECT_THROW(controller.jumpTo(10), std::logic_error);
  controller.attach(&area);
  const double max = 1000 - area.viewport()->height();
  ASSERT_GT(max, 0);
  EXPECT_EQ(controller.maxScrollExtent(), max);
  EXPECT_EQ(controller.offset(), 60);
  const std::pair<double, double> jumps[] = {{5000, max}, {-20, 0}, {123.4, 123}, {max, max}};
  for (const auto& [to, want] : jumps) {
    controller.jumpTo(to);
    EXPECT_EQ(controller.offset(), want) << to;
  }
  controller.detach();
  EXPECT_THROW(controller.maxScrollExtent(), std::logic_error);
}

}  // namespace
