// The moments feed's cache on a real encrypted file.
#include "testing/store_fixture.h"

#include "models/result/moment_base_item.h"
#include "models/result/moment_channel_entity.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_comment_entity.h"
#include "models/result/moment_notice_item.h"

namespace {

using store_test::StoreTest;
using store_test::wait;

class MomentStoreTest : public StoreTest {
 protected:
  static MomentCircleNewPost post(Json fields) {
    Json base = {{"uuid", "p"},       {"id", 1},          {"owner", "al"},
                 {"ownerHost", "d1"}, {"isAnonymous", 0}, {"isDelete", 0},
                 {"reviewStatus", 2}, {"channelId", 1},   {"createTime", 100}};
    base.update(fields);
    for (auto it = base.begin(); it != base.end();) {
      if (it->is_null())
        it = base.erase(it);
      else
        ++it;
    }
    return fromJsonAsT<MomentCircleNewPost>(base);
  }
  static std::vector<std::string> uuids(const std::vector<MomentCircleNewPost>& posts) {
    std::vector<std::string> out;
    for (const auto& p : posts)
      out.push_back(p.uuid.value_or("?"));
    return out;
  }
  static MomentCommentEntity comment(Json fields) {
    Json base = {{"commentUUID", "c"}, {"postUUID", "p"},   {"id", 1},
                 {"isDelete", 0},      {"reviewStatus", 0}, {"createTime", 100}};
    base.update(fields);
    for (auto it = base.begin(); it != base.end();) {
      if (it->is_null())
        it = base.erase(it);
      else
        ++it;
    }
    return fromJsonAsT<MomentCommentEntity>(base);
  }
  static MomentBaseItem notice(const std::string& uuid,
                               std::optional<std::int64_t> type,
                               std::optional<std::int64_t> created,
                               std::optional<std::int64_t> readState = std::nullopt) {
    MomentBaseItem n;
    n.uuid = uuid;
    n.eventType = type;
    n.createTime = created;
    n.readState = readState;
    n.fromIsAnonymous = 0;
    n.toIsAnonymous = 0;
    n.userFrom = "al";
    return n;
  }
  static MomentDeleteItem deletion(std::int64_t id, std::int64_t isDelete, std::string uuid = {}) {
    MomentDeleteItem d;
    d.id = id;
    d.isDelete = isDelete;
    d.uuid = uuid;
    return d;
  }
};

TEST_F(MomentStoreTest, TheFeedShowsTheTwentyNewestVisiblePosts) {
  std::vector<MomentCircleNewPost> posts;
  for (int i = 0; i < 25; ++i) {
    posts.push_back(post({{"uuid", "p" + std::to_string(i)},
                          {"id", i},
                          {"createTime", 1000 + i},
                          {"channelId", i % 2}}));
  }
  posts.push_back(post({{"uuid", "review"}, {"reviewStatus", 1}, {"createTime", 5000}}));
  posts.push_back(post({{"uuid", "nodelmark"}, {"isDelete", nullptr}, {"createTime", 5000}}));
  posts.push_back(
      post({{"uuid", "anon"}, {"isAnonymous", 1}, {"owner", "bo"}, {"createTime", 5000}}));
  posts.push_back(post({{"uuid", "bo1"}, {"owner", "bo"}, {"createTime", 4000}, {"channelId", 9}}));
  // Without its key a post would share one "null" row with every other such post.
  posts.push_back(post({{"uuid", nullptr}, {"createTime", 6000}}));
  wait(db().insertBelmoMomentList(posts));
  EXPECT_EQ(linesWith(QStringLiteral("鹭圈列表入库 result :[")), 1);
  EXPECT_EQ(scalar("select count(*) from IM_Belmo_Moment where uuid = 'null' or uuid = ''"), 0);

  const auto all = wait(db().selectHistoryBelmoMoment(std::nullopt));
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(uuids(all).front(), "anon");  // 5000, then bo1 at 4000, then p24 ...
  EXPECT_EQ(uuids(all)[1], "bo1");
  EXPECT_EQ(uuids(all)[2], "p24");
  for (const auto& id : uuids(all)) {
    EXPECT_NE(id, "review");
    EXPECT_NE(id, "nodelmark");
  }
  const auto channel0 = wait(db().selectHistoryBelmoMoment(0));
  EXPECT_EQ(channel0.size(), 13u);  // p0, p2 ... p24
  EXPECT_EQ(uuids(channel0).front(), "p24");
  // One user's posts: the channel is not used, anonymous posts are left out.
  EXPECT_EQ(uuids(wait(db().selectHistoryBelmoMoment(0, std::string("bo@d1")))),
            std::vector<std::string>{"bo1"});
  EXPECT_EQ(wait(db().selectHistoryBelmoMoment(std::nullopt, std::string(""))).size(), 20u);

  // By uuid, whatever the review state or deletion mark.
  EXPECT_TRUE(wait(db().selectBelmoMomentByUUID("review")));
  const auto unmarked = wait(db().selectBelmoMomentByUUID("nodelmark"));
  ASSERT_TRUE(unmarked);
  EXPECT_FALSE(unmarked->isDelete);
  EXPECT_FALSE(wait(db().selectBelmoMomentByUUID("nothing")));

  // Deletion marks hide and show again; an unknown id changes nothing.
  wait(db().updateBelmoMomentDeleteList({deletion(24, 1), deletion(999, 1)}));
  EXPECT_EQ(linesWith(QStringLiteral("鹭圈列表更新delete result :[1,0]")), 1);
  EXPECT_EQ(uuids(wait(db().selectHistoryBelmoMoment(0))).front(), "p22");
  wait(db().updateBelmoMomentDeleteList({deletion(24, 0)}));
  EXPECT_EQ(uuids(wait(db().selectHistoryBelmoMoment(0))).front(), "p24");
}

TEST_F(MomentStoreTest, APostReadsBackWithItsBodyAndTheNullTexts) {
  wait(db().insertBelmoMomentList({post({{"uuid", "a"},
                                         {"likeNum", 3},
                                         {"atList", "x"},
                                         {"content", R"({"content":"hello","type":0})"},
                                         {"tagList", {{{"tagId", 1}, {"tagTitle", "t"}}}}})}));
  const auto first = wait(db().selectBelmoMomentByUUID("a"));
  ASSERT_TRUE(first && first->content && first->tagList);
  EXPECT_EQ(first->content->content, "hello");
  ASSERT_EQ(first->tagList->size(), 1u);
  EXPECT_EQ(first->atList, "x");
  // The same uuid again: one row holding the second post.
  wait(db().insertBelmoMomentList({post({{"uuid", "a"}, {"likeNum", 4}})}));
  EXPECT_EQ(scalar("select count(*) from IM_Belmo_Moment"), 1);
  const auto p = wait(db().selectBelmoMomentByUUID("a"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->likeNum, 4);
  EXPECT_FALSE(p->content);
  EXPECT_TRUE(p->attachCommentList && p->attachCommentList->empty());
  EXPECT_TRUE(p->tagList && p->tagList->empty());
  EXPECT_EQ(p->atList, "null");  // missing texts come back as the text "null"
  EXPECT_EQ(p->anonymousName, "null");
  EXPECT_FALSE(p->commentsNum);  // missing numbers as no value
  EXPECT_FALSE(p->ownerHost);
  EXPECT_FALSE(p->reviewStatus);
  EXPECT_FALSE(p->allContext);
}

TEST_F(MomentStoreTest, ChannelsInOrderWithUnnumberedOnesLast) {
  EXPECT_TRUE(wait(db().selectMomentChannel()).empty());
  std::vector<MomentChannelEntity> channels(3);
  channels[0].id = 1;
  channels[0].name = "second";
  channels[0].orderId = 2;
  channels[1].id = 2;
  channels[1].name = "unnumbered";
  channels[2].id = 3;
  channels[2].name = "first";
  channels[2].orderId = 1;
  wait(db().insertMomentChannel(channels));
  std::vector<MomentChannelEntity> renamed(1);
  renamed[0].id = 3;
  renamed[0].name = "first again";
  renamed[0].orderId = 1;
  wait(db().insertMomentChannel(renamed));
  const auto read = wait(db().selectMomentChannel());
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].name, "first again");
  EXPECT_EQ(read[1].name, "second");
  EXPECT_EQ(read[2].name, "unnumbered");
  EXPECT_FALSE(read[2].orderId);
}

