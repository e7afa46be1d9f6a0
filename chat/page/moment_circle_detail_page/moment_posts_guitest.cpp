// The pages around one moments post, offscreen, against the REST peer's moments
// routes and the user's real encrypted database: the detail page and its view,
// the mention editing of both inputs, the identity page, composing, the mine
// page, my notices and the search.
#include "common/zorvi_nav_config.h"
#include "manager/im_moment_manager.h"
#include "models/client_config_entity.h"
#include "page/media_page_support.h"
#include "page/moment_anonymous_or_real_page/moment_anonymous_or_real_page.h"
#include "page/moment_belmo_circle_page/moment_belmo_circle_page.h"
#include "page/moment_circle_detail_page/moment_circle_detail_page.h"
#include "page/moment_circle_detail_page/moment_circle_detail_view.h"
#include "page/moment_circle_search_page/moment_circle_search_page.h"
#include "page/moment_home_list_page/moment_list_component/moment_post_card.h"
#include "page/moment_mine_page/moment_mine_page.h"
#include "page/moment_my_notice_page/moment_my_notice_page.h"
#include "page/moment_post_pages.h"
#include "page/moment_send_circle_page/moment_send_circle_page.h"
#include "routers_config/route_config.h"
#include "testing/store_rest_fixture.h"
#include "testing/test_video.h"
#include "testing/widget_app.h"
#include "tools/progress_dialog.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"
#include "widgets/cell_image_cache.h"

#include "platform/async/clock.h"
#include "platform/filedialogs/file_dialogs.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <any>

namespace {

using store_test::StoreRestTest;
using store_test::wait;
using testing_support::pumpUntil;
using MpJson = nlohmann::json;

constexpr const char* kHeron = "/package/newapi/cricle_heron";

std::string heron(const char* sub) {
  return std::string(kHeron) + sub;
}

MpJson comment(const std::string& uuid, int id, const std::string& from, const std::string& text) {
  return {{"commentUUID", uuid}, {"id", id},        {"postUUID", "m0"},  {"fromUser", from},
          {"fromHost", "d1"},    {"content", text}, {"isAnonymous", 0},  {"isDelete", 0},
          {"likeNum", 0},        {"isLike", 0},     {"reviewStatus", 0}, {"createTime", 1000 + id}};
}

class MomentPostsGuiTest : public StoreRestTest {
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
    static int epoch = 500;
    moments_ = {{"epoch", ++epoch}, {"count", 6}, {"pictures", 0}, {"owners", {"bob", "carol"}}};
    MpJson comments = MpJson::array();
    comments.push_back(comment("h1", 900, "bob", "热门评论一"));
    comments.back()["hot"] = true;
    comments.back()["newChild"] = MpJson::array({comment("r1", 901, "carol", "回复一")});
    comments.back()["newChild"][0]["toUser"] = "bob";
    comments.back()["newChild"][0]["superParentUUID"] = "h1";
    for (int i = 1; i <= 25; ++i)
      comments.push_back(
          comment("c" + std::to_string(i), i, i % 2 ? "bob" : "carol", "评论" + std::to_string(i)));
    moments_["comments"] = {{"m0", comments}};
    peer_->data("moments", moments_);
    for (const char* u : {"bob", "carol", "me"}) {
      const std::string id(u);
      const std::string name = id == "bob" ? "王博" : id == "carol" ? "陈珂" : "我自己";
      exec(
          "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc, gender) "
          "values (?, ?, ?, ?, ?, '1')",
          {id, id + "@d1", name, "/Zorvi/研发部/客户端", std::string()});
    }
    registerMomentPages();
    registerMomentPostPages();
    for (const auto& r : peer_->requests())
      ++seen_[r.value("path", "")];
    nav_ = std::make_unique<platform::navigator::Navigator>();
    nav_->resize(900, 800);
    nav_->setRouteFactory([this](const platform::navigator::RouteSettings& s) -> QWidget* {
      pushes_.push_back({s.name, s.arguments});
      if (RouteConfig::isBuilt(s.name) && s.name != QLatin1String("page/groupMember"))
        return RouteConfig::buildPage(s.name, s.arguments);
      auto* l = new QLabel(s.name);
      l->setObjectName(QStringLiteral("stand-in"));
      return l;
    });
    platform::navigator::setRootNavigator(nav_.get());
  }
  void TearDown() override {
    // The pages' last lookups end before the pages and the calls go.
    pumpUntil([] { return DioManager::instance().pendingRequests() == 0; }, 5000);
    media_pages::setActionSheet(nullptr);
    platform::filedialogs::install({});
    ZorviNavConfig::clientConfig().reset();
    for (auto& [name, handle] : handles_)
      EventBus::instance().removeEvent(name, handle);
    root_.reset();
    platform::navigator::setRootNavigator(nullptr);
    nav_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ProgressDialog::reset();
    RouteConfig::detachAllForTest();
    ImMomentManager::resetForTest();
    // The driven clock outlives every timer of the pages.
    platform::async::Clock::setCurrent(nullptr);
    manual_.reset();
    StoreRestTest::TearDown();
  }

