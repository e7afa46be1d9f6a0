// The controller behind the casting app's main window: sets up the platform context, loads the
// configuration, logs the device account in, turns the user's cast requests into platform
// calls, offers the recovery of a cast that ended abnormally and decides which error the main
// view shows and for how long. Every operation runs on the main thread; timers fire on the
// controller layer's worker looper and post their work into this controller's task group on
// the main loop, and so do the replies of its own HTTPS requests (the QR-code authorisation),
// which arrive on the platform's network looper; fields and the delegate are touched on the
// main thread only.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dkw/base_adapter.h"
#include "dkw/lumora_records.h"
#include "mvc/lumora_error_code.h"

namespace lumora::platform {
class LumoraContext;
}

namespace lumora::controller {
class LumoraUserInfo;
}

namespace lumora::base {
class IPingUtil;
}

namespace lumora::platform {
class IHttpUtil;
}

namespace lumora::controller::sender {

class CastingController;
class MainCastControllerDelegate;

// The QR-code requests' RSA public key (PEM text). The program sets it from its settings file
// ("qr_public_key") before the first controller starts; while it is empty no QR-code request
// is sent.
extern std::string kPublicKey;

class MainCastController {
 public:
  using Completion = std::function<void(int)>;

  MainCastController();
  ~MainCastController();
  MainCastController(const MainCastController&) = delete;
  MainCastController& operator=(const MainCastController&) = delete;

  void SetEnvironment(EnvConfig env);
  EnvConfig GetEnvironment();
  void SetLanguage(LanguageType language);
  LanguageType GetLanguage();
  void Initialize(const InitializeParam& param);
  void SetMainCastControllerDelegate(MainCastControllerDelegate* delegate);
  void LoadConfig();
  void Login();
  void Login(const Completion& done);
  void DoLogin(const Completion& done);
  int Logout();
  void UpdateAuthCode(const std::string& code);
  void OnLoadingCloseButtonClick();
  void OnLoadingRetryButtonClick();
  void AddAppEventReport(int32_t event, int32_t code);
  void AddAppEventReport(int32_t event, int32_t code, const std::string& text);
  // Network detection: the manual run (three checks a target, 500 ms apart, progress and
  // results to the delegate) and the automatic one after each configuration load (one check,
  // no pause, the log and report events only). Both end with a log block of the results.
  void InitPingUtil();
  void InitPingTask(std::vector<baseadapter::IpPingTask>& list);
  void ParseIpJson(std::vector<baseadapter::IpPingTask>& list, const std::string& text);
  void OnNetworkDetectButtonClick();
  void ExecutePingTask(int index);
  void ExecutePingTaskWithNoDelay(int index);
  // Calls `next` with the target's result: the pings' successes, or 0 when the target has a
  // port that takes no TCP connection.
  void CheckTargetPort(const baseadapter::IpPingTask& target,
                       int successes,
                       std::function<void(int)> next);
  void DoAutoNetworkDetect();
  void ExportPingTaskLog(std::vector<baseadapter::IpPingTask> list, bool automatic);
  // The utility the checks use, in place of the one NewPingUtil makes; before the delegate,
  // whose installation starts it.
  void SetPingUtil(std::unique_ptr<base::IPingUtil> util);
  void ResetLocalCache();
  void UnInitialize();
  void OnNormalUpdateAppButtonClick() {}
  void OnForceUpdateAppButtonClick() {}
  void OnViewClose() {}

  // Cast start, recovery and errors.
  void OnCastButtonClick(const std::string& pin);
  void DoCastPaas(const CastParam& param);
  void OnEditChange(const std::string& text);
  // A transient error's `cause` names what failed beside the code's text (empty for most).
  void ShowError(UIErrorCode code, bool permanent, const std::string& cause = std::string());
  // What a failed cast start could not reach, for the user's message: empty for other failures.
  std::string UnreachedServerCause(int code);
  void ShowErrorUntilEdited(UIErrorCode code);
  // After a cast's end: when the room's access point the engine used now refuses this device,
  // the end's text says so.
  void NameLostAccessPoint(UIErrorCode code);
  std::shared_ptr<CastingController> CreateCastVc();
  // `done` (optional) gets the platform's answer to the room's exit when a cast was running.
  void OnCancelCast(int reason, const Completion& done = {});
  UIErrorCode TransferExitErrorIntoUIError(LumoraExitReason reason);
  void ResetCastTask();
  void DoRecover(bool cancel);
  void OnReconnectConfirmButtonClick();
  void OnReconnectCancelButtonClick();

  // QR-code authorisation of a visitor instance: a code from the casting service, shown to the
  // delegate as an address, and a status check each second until someone authorised it.
  void GenerateQrCode();
  void QrCodeAuthCheck();
  // Logs in with a code of the office messenger as the authorisation code.
  void LoginBrenloOpen(const std::string& code);

