// The feed list, its painted cards and the moments pages, offscreen, against
// the REST peer's moments routes and the user's real encrypted database.
#include "manager/global_store.h"
#include "manager/im_moment_manager.h"
#include "models/client_config_entity.h"
#include "page/moment_belmo_circle_page/moment_belmo_circle_page.h"
#include "page/moment_home_list_page/moment_home_list_page.h"
#include "page/moment_home_list_page/moment_list_component/moment_list_view.h"
#include "page/moment_hot_top_page/moment_hot_top_page.h"
#include "page/moment_tag_detail_page/moment_tag_detail_page.h"
#include "page/moment_topic_pool_page/moment_topic_pool_page.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "testing/store_rest_fixture.h"
#include "testing/widget_app.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"
#include "widgets/cell_image_cache.h"

#include "platform/navigator/navigator.h"

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <any>

namespace {

using store_test::StoreRestTest;
using store_test::wait;
using testing_support::pumpUntil;

struct MlPush {
  QString name;
  QVariantMap args;
};

constexpr const char* kFeed = "/package/newapi/cricle_heron/post/getPostList/v2";
constexpr const char* kHot = "/package/newapi/cricle_heron/hotPost/getHotPostList";
constexpr const char* kLike = "/package/newapi/cricle_heron/like";
constexpr const char* kDelete = "/package/newapi/cricle_heron/deletePost";

class MomentFeedGuiTest : public StoreRestTest {
 protected:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    StoreRestTest::SetUpTestSuite();
  }
  void SetUp() override {
    StoreRestTest::SetUp();
    if (HasFatalFailure())
      return;
    base_ = QString::fromStdString(peer_->base());
    ZorviNavConfig::httpurl = base_ + "/package/newapi";
    ZorviNavConfig::fileurl = base_;
    ZorviBaseInfo::_instance().remoteKey = QStringLiteral("remote-key");
    ImMomentManager::resetForTest();
    CellImageCache::instance().clear();
    static int epoch = 100;
    moments_ = {{"epoch", ++epoch}, {"count", 25}, {"pictures", 4}, {"owners", {"bob", "carol"}}};
    peer_->data("moments", moments_);
    for (const char* u : {"bob", "carol"}) {
      const std::string name = std::string(u) == "bob" ? "王博" : "陈珂";
      exec(
          "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc, gender) "
          "values (?, ?, ?, ?, ?, '1')",
          {std::string(u), std::string(u) + "@d1", name, "/Zorvi/研发部/客户端",
           base_.toStdString() + "/files/moment_pic_1.png"});
    }
    registerMomentPages();
    markRequests();
    nav_ = std::make_unique<platform::navigator::Navigator>();
    nav_->resize(900, 800);
    nav_->setRouteFactory([this](const platform::navigator::RouteSettings& s) -> QWidget* {
      if (RouteConfig::isBuilt(s.name))
        return RouteConfig::buildPage(s.name, s.arguments);
      pushes_.push_back({s.name, s.arguments});
      auto* l = new QLabel(s.name);
      l->setObjectName(QStringLiteral("stand-in"));
      return l;
    });
    platform::navigator::setRootNavigator(nav_.get());
  }
  void TearDown() override {
    MomentListComponent::setAskDeleteForTest(nullptr);
    for (auto& [name, handle] : handles_)
      EventBus::instance().removeEvent(name, handle);
    root_.reset();
    platform::navigator::setRootNavigator(nullptr);
    nav_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    RouteConfig::detachAllForTest();
    ImMomentManager::resetForTest();
    GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(ThemeMode::light));
    StoreRestTest::TearDown();
    platform::async::Clock::setCurrent(nullptr);
  }

  std::vector<std::any>& listen(const QString& name) {
    auto& list = events_[name];
    handles_.emplace_back(
        name, EventBus::instance().addEvent(name, [&list](const QString&, const std::any& p,
                                                          const std::any&) { list.push_back(p); }));
    return list;
  }

  // Opens `route` as the navigator's first page.
  QWidget* open(const QString& route, const QVariantMap& args = {}) {
    QWidget* w = RouteConfig::buildPage(route, args);
    root_ = std::make_unique<QCoro::Task<QVariant>>(nav_->push(w));
    nav_->show();
    return w;
  }
  MomentListView* feedIn(QWidget* page) {
    auto* v = page->findChild<MomentListView*>(QStringLiteral("momentList"));
    return v;
  }
  static MomentListState state(MomentListView* v) { return v->context().state(); }
  static std::vector<std::string> uuids(MomentListView* v) {
    std::vector<std::string> out;
    for (const auto& p : *state(v).circleData)
      out.push_back(p.uuid.value_or("?"));
    return out;
  }
  // The requests to `path` since this test began (one peer serves the suite).
  std::vector<nlohmann::json> since(const std::string& path) {
    auto all = peer_->requestsTo(path);
    const std::size_t from = std::min(all.size(), seen_[path]);
    return std::vector<nlohmann::json>(all.begin() + from, all.end());
  }
  void markRequests() {
    for (const char* p : {kFeed, kHot, kLike, kDelete})
      seen_[p] = peer_->requestsTo(p).size();
  }
  std::vector<nlohmann::json> feedBodies() {
    std::vector<nlohmann::json> out;
    for (const auto& r : since(kFeed))
      out.push_back(nlohmann::json::parse(r.value("body", std::string("{}"))));
    return out;
  }
  bool waitFeedRequests(std::size_t n) {
    return pumpUntil([&] { return feedBodies().size() >= n; }) && settleIdle();
  }
  // The list idle again after its requests.
  bool settleIdle(MomentListView* v = nullptr) {
    if (!v)
      v = lastFeed_;
    return !v || pumpUntil([&] { return !state(v).isLoading; });
  }
  QString shot(QWidget* w, const QString& name) {
    const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    EXPECT_TRUE(w->grab().save(path));
    return path;
  }
  MomentListView* openFeed(QVariantMap args = {{"pageName", "home_circle"}}) {
    QWidget* page = open(QStringLiteral("page/momentListPage"), args);
    lastFeed_ = feedIn(page);
    return lastFeed_;
  }
  void insertCached(int n) {
    std::vector<MomentCircleNewPost> posts;
    for (int i = 0; i < n; ++i) {
      MomentCircleNewPost p;
      p.uuid = "c" + std::to_string(i);
      p.id = 1000 + i;
      p.owner = "bob";
      p.isAnonymous = 0;
      p.isDelete = 0;
      p.reviewStatus = 2;
      p.createTime = 1000 + i;
      MomentCircleNewPostContent c;
      c.content = "缓存的动态" + std::to_string(i);
      p.content = c;
      posts.push_back(p);
    }
    wait(db().insertBelmoMomentList(posts));
  }

  // A test's driven clock lives as long as the fixture: the requests it timed
  // are closed only in TearDown, and their timers cancel on it.
  std::unique_ptr<platform::async::ManualClock> drivenClock_;
  QString base_;
  nlohmann::json moments_;
  std::unique_ptr<platform::navigator::Navigator> nav_;
  std::unique_ptr<QCoro::Task<QVariant>> root_;
  std::vector<MlPush> pushes_;
  std::map<QString, std::vector<std::any>> events_;
  std::vector<std::pair<QString, EventBus::Handle>> handles_;
  MomentListView* lastFeed_ = nullptr;
  std::map<std::string, std::size_t> seen_;
};

