// A tab of the desktop workbench.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

// One tab of the desktop workbench's title bar.
class WorkBenchTitleData {
 public:
  std::optional<std::string> title;
  std::optional<std::string> url;      // absent for the first tab
  std::optional<std::int64_t> pageId;  // the in-app web view that shows the page
  std::optional<bool> canClose;
  Json toJson() const;
};
