// The capture manager with its desktop services recorded: the file names, what
// the capture window is created with, the hidden main window coming back, and
// the three window methods of the capture window.
#include "manager/pc_screen_capture_manager.h"

#include "testing/qt_test_support.h"
#include "utils/event_bus.h"
#include "utils/multiple_windows.h"

#include "platform/async/clock.h"
#include "testing/widget_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

struct ScmtRecord {
  QStringList steps;
  QList<QVariantMap> created;
  std::function<void()> onClosed;
  QList<QVariantList> clipboard;
  bool permission = true;
  bool writesFile = true;
  int screenIndex = 0;
  QPointF mouse{10, 10};
};

class ScreenCaptureManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp(testing_support::Display::kEnvironment);
    platform::async::Clock::setCurrent(&clock);
    MultipleWindowUtils::resetForTest();
    ScreenCaptureServices s;
    ScmtRecord* r = &rec;
    s.hasRecordPermission = [r] {
      r->steps << "permission?";
      return r->permission;
    };
    s.requestRecordPermission = [r] { r->steps << "ask permission"; };
    s.hideMainWindow = [r]() -> QCoro::Task<void> {
      r->steps << "hide";
      co_return;
    };
    s.showMainWindow = [r] { r->steps << "show"; };
    s.currentScreenIndex = [r]() -> QCoro::Task<int> {
      r->steps << "screen index";
      co_return r->screenIndex;
    };
    s.currentMousePosition = [r]() -> QCoro::Task<QPointF> { co_return r->mouse; };
    s.captureDisplay = [r](int number, const QString& path) -> std::optional<CapturedData> {
      r->steps << QStringLiteral("grab %1 %2").arg(number).arg(QFileInfo(path).fileName());
      if (!r->writesFile)
        return std::nullopt;
      return CapturedData{path, 1600, 1000};
    };
    s.createWindow = [r](const QVariantMap& init, std::function<void()> onClosed) {
      r->steps << "create window";
      r->created << init;
      r->onClosed = std::move(onClosed);
      return std::int64_t{7};
    };
    s.setClipboard = [r](QVariantList entries) -> QCoro::Task<QVariant> {
      r->clipboard << entries;
      co_return QVariant();
    };
    s.userFolder = [] { return QStringLiteral("/users/u1"); };
    PCScreenCaptureManager::instance().resetForTest();
    PCScreenCaptureManager::instance().setServicesForTest(s);
  }
  void TearDown() override {
    PCScreenCaptureManager::instance().resetForTest();
    MultipleWindowUtils::resetForTest();
    platform::async::Clock::setCurrent(nullptr);
  }
  std::optional<CapturedData> capture(bool hide = false) {
    return testing_support::wait(PCScreenCaptureManager::instance().capture(nullptr, hide));
  }

  platform::async::ManualClock clock;
  ScmtRecord rec;
};

TEST_F(ScreenCaptureManagerTest, EachCaptureWritesTheNextFileAndOpensTheWindowOverTheScreen) {
  auto& m = PCScreenCaptureManager::instance();
  const QScreen* screen = QGuiApplication::screens().value(0);
  ASSERT_NE(screen, nullptr);
  for (int i = 0; i < 3; ++i) {
    const std::optional<CapturedData> data = capture();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->imagePath, QStringLiteral("/users/u1/screen_capture/capture%1.png").arg(i));
  }
  EXPECT_EQ(m.captureCounter(), 3);
  EXPECT_EQ(rec.steps.mid(0, 4),
            (QStringList{"permission?", "screen index", "grab 1 capture0.png", "create window"}));
  EXPECT_TRUE(rec.steps.contains("grab 1 capture2.png"));
  ASSERT_EQ(rec.created.size(), 3);
  const QVariantMap init = rec.created.last();
  EXPECT_EQ(init.value("class").toString(), "ScreenCaptureWindow");
  EXPECT_EQ(init.value("captureImgPath").toString(), "/users/u1/screen_capture/capture2.png");
  EXPECT_EQ(init.value("captureImgWidth").toInt(), 1600);
  EXPECT_EQ(init.value("captureImgHeight").toInt(), 1000);
  EXPECT_DOUBLE_EQ(init.value("captureImgScalingFactor").toDouble(), screen->devicePixelRatio());
  EXPECT_EQ(init.value("captureScreenId").toInt(), 0);
  EXPECT_EQ(m.captureWindow(), std::optional<std::int64_t>(7));
  rec.onClosed();
  EXPECT_FALSE(m.captureWindow());
}