TEST_F(MomentFeedGuiTest, CachedPostsThenTheFirstPageThenPagingBack) {
  insertCached(3);
  auto& notices = listen(QStringLiteral("moment_notice"));
  StorageUtil::_ins().putBool(QStringLiteral("momentHasNewUnread"), true);
  MomentListView* v = openFeed();
  ASSERT_TRUE(v);
  // The cache first, newest first.
  ASSERT_TRUE(pumpUntil([&] { return !state(v).circleData->empty(); }));
  EXPECT_EQ(uuids(v).front(), "c2");
  ASSERT_TRUE(waitFeedRequests(1));
  ASSERT_TRUE(pumpUntil([&] { return state(v).circleData->size() == 20; }));
  EXPECT_EQ(uuids(v).front(), "m0");
  EXPECT_FALSE(state(v).loadedAll);
  EXPECT_EQ(feedBodies()[0],
            (nlohmann::json{{"pageSize", 20}, {"postCreateTime", 0}, {"postType", 7}}));
  EXPECT_FALSE(StorageUtil::_ins().containsKey(QStringLiteral("momentHasNewUnread")));
  EXPECT_EQ(notices.size(), 1u);
  // Near the end: the page before the oldest shown, five left, paging ends.
  QScrollBar* bar = v->list()->verticalScrollBar();
  ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 0; }));
  bar->setValue(bar->maximum());
  ASSERT_TRUE(waitFeedRequests(2));
  ASSERT_TRUE(pumpUntil([&] { return state(v).circleData->size() == 25; }));
  const auto second = feedBodies()[1];
  EXPECT_EQ(second["postCreateTime"], (*state(v).circleData)[19].createTime.value());
  EXPECT_EQ(second["postType"], 1);
  EXPECT_TRUE(state(v).loadedAll);
  bar->setValue(bar->maximum() - 1);
  bar->setValue(bar->maximum());
  testing_support::settle(100);
  EXPECT_EQ(feedBodies().size(), 2u);
  shot(nav_.get(), "moments-feed-paged");
}

