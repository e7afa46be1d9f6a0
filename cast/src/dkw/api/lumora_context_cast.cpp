// The context's cast operations: the cast road and adding a receiver, accepting an
// invitation, recovering an interrupted cast, ending a cast, pausing it, meeting mode and the
// client-to-client messages. Each road chains the cast service, the account service's
// conference signature and the media service through completions; every answer reaches the
// caller on the main looper, except the refusals of DoCast (at once, on the caller's thread).
#include <json/json.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log_writer.h"
#include "base/threading/mutex.h"
#include "base/util/base_util.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/event_node.h"
#include "dkw/lumora_config.h"
#include "dkw/lumora_error.h"
#include "dkw/media_service.h"
#include "dkw/report.h"
#include "dkw/service/services.h"
#include "dkw/session.h"
#include "dkw/util/clock.h"

namespace lumora::platform {
namespace {

constexpr int kCastBadParam = 71003;
constexpr int kCastNotLogin = 71007;
constexpr int kCastStateRefused = 71008;
constexpr int kCastNotSender = 71009;
constexpr int kRecoverReceiverBusy = 71011;
constexpr int kRecoverFailed = 71013;
constexpr int kCastCancelledByFailure = 80010;
// The media channel could not be joined: the platform's result for a channel not connected.
constexpr int kChannelNotConnected = 71006;
constexpr int kNoLogUploadCode = 92011;
constexpr int32_t kReceiverBusyState = 1;
constexpr int kC2CFeatureGuide = 1;
constexpr int kC2CQueryInfo = 4;

constexpr int kEventInvite = 108;
constexpr int kEventCancel = 109;
constexpr int kEventCastPaused = 110;
constexpr int kEventCastResumed = 112;
constexpr int kEventRecover = 197;
constexpr int kEventAudioFailed = 210;

// ";" and "|" separate the member text's records and fields; inside a field they are escaped.
std::string CastEncodeMemberField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    if (c == ';')
      out += "%3B";
    else if (c == '|')
      out += "%7C";
    else
      out += c;
  }
  return out;
}

}  // namespace

// --- the cast road ------------------------------------------------------------------------

void LumoraContextImpl::FinishCast(int code, int64_t start_ms, const ResultCallback& done) {
  if (code != 0 && config_->enter_failed_log_report) {
    DKW_LOG_E << "EnterFailedReport ret:" << code;
    EnterFailedReport(code, start_ms, NowMs());
  }
  if (done)
    done(code);
}

void LumoraContextImpl::EnterFailedReport(int code, int64_t start_ms, int64_t end_ms) {
  if (code == kNoLogUploadCode || !config_->log_upload_switch)
    return;
  GetReport()->AddLogReport(start_ms, end_ms);
  GetReport()->FlushReport();
}

void LumoraContextImpl::ClearRoomLocked() {
  base::MutexGuard lock(*session_->mutex);
  session_->ClearRoomState();
}

void LumoraContextImpl::AbandonRoom(const std::string& confid,
                                    int code,
                                    const ResultCallback& finish) {
  cast_service_->ExitUnstartedRoom(confid);
  ClearRoomLocked();
  PostMain([finish, code] { finish(code); });
}

