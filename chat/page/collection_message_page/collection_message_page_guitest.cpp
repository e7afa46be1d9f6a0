// The favourites: the renderers as a table per type (text in list and detail,
// file card states, video thumbnail, code, link card and record summary, the
// guard of the list), the keeping date, and the home's favourites slot
// against the REST peer: the first page on the tab's search, paging by the
// last id until an empty page, select mode, and the empty view.
#include "page/collection_message_page/collection_message_page.h"

#include "manager/collection_message_processor/collection_message_processor.h"
#include "manager/collection_message_processor/collection_message_taps.h"
#include "manager/home_peers_fixture.h"
#include "page/collection_message_detail_page/collection_message_detail_page.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "routers_config/route_config.h"
#include "testing/window_recorder.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"
#include "utils/url_utils.h"

#include "testing/item_view_scroll.h"
#include "testing/qt_test_support.h"
#include "testing/screen_pixels.h"
#include "testing/widget_app.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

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

TEST(CollectionRenderers, TextPicturesAreDrawnAndTapped) {
  testing_support::widgetApp();
  using T = TextCollectionMessageProcessor;
  const auto part = [](const char* w, const char* h) {
    TextPart p(QStringLiteral("image"), QStringLiteral("https://h/p.png"));
    if (w)
      p.set(QStringLiteral("width"), QString::fromLatin1(w));
    if (h)
      p.set(QStringLiteral("height"), QString::fromLatin1(h));
    return p;
  };
  struct Size {
    const char *w, *h;
    PT page;
    QSize drawn;
  } sizes[] = {
      {"400", "274", PT::LIST, {200, 137}},     {"100", "100", PT::LIST, {100, 100}},
      {"600", "300", PT::DETAIL, {300, 150}},   {"100", "1200", PT::DETAIL, {25, 300}},
      {"300.4", "200", PT::DETAIL, {300, 200}}, {"wide", "20", PT::DETAIL, {0, 20}},
      {nullptr, "20", PT::DETAIL, {150, 20}},
  };
  for (const auto& c : sizes)
    EXPECT_EQ(T::pictureSize(part(c.w, c.h), c.page), c.drawn)
        << (c.w ? c.w : "-") << "x" << c.h << " " << toString(c.page).toStdString();

  // A lone picture is drawn in the list too; among words it is its line there
  // and the picture in the detail. A tap on it finds it, a tap beside it not.
  const std::string pic = "[obj type=\"image\" value=\"https://h/p.png\" width=200 height=100]";
  const auto objects = [](const QTextDocument& d) {
    return d.toPlainText().count(QChar::ObjectReplacementCharacter);
  };
  const CollectionMessage lone = cmgRecord(1, pic);
  const CollectionMessage mixed = cmgRecord(1, "look at this one, it is the board " + pic);
  EXPECT_EQ(objects(*T::document(lone, PT::LIST, 400)), 1);
  EXPECT_EQ(objects(*T::document(mixed, PT::LIST, 400)), 0);
  EXPECT_TRUE(T::document(mixed, PT::LIST, 400)->toPlainText().contains(QStringLiteral("[图片]")));
  EXPECT_EQ(objects(*T::document(mixed, PT::DETAIL, 400)), 1);
  EXPECT_GE(T::shownHeight(*T::document(lone, PT::LIST, 400), PT::LIST), 100);
  EXPECT_EQ(T::pictureAt(lone, PT::DETAIL, 400, QPoint(100, 50)),
            QStringLiteral("https://h/p.png"));
  EXPECT_EQ(T::pictureAt(lone, PT::DETAIL, 400, QPoint(350, 50)), std::nullopt);

  // The pictures it opens among: its own, at its place with its size; one not
  // among them comes first without a size; a side that is not a number opens none.
  const CollectionMessage two =
      cmgRecord(1,
                "a [obj type=\"image\" value=\"https://h/1.png\" width=10 height=20] b "
                "[obj type=\"image\" value=\"https://h/2.png\" width=30 height=40]");
  auto g = CollectionMessageTaps::galleryFor(two, QStringLiteral("https://h/2.png"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->photos, (QStringList{"https://h/1.png", "https://h/2.png"}));
  EXPECT_EQ(g->index, 1);
  EXPECT_EQ(g->width, 30.0);
  EXPECT_EQ(g->height, 40.0);
  g = CollectionMessageTaps::galleryFor(two, QStringLiteral("https://h/other.png"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->photos.front(), "https://h/other.png");
  EXPECT_EQ(g->index, 0);
  EXPECT_EQ(g->width, 0.0);
  const CollectionMessage odd =
      cmgRecord(1, "x [obj type=\"image\" value=\"https://h/1.png\" width=wide height=20] y");
  EXPECT_FALSE(CollectionMessageTaps::galleryFor(odd, QStringLiteral("https://h/1.png")));
}

// The list shows two lines of a text: one that goes on ends its second line
// with "…" where the shown text stops, one that fits has none; the detail
// shows it all. Drawn, the ellipsis stands there and nothing after it.
TEST(CollectionRenderers, TheListEndsATextCutAtTwoLinesWithAnEllipsis) {
  testing_support::widgetApp();
  using T = TextCollectionMessageProcessor;
  const int width = 300;
  QString words;
  for (int i = 0; i < 40; ++i)
    words += QStringLiteral("word%1 ").arg(i);
  const std::string many = words.toStdString();
  struct Case {
    std::string content;
    bool cut;
  } cases[] = {
      {"", false},
      {"short words", false},
      {"first line\nsecond line", false},
      {"first\nsecond\nthird", true},
      {"first\n" + many, true},
      {many, true},
      {std::string(200, 'x'), true},
  };
  const qreal ellipsis =
      QFontMetricsF(T::document(cmgRecord(1, "x"), PT::LIST, width)->defaultFont())
          .horizontalAdvance(QStringLiteral("…"));
  for (const auto& c : cases) {
    const auto doc = T::document(cmgRecord(1, c.content), PT::LIST, width);
    const auto cut = T::listCut(*doc);
    ASSERT_EQ(cut.has_value(), c.cut) << c.content;
    if (!cut)
      continue;
    EXPECT_LE(cut->x + ellipsis, width + 0.5) << c.content;
    EXPECT_GT(cut->x, 0) << c.content;
    // On the last shown line.
    EXPECT_NEAR(cut->line.bottom(), T::shownHeight(*doc, PT::LIST), 1.0) << c.content;
  }

  // Drawn: the ellipsis's place has ink, the rest of that line none.
  const auto draw = [&](const std::string& content) {
    QImage image(width, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    CollentionCollectionMessageProcessor::_ins().getCollectionMessageProcessor(1)->buildView(
        &p, cmgRecord(1, content), QRect(0, 0, width, 60), nullptr);
    p.end();
    return image;
  };
  const auto ink = [](const QImage& image, const QRectF& box) {
    int n = 0;
    const QRect r = box.toAlignedRect().intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        n += qGray(image.pixel(x, y)) < 160;
    return n;
  };
  const auto doc = T::document(cmgRecord(1, many), PT::LIST, width);
  const T::ListCut cut = *T::listCut(*doc);
  const QRectF mark(cut.x, cut.line.top(), ellipsis, cut.line.height());
  const QRectF after(cut.x + ellipsis + 1, cut.line.top(), width, cut.line.height());
  const QImage cutShot = draw(many);
  EXPECT_GT(ink(cutShot, mark), 0);
  EXPECT_EQ(ink(cutShot, after), 0);
  EXPECT_EQ(ink(cutShot, QRectF(0, cut.line.bottom() + 1, width, 20)), 0) << "two lines only";
  // The detail keeps the whole text.
  EXPECT_GT(T::shownHeight(*T::document(cmgRecord(1, many), PT::DETAIL, width), PT::DETAIL),
            T::shownHeight(*doc, PT::LIST));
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

TEST(CollectionRenderers, VideoOverlayAndItsProgressSteps) {
  using V = VideoCollectionMessageProcessor;
  struct Row {
    std::int64_t progress;
    const char* local;
    V::Overlay shown;
  } rows[] = {
      {0, "", V::Overlay::Download},        {1, "", V::Overlay::Percent},
      {57, "", V::Overlay::Percent},        {100, "/d/clip.mp4", V::Overlay::Play},
      {0, "/d/clip.mp4", V::Overlay::Play},
  };
  for (const auto& r : rows) {
    MessageVideoModel video;
    video.progress = r.progress;
    video.localVideoOutPath = std::string(r.local);
    EXPECT_EQ(V::overlay(video), r.shown) << r.progress << " " << r.local;
  }
  // Shown percents move by more than 5 at a time; no size, no move.
  struct Step {
    std::int64_t shown, received, total, next;
  } steps[] = {{0, 5, 100, 0},        {0, 6, 100, 6}, {6, 11, 100, 6},    {6, 50, 100, 50},
               {50, 1000, 1000, 100}, {0, 10, 0, 0},  {0, 2049, 4096, 50}};
  for (const auto& st : steps)
    EXPECT_EQ(CollectionMessageTaps::nextVideoProgress(st.shown, st.received, st.total), st.next)
        << st.shown << " " << st.received << "/" << st.total;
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

// The home's stand-in: the favourites fill it, as in their tab.
class CmgHostView : public platform::pages::View<HomePagePcState> {
 public:
  void render(const HomePagePcState&) override {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    platform::pages::View<HomePagePcState>::resizeEvent(e);
    if (auto* view = findChild<QWidget*>("collectionMessage"))
      view->setGeometry(rect());
  }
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
  // The window's new size reaches the list on a later turn of the event loop.
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list()->height() < 220; }));
  ASSERT_TRUE(testing_support::scrollToEnd(list()));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList.size() == 6; }));
}

