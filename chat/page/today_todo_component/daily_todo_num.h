// The open to-do tasks by kind, as the server's to-do counter answers them; the payload of
// "get_todo_update_item_num".
#pragma once

#include "models/json_value.h"

#include <cstdint>

struct DailyTodoNum {
  std::int64_t all = 0;
  std::int64_t approval = 0;
  std::int64_t project = 0;
  std::int64_t daily = 0;

  // The four counters of a reply's data; an absent or null key counts 0, any other
  // non-integer value is an error (std::runtime_error).
  static DailyTodoNum fromJson(const Json& data);
  // "all", "approval", "project", "daily", in that order.
  Json toJson() const;

  bool operator==(const DailyTodoNum&) const = default;
};