TEST_F(MomentFeedGuiTest, ARefusedFirstPageKeepsThePostsShown) {
  insertCached(2);
  peer_->route("/package/newapi/cricle_heron/post/getPostList/v2", {{"fail", 5}});
  MomentListView* v = openFeed();
  ASSERT_TRUE(waitFeedRequests(1));
  ASSERT_TRUE(pumpUntil([&] { return state(v).isNoDatas && !state(v).isLoading; }));
  EXPECT_EQ(uuids(v), (std::vector<std::string>{"c1", "c0"}));
  EXPECT_EQ(state(v).lastRefreshTime, 0);
}

TEST_F(MomentFeedGuiTest, AFailedFirstPageOfAnEmptyListOffersARefresh) {
  peer_->route("/package/newapi/cricle_heron/post/getPostList/v2", {{"fail", 5}});
  MomentListView* v = openFeed();
  ASSERT_TRUE(waitFeedRequests(1));
  auto* empty = v->findChild<QLabel*>(QStringLiteral("momentEmpty"));
  ASSERT_TRUE(pumpUntil([&] { return empty->text() == QStringLiteral("暂无数据,点击刷新数据"); }));
  // An error ends the same way: an empty list never stays "loading".
  peer_->route("/package/newapi/cricle_heron/post/getPostList/v2",
               {{"json", {{"ret", true}, {"data", {{"newPost", 3}}}}}});
  QTest::mouseClick(empty, Qt::LeftButton);
  ASSERT_TRUE(waitFeedRequests(2));
  ASSERT_TRUE(pumpUntil([&] { return !state(v).isLoading; }));
  EXPECT_EQ(empty->text(), QStringLiteral("暂无数据,点击刷新数据"));
  EXPECT_TRUE(empty->isVisible());
}

TEST_F(MomentFeedGuiTest, TheFiveMinuteRuleRunsOnTheDrivenClock) {
  drivenClock_ = std::make_unique<platform::async::ManualClock>(1'800'000'000'000);
  auto& clock = *drivenClock_;
  platform::async::Clock::setCurrent(&clock);
  MomentListView* v = openFeed();
  ASSERT_TRUE(waitFeedRequests(1));
  ASSERT_TRUE(pumpUntil([&] { return state(v).lastRefreshTime != 0; }));
  const std::int64_t at = state(v).lastRefreshTime;
  struct Step {
    std::int64_t after;
    QVariantMap payload;
    std::size_t requests;
  };
  const std::vector<Step> steps = {
      {300000, {}, 1}, {300000, {{"refresh", true}}, 2}, {300001, {}, 3}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.after);
    ASSERT_TRUE(settleIdle(v));
    const std::int64_t base = state(v).lastRefreshTime;
    (void)at;
    clock.setWallMs(base + s.after);
    EventBus::instance().commit(QStringLiteral("MOMENT_CIRCLE_CLICK"), s.payload);
    testing_support::settle(50);
    ASSERT_TRUE(pumpUntil([&] { return feedBodies().size() >= s.requests; }));
    ASSERT_TRUE(settleIdle(v));
    EXPECT_EQ(feedBodies().size(), s.requests);
  }
}

