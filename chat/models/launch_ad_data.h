// The launch-ad record: it arrives in the navigation document and a copy with
// its local display state is kept in the common preference "launch_data".
#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

struct ShowCountInterval {
  std::optional<QString> interval;
  std::optional<std::int64_t> maxShowCount;
};

struct Status {
  std::optional<std::int64_t> lastShownTimestamp;
  std::optional<std::int64_t> shownCount;
};

struct LaunchAdData {
  std::optional<QString> identifer;
  std::optional<std::int64_t> duration;
  std::optional<ShowCountInterval> showCountInterval;
  std::optional<QString> imageUrl;
  std::optional<bool> showDefaultImage;
  std::optional<Status> status;

  // From a decoded object. Members of the wrong type throw
  // nlohmann::json::type_error; absent or null members stay none.
  static LaunchAdData fromJson(const nlohmann::ordered_json& map);
  // From JSON text (decoded to an object first); throws on bad text.
  static LaunchAdData fromJsonText(const QString& text);
  // The record as JSON text, nested records as objects.
  QString toJsonText() const;
  nlohmann::ordered_json toJson() const;
};
