// A sticker pack offered by the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

// One sticker pack offered by the server.
class ServiceEmotionEntity {
 public:
  std::optional<std::string> pkgid;  // the archive is stored as the identifier and ".zip"
  std::optional<std::string> name;
  std::optional<std::string> file;  // download address of the archive
  std::optional<std::string> desc;
  std::optional<std::string> thumb;
  std::optional<std::string> md5;
  std::optional<std::int64_t> fileSize;
  std::optional<std::int64_t> progress;  // download progress in percent, set by the client
  std::optional<bool> exist;             // set by the client when the pack is present locally
  // A new object from a map.
  static ServiceEmotionEntity fromJson(const Json& json);
  Json toJson() const;
};
