// The video player on real MP4 files and the REST peer's file server: a local
// copy (the backup's record, the download folder) plays without a download,
// a missing one downloads and plays, a failed download shows the dialog, a
// local address without a file says so, and the end brings the play mark back.
#include "page/video_player_page/video_player_page.h"

#include "page/media_page_support.h"
#include "utils/toast_utils.h"
#include "widgets/video_controller.h"
#include "widgets/video_stage.h"

#include "platform/filedialogs/file_dialogs.h"
#include "platform/navigator/navigator.h"

#include "testing/qt_test_support.h"
#include "testing/store_rest_fixture.h"
#include "testing/test_video.h"
#include "testing/widget_app.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

using testing_support::pumpUntil;

// Awaits a pushed route's result (a coroutine of its own: a lambda's
// captures would not outlive its first suspension).
QCoro::Task<void> vppAwaitRoute(std::shared_ptr<QCoro::Task<QVariant>> route,
                                std::function<void(QVariant)> done) {
  QVariant result = co_await std::move(*route);
  done(std::move(result));
}

TEST(VideoPlayerDuration, DurationTextsAsTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"65", "1:5"}, {"0", "0:0"}, {"600", "10:0"}, {"59", "0:59"},
      {"", ""},      {"1.5", ""},  {"abc", ""},     {"-3", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(VideoPlayerPage::durationText(in), out) << in;
}

TEST(VideoPlayerBackup, TheLastLocalRecordCounts) {
  EXPECT_TRUE(localRecordOfBackup("").isEmpty());
  EXPECT_TRUE(localRecordOfBackup("not json").isEmpty());
  EXPECT_TRUE(localRecordOfBackup(R"({"type":10002})").isEmpty());
  const QVariantMap r = localRecordOfBackup(
      R"([{"type":10002,"data":{"filePath":"/a"}},{"type":7,"data":{"filePath":"/b"}},)"
      R"({"type":10002,"data":{"filePath":"/c"}}])");
  EXPECT_EQ(r.value("filePath").toString(), "/c");
}

class VideoPlayerPageTest : public store_test::StoreFileServerTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    StoreFileServerTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    StoreFileServerTest::SetUp();
    if (HasFatalFailure())
      return;
    nav_ = std::make_unique<platform::navigator::Navigator>();
    nav_->resize(480, 360);
    nav_->show();
    platform::navigator::setRootNavigator(nav_.get());
    // A first route under the pages: the only route cannot be popped.
    auto base = std::make_shared<QCoro::Task<QVariant>>(nav_->push(new QWidget));
    platform::async::spawn([base]() { return vppAwaitRoute(base, [](QVariant) {}); });
    served_ = QString::fromStdString(peer_->filesDir()) + "/download";
  }
  void TearDown() override {
    page_ = nullptr;
    platform::navigator::setRootNavigator(nullptr);
    nav_.reset();
    testing_support::settle(20);
    StoreFileServerTest::TearDown();
  }

  QString video(const QString& path) {
    EXPECT_TRUE(testing_support::writeTestVideo(path.toStdString())) << path.toStdString();
    return path;
  }
  void open(const QVariantMap& args) {
    def_ = VideoPlayerPage::create();
    page_ = def_->build(args);
    auto push = nav_->push(page_);
    auto t = std::make_shared<QCoro::Task<QVariant>>(std::move(push));
    platform::async::spawn([t]() { return vppAwaitRoute(t, [](QVariant) {}); });
    testing_support::settle(10);
  }
  VideoPlayerState state() const {
    return static_cast<platform::pages::View<VideoPlayerState>*>(page_)->context().state();
  }
  VideoStage* stage() const {
    return static_cast<VideoStage*>(page_->findChild<QWidget*>("videoStage"));
  }
  bool playing() const {
    const auto s = state();
    return s.controller && s.controller->value().isPlaying;
  }
  std::size_t requests(const std::string& name) {
    return peer_->requestsTo("/files/" + name).size();
  }
  static QVariantMap entity(const QString& name, const QString& url) {
    return {{"FileName", name}, {"FileUrl", url}, {"Duration", "2"}, {"FileSize", "80K"}};
  }
  bool toastShown(const QString& text) {
    for (QWidget* t : ToastUtils::visibleToasts())
      if (ToastUtils::textOf(t) == text)
        return true;
    return false;
  }

  std::unique_ptr<platform::navigator::Navigator> nav_;
  std::shared_ptr<platform::pages::Page<VideoPlayerState>> def_;
  QWidget* page_ = nullptr;
  QString served_;
};

TEST_F(VideoPlayerPageTest, TheBackupsRecordPlaysWithoutADownload) {
  const QString local = video(downloads_ + "/kept.mp4");
  const QString backup = QString(R"([{"type":10002,"data":{"filePath":"%1"}}])").arg(local);
  open({{"videoEntity",
         entity("other.mp4", QString::fromStdString(peer_->base()) + "/files/other.mp4")},
        {"backupInfo", backup}});
  ASSERT_TRUE(pumpUntil([&] { return playing(); }));
  EXPECT_EQ(state().localFile.value_or(""), local);
  EXPECT_EQ(requests("other.mp4"), 0u);
  ASSERT_TRUE(state().initializeVideoPlayerFuture.has_value());
  EXPECT_TRUE(state().initializeVideoPlayerFuture->result());
  EXPECT_EQ(page_->findChild<QLabel*>("videoDuration")->text(), "0:2");
}

