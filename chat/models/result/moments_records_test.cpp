// The moments records: the tolerant, parsing and exact manners, the post
// body carried as JSON text, and the cache rows of posts and comments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/dbmodel/moment_comment_item_db_entity.h"
#include "models/dbmodel/moment_list_item_db_entity.h"
#include "models/result/moment_at_me_entity.h"
#include "models/result/moment_channel_entity.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_comment_entity.h"
#include "models/result/moment_like_entity.h"
#include "models/result/moment_my_reply_entity.h"
#include "models/result/moment_notice_config_result.h"
#include "models/result/moment_notice_item.h"
#include "models/result/moment_notice_list_result.h"
#include "models/result/moment_send_entity.h"
#include "models/result/moment_topic.h"
#include "models/result/moment_topic_detail.h"

namespace {

Json parse(const char* text) {
  return Json::parse(text);
}

enum class Manner { Tolerant, Parsing, Exact };

// The same values under the three manners: a whole number and a text field.
TEST(MomentsRecords, TheThreeMannersSideBySide) {
  struct Row {
    const char* number;  // JSON under the whole-number key
    const char* text;    // JSON under the text key
    // tolerant comment (likeNum, fromUser), parsing notice (eventType,
    // userFrom), exact tag (tagId, tagTitle): "fail" or the value written back
    const char* tolerant;
    const char* parsing;
    const char* exact;
  };
  const Row rows[] = {
      {R"("4")", R"("a")", "4|\"a\"", "4|\"a\"", "fail"},
      {"4", R"("a")", "4|\"a\"", "4|\"a\"", "4|\"a\""},
      {"3.7", R"("a")", "3|\"a\"", "fail", "fail"},
      {R"("x")", R"("a")", "null|\"a\"", "fail", "fail"},
      {"true", R"("a")", "fail", "fail", "fail"},
      {"4", "123", "4|\"123\"", "fail", "fail"},
      {"null", "null", "null|null", "null|null", "null|null"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.number) + " " + r.text);
    auto check = [&](auto make, const char* numKey, const char* textKey, const char* expected) {
      Json map = Json::object();
      map[numKey] = Json::parse(r.number);
      map[textKey] = Json::parse(r.text);
      if (std::string(expected) == "fail") {
        EXPECT_THROW(make(map), JsonConvertError);
        return;
      }
      const Json out = make(map);
      EXPECT_EQ(out[numKey].dump() + "|" + out[textKey].dump(), expected);
    };
    check([](const Json& m) { return fromJsonAsT<MomentCommentEntity>(m).toJson(); }, "likeNum",
          "fromUser", r.tolerant);
    check([](const Json& m) { return fromJsonAsT<MomentNoticeItem>(m).toJson(); }, "eventType",
          "userFrom", r.parsing);
    check([](const Json& m) { return fromJsonAsT<MomentTag>(m).toJson(); }, "tagId", "tagTitle",
          r.exact);
  }
}

Json postFixture() {
  Json post = Json::parse(R"({"uuid":"p1","owner":123,"likeNum":"12","commentsNum":"5",
    "tagList":[{"tagId":5,"tagTitle":"news","tagWeight":1,"tagColor":"ff0000"}],
    "attachCommentList":[{"commentUUID":"1-a","content":"nice"}]})");
  // the body travels as JSON text inside the post
  post["content"] = Json::parse(R"({"content":"hi","type":1,
      "imgList":[{"data":"https://i/1.png","width":"640"}],
      "linkContent":{"title":"t","showas667":"667"},
      "videoContent":{"Width":640,"LocalVideoOutPath":"/home/u/v.mp4"}})")
                        .dump();
  return post;
}

TEST(MomentsRecords, PostBodyTravelsAsJsonText) {
  auto post = fromJsonAsT<MomentCircleNewPost>(postFixture());
  EXPECT_EQ(post.owner, "123");
  EXPECT_EQ(post.likeNum, 12);
  ASSERT_TRUE(post.content.has_value());
  EXPECT_EQ(post.content->content, "hi");
  EXPECT_EQ((*post.content->imgList)[0].width, 640);
  EXPECT_EQ(post.content->linkContent->showbar, true);  // the card's default
  EXPECT_EQ(post.content->linkContent->showas667, true);
  EXPECT_EQ(post.content->videoContent->Width, "640");
  EXPECT_EQ(post.content->videoContent->FileName, "");  // the video's constructor default
  EXPECT_FALSE(post.allContext);

  const Json written = post.toJson();
  ASSERT_TRUE(written["content"].is_string());
  auto back = fromJsonAsT<MomentCircleNewPost>(written);
  EXPECT_EQ(back.toJson().dump(), written.dump());
  EXPECT_EQ(back.content->videoContent->LocalVideoOutPath, "/home/u/v.mp4");
  EXPECT_EQ(back.content->videoContent->toJson()["Width"].dump(), R"("640")");
}

