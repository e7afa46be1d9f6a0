// The cast service's recovery of an interrupted cast: after a login it asks the server which
// conference it still holds for this device (command 31) and, against the recovery record the
// session keeps, offers a recovery, forgets the record, or (for a non-sender) leaves the
// stale conference. Times are the platform clock's.
#include <memory>
#include <string>
#include <vector>

#include "base/log/log_writer.h"
#include "base/threading/mutex.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/event_node.h"
#include "dkw/message/number_text.h"
#include "dkw/message/room_messages.h"
#include "dkw/report.h"
#include "dkw/service/cast_service.h"
#include "dkw/session.h"
#include "dkw/util/clock.h"
#include "dkw/util/websocket_util.h"

namespace lumora::platform {
namespace {

constexpr int64_t kRecoveryWindowMs = 1800000;
constexpr int64_t kRecoveryMemberLimit = 3;
constexpr int32_t kRecoveryExitNormal = 1;
constexpr int32_t kRecoveryBusyState = 1;
constexpr int kRecoveryNothing = 71014;
constexpr int kRecoveryBusy = 71011;
constexpr int kRecoveryEventInterrupt = 109;
constexpr int kRecoveryEvent = 197;
constexpr int kRecoveryNoReceiverLeft = -4;
constexpr int kRecoveryReceiverBusy = -3;

// Codes the request frame gives on its own: the server did not answer, so nothing is known
// about the conference.
bool RecoveryFrameCode(int code) {
  return code == kWsInvalidPackage || code == kWsTimeout || code == kWsNotReady;
}

void RecoveryLogResult(const char* operation, int code) {
  if (code != 0)
    DKW_LOG_E << operation << "ret:" << code;
  else
    DKW_LOG_I << operation << " ret:" << 0;
}

}  // namespace

void CastService::ExitUnstartedRoom(const std::string& confid) {
  DKW_LOG_I << "ExitUnstartedRoom"
            << " config:" << confid;
  auto request = std::make_shared<message::ConferenceExitMessage>();
  request->data()->confid(confid);
  auto reply = std::make_shared<message::ConferenceExitResp>();
  auto handle = [](int r, std::shared_ptr<message::WssResp>) {
    RecoveryLogResult("ExitUnstartedRoom", r);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

bool CastService::RecoveryGuardPasses() {
  Session& s = *context_->GetSession();
  base::MutexGuard l(*s.mutex);
  if (s.recovery.last_exit_type != kRecoveryExitNormal &&
      s.recovery.max_member < kRecoveryMemberLimit)
    return true;
  DKW_LOG_I << "not need recover last_exit_type:" << s.recovery.last_exit_type
            << " max_member:" << s.recovery.max_member;
  s.ClearRecover();
  return false;
}

bool CastService::RecoveryLocalStorePasses() {
  Session& s = *context_->GetSession();
  base::MutexGuard l(*s.mutex);
  const SessionRecovery& r = s.recovery;
  if (r.last_exit_type == kRecoveryExitNormal || NowMs() - r.last_exit_time > kRecoveryWindowMs ||
      r.invitee_id.empty())
    return false;
  DKW_LOG_I << "check local store recovery success, exit type:" << r.last_exit_type
            << " last exit time:" << r.last_exit_time;
  return true;
}

void CastService::QueryRecovery(bool sender) {
  DKW_LOG_I << "CastService::QueryRecovery";
  if (sender && !RecoveryGuardPasses())
    return;
  auto request = std::make_shared<message::ConferenceQueryRecoveryMessage>();
  auto reply = std::make_shared<message::ConferenceQueryRecoveryResp>();
  auto handle = [this, sender](int r, std::shared_ptr<message::WssResp> resp) {
    if (sender)
      OnRecoveryReply(r, resp, false, nullptr);
    else
      OnReceiverRecoveryReply(r, resp);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

void CastService::DoubleCheckRecovery(const Done& done) {
  DKW_LOG_I << "CastService::DoubleCheckRecovery";
  if (!RecoveryGuardPasses()) {
    if (done)
      done(kRecoveryNothing);
    return;
  }
  auto request = std::make_shared<message::ConferenceQueryRecoveryMessage>();
  auto reply = std::make_shared<message::ConferenceQueryRecoveryResp>();
  auto handle = [this, done](int r, std::shared_ptr<message::WssResp> resp) {
    OnRecoveryReply(r, resp, true, done);
  };
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

// A device of another role left a conference abnormally: it leaves it now.
void CastService::OnReceiverRecoveryReply(int code, const std::shared_ptr<message::WssResp>& resp) {
  auto typed = std::dynamic_pointer_cast<message::ConferenceQueryRecoveryResp>(resp);
  RecoveryLogResult("QueryRecovery", code);
  if (code != 0 || !typed)
    return;
  std::shared_ptr<message::ConferenceQueryRecoveryRespData> data = typed->data();
  std::string confid = data->confid();
  if (confid.empty())
    return;
  uint32_t roomnum = data->roomnum();
  DKW_LOG_I << "receiver had abnormal exit conf:" << confid << ", need exit last room.";
  Session& s = *context_->GetSession();
  {
    base::MutexGuard l(*s.mutex);
    s.room.confid = confid;
    s.room.roomnum = roomnum;
  }
  // The request reads the session when it is made: made outside the lock.
  ExitUnstartedRoom(confid);
  Report(kRecoveryEventInterrupt, kCastAppTerminated);
  base::MutexGuard l(*s.mutex);
  s.ClearRoomState();
}

void CastService::OnRecoveryReply(int code,
                                  const std::shared_ptr<message::WssResp>& resp,
                                  bool check,
                                  const Done& done) {
  auto finish = [check, &done](int c) {
    if (check && done)
      done(c);
  };
  auto typed = std::dynamic_pointer_cast<message::ConferenceQueryRecoveryResp>(resp);
  if (code == 0 && !typed)
    code = kWsInvalidPackage;
  Session& s = *context_->GetSession();
  if (code != 0) {
    RecoveryLogResult("QueryRecovery", code);
    if (RecoveryFrameCode(code)) {
      // No answer of the server's: the record may still describe a live conference.
      DKW_LOG_E << "query recovery got no answer, record kept";
      return finish(code);
    }
    DKW_LOG_I << "query not in room, check local store";
    {
      base::MutexGuard l(*s.mutex);
      s.recovery.confid.clear();
    }
    if (RecoveryLocalStorePasses())
      return CheckRecoveryReceiver(check, false, done);
    {
      base::MutexGuard l(*s.mutex);
      s.ClearRecover();
    }
    return finish(kRecoveryNothing);
  }
  RecoveryLogResult("QueryRecovery", 0);
  // The member records are made before the session's lock is taken (a fresh description
  // reads the session).
  std::shared_ptr<message::ConferenceQueryRecoveryRespData> data = typed->data();
  std::shared_ptr<message::ComplexArrayFiled<message::MemberItem>> list = data->member_list();
  std::vector<DkwUserInner> members;
  bool has_receiver = false;
  for (size_t i = 0; i < list->size(); ++i) {
    members.push_back(ParseUser((*list)[i]));
    has_receiver = has_receiver || members.back().role == kRoleReceiver;
  }
  int32_t creator = base::ToNumber<int32_t>(data->creator_sdk_appid());
  std::string conf_code = data->conf_code();
  std::string confid = data->confid();
  uint32_t roomnum = data->roomnum();
  int64_t intime = data->intime() * 1000;
  std::shared_ptr<message::ArrayFiled<uint8_t>> key = data->secretkey();
  RecoveryInfo info;
  {
    base::MutexGuard l(*s.mutex);
    SessionRecovery& r = s.recovery;
    r.creator_sdk_appid = static_cast<uint32_t>(creator);
    r.conf_code = conf_code;
    r.confid = confid;
    r.roomnum = roomnum;
    r.enter_time = intime;
    key->CopyToVector(r.secretkey);
    r.members = std::move(members);
    info.invitee_id = r.invitee_id;
    info.invitee_device_name = r.invitee_device_name;
    info.last_exit_time = r.last_exit_time;
  }
  if (has_receiver) {
    if (check)
      return finish(0);
    info.reinvite = false;
    context_->RaiseRecover(info);
    return;
  }
  CancelRecover(nullptr);
  {
    base::MutexGuard l(*s.mutex);
    DKW_LOG_I << "receiver had exit, check local store. exit type:" << s.recovery.last_exit_type
              << " exit_time gap:" << NowMs() - s.recovery.last_exit_time
              << " invitee_id:" << s.recovery.invitee_id;
  }
  if (RecoveryLocalStorePasses())
    return CheckRecoveryReceiver(check, true, done);
  if (!check)
    Report(kRecoveryEvent, kRecoveryNoReceiverLeft);
  {
    base::MutexGuard l(*s.mutex);
    s.ClearRecover();
  }
  finish(kRecoveryNothing);
}

void CastService::CheckRecoveryReceiver(bool check, bool with_report, const Done& done) {
  std::string invitee, appid;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    invitee = s.recovery.invitee_id;
    appid = s.recovery.invitee_appid;
  }
  CheckUserState(invitee, appid, [this, check, with_report, done](int code, int32_t state) {
    auto finish = [check, &done](int c) {
      if (check && done)
        done(c);
    };
    if (code != 0)
      return finish(code);  // the record stays as it is
    Session& s = *context_->GetSession();
    if (state == kRecoveryBusyState) {
      DKW_LOG_I << "last exit not normal but receiver is busy.";
      if (with_report && !check)
        Report(kRecoveryEvent, kRecoveryReceiverBusy);
      {
        base::MutexGuard l(*s.mutex);
        s.ClearRecover();
      }
      return finish(kRecoveryBusy);
    }
    DKW_LOG_I << "receiver not busy, do recover";
    if (check)
      return finish(0);
    RecoveryInfo info;
    {
      base::MutexGuard l(*s.mutex);
      info.invitee_id = s.recovery.invitee_id;
      info.invitee_device_name = s.recovery.invitee_device_name;
      info.last_exit_time = s.recovery.last_exit_time;
    }
    info.reinvite = true;
    context_->RaiseRecover(info);
  });
}

int CastService::DoRecover() {
  Session& s = *context_->GetSession();
  {
    base::MutexGuard l(*s.mutex);
    DKW_LOG_I << "CastService::DoRecover()"
              << " confid:" << s.recovery.confid << " roomnum:" << s.recovery.roomnum;
    if (s.recovery.confid.empty()) {
      DKW_LOG_E << "recovery failed confid empty";
      s.ClearRecover();
      return 1;
    }
    const SessionRecovery& r = s.recovery;
    s.casting = true;
    s.room.creator_sdk_appid = r.creator_sdk_appid;
    s.room.conf_code = r.conf_code;
    s.room.confid = r.confid;
    s.room.roomnum = r.roomnum;
    s.cast_stat.enter_time = r.enter_time;
    s.room.secretkey = r.secretkey;
    s.room.members = r.members;
  }
  EnableHeartBeatLoop(true);
  base::MutexGuard l(*s.mutex);
  s.recovery.last_exit_type = 0;
  s.recovery.last_exit_time = NowMs();
  s.FlushToLocalCache();
  return 0;
}

void CastService::CancelRecover(const Done& done) {
  std::string confid;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    confid = s.recovery.confid;
  }
  if (confid.empty())
    return;
  DKW_LOG_I << "CancelRecover"
            << " config:" << confid;
  auto request = std::make_shared<message::ConferenceExitMessage>();
  request->data()->confid(confid);
  auto reply = std::make_shared<message::ConferenceExitResp>();
  auto handle = [done](int r, std::shared_ptr<message::WssResp>) {
    RecoveryLogResult("CancelRecover", r);
    if (done)
      done(r);
  };
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    s.recovery.confid.clear();  // the request is on its way
  }
  if (std::shared_ptr<WebsocketUtil> ws = websocket())
    ws->Send(request, reply, handle);
  else
    handle(kWsNotReady, nullptr);
}

}  // namespace lumora::platform
