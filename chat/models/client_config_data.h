// A change of the user's server-side settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

// One item of a batch change.
class BatchProcess {
 public:
  std::optional<std::string> key;
  std::optional<std::string> subkey;
  std::optional<std::string> value;
  // A new object from a map.
  static BatchProcess fromJson(const Json& json);
  Json toJson() const;
};

// The value of a stick-to-top change.
class TopInfo {
 public:
  std::optional<std::string> topType;   // "1" stick, "0" unstick
  std::optional<std::string> chatType;  // the conversation's chat type as decimal text
  // A new object from a map.
  static TopInfo fromJson(const Json& json);
  Json toJson() const;
};

// One change of the user's server-side settings, sent by the client. Made by its own constructor,
// not through JsonConvert.
class ClientConfigData : public JsonModel {
 public:
  std::optional<std::string> username;
  std::optional<std::string> host;
  std::optional<std::string> key;  // the setting's family
  std::optional<std::string> subkey;
  std::optional<std::string> value;
  std::optional<std::string> operatePlat;  // "Mac"
  std::optional<std::int64_t> type;        // 1 set or add, 2 remove
  std::optional<std::int64_t> version;     // sent only with batch removals
  std::optional<std::string> resource;
  std::optional<std::vector<BatchProcess>> batchProcess;
  std::optional<std::vector<TopInfo>> topInfo;
  // A new object from a map.
  static ClientConfigData fromJson(const Json& json);
  Json toJson() const;
};
