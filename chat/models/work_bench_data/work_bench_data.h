// A group of the desktop workbench.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json_value.h"
#include "models/work_bench_data/member.h"

// One group of the desktop workbench's side bar.
class WorkBenchData {
 public:
  std::optional<std::string> groupName;
  std::optional<std::int64_t> groupId;
  std::optional<std::vector<Member>> members;
  std::optional<std::string> groupIcon;
  // A new object from a map.
  static WorkBenchData fromJson(const Json& json);
  Json toJson() const;
};
