#include "models/result/json/chat_message_entity_helper.h"

#include "models/result/chat_message_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kChatMessageDataTimeFields[] = {
    field<ChatMessageDataTime, &ChatMessageDataTime::stamp>("stamp", Kind::Text),
};
constexpr FieldTable kChatMessageDataTimeTable{"ChatMessageDataTime", kChatMessageDataTimeFields};

constexpr Field kChatMessageDataMessageFields[] = {
    field<ChatMessageDataMessage, &ChatMessageDataMessage::clientVer>("client_ver", Kind::Text),
    field<ChatMessageDataMessage, &ChatMessageDataMessage::msecTimes>("msec_times", Kind::Text),
    field<ChatMessageDataMessage, &ChatMessageDataMessage::from>("from", Kind::Text),
    field<ChatMessageDataMessage, &ChatMessageDataMessage::to>("to", Kind::Text),
    field<ChatMessageDataMessage, &ChatMessageDataMessage::clientType>("client_type", Kind::Text),
    field<ChatMessageDataMessage, &ChatMessageDataMessage::type>("type", Kind::Text),
};
constexpr FieldTable kChatMessageDataMessageTable{"ChatMessageDataMessage",
                                                  kChatMessageDataMessageFields};

constexpr Field kChatMessageDataBodyFields[] = {
    field<ChatMessageDataBody, &ChatMessageDataBody::msgType>("msgType", Kind::Text),
    field<ChatMessageDataBody, &ChatMessageDataBody::id>("id", Kind::Text),
    field<ChatMessageDataBody, &ChatMessageDataBody::content>("content", Kind::Text),
    field<ChatMessageDataBody, &ChatMessageDataBody::extendInfo>("extendInfo", Kind::Text),
};
constexpr FieldTable kChatMessageDataBodyTable{"ChatMessageDataBody", kChatMessageDataBodyFields};

constexpr Field kChatMessageDataFields[] = {
    field<ChatMessageData, &ChatMessageData::fromHost>("from_host", Kind::Text),
    field<ChatMessageData, &ChatMessageData::toHost>("to_host", Kind::Text),
    field<ChatMessageData, &ChatMessageData::t>("t", Kind::LenientInt),
    field<ChatMessageData, &ChatMessageData::from>("from", Kind::Text),
    field<ChatMessageData, &ChatMessageData::time>("time", Kind::Object),
    field<ChatMessageData, &ChatMessageData::to>("to", Kind::Text),
    field<ChatMessageData, &ChatMessageData::message>("message", Kind::Object),
    field<ChatMessageData, &ChatMessageData::body>("body", Kind::Object),
    field<ChatMessageData, &ChatMessageData::readFlag>("read_flag", Kind::LenientInt),
};
constexpr FieldTable kChatMessageDataTable{"ChatMessageData", kChatMessageDataFields};

}  // namespace

ChatMessageDataTime& chatMessageDataTimeFromJson(ChatMessageDataTime& data, const Json& json) {
  readFields(&data, kChatMessageDataTimeTable, json);
  return data;
}

Json chatMessageDataTimeToJson(const ChatMessageDataTime& entity) {
  return writeFields(&entity, kChatMessageDataTimeTable);
}

ChatMessageDataMessage& chatMessageDataMessageFromJson(ChatMessageDataMessage& data,
                                                       const Json& json) {
  readFields(&data, kChatMessageDataMessageTable, json);
  return data;
}

Json chatMessageDataMessageToJson(const ChatMessageDataMessage& entity) {
  return writeFields(&entity, kChatMessageDataMessageTable);
}

ChatMessageDataBody& chatMessageDataBodyFromJson(ChatMessageDataBody& data, const Json& json) {
  readFields(&data, kChatMessageDataBodyTable, json);
  return data;
}

Json chatMessageDataBodyToJson(const ChatMessageDataBody& entity) {
  return writeFields(&entity, kChatMessageDataBodyTable);
}

ChatMessageData& chatMessageDataFromJson(ChatMessageData& data, const Json& json) {
  readFields(&data, kChatMessageDataTable, json);
  return data;
}

Json chatMessageDataToJson(const ChatMessageData& entity) {
  return writeFields(&entity, kChatMessageDataTable);
}
