// Workbench entries and their badges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_value.h"

// One workbench entry as the server configures it.
class TodoConfigData {
 public:
  std::optional<std::int64_t> id;
  std::optional<std::string> entranceName;
  std::optional<std::int64_t> categoryId;
  std::optional<std::string> category;
  std::optional<std::int64_t> categorySort;
  std::optional<bool> defaultActiveFlag;
  std::optional<std::int64_t> sortNum;
  std::optional<std::int64_t> categorySite;
  std::optional<std::string> showIcon;
  std::optional<std::string> linkUrl;
  std::optional<std::string> newLinkUrl;
  std::optional<std::string> redDotUrl;  // the empty text when the entry has no badge
  std::optional<bool> status;
  std::optional<bool> controlRangeFlag;
  JsonValue whiteList;
  std::optional<std::string> extent;
  // A new object from a map.
  static TodoConfigData fromJson(const Json& json);
  Json toJson() const;
  // Value equality over the to-JSON maps, compared deeply.
  bool operator==(const TodoConfigData& other) const;
  // The exclusive or of the hash codes of all sixteen fields.
  std::size_t hashCode() const;
};

// The badge of one workbench entry that has a badge address.
class TodoBageData {
 public:
  std::optional<std::int64_t> id;
  std::optional<std::string> entranceName;
  std::optional<std::string> redDotUrl;  // address that answers the badge count
  std::optional<std::string> linkUrl;
  std::optional<std::string> newLinkUrl;
  std::optional<std::int64_t> bageCount;
  // A new object from a map.
  static TodoBageData fromJson(const Json& json);
  Json toJson() const;
  TodoBageData copyWith() const { return *this; }
  bool operator==(const TodoBageData& other) const;
  std::size_t hashCode() const;
};
