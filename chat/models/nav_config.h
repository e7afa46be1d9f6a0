// The navigation document: where the servers are. Every member is optional; a
// member that is present must have its type, or the whole document is refused.
#pragma once

#include "models/launch_ad_data.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

struct PublicKey {
  std::optional<QString> rsaPubKeyShortkey, rsaPubKeyFullkey, pubKeyFullkey, pubKeyShortkey;
};

struct ImConfig {
  std::optional<QString> foundConfigUrl;
  std::optional<QString> mail;
  std::optional<bool> showOa;
  std::optional<QString> uploadLog;
  std::optional<std::int64_t> rsaEncodeType;
};

struct Tip {
  std::optional<QString> loginFail;
};

struct Threshold {
  std::optional<std::int64_t> messageForward;
  std::optional<std::int64_t> codeMessage;
};

struct Baseaddess {
  std::optional<QString> domain, shareurl, httpurl, leaderurl, domainhost, socketurl, javaurl,
      pubkey, fileurl, mobileurl, host;
  std::optional<std::int64_t> port;
};

struct Ability {
  std::optional<QString> newSearchurl;
};

struct NavConfig {
  std::optional<PublicKey> publicKey;
  std::optional<ImConfig> imConfig;
  std::optional<Tip> tip;
  std::optional<Threshold> threshold;
  std::optional<Baseaddess> baseaddess;
  std::optional<Ability> ability;
  std::optional<LaunchAdData> launchAdData;
  std::optional<QStringList> debugPersonnel;

  // Throws nlohmann::json::type_error for a non-object document or a member
  // of the wrong type.
  static NavConfig fromJson(const nlohmann::ordered_json& doc);
};
