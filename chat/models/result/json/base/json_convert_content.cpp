#include "models/result/json/base/json_convert_content.h"

#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "models/client_config_data.h"
#include "models/client_config_entity.h"
#include "models/client_config_result.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "models/dbmodel/group_info_db_entity.h"
#include "models/dbmodel/moment_comment_item_db_entity.h"
#include "models/dbmodel/moment_list_item_db_entity.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/extend_message_entity.h"
#include "models/result/chat_message_entity.h"
#include "models/result/chat_read_status_entity.h"
#include "models/result/check_before_login_result.h"
#include "models/result/discover_unread_result.h"
#include "models/result/group_info_entity.h"
#include "models/result/group_list_data_response.h"
#include "models/result/group_member.h"
#include "models/result/group_message_entity.h"
#include "models/result/group_read_mark_entity.h"
#include "models/result/increment_user_entity.h"
#include "models/result/json/chat_message_entity_helper.h"
#include "models/result/json/chat_read_status_entity_helper.h"
#include "models/result/json/conversation_list_entity_helper.h"
#include "models/result/json/extend_message_entity_helper.h"
#include "models/result/json/group_info_entity_helper.h"
#include "models/result/json/group_message_entity_helper.h"
#include "models/result/json/group_read_mark_entity_helper.h"
#include "models/result/json/increment_user_entity_helper.h"
#include "models/result/json/lead_info_entity_helper.h"
#include "models/result/json/message_list_entity_helper.h"
#include "models/result/json/moment_anonymous_entity_helper.h"
#include "models/result/json/moment_at_me_entity_helper.h"
#include "models/result/json/moment_circle_entity_helper.h"
#include "models/result/json/moment_comment_db_entity_helper.h"
#include "models/result/json/moment_comment_entity_helper.h"
#include "models/result/json/moment_detail_comment_data_entity_helper.h"
#include "models/result/json/moment_hot_top_entity_helper.h"
#include "models/result/json/moment_like_entity_helper.h"
#include "models/result/json/moment_list_item_db_entity_helper.h"
#include "models/result/json/moment_my_reply_entity_helper.h"
#include "models/result/json/moment_send_entity_helper.h"
#include "models/result/json/search_response_entity_helper.h"
#include "models/result/json/set_group_card_entity_helper.h"
#include "models/result/json/user_info_entity_helper.h"
#include "models/result/json/video_data_response_entity_helper.h"
#include "models/result/login_entity.h"
#include "models/result/moment_anonymous_entity.h"
#include "models/result/moment_at_me_entity.h"
#include "models/result/moment_channel_entity.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_comment_entity.h"
#include "models/result/moment_hot_top_entity.h"
#include "models/result/moment_like_entity.h"
#include "models/result/moment_my_reply_entity.h"
#include "models/result/moment_notice_config_result.h"
#include "models/result/moment_notice_item.h"
#include "models/result/moment_notice_list_result.h"
#include "models/result/moment_send_entity.h"
#include "models/result/moment_topic.h"
#include "models/result/ops_user_info_entity.h"
#include "models/result/push_setting_response.h"
#include "models/result/revoke_info.h"
#include "models/result/search_response_entity.h"
#include "models/result/set_group_card_result.h"
#include "models/result/todo_enter_unread_result.h"
#include "models/result/update_result.h"
#include "models/result/user_info_entity.h"
#include "models/result/video_data_response_entity.h"
#include "models/result/video_setting_result.h"
#include "models/zv_message_model.h"
#include "module/recent_conversation_list.h"

Json JsonConvertBase::toJson() const {
  return json_convert::writeByClass(*this);
}