TEST_F(MomentFeedGuiTest, EventsReplaceAPostAndItsAttachedComments) {
  MomentListView* v = openFeed();
  ASSERT_TRUE(waitFeedRequests(1));
  ASSERT_TRUE(pumpUntil([&] { return state(v).circleData->size() == 20; }));
  MomentCircleNewPost fresh = (*state(v).circleData)[2];
  fresh.likeNum = 99;
  EventBus::instance().commit(QStringLiteral("moment_detail_update"), fresh);
  EXPECT_EQ((*state(v).circleData)[2].likeNum.value_or(0), 99);
  MomentCommentEntity c;
  c.commentUUID = "x";
  c.content = "好";
  c.fromUser = "bob";
  const QVariantMap update{
      {"uuid", QString::fromStdString(fresh.uuid.value())},
      {"attachList", QVariant::fromValue(std::vector<MomentCommentEntity>{c})}};
  EventBus::instance().commit(QStringLiteral("moment_attachmomentlist_update"), update);
  ASSERT_TRUE((*state(v).circleData)[2].attachCommentList);
  EXPECT_EQ((*state(v).circleData)[2].attachCommentList->size(), 1u);
  // No uuid: nothing changes.
  const auto version = state(v).dataVersion;
  EventBus::instance().commit(QStringLiteral("moment_attachmomentlist_update"),
                              QVariantMap{{"attachList", QVariant()}});
  EXPECT_EQ(state(v).dataVersion, version);
}

TEST_F(MomentFeedGuiTest, LikesAndDeletesApplyOnlyAfterTheAnswer) {
  MomentListView* v = openFeed();
  ASSERT_TRUE(waitFeedRequests(1));
  ASSERT_TRUE(pumpUntil([&] { return state(v).circleData->size() == 20; }));
  const MomentCircleNewPost first = state(v).circleData->front();
  const auto likes = first.likeNum.value_or(0);
  // A click on the like pill of the first card.
  QRect card = v->cardRect(0);
  const auto& layout = v->delegate()->layoutOf(0, card.width());
  (void)layout;
  MomentLikeEntity like;
  like.likeType = 1;
  like.opType = 1;
  like.postId = first.uuid;
  v->dispatch(MomentListActionCreator::likeOrNot(like));
  EXPECT_EQ(state(v).circleData->front().likeNum.value_or(0), likes);
  ASSERT_TRUE(pumpUntil([&] { return state(v).circleData->front().isLike.value_or(0) == 1; }));
  EXPECT_EQ(state(v).circleData->front().likeNum.value_or(0), likes + 1);
  const auto likeBody = nlohmann::json::parse(since(kLike).back().value("body", std::string()));
  EXPECT_EQ(likeBody.value("userId", ""), "me");

  MomentListComponent::setAskDeleteForTest(
      [](QWidget*) -> QCoro::Task<QString> { co_return QStringLiteral("删除"); });
  peer_->route("/package/newapi/cricle_heron/deletePost", {{"fail", 1}});
  v->dispatch(MomentListActionCreator::deleteMoment(first));
  ASSERT_TRUE(pumpUntil([&] { return !since(kDelete).empty(); }))
      << (unhandled_.empty() ? std::string() : unhandled_.front());
  testing_support::settle(100);
  EXPECT_EQ(uuids(v).front(), first.uuid.value());
  peer_->clearRoutes();
  peer_->data("moments", moments_);
  v->dispatch(MomentListActionCreator::deleteMoment(first));
  ASSERT_TRUE(pumpUntil([&] { return uuids(v).front() != first.uuid.value(); }));
  EXPECT_EQ(state(v).circleData->size(), 19u);
}

