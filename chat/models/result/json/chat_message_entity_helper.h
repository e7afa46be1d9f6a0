#pragma once

#include "models/json_value.h"

class ChatMessageDataTime;
class ChatMessageDataMessage;
class ChatMessageDataBody;
class ChatMessageData;

ChatMessageDataTime& chatMessageDataTimeFromJson(ChatMessageDataTime& data, const Json& json);
Json chatMessageDataTimeToJson(const ChatMessageDataTime& entity);
ChatMessageDataMessage& chatMessageDataMessageFromJson(ChatMessageDataMessage& data,
                                                       const Json& json);
Json chatMessageDataMessageToJson(const ChatMessageDataMessage& entity);
ChatMessageDataBody& chatMessageDataBodyFromJson(ChatMessageDataBody& data, const Json& json);
Json chatMessageDataBodyToJson(const ChatMessageDataBody& entity);
ChatMessageData& chatMessageDataFromJson(ChatMessageData& data, const Json& json);
Json chatMessageDataToJson(const ChatMessageData& entity);
