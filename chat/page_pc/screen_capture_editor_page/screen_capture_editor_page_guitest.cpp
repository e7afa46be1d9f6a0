// The capture editor as a page over a known picture: the pointer makes and
// edits the selection, the toolbar's buttons and the keys end the capture, and
// confirming hands the cropped JPEG to the main window in the calls' order.
#include "page_pc/screen_capture_editor_page/screen_capture_editor_page.h"

#include "peers/harness/temp_dir.h"
#include "testing/qt_test_support.h"
#include "utils/event_bus.h"

#include "platform/async/clock.h"
#include "testing/widget_app.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

struct ScepCall {
  QString name;
  QVariant argument;
};

class ScreenCaptureEditorPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp(testing_support::Display::kEnvironment);
    platform::async::Clock::setCurrent(&clock);
    // The captured screen: left half blue, right half green.
    QImage shot(400, 300, QImage::Format_RGB32);
    shot.fill(QColor(0, 0, 255));
    QPainter(&shot).fillRect(200, 0, 200, 300, QColor(0, 255, 0));
    path = QString::fromStdString(dir.file("capture0.png"));
    ASSERT_TRUE(shot.save(path));
    ScreenCaptureEditorPage::setWindowMethodsForTest(
        [this](QString name, QVariant argument) -> QCoro::Task<QVariant> {
          calls.push_back({name, argument});
          co_return QVariant();
        },
        [this] { ++closes; });
    page = ScreenCaptureEditorPage::create();
    view = page->build({{"captureImgPath", path},
                        {"captureImgWidth", 400},
                        {"captureImgHeight", 300},
                        {"captureImgScalingFactor", 1.0}});
    view->resize(400, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  }
  void TearDown() override {
    delete view;
    ScreenCaptureEditorPage::setWindowMethodsForTest(nullptr, nullptr);
    platform::async::Clock::setCurrent(nullptr);
  }
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
  }
  QToolButton* button(const char* name) {
    return view->findChild<QToolButton*>(QString::fromLatin1(name));
  }
  QWidget* toolbar() { return view->findChild<QWidget*>("captureToolbar"); }
  // Lets the confirmation's rendering delay pass.
  void finishConfirm() {
    clock.advance(20);
    testing_support::settle(10);
  }
  QStringList names() const {
    QStringList out;
    for (const auto& c : calls)
      out << c.name;
    return out;
  }
  // The JPEG the clipboard call carried.
  QImage clipboardImage() const {
    for (const auto& c : calls) {
      if (c.name != "CLIPBOARD_SETDATA")
        continue;
      const QJsonArray list = QJsonDocument::fromJson(c.argument.toString().toUtf8()).array();
      if (list.size() != 1 || list[0].toObject().value("type").toString() != "image")
        return {};
      return QImage::fromData(
          QByteArray::fromBase64(list[0].toObject().value("value").toString().toLatin1()), "JPEG");
    }
    return {};
  }

  platform::async::ManualClock clock;
  peers::TempDir dir;
  QString path;
  std::shared_ptr<platform::pages::Page<ScreenCaptureEditorState>> page;
  platform::pages::View<ScreenCaptureEditorState>* view = nullptr;
  std::vector<ScepCall> calls;
  int closes = 0;
};

bool scepNear(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
         std::abs(a.blue() - b.blue()) < 40;
}

TEST_F(ScreenCaptureEditorPageTest, ConfirmingPutsTheSelectionOnTheClipboardThenPastesAndCloses) {
  EXPECT_FALSE(toolbar()->isVisible());
  drag({150, 100}, {250, 160});
  const ScreenCaptureEditorState s = view->context().state();
  EXPECT_EQ(s.selection(), QRectF(150, 100, 100, 60));
  ASSERT_TRUE(toolbar()->isVisible());
  // Under the selection, its right edge on the selection's.
  EXPECT_EQ(toolbar()->geometry().right() + 1, 250);
  EXPECT_EQ(toolbar()->y(), 160 + static_cast<int>(ScreenCaptureEditorPage::kToolbarGap));
  EXPECT_FALSE(button("captureUndo")->isEnabled());

  QTest::mouseClick(button("captureConfirm"), Qt::LeftButton);
  EXPECT_FALSE(toolbar()->isVisible()) << "hidden before the rendering";
  EXPECT_TRUE(calls.empty());
  finishConfirm();
  EXPECT_EQ(names(),
            (QStringList{"CLIPBOARD_SETDATA", "copy_image_to_editor", "CAPTURE_WINDOW_CLOSE"}));
  EXPECT_EQ(calls[1].argument, QVariant(QVariantMap()));
  EXPECT_EQ(closes, 1);
  const QImage got = clipboardImage();
  ASSERT_EQ(got.size(), QSize(100, 60));
  // Undimmed, and the two halves where they were.
  EXPECT_TRUE(scepNear(got.pixelColor(10, 30), QColor(0, 0, 255)))
      << got.pixelColor(10, 30).name().toStdString();
  EXPECT_TRUE(scepNear(got.pixelColor(90, 30), QColor(0, 255, 0)))
      << got.pixelColor(90, 30).name().toStdString();
}

