// The cast service's room operations: creating, entering and leaving a room, the members'
// records and the user-change push, the receiver grab and a peer's user state.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "base/log/log_writer.h"
#include "base/net/uri.h"
#include "base/threading/mutex.h"
#include "base/util/base_util.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/event_node.h"
#include "dkw/lumora_config.h"
#include "dkw/message/number_text.h"
#include "dkw/message/room_messages.h"
#include "dkw/report.h"
#include "dkw/report_records.h"
#include "dkw/service/cast_service.h"
#include "dkw/session.h"
#include "dkw/util/clock.h"
#include "dkw/util/platform_util.h"
#include "dkw/util/websocket_util.h"

namespace lumora::platform {

namespace {

constexpr int kEventCreateRoom = 104;
constexpr int kEventEnterRoom = 106;
constexpr int kEventExitRoom = 206;
constexpr int kExitNormal = 1;
constexpr int kExitNeedsRecovery = 2;
constexpr int kFrameTimeout = 71005;
constexpr int64_t kPinEarlyMs = 10000;
constexpr int64_t kPinMinDelayMs = 10000;
constexpr int64_t kRoomInfoMinDelayMs = 1000;
constexpr int kRoomInfoMaxTries = 3;

constexpr int32_t kConfigLogSwitch = 784;
constexpr int32_t kConfigLogUpload = 785;
constexpr int32_t kCastPushOperaConf = 1;
constexpr int32_t kCastPushRemoteControl = 3;
constexpr int32_t kCastPushMessage = 4;

// The engine settings the cast uses, as event 106 carries them.
std::string RoomSettingsText(const config::LumoraConfig& c) {
  std::string text = c.stream_media_url.get() + "|" + c.cmd_multi_app.get() + "|" +
                     c.cmd_multi_info.get() + "|" + (c.encryption_support ? "1" : "0") + "|" +
                     (c.peer_encryption_support ? "1" : "0") + "|" +
                     (c.encryption_flag ? "1" : "0") + ";";
  return base::Uri::EncodeDataString(text);
}

void LogRoomResult(const char* operation, int code) {
  if (code != 0)
    DKW_LOG_E << operation << "ret:" << code;
  else
    DKW_LOG_I << operation << " ret:" << 0;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const CreateRoomParam&) {
  return out << "CreateRoomParam param:";
}

std::ostream& operator<<(std::ostream& out, const EnterRoomParam& p) {
  return out << "EnterRoomParam param:"
             << " confid:" << p.confid << " conf_sign:" << (p.conf_sign.empty() ? "" : "***");
}

DkwUserInner ParseUser(message::MemberItem& item) {
  DkwUserInner u;
  u.dkwuid = item.dkw_uid();
  u.appid = item.appid();
  u.corpid = item.corpid();
  u.role = item.role();
  u.insid = item.ins_id();
  u.state = item.state();
  u.device_name = item.device_name();
  u.lan_ip = item.lan_ip();
  u.lan_port = item.lan_port();
  std::shared_ptr<message::ExtraData> extra = item.extra();
  u.platform = extra->platform();
  u.version = extra->version();
  u.model = extra->model();
  u.discovery_info = extra->multicast_discovery_rsp();
  u.os_version = extra->os_version();
  u.meeting_code = extra->meeting_code();
  u.meeting_password = extra->meeting_password();
  u.meeting_app_uid = extra->meeting_app_uid();
  u.meeting_participate_id = extra->meeting_participate_id();
  u.meeting_participate_key = extra->meeting_participate_key();
  return u;
}

bool IsNormalExitCode(int reason) {
  static const int kNormal[] = {0,     80010, 80017, 80018, 80021, 80022,
                                80025, 80031, 80033, 80052, 80054};
  return std::find(std::begin(kNormal), std::end(kNormal), reason) != std::end(kNormal);
}

// --- create and enter ---------------------------------------------------------------------

void CastService::CreateRoom(const CreateRoomParam& param, const Done& done) {
  DKW_LOG_I << "create room with param:" << param;
  auto request = std::make_shared<message::ConferenceCreateMessage>();
  auto reply = std::make_shared<message::ConferenceCreateResp>();
  auto handle = [this, done](int r, std::shared_ptr<message::WssResp> resp) {
    auto typed = std::dynamic_pointer_cast<message::ConferenceCreateResp>(resp);
    if (r == 0 && typed) {
      std::shared_ptr<message::ConferenceCreateRespData> data = typed->data();
      std::string confid = data->confid();
      std::string code = data->conf_code();
      {
        Session& s = *context_->GetSession();
        base::MutexGuard l(*s.mutex);
        s.room.confid = confid;
        s.room.conf_code = code;
      }
      DKW_LOG_I << "create room success:"
                << " confid:" << confid << "conf_code:" << code;
    }
    Report(kEventCreateRoom, r);
    LogRoomResult("CreateRoom", r);
    if (done)
      done(r);
  };
  std::shared_ptr<WebsocketUtil> ws = websocket();
  if (!ws) {
    handle(kWsNotReady, nullptr);
    return;
  }
  ws->Send(request, reply, handle);
}

void CastService::EnterRoom(const EnterRoomParam& param, const Done& done) {
  DKW_LOG_I << "EnterRoom " << param;
  auto request = std::make_shared<message::ConferenceEnterMessage>();
  std::shared_ptr<message::ConferenceEnterMessageData> data = request->data();
  data->confid(param.confid);
  data->confsig(param.conf_sign);
  auto reply = std::make_shared<message::ConferenceEnterResp>();
  auto handle = [this, done](int r, std::shared_ptr<message::WssResp> resp) {
    auto typed = std::dynamic_pointer_cast<message::ConferenceEnterResp>(resp);
    if (r == 0 && !typed)
      r = kWsNotReady;
    if (r == 0) {
      Disarm(&CastService::pin_update_timer_);
      Session& s = *context_->GetSession();
      {
        base::MutexGuard l(*s.mutex);
        s.recovery.last_exit_type = 0;
        s.recovery.max_member = 0;
        s.recovery.last_exit_time = NowMs();
        s.FlushToLocalCache();
      }
      // The member records are made before the session's lock is taken: reading a record's
      // absent description creates one, and a fresh description reads the session.
      std::shared_ptr<message::ConferenceEnterRespData> room = typed->data();
      std::shared_ptr<message::ComplexArrayFiled<message::MemberItem>> list = room->member_list();
      std::vector<DkwUserInner> members;
      for (size_t i = 0; i < list->size(); ++i)
        members.push_back(ParseUser((*list)[i]));
      uint32_t creator = static_cast<uint32_t>(base::ToNumber<int32_t>(room->creator_sdk_appid()));
      std::string code = room->conf_code();
      uint32_t roomnum = room->roomnum();
      std::shared_ptr<message::ArrayFiled<uint8_t>> key = room->secretkey();
      {
        base::MutexGuard l(*s.mutex);
        s.casting = true;
        s.room.creator_sdk_appid = creator;
        s.room.conf_code = code;
        s.room.roomnum = roomnum;
        s.cast_stat.enter_time = NowMs();
        key->CopyToVector(s.room.secretkey);
        s.room.members = std::move(members);
      }
      context_->RaiseInnerEvent(InnerEvent::RoomEntered);
    }
    context_->GetReport()->AddEventReport(
        EventNode(kEventEnterRoom, r, RoomSettingsText(*context_->GetConfig())));
    LogRoomResult("EnterRoom", r);
    if (r == 0)
      EnableHeartBeatLoop(true);
    if (done)
      done(r);
    if (r == kFrameTimeout) {
      DKW_LOG_E << "enter room cmd timeout.";
      SetReceiverGrabbed(1);
    }
  };
  std::shared_ptr<WebsocketUtil> ws = websocket();
  if (!ws) {
    handle(kWsNotReady, nullptr);
    return;
  }
  ws->Send(request, reply, handle);
}

// --- leave --------------------------------------------------------------------------------

bool CastService::LeaveRoomAtEnd(int wait_ms) {
  // An end can come before the platform has made its session (an exit during the start).
  Session* session = context_ ? context_->GetSession() : nullptr;
  if (!session)
    return false;
  Session& s = *session;
  std::string confid;
  {
    base::MutexGuard l(*s.mutex);
    confid = s.room.confid;
  }
  std::shared_ptr<WebsocketUtil> ws = websocket();
  if (confid.empty() || !ws)
    return false;
  DKW_LOG_I << "ExitRoom at the process's end config:" << confid;
  struct Answer {
    std::mutex lock;
    std::condition_variable came;
    bool done = false;
    int code = kWsTimeout;
  };
  auto answer = std::make_shared<Answer>();
  auto request = std::make_shared<message::ConferenceExitMessage>();
  request->data()->confid(confid);
  auto reply = std::make_shared<message::ConferenceExitResp>();
  ws->Send(request, reply, [answer](int r, std::shared_ptr<message::WssResp>) {
    std::lock_guard<std::mutex> g(answer->lock);
    if (answer->done)
      return;
    answer->done = true;
    answer->code = r;
    answer->came.notify_all();
  });
  int code;
  {
    std::unique_lock<std::mutex> g(answer->lock);
    answer->came.wait_for(g, std::chrono::milliseconds(wait_ms), [&] { return answer->done; });
    code = answer->code;
  }
  LogRoomResult("ExitRoom at the process's end", code);
  // Left as a quit leaves it: nothing for the next start to recover.
  base::MutexGuard l(*s.mutex);
  s.recovery.last_exit_type = kExitNormal;
  s.recovery.last_exit_time = NowMs();
  s.ClearRoomState();
  s.FlushToLocalCache();
  return code == 0;
}

void CastService::ExitRoom(const Done& done) {
  Session& s = *context_->GetSession();
  std::string confid;
  LumoraRole role;
  EndNode end;
  {
    base::MutexGuard l(*s.mutex);
    confid = s.room.confid;
    role = s.login.role;
    end.lan = s.cast_stat.lan;
    end.begin_time = s.cast_stat.enter_time;
    end.max_room_member = s.cast_stat.max_room_member;
  }
  DKW_LOG_I << "ExitRoom"
            << " config:" << confid;
  platform::Report* report = context_->GetReport();
  report->AddEventReport(EventNode(kEventExitRoom, 0, platform_helper::GetCpuRamInfo()));
  if (role == kRoleReceiver)
    UpdatePin();
  context_->FireCastStateChange(kCastLeavingRoom);
  end.end_time = NowMs();
  report->AddEndReport(end);
  if (context_->GetConfig()->end_log_report)
    report->AddLogReport(end.begin_time, end.end_time);
  EnableHeartBeatLoop(false);
  context_->RaiseInnerEvent(InnerEvent::RoomExited);

  auto request = std::make_shared<message::ConferenceExitMessage>();
  auto reply = std::make_shared<message::ConferenceExitResp>();
  auto handle = [this, done](int r, std::shared_ptr<message::WssResp>) {
    LogRoomResult("ExitRoom", r);
    if (done)
      done(r);
    context_->FireCastStateChange(kCastRoomLeft);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);

  {
    base::MutexGuard l(*s.mutex);
    int reason = static_cast<int>(s.cancel_reason);
    int type;
    if (IsNormalExitCode(reason)) {
      DKW_LOG_I << "exit code is normal not need recovery:" << reason;
      type = kExitNormal;
    } else {
      DKW_LOG_I << "exit code is not normal, need recovery:" << reason;
      type = kExitNeedsRecovery;
    }
    s.recovery.last_exit_type = type;
    s.recovery.last_exit_time = NowMs();
    s.ClearRoomState();
    s.FlushToLocalCache();
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    continuous_failures_ = 0;
    http_successes_ = 0;
    failures_since_success_ = 0;
    http_heartbeat_ = false;
  }
  Disarm(&CastService::room_info_timer_);
}

// --- members ------------------------------------------------------------------------------

void CastService::OnUserChangePush(const std::shared_ptr<message::WssMessage>& push) {
  auto typed = std::dynamic_pointer_cast<message::ConferenceOnUserChangePush>(push);
  if (!typed)
    return;
  std::shared_ptr<message::ConferenceOnUserChangePushData> data = typed->data();
  int type = data->type();
  DkwUserInner member = ParseUser(*data->member());
  std::vector<DkwUserInner> changed{member};
  DKW_LOG_I << "kPushUserChange type:" << type << " user:" << member;
  Session& s = *context_->GetSession();
  std::vector<DkwUserInner> list;
  LumoraRole role;
  {
    base::MutexGuard l(*s.mutex);
    list = s.room.members;
    role = s.login.role;
  }
  auto same = [&member](const DkwUserInner& u) { return u.dkwuid == member.dkwuid; };
  auto record_invitee = [&s](const DkwUserInner& u) {
    // Caller holds the session's lock.
    s.recovery.invitee_id = u.dkwuid;
    s.recovery.invitee_appid = u.appid;
    s.recovery.invitee_corpid = u.corpid;
    s.recovery.invitee_device_name = u.device_name;
    s.recovery.last_exit_time = NowMs();
    s.FlushToLocalCache();
  };
  bool known = type == kUserJoined || type == kUserLeft || type == kUserChanged;
  if (type == kUserJoined) {
    if (role == kRoleSender && list.size() <= 1 && member.role == kRoleReceiver) {
      base::MutexGuard l(*s.mutex);
      s.room.first_receiver = member;
      record_invitee(member);
    }
    // A member listed already is replaced: the server may repeat a join, and a second copy
    // would count the room one member too many.
    auto it = std::find_if(list.begin(), list.end(), same);
    if (it != list.end())
      *it = member;
    else
      list.push_back(member);
  } else if (type == kUserLeft) {
    auto it = std::find_if(list.begin(), list.end(), same);
    if (it != list.end())
      list.erase(it);
  } else if (type == kUserChanged) {
    auto it = std::find_if(list.begin(), list.end(), same);
    if (it != list.end())
      list.erase(it);
    list.push_back(member);
  }
  if (known) {
    if (role == kRoleSender && list.size() >= 2) {
      for (const DkwUserInner& u : list) {
        if (u.role != kRoleReceiver)
          continue;
        base::MutexGuard l(*s.mutex);
        record_invitee(u);
      }
    }
    base::MutexGuard l(*s.mutex);
    s.room.members = list;
    int32_t n = static_cast<int32_t>(list.size());
    s.cast_stat.max_room_member = std::max(s.cast_stat.max_room_member, n);
    s.recovery.max_member = n;
    s.FlushToLocalCache();
  }
  DKW_LOG_I << "RaiseUserChange = :" << list.size();
  context_->RaiseUserChange(static_cast<UserChangeType>(type), changed, list);
}

// --- PIN and room information ------------------------------------------------------------

void CastService::UpdatePin() {
  DKW_LOG_I << "UpdatePin";
  auto request = std::make_shared<message::ConferenceGetPinMessage>();
  auto reply = std::make_shared<message::ConferenceGetPinResp>();
  auto handle = [this](int r, std::shared_ptr<message::WssResp> resp) {
    auto typed = std::dynamic_pointer_cast<message::ConferenceGetPinResp>(resp);
    if (r == 0 && typed) {
      std::shared_ptr<message::ConferenceGetPinRespData> data = typed->data();
      std::string pin = data->pin();
      int64_t rest = data->rest();
      DKW_LOG_I << "UpdatePin"
                << " ret:" << 0;
      DKW_LOG_I << "UpdatePin success rest:" << rest;
      {
        Session& s = *context_->GetSession();
        base::MutexGuard l(*s.mutex);
        s.room.pin = pin;
        s.room.pin_rest = rest;
        s.room.pin_time = NowMs();
      }
      SetupPinUpdateTimer(rest - kPinEarlyMs);
      context_->RaisePinChange(pin, rest - kPinEarlyMs);
      return;
    }
    if (r == 0)
      r = kWsNotReady;
    DKW_LOG_E << "UpdatePin"
              << "ret:" << r;
    SetupPinUpdateTimer(kPinMinDelayMs);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

void CastService::SetupPinUpdateTimer(int64_t delay_ms) {
  int64_t t = std::max(delay_ms, kPinMinDelayMs);
  DKW_LOG_I << "SetupPinUpdateTimer rest:" << t;
  Arm(&CastService::pin_update_timer_, t, false, [this] {
    if (context_->GetSession()->LoggedIn())
      UpdatePin();
  });
}

void CastService::UpdateRoomInfo() {
  // A caller's request gets its own retries, whatever became of earlier ones.
  {
    std::lock_guard<std::mutex> g(lock_);
    room_info_tries_ = 0;
  }
  SendRoomInfoRequest();
}

void CastService::SendRoomInfoRequest() {
  DKW_LOG_I << "UpdateRoomInfo";
  auto request = std::make_shared<message::ConferenceGetConfInfoMessage>();
  auto reply = std::make_shared<message::ConferenceGetConfInfoResp>();
  auto handle = [this](int r, std::shared_ptr<message::WssResp> resp) {
    auto typed = std::dynamic_pointer_cast<message::ConferenceGetConfInfoResp>(resp);
    if (r == 0 && !typed)
      r = kWsNotReady;
    if (r != 0) {
      DKW_LOG_E << "UpdateRoomInfo"
                << "ret:" << r;
      SetupUpdateRoomInfoTimer(kRoomInfoMinDelayMs);
      return;
    }
    DKW_LOG_I << "UpdateRoomInfo"
              << " ret:" << 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      room_info_tries_ = 0;
    }
    // Records made before the session's lock is taken (see EnterRoom).
    std::shared_ptr<message::ComplexArrayFiled<message::MemberItem>> list =
        typed->data()->member_list();
    std::vector<DkwUserInner> members;
    for (size_t i = 0; i < list->size(); ++i)
      members.push_back(ParseUser((*list)[i]));
    Session& s = *context_->GetSession();
    {
      base::MutexGuard l(*s.mutex);
      s.room.members = members;
    }
    context_->RaiseUserChange(kUserListRefreshed, {}, members);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

void CastService::SetupUpdateRoomInfoTimer(int64_t delay_ms) {
  int64_t t = std::max(delay_ms, kRoomInfoMinDelayMs);
  int tries;
  {
    std::lock_guard<std::mutex> g(lock_);
    tries = room_info_tries_;
  }
  Arm(&CastService::room_info_timer_, t, false, [this] {
    if (!context_->GetSession()->LoggedIn())
      return;
    int count;
    {
      std::lock_guard<std::mutex> g(lock_);
      count = ++room_info_tries_;
    }
    if (count <= kRoomInfoMaxTries)
      SendRoomInfoRequest();
  });
  // Once armed: whoever reads this line finds the timer counting from before it.
  DKW_LOG_I << "SetupUpdateInfoTimer rest:" << t << " try times" << tries;
}

// --- invitation, cast state, LAN information, client-to-client messages -------------------

void CastService::Invite(const CastParam& param, const Done& done) {
  DKW_LOG_I << "Invite:" << param;
  auto request = std::make_shared<message::ConferenceInviteMessage>();
  std::shared_ptr<message::ConferenceInviteMessageData> data = request->data();
  std::string confid;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    confid = s.room.confid;
  }
  data->invitee_dkw_uid(param.dkwuid);
  data->confid(confid);
  data->invitee_corpid(param.corpid);
  data->invitee_appid(param.appid);
  data->type(param.type);
  data->invitee_pin(param.pin);
  auto reply = std::make_shared<message::ConferenceInviteResp>();
  auto handle = [this, done](int r, std::shared_ptr<message::WssResp> resp) {
    auto typed = std::dynamic_pointer_cast<message::ConferenceInviteResp>(resp);
    if (r == 0 && !typed)
      r = kWsNotReady;
    if (r == 0) {
      std::string pin = typed->data()->pin();
      Session& s = *context_->GetSession();
      base::MutexGuard l(*s.mutex);
      s.room.pin = pin;
    }
    LogRoomResult("Invite", r);
    if (done)
      done(r);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

void CastService::SendCastState(int32_t flag, bool meeting, const Done& done) {
  auto request = std::make_shared<message::ConferenceCastStateChangeMessage>();
  std::shared_ptr<message::ConferenceCastStateChangeData> data = request->data();
  data->flag(flag);
  data->use_talvex_flag(meeting ? 1 : 0);
  if (meeting) {
    std::shared_ptr<message::ExtraData> extra = data->extra();
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    extra->meeting_code(s.meeting_code);
    extra->meeting_password(s.meeting_password);
    extra->meeting_app_uid(s.meeting_app_uid);
    extra->meeting_participate_id(s.meeting_participate_id);
    extra->meeting_participate_key(s.meeting_participate_key);
  }
  auto reply = std::make_shared<message::ConferenceCastStateChangeResp>();
  auto handle = [done](int r, std::shared_ptr<message::WssResp>) {
    LogRoomResult("EnableCast", r);
    if (done)
      done(r);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

void CastService::EnableCast(bool enable) {
  DKW_LOG_I << "EnableCast"
            << " enable:" << (enable ? 1 : 0);
  SendCastState(enable ? 2 : 1, false, nullptr);
}

void CastService::EnableMeet(bool enable, const Done& done) {
  SendCastState(enable ? 1 : 2, true, done);
}

void CastService::UpdateSelfLanInfo(const std::string& ip, uint32_t port) {
  DKW_LOG_D << "UpdateSelfLanInfo"
            << " ip:" << ip << " port:" << port;
  auto request = std::make_shared<message::ConferenceUpdateLanInfoMessage>();
  std::shared_ptr<message::ConferenceUpdateLanInfoMessageData> data = request->data();
  std::string confid;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    confid = s.room.confid;
  }
  data->confid(confid);
  data->lan_ip(ip);
  data->lan_port(base::ToString<uint32_t>(port));
  auto reply = std::make_shared<message::ConferenceUpdateLanInfoResp>();
  auto handle = [](int r, std::shared_ptr<message::WssResp>) {
    DKW_LOG_D << "UpdateSelfLanInfo ret: " << r;
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

void CastService::OnLanInfoPush(const std::shared_ptr<message::WssMessage>& push) {
  auto typed = std::dynamic_pointer_cast<message::ConferenceOnUpdateLanInfoPush>(push);
  if (!typed)
    return;
  std::shared_ptr<message::ConferenceOnUpdateLanInfoPushData> data = typed->data();
  std::string ip = data->lan_ip();
  uint32_t port = base::ToNumber<uint32_t>(data->lan_port());
  DKW_LOG_I << "on push: LanInfoPush"
            << " ip:" << ip << " port:" << port;
  bool pass;
  {
    // Both read together: the member pushes replace the list under this lock.
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    pass = s.casting && s.room.members.size() == 2;
  }
  if (pass)
    context_->FirePeerLanInfoUpdate(ip, port);
}

void CastService::SendC2CMessage(int32_t type, const std::string& text, Done done) {
  Json::Value envelope(Json::objectValue);
  envelope["dataType"] = type;
  envelope["data"] = text;
  Json::StreamWriterBuilder writer;
  writer["commentStyle"] = "None";
  writer["indentation"] = "";
  auto request = std::make_shared<message::ConferenceCToCMessage>();
  request->data()->data(Json::writeString(writer, envelope));
  auto reply = std::make_shared<message::ConferenceCToCResp>();
  auto handle = [done](int r, std::shared_ptr<message::WssResp>) {
    LogRoomResult("SendC2CMessage", r);
    if (done)
      done(r);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

// --- configuration, invitee and cast pushes -----------------------------------------------

void CastService::OnConfigPush(const std::shared_ptr<message::WssMessage>& push) {
  auto typed = std::dynamic_pointer_cast<message::ConferenceOnConfigPush>(push);
  if (!typed)
    return;
  std::shared_ptr<message::ConferenceOnConfigPushData> data = typed->data();
  int32_t type = data->type();
  const Json::Value value = data->data();
  // A member of the wrong kind reads as absent.
  auto member = [&value](const char* key) -> const Json::Value* {
    return value.isObject() ? value.find(key, key + std::strlen(key)) : nullptr;
  };
  if (type == kConfigLogSwitch) {
    const Json::Value* v = member("upload_log");
    std::string text;
    if (v && v->isString())
      text = v->asString();
    else if (v && v->isIntegral())
      text = v->isUInt64() ? std::to_string(v->asUInt64()) : std::to_string(v->asInt64());
    DKW_LOG_I << "on config log_upload_switch needupload:" << text;
    context_->GetConfig()->log_upload_switch = text != "0";
  } else if (type == kConfigLogUpload) {
    auto read = [&member](const char* key) -> int64_t {
      const Json::Value* v = member(key);
      return v && v->isInt64() ? v->asInt64() : 0;
    };
    int64_t begin = read("begin_time");
    int64_t end = read("end_time");
    DKW_LOG_I << "on push to upload log begin:" << begin << " end:" << end;
    context_->GetReport()->AddLogReport(begin, end);
  }
}

void CastService::OnInviteePush(const std::shared_ptr<message::WssMessage>& push) {
  auto typed = std::dynamic_pointer_cast<message::ConferenceOnInviteePush>(push);
  if (!typed)
    return;
  std::shared_ptr<message::ConferenceOnInviteePushData> data = typed->data();
  InviteeParam param;
  param.confid = data->confid();
  std::shared_ptr<message::ComplexArrayFiled<message::MemberItem>> list = data->member_list();
  bool found = false;
  DkwUserInner inviter;
  for (size_t i = 0; i < list->size(); ++i) {
    message::MemberItem& item = (*list)[i];
    if (item.role() != kRoleSender)
      continue;
    inviter = ParseUser(item);
    found = true;
  }
  if (found) {
    param.inviteer = inviter;
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    s.room.inviter = inviter;
  }
  DKW_LOG_I << "on invitee " << param;
  context_->RaiseInvitee(param);
}

void CastService::OnCastPush(const std::shared_ptr<message::WssMessage>& push) {
  auto typed = std::dynamic_pointer_cast<message::CastPushMessage>(push);
  if (!typed)
    return;
  std::shared_ptr<message::CastPushData> data = typed->data();
  int32_t type = data->type();
  std::string text = data->data();
  DKW_LOG_I << "Server push message type: " << type;
  if (type == kCastPushMessage || type == kCastPushRemoteControl) {
    CastPushInfo info;
    info.data = text;
    info.type = type;
    if (type == kCastPushMessage)
      DKW_LOG_I << "Push C2C message: " << text;
    else
      DKW_LOG_I << "Remote control message: " << text;
    context_->RaiseCastPushInfo(info);
  } else if (type == kCastPushOperaConf) {
    context_->FireOperaConfUpdate();
  } else {
    DKW_LOG_W << "Server push message with no handler";
  }
}

// --- receiver grab and user state ---------------------------------------------------------

void CastService::SetReceiverGrabbed(int32_t state) {
  DKW_LOG_I << "SetReceiverGrabbed:" << state;
  auto request = std::make_shared<message::SetReceiverGrabbedMessage>();
  request->data()->ability_grabbed(state);
  auto reply = std::make_shared<message::SetReceiverGrabbedResp>();
  auto handle = [](int r, std::shared_ptr<message::WssResp>) {
    LogRoomResult("SetReceiverGrabbed", r);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

void CastService::CheckUserState(const std::string& dkw_uid,
                                 const std::string& app_id,
                                 std::function<void(int, int32_t)> done) {
  DKW_LOG_I << "CheckUserState:" << dkw_uid;
  auto request = std::make_shared<message::QueryUserStateMessage>();
  request->data()->dst_dkw_uid(dkw_uid);
  request->data()->dst_appid(app_id);
  auto reply = std::make_shared<message::QueryUserStateResp>();
  auto handle = [done](int r, std::shared_ptr<message::WssResp> resp) {
    int32_t state = 0;
    auto typed = std::dynamic_pointer_cast<message::QueryUserStateResp>(resp);
    if (r == 0 && typed)
      state = typed->data()->conf_state();
    LogRoomResult("CheckUserState", r);
    if (done)
      done(r, state);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

}  // namespace lumora::platform