  // A clock the test drives, in place until the test's end.
  platform::async::ManualClock& manualClock() {
    manual_ = std::make_unique<platform::async::ManualClock>(1'800'000'000'000);
    platform::async::Clock::setCurrent(manual_.get());
    return *manual_;
  }
  QWidget* open(const QString& route, const QVariantMap& args = {}) {
    QWidget* w = RouteConfig::buildPage(route, args);
    root_ = std::make_unique<QCoro::Task<QVariant>>(nav_->push(w));
    nav_->show();
    return w;
  }
  std::vector<std::any>& listen(const QString& name) {
    auto& list = events_[name];
    handles_.emplace_back(
        name, EventBus::instance().addEvent(name, [&list](const QString&, const std::any& p,
                                                          const std::any&) { list.push_back(p); }));
    return list;
  }
  // The bodies sent to `path` since the test began.
  std::vector<MpJson> bodies(const std::string& path) {
    std::vector<MpJson> out;
    auto all = peer_->requestsTo(path);
    for (std::size_t i = seen_[path]; i < all.size(); ++i)
      out.push_back(MpJson::parse(all[i].value("body", std::string("null")), nullptr, false));
    return out;
  }
  bool waitBodies(const std::string& path, std::size_t n) {
    return pumpUntil([&] { return bodies(path).size() >= n; });
  }
  QString shot(QWidget* w, const QString& name) {
    const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    EXPECT_TRUE(w->grab().save(path));
    return path;
  }
  std::shared_ptr<MomentCircleNewPost> post0() {
    auto p = std::make_shared<MomentCircleNewPost>();
    p->uuid = "m0";
    p->owner = "bob";
    p->ownerHost = "d1";
    p->likeNum = 2;
    p->isLike = 0;
    p->createTime = 1765000000000;
    MomentCircleNewPostContent c;
    c.content = "第0条动态";
    p->content = c;
    return p;
  }
  MomentCircleDetailView* openDetail(QVariantMap args = {}) {
    if (args.isEmpty())
      args = {{"momentData", QVariant::fromValue(post0())}};
    QWidget* page = open(QStringLiteral("page/momentCircleDetailPage"), args);
    return dynamic_cast<MomentCircleDetailView*>(page);
  }
  static MomentCircleDetailState st(MomentCircleDetailView* v) { return v->context().state(); }
  // The detail with its first page of comments shown.
  MomentCircleDetailView* detailLoaded() {
    MomentCircleDetailView* v = openDetail();
    EXPECT_TRUE(v);
    EXPECT_TRUE(pumpUntil([&] {
      return st(v).newComment->size() == 10 && st(v).hotComment->size() == 1 &&
             st(v).localUser.userId.has_value();
    }));
    return v;
  }
  // The mention picker on the stack answers with `names` (cards of the IM_User rows).
  void answerPicker(const std::vector<std::string>& names) {
    ASSERT_TRUE(pumpUntil([&] { return nav_->currentName() == "page/groupMember"; }));
    EXPECT_EQ(pushes_.back().args.value("memberOperationType").toString(), "mention");
    std::vector<CardInfo> cards;
    for (const auto& n : names) {
      CardInfo c;
      c.name = n;
      c.xmppId = n + "@d1";
      cards.push_back(c);
    }
    nav_->pop(QVariant::fromValue(cards));
    testing_support::settle(20);
  }
  // Typed: keys for ASCII, input-method text for the rest (QTest has no keys for it).
  static void type(QWidget* w, const QString& text) {
    w->setFocus();
    for (const QChar ch : text) {
      if (ch.unicode() < 128) {
        QTest::keyClicks(w, QString(ch));
      } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
        edit->insertPlainText(QString(ch));
      } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        line->insert(QString(ch));
      }
    }
  }
  QString writePicture(const QString& name, QColor colour) {
    const QString path = QString::fromStdString(peer_->tempDir()) + "/" + name;
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(colour);
    EXPECT_TRUE(img.save(path));
    return path;
  }

  struct Push {
    QString name;
    QVariantMap args;
  };
  QString base_;
  MpJson moments_;
  std::unique_ptr<platform::navigator::Navigator> nav_;
  std::unique_ptr<QCoro::Task<QVariant>> root_;
  std::vector<Push> pushes_;
  std::map<QString, std::vector<std::any>> events_;
  std::vector<std::pair<QString, EventBus::Handle>> handles_;
  std::map<std::string, std::size_t> seen_;
  std::unique_ptr<platform::async::ManualClock> manual_;
};

// ---- The detail page ----

TEST_F(MomentPostsGuiTest, CachedCommentsThenHotThenTheFirstPageThenHistoryUntilAShortPage) {
  MomentCommentEntity cached;
  cached.commentUUID = "old1";
  cached.postUUID = "m0";
  cached.fromUser = "carol";
  cached.content = "缓存的评论";
  cached.id = 5000;
  cached.isDelete = 0;
  cached.reviewStatus = 0;
  wait(db().insertBelmoMomentComments({cached}));
  auto& attach = listen(QStringLiteral("moment_attachmomentlist_update"));
  MomentCircleDetailView* v = openDetail();
  ASSERT_TRUE(v);
  // The cache first.
  ASSERT_TRUE(pumpUntil([&] { return !st(v).newComment->empty(); }));
  EXPECT_EQ(st(v).newComment->front().commentUUID.value_or(""), "old1");
  ASSERT_TRUE(pumpUntil([&] { return st(v).newComment->size() == 10; }));
  EXPECT_EQ(st(v).hotComment->front().commentUUID.value_or(""), "h1");
  EXPECT_EQ(st(v).newComment->front().commentUUID.value_or(""), "c25");
  auto first = bodies(heron("/getNewComment/V2"));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["pgSize"], 10);
  EXPECT_EQ(first[0]["attachCommentCount"], 5);
  ASSERT_EQ(attach.size(), 1u);
  const auto map = std::any_cast<QVariantMap>(attach[0]);
  EXPECT_EQ(map.value("uuid").toString(), "m0");
  EXPECT_EQ(map.value("attachList").value<std::vector<MomentCommentEntity>>().size(), 5u);
  // Near the end: 15 older ones in a page of 20 end the paging.
  QScrollBar* bar = v->list()->verticalScrollBar();
  ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 0; }));
  bar->setValue(bar->maximum());
  ASSERT_TRUE(pumpUntil([&] { return st(v).newComment->size() == 25 && st(v).isAll; }));
  auto history = bodies(heron("/getHistoryComment/V2"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["curCommentId"], 16);
  EXPECT_EQ(history[0]["pgSize"], MomentCircleDetailPage::kHistoryPageSize);
  bar->setValue(0);
  bar->setValue(bar->maximum());
  testing_support::settle(100);
  EXPECT_EQ(bodies(heron("/getHistoryComment/V2")).size(), 1u);
  shot(nav_.get(), "moments-detail-comments");
}

TEST_F(MomentPostsGuiTest, AHistoryPageOfTheFullSizeKeepsPaging) {
  MpJson many = MpJson::array();
  for (int i = 1; i <= 40; ++i)
    many.push_back(comment("x" + std::to_string(i), i, "bob", "评论" + std::to_string(i)));
  moments_["comments"] = {{"m0", many}};
  peer_->data("moments", moments_);
  MomentCircleDetailView* v = openDetail();
  ASSERT_TRUE(pumpUntil([&] { return st(v).newComment->size() == 10; }));
  QScrollBar* bar = v->list()->verticalScrollBar();
  ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 0; }));
  bar->setValue(bar->maximum());
  ASSERT_TRUE(pumpUntil([&] { return st(v).newComment->size() == 30 && !st(v).isLoading; }));
  EXPECT_FALSE(st(v).isAll);
  bar->setValue(0);
  bar->setValue(bar->maximum());
  ASSERT_TRUE(pumpUntil([&] { return st(v).newComment->size() == 40 && st(v).isAll; }));
  EXPECT_EQ(bodies(heron("/getHistoryComment/V2")).size(), 2u);
}

