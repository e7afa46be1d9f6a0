// The splash view of the start-up flow and its controller: the version check, a bind link's
// company choice, the authorisation of the bound company, and the hand-over to the company
// binding when no company is bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app_sender/app_util.h"
#include "app_sender/base_view.h"

namespace app::sender {

class AppCorpBindView;
class AppSplashController;

class AppSplashView : public BaseView {
 public:
  AppSplashView();
  ~AppSplashView() override;

  void ShowErrorHint(const std::string& text) override = 0;
  virtual void ShowMainView(const std::string& auth, bool is_new_corp) = 0;
  virtual void ShowForceUpdate(const std::string& url,
                               const std::string& message,
                               const std::string& md5,
                               const std::string& config) = 0;
  virtual void ShowNormalUpdate(const std::string& url,
                                const std::string& md5,
                                const std::string& config) = 0;
  virtual void OnShowAppCorpBindView(bool /*need_pin*/) {}
  virtual void OnCorpChangeNotify(bool /*other_corp*/) {}
  virtual std::shared_ptr<AppCorpBindView> NewAppCorpBindView();

  void Retry();
  void CancelUpdate();
  void ChangeCorp();
  void CancelChangeCorp();
  std::string GetSplashSlogan() const;
  static std::string GetAppErrorMessage(AppErrorCode code);

  AppSplashController* splash_controller() const;
};

class AppSplashController : public BaseViewController {
 public:
  explicit AppSplashController(BaseView* view);
  ~AppSplashController() override;

  // The constructor's steps, run once the controller is shared: CheckUpdate, then Retry.
  void Start();
  void CheckUpdate();
  void Retry();
  void GetCorpAuth(const std::string& corp_id);
  void DelayShowCorpChoose(uint64_t delay_ms);
  void ChangeCorp();
  void CancelChangeCorp();

  bool need_pin() const { return need_pin_; }
  bool new_corp() const { return new_corp_; }
  bool update_sent() const { return update_sent_; }

 private:
  void OnChooseCorp(AppErrorCode code, const std::string& corp_id, const std::string& sign);
  void ShowError(AppErrorCode code);
  AppSplashView* splash() const { return static_cast<AppSplashView*>(view_); }
  std::weak_ptr<AppSplashController> Weak();

  std::shared_ptr<lumora::base::Timer> corp_choose_timer_;
  bool need_pin_ = false;
  bool new_corp_ = false;
  bool update_sent_ = false;
  bool started_ = false;
};

}  // namespace app::sender
