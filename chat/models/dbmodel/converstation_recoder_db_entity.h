// A hit of the chat-record search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

// One hit of the chat-record search.
class ConverstationRecoderEntity : public JsonConvert<ConverstationRecoderEntity> {
 public:
  std::optional<std::string> xmppid;  // the conversation id
  std::optional<std::string> name;    // the sender's name
  std::optional<std::string> content;
  std::optional<std::int64_t> status;
  std::optional<std::int64_t> direction;
  std::optional<std::int64_t> readFlag;
  std::optional<std::string> lastUpdateTime;  // milliseconds as decimal text
  std::optional<std::string> headsrc;
  std::optional<std::string> mFrom;
  std::optional<std::int64_t> type;
  std::optional<std::string> extendFlag;
  std::optional<std::string> msgid;
  std::optional<std::string> extendInfo;
  std::optional<std::string> realjid;
  std::optional<std::string> mTo;
  std::optional<std::int64_t> chatType;  // 1 group
  std::optional<std::string> userid;
  std::optional<std::string> lable;  // the conversation's display name
};

ConverstationRecoderEntity& converstationRecoderInfoDBDataFromJson(ConverstationRecoderEntity& data,
                                                                   const Json& json);
Json converstationRecoderInfoDBDataToJson(const ConverstationRecoderEntity& entity);
