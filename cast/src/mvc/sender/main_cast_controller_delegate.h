// What the main cast controller reports to the window side. Operations with an empty body are
// reports no window of this app takes.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dkw/base_adapter.h"
#include "dkw/lumora_records.h"
#include "mvc/lumora_error_code.h"

namespace lumora::controller::sender {

class MainCastControllerDelegate {
 public:
  virtual void OnNetworkDisconnect(bool /*disconnected*/) {}
  virtual void OnUIConfigUpdate(const Json::Value& config) = 0;
  virtual void LoginSuccess() = 0;
  virtual void LoginFailed(UIErrorCode code) = 0;
  virtual void OnRecover(const RecoveryInfo& info) = 0;
  virtual void EnterLoading(bool on) = 0;
  virtual void ClearEdit() = 0;
  virtual void EditFocus() = 0;
  // `cause` names what failed (a server not reached) beside the code's text; mostly empty.
  virtual void ShowError(UIErrorCode code, const std::string& cause) = 0;
  virtual void PushToCastingView() = 0;
  virtual void AuthCodeExpired() = 0;
  virtual void PushToErrorLoadingView() = 0;
  virtual void PushToLoadingView() = 0;
  virtual void PushToMainView() = 0;
  virtual void AppHasUpdate(const UpdateInfo& info) = 0;
  virtual void OnAuthQrCodeUpdate(const std::string& /*url*/) {}
  virtual void OnAuthQrCodeDisable(int32_t /*code*/, bool /*a*/, bool /*b*/) {}
  virtual void OnAuthQrCodeAccess() {}
  virtual void OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask> tasks,
                                       int32_t times,
                                       int32_t timeout) = 0;
  virtual void OnNetworkStateUpdate(std::string text, int32_t current, int32_t total) = 0;
  virtual void OnNetworkSocketInitailizeFailed() {}
  virtual void LoginFailedPaas(PaasErrorCode /*code*/) {}
  virtual void OnCastFailed(PaasErrorCode /*code*/) {}

 protected:
  // Never deleted through this interface.
  ~MainCastControllerDelegate() = default;
};

}  // namespace lumora::controller::sender
