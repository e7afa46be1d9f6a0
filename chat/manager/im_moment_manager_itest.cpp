// The moments service against the REST peer's moments routes, writing into the
// real encrypted feed tables.
#include "manager/im_moment_manager.h"

#include "models/result/moment_notice_config_result.h"
#include "testing/store_rest_fixture.h"
#include "utils/event_bus.h"

#include <QTemporaryFile>

#include <any>
#include <functional>

namespace {

using store_test::StoreRestTest;
using store_test::wait;

class MomentServiceTest : public StoreRestTest {
 protected:
  void SetUp() override {
    StoreRestTest::SetUp();
    if (HasFatalFailure())
      return;
    ZorviNavConfig::httpurl = QString::fromStdString(peer_->base()) + "/package/newapi";
    ZorviBaseInfo::_instance().remoteKey = QStringLiteral("remote-key");
    ImMomentManager::resetForTest();
    static int epoch = 0;
    moments_ = {{"epoch", ++epoch}, {"count", 25}, {"pictures", 0}};
    peer_->data("moments", moments_);
  }
  void TearDown() override {
    for (auto& [name, handle] : handles_)
      EventBus::instance().removeEvent(name, handle);
    ImMomentManager::resetForTest();
    StoreRestTest::TearDown();
  }
  std::vector<std::any>& listen(const QString& name) {
    auto& list = events_[name];
    handles_.emplace_back(
        name, EventBus::instance().addEvent(name, [&list](const QString&, const std::any& p,
                                                          const std::any&) { list.push_back(p); }));
    return list;
  }
  static std::string heron(const std::string& sub) { return "/package/newapi/cricle_heron" + sub; }
  // The last request to `path`, once the peer has recorded `count` of them.
  static nlohmann::json lastRequest(const std::string& path, std::size_t count = 1) {
    auto all = peer_->awaitRequestsTo(path, count);
    return all.size() < count ? nlohmann::json() : all.back();
  }
  static nlohmann::json bodyOf(const nlohmann::json& request) {
    return nlohmann::json::parse(request.value("body", std::string("null")), nullptr, false);
  }
  std::int64_t postRows() {
    return scalar("select count(*) from IM_Belmo_Moment").get<std::int64_t>();
  }