// The favourites list shows a favourite's emoji in colour, as the conversation's
// bubble does: a text favourite and the summary of a record favourite.
TEST_F(CollectionListTest, EmojiInATextAndInARecordsSummaryAreInColour) {
  ASSERT_TRUE(list());
  const auto record = [](std::int64_t id, std::int64_t type, const std::string& content,
                         const std::string& ext) {
    return std::make_shared<CollectionMessage>(
        CollectionMessage::fromJson(Json{{"id", id},
                                         {"type", type},
                                         {"msgid", "m" + std::to_string(id)},
                                         {"name", "林小雨"},
                                         {"content", content},
                                         {"extendInfo", ext},
                                         {"collectionDate", 1718000000000}}));
  };
  const std::string card = Json{{"title", "群聊的聊天记录"},
                                {"isNewTranspond", true},
                                {"descTranspond", Json::array({"林小雨: 周五见 😀"}).dump()}}
                               .dump();
  root_->dispatch(CollectionMessagePageActionCreator::setMessageList(
      {record(1, 1, "试用消息 one https://127.0.0.1:43849/calendar 😀", ""),
       record(2, 666, "", card)}));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list()->model()->rowCount() >= 2; }));
  testing_support::settle(20);
  const QImage shot = list()->viewport()->grab().toImage();
  shot.save(QStringLiteral("collection-list-emoji.png"));
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row == 0 ? "the text favourite" : "the record favourite's summary");
    EXPECT_TRUE(testing_support::showsColourEmoji(
        shot, list()->visualRect(list()->model()->index(row, 0))));
  }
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

