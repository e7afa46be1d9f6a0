#include "dkw/message/report_message.h"

#include "dkw/lumora_config.h"
#include "dkw/session.h"

namespace lumora::message {
namespace {

// The seven session fields every report request carries, read without the session's lock.
template <typename M>
void FillReportBase(M& m) {
  const platform::Session& s = platform::GetSession();
  m.user_id(s.login.user_id);
  m.token(s.login.token);
  m.corpid(s.login.corpid);
  m.appid(s.login.app_id);
  m.insid(s.login.insid);
  m.role(static_cast<int32_t>(s.login.role));
  m.dkwuid(s.room.dkwuid);
}

}  // namespace

void DcMessage::Initlize() {
  FillReportBase(*this);
}

void EventReportMessage::Initlize() {
  path = config::GetConfig().report_path.get();
}
void DeviceReportMessage::Initlize() {
  path = config::GetConfig().report_path.get();
}
void EndReportMessage::Initlize() {
  path = config::GetConfig().report_path.get();
}

void EventReportIteam::Initlize() {
  dc_table(config::GetConfig().event_report_table.get());
}
void DeviceReportIteam::Initlize() {
  dc_table(config::GetConfig().device_report_table.get());
}
void EndReportIteam::Initlize() {
  dc_table(config::GetConfig().end_report_table.get());
}

void LogReportMessage::Initlize() {
  path = config::GetConfig().kesto_url_path.get();
  method = "POST";
  FillReportBase(*this);
}

void GetKestoSignMessage::Initlize() {
  config::LumoraConfig& c = config::GetConfig();
  path = c.kesto_sign_path.get();
  method = "POST";
  FillReportBase(*this);
  bucket(c.file_bucket.get());
}

}  // namespace lumora::message