namespace json_convert {
namespace {

struct Entry {
  const char* name;
  const std::type_info* type;
  const std::type_info* base;  // intermediate base, or null
  std::unique_ptr<JsonModel> (*make)();
  JsonModel& (*fromJson)(JsonModel&, const Json&);
  Json (*toJson)(const JsonModel&);                    // null: no to-JSON function
  std::unique_ptr<JsonModel> (*ownCtor)(const Json&);  // the two configuration classes
};

template <class C>
std::unique_ptr<JsonModel> makeNew() {
  return std::make_unique<C>();
}

template <class C, auto From>
JsonModel& fromThunk(JsonModel& object, const Json& map) {
  return From(static_cast<C&>(object), map);
}

// `To` may take a base of C: a few classes share one to-JSON function.
template <class C, auto To>
Json toThunk(const JsonModel& object) {
  return To(static_cast<const C&>(object));
}

template <class C>
std::unique_ptr<JsonModel> ownThunk(const Json& input) {
  return std::make_unique<C>(C::fromJson(input));
}

template <class C, auto From, auto To>
Entry entry(const char* name, const std::type_info* base = nullptr) {
  return Entry{name, &typeid(C), base, &makeNew<C>, &fromThunk<C, From>, &toThunk<C, To>, nullptr};
}

template <class C>
Entry ownEntry(const char* name) {
  return Entry{name, &typeid(C), nullptr, nullptr, nullptr, nullptr, &ownThunk<C>};
}

// The fixed order matters: the list path takes the first acceptable entry.
const std::vector<Entry>& registry() {
  static const std::vector<Entry> kEntries = {
      entry<ChatMessageData, chatMessageDataFromJson, chatMessageDataToJson>(
          "ChatMessageData"),  // 1
      entry<ChatMessageDataTime, chatMessageDataTimeFromJson, chatMessageDataTimeToJson>(
          "ChatMessageDataTime"),  // 2
      entry<ChatMessageDataMessage, chatMessageDataMessageFromJson, chatMessageDataMessageToJson>(
          "ChatMessageDataMessage"),  // 3
      entry<ChatMessageDataBody, chatMessageDataBodyFromJson, chatMessageDataBodyToJson>(
          "ChatMessageDataBody"),  // 4
      entry<GroupMessageData, groupMessageDataFromJson, groupMessageDataToJson>(
          "GroupMessageData"),  // 5
      entry<GroupMessageDataTime, groupMessageDataTimeFromJson, groupMessageDataTimeToJson>(
          "GroupMessageDataTime"),  // 6
      entry<GroupMessageDataMessage, groupMessageDataMessageFromJson,
            groupMessageDataMessageToJson>("GroupMessageDataMessage"),  // 7
      entry<GroupMessageDataBody, groupMessageDataBodyFromJson, groupMessageDataBodyToJson>(
          "GroupMessageDataBody"),  // 8
      entry<RecentConversation, conversationListEntityFromJson, conversationListEntityToJson>(
          "RecentConversation"),  // 9
      entry<ZVMessageModel, messageListEntityFromJson, messageListEntityToJson>(
          "ZVMessageModel"),  // 10
      entry<ExtendMessageEntity, extendMessageEntityFromJson, extendMessageEntityToJson>(
          "ExtendMessageEntity"),                                                 // 11
      entry<LoginEntity, loginEntityFromJson, loginEntityToJson>("LoginEntity"),  // 12
      entry<CheckLoginResult, checkLoginResultFromJson, checkLoginResultToJson>(
          "CheckLoginResult"),                                                            // 13
      entry<RevokeInfo, revokeInfoFromJson, revokeInfoToJson>("RevokeInfo"),              // 14
      entry<UserInfoEntity, userInfoDataFromJson, userInfoDataToJson>("UserInfoEntity"),  // 15
      entry<UserInfoDataUsers, userInfoDataUsersFromJson, userInfoDataUsersToJson>(
          "UserInfoDataUsers"),  // 16
      entry<GroupInfoEntity, groupInfoEntityFromJson, groupInfoEntityToJson>(
          "GroupInfoEntity"),                                                             // 17
      entry<GroupInfoMucs, groupInfoMucsFromJson, groupInfoMucsToJson>("GroupInfoMucs"),  // 18
      entry<UserInfoDbEntity, userInfoDBDataFromJson, userInfoDBDataToJson>(
          "UserInfoDbEntity"),  // 19
      entry<GroupInfoDbEntity, groupInfoDBDataFromJson, groupInfoDBDataToJson>(
          "GroupInfoDbEntity"),  // 20
      entry<IncrementUserEntity, incrementUserEntityFromJson, incrementUserEntityToJson>(
          "IncrementUserEntity"),                                                         // 21
      entry<IncrementUser, incrementUserFromJson, incrementUserToJson>("IncrementUser"),  // 22
      entry<GroupMember, groupMemberFromJson, groupMemberToJson>("GroupMember"),          // 23
      entry<SetGroupCardDataResult, setGroupCardDataFromJson, setGroupCardDataToJson>(
          "SetGroupCardDataResult"),  // 24
      entry<ChatReadFlagEntity, chatReadFlagEntityFromJson, chatReadFlagEntityToJson>(
          "ChatReadFlagEntity"),  // 25
      entry<GroupReadMarkEntity, groupReadMarkEntityFromJson, groupReadMarkEntityToJson>(
          "GroupReadMarkEntity"),  // 26
      entry<OpsUserInfoEntity, leadInfoEntityFromJson, leadInfoEntityToJson>(
          "OpsUserInfoEntity"),                            // 27
      ownEntry<ClientConfigResult>("ClientConfigResult"),  // 28
      ownEntry<ClientConfigData>("ClientConfigData"),      // 29
      entry<SearchResponseEntity, searchResponseEntityFromJson, searchResponseEntityToJson>(
          "SearchResponseEntity"),  // 30
      entry<PushSettingResponse, pushSettingFromJson, pushSettingToJson>(
          "PushSettingResponse"),                                                 // 31
      entry<MomentTopic, momentTopicFromJson, momentTopicToJson>("MomentTopic"),  // 32
      entry<MomentTag, momentTagFromJson, momentTagToJson>("MomentTag"),          // 33
      entry<MomentHotTopEntity, momentHotTopEntityFromJson, momentHotTopEntityToJson>(
          "MomentHotTopEntity"),  // 34
      entry<MomentHotTopRows, momentHotTopRowsFromJson, momentHotTopRowsToJson>(
          "MomentHotTopRows"),  // 35
      entry<MomentCircleEntity, momentCircleEntityFromJson, momentCircleEntityToJson>(
          "MomentCircleEntity"),  // 36
      entry<MomentCircleDeletePost, momentCircleDeletePostFromJson, momentCircleDeletePostToJson>(
          "MomentCircleDeletePost", &typeid(MomentDeleteItem)),  // 37
      entry<MomentCircleNewPost, momentCircleNewPostFromJson, momentCircleNewPostToJson>(
          "MomentCircleNewPost"),  // 38
      entry<MomentCircleNewPostContent, momentCircleNewPostContentFromJson,
            momentCircleNewPostContentToJson>("MomentCircleNewPostContent"),  // 39
      entry<MomentCircleNewPostContentImgList, momentCircleNewPostContentImgListFromJson,
            momentCircleNewPostContentImgListToJson>("MomentCircleNewPostContentImgList"),  // 40
      entry<MomentAnonymousEntity, momentAnonymousEntityFromJson, momentAnonymousEntityToJson>(
          "MomentAnonymousEntity"),  // 41
      entry<MomentSendEntity, momentSendEntityFromJson, momentSendEntityToJson>(
          "MomentSendEntity"),  // 42
      entry<MomentLikeEntity, momentLikeEntityFromJson, momentLikeEntityToJson>(
          "MomentLikeEntity"),  // 43
      entry<MomentCommentEntity, momentCommentEntityFromJson, momentCommentEntityToJson>(
          "MomentCommentEntity"),  // 44
      entry<MomentMyReplyEntity, momentMyReplyEntityFromJson, momentMyReplyEntityToJson>(
          "MomentMyReplyEntity"),  // 45
      entry<MomentMyReplyDeleteComments, momentMyReplyDeleteCommentsFromJson,
            momentCircleDeletePostToJson>("MomentMyReplyDeleteComments",
                                          &typeid(MomentDeleteItem)),  // 46
      entry<MomentMyReplyNewComment, momentMyReplyNewCommentFromJson,
            momentMyReplyNewCommentToJson>("MomentMyReplyNewComment",
                                           &typeid(MomentBaseItem)),  // 47
      entry<MomentListItemDBEntity, momentListItemFromJson, momentListItemToJson>(
          "MomentListItemDBEntity"),  // 48
      entry<MomentAtMeEntity, momentAtMeEntityFromJson, momentAtMeEntityToJson>(
          "MomentAtMeEntity"),  // 49
      entry<MomentAtMeDeleteAtList, momentAtMeDeleteAtListFromJson, momentAtMeDeleteAtListToJson>(
          "MomentAtMeDeleteAtList", &typeid(MomentDeleteItem)),  // 50
      entry<MomentAtMeNewAtList, momentAtMeNewAtListFromJson, momentAtMeNewAtListToJson>(
          "MomentAtMeNewAtList", &typeid(MomentBaseItem)),  // 51
      entry<MomentDetailCommentDataEntity, momentDetailCommentDataEntityFromJson,
            momentDetailCommentDataEntityToJson>("MomentDetailCommentDataEntity"),  // 52
      entry<DeleteCommentEntity, deleteCommentEntityFromJson, momentCircleDeletePostToJson>(
          "DeleteCommentEntity", &typeid(MomentDeleteItem)),  // 53
      entry<MomentCommentItemDBEntity, momentCommentItemDBEntityFromJson,
            momentCommentItemDBEntityToJson>("MomentCommentItemDBEntity"),  // 54
      entry<MomentCircleNewPostContentLinkContent, momentCircleNewPostContentLinkContentFromJson,
            momentCircleNewPostContentLinkContentToJson>(
          "MomentCircleNewPostContentLinkContent"),  // 55
      entry<VideoContentEntity, momentCircleNewPostContentVideoContentFromJson,
            momentCircleNewPostContentVideoContentToJson>("VideoContentEntity"),  // 56
      entry<ConverstationRecoderEntity, converstationRecoderInfoDBDataFromJson,
            converstationRecoderInfoDBDataToJson>("ConverstationRecoderEntity"),  // 57
      entry<VideoSettingResult, videoSettingResultFromJson, videoSettingResultToJson>(
          "VideoSettingResult"),  // 58
      entry<DiscoverUnreadResult, discoverUnreadResultFromJson, discoverUnreadResultToJson>(
          "DiscoverUnreadResult"),  // 59
      entry<TodoEnterUnreadResult, todoEnterUnreadResultFromJson, todoEnterUnreadResultToJson>(
          "TodoEnterUnreadResult"),                                                   // 60
      entry<UpdateResult, updateResultFromJson, updateResultToJson>("UpdateResult"),  // 61
      entry<MomentNoticeItem, momentNoticeItemFromJson, momentNoticeItemToJson>(
          "MomentNoticeItem", &typeid(MomentBaseItem)),  // 62
      entry<MomentNoticeConfig, momentNoticeConfigFromJson, momentNoticeConfigToJson>(
          "MomentNoticeConfig"),  // 63
      entry<MomentNoticeListResult, momentNoticeListResultFromJson, momentNoticeListResultToJson>(
          "MomentNoticeListResult"),                                                          // 64
      entry<ClientConfig, clientConfigFromJson, clientConfigToJson>("ClientConfig"),          // 65
      entry<ClientConfigTq, clientConfigTqFromJson, clientConfigTqToJson>("ClientConfigTq"),  // 66
      entry<ClientConfigTqUserRole, clientConfigTqUserRoleFromJson, clientConfigTqUserRoleToJson>(
          "ClientConfigTqUserRole"),  // 67
      entry<VideoDataResponseEntity, videoDataResponseEntityFromJson,
            videoDataResponseEntityToJson>("VideoDataResponseEntity"),  // 68
      entry<VideoDataResponseOriginFileInfo, videoDataResponseOriginFileInfoFromJson,
            videoDataResponseOriginFileInfoToJson>("VideoDataResponseOriginFileInfo"),  // 69
      entry<VideoDataResponseTransFileInfo, videoDataResponseTransFileInfoFromJson,
            videoDataResponseOriginFileInfoToJson>("VideoDataResponseTransFileInfo"),  // 70
      entry<GroupData, groupDataFromJson, groupDataToJson>("GroupData"),               // 71
      entry<MomentChannelEntity, momentChannelEntityFromJson, momentChannelEntityToJson>(
          "MomentChannelEntity"),  // 72
  };
  return kEntries;
}

const Entry* byClass(const std::type_info& type) {
  static const auto kIndex = [] {
    std::unordered_map<std::type_index, const Entry*> index;
    for (const Entry& e : registry()) {
      index.emplace(*e.type, &e);
    }
    return index;
  }();
  auto it = kIndex.find(type);
  return it == kIndex.end() ? nullptr : it->second;
}

std::unique_ptr<JsonModel> build(const Entry& e, const Json& input) {
  if (e.ownCtor) {
    return e.ownCtor(input);
  }
  if (!input.is_object()) {
    throw JsonTypeError(std::string(e.name) + ": expected a map, got " + input.type_name());
  }
  auto object = e.make();
  e.fromJson(*object, input);
  return object;
}

}  // namespace

JsonModel& fillByClass(JsonModel& object, const Json& map) {
  const Entry* e = byClass(typeid(object));
  if (!e || !e->fromJson) {
    return object;
  }
  if (!map.is_object()) {
    throw JsonTypeError(std::string(e->name) + ": expected a map, got " + map.type_name());
  }
  return e->fromJson(object, map);
}

Json writeByClass(const JsonModel& object) {
  const Entry* e = byClass(typeid(object));
  if (!e || !e->toJson) {
    throw JsonTypeError(std::string("no to-JSON function for ") + typeid(object).name());
  }
  return e->toJson(object);
}

std::unique_ptr<JsonModel> makeSingle(const std::type_info& type, const Json& input) {
  // Names are unique and one to one with classes, so matching the class is
  // matching the name.
  const Entry* e = byClass(type);
  if (!e) {
    return nullptr;
  }
  return build(*e, input);
}

std::vector<std::unique_ptr<JsonModel>> makeList(const std::type_info& elem,
                                                 bool exact,
                                                 bool requestIsList,
                                                 const Json& input) {
  const Entry* chosen = nullptr;
  if (requestIsList) {
    const bool anything = !exact && elem == typeid(JsonModel);
    for (const Entry& e : registry()) {
      if (*e.type == elem || (!exact && e.base && *e.base == elem) || anything) {
        chosen = &e;
        break;
      }
    }
  }
  if (!chosen) {
    throw JsonListTypeError();
  }
  std::vector<std::unique_ptr<JsonModel>> out;
  out.reserve(input.size());
  for (const auto& element : input) {
    out.push_back(build(*chosen, element));
  }
  return out;
}

bool isList(const Json& value) {
  return value.is_array();
}

void failAbsent(const std::type_info& type) {
  throw JsonTypeError(std::string("no registered class for ") + type.name());
}

std::vector<std::string> registryNames() {
  std::vector<std::string> names;
  for (const Entry& e : registry()) {
    names.emplace_back(e.name);
  }
  return names;
}

const std::type_info* registeredType(const std::string& name) {
  for (const Entry& e : registry()) {
    if (name == e.name) {
      return e.type;
    }
  }
  return nullptr;
}

}  // namespace json_convert
