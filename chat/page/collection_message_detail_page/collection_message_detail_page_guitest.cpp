// The favourite detail and the windows it opens: what the main window
// accepts through "OPEN_WINDOW_FROM_PC" (only the detail and photo kinds,
// each with its frame as real numbers), one detail window at a time, the
// detail's header and body for a text favourite, a combined-forward record's
// rows, a renderer failing inside the detail, and the avatar that asks the
// main window and closes the detail.
#include "page/collection_message_detail_page/collection_message_detail_page.h"
#include "page/photo_view_gallery_page/photo_view_gallery_page.h"

#include "manager/collection_message_processor/collection_message_taps.h"
#include "routers_config/route_config.h"
#include "window/main_window_methods.h"
#include "window/window_opener.h"
#include "window/window_states.h"

#include "testing/qt_test_support.h"
#include "testing/screen_pixels.h"
#include "testing/widget_app.h"
#include "testing/window_recorder.h"

#include "platform/async/test_support.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using platform::async::testing::wait;

class CollectionDetailTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  void SetUp() override {
    if (!RouteConfig::isBuilt(QString::fromLatin1(CollectionMessageDetailPagePage::kRoute)))
      registerCollectionMessageDetailPage();
  }
  static QVariantMap frame(QVariantMap m) {
    m.insert("newWindowOriginX", 10.0);
    m.insert("newWindowOriginY", 20.0);
    m.insert("newWindowWidth", 700.0);
    m.insert("newWindowHeight", 600.0);
    return m;
  }
  static std::string favourite(std::int64_t type,
                               const std::string& content,
                               const std::string& ext = "") {
    return Json{{"id", 7},
                {"type", type},
                {"msgid", "fav-1"},
                {"xmppid", "lin.xiaoyu@zorvi.local"},
                {"name", "林小雨"},
                {"headsrc", ""},
                {"content", content},
                {"extendInfo", ext},
                {"collectionDate", QDateTime::currentMSecsSinceEpoch()}}
        .dump();
  }
  std::unique_ptr<QWidget> open(const std::string& message) {
    auto page = CollectionMessageDetailPagePage::create();
    std::unique_ptr<QWidget> view(page->build({{"message", QString::fromStdString(message)}}));
    view->resize(700, 600);
    view->show();
    testing_support::settle(10);
    return view;
  }
};