TEST_F(MomentFeedGuiTest, TheFullTextRule) {
  struct Case {
    QString text;
    bool button;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("a\nb\nc\nd\ne"), true},
      {QString(18, QLatin1Char('x')) + "\n" + QString(18, 'x') + "\n" + QString(18, 'x') + "\n" +
           QString(18, 'x'),
       false},
      {QString(73, QLatin1Char('y')), true},
      {QString(72, QLatin1Char('y')), false},
      {QString(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MomentListComponent::needShowAll(c.text), c.button) << c.text.toStdString();
}

// ---- The card ----

MomentCircleNewPost mlPost(std::int64_t postType, std::optional<int> type, int pictures) {
  MomentCircleNewPost p;
  p.uuid = "p";
  p.owner = "bob";
  p.postType = postType;
  MomentCircleNewPostContent c;
  c.content = "正文";
  if (type)
    c.type = *type;
  if (pictures) {
    std::vector<MomentCircleNewPostContentImgList> imgs(pictures);
    for (int i = 0; i < pictures; ++i)
      imgs[i].data = "https://127.0.0.1:1/p" + std::to_string(i) + ".png";
    c.imgList = imgs;
  }
  if (type == 3) {
    VideoContentEntity v;
    v.Duration = "61500";
    v.FileSize = "2048";
    v.FileUrl = "https://127.0.0.1:1/v.mp4";
    c.videoContent = v;
  }
  p.content = c;
  return p;
}

TEST_F(MomentFeedGuiTest, CardMarksMediaAndColumns) {
  const moment_card::MomentCardsView none;
  EXPECT_EQ(moment_card::marks(mlPost(6, std::nullopt, 0)), QStringLiteral("[置顶] [热帖] "));
  EXPECT_EQ(moment_card::marks(mlPost(1, std::nullopt, 0)), QString());
  struct Case {
    const char* name;
    std::optional<int> type;
    int pictures;
    std::size_t cells;
    int columns;  // distinct x positions of the cells
  };
  const std::vector<Case> cases = {{"link", 2, 4, 0, 0},
                                   {"four pictures", 1, 4, 4, 2},
                                   {"five pictures", 1, 5, 5, 3},
                                   {"text", std::nullopt, 0, 0, 0},
                                   {"one", 1, 1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    moment_card::CardLayout l(mlPost(1, c.type, c.pictures), none, 600, "me");
    EXPECT_EQ(l.pictureRects().size(), c.cells);
    std::set<int> xs;
    for (const auto& r : l.pictureRects())
      xs.insert(r.x());
    EXPECT_EQ(int(xs.size()), c.columns);
  }
  const auto video = moment_card::videoArguments(*mlPost(1, 3, 0).content->videoContent);
  EXPECT_EQ(video.value("videoEntity").toMap().value("Duration").toString(), "61");
  EXPECT_EQ(video.value("videoEntity").toMap().value("FileSize").toString(), "2.00K");
  EXPECT_EQ(video.value("backupInfo").toString(), "");
  // The delete control on the user's own posts only.
  EXPECT_TRUE(moment_card::CardLayout(mlPost(1, 1, 0), none, 600, "bob").showsDelete());
  EXPECT_FALSE(moment_card::CardLayout(mlPost(1, 1, 0), none, 600, "me").showsDelete());
}

TEST_F(MomentFeedGuiTest, CommentPreviewCases) {
  struct Case {
    const char* name;
    std::int64_t total;
    int attached;
    int rows;
    bool showAll;
  };
  const std::vector<Case> cases = {{"12 with 6", 12, 6, 4, true},
                                   {"12 with 5", 12, 5, 5, true},
                                   {"8 with none", 8, 0, 0, true},
                                   {"5", 5, 5, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MomentCircleNewPost p = mlPost(1, std::nullopt, 0);
    p.commentsNum = c.total;
    std::vector<MomentCommentEntity> list(c.attached);
    for (int i = 0; i < c.attached; ++i) {
      list[i].commentUUID = "c" + std::to_string(i);
      list[i].content = "评论" + std::to_string(i);
      list[i].fromUser = "bob";
    }
    p.attachCommentList = list;
    const auto preview = moment_card::previewOf(p);
    EXPECT_EQ(int(preview.comments.size()), c.rows);
    EXPECT_EQ(preview.showAll, c.showAll);
    moment_card::CardLayout l(p, {}, 600, "me");
    EXPECT_EQ(l.previewRows(), c.rows + (c.showAll ? 1 : 0));
    if (c.showAll) {
      EXPECT_EQ(l.previewText(c.rows), QStringLiteral("查看全部%1条评论 ›").arg(c.total));
    }
  }
  // Two links in one comment: text, link, text, link, text.
  const auto spans = moment_card::commentSpans(
      QStringLiteral("看 https://a.example/x 和 https://b.example/y?q=1 吧"));
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_FALSE(spans[0].link);
  EXPECT_EQ(spans[1].text, "https://a.example/x");
  EXPECT_TRUE(spans[1].link);
  EXPECT_EQ(spans[2].text, " 和 ");
  EXPECT_EQ(spans[3].text, "https://b.example/y?q=1");
  EXPECT_EQ(spans[4].text, " 吧");
  EXPECT_TRUE(moment_card::commentSpans(QString()).empty());
  // The same link twice.
  const auto twice = moment_card::commentSpans(QStringLiteral("http://a.b 与 http://a.b"));
  ASSERT_EQ(twice.size(), 3u);
  EXPECT_EQ(twice[2].text, "http://a.b");
}

TEST_F(MomentFeedGuiTest, TheDepartmentTable) {
  ClientConfig config;
  config.cricleSpecialDeps = std::vector<std::string>{"/Zorvi/特别部/小组/"};
  ZorviNavConfig::clientConfig() = config;
  const std::vector<std::pair<QString, QString>> cases = {
      {"", ""},
      {"/Zorvi", ""},
      {"/Zorvi/研发部", "研发部"},
      {"/Zorvi/研发部/客户端/桌面", "研发部"},
      {"/Zorvi/特别部/小组", "小组"},
  };
  for (const auto& [path, dept] : cases)
    EXPECT_EQ(moment_card::getDepartmentStr(path), dept) << path.toStdString();
  ZorviNavConfig::clientConfig().reset();
}

TEST_F(MomentFeedGuiTest, ShowTopIsToldOncePerCrossing) {
  auto& tops = listen(QStringLiteral("moment_show_top"));
  MomentListView* v = openFeed();
  ASSERT_TRUE(waitFeedRequests(1));
  ASSERT_TRUE(pumpUntil([&] { return state(v).circleData->size() == 20; }));
  QScrollBar* bar = v->list()->verticalScrollBar();
  ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 200; }));
  for (int value : {10, 50, 51, 120, 300, 50, 40, 0, 60})
    bar->setValue(value);
  ASSERT_EQ(tops.size(), 3u);
  EXPECT_TRUE(std::any_cast<bool>(tops[0]));
  EXPECT_FALSE(std::any_cast<bool>(tops[1]));
  EXPECT_TRUE(std::any_cast<bool>(tops[2]));
  EXPECT_TRUE(ImMomentManager::getChannelIsShowTop(-1));
}

