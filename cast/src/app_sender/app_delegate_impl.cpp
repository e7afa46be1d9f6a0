#include "app_sender/app_delegate_impl.h"

#include "mvc/mvc_log.h"

namespace app::sender {

AppSplashViewImpl::~AppSplashViewImpl() = default;

void AppSplashViewImpl::SetAppSplashViewDelegate(std::shared_ptr<SplashViewDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void AppSplashViewImpl::ShowView() {
  MVC_LOG(5) << "App Sender.SplashView -  ShowView";
  if (delegate_)
    delegate_->showSplashView();
}

void AppSplashViewImpl::ShowErrorHint(const std::string& text) {
  MVC_LOG(5) << "App Sender.SplashView -  ShowErrorHint:" << text;
  if (delegate_)
    delegate_->showErrorHint(text);
}

void AppSplashViewImpl::ShowMainView(const std::string& auth, bool is_new_corp) {
  // The authorisation is a credential: the line carries the prefix only.
  MVC_LOG(5) << "App Sender.SplashView -  ShowMainView:";
  if (delegate_)
    delegate_->showMainView(auth, is_new_corp, std::string());
}

void AppSplashViewImpl::ShowForceUpdate(const std::string& url,
                                        const std::string& message,
                                        const std::string& md5,
                                        const std::string& config) {
  MVC_LOG(5) << "App Sender.SplashView -  ShowForceUpdate:url - " << url << ", message:" << message
             << ", md5:" << md5 << ", config:" << config;
  if (delegate_)
    delegate_->showForceUpdate(url, message, md5, config);
}

void AppSplashViewImpl::ShowNormalUpdate(const std::string& url,
                                         const std::string& md5,
                                         const std::string& config) {
  MVC_LOG(5) << "App Sender.SplashView -  ShowNormalUpdate:url - " << url << ", md5:" << md5
             << ", config:" << config;
  if (delegate_)
    delegate_->showNormalUpdate(url, md5, config);
}

void AppSplashViewImpl::OnShowAppCorpBindView(bool need_pin) {
  MVC_LOG(5) << "App Sender.SplashView -  OnShowAppCorpBindView";
  if (delegate_)
    delegate_->onShowAppCorpBindViewWithIsJoinVerify(need_pin);
}

void AppSplashViewImpl::OnCorpChangeNotify(bool other_corp) {
  if (delegate_)
    delegate_->onCorpChangeNotify(other_corp);
}

AppCorpBindViewImpl::~AppCorpBindViewImpl() = default;

void AppCorpBindViewImpl::SetAppCorpBindViewDelegate(
    std::shared_ptr<CorpBindViewDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void AppCorpBindViewImpl::UpdateNeedPinVerifyState(bool on) {
  need_pin = on;
}

void AppCorpBindViewImpl::ShowErrorHint(const std::string& text) {
  MVC_LOG(5) << "App Sender.CorpBindView -  ShowErrorHint:" << text;
  if (delegate_)
    delegate_->showErrorHint(text);
}

void AppCorpBindViewImpl::ShowMainView(const std::string& auth, const std::string& pin) {
  MVC_LOG(5) << "App Sender.CorpBindView -  ShowMainView:";
  if (delegate_)
    delegate_->showMainView(auth, pin);
}

std::string AppCorpBindViewImpl::GetCorpCode() const {
  return delegate_ ? delegate_->getCorpCode().value_or(std::string()) : std::string();
}

std::string AppCorpBindViewImpl::GetPin() const {
  return delegate_ ? delegate_->getPin().value_or(std::string()) : std::string();
}

AppMoreViewImpl::~AppMoreViewImpl() = default;

void AppMoreViewImpl::SetAppMoreViewDelegate(std::shared_ptr<MoreViewDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void AppMoreViewImpl::ShowAboutUs() {
  MVC_LOG(5) << "App Sender.MoreView -  ShowAboutUs";
  if (delegate_)
    delegate_->showAboutUs();
}

void AppMoreViewImpl::ShowFeedback() {
  MVC_LOG(5) << "App Sender.MoreView -  ShowFeedback";
  if (delegate_)
    delegate_->showFeedback();
}

void AppMoreViewImpl::ShowNetworkDetect() {
  MVC_LOG(5) << "App Sender.MoreView -  ShowNetworkDetect";
  if (delegate_)
    delegate_->showNetworkDetect();
}

}  // namespace app::sender
