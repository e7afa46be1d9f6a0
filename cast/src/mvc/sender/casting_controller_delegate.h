// What the controller of a running cast tells the casting window side. Operations with a body
// here have no visible effect in this program; the bridge overrides the others.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dkw/lumora_records.h"
#include "mvc/lumora_error_code.h"

namespace lumora::controller {

// The toolbar's signal bars: 1 to 3 shown, 4 lost, 5 back again.
using LumoraNetworkGrid = int32_t;

}  // namespace lumora::controller

namespace lumora::controller::sender {

// Members in the order of their dkw uid texts (byte by byte); one record per uid.
struct DkwUserLess {
  bool operator()(const DkwUser& a, const DkwUser& b) const { return a.dkwuid < b.dkwuid; }
};
using DkwUserSet = std::set<DkwUser, DkwUserLess>;

class CastingControllerDelegate {
 public:
  virtual void OnNetWorkStateTips(bool show) = 0;
  virtual void OnNetworkStateGridChange(LumoraNetworkGrid grid) = 0;
  virtual void OnDisconnectPopup(const std::string& text) = 0;
  virtual void OnStreamReconnect(const std::string& text) = 0;
  virtual void ExitCastView(int code) = 0;
  virtual void InitExtendScreenButton(bool, bool) {}
  virtual void InitAudioSwitchButton(bool) {}
  virtual void OnMultiCastDiscovery(const std::string& info) = 0;
  virtual void OnShowFeatureGuideSuccess() = 0;
  virtual void OnShowFeatureGuideFailed(int code) = 0;
  virtual void OnAddCastSuccess() = 0;
  virtual void OnAddCastFailed(UIErrorCode code) = 0;
  virtual void ShowTips(const std::string& text) = 0;
  virtual void HandleC2CMessage(uint32_t, const std::string&) {}
  virtual void OnListArrowStateChange(bool) {}
  virtual void OnPauseButtonStateChange(bool paused) = 0;
  virtual void OnExtendButtonStateChange(bool) {}
  virtual void OnAudioButtonStateChange(bool) {}
  virtual void ShowAudioGuideTips() {}
  virtual void MemberListViewRefresh(bool, const DkwUserSet&) {}
  virtual void UpdateReceiverMember(const DkwUserSet& receivers) = 0;
  virtual void UpdateShowingCastingMemberName(const DkwUser& member) = 0;
  virtual void OnPauseButtonEnable(bool enable) = 0;
  virtual void OnPaasAddCastSuccess(const CastParam&) {}
  virtual void OnPaasAddCastFailed(PaasErrorCode, const CastParam&) {}
  virtual void HandleUserChange(UserChangeType,
                                const std::vector<DkwUser>&,
                                const std::vector<DkwUser>&) {}
  virtual void OnReceiverEnter(const DkwUser&) {}
  // A receiver left while others stay in the cast.
  virtual void OnReceiverLeft() {}

 protected:
  // Not deleted through the interface: the window side owns its bridge.
  ~CastingControllerDelegate() = default;
};

}  // namespace lumora::controller::sender