void LumoraContextImpl::JoinMediaRoom(const std::function<void(int)>& done) {
  uint32_t roomnum, creator;
  std::vector<uint8_t> key;
  {
    base::MutexGuard lock(*session_->mutex);
    roomnum = session_->room.roomnum;
    creator = session_->room.creator_sdk_appid;
    key = session_->room.secretkey;
  }
  // The key is read under the lock and lent from this copy: the media service may complete
  // at once, and its completion may cancel the cast, which takes the session's lock.
  MediaRoomParam param{roomnum, creator, key};
  // The engine's failures to reach the room's servers (a failed room query at the stream-media
  // server; its generic -1 when nothing answers, a connect failure or time-out, a closed link at
  // the access server) mean the channel is not connected: the roads above hand on the
  // platform's result for that, not the engine's return, and which server it was is kept for
  // the user's message. Its other codes (a missing configuration, a bad parameter) pass on as
  // they are.
  media_service_->EnterMediaRoom(param, [this, done](int code) {
    constexpr int kRoomQueryFailed = -153;
    constexpr int kAccessUnreached[] = {-1, -60, -107, -151, -152};
    UnreachedMediaServer server = UnreachedMediaServer::kNone;
    if (code == kRoomQueryFailed)
      server = UnreachedMediaServer::kStreamMedia;
    else if (std::find(std::begin(kAccessUnreached), std::end(kAccessUnreached), code) !=
             std::end(kAccessUnreached))
      server = UnreachedMediaServer::kAccess;
    if (server != UnreachedMediaServer::kNone) {
      DKW_LOG_E << "media channel not joined, engine code " << code << ": the "
                << (server == UnreachedMediaServer::kStreamMedia ? "stream-media" : "access")
                << " server not reached";
      code = kChannelNotConnected;
    }
    unreached_media_server_ = server;
    if (done)
      done(code);
  });
}

UnreachedMediaServer LumoraContextImpl::LastUnreachedMediaServer() {
  return unreached_media_server_;
}

MediaAccessPoint LumoraContextImpl::LastMediaAccessPoint() {
  std::lock_guard<std::mutex> lock(access_point_mutex_);
  return access_point_;
}

void LumoraContextImpl::NoteMediaAccessPoint(const MediaAccessPoint& at) {
  std::lock_guard<std::mutex> lock(access_point_mutex_);
  access_point_ = at;
}

void LumoraContextImpl::DoCast(const CastParam& param, const ResultCallback& done) {
  DKW_LOG_I << "DoCast " << param;
  const int64_t start = NowMs();
  unreached_media_server_ = UnreachedMediaServer::kNone;
  auto refuse = [&](const char* text, int code) {
    error::SetMsg(text);
    FinishCast(code, start, done);
  };
  if (param.pin.empty() && param.type == 0)
    return refuse("invalid pin code", kCastBadParam);
  if (param.dkwuid.empty() && param.type == 2)
    return refuse("invalid pin code", kCastBadParam);
  bool logged_in, casting;
  LumoraRole role;
  {
    base::MutexGuard lock(*session_->mutex);
    logged_in = session_->is_login;
    casting = session_->casting;
    role = session_->login.role;
  }
  if (!logged_in)
    return refuse("not login", kCastNotLogin);
  // A road that has not reached its room yet counts as casting: a second one would create a
  // second room and overwrite the first one's state.
  if (casting || cast_road_running_)
    return refuse("already in casting", kCastStateRefused);
  if (role != kRoleSender)
    return refuse("only kRoleSender can call do cast", kCastNotSender);
  if (cast_road_running_.exchange(true))
    return refuse("already in casting", kCastStateRefused);

  ResultCallback finish = [this, start, done](int code) {
    cast_road_running_ = false;
    FinishCast(code, start, done);
  };
  cast_service_->GetAbilityInfo(
      GetAbilityParam{param.pin, param.dkwuid}, [this, param, finish](int c) {
        if (c != 0) {
          PostMain([this, finish, c] {
            ClearRoomLocked();
            finish(c);
          });
          return;
        }
        cast_service_->CreateRoom(CreateRoomParam{}, [this, param, finish](int c) {
          if (c != 0) {
            ClearRoomLocked();
            PostMain([finish, c] { finish(c); });
            return;
          }
          std::string confid;
          {
            base::MutexGuard lock(*session_->mutex);
            confid = session_->room.confid;
          }
          account_->ConferenceAuth(
              confid, [this, param, finish, confid](int c, const std::string& sign) {
                if (c != 0)
                  return AbandonRoom(confid, c, finish);
                cast_service_->EnterRoom(
                    EnterRoomParam{confid, sign}, [this, param, finish, confid](int c) {
                      if (c != 0)
                        return AbandonRoom(confid, c, finish);
                      PostMain([this, param, finish] {
                        JoinMediaRoom([this, param, finish](int m) {
                          if (m != 0) {
                            CancelAllCast(kCastCancelledByFailure, nullptr);
                            finish(m);
                            return;
                          }
                          cast_service_->Invite(param, [this, param, finish](int c) {
                            GetReport()->AddEventReport(EventNode(kEventInvite, c, param.pin));
                            PostMain([this, finish, c] {
                              if (c != 0) {
                                CancelAllCast(kCastCancelledByFailure, nullptr);
                                finish(c);
                                return;
                              }
                              finish(0);
                              plugin_service_->CastStateChange(kCastStarted);
                              std::vector<DkwUserInner> members;
                              {
                                base::MutexGuard lock(*session_->mutex);
                                session_->cancel_reason = 0;
                                session_->zero_fps_times = 0;
                                members = session_->room.members;
                              }
                              RaiseUserChange(kUserJoined, members, members);
                            });
                          });
                        });
                      });
                    });
              });
        });
      });
}