  nlohmann::json moments_;
  std::map<QString, std::vector<std::any>> events_;
  std::vector<std::pair<QString, EventBus::Handle>> handles_;
};

// Each operation's path, body and cookie form.
TEST_F(MomentServiceTest, EveryOperationSendsItsPathBodyAndCookie) {
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> call;
    nlohmann::json body;  // exactly what goes out; absent keys are not sent
    bool shortCookie;
  };
  MomentLikeEntity like;
  like.postId = "m1";
  like.likeType = 1;
  like.opType = 1;
  MomentCommentEntity comment;
  comment.commentUUID = "1-abc";
  comment.postUUID = "m1";
  comment.content = "好";
  const std::vector<Case> cases = {
      {"plain feed",
       heron("/post/getPostList/v2"),
       [] { wait(ImMomentManager::getBelmoCircleList(20, true)); },
       {{"pageSize", 20}, {"postCreateTime", 0}, {"postType", 7}},
       false},
      {"channel and tag feed",
       heron("/post/getPostList/v2"),
       [] {
         ImMomentManager::FeedArgs a;
         a.channelId = 2;
         a.tagId = QStringLiteral("11");
         a.attachCommentCount = 0;
         a.postType = 1;
         a.postCreateTime = 99;
         wait(ImMomentManager::getBelmoCircleList(20, false, a));
       },
       {{"pageSize", 20},
        {"postCreateTime", 99},
        {"postType", 1},
        {"attachCommentCount", 0},
        {"tagId", "11"},
        {"channelId", 2}},
       false},
      {"channels", heron("/channel/getChannels"),
       [] { wait(ImMomentManager::getMomentChannels()); }, nlohmann::json::object(), false},
      {"like", heron("/like"), [like] { wait(ImMomentManager::momentLikeOrNot(like)); },
       like.toJson(), false},
      {"delete",
       heron("/deletePost"),
       [] { wait(ImMomentManager::deleteMomentCircle("m2")); },
       {{"uuid", "m2"}},
       false},
      {"detail",
       heron("/getPostDetail"),
       [] { wait(ImMomentManager::getMomentDetail("m3")); },
       {{"uuid", "m3"}},
       false},
      {"topics",
       heron("/topic/getTopicList"),
       [] { wait(ImMomentManager::getTopicList()); },
       {{"username", "me"}, {"host", "d1"}},
       true},
      {"hot posts",
       heron("/hotPost/getHotPostList"),
       [] { wait(ImMomentManager::getHotTopList(2, 10)); },
       {{"curPage", 2}, {"pageSize", 10}},
       true},
      {"search",
       heron("/search"),
       [] { wait(ImMomentManager::searchMoments(20, 5, "动态")); },
       {{"key", "动态"}, {"searchTime", 5}, {"startNum", 20}, {"pageNum", 20}, {"searchType", "3"}},
       false},
      {"hot comments",
       heron("/getHotComment/V2"),
       [] { wait(ImMomentManager::getHotComment("m1")); },
       {{"uuid", "m1"}},
       false},
      {"new comments",
       heron("/getNewComment/V2"),
       [] {
         wait(ImMomentManager::getNewComment({"h1", "h2"}, "m1"));
       },
       {{"postUUID", "m1"},
        {"pgSize", 10},
        {"hotCommentUUID", {"h1", "h2"}},
        {"attachCommentCount", 5}},
       false},
      {"older comments",
       heron("/getHistoryComment/V2"),
       [] { wait(ImMomentManager::getHistoryComment(15, 40, "m1", {})); },
       {{"curCommentId", 40},
        {"pgSize", 15},
        {"postUUID", "m1"},
        {"hotCommentUUID", nlohmann::json::array()}},
       false},
      {"send comment", heron("/uploadComment/V2"),
       [comment] { wait(ImMomentManager::sendComment(comment)); }, comment.toJson(), false},
      {"delete comment",
       heron("/deleteComment/V2"),
       [] { wait(ImMomentManager::deleteComment("m1", "1-abc")); },
       {{"commentUUID", "1-abc"}, {"postUUID", "m1"}},
       false},
      {"read mark",
       heron("/message/readMark"),
       [] { wait(ImMomentManager::setMomentNoticeReadTime(1234)); },
       {{"time", 1234}},
       false},
      {"mentions",
       heron("/ownerHeron/getAtList"),
       [] { wait(ImMomentManager::getMomentAtMeList(77)); },
       {{"createTime", 77}, {"owner", "me"}, {"ownerHost", "d1"}, {"pageSize", 20}},
       true},
      {"replies",
       heron("/ownerHeron/getMyReply"),
       [] { wait(ImMomentManager::getMomentMyReply(0)); },
       {{"createTime", 0}, {"owner", "me"}, {"ownerHost", "d1"}, {"pageSize", 20}},
       true},
      {"identity",
       heron("/anonymouse/getAnonymouse"),
       [] { wait(ImMomentManager::getAnonymouse("me", "m1")); },
       {{"user", "me"}, {"postId", "m1"}},
       false},
      {"notice switch",
       heron("/notify_config/updateNotifyConfig"),
       [] { wait(ImMomentManager::setMomentNoticeConfig(1)); },
       {{"notifyUser", "me"}, {"host", "d1"}, {"flag", 1}},
       false},
      {"video check",
       "/package/newapi/video/check",
       [] {
         QTemporaryFile f;
         ASSERT_TRUE(f.open());
         f.write("abc");
         f.flush();
         wait(ImMomentManager::videoCheckAndUpload(f.fileName()));
       },
       {{"videoMd5", "900150983cd24fb0d6963f7d28e17f72"}},
       false},
  };
  std::map<std::string, std::size_t> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    const auto request = lastRequest(c.path, ++seen[c.path]);
    ASSERT_FALSE(request.is_null());
    // The HTTP layer leaves out the keys whose value is absent.
    nlohmann::json expected = c.body;
    for (auto it = expected.begin(); it != expected.end();)
      it = it->is_null() ? expected.erase(it) : std::next(it);
    EXPECT_EQ(bodyOf(request), expected);
    const auto cookies = request.value("cookies", nlohmann::json::object());
    EXPECT_TRUE(request["qckey"].value("k_matches", false));
    EXPECT_EQ(request["qckey"].value("u", ""), "me");
    if (c.shortCookie)
      EXPECT_FALSE(cookies.contains("p_user"));
    else
      EXPECT_EQ(cookies.value("p_user", ""), "me");
  }
}