TEST_F(MomentPostsGuiTest, ASentCommentCarriesItsReplyAnonymousAndMentionFields) {
  MomentCircleDetailView* v = detailLoaded();
  ASSERT_TRUE(v);
  // Reply to the reply under the hot comment, with the menu's "回复".
  media_pages::setActionSheet(
      [](QWidget*, const media_pages::SheetItems& items, std::function<void(QString)> chosen) {
        EXPECT_EQ(items.size(), 3u);
        chosen(QStringLiteral("回复"));
      });
  type(v->input(), QStringLiteral("好 @"));
  answerPicker({"王博"});
  ASSERT_EQ(v->input()->toPlainText(), QStringLiteral("好 @王博 "));
  // The picker took the focus (which ends reply mode): back to the input, then "回复".
  v->input()->setFocus();
  ASSERT_TRUE(pumpUntil([&] { return st(v).focused; }));
  MomentCommentEntity target = st(v).hotComment->front().newChild->front();
  v->dispatch(MomentCircleDetailActionCreator::replyComment(target));
  ASSERT_TRUE(st(v).isToComment);
  v->dispatch(MomentCircleDetailActionCreator::updateIsAnonymous(1));
  MomentAnonymousEntity a;
  a.anonymous = "匿名的海鸥";
  a.anonymousPhoto = "p.png";
  v->dispatch(MomentCircleDetailActionCreator::updateAnonymousInfo(a));
  EXPECT_TRUE(v->sendButton()->isVisible());
  QTest::mouseClick(v->sendButton(), Qt::LeftButton);
  ASSERT_TRUE(waitBodies(heron("/uploadComment/V2"), 1));
  MpJson body = bodies(heron("/uploadComment/V2"))[0];
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^1-[0-9a-f]{32}$"))
                  .match(QString::fromStdString(body.value("commentUUID", "")))
                  .hasMatch())
      << body.dump();
  EXPECT_EQ(body["content"], "好 @王博 ");
  EXPECT_EQ(body["postUUID"], "m0");
  EXPECT_EQ(body["fromUser"], "me");
  EXPECT_EQ(body["fromHost"], "d1");
  EXPECT_EQ(body["isAnonymous"], 1);
  EXPECT_EQ(body["anonymousName"], "匿名的海鸥");
  EXPECT_EQ(body["toUser"], "carol");
  EXPECT_EQ(body["parentCommentUUID"], "r1");
  EXPECT_EQ(body["superParentUUID"], "h1");
  EXPECT_EQ(body["toisAnonymous"], 0);
  EXPECT_EQ(MpJson::parse(body["atList"].get<std::string>()),
            MpJson::parse(R"([{"data":[{"jid":"王博@d1","text":"王博"}],"type":10001}])"));
  // Success clears the composer and ends reply mode.
  ASSERT_TRUE(pumpUntil([&] { return v->input()->toPlainText().isEmpty(); }));
  EXPECT_TRUE(st(v).atUserList->empty());
  EXPECT_FALSE(st(v).isToComment);
  EXPECT_TRUE(st(v).lastContent.isEmpty());
  // A second tap with nothing typed sends nothing.
  QTest::mouseClick(v->sendButton(), Qt::LeftButton);
  testing_support::settle(100);
  EXPECT_EQ(bodies(heron("/uploadComment/V2")).size(), 1u);
}

TEST_F(MomentPostsGuiTest, AFailedSendKeepsTheInputTheMentionsAndTheReplyMode) {
  MomentCircleDetailView* v = detailLoaded();
  ASSERT_TRUE(v);
  peer_->route(heron("/uploadComment/V2"), {{"fail", 5}});
  type(v->input(), QStringLiteral("@"));
  answerPicker({"陈珂"});
  v->input()->setFocus();
  ASSERT_TRUE(pumpUntil([&] { return st(v).focused; }));
  v->dispatch(MomentCircleDetailActionCreator::changeToComment(st(v).newComment->front()));
  v->dispatch(MomentCircleDetailActionCreator::changeIsToComment(true));
  QTest::mouseClick(v->sendButton(), Qt::LeftButton);
  ASSERT_TRUE(waitBodies(heron("/uploadComment/V2"), 1));
  ASSERT_TRUE(pumpUntil([&] {
    for (QWidget* t : ToastUtils::visibleToasts())
      if (ToastUtils::textOf(t) == QStringLiteral("发布评论失败，请重试"))
        return true;
    return false;
  }));
  EXPECT_EQ(v->input()->toPlainText(), QStringLiteral("@陈珂 "));
  EXPECT_EQ(st(v).atUserList->size(), 1u);
  EXPECT_TRUE(st(v).isToComment);
  EXPECT_FALSE(ProgressDialog::isShown());
}

TEST_F(MomentPostsGuiTest, LikesOfTheFiveTargets) {
  MomentCircleDetailView* v = detailLoaded();
  ASSERT_TRUE(v);
  auto s = st(v);
  struct Case {
    int type;
    const MomentCommentEntity* target;
    std::function<std::pair<std::int64_t, std::int64_t>()> now;  // likeNum, isLike after
    std::int64_t likeNum;
  };
  const MomentCommentEntity hot = s.hotComment->front();
  const MomentCommentEntity hotReply = hot.newChild->front();
  const MomentCommentEntity listed = s.newComment->front();
  const std::vector<Case> cases = {
      {1, &hot,
       [&] {
         auto h = st(v).hotComment->front();
         return std::pair(h.likeNum.value_or(-1), h.isLike.value_or(-1));
       },
       1},
      {3, &hotReply,
       [&] {
         auto r = st(v).hotComment->front().newChild->front();
         return std::pair(r.likeNum.value_or(-1), r.isLike.value_or(-1));
       },
       1},
      {2, &listed,
       [&] {
         auto c = st(v).newComment->front();
         return std::pair(c.likeNum.value_or(-1), c.isLike.value_or(-1));
       },
       1},
      {5, nullptr,
       [&] {
         auto p = st(v).momentData;
         return std::pair(p->likeNum.value_or(-1), p->isLike.value_or(-1));
       },
       1},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const MomentLikeEntity req = momentDetailLikeRequest(c.type, *st(v).momentData, c.target);
    v->dispatch(MomentCircleDetailActionCreator::likeOrNot({req, c.type}));
    ASSERT_TRUE(waitBodies(heron("/like"), ++sent));
    MpJson body = bodies(heron("/like")).back();
    EXPECT_EQ(body["opType"], c.type == 5 ? 1 : 2);
    EXPECT_EQ(body["likeType"], 1);
    EXPECT_EQ(body["userId"], "me");
    EXPECT_EQ(body["userHost"], "d1");
    EXPECT_TRUE(QString::fromStdString(body.value("likeId", "")).startsWith("2-"));
    if (c.target) {
      EXPECT_EQ(body["commentId"], c.target->commentUUID.value());
    }
    ASSERT_TRUE(pumpUntil([&] { return c.now().second == 1; }));
    EXPECT_EQ(c.now().first, c.type == 5 ? 1 : c.likeNum);
  }
  // The post's like changed the opener's own object.
  EXPECT_EQ(st(v).momentData->isLike.value_or(0), 1);
  // A reply under a listed comment (target 4): none here, so the answer changes nothing;
  // an unknown type changes nothing either.
  const auto before = st(v).version;
  v->dispatch(MomentCircleDetailActionCreator::likeOrNot(
      {momentDetailLikeRequest(4, *st(v).momentData, &listed), 9}));
  ASSERT_TRUE(waitBodies(heron("/like"), ++sent));
  testing_support::settle(50);
  EXPECT_EQ(st(v).version, before);
}

TEST_F(MomentPostsGuiTest, DeletingAnOwnCommentReloadsAndTheMenuOffersIt) {
  moments_["comments"]["m0"].push_back(comment("mine1", 26, "me", "我的评论"));
  peer_->data("moments", moments_);
  MomentCircleDetailView* v = openDetail();
  ASSERT_TRUE(pumpUntil([&] {
    return !st(v).newComment->empty() &&
           st(v).newComment->front().commentUUID.value_or("") == "mine1" &&
           st(v).localUser.userId.has_value();
  }));
  std::vector<QString> offered;
  media_pages::setActionSheet(
      [&](QWidget*, const media_pages::SheetItems& items, std::function<void(QString)> chosen) {
        for (const auto& [key, label] : items)
          offered.push_back(key);
        chosen(QStringLiteral("删除"));
      });
  v->dispatch(MomentCircleDetailActionCreator::replyComment(st(v).newComment->front()));
  EXPECT_EQ(offered, (std::vector<QString>{"删除", "回复", "复制", "取消"}));
  ASSERT_TRUE(waitBodies(heron("/deleteComment/V2"), 1));
  EXPECT_EQ(bodies(heron("/deleteComment/V2"))[0]["commentUUID"], "mine1");
  ASSERT_TRUE(waitBodies(heron("/getHotComment/V2"), 2));
  ASSERT_TRUE(pumpUntil([&] {
    return !st(v).newComment->empty() &&
           st(v).newComment->front().commentUUID.value_or("") == "c25";
  }));
  // Another user's comment: three entries; "复制" puts its text on the clipboard.
  offered.clear();
  media_pages::setActionSheet(
      [&](QWidget*, const media_pages::SheetItems& items, std::function<void(QString)> chosen) {
        for (const auto& [key, label] : items)
          offered.push_back(key);
        chosen(QStringLiteral("复制"));
      });
  v->dispatch(MomentCircleDetailActionCreator::replyComment(st(v).newComment->front()));
  EXPECT_EQ(offered.size(), 3u);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("评论25"));
}

