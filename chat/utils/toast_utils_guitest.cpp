#include "utils/toast_utils.h"

#include "testing/widget_app.h"

#include "platform/async/clock.h"
#include "platform/navigator/navigator.h"
#include "platform/plaintext/testing/shown_text.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>

namespace {

class Toasts : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::Clock::setCurrent(&clock);
    nav.resize(800, 600);
    nav.show();
    platform::navigator::setRootNavigator(&nav);
  }
  void TearDown() override {
    platform::navigator::setRootNavigator(nullptr);
    platform::async::Clock::setCurrent(nullptr);
  }
  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  platform::async::ManualClock clock;
  platform::navigator::Navigator nav;
};

TEST_F(Toasts, StayForTheirDurationOnTheClock) {
  struct Case {
    std::optional<int> duration;
    int shownMs;
  };
  for (const Case& c : {Case{std::nullopt, 2000}, Case{6000, 6000}, Case{0, 0}}) {
    if (c.duration)
      ToastUtils::show("saved", *c.duration);
    else
      ToastUtils::show("saved");
    if (c.shownMs > 0) {
      clock.advance(c.shownMs - 1);
      ASSERT_EQ(ToastUtils::visibleToasts().size(), 1u) << c.shownMs;
    }
    clock.advance(1);
    EXPECT_TRUE(ToastUtils::visibleToasts().empty()) << c.shownMs;
  }
}

TEST_F(Toasts, CentredWithPaddingAndTheDefaultOrGivenTextSize) {
  ToastUtils::show("网络异常");
  // Alone, the toast host centres it in the window.
  const QRect alone = ToastUtils::visibleToasts().at(0)->geometry();
  EXPECT_NEAR(alone.center().x(), 400, 1);
  EXPECT_NEAR(alone.center().y(), 300, 1);
  ToastUtils::show("big", 2000,
                   TextStyle{.fontSize = 20, .color = QColor(Qt::yellow), .weight = {}});
  const auto toasts = ToastUtils::visibleToasts();
  ASSERT_EQ(toasts.size(), 2u);
  auto* plain = static_cast<QLabel*>(toasts[0]);
  auto* styled = static_cast<QLabel*>(toasts[1]);
  EXPECT_EQ(ToastUtils::textOf(plain), "网络异常");
  EXPECT_EQ(plain->font().pixelSize(), 12);
  EXPECT_EQ(styled->font().pixelSize(), 20);
  EXPECT_EQ(styled->palette().color(QPalette::WindowText), QColor(Qt::yellow));
  EXPECT_EQ(plain->contentsMargins(), QMargins(15, 15, 15, 15));
  // With a second one, both stand one above the other, the pair centred in the window.
  const QRect g = plain->geometry();
  const QRect below = styled->geometry();
  EXPECT_NEAR(g.center().x(), 400, 1);
  EXPECT_NEAR(below.center().x(), 400, 1);
  EXPECT_LT(g.bottom(), below.top());
  EXPECT_NEAR((g.top() + below.bottom()) / 2.0, 300, 1);
  EXPECT_GE(g.width(), 30 + QFontMetrics(plain->font()).horizontalAdvance("网络异常"));
  // Clicks pass through to the page below.
  EXPECT_TRUE(plain->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(Toasts, AWaitingLineEndsWhenItsOutcomeIsTold) {
  ToastUtils::show("发送日志中，请稍等...", 5000);
  ToastUtils::show("网络异常");
  ToastUtils::show("发送日志成功，感谢反馈");
  ToastUtils::dismiss("发送日志中，请稍等...");
  QStringList shown;
  for (QWidget* t : ToastUtils::visibleToasts())
    shown << ToastUtils::textOf(t);
  EXPECT_EQ(shown, (QStringList{"网络异常", "发送日志成功，感谢反馈"}));
  clock.advance(2000);
  EXPECT_TRUE(ToastUtils::visibleToasts().empty());
  ToastUtils::dismiss("gone already");
}

// A toast often carries a server's message or a colleague's name: shown as the text it is.
TEST_F(Toasts, ShowTheirTextAsItIs) {
  namespace pt = platform::plaintext::testing;
  for (const QString& text : pt::markupTexts()) {
    SCOPED_TRACE(text.toStdString());
    ToastUtils::show(text);
    const auto toasts = ToastUtils::visibleToasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(ToastUtils::textOf(toasts[0]), text);
    const pt::ShownText read = pt::shownText(toasts[0], text);
    EXPECT_EQ(read.labels, 1);
    EXPECT_TRUE(read.faults.isEmpty()) << read.faults.join(", ").toStdString();
    clock.advance(ToastUtils::kDefaultDurationMs);
    ASSERT_TRUE(ToastUtils::visibleToasts().empty());
  }
}

TEST_F(Toasts, WithoutAWindowOnlyTheLogSeesIt) {
  platform::navigator::setRootNavigator(nullptr);
  ToastUtils::show("early");
  EXPECT_TRUE(ToastUtils::visibleToasts().empty());
  platform::navigator::setRootNavigator(&nav);
  EXPECT_TRUE(nav.overlayEntries().empty());
}

}  // namespace