  // For the windows and the tests: what the controller holds.
  int32_t cast_state() const { return cast_state_; }
  bool logged_in() const { return logged_in_; }
  bool startup_pending() const { return startup_pending_; }
  bool network_available() const { return network_available_; }
  UIErrorCode permanent_error() const { return permanent_error_; }
  UIErrorCode transient_error() const { return transient_error_; }
  int64_t config_retry_delay() const { return config_retry_delay_; }
  const UpdateInfo& update_info() const { return update_info_; }
  const CastParam& cast_param() const { return cast_param_; }
  std::shared_ptr<CastingController> casting_controller() const { return casting_controller_; }
  LumoraUserInfo& user_info() { return *user_info_; }
  bool has_cast_later_timer() const { return static_cast<bool>(cast_later_timer_); }
  bool has_recovery_timer() const { return static_cast<bool>(recovery_timer_); }
  bool has_qr_check_timer() const { return static_cast<bool>(qr_check_timer_); }
  const std::string& qr_code() const { return qr_code_; }
  int32_t qr_code_count() const { return qr_code_count_; }
  bool qr_disabled() const { return qr_disabled_; }
  bool qr_expired() const { return qr_expired_; }

 private:
  void Post(std::function<void()> task);
  void ReplaceTimer(std::shared_ptr<base::Timer>& slot,
                    const std::function<void()>& on_main,
                    uint64_t ms);
  static void DropTimer(std::shared_ptr<base::Timer>& slot);
  void OnConfigReply(int code, const Json::Value& config, bool local);
  void DefaultLoginDone(int code);
  void CastLoginDone(int code);
  void OnCastReply(int code);
  void OnExitCast(int reason);
  void OnNetworkQuality(int quality);
  void OnForceUpdate(const UpdateInfo& info);
  void ReportForcedUpdate();
  std::string PlatformUserId();
  std::string PingHost(const std::string& address);
  std::string DeviceNick();
  void StartQrCodeAuth();
  void SendQrStatusRequest();
  void SendQrRequest(bool code_request);
  void OnQrCodeReply(uint64_t serial, int result, const std::optional<std::string>& body);
  void OnQrStatusReply(uint64_t serial, int result, const std::optional<std::string>& body);
  void ShowQrCode();
  void DisableQrCode(int32_t value);
  void QrCodesUsedUp();
  void EnableQrCode();
  void ReleaseQrUtilities();

  std::shared_ptr<CastingController> casting_controller_;
  std::unique_ptr<LumoraUserInfo> user_info_;
  MainCastControllerDelegate* delegate_ = nullptr;
  platform::LumoraContext* context_ = nullptr;
  bool logged_in_ = false;
  bool login_started_ = false;
  bool cast_login_pending_ = false;
  bool network_available_ = false;
  bool startup_pending_ = true;
  bool qr_disabled_ = false;
  bool qr_expired_ = false;
  int32_t cast_state_ = 0;
  UIErrorCode permanent_error_ = kUIErrorNone;
  UIErrorCode transient_error_ = kUIErrorNone;
  std::shared_ptr<base::Timer> config_retry_timer_;
  std::shared_ptr<base::Timer> cast_later_timer_;
  std::shared_ptr<base::Timer> error_timer_;
  std::shared_ptr<base::Timer> recovery_timer_;
  std::shared_ptr<base::Timer> network_detect_timer_;
  std::shared_ptr<base::Timer> detection_timer_;
  std::vector<baseadapter::IpPingTask> manual_targets_;
  std::vector<baseadapter::IpPingTask> auto_targets_;
  std::unique_ptr<base::IPingUtil> ping_util_;
  // The network check's TCP connects run here, off the ping utility's threads.
  std::shared_ptr<base::Looper> port_looper_;
  int32_t auto_check_count_ = 1;
  int32_t manual_check_count_ = 3;
  int32_t check_timeout_ = 2000;
  int manual_check_id_ = 0;
  int auto_check_id_ = 0;
  std::atomic<bool> manual_running_{false};
  bool ping_started_ = false;
  std::string qr_code_;
  UpdateInfo update_info_;
  int32_t task_group_ = 0;
  int64_t config_retry_delay_ = 2000;
  std::shared_ptr<base::Timer> qr_check_timer_;
  std::shared_ptr<platform::IHttpUtil> qr_status_util_;
  std::shared_ptr<platform::IHttpUtil> qr_code_util_;
  int64_t qr_code_start_ = 0;
  int64_t qr_code_validity_ = 300000;
  int32_t qr_code_count_ = 0;
  bool qr_no_code_shown_ = true;
  // Which reply is awaited: a reply of a utility let go of since is not read.
  uint64_t qr_code_serial_ = 0;
  uint64_t qr_status_serial_ = 0;
  CastParam cast_param_;
};

}  // namespace lumora::controller::sender
