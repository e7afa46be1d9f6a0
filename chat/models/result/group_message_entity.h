// The server's history of groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class GroupMessageDataTime : public JsonConvert<GroupMessageDataTime> {
 public:
  std::optional<std::string> stime;  // ISO 8601 date-time
};

class GroupMessageDataMessage : public JsonConvert<GroupMessageDataMessage> {
 public:
  std::optional<std::string> msecTimes;
  std::optional<std::string> from;
  std::optional<std::string> to;        // the group's JID
  std::optional<std::string> realfrom;  // the real sender's JID
  std::optional<std::string> type;
  std::optional<std::string> sendjid;  // the sender's JID as stored
  std::optional<std::string> clientType;
};

class GroupMessageDataBody : public JsonConvert<GroupMessageDataBody> {
 public:
  std::optional<std::string> msgType;
  std::optional<std::string> id;
  std::optional<std::string> content;
  std::optional<std::string> extendInfo;
  std::optional<std::string> backupinfo;
  std::optional<std::string> maType;
};

// One entry of the server's history of a group; its whole JSON text is what the message store keeps
// as the raw message.
class GroupMessageData : public JsonConvert<GroupMessageData> {
 public:
  std::optional<std::string> nick;
  std::optional<double> t;
  std::optional<std::string> host;
  std::optional<std::string> muc;
  std::optional<GroupMessageDataTime> time;
  std::optional<GroupMessageDataMessage> message;
  std::optional<GroupMessageDataBody> body;
};