void LumoraContextImpl::AddCast(const CastParam& param, const ResultCallback& done) {
  DKW_LOG_I << "add cast " << param;
  bool casting;
  {
    base::MutexGuard lock(*session_->mutex);
    casting = session_->casting;
  }
  auto answer = [this, done](int code) {
    PostMain([done, code] {
      if (done)
        done(code);
    });
  };
  if (!casting)
    return answer(kCastStateRefused);
  cast_service_->GetAbilityInfo(GetAbilityParam{param.pin, std::string()},
                                [this, param, answer](int c) {
                                  if (c != 0)
                                    return answer(c);
                                  cast_service_->Invite(param, answer);
                                });
}

std::string LumoraContextImpl::GenerateExtraInfo() {
  std::vector<DkwUserInner> members;
  {
    base::MutexGuard lock(*session_->mutex);
    members = session_->room.members;
  }
  const LumoraRole own = config_->role;
  std::string text;
  for (const DkwUserInner& m : members) {
    if (m.role == own)
      continue;
    text += CastEncodeMemberField(m.dkwuid) + "|" + CastEncodeMemberField(m.device_name) + "|" +
            CastEncodeMemberField(m.platform) + "|" + CastEncodeMemberField(m.version) + ";";
  }
  return text;
}

void LumoraContextImpl::CancelAllCast(int reason, const ResultCallback& done) {
  DKW_LOG_I << "CancelAllCast : " << reason;
  LumoraRole role;
  std::string view;
  {
    base::MutexGuard lock(*session_->mutex);
    if (!session_->casting)
      return;
    session_->cancel_reason = static_cast<uint32_t>(reason);
    role = session_->login.role;
    view = session_->room.render_view;
  }
  GetReport()->AddEventReport(EventNode(kEventCancel, reason, GenerateExtraInfo()));
  if (role != kRoleSender)
    media_service_->CancelRender(view);
  media_service_->ExitMediaRoom(nullptr);
  cast_service_->ExitRoom([this, done](int r) {
    PostMain([done, r] {
      if (done)
        done(r);
    });
  });
  GetReport()->FlushReport();
}

// --- invitation acceptance ----------------------------------------------------------------

void LumoraContextImpl::UpdatePinOnInvited() {
  {
    base::MutexGuard lock(*session_->mutex);
    session_->room.pin.clear();
  }
  cast_service_->UpdatePin();
}

void LumoraContextImpl::RefuseInvite(int code, const ResultCallback& done) {
  ClearRoomLocked();
  PostMain([done, code] {
    if (done)
      done(code);
  });
  UpdatePinOnInvited();
}

