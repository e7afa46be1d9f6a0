// The favourites: the renderers as a table per type (text in list and detail,
// file card states, video thumbnail, code, link card and record summary, the
// guard of the list), the keeping date, and the home's favourites slot
// against the REST peer: the first page on the tab's search, paging by the
// last id until an empty page, select mode, and the empty view.
#include "page/collection_message_page/collection_message_page.h"

#include "manager/collection_message_processor/collection_message_processor.h"
#include "manager/home_peers_fixture.h"
#include "page/collection_message_detail_page/collection_message_detail_page.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "routers_config/route_config.h"
#include "testing/window_recorder.h"

#include "testing/qt_test_support.h"
#include "testing/widget_app.h"

#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using PT = CollectionMessagePageType;

CollectionMessage cmgRecord(std::int64_t type,
                            const std::string& content,
                            const std::string& ext = "") {
  return CollectionMessage::fromJson(
      Json{{"type", type}, {"msgid", "m"}, {"content", content}, {"extendInfo", ext}});
}

TEST(CollectionRenderers, RegistryPicksByTypeAndTextForTheRest) {
  auto& reg = CollentionCollectionMessageProcessor::_ins();
  const auto is = [&](std::int64_t type, auto* sample) {
    using T = std::remove_pointer_t<decltype(sample)>;
    return dynamic_cast<const T*>(reg.getCollectionMessageProcessor(type).get()) != nullptr;
  };
  for (std::int64_t t : {1, 3, 12, 668, 30, 257, 9999})
    EXPECT_TRUE(is(t, static_cast<TextCollectionMessageProcessor*>(nullptr))) << t;
  EXPECT_TRUE(is(5, static_cast<FileCollectionMessageProcessor*>(nullptr)));
  EXPECT_TRUE(is(32, static_cast<VideoCollectionMessageProcessor*>(nullptr)));
  EXPECT_TRUE(is(64, static_cast<CodeCollectionMessageProcessor*>(nullptr)));
  EXPECT_TRUE(is(666, static_cast<ExtendCollectionMessageProcessor*>(nullptr)));
  EXPECT_TRUE(is(667, static_cast<ExtendCollectionMessageProcessor*>(nullptr)));
  EXPECT_EQ(toString(PT::DETAIL), "CollectionMessagePageType.DETAIL");
}

