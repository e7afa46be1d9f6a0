// The configuration centre's request (also used by the version check and the company token)
// and the classes of its pull reply.
#pragma once

#include <cstdint>
#include <string>

#include "dkw/message/envelopes.h"
#include "dkw/message/special_fields.h"

namespace lumora::message {

class ConfigCenterReqMessage : public HttpMessage {
 public:
  ConfigCenterReqMessage() { Initlize(); }
  // POST; the caller sets the whole address.
  void Initlize() override { method = "POST"; }
  DKW_FIELD(std::string, corpid, false)
  DKW_FIELD(std::string, userid, false)
  DKW_FIELD(int32_t, version, true)
  DKW_FIELD(int32_t, seq, true)
  DKW_FIELD(std::string, ticket, true)
};

class ConfigCenterDoMainData : public ComplexField {
 public:
  ConfigCenterDoMainData() { Initlize(); }
  DKW_FIELD(std::string, account, true)
  DKW_FIELD(std::string, conn, true)
  DKW_FIELD(std::string, conn_cmd, true)
  DKW_FIELD(std::string, file, true)
  DKW_FIELD(std::string, console, false)
  DKW_FIELD(std::string, netinfo, false)
};

// Carried as JSON text inside the string "config".
class ConfigCenterCommonConfigData : public ComplexStrField {
 public:
  ConfigCenterCommonConfigData() { Initlize(); }
  DKW_FIELD(int32_t, cast_solution, false)
  DKW_FIELD(int32_t, airplay_available, false)
  DKW_FIELD(int32_t, dlna_available, false)
  DKW_FIELD(int32_t, mavix_available, false)
  DKW_FIELD(int32_t, end_log_report, false)
  DKW_FIELD(int32_t, enter_failed_log_report, false)
  DKW_FIELD(int32_t, talvexbox_available, false)
  DKW_FIELD(int32_t, audio_available, false)
  DKW_FIELD(int64_t, local_breakdown_time_diff, false)
  DKW_FIELD(std::string, corp_ip_list, false)
};

class ConfigCenterCommonData : public ComplexField {
 public:
  ConfigCenterCommonData() { Initlize(); }
  DKW_FIELD(ConfigCenterCommonConfigData, config, false)
};

class ConfigCenterSSOInfo : public ComplexField {
 public:
  ConfigCenterSSOInfo() { Initlize(); }
  DKW_FIELD(std::string, url, false)
  DKW_FIELD(std::string, cmd_multi_app, false)
  DKW_FIELD(std::string, cmd_multi_info, false)
  DKW_FIELD(int32_t, encryption_support, false)
};

class ConfigCenterUiData : public ComplexField {
 public:
  ConfigCenterUiData() { Initlize(); }
  DKW_FIELD(std::string, config, false)
};

class ConfigCenterRespData : public ComplexField {
 public:
  ConfigCenterRespData() { Initlize(); }
  DKW_FIELD(ConfigCenterDoMainData, domain, true)
  DKW_FIELD(ConfigCenterCommonData, common, false)
  DKW_FIELD(ConfigCenterSSOInfo, stream_media, false)
  DKW_FIELD(ConfigCenterUiData, ui, false)
  DKW_FIELD(std::string, corpid, true)
};

class ConfigCenterRespMessage : public HttpResp {
 public:
  ConfigCenterRespMessage() { Initlize(); }
  DKW_FIELD(ConfigCenterRespData, data, true)
};

}  // namespace lumora::message
