// A click on a video bubble's mark against the REST peer's file server and the
// real store: the download starts, its progress refreshes the row, a second
// click meanwhile does nothing, a failure says "Failed", and a finished
// download stores the local path and turns the mark into play. In a combined
// record's viewer the download changes the viewer's row and stores nothing.
#include "module/message_list/processors/message_bubbles.h"
#include "module/message_list/processors/video_processor.h"

#include "module/message_list/message_list_state.h"
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "provider/chat_convert.h"
#include "testing/qt_test_support.h"
#include "testing/store_rest_fixture.h"
#include "tools/dio_manager.h"

#include "peers/chat_rest/rest_peer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

class VideoBubbleTest : public store_test::StoreFileServerTest {
 protected:
  void SetUp() override {
    StoreFileServerTest::SetUp();
    served_ = QString::fromStdString(peer_->filesDir()) + "/download";
  }

  // A received video message, stored, and its row as the list converts it.
  std::shared_ptr<DialogueProvider> videoRow(const std::string& id, const std::string& name) {
    ZVMessageModel m = received(id, "bob@d1", 1000);
    m.type = 32;
    m.extendInfo = Json{{"FileName", name},   {"FileUrl", peer_->base() + "/files/" + name},
                        {"Width", "640"},     {"Height", "480"},
                        {"FileSize", "256K"}, {"ThumbUrl", ""}}
                       .dump();
    m.content = "[视频]";
    receive(m);
    auto row = testing_support::wait(ChatConvert::convertToProvider(nullptr, m));
    EXPECT_TRUE(row->videoModel.has_value());
    return row;
  }
  // A click on the middle of the bubble (its mark), as the cell hands it on;
  // the refreshes it asks for are counted with the progress they carried.
  // `inViewer`: the bubble is in a combined record's viewer, whose refreshes
  // are counted apart.
  bool click(const std::shared_ptr<DialogueProvider>& row, bool inViewer = false) {
    const QSize size = *MessageBubbles::contentSize(*row);
    const QRect content(QPoint(10, 10), size);
    return MessageBubbles::click(
        row, content, content.center(),
        [this](platform::pages::Action a) {
          if (a.type == MessageListComponentAction::updateMessage)
            refreshed_.push_back(a.as<DialoguePtr>()->videoModel->progress);
          else if (a.type == ConversationTranspondAction::changeMessage)
            inViewer_.push_back(a.as<DialoguePtr>()->videoModel->progress);
        },
        nullptr, inViewer);
  }
  int toasts(const QString& text) const { return linesWith("toast without a window: " + text); }
  std::size_t requests(const std::string& name) {
    return peer_->requestsTo("/files/" + name).size();
  }

  QString served_;
  std::vector<std::int64_t> refreshed_;
  std::vector<std::int64_t> inViewer_;
};

