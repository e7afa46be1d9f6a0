// The signature presets the server offers.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

// One quick signature: a short icon text and the words under it.
class PersonalMood {
 public:
  std::optional<std::string> icon;
  std::optional<std::string> text;
  // A new object from a map; both keys exact text, a missing one null.
  static PersonalMood fromJson(const Json& json);
};