TEST_F(MomentPostsGuiTest, AnEarlierAnonymousCommentsIdentityIsAdopted) {
  MpJson mine = comment("anon1", 30, "me", "匿名说的话");
  mine["isAnonymous"] = 1;
  mine["anonymousName"] = "沉默的鹭";
  mine["anonymousPhoto"] = "https://127.0.0.1:1/a.png";
  moments_["comments"]["m0"].push_back(mine);
  peer_->data("moments", moments_);
  // The identity request fails, so only the comment decides.
  peer_->route(heron("/anonymouse/getAnonymouse"), {{"fail", 5}});
  MomentCircleDetailView* v = detailLoaded();
  ASSERT_TRUE(pumpUntil([&] { return st(v).isAnonymous == 1; }));
  EXPECT_EQ(st(v).anonymousInfo.anonymous.value_or(""), "沉默的鹭");
  EXPECT_EQ(st(v).anonymousInfo.replaceable.value_or(-1), 0);
}

TEST_F(MomentPostsGuiTest, AFixedIdentityOfTheServiceSwitchesToAnonymous) {
  moments_["anonymous"] = {{"anonymous", "固定的花名"}, {"anonymousPhoto", ""}, {"replaceable", 0}};
  peer_->data("moments", moments_);
  MomentCircleDetailView* v = detailLoaded();
  ASSERT_TRUE(pumpUntil([&] { return st(v).isAnonymous == 1; }));
  EXPECT_EQ(st(v).anonymousInfo.anonymous.value_or(""), "固定的花名");
  const auto asked = bodies(heron("/anonymouse/getAnonymouse"));
  ASSERT_FALSE(asked.empty());
}

TEST_F(MomentPostsGuiTest, APageOpenedByUuidAloneFillsInWhenThePostArrives) {
  MomentCircleDetailView* v = openDetail({{"uuid", "m0"}});
  ASSERT_TRUE(v);
  EXPECT_EQ(st(v).momentData->uuid.value_or(""), "m0");
  EXPECT_FALSE(st(v).momentData->content.has_value());
  ASSERT_TRUE(pumpUntil([&] { return st(v).momentData->content.has_value(); }));
  EXPECT_EQ(st(v).momentData->owner.value_or(""), "bob");
  ASSERT_TRUE(pumpUntil([&] { return st(v).userCardObj->count("bob") == 1; }));
  ASSERT_TRUE(pumpUntil([&] { return st(v).newComment->size() == 10; }));
  EXPECT_EQ(bodies(heron("/getPostDetail")).size(), 1u);
  EXPECT_GT(v->delegate()->postLayout(v->list()->viewport()->width()).height(), 40);
}

// ---- The detail view ----

TEST_F(MomentPostsGuiTest, TheViewsSectionsDeletedAndAnonymousCommentsAndHints) {
  MpJson anon = comment("an1", 40, "carol", "匿名的评论");
  anon["isAnonymous"] = 1;
  anon["anonymousName"] = "路过的鹭";
  MpJson gone = comment("del1", 41, "bob", "删掉了");
  gone["isDelete"] = 1;
  moments_["comments"]["m0"].push_back(anon);
  moments_["comments"]["m0"].push_back(gone);
  peer_->data("moments", moments_);
  MomentCircleDetailView* v = openDetail();
  ASSERT_TRUE(
      pumpUntil([&] { return st(v).newComment->size() == 10 && !st(v).hotComment->empty(); }));
  ASSERT_TRUE(pumpUntil([&] {
    return st(v).marks->outstandingCards == 0 && st(v).userCardObj->count("carol") == 1 &&
           st(v).userCardObj->count("bob") == 1;
  }));
  testing_support::settle(50);
  const int w = v->list()->viewport()->width();
  auto* d = v->delegate();
  // Row 1: the hot comment under "热评", its reply addressed to bob's name.
  EXPECT_EQ(d->commentLayout(1, w).title, "热评");
  ASSERT_EQ(d->commentLayout(1, w).replies.size(), 1u);
  EXPECT_TRUE(d->commentLayout(1, w).replies[0].text.layout->text().startsWith("回复 王博 "));
  EXPECT_EQ(d->commentLayout(2, w).title, "评论");
  EXPECT_TRUE(d->commentLayout(2, w).deleted);  // del1 is the newest
  EXPECT_EQ(d->commentLayout(3, w).nameText, "路过的鹭");
  EXPECT_TRUE(d->commentLayout(3, w).anonymous);
  EXPECT_TRUE(d->commentLayout(3, w).deptText.isEmpty());
  EXPECT_EQ(d->commentLayout(4, w).nameText, "王博");
  EXPECT_EQ(d->commentLayout(4, w).likeText, "顶");
  // A deleted comment ignores taps on its text; the anonymous one opens the menu.
  int menus = 0;
  media_pages::setActionSheet(
      [&](QWidget*, const media_pages::SheetItems&, std::function<void(QString)>) { ++menus; });
  const QRect r2 = v->rowRect(2);
  v->clickAt(r2.topLeft() + d->commentLayout(2, w).text.rect.center());
  EXPECT_EQ(menus, 0);
  const QRect r3 = v->rowRect(3);
  v->clickAt(r3.topLeft() + d->commentLayout(3, w).text.rect.center());
  EXPECT_EQ(menus, 1);
  // Reply hints.
  EXPECT_EQ(v->input()->placeholderText(), QStringLiteral("快来说几句...(200字以内)"));
  v->dispatch(MomentCircleDetailActionCreator::changeToComment((*st(v).newComment)[1]));
  v->dispatch(MomentCircleDetailActionCreator::changeIsToComment(true));
  EXPECT_EQ(v->input()->placeholderText(), QStringLiteral("回复：路过的鹭(200字以内)"));
  v->dispatch(MomentCircleDetailActionCreator::changeToComment((*st(v).newComment)[2]));
  EXPECT_EQ(v->input()->placeholderText(), QStringLiteral("回复：王博(200字以内)"));
  // The 201st character is refused.
  v->input()->setFocus();
  v->input()->setTextFromCode(QString(199, QLatin1Char('a')));
  QTest::keyClicks(v->input(), QStringLiteral("bc"));
  EXPECT_EQ(v->input()->toPlainText().size(), 200);
  EXPECT_EQ(st(v).lastContent.size(), 200);
  shot(nav_.get(), "moments-detail-view");
}