TEST(MomentsRecords, AnUnreadableBodyLeavesThePostWithoutBody) {
  for (const char* content :
       {R"("not json")", R"("[1,2]")", R"("null")", "5", R"("{\"type\":true}")"}) {
    SCOPED_TRACE(content);
    Json map = parse(R"({"uuid":"p2","likeNum":3})");
    map["content"] = Json::parse(content);
    auto post = fromJsonAsT<MomentCircleNewPost>(map);
    EXPECT_FALSE(post.content.has_value());
    EXPECT_EQ(post.likeNum, 3);
    EXPECT_EQ(post.toJson()["content"], "null");
  }
  // the release request does not tolerate it
  EXPECT_THROW(fromJsonAsT<MomentSendEntity>(parse(R"({"content":"[1]"})")), JsonTypeError);
  EXPECT_THROW(fromJsonAsT<MomentSendEntity>(parse(R"({"content":"{"})")), JsonFormatError);
}

TEST(MomentsRecords, NewReleaseRequestWrittenAtOnce) {
  EXPECT_EQ(MomentSendEntity().toJson().dump(),
            R"({"uuid":null,"content":"null","channelId":null,"isAnonymous":null,)"
            R"("AnonymousName":"","AnonymousPhoto":"","owner":null,"owner_host":null,)"
            R"("atList":null,"postType":null,"tagIdList":[]})");
  auto send = fromJsonAsT<MomentSendEntity>(parse(R"({"tagIdList":["5",6,"x"]})"));
  EXPECT_EQ(send.toJson()["tagIdList"].dump(), "[5,6,null]");
  EXPECT_EQ(fromJsonAsT<MomentSendEntity>(Json::object()).toJson()["AnonymousName"], "");
}

TEST(MomentsRecords, TopicsWriteTheirTagListOnlyWhenTheyHaveOne) {
  auto none = fromJsonAsT<MomentTopic>(parse(R"({"topicId":1,"topicTitle":"T"})"));
  EXPECT_FALSE(none.toJson().contains("tagList"));
  auto empty = fromJsonAsT<MomentTopic>(parse(R"({"topicId":1,"tagList":[]})"));
  EXPECT_EQ(empty.toJson().dump(),
            R"({"topicId":1,"topicTitle":null,"topicColor":null,"topicBGColor":null,)"
            R"("topicWeight":null,"tagList":[]})");
  EXPECT_THROW(fromJsonAsT<MomentTopic>(parse(R"({"tagList":[{"tagId":"5"}]})")), JsonTypeError);

  MomentTopicDetail header(parse(R"({"tagId":5,"postTotal":3})"));
  ASSERT_TRUE(header.users.has_value());
  EXPECT_TRUE(header.users->empty());
  EXPECT_THROW(MomentTopicDetail(parse(R"({"users":["a",1]})")), JsonTypeError);
  EXPECT_THROW(MomentTopicDetail(parse(R"({"tagId":"5"})")), JsonTypeError);
}

TEST(MomentsRecords, CommentsAndTheirReplies) {
  auto c = fromJsonAsT<MomentCommentEntity>(parse(R"({"commentUUID":"1-a","hotCommentUUID":[1,"b"],
                "newChild":[{"commentUUID":"1-b","likeNum":"x"}],
                "deleteChild":[{"uuid":"1-c","isDelete":1,"id":9}]})"));
  EXPECT_EQ(*c.hotCommentUUID, (std::vector<std::string>{"1", "b"}));
  EXPECT_FALSE((*c.newChild)[0].likeNum.has_value());
  EXPECT_EQ((*c.deleteChild)[0].toJson().dump(), R"({"id":9,"isDelete":1,"uuid":"1-c"})");
  EXPECT_EQ(MomentCommentEntity().toJson()["newChild"].dump(), "null");
  EXPECT_THROW(fromJsonAsT<MomentCommentEntity>(parse(R"({"deleteChild":[{"uuid":7}]})")),
               JsonTypeError);
  EXPECT_THROW(fromJsonAsT<MomentCommentEntity>(parse(R"({"newChild":[1]})")), JsonTypeError);
}

TEST(MomentsRecords, RepliesAsNoticeLikeItems) {
  auto page = fromJsonAsT<MomentMyReplyEntity>(parse(R"({"newComment":[
      {"content":"re","createTime":"100","eventType":5,"postUUID":"p1","uuid":"u1",
       "fromUser":"me","heronPost":{"uuid":"p1","content":"{bad"}}],
      "deleteComments":[{"uuid":7,"id":"1","isDelete":1}]})"));
  const MomentMyReplyNewComment& reply = (*page.newComment)[0];
  const MomentBaseItem& base = reply;
  EXPECT_EQ(base.content, "re");
  EXPECT_EQ(base.createTime, 100);
  EXPECT_EQ(base.eventType, 5);
  EXPECT_FALSE(base.userFrom.has_value());
  ASSERT_TRUE(reply.heronPost.has_value());
  EXPECT_EQ(reply.heronPost->uuid, "p1");
  EXPECT_FALSE(reply.heronPost->content.has_value());
  EXPECT_EQ((*page.deleteComments)[0].uuid, "7");
  EXPECT_EQ((*page.deleteComments)[0].toJson().dump(), R"({"id":1,"isDelete":1,"uuid":"7"})");
  EXPECT_EQ(MomentMyReplyNewComment().toJson()["heronPost"].dump(), "null");
}

TEST(MomentsRecords, NoticesAndSettings) {
  auto n = fromJsonAsT<MomentNoticeItem>(parse(R"({"eventType":"4","userFrom":"a"})"));
  EXPECT_EQ(n.eventType, 4);
  const std::string written = n.toJson().dump();
  EXPECT_EQ(written.substr(0, written.find("\"userFrom\"")),
            R"({"readState":null,"fromIsAnonymous":null,"toIsAnonymous":null,"eventType":4,)");
  EXPECT_THROW(fromJsonAsT<MomentNoticeItem>(parse(R"({"eventType":"four"})")), JsonFormatError);

  auto config = fromJsonAsT<MomentNoticeConfig>(Json::object());
  EXPECT_EQ(config.hotPostFlag, 1);
  EXPECT_EQ(config.topicFlag, 1);
  EXPECT_EQ(config.toJson().dump(),
            R"({"flag":null,"id":null,"updateTime":null,"version":null,"host":null,)"
            R"("notifyKey":null,"notifyUser":null,"hotPostFlag":1,"topicFlag":1})");

  auto list = fromJsonAsT<MomentNoticeListResult>(
      parse(R"({"total":"2","msgList":[{"eventType":"x","userFrom":7}]})"));
  EXPECT_EQ(list.total, 2);
  EXPECT_FALSE((*list.msgList)[0].eventType.has_value());  // tolerant list
  EXPECT_EQ((*list.msgList)[0].userFrom, "7");
  EXPECT_THROW(fromJsonAsT<MomentNoticeListResult>(parse(R"({"total":"x"})")), JsonFormatError);
}

TEST(MomentsRecords, LikeAndChannel) {
  MomentLikeEntity like;
  like.userId = "me";
  like.opType = 1;
  like.likeType = 1;
  like.postId = "p1";
  EXPECT_EQ(like.toJson().dump(),
            R"({"userId":"me","userHost":null,"opType":1,"likeType":1,"isLike":null,)"
            R"("likeNum":null,"postOwner":null,"postOwnerHost":null,"postId":"p1",)"
            R"("commentId":null,"likeId":null,"superParentUUID":null})");
  auto ch = fromJsonAsT<MomentChannelEntity>(parse(R"({"id":"3","orderId":"x","status":1})"));
  EXPECT_EQ(ch.id, 3);
  EXPECT_FALSE(ch.orderId.has_value());
}

TEST(MomentsRecords, PostCacheRowRoundTrip) {
  auto post = fromJsonAsT<MomentCircleNewPost>(postFixture());
  post.ownerHost = "corp";
  post.reviewStatus = 2;
  post.allContext = true;
  const MomentListItemDBEntity row = momentListItemDBEntityFromMomentCircleNewPost(post);
  EXPECT_TRUE(row.allContext);
  EXPECT_EQ(row.content, post.content->toJson().dump());
  EXPECT_EQ(row.tagList, R"([{"tagId":5,"tagTitle":"news","tagWeight":1,"tagColor":"ff0000"}])");
  const MomentCircleNewPost back = momentListItemDBEntityToMomentCircleNewPost(row);
  EXPECT_EQ(back.toJson().dump(), post.toJson().dump());

  // A stored row comes back through its JSON form: the column names of
  // owner_host and review_status are not its keys.
  Json stored = row.toJson();
  stored.erase("ownerHost");
  stored.erase("reviewStatus");
  stored["owner_host"] = "corp";
  stored["review_status"] = 2;
  stored["likeNum"] = "12";  // bound as text
  auto fromRow = fromJsonAsT<MomentListItemDBEntity>(stored);
  EXPECT_FALSE(fromRow.ownerHost.has_value());
  EXPECT_FALSE(fromRow.reviewStatus.has_value());
  EXPECT_FALSE(fromRow.allContext);
  EXPECT_EQ(fromRow.likeNum, 12);

  MomentCircleNewPost bare;
  const MomentListItemDBEntity bareRow = momentListItemDBEntityFromMomentCircleNewPost(bare);
  EXPECT_EQ(bareRow.content, "");
  EXPECT_EQ(bareRow.attachCommentListString, "");
  const MomentCircleNewPost bareBack = momentListItemDBEntityToMomentCircleNewPost(bareRow);
  EXPECT_FALSE(bareBack.content.has_value());
  ASSERT_TRUE(bareBack.tagList.has_value());
  EXPECT_TRUE(bareBack.tagList->empty());
}

// Every field the comment and its cache row share travels both ways; the type
// only from the row to the comment.
TEST(MomentsRecords, CommentCacheRowCarriesEverySharedField) {
  const char* const texts[] = {
      "anonymousName", "anonymousPhoto", "commentUUID",       "content",
      "fromHost",      "fromUser",       "parentCommentUUID", "postUUID",
      "toHost",        "toUser",         "toAnonymousName",   "toAnonymousPhoto",
      "postOwner",     "postOwnerHost",  "superParentUUID",   "atList"};
  const char* const numbers[] = {
      "createTime",        "id",           "isAnonymous", "isDelete",      "isLike",
      "likeNum",           "reviewStatus", "updateTime",  "toisAnonymous", "commentStatus",
      "attachCommentCount"};
  Json in = Json::object();
  in["type"] = 7;
  std::int64_t n = 100;
  for (const char* key : texts)
    in[key] = std::string("v-") + key;
  for (const char* key : numbers)
    in[key] = ++n;
  const auto comment = fromJsonAsT<MomentCommentEntity>(in);
  const MomentCommentItemDBEntity row = momentCommentItemDBEntityFromMomentNewComment(comment);
  const Json rowJson = row.toJson();
  EXPECT_TRUE(rowJson.at("type").is_null());
  MomentCommentItemDBEntity typed = row;
  typed.type = 7;
  const Json back = momentListItemDBEntityToMomentNewComment(typed).toJson();
  EXPECT_EQ(back.at("type"), 7);
  const auto check = [&](const char* key) {
    SCOPED_TRACE(key);
    EXPECT_EQ(rowJson.at(key), in[key]);
    EXPECT_EQ(back.at(key), in[key]);
  };
  for (const char* key : texts)
    check(key);
  for (const char* key : numbers)
    check(key);
}

TEST(MomentsRecords, CommentCacheRowRoundTrip) {
  auto c = fromJsonAsT<MomentCommentEntity>(
      parse(R"({"type":2,"commentUUID":"1-a","hotCommentUUID":["x"],
                "newChild":[{"commentUUID":"1-b"}],"deleteChild":[{"uuid":"1-c"}]})"));
  const MomentCommentItemDBEntity row = momentCommentItemDBEntityFromMomentNewComment(c);
  EXPECT_FALSE(row.type.has_value());
  EXPECT_EQ(row.hotCommentUUID, R"(["x"])");
  const MomentCommentEntity back = momentListItemDBEntityToMomentNewComment(row);
  EXPECT_EQ((*back.newChild)[0].commentUUID, "1-b");
  EXPECT_EQ((*back.deleteChild)[0].uuid, "1-c");
  EXPECT_EQ(*back.hotCommentUUID, std::vector<std::string>{"x"});

  const MomentCommentItemDBEntity bare = momentCommentItemDBEntityFromMomentNewComment({});
  EXPECT_EQ(bare.newChildString, "null");
  MomentCommentItemDBEntity odd;
  odd.newChildString = "{not json";
  odd.deleteChild = "{}";
  const MomentCommentEntity empty = momentListItemDBEntityToMomentNewComment(odd);
  EXPECT_TRUE(empty.newChild->empty());
  EXPECT_TRUE(empty.deleteChild->empty());
  EXPECT_TRUE(empty.hotCommentUUID->empty());
  EXPECT_EQ(row.toJson().size(), 31u);
}

}  // namespace