// Favourites of the test's own against the REST peer, with the client's
// download folder, a folder of somebody else's, the system's opener watched
// and the window's navigator (for the confirmation and the toasts).
class CollectionFilesTest : public CollectionListTest {
 protected:
  void SetUp() override {
    CollectionListTest::SetUp();
    downloads_ = QString::fromStdString(dir.file("downloads"));
    elsewhere_ = QString::fromStdString(dir.file("elsewhere"));
    QDir().mkpath(downloads_);
    QDir().mkpath(elsewhere_);
    QDir().mkpath(QString::fromStdString(rest().filesDir()) + "/upload");
    StorageUtil::_ins().putString(QStringLiteral("file_dir"), downloads_);
    UrlUtils::setOpenerForTest([this](const QUrl& u) {
      opened_ << u.toLocalFile();
      return true;
    });
    nav_ = new platform::navigator::Navigator();
    nav_->resize(900, 700);
    nav_->show();
    // The window's navigator, where the confirmation and the toasts show.
    platform::navigator::setRootNavigator(nav_);
    testing_support::settle(10);
  }
  void TearDown() override {
    UrlUtils::setOpenerForTest(nullptr);
    StorageUtil::_ins().removeValue(QStringLiteral("file_dir"));
    platform::navigator::setRootNavigator(nullptr);
    delete nav_;
    CollectionListTest::TearDown();
  }
  static Json item(std::int64_t id,
                   std::int64_t type,
                   const std::string& content,
                   const Json& ext = Json()) {
    return Json{{"id", id},
                {"type", type},
                {"msgid", "fav" + std::to_string(id)},
                {"xmppid", "bob@test.zorvi"},
                {"name", "Bob"},
                {"content", content},
                {"extendInfo", ext.is_null() ? std::string() : ext.dump()}};
  }
  void serve(const Json& items) {
    rest().data("favourites", {{"items", items}, {"page", 10}});
    root_->dispatch(platform::pages::makeAction("collection/searchMessage"));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return cm().messageList.size() == std::size_t(items.size()); }));
    testing_support::settle(10);
  }
  QString write(const QString& path, const QByteArray& body) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
    return path;
  }
  std::string served(const std::string& name) {
    write(QString::fromStdString(rest().filesDir() + "/upload/" + name), body_);
    return rest().base() + "/file/v2/download/" + name;
  }
  static QString md5(const QByteArray& b) {
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
  }
  void clickCard(int row) {
    const QRect cell = list()->visualRect(list()->model()->index(row, 0));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                      QPoint(cell.center().x(), cell.top() + 20));
  }
  static QString canonical(const QString& p) { return QFileInfo(p).canonicalFilePath(); }
  // The toasts shown so far saying `text` (they stay up on the driven clock).
  static int toasts(const QString& text) {
    int n = 0;
    for (QWidget* t : ToastUtils::visibleToasts())
      n += ToastUtils::textOf(t) == text;
    return n;
  }
  static bool toasted(const QString& text, int atLeast = 1) {
    return testing_support::pumpUntil([&] { return toasts(text) >= atLeast; });
  }
  std::size_t fetches(const std::string& name) {
    return rest().awaitRequestsTo("/file/v2/download/" + name, 1).size();
  }

  QByteArray body_ = QByteArray(300 * 1024, 'c');
  QString downloads_, elsewhere_;
  QStringList opened_;
  platform::navigator::Navigator* nav_ = nullptr;
};

