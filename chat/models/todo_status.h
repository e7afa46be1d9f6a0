// The todo state of one message, as the server reports it and as
// IM_Message_Todo_V2 keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

class TodoStatus {
 public:
  std::optional<std::string> msgid;
  std::optional<std::string> conversationId;
  std::optional<std::int64_t> deleteStatus;    // 0 live; anything else (or absent) deleted
  std::optional<std::int64_t> completeStatus;  // 1 completed
  std::optional<std::int64_t> source;

  // A server item: "conversationId" comes from its "extendInfo" object, which
  // must be there; a value of another type than stated is an error.
  static TodoStatus fromMap(const Json& item);
  // A row of IM_Message_Todo_V2, columns taken as they are.
  static TodoStatus fromDatabaseMap(const Json& row);
  Json toMap() const;
  std::string toJson() const;
};