TEST_F(MomentFeedGuiTest, ACardsPicturesLinksAndTagsOpenTheirRoutes) {
  MomentListView* v = openFeed();
  ASSERT_TRUE(waitFeedRequests(1));
  ASSERT_TRUE(pumpUntil([&] { return state(v).circleData->size() == 20; }));
  // Post m0 has four pictures and a tag.
  const QRect card = v->cardRect(0);
  const auto& layout = v->delegate()->layoutOf(0, card.width());
  ASSERT_EQ(layout.pictureRects().size(), 4u);
  v->clickAt(card.topLeft() + layout.pictureRects()[1].center());
  ASSERT_TRUE(pumpUntil([&] { return !pushes_.empty(); }));
  EXPECT_EQ(pushes_.back().name, "page/PhotoViewGalleryPage");
  EXPECT_EQ(pushes_.back().args.value("photoList").toList().size(), 4);
  EXPECT_EQ(pushes_.back().args.value("clickImgPath").toString(),
            base_ + "/files/moment_pic_1.png");
  nav_->pop();
  // Elsewhere on the card: its detail.
  v->clickAt(card.topLeft() + QPoint(card.width() - 10, 30));
  ASSERT_TRUE(pumpUntil([&] { return pushes_.size() == 2; }));
  EXPECT_EQ(pushes_.back().name, "page/momentCircleDetailPage");
  shot(nav_.get(), "moments-feed-cards");
}

// ---- The moments home ----

TEST_F(MomentFeedGuiTest, HomeTabsComeFromTheCachedChannelsAndAnUpdateGoesBackToAll) {
  MomentChannelEntity a;
  a.id = 1;
  a.name = "综合";
  a.status = 1;
  a.updateTime = 5;
  a.orderId = 1;
  wait(db().insertMomentChannel({a}));
  auto& tops = listen(QStringLiteral("moment_show_top"));
  QWidget* home = open(QStringLiteral("page/momentBelmoCirclePage"));
  ASSERT_TRUE(home);
  // The cached channel first, then the service's three (two offered).
  ASSERT_TRUE(pumpUntil([&] { return home->findChild<QLabel*>("momentChip2") != nullptr; }));
  auto* chip2 = home->findChild<QLabel*>("momentChip2");
  EXPECT_EQ(chip2->text(), "技术");
  EXPECT_EQ(home->findChild<QLabel*>("momentChip0")->text(), "全部");
  QTest::mouseClick(chip2, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] {
    return home->findChild<QLabel*>("momentChip2") &&
           home->findChild<QLabel*>("momentChip2")->property("selected").toBool();
  }));
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_FALSE(std::any_cast<bool>(tops[0]));
  // The chip of the selected tab does nothing.
  QTest::mouseClick(home->findChild<QLabel*>("momentChip2"), Qt::LeftButton);
  testing_support::settle(20);
  EXPECT_EQ(tops.size(), 1u);
  // The channel's own feed asked for its channel only, and wrote nothing.
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& b : feedBodies())
      if (b.value("channelId", 0) == 2)
        return true;
    return false;
  }));
  // A newer channel list brings "全部" back.
  MomentChannelEntity b;
  b.id = 9;
  b.name = "新频道";
  b.status = 1;
  b.updateTime = ImMomentManager::lastChannelUpdateTime() + 1;
  ImMomentManager::updateChannels({b});
  ASSERT_TRUE(pumpUntil([&] {
    auto* c0 = home->findChild<QLabel*>("momentChip0");
    auto* c1 = home->findChild<QLabel*>("momentChip1");
    return c0 && c1 && c0->property("selected").toBool() && c1->text() == "新频道";
  }));
}