// The local file check of a file favourite: its name in the download folder,
// else its recorded path only inside the client's folders.
TEST_F(CollectionFilesTest, TheLocalFileCheckCountsOnlyTheClientsFolders) {
  const QString byName = write(downloads_ + "/byname.pdf", "x");
  QDir().mkpath(downloads_ + "/kept");
  const QString recordedInside = write(downloads_ + "/kept/inside.pdf", "x");
  const QString recordedOutside = write(elsewhere_ + "/outside.pdf", "x");
  struct Case {
    const char* name;
    Json ext;
    std::string content;
    double progress;
    QString local;  // "LocalFilePath" afterwards ("-": no file description)
  };
  const std::vector<Case> cases = {
      {"in the download folder by name",
       {{"FileName", "byname.pdf"}, {"HttpUrl", "https://h/byname.pdf"}},
       "",
       100,
       byName},
      {"recorded inside the client's folders",
       {{"FileName", "gone.pdf"}, {"LocalFilePath", recordedInside.toStdString()}},
       "",
       100,
       recordedInside},
      {"recorded somewhere else",
       {{"FileName", "gone.pdf"},
        {"HttpUrl", "https://h/gone.pdf"},
        {"LocalFilePath", recordedOutside.toStdString()}},
       "",
       0,
       "-"},
      {"a name that climbs out of the folder",
       {{"FileName", "../elsewhere/outside.pdf"}, {"HttpUrl", "https://h/o.pdf"}},
       "",
       0,
       "-"},
      {"not here at all", {{"FileName", "none.pdf"}}, "", 0, "-"},
      {"no description", Json(), "not a file description", 0, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectionMessage m = CollectionMessage::fromJson(item(1, 5, c.content, c.ext));
    CollectionMessagePage::checkLocalFile(m);
    EXPECT_EQ(m.progress, c.progress);
    if (c.local == "-") {
      EXPECT_FALSE(m.fileModel);
      continue;
    }
    const Json ext = Json::parse(*m.extendInfo);
    EXPECT_EQ(canonical(QString::fromStdString(ext.value("LocalFilePath", ""))),
              canonical(c.local));
  }
}

// A file favourite that names a copy elsewhere is not opened from there: the
// tap fetches it from the server into the download folder, the card takes
// its progress and path, and the fetched copy opens on the next tap.
TEST_F(CollectionFilesTest, AFileFavouriteNamingAPathElsewhereIsFetched) {
  const QString outside = write(elsewhere_ + "/plan.bin", body_);
  serve(Json::array({item(1, 5, "[文件]",
                          {{"FILEMD5", md5(body_).toUpper().toStdString()},
                           {"FileName", "plan.bin"},
                           {"FileSize", "300K"},
                           {"HttpUrl", served("plan.bin")},
                           {"LocalFilePath", outside.toStdString()}})}));
  EXPECT_EQ(cm().messageList[0]->progress, 0.0);
  clickCard(0);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList[0]->progress == 100.0; }));
  EXPECT_TRUE(opened_.isEmpty()) << "a download is not opened by itself";
  const Json ext = Json::parse(*cm().messageList[0]->extendInfo);
  EXPECT_EQ(canonical(QString::fromStdString(ext.value("LocalFilePath", ""))),
            canonical(downloads_ + "/plan.bin"));
  EXPECT_TRUE(toasted("plan.bin 下载完成"));
  clickCard(0);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !opened_.isEmpty(); }));
  EXPECT_EQ(canonical(opened_.front()), canonical(downloads_ + "/plan.bin"));
  EXPECT_EQ(fetches("plan.bin"), 1u);
}

