// The data-collection messages: batches of event, device and end-of-cast rows (each row one
// key=value text), the storage-signature request and the log-URL report of the log upload.
#pragma once

#include <cstdint>
#include <string>

#include "dkw/message/account_message.h"
#include "dkw/message/special_fields.h"

namespace lumora::message {

// A batch request: the seven session fields beside "seq" and "version".
class DcMessage : public AccountMessage {
 public:
  DcMessage() { DcMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, dkwuid, true)
  DKW_FIELD(std::string, token, true)
  DKW_FIELD(std::string, user_id, true)
  DKW_FIELD(std::string, corpid, true)
  DKW_FIELD(std::string, appid, true)
  DKW_FIELD(int32_t, insid, true)
  DKW_FIELD(int32_t, role, true)
};

class EventReportMsg : public DcField {
 public:
  DKW_FIELD(int32_t, api_key, true)
  DKW_FIELD(int32_t, error_code, true)
  DKW_FIELD(std::string, platform, true)
  DKW_FIELD(std::string, dkwuid, true)
  DKW_FIELD(int32_t, instanceid, true)
  DKW_FIELD(std::string, confid, false)
  DKW_FIELD(std::string, appid, true)
  DKW_FIELD(std::string, sdkversion, true)
  DKW_FIELD(std::string, role, true)
  DKW_FIELD(std::string, appuid, true)
  DKW_FIELD(std::string, extra_one, false)
  DKW_FIELD(std::string, corpid, false)
  DKW_FIELD(std::string, device_name, false)
  DKW_FIELD(int64_t, tm, true)
};

class DeviceReportMsg : public DcField {
 public:
  DKW_FIELD(int64_t, tm, true)
  DKW_FIELD(std::string, dkwuid, true)
  DKW_FIELD(std::string, role, true)
  DKW_FIELD(std::string, sdkversion, true)
  DKW_FIELD(std::string, platform, true)
  DKW_FIELD(std::string, appuid, true)
  DKW_FIELD(std::string, appid, false)
  DKW_FIELD(std::string, devicename, false)
  DKW_FIELD(std::string, model, false)
  DKW_FIELD(std::string, osversion, false)
  DKW_FIELD(std::string, nettype, false)
  DKW_FIELD(std::string, mac, false)
  DKW_FIELD(std::string, wiredmac, false)
  DKW_FIELD(std::string, rom, false)
  DKW_FIELD(std::string, ram, false)
  DKW_FIELD(std::string, zcpu, false)
  DKW_FIELD(std::string, zgpu, false)
  DKW_FIELD(std::string, zgpuversion, false)
  DKW_FIELD(std::string, res, false)
  DKW_FIELD(std::string, wfssid, false)
  DKW_FIELD(std::string, wfmac, false)
};

class EndReportMsg : public DcField {
 public:
  DKW_FIELD(std::string, sdkversion, true)
  DKW_FIELD(std::string, appid, true)
  DKW_FIELD(std::string, appuid, true)
  DKW_FIELD(std::string, role, true)
  DKW_FIELD(uint32_t, disableULVIX, true)
  DKW_FIELD(std::string, dkwuid, true)
  DKW_FIELD(std::string, confid, true)
  DKW_FIELD(int32_t, max_room_member, true)
  DKW_FIELD(int32_t, lan, false)
  DKW_FIELD(uint32_t, relation_id, true)
  DKW_FIELD(std::string, platform, true)
  DKW_FIELD(std::string, devicename, true)
  DKW_FIELD(std::string, device_model, false)
  DKW_FIELD(std::string, osversion, false)
  DKW_FIELD(std::string, network, false)
  DKW_FIELD(std::string, ssId, false)
  DKW_FIELD(std::string, wireless_mac, false)
  DKW_FIELD(std::string, wired_mac, false)
  DKW_FIELD(int32_t, endcode, true)
  DKW_FIELD(int32_t, errorcode, true)
  DKW_FIELD(int64_t, begin_time, false)
  DKW_FIELD(int64_t, end_time, false)
  DKW_FIELD(std::string, cpu, false)
  DKW_FIELD(std::string, gpu, false)
  DKW_FIELD(int32_t, instanceid, true)
};

class EventReportIteam : public ComplexField {
 public:
  EventReportIteam() { EventReportIteam::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, dc_table, true)
  DKW_FIELD(EventReportMsg, msg, true)
};

class DeviceReportIteam : public ComplexField {
 public:
  DeviceReportIteam() { DeviceReportIteam::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, dc_table, true)
  DKW_FIELD(DeviceReportMsg, msg, true)
};

class EndReportIteam : public ComplexField {
 public:
  EndReportIteam() { EndReportIteam::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, dc_table, true)
  DKW_FIELD(EndReportMsg, msg, true)
};

class EventReportData : public ComplexField {
 public:
  DKW_FIELD(ComplexArrayFiled<EventReportIteam>, dc_info, true)
};
class DeviceReportData : public ComplexField {
 public:
  DKW_FIELD(ComplexArrayFiled<DeviceReportIteam>, dc_info, true)
};
class EndReportData : public ComplexField {
 public:
  DKW_FIELD(ComplexArrayFiled<EndReportIteam>, dc_info, true)
};

class EventReportMessage : public DcMessage {
 public:
  EventReportMessage() { EventReportMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(EventReportData, data, true)
};
class DeviceReportMessage : public DcMessage {
 public:
  DeviceReportMessage() { DeviceReportMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(DeviceReportData, data, true)
};
class EndReportMessage : public DcMessage {
 public:
  EndReportMessage() { EndReportMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(EndReportData, data, true)
};

class DcReportRespData : public ComplexField {
 public:
  DKW_FIELD(std::string, table, true)
  DKW_FIELD(int32_t, ret, true)
};

class DcReportResp : public HttpResp {
 public:
  DKW_FIELD(ComplexArrayFiled<DcReportRespData>, dc_result, false)
};

class LogReportMessage : public AccountMessage {
 public:
  LogReportMessage() { LogReportMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, dkwuid, true)
  DKW_FIELD(std::string, token, true)
  DKW_FIELD(std::string, user_id, true)
  DKW_FIELD(std::string, corpid, true)
  DKW_FIELD(std::string, appid, true)
  DKW_FIELD(int32_t, insid, true)
  DKW_FIELD(int32_t, role, true)
  DKW_FIELD(int64_t, begin_time, true)
  DKW_FIELD(int64_t, end_time, true)
  DKW_FIELD(std::string, kesto_url, true)
  DKW_FIELD(std::string, device_name, true)
};

class LogReportResp : public HttpResp {};

class GetKestoSignMessage : public AccountMessage {
 public:
  GetKestoSignMessage() { GetKestoSignMessage::Initlize(); }
  void Initlize() override;
  DKW_FIELD(std::string, bucket, true)
  DKW_FIELD(std::string, dkwuid, true)
  DKW_FIELD(std::string, token, true)
  DKW_FIELD(std::string, user_id, true)
  DKW_FIELD(std::string, corpid, true)
  DKW_FIELD(std::string, appid, true)
  DKW_FIELD(int32_t, insid, true)
  DKW_FIELD(int32_t, role, true)
};

class GetKestoSignRespData : public ComplexField {
 public:
  DKW_FIELD(std::string, kestosig, true)
};

class GetKestoSignResp : public HttpResp {
 public:
  DKW_FIELD(GetKestoSignRespData, data, false)
};

}  // namespace lumora::message