TEST_F(MomentStoreTest, CommentsOfAPostNewestFirstAndOnlyLiveOnes) {
  std::vector<MomentCommentEntity> comments;
  for (int i = 0; i < 22; ++i)
    comments.push_back(
        comment({{"commentUUID", "c" + std::to_string(i)}, {"id", i}, {"createTime", 100 + i}}));
  comments.push_back(comment({{"commentUUID", "nomark"}, {"isDelete", nullptr}}));
  comments.push_back(comment({{"commentUUID", "noreview"}, {"reviewStatus", nullptr}}));
  comments.push_back(comment({{"commentUUID", "other"}, {"postUUID", "q"}}));
  comments.push_back(comment({{"commentUUID", "bare"},
                              {"postUUID", "q"},
                              {"createTime", nullptr},
                              {"id", nullptr},
                              {"newChild", Json::array({Json{{"commentUUID", "r"}}})}}));
  comments.push_back(comment({{"commentUUID", nullptr}}));  // refused
  wait(db().insertBelmoMomentComments(comments));
  EXPECT_EQ(scalar("select count(*) from IM_Belmo_Moment_Comment where commentUUID = ''"), 0);
  EXPECT_EQ(scalar("select isDelete from IM_Belmo_Moment_Comment where commentUUID = 'nomark'"),
            "null");
  EXPECT_EQ(scalar("select createTime from IM_Belmo_Moment_Comment where commentUUID = 'bare'"), 0);

  const auto read = wait(db().selectHistoryBelmoMomentComment("p"));
  ASSERT_EQ(read.size(), 20u);
  EXPECT_EQ(read.front().commentUUID, "c21");
  EXPECT_EQ(read.back().commentUUID, "c2");
  EXPECT_EQ(read.front().toAnonymousName, "null");
  EXPECT_EQ(read.front().superParentUUID, "null");
  EXPECT_FALSE(read.front().postOwner);
  EXPECT_TRUE(read.front().hotCommentUUID && read.front().hotCommentUUID->empty());
  EXPECT_TRUE(read.front().newChild && read.front().newChild->empty());

  const auto q = wait(db().selectHistoryBelmoMomentComment("q"));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.front().commentUUID, "other");
  ASSERT_TRUE(q.back().newChild);
  ASSERT_EQ(q.back().newChild->size(), 1u);
  EXPECT_EQ(q.back().newChild->front().commentUUID, "r");

  wait(db().updateBelmoMomentComments({deletion(21, 1)}));
  EXPECT_EQ(wait(db().selectHistoryBelmoMomentComment("p")).front().commentUUID, "c20");
  wait(db().insertBelmoMomentComments({comment({{"commentUUID", "c20"}, {"content", "edited"}})}));
  EXPECT_EQ(scalar("select count(*) from IM_Belmo_Moment_Comment where commentUUID = 'c20'"), 1);
  EXPECT_EQ(scalar("select content from IM_Belmo_Moment_Comment where commentUUID = 'c20'"),
            "edited");
}