TEST_F(CollectionDetailTest, OnlyTheDetailAndPhotoKindsWithARealFrameAreOpened) {
  const auto detail = [](QVariantMap m) {
    return CollectionMessageDetailWindowState::toInitData(std::move(m));
  };
  struct Case {
    const char* what;
    QVariantMap data;
    bool refused;
  };
  QVariantMap textFrame = frame(detail({}));
  textFrame.insert("newWindowWidth", QStringLiteral("700"));
  QVariantMap noHeight = frame(detail({}));
  noHeight.remove("newWindowHeight");
  QVariantMap wholeNumbers = frame(detail({}));
  wholeNumbers.insert("newWindowOriginX", 10);
  QVariantMap classAsNumber = frame({});
  classAsNumber.insert("class", 3);
  const Case cases[] = {
      {"detail with its frame", frame(detail({{"message", "{}"}})), false},
      {"photo with its frame", frame(PhotoViewWindowState::toInitData({})), false},
      {"a class no view asks for", frame(AboutWindowState::toInitData({})), true},
      {"a card window", frame(UserCardInfoWindowState::toInitData({})), true},
      {"no class", frame({}), true},
      {"class not text", classAsNumber, true},
      {"frame given as text", textFrame, true},
      {"frame key missing", noHeight, true},
      {"frame as whole numbers", wholeNumbers, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(window_opener::refusal(c.data).has_value(), c.refused) << c.what;
}

TEST_F(CollectionDetailTest, TheMainWindowRefusesOrOpensOneDetailAtATime) {
  testing_support::WindowRecorder windows;
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  auto handler = main_window_methods::onMethodCall("OPEN_WINDOW_FROM_PC");
  ASSERT_TRUE(handler);
  // Refused: nothing is made, nothing recorded.
  EXPECT_EQ(wait(handler(QVariant(frame(AboutWindowState::toInitData({}))))).toLongLong(), -1);
  QVariantMap textFrame = frame(CollectionMessageDetailWindowState::toInitData({}));
  textFrame.insert("newWindowOriginY", QStringLiteral("20"));
  EXPECT_EQ(wait(handler(QVariant(textFrame))).toLongLong(), -1);
  EXPECT_TRUE(MultipleWindowUtils::windowsOf("CollectionMessageDetailWindow").isEmpty());

  // Two details one after the other: the first closes, one stays recorded.
  const auto data = [&](const char* id) {
    return CollectionMessageDetailWindowState::toInitData(
        frame({{"message", QString::fromStdString(favourite(1, id))}}));
  };
  const qint64 first = wait(handler(QVariant(data("first")))).toLongLong();
  ASSERT_GT(first, 0);
  ASSERT_EQ(windows.windows(1).size(), 1);
  const qint64 second = wait(handler(QVariant(data("second")))).toLongLong();
  ASSERT_GT(second, first);
  EXPECT_EQ(MultipleWindowUtils::windowsOf("CollectionMessageDetailWindow"),
            QList<std::int64_t>{second});
  const auto shown = windows.windows(2);
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[1].value("class").toString(), "CollectionMessageDetailWindow");
  const Json message =
      Json::parse(shown[1].value("message").toString().toStdString(), nullptr, false);
  ASSERT_TRUE(message.is_object());
  EXPECT_EQ(message.value("content", ""), "second");
  EXPECT_EQ(shown[1].value("newWindowWidth").toDouble(), 700.0);
}

TEST_F(CollectionDetailTest, TheDetailWindowsDataCarriesTheFavouriteAndACentredFrame) {
  const QRectF work(0, 30, 1440, 870);
  const QRectF f = CollectionMessageTaps::windowFrameForCollectionMessage(work);
  EXPECT_EQ(f, QRectF(370, 165, 700, 600));
  EXPECT_EQ(CollectionMessageTaps::windowFrameForCollectionMessage(std::nullopt), QRectF());
  CollectionMessage m = CollectionMessage::fromJson(Json::parse(favourite(1, "hello")));
  const QVariantMap data = CollectionMessageTaps::detailWindowData(m, f);
  EXPECT_FALSE(window_opener::refusal(data).has_value());
  EXPECT_EQ(data.value("message").toString().toStdString(), m.toJson().dump());
}

TEST_F(CollectionDetailTest, ATextFavouriteInFullWithItsHeader) {
  const std::string longText =
      "第一行 first line of a favourite that is long enough to wrap over several lines when it "
      "is drawn inside the detail window without any limit on the number of its lines at all, "
      "so the body grows with it and nothing is cut off at the end of the second line.";
  auto view = open(favourite(1, longText));
  EXPECT_EQ(view->findChild<QLabel*>("collectionDetailTitle")->text(), "详情");
  EXPECT_EQ(view->findChild<QLabel*>("collectionDetailName")->text(), "林小雨");
  // Kept today: its time of day.
  const QString date = view->findChild<QLabel*>("collectionDetailDate")->text();
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d$").match(date).hasMatch()) << date.toStdString();
  auto* body = view->findChild<QWidget*>("collectionDetailBody");
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->isVisible());
  EXPECT_FALSE(view->findChild<QListView*>("collectionDetailRecords")->isVisible());
  // Without the list's two-line limit.
  const QFontMetrics fm(QFont(QString(), 14));
  EXPECT_GT(body->height(), 3 * 17) << body->height();
}

