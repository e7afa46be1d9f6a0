// The company-binding view and its controller: binding by company code and cast code, or by
// cast code alone for a bind link's company, and then the company's authorisation.
#pragma once

#include <memory>
#include <string>

#include "app_sender/app_util.h"
#include "app_sender/base_view.h"

namespace app::sender {

class AppMoreView;
class AppCorpBindController;

class AppCorpBindView : public BaseView {
 public:
  AppCorpBindView();
  ~AppCorpBindView() override;

  void ShowErrorHint(const std::string& text) override = 0;
  virtual void ShowMainView(const std::string& auth, const std::string& pin) = 0;
  virtual std::shared_ptr<AppMoreView> NewAppMoreView();
  virtual std::string GetCorpCode() const = 0;
  virtual std::string GetPin() const = 0;

  void ClickConfirmButton();
  void ShowAppMoreView();
  static std::string GetAppErrorMessage(AppErrorCode code);

  AppCorpBindController* bind_controller() const;
  bool need_pin = false;
};

class AppCorpBindController : public BaseViewController {
 public:
  explicit AppCorpBindController(BaseView* view);
  ~AppCorpBindController() override;

  void BindCorporation(const std::string& corp_code, const std::string& pin);
  void BindCorporation(const std::string& pin);
  void DoCorpAuthHandle(BaseView* view, const std::string& corp_id);

  const std::string& pin() const { return pin_; }

 private:
  void ShowError(AppErrorCode code, bool hide_later);
  AppCorpBindView* bind_view() const { return static_cast<AppCorpBindView*>(view_); }
  std::weak_ptr<AppCorpBindController> Weak();

  std::string pin_;
};

}  // namespace app::sender