TEST(CollectionRenderers, TextInListAndDetail) {
  const std::string pic =
      "[obj type=\"image\" value=\"https://h/p.png\" width=\"400\" height=\"300\"]";
  struct Row {
    std::string content;
    PT page;
    QString shown;
  } rows[] = {
      {"plain words", PT::LIST, "plain words"},
      {"see https://example.org/a for it", PT::LIST, "see https://example.org/a for it"},
      {pic, PT::LIST, "[图片]"},
      {"look at this one " + pic, PT::LIST, "look at this one \n[图片]"},
      {"look at this one " + pic, PT::DETAIL, "look at this one [图片]"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(TextCollectionMessageProcessor::assembledText(cmgRecord(1, r.content), r.page),
              r.shown)
        << r.content;
}

TEST(CollectionRenderers, FileCardRightAreaAndPercent) {
  using F = FileCollectionMessageProcessor;
  EXPECT_EQ(F::rightArea(0, ""), F::RightArea::Download);
  EXPECT_EQ(F::rightArea(45, ""), F::RightArea::Percent);
  EXPECT_EQ(F::rightArea(100, "/d/plan.pdf"), F::RightArea::Open);
  EXPECT_EQ(F::rightArea(100, ""), F::RightArea::Empty);
  EXPECT_EQ(F::rightArea(45, "/d/plan.pdf"), F::RightArea::Empty);
  EXPECT_EQ(F::percentText(45), "45.0%");
  EXPECT_EQ(F::percentText(45.5), "45.5%");
}

TEST(CollectionRenderers, VideoThumbnailAndCards) {
  const auto video = [](const char* w, const char* h) {
    return cmgRecord(32, "[视频]",
                     Json{{"Width", w}, {"Height", h}, {"FileUrl", "https://h/v"}}.dump());
  };
  const QSizeF v = VideoCollectionMessageProcessor::thumbnailSize(video("640", "480"));
  EXPECT_NEAR(v.width(), 182.67, 0.01);
  EXPECT_EQ(v.height(), 137.0);
  EXPECT_NEAR(VideoCollectionMessageProcessor::thumbnailSize(video("0", "480")).width(), 102.75,
              0.001);
  EXPECT_ANY_THROW(VideoCollectionMessageProcessor::thumbnailSize(video("wide", "480")));
  EXPECT_ANY_THROW(VideoCollectionMessageProcessor::thumbnailSize(cmgRecord(32, "[视频]")));

  using E = ExtendCollectionMessageProcessor;
  const auto link = E::cardOf(cmgRecord(667, "", Json{{"title", "T"}, {"desc", "D"}}.dump()));
  EXPECT_TRUE(link.linkStyle);
  EXPECT_EQ(link.summary, "D");
  const auto record =
      E::cardOf(cmgRecord(666, "",
                          Json{{"title", "R"},
                               {"desc", "old"},
                               {"isNewTranspond", true},
                               {"descTranspond", Json::array({"Bob: hi", "Al: yo"}).dump()}}
                              .dump()));
  EXPECT_FALSE(record.linkStyle);
  EXPECT_EQ(record.summary, "Bob: hi\nAl: yo");
  // An old-style record shows its "desc".
  EXPECT_EQ(E::cardOf(cmgRecord(666, Json{{"desc", "old"}}.dump())).summary, "old");
  EXPECT_ANY_THROW(E::cardOf(cmgRecord(666, "not json")));
}

TEST(CollectionRenderers, TheListGuardDrawsPlainContent) {
  testing_support::widgetApp();
  // A video favourite without its description cannot be drawn as a video.
  const CollectionMessage broken = cmgRecord(32, "the words instead");
  const auto renderer =
      CollentionCollectionMessageProcessor::_ins().getCollectionMessageProcessor(32);
  const QSize size = renderer->listSize(broken, 400);
  EXPECT_GT(size.height(), 0);
  QImage img(400, 60, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  EXPECT_NO_THROW(renderer->buildView(&p, broken, QRect(0, 0, 400, 60), nullptr));
  p.end();
  bool inked = false;
  for (int y = 0; y < img.height() && !inked; ++y)
    for (int x = 0; x < img.width() && !inked; ++x)
      inked = img.pixelColor(x, y) != QColor(Qt::white);
  EXPECT_TRUE(inked);
}

TEST(CollectionList, KeepingDate) {
  const QDateTime noon(QDate(2026, 12, 17), QTime(12, 0));
  const std::int64_t now = noon.toMSecsSinceEpoch();
  EXPECT_EQ(CollectionMessagePage::keepingDate(
                QDateTime(QDate(2026, 12, 17), QTime(8, 5)).toMSecsSinceEpoch(), now),
            "08:05");
  EXPECT_EQ(CollectionMessagePage::keepingDate(
                QDateTime(QDate(2023, 5, 7), QTime(8, 5)).toMSecsSinceEpoch(), now),
            "2023年5月7日");
  EXPECT_NE(CollectionMessagePage::keepingDate(0, 0).indexOf(QStringLiteral("年")), -1);
}

class CmgHostView : public platform::pages::View<HomePagePcState> {
 public:
  void render(const HomePagePcState&) override {}
};

class CollectionListTest : public home_test::HomePeersTest {
 public:
  // The widget application before the peers' test suite makes a plain one.
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    home_test::HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    // The peer's own set of every kind, three a page (not the demo's).
    if (!demoFavourites())
      rest().data("favourites", {{"page", 3}});
    page_ = std::make_shared<platform::pages::Page<HomePagePcState>>();
    CollectionMessagePageComponent::installOnHome(*page_);
    page_->view = platform::pages::viewOf<HomePagePcState, CmgHostView>();
    root_ = page_->build();
    root_->resize(900, 700);
    root_->show();
    testing_support::settle(10);
  }
  void TearDown() override {
    delete root_;
    HomePeersTest::TearDown();
  }
  const CollectionMessagePageState cm() {
    return root_->context().state().collectionMessagePageState;
  }
  std::vector<std::int64_t> ids() {
    std::vector<std::int64_t> out;
    for (const auto& r : cm().messageList)
      out.push_back(r->id.value_or(-1));
    return out;
  }
  virtual bool demoFavourites() const { return false; }
  QListView* list() { return root_->findChild<QListView*>("collectionList"); }
  QLabel* empty() { return root_->findChild<QLabel*>("collectionEmpty"); }

  std::shared_ptr<platform::pages::Page<HomePagePcState>> page_;
  platform::pages::View<HomePagePcState>* root_ = nullptr;
};

TEST_F(CollectionListTest, TheTabLoadsThenPagesByTheLastIdUntilAnEmptyPage) {
  ASSERT_TRUE(list());
  root_->dispatch(platform::pages::makeAction("collection/searchMessage"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList.size() == 3; }));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(cm().isHashMore);
  testing_support::settle(10);
  EXPECT_TRUE(list()->isVisible());
  EXPECT_FALSE(empty()->isVisible());
  // The favourites and the extra empty row.
  EXPECT_EQ(list()->model()->rowCount(), 4);
  EXPECT_EQ(cm().messageList[2]->type, 5);
  EXPECT_EQ(cm().messageList[2]->progress, 0.0);  // not downloaded here

  root_->dispatch(CollectionMessagePageActionCreator::loadMore());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList.size() == 6; }));
  root_->dispatch(CollectionMessagePageActionCreator::loadMore());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList.size() == 8; }));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  root_->dispatch(CollectionMessagePageActionCreator::loadMore());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !cm().isHashMore; }));
  EXPECT_EQ(cm().messageList.size(), 8u);

  // Every kind is drawn; the screenshot is kept for a look.
  testing_support::settle(20);
  const QImage shot = root_->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save(QStringLiteral("collection-list.png"));

  // Each arrival at the end asks again once the tab reloaded the first page.
  root_->dispatch(platform::pages::makeAction("collection/searchMessage"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().isHashMore && ids().size() == 3; }));
  root_->resize(900, 220);
  testing_support::settle(20);
  QScrollBar* bar = list()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList.size() == 6; }));
}

