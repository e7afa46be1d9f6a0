// The main window's sizes against work areas and stored sizes, over a window
// shell that keeps the geometry it is given (the real one needs a display).
#include "utils/window_util.h"

#include "common/constants.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "utils/event_bus.h"
#include "utils/storage_util.h"

#include "platform/windows/window_shell.h"

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <vector>

namespace {

using platform::windows::FrameKind;
using platform::windows::ScreenInfo;
using platform::windows::WindowGeometry;
using platform::windows::WindowStyle;

class WuShell final : public platform::windows::WindowShell {
 public:
  std::optional<ScreenInfo> screenInfo;
  std::optional<QRectF> rect;
  QSizeF minimum;
  WindowStyle currentStyle;
  int geometryCalls = 0;
  std::vector<bool> resizableAtGeometry;  // the style in force at each geometry

  std::optional<ScreenInfo> screen() const override { return screenInfo; }
  QList<ScreenInfo> screens() const override {
    return screenInfo ? QList<ScreenInfo>{*screenInfo} : QList<ScreenInfo>{};
  }
  std::optional<QRectF> contentRect() const override { return rect; }
  void setGeometry(const WindowGeometry& g) override {
    ++geometryCalls;
    resizableAtGeometry.push_back(currentStyle.resizable);
    QRectF r = rect.value_or(QRectF());
    if (g.contentSize)
      r.setSize(*g.contentSize);
    if (g.contentOrigin)
      r.moveTopLeft(*g.contentOrigin);
    rect = r;
    if (g.minContentSize)
      minimum = *g.minContentSize;
  }
  void setStyle(const WindowStyle& s) override { currentStyle = s; }
  WindowStyle style() const override { return currentStyle; }
  void show() override {}
  void hide() override {}
  void close() override {}
  void activate() override {}
  void deactivate() override {}
  bool isActive() const override { return true; }
  bool isVisible() const override { return true; }
};

ScreenInfo wuScreen(QRectF work) {
  ScreenInfo s;
  s.frame = QRectF(0, 0, work.right(), work.bottom());
  s.workArea = work;
  s.scale = 2;
  return s;
}

class WindowUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::app();
    WindowUtil::resetForTest();
    prefs_.signIn(QStringLiteral("wu-user"));
    handle_ = EventBus::instance().addEvent(
        QStringLiteral("SET_WINDOW_MAX_ICON"),
        [this](const QString&, const std::any& payload, const std::any&) {
          maxIcon_.push_back(std::any_cast<bool>(payload));
        });
  }
  void TearDown() override {
    EventBus::instance().removeEvent(QStringLiteral("SET_WINDOW_MAX_ICON"), handle_);
    WindowUtil::resetForTest();
  }
  testing_support::TempPreferences prefs_;
  EventBus::Handle handle_ = 0;
  std::vector<bool> maxIcon_;
};

