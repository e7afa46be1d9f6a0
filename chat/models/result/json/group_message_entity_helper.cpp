#include "models/result/json/group_message_entity_helper.h"

#include "models/result/group_message_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kGroupMessageDataTimeFields[] = {
    field<GroupMessageDataTime, &GroupMessageDataTime::stime>("stime", Kind::Text),
};
constexpr FieldTable kGroupMessageDataTimeTable{"GroupMessageDataTime",
                                                kGroupMessageDataTimeFields};

constexpr Field kGroupMessageDataMessageFields[] = {
    field<GroupMessageDataMessage, &GroupMessageDataMessage::msecTimes>("msec_times", Kind::Text),
    field<GroupMessageDataMessage, &GroupMessageDataMessage::from>("from", Kind::Text),
    field<GroupMessageDataMessage, &GroupMessageDataMessage::to>("to", Kind::Text),
    field<GroupMessageDataMessage, &GroupMessageDataMessage::realfrom>("realfrom", Kind::Text),
    field<GroupMessageDataMessage, &GroupMessageDataMessage::type>("type", Kind::Text),
    field<GroupMessageDataMessage, &GroupMessageDataMessage::sendjid>("sendjid", Kind::Text),
    field<GroupMessageDataMessage, &GroupMessageDataMessage::clientType>("client_type", Kind::Text),
};
constexpr FieldTable kGroupMessageDataMessageTable{"GroupMessageDataMessage",
                                                   kGroupMessageDataMessageFields};

constexpr Field kGroupMessageDataBodyFields[] = {
    field<GroupMessageDataBody, &GroupMessageDataBody::msgType>("msgType", Kind::Text),
    field<GroupMessageDataBody, &GroupMessageDataBody::id>("id", Kind::Text),
    field<GroupMessageDataBody, &GroupMessageDataBody::content>("content", Kind::Text),
    field<GroupMessageDataBody, &GroupMessageDataBody::extendInfo>("extendInfo", Kind::Text),
    field<GroupMessageDataBody, &GroupMessageDataBody::backupinfo>("backupinfo", Kind::Text),
    field<GroupMessageDataBody, &GroupMessageDataBody::maType>("maType", Kind::Text),
};
constexpr FieldTable kGroupMessageDataBodyTable{"GroupMessageDataBody",
                                                kGroupMessageDataBodyFields};

constexpr Field kGroupMessageDataFields[] = {
    field<GroupMessageData, &GroupMessageData::nick>("nick", Kind::Text),
    field<GroupMessageData, &GroupMessageData::t>("t", Kind::LenientReal),
    field<GroupMessageData, &GroupMessageData::host>("host", Kind::Text),
    field<GroupMessageData, &GroupMessageData::muc>("muc", Kind::Text),
    field<GroupMessageData, &GroupMessageData::time>("time", Kind::Object),
    field<GroupMessageData, &GroupMessageData::message>("message", Kind::Object),
    field<GroupMessageData, &GroupMessageData::body>("body", Kind::Object),
};
constexpr FieldTable kGroupMessageDataTable{"GroupMessageData", kGroupMessageDataFields};

}  // namespace

GroupMessageDataTime& groupMessageDataTimeFromJson(GroupMessageDataTime& data, const Json& json) {
  readFields(&data, kGroupMessageDataTimeTable, json);
  return data;
}

Json groupMessageDataTimeToJson(const GroupMessageDataTime& entity) {
  return writeFields(&entity, kGroupMessageDataTimeTable);
}

GroupMessageDataMessage& groupMessageDataMessageFromJson(GroupMessageDataMessage& data,
                                                         const Json& json) {
  readFields(&data, kGroupMessageDataMessageTable, json);
  return data;
}

Json groupMessageDataMessageToJson(const GroupMessageDataMessage& entity) {
  return writeFields(&entity, kGroupMessageDataMessageTable);
}

GroupMessageDataBody& groupMessageDataBodyFromJson(GroupMessageDataBody& data, const Json& json) {
  readFields(&data, kGroupMessageDataBodyTable, json);
  return data;
}

Json groupMessageDataBodyToJson(const GroupMessageDataBody& entity) {
  return writeFields(&entity, kGroupMessageDataBodyTable);
}

GroupMessageData& groupMessageDataFromJson(GroupMessageData& data, const Json& json) {
  readFields(&data, kGroupMessageDataTable, json);
  return data;
}

Json groupMessageDataToJson(const GroupMessageData& entity) {
  return writeFields(&entity, kGroupMessageDataTable);
}