// ---- The mention editing, one table for both inputs ----

struct MentionStep {
  const char* what;
  QString last;                    // the text before
  std::vector<MomentMention> had;  // mentions before
  QString now;                     // the text after the user's edit
  int cursor;
  QString text;  // expected text
  std::vector<MomentMention> left;
  bool picker;
};

std::vector<MentionStep> mentionTable() {
  const MomentMention ann{"ann@d1", "Ann"}, bob{"bob@d1", "Bob"};
  return {
      {"@ typed at the end", "hi ", {}, "hi @", 4, "hi @", {}, true},
      {"@ typed in the middle", "hi x", {}, "hi @x", 4, "hi @x", {}, false},
      {"pasted text ending in @", "hi ", {}, "hi look @", 9, "hi look @", {}, true},
      {"a mention's blank deleted",
       "hi @Ann @Bob ",
       {ann, bob},
       "hi @Ann@Bob ",
       7,
       "hi @Bob ",
       {bob},
       false},
      {"text between @ and the blank stays",
       "@Ann b c",
       {ann},
       "@Ann bc",
       6,
       "@Ann bc",
       {ann},
       false},
      {"another character deleted", "hi @Ann x", {ann}, "hi @Ann ", 8, "hi @Ann ", {ann}, false},
      {"a vanished name leaves the list",
       "hi @Ann @Bob ",
       {ann, bob},
       "hi @An @Bob ",
       6,
       "hi @An @Bob ",
       {bob},
       false},
  };
}

TEST(MomentMentionRule, TheTable) {
  for (const MentionStep& step : mentionTable()) {
    SCOPED_TRACE(step.what);
    MomentMentions mentions = step.had;
    const moment_mention::Edit e =
        moment_mention::onEdit(step.last, step.now, step.cursor, mentions);
    EXPECT_EQ(e.text, step.text);
    EXPECT_EQ(mentions, step.left);
    EXPECT_EQ(e.openPicker, step.picker);
  }
  MomentMentions m;
  CardInfo a, b;
  a.name = "Ann";
  a.xmppId = "ann@d1";
  b.name = "Bob";
  EXPECT_EQ(moment_mention::insertMentions("hello @", {a, b}, m), "hello @Ann @Bob ");
  EXPECT_EQ(m, (MomentMentions{{"ann@d1", "Ann"}, {"", "Bob"}}));
  EXPECT_EQ(moment_mention::insertMentions("x", {a, a}, m), "x@Ann @Ann ");
  EXPECT_EQ(m.size(), 4u);
}

TEST_F(MomentPostsGuiTest, BothInputsFollowTheMentionRule) {
  struct Input {
    const char* route;
    std::function<MomentMentionEdit*(QWidget*)> find;
  };
  const std::vector<Input> inputs = {
      {"page/momentCircleDetailPage",
       [](QWidget* p) { return p->findChild<MomentMentionEdit*>("momentDetailInput"); }},
      {"page/momentSendCirclePage",
       [](QWidget* p) { return p->findChild<MomentMentionEdit*>("momentSendInput"); }},
  };
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.route);
    QVariantMap args;
    if (QString(in.route) == "page/momentCircleDetailPage")
      args = {{"momentData", QVariant::fromValue(post0())}};
    QWidget* page = open(QString::fromLatin1(in.route), args);
    MomentMentionEdit* edit = in.find(page);
    ASSERT_TRUE(edit);
    edit->setFocus();
    // Picking two users after a typed "@".
    QTest::keyClicks(edit, QStringLiteral("hello @"));
    answerPicker({"Ann", "Bob"});
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("hello @Ann @Bob "));
    ASSERT_EQ(edit->mentions()->size(), 2u);
    // Deleting the blank after "@Ann" takes that mention out whole.
    QTextCursor c = edit->textCursor();
    c.setPosition(int(QStringLiteral("hello @Ann ").size()));
    edit->setTextCursor(c);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("hello @Bob "));
    EXPECT_EQ(edit->textCursor().position(), 6);
    ASSERT_EQ(edit->mentions()->size(), 1u);
    EXPECT_EQ(edit->mentions()->front().text, "Bob");
    // The picker closed without a choice leaves the "@".
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, QStringLiteral("@"));
    ASSERT_TRUE(pumpUntil([&] { return nav_->currentName() == "page/groupMember"; }));
    nav_->pop();
    testing_support::settle(20);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("hello @Bob @"));
    nav_->pop();
    testing_support::settle(20);
    root_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// ---- The identity page ----

TEST_F(MomentPostsGuiTest, TheIdentityPageAsATable) {
  ClientConfig config;
  ClientConfigTq tq;
  ClientConfigTqUserRole offered, other, faceless;
  offered.name = "官方账号";
  offered.portrait = "https://127.0.0.1:1/o.png";
  offered.users = std::vector<std::string>{"me@d1"};
  other = offered;
  other.name = "别人的";
  other.users = std::vector<std::string>{"me"};  // not the full JID
  faceless = offered;
  faceless.portrait = "";
  tq.userRole = std::vector<ClientConfigTqUserRole>{offered, other, faceless};
  config.tq = tq;
  ZorviNavConfig::clientConfig() = config;
  struct Case {
    const char* what;
    int isAnonymous;
    std::optional<std::string> name, photo;
    MpJson serverIdentity;  // null: the default answer
    bool asks;
    bool fixedText;
  };
  const std::vector<Case> cases = {
      {"a complete identity makes no request", 1, "已有花名", "p.png", nullptr, false, false},
      {"own name: asked even with one given", 0, "已有花名", "p.png", nullptr, true, false},
      {"replaceable 0 shows the fixed text",
       1,
       std::nullopt,
       std::nullopt,
       {{"anonymous", "定了"}, {"anonymousPhoto", "x"}, {"replaceable", 0}},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.serverIdentity.is_null())
      moments_.erase("anonymous");
    else
      moments_["anonymous"] = c.serverIdentity;
    peer_->data("moments", moments_);
    const std::size_t before = bodies(heron("/anonymouse/getAnonymouse")).size();
    MomentAnonymousEntity given;
    given.anonymous = c.name;
    given.anonymousPhoto = c.photo;
    CardInfo me;
    me.xmppId = "me@d1";
    QWidget* page = open(QStringLiteral("page/momentAnonymousOrRealPage"),
                         {{"isAnonymous", c.isAnonymous},
                          {"uuid", "m0"},
                          {"localUser", QVariant::fromValue(me)},
                          {"anonymousData", QVariant::fromValue(given)}});
    testing_support::settle(150);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (c.asks) {
      ASSERT_TRUE(waitBodies(heron("/anonymouse/getAnonymouse"), before + 1));
      EXPECT_EQ(bodies(heron("/anonymouse/getAnonymouse")).back()["postId"], "m0");
    } else {
      EXPECT_EQ(bodies(heron("/anonymouse/getAnonymouse")).size(), before);
      EXPECT_EQ(page->findChild<QLabel*>("momentIdentityNickname")->text(), "花名：已有花名");
    }
    if (c.fixedText) {
      ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page->findChild<QLabel*>("momentIdentityFixed") != nullptr;
      }));
      EXPECT_FALSE(page->findChild<QWidget*>("momentIdentityChange"));
    }
    // Special accounts: only the one with the user's full JID, a name and a picture.
    EXPECT_TRUE(page->findChild<QWidget*>("momentIdentityRole0"));
    EXPECT_FALSE(page->findChild<QWidget*>("momentIdentityRole1"));
    root_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // An empty nickname: the toast, and the page stays.
  moments_["anonymous"] = {{"anonymous", ""}, {"anonymousPhoto", ""}, {"replaceable", 1}};
  peer_->data("moments", moments_);
  QWidget* first = new QLabel("opener");
  root_ = std::make_unique<QCoro::Task<QVariant>>(nav_->push(first));
  auto result = std::make_shared<std::optional<QVariant>>();
  platform::async::spawn([this, result]() -> QCoro::Task<void> {
    QCoro::Task<QVariant> pushed =
        nav_->pushNamed(QStringLiteral("page/momentAnonymousOrRealPage"), {{"uuid", "m0"}});
    *result = co_await std::move(pushed);
  });
  ASSERT_TRUE(pumpUntil([&] { return nav_->currentName() == "page/momentAnonymousOrRealPage"; }));
  ASSERT_TRUE(waitBodies(heron("/anonymouse/getAnonymouse"), 3));
  QWidget* page = nav_->currentWidget();
  testing_support::settle(200);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(page->findChild<QLabel*>("momentIdentityNickname")->text(), "花名：");
  QTest::mouseClick(page->findChild<QWidget*>("momentIdentityOwn"), Qt::LeftButton);
  testing_support::settle(20);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(nav_->currentName(), "page/momentAnonymousOrRealPage");
  bool toast = false;
  for (QWidget* t : ToastUtils::visibleToasts())
    toast = toast || ToastUtils::textOf(t) == QStringLiteral("匿名信息获取失败，请重新刷新获取");
  EXPECT_TRUE(toast);
  // A special account still closes it.
  QTest::mouseClick(page->findChild<QWidget*>("momentIdentityRole0"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return result->has_value(); }));
  const QVariantMap map = (*result)->toMap();
  EXPECT_EQ(map.value("isAnonymous").toInt(), 1);
  EXPECT_EQ(map.value("anonymousData").value<MomentAnonymousEntity>().anonymous.value_or(""),
            "官方账号");
}