TEST_F(ScreenCaptureManagerTest, WhatIsUnknownReachesTheWindowAsNull) {
  rec.writesFile = false;
  rec.screenIndex = -1;
  rec.mouse = QPointF(-50000, -50000);
  EXPECT_FALSE(capture());
  ASSERT_EQ(rec.created.size(), 1);
  const QVariantMap init = rec.created.front();
  // Index -1 asks for display 0, which does not exist.
  EXPECT_TRUE(rec.steps.contains("grab 0 capture0.png"));
  for (const char* key : {"captureImgWidth", "captureImgHeight", "captureScreenId"}) {
    EXPECT_TRUE(init.contains(key)) << key;
    EXPECT_TRUE(init.value(key).isNull()) << key;
  }
  EXPECT_EQ(init.value("captureImgPath").toString(), "/users/u1/screen_capture/capture0.png");
}

TEST_F(ScreenCaptureManagerTest, WithoutPermissionOnlyTheHideFlagChangesAndThePromptOpens) {
  rec.permission = false;
  EXPECT_FALSE(capture(true));
  EXPECT_EQ(rec.steps, (QStringList{"permission?", "ask permission"}));
  EXPECT_TRUE(PCScreenCaptureManager::instance().hideFlagOfLastCapture());
  EXPECT_EQ(PCScreenCaptureManager::instance().captureCounter(), 0);
}

TEST_F(ScreenCaptureManagerTest, AHiddenMainWindowComesBackHoweverTheCaptureEnds) {
  auto& m = PCScreenCaptureManager::instance();
  struct Case {
    const char* name;
    bool hide;
    bool byMethod;  // the capture window's CAPTURE_WINDOW_CLOSE, else its closing
    int shows;
  } cases[] = {
      {"hidden, ended by the window method", true, true, 1},
      {"hidden, ended by the window closing", true, false, 1},
      {"left in place, window method", false, true, 0},
      {"left in place, window closing", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.steps.clear();
    capture(c.hide);
    EXPECT_EQ(rec.steps.contains("hide"), c.hide);
    if (c.hide) {
      EXPECT_LT(rec.steps.indexOf("hide"), rec.steps.indexOf(QRegularExpression("^grab.*")));
    }
    if (c.byMethod)
      testing_support::wait(m.captureWindowClose(QVariantMap()));
    else
      rec.onClosed();
    EXPECT_EQ(rec.steps.count("show"), c.shows);
  }
  // Both ends of one hidden capture: showing twice does no harm.
  rec.steps.clear();
  capture(true);
  testing_support::wait(m.captureWindowClose(QVariantMap()));
  rec.onClosed();
  EXPECT_EQ(rec.steps.count("show"), 2);
}

TEST_F(ScreenCaptureManagerTest, TheClipboardMethodTakesAJsonListOfMapsAsText) {
  auto& m = PCScreenCaptureManager::instance();
  testing_support::wait(m.clipBoardSetDataInMainWindow(
      QString(R"([{"type":"image","value":"iVBO"},{"type":"text","value":12,"n":true}])")));
  ASSERT_EQ(rec.clipboard.size(), 1);
  EXPECT_EQ(rec.clipboard[0],
            (QVariantList{QVariantMap{{"type", "image"}, {"value", "iVBO"}},
                          QVariantMap{{"type", "text"}, {"value", "12"}, {"n", "true"}}}));

  // Anything but a text does nothing.
  for (const QVariant& other : {QVariant(QVariantMap{{"type", "image"}}), QVariant(3), QVariant()})
    EXPECT_TRUE(testing_support::wait(m.clipBoardSetDataInMainWindow(other)).isNull());
  EXPECT_EQ(rec.clipboard.size(), 1);

  // A text that is not a list of maps fails the call.
  for (const char* bad : {"", "{\"type\":\"image\"}", "[1, 2]", "[{\"type\":", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(testing_support::wait(m.clipBoardSetDataInMainWindow(QString(bad))),
                 std::invalid_argument);
  }
  EXPECT_EQ(rec.clipboard.size(), 1);
}

TEST_F(ScreenCaptureManagerTest, CopyToEditorCommitsTheEventWithTheEmptyText) {
  QList<QVariant> seen;
  const auto h = EventBus::instance().addEvent(
      "copy_image_to_editor", [&](const QString&, const std::any& payload, const std::any&) {
        seen << QVariant(std::any_cast<QString>(payload));
      });
  testing_support::wait(
      PCScreenCaptureManager::instance().copyImageToEditorInMainWindow(QVariantMap()));
  EventBus::instance().removeEvent("copy_image_to_editor", h);
  EXPECT_EQ(seen, QList<QVariant>{QVariant(QString())});
}

}  // namespace
