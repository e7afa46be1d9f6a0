// One group of the my-groups list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

class MyGroupManageData {
 public:
  std::optional<std::string> mucName;   // group JID
  std::optional<std::string> showName;  // group name; the screen shows mucName when empty
  std::optional<std::string> mucPic;
  std::optional<std::string> content;  // a text shown with the group
  bool isUndisturb = false;            // set by the my-groups screen
  std::optional<std::int64_t> time;    // last activity, milliseconds
  // A new object from a map: texts and the time exact, the flag false when missing.
  static MyGroupManageData fromJson(const Json& json);
  Json toJson() const;
};
