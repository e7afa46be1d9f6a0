// A message row of the chat-record screens, made from one database row.
#pragma once

#include "models/json_value.h"
#include "provider/dialogue_provider.h"

class LocalSearchResult : public DialogueProvider {
 public:
  // From a row keyed by column name: "type", "msgid", "xmppid", "m_from",
  // "last_update_time" and "content" are required; "direction", "status" (1),
  // "read_flag", "name", "headsrc", "extend_info" and "backup_info" fall back
  // when absent or null. Attaches the video body of type 32 and the https file
  // body of type 5 from "extend_info" (which must then be valid JSON).
  static LocalSearchResult fromJson(const Json& row);
};