TEST_F(VideoPlayerPageTest, AFileInTheDownloadFolderPlaysAndTheEndShowsThePlayMark) {
  video(downloads_ + "/clip.mp4");
  open({{"videoEntity",
         entity("clip.mp4", QString::fromStdString(peer_->base()) + "/files/clip.mp4")}});
  ASSERT_TRUE(pumpUntil([&] { return playing(); }));
  EXPECT_FALSE(stage()->showsPlayMark());
  EXPECT_FALSE(stage()->showsProgress());
  ASSERT_TRUE(pumpUntil([&] { return !state().controller->value().size.isEmpty(); }));
  // 160 x 120 at its own ratio in 480 x 360.
  EXPECT_EQ(stage()->pictureRect().size(), QSize(480, 360));
  ASSERT_TRUE(pumpUntil([&] { return state().controller->reachedEnd(); }, 15000));
  EXPECT_TRUE(stage()->showsPlayMark());
  EXPECT_EQ(requests("clip.mp4"), 0u);
  // A tap plays again from the start.
  QTest::mouseClick(stage(), Qt::LeftButton, {}, stage()->rect().center());
  ASSERT_TRUE(pumpUntil([&] { return playing(); }));
  EXPECT_FALSE(stage()->showsPlayMark());
  QTest::mouseClick(stage(), Qt::LeftButton, {}, stage()->rect().center());
  ASSERT_TRUE(pumpUntil([&] { return !playing(); }));
  EXPECT_TRUE(stage()->showsPlayMark());
}

TEST_F(VideoPlayerPageTest, NoLocalCopyDownloadsThenPlays) {
  video(served_ + "/fresh.mp4");
  open({{"videoEntity",
         entity("fresh.mp4", QString::fromStdString(peer_->base()) + "/files/fresh.mp4")},
        {"searchLocalPath", "/nowhere/fresh.mp4"}});
  ASSERT_TRUE(pumpUntil([&] { return playing(); }));
  EXPECT_EQ(requests("fresh.mp4"), 1u);
  EXPECT_EQ(state().localFile.value_or(""), downloads_ + "/fresh.mp4");
  EXPECT_TRUE(linesWith("下载完成") >= 1);
  const QString shots = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(shots);
  EXPECT_TRUE(page_->grab().save(shots + "/video-player-playing.png"));
}

TEST_F(VideoPlayerPageTest, AFailedDownloadShowsTheDialog) {
  open({{"videoEntity",
         entity("absent.mp4", QString::fromStdString(peer_->base()) + "/files/absent.mp4")}});
  ASSERT_TRUE(pumpUntil([&] { return nav_->findChild<QWidget*>("videoLoadFailedDialog"); }));
  EXPECT_EQ(requests("absent.mp4"), 1u);
  EXPECT_FALSE(state().controller);
  EXPECT_TRUE(stage()->showsProgress());
  auto* ok = nav_->findChild<QWidget*>("videoLoadFailedOk");
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
  ASSERT_TRUE(pumpUntil([&] { return nav_->currentWidget() == page_; }));
}

TEST_F(VideoPlayerPageTest, ALocalAddressWithoutAFileSaysSo) {
  open({{"videoEntity", entity("gone.mp4", "/nowhere/gone.mp4")}});
  ASSERT_TRUE(pumpUntil([&] { return toastShown("本地文件不存在，无法播放"); }));
  EXPECT_FALSE(state().controller);
  EXPECT_TRUE(stage()->showsProgress());
}

TEST_F(VideoPlayerPageTest, TheMenuSavesACopy) {
  const QString local = video(downloads_ + "/keep.mp4");
  std::vector<std::pair<QString, QString>> items;
  std::function<void(QString)> choose;
  media_pages::setActionSheet(
      [&](QWidget*, const media_pages::SheetItems& i, std::function<void(QString)> c) {
        items = i;
        choose = std::move(c);
      });
  const QString target = dir_.filePath("saved.mp4");
  platform::filedialogs::Chooser chooser;
  chooser.saveFile = [&](QWidget*, const QString&, const QString&) { return target; };
  platform::filedialogs::install(chooser);
  open({{"videoEntity", entity("keep.mp4", local)}});
  ASSERT_TRUE(pumpUntil([&] { return playing(); }));
  QTest::mouseClick(page_->findChild<QWidget*>("videoMenu"), Qt::LeftButton);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, "download");
  EXPECT_TRUE(items[0].second.endsWith(": 80K"));
  choose("download");
  EXPECT_TRUE(QFileInfo(target).isFile());
  EXPECT_EQ(QFileInfo(target).size(), QFileInfo(local).size());
  media_pages::setActionSheet({});
  platform::filedialogs::install({});
}

}  // namespace
