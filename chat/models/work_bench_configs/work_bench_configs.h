// One group of workbench entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json_value.h"
#include "models/work_bench_configs/todoConfigData.h"

class WorkBenchConfigs {
 public:
  std::optional<std::int64_t> id;
  std::optional<std::string> category;                  // the group's title
  std::optional<std::int64_t> categorySort;             // 1 marks the group of common entries
  std::optional<std::vector<TodoConfigData>> children;  // in display order
  // A new object from a map; "children" as a list of entry maps.
  static WorkBenchConfigs fromJson(const Json& json);
  // "children" is null when the group has none.
  Json toJson() const;
};