// ---- Composing ----

class MomentComposeGuiTest : public MomentPostsGuiTest {
 protected:
  QWidget* openCompose() {
    QWidget* opener = new QLabel("opener");
    root_ = std::make_unique<QCoro::Task<QVariant>>(nav_->push(opener));
    nav_->show();
    result_ = std::make_shared<std::optional<QVariant>>();
    auto result = result_;
    platform::async::spawn([this, result]() -> QCoro::Task<void> {
      QCoro::Task<QVariant> pushed = nav_->pushNamed(QStringLiteral("page/momentSendCirclePage"));
      *result = co_await std::move(pushed);
    });
    EXPECT_TRUE(pumpUntil([&] { return nav_->currentName() == "page/momentSendCirclePage"; }));
    QWidget* page = nav_->currentWidget();
    // The user's card first: the body names its owner.
    auto* view = dynamic_cast<platform::pages::View<MomentSendCircleState>*>(page);
    EXPECT_TRUE(view);
    EXPECT_TRUE(pumpUntil([&] { return view && view->context().state().localUser.userId; }));
    return page;
  }
  void pick(const QStringList& files) {
    platform::filedialogs::Chooser c;
    c.openFiles = [files](QWidget*, const QString&, const QString&, bool many) {
      EXPECT_TRUE(many);
      return files;
    };
    platform::filedialogs::install(c);
  }
  bool toasted(const QString& text) {
    for (QWidget* t : ToastUtils::visibleToasts())
      if (ToastUtils::textOf(t) == text)
        return true;
    return false;
  }
  static QString md5Of(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
  }
  std::shared_ptr<std::optional<QVariant>> result_;
};