TEST_F(CollectionDetailTest, ARecordListsItsMessagesAndAnUnreadableCardNone) {
  // Rows as a record file or card carries them.
  const auto item = [](std::int64_t type, const char* id, const char* name, std::int64_t t,
                       const char* content) {
    return Json{{"type", type},          {"direction", 0},     {"status", 2},
                {"read_flag", 0},        {"msgid", id},        {"xmppid", "x@d"},
                {"m_from", "f@d"},       {"name", name},       {"headsrc", ""},
                {"last_update_time", t}, {"content", content}, {"extend_info", ""},
                {"backup_info", ""}};
  };
  const Json items = Json::array({item(1, "a", "林小雨", 1718000000000, "one"),
                                  item(1, "b", "郭鑫", 1718000060000, "two"),
                                  item(64, "c", "我", 1718000120000, "int main() {}")});
  const Json card{{"title", "群聊的聊天记录"}, {"isNewTranspond", true}, {"extendInfo", items}};
  const CollectionMessage record =
      CollectionMessage::fromJson(Json::parse(favourite(666, "", card.dump())));
  const CollectionRecords rows = CollectionMessageDetailPagePage::recordItems(record);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->name, "林小雨");
  EXPECT_EQ(rows[2]->type, 64);
  EXPECT_FALSE(rows[0]->id.has_value());

  auto view = open(favourite(666, "", card.dump()));
  auto* list = view->findChild<QListView*>("collectionDetailRecords");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list->model()->rowCount() == 3; }));
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(view->findChild<QScrollArea*>("collectionDetailScroll")->isVisible());

  // Not a card, a card without items, a list of rows of the wrong kinds.
  for (const std::string& ext :
       {std::string("not json"), Json{{"title", "t"}}.dump(),
        Json{{"extendInfo", Json::array({Json{{"type", "one"}}})}}.dump()}) {
    const CollectionMessage bad = CollectionMessage::fromJson(Json::parse(favourite(666, "", ext)));
    EXPECT_TRUE(CollectionMessageDetailPagePage::recordItems(bad).empty()) << ext;
  }
}

// The detail shows a favourite's emoji in colour, as the conversation's bubble
// does: a text favourite's body and the messages of a record favourite.
TEST_F(CollectionDetailTest, EmojiInATextAndInARecordsMessagesAreInColour) {
  auto text = open(favourite(1, "好的 😀 see you"));
  auto* body = text->findChild<QWidget*>("collectionDetailBody");
  ASSERT_TRUE(body);
  const QImage bodyShot = body->grab().toImage();
  bodyShot.save(QStringLiteral("collection-detail-emoji.png"));
  EXPECT_TRUE(testing_support::showsColourEmoji(bodyShot, bodyShot.rect()));

  const Json items = Json::array({Json{{"type", 1},
                                       {"direction", 0},
                                       {"status", 2},
                                       {"read_flag", 0},
                                       {"msgid", "a"},
                                       {"xmppid", "x@d"},
                                       {"m_from", "f@d"},
                                       {"name", "林小雨"},
                                       {"headsrc", ""},
                                       {"last_update_time", 1718000000000},
                                       {"content", "周五见 😀"},
                                       {"extend_info", ""},
                                       {"backup_info", ""}}});
  const Json card{{"title", "群聊的聊天记录"}, {"isNewTranspond", true}, {"extendInfo", items}};
  auto record = open(favourite(666, "", card.dump()));
  auto* list = record->findChild<QListView*>("collectionDetailRecords");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list->model()->rowCount() == 1; }));
  testing_support::settle(10);
  const QImage listShot = list->viewport()->grab().toImage();
  EXPECT_TRUE(testing_support::showsColourEmoji(listShot, listShot.rect()));
}

