// The registry's fixed order and what it decides: the first acceptable entry
// of the list path, the intermediate bases, the two own-constructor entries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <typeindex>

#include "models/client_config_data.h"
#include "models/extend_message_entity.h"
#include "models/result/chat_message_entity.h"
#include "models/result/json/base/json_convert_content.h"
#include "models/result/moment_at_me_entity.h"
#include "models/result/moment_channel_entity.h"
#include "models/result/moment_comment_entity.h"
#include "models/result/moment_my_reply_entity.h"
#include "models/result/moment_notice_item.h"
#include "models/result/search_response_entity.h"
#include "models/transpond_message/transpond_message_entity.h"

namespace {

TEST(JsonRegistry, FixedOrder) {
  const std::vector<std::string> expected = {"ChatMessageData",
                                             "ChatMessageDataTime",
                                             "ChatMessageDataMessage",
                                             "ChatMessageDataBody",
                                             "GroupMessageData",
                                             "GroupMessageDataTime",
                                             "GroupMessageDataMessage",
                                             "GroupMessageDataBody",
                                             "RecentConversation",
                                             "ZVMessageModel",
                                             "ExtendMessageEntity",
                                             "LoginEntity",
                                             "CheckLoginResult",
                                             "RevokeInfo",
                                             "UserInfoEntity",
                                             "UserInfoDataUsers",
                                             "GroupInfoEntity",
                                             "GroupInfoMucs",
                                             "UserInfoDbEntity",
                                             "GroupInfoDbEntity",
                                             "IncrementUserEntity",
                                             "IncrementUser",
                                             "GroupMember",
                                             "SetGroupCardDataResult",
                                             "ChatReadFlagEntity",
                                             "GroupReadMarkEntity",
                                             "OpsUserInfoEntity",
                                             "ClientConfigResult",
                                             "ClientConfigData",
                                             "SearchResponseEntity",
                                             "PushSettingResponse",
                                             "MomentTopic",
                                             "MomentTag",
                                             "MomentHotTopEntity",
                                             "MomentHotTopRows",
                                             "MomentCircleEntity",
                                             "MomentCircleDeletePost",
                                             "MomentCircleNewPost",
                                             "MomentCircleNewPostContent",
                                             "MomentCircleNewPostContentImgList",
                                             "MomentAnonymousEntity",
                                             "MomentSendEntity",
                                             "MomentLikeEntity",
                                             "MomentCommentEntity",
                                             "MomentMyReplyEntity",
                                             "MomentMyReplyDeleteComments",
                                             "MomentMyReplyNewComment",
                                             "MomentListItemDBEntity",
                                             "MomentAtMeEntity",
                                             "MomentAtMeDeleteAtList",
                                             "MomentAtMeNewAtList",
                                             "MomentDetailCommentDataEntity",
                                             "DeleteCommentEntity",
                                             "MomentCommentItemDBEntity",
                                             "MomentCircleNewPostContentLinkContent",
                                             "VideoContentEntity",
                                             "ConverstationRecoderEntity",
                                             "VideoSettingResult",
                                             "DiscoverUnreadResult",
                                             "TodoEnterUnreadResult",
                                             "UpdateResult",
                                             "MomentNoticeItem",
                                             "MomentNoticeConfig",
                                             "MomentNoticeListResult",
                                             "ClientConfig",
                                             "ClientConfigTq",
                                             "ClientConfigTqUserRole",
                                             "VideoDataResponseEntity",
                                             "VideoDataResponseOriginFileInfo",
                                             "VideoDataResponseTransFileInfo",
                                             "GroupData",
                                             "MomentChannelEntity"};
  EXPECT_EQ(json_convert::registryNames(), expected);
}

TEST(JsonRegistry, NamesLeadToTheirOwnClasses) {
  EXPECT_EQ(json_convert::registeredType("ExtendMessageEntity"), &typeid(ExtendMessageEntity));
  EXPECT_EQ(json_convert::registeredType("ClientConfigData"), &typeid(ClientConfigData));
  EXPECT_EQ(json_convert::registeredType("MomentChannelEntity"), &typeid(MomentChannelEntity));
  for (const char* unknown : {"", "extendMessageEntity", "MomentDeleteItem", "JsonModel"})
    EXPECT_EQ(json_convert::registeredType(unknown), nullptr) << unknown;
  std::set<std::type_index> seen;
  for (const std::string& name : json_convert::registryNames()) {
    const std::type_info* type = json_convert::registeredType(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_TRUE(seen.insert(*type).second) << name << " shares its class";
  }
}

const char* kItems = R"([{"id":"7","isDelete":1,"uuid":7,"content":"c","userFrom":5}])";

TEST(JsonRegistry, ListOfABaseTakesTheFirstEntryOfThatBase) {
  // MomentDeleteItem: 37 MomentCircleDeletePost comes before 46, 50 and 53.
  auto deleted = fromJsonAsT<std::vector<std::unique_ptr<MomentDeleteItem>>>(Json::parse(kItems));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_NE(dynamic_cast<MomentCircleDeletePost*>(deleted[0].get()), nullptr);
  EXPECT_EQ(deleted[0]->id, 7);
  EXPECT_EQ(deleted[0]->uuid, "7");  // tolerant: a deleted comment (53) would fail here

  // MomentBaseItem: 47 MomentMyReplyNewComment comes before 51 and 62.
  auto notices = fromJsonAsT<std::vector<std::unique_ptr<MomentBaseItem>>>(Json::parse(kItems));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(dynamic_cast<MomentMyReplyNewComment*>(notices[0].get()), nullptr);
  EXPECT_EQ(notices[0]->content, "c");
  EXPECT_FALSE(notices[0]->userFrom.has_value());  // a reply leaves the other base fields empty

  // Anything: the first entry, ChatMessageData.
  auto any = fromJsonAsT<std::vector<std::unique_ptr<JsonModel>>>(Json::parse(R"([{"t":"3"}])"));
  ASSERT_EQ(any.size(), 1u);
  auto* chat = dynamic_cast<ChatMessageData*>(any[0].get());
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->t, 3);

  // A subclass without an entry is not served by its registered base's entry.
  EXPECT_THROW(fromJsonAsT<std::vector<TranspondMessageEntity>>(Json::array()), JsonListTypeError);
  EXPECT_EQ(fromJsonAsT<std::vector<std::unique_ptr<ExtendMessageEntity>>>(
                Json::parse(R"([{"title":"t"}])"))[0]
                ->title,
            "t");
}

TEST(JsonRegistry, TheSameItemsByTheirOwnClassFollowTheirOwnManner) {
  EXPECT_THROW(fromJsonAsT<std::vector<DeleteCommentEntity>>(Json::parse(kItems)), JsonTypeError);
  EXPECT_EQ(fromJsonAsT<std::vector<MomentAtMeDeleteAtList>>(Json::parse(kItems))[0].uuid, "7");
  EXPECT_THROW(fromJsonAsT<std::vector<MomentNoticeItem>>(Json::parse(kItems)), JsonTypeError);
  EXPECT_EQ(fromJsonAsT<std::vector<MomentAtMeNewAtList>>(Json::parse(kItems))[0].userFrom, "5");
}

TEST(JsonRegistry, ConfigurationRowsUseTheirOwnConstructor) {
  auto rows = fromJsonAsT<std::vector<ClientConfigData>>(
      Json::parse(R"([{"key":"kStarContact","type":1},{"subkey":"a@corp"}])"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "kStarContact");
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(rows[1].subkey, "a@corp");
  // Not JsonConvert classes: they write themselves, lists only when present.
  EXPECT_EQ(rows[1].toJson().dump(),
            R"({"username":null,"host":null,"key":null,"subkey":"a@corp","value":null,)"
            R"("operate_plat":null,"type":null,"version":null,"resource":null})");
  auto one = fromJsonAsT<ClientConfigData>(
      Json::parse(R"({"batchProcess":[{"key":"k","subkey":"s"}],"version":3})"));
  ASSERT_TRUE(one.batchProcess.has_value());
  EXPECT_EQ((*one.batchProcess)[0].subkey, "s");
  EXPECT_THROW(fromJsonAsT<ClientConfigData>(Json::parse(R"({"type":"1"})")), JsonTypeError);
}

TEST(JsonRegistry, SearchInfoElementsHoldNothing) {
  auto section = fromJsonAsT<SearchResponseEntity>(Json::parse(
      R"({"groupId":"Q01","groupPriority":"1","resultType":"x","info":[{"name":"a"},{}]})"));
  EXPECT_EQ(section.groupPriority, 1);
  EXPECT_FALSE(section.resultType.has_value());
  ASSERT_TRUE(section.info.has_value());
  EXPECT_EQ(section.info->size(), 2u);
  EXPECT_THROW((*section.info)[0].toJson(), JsonTypeError);
  EXPECT_EQ(section.toJson()["info"].dump(), "[{},{}]");
  EXPECT_THROW(fromJsonAsT<SearchResponseEntity>(Json::parse(R"({"info":[1]})")), JsonTypeError);
}

}  // namespace