TEST_F(ScreenCaptureEditorPageTest, ADrawnRectangleIsInTheCropAndUndoTakesItBack) {
  drag({100, 50}, {300, 250});
  QTest::mouseClick(button("captureRect"), Qt::LeftButton);
  EXPECT_TRUE(button("captureRect")->isChecked());
  drag({120, 70}, {180, 130});
  ASSERT_EQ(view->context().state().drawRectView.size(), 1);
  EXPECT_TRUE(button("captureUndo")->isEnabled());
  QTest::mouseClick(button("captureUndo"), Qt::LeftButton);
  EXPECT_TRUE(view->context().state().drawRectView.isEmpty());
  drag({120, 70}, {180, 130});
  QTest::mouseClick(button("captureArrow"), Qt::LeftButton);
  EXPECT_FALSE(button("captureRect")->isChecked());
  EXPECT_FALSE(button("captureArrow")->isChecked());

  EventBus::instance().commit("enter_key_press", QVariantMap());
  finishConfirm();
  const QImage got = clipboardImage();
  ASSERT_EQ(got.size(), QSize(200, 200));
  // The rectangle's border at (20..80, 20..80) of the crop, blue inside.
  // JPEG's halved colour resolution blends the thin red line into the blue.
  for (QPoint border : {QPoint(50, 20), QPoint(20, 50), QPoint(80, 50), QPoint(50, 80)})
    EXPECT_GT(got.pixelColor(border).red(), 150) << border.x() << "," << border.y();
  EXPECT_TRUE(scepNear(got.pixelColor(50, 50), QColor(0, 0, 255)));
  EXPECT_EQ(closes, 1);
}

TEST_F(ScreenCaptureEditorPageTest, AnEmptySelectionLeavesTheClipboardAndTheEditorAlone) {
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(40, 60));
  EXPECT_EQ(view->context().state().selection(), QRectF(40, 60, 0, 0));
  EXPECT_TRUE(toolbar()->isVisible());
  QTest::mouseClick(button("captureConfirm"), Qt::LeftButton);
  finishConfirm();
  EXPECT_EQ(names(), QStringList{"CAPTURE_WINDOW_CLOSE"});
  EXPECT_EQ(closes, 1);
}

TEST_F(ScreenCaptureEditorPageTest, TheKeysCancelOrConfirmOnlyWhatTheyMay) {
  struct Case {
    const char* name;
    bool select;
    const char* event;
    QStringList calls;
  } cases[] = {
      {"Enter before any selection", false, "enter_key_press", {}},
      {"Escape before any selection", false, "escape_key_press", {"CAPTURE_WINDOW_CLOSE"}},
      {"Ctrl+W with a selection", true, "command_w", {"CAPTURE_WINDOW_CLOSE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    closes = 0;
    if (c.select)
      drag({10, 10}, {50, 50});
    EventBus::instance().commit(c.event, QVariantMap());
    finishConfirm();
    EXPECT_EQ(names(), c.calls);
    EXPECT_EQ(closes, c.calls.isEmpty() ? 0 : 1);
  }
  // The cancel button goes the same way as Escape.
  calls.clear();
  QTest::mouseClick(button("captureCancel"), Qt::LeftButton);
  finishConfirm();
  EXPECT_EQ(names(), QStringList{"CAPTURE_WINDOW_CLOSE"});
}

TEST_F(ScreenCaptureEditorPageTest, AGoneCaptureFileShowsThePlaceholderAndStillCrops) {
  delete view;
  view = page->build({{"captureImgPath", QString::fromStdString(dir.file("missing.png"))},
                      {"captureImgWidth", QVariant()},
                      {"captureImgHeight", QVariant()}});
  view->resize(400, 300);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  drag({10, 10}, {60, 40});
  EventBus::instance().commit("enter_key_press", QVariantMap());
  finishConfirm();
  EXPECT_EQ(clipboardImage().size(), QSize(50, 30));
  EXPECT_EQ(names().last(), "CAPTURE_WINDOW_CLOSE");
}

TEST_F(ScreenCaptureEditorPageTest, ThePageLetsGoOfItsKeysWhenItEnds) {
  delete view;
  view = nullptr;
  EventBus::instance().commit("escape_key_press", QVariantMap());
  finishConfirm();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
