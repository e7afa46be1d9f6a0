// The client's update dialogs on a window: what each shows, what its buttons
// do, and a picture of each in <build>/screenshots/.
#include "manager/update_manager.h"

#include "generated/l10n.h"
#include "manager/global_store.h"
#include "platform/async/clock.h"
#include "platform/navigator/navigator.h"
#include "testing/widget_app.h"
#include "widgets/load_image.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include "suite_test_path.h"

std::unique_ptr<UpdateUi> makeUpdateDialogs();

namespace {

class UpdateDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::Clock::setCurrent(&clock);
    GlobalStore::reset();
    S::load({"zh", QString("CN")});
    nav.resize(800, 600);
    nav.setRouteFactory([](const platform::navigator::RouteSettings& s) -> QWidget* {
      auto* page = new QLabel(s.name);
      page->setAutoFillBackground(true);
      return page;
    });
    nav.replaceAll("home");
    nav.show();
    platform::navigator::setRootNavigator(&nav);
  }
  void TearDown() override {
    platform::navigator::setRootNavigator(nullptr);
    GlobalStore::reset();
    platform::async::Clock::setCurrent(nullptr);
  }
  void pump() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  template <typename T>
  std::vector<T*> shown() {
    std::vector<T*> out;
    for (T* w : nav.findChildren<T*>())
      if (w->isVisibleTo(&nav))
        out.push_back(w);
    return out;
  }
  QStringList texts() {
    QStringList out;
    for (QLabel* l : shown<QLabel>())
      out << l->text();
    return out;
  }
  QStringList buttons() {
    QStringList out;
    for (QPushButton* b : shown<QPushButton>())
      out << b->text();
    return out;
  }
  void screenshot(const QString& name) {
    const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(nav.grab().save(dir + "/" + name));
  }

  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  platform::async::ManualClock clock;
  platform::navigator::Navigator nav;
  std::unique_ptr<UpdateUi> ui = makeUpdateDialogs();
};

TEST_F(UpdateDialogs, TheOfferShowsNotesSizeAndItsButtons) {
  struct Case {
    const char* name;
    bool forced;
    QString sizeLine;
  };
  const Case cases[] = {
      {"optional", false, "文件大小: 2.00M"},
      {"forced, no size", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int updates = 0;
    ui->showNotice("修复了若干问题", c.sizeLine, c.forced, [&] { ++updates; });
    pump();
    ASSERT_EQ(nav.depth(), 2);
    // A forced offer can be left only by updating.
    QStringList want;
    if (!c.forced)
      want << S::current().update_next_time();
    want << S::current().update_update_now();
    EXPECT_EQ(buttons(), want);
    const QStringList shownTexts = texts();
    EXPECT_TRUE(shownTexts.contains(S::current().update_new_version()));
    EXPECT_TRUE(shownTexts.contains("修复了若干问题"));
    EXPECT_EQ(shownTexts.contains(c.sizeLine), !c.sizeLine.isEmpty());
    // The offer's picture, at the top, 128 by 128, from the asset images.
    // (LoadAssetImage has no meta-object of its own: found by its object name.)
    std::vector<LoadAssetImage*> icons;
    for (QWidget* w : nav.findChildren<QWidget*>("loadAssetImage"))
      if (w->isVisibleTo(&nav))
        icons.push_back(static_cast<LoadAssetImage*>(w));
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons.front()->shownSource(),
              ImageUtils::getImgPath("update_version_icon", ImageFormat::png));
    EXPECT_FALSE(icons.front()->image().isNull()) << "the asset is missing";
    EXPECT_EQ(icons.front()->size(), QSize(128, 128));
    QWidget* box = icons.front()->parentWidget();
    for (QLabel* l : box->findChildren<QLabel*>())
      EXPECT_LT(icons.front()->mapTo(box, QPoint(0, 0)).y(), l->mapTo(box, QPoint(0, 0)).y());
    if (!c.forced)
      screenshot("update_notice.png");
    // Update now closes the offer and goes on to the download.
    for (QPushButton* b : shown<QPushButton>())
      if (b->text() == S::current().update_update_now())
        b->click();
    pump();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(nav.depth(), 1);
  }
}

TEST_F(UpdateDialogs, TheDownloadShowsItsProgressAndHides) {
  UpdateDownloadState state;
  state.progress = 0.25;
  state.status = "1.00M / 4.00M";
  bool hidden = false;
  ui->showDownload(state, [&] { hidden = true; });
  pump();
  ASSERT_EQ(nav.depth(), 2);
  ASSERT_EQ(shown<QProgressBar>().size(), 1u);
  EXPECT_EQ(shown<QProgressBar>()[0]->value(), 250);
  EXPECT_TRUE(texts().contains("正在下载新版本"));
  EXPECT_TRUE(texts().contains("1.00M / 4.00M"));
  state.progress = 0.6;
  state.status = "2.40M / 4.00M";
  ui->refreshDownload(state);
  EXPECT_EQ(shown<QProgressBar>()[0]->value(), 600);
  EXPECT_TRUE(texts().contains("2.40M / 4.00M"));
  screenshot("update_download.png");
  ASSERT_EQ(buttons(), QStringList{S::current().common_hide()});
  shown<QPushButton>()[0]->click();
  pump();
  EXPECT_TRUE(hidden);
  EXPECT_EQ(nav.depth(), 1);
}

TEST_F(UpdateDialogs, TheResultSaysLatestOrNoInformation) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    ui->showLatestOrFail(kind);
    pump();
    ASSERT_EQ(nav.depth(), 2);
    EXPECT_TRUE(texts().contains(kind == 0 ? S::current().update_latest_version()
                                           : QString("无法获取版本更新信息")));
    ASSERT_EQ(buttons(), QStringList{S::current().common_ok()});
    shown<QPushButton>()[0]->click();
    pump();
    EXPECT_EQ(nav.depth(), 1);
  }
}

}  // namespace