TEST_F(MomentComposeGuiTest, ATextOnlyPostAndBlanksOnlyAreReleasedWithTheirKeys) {
  for (const QString& text : {QStringLiteral("今天天气不错 @"), QStringLiteral("   ")}) {
    SCOPED_TRACE(text.toStdString());
    const std::size_t before = bodies(heron("/post/V2")).size();
    QWidget* page = openCompose();
    auto* edit = page->findChild<MomentMentionEdit*>("momentSendInput");
    ASSERT_TRUE(edit);
    edit->setFocus();
    type(edit, text);
    const bool mention = text.endsWith('@');
    if (mention)
      answerPicker({"王博"});
    QTest::mouseClick(page->findChild<QPushButton*>("momentSendPublish"), Qt::LeftButton);
    ASSERT_TRUE(waitBodies(heron("/post/V2"), before + 1));
    MpJson body = bodies(heron("/post/V2")).back();
    EXPECT_EQ(body["uuid"].get<std::string>().size(), 32u);
    EXPECT_EQ(body["owner"], "me");
    EXPECT_EQ(body["owner_host"], "d1");
    EXPECT_EQ(body["postType"], 7);
    EXPECT_EQ(body["isAnonymous"], 0);
    EXPECT_EQ(body["AnonymousName"], "");
    EXPECT_TRUE(body["channelId"].is_null());
    EXPECT_EQ(body["tagIdList"], MpJson::array());
    MpJson content = MpJson::parse(body["content"].get<std::string>());
    const std::string typed = mention ? "今天天气不错 @王博 " : "   ";
    EXPECT_EQ(content["content"], typed);
    EXPECT_TRUE(content["exContent"].is_string());
    for (const char* key : {"imgList", "type", "linkContent", "videoContent"})
      EXPECT_TRUE(content[key].is_null()) << key;
    if (mention)
      EXPECT_EQ(MpJson::parse(body["atList"].get<std::string>())[0]["type"], 10001);
    else
      EXPECT_TRUE(body["atList"].is_null());
    ASSERT_TRUE(pumpUntil([&] { return result_->has_value(); }));
    EXPECT_TRUE((*result_)->toMap().value("updateMomentList").toBool());
    EXPECT_TRUE(toasted(QStringLiteral("鹭圈发布成功")));
    nav_->pop();
    root_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(MomentComposeGuiTest, ThreePicturesFinishingOutOfOrderGoOutInTheirOwnOrderOnce) {
  const QStringList files = {writePicture("p0.png", Qt::red), writePicture("p1.png", Qt::green),
                             writePicture("p2.png", Qt::blue)};
  // Picture 0 answers last, picture 1 after picture 2.
  peer_->data("uploadDelayMs",
              {{md5Of(files[0]).toStdString(), 900}, {md5Of(files[1]).toStdString(), 500}});
  QWidget* page = openCompose();
  pick(files);
  QTest::mouseClick(page->findChild<QToolButton*>("momentSendImage"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<QWidget*>("momentSendImage2"); }));
  EXPECT_TRUE(page->findChild<QWidget*>("momentSendAdd"));
  testing_support::settle(100);
  shot(nav_.get(), "moments-compose-pictures");
  QTest::mouseClick(page->findChild<QPushButton*>("momentSendPublish"), Qt::LeftButton);
  ASSERT_TRUE(waitBodies(heron("/post/V2"), 1));
  MpJson content = MpJson::parse(bodies(heron("/post/V2"))[0]["content"].get<std::string>());
  EXPECT_EQ(content["type"], 1);
  ASSERT_EQ(content["imgList"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(content["imgList"][i]["data"].get<std::string>().find(md5Of(files[i]).toStdString()),
              std::string::npos);
    EXPECT_EQ(content["imgList"][i]["local"], files[i].toStdString());
    EXPECT_EQ(content["imgList"][i]["width"], 40);
  }
  testing_support::settle(300);
  EXPECT_EQ(bodies(heron("/post/V2")).size(), 1u);
  peer_->data("uploadDelayMs", MpJson::object());
}

TEST_F(MomentComposeGuiTest, AFailedPictureGivesTheToastAndNoRelease) {
  const QStringList files = {writePicture("q0.png", Qt::red), writePicture("q1.png", Qt::green)};
  peer_->route("/file/v3/upload/img", {{"status", 500}, {"json", {{"ret", false}}}});
  QWidget* page = openCompose();
  pick(files);
  QTest::mouseClick(page->findChild<QToolButton*>("momentSendImage"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<QWidget*>("momentSendImage1"); }));
  QTest::mouseClick(page->findChild<QPushButton*>("momentSendPublish"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return toasted(QStringLiteral("发布失败,请重试")); }));
  testing_support::settle(300);
  EXPECT_EQ(bodies(heron("/post/V2")).size(), 0u);
  EXPECT_FALSE(ProgressDialog::isShown());
  EXPECT_FALSE(result_->has_value());
  // The pictures taken out, the text alone goes out, without them.
  peer_->clearRoutes();
  QTest::mouseClick(page->findChild<QToolButton*>("momentSendImageRemove1"), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QTest::mouseClick(page->findChild<QToolButton*>("momentSendImageRemove0"), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* edit = page->findChild<MomentMentionEdit*>("momentSendInput");
  edit->setFocus();
  type(edit, QStringLiteral("只有字"));
  QTest::mouseClick(page->findChild<QPushButton*>("momentSendPublish"), Qt::LeftButton);
  ASSERT_TRUE(waitBodies(heron("/post/V2"), 1));
  MpJson content = MpJson::parse(bodies(heron("/post/V2"))[0]["content"].get<std::string>());
  EXPECT_TRUE(content["imgList"].is_null());
  EXPECT_EQ(content["content"], "只有字");
}

TEST_F(MomentComposeGuiTest, AVideoKnownIsNotUploadedAndTheSettingDecidesTranscoding) {
  const QString video = QString::fromStdString(peer_->tempDir()) + "/clip.mp4";
  ASSERT_TRUE(testing_support::writeTestVideo(video.toStdString()));
  struct Case {
    bool known;
    const char* setting;  // "videoSetting"
    bool transcoded;
  };
  const std::vector<Case> cases = {{true, "", false},
                                   {false, R"({"videoTimeLen": 16000})", true},
                                   {false, R"({"videoTimeLen": 1000})", false}};
  std::size_t releases = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    moments_["videoKnown"] = c.known;
    peer_->data("moments", moments_);
    StorageUtil::_ins().putString(QStringLiteral("videoSetting"), QString::fromLatin1(c.setting));
    const std::size_t uploads = bodies("/package/newapi/video/upload").size();
    QWidget* page = openCompose();
    pick({video});
    QTest::mouseClick(page->findChild<QToolButton*>("momentSendImage"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return page->findChild<QWidget*>("momentSendVideo"); }));
    QTest::mouseClick(page->findChild<QPushButton*>("momentSendPublish"), Qt::LeftButton);
    ASSERT_TRUE(waitBodies(heron("/post/V2"), ++releases));
    MpJson content = MpJson::parse(bodies(heron("/post/V2")).back()["content"].get<std::string>());
    EXPECT_EQ(content["type"], 3);
    EXPECT_EQ(content["content"], "分享了一条视频!");
    EXPECT_EQ(content["videoContent"]["newVideo"], c.transcoded);
    EXPECT_EQ(content["videoContent"]["FileName"], c.transcoded ? "video.mp4" : "video_o.mp4");
    EXPECT_EQ(content["videoContent"]["LocalVideoOutPath"], video.toStdString());
    const auto up = peer_->requestsTo("/package/newapi/video/upload");
    EXPECT_EQ(bodies("/package/newapi/video/upload").size(), uploads + (c.known ? 0 : 1));
    if (!c.known) {
      MpJson fields = up.back()["multipart"]["fields"];
      EXPECT_EQ(fields.value("needTrans", ""), c.transcoded ? "true" : "false") << fields.dump();
      EXPECT_EQ(fields.value("highDefinition", ""), "false");
    }
    ASSERT_TRUE(pumpUntil([&] { return result_->has_value(); }));
    nav_->pop();
    root_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  StorageUtil::_ins().removeValue(QStringLiteral("videoSetting"));
}

TEST_F(MomentComposeGuiTest, ACancelDuringTheVideoCheckReleasesNothing) {
  const QString video = QString::fromStdString(peer_->tempDir()) + "/clip2.mp4";
  ASSERT_TRUE(testing_support::writeTestVideo(video.toStdString()));
  moments_["videoKnown"] = true;
  peer_->data("moments", moments_);
  peer_->route("/package/newapi/video/check", {{"mode", "hang"}});
  QWidget* page = openCompose();
  pick({video});
  QTest::mouseClick(page->findChild<QToolButton*>("momentSendImage"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<QWidget*>("momentSendVideo"); }));
  QTest::mouseClick(page->findChild<QPushButton*>("momentSendPublish"), Qt::LeftButton);
  ASSERT_TRUE(waitBodies("/package/newapi/video/check", 1));
  ASSERT_TRUE(ProgressDialog::isShown());
  shot(nav_.get(), "moments-compose-video-loading");
  // The loading dialog's back arrow.
  ASSERT_TRUE(pumpUntil([&] { return nav_->currentWidget()->findChild<QWidget*>("appBarBack"); }))
      << "no back arrow";
  QTest::mouseClick(nav_->currentWidget()->findChild<QWidget*>("appBarBack"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return result_->has_value(); }));
  EXPECT_FALSE((*result_)->isValid());
  peer_->clearRoutes();
  testing_support::settle(300);
  EXPECT_EQ(bodies(heron("/post/V2")).size(), 0u);
}