// A video favourite: fetched on the first tap (never played from a path
// elsewhere), its percent and then its local path in the record; the next
// tap plays the fetched copy. A video without an address, or one the server
// does not have, fails with the notice.
TEST_F(CollectionFilesTest, AVideoFavouriteIsFetchedThenPlays) {
  const QString outside = write(elsewhere_ + "/clip.mp4", body_);
  const Json video{{"FileName", "clip.mp4"},
                   {"Width", "640"},
                   {"Height", "480"},
                   {"FileUrl", served("clip.mp4")},
                   {"fileMd5", md5(body_).toStdString()},
                   {"LocalVideoOutPath", outside.toStdString()}};
  Json noAddress = video;
  noAddress.erase("FileUrl");
  Json missing = video;
  missing["FileUrl"] = rest().base() + "/file/v2/download/missing.mp4";
  missing["LocalVideoOutPath"] = "";
  serve(Json::array({item(1, 32, "[视频]", video), item(2, 32, "[视频]", noAddress),
                     item(3, 32, "[视频]", missing)}));
  ASSERT_TRUE(cm().messageList[0]->videoModel);

  clickCard(0);
  ASSERT_TRUE(toasted("下载完成"));
  const auto fetched = cm().messageList[0];
  ASSERT_TRUE(fetched->videoModel);
  EXPECT_EQ(fetched->videoModel->progress, 100);
  const QString saved = QString::fromStdString(fetched->videoModel->localVideoOutPath.value_or(""));
  EXPECT_EQ(canonical(saved), canonical(downloads_ + "/clip.mp4"));
  EXPECT_EQ(Json::parse(*fetched->extendInfo).value("LocalVideoOutPath", ""), saved.toStdString());
  EXPECT_EQ(VideoCollectionMessageProcessor::overlay(*fetched->videoModel),
            VideoCollectionMessageProcessor::Overlay::Play);
  EXPECT_TRUE(opened_.isEmpty());

  clickCard(0);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !opened_.isEmpty(); }));
  EXPECT_EQ(canonical(opened_.front()), canonical(downloads_ + "/clip.mp4"));
  EXPECT_EQ(fetches("clip.mp4"), 1u);

  for (int row : {1, 2}) {
    SCOPED_TRACE(row);
    clickCard(row);
    EXPECT_TRUE(toasted("Failed"));
  }
  testing_support::settle(20);
  EXPECT_EQ(fetches("missing.mp4"), 1u);
  EXPECT_EQ(cm().messageList[1]->videoModel->progress, 0);
  EXPECT_EQ(opened_.size(), 1);
}

