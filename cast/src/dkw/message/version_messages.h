// The configuration centre's answers to the version check and to the company token.
#pragma once

#include <cstdint>
#include <string>

#include "dkw/message/envelopes.h"

namespace lumora::message {

class VersionInfoData : public ComplexField {
 public:
  DKW_FIELD(std::string, version_int, true)
  DKW_FIELD(std::string, url, true)
  DKW_FIELD(int32_t, insid, false)
  DKW_FIELD(std::string, md5, true)
  DKW_FIELD(std::string, config, false)
};

class CheckUpdateRespData : public ComplexField {
 public:
  DKW_FIELD(int32_t, latest, true)
  DKW_FIELD(VersionInfoData, version_info, false)
};

class CheckUpdateRespMessage : public HttpResp {
 public:
  DKW_FIELD(CheckUpdateRespData, data, true)

  using HttpResp::Deserialize;
  // The generic parse lets an optional nested object fail quietly; a version record that is
  // sent but incomplete (no download url, say) would then read as "update, nowhere to get it",
  // so the reply fails as a whole instead.
  bool Deserialize(const Json::Value& in, std::string& error) override;
};

class TokenInfoData : public ComplexField {
 public:
  DKW_FIELD(std::string, sign, true)
  DKW_FIELD(int32_t, rest, true)
};

class GetCorpTokenRespData : public ComplexField {
 public:
  DKW_FIELD(std::string, corp_token, true)
  DKW_FIELD(TokenInfoData, token, false)
};

class GetCorpTokenRespMessage : public HttpResp {
 public:
  DKW_FIELD(GetCorpTokenRespData, data, false)
};

}  // namespace lumora::message
