// The JSON of every extended message as the message processors read it, and
// the record written for a combined forward.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/extend_message_entity.h"
#include "models/transpond_message/transpond_extendInfo_entity.h"

class TranspondMessageEntity : public ExtendMessageEntity {
 public:
  std::optional<bool> isNewTranspond;  // a combined-forward record made by this client
  // Address of the uploaded list of forwarded messages, when it was too large
  // to travel inside the record.
  std::optional<std::string> linkUrlTranspond;
  // MD5 of that file, also the local name of the downloaded copy: reduced to
  // a plain name when read.
  std::optional<std::string> fileMD5Transpond;
  std::optional<std::string> descTranspond;  // summary of the forwarded messages
  std::optional<std::string> viewId;         // identifies a record (dashless UUID)
  std::optional<std::vector<TranspondExtendEntity>> extendInfo;

  // Resets the card's fields to their defaults, then reads the record.
  TranspondMessageEntity& fromJson(const Json& json);
  Json toJson() const;
};