void LumoraContextImpl::AcceptInvite(const InviteeParam& param, const ResultCallback& done) {
  DKW_LOG_I << "KeyPoint [conf]Start accept invite.";
  {
    base::MutexGuard lock(*session_->mutex);
    session_->room.confid = param.confid;
  }
  GetAbilityParam ability{std::string(), param.inviteer.dkwuid};
  cast_service_->GetAbilityInfo(ability, [this, done](int c) {
    if (c != 0) {
      PostMain([this, done, c] {
        ClearRoomLocked();
        if (done)
          done(c);
      });
      UpdatePinOnInvited();
      return;
    }
    std::string confid;
    {
      base::MutexGuard lock(*session_->mutex);
      confid = session_->room.confid;
    }
    account_->ConferenceAuth(confid, [this, done, confid](int c, const std::string& sign) {
      if (c != 0)
        return RefuseInvite(c, done);
      cast_service_->EnterRoom(EnterRoomParam{confid, sign}, [this, done](int c) {
        if (c != 0)
          return RefuseInvite(c, done);
        PostMain([this, done] {
          JoinMediaRoom([this, done](int m) {
            if (m != 0) {
              CancelAllCast(m, nullptr);
              if (done)
                done(m);
              UpdatePinOnInvited();
              return;
            }
            if (done)
              done(0);
            std::vector<DkwUserInner> members;
            {
              base::MutexGuard lock(*session_->mutex);
              members = session_->room.members;
            }
            RaiseUserChange(kUserJoined, members, members);
            UpdatePinOnInvited();
          });
        });
      });
    });
  });
}

// --- recovery -----------------------------------------------------------------------------

bool LumoraContextImpl::LeaveRoomAtEnd(int wait_ms) {
  return cast_service_ && cast_service_->LeaveRoomAtEnd(wait_ms);
}

void LumoraContextImpl::QueryRecovery() {
  if (cast_service_)
    cast_service_->QueryRecovery(true);
}

void LumoraContextImpl::DoRecover(bool cancel, const ResultCallback& done) {
  DKW_LOG_I << "LumoraContextImpl::DoRecover()"
            << " b_cancel:" << (cancel ? 1 : 0);
  if (!cancel)
    unreached_media_server_ = UnreachedMediaServer::kNone;
  if (cancel) {
    cast_service_->CancelRecover([this, done](int r) {
      PostMain([done, r] {
        if (done)
          done(r);
      });
    });
    base::MutexGuard lock(*session_->mutex);
    session_->ClearRecover();
    return;
  }
  bool empty;
  {
    base::MutexGuard lock(*session_->mutex);
    empty = session_->recovery.confid.empty() && session_->recovery.invitee_id.empty();
  }
  if (empty) {
    DKW_LOG_E << "recover error query recover info empty";
    GetReport()->AddEventReport(EventNode(kEventRecover, kRecoverFailed, ""));
    PostMain([done] {
      if (done)
        done(kRecoverFailed);
    });
    return;
  }
  {
    base::MutexGuard lock(*session_->mutex);
    session_->recovering = true;
  }
  cast_service_->DoubleCheckRecovery([this, done](int c) { OnRecoveryChecked(c, done); });
}