TEST_F(CollectionListTest, SelectModeTogglesAndTheFirstPageEndsIt) {
  root_->dispatch(platform::pages::makeAction("collection/searchMessage"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList.size() == 3; }));
  const auto first = cm().messageList[0];
  root_->dispatch(CollectionMessagePageActionCreator::setSelectedMsgs({first}));
  root_->dispatch(CollectionMessagePageActionCreator::setIsSelectMode(true));
  testing_support::settle(10);
  EXPECT_TRUE(root_->findChild<QWidget*>("collectionSelectBar")->isVisible());
  // Choosing the same one again leaves it unchosen; another one is added.
  root_->dispatch(CollectionMessagePageActionCreator::updateSelectMsg(first));
  EXPECT_TRUE(cm().selectedMsgs.empty());
  root_->dispatch(CollectionMessagePageActionCreator::updateSelectMsg(cm().messageList[1]));
  ASSERT_EQ(cm().selectedMsgs.size(), 1u);
  EXPECT_EQ(cm().selectedMsgs[0], cm().messageList[1]);
  // The forward picker's success ends select mode.
  EventBus::instance().commit(QStringLiteral("collection_message_forward_success"),
                              QStringLiteral("已转发成功"));
  EXPECT_FALSE(cm().isSelectMode);
  EXPECT_TRUE(cm().selectedMsgs.empty());
  testing_support::settle(10);
  EXPECT_FALSE(root_->findChild<QWidget*>("collectionSelectBar")->isVisible());
}

