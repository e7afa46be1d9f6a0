// The error-reporting section of the client configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json_value.h"

// Error-reporting settings for every user.
class DefaultConfig {
 public:
  std::optional<std::int64_t> logLevel;  // logging level; the client uses 800 when it is missing
  std::optional<double> samplingRate;    // sampling rate; the client uses 1.0 when it is missing
  // A new object from a map.
  static DefaultConfig fromMap(const Json& json);
  Json toMap() const;
  // The JSON text of toMap.
  std::string toJson() const;
};

// Error-reporting settings for one user.
class Vipuser {
 public:
  std::optional<std::string> username;  // compared with the signed-in user's name
  std::optional<std::int64_t> logLevel;
  std::optional<double> samplingRate;
  // A new object from a map.
  static Vipuser fromMap(const Json& json);
  Json toMap() const;
  std::string toJson() const;
};

// The error-reporting section of the client configuration.
class ErrorReportConfig {
 public:
  std::optional<std::vector<Vipuser>> vipusers;
  std::optional<std::string> serverIos;
  std::optional<std::string>
      serverMacos;  // this client's endpoint; empty: the built-in endpoint setting
  std::optional<std::string> serverAndroid;
  std::optional<std::string> serverWindows;
  std::optional<DefaultConfig> defaultConfig;
  // A new object from a map.
  static ErrorReportConfig fromMap(const Json& json);
  Json toMap() const;
  std::string toJson() const;
};