void LumoraContextImpl::OnRecoveryChecked(int code, const ResultCallback& done) {
  auto answer = [this, done](int c) {
    PostMain([done, c] {
      if (done)
        done(c);
    });
  };
  if (code != 0) {
    DKW_LOG_E << "recover double check failed.";
    GetReport()->AddEventReport(EventNode(kEventRecover, code, ""));
    return answer(code);
  }
  std::string confid, invitee, appid, corpid;
  {
    base::MutexGuard lock(*session_->mutex);
    confid = session_->recovery.confid;
    invitee = session_->recovery.invitee_id;
    appid = session_->recovery.invitee_appid;
    corpid = session_->recovery.invitee_corpid;
  }
  if (!confid.empty()) {
    if (cast_service_->DoRecover() != 0)
      return answer(kRecoverFailed);
    PostMain([this, done] {
      JoinMediaRoom([this, done](int m) {
        if (m != 0) {
          DKW_LOG_E << "recover EnterMediaRoom failed:" << m;
          CancelAllCast(m, nullptr);
          if (done)
            done(m);
          return;
        }
        if (done)
          done(0);
        std::vector<DkwUserInner> members;
        {
          base::MutexGuard lock(*session_->mutex);
          members = session_->room.members;
        }
        RaiseUserChange(kUserJoined, members, members);
        cast_service_->UpdateRoomInfo();
      });
    });
    return;
  }
  cast_service_->CheckUserState(invitee, appid,
                                [this, done, answer, invitee, appid, corpid](int u, int32_t state) {
                                  if (u != 0)
                                    return answer(u);
                                  if (state == kReceiverBusyState)
                                    return answer(kRecoverReceiverBusy);
                                  CastParam param;
                                  param.dkwuid = invitee;
                                  param.appid = appid;
                                  param.corpid = corpid;
                                  param.type = 2;
                                  DKW_LOG_I << "do cast by recovery";
                                  {
                                    base::MutexGuard lock(*session_->mutex);
                                    session_->ClearRecover();
                                  }
                                  DoCast(param, done);
                                });
}

// --- pausing, audio, meeting mode ---------------------------------------------------------

bool LumoraContextImpl::EnableCast(bool on) {
  FireCastStateChange(kCastEnableChanged);
  cast_service_->EnableCast(on);
  int r = media_service_->EnableCast(on);
  {
    base::MutexGuard lock(*session_->mutex);
    session_->capture_processing = on;
  }
  GetReport()->AddEventReport(EventNode(on ? kEventCastResumed : kEventCastPaused, r, ""));
  return r == 0;
}

bool LumoraContextImpl::EnableAudio(bool on) {
  bool casting;
  {
    base::MutexGuard lock(*session_->mutex);
    casting = session_->casting;
  }
  if (!config_->is_audio_enable || !casting)
    return false;
  int r = media_service_->EnableAudio(on);
  if (r == 0)
    return true;
  GetReport()->AddEventReport(EventNode(kEventAudioFailed, on ? 1 : 0, ""));
  return false;
}

void LumoraContextImpl::EnableMeet(bool on, const ResultCallback& done) {
  cast_service_->EnableMeet(on, [this, on, done](int code) {
    DKW_LOG_I << "EnableMeet enable[" << (on ? 1 : 0) << "] ret[" << code << "]";
    if (code != 0) {
      if (done)
        done(code);
      return;
    }
    PostMain([this, on, done] {
      int r = media_service_->EnableCast(!on);
      LumoraRole role;
      {
        base::MutexGuard lock(*session_->mutex);
        role = session_->login.role;
      }
      // Meeting mode is announced only once the capture really switched.
      if (r == 0 && role == kRoleSender)
        RaiseMeet(on, MeetInfo{});
      if (done)
        done(r);
    });
  });
}

// --- client-to-client messages ------------------------------------------------------------

void LumoraContextImpl::SendC2CMessage(int type,
                                       const std::string& text,
                                       const ResultCallback& done) {
  cast_service_->SendC2CMessage(type, text, [this, done](int r) {
    PostMain([done, r] {
      if (done)
        done(r);
    });
  });
}

void LumoraContextImpl::ShowFeatureGuide(FeatureGuide guide, const ResultCallback& done) {
  Json::Value doc(Json::objectValue);
  doc["featureGuide"] = guide;
  Json::StreamWriterBuilder writer;
  writer["commentStyle"] = "None";
  writer["indentation"] = "";
  SendC2CMessage(kC2CFeatureGuide, Json::writeString(writer, doc), done);
}

void LumoraContextImpl::QueryInfoChange(QueryInfoType type, const ResultCallback& done) {
  SendC2CMessage(kC2CQueryInfo, std::to_string(type), done);
}

void LumoraContextImpl::DoWhiteBoxText(const std::string&, const ResultCallback&) {}

}  // namespace lumora::platform