TEST_F(MomentStoreTest, NoticesReadUnreadCountAndLast) {
  EXPECT_EQ(wait(db().selectMomentNoticeUnreadCount()), 0);
  EXPECT_TRUE(wait(db().selectMomentNotice(10)).empty());
  EXPECT_TRUE(wait(db().getLastMomentNotice()).empty());

  wait(db().insertBelmoMomentNoticeList(
      {notice("n1", 1, 100), notice("n3", 3, 300), notice("n4", 4, 400, 1), notice("n5", 5, 500)},
      false));
  // Written again as read: ignored, the stored state stays.
  wait(db().insertBelmoMomentNoticeList({notice("n1", 1, 100)}, true));
  EXPECT_EQ(wait(db().selectMomentNoticeUnreadCount()), 2);  // n1, n3
  const Json last = wait(db().getLastMomentNotice());
  EXPECT_EQ(last["uuid"], "n4");  // read or not; type 5 never
  EXPECT_EQ(last["createTime"], 400);

  // Pushed notices missing a time or a type: stored, and reading never fails.
  wait(db().insertBelmoMomentNoticeList(
      {notice("nt", 1, std::nullopt), notice("ne", std::nullopt, 50)}, false));
  EXPECT_EQ(wait(db().selectMomentNoticeUnreadCount()), 3);
  const auto listed = wait(db().selectMomentNotice(10));
  std::vector<std::string> order;
  for (const auto& n : listed)
    order.push_back(n.uuid.value_or("?"));
  // The stored text "null" sorts above every number.
  EXPECT_EQ(order, (std::vector<std::string>{"nt", "n3", "n1"}));
  EXPECT_FALSE(listed[0].createTime);
  EXPECT_EQ(listed[1].createTime, 300);
  EXPECT_EQ(listed[1].readState, 0);
  EXPECT_EQ(wait(db().selectMomentNotice(1)).size(), 1u);
  EXPECT_TRUE(wait(db().selectMomentNotice(0)).empty());

  // Reading up to n1's time: n1 and older become read, type 5 included.
  wait(db().updateMomentNoticeReadTime(100));
  EXPECT_EQ(wait(db().selectMomentNoticeUnreadCount()), 2);  // n3 and nt
  wait(db().updateMomentNoticeReadTime(500));
  EXPECT_EQ(scalar("select readState from IM_Belmo_Moment_Notice where uuid = 'n5'"), 1);
  EXPECT_EQ(linesWith(QStringLiteral("updateMomentNoticeReadTime ")), 2);

  // Removal by event type is bound: a crafted type removes nothing else.
  wait(db().updateBelmoMomentNoticeByEventType("1' or '1'='1"));
  EXPECT_EQ(scalar("select count(*) from IM_Belmo_Moment_Notice"), 6);
  wait(db().updateBelmoMomentNoticeByEventType("5"));
  EXPECT_EQ(scalar("select count(*) from IM_Belmo_Moment_Notice where eventType = 5"), 0);
  wait(db().updateBelmoMomentNoticeDeleteList({deletion(0, 1, "n3"), deletion(0, 1, "none")}));
  EXPECT_EQ(scalar("select count(*) from IM_Belmo_Moment_Notice"), 4);
  EXPECT_EQ(linesWith(QStringLiteral("鹭圈通知列表更新delete result :[1,0]")), 1);
}

TEST_F(MomentStoreTest, TheTwoSwitches) {
  EXPECT_FALSE(wait(db().selectMomentNoticeConfig()));
  EXPECT_FALSE(wait(db().selectMomentPermissions()));
  wait(db().insertMomentNoticeConfig(1));
  EXPECT_TRUE(wait(db().selectMomentNoticeConfig()));
  EXPECT_EQ(scalar("select cache_value from IM_Cache_Data where cache_key = 'momentNotice'"), "1");
  wait(db().insertMomentNoticeConfig(0));
  EXPECT_FALSE(wait(db().selectMomentNoticeConfig()));

  exec(
      "insert into IM_Cache_Data (cache_key, type, cache_value) values ('momentPermission', 7, "
      "'yes')");
  EXPECT_EQ(wait(db().selectMomentPermissions()), std::optional<bool>(false));
  exec("update IM_Cache_Data set cache_value = '1' where cache_key = 'momentPermission'");
  EXPECT_EQ(wait(db().selectMomentPermissions()), std::optional<bool>(true));
}

}  // namespace