TEST_F(MomentComposeGuiTest, ARefusalShowsItsMessageLongerAndAChannelCanBeRequired) {
  // The channels of the service.
  MomentChannelEntity ch;
  ch.id = 2;
  ch.name = "技术";
  ch.status = 1;
  ch.updateTime = 1;
  ImMomentManager::updateChannels({ch});
  ClientConfig config;
  ClientConfigTq tq;
  tq.forceCircleChannel = true;
  config.tq = tq;
  ZorviNavConfig::clientConfig() = config;
  QWidget* page = openCompose();
  auto* edit = page->findChild<MomentMentionEdit*>("momentSendInput");
  edit->setFocus();
  type(edit, QStringLiteral("频道必选"));
  QTest::mouseClick(page->findChild<QPushButton*>("momentSendPublish"), Qt::LeftButton);
  EXPECT_TRUE(toasted(QStringLiteral("请选择发布频道")));
  testing_support::settle(100);
  EXPECT_EQ(bodies(heron("/post/V2")).size(), 0u);
  ASSERT_TRUE(page->findChild<QLabel*>("momentSendChannel0"));
  QTest::mouseClick(page->findChild<QLabel*>("momentSendChannel0"), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(page->findChild<QLabel*>("momentSendChannel0")->property("chosen").toBool());
  peer_->route(
      heron("/post/V2"),
      {{"json", {{"ret", false}, {"errcode", 3}, {"errmsg", "内容不合规"}, {"data", nullptr}}}});
  platform::async::ManualClock& clock = manualClock();
  QTest::mouseClick(page->findChild<QPushButton*>("momentSendPublish"), Qt::LeftButton);
  ASSERT_TRUE(waitBodies(heron("/post/V2"), 1));
  EXPECT_EQ(bodies(heron("/post/V2"))[0]["channelId"], 2);
  ASSERT_TRUE(pumpUntil([&] { return toasted(QStringLiteral("鹭圈发布失败:内容不合规")); }));
  clock.advance(3000);
  EXPECT_TRUE(toasted(QStringLiteral("鹭圈发布失败:内容不合规")));
  clock.advance(600);
  testing_support::settle(20);
  EXPECT_FALSE(toasted(QStringLiteral("鹭圈发布失败:内容不合规")));
  // The page stays with its input.
  EXPECT_FALSE(result_->has_value());
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("频道必选"));
}

// ---- Mine, my notices, search ----

TEST_F(MomentPostsGuiTest, TwentyMentionsKeepPagingNineteenEndIt) {
  MpJson atMe = MpJson::array();
  for (int i = 0; i < 39; ++i)
    atMe.push_back({{"uuid", "at" + std::to_string(i)},
                    {"postUUID", "m" + std::to_string(i % 6)},
                    {"userFrom", "bob"},
                    {"userFromHost", "d1"},
                    {"content", "提到你" + std::to_string(i)},
                    {"createTime", 1765000000000 - i * 1000},
                    {"eventType", 3}});
  moments_["atMe"] = atMe;
  peer_->data("moments", moments_);
  nav_->resize(900, 500);
  QWidget* page = open(QStringLiteral("page/momentMinePage"));
  auto* tabs = page->findChild<QTabBar*>("momentMineTabs");
  ASSERT_TRUE(pumpUntil([&] { return tabs->count() == 3; }));
  tabs->setCurrentIndex(2);
  auto* list = page->findChild<MomentNoticeList*>("momentAtMeList");
  ASSERT_TRUE(pumpUntil([&] { return list->rows().size() == 20; }));
  EXPECT_EQ(list->footer().value_or(""), "加载中...");
  ASSERT_TRUE(pumpUntil([&] { return !list->rows()[0].name.isEmpty(); }));
  EXPECT_EQ(list->rows()[0].name, "王博");
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 0; }));
  bar->setValue(bar->maximum());
  ASSERT_TRUE(pumpUntil([&] { return list->rows().size() == 39; }));
  EXPECT_EQ(list->footer().value_or(""), "没有更多数据");
  auto pages = bodies(heron("/ownerHeron/getAtList"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1]["createTime"], 1765000000000 - 19 * 1000);
  bar->setValue(0);
  bar->setValue(bar->maximum());
  testing_support::settle(100);
  EXPECT_EQ(bodies(heron("/ownerHeron/getAtList")).size(), 2u);
  // A row whose post is known opens its detail.
  ASSERT_TRUE(pumpUntil([&] { return list->rows()[0].postKnown; }));
  list->tapped(0);
  ASSERT_TRUE(pumpUntil([&] { return nav_->currentName() == "page/momentCircleDetailPage"; }));
  shot(nav_.get(), "moments-mine-detail");
}

TEST_F(MomentPostsGuiTest, MyNoticesShowTheNewestThreeAndMarkAllFiveRead) {
  std::vector<MomentBaseItem> notices;
  for (int i = 0; i < 5; ++i) {
    MomentBaseItem n;
    n.uuid = "n" + std::to_string(i);
    n.eventType = i % 2 ? 3 : 1;
    n.createTime = 1765000000000 + i * 1000;
    n.userFrom = "carol";
    n.userFromHost = "d1";
    n.postUUID = "m1";
    n.content = "通知" + std::to_string(i);
    n.readState = 0;
    notices.push_back(n);
  }
  wait(db().insertBelmoMomentNoticeList(notices, false));
  auto& marked = listen(QStringLiteral("moment_notice"));
  QWidget* page = open(QStringLiteral("page/momentMyNoticePage"), {{"unreadCount", 3}});
  auto* list = page->findChild<MomentNoticeList*>("momentNoticeList");
  ASSERT_TRUE(pumpUntil([&] { return list->rows().size() == 3; }));
  EXPECT_EQ(list->rows()[0].text, "通知4");
  EXPECT_EQ(list->rows()[2].text, "通知2");
  ASSERT_TRUE(waitBodies(heron("/message/readMark"), 1));
  ASSERT_TRUE(pumpUntil([&] { return marked.size() == 1; }));
  EXPECT_EQ(wait(db().selectMomentNoticeUnreadCount()), 0);
  ASSERT_TRUE(
      pumpUntil([&] { return list->rows()[0].name == "陈珂" && list->rows()[0].postKnown; }));
  shot(nav_.get(), "moments-my-notices");
}

TEST_F(MomentPostsGuiTest, TheSearchTimerTheTwoCharacterRuleAndALateAnswerDropped) {
  platform::async::ManualClock& clock = manualClock();
  moments_["searchDelayMs"] = {{"第1", 800}};
  peer_->data("moments", moments_);
  QWidget* page = open(QStringLiteral("page/momentCircleSearchPage"));
  auto* field = page->findChild<QLineEdit*>("momentSearchField");
  auto* list = page->findChild<MomentNoticeList*>("momentSearchList");
  field->setFocus();
  type(field, QStringLiteral("第"));
  clock.advance(900);
  testing_support::settle(100);
  EXPECT_EQ(bodies(heron("/search")).size(), 0u);
  QTest::keyClicks(field, QStringLiteral("1"));
  clock.advance(799);
  testing_support::settle(50);
  EXPECT_EQ(bodies(heron("/search")).size(), 0u);
  clock.advance(1);
  ASSERT_TRUE(waitBodies(heron("/search"), 1));
  EXPECT_EQ(bodies(heron("/search"))[0]["key"], "第1");
  // A newer search while the slow one runs: only its rows stay.
  field->setText(QStringLiteral("第2"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitBodies(heron("/search"), 2));
  ASSERT_TRUE(pumpUntil([&] { return list->rows().size() == 1; }));
  EXPECT_EQ(list->rows()[0].postUuid, "m2");
  testing_support::settle(1200);
  ASSERT_EQ(list->rows().size(), 1u);
  EXPECT_EQ(list->rows()[0].postUuid, "m2");
  // Submitting one character: the toast and no search.
  field->setText(QStringLiteral("x"));
  clock.advance(1000);
  QTest::keyClick(field, Qt::Key_Return);
  testing_support::settle(100);
  bool toast = false;
  for (QWidget* t : ToastUtils::visibleToasts())
    toast = toast || ToastUtils::textOf(t) == QStringLiteral("请至少输入两个字符进行搜索");
  EXPECT_TRUE(toast);
}

}  // namespace
