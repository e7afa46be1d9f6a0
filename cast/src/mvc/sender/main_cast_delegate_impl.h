// The bridge from the main cast controller's delegate to the three window-side objects: the
// main view (UI), the main view controller (logic) and the main window controller (common).
// Only OnUIConfigUpdate and OnRecover go through the main queue; the rest are called at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mvc/sender/main_cast_controller_delegate.h"

namespace lumora::controller::sender {

class MainCastUIDelegate {
 public:
  virtual ~MainCastUIDelegate() = default;
  // No text for a null configuration.
  virtual void onUIConfigUpdate(const std::optional<std::string>& config) = 0;
  virtual void loginSuccess() = 0;
  virtual void onRecover(const std::string& device_name, int64_t last_exit_time, bool reinvite) = 0;
  virtual void loginFailed(int32_t code) = 0;
  virtual void enterLoading(bool on) = 0;
  virtual void clearEdit() = 0;
  virtual void editFocus() = 0;
  virtual void showError(UIErrorCode code, const std::string& cause) = 0;
};

class MainCastLogicDelegate {
 public:
  virtual ~MainCastLogicDelegate() = default;
  virtual void pushToCastingView() = 0;
};

class MainCastCommonDelegate {
 public:
  virtual ~MainCastCommonDelegate() = default;
  virtual void appHasUpdate(const UpdateInfo& info) = 0;
  virtual void pushToErrorLoadingView() = 0;
  virtual void pushToLoadingView() = 0;
  virtual void pushToMainView() = 0;
  virtual void authCodeExpired() = 0;
  virtual void OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask> tasks,
                                       int32_t times,
                                       int32_t timeout) = 0;
  virtual void OnNetworkStateUpdate(std::string text, int32_t current, int32_t total) = 0;
};

// Made with std::make_shared: the queued work holds it weakly and does nothing once it is gone.
class MainCastDelegateImpl final : public MainCastControllerDelegate,
                                   public std::enable_shared_from_this<MainCastDelegateImpl> {
 public:
  MainCastDelegateImpl();
  ~MainCastDelegateImpl();

  // The window side keeps its objects alive while they are set here (shared references).
  void SetMainCastUIDelegate(std::shared_ptr<MainCastUIDelegate> ui);
  void SetMainCastLogicDelegate(std::shared_ptr<MainCastLogicDelegate> logic);
  void SetMainCastCommonDelegate(std::shared_ptr<MainCastCommonDelegate> common);

  void OnUIConfigUpdate(const Json::Value& config) override;
  void LoginSuccess() override;
  void LoginFailed(UIErrorCode code) override;
  void OnRecover(const RecoveryInfo& info) override;
  void EnterLoading(bool on) override;
  void ClearEdit() override;
  void EditFocus() override;
  void ShowError(UIErrorCode code, const std::string& cause) override;
  void PushToCastingView() override;
  void AuthCodeExpired() override;
  void PushToErrorLoadingView() override;
  void PushToLoadingView() override;
  void PushToMainView() override;
  void AppHasUpdate(const UpdateInfo& info) override;
  void OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask> tasks,
                               int32_t times,
                               int32_t timeout) override;
  void OnNetworkStateUpdate(std::string text, int32_t current, int32_t total) override;

 private:
  std::shared_ptr<MainCastUIDelegate> ui_;
  std::shared_ptr<MainCastLogicDelegate> logic_;
  std::shared_ptr<MainCastCommonDelegate> common_;
};

}  // namespace lumora::controller::sender
