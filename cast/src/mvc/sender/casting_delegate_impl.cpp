#include "mvc/sender/casting_delegate_impl.h"

#include <utility>

#include "mvc/mvc_log.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::controller::sender {
namespace {

std::optional<std::string> TextOrNone(const std::string& text) {
  if (text.empty())
    return std::nullopt;
  return text;
}

DKWUser ToWindowUser(const DkwUser& member) {
  return DKWUser{member.device_name, member.dkwuid};
}

}  // namespace

CastingDelegateImpl::CastingDelegateImpl() = default;
CastingDelegateImpl::~CastingDelegateImpl() = default;

void CastingDelegateImpl::setCastingUiDelegate(std::shared_ptr<CastingUIDelegate> ui) {
  ui_ = std::move(ui);
}

void CastingDelegateImpl::setCastingLogicDelegate(std::shared_ptr<CastingLogicDelegate> logic) {
  logic_ = std::move(logic);
}

// Toolbar messages: queued with their own copies; the toolbar is kept while a task waits.

void CastingDelegateImpl::OnNetWorkStateTips(bool show) {
  if (!ui_)
    return;
  ::platform::mainthread::post([ui = ui_, show] { ui->onNetWorkStateTips(show); });
}

void CastingDelegateImpl::OnNetworkStateGridChange(LumoraNetworkGrid grid) {
  if (!ui_)
    return;
  ::platform::mainthread::post([ui = ui_, grid] { ui->onNetworkStateGridChange(grid); });
}

void CastingDelegateImpl::OnDisconnectPopup(const std::string& text) {
  if (!ui_)
    return;
  ::platform::mainthread::post([ui = ui_, t = TextOrNone(text)] { ui->onDisconnectPopup(t); });
}

void CastingDelegateImpl::OnStreamReconnect(const std::string& text) {
  if (!ui_)
    return;
  ::platform::mainthread::post([ui = ui_, t = TextOrNone(text)] { ui->onStreamReconnect(t); });
}

void CastingDelegateImpl::OnMultiCastDiscovery(const std::string& info) {
  if (!ui_)
    return;
  ::platform::mainthread::post([ui = ui_, info] {
    if (info.empty()) {
      MVC_LOG(5) << "OnMultiCastDiscovery discovery_info error, length <= 0";
      return;
    }
    ui->onMultiCastDiscovery(info);
  });
}

void CastingDelegateImpl::UpdateReceiverMember(const DkwUserSet& receivers) {
  std::vector<DKWUser> members;
  members.reserve(receivers.size());
  for (const DkwUser& member : receivers)
    members.push_back(ToWindowUser(member));
  if (!ui_)
    return;
  ::platform::mainthread::post(
      [ui = ui_, members = std::move(members)] { ui->updateReceiverMember(members); });
}

void CastingDelegateImpl::UpdateShowingCastingMemberName(const DkwUser& member) {
  if (!ui_)
    return;
  ::platform::mainthread::post(
      [ui = ui_, shown = ToWindowUser(member)] { ui->updateShowingCastingMemberName(shown); });
}

void CastingDelegateImpl::OnPauseButtonEnable(bool enable) {
  if (ui_)
    ui_->onPauseButtonEnable(enable);
}

void CastingDelegateImpl::OnReceiverLeft() {
  if (ui_)
    ui_->onReceiverLeft();
}

// Window messages: at once, on the calling (main) thread.

void CastingDelegateImpl::ExitCastView(int code) {
  if (!logic_)
    return;
  std::shared_ptr<CastingLogicDelegate> logic = std::move(logic_);
  logic_.reset();
  logic->exitCastView(code);
}

void CastingDelegateImpl::OnAddCastSuccess() {
  if (logic_)
    logic_->onAddCastSuccess();
}

void CastingDelegateImpl::OnAddCastFailed(UIErrorCode code) {
  if (logic_)
    logic_->onAddCastFailed(code);
}

void CastingDelegateImpl::ShowTips(const std::string& text) {
  if (logic_ && !text.empty())
    logic_->onTipsChanged(text);
}

void CastingDelegateImpl::OnPauseButtonStateChange(bool paused) {
  if (logic_)
    logic_->onPauseButtonStateChange(paused);
}

}  // namespace lumora::controller::sender