TEST_F(CollectionListTest, AFailedListShowsTheEmptyView) {
  root_->dispatch(platform::pages::makeAction("collection/searchMessage"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList.size() == 3; }));
  testing_support::settle(10);
  EXPECT_FALSE(empty()->isVisible());
  rest().route("/package/newapi/favourite/get.belmo", {{"fail", 1}});
  root_->dispatch(platform::pages::makeAction("collection/searchMessage"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return empty()->isVisible(); }));
  EXPECT_TRUE(cm().messageList.empty());
  EXPECT_TRUE(empty()->text().contains(QStringLiteral("暂无收藏")));
  EXPECT_FALSE(list()->isVisible());
}

// The demo's favourites: one page of every kind; a text favourite's click
// opens the detail window with it (after the shared debounce), a record's
// click opens the detail with the record's rows carried in its card, and a
// file already downloaded with its digest opens without a download.
class DemoFavouritesTest : public CollectionListTest {
 protected:
  bool demoFavourites() const override { return true; }
  QPoint cardCentre(int row) {
    const QRect cell = list()->visualRect(list()->model()->index(row, 0));
    return QPoint(cell.center().x(), cell.top() + 20);
  }
};

TEST_F(DemoFavouritesTest, TheDemoSetOpensItsDetailWindows) {
  testing_support::WindowRecorder windows;
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  if (!RouteConfig::isBuilt(QString::fromLatin1(CollectionMessageDetailPagePage::kRoute)))
    registerCollectionMessageDetailPage();
  root_->dispatch(platform::pages::makeAction("collection/searchMessage"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList.size() == 7; }));
  std::vector<std::int64_t> types;
  for (const auto& r : cm().messageList)
    types.push_back(r->type.value_or(0));
  EXPECT_EQ(types, (std::vector<std::int64_t>{1, 1, 3, 5, 64, 667, 666}));
  // The next page is empty: no more.
  root_->dispatch(CollectionMessagePageActionCreator::loadMore());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !cm().isHashMore; }));
  testing_support::settle(20);
  root_->grab().toImage().save(QStringLiteral("collection-demo-list.png"));

  // A text favourite: one window after the debounce, 700 x 600 with the favourite.
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, cardCentre(0));
  testing_support::settle(10);
  EXPECT_TRUE(windows.read().isEmpty()) << "not before the debounce";
  advance(600, 100);
  auto shown = windows.windows(1);
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].value("class").toString(), "CollectionMessageDetailWindow");
  EXPECT_EQ(shown[0].value("newWindowWidth").toDouble(), 700.0);
  EXPECT_EQ(shown[0].value("newWindowHeight").toDouble(), 600.0);
  const Json first = Json::parse(shown[0].value("message").toString().toStdString());
  EXPECT_EQ(first.value("msgid", ""), "demo-fav-1");

  // The record: its rows go along in the card, and the favourite keeps them.
  list()->scrollToBottom();
  testing_support::settle(20);
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, cardCentre(6));
  testing_support::settle(10);
  advance(600, 100);
  shown = windows.windows(2);
  ASSERT_EQ(shown.size(), 2);
  const Json record = Json::parse(shown[1].value("message").toString().toStdString());
  EXPECT_EQ(record.value("type", 0), 666);
  const CollectionMessage carried = CollectionMessage::fromJson(record);
  EXPECT_EQ(CollectionMessageDetailPagePage::recordItems(carried).size(), 3u);
  // One detail window at a time.
  EXPECT_EQ(MultipleWindowUtils::windowsOf("CollectionMessageDetailWindow").size(), 1);
}

}  // namespace