TEST_F(WindowUtilTest, HomeSizeFromTheWorkAreaAndTheStoredSize) {
  struct Case {
    const char* what;
    QRectF work;
    std::optional<int> storedWidth, storedHeight;
    QRectF expected;
    QSizeF minimum;
  };
  const Case cases[] = {
      {"nothing stored", {0, 25, 1440, 875}, {}, {}, {195, 162.5, 1050, 600}, {1050, 600}},
      {"height too small falls back",
       {0, 25, 1440, 875},
       1200,
       500,
       {120, 162.5, 1200, 600},
       {1050, 600}},
      {"larger than the work area is cut",
       {0, 25, 1440, 875},
       3000,
       2000,
       {0, 25, 1440, 875},
       {1050, 600}},
      {"half of a large work area",
       {0, 0, 2560, 1415},
       {},
       {},
       {640, 353.5, 1280, 708},
       {1050, 600}},
      {"a work area narrower than the minimum",
       {0, 0, 1000, 700},
       {},
       {},
       {0, 50, 1000, 600},
       {1000, 600}},
      {"a stored size that fits is kept",
       {100, 0, 1920, 1080},
       1300,
       800,
       {410, 140, 1300, 800},
       {1050, 600}},
      {"a fractional work area is cut to whole points",
       {0, 0, 1000.5, 590.5},
       1200,
       900,
       {0.25, 0.25, 1000, 590},
       {1000.5, 590.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageUtil::_ins().removeValue("main_window_width");
    StorageUtil::_ins().removeValue("main_window_height");
    if (c.storedWidth)
      StorageUtil::_ins().putInt("main_window_width", *c.storedWidth);
    if (c.storedHeight)
      StorageUtil::_ins().putInt("main_window_height", *c.storedHeight);
    WuShell shell;
    shell.screenInfo = wuScreen(c.work);
    testing_support::wait(WindowUtil::setWindowToHomeSize(shell));
    ASSERT_TRUE(shell.rect.has_value());
    EXPECT_EQ(*shell.rect, c.expected);
    EXPECT_EQ(shell.minimum, c.minimum);
    EXPECT_EQ(shell.currentStyle.frame, FrameKind::titleless);
    EXPECT_TRUE(shell.currentStyle.resizable);
    EXPECT_TRUE(shell.currentStyle.fullScreen);
    EXPECT_FALSE(shell.currentStyle.alwaysOnTop);
  }
}

TEST_F(WindowUtilTest, AStoredSizeOfAnotherTypeCountsAsNone) {
  StorageUtil::_ins().putString("main_window_width", "wide");
  StorageUtil::_ins().putInt("main_window_height", 700);
  WuShell shell;
  shell.screenInfo = wuScreen({0, 25, 1440, 875});
  testing_support::wait(WindowUtil::setWindowToHomeSize(shell));
  EXPECT_EQ(*shell.rect, QRectF(195, 112.5, 1050, 700));
}

TEST_F(WindowUtilTest, LoginSizeIsFixedAndCentred) {
  WuShell shell;
  shell.screenInfo = wuScreen({0, 25, 1440, 875});
  shell.rect = QRectF(5, 5, 1300, 900);
  testing_support::wait(WindowUtil::setWindowToLoginSize(shell));
  // The size the main window starts at.
  EXPECT_EQ(*shell.rect, QRectF(320, 182.5, 800, 560));
  EXPECT_EQ(shell.minimum, QSizeF(800, 560));
  EXPECT_FALSE(shell.currentStyle.resizable);
  // Fixed before it gets the login size, which is thus never kept as the home's.
  EXPECT_EQ(shell.resizableAtGeometry, std::vector<bool>{false});
  EXPECT_EQ(shell.currentStyle.frame, FrameKind::titleless);
  // The home size after it makes the window resizable again.
  testing_support::wait(WindowUtil::setWindowToHomeSize(shell));
  EXPECT_TRUE(shell.currentStyle.resizable);
}

// A second instance (多开) opens 40 to the right and below where the first
// window is now (the first tells it), and stays inside the work area where
// there is no room for that. Told nothing usable, it opens 40 beside the
// centred place the first one opened at.
TEST_F(WindowUtilTest, ASecondInstanceOpensBesideWhereTheFirstIs) {
  StorageUtil::_ins().removeValue("main_window_width");
  StorageUtil::_ins().removeValue("main_window_height");
  Constants::IS_MULTIPLE_OPEN = true;
  struct Case {
    const char* told;  // $ZORVI_OPENED_BESIDE, nullptr: unset
    QRectF work;
    QRectF login, home;
  };
  const QRectF work(0, 25, 1440, 875);
  const Case cases[] = {
      {"30,60", work, {70, 100, 800, 560}, {70, 100, 1050, 600}},
      {"-300,40", work, {0, 80, 800, 560}, {0, 80, 1050, 600}},
      {"400,300", work, {440, 340, 800, 560}, {390, 300, 1050, 600}},
      {nullptr, work, {360, 222.5, 800, 560}, {235, 202.5, 1050, 600}},
      {"moved", work, {360, 222.5, 800, 560}, {235, 202.5, 1050, 600}},
      {"30,60", {0, 0, 1050, 600}, {70, 40, 800, 560}, {0, 0, 1050, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told ? c.told : "unset");
    if (c.told)
      qputenv("ZORVI_OPENED_BESIDE", c.told);
    else
      qunsetenv("ZORVI_OPENED_BESIDE");
    WuShell shell;
    shell.screenInfo = wuScreen(c.work);
    testing_support::wait(WindowUtil::setWindowToLoginSize(shell));
    EXPECT_EQ(*shell.rect, c.login);
    testing_support::wait(WindowUtil::setWindowToHomeSize(shell));
    EXPECT_EQ(*shell.rect, c.home);
  }
  qunsetenv("ZORVI_OPENED_BESIDE");
  // The first instance alone opens where it always did.
  Constants::IS_MULTIPLE_OPEN = false;
  qputenv("ZORVI_OPENED_BESIDE", "30,60");
  WuShell first;
  first.screenInfo = wuScreen(work);
  testing_support::wait(WindowUtil::setWindowToLoginSize(first));
  EXPECT_EQ(*first.rect, QRectF(320, 182.5, 800, 560));
  qunsetenv("ZORVI_OPENED_BESIDE");
}

TEST(WindowUtilFirstWindow, OnlyTwoWholeNumbersAreAPlace) {
  struct Case {
    const char* text;
    std::optional<QPointF> place;
  };
  const Case cases[] = {
      {"30,60", QPointF(30, 60)}, {" -5 , 7 ", QPointF(-5, 7)},
      {"", std::nullopt},         {"30", std::nullopt},
      {"30,60,90", std::nullopt}, {"a,b", std::nullopt},
      {"1.5,2", std::nullopt},    {"30,", std::nullopt},
      {",60", std::nullopt},      {"99999999999,1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WindowUtil::firstWindowOrigin(QString::fromUtf8(c.text)), c.place);
  }
}

TEST_F(WindowUtilTest, AnUnknownScreenLeavesTheWindowAsItIs) {
  WuShell shell;
  shell.rect = QRectF(1, 2, 3, 4);
  testing_support::wait(WindowUtil::setWindowToHomeSize(shell));
  testing_support::wait(WindowUtil::setWindowToLoginSize(shell));
  testing_support::wait(WindowUtil::setWindowMaximized(shell));
  EXPECT_EQ(shell.geometryCalls, 0);
  EXPECT_EQ(*shell.rect, QRectF(1, 2, 3, 4));
  EXPECT_TRUE(maxIcon_.empty());
}

TEST_F(WindowUtilTest, TheToggleMaximisesAndRestores) {
  const QRectF work(0, 25, 1440, 875);
  struct Case {
    const char* what;
    QRectF start;
    QRectF afterFirst, afterSecond;
  };
  const Case cases[] = {
      {"a window smaller than the work area", {100, 100, 1050, 600}, work, {100, 100, 1050, 600}},
      // Already covering: the work area is remembered and set again, and the
      // second tap finds it remembered.
      {"a window that covers the work area", work, work, work},
      {"a window larger than the work area", {-10, 0, 1500, 950}, work, {-10, 0, 1500, 950}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowUtil::resetForTest();
    maxIcon_.clear();
    WuShell shell;
    shell.screenInfo = wuScreen(work);
    shell.rect = c.start;
    testing_support::wait(WindowUtil::setWindowMaximized(shell));
    EXPECT_EQ(*shell.rect, c.afterFirst);
    testing_support::wait(WindowUtil::setWindowMaximized(shell));
    EXPECT_EQ(*shell.rect, c.afterSecond);
    EXPECT_EQ(maxIcon_, (std::vector<bool>{true, false}));
    EXPECT_FALSE(WindowUtil::originSize().isZero());
  }
}

}  // namespace
