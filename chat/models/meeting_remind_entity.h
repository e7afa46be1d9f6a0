// The content of a meeting reminder (type 257), kept as JSON text in the
// extension data.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class MeetingRemindEntity {
 public:
  MeetingRemindEntity();

  JsonValue keyValues;  // a list of maps; one bubble line per entry of each
  std::optional<std::string> title = std::string();
  std::optional<std::string> url = std::string();
  JsonValue params;  // a map whose "id" is the meeting id

  // A new entity from JSON text; the empty text gives the defaults. Fails on
  // text that is not JSON or not a map, and on values of the wrong kind.
  static MeetingRemindEntity fromJson(const std::string& text);
};
