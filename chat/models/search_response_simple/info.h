// One entry of the search results.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/json_value.h"

class ConverstationRecoderEntity;

class Info {
 public:
  std::optional<std::string> content;  // second line: description or matching members
  std::optional<std::string> icon;
  std::optional<std::string> label;  // a group's name
  std::optional<std::string> name;   // a user's name
  std::optional<std::string> pinyin;
  std::optional<std::string> zorviname;  // chat id of the entry
  std::optional<std::string> uri;        // the user's or group's JID
  std::optional<std::vector<std::string>> hit;
  std::optional<std::int64_t> todoType;
  std::optional<std::string> groupId;      // the section's id
  std::optional<std::string> groupLabel;   // the section's title
  std::optional<std::int64_t> resultType;  // 1 contact, 6 group, 8 chat record
  // The hit of a chat-record entry; memory only.
  std::shared_ptr<ConverstationRecoderEntity> recoderEntity;

  // Strict kinds: texts must be text, "hit" a list, the integers integers
  // (each may be null); anything else fails.
  static Info fromJson(const Json& map);
  Json toJson() const;
  // A copy with the given values replaced; every other field copied.
  Info copyWith(std::optional<std::string> groupId = std::nullopt,
                std::optional<std::string> groupLabel = std::nullopt,
                std::optional<std::int64_t> resultType = std::nullopt,
                std::optional<std::vector<std::string>> hit = std::nullopt,
                std::optional<std::string> zorviname = std::nullopt) const;
};
