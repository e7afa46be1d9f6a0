#include <memory>

#include "app_sender/app_corp_bind_view.h"
#include "app_sender/app_manager.h"
#include "app_sender/app_more_view.h"
#include "app_sender/view_manager.h"
#include "mvc/mvc_log.h"

namespace app::sender {

AppCorpBindView::AppCorpBindView() {
  AttachController(std::make_shared<AppCorpBindController>(this));
}

AppCorpBindView::~AppCorpBindView() = default;

std::shared_ptr<AppMoreView> AppCorpBindView::NewAppMoreView() {
  return nullptr;
}

AppCorpBindController* AppCorpBindView::bind_controller() const {
  return static_cast<AppCorpBindController*>(controller.get());
}

void AppCorpBindView::ClickConfirmButton() {
  if (need_pin)
    bind_controller()->BindCorporation(GetPin());
  else
    bind_controller()->BindCorporation(GetCorpCode(), GetPin());
}

void AppCorpBindView::ShowAppMoreView() {
  ViewManager::getInstance()->StartView(NewAppMoreView());
}

std::string AppCorpBindView::GetAppErrorMessage(AppErrorCode code) {
  switch (code) {
    case kAppErrorFailed:
    case kAppErrorCorpInvalid:
      return "企业码或投屏码输入有误，请检查后重试";
    case kAppErrorNetwork:
      return "网络异常，请检查网络";
    case kAppErrorTooManyAttempts:
      return "尝试次数过多，请稍后再试";
    case kAppErrorBindTimeout:
      return "绑定超时，请联系企业管理员获取新的链接";
    case kAppErrorPinInvalid:
      return "投屏码输入有误，请检查后重试";
    default:
      return std::string();
  }
}

AppCorpBindController::AppCorpBindController(BaseView* view) : BaseViewController(view) {}
AppCorpBindController::~AppCorpBindController() = default;

std::weak_ptr<AppCorpBindController> AppCorpBindController::Weak() {
  return std::static_pointer_cast<AppCorpBindController>(shared_from_this());
}

void AppCorpBindController::ShowError(AppErrorCode code, bool hide_later) {
  PostToView([raw = this, code, hide_later] {
    if (hide_later)
      raw->DelayHideErrorHint(5000);
    raw->bind_view()->ShowErrorHint(AppCorpBindView::GetAppErrorMessage(code));
  });
}

void AppCorpBindController::BindCorporation(const std::string& corp_code, const std::string& pin) {
  pin_ = pin;
  AppManager* m = AppManager::getInstance();
  m->SetExternalParams("", "", "", "", "", false);
  std::weak_ptr<AppCorpBindController> weak = Weak();
  DoBindCorpRequest(m->env, corp_code, pin, [weak](AppErrorCode code, const std::string& corp_id) {
    std::shared_ptr<AppCorpBindController> self = weak.lock();
    if (!self)
      return;
    // The earlier company stays bound until the new one's authorisation replaces it.
    if (code == kAppErrorNone)
      self->DoCorpAuthHandle(self->view_, corp_id);
    else
      self->ShowError(code, true);
  });
}

void AppCorpBindController::BindCorporation(const std::string& pin) {
  pin_ = pin;
  AppManager* m = AppManager::getInstance();
  std::string corp_id = m->external_param.corp_id;
  std::weak_ptr<AppCorpBindController> weak = Weak();
  DoJoinVerifyCorpRequest(m->env, corp_id, m->external_param.corp_token, pin,
                          m->external_param.token_sign, [weak, corp_id](AppErrorCode code) {
                            std::shared_ptr<AppCorpBindController> self = weak.lock();
                            if (!self)
                              return;
                            if (code == kAppErrorBindTimeout)
                              self->ShowError(code, false);
                            else if (code == kAppErrorNone)
                              self->DoCorpAuthHandle(self->view_, corp_id);
                            else
                              self->ShowError(code, true);
                          });
}

void AppCorpBindController::DoCorpAuthHandle(BaseView*, const std::string& corp_id) {
  AppManager* m = AppManager::getInstance();
  std::weak_ptr<AppCorpBindController> weak = Weak();
  DoCorpAuthRequest(
      m->env, corp_id,
      [weak, corp_id](AppErrorCode code, const std::string& auth, const std::string& name) {
        std::shared_ptr<AppCorpBindController> self = weak.lock();
        if (!self)
          return;
        MVC_LOG(5) << "app sender get corp name:" << name;
        if (code == kAppErrorNone) {
          AppManager::getInstance()->SetCorpInfo(corp_id, name);
          MVC_LOG(5) << "app sender start show main page: " << corp_id;
          std::string pin = self->pin_;
          self->PostToView(
              [raw = self.get(), auth, pin] { raw->bind_view()->ShowMainView(auth, pin); });
          return;
        }
        if (code == kAppErrorCorpInvalid) {
          // The server no longer knows the company: it is forgotten here too, and the binding
          // window comes at the next start.
          MVC_LOG(5) << "app sender no corp info and clear local corp cache.";
          AppManager::getInstance()->TruncateCorpInfoCache();
        }
        self->ShowError(code, true);
      });
}

}  // namespace app::sender
