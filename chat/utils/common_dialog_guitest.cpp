#include "utils/common_dialog.h"

#include "manager/global_store.h"
#include "testing/widget_app.h"
#include "tools/progress_dialog.h"
#include "views/common_appbar.h"
#include "views/custom_dialog_view.h"
#include "widgets/spin_kit_circle.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "platform/plaintext/testing/shown_text.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <numbers>

namespace {

using platform::navigator::Navigator;

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::Clock::setCurrent(&clock);
    GlobalStore::reset();
    ProgressDialog::reset();
    nav.resize(800, 600);
    nav.setRouteFactory(
        [](const platform::navigator::RouteSettings& s) -> QWidget* { return new QLabel(s.name); });
    nav.replaceAll("home");
    nav.show();
    platform::navigator::setRootNavigator(&nav);
  }
  void TearDown() override {
    platform::navigator::setRootNavigator(nullptr);
    ProgressDialog::reset();
    GlobalStore::reset();
    platform::async::Clock::setCurrent(nullptr);
  }
  void pump() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QWidget* home() { return nav.currentWidget(); }
  // The views of a kind on screen now (popped routes linger hidden until deleted).
  template <typename T>
  std::vector<T*> shown(const char* name) {
    std::vector<T*> out;
    for (QWidget* w : nav.findChildren<QWidget*>(name))
      if (auto* t = dynamic_cast<T*>(w); t && w->isVisibleTo(&nav))
        out.push_back(t);
    return out;
  }

  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  platform::async::ManualClock clock;
  Navigator nav;
};

TEST_F(Dialogs, OneLoadingOverlayAtATimeAndDismissPopsOnlyWhenShown) {
  QWidget* page = home();
  ProgressDialog::dismiss(page);  // nothing shown: nothing popped
  EXPECT_EQ(nav.depth(), 1);

  CommonDialog::showLoadingDialog(page, "loading");
  CommonDialog::showLoadingDialog(page, "again");
  EXPECT_EQ(nav.depth(), 2);
  EXPECT_TRUE(ProgressDialog::isShown());
  auto boxes = shown<QWidget>("loadingBox");
  ASSERT_EQ(boxes.size(), 1u);
  pump();
  // The box is centred and fixed at 96 x 96 whatever the text says.
  EXPECT_EQ(boxes[0]->size(), QSize(96, 96));
  EXPECT_EQ(boxes[0]->mapTo(&nav, boxes[0]->rect().center()), QPoint(400 - 1, 300 - 1));
  EXPECT_EQ(shown<QLabel>("loadingMessage")[0]->text(), "loading");
  // A click outside does not close it: it stays up until dismiss.
  QTest::mouseClick(nav.currentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
  pump();
  EXPECT_EQ(nav.depth(), 2);

  ProgressDialog::dismiss(page);
  EXPECT_FALSE(ProgressDialog::isShown());
  EXPECT_EQ(nav.depth(), 1);
  ProgressDialog::dismiss(page);
  EXPECT_EQ(nav.depth(), 1);

  // An empty message: the spinner over an empty line.
  CommonDialog::showLoadingDialog(page, "");
  pump();
  auto spinner = shown<SpinKitCircle>("spinKitCircle");
  ASSERT_EQ(spinner.size(), 1u);
  EXPECT_EQ(spinner[0]->size(), QSize(50, 50));
  auto messages = shown<QLabel>("loadingMessage");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->text(), "");
  ProgressDialog::dismiss(page);
}

TEST_F(Dialogs, FakeAppBarsBackButtonClosesTheOverlayThenRunsTheCallersGoBack) {
  QWidget* page = home();
  int wentBack = 0;
  CommonDialog::showLoadingDialog(page, "wait", true, std::nullopt, [&] {
    EXPECT_FALSE(ProgressDialog::isShown()) << "dismissed first";
    ++wentBack;
  });
  pump();
  auto bars = shown<CommonAppBar>("commonAppBar");
  ASSERT_EQ(bars.size(), 1u);
  auto* back = bars[0]->findChild<QToolButton*>("appBarBack");
  ASSERT_NE(back, nullptr);
  // The overlay fills the window and its bar spans it.
  EXPECT_EQ(bars[0]->width(), 800);
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(wentBack, 1);
  EXPECT_FALSE(ProgressDialog::isShown());
  EXPECT_EQ(nav.depth(), 1);
  // A later overlay shows anew.
  CommonDialog::showLoadingDialog(page, "again", true, QString("Title"));
  EXPECT_EQ(nav.depth(), 2);
  ProgressDialog::dismiss(page);
}