TEST_F(CollectionDetailTest, ARendererFailingInTheDetailShowsThePlainContent) {
  // A video favourite without its sizes cannot be drawn as a video.
  auto view = open(favourite(32, "the plain words", R"({"FileUrl":"https://h/v.mp4"})"));
  auto* body = view->findChild<QWidget*>("collectionDetailBody");
  ASSERT_TRUE(body);
  EXPECT_GT(body->height(), 14);
  const QImage shot = body->grab().toImage();
  int ink = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (qGray(shot.pixel(x, y)) < 128)
        ++ink;
  EXPECT_GT(ink, 20) << "the content is drawn";
}

TEST_F(CollectionDetailTest, TheAvatarAsksTheMainWindowThenClosesTheDetail) {
  int closed = 0;
  CollectionMessageDetailPagePage::setCloseWindowForTest([&](QWidget*) { ++closed; });
  auto view = open(favourite(1, "hello"));
  auto* avatar = view->findChild<QWidget*>("collectionDetailAvatar");
  ASSERT_TRUE(avatar);
  QTest::mouseClick(avatar, Qt::LeftButton, {}, avatar->rect().center());
  // The main window has no parent to ask: the call answers null, and the
  // detail closes all the same.
  ASSERT_TRUE(testing_support::pumpUntil([&] { return closed == 1; }));
  CollectionMessageDetailPagePage::setCloseWindowForTest(nullptr);
}

TEST_F(CollectionDetailTest, AMissingMessageShowsAnEmptyFavourite) {
  const auto s = CollectionMessageDetailPagePage::initState({});
  ASSERT_TRUE(s.message);
  EXPECT_EQ(s.message->type, 1);
  EXPECT_EQ(s.message->content.value_or(""), "");
  EXPECT_TRUE(s.transpondContent.empty());
}

// A picture opened from a detail window closes by its Escape; the detail then has the keyboard
// again, so its own Escape closes it. A picture replaced by the next one gives nothing back, and
// one the main window opened for itself has no one to give the keyboard to.
TEST_F(CollectionDetailTest, AClosedPictureGivesTheKeyboardBackToTheDetailThatAskedForIt) {
  if (!RouteConfig::isBuilt(QString::fromLatin1(PhotoViewGalleryPage::kRoute)))
    registerPhotoViewGalleryPage();
  testing_support::WindowRecorder windows({"--await-activate"});
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  std::vector<std::int64_t> closed;
  QObject::connect(&windows.hub(), &platform::windows::WindowHub::windowClosed,
                   [&](std::int64_t id) { closed.push_back(id); });
  auto handler = main_window_methods::onMethodCall("OPEN_WINDOW_FROM_PC");
  ASSERT_TRUE(handler);
  const QVariantMap asked = CollectionMessageDetailWindowState::toInitData(
      frame({{"message", QString::fromStdString(favourite(1, "a picture"))}}));
  const qint64 detail = wait(handler(QVariant(asked))).toLongLong();
  ASSERT_GT(detail, 0);
  const QVariantMap picture = PhotoViewWindowState::toInitData(
      frame({{"photoList", QVariantList{"/tmp/a.png"}}, {"currentIndex", 0}}));
  // The detail asks for a picture, then for the next one, which replaces it.
  const std::int64_t first = wait(window_opener::openHere(picture, detail));
  ASSERT_GT(first, 0);
  ASSERT_EQ(windows.windows(2).size(), 2);
  const std::int64_t second = wait(window_opener::openHere(picture, detail));
  ASSERT_GT(second, first);
  ASSERT_EQ(windows.windows(3).size(), 3);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return closed.size() == 1; }));
  EXPECT_EQ(closed[0], first);
  testing_support::settle(100);
  EXPECT_TRUE(windows.activated().isEmpty());
  // The picture closes by itself (its Escape): the detail gets the keyboard.
  ASSERT_TRUE(windows.hub().closeWindow(second, 1000));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return windows.activated().size() == 1; }))
      << "the detail was not given the keyboard";
  EXPECT_EQ(windows.activated(), QList<std::int64_t>{detail});
  // A picture of the main window's own gives no one the keyboard.
  const std::int64_t own = wait(window_opener::openHere(picture));
  ASSERT_GT(own, 0);
  ASSERT_EQ(windows.windows(4).size(), 4);
  ASSERT_TRUE(windows.hub().closeWindow(own, 1000));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return closed.size() == 3; }));
  testing_support::settle(100);
  EXPECT_EQ(windows.activated(), QList<std::int64_t>{detail});
}

}  // namespace
