// The server's state of the user's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"

// One item of a settings family.
class Infos {
 public:
  std::optional<std::string> subkey;
  std::optional<std::string> configinfo;  // the item's value
  std::optional<std::int64_t> isdel;      // set when the item was removed
  // A new object from a map.
  static Infos fromJson(const Json& json);
  Json toJson() const;
};

// One settings family.
class ClientConfigInfos {
 public:
  std::optional<std::string> key;
  std::optional<std::vector<Infos>> infos;
  // A new object from a map.
  static ClientConfigInfos fromJson(const Json& json);
  Json toJson() const;
};

// The data of the server's reply to a settings change or fetch. Made by its own constructor, not
// through JsonConvert.
class ClientConfigResult : public JsonModel {
 public:
  std::optional<std::int64_t> version;  // the configuration version
  std::optional<std::vector<ClientConfigInfos>> clientConfigInfos;
  // A new object from a map.
  static ClientConfigResult fromJson(const Json& json);
  Json toJson() const;
};
