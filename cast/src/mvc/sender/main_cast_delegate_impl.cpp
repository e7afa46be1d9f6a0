#include "mvc/sender/main_cast_delegate_impl.h"

#include "platform/mainthread/main_thread.h"

namespace lumora::controller::sender {
namespace {

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    if (c < 0x80)
      extra = 0;
    else if (c >= 0xc2 && c <= 0xdf)
      extra = 1;
    else if (c >= 0xe0 && c <= 0xef)
      extra = 2;
    else if (c >= 0xf0 && c <= 0xf4)
      extra = 3;
    else
      return false;
    if (s.size() - i - 1 < extra)
      return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
        return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

MainCastDelegateImpl::MainCastDelegateImpl() = default;
MainCastDelegateImpl::~MainCastDelegateImpl() = default;

void MainCastDelegateImpl::SetMainCastUIDelegate(std::shared_ptr<MainCastUIDelegate> ui) {
  ui_ = std::move(ui);
}
void MainCastDelegateImpl::SetMainCastLogicDelegate(std::shared_ptr<MainCastLogicDelegate> logic) {
  logic_ = std::move(logic);
}
void MainCastDelegateImpl::SetMainCastCommonDelegate(
    std::shared_ptr<MainCastCommonDelegate> common) {
  common_ = std::move(common);
}

void MainCastDelegateImpl::OnUIConfigUpdate(const Json::Value& config) {
  if (!ui_)
    return;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, config);
  std::optional<std::string> shown;
  if (text != "null")
    shown = text;
  // The queued work holds the bridge and reads the UI delegate when it runs.
  std::weak_ptr<MainCastDelegateImpl> self = weak_from_this();
  ::platform::mainthread::post([self, shown] {
    if (auto me = self.lock(); me && me->ui_)
      me->ui_->onUIConfigUpdate(shown);
  });
}

void MainCastDelegateImpl::OnRecover(const RecoveryInfo& info) {
  if (!ui_ || !ValidUtf8(info.invitee_device_name))
    return;
  std::weak_ptr<MainCastDelegateImpl> self = weak_from_this();
  std::string name = info.invitee_device_name;
  int64_t time = info.last_exit_time;
  bool reinvite = info.reinvite;
  ::platform::mainthread::post([self, name, time, reinvite] {
    if (auto me = self.lock(); me && me->ui_)
      me->ui_->onRecover(name, time, reinvite);
  });
}

void MainCastDelegateImpl::LoginSuccess() {
  if (ui_)
    ui_->loginSuccess();
}
void MainCastDelegateImpl::LoginFailed(UIErrorCode code) {
  if (ui_)
    ui_->loginFailed(code);
}
void MainCastDelegateImpl::EnterLoading(bool on) {
  if (ui_)
    ui_->enterLoading(on);
}
void MainCastDelegateImpl::ClearEdit() {
  if (ui_)
    ui_->clearEdit();
}
void MainCastDelegateImpl::EditFocus() {
  if (ui_)
    ui_->editFocus();
}
void MainCastDelegateImpl::ShowError(UIErrorCode code, const std::string& cause) {
  if (ui_)
    ui_->showError(code, cause);
}
void MainCastDelegateImpl::PushToCastingView() {
  if (logic_)
    logic_->pushToCastingView();
}
void MainCastDelegateImpl::AuthCodeExpired() {
  if (common_)
    common_->authCodeExpired();
}
void MainCastDelegateImpl::PushToErrorLoadingView() {
  if (common_)
    common_->pushToErrorLoadingView();
}
void MainCastDelegateImpl::PushToLoadingView() {
  if (common_)
    common_->pushToLoadingView();
}
void MainCastDelegateImpl::PushToMainView() {
  if (common_)
    common_->pushToMainView();
}
void MainCastDelegateImpl::AppHasUpdate(const UpdateInfo& info) {
  if (common_)
    common_->appHasUpdate(info);
}
void MainCastDelegateImpl::OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask> tasks,
                                                   int32_t times,
                                                   int32_t timeout) {
  if (common_)
    common_->OnNetworkDetectFinished(std::move(tasks), times, timeout);
}
void MainCastDelegateImpl::OnNetworkStateUpdate(std::string text, int32_t current, int32_t total) {
  if (common_)
    common_->OnNetworkStateUpdate(std::move(text), current, total);
}

}  // namespace lumora::controller::sender
