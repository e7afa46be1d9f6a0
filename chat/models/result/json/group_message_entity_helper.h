#pragma once

#include "models/json_value.h"

class GroupMessageDataTime;
class GroupMessageDataMessage;
class GroupMessageDataBody;
class GroupMessageData;

GroupMessageDataTime& groupMessageDataTimeFromJson(GroupMessageDataTime& data, const Json& json);
Json groupMessageDataTimeToJson(const GroupMessageDataTime& entity);
GroupMessageDataMessage& groupMessageDataMessageFromJson(GroupMessageDataMessage& data,
                                                         const Json& json);
Json groupMessageDataMessageToJson(const GroupMessageDataMessage& entity);
GroupMessageDataBody& groupMessageDataBodyFromJson(GroupMessageDataBody& data, const Json& json);
Json groupMessageDataBodyToJson(const GroupMessageDataBody& entity);
GroupMessageData& groupMessageDataFromJson(GroupMessageData& data, const Json& json);
Json groupMessageDataToJson(const GroupMessageData& entity);
