// The bridges from the start-up flow's views to the window side: each forwards every view
// operation to a window-side object adopting its protocol, after a log line. Texts cross as
// UTF-8; a window side that answers no text (nullopt), or no window side at all, gives "".
// A bridge holds its delegate strongly; the owner ends the pair by destroying the bridge.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app_sender/app_corp_bind_view.h"
#include "app_sender/app_more_view.h"
#include "app_sender/app_splash_view.h"

namespace app::sender {

class SplashViewDelegate {
 public:
  virtual ~SplashViewDelegate() = default;
  virtual void showSplashView() = 0;
  virtual void showMainView(const std::string& auth, bool is_new_corp, const std::string& pin) = 0;
  virtual void showErrorHint(const std::string& text) = 0;
  virtual void showForceUpdate(const std::string& url,
                               const std::string& message,
                               const std::string& md5,
                               const std::string& config) = 0;
  virtual void showNormalUpdate(const std::string& url,
                                const std::string& md5,
                                const std::string& config) = 0;
  virtual void onShowAppCorpBindViewWithIsJoinVerify(bool need_pin) = 0;
  virtual void onCorpChangeNotify(bool other_corp) = 0;
};

class CorpBindViewDelegate {
 public:
  virtual ~CorpBindViewDelegate() = default;
  virtual void showMainView(const std::string& auth, const std::string& pin) = 0;
  virtual void showErrorHint(const std::string& text) = 0;
  virtual std::optional<std::string> getCorpCode() = 0;
  virtual std::optional<std::string> getPin() = 0;
};

class MoreViewDelegate {
 public:
  virtual ~MoreViewDelegate() = default;
  virtual void showAboutUs() = 0;
  virtual void showFeedback() = 0;
  virtual void showNetworkDetect() = 0;
};

class AppSplashViewImpl : public AppSplashView {
 public:
  ~AppSplashViewImpl() override;
  void SetAppSplashViewDelegate(std::shared_ptr<SplashViewDelegate> delegate);

  void ShowView() override;
  void ShowErrorHint(const std::string& text) override;
  void ShowMainView(const std::string& auth, bool is_new_corp) override;
  void ShowForceUpdate(const std::string& url,
                       const std::string& message,
                       const std::string& md5,
                       const std::string& config) override;
  void ShowNormalUpdate(const std::string& url,
                        const std::string& md5,
                        const std::string& config) override;
  void OnShowAppCorpBindView(bool need_pin) override;
  void OnCorpChangeNotify(bool other_corp) override;

 private:
  std::shared_ptr<SplashViewDelegate> delegate_;
};

class AppCorpBindViewImpl : public AppCorpBindView {
 public:
  ~AppCorpBindViewImpl() override;
  void SetAppCorpBindViewDelegate(std::shared_ptr<CorpBindViewDelegate> delegate);
  void UpdateNeedPinVerifyState(bool on);

  void ShowErrorHint(const std::string& text) override;
  void ShowMainView(const std::string& auth, const std::string& pin) override;
  std::string GetCorpCode() const override;
  std::string GetPin() const override;

 private:
  std::shared_ptr<CorpBindViewDelegate> delegate_;
};

class AppMoreViewImpl : public AppMoreView {
 public:
  ~AppMoreViewImpl() override;
  void SetAppMoreViewDelegate(std::shared_ptr<MoreViewDelegate> delegate);

  void ShowAboutUs() override;
  void ShowFeedback() override;
  void ShowNetworkDetect() override;

 private:
  std::shared_ptr<MoreViewDelegate> delegate_;
};

}  // namespace app::sender