// Removal asks first: "取消" sends nothing; "确定" sends the ids in order,
// tells the user and loads the first page again, ending select mode; a
// refused removal says so and leaves the list, the choice and the mode.
TEST_F(CollectionFilesTest, RemovalAfterConfirmation) {
  const std::string path = "/package/newapi/favourite/delete.belmo";
  const std::string listPath = "/package/newapi/favourite/get.belmo";
  serve(Json::array({item(11, 1, "first"), item(12, 1, "second"), item(13, 1, "third")}));
  const auto answer = [&](const char* button) {
    // The dialog shown now (one answered before may linger hidden).
    QPushButton* b = nullptr;
    EXPECT_TRUE(testing_support::pumpUntil([&] {
      for (auto* c : nav_->findChildren<QPushButton*>(QString::fromLatin1(button)))
        if (c->isVisible())
          b = c;
      return b != nullptr;
    })) << button;
    if (!b)
      return;
    QTest::mouseClick(b, Qt::LeftButton);
  };
  const auto removals = [&] { return rest().requestsTo(path); };

  // The card's menu.
  const QRect cell = list()->visualRect(list()->model()->index(1, 0));
  QTest::mousePress(list()->viewport(), Qt::RightButton, {},
                    QPoint(cell.center().x(), cell.top() + 20));
  QMenu* menu = nullptr;
  ASSERT_TRUE(testing_support::pumpUntil([&] {
    menu = root_->findChild<QMenu*>("collectionMenu");
    return menu && menu->isVisible();
  }));
  QStringList entries;
  for (QAction* a : menu->actions())
    entries << a->text();
  EXPECT_EQ(entries, (QStringList{"转发", "多选", "移除"}));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(2)).center());
  answer("collectionRemoveCancel");
  testing_support::settle(20);
  EXPECT_TRUE(removals().empty());
  EXPECT_EQ(cm().messageList.size(), 3u);

  // Select mode with two chosen; the server refuses first.
  // The first-page loads: requests without a paging id.
  const auto firstPages = [&] {
    std::size_t n = 0;
    for (const auto& r : rest().requestsTo(listPath))
      n += !Json::parse(r.value("body", "{}"), nullptr, false).contains("id");
    return n;
  };
  const std::size_t loads = firstPages();
  root_->dispatch(CollectionMessagePageActionCreator::setSelectedMsgs(
      {cm().messageList[2], cm().messageList[0]}));
  root_->dispatch(CollectionMessagePageActionCreator::setIsSelectMode(true));
  testing_support::settle(10);
  rest().route(path, {{"fail", 1}});
  QTest::mouseClick(root_->findChild<QPushButton*>("collectionDelete"), Qt::LeftButton);
  answer("collectionRemoveOk");
  ASSERT_TRUE(toasted("删除失败，请重试"));
  ASSERT_EQ(rest().awaitRequestsTo(path, 1).size(), 1u);
  EXPECT_EQ(Json::parse(removals()[0].value("body", "")), Json::array({13, 11}));
  EXPECT_TRUE(cm().isSelectMode);
  EXPECT_EQ(cm().selectedMsgs.size(), 2u);
  EXPECT_EQ(firstPages(), loads);

  rest().clearRoutes();
  QTest::mouseClick(root_->findChild<QPushButton*>("collectionDelete"), Qt::LeftButton);
  answer("collectionRemoveOk");
  ASSERT_TRUE(toasted("已删除成功"));
  ASSERT_EQ(rest().awaitRequestsTo(path, 2).size(), 2u);
  EXPECT_EQ(Json::parse(removals()[1].value("body", "")), Json::array({13, 11}));
  EXPECT_TRUE(testing_support::pumpUntil([&] { return firstPages() == loads + 1; }));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !cm().isSelectMode; }));
  EXPECT_TRUE(cm().selectedMsgs.empty());
}

// The demo's favourites: one page of every kind; a text favourite's click
// opens the detail window with it (after the shared debounce), a record's
// click opens the detail with the record's rows carried in its card (the last
// of them a further record), and a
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
  ASSERT_TRUE(testing_support::pumpUntil([&] { return cm().messageList.size() == 8; }));
  std::vector<std::int64_t> types;
  for (const auto& r : cm().messageList)
    types.push_back(r->type.value_or(0));
  EXPECT_EQ(types, (std::vector<std::int64_t>{1, 1, 3, 5, 64, 667, 666, 32}));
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
  // Three texts of the group, then a further record.
  const CollectionRecords items = CollectionMessageDetailPagePage::recordItems(carried);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3]->type.value_or(0), 666);
  EXPECT_EQ(CollectionMessageDetailPagePage::recordItems(*items[3]).size(), 3u);
  // One detail window at a time.
  EXPECT_EQ(MultipleWindowUtils::windowsOf("CollectionMessageDetailWindow").size(), 1);
}

}  // namespace