TEST_F(MomentServiceTest, TheTagIdTravelsEncodedAndTheHeaderIsBuilt) {
  auto header = wait(ImMomentManager::getMomentTopicTagHeaderWithTagID("11"));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->tagTitle.value_or(""), "新版本");
  EXPECT_EQ(header->postTotal.value_or(-1), 5);  // posts 0, 6, 12, 18 and 24 carry it
  // A tag id holding query characters stays one value.
  wait(ImMomentManager::getMomentTopicTagHeaderWithTagID("1&u=x"));
  const auto request = lastRequest(heron("/tag/getTagStatistic"), 2);
  EXPECT_EQ(request["query"].value("tagId", ""), "1&u=x");
  EXPECT_EQ(request["query"].value("u", ""), "me");
  EXPECT_EQ(request.value("cookies", nlohmann::json::object()).value("p_user", ""), "me");
  // Refused, but with an object: still a header.
  peer_->route(heron("/tag/getTagStatistic"),
               {{"json", {{"ret", false}, {"data", {{"tagTitle", "旧"}, {"postTotal", 1}}}}}});
  auto refused = wait(ImMomentManager::getMomentTopicTagHeaderWithTagID("11"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->tagTitle.value_or(""), "旧");
  EXPECT_TRUE(refused->users.value_or(std::vector<std::string>{"x"}).empty());
  peer_->route(heron("/tag/getTagStatistic"), {{"json", {{"ret", true}}}});
  EXPECT_FALSE(wait(ImMomentManager::getMomentTopicTagHeaderWithTagID("11")));
}

TEST_F(MomentServiceTest, AFeedPageIsCachedOnlyWhenAsked) {
  auto page = wait(ImMomentManager::getBelmoCircleList(20, false));
  ASSERT_TRUE(page && page->newPost);
  EXPECT_EQ(page->newPost->size(), 20u);
  settle();
  EXPECT_EQ(postRows(), 0);

  auto cached = wait(ImMomentManager::getBelmoCircleList(20, true));
  ASSERT_TRUE(cached);
  settle();
  EXPECT_EQ(postRows(), 20);
  // The next page, back from the oldest shown: five are left.
  ImMomentManager::FeedArgs next;
  next.postCreateTime = cached->newPost->back().createTime.value();
  next.postType = 1;
  auto rest = wait(ImMomentManager::getBelmoCircleList(20, true, next));
  ASSERT_TRUE(rest && rest->newPost);
  EXPECT_EQ(rest->newPost->size(), 5u);
  EXPECT_EQ(rest->newPost->front().uuid.value_or(""), "m20");
  settle();
  EXPECT_EQ(postRows(), 25);

  // A deleted post comes back in every page's deletePost and is marked.
  ASSERT_TRUE(wait(ImMomentManager::deleteMomentCircle("m4")));
  settle();
  EXPECT_EQ(scalar("select isDelete from IM_Belmo_Moment where uuid = 'm4'").dump(), "1");
  auto shown = wait(db().selectHistoryBelmoMoment(std::nullopt));
  for (const auto& p : shown)
    EXPECT_NE(p.uuid.value_or(""), "m4");
  // A channel's feed.
  ImMomentManager::FeedArgs channel;
  channel.channelId = 2;
  auto two = wait(ImMomentManager::getBelmoCircleList(20, false, channel));
  ASSERT_TRUE(two && two->newPost);
  for (const auto& p : *two->newPost)
    EXPECT_EQ(p.channelId.value_or(0), 2);
}

