// One favourite of the user's: a message as the favourites keep it, made from
// a message row's map (or the server's favourites list) and sent as the record
// of "/favourite/new.belmo".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

class CollectionMessage {
 public:
  std::optional<std::int64_t> id = 0;
  std::optional<std::int64_t> type = 1;
  std::optional<std::string> msgid;
  std::optional<std::string> xmppid;
  std::optional<std::string> mFrom;
  std::optional<std::string> name;
  std::optional<std::string> headsrc;
  std::optional<std::int64_t> lastUpdateTime;
  std::optional<std::string> content;
  std::optional<std::string> extendInfo;
  std::optional<std::int64_t> collectionDate = 0;  // ms since 1970
  std::optional<std::int64_t> platform = 0;
  std::optional<double> progress;
  std::optional<std::int64_t> conversationType = 0;

  // Reads the 14 keys; a value of an unusable type is taken as absent, and
  // "id", "type", "collectionDate", "platform" and "conversationType" then
  // fall back to 0, 1, 0, 0 and 0. `map` must be a map.
  static CollectionMessage fromJson(const Json& map);
  // The 14 keys in the order above, absent ones as null.
  Json toJson() const;
};