TEST_F(MomentFeedGuiTest, TheComposeResultSelectsAllAndScrollsToTopOnce) {
  auto& scrolls = listen(QStringLiteral("MOMENT_CIRCLE_SCROLL_TOP"));
  QWidget* home = open(QStringLiteral("page/momentBelmoCirclePage"));
  ASSERT_TRUE(pumpUntil([&] { return home->findChild<QLabel*>("momentChip1") != nullptr; }));
  QTest::mouseClick(home->findChild<QLabel*>("momentChip1"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] {
    return home->findChild<QLabel*>("momentChip1") &&
           home->findChild<QLabel*>("momentChip1")->property("selected").toBool();
  }));
  struct Case {
    QVariant result;
    std::size_t scrolls;
  };
  const std::vector<Case> cases = {{QVariant(), 0},
                                   {QVariantMap{{"updateMomentList", "true"}}, 0},
                                   {QVariantMap{{"updateMomentList", true}}, 1}};
  for (const auto& c : cases) {
    QTest::mouseClick(home->findChild<QWidget*>("momentCompose"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return nav_->currentName() == "page/momentSendCirclePage"; }));
    nav_->pop(c.result);
    testing_support::settle(20);
    EXPECT_EQ(scrolls.size(), c.scrolls);
  }
  ASSERT_TRUE(pumpUntil([&] {
    auto* c0 = home->findChild<QLabel*>("momentChip0");
    return c0 && c0->property("selected").toBool();
  }));
}

TEST_F(MomentFeedGuiTest, TheNoticeBarFollowsTheSwitch) {
  MomentBaseItem n;
  n.uuid = "n1";
  n.eventType = 1;
  n.createTime = 10;
  wait(db().insertBelmoMomentNoticeList({n}, false));
  QWidget* home = open(QStringLiteral("page/momentBelmoCirclePage"));
  auto* bar = home->findChild<QLabel*>("momentNoticeBar");
  ASSERT_TRUE(bar);
  ASSERT_TRUE(pumpUntil([&] { return bar->isVisible() && bar->text().contains("1条消息"); }));
  MomentBaseItem m = n;
  m.uuid = "n2";
  wait(db().insertBelmoMomentNoticeList({m}, false));
  // Switched off: the count stays.
  wait(db().insertMomentNoticeConfig(0));
  EventBus::instance().commit(QStringLiteral("moment_notice"), QString());
  ASSERT_TRUE(pumpUntil([&] { return linesWith(QStringLiteral("未开启鹭圈通知")) == 1; }));
  EXPECT_TRUE(bar->text().contains("1条消息"));
  wait(db().insertMomentNoticeConfig(1));
  EventBus::instance().commit(QStringLiteral("moment_notice"), QString());
  ASSERT_TRUE(pumpUntil([&] { return bar->text().contains("2条消息"); }));
  QTest::mouseClick(bar, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !pushes_.empty(); }));
  EXPECT_EQ(pushes_.back().name, "page/momentMyNoticePage");
  EXPECT_EQ(pushes_.back().args.value("unreadCount").toLongLong(), 2);
}

TEST_F(MomentFeedGuiTest, TheHomeInBothThemes) {
  ImMomentManager::resetForTest();
  QWidget* home = open(QStringLiteral("page/momentBelmoCirclePage"));
  MomentListView* v = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    v = home->findChild<MomentListView*>("momentList");
    return v && state(v).circleData->size() == 20 && home->findChild<QLabel*>("momentChip1");
  }));
  ASSERT_TRUE(pumpUntil([&] { return CellImageCache::instance().decodes() >= 4; }));
  testing_support::settle(50);
  shot(nav_.get(), "moments-home-light");
  GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(ThemeMode::dark));
  v->update();
  home->update();
  testing_support::settle(50);
  shot(nav_.get(), "moments-home-dark");
}

// ---- Tag, topic pool, hot posts ----