// Refused, without data and with data that does not convert: an empty result,
// nothing written, no event; the last one is an error.
TEST_F(MomentServiceTest, EnvelopesThatAreNotAcceptedWriteNothing) {
  auto& details = listen(QStringLiteral("moment_detail_update"));
  auto& channels = listen(QStringLiteral("moment_channel_update"));
  struct Case {
    const char* name;
    nlohmann::json spec;
    bool error;
  };
  const std::vector<Case> cases = {
      {"refused", {{"fail", 7}}, false},
      {"no data", {{"json", {{"ret", true}, {"errcode", 0}}}}, false},
      {"null data", {{"json", {{"ret", true}, {"data", nullptr}}}}, false},
      {"does not convert", {{"json", {{"ret", true}, {"data", {1, 2}}}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* sub :
         {"/post/getPostList/v2", "/getPostDetail", "/channel/getChannels", "/deletePost"})
      peer_->route(heron(sub), c.spec);
    if (c.error) {
      EXPECT_ANY_THROW(wait(ImMomentManager::getBelmoCircleList(20, true)));
      EXPECT_ANY_THROW(wait(ImMomentManager::getMomentDetail("m1")));
    } else {
      EXPECT_FALSE(wait(ImMomentManager::getBelmoCircleList(20, true)));
      EXPECT_FALSE(wait(ImMomentManager::getMomentDetail("m1")));
      EXPECT_TRUE(wait(ImMomentManager::getMomentChannels()).empty());
      EXPECT_FALSE(wait(ImMomentManager::deleteMomentCircle("m1")));
    }
    settle();
    EXPECT_EQ(postRows(), 0);
    EXPECT_EQ(scalar("select count(*) from IM_Belmo_Moment_Channel").get<std::int64_t>(), 0);
  }
  EXPECT_TRUE(details.empty());
  EXPECT_TRUE(channels.empty());
  // A refused release still hands back its envelope.
  peer_->route(heron("/post/V2"), {{"fail", 9}});
  MomentSendEntity post;
  post.uuid = "new";
  auto refused = wait(ImMomentManager::releaseMomentCircle(post));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ret);
  EXPECT_EQ(refused->errcode, 9);
}

TEST_F(MomentServiceTest, AcceptedRepliesWriteTheirRowsAndTellTheirEvents) {
  auto& details = listen(QStringLiteral("moment_detail_update"));
  auto& channelEvents = listen(QStringLiteral("moment_channel_update"));
  auto detail = wait(ImMomentManager::getMomentDetail("m3"));
  ASSERT_TRUE(detail);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(std::any_cast<MomentCircleNewPost>(details[0]).uuid.value_or(""), "m3");
  settle();
  EXPECT_TRUE(wait(db().selectBelmoMomentByUUID("m3")));

  const auto channels = wait(ImMomentManager::getMomentChannels());
  EXPECT_EQ(channels.size(), 3u);
  EXPECT_EQ(channelEvents.size(), 1u);
  settle();
  EXPECT_EQ(wait(db().selectMomentChannel()).size(), 3u);
  // Only the active channels are offered; every one keeps its name.
  ASSERT_EQ(ImMomentManager::channels().size(), 2u);
  EXPECT_EQ(ImMomentManager::getChannelNameFromId(3), "生活");

  // A like: the service's counters come back.
  MomentLikeEntity like;
  like.postId = "m1";
  like.likeType = 1;
  like.opType = 1;
  auto liked = wait(ImMomentManager::momentLikeOrNot(like));
  ASSERT_TRUE(liked);
  EXPECT_EQ(liked->isLike.value_or(-1), 1);
  EXPECT_EQ(liked->likeNum.value_or(-1), 2);  // post 1 has 1 like
  EXPECT_EQ(linesWith(QStringLiteral("点赞:{\"ret\":true")), 1);

  // A release writes the new post.
  MomentSendEntity post;
  post.uuid = "released-1";
  post.owner = "me";
  auto released = wait(ImMomentManager::releaseMomentCircle(post));
  ASSERT_TRUE(released && released->ret);
  settle();
  EXPECT_TRUE(wait(db().selectBelmoMomentByUUID("released-1")));

  // Comments land in the comment table; deleting one writes nothing.
  moments_["comments"] = {{"m1",
                           {{{"commentUUID", "c1"},
                             {"postUUID", "m1"},
                             {"id", 1},
                             {"reviewStatus", 0},
                             {"isDelete", 0},
                             {"createTime", 10},
                             {"hot", true}},
                            {{"commentUUID", "c2"},
                             {"postUUID", "m1"},
                             {"id", 2},
                             {"reviewStatus", 0},
                             {"isDelete", 0},
                             {"createTime", 20}}}}};
  peer_->data("moments", moments_);
  auto fresh = wait(ImMomentManager::getNewComment({}, "m1"));
  ASSERT_TRUE(fresh && fresh->newComment);
  EXPECT_EQ(fresh->newComment->size(), 2u);
  EXPECT_TRUE(wait(ImMomentManager::deleteComment("m1", "c1")));
  settle();
  EXPECT_EQ(wait(db().selectHistoryBelmoMomentComment("m1")).size(), 2u);
}

TEST_F(MomentServiceTest, TheNoticeSwitchStoresAndTellsWhatTheServiceAnswered) {
  auto& updates = listen(QStringLiteral("moment_notice_update"));
  ASSERT_TRUE(wait(ImMomentManager::setMomentNoticeConfig(1)));
  settle();
  EXPECT_TRUE(wait(db().selectMomentNoticeConfig()));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(std::any_cast<bool>(updates[0]));
  // The service keeps them off whatever was asked.
  moments_["noticeFlag"] = 0;
  peer_->data("moments", moments_);
  ASSERT_TRUE(wait(ImMomentManager::setMomentNoticeConfig(1)));
  settle();
  EXPECT_FALSE(wait(db().selectMomentNoticeConfig()));
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_FALSE(std::any_cast<bool>(updates[1]));
  peer_->route(heron("/notify_config/updateNotifyConfig"), {{"fail", 3}});
  EXPECT_FALSE(wait(ImMomentManager::setMomentNoticeConfig(1)));
  EXPECT_EQ(updates.size(), 2u);
}

TEST_F(MomentServiceTest, TheReadMarkIsStoredBeforeItIsTold) {
  MomentBaseItem a;
  a.uuid = "n1";
  a.eventType = 1;
  a.createTime = 100;
  MomentBaseItem b = a;
  b.uuid = "n2";
  b.createTime = 300;
  wait(db().insertBelmoMomentNoticeList({a, b}, false));
  ASSERT_EQ(wait(db().selectMomentNoticeUnreadCount()), 2);
  std::vector<std::int64_t> countsWhenTold;
  auto handle = EventBus::instance().addEvent(
      QStringLiteral("moment_notice"),
      [&](const QString&, const std::any&, const std::any&) { countsWhenTold.push_back(-1); });
  handles_.emplace_back(QStringLiteral("moment_notice"), handle);
  // Answered without data: taken on "ret" alone.
  EXPECT_TRUE(wait(ImMomentManager::setMomentNoticeReadTime(200)));
  ASSERT_EQ(countsWhenTold.size(), 1u);
  EXPECT_EQ(wait(db().selectMomentNoticeUnreadCount()), 1);
  peer_->route(heron("/message/readMark"), {{"fail", 2}});
  EXPECT_FALSE(wait(ImMomentManager::setMomentNoticeReadTime(400)));
  EXPECT_EQ(countsWhenTold.size(), 1u);
  EXPECT_EQ(wait(db().selectMomentNoticeUnreadCount()), 1);
}

TEST_F(MomentServiceTest, AnEmptyFirstPageOfMentionsOrRepliesClearsItsNoticeTypes) {
  std::vector<MomentBaseItem> rows;
  for (int type : {3, 4, 5, 1}) {
    MomentBaseItem n;
    n.uuid = "t" + std::to_string(type);
    n.eventType = type;
    n.createTime = 10;
    rows.push_back(n);
  }
  wait(db().insertBelmoMomentNoticeList(rows, false));
  const auto types = [this] {
    std::vector<std::int64_t> out;
    for (const auto& r : query("select eventType from IM_Belmo_Moment_Notice order by eventType"))
      out.push_back(r.begin().value().is_string() ? std::stoll(r.begin().value().get<std::string>())
                                                  : r.begin().value().get<std::int64_t>());
    return out;
  };
  // A later page that is empty clears nothing.
  ASSERT_TRUE(wait(ImMomentManager::getMomentAtMeList(50)));
  settle();
  EXPECT_EQ(types(), (std::vector<std::int64_t>{1, 3, 4, 5}));
  ASSERT_TRUE(wait(ImMomentManager::getMomentAtMeList(0)));
  settle();
  EXPECT_EQ(types(), (std::vector<std::int64_t>{1, 5}));
  ASSERT_TRUE(wait(ImMomentManager::getMomentMyReply(0)));
  settle();
  EXPECT_EQ(types(), (std::vector<std::int64_t>{1}));
  // Entries of a page are stored read; one stored already stays as it was.
  moments_["atMe"] = {{{"uuid", "t1"}, {"eventType", 3}, {"createTime", 40}, {"readState", 0}},
                      {{"uuid", "a2"}, {"eventType", 3}, {"createTime", 30}, {"readState", 0}}};
  peer_->data("moments", moments_);
  ASSERT_TRUE(wait(ImMomentManager::getMomentAtMeList(0)));
  settle();
  EXPECT_EQ(scalar("select readState from IM_Belmo_Moment_Notice where uuid = 'a2'").dump(), "1");
  EXPECT_EQ(scalar("select eventType from IM_Belmo_Moment_Notice where uuid = 't1'").dump(), "1");
}

TEST_F(MomentServiceTest, WithoutACookieValueNothingIsSent) {
  ZorviBaseInfo::_instance().remoteKey.clear();
  const auto before = peer_->requests().size();
  EXPECT_FALSE(wait(ImMomentManager::getBelmoCircleList(20, true)));
  EXPECT_TRUE(wait(ImMomentManager::getMomentChannels()).empty());
  EXPECT_FALSE(wait(ImMomentManager::getMomentTopicTagHeaderWithTagID("11")));
  EXPECT_FALSE(wait(ImMomentManager::deleteMomentCircle("m1")));
  EXPECT_FALSE(wait(ImMomentManager::releaseMomentCircle(MomentSendEntity())));
  EXPECT_FALSE(wait(ImMomentManager::setMomentNoticeConfig(1)));
  EXPECT_FALSE(wait(ImMomentManager::setMomentNoticeReadTime(1)));
  bool called = false;
  ImMomentManager::videoUpload(
      "/nonexistent", false, [&](const VideoDataResponseEntity&) { called = true; },
      [&](int, const QString&) { called = true; }, nullptr);
  // A marker request: once the peer has it, it has every request sent before.
  ZorviBaseInfo::_instance().remoteKey = QStringLiteral("remote-key");
  wait(ImMomentManager::getHotTopList(1, 1));
  const auto all = peer_->awaitRequestsTo(heron("/hotPost/getHotPostList"), 1);
  EXPECT_EQ(peer_->requests().size(), before + 1);
  EXPECT_FALSE(called);
}

TEST_F(MomentServiceTest, TheVideoUploadSendsItsFormAndTheFullCookie) {
  QTemporaryFile f(dir_.filePath("clipXXXXXX.mp4"));
  ASSERT_TRUE(f.open());
  f.write("video-bytes");
  f.flush();
  struct Case {
    const char* name;
    std::optional<QString> setting;
    bool transcode;
    const char* highDefinition;
  };
  const std::vector<Case> cases = {
      {"no setting", std::nullopt, true, "false"},
      {"both keys", QStringLiteral(R"({"videoMaxTimeLen":60,"highDefinition":true})"), false,
       "true"},
      {"no limit", QStringLiteral(R"({"highDefinition":true})"), false, "false"},
      {"not JSON", QStringLiteral("{oops"), false, "false"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setting)
      StorageUtil::_ins().putString(QStringLiteral("videoSetting"), *c.setting);
    else
      StorageUtil::_ins().removeValue(QStringLiteral("videoSetting"));
    std::optional<VideoDataResponseEntity> got;
    ImMomentManager::videoUpload(
        f.fileName(), c.transcode, [&](const VideoDataResponseEntity& v) { got = v; },
        [](int, const QString&) {}, nullptr);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got->transFilename.value_or(""), "video.mp4");
    const auto request = lastRequest("/package/newapi/video/upload", ++n);
    const auto fields = request["multipart"]["fields"];
    EXPECT_EQ(fields.value("highDefinition", ""), c.highDefinition);
    EXPECT_EQ(fields.value("needTrans", ""), c.transcode ? "true" : "false");
    EXPECT_EQ(request["multipart"]["files"][0].value("field", ""), "file");
    EXPECT_EQ(request.value("cookies", nlohmann::json::object()).value("p_user", ""), "me");
  }
}

}  // namespace
