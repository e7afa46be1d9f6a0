// The description of a revoked message, kept as JSON text in the revoke
// model's extension data and sent inside the revoke message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class RevokeInfo : public JsonConvert<RevokeInfo> {
 public:
  std::optional<std::string> fromId;           // bare JID of the revoked message's sender
  std::optional<std::string> message;          // notice text
  std::optional<std::string> originalMessage;  // content, only for a text message
  std::optional<std::string> messageId;
  std::optional<std::int64_t> msgType;
  std::optional<std::int64_t> fromPlat;
};

RevokeInfo& revokeInfoFromJson(RevokeInfo& data, const Json& json);
Json revokeInfoToJson(const RevokeInfo& entity);
