// The client configuration document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/error_report/error_report_config.h"
#include "models/result/json/base/json_convert_content.h"

// A special identity under which listed users may post anonymously to the moments feed.
class ClientConfigTqUserRole : public JsonConvert<ClientConfigTqUserRole> {
 public:
  std::optional<std::string> name;                // the identity's alias
  std::optional<std::string> portrait;            // address of the identity's picture
  std::optional<std::vector<std::string>> users;  // full JIDs of the users who may post under it
};

// The moments-feed settings of the client configuration.
class ClientConfigTq : public JsonConvert<ClientConfigTq> {
 public:
  std::optional<std::int64_t> invalid;
  std::optional<std::string> circleHeronTip;  // tip shown on the moments posting page
  std::optional<bool> forceCircleChannel;     // a moments post must name a channel
  std::optional<std::vector<std::string>> invalidUser;
  std::optional<std::vector<ClientConfigTqUserRole>> userRole;
};

// The client configuration document that the server hands out after login; it is kept as the JSON
// text of its to-JSON and read back into an equal object.
class ClientConfig : public JsonConvert<ClientConfig> {
 public:
  std::optional<std::string> calendarUrl;
  std::optional<std::string> calendarNewUrl;
  std::optional<std::string> todoListUrl;
  std::optional<std::string> todoCreateUrl;
  std::optional<std::string> mobileApproveListUrl;
  std::optional<std::string> mobileTodoProjectUrl;
  std::optional<std::string> notepadListUrl;
  std::optional<bool> useRnAccessCode = false;
  std::optional<ClientConfigTq> tq;
  std::optional<ErrorReportConfig> errorReport;  // read and written by its own fromMap and toMap
  std::optional<std::vector<std::string>> cricleSpecialDeps;  // department paths ending in "/"
};

ClientConfigTqUserRole& clientConfigTqUserRoleFromJson(ClientConfigTqUserRole& data,
                                                       const Json& json);
Json clientConfigTqUserRoleToJson(const ClientConfigTqUserRole& entity);
ClientConfigTq& clientConfigTqFromJson(ClientConfigTq& data, const Json& json);
Json clientConfigTqToJson(const ClientConfigTq& entity);
ClientConfig& clientConfigFromJson(ClientConfig& data, const Json& json);
Json clientConfigToJson(const ClientConfig& entity);
