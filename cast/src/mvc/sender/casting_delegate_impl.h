// The bridge from the casting controller's delegate to the two window-side objects: the casting
// toolbar (UI) and the casting window (logic). The toolbar's messages go through the main queue,
// each task carrying its own copies; the window's are sent at once. After ExitCastView the
// window is released, so later window messages go nowhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mvc/sender/casting_controller_delegate.h"

namespace lumora::controller::sender {

// A member as the window side shows it.
struct DKWUser {
  std::string nickName;
  std::string DKWUId;
};

class CastingUIDelegate {
 public:
  virtual ~CastingUIDelegate() = default;
  virtual void onNetWorkStateTips(bool show) = 0;
  virtual void onNetworkStateGridChange(LumoraNetworkGrid grid) = 0;
  // No text for an empty one.
  virtual void onDisconnectPopup(const std::optional<std::string>& text) = 0;
  virtual void onStreamReconnect(const std::optional<std::string>& text) = 0;
  virtual void onMultiCastDiscovery(const std::string& info) = 0;
  virtual void updateReceiverMember(const std::vector<DKWUser>& members) = 0;
  virtual void updateShowingCastingMemberName(const DKWUser& member) = 0;
  virtual void onPauseButtonEnable(bool enable) = 0;
  virtual void onReceiverLeft() {}
};

class CastingLogicDelegate {
 public:
  virtual ~CastingLogicDelegate() = default;
  virtual void exitCastView(int32_t code) = 0;
  virtual void onAddCastSuccess() = 0;
  virtual void onAddCastFailed(int32_t code) = 0;
  virtual void onTipsChanged(const std::string& text) = 0;
  virtual void onPauseButtonStateChange(bool paused) = 0;
};

class CastingDelegateImpl final : public CastingControllerDelegate {
 public:
  CastingDelegateImpl();
  ~CastingDelegateImpl();
  CastingDelegateImpl(const CastingDelegateImpl&) = delete;
  CastingDelegateImpl& operator=(const CastingDelegateImpl&) = delete;

  void setCastingUiDelegate(std::shared_ptr<CastingUIDelegate> ui);
  void setCastingLogicDelegate(std::shared_ptr<CastingLogicDelegate> logic);

  void OnNetWorkStateTips(bool show) override;
  void OnNetworkStateGridChange(LumoraNetworkGrid grid) override;
  void OnDisconnectPopup(const std::string& text) override;
  void OnStreamReconnect(const std::string& text) override;
  void ExitCastView(int code) override;
  void OnMultiCastDiscovery(const std::string& info) override;
  void OnShowFeatureGuideSuccess() override {}
  void OnShowFeatureGuideFailed(int) override {}
  void OnAddCastSuccess() override;
  void OnAddCastFailed(UIErrorCode code) override;
  void ShowTips(const std::string& text) override;
  void OnPauseButtonStateChange(bool paused) override;
  void UpdateReceiverMember(const DkwUserSet& receivers) override;
  void UpdateShowingCastingMemberName(const DkwUser& member) override;
  void OnPauseButtonEnable(bool enable) override;
  void OnReceiverLeft() override;

 private:
  std::shared_ptr<CastingUIDelegate> ui_;
  std::shared_ptr<CastingLogicDelegate> logic_;
};

}  // namespace lumora::controller::sender
