// An unread counter of a todo entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"

class TodoEnterUnreadResult : public JsonConvert<TodoEnterUnreadResult> {
 public:
  std::optional<std::int64_t> unreadNum;
  std::optional<std::string> key;  // which counter: "todo_today", "todo_all"
};

TodoEnterUnreadResult& todoEnterUnreadResultFromJson(TodoEnterUnreadResult& data, const Json& json);
Json todoEnterUnreadResultToJson(const TodoEnterUnreadResult& entity);
