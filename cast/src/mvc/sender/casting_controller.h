// The controller of one running cast: it listens to the platform context for members, network
// state, tips, pushes, meetings and interrupts, keeps the room's senders and receivers and the
// receiver the toolbar names, times the disconnect pop-up and the reconnected toast, turns the
// toolbar's buttons into context calls and report events, and ends the cast once (by the user,
// by the platform, or on its own when no receiver comes or the room empties). Everything runs
// on the main thread; its timers fire on the controller layer's worker looper and only post
// into this controller's task group on the main loop, which UnInitialize cleans.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dkw/base_adapter.h"
#include "dkw/lumora_records.h"
#include "mvc/sender/casting_controller_delegate.h"

namespace lumora::platform {
class LumoraContext;
}
namespace lumora::plugin {
class ExtendScreenMacPlugin;
}

namespace lumora::controller::sender {

class CastingController {
 public:
  CastingController();
  ~CastingController();
  CastingController(const CastingController&) = delete;
  CastingController& operator=(const CastingController&) = delete;

  void Initialize();
  void UnInitialize();
  void SetOnExitCast(const std::function<void(int)>& handler);
  void SetCastingControllerDelegate(CastingControllerDelegate* delegate);
  static LumoraNetworkGrid QualityToNetworkGrid(int quality);
  void HandleUserChange(UserChangeType type,
                        const std::vector<DkwUser>& changed,
                        const std::vector<DkwUser>& all);
  void SetUpConnectUiTimer(bool connected);
  void AddListener();

  // In-cast controls.
  void OnPauseButtonClick();
  void OnPause(bool cast);
  void OnExitButtonClick();
  void CancelCast(int code);
  void AbnormalExit(int code);
  void OnExtendButtonClick();
  void OnExtendEnable(bool on);
  void SetExtendButtonDisable();
  void OnAudioSwitchButtonClick();
  bool EnableAudio(bool on);
  void OnAddButtonClick(const std::string& pin);
  // The code of a receiver this cast reaches (the cast's own, each added one).
  void NoteReceiverPin(const std::string& pin);
  void AddCast(const CastParam& param);
  void OnListButtonClick();
  void OnNetworkDisconnectWndClick(bool value);
  void ReportCountingEvent();
  void ShowFeatureGuide(FeatureGuide guide);
  void QueryDLNAIpChange();
  void SendC2CMessage(uint32_t type, const std::string& text);

  // For the windows and the tests: what the controller holds.
  uint32_t cast_state() const { return cast_state_; }
  bool paused() const { return paused_; }
  bool audio_on() const { return audio_; }
  bool extended_screen() const { return extended_screen_; }
  bool list_folded() const { return list_folded_; }
  bool waiting() const { return waiting_; }
  bool engine_stable() const { return engine_stable_; }
  bool server_connected() const { return server_connected_; }
  LumoraNetworkGrid network_grid() const { return network_grid_; }
  const DkwUserSet& senders() const { return senders_; }
  const DkwUserSet& receivers() const { return receivers_; }
  const DkwUser& showing_member() const { return showing_member_; }
  bool has_first_receiver_timer() const { return static_cast<bool>(first_receiver_timer_); }
  bool has_disconnect_timer() const { return static_cast<bool>(disconnect_timer_); }
  bool has_reconnect_timer() const { return static_cast<bool>(reconnect_timer_); }
  bool watching_media() const { return static_cast<bool>(media_timer_); }

 private:
  void Post(std::function<void()> task);
  void StartTimer(std::shared_ptr<base::Timer>& slot,
                  const std::function<void()>& on_main,
                  uint64_t ms);
  static void DropTimer(std::shared_ptr<base::Timer>& slot);
  void Report(int32_t event, int32_t code);
  void OnNetworkQuality(int quality);
  void OnEngineNetwork(bool stable);
  void OnCastPush(const CastPushInfo& info);
  void OnMeet(bool in_meeting);
  // Ends a cast whose receivers have got nothing for ten seconds.
  void StartMediaWatch();
  void CheckMedia();
  void AddCastRequest(const CastParam& param);
  plugin::ExtendScreenMacPlugin* LookUpPlugin();

  bool engine_stable_ = true;
  bool server_connected_ = true;
  bool paused_ = false;
  bool extended_screen_ = false;
  bool audio_ = false;
  bool audio_restore_ = false;
  bool list_folded_ = true;
  bool waiting_ = false;
  bool restored_by_resume_ = false;
  DkwUser showing_member_;
  platform::LumoraContext* context_ = nullptr;
  CastingControllerDelegate* delegate_ = nullptr;
  LumoraNetworkGrid network_grid_ = 3;
  uint32_t cast_state_ = 0;
  DkwUserSet senders_;
  DkwUserSet receivers_;
  std::shared_ptr<base::Timer> first_receiver_timer_;
  std::shared_ptr<base::Timer> disconnect_timer_;
  uint32_t quality4_count_ = 0;
  uint32_t quality5_count_ = 0;
  uint32_t engine_unstable_count_ = 0;
  uint32_t tip_count_ = 0;
  uint64_t engine_loss_tick_ = 0;
  uint64_t disconnect_tick_ = 0;
  std::shared_ptr<base::Timer> reconnect_timer_;
  plugin::ExtendScreenMacPlugin* plugin_ = nullptr;
  uint32_t task_group_ = 0;
  std::function<void(int)> on_exit_;
  std::shared_ptr<base::Timer> media_timer_;
  // Reports before this moment (the watch's start, a pause, a lost connection) are not counted;
  // monotonic milliseconds.
  int64_t media_counted_from_ = 0;
  bool media_lost_told_ = false;
  std::set<std::string> receiver_pins_;
};

}  // namespace lumora::controller::sender
