#include <memory>

#include "app_sender/app_corp_bind_view.h"
#include "app_sender/app_manager.h"
#include "app_sender/app_splash_view.h"
#include "app_sender/view_manager.h"
#include "mvc/mvc_log.h"

namespace app::sender {

AppSplashView::AppSplashView() {
  auto made = std::make_shared<AppSplashController>(this);
  AttachController(made);
  made->Start();
}

AppSplashView::~AppSplashView() = default;

std::shared_ptr<AppCorpBindView> AppSplashView::NewAppCorpBindView() {
  return nullptr;
}

AppSplashController* AppSplashView::splash_controller() const {
  return static_cast<AppSplashController*>(controller.get());
}

void AppSplashView::Retry() {
  splash_controller()->Retry();
}

void AppSplashView::CancelUpdate() {
  Retry();
}

void AppSplashView::ChangeCorp() {
  splash_controller()->ChangeCorp();
}

void AppSplashView::CancelChangeCorp() {
  splash_controller()->CancelChangeCorp();
}

std::string AppSplashView::GetSplashSlogan() const {
  return AppManager::getInstance()->HasCorpInfoCache() ? "投屏应用正在启动..."
                                                       : "Varnisk云投屏正在初始化...";
}

std::string AppSplashView::GetAppErrorMessage(AppErrorCode code) {
  switch (code) {
    case kAppErrorFailed:
    case kAppErrorNetwork:
    case kAppErrorCorpInvalid:
      return "无线投屏初始化失败，请检查网络";
    case kAppErrorBindTimeout:
      return "绑定超时，请联系企业管理员获取新的链接";
    default:
      return std::string();
  }
}

AppSplashController::AppSplashController(BaseView* view) : BaseViewController(view) {}

AppSplashController::~AppSplashController() {
  StopTimer(corp_choose_timer_);
}

std::weak_ptr<AppSplashController> AppSplashController::Weak() {
  return std::static_pointer_cast<AppSplashController>(shared_from_this());
}

void AppSplashController::Start() {
  if (started_)
    return;
  started_ = true;
  CheckUpdate();
  Retry();
}

void AppSplashController::CheckUpdate() {
  if (update_sent_)
    return;
  AppManager* m = AppManager::getInstance();
  std::weak_ptr<AppSplashController> weak = Weak();
  DoCheckUpdateRequest(m->env, m->corp_id, m->user_name, m->language,
                       [weak](AppErrorCode code, const std::string& url, const std::string& message,
                              const std::string& md5, const std::string& config) {
                         std::shared_ptr<AppSplashController> self = weak.lock();
                         if (!self)
                           return;
                         if (code == kAppErrorNormalUpdate) {
                           MVC_LOG(5) << "app sender need normal update.";
                           self->PostToView([raw = self.get(), url, md5, config] {
                             raw->splash()->ShowNormalUpdate(url, md5, config);
                           });
                         } else if (code == kAppErrorForceUpdate) {
                           MVC_LOG(5) << "app sender need force update.";
                           self->PostToView([raw = self.get(), url, message, md5, config] {
                             raw->splash()->ShowForceUpdate(url, message, md5, config);
                           });
                         }
                       });
  update_sent_ = true;
}

void AppSplashController::Retry() {
  AppManager* m = AppManager::getInstance();
  if (!m->external_param.corp_token.empty()) {
    std::weak_ptr<AppSplashController> weak = Weak();
    DoChooseCorpRequest(
        m->env, m->external_param.corp_token, m->external_param.url_token,
        [weak](AppErrorCode code, const std::string& corp_id, const std::string& sign) {
          if (std::shared_ptr<AppSplashController> self = weak.lock())
            self->OnChooseCorp(code, corp_id, sign);
        });
    return;
  }
  if (m->HasCorpInfoCache()) {
    MVC_LOG(5) << "app sender has corp info and start get corp auth.";
    GetCorpAuth(m->corp_id);
    return;
  }
  MVC_LOG(5) << "app sender no corp info and show corp bind after 1.5s.";
  DelayShowCorpChoose(1500);
}

void AppSplashController::ShowError(AppErrorCode code) {
  PostToView([raw = this, code] {
    raw->DelayHideErrorHint(5000);
    raw->splash()->ShowErrorHint(AppSplashView::GetAppErrorMessage(code));
  });
}

void AppSplashController::OnChooseCorp(AppErrorCode code,
                                       const std::string& corp_id,
                                       const std::string& sign) {
  AppManager* m = AppManager::getInstance();
  if (!corp_id.empty() && corp_id == m->corp_id) {
    MVC_LOG(5) << "app sender same corp not need change.";
    PostToView([raw = this] { raw->splash()->OnCorpChangeNotify(false); });
    GetCorpAuth(corp_id);
    return;
  }
  if (code == kAppErrorNeedPinVerify) {
    m->external_param.corp_id = corp_id;
    m->external_param.token_sign = sign;
    need_pin_ = true;
    MVC_LOG(5) << "app sender need pin verify and show confirm corp change view.";
  } else if (code == kAppErrorNone) {
    m->external_param.corp_id = corp_id;
    MVC_LOG(5) << "app sender has corp info and show confirm corp change view.";
  } else {
    m->external_param.Reset();
    m->has_external = false;
    ShowError(code);
    return;
  }
  if (!m->HasCorpInfoCache() || m->restart)
    ChangeCorp();
  else
    PostToView([raw = this] { raw->splash()->OnCorpChangeNotify(true); });
  m->restart = false;
}

void AppSplashController::GetCorpAuth(const std::string& corp_id) {
  AppManager* m = AppManager::getInstance();
  std::weak_ptr<AppSplashController> weak = Weak();
  DoCorpAuthRequest(
      m->env, corp_id,
      [weak, corp_id](AppErrorCode code, const std::string& auth, const std::string& corp_name) {
        std::shared_ptr<AppSplashController> self = weak.lock();
        if (!self)
          return;
        AppManager* manager = AppManager::getInstance();
        if (code == kAppErrorNone) {
          manager->SetCorpInfo(corp_id, corp_name);
          bool is_new = self->new_corp_;
          self->PostToView(
              [raw = self.get(), auth, is_new] { raw->splash()->ShowMainView(auth, is_new); });
          return;
        }
        if (code == kAppErrorCorpInvalid)
          manager->TruncateCorpInfoCache();
        self->ShowError(code);
      });
}

void AppSplashController::DelayShowCorpChoose(uint64_t delay_ms) {
  std::weak_ptr<AppSplashController> weak = Weak();
  ReplaceTimer(
      corp_choose_timer_,
      [weak] {
        std::shared_ptr<AppSplashController> self = weak.lock();
        if (!self)
          return;
        self->PostToView([raw = self.get()] {
          MVC_LOG(5) << "app sender start show corp bind view";
          AppSplashView* view = raw->splash();
          if (std::shared_ptr<AppCorpBindView> bind = view->NewAppCorpBindView()) {
            if (raw->need_pin_)
              bind->need_pin = true;
            ViewManager::getInstance()->StartView(bind);
          } else {
            view->OnShowAppCorpBindView(raw->need_pin_);
          }
          view->finished = true;
          ViewManager::getInstance()->FinishView(view);
        });
      },
      delay_ms);
}

void AppSplashController::ChangeCorp() {
  new_corp_ = true;
  if (need_pin_) {
    MVC_LOG(5) << "app sender change corp need pin verify.";
    DelayShowCorpChoose(0);
    return;
  }
  MVC_LOG(5) << "app sender change corp direct get corp auth.";
  AppManager* m = AppManager::getInstance();
  if (m->HasCorpInfoCache())
    m->TruncateCorpInfoCache();
  GetCorpAuth(m->external_param.corp_id);
}

void AppSplashController::CancelChangeCorp() {
  AppManager* m = AppManager::getInstance();
  m->external_param.Reset();
  m->has_external = false;
  if (m->HasCorpInfoCache()) {
    MVC_LOG(5) << "app sender cancel change corp -> do local cache corp auth.";
    GetCorpAuth(m->corp_id);
  } else {
    MVC_LOG(5) << "app sender cancel change corp -> no corp need corp choose.";
    DelayShowCorpChoose(0);
  }
}

}  // namespace app::sender