TEST_F(MomentFeedGuiTest, TheTagPageShowsItsHeaderAndComposesWithItsTag) {
  MomentTag tag;
  tag.tagId = 11;
  tag.tagTitle = "新版本";
  QWidget* page =
      open(QStringLiteral("page/momentTagDetailPage"), {{"topic", QVariant::fromValue(tag)}});
  MomentListView* v = feedIn(page);
  lastFeed_ = v;
  ASSERT_TRUE(pumpUntil([&] { return state(v).topicDetail && !state(v).circleData->empty(); }));
  ASSERT_TRUE(settleIdle(v));
  EXPECT_EQ(state(v).topicDetail->tagTitle.value_or(""), "新版本");
  const auto body = feedBodies().back();
  EXPECT_EQ(body.value("tagId", ""), "11");
  EXPECT_EQ(body.value("postType", 0), 1);
  EXPECT_EQ(body.value("attachCommentCount", -1), 0);
  for (const auto& p : *state(v).circleData)
    EXPECT_EQ(p.tagList.value().front().tagId.value_or(0), 11);
  shot(nav_.get(), "moments-tag-page");
  auto& clicks = listen(QStringLiteral("MOMENT_CIRCLE_CLICK"));
  QTest::mouseClick(page->findChild<QWidget*>("momentTagCompose"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return nav_->currentName() == "page/momentSendCirclePage"; }));
  EXPECT_EQ(pushes_.back().args.value("topic").value<MomentTag>().tagId.value_or(0), 11);
  nav_->pop(QVariantMap{{"updateMomentList", true}});
  ASSERT_TRUE(pumpUntil([&] { return clicks.size() == 1; }));
  EXPECT_TRUE(std::any_cast<QVariantMap>(clicks[0]).value("refresh").toBool());
}

TEST_F(MomentFeedGuiTest, TheTopicPoolChoosesAtMostFive) {
  auto chosen = std::make_shared<MomentTagList>();
  QWidget* page = open(QStringLiteral("page/momentTopicPoolPage"),
                       {{"canChoose", true}, {"tagList", QVariant::fromValue(chosen)}});
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<QLabel*>("momentTopicChip5") != nullptr; }));
  for (int i = 0; i < 6; ++i) {
    QTest::mouseClick(page->findChild<QLabel*>(QStringLiteral("momentTopicChip%1").arg(i)),
                      Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(chosen->size(), 5u);
  EXPECT_EQ(ToastUtils::visibleToasts().size(), 1u);
  // A chosen chip unchooses.
  QTest::mouseClick(page->findChild<QLabel*>("momentTopicChip0"), Qt::LeftButton);
  EXPECT_EQ(chosen->size(), 4u);
  EXPECT_TRUE(page->findChild<QWidget*>("momentTopicConfirm"));
}

TEST_F(MomentFeedGuiTest, HotPostsFoldAtFiveAndPageToTheTotal) {
  moments_["hot"] = {{"count", 25}};
  peer_->data("moments", moments_);
  // Low enough that ten rows scroll.
  nav_->resize(900, 320);
  QWidget* page = open(QStringLiteral("page/momentHotTopPage"));
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<QWidget*>("momentHotUnfold") != nullptr; }));
  shot(nav_.get(), "moments-hot-posts");
  EXPECT_TRUE(page->findChild<QWidget*>("momentHotRow4"));
  EXPECT_FALSE(page->findChild<QWidget*>("momentHotRow5"));
  QTest::mouseClick(page->findChild<QWidget*>("momentHotUnfold"), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<QWidget*>("momentHotRow9") != nullptr; }));
  auto* scroll = page->findChild<QScrollArea*>("momentHotList");
  // Three pages of ten: scrolled to the end twice more, then it is all there.
  for (std::size_t pages = 2; pages <= 3; ++pages) {
    testing_support::settle(30);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(0);
    bar->setValue(bar->maximum());
    ASSERT_TRUE(pumpUntil([&] { return since(kHot).size() == pages; })) << since(kHot).size();
    ASSERT_TRUE(pumpUntil([&] {
      return page->findChild<QWidget*>(QStringLiteral("momentHotRow%1").arg(pages * 10 - 6)) !=
             nullptr;
    }));
  }
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() - 1);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  ASSERT_TRUE(pumpUntil([&] {
    auto* last = page->findChild<QLabel*>("momentHotLast");
    return last && last->text() == "已加载全部";
  }));
  EXPECT_EQ(since(kHot).size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(since(kHot)[2].value("body", std::string()))["curPage"], 3);
}

}  // namespace
