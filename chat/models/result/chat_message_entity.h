// The server's history of single chats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class ChatMessageDataTime : public JsonConvert<ChatMessageDataTime> {
 public:
  std::optional<std::string> stamp;  // ISO 8601 date-time
};

class ChatMessageDataMessage : public JsonConvert<ChatMessageDataMessage> {
 public:
  std::optional<std::string> clientVer;
  std::optional<std::string> msecTimes;  // milliseconds since 1970 as text
  std::optional<std::string> from;       // full JID, possibly with a resource
  std::optional<std::string> to;
  std::optional<std::string> clientType;  // such as "ClientTypeMac"
  std::optional<std::string> type;
};

class ChatMessageDataBody : public JsonConvert<ChatMessageDataBody> {
 public:
  std::optional<std::string> msgType;  // the message type as text
  std::optional<std::string> id;       // the message id
  std::optional<std::string> content;
  std::optional<std::string> extendInfo;
};

// One entry of the server's history of a single chat; its whole JSON text is what the message store
// keeps as the raw message.
class ChatMessageData : public JsonConvert<ChatMessageData> {
 public:
  std::optional<std::string> fromHost;
  std::optional<std::string> toHost;
  std::optional<std::int64_t> t;
  std::optional<std::string> from;
  std::optional<ChatMessageDataTime> time;
  std::optional<std::string> to;
  std::optional<ChatMessageDataMessage> message;
  std::optional<ChatMessageDataBody> body;
  std::optional<std::int64_t> readFlag;
};