TEST_F(VideoBubbleTest, ClickDownloadsWithProgressAndStoresTheLocalPath) {
  const QByteArray body(256 * 1024, 'v');
  {
    QFile f(served_ + "/movie.mp4");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
  }
  auto row = videoRow("vid-1", "movie.mp4");
  EXPECT_EQ(VideoMessageProcessor::markOf(*row->videoModel), VideoMessageProcessor::Mark::download);

  // The server does not answer: the download runs, and a second click
  // meanwhile asks nothing more.
  peer_->route("/files/movie.mp4", {{"mode", "hang"}});
  ASSERT_TRUE(click(row));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return requests("movie.mp4") == 1; }));
  EXPECT_TRUE(VideoMessageProcessor::isDownloading("vid-1"));
  EXPECT_TRUE(click(row));
  testing_support::settle(30);
  EXPECT_EQ(requests("movie.mp4"), 1u);
  EXPECT_TRUE(refreshed_.empty());

  // The connection ends: "Failed", the progress back to 0, and no longer running.
  DioManager::instance().closeDio();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return toasts("Failed") == 1; }));
  EXPECT_EQ(refreshed_, std::vector<std::int64_t>{0});
  EXPECT_FALSE(VideoMessageProcessor::isDownloading("vid-1"));

  // 40 % comes before the server closes: the row is refreshed in steps of more
  // than 5 % up to it, then failed back to 0.
  refreshed_.clear();
  peer_->route("/files/movie.mp4", {{"mode", "truncate"}, {"cut", 40 * 1024 * 256 / 100}});
  ASSERT_TRUE(click(row));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return toasts("Failed") == 2; }));
  ASSERT_GE(refreshed_.size(), 2u);
  EXPECT_EQ(refreshed_.back(), 0);
  EXPECT_GT(refreshed_.front(), 5);
  for (std::size_t i = 1; i + 1 < refreshed_.size(); ++i)
    EXPECT_GT(refreshed_[i] - refreshed_[i - 1], 5);
  EXPECT_LE(refreshed_[refreshed_.size() - 2], 40);
  EXPECT_GT(refreshed_[refreshed_.size() - 2], 34);
  EXPECT_EQ(VideoMessageProcessor::markOf(*row->videoModel), VideoMessageProcessor::Mark::download);
  EXPECT_TRUE(QDir(downloads_).entryList(QDir::Files).isEmpty());

  // Clicked again with the server answering in full: stored, and the mark plays.
  peer_->clearRoutes();
  ASSERT_TRUE(click(row));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return toasts("Downloaded") == 1; }));
  EXPECT_EQ(requests("movie.mp4"), 3u);
  const QString saved = QString::fromStdString(row->videoModel->localVideoOutPath.value_or(""));
  EXPECT_EQ(QFileInfo(saved).absolutePath(), QFileInfo(downloads_).absoluteFilePath());
  QFile f(saved);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), body);
  EXPECT_EQ(row->videoModel->progress, 100);
  EXPECT_EQ(refreshed_.back(), 100);
  EXPECT_EQ(VideoMessageProcessor::markOf(*row->videoModel), VideoMessageProcessor::Mark::play);
  settle();
  const auto stored = message("vid-1", "extend_info");
  ASSERT_TRUE(stored.is_string());
  const Json extend = Json::parse(stored.get<std::string>());
  EXPECT_EQ(extend.value("LocalVideoOutPath", ""), saved.toStdString());
  EXPECT_EQ(extend.value("FileName", ""), "movie.mp4");
  EXPECT_EQ(toasts("Failed"), 2);
}

TEST_F(VideoBubbleTest, AVideoMissingOnTheServerFailsAndCanBeClickedAgain) {
  auto row = videoRow("vid-2", "gone.mp4");
  ASSERT_TRUE(click(row));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return toasts("Failed") == 1; }));
  ASSERT_FALSE(refreshed_.empty());
  EXPECT_EQ(refreshed_.back(), 0);
  EXPECT_FALSE(VideoMessageProcessor::isDownloading("vid-2"));
  EXPECT_FALSE(row->videoModel->localVideoOutPath.has_value() &&
               !row->videoModel->localVideoOutPath->empty());
  EXPECT_TRUE(QDir(downloads_).entryList(QDir::Files).isEmpty());
  settle();
  const auto stored = message("vid-2", "extend_info");
  ASSERT_TRUE(stored.is_string());
  EXPECT_FALSE(Json::parse(stored.get<std::string>()).contains("LocalVideoOutPath"));

  // Not stuck as running: the next click asks the server again.
  ASSERT_TRUE(click(row));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return toasts("Failed") == 2; }));
  EXPECT_EQ(requests("gone.mp4"), 2u);
}

// A record's video: the viewer's row follows the download (not the
// conversation's list), the mark then plays, and the store is left alone.
TEST_F(VideoBubbleTest, InARecordViewerTheViewersRowChangesAndNothingIsStored) {
  const QByteArray body(128 * 1024, 'r');
  {
    QFile f(served_ + "/record.mp4");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
  }
  auto row = videoRow("vid-3", "record.mp4");
  ASSERT_TRUE(click(row, true));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return toasts("Downloaded") == 1; }));
  EXPECT_TRUE(refreshed_.empty());
  ASSERT_FALSE(inViewer_.empty());
  EXPECT_EQ(inViewer_.back(), 100);
  const QString saved = QString::fromStdString(row->videoModel->localVideoOutPath.value_or(""));
  QFile f(saved);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), body);
  EXPECT_EQ(VideoMessageProcessor::markOf(*row->videoModel), VideoMessageProcessor::Mark::play);
  settle();
  const auto stored = message("vid-3", "extend_info");
  ASSERT_TRUE(stored.is_string());
  EXPECT_FALSE(Json::parse(stored.get<std::string>()).contains("LocalVideoOutPath"));
}

}  // namespace