TEST_F(Dialogs, SpinnerDotsFollowTheirDelayedSineOnTheClock) {
  SpinKitCircle spinner(Qt::red);
  EXPECT_DOUBLE_EQ(spinner.value(), 0);
  EXPECT_DOUBLE_EQ(spinner.dotScale(0), 0.5);
  EXPECT_NEAR(spinner.dotScale(1), (std::sin(2.2 * std::numbers::pi) + 1) / 2, 1e-12);
  EXPECT_NEAR(spinner.dotScale(1), 0.79, 0.01);
  clock.advance(300);  // a quarter of the cycle: dot 0 at its peak
  EXPECT_DOUBLE_EQ(spinner.value(), 0.25);
  EXPECT_NEAR(spinner.dotScale(0), 1.0, 1e-12);
  clock.advance(900);  // the cycle repeats
  EXPECT_DOUBLE_EQ(spinner.value(), 0);
  EXPECT_EQ((DelayTween{2, 4, 0}.transform(0.75)), 2);
}

TEST_F(Dialogs, CustomDialogViewPlacesItsChildByEdgesOrCentresIt) {
  const QSize window(1000, 700);
  const QSize hint(300, 120);
  struct Case {
    const char* what;
    bool centre;
    double left, top, bottom;
    std::optional<double> right, width;
    QRect want;
  };
  const Case cases[] = {
      {"search panel", false, 60, 0, 200, std::nullopt, 500.0, QRect(60, 0, 500, 500)},
      {"code page", false, 200, 80, 80, 200.0, std::nullopt, QRect(200, 80, 600, 540)},
      {"own width", false, 10, 10, 10, std::nullopt, std::nullopt, QRect(10, 10, 300, 680)},
      {"centred ignores distances", true, 60, 0, 200, 1.0, 2.0, QRect(350, 290, 300, 120)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CustomDialogView::childGeometry(window, hint, c.centre, c.left, c.top, c.bottom,
                                              c.right, c.width),
              c.want)
        << c.what;

  auto* child = new QLabel("panel");
  CustomDialogViewUtils::showCustomDialogView(home(), 100, child, 200, 100, false, 200.0);
  pump();
  ASSERT_EQ(nav.depth(), 2);
  EXPECT_EQ(child->geometry(), QRect(200, 100, 400, 400));
  // A click outside the child closes the route.
  QTest::mouseClick(nav.currentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
  pump();
  EXPECT_EQ(nav.depth(), 1);

  // Without a child: an empty 0 x 0 box.
  CustomDialogViewUtils::showCustomDialogView(home(), 0, nullptr, 0, 0, true);
  pump();
  ASSERT_EQ(nav.depth(), 2);
  auto* view = static_cast<CustomDialogView*>(nav.currentWidget());
  EXPECT_EQ(view->child()->size(), QSize(0, 0));
  nav.pop();
}

TEST_F(Dialogs, AlertDialogsCarryTheirPartsAndCompleteWithThePoppedValue) {
  auto* ok = new QPushButton("OK");
  AlertDialogView* dialog = CommonDialog::showCommonDialog("Delete?", "It goes for good.", {ok});
  EXPECT_EQ(static_cast<QLabel*>(dialog->titleView())->text(), "Delete?");
  EXPECT_EQ(static_cast<QLabel*>(dialog->contentView())->text(), "It goes for good.");
  EXPECT_EQ(dialog->insetPadding(), QMargins(40, 24, 40, 24));
  QVariant result;
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    result = co_await showAppDialog(home(), dialog);
    done = true;
  };
  platform::async::spawn(body);
  QObject::connect(ok, &QPushButton::clicked, [&] { nav.pop(QVariant("ok")); });
  pump();
  EXPECT_LE(dialog->width(), 800 - 80);
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_TRUE(done);
  EXPECT_EQ(result.toString(), "ok");

  AlertDialogView* custom =
      CommonDialog::showCustomDialog({new QLabel("a"), new QLabel("b")}, {1, 2, 3, 4}, {});
  EXPECT_EQ(custom->titleView(), nullptr);
  EXPECT_TRUE(custom->actions().empty());
  delete custom;
}

// An alert's title and words often name a group, a file or a colleague: shown as they are.
TEST_F(Dialogs, AlertDialogsShowTheirTextsAsTheyAre) {
  namespace pt = platform::plaintext::testing;
  for (const QString& text : pt::markupTexts()) {
    SCOPED_TRACE(text.toStdString());
    AlertDialogView* dialog = CommonDialog::showCommonDialog(text, "“" + text + "”", {});
    dialog->resize(400, 300);
    dialog->show();
    const pt::ShownText read = pt::shownText(dialog, text);
    EXPECT_EQ(read.labels, 2);
    EXPECT_TRUE(read.faults.isEmpty()) << read.faults.join(", ").toStdString();
    delete dialog;
  }
}

}  // namespace
