#include "mvc/sender/casting_controller.h"

#include <json/json.h>

#include <algorithm>

#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "dkw/event_node.h"
#include "dkw/lumora_config.h"
#include "dkw/lumora_context.h"
#include "dkw/plugin.h"
#include "dkw/report.h"
#include "dkw/session.h"
#include "mvc/mvc_common.h"
#include "mvc/mvc_log.h"
#include "mvc/sender/outside_text.h"

namespace lumora::controller::sender {
namespace {

constexpr uint64_t kFirstReceiverMs = 5000;
constexpr uint64_t kDisconnectPopupMs = 20000;
constexpr uint64_t kReconnectToastMs = 1000;
constexpr int64_t kReconnectToastAfterMs = 25000;
constexpr QueryInfoType kQueryDlnaIp = 1;
// The engine reports its loss every two seconds; a resend loss of 100 means the receivers got
// nothing at all. Four seconds of such reports (the first comes a report or two after the loss,
// so the user knows within ten) and the cast carries nothing: it ends instead of ticking. The
// spell is the time the reports themselves cover (from the first of the unbroken run of empty
// reports to the last, on the monotonic clock), never the number of checks: checks that run
// late or back to back on a busy main thread neither shorten nor lengthen it.
constexpr uint64_t kMediaCheckMs = 2000;
constexpr int64_t kMediaLostMs = 4000;

int32_t Bit(bool b) {
  return b ? 1 : 0;
}

}  // namespace

CastingController::CastingController() = default;

CastingController::~CastingController() {
  UnInitialize();
}

void CastingController::Post(std::function<void()> task) {
  std::shared_ptr<base::Looper> loop = MvcCommon::getInstance()->GetMainLoop();
  if (loop)
    loop->PostRunnable(std::move(task), static_cast<int>(task_group_));
}

void CastingController::DropTimer(std::shared_ptr<base::Timer>& slot) {
  if (slot) {
    slot->Stop();
    slot.reset();
  }
}

void CastingController::StartTimer(std::shared_ptr<base::Timer>& slot,
                                   const std::function<void()>& on_main,
                                   uint64_t ms) {
  DropTimer(slot);
  // Fires on the worker looper and only moves the work into this controller's task group.
  slot = MvcCommon::getInstance()->NewTimer([this, on_main] { Post(on_main); });
  if (slot)
    slot->Start(ms, false);
}

void CastingController::Report(int32_t event, int32_t code) {
  if (!context_)
    return;
  if (platform::Report* report = context_->GetReport())
    report->AddEventReport(platform::EventNode(event, code, std::string()));
}

plugin::ExtendScreenMacPlugin* CastingController::LookUpPlugin() {
  if (!context_)
    return nullptr;
  void* found = nullptr;
  if (context_->QueryPlugin(plugin::kExtendScreenPluginId, &found) != 0 || !found)
    return nullptr;
  return static_cast<plugin::ExtendScreenMacPlugin*>(static_cast<plugin::Plugin*>(found));
}

void CastingController::Initialize() {
  context_ = platform::LumoraContext::GetInstance();
  // The task group comes before the listeners: the first-receiver timer posts into it.
  std::shared_ptr<base::Looper> loop = MvcCommon::getInstance()->GetMainLoop();
  if (loop)
    task_group_ = static_cast<uint32_t>(loop->CreateTaskGroup(0));
  AddListener();
  void* found = nullptr;
  context_->QueryPlugin(plugin::kExtendScreenPluginId, &found);
  plugin_ = found ? static_cast<plugin::ExtendScreenMacPlugin*>(static_cast<plugin::Plugin*>(found))
                  : nullptr;
  MVC_LOG(5) << "CastingController::Initialize";
  cast_state_ = 3;
}

void CastingController::AddListener() {
  DropTimer(first_receiver_timer_);
  waiting_ = true;
  StartTimer(
      first_receiver_timer_,
      [this] {
        if (waiting_)
          AbnormalExit(80018);
      },
      kFirstReceiverMs);
  context_->AddNetworkQualityChangeListener(this, [this](int q) { OnNetworkQuality(q); });
  context_->AddCastInterruptListener(this, [this](int reason) {
    MVC_LOG(5) << "cast interrupted: " << reason;
    CancelCast(80009);
  });
  context_->AddTipsListener(this, [this](const std::string& tip) {
    if (delegate_)
      delegate_->ShowTips(tip);
  });
  context_->AddUserChangeListener(
      this, [this](UserChangeType type, const std::vector<DkwUser>& changed,
                   const std::vector<DkwUser>& all) { HandleUserChange(type, changed, all); });
  context_->AddCastPushInfoListener(this, [this](const CastPushInfo& info) { OnCastPush(info); });
  context_->AddMavixNetworkListener(this, [this](bool stable) { OnEngineNetwork(stable); });
  context_->AddMeetListener(this, [this](bool in_meeting, const MeetInfo&) { OnMeet(in_meeting); });
}

void CastingController::UnInitialize() {
  DropTimer(first_receiver_timer_);
  DropTimer(disconnect_timer_);
  DropTimer(reconnect_timer_);
  DropTimer(media_timer_);
  if (!context_)
    return;
  MVC_LOG(5) << "CastingController::UnInitialize";
  delegate_ = nullptr;
  cast_state_ = 0;
  if (extended_screen_ && plugin_)
    plugin_->EnableExtendScreen(false);
  context_->EraseListener(this);
  std::shared_ptr<base::Looper> loop = MvcCommon::getInstance()->GetMainLoop();
  if (loop)
    loop->CleanTaskGroup(static_cast<int>(task_group_));
  context_ = nullptr;
}

void CastingController::SetOnExitCast(const std::function<void(int)>& handler) {
  on_exit_ = handler;
}

void CastingController::SetCastingControllerDelegate(CastingControllerDelegate* delegate) {
  delegate_ = delegate;
  config::LumoraConfig* config = context_ ? context_->GetConfig() : nullptr;
  bool audio_available = config ? config->audio_available.load() : true;
  if (!audio_available && delegate_)
    delegate_->InitAudioSwitchButton(true);
}

LumoraNetworkGrid CastingController::QualityToNetworkGrid(int quality) {
  switch (quality) {
    case 0:
      return 5;
    case 1:
    case 2:
    case 3:
      return 3;
    case 4:
      return 2;
    case 5:
      return 1;
    case 6:
      return 4;
    default:
      return 3;
  }
}

void CastingController::OnNetworkQuality(int quality) {
  LumoraNetworkGrid grid = QualityToNetworkGrid(quality);
  if (grid != network_grid_) {
    network_grid_ = grid;
    if (grid != 4 && grid != 5 && delegate_)
      delegate_->OnNetworkStateGridChange(grid);
  }
  if (quality == 0) {
    if (server_connected_)
      return;
    server_connected_ = true;
    if (engine_stable_) {
      SetUpConnectUiTimer(true);
      if (delegate_) {
        delegate_->OnNetWorkStateTips(false);
        ++tip_count_;
      }
    }
  } else if (quality == 6) {
    if (!server_connected_)
      return;
    server_connected_ = false;
    if (engine_stable_) {
      SetUpConnectUiTimer(false);
      if (delegate_) {
        delegate_->OnNetWorkStateTips(true);
        ++tip_count_;
      }
    }
  } else if (quality == 4) {
    ++quality4_count_;
  } else if (quality == 5) {
    ++quality5_count_;
  }
}

void CastingController::OnEngineNetwork(bool stable) {
  MVC_LOG(5) << "Mavix Network changed: " << Bit(stable);
  if (!stable) {
    ++engine_unstable_count_;
    if (!engine_stable_)
      return;
    engine_stable_ = false;
    if (server_connected_) {
      SetUpConnectUiTimer(false);
      if (delegate_) {
        delegate_->OnNetWorkStateTips(true);
        ++tip_count_;
      }
    }
    engine_loss_tick_ = static_cast<uint64_t>(baseadapter::GetTickCount());
    return;
  }
  if (engine_stable_)
    return;
  engine_stable_ = true;
  if (server_connected_) {
    SetUpConnectUiTimer(true);
    if (delegate_)
      delegate_->OnNetWorkStateTips(false);
  }
  uint64_t now = static_cast<uint64_t>(baseadapter::GetTickCount());
  Report(195, static_cast<int32_t>(static_cast<uint32_t>(now - engine_loss_tick_)));
  engine_loss_tick_ = 0;
}

void CastingController::SetUpConnectUiTimer(bool connected) {
  MVC_LOG(5) << "SetUpConnectUiTimer:" << Bit(connected);
  DropTimer(disconnect_timer_);
  DropTimer(reconnect_timer_);
  int64_t now = baseadapter::GetTickCount();
  if (connected) {
    if (now - static_cast<int64_t>(disconnect_tick_) < kReconnectToastAfterMs)
      return;
    disconnect_tick_ = 0;
    StartTimer(
        reconnect_timer_,
        [this] {
          if (delegate_)
            delegate_->OnStreamReconnect(std::string());
        },
        kReconnectToastMs);
    return;
  }
  disconnect_tick_ = static_cast<uint64_t>(now);
  // The event and the pop-up both on the main loop, so the report sees a live controller.
  StartTimer(
      disconnect_timer_,
      [this] {
        Report(194, 0);
        if (delegate_)
          delegate_->OnDisconnectPopup(std::string());
      },
      kDisconnectPopupMs);
}

void CastingController::OnCastPush(const CastPushInfo& info) {
  if (info.type != 4)
    return;
  // Any room member can send this text (the platform relays chat-to-chat messages as it).
  const std::optional<C2CMessage> message = ReadCastPushText(info.data);
  if (!message) {
    MVC_LOG(3) << "parse cast push data error.";
    return;
  }
  if (delegate_)
    delegate_->HandleC2CMessage(message->type, message->data);
}

void CastingController::OnMeet(bool in_meeting) {
  if (plugin::ExtendScreenMacPlugin* p = LookUpPlugin())
    p->PauseExtendScreen(in_meeting);
  if (delegate_)
    delegate_->OnPauseButtonEnable(!in_meeting);
}

void CastingController::HandleUserChange(UserChangeType type,
                                         const std::vector<DkwUser>& changed,
                                         const std::vector<DkwUser>& all) {
  MVC_LOG(5) << "HandleUserChange:" << static_cast<int>(type);
  if (type == kUserJoined) {
    bool first_entered = false;
    for (const DkwUser& member : changed) {
      if (member.role == 0) {
        senders_.insert(member);
        if (member.state == 3)
          paused_ = true;
      } else if (member.role == 1) {
        bool inserted = receivers_.insert(member).second;
        if (inserted && delegate_ && !member.discovery_info.empty()) {
          MVC_LOG(5) << "update multi cast discovery info";
          delegate_->OnMultiCastDiscovery(member.discovery_info);
        }
        if (first_receiver_timer_) {
          DropTimer(first_receiver_timer_);
          waiting_ = false;
          first_entered = true;
          if (delegate_)
            delegate_->OnReceiverEnter(member);
        }
      }
      MVC_LOG(5) << "user enter:" << member;
    }
    if (first_entered) {
      StartMediaWatch();
      if (!paused_) {
        if (context_)
          context_->EnableCast(true);
      } else if (delegate_) {
        delegate_->OnPauseButtonStateChange(true);
      }
    }
    if (receivers_.size() == 2 && delegate_)
      delegate_->OnListArrowStateChange(false);
  } else if (type == kUserLeft) {
    if (all.size() == 1) {
      AbnormalExit(80017);
      return;
    }
    bool receiver_left = false;
    for (const DkwUser& member : changed) {
      DkwUserSet& set = member.role == 0 ? senders_ : receivers_;
      auto it = set.find(member);
      if (it != set.end()) {
        receiver_left = receiver_left || member.role != 0;
        set.erase(it);
      }
      MVC_LOG(5) << "user out:" << member;
    }
    // A cast whose last receiver went carries nothing: it ends as a room left empty does.
    // Which code the leaving receiver had is not known: none counts as in the cast any more.
    if (receiver_left)
      receiver_pins_.clear();
    if (receiver_left && receivers_.empty()) {
      if (delegate_)
        delegate_->UpdateReceiverMember(receivers_);
      AbnormalExit(80017);
      return;
    }
    if (receiver_left && delegate_)
      delegate_->OnReceiverLeft();
    if (receivers_.size() == 1 && delegate_)
      delegate_->OnListArrowStateChange(true);
  } else if (type == kUserListRefreshed) {
    senders_.clear();
    receivers_.clear();
    if (all.size() == 1) {
      AbnormalExit(80052);
      return;
    }
    for (const DkwUser& member : all) {
      (member.role == 0 ? senders_ : receivers_).insert(member);
      MVC_LOG(5) << "user update:" << member;
    }
  }
  if (!receivers_.empty()) {
    bool shown_present =
        !showing_member_.dkwuid.empty() && receivers_.find(showing_member_) != receivers_.end();
    if (!shown_present) {
      showing_member_ = *receivers_.begin();
      if (delegate_)
        delegate_->UpdateShowingCastingMemberName(showing_member_);
    }
  }
  if (!list_folded_ && delegate_)
    delegate_->MemberListViewRefresh(false, receivers_);
  if (delegate_) {
    delegate_->UpdateReceiverMember(receivers_);
    delegate_->HandleUserChange(type, changed, all);
  }
}

void CastingController::StartMediaWatch() {
  media_counted_from_ = baseadapter::GetMonotonicTickCount();
  DropTimer(media_timer_);
  media_timer_ = MvcCommon::getInstance()->NewTimer([this] { Post([this] { CheckMedia(); }); });
  if (media_timer_)
    media_timer_->Start(kMediaCheckMs, true);
}

void CastingController::CheckMedia() {
  if (cast_state_ != 3 || !media_timer_)
    return;
  platform::Session* session = MvcCommon::getInstance()->GetSession();
  int64_t since = -1;
  int64_t last = -1;
  if (session) {
    base::MutexGuard lock(*session->mutex);
    since = session->quality.nothing_since_ms;
    last = session->quality.reported_ms;
  }
  // While paused nothing is sent, and a lost cast-server connection has the pop-up road of its
  // own: reports from before their end do not count. The engine's unstable road is no such
  // road: it is what these reports measure, and its tip shows while they run.
  if (paused_ || !server_connected_) {
    media_counted_from_ = baseadapter::GetMonotonicTickCount();
    media_lost_told_ = false;
    return;
  }
  if (since < 0 || last < 0) {
    media_lost_told_ = false;
    return;
  }
  since = std::max(since, media_counted_from_);
  if (last < since)
    return;
  if (!media_lost_told_) {
    media_lost_told_ = true;
    MVC_LOG(6) << "no media reaches the receivers";
  }
  if (last - since < kMediaLostMs)
    return;
  MVC_LOG(3) << "no media reached the receivers for " << (last - since)
             << " ms of the engine's reports: the cast ends";
  DropTimer(media_timer_);
  receivers_.clear();
  if (delegate_)
    delegate_->UpdateReceiverMember(receivers_);
  AbnormalExit(80017);
}

// In-cast controls.

void CastingController::OnPauseButtonClick() {
  paused_ = !paused_;
  if (paused_) {
    if (delegate_)
      delegate_->OnAudioButtonStateChange(false);
    if (audio_)
      audio_restore_ = true;
    if (context_)
      context_->EnableAudio(false);
  } else if (audio_restore_) {
    audio_restore_ = false;
    restored_by_resume_ = true;
    if (delegate_)
      delegate_->OnAudioButtonStateChange(true);
    if (context_)
      context_->EnableAudio(true);
  }
  MVC_LOG(5) << "OnPauseButtonClick:" << Bit(paused_);
  Report(501, Bit(!paused_));
  if (context_)
    context_->EnableCast(!paused_);
}

void CastingController::OnPause(bool cast) {
  MVC_LOG(5) << "OnPause:" << Bit(cast);
  if (paused_ == cast)
    OnPauseButtonClick();
}

void CastingController::OnExitButtonClick() {
  MVC_LOG(5) << "OnExitButtonClick";
  Report(505, 0);
  CancelCast(0);
}

void CastingController::AbnormalExit(int code) {
  if (cast_state_ != 3)
    return;
  MVC_LOG(5) << "abnormal exit:" << code;
  CancelCast(code);
}

void CastingController::CancelCast(int code) {
  MVC_LOG(5) << "CancelCast:" << code;
  if (cast_state_ == 0)
    return;
  cast_state_ = 0;
  if (extended_screen_ && plugin_)
    plugin_->EnableExtendScreen(false);
  ReportCountingEvent();
  if (!engine_stable_)
    Report(202, code);
  if (on_exit_)
    on_exit_(code);
  if (delegate_)
    delegate_->ExitCastView(code);
}

void CastingController::ReportCountingEvent() {
  Report(1002, static_cast<int32_t>(quality4_count_));
  Report(1003, static_cast<int32_t>(quality5_count_));
  Report(1004, static_cast<int32_t>(engine_unstable_count_));
  Report(1005, static_cast<int32_t>(tip_count_));
  quality4_count_ = quality5_count_ = engine_unstable_count_ = tip_count_ = 0;
}

void CastingController::OnExtendButtonClick() {
  extended_screen_ = !extended_screen_;
  MVC_LOG(5) << "OnExtendButtonClick:" << Bit(extended_screen_);
  Report(502, Bit(!extended_screen_));
  if (plugin::ExtendScreenMacPlugin* p = LookUpPlugin())
    p->EnableExtendScreen(extended_screen_);
}

void CastingController::OnExtendEnable(bool on) {
  if (extended_screen_ != on)
    OnExtendButtonClick();
}

void CastingController::SetExtendButtonDisable() {
  MVC_LOG(5) << "SetExtendButtonDisable";
  extended_screen_ = false;
}

void CastingController::OnAudioSwitchButtonClick() {
  audio_ = !audio_;
  if (paused_) {
    // Takes effect when the cast resumes.
    audio_restore_ = audio_;
    return;
  }
  if (!audio_ && restored_by_resume_) {
    Report(212, 0);
    restored_by_resume_ = false;
  }
  MVC_LOG(5) << "OnAudioSwitchButtonClick:" << Bit(audio_);
  if (context_)
    context_->EnableAudio(audio_);
  Report(525, Bit(!audio_));
}

bool CastingController::EnableAudio(bool on) {
  if (audio_ != on)
    OnAudioSwitchButtonClick();
  return true;
}

void CastingController::NoteReceiverPin(const std::string& pin) {
  if (!pin.empty())
    receiver_pins_.insert(pin);
}

void CastingController::OnAddButtonClick(const std::string& pin) {
  MVC_LOG(5) << "OnAddButtonClick:" << MaskedPin(pin);
  Report(504, 0);
  // The platform answers an add of a receiver already in the cast as a success, though nothing
  // changes: the user is told that it is in already.
  if (receiver_pins_.count(pin)) {
    MVC_LOG(5) << "OnAddButtonClick: the receiver is in the cast already";
    if (delegate_)
      delegate_->OnAddCastFailed(kUIErrorReceiverAlreadyCasting);
    return;
  }
  CastParam param;
  param.pin = pin;
  param.type = 0;
  AddCastRequest(param);
}

void CastingController::AddCast(const CastParam& param) {
  MVC_LOG(5) << "AddCast:" << param;
  Report(504, 0);
  AddCastRequest(param);
}

void CastingController::AddCastRequest(const CastParam& param) {
  if (!context_)
    return;
  context_->AddCast(param, [this, param](int r) {
    Report(126, r);
    if (!delegate_)
      return;
    if (r == 0) {
      NoteReceiverPin(param.pin);
      delegate_->OnAddCastSuccess();
      delegate_->OnPaasAddCastSuccess(param);
      return;
    }
    delegate_->OnAddCastFailed(UIErrorFromResult(r));
    delegate_->OnPaasAddCastFailed(PaasErrorFromResult(r), param);
  });
}

void CastingController::OnListButtonClick() {
  if (receivers_.size() < 2)
    return;
  list_folded_ = !list_folded_;
  Report(503, Bit(list_folded_));
  if (delegate_)
    delegate_->MemberListViewRefresh(list_folded_, receivers_);
}

void CastingController::OnNetworkDisconnectWndClick(bool value) {
  Report(521, Bit(!value));
}

void CastingController::ShowFeatureGuide(FeatureGuide guide) {
  MVC_LOG(5) << "ShowFeatureGuide:" << guide;
  if (!context_)
    return;
  context_->ShowFeatureGuide(guide, [this](int code) {
    if (!delegate_)
      return;
    if (code == 0)
      delegate_->OnShowFeatureGuideSuccess();
    else
      delegate_->OnShowFeatureGuideFailed(code);
  });
}

void CastingController::QueryDLNAIpChange() {
  MVC_LOG(5) << "QueryDLNAIpChange";
  if (!context_)
    return;
  context_->QueryInfoChange(kQueryDlnaIp, [](int code) {
    if (code == 0)
      MVC_LOG(7) << "QueryDLNAIpChange success.";
    else
      MVC_LOG(3) << "QueryDLNAIpChange failure " << code;
  });
}

void CastingController::SendC2CMessage(uint32_t type, const std::string& text) {
  MVC_LOG(5) << "send c2c message [" << type << "] > " << text;
  if (!context_)
    return;
  context_->SendC2CMessage(static_cast<int>(type), text, [](int code) {
    if (code == 0)
      MVC_LOG(7) << "send c2c message success.";
    else
      MVC_LOG(3) << "send c2c message failure " << code;
  });
}

}  // namespace lumora::controller::sender
